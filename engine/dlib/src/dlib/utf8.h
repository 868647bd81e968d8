#ifndef DM_UTF8_H
#define DM_UTF8_H

#include <stddef.h>
#include <stdint.h>

// UTF-8 decoding and encoding. Decoding does not validate: malformed text
// decodes to some value, never reading past the terminating NUL.
namespace dmUtf8
{
    // Decodes the code point at *cursor and advances past it. At the NUL
    // returns 0 without advancing.
    uint32_t NextChar(const char** cursor);

    // Encodes a 16-bit code point into out (1-3 bytes, no NUL); returns the
    // byte count.
    uint32_t ToUtf8(uint16_t code_point, char* out);

    // Encodes any code point up to 0x10FFFF into out (1-4 bytes, no NUL);
    // returns the byte count, 0 (nothing written) for larger values.
    uint32_t CodePointToUtf8(uint32_t code_point, char* out);

    // Number of code points: bytes that are not continuation bytes.
    uint32_t StrLen(const char* text);

    // Length of the well-formed sequence at text, of at most left bytes; 0
    // when it is malformed (overlong forms, surrogates and values past
    // U+10FFFF included).
    uint32_t SequenceLength(const char* text, size_t left);
}

#endif
