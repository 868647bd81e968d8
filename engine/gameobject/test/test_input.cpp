/*
 * Delivers input actions through a collection's focus stack and checks which components see them,
 * in what order, and what the dispatch leaves in the action records. Each test spawns instances,
 * gives them focus and then calls DispatchInput, with the last to acquire focus served first. The
 * fake component type passes every input call to m_OnInput, which the tests replace to record
 * calls, consume actions or fail. That callback must be set before the dispatch it is meant to
 * observe.
 */
#include "gameobject_test_util.h"

using namespace got;

class InputTest : public GameObjectTest
{
protected:
    void SetUp() override
    {
        GameObjectTest::SetUp();
        m_Fake = AddType("fake");
        MakeCollection();
        // The number beside each component name is the index of its type in registration order, so
        // both components use the type added as "fake".
        m_Proto = MakePrototype({{"c0", 0}, {"c1", 0}});
        m_Empty = MakePrototype({});
    }

    // A null id gives action id 0. The value starts at 1 so that a later reset to 0 can be
    // noticed.
    static InputAction Action(const char* id)
    {
        InputAction action;
        action.m_ActionId = id ? dmHashString64(id) : 0;
        action.m_Value = 1.0f;
        return action;
    }

    // Who saw which action, as "<instance id>:<component index>".
    void RecordInput(std::vector<std::string>* seen, const char* consumer = 0)
    {
        // The lambda keeps raw pointers, so the vector and the consumer text must outlive every
        // dispatch that uses it. Consumption is decided per instance: both components of the
        // consumer answer INPUT_RESULT_CONSUMED.
        m_Fake->m_OnInput = [seen, consumer](const ComponentOnInputParams& params) {
            const uint64_t id = GetIdentifier(params.m_Instance);
            const FakeComponent* component = (const FakeComponent*)*params.m_UserData;
            seen->push_back(std::string(dmHashReverseSafe64(id)) + ":" + std::to_string(component->m_Index));
            return consumer && id == dmHashString64(consumer) ? INPUT_RESULT_CONSUMED : INPUT_RESULT_IGNORED;
        };
    }

    FakeType* m_Fake;
    Prototype* m_Proto;
    Prototype* m_Empty;
};

TEST_F(InputTest, TopDownDeliveryStopsAtTheConsumer)
{
    Instance* a = Spawn(m_Proto, "/a");
    Instance* b = Spawn(m_Proto, "/b");
    AcquireInputFocus(m_Collection, a);
    AcquireInputFocus(m_Collection, b);

    std::vector<std::string> seen;
    RecordInput(&seen, "/b");
    // Two actions times b's two components give four calls. Actions are the outer loop, so b:0 and
    // b:1 both see "jump" before either sees "fire".
    InputAction actions[2] = {Action("jump"), Action("fire")};
    EXPECT_EQ(RESULT_OK, DispatchInput(m_CollectionHandle, actions, 2));
    // b's second component still gets it after the first consumed it; a
    // never does.
    EXPECT_EQ((std::vector<std::string>{"/b:0", "/b:1", "/b:0", "/b:1"}), seen);
    for (const InputAction& action : actions)
    {
        EXPECT_TRUE(action.m_Consumed);
        EXPECT_EQ(0u, action.m_ActionId);
        EXPECT_EQ(0.0f, action.m_Value);
    }

    // A consumed record is skipped by a second dispatch.
    seen.clear();
    EXPECT_EQ(RESULT_OK, DispatchInput(m_CollectionHandle, actions, 2));
    EXPECT_TRUE(seen.empty());

    // Nobody consumes: every instance, top first.
    RecordInput(&seen);
    InputAction action = Action("jump");
    EXPECT_EQ(RESULT_OK, DispatchInput(m_CollectionHandle, &action, 1));
    EXPECT_EQ((std::vector<std::string>{"/b:0", "/b:1", "/a:0", "/a:1"}), seen);
    EXPECT_FALSE(action.m_Consumed);
}

TEST_F(InputTest, ActionsWithoutIdPositionOrAccelerationAreNotOffered)
{
    Instance* a = Spawn(m_Proto, "/a");
    AcquireInputFocus(m_Collection, a);
    std::vector<std::string> seen;
    RecordInput(&seen);

    // All three have id 0, so the first is dropped. The other two each reach both components of a:
    // 2 * 2 = 4 calls.
    InputAction actions[3] = {Action(0), Action(0), Action(0)};
    actions[1].m_PositionSet = 1;
    actions[2].m_AccelerationSet = 1;
    EXPECT_EQ(RESULT_OK, DispatchInput(m_CollectionHandle, actions, 3));
    EXPECT_EQ(4u, seen.size());
}

TEST_F(InputTest, ReacquiringMovesToTheTop)
{
    Instance* a = Spawn(m_Proto, "/a");
    Instance* b = Spawn(m_Proto, "/b");
    AcquireInputFocus(m_Collection, a);
    AcquireInputFocus(m_Collection, b);
    AcquireInputFocus(m_Collection, a);
    ASSERT_EQ(2u, m_Collection->m_InputFocusStack.Size());
    // Index 0 is the bottom of the stack. Acquiring a again turned [a, b] into [b, a] without
    // adding a second entry.
    EXPECT_EQ(Handle(b), m_Collection->m_InputFocusStack[0]);
    EXPECT_EQ(Handle(a), m_Collection->m_InputFocusStack[1]);
    ReleaseInputFocus(m_Collection, b);
    // Releasing an instance that no longer has focus changes nothing, so a keeps its entry.
    ReleaseInputFocus(m_Collection, b);
    ASSERT_EQ(1u, m_Collection->m_InputFocusStack.Size());
}

TEST_F(InputTest, SeventeenthEntryWarns)
{
    std::vector<Instance*> instances;
    for (uint32_t i = 0; i < 17; ++i)
        instances.push_back(Spawn(m_Proto));
    CapturedLog log;
    for (uint32_t i = 0; i < 16; ++i)
        AcquireInputFocus(m_Collection, instances[i]);
    EXPECT_EQ(0, log.Count("Input focus could not be acquired"));
    AcquireInputFocus(m_Collection, instances[16]);
    EXPECT_EQ(1, log.Count("Input focus could not be acquired since the buffer is full (16)."));
    EXPECT_EQ(16u, m_Collection->m_InputFocusStack.Size());
    // An instance already on the full stack can still move to the top.
    AcquireInputFocus(m_Collection, instances[0]);
    // Still one warning: a full stack matters only to an instance that needs a new entry.
    EXPECT_EQ(1, log.Count("Input focus could not be acquired"));
    EXPECT_EQ(Handle(instances[0]), m_Collection->m_InputFocusStack.Back());
}

TEST_F(InputTest, StaleEntriesAndEmptyInstancesAreSkipped)
{
    Instance* a = Spawn(m_Proto, "/a");
    Instance* empty = Spawn(m_Empty, "/empty");
    AcquireInputFocus(m_Collection, a);
    AcquireInputFocus(m_Collection, empty);
    // A stale handle left on the stack.
    m_Collection->m_InputFocusStack.Push(Handle(a) + (1ull << 32));

    std::vector<std::string> seen;
    RecordInput(&seen);
    InputAction action = Action("jump");
    EXPECT_EQ(RESULT_OK, DispatchInput(m_CollectionHandle, &action, 1));
    // From the top, the dispatch meets a handle whose generation is one too high, then an instance
    // without components, and still goes on to a.
    EXPECT_EQ((std::vector<std::string>{"/a:0", "/a:1"}), seen);
}

TEST_F(InputTest, AnErrorStopsTheWholeDispatch)
{
    Instance* a = Spawn(m_Proto, "/a");
    AcquireInputFocus(m_Collection, a);
    uint32_t calls = 0;
    m_Fake->m_OnInput = [&calls](const ComponentOnInputParams&) {
        ++calls;
        return INPUT_RESULT_UNKNOWN_ERROR;
    };
    InputAction actions[2] = {Action("jump"), Action("fire")};
    EXPECT_EQ(RESULT_UNKNOWN_ERROR, DispatchInput(m_CollectionHandle, actions, 2));
    // Without the stop there would be four calls, two actions for two components. The first error
    // ends both loops.
    EXPECT_EQ(1u, calls);
    // Adding 1 << 16 keeps the low 16 bits of the collection handle but makes it stale. The result
    // is the same code as for a failing component.
    EXPECT_EQ(RESULT_UNKNOWN_ERROR, DispatchInput(m_CollectionHandle + (1u << 16), actions, 2));
}
