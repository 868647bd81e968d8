// Animation groups and level of detail over spine model records built by
// hand: each frame runs the grouping steps of the late update.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

// Drives the grouping code with hand-built components on one small skeleton and checks which of
// them share a master pose, when they join or leave, and what the level of detail skips. The
// fixture owns the skeleton, the world and the components. A test adds components with Playing,
// steps them with Frame, and reads the component's own track through Entry or the shared one
// through MasterTime. Components are walked in creation order, so the first one on an animation
// starts the group that later ones are measured against. Instancing and level of detail are global
// switches, so the fixture sets both before each test and resets them after.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "captured_log.h"
#include "comp_spine_model.h"
#include "skeleton_builder.h"
#include "spine_model_groups.h"

using namespace dmSpine;

static const float DT = 1.0f / 60.0f;

// Tests that need several fresh worlds call TearDown and SetUp themselves in a loop. The pair must
// therefore stay repeatable, with nothing left over from the previous round.
class GroupsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before any name is hashed: only strings hashed while this is on can be
        // turned back into text.
        dmHashEnableReverseHash(true);
        SkeletonBuilder b;
        b.Bone("root", -1, 0, 0, 0, 10);
        b.Slot("body", 0, "body");
        b.Region(0, "body", 20, 10);
        // Rotation in degrees is 90 times the track time within the first second, which lets tests
        // compute the expected pose from the time alone.
        m_Loop = b.Animation("loop", {Rotate(0, 1.0f, 90.0f)}, 1.0f);
        b.Animation("other", {Rotate(0, 1.0f, -90.0f)}, 1.0f);
        m_Scene.m_Skeleton = b.Build();
        m_Scene.m_AnimationStateData = spAnimationStateData_create(m_Scene.m_Skeleton);
        m_Model.m_SpineScene = &m_Scene;
        m_World = new SpineModelWorld();
        m_World->m_Components.SetCapacity(16);
        // The size comes from a field that SetUp does not reset, so a test can change it between
        // TearDown and SetUp.
        m_World->m_AnimationGroups.SetCapacity(m_GroupTableSize, m_GroupTableSize);
        SetAnimationInstancing(true);
        SetAnimationLod(0);
    }

    void TearDown() override
    {
        for (SpineModelComponent* c : m_Owned)
        {
            // Leaving writes the master's pose and time into the component's own skeleton and
            // state, so it must happen before those two are disposed.
            LeaveAnimationGroup(m_World, c);
            spAnimationState_dispose(c->m_AnimationStateInstance);
            spSkeleton_dispose(c->m_SkeletonInstance);
            delete c;
        }
        DestroyAnimationGroups(m_World);
        delete m_World;
        // The pointers are dangling by now. Without this, a second round of SetUp and TearDown
        // would dispose the same components again.
        m_Owned.clear();
        // The states made from this data are already gone, and it refers to the skeleton data,
        // which therefore goes last.
        spAnimationStateData_dispose(m_Scene.m_AnimationStateData);
        spSkeletonData_dispose(m_Scene.m_Skeleton);
        SetAnimationInstancing(false);
        SetAnimationLod(0);
    }

    // Builds a timeline with two keys, 0 degrees at time 0 and `degrees` at `time`, joined by a
    // straight line. The caller gets the base timeline embedded in it, the type an animation
    // stores.
    static spTimeline* Rotate(int bone, float time, float degrees)
    {
        spRotateTimeline* rotate = spRotateTimeline_create(2, 0, bone);
        spCurveTimeline1_setFrame(&rotate->super, 0, 0, 0);
        spCurveTimeline1_setFrame(&rotate->super, 1, time, degrees);
        spCurveTimeline_setLinear(&rotate->super, 0);
        return &rotate->super.super;
    }

    // Makes a component with no animation that has the flags grouping asks for, so a test only has
    // to clear or set what it is about. The fixture keeps it in m_Owned and deletes it in
    // TearDown.
    SpineModelComponent* Add()
    {
        SpineModelComponent* c = new SpineModelComponent();
        c->m_Resource = &m_Model;
        c->m_ModelWorld = m_World;
        c->m_SkeletonInstance = spSkeleton_create(m_Scene.m_Skeleton);
        c->m_AnimationStateInstance = spAnimationState_create(m_Scene.m_AnimationStateData);
        c->m_AnimationStateInstance->userData = c;
        c->m_Flags = SPINE_FLAG_ENABLED | SPINE_FLAG_ADDED_TO_UPDATE | SPINE_FLAG_ALLOW_INSTANCING | SPINE_FLAG_VISIBLE;
        c->m_World = dmVMath::Matrix4::identity();
        // The array does not grow on Push, so this is the most tracks a test can give one
        // component.
        c->m_AnimationTracks.SetCapacity(4);
        m_World->m_Components.Get(m_World->m_Components.Alloc()) = c;
        m_Owned.push_back(c);
        return c;
    }

    // Plays `name` on track 0 at `time`, looping unless `playback` says otherwise.
    SpineModelComponent* Playing(const char* name, float time, int32_t playback = SPINE_PLAYBACK_LOOP_FORWARD)
    {
        SpineModelComponent* c = Add();
        // Stays null when no animation has that name, so `name` must be one of those built in
        // SetUp.
        spAnimation* animation = 0;
        for (int i = 0; i < m_Scene.m_Skeleton->animationsCount; ++i)
            if (strcmp(m_Scene.m_Skeleton->animations[i]->name, name) == 0)
                animation = m_Scene.m_Skeleton->animations[i];
        SpineAnimationTrack track = {};
        track.m_AnimationId = dmHashString64(name);
        track.m_Playback = playback;
        track.m_SavedTimeScale = 1.0f;
        // The loop argument relies on the order of the playback constants: those from
        // SPINE_PLAYBACK_LOOP_FORWARD up loop, the ones below play once.
        track.m_AnimationInstance = spAnimationState_setAnimation(c->m_AnimationStateInstance, 0, animation,
                                                                 playback >= SPINE_PLAYBACK_LOOP_FORWARD);
        // Set on the entry directly, so the component starts at `time` without the state having
        // been updated or applied; its skeleton still shows the setup pose.
        track.m_AnimationInstance->trackTime = time;
        track.m_AnimationInstance->mixBlend = SP_MIX_BLEND_FIRST;
        c->m_AnimationTracks.Push(track);
        return c;
    }

    // The grouping steps of one late update; components not grouped
    // advance alone. Visibility is set again for the next frame, as culling
    // would.
    void Frame()
    {
        ++m_World->m_FrameCounter;
        BeginGroupFrame(m_World);
        // While the depth is raised, a group that loses its last member is only queued, and
        // ErasePendingGroups destroys it at the end of the frame. At depth zero it is destroyed at
        // once.
        ++m_World->m_UpdateDepth;
        // Every component is assigned before any group advances, so time differences are taken
        // between tracks that have all made the same number of steps.
        for (SpineModelComponent* c : m_Owned)
            AssignAnimationGroup(m_World, c, DT);
        UpdateAnimationGroups(m_World, DT);
        --m_World->m_UpdateDepth;
        for (SpineModelComponent* c : m_Owned)
        {
            // The group's master state has already advanced for this component. Its own state and
            // skeleton must stand still until it leaves.
            if (c->m_AnimationGroup)
                continue;
            spAnimationState_update(c->m_AnimationStateInstance, DT);
            spAnimationState_apply(c->m_AnimationStateInstance, c->m_SkeletonInstance);
        }
        ErasePendingGroups(m_World);
    }

    // Needs at least one track, so it works on components from Playing but not on a bare one from
    // Add.
    static spTrackEntry* Entry(SpineModelComponent* c) { return c->m_AnimationTracks[0].m_AnimationInstance; }

    // Only valid while the component is in a group; tests assert that first.
    static float MasterTime(const SpineModelComponent* c)
    {
        return c->m_AnimationGroup->m_MasterState->tracks[0]->trackTime;
    }

    SpineSceneResource m_Scene = {};
    SpineModelResource m_Model = {};
    SpineModelWorld* m_World = 0;
    uint32_t m_GroupTableSize = 256;
    spAnimation* m_Loop = 0;
    std::vector<SpineModelComponent*> m_Owned;
};

TEST_F(GroupsTest, ComponentAheadRunsAtHalfSpeedUntilInStepThenJoins)
{
    SpineModelComponent* first = Playing("loop", 0.0f);
    SpineModelComponent* second = Playing("loop", 0.05f);
    Frame();
    ASSERT_NE(nullptr, first->m_AnimationGroup);
    EXPECT_EQ(nullptr, second->m_AnimationGroup);
    EXPECT_FLOAT_EQ(0.5f, Entry(second)->timeScale);
    int frames = 1;
    // The limit of 20 keeps the loop from running forever if the two never meet.
    while (!second->m_AnimationGroup && frames < 20)
    {
        Frame();
        ++frames;
    }
    ASSERT_EQ(first->m_AnimationGroup, second->m_AnimationGroup);
    // At half speed the gap of 0.05 closes by DT / 2, about 0.0083 a frame, so it is gone after
    // about 6 frames. The limit of 8 leaves a little room.
    EXPECT_LE(frames, 8);
    EXPECT_EQ(2u, first->m_AnimationGroup->m_Members.Size());
    EXPECT_FLOAT_EQ(1.0f, Entry(second)->timeScale);
    // The member's own time stops when it joins, while the master still advances in that same
    // frame, so the two may differ by up to one step.
    EXPECT_NEAR(MasterTime(first), Entry(second)->trackTime, DT);
    EXPECT_EQ(1u, m_World->m_AnimationGroups.Size());
}

// Which way the second component is pushed: the difference on a loop wraps
// into half a duration either side.
TEST_F(GroupsTest, OutOfStepComponentIsSpedUpOrSlowedDownByTheWrappedDifference)
{
    struct Case
    {
        float master, other;
        int32_t playback;
        float scale;
    };
    const Case cases[] = {
        {0.0f, 0.05f, SPINE_PLAYBACK_LOOP_FORWARD, 0.5f},   // ahead
        {0.05f, 0.0f, SPINE_PLAYBACK_LOOP_FORWARD, 2.0f},   // behind
        {0.95f, 0.05f, SPINE_PLAYBACK_LOOP_FORWARD, 0.5f},  // wrapped: 0.1 ahead, not 0.9 behind
        {0.05f, 0.95f, SPINE_PLAYBACK_LOOP_FORWARD, 2.0f},  // wrapped: 0.1 behind
        {0.95f, 0.05f, SPINE_PLAYBACK_ONCE_FORWARD, 2.0f},  // no wrap without a loop
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.master << " against " << k.other << " playback " << k.playback);
        // Each case needs a world without the groups and components of the one before. The
        // framework's own TearDown then cleans up after the last case.
        TearDown();
        SetUp();
        // Added first, so it starts the group and the other component is compared with it.
        SpineModelComponent* master = Playing("loop", k.master, k.playback);
        SpineModelComponent* other = Playing("loop", k.other, k.playback);
        Frame();
        ASSERT_NE(nullptr, master->m_AnimationGroup);
        EXPECT_EQ(nullptr, other->m_AnimationGroup);
        EXPECT_FLOAT_EQ(k.scale, Entry(other)->timeScale);
        // The entry now runs at the catching-up speed; the track keeps the original one to be
        // restored on joining or leaving.
        EXPECT_FLOAT_EQ(1.0f, other->m_AnimationTracks[0].m_SavedTimeScale);
        EXPECT_TRUE(other->m_Flags & SPINE_FLAG_TIME_SCALES_SAVED);
    }
}

// Members show the master's pose without a copy per frame; one that leaves
// takes the pose with it and goes on from there.
TEST_F(GroupsTest, MembersShareTheMastersPoseAndTakeItWhenTheyLeave)
{
    SpineModelComponent* a = Playing("loop", 0.25f);
    SpineModelComponent* b = Playing("loop", 0.25f);
    // Both start at the same time and join without catching up. Three frames bring the master to
    // 0.25 + 3 / 60 = 0.3 seconds, which is 27 degrees.
    for (int i = 0; i < 3; ++i)
        Frame();
    ASSERT_NE(nullptr, a->m_AnimationGroup);
    ASSERT_EQ(a->m_AnimationGroup, b->m_AnimationGroup);
    AnimationGroup* group = a->m_AnimationGroup;
    const spBone* master = group->m_MasterSkeleton->bones[0];
    // Linear 0..90 degrees over one second.
    EXPECT_NEAR(90.0f * MasterTime(a), master->rotation, 0.01f);
    // The members' own states and skeletons stand still while grouped.
    EXPECT_FLOAT_EQ(0.25f, Entry(a)->trackTime);
    EXPECT_FLOAT_EQ(0.0f, b->m_SkeletonInstance->bones[0]->rotation);
    EXPECT_TRUE(group->m_VerticesDirty);

    // Set away from the master's value of 1, so the check below shows that slot colours are taken
    // over along with the bones.
    b->m_SkeletonInstance->slots[0]->color.a = 0.5f;
    // Cleared here so that finding it set afterwards can only come from leaving.
    b->m_Flags &= ~SPINE_FLAG_BOUNDS_DIRTY;
    // The other component is still a member, so the group lives on and `master` can still be read
    // below.
    LeaveAnimationGroup(m_World, b);
    EXPECT_EQ(nullptr, b->m_AnimationGroup);
    const spBone* own = b->m_SkeletonInstance->bones[0];
    EXPECT_FLOAT_EQ(master->rotation, own->rotation);
    EXPECT_FLOAT_EQ(master->appliedRotation, own->appliedRotation);
    EXPECT_FLOAT_EQ(master->a, own->a);
    EXPECT_FLOAT_EQ(master->c, own->c);
    EXPECT_FLOAT_EQ(1.0f, b->m_SkeletonInstance->slots[0]->color.a);
    EXPECT_TRUE(b->m_Flags & SPINE_FLAG_BOUNDS_DIRTY);
}

TEST_F(GroupsTest, LeavingContinuesFromTheMastersTimeAndRestoresTimeScales)
{
    SpineModelComponent* a = Playing("loop", 0.0f);
    SpineModelComponent* b = Playing("loop", 0.0f);
    for (int i = 0; i < 10; ++i)
        Frame();
    ASSERT_EQ(a->m_AnimationGroup, b->m_AnimationGroup);
    ASSERT_NE(nullptr, a->m_AnimationGroup);
    // Half alpha makes the component unfit for the group, which the assignment step of the next
    // frame notices.
    Entry(b)->alpha = 0.5f;
    // The component leaves with the master's time of 10 steps and is then advanced alone in the
    // same frame, so both end at 11 steps.
    Frame();
    EXPECT_EQ(nullptr, b->m_AnimationGroup);
    ASSERT_NE(nullptr, a->m_AnimationGroup);
    EXPECT_EQ(1u, a->m_AnimationGroup->m_Members.Size());
    // Both advanced by the same step since b left.
    EXPECT_NEAR(MasterTime(a), Entry(b)->trackTime, 1e-5f);
    EXPECT_FALSE(b->m_Flags & SPINE_FLAG_TIME_SCALES_SAVED);
    EXPECT_FLOAT_EQ(1.0f, Entry(b)->timeScale);
}

// A component joins only with track 0 at full alpha, no other track
// showing, no IK targets, its flag on and instancing switched on.
TEST_F(GroupsTest, IneligibleComponentsStayAlone)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture anything; the animation is
        // handed in as an argument instead.
        void (*spoil)(SpineModelComponent* c, spAnimation* loop);
    };
    const Case cases[] = {
        {"alpha below 1", [](SpineModelComponent* c, spAnimation*) { Entry(c)->alpha = 0.99f; }},
        {"flag off", [](SpineModelComponent* c, spAnimation*) { c->m_Flags &= ~SPINE_FLAG_ALLOW_INSTANCING; }},
        {"instancing off", [](SpineModelComponent*, spAnimation*) { SetAnimationInstancing(false); }},
        {"IK target", [](SpineModelComponent* c, spAnimation*) { c->m_IKTargetPositions.SetCapacity(1); c->m_IKTargetPositions.Push(IKTarget()); }},
        {"second track showing", [](SpineModelComponent* c, spAnimation* loop) {
             SpineAnimationTrack t = {};
             t.m_AnimationInstance = spAnimationState_setAnimation(c->m_AnimationStateInstance, 1, loop, 1);
             // Any alpha above zero counts as showing, even one this faint.
             t.m_AnimationInstance->alpha = 0.1f;
             c->m_AnimationTracks.Push(t);
         }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        TearDown();
        // Also switches instancing back on after the case that turned it off.
        SetUp();
        SpineModelComponent* c = Playing("loop", 0.0f);
        // Done before the first frame, so the component is never in a group, not even briefly.
        k.spoil(c, m_Loop);
        Frame();
        EXPECT_EQ(nullptr, c->m_AnimationGroup);
        EXPECT_EQ(0u, m_World->m_AnimationGroups.Size());
        EXPECT_NEAR(DT, Entry(c)->trackTime, 1e-6f); // advanced alone
    }
}

TEST_F(GroupsTest, GroupsAreKeyedByAnimationAndPlayback)
{
    SpineModelComponent* a = Playing("loop", 0.0f);
    SpineModelComponent* b = Playing("other", 0.0f);
    SpineModelComponent* c = Playing("loop", 0.0f, SPINE_PLAYBACK_LOOP_BACKWARD);
    SpineModelComponent* d = Playing("loop", 0.0f);
    Frame();
    // Four components but three groups: `a` and `d` share one, `b` differs by animation and `c` by
    // playback alone.
    EXPECT_EQ(3u, m_World->m_AnimationGroups.Size());
    EXPECT_EQ(a->m_AnimationGroup, d->m_AnimationGroup);
    EXPECT_NE(a->m_AnimationGroup, b->m_AnimationGroup);
    EXPECT_NE(a->m_AnimationGroup, c->m_AnimationGroup);
    EXPECT_NE(AnimationGroupKey(m_Scene.m_Skeleton, 1, 4, SP_MIX_BLEND_REPLACE), AnimationGroupKey(m_Scene.m_Skeleton, 1, 4, SP_MIX_BLEND_ADD));
    // Replacing and first blending give the same key, while additive blending above gets its own.
    EXPECT_EQ(AnimationGroupKey(m_Scene.m_Skeleton, 1, 4, SP_MIX_BLEND_FIRST), AnimationGroupKey(m_Scene.m_Skeleton, 1, 4, SP_MIX_BLEND_REPLACE));
}

TEST_F(GroupsTest, FullGroupTableGrowsWithAWarning)
{
    // The framework has already built a world with the default table, so it is torn down before
    // the size changes.
    TearDown();
    m_GroupTableSize = 1;
    SetUp();
    Playing("loop", 0.0f);
    Playing("other", 0.0f);
    CapturedLog log;
    Frame();
    EXPECT_NE(std::string::npos, log.Text().find("[AnimInstancing] Hash table full (1 groups), expanding to 2")) << log.Text();
    // The first group must survive the growth, and the second must find its place in the same
    // frame.
    EXPECT_EQ(2u, m_World->m_AnimationGroups.Size());
    EXPECT_EQ(2u, m_World->m_AnimationGroups.Capacity());
}

TEST_F(GroupsTest, EmptiedGroupsAreDestroyed)
{
    SpineModelComponent* a = Playing("loop", 0.0f);
    Frame();
    ASSERT_NE(nullptr, a->m_AnimationGroup);
    // Emptied during the walk: destroyed at its end.
    Entry(a)->alpha = 0.0f;
    // With alpha at zero the component leaves during assignment, when its group can only be
    // queued. Both the table and the queue must be empty once the frame is over.
    Frame();
    EXPECT_EQ(nullptr, a->m_AnimationGroup);
    EXPECT_EQ(0u, m_World->m_AnimationGroups.Size());
    EXPECT_EQ(0u, m_World->m_GroupsPendingErase.Size());
    // Emptied outside it: at once.
    Entry(a)->alpha = 1.0f;
    Frame();
    ASSERT_NE(nullptr, a->m_AnimationGroup);
    LeaveAnimationGroup(m_World, a);
    EXPECT_EQ(0u, m_World->m_AnimationGroups.Size());
}

TEST_F(GroupsTest, CulledGroupWithoutListenersDoesNotApplyItsState)
{
    SpineModelComponent* a = Playing("loop", 0.0f);
    Frame();
    Frame();
    const spBone* master = a->m_AnimationGroup->m_MasterSkeleton->bones[0];
    // A copy of the value, since `master` keeps pointing at the live bone.
    const float posed = master->rotation;
    ASSERT_GT(posed, 0.0f);
    a->m_Flags &= ~SPINE_FLAG_VISIBLE;
    Frame();
    Frame();
    EXPECT_FLOAT_EQ(posed, master->rotation);
    // Time keeps moving: visible again, the pose jumps ahead.
    a->m_Flags |= SPINE_FLAG_VISIBLE;
    Frame();
    // Two visible frames, two culled ones and this one make 5 steps, so 7.5 degrees. Had time
    // stopped while culled, it would be 4.5.
    EXPECT_NEAR(90.0f * 5 * DT, master->rotation, 0.01f);
}

// A member that gains a listener after it joined is heard while the group
// is culled: the state is applied for its events.
TEST_F(GroupsTest, CulledGroupAppliesItsStateForAMemberThatListensSinceJoining)
{
    SpineModelComponent* a = Playing("loop", 0.0f);
    SpineModelComponent* b = Playing("loop", 0.0f);
    Frame();
    ASSERT_EQ(a->m_AnimationGroup, b->m_AnimationGroup);
    const spBone* master = a->m_AnimationGroup->m_MasterSkeleton->bones[0];
    // Both members are culled, which leaves the listener as the only reason to apply the state.
    a->m_Flags &= ~SPINE_FLAG_VISIBLE;
    b->m_Flags &= ~SPINE_FLAG_VISIBLE;
    b->m_Flags |= SPINE_FLAG_HAS_LISTENER;
    const float posed = master->rotation;
    Frame();
    // One more step of 1.5 degrees: applying for events also moves the master's pose.
    EXPECT_NEAR(posed + 90.0f * DT, master->rotation, 0.01f);
}

TEST(AnimationLod, SkippedFramesOfEveryTen)
{
    struct Case
    {
        int level;
        bool full_freeze;
        const char* skipped; // frame shift 0..9
    };
    // Up to 8 the level is the number of frames skipped in ten. Level 9 skips all ten only with
    // full freeze and otherwise behaves like 8; levels outside 0 to 9 act like the nearest end.
    const Case cases[] = {
        {0, true, ".........."}, {1, false, "x........."}, {2, false, "x....x...."},
        {5, false, "x.x.x.x.x."}, {8, false, "xxxx.xxxx."}, {9, false, "xxxx.xxxx."},
        {9, true, "xxxxxxxxxx"}, {12, true, "xxxxxxxxxx"}, {-1, true, ".........."},
    };
    for (const Case& k : cases)
    {
        std::string got;
        for (uint32_t f = 0; f < 10; ++f)
            got += LodSkipsFrame(k.level, f, 0, k.full_freeze) ? 'x' : '.';
        EXPECT_EQ(k.skipped, got) << "level " << k.level << " freeze " << k.full_freeze;
    }
    // The phase shifts the pattern.
    EXPECT_TRUE(LodSkipsFrame(2, 3, 7, false));
    // Level 2 skips positions 0 and 5. Frame 3 with phase 7 lands on 10, which is position 0,
    // while phase 6 lands on 9 and is shown.
    EXPECT_FALSE(LodSkipsFrame(2, 3, 6, false));
    SetAnimationLod(12);
    EXPECT_EQ(9, GetAnimationLod());
    // Ending on level 0 also leaves the global setting as other tests expect it, since no fixture
    // resets it here.
    SetAnimationLod(-3);
    EXPECT_EQ(0, GetAnimationLod());
}

TEST_F(GroupsTest, LodSkippedMembersKeepTheirPose)
{
    SetAnimationLod(9);
    SpineModelComponent* frozen = Playing("loop", 0.0f);
    // Without this flag, level 9 would still show two frames in ten.
    frozen->m_Flags |= SPINE_FLAG_ALLOW_FULL_FREEZE;
    Frame();
    const spBone* shown = frozen->m_AnimationGroup->m_MasterSkeleton->bones[0];
    const float first = shown->rotation;
    Frame();
    Frame();
    EXPECT_FLOAT_EQ(first, shown->rotation);
    // Only the pose is held back; the group's time has advanced in all three frames.
    EXPECT_NEAR(3 * DT, MasterTime(frozen), 1e-5f);
}

TEST_F(GroupsTest, StatisticsListGroupsAndCounts)
{
    Playing("loop", 0.0f);
    Playing("loop", 0.0f);
    SpineModelComponent* alone = Playing("loop", 0.0f);
    alone->m_Flags &= ~SPINE_FLAG_ALLOW_INSTANCING;
    SpineModelComponent* culled = Playing("other", 0.0f, SPINE_PLAYBACK_LOOP_PINGPONG);
    Frame();
    // Cleared after the frame, so the component is already grouped and counts as both instanced
    // and culled.
    culled->m_Flags &= ~SPINE_FLAG_VISIBLE;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_newtable(L);
    CompSpineModelFillInstancingStats(m_World, L, -1);
    const char* script =
        "local s = ...\n"
        "local g = {}\n"
        "for _, e in ipairs(s.groups) do g[#g + 1] = e.anim .. ':' .. e.size .. ':' .. e.playback end\n"
        "table.sort(g)\n"
        "return table.concat(g, ',') .. ' ' .. tostring(s.instancing_enabled) .. ' ' .. s.group_count .. ' ' .. s.instanced_count"
        " .. ' ' .. s.solo_count .. ' ' .. s.visible_count .. ' ' .. s.culled_count .. ' ' .. s.lod_level";
    ASSERT_EQ(0, luaL_loadstring(L, script));
    // The loaded chunk lies on top of the table, so the table is copied above it to become the
    // chunk's one argument.
    lua_pushvalue(L, -2);
    ASSERT_EQ(0, lua_pcall(L, 1, 1, 0)) << lua_tostring(L, -1);
    // Two groups hold 2 + 1 = 3 instanced components and one is solo; of those four, three are
    // visible and one is culled.
    EXPECT_STREQ("loop:2:4,other:1:6 true 2 3 1 3 1 0", lua_tostring(L, -1));
    lua_close(L);
}
