// The JSON text the social bridge hands to scripts: escaped texts, and
// failures for texts that are not UTF-8.

#include <string>

#include <gtest/gtest.h>

#include "social_json.h"

using dmSocial::JsonObject;

TEST(SocialJson, QuotesTexts)
{
    struct Case
    {
        std::string m_Text;
        const char* m_Json;
        bool        m_Valid;
    };
    const Case cases[] = {
        {"plain", "\"plain\"", true},
        {"a\"b\\c/", "\"a\\\"b\\\\c/\"", true},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\"", true},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\"", true},
        {std::string("nul\0x", 5), "\"nul\\u0000x\"", true},
        {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x92\x8E", "\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x92\x8E\"", true},
        {"bad \xFF end", "\"bad \xEF\xBF\xBD end\"", false},
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        {"too big \xF4\x90\x80\x80", "\"too big \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
    };
    for (const Case& c : cases)
    {
        std::string out;
        EXPECT_EQ(c.m_Valid, dmSocial::JsonQuote(c.m_Text, &out)) << c.m_Json;
        EXPECT_EQ(c.m_Json, out);
    }
}

TEST(SocialJson, WritesObjectsInOrderAndFailsOnBadText)
{
    JsonObject data;
    data.Texts("to", {"a", "b\"c"}).Text("request", "r1");
    data.TextObject("extras", std::map<std::string, std::string>{{"k", "v"}});
    data.Texts("none", std::vector<std::string>());
    std::string json, error;
    ASSERT_TRUE(data.Write(&json, &error)) << error;
    EXPECT_EQ("{\"to\":[\"a\",\"b\\\"c\"],\"request\":\"r1\",\"extras\":{\"k\":\"v\"},\"none\":[]}", json);

    ASSERT_TRUE(JsonObject().Write(&json, &error));
    EXPECT_EQ("{}", json);

    JsonObject nested;
    nested.Text("k\xFF", "v");
    JsonObject outer;
    outer.Text("ok", "1").Object("inner", nested);
    json = "unchanged";
    EXPECT_FALSE(outer.Write(&json, &error));
    EXPECT_EQ("unchanged", json);
    EXPECT_FALSE(error.empty());
}

TEST(SocialJson, ErrorJsonIsAlwaysWritten)
{
    EXPECT_EQ("{\"error\":\"Say \\\"no\\\"\"}", dmSocial::ErrorJson("Say \"no\""));
    EXPECT_EQ("{\"error\":\"x\xEF\xBF\xBD\"}", dmSocial::ErrorJson("x\xFE"));
}
