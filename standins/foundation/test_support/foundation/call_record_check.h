#ifndef FOUNDATION_CALL_RECORD_CHECK_H
#define FOUNDATION_CALL_RECORD_CHECK_H

// The check of a stand-in's record over a long run: thousands of recorded
// calls and a last one with an argument past the line bound leave the
// latest calls, in order, the last line cut.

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
    // The record's bounds.
    size_t m_MaxCalls = CALL_RECORD_MAX_CALLS;
    size_t m_MaxLine = CALL_RECORD_MAX_LINE;
};

inline void ExpectLatestCallsBounded(const CallRecordCase& c)
{
    const size_t calls = 5 * c.m_MaxCalls;
    for (size_t i = 0; i < calls; ++i)
        c.m_Call(std::to_string(i));
    const std::string big(2 * c.m_MaxLine + 1000, 'c');
    c.m_Call(big);
    std::vector<std::string> recorded = c.m_Read();
    ASSERT_EQ(c.m_MaxCalls, recorded.size());
    EXPECT_EQ(c.m_Line(std::to_string(calls - c.m_MaxCalls + 1)), recorded.front());
    EXPECT_EQ(c.m_Line(std::to_string(calls - 1)), recorded[recorded.size() - 2]);
    EXPECT_LE(recorded.back().size(), c.m_MaxLine + 3);
    EXPECT_EQ(c.m_Line(big).substr(0, c.m_MaxLine), recorded.back().substr(0, c.m_MaxLine));
}

#endif
