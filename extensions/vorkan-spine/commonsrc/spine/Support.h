// Allocation hooks, growable arrays, colours, fired events and atlas regions
// shared by every record of the skeletal-animation runtime.
#ifndef SPINE_SUPPORT_H
#define SPINE_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

// Records of the runtime, declared up front so headers can refer to each other.
struct spSkeletonData; struct spBoneData; struct spSlotData; struct spSkin;
struct spEventData; struct spAnimation; struct spIkConstraintData;
struct spTransformConstraintData; struct spPathConstraintData;
struct spPhysicsConstraintData; struct spSkeleton; struct spBone; struct spSlot;
struct spIkConstraint; struct spTransformConstraint; struct spPathConstraint;
struct spPhysicsConstraint; struct spAttachment; struct spVertexAttachment; struct spTimeline;
struct spAtlasPage;

// Allocation hooks. Every result is checked: a failed allocation logs and stops.
extern void* (*mallocFunc)(size_t size);
extern void* (*reallocFunc)(void* ptr, size_t size);
extern void (*freeFunc)(void* ptr);
extern void* (*debugMallocFunc)(size_t size, const char* file, int line);

// The file and line arguments are for the failure log and the debug hook; the macros below fill
// them in at the call site.
void* _spMalloc(size_t size, const char* file, int line);
void* _spCalloc(size_t count, size_t size, const char* file, int line);
void* _spRealloc(void* ptr, size_t size);
void _spFree(void* ptr);
char* _spStrdup(const char* text, const char* file, int line);

// COUNT is a number of elements, not bytes. The memory is not cleared, unlike that of SP_CALLOC
// and SP_NEW.
#define SP_MALLOC(TYPE, COUNT) ((TYPE*)_spMalloc(sizeof(TYPE) * (size_t)(COUNT), __FILE__, __LINE__))
#define SP_CALLOC(TYPE, COUNT) ((TYPE*)_spCalloc((size_t)(COUNT), sizeof(TYPE), __FILE__, __LINE__))
#define SP_NEW(TYPE) SP_CALLOC(TYPE, 1)
// The block may move, so the result must replace the old pointer. Elements past the old count hold
// no defined value.
#define SP_REALLOC(PTR, TYPE, COUNT) ((TYPE*)_spRealloc(PTR, sizeof(TYPE) * (size_t)(COUNT)))
#define SP_STRDUP(TEXT) _spStrdup(TEXT, __FILE__, __LINE__)
// The cast to void* also strips const, so pointers to const data can be released.
#define SP_FREE(PTR) _spFree((void*)(PTR))

// True has all bits set and is not 1, so test results against zero or SP_FALSE; a comparison with
// 1 would fail.
#define SP_TRUE (-1)
#define SP_FALSE 0

// Growable arrays: size in use, capacity and an owned element array.
template <typename T>
struct spArray
{
    // Slots from size up to capacity are allocated but hold no live element.
    int size;
    int capacity;
    T* items;
};

typedef spArray<float> spFloatArray;
typedef spArray<int> spIntArray;
typedef spArray<short> spShortArray;
typedef spArray<unsigned short> spUnsignedShortArray;
// Arrays of pointers own the pointer storage alone. Disposing one leaves the pointed-to records
// alive, so free those first where the list owns them.
typedef spArray<spFloatArray*> spArrayFloatArray;
typedef spArray<spShortArray*> spArrayShortArray;
typedef spArray<spTimeline*> spTimelineArray;
typedef spArray<spBoneData*> spBoneDataArray;
typedef spArray<spIkConstraintData*> spIkConstraintDataArray;
typedef spArray<spTransformConstraintData*> spTransformConstraintDataArray;
typedef spArray<spPathConstraintData*> spPathConstraintDataArray;
typedef spArray<spPhysicsConstraintData*> spPhysicsConstraintDataArray;
typedef spArray<uint64_t> spPropertyIdArray;

// New capacity when an array must hold n elements: (int)(n * 1.75), at least 8.
int _spArray_grownCapacity(int n);

template <typename T>
spArray<T>* spArray_create(int initialCapacity)
{
    // SP_NEW zeroes the record, so size starts at 0 whatever the initial capacity. A capacity of 0
    // is allowed, and the first add then grows the array to 8.
    spArray<T>* array = SP_NEW(spArray<T>);
    array->capacity = initialCapacity;
    array->items = SP_CALLOC(T, initialCapacity);
    return array;
}

template <typename T>
void spArray_dispose(spArray<T>* array)
{
    // Elements are dropped without any cleanup of their own.
    SP_FREE(array->items);
    SP_FREE(array);
}

template <typename T>
void spArray_clear(spArray<T>* array) { array->size = 0; }

template <typename T>
void spArray_ensureCapacity(spArray<T>* array, int capacity)
{
    // Grows to exactly the requested capacity and never shrinks. Callers that want spare room pass
    // the result of _spArray_grownCapacity.
    if (array->capacity >= capacity)
        return;
    array->capacity = capacity;
    // Elements are moved as raw bytes, so T must be a plain type such as a number or pointer.
    // Pointers into items held from before the call may dangle afterwards.
    array->items = SP_REALLOC(array->items, T, capacity);
}

template <typename T>
spArray<T>* spArray_setSize(spArray<T>* array, int size)
{
    // Setting 10 elements on an array of capacity 4 allocates 17. Slots added by growth are not
    // zeroed, so the caller must fill them before reading.
    if (array->capacity < size)
        spArray_ensureCapacity(array, _spArray_grownCapacity(size));
    array->size = size;
    return array;
}

template <typename T>
void spArray_add(spArray<T>* array, T value)
{
    // Growth happens just when the array is full, so from an empty array capacities run 8, 14, 24,
    // 42. The value arrives by copy, so adding an element of the same array works even if the
    // storage moves.
    if (array->size == array->capacity)
        spArray_ensureCapacity(array, _spArray_grownCapacity(array->size));
    array->items[array->size++] = value;
}

template <typename T>
void spArray_addAllValues(spArray<T>* array, const T* values, int offset, int count)
{
    // Room for all count elements is made once, before copying. The source must not point into
    // this same array, because growing can release the storage it refers to.
    if (array->size + count > array->capacity)
        spArray_ensureCapacity(array, _spArray_grownCapacity(array->size + count));
    for (int i = 0; i < count; ++i)
        array->items[array->size++] = values[offset + i];
}

template <typename T>
void spArray_removeAt(spArray<T>* array, int index)
{
    // An index outside the used range is ignored.
    if (index < 0 || index >= array->size)
        return;
    // With size already reduced, the read of items[i + 1] stops at the old last element. Order is
    // kept at the cost of shifting the tail, and a removed pointer is not freed.
    --array->size;
    for (int i = index; i < array->size; ++i)
        array->items[i] = array->items[i + 1];
}

template <typename T>
T spArray_pop(spArray<T>* array)
{
    // An empty array yields T(), which is 0 or null, so a list that may hold zeros needs its size
    // checked first.
    return array->size > 0 ? array->items[--array->size] : T();
}

template <typename T>
int spArray_contains(const spArray<T>* array, T value)
{
    // A linear search using ==, so pointer elements match by identity and not by content.
    for (int i = 0; i < array->size; ++i)
        if (array->items[i] == value)
            return SP_TRUE;
    return SP_FALSE;
}

// Generates typed, C-style names that forward to the templates. They are inline so that several
// source files can include this header without duplicate definitions.
#define SP_ARRAY_NAMES(NAME, T)                                                                 \
    inline NAME* NAME##_create(int capacity) { return spArray_create<T>(capacity); }            \
    inline void NAME##_dispose(NAME* a) { spArray_dispose(a); }                                 \
    inline void NAME##_clear(NAME* a) { spArray_clear(a); }                                     \
    inline NAME* NAME##_setSize(NAME* a, int n) { return spArray_setSize(a, n); }               \
    inline void NAME##_ensureCapacity(NAME* a, int n) { spArray_ensureCapacity(a, n); }         \
    inline void NAME##_add(NAME* a, T v) { spArray_add(a, v); }                                 \
    inline void NAME##_removeAt(NAME* a, int i) { spArray_removeAt(a, i); }                     \
    inline T NAME##_pop(NAME* a) { return spArray_pop(a); }                                     \
    inline int NAME##_contains(const NAME* a, T v) { return spArray_contains(a, v); }

// spPropertyIdArray has no entry in this list, so code using it calls the spArray templates
// directly.
SP_ARRAY_NAMES(spFloatArray, float)
SP_ARRAY_NAMES(spIntArray, int)
SP_ARRAY_NAMES(spShortArray, short)
SP_ARRAY_NAMES(spUnsignedShortArray, unsigned short)
SP_ARRAY_NAMES(spArrayFloatArray, spFloatArray*)
SP_ARRAY_NAMES(spArrayShortArray, spShortArray*)
SP_ARRAY_NAMES(spTimelineArray, spTimeline*)
SP_ARRAY_NAMES(spBoneDataArray, spBoneData*)
SP_ARRAY_NAMES(spIkConstraintDataArray, spIkConstraintData*)
SP_ARRAY_NAMES(spTransformConstraintDataArray, spTransformConstraintData*)
SP_ARRAY_NAMES(spPathConstraintDataArray, spPathConstraintData*)
SP_ARRAY_NAMES(spPhysicsConstraintDataArray, spPhysicsConstraintData*)
#undef SP_ARRAY_NAMES

inline void spFloatArray_addAllValues(spFloatArray* a, const float* values, int offset, int count)
{
    spArray_addAllValues(a, values, offset, count);
}

// Disposes every element of a list of owned records, then the list.
template <typename T>
void _spDisposeList(int count, T** items, void (*dispose)(T*))
{
    // The dispose callback must free the element itself, and it is handed null entries too. With a
    // count of 0 just the list storage is released.
    for (int i = 0; i < count; ++i)
        dispose(items[i]);
    SP_FREE(items);
}

// Colours: four floats meant to lie in [0, 1].
struct spColor
{
    // The float setters and adders clamp to this range, but copying from another colour does not,
    // so out-of-range source values carry over.
    float r, g, b, a;
};

spColor* spColor_create();
void spColor_dispose(spColor* color);
void spColor_setFromFloats(spColor* color, float r, float g, float b, float a);
void spColor_setFromFloats3(spColor* color, float r, float g, float b);
void spColor_setFromColor(spColor* color, const spColor* other);
void spColor_setFromColor3(spColor* color, const spColor* other);
void spColor_addFloats(spColor* color, float r, float g, float b, float a);
void spColor_addFloats3(spColor* color, float r, float g, float b);

// A fired event.
struct spEvent
{
    // Borrowed, and must outlive the event.
    const spEventData* data;
    float time;
    int intValue;
    float floatValue;
    // Owned by the event: it must be null or come from these allocation helpers, since disposal
    // frees it.
    char* stringValue;
    float volume, balance;
};

spEvent* spEvent_create(float time, const spEventData* data);
void spEvent_dispose(spEvent* event);

// A texture region as attachments read it.
struct spTextureRegion
{
    // An opaque pointer that disposing an atlas region does not release.
    void* rendererObject;
    float u, v, u2, v2;
    int degrees;
    float offsetX, offsetY;
    int width, height;
    int untrimmedWidth, untrimmedHeight;
};

struct spKeyValue
{
    // Owned by the enclosing region and freed with it.
    char* name;
    float values[5];
};

struct spKeyValueArray
{
    int size;
    int capacity;
    spKeyValue* items;
};

struct spAtlasRegion
{
    // Kept as the first member so that a pointer to the region is also a valid pointer to its
    // texture part.
    spTextureRegion super;
    char* name;
    int x, y, index;
    // The region owns splits, pads and keyValues. Each may be null, in which case there is nothing
    // to release.
    int* splits;
    int* pads;
    spKeyValueArray* keyValues;
    spAtlasPage* page;
    spAtlasRegion* next;
};

void spAtlasRegion_dispose(spAtlasRegion* region);

#endif
