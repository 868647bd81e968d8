#ifndef DM_DDF_OUTPUTSTREAM_H
#define DM_DDF_OUTPUTSTREAM_H

// The wire-format writer: varints, tags, fixed values and strings. Any thread.

#include <stdint.h>

#include "ddf.h"

namespace dmDDF
{
    // Length of the varint encoding of a value.
    uint32_t VarIntSize(uint64_t value);

    // Wire-format encoders over a save function. Each hands its bytes to the
    // function in one call (WriteString: length, then text) and returns
    // whether they were taken.
    class OutputStream
    {
    public:
        OutputStream(SaveFunction save_function, void* context);

        bool Write(const void* buffer, uint32_t length);
        bool WriteTag(uint32_t number, uint32_t wire_type);
        bool WriteVarInt32(uint32_t value);
        bool WriteVarInt32SignExtended(int32_t value);
        bool WriteVarInt64(uint64_t value);
        bool WriteFloat(float value);
        bool WriteDouble(double value);
        bool WriteBool(uint8_t value);
        bool WriteString(const char* str);

    private:
        SaveFunction m_SaveFunction;
        void*        m_Context;
    };
}

#endif
