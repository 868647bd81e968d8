#ifndef DM_TEST_CAPTURED_LOG_H
#define DM_TEST_CAPTURED_LOG_H

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "dlib/log.h"

// Collects the log lines written while it lives, through the log file
// (written on the calling thread). Closes the log file when it ends.
class CapturedLog
{
public:
    CapturedLog()
    {
        const char* dir = getenv("TMPDIR");
        m_Path = std::string(dir ? dir : "/tmp") + "/vk_captured_log_XXXXXX";
        int fd = mkstemp(&m_Path[0]);
        close(fd);
        dmLog::SetLogFile(m_Path.c_str());
    }

    ~CapturedLog()
    {
        dmLog::LogFinalize();
        unlink(m_Path.c_str());
    }

    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string Text() const
    {
        std::string text;
        FILE* file = fopen(m_Path.c_str(), "rb");
        if (!file)
            return text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
            text.append(buffer, n);
        fclose(file);
        return text;
    }

    // Occurrences of the text in the lines written so far.
    int Count(const std::string& needle) const
    {
        std::string text = Text();
        int count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
            ++count;
        return count;
    }

    bool Contains(const std::string& needle) const
    {
        return Count(needle) > 0;
    }

private:
    std::string m_Path;
};

#endif
