// Buffers of typed streams with guard bytes, metadata and validation. Any thread; the buffer table
// is locked.

#include "buffer.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/enum_names.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "dlib/memory.h"
#include "dlib/opaque_handle_container.h"

namespace dmBuffer
{
    // Keeps typed streams interleaved in single aligned allocations and reaches them through
    // handles. Create gets the element layout from CalcStructSize, puts head, stream records, data
    // and guard in one block and enters it in g_Registry; the other functions turn a handle back
    // into that block with Lookup and treat null as an invalid buffer. The guard is compared
    // before element data is handed out, copied or freed, which is when a write past the end is
    // noticed. Metadata sits outside the block in heap records owned by the buffer. NewContext has
    // to run before Create.
    static const uint32_t INITIAL_REGISTRY_CAPACITY = 128;
    // Added whenever Create finds the registry full, so the capacity goes 128, 192, 256 and so on.
    static const uint32_t REGISTRY_GROWTH = 64;
    // Slot indices are 16 bits.
    static const uint32_t MAX_REGISTRY_CAPACITY = 0xFFFF;
    // Used twice in Create: for the allocation itself and for padding the head, so that element 0
    // is aligned as well as the block.
    static const uint32_t BUFFER_ALIGNMENT = 16;
    static const uint32_t GUARD_SIZE = 16;
    // Written behind the last element by Create and compared byte for byte in GuardIntact.
    static const uint8_t GUARD_PATTERN[GUARD_SIZE] = {
        0xd7, 0x3a, 0xb5, 0x19, 0xe6, 0x4c, 0x92, 0x6f,
        0xd7, 0x3a, 0xb5, 0x19, 0xe6, 0x4c, 0x92, 0x6f,
    };

    // Create fills one record per declaration, in declaration order; the index taken by
    // GetStreamName and GetStreamOffset counts in that order.
    struct Stream
    {
        HashValue64 m_Name;
        uint32_t    m_Offset; // bytes from the start of an element
        // A ValueType narrowed to 8 bits; readers cast it back.
        uint8_t     m_ValueType;
        uint8_t     m_ValueCount;
    };

    // Each record and its values are separate malloc blocks, so growing the list of pointers moves
    // neither, and a pointer given out by GetMetaData stays good until the buffer is destroyed.
    struct MetaData
    {
        HashValue64 m_Name;
        uint8_t     m_ValueType;
        uint8_t     m_ValueCount;
        void*       m_Data;
    };

    // Head of the buffer's single allocation; the stream records, the
    // element data and the guard follow it.
    struct Buffer
    {
        // Points into the same allocation as this struct, as m_Streams does; neither is freed on
        // its own.
        void*             m_Data;
        Stream*           m_Streams;
        // Owns memory outside the block, which is why Destroy must run the destructor before
        // freeing the block.
        dmArray<MetaData*> m_MetaDataList;
        // Bytes from one element to the next, the same for all streams because they are
        // interleaved.
        uint32_t          m_Stride;
        // May be 0; the guard then starts right at m_Data.
        uint32_t          m_Count;
        uint16_t          m_ContentVersion;
        // Eight bits are enough because CalcStructSize refuses more than MAX_STREAM_COUNT (255)
        // streams.
        uint8_t           m_NumStreams;
    };

    // Null before NewContext and after DeleteContext; Lookup tests for that, so handles are simply
    // refused then.
    static dmOpaqueHandleContainer<Buffer>* g_Registry = 0x0;

    // Must not be called twice without DeleteContext between, or the assertion fires rather than
    // the first table being lost.
    void NewContext()
    {
        dmAssert(g_Registry == 0x0);
        g_Registry = new dmOpaqueHandleContainer<Buffer>(INITIAL_REGISTRY_CAPACITY);
    }

    // Deletes the table and not the blocks it refers to. The pointer is cleared so that Lookup
    // finds no registry afterwards and NewContext can run again.
    void DeleteContext()
    {
        delete g_Registry;
        g_Registry = 0x0;
    }

    // The one way from a handle to its block. Callers must test for null, which covers both a
    // missing registry and a handle the registry does not resolve.
    static Buffer* Lookup(HBuffer handle)
    {
        return g_Registry ? g_Registry->Get(handle) : 0x0;
    }

    // The guard's place is computed from stride and count, so those two must not change after
    // Create. The cast to size_t comes before the multiplication to keep it from being done in 32
    // bits.
    static uint8_t* GuardOf(const Buffer* buffer)
    {
        return (uint8_t*)buffer->m_Data + (size_t)buffer->m_Stride * buffer->m_Count;
    }

    // Only the 16 bytes directly behind the data are compared; a write that jumps over them is not
    // seen here.
    static bool GuardIntact(const Buffer* buffer)
    {
        return memcmp(GuardOf(buffer), GUARD_PATTERN, GUARD_SIZE) == 0;
    }

    // Linear search by name hash. With duplicate names the first declaration wins, and the later
    // ones can be reached only by index.
    static const Stream* FindStream(const Buffer* buffer, HashValue64 name)
    {
        for (uint32_t i = 0; i < buffer->m_NumStreams; ++i)
        {
            if (buffer->m_Streams[i].m_Name == name)
                return &buffer->m_Streams[i];
        }
        return 0x0;
    }

    // SetMetaData looks here before adding, so a name has at most one record in the list.
    static MetaData* FindMetaData(Buffer* buffer, HashValue64 name)
    {
        for (uint32_t i = 0; i < buffer->m_MetaDataList.Size(); ++i)
        {
            if (buffer->m_MetaDataList[i]->m_Name == name)
                return buffer->m_MetaDataList[i];
        }
        return 0x0;
    }

    // All sizes are powers of two, which CalcStructSize and GetStream rely on: a multiple of the
    // largest size is then a multiple of every smaller one.
    uint32_t GetSizeForValueType(ValueType type)
    {
        switch (type)
        {
            case VALUE_TYPE_UINT8:   return 1;
            case VALUE_TYPE_UINT16:  return 2;
            case VALUE_TYPE_UINT32:  return 4;
            case VALUE_TYPE_UINT64:  return 8;
            case VALUE_TYPE_INT8:    return 1;
            case VALUE_TYPE_INT16:   return 2;
            case VALUE_TYPE_INT32:   return 4;
            case VALUE_TYPE_INT64:   return 8;
            case VALUE_TYPE_FLOAT32: return 4;
            case MAX_VALUE_TYPE_COUNT: break;
        }
        dmAssertMsg(false, "Unknown value type!");
        return 0;
    }

    // Unlike GetSizeForValueType, an unknown type gives a fixed text and no assertion, so it can
    // be used in log messages.
    const char* GetValueTypeString(ValueType type)
    {
        switch (type)
        {
            case VALUE_TYPE_UINT8:   return "VALUE_TYPE_UINT8";
            case VALUE_TYPE_UINT16:  return "VALUE_TYPE_UINT16";
            case VALUE_TYPE_UINT32:  return "VALUE_TYPE_UINT32";
            case VALUE_TYPE_UINT64:  return "VALUE_TYPE_UINT64";
            case VALUE_TYPE_INT8:    return "VALUE_TYPE_INT8";
            case VALUE_TYPE_INT16:   return "VALUE_TYPE_INT16";
            case VALUE_TYPE_INT32:   return "VALUE_TYPE_INT32";
            case VALUE_TYPE_INT64:   return "VALUE_TYPE_INT64";
            case VALUE_TYPE_FLOAT32: return "VALUE_TYPE_FLOAT32";
            case MAX_VALUE_TYPE_COUNT: break;
        }
        return "buffer: Unknown value type";
    }

    // RESULT_STREAM_MISMATCH has no name of its own.
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_GUARD_INVALID),
        DM_ENUM_NAME(RESULT_ALLOCATION_ERROR),
        DM_ENUM_NAME(RESULT_BUFFER_INVALID),
        DM_ENUM_NAME(RESULT_BUFFER_SIZE_ERROR),
        DM_ENUM_NAME(RESULT_STREAM_SIZE_ERROR),
        DM_ENUM_NAME(RESULT_STREAM_MISSING),
        DM_ENUM_NAME(RESULT_STREAM_TYPE_MISMATCH),
        DM_ENUM_NAME(RESULT_STREAM_COUNT_MISMATCH),
        DM_ENUM_NAME(RESULT_METADATA_INVALID),
        DM_ENUM_NAME(RESULT_METADATA_MISSING),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "buffer: Unknown result");
    }

    Result CalcStructSize(uint32_t stream_count, const StreamDeclaration* declarations, uint32_t* out_size, uint32_t* offsets)
    {
        // The buffer keeps its stream count in 8 bits.
        if (stream_count > MAX_STREAM_COUNT)
            return RESULT_STREAM_SIZE_ERROR;

        // At most 255 streams of 255 eight-byte values: no overflow.
        uint32_t offset = 0;
        // Ends up as the largest value size among the streams, which the stride is then rounded up
        // to.
        uint32_t alignment = 1;
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            // An empty stream is refused, so each accepted stream takes at least one byte.
            if (declarations[i].m_Count == 0)
                return RESULT_STREAM_SIZE_ERROR;
            uint32_t size = GetSizeForValueType(declarations[i].m_Type);
            // Rounds up to a multiple of the value size. For three uint8 followed by three
            // float32, the first stream takes bytes 0 to 2, and the second moves from 3 to (3 + 3)
            // / 4 * 4 = 4 and ends at 16.
            offset = (offset + size - 1) / size * size;
            if (offsets)
                offsets[i] = offset;
            if (size > alignment)
                alignment = size;
            offset += declarations[i].m_Count * size;
        }

        // Pads the end so that the next element's streams are aligned too: three float32 and one
        // uint8 end at 13, and the stride becomes 16.
        uint32_t stride = (offset + alignment - 1) / alignment * alignment;
        // With no streams the offset stays 0, and so does the stride; that is refused here.
        if (stride == 0)
            return RESULT_STREAM_SIZE_ERROR;
        *out_size = stride;
        return RESULT_OK;
    }

    // Checks everything that can fail before the block exists, so that after the allocation
    // nothing has to be undone. The out handle is written only on success.
    Result Create(uint32_t count, const StreamDeclaration* declarations, uint32_t stream_count, HBuffer* out_buffer)
    {
        dmAssertMsg(g_Registry != 0x0, "Buffer context not initialized");
        if (declarations == 0x0 || out_buffer == 0x0)
            return RESULT_ALLOCATION_ERROR;
        if (stream_count == 0)
            return RESULT_STREAM_SIZE_ERROR;

        uint32_t stride = 0;
        // Sized for the limit CalcStructSize enforces before it writes the first offset.
        uint32_t offsets[MAX_STREAM_COUNT];
        Result r = CalcStructSize(stream_count, declarations, &stride, offsets);
        if (r != RESULT_OK)
            return r;

        // Head and stream records, padded so the data starts 16-byte aligned.
        uint64_t header_size = sizeof(Buffer) + sizeof(Stream) * (uint64_t)stream_count;
        // For example, a head of 100 bytes becomes (100 + 15) / 16 * 16 = 112.
        header_size = (header_size + BUFFER_ALIGNMENT - 1) / BUFFER_ALIGNMENT * BUFFER_ALIGNMENT;
        uint64_t data_size = (uint64_t)stride * count;
        uint64_t total_size = header_size + data_size + GUARD_SIZE;
        // The sizes are summed in 64 bits so that a large count cannot wrap before this test. The
        // limit also lets GetBytes return stride times count in 32 bits.
        if (total_size > UINT32_MAX)
            return RESULT_BUFFER_SIZE_ERROR;

        // Room is made before the block is allocated, so a registry at its limit costs no
        // allocation. Growing in steps of 64 from 128, the last capacity allowed is 65472, since
        // 65536 would pass 0xFFFF.
        if (g_Registry->Full())
        {
            // The handles have 16 bits of slot: a registry at its limit is full for good.
            if (g_Registry->Capacity() + REGISTRY_GROWTH > MAX_REGISTRY_CAPACITY)
                return RESULT_ALLOCATION_ERROR;
            g_Registry->Allocate(REGISTRY_GROWTH);
        }

        void* memory = 0x0;
        if (dmMemory::AlignedMallocFilled(&memory, BUFFER_ALIGNMENT, total_size) != dmMemory::RESULT_OK)
            return RESULT_ALLOCATION_ERROR;

        // Placement new constructs m_MetaDataList in the raw memory; the plain fields are set one
        // by one below.
        Buffer* buffer = new (memory) Buffer;
        // The records start right behind the head, in the space header_size set aside for them.
        buffer->m_Streams = (Stream*)(buffer + 1);
        buffer->m_Data = (uint8_t*)memory + header_size;
        buffer->m_Stride = stride;
        buffer->m_Count = count;
        buffer->m_ContentVersion = 0;
        buffer->m_NumStreams = (uint8_t)stream_count;
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            Stream& stream = buffer->m_Streams[i];
            stream.m_Name = declarations[i].m_Name;
            stream.m_Offset = offsets[i];
            stream.m_ValueType = (uint8_t)declarations[i].m_Type;
            stream.m_ValueCount = declarations[i].m_Count;
        }
        // Must follow the stride, count and data assignments, since GuardOf computes the address
        // from them.
        memcpy(GuardOf(buffer), GUARD_PATTERN, GUARD_SIZE);

        *out_buffer = g_Registry->Put(buffer);
        return RESULT_OK;
    }

    // Takes the handle out of the registry first, then frees metadata, list and block. Pointers
    // obtained from GetStream, GetBytes or GetMetaData dangle afterwards.
    void Destroy(HBuffer handle)
    {
        if (handle == 0)
            return;
        Buffer* buffer = Lookup(handle);
        // With a damaged guard the buffer stays registered and allocated: the heap around it may
        // be damaged as well, and freeing could make that worse.
        if (buffer == 0x0 || !GuardIntact(buffer))
        {
            dmLogError("Invalid buffer when freeing buffer");
            return;
        }

        // The handle goes before the memory, so the registry never refers to a freed block.
        g_Registry->Release(handle);
        for (uint32_t i = 0; i < buffer->m_MetaDataList.Size(); ++i)
        {
            free(buffer->m_MetaDataList[i]->m_Data);
            free(buffer->m_MetaDataList[i]);
        }
        // Called by hand because the object was made with placement new; it releases the list's
        // own storage. The records were freed in the loop above, as the list holds only pointers.
        buffer->~Buffer();
        dmMemory::AlignedFree(buffer);
    }

    Result ValidateBuffer(HBuffer handle)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        return GuardIntact(buffer) ? RESULT_OK : RESULT_GUARD_INVALID;
    }

    bool IsBufferValid(HBuffer handle)
    {
        return ValidateBuffer(handle) == RESULT_OK;
    }

    // Rebuilds the declarations from the stream records and goes through Create, which computes
    // the same layout from them. The clone starts with content version 0, not the source's.
    Result Clone(HBuffer source, HBuffer* out_buffer)
    {
        Result r = ValidateBuffer(source);
        if (r != RESULT_OK)
            return r;
        // The pointer stays good across Create below: growing the registry does not move the
        // blocks.
        Buffer* src = Lookup(source);

        StreamDeclaration declarations[MAX_STREAM_COUNT];
        for (uint32_t i = 0; i < src->m_NumStreams; ++i)
        {
            declarations[i].m_Name = src->m_Streams[i].m_Name;
            declarations[i].m_Type = (ValueType)src->m_Streams[i].m_ValueType;
            declarations[i].m_Count = src->m_Streams[i].m_ValueCount;
            declarations[i].m_Flags = 0;
        }

        HBuffer clone = 0;
        r = Create(src->m_Count, declarations, src->m_NumStreams, &clone);
        if (r != RESULT_OK)
            return r;

        Buffer* dst = Lookup(clone);
        // Same declarations give the same stride, so the whole data area can be copied in one
        // piece.
        memcpy(dst->m_Data, src->m_Data, (size_t)src->m_Stride * src->m_Count);
        for (uint32_t i = 0; i < src->m_MetaDataList.Size(); ++i)
        {
            const MetaData* md = src->m_MetaDataList[i];
            Result res = SetMetaData(clone, md->m_Name, md->m_Data, md->m_ValueCount, (ValueType)md->m_ValueType);
            // The values passed the same checks when the source stored them, so what can still
            // fail here is memory.
            dmAssert(res == RESULT_OK);
        }
        *out_buffer = clone;
        return RESULT_OK;
    }

    // Metadata and the destination's content version are left alone; a caller that tracks changes
    // calls UpdateContentVersion itself. Destination elements past the source's count keep their
    // old data.
    Result Copy(HBuffer destination, HBuffer source)
    {
        Buffer* dst = Lookup(destination);
        Buffer* src = Lookup(source);
        if (dst == 0x0 || src == 0x0)
            return RESULT_BUFFER_INVALID;
        if (dst->m_NumStreams != src->m_NumStreams)
            return RESULT_STREAM_COUNT_MISMATCH;

        // Streams are compared by position, so the same streams declared in another order do not
        // match.
        for (uint32_t i = 0; i < src->m_NumStreams; ++i)
        {
            const Stream& s = src->m_Streams[i];
            const Stream& d = dst->m_Streams[i];
            if (s.m_Name != d.m_Name || s.m_Offset != d.m_Offset || s.m_ValueType != d.m_ValueType || s.m_ValueCount != d.m_ValueCount)
            {
                dmLogError("Stream mismatch: src(name: %s, offset: %u, type: %s, count: %u) != dst(name: %s, offset: %u, type: %s, count: %u)",
                           dmHashReverseSafe64(s.m_Name), s.m_Offset, GetValueTypeString((ValueType)s.m_ValueType), (uint32_t)s.m_ValueCount,
                           dmHashReverseSafe64(d.m_Name), d.m_Offset, GetValueTypeString((ValueType)d.m_ValueType), (uint32_t)d.m_ValueCount);
                return RESULT_STREAM_MISMATCH;
            }
        }

        // A destination larger than the source is fine: 10 elements into 16 leaves elements 10 to
        // 15 untouched.
        if (src->m_Count > dst->m_Count)
            return RESULT_BUFFER_SIZE_ERROR;
        // Both guards are checked before the first byte moves, so a damaged buffer is neither read
        // from nor written to.
        if (!GuardIntact(dst) || !GuardIntact(src))
            return RESULT_GUARD_INVALID;

        // Same streams give the same stride.
        memmove(dst->m_Data, src->m_Data, (size_t)src->m_Stride * src->m_Count);
        return RESULT_OK;
    }

    Result GetStream(HBuffer handle, HashValue64 name, void** data, uint32_t* count, uint32_t* components, uint32_t* stride)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        const Stream* stream = FindStream(buffer, name);
        if (stream == 0x0)
            return RESULT_STREAM_MISSING;
        // A missing stream is reported before a damaged guard, so RESULT_GUARD_INVALID here means
        // that the name exists.
        if (!GuardIntact(buffer))
            return RESULT_GUARD_INVALID;

        *data = (uint8_t*)buffer->m_Data + stream->m_Offset;
        if (count)
            *count = buffer->m_Count;
        if (components)
            *components = stream->m_ValueCount;
        // Counted in values, not bytes. With three float32 and four uint8 the stride is 16 bytes:
        // 4 for the float stream and 16 for the uint8 stream. The division is exact because the
        // stride is a multiple of each value size.
        if (stride)
            *stride = buffer->m_Stride / GetSizeForValueType((ValueType)stream->m_ValueType);
        return RESULT_OK;
    }

    // Reads only the stream record, so the guard is not checked and a damaged buffer still
    // answers; the other queries that return no data do the same.
    Result GetStreamType(HBuffer handle, HashValue64 name, ValueType* type, uint32_t* components)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        const Stream* stream = FindStream(buffer, name);
        if (stream == 0x0)
            return RESULT_STREAM_MISSING;
        *type = (ValueType)stream->m_ValueType;
        *components = stream->m_ValueCount;
        return RESULT_OK;
    }

    Result GetStreamName(HBuffer handle, uint32_t index, HashValue64* name)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        if (index >= buffer->m_NumStreams)
            return RESULT_STREAM_MISSING;
        *name = buffer->m_Streams[index].m_Name;
        return RESULT_OK;
    }

    Result GetStreamOffset(HBuffer handle, uint32_t index, uint32_t* offset)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        if (index >= buffer->m_NumStreams)
            return RESULT_STREAM_MISSING;
        *offset = buffer->m_Streams[index].m_Offset;
        return RESULT_OK;
    }

    Result GetNumStreams(HBuffer handle, uint32_t* count)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        *count = buffer->m_NumStreams;
        return RESULT_OK;
    }

    Result GetCount(HBuffer handle, uint32_t* count)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        *count = buffer->m_Count;
        return RESULT_OK;
    }

    // Includes the padding between streams and at the end of each element, whose contents have no
    // meaning.
    Result GetBytes(HBuffer handle, void** data, uint32_t* size)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        if (!GuardIntact(buffer))
            return RESULT_GUARD_INVALID;
        *data = buffer->m_Data;
        *size = buffer->m_Stride * buffer->m_Count;
        return RESULT_OK;
    }

    // Returns 0 for a bad handle, which cannot be mistaken for a real stride because
    // CalcStructSize refuses 0.
    uint32_t GetStructSize(HBuffer handle)
    {
        Buffer* buffer = Lookup(handle);
        return buffer ? buffer->m_Stride : 0;
    }

    Result GetContentVersion(HBuffer handle, uint32_t* version)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        *version = buffer->m_ContentVersion;
        return RESULT_OK;
    }

    Result UpdateContentVersion(HBuffer handle)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        // Wraps from 65535 to 0, so compare versions for being different, not for being larger.
        buffer->m_ContentVersion = (uint16_t)(buffer->m_ContentVersion + 1);
        return RESULT_OK;
    }

    // Copies the values, so the caller's memory may go away afterwards. A name keeps the count and
    // type it was first given until the buffer is destroyed.
    Result SetMetaData(HBuffer handle, HashValue64 name, const void* values, uint32_t count, ValueType type)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        // The record keeps the count in 8 bits; a larger count would wrap.
        if (count == 0 || count > MAX_VALUE_COUNT || values == 0x0)
            return RESULT_METADATA_INVALID;

        // At most 255 values of 8 bytes, 2040 in all.
        uint32_t size = count * GetSizeForValueType(type);
        MetaData* md = FindMetaData(buffer, name);
        if (md)
        {
            if (md->m_ValueCount != count || md->m_ValueType != (uint8_t)type)
                return RESULT_METADATA_INVALID;
            // Overwrites in place, so pointers from GetMetaData now show the new values. memmove
            // allows the values to come from such a pointer.
            memmove(md->m_Data, values, size);
            return RESULT_OK;
        }

        md = (MetaData*)malloc(sizeof(MetaData));
        void* data = malloc(size);
        // One of the two may have succeeded; free accepts null, so both are released without
        // telling them apart.
        if (md == 0x0 || data == 0x0)
        {
            free(md);
            free(data);
            return RESULT_ALLOCATION_ERROR;
        }
        md->m_Name = name;
        md->m_ValueType = (uint8_t)type;
        md->m_ValueCount = (uint8_t)count;
        md->m_Data = data;
        memcpy(data, values, size);

        if (buffer->m_MetaDataList.Full())
            buffer->m_MetaDataList.OffsetCapacity(2);
        buffer->m_MetaDataList.Push(md);
        return RESULT_OK;
    }

    // Gives the stored values themselves, not a copy; the out arguments are untouched unless the
    // result is RESULT_OK.
    Result GetMetaData(HBuffer handle, HashValue64 name, void** values, uint32_t* count, ValueType* type)
    {
        Buffer* buffer = Lookup(handle);
        if (buffer == 0x0)
            return RESULT_BUFFER_INVALID;
        const MetaData* md = FindMetaData(buffer, name);
        if (md == 0x0)
            return RESULT_METADATA_MISSING;
        *values = md->m_Data;
        *count = md->m_ValueCount;
        *type = (ValueType)md->m_ValueType;
        return RESULT_OK;
    }
}
