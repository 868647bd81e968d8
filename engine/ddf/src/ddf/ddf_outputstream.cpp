// The wire-format writer: varints, tags, fixed values and strings. Any thread.

#include "ddf_outputstream.h"

#include <string.h>

namespace dmDDF
{
    // Turns values into wire-format bytes and passes them straight to a save function, with no
    // buffering between calls. The tag and integer writers all end in WriteVarInt64, and every
    // writer reaches the save function through Write. VarIntSize follows the same loop without
    // writing, so sizes worked out beforehand match the bytes written later; the two loops must
    // change together.
    uint32_t VarIntSize(uint64_t value)
    {
        uint32_t size = 1;
        while (value >= 0x80)
        {
            value >>= 7;
            ++size;
        }
        return size;
    }

    OutputStream::OutputStream(SaveFunction save_function, void* context)
    : m_SaveFunction(save_function)
    , m_Context(context)
    {
    }

    bool OutputStream::Write(const void* buffer, uint32_t length)
    {
        return m_SaveFunction(m_Context, buffer, length);
    }

    bool OutputStream::WriteVarInt64(uint64_t value)
    {
        uint8_t buffer[10];
        uint32_t n = 0;
        // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300
        // becomes 0xAC 0x02. A full 64-bit value needs ten bytes, which is the buffer's size.
        while (value >= 0x80)
        {
            buffer[n++] = (uint8_t)(value | 0x80);
            value >>= 7;
        }
        buffer[n++] = (uint8_t)value;
        return Write(buffer, n);
    }

    bool OutputStream::WriteVarInt32(uint32_t value)
    {
        return WriteVarInt64(value);
    }

    bool OutputStream::WriteVarInt32SignExtended(int32_t value)
    {
        // Widening through int64_t copies the sign upwards, so -1 takes ten bytes, not five.
        return WriteVarInt64((uint64_t)(int64_t)value);
    }

    bool OutputStream::WriteTag(uint32_t number, uint32_t wire_type)
    {
        return WriteVarInt32((number << 3) | wire_type);
    }

    bool OutputStream::WriteFloat(float value)
    {
        uint8_t buffer[4];
        memcpy(buffer, &value, sizeof(buffer));
        return Write(buffer, sizeof(buffer));
    }

    bool OutputStream::WriteDouble(double value)
    {
        uint8_t buffer[8];
        memcpy(buffer, &value, sizeof(buffer));
        return Write(buffer, sizeof(buffer));
    }

    bool OutputStream::WriteBool(uint8_t value)
    {
        return Write(&value, 1);
    }

    bool OutputStream::WriteString(const char* str)
    {
        // Null is written like an empty text, as a length of 0.
        if (!str)
            return WriteVarInt32(0);
        uint32_t length = (uint32_t)strlen(str);
        return WriteVarInt32(length) && Write(str, length);
    }
}
