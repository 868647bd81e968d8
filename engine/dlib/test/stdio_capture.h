#ifndef DM_TEST_STDIO_CAPTURE_H
#define DM_TEST_STDIO_CAPTURE_H

// Captures what the process writes to standard output and error, also
// from other threads, into a temporary file until the text is asked for.

#include <stdio.h>
#include <unistd.h>

#include <string>

class StdioCapture
{
public:
    StdioCapture()
    {
        fflush(stdout);
        fflush(stderr);
        m_File = tmpfile();
        m_Stdout = dup(STDOUT_FILENO);
        m_Stderr = dup(STDERR_FILENO);
        dup2(fileno(m_File), STDOUT_FILENO);
        dup2(fileno(m_File), STDERR_FILENO);
    }
    ~StdioCapture() { Restore(); }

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

#endif
