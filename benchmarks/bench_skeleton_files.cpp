// Reading one skeleton from its binary file and from its JSON text, beside
// the script runtime's json.decode of the same text (time per file).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../engine/dlib/test/data_file.h"
#include "script/script.h"
#include "skeleton_writer.h"
#include "spine/SkeletonReader.h"
#include "test_texture_set.h"

// The JSON text is turned into binary once, ahead of the timed loop, so a round measures only the
// creation of a reader, the parse and the disposal of both.
static void BM_ReadBinarySkeleton(benchmark::State& state)
{
    std::string text = ReadFile(BENCH_SKELETON_JSON);
    std::vector<uint8_t> bytes;
    std::string error;
    // Nothing has been allocated through the spine runtime yet, so returning here leaves nothing
    // to dispose.
    if (dmSkeletonWriter::JsonToBinary(text.c_str(), &bytes, &error) != dmSkeletonWriter::RESULT_OK)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    // The loader must outlive the loop, as each reader is given a pointer into it.
    TestLoader atlas(RichImages());
    for (auto _ : state)
    {
        spSkeletonBinary* reader = spSkeletonBinary_createWithLoader(&atlas.loader->super);
        spSkeletonData* data = spSkeletonBinary_readSkeletonData(reader, bytes.data(), (int)bytes.size());
        benchmark::DoNotOptimize(data);
        spSkeletonData_dispose(data);
        spSkeletonBinary_dispose(reader);
    }
    // The rate counts binary bytes, while the two JSON benchmarks count text bytes, so compare
    // time per file and not bytes per second.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(BM_ReadBinarySkeleton)->Unit(benchmark::kMicrosecond);

static void BM_ReadJsonSkeleton(benchmark::State& state)
{
    std::string text = ReadFile(BENCH_SKELETON_JSON);
    TestLoader atlas(RichImages());
    for (auto _ : state)
    {
        spSkeletonJson* reader = spSkeletonJson_createWithLoader(&atlas.loader->super);
        spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, text.c_str());
        benchmark::DoNotOptimize(data);
        spSkeletonData_dispose(data);
        spSkeletonJson_dispose(reader);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ReadJsonSkeleton)->Unit(benchmark::kMicrosecond);

static void BM_ScriptJsonDecode(benchmark::State& state)
{
    std::string text = ReadFile(BENCH_SKELETON_JSON);
    dmScript::HContext context = dmScript::NewContext(dmScript::ContextParams());
    dmScript::Initialize(context);
    lua_State* L = dmScript::GetLuaState(context);
    for (auto _ : state)
    {
        lua_getglobal(L, "json");
        lua_getfield(L, -1, "decode");
        lua_pushlstring(L, text.data(), text.size());
        // The call takes the function and its argument off the stack and leaves one value, the
        // result or an error message. A failure breaks out and does not return, so the context is
        // still finalized and deleted.
        if (lua_pcall(L, 1, 1, 0) != 0)
        {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        // Two values remain, the result and the json table below it; without the pop the Lua stack
        // would grow in every round.
        lua_pop(L, 2);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    dmScript::Finalize(context);
    dmScript::DeleteContext(context);
}
BENCHMARK(BM_ScriptJsonDecode)->Unit(benchmark::kMicrosecond);
