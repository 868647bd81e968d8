/*
 * Applies single timelines to a small skeleton and checks what they write to bones, slots, draw
 * order and the event list. A test adds its timelines to the builder as an animation, calls Pose
 * to build the data and the skeleton, then calls Apply with times, alpha and blend mode of its
 * choice, without an animation state. Whatever went to the builder is freed with the skeleton data
 * in TearDown; the sequence tests keep their timelines out of it and free them themselves.
 * Additions to the builder have to come before Pose.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "skeleton_builder.h"

// Bone 1 and slot 0 are the targets that most tests name by index, so the order of the calls in
// SetUp matters.
struct TimelineFixture : testing::Test
{
    void SetUp() override
    {
        builder.Bone("root", -1, 0, 0, 0, 0);
        // The setup rotation of 10 degrees is the base that the expected rotations count from.
        builder.Bone("bone", 0, 0, 0, 10, 0);
        builder.Slot("slot", 1, "region");
    }
    // Kept apart from SetUp so that a test can first add slots, attachments and animations.
    void Pose()
    {
        data = builder.Build();
        skeleton = spSkeleton_create(data);
    }
    void TearDown() override
    {
        if (skeleton)
            spSkeleton_dispose(skeleton);
        // The skeleton refers to the data and so goes first. A test that never posed still has its
        // parts in the builder; building them here gives one object that frees them all.
        spSkeletonData_dispose(data ? data : builder.Build());
    }
    // A lastTime of -1 lies before the first key of an ordinary animation and stands for nothing
    // applied yet.
    void Apply(spTimeline* timeline, float lastTime, float time, float alpha, spMixBlend blend,
               spMixDirection direction = SP_MIX_DIRECTION_IN, spEventArray* events = nullptr)
    {
        spTimeline_apply(timeline, skeleton, lastTime, time, events, alpha, blend, direction);
    }
    SkeletonBuilder builder;
    spSkeletonData* data = nullptr;
    spSkeleton* skeleton = nullptr;
};

TEST_F(TimelineFixture, BezierOnTheStraightLineIsLinear)
{
    spTranslateXTimeline* timeline = spTranslateXTimeline_create(2, 1, 1);
    spCurveTimeline1_setFrame(&timeline->super, 0, 0, 0);
    spCurveTimeline1_setFrame(&timeline->super, 1, 1, 10);
    // After the bezier, frame and value indices come four time and value pairs. The two handles
    // sit at one and two thirds of the line from (0, 0) to (1, 10), so the curve must give ten
    // times the time.
    spTimeline_setBezier(&timeline->super.super, 0, 0, 0, 0, 0, 1.0f / 3, 10.0f / 3, 2.0f / 3, 20.0f / 3, 1, 10);
    for (float t = 0; t <= 1.0f; t += 0.05f)
        EXPECT_NEAR(t * 10, spCurveTimeline1_getCurveValue(&timeline->super, t), 1e-4) << t;
    EXPECT_EQ(10.0f, spCurveTimeline1_getCurveValue(&timeline->super, 3)); // stepped last frame
    // Hands the timeline over so that TearDown frees it.
    builder.Animation("a", {&timeline->super.super}, 1);
}

// The key says 30 at 0.5, relative to the setup rotation of 10. On the key, setup gives 10 + 30 =
// 40. At half alpha from 20, replace goes halfway to 40, which is 30, and add gives 20 + 15 = 35.
// Before the key, setup resets to 10, first goes halfway there, 15, and replace leaves 20 alone.
TEST_F(TimelineFixture, RotateKeysAndBlends)
{
    spRotateTimeline* timeline = spRotateTimeline_create(1, 0, 1);
    spCurveTimeline1_setFrame(&timeline->super, 0, 0.5f, 30);
    builder.Animation("a", {&timeline->super.super}, 1);
    Pose();
    spBone* bone = skeleton->bones[1];
    const struct
    {
        float time, alpha;
        spMixBlend blend;
        float current, expected;
    } cases[] = {
        {0.2f, 1, SP_MIX_BLEND_SETUP, 99, 10},   {0.5f, 1, SP_MIX_BLEND_SETUP, 99, 40},
        {0.7f, 0.5f, SP_MIX_BLEND_REPLACE, 20, 30}, {0.7f, 0.5f, SP_MIX_BLEND_ADD, 20, 35},
        {0.2f, 0.5f, SP_MIX_BLEND_FIRST, 20, 15}, {0.2f, 0.5f, SP_MIX_BLEND_REPLACE, 20, 20},
    };
    for (const auto& c : cases)
    {
        // Each row starts from its own rotation, since the row before has overwritten the bone.
        bone->rotation = c.current;
        Apply(&timeline->super.super, -1, c.time, c.alpha, c.blend);
        EXPECT_NEAR(c.expected, bone->rotation, 1e-4) << c.time << " " << c.blend;
    }
}

// Mixing out keeps the setup sign: from 1 halfway to +2 is 1.5. Mixing in takes the key's sign for
// both ends: from -1 halfway to -2 is -1.5. This way a mix does not pass through zero scale.
TEST_F(TimelineFixture, ScaleTakesItsSignFromSetupOrKey)
{
    spScaleXTimeline* timeline = spScaleXTimeline_create(1, 0, 1);
    spCurveTimeline1_setFrame(&timeline->super, 0, 0, -2);
    builder.Animation("a", {&timeline->super.super}, 1);
    Pose();
    spBone* bone = skeleton->bones[1];
    const struct
    {
        float alpha;
        spMixBlend blend;
        spMixDirection direction;
        float expected;
    } cases[] = {
        {0.5f, SP_MIX_BLEND_SETUP, SP_MIX_DIRECTION_OUT, 1.5f}, // toward +2
        {0.5f, SP_MIX_BLEND_SETUP, SP_MIX_DIRECTION_IN, -1.5f},
        {1, SP_MIX_BLEND_ADD, SP_MIX_DIRECTION_IN, -2},          // 1 + (-2 - 1)
        {1, SP_MIX_BLEND_REPLACE, SP_MIX_DIRECTION_IN, -2},
    };
    for (const auto& c : cases)
    {
        bone->scaleX = 1;
        // A value other than the setup scale, so that a write to y by the x timeline would show.
        bone->scaleY = 3;
        Apply(&timeline->super.super, -1, 0.5f, c.alpha, c.blend, c.direction);
        EXPECT_NEAR(c.expected, bone->scaleX, 1e-5) << c.blend << " " << c.direction;
        EXPECT_EQ(3.0f, bone->scaleY);
    }
}

TEST_F(TimelineFixture, HasTimelineAnswersEveryIdOfATimeline)
{
    spTranslateTimeline* timeline = spTranslateTimeline_create(1, 0, 3);
    spAnimation* animation = builder.Animation("a", {&timeline->super.super}, 1);
    // An id holds the property bit in its upper 32 bits and the bone index in the lower. A
    // translate timeline carries one id for x and one for y; the last id has the right property
    // but bone 4 instead of 3.
    const spPropertyId x = (2ull << 32) | 3, y = (4ull << 32) | 3, scale = (8ull << 32) | 3, other = (2ull << 32) | 4;
    EXPECT_TRUE(spAnimation_hasTimeline(animation, &x, 1));
    EXPECT_TRUE(spAnimation_hasTimeline(animation, &y, 1));
    EXPECT_FALSE(spAnimation_hasTimeline(animation, &scale, 1));
    EXPECT_FALSE(spAnimation_hasTimeline(animation, &other, 1));
}

// Makes one event per time, in the given order, and hands it to the timeline; the times have to be
// sorted already.
static spEventTimeline* Events(spEventData* data, std::vector<float> times)
{
    spEventTimeline* timeline = spEventTimeline_create((int)times.size());
    for (size_t i = 0; i < times.size(); ++i)
        spEventTimeline_setFrame(timeline, (int)i, spEvent_create(times[i], data));
    return timeline;
}

// Keys fire when they lie after lastTime and up to and including time. A lastTime greater than
// time means a loop: from 0.9 to 0.1 first 0.95 fires, then 0 and 0.05 from the start. Two keys at
// 0.5 both fire, and neither fires again when the next step begins at 0.5.
TEST_F(TimelineFixture, EventsFireAcrossTheLoopInOrder)
{
    spEventTimeline* timeline = Events(builder.Event("e"), {0, 0.05f, 0.5f, 0.5f, 0.95f});
    builder.Animation("a", {&timeline->super}, 1);
    Pose();
    spEventArray* fired = spArray_create<spEvent*>(4);
    const struct
    {
        float lastTime, time;
        std::vector<float> times;
    } cases[] = {
        {0.9f, 0.1f, {0.95f, 0, 0.05f}},
        {-1, 0, {0}},
        {0.1f, 0.5f, {0.5f, 0.5f}},
        {0.5f, 0.6f, {}},
        {0.95f, 0.99f, {}},
    };
    for (const auto& c : cases)
    {
        // The list only points to events of the timeline, so resetting the size loses nothing.
        fired->size = 0;
        Apply(&timeline->super, c.lastTime, c.time, 1, SP_MIX_BLEND_REPLACE, SP_MIX_DIRECTION_IN, fired);
        ASSERT_EQ((int)c.times.size(), fired->size) << c.lastTime << " " << c.time;
        for (size_t i = 0; i < c.times.size(); ++i)
            EXPECT_EQ(c.times[i], fired->items[i]->time);
    }
    spArray_dispose(fired);
}

// After a loop the keys from -1 fire; keys before it (a file may hold
// them) fire nothing and are not read past.
TEST_F(TimelineFixture, EventsKeyedBeforeALoopStartFireNothingAfterIt)
{
    spEventTimeline* timeline = Events(builder.Event("e"), {-5});
    builder.Animation("a", {&timeline->super}, 1);
    Pose();
    spEventArray* fired = spArray_create<spEvent*>(4);
    // Going from 1 to 0.5 counts as a loop; the second pass starts at -1 and so leaves the key at
    // -5 behind.
    Apply(&timeline->super, 1, 0.5f, 1, SP_MIX_BLEND_REPLACE, SP_MIX_DIRECTION_IN, fired);
    EXPECT_EQ(0, fired->size);
    spArray_dispose(fired);
}

// Three frames repeat every 2 * 3 - 2 = 4 steps, so step 3 shows frame 4 - 3 = 1. With one frame
// that period is 0, which must not become a divisor; the index stays 0.
TEST_F(TimelineFixture, PingpongSequence)
{
    spRegionAttachment* region = builder.Region(0, "region", 1, 1);
    for (int count : {3, 1})
    {
        SCOPED_TRACE(count);
        region->sequence = spSequence_create(count);
        spSequenceTimeline* timeline = spSequenceTimeline_create(1, 0, &region->super);
        spSequenceTimeline_setFrame(timeline, 0, 0, SP_SEQUENCE_MODE_PINGPONG, 0, 0.1f);
        // The builder is built once; the second round changes the sequence on the same region.
        if (!data)
            Pose();
        const int expected3[] = {0, 1, 2, 1, 0, 1};
        for (int step = 0; step < 6; ++step)
        {
            Apply(&timeline->super, -1, step * 0.1f, 1, SP_MIX_BLEND_REPLACE);
            EXPECT_EQ(count == 3 ? expected3[step] : 0, skeleton->slots[0]->sequenceIndex) << step;
        }
        spTimeline_dispose(&timeline->super);
        spSequence_dispose(region->sequence);
        // Cleared because the region lives on until TearDown and would otherwise free the sequence
        // a second time.
        region->sequence = nullptr;
    }
}

// A tiny delay steps more frames than an int holds: the index stays a
// frame of the sequence.
TEST_F(TimelineFixture, SequenceStepsBeyondAnIntStayInRange)
{
    spRegionAttachment* region = builder.Region(0, "region", 1, 1);
    region->sequence = spSequence_create(3);
    spSequenceTimeline* timeline = spSequenceTimeline_create(1, 0, &region->super);
    spSequenceTimeline_setFrame(timeline, 0, 0, SP_SEQUENCE_MODE_LOOP, 0, 1e-30f);
    Pose();
    // 1000 / 1e-30 is 1e33 steps: a float holds that, an int does not. Which frame results carries
    // no meaning, so just the range is checked.
    Apply(&timeline->super, -1, 1000.0f, 1, SP_MIX_BLEND_REPLACE);
    const int index = skeleton->slots[0]->sequenceIndex;
    EXPECT_TRUE(index >= 0 && index < 3) << index;
    spTimeline_dispose(&timeline->super);
    spSequence_dispose(region->sequence);
    region->sequence = nullptr;
}

// The timeline with alpha clamps the slot colour after writing, so 1.5 and 2 become 1; the one
// without alpha leaves red at 1.5.
TEST_F(TimelineFixture, ColourKeysClampOnlyWhereTheyShould)
{
    spRGBATimeline* rgba = spRGBATimeline_create(1, 0, 0);
    spRGBATimeline_setFrame(rgba, 0, 0, 1.5f, 0.5f, 0.25f, 2);
    spRGBTimeline* rgb = spRGBTimeline_create(1, 0, 0);
    spRGBTimeline_setFrame(rgb, 0, 0, 1.5f, 0.5f, 0.25f);
    builder.Animation("a", {&rgba->super.super, &rgb->super.super}, 1);
    Pose();
    spColor& color = skeleton->slots[0]->color;
    Apply(&rgba->super.super, -1, 0, 1, SP_MIX_BLEND_REPLACE);
    EXPECT_EQ(1.0f, color.r);
    EXPECT_EQ(1.0f, color.a);
    Apply(&rgb->super.super, -1, 0, 1, SP_MIX_BLEND_REPLACE);
    EXPECT_EQ(1.5f, color.r);
}

TEST_F(TimelineFixture, DrawOrderKeyOfNullRestoresSetupOrder)
{
    builder.Slot("second", 1);
    spDrawOrderTimeline* timeline = spDrawOrderTimeline_create(2, 2);
    // Entry i names the setup slot drawn at place i, so slot 1 comes first.
    const int swapped[] = {1, 0};
    spDrawOrderTimeline_setFrame(timeline, 0, 0, swapped);
    spDrawOrderTimeline_setFrame(timeline, 1, 1, nullptr);
    builder.Animation("a", {&timeline->super}, 1);
    Pose();
    Apply(&timeline->super, -1, 0.5f, 1, SP_MIX_BLEND_REPLACE);
    EXPECT_EQ(skeleton->slots[1], skeleton->drawOrder[0]);
    Apply(&timeline->super, -1, 1, 1, SP_MIX_BLEND_REPLACE);
    EXPECT_EQ(skeleton->slots[0], skeleton->drawOrder[0]);
}

// Both meshes share slot 0, but the keys belong to "mesh". While "other" is shown the slot must
// get no deform values, as they would bend the wrong vertices.
TEST_F(TimelineFixture, DeformFollowsTheShownMeshOnly)
{
    spMeshAttachment* mesh = builder.Mesh(0, "mesh", {0, 0, 1, 0, 0, 1}, {0, 1, 2});
    builder.Mesh(0, "other", {0, 0, 1, 0, 0, 1}, {0, 1, 2});
    spDeformTimeline* timeline = spDeformTimeline_create(1, 6, 0, 0, &mesh->super);
    const float offsets[] = {1, 1, 1, 1, 1, 1};
    spDeformTimeline_setFrame(timeline, 0, 0, offsets);
    builder.Animation("a", {&timeline->super.super}, 1);
    Pose();
    spSlot* slot = skeleton->slots[0];
    spSkeleton_setAttachment(skeleton, "slot", "other");
    Apply(&timeline->super.super, -1, 0.5f, 1, SP_MIX_BLEND_REPLACE);
    EXPECT_EQ(0, slot->deformCount);
    spSkeleton_setAttachment(skeleton, "slot", "mesh");
    Apply(&timeline->super.super, -1, 0.5f, 1, SP_MIX_BLEND_REPLACE);
    ASSERT_EQ(6, slot->deformCount);
    // Index 5 is the third vertex's y. Its setup value is 1 and the key says 1, and the result is
    // 1, not 2: the key's values are taken as they are, not added to the mesh.
    EXPECT_EQ(1.0f, slot->deform[5]);
}
