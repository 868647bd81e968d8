// The gzip container over 16 MiB and PNG coding of a 1024x1024 RGBA
// picture, both ways; PNG coding of a 4096x4096 RGBA picture beside
// python3 PIL saving and loading the same pixels in the same run, and
// png.decode_rgba from Lua beside PIL loading the same file.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "bench_page_faults.h"
#include "bench_script_session.h"
#include "gzip_codec.h"
#include "png_codec.h"
#include "png_script.h"
#include "temp_path.h"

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
            // The ramp rises by one every 64 bytes and starts over after 200 * 64 = 12800 bytes;
            // the noise adds 0 to 7 from bits 16 to 18 of the generator. The largest sum is 199 +
            // 7 = 206, so it fits in one byte.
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
        // Counts the unpacked bytes, as the decompression benchmark does, so the two rates compare
        // directly.
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
    }

    void BM_GzipDecompress16MiB(benchmark::State& state)
    {
        std::string data = Sample(GZIP_SIZE), packed, out, error;
        // Packed once before the loop, so only unpacking is timed.
        dmGzip::Compress(data.data(), data.size(), &packed, &error);
        for (auto _ : state)
            benchmark::DoNotOptimize(dmGzip::Decompress(packed.data(), packed.size(), &out, &error));
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
    }

    void BM_PngEncodeRgba1024(benchmark::State& state)
    {
        // Four bytes per pixel make 4 MiB. The ramp therefore steps every 16 pixels, and a row is
        // 4096 bytes long.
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
    // An absolute path, so the interpreter that access() checks is the one the shell starts.
    const char* const PYTHON = "/usr/bin/python3";

    // mode 0: encode; 1: decode.
    void BM_PngRgba4096(benchmark::State& state)
    {
        std::string pixels = Sample((size_t)BIG_SIDE * BIG_SIDE * 4);
        // Encoded in both modes, before the timing; only the decode mode reads it.
        std::string png = dmPng::Encode(pixels.data(), pixels.size(), BIG_SIDE, BIG_SIDE, dmPng::COLOR_RGBA);
        dmPng::Image image;
        // Created after the pixels and the PNG, so the page faults of making them fall before its
        // lifetime.
        bench::PageFaultCounter faults(state);
        for (auto _ : state)
        {
            if (state.range(0) == 0)
                benchmark::DoNotOptimize(dmPng::Encode(pixels.data(), pixels.size(), BIG_SIDE, BIG_SIDE, dmPng::COLOR_RGBA));
            else
                benchmark::DoNotOptimize(dmPng::Decode(png.data(), png.size(), dmPng::COLOR_RGBA, false, &image));
        }
        state.SetLabel(state.range(0) ? "png.decode_rgba" : "png.encode_rgba");
    }

    // A temporary file holding bytes; removed at the end of its scope.
    struct TempFile
    {
        explicit TempFile(const std::string& bytes)
        : m_Path(MakeTempFile("bench_png"))
        {
            FILE* file = m_Path.empty() ? 0 : fopen(m_Path.c_str(), "wb");
            // A short write leaves this false, as does an empty path or a failed open, and
            // RunPython then refuses to start. The path is declared first, so it exists before
            // this body runs.
            m_Written = file && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
            if (file)
                fclose(file);
        }
        // The file lives exactly as long as this object, so the object must outlast every command
        // that reads the path. It should not be copied, since each copy would remove the same
        // file.
        ~TempFile() { unlink(m_Path.c_str()); }
        std::string m_Path;
        bool m_Written = false;
    };

    // Runs a python3 command that prints 'count' timings; false when it fails.
    bool RunPython(const TempFile& file, const std::string& command, double* seconds, int count)
    {
        // Reports success by the numbers read, not by the exit status. A Python error goes to
        // stderr and leaves stdout empty, so read stays 0 and the result is false. The array
        // seconds must have room for count values.
        FILE* p = file.m_Written && access(PYTHON, X_OK) == 0 ? popen(command.c_str(), "r") : 0;
        int read = 0;
        while (p && read < count && fscanf(p, "%lf", &seconds[read]) == 1)
            ++read;
        if (p)
            pclose(p);
        return read == count;
    }

    // PIL's save (mode 0) and load (mode 1) of the same pixels; its own
    // clock times the call.
    void BM_PilRgba4096(benchmark::State& state)
    {
        TempFile file(Sample((size_t)BIG_SIDE * BIG_SIDE * 4));
        const char* path = file.m_Path.c_str();
        // The script sits inside single quotes for the shell, so its own strings must use double
        // quotes. Saving goes to memory, which keeps the disk out of the timing. Image.open reads
        // lazily, so load() is what forces the pixels to be decoded. The output is the save time
        // followed by the load time.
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
            double save_load[2];
            if (!RunPython(file, command, save_load, 2))
            {
                state.SkipWithError("python3 with PIL failed");
                break;
            }
            // Reports the time Python measured, so starting the interpreter, importing PIL and
            // reading the file do not count. Each round yields both times and the mode picks one.
            state.SetIterationTime(save_load[state.range(0) ? 1 : 0]);
        }
        state.SetLabel(state.range(0) ? "PIL load" : "PIL save");
    }
}

namespace
{
    // The PNG bytes of the 4096x4096 picture, made once.
    const std::string& BigPng()
    {
        // A function-level static is built on the first call and shared afterwards, so both
        // benchmarks below decode identical bytes. Both call it before their loops, which keeps
        // the encoding out of the timing.
        static const std::string png = [] {
            std::string pixels = Sample((size_t)BIG_SIDE * BIG_SIDE * 4);
            return dmPng::Encode(pixels.data(), pixels.size(), BIG_SIDE, BIG_SIDE, dmPng::COLOR_RGBA);
        }();
        return png;
    }

    // png.decode_rgba through Lua, the buffer included, of the file that
    // BM_PilDecodeSameFile4096 hands to PIL.
    void BM_ScriptDecodeRgba4096(benchmark::State& state)
    {
        bench::ScriptSession session;
        lua_State* L = session.L;
        dmPng::OpenModule(L);
        // Pushed with an explicit length because PNG data contains zero bytes.
        lua_pushlstring(L, BigPng().data(), BigPng().size());
        lua_setglobal(L, "bytes");
        luaL_loadstring(L, "local b, w, h = png.decode_rgba(bytes) return w");
        const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
        {
            bench::PageFaultCounter faults(state);
            for (auto _ : state)
            {
                lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
                lua_call(L, 0, 1);
                if (lua_tointeger(L, -1) != BIG_SIDE)
                    state.SkipWithError("png.decode_rgba failed");
                lua_pop(L, 1);
                // A full collection each round frees the decoded pixels, 64 MiB of them, before
                // the next decode. Its cost is part of the measured time.
                lua_gc(L, LUA_GCCOLLECT, 0);
            }
        }
        state.SetLabel("png.decode_rgba from Lua");
        luaL_unref(L, LUA_REGISTRYINDEX, chunk);
    }

    // PIL loading the very bytes png.decode_rgba decodes.
    void BM_PilDecodeSameFile4096(benchmark::State& state)
    {
        TempFile file(BigPng());
        // The file is read before the clock starts, so the time covers only opening and decoding
        // from memory.
        std::string command = std::string(PYTHON) + " -c '"
                              "import io, sys, time\n"
                              "from PIL import Image\n"
                              "raw = open(sys.argv[1], \"rb\").read()\n"
                              "t = time.perf_counter(); im = Image.open(io.BytesIO(raw)); im.load(); t = time.perf_counter() - t\n"
                              "print(t)' " + file.m_Path;
        for (auto _ : state)
        {
            double load;
            if (!RunPython(file, command, &load, 1))
            {
                state.SkipWithError("python3 with PIL failed");
                break;
            }
            state.SetIterationTime(load);
        }
        state.SetLabel("PIL load, same file");
    }
}

BENCHMARK(BM_GzipCompress16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipDecompress16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncodeRgba1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeRgba1024)->Unit(benchmark::kMillisecond);
// Wall time matches what time.perf_counter measures on the PIL side.
BENCHMARK(BM_PngRgba4096)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The manual time leaves out starting Python, so a round lasts longer than it reports. The fixed
// count stops the library from choosing many rounds from the small reported time.
BENCHMARK(BM_PilRgba4096)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ScriptDecodeRgba4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PilDecodeSameFile4096)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
