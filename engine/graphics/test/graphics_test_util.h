#ifndef GRAPHICS_TEST_UTIL_H
#define GRAPHICS_TEST_UTIL_H

// Captures what the log writes to the console (debug mode) while alive.
// Redirects both standard streams into a temporary file, so it also works
// inside death-test children, where the test framework holds stderr.

#include <stdio.h>
#include <string>
#include <unistd.h>

#include "dlib/dlib.h"

namespace graphicstest
{
    class LogCapture
    {
    public:
        LogCapture()
        {
            dLib::SetDebugMode(true);
            fflush(stdout);
            fflush(stderr);
            m_File = tmpfile();
            m_Stdout = dup(STDOUT_FILENO);
            m_Stderr = dup(STDERR_FILENO);
            dup2(fileno(m_File), STDOUT_FILENO);
            dup2(fileno(m_File), STDERR_FILENO);
        }

        ~LogCapture()
        {
            Restore();
        }

        // Everything written so far; ends the capture.
        std::string Text()
        {
            Restore();
            return m_Text;
        }

    private:
        void Restore()
        {
            if (!m_File)
                return;
            fflush(stdout);
            fflush(stderr);
            dup2(m_Stdout, STDOUT_FILENO);
            dup2(m_Stderr, STDERR_FILENO);
            close(m_Stdout);
            close(m_Stderr);
            rewind(m_File);
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), m_File)) > 0)
                m_Text.append(buffer, n);
            fclose(m_File);
            m_File = 0;
        }

        FILE*       m_File;
        int         m_Stdout;
        int         m_Stderr;
        std::string m_Text;
    };

    inline bool Contains(const std::string& text, const std::string& part)
    {
        return text.find(part) != std::string::npos;
    }
}

#endif
