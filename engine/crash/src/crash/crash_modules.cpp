// The loaded images: names and load addresses for the dump record, and
// their extents, kept beside it, for symbolising addresses in a crash.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <elf.h>
#include <link.h>
#include <string.h>
#include <unistd.h>

#include "dlib/dstrings.h"
#include "crash/crash_private.h"
#include "crash/crash_text.h"

namespace dmCrash
{
    // Lists the loaded images at start-up, so that a crash can turn addresses into module names
    // without asking the loader. SetLoadAddrs walks the images with VisitImage, which puts name
    // and load address into the given AppState and the address range into g_ModuleExtents under
    // the same index. SymboliseAddress searches the ranges but takes names and addresses from
    // g_AppState, so SetLoadAddrs has to fill g_AppState before it, and the two tables must stay
    // in step.
    struct ModuleExtent
    {
        uint64_t m_Start;
        uint64_t m_End;
    };

    // Written at start-up only; read in signal context.
    static ModuleExtent g_ModuleExtents[MODULES_MAX];
    static uint32_t     g_ModuleExtentCount = 0;

    bool AddModule(AppState* state, const char* path, uint64_t address)
    {
        uint32_t index = state->m_ModuleCount;
        if (index >= MODULES_MAX)
            return false;
        // Only the last path component is kept: "/usr/lib/libm.so" gives "libm.so", and a path
        // without a slash is taken whole.
        const char* name = strrchr(path, '/');
        name = name ? name + 1 : path;
        dmStrlCpy(state->m_ModuleName[index], name, sizeof(state->m_ModuleName[index]));
        state->m_ModuleAddr[index] = address;
        state->m_ModuleSize[index] = 0;
        state->m_ModuleCount = index + 1;
        return true;
    }

    struct IterateContext
    {
        AppState* m_State;
        char      m_ExecutablePath[FILE_PATH_MAX];
    };

    static int VisitImage(struct dl_phdr_info* info, size_t size, void* user)
    {
        IterateContext* context = (IterateContext*)user;
        AppState* state = context->m_State;
        // A value other than 0 ends the walk of dl_iterate_phdr; images beyond the table's size
        // are not recorded.
        if (state->m_ModuleCount >= MODULES_MAX)
            return 1;

        // The header lies at the start of the segment mapped from offset 0.
        uint64_t header = info->dlpi_addr;
        // Starting values that the first loaded segment replaces. If there is none, start stays
        // above end and the extent below becomes empty, so no address matches it.
        uint64_t start = UINT64_MAX, end = 0;
        for (uint32_t i = 0; i < info->dlpi_phnum; ++i)
        {
            const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
            if (segment->p_type != PT_LOAD)
                continue;
            uint64_t from = info->dlpi_addr + segment->p_vaddr;
            uint64_t to = from + segment->p_memsz;
            // Matters for an executable linked to a fixed address: dlpi_addr is 0 there, while a
            // first segment at 0x400000 gives the true load address.
            if (segment->p_offset == 0)
                header = from;
            if (from < start)
                start = from;
            if (to > end)
                end = to;
        }
        const char* path = info->dlpi_name;
        // The main program comes first and has an empty name, so its path is taken from the
        // context. A later image without a name still gets an entry, which keeps the indexes
        // aligned.
        if (!path || !*path)
            path = state->m_ModuleCount == 0 ? context->m_ExecutablePath : "";

        uint32_t index = state->m_ModuleCount;
        AddModule(state, path, header);
        g_ModuleExtents[index].m_Start = start <= end ? start : header;
        g_ModuleExtents[index].m_End = start <= end ? end : header;
        g_ModuleExtentCount = state->m_ModuleCount;
        return 0;
    }

    void SetLoadAddrs(AppState* state)
    {
        state->m_ModuleCount = 0;
        g_ModuleExtentCount = 0;
        IterateContext context;
        context.m_State = state;
        // readlink adds no terminator, hence the byte held back for it. A failure returns -1 and
        // leaves an empty path.
        ssize_t n = readlink("/proc/self/exe", context.m_ExecutablePath, sizeof(context.m_ExecutablePath) - 1);
        context.m_ExecutablePath[n > 0 ? n : 0] = 0;
        dl_iterate_phdr(VisitImage, &context);
    }

    // For a module "game" loaded at 0x400000, address 0x401234 gives "game(+0x1234)
    // [0x0000000000401234]". An address outside the known ranges gives only the bracketed part.
    uint32_t SymboliseAddress(uint64_t address, char* buffer, uint32_t capacity)
    {
        SafeText text(buffer, capacity);
        for (uint32_t i = 0; i < g_ModuleExtentCount; ++i)
        {
            const ModuleExtent& extent = g_ModuleExtents[i];
            if (address >= extent.m_Start && address < extent.m_End)
            {
                text.Append(g_AppState.m_ModuleName[i]);
                text.Append("(+");
                text.AppendHex(address - g_AppState.m_ModuleAddr[i], 1);
                text.Append(") ");
                break;
            }
        }
        text.Append("[");
        text.AppendHex(address, 16);
        text.Append("]");
        return text.m_Length;
    }
}
