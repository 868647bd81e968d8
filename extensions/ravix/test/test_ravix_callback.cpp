// The stored Lua callback: binding, rebinding, moves, invocation paths and
// the stack balance on each of them.

#include "script_test_util.h"
#include "captured_log.h"

#include <memory>

#include "ravix_lua_callback.h"

namespace
{
    // Drives one global callback record from Lua through the rvx functions bind, invoke, release
    // and move. The tests run Lua snippets against it and compare three things: the registry
    // reference count, the stack height and the captured log. A test binds before it invokes or
    // moves, since those functions use the record without creating it. The fixture supplies a
    // current script instance and drops the record after each test.
    std::unique_ptr<ravix::Lua::Callback> g_Callback;

    // Pushes copies of the stored values; -1 with a text when failing.
    class ValuesParams : public ravix::Lua::CallbackParams
    {
    public:
        ValuesParams(int count, bool fail) : m_Count(count), m_Fail(fail) {}
        int32_t PushToStack(lua_State* L) override
        {
            if (m_Fail)
            {
                lua_pushstring(L, "no room for values");
                return -1;
            }
            // The values count up from 10, so a count of 2 pushes 10 and 11 and a wrong order
            // would show.
            for (int i = 0; i < m_Count; ++i)
                lua_pushinteger(L, 10 + i);
            return m_Count;
        }

    private:
        int  m_Count;
        bool m_Fail;
    };

    // Pushes one string: the push allocates.
    class TextParams : public ravix::Lua::CallbackParams
    {
    public:
        int32_t PushToStack(lua_State* L) override
        {
            lua_pushstring(L, "text");
            return 1;
        }
    };

    int Bind(lua_State* L)
    {
        // The first bind goes through the constructor and later ones through setup on the existing
        // record, so both ways of binding are exercised.
        if (!g_Callback)
            g_Callback.reset(new ravix::Lua::Callback(L, 1));
        else
            g_Callback->setup(L, 1);
        lua_pushboolean(L, g_Callback->IsBound());
        return 1;
    }

    // rvx.invoke(count[, fail]) -> stack height change
    int Invoke(lua_State* L)
    {
        ValuesParams params((int)luaL_optinteger(L, 1, 0), lua_toboolean(L, 2) != 0);
        int top = lua_gettop(L);
        g_Callback->invoke(params);
        // The height is read before the result is pushed, so a balanced invoke gives 0.
        lua_pushinteger(L, lua_gettop(L) - top);
        return 1;
    }

    int Release(lua_State* L)
    {
        g_Callback.reset();
        return 0;
    }

    // Moves the record into a new one, destroys the source.
    int Move(lua_State* L)
    {
        ravix::Lua::Callback* moved = new ravix::Lua::Callback(std::move(*g_Callback));
        // Reports the source's state while it still exists; the reset on the next line destroys
        // it. False means that the move emptied it.
        lua_pushboolean(L, g_Callback->IsBound());
        g_Callback.reset(moved);
        return 1;
    }
}

class RavixCallbackTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        static const luaL_Reg functions[] = {
            {"bind", Bind}, {"invoke", Invoke}, {"release", Release}, {"move", Move}, {0, 0}};
        luaL_register(L, "rvx", functions);
        // luaL_register leaves the module table on the stack; popping it keeps the tests' starting
        // height unchanged.
        lua_pop(L, 1);
        ASSERT_EQ("", Run("instance = test_instance.new('/owner') test_instance.set(instance)"));
    }

    void TearDown() override
    {
        // The record is global and its destructor gives references back through the Lua state, so
        // it has to go before the base class tears down.
        g_Callback.reset();
        ASSERT_EQ("", Run("test_instance.set(nil) instance = nil collectgarbage()"));
        ScriptTest::TearDown();
    }
};

TEST_F(RavixCallbackTest, NonCallableValuesGiveAnEmptyRecordThatDoesNothing)
{
    const char* values[] = {"nil", "5", "'text'", "true"};
    // The first value meets no record and goes through the constructor; the other three rebind a
    // record that is already empty.
    for (const char* value : values)
    {
        CapturedLog log;
        int refs = dmScript::GetLuaRefCount();
        std::string code = std::string("called = false assert(rvx.bind(") + value + ") == false) "
                           "assert(rvx.invoke(2) == 0)";
        EXPECT_EQ("", Run(code.c_str())) << value;
        EXPECT_EQ(refs, dmScript::GetLuaRefCount()) << value;
        EXPECT_FALSE(log.Contains("RAVIX")) << value;
    }
}

TEST_F(RavixCallbackTest, InvokeGivesTheInstanceFirstThenThePackValues)
{
    ASSERT_EQ("", Run("assert(rvx.bind(function(self, a, b) got = {self == instance, a, b} end))"));
    // With no current instance beforehand, the callback can see the right one only if invoke
    // restores the instance stored at binding.
    ASSERT_EQ("", Run("test_instance.set(nil) assert(rvx.invoke(2) == 0)"));
    EXPECT_EQ("true 10 11", Eval("return tostring(got[1]) .. ' ' .. got[2] .. ' ' .. got[3]"));
    // the callback's instance stays current afterwards
    EXPECT_EQ("true", Eval("return tostring(test_instance.get() == instance)"));
}

TEST_F(RavixCallbackTest, RebindingReleasesTheFirstReferences)
{
    ASSERT_EQ("", Run("rvx.bind(function() first = true end)"));
    // Taken while one record is bound, so the count already includes its two references.
    int refs = dmScript::GetLuaRefCount();
    ASSERT_EQ("", Run("rvx.bind(function() second = true end) rvx.bind({})"));
    // Each rebinding gives back two references and takes two, so the total does not move. The
    // table counts as a callable here, although it is not invoked.
    EXPECT_EQ(refs, dmScript::GetLuaRefCount());
    ASSERT_EQ("", Run("rvx.bind(function() second = true end) rvx.invoke()"));
    EXPECT_EQ("nil true", Eval("return tostring(first) .. ' ' .. tostring(second)"));
    ASSERT_EQ("", Run("rvx.release()"));
    // Two fewer: the function's reference and the instance's.
    EXPECT_EQ(refs - 2, dmScript::GetLuaRefCount());
}

TEST_F(RavixCallbackTest, MovedRecordWorksAndTheSourceIsEmpty)
{
    ASSERT_EQ("", Run("rvx.bind(function(self, a) moved = a end)"));
    int refs = dmScript::GetLuaRefCount();
    EXPECT_EQ("false", Eval("return tostring(rvx.move())"));
    // A move hands the references over without taking or returning any, and destroying the emptied
    // source must not return them either.
    EXPECT_EQ(refs, dmScript::GetLuaRefCount());
    ASSERT_EQ("", Run("rvx.invoke(1)"));
    EXPECT_EQ("10", Eval("return tostring(moved)"));
}

TEST_F(RavixCallbackTest, FailuresAreLoggedAndTheStackStaysBalanced)
{
    struct Case
    {
        const char* m_Bind;
        const char* m_Invoke;
        const char* m_Line;
    };
    // Covers a bound table that cannot be called, a function that raises, and parameters that fail
    // before the call. Level 0 in error leaves out the source position, so the logged text is
    // exactly "broken".
    const Case cases[] = {
        {"rvx.bind({})", "return tostring(rvx.invoke(2))", "ERROR:RAVIX: Error during callback invocation: attempt to call a table value"},
        {"rvx.bind(function() error('broken', 0) end)", "return tostring(rvx.invoke(1))", "ERROR:RAVIX: Error during callback invocation: broken"},
        {"rvx.bind(function() ran = true end)", "return tostring(rvx.invoke(1, true))", "ERROR:RAVIX: Error during callback params preparation: no room for values"},
    };
    for (const Case& c : cases)
    {
        CapturedLog log;
        ASSERT_EQ("", Run(c.m_Bind));
        EXPECT_EQ("0", Eval(c.m_Invoke)) << c.m_Bind;
        EXPECT_EQ(1, log.Count(c.m_Line)) << log.Text();
    }
    // Failed parameters must prevent the call itself, so the third function never set ran.
    EXPECT_EQ("nil", Eval("return tostring(ran)"));
}

// Invoked by native code while the collector steps at every allocation and
// finalizers that raise are pending: their errors are reported, the stack
// stays balanced, and once they are gone the callback runs.
TEST_F(RavixCallbackTest, InvokedWhileFinalizersRaise)
{
    ASSERT_EQ("", Run("calls = 0 rvx.bind(function(self, text) calls = calls + 1 end)"));
    CapturedLog log;
    TextParams params;
    // The returned value has to be handed to SettleRaisingFinalizers once the loop is done.
    const int collect = dmScriptTest::ArmRaisingFinalizers(L);
    for (int i = 0; i < 8; ++i)
    {
        g_Callback->invoke(params);
        // Compared with the fixture's base height in every round, so a leak of a single slot shows
        // in the round that caused it.
        EXPECT_EQ(m_Top, lua_gettop(L));
    }
    dmScriptTest::SettleRaisingFinalizers(L, collect);
    EXPECT_NE(std::string::npos, log.Text().find("from gc")) << log.Text();
    // Some of the eight rounds may have reached the function, so the count restarts before the one
    // call that must succeed.
    ASSERT_EQ("", Run("calls = 0"));
    g_Callback->invoke(params);
    EXPECT_EQ("1", Eval("return tostring(calls)"));
}

TEST_F(RavixCallbackTest, DeletedInstanceLogsOnceAndEmptiesTheRecord)
{
    ASSERT_EQ("", Run("rvx.bind(function() ran = true end)"));
    int refs = dmScript::GetLuaRefCount();
    ASSERT_EQ("", Run("test_instance.delete(instance)"));
    CapturedLog log;
    EXPECT_EQ("0", Eval("return tostring(rvx.invoke(1))"));
    // The first invoke logged and released the record; this one finds it unbound and returns
    // silently, which keeps the log count at 1.
    EXPECT_EQ("0", Eval("return tostring(rvx.invoke(1))"));
    EXPECT_EQ(1, log.Count("ERROR:RAVIX: Could not run callback: script instance has been deleted.")) << log.Text();
    EXPECT_EQ("nil", Eval("return tostring(ran)"));
    // the record's references are given back (the instance's two tables went with the delete)
    EXPECT_EQ(refs - 4, dmScript::GetLuaRefCount());
}
