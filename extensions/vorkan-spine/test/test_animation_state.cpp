/*
 * Drives the spine animation state over a two-bone skeleton built in code and checks both the
 * resulting pose and the order of the events it fires. A test first creates its animations through
 * the fixture, then calls Start, which turns the builder's content into skeleton data, a skeleton
 * and a state. After that it sets entries on tracks and steps time with Frame. Record, installed
 * as the state's listener, turns each callback into a line of text in the log of the running
 * fixture, and tests compare that log with an expected list.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "skeleton_builder.h"
#include "spine/AnimationState.h"

static std::vector<std::string>* g_Log;

// The listener reaches the log through the global g_Log, which SetUp points at the current
// fixture. Event lines carry the key time in hundredths, so an event at 0.95 s in "loop" is logged
// as "event loop 95".
static void Record(spAnimationState*, spEventType type, spTrackEntry* entry, spEvent* event)
{
    // Indexed by spEventType, so the order must match that enum.
    static const char* NAMES[] = {"start", "interrupt", "end", "complete", "dispose", "event"};
    std::string line = std::string(NAMES[type]) + " " + entry->animation->name;
    if (event)
        line += " " + std::to_string((int)lroundf(event->time * 100));
    g_Log->push_back(line);
}

struct StateFixture : testing::Test
{
    void SetUp() override
    {
        g_Log = &log;
        // The root gets index 0 and "bone" index 1; the rotate and translate timelines below
        // address bone 1.
        builder.Bone("root", -1, 0, 0, 0, 0);
        builder.Bone("bone", 0, 0, 0, 0, 0);
        event = builder.Event("e");
    }
    // A single key at time 0 holds the same angle for the whole second of the animation, so a pose
    // depends on mixing and not on the time within it.
    spAnimation* Rotate(const char* name, float degrees)
    {
        spRotateTimeline* timeline = spRotateTimeline_create(1, 0, 1);
        spCurveTimeline1_setFrame(&timeline->super, 0, 0, degrees);
        return builder.Animation(name, {&timeline->super.super}, 1);
    }
    spAnimation* TranslateX(const char* name, float x)
    {
        spTranslateXTimeline* timeline = spTranslateXTimeline_create(1, 0, 1);
        spCurveTimeline1_setFrame(&timeline->super, 0, 0, x);
        return builder.Animation(name, {&timeline->super.super}, 1);
    }
    // Times must be ascending and lie within the 1 s duration. The event data comes from SetUp.
    spAnimation* WithEvents(const char* name, std::vector<float> times)
    {
        spEventTimeline* timeline = spEventTimeline_create((int)times.size());
        for (size_t i = 0; i < times.size(); ++i)
            spEventTimeline_setFrame(timeline, (int)i, spEvent_create(times[i], event));
        return builder.Animation(name, {&timeline->super}, 1);
    }
    // Call this after the last builder call, since the skeleton and state are made from what Build
    // returns. defaultMix is the crossfade in seconds between successive entries on a track; 0
    // switches at once.
    void Start(float defaultMix = 0)
    {
        data = builder.Build();
        skeleton = spSkeleton_create(data);
        stateData = spAnimationStateData_create(data);
        stateData->defaultMix = defaultMix;
        state = spAnimationState_create(stateData);
        state->listener = Record;
    }
    // Update moves the track times, apply poses the bones and fires the events passed, and the
    // world transforms are computed last from that pose. A delta of 0 still applies the entries.
    void Frame(float delta)
    {
        spAnimationState_update(state, delta);
        spAnimationState_apply(state, skeleton);
        spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_UPDATE);
    }
    void TearDown() override
    {
        // A test that never called Start has no state, and then Build runs below just to obtain
        // data to dispose. The state goes before the state data and skeleton data it refers to.
        if (state)
        {
            spAnimationState_dispose(state);
            spAnimationStateData_dispose(stateData);
            spSkeleton_dispose(skeleton);
        }
        spSkeletonData_dispose(data ? data : builder.Build());
    }
    std::vector<std::string> log;
    SkeletonBuilder builder;
    spEventData* event;
    spSkeletonData* data = nullptr;
    spSkeleton* skeleton = nullptr;
    spAnimationStateData* stateData = nullptr;
    spAnimationState* state = nullptr;
};

TEST_F(StateFixture, SecondSetBeforeApplyReplacesTheFirst)
{
    spAnimation* a = Rotate("a", 10);
    spAnimation* b = Rotate("b", 20);
    // With a default mix of 0.5 s, a mixDuration of 0 shows that the second entry does not fade
    // from the first, which was never applied.
    Start(0.5f);
    spAnimationState_setAnimation(state, 0, a, 1);
    spTrackEntry* second = spAnimationState_setAnimation(state, 0, b, 1);
    const std::vector<std::string> expected = {"start a", "interrupt a", "end a", "dispose a", "start b"};
    EXPECT_EQ(expected, log);
    EXPECT_EQ(nullptr, second->mixingFrom);
    EXPECT_EQ(0.0f, second->mixDuration);
}

TEST_F(StateFixture, LoopFiresCompleteBetweenItsEvents)
{
    spAnimation* loop = WithEvents("loop", {0.05f, 0.95f});
    Start();
    spAnimationState_setAnimation(state, 0, loop, 1);
    // This passes the event at 0.05 and stops short of 0.95. The next frame runs from 0.9 to 1.1,
    // so it fires 0.95, completes the loop, and then fires 0.05 of the second round.
    Frame(0.9f);
    log.clear();
    Frame(0.2f);
    const std::vector<std::string> expected = {"event loop 95", "complete loop", "event loop 5"};
    EXPECT_EQ(expected, log);
}

TEST_F(StateFixture, MixFrom170ToMinus170TurnsThrough180)
{
    spAnimation* from = Rotate("from", 170);
    spAnimation* to = Rotate("to", -170);
    Start(1);
    spAnimationState_setAnimation(state, 0, from, 1);
    // Applying "from" once makes it a pose to mix from; without this the second set would simply
    // replace it.
    Frame(0);
    spAnimationState_setAnimation(state, 0, to, 1);
    spBone* bone = skeleton->bones[1];
    for (int step = 0; step <= 10; ++step)
    {
        Frame(step == 0 ? 0 : 0.1f);
        // Brings the angle into 0 to 360, so that -170 reads as 190. The short way then runs from
        // 170 up to 190 with 180 halfway, while a turn the long way would leave the range.
        float r = fmodf(bone->rotation + 720, 360);
        EXPECT_GE(r, 169.9f) << step;
        EXPECT_LE(r, 190.1f) << step;
        if (step == 5)
            EXPECT_NEAR(180, r, 1e-2);
    }
}

TEST_F(StateFixture, AddTrackAtHalfAlphaAddsHalf)
{
    spAnimation* base = TranslateX("base", 10);
    spAnimation* layer = TranslateX("layer", 4);
    Start();
    spAnimationState_setAnimation(state, 0, base, 1);
    spTrackEntry* entry = spAnimationState_setAnimation(state, 1, layer, 1);
    // The blend and alpha are set before the first apply. Track 1 is applied on top of track 0,
    // giving 10 + 0.5 * 4 = 12.
    entry->mixBlend = SP_MIX_BLEND_ADD;
    entry->alpha = 0.5f;
    Frame(0.1f);
    EXPECT_NEAR(12, skeleton->bones[1]->x, 1e-5);
}

TEST_F(StateFixture, NonLoopingEntryEndsAfterItsTrackEnd)
{
    spAnimation* once = TranslateX("once", 10);
    Start();
    spTrackEntry* entry = spAnimationState_setAnimation(state, 0, once, 0);
    entry->trackEnd = 1;
    Frame(0.5f);
    EXPECT_NEAR(10, skeleton->bones[1]->x, 1e-5);
    // The track time reaches 1.1 here, past the end of 1, but the entry is removed only by the
    // following update, which looks at the time last applied.
    Frame(0.6f);
    log.clear();
    Frame(0.1f);
    const std::vector<std::string> expected = {"end once", "dispose once"};
    EXPECT_EQ(expected, log);
    EXPECT_EQ(nullptr, state->tracks[0]);
}

TEST_F(StateFixture, ClearTrackEndsTheEntryAndIgnoresUnknownTracks)
{
    spAnimation* a = Rotate("a", 10);
    Start();
    spAnimationState_setAnimation(state, 0, a, 1);
    // Just track 0 exists, so index 5 is out of range and the call leaves "a" in place for the
    // clear below.
    spAnimationState_clearTrack(state, 5);
    log.clear();
    spAnimationState_clearTrack(state, 0);
    const std::vector<std::string> expected = {"end a", "dispose a"};
    EXPECT_EQ(expected, log);
    EXPECT_FALSE(spAnimationState_apply(state, skeleton));
}

TEST_F(StateFixture, FiredEventBufferGrowsPastItsCapacity)
{
    std::vector<float> times;
    // The keys run from 0.0025 to 0.75 s, so the frame at time 0 fires none and the single step to
    // 0.9 must fire all 300.
    for (int i = 1; i <= 300; ++i)
        times.push_back(i / 400.0f);
    spAnimation* busy = WithEvents("busy", times);
    Start();
    spAnimationState_setAnimation(state, 0, busy, 0);
    Frame(0);
    log.clear();
    Frame(0.9f);
    int events = 0;
    for (const std::string& line : log)
        events += line.rfind("event", 0) == 0;
    EXPECT_EQ(300, events);
    // The buffer is emptied after the events have been delivered, so they do not fire again on the
    // next apply.
    EXPECT_EQ(0, state->firedEvents->size);
}

TEST_F(StateFixture, TrackIndexAboveTheCapIsRefused)
{
    spAnimation* a = Rotate("a", 10);
    Start();
    EXPECT_EQ(nullptr, spAnimationState_setAnimation(state, 1 << 30, a, 1));
    EXPECT_EQ(nullptr, spAnimationState_setAnimation(state, SP_MAX_TRACKS, a, 1));
    EXPECT_EQ(nullptr, spAnimationState_setAnimation(state, -1, a, 1));
    // Refused indices must not grow the track array. The highest accepted index, SP_MAX_TRACKS -
    // 1, grows it to exactly SP_MAX_TRACKS.
    EXPECT_EQ(0, state->tracksCount);
    EXPECT_NE(nullptr, spAnimationState_setAnimation(state, SP_MAX_TRACKS - 1, a, 1));
    EXPECT_EQ(SP_MAX_TRACKS, state->tracksCount);
}

TEST_F(StateFixture, SlotNoTrackKeysReturnsToItsSetupAttachment)
{
    builder.Slot("slot", 1, "a");
    builder.Region(0, "a", 1, 1);
    spRegionAttachment* b = builder.Region(0, "b", 1, 1);
    spAttachmentTimeline* timeline = spAttachmentTimeline_create(1, 0);
    spAttachmentTimeline_setFrame(timeline, 0, 0, "b");
    spAnimation* show = builder.Animation("show", {&timeline->super}, 1);
    spAnimation* other = Rotate("other", 10);
    Start(1);
    spAnimationState_setAnimation(state, 0, show, 1);
    Frame(0.1f);
    EXPECT_EQ(&b->super, skeleton->slots[0]->attachment);
    spAnimationState_setAnimation(state, 0, other, 1);
    // Only 0.1 s of the 1 s mix has passed, so "show" is still fading out, yet the slot already
    // has its setup attachment "a" because "other" has no key for it.
    Frame(0.1f);
    EXPECT_STREQ("a", skeleton->slots[0]->attachment->name);
}
