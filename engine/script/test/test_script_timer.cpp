// Timers: handles, firing and repeat arithmetic, reentrant cancels, owner
// kills and the capacity limit, through the timer module and natively.

#include "script_test_util.h"

#include "script/script_timer.h"

#include <vector>

// Tests either drive the timer module from Lua in m_World, with record() collecting calls in
// 'fired', or build a timer world of their own and use native callbacks.
class TimerTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        m_World = dmScript::NewScriptWorld(m_Context);
        dmScriptTest::NewTestInstance(L, "/timer_owner");
        // The instance is needed twice: one copy goes into the registry, which keeps it alive for
        // the whole test, the other becomes the current instance.
        lua_pushvalue(L, -1);
        m_InstanceRef = luaL_ref(L, LUA_REGISTRYINDEX);
        dmScript::SetInstance(L);
        // Comes after SetInstance because it works on the current instance; until it has run, the
        // timer module finds no timer world.
        dmScript::InitializeInstance(m_World);
        ASSERT_EQ("", Run("fired = {}\n"
                          "function record(self, handle, elapsed) fired[#fired + 1] = {handle = handle, elapsed = elapsed} end"));
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse. The instance is finalized while it is still current and its
        // world exists; then it stops being current, loses its registry reference and can be
        // collected before the base class tears down.
        dmScript::FinalizeInstance(m_World);
        dmScript::DeleteScriptWorld(m_World);
        lua_pushnil(L);
        dmScript::SetInstance(L);
        luaL_unref(L, LUA_REGISTRYINDEX, m_InstanceRef);
        lua_gc(L, LUA_GCCOLLECT, 0);
        ScriptTest::TearDown();
    }

    void Update(float dt)
    {
        dmScript::UpdateScriptWorld(m_World, dt);
    }

    dmScript::HTimerWorld TimerWorld()
    {
        return dmScript::GetTimerWorld(m_World);
    }

    dmScript::HScriptWorld m_World;
    int                    m_InstanceRef;
};

TEST_F(TimerTest, HandlesAndVersions)
{
    // Handles start at index 0, so 0 is a valid handle and the invalid one has all 32 bits set.
    EXPECT_EQ("0 1 4294967295", Eval("a = timer.delay(1, false, record); b = timer.delay(1, false, record)\n"
                                     "return string.format('%d %d %d', a, b, timer.INVALID_TIMER_HANDLE)"));
    // A cancel outside an update frees at once and counts a version; the
    // update that saw the set change counts another.
    ASSERT_EQ("", Run("assert(timer.cancel(a))"));
    Update(0.0f);
    // 131072 is 2 << 16: version 2 in the upper half, index 0 in the lower. The cancel and the
    // update gave one version each.
    EXPECT_EQ("131072", Eval("c = timer.delay(1, false, record); return tostring(c)"));
    // c reuses a's index; a's handle names no timer any more.
    EXPECT_EQ("false false nil true", Eval(
        "return string.format('%s %s %s %s', tostring(timer.cancel(a)), tostring(timer.trigger(a)),"
        " tostring(timer.get_info(a)), tostring(timer.get_info(c) ~= nil))"));
    EXPECT_EQ("0", Eval("return tostring(#fired)"));
}

TEST_F(TimerTest, DelayZero)
{
    ASSERT_EQ("", Run("once = timer.delay(0, false, record); every = timer.delay(0, true, record)"));
    Update(0.25f);
    // A delay of 0 fires on the next update and reports that update's full time step; the one-shot
    // timer is gone afterwards.
    EXPECT_EQ("2 0.25 0.25 nil", Eval("return string.format('%d %g %g %s', #fired, fired[1].elapsed, fired[2].elapsed,"
                                      " tostring(timer.get_info(once)))"));
    Update(0.5f);
    Update(0.5f);
    // The repeating timer fires once per update, so two more updates bring the count from 2 to 4.
    EXPECT_EQ("4 0.5", Eval("return string.format('%d %g', #fired, fired[4].elapsed)"));
    EXPECT_EQ(1u, dmScript::GetTimerCount(TimerWorld()));
}

TEST_F(TimerTest, RepeatCarriesTheElapsedPart)
{
    ASSERT_EQ("", Run("h = timer.delay(1, true, record)"));
    Update(2.5f);
    // A step of 2.5 spans two periods of 1 but gives one call, with the whole 2.5 as elapsed time.
    // The 0.5 beyond the second period counts toward the next one, leaving 1 - 0.5 = 0.5.
    EXPECT_EQ("1 2.5 0.5 1 true", Eval(
        "local info = timer.get_info(h)\n"
        "return string.format('%d %g %g %g %s', #fired, fired[1].elapsed, info.time_remaining, info.delay, tostring(info.repeating))"));
    Update(0.5f);
    // The elapsed time runs from the last call, so it is 0.5 here although the delay is 1. The
    // step hit the due time exactly, so a full period remains.
    EXPECT_EQ("2 0.5 1", Eval("return string.format('%d %g %g', #fired, fired[2].elapsed, timer.get_info(h).time_remaining)"));
    Update(0.25f);
    EXPECT_EQ("2 0.75", Eval("return string.format('%d %g', #fired, timer.get_info(h).time_remaining)"));
}

TEST_F(TimerTest, CancelInsideItsOwnCallback)
{
    // The timer is still live while its callback runs, so the cancel succeeds and must also stop
    // the repeat from being scheduled again.
    ASSERT_EQ("", Run("h = timer.delay(1, true, function(self, handle) cancelled = timer.cancel(handle); record(self, handle, 0) end)"));
    Update(1.0f);
    EXPECT_EQ("true 1 nil", Eval("return string.format('%s %d %s', tostring(cancelled), #fired, tostring(timer.get_info(h)))"));
    EXPECT_EQ(0u, dmScript::GetTimerCount(TimerWorld()));
    Update(1.0f);
    EXPECT_EQ("1", Eval("return tostring(#fired)"));
}

TEST_F(TimerTest, TimerAddedInACallbackWaitsForTheNextUpdate)
{
    ASSERT_EQ("", Run("timer.delay(0, false, function(self) inner = timer.delay(0, false, record) end)"));
    Update(1.0f);
    EXPECT_EQ("0", Eval("return tostring(#fired)"));
    Update(1.0f);
    // The elapsed time is 1, not 2: the update in which the timer was added does not count toward
    // it.
    EXPECT_EQ("1 1", Eval("return string.format('%d %g', #fired, fired[1].elapsed)"));
}

TEST_F(TimerTest, SelfIsTheInstance)
{
    // rawequal compares identity and bypasses any __eq, so an equal copy of the instance would not
    // pass.
    ASSERT_EQ("", Run("me = test_instance.get(); timer.delay(0, false, function(self) same = rawequal(self, me) end)"));
    Update(0.1f);
    EXPECT_EQ("true", Eval("return tostring(same)"));
}

TEST_F(TimerTest, TriggerLeavesTheTimerScheduled)
{
    ASSERT_EQ("", Run("h = timer.delay(2, false, record)"));
    Update(0.5f);
    // The trigger calls at once, outside any update, and reports the 0.5 run so far. It leaves the
    // due time alone: the remaining 1.5 bring the regular call.
    EXPECT_EQ("true 1 0.5 true", Eval(
        "local called = timer.trigger(h)\n"
        "return string.format('%s %d %g %s', tostring(called), #fired, fired[1].elapsed, tostring(timer.get_info(h) ~= nil))"));
    Update(1.5f);
    EXPECT_EQ("2 nil", Eval("return string.format('%d %s', #fired, tostring(timer.get_info(h)))"));
    EXPECT_EQ("false", Eval("return tostring(timer.trigger(h))"));
}

// The error handler's own work may run a callback at once that raises:
// that error is logged as the handler's, not handed to it again (which
// would nest handler in handler without end).
TEST_F(TimerTest, ErrorUnderTheErrorHandlerIsNotHandedToItAgain)
{
    // The handler adds and triggers a failing timer, so a raised error runs a callback that raises
    // another while the handler is still active.
    ASSERT_EQ("", Run("handled = 0\n"
                      "debug.__error_handler = function()\n"
                      "    handled = handled + 1\n"
                      "    timer.trigger(timer.delay(1, false, function() error('from the handler timer') end))\n"
                      "end"));
    std::string text;
    {
        CapturedLog log;
        ASSERT_EQ(0, luaL_loadstring(L, "error('first')"));
        // PCall still returns the code of the first error; what happens inside the handler does
        // not replace it.
        EXPECT_EQ(LUA_ERRRUN, dmScript::PCall(L, 0, 0));
        text = log.Text();
    }
    EXPECT_EQ("1", Eval("return tostring(handled)"));
    // The nested error must follow the marker, and the marker may appear once; a second one would
    // mean another round of the handler.
    const size_t nested = text.find("In error handler: ");
    ASSERT_NE(std::string::npos, nested) << text;
    EXPECT_NE(std::string::npos, text.find("from the handler timer", nested)) << text;
    EXPECT_EQ(std::string::npos, text.find("In error handler: ", nested + 1)) << text;
    // Outside the handler the next error reaches it again.
    ASSERT_EQ(0, luaL_loadstring(L, "error('second')"));
    EXPECT_EQ(LUA_ERRRUN, dmScript::PCall(L, 0, 0));
    EXPECT_EQ("2", Eval("return tostring(handled)"));
    ASSERT_EQ("", Run("debug.__error_handler = nil"));
}

TEST_F(TimerTest, FinalizingTheInstanceKillsItsTimers)
{
    ASSERT_EQ("", Run("timer.delay(1, false, record); timer.delay(1, true, record)"));
    dmScript::FinalizeInstance(m_World);
    EXPECT_EQ(0u, dmScript::GetTimerCount(TimerWorld()));
    // The step is longer than both delays, so any timer left alive would have fired.
    Update(2.0f);
    EXPECT_EQ("0", Eval("return tostring(#fired)"));
    // Without a timer world the module refuses.
    EXPECT_NE(std::string::npos, Run("timer.delay(1, false, record)").find("Unable to trigger callback, the lua context does not have a timer world"));
    // TearDown finalizes the instance again, so it has to be initialized once more first.
    dmScript::InitializeInstance(m_World);
}

TEST_F(TimerTest, ArgumentErrors)
{
    // 0/0 is NaN, for which every ordered comparison is false, so a plain test for "less than 0"
    // would let it through. The string '1' and the nil flag are refused rather than converted.
    struct { const char* m_Code; const char* m_Error; } cases[] = {
        {"timer.delay(-1, false, record)", "timer.delay does not support negative delay times"},
        {"timer.delay(0/0, false, record)", "timer.delay does not support negative delay times"},
        {"timer.delay('1', false, record)", "bad argument #1"},
        {"timer.delay(1, nil, record)", "bad argument #2"},
        {"timer.delay(1, false, 5)", "bad argument #3"},
        {"timer.cancel('x')", "bad argument #1"},
    };
    for (auto& c : cases)
        EXPECT_NE(std::string::npos, Run(c.m_Code).find(c.m_Error)) << c.m_Code;
}

namespace
{
    // The two vectors grow together: entry i of both belongs to the same event. The log must
    // outlive its timers, which hold its address as user data.
    struct NativeLog
    {
        std::vector<dmScript::TimerEventType> m_Events;
        std::vector<dmScript::HTimer>         m_Handles;
    };

    void NativeCallback(dmScript::HTimerWorld, dmScript::TimerEventType type, dmScript::HTimer handle, float, uintptr_t,
                        uintptr_t user_data)
    {
        NativeLog* log = (NativeLog*)user_data;
        log->m_Events.push_back(type);
        log->m_Handles.push_back(handle);
    }

    // Cancels the other timer of the pair and kills the owner's timers
    // while the world is being walked.
    struct Reentrant
    {
        dmScript::HTimerWorld m_World;
        dmScript::HTimer      m_Other;
        uint32_t              m_Killed;
    };

    void ReentrantCallback(dmScript::HTimerWorld world, dmScript::TimerEventType type, dmScript::HTimer, float, uintptr_t owner,
                           uintptr_t user_data)
    {
        // A cancel event also arrives through this callback; returning here keeps it from starting
        // another round of cancels and kills.
        if (type == dmScript::TIMER_EVENT_CANCELLED)
            return;
        Reentrant* r = (Reentrant*)user_data;
        dmScript::CancelTimer(world, r->m_Other);
        r->m_Killed = dmScript::KillTimers(world, owner);
    }
}

TEST_F(TimerTest, CapacityLimit)
{
    dmScript::HTimerWorld world = dmScript::NewTimerWorld();
    NativeLog log;
    // Uses a world of its own, so the limit is reached after exactly MAX_TIMER_COUNT timers.
    for (uint32_t i = 0; i < dmScript::MAX_TIMER_COUNT; ++i)
        ASSERT_NE(dmScript::INVALID_TIMER_HANDLE, dmScript::AddTimer(world, 1.0f, false, NativeCallback, 1, (uintptr_t)&log)) << i;
    {
        CapturedLog capture;
        EXPECT_EQ(dmScript::INVALID_TIMER_HANDLE, dmScript::AddTimer(world, 1.0f, false, NativeCallback, 1, (uintptr_t)&log));
        EXPECT_TRUE(capture.Contains("Timer could not be stored since the timer buffer is full (8000)."));
    }
    dmScript::UpdateTimers(world, 1.0f);
    // The count matches the accepted timers, so the refused one left nothing behind that could
    // fire.
    EXPECT_EQ(dmScript::MAX_TIMER_COUNT, log.m_Events.size());
    EXPECT_EQ(0u, dmScript::GetTimerCount(world));
    dmScript::DeleteTimerWorld(world);
}

TEST_F(TimerTest, NativeCancelAndKillDuringUpdate)
{
    dmScript::HTimerWorld world = dmScript::NewTimerWorld();
    NativeLog log;
    Reentrant reentrant = {world, 0, 0};
    dmScript::AddTimer(world, 0.5f, false, ReentrantCallback, 7, (uintptr_t)&reentrant);
    // The handle exists only after AddTimer, so it is filled in late; the callback reads it
    // through the pointer, during the update. Both 0.5 timers are due in that update, so the
    // expected lone cancel event also needs the first one to be walked before this one.
    reentrant.m_Other = dmScript::AddTimer(world, 0.5f, true, NativeCallback, 8, (uintptr_t)&log);
    dmScript::AddTimer(world, 2.0f, true, NativeCallback, 7, (uintptr_t)&log);
    dmScript::UpdateTimers(world, 1.0f);
    // The cancelled timer got its cancel event only; the owner's timers
    // (the firing one and the other live one) were killed silently;
    // everything is freed after the walk.
    ASSERT_EQ(1u, log.m_Events.size());
    EXPECT_EQ(dmScript::TIMER_EVENT_CANCELLED, log.m_Events[0]);
    // The two are owner 7's: the timer that is firing and the one due at 2.0. The cancelled timer
    // has owner 8 and is not counted.
    EXPECT_EQ(2u, reentrant.m_Killed);
    EXPECT_EQ(0u, dmScript::GetTimerCount(world));
    EXPECT_FALSE(dmScript::CancelTimer(world, reentrant.m_Other));
    dmScript::DeleteTimerWorld(world);
}
