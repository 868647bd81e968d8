#ifndef RESOURCE_TEST_UTIL_H
#define RESOURCE_TEST_UTIL_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_file.h"
#include "dlib/dlib.h"
#include "temp_path.h"

// The archives packed from test/data/content, one folder per variant.
inline std::string PackPath(const std::string& variant, const char* extension)
{
    return std::string(VK_RESOURCE_PACKS) + "/" + variant + "/game" + extension;
}

inline std::string ContentPath(const std::string& url)
{
    return std::string(getenv("VK_TEST_DATA")) + "/content" + url;
}

// A fresh folder for damaged copies, removed with its files.
class TempDir
{
public:
    TempDir() { m_Path = MakeTempFolder("vk_resource"); }
    ~TempDir()
    {
        std::string command = "rm -rf '" + m_Path + "'";
        (void)!system(command.c_str());
    }
    std::string File(const char* name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

// Runs fn with debug-mode logging on and returns what it wrote to stderr.
template <typename Fn>
std::string CaptureLog(Fn fn)
{
    dLib::SetDebugMode(true);
    testing::internal::CaptureStderr();
    fn();
    std::string out = testing::internal::GetCapturedStderr();
    dLib::SetDebugMode(false);
    return out;
}

inline uint32_t ReadBE32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

inline void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

#endif
