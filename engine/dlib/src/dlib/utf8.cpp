#include "utf8.h"

namespace dmUtf8
{
    static const uint32_t MAX_SEQUENCE = 6;

    // Subtracted from the accumulated bytes for sequences of 1 to 6 bytes.
    static const uint32_t OFFSETS[MAX_SEQUENCE] = {
        0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u,
    };

    static bool IsContinuation(unsigned char byte)
    {
        return (byte & 0xC0) == 0x80;
    }

    uint32_t NextChar(const char** cursor)
    {
        const unsigned char* p = (const unsigned char*)*cursor;
        if (*p == 0)
            return 0;
        uint32_t value = *p++;
        uint32_t length = 1;
        // Continuation bytes past a six-byte sequence start the next call.
        while (length < MAX_SEQUENCE && IsContinuation(*p))
        {
            value = value * 64 + *p++;
            ++length;
        }
        *cursor = (const char*)p;
        return value - OFFSETS[length - 1];
    }

    uint32_t ToUtf8(uint16_t code_point, char* out)
    {
        return CodePointToUtf8(code_point, out);
    }

    uint32_t CodePointToUtf8(uint32_t code_point, char* out)
    {
        if (code_point < 0x80)
        {
            out[0] = (char)code_point;
            return 1;
        }
        if (code_point < 0x800)
        {
            out[0] = (char)(0xC0 | (code_point >> 6));
            out[1] = (char)(0x80 | (code_point & 0x3F));
            return 2;
        }
        if (code_point < 0x10000)
        {
            out[0] = (char)(0xE0 | (code_point >> 12));
            out[1] = (char)(0x80 | ((code_point >> 6) & 0x3F));
            out[2] = (char)(0x80 | (code_point & 0x3F));
            return 3;
        }
        if (code_point > 0x10FFFF)
            return 0;
        out[0] = (char)(0xF0 | (code_point >> 18));
        out[1] = (char)(0x80 | ((code_point >> 12) & 0x3F));
        out[2] = (char)(0x80 | ((code_point >> 6) & 0x3F));
        out[3] = (char)(0x80 | (code_point & 0x3F));
        return 4;
    }

    uint32_t StrLen(const char* text)
    {
        uint32_t count = 0;
        for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
            count += IsContinuation(*p) ? 0 : 1;
        return count;
    }
}
