// Opens the HTTP cache on an arbitrary index file. The first input byte is a
// mode: with bit 0 set the checksum field is corrected before the file is
// written, so that damaged records reach the loader; with bit 1 set no entry
// is old enough to be dropped, otherwise the maximum age is mode >> 2
// seconds.
#include "dlib/dlib.h"
#include "dlib/hash.h"
#include "dlib/http_cache.h"
#include "dlib/http_cache_index.h"
#include "temp_path.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

static std::string g_Folder;

static void RemoveFolder()
{
    remove((g_Folder + "/index").c_str());
    remove((g_Folder + "/index.tmp").c_str());
    rmdir(g_Folder.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dLib::SetDebugMode(false);
    g_Folder = MakeTempFolder("vk_fuzz_http_cache");
    CHECK(!g_Folder.empty());
    atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t mode = data[0];
    std::string image((const char*)data + 1, size - 1);
    if ((mode & 1) && image.size() >= dmHttpCacheIndex::HEADER_SIZE)
    {
        uint64_t checksum = dmHashBufferNoReverse64(image.data() + dmHttpCacheIndex::HEADER_SIZE,
                                                    (uint32_t)(image.size() - dmHttpCacheIndex::HEADER_SIZE));
        for (int i = 0; i < 8; ++i)
            image[8 + i] = (char)(checksum >> (8 * i));
    }

    // The codec alone.
    uint32_t count = 0;
    if (dmHttpCacheIndex::Check((const uint8_t*)image.data(), (uint32_t)image.size(), &count) == dmHttpCacheIndex::CHECK_OK)
    {
        dmHttpCacheIndex::Record record;
        for (uint32_t i = 0; i < count; ++i)
        {
            dmHttpCacheIndex::ReadRecord((const uint8_t*)image.data(), i, &record);
            CHECK(strlen(record.m_ETag) < sizeof(record.m_ETag));
            CHECK(strlen(record.m_URI) <= dmHttpCacheIndex::MAX_URI_LENGTH);
        }
    }

    // The cache on that file.
    std::string index = g_Folder + "/index";
    FILE* file = fopen(index.c_str(), "wb");
    CHECK(file != 0x0);
    CHECK(fwrite(image.data(), 1, image.size(), file) == image.size());
    fclose(file);

    dmHttpCache::NewParams params;
    dmHttpCache::SetDefaultParams(&params);
    params.m_Path = g_Folder.c_str();
    params.m_MaxCacheEntryAge = (mode & 2) ? 0xffffffffu : (uint32_t)(mode >> 2);
    dmHttpCache::Cache* cache = 0x0;
    CHECK(dmHttpCache::Open(&params, &cache) == dmHttpCache::RESULT_OK);
    if (count > 0)
    {
        dmHttpCacheIndex::Record record;
        dmHttpCacheIndex::ReadRecord((const uint8_t*)image.data(), 0, &record);
        dmHttpCache::EntryInfo info;
        if (dmHttpCache::GetInfo(cache, record.m_URI, &info) == dmHttpCache::RESULT_OK)
        {
            CHECK(strlen(info.m_ETag) < sizeof(info.m_ETag));
            CHECK(strlen(info.m_URI) <= dmHttpCacheIndex::MAX_URI_LENGTH);
        }
    }
    dmHttpCache::Close(cache);
    remove(index.c_str());
    return 0;
}
