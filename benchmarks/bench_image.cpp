// image.load of a 1024x1024 RGBA PNG through the Lua module, beside the
// bare stb_image decode of the same bytes in the same run.
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <lodepng.h>
#include <stb_image.h>

#include "bench_page_faults.h"
#include "bench_script_session.h"
#include "gamesys/scripts/script_image.h"

namespace
{
    const unsigned SIDE = 1024;

    // The decoder's blocks come from the heap and stay there between
    // iterations whichever benchmark ran before, so both sides meet the
    // same heap; what LuaJIT maps for itself is left as it is.
    const bool HEAP_SETTLED = mallopt(M_MMAP_THRESHOLD, 64 << 20) && mallopt(M_TRIM_THRESHOLD, 256 << 20);

    // A picture with gradients and noise, so the PNG is neither trivial nor random.
    std::string Png()
    {
        std::vector<uint8_t> pixels(SIDE * SIDE * 4);
        uint32_t state = 7;
        for (unsigned y = 0; y < SIDE; ++y)
            for (unsigned x = 0; x < SIDE; ++x)
            {
                state = state * 1103515245u + 12345u;
                uint8_t* p = &pixels[(y * SIDE + x) * 4];
                p[0] = (uint8_t)x;
                p[1] = (uint8_t)y;
                p[2] = (uint8_t)((x ^ y) + ((state >> 16) & 15));
                p[3] = 255 - (uint8_t)(x / 8);
            }
        unsigned char* png = 0;
        size_t size = 0;
        lodepng_encode32(&png, &size, pixels.data(), SIDE, SIDE);
        std::string out((const char*)png, size);
        free(png);
        return out;
    }

    const std::string& Sample()
    {
        static const std::string png = Png();
        return png;
    }

    void BM_StbImageLoad1024(benchmark::State& state)
    {
        const std::string& png = Sample();
        bench::PageFaultCounter faults(state);
        for (auto _ : state)
        {
            int w = 0, h = 0, n = 0;
            stbi_uc* pixels = stbi_load_from_memory((const stbi_uc*)png.data(), (int)png.size(), &w, &h, &n, 0);
            benchmark::DoNotOptimize(pixels);
            stbi_image_free(pixels);
        }
        state.SetBytesProcessed((int64_t)state.iterations() * SIDE * SIDE * 4);
    }

    // mode 0: image.load (pixels as a string); 1: image.load_buffer;
    // 2: image.load premultiplied and flipped.
    void BM_ScriptImageLoad1024(benchmark::State& state)
    {
        bench::ScriptSession session;
        lua_State* L = session.L;
        dmGameSystem::ScriptImageRegister(L);
        const std::string& png = Sample();
        lua_pushlstring(L, png.data(), png.size());
        lua_setglobal(L, "png");
        const char* const CHUNKS[] = {
            "local img = image.load(png) return img.width",
            "local img = image.load_buffer(png) return img.width",
            "local img = image.load(png, { premultiply_alpha = true, flip_vertically = true }) return img.width",
        };
        luaL_loadstring(L, CHUNKS[state.range(0)]);
        const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
        {
            bench::PageFaultCounter faults(state);
            for (auto _ : state)
            {
                lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
                lua_call(L, 0, 1);
                benchmark::DoNotOptimize(lua_tointeger(L, -1));
                lua_pop(L, 1);
                lua_gc(L, LUA_GCCOLLECT, 0);
            }
        }
        state.SetBytesProcessed((int64_t)state.iterations() * SIDE * SIDE * 4);
        luaL_unref(L, LUA_REGISTRYINDEX, chunk);
    }
}

BENCHMARK(BM_StbImageLoad1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptImageLoad1024)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
