// The zip provider of live-update archives. Reads from any thread.

#include <stdlib.h>
#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/hashtable.h"
#include "dlib/lz4.h"
#include "dlib/uri.h"
#include "dlib/zip.h"
#include "resource/resource_manifest.h"
#include "resource/resource_private.h"
#include "resource/resource_provider.h"
#include "resource/resource_util.h"

// A live-update zip: resources stored under their digest, and a manifest.
namespace dmResourceProviderZip
{
    using namespace dmResourceProvider;

    const char* LIVEUPDATE_ARCHIVE_MANIFEST_FILENAME = "liveupdate.game.dmanifest";

    // Bytes in front of the payload of a live-update entry.
    static const uint32_t ENTRY_HEADER_SIZE = 16;

    // Where to find one resource in the zip. m_ManifestEntry is null for a plain file; when it is
    // set, the stored bytes start with a header and may be compressed or enciphered.
    struct EntryInfo
    {
        dmLiveUpdateDDF::ResourceEntry* m_ManifestEntry;
        // The size the reader gets. For a manifest resource this is the unpacked size from the
        // manifest, not the size of the zip entry.
        uint32_t                        m_Size;
        uint32_t                        m_EntryIndex;
    };

    // One mounted zip. m_EntryMap points into the resource entries of m_Manifest, so the manifest
    // must live as long as the map is used.
    struct ZipFile
    {
        dmURI::Parts             m_Uri;
        dmZip::HZip              m_Zip;
        dmResource::Manifest*    m_Manifest;
        dmHashTable64<EntryInfo> m_EntryMap;
    };

    static bool EndsWith(const char* text, const char* suffix)
    {
        size_t length = strlen(text), suffix_length = strlen(suffix);
        // The length test comes first, as a text shorter than the suffix would put the start of
        // the comparison before the text.
        return length >= suffix_length && strcmp(text + length - suffix_length, suffix) == 0;
    }

    static bool CanMount(const dmURI::Parts* uri)
    {
        // The suffix is enough whatever the scheme is, so a "file" URI whose path ends in ".zip"
        // is accepted too. The comparison is case-sensitive.
        return strcmp(uri->m_Scheme, "zip") == 0 || EndsWith(uri->m_Path, ".zip");
    }

    // Shared by Unmount and the failure paths of Mount, so m_Zip and m_Manifest must be set, if
    // only to null, before it can be called.
    static void DeleteZipFile(ZipFile* file)
    {
        dmResource::DeleteManifest(file->m_Manifest);
        dmZip::Close(file->m_Zip);
        delete file;
    }

    // Extracts the manifest entry into a temporary buffer and parses it into file->m_Manifest.
    // Mount gives up when this fails, because BuildEntryMap reads the manifest without checking
    // for null.
    static Result LoadManifest(ZipFile* file)
    {
        const char* name = LIVEUPDATE_ARCHIVE_MANIFEST_FILENAME;
        if (dmZip::OpenEntry(file->m_Zip, name) != dmZip::RESULT_OK)
        {
            dmLogError("Failed to find entry '%s'", name);
            return RESULT_NOT_FOUND;
        }
        uint32_t size = 0;
        if (dmZip::GetEntrySize(file->m_Zip, &size) != dmZip::RESULT_OK)
        {
            dmLogError("Could not get the size of manifest '%s' from archive", name);
            return RESULT_IO_ERROR;
        }
        // At least one byte, since malloc(0) may return null.
        uint8_t* bytes = (uint8_t*)malloc(size > 0 ? size : 1);
        Result r = RESULT_OK;
        if (dmZip::GetEntryData(file->m_Zip, bytes, size) != dmZip::RESULT_OK)
        {
            dmLogError("Could not extract manifest '%s' from archive", name);
            r = RESULT_IO_ERROR;
        }
        else if (dmResource::LoadManifestFromBuffer(bytes, size, &file->m_Manifest) != dmResource::RESULT_OK)
        {
            dmLogError("Could not read manifest '%s' from archive", name);
            // Reset so that DeleteZipFile does not get whatever a failed parse left behind.
            file->m_Manifest = 0x0;
            r = RESULT_INVAL_ERROR;
        }
        free(bytes);
        dmZip::CloseEntry(file->m_Zip);
        return r;
    }

    // Two buckets for every three entries: 10 entries give 6. A capacity of 1 would round down to
    // 0, hence the minimum of one bucket.
    static uint32_t Buckets(uint32_t capacity)
    {
        uint32_t buckets = 2 * capacity / 3;
        return buckets > 0 ? buckets : 1;
    }

    // Maps manifest resources stored under their digest by url hash, and
    // every other entry by the hash of its own path.
    static void BuildEntryMap(ZipFile* file)
    {
        uint32_t num_entries = dmZip::GetNumEntries(file->m_Zip);
        // Every zip entry by the hash of its path. This table is only needed while the final map
        // is built, to find digests and to mark the entries they claim.
        dmHashTable64<EntryInfo> entries;
        entries.SetCapacity(Buckets(num_entries), num_entries);
        for (uint32_t i = 0; i < num_entries; ++i)
        {
            if (dmZip::OpenEntry(file->m_Zip, i) != dmZip::RESULT_OK)
            {
                char shown[sizeof(file->m_Uri.m_Path) + 16];
                dmURI::MaskForLog(file->m_Uri.m_Path, shown, sizeof(shown));
                dmLogError("Failed to list entry in zip file %s%s", file->m_Uri.m_Location, shown);
                // An unreadable entry is left out and the mount goes on. A manifest resource
                // stored there then gets no mapping either.
                continue;
            }
            const char* name = dmZip::GetEntryName(file->m_Zip);
            char path[dmResource::RESOURCE_PATH_MAX];
            // Resource paths start with a slash and zip names usually do not, so "a/b.bin" is
            // hashed as "/a/b.bin". A name that already has the slash is kept as it is.
            dmSnPrintf(path, sizeof(path), "%s%s", name[0] == '/' ? "" : "/", name);
            EntryInfo info = { 0x0, 0, i };
            dmZip::GetEntrySize(file->m_Zip, &info.m_Size);
            entries.Put(dmHashString64(path), info);
            dmZip::CloseEntry(file->m_Zip);
        }

        dmLiveUpdateDDF::ManifestData* data = file->m_Manifest->m_DDFData;
        uint32_t num_resources = data->m_Resources.m_ArrayCount;
        // Room for the worst case, where no zip entry is claimed by the manifest and both sets go
        // in whole.
        file->m_EntryMap.SetCapacity(Buckets(num_entries + num_resources), num_entries + num_resources);
        uint32_t digest_length = dmResource::GetEntryHashLength(file->m_Manifest);
        for (uint32_t i = 0; i < num_resources; ++i)
        {
            dmLiveUpdateDDF::ResourceEntry* entry = &data->m_Resources.m_Data[i];
            char hex[129];
            dmResource::BytesToHexString(entry->m_Hash.m_Data.m_Data, digest_length, hex, sizeof(hex));
            char path[128];
            dmSnPrintf(path, sizeof(path), "/%s", hex);
            // The slash in front of the digest matches the one the first pass gave the entry
            // names. A resource whose digest is not in the zip is skipped, and looking it up later
            // gives RESULT_NOT_FOUND.
            EntryInfo* zip_entry = entries.Get(dmHashString64(path));
            if (zip_entry == 0x0)
                continue;
            EntryInfo info = { entry, entry->m_Size, zip_entry->m_EntryIndex };
            // Several resources with the same content share a digest. Each gets its own url hash
            // here, all leading to the same zip entry.
            file->m_EntryMap.Put(entry->m_UrlHash, info);
            // Claimed by the manifest.
            zip_entry->m_ManifestEntry = entry;
        }
        entries.Iterate<ZipFile>([](ZipFile* file, const HashValue64* key, EntryInfo* info) {
            // Claimed entries are not listed under their digest path as well. If a plain file's
            // path hash equals a manifest url hash, the manifest's entry wins.
            if (info->m_ManifestEntry == 0x0 && !file->m_EntryMap.Get(*key))
                file->m_EntryMap.Put(*key, *info);
        }, file);
    }

    static Result Mount(const dmURI::Parts* uri, HArchive base_archive, HArchiveInternal* out_archive)
    {
        if (!CanMount(uri))
            return RESULT_NOT_SUPPORTED;
        ZipFile* file = new ZipFile;
        memcpy(&file->m_Uri, uri, sizeof(file->m_Uri));
        // Both pointers are cleared before anything can fail, because new leaves them unset and
        // DeleteZipFile reads them.
        file->m_Zip = 0x0;
        file->m_Manifest = 0x0;

        dmZip::Result zr = dmZip::Open(uri->m_Path, &file->m_Zip);
        if (zr != dmZip::RESULT_OK)
        {
            char shown[sizeof(uri->m_Path) + 16];
            dmURI::MaskForLog(uri->m_Path, shown, sizeof(shown));
            dmLogError("Could not open zip resource '%s' (%d)", shown, zr);
            file->m_Zip = 0x0;
            DeleteZipFile(file);
            // A missing zip is told apart from one that exists but cannot be opened.
            return zr == dmZip::RESULT_NOT_FOUND ? RESULT_NOT_FOUND : RESULT_IO_ERROR;
        }

        Result r = LoadManifest(file);
        if (r != RESULT_OK)
        {
            dmLogInfo("Could not load manifest (%d)", r);
            DeleteZipFile(file);
            return r;
        }
        // Needs both the open zip and the loaded manifest, so it comes last. It reports no failure
        // of its own.
        BuildEntryMap(file);
        *out_archive = file;
        return RESULT_OK;
    }

    static Result Unmount(HArchiveInternal internal)
    {
        DeleteZipFile((ZipFile*)internal);
        return RESULT_OK;
    }

    // Lends the archive's own manifest. Unmount deletes it, so the caller must neither delete it
    // nor use it after that.
    static Result GetManifest(HArchiveInternal internal, dmResource::Manifest** out_manifest)
    {
        *out_manifest = ((ZipFile*)internal)->m_Manifest;
        return RESULT_OK;
    }

    static Result GetFileSize(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint32_t* file_size)
    {
        EntryInfo* info = ((ZipFile*)internal)->m_EntryMap.Get(path_hash);
        // Sizes come from the map alone, so the zip is not opened for this.
        if (info == 0x0)
            return RESULT_NOT_FOUND;
        *file_size = info->m_Size;
        return RESULT_OK;
    }

    // Skips the entry header, deciphers and decompresses the payload into
    // the caller's buffer, never past its size.
    static Result Unpack(const dmLiveUpdateDDF::ResourceEntry* entry, const char* path, uint8_t* stored,
                         uint32_t stored_size, uint8_t* buffer, uint32_t buffer_size)
    {
        // Without this test the subtraction below would wrap: 10 stored bytes would give a payload
        // of almost 4 GB. With 116 stored bytes the payload is 100.
        if (stored_size < ENTRY_HEADER_SIZE)
            return RESULT_IO_ERROR;
        uint8_t* payload = stored + ENTRY_HEADER_SIZE;
        uint32_t payload_size = stored_size - ENTRY_HEADER_SIZE;
        // Deciphering comes before decompression, as the compressed bytes are what was enciphered.
        // It works in place, so stored must be a private, writable copy.
        if ((entry->m_Flags & dmLiveUpdateDDF::ENCRYPTED) && dmResource::DecryptBuffer(payload, payload_size) != dmResource::RESULT_OK)
        {
            dmLogError("Failed to decrypt resource: '%s", path);
            return RESULT_IO_ERROR;
        }
        if (entry->m_Flags & dmLiveUpdateDDF::COMPRESSED)
        {
            int32_t decompressed = 0;
            // The manifest's compressed size must fit in the bytes really present, or the
            // decompressor would read past them. Output is bounded by entry->m_Size, not by
            // buffer_size, so the caller must have checked that the buffer holds that much. A
            // result of another length counts as a failure.
            if (entry->m_CompressedSize > payload_size ||
                dmLZ4::DecompressBuffer(payload, entry->m_CompressedSize, buffer, entry->m_Size, &decompressed) != dmLZ4::RESULT_OK ||
                (uint32_t)decompressed != entry->m_Size)
            {
                dmLogError("Failed to decompress resource: '%s", path);
                return RESULT_IO_ERROR;
            }
            return RESULT_OK;
        }
        if (payload_size > buffer_size)
            return RESULT_IO_ERROR;
        memcpy(buffer, payload, payload_size);
        return RESULT_OK;
    }

    static Result ReadFile(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint8_t* buffer, uint32_t buffer_size)
    {
        ZipFile* file = (ZipFile*)internal;
        EntryInfo* info = file->m_EntryMap.Get(path_hash);
        if (info == 0x0)
            return RESULT_NOT_FOUND;
        // Checked before anything is opened. Unpack and the direct read below both rely on the
        // buffer holding m_Size bytes.
        if (buffer_size < info->m_Size)
            return RESULT_INVAL_ERROR;
        if (dmZip::OpenEntry(file->m_Zip, info->m_EntryIndex) != dmZip::RESULT_OK)
            return RESULT_IO_ERROR;

        Result r = RESULT_OK;
        if (info->m_ManifestEntry)
        {
            uint32_t stored_size = 0;
            dmZip::GetEntrySize(file->m_Zip, &stored_size);
            // A manifest resource goes through a temporary copy, because its stored bytes carry
            // the header and may need unpacking. A plain file is read straight into the caller's
            // buffer.
            uint8_t* stored = (uint8_t*)malloc(stored_size > 0 ? stored_size : 1);
            if (dmZip::GetEntryData(file->m_Zip, stored, stored_size) != dmZip::RESULT_OK)
                r = RESULT_IO_ERROR;
            else
                r = Unpack(info->m_ManifestEntry, path, stored, stored_size, buffer, buffer_size);
            free(stored);
        }
        else if (dmZip::GetEntryData(file->m_Zip, buffer, info->m_Size) != dmZip::RESULT_OK)
        {
            r = RESULT_IO_ERROR;
        }
        // Reached by every outcome once the entry is open, which is why failures above set r
        // instead of returning.
        dmZip::CloseEntry(file->m_Zip);
        return r;
    }

    static Result ReadFilePartial(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint32_t offset,
                                  uint32_t size, uint8_t* buffer, uint32_t* nread)
    {
        ZipFile* file = (ZipFile*)internal;
        EntryInfo* info = file->m_EntryMap.Get(path_hash);
        *nread = 0;
        if (info == 0x0)
            return RESULT_NOT_FOUND;
        // A live-update entry: the resource's bytes follow the header, and
        // only a plainly stored payload can be read in parts.
        const dmLiveUpdateDDF::ResourceEntry* entry = info->m_ManifestEntry;
        if (entry)
        {
            // A byte offset into the resource matches no offset in the stored data once it is
            // compressed, and DecryptBuffer is only used on whole payloads.
            if (entry->m_Flags & (dmLiveUpdateDDF::ENCRYPTED | dmLiveUpdateDDF::COMPRESSED))
            {
                dmLogError("Cannot read part of '%s': its live-update entry is stored compressed or enciphered", path);
                return RESULT_INVAL_ERROR;
            }
            // Starting at or past the end is a successful read of 0 bytes. It also keeps the
            // subtraction below from wrapping.
            if (offset >= info->m_Size)
                return RESULT_OK;
            // Cuts the read at the end of the resource. With m_Size 100, offset 80 and size 50
            // this leaves 20 bytes, read from stored offset 96 after the header is added.
            // Comparing the remainder avoids offset + size, which could overflow.
            size = info->m_Size - offset < size ? info->m_Size - offset : size;
            offset += ENTRY_HEADER_SIZE;
        }
        if (dmZip::OpenEntry(file->m_Zip, info->m_EntryIndex) != dmZip::RESULT_OK)
            return RESULT_IO_ERROR;
        Result r = dmZip::GetEntryDataOffset(file->m_Zip, offset, size, buffer, nread) == dmZip::RESULT_OK ? RESULT_OK : RESULT_IO_ERROR;
        dmZip::CloseEntry(file->m_Zip);
        return r;
    }

    void Setup(ArchiveLoader* loader)
    {
        loader->m_CanMount = CanMount;
        loader->m_Mount = Mount;
        loader->m_Unmount = Unmount;
        // Set because these archives carry their own manifest, which the caller can fetch once the
        // zip is mounted.
        loader->m_GetManifest = GetManifest;
        loader->m_GetFileSize = GetFileSize;
        loader->m_ReadFile = ReadFile;
        loader->m_ReadFilePartial = ReadFilePartial;
    }
}
