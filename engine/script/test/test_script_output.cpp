// print and pprint, the traceback writer and profiler scope names.

#include "script_test_util.h"

#include "script/script_private.h"

#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

// Each test runs short Lua snippets and compares what reaches the log, or a char buffer, with text
// built in C++. Expected pprint output holds table addresses, so snippets keep their tables in Lua
// globals and Address formats the same pointers afterwards. The traceback tests register
// CaptureTraceback as a Lua function; it writes into g_Traceback with the limit g_TracebackSize,
// state shared by those tests that has to be set before a chunk runs. ScriptTest supplies the Lua
// state and the stack height that balance checks start from.
static std::string Address(lua_State* L, const char* global)
{
    lua_getglobal(L, global);
    char text[32];
    snprintf(text, sizeof(text), "%p", lua_topointer(L, -1));
    lua_pop(L, 1);
    return text;
}

static const char PREFIX[] = "DEBUG:SCRIPT: ";

TEST_F(ScriptTest, Print)
{
    struct Case
    {
        const char* m_Code;
        // Expected text without the prefix and the closing line break, which the comparison adds.
        const char* m_Logged;
    };
    const Case cases[] = {
        {"print()", ""},
        {"print(nil, 1, true)", "nil\t1\ttrue"},
        {"print('a', 2.5)", "a\t2.5"},
        {"print(setmetatable({}, {__tostring = function() return 'T' end}))", "T"},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case, since the comparison below is with the whole log text.
        CapturedLog log;
        EXPECT_EQ("", Run(c.m_Code));
        EXPECT_EQ(std::string(PREFIX) + c.m_Logged + "\n", log.Text()) << c.m_Code;
    }
}

TEST_F(ScriptTest, PrintNeedsStringsFromTostring)
{
    CapturedLog log;
    // newproxy(true) makes a userdata with a metatable of its own. It stays in the global bad for
    // the snippets below.
    EXPECT_EQ("", Run("bad = newproxy(true) getmetatable(bad).__tostring = function() return {} end"));
    // The bad value is reached as a direct argument, after a good argument, as a table key and as
    // a value one table down.
    for (const char* code : {"print(setmetatable({}, {__tostring = function() return {} end}))", "print(1, bad)",
                             "pprint(1, bad)", "pprint({[bad] = 1})", "pprint({a = {b = bad}})"})
    {
        EXPECT_NE(std::string::npos, Run(code).find("'tostring' must return a string to 'print'")) << code;
    }
    // Even print(1, bad) logs nothing: the good first argument is not written ahead of the
    // failure.
    EXPECT_EQ("", log.Text());
}

TEST_F(ScriptTest, PPrintForms)
{
    {
        CapturedLog log;
        EXPECT_EQ("", Run("pprint('a', 1)"));
        // A string argument is written bare here, while the same kind of value inside a table is
        // quoted, as the nested case below expects.
        EXPECT_EQ(std::string(PREFIX) + "a,\n1\n", log.Text());
    }
    {
        CapturedLog log;
        // The table goes into a global so that Address can still find it once the snippet has
        // ended.
        EXPECT_EQ("", Run("empty = {} pprint(empty)"));
        EXPECT_EQ(std::string(PREFIX) + "\n{ } --[[" + Address(L, "empty") + "]]\n", log.Text());
    }
    {
        CapturedLog log;
        EXPECT_EQ("", Run("nested = {inner = {'s'}} inner = nested.inner pprint(nested)"));
        // Each level indents by two more spaces, and the address follows the opening brace, so
        // inner's single element sits four spaces in.
        std::string expected = std::string(PREFIX) + "\n{ --[[" + Address(L, "nested") + "]]\n"
                               "  inner = { --[[" + Address(L, "inner") + "]]\n"
                               "    1 = \"s\"\n"
                               "  }\n"
                               "}\n";
        EXPECT_EQ(expected, log.Text());
    }
    {
        // only the first argument gets the leading line break
        CapturedLog log;
        EXPECT_EQ("", Run("t = {true} pprint(1, t)"));
        EXPECT_EQ(std::string(PREFIX) + "1,\n{ --[[" + Address(L, "t") + "]]\n  1 = true\n}\n", log.Text());
    }
}

TEST_F(ScriptTest, PPrintCyclesAndRepeats)
{
    {
        CapturedLog log;
        EXPECT_EQ("", Run("cycle = {} cycle.self = cycle pprint(cycle)"));
        std::string a = Address(L, "cycle");
        // The inner reference carries the address of the outer table, which lets a reader match
        // the two.
        EXPECT_EQ(std::string(PREFIX) + "\n{ --[[" + a + "]]\n  self = { ... } --[[" + a + "]]\n}\n", log.Text());
    }
    {
        // the same table twice, without a cycle, is printed in full both times
        CapturedLog log;
        // pair is not used by this call; the next block prints it, so the two blocks must keep
        // this order.
        EXPECT_EQ("", Run("leaf = {1} pair = {a = leaf, b = leaf} pprint(leaf, leaf)"));
        std::string a = Address(L, "leaf");
        std::string one = "{ --[[" + a + "]]\n  1 = 1\n}";
        EXPECT_EQ(std::string(PREFIX) + "\n" + one + ",\n" + one + "\n", log.Text());
    }
    {
        CapturedLog log;
        // Both fields hold the same leaf, so the checks do not depend on the order in which a and
        // b are visited.
        EXPECT_EQ("", Run("pprint(pair)"));
        std::string text = log.Text();
        std::string leaf = "{ --[[" + Address(L, "leaf") + "]]";
        size_t first = text.find(leaf);
        ASSERT_NE(std::string::npos, first) << text;
        // Searching from first + 1 skips the match already found, so a hit proves a second full
        // print.
        EXPECT_NE(std::string::npos, text.find(leaf, first + 1)) << text;
        EXPECT_EQ(std::string::npos, text.find("{ ... }")) << text;
    }
}

TEST_F(ScriptTest, PPrintManyTablesAndDeepNesting)
{
    // the visited set grows past its first capacity; errors release it
    EXPECT_EQ("", Run("local t = {} for i = 1, 100 do t = {t} end deep = t pprint(deep)"));
    // Here the tables lie side by side: 101 are printed, but never more than two are open at once.
    EXPECT_EQ("", Run("local t = {} for i = 1, 100 do t[i] = {i} end pprint(t)"));
    // Nesting this deep has to end in a Lua error. Only the failure is checked, not its text.
    EXPECT_NE("", Run("local t = {} for i = 1, 100000 do t = {t} end pprint(t)"));
    EXPECT_EQ("", Run("bad = newproxy(true) getmetatable(bad).__tostring = function() error('no text') end"));
    // The error is raised while pprint is inside nested tables, and its own message must still
    // reach the caller.
    EXPECT_NE(std::string::npos, Run("local t = {} for i = 1, 30 do t = {t, bad} end pprint(t)").find("no text"));
}

// A value whose __tostring prints it again nests print in print through
// native frames that LuaJIT's own stack bound does not see: the nesting
// ends in a Lua error before the native stack does, and the state runs on.
TEST_F(ScriptTest, PrintReenteredThroughTostringEndsInALuaError)
{
    const char* const functions[] = {"print", "pprint"};
    for (const char* f : functions)
    {
        // The greedy gsub pattern drops everything up to the last colon and space, so position
        // prefixes vanish and only the bare message is compared. The concatenation keeps just the
        // first of gsub's two results.
        std::string code = std::string("local v = newproxy(true)\n"
                                       "getmetatable(v).__tostring = function(x) ") +
                           f +
                           "(x) return 'v' end\n"
                           "local ok, err = pcall(" +
                           f +
                           ", v)\n"
                           "return tostring(ok) .. ' ' .. tostring(err):gsub('^.*: ', '')";
        EXPECT_EQ("false C stack overflow", Eval(code.c_str())) << f;
        EXPECT_EQ("ran on", Eval("return 'ran on'"));
    }
}

// Traceback writer

static char g_Traceback[8192];
// The size told to the writer. Tests lower it to force truncation while the array keeps its full
// length.
static uint32_t g_TracebackSize = sizeof(g_Traceback);

static int CaptureTraceback(lua_State* L)
{
    dmScript::WriteLuaTraceback(L, "stack traceback:\n", g_Traceback, g_TracebackSize);
    return 0;
}

// getline drops the line breaks, and a final one adds no empty entry: "a\nb\n" gives two lines.
static std::vector<std::string> Lines(const char* text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Code with functions f1..fn, each calling the next on its own line; fn
// captures. The stack then has n + 1 levels: fn (level 1) down to f1 and
// the main chunk.
static std::string ChainCode(int n)
{
    std::string code;
    // The calls are plain statements, not "return f2()": a tail call would drop the caller's frame
    // and the level count would be wrong.
    for (int i = 1; i < n; ++i)
        code += "function f" + std::to_string(i) + "() f" + std::to_string(i + 1) + "() end\n";
    code += "function f" + std::to_string(n) + "() capture() end\n";
    code += "f1()\n";
    return code;
}

class TracebackTest : public ScriptTest
{
protected:
    // Runs a chain with exactly the given number of levels and returns the traceback's lines. The
    // main chunk is one level, so 30 levels need f1 to f29.
    std::vector<std::string> Trace(int levels, uint32_t size = sizeof(g_Traceback))
    {
        lua_register(L, "capture", CaptureTraceback);
        g_TracebackSize = size;
        // The fill shows which bytes the writer touched, and leaves no terminator except one it
        // writes itself.
        memset(g_Traceback, 'X', sizeof(g_Traceback));
        std::string code = ChainCode(levels - 1);
        // The leading equals sign makes Lua show the chunk name as it is, "chain", in each frame
        // line.
        EXPECT_EQ(0, luaL_loadbuffer(L, code.c_str(), code.size(), "=chain"));
        EXPECT_EQ(0, lua_pcall(L, 0, 0, 0));
        if (size == 0)
            return {};  // nothing written, not even a terminator
        return Lines(g_Traceback);
    }

    static std::string FrameLine(int level, int levels)
    {
        int f = levels - level;  // level 1 is f(levels - 1)
        if (f == 0)
            return "  chain:" + std::to_string(levels) + ": in main chunk";
        return "  chain:" + std::to_string(f) + ": in function f" + std::to_string(f);
    }
};

TEST_F(TracebackTest, DeepStackKeepsFirstElevenAndLastTen)
{
    std::vector<std::string> lines = Trace(30);
    // Heading, first eleven levels, marker, last ten: 23 lines.
    ASSERT_EQ(1u + 11 + 1 + 10, lines.size()) << g_Traceback;
    EXPECT_EQ("stack traceback:", lines[0]);
    for (int level = 1; level <= 11; ++level)
        EXPECT_EQ(FrameLine(level, 30), lines[level]);
    EXPECT_EQ("  ...", lines[12]);
    // Level 21 lands on index 13, just after the marker, and level 30 on index 22. Levels 12 to 20
    // are left out.
    for (int level = 21; level <= 30; ++level)
        EXPECT_EQ(FrameLine(level, 30), lines[13 + level - 21]);
}

TEST_F(TracebackTest, TwentyTwoLevelsAreWrittenWhole)
{
    std::vector<std::string> lines = Trace(22);
    ASSERT_EQ(1u + 22, lines.size()) << g_Traceback;
    for (int level = 1; level <= 22; ++level)
        EXPECT_EQ(FrameLine(level, 22), lines[level]);
    // One level more and the cut begins. Both traces have 23 lines, so the count alone cannot tell
    // them apart; the marker, standing for levels 12 and 13, does.
    lines = Trace(23);
    ASSERT_EQ(1u + 11 + 1 + 10, lines.size()) << g_Traceback;
    EXPECT_EQ("  ...", lines[12]);
    EXPECT_EQ(FrameLine(14, 23), lines[13]);
}

TEST_F(TracebackTest, TruncatedAtWholeLines)
{
    // The marker line takes 27 characters, a line break and a terminator, so 29 is the smallest
    // size that holds it whole.
    for (uint32_t size : {29u, 60u, 100u, 200u, 333u})
    {
        std::vector<std::string> lines = Trace(30, size);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("  ... (traceback truncated)", lines.back()) << size;
        EXPECT_LE(strlen(g_Traceback) + 1, size);
        // Copied because the untruncated run below overwrites g_Traceback.
        std::string text = g_Traceback;
        EXPECT_EQ('\n', text.back());
        // every line before the marker is complete
        std::vector<std::string> full = Trace(30);
        lines = Lines(text.c_str());
        // The last line is the marker and is skipped. At size 29 it is the only line, so nothing
        // is compared.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(full[i], lines[i]) << size;
    }
    // too small even for the marker: the marker is cut
    Trace(30, 10);
    // Ten bytes leave room for nine characters and the terminator.
    EXPECT_STREQ("  ... (tr", g_Traceback);
    Trace(30, 1);
    EXPECT_STREQ("", g_Traceback);
    // size 0 writes nothing at all
    Trace(30, 0);
    EXPECT_EQ('X', g_Traceback[0]);
}

TEST_F(TracebackTest, NoFrameWritesNothing)
{
    memset(g_Traceback, 'X', sizeof(g_Traceback));
    // Called straight from C++, outside any Lua call, so there is no frame to report and the
    // heading is left out too.
    dmScript::WriteLuaTraceback(L, "stack traceback:\n", g_Traceback, sizeof(g_Traceback));
    EXPECT_STREQ("", g_Traceback);
    // a message slot that is not a string writes nothing either
    lua_newtable(L);
    dmScript::WriteLuaTraceback(L, "stack traceback:\n", g_Traceback, sizeof(g_Traceback));
    EXPECT_STREQ("", g_Traceback);
    lua_pop(L, 1);
}

TEST_F(TracebackTest, OtherThreadAndStartLevel)
{
    ASSERT_EQ("", Run("co = coroutine.create(function() local function wait() coroutine.yield() end wait() end) coroutine.resume(co)"));
    lua_getglobal(L, "co");
    // The thread on top of the stack is the one traced, not L, which runs nothing here.
    dmScript::WriteLuaTraceback(L, "T:\n", g_Traceback, sizeof(g_Traceback));
    std::vector<std::string> lines = Lines(g_Traceback);
    ASSERT_GE(lines.size(), 3u) << g_Traceback;
    EXPECT_EQ("T:", lines[0]);
    // another thread is walked from level 0: the yield itself
    EXPECT_NE(std::string::npos, lines[1].find("in function yield")) << g_Traceback;
    EXPECT_NE(std::string::npos, lines[2].find("in function wait")) << g_Traceback;

    // a start level after the message is taken and popped
    lua_pushstring(L, "message");
    // Level 1 skips the yield at level 0, so the first frame line is now wait.
    lua_pushinteger(L, 1);
    dmScript::WriteLuaTraceback(L, "T:\n", g_Traceback, sizeof(g_Traceback));
    // The thread and the message remain; only the level is gone.
    EXPECT_EQ(m_Top + 2, lua_gettop(L));
    lines = Lines(g_Traceback);
    ASSERT_GE(lines.size(), 2u) << g_Traceback;
    EXPECT_NE(std::string::npos, lines[1].find("in function wait")) << g_Traceback;
    lua_pop(L, 2);
}

static uint32_t g_StackLookups = 0;

static int CountingGetStack(lua_State* L, int level, lua_Debug* ar)
{
    ++g_StackLookups;
    return lua_getstack(L, level, ar);
}

// A traceback taken as deep as a runaway recursion gets before Lua's stack
// overflows: each frame lookup walks from the top, so finding the depth one
// level at a time would cost the square of it.
TEST_F(TracebackTest, AtTheOverflowDepthTheDepthTakesFewLookups)
{
    lua_register(L, "capture", CaptureTraceback);
    // An earlier test may have left a small size here.
    g_TracebackSize = sizeof(g_Traceback);
    // If capture never ran, the text would read as empty instead of showing an earlier test's
    // traceback.
    g_Traceback[0] = 0;
    // The first run recurses until the stack overflows, and depth then holds the number of calls
    // made. The second stops 100 short: with 6000 calls counted, down(5900) makes 5901 and
    // captures at n == 0.
    const char code[] = "local depth = 0\n"
                        "local function down(n) depth = depth + 1 if n == 0 then capture() else down(n - 1) end end\n"
                        "assert(not pcall(down, 1e9))\n"
                        "local overflow = depth\n"
                        "down(overflow - 100)\n"
                        "return overflow";
    ASSERT_EQ(0, luaL_loadbuffer(L, code, sizeof(code) - 1, "=runaway"));
    g_StackLookups = 0;
    dmScript::g_TracebackGetStack = CountingGetStack;
    const int status = lua_pcall(L, 0, 1, 0);
    // Put back before any assertion can leave the test, or later tracebacks would go on counting.
    dmScript::g_TracebackGetStack = lua_getstack;
    ASSERT_EQ(0, status) << lua_tostring(L, -1);
    const int depth = (int)lua_tointeger(L, -1);
    lua_pop(L, 1);
    // Makes sure the stack is deep enough for the lookup limit below to rule out a walk of one
    // level at a time.
    EXPECT_GT(depth, 5000);
    std::vector<std::string> lines = Lines(g_Traceback);
    ASSERT_EQ(1u + 11 + 1 + 10, lines.size()) << g_Traceback;
    EXPECT_EQ("  ...", lines[12]) << g_Traceback;
    EXPECT_EQ("  runaway:2: in function down", lines[13]) << g_Traceback;
    EXPECT_EQ("  runaway:5: in main chunk", lines.back()) << g_Traceback;
    // a few lookups per doubling of the depth, and one per line written
    EXPECT_LT(g_StackLookups, 120u);
}

// Profiler scope names

TEST_F(ScriptTest, ProfilerStrings)
{
    char buffer[128];
    // the profiler of this system never collects
    EXPECT_EQ(nullptr, dmScript::GetProfilerString(L, 0, "?", "on_timer", 0, buffer, sizeof(buffer)));

    const char* code = "\n\nreturn function() end";
    ASSERT_EQ(0, luaL_loadbuffer(L, code, strlen(code), "@game.script"));
    ASSERT_EQ(0, lua_pcall(L, 0, 1, 0));
    EXPECT_STREQ("l(3)@game.script", dmScript::BuildProfilerString(L, -1, "?", "on_timer", 0, buffer, sizeof(buffer)));
    EXPECT_STREQ("l(3)[msg]@game.script", dmScript::BuildProfilerString(L, -1, "?", "on_timer", "msg", buffer, sizeof(buffer)));
    // Eight bytes hold seven characters and the terminator, so the name is cut, not refused.
    EXPECT_STREQ("l(3)@ga", dmScript::BuildProfilerString(L, -1, "?", "on_timer", 0, buffer, 8));
    EXPECT_EQ(m_Top + 1, lua_gettop(L));
    lua_pop(L, 1);
    lua_pushinteger(L, 1);
    // The value at the index is a number, not a function, so there is no line to name and the
    // given source "?" is used.
    EXPECT_STREQ("<unknown>@?", dmScript::BuildProfilerString(L, -1, "?", "on_timer", 0, buffer, sizeof(buffer)));
    lua_pop(L, 1);
    // Index 0 stands for no function: the name passed in is used, and without one only the message
    // part is left.
    EXPECT_STREQ("on_timer@?", dmScript::BuildProfilerString(L, 0, "?", "on_timer", 0, buffer, sizeof(buffer)));
    EXPECT_STREQ("[t]@s", dmScript::BuildProfilerString(L, 0, "s", 0, "t", buffer, sizeof(buffer)));
}
