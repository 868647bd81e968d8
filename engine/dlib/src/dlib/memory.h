#ifndef DM_MEMORY_H
#define DM_MEMORY_H

// Aligned allocation and memory statistics. Any thread.

#include <stdint.h>

#include "dlib/profile.h"

namespace dmMemory
{
    enum Result : int32_t
    {
        RESULT_OK     = 0,
        RESULT_INVAL  = -1,
        RESULT_NOMEM  = -2,
    };

    const char* ResultToString(Result result);

    // Allocates 'size' bytes aligned to 'alignment' into *memory. An alignment
    // of 0, an odd one or one the platform rejects gives RESULT_INVAL.
    Result AlignedMalloc(void** memory, uint32_t alignment, uint32_t size);

    // As AlignedMalloc, for a block that is written mostly whole: a large
    // one is asked of the system in huge pages where it offers them, which
    // takes far fewer page faults to fill. Freed with AlignedFree or free().
    Result AlignedMallocFilled(void** memory, uint32_t alignment, uint64_t size);

    // Frees a block from AlignedMalloc; null is allowed.
    void AlignedFree(void* memory);
}

// Optional memory-profiling hook: a library linked into the process that
// exports "dmMemProfileInitializeLibrary" receives the statistics record and
// the profiler's registration functions.
namespace dmMemProfile
{
    struct Stats
    {
        uint64_t m_TotalAllocated;
        uint64_t m_TotalActive;
        uint32_t m_AllocationCount;
    };

    struct InternalData
    {
        Stats* m_Stats;
        bool*  m_IsEnabled;
        HProfileProperty (*m_RegisterPropertyGroup)(const char* name, const char* desc, HProfileProperty parent);
        HProfileProperty (*m_RegisterPropertyU32)(const char* name, const char* desc, uint32_t value, uint32_t flags, HProfileProperty parent);
        void (*m_PropertyAddU32)(HProfileProperty property, uint32_t value);
    };

    typedef void (*InitializeLibraryFn)(InternalData* data);

    // In debug mode, hands the hook its record when the hook is present;
    // otherwise does nothing.
    void Initialize();

    // Whether a hook has enabled profiling.
    bool IsEnabled();

    // A copy of the statistics the hook keeps.
    void GetStats(Stats* stats);
}

#endif
