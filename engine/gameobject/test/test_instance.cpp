/*
 * Creates, names, looks up and deletes game object instances in a collection that holds only
 * three, so that limits and slot reuse are quick to reach. Spawn yields an Instance pointer, and
 * Handle turns it into a 64-bit value that outlives the instance and can be tested for staleness.
 * Tests that expect a slot or prototype reference back call PostUpdate after Delete. The fake
 * type's log and counters show which components were created and destroyed along the way.
 */
#include <string.h>

#include "gameobject_test_util.h"

using namespace got;

class InstanceTest : public GameObjectTest
{
protected:
    void SetUp() override
    {
        GameObjectTest::SetUp();
        m_Fake = AddType("fake");
        MakeCollection("instances", 3);
        m_Proto = MakePrototype({{"a", 0}, {"b", 0}, {"c", 0}});
    }

    FakeType* m_Fake;
    Prototype* m_Proto;
};

TEST_F(InstanceTest, CapacityIsEnforced)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Spawn(m_Proto));
    CapturedLog log;
    // The fourth spawn fails with null, and the warning carries the capacity.
    EXPECT_EQ(0, Spawn(m_Proto));
    EXPECT_EQ(1, log.Count("The game object instance could not be created since the buffer is full (3). Increase the capacity with collection.max_instances"));
}

TEST_F(InstanceTest, HandlesLayout)
{
    Instance* instance = Spawn(m_Proto, "/go");
    const HInstance handle = Handle(instance);
    // Bits 0-19 hold the slot index, bits 20-31 the collection's slot and bits 32-63 the
    // generation. Index 2 in collection slot 1 with generation 5 would be 0x500100002.
    EXPECT_EQ(instance->m_Index, (uint32_t)(handle & 0xFFFFF));
    EXPECT_EQ(m_CollectionHandle & 0xFFFF, (uint32_t)(handle >> 20) & 0xFFF);
    EXPECT_EQ(instance->m_Generation, (uint32_t)(handle >> 32));
    // A generation of 0 would put a live handle below 2^32, the range that is reserved for values
    // that are not instances.
    EXPECT_NE(0u, instance->m_Generation);
    EXPECT_EQ(m_CollectionHandle, GetCollection(handle));
    Collection* owner = 0;
    EXPECT_EQ(instance, GetInstanceFromHandle(handle, &owner));
    EXPECT_EQ(m_Collection, owner);
    // Values up to 0xFFFFFFFF are never instances.
    EXPECT_FALSE(IsValid(handle & 0xFFFFFFFF));
    EXPECT_EQ(0, GetInstanceFromHandle(0, &owner));
    // A failed lookup also clears the owner, which held m_Collection from the call before.
    EXPECT_EQ(0, owner);
    EXPECT_EQ(0u, GetInstanceHandle(0, instance));
}

TEST_F(InstanceTest, StaleHandlesAfterReuse)
{
    Instance* first = Spawn(m_Proto, "/first");
    const HInstance stale = Handle(first);
    const uint32_t index = first->m_Index;
    Delete(m_Collection, first, false);
    PostUpdate(m_CollectionHandle);
    Instance* second = Spawn(m_Proto, "/second");
    // The slot is reused, so the index alone cannot tell the two instances apart; only the
    // generation in the upper half makes the old handle stale.
    EXPECT_EQ(index, second->m_Index);
    EXPECT_FALSE(IsValid(stale));
    // Lookups through the stale handle give 0 instead of answering for the second instance, which
    // now sits in that slot.
    EXPECT_EQ(0u, GetIdentifier(stale));
    EXPECT_EQ(0u, GetCollection(stale));
    EXPECT_EQ(0u, GetAbsoluteIdentifier(stale, "x"));
    EXPECT_EQ(dmHashString64("/second"), GetIdentifier(Handle(second)));

    // Generations belong to the slot: a new collection there never repeats
    // a recent one.
    const uint32_t generation = second->m_Generation;
    DeleteCollection(m_Collection);
    MakeCollection("instances", 3);
    Instance* third = Spawn(m_Proto);
    EXPECT_GT(third->m_Generation, generation);
}

TEST_F(InstanceTest, Identifiers)
{
    Instance* a = Spawn(m_Proto);
    Instance* b = Spawn(m_Proto);
    EXPECT_EQ(dmHashString64("__unnamed__"), a->m_Identifier);
    // The "__unnamed__" placeholder counts as not set, so a can still be named. Once it has a real
    // identifier, another is refused until the first is released.
    EXPECT_EQ(RESULT_OK, SetIdentifier(m_Collection, a, "/a"));
    EXPECT_EQ(RESULT_IDENTIFIER_ALREADY_SET, SetIdentifier(m_Collection, a, "/other"));
    EXPECT_EQ(RESULT_IDENTIFIER_IN_USE, SetIdentifier(m_Collection, b, "/a"));
    EXPECT_EQ(RESULT_INVALID_HANDLE, SetIdentifier(m_CollectionHandle + (1u << 16), Handle(b), dmHashString64("/b")));
    // The refused "/a" left b unnamed, so this call succeeds.
    EXPECT_EQ(RESULT_OK, SetIdentifier(m_CollectionHandle, Handle(b), dmHashString64("/b")));
    EXPECT_EQ(b, GetInstanceFromIdentifier(m_Collection, dmHashString64("/b")));
    EXPECT_EQ(Handle(b), GetInstanceFromIdentifier(m_CollectionHandle, dmHashString64("/b")));

    ReleaseIdentifier(m_Collection, b);
    EXPECT_EQ(0, GetInstanceFromIdentifier(m_Collection, dmHashString64("/b")));
    // Releasing removes both the lookup entry and the instance's own name; otherwise this would
    // give RESULT_IDENTIFIER_ALREADY_SET.
    EXPECT_EQ(RESULT_OK, SetIdentifier(m_Collection, b, "/b2"));
}

TEST_F(InstanceTest, AbsoluteIdentifiers)
{
    Instance* top = Spawn(m_Proto);
    // The state holds the hash of the path prefix so far. Hashing "/" and then "name" equals
    // hashing "/name" in one go, so no joined string is needed.
    dmHashUpdateBuffer64(&top->m_CollectionPathHashState, "/", 1);
    EXPECT_EQ(dmHashString64("/name"), GetAbsoluteIdentifier(top, "name"));
    // A leading slash marks the name as absolute already, and the prefix is left out.
    EXPECT_EQ(dmHashString64("/abs/name"), GetAbsoluteIdentifier(Handle(top), "/abs/name"));
    EXPECT_EQ(0u, GetAbsoluteIdentifier(Handle(top), 0));

    Instance* inner = Spawn(m_Proto);
    const char* prefix = "/collection1/dir/";
    // The length excludes the terminating zero, which would otherwise become part of the hash and
    // break the match.
    dmHashUpdateBuffer64(&inner->m_CollectionPathHashState, prefix, (uint32_t)strlen(prefix));
    EXPECT_EQ(dmHashString64("/collection1/dir/sibling"), GetAbsoluteIdentifier(inner, "sibling"));
    // The state itself is not consumed.
    EXPECT_EQ(dmHashString64("/collection1/dir/sibling"), GetAbsoluteIdentifier(inner, "sibling"));
}

TEST_F(InstanceTest, CreatedInstanceIdsCount)
{
    const uint64_t first = CreateInstanceId();
    // The counter may have advanced before this test, so its position is found by hashing
    // candidates. If the first id is "/instance4", the next two must be "/instance5" and
    // "/instance6".
    int start = -1;
    char text[32];
    for (int i = 0; i < 1000 && start < 0; ++i)
    {
        snprintf(text, sizeof(text), "/instance%d", i);
        if (dmHashString64(text) == first)
            start = i;
    }
    ASSERT_GE(start, 0);
    for (int i = 1; i <= 2; ++i)
    {
        snprintf(text, sizeof(text), "/instance%d", start + i);
        EXPECT_EQ(dmHashString64(text), CreateInstanceId());
    }
}

TEST_F(InstanceTest, FailedComponentCreationUndoesTheInstance)
{
    // Creations are counted from 0 across the fake type, so this lets two components succeed and
    // fails the third.
    m_Fake->m_FailCreateAt = 2;
    // Drops what was logged earlier so that the whole log can be compared below.
    m_Log.clear();
    const uint32_t free_before = m_Collection->m_InstanceIndices.Remaining();
    EXPECT_EQ(0, Spawn(m_Proto));
    // Only components whose creation succeeded are destroyed, in creation order; the failed one
    // gets no destroy call.
    EXPECT_EQ((std::vector<std::string>{"fake:create 0", "fake:create 1", "fake:create_failed 2", "fake:destroy 0", "fake:destroy 1"}),
              m_Log);
    // The slot index is returned and no entry stays behind in the root level.
    EXPECT_EQ(free_before, m_Collection->m_InstanceIndices.Remaining());
    EXPECT_EQ(0u, m_Collection->m_LevelIndices[0].Size());
}

TEST_F(InstanceTest, TooManyComponents)
{
    Prototype* huge = MakePrototype({});
    // The prototype's own array is replaced, so the old one is freed first and the new one comes
    // from new[] as well.
    delete[] huge->m_Components;
    huge->m_ComponentCount = MAX_COMPONENTS_PER_INSTANCE;
    huge->m_Components = new Prototype::Component[MAX_COMPONENTS_PER_INSTANCE];
    for (uint32_t i = 0; i < MAX_COMPONENTS_PER_INSTANCE; ++i)
        huge->m_Components[i].m_Type = GetComponentType(m_Register, 0);
    CapturedLog log;
    EXPECT_EQ(0, Spawn(huge));
    // A count equal to the constant is already refused.
    EXPECT_EQ(1, log.Count("Too many components in game object: 65536 (max is 65536)"));
    // The count is checked before any component is created, so there is nothing to undo.
    EXPECT_EQ(0u, m_Fake->m_CreateCount);
}

// Adds 1 to the user data so that a result from this callback differs from the raw value.
static void* GetThroughCallback(const ComponentGetParams& params)
{
    return (void*)(*params.m_UserData + 1);
}

TEST_F(InstanceTest, ComponentLookups)
{
    m_Types.emplace_back(new FakeType("getter", &m_Log));
    ComponentType getter = m_Types.back()->MakeComponentType(50);
    ComponentTypeSetGetFn(&getter, GetThroughCallback);
    RegisterComponentType(m_Register, getter);
    m_Types.emplace_back(new FakeType("plain", &m_Log));
    ComponentType plain = m_Types.back()->MakeComponentType(51);
    // This type has neither user data nor any of the callbacks cleared below, so spawning must
    // cope with both being absent.
    ComponentTypeSetHasUserData(&plain, false);
    ComponentTypeSetCreateFn(&plain, 0);
    ComponentTypeSetDestroyFn(&plain, 0);
    ComponentTypeSetInitFn(&plain, 0);
    ComponentTypeSetFinalFn(&plain, 0);
    ComponentTypeSetAddToUpdateFn(&plain, 0);
    ComponentTypeSetOnMessageFn(&plain, 0);
    ComponentTypeSetOnInputFn(&plain, 0);
    ComponentTypeSetUpdateFn(&plain, 0);
    ComponentTypeSetFixedUpdateFn(&plain, 0);
    ComponentTypeSetLateUpdateFn(&plain, 0);
    RegisterComponentType(m_Register, plain);

    // Type indices follow registration: fake 0, getter 1, plain 2. The order here differs on
    // purpose, so "getter" is component 2 but type 1, and mixing up the two would show.
    Prototype* proto = MakePrototype({{"plain", 2}, {"fake", 0}, {"getter", 1}});
    Instance* instance = Spawn(proto);
    const HInstance handle = Handle(instance);
    // Only components with user data take a slot: "fake" has slot 0 although it is component 1,
    // and "getter" has slot 1.
    EXPECT_EQ(2u, instance->m_ComponentInstanceUserDataCount);

    uint16_t index = 9;
    EXPECT_EQ(RESULT_OK, GetComponentIndex(handle, dmHashString64("getter"), &index));
    EXPECT_EQ(2u, index);
    EXPECT_EQ(RESULT_COMPONENT_NOT_FOUND, GetComponentIndex(handle, dmHashString64("none"), &index));
    EXPECT_EQ(RESULT_INVALID_HANDLE, GetComponentIndex(handle + (1ull << 32), dmHashString64("getter"), &index));
    // The index was 2 after the successful lookup; failure resets it to 0.
    EXPECT_EQ(0u, index);
    uint64_t id = 0;
    EXPECT_EQ(RESULT_OK, GetComponentId(handle, 1, &id));
    EXPECT_EQ(dmHashString64("fake"), id);
    EXPECT_EQ(RESULT_COMPONENT_NOT_FOUND, GetComponentId(handle, 3, &id));
    EXPECT_EQ(RESULT_INVALID_HANDLE, GetComponentId(0x1234, 0, &id));
    EXPECT_EQ(0u, id);

    uint32_t type_index = 0;
    void* component = 0;
    void* world = 0;
    ASSERT_EQ(RESULT_OK, GetComponent(m_Collection, instance, dmHashString64("fake"), &type_index, &component, &world));
    EXPECT_EQ(0u, type_index);
    // Without a get function, the component pointer is the user data value itself.
    EXPECT_EQ((void*)instance->m_ComponentInstanceUserData[0], component);
    EXPECT_EQ(m_Collection->m_ComponentWorlds[0], world);
    ASSERT_EQ(RESULT_OK, GetComponent(m_Collection, instance, dmHashString64("getter"), &type_index, &component, 0));
    EXPECT_EQ(1u, type_index);
    EXPECT_EQ((void*)(instance->m_ComponentInstanceUserData[1] + 1), component);
    ASSERT_EQ(RESULT_OK, GetComponent(m_Collection, instance, dmHashString64("plain"), 0, &component, 0));
    // RESULT_OK does not promise a pointer: a type without user data yields null.
    EXPECT_EQ(0, component);
    // The output pointers are optional, but a null instance is an assertion failure.
    EXPECT_EQ(RESULT_COMPONENT_NOT_FOUND, GetComponent(m_Collection, instance, dmHashString64("x"), 0, 0, 0));
    EXPECT_DEATH(GetComponent(m_Collection, 0, 0, 0, 0, 0), AssertRegex("instance != 0x0"));
}

TEST_F(InstanceTest, ReservedIndicesReturnWithTheInstance)
{
    // Indices are handed out from the lowest up, and the three of this collection are soon used
    // up.
    EXPECT_EQ(0u, AcquireInstanceIndex(m_CollectionHandle));
    EXPECT_EQ(1u, AcquireInstanceIndex(m_CollectionHandle));
    const uint32_t last = AcquireInstanceIndex(m_CollectionHandle);
    EXPECT_EQ(2u, last);
    EXPECT_EQ(INVALID_INSTANCE_INDEX, AcquireInstanceIndex(m_CollectionHandle));
    EXPECT_EQ(INVALID_INSTANCE_INDEX, AcquireInstanceIndex(m_CollectionHandle + (1u << 16)));

    // Spawning still works with all three reserved, so these indices are separate from the
    // instance slots.
    Instance* instance = Spawn(m_Proto);
    // Ties the reserved index to the instance, so that deleting the instance gives it back.
    AssignInstanceIndex(last, Handle(instance));
    Delete(m_Collection, instance, false);
    PostUpdate(m_CollectionHandle);
    EXPECT_EQ(last, AcquireInstanceIndex(m_CollectionHandle));
    // An index that was never assigned to an instance has to be released by hand.
    ReleaseInstanceIndex(0, m_CollectionHandle);
    EXPECT_EQ(0u, AcquireInstanceIndex(m_CollectionHandle));
}

TEST_F(InstanceTest, NewThroughTheFactory)
{
    // A collection without a factory has no prototypes to load.
    EXPECT_EQ(0u, New(m_CollectionHandle, "/go.goc"));

    TestFactory* factory = Factory();
    // The content "3" yields a prototype with three components, as the create count below shows.
    factory->Write("go.goc", "3");
    // Replaces the collection from SetUp, so m_CollectionHandle now refers to the one with the
    // factory.
    MakeCollection("factory", 3, factory->m_Factory);

    HInstance handle = New(m_CollectionHandle, "/go.goc");
    ASSERT_NE(0u, handle);
    EXPECT_EQ(1, factory->m_LivePrototypes);
    EXPECT_EQ(3u, m_Fake->m_CreateCount);
    EXPECT_EQ(0u, New(m_CollectionHandle, "/missing.goc"));
    EXPECT_EQ(0u, New(m_CollectionHandle + (1u << 16), 0));

    // Without a path: the empty prototype, never released.
    HInstance empty = New(m_CollectionHandle, 0);
    ASSERT_NE(0u, empty);
    EXPECT_EQ(GetEmptyPrototype(), GetInstanceFromHandle(empty, 0)->m_Prototype);

    // A failed creation gives its prototype reference back.
    m_Fake->m_FailCreateAt = 4;
    EXPECT_EQ(0u, New(m_CollectionHandle, "/go.goc"));
    // The remaining reference belongs to the first instance, which is still alive.
    EXPECT_EQ(1, factory->m_LivePrototypes);

    Delete(m_CollectionHandle, handle, false);
    Delete(m_CollectionHandle, empty, false);
    PostUpdate(m_CollectionHandle);
    // Deleting the last user releases the loaded prototype. The empty one is not part of this
    // count.
    EXPECT_EQ(0, factory->m_LivePrototypes);
}
