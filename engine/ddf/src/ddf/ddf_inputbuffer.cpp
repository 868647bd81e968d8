// The bounds-checked reader of wire-format values. Any thread (one buffer each).

#include "ddf_inputbuffer.h"

#include <string.h>

namespace dmDDF
{
    InputBuffer::InputBuffer()
    : m_Start(0)
    , m_End(0)
    , m_Current(0)
    {
    }

    InputBuffer::InputBuffer(const char* buffer, uint32_t buffer_size)
    : m_Start(buffer)
    , m_End(buffer + buffer_size)
    , m_Current(buffer)
    {
    }

    uint32_t InputBuffer::Tell() const
    {
        return (uint32_t)(m_Current - m_Start);
    }

    bool InputBuffer::Eof() const
    {
        return m_Current == m_End;
    }

    // Compares size with the bytes left before moving, so a huge length cannot push m_Current past
    // m_End. With 3 bytes left, Skip(3) succeeds and Skip(4) fails.
    bool InputBuffer::Skip(uint32_t size)
    {
        if (size > (uint32_t)(m_End - m_Current))
            return false;
        m_Current += size;
        return true;
    }

    // Hands out a pointer into the input, not a copy: it holds only as long as the caller's buffer
    // does.
    bool InputBuffer::Read(uint32_t size, const char** data)
    {
        const char* start = m_Current;
        if (!Skip(size))
            return false;
        *data = start;
        return true;
    }

    bool InputBuffer::ReadVarInt64(uint64_t* value)
    {
        uint64_t result = 0;
        const char* p = m_Current;
        for (uint32_t i = 0; i < 10 && p < m_End; ++i)
        {
            uint8_t b = (uint8_t)*p++;
            // Seven bits per byte, lowest group first: AC 02 gives 44 + (2 << 7) = 300.
            result |= (uint64_t)(b & 0x7f) << (7 * i);
            if ((b & 0x80) == 0)
            {
                // The position moves only once a final byte is found, so a value that is cut short
                // or exceeds ten bytes leaves it unchanged.
                m_Current = p;
                *value = result;
                return true;
            }
        }
        return false;
    }

    bool InputBuffer::ReadVarInt32(uint32_t* value)
    {
        uint64_t v;
        if (!ReadVarInt64(&v))
            return false;
        *value = (uint32_t)v;
        return true;
    }

    bool InputBuffer::ReadFixed32(uint32_t* value)
    {
        const char* data;
        if (!Read(4, &data))
            return false;
        // Copied bytewise because the value may sit at an unaligned address in the input.
        memcpy(value, data, 4);
        return true;
    }

    bool InputBuffer::ReadFixed64(uint64_t* value)
    {
        const char* data;
        if (!Read(8, &data))
            return false;
        memcpy(value, data, 8);
        return true;
    }

    bool InputBuffer::Split(uint32_t size, InputBuffer* sub)
    {
        const char* data;
        if (!Read(size, &data))
            return false;
        // Sharing the outer start keeps Tell unique per nested range, which the array counts rely
        // on.
        sub->m_Start = m_Start;
        sub->m_Current = data;
        sub->m_End = data + size;
        return true;
    }
}
