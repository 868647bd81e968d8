#ifndef DM_TEXT_PHRASE_KEY_H
#define DM_TEXT_PHRASE_KEY_H

#include <stdint.h>

// The key of up to three code points in the phrase tables: each code point
// plus one in 21 bits, the last in the lowest, so strings of different
// lengths never share a key. 0 is the empty string.
static inline uint64_t TextPhraseKey(const uint32_t* codepoints, uint32_t count)
{
    uint64_t key = 0;
    for (uint32_t i = 0; i < count; ++i)
        key = (key << 21) | (uint64_t)(codepoints[i] + 1);
    return key;
}

// The first slot of a key in a table of mask + 1 slots (a power of two);
// a key that finds its slot taken goes on to the next, and an empty slot
// (key 0) ends the search.
static inline uint32_t TextPhraseSlot(uint64_t key, uint32_t mask)
{
    return (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The longest string a table holds, and the largest code point it encodes.
const uint32_t TEXT_PHRASE_KEY_MAX_LENGTH = 3;
const uint32_t TEXT_PHRASE_KEY_MAX_CODEPOINT = 0x10FFFF;

#endif
