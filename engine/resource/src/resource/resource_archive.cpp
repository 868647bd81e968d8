// Game archive indices and data: reading and entry lookup. Any thread (read-only once loaded).

#include "resource/resource_archive.h"

#include <stdlib.h>
#include <string.h>

// Archives enter through LoadArchiveFromFile, which copies the tables out of an index file and
// keeps the data file open, or WrapArchiveBuffer, which points into memory it is given. Both
// refuse an index whose version differs or whose tables overrun it, so the later lookups can index
// the tables without checking again. DigestTable and EntryTable hide which of the two forms a
// container has. FindEntry turns a digest into an EntryData, and ReadEntry takes that through
// fetching, deciphering and inflating, in that order. Delete releases either form, and a partly
// loaded one too.
#define DLIB_LOG_DOMAIN "RESOURCE"
#include "dlib/dstrings.h"
#include "dlib/enum_names.h"
#include "dlib/log.h"
#include "dlib/lz4.h"
#include "dlib/sys.h"

#include <sys/stat.h>
#include "resource/resource_util.h"

namespace dmResourceArchive
{
    // Size of an open regular file; false when it cannot be told.
    static bool FileSize(FILE* file, uint64_t* size)
    {
        // The 64-bit variant keeps sizes past 2 GiB intact. Pipes and directories are refused
        // because their st_size does not say how many bytes can be read.
        struct stat64 info;
        if (fstat64(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        *size = (uint64_t)info.st_size;
        return true;
    }

    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),       DM_ENUM_NAME(RESULT_NOT_FOUND),    DM_ENUM_NAME(RESULT_VERSION_MISMATCH),
        DM_ENUM_NAME(RESULT_IO_ERROR), DM_ENUM_NAME(RESULT_FORMAT_ERROR), DM_ENUM_NAME(RESULT_DECOMPRESSION_ERROR),
        DM_ENUM_NAME(RESULT_UNKNOWN),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // Assembles the value byte by byte, so it works at any alignment and on any host byte order:
    // 00 00 01 02 gives 258. Each byte is widened before its shift, since a first byte of 0x80 or
    // more shifted by 24 would overflow a signed int.
    static uint32_t ReadBE32(const uint8_t* p)
    {
        return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
    }

    static uint64_t ReadBE64(const uint8_t* p)
    {
        return ((uint64_t)ReadBE32(p) << 32) | ReadBE32(p + 4);
    }

    // Needs four readable bytes at the version offset, which callers must ensure before calling.
    static bool CheckVersion(const uint8_t* header)
    {
        uint32_t version = ReadBE32(header + INDEX_VERSION_OFFSET);
        if (version == VERSION)
            return true;
        dmLogError("Archive version differs. Expected %d, but it was %d", (int)VERSION, (int)version);
        return false;
    }

    // Whether both tables that the header describes lie within size bytes.
    static bool TablesFit(const uint8_t* header, uint64_t size)
    {
        // Widened to 64 bits so that neither the products nor the sums can wrap: the largest count
        // times 64 stays below 2^38. With 2 entries, digests at 48 and records at 176, the tables
        // end at 176 and 208, so an index of 208 bytes passes and one of 207 does not.
        const uint64_t count = ReadBE32(header + INDEX_ENTRY_COUNT_OFFSET);
        const uint64_t entries = ReadBE32(header + INDEX_ENTRY_TABLE_OFFSET);
        const uint64_t digests = ReadBE32(header + INDEX_DIGEST_TABLE_OFFSET);
        return entries + count * ENTRY_RECORD_SIZE <= size && digests + count * DIGEST_SLOT_SIZE <= size;
    }

    static uint8_t* ReadTable(FILE* file, uint32_t offset, uint64_t size)
    {
        if (fseeko64(file, offset, SEEK_SET) != 0)
            return 0;
        // An empty table still gets one byte, so null means failure only and an archive without
        // entries loads. The caller owns the table and frees it.
        uint8_t* table = (uint8_t*)malloc(size ? (size_t)size : 1);
        if (table && fread(table, 1, (size_t)size, file) != size)
        {
            free(table);
            table = 0;
        }
        return table;
    }

    // The parentheses zero every field. Delete depends on that, as it may meet a container at any
    // stage of loading and must find null for what was never set.
    static ArchiveIndexContainer* NewContainer()
    {
        ArchiveIndexContainer* archive = new ArchiveIndexContainer();
        archive->m_ArchiveFileIndex = new ArchiveFileIndex();
        return archive;
    }

    Result LoadArchiveFromFile(const char* index_path, const char* data_path, HArchiveIndexContainer* out)
    {
        *out = 0;
        FILE* index_file = fopen(index_path, "rb");
        if (!index_file)
            return RESULT_IO_ERROR;

        Result result = RESULT_IO_ERROR;
        ArchiveIndexContainer* archive = NewContainer();
        ArchiveFileIndex* afi = archive->m_ArchiveFileIndex;
        uint8_t* header = (uint8_t*)malloc(INDEX_HEADER_SIZE);
        // Handed over at once, so that Delete frees the header on every failure below. Only the
        // header is kept here; the tables go into m_Hashes and m_Entries.
        archive->m_ArchiveIndex = header;
        archive->m_ArchiveIndexSize = INDEX_HEADER_SIZE;
        dmStrlCpy(afi->m_Path, index_path, sizeof(afi->m_Path));

        uint64_t index_size = 0;
        if (fread(header, 1, INDEX_HEADER_SIZE, index_file) != INDEX_HEADER_SIZE)
            goto fail;
        if (!CheckVersion(header))
        {
            result = RESULT_VERSION_MISMATCH;
            goto fail;
        }
        // Counts beyond the file would only give short reads: refuse them
        // before allocating.
        if (!FileSize(index_file, &index_size) || !TablesFit(header, index_size))
            goto fail;
        {
            // The enclosing block ends the scope of count before the label, because C++ does not
            // allow a goto to jump past an initialization into its scope.
            const uint64_t count = ReadBE32(header + INDEX_ENTRY_COUNT_OFFSET);
            afi->m_Hashes = ReadTable(index_file, ReadBE32(header + INDEX_DIGEST_TABLE_OFFSET), count * DIGEST_SLOT_SIZE);
            if (!afi->m_Hashes)
                goto fail;
            afi->m_Entries = ReadTable(index_file, ReadBE32(header + INDEX_ENTRY_TABLE_OFFSET), count * ENTRY_RECORD_SIZE);
            if (!afi->m_Entries)
                goto fail;
        }
        // Stays open for the life of the container. Its size is recorded because InData checks
        // every read against it.
        afi->m_FileResourceData = dmSys::FileOpen64(data_path);
        if (!afi->m_FileResourceData || !FileSize(afi->m_FileResourceData, &afi->m_ResourceSize))
            goto fail;

        fclose(index_file);
        *out = archive;
        return RESULT_OK;

    fail:
        fclose(index_file);
        // Clears only the local handle; *out has been null since the start, so the caller never
        // sees a half-built archive.
        Delete(archive);
        return result;
    }

    Result WrapArchiveBuffer(const void* index_buffer, uint32_t index_buffer_size, bool index_is_borrowed,
                             const void* data_buffer, uint64_t data_buffer_size, bool data_in_memory,
                             HArchiveIndexContainer* out)
    {
        *out = 0;
        const uint8_t* index = (const uint8_t*)index_buffer;
        // Tested before the header length, so a short index of another version still reports the
        // mismatch. Below four bytes the version cannot be read and the result is
        // RESULT_FORMAT_ERROR.
        if (index_buffer_size >= 4 && !CheckVersion(index))
            return RESULT_VERSION_MISMATCH;
        if (index_buffer_size < INDEX_HEADER_SIZE || !TablesFit(index, index_buffer_size))
        {
            dmLogError("Archive index of %u bytes is shorter than its tables", index_buffer_size);
            return RESULT_FORMAT_ERROR;
        }

        // Nothing is allocated or taken over before this point, which is why the index is still
        // the caller's after an error.
        ArchiveIndexContainer* archive = NewContainer();
        archive->m_ArchiveIndex = index;
        archive->m_ArchiveIndexSize = index_buffer_size;
        archive->m_IsMemMapped = index_is_borrowed;
        ArchiveFileIndex* afi = archive->m_ArchiveFileIndex;
        afi->m_IsMemMapped = data_in_memory;
        // Otherwise the data arguments are ignored and m_ResourceSize stays 0, so InData turns
        // down every entry with stored bytes until a data file and its size are set.
        if (data_in_memory)
        {
            afi->m_ResourceData = (const uint8_t*)data_buffer;
            afi->m_ResourceSize = data_buffer_size;
        }
        *out = archive;
        return RESULT_OK;
    }

    uint32_t GetEntryCount(HArchiveIndexContainer archive)
    {
        return ReadBE32(archive->m_ArchiveIndex + INDEX_ENTRY_COUNT_OFFSET);
    }

    // A table read from a file wins; without one, the header's offset is followed into the index
    // memory. That second way is valid only for wrapped archives, since a loaded one holds just
    // the header there.
    static const uint8_t* DigestTable(HArchiveIndexContainer archive)
    {
        const uint8_t* hashes = archive->m_ArchiveFileIndex->m_Hashes;
        return hashes ? hashes : archive->m_ArchiveIndex + ReadBE32(archive->m_ArchiveIndex + INDEX_DIGEST_TABLE_OFFSET);
    }

    static const uint8_t* EntryTable(HArchiveIndexContainer archive)
    {
        const uint8_t* entries = archive->m_ArchiveFileIndex->m_Entries;
        return entries ? entries : archive->m_ArchiveIndex + ReadBE32(archive->m_ArchiveIndex + INDEX_ENTRY_TABLE_OFFSET);
    }

    static void DecodeEntry(const uint8_t* record, EntryData* entry)
    {
        // The mask drops the four top bits, where the flags sit. A record starting 30 00 00 00 00
        // 00 10 00 gives offset 4096 with both flags set, as 0x30 is 0x10 plus 0x20.
        entry->m_ResourceDataOffset = ReadBE64(record) & 0x0fffffffffffffffULL;
        entry->m_ResourceSize = ReadBE32(record + 8);
        entry->m_ResourceCompressedSize = ReadBE32(record + 12);
        entry->m_Flags = ((record[0] & ENTRY_RECORD_ENCRYPTED) ? ENTRY_FLAG_ENCRYPTED : 0) |
                         ((record[0] & ENTRY_RECORD_COMPRESSED) ? ENTRY_FLAG_COMPRESSED : 0);
    }

    const uint8_t* GetDigestSlot(HArchiveIndexContainer archive, uint32_t index)
    {
        // Widened before multiplying: in 32 bits the product would wrap from index 67108864 on.
        // The index itself is not checked.
        return DigestTable(archive) + (size_t)index * DIGEST_SLOT_SIZE;
    }

    // Returns the record as it stands, without the SizeInReach test that FindEntry applies.
    void GetEntry(HArchiveIndexContainer archive, uint32_t index, EntryData* entry)
    {
        DecodeEntry(EntryTable(archive) + (size_t)index * ENTRY_RECORD_SIZE, entry);
    }

    // Whether a compressed entry's size is one its compressed bytes can
    // give: an LZ4 block yields at most 255 bytes per byte read. Readers
    // allocate the size before inflating.
    static bool SizeInReach(const EntryData* entry)
    {
        // For example, 10 compressed bytes may declare up to 2566 bytes. The product is taken in
        // 64 bits so that a large compressed size cannot wrap.
        return !(entry->m_Flags & ENTRY_FLAG_COMPRESSED) ||
               (uint64_t)entry->m_ResourceSize <= (uint64_t)entry->m_ResourceCompressedSize * 255 + 16;
    }

    Result FindEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_length, EntryData* entry)
    {
        // No bytes to compare would match the first entry looked at.
        if (digest_length == 0 || digest_length > DIGEST_SLOT_SIZE)
            return RESULT_NOT_FOUND;
        const uint8_t* hashes = DigestTable(archive);
        int64_t low = 0;
        // Signed and 64 bits wide, so an empty archive gives -1 and the loop is skipped, and high
        // can drop below 0 when the digest sorts before the first slot.
        int64_t high = (int64_t)GetEntryCount(archive) - 1;
        while (low <= high)
        {
            int64_t mid = low + (high - low) / 2;
            // Only the first digest_length bytes count; the rest of the slot is ignored. With
            // three slots and the digest in the last, mid is 1, then low becomes 2 and mid 2
            // matches.
            int cmp = memcmp(hashes + mid * DIGEST_SLOT_SIZE, digest, digest_length);
            if (cmp == 0)
            {
                // Decoded into a local, so entry may be null and is left untouched when the size
                // is refused.
                EntryData found;
                DecodeEntry(EntryTable(archive) + mid * ENTRY_RECORD_SIZE, &found);
                if (!SizeInReach(&found))
                {
                    dmLogError("Archive entry %u declares %u bytes from %u compressed bytes, more than they can hold.", (uint32_t)mid,
                               found.m_ResourceSize, found.m_ResourceCompressedSize);
                    return RESULT_FORMAT_ERROR;
                }
                if (entry)
                    *entry = found;
                return RESULT_OK;
            }
            if (cmp < 0)
                low = mid + 1;
            else
                high = mid - 1;
        }
        return RESULT_NOT_FOUND;
    }

    // Whether count bytes at offset lie within the archive's data.
    static bool InData(const ArchiveFileIndex* afi, uint64_t offset, uint64_t count)
    {
        // Subtracting after the first test avoids offset + count, which could wrap. With 100 bytes
        // of data, offset 90 allows a count of 10 but not 11, and offset 100 allows only 0.
        return offset <= afi->m_ResourceSize && count <= afi->m_ResourceSize - offset;
    }

    bool IsEntryInData(HArchiveIndexContainer archive, const EntryData* entry)
    {
        const bool compressed = (entry->m_Flags & ENTRY_FLAG_COMPRESSED) != 0;
        return InData(archive->m_ArchiveFileIndex, entry->m_ResourceDataOffset,
                      compressed ? entry->m_ResourceCompressedSize : entry->m_ResourceSize);
    }

    static Result Decompress(const uint8_t* compressed, uint32_t compressed_size, void* buffer, uint32_t size)
    {
        int32_t actual = 0;
        dmLZ4::Result r = dmLZ4::DecompressBuffer(compressed, compressed_size, buffer, size, &actual);
        // A block that inflates to fewer bytes than declared is an error too, otherwise the end of
        // the buffer would be left unwritten.
        if (r == dmLZ4::RESULT_OK && (uint32_t)actual == size)
            return RESULT_OK;
        dmLogError("LZ4 decompression failed: result=%d, expected size=%u, actual size=%d", (int)r, size, actual);
        if (r == dmLZ4::RESULT_OUTPUT_SIZE_TOO_LARGE)
            dmLogError("Resource too large for LZ4 decompression: %u bytes exceeds maximum limit", size);
        return RESULT_DECOMPRESSION_ERROR;
    }

    // Brings the stored bytes of an entry into memory: into buffer when it
    // is not compressed, else into *temporary (when it must be written to)
    // or straight from the data memory.
    static Result ReadStored(const ArchiveFileIndex* afi, const EntryData* entry, void* buffer,
                             const uint8_t** stored, uint8_t** temporary)
    {
        const bool compressed = (entry->m_Flags & ENTRY_FLAG_COMPRESSED) != 0;
        const bool encrypted = (entry->m_Flags & ENTRY_FLAG_ENCRYPTED) != 0;
        const uint32_t stored_size = compressed ? entry->m_ResourceCompressedSize : entry->m_ResourceSize;
        const uint64_t offset = entry->m_ResourceDataOffset;
        if (!InData(afi, offset, stored_size))
            return RESULT_IO_ERROR;

        uint8_t* target = (uint8_t*)buffer;
        if (compressed)
        {
            // The one case without a copy: the bytes are only read by the decompressor. Encrypted
            // bytes are copied first, because deciphering overwrites them in place and must not
            // alter the archive's memory.
            if (afi->m_IsMemMapped && !encrypted)
            {
                *stored = afi->m_ResourceData + offset;
                return RESULT_OK;
            }
            // The caller frees this, also when a later step here fails. The minimum of one byte
            // keeps null meaning that the allocation failed.
            target = *temporary = (uint8_t*)malloc(stored_size ? stored_size : 1);
            if (!target)
                return RESULT_IO_ERROR;
        }
        *stored = target;

        if (afi->m_IsMemMapped)
        {
            // An empty entry may come with a null data pointer, which memcpy does not accept even
            // for 0 bytes.
            if (stored_size)
                memcpy(target, afi->m_ResourceData + offset, stored_size);
            return RESULT_OK;
        }
        FILE* file = afi->m_FileResourceData;
        if (!file || fseeko64(file, (off64_t)offset, SEEK_SET) != 0)
            return RESULT_IO_ERROR;
        if (fread(target, 1, stored_size, file) != stored_size)
            return RESULT_IO_ERROR;
        return RESULT_OK;
    }

    Result ReadEntry(HArchiveIndexContainer archive, const EntryData* entry, void* buffer)
    {
        const bool compressed = (entry->m_Flags & ENTRY_FLAG_COMPRESSED) != 0;
        const uint32_t stored_size = compressed ? entry->m_ResourceCompressedSize : entry->m_ResourceSize;
        const uint8_t* stored = 0;
        uint8_t* temporary = 0;
        Result result = ReadStored(archive->m_ArchiveFileIndex, entry, buffer, &stored, &temporary);
        if (result == RESULT_OK && (entry->m_Flags & ENTRY_FLAG_ENCRYPTED))
        {
            // Casting const away is sound here: for an encrypted entry ReadStored always points
            // stored at buffer or temporary. Deciphering comes before inflating because the cipher
            // covers the compressed bytes.
            if (dmResource::DecryptBuffer((void*)stored, stored_size) != dmResource::RESULT_OK)
                result = RESULT_UNKNOWN;
        }
        if (result == RESULT_OK && compressed)
            result = Decompress(stored, stored_size, buffer, entry->m_ResourceSize);
        // Reached on every path; temporary is null, and free does nothing, unless ReadStored
        // allocated it.
        free(temporary);
        return result;
    }

    Result ReadEntryPartial(HArchiveIndexContainer archive, const EntryData* entry, uint32_t offset, uint32_t size,
                            void* buffer, uint32_t* bytes_read)
    {
        *bytes_read = 0;
        if (offset >= entry->m_ResourceSize)
            return RESULT_OK;
        // Clamps to the entry's end without forming offset + size, which could wrap. An entry of
        // 100 bytes read at 90 with size 20 gives 10.
        const uint32_t count = size < entry->m_ResourceSize - offset ? size : entry->m_ResourceSize - offset;
        const uint64_t start = entry->m_ResourceDataOffset + offset;
        const ArchiveFileIndex* afi = archive->m_ArchiveFileIndex;
        if (!InData(afi, start, count))
            return RESULT_IO_ERROR;

        if (afi->m_IsMemMapped)
        {
            if (count)
                memcpy(buffer, afi->m_ResourceData + start, count);
            *bytes_read = count;
            return RESULT_OK;
        }
        FILE* file = afi->m_FileResourceData;
        if (!file || fseeko64(file, (off64_t)start, SEEK_SET) != 0)
            return RESULT_IO_ERROR;
        size_t read = fread(buffer, 1, count, file);
        // Reaching the end of the file is not an error: the bytes that were read are reported with
        // RESULT_OK. The error mark stays on a stream until cleared, so leaving it would fail
        // later partial reads that went well.
        if (ferror(file))
        {
            clearerr(file);
            return RESULT_IO_ERROR;
        }
        *bytes_read = (uint32_t)read;
        return RESULT_OK;
    }

    // The data memory and m_UserData are not released here, so whoever supplied them must do it,
    // and must read m_UserData before this call. A null handle is accepted, and clearing it makes
    // a second call harmless.
    void Delete(HArchiveIndexContainer& archive)
    {
        if (!archive)
            return;
        ArchiveFileIndex* afi = archive->m_ArchiveFileIndex;
        if (afi->m_FileResourceData)
            fclose(afi->m_FileResourceData);
        free(afi->m_Hashes);
        free(afi->m_Entries);
        delete afi;
        if (!archive->m_IsMemMapped)
            free((void*)archive->m_ArchiveIndex);
        delete archive;
        archive = 0;
    }
}
