// json.encode and json.decode against lua-cjson (Debian's lua-cjson, loaded
// into the same Lua state from its shared object) on the same documents.

#include <benchmark/benchmark.h>

#include "script/script.h"

#include <string>

namespace
{
    // If this library can't be loaded, loadlib returns nil and the assert in the fixture's script
    // raises an error. That ends as m_Ok false, and all four benchmarks are skipped, the engine's
    // own included.
    const char CJSON_LIBRARY[] = "/usr/lib/x86_64-linux-gnu/lua/5.1/cjson.so";

    // Builds the documents in Lua: a mixed record list, a number array and
    // a text array, each about 100 KB as JSON.
    const char DOCUMENTS[] =
        "documents = {}\n"
        "local records = {}\n"
        "for i = 1, 600 do\n"
        "  records[i] = {id = i, name = 'item ' .. i, price = i * 1.25, tags = {'a', 'b', 'c'}, active = i % 2 == 0,\n"
        "                pos = {x = i / 3, y = -i, z = 0.5}}\n"
        "end\n"
        "documents.records = records\n"
        "local numbers = {}\n"
        "for i = 1, 8000 do numbers[i] = (i * 7919 % 10007) / 7 end\n"
        "documents.numbers = numbers\n"
        "local lines = {}\n"
        "for i = 1, 2000 do lines[i] = 'line ' .. i .. ' with \"quotes\" and a tab\\t and a slash /' end\n"
        "documents.texts = lines\n";

    // A fresh script context per run, with the Lua globals documents (tables), texts (the same
    // data as JSON strings) and cjson.
    struct JsonFixture
    {
        JsonFixture()
        {
            m_Context = dmScript::NewContext(dmScript::ContextParams());
            dmScript::Initialize(m_Context);
            L = dmScript::GetLuaState(m_Context);
            // The order matters: texts is encoded from documents, so documents has to exist first.
            // The texts come from json.encode, so both decoders parse identical input.
            std::string code = std::string(DOCUMENTS) + "cjson = assert(package.loadlib('" + CJSON_LIBRARY + "', 'luaopen_cjson'))()\n"
                               "texts = {}\n"
                               "for name, value in pairs(documents) do texts[name] = json.encode(value) end\n";
            m_Ok = luaL_dostring(L, code.c_str()) == 0;
            if (!m_Ok)
                m_Error = lua_tostring(L, -1);
        }

        ~JsonFixture()
        {
            dmScript::Finalize(m_Context);
            dmScript::DeleteContext(m_Context);
        }

        // Pushes module.function and the argument global[name].
        void Push(const char* module, const char* function, const char* table, const char* name)
        {
            // The stack goes from module, function to function alone, then function, table, value,
            // and ends as function, value. That is the layout lua_pcall expects for one argument.
            lua_getglobal(L, module);
            lua_getfield(L, -1, function);
            lua_remove(L, -2);
            lua_getglobal(L, table);
            lua_getfield(L, -1, name);
            lua_remove(L, -2);
        }

        dmScript::HContext m_Context;
        lua_State*         L;
        bool               m_Ok;
        std::string        m_Error;
    };

    // Indexed by state.range(0), so DenseRange(0, 2) must cover exactly these entries, and the
    // names must be keys of documents.
    const char* const NAMES[] = {"records", "numbers", "texts"};

    // Decoding passes "texts" as the table and encoding passes "documents"; the rest is the same
    // for both libraries.
    void Run(benchmark::State& state, const char* module, const char* function, const char* table)
    {
        JsonFixture f;
        if (!f.m_Ok)
        {
            state.SkipWithError(f.m_Error.c_str());
            return;
        }
        const char* name = NAMES[state.range(0)];
        // The length of the engine's JSON text is the byte count in both directions, also when
        // cjson encodes, so the rates of the two libraries share one scale.
        lua_getglobal(f.L, "texts");
        lua_getfield(f.L, -1, name);
        size_t bytes = lua_objlen(f.L, -1);
        lua_pop(f.L, 2);
        for (auto _ : state)
        {
            f.Push(module, function, table, name);
            if (lua_pcall(f.L, 1, 1, 0) != 0)
            {
                state.SkipWithError(lua_tostring(f.L, -1));
                lua_pop(f.L, 1);
                break;
            }
            // Drops the result so that the stack doesn't grow with the iterations and the value
            // can be collected.
            lua_pop(f.L, 1);
        }
        state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
        state.SetLabel(name);
    }

    void BM_JsonDecodeEngine(benchmark::State& state) { Run(state, "json", "decode", "texts"); }
    void BM_JsonDecodeCJson(benchmark::State& state) { Run(state, "cjson", "decode", "texts"); }
    void BM_JsonEncodeEngine(benchmark::State& state) { Run(state, "json", "encode", "documents"); }
    void BM_JsonEncodeCJson(benchmark::State& state) { Run(state, "cjson", "encode", "documents"); }

    BENCHMARK(BM_JsonDecodeEngine)->DenseRange(0, 2);
    BENCHMARK(BM_JsonDecodeCJson)->DenseRange(0, 2);
    BENCHMARK(BM_JsonEncodeEngine)->DenseRange(0, 2);
    BENCHMARK(BM_JsonEncodeCJson)->DenseRange(0, 2);
}
