// The storage reallocation behind dmArray. Any thread (one array each).

#include "array.h"

#include <stdlib.h>
#include <string.h>

namespace dmArrayUtil
{
    void SetCapacity(uint32_t capacity, uint32_t type_size, void** first, void** capacity_end, void** end)
    {
        uint8_t* old_first = (uint8_t*)*first;
        // The pointers are untyped, so counts come from byte distances divided by type_size.
        size_t old_capacity = (size_t)((uint8_t*)*capacity_end - old_first) / type_size;
        if (capacity == old_capacity)
            return;

        size_t old_size = (size_t)((uint8_t*)*end - old_first) / type_size;
        // Shrinking drops the tail: 5 elements cut to capacity 3 keep the first 3.
        size_t kept = old_size < capacity ? old_size : capacity;

        uint8_t* new_first = 0x0;
        // Capacity 0 leaves all three pointers null, the same state as a new dmArray.
        if (capacity > 0)
        {
            new_first = (uint8_t*)malloc((size_t)capacity * type_size);
            dmAssert(new_first != 0x0);
            if (kept > 0)
                memcpy(new_first, old_first, kept * type_size);
        }
        if (old_capacity > 0)
            free(old_first);

        *first = new_first;
        *end = new_first + kept * type_size;
        *capacity_end = new_first + (size_t)capacity * type_size;
    }
}
