/*
 * Checks how texts are quoted as JSON and how an object builder writes its members. Bad input does
 * not stop the output: invalid bytes and numbers are replaced or copied, and the failure is
 * reported separately, by a return value, a flag or an error text.
 */
#include "dlib/json_writer.h"

#include <math.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

// By default each undecodable byte becomes one U+FFFD (EF BF BD), so the two bytes of a cut
// sequence give two of them, and the call returns false. DEL and slash are copied as they are.
TEST(JsonWriter, QuotesTextsAndChecksUtf8)
{
    struct Case
    {
        // A std::string, so that a text can contain a zero byte; such cases pass their length
        // explicitly.
        std::string m_Text;
        const char* m_Json;
        bool m_Valid;
    };
    const Case cases[] = {
        {"plain", "\"plain\"", true},
        {"a\"b\\c/", "\"a\\\"b\\\\c/\"", true},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\"", true},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\"", true},
        {std::string("nul\0x", 5), "\"nul\\u0000x\"", true},
        {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x92\x8E", "\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x92\x8E\"", true},
        {"bad \xFF end", "\"bad \xEF\xBF\xBD end\"", false},
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        {"too big \xF4\x90\x80\x80", "\"too big \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        {"", "\"\"", true},
    };
    for (const Case& c : cases)
    {
        // The bracket shows that the quoted text is appended to what the string already holds.
        std::string out = "[";
        EXPECT_EQ(c.m_Valid, dmJson::AppendQuoted(&out, c.m_Text)) << c.m_Json;
        EXPECT_EQ(std::string("[") + c.m_Json, out);
    }
}

// json.encode's table escapes slash and DEL too and copies every byte of
// 0x80 and above; the worst case fills MaxQuotedLength exactly.
TEST(JsonWriter, FlagsGiveTheScriptEncodersTable)
{
    const uint32_t flags = dmJson::QUOTE_ESCAPE_SLASH_AND_DEL | dmJson::QUOTE_COPY_INVALID_UTF8;
    std::string out;
    // Copying the invalid byte does not hide it: the result is still false.
    EXPECT_FALSE(dmJson::AppendQuoted(&out, std::string("\t/\x01\x7f\xFF\xC3\xBC", 7), flags));
    EXPECT_EQ("\"\\t\\/\\u0001\\u007f\xFF\xC3\xBC\"", out);

    const std::string worst(5, '\x01');
    char buffer[64];
    memset(buffer, '#', sizeof(buffer));
    bool utf8 = false;
    size_t written = dmJson::WriteQuoted(buffer, worst.data(), worst.size(), flags, &utf8);
    EXPECT_EQ(dmJson::MaxQuotedLength(worst.size()), written);
    EXPECT_TRUE(utf8);
    // The byte after the written text still has its fill, so no terminator is added.
    EXPECT_EQ('#', buffer[written]);
}

// Members come out in the order they were added, and a null passed to TextIfSet leaves its member
// out.
TEST(JsonWriter, ObjectsKeepOrderAndNameWhatFailed)
{
    dmJson::Object inner;
    inner.Text("k", "v");
    dmJson::Object object;
    object.Text("t", "x").TextIfSet("absent", 0).TextIfSet("present", "p").Integer("i", -3).Boolean("b", true);
    object.Number("n", 0.5).Texts("a", {"1", "2"}).Member("o", inner);
    std::string json, error;
    ASSERT_TRUE(object.Write(&json, &error)) << error;
    EXPECT_EQ("{\"t\":\"x\",\"present\":\"p\",\"i\":-3,\"b\":true,\"n\":0.5,\"a\":[\"1\",\"2\"],\"o\":{\"k\":\"v\"}}", json);

    struct Case
    {
        dmJson::Object m_Object;
        const char* m_Error;
        const char* m_Json;
    };
    dmJson::Object bad_text;
    // Two members are bad here, and the error names the first.
    bad_text.Text("name", "x\xFF").Number("later", NAN);
    dmJson::Object bad_number;
    bad_number.Number("n", INFINITY);
    dmJson::Object nested;
    // The failure of an inner object has to surface when the outer one is written.
    nested.Member("inner", dmJson::Object().Number("n", NAN));
    const Case cases[] = {
        {bad_text, "The text of the member \"name\" is not valid UTF-8.", "{\"name\":\"x\xEF\xBF\xBD\",\"later\":0}"},
        {bad_number, "Invalid number value (infinite) in JSON write", "{\"n\":0}"},
        {nested, "Invalid number value (NaN) in JSON write", "{\"inner\":{\"n\":0}}"},
    };
    for (const Case& c : cases)
    {
        // A failed Write must leave the target string as it was, while Json() still returns the
        // text with its replacements.
        json = "unchanged";
        EXPECT_FALSE(c.m_Object.Write(&json, &error)) << c.m_Error;
        EXPECT_EQ("unchanged", json);
        EXPECT_EQ(c.m_Error, error);
        EXPECT_EQ(c.m_Json, c.m_Object.Json());
    }
}
