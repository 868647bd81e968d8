// The JSON text the social bridge hands to scripts: objects in order, and
// failures for texts that are not UTF-8 (the escaping is dlib's).

#include <string>

#include <gtest/gtest.h>

#include "social_json.h"

using dmJson::Object;

TEST(SocialJson, WritesObjectsInOrderAndFailsOnBadText)
{
    Object data;
    data.Texts("to", {"a", "b\"c"}).Text("request", "r1");
    data.Member("extras", dmSocial::TextObject(std::map<std::string, std::string>{{"k", "v"}}));
    data.Texts("none", std::vector<std::string>());
    std::string json, error;
    ASSERT_TRUE(dmSocial::WriteJson(data, &json, &error)) << error;
    EXPECT_EQ("{\"to\":[\"a\",\"b\\\"c\"],\"request\":\"r1\",\"extras\":{\"k\":\"v\"},\"none\":[]}", json);

    ASSERT_TRUE(dmSocial::WriteJson(Object(), &json, &error));
    EXPECT_EQ("{}", json);

    Object nested;
    nested.Text("k\xFF", "v");
    Object outer;
    outer.Text("ok", "1").Member("inner", nested);
    json = "unchanged";
    EXPECT_FALSE(dmSocial::WriteJson(outer, &json, &error));
    EXPECT_EQ("unchanged", json);
    EXPECT_EQ("The data couldn't be written because a text is not valid UTF-8.", error);
}

TEST(SocialJson, ErrorJsonIsAlwaysWritten)
{
    EXPECT_EQ("{\"error\":\"Say \\\"no\\\"\"}", dmSocial::ErrorJson("Say \"no\""));
    EXPECT_EQ("{\"error\":\"x\xEF\xBF\xBD\"}", dmSocial::ErrorJson("x\xFE"));
}
