// Spine nodes of a packed GUI scene drawn headless on Mesa: description
// setup and bone nodes, playback with callbacks, tracks, cursor and rate,
// skins, IK targets, cloning, the "spine_scene" property and reloads.

#include "gui_spine_scene.h"

#include <string>

#include "res_spine.h"
#include "spine/Skeleton.h"

using guispine::Rgb;
using guispine::SpineGuiScene;

namespace
{
    const Rgb BLACK = {0, 0, 0};
    const Rgb RED = {255, 0, 0};
    const Rgb GREEN = {0, 255, 0};
    const Rgb BLUE = {0, 0, 255};

    // Runs the code with `n` bound to the node of that id.
    std::string RunOn(SpineGuiScene& scene, const char* id, const std::string& code)
    {
        // An empty result means that the code ran without error; otherwise it is the error text,
        // which the tests search for their message. n is local to this one chunk, so code that
        // needs a node in a later call has to store it in a global.
        return scene.RunInScene(("local n = gui.get_node('" + std::string(id) + "')\n" + code).c_str());
    }

    uint32_t RefCount(SpineGuiScene& scene, const char* path)
    {
        HResourceDescriptor rd = 0;
        // Looking up the descriptor takes no reference, so asking does not change the count. A
        // path that is not loaded counts as 0.
        if (dmResource::GetDescriptor(scene.m_Factory, path, &rd) != dmResource::RESULT_OK)
            return 0;
        return rd->m_ReferenceCount;
    }

    dmGameObject::PropertyResult SetOverride(SpineGuiScene& scene, const char* key, const char* path)
    {
        // The key is the name under which the GUI knows the spine scene, and the value is the hash
        // of the resource path that is to replace it. The result is handed back so that a test can
        // assert on it.
        dmGameObject::HInstance hud = dmGameObject::GetInstanceFromIdentifier(scene.m_Collection, dmHashString64("/hud"));
        dmGameObject::PropertyOptions options;
        dmGameObject::AddPropertyOptionsKey(&options, dmHashString64(key));
        return dmGameObject::SetProperty(hud, dmHashString64("gui"), dmHashString64("spine_scene"), options,
                                         dmGameObject::PropertyVar(dmHashString64(path)));
    }

    // The node that a Lua global of the scene's script holds.
    dmGui::HNode GlobalNode(SpineGuiScene& scene, const char* name)
    {
        // Meant for nodes that were created or cloned at run time and that the script keeps in a
        // global.
        lua_getglobal(scene.L, name);
        const dmGui::HNode node = dmGui::LuaToNode(scene.L, -1);
        lua_pop(scene.L, 1);
        return node;
    }

    // At the default dt, 60 steps make one second: the runs of 80 and 130 steps below last about
    // 1.33 s and 2.17 s.
    void Steps(SpineGuiScene& scene, uint32_t count, float dt = 1.0f / 60.0f)
    {
        for (uint32_t i = 0; i < count; ++i)
            scene.Step(dt);
    }
}

// The description sets a node up: its bone nodes in pre-order with their
// ids, skins and default animation; a node without spine scene has none
// and draws nothing; the skeleton's regions are drawn where the pose puts them.
TEST(GuiSpineNode, DescriptionSetsNodesUpAndTheyDraw)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineGuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        scene.Step();
        scene.Step();

        dmSpine::InternalGuiNode* crane = scene.Record("crane");
        ASSERT_NE(nullptr, crane);
        ASSERT_NE(nullptr, crane->m_SkeletonInstance);
        ASSERT_EQ(4u, crane->m_BonesNodes.Size());
        // Later tests rely on this order when they use indices: 1 is the arm and 3 is the target
        // bone.
        const char* order[] = {"root", "arm", "hand", "target"};
        for (uint32_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(dmHashString64(order[i]), crane->m_BonesNameHashes[i]) << i;
            EXPECT_EQ(dmHashString64((std::string("crane/") + order[i]).c_str()), crane->m_BonesIds[i]) << i;
            EXPECT_TRUE(dmGui::GetNodeIsBone(scene.Scene(), crane->m_BonesNodes[i]));
            // Each bone node hangs directly from the spine node, not from the node of its parent
            // bone, although the ids and the order follow the skeleton.
            EXPECT_EQ(scene.Node("crane"), dmGui::GetNodeParent(scene.Scene(), crane->m_BonesNodes[i]));
        }
        EXPECT_EQ(0u, crane->m_AnimationTracks.Size());

        // The twin plays its default animation looping and shows the gold skin; no bone nodes.
        dmSpine::InternalGuiNode* twin = scene.Record("twin");
        ASSERT_NE(nullptr, twin);
        EXPECT_EQ(0u, twin->m_BonesNodes.Size());
        ASSERT_EQ(1u, twin->m_AnimationTracks.Size());
        EXPECT_EQ(dmHashString64("wave"), twin->m_AnimationTracks[0].m_AnimationId);
        EXPECT_EQ(dmGui::PLAYBACK_LOOP_FORWARD, twin->m_AnimationTracks[0].m_Playback);
        EXPECT_EQ(dmHashString64("gold"), twin->m_SkinId);
        // Checks the live skeleton as well as the stored id, since the id alone would not show
        // that the skin was applied.
        EXPECT_STREQ("gold", twin->m_SkeletonInstance->skin->name);

        dmSpine::InternalGuiNode* empty = scene.Record("empty");
        ASSERT_NE(nullptr, empty);
        // A node without spine scene still has a record, but no skeleton or animation state. Code
        // that takes a record has to allow for null here.
        EXPECT_EQ(nullptr, empty->m_SkeletonInstance);
        EXPECT_EQ(nullptr, empty->m_AnimationStateInstance);

        // The red body (40 x 40 around the node) and the green arm to its right (x 200..240).
        EXPECT_EQ(RED, scene.PixelAt(190, 200));
        // (184, 216) lies near a corner of the body. (230, 200) is past the body's right edge at
        // 220, so the arm alone covers it. (200, 230) and (245, 200) lie outside both.
        EXPECT_EQ(RED, scene.PixelAt(184, 216));
        EXPECT_EQ(GREEN, scene.PixelAt(230, 200));
        EXPECT_EQ(BLACK, scene.PixelAt(200, 230));
        EXPECT_EQ(BLACK, scene.PixelAt(245, 200));
        // The twin's arm shows the gold skin's yellow region.
        EXPECT_EQ((Rgb{255, 255, 0}), scene.PixelAt(505, 200));
        // Nothing around the empty node.
        uint32_t inside = 0, outside = 0;
        // The outside count is not checked, because the other nodes light pixels there.
        scene.CountLit(560, 460, 640, 540, 0, &inside, &outside);
        EXPECT_EQ(0u, inside);
    });
}

// A once animation calls its callback once with (self, node, the
// message id, the message) and releases it; a callback that plays again
// keeps the new one; a loop reports events but never completes.
TEST(GuiSpinePlayback, CallbacksOfOnceAndLoop)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineGuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        scene.Step();
        ASSERT_EQ("", RunOn(scene, "crane", R"(
            gui.play_spine_anim(n, "swing", gui.PLAYBACK_ONCE_FORWARD, {}, function(self, node, id, message)
                if id == hash("spine_event") then
                    table.insert(gui_log, "event")
                    return
                end
                table.insert(gui_log, string.format("done %s %s %d %d %s", tostring(node == n), tostring(id == hash("spine_animation_done")),
                    message.track, message.playback, tostring(message.animation_id == hash("swing"))))
            end))"));
        dmSpine::InternalGuiNode* crane = scene.Record("crane");
        ASSERT_NE(nullptr, crane->m_AnimationTracks[0].m_CallbackInfo);
        // 80 steps last 1.33 s, which takes the 1 s animation past both its event and its end.
        Steps(scene, 80);
        // Lua sees track 1 where the record uses index 0. The 0 after it is the playback mode the
        // animation was started with, gui.PLAYBACK_ONCE_FORWARD.
        EXPECT_EQ("event;done true true 1 0 true;", scene.Log());
        EXPECT_EQ(nullptr, crane->m_AnimationTracks[0].m_CallbackInfo);

        // The callback plays the next animation on its own track: its callback survives.
        scene.RunInScene("gui_log = {}");
        ASSERT_EQ("", RunOn(scene, "crane", R"(
            gui.play_spine_anim(n, "wave", gui.PLAYBACK_ONCE_FORWARD, nil, function(self, node)
                table.insert(gui_log, "first")
                gui.play_spine_anim(node, "wave", gui.PLAYBACK_ONCE_BACKWARD, nil, function() table.insert(gui_log, "second") end)
            end))"));
        // 2.17 s are enough for the first wave but not for the second, which starts when the first
        // ends. The next 130 steps see the second one through.
        Steps(scene, 130);
        EXPECT_EQ("first;", scene.Log());
        // The finished callback is released after it has already put a new one on the same track.
        // Releasing whatever the track holds at that point would lose the new callback, and
        // "second" would never be logged.
        EXPECT_NE(nullptr, crane->m_AnimationTracks[0].m_CallbackInfo);
        Steps(scene, 130);
        EXPECT_EQ("first;second;", scene.Log());
        EXPECT_EQ(nullptr, crane->m_AnimationTracks[0].m_CallbackInfo);

        // A loop: two events with the event's fields over two cycles, no completion.
        scene.RunInScene("gui_log = {}");
        ASSERT_EQ("", RunOn(scene, "crane", R"(
            gui.play_spine_anim(n, "swing", gui.PLAYBACK_LOOP_FORWARD, {}, function(self, node, id, m)
                if id == hash("spine_event") then
                    table.insert(gui_log, string.format("event %s %d %.2f %s %d", tostring(m.event_id == hash("peak")), m.integer, m.float,
                        tostring(m.string == hash("top")), m.track))
                else
                    table.insert(gui_log, "other")
                end
            end))"));
        // 2.17 s cover two full cycles of the 1 s loop, so its one event is reported twice. The
        // event's string arrives as a hash, which is why the callback compares it with
        // hash("top"). A completion would have shown up as "other".
        Steps(scene, 130);
        EXPECT_EQ("event true 7 0.50 true 1;event true 7 0.50 true 1;", scene.Log());
    });
}

// Tracks: track 3 makes two fillers; the runtime's cap and 1-based tracks
// are enforced; an unknown animation only logs; cancel options.
TEST(GuiSpinePlayback, TracksAndCancel)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineGuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        scene.Step();
        dmSpine::InternalGuiNode* crane = scene.Record("crane");

        // Track 3 is index 2 in the record, so the array grows to three entries. The two before it
        // are fillers with no animation instance, id 0 and loop playback, and code that walks the
        // tracks has to skip their null instances.
        ASSERT_EQ("", RunOn(scene, "crane", "gui.play_spine_anim(n, 'wave', gui.PLAYBACK_ONCE_FORWARD, {track = 3})"));
        ASSERT_EQ(3u, crane->m_AnimationTracks.Size());
        for (uint32_t i = 0; i < 2; ++i)
        {
            EXPECT_EQ(nullptr, crane->m_AnimationTracks[i].m_AnimationInstance);
            EXPECT_EQ(0u, crane->m_AnimationTracks[i].m_AnimationId);
            EXPECT_EQ(dmGui::PLAYBACK_LOOP_FORWARD, crane->m_AnimationTracks[i].m_Playback);
        }
        EXPECT_EQ(dmHashString64("wave"), crane->m_AnimationTracks[2].m_AnimationId);
        EXPECT_EQ("", RunOn(scene, "crane", "assert(gui.get_spine_animation(n, {track = 3}) == hash('wave'))"));
        EXPECT_EQ(0u, dmSpine::GetAnimation(scene.Scene(), scene.Node("crane"), 1));

        {
            CapturedLog log;
            // A track beyond the cap is refused with a log message. The call itself returns
            // normally to Lua, so RunOn gives an empty string.
            EXPECT_EQ("", RunOn(scene, "crane", "gui.play_spine_anim(n, 'wave', gui.PLAYBACK_ONCE_FORWARD, {track = 300})"));
            EXPECT_TRUE(log.Contains("Invalid track index 300")) << log.Text();
            EXPECT_TRUE(log.Contains("Could not play spine animation 'wave'.")) << log.Text();
            EXPECT_EQ("", RunOn(scene, "crane", "gui.play_spine_anim(n, 'nope', gui.PLAYBACK_ONCE_FORWARD)"));
            EXPECT_TRUE(log.Contains("No animation 'nope' found")) << log.Text();
            // Neither refused call may leave an entry behind: the count is still the 3 from
            // before.
            EXPECT_EQ(3u, crane->m_AnimationTracks.Size());
        }

        // Unlike the failures above, these raise Lua errors. -1 stands for all tracks in
        // cancel_spine alone, which is why its messages differ from those of the play and get
        // functions. The last row fetches its own node and ignores n.
        struct Case
        {
            const char* m_Code;
            const char* m_Error;
        } cases[] = {
            {"gui.play_spine_anim(n, 'wave', 0, {track = 0})", "Invalid track index 0, tracks are 1-based"},
            {"gui.get_spine_animation(n, {track = -2})", "Invalid track index -2, tracks are 1-based"},
            {"gui.cancel_spine(n, {track = 0})", "Invalid track index 0, use -1 for all tracks or track >= 1"},
            {"gui.cancel_spine(n, {track = -3})", "Invalid track index -3, use -1 for all tracks or track >= 1"},
            {"gui.play_spine_anim(n, 'wave', 0, {offset = 'x'})", "offset"},
            {"gui.play_spine_anim(gui.get_node('box'), 'wave', 0)", "Cannot play spine animation on a non-spine node: 0"},
        };
        for (const Case& c : cases)
        {
            const std::string error = RunOn(scene, "crane", c.m_Code);
            EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << ": " << error;
        }

        EXPECT_EQ("", RunOn(scene, "crane", "gui.cancel_spine(n, {track = 3})"));
        // Cancelling empties the entry but keeps it in the array, so the indices of the other
        // tracks do not shift.
        EXPECT_EQ(nullptr, crane->m_AnimationTracks[2].m_AnimationInstance);
        EXPECT_EQ("", RunOn(scene, "crane", "gui.play_spine_anim(n, 'wave', 3) gui.play_spine_anim(n, 'swing', 3, {track = 2})"));
        // Options without a track cancel all tracks, so the loop below must find no instance on
        // tracks 2 and 3, which were started just before, nor on the filler.
        EXPECT_EQ("", RunOn(scene, "crane", "gui.cancel_spine(n, {})"));
        for (uint32_t i = 0; i < crane->m_AnimationTracks.Size(); ++i)
            EXPECT_EQ(nullptr, crane->m_AnimationTracks[i].m_AnimationInstance) << i;
    });
}

// Cursor, playback rate and offsets of a 1 s animation.
TEST(GuiSpinePlayback, CursorAndRate)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineGuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        scene.Step();
        dmSpine::InternalGuiNode* crane = scene.Record("crane");

        // With nothing playing, the getters answer with defaults, 0 for the cursor and 1 for the
        // rate, while setting the cursor is an error.
        EXPECT_EQ("", RunOn(scene, "crane", "assert(gui.get_spine_cursor(n) == 0) assert(gui.get_spine_playback_rate(n) == 1)"));
        EXPECT_NE(std::string::npos, RunOn(scene, "crane", "gui.set_spine_cursor(n, 0.5)").find("Failed to set spine cursor for gui spine node"));

        ASSERT_EQ("", RunOn(scene, "crane", "gui.play_spine_anim(n, 'swing', gui.PLAYBACK_LOOP_FORWARD, {offset = 5})"));
        // The start offset is clamped to the length of the animation: 5 becomes 1, even for a
        // loop.
        EXPECT_FLOAT_EQ(1.0f, crane->m_AnimationTracks[0].m_AnimationInstance->trackTime);
        // The cursor wraps where the start offset is clamped: 1.25 - 1 and -0.75 + 1 both give
        // 0.25, the same as setting 0.25 directly.
        const float cursors[] = {0.25f, 1.25f, -0.75f};
        for (float cursor : cursors)
        {
            char code[128];
            snprintf(code, sizeof(code), "gui.set_spine_cursor(n, %g)", cursor);
            ASSERT_EQ("", RunOn(scene, "crane", code));
            EXPECT_FLOAT_EQ(0.25f, crane->m_AnimationTracks[0].m_AnimationInstance->trackTime) << cursor;
            EXPECT_EQ("", RunOn(scene, "crane", "assert(math.abs(gui.get_spine_cursor(n) - 0.25) < 1e-6)")) << cursor;
        }
        ASSERT_EQ("", RunOn(scene, "crane", "gui.set_spine_playback_rate(n, 2.5)"));
        EXPECT_EQ("", RunOn(scene, "crane", "assert(gui.get_spine_playback_rate(n) == 2.5)"));
        EXPECT_NE(std::string::npos,
                  RunOn(scene, "crane", "gui.set_spine_playback_rate(n, 1, {track = 0})").find("Failed to set spine playback rate"));
    });
}

// Bones are found by bare name and by full id; a script-made node has no
// bone nodes; a clone finds its own bone nodes on its first update.
TEST(GuiSpineNode, BonesNewNodesAndClones)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineGuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        scene.Step();
        dmSpine::InternalGuiNode* crane = scene.Record("crane");
        EXPECT_EQ("", RunOn(scene, "crane", R"(
            local by_name = gui.get_spine_bone(n, "hand")
            local by_id = gui.get_spine_bone(n, hash("crane/hand"))
            assert(by_name == by_id)
            assert(gui.get_id(by_name) == hash("crane/hand")))"));
        EXPECT_NE(std::string::npos, RunOn(scene, "crane", "gui.get_spine_bone(n, 'elbow')").find("No gui node found for the bone 'elbow'"));
        // Bone nodes belong to their spine node, whose record refers to them, so a script may look
        // one up but not delete it.
        EXPECT_NE(std::string::npos, RunOn(scene, "crane", "gui.delete_node(gui.get_spine_bone(n, 'arm'))").find("Unable to delete bone nodes"));

        // A bone node follows its bone.
        ASSERT_EQ("", RunOn(scene, "crane", "gui.play_spine_anim(n, 'swing', gui.PLAYBACK_ONCE_FORWARD, {offset = 0.5})"));
        // A step of 0 s poses the bones without moving the track on, so the arm is seen exactly at
        // 0.5 s, where the swing has turned it by 30 degrees.
        scene.Step(0.0f);
        const dmVMath::Vector4 euler = dmGui::GetNodeProperty(scene.Scene(), crane->m_BonesNodes[1], dmGui::PROPERTY_EULER);
        EXPECT_NEAR(30.0f, euler.getZ(), 0.01f);

        // made is a global on purpose: the next chunk uses it, and a local would end with this
        // one.
        EXPECT_EQ("", scene.RunInScene(R"(
            made = gui.new_spine_node(vmath.vector3(100, 500, 0), "blue")
            assert(gui.get_spine_scene(made) == hash("blue")))"));
        EXPECT_NE(std::string::npos, scene.RunInScene("gui.get_spine_bone(made, 'arm')").find("No gui node found"));
        EXPECT_NE(std::string::npos, scene.RunInScene("gui.new_spine_node(vmath.vector3(), 'nothing')").find("failed to set spine scene for new node"));

        // clone_tree returns a table from the original ids to the new nodes, so the entry for
        // 'crane' is the copy.
        ASSERT_EQ("", scene.RunInScene("local t = gui.clone_tree(gui.get_node('crane')) copy = t[hash('crane')]"));
        // Needed before the lookup below, because the copy collects its bone nodes in its first
        // update.
        scene.Step();
        ASSERT_EQ("", scene.RunInScene("copy_hand = gui.get_spine_bone(copy, 'hand') assert(copy_hand ~= gui.get_spine_bone(gui.get_node('crane'), 'hand'))"));
        const dmGui::HNode copy = GlobalNode(scene, "copy");
        dmSpine::InternalGuiNode* clone = dmSpine::GetGuiNode(scene.Scene(), copy);
        ASSERT_NE(nullptr, clone);
        ASSERT_EQ(4u, clone->m_BonesNodes.Size());
        ASSERT_EQ(4u, clone->m_Bones.Size());
        for (uint32_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(copy, dmGui::GetNodeParent(scene.Scene(), clone->m_BonesNodes[i]));
            // The copied bone pointers must lead into the copy's own skeleton. If they still led
            // into the original's, the copy's bone nodes would follow the crane's animation, and
            // would be left dangling once the crane is deleted.
            EXPECT_EQ(clone->m_SkeletonInstance, clone->m_Bones[i]->skeleton);
        }
        ASSERT_EQ(1u, clone->m_AnimationTracks.Size());
        // The swing started at 0.5 s and both nodes have stepped alike since the cloning. A copy
        // that had restarted its track would be about half a second behind.
        EXPECT_FLOAT_EQ(crane->m_AnimationTracks[0].m_AnimationInstance->trackTime, clone->m_AnimationTracks[0].m_AnimationInstance->trackTime);
    });
}

// Skins, slots and attachments; node functions on a spine node without
// spine scene fail with their messages.
TEST(GuiSpineNode, SkinsSlotsAndNodesWithoutScene)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineGuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        scene.Step();
        dmSpine::InternalGuiNode* crane = scene.Record("crane");
        EXPECT_EQ("", RunOn(scene, "crane", "gui.set_spine_skin(n, 'gold')"));
        // The id that GetSkin reports stays 0 here although the skeleton already wears the new
        // skin. What is shown has to be read from the skeleton, as the next line does.
        EXPECT_EQ(0u, dmSpine::GetSkin(scene.Scene(), scene.Node("crane")));
        EXPECT_STREQ("gold", crane->m_SkeletonInstance->skin->name);
        EXPECT_EQ("", RunOn(scene, "crane", "gui.set_spine_attachment(n, 'arm', nil)"));
        // nil empties the slot, and naming the attachment fills it again. Slot 0 is the body and
        // slot 1 the arm.
        EXPECT_EQ(nullptr, crane->m_SkeletonInstance->slots[1]->attachment);
        EXPECT_EQ("", RunOn(scene, "crane", "gui.set_spine_attachment(n, 'arm', 'arm')"));
        EXPECT_NE(nullptr, crane->m_SkeletonInstance->slots[1]->attachment);
        EXPECT_EQ("", RunOn(scene, "crane", "gui.set_spine_slot_color(n, 'body', vmath.vector4(0, 0, 1, 1))"));
        EXPECT_FLOAT_EQ(0.0f, crane->m_SkeletonInstance->slots[0]->color.r);

        // Each row names one thing that the skeleton does not have. In the add and copy rows
        // 'gold' exists, and the second skin is the missing one.
        struct Case
        {
            const char* m_Code;
            const char* m_Error;
        } cases[] = {
            {"gui.set_spine_skin(n, 'silver')", "Failed to set skin 'silver' for spine node"},
            {"gui.add_spine_skin(n, 'gold', 'silver')", "Failed to add skin 'silver' to skin 'gold' for spine node"},
            {"gui.copy_spine_skin(n, 'gold', 'silver')", "Failed to copy skin 'silver' to skin 'gold' for spine node"},
            {"gui.clear_spine_skin(n, 'silver')", "Failed to clear skin 'silver' for spine node"},
            {"gui.set_spine_slot_color(n, 'leg', vmath.vector4())", "Failed to set color in slot for gui spine node"},
            {"gui.set_spine_attachment(n, 'arm', 'claw')", "Failed to set spine attachment for gui spine node"},
            {"gui.set_spine_ik_target_position(n, 'grab', vmath.vector3())", "the IK constraint target 'grab' could not be found"},
            {"gui.reset_spine_ik_target(n, 'reach')", "the IK constraint target 'reach' could not be found"},
        };
        for (const Case& c : cases)
        {
            const std::string error = RunOn(scene, "crane", c.m_Code);
            EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << ": " << error;
        }

        // The node without spine scene: every function that needs one fails with its own message.
        const Case empty_cases[] = {
            {"gui.set_spine_skin(n, 'gold')", "Failed to set skin 'gold' for spine node"},
            {"gui.clear_spine_skin(n, 'gold')", "Failed to clear skin 'gold' for spine node"},
            {"gui.set_spine_slot_color(n, 'body', vmath.vector4())", "Failed to set color in slot for gui spine node"},
            {"gui.set_spine_attachment(n, 'arm', nil)", "Failed to set spine attachment for gui spine node"},
            {"gui.set_spine_cursor(n, 0)", "Failed to set spine cursor for gui spine node"},
            {"gui.set_spine_ik_target(n, 'reach', gui.get_node('box'))", "the IK constraint target 'reach' could not be found"},
            {"gui.get_spine_bone(n, 'arm')", "No gui node found for the bone 'arm'"},
        };
        // The names in these rows are ones the crane does have, so the errors come from the
        // missing skeleton and not from a wrong name.
        for (const Case& c : empty_cases)
        {
            const std::string error = RunOn(scene, "empty", c.m_Code);
            EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << ": " << error;
        }
        CapturedLog log;
        // These three do not raise an error on a node without skeleton, unlike the functions in
        // the table above; the failed play shows up in the log.
        EXPECT_EQ("", RunOn(scene, "empty", "gui.play_spine_anim(n, 'swing', 0) gui.cancel_spine(n) gui.spine_physics_translate(n, vmath.vector3(1, 0, 0))"));
        EXPECT_TRUE(log.Contains("Could not play spine animation 'swing'.")) << log.Text();
        EXPECT_EQ("", RunOn(scene, "empty", "assert(gui.get_spine_cursor(n) == 0)"));
        EXPECT_EQ(0u, dmSpine::GetScene(scene.Scene(), scene.Node("empty")));
        // One more update shows that the calls left the node in a state that can still be stepped.
        scene.Step();
    });
}

// Clearing a skin frees its attachments: every node of that skeleton data
// resets the slots that showed one, and all of them keep drawing.
TEST(GuiSpineNode, ClearedSkinResetsSlotsOfEveryNode)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineGuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        scene.Step();
        // The new node shows the same spine scene as the crane, so the two have separate skeletons
        // on one shared skeleton data.
        ASSERT_EQ("", scene.RunInScene("second = gui.new_spine_node(vmath.vector3(400, 600, 0), 'arm')"));
        scene.Step();
        dmSpine::InternalGuiNode* second = dmSpine::GetGuiNode(scene.Scene(), GlobalNode(scene, "second"));
        ASSERT_NE(nullptr, second);
        dmSpine::InternalGuiNode* crane = scene.Record("crane");
        // Makes sure that the slot shows something first; otherwise the null checks below would
        // pass without any clearing.
        ASSERT_NE(nullptr, second->m_SkeletonInstance->slots[0]->attachment);

        EXPECT_EQ("", RunOn(scene, "crane", "gui.clear_spine_skin(n, 'default')"));
        // The skin belongs to the shared data, so clearing it through the crane must also empty
        // the slots of the other node. A slot left as it was would point to a freed attachment and
        // be read at the next draw.
        for (dmSpine::InternalGuiNode* node : {crane, second})
        {
            EXPECT_EQ(nullptr, node->m_SkeletonInstance->slots[0]->attachment);
            EXPECT_EQ(nullptr, node->m_SkeletonInstance->slots[1]->attachment);
        }
        Steps(scene, 2);
        // The body used to cover this pixel. It is black now because its slot is empty, while the
        // node itself still updates and draws.
        EXPECT_EQ(BLACK, scene.PixelAt(190, 200));
    });
}

// IK targets: a position applies once; a following node moves the target
// bone every update and is dropped when the node goes; reset order; a
// scene change empties both lists.
TEST(GuiSpineNode, IKTargets)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineGuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        scene.Step();
        dmSpine::InternalGuiNode* crane = scene.Record("crane");
        // The bone that the IK constraint 'reach' aims at. Its x and y are read directly to see
        // what an update wrote.
        spBone* target = crane->m_SkeletonInstance->bones[3];

        ASSERT_EQ("", RunOn(scene, "crane", "gui.set_spine_ik_target_position(n, 'reach', vmath.vector3(10, 20, 0))"));
        EXPECT_EQ(1u, crane->m_IKTargetPositions.Size());
        scene.Step();
        EXPECT_FLOAT_EQ(10.0f, target->x);
        EXPECT_FLOAT_EQ(20.0f, target->y);
        // The position is used up by the update that applies it. A later update does not write it
        // again, so an animation or another call can move the bone from there.
        EXPECT_EQ(0u, crane->m_IKTargetPositions.Size());

        ASSERT_EQ("", RunOn(scene, "crane", R"(
            follow = gui.new_box_node(vmath.vector3(30, 40, 0), vmath.vector3(1, 1, 0))
            gui.set_spine_ik_target(n, 'reach', follow)
            gui.set_spine_ik_target_position(n, 'reach', vmath.vector3(1, 2, 0))
            gui.reset_spine_ik_target(n, 'reach'))"));
        // Both kinds of target are set for 'reach', and one reset takes away just the position.
        // The following node stays in charge, so the next step puts the bone at the node's 30, 40
        // and not at 1, 2.
        EXPECT_EQ(0u, crane->m_IKTargetPositions.Size());
        EXPECT_EQ(1u, crane->m_IKTargets.Size());
        scene.Step();
        EXPECT_FLOAT_EQ(30.0f, target->x);
        EXPECT_FLOAT_EQ(40.0f, target->y);

        ASSERT_EQ("", scene.RunInScene("gui.delete_node(follow)"));
        // The entry for the deleted node has to go during these updates, or the list would keep
        // asking a node that no longer exists for its position.
        Steps(scene, 2);
        EXPECT_EQ(0u, crane->m_IKTargets.Size());

        ASSERT_EQ("", RunOn(scene, "crane", "gui.set_spine_ik_target(n, 'reach', gui.get_node('box'))"));
        ASSERT_EQ("", RunOn(scene, "crane", "gui.set_spine_ik_target_position(n, 'reach', vmath.vector3(1, 2, 0))"));
        // Both lists are filled at this point. Their entries belong to the old skeleton, which the
        // new scene replaces, so neither may survive the change.
        ASSERT_EQ("", RunOn(scene, "crane", "gui.set_spine_scene(n, 'blue')"));
        EXPECT_EQ(0u, crane->m_IKTargets.Size());
        EXPECT_EQ(0u, crane->m_IKTargetPositions.Size());
        scene.Step();
    });
}

// go.set of "spine_scene" with a key switches only the nodes of that name;
// go.get reads it back; the overrides go with the scene.
TEST(GuiSpineScenes, SpineSceneProperty)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineGuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        scene.Step();
        scene.Step();
        dmSpine::InternalGuiNode* crane = scene.Record("crane");
        dmSpine::InternalGuiNode* twin = scene.Record("twin");
        dmSpine::SpineSceneResource* arm = twin->m_SpineScene;
        // Both nodes show the same resource but under different names, which is what lets the
        // override below reach one and not the other.
        ASSERT_EQ(arm, crane->m_SpineScene);
        EXPECT_EQ(RED, scene.PixelAt(190, 200));

        dmGameObject::HInstance hud = dmGameObject::GetInstanceFromIdentifier(scene.m_Collection, dmHashString64("/hud"));
        const HashValue64 gui_id = dmHashString64("gui"), property = dmHashString64("spine_scene");
        dmGameObject::PropertyDesc desc;
        // A GUI can hold several spine scenes, so the property needs a key to say which one is
        // meant, and reading it without one is an error.
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_INVALID_KEY,
                  dmGameObject::GetProperty(hud, gui_id, property, dmGameObject::PropertyOptions(), desc));
        dmGameObject::PropertyOptions arm_key;
        dmGameObject::AddPropertyOptionsKey(&arm_key, dmHashString64("arm"));
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK, dmGameObject::GetProperty(hud, gui_id, property, arm_key, desc));
        EXPECT_EQ(dmHashString64("/guispine/arm.spinescenec"), desc.m_Variant.m_Hash);
        dmGameObject::PropertyOptions unknown_key;
        dmGameObject::AddPropertyOptionsKey(&unknown_key, dmHashString64("unknown"));
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_NOT_FOUND, dmGameObject::GetProperty(hud, gui_id, property, unknown_key, desc));

        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH,
                  dmGameObject::SetProperty(hud, gui_id, property, arm_key, dmGameObject::PropertyVar(1.0f)));
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND,
                  dmGameObject::SetProperty(hud, gui_id, property, arm_key, dmGameObject::PropertyVar(dmHashString64("/none.spinescenec"))));
        // Neither the wrong type nor the unknown resource may change the node: a failed set leaves
        // the old scene in place.
        EXPECT_EQ(arm, crane->m_SpineScene);

        ASSERT_EQ("", RunOn(scene, "crane", "gui.play_spine_anim(n, 'swing', gui.PLAYBACK_LOOP_FORWARD)"));
        const dmGameObject::PropertyVar blue(dmHashString64("/guispine/blue.spinescenec"));
        // The second pass sets the resource that is already in use, which has to succeed as well.
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK, dmGameObject::SetProperty(hud, gui_id, property, arm_key, blue));
        EXPECT_NE(arm, crane->m_SpineScene);
        // The node keeps the name 'arm' while the resource behind that name changes, so the name
        // does not tell which resource is shown.
        EXPECT_EQ(dmHashString64("arm"), crane->m_SpineSceneId);
        // The track belonged to the old skeleton's animations and goes with it, while the bone
        // nodes are built again for the new skeleton.
        EXPECT_EQ(0u, crane->m_AnimationTracks.Size());
        EXPECT_EQ(4u, crane->m_BonesNodes.Size());
        // This node knows the same resource by another name, so the override for 'arm' does not
        // touch it.
        EXPECT_EQ(arm, twin->m_SpineScene);
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK, dmGameObject::GetProperty(hud, gui_id, property, arm_key, desc));
        EXPECT_EQ(dmHashString64("/guispine/blue.spinescenec"), desc.m_Variant.m_Hash);
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_INVALID_KEY,
                  dmGameObject::GetProperty(hud, gui_id, property, dmGameObject::PropertyOptions(), desc));
        Steps(scene, 2);
        EXPECT_EQ(BLUE, scene.PixelAt(190, 200));
        EXPECT_EQ(RED, scene.PixelAt(490, 200));

        // Switching to the name and resource in use keeps the tracks.
        ASSERT_EQ("", RunOn(scene, "twin", "gui.set_spine_scene(n, 'other') assert(gui.get_spine_animation(n) == hash('wave'))"));
    });
}

// Deleting the GUI scene releases its overrides, also of a scene whose
// last spine node went before; a reloaded scene resource rebuilds the
// nodes that show it while they play.
TEST(GuiSpineScenes, DeletedScenesAndReloads)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        const char* BLUE_PATH = "/guispine/blue.spinescenec";
        SpineGuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        scene.Step();
        // The starting point for the later checks. It includes what the GUI itself holds, so each
        // check looks at the difference that the override makes.
        const uint32_t refs = RefCount(scene, BLUE_PATH);
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK, SetOverride(scene, "arm", BLUE_PATH));
        EXPECT_EQ(refs + 1, RefCount(scene, BLUE_PATH));

        // The nodes play; a reload rebuilds those that show the resource: new skeletons, tracks gone.
        dmSpine::InternalGuiNode* twin = scene.Record("twin");
        // The second track carries a callback that has not been called yet, so the reload has to
        // clear a track with a callback still pending as well as a plain one.
        ASSERT_EQ("", RunOn(scene, "twin", "gui.play_spine_anim(n, 'swing', gui.PLAYBACK_ONCE_FORWARD, {track = 2}, function() end)"));
        ASSERT_EQ("", RunOn(scene, "crane", "gui.play_spine_anim(n, 'swing', gui.PLAYBACK_LOOP_FORWARD)"));
        Steps(scene, 2);
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, "/guispine/arm.spinescenec", 0));
        // The reload gives the resource new skeleton data. An instance still built on the old data
        // would read freed memory on the next step, so the node must already be rebuilt when the
        // reload returns.
        EXPECT_EQ(twin->m_SpineScene->m_Skeleton, twin->m_SkeletonInstance->data);
        EXPECT_EQ(0u, twin->m_AnimationTracks.Size());
        dmSpine::InternalGuiNode* crane = scene.Record("crane");
        // The crane shows the blue scene through the override, so reloading the arm scene leaves
        // its track playing. Its own turn comes with the reload of the blue scene below.
        EXPECT_EQ(1u, crane->m_AnimationTracks.Size());
        Steps(scene, 3);
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, BLUE_PATH, 0));
        EXPECT_EQ(crane->m_SpineScene->m_Skeleton, crane->m_SkeletonInstance->data);
        EXPECT_EQ(0u, crane->m_AnimationTracks.Size());
        EXPECT_EQ(4u, crane->m_BonesNodes.Size());
        Steps(scene, 3);

        // The last spine node goes: the override is released.
        ASSERT_EQ("", scene.RunInScene("gui.delete_node(gui.get_node('crane')) gui.delete_node(gui.get_node('twin')) gui.delete_node(gui.get_node('empty'))"));
        // The nodes have to be gone from the scene before the count is read, so some updates run
        // first.
        Steps(scene, 2);
        EXPECT_EQ(refs, RefCount(scene, BLUE_PATH));

        // An override of a scene without spine nodes goes with the scene.
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK, SetOverride(scene, "arm", BLUE_PATH));
        EXPECT_EQ(refs + 1, RefCount(scene, BLUE_PATH));
        void* blue = 0;
        // The test takes a reference of its own, so that the resource outlives the collection and
        // its count can still be read afterwards.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, BLUE_PATH, &blue));
        dmResource::Release(scene.m_Factory, scene.m_CollectionResource);
        // Cleared after the release, so that the scene's own cleanup does not find a resource that
        // was already given back.
        scene.m_CollectionResource = 0;
        // Releasing the collection does not delete it at once. These calls carry the deletion out
        // here, because no further step follows.
        dmGameObject::PostUpdate(scene.m_Register);
        dmGameObject::DeleteCollections(scene.m_Register);
        // The one reference left is the test's own: both the override and the GUI's reference are
        // gone.
        EXPECT_EQ(1u, RefCount(scene, BLUE_PATH));
        dmResource::Release(scene.m_Factory, blue);
    });
}
