#ifndef DM_TEST_ASSERT_REGEX_H
#define DM_TEST_ASSERT_REGEX_H

#include <string>

// Death-test regex for the fatal assertion that prints 'message' verbatim.
inline std::string AssertRegex(const char* message)
{
    std::string regex = "Assertion failed: ";
    for (const char* c = message; *c; ++c)
    {
        if (std::string("\\^$.|?*+()[]{}").find(*c) != std::string::npos)
            regex += '\\';
        regex += *c;
    }
    return regex;
}

#endif
