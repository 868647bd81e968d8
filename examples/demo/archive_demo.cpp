/*
 * Reads a packed archive from end to end: the manifest is loaded, the index and data files are
 * mounted, and the hash of each manifest entry is used to find its blob and read it. The manifest
 * drives the loop, so a blob that no entry names is not looked at. The first failure ends the loop
 * with false, and once mounting has succeeded both the archive and the manifest are released on
 * the single way out.
 */
#include "archive_demo.h"

#include <stdlib.h>
#include <string.h>

#define DLIB_LOG_DOMAIN "DEMO"
#include "ddf/ddf.h"
#include "dlib/dstrings.h"
#include "dlib/log.h"
#include "resource/resource_archive_mmap.h"
#include "resource/resource_ddf.h"
#include "resource/resource_manifest.h"
#include "resource/resource_util.h"

bool ReadDemoArchive(const char* stem)
{
    char path[1024];
    dmSnPrintf(path, sizeof(path), "%s.dmanifest", stem);
    dmResource::Manifest* manifest = 0;
    if (dmResource::LoadManifest(path, &manifest) != dmResource::RESULT_OK)
        return false;

    char index_path[1024];
    char data_path[1024];
    dmSnPrintf(index_path, sizeof(index_path), "%s.arci", stem);
    dmSnPrintf(data_path, sizeof(data_path), "%s.arcd", stem);
    dmResourceArchive::HArchiveIndexContainer archive = 0;
    dmResource::ArchiveMapping* mapping = 0;
    dmResource::Result r = dmResource::MountArchiveInternal(index_path, data_path, &archive, &mapping);
    if (r != dmResource::RESULT_OK)
    {
        dmLogError("Could not mount %s: %s", index_path, dmResource::ResultToString(r));
        dmResource::DeleteManifest(manifest);
        return false;
    }

    bool ok = true;
    uint32_t total = 0;
    const uint32_t digest_length = dmResource::GetEntryHashLength(manifest);
    const dmLiveUpdateDDF::ManifestData* data = manifest->m_DDFData;
    // Testing ok here ends the loop after a failed read, once that round has freed its bytes.
    for (uint32_t i = 0; i < data->m_Resources.m_ArrayCount && ok; ++i)
    {
        const dmLiveUpdateDDF::ResourceEntry* entry = &data->m_Resources.m_Data[i];
        dmResourceArchive::EntryData blob;
        if (dmResourceArchive::FindEntry(archive, entry->m_Hash.m_Data.m_Data, digest_length, &blob) != dmResourceArchive::RESULT_OK)
        {
            dmLogError("%s has no blob in the archive", entry->m_Url);
            ok = false;
            break;
        }
        // The extra byte keeps the request above zero, since malloc(0) may return null for an
        // empty resource.
        uint8_t* bytes = (uint8_t*)malloc(blob.m_ResourceSize + 1);
        ok = dmResourceArchive::ReadEntry(archive, &blob, bytes) == dmResourceArchive::RESULT_OK;
        if (ok)
        {
            // Room for 16 hex digits, the first 8 bytes of the digest, and the terminating zero;
            // the log line adds dots to show the cut.
            char digest[17];
            dmResource::BytesToHexString(entry->m_Hash.m_Data.m_Data, digest_length, digest, sizeof(digest));
            dmLogInfo("%s: %u bytes (%s%s), digest %s...", entry->m_Url, blob.m_ResourceSize,
                      (blob.m_Flags & dmResourceArchive::ENTRY_FLAG_COMPRESSED) ? "compressed" : "stored",
                      (blob.m_Flags & dmResourceArchive::ENTRY_FLAG_ENCRYPTED) ? ", enciphered" : "", digest);
            total += blob.m_ResourceSize;
            const char* ext = strrchr(entry->m_Url, '.');
            dmResourceDDF::Reload* reload = 0;
            // A .reloadc resource that does not parse is only left unlisted; ok stays true because
            // the blob itself was read.
            if (ext && strcmp(ext, ".reloadc") == 0 &&
                dmDDF::LoadMessage(bytes, blob.m_ResourceSize, &reload) == dmDDF::DDF_RESULT_OK)
            {
                for (uint32_t j = 0; j < reload->m_Resources.m_ArrayCount; ++j)
                    dmLogInfo("  names %s", reload->m_Resources.m_Data[j]);
                dmDDF::FreeMessage(reload);
            }
        }
        free(bytes);
    }
    if (ok)
        dmLogInfo("read %u resources (%u bytes) from %s, %s", data->m_Resources.m_ArrayCount, total, stem,
                  mapping ? "memory-mapped" : "by file reads");
    dmResource::UnmountArchiveInternal(archive, mapping);
    dmResource::DeleteManifest(manifest);
    return ok;
}
