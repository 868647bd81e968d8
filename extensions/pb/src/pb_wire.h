#ifndef PB_WIRE_H
#define PB_WIRE_H

// Protobuf wire-format reading and writing. Any thread.

#include <stddef.h>
#include <stdint.h>

#include <string>

// The protobuf wire format: varints, fixed-width values and length-prefixed
// slices.
namespace dmPb
{
    enum WireType
    {
        WIRE_VARINT  = 0,
        WIRE_FIXED64 = 1,
        WIRE_BYTES   = 2,
        WIRE_START   = 3,
        WIRE_END     = 4,
        WIRE_FIXED32 = 5,
    };

    struct Slice
    {
        const uint8_t* m_Data;
        size_t         m_Size;
        size_t         m_Pos;

        bool AtEnd() const { return m_Pos >= m_Size; }
        bool ReadVarint(uint64_t* value);
        bool ReadFixed32(uint32_t* value);
        bool ReadFixed64(uint64_t* value);
        bool ReadFloat(float* value);
        bool ReadDouble(double* value);
        // A length-prefixed part, within the slice.
        bool ReadBytes(Slice* part);
        // Skips one value of the wire type; groups to their end, nested at
        // most depth deep.
        bool Skip(uint32_t wire_type, int depth);
    };

    Slice MakeSlice(const void* data, size_t size);

    void WriteVarint(std::string* out, uint64_t value);
    void WriteFixed32(std::string* out, uint32_t value);
    void WriteFixed64(std::string* out, uint64_t value);
    void WriteFloat(std::string* out, float value);
    void WriteDouble(std::string* out, double value);
    void WriteBytes(std::string* out, const void* data, size_t size);
    void WriteTag(std::string* out, uint32_t number, uint32_t wire_type);

    inline uint64_t ZigZag(int64_t v) { return ((uint64_t)v << 1) ^ (uint64_t)(v >> 63); }
    inline int64_t UnZigZag(uint64_t v) { return (int64_t)(v >> 1) ^ -(int64_t)(v & 1); }
}

#endif
