// The script component: callbacks, messages, input and script properties.

#include "script_test_util.h"

#include "gameobject/script_ddf.h"
#include "gameobject/gameobject_ddf.h"

using namespace got;

// Runs Lua scripts inside a real collection and checks what the script component makes of them,
// from loading to deletion. A typical test builds a script with LoadScript, puts it on a game
// object with SpawnScript, calls Init, and then drives frames with Step or Update and messages
// with Dispatch. The scripts append to the Lua global table results, which Results returns joined
// by commas, so one string proves both the order and the arguments of the calls. Eval runs a Lua
// snippet in the same state L and returns its value as text. A CapturedLog has to exist before the
// call whose log output is checked.
TEST_F(ScriptTest, CallbacksRunInOrderWithTheirArguments)
{
    // The second argument of init must be self again, and rawequal tests identity without any
    // metamethod. The counter that init stores and update prints shows that self carries its
    // fields from one callback to the next.
    HScript script = LoadScript("/cb.scriptc", R"(
        function init(self, again)
            table.insert(results, "init:" .. tostring(rawequal(self, again)))
            self.counter = 10
        end
        function update(self, dt) table.insert(results, string.format("update:%.2f:%d", dt, self.counter)) end
        function late_update(self, dt) table.insert(results, "late") end
        function final(self) table.insert(results, "final") end
    )");
    ASSERT_TRUE(script);
    // The two sides must differ: a callback the source defines needs a reference, so true is
    // compared with false, and a slot it leaves out must hold LUA_NOREF, so false is compared with
    // true. A callback stored in the wrong slot therefore fails as well.
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(i == SCRIPT_FUNCTION_INIT || i == SCRIPT_FUNCTION_UPDATE || i == SCRIPT_FUNCTION_LATEUPDATE ||
                      i == SCRIPT_FUNCTION_FINAL,
                  script->m_FunctionReferences[i] == LUA_NOREF) << i;
    // loading leaves no callback globals behind
    EXPECT_EQ("nil nil nil", Eval("return tostring(init) .. ' ' .. tostring(update) .. ' ' .. tostring(final)"));

    Instance* go = SpawnScript(script, "/go");
    ASSERT_TRUE(go);
    ASSERT_TRUE(Init(m_CollectionHandle));
    // One step gives both update and late_update, in that order. The 0.25 passed here comes back
    // as dt in "update:0.25:10".
    Step(0.25f);
    EXPECT_TRUE(Final(m_CollectionHandle));
    EXPECT_EQ("init:true,update:0.25:10,late,final", Results());
    // no instance is current after a callback
    EXPECT_EQ("nil", Eval("return tostring(__dm_script_instance__)"));
}

// The fixed callback gets the length of a fixed step as its dt, not the length of the frame.
TEST_F(ScriptTest, FixedUpdateRunsAtTheFixedFrequency)
{
    HScript script = LoadScript("/fixed.scriptc", "function fixed_update(self, dt) table.insert(results, string.format('%.2f', dt)) end");
    ASSERT_TRUE(SpawnScript(script, "/go"));
    ASSERT_TRUE(Init(m_CollectionHandle));
    // The context is filled by hand to set the frequency. At 4 steps a second a step lasts 0.25,
    // so a frame of 0.5 holds two of them and the callback runs twice with 0.25.
    UpdateContext context;
    context.m_DT = 0.5f;
    context.m_FixedUpdateFrequency = 4;
    Update(m_CollectionHandle, &context);
    EXPECT_EQ("0.25,0.25", Results());
}

// Having any of the per-frame callbacks is what sets m_Update: late_update alone is enough,
// on_message alone is not.
TEST_F(ScriptTest, ScriptsWithoutUpdateFunctionsAreNotInTheUpdateList)
{
    HScript idle = LoadScript("/idle.scriptc", "function on_message(self) end");
    HScript busy = LoadScript("/busy.scriptc", "function late_update(self) end");
    Instance* a = SpawnScript(idle, "/a");
    Instance* b = SpawnScript(busy, "/b");
    ASSERT_TRUE(Init(m_CollectionHandle));
    Step();
    EXPECT_EQ(0, ScriptOf(a)->m_Update);
    EXPECT_EQ(1, ScriptOf(b)->m_Update);
    // Leaving a script out of the updates must not leave it out of initialization, even though it
    // has no init function.
    EXPECT_EQ(1, ScriptOf(a)->m_Initialized);
}

// An error in one script makes the whole Update return false, yet it must not end the loop over
// the remaining instances.
TEST_F(ScriptTest, ErrorsInCallbacksFailThePassButOthersStillRun)
{
    CapturedLog log;
    HScript bad = LoadScript("/bad.scriptc", "function update(self) error('boom') end");
    HScript good = LoadScript("/good.scriptc", "function update(self) table.insert(results, 'ran') end");
    SpawnScript(bad, "/bad");
    SpawnScript(good, "/good");
    ASSERT_TRUE(Init(m_CollectionHandle));
    UpdateContext context;
    context.m_DT = 0.1f;
    // The return value reports the failure of /bad, while "ran" below proves that /good got its
    // turn in the same pass.
    EXPECT_FALSE(Update(m_CollectionHandle, &context));
    EXPECT_EQ("ran", Results());
    EXPECT_NE(std::string::npos, log.Text().find("boom"));
}

// A script can fail in three ways: its source does not compile, a callback name holds something
// other than a function, or its top-level code raises. Each must give a null script and a log
// line.
TEST_F(ScriptTest, LoadFailures)
{
    struct Case
    {
        const char* m_Source;
        const char* m_Log;
    };
    // Order matters here: the file name is built from the position in this table, and the second
    // message expects '/fail1.scriptc', so a case inserted before it would break the match.
    const Case cases[] = {
        {"function init(self", "Error running script:"},
        {"update = 3", "The global name 'update' in '/fail1.scriptc' must be a function."},
        {"error('at load')", "at load"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        CapturedLog log;
        const std::string name = "/fail" + std::to_string(n++) + ".scriptc";
        EXPECT_EQ(nullptr, LoadScript(name, c.m_Source)) << c.m_Source;
        EXPECT_NE(std::string::npos, log.Text().find(c.m_Log)) << log.Text();
        // The second case really assigns the global update before it is rejected. The failure path
        // has to clear it too, or the next script loaded into this state could take it for its own
        // callback.
        EXPECT_EQ("nil", Eval("return tostring(update)"));
    }
}

// Both scripts share one Lua state, so a module required by the first is already loaded when the
// second asks for it.
TEST_F(ScriptTest, RequiredModulesLoadOnceAndMissingOnesFailTheScript)
{
    // The module counts its own executions in the global loads. A second run would leave 2 there,
    // although both scripts would still read 42.
    WriteLua("/shared.luac", "loads = (loads or 0) + 1 return { value = 42 }");
    // Each pair maps the name given to require to the resource path that holds the module.
    const std::vector<std::pair<std::string, std::string>> modules = {{"shared", "/shared.luac"}};
    HScript a = LoadScript("/a.scriptc", "local m = require('shared') function init(self) table.insert(results, m.value) end", {}, modules);
    HScript b = LoadScript("/b.scriptc", "local m = require('shared') function init(self) table.insert(results, m.value) end", {}, modules);
    ASSERT_TRUE(a && b);
    SpawnScript(a, "/a");
    SpawnScript(b, "/b");
    ASSERT_TRUE(Init(m_CollectionHandle));
    EXPECT_EQ("42,42", Results());
    EXPECT_EQ("1", Eval("return loads"));

    CapturedLog log;
    // This test writes no file at /gone.luac, so the dependency cannot be loaded and the script
    // that names it is refused.
    EXPECT_EQ(nullptr, LoadScript("/c.scriptc", "require('gone')", {}, {{"gone", "/gone.luac"}}));
}

// A reload swaps the functions inside the existing script and leaves the instances alone, so
// self.kept, set by the first version's init, is still there for the second version's update.
TEST_F(ScriptTest, ReloadReplacesCallbacksAndKeepsSelf)
{
    HScript script = LoadScript("/r.scriptc", "function init(self) self.kept = 'yes' end function update(self) table.insert(results, 'v1') end");
    SpawnScript(script, "/go");
    ASSERT_TRUE(Init(m_CollectionHandle));
    Step();
    // The new source has no init. Its update reads self.kept, which can only come from the init
    // that ran before the reload.
    WriteFile("/r.scriptc", EncodeModule({"/r.scriptc", R"(
        function update(self) table.insert(results, 'v2:' .. self.kept) end
        function on_reload(self) table.insert(results, 'reloaded') end)", {}, {}}));
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(m_Factory, "/r.scriptc", 0));
    // The handle obtained before the reload is still the one in use. The init slot must go back to
    // LUA_NOREF, because a stale reference would keep a function the new source no longer has.
    EXPECT_EQ(LUA_NOREF, script->m_FunctionReferences[SCRIPT_FUNCTION_INIT]);
    Step();
    // a reload that does not compile keeps the running version
    WriteFile("/r.scriptc", EncodeModule({"/r.scriptc", "function update(", {}, {}}));
    {
        CapturedLog log;
        EXPECT_NE(dmResource::RESULT_OK, dmResource::ReloadResource(m_Factory, "/r.scriptc", 0));
    }
    // This step runs after the failed reload, so the second "v2:yes" shows that the old functions
    // were not dropped before the new source had compiled.
    Step();
    const std::string results = Results();
    // The first step must have run version one, and the last two steps version two. The checks
    // leave open what the reload itself adds between them.
    EXPECT_EQ(0u, results.find("v1,"));
    EXPECT_NE(std::string::npos, results.find("v2:yes,v2:yes")) << results;
}

// A callback a reload adds runs in its pass; one a failed reload would have
// replaced keeps running.
TEST_F(ScriptTest, ReloadedCallbacksRunInTheirPasses)
{
    // The script starts with late_update only, then changes to fixed_update only, so the reload
    // has to take it out of one pass and bring it into another without a new Init.
    HScript script = LoadScript("/p.scriptc", "function late_update(self) table.insert(results, 'late') end");
    ASSERT_TRUE(script);
    SpawnScript(script, "/go");
    ASSERT_TRUE(Init(m_CollectionHandle));
    UpdateContext context;
    // A frame of 0.25 at 4 steps a second holds exactly one fixed step, so each Update adds at
    // most one "fixed" to the results.
    context.m_DT = 0.25f;
    context.m_FixedUpdateFrequency = 4;
    Update(m_CollectionHandle, &context);
    WriteFile("/p.scriptc", EncodeModule({"/p.scriptc", "function fixed_update(self) table.insert(results, 'fixed') end", {}, {}}));
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(m_Factory, "/p.scriptc", 0));
    Update(m_CollectionHandle, &context);
    WriteFile("/p.scriptc", EncodeModule({"/p.scriptc", "function late_update(", {}, {}}));
    {
        CapturedLog log;
        EXPECT_NE(dmResource::RESULT_OK, dmResource::ReloadResource(m_Factory, "/p.scriptc", 0));
    }
    Update(m_CollectionHandle, &context);
    // The first update gives "late", the second gives "fixed" from the reloaded source, and the
    // third gives "fixed" again because the broken source was rejected.
    EXPECT_EQ("late,fixed,fixed", Results());
}

TEST_F(ScriptTest, OnMessageGetsIdTableAndSender)
{
    // Hashes are compared inside Lua, so the results hold plain true or false instead of printed
    // hash values.
    HScript script = LoadScript("/m.scriptc", R"(
        function on_message(self, id, message, sender)
            table.insert(results, tostring(id == hash("ping")) .. ":" .. tostring(message.n) .. ":" .. tostring(sender.path == hash("/sender")))
        end)");
    SpawnScript(script, "/go");
    ASSERT_TRUE(Init(m_CollectionHandle));
    // a binary table payload, built by the script runtime
    lua_newtable(L);
    dmScript::SetField(L, "n", 7);
    alignas(16) char buffer[256];
    // CheckTable serializes the table at the top of the stack into the buffer and returns the
    // number of bytes used. It leaves the table on the stack, hence the pop that follows.
    const uint32_t size = dmScript::CheckTable(L, buffer, sizeof(buffer), -1);
    lua_pop(L, 1);
    Post("/go", "script", "ping", 0, buffer, size);
    // Without a payload the script must still receive a table: message.n then reads as nil, where
    // indexing a nil message would raise.
    Post("/go", "script", "ping");
    ASSERT_TRUE(Dispatch());
    EXPECT_EQ("true:7:true,true:nil:true", Results());
}

// Reads the global delivered and empties the raisers.
static int ReadDelivered(lua_State* L)
{
    // Looking up a global by name can allocate and so run a raising finalizer. That is why this
    // runs as a protected C function, with the address of the result passed as its first argument.
    lua_getglobal(L, "delivered");
    *(int*)lua_touserdata(L, 1) = (int)lua_tointeger(L, -1);
    // The count is written out before this allocation, so it survives if a finalizer raises here.
    // With an empty raisers table, raisers[i] is nil and new proxies get no finalizer.
    lua_newtable(L);
    lua_setglobal(L, "raisers");
    return 0;
}

// Raising finalizers pending while messages with table payloads are
// delivered, with the collector stepping at every allocation: those that run
// in the engine's pushes are reported, the game runs on, and once they are
// gone every message arrives.
TEST_F(ScriptTest, FinalizersThatRaiseWhileMessagesAreDelivered)
{
    // The counter goes up before any proxy is created, so a finalizer raising during those
    // allocations cannot hide that the message arrived. Each message leaves four unreachable
    // proxies, one for each kind of raiser.
    HScript script = LoadScript("/m.scriptc", R"(
        function on_message(self, id, message)
            delivered = delivered + 1
            for i = 1, 4 do getmetatable(newproxy(true)).__gc = raisers[i] end
        end)");
    SpawnScript(script, "/go");
    ASSERT_TRUE(Init(m_CollectionHandle));
    // The raised values are a string, a plain table, nil, and a table whose __tostring raises in
    // turn. Turning the error into log text must cope with all four.
    EXPECT_EQ("nil", Eval("delivered = 0 raisers = {function() error('from gc') end, function() error({}) end, "
                          "function() error(nil) end, function() error(setmetatable({}, {__tostring = error})) end}"));
    // A string and a nested table make the engine allocate while it unpacks each message, which
    // gives the collector a chance to run finalizers outside the script's own code.
    lua_newtable(L);
    dmScript::SetField(L, "text", "a string payload of some length, to allocate");
    lua_newtable(L);
    lua_setfield(L, -2, "inner");
    alignas(16) char buffer[512];
    const uint32_t size = dmScript::CheckTable(L, buffer, sizeof(buffer), -1);
    lua_pop(L, 1);
    {
        CapturedLog log;
        // A pause of 0 starts a new collection cycle as soon as the last one ends, and the large
        // step multiplier makes each step do a great deal of work.
        lua_gc(L, LUA_GCSETPAUSE, 0);
        lua_gc(L, LUA_GCSETSTEPMUL, 1000000);
        for (int round = 0; round < 8; ++round)
        {
            for (int i = 0; i < 8; ++i)
                Post("/go", "script", "ping", 0, buffer, size);
            // The result is not checked, since a raising finalizer may make a delivery fail. What
            // counts is that the rounds continue and that the error is logged.
            Dispatch();
        }
        // Both settings return to 200, Lua's default, so the recovery rounds below run with an
        // ordinary collector.
        lua_gc(L, LUA_GCSETPAUSE, 200);
        lua_gc(L, LUA_GCSETSTEPMUL, 200);
        EXPECT_NE(std::string::npos, log.Text().find("from gc")) << log.Text();
    }
    // Once the finalizers are gone (they run once each), a round of messages
    // arrives whole; the count is read in a protected call.
    bool whole = false;
    // Finalizers left over from the earlier rounds can still spoil a delivery, so several rounds
    // are allowed and a single complete one is enough.
    for (int round = 0; round < 16 && !whole; ++round)
    {
        int before = -1, after = -1;
        dmScript::PCallFunction(L, ReadDelivered, &before);
        for (int i = 0; i < 8; ++i)
            Post("/go", "script", "ping", 0, buffer, size);
        Dispatch();
        dmScript::PCallFunction(L, ReadDelivered, &after);
        // The value -1 marks a failed read. Without the test on before, a failed first read and a
        // later count of 7 would give 7 - (-1) = 8 and pass for a whole round.
        whole = before >= 0 && after - before == 8;
    }
    EXPECT_TRUE(whole);
}

// Strict globals (an __index on the globals that raises for undeclared
// names) while scripts that leave callbacks out are loaded: the names are
// read raw, the script loads with the callbacks it has.
TEST_F(ScriptTest, StrictGlobalsWhileLoading)
{
    // From here on, reading an undeclared global through the normal lookup raises. A loader that
    // looked for update that way would fail on a script that has only init.
    EXPECT_EQ("nil", Eval("setmetatable(_G, {__index = function(_, k) error('undeclared ' .. tostring(k), 2) end})"));
    HScript script = LoadScript("/strict.scriptc", "function init(self) end");
    ASSERT_TRUE(script);
    EXPECT_NE(LUA_NOREF, script->m_FunctionReferences[SCRIPT_FUNCTION_INIT]);
    EXPECT_EQ(LUA_NOREF, script->m_FunctionReferences[SCRIPT_FUNCTION_UPDATE]);
    // Ordinary globals are put back before the fixture is torn down. Both names used here exist,
    // so the strict lookup does not fire.
    EXPECT_EQ("nil", Eval("setmetatable(_G, nil)"));
}

// A message that carries a callback reference goes to that function instead of on_message. The
// references live in a table belonging to the instance, so they only have meaning for the receiver
// that made them.
TEST_F(ScriptTest, ReplyCallbacksReplaceOnMessage)
{
    HScript script = LoadScript("/cb.scriptc", R"(
        function init(self)
            refs = {}
            -- stored the way the runtime's callback helpers store them
        end
        function on_message(self, id) table.insert(results, "on_message") end)");
    Instance* go = SpawnScript(script, "/go");
    ASSERT_TRUE(Init(m_CollectionHandle));
    ScriptInstance* si = ScriptOf(go);

    // A callback stored in the instance's context table.
    lua_rawgeti(L, LUA_REGISTRYINDEX, si->m_InstanceReference);
    // RefInInstance stores into the context table of the current instance, so the script's self
    // has to be made current first.
    dmScript::SetInstance(L);
    ASSERT_EQ("function", Eval("return type(function() end)"));
    // The loaded chunk only returns the callback. The call below runs the chunk and leaves that
    // function on the stack for RefInInstance to store.
    luaL_loadstring(L, "return function(self, id, message, sender) table.insert(results, 'callback:' .. tostring(message.keep_world_transform)) end");
    lua_call(L, 0, 1);
    const int ref = dmScript::RefInInstance(L);
    luaL_loadstring(L, "return function() table.insert(results, 'never') end");
    lua_call(L, 0, 1);
    // This second reference is released by message before it is used, so 'never' must not appear
    // in the results.
    const int released = dmScript::RefInInstance(L);
    lua_pushnil(L);
    dmScript::SetInstance(L);

    // The address is filled in by hand, with the socket, the object and the component each given
    // directly.
    dmMessage::URL receiver;
    dmMessage::ResetURL(&receiver);
    receiver.m_Socket = m_Collection->m_Socket;
    receiver.m_Path = dmHashString64("/go");
    receiver.m_Fragment = dmHashString64("script");
    dmGameObjectDDF::SetParent payload;
    payload.m_ParentId = 99;
    // A value of 3 makes the decoded payload recognizable: the callback prints it as "callback:3".
    payload.m_KeepWorldTransform = 3;
    dmArray<uint8_t> bytes;
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&payload, dmGameObjectDDF::SetParent::m_DDFDescriptor, bytes));
    ASSERT_EQ(0, PostScriptMessage(dmGameObjectDDF::SetParent::m_DDFDescriptor, bytes.Begin(), bytes.Size(), 0, &receiver, ref, true));
    // The same payload with LUA_NOREF names no callback and so falls through to on_message.
    ASSERT_EQ(0, PostScriptMessage(dmGameObjectDDF::SetParent::m_DDFDescriptor, bytes.Begin(), bytes.Size(), 0, &receiver, LUA_NOREF, false));
    // The release travels as a message too, queued behind the two posts, and takes effect when
    // Dispatch reaches it.
    ASSERT_EQ(0, PostScriptUnrefMessage(0, &receiver, released));
    ASSERT_TRUE(Dispatch());
    // the unref'd callback is gone: a reply through it only warns
    CapturedLog log;
    ASSERT_EQ(0, PostScriptMessage(dmGameObjectDDF::SetParent::m_DDFDescriptor, bytes.Begin(), bytes.Size(), 0, &receiver, released, true));
    // Dispatch still succeeds: a reply to a released callback is dropped with a warning and does
    // not count as a script error.
    ASSERT_TRUE(Dispatch());
    EXPECT_EQ("callback:3,on_message", Results());
    EXPECT_NE(std::string::npos, log.Text().find("Failed to call message response callback function, has it been deleted?"));

    // a reply to a socket that does not exist is reported
    receiver.m_Socket = dmHashString64("nowhere");
    CapturedLog log2;
    // The error comes back from the post itself, since without a socket there is no queue to hold
    // the message.
    EXPECT_EQ(-1000, PostScriptUnrefMessage(0, &receiver, ref));
    EXPECT_NE(std::string::npos, log2.Text().find("Failed to send message script_unref_message to"));
}

// The return value of on_input decides the result: nothing means ignored, true means consumed, and
// a value that is not a boolean is an error.
TEST_F(ScriptTest, OnInputResultsAndActionTables)
{
    // Each call writes one entry with its parts joined by "/", in the order id, pressed, value,
    // text and, if present, the touch summary. A missing field shows up as "nil" in its place.
    HScript script = LoadScript("/in.scriptc", R"(
        function on_input(self, id, action)
            local parts = {tostring(id), tostring(action.pressed), tostring(action.value), tostring(action.text)}
            if action.touch then table.insert(parts, #action.touch .. ":" .. action.touch[1].x .. ":" .. tostring(action.touch[1].pressed)) end
            table.insert(results, table.concat(parts, "/"))
            if action.text == "stop" then return true end
            if action.text == "bad" then return 1 end
        end)");
    SpawnScript(script, "/go");
    ASSERT_TRUE(Init(m_CollectionHandle));
    AcquireInputFocus(m_Collection, GetInstanceFromIdentifier(m_Collection, dmHashString64("/go")));

    struct Case
    {
        const char* m_Text;
        InputResult m_Expected;
    };
    const Case cases[] = {{"", INPUT_RESULT_IGNORED}, {"stop", INPUT_RESULT_CONSUMED}, {"bad", INPUT_RESULT_UNKNOWN_ERROR}};
    Instance* go = GetInstanceFromIdentifier(m_Collection, dmHashString64("/go"));
    CapturedLog log;
    for (const Case& c : cases)
    {
        InputAction action;
        action.m_ActionId = dmHashString64("text");
        action.m_HasText = 1;
        // For text, m_Count is the length in bytes, so no terminator is copied. The touch action
        // below uses the same field for its number of touches, and m_HasText marks which reading
        // applies.
        action.m_Count = (int16_t)strlen(c.m_Text);
        memcpy(action.m_Text, c.m_Text, strlen(c.m_Text));
        // The component is called directly, so each InputResult can be checked by itself. Index 0
        // picks the script, the first component on the object.
        ComponentOnInputParams params = {Handle(go), &action, m_Script, GetComponentUserData(go, 0)};
        EXPECT_EQ(c.m_Expected, CompScriptOnInput(params)) << c.m_Text;
    }
    EXPECT_NE(std::string::npos, log.Text().find("Script on_input must return a boolean value (true/false), or no value at all."));

    InputAction touch;
    touch.m_ActionId = dmHashString64("touch");
    touch.m_Pressed = 1;
    touch.m_Value = 1.0f;
    touch.m_Count = 1;
    touch.m_Touch[0] = InputAction::Touch();
    touch.m_Touch[0].m_X = 12;
    // Phase 0 must reach Lua as pressed = true in the touch entry, separately from the pressed
    // flag of the action itself.
    touch.m_Touch[0].m_Phase = 0;
    ComponentOnInputParams params = {Handle(go), &touch, m_Script, GetComponentUserData(go, 0)};
    EXPECT_EQ(INPUT_RESULT_IGNORED, CompScriptOnInput(params));
    const std::string results = Results();
    // texts carry no value or pressed fields
    EXPECT_NE(std::string::npos, results.find("/nil/nil/stop")) << results;
    // Read in order: pressed is true, value is 1, text is nil, and the touch part "1:12:true"
    // stands for one touch, its x of 12 and its pressed flag.
    EXPECT_NE(std::string::npos, results.find("/true/1/nil/1:12:true")) << results;
}

// A property is looked up in layers: the instance's own value comes first, then the prototype
// override, then the default stored with the script.
TEST_F(ScriptTest, ScriptPropertiesLayersAndAccess)
{
    // The defaults come from the list given to LoadScript and not from the go.property calls:
    // speed prints as 1.5 although the source says 1, and name is readable although the source
    // never declares it.
    HScript script = LoadScript("/p.scriptc", R"(
        go.property("speed", 1)
        go.property("dir", vmath.vector3())
        function init(self) table.insert(results, self.speed .. ":" .. self.dir.x .. ":" .. tostring(self.name)) end)",
                                {Number("speed", 1.5f), Vec3("dir", 1, 2, 3), Hash("name", "bob")});
    ASSERT_TRUE(script);
    Instance* plain = SpawnScript(script, "/plain");

    // a prototype override of speed
    PropertyContainerBuilderParams counts;
    // The builder is sized from these counts, so every value pushed later has to be counted here
    // first.
    counts.m_NumberCount = 1;
    HPropertyContainerBuilder builder = PropertyContainerCreateBuilder(counts);
    PropertyContainerPushFloat(builder, dmHashString64("speed"), 9.0f);
    PropertySet set;
    set.m_GetPropertyCallback = PropertyContainerGetPropertyCallback;
    // The set carries the function that frees its container, which is why the test does not
    // destroy the container itself.
    set.m_FreeUserDataCallback = PropertyContainerDestroyCallback;
    set.m_UserData = (uintptr_t)PropertyContainerCreate(builder);
    Instance* tuned = SpawnScript(script, "/tuned", set);
    ASSERT_TRUE(plain && tuned);

    // the data table gets its values at set-properties time
    for (Instance* go : {plain, tuned})
    {
        // An empty set adds no values of its own, so tuned keeps the speed of 9 from its prototype
        // and plain falls back to 1.5.
        ComponentSetPropertiesParams params = {Handle(go), PropertySet(), GetComponentUserData(go, 0)};
        EXPECT_EQ(PROPERTY_RESULT_OK, CompScriptSetProperties(params));
    }
    ASSERT_TRUE(Init(m_CollectionHandle));
    // The printed hash is obtained through Eval, so the expectation does not depend on how the
    // runtime formats hashes.
    EXPECT_EQ("1.5:1:" + Eval("return tostring(hash('bob'))") + ",9:1:" + Eval("return tostring(hash('bob'))"), Results());

    const uint64_t script_id = dmHashString64("script");
    PropertyDesc desc;
    // A single element of a vector is addressed as "dir.y" and comes back as a number, here the 2
    // of (1, 2, 3).
    EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(m_Collection, tuned, script_id, dmHashString64("dir.y"), PropertyOptions(), desc));
    EXPECT_EQ(PROPERTY_TYPE_NUMBER, desc.m_Variant.m_Type);
    EXPECT_EQ(2.0, desc.m_Variant.m_Number);
    EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(m_Collection, tuned, script_id, dmHashString64("dir"), PropertyOptions(), desc));
    // Reading the whole vector also gives the ids of its elements, in x, y, z order, so index 2 is
    // z.
    EXPECT_EQ(dmHashString64("dir.z"), desc.m_ElementIds[2]);

    struct Case
    {
        const char*    m_Property;
        PropertyVar    m_Value;
        PropertyResult m_Expected;
    };
    // A write must match the declared type: a number does not fit a whole vector, nor a boolean a
    // number. An unknown name is reported as not found and does not create a property.
    const Case cases[] = {
        {"dir.x", PropertyVar(7.0f), PROPERTY_RESULT_OK},
        {"dir", PropertyVar(1.0f), PROPERTY_RESULT_TYPE_MISMATCH},
        {"speed", PropertyVar(true), PROPERTY_RESULT_TYPE_MISMATCH},
        {"nothing", PropertyVar(1.0f), PROPERTY_RESULT_NOT_FOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Expected, SetProperty(m_Collection, tuned, script_id, dmHashString64(c.m_Property), PropertyOptions(), c.m_Value))
            << c.m_Property;
    // Writing dir.x changes that element alone, and the refused write to dir leaves no trace, so
    // (1, 2, 3) has become (7, 2, 3).
    EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(m_Collection, tuned, script_id, dmHashString64("dir"), PropertyOptions(), desc));
    EXPECT_EQ(7.0f, desc.m_Variant.m_V4[0]);
    EXPECT_EQ(2.0f, desc.m_Variant.m_V4[1]);
    EXPECT_EQ(3.0f, desc.m_Variant.m_V4[2]);
}

TEST_F(ScriptTest, WrongTypedOverrideIsLoggedAndStopsTheWrite)
{
    HScript script = LoadScript("/w.scriptc", "", {Bool("a", true), Number("b", 2)});
    PropertyContainerBuilderParams counts;
    counts.m_HashCount = 1;
    HPropertyContainerBuilder builder = PropertyContainerCreateBuilder(counts);
    // The override is a hash while the script declares b as a number. The container accepts it, so
    // the mismatch only comes to light when the component applies the set.
    PropertyContainerPushHash(builder, dmHashString64("b"), dmHashString64("oops"));
    PropertySet set;
    set.m_GetPropertyCallback = PropertyContainerGetPropertyCallback;
    set.m_FreeUserDataCallback = PropertyContainerDestroyCallback;
    set.m_UserData = (uintptr_t)PropertyContainerCreate(builder);
    Instance* go = SpawnScript(script, "/go");
    CapturedLog log;
    ComponentSetPropertiesParams params = {Handle(go), set, GetComponentUserData(go, 0)};
    EXPECT_EQ(PROPERTY_RESULT_TYPE_MISMATCH, CompScriptSetProperties(params));
    EXPECT_NE(std::string::npos, log.Text().find("The property 'b' must be of type 'number'."));
}

// Properties can be set on one object while another object's script is running, so the call must
// put back whichever instance was current before it.
TEST_F(ScriptTest, SetPropertiesKeepsTheCallersCurrentInstance)
{
    HScript script = LoadScript("/k.scriptc", "", {Number("n", 1)});
    Instance* a = SpawnScript(script, "/a");
    Instance* b = SpawnScript(script, "/b");
    lua_rawgeti(L, LUA_REGISTRYINDEX, ScriptOf(a)->m_InstanceReference);
    dmScript::SetInstance(L);
    ComponentSetPropertiesParams params = {Handle(b), PropertySet(), GetComponentUserData(b, 0)};
    EXPECT_EQ(PROPERTY_RESULT_OK, CompScriptSetProperties(params));
    // The properties went to /b, but /a, made current above, must still be the current instance.
    EXPECT_EQ(Handle(a), GetInstanceFromLua(L));
    lua_pushnil(L);
    dmScript::SetInstance(L);
}

TEST_F(ScriptTest, InstanceProtocol)
{
    // msg.url() without arguments depends on the current instance, so it shows that init runs with
    // its own one set. Only the first eight characters of tostring(self) are kept, because what
    // follows them differs between instances.
    HScript script = LoadScript("/i.scriptc", R"(
        function init(self)
            table.insert(results, tostring(msg.url()))
            self.x = 5
            table.insert(results, tostring(self.x))
            table.insert(results, tostring(self):sub(1, 8))
        end)");
    Instance* go = SpawnScript(script, "/go");
    ASSERT_TRUE(Init(m_CollectionHandle));
    EXPECT_EQ("url: [main:/go#script],5,Script: ", Results());
    ScriptInstance* si = ScriptOf(go);
    lua_rawgeti(L, LUA_REGISTRYINDEX, si->m_InstanceReference);
    dmScript::SetInstance(L);
    EXPECT_EQ(Handle(go), GetInstanceFromLua(L));
    EXPECT_TRUE(dmScript::IsInstanceValid(L));
    HashValue64 id = 0;
    EXPECT_TRUE(dmScript::ResolvePath(L, "", 0, &id));
    EXPECT_EQ(dmHashString64("/go"), id);
    // A relative name is resolved against the current instance, giving the same id as
    // GetAbsoluteIdentifier for that object. The 5 is the length of the string.
    EXPECT_TRUE(dmScript::ResolvePath(L, "other", 5, &id));
    EXPECT_EQ(GetAbsoluteIdentifier(go, "other"), id);
    lua_pushnil(L);
    dmScript::SetInstance(L);
    // With no current instance the lookup returns 0 and does not raise.
    EXPECT_EQ(0u, GetInstanceFromLua(L));
}

// Fields of self belong to their own instance; a self kept past its
// instance has no fields left to read or write.
TEST_F(ScriptTest, SelfFields)
{
    // The global selves keeps each self reachable after its object is gone. The script also
    // assigns nil to a field and uses number keys beside names, so the checks below cover removal
    // and both kinds of key.
    HScript script = LoadScript("/f.scriptc", R"(
        function init(self)
            selves = selves or {}
            table.insert(selves, self)
            self.id = go.get_id()
            self.count = 0
            self.gone = true
            self.gone = nil
        end
        function update(self)
            self.count = self.count + 1
            self[self.count] = self.id
        end
    )");
    Instance* a = SpawnScript(script, "/a");
    Instance* b = SpawnScript(script, "/b");
    ASSERT_TRUE(Init(m_CollectionHandle));
    Step();
    Step();
    struct Case
    {
        const char* m_Code;
        const char* m_Result;
    };
    // After two steps each count is 2, so the sum is 4, and self[1] and self[2] are set while
    // self[3] is not. Both selves are userdata with one shared metatable, yet each keeps its own
    // fields; setmetatable and rawget refuse them because they are not tables.
    const Case cases[] = {
        {"return selves[1].id == hash('/a') and selves[2].id == hash('/b')", "true"},
        {"return selves[1].count + selves[2].count", "4"},
        {"return selves[2][2] == hash('/b') and selves[2][3] == nil", "true"},
        {"return selves[1].gone", "nil"},
        {"return type(selves[1])", "userdata"},
        {"return rawequal(getmetatable(selves[1]), GOScriptInstance)", "true"},
        {"return rawequal(getmetatable(selves[1]), getmetatable(selves[2]))", "true"},
        {"return tostring(selves[1]) == string.format('Script: %s', tostring(selves[1]):sub(9))", "true"},
        {"return (select(2, pcall(setmetatable, selves[1], {})))", "bad argument #1 to '?' (table expected, got userdata)"},
        {"return pcall(rawget, selves[1], 'id')", "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Result, Eval(c.m_Code)) << c.m_Code;

    Delete(m_Collection, a, false);
    // The deletion is carried out here, so the checks on the kept self come after this call.
    PostUpdate(m_CollectionHandle);
    // The userdata is still in selves, but its fields are gone, so reading and writing both raise;
    // select(2, ...) picks the error message from pcall. The other instance keeps its count of 2.
    const Case kept[] = {
        {"return (select(2, pcall(function() return selves[1].id end)))", "attempt to index a nil value"},
        {"return (select(2, pcall(function() selves[1].id = 1 end)))", "attempt to index a nil value"},
        {"return selves[2].count", "2"},
    };
    for (const Case& c : kept)
        EXPECT_EQ(c.m_Result, Eval(c.m_Code)) << c.m_Code;
    (void)b;
}

TEST_F(ScriptTest, CapacityRefusalsAreLoggedPerComponent)
{
    // A world narrower than its collection, as a configured component count makes it.
    CompScriptWorld* world = (CompScriptWorld*)GetWorld(m_CollectionHandle, 0);
    // The limit has to be lowered before anything is spawned, while the world holds no instances.
    world->m_Instances.SetCapacity(2);
    HScript script = LoadScript("/cap.scriptc", "");
    CapturedLog log;
    int created = 0;
    // A refused spawn returns null and adds 0. Of four attempts two fit, and each of the other two
    // must log its own message.
    for (int i = 0; i < 4; ++i)
        created += SpawnScript(script, 0) != 0;
    EXPECT_EQ(2, created);
    EXPECT_EQ(2, log.Count("Could not create script component, out of resources. Increase the 'collection.max_instances' value"));
}

TEST_F(ScriptTest, ScriptWorldCapacityFromConfiguredMaximum)
{
    // Max component instances as the collection gives them: 0xFFFFFFFF
    // without component_types, 0 when they omit scripts; neither limits.
    struct Case
    {
        uint32_t m_MaxInstances;
        uint32_t m_MaxComponentInstances;
        uint32_t m_Capacity;
    };
    // The smaller of the two numbers wins, so 5 beats 64 and 8 beats 100. A maximum of 0 is the
    // exception: it means no limit, and the capacity is the 64 instances.
    const Case cases[] = {
        {64, 0xFFFFFFFFu, 64},
        {64, 0, 64},
        {64, 5, 5},
        {8, 100, 8},
    };
    for (const Case& c : cases)
    {
        void* world = 0;
        ComponentNewWorldParams params = {m_Script, 0, c.m_MaxInstances, &world, c.m_MaxComponentInstances};
        ASSERT_EQ(CREATE_RESULT_OK, CompScriptNewWorld(params));
        EXPECT_EQ(c.m_Capacity, ((CompScriptWorld*)world)->m_Instances.Capacity()) << c.m_MaxComponentInstances;
        // These worlds are made without a collection, so each one has to be deleted here.
        EXPECT_EQ(CREATE_RESULT_OK, CompScriptDeleteWorld(ComponentDeleteWorldParams{m_Script, world}));
    }
}
