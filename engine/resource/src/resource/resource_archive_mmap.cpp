// Archives mounted by memory mapping their files. Main thread.

#include "resource/resource_archive_mmap.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define DLIB_LOG_DOMAIN "RESOURCE"
#include "dlib/dstrings.h"
#include "dlib/log.h"

namespace dmResource
{
    Result MapFile(const char* path, void** map, uint64_t* size)
    {
        *map = 0;
        *size = 0;
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return RESULT_RESOURCE_NOT_FOUND;
        struct stat info;
        if (fstat(fd, &info) != 0)
        {
            close(fd);
            return RESULT_IO_ERROR;
        }
        void* address = mmap(0, (size_t)info.st_size, PROT_READ, MAP_SHARED, fd, 0);
        // Saved before close() and the logging calls, which may overwrite errno, so that the
        // message reports why mmap failed.
        int error = errno;
        // A mapping outlives the descriptor it was made from, so the descriptor is released here
        // on success and failure alike.
        close(fd);
        if (address == MAP_FAILED)
        {
            char text[128];
            dmStrError(text, sizeof(text), error);
            dmLogError("Failed to memory map file %s: errno: %d %s", path, error, text);
            return RESULT_IO_ERROR;
        }
        *map = address;
        *size = (uint64_t)info.st_size;
        return RESULT_OK;
    }

    void UnmapFile(void* map, uint64_t size)
    {
        // MapFile leaves a null map on failure, and that result may be passed here unchanged.
        if (map)
            munmap(map, (size_t)size);
    }

    Result MountArchiveInternal(const char* index_path, const char* data_path,
                                dmResourceArchive::HArchiveIndexContainer* archive, ArchiveMapping** mapping)
    {
        *archive = 0;
        *mapping = 0;

        void* index_map = 0;
        uint64_t index_size = 0;
        Result r = MapFile(index_path, &index_map, &index_size);
        // WrapArchiveBuffer takes the index size as 32 bits. An index of 4294967296 bytes would be
        // cast to 0, so a larger size than UINT32_MAX is turned into an I/O error.
        if (r == RESULT_OK && index_size > UINT32_MAX)
        {
            UnmapFile(index_map, index_size);
            r = RESULT_IO_ERROR;
        }
        // An index that cannot be mapped ends the mount here. The file-read fallback is reached
        // only when the index was mapped and the data file was not.
        if (r != RESULT_OK)
        {
            dmLogError("Error when mapping index file, result: %i", (int)r);
            return r;
        }

        void* data_map = 0;
        uint64_t data_size = 0;
        Result data_result = MapFile(data_path, &data_map, &data_size);
        if (data_result == RESULT_OK)
        {
            dmResourceArchive::Result wrapped = dmResourceArchive::WrapArchiveBuffer(
                index_map, (uint32_t)index_size, true, data_map, data_size, true, archive);
            // No record exists yet, so both mappings must be released here; the caller gets a null
            // *mapping and could not unmap them later.
            if (wrapped != dmResourceArchive::RESULT_OK)
            {
                UnmapFile(index_map, index_size);
                UnmapFile(data_map, data_size);
                return wrapped == dmResourceArchive::RESULT_VERSION_MISMATCH ? RESULT_VERSION_MISMATCH : RESULT_IO_ERROR;
            }
            ArchiveMapping* record = new ArchiveMapping;
            record->m_IndexMap = index_map;
            record->m_IndexMapSize = index_size;
            record->m_DataMap = data_map;
            record->m_DataMapSize = data_size;
            *mapping = record;
            return RESULT_OK;
        }

        // The fallback works from the two paths, so the index mapping is no longer needed. An
        // empty data file takes this route, since mmap rejects a length of zero.
        UnmapFile(index_map, index_size);
        dmResourceArchive::Result loaded = dmResourceArchive::LoadArchiveFromFile(index_path, data_path, archive);
        if (loaded == dmResourceArchive::RESULT_OK)
            return RESULT_OK;
        if (loaded == dmResourceArchive::RESULT_VERSION_MISMATCH)
            return RESULT_VERSION_MISMATCH;
        // When the fallback fails too, the caller gets the result of the mapping attempt, so a
        // missing data file yields RESULT_RESOURCE_NOT_FOUND.
        dmLogError("Error when mapping data file '%s', result = %i", data_path, (int)data_result);
        return data_result;
    }

    void UnmountArchiveInternal(dmResourceArchive::HArchiveIndexContainer& archive, ArchiveMapping* mapping)
    {
        // A mapped archive was wrapped around the mapped memory, so it is deleted while those
        // addresses are still valid.
        dmResourceArchive::Delete(archive);
        if (mapping)
        {
            UnmapFile(mapping->m_IndexMap, mapping->m_IndexMapSize);
            UnmapFile(mapping->m_DataMap, mapping->m_DataMapSize);
            delete mapping;
        }
    }
}
