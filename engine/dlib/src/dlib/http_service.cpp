// The HTTP service: the balancer and worker threads that run requests and post their answers.
// Requests come from the main thread; answers are messages to the caller's socket.

#define DLIB_LOG_DOMAIN "DLIB"

#include "dlib/http_service.h"

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/dmtime.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/http_cache.h"
#include "dlib/http_client.h"
#include "dlib/log.h"
#include "dlib/message.h"
#include "dlib/mutex.h"
#include "dlib/thread.h"
#include "dlib/uri.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// Runs HTTP requests on worker threads and reports them through the request's callback. The flat
// functions fill a request; PushRequest gives it an id in a mutex-guarded slot table and posts its
// pointer to the balancer, which deals messages to the workers in turn. HandleRequest runs it
// through a client whose callbacks become events, and CompleteRequest takes it out of the table,
// sends the last event and frees it. A pushed request therefore belongs to the service, and the
// caller keeps just the id for cancelling. Delete stops the balancer before the workers, then
// frees what the table still holds.
struct HttpRequest
{
    // Heap copy owned by the request, like the other strings here. It stays null until HttpSetURL
    // succeeds, and PushRequest refuses a request without it.
    char*               m_URL;
    char*               m_Method;
    // Owned lines of the form "Name: value", or "Name;" for a header with an empty value.
    // HttpWriteHeaders splits a copy of each at sending time.
    char**              m_Headers;
    uint32_t            m_HeaderCount;
    uint32_t            m_HeaderCapacity;
    char*               m_Body;
    uint32_t            m_BodySize;
    char*               m_ResponsePath;
    char*               m_Proxy;
    HttpRequestCallback m_Callback;
    void*               m_UserData;

    // Set just before the message is posted and reset if posting fails. CancelRequest accepts an
    // id when this matches the service it was given.
    HttpService*        m_PushedTo;
    // The service whose table holds the request, or null when it is in none; UnregisterRequest
    // relies on this to be harmless when repeated.
    HttpService*        m_Registered;
    uint32_t            m_RequestId;
    // Once set, the setters and HttpDeleteRequest leave the request alone, because a worker may be
    // reading it.
    int                 m_Pushed;
    int                 m_Cancelled;  // written under the service's request mutex

    // Microseconds; 0 means no time-out.
    uint32_t            m_Timeout;
    uint64_t m_PushTime; // monotonic: the time-out counts from here
    int                 m_IgnoreCache;
    int                 m_ChunkedTransfer;
    int                 m_ReportProgress;

    // The latest range values HttpContent received, kept here so that header and completion events
    // can carry them too.
    uint32_t            m_RangeStart;
    uint32_t            m_RangeEnd;
    uint32_t            m_DocumentSize;
};

namespace dmHttpService
{
    // Small on purpose of memory per thread, so large objects such as the parsed URIs and the
    // cache key are put on the heap in HandleRequest.
    static const uint32_t THREAD_STACK_SIZE = 128 * 1024;
    static const uint64_t CACHE_FLUSH_INTERVAL = 5 * 1000000;
    // The low 16 bits of an id hold slot + 1, with 0 meaning invalid, so 65535 slots is the most
    // that can be numbered.
    static const uint32_t MAX_REQUEST_SLOTS = 65535;
    static const uint32_t INITIAL_REQUEST_SLOTS = 8;

    // Identity objects: their addresses mark request and stop messages.
    static const char g_RequestDescriptor = 0;
    static const char g_StopDescriptor = 0;

    enum RequestKind : uint32_t
    {
        REQUEST_KIND_REQUEST = 0,
    };

    // Posted by value: the message carries the request's address, not its contents, so the request
    // has to outlive the message in both queues.
    struct RequestMessage
    {
        uint32_t     m_Kind;
        HttpRequest* m_Request;
    };

    // One thread with its own message socket and its own kept client. Except for the flags and
    // m_Request, which CancelRequest and Delete also touch, the fields are used by the worker's
    // thread while it runs.
    struct Worker
    {
        dmThread::Thread   m_Thread;
        dmMessage::HSocket m_Socket;
        // Kept between requests and replaced when the next request's URI or proxy differs. Null
        // before the first request and after a failed creation.
        dmHttpClient::HClient m_Client;
        dmURI::Parts       m_ClientURI;
        dmURI::Parts       m_ClientProxyURI;
        // Set for the length of the client call so that the client callbacks can find the request
        // and CancelRequest can find the worker running it.
        HttpRequest*       m_Request;  // in progress; written under the request mutex
        int                m_Status;
        uint32_t           m_RangeStart;
        uint32_t           m_RangeEnd;
        uint32_t           m_DocumentSize;
        uint32_t           m_BytesReceived;
        // Reused buffer for one "name:value" line; a header event points into it, so the text
        // lasts until the next header arrives.
        dmArray<char>      m_Header;
        HttpService*       m_Service;
        int                m_CacheFlusher;
        // Cleared by Delete or by a stop message. A worker seeing 0 drops the messages it is
        // handed and leaves its loop.
        int                m_Run;
        int                m_Canceled;  // the client's cancel flag
        int                m_ReportProgress;
    };

    // One entry of the request table. The version is that of the latest registration, so an id
    // from an earlier use of the same slot no longer matches.
    struct RequestSlot
    {
        HttpRequest* m_Request;
        uint16_t     m_Version;
    };

    // A shallow view of a request, with the default method filled in. Its pointers belong to the
    // request and dangle once CompleteRequest has run.
    struct RequestContext
    {
        HttpRequest* m_Request;
        const char*  m_Method;
        const char*  m_URL;
        char**       m_Headers;
        uint32_t     m_HeaderCount;
        const char*  m_Body;
        uint32_t     m_BodySize;
        const char*  m_ResponsePath;
        const char*  m_Proxy;
        uint32_t     m_Timeout;
        uint64_t m_PushTime;
        int          m_IgnoreCache;
        int          m_ChunkedTransfer;
        int          m_ReportProgress;
    };
}

struct HttpService
{
    // Filled by New before the balancer starts and unchanged until Delete, so the balancer and
    // CancelRequest can walk it without a lock of its own.
    dmArray<dmHttpService::Worker*> m_Workers;
    dmThread::Thread                m_Balancer;
    dmMessage::HSocket              m_Socket;
    dmHttpCache::Cache*             m_HttpCache;
    dmHttpService::ReportProgressCallback m_ReportProgressCallback;
    int                             m_Run;

    // Guards the slot table, the workers' m_Request and the setting of m_Cancelled. A request is
    // removed from the table under it before being freed, so a request found in the table while
    // holding it is still alive.
    dmMutex::HMutex                 m_RequestMutex;
    dmHttpService::RequestSlot*     m_Requests;
    // Slots handed out at least once; it never shrinks. Emptied slots below it are found again by
    // the search from m_FirstFree.
    uint32_t                        m_RequestsUsed;
    uint32_t                        m_RequestsCapacity;
    uint32_t                        m_FirstFree;  // no empty slot below this one
    // Runs from 1 to 65535 and then back to 1. Zero is skipped because an id with an empty upper
    // half counts as invalid.
    uint16_t                        m_NextVersion;
    uint32_t                        m_NextWorker;
};

namespace dmHttpService
{
    // Acquire pairs with the release in StoreFlag: a thread that sees a flag set also sees what
    // the setting thread wrote before it.
    static inline int LoadFlag(const int* flag)
    {
        return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
    }

    static inline void StoreFlag(int* flag, int value)
    {
        __atomic_store_n(flag, value, __ATOMIC_RELEASE);
    }

    // An id is the version in the upper 16 bits and slot + 1 in the lower. Slot 0 with version 1
    // gives 0x10001, the smallest valid id; both halves have to be non-zero.
    static inline bool IsValidId(uint32_t id)
    {
        return id > 0xffff && (id & 0xffff) != 0;
    }

    // Frees with free() throughout, so everything stored in a request has to come from malloc,
    // calloc, realloc or strdup. It does not touch the table: a registered request has to be
    // unregistered first.
    static void DestroyRequest(HttpRequest* request)
    {
        free(request->m_URL);
        free(request->m_Method);
        for (uint32_t i = 0; i < request->m_HeaderCount; ++i)
            free(request->m_Headers[i]);
        free(request->m_Headers);
        free(request->m_Body);
        free(request->m_ResponsePath);
        free(request->m_Proxy);
        free(request);
    }

    static dmMessage::URL SocketURL(dmMessage::HSocket socket)
    {
        dmMessage::URL url;
        dmMessage::ResetURL(&url);
        url.m_Socket = socket;
        return url;
    }

    // A thread blocked in DispatchBlocking does not notice a changed flag. The stop message wakes
    // it so that its loop can test the flag again.
    static bool PostStop(dmMessage::HSocket socket)
    {
        dmMessage::URL receiver = SocketURL(socket);
        return dmMessage::Post(0, &receiver, (HashValue64)(uintptr_t)&g_StopDescriptor, 0, (uintptr_t)&g_StopDescriptor, 0, 0, 0) ==
               dmMessage::MESSAGE_RESULT_OK;
    }

    // -- Request table --

    static void RemoveFromTable(HttpService* service, HttpRequest* request)
    {
        DM_MUTEX_SCOPED_LOCK(service->m_RequestMutex);
        uint32_t id = request->m_RequestId;
        if (IsValidId(id))
        {
            uint32_t slot = (id & 0xffff) - 1;
            // The slot is cleared when both the pointer and the version match, so that a slot now
            // used by another request is left as it is.
            if (slot < service->m_RequestsUsed && service->m_Requests[slot].m_Request == request &&
                service->m_Requests[slot].m_Version == (uint16_t)(id >> 16))
            {
                service->m_Requests[slot].m_Request = 0;
                // Lowering the mark keeps the rule that no empty slot lies below it, and makes the
                // lowest free slot the next one used.
                if (slot < service->m_FirstFree)
                    service->m_FirstFree = slot;
            }
        }
        // A second call to UnregisterRequest, or a cancel from the completion callback, then finds
        // nothing to act on.
        request->m_Registered = 0;
        request->m_RequestId = 0;
    }

    void UnregisterRequest(HttpRequest* request)
    {
        if (request && request->m_Registered)
            RemoveFromTable(request->m_Registered, request);
    }

    // Puts the request into the table; its id, or 0 with a result.
    static int RegisterRequest(HttpService* service, HttpRequest* request, uint32_t* id)
    {
        // Held for the whole registration: the search, a possible move of the table by realloc and
        // the filling of the slot have to look like one step to CancelRequest on other threads.
        DM_MUTEX_SCOPED_LOCK(service->m_RequestMutex);
        uint16_t version = service->m_NextVersion;
        // Falls back to a new slot at the end when the search finds no empty one.
        uint32_t slot = service->m_RequestsUsed;
        for (uint32_t i = service->m_FirstFree; i < service->m_RequestsUsed; ++i)
        {
            if (!service->m_Requests[i].m_Request)
            {
                slot = i;
                break;
            }
        }
        // Everything up to the chosen slot is now occupied. With slots 0 to 4 in use and slot 2
        // just freed, the mark is 2, the search takes 2, and the mark moves to 3.
        service->m_FirstFree = slot + 1;
        if (slot == service->m_RequestsUsed)
        {
            if (slot >= MAX_REQUEST_SLOTS)
                return HTTP_SERVICE_RESULT_INVAL;
            if (slot == service->m_RequestsCapacity)
            {
                // Doubles from 8, giving 8, 16, 32 and so on. The step from 32768 would give
                // 65536, which the limit below cuts to 65535.
                uint32_t capacity = service->m_RequestsCapacity ? service->m_RequestsCapacity * 2 : INITIAL_REQUEST_SLOTS;
                if (capacity > MAX_REQUEST_SLOTS)
                    capacity = MAX_REQUEST_SLOTS;
                // On failure the old table stays valid and in place, since the result is stored
                // after the check.
                RequestSlot* slots = (RequestSlot*)realloc(service->m_Requests, capacity * sizeof(RequestSlot));
                if (!slots)
                    return HTTP_SERVICE_RESULT_NO_MEMORY;
                memset(slots + service->m_RequestsCapacity, 0, (capacity - service->m_RequestsCapacity) * sizeof(RequestSlot));
                service->m_Requests = slots;
                service->m_RequestsCapacity = capacity;
            }
            ++service->m_RequestsUsed;
        }
        // Advanced on success alone. A stale id can match a reused slot again once the versions
        // have gone all the way round.
        service->m_NextVersion = version == 0xffff ? 1 : version + 1;
        service->m_Requests[slot].m_Request = request;
        service->m_Requests[slot].m_Version = version;
        request->m_Registered = service;
        // Slot 2 with version 3 becomes 0x30003, or 196611; CancelRequest takes it apart as (3 -
        // 1) and 3.
        request->m_RequestId = (slot + 1) | ((uint32_t)version << 16);
        *id = request->m_RequestId;
        return HTTP_SERVICE_RESULT_OK;
    }

    // On success the service owns the request and the caller must not touch the pointer again, as
    // a worker may finish and free it before this returns. On failure the caller still owns it,
    // and *id is 0. A request can be pushed successfully just once.
    int PushRequest(HttpService* service, HttpRequest* request, uint32_t* id)
    {
        if (!id)
            return HTTP_SERVICE_RESULT_INVAL;
        *id = 0;
        if (!service || !request || !request->m_URL || request->m_Pushed || !service->m_RequestMutex)
            return HTTP_SERVICE_RESULT_INVAL;
        // Registered before posting, so that the id exists by the time a worker can send the first
        // event or complete the request.
        int result = RegisterRequest(service, request, id);
        if (result != HTTP_SERVICE_RESULT_OK)
            return result;

        // These are written before the post because the worker may read them at once; after a
        // successful post this function no longer looks at the request.
        request->m_PushedTo = service;
        request->m_Pushed = 1;
        request->m_PushTime = dmTime::GetMonotonicTime();
        RequestMessage message = {REQUEST_KIND_REQUEST, request};
        dmMessage::URL receiver = SocketURL(service->m_Socket);
        if (dmMessage::Post(0, &receiver, (HashValue64)(uintptr_t)&g_RequestDescriptor, 0, (uintptr_t)&g_RequestDescriptor,
                            &message, sizeof(message), 0) != dmMessage::MESSAGE_RESULT_OK)
        {
            // Nobody received the message, so the push is undone and the caller may change the
            // request, push it again or delete it.
            request->m_PushedTo = 0;
            request->m_Pushed = 0;
            RemoveFromTable(service, request);
            *id = 0;
            return HTTP_SERVICE_RESULT_NO_MEMORY;
        }
        return HTTP_SERVICE_RESULT_OK;
    }

    // Marks a request as cancelled without waiting for it; its completion event still comes, with
    // RESULT_INVAL, unless the service is deleted first. An id that is finished, stale or from
    // another service gives HTTP_SERVICE_RESULT_INVAL.
    int CancelRequest(HttpService* service, uint32_t id)
    {
        if (!service || !IsValidId(id) || !service->m_RequestMutex)
            return HTTP_SERVICE_RESULT_INVAL;
        // While this is held CompleteRequest cannot take the request out of the table, and so
        // cannot free it under this function.
        DM_MUTEX_SCOPED_LOCK(service->m_RequestMutex);
        uint32_t slot = (id & 0xffff) - 1;
        if (slot >= service->m_RequestsUsed)
            return HTTP_SERVICE_RESULT_INVAL;
        HttpRequest* request = service->m_Requests[slot].m_Request;
        if (!request || service->m_Requests[slot].m_Version != (uint16_t)(id >> 16) || request->m_PushedTo != service)
            return HTTP_SERVICE_RESULT_INVAL;
        // Covers a request still waiting in a queue: HandleRequest copies this flag to the worker
        // when it starts.
        StoreFlag(&request->m_Cancelled, 1);
        // Covers a request already running: the worker's own flag is the one its client was given
        // to watch, so it is set as well.
        for (uint32_t i = 0; i < service->m_Workers.Size(); ++i)
        {
            Worker* worker = service->m_Workers[i];
            if (worker->m_Request == request)
                StoreFlag(&worker->m_Canceled, 1);
        }
        return HTTP_SERVICE_RESULT_OK;
    }

    // -- Events --

    static void SendEvent(Worker* worker, HttpRequest* request, HttpResponseInfo* info)
    {
        info->m_URL = request->m_URL;
        info->m_Path = request->m_ResponsePath;
        if (!request->m_Callback)
            return;
        int answer = request->m_Callback(request, request->m_UserData, info);
        // An answer of 1 asks for cancelling. For the completion event it is ignored, since the
        // request is already out of the table and about to be freed.
        if (answer == 1 && info->m_Event != HTTP_EVENT_COMPLETE)
            CancelRequest(worker->m_Service, request->m_RequestId);
    }

    static void SendProgress(Worker* worker, HttpRequest* request, uint32_t sent, uint32_t received, uint32_t total)
    {
        HttpResponseInfo info;
        memset(&info, 0, sizeof(info));
        info.m_Event = HTTP_EVENT_PROGRESS;
        info.m_Status = worker->m_Status;
        info.m_BytesSent = sent;
        info.m_BytesReceived = received;
        info.m_BytesTotal = total;
        SendEvent(worker, request, &info);
    }

    // The single end of a request: a worker calls it for each outcome, and the balancer when it
    // cannot forward. Neither the request nor anything it owns may be used afterwards.
    static void CompleteRequest(Worker* worker, HttpRequest* request, dmHttpClient::Result result, int status, uint32_t timed_out = 0,
                                int proxy_status = 0, int cached_status = 0)
    {
        // Comes first so that no later cancel can find the request. The cancelled flag is then
        // settled, and the repeated reads of it below agree.
        UnregisterRequest(request);
        HttpResponseInfo info;
        memset(&info, 0, sizeof(info));
        info.m_Event = HTTP_EVENT_COMPLETE;
        // Cancelling outranks whatever the client reported, even success. Results outside -11 to 1
        // are reported as RESULT_UNKNOWN.
        if (LoadFlag(&request->m_Cancelled))
            result = dmHttpClient::RESULT_INVAL;
        else if (result < dmHttpClient::RESULT_UNASKED_NOT_MODIFIED || result > dmHttpClient::RESULT_NOT_200_OK)
            result = dmHttpClient::RESULT_UNKNOWN;
        info.m_Result = result;
        info.m_Status = status;
        info.m_TimedOut = LoadFlag(&request->m_Cancelled) ? 0 : timed_out;
        info.m_ProxyStatus = LoadFlag(&request->m_Cancelled) ? 0 : (uint32_t)proxy_status;
        info.m_CachedStatus = (uint32_t)cached_status;
        info.m_RangeStart = request->m_RangeStart;
        info.m_RangeEnd = request->m_RangeEnd;
        info.m_DocumentSize = request->m_DocumentSize;
        SendEvent(worker, request, &info);
        DestroyRequest(request);
    }

    // -- Client callbacks (the worker is the user data) --

    static void HttpHeader(dmHttpClient::HResponse, void* user_data, int status_code, const char* key, const char* value)
    {
        Worker* worker = (Worker*)user_data;
        // Once cancelled, the remaining headers are dropped silently, so the completion is the
        // only event left to come.
        if (LoadFlag(&worker->m_Canceled))
            return;
        HttpRequest* request = worker->m_Request;
        worker->m_Status = status_code;
        uint32_t key_length = (uint32_t)strlen(key);
        uint32_t value_length = (uint32_t)strlen(value);
        uint32_t length = key_length + 1 + value_length;
        dmArray<char>& line = worker->m_Header;
        // The array does not grow by itself here: capacity is raised first, and never lowered
        // between requests, so that most headers need no allocation.
        if (line.Capacity() < length + 1)
            line.SetCapacity(length + 1);
        line.SetSize(length + 1);
        memcpy(line.Begin(), key, key_length);
        line[key_length] = ':';
        memcpy(line.Begin() + key_length + 1, value, value_length);
        line[length] = 0;

        HttpResponseInfo info;
        memset(&info, 0, sizeof(info));
        info.m_Event = HTTP_EVENT_HEADER;
        info.m_Status = status_code;
        info.m_Header = line.Begin();
        // The length leaves out the closing NUL. Key "Age" with value "10" gives "Age:10" with
        // size 6 in a buffer of 7.
        info.m_HeaderSize = length;
        info.m_RangeStart = request->m_RangeStart;
        info.m_RangeEnd = request->m_RangeEnd;
        info.m_DocumentSize = request->m_DocumentSize;
        SendEvent(worker, request, &info);
    }

    static void HttpContent(dmHttpClient::HResponse, void* user_data, int status_code, const void* content_data,
                            uint32_t content_data_size, int32_t content_length, uint32_t range_start, uint32_t range_end,
                            uint32_t document_size, const char* method)
    {
        Worker* worker = (Worker*)user_data;
        if (LoadFlag(&worker->m_Canceled))
            return;
        HttpRequest* request = worker->m_Request;
        worker->m_Status = status_code;
        worker->m_RangeStart = range_start;
        worker->m_RangeEnd = range_end;
        worker->m_DocumentSize = document_size;
        // Stored in the request as well as the worker, since the completion event is built from
        // the request.
        request->m_RangeStart = range_start;
        request->m_RangeEnd = range_end;
        request->m_DocumentSize = document_size;

        // A HEAD answer has no body, so its empty call is let through to give a progress report
        // instead of being taken for a mere marker.
        bool head = method && strcmp(method, "HEAD") == 0;
        if (!content_data && content_data_size == 0 && !head)
        {
            // The end of the headers.
            worker->m_BytesReceived = 0;
            return;
        }
        if (content_data_size > 0)
        {
            HttpResponseInfo info;
            memset(&info, 0, sizeof(info));
            info.m_Event = HTTP_EVENT_DATA;
            info.m_Status = status_code;
            info.m_Data = content_data;
            info.m_DataSize = content_data_size;
            info.m_RangeStart = range_start;
            info.m_RangeEnd = range_end;
            info.m_DocumentSize = document_size;
            // A length of -1, meaning unknown or chunked, arrives in the event as 4294967295.
            info.m_BytesTotal = (uint32_t)content_length;
            SendEvent(worker, request, &info);
            if (!head)
                worker->m_BytesReceived += content_data_size;
        }
        // Progress follows the data event, so the count already includes the bytes just delivered.
        if (worker->m_ReportProgress && (content_data_size > 0 || head))
            SendProgress(worker, request, 0, worker->m_BytesReceived, (uint32_t)content_length);
    }

    static uint32_t HttpSendContentLength(dmHttpClient::HResponse, void* user_data)
    {
        return ((Worker*)user_data)->m_Request->m_BodySize;
    }

    static dmHttpClient::Result HttpWrite(dmHttpClient::HResponse response, uint32_t offset, uint32_t length, void* user_data)
    {
        Worker* worker = (Worker*)user_data;
        HttpRequest* request = worker->m_Request;
        // Nothing left to send at this offset counts as success, which also covers a request
        // without a body.
        if (offset >= request->m_BodySize || length == 0)
            return dmHttpClient::RESULT_OK;
        if (!request->m_Body)
            return dmHttpClient::RESULT_INVAL;
        // Cuts the part to what is left. A 10-byte body asked for 8 bytes at offset 6 sends 4 and
        // reports 10 of 10 sent.
        uint32_t part = request->m_BodySize - offset;
        if (part > length)
            part = length;
        dmHttpClient::Result result = dmHttpClient::Write(response, request->m_Body + offset, part);
        if (result != dmHttpClient::RESULT_OK)
            return result;
        if (worker->m_ReportProgress)
            SendProgress(worker, request, offset + part, 0, request->m_BodySize);
        return dmHttpClient::RESULT_OK;
    }

    static dmHttpClient::Result HttpWriteHeaders(dmHttpClient::HResponse response, void* user_data)
    {
        HttpRequest* request = ((Worker*)user_data)->m_Request;
        for (uint32_t i = 0; i < request->m_HeaderCount; ++i)
        {
            // The line is split in place below, so a copy is used. The request's own lines have to
            // stay whole, because the client may send the headers again on a fresh connection.
            char* line = strdup(request->m_Headers[i]);
            if (!line)
                return dmHttpClient::RESULT_IO_ERROR;
            dmHttpClient::Result result;
            char* colon = strchr(line, ':');
            if (colon)
            {
                *colon = 0;
                result = dmHttpClient::WriteHeader(response, line, colon + 1);
            }
            else
            {
                // Without a colon, a closing semicolon marks a header with an empty value:
                // "X-Flag;" goes out as the name X-Flag with no value. Other text is refused.
                size_t length = strlen(line);
                if (length == 0 || line[length - 1] != ';')
                {
                    free(line);
                    return dmHttpClient::RESULT_INVAL;
                }
                line[length - 1] = 0;
                result = dmHttpClient::WriteHeader(response, line, "");
            }
            free(line);
            if (result != dmHttpClient::RESULT_OK)
                return result;
        }
        return dmHttpClient::RESULT_OK;
    }

    // -- Workers --

    static void MakeContext(HttpRequest* request, RequestContext* context)
    {
        context->m_Request = request;
        context->m_Method = request->m_Method ? request->m_Method : "GET";
        context->m_URL = request->m_URL;
        context->m_Headers = request->m_Headers;
        context->m_HeaderCount = request->m_HeaderCount;
        context->m_Body = request->m_Body;
        context->m_BodySize = request->m_BodySize;
        context->m_ResponsePath = request->m_ResponsePath;
        context->m_Proxy = request->m_Proxy;
        context->m_Timeout = request->m_Timeout;
        context->m_PushTime = request->m_PushTime;
        context->m_IgnoreCache = request->m_IgnoreCache;
        context->m_ChunkedTransfer = request->m_ChunkedTransfer;
        context->m_ReportProgress = request->m_ReportProgress;
    }

    // Over 2 KB, so HandleRequest allocates it on the heap. While m_Fits holds, m_Text is
    // NUL-terminated and m_Length is its length without the NUL.
    struct CacheKey
    {
        char m_Text[dmHttpClient::MAX_CACHE_KEY_LENGTH + 1];
        uint32_t m_Length;
        bool m_Fits;
    };

    static void AppendToKey(CacheKey* key, const char* text, size_t length)
    {
        // Subtracting from the maximum cannot wrap, as m_Length never exceeds it. A failure is
        // kept: a later, shorter piece must not be appended to a key that lacks an earlier one, or
        // different requests could share a key.
        if (!key->m_Fits || length > dmHttpClient::MAX_CACHE_KEY_LENGTH - key->m_Length)
        {
            key->m_Fits = false;
            return;
        }
        memcpy(key->m_Text + key->m_Length, text, length);
        key->m_Length += (uint32_t)length;
        key->m_Text[key->m_Length] = 0;
    }

    // " name:length:value": the length keeps values apart whatever they hold.
    static void AppendField(CacheKey* key, const char* name, const char* value, size_t length)
    {
        char prefix[32];
        // A Range value of bytes=0-9 becomes " range:9:bytes=0-9". The longest prefix made this
        // way, with a ten-digit length, has 18 characters and fits.
        dmSnPrintf(prefix, sizeof(prefix), " %s:%u:", name, (unsigned)length);
        AppendToKey(key, prefix, strlen(prefix));
        AppendToKey(key, value, length);
    }

    // The header line's value as it goes out, without surrounding blanks,
    // when its name is name.
    static bool HeaderValue(const char* line, const char* name, const char** value, size_t* length)
    {
        const char* colon = strchr(line, ':');
        size_t name_length = strlen(name);
        // A line in the "Name;" form has no colon and so never matches.
        if (!colon || (size_t)(colon - line) != name_length || strncasecmp(line, name, name_length) != 0)
            return false;
        const char* v = colon + 1;
        while (*v == ' ' || *v == '\t')
            ++v;
        const char* end = v + strlen(v);
        while (end > v && (end[-1] == ' ' || end[-1] == '\t'))
            --end;
        *value = v;
        *length = (size_t)(end - v);
        return true;
    }

    // The cache key: the URI text, then the Host the client sends when the
    // caller gave one (the first it accepts) and every Range line. A target
    // holds no space, so the fields after it cannot be read as part of it.
    // False when the key does not fit: such a request bypasses the cache.
    static bool MakeCacheKey(dmHttpClient::HClient client, const char* target, const RequestContext* context, CacheKey* key)
    {
        key->m_Length = 0;
        key->m_Fits = dmHttpClient::GetURI(client, target, key->m_Text, sizeof(key->m_Text)) == dmHttpClient::RESULT_OK;
        key->m_Length = key->m_Fits ? (uint32_t)strlen(key->m_Text) : 0;
        // A second Host line is not sent by the client, so it must not change the key either. A
        // Host the client would drop is passed over, and the next one may count.
        bool host_found = false;
        for (uint32_t i = 0; i < context->m_HeaderCount && key->m_Fits; ++i)
        {
            const char* line = context->m_Headers[i];
            const char* value;
            size_t length;
            // Each Range line adds its own field, in the order given, so that answers for
            // different parts of a document are stored apart.
            if (HeaderValue(line, "Range", &value, &length))
                AppendField(key, "range", value, length);
            else if (!host_found && HeaderValue(line, "Host", &value, &length) &&
                     !dmHttpClient::RequestHeaderProblem("Host", 4, value, (uint32_t)length))
            {
                host_found = true;
                AppendField(key, "host", value, length);
            }
        }
        return key->m_Fits;
    }

    // What the request's own lines ask of the cache: a validator of its own
    // leaves the exchange to the server (RFC 9111, 4.3.1), Cache-Control
    // no-cache asks the server first and no-store keeps the answer out.
    struct CacheDirectives
    {
        bool m_OwnValidator;
        bool m_NoCache;
        bool m_NoStore;
    };

    // Validators count by their presence, whatever the value. Cache-Control lines add up: a
    // directive found on one line is not undone by a later line.
    static void ReadCacheDirectives(const RequestContext* context, CacheDirectives* d)
    {
        memset(d, 0, sizeof(*d));
        for (uint32_t i = 0; i < context->m_HeaderCount; ++i)
        {
            const char* line = context->m_Headers[i];
            const char* value;
            size_t length;
            if (HeaderValue(line, "If-None-Match", &value, &length) || HeaderValue(line, "If-Modified-Since", &value, &length))
                d->m_OwnValidator = true;
            else if (HeaderValue(line, "Cache-Control", &value, &length))
            {
                d->m_NoCache = d->m_NoCache || dmHttpClient::HasCacheDirective(value, "no-cache");
                d->m_NoStore = d->m_NoStore || dmHttpClient::HasCacheDirective(value, "no-store");
            }
        }
    }

    // Runs one request from parsing to completion on the worker's thread. Every way out passes
    // through CompleteRequest exactly once and frees both Parts, and the request is gone when it
    // returns.
    static void HandleRequest(Worker* worker, const RequestContext* context)
    {
        HttpRequest* request = context->m_Request;
        HttpService* service = worker->m_Service;

        // Parts are large: keep them off the worker's small stack.
        dmURI::Parts* uri = new (std::nothrow) dmURI::Parts();
        dmURI::Parts* proxy = new (std::nothrow) dmURI::Parts();
        bool parsed = uri && proxy && dmURI::Parse(context->m_URL, uri) == dmURI::RESULT_OK;
        if (parsed)
        {
            // A URI without a path asks for the root, as the request line needs a target.
            if (uri->m_Path[0] == 0)
                dmStrlCpy(uri->m_Path, "/", sizeof(uri->m_Path));
            // The proxy text was stored unchecked by HttpSetProxy. A proxy that does not parse
            // ends the request instead of being bypassed.
            if (context->m_Proxy)
                parsed = dmURI::Parse(context->m_Proxy, proxy) == dmURI::RESULT_OK;
        }
        if (!parsed)
        {
            delete uri;
            delete proxy;
            CompleteRequest(worker, request, dmHttpClient::RESULT_INVAL, 0);
            return;
        }

        // URLs are logged with their userinfo and query masked.
        char masked[2200];
        dmURI::MaskForLog(context->m_URL, masked, sizeof(masked));

        // The time-out bounds the time from the push to the completion: what
        // the request waited for a worker is taken from it.
        uint32_t budget = context->m_Timeout;
        // Skipped when the time-out is 0, so that no limit stays no limit.
        if (budget)
        {
            uint64_t waited = dmTime::GetMonotonicTime() - context->m_PushTime;
            // The wait alone used up the time, so no connection is tried. The completion carries
            // the full time-out as its timed-out value, unless the request was cancelled.
            if (waited >= budget)
            {
                delete uri;
                delete proxy;
                if (!LoadFlag(&request->m_Cancelled))
                    dmLogError("HTTP request to '%s' timed out after %g s waiting for a worker", masked, budget / 1e6);
                CompleteRequest(worker, request, dmHttpClient::RESULT_SOCKET_ERROR, 0, budget);
                return;
            }
            // A time-out of 5000000 after a wait of 2000000 leaves 3000000. What is left is at
            // least 1, so it cannot turn into the 0 that would mean no limit.
            budget -= (uint32_t)waited;
        }

        {
            // Publishing the request and copying its cancelled flag are one step under the mutex.
            // A cancel that came earlier is seen here, and a later one finds m_Request and sets
            // the worker's flag itself. A worker told to stop starts out cancelled.
            DM_MUTEX_SCOPED_LOCK(service->m_RequestMutex);
            worker->m_Request = request;
            StoreFlag(&worker->m_Canceled, LoadFlag(&request->m_Cancelled) || !LoadFlag(&worker->m_Run));
        }

        // Keeps the client when both the URI and the proxy compare equal. Without a proxy the
        // untouched Parts takes part in the comparison. After a failed creation m_Client is null,
        // so the next request tries again even for the same host.
        if (!worker->m_Client || !dmURI::Compare(uri, &worker->m_ClientURI) || !dmURI::Compare(proxy, &worker->m_ClientProxyURI))
        {
            dmHttpClient::Delete(worker->m_Client);
            dmHttpClient::NewParams params;
            dmHttpClient::SetDefaultParams(&params);
            // The client is kept for later requests, so its user data is the worker; the callbacks
            // look up the current request through m_Request each time.
            params.m_Userdata = worker;
            params.m_HttpContent = HttpContent;
            params.m_HttpHeader = HttpHeader;
            params.m_HttpSendContentLength = HttpSendContentLength;
            params.m_HttpWrite = HttpWrite;
            params.m_HttpWriteHeaders = HttpWriteHeaders;
            params.m_HttpCache = service->m_HttpCache;
            params.m_RequestTimeout = budget;
            // The client is handed the address of the worker's flag, so a cancel from another
            // thread can also end a host lookup in progress.
            worker->m_Client = dmHttpClient::New(&params, uri, &worker->m_Canceled, context->m_Proxy ? proxy : 0);
            worker->m_ClientURI = *uri;
            worker->m_ClientProxyURI = *proxy;
        }

        // Clears what the previous request left behind, since a failed attempt may end without a
        // single callback to overwrite it.
        worker->m_Header.SetSize(0);
        worker->m_RangeStart = 0;
        worker->m_RangeEnd = 0;
        worker->m_DocumentSize = 0;
        worker->m_BytesReceived = 0;
        worker->m_Status = 0;
        worker->m_ReportProgress = context->m_ReportProgress;

        dmHttpClient::Result result;
        int status = 0;
        uint32_t timed_out = 0;
        int proxy_status = 0;
        int cached_status = 0;
        if (!worker->m_Client)
        {
            if (!LoadFlag(&worker->m_Canceled))
                dmLogError("Unable to create HTTP connection to '%s'. No route to host?", masked);
            result = dmHttpClient::RESULT_SOCKET_ERROR;
        }
        else
        {
            dmHttpClient::HClient client = worker->m_Client;
            // The options persist in the kept client, so each is set anew for every request,
            // including those that are off.
            dmHttpClient::SetOptionInt(client, dmHttpClient::OPTION_REQUEST_TIMEOUT, budget);
            CacheDirectives directives;
            ReadCacheDirectives(context, &directives);
            // With a validator of the caller's own, a 304 has to reach the caller as it is, so the
            // cache is left out of the exchange.
            dmHttpClient::SetOptionInt(client, dmHttpClient::OPTION_REQUEST_IGNORE_CACHE,
                                       context->m_IgnoreCache || directives.m_OwnValidator);
            dmHttpClient::SetOptionInt(client, dmHttpClient::OPTION_REQUEST_REVALIDATE, directives.m_NoCache);
            dmHttpClient::SetOptionInt(client, dmHttpClient::OPTION_REQUEST_NO_STORE, directives.m_NoStore);
            dmHttpClient::SetOptionInt(client, dmHttpClient::OPTION_REQUEST_CHUNKED_TRANSFER, context->m_ChunkedTransfer);

            char target[sizeof(uri->m_Path) + 1];
            if (!dmURI::RequestTarget(uri->m_Path, target, sizeof(target)))
                target[0] = 0;
            CacheKey* key = new (std::nothrow) CacheKey;
            // An empty key keeps this request out of the cache. It is set when the key could not
            // be allocated or does not fit, and it also replaces the key of the previous request.
            dmHttpClient::SetCacheKey(client, key && MakeCacheKey(client, target, context, key) ? key->m_Text : "");
            delete key;

            result = dmHttpClient::Request(client, context->m_Method, uri->m_Path);
            // The worker's flag is set by a cancel and also when the service is being deleted;
            // either way the client's own result no longer matters.
            if (LoadFlag(&worker->m_Canceled))
                result = dmHttpClient::RESULT_INVAL;
            proxy_status = dmHttpClient::GetProxyStatus(client);
            if (proxy_status)
            {
                // The proxy's answer is not the site's: no status.
            }
            else if (result == dmHttpClient::RESULT_OK || result == dmHttpClient::RESULT_NOT_200_OK)
            {
                // The status comes from the last callback, so it is passed on just when the
                // exchange gave an answer.
                status = worker->m_Status;
                cached_status = dmHttpClient::GetCachedStatus(client);
            }
            else if (!LoadFlag(&worker->m_Canceled))
            {
                dmSocket::Result socket_result = dmHttpClient::GetLastSocketResult(client);
                // RESULT_SOCKET_ERROR with RESULT_WOULDBLOCK is how the client reports that time
                // ran out. The value passed on is the time-out the caller set, not the reduced
                // budget.
                if (context->m_Timeout && result == dmHttpClient::RESULT_SOCKET_ERROR && socket_result == dmSocket::RESULT_WOULDBLOCK)
                    timed_out = context->m_Timeout;
                dmLogError("HTTP request to '%s' failed (http result: %d  socket result: %d)", masked, (int)result, (int)socket_result);
            }
        }
        delete uri;
        delete proxy;

        CompleteRequest(worker, request, result, status, timed_out, proxy_status, cached_status);
        // Taken after the completion, because CompleteRequest locks the same mutex on its own, and
        // held to the end of the function.
        DM_MUTEX_SCOPED_LOCK(service->m_RequestMutex);
        worker->m_Request = 0;
    }

    static void WorkerDispatch(dmMessage::Message* message, void* user_ptr)
    {
        Worker* worker = (Worker*)user_ptr;
        // Requests still queued when the worker stops are skipped here without an event. They
        // remain in the table, where Delete finds and frees them.
        if (!LoadFlag(&worker->m_Run))
            return;
        if (message->m_Descriptor == (uintptr_t)&g_RequestDescriptor)
        {
            const RequestMessage* payload = (const RequestMessage*)message->m_Data;
            if (payload->m_Kind == REQUEST_KIND_REQUEST)
            {
                // A context on the stack is enough, as HandleRequest finishes with it before
                // returning.
                RequestContext context;
                MakeContext(payload->m_Request, &context);
                HandleRequest(worker, &context);
                return;
            }
        }
        else if (message->m_Descriptor == (uintptr_t)&g_StopDescriptor)
        {
            StoreFlag(&worker->m_Run, 0);
            return;
        }
        const char* socket = dmMessage::GetSocketName(message->m_Sender.m_Socket);
        dmLogError("Unknown HTTP service message sent to socket '%s' from %s:%s#%s.", "@http", socket ? socket : "",
                   dmHashReverseSafe64(message->m_Sender.m_Path), dmHashReverseSafe64(message->m_Sender.m_Fragment));
    }

    static void WorkerLoop(void* arg)
    {
        Worker* worker = (Worker*)arg;
        uint64_t flush_at = dmTime::GetMonotonicTime() + CACHE_FLUSH_INTERVAL;
        while (LoadFlag(&worker->m_Run))
        {
            dmMessage::DispatchBlocking(worker->m_Socket, WorkerDispatch, worker);
            // Tested after each dispatch, so a flush needs a message to have arrived and an idle
            // service does none. New makes one worker the flusher, and only if there is a cache,
            // so flushes do not overlap here.
            if (worker->m_CacheFlusher && dmTime::GetMonotonicTime() > flush_at)
            {
                dmHttpCache::Flush(worker->m_Service->m_HttpCache);
                flush_at = dmTime::GetMonotonicTime() + CACHE_FLUSH_INTERVAL;
            }
        }
    }

    static void BalancerDispatch(dmMessage::Message* message, void* user_ptr)
    {
        HttpService* service = (HttpService*)user_ptr;
        if (message->m_Descriptor == (uintptr_t)&g_StopDescriptor)
        {
            StoreFlag(&service->m_Run, 0);
            return;
        }
        if (!LoadFlag(&service->m_Run))
            return;
        // Takes the workers in turn, however busy they are: with 4 workers, requests 0 to 5 go to
        // 0, 1, 2, 3, 0 and 1. A request may therefore wait behind a long one while another worker
        // is idle.
        Worker* worker = service->m_Workers[service->m_NextWorker % service->m_Workers.Size()];
        ++service->m_NextWorker;
        dmMessage::URL receiver = SocketURL(worker->m_Socket);
        // Everything is passed on as received. The descriptor in particular has to survive, as
        // WorkerDispatch tells requests from other messages by it.
        if (dmMessage::Post(&message->m_Sender, &receiver, message->m_Id, message->m_UserData1, message->m_UserData2,
                            message->m_Descriptor, message->m_Data, message->m_DataSize, 0) == dmMessage::MESSAGE_RESULT_OK)
            return;
        // Unforwarded, the request would never end: it ends here.
        if (message->m_Descriptor != (uintptr_t)&g_RequestDescriptor)
            return;
        const RequestMessage* payload = (const RequestMessage*)message->m_Data;
        if (payload->m_Kind != REQUEST_KIND_REQUEST)
            return;
        char masked[2200];
        dmURI::MaskForLog(payload->m_Request->m_URL, masked, sizeof(masked));
        dmLogError("Unable to hand the HTTP request to '%s' to a worker.", masked);
        // Runs on the balancer's thread, and so does the callback. The worker serves here as the
        // way to the service; its thread is not involved.
        CompleteRequest(worker, payload->m_Request, dmHttpClient::RESULT_SOCKET_ERROR, 0);
    }

    static void BalancerLoop(void* arg)
    {
        HttpService* service = (HttpService*)arg;
        while (LoadFlag(&service->m_Run))
            dmMessage::DispatchBlocking(service->m_Socket, BalancerDispatch, service);
    }

    // -- Service --

    static void DeleteWorker(Worker* worker)
    {
        if (worker->m_Socket)
            dmMessage::DeleteSocket(worker->m_Socket);
        dmHttpClient::Delete(worker->m_Client);
        worker->m_Header.SetCapacity(0);
        delete worker;
    }

    uint32_t GetWorkerCount(HttpService* service)
    {
        return service->m_Workers.Size();
    }

    // Blocks until all threads have ended. It also cleans up after a failed New, so each part is
    // checked before it is released. No other thread may be using the service, as its mutex is
    // deleted too.
    void Delete(HttpService* service)
    {
        if (!service)
            return;
        // Stopped workers ignore what is still queued for them, so queued
        // requests end with the service and without events.
        for (uint32_t i = 0; i < service->m_Workers.Size(); ++i)
            StoreFlag(&service->m_Workers[i]->m_Run, 0);
        if (service->m_Balancer)
        {
            // The balancer goes first: once it has ended, nothing is forwarded to worker sockets
            // that are about to be deleted.
            PostStop(service->m_Socket);
            dmThread::Join(service->m_Balancer);
        }
        for (uint32_t i = 0; i < service->m_Workers.Size(); ++i)
        {
            Worker* worker = service->m_Workers[i];
            // All workers are told to stop before the first is joined, so they wind down side by
            // side rather than one after another.
            StoreFlag(&worker->m_Canceled, 1);
            PostStop(worker->m_Socket);
        }
        for (uint32_t i = 0; i < service->m_Workers.Size(); ++i)
        {
            Worker* worker = service->m_Workers[i];
            if (worker->m_Thread)
                dmThread::Join(worker->m_Thread);
            DeleteWorker(worker);
        }
        service->m_Workers.SetCapacity(0);
        if (service->m_Socket)
            dmMessage::DeleteSocket(service->m_Socket);

        // What is left was queued and never completed. No lock is needed, as the threads that
        // shared the table have been joined.
        for (uint32_t i = 0; i < service->m_RequestsUsed; ++i)
        {
            if (service->m_Requests[i].m_Request)
                DestroyRequest(service->m_Requests[i].m_Request);
        }
        free(service->m_Requests);
        if (service->m_RequestMutex)
            dmMutex::Delete(service->m_RequestMutex);
        delete service;
    }

    // Null on failure, with everything built so far released through Delete. The balancer starts
    // last, so requests are handed out once all workers exist.
    HttpService* New(const Params* params)
    {
        HttpService* service = new (std::nothrow) HttpService();
        if (!service)
            return 0;
        // Set before anything can fail, because Delete decides by these values what there is to
        // release.
        service->m_Balancer = 0;
        service->m_Socket = 0;
        service->m_Requests = 0;
        service->m_RequestsUsed = 0;
        service->m_RequestsCapacity = 0;
        service->m_FirstFree = 0;
        service->m_NextVersion = 1;
        service->m_NextWorker = 0;
        service->m_Run = 1;
        service->m_RequestMutex = dmMutex::New();
        if (!service->m_RequestMutex)
        {
            Delete(service);
            return 0;
        }
        service->m_HttpCache = params->m_HttpCache;
        service->m_ReportProgressCallback = params->m_ReportProgressCallback;
        if (dmMessage::NewSocket("@http", &service->m_Socket) != dmMessage::MESSAGE_RESULT_OK)
        {
            service->m_Socket = 0;
            Delete(service);
            return 0;
        }

        uint32_t count = params->m_ThreadCount < 1 ? 1 : params->m_ThreadCount;
        if (count > MAX_WORKER_COUNT)
            count = MAX_WORKER_COUNT;
        // Reserved for all workers at once, so Push has room for each of them.
        service->m_Workers.SetCapacity(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The parentheses zero the plain members, so Delete can handle a worker that has no
            // thread, socket or client yet.
            Worker* worker = new (std::nothrow) Worker();
            if (!worker)
            {
                Delete(service);
                return 0;
            }
            worker->m_Service = service;
            worker->m_Run = 1;
            worker->m_CacheFlusher = i == 0 && service->m_HttpCache;
            // Stored before its socket and thread are created, so that a failure in either is
            // cleaned up by Delete along with the earlier workers.
            service->m_Workers.Push(worker);
            char name[64];
            dmSnPrintf(name, sizeof(name), "@__http_worker_%d", (int)i);
            if (dmMessage::NewSocket(name, &worker->m_Socket) != dmMessage::MESSAGE_RESULT_OK)
            {
                worker->m_Socket = 0;
                Delete(service);
                return 0;
            }
            worker->m_Thread = dmThread::New(WorkerLoop, THREAD_STACK_SIZE, worker, "http");
            if (!worker->m_Thread)
            {
                Delete(service);
                return 0;
            }
        }
        service->m_Balancer = dmThread::New(BalancerLoop, THREAD_STACK_SIZE, service, "http_balance");
        if (!service->m_Balancer)
        {
            Delete(service);
            return 0;
        }
        return service;
    }
}

// -- Flat interface --

static inline bool Settable(HttpRequest* request)
{
    return request && !request->m_Pushed;
}

// Replaces *slot by a copy of text (or null); false when out of memory.
static bool ReplaceString(char** slot, const char* text)
{
    char* copy = 0;
    if (text)
    {
        // Copied before the old text is freed, so a failure keeps the old value and text may even
        // be the current string.
        copy = strdup(text);
        if (!copy)
            return false;
    }
    free(*slot);
    *slot = copy;
    return true;
}

// C linkage for callers outside C++. Arguments are checked here and results are plain numbers.
extern "C"
{
    int HttpNewServiceWithCacheInternal(int thread_count, dmHttpCache::Cache* cache, HttpService** out)
    {
        if (!out)
            return HTTP_SERVICE_RESULT_INVAL;
        *out = 0;
        dmHttpService::Params params;
        params.m_HttpCache = cache;
        // Limited before the cast to 8 bits, where a count of 257 would otherwise turn into 1.
        int count = thread_count < 1 ? 1 : thread_count;
        if (count > (int)dmHttpService::MAX_WORKER_COUNT)
            count = dmHttpService::MAX_WORKER_COUNT;
        params.m_ThreadCount = (uint8_t)count;
        *out = dmHttpService::New(&params);
        // A service that could not be created gives HTTP_SERVICE_RESULT_NO_MEMORY, whichever step
        // failed.
        return *out ? HTTP_SERVICE_RESULT_OK : HTTP_SERVICE_RESULT_NO_MEMORY;
    }

    void HttpDeleteServiceInternal(HttpService* service)
    {
        dmHttpService::Delete(service);
    }

    int HttpNewRequest(HttpRequest** out)
    {
        if (!out)
            return HTTP_SERVICE_RESULT_INVAL;
        *out = 0;
        // Zeroed memory is the default state: no URL, body, proxy, callback or time-out. The
        // method and chunked transfer are set below.
        HttpRequest* request = (HttpRequest*)calloc(1, sizeof(HttpRequest));
        if (!request)
            return HTTP_SERVICE_RESULT_NO_MEMORY;
        request->m_Method = strdup("GET");
        if (!request->m_Method)
        {
            free(request);
            return HTTP_SERVICE_RESULT_NO_MEMORY;
        }
        request->m_ChunkedTransfer = 1;
        *out = request;
        return HTTP_SERVICE_RESULT_OK;
    }

    // For requests that were never pushed successfully. A null or pushed one is ignored, as the
    // service frees the latter itself.
    void HttpDeleteRequest(HttpRequest* request)
    {
        if (request && !request->m_Pushed)
            dmHttpService::DestroyRequest(request);
    }

    int HttpSetURL(HttpRequest* request, const char* url)
    {
        // Credentials in a URL would never be sent: such a request is not
        // what was asked for.
        if (!Settable(request) || !url || !dmHttpClient::IsVisibleText(url) || dmURI::HasUserinfo(url))
            return HTTP_SERVICE_RESULT_INVAL;
        return ReplaceString(&request->m_URL, url) ? HTTP_SERVICE_RESULT_OK : HTTP_SERVICE_RESULT_NO_MEMORY;
    }

    int HttpSetMethod(HttpRequest* request, const char* method)
    {
        if (!Settable(request) || !method || !dmHttpClient::IsToken(method))
            return HTTP_SERVICE_RESULT_INVAL;
        return ReplaceString(&request->m_Method, method) ? HTTP_SERVICE_RESULT_OK : HTTP_SERVICE_RESULT_NO_MEMORY;
    }

    int HttpAddHeader(HttpRequest* request, const char* header)
    {
        // A line break would end the header early and begin another one, so the line is refused
        // here before it is stored.
        if (!Settable(request) || !header || strpbrk(header, "\r\n"))
            return HTTP_SERVICE_RESULT_INVAL;
        size_t length = strlen(header);
        // Accepts just the two forms HttpWriteHeaders can send: a line with a colon, or one ending
        // in a semicolon.
        if (!strchr(header, ':') && (length == 0 || header[length - 1] != ';'))
            return HTTP_SERVICE_RESULT_INVAL;
        if (request->m_HeaderCount == request->m_HeaderCapacity)
        {
            uint32_t capacity = request->m_HeaderCapacity ? request->m_HeaderCapacity * 2 : 4;
            char** headers = (char**)realloc(request->m_Headers, capacity * sizeof(char*));
            if (!headers)
                return HTTP_SERVICE_RESULT_NO_MEMORY;
            // Stored at once, before the copy below can fail, because realloc may have released
            // the old array.
            request->m_Headers = headers;
            request->m_HeaderCapacity = capacity;
        }
        char* copy = strdup(header);
        if (!copy)
            return HTTP_SERVICE_RESULT_NO_MEMORY;
        request->m_Headers[request->m_HeaderCount++] = copy;
        return HTTP_SERVICE_RESULT_OK;
    }

    // Copies the bytes, so the caller's buffer is free for reuse on return. Size 0 removes an
    // earlier body, and a failed allocation keeps it.
    int HttpSetRequestBody(HttpRequest* request, const void* data, uint32_t size)
    {
        if (!Settable(request) || (!data && size > 0))
            return HTTP_SERVICE_RESULT_INVAL;
        char* copy = 0;
        if (size > 0)
        {
            copy = (char*)malloc(size);
            if (!copy)
                return HTTP_SERVICE_RESULT_NO_MEMORY;
            memcpy(copy, data, size);
        }
        free(request->m_Body);
        request->m_Body = copy;
        request->m_BodySize = size;
        return HTTP_SERVICE_RESULT_OK;
    }

    int HttpSetResponsePath(HttpRequest* request, const char* path)
    {
        if (!Settable(request))
            return HTTP_SERVICE_RESULT_INVAL;
        return ReplaceString(&request->m_ResponsePath, path) ? HTTP_SERVICE_RESULT_OK : HTTP_SERVICE_RESULT_NO_MEMORY;
    }

    int HttpSetProxy(HttpRequest* request, const char* proxy_url)
    {
        if (!Settable(request))
            return HTTP_SERVICE_RESULT_INVAL;
        return ReplaceString(&request->m_Proxy, proxy_url) ? HTTP_SERVICE_RESULT_OK : HTTP_SERVICE_RESULT_NO_MEMORY;
    }

    int HttpSetIgnoreCache(HttpRequest* request, int ignore_cache)
    {
        if (!Settable(request))
            return HTTP_SERVICE_RESULT_INVAL;
        request->m_IgnoreCache = ignore_cache != 0;
        return HTTP_SERVICE_RESULT_OK;
    }

    int HttpSetChunkedTransfer(HttpRequest* request, int chunked_transfer)
    {
        if (!Settable(request))
            return HTTP_SERVICE_RESULT_INVAL;
        request->m_ChunkedTransfer = chunked_transfer != 0;
        return HTTP_SERVICE_RESULT_OK;
    }

    int HttpSetReportProgress(HttpRequest* request, int report_progress)
    {
        if (!Settable(request))
            return HTTP_SERVICE_RESULT_INVAL;
        request->m_ReportProgress = report_progress != 0;
        return HTTP_SERVICE_RESULT_OK;
    }

    int HttpSetTimeout(HttpRequest* request, int timeout_us)
    {
        if (!Settable(request))
            return HTTP_SERVICE_RESULT_INVAL;
        request->m_Timeout = (uint32_t)timeout_us;
        return HTTP_SERVICE_RESULT_OK;
    }

    // A null callback is allowed: the request then runs and is freed without any events. user_data
    // is handed back as given and never freed here.
    int HttpSetResponseCallback(HttpRequest* request, HttpRequestCallback callback, void* user_data)
    {
        if (!Settable(request))
            return HTTP_SERVICE_RESULT_INVAL;
        request->m_Callback = callback;
        request->m_UserData = user_data;
        return HTTP_SERVICE_RESULT_OK;
    }

    int HttpPushRequest(HttpService* service, HttpRequest* request, uint32_t* id)
    {
        return dmHttpService::PushRequest(service, request, id);
    }

// Each getter gives 0 or null for a null event. Pointers are those of the event itself and share
// its short life.
#define DM_HTTP_RESPONSE_GETTER(_type_, _name_, _field_) \
    _type_ HttpResponseGet##_name_(const HttpResponseInfo* info) { return info ? info->_field_ : 0; }

    DM_HTTP_RESPONSE_GETTER(int32_t, Event, m_Event)
    DM_HTTP_RESPONSE_GETTER(int32_t, StatusCode, m_Status)
    DM_HTTP_RESPONSE_GETTER(const char*, Header, m_Header)
    DM_HTTP_RESPONSE_GETTER(uint32_t, HeaderSize, m_HeaderSize)
    DM_HTTP_RESPONSE_GETTER(const void*, Data, m_Data)
    DM_HTTP_RESPONSE_GETTER(uint32_t, DataSize, m_DataSize)
    DM_HTTP_RESPONSE_GETTER(const char*, URL, m_URL)
    DM_HTTP_RESPONSE_GETTER(const char*, Path, m_Path)
    DM_HTTP_RESPONSE_GETTER(uint32_t, RangeStart, m_RangeStart)
    DM_HTTP_RESPONSE_GETTER(uint32_t, RangeEnd, m_RangeEnd)
    DM_HTTP_RESPONSE_GETTER(uint32_t, DocumentSize, m_DocumentSize)
    DM_HTTP_RESPONSE_GETTER(uint32_t, BytesSent, m_BytesSent)
    DM_HTTP_RESPONSE_GETTER(uint32_t, BytesReceived, m_BytesReceived)
    DM_HTTP_RESPONSE_GETTER(uint32_t, BytesTotal, m_BytesTotal)

#undef DM_HTTP_RESPONSE_GETTER
}

namespace dmHttpService
{
    ResponseBuffer::~ResponseBuffer()
    {
        free(m_Data);
    }

    // Never cuts off stored bytes: a smaller capacity is raised to the size, so 0 shrinks the
    // buffer to fit. On failure the buffer is unchanged.
    bool ResponseBuffer::SetCapacity(uint32_t capacity)
    {
        if (capacity < m_Size)
            capacity = m_Size;
        if (capacity == m_Capacity)
            return true;
        // Asks for at least one byte, since realloc with size 0 may return null, which would look
        // like a failure here.
        char* data = (char*)realloc(m_Data, capacity ? capacity : 1);
        if (!data)
            return false;
        m_Data = data;
        m_Capacity = capacity;
        return true;
    }

    // Hands the bytes to the caller, who has to free() them, and leaves the buffer empty and
    // reusable. An empty buffer gives null and frees its reserve, so null never hides memory to
    // release.
    char* ResponseBuffer::Release()
    {
        char* data = m_Size ? m_Data : 0;
        if (!data)
            free(m_Data);
        m_Data = 0;
        m_Size = m_Capacity = 0;
        return data;
    }

    // Adds size bytes, growing the buffer as needed; false, with the contents unchanged, when the
    // total would pass limit or memory runs out. size_hint is the expected total and may be
    // negative when unknown.
    bool AppendResponseBuffer(ResponseBuffer& buffer, const void* data, uint32_t size, int64_t size_hint, uint32_t limit)
    {
        // Summed in 64 bits, as two 32-bit sizes could wrap and slip past the limit.
        const uint64_t needed = (uint64_t)buffer.Size() + size;
        if (needed >= (1ull << 32) || needed > limit)
            return false;
        if (needed > buffer.Capacity())
        {
            uint64_t capacity = (uint64_t)buffer.Capacity() * 2;
            // The hint counts for the first bytes only, and is capped because it is a mere
            // announcement: a huge one must not reserve memory before data arrives.
            if (buffer.Empty() && size_hint > (int64_t)capacity)
                capacity = size_hint < (int64_t)MAX_FIRST_RESERVATION ? (uint64_t)size_hint : MAX_FIRST_RESERVATION;
            // Without a hint, 100 bytes into a new buffer reserve 1024. A full buffer of 4096
            // given one more byte doubles to 8192, so many small appends cost few moves.
            if (capacity < (uint64_t)buffer.Capacity() + 1024)
                capacity = (uint64_t)buffer.Capacity() + 1024;
            if (capacity < needed)
                capacity = needed;
            // Still enough room, since needed was found to be within the limit above.
            if (capacity > limit)
                capacity = limit;
            if (!buffer.SetCapacity((uint32_t)capacity))
                return false;
        }
        if (size)
            memcpy(buffer.m_Data + buffer.m_Size, data, size);
        buffer.m_Size = (uint32_t)needed;
        return true;
    }
}
