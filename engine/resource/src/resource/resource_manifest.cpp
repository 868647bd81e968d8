// Manifests: loading, entries and dependencies. Any thread (read-only once loaded).

#include "resource/resource_manifest.h"

#include <stdlib.h>
#include <string.h>

#define DLIB_LOG_DOMAIN "RESOURCE"
#include "ddf/ddf.h"
#include "dlib/dstrings.h"
#include "dlib/log.h"
#include "dlib/memory.h"
#include "dlib/sys.h"
#include "resource/resource_util.h"

namespace dmResource
{
    static const uint32_t MAX_HASH_ALGORITHM = dmLiveUpdateDDF::HASH_SHA512;

    // Every digest must hold the algorithm's length: readers compare that
    // many bytes.
    static bool ValidDigests(const dmLiveUpdateDDF::ManifestData* data)
    {
        // The slot may hold any number from the file.
        int32_t algorithm = data->m_Header.m_ResourceHashAlgorithm;
        // No algorithm means digests of no bytes, which every lookup would match.
        if (algorithm <= dmLiveUpdateDDF::HASH_UNKNOWN || (uint32_t)algorithm > MAX_HASH_ALGORITHM)
        {
            dmLogError("Manifest has an unknown resource hash algorithm (%d)", algorithm);
            return false;
        }
        // The algorithm is known to be in range by now, so the length can serve as the minimum for
        // each entry. Longer digests pass: with a length of 32, a 20-byte digest is refused and a
        // 40-byte one accepted.
        const uint32_t length = HashLength(data->m_Header.m_ResourceHashAlgorithm);
        for (uint32_t i = 0; i < data->m_Resources.m_ArrayCount; ++i)
        {
            const dmLiveUpdateDDF::ResourceEntry* entry = &data->m_Resources.m_Data[i];
            if (entry->m_Hash.m_Data.m_Count < length)
            {
                dmLogError("Manifest resource '%s' has a digest of %u bytes, expected %u", entry->m_Url,
                           entry->m_Hash.m_Data.m_Count, length);
                return false;
            }
        }
        return true;
    }

    // The loader wants a buffer even for no bytes, as an empty data field is.
    template <typename T>
    static dmDDF::Result LoadBytes(const void* bytes, uint32_t size, T** message)
    {
        // A null pointer is replaced by this placeholder and its size forced to 0, so the byte
        // itself is not part of the message.
        static const uint8_t NO_BYTES[1] = {0};
        return dmDDF::LoadMessage(bytes ? bytes : NO_BYTES, bytes ? size : 0, message);
    }

    Result LoadManifestFromBuffer(const uint8_t* buffer, uint32_t buffer_size, Manifest** out)
    {
        *out = 0;
        dmLiveUpdateDDF::ManifestFile* file = 0;
        dmDDF::Result r = LoadBytes(buffer, buffer_size, &file);
        if (r != dmDDF::DDF_RESULT_OK)
        {
            dmLogError("Failed to parse Manifest (%i)", (int)r);
            return RESULT_DDF_ERROR;
        }
        // Checked before the inner data is parsed, so a manifest of another version is reported as
        // a mismatch even if its data would not parse.
        if (file->m_Version != MANIFEST_VERSION)
        {
            dmLogError("Manifest file version mismatch (expected '%i', actual '%i')", (int)MANIFEST_VERSION,
                       (int)file->m_Version);
            dmDDF::FreeMessage(file);
            return RESULT_VERSION_MISMATCH;
        }
        dmLiveUpdateDDF::ManifestData* data = 0;
        // The second stage: the outer message carries the resource list as raw bytes, which are
        // parsed here as a message of their own. From this point each failure path also has to
        // free the outer message.
        r = LoadBytes(file->m_Data.m_Data, file->m_Data.m_Count, &data);
        if (r != dmDDF::DDF_RESULT_OK)
        {
            dmLogError("Failed to parse Manifest data (%i)", (int)r);
            dmDDF::FreeMessage(file);
            return RESULT_DDF_ERROR;
        }
        // Checked once at load time, so that later digest comparisons can rely on the length
        // without testing each entry.
        if (!ValidDigests(data))
        {
            dmDDF::FreeMessage(data);
            dmDDF::FreeMessage(file);
            return RESULT_INVALID_DATA;
        }
        // The parentheses zero the members, so m_ArchiveIndex starts out null until it is set
        // elsewhere. The manifest takes over both messages, and DeleteManifest frees them.
        Manifest* manifest = new Manifest();
        manifest->m_DDF = file;
        manifest->m_DDFData = data;
        *out = manifest;
        return RESULT_OK;
    }

    Result LoadManifest(const char* path, Manifest** out)
    {
        *out = 0;
        char mount_path[1024];
        if (dmSys::ResolveMountFileName(mount_path, sizeof(mount_path), path) != dmSys::SYS_RESULT_OK)
        {
            dmLogError("Could not resolve a mount path '%s'", path);
            return RESULT_RESOURCE_NOT_FOUND;
        }
        uint32_t size = 0;
        dmSys::Result fr = dmSys::ResourceSize(mount_path, &size);
        void* buffer = 0;
        if (fr == dmSys::SYS_RESULT_OK)
        {
            // An empty file still gets a one-byte buffer, so the load and the parse are handed a
            // real address with size 0.
            if (dmMemory::AlignedMalloc(&buffer, 16, size ? size : 1) != dmMemory::RESULT_OK)
                return RESULT_OUT_OF_MEMORY;
            // The third argument is the capacity, passed by value; the last one overwrites size
            // with the count actually read, which is what gets parsed.
            fr = dmSys::LoadResource(mount_path, buffer, size, &size);
        }
        Result result;
        // Handles failures of both the size query and the read, since fr holds whichever ran last.
        // A missing file is kept apart from other errors, which become RESULT_INVALID_DATA.
        if (fr == dmSys::SYS_RESULT_NOENT)
        {
            dmLogError("LoadManifest: No such file %s (%i)", mount_path, (int)fr);
            result = RESULT_RESOURCE_NOT_FOUND;
        }
        else if (fr != dmSys::SYS_RESULT_OK)
        {
            dmLogError("LoadManifest: Failed to read manifest %s (%i)", mount_path, (int)fr);
            result = RESULT_INVALID_DATA;
        }
        else
        {
            result = LoadManifestFromBuffer((const uint8_t*)buffer, size, out);
        }
        // Reached after success and failure alike; the buffer is only needed while parsing. It is
        // still null when the size query failed.
        dmMemory::AlignedFree(buffer);
        return result;
    }

    Result LoadManifest(const dmURI::Parts* uri, Manifest** out)
    {
        char path[1024];
        // No separator is added between the parts: location "build/" and path "game" give
        // "build/game.dmanifest".
        dmSnPrintf(path, sizeof(path), "%s%s.dmanifest", uri->m_Location, uri->m_Path);
        return LoadManifest(path, out);
    }

    void DeleteManifest(Manifest* manifest)
    {
        if (!manifest)
            return;
        // Both messages were allocated separately at load, so each is freed before the struct that
        // points to them.
        dmDDF::FreeMessage(manifest->m_DDFData);
        dmDDF::FreeMessage(manifest->m_DDF);
        delete manifest;
    }

    uint32_t GetEntryHashLength(Manifest* manifest)
    {
        return HashLength(manifest->m_DDFData->m_Header.m_ResourceHashAlgorithm);
    }

    bool HasManifestExcludedEntries(Manifest* manifest)
    {
        return manifest->m_DDFData->m_HasExcludedResources;
    }

    // Relies on the entries being in ascending order of m_UrlHash, the order they have in the
    // file; nothing is sorted at load. The pointer returned refers into the manifest and lives as
    // long as it does.
    dmLiveUpdateDDF::ResourceEntry* FindEntry(Manifest* manifest, HashValue64 url_hash)
    {
        dmLiveUpdateDDF::ResourceEntry* entries = manifest->m_DDFData->m_Resources.m_Data;
        int64_t low = 0;
        // Signed 64-bit bounds let high become -1. That happens at once for an empty list, where
        // the loop is skipped, and when the search runs off below the first entry.
        int64_t high = (int64_t)manifest->m_DDFData->m_Resources.m_ArrayCount - 1;
        while (low <= high)
        {
            int64_t mid = low + (high - low) / 2;
            HashValue64 hash = entries[mid].m_UrlHash;
            if (hash == url_hash)
                return &entries[mid];
            if (hash < url_hash)
                low = mid + 1;
            else
                high = mid - 1;
        }
        return 0;
    }

    Result GetDependencies(Manifest* manifest, HashValue64 url_hash, dmArray<HashValue64>& dependencies)
    {
        const dmLiveUpdateDDF::ResourceEntry* entry = FindEntry(manifest, url_hash);
        if (!entry)
            return RESULT_RESOURCE_NOT_FOUND;
        const uint32_t count = entry->m_Dependants.m_ArrayCount;
        // Grows by just the shortfall: with room for 2 more and 5 to add, the capacity rises by 3.
        // Existing elements stay, and hashes already present are not filtered out.
        if (dependencies.Remaining() < count)
            dependencies.OffsetCapacity((int32_t)(count - dependencies.Remaining()));
        dependencies.PushArray(entry->m_Dependants.m_Data, count);
        return RESULT_OK;
    }
}
