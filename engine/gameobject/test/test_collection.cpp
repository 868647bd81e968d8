/*
 * Tests how a collection is created, found by name or handle, deleted, and kept intact while the
 * prototypes of its objects change. Fake component types append each callback to m_Log as type,
 * call and component index, and the tests compare that list, or counts from it, with the
 * collection's own state. Most tests clear m_Log just before the step under test, so an exact
 * comparison covers that step alone. Deleting a collection by handle only marks it until the
 * register's post-update, so those tests must run PostUpdate before checking the outcome.
 */
#include "gameobject_test_util.h"

#include "gameobject/gameobject_ddf.h"

using namespace got;

class CollectionTest : public GameObjectTest
{
protected:
    void SetUp() override
    {
        GameObjectTest::SetUp();
        m_Fake = AddType("fake");
        SortComponentTypes(m_Register);
    }

    // Has type index 0, which is what the 0 in prototypes such as {"c", 0} refers to. Its
    // m_LastWorld follows the newest collection, so it has to be read before another one is
    // created.
    FakeType* m_Fake;
};

TEST_F(CollectionTest, MaxInstancesRange)
{
    CapturedLog log;
    // One step outside each end of the range: 0 and 1048576 + 1. Each refusal returns the null
    // handle and logs the message once, hence the count of 2.
    EXPECT_EQ(0u, NewCollection("zero", 0, m_Register, 0, 0));
    EXPECT_EQ(0u, NewCollection("toomany", 0, m_Register, 1048577, 0));
    EXPECT_EQ(2, log.Count("max_instances must be between 1 and 1048576"));

    // The two limits themselves are accepted, and the instance table gets exactly the requested
    // size.
    HCollection one = NewCollection("one", 0, m_Register, 1, 0);
    HCollection most = NewCollection("most", 0, m_Register, 1048576, 0);
    ASSERT_NE(0u, one);
    ASSERT_NE(0u, most);
    EXPECT_EQ(1u, GetCollectionFromHandle(one)->m_Instances.Size());
    EXPECT_EQ(1048576u, GetCollectionFromHandle(most)->m_Instances.Size());
    // Default NewWorld bounds when there is no description.
    EXPECT_EQ(0xFFFFFFFFu, m_Fake->m_LastWorld->m_MaxComponentInstances);
}

TEST_F(CollectionTest, DescriptionBoundsCapacityAndComponentCounts)
{
    dmGameObjectDDF::ComponenTypeDesc types[2];
    // The "goc" entry counts game objects rather than components, so it sits in the same list as
    // the component types but caps the instance table.
    types[0].m_NameHash = dmHashString64("goc");
    types[0].m_MaxCount = 10;
    types[1].m_NameHash = dmHashString64("fake");
    types[1].m_MaxCount = 3;
    dmGameObjectDDF::CollectionDesc desc;
    desc.m_Name = "described";
    desc.m_ComponentTypes.m_Data = types;
    desc.m_ComponentTypes.m_ArrayCount = 2;

    HCollection handle = NewCollection("described", 0, m_Register, 1024, &desc);
    ASSERT_NE(0u, handle);
    // The description wins over the argument here: 1024 were requested but the table holds 10. The
    // world is still told 1024 as its instance limit, and gets 3 as its component limit from the
    // "fake" entry.
    EXPECT_EQ(10u, GetCollectionFromHandle(handle)->m_Instances.Size());
    EXPECT_EQ(1024u, m_Fake->m_LastWorld->m_MaxInstances);
    EXPECT_EQ(3u, m_Fake->m_LastWorld->m_MaxComponentInstances);
    EXPECT_EQ(m_Fake->m_LastWorld, GetWorld(handle, 0));
    EXPECT_EQ(0, GetWorld(handle, 1));

    // A type the description does not list gets 0; a goc count of 0 keeps
    // the requested capacity.
    types[0].m_MaxCount = 0;
    // With the entry renamed, the description no longer mentions "fake". That differs from passing
    // no description, where the component limit is 0xFFFFFFFF.
    types[1].m_NameHash = dmHashString64("other");
    HCollection second = NewCollection("described2", 0, m_Register, 20, &desc);
    EXPECT_EQ(20u, GetCollectionFromHandle(second)->m_Instances.Size());
    EXPECT_EQ(0u, m_Fake->m_LastWorld->m_MaxComponentInstances);
}

TEST_F(CollectionTest, NamesAndSockets)
{
    HCollection live = NewCollection("level", 0, m_Register, 16, 0);
    ASSERT_NE(0u, live);
    EXPECT_EQ(live, GetCollectionByHash(m_Register, dmHashString64("level")));
    EXPECT_NE(0u, GetMessageSocket(live));
    // The frame socket is named after the collection with "_frame" appended, and its handle equals
    // the hash of that name.
    EXPECT_EQ(dmHashString64("level_frame"), GetFrameMessageSocket(live));

    CapturedLog log;
    EXPECT_EQ(0u, NewCollection("level", 0, m_Register, 16, 0));
    EXPECT_EQ(1, log.Count("The collection 'level' could not be created since there is already a socket with the same name."));
    EXPECT_EQ(0u, NewCollection("bad#name", 0, m_Register, 16, 0));
    EXPECT_EQ(1, log.Count("The collection 'bad#name' could not be created since the name is invalid for sockets."));
    // The refused collections deleted their worlds again.
    EXPECT_EQ(CountLog("fake:new_world"), CountLog("fake:delete_world") + 1);

    // A collection marked for deletion gives its name up to its successor.
    DeleteCollection(live);
    // No post-update runs between the deletion and this call, so creating the successor has to
    // complete the pending deletion itself. That is why the old handle no longer resolves two
    // lines below.
    HCollection successor = NewCollection("level", 0, m_Register, 16, 0);
    ASSERT_NE(0u, successor);
    EXPECT_EQ(0, GetCollectionFromHandle(live));
    EXPECT_EQ(successor, GetCollectionByHash(m_Register, dmHashString64("level")));
}

TEST_F(CollectionTest, StaleHandlesNeverResolve)
{
    HCollection first = NewCollection("first", 0, m_Register, 16, 0);
    Collection* collection = GetCollectionFromHandle(first);
    ASSERT_TRUE(collection);
    EXPECT_EQ(m_Register, GetRegister(first));
    DeleteCollection(first);
    // Deferred to the register's post-update.
    EXPECT_EQ(collection, GetCollectionFromHandle(first));
    EXPECT_TRUE(PostUpdate(m_Register));
    EXPECT_EQ(0, GetCollectionFromHandle(first));

    // The next collection takes the same slot with a new generation.
    HCollection second = NewCollection("second", 0, m_Register, 16, 0);
    // The low 16 bits of a handle are the slot. They match because the slot is reused, while the
    // full handles differ in the bits above.
    EXPECT_EQ(first & 0xFFFF, second & 0xFFFF);
    EXPECT_NE(first, second);
    EXPECT_EQ(0, GetCollectionFromHandle(first));
    EXPECT_EQ(0, GetWorld(first, 0));
    EXPECT_EQ(0u, GetMessageSocket(first));
    EXPECT_EQ(0, GetRegister(first));
    EXPECT_EQ(0, GetCollectionFromHandle(0));
    // The stale handle shares its slot with the second collection. If only the slot were compared,
    // this call would mark the wrong collection for deletion.
    DeleteCollection(first);
    EXPECT_FALSE(GetCollectionFromHandle(second)->m_ToBeDeleted);
}

TEST_F(CollectionTest, DeletionFinalisesDestroysAndDeletesWorlds)
{
    MakeCollection("doomed", 16);
    Prototype* proto = MakePrototype({{"c", 0}});
    Spawn(proto, "/a");
    Spawn(proto, "/b");
    Init(m_CollectionHandle);
    m_Log.clear();
    DeleteCollection(m_CollectionHandle);
    PostUpdate(m_Register);
    // All instances are finalised before the first is destroyed, and the world goes last, once no
    // component is left in it. Both objects log index 0 because each has a single component.
    EXPECT_EQ((std::vector<std::string>{"fake:final 0", "fake:final 0", "fake:destroy 0", "fake:destroy 0", "fake:delete_world"}),
              m_Log);
    // The socket must disappear with the collection, otherwise its name would stay taken.
    dmMessage::HSocket socket;
    EXPECT_EQ(dmMessage::MESSAGE_RESULT_NAME_OK_SOCKET_NOT_FOUND, dmMessage::GetSocket("doomed", &socket));
}

// Components that delete their bones on the way out: deleting the
// collection frees every instance once, whatever the order of owners and
// bones and whatever was already queued for deletion.
TEST_F(CollectionTest, DeletionSurvivesComponentsDeletingInstances)
{
    FakeType* rig = AddType("rig");
    // Runs while the instance is being destroyed, so instance deletion is entered again in the
    // middle of the collection's teardown.
    rig->m_OnDestroy = [](const ComponentDestroyParams& params) { DeleteBones(params.m_Instance); };
    // 'o' an owner, 'b' a bone of one of the owners before it.
    const char* layouts[] = {"obbobb", "oobbbb", "obobob"};
    for (const char* layout : layouts)
    {
        for (bool queued : {false, true})
        {
            SCOPED_TRACE(testing::Message() << layout << (queued ? " with a queued deletion" : ""));
            MakeCollection("rigs", 16);
            Prototype* owner_proto = MakePrototype({{"rig", 1}});
            Prototype* bone_proto = MakePrototype({{"c", 0}});
            std::vector<Instance*> owners;
            uint32_t bones = 0;
            for (const char* c = layout; *c; ++c)
            {
                if (*c == 'o')
                {
                    owners.push_back(Spawn(owner_proto));
                    continue;
                }
                Instance* bone = Spawn(bone_proto);
                // Bones are dealt round robin to the owners spawned so far. In "obbobb" bones 0
                // and 1 go to owner 0 (modulo 1), then bone 2 to owner 0 and bone 3 to owner 1
                // (modulo 2). A layout must start with 'o', or the modulo would divide by zero.
                SetParent(m_Collection, bone, owners[bones++ % owners.size()]);
                SetBone(Handle(bone), true);
            }
            Init(m_CollectionHandle);
            // Puts the last owner in the delete queue first, so the teardown meets an instance
            // that is already waiting to be deleted.
            if (queued)
                Delete(m_CollectionHandle, Handle(owners.back()), false);
            m_Log.clear();
            DeleteCollection(m_CollectionHandle);
            PostUpdate(m_Register);
            // Exact counts catch both errors: an instance destroyed twice raises them, a missed
            // one lowers them. For "obbobb" they are 2 owners and 4 bones.
            EXPECT_EQ(owners.size(), CountLog("rig:destroy 0"));
            EXPECT_EQ(bones, CountLog("fake:destroy 0"));
            // The register must be empty again, since the next pass creates a collection with the
            // same name.
            EXPECT_EQ(0u, m_Register->m_Collections.Size());
        }
    }
}

TEST_F(CollectionTest, DynamicResourcesAreReleasedOnceWithTheCollection)
{
    TestFactory* factory = Factory();
    factory->Write("a.texturec", "");
    factory->Write("b.texturec", "");
    void* resource = 0;
    // The collection will later release these references on the test's behalf. The variable is
    // reused, so after the second Get it holds b.
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(factory->m_Factory, "/a.texturec", &resource));
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(factory->m_Factory, "/b.texturec", &resource));
    EXPECT_EQ(2, factory->m_LiveCounted);
    const uint64_t a = dmHashString64("/a.texturec"), b = dmHashString64("/b.texturec"), unknown = dmHashString64("/gone");

    MakeCollection("dynamic", 16, factory->m_Factory);
    HCollection other = NewCollection("other", factory->m_Factory, m_Register, 16, 0);
    // Adding a twice keeps one entry, so a is released once. The set ends up as a, b and the
    // unknown hash, which is accepted here and reported only at release.
    AddDynamicResourceHash(m_CollectionHandle, a);
    AddDynamicResourceHash(m_CollectionHandle, a);
    AddDynamicResourceHash(m_CollectionHandle, b);
    AddDynamicResourceHash(m_CollectionHandle, unknown);
    AddDynamicResourceHash(other, b);
    EXPECT_EQ(3u, m_Collection->m_DynamicResources.Size());
    // Removal applies to every collection.
    RemoveDynamicResourceHash(m_CollectionHandle, b);
    EXPECT_EQ(2u, m_Collection->m_DynamicResources.Size());
    EXPECT_EQ(0u, GetCollectionFromHandle(other)->m_DynamicResources.Size());

    CapturedLog log;
    // Given the collection pointer instead of a handle, the deletion happens at once without a
    // post-update. It releases a, taking the live count from 2 to 1.
    DeleteCollection(m_Collection);
    EXPECT_EQ(1, factory->m_LiveCounted);
    EXPECT_EQ(1, log.Count("Unable to find '/gone' when releasing dynamic resources"));
    dmResource::Release(factory->m_Factory, resource);
    EXPECT_EQ(0, factory->m_LiveCounted);
}

TEST_F(CollectionTest, FactoryReloadRebuildsInstances)
{
    TestFactory* factory = Factory();
    // The file's content is the number of components in the prototype: "1" gives one, and the
    // later "2" gives two.
    factory->Write("go.goc", "1");
    MakeCollection("reloading", 16, factory->m_Factory);
    const HInstance handle = New(m_CollectionHandle, "/go.goc");
    ASSERT_NE(0u, handle);
    ASSERT_EQ(RESULT_OK, SetIdentifier(m_CollectionHandle, handle, dmHashString64("/go")));
    Init(m_CollectionHandle);

    factory->Write("go.goc", "2");
    m_Log.clear();
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(factory->m_Factory, "/go.goc", 0));
    // The replacement is created and initialised in full before the old instance is finalised and
    // destroyed. The old one had a single component, hence one final and one destroy against two
    // creates.
    EXPECT_EQ((std::vector<std::string>{"fake:create 0", "fake:create 1", "fake:init 0", "fake:init 1", "fake:final 0",
                                        "fake:destroy 0", "fake:add_to_update 0", "fake:add_to_update 1"}),
              m_Log);
    // The handle and the identifier taken before the reload must both lead to the rebuilt object.
    Instance* instance = GetInstanceFromHandle(handle, 0);
    ASSERT_TRUE(instance);
    EXPECT_EQ(2u, instance->m_Prototype->m_ComponentCount);
    EXPECT_EQ(instance, GetInstanceFromIdentifier(m_Collection, dmHashString64("/go")));
    // The previous version was destroyed by the factory after the rebuild.
    EXPECT_EQ(1, factory->m_LivePrototypes);

    // The object holds the last reference to the prototype, so deleting it brings the live count
    // to 0.
    Delete(m_CollectionHandle, handle, false);
    PostUpdate(m_CollectionHandle);
    EXPECT_EQ(0, factory->m_LivePrototypes);
}

// A prototype replaced by bytes, as resource.set does, hands its old
// contents back like a reload: they are destroyed after the rebuild.
TEST_F(CollectionTest, SetPrototypeDestroysThePreviousVersion)
{
    TestFactory* factory = Factory();
    factory->Write("go.goc", "1");
    MakeCollection("setting", 16, factory->m_Factory);
    const HInstance handle = New(m_CollectionHandle, "/go.goc");
    ASSERT_NE(0u, handle);
    Init(m_CollectionHandle);

    // The new content is passed directly with a length of 1, while the stored file still says "1".
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::SetResource(factory->m_Factory, dmHashString64("/go.goc"), (void*)"2", 1));
    Instance* instance = GetInstanceFromHandle(handle, 0);
    ASSERT_TRUE(instance);
    EXPECT_EQ(2u, instance->m_Prototype->m_ComponentCount);
    EXPECT_EQ(1, factory->m_LivePrototypes);

    Delete(m_CollectionHandle, handle, false);
    PostUpdate(m_CollectionHandle);
    EXPECT_EQ(0, factory->m_LivePrototypes);
}

// The prototype of an object spawned or deleted in this frame is set or
// reloaded: the new record takes the old one's place in the queue. The
// spawned object is rebuilt whole and joins the next update; the deleted
// one is rebuilt and still goes at the post-update.
TEST_F(CollectionTest, PrototypeReplacedInTheFrameOfASpawnOrADelete)
{
    struct Case
    {
        const char* m_Name;
        bool m_Reload; // else set from bytes
        bool m_Delete; // else spawned
    };
    const Case cases[] = {
        {"spawn, set", false, false},
        {"spawn, reload", true, false},
        {"delete, set", false, true},
        {"delete, reload", true, true},
    };
    TestFactory* factory = Factory();
    factory->Write("go.goc", "1");
    MakeCollection("replacing", 16, factory->m_Factory);
    Init(m_CollectionHandle);
    // Unlike a rebuild of an object already being updated, this list has no add_to_update: the
    // spawned object waits for the next update and the deleted one is on its way out.
    const std::vector<std::string> rebuild = {"fake:create 0", "fake:create 1", "fake:init 0",
                                              "fake:init 1",   "fake:final 0",  "fake:destroy 0"};
    uint64_t id = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Earlier cases leave "2" in the file, so each case starts again from one component.
        factory->Write("go.goc", "1");
        void* prototype = 0;
        // The test's own reference keeps the prototype alive beyond the object, until the release
        // at the end of the case.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(factory->m_Factory, "/go.goc", &prototype));
        HInstance handle = 0;
        if (c.m_Delete)
        {
            handle = New(m_CollectionHandle, "/go.goc");
            ASSERT_NE(0u, handle);
            // The object must be initialised before it is queued, so that the rebuild has a live
            // component to finalise.
            Init(m_CollectionHandle);
            Delete(m_CollectionHandle, handle, false);
        }
        else
        {
            ASSERT_EQ(RESULT_OK, dmGameObject::Spawn(m_CollectionHandle, (Prototype*)prototype, "/go.goc", id++, 0, dmVMath::Point3(0.0f),
                                                     dmVMath::Quat::identity(), dmVMath::Vector3(1.0f), &handle));
        }

        m_Log.clear();
        factory->Write("go.goc", "2");
        if (c.m_Reload)
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(factory->m_Factory, "/go.goc", 0));
        else
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::SetResource(factory->m_Factory, dmHashString64("/go.goc"), (void*)"2", 1));
        EXPECT_EQ(rebuild, m_Log);
        Instance* instance = GetInstanceFromHandle(handle, 0);
        ASSERT_TRUE(instance);
        EXPECT_EQ(2u, instance->m_Prototype->m_ComponentCount);
        EXPECT_TRUE(instance->m_Initialized);

        m_Log.clear();
        UpdateContext context;
        context.m_DT = 1.0f / 60.0f;
        EXPECT_TRUE(Update(m_CollectionHandle, &context));
        // Each of the two new components joins the update once for the spawned object, and not at
        // all for the deleted one.
        EXPECT_EQ(c.m_Delete ? 0u : 1u, CountLog("fake:add_to_update 0"));
        EXPECT_EQ(c.m_Delete ? 0u : 1u, CountLog("fake:add_to_update 1"));
        // The spawned object is deleted now so that both kinds of case share the post-update
        // checks below.
        if (!c.m_Delete)
            Delete(m_CollectionHandle, handle, false);
        m_Log.clear();
        PostUpdate(m_CollectionHandle);
        // One call per component of the new version shows that the object was queued once, under
        // its new record. A leftover entry for the old record would show up as a missing or
        // repeated call.
        for (const char* call : {"fake:final 0", "fake:final 1", "fake:destroy 0", "fake:destroy 1"})
            EXPECT_EQ(1u, CountLog(call)) << call;
        EXPECT_FALSE(IsValid(handle));
        dmResource::Release(factory->m_Factory, prototype);
        EXPECT_EQ(0, factory->m_LivePrototypes);
    }
}

namespace
{
    // The callback below is a plain function without access to the fixture, so it logs through
    // this pointer. The test has to set it before triggering a reload.
    std::vector<std::string>* g_ReloadLog = 0;

    void OnReload(const ComponentOnReloadParams& params)
    {
        // Logs the resource address in decimal, so a test can pass a made-up pointer and recognise
        // it.
        g_ReloadLog->push_back("reload " + std::to_string((uintptr_t)params.m_Resource));
    }
}

TEST_F(CollectionTest, ReloadRebuildsInstancesOfThePrototype)
{
    // Built by hand instead of through AddType because the reload callback has to be set before
    // the type is registered. It becomes type index 1.
    m_Types.emplace_back(new FakeType("reloading", &m_Log));
    ComponentType reloading = m_Types.back()->MakeComponentType(100);
    ComponentTypeSetOnReloadFn(&reloading, OnReload);
    RegisterComponentType(m_Register, reloading);
    g_ReloadLog = &m_Log;

    MakeCollection("reload", 16);
    Prototype* proto = MakePrototype({{"c", 0}});
    Prototype* other = MakePrototype({{"r", 1}});
    // A component resource is matched by this id, so the reload of "/r.res" further down finds
    // this component.
    other->m_Components[0].m_ResourceId = dmHashString64("/r.res");
    Instance* parent = Spawn(other, "/parent");
    Instance* instance = Spawn(proto, "/go");
    // The parent link and the position are state that the rebuild has to carry over.
    SetParent(m_Collection, instance, parent);
    SetPosition(m_Collection, instance, dmVMath::Point3(3.0f, 0.0f, 0.0f));
    Init(m_CollectionHandle);
    const HInstance handle = Handle(instance);

    // The prototype now has two components; the old one is kept as the
    // previous version.
    Prototype previous;
    previous.m_ComponentCount = 1;
    previous.m_Components = new Prototype::Component[1];
    previous.m_Components[0] = proto->m_Components[0];
    delete[] proto->m_Components;
    proto->m_ComponentCount = 2;
    proto->m_Components = new Prototype::Component[2];
    proto->m_Components[0] = previous.m_Components[0];
    proto->m_Components[1] = previous.m_Components[0];
    proto->m_Components[1].m_Id = dmHashString64("d");

    m_Log.clear();
    OnResourceReloaded(m_Collection, proto, &previous, dmHashString64("/go.goc"));
    EXPECT_EQ((std::vector<std::string>{"fake:create 0", "fake:create 1", "fake:init 0", "fake:init 1", "fake:final 0",
                                        "fake:destroy 0", "fake:add_to_update 0", "fake:add_to_update 1"}),
              m_Log);
    Instance* rebuilt = GetInstanceFromHandle(m_Collection, handle);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt, GetInstanceFromIdentifier(m_Collection, dmHashString64("/go")));
    EXPECT_EQ(2u, rebuilt->m_Prototype->m_ComponentCount);
    EXPECT_EQ(parent, GetParent(m_Collection, rebuilt));
    // The parent refers to its child by index, so the link has to name the rebuilt instance and
    // not the one it replaced.
    EXPECT_EQ(rebuilt->m_Index, parent->m_FirstChildIndex);
    EXPECT_EQ(3.0f, GetPosition(rebuilt).getX());
    EXPECT_TRUE(rebuilt->m_Initialized);

    // A component resource: its type's OnReload callback.
    m_Log.clear();
    // The id matches a component's resource rather than the prototype, so nothing is rebuilt. The
    // pointer 0x77 is only printed, as 119.
    OnResourceReloaded(m_Collection, (void*)0x77, 0, dmHashString64("/r.res"));
    EXPECT_EQ((std::vector<std::string>{"reload 119"}), m_Log);

    // A rebuild whose components cannot be created keeps the old instance.
    m_Fake->m_FailCreateAt = (int32_t)m_Fake->m_CreateCount + 1;
    m_Log.clear();
    OnResourceReloaded(m_Collection, proto, &previous, dmHashString64("/go.goc"));
    EXPECT_EQ(rebuilt, GetInstanceFromHandle(m_Collection, handle));
    // The one component already created is destroyed without a final, as it was never initialised.
    // The old instance logs nothing, which shows it was left untouched.
    EXPECT_EQ((std::vector<std::string>{"fake:create 0", "fake:create_failed 1", "fake:destroy 0"}), m_Log);
}
