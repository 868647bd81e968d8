#ifndef DM_TEST_CAPTURED_LOG_H
#define DM_TEST_CAPTURED_LOG_H

#include <string>
#include <unistd.h>

#include "dlib/log.h"

#include "data_file.h"
#include "temp_path.h"

// Collects the log lines written while it lives, through the log file
// (written on the calling thread). Text() leaves out the file's own
// "Writing log to" line. The file is removed when the capture ends but stays
// the log file, so that threads still logging never write to a closed one.
class CapturedLog
{
public:
    CapturedLog()
    {
        m_Path = MakeTempFile("vk_captured_log");
        m_Opened = !m_Path.empty() && dmLog::SetLogFile(m_Path.c_str());
        Mark();
    }

    ~CapturedLog()
    {
        unlink(m_Path.c_str());
    }

    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Whether the log file could be opened.
    bool Opened() const { return m_Opened; }

    // Text() starts at what is written from now on.
    void Mark()
    {
        m_Start = ReadAll().size();
    }

    std::string Text() const
    {
        return ReadAll().substr(m_Start);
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
    std::string ReadAll() const
    {
        return ReadFile(m_Path);
    }

    std::string m_Path;
    size_t      m_Start;
    bool        m_Opened;
};

#endif
