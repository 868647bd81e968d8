#ifndef DM_HTTP_SERVICE_H
#define DM_HTTP_SERVICE_H

// The HTTP service: background requests answered as messages. Any thread posts requests.

#include <stdint.h>

#include "dlib/array.h"

namespace dmHttpCache
{
    struct Cache;
}

// HTTP requests in the background. A request is built with the flat
// functions below and pushed to the service, which hands it round-robin to
// one of its worker threads. The worker reports to the request's callback,
// on the worker thread: one event per header line, one per body chunk,
// progress events when asked for, and one completion event, after which
// the service destroys the request. A header, data or progress callback
// that returns 1 cancels its request.

struct HttpService;
struct HttpRequest;

enum HttpEvent : int32_t
{
    HTTP_EVENT_HEADER   = 0,
    HTTP_EVENT_DATA     = 1,
    HTTP_EVENT_COMPLETE = 2,
    HTTP_EVENT_PROGRESS = 3,
};

// Valid during the callback only; fields an event does not use are 0.
struct HttpResponseInfo
{
    int32_t     m_Event;
    int32_t     m_Result;  // dmHttpClient::Result, completion only
    int32_t     m_Status;
    const char* m_Header;  // "name:value"
    uint32_t    m_HeaderSize;
    const void* m_Data;
    uint32_t    m_DataSize;
    const char* m_URL;
    const char* m_Path;  // the request's response path
    uint32_t    m_RangeStart;
    uint32_t    m_RangeEnd;
    uint32_t    m_DocumentSize;
    uint32_t    m_BytesSent;
    uint32_t    m_BytesReceived;
    uint32_t    m_BytesTotal;
    // Completion only: the request ran out of its time-out (microseconds).
    uint32_t m_TimedOut;
    // Completion only: the status with which the proxy refused the tunnel
    // (m_Status is 0 then).
    uint32_t m_ProxyStatus;
    // Completion only: the stored response's status (200 or 206) when the
    // cache gave the answer (m_Status is 304 then); 0 when the server did.
    uint32_t m_CachedStatus;
};

typedef int (*HttpRequestCallback)(HttpRequest* request, void* user_data, const HttpResponseInfo* info);

// Results of the flat functions.
enum HttpServiceResult : int32_t
{
    HTTP_SERVICE_RESULT_OK      = 0,
    HTTP_SERVICE_RESULT_INVAL   = -10,  // invalid argument, or the request was already pushed
    HTTP_SERVICE_RESULT_NO_MEMORY = -8,  // out of memory, or the request could not be posted
};

extern "C"
{
    // thread_count workers, clamped to 1..15; cache may be null.
    int HttpNewServiceWithCacheInternal(int thread_count, dmHttpCache::Cache* cache, HttpService** out);
    void HttpDeleteServiceInternal(HttpService* service);

    // A request with method "GET" and chunked transfer allowed.
    int HttpNewRequest(HttpRequest** out);
    // Destroys a request that was never pushed; a pushed one is left alone.
    void HttpDeleteRequest(HttpRequest* request);

    // Setters answer -10 for a null or pushed request and change nothing on failure.
    // A URL with spaces or control bytes, or a method that is not a token: -10.
    int HttpSetURL(HttpRequest* request, const char* url);
    int HttpSetMethod(HttpRequest* request, const char* method);
    // "name:value", or "name;" for an empty value; CR or LF in it: -10.
    int HttpAddHeader(HttpRequest* request, const char* header);
    int HttpSetRequestBody(HttpRequest* request, const void* data, uint32_t size);
    int HttpSetResponsePath(HttpRequest* request, const char* path);
    int HttpSetProxy(HttpRequest* request, const char* proxy_url);
    int HttpSetIgnoreCache(HttpRequest* request, int ignore_cache);
    int HttpSetChunkedTransfer(HttpRequest* request, int chunked_transfer);
    int HttpSetReportProgress(HttpRequest* request, int report_progress);
    int HttpSetTimeout(HttpRequest* request, int timeout_us);
    int HttpSetResponseCallback(HttpRequest* request, HttpRequestCallback callback, void* user_data);

    // Hands the request to the service; *id identifies it until its
    // completion. On failure the caller keeps the request and *id is 0.
    int HttpPushRequest(HttpService* service, HttpRequest* request, uint32_t* id);

    int32_t HttpResponseGetEvent(const HttpResponseInfo* info);
    int32_t HttpResponseGetStatusCode(const HttpResponseInfo* info);
    const char* HttpResponseGetHeader(const HttpResponseInfo* info);
    uint32_t HttpResponseGetHeaderSize(const HttpResponseInfo* info);
    const void* HttpResponseGetData(const HttpResponseInfo* info);
    uint32_t HttpResponseGetDataSize(const HttpResponseInfo* info);
    const char* HttpResponseGetURL(const HttpResponseInfo* info);
    const char* HttpResponseGetPath(const HttpResponseInfo* info);
    uint32_t HttpResponseGetRangeStart(const HttpResponseInfo* info);
    uint32_t HttpResponseGetRangeEnd(const HttpResponseInfo* info);
    uint32_t HttpResponseGetDocumentSize(const HttpResponseInfo* info);
    uint32_t HttpResponseGetBytesSent(const HttpResponseInfo* info);
    uint32_t HttpResponseGetBytesReceived(const HttpResponseInfo* info);
    uint32_t HttpResponseGetBytesTotal(const HttpResponseInfo* info);
}

namespace dmHttpService
{
    typedef void (*ReportProgressCallback)(void* user_data);

    struct Params
    {
        Params() : m_HttpCache(0), m_ReportProgressCallback(0), m_ThreadCount(4) {}
        dmHttpCache::Cache*    m_HttpCache;
        ReportProgressCallback m_ReportProgressCallback;
        uint8_t                m_ThreadCount;  // 1 to 15
    };

    const uint32_t MAX_WORKER_COUNT = 15;

    // Null on failure.
    HttpService* New(const Params* params);
    void Delete(HttpService* service);
    int PushRequest(HttpService* service, HttpRequest* request, uint32_t* id);
    // 0 when the request was found and marked cancelled, -10 otherwise.
    int CancelRequest(HttpService* service, uint32_t id);
    // Removes the request from its service's request table.
    void UnregisterRequest(HttpRequest* request);
    uint32_t GetWorkerCount(HttpService* service);

    // The most an empty buffer reserves up front for a size hint.
    const uint32_t MAX_FIRST_RESERVATION = 1024 * 1024;

    // The bytes of a response as they arrive: a growable buffer whose
    // growth fails, rather than stopping the program, when the memory
    // cannot be had (a response can be larger than memory allows).
    class ResponseBuffer
    {
    public:
        ResponseBuffer()
        : m_Data(0),
          m_Size(0),
          m_Capacity(0)
        {
        }
        ~ResponseBuffer();
        ResponseBuffer(const ResponseBuffer&) = delete;
        ResponseBuffer& operator=(const ResponseBuffer&) = delete;

        const char* Begin() const { return m_Data; }
        uint32_t Size() const { return m_Size; }
        uint32_t Capacity() const { return m_Capacity; }
        bool Empty() const { return m_Size == 0; }
        // At least the size; false, with the buffer unchanged, when the
        // memory cannot be had.
        bool SetCapacity(uint32_t capacity);
        // Hands the bytes over (free them; null when there are none); the
        // buffer is empty afterwards.
        char* Release();

    private:
        friend bool AppendResponseBuffer(ResponseBuffer& buffer, const void* data, uint32_t size, int64_t size_hint, uint32_t limit);
        char* m_Data;
        uint32_t m_Size;
        uint32_t m_Capacity;
    };

    // Appends size bytes to a response buffer. An empty buffer grows to
    // size_hint (-1: none; capped at MAX_FIRST_RESERVATION), a full one to
    // twice its capacity, by at least 1024 bytes, never past limit. False,
    // with the buffer unchanged, when the result would pass limit or reach
    // 4 GiB, or the buffer cannot grow.
    bool AppendResponseBuffer(ResponseBuffer& buffer, const void* data, uint32_t size, int64_t size_hint, uint32_t limit = 0xffffffffu);
}

#endif
