// Base64 encoding and decoding. Any thread.

#include "dlib/crypt.h"

namespace dmCrypt
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Written to *dst_len to tell a real failure from a size query, as both return false.
    static const uint32_t INVALID_SIZE = 0xffffffffu;

    // 6-bit value of an alphabet character, -1 for "=", -2 for any other.
    static int DecodeChar(uint8_t c)
    {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        if (c == '=') return -1;
        return -2;
    }

    // *dst_len is the buffer size on entry and the result size on return. Passing 0 asks for the
    // size needed and returns false without writing to dst.
    bool Base64Encode(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len)
    {
        // Every started group of 3 bytes gives 4 characters, plus a terminator: 5 bytes need 4 * 2
        // + 1 = 9. The 64-bit sum cannot wrap.
        uint64_t needed = 4 * (((uint64_t)src_len + 2) / 3) + 1;
        if (needed >= INVALID_SIZE)
        {
            *dst_len = INVALID_SIZE;
            return false;
        }
        if (*dst_len == 0)
        {
            *dst_len = (uint32_t)needed;
            return false;
        }
        if (*dst_len < needed)
        {
            *dst_len = INVALID_SIZE;
            return false;
        }

        uint8_t* out = dst;
        uint32_t i = 0;
        // Subtracting keeps the test right near the top of the 32-bit range, where i + 3 could
        // wrap.
        for (; src_len - i >= 3; i += 3)
        {
            // Three bytes make 24 bits, cut into four 6-bit indices: "Man" becomes "TWFu".
            uint32_t v = ((uint32_t)src[i] << 16) | ((uint32_t)src[i + 1] << 8) | src[i + 2];
            *out++ = ALPHABET[(v >> 18) & 63];
            *out++ = ALPHABET[(v >> 12) & 63];
            *out++ = ALPHABET[(v >> 6) & 63];
            *out++ = ALPHABET[v & 63];
        }
        uint32_t rest = src_len - i;
        if (rest > 0)
        {
            // The missing low bytes count as zero, so "M" becomes "TQ==" and "Ma" becomes "TWE=".
            uint32_t v = (uint32_t)src[i] << 16;
            if (rest == 2)
                v |= (uint32_t)src[i + 1] << 8;
            *out++ = ALPHABET[(v >> 18) & 63];
            *out++ = ALPHABET[(v >> 12) & 63];
            *out++ = rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
            *out++ = '=';
        }
        *out = 0;
        *dst_len = (uint32_t)(needed - 1);
        // The length returned leaves out the terminator, so it is one less than a size query
        // reports.
        return true;
    }

    // Counts the alphabet characters of src; false when one follows padding
    // or the count leaves a single character over.
    static bool CountDigits(const uint8_t* src, uint32_t src_len, uint32_t* digits)
    {
        uint32_t count = 0;
        bool padding = false;
        for (uint32_t i = 0; i < src_len; ++i)
        {
            // Characters outside the alphabet, such as line breaks, are skipped, even after
            // padding.
            int v = DecodeChar(src[i]);
            if (v >= 0)
            {
                if (padding)
                    return false;
                ++count;
            }
            else if (v == -1)
            {
                padding = true;
            }
        }
        *digits = count;
        // One left over character holds 6 bits, too few for a byte.
        return count % 4 != 1;
    }

    // Uses *dst_len as Base64Encode does, but writes no terminator and counts none.
    bool Base64Decode(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len)
    {
        if (src_len == 0)
        {
            *dst_len = 0;
            return true;
        }
        // Padding up to a multiple of 4 only adds "=" after the last digit,
        // which the count below already allows for.
        uint32_t digits;
        if (!CountDigits(src, src_len, &digits))
        {
            *dst_len = INVALID_SIZE;
            return false;
        }
        // Left over digits give one byte fewer than their number: 6 digits give 3 + 1 = 4 bytes, 7
        // give 5.
        uint32_t decoded = digits / 4 * 3 + (digits % 4 == 0 ? 0 : digits % 4 - 1);
        if (*dst_len == 0)
        {
            *dst_len = decoded;
            return false;
        }
        if (*dst_len < decoded)
        {
            *dst_len = INVALID_SIZE;
            return false;
        }

        uint32_t bits = 0;
        uint32_t bit_count = 0;
        uint8_t* out = dst;
        for (uint32_t i = 0; i < src_len; ++i)
        {
            int v = DecodeChar(src[i]);
            if (v < 0)
                continue;
            // Older bits are shifted up and out, and the cast to a byte below drops those already
            // written.
            bits = (bits << 6) | (uint32_t)v;
            bit_count += 6;
            // At most one byte is ready per digit. For "TWE" the count goes 6, 12 (one byte out, 4
            // left), 10 (one byte out, 2 left), and the last 2 bits are dropped.
            if (bit_count >= 8)
            {
                bit_count -= 8;
                *out++ = (uint8_t)(bits >> bit_count);
            }
        }
        *dst_len = decoded;
        return true;
    }
}
