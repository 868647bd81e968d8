// Protected calls with the traceback error handler, and stored callbacks
// driven from native code.

#include "script_test_util.h"

#include "script/script_error_fold.h"

#include <stdlib.h>

#include <string>

// Runs Lua chunks and stored callbacks through the script library's protected calls and compares
// the return codes, the captured log and the stack height with what is expected. In the first half
// a fixture helper loads a chunk and hands it to PCall; error handlers are installed as
// debug.__error_handler, a slot PCall looks up when an error is raised. In the second half the
// fixture makes an owner instance current before a callback is created, because creation binds the
// function to the current instance. m_Top is the stack height the tests return to, so a leaked or
// over-popped value shows up at once.
class PCallTest : public ScriptTest
{
protected:
    // Loads code as a function and calls it through PCall with no arguments.
    int Call(const char* code, int nresults = 0)
    {
        EXPECT_EQ(0, luaL_loadstring(L, code));
        return dmScript::PCall(L, 0, nresults);
    }
};

TEST_F(PCallTest, SuccessKeepsResults)
{
    // Results stay on the stack as with lua_pcall, the last on top, so index -1 is the 2 here and
    // the caller pops both.
    EXPECT_EQ(0, Call("return 1, 2", 2));
    EXPECT_EQ(m_Top + 2, lua_gettop(L));
    EXPECT_EQ(2, lua_tointeger(L, -1));
    lua_pop(L, 2);
    // LUA_MULTRET keeps as many values as the chunk returns, here three, instead of cutting or
    // padding to a fixed count.
    EXPECT_EQ(0, Call("return 1, 2, 3", LUA_MULTRET));
    EXPECT_EQ(m_Top + 3, lua_gettop(L));
    lua_pop(L, 3);

    // arguments are passed
    ASSERT_EQ(0, luaL_loadstring(L, "local a, b = ... return a + b"));
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 3);
    // The count covers the arguments alone; the function lies below them and is consumed too,
    // which leaves just the sum 2 + 3 = 5.
    EXPECT_EQ(0, dmScript::PCall(L, 2, 1));
    EXPECT_EQ(5, lua_tointeger(L, -1));
    lua_pop(L, 1);
}

TEST_F(PCallTest, ErrorIsLoggedWithTraceback)
{
    // The capture has to exist before the failing call, since the text it is asked for is logged
    // during that call.
    CapturedLog log;
    // One result is requested, yet after the failure the stack is back at m_Top: unlike lua_pcall,
    // PCall leaves no error value behind for the caller to pop.
    EXPECT_EQ(LUA_ERRRUN, Call("local function inner() error('boom') end inner()", 1));
    EXPECT_EQ(m_Top, lua_gettop(L));
    std::string text = log.Text();
    // Position 0 means that nothing is logged ahead of the error. A chunk loaded from a string has
    // its own source as its name, hence the code inside the brackets.
    EXPECT_EQ(0u, text.find("ERROR:SCRIPT: [string \"local function inner() error('boom') end inner()\"]:1: boom\nstack traceback:\n")) << text;
    EXPECT_NE(std::string::npos, text.find("in function inner\n")) << text;
    EXPECT_NE(std::string::npos, text.find("in main chunk\n")) << text;
}

// Global because a plain C function registered with Lua has nowhere else to leave what it saw for
// the test.
static std::string g_HandlerArguments;

// Joins its three arguments with '|' so that one comparison checks both their values and their
// order. The arguments have to be strings or numbers, as lua_tostring gives null for anything
// else.
static int RecordingHandler(lua_State* L)
{
    g_HandlerArguments = std::string(lua_tostring(L, 1)) + "|" + lua_tostring(L, 2) + "|" + lua_tostring(L, 3);
    return 0;
}

TEST_F(PCallTest, ErrorHandlerReceivesSourceErrorAndTraceback)
{
    // Setting the field pops the function, and the pop after it removes the debug table, so the
    // call below starts from m_Top again.
    lua_getglobal(L, "debug");
    lua_pushcfunction(L, RecordingHandler);
    lua_setfield(L, -2, "__error_handler");
    lua_pop(L, 1);
    // Emptied first, so a handler that never ran fails the check instead of passing on an earlier
    // test's text.
    g_HandlerArguments.clear();
    CapturedLog log;
    EXPECT_EQ(LUA_ERRRUN, Call("error('bad')"));
    EXPECT_EQ(0u, g_HandlerArguments.find("lua|[string \"error('bad')\"]:1: bad|stack traceback:\n")) << g_HandlerArguments;
    EXPECT_EQ(m_Top, lua_gettop(L));
}

TEST_F(PCallTest, ErrorInTheErrorHandlerIsLoggedOnce)
{
    // The handler counts before it raises, so the counter shows how often it was entered even
    // though it never finishes.
    EXPECT_EQ("", Run("handler_calls = 0 debug.__error_handler = function() handler_calls = handler_calls + 1 error('again') end"));
    CapturedLog log;
    EXPECT_EQ(LUA_ERRRUN, Call("error('first')"));
    EXPECT_EQ(m_Top, lua_gettop(L));
    std::string text = log.Text();
    // A count of 1 shows that the handler's own error is not handed back to the handler, which
    // would recurse.
    EXPECT_EQ("1", Eval("return tostring(handler_calls)"));
    // error and traceback joined without a separator
    size_t first = text.find("ERROR:SCRIPT: In error handler: [string ");
    EXPECT_NE(std::string::npos, first) << text;
    EXPECT_NE(std::string::npos, text.find(": againstack traceback:\n", first)) << text;
    // The prefix \"ERROR:SCRIPT: \" is 14 characters and \"In error handler:\" 17, so the first
    // match ends at first + 31. Searching from first + 40 can therefore find only a second report.
    EXPECT_EQ(std::string::npos, text.find("In error handler:", first + 40)) << text;
}

TEST_F(PCallTest, ErrorHandlerThatIsNotAFunction)
{
    // The failing chunk must still return its own error code; the unusable handler only adds a
    // line to the log.
    EXPECT_EQ("", Run("debug.__error_handler = 5"));
    CapturedLog log;
    EXPECT_EQ(LUA_ERRRUN, Call("error('x')"));
    EXPECT_NE(std::string::npos, log.Text().find("ERROR:SCRIPT: Registered error handler is not a function\n"));
}

TEST_F(PCallTest, ErrorValuesThatAreNotStrings)
{
    // m_Logged is the text the log must begin with; the traceback lines that follow it are left
    // open.
    struct Case
    {
        const char* m_Code;
        const char* m_Logged;
    };
    // error() puts a position in front of strings and numbers unless its level is 0, which is why
    // 42 is raised with level 0 and logged bare. Tables, booleans and nil get no position in any
    // case.
    const Case cases[] = {
        {"error(setmetatable({}, {__tostring = function() return 'custom' end}))", "ERROR:SCRIPT: custom\nstack traceback:\n"},
        // tostring gives no string: the type name in parentheses
        {"error(setmetatable({}, {__tostring = function() return 1 end}))", "ERROR:SCRIPT: (table)\nstack traceback:\n"},
        {"error(setmetatable({}, {__tostring = function() error('x') end}))", "ERROR:SCRIPT: (table)\nstack traceback:\n"},
        {"error(true)", "ERROR:SCRIPT: true\nstack traceback:\n"},
        {"error(42, 0)", "ERROR:SCRIPT: 42\nstack traceback:\n"},
        {"error()", "ERROR:SCRIPT: nil\nstack traceback:\n"},
    };
    for (const Case& c : cases)
    {
        // Two of the chunks share a shortened name, and so their errors
        // would fold as the same one: each case starts afresh.
        dmScript::FlushFoldedErrors();
        CapturedLog log;
        EXPECT_EQ(LUA_ERRRUN, Call(c.m_Code));
        EXPECT_EQ(0u, log.Text().find(c.m_Logged)) << c.m_Code << "\n" << log.Text();
        EXPECT_EQ(m_Top, lua_gettop(L));
    }
    // without a usable tostring the type name is used
    EXPECT_EQ("", Run("tostring = nil"));
    // A plain table would normally be shown with its address, which no test could predict; with
    // the global tostring gone only the type name remains.
    CapturedLog log;
    EXPECT_EQ(LUA_ERRRUN, Call("error({})"));
    EXPECT_EQ(0u, log.Text().find("ERROR:SCRIPT: (table)\n")) << log.Text();
}

// The same error again and again: logged in full once and counted, the
// counts said at the latest when the log is flushed, while the error
// handler gets every one.
TEST_F(PCallTest, RepeatedErrorIsLoggedOnceWhileTheHandlerGetsEach)
{
    // The handler returns normally here, so its counter can be compared with the number of calls.
    EXPECT_EQ("", Run("handler_calls = 0 debug.__error_handler = function() handler_calls = handler_calls + 1 end"));
    CapturedLog log;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(LUA_ERRRUN, Call("local n = nil return n.x"));
    // Writes out a count still being held back; without it the sum below could fall short,
    // depending on when the calls ran.
    dmScript::FlushFoldedErrors();
    EXPECT_EQ("100", Eval("return tostring(handler_calls)"));
    std::string text = log.Text();
    // The full report with its traceback appears once, for the first of the 100 calls.
    EXPECT_EQ(1, log.Count("attempt to index local 'n' (a nil value)\nstack traceback:\n")) << text;
    // However the calls fell into seconds, the counts add up to the rest.
    int counted = 0;
    const std::string said = "ERROR:SCRIPT: the same error ";
    // atoi reads the digits right after the phrase and stops at the first other character.
    // Stepping on by one from a match finds the next line, so counts of, say, 60 and 39 add up to
    // 99.
    for (size_t at = text.find(said); at != std::string::npos; at = text.find(said, at + 1))
        counted += atoi(text.c_str() + at + said.size());
    // 100 errors less the one logged in full.
    EXPECT_EQ(99, counted) << text;
}

// Finalizers that raise run at whatever allocation the collector steps in,
// here at every one: those in the reporting of an error are reported too,
// and nothing is raised where no call protects it.
TEST_F(PCallTest, FinalizersThatRaiseWhileAnErrorIsReported)
{
    // Four kinds of error value for the finalizers: a string, a plain table, nil, and a table
    // whose conversion to text raises again.
    const char* raisers[] = {
        "error('from gc')",
        "error({})",
        "error(nil)",
        "error(setmetatable({}, {__tostring = function() error('twice') end}))",
    };
    EXPECT_EQ("", Run("handled = 0 debug.__error_handler = function() handled = handled + 1 end"));
    // The chunks are compiled up front and kept in the registry, so the loop that runs them under
    // the eager collector does no compiling of its own.
    int chunks[sizeof(raisers) / sizeof(raisers[0])];
    for (uint32_t i = 0; i < sizeof(raisers) / sizeof(raisers[0]); ++i)
    {
        char code[512];
        // newproxy(true) makes a userdata with its own metatable, which can carry a __gc. Nothing
        // keeps the 16 proxies, so they are garbage as soon as they are made, and the chunk then
        // fails with 'first'.
        snprintf(code, sizeof(code),
                 "local function raise() %s end "
                 "for i = 1, 16 do getmetatable(newproxy(true)).__gc = raise end "
                 "error('first')",
                 raisers[i]);
        ASSERT_EQ(0, luaL_loadstring(L, code));
        chunks[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ASSERT_EQ(0, luaL_loadstring(L, "collectgarbage()"));
    const int collect = luaL_ref(L, LUA_REGISTRYINDEX);
    // A pause of 0 starts the next collection cycle without waiting, and the huge step multiplier
    // makes a step do a great deal of work, so finalizers come due during the error reporting
    // itself.
    lua_gc(L, LUA_GCSETPAUSE, 0);
    lua_gc(L, LUA_GCSETSTEPMUL, 1000000);
    CapturedLog log;
    for (uint32_t i = 0; i < sizeof(raisers) / sizeof(raisers[0]); ++i)
    {
        for (int round = 0; round < 8; ++round)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, chunks[i]);
            // Only failure is asked for, not a particular code, because a finalizer may raise
            // before the chunk gets to error('first').
            EXPECT_NE(0, dmScript::PCall(L, 0, 0)) << raisers[i];
            EXPECT_EQ(m_Top, lua_gettop(L)) << raisers[i];
        }
    }
    // 200 and 200 are Lua's default pause and step multiplier.
    lua_gc(L, LUA_GCSETPAUSE, 200);
    lua_gc(L, LUA_GCSETSTEPMUL, 200);
    // the finalizers still pending run (and raise) in protected collections
    int collections = 0;
    // A raising finalizer ends the collection it runs in, so collecting is repeated until one call
    // succeeds. The limit of 64 failures keeps the loop finite, and the chunk is pushed anew on
    // each pass because PCall consumes it.
    do
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, collect);
    } while (dmScript::PCall(L, 0, 0) != 0 && ++collections < 64);
    luaL_unref(L, LUA_REGISTRYINDEX, collect);
    for (int chunk : chunks)
        luaL_unref(L, LUA_REGISTRYINDEX, chunk);
    EXPECT_NE(std::string::npos, log.Text().find(": first\nstack traceback:\n")) << log.Text();
    // How many errors reach the handler depends on when the collector steps in, so the test asks
    // only for more than none.
    EXPECT_NE("0", Eval("return tostring(handled)"));
}

class CallbackTest : public ScriptTest
{
protected:
    // luaL_ref pops the new instance and keeps it alive in the registry; it is then pushed once
    // more because SetInstance takes its value from the stack.
    void SetUp() override
    {
        ScriptTest::SetUp();
        m_Owner = dmScriptTest::NewTestInstance(L, "/owner");
        m_OwnerRef = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_OwnerRef);
        dmScript::SetInstance(L);
    }

    // Undoes SetUp in reverse: nil becomes the current instance before the reference is released,
    // and the base fixture goes last because L is still in use until then.
    void TearDown() override
    {
        lua_pushnil(L);
        dmScript::SetInstance(L);
        luaL_unref(L, LUA_REGISTRYINDEX, m_OwnerRef);
        ScriptTest::TearDown();
    }

    // The chunk must return exactly one value, as only one is popped after the callback is made.
    // Gives null when creation fails; otherwise the caller has to pass the record to
    // DestroyCallback.
    dmScript::LuaCallbackInfo* Create(const char* code)
    {
        EXPECT_EQ(0, luaL_dostring(L, code));
        dmScript::LuaCallbackInfo* info = dmScript::CreateCallback(L, -1);
        lua_pop(L, 1);
        return info;
    }

    // Points into the instance's userdata, so it stays valid only while something in Lua refers to
    // that userdata; m_OwnerRef does until TearDown.
    dmScriptTest::TestInstance* m_Owner;
    int                         m_OwnerRef;
};

// Pushes what follows self in the callback's parameters. user_data must point to an int that lives
// until the invocation is over.
static void PushTwoArguments(lua_State* L, void* user_data)
{
    lua_pushinteger(L, *(int*)user_data);
    lua_pushstring(L, "second");
}

TEST_F(CallbackTest, InvokeWithArguments)
{
    // Compared as a difference, because other references may already be counted: a callback adds
    // one and destroying it takes that one away.
    int before = dmScript::GetLuaRefCount();
    dmScript::LuaCallbackInfo* info = Create("return function(self, a, b) result = tostring(a) .. b end");
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(before + 1, dmScript::GetLuaRefCount());
    EXPECT_EQ(L, dmScript::GetCallbackLuaContext(info));
    EXPECT_EQ(nullptr, dmScript::GetCallbackLuaContext(nullptr));
    EXPECT_FALSE(dmScript::IsCallbackValid(nullptr));
    EXPECT_TRUE(dmScript::IsCallbackValid(info));
    int first = 7;
    // The library supplies self, so the pushed 7 and \"second\" arrive as a and b and the callback
    // stores \"7second\".
    EXPECT_TRUE(dmScript::InvokeCallback(info, PushTwoArguments, &first));
    EXPECT_EQ("7second", Eval("return result"));
    EXPECT_EQ(m_Top, lua_gettop(L));
    dmScript::DestroyCallback(info);
    EXPECT_EQ(before, dmScript::GetLuaRefCount());
}

TEST_F(CallbackTest, ManualSequence)
{
    dmScript::LuaCallbackInfo* info = Create("return function(self, a) result = a * 2 end");
    ASSERT_TRUE(dmScript::SetupCallback(info));
    // Setup leaves four values with the function and self on top. Adding 21 makes five; PCall with
    // two arguments, self and 21, takes three of them, and TeardownCallback removes the remaining
    // two.
    EXPECT_EQ(m_Top + 4, lua_gettop(L));
    lua_pushinteger(L, 21);
    EXPECT_EQ(0, dmScript::PCall(L, 2, 0));
    dmScript::TeardownCallback(info);
    EXPECT_EQ(m_Top, lua_gettop(L));
    EXPECT_EQ("42", Eval("return tostring(result)"));
    dmScript::DestroyCallback(info);
}

TEST_F(CallbackTest, ErrorInCallback)
{
    dmScript::LuaCallbackInfo* info = Create("return function(self) error('from callback') end");
    CapturedLog log;
    // Without a function to push arguments the callback gets self alone.
    EXPECT_FALSE(dmScript::InvokeCallback(info, 0, 0));
    EXPECT_NE(std::string::npos, log.Text().find(": from callback\nstack traceback:\n")) << log.Text();
    EXPECT_EQ(m_Top, lua_gettop(L));
    // the previous instance is current again
    dmScript::GetInstance(L);
    EXPECT_EQ(m_Owner, lua_touserdata(L, -1));
    lua_pop(L, 1);
    dmScript::DestroyCallback(info);
}

TEST_F(CallbackTest, OwnerDeleted)
{
    dmScript::LuaCallbackInfo* info = Create("return function(self) called = true end");
    // Only the owner goes away; the record still exists, so it has to be reported as invalid and
    // refuse to run while still needing its own destruction.
    dmScriptTest::DeleteTestInstance(L, m_Owner);
    EXPECT_FALSE(dmScript::IsCallbackValid(info));
    EXPECT_FALSE(dmScript::InvokeCallback(info, 0, 0));
    EXPECT_EQ("nil", Eval("return tostring(called)"));
    EXPECT_EQ(m_Top, lua_gettop(L));
    // destroying an invalid record leaves the owner's table alone but
    // releases the record
    int before = dmScript::GetLuaRefCount();
    dmScript::DestroyCallback(info);
    EXPECT_EQ(before - 1, dmScript::GetLuaRefCount());
}

TEST_F(CallbackTest, OwnerReplacedOnTheSameContextTable)
{
    dmScript::LuaCallbackInfo* old_info = Create("return function(self) calls = (calls or '') .. 'old' end");
    // Read before the owner is deleted, to compare with the number its replacement gets.
    int context_ref = m_Owner->m_ContextTableRef;
    dmScriptTest::DeleteTestInstance(L, m_Owner);

    dmScriptTest::TestInstance* replacement = dmScriptTest::NewTestInstance(L, "/owner");
    // luaL_ref hands out freed numbers again, so the new context table lands on the old one's
    // number. The test means something only if that happens, hence an assertion; the differing
    // script id is then what tells the two owners apart.
    ASSERT_EQ(context_ref, replacement->m_ContextTableRef);
    ASSERT_NE(m_Owner->m_UniqueScriptId, replacement->m_UniqueScriptId);
    // The replacement is still on the stack from its creation, and SetInstance takes it from
    // there.
    dmScript::SetInstance(L);
    dmScript::LuaCallbackInfo* new_info = Create("return function(self) calls = (calls or '') .. 'new' end");

    EXPECT_FALSE(dmScript::IsCallbackValid(old_info));
    EXPECT_FALSE(dmScript::InvokeCallback(old_info, 0, 0));
    EXPECT_TRUE(dmScript::InvokeCallback(new_info, 0, 0));
    // Had the old record been matched by table number alone, its call would have put 'old' into
    // this string.
    EXPECT_EQ("new", Eval("return calls"));
    dmScript::DestroyCallback(old_info);
    // the replacement's own entries survived the old record's destruction
    EXPECT_TRUE(dmScript::IsCallbackValid(new_info));
    EXPECT_TRUE(dmScript::InvokeCallback(new_info, 0, 0));
    EXPECT_EQ("newnew", Eval("return calls"));
    dmScript::DestroyCallback(new_info);
}

TEST_F(CallbackTest, DestroyTwiceAndInvokeAfterDestroy)
{
    dmScript::LuaCallbackInfo* info = Create("return function(self) end");
    dmScript::DestroyCallback(info);
    EXPECT_FALSE(dmScript::IsCallbackValid(info));
    CapturedLog log;
    EXPECT_FALSE(dmScript::InvokeCallback(info, 0, 0));
    // A second destruction is a warning and not an error, and the log must hold the two messages
    // in the order of the calls.
    dmScript::DestroyCallback(info);
    EXPECT_EQ("WARNING:SCRIPT: Failed to invoke callback (it was not registered)\n"
              "WARNING:SCRIPT: Failed to unregister callback (it was not registered)\n",
              log.Text());
    EXPECT_EQ(m_Top, lua_gettop(L));
}

// -2 is LUA_NOREF, a number luaL_ref never hands out, so looking it up in the registry gives nil:
// the \"got nil\" in the last case below.
static int ReturnMinusTwo(lua_State* L)
{
    lua_pushnumber(L, -2);
    return 1;
}

// Supplies a script id, so that creation gets past that check and fails at the context table
// instead.
static int ReturnOne(lua_State* L)
{
    lua_pushinteger(L, 1);
    return 1;
}

TEST_F(CallbackTest, CreateFailures)
{
    static const luaL_Reg methods[] = {{0, 0}};
    // Lacks the script id function, so creation fails one step later than for an instance with no
    // functions, and one step earlier than with the list below.
    static const luaL_Reg no_id[] = {{"__get_instance_context_table_ref", ReturnMinusTwo}, {0, 0}};
    static const luaL_Reg no_table[] = {{"__get_instance_context_table_ref", ReturnMinusTwo}, {"__get_unique_script_id", ReturnOne}, {0, 0}};
    dmScript::RegisterUserType(L, "NoIdInstance", methods, no_id);
    dmScript::RegisterUserType(L, "NoTableInstance", methods, no_table);
    // m_Setup is Lua code when it begins with \"test_\", otherwise the name of a registered type
    // to make an instance of.
    struct Case
    {
        const char* m_Setup;
        const char* m_Logged;
    };
    const Case cases[] = {
        {"test_instance.set(nil)", "ERROR:SCRIPT: CreateCallback failed: missing INSTANCE_CONTEXT meta function for instance context table\n"},
        {"test_instance.set({})", "ERROR:SCRIPT: CreateCallback failed: missing INSTANCE_CONTEXT meta function for instance context table\n"},
        {"NoIdInstance", "ERROR:SCRIPT: CreateCallback failed: missing UNIQUE_SCRIPT meta function for instance context table\n"},
        {"NoTableInstance", "ERROR:SCRIPT: CreateCallback failed: expected context table (LUA_TTABLE), got nil\n"},
    };
    for (const Case& c : cases)
    {
        if (strncmp(c.m_Setup, "test_", 5) == 0)
        {
            ASSERT_EQ("", Run(c.m_Setup));
        }
        else
        {
            // One byte is enough, since the failures come from the metatable's functions and not
            // from the contents.
            lua_newuserdata(L, 1);
            luaL_getmetatable(L, c.m_Setup);
            lua_setmetatable(L, -2);
            dmScript::SetInstance(L);
        }
        // Started after the instance is set, so that the exact comparison sees only the message of
        // the failed creation.
        CapturedLog log;
        int before = dmScript::GetLuaRefCount();
        EXPECT_EQ(nullptr, Create("return function() end")) << c.m_Setup;
        EXPECT_EQ(c.m_Logged, log.Text()) << c.m_Setup;
        // A failed creation must not keep a reference it took on the way.
        EXPECT_EQ(before, dmScript::GetLuaRefCount());
        EXPECT_EQ(m_Top, lua_gettop(L));
    }
    EXPECT_NE(std::string::npos, Run("local cb = test_callback.create(1) return cb").find("bad argument #1 to 'create' (function expected, got number)"));
}
