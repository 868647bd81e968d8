// The haptics stand-in's record of what it did.

#include <gtest/gtest.h>

#include "corehaptics/corehaptics.h"
#include "foundation/call_record_check.h"

// Patterns made every frame for hours keep a bounded record: the latest
// calls; a reset empties it.
TEST(CoreHaptics, KeepsTheLatestCallsBounded)
{
    CoreHapticsStandin::Reset();
    CHHapticEvent* event = new CHHapticEvent(CHHapticEventTypeHapticTransient, {}, 0, 0);
    ExpectLatestCallsBounded({[event](const std::string&)
                              {
                                  CHHapticError error;
                                  CHHapticPattern* pattern = CHHapticPattern::InitWithEvents({event}, {}, &error);
                                  ASSERT_TRUE(pattern);
                                  pattern->Release();
                              },
                              [](const std::string&) { return std::string("pattern 1 events"); }, CoreHapticsStandin::Record});
    event->Release();
    CoreHapticsStandin::Reset();
    EXPECT_TRUE(CoreHapticsStandin::Record().empty());
}
