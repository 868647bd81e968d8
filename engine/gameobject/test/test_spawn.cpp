/*
 * Exercises spawning into a live collection, both one instance from a prototype and a whole
 * described group through SpawnFromCollection. Small text files become prototypes through a
 * resource type registered by the fixture, which counts how many are alive so that a leaked or
 * dropped reference shows up. Fake component types write their callbacks to m_Log, and
 * PropertyCalls() records what the property setter received. Deletion is deferred, so the failure
 * tests run PostUpdate before they count surviving instances and matching create and destroy
 * calls. Tests that destroy their collection themselves set m_CollectionHandle to 0, which
 * TearDown relies on.
 */
#include <functional>
#include <sstream>

#include "allocation_count.h"
#include "spawn_test_util.h"

using namespace got;

namespace
{
    // Prototypes from "pgoc" files: "id:type id:type ..." (type = the
    // register index of the component's type).
    class SpawnTest : public GameObjectTest
    {
    protected:
        // The order of the AddType calls matters: the prototype texts name types by register
        // index, so m_Script has to come first to be 0 and m_Sprite second to be 1. A type that a
        // test adds afterwards gets index 2.
        void SetUp() override
        {
            GameObjectTest::SetUp();
            // The recorded calls and the failure switch are reached through functions rather than
            // fixture members, so they are reset here to keep one test's state out of the next.
            PropertyCalls().clear();
            FailSetProperties() = false;
            auto with_properties = [](ComponentType& type) { ComponentTypeSetSetPropertiesFn(&type, RecordSetProperties); };
            m_Script = AddType("scriptc", 0, false, with_properties);
            m_Sprite = AddType("spritec", 0, false, with_properties);
            // The fixture is the context of the resource type, which is how the two static
            // callbacks reach m_Register and m_LivePrototypes.
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(Factory()->m_Factory, "pgoc", this, 0,
                                                                      PrototypeCreate, 0, PrototypeDestroy, 0));
        }

        // The collection goes first because its instances hold prototype references; counting
        // before that would report prototypes that are still in legitimate use. The base fixture
        // is torn down last, after the count has been checked.
        void TearDown() override
        {
            if (m_CollectionHandle)
                DeleteCollection(m_Collection);
            EXPECT_EQ(0, m_LivePrototypes);
            GameObjectTest::TearDown();
        }

        // A type whose components keep no user data but take properties.
        void AddTypeWithoutUserData()
        {
            ComponentType type;
            type.m_ResourceType = (HResourceType)(uintptr_t)100;
            type.m_Name = "nodatac";
            ComponentTypeSetSetPropertiesFn(&type, RecordSetProperties);
            ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, type));
        }

        // Capacity is a parameter so that the failure tests can run out of instance slots with
        // very few spawns.
        HCollection Make(uint32_t max_instances = 1024)
        {
            return MakeCollection("spawn", max_instances, Factory()->m_Factory);
        }

        // Takes a reference that the test has to give back with Release, or the count in TearDown
        // will not reach zero.
        Prototype* Load(const char* path)
        {
            void* resource = 0;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(Factory()->m_Factory, path, &resource));
            return (Prototype*)resource;
        }

        void Release(Prototype* prototype) { dmResource::Release(Factory()->m_Factory, prototype); }

        // Counts occupied slots. Freed slots stay in the array as null, so Size() alone would not
        // tell how many instances remain.
        uint32_t LiveInstances() const
        {
            uint32_t count = 0;
            for (uint32_t i = 0; i < m_Collection->m_Instances.Size(); ++i)
                count += m_Collection->m_Instances[i] != 0;
            return count;
        }

        Instance* ById(const char* id) { return GetInstanceFromIdentifier(m_Collection, dmHashString64(id)); }

        // The transform is fixed at position (1, 2, 3), no rotation and scale 2, values the first
        // test reads back. The path handed over is "/p.pgoc" whichever prototype is passed, so
        // that is the name log messages show.
        Result SpawnOne(Prototype* prototype, const char* id, HPropertyContainer properties, HInstance* out)
        {
            return dmGameObject::Spawn(m_CollectionHandle, prototype, "/p.pgoc", dmHashString64(id), properties,
                                       Point3(1, 2, 3), Quat(0, 0, 0, 1), Vector3(2, 2, 2), out);
        }

        // A null prefix lets the spawn generate one of its own, "/collection0" for the first in a
        // collection. The resulting identifiers land in m_IdMap.
        Result SpawnDesc(DescBuilder& desc, const char* prefix = 0, dmHashTable64<HPropertyContainer>* properties = 0,
                         const Point3& position = Point3(0, 0, 0), const Quat& rotation = Quat(0, 0, 0, 1),
                         const Vector3& scale = Vector3(1, 1, 1))
        {
            return SpawnFromCollection(m_CollectionHandle, desc.Get(), prefix, properties, position, rotation, scale, &m_IdMap);
        }

        FakeType*               m_Script;
        FakeType*               m_Sprite;
        // Raised by PrototypeCreate and lowered by PrototypeDestroy. Zero means that nobody,
        // neither test nor instance, still holds a prototype loaded from a "pgoc" file.
        int                     m_LivePrototypes = 0;
        // Maps the hash of an identifier as written in the description to the hash of the prefixed
        // identifier that was spawned.
        dmHashTable64<uint64_t> m_IdMap;

    private:
        // Splits the text at blanks and each word at its colon: "logic:0 look:1" gives component
        // "logic" of type 0 and "look" of type 1. An empty file gives a prototype without
        // components. The types are looked up here, so they must be registered before the
        // prototype is first loaded.
        static ResourceResult PrototypeCreate(const ResourceCreateParams* params)
        {
            SpawnTest* self = (SpawnTest*)params->m_Context;
            // The string is built with an explicit length, so the buffer does not have to end in a
            // zero byte.
            std::istringstream words(std::string((const char*)params->m_Buffer, params->m_BufferSize));
            std::vector<std::pair<std::string, uint32_t>> components;
            std::string word;
            while (words >> word)
            {
                const size_t colon = word.find(':');
                components.emplace_back(word.substr(0, colon), (uint32_t)atoi(word.c_str() + colon + 1));
            }
            Prototype* prototype = new Prototype;
            prototype->m_ComponentCount = (uint32_t)components.size();
            prototype->m_Components = new Prototype::Component[components.size()];
            for (size_t i = 0; i < components.size(); ++i)
            {
                Prototype::Component& c = prototype->m_Components[i];
                c.m_Id = dmHashString64(components[i].first.c_str());
                c.m_TypeIndex = components[i].second;
                c.m_Type = GetComponentType(self->m_Register, c.m_TypeIndex);
                c.m_Scale = Vector3(1.0f);
            }
            self->m_LivePrototypes++;
            ResourceDescriptorSetResource(params->m_Resource, prototype);
            return dmResource::RESULT_OK;
        }

        // Runs when the last reference is released, whether that was held by a test or by a
        // spawned instance.
        static ResourceResult PrototypeDestroy(const ResourceDestroyParams* params)
        {
            ((SpawnTest*)params->m_Context)->m_LivePrototypes--;
            delete (Prototype*)ResourceDescriptorGetResource(params->m_Resource);
            return dmResource::RESULT_OK;
        }
    };
}

TEST_F(SpawnTest, SpawnedInstanceIsInitialisedAtOnceAndUpdatedFromTheNextUpdate)
{
    Factory()->Write("p.pgoc", "logic:0");
    Make();
    Prototype* prototype = Load("/p.pgoc");
    // Loading is over, so what the log holds after this comes from the spawn alone.
    m_Log.clear();
    HInstance handle = 1;
    ASSERT_EQ(RESULT_OK, SpawnOne(prototype, "/hero", 0, &handle));
    // Dropping the test's reference this early is deliberate: the prototype can now stay alive
    // only through the instance, which the count of 1 below confirms.
    Release(prototype);
    ASSERT_TRUE(IsValid(handle));
    EXPECT_EQ(dmHashString64("/hero"), GetIdentifier(handle));
    EXPECT_EQ(std::vector<std::string>({"scriptc:create 0", "scriptc:init 0"}), m_Log);
    EXPECT_EQ(1, m_LivePrototypes) << "the spawned instance holds its own reference";

    Instance* instance = GetInstanceFromHandle(handle, 0);
    EXPECT_TRUE(instance->m_Generated);
    const Vector3 position = Vector3(GetWorldPosition(m_Collection, instance));
    EXPECT_EQ("(1 2 3)", V3(position));
    EXPECT_EQ("(2 2 2)", V3(GetScale(instance)));
    // A relative name resolves at the top level.
    EXPECT_EQ(dmHashString64("/other"), GetAbsoluteIdentifier(instance, "other"));

    // Starts a fresh log for the update. The spawn logged create and init but no add_to_update;
    // that step belongs to the first Update, which then also updates the component.
    m_Log.clear();
    UpdateContext context;
    context.m_DT = 1.0f / 60.0f;
    ASSERT_TRUE(Update(m_CollectionHandle, &context));
    EXPECT_EQ(1u, CountLog("scriptc:add_to_update 0"));
    EXPECT_EQ(1u, CountLog("scriptc:update"));

    // Delete only marks the instance. PostUpdate removes it, which invalidates the handle and
    // gives back the last prototype reference.
    Delete(m_CollectionHandle, handle, false);
    PostUpdate(m_CollectionHandle);
    EXPECT_FALSE(IsValid(handle));
    EXPECT_EQ(0, m_LivePrototypes);
}

// Spawning and deleting instances of one prototype over and over reuses the
// records the deletions freed: once warm, a round allocates nothing.
TEST_F(SpawnTest, RespawnsReuseFreedInstanceRecords)
{
    if (!AllocationsCounted())
        GTEST_SKIP() << "allocations are counted through the sanitizer";
    // Without components, a round measures the instance records and the bookkeeping around them,
    // not what component types might allocate.
    Factory()->Write("p.pgoc", "");
    Make();
    Prototype* prototype = Load("/p.pgoc");
    const char* ids[] = {"/a", "/b", "/c", "/d"};
    uint64_t last_round = 0;
    // The reverse text of an instance's path is the hash's own allocation.
    dmHashEnableReverseHash(false);
    // Four instances exist at once in each round, since their deletion waits for PostUpdate. That
    // call also frees the identifiers, so the next round can use the same four again. The first
    // two rounds may allocate while storage grows; last_round ends up holding the third.
    for (int round = 0; round < 3; ++round)
    {
        const uint64_t before = AllocationCount();
        for (const char* id : ids)
        {
            HInstance handle = 0;
            ASSERT_EQ(RESULT_OK, SpawnOne(prototype, id, 0, &handle));
            Delete(m_CollectionHandle, handle, false);
        }
        PostUpdate(m_CollectionHandle);
        last_round = AllocationCount() - before;
    }
    // The setting is global, so it is restored before the results are checked.
    dmHashEnableReverseHash(true);
    EXPECT_EQ(0u, last_round);
    EXPECT_EQ(0u, LiveInstances());
    Release(prototype);
}

// Runs a table of failing spawns, each in a fresh collection. A failed spawn has to zero the
// handle, keep the instance count as it was, release its prototype reference and destroy the
// components it had created.
TEST_F(SpawnTest, SpawnFailuresLeaveNothingBehind)
{
    Factory()->Write("p.pgoc", "logic:0");
    Factory()->Write("two.pgoc", "logic:0 look:1");

    struct Case
    {
        // Serves as the trace label, and "collection full" is also compared against to choose the
        // capacity, so renaming that case changes the test.
        const char* m_Name;
        const char* m_Prototype;
        // Brings about the failure. It runs after the collection is made and before the instances
        // are counted.
        std::function<void()> m_Prepare;
        Result m_Expected;
        const char* m_LogLine;
        // Whether the instance got as far as being marked for deletion.
        bool m_Marked;
    };
    const Case cases[] = {
        {"collection being deleted", "/p.pgoc", [this] { DeleteCollection(m_CollectionHandle); },
         RESULT_INVALID_OPERATION, "Spawning is not allowed in the given collection because it is being deleted.", false},
        {"identifier in use", "/p.pgoc", [this] { Spawn(GetEmptyPrototype(), "/hero"); },
         RESULT_IDENTIFIER_IN_USE, "The identifier '/hero' is already in use.", false},
        {"collection full", "/p.pgoc", [this] { Spawn(GetEmptyPrototype()); },
         RESULT_OUT_OF_RESOURCES, "buffer is full (1)", false},
        {"second component fails", "/two.pgoc", [this] { m_Sprite->m_FailCreateAt = 0; },
         RESULT_COMPONENT_CREATE_FAILED, "", false},
        {"properties refused", "/p.pgoc", [] { FailSetProperties() = true; },
         RESULT_PROPERTIES_FAILED, "Could not load properties when spawning '/p.pgoc'.", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        const bool full = std::string(c.m_Name) == "collection full";
        // With room for one instance, the one spawned by m_Prepare fills the collection. The other
        // cases get 16 slots so that they fail for their own reason.
        Make(full ? 1 : 16);
        // Earlier cases may have left these switches on. They must be reset before m_Prepare,
        // which sets them again for its own case.
        FailSetProperties() = false;
        m_Sprite->m_FailCreateAt = -1;
        c.m_Prepare();
        // Taken after m_Prepare, so an instance it spawned counts as present before: 1 for the
        // identifier and full cases, 0 for the others.
        const uint32_t before = LiveInstances();
        Prototype* prototype = Load(c.m_Prototype);
        m_Log.clear();
        // Starts out non-zero so that the zero expected below proves the failed spawn wrote it.
        HInstance handle = 1;
        {
            CapturedLog log;
            EXPECT_EQ(c.m_Expected, SpawnOne(prototype, "/hero", 0, &handle));
            EXPECT_NE(std::string::npos, log.Text().find(c.m_LogLine)) << log.Text();
        }
        EXPECT_EQ(0u, handle);
        Release(prototype);
        PostUpdate(m_CollectionHandle);
        EXPECT_EQ(before, LiveInstances());
        EXPECT_EQ(0, m_LivePrototypes);
        // When "look" fails, "logic" has already been created and must be destroyed again, one
        // each. Cases that fail before any component exists compare 0 with 0.
        EXPECT_EQ(CountLog("scriptc:create 0"), CountLog("scriptc:destroy 0"));
        // Rules out an empty match for this case: the component did exist when its properties were
        // refused, and PostUpdate must have destroyed it exactly once.
        if (c.m_Marked)
        {
            EXPECT_EQ(1u, CountLog("scriptc:destroy 0"));
        }
        DeleteCollection(m_Collection);
        // Keeps TearDown from deleting the collection a second time after the last case.
        m_CollectionHandle = 0;
    }
}

// Covers a null output pointer and a handle to a deleted collection. In the second case the output
// handle must still be zeroed, hence its start value of 1.
TEST_F(SpawnTest, SpawnArgumentErrors)
{
    Factory()->Write("p.pgoc", "logic:0");
    Make();
    Prototype* prototype = Load("/p.pgoc");
    EXPECT_EQ(RESULT_INVALID_OPERATION, SpawnOne(prototype, "/a", 0, 0));
    HInstance handle = 1;
    // Copied before the member is cleared, so that a once valid handle can be used after its
    // collection is gone.
    const HCollection stale = m_CollectionHandle;
    DeleteCollection(m_Collection);
    m_CollectionHandle = 0;
    EXPECT_EQ(RESULT_INVALID_HANDLE, dmGameObject::Spawn(stale, prototype, "/p.pgoc", dmHashString64("/a"), 0,
                                                         Point3(0, 0, 0), Quat(0, 0, 0, 1), Vector3(1, 1, 1), &handle));
    EXPECT_EQ(0u, handle);
    Release(prototype);
}

// The prototype has a script and a sprite component whose types both accept properties, yet a
// single recorded call is expected: values passed to Spawn skip the sprite altogether.
TEST_F(SpawnTest, SpawnPropertiesReachOnlyScriptComponentsAsCopies)
{
    Factory()->Write("p.pgoc", "logic:0 look:1");
    Make();
    Prototype* prototype = Load("/p.pgoc");
    HPropertyContainer properties = NumberContainer({{"speed", 3.0f}});
    HInstance handle = 0;
    ASSERT_EQ(RESULT_OK, SpawnOne(prototype, "/hero", properties, &handle));
    Release(prototype);
    ASSERT_EQ(1u, PropertyCalls().size());
    EXPECT_EQ("scriptc", PropertyCalls()[0].m_Type);
    EXPECT_EQ(3.0, PropertyCalls()[0].m_Speed);
    // The caller's container is still its own.
    PropertyVar var;
    // Reading from the container after the spawn, and destroying it here, works only if the spawn
    // neither took it over nor freed it.
    EXPECT_EQ(PROPERTY_RESULT_OK, PropertyContainerGetPropertyCallback(0, (uintptr_t)properties, dmHashString64("speed"), var));
    PropertyContainerDestroy(properties);
}

// Spawns one description three times into the same collection, twice with a generated prefix and
// once with a given one. The prefix is what keeps the identifiers apart.
TEST_F(SpawnTest, CollectionSpawnsGetPrefixedIdentifiers)
{
    Factory()->Write("p.pgoc", "logic:0");
    Make();
    DescBuilder desc;
    desc.Add("/a", "/p.pgoc", {"b"});
    desc.Add("/b", "/p.pgoc");
    // "d" is resolved against "/dir" and becomes "/dir/d", while "/a" starts with a slash and is
    // taken from the root of the spawn. So /a, listed earlier, becomes a child of /dir/c and has
    // /b below it.
    desc.Add("/dir/c", "/p.pgoc", {"d", "/a"});
    desc.Add("/dir/d", "/p.pgoc");

    // The first two are the expected generated names, in counting order, and are not passed in.
    // Only "/mine" is handed to the spawn.
    const char* prefixes[] = {"/collection0", "/collection1", "/mine"};
    for (const char* prefix : prefixes)
    {
        SCOPED_TRACE(prefix);
        const bool given = std::string(prefix) == "/mine";
        ASSERT_EQ(RESULT_OK, SpawnDesc(desc, given ? prefix : 0));
        const std::string p = prefix;
        Instance* a = ById((p + "/a").c_str());
        Instance* b = ById((p + "/b").c_str());
        Instance* c = ById((p + "/dir/c").c_str());
        Instance* d = ById((p + "/dir/d").c_str());
        ASSERT_TRUE(a && b && c && d);
        EXPECT_EQ(a, GetParent(m_Collection, b));
        EXPECT_EQ(c, GetParent(m_Collection, d)) << "relative to the directory of its parent";
        EXPECT_EQ(c, GetParent(m_Collection, a)) << "an absolute child name is one of the spawn";
        EXPECT_EQ(dmHashString64((p + "/dir/x").c_str()), GetAbsoluteIdentifier(d, "x"));
        ASSERT_EQ(4u, m_IdMap.Size());
        // The key is the identifier without prefix, so a caller can look up an instance by the
        // name it has in the description.
        EXPECT_EQ(dmHashString64((p + "/dir/d").c_str()), *m_IdMap.Get(dmHashString64("/dir/d")));
        EXPECT_TRUE(a->m_Generated && d->m_Generated && a->m_Initialized && d->m_ToBeAdded);
    }
}

// The spawn transform is applied to root instances alone. A child gets it through its parent, so
// applying it to the child as well would count it twice.
TEST_F(SpawnTest, CollectionSpawnTransformsItsRoots)
{
    Factory()->Write("p.pgoc", "logic:0");
    Make();
    DescBuilder desc;
    dmGameObjectDDF::InstanceDesc& root = desc.Add("/root", "/p.pgoc", {"child"});
    root.m_Position.m_X = 1.0f;
    root.m_Position.m_Y = 2.0f;
    dmGameObjectDDF::InstanceDesc& child = desc.Add("/child", "/p.pgoc");
    child.m_Position.m_X = 5.0f;
    child.m_Scale = 2.0f;

    // A quarter turn takes (x, y) to (-y, x). The root's (1, 2, 0), scaled by 3 to (3, 6, 0),
    // turns into (-6, 3, 0), and adding (10, 0, 0) gives (4, 3, 0).
    const Quat turn = dmVMath::Quat::rotationZ((float)M_PI / 2.0f);
    ASSERT_EQ(RESULT_OK, SpawnDesc(desc, "/s", 0, Point3(10, 0, 0), turn, Vector3(3, 3, 3)));
    Instance* r = ById("/s/root");
    Instance* c = ById("/s/child");
    // P + R(S·p): (10, 0, 0) + rotate90((3, 6, 0)) = (4, 3, 0).
    const Vector3 p = r->m_Transform.m_Translation;
    EXPECT_NEAR(4.0f, p.getX(), 1e-5f);
    EXPECT_NEAR(3.0f, p.getY(), 1e-5f);
    EXPECT_NEAR(3.0f, GetScale(r).getX(), 1e-6f);
    EXPECT_EQ("(5 0 0)", V3(c->m_Transform.m_Translation)) << "children keep their local transform";
    EXPECT_EQ("(2 2 2)", V3(GetScale(c))) << "scale3 of zero means the uniform scale";
    // World transforms follow from the parent at init.
    const Point3 world = GetWorldPosition(m_Collection, c);
    // The child's local (5, 0, 0) is scaled by the root's 3 to (15, 0, 0), turned to (0, 15, 0)
    // and moved by the root's (4, 3, 0), giving (4, 18, 0). No Update has run at this point.
    EXPECT_NEAR(4.0f, world.getX(), 1e-4f);
    EXPECT_NEAR(3.0f + 15.0f, world.getY(), 1e-4f);
}

// Each case breaks a group spawn at a different stage, some after several instances and their
// components exist. Whatever the stage, the instance from before must survive alone and the
// identifier map must come back empty.
TEST_F(SpawnTest, CollectionSpawnFailuresUndoTheWholeSpawn)
{
    Factory()->Write("p.pgoc", "logic:0");
    Factory()->Write("two.pgoc", "logic:0 look:1");
    struct Case
    {
        const char* m_Name;
        std::function<void(DescBuilder&)> m_Describe;
        const char* m_Prefix;
        Result m_Expected;
        const char* m_LogLine;
    };
    const Case cases[] = {
        {"prefix without slash", [](DescBuilder& d) { d.Add("/a", "/p.pgoc"); }, "bad", RESULT_IDENTIFIER_INVALID,
         "The id_prefix must start with the path specifier '/', in this case: \"/bad\""},
        {"id without slash", [](DescBuilder& d) { d.Add("/a", "/p.pgoc", {"b"}); d.Add("b", "/p.pgoc"); }, 0,
         RESULT_IDENTIFIER_INVALID, "The id of b has an incorrect format, missing path specifier."},
        {"duplicate id", [](DescBuilder& d) { d.Add("/a", "/p.pgoc"); d.Add("/a", "/p.pgoc"); }, "/x",
         RESULT_IDENTIFIER_IN_USE, "Unable to set identifier /x/a. Identifier already in use."},
        {"missing child", [](DescBuilder& d) { d.Add("/a", "/p.pgoc", {"b"}); d.Add("/c", "/p.pgoc", {"nobody"}); d.Add("/b", "/p.pgoc"); },
         0, RESULT_CHILD_NOT_FOUND, "Child not found: nobody"},
        {"no prototype", [](DescBuilder& d) { d.Add("/a", "/p.pgoc", {"b"}); d.Add("/b", 0); }, 0,
         RESULT_UNKNOWN_ERROR, "Could not instantiate game object from prototype"},
        {"missing prototype", [](DescBuilder& d) { d.Add("/a", "/p.pgoc"); d.Add("/b", "/none.pgoc"); }, 0,
         RESULT_UNKNOWN_ERROR, "Could not instantiate game object from prototype /none.pgoc."},
        {"component fails", [](DescBuilder& d) { d.Add("/a", "/p.pgoc", {"b"}); d.Add("/b", "/two.pgoc", {"c"}); d.Add("/c", "/p.pgoc"); },
         0, RESULT_COMPONENT_CREATE_FAILED, ""},
        {"unreadable overrides", [](DescBuilder& d) { d.Add("/a", "/p.pgoc"); d.AddBrokenOverride("logic"); }, 0,
         RESULT_PROPERTIES_FAILED,
         "Could not read properties parameters for the component 'logic' in game object '/a' in collection 'spawned'."},
        {"collection full", [](DescBuilder& d) { for (const char* id : {"/a", "/b", "/c", "/d"}) d.Add(id, "/p.pgoc"); }, 0,
         RESULT_OUT_OF_RESOURCES, "buffer is full (4)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // One of the four slots goes to "/existing". The three left are enough for the longest of
        // the other descriptions, while the four instances of "collection full" run out at the
        // last one.
        Make(4);
        m_Sprite->m_FailCreateAt = std::string(c.m_Name) == "component fails" ? 0 : -1;
        // Its prototype does not come from a "pgoc" file, so m_LivePrototypes can be expected to
        // be 0 while this instance is still alive.
        Spawn(GetEmptyPrototype(), "/existing");
        DescBuilder desc;
        c.m_Describe(desc);
        // Puts in an unrelated entry so that an empty map afterwards shows the failed spawn
        // cleared it, rather than that it was empty all along.
        m_IdMap.SetCapacity(1, 8);
        m_IdMap.Put(1, 1);
        m_Log.clear();
        {
            CapturedLog log;
            EXPECT_EQ(c.m_Expected, SpawnDesc(desc, c.m_Prefix));
            EXPECT_NE(std::string::npos, log.Text().find(c.m_LogLine)) << log.Text();
        }
        EXPECT_EQ(0u, m_IdMap.Size());
        PostUpdate(m_CollectionHandle);
        EXPECT_EQ(1u, LiveInstances()) << "only the instance from before";
        EXPECT_EQ(CountLog("scriptc:create 0"), CountLog("scriptc:destroy 0"));
        EXPECT_EQ(0, m_LivePrototypes);
        DeleteCollection(m_Collection);
        m_CollectionHandle = 0;
    }
}

// Initialisation comes after creation, so by the time /b fails, /a is already initialised. The
// group is therefore marked for deletion, and PostUpdate has to finalise /a as well as remove
// both.
TEST_F(SpawnTest, CollectionSpawnInitFailureMarksTheSpawnForDeletion)
{
    Factory()->Write("p.pgoc", "logic:0");
    Factory()->Write("bad.pgoc", "broken:2");
    // The third type registered, hence "broken:2" above. Writing the file earlier is fine because
    // its prototype is not loaded until the spawn, but the type has to be in place by then.
    AddType("initfailc", 0, false, [](ComponentType& type) {
        ComponentTypeSetInitFn(&type, [](const ComponentInitParams&) { return CREATE_RESULT_UNKNOWN_ERROR; });
    });
    Make();
    DescBuilder desc;
    desc.Add("/a", "/p.pgoc");
    desc.Add("/b", "/bad.pgoc");
    {
        CapturedLog log;
        EXPECT_EQ(RESULT_INIT_FAILED, SpawnDesc(desc));
        EXPECT_NE(std::string::npos, log.Text().find("Could not initialize instance '/collection0/b' in collection 'spawned'."));
    }
    EXPECT_EQ(0u, m_IdMap.Size());
    PostUpdate(m_CollectionHandle);
    EXPECT_EQ(0u, LiveInstances());
    EXPECT_EQ(1u, CountLog("scriptc:final 0"));
}

// Two sources of values meet here: overrides in the description, which name a component, and a
// container per instance passed by the caller, which does not.
TEST_F(SpawnTest, CollectionSpawnPropertyOverrides)
{
    Factory()->Write("p.pgoc", "logic:0 look:1");
    Make();
    DescBuilder desc;
    desc.Add("/a", "/p.pgoc");
    // Overrides attach to the instance added last, so both of these belong to /a and /b stays
    // without any.
    desc.AddNumberOverride("logic", "speed", 1.0f);
    desc.AddNumberOverride("look", "tag", 4.0f);
    desc.Add("/b", "/p.pgoc");

    dmHashTable64<HPropertyContainer> properties;
    properties.SetCapacity(1, 2);
    HPropertyContainer for_a = NumberContainer({{"speed", 2.0f}, {"tag", 5.0f}});
    // The key is the identifier from the description, not the prefixed one, which the caller could
    // not know before the spawn.
    properties.Put(dmHashString64("/a"), for_a);
    ASSERT_EQ(RESULT_OK, SpawnDesc(desc, 0, &properties));
    PropertyContainerDestroy(for_a);

    // Type, instance, speed, tag: the script's values win over the
    // description's, and reach only script components.
    ASSERT_EQ(4u, PropertyCalls().size());
    const PropertyCall& a_logic = PropertyCalls()[0];
    const PropertyCall& a_look = PropertyCalls()[1];
    EXPECT_EQ("scriptc", a_logic.m_Type);
    EXPECT_EQ(dmHashString64("/collection0/a"), a_logic.m_InstanceId);
    // The description says 1 and the caller says 2, so the caller's value is the one set. The
    // sprite below keeps tag 4 from the description and does not see the caller's 5.
    EXPECT_EQ(2.0, a_logic.m_Speed);
    EXPECT_EQ(5.0, a_logic.m_Tag);
    EXPECT_EQ("spritec", a_look.m_Type);
    // NaN stands for a property the setter did not find. The setter is called for components
    // without overrides too, which is why /b accounts for two of the four calls.
    EXPECT_TRUE(isnan(a_look.m_Speed));
    EXPECT_EQ(4.0, a_look.m_Tag);
    EXPECT_TRUE(isnan(PropertyCalls()[2].m_Speed) && isnan(PropertyCalls()[3].m_Tag)) << "no overrides for /b";
}

TEST_F(SpawnTest, CollectionSpawnPropertyFailures)
{
    Factory()->Write("p.pgoc", "logic:0");
    Factory()->Write("nodata.pgoc", "logic:0 plain:2");
    // Gets index 2, as "plain:2" expects.
    AddTypeWithoutUserData();
    Make();
    {
        DescBuilder desc;
        // No override is given, and the spawn still fails: a type that accepts properties but
        // keeps no user data is enough.
        desc.Add("/a", "/nodata.pgoc");
        CapturedLog log;
        EXPECT_EQ(RESULT_PROPERTIES_FAILED, SpawnDesc(desc));
        EXPECT_NE(std::string::npos, log.Text().find("Unable to set properties for the component 'plain' in game object '/a' in collection 'spawned' since it has no ability to store them."));
    }
    {
        DescBuilder desc;
        desc.Add("/a", "/p.pgoc");
        desc.AddNumberOverride("logic", "speed", 1.0f);
        // Set after the first block so that its failure has a different cause. SetUp switches it
        // off again for the next test.
        FailSetProperties() = true;
        CapturedLog log;
        EXPECT_EQ(RESULT_PROPERTIES_FAILED, SpawnDesc(desc));
        EXPECT_NE(std::string::npos, log.Text().find("Could not load properties for component 'logic' when spawning '/a' in collection 'spawned'."));
    }
    // One call clears what both failed spawns left marked.
    PostUpdate(m_CollectionHandle);
    EXPECT_EQ(0u, LiveInstances());
}
