#ifndef DM_DDF_INPUTBUFFER_H
#define DM_DDF_INPUTBUFFER_H

// The bounds-checked reader of wire-format values. Any thread (one buffer each).

#include <stdint.h>

namespace dmDDF
{
    // Reads wire-format values from a byte range. Every read checks the
    // range and fails without moving when the value runs past its end.
    class InputBuffer
    {
    public:
        InputBuffer();
        InputBuffer(const char* buffer, uint32_t buffer_size);

        // Position as an offset from the start of the outermost input.
        uint32_t Tell() const;
        bool Eof() const;

        bool Skip(uint32_t size);
        bool Read(uint32_t size, const char** data);
        bool ReadVarInt32(uint32_t* value); // keeps the low 32 bits
        bool ReadVarInt64(uint64_t* value);
        bool ReadFixed32(uint32_t* value);
        bool ReadFixed64(uint64_t* value);

        // Moves the next size bytes into sub, which shares this input's start.
        bool Split(uint32_t size, InputBuffer* sub);

    private:
        const char* m_Start;
        const char* m_End;
        const char* m_Current;
    };
}

#endif
