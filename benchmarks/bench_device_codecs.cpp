// The gzip container over 16 MiB and PNG coding of a 1024x1024 RGBA
// picture, both ways.
#include <string>

#include <benchmark/benchmark.h>

#include "gzip_codec.h"
#include "png_codec.h"

namespace
{
    // Compressible but not trivial: a repeating ramp with noise.
    std::string Sample(size_t size)
    {
        std::string data(size, '\0');
        uint32_t state = 12345;
        for (size_t i = 0; i < size; ++i)
        {
            state = state * 1103515245u + 12345u;
            data[i] = (char)((i / 64) % 200 + ((state >> 16) & 7));
        }
        return data;
    }

    const size_t GZIP_SIZE = 16u << 20;
    const int SIDE = 1024;

    void BM_GzipCompress16MiB(benchmark::State& state)
    {
        std::string data = Sample(GZIP_SIZE), out, error;
        for (auto _ : state)
            benchmark::DoNotOptimize(dmGzip::Compress(data.data(), data.size(), &out, &error));
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
    }

    void BM_GzipDecompress16MiB(benchmark::State& state)
    {
        std::string data = Sample(GZIP_SIZE), packed, out, error;
        dmGzip::Compress(data.data(), data.size(), &packed, &error);
        for (auto _ : state)
            benchmark::DoNotOptimize(dmGzip::Decompress(packed.data(), packed.size(), &out, &error));
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
    }

    void BM_PngEncodeRgba1024(benchmark::State& state)
    {
        std::string pixels = Sample((size_t)SIDE * SIDE * 4);
        for (auto _ : state)
            benchmark::DoNotOptimize(dmPng::Encode(pixels.data(), pixels.size(), SIDE, SIDE, dmPng::COLOR_RGBA));
    }

    void BM_PngDecodeRgba1024(benchmark::State& state)
    {
        std::string pixels = Sample((size_t)SIDE * SIDE * 4);
        std::string png = dmPng::Encode(pixels.data(), pixels.size(), SIDE, SIDE, dmPng::COLOR_RGBA);
        dmPng::Image image;
        for (auto _ : state)
            benchmark::DoNotOptimize(dmPng::Decode(png.data(), png.size(), dmPng::COLOR_RGBA, false, &image));
    }
}

BENCHMARK(BM_GzipCompress16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipDecompress16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncodeRgba1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeRgba1024)->Unit(benchmark::kMillisecond);
