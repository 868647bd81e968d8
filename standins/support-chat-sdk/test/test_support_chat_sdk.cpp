// The support-chat stand-in's record of its calls.

#include <gtest/gtest.h>

#include "foundation/call_record_check.h"
#include "supportchatsdk/support_chat_sdk.h"

// A language set every frame for hours keeps a bounded record: the latest
// calls, the last line cut; clearing empties it.
TEST(SupportChatSdk, KeepsTheLatestCallsBounded)
{
    SupportChatSdkClearRecorded();
    ExpectLatestCallsBounded({[](const std::string& text) { SupportChatSdk::SetLanguage(text); },
                              [](const std::string& text) { return "language " + text; }, SupportChatSdkRecorded});
    SupportChatSdkClearRecorded();
    EXPECT_TRUE(SupportChatSdkRecorded().empty());
}
