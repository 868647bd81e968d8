// Allocation, colour and array helpers of the runtime. Any thread.

#include "Support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The three hooks work as a set: a block from mallocFunc is later passed to reallocFunc or
// freeFunc, so replace them together and before the first allocation.
void* (*mallocFunc)(size_t size) = malloc;
void* (*reallocFunc)(void* ptr, size_t size) = realloc;
void (*freeFunc)(void* ptr) = free;
// When set, this takes over from mallocFunc in _spMalloc, yet its blocks are still resized and
// freed through reallocFunc and freeFunc, so it must return memory those two accept.
void* (*debugMallocFunc)(size_t size, const char* file, int line) = 0;

static void* CheckAllocation(void* ptr, size_t size, const char* file, int line)
{
    // A null result for a zero-byte request is legal, so it passes through instead of aborting.
    if (!ptr && size > 0)
    {
        fprintf(stderr, "ERROR:SPINEEXT: Out of memory allocating %zu bytes (%s:%d)\n", size, file, line);
        abort();
    }
    return ptr;
}

void* _spMalloc(size_t size, const char* file, int line)
{
    void* ptr = debugMallocFunc ? debugMallocFunc(size, file, line) : mallocFunc(size);
    return CheckAllocation(ptr, size, file, line);
}

void* _spCalloc(size_t count, size_t size, const char* file, int line)
{
    // Dividing the limit by size detects a product that would wrap. Without this, a huge count
    // could yield a small block that callers then overrun.
    if (size != 0 && count > (size_t)-1 / size)
        return CheckAllocation(0, (size_t)-1, file, line);
    void* ptr = _spMalloc(count * size, file, line);
    if (ptr)
        memset(ptr, 0, count * size);
    return ptr;
}

void* _spRealloc(void* ptr, size_t size)
{
    // The file and line logged here are those of this function, not of the caller, since
    // reallocation carries no call site.
    return CheckAllocation(reallocFunc(ptr, size), size, __FILE__, __LINE__);
}

void _spFree(void* ptr)
{
    freeFunc(ptr);
}

char* _spStrdup(const char* text, const char* file, int line)
{
    if (!text)
        return 0;
    size_t length = strlen(text);
    char* copy = (char*)_spMalloc(length + 1, file, line);
    // Copying length + 1 bytes brings the terminating zero along.
    memcpy(copy, text, length + 1);
    return copy;
}

int _spArray_grownCapacity(int n)
{
    // The product is truncated: 10 gives 17, while 4 gives 7 and is raised to 8.
    int capacity = (int)((float)n * 1.75f);
    return capacity < 8 ? 8 : capacity;
}

static float Clamp01(float value)
{
    // NaN fails both comparisons and comes back unchanged.
    return value < 0 ? 0 : (value > 1 ? 1 : value);
}

static void ClampColor(spColor* color)
{
    color->r = Clamp01(color->r);
    color->g = Clamp01(color->g);
    color->b = Clamp01(color->b);
    color->a = Clamp01(color->a);
}

spColor* spColor_create()
{
    // The four channels are uninitialised, so set the colour before reading or adding to it.
    return SP_MALLOC(spColor, 1);
}

void spColor_dispose(spColor* color)
{
    SP_FREE(color);
}

void spColor_setFromFloats(spColor* color, float r, float g, float b, float a)
{
    // Alpha is stored first because the three-channel call ends by clamping all four channels.
    color->a = a;
    spColor_setFromFloats3(color, r, g, b);
}

void spColor_setFromFloats3(spColor* color, float r, float g, float b)
{
    color->r = r;
    color->g = g;
    color->b = b;
    ClampColor(color);
}

void spColor_setFromColor(spColor* color, const spColor* other)
{
    *color = *other;
}

void spColor_setFromColor3(spColor* color, const spColor* other)
{
    color->r = other->r;
    color->g = other->g;
    color->b = other->b;
}

void spColor_addFloats(spColor* color, float r, float g, float b, float a)
{
    color->a += a;
    spColor_addFloats3(color, r, g, b);
}

void spColor_addFloats3(spColor* color, float r, float g, float b)
{
    color->r += r;
    color->g += g;
    color->b += b;
    ClampColor(color);
}

spEvent* spEvent_create(float time, const spEventData* data)
{
    spEvent* event = SP_NEW(spEvent);
    event->data = data;
    event->time = time;
    return event;
}

void spEvent_dispose(spEvent* event)
{
    // The event owns its string but not its data record, which is left alone.
    SP_FREE(event->stringValue);
    SP_FREE(event);
}

void spAtlasRegion_dispose(spAtlasRegion* region)
{
    // The page and the next region are linked, not owned, so neither is freed here.
    SP_FREE(region->name);
    SP_FREE(region->splits);
    SP_FREE(region->pads);
    if (region->keyValues)
    {
        // The names must go before the items array that holds their pointers.
        for (int i = 0; i < region->keyValues->size; ++i)
            SP_FREE(region->keyValues->items[i].name);
        SP_FREE(region->keyValues->items);
        SP_FREE(region->keyValues);
    }
    SP_FREE(region);
}
