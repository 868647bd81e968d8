// A packed scene run end to end: collections, prototypes, scripts and a
// required module loaded from a game archive, stepped headless.

#include <stdlib.h>

#include <string>
#include <vector>

#include "ddf/ddf.h"
#include "gameobject/gameobject_anim.h"
#include "gameobject/gameobject_ddf.h"
#include "gameobject/gameobject_res.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_traversal.h"
#include "script/script.h"

#include "gameobject_test_util.h"

using namespace dmGameObject;

namespace
{
    // The scene test steps 90 of these, which makes 1.5 seconds of game time.
    const float DT = 1.0f / 60.0f;

    // "listc": three numbers read from its file, exposed as the array
    // property "values" of each component.
    struct ListComponent
    {
        // Each component has its own copy of the numbers, so a script that writes to one does not
        // change the loaded resource or other components made from it.
        float m_Values[3];
    };

    // Parses the file into a float array that the resource owns until ListDestroy frees it. Text
    // such as "10 20 30" gives three values; with two numbers sscanf returns 2, the array is freed
    // at once and the load fails with a format error.
    ResourceResult ListCreate(const ResourceCreateParams* params)
    {
        float* values = new float[3];
        // The buffer comes with a size, so it is copied into a string to give sscanf a terminated
        // text.
        const std::string text((const char*)params->m_Buffer, params->m_BufferSize);
        if (sscanf(text.c_str(), "%f %f %f", &values[0], &values[1], &values[2]) != 3)
        {
            delete[] values;
            return dmResource::RESULT_FORMAT_ERROR;
        }
        ResourceDescriptorSetResource(params->m_Resource, values);
        return dmResource::RESULT_OK;
    }

    ResourceResult ListDestroy(const ResourceDestroyParams* params)
    {
        delete[] (float*)ResourceDescriptorGetResource(params->m_Resource);
        return dmResource::RESULT_OK;
    }

    // Turns the property options into a zero-based index: no options means element 0, a key gives
    // -1 and an index is passed on as it is. The callers' range check turns -1 into an invalid
    // index error. Options after the first are not looked at.
    int32_t ListIndex(const PropertyOptions& options)
    {
        if (options.m_OptionsCount == 0)
            return 0;
        return options.m_Options[0].m_HasKey ? -1 : options.m_Options[0].m_Index;
    }

    // Describes the list component: creation copies the resource's floats, and the property
    // callbacks read or write one element per call.
    ComponentType ListComponentType(HResourceType resource_type)
    {
        ComponentType type;
        type.m_Name = "listc";
        type.m_ResourceType = resource_type;
        // The user data slot holds the ListComponent pointer. The hierarchy walk shows components
        // that keep user data, which is why "list" turns up among the hero's children.
        ComponentTypeSetHasUserData(&type, true);
        ComponentTypeSetCreateFn(&type, [](const ComponentCreateParams& params) {
            ListComponent* list = new ListComponent;
            // m_Resource is the array made by ListCreate, which has exactly three floats, so the
            // size of m_Values matches it.
            memcpy(list->m_Values, params.m_Resource, sizeof(list->m_Values));
            *params.m_UserData = (uintptr_t)list;
            return CREATE_RESULT_OK;
        });
        ComponentTypeSetDestroyFn(&type, [](const ComponentDestroyParams& params) {
            // Frees the private copy made by the create callback; the array in the resource stays
            // with ListDestroy.
            delete (ListComponent*)*params.m_UserData;
            return CREATE_RESULT_OK;
        });
        ComponentTypeSetGetPropertyFn(&type, [](const ComponentGetPropertyParams& params, PropertyDesc& out) {
            const int32_t index = ListIndex(params.m_Options);
            // The name is judged before the index, so an unknown property is reported as not found
            // even when its index is bad too.
            if (params.m_PropertyId != dmHashString64("values"))
                return PROPERTY_RESULT_NOT_FOUND;
            if (index < 0 || index >= 3)
                return PROPERTY_RESULT_INVALID_INDEX;
            // The length is reported together with each element, so a caller that asked for
            // element 0 learns how many there are.
            out.m_ArrayLength = 3;
            out.m_Variant = PropertyVar(((ListComponent*)*params.m_UserData)->m_Values[index]);
            return PROPERTY_RESULT_OK;
        });
        ComponentTypeSetSetPropertyFn(&type, [](const ComponentSetPropertyParams& params) {
            // The same index rules as in the getter, so a position that can be read can also be
            // written.
            const int32_t index = ListIndex(params.m_Options);
            if (params.m_PropertyId != dmHashString64("values"))
                return PROPERTY_RESULT_NOT_FOUND;
            if (index < 0 || index >= 3)
                return PROPERTY_RESULT_INVALID_INDEX;
            ((ListComponent*)*params.m_UserData)->m_Values[index] = (float)params.m_Value.m_Number;
            return PROPERTY_RESULT_OK;
        });
        return type;
    }

    // What the engine builds before its main collection: factory over the
    // archive, the script context, the register with the script, property
    // animation and list component types.
    class SceneRunTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            dmHashEnableReverseHash(true);
            // SetUp runs for each test, while these registrations last for the whole process, so
            // they are made just once.
            static bool once = false;
            if (!once)
            {
                once = true;
                dmDDF::RegisterAllTypes();
                ResourceTypeCollection();
                ResourceTypeGameObject();
                ResourceTypeAnim();
                ResourceTypeScript();
                ResourceTypeLua();
            }

            dmResource::NewFactoryParams factory_params;
            dmResource::SetDefaultNewFactoryParams(&factory_params);
            m_Factory = dmResource::NewFactory(&factory_params, (std::string("archive:") + VK_GAMEOBJECT_SCENE_PACK).c_str());
            ASSERT_TRUE(m_Factory);

            dmScript::ContextParams script_params;
            // The script context gets the factory because a require in a script has to load its
            // module from the archive.
            script_params.m_ResourceFactory = m_Factory;
            m_Script = dmScript::NewContext(script_params);
            dmScript::Initialize(m_Script);
            // The Lua state belongs to the script context and is gone once TearDown deletes that
            // context.
            L = dmScript::GetLuaState(m_Script);
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);

            m_Register = NewRegister();
            ASSERT_EQ(RESULT_OK, Initialize(m_Register, m_Script));

            m_Contexts.SetCapacity(5, 8);
            m_Contexts.Put(dmHashString64("collectionc"), m_Register);
            m_Contexts.Put(dmHashString64("goc"), m_Register);
            m_Contexts.Put(dmHashString64("scriptc"), m_Script);
            // Script resources receive a single context, Lua modules a pointer to an array of
            // contexts. The array is a fixture member because this pointer is kept for as long as
            // the factory uses the table.
            m_Contexts.Put(dmHashString64("luac"), &m_ScriptContexts);
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterTypes(m_Factory, &m_Contexts));
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "listc", 0, 0, ListCreate, 0, ListDestroy, 0));

            // Component types look up their resource type by extension, so they follow the
            // RegisterTypes and RegisterType calls.
            ComponentType script;
            script.m_Name = "scriptc";
            script.m_ResourceType = Type("scriptc");
            SetupScriptComponentType(&script, m_Script);
            ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, script));
            ComponentType anim;
            anim.m_Name = "animc";
            ASSERT_EQ(RESULT_OK, CompAnimTypeCreate(0, &anim));
            anim.m_ResourceType = Type("animc");
            ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, anim));
            ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, ListComponentType(Type("listc"))));
            // Comes after script, animation and list are registered, so that the order covers all
            // three.
            SortComponentTypes(m_Register);

            // Scripts write their findings into this global table. It has to exist before a script
            // is loaded, since code outside the functions already runs then; the require test
            // reads its result without a collection.
            lua_newtable(L);
            lua_setglobal(L, "results");
            // The starting point for the leak checks, which compare against this number and not
            // against zero.
            m_BaseResourceCount = dmResource::GetResourceCount(m_Factory);
        }

        // The factory goes last. The script context holds on to required modules, which are
        // resources of that factory, so it has to let go of them while the factory still exists.
        void TearDown() override
        {
            DeleteRegister(m_Register);
            dmScript::Finalize(m_Script);
            dmScript::DeleteContext(m_Script);
            dmResource::DeleteFactory(m_Factory);
        }

        HResourceType Type(const char* ext)
        {
            HResourceType type = 0;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::GetTypeFromExtension(m_Factory, ext, &type)) << ext;
            return type;
        }

        // The value of a Lua expression over the global "results", as text.
        std::string Result(const std::string& expression)
        {
            // The stack height is saved here and restored below, so the helper leaves the stack as
            // it found it on success and on error.
            const int top = lua_gettop(L);
            std::string out;
            const std::string code = "return tostring(" + expression + ")";
            // Loading and calling both leave a message on top of the stack when they fail. It is
            // returned as text, so a bad expression shows up in the comparison instead of stopping
            // the test.
            if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
                out = std::string("lua error: ") + lua_tostring(L, -1);
            else
                out = lua_tostring(L, -1);
            // The stack is cut back after the text has been copied into the string, because Lua
            // may free its own string once nothing refers to it.
            lua_settop(L, top);
            return out;
        }

        // One frame: update the collection, finish the collection, then finish the register.
        // Deletions asked for during the update take effect by the end of this sequence, which the
        // "/doomed" check relies on. A failed assertion ends this helper but not the calling test.
        void Step(HCollection collection)
        {
            UpdateContext context;
            context.m_DT = DT;
            ASSERT_TRUE(Update(collection, &context));
            ASSERT_TRUE(PostUpdate(collection));
            ASSERT_TRUE(PostUpdate(m_Register));
        }

        // Spawns the packed "squad" collection with generated id prefixes.
        void SpawnSquad(HCollection collection, const Point3& position)
        {
            void* bytes = 0;
            uint32_t size = 0;
            // Reads the raw file without creating a collection resource, since spawning needs just
            // the description.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetRaw(m_Factory, "/main/squad.collectionc", &bytes, &size));
            dmGameObjectDDF::CollectionDesc* desc = 0;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage(bytes, size, dmGameObjectDDF::CollectionDesc::m_DDFDescriptor, (void**)&desc));
            // The decoded message has its own memory, so the raw bytes can go before the
            // description is used. The message itself is freed after the spawn.
            free(bytes);
            dmHashTable64<uint64_t> ids;
            // Identity rotation and unit scale keep the packed layout, so the position alone moves
            // the group. The two calls in the scene test yield the prefixes "/collection0" and
            // "/collection1".
            EXPECT_EQ(RESULT_OK, SpawnFromCollection(collection, desc, 0, 0, position, Quat(0, 0, 0, 1), Vector3(1, 1, 1), &ids));
            dmDDF::FreeMessage(desc);
        }

        // The instance array can have empty slots, so its size is not the number of objects; just
        // the occupied slots are counted.
        uint32_t InstanceCount(HCollection handle)
        {
            Collection* collection = GetCollectionFromHandle(handle);
            uint32_t count = 0;
            for (uint32_t i = 0; i < collection->m_Instances.Size(); ++i)
                count += collection->m_Instances[i] != 0;
            return count;
        }

        // Walks the node's properties until it meets "id" and turns the hash back into text. That
        // needs the reverse hashing enabled in SetUp. The node is copied because the iterator
        // takes a pointer to a node that is not const.
        std::string Id(const SceneNode& node)
        {
            SceneNode copy = node;
            SceneNodePropertyIterator it = TraverseIterateProperties(&copy);
            while (TraverseIteratePropertiesNext(&it))
                if (it.m_Property.m_NameHash == dmHashString64("id"))
                    return dmHashReverseSafe64(it.m_Property.m_Value.m_Hash);
            return "?";
        }

        // The ids of a node's children in walk order.
        std::vector<std::string> Children(SceneNode node)
        {
            std::vector<std::string> out;
            SceneNodeIterator it = TraverseIterateChildren(&node);
            while (TraverseIterateNext(&it))
                out.push_back(Id(it.m_Node));
            return out;
        }

        HRegister                   m_Register = 0;
        HResourceFactory            m_Factory = 0;
        dmScript::HContext          m_Script = 0;
        lua_State*                  L = 0;
        dmArray<dmScript::HContext> m_ScriptContexts;
        dmHashTable64<void*>        m_Contexts;
        // Number of resources known to the factory at the end of SetUp.
        uint32_t                    m_BaseResourceCount = 0;
    };

    Instance* Find(HCollection collection, const char* id)
    {
        return GetInstanceFromIdentifier(GetCollectionFromHandle(collection), dmHashString64(id));
    }

    // The world position of a game object as text; "none" when it is gone.
    std::string WorldPosition(HCollection collection, const char* id)
    {
        Instance* instance = Find(collection, id);
        if (!instance)
            return "none";
        const Point3 p = GetWorldPosition(GetCollectionFromHandle(collection), instance);
        // Three decimals hide the small rounding error that builds up when a position is advanced
        // in 90 float steps.
        char text[96];
        snprintf(text, sizeof(text), "(%.3f %.3f %.3f)", p.getX(), p.getY(), p.getZ());
        return text;
    }
}

// Follows one scene from load to release: script results after Init, then 90 frames with a
// deletion, an animation and two spawns, then positions, hierarchy and leftovers. Later numbers
// build on earlier ones, such as the speed of 6 that a script sets during Init and that decides
// the final place of /hero.
TEST_F(SceneRunTest, PackedSceneRunsNinetyFrames)
{
    void* resource = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/main/scene.collectionc", &resource));
    const HCollection scene = GetCollectionFromResource(resource);
    ASSERT_TRUE(Init(scene));

    // Declarations packed from the script source, with the collection's
    // override of "speed" on top.
    EXPECT_EQ("4", Result("results.speed"));
    EXPECT_EQ("true", Result("results.tag"));
    EXPECT_EQ("true", Result("results.target"));
    EXPECT_EQ("vmath.vector3(0.5, -1, 20)", Result("results.offset"));
    EXPECT_EQ("vmath.vector4(0.25, 0.25, 0.25, 0.25)", Result("results.tint"));
    EXPECT_EQ("vmath.quat(0, 0, 0, 1)", Result("results.turn"));
    EXPECT_EQ("true", Result("results.active"));
    EXPECT_EQ("false", Result("results.muted"));

    // Array properties read and written whole, by index and by table.
    EXPECT_EQ("10 20 30", Result("results.values"));
    EXPECT_EQ("20", Result("results.second"));
    EXPECT_EQ("11 22 33", Result("results.changed"));
    // The collection's override was 4; the script has since changed it to 6, and the movement
    // check below uses this value.
    EXPECT_EQ("6", Result("results.speed_set"));

    // The order must match the order in which the script collects its errors. Lua counts from 1,
    // so entry i here is compared with results.errors[i + 1].
    const char* errors[] = {
        "error: Invalid index 4 for property 'values'",
        "error: Property 'values' is an array, but in options table specified key instead of index.",
        "error: Trying to set property value 'values' as array with a negative key (0) is not permitted.",
        "error: Negative or zero number passed as index argument in options table (-1).",
        "error: Could not find any instance with id '/nope'.",
        "error: go.property can only be called outside the functions.",
    };
    for (size_t i = 0; i < sizeof(errors) / sizeof(errors[0]); ++i)
        EXPECT_EQ(errors[i], Result("results.errors[" + std::to_string(i + 1) + "]")) << i;

    // The spawns come after the step of frames 30 and 60, so the new objects first take part in
    // frames 31 and 61. "/doomed" must still be there after frame 9 and be gone after frame 10.
    for (int frame = 1; frame <= 90; ++frame)
    {
        Step(scene);
        if (frame == 30)
            SpawnSquad(scene, Point3(0, 0, 0));
        if (frame == 60)
            SpawnSquad(scene, Point3(10, 0, 0));
        if (frame == 9 || frame == 10)
        {
            // Deleted at the end of the frame that asked.
            EXPECT_EQ(frame == 9, Find(scene, "/doomed") != 0) << frame;
        }
    }

    // The hero moves speed * dt per frame from x = 1: 1 + 6 * 1.5.
    EXPECT_EQ("(10.000 0.000 0.000)", WorldPosition(scene, "/hero"));
    // The animation ended after one second and called back once.
    EXPECT_EQ("1", Result("results.finished"));
    EXPECT_EQ("true", Result("results.finished_url"));
    EXPECT_EQ("true", Result("results.finished_property"));
    EXPECT_EQ("10", Result("results.finished_x"));
    // /rider is a child of /mover, as the walk below shows, so its x of 10 comes from the animated
    // parent.
    EXPECT_EQ("(10.000 1.000 0.000)", WorldPosition(scene, "/rider"));
    // Spawned roots at the spawn position, their children relative to them.
    EXPECT_EQ("(0.000 5.000 0.000)", WorldPosition(scene, "/collection0/leader"));
    // /wing sits one unit along x from its leader. Spawned at x = 10, the second group therefore
    // has its leader at 10 and its wing at 11.
    EXPECT_EQ("(1.000 5.000 0.000)", WorldPosition(scene, "/collection0/wing"));
    EXPECT_EQ("(10.000 5.000 0.000)", WorldPosition(scene, "/collection1/leader"));
    EXPECT_EQ("(11.000 5.000 0.000)", WorldPosition(scene, "/collection1/wing"));
    // The scene loads with four objects and loses "/doomed", which leaves three. Each of the two
    // squads adds a leader and a wing, so 3 + 2 * 2 = 7.
    EXPECT_EQ(7u, InstanceCount(scene));

    SceneNode root;
    ASSERT_TRUE(TraverseGetRoot(m_Register, &root));
    EXPECT_EQ(scene, root.m_Collection);
    // Just the objects without a parent are direct children of the collection, so /rider and the
    // wings are not in this list.
    EXPECT_EQ(std::vector<std::string>({"/hero", "/mover", "/collection0/leader", "/collection1/leader"}), Children(root));
    // A second walk gathers the children of each root into one flat list: /hero gives "script" and
    // "list", /mover gives "/rider" and "script", and each leader gives its wing.
    SceneNodeIterator it = TraverseIterateChildren(&root);
    std::vector<std::string> below;
    while (TraverseIterateNext(&it))
        for (const std::string& id : Children(it.m_Node))
            below.push_back(id);
    // Child game objects first, then the components that keep user data.
    EXPECT_EQ(std::vector<std::string>({"script", "list", "/rider", "script", "/collection0/wing", "/collection1/wing"}), below);

    // The last reference to the scene. The spawned squads live in the same collection and go with
    // it.
    dmResource::Release(m_Factory, resource);
    // Only the required module stays, held by the script context.
    EXPECT_EQ(m_BaseResourceCount + 1, dmResource::GetResourceCount(m_Factory));
    EXPECT_TRUE(dmResource::FindByHash(m_Factory, dmHashString64("/main/motion.luac")));
    EXPECT_EQ(0u, m_Register->m_Collections.Size());
}

// Loads scripts on their own, without a collection, and looks at how their modules are resolved.
// Two modules that require each other must both end up registered instead of sending the loader
// round in circles.
TEST_F(SceneRunTest, RequireCyclesRegisterEachModuleOnce)
{
    // ping and pong require each other inside functions.
    void* script = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/cycle/player.scriptc", &script));
    // Set by loading the script alone, as no collection exists here to call its functions.
    EXPECT_EQ("ping-pong-ping", Result("results.cycle"));
    EXPECT_TRUE(dmScript::ModuleLoaded(m_Script, dmHashString64("/cycle/ping.luac")));
    EXPECT_TRUE(dmScript::ModuleLoaded(m_Script, dmHashString64("/cycle/pong.luac")));
    dmResource::Release(m_Factory, script);

    // A require that names a script resource is refused.
    CapturedLog log;
    void* wrong = 0;
    EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, dmResource::Get(m_Factory, "/bad/wrong_require.scriptc", &wrong));
    // The output pointer was null before the call and has to stay so when the load is refused.
    EXPECT_FALSE(wrong);
    EXPECT_NE(std::string::npos, log.Text().find("The module 'main.hero' required by /bad/wrong_require.script is "
                                                 "/main/hero.scriptc, which is not a Lua module (luac).")) << log.Text();
    // The refused target must not remain loaded either.
    EXPECT_FALSE(dmResource::FindByHash(m_Factory, dmHashString64("/main/hero.scriptc")));
}

// Finds the hero's script component by walking the hierarchy, then writes its properties as
// "name=value" lines. Comparing the whole list checks order, types and values at once, and an
// extra or absent property fails as well.
TEST_F(SceneRunTest, TraversalListsScriptPropertiesAfterIdTypeAndResource)
{
    void* resource = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/main/scene.collectionc", &resource));
    const HCollection scene = GetCollectionFromResource(resource);
    ASSERT_TRUE(Init(scene));

    // The hero's script component node.
    SceneNode root, script;
    bool found = false;
    ASSERT_TRUE(TraverseGetRoot(m_Register, &root));
    SceneNodeIterator objects = TraverseIterateChildren(&root);
    while (TraverseIterateNext(&objects))
    {
        if (Id(objects.m_Node) != "/hero")
            continue;
        SceneNodeIterator components = TraverseIterateChildren(&objects.m_Node);
        while (TraverseIterateNext(&components))
        {
            if (!found && Id(components.m_Node) == "script")
            {
                // The node is copied, since the iterator overwrites its own with each step and the
                // copy is used after both loops.
                script = components.m_Node;
                found = true;
            }
        }
    }
    ASSERT_TRUE(found);

    // Name and value of each property, as text, in walk order.
    std::vector<std::string> listed;
    SceneNodePropertyIterator it = TraverseIterateProperties(&script);
    while (TraverseIteratePropertiesNext(&it))
    {
        const SceneNodeProperty& p = it.m_Property;
        char value[1100];
        switch (p.m_Type)
        {
        // The %g format drops trailing zeros, so 6.0 is listed as "6".
        case SCENE_NODE_PROPERTY_TYPE_NUMBER:  snprintf(value, sizeof(value), "%g", p.m_Value.m_Number); break;
        case SCENE_NODE_PROPERTY_TYPE_HASH:    snprintf(value, sizeof(value), "%s", dmHashReverseSafe64(p.m_Value.m_Hash)); break;
        case SCENE_NODE_PROPERTY_TYPE_URL:     snprintf(value, sizeof(value), "url %s", p.m_Value.m_URL); break;
        case SCENE_NODE_PROPERTY_TYPE_BOOLEAN: snprintf(value, sizeof(value), "%s", p.m_Value.m_Bool ? "true" : "false"); break;
        case SCENE_NODE_PROPERTY_TYPE_TEXT:    snprintf(value, sizeof(value), "text %s", p.m_Value.m_Text); break;
        // Vectors and the quaternion share this branch, which prints the numeric type followed by
        // four floats. The expected "3: 0.5 -1 20 0" is the three-part offset with a fourth slot
        // of 0. The enum's numbers thus become part of the expected text.
        default:
            snprintf(value, sizeof(value), "%d: %g %g %g %g", (int)p.m_Type, p.m_Value.m_V4[0], p.m_Value.m_V4[1],
                     p.m_Value.m_V4[2], p.m_Value.m_V4[3]);
            break;
        }
        // Properties carry just a name hash, so it is compared with the hashes of the known names.
        // A property outside the list stays "?" and makes the comparison below fail.
        std::string property_name = "?";
        for (const char* known : {"id", "type", "resource", "speed", "tag", "target", "offset", "tint", "turn", "active", "muted"})
        {
            if (dmHashString64(known) == p.m_NameHash)
                property_name = known;
        }
        listed.push_back(property_name + "=" + value);
    }
    // The speed is 6 and not the overridden 4, because Init has already run the script that
    // changes it; the listing shows live values.
    const std::vector<std::string> expected = {
        "id=script", "type=scriptc", "resource=/main/hero.scriptc",
        "speed=6", "tag=hero", "target=url scene:/mover", "offset=3: 0.5 -1 20 0", "tint=4: 0.25 0.25 0.25 0.25",
        "turn=5: 0 0 0 1", "active=true", "muted=false",
    };
    EXPECT_EQ(expected, listed);
    dmResource::Release(m_Factory, resource);
}

// Loads damaged resources of the three kinds directly from the archive, then the good scene with
// the same factory and register to show that the failures did not disturb them.
TEST_F(SceneRunTest, BrokenPackedResourcesFailAndLeaveNothing)
{
    struct Case
    {
        const char*    m_Path;
        ResourceResult m_Expected;
        const char*    m_LogLine;
    };
    // "/bad/twice.goc" is loaded once through a collection and once directly. Both ways must give
    // the same code and log the same line.
    const Case cases[] = {
        {"/bad/missing.collectionc", dmResource::RESULT_FORMAT_ERROR, "Could not instantiate game object from prototype /bad/none.goc."},
        {"/bad/twice.collectionc", dmResource::RESULT_FORMAT_ERROR, "The id 'script' has already been used in the prototype /bad/twice.goc."},
        {"/bad/twice.goc", dmResource::RESULT_FORMAT_ERROR, "The id 'script' has already been used in the prototype /bad/twice.goc."},
        {"/bad/cut.collectionc", dmResource::RESULT_FORMAT_ERROR, ""},
        {"/bad/cut.goc", dmResource::RESULT_FORMAT_ERROR, ""},
        {"/bad/cut.scriptc", dmResource::RESULT_FORMAT_ERROR, ""},
        {"/bad/bad_props.scriptc", dmResource::RESULT_FORMAT_ERROR, "The property declarations of the script /bad/bad_props.scriptc are damaged."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        CapturedLog log;
        void* resource = 0;
        EXPECT_EQ(c.m_Expected, dmResource::Get(m_Factory, c.m_Path, &resource));
        EXPECT_FALSE(resource);
        EXPECT_NE(std::string::npos, log.Text().find(c.m_LogLine)) << log.Text();
        // A required module, once loaded, stays with the script context.
        const uint32_t module = dmResource::FindByHash(m_Factory, dmHashString64("/main/motion.luac")) ? 1 : 0;
        // A failing case may load the module on its way, so the expected count is the baseline
        // plus 0 or 1, depending on whether the module is present now.
        EXPECT_EQ(m_BaseResourceCount + module, dmResource::GetResourceCount(m_Factory)) << "every acquired resource is released";
        EXPECT_EQ(0u, m_Register->m_Collections.Size()) << "no collection is left behind";
    }

    // The good scene still loads after the failures.
    void* resource = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, "/main/scene.collectionc", &resource));
    // The count is taken before a frame has been stepped, so "/doomed" is still included beside
    // /hero, /mover and /rider.
    EXPECT_EQ(4u, InstanceCount(GetCollectionFromResource(resource)));
    dmResource::Release(m_Factory, resource);
}
