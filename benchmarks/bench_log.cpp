#include <benchmark/benchmark.h>

#include "dlib/log.h"

// A line below the level: one comparison.
static void BM_LogDroppedLine(benchmark::State& state)
{
    for (auto _ : state)
        LogInternal(LOG_SEVERITY_DEBUG, "BENCH", "dropped %d", 1);
}
BENCHMARK(BM_LogDroppedLine);

// A kept line: formatted once, written to the file and posted to the log thread.
static void BM_LogKeptLine(benchmark::State& state)
{
    dmLog::SetLogFile("/dev/null");
    dmLog::LogInitialize(0);
    for (auto _ : state)
        LogInternal(LOG_SEVERITY_INFO, "BENCH", "kept line %d with some text", 42);
    dmLog::LogFinalize();
}
BENCHMARK(BM_LogKeptLine);
