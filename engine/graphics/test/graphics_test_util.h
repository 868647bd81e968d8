#ifndef GRAPHICS_TEST_UTIL_H
#define GRAPHICS_TEST_UTIL_H

// Text checks of the graphics tests. Log lines are captured with CapturedLog
// (captured_log.h of the foundation test support).

#include <string>

namespace graphicstest
{
    inline bool Contains(const std::string& text, const std::string& part)
    {
        return text.find(part) != std::string::npos;
    }
}

#endif
