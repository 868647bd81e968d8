/*
 * Plays a 90 degree rotation of the middle bone and checks cursors, bone positions, skinned
 * vertices and reported events against values worked out by hand. The RigPlayback fixture creates
 * a context with one instance whose callback appends to a Recorder, and its Frame method advances
 * both the rig and the recorder's update number. Tests start an animation, step through frames and
 * then read the pose or the recorded events. The tests outside the fixture build their own
 * context, because they need a pool of one instance or a different sample rate.
 */
#include <math.h>

#include <string>
#include <vector>

#include "rig_fixture.h"

using namespace dmVMath;

namespace
{
    // Key events and completions share this one shape, so their relative order can be checked in a
    // single list.
    struct Event
    {
        dmRig::RigEventType m_Type;
        uint64_t            m_Id;     // event id, or the animation id of a completion
        float               m_T;
        float               m_Weight;
        // The key's integer, or the playback mode for a completion.
        int32_t             m_Integer;
        uint32_t            m_Update; // the update that reported it
    };

    struct Recorder
    {
        std::vector<Event> m_Events;
        // Raised by Frame before the rig updates, so the first frame's events carry 1.
        uint32_t           m_Update = 0;
    };

    // The type decides which record 'data' points to, so it must be tested before the cast.
    // Completions have no time or weight here and get 0 and 1.
    void OnEvent(dmRig::RigEventType type, void* data, void* user1, void*)
    {
        Recorder* r = (Recorder*)user1;
        if (type == dmRig::RIG_EVENT_TYPE_KEYFRAME)
        {
            const dmRig::RigKeyEventRecord* k = (const dmRig::RigKeyEventRecord*)data;
            r->m_Events.push_back({type, k->m_EventId, k->m_T, k->m_BlendWeight, k->m_Integer, r->m_Update});
        }
        else
        {
            const dmRig::RigDoneEventRecord* d = (const dmRig::RigDoneEventRecord*)data;
            r->m_Events.push_back({type, d->m_AnimationId, 0.0f, 1.0f, (int32_t)d->m_Playback, r->m_Update});
        }
    }

    struct RigPlayback : ::testing::Test
    {
        // The single vertex sits at x = 3 and follows bone 2, which rests at x = 2. As a member,
        // the rig is destroyed after TearDown, so its data outlives the instance.
        rigtest::Rig              m_Rig{{rigtest::WeightedModel({3.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, {2, 0, 0, 0})},
                                        {rigtest::Rotate("rotate"), rigtest::Rotate("other")}};
        dmRig::RigContext*        m_Context = 0;
        dmRig::RigInstance*       m_Instance = 0;
        Recorder                  m_Recorder;

        void SetUp() override
        {
            dmRig::NewContextParams params = {4};
            ASSERT_EQ(dmRig::RESULT_OK, dmRig::NewContext(params, &m_Context));
            dmRig::InstanceCreateParams p = m_Rig.Params();
            p.m_EventCallback = OnEvent;
            p.m_EventCBUserData1 = &m_Recorder;
            ASSERT_EQ(dmRig::RESULT_OK, dmRig::InstanceCreate(m_Context, p, &m_Instance));
        }

        void TearDown() override
        {
            // The instance goes before the context that it was created in.
            EXPECT_EQ(dmRig::RESULT_OK, dmRig::InstanceDestroy(m_Context, m_Instance));
            dmRig::DeleteContext(m_Context);
        }

        void Frame(float dt)
        {
            ++m_Recorder.m_Update;
            // The cache is emptied and the instance claims its entry before Update, which commits
            // the new pose to that entry. Without the reset, entries would pile up from frame to
            // frame.
            dmRig::ResetPoseMatrixCache(m_Context);
            dmRig::AcquirePoseMatrixCacheEntry(m_Context, m_Instance);
            dmRig::Update(m_Context, dt);
        }

        Vector3 BoneWorld(uint32_t bone) { return dmRig::GetPose(m_Instance)[bone].m_World.m_Translation; }

        Vector3 SkinnedVertex()
        {
            dmRig::RigModelVertex v[1];
            // The mesh has one vertex and no indices, so exactly one vertex must be written. The
            // identity world matrix leaves the skinned position unchanged.
            EXPECT_EQ(v + 1, dmRig::GenerateVertexData(m_Context, m_Instance, &m_Rig.m_MeshSet->m_Models.m_Data[0].m_Meshes.m_Data[0],
                                                       Matrix4::identity(), v));
            return Vector3(v[0].pos[0], v[0].pos[1], v[0].pos[2]);
        }
    };

    void ExpectNear(const Vector3& expected, const Vector3& actual, float tolerance = 1e-5f)
    {
        EXPECT_NEAR(expected.getX(), actual.getX(), tolerance);
        EXPECT_NEAR(expected.getY(), actual.getY(), tolerance);
        EXPECT_NEAR(expected.getZ(), actual.getZ(), tolerance);
    }
}

TEST_F(RigPlayback, OnceForwardPosesSkinsAndReportsKeysThenCompletion)
{
    ASSERT_EQ(dmRig::RESULT_OK, dmRig::PlayAnimation(m_Instance, dmHashString64("rotate"), dmRig::PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, 1.0f));
    Frame(0.25f);
    Frame(0.25f);
    EXPECT_FLOAT_EQ(0.5f, dmRig::GetCursor(m_Instance, false));
    // Halfway through, bone 1 at (1, 0, 0) is turned by 45 degrees. Bone 2 is 1 away from it,
    // which gives x = 1 + 0.7071 and y = 0.7071. The vertex below is 2 away, so its offsets double
    // to 1.4142.
    ExpectNear(Vector3(1.7071068f, 0.7071068f, 0.0f), BoneWorld(2));
    ExpectNear(Vector3(2.4142136f, 1.4142136f, 0.0f), SkinnedVertex());
    // The cursor has just landed on the key at 0.5. A key is not reported by the update that ends
    // on it but by the next one, here the third.
    EXPECT_TRUE(m_Recorder.m_Events.empty());
    Frame(0.25f);
    Frame(0.25f);
    // This fifth frame runs after completion and must add no events, so the total stays at three.
    Frame(0.25f);

    const uint64_t hit = dmHashString64("hit");
    ASSERT_EQ(3u, m_Recorder.m_Events.size());
    EXPECT_EQ(dmRig::RIG_EVENT_TYPE_KEYFRAME, m_Recorder.m_Events[0].m_Type);
    EXPECT_EQ(hit, m_Recorder.m_Events[0].m_Id);
    EXPECT_EQ(5, m_Recorder.m_Events[0].m_Integer);
    EXPECT_EQ(3u, m_Recorder.m_Events[0].m_Update);
    EXPECT_EQ(hit, m_Recorder.m_Events[1].m_Id);
    EXPECT_EQ(10, m_Recorder.m_Events[1].m_Integer);
    // The key at 1.0 has no later update to report it, so the fourth one does, ahead of the
    // completion.
    EXPECT_EQ(4u, m_Recorder.m_Events[1].m_Update);
    EXPECT_EQ(dmRig::RIG_EVENT_TYPE_COMPLETED, m_Recorder.m_Events[2].m_Type);
    EXPECT_EQ(dmHashString64("rotate"), m_Recorder.m_Events[2].m_Id);
    EXPECT_EQ((int32_t)dmRig::PLAYBACK_ONCE_FORWARD, m_Recorder.m_Events[2].m_Integer);
    EXPECT_EQ(4u, m_Recorder.m_Events[2].m_Update);
    // Completed: the last pose (90 degrees) holds.
    ExpectNear(Vector3(1.0f, 1.0f, 0.0f), BoneWorld(2));
}

TEST_F(RigPlayback, CancelledAnimationKeepsPoseWithoutAnimatedFlag)
{
    dmRig::PlayAnimation(m_Instance, dmHashString64("rotate"), dmRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
    Frame(0.5f);
    EXPECT_TRUE(dmRig::HasPoseMatrixCacheAnimatedPose(m_Instance));
    const Vector3 before = BoneWorld(2);
    EXPECT_EQ(dmRig::RESULT_OK, dmRig::CancelAnimation(m_Instance));
    Frame(0.25f);
    // Cancelling stops the animation but does not return the bones to the bind pose.
    ExpectNear(before, BoneWorld(2));
    EXPECT_FALSE(dmRig::HasPoseMatrixCacheAnimatedPose(m_Instance));
    // The held pose is still committed to the cache.
    const Matrix4* matrices = 0;
    uint32_t count = 0;
    dmRig::GetPoseMatrixCacheData(m_Context, &matrices, &count);
    ASSERT_EQ(3u, count);
    // The cached matrices map bind pose positions to posed ones, so the rest position (3, 0, 0)
    // lands where the skinned vertex does at 45 degrees.
    const Vector4 tip = matrices[2] * Point3(3.0f, 0.0f, 0.0f);
    ExpectNear(Vector3(2.4142136f, 1.4142136f, 0.0f), tip.getXYZ());
}

TEST_F(RigPlayback, CrossFadedPlayersReportEventsWithTheirOwnWeights)
{
    dmRig::PlayAnimation(m_Instance, dmHashString64("rotate"), dmRig::PLAYBACK_LOOP_FORWARD, 0.0f, 0.3f, 1.0f);
    Frame(0.1f); // cursor 0.4
    ASSERT_EQ(dmRig::RESULT_OK, dmRig::PlayAnimation(m_Instance, dmHashString64("other"), dmRig::PLAYBACK_LOOP_FORWARD, 1.0f, 0.4f, 1.0f));
    // Leaves just the events of the cross-faded frame in the list.
    m_Recorder.m_Events.clear();
    // Both cursors move from 0.4 to 0.65. With a blend of 1 s, the incoming weight is 0.25 and the
    // outgoing one is 1 - 0.25 = 0.75.
    Frame(0.25f); // both cross 0.5; blend timer 0.25
    ASSERT_EQ(2u, m_Recorder.m_Events.size());
    // Player 0 first: each play flips the current player, so the second
    // play ("other", fading in at 0.25) sits in player 0.
    EXPECT_FLOAT_EQ(0.25f, m_Recorder.m_Events[0].m_Weight);
    EXPECT_FLOAT_EQ(0.75f, m_Recorder.m_Events[1].m_Weight);
    // During a blend the incoming animation already counts as the current one.
    EXPECT_EQ(dmHashString64("other"), dmRig::GetAnimation(m_Instance));
}

TEST_F(RigPlayback, OffsetsWrapAndClampByPlaybackMode)
{
    // Forward, -0.25 wraps to 0.75 and, when looping, 1.5 wraps to 0.5. Backward playback measures
    // from the end, so 0.25 gives 0.75, and -0.5 would lie past the end and is held at 1.0.
    const struct { dmRig::RigPlayback playback; float offset; float cursor; } cases[] = {
        {dmRig::PLAYBACK_ONCE_FORWARD, -0.25f, 0.75f},
        {dmRig::PLAYBACK_LOOP_FORWARD, 1.5f, 0.5f},
        {dmRig::PLAYBACK_ONCE_BACKWARD, -0.5f, 1.0f},
        {dmRig::PLAYBACK_LOOP_BACKWARD, 0.25f, 0.75f},
    };
    for (const auto& c : cases)
    {
        dmRig::PlayAnimation(m_Instance, dmHashString64("rotate"), c.playback, 0.0f, c.offset, 1.0f);
        EXPECT_NEAR(c.cursor, dmRig::GetCursor(m_Instance, true), 1e-5f) << c.playback << " " << c.offset;
    }
    EXPECT_EQ(dmRig::RESULT_ANIM_NOT_FOUND, dmRig::PlayAnimation(m_Instance, dmHashString64("missing"), dmRig::PLAYBACK_LOOP_FORWARD, 0, 0, 1));
    EXPECT_EQ(dmRig::RESULT_OK, dmRig::SetPlaybackRate(m_Instance, -2.0f));
    // A negative rate is accepted without an error but stored as 0.
    EXPECT_EQ(0.0f, dmRig::GetPlaybackRate(m_Instance));
}

TEST_F(RigPlayback, PingPongCursorStaysWithinTheDuration)
{
    dmRig::PlayAnimation(m_Instance, dmHashString64("rotate"), dmRig::PLAYBACK_ONCE_PINGPONG, 0.0f, 0.0f, 1.0f);
    // Seven steps cover 1.75 s: the cursor rises to 1.0 on the fourth step and falls back to 0.25
    // on the last one.
    for (int i = 0; i < 7; ++i)
    {
        Frame(0.25f);
        const float c = dmRig::GetCursor(m_Instance, false);
        EXPECT_GE(c, 0.0f);
        EXPECT_LE(c, 1.0f);
    }
    // Forward up to 1.0, then back: 0.5 and 1.0 going out, 1.0 (at 1.0) and 0.5 coming back.
    uint32_t keys = 0;
    for (const Event& e : m_Recorder.m_Events)
        keys += e.m_Type == dmRig::RIG_EVENT_TYPE_KEYFRAME;
    EXPECT_EQ(3u, keys);
    EXPECT_NEAR(0.25f, dmRig::GetCursor(m_Instance, true), 1e-5f);
}

TEST(RigInstances, FullPoolIsRefusedWithItsLine)
{
    rigtest::Rig rig({rigtest::WeightedModel({0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0})}, {rigtest::Rotate()});
    dmRig::RigContext* context = 0;
    // Room for a single instance, so the second create below has to fail.
    dmRig::NewContextParams params = {1};
    dmRig::NewContext(params, &context);
    dmRig::RigInstance* a = 0;
    dmRig::RigInstance* b = 0;
    ASSERT_EQ(dmRig::RESULT_OK, dmRig::InstanceCreate(context, rig.Params(), &a));
    EXPECT_EQ(dmRig::RESULT_ERROR_BUFFER_FULL, dmRig::InstanceCreate(context, rig.Params(), &b));
    EXPECT_EQ(dmRig::RESULT_ERROR, dmRig::InstanceDestroy(context, 0));
    // An unknown model id is an error and leaves the instance without models. GenerateVertexData
    // then returns its output pointer unmoved, although the mesh has a vertex.
    EXPECT_EQ(dmRig::RESULT_ERROR, dmRig::SetModel(a, dmHashString64("nothing")));
    dmRig::RigModelVertex v[1];
    EXPECT_EQ(v, dmRig::GenerateVertexData(context, a, &rig.m_MeshSet->m_Models.m_Data[0].m_Meshes.m_Data[0], Matrix4::identity(), v));
    // The same instance accepts a valid id after the failed one.
    EXPECT_EQ(dmRig::RESULT_OK, dmRig::SetModel(a, dmHashString64("body")));
    EXPECT_EQ(dmHashString64("body"), dmRig::GetModel(a));
    dmRig::InstanceDestroy(context, a);
    dmRig::DeleteContext(context);
}

TEST(RigSampling, KeyIndexIsClampedToTheLastKey)
{
    // Two keys for a 1 s animation, at 30 keys a second and at rates whose
    // key index no integer holds; at time 0 an infinite rate gives no index.
    const struct
    {
        float m_SampleRate;
        float m_Offset;
        Vector3 m_Tip;
    } cases[] = {
        {30.0f, 0.5f, Vector3(1.0f, 1.0f, 0.0f)},
        {1e38f, 0.5f, Vector3(1.0f, 1.0f, 0.0f)},
        {INFINITY, 0.5f, Vector3(1.0f, 1.0f, 0.0f)},
        {INFINITY, 0.0f, Vector3(2.0f, 0.0f, 0.0f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_SampleRate);
        dmRigFixtures::Animation a = rigtest::Rotate();
        a.m_SampleRate = c.m_SampleRate;
        // One key a second over 1 s gives two keys, independent of the sample rate declared above.
        a.m_Tracks[0].m_Rotations = dmRigFixtures::RotationZKeys(0.0f, 90.0f, 1.0f, 1.0f);
        rigtest::Rig rig({rigtest::WeightedModel({0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0})}, {a});
        dmRig::RigContext* context = 0;
        dmRig::NewContextParams params = {1};
        dmRig::NewContext(params, &context);
        dmRig::RigInstance* instance = 0;
        dmRig::InstanceCreate(context, rig.Params(), &instance);
        dmRig::PlayAnimation(instance, dmHashString64("rotate"), dmRig::PLAYBACK_LOOP_FORWARD, 0.0f, c.m_Offset, 1.0f);
        // A step of zero computes the pose without moving the cursor away from the offset.
        dmRig::Update(context, 0.0f);
        ExpectNear(c.m_Tip, dmRig::GetPose(instance)[2].m_World.m_Translation);
        dmRig::InstanceDestroy(context, instance);
        dmRig::DeleteContext(context);
    }
}
