// The game-archive provider: index, data file and manifest. Reads from any thread.

#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/hashtable.h"
#include "dlib/log.h"
#include "dlib/sys.h"
#include "resource/resource_archive.h"
#include "resource/resource_archive_check.h"
#include "resource/resource_archive_mmap.h"
#include "resource/resource_manifest.h"
#include "resource/resource_private.h"
#include "resource/resource_provider.h"

// The game archive: index, data file and manifest with a common stem.
namespace dmResourceProviderArchive
{
    using namespace dmResourceProvider;

    // Value of the entry map. It joins the manifest's description of a resource to the place of
    // its bytes in the archive, so a read needs one lookup by path hash and no search of the
    // index.
    struct EntryInfo
    {
        // Points into the manifest's own data, so it is valid only while m_Manifest lives.
        dmLiveUpdateDDF::ResourceEntry* m_ManifestEntry;
        dmResourceArchive::EntryData    m_ArchiveInfo;
    };

    // State behind one mounted archive, owning both the manifest and the index. The map is filled
    // before the handle is given out and the read functions only look things up in it.
    struct GameArchiveFile
    {
        dmURI::Parts                              m_Uri;
        dmResource::Manifest*                     m_Manifest;
        dmResourceArchive::HArchiveIndexContainer m_ArchiveIndex;
        // Keyed by the manifest's URL hash, which is what callers pass as path_hash.
        dmHashTable64<EntryInfo>                  m_EntryMap;
    };

    static bool CanMount(const dmURI::Parts* uri)
    {
        return strcmp(uri->m_Scheme, "dmanif") == 0 || strcmp(uri->m_Scheme, "archive") == 0;
    }

    // Maps every manifest resource that has a blob in the archive.
    static void BuildEntryMap(GameArchiveFile* archive)
    {
        dmLiveUpdateDDF::ManifestData* data = archive->m_Manifest->m_DDFData;
        uint32_t count = data->m_Resources.m_ArrayCount;
        // Two buckets for every three entries: 100 resources give 66. A single resource gives 0 by
        // integer division, hence the minimum of 1 in the next line.
        uint32_t buckets = 2 * count / 3;
        // The capacity is the full resource count, an upper bound, since the loop puts at most one
        // entry for each resource and may skip some.
        archive->m_EntryMap.SetCapacity(buckets > 0 ? buckets : 1, count);
        uint32_t digest_length = dmResource::GetEntryHashLength(archive->m_Manifest);
        for (uint32_t i = 0; i < count; ++i)
        {
            dmLiveUpdateDDF::ResourceEntry* entry = &data->m_Resources.m_Data[i];
            EntryInfo info;
            info.m_ManifestEntry = entry;
            // A manifest may list resources that have no blob in this archive. They are skipped
            // without a log line, and the read functions then answer RESULT_NOT_FOUND for them.
            if (dmResourceArchive::FindEntry(archive->m_ArchiveIndex, entry->m_Hash.m_Data.m_Data, digest_length,
                                             &info.m_ArchiveInfo) != dmResourceArchive::RESULT_OK)
                continue;
            // Its size is what readers allocate: only entries whose bytes are there.
            if (!dmResourceArchive::IsEntryInData(archive->m_ArchiveIndex, &info.m_ArchiveInfo))
            {
                dmLogError("The archive entry of '%s' lies outside the archive's data; left out.", entry->m_Url);
                continue;
            }
            archive->m_EntryMap.Put(entry->m_UrlHash, info);
        }
    }

    // Also clears up after a mount that stopped halfway, so both pointers must be set to null
    // right after allocation. The index is unmounted together with the mapping kept in its
    // m_UserData.
    static void DeleteArchive(GameArchiveFile* archive)
    {
        dmResource::DeleteManifest(archive->m_Manifest);
        if (archive->m_ArchiveIndex)
            dmResource::UnmountArchiveInternal(archive->m_ArchiveIndex, (dmResource::ArchiveMapping*)archive->m_ArchiveIndex->m_UserData);
        delete archive;
    }

    // Builds the path from the URI's location and path, so format needs exactly two %s. With
    // location "/data" and path "/game", "%s%s.arci" gives "/data/game.arci". A failure is both
    // logged and left for GetMountFailure.
    static bool ResolveFile(const char* format, const dmURI::Parts* uri, char* out, uint32_t out_size)
    {
        char path[dmResource::RESOURCE_PATH_MAX];
        dmSnPrintf(path, sizeof(path), format, uri->m_Location, uri->m_Path);
        if (dmSys::ResolveMountFileName(out, out_size, path) != dmSys::SYS_RESULT_OK)
        {
            char why[1100];
            dmSnPrintf(why, sizeof(why), "%s: the file does not exist or cannot be read", path);
            SetMountFailure(why);
            dmLogError("File doesn\xe2\x80\x99t exist or can\xe2\x80\x99t be read: %s", path);
            return false;
        }
        return true;
    }

    // Loads the manifest, maps the index and data files, checks the three against each other and
    // only then builds the entry map. Each failure past the scheme test stores a reason and
    // deletes the partly built archive, and out_archive is written only on success.
    static Result Mount(const dmURI::Parts* uri, HArchive base_archive, HArchiveInternal* out_archive)
    {
        if (!CanMount(uri))
            return RESULT_NOT_SUPPORTED;
        GameArchiveFile* archive = new GameArchiveFile;
        archive->m_Manifest = 0x0;
        archive->m_ArchiveIndex = 0x0;
        // A private copy, because the path is cut below and the caller's URI must stay unchanged.
        memcpy(&archive->m_Uri, uri, sizeof(archive->m_Uri));
        char* path = archive->m_Uri.m_Path;
        const char* suffix = ".dmanifest";
        size_t length = strlen(path), suffix_length = strlen(suffix);
        // Leaves the common stem: "/game.dmanifest" becomes "/game", and a path already without
        // the suffix is kept. This has to come before the manifest is loaded and the .arci and
        // .arcd names are built, as they all start from the stem.
        if (length >= suffix_length && strcmp(path + length - suffix_length, suffix) == 0)
            path[length - suffix_length] = 0;

        dmResource::Result manifest_result = dmResource::LoadManifest(&archive->m_Uri, &archive->m_Manifest);
        if (manifest_result != dmResource::RESULT_OK)
        {
            char why[1024];
            dmSnPrintf(why, sizeof(why), "%s%s.dmanifest: %s", archive->m_Uri.m_Location, archive->m_Uri.m_Path,
                       manifest_result == dmResource::RESULT_RESOURCE_NOT_FOUND ? "the file does not exist"
                                                                               : "not a manifest of this engine (damaged?)");
            SetMountFailure(why);
            DeleteArchive(archive);
            return RESULT_INVAL_ERROR;
        }

        char index_path[dmResource::RESOURCE_PATH_MAX];
        char data_path[dmResource::RESOURCE_PATH_MAX];
        if (!ResolveFile("%s%s.arci", &archive->m_Uri, index_path, sizeof(index_path)) ||
            !ResolveFile("%s%s.arcd", &archive->m_Uri, data_path, sizeof(data_path)))
        {
            DeleteArchive(archive);
            return RESULT_ERROR_UNKNOWN;
        }

        dmResource::ArchiveMapping* mapping = 0x0;
        dmResource::Result r = dmResource::MountArchiveInternal(index_path, data_path, &archive->m_ArchiveIndex, &mapping);
        if (r != dmResource::RESULT_OK)
        {
            dmLogError("Failed to mount archive from '%s' and '%s': %s", index_path, data_path, dmResource::ResultToString(r));
            char why[1100];
            dmSnPrintf(why, sizeof(why), "%s: not a game archive index of this engine, or cut short (%s)", index_path,
                       dmResource::ResultToString(r));
            SetMountFailure(why);
            // Nothing was mounted, so the index is set to null to make DeleteArchive skip the
            // unmount.
            archive->m_ArchiveIndex = 0x0;
            DeleteArchive(archive);
            return RESULT_ERROR_UNKNOWN;
        }
        // Stored before the check below, because DeleteArchive reads the mapping from here if the
        // check fails.
        archive->m_ArchiveIndex->m_UserData = mapping;
        char manifest_path[dmResource::RESOURCE_PATH_MAX];
        dmSnPrintf(manifest_path, sizeof(manifest_path), "%s%s.dmanifest", archive->m_Uri.m_Location, archive->m_Uri.m_Path);
        const dmResource::ArchivePaths paths = {index_path, data_path, manifest_path};
        char why[1024];
        // Runs before BuildEntryMap, so a refused archive never gets a map. The paths are passed
        // along with the parsed data, and the reason comes back in why.
        if (!dmResource::CheckGameArchive(archive->m_Manifest, archive->m_ArchiveIndex, paths, why, sizeof(why)))
        {
            dmLogError("Damaged game archive: %s", why);
            SetMountFailure(why);
            DeleteArchive(archive);
            return RESULT_INVAL_ERROR;
        }
        BuildEntryMap(archive);
        // Lets code that holds only the manifest, as handed out by GetManifest, reach the index.
        // Both pointers name the same index, which DeleteArchive unmounts once.
        archive->m_Manifest->m_ArchiveIndex = archive->m_ArchiveIndex;
        *out_archive = archive;
        return RESULT_OK;
    }

    // Does the work of Mount for content already in memory, with no files to resolve or map. The
    // result is a bare provider handle, which the CreateMount overload that takes a handle turns
    // into an HArchive.
    Result CreateArchive(const uint8_t* manifest, uint32_t manifest_size, const uint8_t* index, uint32_t index_size,
                         const uint8_t* data, uint32_t data_size, HArchiveInternal* out_archive)
    {
        GameArchiveFile* archive = new GameArchiveFile;
        // Memory content has no location, so the URI is left all zero.
        memset(&archive->m_Uri, 0, sizeof(archive->m_Uri));
        archive->m_Manifest = 0x0;
        archive->m_ArchiveIndex = 0x0;
        dmResource::Result r = dmResource::LoadManifestFromBuffer(manifest, manifest_size, &archive->m_Manifest);
        if (r != dmResource::RESULT_OK)
        {
            dmLogError("Failed to load manifest in-memory, result: %u", (uint32_t)r);
            DeleteArchive(archive);
            return RESULT_INVAL_ERROR;
        }
        if (dmResourceArchive::WrapArchiveBuffer(index, index_size, true, data, data_size, true, &archive->m_ArchiveIndex) != dmResourceArchive::RESULT_OK)
        {
            archive->m_ArchiveIndex = 0x0;
            DeleteArchive(archive);
            return RESULT_IO_ERROR;
        }
        // No file mapping exists here. The field is still set, because DeleteArchive reads it when
        // it unmounts the index.
        archive->m_ArchiveIndex->m_UserData = 0x0;
        BuildEntryMap(archive);
        archive->m_Manifest->m_ArchiveIndex = archive->m_ArchiveIndex;
        *out_archive = archive;
        return RESULT_OK;
    }

    static Result Unmount(HArchiveInternal internal)
    {
        DeleteArchive((GameArchiveFile*)internal);
        return RESULT_OK;
    }

    // The archive keeps ownership: the pointer is valid until Unmount, and the caller must not
    // delete it.
    static Result GetManifest(HArchiveInternal internal, dmResource::Manifest** out_manifest)
    {
        *out_manifest = ((GameArchiveFile*)internal)->m_Manifest;
        return RESULT_OK;
    }

    // Answers from the map without touching the data file. This is the size a buffer for ReadFile
    // must have.
    static Result GetFileSize(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint32_t* file_size)
    {
        EntryInfo* info = ((GameArchiveFile*)internal)->m_EntryMap.Get(path_hash);
        if (info == 0x0)
            return RESULT_NOT_FOUND;
        *file_size = info->m_ArchiveInfo.m_ResourceSize;
        return RESULT_OK;
    }

    static Result ReadFile(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint8_t* buffer, uint32_t buffer_size)
    {
        GameArchiveFile* archive = (GameArchiveFile*)internal;
        EntryInfo* info = archive->m_EntryMap.Get(path_hash);
        if (info == 0x0)
            return RESULT_NOT_FOUND;
        // A larger buffer is accepted, but a smaller one is refused before anything is written:
        // 100 bytes for a 120-byte resource give RESULT_INVAL_ERROR.
        if (buffer_size < info->m_ArchiveInfo.m_ResourceSize)
            return RESULT_INVAL_ERROR;
        if (dmResourceArchive::ReadEntry(archive->m_ArchiveIndex, &info->m_ArchiveInfo, buffer) != dmResourceArchive::RESULT_OK)
            return RESULT_IO_ERROR;
        return RESULT_OK;
    }

    // There is no buffer length to test here, so the caller must provide room for size bytes. How
    // much was read comes back through nread, and a failed read of any kind becomes
    // RESULT_IO_ERROR.
    static Result ReadFilePartial(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint32_t offset,
                                  uint32_t size, uint8_t* buffer, uint32_t* nread)
    {
        GameArchiveFile* archive = (GameArchiveFile*)internal;
        EntryInfo* info = archive->m_EntryMap.Get(path_hash);
        if (info == 0x0)
            return RESULT_NOT_FOUND;
        if (dmResourceArchive::ReadEntryPartial(archive->m_ArchiveIndex, &info->m_ArchiveInfo, offset, size, buffer, nread) != dmResourceArchive::RESULT_OK)
            return RESULT_IO_ERROR;
        return RESULT_OK;
    }

    // Called from Register on a cleared record. The name hash and the initialise and finalise
    // functions are already set by then and are left alone.
    void Setup(ArchiveLoader* loader)
    {
        loader->m_CanMount = CanMount;
        loader->m_Mount = Mount;
        loader->m_Unmount = Unmount;
        loader->m_GetManifest = GetManifest;
        loader->m_GetFileSize = GetFileSize;
        loader->m_ReadFile = ReadFile;
        loader->m_ReadFilePartial = ReadFilePartial;
    }
}
