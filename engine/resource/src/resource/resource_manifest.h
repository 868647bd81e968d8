#ifndef DM_RESOURCE_MANIFEST_H
#define DM_RESOURCE_MANIFEST_H

// Manifests: loading, entries and dependencies. Any thread (read-only once loaded).

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hash_types.h"
#include "dlib/uri.h"
#include "resource/liveupdate_ddf.h"
#include "resource/resource.h"
#include "resource/resource_archive.h"

// The manifest (".dmanifest"): a ManifestFile message whose data field holds
// a serialised ManifestData listing every resource by path hash.
namespace dmResource
{
    const uint32_t MANIFEST_VERSION = 5;

    struct Manifest
    {
        // The archive the manifest belongs to (set by the archive provider).
        dmResourceArchive::HArchiveIndexContainer m_ArchiveIndex;
        dmLiveUpdateDDF::ManifestFile*            m_DDF;
        dmLiveUpdateDDF::ManifestData*            m_DDFData;
    };

    // RESULT_DDF_ERROR when either message does not parse,
    // RESULT_VERSION_MISMATCH for another version, RESULT_INVALID_DATA for an
    // unknown digest algorithm or a resource digest shorter than its length.
    Result LoadManifestFromBuffer(const uint8_t* buffer, uint32_t buffer_size, Manifest** out);
    // Reads the mounted file at path; RESULT_RESOURCE_NOT_FOUND when missing.
    Result LoadManifest(const char* path, Manifest** out);
    // Reads "<location><path>.dmanifest".
    Result LoadManifest(const dmURI::Parts* uri, Manifest** out);

    // Accepts null.
    void DeleteManifest(Manifest* manifest);

    // Length in bytes of the content digests.
    uint32_t GetEntryHashLength(Manifest* manifest);
    bool HasManifestExcludedEntries(Manifest* manifest);

    // Binary search of the resources by url hash; null when absent.
    dmLiveUpdateDDF::ResourceEntry* FindEntry(Manifest* manifest, HashValue64 url_hash);

    // Appends the entry's dependants to dependencies, growing it as needed.
    // RESULT_RESOURCE_NOT_FOUND when the manifest has no such entry.
    Result GetDependencies(Manifest* manifest, HashValue64 url_hash, dmArray<HashValue64>& dependencies);
}

#endif
