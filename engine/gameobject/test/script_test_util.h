/*
 * Turns Lua source, module names and property declarations into encoded LuaModule messages, writes
 * them to a temporary folder and loads them back through a resource factory, so that tests run
 * scripts as loaded resources. EncodeModule does the encoding; LoadScript writes and loads a
 * script, SpawnScript puts it on an instance, and Dispatch and Step drive the collection. Scripts
 * leave their findings in the global Lua table "results", which Results reads back through Eval.
 * The fixture shares one Lua state, one factory and one register within a test, and tears them
 * down in the order their dependencies demand: instances, resources, script context, factory.
 */
#ifndef GAMEOBJECT_SCRIPT_TEST_UTIL_H
#define GAMEOBJECT_SCRIPT_TEST_UTIL_H

#include <deque>
#include <string>
#include <vector>

#include "temp_path.h"
#include "ddf/ddf.h"
#include "script/lua_ddf.h"
#include "script/properties_ddf.h"
#include "script/script.h"

#include "gameobject/gameobject_script.h"
#include "gameobject_test_util.h"

namespace got
{
    // One go.property declaration of a compiled script.
    struct PropDecl
    {
        std::string        m_Key;
        PropertyType       m_Type;
        // One value per element for numbers, vectors, quaternions and booleans: 3 floats for a
        // Vec3, a single 1 or 0 for a boolean. Hash and text declarations leave it empty.
        std::vector<float> m_Floats;
        // Read for PROPERTY_TYPE_HASH only.
        uint64_t           m_Hash = 0;
        // Read for the URL and char array types only.
        std::string        m_Text;
    };

    inline PropDecl Number(const char* key, float v) { return {key, PROPERTY_TYPE_NUMBER, {v}}; }
    inline PropDecl Vec3(const char* key, float x, float y, float z) { return {key, PROPERTY_TYPE_VECTOR3, {x, y, z}}; }
    inline PropDecl Bool(const char* key, bool v) { return {key, PROPERTY_TYPE_BOOLEAN, {v ? 1.0f : 0.0f}}; }
    inline PropDecl Hash(const char* key, const char* v) { return {key, PROPERTY_TYPE_HASH, {}, dmHashString64(v)}; }
    // The braces follow the field order of PropDecl, so an empty float list and a hash of 0 have
    // to precede the text.
    inline PropDecl Url(const char* key, const char* v) { return {key, PROPERTY_TYPE_URL, {}, 0, v}; }

    // LoadScript and WriteLua fill this by position, so reordering the fields changes what their
    // braces mean.
    struct ModuleDesc
    {
        std::string                                      m_Filename;
        std::string                                      m_Source;
        // (module name, resource path) of each require.
        std::vector<std::pair<std::string, std::string>> m_Modules;
        std::vector<PropDecl>                            m_Properties;
    };

    // The binary LuaModule message of desc.
    inline std::vector<uint8_t> EncodeModule(const ModuleDesc& desc)
    {
        // Growing a deque at its end leaves the existing strings where they are, so the pointers
        // handed out by keep stay valid until the message is encoded. In a vector, a reallocation
        // would move short strings together with their text.
        std::deque<std::string> texts;
        auto keep = [&](const std::string& s) { texts.push_back(s); return texts.back().c_str(); };

        dmLuaDDF::LuaModule module;
        // Fields that are not set below are then encoded from null pointers and zero counts
        // instead of stack garbage.
        memset(&module, 0, sizeof(module));
        // The message wants a mutable pointer, while desc is const. The copy must live until
        // SaveMessageToArray; for an empty source the pointer refers to the terminator and the
        // count is 0.
        std::string source = desc.m_Source;
        module.m_Source.m_Script.m_Data = (uint8_t*)&source[0];
        module.m_Source.m_Script.m_Count = (uint32_t)source.size();
        module.m_Source.m_Filename = keep(desc.m_Filename);

        // Parallel lists: paths[i] is the resource of the module called names[i].
        std::vector<const char*> names, paths;
        for (const auto& m : desc.m_Modules)
        {
            names.push_back(keep(m.first));
            paths.push_back(keep(m.second));
        }
        // The data pointers are taken after the loop, because push_back may reallocate the
        // vectors.
        module.m_Modules.m_Data = names.data();
        module.m_Modules.m_ArrayCount = (uint32_t)names.size();
        module.m_Resources.m_Data = paths.data();
        module.m_Resources.m_ArrayCount = (uint32_t)paths.size();

        // One list per property type, indexed by the enum value, since the message keeps the
        // entries of each type in a field of its own.
        std::vector<dmPropertiesDDF::PropertyDeclarationEntry> groups[PROPERTY_TYPE_COUNT];
        // The entries keep pointers into these id lists, so the lists have to stay in place while
        // more are added.
        std::deque<std::vector<uint64_t>> element_ids;
        // Value pools shared by the declarations; an entry finds its value through m_Index, a
        // position in the pool for its type.
        std::vector<float> floats;
        std::vector<uint64_t> hashes;
        std::vector<const char*> strings;
        for (const PropDecl& p : desc.m_Properties)
        {
            dmPropertiesDDF::PropertyDeclarationEntry e;
            memset(&e, 0, sizeof(e));
            e.m_Key = keep(p.m_Key);
            e.m_Id = dmHashString64(p.m_Key.c_str());
            switch (p.m_Type)
            {
            case PROPERTY_TYPE_HASH:
                // The size before the push is the position the value is about to get.
                e.m_Index = (uint32_t)hashes.size();
                hashes.push_back(p.m_Hash);
                break;
            case PROPERTY_TYPE_URL:
            case PROPERTY_TYPE_CHAR_ARRAY:
                e.m_Index = (uint32_t)strings.size();
                strings.push_back(keep(p.m_Text));
                break;
            default:
                // Index of the first float of this value. Declaring a Number, a Vec3 and a Bool in
                // that order gives the indices 0, 1 and 4, and a pool of 5 floats.
                e.m_Index = (uint32_t)floats.size();
                floats.insert(floats.end(), p.m_Floats.begin(), p.m_Floats.end());
                break;
            }
            // Vector types also carry the hashed name of every element: a Vec3 "dir" lists the
            // hashes of "dir.x", "dir.y" and "dir.z".
            if (p.m_Type == PROPERTY_TYPE_VECTOR3 || p.m_Type == PROPERTY_TYPE_VECTOR4 || p.m_Type == PROPERTY_TYPE_QUAT)
            {
                element_ids.emplace_back();
                const char* suffixes[] = {".x", ".y", ".z", ".w"};
                const uint32_t n = p.m_Type == PROPERTY_TYPE_VECTOR3 ? 3 : 4;
                for (uint32_t i = 0; i < n; ++i)
                    element_ids.back().push_back(dmHashString64((p.m_Key + suffixes[i]).c_str()));
                e.m_ElementIds.m_Data = element_ids.back().data();
                e.m_ElementIds.m_ArrayCount = n;
            }
            groups[p.m_Type].push_back(e);
        }
        dmPropertiesDDF::PropertyDeclarations& d = module.m_Properties;
// Expanded after the last entry has been pushed, so the vectors no longer move and their data
// pointers hold until the encoding below.
#define GOT_GROUP(field, type) d.field.m_Data = groups[type].data(); d.field.m_ArrayCount = (uint32_t)groups[type].size();
        GOT_GROUP(m_NumberEntries, PROPERTY_TYPE_NUMBER)
        GOT_GROUP(m_HashEntries, PROPERTY_TYPE_HASH)
        GOT_GROUP(m_UrlEntries, PROPERTY_TYPE_URL)
        GOT_GROUP(m_Vector3Entries, PROPERTY_TYPE_VECTOR3)
        GOT_GROUP(m_Vector4Entries, PROPERTY_TYPE_VECTOR4)
        GOT_GROUP(m_QuatEntries, PROPERTY_TYPE_QUAT)
        GOT_GROUP(m_BoolEntries, PROPERTY_TYPE_BOOLEAN)
        GOT_GROUP(m_TextEntries, PROPERTY_TYPE_CHAR_ARRAY)
#undef GOT_GROUP
        d.m_FloatValues.m_Data = floats.data();
        d.m_FloatValues.m_ArrayCount = (uint32_t)floats.size();
        d.m_HashValues.m_Data = hashes.data();
        d.m_HashValues.m_ArrayCount = (uint32_t)hashes.size();
        d.m_StringValues.m_Data = strings.data();
        d.m_StringValues.m_ArrayCount = (uint32_t)strings.size();

        dmArray<uint8_t> bytes;
        // EXPECT rather than ASSERT, as ASSERT returns without a value and cannot be used in a
        // function that has a result.
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&module, dmLuaDDF::LuaModule::m_DDFDescriptor, bytes));
        return std::vector<uint8_t>(bytes.Begin(), bytes.End());
    }

    // Not obtained from the factory: it fills the component type's resource type field, while
    // SpawnScript assigns the script resource to the component by hand.
    const uintptr_t SCRIPT_RESOURCE_TYPE = 0x5c;

    // A register whose type 0 is the script component, one script context
    // and a factory with the "scriptc" and "luac" types over a temporary
    // folder.
    class ScriptTest : public GameObjectTest
    {
    protected:
        void SetUp() override
        {
            GameObjectTest::SetUp();
            // These registrations run for the first test of the process and are not repeated by
            // later ones.
            static bool once = false;
            if (!once)
            {
                once = true;
                dmDDF::RegisterAllTypes();
                ResourceTypeScript();
                ResourceTypeLua();
            }
            m_Path = MakeTempFolder("gameobject_script_test");
            dmResource::NewFactoryParams factory_params;
            dmResource::SetDefaultNewFactoryParams(&factory_params);
            factory_params.m_Flags = dmResource::RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT;
            // The temporary folder becomes the root of the factory, so "/a.scriptc" is looked up
            // inside m_Path.
            m_Factory = dmResource::NewFactory(&factory_params, ("file:" + m_Path).c_str());
            ASSERT_TRUE(m_Factory);

            dmScript::ContextParams params;
            params.m_ResourceFactory = m_Factory;
            m_Script = dmScript::NewContext(params);
            dmScript::Initialize(m_Script);
            L = dmScript::GetLuaState(m_Script);
            ASSERT_EQ(RESULT_OK, Initialize(m_Register, m_Script));
            // A dmArray does not grow on Push, so its capacity is set first.
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);

            ComponentType type;
            type.m_Name = "scriptc";
            type.m_ResourceType = (HResourceType)SCRIPT_RESOURCE_TYPE;
            SetupScriptComponentType(&type, m_Script);
            // Registered as type 0, the index SpawnScript writes into its prototypes.
            ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, type));

            // Contexts are found by the hash of the resource extension and have to be in the table
            // before RegisterTypes. The two differ in kind: "scriptc" gets the context itself,
            // "luac" the address of the array of contexts.
            dmHashTable64<void*> contexts;
            contexts.SetCapacity(3, 4);
            contexts.Put(dmHashString64("scriptc"), m_Script);
            contexts.Put(dmHashString64("luac"), &m_ScriptContexts);
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterTypes(m_Factory, &contexts));

            // Scripts append to this table and Results joins it; a new Lua state per test means
            // that it starts empty.
            lua_newtable(L);
            lua_setglobal(L, "results");
            // In-memory prototypes: the collection releases none of them.
            MakeCollection("main", 64, 0);
        }

        void TearDown() override
        {
            // Runs before the releases below, while the script resources and the Lua state still
            // exist.
            GameObjectTest::TearDown();
            for (void* resource : m_Acquired)
                dmResource::Release(m_Factory, resource);
            // The context releases its required modules to the factory.
            dmScript::Finalize(m_Script);
            // Deleted before the factory, which the context was given in SetUp.
            dmScript::DeleteContext(m_Script);
            dmResource::DeleteFactory(m_Factory);
            EXPECT_EQ(0, system(("rm -rf '" + m_Path + "'").c_str()));
        }

        void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
        {
            // The name is appended without a separator, so it brings its own leading slash.
            // Opening with "wb" truncates, which lets a test write the same name again with new
            // content.
            FILE* file = fopen((m_Path + name).c_str(), "wb");
            ASSERT_TRUE(file);
            fwrite(bytes.data(), 1, bytes.size(), file);
            fclose(file);
        }

        // Writes and loads a script resource; null when it fails to load.
        HScript LoadScript(const std::string& name, const std::string& source, const std::vector<PropDecl>& properties = {},
                           const std::vector<std::pair<std::string, std::string>>& modules = {})
        {
            // ModuleDesc takes the modules before the properties, the reverse of this method's
            // parameters.
            WriteFile(name, EncodeModule({name, source, modules, properties}));
            void* resource = 0;
            if (ResourceGet(m_Factory, name.c_str(), &resource) != dmResource::RESULT_OK)
                return 0;
            // One entry per successful load, even for a name loaded twice, so that TearDown gives
            // back as many references as were taken.
            m_Acquired.push_back(resource);
            return (HScript)resource;
        }

        void WriteLua(const std::string& name, const std::string& source)
        {
            // Writes the file and nothing more; it is neither loaded here nor noted in m_Acquired.
            WriteFile(name, EncodeModule({name, source, {}, {}}));
        }

        // An instance with one script component "script" (and the given
        // prototype properties).
        Instance* SpawnScript(HScript script, const char* id, const PropertySet& properties = PropertySet())
        {
            Prototype* prototype = MakePrototype({{"script", 0}});
            // Assigned without taking a reference. The one held through m_Acquired keeps the
            // script alive until the instances are gone.
            prototype->m_Components[0].m_Resource = script;
            prototype->m_Components[0].m_PropertySet = properties;
            return Spawn(prototype, id);
        }

        ScriptInstance* ScriptOf(Instance* instance)
        {
            // The user data slot of component 0 is dereferenced unchecked, so the instance must
            // come from SpawnScript.
            return (ScriptInstance*)*GetComponentUserData(instance, 0);
        }

        // Runs code in the shared state; its result or error as text.
        std::string Eval(const std::string& code)
        {
            // Restored on both paths below, so a failing snippet leaves nothing on the shared
            // stack.
            const int top = lua_gettop(L);
            std::string out;
            // A compile error skips the call. Either way exactly one value is on top afterwards:
            // the message or the result, with nil standing in when the code returns nothing.
            if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
                out = std::string("error: ") + lua_tostring(L, -1);
            else
            {
                lua_getglobal(L, "tostring");
                // Moves the function beneath its argument: the stack goes from (value, tostring)
                // to (tostring, value), as lua_call expects.
                lua_insert(L, -2);
                lua_call(L, 1, 1);
                out = lua_tostring(L, -1);
            }
            lua_settop(L, top);
            return out;
        }

        // The script's results table joined with ",".
        std::string Results()
        {
            // tostring is applied first because table.concat refuses booleans. A results table of
            // {1, "a", true} gives "1,a,true"; ipairs stops at the first nil.
            return Eval("local t = {} for i, v in ipairs(results) do t[i] = tostring(v) end return table.concat(t, ',')");
        }

        bool Dispatch()
        {
            // Delivers what is queued on the collection's socket without advancing a frame.
            return DispatchMessages(m_Collection, &m_Collection->m_Socket, 1);
        }

        void Step(float dt = 0.1f)
        {
            UpdateContext context;
            context.m_DT = dt;
            Update(m_CollectionHandle, &context);
            // Deletions asked for during the frame are carried out here, so a step leaves none
            // pending from its update.
            PostUpdate(m_CollectionHandle);
        }

        dmScript::HContext            m_Script = 0;
        lua_State*                    L = 0;
        // Its address is the "luac" context of the factory, so it has to outlive DeleteFactory.
        dmArray<dmScript::HContext>   m_ScriptContexts;
        HResourceFactory              m_Factory = 0;
        std::string                   m_Path;
        std::vector<void*>            m_Acquired;
    };
}

#endif
