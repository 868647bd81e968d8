/*
 * Sends messages through a collection's socket and checks where they end up: at one component, at
 * all components of an instance, or in the collection's own handling of parenting and input focus.
 * Post queues a message and nothing is delivered until Dispatch drains the socket. Built-in
 * messages are posted with their DDF descriptor. The boolean result reports routing and component
 * failures, while the captured log tells them apart.
 */
#include "gameobject_test_util.h"

#include "gameobject/gameobject_ddf.h"

using namespace got;
using dmVMath::Point3;
using dmVMath::Vector3;

class MessageTest : public GameObjectTest
{
protected:
    void SetUp() override
    {
        GameObjectTest::SetUp();
        m_Fake = AddType("fake");
        // The message callback is cleared while the type is being set up, which gives a component
        // that cannot receive messages.
        m_Silent = AddType("silent", 0, false, [](ComponentType& type) { ComponentTypeSetOnMessageFn(&type, 0); });
        MakeCollection();
        // "quiet" sits between the two fake components, so those log as 0 and 2 and a skipped
        // component shows as a gap.
        m_Two = MakePrototype({{"first", 0}, {"quiet", 1}, {"second", 0}});
        m_Empty = MakePrototype({});
    }

    // True means that no message failed, not that the socket is empty.
    bool Dispatch()
    {
        return DispatchMessages(m_Collection, &m_Collection->m_Socket, 1);
    }

    // Posts the request as data only; the parent changes during the next Dispatch.
    void PostSetParent(const char* receiver, uint64_t parent_id, uint32_t keep_world_transform)
    {
        dmGameObjectDDF::SetParent message;
        message.m_ParentId = parent_id;
        message.m_KeepWorldTransform = keep_world_transform;
        Post(receiver, 0, "set_parent", (uintptr_t)dmGameObjectDDF::SetParent::m_DDFDescriptor, &message, sizeof(message));
    }

    FakeType* m_Fake;
    FakeType* m_Silent;
    Prototype* m_Two;
    Prototype* m_Empty;
};

TEST_F(MessageTest, ChainStopsAfterTenPassesAndResumesAtTheNextDispatch)
{
    Spawn(m_Two, "/a");
    m_Fake->m_OnMessage = [this](const ComponentOnMessageParams& params) {
        // Only component 0 answers, so each ping handled queues exactly one more, which the
        // following pass picks up.
        if (((FakeComponent*)*params.m_UserData)->m_Index == 0)
            Post("/a", "first", "ping");
        return UPDATE_RESULT_OK;
    };
    Post("/a", "first", "ping");

    EXPECT_TRUE(Dispatch());
    // One ping per pass gives ten. The eleventh stays queued, and hitting the limit is not
    // reported as a failure.
    EXPECT_EQ(10u, CountLog("fake:message 0 ping"));
    EXPECT_TRUE(dmMessage::HasMessages(m_Collection->m_Socket));

    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(20u, CountLog("fake:message 0 ping"));

    m_Fake->m_OnMessage = nullptr;
    EXPECT_TRUE(Dispatch());
    // With the callback gone, the queued ping is delivered without a successor: 20 + 1 = 21.
    // Logging does not depend on the callback.
    EXPECT_EQ(21u, CountLog("fake:message 0 ping"));
    EXPECT_FALSE(dmMessage::HasMessages(m_Collection->m_Socket));
}

TEST_F(MessageTest, RoutingToComponents)
{
    Spawn(m_Two, "/a");

    // Without a fragment: every component with OnMessage, in prototype order.
    Post("/a", 0, "all");
    EXPECT_TRUE(Dispatch());
    // Only the last two entries are compared, because the log already holds entries from before
    // the dispatch. Component 1 is left out without a warning.
    EXPECT_EQ((std::vector<std::string>{"fake:message 0 all", "fake:message 2 all"}),
              std::vector<std::string>(m_Log.end() - 2, m_Log.end()));

    Post("/a", "second", "one");
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ("fake:message 2 one", m_Log.back());

    // A failing OnMessage fails the dispatch; the message is consumed.
    m_Fake->m_OnMessage = [](const ComponentOnMessageParams&) { return UPDATE_RESULT_UNKNOWN_ERROR; };
    Post("/a", "first", "fails");
    EXPECT_FALSE(Dispatch());
    EXPECT_FALSE(dmMessage::HasMessages(m_Collection->m_Socket));
}

TEST_F(MessageTest, RoutingFailuresAreLogged)
{
    Spawn(m_Two, "/a");
    CapturedLog log;

    Post("/a", "missing", "hello");
    EXPECT_FALSE(Dispatch());
    EXPECT_EQ(1, log.Count("Component '/a#missing' could not be found when dispatching message 'hello' sent from test:/sender#"));

    Post("/nobody", 0, "hello");
    EXPECT_FALSE(Dispatch());
    EXPECT_EQ(1, log.Count("Instance '/nobody' could not be found when dispatching message 'hello' sent from test:/sender#"));

    // Without the reverse table's text, a message of a descriptor is named
    // by the descriptor; any other hash stays unknown.
    dmHashEnableReverseHash(false);
    dmGameObjectDDF::PropertyDesc payload = {};
    Post("/a", "missing", "property_desc", (uintptr_t)dmGameObjectDDF::PropertyDesc::m_DDFDescriptor, &payload, sizeof(payload));
    Post("/nobody", 0, "property_desc", (uintptr_t)dmGameObjectDDF::PropertyDesc::m_DDFDescriptor, &payload, sizeof(payload));
    Post("/a", "missing", "hello");
    // All three messages are handled although the first already fails, as the three log lines
    // below show. A routing failure does not end the dispatch.
    EXPECT_FALSE(Dispatch());
    dmHashEnableReverseHash(true);
    EXPECT_EQ(1, log.Count("Component '<unknown>#<unknown>' could not be found when dispatching message 'property_desc' sent from "
                           "test:<unknown>#<unknown>"));
    EXPECT_EQ(1, log.Count("Instance '<unknown>' could not be found when dispatching message 'property_desc' sent from "
                           "test:<unknown>#<unknown>"));
    EXPECT_EQ(1, log.Count("Component '<unknown>#<unknown>' could not be found when dispatching message '<unknown>' sent from "
                           "test:<unknown>#<unknown>"));

    // A type without OnMessage warns and the dispatch still succeeds.
    Post("/a", "quiet", "hello");
    // Addressed by name, a component without the callback warns; the message without a fragment in
    // RoutingToComponents passes it by.
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(1, log.Count("Component type is missing OnMessage function"));
}

TEST_F(MessageTest, MessagesSeeUpdatedTransforms)
{
    Instance* a = Spawn(m_Two, "/a");
    // Starts from clean transforms, so that only the position set below makes them dirty.
    UpdateTransforms(m_Collection);
    Point3 seen(0.0f, 0.0f, 0.0f);
    m_Fake->m_OnMessage = [&seen](const ComponentOnMessageParams& params) {
        seen = GetWorldPosition(params.m_Instance);
        return UPDATE_RESULT_OK;
    };
    SetPosition(m_Collection, a, Point3(4.0f, 5.0f, 6.0f));
    Post("/a", "first", "where");
    EXPECT_TRUE(Dispatch());
    // Component 0 reads the new position although the test never updates transforms after setting
    // it; the dispatch does so before delivering.
    EXPECT_EQ(4.0f, seen.getX());
    EXPECT_FALSE(m_Collection->m_DirtyTransforms);
}

TEST_F(MessageTest, SetParent)
{
    Instance* parent = Spawn(m_Empty, "/parent");
    Instance* child = Spawn(m_Empty, "/child");
    SetPosition(m_Collection, parent, Point3(10.0f, 0.0f, 0.0f));
    SetScale(m_Collection, parent, 2.0f);
    SetPosition(m_Collection, child, Point3(1.0f, 0.0f, 0.0f));
    UpdateTransforms(m_Collection);

    // Keeping the world transform: the child stays at (1, 0, 0).
    PostSetParent("/child", dmHashString64("/parent"), 1);
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(parent, GetParent(m_Collection, child));
    // The parent is at x = 10 with scale 2, so a world x of 1 becomes (1 - 10) / 2 = -4.5 locally,
    // and a world scale of 1 becomes 1 / 2 = 0.5.
    EXPECT_NEAR(-4.5f, GetPosition(child).getX(), 1e-5f);
    EXPECT_NEAR(0.5f, GetScale(child).getX(), 1e-5f);
    UpdateTransforms(m_Collection);
    // The way back: 10 + 2 * -4.5 = 1.
    EXPECT_NEAR(1.0f, GetWorldPosition(m_Collection, child).getX(), 1e-5f);

    // To the current parent: nothing changes.
    SetPosition(m_Collection, child, Point3(3.0f, 0.0f, 0.0f));
    PostSetParent("/child", dmHashString64("/parent"), 1);
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(3.0f, GetPosition(child).getX());

    // An unknown parent warns and detaches, keeping the local transform.
    CapturedLog log;
    PostSetParent("/child", dmHashString64("/unknown"), 0);
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(1, log.Count("Could not find parent instance with id '/unknown'."));
    EXPECT_EQ(0, GetParent(m_Collection, child));
    EXPECT_EQ(3.0f, GetPosition(child).getX());
    // With no parent, world and local position agree, and this holds without another
    // UpdateTransforms call in the test.
    EXPECT_EQ(3.0f, GetWorldPosition(m_Collection, child).getX());

    // Without keeping the world transform the local position is relative to
    // the new parent at once.
    PostSetParent("/child", dmHashString64("/parent"), 0);
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(3.0f, GetPosition(child).getX());
    // 10 + 2 * 3 = 16.
    EXPECT_NEAR(16.0f, GetWorldPosition(m_Collection, child).getX(), 1e-5f);

    // Parenting under itself fails with a warning.
    PostSetParent("/child", dmHashString64("/child"), 0);
    EXPECT_TRUE(Dispatch());
    // The refusal is only logged: the dispatch still returns true and the child keeps the parent
    // it had.
    EXPECT_EQ(1, log.Count("Error when setting parent of '/child' to '/child', error: -7."));
    EXPECT_EQ(parent, GetParent(m_Collection, child));
}

TEST_F(MessageTest, FocusMessages)
{
    Instance* a = Spawn(m_Two, "/a");
    // The message has no payload; the receiver itself is the instance that gains focus.
    Post("/a", 0, "acquire_input_focus", (uintptr_t)dmGameObjectDDF::AcquireInputFocus::m_DDFDescriptor);
    EXPECT_TRUE(Dispatch());
    ASSERT_EQ(1u, m_Collection->m_InputFocusStack.Size());
    EXPECT_EQ(Handle(a), m_Collection->m_InputFocusStack[0]);
    // Built-in messages do not reach the components.
    EXPECT_EQ(0u, CountLog("fake:message 0 acquire_input_focus"));

    Post("/a", 0, "release_input_focus", (uintptr_t)dmGameObjectDDF::ReleaseInputFocus::m_DDFDescriptor);
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(0u, m_Collection->m_InputFocusStack.Size());
}

// Both calls use the same live socket with nothing posted, so only the collection handle can make
// the second one fail.
TEST_F(MessageTest, HandleFormRefusesStaleCollections)
{
    dmMessage::HSocket socket = m_Collection->m_Socket;
    EXPECT_TRUE(DispatchMessages(m_CollectionHandle, &socket, 1));
    EXPECT_FALSE(DispatchMessages(m_CollectionHandle + (1u << 16), &socket, 1));
}
