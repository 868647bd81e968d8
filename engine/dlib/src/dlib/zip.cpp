// Zip archives read over minizip: entries and their data. One thread per archive.

#include "dlib/enum_names.h"
#include "dlib/zip.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <minizip/unzip.h>

#include "dlib/array.h"
#include "dlib/path.h"

namespace dmZip
{
    static const uint32_t MAX_PATH_LENGTH = 1024;
    // Size of the stack buffer in GetEntryDataOffset that takes the bytes in front of the wanted
    // offset.
    static const uint32_t SKIP_CHUNK_SIZE = 4096;
    // unzReadCurrentFile reports its count as a signed int, so one request stops at 1 GiB, which
    // fits in a positive int.
    static const uint32_t MAX_READ_CHUNK = 1u << 30;

    // One reader with one cursor, shared by the entry functions. OpenEntry closes what was open,
    // moves the cursor and fills the fields below; they describe an entry only while m_EntryOpen
    // is true.
    struct ZipArchive
    {
        unzFile                 m_Reader;
        void*                   m_UserData;
        DestroyCallback         m_Destroy;
        // Directory position of every entry, in index order.
        dmArray<unz64_file_pos> m_Entries;

        // The open entry.
        char*                   m_Name;
        // Bytes allocated at m_Name. The buffer only grows and is reused from entry to entry.
        uint32_t                m_NameCapacity;
        uint32_t                m_Size;
        // CRC-32 recorded in the zip directory, which GetEntryData compares with the data it read.
        uint32_t                m_Crc;
        uint32_t                m_Index;
        // Uncompressed bytes taken from the reader since the entry was last opened. It must stay
        // in step with the reader, because Rewind and the skip loop decide from it alone.
        uint32_t                m_ReadPos;
        bool                    m_EntryOpen;
    };

    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_NOT_FOUND),
        DM_ENUM_NAME(RESULT_IO_ERROR),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // Walks the directory once and keeps each position, so that OpenEntry by index can jump
    // straight there. A false return may leave a partial list, which OpenArchive discards with the
    // archive.
    static bool ListEntries(ZipArchive* archive)
    {
        unz_global_info64 info;
        if (unzGetGlobalInfo64(archive->m_Reader, &info) != UNZ_OK)
            return false;
        // An empty archive is valid, but has no first record to move to.
        if (info.number_entry == 0)
            return true;
        // Entry indices and GetNumEntries are 32-bit, so a larger count is refused.
        if (info.number_entry > 0xffffffffu || unzGoToFirstFile(archive->m_Reader) != UNZ_OK)
            return false;
        // Bounded by the entries the directory really holds: each step
        // reads the next directory record.
        dmArray<unz64_file_pos>& entries = archive->m_Entries;
        for (uint64_t i = 0; i < info.number_entry; ++i)
        {
            // The reader already stands on the first entry, so only later rounds move it.
            if (i > 0 && unzGoToNextFile(archive->m_Reader) != UNZ_OK)
                return false;
            unz64_file_pos pos;
            if (unzGetFilePos64(archive->m_Reader, &pos) != UNZ_OK)
                return false;
            // Push needs a free slot, so the array grows first: 16, 32, 64 and so on, which keeps
            // copying rare.
            if (entries.Full())
                entries.SetCapacity(entries.Capacity() < 16 ? 16 : entries.Capacity() * 2);
            entries.Push(pos);
        }
        return true;
    }

    Result Open(const char* path, HZip* archive)
    {
        *archive = 0;
        char normalized[MAX_PATH_LENGTH];
        dmPath::Normalize(path, normalized, sizeof(normalized));
        struct stat st;
        if (stat(normalized, &st) != 0)
            return RESULT_NOT_FOUND;
        unzFile reader = unzOpen64(normalized);
        if (!reader)
            return RESULT_NOT_FOUND;
        // The reader now belongs to OpenArchive, which also closes it when the listing fails.
        return OpenArchive(reader, 0, 0, archive);
    }

    Result OpenArchive(void* zip_reader, void* user_data, DestroyCallback destroy, HZip* archive)
    {
        *archive = 0;
        if (!zip_reader)
        {
            if (destroy)
                destroy(user_data);
            return RESULT_NOT_FOUND;
        }
        ZipArchive* a = new ZipArchive();
        a->m_Reader = (unzFile)zip_reader;
        a->m_UserData = user_data;
        a->m_Destroy = destroy;
        // Close reads these fields, so they must be set before ListEntries can fail.
        a->m_Name = 0;
        a->m_NameCapacity = 0;
        a->m_EntryOpen = false;
        if (!ListEntries(a))
        {
            // Closes the reader and runs destroy too, so the caller has nothing to release after a
            // failure.
            Close(a);
            return RESULT_NOT_FOUND;
        }
        *archive = a;
        return RESULT_OK;
    }

    void Close(HZip archive)
    {
        if (!archive)
            return;
        // The order matters: the entry is closed while its reader still exists, and the user data
        // is released only after the reader has finished with it.
        CloseEntry(archive);
        unzClose(archive->m_Reader);
        if (archive->m_Destroy)
            archive->m_Destroy(archive->m_UserData);
        free(archive->m_Name);
        delete archive;
    }

    uint32_t GetNumEntries(HZip archive)
    {
        return archive->m_Entries.Size();
    }

    // Opens the reader's current entry.
    static Result OpenCurrent(HZip archive, uint32_t index)
    {
        unz_file_info64 info;
        // The first call only fetches the sizes; the name follows once the buffer is known to hold
        // it.
        if (unzGetCurrentFileInfo64(archive->m_Reader, &info, 0, 0, 0, 0, 0, 0) != UNZ_OK)
            return RESULT_NOT_FOUND;
        // Sizes are 32-bit here.
        if (info.uncompressed_size > 0xffffffffu)
            return RESULT_NOT_FOUND;
        // One byte more for the terminator: a 7-character name needs 8.
        uint32_t name_size = (uint32_t)info.size_filename + 1;
        if (name_size > archive->m_NameCapacity)
        {
            char* name = (char*)realloc(archive->m_Name, name_size);
            // When realloc fails the old buffer stays valid and still belongs to the archive, so
            // m_Name must not be overwritten before this check.
            if (!name)
                return RESULT_NOT_FOUND;
            archive->m_Name = name;
            archive->m_NameCapacity = name_size;
        }
        if (unzGetCurrentFileInfo64(archive->m_Reader, &info, archive->m_Name, name_size, 0, 0, 0, 0) != UNZ_OK)
            return RESULT_NOT_FOUND;
        archive->m_Name[name_size - 1] = 0;
        if (unzOpenCurrentFile(archive->m_Reader) != UNZ_OK)
            return RESULT_NOT_FOUND;
        // Set only after the reader has opened the entry. On the earlier returns m_EntryOpen is
        // still false from CloseEntry, so the getters report no open entry.
        archive->m_Size = (uint32_t)info.uncompressed_size;
        archive->m_Crc = (uint32_t)info.crc;
        archive->m_Index = index;
        archive->m_ReadPos = 0;
        archive->m_EntryOpen = true;
        return RESULT_OK;
    }

    Result OpenEntry(HZip archive, const char* name)
    {
        CloseEntry(archive);
        // The 1 asks minizip for a case-sensitive comparison.
        if (unzLocateFile(archive->m_Reader, name, 1) != UNZ_OK)
            return RESULT_NOT_FOUND;
        unz64_file_pos pos;
        if (unzGetFilePos64(archive->m_Reader, &pos) != UNZ_OK)
            return RESULT_NOT_FOUND;
        // minizip counts num_of_file from the first directory record, as ListEntries does, so it
        // is also the index into m_Entries.
        return OpenCurrent(archive, (uint32_t)pos.num_of_file);
    }

    Result OpenEntry(HZip archive, uint32_t index)
    {
        CloseEntry(archive);
        if (index >= archive->m_Entries.Size())
            return RESULT_NOT_FOUND;
        if (unzGoToFilePos64(archive->m_Reader, &archive->m_Entries[index]) != UNZ_OK)
            return RESULT_NOT_FOUND;
        return OpenCurrent(archive, index);
    }

    Result CloseEntry(HZip archive)
    {
        if (archive->m_EntryOpen)
        {
            unzCloseCurrentFile(archive->m_Reader);
            archive->m_EntryOpen = false;
        }
        return RESULT_OK;
    }

    const char* GetEntryName(HZip archive)
    {
        // The pointer refers to the archive's own buffer: opening another entry may overwrite or
        // move it, and Close frees it.
        return archive->m_EntryOpen ? archive->m_Name : "";
    }

    Result GetEntrySize(HZip archive, uint32_t* size)
    {
        *size = archive->m_EntryOpen ? archive->m_Size : 0;
        return RESULT_OK;
    }

    Result GetEntryIndex(HZip archive, uint32_t* index)
    {
        if (!archive->m_EntryOpen)
            return RESULT_NOT_FOUND;
        *index = archive->m_Index;
        return RESULT_OK;
    }

    // Restarts reading the open entry at its first byte.
    static bool Rewind(HZip archive)
    {
        if (archive->m_ReadPos == 0)
            return true;
        // The stream cannot step back, but the cursor still stands on this entry, so closing and
        // reopening it starts again at byte 0.
        unzCloseCurrentFile(archive->m_Reader);
        archive->m_ReadPos = 0;
        if (unzOpenCurrentFile(archive->m_Reader) != UNZ_OK)
        {
            // The reader has no open entry now; clearing the flag keeps later calls from reading
            // it.
            archive->m_EntryOpen = false;
            return false;
        }
        return true;
    }

    // Reads exactly count bytes at the read position.
    static bool Read(HZip archive, uint8_t* buffer, uint32_t count)
    {
        while (count > 0)
        {
            unsigned chunk = count < MAX_READ_CHUNK ? count : MAX_READ_CHUNK;
            int r = unzReadCurrentFile(archive->m_Reader, buffer, chunk);
            // Zero means the data ended before count bytes arrived, which is a failure here just
            // like a negative error code.
            if (r <= 0)
                return false;
            buffer += r;
            count -= (uint32_t)r;
            // Advanced per chunk, so the position stays right even if a later chunk fails.
            archive->m_ReadPos += (uint32_t)r;
        }
        return true;
    }

    Result GetEntryData(HZip archive, void* buffer, uint32_t size)
    {
        // Checked from left to right: the reader is rewound only when an entry is open and the
        // buffer can hold it.
        if (!archive->m_EntryOpen || size < archive->m_Size || !Rewind(archive))
            return RESULT_IO_ERROR;
        if (!Read(archive, (uint8_t*)buffer, archive->m_Size))
            return RESULT_IO_ERROR;
        uint32_t crc = (uint32_t)crc32(crc32(0, Z_NULL, 0), (const Bytef*)buffer, archive->m_Size);
        return crc == archive->m_Crc ? RESULT_OK : RESULT_IO_ERROR;
    }

    Result GetEntryDataOffset(HZip archive, uint32_t offset, uint32_t size, void* buffer, uint32_t* read)
    {
        *read = 0;
        if (!archive->m_EntryOpen)
            return RESULT_IO_ERROR;
        // Reading at or past the end succeeds with *read left at 0. It also keeps the subtraction
        // from m_Size below from wrapping.
        if (offset >= archive->m_Size)
            return RESULT_OK;
        // Only a step backwards needs a restart; reading on in ascending order continues the same
        // stream.
        if (offset < archive->m_ReadPos && !Rewind(archive))
            return RESULT_IO_ERROR;
        // Entries read forward only: skip up to the offset.
        uint8_t skip[SKIP_CHUNK_SIZE];
        while (archive->m_ReadPos < offset)
        {
            // From position 0 to offset 9000 the gaps read are 4096, 4096 and 808 bytes.
            uint32_t gap = offset - archive->m_ReadPos;
            if (!Read(archive, skip, gap < SKIP_CHUNK_SIZE ? gap : SKIP_CHUNK_SIZE))
                return RESULT_IO_ERROR;
        }
        // Cut to what is left: for an entry of 10000 bytes, offset 9000 and size 4096 give 1000.
        uint32_t count = archive->m_Size - offset < size ? archive->m_Size - offset : size;
        // On failure part of the buffer may already be written, while *read stays 0.
        if (!Read(archive, (uint8_t*)buffer, count))
            return RESULT_IO_ERROR;
        *read = count;
        return RESULT_OK;
    }
}
