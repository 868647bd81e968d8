// The spine Lua module: playback with callbacks and options, cancelling,
// skins (the clear that frees shown attachments included), slots,
// attachments, physics nudges and the process-wide switches.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "spine/Constraints.h"
#include "spine/Skeleton.h"
#include "spine_model_groups.h"
#include "spine_props_scene.h"

using spinescene::PropsScene;
using namespace dmSpine;

namespace
{
    // Turns an empty slot into "(none)", so tests can compare strings without a null case. The
    // slot index is not checked and must exist in the skeleton.
    const char* SlotAttachment(const SpineModelComponent* c, int slot)
    {
        const spAttachment* a = c->m_SkeletonInstance->slots[slot]->attachment;
        return a ? a->name : "(none)";
    }

    // Errors and log lines carry more text around the message, such as the component's address, so
    // tests look for a part only.
    bool Contains(const std::string& text, const char* part)
    {
        return text.find(part) != std::string::npos;
    }
}

// A once-forward play with a callback: its event and then its completion
// reach the callback, the completion once with track 1; a loop never
// completes.
TEST(ScriptSpine, PlayAnimCallbacks)
{
    // The body is a lambda returning void, which the fatal ASSERT macros need. A failed one leaves
    // only the lambda.
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        // RunInScript gives back the error text, empty when the script ran through. The literals
        // are joined without line breaks, so a space must stand wherever two Lua words would meet,
        // as after the "end" that closes the if.
        ASSERT_EQ("", scene.RunInScript(
                          "calls = {}"
                          "spine.play_anim('/arm#spinemodel', 'swing', go.PLAYBACK_ONCE_FORWARD, {}, function(self, id, message, sender)"
                          "  calls[#calls + 1] = id"
                          "  if id == hash('spine_animation_done') then done = message"
                          "  else event = message end "
                          "end)"
                          "spine.play_anim('/tree#spinemodel', 'walk', go.PLAYBACK_LOOP_FORWARD, {}, function() looped = true end)"));
        // Thirty steps of 0.1 make 3 seconds, enough for "swing" to pass its event at 1 second and
        // finish. The looping "walk" gets the same time to show that its callback stays silent.
        for (int i = 0; i < 30; ++i)
            scene.Frame(0.1f);
        // The messages are Lua tables, so they are checked in Lua and the results left in globals,
        // which Global returns as text. The order counts too: calls[1] must be the event and
        // calls[2] the completion.
        scene.Lua("count = #calls first_event = calls[1] == hash('spine_event') last_done = calls[2] == hash('spine_animation_done')"
                  "done_ok = done.track == 1 and done.animation_id == hash('swing') and done.playback == go.PLAYBACK_ONCE_FORWARD "
                  "event_ok = event.event_id == hash('swing_peak') and event.animation_id == hash('swing') and event.integer == 7"
                  "  and event.float == 0.5 and event.string == hash('') and event.track == 1 and math.abs(event.t - 1) < 1e-6");
        EXPECT_EQ("2", scene.Global("count"));
        EXPECT_EQ("true", scene.Global("first_event"));
        EXPECT_EQ("true", scene.Global("last_done"));
        EXPECT_EQ("true", scene.Global("done_ok"));
        EXPECT_EQ("true", scene.Global("event_ok"));
        // The loop's callback did not run, so the global was not set and reads as nil.
        EXPECT_EQ("nil", scene.Global("looped"));
        // Track 1 in Lua is index 0 here. Once the play has completed, the track no longer holds
        // the callback.
        EXPECT_EQ(nullptr, scene.Model("/arm")->m_AnimationTracks[0].m_CallbackInfo);
    });
}

// Defaults without options, every option, the refusals (mix blend 5, an
// unknown animation) and tracks made up to the one played.
TEST(ScriptSpine, PlayAnimOptionsAndCancel)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        SpineModelComponent* tree = scene.Model("/tree");
        ASSERT_EQ("", scene.RunInScript("spine.play_anim('/tree#spinemodel', 'wave', go.PLAYBACK_LOOP_FORWARD)"));
        const spTrackEntry* plain = tree->m_AnimationTracks[0].m_AnimationInstance;
        ASSERT_NE(nullptr, plain);
        EXPECT_STREQ("wave", plain->animation->name);
        // Without options a play replaces the pose at full alpha and normal rate, with no blend
        // time.
        EXPECT_EQ(SP_MIX_BLEND_REPLACE, plain->mixBlend);
        EXPECT_FLOAT_EQ(1.0f, plain->alpha);
        EXPECT_FLOAT_EQ(1.0f, plain->timeScale);
        EXPECT_FLOAT_EQ(0.0f, plain->mixDuration);
        EXPECT_TRUE(plain->loop);

        {
            CapturedLog log;
            // Both refusals go to the log and raise no Lua error, so the script's result stays
            // empty.
            ASSERT_EQ("", scene.RunInScript("spine.play_anim('/tree#spinemodel', 'walk', 1, {track = 2, mix_blend = 5}, function() end)"
                                            "spine.play_anim('/tree#spinemodel', 'skip', 1)"));
            EXPECT_TRUE(Contains(log.Text(), "Invalid mix_blend value: '5'")) << log.Text();
            EXPECT_TRUE(Contains(log.Text(), "Failed to run animation 'skip' on component")) << log.Text();
            // The refused play on track 2 added no track, and the unknown animation did not
            // disturb the one already playing on track 1.
            EXPECT_EQ(1u, tree->m_AnimationTracks.Size());
            EXPECT_STREQ("wave", tree->m_AnimationTracks[0].m_AnimationInstance->animation->name);
        }

        ASSERT_EQ("", scene.RunInScript("spine.play_anim('/tree#spinemodel', 'walk', go.PLAYBACK_ONCE_BACKWARD, {track = 3, "
                                        "blend_duration = 0.5, offset = 0.5, playback_rate = 2, mix_blend = spine.MIX_BLEND_ADD, alpha = 0.5})"));
        // Playing on track 3 grows the array to three. The track in between exists without an
        // animation, so code that walks the tracks has to allow for null.
        ASSERT_EQ(3u, tree->m_AnimationTracks.Size());
        EXPECT_EQ(nullptr, tree->m_AnimationTracks[1].m_AnimationInstance);
        const spTrackEntry* third = tree->m_AnimationTracks[2].m_AnimationInstance;
        ASSERT_NE(nullptr, third);
        EXPECT_EQ(SP_MIX_BLEND_ADD, third->mixBlend);
        EXPECT_FLOAT_EQ(0.5f, third->alpha);
        EXPECT_FLOAT_EQ(2.0f, third->timeScale);
        EXPECT_FLOAT_EQ(0.5f, third->mixDuration);
        // Backward playback is a flag on the entry; its track time still counts up.
        EXPECT_TRUE(third->reverse);
        // The offset plus one frame of 1/60 second at rate 2: 0.5 + 0.0333 = 0.5333.
        EXPECT_NEAR(0.5f + 2.0f / 60.0f, third->trackTime, 1e-4f);

        // The cancelled track stays in the array with a null entry, and track 1 plays on.
        ASSERT_EQ("", scene.RunInScript("spine.cancel('/tree#spinemodel', {track = 3})"));
        EXPECT_EQ(nullptr, tree->m_AnimationTracks[2].m_AnimationInstance);
        EXPECT_NE(nullptr, tree->m_AnimationTracks[0].m_AnimationInstance);
        // Without a track option this stops track 1, the only one still playing at this point.
        ASSERT_EQ("", scene.RunInScript("spine.cancel('/tree#spinemodel')"));
        EXPECT_EQ(nullptr, tree->m_AnimationTracks[0].m_AnimationInstance);

        // Lua joins the four numbers into one string, so a single comparison pins their values to
        // 0, 1, 2 and 3.
        ASSERT_EQ("", scene.RunInScript("constants = spine.MIX_BLEND_SETUP .. spine.MIX_BLEND_FIRST .. spine.MIX_BLEND_REPLACE .. spine.MIX_BLEND_ADD"));
        EXPECT_EQ("0123", scene.Global("constants"));
    });
}

// Instancing, level of detail and profiling are process-wide.
TEST(ScriptSpine, Switches)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        // Levels are cut to whole numbers and held within 0 to 9: 12.7 becomes 9, -3 becomes 0,
        // 4.9 becomes 4. Instancing takes a truth value, so 1 turns it on and nil off. The stats
        // are read with instancing off and level 2, hence no groups. These settings outlive the
        // scene, so the script ends with instancing and profiling off and the level at 0.
        ASSERT_EQ("", scene.RunInScript(
                          "lods = {} for _, v in ipairs({12.7, -3, 4.9, 9}) do spine.set_animation_lod(v) lods[#lods + 1] = spine.get_animation_lod() end "
                          "lods = table.concat(lods, ' ')"
                          "spine.enable_animation_instancing(1) on = spine.get_animation_instancing()"
                          "spine.enable_animation_instancing(nil) off = spine.get_animation_instancing()"
                          "spine.set_animation_lod(2)"
                          "local stats = spine.get_world_instancing_stats('/tree#spinemodel')"
                          "stats_ok = #stats.groups == 0 and stats.group_count == 0 and stats.lod_level == 2 and stats.instancing_enabled == false "
                          "spine.enable_per_instance_profiling(true) spine.enable_per_instance_profiling(false)"
                          "spine.set_animation_lod(0)"));
        EXPECT_EQ("9 0 4 9", scene.Global("lods"));
        EXPECT_EQ("true", scene.Global("on"));
        EXPECT_EQ("false", scene.Global("off"));
        EXPECT_EQ("true", scene.Global("stats_ok"));
    });
}

// Skins through the module; a cleared skin resets the slots of every model
// of the scene that showed one of its attachments.
TEST(ScriptSpine, SkinsAndTheirErrors)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        SpineModelComponent* tree = scene.Model("/tree");
        SpineModelComponent* twin = scene.Model("/twin");
        // Kept as an address, so later checks prove that the very same attachment is back and not
        // just one of the same name.
        const spAttachment* default_body = tree->m_SkeletonInstance->slots[0]->attachment;
        // A skin can be named by a string or by a hash.
        ASSERT_EQ("", scene.RunInScript("spine.set_skin('/tree#spinemodel', 'night') spine.set_skin('/twin#spinemodel', hash('night'))"));
        ASSERT_NE(default_body, tree->m_SkeletonInstance->slots[0]->attachment);
        // Both models show the same attachment object, so freeing it through one of them concerns
        // the other too.
        EXPECT_EQ(tree->m_SkeletonInstance->slots[0]->attachment, twin->m_SkeletonInstance->slots[0]->attachment);

        ASSERT_EQ("", scene.RunInScript("spine.clear_skin('/tree#spinemodel', 'night')"));
        EXPECT_EQ(default_body, tree->m_SkeletonInstance->slots[0]->attachment);
        EXPECT_EQ(default_body, twin->m_SkeletonInstance->slots[0]->attachment);
        // Runs a frame on the reset slots, so that updating the scene after the clear is covered
        // as well.
        scene.Frame();

        // The target skin comes first and the source second, and nil names the default skin.
        // "night" was emptied by the clear and is filled here from the default skin.
        ASSERT_EQ("", scene.RunInScript("spine.add_skin('/tree#spinemodel', 'night', nil) spine.set_skin('/tree#spinemodel', nil)"
                                        "spine.copy_skin('/tree#spinemodel', 'night', nil)"));
        EXPECT_STREQ("body", SlotAttachment(tree, 0));
        EXPECT_EQ(dmHashString64("default"), dmHashString64(tree->m_SkeletonInstance->skin->name));

        struct Case
        {
            const char* code;
            const char* error;
        };
        // A failing skin call raises a Lua error, where a refused play_anim only logs. In the last
        // case the nil source is reported as "default"; the skin that cannot be found is the
        // target, "plaid".
        const Case cases[] = {
            {"spine.set_skin('/tree#spinemodel', 'plaid')", "failed to set spine skin 'plaid' in component "},
            {"spine.clear_skin('/tree#spinemodel', 'plaid')", "failed to clear spine skin 'plaid' in component "},
            {"spine.copy_skin('/tree#spinemodel', 'night', 'plaid')", "failed to copy spine skin 'plaid' to spine skin 'night' in component "},
            {"spine.add_skin('/tree#spinemodel', 'plaid', nil)", "failed to add spine skin 'default' to spine skin 'plaid' in component "},
        };
        for (const Case& c : cases)
        {
            const std::string error = scene.RunInScript(c.code);
            EXPECT_TRUE(Contains(error, c.error)) << c.code << ": " << error;
            EXPECT_TRUE(Contains(error, "/tree#spinemodel")) << error;
        }
    });
}

// Slot colours, attachments and physics nudges, and their errors.
TEST(ScriptSpine, SlotsAttachmentsAndPhysics)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        SpineModelComponent* tree = scene.Model("/tree");
        ASSERT_EQ("", scene.RunInScript("spine.set_slot_color('/tree#spinemodel', 'hat', vmath.vector4(0.1, 0.2, 0.3, 0.4))"
                                        "spine.set_attachment('/tree#spinemodel', 'hat', 'cap')"));
        // A reference into the live slot. The vector's y and w arrive as green and alpha.
        const spColor& color = tree->m_SkeletonInstance->slots[1]->color;
        EXPECT_FLOAT_EQ(0.2f, color.g);
        EXPECT_FLOAT_EQ(0.4f, color.a);
        EXPECT_STREQ("cap", SlotAttachment(tree, 1));
        // nil in place of a name empties the slot.
        ASSERT_EQ("", scene.RunInScript("spine.set_attachment('/tree#spinemodel', 'hat', nil)"));
        EXPECT_STREQ("(none)", SlotAttachment(tree, 1));

        struct Case
        {
            const char* code;
            const char* error;
        };
        // "body" is what slot 0 shows, but names are looked up per slot, so "hat" refuses it just
        // like the unknown "crown". Resetting an unknown slot has a message of its own. The last
        // case passes a number where play_anim wants its options table, which raises an error
        // instead of a log line.
        const Case cases[] = {
            {"spine.set_slot_color('/tree#spinemodel', 'wing', vmath.vector4())", "failed to set color in slot 'wing' in component "},
            {"spine.set_attachment('/tree#spinemodel', 'hat', 'crown')", "failed to set attachment 'crown' to slot 'hat' in component "},
            {"spine.set_attachment('/tree#spinemodel', 'hat', 'body')", "failed to set attachment 'body' to slot 'hat' in component "},
            {"spine.set_attachment('/tree#spinemodel', 'wing', nil)", "failed to reset attachment in slot 'wing' in component "},
            {"spine.play_anim('/tree#spinemodel', 'walk', 1, 7)", "table expected"},
        };
        for (const Case& c : cases)
        {
            const std::string error = scene.RunInScript(c.code);
            EXPECT_TRUE(Contains(error, c.error)) << c.code << ": " << error;
        }

        // Disabled, the model's physics stays where the nudges put it.
        ASSERT_EQ("", scene.RunInScript("msg.post('/tree#spinemodel', 'disable')"));
        // Posted messages are queued, so a frame runs before the positions are read. Were the
        // model still enabled, the simulation could move them between the checks.
        scene.Frame();
        const spPhysicsConstraint* sway = tree->m_SkeletonInstance->physicsConstraints[0];
        // Copied by value, because the nudges below change the constraint in place.
        const float x = sway->positionX, y = sway->positionY;
        ASSERT_EQ("", scene.RunInScript("spine.physics_translate('/tree#spinemodel', vmath.vector3(3, 4, 0))"));
        // A nudge by (3, 4) is subtracted from the stored position, so both coordinates move the
        // opposite way.
        EXPECT_FLOAT_EQ(x - 3.0f, sway->positionX);
        EXPECT_FLOAT_EQ(y - 4.0f, sway->positionY);
        // A half turn about the point itself leaves it there.
        const std::string rotate = "spine.physics_rotate('/tree#spinemodel', vmath.vector3(" + std::to_string(sway->positionX) + ", " +
                                   std::to_string(sway->positionY) + ", 0), 180)";
        // The angle is in degrees. std::to_string keeps six decimals, so the pivot can be a hair
        // off the point, and the check allows a small difference.
        ASSERT_EQ("", scene.RunInScript(rotate));
        EXPECT_NEAR(x - 3.0f, sway->positionX, 1e-3f);
        // A quarter turn about the origin shifts a point (x, y) by |x + y| + |x - y| in total,
        // which is twice its larger coordinate: 8 for (3, 4). The check therefore needs the point
        // to lie more than 0.5 from the origin along one axis.
        ASSERT_EQ("", scene.RunInScript("spine.physics_rotate('/tree#spinemodel', vmath.vector3(0, 0, 0), 90)"));
        EXPECT_GT(fabsf(sway->positionX - (x - 3.0f)) + fabsf(sway->positionY - (y - 4.0f)), 1.0f);
    });
}
