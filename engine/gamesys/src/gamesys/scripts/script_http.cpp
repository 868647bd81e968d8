// The http Lua module and the engine extension "ScriptHttp": the extension
// owns the engine's one HTTP service, shared as "http_service"; requests
// run on its workers and come back to the requesting script as
// "http_response" and "http_request_progress" messages.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_http.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "ddf/ddf.h"
#include "dlib/array.h"
#include "dlib/configfile.h"
#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/http_client.h"
#include "dlib/http_service.h"
#include "dlib/log.h"
#include "dlib/message.h"
#include "dlib/sys.h"
#include "extension/extension.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/http_ddf.h"
#include "gamesys/scripts/script_http_headers.h"
#include "script/script.h"

namespace dmGameSystem
{
    static const uint32_t MAX_URL_LENGTH = 2124;
    static const uint32_t MAX_METHOD_LENGTH = 16;
    // Bounds the temporary name built in WriteResponseFile, so the path itself has to be shorter
    // by the length of the added suffix.
    static const uint32_t MAX_PATH_LENGTH = 1024;
    // What the script reads in the "error" field; the detailed cause goes to the log only.
    static const char* const WRITE_FAILED = "Failed to write to temp file";
    // The longest string Lua holds.
    static const uint32_t MAX_BODY_SIZE = 0x7fffff00u;

    // Set by ScriptHttpAppInitialize and cleared by ScriptHttpAppFinalize, which lets the assert
    // on the next start pass.
    static HttpService* g_Service = 0;
    // Applies when the options of a request name no "timeout"; ScriptHttpRegister sets it from the
    // configuration.
    static int g_DefaultTimeout = 0; // microseconds
    // Read on the workers.
    static uint32_t g_BodyLimit = MAX_BODY_SIZE;
    // Numbers the downloads of this process to "path".
    static uint32_t g_DownloadCounter = 0;

    // Zero and values above MAX_BODY_SIZE both select MAX_BODY_SIZE, so the limit in force can't
    // exceed what PushBody accepts.
    void SetHttpBodyLimit(uint32_t limit)
    {
        // Relaxed order is enough because no other data is published along with the limit. Each
        // check reads it afresh, so a change also reaches requests already under way.
        __atomic_store_n(&g_BodyLimit, limit == 0 || limit > MAX_BODY_SIZE ? MAX_BODY_SIZE : limit, __ATOMIC_RELAXED);
    }

    static uint32_t BodyLimit()
    {
        return __atomic_load_n(&g_BodyLimit, __ATOMIC_RELAXED);
    }

    // State of one request. Http_Request creates it on the script's side and passes it as user
    // data to ResponseCallback, which deletes it on the complete event. If the request can't be
    // pushed, Http_Request deletes it instead.
    struct HttpRequestRecord
    {
        dmMessage::URL m_Requester;
        // The offset moves LUA_NOREF, which is -2, to 0, so zero can mean "no callback"; a
        // reference of 5 is stored as 7. Whoever takes the reference out has to subtract 2 again.
        uintptr_t      m_Callback;  // the instance reference + 2; 0 for none
        HttpRequest*   m_Request;
        uint32_t       m_RequestId;
        // Raw header lines, each ended by "\n". CopyResponse gives this buffer and m_Body away to
        // the message.
        dmHttpService::ResponseBuffer m_Headers;
        dmHttpService::ResponseBuffer m_Body;
        // Once set it stays: later header and data events return 1 without replacing it, and
        // PostResponse prefers it to every other reason.
        const char*    m_Failure;   // why the request ends without a response (static), or 0
    };

    // Literals, because m_Failure keeps only the pointer and nobody frees it.
    static const char* const HEADERS_OVERFLOW = "HTTP response headers exceed the maximum buffer size";
    static const char* const BODY_OVERFLOW = "HTTP response body exceeds the maximum buffer size";

    // Why a request that got no response ended, by the client's result.
    static const char* ClientFailure(int32_t result)
    {
        // The texts are literals that the caller must not free; PostResponse duplicates the chosen
        // one before it goes into a message.
        switch (result)
        {
        // A refused connection or TLS handshake among them.
        case dmHttpClient::RESULT_SOCKET_ERROR:
            return "HTTP request failed: no connection to the server, or it was lost";
        case dmHttpClient::RESULT_UNEXPECTED_EOF:
            return "HTTP request failed: the connection closed before the response ended";
        case dmHttpClient::RESULT_PARTIAL_CONTENT: return "HTTP request failed: the connection closed before the body ended";
        case dmHttpClient::RESULT_UNASKED_NOT_MODIFIED:
            return "HTTP request failed: the server answered 304 to a request the cache holds nothing for";
        case dmHttpClient::RESULT_HTTP_HEADERS_ERROR:
        case dmHttpClient::RESULT_INVALID_RESPONSE:
        case dmHttpClient::RESULT_UNSUPPORTED_TRANSFER_ENCODING:
            return "HTTP request failed: the response could not be read";
        default:
            return "HTTP request failed";
        }
    }

    // Pushes a copy of the function at callback_index for RefInInstance to refer to, which keeps
    // the callback alive until the response is delivered. The reference belongs to the requesting
    // script instance, so it must be released there.
    HttpRequestRecord* NewRequestRecord(lua_State* L, const dmMessage::URL& requester, int callback_index)
    {
        HttpRequestRecord* record = new HttpRequestRecord();
        record->m_Request = 0;
        record->m_RequestId = 0;
        record->m_Failure = 0;
        lua_pushvalue(L, callback_index);
        record->m_Requester = requester;
        record->m_Callback = (uintptr_t)(dmScript::RefInInstance(L) + 2);
        return record;
    }

    // From a worker: the script component releases the reference.
    static void ReleaseCallback(HttpRequestRecord* record)
    {
        // Goes by message because a worker must not touch the Lua state; Http_Request, which runs
        // on the script's side, releases the reference directly.
        if (record->m_Callback)
            dmGameObject::PostScriptUnrefMessage(0, &record->m_Requester, (int)record->m_Callback - 2);
    }

    // Works on a half-filled or zeroed response too, since free ignores null. Every pointer here
    // must come from the heap, which is why a literal can't be put into m_Error of a posted
    // response.
    static void FreeResponseCopies(dmHttpDDF::HttpResponse* response)
    {
        free((void*)(uintptr_t)response->m_Headers);
        free((void*)(uintptr_t)response->m_Response);
        free((void*)response->m_Path);
        free((void*)response->m_Url);
        free((void*)response->m_Error);
    }

    // Given to dmMessage::Post so that the buffers and strings are freed with the message that
    // carries their addresses.
    static void DestroyResponseMessage(dmMessage::Message* message)
    {
        FreeResponseCopies((dmHttpDDF::HttpResponse*)message->m_Data);
    }

    // A null text counts as success and gives null; false means only that the copy could not be
    // allocated.
    static bool CopyString(const char* text, const char** out)
    {
        *out = 0;
        if (!text)
            return true;
        *out = strdup(text);
        return *out != 0;
    }

    // The response's buffers, handed over rather than copied (a body may
    // take most of the memory there is), and copies of its strings; or the
    // reason they could not be made.
    static const char* CopyResponse(HttpRequestRecord* record, const HttpResponseInfo* info, dmHttpDDF::HttpResponse* response)
    {
        // The strings come first because they can fail: at this point the record still owns both
        // buffers, and PostResponse frees a string that was already copied.
        if (!CopyString(HttpResponseGetPath(info), &response->m_Path) || !CopyString(HttpResponseGetURL(info), &response->m_Url))
            return "Failed to allocate http-response strings.";
        // Sizes are read while the buffers still belong to the record; after Release the response
        // is their owner.
        response->m_HeadersLength = record->m_Headers.Size();
        response->m_ResponseLength = record->m_Body.Size();
        response->m_Headers = (uint64_t)(uintptr_t)record->m_Headers.Release();
        response->m_Response = (uint64_t)(uintptr_t)record->m_Body.Release();
        return 0;
    }

    // Exactly one message reaches the callback: the response, or status 0
    // with the reason there is none. When nothing can be posted the callback
    // is let go.
    static void PostResponse(HttpRequestRecord* record, const HttpResponseInfo* info)
    {
        // The reason is chosen in a fixed order: the failure noted in the record, a timeout, a
        // refused proxy tunnel, then the client's result. The first that applies wins.
        dmHttpDDF::HttpResponse response;
        memset(&response, 0, sizeof(response));
        const char* failure = record->m_Failure;
        // The longer text, for the proxy, has 62 characters before its number; ten digits and the
        // terminator still fit. The array lives on the stack, so the text is duplicated before it
        // is posted.
        char reason[80];
        // A timeout counts only while the status is 0, so a response that has a status is not
        // turned into a timeout. With m_TimedOut at 2500000 the text ends in "timed out after 2.5
        // s".
        if (!failure && HttpResponseGetStatusCode(info) == 0 && info->m_TimedOut)
        {
            dmSnPrintf(reason, sizeof(reason), "HTTP request failed: timed out after %g s", info->m_TimedOut / 1e6);
            failure = reason;
        }
        else if (!failure && info->m_ProxyStatus)
        {
            dmSnPrintf(reason, sizeof(reason), "HTTP request failed: the proxy refused the tunnel with status %u", info->m_ProxyStatus);
            failure = reason;
        }
        if (!failure && HttpResponseGetStatusCode(info) == 0)
            failure = ClientFailure(info->m_Result);
        if (!failure)
        {
            // Copying can itself fail, so the failure is tested once more below instead of being
            // handled by an else branch.
            failure = CopyResponse(record, info, &response);
            if (failure)
                dmLogWarning("%s", failure);
        }
        if (failure)
        {
            // Strings copied before the failure must be freed before memset wipes their addresses.
            // The cleared response then carries status 0 and nothing but the error text.
            FreeResponseCopies(&response);
            memset(&response, 0, sizeof(response));
            // A copy: the message frees it with the others.
            response.m_Error = strdup(failure);
        }
        else
        {
            response.m_Status = HttpResponseGetStatusCode(info);
            response.m_RangeStart = HttpResponseGetRangeStart(info);
            response.m_RangeEnd = HttpResponseGetRangeEnd(info);
            response.m_DocumentSize = HttpResponseGetDocumentSize(info);
            response.m_CachedStatus = info->m_CachedStatus;
        }
        // The descriptor is both the message's name and its user data, which tells the receiver
        // how to read the struct.
        const dmDDF::Descriptor* descriptor = dmHttpDDF::HttpResponse::m_DDFDescriptor;
        // The struct is posted as it is, with addresses inside, rather than serialised; that is
        // how a large body avoids a copy. The callback travels in its offset form, where 0 means
        // none.
        if (dmMessage::Post(0, &record->m_Requester, descriptor->m_NameHash, 0, record->m_Callback, (uintptr_t)descriptor, &response,
                            sizeof(response), DestroyResponseMessage) != dmMessage::MESSAGE_RESULT_OK)
        {
            // No message took the copies over, so they are freed here, and the callback's
            // reference is released because no response will reach it.
            FreeResponseCopies(&response);
            dmLogWarning("Failed to return http-response. Requester deleted?");
            ReleaseCallback(record);
        }
    }

    // Serialises the progress into bytes, unlike the response, so the message doesn't depend on
    // the URL pointer lent by info. A failure is only logged: the request continues and its
    // response is still to come.
    static void PostProgress(HttpRequestRecord* record, const HttpResponseInfo* info)
    {
        dmHttpDDF::HttpRequestProgress progress;
        memset(&progress, 0, sizeof(progress));
        progress.m_BytesSent = HttpResponseGetBytesSent(info);
        progress.m_BytesReceived = HttpResponseGetBytesReceived(info);
        progress.m_BytesTotal = HttpResponseGetBytesTotal(info);
        progress.m_Url = HttpResponseGetURL(info);
        const dmDDF::Descriptor* descriptor = dmHttpDDF::HttpRequestProgress::m_DDFDescriptor;
        dmArray<uint8_t> bytes;
        // The offset is taken off here because PostScriptMessage is given the plain reference. It
        // is not released, since the final response needs the same callback.
        const int callback = record->m_Callback ? (int)record->m_Callback - 2 : LUA_NOREF;
        if (dmDDF::SaveMessageToArray(&progress, descriptor, bytes) != dmDDF::DDF_RESULT_OK
            || dmGameObject::PostScriptMessage(descriptor, bytes.Begin(), bytes.Size(), 0, &record->m_Requester, callback, false) != 0)
            dmLogWarning("Failed to return http-progress. Requester deleted?");
    }

    // Whether a "name:value" header line is a Content-Length past the body
    // limit: such a body is refused before it is read.
    static bool DeclaresTooLongBody(const char* line, uint32_t length)
    {
        // The colon is part of the compared text, so a longer name that merely starts with
        // "content-length" doesn't match.
        static const char NAME[] = "content-length:";
        const uint32_t name_length = sizeof(NAME) - 1;
        // Header names are case-insensitive in HTTP, hence strncasecmp. The length is tested first
        // because the line is bounded by its length.
        if (length < name_length || strncasecmp(line, NAME, name_length) != 0)
            return false;
        const char* p = line + name_length;
        const char* end = line + length;
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        uint64_t value = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
        {
            // The limit is tested after every digit, so value can't overflow however many digits
            // follow. With a limit of 1000, "1001" passes through 1, 10 and 100 and is refused at
            // 1001, while "1000" is accepted.
            value = value * 10 + (uint64_t)(*p - '0');
            if (value > BodyLimit())
                return true;
        }
        // A length equal to the limit and a line without digits both end here. Bodies that declare
        // no length are caught in ResponseCallback as their data arrives.
        return false;
    }

    // Returns the cancelling value so that ResponseCallback can return it directly. The script
    // learns the reason later, when the complete event reaches PostResponse.
    static int Overflow(HttpRequestRecord* record, const char* failure)
    {
        dmLogError("%s. Canceling request.", failure);
        record->m_Failure = failure;
        return 1;
    }

    // On an HTTP worker, once per event of the request; 1 cancels it.
    int ResponseCallback(HttpRequest*, void* user_data, const HttpResponseInfo* info)
    {
        // The same record comes with every event of the request; buffers grow on header and data
        // events and are handed over on the complete event.
        HttpRequestRecord* record = (HttpRequestRecord*)user_data;
        switch (HttpResponseGetEvent(info))
        {
        case HTTP_EVENT_HEADER:
            // Nothing more is stored after a failure, and the answer stays 1 for any event still
            // arriving.
            if (record->m_Failure)
                return 1;
            // Tested before the line is stored, so an oversized body is refused on the strength of
            // its header alone.
            if (DeclaresTooLongBody(HttpResponseGetHeader(info), HttpResponseGetHeaderSize(info)))
                return Overflow(record, BODY_OVERFLOW);
            // The newline ends each line in the text that PushHttpHeaders later gives to
            // ForEachHttpHeader.
            if (!dmHttpService::AppendResponseBuffer(record->m_Headers, HttpResponseGetHeader(info), HttpResponseGetHeaderSize(info), -1)
                || !dmHttpService::AppendResponseBuffer(record->m_Headers, "\n", 1, -1))
                return Overflow(record, HEADERS_OVERFLOW);
            return 0;
        case HTTP_EVENT_DATA:
            if (record->m_Failure)
                return 1;
            // The limit holds for the bytes actually received, whatever length the server declared
            // or left out.
            if (!dmHttpService::AppendResponseBuffer(record->m_Body, HttpResponseGetData(info), HttpResponseGetDataSize(info),
                                                     HttpResponseGetBytesTotal(info), BodyLimit()))
                return Overflow(record, BODY_OVERFLOW);
            return 0;
        case HTTP_EVENT_PROGRESS:
            PostProgress(record, info);
            return 0;
        case HTTP_EVENT_COMPLETE:
            // PostResponse reads the record and may take its buffers, so the delete has to follow
            // it. This is the record's end: no later event may use it.
            PostResponse(record, info);
            delete record;
            return 0;
        default:
            return 0;
        }
    }

    // Writes the body beside path and moves it onto path; false on any
    // failure. The temporary name is unique to the process and the download
    // and created exclusively, so that neither another download nor a link
    // planted at the name meets it; it is synced before the rename, so that
    // the file at path is replaced only by a whole body.
    static bool WriteResponseFile(const char* path, const char* body, uint32_t length)
    {
        // Hashing the path gives every download to it the same prefix, by which leftovers are
        // found. The text needs at most 20 bytes: ten fixed characters, eight hex digits, a dot
        // and the terminator.
        char prefix[32];
        dmSnPrintf(prefix, sizeof(prefix), "._httptmp_%x.", dmHashString32(path));
        char temp[MAX_PATH_LENGTH];
        // For path "/s/a.bin", hash 1f, process 42 and counter 3 the name is
        // "/s/a.bin._httptmp_1f.42_3", in the same directory as the target. A result of
        // sizeof(temp) or more means the name was cut, and the cast makes a negative error fail
        // the same test.
        if ((size_t)snprintf(temp, sizeof(temp), "%s%s%d_%u", path, prefix, (int)getpid(), g_DownloadCounter++) >= sizeof(temp))
        {
            dmLogError("The path '%s' is too long for a temporary file", path);
            return false;
        }
        // Downloads to this path that were killed before their rename.
        dmSys::RemoveDeadTemporaries(path, prefix, '_');
        FILE* file = dmSys::CreatePrivateFile(temp);
        if (!file)
            return false;
        // An empty body skips fwrite, as its pointer may be null, but still produces an empty
        // file.
        const size_t written = length ? fwrite(body, 1, length, file) : 0;
        // fflush must come first: it moves the stdio buffer to the system, and fsync can only
        // write out what has arrived there.
        const bool synced = fflush(file) == 0 && fsync(fileno(file)) == 0;
        // Closed even if writing or syncing failed, so the handle isn't leaked; its result counts
        // because closing can report an error too.
        const bool closed = fclose(file) == 0;
        if (written != length || !synced || !closed)
        {
            dmLogError("Failed to write '%u' bytes to '%s'", length, path);
            remove(temp);
            return false;
        }
        // The destination is the first argument. Until this succeeds the old file at path is
        // untouched, and on failure the temporary file is removed.
        if (dmSys::Rename(path, temp) != dmSys::SYS_RESULT_OK)
        {
            dmLogError("Failed to rename '%s' to '%s'", temp, path);
            remove(temp);
            return false;
        }
        return true;
    }

    // Into the table on top of the stack, under the lower-cased name. A
    // repeated name joins its lines in order with ", " (RFC 9110, 5.3);
    // Set-Cookie values may hold commas and join with "\n".
    static void SetHeader(void* context, const char* name, uint32_t name_length, const char* value, uint32_t value_length)
    {
        // Called by ForEachHttpHeader for a header; it must leave the stack as it found it, with
        // the table on top for the next call.
        lua_State* L = (lua_State*)context;
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        for (uint32_t i = 0; i < name_length; ++i)
            luaL_addchar(&b, (char)tolower((unsigned char)name[i]));
        luaL_pushresult(&b);
        // The lookup consumes a copy of the name, while the first one stays below as the key for
        // lua_rawset.
        lua_pushvalue(L, -1);
        lua_rawget(L, -3);
        if (lua_isstring(L, -1))
        {
            // Below the old value lies the lower-cased name, so one spelling is enough for the
            // comparison.
            const char* separator = strcmp(lua_tostring(L, -2), "set-cookie") == 0 ? "\n" : ", ";
            lua_pushstring(L, separator);
            lua_pushlstring(L, value, value_length);
            // Joins the old value, separator and new value into one string: "Accept: a" followed
            // by "Accept: b" leaves accept = "a, b".
            lua_concat(L, 3);
        }
        else
        {
            lua_pop(L, 1);
            lua_pushlstring(L, value, value_length);
        }
        lua_rawset(L, -3);
    }

    void PushHttpHeaders(lua_State* L, const char* text, uint32_t length)
    {
        // A table is left on the stack in any case, empty when text is null, so scripts can index
        // "headers" without a check.
        lua_newtable(L);
        if (text)
            ForEachHttpHeader(text, length, SetHeader, L);
    }

    // Run through lua_pcall by PushBody, because lua_pushlstring raises a Lua error when memory
    // runs out.
    static int PushBodyUnprotected(lua_State* L)
    {
        const char* body = (const char*)lua_touserdata(L, 1);
        lua_pushlstring(L, body ? body : "", (size_t)lua_tonumber(L, 2));
        return 1;
    }

    // Pushes the body as a string; false, with nothing pushed, when Lua
    // cannot hold it.
    static bool PushBody(lua_State* L, const char* body, uint32_t length)
    {
        if (length > MAX_BODY_SIZE)
            return false;
        lua_pushcfunction(L, PushBodyUnprotected);
        lua_pushlightuserdata(L, (void*)body);
        // A Lua number is a double and holds every 32-bit length exactly.
        lua_pushnumber(L, (lua_Number)length);
        if (lua_pcall(L, 2, 1, 0) != 0)
        {
            // After a failure lua_pcall has already removed the function and its arguments; only
            // the error message is left to drop.
            lua_pop(L, 1);
            return false;
        }
        return true;
    }

    // Turns the posted struct into one Lua table on top of the stack. The body ends up either in
    // the "response" field or in the file at m_Path, never both. The message keeps ownership of
    // all buffers, so nothing is freed here.
    dmScript::Result HttpResponseDecoder(lua_State* L, const dmDDF::Descriptor* descriptor, const char* data)
    {
        dmAssert(descriptor == dmHttpDDF::HttpResponse::m_DDFDescriptor);
        const dmHttpDDF::HttpResponse* r = (const dmHttpDDF::HttpResponse*)data;
        const char* body = (const char*)(uintptr_t)r->m_Response;
        // An empty path counts as none, and the body then goes to the script.
        const bool has_path = r->m_Path && r->m_Path[0];
        // The body is pushed before the table exists, so a failure leaves nothing on the stack to
        // undo.
        if (!has_path && !PushBody(L, body, r->m_ResponseLength))
        {
            // As a body that outgrew its buffer on the way.
            dmLogError("%s", BODY_OVERFLOW);
            // Decodes a zeroed response instead: status 0, an empty body and the error text, the
            // same shape a script sees for other failed requests. The literal is fine in m_Error
            // here because this struct is never posted or freed.
            dmHttpDDF::HttpResponse failed;
            memset(&failed, 0, sizeof(failed));
            failed.m_Error = BODY_OVERFLOW;
            return HttpResponseDecoder(L, descriptor, (const char*)&failed);
        }
        lua_newtable(L);
        dmScript::SetField(L, "status", r->m_Status);
        if (has_path)
        {
            // A 200, or the cache's answer holding a stored 200.
            const bool whole = r->m_Status == 200 || r->m_CachedStatus == 200;
            // A 404 or a 206 leaves the file at path alone, while a 304 answered from a stored 200
            // writes it. If writing fails the status stays as received, so the script has to look
            // at "error" as well.
            if (whole && !WriteResponseFile(r->m_Path, body, r->m_ResponseLength))
            {
                dmScript::SetField(L, "error", WRITE_FAILED);
            }
            dmScript::SetField(L, "path", r->m_Path);
        }
        else
        {
            // The body lies just below the table: a copy becomes the field, then the original is
            // removed so that only the table remains.
            lua_pushvalue(L, -2);
            lua_setfield(L, -2, "response");
            lua_remove(L, -2);
        }
        if (r->m_Error)
        {
            dmScript::SetField(L, "error", r->m_Error);
        }
        if (r->m_Url)
        {
            dmScript::SetField(L, "url", r->m_Url);
        }
        dmScript::SetField(L, "range_start", r->m_RangeStart);
        dmScript::SetField(L, "range_end", r->m_RangeEnd);
        dmScript::SetField(L, "document_size", r->m_DocumentSize);
        PushHttpHeaders(L, (const char*)(uintptr_t)r->m_Headers, r->m_HeadersLength);
        lua_setfield(L, -2, "headers");
        return dmScript::RESULT_OK;
    }

    static void AppendHeader(dmArray<char>& text, const char* data, size_t size)
    {
        // PushArray needs the room beforehand. Growing by at least 1024 avoids a reallocation for
        // each small piece; a piece of 3000 bytes grows the array by 3000.
        if (text.Remaining() < size)
            text.OffsetCapacity((int32_t)(size > 1024 ? size : 1024));
        text.PushArray(data, (uint32_t)size);
    }

    // "name:value\n" lines of the string pairs of the table at index.
    static char* BuildHeaderText(lua_State* L, int index)
    {
        // The index must be absolute, since the loop pushes values and a relative one would shift.
        // The result is allocated with malloc and the caller frees it.
        dmArray<char> text;
        text.SetCapacity(4096);
        lua_pushnil(L);
        while (lua_next(L, index))
        {
            // Copies, so that reading a number key as a string leaves the key alone.
            lua_pushvalue(L, -2);
            lua_pushvalue(L, -2);
            size_t key_length = 0, value_length = 0;
            // lua_isstring also accepts numbers, so a header value of 10 is sent as "10"; other
            // types are skipped with a warning.
            const char* key = lua_isstring(L, -2) ? lua_tolstring(L, -2, &key_length) : 0;
            const char* value = lua_isstring(L, -1) ? lua_tolstring(L, -1, &value_length) : 0;
            // A null problem means the pair may be sent; otherwise it is the text that completes
            // the warning. One bad header is dropped without failing the request.
            const char* problem =
                key && value ? dmHttpClient::RequestHeaderProblem(key, (uint32_t)key_length, value, (uint32_t)value_length) : 0;
            if (!key || !value)
                dmLogWarning("Ignoring non-string data passed as http request header data");
            else if (problem)
                dmLogWarning("Ignoring http request header '%s' %s", key, problem);
            else
            {
                AppendHeader(text, key, key_length);
                AppendHeader(text, ":", 1);
                AppendHeader(text, value, value_length);
                AppendHeader(text, "\n", 1);
            }
            // Drops the value and both copies but leaves the original key, which lua_next needs to
            // go on.
            lua_pop(L, 3);
        }
        // The extra byte is for the terminator, so an empty table gives "" and null can only mean
        // that the allocation failed.
        char* copy = (char*)malloc(text.Size() + 1);
        if (copy)
        {
            if (!text.Empty())
                memcpy(copy, text.Begin(), text.Size());
            copy[text.Size()] = 0;
        }
        return copy;
    }

    // The two strings point into Lua's own memory and stay valid only while the options table
    // keeps them, which covers the call of Http_Request.
    struct RequestOptions
    {
        // In microseconds, while the script gives seconds.
        int         m_Timeout;
        const char* m_Path;
        const char* m_Proxy;
        bool        m_IgnoreCache;
        bool        m_ChunkedTransfer;
        bool        m_ReportProgress;
    };

    // Overwrites only the options that are present, so the caller's defaults stand for the rest;
    // unknown keys are ignored. A value of the wrong type raises a Lua error that skips any
    // cleanup, so call this before allocating.
    static void ReadOptions(lua_State* L, int index, RequestOptions* options)
    {
        luaL_checktype(L, index, LUA_TTABLE);
        lua_pushnil(L);
        while (lua_next(L, index))
        {
            // Keys that are not strings are not options.
            const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : "";
            // A timeout of 2.5 seconds becomes 2500000.
            if (strcmp(key, "timeout") == 0)
                options->m_Timeout = (int)(luaL_checknumber(L, -1) * 1000000.0);
            else if (strcmp(key, "path") == 0)
                options->m_Path = luaL_checkstring(L, -1);
            else if (strcmp(key, "proxy") == 0)
                options->m_Proxy = luaL_checkstring(L, -1);
            else if (strcmp(key, "ignore_cache") == 0)
                options->m_IgnoreCache = lua_toboolean(L, -1);
            else if (strcmp(key, "chunked_transfer") == 0)
                options->m_ChunkedTransfer = lua_toboolean(L, -1);
            else if (strcmp(key, "report_progress") == 0)
                options->m_ReportProgress = lua_toboolean(L, -1);
            lua_pop(L, 1);
        }
    }

    // Hands the request over line by line; false at the first refusal.
    static bool ConfigureRequest(HttpRequest* request, const char* method, const char* url, char* headers, const char* body,
                                 size_t body_length, const RequestOptions& options)
    {
        // Once ok is false the remaining calls are skipped, and the caller deletes the
        // half-configured request.
        bool ok = HttpSetMethod(request, method) == HTTP_SERVICE_RESULT_OK && HttpSetURL(request, url) == HTTP_SERVICE_RESULT_OK;
        for (char* line = headers; ok && *line;)
        {
            // Always finds a newline, because BuildHeaderText ends each line with one. The text is
            // cut in place: "a:1\nb:2\n" is added as "a:1" and then "b:2", and the terminator
            // stops the loop.
            char* end = strchr(line, '\n');
            *end = 0;
            ok = HttpAddHeader(request, line) == HTTP_SERVICE_RESULT_OK;
            line = end + 1;
        }
        ok = ok && (body_length == 0 || HttpSetRequestBody(request, body, (uint32_t)body_length) == HTTP_SERVICE_RESULT_OK);
        ok = ok && HttpSetTimeout(request, options.m_Timeout) == HTTP_SERVICE_RESULT_OK;
        ok = ok && (!options.m_Path || HttpSetResponsePath(request, options.m_Path) == HTTP_SERVICE_RESULT_OK);
        ok = ok && (!options.m_Proxy || HttpSetProxy(request, options.m_Proxy) == HTTP_SERVICE_RESULT_OK);
        ok = ok && HttpSetIgnoreCache(request, options.m_IgnoreCache) == HTTP_SERVICE_RESULT_OK;
        ok = ok && HttpSetChunkedTransfer(request, options.m_ChunkedTransfer) == HTTP_SERVICE_RESULT_OK;
        return ok && HttpSetReportProgress(request, options.m_ReportProgress) == HTTP_SERVICE_RESULT_OK;
    }

    static int Http_Request(lua_State* L)
    {
        // The function returns nothing to Lua; results reach the script through the callback.
        DM_LUA_STACK_CHECK(L, 0);
        dmMessage::URL requester;
        if (!dmScript::GetURL(L, &requester))
            return DM_LUA_ERROR("http.request is not available from this script-type.");
        size_t url_length = 0, method_length = 0;
        // The luaL_check functions leave by a Lua error, so all of them run before the header text
        // and the record are allocated.
        const char* url = luaL_checklstring(L, 1, &url_length);
        if (url_length > MAX_URL_LENGTH)
            return DM_LUA_ERROR("http.request does not support URIs longer than %d characters.", (int)MAX_URL_LENGTH);
        const char* method = luaL_checklstring(L, 2, &method_length);
        if (method_length > MAX_METHOD_LENGTH)
            return DM_LUA_ERROR("http.request does not support request methods longer than %d characters.", (int)MAX_METHOD_LENGTH);
        luaL_checktype(L, 3, LUA_TFUNCTION);

        const bool has_headers = !lua_isnoneornil(L, 4);
        if (has_headers)
            luaL_checktype(L, 4, LUA_TTABLE);
        size_t body_length = 0;
        const char* body = 0;
        if (!lua_isnoneornil(L, 5))
        {
            luaL_checktype(L, 5, LUA_TSTRING);
            body = lua_tolstring(L, 5, &body_length);
            // The length is later passed on as 32 bits. Without this test 4294967301 bytes would
            // be sent as 5.
            if ((uint64_t)body_length >= (1ull << 32))
                return DM_LUA_ERROR("http.request does not support request data larger than 4 GiB.");
        }
        // In the order of the fields: default timeout, no path, no proxy, cache in use, chunked
        // transfer on, no progress reports.
        RequestOptions options = {g_DefaultTimeout, 0, 0, false, true, false};
        if (!lua_isnoneornil(L, 6))
            ReadOptions(L, 6, &options);
        // Built last: nothing below raises before it is freed.
        char* headers = has_headers ? BuildHeaderText(L, 4) : 0;
        if (has_headers && !headers)
            return DM_LUA_ERROR("Failed to create HTTP request headers");

        // A NUL would cut the URL or method short: what went out would not
        // be what was asked for.
        const bool whole = strlen(url) == url_length && strlen(method) == method_length;
        // Created even when whole is false, so that every refusal goes through the one cleanup
        // below.
        HttpRequestRecord* record = NewRequestRecord(L, requester, 3);
        // The order matters: the callback and all settings must be in place before the push, after
        // which a worker may start at once. The first step that fails stops the chain.
        const bool pushed = whole && HttpNewRequest(&record->m_Request) == HTTP_SERVICE_RESULT_OK
                            && HttpSetResponseCallback(record->m_Request, ResponseCallback, record) == HTTP_SERVICE_RESULT_OK
                            && ConfigureRequest(record->m_Request, method, url, headers ? headers : (char*)"", body, body_length, options)
                            && HttpPushRequest(g_Service, record->m_Request, &record->m_RequestId) == HTTP_SERVICE_RESULT_OK;
        free(headers);
        if (!pushed)
        {
            // Refused here (a method or URL the service will not send or
            // that holds a NUL, the in-flight limit, no service): the
            // script is told at once.
            HttpDeleteRequest(record->m_Request);
            // Released directly, since this runs on the script's side and no message will arrive
            // to do it.
            if (record->m_Callback)
                dmScript::UnrefInInstance(L, (int)record->m_Callback - 2);
            delete record;
            return DM_LUA_ERROR("Failed to create HTTP request");
        }
        // After a successful push the record belongs to ResponseCallback and may already be
        // deleted, so it isn't touched here.
        return 0;
    }

    static const luaL_Reg HTTP_FUNCTIONS[] = {
        {"request", Http_Request},
        {0, 0},
    };

    // Runs once for the application, before any Lua state is given the module. The cache may be
    // absent from the registry, but the configuration is required.
    static ExtensionResult ScriptHttpAppInitialize(ExtensionAppParams* params)
    {
        HContextRegistry registry = ExtensionAppParamsGetContextRegistry(params);
        HConfigFile config_file = (HConfigFile)ContextRegistryGet(registry, "config");
        dmAssert(config_file != 0);
        // A second start without ScriptHttpAppFinalize in between would lose the first service.
        dmAssert(g_Service == 0);
        const int thread_count = (int)dmConfigFile::GetCount(config_file, "network.http_thread_count", 4, dmHttpService::MAX_WORKER_COUNT);
        dmHttpCache::Cache* cache = (dmHttpCache::Cache*)ContextRegistryGet(registry, "http_cache");
        if (HttpNewServiceWithCacheInternal(thread_count, cache, &g_Service) != 0 || !g_Service)
        {
            g_Service = 0;
            return -1;
        }
        // HttpResponse needs its own decoder because its header and body fields hold addresses in
        // this process, not the data.
        dmScript::RegisterDDFDecoder(dmHttpDDF::HttpResponse::m_DDFDescriptor, HttpResponseDecoder, true);
        ContextRegistrySet(registry, "http_service", g_Service);
        return EXTENSION_RESULT_OK;
    }

    static ExtensionResult ScriptHttpAppFinalize(ExtensionAppParams* params)
    {
        // Withdrawn from the registry before it is deleted, so that a lookup can't return a
        // service that is gone.
        ContextRegistrySet(ExtensionAppParamsGetContextRegistry(params), "http_service", 0);
        HttpDeleteServiceInternal(g_Service);
        g_Service = 0;
        return EXTENSION_RESULT_OK;
    }

    void ScriptHttpRegister(lua_State* L, HConfigFile config_file)
    {
        // luaL_register leaves the module table on the stack; the pop below restores the balance
        // checked here.
        DM_LUA_STACK_CHECK(L, 0);
        // Seconds; the most an int of microseconds holds.
        g_DefaultTimeout = (int)(dmConfigFile::GetFloat(config_file, "network.http_timeout", 0.0f, 0.0f, 2147.0f) * 1000000.0f);
        luaL_register(L, "http", HTTP_FUNCTIONS);
        lua_pop(L, 1);
    }

    // Adds the module to the Lua state found in the registry; the service itself already exists
    // from ScriptHttpAppInitialize.
    static ExtensionResult ScriptHttpInitialize(ExtensionParams* params)
    {
        HContextRegistry registry = ExtensionParamsGetContextRegistry(params);
        lua_State* L = (lua_State*)ContextRegistryGet(registry, "lua");
        HConfigFile config_file = (HConfigFile)ContextRegistryGet(registry, "config");
        dmAssert(L != 0);
        dmAssert(config_file != 0);
        ScriptHttpRegister(L, config_file);
        return EXTENSION_RESULT_OK;
    }

    // Static storage, so the description outlives the call to ScriptHttp that registers it.
    static ExtensionDescBuffer g_ScriptHttpDesc;
}

// Only registers the extension; the service is created later, when the engine calls
// ScriptHttpAppInitialize. The zeros leave the other hooks empty.
void ScriptHttp()
{
    ExtensionRegister(&dmGameSystem::g_ScriptHttpDesc, sizeof(dmGameSystem::g_ScriptHttpDesc), "ScriptHttp",
                      dmGameSystem::ScriptHttpAppInitialize, dmGameSystem::ScriptHttpAppFinalize, dmGameSystem::ScriptHttpInitialize,
                      0, 0, 0);
}
