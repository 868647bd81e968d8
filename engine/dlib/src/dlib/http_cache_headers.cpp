// The header block of a cached HTTP response: written by the client, read back from disk.
// Any thread.

#include "http_cache_headers.h"

#include <string.h>

namespace dmHttpCacheHeaders
{
    static const uint32_t BLOCK_HEADER_SIZE = 4;
    static const uint32_t FIELD_HEADER_SIZE = 4;

    static uint32_t Load16(const uint8_t* p)
    {
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
    }

    static void Store16(uint8_t* p, uint32_t v)
    {
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
    }

    // Makes room for size more bytes, at least doubling the capacity so that adding many fields
    // stays cheap. The first growth gives 256 bytes. The cap at MAX_BLOCK_SIZE holds only because
    // Add has already refused a field that would pass it; a new caller must make the same test
    // first.
    static bool Reserve(dmArray<uint8_t>& block, uint32_t size)
    {
        if (block.Remaining() >= size)
            return true;
        uint32_t capacity = block.Capacity() * 2;
        if (capacity < block.Size() + size)
            capacity = block.Size() + size;
        if (capacity < 256)
            capacity = 256;
        if (capacity > MAX_BLOCK_SIZE)
            capacity = MAX_BLOCK_SIZE;
        block.SetCapacity(capacity);
        return true;
    }

    void Begin(dmArray<uint8_t>& block, int status)
    {
        // The size goes back to 0 but the capacity stays, so one array can serve response after
        // response without a new allocation.
        block.SetSize(0);
        if (!Reserve(block, BLOCK_HEADER_SIZE))
            return;
        block.SetSize(BLOCK_HEADER_SIZE);
        Store16(block.Begin(), (uint32_t)status);
        Store16(block.Begin() + 2, 0);
    }

    bool Add(dmArray<uint8_t>& block, const char* name, const char* value)
    {
        size_t name_length = strlen(name), value_length = strlen(value);
        if (block.Size() < BLOCK_HEADER_SIZE || name_length > 0xffff || value_length > 0xffff)
            return false;
        uint32_t count = Load16(block.Begin() + 2);
        // Both NUL bytes count: name "ETag" with a value of 3 characters takes 4 + 4 + 1 + 3 + 1 =
        // 13 bytes. The sum is 64 bits wide so that the limit test below cannot wrap.
        uint64_t size = FIELD_HEADER_SIZE + name_length + 1 + value_length + 1;
        if (count == 0xffff || block.Size() + size > MAX_BLOCK_SIZE || !Reserve(block, (uint32_t)size))
            return false;
        uint8_t* p = block.End();
        Store16(p, (uint32_t)name_length);
        Store16(p + 2, (uint32_t)value_length);
        memcpy(p + FIELD_HEADER_SIZE, name, name_length + 1);
        memcpy(p + FIELD_HEADER_SIZE + name_length + 1, value, value_length + 1);
        block.SetSize(block.Size() + (uint32_t)size);
        // The count is raised last, after the field's bytes are in place, so each refusal above
        // leaves a block that still reads correctly.
        Store16(block.Begin() + 2, count + 1);
        return true;
    }

    static bool IsNameByte(uint8_t c)
    {
        return c > 0x20 && c != 0x7f && c != ':';
    }

    static bool IsValueByte(uint8_t c)
    {
        return c != '\r' && c != '\n' && c != 0;
    }

    static bool AllOf(const uint8_t* p, uint32_t length, bool (*test)(uint8_t))
    {
        for (uint32_t i = 0; i < length; ++i)
        {
            if (!test(p[i]))
                return false;
        }
        return true;
    }

    // Walks the fields; with fn null only checks them.
    static bool Walk(const uint8_t* block, uint32_t size, FieldFn fn, void* context)
    {
        // The caller must have checked that the block holds its 4-byte header.
        uint32_t count = Load16(block + 2);
        uint32_t at = BLOCK_HEADER_SIZE;
        for (uint32_t i = 0; i < count; ++i)
        {
            // at never passes size, because a field is stepped over only after it was found to
            // fit, so this unsigned subtraction cannot wrap.
            if (size - at < FIELD_HEADER_SIZE)
                return false;
            uint32_t name_length = Load16(block + at), value_length = Load16(block + at + 2);
            uint32_t field_size = FIELD_HEADER_SIZE + name_length + 1 + value_length + 1;
            if (size - at < field_size)
                return false;
            const uint8_t* name = block + at + FIELD_HEADER_SIZE;
            const uint8_t* value = name + name_length + 1;
            if (name_length == 0 || !AllOf(name, name_length, IsNameByte) || name[name_length] != 0 ||
                !AllOf(value, value_length, IsValueByte) || value[value_length] != 0)
                return false;
            if (fn)
                fn(context, (const char*)name, (const char*)value);
            at += field_size;
        }
        return at == size;
    }

    bool Read(const uint8_t* block, uint32_t size, int* status, FieldFn fn, void* context)
    {
        if (size < BLOCK_HEADER_SIZE || size > MAX_BLOCK_SIZE)
            return false;
        uint32_t s = Load16(block);
        // The first walk has no callback and checks the whole block; fields are handed out by a
        // second walk. A fault in the last field therefore cannot leave the caller with half of
        // the fields.
        if ((s != 200 && s != 206) || !Walk(block, size, 0, 0))
            return false;
        *status = (int)s;
        Walk(block, size, fn, context);
        return true;
    }
}
