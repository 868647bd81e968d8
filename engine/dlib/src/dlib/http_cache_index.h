#ifndef DM_HTTP_CACHE_INDEX_H
#define DM_HTTP_CACHE_INDEX_H

#include <stdint.h>

// The HTTP cache's index file: a 24-byte header and fixed-size entry
// records, all numbers little-endian.
//
//   header: magic, version, checksum (64 bits, hash of every byte after the
//           header), the constant 128, the record size
//   record: URI hash, ETag[64], URI[2128], identifier hash, last accessed,
//           expires, body checksum (64 bits each), range start, range end,
//           document size, zero (32 bits each)
namespace dmHttpCacheIndex
{
    const uint32_t MAGIC           = 0xCAAAAAAC;
    // 9: entries of version 8 may hold responses that were never theirs
    // (stored from any method, with Vary or no-store); they are dropped.
    // 10: content files begin with the response's header block; older ones
    // hold the body alone and are dropped.
    const uint32_t VERSION = 10;
    const uint32_t HEADER_CONSTANT = 128;
    const uint32_t HEADER_SIZE     = 24;
    const uint32_t RECORD_SIZE     = 2248;
    const uint32_t ETAG_SIZE       = 64;    // at most 63 characters
    const uint32_t URI_FIELD_SIZE  = 2128;
    const uint32_t MAX_URI_LENGTH  = 2123;

    struct Record
    {
        uint64_t m_UriHash;
        char     m_ETag[ETAG_SIZE];
        char     m_URI[MAX_URI_LENGTH + 1];
        uint64_t m_IdentifierHash;
        uint64_t m_LastAccessed;
        uint64_t m_Expires;
        uint64_t m_Checksum;
        uint32_t m_RangeStart;
        uint32_t m_RangeEnd;
        uint32_t m_DocumentSize;
    };

    enum CheckResult
    {
        CHECK_OK      = 0,
        CHECK_INVALID = 1,  // too short, or a header field is wrong
        CHECK_CORRUPT = 2,  // the checksum does not match the records
    };

    // Checks the header and checksum of a whole index file; on CHECK_OK
    // *record_count holds the number of complete records.
    CheckResult Check(const uint8_t* data, uint32_t size, uint32_t* record_count);

    // Record i of a checked index. Text fields are cut to their limits and
    // always NUL-terminated, whatever the file holds.
    void ReadRecord(const uint8_t* data, uint32_t i, Record* record);

    // A zero-filled record (RECORD_SIZE bytes); texts are cut to their limits.
    void WriteRecord(const Record* record, uint8_t* out);

    // A header (HEADER_SIZE bytes) with the given checksum.
    void WriteHeader(uint64_t checksum, uint8_t* out);
}

#endif
