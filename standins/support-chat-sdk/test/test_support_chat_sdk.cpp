// The support-chat stand-in's record of its calls.

#include <gtest/gtest.h>

#include "foundation/call_record_check.h"
#include "supportchatsdk/support_chat_sdk.h"

// A language set every frame for hours keeps a bounded record: the latest
// calls, the last line cut; clearing empties it.
TEST(SupportChatSdk, KeepsTheLatestCallsBounded)
{
    SupportChatSdkClearRecorded();
    CallRecordCase c = {[](const std::string& text) { SupportChatSdk::SetLanguage(text); },
                        [](const std::string& text) { return "language " + text; }, SupportChatSdkRecorded};
    // whole configurations: fewer, longer lines
    c.m_MaxCalls = 64;
    c.m_MaxLine = 256 * 1024;
    ExpectLatestCallsBounded(c);
    SupportChatSdkClearRecorded();
    EXPECT_TRUE(SupportChatSdkRecorded().empty());
}
