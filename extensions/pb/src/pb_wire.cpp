// Reading and writing of wire-format values.
#include <string.h>

#include "pb_wire.h"

namespace dmPb
{
    // Reads and writes protobuf wire values: varints, little-endian fixed-width numbers,
    // length-prefixed bytes and tags. Reading goes through a Slice, a cursor over memory it does
    // not own, whose methods advance m_Pos and return false when the bytes run out or make no
    // sense. Writing appends to a string, with the wider writers built on WriteVarint and
    // WriteFixed32. A Slice is usable only while the bytes behind it exist.
    Slice MakeSlice(const void* data, size_t size)
    {
        return Slice{(const uint8_t*)data, size, 0};
    }

    // Seven bits per byte, lowest group first: 0x96 0x01 gives 22 + (1 << 7) = 150. On failure
    // value is untouched, but m_Pos may have moved.
    bool Slice::ReadVarint(uint64_t* value)
    {
        uint64_t result = 0;
        for (int shift = 0; shift < 64; shift += 7)
        {
            if (m_Pos >= m_Size)
                return false;
            const uint8_t byte = m_Data[m_Pos++];
            result |= (uint64_t)(byte & 0x7f) << shift;
            if (!(byte & 0x80))
            {
                *value = result;
                return true;
            }
        }
        return false; // more than ten bytes
    }

    bool Slice::ReadFixed32(uint32_t* value)
    {
        // The first test keeps the unsigned subtraction from wrapping round.
        if (m_Pos > m_Size || m_Size - m_Pos < 4)
            return false;
        const uint8_t* p = m_Data + m_Pos;
        *value = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        m_Pos += 4;
        return true;
    }

    bool Slice::ReadFixed64(uint64_t* value)
    {
        uint32_t low = 0, high = 0;
        // Checking all eight bytes first means a short slice is left unmoved and the two reads
        // below can't fail.
        if (m_Pos > m_Size || m_Size - m_Pos < 8)
            return false;
        ReadFixed32(&low);
        ReadFixed32(&high);
        *value = (uint64_t)high << 32 | low;
        return true;
    }

    bool Slice::ReadFloat(float* value)
    {
        uint32_t bits = 0;
        if (!ReadFixed32(&bits))
            return false;
        memcpy(value, &bits, sizeof(bits));
        return true;
    }

    bool Slice::ReadDouble(double* value)
    {
        uint64_t bits = 0;
        if (!ReadFixed64(&bits))
            return false;
        memcpy(value, &bits, sizeof(bits));
        return true;
    }

    bool Slice::ReadBytes(Slice* part)
    {
        uint64_t length = 0;
        // Comparing with what remains avoids the overflow that m_Pos + length could have, and
        // makes the narrowing to size_t lossless.
        if (!ReadVarint(&length) || length > m_Size - m_Pos)
            return false;
        *part = Slice{m_Data + m_Pos, (size_t)length, 0};
        m_Pos += (size_t)length;
        return true;
    }

    // Expects the tag to have been read already. Only groups use depth: each nested one gets one
    // less, which bounds the recursion, and a group met at 0 fails.
    bool Slice::Skip(uint32_t wire_type, int depth)
    {
        uint64_t ignored = 0;
        uint32_t ignored32 = 0;
        Slice part;
        switch (wire_type)
        {
        case WIRE_VARINT:
            return ReadVarint(&ignored);
        case WIRE_FIXED64:
            return ReadFixed64(&ignored);
        case WIRE_BYTES:
            return ReadBytes(&part);
        case WIRE_FIXED32:
            return ReadFixed32(&ignored32);
        case WIRE_START:
            if (depth <= 0)
                return false;
            for (;;)
            {
                uint64_t tag = 0;
                if (!ReadVarint(&tag))
                    return false;
                if ((tag & 7) == WIRE_END)
                    return true;
                if (!Skip((uint32_t)(tag & 7), depth - 1))
                    return false;
            }
        default:
            return false;
        }
    }

    void WriteVarint(std::string* out, uint64_t value)
    {
        while (value >= 0x80)
        {
            // The cast keeps the low eight bits, with the top one set to say more follow: 300
            // becomes 0xAC 0x02.
            out->push_back((char)(value | 0x80));
            value >>= 7;
        }
        out->push_back((char)value);
    }

    void WriteFixed32(std::string* out, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out->push_back((char)(value >> (8 * i)));
    }

    void WriteFixed64(std::string* out, uint64_t value)
    {
        WriteFixed32(out, (uint32_t)value);
        WriteFixed32(out, (uint32_t)(value >> 32));
    }

    void WriteFloat(std::string* out, float value)
    {
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        WriteFixed32(out, bits);
    }

    void WriteDouble(std::string* out, double value)
    {
        uint64_t bits;
        memcpy(&bits, &value, sizeof(bits));
        WriteFixed64(out, bits);
    }

    void WriteBytes(std::string* out, const void* data, size_t size)
    {
        WriteVarint(out, size);
        out->append((const char*)data, size);
    }

    void WriteTag(std::string* out, uint32_t number, uint32_t wire_type)
    {
        // Widened before the shift so no high bits are lost. Field 1 with wire type 2 gives 0x0A.
        WriteVarint(out, (uint64_t)number << 3 | wire_type);
    }
}
