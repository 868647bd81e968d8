// Lua code that allocates: many small tables, strings and closures, and
// strings and tables of a megabyte, on the state the script context makes.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include "bench_page_faults.h"
#include "script/script.h"

namespace
{
    // The heap keeps what it is given back, as the engine program sets it.
    const bool HEAP_KEPT = mallopt(M_MMAP_THRESHOLD, 32 << 20) && mallopt(M_TRIM_THRESHOLD, 128 << 20);

    // small_tables reuses slots 1 to 64 of keep, so at most 64 of its tables stay reachable and
    // older ones become garbage. Lua shares equal strings, so small_strings and large_strings vary
    // the content or length with i to force a new string each step. Each closure captures its own
    // i and so can't be shared. growing_tables and large_tables start from an empty table, so its
    // storage is reallocated repeatedly as it fills; 131,072 slots of 8 bytes make one megabyte.
    const char* const FUNCTIONS =
        "function small_tables(n)\n"
        "  local keep = {}\n"
        "  for i = 1, n do keep[i % 64 + 1] = { x = i, y = i, [1] = i } end\n"
        "  return #keep\n"
        "end\n"
        "function small_strings(n)\n"
        "  local s\n"
        "  for i = 1, n do s = 'item' .. i end\n"
        "  return #s\n"
        "end\n"
        "function closures(n)\n"
        "  local f\n"
        "  for i = 1, n do f = function() return i end end\n"
        "  return f()\n"
        "end\n"
        "function growing_tables(n)\n"
        "  local t\n"
        "  for k = 1, n do t = {} for i = 1, 100 do t[i] = i end end\n"
        "  return #t\n"
        "end\n"
        "function large_strings(n)\n"
        "  local s\n"
        "  for i = 1, n do s = string.rep('x', 1048576 + i) end\n"
        "  return #s\n"
        "end\n"
        "function large_tables(n)\n"
        "  local t\n"
        "  for k = 1, n do t = {} for i = 1, 131072 do t[i] = i end end\n"
        "  return #t\n"
        "end\n";

    // Owns the script context and borrows its Lua state, which goes away with the context. The
    // functions are loaded here so that compiling them stays outside the timed loop.
    struct Fixture
    {
        Fixture()
        {
            m_Context = dmScript::NewContext(dmScript::ContextParams());
            dmScript::Initialize(m_Context);
            L = dmScript::GetLuaState(m_Context);
            luaL_dostring(L, FUNCTIONS);
        }

        ~Fixture()
        {
            dmScript::Finalize(m_Context);
            dmScript::DeleteContext(m_Context);
        }

        dmScript::HContext m_Context;
        lua_State*         L;
    };

    // Calls function(n) per iteration, n items each.
    void Run(benchmark::State& state, const char* function, int n)
    {
        Fixture f;
        // Declared after the fixture, so creating the context and loading the functions comes
        // before the counter exists. It is also destroyed first, before the fixture tears the
        // state down.
        bench::PageFaultCounter faults(state);
        for (auto _ : state)
        {
            lua_getglobal(f.L, function);
            lua_pushinteger(f.L, n);
            // No collection is requested explicitly, so whatever collecting the allocations
            // trigger falls inside the timed loop and counts towards the result.
            lua_call(f.L, 1, 1);
            benchmark::DoNotOptimize(lua_tointeger(f.L, -1));
            lua_pop(f.L, 1);
        }
        // An item is one step of the function's outer loop, so its size differs: a small table in
        // one benchmark, a whole megabyte string in another. Rates compare only within the same
        // function.
        state.SetItemsProcessed(state.iterations() * n);
    }

    void BM_LuaSmallTables(benchmark::State& state) { Run(state, "small_tables", 1000); }
    void BM_LuaSmallStrings(benchmark::State& state) { Run(state, "small_strings", 1000); }
    void BM_LuaClosures(benchmark::State& state) { Run(state, "closures", 1000); }
    // Each call fills 100 tables with 100 elements, which makes 10,000 insertions for 100 items.
    void BM_LuaGrowingTables(benchmark::State& state) { Run(state, "growing_tables", 100); }
    // The count is small because each string takes just over a megabyte: a call produces four,
    // with lengths from 1,048,577 to 1,048,580.
    void BM_LuaLargeStrings(benchmark::State& state) { Run(state, "large_strings", 4); }
    void BM_LuaLargeTables(benchmark::State& state) { Run(state, "large_tables", 1); }
}

BENCHMARK(BM_LuaSmallTables);
BENCHMARK(BM_LuaSmallStrings);
BENCHMARK(BM_LuaClosures);
BENCHMARK(BM_LuaGrowingTables);
BENCHMARK(BM_LuaLargeStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaLargeTables)->Unit(benchmark::kMillisecond);
