// The allocator of the runtime's Lua states: large blocks are mappings kept
// for reuse, small ones LuaJIT's, blocks keep their bytes when they move
// between the two, and closing a state gives everything back.

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <string>

#include "script/script.h"
#include "script/script_allocator.h"

namespace
{
    // Pages this process has faulted in so far.
    long MinorFaults()
    {
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    }

    // The process's mapped address space.
    size_t MappedBytes()
    {
        FILE* file = fopen("/proc/self/status", "r");
        if (!file)
            return 0;
        char line[256];
        size_t kib = 0;
        while (fgets(line, sizeof(line), file))
            if (sscanf(line, "VmSize: %zu kB", &kib) == 1)
                break;
        fclose(file);
        return kib * 1024;
    }

    // Runs a chunk that returns true when what it built reads back intact,
    // else a message; "" when it did.
    std::string Check(lua_State* L, const char* chunk)
    {
        if (luaL_loadstring(L, chunk) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        std::string result = lua_toboolean(L, -1) && lua_type(L, -1) == LUA_TBOOLEAN ? "" : luaL_optstring(L, -1, "not true");
        lua_pop(L, 1);
        return result;
    }

    struct ContentCase
    {
        const char* m_Name;
        const char* m_Chunk;
    };

    // Each builds blocks that grow or shrink through realloc across the
    // threshold, in both directions.
    const ContentCase CONTENT_CASES[] = {
        {"string buffer and list grow",
         "local parts = {}\n"
         "for i = 1, 40000 do parts[i] = string.format('%07d;', i) end\n"
         "local s = table.concat(parts)\n"
         "if #s ~= 320000 then return 'length ' .. #s end\n"
         "for i = 1, 40000, 997 do\n"
         "  if s:sub(i * 8 - 7, i * 8) ~= string.format('%07d;', i) then return 'piece ' .. i end\n"
         "end\n"
         "return true\n"},
        {"array part grows, then shrinks on rehash",
         "local t = {}\n"
         "for i = 1, 50000 do t[i] = i * 3 end\n"
         "for i = 101, 50000 do t[i] = nil end\n"
         "for k = 1, 200 do t['k' .. k] = k end\n"
         "for i = 1, 100 do if t[i] ~= i * 3 then return 'slot ' .. i end end\n"
         "for k = 1, 200 do if t['k' .. k] ~= k then return 'key ' .. k end end\n"
         "return true\n"},
        {"hash part and string table grow",
         "local t, n = {}, 0\n"
         "for i = 1, 30000 do t['key' .. i] = i end\n"
         "for k, v in pairs(t) do\n"
         "  if k ~= 'key' .. v then return 'entry ' .. k end\n"
         "  n = n + 1\n"
         "end\n"
         "if n ~= 30000 then return 'count ' .. n end\n"
         "return true\n"},
        {"stack grows in deep recursion, shrinks in the collector",
         "local function sum(n) if n == 0 then return 0 end return n + sum(n - 1) end\n"
         "if sum(12000) ~= 12000 * 12001 / 2 then return 'first' end\n"
         "collectgarbage() collectgarbage()\n"
         "if sum(12000) ~= 12000 * 12001 / 2 then return 'second' end\n"
         "return true\n"},
        {"large strings built from large strings",
         "local s = string.rep('ab', 1048576)\n"
         "local u = s:upper()\n"
         "if #u ~= 2097152 or u:sub(-4) ~= 'ABAB' or u:find('a', 1, true) then return 'upper' end\n"
         "local r = (s .. 'c'):reverse()\n"
         "if r:sub(1, 3) ~= 'cba' or #r ~= 2097153 then return 'reverse' end\n"
         "return true\n"},
    };

    // About 1.5 MiB in 20,000 small tables.
    const char SMALL_BLOCKS[] =
        "keep = {} for j = 1, 20 do local t = {} for i = 1, 1000 do t[i] = { i } end keep[j] = t end return true";

    struct LuaStateTest : ::testing::Test
    {
        void SetUp() override
        {
            L = dmScript::NewLuaState();
            ASSERT_NE(nullptr, L);
            luaL_openlibs(L);
        }
        void TearDown() override
        {
            if (L)
                dmScript::CloseLuaState(L);
        }
        lua_State* L = 0;
    };
}

TEST_F(LuaStateTest, BlocksKeepTheirBytesAcrossTheThreshold)
{
    // Twice, so the second round meets blocks the first freed.
    for (int round = 0; round < 2; ++round)
        for (const ContentCase& c : CONTENT_CASES)
        {
            SCOPED_TRACE(c.m_Name);
            EXPECT_EQ("", Check(L, c.m_Chunk));
            lua_gc(L, LUA_GCCOLLECT, 0);
        }
}

TEST_F(LuaStateTest, LargeUserdataKeepsItsBytesThroughCollections)
{
    const size_t size = 3 * dmScript::LUA_LARGE_BLOCK_SIZE + 5;
    uint8_t* data = (uint8_t*)lua_newuserdata(L, size);
    for (size_t i = 0; i < size; ++i)
        data[i] = (uint8_t)(i * 7);
    ASSERT_EQ("", Check(L, CONTENT_CASES[0].m_Chunk));  // churn beside it
    lua_gc(L, LUA_GCCOLLECT, 0);
    size_t wrong = 0;
    for (size_t i = 0; i < size; ++i)
        wrong += data[i] != (uint8_t)(i * 7);
    EXPECT_EQ(0u, wrong);
    lua_pop(L, 1);
}

// On the state the script context makes: a large string made again after
// the first was collected reuses its blocks, so it faults in almost no pages
// (4 MiB fresh is over a thousand); the collector's count follows the Lua
// sizes as before.
TEST(ScriptAllocator, FreedLargeBlocksAreReused)
{
    dmScript::HContext context = dmScript::NewContext(dmScript::ContextParams());
    ASSERT_NE(nullptr, context);
    dmScript::Initialize(context);
    lua_State* L = dmScript::GetLuaState(context);
    lua_gc(L, LUA_GCCOLLECT, 0);
    const size_t size = 4 << 20;
    const int count_before = lua_gc(L, LUA_GCCOUNT, 0);
    const char* make = "big = string.rep('x', 4194304) return #big == 4194304";
    const char* drop = "big = nil for i = 1, 10 do collectgarbage() end return true";

    EXPECT_EQ("", Check(L, make));
    EXPECT_GE(lua_gc(L, LUA_GCCOUNT, 0), count_before + (int)(size / 1024));
    EXPECT_EQ("", Check(L, drop));
    EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), count_before + 64);

    const long faults_before = MinorFaults();
    EXPECT_EQ("", Check(L, make));
    EXPECT_LT(MinorFaults() - faults_before, 256);
    EXPECT_EQ("", Check(L, drop));

    dmScript::Finalize(context);
    dmScript::DeleteContext(context);
}

// Closing gives back the large blocks still alive, those kept for reuse and
// LuaJIT's own mappings.
TEST(ScriptAllocator, CloseReleasesEverything)
{
    // One large block alive at close, one freed and kept.
    const char* large = "big = string.rep('y', 1048576) local gone = string.rep('z', 1048576) return true";
    size_t mapped_after_warmup = 0;
    const int warmup = 8, cycles = 64;
    for (int i = 0; i < warmup + cycles; ++i)
    {
        if (i == warmup)
            mapped_after_warmup = MappedBytes();
        lua_State* L = dmScript::NewLuaState();
        ASSERT_NE(nullptr, L);
        luaL_openlibs(L);
        // Several of LuaJIT's segments of small blocks.
        EXPECT_EQ("", Check(L, SMALL_BLOCKS));
        EXPECT_EQ("", Check(L, large));
        lua_gc(L, LUA_GCCOLLECT, 0);
        dmScript::CloseLuaState(L);
    }
    // A state leaving its mappings behind would leave more than a megabyte
    // per cycle.
    EXPECT_LT(MappedBytes(), mapped_after_warmup + (8u << 20));
}
