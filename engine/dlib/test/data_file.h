#ifndef DM_TEST_DATA_FILE_H
#define DM_TEST_DATA_FILE_H

#include <stdio.h>
#include <stdlib.h>

#include <stdint.h>

#include <string>
#include <vector>

// Path of a file under the test data folder (VK_TEST_DATA).
inline std::string DataPath(const std::string& relative)
{
    const char* root = getenv("VK_TEST_DATA");
    return std::string(root ? root : "data") + "/" + relative;
}

// Whole file as bytes, in a std::string or another byte container such as
// std::vector<uint8_t>; empty when it cannot be read.
template <typename Bytes = std::string>
inline Bytes ReadFile(const std::string& path)
{
    Bytes bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}

// Whole file as a byte vector; empty when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    return ReadFile<std::vector<uint8_t>>(path);
}

// Writes the bytes as the whole file; false when it cannot be written.
inline bool WriteFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

inline bool WriteFile(const std::string& path, const std::string& bytes)
{
    return WriteFile(path, bytes.data(), bytes.size());
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return WriteFile(path, bytes.data(), bytes.size());
}

#endif
