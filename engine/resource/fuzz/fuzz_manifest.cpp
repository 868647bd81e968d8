// Manifest files from outside: parsing and every query on what parses.

#include <stdint.h>
#include <stddef.h>

#include "dlib/dlib.h"
#include "dlib/log.h"
#include "resource/resource_manifest.h"
#include "resource/resource_util.h"

// Parses the input as a manifest and, if that succeeds, asks for its hash length and excluded
// entries. It then walks the resource entries, turning each hash into hex and using each URL hash
// to look up the entry and its dependencies. The manifest is deleted last, since the entries point
// into it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (dLib::SetDebugMode(false), dmLogSetLevel(LOG_SEVERITY_FATAL), true);
    (void)quiet;
    if (size > 0xffffffffu)
        return 0;

    dmResource::Manifest* manifest = 0;
    if (dmResource::LoadManifestFromBuffer(data, (uint32_t)size, &manifest) != dmResource::RESULT_OK)
        return 0;

    const uint32_t length = dmResource::GetEntryHashLength(manifest);
    dmResource::HasManifestExcludedEntries(manifest);
    dmArray<HashValue64> dependencies;
    const dmLiveUpdateDDF::ManifestData* manifest_data = manifest->m_DDFData;
    for (uint32_t i = 0; i < manifest_data->m_Resources.m_ArrayCount; ++i)
    {
        const dmLiveUpdateDDF::ResourceEntry* entry = &manifest_data->m_Resources.m_Data[i];
        // Room for 64 bytes at two digits each, plus the terminator: 129.
        char hex[129];
        dmResource::BytesToHexString(entry->m_Hash.m_Data.m_Data, length, hex, sizeof(hex));
        dmResource::FindEntry(manifest, entry->m_UrlHash);
        dmResource::GetDependencies(manifest, entry->m_UrlHash, dependencies);
    }
    dmResource::DeleteManifest(manifest);
    return 0;
}
