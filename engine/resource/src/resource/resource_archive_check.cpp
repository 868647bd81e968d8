// Consistency checks of a game archive's index and manifest. Any thread.

#include "resource/resource_archive_check.h"

#include <inttypes.h>
#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/hash.h"

namespace dmResource
{
    // CheckGameArchive runs CheckIndex over the index alone, then CheckManifest, which looks up
    // each manifest resource through FindEntry. That order matters, because the binary search can
    // only be relied on once the digests are known to be sorted. Both stop at the first problem
    // and describe it in why, which stays untouched when all is well. Only the tables, the
    // manifest and the recorded data size are consulted; no blob is read.
    static bool CheckIndex(dmResourceArchive::HArchiveIndexContainer index, const ArchivePaths& paths, char* why,
                           uint32_t why_size)
    {
        const uint64_t data_size = index->m_ArchiveFileIndex->m_ResourceSize;
        const uint32_t count = dmResourceArchive::GetEntryCount(index);
        for (uint32_t i = 0; i < count; ++i)
        {
            dmResourceArchive::EntryData entry;
            dmResourceArchive::GetEntry(index, i, &entry);
            const bool compressed = (entry.m_Flags & dmResourceArchive::ENTRY_FLAG_COMPRESSED) != 0;
            const uint64_t stored = compressed ? entry.m_ResourceCompressedSize : entry.m_ResourceSize;
            // The offset is tested first so that the subtraction cannot wrap. With 1000 data
            // bytes, an entry at 900 may store 100 bytes but not 101.
            if (entry.m_ResourceDataOffset > data_size || stored > data_size - entry.m_ResourceDataOffset)
            {
                dmSnPrintf(why, why_size, "%s: the data file holds %" PRIu64 " bytes, but its index (%s) places entry %u at %" PRIu64
                           " to %" PRIu64 " (cut short or not the index's data file)",
                           paths.m_Data, data_size, paths.m_Index, i, entry.m_ResourceDataOffset, entry.m_ResourceDataOffset + stored);
                return false;
            }
            // Equal neighbours fail as well, so no digest slot may occur twice. The first entry
            // has nothing before it to compare with.
            if (i > 0 && memcmp(dmResourceArchive::GetDigestSlot(index, i - 1), dmResourceArchive::GetDigestSlot(index, i),
                                dmResourceArchive::DIGEST_SLOT_SIZE) >= 0)
            {
                dmSnPrintf(why, why_size, "%s: its digests are not in ascending order at entry %u (damaged)", paths.m_Index, i);
                return false;
            }
        }
        return true;
    }

    static bool CheckManifest(Manifest* manifest, dmResourceArchive::HArchiveIndexContainer index, const ArchivePaths& paths,
                              char* why, uint32_t why_size)
    {
        const dmLiveUpdateDDF::ManifestData* data = manifest->m_DDFData;
        const uint32_t digest_length = GetEntryHashLength(manifest);
        // When set, a resource the index lacks is passed over instead of failing the check.
        const bool may_leave_out = HasManifestExcludedEntries(manifest);
        for (uint32_t i = 0; i < data->m_Resources.m_ArrayCount; ++i)
        {
            const dmLiveUpdateDDF::ResourceEntry& r = data->m_Resources.m_Data[i];
            const char* url = r.m_Url ? r.m_Url : "";
            // Hashes must rise strictly, so a repeated path is refused as out of order. The
            // message tests the path hash again to tell which of the two conditions failed.
            if (dmHashString64(url) != r.m_UrlHash || (i > 0 && data->m_Resources.m_Data[i - 1].m_UrlHash >= r.m_UrlHash))
            {
                dmSnPrintf(why, why_size, "%s: the entry of '%s' is damaged (its path hash %s)", paths.m_Manifest, url,
                           dmHashString64(url) != r.m_UrlHash ? "does not match the path" : "is out of order");
                return false;
            }
            dmResourceArchive::EntryData entry;
            const dmResourceArchive::Result found =
                dmResourceArchive::FindEntry(index, r.m_Hash.m_Data.m_Data, digest_length, &entry);
            if (found != dmResourceArchive::RESULT_OK && !may_leave_out)
            {
                dmSnPrintf(why, why_size, "%s: names '%s', which the index %s does not hold", paths.m_Manifest, url, paths.m_Index);
                return false;
            }
            // Compared only after a successful lookup, since FindEntry fills entry in no other
            // case. Both are sizes after decompression.
            if (found == dmResourceArchive::RESULT_OK && entry.m_ResourceSize != r.m_Size)
            {
                dmSnPrintf(why, why_size, "%s: gives '%s' %u bytes, but the index %s holds %u", paths.m_Manifest, url, r.m_Size,
                           paths.m_Index, entry.m_ResourceSize);
                return false;
            }
        }
        return true;
    }

    bool CheckGameArchive(Manifest* manifest, dmResourceArchive::HArchiveIndexContainer index, const ArchivePaths& paths,
                          char* why, uint32_t why_size)
    {
        return CheckIndex(index, paths, why, why_size) && CheckManifest(manifest, index, paths, why, why_size);
    }
}
