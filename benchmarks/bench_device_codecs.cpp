// The gzip container over 16 MiB and PNG coding of a 1024x1024 RGBA
// picture, both ways; PNG coding of a 4096x4096 RGBA picture beside
// python3 PIL saving and loading the same pixels in the same run.
#include <stdio.h>
#include <unistd.h>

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

    const int BIG_SIDE = 4096;
    const char* const PYTHON = "/usr/bin/python3";

    // mode 0: encode; 1: decode.
    void BM_PngRgba4096(benchmark::State& state)
    {
        std::string pixels = Sample((size_t)BIG_SIDE * BIG_SIDE * 4);
        std::string png = dmPng::Encode(pixels.data(), pixels.size(), BIG_SIDE, BIG_SIDE, dmPng::COLOR_RGBA);
        dmPng::Image image;
        for (auto _ : state)
        {
            if (state.range(0) == 0)
                benchmark::DoNotOptimize(dmPng::Encode(pixels.data(), pixels.size(), BIG_SIDE, BIG_SIDE, dmPng::COLOR_RGBA));
            else
                benchmark::DoNotOptimize(dmPng::Decode(png.data(), png.size(), dmPng::COLOR_RGBA, false, &image));
        }
        state.SetLabel(state.range(0) ? "png.decode_rgba" : "png.encode_rgba");
    }

    // PIL's save (mode 0) and load (mode 1) of the same pixels; its own
    // clock times the call.
    void BM_PilRgba4096(benchmark::State& state)
    {
        char path[] = "/tmp/bench_png_XXXXXX";
        int fd = mkstemp(path);
        std::string pixels = Sample((size_t)BIG_SIDE * BIG_SIDE * 4);
        bool written = fd >= 0 && write(fd, pixels.data(), pixels.size()) == (ssize_t)pixels.size();
        if (fd >= 0)
            close(fd);
        std::string command = std::string(PYTHON) + " -c '"
                              "import io, sys, time\n"
                              "from PIL import Image\n"
                              "side = int(sys.argv[2]); raw = open(sys.argv[1], \"rb\").read()\n"
                              "im = Image.frombytes(\"RGBA\", (side, side), raw)\n"
                              "t = time.perf_counter(); b = io.BytesIO(); im.save(b, \"PNG\"); t = time.perf_counter() - t\n"
                              "u = time.perf_counter(); back = Image.open(io.BytesIO(b.getvalue())); back.load(); u = time.perf_counter() - u\n"
                              "print(t, u)' "
                              + path + " " + std::to_string(BIG_SIDE);
        for (auto _ : state)
        {
            FILE* p = written && access(PYTHON, X_OK) == 0 ? popen(command.c_str(), "r") : 0;
            double save = -1, load = -1;
            if (!p || fscanf(p, "%lf %lf", &save, &load) != 2)
                save = -1;
            if (p)
                pclose(p);
            if (save < 0)
            {
                state.SkipWithError("python3 with PIL failed");
                break;
            }
            state.SetIterationTime(state.range(0) ? load : save);
        }
        unlink(path);
        state.SetLabel(state.range(0) ? "PIL load" : "PIL save");
    }
}

BENCHMARK(BM_GzipCompress16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipDecompress16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncodeRgba1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeRgba1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRgba4096)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PilRgba4096)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
