#ifndef DM_RESOURCE_ARCHIVE_H
#define DM_RESOURCE_ARCHIVE_H

#include <stdint.h>
#include <stdio.h>

// The game archive: an index (".arci") mapping content digests to blobs of
// a data file (".arcd"). Integers in the index are big-endian.
//
// Index layout: a 48-byte header (version at 0, entry count at 16, entry
// table offset at 20, digest table offset at 24), a digest table of 64-byte
// slots sorted ascending by their first digest-length bytes, and an entry
// table of 16-byte records, record i for slot i: a 64-bit word holding the
// blob's offset in bits 0-59, bit 60 encrypted, bit 61 compressed; then the
// size after decompression and the stored size of a compressed blob.
namespace dmResourceArchive
{
    enum Result : int32_t
    {
        RESULT_OK                  = 0,
        RESULT_NOT_FOUND           = 1,
        RESULT_VERSION_MISMATCH    = -1,
        RESULT_IO_ERROR            = -2,
        RESULT_FORMAT_ERROR        = -3,
        RESULT_DECOMPRESSION_ERROR = -4,
        RESULT_UNKNOWN             = -1000,
    };

    const char* ResultToString(Result result);

    const uint32_t VERSION           = 6;
    const uint32_t INDEX_HEADER_SIZE = 48;
    const uint32_t DIGEST_SLOT_SIZE  = 64;
    const uint32_t ENTRY_RECORD_SIZE = 16;

    // Offsets of the header fields that are read.
    const uint32_t INDEX_VERSION_OFFSET      = 0;
    const uint32_t INDEX_ENTRY_COUNT_OFFSET  = 16;
    const uint32_t INDEX_ENTRY_TABLE_OFFSET  = 20;
    const uint32_t INDEX_DIGEST_TABLE_OFFSET = 24;

    // Flag bits of the first byte of an entry record.
    const uint8_t ENTRY_RECORD_ENCRYPTED  = 0x10;
    const uint8_t ENTRY_RECORD_COMPRESSED = 0x20;

    enum EntryFlag
    {
        ENTRY_FLAG_ENCRYPTED  = 1 << 0,
        ENTRY_FLAG_COMPRESSED = 1 << 1,
    };

    // One blob of the data file, decoded from its entry record.
    struct EntryData
    {
        uint64_t m_ResourceDataOffset;
        uint32_t m_ResourceSize;           // after decompression
        uint32_t m_ResourceCompressedSize; // stored size when compressed
        uint32_t m_Flags;                  // EntryFlag bits
    };

    // The data side of an archive.
    struct ArchiveFileIndex
    {
        char           m_Path[1024];       // the index file path
        uint8_t*       m_Hashes;           // digest table read from a file, else null
        uint8_t*       m_Entries;          // entry table read from a file, else null
        FILE*          m_FileResourceData; // open data file when reading from a file
        const uint8_t* m_ResourceData;     // data memory when in memory
        uint64_t       m_ResourceSize;     // size of the data memory or file
        bool           m_IsMemMapped;      // the data is in memory
    };

    struct ArchiveIndexContainer
    {
        const uint8_t*    m_ArchiveIndex;     // header (and tables when in memory)
        uint32_t          m_ArchiveIndexSize;
        bool              m_IsMemMapped;      // index memory belongs to someone else
        ArchiveFileIndex* m_ArchiveFileIndex;
        void*             m_UserData;         // the mapping record of a mapped archive
    };

    typedef ArchiveIndexContainer* HArchiveIndexContainer;

    // Reads the header and tables of the index file and keeps the data file
    // open. RESULT_VERSION_MISMATCH for another version; RESULT_IO_ERROR for
    // any other failure, a file shorter than its header claims included.
    Result LoadArchiveFromFile(const char* index_path, const char* data_path, HArchiveIndexContainer* archive);

    // A container over index and data bytes, without copying. An index that
    // is not borrowed was allocated with malloc and is freed by Delete.
    // RESULT_VERSION_MISMATCH for another version, RESULT_FORMAT_ERROR for
    // an index shorter than its header or tables; *archive is then null and
    // the index stays the caller's.
    Result WrapArchiveBuffer(const void* index_buffer, uint32_t index_buffer_size, bool index_is_borrowed,
                             const void* data_buffer, uint64_t data_buffer_size, bool data_in_memory,
                             HArchiveIndexContainer* archive);

    // Number of blobs the index lists.
    uint32_t GetEntryCount(HArchiveIndexContainer archive);

    // The digest slot (DIGEST_SLOT_SIZE bytes) and the entry of blob index,
    // below GetEntryCount.
    const uint8_t* GetDigestSlot(HArchiveIndexContainer archive, uint32_t index);
    void GetEntry(HArchiveIndexContainer archive, uint32_t index, EntryData* entry);

    // Binary search over the digest table comparing digest_length bytes.
    // RESULT_OK fills *entry (when not null), RESULT_FORMAT_ERROR (logged)
    // for a compressed entry declaring more than its bytes inflate to, else
    // RESULT_NOT_FOUND.
    Result FindEntry(HArchiveIndexContainer archive, const uint8_t* digest, uint32_t digest_length, EntryData* entry);
    // Whether the entry's stored bytes lie within the archive's data.
    bool IsEntryInData(HArchiveIndexContainer archive, const EntryData* entry);

    // Reads, deciphers and decompresses an entry into buffer, which holds at
    // least the entry's size. RESULT_IO_ERROR when the stored bytes cannot be
    // read (or lie outside the data), RESULT_DECOMPRESSION_ERROR,
    // RESULT_UNKNOWN when deciphering fails.
    Result ReadEntry(HArchiveIndexContainer archive, const EntryData* entry, void* buffer);

    // Copies up to size stored bytes from offset within the entry, as they
    // are stored. An offset at or past the entry's size reads 0 bytes.
    Result ReadEntryPartial(HArchiveIndexContainer archive, const EntryData* entry, uint32_t offset, uint32_t size,
                            void* buffer, uint32_t* bytes_read);

    // Closes the data file, frees what the container owns and clears archive.
    void Delete(HArchiveIndexContainer& archive);
}

#endif
