// A project file of 200,000 keys reads in time linear in its size: the
// test's time-out (well above a sanitized build's need on a busy machine)
// is what a reader that scans every stored key for each new one exceeds.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "dlib/configfile.h"

#include <string>

TEST(ConfigFileSize, TwoHundredThousandKeys)
{
    const int SECTIONS = 200, KEYS = 1000;
    std::string text;
    for (int s = 0; s < SECTIONS; ++s)
    {
        text += "[s" + std::to_string(s) + "]\n";
        for (int k = 0; k < KEYS; ++k)
            text += "k" + std::to_string(k) + " = " + std::to_string(s * KEYS + k) + "\n";
    }
    // A repeated key keeps its first value; one long value.
    text += "[s7]\nk3 = again\n[long]\nvalue = " + std::string(1 << 20, 'v') + "\n";

    CapturedLog log;
    HConfigFile config = 0x0;
    ASSERT_EQ(dmConfigFile::RESULT_OK, dmConfigFile::LoadFromBuffer("large.ini", text.data(), (uint32_t)text.size(), 0, 0x0, &config));
    EXPECT_EQ(1, log.Count("Config value 's7.k3' specified twice. First value will be used.")) << log.Text().substr(0, 500);
    int wrong = 0;
    for (int s = 0; s < SECTIONS; ++s)
    {
        for (int k = 0; k < KEYS; ++k)
        {
            const std::string key = "s" + std::to_string(s) + ".k" + std::to_string(k);
            wrong += dmConfigFile::GetInt(config, key.c_str(), -1) != s * KEYS + k;
        }
    }
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(std::string(1 << 20, 'v'), dmConfigFile::GetString(config, "long.value", ""));
    EXPECT_STREQ("", dmConfigFile::GetString(config, "s7.k1000", ""));
    dmConfigFile::Delete(config);
}
