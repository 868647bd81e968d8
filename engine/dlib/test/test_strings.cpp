/*
 * Pins down the edge behaviour of the bounded string helpers, the indenting printer and the debug
 * and feature flags of dlib. The string tests work alike: a small buffer is given a known content,
 * the call gets a size that fits, is too small or is zero, and both the return value and the bytes
 * left behind are compared. Zero sizes must leave the buffer as it was, and cut texts must still
 * end in a terminator. The return value tells the caller about the cut: -1 from dmSnPrintf, the
 * full length from the copy, append and trim calls.
 */
#include "dlib/dlib.h"
#include "dlib/dstrings.h"
#include "dlib/pprint.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

TEST(SnPrintf, FitsAndTruncates)
{
    // Four bytes hold three characters and the terminator, so 1234 is cut to "123" and gives -1,
    // where snprintf would give the needed length 4.
    char buffer[4];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(3, dmSnPrintf(buffer, sizeof(buffer), "%s", "abc"));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ(-1, dmSnPrintf(buffer, sizeof(buffer), "%d", 1234));
    EXPECT_STREQ("123", buffer);
    EXPECT_EQ(0, dmSnPrintf(buffer, sizeof(buffer), "%s", ""));
    EXPECT_STREQ("", buffer);

    buffer[0] = 'q';
    EXPECT_EQ(-1, dmSnPrintf(buffer, 0, "abc"));
    EXPECT_EQ('q', buffer[0]);
    EXPECT_EQ(-1, dmSnPrintf(0, 4, "abc"));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-security"
    EXPECT_EQ(-1, dmSnPrintf(buffer, sizeof(buffer), (const char*)0));
#pragma GCC diagnostic pop
}

TEST(StrTok, SplitsLikeStrtokR)
{
    char text[] = ",,a,bc;;d;";
    // A junk cursor proves that a call with a text does not read it; only calls with a null text
    // go on from it.
    char* cursor = (char*)1;
    const char* expected[] = {"a", "bc", "d"};
    char* token = dmStrTok(text, ",;", &cursor);
    for (const char* e : expected)
    {
        ASSERT_NE(nullptr, token);
        EXPECT_STREQ(e, token);
        token = dmStrTok(0, ",;", &cursor);
    }
    EXPECT_EQ(nullptr, token);
    EXPECT_EQ(nullptr, cursor);
    EXPECT_EQ(nullptr, dmStrTok(0, ",;", &cursor)); // stays ended

    // A last token with no delimiter after it clears the cursor at once, not one call later.
    char last[] = "x y";
    EXPECT_STREQ("x", dmStrTok(last, " ", &cursor));
    EXPECT_STREQ("y", dmStrTok(0, " ", &cursor));
    EXPECT_EQ(nullptr, cursor);

    char empty[] = ";;;";
    EXPECT_EQ(nullptr, dmStrTok(empty, ";", &cursor));
}

TEST(StrTokDeathTest, NullArguments)
{
    char text[] = "a";
    char* cursor = 0;
    EXPECT_DEATH(dmStrTok(text, 0, &cursor), "Assertion failed: delim != NULL ");
    EXPECT_DEATH(dmStrTok(text, " ", 0), "Assertion failed: lasts != NULL ");
}

TEST(StrlCpy, Bounds)
{
    char dst[4];
    memset(dst, 'x', sizeof(dst));
    EXPECT_EQ(5u, dmStrlCpy(dst, "hello", 0));
    EXPECT_EQ('x', dst[0]);
    // The result is the source length whatever the size: 5 is not below 4, which tells the caller
    // that "hello" was cut to "hel".
    EXPECT_EQ(5u, dmStrlCpy(dst, "hello", sizeof(dst)));
    EXPECT_STREQ("hel", dst);
    EXPECT_EQ(2u, dmStrlCpy(dst, "hi", sizeof(dst)));
    EXPECT_STREQ("hi", dst);
    EXPECT_EQ(3u, dmStrlCpy(dst, "abc", 1));
    EXPECT_STREQ("", dst);
}

TEST(StrlCat, Bounds)
{
    // size is the whole room of dst, not what is left: with 5, "ab" takes "cd" and the terminator,
    // and the result is the length wanted, 2 + 4 = 6.
    struct Case { const char* dst; const char* src; size_t size; size_t result; const char* text; };
    const Case cases[] = {
        {"ab",   "cd",  8, 4, "abcd"},
        {"ab",   "cdef", 5, 6, "abcd"},
        {"abcd", "ef",  5, 6, "abcd"},
        {"",     "xyz", 2, 3, "x"},
    };
    for (const Case& c : cases)
    {
        char dst[8];
        strcpy(dst, c.dst);
        EXPECT_EQ(c.result, dmStrlCat(dst, c.src, c.size)) << c.dst << "+" << c.src;
        EXPECT_STREQ(c.text, dst) << c.dst << "+" << c.src;
    }

    // No NUL within size: size + strlen(src), dst untouched.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(4u + 2u, dmStrlCat(full, "ef", sizeof(full)));
    EXPECT_EQ(0, memcmp(full, "abcd", 4));
}

TEST(StrTrim, Whitespace)
{
    // result is the length after trimming even if the copy is cut: "  hello  " into 3 bytes gives
    // 5 and leaves "he".
    struct Case { const char* src; size_t dst_size; size_t result; const char* text; };
    const Case cases[] = {
        {"  hello \t\n", 16, 5, "hello"},
        {"hello",        16, 5, "hello"},
        {" \t\r\n\v\f ", 16, 0, ""},
        {"",             16, 0, ""},
        {"  a b  ",      16, 3, "a b"},
        {"  hello  ",    3,  5, "he"},
        {"  hello  ",    1,  5, ""},
    };
    for (const Case& c : cases)
    {
        char dst[16];
        memset(dst, 'x', sizeof(dst));
        EXPECT_EQ(c.result, dmStrTrim(dst, c.dst_size, c.src)) << "'" << c.src << "'";
        EXPECT_STREQ(c.text, dst) << "'" << c.src << "'";
    }
    char untouched[2] = {'x', 0};
    EXPECT_EQ(2u, dmStrTrim(untouched, 0, " ab "));
    EXPECT_STREQ("x", untouched);

    char in_place[] = "  trimmed  ";
    EXPECT_EQ(7u, dmStrTrim(in_place, sizeof(in_place), in_place));
    EXPECT_STREQ("trimmed", in_place);
}

TEST(StrCaseCmp, Ascii)
{
    EXPECT_EQ(0, dmStrCaseCmp("Hello", "hELLO"));
    EXPECT_LT(dmStrCaseCmp("abc", "ABD"), 0);
    EXPECT_GT(dmStrCaseCmp("abcd", "ABC"), 0);
    EXPECT_LT(dmStrCaseCmp("", "a"), 0);
    EXPECT_EQ(0, dmStrCaseCmp("", ""));
    EXPECT_LT(dmStrCaseCmp("[", "a"), 0); // folds to lower case, like strcasecmp
}

TEST(StrError, Texts)
{
    char buffer[128];
    // errno gets a value other than the one asked for, to show that the call leaves it unchanged.
    errno = EAGAIN;
    dmStrError(buffer, sizeof(buffer), ENOENT);
    EXPECT_STREQ("No such file or directory", buffer);
    EXPECT_EQ(EAGAIN, errno);

    dmStrError(buffer, sizeof(buffer), 12345);
    EXPECT_STREQ("Unknown error 12345", buffer);
    EXPECT_EQ(EAGAIN, errno);
    dmStrError(buffer, sizeof(buffer), -7);
    EXPECT_STREQ("Unknown error -7", buffer);

    char small[6];
    dmStrError(small, sizeof(small), ENOENT);
    EXPECT_STREQ("No su", small);

    small[0] = 'q';
    dmStrError(small, 0, ENOENT);
    EXPECT_EQ('q', small[0]);
    dmStrError(0, 16, ENOENT);
}

TEST(PPrint, IndentsLines)
{
    char buffer[128];
    dmPPrint::Printer printer(buffer, sizeof(buffer));
    EXPECT_STREQ("", buffer);
    printer.Printf("{\n");
    printer.Indent(2);
    printer.Printf("a = %d,", 1);
    // Indentation is written only at the start of a line, so this text continues the line with
    // just its own space.
    printer.Printf(" b = %d\n", 2);
    printer.Indent(2);
    printer.Printf("c\n");
    // Indent adds to the current level, here 2 + 2 = 4, and stops at zero instead of going to -6.
    printer.Indent(-10);
    EXPECT_EQ(0, printer.m_Indent);
    printer.Printf("}");
    EXPECT_STREQ("{\n  a = 1, b = 2\n    c\n}", buffer);
    EXPECT_EQ((int)strlen(buffer), printer.m_Cursor);
}

TEST(PPrint, CutsOutput)
{
    char buffer[8];
    dmPPrint::Printer printer(buffer, sizeof(buffer));
    printer.Indent(4);
    // Four spaces and three letters fill the 8 bytes with the terminator; the cursor stays at 7
    // and later calls add nothing.
    printer.Printf("abcdef");
    EXPECT_STREQ("    abc", buffer);
    EXPECT_EQ(7, printer.m_Cursor);
    printer.Printf("more\n");
    printer.Printf("x");
    EXPECT_STREQ("    abc", buffer);
    EXPECT_EQ(7, printer.m_Cursor);

    // Indent larger than the room left: spaces stop at the last byte.
    char tiny[4];
    dmPPrint::Printer indented(tiny, sizeof(tiny));
    indented.Indent(10);
    indented.Printf("x");
    EXPECT_STREQ("   ", tiny);
}

TEST(PPrintDeathTest, Assertions)
{
    char buffer[4];
    EXPECT_DEATH(dmPPrint::Printer(buffer, 0), "Assertion failed: buf_size > 0 ");
    EXPECT_DEATH({
        dmPPrint::Printer printer(buffer, sizeof(buffer));
        printer.m_Cursor = 5;
        printer.Printf("x");
    }, "Assertion failed: m_Cursor <= m_BufferSize ");
}

TEST(DebugMode, FlagAndFeatures)
{
    EXPECT_FALSE(dLib::IsDebugMode());
    dLib::SetDebugMode(true);
    EXPECT_TRUE(dLib::IsDebugMode());
    dLib::SetDebugMode(false);
    EXPECT_FALSE(dLib::IsDebugMode());

    // A mask passes only if each of its bits is supported: 0x1F covers bits 0 to 4, and 0x3F fails
    // for bit 5 alone.
    EXPECT_TRUE(dLib::FeaturesSupported(0));
    EXPECT_TRUE(dLib::FeaturesSupported(0x1F));
    EXPECT_TRUE(dLib::FeaturesSupported(1u << 4));
    EXPECT_FALSE(dLib::FeaturesSupported(1u << 5));
    EXPECT_FALSE(dLib::FeaturesSupported(0x3F));
    EXPECT_FALSE(dLib::FeaturesSupported(0x80000000u));
}
