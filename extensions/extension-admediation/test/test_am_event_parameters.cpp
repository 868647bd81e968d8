// Custom-event parameters read from the JSON object text scripts give.

#include <gtest/gtest.h>

#include "am_event_parameters.h"

TEST(AdMediationEventParameters, ObjectsGiveTextParameters)
{
    const struct
    {
        const char* m_Json;
        const char* m_Members; // "k=v;..." in key order
    } cases[] = {
        {"{}", ""},
        {" {\"level\" : 3 , \"hero\":\"wizard\"}\n", "hero=wizard;level=3;"},
        {"{\"a\":true,\"b\":false,\"c\":null,\"d\":-0.5e+2}", "a=true;b=false;c=null;d=-0.5e+2;"},
        {"{\"list\":[1, {\"x\": []}],\"o\":{}}", "list=[1, {\"x\": []}];o={};"},
        {"{\"t\":\"tab\\tq\\\"\\u00e4\\ud83d\\ude00\"}", "t=tab\tq\"\xc3\xa4\xf0\x9f\x98\x80;"},
        {"{\"k\":1,\"k\":2}", "k=2;"},
    };
    for (const auto& c : cases)
    {
        dmAdMediation::EventParameters parameters;
        std::string error;
        ASSERT_TRUE(dmAdMediation::ReadEventParameters(c.m_Json, strlen(c.m_Json), &parameters, &error)) << c.m_Json << ": " << error;
        std::string members;
        for (const auto& entry : parameters)
            members += entry.first + "=" + entry.second + ";";
        EXPECT_EQ(c.m_Members, members) << c.m_Json;
    }
}

// Offsets count bytes from 0, and some point just past the offending character: in {"a":"\x"} the
// x is at 7 and the error says 8. A text that ends too soon reports its length, 6 for {"a":1.
TEST(AdMediationEventParameters, OtherTextsAreRefusedWithTheReason)
{
    // The first bracket lies at offset 5, after {"a":, so the expected offset 69 is that of the
    // sixty-fifth bracket.
    std::string deep(70, '[');
    std::string too_deep = "{\"a\":" + deep + std::string(70, ']') + "}";
    const struct
    {
        // A std::string, unlike in the test above, because too_deep is built at run time.
        std::string m_Json;
        const char* m_Error;
    } cases[] = {
        {"", "expected an object at offset 0"},
        {"[1]", "expected an object at offset 0"},
        {"\"text\"", "expected an object at offset 0"},
        {"{\"a\":1", "expected ',' or '}' at offset 6"},
        {"{\"a\":1} x", "unexpected text after the object at offset 8"},
        {"{a:1}", "expected a member name at offset 1"},
        {"{\"a\":01}", "expected ',' or '}' at offset 6"},
        {"{\"a\":\"\\x\"}", "bad escape at offset 8"},
        {"{\"a\":\"\\ud800\"}", "lone high surrogate at offset 12"},
        {"{\"a\":\"line\nbreak\"}", "control character in a string at offset 11"},
        {"{\"a\":tru}", "bad literal at offset 8"},
        {too_deep, "nesting too deep at offset 69"},
    };
    for (const auto& c : cases)
    {
        // One member is there beforehand, and after each refusal the caller's container must still
        // hold exactly one.
        dmAdMediation::EventParameters parameters = {{"kept", "x"}};
        std::string error;
        EXPECT_FALSE(dmAdMediation::ReadEventParameters(c.m_Json.data(), c.m_Json.size(), &parameters, &error)) << c.m_Json;
        EXPECT_EQ(c.m_Error, error) << c.m_Json;
        EXPECT_EQ(1u, parameters.size());
    }
}
