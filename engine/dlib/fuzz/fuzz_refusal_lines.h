#ifndef DM_FUZZ_REFUSAL_LINES_H
#define DM_FUZZ_REFUSAL_LINES_H

// A refusal without a line naming what was refused is a fault: the log goes
// to a file of its own (not the terminal), restarted before each input, and
// a refused file's path must be in it.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data_file.h"
#include "dlib/dlib.h"
#include "dlib/log.h"
#include "temp_path.h"

class FuzzRefusalLines
{
public:
    // Warnings and errors are written to a temporary file from now on.
    bool Open()
    {
        m_Path = MakeTempFile("vk_fuzz_refusals");
        if (m_Path.empty())
            return false;
        dLib::SetDebugMode(false);
        dmLogSetLevel(LOG_SEVERITY_WARNING);
        return true;
    }

    ~FuzzRefusalLines()
    {
        if (!m_Path.empty())
            unlink(m_Path.c_str());
    }

    // The lines of the next input start here.
    void Restart() { dmLog::SetLogFile(m_Path.c_str()); }

    // Aborts when no line since Restart names path.
    void ExpectNamed(const char* path) const { ExpectNamedOneOf({path}, path); }

    // Aborts, naming what was refused, when no line since Restart names
    // one of names (the refused file and those it names, say).
    void ExpectNamedOneOf(const std::vector<std::string>& names, const char* refused) const
    {
        const std::string lines = ReadFile(m_Path);
        for (const std::string& name : names)
        {
            if (lines.find(name) != std::string::npos)
                return;
        }
        fprintf(stderr, "%s was refused without a line naming it or what it names:\n%s", refused, lines.c_str());
        abort();
    }

private:
    std::string m_Path;
};

#endif
