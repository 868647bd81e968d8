// The HTTP cache's index file: records read and written. Called under the cache's lock.

#include "http_cache_index.h"

#include "hash.h"

#include <string.h>

namespace dmHttpCacheIndex
{
    // Byte positions inside a record, counted from its start. They are part of the file format:
    // the URI field starts at 72 and is 2128 bytes long, which puts the identifier hash at 2200.
    // Moving one makes existing index files unreadable, so it needs a new VERSION.
    enum RecordOffset
    {
        OFFSET_URI_HASH        = 0,
        OFFSET_ETAG            = 8,
        OFFSET_URI             = 72,
        OFFSET_IDENTIFIER_HASH = 2200,
        OFFSET_LAST_ACCESSED   = 2208,
        OFFSET_EXPIRES         = 2216,
        OFFSET_CHECKSUM        = 2224,
        OFFSET_RANGE_START     = 2232,
        OFFSET_RANGE_END       = 2236,
        OFFSET_DOCUMENT_SIZE   = 2240,
    };

    static uint32_t Load32(const uint8_t* p)
    {
        // Each byte is widened before its shift; a byte of 0x80 or more shifted by 24 as a plain
        // int would overflow.
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    }

    static uint64_t Load64(const uint8_t* p)
    {
        return (uint64_t)Load32(p) | ((uint64_t)Load32(p + 4) << 32);
    }

    static void Store32(uint8_t* p, uint32_t v)
    {
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
        p[2] = (uint8_t)(v >> 16);
        p[3] = (uint8_t)(v >> 24);
    }

    static void Store64(uint8_t* p, uint64_t v)
    {
        Store32(p, (uint32_t)v);
        Store32(p + 4, (uint32_t)(v >> 32));
    }

    // Copies at most max_length characters of a field that need not hold a
    // terminator, and terminates the copy.
    static void ReadText(char* dst, const uint8_t* field, uint32_t max_length)
    {
        uint32_t n = 0;
        while (n < max_length && field[n] != 0)
            ++n;
        memcpy(dst, field, n);
        dst[n] = '\0';
    }

    static void WriteText(uint8_t* field, const char* text, uint32_t max_length)
    {
        // No terminator is written. WriteRecord has zeroed the record before, which ends the text.
        uint32_t n = (uint32_t)strnlen(text, max_length);
        memcpy(field, text, n);
    }

    CheckResult Check(const uint8_t* data, uint32_t size, uint32_t* record_count)
    {
        if (size < HEADER_SIZE
            || Load32(data) != MAGIC
            || Load32(data + 4) != VERSION
            || Load32(data + 16) != HEADER_CONSTANT
            || Load32(data + 20) != RECORD_SIZE)
        {
            return CHECK_INVALID;
        }
        // The size test above must come first, or size - HEADER_SIZE would wrap for a short file.
        // The hash covers all bytes after the header, also those of an incomplete last record,
        // which the count then leaves out: 5000 bytes give 4976 / 2248 = 2 records.
        if (dmHashBufferNoReverse64(data + HEADER_SIZE, size - HEADER_SIZE) != Load64(data + 8))
            return CHECK_CORRUPT;
        *record_count = (size - HEADER_SIZE) / RECORD_SIZE;
        return CHECK_OK;
    }

    void ReadRecord(const uint8_t* data, uint32_t i, Record* record)
    {
        // The product is taken in 64 bits so that a large index cannot wrap it. i must be below
        // the count that Check gave; there is no test here.
        const uint8_t* r = data + HEADER_SIZE + (uint64_t)i * RECORD_SIZE;
        record->m_UriHash = Load64(r + OFFSET_URI_HASH);
        ReadText(record->m_ETag, r + OFFSET_ETAG, ETAG_SIZE - 1);
        ReadText(record->m_URI, r + OFFSET_URI, MAX_URI_LENGTH);
        record->m_IdentifierHash = Load64(r + OFFSET_IDENTIFIER_HASH);
        record->m_LastAccessed = Load64(r + OFFSET_LAST_ACCESSED);
        record->m_Expires = Load64(r + OFFSET_EXPIRES);
        record->m_Checksum = Load64(r + OFFSET_CHECKSUM);
        record->m_RangeStart = Load32(r + OFFSET_RANGE_START);
        record->m_RangeEnd = Load32(r + OFFSET_RANGE_END);
        record->m_DocumentSize = Load32(r + OFFSET_DOCUMENT_SIZE);
    }

    void WriteRecord(const Record* record, uint8_t* out)
    {
        // Clears the unused ends of the text fields and the last 4 bytes too. They are covered by
        // the file's checksum, so they must not hold leftovers.
        memset(out, 0, RECORD_SIZE);
        Store64(out + OFFSET_URI_HASH, record->m_UriHash);
        WriteText(out + OFFSET_ETAG, record->m_ETag, ETAG_SIZE - 1);
        WriteText(out + OFFSET_URI, record->m_URI, MAX_URI_LENGTH);
        Store64(out + OFFSET_IDENTIFIER_HASH, record->m_IdentifierHash);
        Store64(out + OFFSET_LAST_ACCESSED, record->m_LastAccessed);
        Store64(out + OFFSET_EXPIRES, record->m_Expires);
        Store64(out + OFFSET_CHECKSUM, record->m_Checksum);
        Store32(out + OFFSET_RANGE_START, record->m_RangeStart);
        Store32(out + OFFSET_RANGE_END, record->m_RangeEnd);
        Store32(out + OFFSET_DOCUMENT_SIZE, record->m_DocumentSize);
    }

    // The checksum must be the hash of the record bytes exactly as they follow the header in the
    // file, since Check compares it with those.
    void WriteHeader(uint64_t checksum, uint8_t* out)
    {
        Store32(out, MAGIC);
        Store32(out + 4, VERSION);
        Store64(out + 8, checksum);
        Store32(out + 16, HEADER_CONSTANT);
        Store32(out + 20, RECORD_SIZE);
    }
}
