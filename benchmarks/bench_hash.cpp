/*
 * Measures the 64-bit and 32-bit buffer hashes over single calls of several sizes, and the 64-bit
 * hash fed in pieces through its state. Throughput is reported as bytes per second.
 */
#include <benchmark/benchmark.h>

#include "dlib/hash.h"

#include <vector>

static void BM_HashBuffer64(benchmark::State& state)
{
    std::vector<char> data(state.range(0), 'q');
    for (auto _ : state)
        benchmark::DoNotOptimize(dmHashBuffer64(data.data(), (uint32_t)data.size()));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_HashBuffer64)->Arg(16)->Arg(64)->Arg(4096);

static void BM_HashBuffer32(benchmark::State& state)
{
    std::vector<char> data(state.range(0), 'q');
    for (auto _ : state)
        benchmark::DoNotOptimize(dmHashBuffer32(data.data(), (uint32_t)data.size()));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_HashBuffer32)->Arg(16)->Arg(4096);

static void BM_HashIncremental64(benchmark::State& state)
{
    std::vector<char> data(4096, 'q');
    for (auto _ : state)
    {
        HashState64 s;
        dmHashInit64(&s, false);
        // The last piece is shorter: 4096 bytes make 67 pieces of 61 and one of 9. The min keeps
        // that read inside the buffer.
        for (size_t offset = 0; offset < data.size(); offset += 61)
            dmHashUpdateBuffer64(&s, data.data() + offset, (uint32_t)std::min<size_t>(61, data.size() - offset));
        benchmark::DoNotOptimize(dmHashFinal64(&s));
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_HashIncremental64);
