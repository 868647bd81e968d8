#ifndef DM_ASSERT_H
#define DM_ASSERT_H

// Fatal assertions for broken invariants. Always on: the message is the
// broken condition, and the process aborts.

namespace dmAssertDetail
{
    [[noreturn]] void Fail(const char* condition, const char* file, int line, const char* function);
}

#define dmAssert(cond) \
    ((cond) ? (void)0 : dmAssertDetail::Fail(#cond, __FILE__, __LINE__, __func__))

#define dmAssertMsg(cond, message) \
    ((cond) ? (void)0 : dmAssertDetail::Fail(message, __FILE__, __LINE__, __func__))

#endif
