// The sound, sprite and tilemap modules: the messages they send, read
// where they arrive, and the cells the tile map module changes.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "gamesys/gamesys_ddf.h"
#include "gamesys/sprite_ddf.h"
#include "module_scene.h"
#include "sound/sound.h"
#include "sound_test_util.h"

using namespace modulescene;

namespace
{
    // Whether the callback handed to the module is still held by someone:
    // the code leaves its function in the weak table "held".
    const char* HELD_SETUP = "held = setmetatable({}, { __mode = 'k' })";
    // Collects first, so a function left in the table is one that something else still refers to.
    // It has to run as a chunk of its own: within the chunk that filled the table the functions
    // are still live locals and would count as held.
    const char* HELD_COUNT = "collectgarbage() collectgarbage() local n = 0 for _ in pairs(held) do n = n + 1 end report(n)";

    // Ties the sound system to a scope, so it is finalized even when an ASSERT leaves the lambda
    // early. The tests declare it before the scene: locals go in reverse order, so the scene is
    // torn down while sound is still up.
    struct SoundSystem
    {
        // EXPECT and not ASSERT, because gtest's fatal checks return from the function and cannot
        // be used in a constructor. A failed start is recorded but does not stop the test.
        SoundSystem() { EXPECT_EQ(dmSound::RESULT_OK, soundtest::InitCapture(4)); }
        ~SoundSystem() { dmSound::Finalize(); }
    };
}

TEST(ScriptSound, PlayStopAndAdjustMessages)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SoundSystem sound;
        ModuleScene scene(window);
        // Run gives the error text of the snippet, and an empty string when it ran to its end.
        ASSERT_EQ("", scene.Run(R"(
            report(sound.play("probe:/go#snd"))
            report(sound.play("probe:/go#snd", { delay = 0.5, gain = 0.25, pan = -1, speed = 2, start_time = 1.5 }))
            sound.play("probe:/go#snd", { start_time = 1.5, start_frame = 100 }, function() end)
            sound.play("probe:/go#snd", { start_time = -1, start_frame = -5 })
            sound.stop("probe:/go#snd")
            sound.stop("probe:/go#snd", { play_id = 7 })
            sound.pause("probe:/go#snd", true)
            sound.set_gain("probe:/go#snd", 0.5)
            sound.set_pan("probe:/go#snd", -0.5)
        )"));
        // Reported values come back joined by a comma and a space. stoul stops at the comma, so
        // "12, 13" gives first = 12, and the check then asks for 13 as the second id. The starting
        // number itself is left open.
        const std::string ids = scene.Results();
        const uint32_t first = (uint32_t)std::stoul(ids);
        EXPECT_EQ(std::to_string(first) + ", " + std::to_string(first + 1), ids);
        const std::vector<Posted> posted = scene.Probed();
        // One message for each call, in the order of the calls: four plays, two stops, then pause,
        // gain and pan. The indices below rest on this, and ASSERT keeps them from reading past
        // the end.
        ASSERT_EQ(9u, posted.size());
        for (uint32_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(dmHashString64("play_sound"), posted[i].m_Id);
            EXPECT_EQ(dmHashString64("snd"), posted[i].m_Fragment);
            // The seven play fields checked below take four bytes each, 7 * 4 = 28, so a field
            // added to the message shows up here.
            EXPECT_EQ(28u, posted[i].m_Data.size());
        }
        // Without an options table gain and speed are sent as 1 and the other options as 0.
        const auto& plain = posted[0].As<dmGameSystemDDF::PlaySound>();
        EXPECT_EQ(0.0f, plain.m_Delay);
        EXPECT_EQ(1.0f, plain.m_Gain);
        EXPECT_EQ(0.0f, plain.m_Pan);
        EXPECT_EQ(1.0f, plain.m_Speed);
        EXPECT_EQ(0.0f, plain.m_StartTime);
        EXPECT_EQ(0u, plain.m_StartFrame);
        EXPECT_EQ(first, plain.m_PlayId);
        // A play without a callback carries all ones here. Sprite messages differ: they carry 0
        // when there is no callback.
        EXPECT_EQ((uintptr_t)-1, posted[0].m_UserData2);
        EXPECT_EQ(0u, posted[0].m_UserData1);
        const auto& options = posted[1].As<dmGameSystemDDF::PlaySound>();
        EXPECT_EQ(0.5f, options.m_Delay);
        EXPECT_EQ(0.25f, options.m_Gain);
        EXPECT_EQ(-1.0f, options.m_Pan);
        EXPECT_EQ(2.0f, options.m_Speed);
        EXPECT_EQ(1.5f, options.m_StartTime);
        // When both starts are given the frame wins and the time is cleared: 1.5 seconds with
        // frame 100 is sent as time 0, frame 100.
        const auto& frame = posted[2].As<dmGameSystemDDF::PlaySound>();
        EXPECT_EQ(0.0f, frame.m_StartTime);
        EXPECT_EQ(100u, frame.m_StartFrame);
        // With a callback the value is 2 or more. All ones is the largest value there is and would
        // pass this bound too, so the next line has to rule it out separately.
        EXPECT_GE(posted[2].m_UserData2, 2u);
        EXPECT_NE((uintptr_t)-1, posted[2].m_UserData2);
        // Negative starts are clamped to 0 and raise no error.
        const auto& negative = posted[3].As<dmGameSystemDDF::PlaySound>();
        EXPECT_EQ(0.0f, negative.m_StartTime);
        EXPECT_EQ(0u, negative.m_StartFrame);
        EXPECT_EQ(dmHashString64("stop_sound"), posted[4].m_Id);
        // A stop without a play id sends all ones in that field, while { play_id = 7 } sends 7.
        EXPECT_EQ(0xFFFFFFFFu, posted[4].As<dmGameSystemDDF::StopSound>().m_PlayId);
        EXPECT_EQ(7u, posted[5].As<dmGameSystemDDF::StopSound>().m_PlayId);
        EXPECT_EQ(dmHashString64("pause_sound"), posted[6].m_Id);
        EXPECT_TRUE(posted[6].As<dmGameSystemDDF::PauseSound>().m_Pause);
        EXPECT_EQ(0.5f, posted[7].As<dmGameSystemDDF::SetGain>().m_Gain);
        EXPECT_EQ(-0.5f, posted[8].As<dmGameSystemDDF::SetPan>().m_Pan);

        // A start frame past 32 bits saturates instead of wrapping.
        ASSERT_EQ("", scene.Run("sound.play('probe:/go#snd', { start_frame = 1e30 })"));
        // Probed hands over what arrived since its last call, so the nine messages from above are
        // no longer counted.
        const std::vector<Posted> far = scene.Probed();
        ASSERT_EQ(1u, far.size());
        // 4294967040 is 2^32 - 256, the largest single-precision float below 2^32, and that is
        // where 1e30 ends up.
        EXPECT_EQ(4294967040u, far[0].As<dmGameSystemDDF::PlaySound>().m_StartFrame);

        // The pause flag must be a real boolean, so 1 is refused, and the options of a play must
        // be a table.
        ASSERT_NE("", scene.Run("sound.pause('probe:/go#snd', 1)"));
        ASSERT_NE("", scene.Run("sound.play('probe:/go#snd', 'loud')"));
        // Both arguments have to be refused before anything is posted; a message here would mean
        // the check came too late.
        EXPECT_TRUE(scene.Probed().empty());
    });
}

// A play that cannot be posted lets go of its callback.
TEST(ScriptSound, FailedPostReleasesTheCallback)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SoundSystem sound;
        ModuleScene scene(window);
        CapturedLog log;
        // Both functions enter the weak table, but only the first play names a socket that exists.
        // Run still gives an empty string: a play that cannot be posted is logged and does not
        // raise a Lua error.
        ASSERT_EQ("", scene.Run(std::string(HELD_SETUP) + R"(
            local kept = function() end
            local dropped = function() end
            held[kept] = true
            held[dropped] = true
            sound.play("probe:/go#snd", nil, kept)
            sound.play("nowhere:/go#snd", nil, dropped)
        )"));
        ASSERT_EQ("", scene.Run(HELD_COUNT));
        // Only "kept" is left, held for the message that was posted. A count of 2 would mean the
        // failed play leaked its callback, 0 that the delivered one lost it.
        EXPECT_EQ("1", scene.Results());
        EXPECT_NE(std::string::npos, log.Text().find("play_sound")) << log.Text();
        scene.Probed();
    });
}

TEST(ScriptSound, Groups)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SoundSystem sound;
        ModuleScene scene(window);
        CapturedLog log;
        // Groups are named by string or by hash: the gain is set through "master" and read back
        // through its hash. An unknown group raises no error but reads as zero and leaves a line
        // in the log.
        ASSERT_EQ("", scene.Run(R"(
            report(sound.get_group_gain("nosuchgroup"))
            sound.set_group_gain("master", 0.5)
            report(sound.get_group_gain(hash("master")))
            local found = false
            for _, g in ipairs(sound.get_groups()) do found = found or g == hash("master") end
            report(tostring(found))
            report(sound.get_group_name(hash("master")))
            local left, right = sound.get_peak("master", 0.1)
            report(left .. " " .. right)
            left, right = sound.get_rms("nosuchgroup", 0.1)
            report(left .. " " .. right)
            report(tostring(sound.is_music_playing()) .. " " .. tostring(sound.is_phone_call_active()))
        )"));
        // Nothing has been played, so the peak of "master" is 0 0 as well, the same numbers an
        // unknown group gives. Only the log lines checked next tell the two apart.
        EXPECT_EQ("0, 0.5, true, master, 0 0, 0 0, false false", scene.Results());
        EXPECT_NE(std::string::npos, log.Text().find("Failed to get group gain (-13)")) << log.Text();
        EXPECT_NE(std::string::npos, log.Text().find("Failed to get RMS (-13)")) << log.Text();
        // A hash made without its text in the reverse table.
        dmHashEnableReverseHash(false);
        const HashValue64 anonymous = dmHashString64("anonymous group");
        // Turned on again at once: the switch takes no context, so leaving it off would reach
        // beyond this one hash.
        dmHashEnableReverseHash(true);
        // The value goes in as a Lua global because calling hash() on the text in the snippet
        // would record that text, now that the table is on again.
        dmScript::PushHash(scene.L, anonymous);
        lua_setglobal(scene.L, "anonymous");
        scene.Results();
        ASSERT_EQ("", scene.Run("report(sound.get_group_name(anonymous))"));
        // With no text to look up, the name falls back to "unknown_" and the hash in decimal.
        EXPECT_EQ("unknown_" + std::to_string(anonymous), scene.Results());
    });
}

TEST(ScriptSprite, Messages)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        ASSERT_EQ("", scene.Run(R"(
            sprite.play_flipbook("probe:/go#spr", "run")
            sprite.play_flipbook("probe:/go#spr", hash("jump"), nil, { offset = 0.5, playback_rate = 2 })
            sprite.play_flipbook("probe:/go#spr", "walk", function() end)
            sprite.set_hflip("probe:/go#spr", "x")
            sprite.set_hflip("probe:/go#spr", false)
            sprite.set_vflip("probe:/go#spr", 0)
            sprite.set_vflip("probe:/go#spr", nil)
            sprite.reset_constant("probe:/go#spr", "tint")
            sprite.set_scale("probe:/go#spr", vmath.vector3(1, 2, 3))
        )"));
        const std::vector<Posted> posted = scene.Probed();
        ASSERT_EQ(9u, posted.size());
        const auto& run = posted[0].As<dmGameSystemDDF::PlayAnimation>();
        EXPECT_EQ(dmHashString64("play_animation"), posted[0].m_Id);
        // An eight-byte animation hash and two four-byte floats, 8 + 4 + 4 = 16.
        EXPECT_EQ(16u, posted[0].m_Data.size());
        EXPECT_EQ(dmHashString64("run"), run.m_Id);
        EXPECT_EQ(0.0f, run.m_Offset);
        EXPECT_EQ(1.0f, run.m_PlaybackRate);
        EXPECT_EQ(0u, posted[0].m_UserData2);
        const auto& jump = posted[1].As<dmGameSystemDDF::PlayAnimation>();
        EXPECT_EQ(dmHashString64("jump"), jump.m_Id);
        EXPECT_EQ(0.5f, jump.m_Offset);
        EXPECT_EQ(2.0f, jump.m_PlaybackRate);
        // An explicit nil in the callback's place, needed to reach the options after it, counts as
        // no callback.
        EXPECT_EQ(0u, posted[1].m_UserData2);
        EXPECT_GE(posted[2].m_UserData2, 2u);
        // Flips go by Lua truth and need no boolean: "x" and 0 both count as true and send 1,
        // false and nil send 0.
        const uint32_t flips[] = {1, 0, 1, 0};
        const char* flip_ids[] = {"set_flip_horizontal", "set_flip_horizontal", "set_flip_vertical", "set_flip_vertical"};
        // Messages 3 to 6 are the flips. Both directions are read through the horizontal type,
        // which works only as long as the two records share one layout; the id tells them apart.
        for (uint32_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(dmHashString64(flip_ids[i]), posted[3 + i].m_Id) << i;
            EXPECT_EQ(flips[i], posted[3 + i].As<dmGameSystemDDF::SetFlipHorizontal>().m_Flip) << i;
        }
        EXPECT_EQ(dmHashString64("tint"), posted[7].As<dmGameSystemDDF::ResetConstant>().m_NameHash);
        EXPECT_EQ(dmHashString64("set_scale"), posted[8].m_Id);
        EXPECT_EQ(2.0f, posted[8].As<dmGameSystemDDF::SetScale>().m_Scale.m_Y);

        // Options that are not a table raise an error, as they do for sounds.
        ASSERT_NE("", scene.Run("sprite.play_flipbook('probe:/go#spr', 'run', nil, 5)"));
        CapturedLog log;
        ASSERT_EQ("", scene.Run(std::string(HELD_SETUP) + R"(
            local dropped = function() end
            held[dropped] = true
            sprite.play_flipbook("nowhere:/go#spr", "run", dropped)
        )"));
        ASSERT_EQ("", scene.Run(HELD_COUNT));
        // No other callback was handed over in this test, so a released one leaves the table
        // empty.
        EXPECT_EQ("0", scene.Results());
        EXPECT_NE(std::string::npos, log.Text().find("play_animation")) << log.Text();
    });
}

TEST(ScriptTileMap, CellsAndBounds)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        // Cells count from 1 here but from 0 in the hull lines, which give layer, row, column,
        // hull and three flags. Cell (2, 3) with tile 2 becomes "hull 0 2 1 1 1 1 1": row 3 - 1,
        // column 2 - 1, hull 2 - 1. ROTATE_270 reads back as both flips plus rotate_90. The last
        // set_tile passes 1 and true in place of one mask and gets both flips without rotation.
        ASSERT_EQ("", scene.Run(R"(
            local m = "/map#tilemap"
            report(table.concat({ tilemap.get_bounds(m) }, " "))
            report(tilemap.get_tile(m, "ground", 1, 1))
            report(tostring(tilemap.set_tile(m, "ground", 1, 1, 0)))
            report(tilemap.get_tile(m, "ground", 1, 1))
            report(tostring(tilemap.set_tile(m, "ground", 2, 3, 2, tilemap.ROTATE_270)))
            local info = tilemap.get_tile_info(m, hash("ground"), 2, 3)
            report(string.format("%d %s %s %s", info.index, tostring(info.h_flip), tostring(info.v_flip), tostring(info.rotate_90)))
            tilemap.set_tile(m, "ground", 4, 4, 1, 1, true)
            info = tilemap.get_tile_info(m, "ground", 4, 4)
            report(string.format("%s %s %s", tostring(info.h_flip), tostring(info.v_flip), tostring(info.rotate_90)))
            local tiles = tilemap.get_tiles(m, "ground")
            report(#tiles .. " " .. #tiles[1] .. " " .. tiles[3][2] .. " " .. tiles[40][40])
        )"));
        // The tile map's own object hears of each change in the same frame;
        // an emptied cell sends hull -1.
        EXPECT_EQ("1 1 40 40, 2, true, 0, true, 2 true true true, true true false, 40 40 2 2, "
                  "hull 0 0 0 -1 0 0 0, hull 0 2 1 1 1 1 1, hull 0 3 3 0 1 1 0",
                  scene.Results());
        // These calls raise. Tile 2 was accepted above, so 3 is the first index too high, and 0
        // empties a cell, so -1 is the first too low. A transform of 8 lies just past the three
        // flag bits, 1 + 2 + 4 = 7.
        struct Case
        {
            const char* m_Code;
            const char* m_Error;
        } cases[] = {
            {"tilemap.set_tile('/map#tilemap', 'ground', 1, 1, 3)", "tilemap.set_tile called with out-of-range tile index (3)"},
            {"tilemap.set_tile('/map#tilemap', 'ground', 1, 1, -1)", "tilemap.set_tile called with out-of-range tile index (-1)"},
            {"tilemap.set_tile('/map#tilemap', 'ground', 1, 1, 1, 8)", "tilemap.set_tile called with wrong tranformation bitmask (tile: 1)"},
            {"tilemap.set_visible('/map#tilemap', 'sky', true)", "Could not find layer 'sky'."},
            {"tilemap.get_tile('/runner#coins', 'ground', 1, 1)", "type"},
        };
        for (const Case& c : cases)
            EXPECT_NE(std::string::npos, scene.Run(c.m_Code).find(c.m_Error)) << c.m_Code;
        // Starts only now, so the missing layer found in the log comes from the calls below and
        // not from the set_visible case above.
        CapturedLog log;
        // Here the failures are soft: setters return false, getters nil, and the reason goes to
        // the log. Columns 41 and 0 lie one step outside the bounds of 1 to 40.
        ASSERT_EQ("", scene.Run(R"(
            local m = "/map#tilemap"
            report(tostring(tilemap.set_tile(m, "sky", 1, 1, 1)))
            report(tostring(tilemap.set_tile(m, "ground", 41, 1, 1)))
            report(tostring(tilemap.get_tile(m, "ground", 0, 1)))
            report(tostring(tilemap.get_tile_info(m, "sky", 1, 1)))
            report(tostring(tilemap.get_tiles(m, "sky")))
        )"));
        EXPECT_EQ("false, false, nil, nil, nil", scene.Results());
        const std::string text = log.Text();
        EXPECT_NE(std::string::npos, text.find("Could not find layer 'sky'.")) << text;
        EXPECT_NE(std::string::npos, text.find("Could not set the tile since the supplied tile was out of range.")) << text;
        EXPECT_NE(std::string::npos, text.find("Could not get the tile since the supplied tile was out of range.")) << text;
    });
}

// Coordinates and tile values are checked as the 64-bit values they are: a
// value 2^32 past a cell or a tile never aliases it.
TEST(ScriptTileMap, ValuesPastThirtyTwoBitsDoNotAlias)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        CapturedLog log;
        // 4294967298 is 2^32 + 2 and would become 2 if cut to 32 bits, as would 2 - 4294967296.
        // Cell (2, 2) is emptied first, so a read of 0 shows that neither call wrote to it. Cell
        // (1, 1) is then given tile 2, so an aliased read would return that and not nil.
        ASSERT_EQ("", scene.Run(R"(
            local m = "/map#tilemap"
            tilemap.set_tile(m, "ground", 2, 2, 0)
            report(tostring(tilemap.set_tile(m, "ground", 4294967298, 4294967298, 2)))
            report(tostring(tilemap.set_tile(m, "ground", 2, 2 - 4294967296, 2)))
            report(tilemap.get_tile(m, "ground", 2, 2))
            tilemap.set_tile(m, "ground", 1, 1, 2)
            report(tostring(tilemap.get_tile(m, "ground", 4294967297, 1)))
            report(tostring(tilemap.get_tile_info(m, "ground", 1, -4294967295)))
        )"));
        // The grid's collision shape reports its own lines after the script's.
        EXPECT_EQ(0u, scene.Results().find("false, false, 0, nil, nil")) << scene.Results();
        EXPECT_NE(std::string::npos, log.Text().find("Could not set the tile since the supplied tile was out of range.")) << log.Text();
        // 4294967297 cut to 32 bits would be the valid tile 1, so the message must show the full
        // number. The text printed for 0/0 varies between platforms, hence the shorter match. 2^60
        // is a whole number, yet past the accepted range, so it raises where 2^32 + 2 was only
        // logged.
        struct Case
        {
            const char* m_Code;
            const char* m_Error;
        } cases[] = {
            {"tilemap.set_tile('/map#tilemap', 'ground', 1, 1, 4294967297)", "out-of-range tile index (4294967297)"},
            {"tilemap.set_tile('/map#tilemap', 'ground', 1, 1, 1.5)", "integer expected, got 1.5"},
            {"tilemap.get_tile('/map#tilemap', 'ground', 0/0, 1)", "integer expected"},
            {"tilemap.get_tile('/map#tilemap', 'ground', 1, 1/0)", "integer expected, got inf"},
            {"tilemap.set_tile('/map#tilemap', 'ground', 2^60, 1, 1)", "integer between"},
        };
        // The Run streamed after the check is evaluated only when the check fails.
        for (const Case& c : cases)
            EXPECT_NE(std::string::npos, scene.Run(c.m_Code).find(c.m_Error)) << c.m_Code << "\n" << scene.Run(c.m_Code);
        // The first two cases aimed at this cell, so tile 2 still being there shows that a refused
        // call changes nothing.
        ASSERT_EQ("", scene.Run("report(tilemap.get_tile('/map#tilemap', 'ground', 1, 1))"));
        EXPECT_EQ("2", scene.Results());
    });
}

// Changes of tiles and layers reach every component of the tile map's
// game object, so a collision shape on the grid can follow.
TEST(ScriptTileMap, ChangesReachTheObjectsComponents)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        // Cell (3, 5) on "top" arrives as layer 1, row 4, column 2 and hull 1, and H_FLIP +
        // ROTATE_90 as the flags 1 0 1. Visibility goes by Lua truth, so the number 1 shows the
        // layer.
        ASSERT_EQ("", scene.Run(R"(
            tilemap.set_tile("/map#tilemap", "top", 3, 5, 2, tilemap.H_FLIP + tilemap.ROTATE_90)
            tilemap.set_visible("/map#tilemap", "top", 1)
            tilemap.set_visible("/map#tilemap", "ground", false)
        )"));
        scene.Update();
        // Lines keep the order of the calls. A layer line gives the layer's index and then its
        // visibility, so "layer 0 0" is "ground" being hidden.
        EXPECT_EQ("hull 1 4 2 1 1 0 1, layer 1 1, layer 0 0", scene.Results());
    });
}
