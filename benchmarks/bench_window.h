#ifndef BENCH_WINDOW_H
#define BENCH_WINDOW_H

// Benchmarks that draw: they run inside the app shell's first frame, where
// the headless GL ES window is open, and build their scenes on g_BenchWindow.

#include <benchmark/benchmark.h>

#include "opengl_frame.h"

inline dmPlatform::HWindow g_BenchWindow = 0;

inline int RunBenchmarksInWindow(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        g_BenchWindow = window;
        benchmark::RunSpecifiedBenchmarks();
        g_BenchWindow = 0;
    });
    benchmark::Shutdown();
    return 0;
}

#endif
