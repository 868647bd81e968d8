// Reading project settings: a file of N keys in sections of 1000, and one
// lookup of each key.

#include <benchmark/benchmark.h>

#include <string>

#include "dlib/configfile.h"

// Key k lands in section k / 1000 under the name k % 1000: k = 1234 becomes "k234 = 1234" below
// "[s1]". The lookup benchmark builds its names by the same rule, so the two must change together.
static std::string SettingsText(int keys)
{
    std::string text;
    for (int k = 0; k < keys; ++k)
    {
        if (k % 1000 == 0)
            text += "[s" + std::to_string(k / 1000) + "]\n";
        text += "k" + std::to_string(k % 1000) + " = " + std::to_string(k) + "\n";
    }
    return text;
}

static void BM_ConfigFileLoad(benchmark::State& state)
{
    const std::string text = SettingsText((int)state.range(0));
    for (auto _ : state)
    {
        HConfigFile config = 0x0;
        dmConfigFile::LoadFromBuffer("bench.ini", text.data(), (uint32_t)text.size(), 0, 0x0, &config);
        benchmark::DoNotOptimize(config);
        // Freeing is part of the timed round, which also keeps memory from growing.
        dmConfigFile::Delete(config);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConfigFileLoad)->Arg(1000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

static void BM_ConfigFileGetInt(benchmark::State& state)
{
    const int keys = (int)state.range(0);
    const std::string text = SettingsText(keys);
    HConfigFile config = 0x0;
    dmConfigFile::LoadFromBuffer("bench.ini", text.data(), (uint32_t)text.size(), 0, 0x0, &config);
    int k = 0;
    for (auto _ : state)
    {
        const std::string key = "s" + std::to_string(k / 1000) + ".k" + std::to_string(k % 1000);
        benchmark::DoNotOptimize(dmConfigFile::GetInt(config, key.c_str(), 0));
        // 7919 shares no factor with 1000 or 200000, so the walk visits every key once before it
        // repeats, in scattered order. With 1000 keys it goes 0, 919, 838.
        k = (k + 7919) % keys;
    }
    dmConfigFile::Delete(config);
}
BENCHMARK(BM_ConfigFileGetInt)->Arg(1000)->Arg(200000);
