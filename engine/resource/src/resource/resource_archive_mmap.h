#ifndef DM_RESOURCE_ARCHIVE_MMAP_H
#define DM_RESOURCE_ARCHIVE_MMAP_H

// Archives mounted by memory mapping their files. Main thread.

#include <stdint.h>

#include "resource/resource.h"
#include "resource/resource_archive.h"

// Mounting an archive's index and data files by memory mapping, with
// plain file reads as the fallback.
namespace dmResource
{
    // The files of a mapped archive.
    struct ArchiveMapping
    {
        void*    m_IndexMap;
        uint64_t m_IndexMapSize;
        void*    m_DataMap;
        uint64_t m_DataMapSize;
    };

    // Maps a whole file read-only and shared. RESULT_RESOURCE_NOT_FOUND when
    // it cannot be opened, RESULT_IO_ERROR when it cannot be sized or mapped
    // (an empty file cannot be mapped).
    Result MapFile(const char* path, void** map, uint64_t* size);
    void UnmapFile(void* map, uint64_t size);

    // Mounts the pair, mapped when both files can be mapped (*mapping is then
    // a new record), else through file reads (*mapping null).
    // RESULT_VERSION_MISMATCH for an index of another version.
    Result MountArchiveInternal(const char* index_path, const char* data_path,
                                dmResourceArchive::HArchiveIndexContainer* archive, ArchiveMapping** mapping);

    // Unmaps both files when mapped, frees the record and deletes the archive.
    void UnmountArchiveInternal(dmResourceArchive::HArchiveIndexContainer& archive, ArchiveMapping* mapping);
}

#endif
