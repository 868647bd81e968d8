// Archive files from outside. The input is an index followed by its data
// file: the index ends where the later of its two tables ends. Both the
// in-memory and the file road look up and read every entry.

#include <stdint.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dlib/dlib.h"
#include "dlib/log.h"
#include "resource/resource_archive.h"
#include "temp_path.h"

namespace
{
    // ReadAll sizes its buffer from the entry's own size field, so this 1 MiB cap stops a small
    // input from demanding a huge allocation.
    const uint32_t MAX_ENTRY_SIZE = 1 << 20;

    std::string g_Folder;

    // Runs at exit. rmdir removes only an empty folder, so both archive files must have been
    // unlinked by then.
    void RemoveFolder()
    {
        rmdir(g_Folder.c_str());
    }

    uint32_t ReadBE32(const uint8_t* p)
    {
        return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
    }

    // Takes its lookup keys from the index itself, passing every digest slot to FindEntry. The
    // index bytes must match those the archive was opened from, or the digest offset would point
    // elsewhere.
    void ReadAll(dmResourceArchive::HArchiveIndexContainer archive, const uint8_t* index, size_t index_size)
    {
        using namespace dmResourceArchive;
        const uint32_t count = GetEntryCount(archive);
        const uint32_t digests = ReadBE32(index + INDEX_DIGEST_TABLE_OFFSET);
        std::vector<uint8_t> buffer;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint8_t* slot = index + digests + (size_t)i * DIGEST_SLOT_SIZE;
            EntryData entry;
            if (FindEntry(archive, slot, 32, &entry) != RESULT_OK || entry.m_ResourceSize > MAX_ENTRY_SIZE)
                continue;
            // The extra byte keeps the buffer non-empty, so data() points at storage even for a
            // zero-sized entry.
            buffer.resize(entry.m_ResourceSize + 1);
            ReadEntry(archive, &entry, buffer.data());
            uint32_t read = 0;
            // Starts halfway but asks for the full size, which runs past the end: a 10-byte entry
            // has 5 bytes left at offset 5.
            ReadEntryPartial(archive, &entry, entry.m_ResourceSize / 2, entry.m_ResourceSize, buffer.data(), &read);
        }
        uint8_t absent[64] = {0xff};
        FindEntry(archive, absent, sizeof(absent), 0);
    }

    bool WriteFile(const char* path, const uint8_t* data, size_t size)
    {
        FILE* file = fopen(path, "wb");
        if (!file)
            return false;
        bool ok = fwrite(data, 1, size, file) == size;
        // fclose stands first so that the file is closed even after a short write; its result
        // counts because buffered bytes may fail only on flushing.
        return fclose(file) == 0 && ok;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace dmResourceArchive;
    static bool quiet = (dLib::SetDebugMode(false), dmLogSetLevel(LOG_SEVERITY_FATAL), true);
    (void)quiet;
    // The file road's files, in a folder of the run's own: removed after
    // each input, the folder at exit.
    if (g_Folder.empty())
    {
        g_Folder = MakeTempFolder("fuzz_archive_index");
        if (!g_Folder.empty())
            atexit(RemoveFolder);
    }
    const std::string index_file = g_Folder + "/game.arci";
    const std::string data_file = g_Folder + "/game.arcd";
    const char* index_path = index_file.c_str();
    const char* data_path = data_file.c_str();
    if (size < INDEX_HEADER_SIZE || size > 0xffffffffu)
        return 0;

    // Kept in 64 bits because a 32-bit count times the record size can exceed 32 bits.
    uint64_t count = ReadBE32(data + INDEX_ENTRY_COUNT_OFFSET);
    uint64_t end = ReadBE32(data + INDEX_ENTRY_TABLE_OFFSET) + count * ENTRY_RECORD_SIZE;
    uint64_t digests_end = ReadBE32(data + INDEX_DIGEST_TABLE_OFFSET) + count * DIGEST_SLOT_SIZE;
    if (digests_end > end)
        end = digests_end;
    if (end < INDEX_HEADER_SIZE)
        end = INDEX_HEADER_SIZE;
    // With tables ending at 5000, an 8000-byte input splits into 5000 and 3000; a 3000-byte input
    // is all index, with an empty data file.
    const size_t index_size = end < size ? (size_t)end : size;

    // A private copy of the index, so that reads past it are caught.
    uint8_t* index = (uint8_t*)malloc(index_size);
    memcpy(index, data, index_size);
    HArchiveIndexContainer archive = 0;
    if (WrapArchiveBuffer(index, (uint32_t)index_size, false, data + index_size, size - index_size, true, &archive) == RESULT_OK)
    {
        ReadAll(archive, index, index_size);
        Delete(archive);
    }
    else
    {
        free(index);
    }

    if (!g_Folder.empty() && WriteFile(index_path, data, index_size) && WriteFile(data_path, data + index_size, size - index_size) &&
        LoadArchiveFromFile(index_path, data_path, &archive) == RESULT_OK)
    {
        // Reads the digests from the input, since the private copy is already given up here; the
        // index file holds the same bytes.
        ReadAll(archive, data, index_size);
        Delete(archive);
    }
    unlink(index_path);
    unlink(data_path);
    return 0;
}
