// Element access of a buffer stream from Lua (2,000,000 float32 writes,
// then reads) beside a plain Lua table of the same length in the same VM,
// and beside a userdata whose native __index and __newindex do nothing: the
// least any element access through a native metamethod costs in the
// interpreter.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_script_session.h"


namespace
{
    const int COUNT = 2000000;

    // Each set-up makes 's' from the arguments (n, an empty-metamethod
    // userdata); the same loop follows.
    const char* const STREAM_SETUP = R"LUA(
local n = ...
local b = buffer.create(n, { { name = hash("v"), type = buffer.VALUE_TYPE_FLOAT32, count = 1 } })
local s = buffer.get_stream(b, hash("v"))
)LUA";

    const char* const TABLE_SETUP = R"LUA(
local n = ...
local s = {}
for i = 1, n do s[i] = 0 end
)LUA";

    const char* const EMPTY_METAMETHOD_SETUP = R"LUA(
local n, s = ...
)LUA";

    const char* const LOOP = R"LUA(
return function()
    for i = 1, n do s[i] = i * 0.5 end
    local sum = 0
    for i = 1, n do sum = sum + s[i] end
    return sum
end
)LUA";

    int EmptyIndex(lua_State* L)
    {
        lua_pushnumber(L, 0.0);
        return 1;
    }

    int EmptyNewIndex(lua_State*)
    {
        return 0;
    }

    void PushEmptyMetamethodUserdata(lua_State* L)
    {
        lua_newuserdata(L, 1);
        lua_newtable(L);
        lua_pushcfunction(L, EmptyIndex);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, EmptyNewIndex);
        lua_setfield(L, -2, "__newindex");
        lua_setmetatable(L, -2);
    }

    const char* const SETUPS[] = { STREAM_SETUP, TABLE_SETUP, EMPTY_METAMETHOD_SETUP };
    const char* const LABELS[] = { "buffer stream", "lua table", "empty native metamethods" };

    // range 0: a buffer stream; 1: a Lua table; 2: empty native metamethods.
    // Time per element access.
    void BM_LuaElementAccess(benchmark::State& state)
    {
        bench::ScriptSession session;
        lua_State* L = session.L;
        if (luaL_loadstring(L, (std::string(SETUPS[state.range(0)]) + LOOP).c_str()) != 0)
        {
            state.SkipWithError(lua_tostring(L, -1));
            return;
        }
        lua_pushinteger(L, COUNT);
        PushEmptyMetamethodUserdata(L);
        lua_call(L, 2, 1);
        const int loop = luaL_ref(L, LUA_REGISTRYINDEX);
        for (auto _ : state)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
            lua_call(L, 0, 1);
            benchmark::DoNotOptimize(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        state.SetItemsProcessed(state.iterations() * 2 * (int64_t)COUNT);
        state.SetLabel(LABELS[state.range(0)]);
        luaL_unref(L, LUA_REGISTRYINDEX, loop);
    }
}

BENCHMARK(BM_LuaElementAccess)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
