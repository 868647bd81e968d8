/*
 * Loads collections and prototypes through a real resource factory and checks what gets built,
 * what a malformed input reports and what is left afterwards. Most content is written to a
 * temporary folder by helpers that serialise descriptions, then fetched by path; the last test
 * reads an archive instead. Fake component types log their lifecycle into one string list, while a
 * counted resource creator tracks live resources. The fixture must register resource types before
 * component types, since the latter are keyed by the former. A test releases what it fetched
 * before it checks that factory, counter and register are empty.
 */
#include <functional>

#include "temp_path.h"
#include "ddf/ddf.h"
#include "gameobject/gameobject_res.h"
#include "gameobject/gameobject_traversal.h"

#include "spawn_test_util.h"

using namespace got;

namespace
{
    // One row of a test prototype. A speed of exactly 0 means that the component declares no
    // property.
    struct ComponentSpec
    {
        const char* m_Id;
        const char* m_Resource;
        // A number "speed" declaration; a negative value gives one whose
        // value index is out of range.
        float       m_Speed;
    };

    // Records of a prototype description.
    struct PrototypeBuilder
    {
        // Fills the description from the rows. The descriptor holds raw pointers into the vectors
        // below, so these are sized once before an address is taken; growing one later would leave
        // the descriptor pointing at freed storage. The ids and resource paths are borrowed from
        // the specs and are not copied.
        explicit PrototypeBuilder(const std::vector<ComponentSpec>& specs)
        {
            memset(&m_Desc, 0, sizeof(m_Desc));
            m_Components.resize(specs.size());
            m_Entries.resize(specs.size());
            m_Values.resize(specs.size());
            for (size_t i = 0; i < specs.size(); ++i)
            {
                dmGameObjectDDF::ComponentDesc& c = m_Components[i];
                memset(&c, 0, sizeof(c));
                c.m_Id = specs[i].m_Id;
                c.m_Component = specs[i].m_Resource;
                // The memset leaves a zero quaternion and zero scale, neither of which is an
                // identity transform, so both are set by hand.
                c.m_Rotation.m_W = 1.0f;
                c.m_Scale.m_X = c.m_Scale.m_Y = c.m_Scale.m_Z = 1.0f;
                // The zeroed declaration lists already describe a component without properties, so
                // such a row is finished here.
                if (specs[i].m_Speed == 0.0f)
                    continue;
                dmPropertiesDDF::PropertyDeclarationEntry& e = m_Entries[i];
                memset(&e, 0, sizeof(e));
                e.m_Key = "speed";
                e.m_Id = dmHashString64("speed");
                // The value array below has one element, so index 0 is its only valid position. A
                // spec of 1.0 gives index 0 and reads 1.0; a spec of -1.0 gives index 3, which
                // points past the end and must make the load fail.
                e.m_Index = specs[i].m_Speed < 0.0f ? 3 : 0;
                m_Values[i] = specs[i].m_Speed;
                c.m_PropertyDecls.m_NumberEntries.m_Data = &e;
                c.m_PropertyDecls.m_NumberEntries.m_ArrayCount = 1;
                c.m_PropertyDecls.m_FloatValues.m_Data = &m_Values[i];
                c.m_PropertyDecls.m_FloatValues.m_ArrayCount = 1;
            }
            m_Desc.m_Components.m_Data = m_Components.data();
            m_Desc.m_Components.m_ArrayCount = (uint32_t)m_Components.size();
        }

        dmGameObjectDDF::PrototypeDesc                         m_Desc;
        // These vectors own what the descriptor points to, so the builder must stay alive until
        // the message has been serialised.
        std::vector<dmGameObjectDDF::ComponentDesc>            m_Components;
        std::vector<dmPropertiesDDF::PropertyDeclarationEntry> m_Entries;
        std::vector<float>                                     m_Values;
    };

    class ResourceTypesTest : public ::testing::Test
    {
    protected:
        // The recorded property calls and the failure switch live outside the fixture, so an
        // earlier test could leave them filled. They are reset before the factory is opened.
        void SetUp() override
        {
            dmHashEnableReverseHash(true);
            PropertyCalls().clear();
            FailSetProperties() = false;
            ResourceTypeCollection();
            ResourceTypeGameObject();
            ResourceTypeAnim();
            m_Path = MakeTempFolder("gameobject_restypes");
            Open(("file:" + m_Path).c_str());
        }

        // Builds factory, register and component types over the given location. It is apart from
        // SetUp because the archive test tears these down and opens them again with another uri. A
        // failed assertion leaves just this function, not the test that called it.
        void Open(const char* uri)
        {
            m_Register = NewRegister();
            dmResource::NewFactoryParams params;
            dmResource::SetDefaultNewFactoryParams(&params);
            // The reload tests call ReloadResource on this factory, so it is created with reload
            // support.
            params.m_Flags = dmResource::RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT;
            m_Factory = dmResource::NewFactory(&params, uri);
            ASSERT_TRUE(m_Factory);
            m_Contexts.SetCapacity(3, 4);
            m_Contexts.Put(dmHashString64("collectionc"), m_Register);
            m_Contexts.Put(dmHashString64("goc"), m_Register);
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterTypes(m_Factory, &m_Contexts));
            // The fixture itself is the context of these types, which lets the static callbacks
            // reach m_LiveCounted. "plainc" gets a resource type but no component type further
            // down, so a prototype that uses it gets past the resource load and fails at the
            // component lookup.
            for (const char* ext : {"fakec", "initfailc", "plainc"})
                ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, ext, this, 0, CountedCreate, 0, CountedDestroy, 0));
            m_Fake.reset(new FakeType("fakec", &m_Log));
            m_InitFail.reset(new FakeType("initfailc", &m_Log));
            // Type() asks the factory for the extension, so this has to follow the RegisterType
            // loop above.
            ComponentType fake = m_Fake->MakeComponentType((uintptr_t)Type("fakec"));
            ComponentTypeSetSetPropertiesFn(&fake, RecordSetProperties);
            ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, fake));
            ComponentType fail = m_InitFail->MakeComponentType((uintptr_t)Type("initfailc"));
            // Creation succeeds for this type and initialisation fails. A collection that contains
            // it can therefore be loaded, and the error appears when the collection is
            // initialised.
            ComponentTypeSetInitFn(&fail, [](const ComponentInitParams&) { return CREATE_RESULT_UNKNOWN_ERROR; });
            ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, fail));
            // Sorting comes after both component types are registered, so that it covers the full
            // set.
            SortComponentTypes(m_Register);
        }

        // Open creates the register before the factory, so when its factory assertion fails there
        // is a register to delete and a null factory to skip.
        void TearDown() override
        {
            if (m_Factory)
                dmResource::DeleteFactory(m_Factory);
            DeleteRegister(m_Register);
            EXPECT_EQ(0, system(("rm -rf '" + m_Path + "'").c_str()));
        }

        // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. A
        // failed lookup is reported and the test goes on.
        HResourceType Type(const char* ext)
        {
            HResourceType type = 0;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::GetTypeFromExtension(m_Factory, ext, &type));
            return type;
        }

        // The name starts with a slash and is appended directly to the folder, so the same string
        // serves as file name and as resource path. Opening with "wb" replaces earlier content,
        // which is how the reload tests change a resource under its path.
        void WriteBytes(const std::string& name, const void* data, size_t size)
        {
            FILE* file = fopen((m_Path + name).c_str(), "wb");
            ASSERT_TRUE(file);
            fwrite(data, 1, size, file);
            fclose(file);
        }
        void WriteText(const std::string& name, const std::string& text) { WriteBytes(name, text.data(), text.size()); }
        void WriteMessage(const std::string& name, const void* message, const dmDDF::Descriptor* descriptor)
        {
            // The message is serialised in memory first, so a failure here stops before a file is
            // created or overwritten.
            dmArray<uint8_t> bytes;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(message, descriptor, bytes));
            WriteBytes(name, bytes.Begin(), bytes.Size());
        }
        void WritePrototype(const std::string& name, const std::vector<ComponentSpec>& specs)
        {
            // A named local keeps the arrays behind m_Desc alive for the whole of the WriteMessage
            // call.
            PrototypeBuilder builder(specs);
            WriteMessage(name, &builder.m_Desc, dmGameObjectDDF::PrototypeDesc::m_DDFDescriptor);
        }
        void WriteCollection(const std::string& name, DescBuilder& desc)
        {
            WriteMessage(name, desc.Get(), dmGameObjectDDF::CollectionDesc::m_DDFDescriptor);
        }

        // The standard content: a two-component prototype.
        void WriteHero()
        {
            // CountedCreate does not read the file content, so the text is arbitrary; the file
            // just has to exist for the factory to find it.
            WriteText("/a.fakec", "a");
            WriteText("/b.fakec", "b");
            // "logic" declares speed 1 and "look" declares nothing, so one hero makes two fake
            // components and a single declared property.
            WritePrototype("/hero.goc", {{"logic", "/a.fakec", 1.0f}, {"look", "/b.fakec", 0.0f}});
        }

        // Checks the result code and names the path on a mismatch. A successful call takes a
        // reference that the test has to release before ExpectNothingLeft.
        void* Get(const char* path, ResourceResult expected = dmResource::RESULT_OK)
        {
            void* resource = 0;
            EXPECT_EQ(expected, dmResource::Get(m_Factory, path, &resource)) << path;
            return resource;
        }

        uint32_t CountLogEntries(const std::string& prefix) const
        {
            uint32_t n = 0;
            for (const std::string& e : m_Log)
                n += e.compare(0, prefix.size(), prefix) == 0;
            return n;
        }

        // Looks for leftovers in three places: resources known to the factory, integers allocated
        // by CountedCreate, and collections still listed in the register. A leak in one need not
        // show in the others.
        void ExpectNothingLeft()
        {
            EXPECT_EQ(0u, dmResource::GetResourceCount(m_Factory));
            EXPECT_EQ(0, m_LiveCounted);
            EXPECT_EQ(0u, m_Register->m_Collections.Size());
        }

        HRegister                     m_Register;
        HResourceFactory              m_Factory = 0;
        dmHashTable64<void*>          m_Contexts;
        std::string                   m_Path;
        // Both fake types write here through a pointer. The log is declared before them and
        // members are destroyed in reverse order, so it outlives them.
        std::vector<std::string>      m_Log;
        std::unique_ptr<FakeType>     m_Fake;
        std::unique_ptr<FakeType>     m_InitFail;
        int                           m_LiveCounted = 0;

    private:
        static ResourceResult CountedCreate(const ResourceCreateParams* params)
        {
            ((ResourceTypesTest*)params->m_Context)->m_LiveCounted++;
            // The integer has no meaning as a value. It gives each resource its own allocation for
            // CountedDestroy to free.
            ResourceDescriptorSetResource(params->m_Resource, new int(0));
            return dmResource::RESULT_OK;
        }
        static ResourceResult CountedDestroy(const ResourceDestroyParams* params)
        {
            ((ResourceTypesTest*)params->m_Context)->m_LiveCounted--;
            delete (int*)ResourceDescriptorGetResource(params->m_Resource);
            return dmResource::RESULT_OK;
        }
    };

    Instance* Find(HCollection collection, const char* id)
    {
        return GetInstanceFromIdentifier(GetCollectionFromHandle(collection), dmHashString64(id));
    }
}

// Three heroes cover the parent link, both ways to give a scale, and a property override on one
// object. The checks run straight after the load, with neither Init nor an update in between, so
// they describe what loading alone produces.
TEST_F(ResourceTypesTest, CollectionBuildsInstancesHierarchyTransformsAndOverrides)
{
    WriteHero();
    DescBuilder desc("level");
    dmGameObjectDDF::InstanceDesc& root = desc.Add("/root", "/hero.goc", {"arm"});
    root.m_Position.m_Y = 4.0f;
    desc.AddNumberOverride("logic", "speed", 7.5f);
    desc.Add("/arm", "/hero.goc").m_Scale = 2.0f;
    dmGameObjectDDF::InstanceDesc& odd = desc.Add("/odd", "/hero.goc");
    odd.m_Scale = 2.0f;
    // Sets just x of the per-axis scale while the uniform scale is 2. The expected (1 0 0) shows
    // that the uniform value is neither multiplied in nor used for the zero axes; /arm, which
    // gives just the uniform value, ends up with (2 2 2).
    odd.m_Scale3.m_X = 1.0f;
    WriteCollection("/level.collectionc", desc);

    void* resource = Get("/level.collectionc");
    ASSERT_TRUE(resource);
    const HCollection handle = GetCollectionFromResource(resource);
    Collection* collection = GetCollectionFromHandle(handle);
    ASSERT_TRUE(collection);
    EXPECT_EQ(dmHashString64("level"), collection->m_NameHash);
    Instance* r = Find(handle, "/root");
    Instance* arm = Find(handle, "/arm");
    Instance* o = Find(handle, "/odd");
    ASSERT_TRUE(r && arm && o);
    EXPECT_EQ(r, GetParent(collection, arm));
    EXPECT_EQ("(2 2 2)", V3(GetScale(arm)));
    EXPECT_EQ("(1 0 0)", V3(GetScale(o))) << "a non-zero scale3 is used as it is";
    // The 4 comes from the y position of the parent /root, so the hierarchy has been applied by
    // the time the load returns.
    EXPECT_NEAR(4.0f, GetWorldPosition(collection, arm).getY(), 1e-6f) << "world transforms are up to date";
    // A relative name is resolved against the directory of the object's own id: "/arm" lies in
    // "/", so "x" becomes "/x".
    EXPECT_EQ(dmHashString64("/x"), GetAbsoluteIdentifier(arm, "x"));
    // Three instances with two components each.
    EXPECT_EQ(6u, CountLogEntries("fakec:create "));

    // The prototype's own declarations, and the collection's overrides.
    const Prototype::Component& logic = r->m_Prototype->m_Components[0];
    PropertyVar var;
    // Asks the prototype's own property set, which still answers 1 although /root overrides the
    // speed with 7.5. The prototype is shared by the three objects, so an override must not be
    // written into it.
    ASSERT_EQ(PROPERTY_RESULT_OK, logic.m_PropertySet.m_GetPropertyCallback(0, logic.m_PropertySet.m_UserData, dmHashString64("speed"), var));
    EXPECT_EQ(1.0, var.m_Number);
    EXPECT_EQ(dmHashString64("/a.fakec"), logic.m_ResourceId);
    ASSERT_EQ(6u, PropertyCalls().size());
    EXPECT_EQ(7.5, PropertyCalls()[0].m_Speed);
    EXPECT_EQ(dmHashString64("/root"), PropertyCalls()[0].m_InstanceId);
    EXPECT_TRUE(isnan(PropertyCalls()[2].m_Speed));

    // Inspectors see the collection's resource.
    SceneNode node;
    ASSERT_TRUE(TraverseGetRoot(m_Register, &node));
    SceneNodePropertyIterator it = TraverseIterateProperties(&node);
    // The walk yields id, type and then resource, so the third step stops at the resource.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(TraverseIteratePropertiesNext(&it));
    EXPECT_EQ(dmHashString64("/level.collectionc"), it.m_Property.m_Value.m_Hash);

    // This was the last reference, so the collection goes with it and the old handle no longer
    // resolves.
    dmResource::Release(m_Factory, resource);
    EXPECT_FALSE(GetCollectionFromHandle(handle));
    EXPECT_EQ(CountLogEntries("fakec:create "), CountLogEntries("fakec:destroy "));
    ExpectNothingLeft();
}

// Each description fails at a different stage of the load. Apart from the object without a
// prototype, the failure comes after at least one hero can have been built, so the checks also
// cover the clean-up of a half-built collection.
TEST_F(ResourceTypesTest, MalformedCollectionsFailAndLeaveNothing)
{
    WriteHero();
    WriteText("/p.plainc", "p");
    WritePrototype("/dup.goc", {{"logic", "/a.fakec", 0.0f}, {"logic", "/b.fakec", 0.0f}});
    struct Case
    {
        const char* m_Name;
        // A std::function rather than a plain function pointer, because the last case captures the
        // fixture to make a component creation fail.
        std::function<void(DescBuilder&)> m_Describe;
        ResourceResult m_Expected;
        const char* m_LogLine;
    };
    const Case cases[] = {
        {"second prototype missing", [](DescBuilder& d) { d.Add("/a", "/hero.goc"); d.Add("/b", "/missing.goc"); },
         dmResource::RESULT_FORMAT_ERROR, "Could not instantiate game object from prototype /missing.goc."},
        {"no prototype", [](DescBuilder& d) { d.Add("/a", 0); }, dmResource::RESULT_FORMAT_ERROR,
         "Could not instantiate game object from prototype ."},
        {"prototype with clashing components", [](DescBuilder& d) { d.Add("/a", "/hero.goc"); d.Add("/b", "/dup.goc"); },
         dmResource::RESULT_FORMAT_ERROR, "The id 'logic' has already been used in the prototype /dup.goc."},
        {"unreadable overrides", [](DescBuilder& d) { d.Add("/a", "/hero.goc", {"b"}); d.Add("/b", "/hero.goc"); d.AddBrokenOverride("logic"); },
         dmResource::RESULT_FORMAT_ERROR, "Could not read properties of game object '/b' in collection /bad.collectionc."},
        {"component fails", [this](DescBuilder& d) { d.Add("/a", "/hero.goc", {"b"}); d.Add("/b", "/hero.goc", {"c"}); d.Add("/c", "/hero.goc"); m_Fake->m_FailCreateAt = 3; },
         dmResource::RESULT_UNKNOWN_ERROR, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Resets what the previous case may have set. This has to come before m_Describe, which
        // can arm the failure for the coming load.
        m_Fake->m_FailCreateAt = -1;
        m_Fake->m_CreateCount = 0;
        m_Log.clear();
        DescBuilder desc;
        c.m_Describe(desc);
        // The cases share one path. That works because a failed load must leave no resource
        // behind, so the next Get reads the new file.
        WriteCollection("/bad.collectionc", desc);
        CapturedLog log;
        Get("/bad.collectionc", c.m_Expected);
        EXPECT_NE(std::string::npos, log.Text().find(c.m_LogLine)) << log.Text();
        EXPECT_EQ(CountLogEntries("fakec:create "), CountLogEntries("fakec:destroy "));
        ExpectNothingLeft();
    }

    // The cases above are well-formed messages with bad content; these bytes already fail when the
    // message is parsed.
    WriteText("/garbage.collectionc", "\xff\xff\xff\xff not a message");
    Get("/garbage.collectionc", dmResource::RESULT_FORMAT_ERROR);
    ExpectNothingLeft();
}

// An instance id without "/" is named in one whole line with the file and
// the field; the collection loads on.
TEST_F(ResourceTypesTest, InstanceIdWithoutPathIsNamedWithItsFile)
{
    WriteHero();
    DescBuilder desc;
    desc.Add("/a", "/hero.goc");
    desc.Add("b", "/hero.goc");
    WriteCollection("/odd.collectionc", desc);
    CapturedLog log;
    void* resource = Get("/odd.collectionc");
    EXPECT_EQ(1, log.Count("ERROR:GAMEOBJECT: The id of b has an incorrect format, missing path specifier. "
                           "(/odd.collectionc: instances.id \"b\", \"/b\" was expected)\n"))
        << log.Text();
    dmResource::Release(m_Factory, resource);
    ExpectNothingLeft();
}

// The first component is valid in each case, so a resource has been acquired before the fault is
// met and must be given back. The result codes differ by cause: a component file that cannot be
// found is reported as such here, whereas a collection turns a prototype that cannot be loaded
// into a format error.
TEST_F(ResourceTypesTest, MalformedPrototypesFailAndLeaveNothing)
{
    WriteText("/a.fakec", "a");
    WriteText("/p.plainc", "p");
    struct Case
    {
        const char* m_Name;
        std::vector<ComponentSpec> m_Components;
        ResourceResult m_Expected;
        const char* m_LogLine;
    };
    const Case cases[] = {
        {"duplicate ids", {{"x", "/a.fakec", 0.0f}, {"y", "/a.fakec", 0.0f}, {"x", "/a.fakec", 0.0f}},
         dmResource::RESULT_FORMAT_ERROR, "The id 'x' has already been used in the prototype /bad.goc."},
        {"missing component resource", {{"x", "/a.fakec", 0.0f}, {"y", "/none.fakec", 0.0f}},
         dmResource::RESULT_RESOURCE_NOT_FOUND, ""},
        {"no component type", {{"x", "/a.fakec", 0.0f}, {"y", "/p.plainc", 0.0f}},
         dmResource::RESULT_NOT_SUPPORTED, "Failed to find component type for 'y'/'/p.plainc'"},
        {"declaration index out of range", {{"x", "/a.fakec", 0.0f}, {"y", "/a.fakec", -1.0f}},
         dmResource::RESULT_FORMAT_ERROR, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        WritePrototype("/bad.goc", c.m_Components);
        CapturedLog log;
        Get("/bad.goc", c.m_Expected);
        EXPECT_NE(std::string::npos, log.Text().find(c.m_LogLine)) << log.Text();
        ExpectNothingLeft();
    }
    WriteText("/garbage.goc", "\x0a\x05\x0a");
    Get("/garbage.goc", dmResource::RESULT_FORMAT_ERROR);
    WriteText("/any.animc", "");
    Get("/any.animc", dmResource::RESULT_NOT_SUPPORTED);
    ExpectNothingLeft();
}

// Reloads the same path twice, first with a collection that cannot initialise and then with a good
// one. The replacement has to be built and initialised before the old collection is given up,
// otherwise nothing would be left to fall back on.
TEST_F(ResourceTypesTest, ReloadedCollectionReplacesTheOldOneUnlessItCannotInitialise)
{
    WriteHero();
    WriteText("/bad.initfailc", "x");
    WritePrototype("/badinit.goc", {{"broken", "/bad.initfailc", 0.0f}});
    DescBuilder first("level");
    first.Add("/a", "/hero.goc");
    WriteCollection("/level.collectionc", first);
    void* resource = Get("/level.collectionc");
    const HCollection old_handle = GetCollectionFromResource(resource);
    // The running state matters: it obliges the reload to initialise the replacement as well,
    // which is where /badinit.goc fails.
    ASSERT_TRUE(Init(old_handle));

    DescBuilder broken("level");
    broken.Add("/a", "/hero.goc");
    broken.Add("/b", "/badinit.goc");
    WriteCollection("/level.collectionc", broken);
    {
        CapturedLog log;
        EXPECT_EQ(dmResource::RESULT_UNKNOWN_ERROR, dmResource::ReloadResource(m_Factory, "/level.collectionc", 0));
        EXPECT_NE(std::string::npos, log.Text().find("Failed to initialize collection: level"));
    }
    // The resource pointer stays the same across reloads and leads to the current collection, so
    // after a failed reload it must still give the old handle.
    EXPECT_EQ(old_handle, GetCollectionFromResource(resource));
    Collection* old_collection = GetCollectionFromHandle(old_handle);
    ASSERT_TRUE(old_collection);
    EXPECT_TRUE(old_collection->m_Initialized) << "the old collection keeps running";
    EXPECT_TRUE(Find(old_handle, "/a"));
    EXPECT_TRUE(GetMessageSocket(old_handle)) << "and keeps its sockets";

    DescBuilder second("level");
    second.Add("/a", "/hero.goc");
    second.Add("/c", "/hero.goc");
    WriteCollection("/level.collectionc", second);
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(m_Factory, "/level.collectionc", 0));
    // Asked again through the unchanged resource pointer, because a successful reload gives the
    // collection a new handle.
    const HCollection new_handle = GetCollectionFromResource(resource);
    EXPECT_NE(old_handle, new_handle);
    EXPECT_FALSE(GetCollectionFromHandle(old_handle));
    EXPECT_TRUE(GetCollectionFromHandle(new_handle)->m_Initialized);
    EXPECT_TRUE(Find(new_handle, "/c"));

    dmResource::Release(m_Factory, resource);
    ExpectNothingLeft();
}

// Changes a prototype under a live instance. The object keeps its handle while its components are
// replaced by those of the new description.
TEST_F(ResourceTypesTest, ReloadedPrototypeRebuildsItsInstances)
{
    WriteHero();
    DescBuilder desc("level");
    desc.Add("/a", "/hero.goc");
    WriteCollection("/level.collectionc", desc);
    void* resource = Get("/level.collectionc");
    const HCollection handle = GetCollectionFromResource(resource);
    ASSERT_TRUE(Init(handle));
    const HInstance instance = GetInstanceFromIdentifier(handle, dmHashString64("/a"));

    WriteText("/c.fakec", "c");
    // Keeps "logic", drops "look" with its resource, and adds two components that share one
    // resource.
    WritePrototype("/hero.goc", {{"logic", "/a.fakec", 0.0f}, {"extra", "/c.fakec", 0.0f}, {"more", "/c.fakec", 0.0f}});
    // Clears the entries of the first load so that the counts below belong to the reload.
    m_Log.clear();
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(m_Factory, "/hero.goc", 0));
    EXPECT_TRUE(IsValid(instance)) << "the handle keeps resolving";
    uint16_t index = 0;
    EXPECT_EQ(RESULT_OK, GetComponentIndex(instance, dmHashString64("more"), &index));
    EXPECT_EQ(2u, index);
    EXPECT_EQ(RESULT_COMPONENT_NOT_FOUND, GetComponentIndex(instance, dmHashString64("look"), &index));
    // Three new components are created and the two old ones destroyed. "logic" is in both lists,
    // so it is rebuilt and not carried over.
    EXPECT_EQ(3u, CountLogEntries("fakec:create "));
    EXPECT_EQ(2u, CountLogEntries("fakec:destroy "));
    EXPECT_FALSE(dmResource::FindByHash(m_Factory, dmHashString64("/b.fakec"))) << "the old component resources are released";

    dmResource::Release(m_Factory, resource);
    ExpectNothingLeft();
}

TEST_F(ResourceTypesTest, PackedCollectionLoadsFromTheArchive)
{
    // Replaces the folder factory from SetUp with one over an archive. The context table still
    // holds the deleted register, so it is emptied before Open fills it with the new one.
    dmResource::DeleteFactory(m_Factory);
    DeleteRegister(m_Register);
    m_Contexts.Clear();
    Open((std::string("archive:") + VK_GAMEOBJECT_PACK).c_str());
    void* resource = Get("/main/main.collectionc");
    ASSERT_TRUE(resource);
    const HCollection handle = GetCollectionFromResource(resource);
    Instance* root = Find(handle, "/level/root");
    Instance* arm = Find(handle, "/level/arm");
    ASSERT_TRUE(root && arm);
    EXPECT_EQ(root, GetParent(GetCollectionFromHandle(handle), arm)) << "a child named relative to its directory";
    EXPECT_EQ("(1 2 3)", V3(root->m_Transform.m_Translation));
    EXPECT_EQ("(2 2 2)", V3(GetScale(arm)));
    EXPECT_NEAR(0.5f, root->m_Prototype->m_Components[0].m_Position.getX(), 1e-6f);
    // SetUp loads no resources, so these calls all come from the archive's collection.
    ASSERT_EQ(4u, PropertyCalls().size());
    EXPECT_EQ(7.5, PropertyCalls()[0].m_Speed);
    dmResource::Release(m_Factory, resource);
    ExpectNothingLeft();
}
