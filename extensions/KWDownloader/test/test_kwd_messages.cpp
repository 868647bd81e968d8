// Downloader messages from any thread to the script's callback, the payload
// conversions and the module's answers before init.

#include <thread>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "foundation/allocated_bytes.h"
#include "kwd_messages.h"
#include "script_test_util.h"

// Checks the way of a message from sendMessage() to Lua: it waits in a queue, and the extension's
// Update hands it to the script's callback on the thread that calls Update. The fixture sets a
// callback that appends what it gets to the Lua table "received"; a test sends, calls Update() and
// reads that table with Eval(). The last tests call the module's functions directly, before init
// or with wrong arguments.
void KWDownloader();

namespace
{
    // Built while the program loads, so KWDownloader() runs once, ahead of every test's SetUp.
    struct Registration
    {
        Registration() { KWDownloader(); }
    } g_Registration;

    class KWDMessagesTest : public ScriptTest
    {
    protected:
        void SetUp() override
        {
            ScriptTest::SetUp();
            // The registry reference keeps the instance from being collected while the test runs.
            // It is made current before the callback is set, because the callback receives an
            // instance as self.
            m_Owner = dmScriptTest::NewTestInstance(L, "/owner");
            m_OwnerRef = luaL_ref(L, LUA_REGISTRYINDEX);
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_OwnerRef);
            dmScript::SetInstance(L);
            // Run() gives an empty text on success and the error otherwise, so comparing with ""
            // also prints what went wrong.
            ASSERT_EQ("", Run("received = {}\n"
                              "function record(self, t, c, p) received[#received + 1] = {t = t, c = c, p = p} end\n"
                              "KWDownloader.set_download_state_callback(record)"));
        }

        void TearDown() override
        {
            // The callback goes first and the base class last, as the steps between still need the
            // Lua state.
            EXPECT_EQ("", Run("KWDownloader.set_download_state_callback(nil)"));
            lua_pushnil(L);
            dmScript::SetInstance(L);
            luaL_unref(L, LUA_REGISTRYINDEX, m_OwnerRef);
            ScriptTest::TearDown();
        }

        void Update() { EXPECT_EQ(EXTENSION_RESULT_OK, dmExtension::Update(&m_ExtensionParams)); }

        dmScriptTest::TestInstance* m_Owner;
        int                         m_OwnerRef;
    };

    // join() ends each thread before the next one starts, which fixes the push order. The payload
    // dies with its thread, before Update() delivers it, so sendMessage() may not hold on to the
    // pointer.
    void SendFromThread(int32_t code)
    {
        std::thread([code] {
            KWDValue payload = KWDValue::MakeObject();
            payload.Set("n", KWDValue::Integer(code));
            KWDMessages::sendMessage(Downloader::CORE, code, &payload);
        }).join();
    }
}

TEST_F(KWDMessagesTest, ThreeThreadsArriveInPushOrderInOneUpdate)
{
    for (int32_t code = 1; code <= 3; ++code)
        SendFromThread(code);
    // Nothing reaches Lua until Update() runs.
    EXPECT_EQ("0", Eval("return tostring(#received)"));
    Update();
    // The text holds the number of messages, then their codes, then the numbers in their payloads;
    // both lists must be in push order.
    EXPECT_EQ("3:1,2,3:1,2,3", Eval("local c, n = {}, {}\n"
                                    "for i, m in ipairs(received) do c[i] = m.c; n[i] = m.p.n end\n"
                                    "return #received .. ':' .. table.concat(c, ',') .. ':' .. table.concat(n, ',')"));
    // The queue is empty by now, so a second update delivers nothing again.
    Update();
    EXPECT_EQ("3", Eval("return tostring(#received)"));
}

// Payload values become texts and nested tables; what has no text form is
// left out with an error line.
TEST_F(KWDMessagesTest, PayloadsArriveAsTexts)
{
    KWDValue inner = KWDValue::MakeObject();
    inner.Set("b", KWDValue::String("c"));
    KWDValue payload = KWDValue::MakeObject();
    payload.Set("a", inner);
    payload.Set("int", KWDValue::Integer(42));
    payload.Set("real", KWDValue::Real(0.25));
    payload.Set("one", KWDValue::Real(1.0));
    payload.Set("yes", KWDValue::Bool(true));
    payload.Set("no", KWDValue::Bool(false));
    // The entry with an empty key and the array below are the two left out; both read as nil in
    // Lua.
    payload.Set("", KWDValue::String("empty key"));
    payload.Set("list", KWDValue::MakeArray());
    CapturedLog log;
    KWDMessages::sendMessage(Downloader::HEAD, 0, &payload);
    KWDMessages::sendMessage(Downloader::NETWORK_TYPE, -1, 0);
    Update();
    EXPECT_TRUE(log.Contains("Unknown type for convert: NSArray")) << log.Text();
    // A real 1.0 arrives as "1", not "1.0", and booleans as 1 and 0. The last two go through
    // tostring() because table.concat fails on nil.
    EXPECT_EQ("c|42|0.25|1|1|0|nil|nil", Eval("local p = received[1].p\n"
                                               "return table.concat({p.a.b, p.int, p.real, p.one, p.yes, p.no,"
                                               " tostring(p['']), tostring(p.list)}, '|')"));
    // A null payload arrives as an empty table, so a callback can index it without a check.
    EXPECT_EQ("table:nil", Eval("local m = received[2]\nreturn type(m.p) .. ':' .. tostring(next(m.p))"));
}

// Without a callback messages are dropped, not kept for a later one; a
// callback that replaces itself during its call stays alive until its
// delivery ends.
TEST_F(KWDMessagesTest, CallbackChanges)
{
    ASSERT_EQ("", Run("KWDownloader.set_download_state_callback(nil)"));
    KWDMessages::sendMessage(Downloader::CORE, 7, 0);
    ASSERT_EQ("", Run("KWDownloader.set_download_state_callback(record)"));
    Update();
    EXPECT_EQ("0", Eval("return tostring(#received)"));

    // The first message reaches the replacing function and is recorded as -1. The second, in the
    // same update, already goes to record and keeps its 2.
    ASSERT_EQ("", Run("function replacing(self, t, c, p)\n"
                      "  KWDownloader.set_download_state_callback(record)\n"
                      "  received[#received + 1] = {c = -c}\n"
                      "end\n"
                      "KWDownloader.set_download_state_callback(replacing)"));
    KWDMessages::sendMessage(Downloader::CORE, 1, 0);
    KWDMessages::sendMessage(Downloader::CORE, 2, 0);
    Update();
    EXPECT_EQ("-1,2", Eval("local c = {}\nfor i, m in ipairs(received) do c[i] = m.c end\nreturn table.concat(c, ',')"));
}

TEST_F(KWDMessagesTest, LuaTablesBecomeStringMaps)
{
    // Numbers become texts as key and as value, so [2] = 3 turns into "2" and "3". The boolean
    // value, the boolean key and the nested table are dropped.
    ASSERT_EQ("", Run("t = {name = 'value', [2] = 3, flag = true, [true] = 'x', nested = {}}"));
    lua_getglobal(L, "t");
    KWDStringDict dict = luaTableToStringsDict(L, -1);
    lua_pop(L, 1);
    KWDStringDict want = {{"name", "value"}, {"2", "3"}};
    EXPECT_EQ(want, dict);
}

TEST_F(KWDMessagesTest, ModuleBeforeInit)
{
    CapturedLog log;
    EXPECT_EQ("-13|-13|0|nil|nil|-13", Eval("local K = KWDownloader\n"
                                            "return table.concat({K.get_state('a', 'b'), K.remove_content('a'),"
                                            " K.get_progress('a', 'b'), tostring(next(K.get_file_info('a'))),"
                                            " tostring(next(K.get_info('a,b'))),"
                                            " K.download_content('http://h/x', 'a', 'c', {}, {}, 0)}, '|')"));
    // One line for each of the six calls above.
    EXPECT_EQ(6, log.Count("ERROR:KWDOWNLOADER: Transport is not initialized")) << log.Text();
    // Wrong arguments raise a Lua error even before init, unlike the calls above, which return a
    // value.
    EXPECT_NE("", Run("KWDownloader.download_content('http://h/x', 'a', 'c', 'not a table', {}, 0)"));
    EXPECT_NE("", Run("KWDownloader.init(1, 2, 3)"));
}

// A call refused for a later argument keeps no copy of the earlier ones: a
// script passing a long id to a wrong call every frame stays the same size.
TEST_F(KWDMessagesTest, RefusedCallsKeepNoCopyOfTheirArguments)
{
    // Each call fails at a later argument, after at least one long text has been passed.
    const char* const calls[] = {
        "KWDownloader.init(1, 2, 3, 4, 5, 6, 7, big)",
        "KWDownloader.head_request(big, big, 'not a table')",
        "KWDownloader.download_content(big, big, big, {[big] = big}, {[big] = big}, 'not a number')",
        "KWDownloader.get_progress(big)",
        "KWDownloader.get_state(big)",
    };
    ASSERT_EQ("", Run("big = string.rep('x', 262144)"));
    for (const char* call : calls)
    {
        // The assert makes sure that each call is really refused. The final collection clears
        // Lua's own garbage, so that what remains was kept by the call.
        std::string loop = std::string("for _ = 1, 16 do assert(not pcall(function() ") + call + " end)) end\ncollectgarbage('collect')";
        ASSERT_EQ("", Run("collectgarbage('collect')"));
        size_t before = AllocatedBytes();
        ASSERT_EQ("", Run(loop.c_str()));
        size_t after = AllocatedBytes();
        // The limit is half of one 262144-byte text, so even a single copy kept from the 16 rounds
        // goes over it. The cast shows a shrunken heap as a negative number instead of a huge one.
        EXPECT_LT(after, before + 131072) << call << ": " << (long long)(after - before) << " bytes more";
    }
}
