// The folding of repeated script errors in the log, on a clock the tests
// set: which errors are logged in full and which counts are said when.

#include "script/script_error_fold.h"

#include <gtest/gtest.h>

#include <string>

#include "captured_log.h"

namespace
{
    const uint64_t SECOND = 1000000;
    const uint64_t FRAME = SECOND / 60 + 1;

    class ErrorFoldTest : public ::testing::Test
    {
    protected:
        void TearDown() override { dmScript::FlushFoldedErrors(); }
    };
}

// An error every frame for two seconds: logged in full once, then its
// count once a second, and what is left when the log is flushed.
TEST_F(ErrorFoldTest, AnErrorEveryFrameIsLoggedOnceThenCountedEverySecond)
{
    CapturedLog log;
    int full = 0;
    for (uint64_t frame = 0; frame <= 120; ++frame)
    {
        dmScript::LogFoldedErrors(frame * FRAME);
        full += dmScript::FoldError("main.script:3: attempt to index local 'n' (a nil value)", "stack traceback:\n\tmain.script:3",
                                    frame * FRAME);
    }
    EXPECT_EQ(1, full);
    // Frames 1-59 in the first second, 60-119 in the next; 120 is left.
    EXPECT_EQ(1, log.Count("ERROR:SCRIPT: the same error 59 more times: main.script:3: attempt to index local 'n' (a nil value)\n"))
        << log.Text();
    EXPECT_EQ(1, log.Count("ERROR:SCRIPT: the same error 60 more times: main.script:3:")) << log.Text();
    EXPECT_EQ(2, log.Count("the same error")) << log.Text();
    dmScript::FlushFoldedErrors();
    EXPECT_EQ(1, log.Count("ERROR:SCRIPT: the same error 1 more time: main.script:3:")) << log.Text();
    EXPECT_EQ(3, log.Count("the same error")) << log.Text();
}

TEST_F(ErrorFoldTest, WhatCountsAsTheSameError)
{
    struct Occurrence
    {
        const char* m_Error;
        const char* m_Traceback;
        uint64_t m_Time;
        bool m_Full;
    };
    const Occurrence occurrences[] = {
        {"a.script:1: one", "tb a", 0, true},
        {"b.script:2: two", "tb b", 1, true},
        // Two errors by turns fold each on its own.
        {"a.script:1: one", "tb a", 2, false},
        {"b.script:2: two", "tb b", 3, false},
        // The same text reached another way is another error.
        {"a.script:1: one", "tb other", 4, true},
        // Within a second of its last occurrence it is still the same.
        {"a.script:1: one", "tb a", SECOND + 1, false},
        // After a quiet second it is logged in full again.
        {"b.script:2: two", "tb b", 2 * SECOND + 4, true},
    };
    CapturedLog log;
    for (const Occurrence& o : occurrences)
        EXPECT_EQ(o.m_Full, dmScript::FoldError(o.m_Error, o.m_Traceback, o.m_Time)) << o.m_Error << " at " << o.m_Time;
    // Each count is said once its second is over: a's twice (at 1 s and at
    // 2 s), b's once; nothing is left for the flush.
    EXPECT_EQ(2, log.Count("the same error 1 more time: a.script:1: one\n")) << log.Text();
    EXPECT_EQ(1, log.Count("the same error 1 more time: b.script:2: two\n")) << log.Text();
    dmScript::FlushFoldedErrors();
    EXPECT_EQ(3, log.Count("the same error")) << log.Text();
}

// Kinds by turns: as many as are told apart fold, more than that give way
// to each other (the least recent first) and are each logged in full.
TEST_F(ErrorFoldTest, ManyKindsByTurns)
{
    struct
    {
        int m_Kinds;
        int m_Full;
        int m_Counts; // "more times" lines at the flush
    } cases[] = {{8, 8, 8}, {9, 27, 0}};
    for (auto& c : cases)
    {
        CapturedLog log;
        int full = 0;
        for (uint64_t round = 0; round < 3; ++round)
        {
            for (int kind = 0; kind < c.m_Kinds; ++kind)
            {
                std::string error = "k.script:" + std::to_string(kind) + ": boom";
                full += dmScript::FoldError(error.c_str(), "tb", round * 100 + kind);
            }
        }
        EXPECT_EQ(c.m_Full, full) << c.m_Kinds << " kinds";
        dmScript::FlushFoldedErrors();
        EXPECT_EQ(c.m_Counts, log.Count(" more times")) << c.m_Kinds << " kinds\n" << log.Text();
    }
}
