#ifndef DM_HTTP_CACHE_H
#define DM_HTTP_CACHE_H

#include <stdint.h>
#include <stdio.h>

// HTTP response bodies kept on disk between runs. Each cached URI has one
// entry (ETag, freshness, byte range, body checksum) in an index file in the
// cache folder; each body lives in a content file named after the hash of
// URI and ETag. Bodies are written to one of 16 temporary files and renamed
// into place when complete. Every function except Add and SetError holds
// the cache's mutex for its whole work.
namespace dmHttpCache
{
    enum Result : int32_t
    {
        RESULT_OK               = 0,
        RESULT_ALREADY_CACHED   = 1,   // Begin: this URI is cached with this ETag already
        RESULT_NO_ENTRY         = 2,   // no entry for the URI (or not for this ETag)
        RESULT_LOCKED           = 3,   // the entry is being read or written
        RESULT_INVALID_PATH     = -1,  // the cache path exists and is not a folder
        RESULT_IO_ERROR         = -2,
        RESULT_OUT_OF_RESOURCES = -3,  // all temporary slots are in use
        RESULT_NO_ETAG          = -4,
        RESULT_NOT_CACHEABLE    = -5,  // Begin: neither an ETag nor a max-age
    };

    const char* ResultToString(Result result);

    enum ConsistencyPolicy
    {
        // A stale entry is always revalidated with the server.
        CONSISTENCY_POLICY_VERIFY = 0,
    };

    // Bodies that can be written at once.
    const uint32_t MAX_CACHE_CREATORS = 16;

    struct NewParams
    {
        const char* m_Path;              // the cache folder
        uint32_t    m_MaxCacheEntryAge;  // seconds; unused entries older than this are dropped at Open
    };

    struct EntryInfo
    {
        char        m_ETag[64];
        const char* m_URI;              // owned by the cache
        uint64_t    m_IdentifierHash;   // hash of the URI bytes followed by the ETag bytes
        uint64_t    m_LastAccessed;     // wall-clock microseconds
        uint64_t    m_Expires;          // wall-clock microseconds; 0 without max-age
        uint64_t    m_Checksum;         // hash of the body
        uint32_t    m_RangeStart;
        uint32_t    m_RangeEnd;
        uint32_t    m_DocumentSize;
        uint32_t    m_Verified : 1;     // validated with the server during this run
        uint32_t    m_Valid : 1;        // GetInfo: now is before m_Expires
    };

    struct Cache;
    struct CacheCreator;
    typedef Cache* HCache;
    typedef CacheCreator* HCacheCreator;

    // No path; a maximum entry age of 5 days.
    void SetDefaultParams(NewParams* params);

    // Creates the folder when needed and loads the index. A missing, invalid
    // or corrupt index still opens the cache (empty; a damaged index file is
    // deleted). The cache is held open, under a shared lock, until Close;
    // a process that opens it alone first removes the bodies and temporary
    // files its index does not name (a killed run's).
    Result Open(NewParams* params, Cache** cache);

    // Closes unfinished bodies (their temporary files stay), flushes the
    // index and frees the cache. Answers the flush's result.
    Result Close(Cache* cache);

    // Starts storing a body for uri; max_age in seconds (0: none). The
    // response's header block (see http_cache_headers.h; null for none) is
    // written first, with a checksum of its own, and handed back by Get.
    Result Begin(Cache* cache, const char* uri, const char* etag, uint32_t max_age, uint32_t range_start, uint32_t range_end,
                 uint32_t document_size, CacheCreator** creator, const void* headers = 0, uint32_t headers_size = 0);
    // Appends body bytes. Touches only the creator.
    Result Add(Cache* cache, CacheCreator* creator, const void* data, uint32_t length);
    // Marks the body as failed, so End discards it. Touches only the creator.
    Result SetError(Cache* cache, CacheCreator* creator);
    // Commits the body, or discards it and erases the entry after an error.
    Result End(Cache* cache, CacheCreator* creator);

    // The stored ETag, cut to size.
    Result GetETag(Cache* cache, const char* uri, char* buffer, uint32_t size);
    // A copy of the entry's information with m_Valid filled in.
    Result GetInfo(Cache* cache, const char* uri, EntryInfo* info);

    // Opens the body stored for uri with etag: the stream starts at the
    // body and file_size is the body's size. The header block is checked
    // against its checksum; *headers receives a copy (free it; null when the
    // block is empty). A missing or damaged content file drops the entry
    // (RESULT_NO_ENTRY). Every out parameter except file may be null. Each
    // successful Get is ended by one Release.
    Result Get(Cache* cache, const char* uri, const char* etag, FILE** file, uint32_t* file_size, uint64_t* checksum, uint32_t* range_start,
               uint32_t* range_end, uint32_t* document_size, uint8_t** headers = 0, uint32_t* headers_size = 0);
    // Ends a read from Get and closes its stream.
    Result Release(Cache* cache, const char* uri, const char* etag, FILE* file);

    // Drops the entry and its body (RESULT_LOCKED while it is read or
    // written).
    Result Remove(Cache* cache, const char* uri);

    Result SetVerified(Cache* cache, const char* uri, bool verified);

    // Writes the index when it differs from the file: to a temporary file
    // that then replaces the index. A failure keeps the index marked as
    // changed.
    Result Flush(Cache* cache);

    ConsistencyPolicy GetConsistencyPolicy(Cache* cache);
}

#endif
