// Playing and cancelling on a spine model's tracks, and what reports back:
// Lua callbacks and the "spine_animation_done" / "spine_event" messages.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "spine/Animation.h"
#include "spine_model_scene.h"

using spinescene::SpineScene;
using namespace dmSpine;

// A once-forward play with a callback: the event and then the completion
// reach it, the completion once, and the callback is let go; a loop never
// completes.
TEST(SpinePlayback, OnceForwardCallback)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window);
        // The first callback counts messages by their id, so a repeated completion would show as
        // 2. The second only records whether a completion ever came for the loop. Playback 1 is
        // once forward and 4 is loop forward.
        scene.Lua("counts = {}"
                  "test_update = function(self)"
                  "  if started then return end"
                  "  started = true"
                  "  play_anim('/arm#spinemodel', 'lift', 1, {}, function(self, id, message, sender)"
                  "    counts[id] = (counts[id] or 0) + 1"
                  "    if id == hash('spine_animation_done') then"
                  "      done_track = message.track done_anim = message.animation_id done_playback = message.playback"
                  "      done_sender = sender"
                  "    else event_string = message.string event_track = message.track end"
                  "  end)"
                  "  play_anim('/other#spinemodel', 'swing', 4, {}, function(self, id) if id == hash('spine_animation_done') then"
                  "    loop_done = true end end)"
                  " end");
        // 3 s in all: "lift" has long ended, and the 2 s "swing" has passed its end once, where a
        // loop could wrongly report completion.
        for (int i = 0; i < 30; ++i)
            scene.Frame(0.1f);
        // Hashes are compared inside Lua and come out as true or false, because the test reads
        // globals as text.
        scene.Lua("done_count = counts[hash('spine_animation_done')] event_count = counts[hash('spine_event')]"
                  "same_anim = done_anim == hash('lift') from_arm = done_sender.path == hash('/arm') and done_sender.fragment == hash('spinemodel')"
                  "clank = event_string == hash('clank')");
        EXPECT_EQ("1", scene.Global("done_count"));
        EXPECT_EQ("1", scene.Global("event_count"));
        // Scripts see tracks counted from 1, so this is the component's track 0.
        EXPECT_EQ("1", scene.Global("done_track"));
        EXPECT_EQ("1", scene.Global("done_playback"));
        EXPECT_EQ("1", scene.Global("event_track"));
        EXPECT_EQ("true", scene.Global("same_anim"));
        EXPECT_EQ("true", scene.Global("from_arm"));
        EXPECT_EQ("true", scene.Global("clank"));
        EXPECT_EQ("nil", scene.Global("loop_done"));
        SpineModelComponent* arm = scene.Model("/arm");
        // The finished play has let go of its callback, while the loop on the other model keeps
        // its own, since it may still have events to report.
        EXPECT_EQ(nullptr, arm->m_AnimationTracks[0].m_CallbackInfo);
        EXPECT_NE(nullptr, scene.Model("/other")->m_AnimationTracks[0].m_CallbackInfo);
    });
}

// Without a callback the reports are messages to the playing script.
TEST(SpinePlayback, MessagesToThePlayer)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window);
        // No function is passed to either play, so test_message receives the reports. It keeps the
        // first "swing_peak" and counts completions, which lets a doubled message show up.
        scene.Lua("test_update = function(self)"
                  "  if started then return end"
                  "  started = true"
                  "  play_anim('/arm#spinemodel', 'swing', 4, {})"
                  "  play_anim('/other#spinemodel', 'lift', 1, {track = 2})"
                  " end "
                  "test_message = function(self, id, message, sender)"
                  "  if id == hash('spine_event') and message.event_id == hash('swing_peak') and not event then event = message"
                  "  elseif id == hash('spine_animation_done') then done = message done_count = (done_count or 0) + 1 end"
                  " end");
        // 1.4 s is past the "swing_peak" at 1 s and short of the loop's end at 2 s, and it is
        // enough for "lift" to finish.
        for (int i = 0; i < 14; ++i)
            scene.Frame(0.1f);
        // The integer and 0.5 are compared exactly, as both are stored without rounding; the event
        // time gets a small tolerance.
        scene.Lua("peak = event.animation_id == hash('swing') "
                  "  and event.string == hash('') and event.integer == 7 and event.float == 0.5 and event.track == 1"
                  "  and math.abs(event.t - 1) < 1e-6 and event.blend_weight == 0 "
                  "lift = done.animation_id == hash('lift') and done.track == 2 and done.playback == 1");
        EXPECT_EQ("true", scene.Global("peak"));
        EXPECT_EQ("true", scene.Global("lift"));
        EXPECT_EQ("1", scene.Global("done_count"));
    });
}

// A completion callback that plays its track again keeps the new callback,
// which then runs on the next completion; the first is destroyed after it
// returns.
TEST(SpinePlayback, CallbackReplayingItsTrack)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window);
        // The inner play runs while the outer callback is still executing, on the track that
        // callback belongs to. Events are ignored in both, because "lift" reports one before it
        // completes.
        scene.Lua("test_update = function(self)"
                  "  if started then return end"
                  "  started = true"
                  "  play_anim('/arm#spinemodel', 'lift', 1, {}, function(self, id)"
                  "    if id ~= hash('spine_animation_done') then return end"
                  "    first = (first or 0) + 1"
                  "    play_anim('/arm#spinemodel', 'lift', 1, {}, function(self, id)"
                  "      if id == hash('spine_animation_done') then second = (second or 0) + 1 end end)"
                  "  end)"
                  " end");
        // 0.8 s lets the first "lift" complete but not the second, so the state between the two
        // completions can be checked.
        for (int i = 0; i < 8; ++i)
            scene.Frame(0.1f);
        EXPECT_EQ("1", scene.Global("first"));
        SpineModelComponent* arm = scene.Model("/arm");
        // This is the inner callback: the cleanup after the first completion must not clear what
        // the callback itself has just put on the track.
        EXPECT_NE(nullptr, arm->m_AnimationTracks[0].m_CallbackInfo);
        // The first callback waited in this list while it was running and has been destroyed by
        // the end of the frame.
        EXPECT_EQ(0u, arm->m_CallbacksToDestroy.Size());
        // Eight more frames bring the second play to its end; first staying at 1 shows that the
        // old callback was not run again.
        for (int i = 0; i < 8; ++i)
            scene.Frame(0.1f);
        EXPECT_EQ("1", scene.Global("first"));
        EXPECT_EQ("1", scene.Global("second"));
        EXPECT_EQ(nullptr, arm->m_AnimationTracks[0].m_CallbackInfo);
    });
}

// Track creation, the entry's settings from the play arguments, refusals
// with their log lines, and cancelling.
TEST(SpinePlayback, TracksEntriesAndRefusals)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window);
        SpineModelComponent* arm = scene.Model("/arm");
        const HashValue64 swing = dmHashString64("swing");

        // The numbers are a blend time of 0.3, an offset of 5, a speed of 2, track index 2, mix
        // blend 7 and a weight of 0.5. Indices here count from 0, so the array grows to three
        // tracks and index 1 is filled with an empty one.
        ASSERT_TRUE(PlayAnimation(arm, swing, SPINE_PLAYBACK_ONCE_BACKWARD, 0.3f, 5.0f, 2.0f, 2, 7, 0.5f));
        ASSERT_EQ(3u, arm->m_AnimationTracks.Size());
        // This refers into the track array, so it must not be used after the play on index 255
        // below, which makes the array grow.
        const SpineAnimationTrack& filler = arm->m_AnimationTracks[1];
        EXPECT_EQ(nullptr, filler.m_AnimationInstance);
        EXPECT_EQ(nullptr, filler.m_CallbackInfo);
        EXPECT_FLOAT_EQ(1.0f, filler.m_SavedTimeScale);
        const spTrackEntry* e = arm->m_AnimationTracks[2].m_AnimationInstance;
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(2, e->trackIndex);
        EXPECT_FLOAT_EQ(e->animationEnd, e->trackTime); // the offset past the end starts at the end
        EXPECT_FLOAT_EQ(2.0f, e->animationEnd);
        // 7 is no mix blend of the Spine runtime, and the entry falls back to replace.
        EXPECT_EQ(SP_MIX_BLEND_REPLACE, e->mixBlend);
        EXPECT_TRUE(e->reverse);
        EXPECT_FALSE(e->loop);
        EXPECT_FLOAT_EQ(0.3f, e->mixDuration);
        EXPECT_FLOAT_EQ(2.0f, e->timeScale);
        EXPECT_FLOAT_EQ(0.5f, e->alpha);

        // Each row gives the playback mode and mix blend passed in, then the loop and reverse
        // values expected on the entry. Ping-pong starts forward, so its reverse is 0.
        struct Play
        {
            int32_t m_Playback, m_MixBlend, m_Loop, m_Reverse;
        } plays[] = {{SPINE_PLAYBACK_LOOP_BACKWARD, 3, 1, 1}, {SPINE_PLAYBACK_LOOP_PINGPONG, 0, 1, 0}, {SPINE_PLAYBACK_ONCE_FORWARD, 1, 0, 0}};
        for (const Play& p : plays)
        {
            // Each row plays on the same track and replaces the one before. The offset of -1 is
            // raised to 0, the lower counterpart of the offset past the end.
            ASSERT_TRUE(PlayAnimation(arm, swing, p.m_Playback, 0.0f, -1.0f, 1.0f, 1, p.m_MixBlend, 1.0f));
            const spTrackEntry* entry = arm->m_AnimationTracks[1].m_AnimationInstance;
            EXPECT_EQ(p.m_Loop, entry->loop) << p.m_Playback;
            EXPECT_EQ(p.m_Reverse, entry->reverse) << p.m_Playback;
            EXPECT_EQ(p.m_MixBlend, (int32_t)entry->mixBlend) << p.m_Playback;
            EXPECT_FLOAT_EQ(0.0f, entry->trackTime) << p.m_Playback;
        }
        // 255 is the highest index accepted, and playing on it extends the array to 256 tracks.
        EXPECT_TRUE(PlayAnimation(arm, swing, SPINE_PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, 255, 2, 1.0f));

        struct Refusal
        {
            const char* m_Animation;
            int32_t     m_Track;
            const char* m_Line;
        } refusals[] = {
            {"nope", 0, "No animation 'nope' found"},
            {"swing", -1, "Invalid track index -1"},
            {"swing", 256, "Invalid track index 256"},
            {"swing", 100000, "Invalid track index 100000"},
        };
        for (const Refusal& r : refusals)
        {
            // A new capture for each row keeps a line logged by an earlier refusal from satisfying
            // this one.
            CapturedLog log;
            EXPECT_FALSE(PlayAnimation(arm, dmHashString64(r.m_Animation), SPINE_PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, r.m_Track, 2,
                                       1.0f));
            EXPECT_TRUE(log.Contains(r.m_Line)) << r.m_Line << ": " << log.Text();
        }
        // The refused plays added nothing, not even for index 256, which is the first one past the
        // end.
        EXPECT_EQ(256u, arm->m_AnimationTracks.Size());

        dmGameSystemDDF::SpineCancelAnimation cancel;
        // Cancelling counts tracks from 1 like the scripts do, so 3 clears index 2 and leaves
        // index 0 playing.
        cancel.m_Track = 3;
        EXPECT_TRUE(CompSpineModelCancelAnimation(arm, &cancel));
        EXPECT_EQ(nullptr, arm->m_AnimationTracks[2].m_AnimationInstance);
        EXPECT_NE(nullptr, arm->m_AnimationTracks[0].m_AnimationInstance);
        // A track past the end is accepted and changes nothing, whereas -1 cancels all of them.
        cancel.m_Track = 1000;
        EXPECT_TRUE(CompSpineModelCancelAnimation(arm, &cancel));
        cancel.m_Track = -1;
        EXPECT_TRUE(CompSpineModelCancelAnimation(arm, &cancel));
        for (uint32_t i = 0; i < arm->m_AnimationTracks.Size(); ++i)
            EXPECT_EQ(nullptr, arm->m_AnimationTracks[i].m_AnimationInstance) << i;
        EXPECT_FALSE(arm->m_Flags & SPINE_FLAG_HAS_LISTENER);
        // One frame with 256 empty tracks checks that the update copes with tracks that have no
        // entry.
        scene.Frame(0.1f);
    });
}

// The listener flag follows the tracks that report to someone.
TEST(SpinePlayback, ListenerFlagFollowsTheTracks)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window);
        SpineModelComponent* arm = scene.Model("/arm");
        // The default animation was started by the component and not by a script, so it has nobody
        // to report to.
        EXPECT_FALSE(arm->m_Flags & SPINE_FLAG_HAS_LISTENER);
        // The play has no callback, yet it reports by message to the script that called it, and
        // that is enough to raise the flag.
        scene.Lua("test_update = function(self) if not started then started = play_anim('/arm#spinemodel', 'swing', 4, {track = 2}) end end");
        ASSERT_TRUE(scene.FramesUntil("started"));
        EXPECT_TRUE(arm->m_Flags & SPINE_FLAG_HAS_LISTENER);
        dmGameSystemDDF::SpineCancelAnimation cancel;
        // Track 1 is the default animation. Ending it must not clear the flag while track 2 still
        // reports to the script.
        cancel.m_Track = 1;
        CompSpineModelCancelAnimation(arm, &cancel);
        EXPECT_TRUE(arm->m_Flags & SPINE_FLAG_HAS_LISTENER);
        cancel.m_Track = 2;
        CompSpineModelCancelAnimation(arm, &cancel);
        EXPECT_FALSE(arm->m_Flags & SPINE_FLAG_HAS_LISTENER);
    });
}
