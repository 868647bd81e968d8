// UTF-8 decoding, encoding and validation. Any thread.

#include "utf8.h"

namespace dmUtf8
{
    // Upper bound on the bytes NextChar takes in one call and also the size of OFFSETS, so length
    // - 1 stays a valid index.
    static const uint32_t MAX_SEQUENCE = 6;

    // Subtracted from the accumulated bytes for sequences of 1 to 6 bytes.
    static const uint32_t OFFSETS[MAX_SEQUENCE] = {
        0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u,
    };

    static bool IsContinuation(unsigned char byte)
    {
        return (byte & 0xC0) == 0x80;
    }

    // The length comes from counting the continuation bytes that follow, not from the lead byte.
    // For C3 A9 the sum is 195 * 64 + 169 = 12649; subtracting 0x3080 (12416) removes the marker
    // bits and leaves 233, U+00E9.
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
            // The sum may wrap at 32 bits for the longest sequences; the last offset is reduced
            // the same way, so the subtraction still fits.
            value = value * 64 + *p++;
            ++length;
        }
        *cursor = (const char*)p;
        return value - OFFSETS[length - 1];
    }

    uint32_t ToUtf8(uint16_t code_point, char* out)
    {
        // A 16-bit value stays below 0x10000, so at most three bytes are written; surrogates are
        // encoded like other values.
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
            // 0x20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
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

    uint32_t SequenceLength(const char* text, size_t left)
    {
        const unsigned char* bytes = (const unsigned char*)text;
        // Read before left is looked at, so text needs at least one readable byte.
        unsigned char c = bytes[0];
        if (c < 0x80)
            return 1;
        uint32_t length;
        uint32_t code_point;
        if ((c & 0xE0) == 0xC0)
            length = 2, code_point = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            length = 3, code_point = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            length = 4, code_point = c & 0x07;
        else
            return 0;
        // Has to come before the loop, which would otherwise read beyond left.
        if (length > left)
            return 0;
        for (uint32_t i = 1; i < length; ++i)
        {
            if (!IsContinuation(bytes[i]))
                return 0;
            code_point = (code_point << 6) | (bytes[i] & 0x3F);
        }
        static const uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused as overlong.
        if (code_point < SMALLEST[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
            return 0;
        return length;
    }
}
