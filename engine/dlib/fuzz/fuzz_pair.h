#ifndef DM_FUZZ_PAIR_H
#define DM_FUZZ_PAIR_H

// A fuzz input holding two files: the one a resource is created from and
// the one it is recreated from in place. The input is a little-endian
// 32-bit size of the first file, the first file, then the second. An
// input that does not start with a size that fits (a plain resource file)
// is both files, so plain seeds still reach the recreate.

#include <stddef.h>
#include <stdint.h>

struct FuzzPair
{
    const uint8_t* m_First;
    uint32_t       m_FirstSize;
    const uint8_t* m_Second;
    uint32_t       m_SecondSize;
};

inline bool SplitFuzzPair(const uint8_t* data, size_t size, FuzzPair* pair)
{
    if (size > 0xffffffffu)
        return false;
    if (size >= 4)
    {
        const uint64_t first = (uint64_t)data[0] | ((uint64_t)data[1] << 8) | ((uint64_t)data[2] << 16) | ((uint64_t)data[3] << 24);
        if (first <= size - 4)
        {
            pair->m_First = data + 4;
            pair->m_FirstSize = (uint32_t)first;
            pair->m_Second = data + 4 + first;
            pair->m_SecondSize = (uint32_t)(size - 4 - first);
            return true;
        }
    }
    pair->m_First = pair->m_Second = data;
    pair->m_FirstSize = pair->m_SecondSize = (uint32_t)size;
    return true;
}

#endif
