#ifndef GRAPHICS_TEST_UTIL_H
#define GRAPHICS_TEST_UTIL_H

// Captures what the log writes to the console (debug mode) while alive.
// Redirects both standard streams into a temporary file, so it also works
// inside death-test children, where the test framework holds stderr.

#include <stdio.h>
#include <string>
#include <unistd.h>

#include "dlib/dlib.h"
#include "stdio_capture.h"

namespace graphicstest
{
    // Output capture with the console log on.
    class LogCapture : public StdioCapture
    {
    public:
        LogCapture() { dLib::SetDebugMode(true); }
    };

    inline bool Contains(const std::string& text, const std::string& part)
    {
        return text.find(part) != std::string::npos;
    }
}

#endif
