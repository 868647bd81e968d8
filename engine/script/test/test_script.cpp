// The script context: start-up, globals, extensions, worlds, references,
// unique ids and the stack-balance guard.

#include "script_test_util.h"

#include "script/script_private.h"

#include "dlib/dlib.h"

#include <string>
#include <vector>

TEST_F(ScriptTest, StartUpState)
{
    // Scripts may use either name, and both must be the very same function.
    EXPECT_EQ("", Run("assert(rawequal(math.mod, math.fmod))"));
    // interpreter only
    EXPECT_EQ("false", Eval("return tostring(jit.status())"));
    // the standard libraries, bit and the socket core
    EXPECT_EQ("3", Eval("return tostring(bit.band(7, 3))"));
    // Only the type is compared, because the value depends on the clock.
    EXPECT_EQ("number", Eval("return type(socket.gettime())"));
    // An entry in package.loaded is what lets require("socket") succeed without searching for a
    // file.
    EXPECT_EQ("table", Eval("return type(package.loaded.socket)"));
    EXPECT_EQ("function", Eval("return type(string.format) .. ''"));
    // the engine's own state is out of the scripts' reach
    EXPECT_EQ("", Run("for k, v in pairs(_G) do assert(type(v) ~= 'userdata', tostring(k)) end"));
    EXPECT_EQ(m_Context, dmScript::GetScriptContext(L));
    EXPECT_EQ(L, dmScript::GetMainThread(L));
    // A null context is accepted and gives a null state.
    EXPECT_EQ((lua_State*)0, dmScript::GetLuaState(0));
}

TEST(ScriptContext, InitializeKeepsTheStackAndCountsTwoRefs)
{
    dmScript::ClearLuaRefCount();
    dmScript::ContextParams params;
    // Only the addresses matter. Three separate variables make sure that a getter returning the
    // wrong one of the pointers is noticed.
    int config = 0, factory = 0, graphics = 0;
    params.m_ConfigFile = &config;
    params.m_ResourceFactory = &factory;
    params.m_GraphicsContext = &graphics;
    dmScript::HContext context = dmScript::NewContext(params);
    lua_State* L = dmScript::GetLuaState(context);
    // A value already on the stack shows that Initialize neither removes nor covers what its
    // caller had there.
    lua_pushinteger(L, 17);
    dmScript::Initialize(context);
    EXPECT_EQ(1, lua_gettop(L));
    EXPECT_EQ(17, lua_tointeger(L, 1));
    lua_pop(L, 1);
    EXPECT_EQ(&config, dmScript::GetConfigFile(context));
    EXPECT_EQ(&factory, dmScript::GetResourceFactory(context));
    EXPECT_EQ(&graphics, dmScript::GetGraphicsContext(context));
    // the anchor and weak tables of the hash values
    EXPECT_EQ(2, dmScript::GetLuaRefCount());
    EXPECT_GT(dmScript::GetLuaGCCount(L), 0u);
    dmScript::Finalize(context);
    EXPECT_EQ(0, dmScript::GetLuaRefCount());
    // The context object outlives Finalize until DeleteContext, so its fields can still be read,
    // and they must no longer name released slots.
    EXPECT_EQ(dmScript::NO_REF, context->m_ContextTableRef);
    EXPECT_EQ(dmScript::NO_REF, context->m_ContextWeakTableRef);
    EXPECT_EQ((uint32_t*)0, context->m_RandomSeed);
    dmScript::DeleteContext(context);
}

TEST(ScriptContext, FirstRandomDrawWithoutSeeding)
{
    dmScript::HContext context = dmScript::NewContext(dmScript::ContextParams());
    dmScript::Initialize(context);
    lua_State* L = dmScript::GetLuaState(context);
    // Read before the first draw. The fixed start value is what makes the draw below predictable.
    EXPECT_EQ(2531011u, *context->m_RandomSeed);
    ASSERT_EQ(0, luaL_dostring(L, "return math.random()"));
    EXPECT_EQ(0.235565185546875, lua_tonumber(L, -1));
    // The same number as the line above, as a fraction: 7719 / 32768 is exactly 0.235565185546875.
    // Dividing by a power of two does not round here, so an exact comparison is sound.
    EXPECT_EQ(7719.0 / 32768.0, lua_tonumber(L, -1));
    lua_pop(L, 1);
    dmScript::Finalize(context);
    dmScript::DeleteContext(context);
}

// Scripts that overwrite every global (even with strict globals that
// raise) leave the context, the main thread and the current instance
// as they were.
TEST_F(ScriptTest, EngineStateIsNotInTheGlobals)
{
    // Any Lua value can be the current instance, and a plain number is easy to recognise later.
    lua_pushinteger(L, 7);
    dmScript::SetInstance(L);
    // Number keys are cleared and then filled from -8 to 8, to hit state kept under an integer
    // key, and the names follow. The strict metatable comes last, since after it the assignments
    // to new names would raise.
    EXPECT_EQ("", Run("for k in pairs(_G) do if type(k) == 'number' then _G[k] = nil end end "
                      "for i = -8, 8 do _G[i] = 1 end "
                      "__script_context = 5 __script_main_thread = nil __random_seed = nil "
                      "__dm_script_instance__ = 6 "
                      "setmetatable(_G, {__index = function(_, k) error('undeclared ' .. tostring(k)) end, "
                      "__newindex = function(_, k) error('undeclared ' .. tostring(k)) end})"));
    EXPECT_EQ(m_Context, dmScript::GetScriptContext(L));
    EXPECT_EQ(L, dmScript::GetMainThread(L));
    dmScript::GetInstance(L);
    EXPECT_EQ(7, lua_tointeger(L, -1));
    lua_pop(L, 1);
    // rawget goes past the strict metatable. The chain yields print only if hash returned a value,
    // so "function" shows that both still work.
    EXPECT_EQ("function", Eval("return type(rawget(_G, 'hash')(rawget(_G, 'tostring')(1)) and rawget(_G, 'print'))"));
    // Puts the globals and the current instance back, so that teardown does not meet the strict
    // metatable.
    EXPECT_EQ("", Run("setmetatable(_G, nil)"));
    lua_pushnil(L);
    dmScript::SetInstance(L);
}

TEST_F(ScriptTest, GlobalsByHash)
{
    lua_pushinteger(L, 42);
    // SetGlobal pops the value and returns the hash of the name, which is the key GetGlobal takes.
    uint32_t id = dmScript::SetGlobal(L, "physics_value");
    EXPECT_EQ(dmHashString32("physics_value"), id);
    EXPECT_EQ(m_Top, lua_gettop(L));
    EXPECT_EQ("42", Eval("return tostring(physics_value)"));
    dmScript::GetGlobal(L, id);
    EXPECT_EQ(42, lua_tointeger(L, -1));
    lua_pop(L, 1);
    // A hash that was never set gives nil and no error.
    dmScript::GetGlobal(L, dmHashString32("never_set"));
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

namespace
{
    struct Calls
    {
        std::vector<std::string> m_Names;
        float                    m_Dt = 0.0f;
    };
    // Global because the extension functions receive only a context or a world, with no pointer of
    // the test's own.
    Calls g_Calls;

    void ExtInitialize(dmScript::HContext) { g_Calls.m_Names.push_back("Initialize"); }
    void ExtUpdate(dmScript::HContext) { g_Calls.m_Names.push_back("Update"); }
    void ExtFinalize(dmScript::HContext) { g_Calls.m_Names.push_back("Finalize"); }
    void ExtNewWorld(dmScript::HScriptWorld) { g_Calls.m_Names.push_back("NewScriptWorld"); }
    void ExtDeleteWorld(dmScript::HScriptWorld) { g_Calls.m_Names.push_back("DeleteScriptWorld"); }
    void ExtUpdateWorld(dmScript::HScriptWorld, float dt) { g_Calls.m_Names.push_back("UpdateScriptWorld"); g_Calls.m_Dt = dt; }
    void ExtFixedUpdateWorld(dmScript::HScriptWorld, float dt) { g_Calls.m_Names.push_back("FixedUpdateScriptWorld"); g_Calls.m_Dt = dt; }
    void ExtInitInstance(dmScript::HScriptWorld) { g_Calls.m_Names.push_back("InitializeScriptInstance"); }
    void ExtFinalInstance(dmScript::HScriptWorld) { g_Calls.m_Names.push_back("FinalizeScriptInstance"); }
    // Records a name of its own, so a wrong call to the late extension's Initialize would show up
    // in the list.
    void ExtLateInitialize(dmScript::HContext) { g_Calls.m_Names.push_back("LateInitialize"); }
    void ExtLateNewWorld(dmScript::HScriptWorld) { g_Calls.m_Names.push_back("LateNewScriptWorld"); }
}

TEST(ScriptContext, ExtensionsAreCalledInOrderAndNullSlotsSkipped)
{
    dmScript::ClearLuaRefCount();
    // Starts from an empty record even when the test is repeated in one process.
    g_Calls = Calls();
    dmScript::ScriptExtension full = {ExtInitialize, ExtUpdate, ExtFinalize, ExtNewWorld, ExtDeleteWorld,
                                      ExtUpdateWorld, ExtFixedUpdateWorld, ExtInitInstance, ExtFinalInstance};
    dmScript::ScriptExtension empty = {};
    // registered after Initialize: no Initialize call, but every later one
    dmScript::ScriptExtension late = {ExtLateInitialize, 0, 0, ExtLateNewWorld, 0, 0, 0, 0, 0};

    dmScript::HContext context = dmScript::NewContext(dmScript::ContextParams());
    // more than the first capacity of eight
    for (int i = 0; i < 9; ++i)
        dmScript::RegisterScriptExtension(context, &empty);
    // Nine empty entries come first, so this one is the tenth. It is called only if growing past
    // eight kept the list intact.
    dmScript::RegisterScriptExtension(context, &full);
    dmScript::Initialize(context);
    dmScript::RegisterScriptExtension(context, &late);

    dmScript::Update(context);
    dmScript::HScriptWorld world = dmScript::NewScriptWorld(context);
    EXPECT_EQ(context, dmScript::GetScriptWorldContext(world));
    // Two references of the context and one for the world; deleting the world brings the count
    // back to 2.
    EXPECT_EQ(3, dmScript::GetLuaRefCount());
    dmScript::UpdateScriptWorld(world, 0.25f);
    EXPECT_EQ(0.25f, g_Calls.m_Dt);
    dmScript::FixedUpdateScriptWorld(world, 0.5f);
    EXPECT_EQ(0.5f, g_Calls.m_Dt);
    dmScript::InitializeInstance(world);
    dmScript::FinalizeInstance(world);
    // a null world does nothing
    dmScript::UpdateScriptWorld(0, 1.0f);
    dmScript::FixedUpdateScriptWorld(0, 1.0f);
    dmScript::InitializeInstance(0);
    dmScript::FinalizeInstance(0);
    dmScript::DeleteScriptWorld(world);
    EXPECT_EQ(2, dmScript::GetLuaRefCount());
    dmScript::Finalize(context);
    dmScript::DeleteContext(context);

    // Extensions are called in the order they were registered, so NewScriptWorld comes before
    // LateNewScriptWorld. Comparing the whole list also catches surplus calls, such as any made
    // for the null world.
    const std::vector<std::string> expected = {
        "Initialize", "Update", "NewScriptWorld", "LateNewScriptWorld", "UpdateScriptWorld", "FixedUpdateScriptWorld",
        "InitializeScriptInstance", "FinalizeScriptInstance", "DeleteScriptWorld", "Finalize",
    };
    EXPECT_EQ(expected, g_Calls.m_Names);
}

TEST_F(ScriptTest, WorldContextValues)
{
    // Two worlds of one context must not share values: the 5 stored under "key" in the first is
    // nil in the second.
    dmScript::HScriptWorld a = dmScript::NewScriptWorld(m_Context);
    dmScript::HScriptWorld b = dmScript::NewScriptWorld(m_Context);
    lua_pushstring(L, "key");
    lua_pushinteger(L, 5);
    dmScript::SetScriptWorldContextValue(a);
    // The setter takes both the key and the value off the stack.
    EXPECT_EQ(m_Top, lua_gettop(L));

    lua_pushstring(L, "key");
    dmScript::GetScriptWorldContextValue(a);
    EXPECT_EQ(5, lua_tointeger(L, -1));
    lua_pop(L, 1);
    lua_pushstring(L, "key");
    dmScript::GetScriptWorldContextValue(b);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    dmScript::DeleteScriptWorld(a);
    dmScript::DeleteScriptWorld(b);
}

TEST(ScriptRefs, CountedReferences)
{
    dmScript::HContext context = dmScript::NewContext(dmScript::ContextParams());
    lua_State* L = dmScript::GetLuaState(context);
    // Cleared after NewContext, so that the counts below cover only the references this test
    // takes.
    dmScript::ClearLuaRefCount();
    lua_newtable(L);
    int ref = dmScript::Ref(L, LUA_REGISTRYINDEX);
    EXPECT_EQ(1, dmScript::GetLuaRefCount());
    EXPECT_EQ(0, lua_gettop(L));
    {
        CapturedLog log;
        // Releasing NO_REF is allowed: the count stays and nothing is logged, so owners may
        // release a reference they never took.
        dmScript::Unref(L, LUA_REGISTRYINDEX, dmScript::NO_REF);
        EXPECT_EQ(1, dmScript::GetLuaRefCount());
        EXPECT_EQ("", log.Text());
    }
    dmScript::Unref(L, LUA_REGISTRYINDEX, ref);
    EXPECT_EQ(0, dmScript::GetLuaRefCount());
    {
        // a double release is reported; the count goes negative
        CapturedLog log;
        dmScript::Unref(L, LUA_REGISTRYINDEX, ref);
        EXPECT_EQ(-1, dmScript::GetLuaRefCount());
        EXPECT_EQ("ERROR:SCRIPT: Unbalanced number of Lua refs - possibly double calls to dmScript::Unref\n", log.Text());
    }
    // The counter is shared by the whole process, so the -1 must not be left for the tests that
    // follow.
    dmScript::ClearLuaRefCount();
    EXPECT_EQ(0, dmScript::GetLuaRefCount());
    dmScript::DeleteContext(context);
}

TEST(ScriptIds, UniqueIdsSkipMinusOne)
{
    // Sets the counter by hand, because earlier tests have already drawn ids from it.
    dmScript::SetUniqueScriptIdCounter(0);
    EXPECT_EQ(1, dmScript::GenerateUniqueScriptId());
    EXPECT_EQ(2, dmScript::GenerateUniqueScriptId());
    // From -3 the next id is -2. The step after that would give -1, so 0 is handed out instead,
    // and counting goes on with 1.
    dmScript::SetUniqueScriptIdCounter(-3);
    EXPECT_EQ(-2, dmScript::GenerateUniqueScriptId());
    EXPECT_EQ(0, dmScript::GenerateUniqueScriptId());
    EXPECT_EQ(1, dmScript::GenerateUniqueScriptId());
}

static int CallCheckBoolean(lua_State* L)
{
    // Returns the opposite of its argument, which shows that the value was read and not just
    // passed through.
    lua_pushboolean(L, !dmScript::CheckBoolean(L, 1));
    return 1;
}

TEST_F(ScriptTest, CheckBoolean)
{
    lua_register(L, "negate", CallCheckBoolean);
    EXPECT_EQ("false", Eval("return tostring(negate(true))"));
    EXPECT_EQ("true", Eval("return tostring(negate(false))"));
    EXPECT_EQ("[string \"negate(1)\"]:1: Argument 1 must be a boolean", Run("negate(1)"));
    // An explicit nil is refused too, whereas lua_toboolean would take it for false.
    EXPECT_EQ("[string \"negate(nil)\"]:1: Argument 1 must be a boolean", Run("negate(nil)"));
}

// Guarded functions as the runtime writes them.
static int Balanced(lua_State* L)
{
    DM_LUA_STACK_CHECK(L, 1);
    lua_pushinteger(L, 1);
    return 1;
}

static int RaisesThroughGuard(lua_State* L)
{
    DM_LUA_STACK_CHECK(L, 1);
    // Leaves without pushing the one value promised to the guard, which the guard has to accept on
    // the error path.
    return DM_LUA_ERROR("bad value %d", 7);
}

TEST_F(ScriptTest, StackGuardError)
{
    lua_register(L, "balanced", Balanced);
    lua_register(L, "raises", RaisesThroughGuard);
    EXPECT_EQ("1", Eval("return tostring(balanced())"));
    // the message gets the caller's position
    EXPECT_EQ("[string \"local x = raises()\"]:1: bad value 7", Run("local x = raises()"));
}

// EXPECT_DEATH runs its statement in a child process, so debug mode and anything pushed there do
// not reach this process. Its second argument is a regular expression, hence the escaped
// parentheses.
TEST(ScriptStackGuardDeathTest, Unbalanced)
{
    lua_State* L = luaL_newstate();
    EXPECT_DEATH(
        {
            dLib::SetDebugMode(true);
            DM_LUA_STACK_CHECK(L, 1);
        },
        "LuaStackCheck: Unbalanced Lua stack, expected \\(1\\), actual \\(0\\)");
    // The opposite case: no value is promised and one is left behind.
    EXPECT_DEATH(
        {
            DM_LUA_STACK_CHECK(L, 0);
            lua_pushnil(L);
        },
        "Assertion failed: Unbalanced Lua stack");
    // A difference of -1 promises to take one value off, which an empty stack cannot give: -1 >= 0
    // is false.
    EXPECT_DEATH(
        {
            dLib::SetDebugMode(true);
            DM_LUA_STACK_CHECK(L, -1);
        },
        "LuaStackCheck: m_Diff >= -m_Top == false \\(m_Diff: -1, m_Top: 0\\)");
    lua_close(L);
}

TEST(ScriptContextDeathTest, ContextTableRefMustBeANumber)
{
    dmScript::HContext context = dmScript::NewContext(dmScript::ContextParams());
    dmScript::Initialize(context);
    lua_State* L = dmScript::GetLuaState(context);
    static const luaL_Reg methods[] = {{0, 0}};
    static const luaL_Reg meta[] = {
        {"__get_instance_context_table_ref", [](lua_State* L) { lua_pushstring(L, "x"); return 1; }},
        {0, 0},
    };
    dmScript::RegisterUserType(L, "BadInstance", methods, meta);
    // Only the metatable counts, so the contents of the block are left unset.
    lua_newuserdata(L, 4);
    luaL_getmetatable(L, "BadInstance");
    lua_setmetatable(L, -2);
    // Outside the death check on purpose: making the bad instance current must succeed, and the
    // failure belongs to the first use of its context table.
    dmScript::SetInstance(L);
    EXPECT_DEATH(
        {
            lua_pushnil(L);
            dmScript::RefInInstance(L);
        },
        "__get_instance_context_table_ref must return a number");
    // Only the child process died, so this one still has to clean up its context.
    dmScript::Finalize(context);
    dmScript::DeleteContext(context);
}
