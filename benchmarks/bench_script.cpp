// Calls into Lua through the protected-call path against plain LuaJIT
// calls, and vector math in Lua against the same arithmetic on numbers.

#include <benchmark/benchmark.h>

#include "script/script.h"

namespace
{
    // Each benchmark builds its own fixture and so starts from a fresh Lua state. L is borrowed
    // from the context: it is not closed here and must not be used once the destructor has run.
    struct ScriptFixture
    {
        ScriptFixture()
        {
            m_Context = dmScript::NewContext(dmScript::ContextParams());
            dmScript::Initialize(m_Context);
            L = dmScript::GetLuaState(m_Context);
            // Runs the chunk once, leaving the functions as globals that lua_getglobal can find by
            // name; it needs the vmath module, so Initialize comes first. vmath_ops and number_ops
            // do equal arithmetic: with n = 1000 both reach (500, 1000, 1500) and return about
            // 1870.8. In mover_ops, v is the same vector object as self.velocity, so negating v.x
            // changes the object's velocity without storing it back. x grows by 1.92 a step from
            // 480, so step 244 passes 947, flips the direction and is clamped.
            luaL_dostring(
                L, "function add(a, b) return a + b end\n"
                   "function vmath_ops(n)\n"
                   "  local p, v = vmath.vector3(0, 0, 0), vmath.vector3(1, 2, 3)\n"
                   "  for i = 1, n do p = p + v * 0.5 end\n"
                   "  return vmath.length(p)\n"
                   "end\n"
                   "function number_ops(n)\n"
                   "  local x, y, z = 0, 0, 0\n"
                   "  for i = 1, n do x = x + 1 * 0.5; y = y + 2 * 0.5; z = z + 3 * 0.5 end\n"
                   "  return math.sqrt(x * x + y * y + z * z)\n"
                   "end\n"
                   "function quat_ops(n)\n"
                   "  local q, r = vmath.quat(), vmath.quat_rotation_z(0.01)\n"
                   "  for i = 1, n do q = vmath.normalize(q * r) end\n"
                   "  return q.w\n"
                   "end\n"
                   // The frame runner's "movers" object update, on one object.
                   "local LOW, HIGH = vmath.vector3(13, 18, 0), vmath.vector3(947, 622, 0)\n"
                   "function mover_ops(n)\n"
                   "  local self = { position = vmath.vector3(480, 320, 0), velocity = vmath.vector3(120, -90, 0) }\n"
                   "  for i = 1, n do\n"
                   "    local p = self.position + self.velocity * 0.016\n"
                   "    local v = self.velocity\n"
                   "    if p.x < LOW.x or p.x > HIGH.x then v.x = -v.x end\n"
                   "    if p.y < LOW.y or p.y > HIGH.y then v.y = -v.y end\n"
                   "    self.position = vmath.vector3(math.min(math.max(p.x, LOW.x), HIGH.x), math.min(math.max(p.y, LOW.y), HIGH.y), 0)\n"
                   "  end\n"
                   "  return self.position.x\n"
                   "end\n");
        }

        ~ScriptFixture()
        {
            dmScript::Finalize(m_Context);
            dmScript::DeleteContext(m_Context);
        }

        dmScript::HContext m_Context;
        lua_State*         L;
    };

    void BM_PCallEngine(benchmark::State& state)
    {
        ScriptFixture f;
        for (auto _ : state)
        {
            // The function goes on the stack before its arguments. The call replaces all three
            // values with one result and the pop removes that, so the stack is level again after
            // each iteration however long the loop runs.
            lua_getglobal(f.L, "add");
            lua_pushinteger(f.L, 1);
            lua_pushinteger(f.L, 2);
            dmScript::PCall(f.L, 2, 1);
            benchmark::DoNotOptimize(lua_tointeger(f.L, -1));
            lua_pop(f.L, 1);
        }
    }
    BENCHMARK(BM_PCallEngine);

    void BM_PCallPlain(benchmark::State& state)
    {
        ScriptFixture f;
        for (auto _ : state)
        {
            lua_getglobal(f.L, "add");
            lua_pushinteger(f.L, 1);
            lua_pushinteger(f.L, 2);
            // The last 0 means no message handler, so this is the bare protected call that
            // BM_PCallEngine is compared with.
            lua_pcall(f.L, 2, 1, 0);
            benchmark::DoNotOptimize(lua_tointeger(f.L, -1));
            lua_pop(f.L, 1);
        }
    }
    BENCHMARK(BM_PCallPlain);

    void BM_CallPlain(benchmark::State& state)
    {
        ScriptFixture f;
        for (auto _ : state)
        {
            lua_getglobal(f.L, "add");
            lua_pushinteger(f.L, 1);
            lua_pushinteger(f.L, 2);
            // Unprotected: an error raised here would not return to this function. Adding two
            // integers raises none, so the gap to BM_PCallPlain is the price of protection.
            lua_call(f.L, 2, 1);
            benchmark::DoNotOptimize(lua_tointeger(f.L, -1));
            lua_pop(f.L, 1);
        }
    }
    BENCHMARK(BM_CallPlain);

    // Times a global Lua function that takes a loop count and returns one number. A single
    // protected call covers 1,000 steps, so the cost of entering Lua is spread thin and the loop
    // body dominates.
    void RunLoop(benchmark::State& state, const char* function)
    {
        ScriptFixture f;
        const int n = 1000;
        for (auto _ : state)
        {
            lua_getglobal(f.L, function);
            lua_pushinteger(f.L, n);
            dmScript::PCall(f.L, 1, 1);
            benchmark::DoNotOptimize(lua_tonumber(f.L, -1));
            lua_pop(f.L, 1);
        }
        // Items are steps of the Lua loop, not calls, which makes the rates of the four functions
        // run through here comparable per step.
        state.SetItemsProcessed(state.iterations() * n);
    }

    void BM_LuaVmathVector3(benchmark::State& state) { RunLoop(state, "vmath_ops"); }
    BENCHMARK(BM_LuaVmathVector3);

    void BM_LuaNumbers(benchmark::State& state) { RunLoop(state, "number_ops"); }
    BENCHMARK(BM_LuaNumbers);

    void BM_LuaVmathQuat(benchmark::State& state) { RunLoop(state, "quat_ops"); }
    BENCHMARK(BM_LuaVmathQuat);

    void BM_LuaVmathMover(benchmark::State& state)
    {
        RunLoop(state, "mover_ops");
    }
    BENCHMARK(BM_LuaVmathMover);

    void BM_PushHashInterned(benchmark::State& state)
    {
        ScriptFixture f;
        // The first push of this value happens before timing, so the loop measures only repeated
        // pushes of a hash the state has already seen.
        dmScript::PushHash(f.L, 42);
        lua_pop(f.L, 1);
        for (auto _ : state)
        {
            dmScript::PushHash(f.L, 42);
            lua_pop(f.L, 1);
        }
    }
    BENCHMARK(BM_PushHashInterned);
}
