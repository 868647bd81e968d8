#ifndef CRASH_TEST_UTIL_H
#define CRASH_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_path.h"
#include "crash/crash_private.h"
#include "data_file.h"

// A data home folder of its own, so the default dump path lies in it.
class CrashDataHome
{
public:
    CrashDataHome()
    {
        m_Path = MakeTempFolder("crash_test");
        setenv("XDG_DATA_HOME", m_Path.c_str(), 1);
    }
    ~CrashDataHome()
    {
        std::string command = "rm -rf '" + m_Path + "'";
        EXPECT_EQ(0, system(command.c_str()));
    }
    const std::string& Path() const { return m_Path; }
    std::string DumpPath() const { return m_Path + "/Vorkan/_crash"; }

private:
    std::string m_Path;
};

template <typename T>
inline T ReadAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value;
    memcpy(&value, &bytes[offset], sizeof(T));
    return value;
}

// The text of a NUL-terminated field of a dump file's record.
inline std::string TextAt(const std::vector<uint8_t>& bytes, size_t record_offset, size_t size)
{
    const char* start = (const char*)&bytes[8 + record_offset];
    return std::string(start, strnlen(start, size));
}

#endif
