// Aligned allocation and memory statistics. Any thread.

#include "memory.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "dlib.h"
#include "dlib/enum_names.h"

namespace dmMemory
{
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_INVAL),
        DM_ENUM_NAME(RESULT_NOMEM),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNKNOWN");
    }

    // The platform's own rule, checked here so that no invalid request
    // reaches it: a power of two and a multiple of the pointer size.
    static bool ValidAlignment(uint64_t alignment)
    {
        return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof(void*) == 0;
    }

    static Result Allocate(void** memory, uint64_t alignment, uint64_t size)
    {
        int r = posix_memalign(memory, (size_t)alignment, (size_t)size);
        if (r == 0)
            return RESULT_OK;
        return r == ENOMEM ? RESULT_NOMEM : RESULT_INVAL;
    }

    Result AlignedMalloc(void** memory, uint32_t alignment, uint32_t size)
    {
        if (!ValidAlignment(alignment))
            return RESULT_INVAL;
        return Allocate(memory, alignment, size);
    }

    // Blocks from this size on are aligned to and advised as huge pages.
    static const uint64_t HUGE_PAGE_SIZE = 2u << 20;
    static const uint64_t HUGE_BLOCK_SIZE = 2 * HUGE_PAGE_SIZE;

    Result AlignedMallocFilled(void** memory, uint32_t alignment, uint64_t size)
    {
        if (!ValidAlignment(alignment))
            return RESULT_INVAL;
#ifdef MADV_HUGEPAGE
        if (size >= HUGE_BLOCK_SIZE && alignment <= HUGE_PAGE_SIZE)
        {
            Result r = Allocate(memory, HUGE_PAGE_SIZE, size);
            // Advice only: the block is usable whether or not it is taken.
            if (r == RESULT_OK)
                madvise(*memory, (size_t)size, MADV_HUGEPAGE);
            return r;
        }
#endif
        return Allocate(memory, alignment, size);
    }

    void AlignedFree(void* memory)
    {
        free(memory);
    }
}

namespace dmMemProfile
{
    static Stats g_Stats;
    static bool  g_IsEnabled = false;

    void Initialize()
    {
        if (!dLib::IsDebugMode())
            return;
        InitializeLibraryFn init = (InitializeLibraryFn)dlsym(RTLD_DEFAULT, "dmMemProfileInitializeLibrary");
        if (init == 0x0)
            return;
        InternalData data;
        data.m_Stats = &g_Stats;
        data.m_IsEnabled = &g_IsEnabled;
        data.m_RegisterPropertyGroup = ProfileRegisterPropertyGroup;
        data.m_RegisterPropertyU32 = ProfileRegisterPropertyU32;
        data.m_PropertyAddU32 = ProfilePropertyAddU32;
        init(&data);
    }

    bool IsEnabled()
    {
        return g_IsEnabled;
    }

    void GetStats(Stats* stats)
    {
        *stats = g_Stats;
    }
}
