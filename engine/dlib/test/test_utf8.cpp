/*
 * Checks UTF-8 decoding, encoding and counting against tables of hand-written byte strings.
 * Decoding moves a caller's cursor, so the tests compare both the returned code point and the
 * distance moved. The encoding tests feed their output back into the decoder, so a mistake there
 * can fail them too. Malformed and truncated input is checked mainly for where the cursor stops.
 */
#include "dlib/utf8.h"

#include <gtest/gtest.h>

#include <string.h>

TEST(Utf8, NextChar)
{
    // For example, E2 82 AC carries the payloads 2, 2 and 0x2C, and 2 << 12 | 2 << 6 | 0x2C is
    // 0x20AC. The last row proves that the following z is not consumed.
    struct Case { const char* text; uint32_t code_point; uint32_t advance; };
    const Case cases[] = {
        {"a",                       0x61,     1},
        {"\xC3\xA9",                0xE9,     2},
        {"\xE2\x82\xAC",            0x20AC,   3},
        {"\xF0\x9F\x98\x80",        0x1F600,  4},
        {"\xF8\x88\x80\x80\x80",    0x200000, 5},
        {"\xFC\x84\x80\x80\x80\x80", 0x4000000, 6},
        {"\xC3\xA9z",               0xE9,     2},
    };
    for (const Case& c : cases)
    {
        const char* cursor = c.text;
        EXPECT_EQ(c.code_point, dmUtf8::NextChar(&cursor)) << c.text;
        EXPECT_EQ(c.advance, (uint32_t)(cursor - c.text)) << c.text;
    }

    const char* end = "";
    // At the terminator the decoder returns 0 and must not advance; otherwise a repeated call
    // would read past the string.
    EXPECT_EQ(0u, dmUtf8::NextChar(&end));
    EXPECT_EQ(0, *end);
}

TEST(Utf8, NextCharMalformed)
{
    // A lead byte followed by more continuation bytes than any sequence
    // holds: at most six bytes per call, never past the NUL.
    const char text[] = "\xC3\x80\x80\x80\x80\x80\x80\x80\x80";
    const char* cursor = text;
    int calls = 0;
    // Nine bytes at six or fewer per call need at least two calls. The third returns 0 at the NUL
    // and ends the loop uncounted.
    while (dmUtf8::NextChar(&cursor) != 0 || *cursor)
    {
        ASSERT_LE(cursor, text + strlen(text));
        ASSERT_LT(++calls, 16);
    }
    EXPECT_EQ(text + strlen(text), cursor);
    EXPECT_EQ(2, calls);

    // A truncated sequence stops at the NUL.
    const char truncated[] = "\xE2\x82";
    cursor = truncated;
    dmUtf8::NextChar(&cursor);
    EXPECT_EQ(truncated + 2, cursor);
    EXPECT_EQ(0u, dmUtf8::NextChar(&cursor));
}

TEST(Utf8, ToUtf8RoundTrip)
{
    struct Case { uint16_t code_point; const char* bytes; };
    const Case cases[] = {
        {0x41,   "A"},
        {0x7F,   "\x7F"},
        {0x80,   "\xC2\x80"},
        {0xE9,   "\xC3\xA9"},
        {0x7FF,  "\xDF\xBF"},
        {0x800,  "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
    };
    for (const Case& c : cases)
    {
        // Three bytes at most plus a terminator, which the zero fill supplies for the string
        // comparison.
        char out[4] = {};
        uint32_t n = dmUtf8::ToUtf8(c.code_point, out);
        EXPECT_EQ(strlen(c.bytes), n) << c.code_point;
        EXPECT_STREQ(c.bytes, out) << c.code_point;
        const char* cursor = out;
        EXPECT_EQ(c.code_point, dmUtf8::NextChar(&cursor)) << c.code_point;
    }
}

TEST(Utf8, CodePointToUtf8)
{
    struct Case { uint32_t code_point; const char* bytes; };
    const Case cases[] = {
        {0x41,     "A"},
        {0xE9,     "\xC3\xA9"},
        {0xFFFF,   "\xEF\xBF\xBF"},
        {0x10000,  "\xF0\x90\x80\x80"},
        {0x1F600,  "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases)
    {
        char out[5] = {};
        uint32_t n = dmUtf8::CodePointToUtf8(c.code_point, out);
        EXPECT_EQ(strlen(c.bytes), n) << c.code_point;
        EXPECT_STREQ(c.bytes, out) << c.code_point;
        const char* cursor = out;
        EXPECT_EQ(c.code_point, dmUtf8::NextChar(&cursor)) << c.code_point;
    }

    // Beyond the last code point nothing is written.
    char out[5] = {'x', 0};
    EXPECT_EQ(0u, dmUtf8::CodePointToUtf8(0x110000, out));
    EXPECT_STREQ("x", out);
}

TEST(Utf8, StrLen)
{
    EXPECT_EQ(2u, dmUtf8::StrLen("a\xC3\xA9"));
    EXPECT_EQ(0u, dmUtf8::StrLen(""));
    // Eight bytes, 3 + 4 + 1, count as three characters.
    EXPECT_EQ(3u, dmUtf8::StrLen("\xE2\x82\xAC\xF0\x9F\x98\x80x"));
}
