// The haptic module over a bare Lua state and the haptics stand-in: profile
// checks, loading, support, playback with debouncing and the engine's
// handlers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Runs the haptic module against CoreHapticsStandin, which records engine operations and can be
// told to fail the next one. Run executes Lua setup code, while Eval turns the results of an
// expression into one text, so most checks are plain string comparisons. Log lines are checked
// through CapturedLog objects scoped to the steps they cover. Module and platform state are
// global, so the fixture resets both before each test. Stop and reset events take effect only when
// NSRunLoopRunMainTurn runs the queued work, and several tests depend on that gap.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "captured_log.h"
#include "corehaptics/corehaptics.h"
#include "haptic.h"

namespace
{
    // Gives each test a fresh Lua state and no engine. A test that wants to play must evaluate
    // haptic.is_supported() first, since that creates the engine.
    class HapticTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            CoreHapticsStandin::Reset();
            // Profiles and the cached support answer live in globals and would otherwise carry
            // over from the previous test.
            dmHaptic::Platform_Reset();
            dmHaptic::ClearProfiles();
            L = luaL_newstate();
            luaL_openlibs(L);
            dmHaptic::OpenModule(L);
            // Lua helper that builds a profile of n events, all the same table e, which makes the
            // 50 and 51 event cases short to write.
            Run("function events(n, e) local t = {} for i = 1, n do t[i] = e end return {events = t} end");
        }

        void TearDown() override
        {
            lua_close(L);
            dmHaptic::Platform_Reset();
        }

        void Run(const std::string& code)
        {
            // The assertion returns from Run alone; the test that called it goes on, marked as
            // failed.
            ASSERT_EQ(0, luaL_dostring(L, code.c_str())) << lua_tostring(L, -1);
        }

        // The results of "return <expression>", described as one text.
        std::string Eval(const std::string& expression)
        {
            // Remembering the top lets the function count any number of results and put the stack
            // back afterwards.
            const int top = lua_gettop(L);
            std::string code = "return " + expression;
            // Non-zero covers both syntax and runtime errors; the "error: " prefix keeps them
            // apart from an ordinary result.
            if (luaL_dostring(L, code.c_str()) != 0)
            {
                std::string error = lua_tostring(L, -1);
                lua_settop(L, top);
                return "error: " + error;
            }
            std::string text;
            // Booleans become true or false, strings and numbers their text, anything else its
            // type name, joined by spaces. A play that returns false and "No player" reads "false
            // No player".
            for (int i = top + 1; i <= lua_gettop(L); ++i)
            {
                if (!text.empty())
                    text += " ";
                text += lua_type(L, i) == LUA_TBOOLEAN ? (lua_toboolean(L, i) ? "true" : "false")
                                                       : lua_isstring(L, i) ? lua_tostring(L, i) : luaL_typename(L, i);
            }
            lua_settop(L, top);
            return text;
        }

        // Counts recorded operations that begin with prefix, so details after it do not matter.
        int Count(const char* prefix)
        {
            int n = 0;
            for (const std::string& line : CoreHapticsStandin::Record())
                n += line.compare(0, strlen(prefix), prefix) == 0;
            return n;
        }

        lua_State* L = 0;
    };
}

// Each bad profile must fail to load with exactly one line naming its first fault, followed by one
// from load_profiles naming the profile.
TEST_F(HapticTest, ProfileChecks)
{
    struct Case
    {
        const char* m_Profile;
        const char* m_Line;
    };
    // The event counts sit just outside the allowed range, 0 and 51. The intensity-only case
    // checks the pairing rule, and the last two give both values so that they get past it to the
    // upper bounds.
    const Case cases[] = {
        {"5", "Profile must be a table"},
        {"{}", "Profile 'events' field is required and must be a table"},
        {"events(51, {duration = 0.1})", "Profile must have 1-50 events (got 51)"},
        {"{events = {}}", "Profile must have 1-50 events (got 0)"},
        {"{events = {7}}", "Event must be a table"},
        {"{events = {{intensity = 1, sharpness = 1}}}", "Event 'duration' field is required and must be a number"},
        {"{events = {{duration = 0}}}", "Event duration must be > 0"},
        {"{events = {{duration = 0.1, intensity = 0.5}}}",
         "Event must have both intensity and sharpness, or neither (pause event)"},
        {"{events = {{duration = 0.1, intensity = 1.5, sharpness = 0.5}}}", "Event intensity must be 0.0-1.0"},
        {"{events = {{duration = 0.1, intensity = 0.5, sharpness = 2}}}", "Event sharpness must be 0.0-1.0"},
    };
    for (const Case& c : cases)
    {
        CapturedLog log;
        std::string profile = std::string("(function() local p = ") + c.m_Profile +
                              " if type(p) == 'table' then p.name = 'x' end return p end)()";
        // The profile's source is pasted in as entry x, so the entry name in the second log line
        // is known.
        EXPECT_EQ("false", Eval("haptic.load_profiles({profiles = {x = " + std::string(c.m_Profile) + "}})"))
            << c.m_Profile;
        // Exactly one, since parsing stops at the first fault. The capture is new in each round,
        // so lines from other cases are not counted.
        EXPECT_EQ(1, log.Count(c.m_Line)) << c.m_Profile << "\n" << log.Text();
        EXPECT_EQ(1, log.Count("load_profiles: failed to parse profile 'x'")) << c.m_Profile;
    }
    // 50 events, a pause and a negative value as absent are fine.
    EXPECT_EQ("true", Eval("haptic.load_profiles({profiles = {x = events(50, {duration = 0.1, intensity = 1, sharpness = 0})}})"));
    // -1 and -2 are both negative, so the pair counts as absent and the event is a pause. Loading
    // accepts a profile made of pauses; only playing it fails.
    EXPECT_EQ("true", Eval("haptic.load_custom_profile({name = 'p', events = {{duration = 0.1, intensity = -1, sharpness = -2}}})"));
}

// load_profiles swaps the whole set or leaves it empty, while load_custom_profile adds single
// entries. Whether a name is known is seen through play, which answers a bare false for unknown
// names.
TEST_F(HapticTest, LoadingReplacesAllOrNothing)
{
    Run("buzz = {events = {{duration = 0.01, intensity = 1, sharpness = 1}}}");
    EXPECT_EQ("true", Eval("haptic.is_supported()"));
    EXPECT_EQ("true", Eval("haptic.load_profiles({profiles = {a = buzz, b = buzz}})"));
    EXPECT_EQ("true", Eval("haptic.play('a')"));
    // One bad profile leaves none at all, the old ones included.
    EXPECT_EQ("false", Eval("haptic.load_profiles({profiles = {c = buzz, d = {events = {{duration = -1}}}}})"));
    EXPECT_EQ("false", Eval("haptic.play('a')"));
    // Lua does not promise an order of traversal, so c may or may not have been parsed before d
    // failed; it must be absent in both cases.
    EXPECT_EQ("false", Eval("haptic.play('c')"));
    {
        CapturedLog log;
        // The key 1 is a number, and it is refused before the valid profile under it is parsed.
        EXPECT_EQ("false", Eval("haptic.load_profiles({profiles = {[1] = buzz}})"));
        EXPECT_EQ(1, log.Count("load_profiles: profile key must be a string"));
        EXPECT_EQ("false", Eval("haptic.load_profiles({})"));
        EXPECT_EQ(1, log.Count("load_profiles: 'profiles' field must be a table"));
        EXPECT_EQ("false", Eval("haptic.load_profiles('x')"));
        EXPECT_EQ(1, log.Count("load_profiles: argument must be a table"));
    }
    // Custom profiles add to the others.
    EXPECT_EQ("true", Eval("haptic.load_profiles({profiles = {a = buzz}})"));
    {
        CapturedLog log;
        EXPECT_EQ("true", Eval("haptic.load_custom_profile({name = 'c', events = buzz.events})"));
        EXPECT_EQ(1, log.Count("Loaded custom profile 'c' (1 events)"));
        EXPECT_EQ("false", Eval("haptic.load_custom_profile({name = '', events = buzz.events})"));
        EXPECT_EQ(1, log.Count("load_custom_profile: profile name cannot be empty"));
        EXPECT_EQ("false", Eval("haptic.load_custom_profile({events = buzz.events})"));
        EXPECT_EQ(1, log.Count("load_custom_profile: 'name' field is required and must be a string"));
        // The name is accepted here, so the failure comes from ParseProfile finding no events
        // table.
        EXPECT_EQ("false", Eval("haptic.load_custom_profile({name = 'e'})"));
        EXPECT_EQ(1, log.Count("load_custom_profile: failed to parse profile 'e'"));
    }
    EXPECT_EQ("true", Eval("haptic.play('a')"));
    // Probably sent within the 10 ms of a, so it may be debounced. That still returns true, and
    // what is checked is that the name is known.
    EXPECT_EQ("true", Eval("haptic.play('c')"));
}

// Follows one engine through playing, debouncing, a stop, a reset and a failed restart. Each step
// relies on the state the previous one left behind, so the order matters.
TEST_F(HapticTest, PlaysPausesAsTimeShiftsAndDebounces)
{
    // The long profile lasts 0.25 + 0.5 + 60 = 60.75 seconds, so it cannot run out during the
    // test; only a stop or reset can end the debounce.
    Run("haptic.load_profiles({profiles = {long = {events = {{duration = 0.25, intensity = 0.5, sharpness = 0.25},"
        " {duration = 0.5}, {duration = 60, intensity = 1, sharpness = 0}}}, quiet = {events = {{duration = 1}}}}})");
    // Before is_supported the engine does not exist.
    EXPECT_EQ("false Haptic engine not initialized", Eval("haptic.play('long')"));
    EXPECT_EQ("true", Eval("haptic.is_supported()"));
    // The engine is started before the missing vibrations are noticed, which adds one start to the
    // record below.
    EXPECT_EQ("false No vibration events in profile", Eval("haptic.play('quiet')"));
    EXPECT_EQ("true", Eval("haptic.play('long')"));
    // The three starts come from is_supported, the refused quiet profile and the long one. The
    // pause yields no event of its own but moves the second one to 0.25 + 0.5 = 0.750.
    const std::vector<std::string> expected = {
        "engine created",
        "engine started",
        "engine started",
        "engine started",
        "pattern 2 events",
        "player started",
        "event 0.000+0.250 intensity 0.500 sharpness 0.250",
        "event 0.750+60.000 intensity 1.000 sharpness 0.000",
    };
    EXPECT_EQ(expected, CoreHapticsStandin::Record());
    // Within the pattern: accepted, not played.
    EXPECT_EQ("true", Eval("haptic.play('long')"));
    EXPECT_EQ(1, Count("player started"));

    // The system stops the engine on its own thread; the main queue clears
    // the pattern, and the next play starts the engine again.
    {
        CapturedLog log;
        CoreHapticsStandin::StopEngine(3);
        // The stop has fired, but its work still waits in the main queue, so the pattern counts as
        // playing and the request is debounced.
        EXPECT_EQ("true", Eval("haptic.play('long')"));
        EXPECT_EQ(1, Count("player started"));
        // Runs the queued OnStopped, which logs the reason and clears the pattern end.
        NSRunLoopRunMainTurn();
        EXPECT_EQ(1, log.Count("Engine stopped (reason: 3)"));
    }
    EXPECT_EQ("true", Eval("haptic.play('long')"));
    EXPECT_EQ(2, Count("player started"));

    // A reset restarts the engine; a failed restart leaves haptics off.
    {
        CapturedLog log;
        CoreHapticsStandin::ResetEngine();
        NSRunLoopRunMainTurn();
        EXPECT_EQ(1, log.Count("Engine reset by system"));
        EXPECT_EQ(1, log.Count("Engine restarted successfully after reset"));
        // The reset cleared the pattern end as well, so this plays for real and raises the count
        // to 3.
        EXPECT_EQ("true", Eval("haptic.play('long')"));
        EXPECT_EQ(3, Count("player started"));
        // Set up before the reset so that the restart inside OnReset is the start that fails.
        CoreHapticsStandin::FailNext(CoreHapticsStandin::OPERATION_START_ENGINE, -4811, "Server interrupted");
        CoreHapticsStandin::ResetEngine();
        NSRunLoopRunMainTurn();
        EXPECT_EQ(1, log.Count("Failed to restart engine after reset: Server interrupted"));
        EXPECT_EQ("false Haptic engine not initialized", Eval("haptic.play('long')"));
        // The stored answer turned false with the failed restart, and no new probe is made.
        EXPECT_EQ("false", Eval("haptic.is_supported()"));
    }
}

// Fails each step of a play in turn and checks both the text returned to Lua and the logged line,
// then covers the simulated failure and its limits.
TEST_F(HapticTest, PlaybackFailures)
{
    using namespace CoreHapticsStandin;
    // The profile lasts 1 ms, so a short sleep is enough to leave the debounce behind.
    Run("haptic.load_profiles({profiles = {tap = {events = {{duration = 0.001, intensity = 1, sharpness = 1}}}}})");
    EXPECT_EQ("true", Eval("haptic.is_supported()"));
    // A null m_Line means that no log line is checked for the case.
    struct Case
    {
        Operation   m_Operation;
        long        m_Code;
        const char* m_Result;
        const char* m_Line;
    };
    // The code -4805 appears twice on purpose: it is ignored when starting the engine, so the play
    // succeeds, but is a real failure when starting the player.
    const Case cases[] = {
        {OPERATION_START_ENGINE, -4808, "false Start timed out", "Failed to start haptic engine: Start timed out (code: -4808)"},
        {OPERATION_START_ENGINE, -4805, "true", 0},
        {OPERATION_CREATE_PATTERN, -4813, "false Bad pattern", "Failed to create haptic pattern: Bad pattern"},
        {OPERATION_CREATE_PLAYER, -4812, "false No player", "Failed to create haptic player: No player"},
        {OPERATION_START_PLAYER, -4805, "false Not running", "Failed to start haptic playback: Not running"},
    };
    for (const Case& c : cases)
    {
        // 2 ms against a pattern of 1 ms. Without the wait, a play after a successful one could be
        // debounced and never reach the step that should fail.
        usleep(2000); // past the previous pattern
        CapturedLog log;
        // Dropping the six characters of "false " leaves the description to inject, so "false No
        // player" injects "No player". For the "true" case the text is not looked at.
        std::string description = c.m_Result[0] == 'f' ? std::string(c.m_Result).substr(6) : "ignored";
        FailNext(c.m_Operation, c.m_Code, description.c_str());
        EXPECT_EQ(c.m_Result, Eval("haptic.play('tap')")) << c.m_Code;
        if (c.m_Line)
            EXPECT_EQ(1, log.Count(c.m_Line)) << log.Text();
    }
    // Simulated failures answer with their text; unknown names stay unknown.
    CapturedLog log;
    Run("haptic.set_simulate_failure('motor broke')");
    EXPECT_EQ("false motor broke", Eval("haptic.play('tap')"));
    // A bare false without the simulated text shows that the name is looked up before the
    // simulation applies.
    EXPECT_EQ("false", Eval("haptic.play('nope')"));
    EXPECT_EQ(1, log.Count("play: profile 'nope' not found"));
    // The number 4 is refused by type, although Lua could convert it to a string.
    EXPECT_EQ("false", Eval("haptic.play(4)"));
    EXPECT_EQ(1, log.Count("play: profile_name must be a string"));
    // Anything but a string ends the simulation, nil included.
    Run("haptic.set_simulate_failure(nil)");
    EXPECT_EQ(1, log.Count("Haptic failure simulation cleared"));
    usleep(2000);
    EXPECT_EQ("true", Eval("haptic.play('tap')"));
}

// Covers the three ways the first check can fail, and that each negative answer is kept
// afterwards.
TEST_F(HapticTest, SupportIsCheckedOnce)
{
    struct Case
    {
        bool                          m_Hardware;
        CoreHapticsStandin::Operation m_Failing;
        const char*                   m_Line;
    };
    // OPERATION_COUNT stands for no injected failure, used where the missing hardware alone
    // decides.
    const Case cases[] = {
        {false, CoreHapticsStandin::OPERATION_COUNT, "Device does not support haptics (no Taptic Engine hardware)"},
        {true, CoreHapticsStandin::OPERATION_CREATE_ENGINE, "Failed to create haptic engine: boom"},
        {true, CoreHapticsStandin::OPERATION_START_ENGINE, "Failed to start haptic engine: boom"},
    };
    for (const Case& c : cases)
    {
        CoreHapticsStandin::Reset();
        // Forgets the stored answer; otherwise the second and third cases would get the first
        // one's false without probing.
        dmHaptic::Platform_Reset();
        CoreHapticsStandin::SetSupportsHaptics(c.m_Hardware);
        if (c.m_Failing != CoreHapticsStandin::OPERATION_COUNT)
            CoreHapticsStandin::FailNext(c.m_Failing, -4810, "boom");
        // Captures from before the first check, whose single log line shows which step gave up.
        CapturedLog log;
        EXPECT_EQ("false", Eval("haptic.is_supported()")) << c.m_Line;
        EXPECT_EQ(1, log.Count(c.m_Line)) << log.Text();
        // The answer is kept: the hardware coming back changes nothing.
        CoreHapticsStandin::SetSupportsHaptics(true);
        // The injected failure applied to one operation only, so a second probe would succeed
        // here; false proves that none was made.
        EXPECT_EQ("false", Eval("haptic.is_supported()"));
    }
}
