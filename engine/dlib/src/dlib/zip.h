#ifndef DM_ZIP_H
#define DM_ZIP_H

#include <stdint.h>

// Read access to zip files. One entry at a time is open per archive; the
// entry functions act on it. An archive belongs to one thread at a time.
namespace dmZip
{
    enum Result : int32_t
    {
        RESULT_OK        = 0,
        RESULT_NOT_FOUND = 1,
        RESULT_IO_ERROR  = 2,
    };

    const char* ResultToString(Result result);

    struct ZipArchive;
    typedef ZipArchive* HZip;

    // Called with the user data when the archive is closed.
    typedef void (*DestroyCallback)(void* user_data);

    // Opens the zip file at path (normalised first). RESULT_NOT_FOUND when
    // the file does not exist or is no readable zip file.
    Result Open(const char* path, HZip* archive);

    // Wraps an open zip reader (an unzFile of the zip library), taking
    // ownership of it. A null or unreadable reader gives RESULT_NOT_FOUND;
    // destroy is then called at once.
    Result OpenArchive(void* zip_reader, void* user_data, DestroyCallback destroy, HZip* archive);

    // Closes the reader, then calls the destroy callback. Null allowed.
    void Close(HZip archive);

    uint32_t GetNumEntries(HZip archive);

    // Opens an entry by its exact name or by index, closing the entry open
    // before. RESULT_NOT_FOUND when there is no such (readable) entry.
    Result OpenEntry(HZip archive, const char* name);
    Result OpenEntry(HZip archive, uint32_t index);
    Result CloseEntry(HZip archive);

    // Name of the open entry; "" when none is open.
    const char* GetEntryName(HZip archive);
    // Uncompressed size of the open entry; 0 when none is open.
    Result GetEntrySize(HZip archive, uint32_t* size);
    // RESULT_NOT_FOUND when no entry is open.
    Result GetEntryIndex(HZip archive, uint32_t* index);

    // Reads the whole open entry into buffer (size must hold it); its
    // CRC-32 is checked. RESULT_IO_ERROR on any failure.
    Result GetEntryData(HZip archive, void* buffer, uint32_t size);
    // Reads up to size bytes from offset of the open entry; *read receives
    // the count (0 at or past the end).
    Result GetEntryDataOffset(HZip archive, uint32_t offset, uint32_t size, void* buffer, uint32_t* read);
}

#endif
