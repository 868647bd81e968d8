#ifndef DM_TEST_DATA_FILE_H
#define DM_TEST_DATA_FILE_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

// Path of a file under the test data folder (VK_TEST_DATA).
inline std::string DataPath(const char* relative)
{
    const char* root = getenv("VK_TEST_DATA");
    return std::string(root ? root : "data") + "/" + relative;
}

// Whole file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.append(chunk, n);
    fclose(f);
    return bytes;
}

inline bool WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

#endif
