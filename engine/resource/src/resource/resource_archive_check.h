#ifndef DM_RESOURCE_ARCHIVE_CHECK_H
#define DM_RESOURCE_ARCHIVE_CHECK_H

// A mounted game archive checked whole before any resource is read from it,
// without hashing the data: the index's entries lie within the data file,
// its digests are in search order, and the manifest's resources are in
// search order, hash their paths and are held by the index at their sizes
// (unless the manifest leaves resources out for live update).

#include <stdint.h>

#include "resource/resource_archive.h"
#include "resource/resource_manifest.h"

namespace dmResource
{
    struct ArchivePaths
    {
        const char* m_Index;
        const char* m_Data;
        const char* m_Manifest;
    };

    // False with 'why' set to "FILE: what is wrong" when the archive is damaged.
    bool CheckGameArchive(Manifest* manifest, dmResourceArchive::HArchiveIndexContainer index, const ArchivePaths& paths,
                          char* why, uint32_t why_size);
}

#endif
