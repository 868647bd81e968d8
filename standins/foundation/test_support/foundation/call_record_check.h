#ifndef FOUNDATION_CALL_RECORD_CHECK_H
#define FOUNDATION_CALL_RECORD_CHECK_H

// The check of a stand-in's record over a long run: thousands of recorded
// calls and a last one with a 100 KB argument leave the latest calls, in
// order, the last line cut.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/call_record.h"

struct CallRecordCase
{
    // One recorded call with the text as its argument.
    std::function<void(const std::string& text)> m_Call;
    // The line the record holds for that call.
    std::function<std::string(const std::string& text)> m_Line;
    // The record, oldest first.
    std::function<std::vector<std::string>()> m_Read;
};

inline void ExpectLatestCallsBounded(const CallRecordCase& c)
{
    const size_t calls = 5 * CALL_RECORD_MAX_CALLS;
    for (size_t i = 0; i < calls; ++i)
        c.m_Call(std::to_string(i));
    const std::string big(100000, 'c');
    c.m_Call(big);
    std::vector<std::string> recorded = c.m_Read();
    ASSERT_EQ(CALL_RECORD_MAX_CALLS, recorded.size());
    EXPECT_EQ(c.m_Line(std::to_string(calls - CALL_RECORD_MAX_CALLS + 1)), recorded.front());
    EXPECT_EQ(c.m_Line(std::to_string(calls - 1)), recorded[recorded.size() - 2]);
    EXPECT_LE(recorded.back().size(), CALL_RECORD_MAX_LINE + 3);
    EXPECT_EQ(c.m_Line(big).substr(0, CALL_RECORD_MAX_LINE), recorded.back().substr(0, CALL_RECORD_MAX_LINE));
}

#endif
