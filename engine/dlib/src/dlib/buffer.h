#ifndef DM_BUFFER_H
#define DM_BUFFER_H

// Buffers of typed streams (dmBuffer). Any thread; the buffer table is locked.

#include <stdint.h>

#include "dlib/hash_types.h"

// Buffers: N elements, each a fixed record of named typed streams stored
// interleaved in one allocation, with a guard area behind the data that
// catches writes past the end. Buffers are reached through versioned 32-bit
// handles from one process-wide registry, so stale and forged handles are
// refused. No locking: buffers belong to the main thread.
namespace dmBuffer
{
    // version << 16 | slot; 0 and 0xffffffff are never valid.
    typedef uint32_t HBuffer;

    enum ValueType : int32_t
    {
        VALUE_TYPE_UINT8   = 0,
        VALUE_TYPE_UINT16  = 1,
        VALUE_TYPE_UINT32  = 2,
        VALUE_TYPE_UINT64  = 3,
        VALUE_TYPE_INT8    = 4,
        VALUE_TYPE_INT16   = 5,
        VALUE_TYPE_INT32   = 6,
        VALUE_TYPE_INT64   = 7,
        VALUE_TYPE_FLOAT32 = 8,
        MAX_VALUE_TYPE_COUNT = 9,
    };

    enum Result : int32_t
    {
        RESULT_OK                    = 0,
        RESULT_GUARD_INVALID         = 1,
        RESULT_ALLOCATION_ERROR      = 2,
        RESULT_BUFFER_INVALID        = 3,
        RESULT_BUFFER_SIZE_ERROR     = 4,
        RESULT_STREAM_SIZE_ERROR     = 5,
        RESULT_STREAM_MISSING        = 6,
        RESULT_STREAM_TYPE_MISMATCH  = 7,
        RESULT_STREAM_COUNT_MISMATCH = 8,
        RESULT_STREAM_MISMATCH       = 9,
        RESULT_METADATA_INVALID      = 10,
        RESULT_METADATA_MISSING      = 11,
    };

    // Most streams a buffer holds, and most values a stream element or a
    // metadata entry holds (both are kept in 8 bits).
    static const uint32_t MAX_STREAM_COUNT = 255;
    static const uint32_t MAX_VALUE_COUNT = 255;

    struct StreamDeclaration
    {
        HashValue64 m_Name;
        ValueType   m_Type;
        uint8_t     m_Count; // values per element
        uint32_t    m_Flags; // callers set 0; not read
    };

    // Creates / deletes the registry. Buffers still alive at deletion are
    // not freed.
    void NewContext();
    void DeleteContext();

    // Creates a buffer of 'count' elements laid out from 'declarations'.
    // The element data is not cleared. A count of 0 is allowed.
    Result Create(uint32_t count, const StreamDeclaration* declarations, uint32_t stream_count, HBuffer* out_buffer);

    // Frees a buffer. Handle 0 is ignored; an invalid handle or a broken
    // guard is logged and nothing is freed.
    void Destroy(HBuffer buffer);

    // New buffer with the source's streams, data and metadata.
    Result Clone(HBuffer source, HBuffer* out_buffer);

    // Copies all of the source's elements to the start of the destination,
    // whose streams must match the source's.
    Result Copy(HBuffer destination, HBuffer source);

    bool IsBufferValid(HBuffer buffer);
    Result ValidateBuffer(HBuffer buffer);

    // Data of stream 'name': *data points at element 0's values; stepping a
    // pointer of the stream's type by *stride values moves one element.
    // count, components and stride may be null.
    Result GetStream(HBuffer buffer, HashValue64 name, void** data, uint32_t* count, uint32_t* components, uint32_t* stride);
    Result GetStreamType(HBuffer buffer, HashValue64 name, ValueType* type, uint32_t* components);
    Result GetStreamName(HBuffer buffer, uint32_t index, HashValue64* name);
    Result GetStreamOffset(HBuffer buffer, uint32_t index, uint32_t* offset);
    Result GetNumStreams(HBuffer buffer, uint32_t* count);
    Result GetCount(HBuffer buffer, uint32_t* count);

    // The element data and its size in bytes (stride × count).
    Result GetBytes(HBuffer buffer, void** data, uint32_t* size);

    // The element stride in bytes, 0 for an invalid handle.
    uint32_t GetStructSize(HBuffer buffer);

    // A per-buffer u16 counter, 0 at creation; owners of derived data bump
    // it after changing the contents.
    Result GetContentVersion(HBuffer buffer, uint32_t* version);
    Result UpdateContentVersion(HBuffer buffer);

    // Stores a copy of 'count' values (1 to MAX_VALUE_COUNT) under 'name'. An
    // existing entry is overwritten only with the same count and type.
    Result SetMetaData(HBuffer buffer, HashValue64 name, const void* values, uint32_t count, ValueType type);
    // *values stays owned by the buffer.
    Result GetMetaData(HBuffer buffer, HashValue64 name, void** values, uint32_t* count, ValueType* type);

    // Element layout: each stream starts at a multiple of its value size and
    // the stride is a multiple of the largest value size. offsets (one per
    // stream) may be null.
    Result CalcStructSize(uint32_t stream_count, const StreamDeclaration* declarations, uint32_t* out_size, uint32_t* offsets);

    // Size in bytes of one value; an unknown type is a fatal assertion.
    uint32_t GetSizeForValueType(ValueType type);
    const char* GetValueTypeString(ValueType type);

    const char* ResultToString(Result result);
    inline const char* GetResultString(Result result)
    {
        return ResultToString(result);
    }
}

#endif
