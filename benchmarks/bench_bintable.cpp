// The binary table format on a table whose image is about 1 MB: size pass
// and writing, reading, and sys.save / sys.load through a file.

#include <benchmark/benchmark.h>

#include "script/script.h"
#include "temp_path.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
    // Fills both the array part and a string key of one table, with strings, numbers, booleans,
    // vectors and hashes as values. The table is a global because the fixture and the sys.save
    // chunk fetch it by name.
    const char TABLE[] =
        "big = {}\n"
        "for i = 1, 8000 do\n"
        "  big[i] = {name = 'entry ' .. i, score = i * 0.5, flags = {true, false}, pos = vmath.vector3(i, -i, 0.5),\n"
        "            id = hash('id' .. i)}\n"
        "end\n"
        "big.title = string.rep('t', 1000)\n";

    // Builds the table and writes its image once, so the read benchmark has a valid image before
    // its loop starts. Copying a fixture would leave m_Buffer pointing into the other object's
    // storage.
    struct TableFixture
    {
        TableFixture()
        {
            m_Context = dmScript::NewContext(dmScript::ContextParams());
            dmScript::Initialize(m_Context);
            L = dmScript::GetLuaState(m_Context);
            luaL_dostring(L, TABLE);
            lua_getglobal(L, "big");
            // The size pass comes first because its result sets both the storage size and the
            // limit given to CheckTable.
            m_Size = dmScript::CheckTableSize(L, -1);
            m_Storage.resize(m_Size + 16);
            // Rounds the address up to a multiple of 16. An address ending in 0x8 moves 8 bytes
            // forward; the largest move is 15, which the 16 spare bytes cover. Resizing m_Storage
            // later would leave this pointer dangling.
            m_Buffer = (char*)(((uintptr_t)m_Storage.data() + 15) & ~(uintptr_t)15);
            dmScript::CheckTable(L, m_Buffer, m_Size, -1);
            lua_pop(L, 1);
        }

        ~TableFixture()
        {
            dmScript::Finalize(m_Context);
            dmScript::DeleteContext(m_Context);
        }

        dmScript::HContext m_Context;
        lua_State*         L;
        uint32_t           m_Size;
        std::vector<char>  m_Storage;
        char*              m_Buffer;
    };

    void BM_TableWrite(benchmark::State& state)
    {
        TableFixture f;
        // The table stays on top of the stack for the whole loop, which is why both calls can use
        // index -1.
        lua_getglobal(f.L, "big");
        for (auto _ : state)
        {
            uint32_t size = dmScript::CheckTableSize(f.L, -1);
            benchmark::DoNotOptimize(dmScript::CheckTable(f.L, f.m_Buffer, size, -1));
        }
        lua_pop(f.L, 1);
        state.SetBytesProcessed((int64_t)(state.iterations() * f.m_Size));
        state.SetLabel(std::to_string(f.m_Size) + " bytes");
    }
    BENCHMARK(BM_TableWrite)->Unit(benchmark::kMillisecond);

    void BM_TableRead(benchmark::State& state)
    {
        TableFixture f;
        for (auto _ : state)
        {
            dmScript::PushTable(f.L, f.m_Buffer, f.m_Size);
            // Drops the table just built, so the stack keeps its depth however many rounds run.
            lua_pop(f.L, 1);
        }
        state.SetBytesProcessed((int64_t)(state.iterations() * f.m_Size));
        state.SetLabel(std::to_string(f.m_Size) + " bytes");
    }
    BENCHMARK(BM_TableRead)->Unit(benchmark::kMillisecond);

    // sys.save writes a temporary file, syncs it and renames it over the
    // old one; sys.load reads it back.
    void BM_SysSaveLoad(benchmark::State& state)
    {
        TableFixture f;
        const std::string folder = MakeTempFolder("bench_bintable");
        if (folder.empty())
        {
            state.SkipWithError("no temporary folder");
            return;
        }
        lua_pushstring(f.L, (folder + "/save.dat").c_str());
        lua_setglobal(f.L, "path");
        // Compiled once and kept in the registry, so the loop times the call without the parsing.
        // Argument 1 selects saving and 0 loading.
        luaL_loadstring(f.L, state.range(0) ? "sys.save(path, big)" : "local t = sys.load(path)");
        int chunk = luaL_ref(f.L, LUA_REGISTRYINDEX);
        // Saves once before timing so that the load variant finds a file.
        luaL_dostring(f.L, "sys.save(path, big)");
        for (auto _ : state)
        {
            lua_rawgeti(f.L, LUA_REGISTRYINDEX, chunk);
            lua_call(f.L, 0, 0);
        }
        luaL_unref(f.L, LUA_REGISTRYINDEX, chunk);
        state.SetBytesProcessed((int64_t)(state.iterations() * f.m_Size));
        state.SetLabel(state.range(0) ? "save" : "load");
        // The file goes first because rmdir only removes an empty folder.
        unlink((folder + "/save.dat").c_str());
        rmdir(folder.c_str());
    }
    BENCHMARK(BM_SysSaveLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
}
