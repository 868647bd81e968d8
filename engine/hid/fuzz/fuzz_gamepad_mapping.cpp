// Parses arbitrary text as a gamepad mapping line.
#include "hid/gamepad_mapping.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

// Entries without a target are accepted before the range checks. For the others the index must lie
// below the count the same line reported, and a hat index packs the hat number times 16 plus a
// direction, so 18 means hat 1, direction 2.
static void CheckEntry(const dmHID::GamepadRemapEntry& entry, const dmHID::GamepadRemapCounts& counts)
{
    switch (entry.m_Type)
    {
        case dmHID::REMAP_TYPE_NONE:
            return;
        case dmHID::REMAP_TYPE_AXIS:
            CHECK(entry.m_Index < counts.m_Axes);
            break;
        case dmHID::REMAP_TYPE_BUTTON:
            CHECK(entry.m_Index < counts.m_Buttons);
            break;
        case dmHID::REMAP_TYPE_HAT:
            CHECK(entry.m_Index / 16 < counts.m_Hats);
            CHECK(entry.m_Index % 16 <= 15);
            break;
        default:
            CHECK(false);
    }
    CHECK(entry.m_OutputMin >= -1 && entry.m_OutputMin <= 1);
    CHECK(entry.m_OutputMax >= -1 && entry.m_OutputMax <= 1);
    CHECK(entry.m_InputMin >= -1 && entry.m_InputMin <= 1);
    CHECK(entry.m_InputMax >= -1 && entry.m_InputMax <= 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fuzzer's bytes carry no terminator, so the text is copied into a block one byte longer.
    char* line = (char*)malloc(size + 1);
    memcpy(line, data, size);
    line[size] = 0;

    dmHID::GamepadCustomRemap remap;
    // Filler bytes make an entry that the parser forgot to write stand out in CheckEntry.
    memset(&remap, 0xAB, sizeof(remap));
    // 0xEE is 238, above the accepted limits of 32 and 4, so untouched counts cannot pass for
    // parsed ones.
    dmHID::GamepadRemapCounts counts = {0xEE, 0xEE, 0xEE};
    if (dmHID::ParseGamepadMapping(line, &remap, &counts))
    {
        CHECK(counts.m_Axes <= 32 && counts.m_Buttons <= 32 && counts.m_Hats <= 4);
        CHECK(counts.m_Axes + counts.m_Buttons + counts.m_Hats > 0);
        for (uint32_t i = 0; i < dmHID::SEMANTIC_BUTTON_COUNT; ++i)
            CheckEntry(remap.m_Buttons[i], counts);
        for (uint32_t i = 0; i < dmHID::SEMANTIC_AXIS_COUNT; ++i)
        {
            for (uint32_t e = 0; e < dmHID::AXIS_REMAP_ENTRY_COUNT; ++e)
                CheckEntry(remap.m_Axes[i][e], counts);
        }
    }
    else
    {
        // A refused line leaves the outputs alone.
        CHECK(counts.m_Axes == 0xEE && counts.m_Buttons == 0xEE && counts.m_Hats == 0xEE);
    }

    free(line);
    return 0;
}
