// The call record of the stand-ins: a long argument leaves a cut line, not
// the long text's buffer.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/allocated_bytes.h"
#include "foundation/call_record.h"

TEST(CallRecord, LongArgumentsLeaveOnlyTheirCutLines)
{
    const std::string big(1 << 20, 'x');
    CallRecord record;
    LatestValues values;
    const struct
    {
        const char* m_Name;
        std::function<void(int)> m_Add;
    } cases[] = {
        {"line", [&](int i) { record.Add(big + std::to_string(i)); }},
        {"key", [&](int i) { values.Set(std::to_string(i) + big, "v"); }},
        {"value", [&](int i) { values.Set(std::to_string(i), big); }},
    };
    for (const auto& c : cases)
    {
        size_t before = AllocatedBytes();
        for (int i = 0; i < 64; ++i)
            c.m_Add(i);
        size_t after = AllocatedBytes();
        // 64 cut texts with their keys and nodes; a kept buffer is 64 MiB
        EXPECT_LT(after, before + 64 * 3 * CALL_RECORD_MAX_LINE) << c.m_Name;
    }
    ASSERT_EQ(64u, record.Size());
    EXPECT_EQ(CALL_RECORD_MAX_LINE + 3, record.At(63).size());
    EXPECT_EQ("...", record.At(63).substr(CALL_RECORD_MAX_LINE));
    EXPECT_EQ(128u, values.Values().size());
}
