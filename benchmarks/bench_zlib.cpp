// zlib.inflate of a zlib stream of zeros (16 and 64 MiB) against Debian's
// python3 zlib.decompress of the same stream, side by side in the same run.
// Both outputs are checked byte for byte outside the timed part.
//
//   build/benchmarks/bench_zlib
//
// Needs /usr/bin/python3; without it the python runs are skipped.
#include <benchmark/benchmark.h>

#include "script/script.h"
#include "temp_path.h"

#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace
{
    const char* PYTHON = "/usr/bin/python3";

    // A zlib stream of size zero bytes.
    std::string DeflatedZeros(size_t size)
    {
        std::string zeros(size, '\0');
        // packed_size is capacity going in and real length coming out: compressBound gives the
        // worst case, compress2 overwrites it with the bytes written, and the resize cuts off the
        // unused tail.
        uLongf packed_size = compressBound((uLong)size);
        std::string packed(packed_size, '\0');
        compress2((Bytef*)&packed[0], &packed_size, (const Bytef*)zeros.data(), (uLong)size, 6);
        packed.resize(packed_size);
        return packed;
    }

    // Compares block by block against a static zero buffer, so no second buffer of the full size
    // is needed. The last block may be shorter: 10000 bytes are checked as 4096, 4096 and 1808.
    // Size 0 gives true.
    bool AllZero(const char* data, size_t size)
    {
        static const char zeros[4096] = {};
        for (size_t done = 0; done < size; done += sizeof(zeros))
        {
            size_t n = size - done < sizeof(zeros) ? size - done : sizeof(zeros);
            if (memcmp(data + done, zeros, n) != 0)
                return false;
        }
        return true;
    }

    // state.range(0): MiB of zeros.
    void BM_ZlibInflate(benchmark::State& state)
    {
        // MiB to bytes: 16 << 20 is 16777216.
        const size_t size = (size_t)state.range(0) << 20;
        dmScript::HContext context = dmScript::NewContext(dmScript::ContextParams());
        dmScript::Initialize(context);
        lua_State* L = dmScript::GetLuaState(context);
        std::string packed = DeflatedZeros(size);
        lua_getglobal(L, "zlib");
        lua_getfield(L, -1, "inflate");
        // An absolute index, so it still names the function while arguments and results come and
        // go above it.
        int inflate = lua_gettop(L);
        bool ok = true;
        for (auto _ : state)
        {
            // lua_pcall consumes the function and its argument, so a fresh copy is pushed for each
            // iteration and the original stays on the stack.
            lua_pushvalue(L, inflate);
            lua_pushlstring(L, packed.data(), packed.size());
            if (lua_pcall(L, 1, 1, 0) != 0)
            {
                state.SkipWithError(lua_tostring(L, -1));
                // Leaves the loop instead of returning, so the script context is still torn down
                // below; lua_settop drops the error message.
                break;
            }
            state.PauseTiming();
            size_t length = 0;
            const char* out = lua_tolstring(L, -1, &length);
            // Once a result was wrong, ok stays false and later outputs are no longer scanned. The
            // check must come before the pop, since out points into the Lua string.
            ok = ok && length == size && AllZero(out, length);
            lua_pop(L, 1);
            // Frees the output just popped while the clock is stopped. Otherwise outputs of up to
            // 64 MiB would pile up and their collection would fall into a timed call.
            lua_gc(L, LUA_GCCOLLECT, 0);
            state.ResumeTiming();
        }
        if (!ok)
            state.SkipWithError("zlib.inflate gave other bytes");
        lua_settop(L, 0);
        dmScript::Finalize(context);
        dmScript::DeleteContext(context);
        state.SetBytesProcessed(state.iterations() * (int64_t)size);
    }

    // The same stream through python3; its own clock times the call.
    void BM_PythonZlibDecompress(benchmark::State& state)
    {
        // Checked before the temporary file is made, so this early return has nothing to clean up.
        if (access(PYTHON, X_OK) != 0)
        {
            state.SkipWithError("no /usr/bin/python3");
            return;
        }
        const size_t size = (size_t)state.range(0) << 20;
        const std::string path = MakeTempFile("bench_zlib");
        std::string packed = DeflatedZeros(size);
        FILE* file = path.empty() ? 0 : fopen(path.c_str(), "wb");
        bool written = file && fwrite(packed.data(), 1, packed.size(), file) == packed.size();
        // Closing flushes the buffered bytes, which must be on file before python opens it.
        if (file)
            fclose(file);
        // The shell gets the script in single quotes, so the script itself may use only double
        // quotes. Its clock covers just the decompress call; reading the file and comparing the
        // output stay outside. A wrong output prints -1, which ends up in the same failure branch
        // as a python that did not run.
        std::string command = std::string(PYTHON) + " -c '"
                              "import sys, time, zlib\n"
                              "d = open(sys.argv[1], \"rb\").read()\n"
                              "t = time.perf_counter(); out = zlib.decompress(d); t = time.perf_counter() - t\n"
                              "print(t if out == bytes(int(sys.argv[2])) else -1)' "
                              + path + " " + std::to_string(size);
        for (auto _ : state)
        {
            // If the stream was not fully written, python is not started and seconds stays -1.
            FILE* p = written ? popen(command.c_str(), "r") : 0;
            double seconds = -1;
            if (!p || fscanf(p, "%lf", &seconds) != 1)
                seconds = -1;
            if (p)
                pclose(p);
            if (seconds < 0)
            {
                state.SkipWithError("python3 failed or gave other bytes");
                break;
            }
            state.SetIterationTime(seconds);
        }
        // Reached after a failed run too, because the loop is left with break.
        unlink(path.c_str());
        state.SetBytesProcessed(state.iterations() * (int64_t)size);
    }
}

BENCHMARK(BM_ZlibInflate)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PythonZlibDecompress)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseManualTime();
