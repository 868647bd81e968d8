// The crash-reporter SDK stand-in's record: the calls in order, bounded.

#include <gtest/gtest.h>

#include "crashreportersdk/crash_reporter_sdk.h"

// A game that logs a breadcrumb a frame for hours keeps a bounded record:
// the latest calls, each line cut to a bounded length.
TEST(CrashReporterSdk, KeepsTheLatestCallsBounded)
{
    CrashReporterSdkClearRecorded();
    CrashReporterSdk::SetUser("first");
    for (int i = 0; i < 5000; ++i)
        CrashReporterSdk::SetUser(std::to_string(i));
    CrashReporterSdk::SetUser(std::string(100000, 'u'));
    std::vector<std::string> recorded = CrashReporterSdkRecorded();
    ASSERT_EQ(1024u, recorded.size());
    EXPECT_EQ("user 3977", recorded.front());
    EXPECT_EQ("user 4999", recorded[recorded.size() - 2]);
    EXPECT_LT(recorded.back().size(), 4200u);
    EXPECT_EQ(0u, recorded.back().find("user uuu"));
    CrashReporterSdkClearRecorded();
    EXPECT_TRUE(CrashReporterSdkRecorded().empty());
}
