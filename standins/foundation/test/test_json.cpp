// JSON reading and writing.

#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/json.h"

// Runs JSON text through the reader and checks the written form, the refusals, the fragment switch
// and the member texts. Texts are passed with their length, and most results are compared as
// strings. Bad inputs must also leave an error message, and the nesting limit is tested from both
// sides.
TEST(Json, ReadsAndWritesBack)
{
    struct Case
    {
        const char* m_Text;
        // Differs from the input where writing normalizes: blanks go, a repeated key keeps its
        // last value, and -1.5e3 becomes -1500.
        const char* m_Written;
    } cases[] = {
        {"{\"id\" : \"a\", \"n\": 3, \"x\": 0.25, \"b\": [true, false, null]}", "{\"id\":\"a\",\"n\":3,\"x\":0.25,\"b\":[true,false,null]}"},
        {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
        {"[\"\\u00e9\\ud83d\\ude00\", \"q\\\"\\\\/\\n\\t\\u0001\"]", "[\"\xc3\xa9\xf0\x9f\x98\x80\",\"q\\\"\\\\/\\n\\t\\u0001\"]"},
        {" [ -1.5e3 , 1E2 ] ", "[-1500,100]"},
    };
    for (const Case& c : cases)
    {
        NSJSONValue value;
        std::string error;
        ASSERT_TRUE(NSJSONSerializationRead(c.m_Text, strlen(c.m_Text), false, &value, &error)) << c.m_Text << ": " << error;
        EXPECT_EQ(c.m_Written, NSJSONSerializationWrite(value)) << c.m_Text;
    }
}

TEST(Json, RejectsBadText)
{
    const char* bad[] = {"", "{", "{\"a\" 1}", "[1,]", "[01]", "[1.]", "\"\\ud800\"", "\"\\udc00\"", "\"a\nb\"",
                         "{\"a\":1} x", "nul", "[\"\\x\"]", "\"\\u12\""};
    // Fragments are allowed here, so that the bare strings fail for their content and not for
    // being at the top level.
    for (const char* text : bad)
    {
        NSJSONValue value;
        std::string error;
        EXPECT_FALSE(NSJSONSerializationRead(text, strlen(text), true, &value, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // One level more than the reader takes. The second read below drops the outermost pair,
    // leaving 64 levels, which must pass.
    std::string deep(65, '[');
    deep += std::string(65, ']');
    NSJSONValue value;
    std::string error;
    EXPECT_FALSE(NSJSONSerializationRead(deep.data(), deep.size(), true, &value, &error));
    EXPECT_TRUE(NSJSONSerializationRead(deep.data() + 1, deep.size() - 2, true, &value, &error)) << error;
}

TEST(Json, FragmentsOnlyWhenAllowed)
{
    NSJSONValue value;
    std::string error;
    EXPECT_FALSE(NSJSONSerializationRead("\"x\"", 3, false, &value, &error));
    ASSERT_TRUE(NSJSONSerializationRead("\"x\"", 3, true, &value, &error));
    EXPECT_EQ("x", value.AsString());
}

// Covers each kind of member: true reads as 1, while a dictionary, a null and a missing key read
// as empty.
TEST(Json, MemberTexts)
{
    NSJSONValue value;
    std::string error;
    const char* text = "{\"s\":\"t\",\"n\":12,\"b\":true,\"o\":{},\"z\":null,\"big\":1e300}";
    ASSERT_TRUE(NSJSONSerializationRead(text, strlen(text), false, &value, &error));
    EXPECT_EQ("t", value.MemberText("s"));
    EXPECT_EQ("12", value.MemberText("n"));
    EXPECT_EQ("1", value.MemberText("b"));
    EXPECT_EQ("", value.MemberText("o"));
    EXPECT_EQ("", value.MemberText("z"));
    EXPECT_EQ("", value.MemberText("missing"));
    EXPECT_EQ("1e+300", value.MemberText("big"));
}

