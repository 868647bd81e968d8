// The churn game (examples/churn) headless on Mesa: its spawner makes N
// critters (sprite, script, label) from a factory every frame and deletes
// the N of the frame before. A counting allocator counts the heap
// allocations of every thread over whole frames in the steady state:
// allocs_per_object is a frame's allocations divided by N (N = 0 gives the
// frame's own), heap_growth_per_frame the change of the bytes in use over
// the frames divided by their count. BENCH_SPAWN_STACKS=K prints the K most
// frequent allocation call stacks of one frame.

#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_window.h"

#include "dlib/hash.h"
#include "gamesys/scripts/script_libs.h"
#include "world_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BENCH_SPAWN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BENCH_SPAWN_SANITIZED 1
#endif

#if defined(BENCH_SPAWN_SANITIZED)
#include <sanitizer/allocator_interface.h>
#endif

namespace
{
    std::atomic<uint64_t> g_Allocations{0};

    // Call stacks of allocations while recording, in a fixed table: the
    // recorder itself must not allocate.
    const int STACK_DEPTH = 12;
    const uint32_t MAX_STACKS = 4096;
    struct Stack
    {
        void*    m_Frames[STACK_DEPTH];
        int      m_Depth;
        uint32_t m_Count;
    };
    Stack             g_Stacks[MAX_STACKS];
    std::atomic<bool> g_Recording{false};
    uint32_t          g_StackCount = 0;
    thread_local bool t_InRecorder = false;

    void Record()
    {
        if (t_InRecorder || !g_Recording.load(std::memory_order_relaxed))
            return;
        t_InRecorder = true;
        Stack s;
        s.m_Depth = backtrace(s.m_Frames, STACK_DEPTH);
        uint32_t i = 0;
        while (i < g_StackCount && (g_Stacks[i].m_Depth != s.m_Depth ||
                                    memcmp(g_Stacks[i].m_Frames, s.m_Frames, sizeof(void*) * (size_t)s.m_Depth) != 0))
            ++i;
        if (i < g_StackCount)
            ++g_Stacks[i].m_Count;
        else if (g_StackCount < MAX_STACKS)
        {
            s.m_Count = 1;
            g_Stacks[g_StackCount++] = s;
        }
        t_InRecorder = false;
    }

    inline void Counted()
    {
        g_Allocations.fetch_add(1, std::memory_order_relaxed);
        Record();
    }
}

#if defined(BENCH_SPAWN_SANITIZED)
static size_t HeapInUse()
{
    return __sanitizer_get_current_allocated_bytes();
}

// The sanitizer owns malloc; its hooks see every allocation.
extern "C" void __sanitizer_malloc_hook(const volatile void*, size_t)
{
    Counted();
}
extern "C" void __sanitizer_free_hook(const volatile void*) {}
#else
static size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

// Every library of the process binds to these, and they to glibc's own.
extern "C"
{
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* __libc_memalign(size_t, size_t);
    void  __libc_free(void*);

    void* malloc(size_t size)
    {
        Counted();
        return __libc_malloc(size);
    }
    void* calloc(size_t count, size_t size)
    {
        Counted();
        return __libc_calloc(count, size);
    }
    void* realloc(void* p, size_t size)
    {
        Counted();
        return __libc_realloc(p, size);
    }
    void* memalign(size_t alignment, size_t size)
    {
        Counted();
        return __libc_memalign(alignment, size);
    }
    void* aligned_alloc(size_t alignment, size_t size)
    {
        Counted();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** out, size_t alignment, size_t size)
    {
        Counted();
        void* p = __libc_memalign(alignment, size);
        if (!p)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }
    void free(void* p)
    {
        __libc_free(p);
    }
}
#endif

namespace
{
    const uint32_t MAX_COUNT = 200;

    // The churn game's main collection with the script libraries its
    // scripts call, churning COUNT critters a frame.
    struct ChurnScene : gamesystest::World
    {
        dmGameSystem::ScriptLibContext m_Libs = {};

        ChurnScene(dmPlatform::HWindow window, const std::string& settings)
        : World(window,
                {.m_MaxSprites = 2 * MAX_COUNT + 16, .m_MaxInstances = 2 * MAX_COUNT + 64, .m_Settings = settings, .m_Pack = VK_CHURN_PACK})
        {
            // Reverse hashes off, as in the program.
            dmHashEnableReverseHash(false);
            m_Libs = LibContext(window);
            dmGameSystem::InitializeScriptLibs(m_Libs);
        }

        ~ChurnScene()
        {
            if (m_CollectionResource)
                dmResource::Release(m_Factory, m_CollectionResource);
            m_CollectionResource = 0;
            dmGameObject::PostUpdate(m_Register);
            dmGameObject::DeleteCollections(m_Register);
            dmGameSystem::FinalizeScriptLibs(m_Libs);
        }

        void Frame()
        {
            Step(1.0f / 60.0f);
            dmGameObject::PostUpdate(m_Register);
        }
    };

    void PrintStacks(uint32_t shown)
    {
        std::sort(g_Stacks, g_Stacks + g_StackCount, [](const Stack& a, const Stack& b) { return a.m_Count > b.m_Count; });
        for (uint32_t i = 0; i < g_StackCount && i < shown; ++i)
        {
            fprintf(stderr, "== %u allocations a frame\n", g_Stacks[i].m_Count);
            // Module and offset: addr2line -f -C -e MODULE OFFSET names the place.
            for (int f = 2; f < g_Stacks[i].m_Depth; ++f)
            {
                Dl_info info;
                if (dladdr(g_Stacks[i].m_Frames[f], &info) && info.dli_fname)
                    fprintf(stderr, "  %s 0x%zx\n", info.dli_fname, (size_t)((char*)g_Stacks[i].m_Frames[f] - (char*)info.dli_fbase));
            }
        }
    }

    void BM_SpawnAndDelete(benchmark::State& state)
    {
        const uint32_t count = (uint32_t)state.range(0);
        // The engine's default text capacity; room for every label.
        ChurnScene scene(g_BenchWindow, "[graphics]\nmax_characters = 8192\n[label]\nmax_count = 512\n[churn]\ncount = " +
                                       std::to_string(count) + "\n");
        scene.LoadMain("/main/churn.collectionc");
        // Pools and caches reach their steady sizes.
        for (int i = 0; i < 120; ++i)
            scene.Frame();
        const char* stacks = getenv("BENCH_SPAWN_STACKS");
        if (stacks)
        {
            g_StackCount = 0;
            g_Recording = true;
            scene.Frame();
            g_Recording = false;
            PrintStacks((uint32_t)atoi(stacks));
        }
        uint64_t allocations = 0;
        const size_t heap_before = HeapInUse();
        for (auto _ : state)
        {
            const uint64_t before = g_Allocations.load(std::memory_order_relaxed);
            scene.Frame();
            allocations += g_Allocations.load(std::memory_order_relaxed) - before;
        }
        const double heap_growth = (double)HeapInUse() - (double)heap_before;
        const double frames = (double)state.iterations();
        state.counters["heap_growth_per_frame"] = heap_growth / frames;
        state.counters["allocs_per_frame"] = (double)allocations / frames;
        state.counters["allocs_per_object"] = count ? (double)allocations / (frames * count) : 0.0;
        state.counters["per_object"] =
            benchmark::Counter(frames * (count ? count : 1), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    BENCHMARK(BM_SpawnAndDelete)->ArgName("objects")->Arg(0)->Arg(MAX_COUNT)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    return RunBenchmarksInWindow(argc, argv);
}
