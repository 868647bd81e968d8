// The HTTP provider: sizes by HEAD, files and ranges by GET. Reads from any thread.

#include <stdio.h>
#include <string.h>

#include "dlib/array.h"
#include "dlib/dstrings.h"
#include "dlib/http_client.h"
#include "dlib/uri.h"
#include "resource/resource_private.h"
#include "resource/resource_provider.h"

// Files fetched over HTTP: HEAD for sizes, GET for whole files, ranged GET
// for parts.
namespace dmResourceProviderHttp
{
    using namespace dmResourceProvider;

    // Set by Initialize and picked up by Mount, so Initialize has to run before a mount that
    // should use the cache.
    dmHttpCache::Cache* g_HttpCache = 0x0;

    // Passed as both offset and size to ask for a whole file. DoRequest treats a request as ranged
    // only when neither has this value.
    static const uint32_t NO_RANGE = 0xFFFFFFFF;
    // Spare room added when a body outgrows its buffer, so that a body of unknown length does not
    // reallocate on every chunk.
    static const uint32_t BUFFER_GROWTH = 1024 * 1024;

    // One mounted server. The client's callbacks receive this record as user data, and it is how
    // they hand status, length and body back to DoRequest. The request fields hold nothing useful
    // until DoRequest has reset them.
    struct HttpArchive
    {
        dmURI::Parts          m_Uri;
        dmHttpClient::HClient m_HttpClient;
        dmHttpCache::Cache*   m_HttpCache;
        // Collects the body of the current request. Its size never exceeds m_Limit, and its memory
        // is kept for the next request.
        dmArray<uint8_t>      m_HttpBuffer;
        uint32_t              m_HttpContentLength;
        uint32_t              m_HttpContentRangeStart;
        // Tells a range that really starts at 0 from an answer without a Content-Range header,
        // since m_HttpContentRangeStart is 0 in both cases.
        bool                  m_HttpContentRangeSeen;
        uint32_t              m_HttpTotalBytesStreamed;
        int                   m_HttpStatus;
        uint32_t              m_RangeOffset;
        uint32_t              m_RangeSize;
        bool                  m_IsRanged;
        bool                  m_IsHead;
        // Most body bytes this request may bring: the range or the
        // destination; an answer announcing or sending more fails.
        uint32_t              m_Limit;
        bool                  m_TooLarge;
    };

    // Makes room ahead of the body. The size comes from a response header, so it is capped at
    // m_Limit: a server announcing 4 GB for a 1 KB read causes an allocation of 1 KB at most. It
    // never shrinks the buffer.
    static void Reserve(HttpArchive* archive, uint32_t size)
    {
        if (size > archive->m_Limit)
            size = archive->m_Limit;
        if (archive->m_HttpBuffer.Capacity() < size)
            archive->m_HttpBuffer.SetCapacity(size);
    }

    static void HttpHeader(dmHttpClient::HResponse, void* user_data, int status_code, const char* key, const char* value)
    {
        HttpArchive* archive = (HttpArchive*)user_data;
        // Also recorded here because an answer without a body, such as a 404 or a reply to HEAD,
        // may bring no content to record it from.
        archive->m_HttpStatus = status_code;
        if (dmStrCaseCmp(key, "Content-Length") == 0)
        {
            // Parsed as 64 bits so that a length beyond 32 bits is seen as such and clamped below:
            // 5000000000 becomes 0xFFFFFFFF instead of wrapping to 705032704.
            long long length = strtoll(value, 0x0, 10);
            if (length < 0)
            {
                dmLogError("Content-Length negative (%d)", (int)length);
                return;
            }
            archive->m_HttpContentLength = length > 0xFFFFFFFFll ? 0xFFFFFFFF : (uint32_t)length;
            // The length in a HEAD answer describes a body that is not sent. With m_Limit at 0 for
            // HEAD, checking it here would mark every non-empty file as too large.
            if (!archive->m_IsHead)
            {
                if (archive->m_HttpContentLength > archive->m_Limit)
                    archive->m_TooLarge = true;
                archive->m_HttpBuffer.SetSize(0);
                Reserve(archive, archive->m_HttpContentLength);
            }
        }
        else if (dmStrCaseCmp(key, "Content-Range") == 0)
        {
            unsigned int start = 0, end = 0, total = 0;
            if (!archive->m_IsHead && sscanf(value, "bytes %u-%u/%u", &start, &end, &total) == 3)
            {
                archive->m_HttpContentRangeStart = start;
                archive->m_HttpContentRangeSeen = true;
                // The end is inclusive, so this is one less than the byte count: "bytes
                // 100-149/1000" gives 49 for 50 bytes. That is why the limit test uses >= and
                // Reserve gets length + 1. The addition comes after the cap test because a full
                // 32-bit span would wrap to 0.
                uint32_t length = end >= start ? end - start : 0;
                if (length >= archive->m_Limit)
                    archive->m_TooLarge = true;
                archive->m_HttpBuffer.SetSize(0);
                Reserve(archive, length + 1);
            }
        }
    }

    // Called for each piece of the body. It appends to the buffer and only flags an excess, as it
    // has no result to return. DoRequest turns the flag into an error once the request ends.
    static void HttpContent(dmHttpClient::HResponse, void* user_data, int status_code, const void* content_data,
                            uint32_t content_data_size, int32_t content_length, uint32_t range_start,
                            uint32_t range_end, uint32_t document_size, const char* method)
    {
        HttpArchive* archive = (HttpArchive*)user_data;
        if (content_data == 0x0 && content_data_size != 0)
        {
            // The client restarts the body.
            archive->m_HttpBuffer.SetSize(0);
            archive->m_HttpTotalBytesStreamed = 0;
            return;
        }
        archive->m_HttpStatus = status_code;
        // A negative length means it is unknown, and the value from the header, or 0, is kept.
        if (content_length >= 0)
            archive->m_HttpContentLength = (uint32_t)content_length;
        if (content_data_size == 0)
            return;

        dmArray<uint8_t>& buffer = archive->m_HttpBuffer;
        // The subtraction cannot wrap, because the buffer never holds more than m_Limit. Adding
        // the chunk size to the buffer size instead could overflow 32 bits. Once the flag is set,
        // later chunks are dropped as well.
        if (archive->m_TooLarge || content_data_size > archive->m_Limit - buffer.Size())
        {
            archive->m_TooLarge = true;
            return;
        }
        if (buffer.Remaining() < content_data_size)
        {
            // Summed in 64 bits, then capped. An 8192-byte chunk into an empty buffer asks for
            // 1056768 bytes, but a limit of 65536 cuts that to 65536. The cap still leaves room
            // for the chunk, since the check above has passed.
            uint64_t capacity = (uint64_t)buffer.Size() + content_data_size + BUFFER_GROWTH;
            buffer.SetCapacity(capacity < archive->m_Limit ? (uint32_t)capacity : archive->m_Limit);
        }
        buffer.PushArray((const uint8_t*)content_data, content_data_size);
        archive->m_HttpTotalBytesStreamed += content_data_size;
    }

    // Called by the client while it writes the request headers. It takes the range from the
    // archive, so DoRequest must set the range fields before it sends anything.
    static dmHttpClient::Result HttpWriteHeaders(dmHttpClient::HResponse response, void* user_data)
    {
        HttpArchive* archive = (HttpArchive*)user_data;
        if (!archive->m_IsRanged)
            return dmHttpClient::RESULT_OK;
        char range[64];
        // The last byte is inclusive: offset 100 and size 50 give "bytes=100-149". A size of 0 has
        // no such form, which is why ReadFilePartial answers it without a request.
        dmSnPrintf(range, sizeof(range), "bytes=%u-%u", archive->m_RangeOffset, archive->m_RangeOffset + archive->m_RangeSize - 1);
        return dmHttpClient::WriteHeader(response, "Range", range);
    }

    // One request for a resource path: HEAD answers the content length,
    // GET the bytes received (copied into dest, at most dest_size).
    static Result DoRequest(HttpArchive* archive, const char* method, const char* path, uint32_t offset, uint32_t size,
                            uint32_t* out_size, uint8_t* dest, uint32_t dest_size)
    {
        bool head = strcmp(method, "HEAD") == 0;
        archive->m_IsHead = head;
        archive->m_IsRanged = offset != NO_RANGE && size != NO_RANGE;
        archive->m_RangeOffset = archive->m_IsRanged ? offset : 0;
        archive->m_RangeSize = archive->m_IsRanged ? size : 0;
        // HEAD expects no body. A ranged read may bring its range, and a whole read may fill the
        // destination.
        archive->m_Limit = head ? 0 : (archive->m_IsRanged ? size : dest_size);
        archive->m_TooLarge = false;
        archive->m_HttpBuffer.SetSize(0);
        archive->m_HttpContentLength = 0;
        archive->m_HttpContentRangeStart = 0;
        archive->m_HttpContentRangeSeen = false;
        archive->m_HttpTotalBytesStreamed = 0;
        // Cleared so that a request failing before any header arrives cannot be judged by the
        // previous one's status, such as an old 404.
        archive->m_HttpStatus = 0;

        char full_path[dmResource::RESOURCE_PATH_MAX * 2];
        dmSnPrintf(full_path, sizeof(full_path), "%s%s", archive->m_Uri.m_Path, path);
        char encoded[dmResource::RESOURCE_PATH_MAX * 4];
        // Resource paths may hold characters that are not allowed in a URL, such as spaces. The
        // encoded form is used for the request and the cache key, the plain one for logs.
        if (dmURI::Encode(full_path, encoded, sizeof(encoded), 0x0) != dmURI::RESULT_OK)
            return RESULT_INVAL_ERROR;

        // Each file has its own cache entry; ranged reads bypass the cache so
        // that parts and whole bodies never stand in for each other.
        if (archive->m_HttpCache)
        {
            char key[dmResource::RESOURCE_PATH_MAX * 5];
            if (dmHttpClient::GetURI(archive->m_HttpClient, encoded, key, sizeof(key)) == dmHttpClient::RESULT_OK)
                dmHttpClient::SetCacheKey(archive->m_HttpClient, key);
            dmHttpClient::SetOptionInt(archive->m_HttpClient, dmHttpClient::OPTION_REQUEST_IGNORE_CACHE, archive->m_IsRanged);
        }

        dmHttpClient::Result r = head ? dmHttpClient::Request(archive->m_HttpClient, "HEAD", encoded)
                                      : dmHttpClient::Get(archive->m_HttpClient, encoded);
        int status = archive->m_HttpStatus;
        // Tested before the client's result, because a missing file is an expected answer and
        // should be neither logged nor reported as an I/O error.
        if (status == 404)
            return RESULT_NOT_FOUND;
        // 416 means the range starts at or past the end of the file. That is a successful read of
        // 0 bytes, which lets a caller read piece by piece until nothing comes back.
        if (archive->m_IsRanged && status == 416)
        {
            *out_size = 0;
            return RESULT_OK;
        }
        // The base path may hold a query: logged masked.
        char shown[sizeof(full_path) + 16];
        dmURI::MaskForLog(full_path, shown, sizeof(shown));
        // 304 says that the cached copy is still current. The client reports it as not 200, yet it
        // counts as success here.
        bool ok = r == dmHttpClient::RESULT_OK || (r == dmHttpClient::RESULT_NOT_200_OK && status == 304);
        if (!ok)
        {
            dmLogError("Failed to load '%s' over http: %d (status %d)", shown, r, status);
            return RESULT_IO_ERROR;
        }
        // Comes after the status tests, so an error page larger than the limit is reported by its
        // status and not as an oversized file.
        if (archive->m_TooLarge)
        {
            dmLogError("Response for '%s' is larger than the %u bytes requested", shown, archive->m_Limit);
            return RESULT_IO_ERROR;
        }
        if (head)
        {
            *out_size = archive->m_HttpContentLength;
            return RESULT_OK;
        }
        // Only a 206 for the asked offset holds the range; a server that
        // ignores Range answers the whole file from its first byte.
        bool range_answered = status == 206 && archive->m_HttpContentRangeSeen
                              && archive->m_HttpContentRangeStart == archive->m_RangeOffset;
        // Accepting a 200 here would hand over bytes from the start of the file as if they came
        // from the asked offset.
        if (archive->m_IsRanged && !range_answered)
        {
            dmLogError("Failed to load '%s' over http: status %d does not answer the range at %u", shown, status, archive->m_RangeOffset);
            return RESULT_IO_ERROR;
        }
        uint32_t received = archive->m_HttpBuffer.Size();
        if (received > dest_size)
            return RESULT_INVAL_ERROR;
        if (received > 0)
            memcpy(dest, archive->m_HttpBuffer.Begin(), received);
        *out_size = received;
        return RESULT_OK;
    }

    static bool CanMount(const dmURI::Parts* uri)
    {
        return strcmp(uri->m_Scheme, "http") == 0 || strcmp(uri->m_Scheme, "https") == 0;
    }

    static Result Mount(const dmURI::Parts* uri, HArchive base_archive, HArchiveInternal* out_archive)
    {
        if (!CanMount(uri))
            return RESULT_NOT_SUPPORTED;
        HttpArchive* archive = new HttpArchive;
        memcpy(&archive->m_Uri, uri, sizeof(archive->m_Uri));
        // Kept per archive, so DoRequest still knows whether its client has a cache after Finalize
        // has cleared the global.
        archive->m_HttpCache = g_HttpCache;

        dmHttpClient::NewParams params;
        dmHttpClient::SetDefaultParams(&params);
        // The archive must exist before the client, because the client carries its address to each
        // callback.
        params.m_Userdata = archive;
        params.m_HttpContent = HttpContent;
        params.m_HttpHeader = HttpHeader;
        params.m_HttpWriteHeaders = HttpWriteHeaders;
        params.m_HttpCache = g_HttpCache;
        archive->m_HttpClient = dmHttpClient::New(&params, uri, 0x0);
        if (archive->m_HttpClient == 0x0)
        {
            char path[dmResource::RESOURCE_PATH_MAX];
            dmResource::GetCanonicalPathFromBase(uri->m_Path, "", path, sizeof(path));
            char shown[dmResource::RESOURCE_PATH_MAX + 16];
            dmURI::MaskForLog(path, shown, sizeof(shown));
            dmLogError("Failed to connect to: %s", shown);
            // There is no client to delete on this path, and out_archive is left untouched.
            delete archive;
            return RESULT_ERROR_UNKNOWN;
        }
        *out_archive = archive;
        return RESULT_OK;
    }

    static Result Unmount(HArchiveInternal internal)
    {
        HttpArchive* archive = (HttpArchive*)internal;
        // The client goes first, as it still holds the archive's address as user data.
        dmHttpClient::Delete(archive->m_HttpClient);
        delete archive;
        return RESULT_OK;
    }

    static Result GetFileSize(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint32_t* file_size)
    {
        // The limit of 0 and the null destination suit HEAD: the size comes from the headers and
        // no byte is copied.
        return DoRequest((HttpArchive*)internal, "HEAD", path, NO_RANGE, NO_RANGE, file_size, 0x0, 0);
    }

    static Result ReadFile(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint8_t* buffer, uint32_t buffer_size)
    {
        uint32_t size = 0;
        return DoRequest((HttpArchive*)internal, "GET", path, NO_RANGE, NO_RANGE, &size, buffer, buffer_size);
    }

    static Result ReadFilePartial(HArchiveInternal internal, HashValue64 path_hash, const char* path, uint32_t offset,
                                  uint32_t size, uint8_t* buffer, uint32_t* nread)
    {
        *nread = 0;
        // Answered without a request, so a zero-size read does not tell whether the file exists.
        if (size == 0)
            return RESULT_OK;
        // The size serves both as range length and as destination size, so buffer must hold at
        // least size bytes.
        return DoRequest((HttpArchive*)internal, "GET", path, offset, size, nread, buffer, size);
    }

    Result Initialize(ArchiveLoaderParams* params, ArchiveLoader* loader)
    {
        g_HttpCache = params->m_HttpCache;
        return RESULT_OK;
    }

    Result Finalize(ArchiveLoaderParams* params, ArchiveLoader* loader)
    {
        // Only forgets the pointer. The cache belongs to whoever passed it to Initialize.
        g_HttpCache = 0x0;
        return RESULT_OK;
    }

    void Setup(ArchiveLoader* loader)
    {
        loader->m_CanMount = CanMount;
        loader->m_Mount = Mount;
        loader->m_Unmount = Unmount;
        loader->m_GetFileSize = GetFileSize;
        loader->m_ReadFile = ReadFile;
        loader->m_ReadFilePartial = ReadFilePartial;
    }
}
