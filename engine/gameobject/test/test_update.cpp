/*
 * Drives whole passes over a collection with fake component types and checks which callbacks ran,
 * in what order and with what time step. A test registers its types, makes the collection, spawns
 * instances where it needs them and then calls the passes by the collection's handle. The fake
 * types keep the time steps they were given, and their callbacks leave lines such as "fake:update"
 * in a shared log, which tests clear to drop the lines of earlier passes. Hooks on a type let a
 * test post, spawn, delete or update from inside a running pass.
 */
#include <algorithm>
#include <limits>

#include "gameobject_test_util.h"

using namespace got;
using dmVMath::Point3;

// dt is the frame time after scaling, so half speed needs both the halved time and a time_scale of
// 0.5. A frequency of 0 turns fixed updates off, which keeps them out of tests about other
// callbacks.
static UpdateContext Context(float dt, float time_scale = 1.0f, uint32_t frequency = 60)
{
    UpdateContext context;
    context.m_TimeScale = time_scale;
    context.m_DT = dt;
    context.m_AccumFrameTime = 0.0f;
    context.m_FixedUpdateFrequency = frequency;
    return context;
}

class UpdateTest : public GameObjectTest
{
protected:
    // Counts the fixed updates of each of frames frames of dt.
    std::vector<uint32_t> RunFrames(FakeType* type, uint32_t frames, const UpdateContext& context)
    {
        std::vector<uint32_t> per_frame;
        for (uint32_t i = 0; i < frames; ++i)
        {
            // A frame's count is the growth of m_FixedDTs, so entries from earlier runs do not
            // disturb it and a test can call this repeatedly on one type.
            const size_t before = type->m_FixedDTs.size();
            EXPECT_TRUE(Update(m_CollectionHandle, &context));
            per_frame.push_back((uint32_t)(type->m_FixedDTs.size() - before));
        }
        return per_frame;
    }

    static uint32_t Sum(const std::vector<uint32_t>& v)
    {
        uint32_t sum = 0;
        for (uint32_t n : v)
            sum += n;
        return sum;
    }
};

TEST_F(UpdateTest, FixedStepsAtSixtyHertz)
{
    FakeType* fake = AddType("fake");
    MakeCollection();
    Spawn(MakePrototype({{"c", 0}}));
    ASSERT_TRUE(Init(m_CollectionHandle));

    // Frames of 1/30 s: two steps each.
    std::vector<uint32_t> steps = RunFrames(fake, 120, Context(1.0f / 30.0f));
    EXPECT_EQ(240u, Sum(steps));
    // A minimum of 2 together with a sum of 240 over 120 frames means that no frame had more than
    // two steps either.
    EXPECT_EQ(2u, *std::min_element(steps.begin(), steps.end()));
    // Exact equality holds because a step gets the fixed length of 1/60 s, not a share of the
    // measured frame time.
    for (float dt : fake->m_FixedDTs)
        EXPECT_EQ(1.0f / 60.0f, dt);
    EXPECT_EQ(120u, fake->m_DTs.size());

    // Frames of 1/120 s: one step every other frame, the rest carried over.
    steps = RunFrames(fake, 120, Context(1.0f / 120.0f));
    EXPECT_EQ(60u, Sum(steps));
    // Even frames bring the carried time to 1/120 s, half a step; odd frames complete 1/60 s and
    // use it up. This needs the first run to have left nothing over.
    for (uint32_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(i % 2, steps[i]) << i;
}

TEST_F(UpdateTest, TimeScaleKeepsStepsPerRealSecond)
{
    FakeType* fake = AddType("fake");
    MakeCollection();
    Spawn(MakePrototype({{"c", 0}}));
    Init(m_CollectionHandle);

    // The caller scales the frame time.
    std::vector<uint32_t> steps = RunFrames(fake, 120, Context(0.5f * (1.0f / 60.0f), 0.5f));
    // The step shrinks with the scale: a frame brings 0.5/60 s and a step takes 0.5/60 s, so there
    // is one step a frame, as at full speed.
    EXPECT_EQ(120u, Sum(steps));
    for (float dt : fake->m_FixedDTs)
        EXPECT_EQ(0.5f * (1.0f / 60.0f), dt);

    // Scales up to 0.001 stop fixed updates; update and late update run.
    fake->m_FixedDTs.clear();
    m_Log.clear();
    // 0.001 is the limit itself and still counts as stopped.
    for (float scale : {0.0f, 0.001f})
    {
        steps = RunFrames(fake, 10, Context(scale / 60.0f, scale));
        EXPECT_EQ(0u, Sum(steps));
    }
    // Two scales of ten frames each make 20 calls, even where the frame time is zero.
    EXPECT_EQ(20u, CountLog("fake:update"));
    EXPECT_EQ(20u, CountLog("fake:late_update"));

    // No frequency: no fixed updates either.
    steps = RunFrames(fake, 10, Context(1.0f / 60.0f, 1.0f, 0));
    EXPECT_EQ(0u, Sum(steps));

    // An infinite scale gives no count of steps; the scale of 1 after it
    // steps as before.
    const float infinity = std::numeric_limits<float>::infinity();
    steps = RunFrames(fake, 3, Context(infinity, infinity));
    EXPECT_EQ(0u, Sum(steps));
    // An infinite or undefined rest carried over from the frames before would spoil these counts,
    // so 60 steps in 60 frames show that none was kept.
    steps = RunFrames(fake, 60, Context(1.0f / 60.0f));
    EXPECT_EQ(60u, Sum(steps));
}

TEST_F(UpdateTest, FirstUpdateSeedsTheAccumulator)
{
    FakeType* fake = AddType("fake");
    MakeCollection();
    UpdateContext context = Context(1.0f / 120.0f);
    // Half a step is put in as the seed; the frame time of 1/120 s adds the other half. No
    // instance is spawned, since the fixed update is called for the type and does not need one.
    context.m_AccumFrameTime = 1.0f / 120.0f;
    EXPECT_TRUE(Update(m_CollectionHandle, &context));
    // The seed and this frame's time make one step.
    EXPECT_EQ(1u, fake->m_FixedDTs.size());
    // Used once only.
    EXPECT_TRUE(Update(m_CollectionHandle, &context));
    // The second frame brings only half a step. Had the seed been added again, there would be two
    // steps by now.
    EXPECT_EQ(1u, fake->m_FixedDTs.size());
}

TEST_F(UpdateTest, TypesRunByPriorityWithMessagesDeliveredBetween)
{
    // Registered in the other order; sorting decides.
    FakeType* anim = AddType("anim", 250);
    FakeType* script = AddType("script", 200);
    MakeCollection();
    // The type numbers follow the order of registration, not the sorted order: 0 is anim although
    // script runs first.
    Spawn(MakePrototype({{"anim", 0}, {"script", 1}}), "/go");
    Init(m_CollectionHandle);

    script->m_OnUpdate = [this](const ComponentsUpdateParams&, ComponentsUpdateResult&) {
        Post("/go", "anim", "from_script");
        return UPDATE_RESULT_OK;
    };
    m_Log.clear();
    UpdateContext context = Context(1.0f / 60.0f, 1.0f, 0);
    EXPECT_TRUE(Update(m_CollectionHandle, &context));
    // The lower priority number runs first, 200 before 250. The message posted in script's update
    // reaches anim before its own update in the same frame, and late updates start only after both
    // updates are done.
    EXPECT_EQ((std::vector<std::string>{"script:update", "anim:message 0 from_script", "anim:update",
                                        "script:late_update", "anim:late_update"}),
              m_Log);
    (void)anim;
}

TEST_F(UpdateTest, TypesThatReadTransformsSeeMovesOfEarlierTypes)
{
    FakeType* mover = AddType("mover", 0);
    // The third argument marks the type as one that reads transforms, so the world transforms must
    // be current before its update.
    FakeType* reader = AddType("reader", 1, true);
    MakeCollection();
    Instance* instance = Spawn(MakePrototype({{"mover", 0}, {"reader", 1}}), "/go");
    Init(m_CollectionHandle);

    Point3 seen(0.0f, 0.0f, 0.0f);
    mover->m_OnUpdate = [instance](const ComponentsUpdateParams&, ComponentsUpdateResult& result) {
        // This writes the local transform directly; the flag on the next line is what reports the
        // change. The reader sees 7 only if world transforms are recomputed between the two types.
        instance->m_Transform.m_Translation = dmVMath::Vector3(7.0f, 0.0f, 0.0f);
        result.m_TransformsUpdated = 1;
        return UPDATE_RESULT_OK;
    };
    reader->m_OnUpdate = [this, instance, &seen](const ComponentsUpdateParams&, ComponentsUpdateResult&) {
        seen = GetWorldPosition(m_Collection, instance);
        return UPDATE_RESULT_OK;
    };
    UpdateContext context = Context(1.0f / 60.0f, 1.0f, 0);
    EXPECT_TRUE(Update(m_CollectionHandle, &context));
    EXPECT_EQ(7.0f, seen.getX());
}

TEST_F(UpdateTest, FailuresTurnThePassFalseButEveryCallbackRuns)
{
    FakeType* first = AddType("first", 0);
    FakeType* second = AddType("second", 1);
    MakeCollection();
    Spawn(MakePrototype({{"a", 0}, {"b", 1}}));
    first->m_OnUpdate = [](const ComponentsUpdateParams&, ComponentsUpdateResult&) { return UPDATE_RESULT_UNKNOWN_ERROR; };
    UpdateContext context = Context(1.0f / 60.0f, 1.0f, 0);
    EXPECT_FALSE(Update(m_CollectionHandle, &context));
    // The failure of the first type is kept for the result but does not keep the second from its
    // update.
    EXPECT_EQ(1u, second->m_DTs.size());
    // Adding 1 << 16 leaves the low 16 bits of the handle as they are and changes those above, so
    // it no longer names this collection and the call returns false.
    EXPECT_FALSE(Update(m_CollectionHandle + (1u << 16), &context));
}

TEST_F(UpdateTest, InitInitialisesAddsToUpdateAndWarnsWhenRepeated)
{
    AddType("fake");
    MakeCollection();
    Prototype* proto = MakePrototype({{"c", 0}});
    Instance* a = Spawn(proto, "/a");
    Instance* b = Spawn(proto, "/b");
    // b stays at its own origin under a, so its world position becomes 1 only if Init also
    // computes the transforms.
    SetParent(m_Collection, b, a);
    SetPosition(m_Collection, a, Point3(1.0f, 0.0f, 0.0f));

    EXPECT_FALSE(IsCollectionInitialized(m_Collection));
    EXPECT_TRUE(Init(m_CollectionHandle));
    EXPECT_TRUE(IsCollectionInitialized(m_Collection));
    // Both instances are initialised before either joins the update. Only the last four lines are
    // compared, because spawning may have logged others before them.
    EXPECT_EQ((std::vector<std::string>{"fake:init 0", "fake:init 0", "fake:add_to_update 0", "fake:add_to_update 0"}),
              std::vector<std::string>(m_Log.end() - 4, m_Log.end()));
    EXPECT_TRUE(a->m_Initialized && b->m_Initialized);
    EXPECT_FALSE(a->m_InitializingMark || b->m_InitializingMark);
    EXPECT_EQ(1.0f, GetWorldPosition(m_Collection, b).getX());

    CapturedLog log;
    // The log is captured from here on, so each instance has to be named exactly once by this
    // second call.
    Init(m_CollectionHandle);
    EXPECT_EQ(1, log.Count("Instance '/a' is initialized twice, this may lead to undefined behaviour."));
    EXPECT_EQ(1, log.Count("Instance '/b' is initialized twice, this may lead to undefined behaviour."));

    EXPECT_TRUE(Final(m_CollectionHandle));
    EXPECT_FALSE(IsCollectionInitialized(m_Collection));
    // Final reaches both instances and takes back their initialised state, while the instances
    // themselves remain and can still be read.
    EXPECT_EQ(2u, CountLog("fake:final 0"));
    EXPECT_FALSE(a->m_Initialized);
    EXPECT_FALSE(Init(m_CollectionHandle + (1u << 16)));
}

TEST_F(UpdateTest, DeletionWaitsForThePostUpdate)
{
    FakeType* fake = AddType("fake");
    MakeCollection();
    Prototype* proto = MakePrototype({{"c", 0}});
    Instance* doomed = Spawn(proto, "/doomed");
    Spawn(proto, "/witness");
    Init(m_CollectionHandle);
    // The handle is taken while the instance lives. After the deletion the pointer must not be
    // followed, but the handle can still be asked whether it is valid.
    const HInstance handle = Handle(doomed);

    fake->m_OnUpdate = [this, doomed](const ComponentsUpdateParams&, ComponentsUpdateResult&) {
        // Delete only marks the instance during the update, so the mark keeps a further update
        // from asking for the same deletion again.
        if (!doomed->m_ToBeDeleted)
            Delete(m_Collection, doomed, false);
        return UPDATE_RESULT_OK;
    };
    // The finalisation sends a message to the dying instance: it arrives
    // before the instance goes.
    fake->m_OnFinal = [this](const ComponentFinalParams&) {
        Post("/doomed", "c", "last_words");
        return CREATE_RESULT_OK;
    };
    UpdateContext context = Context(1.0f / 60.0f, 1.0f, 0);
    EXPECT_TRUE(Update(m_CollectionHandle, &context));
    EXPECT_TRUE(Render(m_CollectionHandle));
    EXPECT_TRUE(IsValid(handle));
    // Until the post update the marked instance can still be found by its identifier, which is
    // also what lets the message from its finalisation reach it.
    EXPECT_EQ(doomed, GetInstanceFromIdentifier(m_Collection, dmHashString64("/doomed")));

    m_Log.clear();
    EXPECT_TRUE(PostUpdate(m_CollectionHandle));
    EXPECT_FALSE(IsValid(handle));
    // Messages are delivered between finalisation and destruction; were the order reversed,
    // last_words would have no receiver.
    EXPECT_EQ((std::vector<std::string>{"fake:final 0", "fake:message 0 last_words", "fake:destroy 0"}), m_Log);
    // Level 0 holds the instances without a parent, and only /witness is left there.
    EXPECT_EQ(1u, m_Collection->m_LevelIndices[0].Size());
}

TEST_F(UpdateTest, FinalisationThatDeletesAnotherRunsASecondCycle)
{
    FakeType* fake = AddType("fake");
    MakeCollection();
    Prototype* proto = MakePrototype({{"c", 0}});
    Instance* first = Spawn(proto, "/first");
    Instance* second = Spawn(proto, "/second");
    Init(m_CollectionHandle);
    const HInstance first_handle = Handle(first), second_handle = Handle(second);
    // The hook also runs for second's own finalisation, where the mark stops it from deleting
    // second again.
    fake->m_OnFinal = [this](const ComponentFinalParams& params) {
        Instance* other = GetInstanceFromIdentifier(m_Collection, dmHashString64("/second"));
        if (other && !other->m_ToBeDeleted)
            Delete(m_Collection, other, false);
        return CREATE_RESULT_OK;
    };
    Delete(m_Collection, first, false);
    // Finalising first marks second only after this pass has begun, so one call has to go round
    // again to remove both.
    EXPECT_TRUE(PostUpdate(m_CollectionHandle));
    EXPECT_FALSE(IsValid(first_handle));
    EXPECT_FALSE(IsValid(second_handle));
    EXPECT_EQ(2u, CountLog("fake:destroy 0"));
}

TEST_F(UpdateTest, EndlessDeletionChainsArePostponed)
{
    FakeType* fake = AddType("fake");
    MakeCollection();
    Prototype* proto = MakePrototype({{"c", 0}});
    std::vector<Instance*> chain;
    for (uint32_t i = 0; i < 12; ++i)
        chain.push_back(Spawn(proto));
    Init(m_CollectionHandle);
    std::vector<HInstance> handles;
    for (Instance* instance : chain)
        handles.push_back(Handle(instance));
    // Each finalisation deletes the next instance of the chain.
    fake->m_OnFinal = [this, &chain, &handles](const ComponentFinalParams& params) {
        // The last link has no successor, hence i + 1 in the bound. Instances are matched by
        // handle because that is what the parameters carry.
        for (size_t i = 0; i + 1 < chain.size(); ++i)
        {
            if (handles[i] == params.m_Instance)
                Delete(m_Collection, chain[i + 1], false);
        }
        return CREATE_RESULT_OK;
    };
    const HInstance eleventh = Handle(chain[10]);
    Delete(m_Collection, chain[0], false);

    CapturedLog log;
    PostUpdate(m_CollectionHandle);
    EXPECT_EQ(1, log.Count("Creation/deletion cycles encountered, postponing to next frame to avoid infinite hang."));
    // Each cycle removes one link, and after ten the pass gives up. The finalisation of chain[9]
    // has by then marked chain[10], which stays valid until the next post update.
    EXPECT_EQ(10u, CountLog("fake:destroy 0"));
    EXPECT_TRUE(IsValid(eleventh));
    EXPECT_TRUE(chain[10]->m_ToBeDeleted);

    // The next frame deletes the rest.
    chain.resize(11);
    // With the chain cut to 11, chain[10] is the last link and its finalisation deletes nothing
    // more. One further destroy makes 11, and the warning is not repeated.
    PostUpdate(m_CollectionHandle);
    EXPECT_FALSE(IsValid(eleventh));
    EXPECT_EQ(11u, CountLog("fake:destroy 0"));
    EXPECT_EQ(1, log.Count("Creation/deletion cycles encountered"));
}

TEST_F(UpdateTest, InstancesQueuedDuringAnUpdateAreAddedAtTheNext)
{
    FakeType* fake = AddType("fake");
    MakeCollection();
    Prototype* proto = MakePrototype({{"c", 0}});
    Init(m_CollectionHandle);
    Instance* spawned = 0;
    fake->m_OnUpdate = [this, proto, &spawned](const ComponentsUpdateParams&, ComponentsUpdateResult&) {
        if (!spawned)
        {
            spawned = Spawn(proto, "/spawned");
            // The collection was initialised while still empty, so the new instance has to be
            // initialised by itself before it is queued.
            InitInstance(m_Collection, spawned);
            QueueAddToUpdate(m_Collection, spawned);
        }
        return UPDATE_RESULT_OK;
    };
    UpdateContext context = Context(1.0f / 60.0f, 1.0f, 0);
    Update(m_CollectionHandle, &context);
    // The queue was already handled when the hook ran, so the instance waits with m_ToBeAdded set
    // until the next update takes it in.
    EXPECT_EQ(0u, CountLog("fake:add_to_update 0"));
    EXPECT_TRUE(spawned->m_ToBeAdded);
    Update(m_CollectionHandle, &context);
    EXPECT_EQ(1u, CountLog("fake:add_to_update 0"));
    EXPECT_FALSE(spawned->m_ToBeAdded);

    // A queued instance that is deleted first never joins the update.
    Instance* other = Spawn(proto, "/other");
    QueueAddToUpdate(m_Collection, other);
    Delete(m_Collection, other, false);
    PostUpdate(m_CollectionHandle);
    // The deletion has to unlink the instance from the queue, or the next update would find a
    // destroyed one there. An invalid head means the queue is empty, as spawned has left it
    // already.
    EXPECT_EQ(INVALID_INSTANCE_INDEX, m_Collection->m_InstancesToAddHead);
    Update(m_CollectionHandle, &context);
    // The count is still the one from spawned; other added nothing.
    EXPECT_EQ(1u, CountLog("fake:add_to_update 0"));
}

TEST_F(UpdateTest, NestedUpdateIsRefused)
{
    FakeType* fake = AddType("fake");
    MakeCollection();
    UpdateContext context = Context(1.0f / 60.0f, 1.0f, 0);
    bool nested = false;
    fake->m_OnUpdate = [this, &context, &nested](const ComponentsUpdateParams&, ComponentsUpdateResult&) {
        if (!nested)
        {
            // Set before the inner call, so that the hook could not recurse without end if that
            // call did run the callbacks.
            nested = true;
            Update(m_CollectionHandle, &context);
        }
        return UPDATE_RESULT_OK;
    };
    CapturedLog log;
    Update(m_CollectionHandle, &context);
    // The refusal is seen by its log line: an update first adds the queued instances, and this is
    // not allowed while another update is running.
    EXPECT_EQ(1, log.Count("Instances can not be added to update during the update."));
}
