// The AdMediation event queue: order across threads, payload decoding,
// callbacks replaced or removed while one runs, and finalise.

#include "script_test_util.h"
#include "captured_log.h"

#include <thread>
#include <vector>

#include "admediation_callback.h"

namespace
{
    // Hands stack index 1 straight on, so a script can give a function or nil.
    int SetCallback(lua_State* L)
    {
        dmAdMediation::SetLuaCallback(L, 1);
        return 0;
    }

    // The payload is optional and becomes a null pointer when left out, as in post('Later'). A
    // missing name raises a Lua error instead.
    int Post(lua_State* L)
    {
        dmAdMediation::AddToQueueCallback(luaL_checkstring(L, 1), luaL_optstring(L, 2, 0));
        return 0;
    }
}

// Events go in through AddToQueueCallback, from C++ or from a script's post, and stay queued until
// a test calls UpdateCallback. That runs the Lua callback, usually record, which appends one text
// per event to the global list read by Events().
class AdMediationQueueTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        static const luaL_Reg functions[] = {{"set_callback", SetCallback}, {"post", Post}, {0, 0}};
        // luaL_register leaves the module table on the stack, so it is popped at once to keep the
        // stack balanced.
        luaL_register(L, "admediation", functions);
        lua_pop(L, 1);
        dmAdMediation::InitializeCallback();
        // record writes an event as name{key=value,...}. The keys are sorted because pairs() has
        // no fixed order, and the assert checks that the callback gets the instance that was set
        // when it was registered.
        ASSERT_EQ("", Run("instance = test_instance.new('/ads') test_instance.set(instance) events = {}\n"
                          "function record(self, name, payload)\n"
                          "  assert(self == instance)\n"
                          "  local keys = {} for k, v in pairs(payload) do keys[#keys + 1] = tostring(k) .. '=' .. tostring(v) end\n"
                          "  table.sort(keys)\n"
                          "  events[#events + 1] = name .. '{' .. table.concat(keys, ',') .. '}'\n"
                          "end"));
    }

    void TearDown() override
    {
        // The queue is finalised while the Lua state still exists, since ScriptTest::TearDown
        // comes last.
        dmAdMediation::FinalizeCallback();
        // The instance is unset and the global cleared before the collection, as an instance that
        // is still reachable would survive it.
        ASSERT_EQ("", Run("test_instance.set(nil) instance = nil collectgarbage()"));
        ScriptTest::TearDown();
    }

    // Gives the events in order of delivery with one space between them, or an empty text if there
    // were none. Reading does not clear the list.
    std::string Events()
    {
        return Eval("return table.concat(events, ' ')");
    }
};

TEST_F(AdMediationQueueTest, EventsFromThreeThreadsArriveInQueueOrder)
{
    ASSERT_EQ("", Run("admediation.set_callback(record)"));
    dmAdMediation::AddToQueueCallback("OnAdLoadedEvent", "{\"adUnitId\":\"a\"}");
    for (int t = 0; t < 3; ++t)
    {
        std::thread producer([t]() {
            for (int i = 0; i < 3; ++i)
            {
                std::string json = "{\"n\":" + std::to_string(t * 3 + i) + "}";
                // Both texts are temporaries that die before UpdateCallback runs, so the queue has
                // to hold copies of its own.
                dmAdMediation::AddToQueueCallback(("T" + std::to_string(t)).c_str(), json.c_str());
            }
        });
        // Joining inside the loop runs the threads one after another, which makes the whole order
        // predictable: thread 1, for example, posts n=3 to n=5 after all of thread 0.
        producer.join();
    }
    dmAdMediation::UpdateCallback();
    EXPECT_EQ("OnAdLoadedEvent{adUnitId=a} T0{n=0} T0{n=1} T0{n=2} T1{n=3} T1{n=4} T1{n=5} T2{n=6} T2{n=7} T2{n=8}",
              Events());

    // producers racing: every event of every thread, each thread's in order
    ASSERT_EQ("", Run("events = {}"));
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t)
        producers.emplace_back([t]() {
            for (int i = 0; i < 100; ++i)
                dmAdMediation::AddToQueueCallback(("T" + std::to_string(t)).c_str(),
                                                  ("{\"n\":" + std::to_string(i) + "}").c_str());
        });
    for (std::thread& p : producers)
        p.join();
    dmAdMediation::UpdateCallback();
    // The expected number for each thread starts from -1 + 1 = 0 and goes up by one, so a lost,
    // doubled or swapped event is reported. The total of 3 x 100 catches events lost at the end.
    // How the threads interleave is left open.
    EXPECT_EQ("ok", Eval("local last = {} for _, e in ipairs(events) do\n"
                         "  local t, n = e:match('^(T%d){n=(%d+)}$') n = tonumber(n)\n"
                         "  if n ~= (last[t] or -1) + 1 then return 'out of order: ' .. e end last[t] = n end\n"
                         "return #events == 300 and 'ok' or ('count ' .. #events)"));
}

TEST_F(AdMediationQueueTest, PayloadsThatAreNotTablesArriveEmpty)
{
    ASSERT_EQ("", Run("admediation.set_callback(record)"));
    CapturedLog log;
    dmAdMediation::AddToQueueCallback("Bad", "{not json");
    dmAdMediation::AddToQueueCallback("Empty", "{}");
    dmAdMediation::AddToQueueCallback("Number", "5");
    dmAdMediation::AddToQueueCallback("List", "[\"x\",\"y\"]");
    // A null name and a null payload are accepted and arrive as an empty name with an empty table,
    // which is the lone {} at the end of the expected text.
    dmAdMediation::AddToQueueCallback(0, 0);
    dmAdMediation::UpdateCallback();
    // The array arrives with Lua's indexes from 1. The number 5 decodes but is no table, so the
    // callback gets an empty one.
    EXPECT_EQ("Bad{} Empty{} Number{} List{1=x,2=y} {}", Events());
    // the decoder's line for the text that does not decode, nothing else
    std::string text = log.Text();
    EXPECT_EQ(1, log.Count("ERROR:SCRIPT:")) << text;
    EXPECT_LT(text.find("ERROR:SCRIPT:"), std::string::npos);
}

TEST_F(AdMediationQueueTest, CallbackReplacedInsideItselfTakesTheRemainingEvents)
{
    ASSERT_EQ("", Run("admediation.set_callback(function(self, name)\n"
                      "  events[#events + 1] = 'first:' .. name\n"
                      "  admediation.set_callback(function(self, name) events[#events + 1] = 'second:' .. name end)\n"
                      "end)"));
    // Counted with the first callback already registered. Its replacement needs as many references
    // as the first gives back, so the count comes out equal only if the first was released.
    int refs = dmScript::GetLuaRefCount();
    dmAdMediation::AddToQueueCallback("A", "{}");
    dmAdMediation::AddToQueueCallback("B", "{}");
    dmAdMediation::AddToQueueCallback("C", "{}");
    dmAdMediation::UpdateCallback();
    // The change takes effect from the next event of the same update, not from the next update.
    EXPECT_EQ("first:A second:B second:C", Events());
    // the first record was destroyed once its call had returned
    EXPECT_EQ(refs, dmScript::GetLuaRefCount());
}

TEST_F(AdMediationQueueTest, CallbackRemovedInsideItselfDropsTheRest)
{
    ASSERT_EQ("", Run("admediation.set_callback(function(self, name) events[#events + 1] = name admediation.set_callback(nil) end)"));
    dmAdMediation::AddToQueueCallback("A", "{}");
    dmAdMediation::AddToQueueCallback("B", "{}");
    dmAdMediation::AddToQueueCallback("C", "{}");
    CapturedLog log;
    dmAdMediation::UpdateCallback();
    EXPECT_EQ("A", Events());
    // One line for each event left without a callback: B and C, while A had already been
    // delivered.
    EXPECT_EQ(2, log.Count("ERROR:ADMEDIATIONEXT: AdMediation callback is invalid. Set it with admediation.set_callback()."))
        << log.Text();
    // dropped, not kept for a later callback
    ASSERT_EQ("", Run("admediation.set_callback(record)"));
    dmAdMediation::UpdateCallback();
    EXPECT_EQ("A", Events());
}

TEST_F(AdMediationQueueTest, EventsQueuedDuringDeliveryWaitForTheNextUpdate)
{
    // post is called while the update is delivering A. An update hands out only what was queued
    // when it began, so a callback that always posts cannot keep one update running for ever.
    ASSERT_EQ("", Run("admediation.set_callback(function(self, name) events[#events + 1] = name\n"
                      "  if name == 'A' then admediation.post('Later') end end)"));
    dmAdMediation::AddToQueueCallback("A", "{}");
    dmAdMediation::UpdateCallback();
    EXPECT_EQ("A", Events());
    dmAdMediation::UpdateCallback();
    EXPECT_EQ("A Later", Events());
}

TEST_F(AdMediationQueueTest, DeletedInstanceAndFinaliseDropEvents)
{
    ASSERT_EQ("", Run("admediation.set_callback(record)"));
    // The callback itself stays registered; only the instance it belongs to is gone, and that
    // alone makes it invalid.
    ASSERT_EQ("", Run("test_instance.delete(instance)"));
    dmAdMediation::AddToQueueCallback("A", "{}");
    CapturedLog log;
    dmAdMediation::UpdateCallback();
    EXPECT_EQ(1, log.Count("AdMediation callback is invalid.")) << log.Text();

    // The global is replaced along with the instance because record asserts that self equals it.
    ASSERT_EQ("", Run("instance = test_instance.new('/ads2') test_instance.set(instance) admediation.set_callback(record)"));
    dmAdMediation::AddToQueueCallback("Pending", "{}");
    // Pending is in the queue at this point and AfterFinalize comes while the queue is closed.
    // Neither may turn up after the new InitializeCallback.
    dmAdMediation::FinalizeCallback();
    dmAdMediation::AddToQueueCallback("AfterFinalize", "{}");
    dmAdMediation::InitializeCallback();
    ASSERT_EQ("", Run("admediation.set_callback(record)"));
    dmAdMediation::UpdateCallback();
    // The list was never cleared in this test, so an empty text covers the event for the deleted
    // instance as well.
    EXPECT_EQ("", Events());
}
