// The blocking HTTP/1.1 client: requests, responses, chunked bodies, caching and the pool.
// One client per thread; the shared pool is locked.

#include "http_client.h"

#include "array.h"
#include "connection_pool.h"
#include "dm_assert.h"
#include "dmtime.h"
#include "dstrings.h"
#include "hash.h"
#include "http_cache.h"
#include "http_cache_headers.h"
#include "log.h"
#include "mutex.h"
#include "sslsocket.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace dmHttpClient
{
    // Bounds a response head and a chunk-size line, each of which must fit whole. Body data passes
    // through the same buffer in pieces, so bodies may be larger.
    static const uint32_t BUFFER_SIZE = 64 * 1024;
    static const uint32_t SEND_BUFFER_SIZE = 4096;
    static const int MAX_INTERIM_RESPONSES = 8;
    // Bounds a single wait on a socket, not the request. When it runs out, the I/O loops test the
    // stop conditions and try again, so it also limits how late a cancel is noticed.
    static const uint64_t SOCKET_TIMEOUT = 500000;
    // One more than POOL_CONNECTIONS: if all 32 pooled connections turn out to be dead, one
    // attempt is still left for a new one.
    static const int MAX_ATTEMPTS = 33;
    static const uint32_t CHUNK_SIZE = 16384;
    static const uint32_t MAX_AGE_LIMIT = 2592000;
    // Ages and max-ages past 2^31 seconds count as 2^31 (RFC 9111, 1.2.2).
    static const int64_t DELTA_SECONDS_LIMIT = 2147483648ll;
    static const uint32_t POOL_CONNECTIONS = 32;
    static const uint32_t POOL_KEEP_ALIVE = 10;

    // Allocated with calloc and freed with free, so no constructor or destructor runs. Every
    // member must be usable from all-zero bytes, and one that owns memory must be released by hand
    // in Delete.
    struct Client
    {
        dmURI::Parts          m_URI;
        dmURI::Parts          m_Proxy;
        bool                  m_HasProxy;
        // Empty keeps this client away from the cache, whatever m_HttpCache holds.
        char m_CacheKey[MAX_CACHE_KEY_LENGTH + 1];
        // Set back to OK before each connect. Once it holds an error, Send and Write refuse
        // further bytes and ReleaseConnection closes the connection instead of pooling it.
        dmSocket::Result      m_LastSocketResult;
        void*                 m_Userdata;
        HttpContent           m_HttpContent;
        HttpHeader            m_HttpHeader;
        HttpSendContentLength m_HttpSendContentLength;
        HttpWrite             m_HttpWrite;
        HttpWriteHeaders      m_HttpWriteHeaders;
        uint32_t              m_MaxGetRetries;
        uint32_t              m_RequestTimeout;
        // Start of the whole request on the monotonic clock. Retries do not move it, so they share
        // one time-out.
        uint64_t              m_RequestStart;
        dmHttpCache::Cache*   m_HttpCache;
        uint8_t               m_Secure : 1;
        uint8_t               m_IgnoreCache : 1;
        uint8_t               m_ChunkedTransfer : 1;
        // The stored answer a 304 confirmed failed its check or is gone: the
        // request is made again without it.
        uint8_t m_CachedBodyRefused : 1;
        // Per-request cache options: ask the server even for a fresh entry,
        // and store nothing.
        uint8_t m_Revalidate : 1;
        uint8_t m_StoreNothing : 1;
        // The caller's headers of the request being sent hold a validator.
        uint8_t m_CallerValidator : 1;
        // The stored status when the cache answered the last request; 0
        // when it did not.
        int m_CachedStatus;
        // The final response's header fields, "name\0value\0" each, and
        // the header block built from them.
        dmArray<char> m_Fields;
        dmArray<uint8_t> m_Block;
        // The status with which the proxy refused the last request's tunnel;
        // 0 when it did not.
        int m_ProxyStatus;
        // Belongs to the caller and may be set from another thread while a request runs; it must
        // outlive the client. Null means that the request cannot be cancelled.
        int*                  m_CancelFlag;
        // The caller's header lines of the request being built ("name:
        // value" CR LF each), its Host value (null: the URI's location) and
        // whether it gave a Connection line.
        char* m_CallerHeaders;
        uint32_t m_CallerHeadersSize;
        uint32_t m_CallerHeadersCapacity;
        char* m_CallerHost;
        bool m_CallerConnection;
        // Request bytes not sent yet, so that a request goes out in few
        // packets.
        uint32_t              m_SendPending;
        // Has to be flushed before bytes are sent around it, or the request would go out in the
        // wrong order.
        char                  m_SendBuffer[SEND_BUFFER_SIZE];
        // One byte longer than what is received into it, for the NUL that the string searches in
        // ParseHeader need. Checking and delivering a cached body overwrites it as well.
        char                  m_Buffer[BUFFER_SIZE + 1];
    };

    // The state of one connection attempt, kept on the stack. InitResponse clears all of it;
    // ResetExchange clears only what belongs to one exchange, because behind a proxy the CONNECT
    // and the real request run one after the other on the same connection.
    struct Response
    {
        Client*                       m_Client;
        int                           m_Major;
        int                           m_Minor;
        int                           m_Status;
        // Position in m_Buffer of the first byte not consumed yet. With m_TotalReceived bytes in
        // the buffer, the unread part is m_TotalReceived - m_ContentOffset.
        int32_t                       m_ContentOffset;
        uint32_t                      m_TotalReceived;
        // -1 when the response gave no length. The three range fields below use -1 in the same
        // way.
        int32_t                       m_ContentLength;
        int32_t                       m_RangeStart;
        int32_t                       m_RangeEnd;
        int32_t                       m_DocumentSize;
        char                          m_ETag[64];
        uint8_t                       m_Chunked : 1;
        // Decides in ReleaseConnection between closing the connection and returning it to the
        // pool.
        uint8_t                       m_CloseConnection : 1;
        // A header value the client cannot use (a bad Content-Length).
        uint8_t                       m_HeaderError : 1;
        // A transfer coding other than chunked alone.
        uint8_t                       m_UnsupportedCoding : 1;
        // Cache-Control directives and Vary: what may be stored, and how.
        uint8_t m_NoStore : 1;
        uint8_t m_NoCache : 1;
        uint8_t m_Vary : 1;
        // The proxy's answer to CONNECT: its own, never the site's.
        uint8_t m_Tunnel : 1;
        // The first Age line was read.
        uint8_t m_AgeSeen : 1;
        // The request carried the cache's If-None-Match.
        uint8_t m_SentETag : 1;
        uint32_t                      m_MaxAge;
        uint32_t m_Age;
        // Bytes received in this attempt, headers included.
        uint32_t                      m_BytesReceived;
        // Null while nothing is being stored; AddToCache and EndCache then do nothing.
        dmHttpCache::CacheCreator*    m_CacheCreator;
        dmConnectionPool::HPool       m_Pool;
        dmConnectionPool::HConnection m_Connection;
        dmSocket::Socket              m_Socket;
        dmSSLSocket::SSLSocket*       m_SSLSocket;
    };

    // The shared pool, created on first use.
    static dmMutex::HMutex g_PoolMutex = dmMutex::New();
    static dmConnectionPool::HPool g_Pool = 0;

    struct PoolTeardown
    {
        // Runs when static objects are destroyed and takes no lock, so no request may still be
        // running on another thread by then.
        ~PoolTeardown()
        {
            dmConnectionPool::Delete(g_Pool);
            g_Pool = 0;
            dmMutex::Delete(g_PoolMutex);
            g_PoolMutex = 0;
        }
    };
    static PoolTeardown g_PoolTeardown;

    // The default content callback.
    static void NoContent(HResponse, void*, int, const void*, uint32_t, int32_t, uint32_t, uint32_t, uint32_t, const char*)
    {
    }

    // The caller must hold g_PoolMutex, otherwise two threads could both see no pool and create
    // one each.
    static void CreatePoolLocked()
    {
        if (g_Pool)
            return;
        dmConnectionPool::Params params;
        params.m_MaxConnections = POOL_CONNECTIONS;
        params.m_MaxKeepAlive = POOL_KEEP_ALIVE;
        dmConnectionPool::Result r = dmConnectionPool::New(&params, &g_Pool);
        dmAssert(r == dmConnectionPool::RESULT_OK);
    }

    static dmConnectionPool::HPool GetPool()
    {
        DM_MUTEX_SCOPED_LOCK(g_PoolMutex);
        CreatePoolLocked();
        return g_Pool;
    }

    uint32_t ShutdownConnectionPool()
    {
        // Does not create a pool: before the first use there is nothing to shut down and the
        // answer is 0.
        DM_MUTEX_SCOPED_LOCK(g_PoolMutex);
        return g_Pool ? dmConnectionPool::Shutdown(g_Pool, dmSocket::SHUTDOWNTYPE_READWRITE) : 0;
    }

    void ReopenConnectionPool()
    {
        DM_MUTEX_SCOPED_LOCK(g_PoolMutex);
        if (g_Pool)
            dmConnectionPool::Reopen(g_Pool);
        else
            CreatePoolLocked();
    }

    const char* ResultToString(Result result)
    {
        switch (result)
        {
        case RESULT_OK:                            return "OK";
        case RESULT_NOT_200_OK:                    return "NOT_200_OK";
        case RESULT_SOCKET_ERROR:                  return "SOCKET_ERROR";
        case RESULT_HTTP_HEADERS_ERROR:            return "HTTP_HEADERS_ERROR";
        case RESULT_INVALID_RESPONSE:              return "INVALID_RESPONSE";
        case RESULT_PARTIAL_CONTENT:               return "PARTIAL_CONTENT";
        case RESULT_UNSUPPORTED_TRANSFER_ENCODING: return "UNSUPPORTED_TRANSFER_ENCODING";
        case RESULT_INVAL_ERROR:                   return "INVAL_ERROR";
        case RESULT_UNEXPECTED_EOF:                return "UNEXPECTED_EOF";
        case RESULT_IO_ERROR:                      return "IO_ERROR";
        case RESULT_HANDSHAKE_FAILED:              return "HANDSHAKE_FAILED";
        case RESULT_INVAL:                         return "INVAL";
        case RESULT_UNASKED_NOT_MODIFIED: return "UNASKED_NOT_MODIFIED";
        case RESULT_UNKNOWN:                       return "UNKNOWN";
        }
        // Reached for a value outside the enum, such as a number cast to Result; the caller still
        // gets a printable string.
        dmLogError("Unable to convert result %d to string", (int)result);
        return "RESULT_UNDEFINED";
    }

    // -- parsing --

    // Reads decimal digits at *p (at least one) into *value, saturating at
    // INT64_MAX / 10.
    static bool ReadDecimal(const char** p, int64_t* value)
    {
        const char* s = *p;
        int64_t v = 0;
        while (*s >= '0' && *s <= '9')
        {
            // INT64_MAX / 10 is 922337203685477580, so the largest v that passes becomes at most
            // 9223372036854775799, just below INT64_MAX. Further digits are skipped without being
            // added, so *p still ends behind the whole number and the caller's limit refuses the
            // value.
            if (v < INT64_MAX / 10)
                v = v * 10 + (*s - '0');
            ++s;
        }
        if (s == *p)
            return false;
        *p = s;
        *value = v;
        return true;
    }

    // Reads a number of at most max, which must itself fit an int because of the cast. On failure
    // *value keeps its old content, but *p may already have moved past the digits.
    static bool ReadNumber(const char** p, int* value, int64_t max)
    {
        int64_t v;
        if (!ReadDecimal(p, &v) || v > max)
            return false;
        *value = (int)v;
        return true;
    }

    // Parses a NUL-terminated head in place. Nothing is written to the buffer before the whole
    // head is there, so after PARSE_RESULT_NEED_MORE_DATA the caller can append bytes and call
    // again. The callbacks run in the order version, headers, content. A header line without a
    // colon is found only after the lines before it were handed out.
    ParseResult ParseHeader(char* buffer, void* user_data, bool end_of_stream, ParseVersionCallback version_callback,
                            ParseHeaderCallback header_callback, ParseContentCallback content_callback)
    {
        char* line_end = strstr(buffer, "\r\n");
        if (!line_end)
            return PARSE_RESULT_NEED_MORE_DATA;

        int major, minor, status;
        const char* p = buffer;
        if (strncmp(p, "HTTP/", 5) != 0)
            return PARSE_RESULT_SYNTAX_ERROR;
        p += 5;
        if (!ReadNumber(&p, &major, 999) || *p++ != '.' || !ReadNumber(&p, &minor, 999))
            return PARSE_RESULT_SYNTAX_ERROR;
        bool space_after_version = *p == ' ';
        while (*p == ' ')
            ++p;
        if (!ReadNumber(&p, &status, 999999))
            return PARSE_RESULT_SYNTAX_ERROR;
        // The space is required even when no reason follows: "HTTP/1.1 200" directly before the
        // line end is refused below, while the same line with a trailing space passes with an
        // empty reason.
        bool space_after_status = *p == ' ';
        const char* reason = p + 1;

        // For "HTTP/1.1 200 OK" without header fields the blank line is found at 15, so the body
        // starts at 19. end and line_end are then the same position.
        char* end = strstr(buffer, "\r\n\r\n");
        int body_offset;
        if (end)
            body_offset = (int)(end - buffer) + 4;
        else if (end_of_stream && status == 204)
        {
            // A 204 has no body, so when the server closes without sending the blank line,
            // everything received counts as the head.
            end = buffer + strlen(buffer);
            body_offset = (int)(end - buffer);
        }
        else
            return PARSE_RESULT_NEED_MORE_DATA;

        if (!space_after_version || !space_after_status)
            return PARSE_RESULT_SYNTAX_ERROR;
        // A CR ends a line only before its LF (RFC 9112, 2.2): a head with a
        // bare one is refused whole, so that no text the server sent inside
        // a field reads as another header.
        for (const char* q = buffer; q < end; ++q)
        {
            if (*q == '\r' && q[1] != '\n')
                return PARSE_RESULT_SYNTAX_ERROR;
        }

        *end = 0;
        *line_end = 0;
        // Must come before the header callbacks: OnHeader looks at the status to leave out interim
        // answers and to hold back the fields of a 304.
        if (version_callback)
            version_callback(user_data, major, minor, status, reason);

        // Without header fields line_end equals end, and stepping over a line end would run past
        // the head.
        char* s = line_end < end ? line_end + 2 : end;
        while (s < end)
        {
            char* line = s;
            // A line ends at its LF, and a CR directly before it is cut off. The last line has no
            // LF left and ends at the NUL written at end.
            while (s < end && *s != '\n')
                ++s;
            char* line_stop = s > line && s[-1] == '\r' ? s - 1 : s;
            *line_stop = 0;
            ++s;
            if (line == line_stop)
                continue;
            char* colon = strchr(line, ':');
            if (!colon)
                return PARSE_RESULT_SYNTAX_ERROR;
            *colon = 0;
            char* value = colon + 1;
            while (*value == ' ' || *value == '\t')
                ++value;
            char* value_end = value + strlen(value);
            while (value_end > value && (value_end[-1] == ' ' || value_end[-1] == '\t'))
                *--value_end = 0;
            // Name and value point into the buffer, so the callback has to copy what it wants to
            // keep beyond this call.
            if (header_callback)
                header_callback(user_data, line, value);
        }

        if (content_callback)
            content_callback(user_data, body_offset);
        return PARSE_RESULT_OK;
    }

    static bool IsInterim(int status)
    {
        return status >= 100 && status < 200;
    }

    static void OnVersion(void* user_data, int major, int minor, int status, const char* status_string)
    {
        Response* r = (Response*)user_data;
        r->m_Major = major;
        r->m_Minor = minor;
        r->m_Status = status;
        // Before HTTP/1.1 a connection is not persistent by default, so it is not pooled. The bit
        // is only set here, which keeps a close decided elsewhere.
        if (major < 1 || (major == 1 && minor < 1))
            r->m_CloseConnection = 1;
    }

    // "bytes START-END/SIZE"; fields are taken until the text stops matching.
    static void ParseContentRange(Response* r, const char* value)
    {
        if (strncmp(value, "bytes ", 6) != 0)
            return;
        const char* p = value + 6;
        int v;
        if (!ReadNumber(&p, &v, INT32_MAX))
            return;
        r->m_RangeStart = v;
        if (*p++ != '-' || !ReadNumber(&p, &v, INT32_MAX))
            return;
        r->m_RangeEnd = v;
        if (*p++ != '/' || !ReadNumber(&p, &v, INT32_MAX))
            return;
        r->m_DocumentSize = v;
    }

    static void ParseMaxAge(Response* r, const char* p)
    {
        bool negative = *p == '-';
        if (negative)
            ++p;
        int64_t v = 0;
        // Without digits v stays 0, so an unreadable max-age makes the response stale at once
        // rather than fresh. "60" gives 60, "-5" gives 0 and "4000000000" gives 2147483648, which
        // still fits the 32-bit field.
        ReadDecimal(&p, &v);
        if (negative)
            v = 0;
        r->m_MaxAge = (uint32_t)(v > DELTA_SECONDS_LIMIT ? DELTA_SECONDS_LIMIT : v);
    }

    // Age (RFC 9111, 5.1): the first line decides, and of it the text
    // before any comma; anything but digits leaves the field out.
    static void ParseAge(Response* r, const char* value)
    {
        if (r->m_AgeSeen)
            return;
        // Set before the value is checked, so a malformed first line also uses up the turn and a
        // later line is not read.
        r->m_AgeSeen = 1;
        const char* end = strchr(value, ',');
        if (!end)
            end = value + strlen(value);
        while (end > value && (end[-1] == ' ' || end[-1] == '\t'))
            --end;
        const char* p = value;
        int64_t v = 0;
        // All text before the comma has to be digits: "30, 5" gives 30, while "30s" leaves the age
        // at 0.
        if (!ReadDecimal(&p, &v) || p != end)
            return;
        r->m_Age = (uint32_t)(v > DELTA_SECONDS_LIMIT ? DELTA_SECONDS_LIMIT : v);
    }

    // The directive at p (up to a comma) is name, alone or with an argument.
    static bool IsDirective(const char* p, const char* name, const char** argument)
    {
        // Comparing only the length of name would also match longer words, hence the look at what
        // follows: for "no-cache", "no-cache, x" matches and "no-cached" does not. The argument
        // points into the header text and is not terminated; it runs on into the directives after
        // it.
        size_t n = strlen(name);
        if (strncasecmp(p, name, n) != 0)
            return false;
        p += n;
        if (*p == '=')
        {
            *argument = p + 1;
            return true;
        }
        while (*p == ' ' || *p == '\t')
            ++p;
        *argument = 0;
        return *p == ',' || *p == 0;
    }

    static const char* SkipSeparators(const char* p)
    {
        // Skipping any run of commas and blanks passes over empty list elements, so a list such as
        // ", ,no-store" starts at its first directive.
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        return p;
    }

    // The directive after the one at p; a quoted argument may hold commas.
    static const char* NextDirective(const char* p)
    {
        // In no-cache="a, b", max-age=5 the first comma lies between quotes and is passed over, so
        // the next directive is max-age. A quote that is not closed takes in the rest of the text.
        bool quoted = false;
        for (; *p && (quoted || *p != ','); ++p)
        {
            if (*p == '"')
                quoted = !quoted;
        }
        return SkipSeparators(p);
    }

    // Cache-Control, directive by directive (RFC 9111, 5.2): max-age,
    // no-store and no-cache (with or without field names).
    static void ParseCacheControl(Response* r, const char* value)
    {
        // Runs once per Cache-Control line. no-store and no-cache add up over several lines and
        // are not taken back; of several max-age values the last one read counts.
        for (const char* p = SkipSeparators(value); *p; p = NextDirective(p))
        {
            const char* argument = 0;
            if (IsDirective(p, "max-age", &argument) && argument)
                ParseMaxAge(r, argument);
            else if (IsDirective(p, "no-store", &argument))
                r->m_NoStore = 1;
            else if (IsDirective(p, "no-cache", &argument))
                r->m_NoCache = 1;
        }
    }

    bool HasCacheDirective(const char* cache_control, const char* directive)
    {
        // Takes the same steps as ParseCacheControl, so a word inside a quoted argument of another
        // directive is not mistaken for a directive.
        for (const char* p = SkipSeparators(cache_control); *p; p = NextDirective(p))
        {
            const char* argument = 0;
            if (IsDirective(p, directive, &argument))
                return true;
        }
        return false;
    }

    bool IsValidatorHeader(const char* name)
    {
        return dmStrCaseCmp(name, "If-None-Match") == 0 || dmStrCaseCmp(name, "If-Modified-Since") == 0;
    }

    // Keeps a final response's field for storing and merging; the head's
    // buffer bounds them.
    static void KeepField(Response* r, const char* name, const char* value)
    {
        // Fields are packed one after the other in a single array, which grows by at least 1024
        // bytes beyond the need so that a usual head causes few allocations. Growing may move the
        // array, which makes pointers from NextField invalid.
        dmArray<char>& fields = r->m_Client->m_Fields;
        uint32_t name_size = (uint32_t)strlen(name) + 1, value_size = (uint32_t)strlen(value) + 1;
        if (fields.Remaining() < name_size + value_size)
        {
            uint32_t capacity = fields.Capacity() * 2;
            if (capacity < fields.Size() + name_size + value_size + 1024)
                capacity = fields.Size() + name_size + value_size + 1024;
            fields.SetCapacity(capacity);
        }
        fields.PushArray(name, name_size);
        fields.PushArray(value, value_size);
    }

    // Steps through the kept fields from *at; false after the last.
    static bool NextField(const dmArray<char>& fields, uint32_t* at, const char** name, const char** value)
    {
        // *at must start at 0 and otherwise come from an earlier call, as it has to stand at the
        // start of a name. The strings are not copied and last until the fields are added to or
        // cleared.
        if (*at >= fields.Size())
            return false;
        *name = fields.Begin() + *at;
        *value = *name + strlen(*name) + 1;
        *at = (uint32_t)(*value + strlen(*value) + 1 - fields.Begin());
        return true;
    }

    // Whether a comma-separated list holds the token (any case).
    static bool ListHolds(const char* list, const char* token)
    {
        // Compares whole list elements: in "keep-alive, close" the token "close" is found and
        // "clos" is not.
        size_t length = strlen(token);
        for (const char* p = SkipSeparators(list); *p;)
        {
            const char* end = p;
            while (*end && *end != ',' && *end != ' ' && *end != '\t')
                ++end;
            if ((size_t)(end - p) == length && strncasecmp(p, token, length) == 0)
                return true;
            p = SkipSeparators(end);
        }
        return false;
    }

    // A field of the connection rather than of the response (RFC 9111,
    // 3.1): Connection and the fields it names, Keep-Alive,
    // Transfer-Encoding and the Proxy- fields.
    static bool IsHopByHop(const dmArray<char>& fields, const char* name)
    {
        if (dmStrCaseCmp(name, "Connection") == 0 || dmStrCaseCmp(name, "Keep-Alive") == 0 ||
            dmStrCaseCmp(name, "Transfer-Encoding") == 0 || strncasecmp(name, "Proxy-", 6) == 0)
            return true;
        // A response with "Connection: X-Trace" declares its own X-Trace field to belong to the
        // connection, so the Connection lines of the same response have to be searched for the
        // name.
        uint32_t at = 0;
        const char *n, *v;
        while (NextField(fields, &at, &n, &v))
        {
            if (dmStrCaseCmp(n, "Connection") == 0 && ListHolds(v, name))
                return true;
        }
        return false;
    }

    // A 304's field that replaces the stored fields of its name (RFC 9111,
    // 3.2): not the connection's, and not its Content-Length.
    static bool IsUpdate(const dmArray<char>& fields, const char* name)
    {
        // The 304 has no body, so a Content-Length in it must not replace the one that describes
        // the stored body.
        return dmStrCaseCmp(name, "Content-Length") != 0 && !IsHopByHop(fields, name);
    }

    static void OnHeader(void* user_data, const char* name, const char* value)
    {
        // Runs for each header line while the head is being parsed. It notes what framing and
        // caching need, keeps the field in m_Fields and then passes it to the caller. Errors are
        // only noted in bits; ReceiveHeaders turns them into results once the head is complete.
        Response* r = (Response*)user_data;
        Client* c = r->m_Client;
        // An interim answer's headers are not the response's.
        if (IsInterim(r->m_Status))
            return;
        if (dmStrCaseCmp(name, "Content-Length") == 0)
        {
            const char* p = value;
            int length;
            // Text after the digits is refused unless a blank comes first: "12, 12" and "12x" set
            // the error, as does a length above INT32_MAX. The same length given on two lines is
            // accepted.
            if (!ReadNumber(&p, &length, INT32_MAX) || (*p != 0 && *p != ' ' && *p != '\t'))
                r->m_HeaderError = 1;
            else if (r->m_ContentLength != -1 && r->m_ContentLength != length)
            {
                // Which one frames the body is anyone's guess: refused.
                dmLogError("Refused an HTTP response with Content-Length %d and %d", r->m_ContentLength, length);
                r->m_HeaderError = 1;
            }
            else
                r->m_ContentLength = length;
        }
        else if (dmStrCaseCmp(name, "Content-Range") == 0)
            ParseContentRange(r, value);
        else if (dmStrCaseCmp(name, "Transfer-Encoding") == 0)
        {
            // A list such as "gzip, chunked" counts as unsupported, because its body would need a
            // second decoding step that is not done here.
            if (dmStrCaseCmp(value, "chunked") == 0)
                r->m_Chunked = 1;
            else
                r->m_UnsupportedCoding = 1;
        }
        else if (dmStrCaseCmp(name, "Connection") == 0)
        {
            if (dmStrCaseCmp(value, "close") == 0)
                r->m_CloseConnection = 1;
        }
        else if (dmStrCaseCmp(name, "ETag") == 0)
            dmStrlCpy(r->m_ETag, value, sizeof(r->m_ETag));
        else if (dmStrCaseCmp(name, "Cache-Control") == 0)
            ParseCacheControl(r, value);
        else if (dmStrCaseCmp(name, "Vary") == 0)
            r->m_Vary = 1;
        else if (dmStrCaseCmp(name, "Age") == 0)
            ParseAge(r, value);

        // Fields of the proxy's answer to CONNECT still take part in framing above, but are
        // neither kept nor shown to the caller.
        if (r->m_Tunnel)
            return;
        KeepField(r, name, value);
        // A 304 to the cache's validator reaches the caller merged with the
        // stored fields, once (HandleCached).
        if (c->m_HttpHeader && !(r->m_Status == 304 && r->m_SentETag))
            c->m_HttpHeader(r, c->m_Userdata, r->m_Status, name, value);
    }

    static void OnContent(void* user_data, int offset)
    {
        ((Response*)user_data)->m_ContentOffset = offset;
    }

    // -- stop conditions --

    static bool StopRequested(Client* c)
    {
        // A relaxed load is enough: the flag carries nothing but itself, and no other data is read
        // on the strength of it.
        if (c->m_CancelFlag && __atomic_load_n(c->m_CancelFlag, __ATOMIC_RELAXED) != 0)
            return true;
        // The time-out is in the unit of the monotonic clock, and 0 means none.
        return c->m_RequestTimeout != 0 && dmTime::GetMonotonicTime() - c->m_RequestStart >= (uint64_t)c->m_RequestTimeout;
    }

    // -- socket I/O --

    // A TLS socket never blocks; after a would-block wait (bounded) until
    // the descriptor is ready instead of spinning. Plain sockets already
    // waited for their time-out.
    static void WaitForSocket(Response* r, dmSocket::SelectorKind kind)
    {
        if (!r->m_SSLSocket)
            return;
        // The result of the wait is not needed: the caller's loop tries the socket again in either
        // case and tests the stop conditions on the way.
        dmSocket::Selector selector;
        dmSocket::SelectorZero(&selector);
        dmSocket::SelectorSet(&selector, kind, r->m_Socket);
        dmSocket::Select(&selector, (int)SOCKET_TIMEOUT);
    }

    // The time-out bounds the whole exchange: it is tested after every
    // receive, whether bytes came or not. A stop condition that holds gives
    // RESULT_WOULDBLOCK, the socket result of every stopped request.
    static dmSocket::Result Receive(Response* r, void* buffer, int length, int* received)
    {
        dmSocket::Result sr = r->m_SSLSocket ? dmSSLSocket::Receive(r->m_SSLSocket, buffer, length, received)
                                             : dmSocket::Receive(r->m_Socket, buffer, length, received);
        // Counted before the stop test, since DoRequest may repeat a request only if no byte of an
        // answer has arrived.
        if (sr == dmSocket::RESULT_OK)
            r->m_BytesReceived += (uint32_t)*received;
        // Bytes that came with this receive are given up. The callers test StopRequested again on
        // a would-block to tell a stop from a socket that is merely not ready.
        if (StopRequested(r->m_Client))
        {
            r->m_Client->m_LastSocketResult = dmSocket::RESULT_WOULDBLOCK;
            return dmSocket::RESULT_WOULDBLOCK;
        }
        return sr;
    }

    // Sends all bytes or fails, in as many steps as the socket needs, past the send buffer. A
    // caller with queued bytes has to flush them first.
    static Result SendAll(Response* r, const void* data, uint32_t length)
    {
        Client* c = r->m_Client;
        const char* p = (const char*)data;
        uint32_t total = 0;
        while (total < length)
        {
            int sent = 0;
            int n = (int)(length - total > INT_MAX ? INT_MAX : length - total);
            dmSocket::Result sr = r->m_SSLSocket ? dmSSLSocket::Send(r->m_SSLSocket, p + total, n, &sent)
                                                 : dmSocket::Send(r->m_Socket, p + total, n, &sent);
            // A would-block is no failure: the loop goes on with the bytes that are left.
            if (sr != dmSocket::RESULT_OK && sr != dmSocket::RESULT_WOULDBLOCK)
            {
                c->m_LastSocketResult = sr;
                return RESULT_SOCKET_ERROR;
            }
            // Also tested after a send that worked, so a steady but slow upload cannot run past
            // the time-out.
            if (StopRequested(c))
            {
                c->m_LastSocketResult = dmSocket::RESULT_WOULDBLOCK;
                return RESULT_SOCKET_ERROR;
            }
            if (sr == dmSocket::RESULT_WOULDBLOCK)
                WaitForSocket(r, dmSocket::SELECTOR_KIND_WRITE);
            total += (uint32_t)sent;
        }
        return RESULT_OK;
    }

    static Result Flush(Response* r)
    {
        Client* c = r->m_Client;
        uint32_t n = c->m_SendPending;
        // Cleared before sending, so that bytes of a failed send are not sent a second time by a
        // later flush.
        c->m_SendPending = 0;
        return n ? SendAll(r, c->m_SendBuffer, n) : RESULT_OK;
    }

    // Queues request bytes; large pieces go out directly.
    static Result Send(Response* r, const void* data, uint32_t length)
    {
        Client* c = r->m_Client;
        // After a socket error nothing more is queued, so the remaining steps of a request fail
        // quickly with the same result.
        if (c->m_LastSocketResult != dmSocket::RESULT_OK)
            return RESULT_SOCKET_ERROR;
        // With 4000 bytes waiting, a piece of 200 would make 4200: the 4000 are sent and the 200
        // queued. A piece of 5000 does not fit even an empty buffer, so it goes out directly after
        // the flush.
        if (c->m_SendPending + length > SEND_BUFFER_SIZE)
        {
            Result res = Flush(r);
            if (res != RESULT_OK || length > SEND_BUFFER_SIZE)
                return res != RESULT_OK ? res : SendAll(r, data, length);
        }
        memcpy(c->m_SendBuffer + c->m_SendPending, data, length);
        c->m_SendPending += length;
        return RESULT_OK;
    }

    static Result SendString(Response* r, const char* text)
    {
        return Send(r, text, (uint32_t)strlen(text));
    }

    Result Write(HResponse response, const void* buffer, uint32_t buffer_size)
    {
        if (response->m_Client->m_LastSocketResult != dmSocket::RESULT_OK)
            return RESULT_SOCKET_ERROR;
        // The head may still be waiting in the send buffer; it has to go out before the body
        // bytes, which bypass that buffer.
        Result res = Flush(response);
        return res != RESULT_OK ? res : SendAll(response, buffer, buffer_size);
    }

    static bool HoldsByte(const char* text, uint32_t length, bool (*test)(unsigned char))
    {
        for (uint32_t i = 0; i < length; ++i)
        {
            if (test((unsigned char)text[i]))
                return true;
        }
        return false;
    }

    static bool IsLineBreakOrNul(unsigned char c)
    {
        return c == '\r' || c == '\n' || c == 0;
    }

    // Control bytes other than the tab that field values may hold.
    static bool IsValueControl(unsigned char c)
    {
        return (c < 0x20 && c != '\t') || c == 0x7f;
    }

    // One named object rather than a literal at its place of use, because WriteHeader recognises
    // this case by comparing the pointer, not the text.
    static const char LINE_BREAK_OR_NUL[] = "holding a line break or a NUL byte";

    const char* RequestHeaderProblem(const char* name, uint32_t name_length, const char* value, uint32_t value_length)
    {
        // Tested first, because WriteHeader refuses the whole request for it, while it merely
        // drops a header with one of the other problems. The lengths let a caller with counted
        // text have an embedded NUL found; name must be NUL-terminated all the same for IsToken.
        if (HoldsByte(name, name_length, IsLineBreakOrNul) || HoldsByte(value, value_length, IsLineBreakOrNul))
            return LINE_BREAK_OR_NUL;
        if (!IsToken(name))
            return "whose name is not a token";
        if (HoldsByte(value, value_length, IsValueControl))
            return "holding control bytes";
        return 0;
    }

    bool IsFramingHeader(const char* name)
    {
        return dmStrCaseCmp(name, "Content-Length") == 0 || dmStrCaseCmp(name, "Transfer-Encoding") == 0;
    }

    static void ForgetCallerHeaders(Client* c)
    {
        // The text buffer itself is kept with its capacity for the next request; Delete frees it.
        c->m_CallerHeadersSize = 0;
        free(c->m_CallerHost);
        c->m_CallerHost = 0;
        c->m_CallerConnection = false;
    }

    static bool StageCallerHeader(Client* c, const char* name, const char* value)
    {
        size_t name_length = strlen(name), value_length = strlen(value);
        uint64_t needed = (uint64_t)c->m_CallerHeadersSize + name_length + value_length + 4;
        if (needed > UINT32_MAX)
            return false;
        if (needed > c->m_CallerHeadersCapacity)
        {
            uint64_t capacity = (uint64_t)c->m_CallerHeadersCapacity * 2;
            if (capacity < needed)
                capacity = needed < 1024 ? 1024 : needed;
            if (capacity > UINT32_MAX)
                capacity = UINT32_MAX;
            // The result goes to a separate pointer, so when realloc fails the old block is still
            // owned by the client and is freed in Delete.
            char* grown = (char*)realloc(c->m_CallerHeaders, (size_t)capacity);
            if (!grown)
                return false;
            c->m_CallerHeaders = grown;
            c->m_CallerHeadersCapacity = (uint32_t)capacity;
        }
        char* p = c->m_CallerHeaders + c->m_CallerHeadersSize;
        memcpy(p, name, name_length);
        p += name_length;
        memcpy(p, ": ", 2);
        memcpy(p + 2, value, value_length);
        memcpy(p + 2 + value_length, "\r\n", 2);
        c->m_CallerHeadersSize = (uint32_t)needed;
        return true;
    }

    // The client owns the framing and one Host and one Connection line: a
    // caller's framing header, a second Host or Connection and a header that
    // HTTP cannot carry are dropped with a warning, and the request goes on.
    // A line break would end the request line by line: that request is
    // refused before a byte goes out.
    Result WriteHeader(HResponse response, const char* name, const char* value)
    {
        // Called by the caller's header callback before the request line is written. It sends
        // nothing: Host and the other lines are put aside, and SendRequest writes them in their
        // order once the callback has returned.
        Client* c = response->m_Client;
        const char* problem = RequestHeaderProblem(name, (uint32_t)strlen(name), value, (uint32_t)strlen(value));
        if (problem == LINE_BREAK_OR_NUL)
        {
            dmLogError("Refused an HTTP request header holding a line break");
            return RESULT_INVAL;
        }
        // Stays set once a usable If-None-Match or If-Modified-Since was given. DoDoRequest then
        // treats a 304 as the answer to the caller and not to the cache.
        c->m_CallerValidator = c->m_CallerValidator || (!problem && IsValidatorHeader(name));
        bool host = !problem && dmStrCaseCmp(name, "Host") == 0;
        bool connection = !problem && dmStrCaseCmp(name, "Connection") == 0;
        if (!problem && IsFramingHeader(name))
            problem = "framing the body: the client frames it itself";
        else if ((host && c->m_CallerHost) || (connection && c->m_CallerConnection))
            problem = "given twice";
        if (problem)
        {
            dmLogWarning("Ignoring http request header '%s' %s", name, problem);
            // A dropped header counts as success, so the callback can go on with its remaining
            // headers.
            return RESULT_OK;
        }
        // Host is kept apart from the other lines because it is written directly after the request
        // line. The value is copied, so the caller's string need not last.
        if (host)
        {
            c->m_CallerHost = strdup(value);
            return c->m_CallerHost ? RESULT_OK : RESULT_IO_ERROR;
        }
        c->m_CallerConnection = c->m_CallerConnection || connection;
        return StageCallerHeader(c, name, value) ? RESULT_OK : RESULT_IO_ERROR;
    }

    // -- cache --

    static bool CacheInUse(Client* c)
    {
        return c->m_HttpCache && !c->m_IgnoreCache && c->m_CacheKey[0];
    }

    // GET and HEAD are answered from the cache; only GET responses are
    // stored.
    static bool AnsweredFromCache(const char* method)
    {
        return strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0;
    }

    // Methods whose success changes the resource (RFC 9111, 4.4).
    static bool IsUnsafe(const char* method)
    {
        // A method that is not listed, such as DELETE or an extension method, counts as changing
        // the resource, which at worst costs a cache entry.
        return !AnsweredFromCache(method) && strcmp(method, "OPTIONS") != 0 && strcmp(method, "TRACE") != 0 &&
               strcmp(method, "CONNECT") != 0;
    }

    // Does not ask for m_IgnoreCache: a client that bypasses the cache can still change the
    // resource on the server, and the stored copy must go for the other users of the cache. An
    // entry that is being read or written stays.
    static void DropCacheEntry(Client* c)
    {
        if (c->m_HttpCache && c->m_CacheKey[0])
            dmHttpCache::Remove(c->m_HttpCache, c->m_CacheKey);
    }

    // Reads the whole body once to compare it with the checksum stored when
    // it was written; the stream is back at the body's start afterwards.
    static bool BodyMatches(Client* c, FILE* file, uint64_t checksum)
    {
        // The body does not start at the beginning of the file, because the stored header block
        // comes before it; hence the remembered position.
        long start = ftell(file);
        HashState64 state;
        dmHashInit64(&state, false);
        size_t n;
        // Uses the receive buffer as scratch space, so whatever the network left in it is lost.
        // DoDoRequest accounts for that after a 304.
        while ((n = fread(c->m_Buffer, 1, BUFFER_SIZE, file)) > 0)
            dmHashUpdateBuffer64(&state, c->m_Buffer, (uint32_t)n);
        // A read error also ends the loop above, so it has to be told apart from the end of the
        // file.
        bool ok = !ferror(file) && dmHashFinal64(&state) == checksum;
        return start >= 0 && fseek(file, start, SEEK_SET) == 0 && ok;
    }

    struct StoredFields
    {
        Response* m_Response;
        bool m_Merge; // the 304's own fields replace stored ones of their names
    };

    static void DeliverStoredField(void* context, const char* name, const char* value)
    {
        StoredFields* stored = (StoredFields*)context;
        Client* c = stored->m_Response->m_Client;
        if (stored->m_Merge)
        {
            // When the 304 carries a field of the same name, the stored one is skipped here and
            // the new one follows from DeliverStoredFields. With a stored "Date: A" and a 304 with
            // "Date: B" the caller sees B alone.
            uint32_t at = 0;
            const char *n, *v;
            while (NextField(c->m_Fields, &at, &n, &v))
            {
                if (dmStrCaseCmp(n, name) == 0 && IsUpdate(c->m_Fields, n))
                    return;
            }
        }
        c->m_HttpHeader(stored->m_Response, c->m_Userdata, 304, name, value);
    }

    // The stored header fields (a checked block), with those of the 304
    // that revalidated them when merging, to the header callback.
    static void DeliverStoredFields(Response* r, const uint8_t* block, uint32_t size, bool merge)
    {
        Client* c = r->m_Client;
        StoredFields stored = {r, merge};
        int status = 0;
        if (size > 0 && c->m_HttpHeader)
            dmHttpCacheHeaders::Read(block, size, &status, DeliverStoredField, &stored);
        // Fields of the 304 come after the stored ones, including names the stored response did
        // not have. Without merging they must be left alone: for a fresh entry m_Fields still
        // holds what an earlier request received.
        uint32_t at = 0;
        const char *n, *v;
        while (merge && c->m_HttpHeader && NextField(c->m_Fields, &at, &n, &v))
        {
            if (IsUpdate(c->m_Fields, n))
                c->m_HttpHeader(r, c->m_Userdata, 304, n, v);
        }
    }

    // Hands a cache entry to the callbacks: its header fields (merged with
    // a revalidating 304's), then its body in buffer-sized pieces, closing
    // with a call of 0 bytes. A damaged or vanished entry sets
    // m_CachedBodyRefused.
    static Result DeliverCached(Response* r, const char* etag, const char* method, bool merge)
    {
        Client* c = r->m_Client;
        FILE* file = 0;
        uint32_t file_size = 0, range_start = 0, range_end = 0, document_size = 0, block_size = 0;
        uint64_t checksum = 0;
        uint8_t* block = 0;
        // A successful Get keeps the entry in use until Release, so each way out below has to
        // release it.
        dmHttpCache::Result cr = dmHttpCache::Get(c->m_HttpCache, c->m_CacheKey, etag, &file, &file_size, &checksum, &range_start,
                                                  &range_end, &document_size, &block, &block_size);
        if (cr != dmHttpCache::RESULT_OK)
        {
            // Only a missing entry asks for a second request. Other failures, such as an entry
            // that is being written, are reported as they are.
            c->m_CachedBodyRefused = cr == dmHttpCache::RESULT_NO_ENTRY;
            return RESULT_IO_ERROR;
        }
        // A cut or changed body, or headers that cannot be read, are never
        // served.
        int status = 200;
        // Everything is checked before the first callback. A refused entry has therefore shown the
        // caller nothing, and the repeated request does not deliver data twice.
        if (!BodyMatches(c, file, checksum) || (block_size && !dmHttpCacheHeaders::Read(block, block_size, &status, 0, 0)))
        {
            free(block);
            // Release has to come before the drop, since the cache does not remove an entry that
            // is being read.
            dmHttpCache::Release(c->m_HttpCache, c->m_CacheKey, etag, file);
            dmLogError("Dropped a cached http response whose body or headers do not match what was stored; fetching it again");
            DropCacheEntry(c);
            c->m_CachedBodyRefused = 1;
            return RESULT_IO_ERROR;
        }
        DeliverStoredFields(r, block, block_size, merge);
        free(block);
        // The callbacks are given 304 as the status; the status the stored response had is
        // available from GetCachedStatus.
        c->m_CachedStatus = status;

        Result res = RESULT_OK;
        // A HEAD gets one call with the stored size and range but no data.
        if (method && strcmp(method, "HEAD") == 0)
        {
            c->m_HttpContent(r, c->m_Userdata, 304, 0, 0, (int32_t)file_size, range_start, range_end, document_size, method);
        }
        else
        {
            for (;;)
            {
                size_t n = fread(c->m_Buffer, 1, BUFFER_SIZE, file);
                // On a read error the closing call of 0 bytes is left out, so the caller does not
                // take the cut body for a complete one.
                if (n == 0 && ferror(file))
                {
                    res = RESULT_IO_ERROR;
                    break;
                }
                // Comes before the test for the end, so the last round makes the closing call with
                // 0 bytes. An empty body consists of that call alone.
                c->m_HttpContent(r, c->m_Userdata, 304, c->m_Buffer, (uint32_t)n, (int32_t)file_size, range_start,
                                 range_end, document_size, method);
                if (n == 0)
                    break;
            }
        }
        dmHttpCache::Release(c->m_HttpCache, c->m_CacheKey, etag, file);
        return res;
    }

    // A fresh entry answers a GET or HEAD without the network.
    static bool ServeFresh(Response* r, const char* method)
    {
        Client* c = r->m_Client;
        if (!CacheInUse(c) || c->m_Revalidate)
            return false;
        dmHttpCache::EntryInfo info;
        if (dmHttpCache::GetInfo(c->m_HttpCache, c->m_CacheKey, &info) != dmHttpCache::RESULT_OK || !info.m_Valid)
            return false;
        // When the entry turns out to be unusable the answer is false and the caller goes on to
        // the network.
        return DeliverCached(r, info.m_ETag, method, false) == RESULT_OK;
    }

    static Result SendIfNoneMatch(Response* r, const char* method)
    {
        Client* c = r->m_Client;
        if (!CacheInUse(c) || !AnsweredFromCache(method))
            return RESULT_OK;
        char etag[64];
        // Without a stored ETag the request goes out unconditionally and the server answers in
        // full.
        if (dmHttpCache::GetETag(c->m_HttpCache, c->m_CacheKey, etag, sizeof(etag)) != dmHttpCache::RESULT_OK)
            return RESULT_OK;
        Result res = SendString(r, "If-None-Match: ");
        if (res == RESULT_OK)
            res = SendString(r, etag);
        if (res == RESULT_OK)
            res = SendString(r, "\r\n");
        // Tells a 304 to the cache's question from one nobody asked for, and keeps OnHeader from
        // passing on fields that are delivered merged later.
        r->m_SentETag = 1;
        return res;
    }

    // A 304 to the cache's If-None-Match: the stored response answers, when
    // its ETag agrees. An entry gone since the request went out makes the
    // request go once more without it.
    static Result HandleCached(Response* r, bool is_head)
    {
        Client* c = r->m_Client;
        char etag[64];
        if (dmHttpCache::GetETag(c->m_HttpCache, c->m_CacheKey, etag, sizeof(etag)) != dmHttpCache::RESULT_OK)
        {
            dmLogWarning("The cached http response a 304 confirmed is gone; fetching it again");
            c->m_CachedBodyRefused = 1;
            return RESULT_IO_ERROR;
        }
        // A 304 need not repeat the ETag; only one that names another ETag is refused. That
        // mismatch does not set m_CachedBodyRefused, so the request is not repeated.
        if (r->m_ETag[0] && strcmp(r->m_ETag, etag) != 0)
        {
            dmLogError("ETag mismatch (%s vs %s)", etag, r->m_ETag);
            return RESULT_IO_ERROR;
        }
        Result res = DeliverCached(r, etag, is_head ? "HEAD" : 0, true);
        // Marked only after the body was delivered, so an entry that failed its check is not
        // recorded as confirmed.
        if (res == RESULT_OK)
            dmHttpCache::SetVerified(c->m_HttpCache, c->m_CacheKey, true);
        return res;
    }

    // The response's status and fields, those of the connection left out,
    // into m_Block; false when they do not fit.
    static bool BuildHeaderBlock(Response* r)
    {
        Client* c = r->m_Client;
        dmHttpCacheHeaders::Begin(c->m_Block, r->m_Status);
        // Begin reports nothing; a block left empty is the sign that it had no room.
        if (c->m_Block.Empty())
            return false;
        uint32_t at = 0;
        const char *n, *v;
        while (NextField(c->m_Fields, &at, &n, &v))
        {
            // One field that does not fit gives up the whole block, so a response is stored with
            // all its fields or not at all.
            if (!IsHopByHop(c->m_Fields, n) && !dmHttpCacheHeaders::Add(c->m_Block, n, v))
                return false;
        }
        return true;
    }

    // The seconds a response stays fresh from now: its max-age less the
    // Age it arrived with (RFC 9111, 4.2.3), at most 30 days.
    static uint32_t Lifetime(const Response* r)
    {
        // A max-age of 100 with an Age of 30 leaves 70 seconds. With an Age of 200 the difference
        // would wrap, so the comparison gives 0.
        uint32_t left = r->m_MaxAge > r->m_Age ? r->m_MaxAge - r->m_Age : 0;
        return left > MAX_AGE_LIMIT ? MAX_AGE_LIMIT : left;
    }

    // Stores a GET's 200 or 206 with its header fields unless it may not
    // be: no-store in the request or the response, or a Vary that the key
    // cannot tell apart. A no-cache response is stored stale, so that it is
    // revalidated every time. A response refused by its own directives
    // replaces the one stored before.
    static void BeginCache(Response* r, uint32_t range_start, uint32_t range_end, uint32_t total)
    {
        Client* c = r->m_Client;
        r->m_CacheCreator = 0;
        // With m_StoreNothing an entry stored earlier is left as it is, unlike the case below.
        if (!CacheInUse(c) || c->m_StoreNothing)
            return;
        if (r->m_NoStore || r->m_Vary)
        {
            DropCacheEntry(c);
            return;
        }
        if (!BuildHeaderBlock(r))
            return;
        // A lifetime of 0 is stale from the start, so the next request asks the server with the
        // stored ETag.
        uint32_t max_age = r->m_NoCache ? 0 : Lifetime(r);
        dmHttpCache::CacheCreator* creator = 0;
        // Any other result, for example that the same response is cached already or the entry is
        // in use, leaves the creator null. The response is then delivered in full without being
        // stored.
        if (dmHttpCache::Begin(c->m_HttpCache, c->m_CacheKey, r->m_ETag, max_age, range_start, range_end, total, &creator,
                               c->m_Block.Begin(), c->m_Block.Size()) == dmHttpCache::RESULT_OK)
            r->m_CacheCreator = creator;
    }

    static void AddToCache(Response* r, const void* data, uint32_t length)
    {
        if (r->m_CacheCreator)
            dmHttpCache::Add(r->m_Client->m_HttpCache, r->m_CacheCreator, data, length);
    }

    static void EndCache(Response* r, bool failed)
    {
        if (!r->m_CacheCreator)
            return;
        // The error has to be set before End, which otherwise commits the cut body as a complete
        // one.
        if (failed)
            dmHttpCache::SetError(r->m_Client->m_HttpCache, r->m_CacheCreator);
        dmHttpCache::End(r->m_Client->m_HttpCache, r->m_CacheCreator);
        r->m_CacheCreator = 0;
    }

    // -- responses --

    static void InitResponse(Response* r, Client* c)
    {
        memset((void*)r, 0, sizeof(*r));
        r->m_Client = c;
        // Needed after the memset, because 0 is a valid descriptor number.
        r->m_Socket = dmSocket::INVALID_SOCKET_HANDLE;
        // Bytes left over from a request that failed while it was being built must not go out at
        // the head of the next one.
        c->m_SendPending = 0;
    }

    // Clears what one exchange learned; the connection stays.
    static void ResetExchange(Response* r)
    {
        r->m_Major = r->m_Minor = r->m_Status = 0;
        // -1 stands for a value the response did not give, which 0 could not: a length of 0 is a
        // complete, empty body, while -1 means to read until the connection ends.
        r->m_ContentOffset = -1;
        r->m_TotalReceived = 0;
        r->m_ContentLength = -1;
        r->m_RangeStart = r->m_RangeEnd = r->m_DocumentSize = -1;
        r->m_ETag[0] = 0;
        r->m_Chunked = 0;
        r->m_HeaderError = 0;
        r->m_UnsupportedCoding = 0;
        r->m_NoStore = r->m_NoCache = r->m_Vary = 0;
        r->m_Tunnel = 0;
        r->m_AgeSeen = r->m_SentETag = 0;
        r->m_MaxAge = 0;
        r->m_Age = 0;
        r->m_Client->m_Fields.SetSize(0);
        r->m_BytesReceived = 0;
        r->m_Client->m_SendPending = 0;
    }

    static Result Connect(Response* r, const char* host, int port, bool secure)
    {
        Client* c = r->m_Client;
        // Kept in the response because the connection handle belongs to this pool and has to be
        // given back to the same one.
        r->m_Pool = GetPool();
        dmSocket::Result sock_res = dmSocket::RESULT_OK;
        // May hand out a connection that was used before. Such a connection can be dead already,
        // which shows only at the first exchange; DoRequest handles that case.
        dmConnectionPool::Result pr = dmConnectionPool::Dial(r->m_Pool, host, (uint16_t)port, secure, (int)c->m_RequestTimeout,
                                                             c->m_CancelFlag, &r->m_Connection, &sock_res);
        c->m_LastSocketResult = sock_res;
        if (pr != dmConnectionPool::RESULT_OK)
        {
            r->m_Connection = 0;
            // The pool can fail without a socket error. The last socket result must not stay OK
            // then, as the caller is told of a socket error.
            if (c->m_LastSocketResult == dmSocket::RESULT_OK)
                c->m_LastSocketResult = dmSocket::RESULT_UNKNOWN;
            return RESULT_SOCKET_ERROR;
        }
        r->m_Socket = dmConnectionPool::GetSocket(r->m_Pool, r->m_Connection);
        r->m_SSLSocket = dmConnectionPool::GetSSLSocket(r->m_Pool, r->m_Connection);
        // These make calls on a plain socket return now and then, which gives the loops their
        // chance to test for a stop.
        dmSocket::SetSendTimeout(r->m_Socket, SOCKET_TIMEOUT);
        dmSocket::SetReceiveTimeout(r->m_Socket, SOCKET_TIMEOUT);
        dmSocket::SetNoDelay(r->m_Socket, true);
        return RESULT_OK;
    }

    static void ReleaseConnection(Response* r)
    {
        if (!r->m_Connection)
            return;
        // A connection on which a socket call failed or a request was stopped may have unread
        // bytes under way; another request would take them for its own answer.
        if (r->m_CloseConnection || r->m_Client->m_LastSocketResult != dmSocket::RESULT_OK)
            dmConnectionPool::Close(r->m_Pool, r->m_Connection);
        else
            dmConnectionPool::Return(r->m_Pool, r->m_Connection);
        r->m_Connection = 0;
    }

    // Parses the buffered head, skipping interim (1xx) answers before the
    // final one (RFC 9110, 15.2), at most MAX_INTERIM_RESPONSES of them.
    static ParseResult ParseFinalHead(Response* r, bool end_of_stream, int* interim)
    {
        Client* c = r->m_Client;
        for (;;)
        {
            ParseResult pr = ParseHeader(c->m_Buffer, r, end_of_stream, OnVersion, OnHeader, OnContent);
            if (pr != PARSE_RESULT_OK || !IsInterim(r->m_Status))
                return pr;
            // The counter belongs to ReceiveHeaders, so the limit covers the whole wait for a
            // final head, however the answers are spread over receives.
            if (++*interim > MAX_INTERIM_RESPONSES)
            {
                dmLogError("Refused an HTTP response after %d interim responses", MAX_INTERIM_RESPONSES);
                return PARSE_RESULT_SYNTAX_ERROR;
            }
            // "HTTP/1.1 100 Continue" with its blank line is 25 bytes. If 60 bytes have arrived,
            // the other 35 move to the front and are parsed at once, since they may already hold
            // the final head.
            uint32_t left = r->m_TotalReceived - (uint32_t)r->m_ContentOffset;
            memmove(c->m_Buffer, c->m_Buffer + r->m_ContentOffset, left);
            // The NUL has to move along, or the parser would read on into leftovers of the interim
            // answer.
            c->m_Buffer[left] = 0;
            r->m_TotalReceived = left;
            r->m_ContentOffset = -1;
            r->m_Status = 0;
        }
    }

    // Receives until the head is complete and leaves m_ContentOffset at the first body byte. Bytes
    // of the body that came along stay in the buffer for the transfer functions.
    static Result ReceiveHeaders(Response* r)
    {
        Client* c = r->m_Client;
        int interim = 0;
        for (;;)
        {
            // A full buffer without a complete head is given up. Going on would ask for 0 bytes,
            // which cannot be told from a closed connection.
            if (r->m_TotalReceived == BUFFER_SIZE)
                return RESULT_HTTP_HEADERS_ERROR;
            int n = 0;
            dmSocket::Result sr = Receive(r, c->m_Buffer + r->m_TotalReceived, (int)(BUFFER_SIZE - r->m_TotalReceived), &n);
            if (sr == dmSocket::RESULT_WOULDBLOCK)
            {
                if (StopRequested(c))
                {
                    c->m_LastSocketResult = dmSocket::RESULT_WOULDBLOCK;
                    return RESULT_SOCKET_ERROR;
                }
                WaitForSocket(r, dmSocket::SELECTOR_KIND_READ);
                continue;
            }
            if (sr != dmSocket::RESULT_OK)
            {
                c->m_LastSocketResult = sr;
                return RESULT_SOCKET_ERROR;
            }
            r->m_TotalReceived += (uint32_t)n;
            c->m_Buffer[r->m_TotalReceived] = 0;

            // Receiving 0 bytes means that the peer has closed. The head is parsed once more with
            // that knowledge, because a 204 may end without its blank line.
            ParseResult pr = ParseFinalHead(r, n == 0, &interim);
            if (pr == PARSE_RESULT_OK)
            {
                // Checked only now, when all header lines have been seen.
                if (r->m_HeaderError)
                    return RESULT_HTTP_HEADERS_ERROR;
                return r->m_UnsupportedCoding ? RESULT_UNSUPPORTED_TRANSFER_ENCODING : RESULT_OK;
            }
            if (pr == PARSE_RESULT_SYNTAX_ERROR)
                return RESULT_HTTP_HEADERS_ERROR;
            if (n == 0)
            {
                dmLogWarning("Unexpected eof for socket connection.");
                return RESULT_UNEXPECTED_EOF;
            }
        }
    }

    // Makes the free space at the end of the buffer as large as possible. The unread bytes may
    // overlap their new place, hence memmove.
    static void MoveToFront(Response* r)
    {
        Client* c = r->m_Client;
        uint32_t left = r->m_TotalReceived - (uint32_t)r->m_ContentOffset;
        memmove(c->m_Buffer, c->m_Buffer + r->m_ContentOffset, left);
        r->m_TotalReceived = left;
        r->m_ContentOffset = 0;
    }

    // Hands to_transfer bytes (-1: until the connection ends) to callback.
    static Result DoTransfer(Response* r, int64_t to_transfer, HttpContent callback, bool add_to_cache, const char* method)
    {
        Client* c = r->m_Client;
        // With chunked coding the total is unknown until the end, so the callback is told -1 even
        // if a Content-Length was sent.
        int32_t content_length = r->m_Chunked ? -1 : r->m_ContentLength;
        int64_t transferred = 0;
        for (;;)
        {
            uint32_t available = r->m_TotalReceived - (uint32_t)r->m_ContentOffset;
            uint32_t n = available;
            // With 10 bytes wanted and 30 in the buffer, 10 are handed out and 20 stay; in a
            // chunked body those belong to the next lines and chunks.
            if (to_transfer >= 0 && (int64_t)n > to_transfer - transferred)
                n = (uint32_t)(to_transfer - transferred);
            if (n > 0)
            {
                const char* data = c->m_Buffer + r->m_ContentOffset;
                callback(r, c->m_Userdata, r->m_Status, data, n, content_length, (uint32_t)r->m_RangeStart,
                         (uint32_t)r->m_RangeEnd, (uint32_t)r->m_DocumentSize, method);
                if (add_to_cache)
                    AddToCache(r, data, n);
                r->m_ContentOffset += (int32_t)n;
                transferred += n;
            }
            // Tested before receiving, so a body of 0 bytes, or one that arrived complete with the
            // head, does not wait on the socket.
            if (to_transfer >= 0 && transferred == to_transfer)
            {
                MoveToFront(r);
                return RESULT_OK;
            }

            // The transfer is not finished here, so all buffered bytes have been handed out and
            // the whole buffer is free again.
            r->m_ContentOffset = 0;
            r->m_TotalReceived = 0;
            int received = 0;
            dmSocket::Result sr = Receive(r, c->m_Buffer, (int)BUFFER_SIZE, &received);
            if (sr == dmSocket::RESULT_WOULDBLOCK)
            {
                if (StopRequested(c))
                {
                    c->m_LastSocketResult = dmSocket::RESULT_WOULDBLOCK;
                    return RESULT_SOCKET_ERROR;
                }
                WaitForSocket(r, dmSocket::SELECTOR_KIND_READ);
                continue;
            }
            // The end of the connection completes a body of unknown length. With a known length
            // bytes are missing, and the result says so.
            if (sr == dmSocket::RESULT_CONNRESET || (sr == dmSocket::RESULT_OK && received == 0))
                return to_transfer < 0 ? RESULT_OK : RESULT_PARTIAL_CONTENT;
            if (sr != dmSocket::RESULT_OK)
                return RESULT_SOCKET_ERROR;
            r->m_TotalReceived = (uint32_t)received;
        }
    }

    // Makes sure a whole line (ending "\r\n") starts at the content offset;
    // *length receives its length without the line end.
    static Result ReceiveLine(Response* r, uint32_t* length)
    {
        Client* c = r->m_Client;
        // Does not consume the line: it starts at offset 0 afterwards, and the caller steps over
        // it by setting the offset to length + 2.
        MoveToFront(r);
        uint32_t searched = 0;
        for (;;)
        {
            for (uint32_t i = searched; i + 1 < r->m_TotalReceived; ++i)
            {
                if (c->m_Buffer[i] == '\r' && c->m_Buffer[i + 1] == '\n')
                {
                    *length = i;
                    return RESULT_OK;
                }
            }
            // Steps back one byte, because a CR at the end of this receive may get its LF with the
            // next. After 5 bytes that end in CR the search goes on at 4.
            searched = r->m_TotalReceived > 0 ? r->m_TotalReceived - 1 : 0;
            if (r->m_TotalReceived == BUFFER_SIZE)
                return RESULT_HTTP_HEADERS_ERROR;

            int n = 0;
            dmSocket::Result sr = Receive(r, c->m_Buffer + r->m_TotalReceived, (int)(BUFFER_SIZE - r->m_TotalReceived), &n);
            if (sr == dmSocket::RESULT_WOULDBLOCK)
            {
                if (StopRequested(c))
                {
                    c->m_LastSocketResult = dmSocket::RESULT_WOULDBLOCK;
                    return RESULT_SOCKET_ERROR;
                }
                WaitForSocket(r, dmSocket::SELECTOR_KIND_READ);
                continue;
            }
            if (sr == dmSocket::RESULT_CONNRESET || (sr == dmSocket::RESULT_OK && n == 0))
                return RESULT_UNEXPECTED_EOF;
            if (sr != dmSocket::RESULT_OK)
                return RESULT_SOCKET_ERROR;
            r->m_TotalReceived += (uint32_t)n;
        }
    }

    static int HexValue(char ch)
    {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    }

    // The chunk size at the start of a line; extensions after it are
    // ignored. A line without digits, or a size beyond 31 bits, is false.
    static bool ParseChunkSize(const char* line, uint32_t length, int64_t* size)
    {
        int64_t v = 0;
        uint32_t i = 0;
        for (; i < length && HexValue(line[i]) >= 0; ++i)
        {
            v = v * 16 + HexValue(line[i]);
            // Tested after each digit, so v is at most INT32_MAX before it is multiplied by 16 and
            // cannot overflow. "1a;x=y" gives 26; "80000000" is refused.
            if (v > INT32_MAX)
                return false;
        }
        *size = v;
        return i > 0;
    }

    static Result DoChunked(Response* r)
    {
        // One round per chunk. For "5", a line end, "hello" and a line end: the size line has
        // length 1, the data starts at 3, five bytes are handed out, and the line after them must
        // be empty.
        Client* c = r->m_Client;
        for (;;)
        {
            uint32_t length = 0;
            Result res = ReceiveLine(r, &length);
            if (res != RESULT_OK)
                return res;
            int64_t size = 0;
            if (!ParseChunkSize(c->m_Buffer, length, &size))
                return RESULT_HTTP_HEADERS_ERROR;
            r->m_ContentOffset = (int32_t)length + 2;

            // The chunk of size 0 ends the data. Trailer lines are read and thrown away, so that
            // the connection stands exactly behind the response and can be reused.
            if (size == 0)
            {
                // Trailer lines up to the empty line that ends the body.
                for (;;)
                {
                    res = ReceiveLine(r, &length);
                    if (res != RESULT_OK)
                        return res;
                    r->m_ContentOffset = (int32_t)length + 2;
                    if (length == 0)
                        return RESULT_OK;
                }
            }

            // Chunk by chunk the data goes through the same path as a plain body, so callbacks and
            // cache see the content without the framing.
            res = DoTransfer(r, size, c->m_HttpContent, true, 0);
            if (res == RESULT_OK)
                res = ReceiveLine(r, &length);
            if (res != RESULT_OK)
                return res;
            // The chunk data ends with its CRLF, or the framing is lost.
            if (length != 0)
            {
                dmLogError("Refused a chunked HTTP response whose chunk data is not followed by CRLF");
                return RESULT_INVALID_RESPONSE;
            }
            r->m_ContentOffset = 2;
        }
    }

    // Methods whose requests always carry a length; others carry one only
    // for a body the caller gave.
    static bool AlwaysHasBody(const char* method)
    {
        // A POST without content thus sends "Content-Length: 0", which tells the server not to
        // wait for a body.
        return strcmp(method, "POST") == 0 || strcmp(method, "PUT") == 0 || strcmp(method, "PATCH") == 0;
    }

    // The request line, one Host line (the caller's, or the URI's location),
    // the caller's headers, If-None-Match, one framing header and the body.
    static Result SendRequest(Response* r, const char* method, const char* path)
    {
        Client* c = r->m_Client;
        // A tunnel's request goes to the proxy: none of the target's headers.
        bool tunnel = strcmp(method, "CONNECT") == 0;
        ForgetCallerHeaders(c);
        c->m_CallerValidator = 0;
        // Runs before the request line is queued, though its lines go out later: a Host given by
        // the caller must be known when the Host line is written, and a refused header has to stop
        // the request before anything is sent.
        Result res = c->m_HttpWriteHeaders && !tunnel ? c->m_HttpWriteHeaders(r, c->m_Userdata) : RESULT_OK;
        if (res == RESULT_OK)
            res = SendString(r, method);
        if (res == RESULT_OK) res = SendString(r, " ");
        if (res == RESULT_OK) res = SendString(r, path);
        if (res == RESULT_OK) res = SendString(r, " HTTP/1.1\r\nHost: ");
        if (res == RESULT_OK)
            res = SendString(r, c->m_CallerHost ? c->m_CallerHost : c->m_URI.m_Location);
        if (res == RESULT_OK) res = SendString(r, "\r\n");
        if (res == RESULT_OK && c->m_CallerHeadersSize)
            res = Send(r, c->m_CallerHeaders, c->m_CallerHeadersSize);
        // Send has copied or sent the lines by now, and after a failure they must not turn up in
        // the next request.
        ForgetCallerHeaders(c);
        if (res == RESULT_OK)
            res = SendIfNoneMatch(r, method);

        uint32_t length = 0;
        if (!tunnel && c->m_HttpSendContentLength)
            length = c->m_HttpSendContentLength(r, c->m_Userdata);
        bool has_body = !tunnel && (AlwaysHasBody(method) || length > 0);
        bool chunked = false;
        char line[64];
        if (res == RESULT_OK && has_body)
        {
            // Chunks are used only when asked for, over TLS, and for a body of more than one
            // chunk.
            chunked = c->m_ChunkedTransfer && c->m_Secure && length > CHUNK_SIZE;
            if (chunked)
                res = SendString(r, "Transfer-Encoding: chunked\r\n");
            else
            {
                dmSnPrintf(line, sizeof(line), "Content-Length: %u\r\n", length);
                res = SendString(r, line);
            }
        }
        if (res == RESULT_OK)
            res = SendString(r, "\r\n");

        if (res == RESULT_OK && has_body && c->m_HttpWrite)
        {
            if (!chunked)
                res = c->m_HttpWrite(r, 0, length, c->m_Userdata);
            else
            {
                // 40000 bytes go out as chunks of 16384, 16384 and 7232, with the size lines
                // "4000", "4000" and "1c40". The write callback is asked for each piece by offset
                // and length.
                for (uint32_t offset = 0; res == RESULT_OK && offset < length; offset += CHUNK_SIZE)
                {
                    uint32_t piece = length - offset < CHUNK_SIZE ? length - offset : CHUNK_SIZE;
                    dmSnPrintf(line, sizeof(line), "%x\r\n", piece);
                    res = SendString(r, line);
                    if (res == RESULT_OK)
                        res = c->m_HttpWrite(r, offset, piece, c->m_Userdata);
                    if (res == RESULT_OK)
                        res = SendString(r, "\r\n");
                }
                if (res == RESULT_OK)
                    res = SendString(r, "0\r\n\r\n");
            }
        }
        // The end of the request may still sit in the send buffer; without this the server would
        // wait for it and the client for the answer.
        if (res == RESULT_OK)
            res = Flush(r);
        // A write callback may return OK although its Write failed; the recorded socket result
        // still shows it.
        if (res == RESULT_OK && c->m_LastSocketResult != dmSocket::RESULT_OK)
            res = RESULT_SOCKET_ERROR;
        return res;
    }

    // The proxy's answer to CONNECT: a 2xx opens the tunnel, anything else
    // ends the request. Nothing of it is the site's: no header, status or
    // body reaches the callbacks or the cache.
    static Result AnswerTunnel(Response* r)
    {
        Client* c = r->m_Client;
        if (r->m_Status < 200 || r->m_Status > 299)
        {
            dmLogError("The proxy refused the tunnel to %s with status %d", c->m_URI.m_Location, r->m_Status);
            c->m_ProxyStatus = r->m_Status;
            r->m_CloseConnection = 1;
            return RESULT_NOT_200_OK;
        }
        // A single call with status 0, no data and the method "CONNECT" tells the content callback
        // that the tunnel is open.
        c->m_HttpContent(r, c->m_Userdata, 0, 0, 0, 0, 0, 0, 0, "CONNECT");
        // The target speaks only after the client did, so bytes behind the proxy's head mean the
        // connection is out of step.
        if (r->m_TotalReceived != (uint32_t)r->m_ContentOffset)
        {
            dmLogError("Not all bytes were handled during the response (%d bytes left). Method: %s Status: %d",
                       (int)(r->m_TotalReceived - (uint32_t)r->m_ContentOffset), "CONNECT", r->m_Status);
            r->m_CloseConnection = 1;
            return RESULT_INVALID_RESPONSE;
        }
        return RESULT_OK;
    }

    // One exchange on a connected response. Any failure marks the connection
    // for closing.
    static Result DoDoRequest(Response* r, const char* method, const char* path)
    {
        Client* c = r->m_Client;
        ResetExchange(r);
        // Assumed until the request is out completely, so each early return up to there leaves a
        // connection that will be closed.
        r->m_CloseConnection = 1;
        r->m_Tunnel = strcmp(method, "CONNECT") == 0;

        if (StopRequested(c))
        {
            c->m_LastSocketResult = dmSocket::RESULT_WOULDBLOCK;
            return RESULT_SOCKET_ERROR;
        }
        Result res = SendRequest(r, method, path);
        if (res != RESULT_OK)
            return res;
        // Cleared before the head is read, because the header callbacks set it again for an old
        // HTTP version or "Connection: close".
        r->m_CloseConnection = 0;
        res = ReceiveHeaders(r);
        if (res != RESULT_OK)
        {
            r->m_CloseConnection = 1;
            return res;
        }
        if (r->m_Tunnel)
            return AnswerTunnel(r);

        // Redirects count as success here too. A refused request, 400 and above, leaves the stored
        // copy in place.
        if (IsUnsafe(method) && r->m_Status < 400)
            DropCacheEntry(c);

        // Without this a 204 that gives no length would be read until the server closes.
        if (r->m_Status == 204)
            r->m_ContentLength = 0;
        // Without a length the end of the connection marks the end of the body, so there is
        // nothing left to reuse.
        if (r->m_Status != 304 && !r->m_Chunked && r->m_ContentLength == -1)
            r->m_CloseConnection = 1;
        // Both framings in one response (RFC 9112, 6.1): the chunked coding
        // is read, but the connection may be out of step and is not reused.
        if (r->m_Chunked && r->m_ContentLength != -1)
            r->m_CloseConnection = 1;

        if (r->m_Status == 304)
        {
            if (r->m_ContentLength > 0)
            {
                dmLogWarning("Unexpected Content-Length: %d for NOT MODIFIED response (304)", r->m_ContentLength);
                r->m_CloseConnection = 1;
                return RESULT_INVALID_RESPONSE;
            }
            // The server's answer to the caller's own validator.
            if (c->m_CallerValidator)
            {
                // Marks the buffered bytes as consumed, as no body is read for a 304.
                r->m_ContentOffset = (int32_t)r->m_TotalReceived;
                return RESULT_NOT_200_OK;
            }
            if (!r->m_SentETag)
            {
                dmLogError("The server answered 304 to a request that carried no validator");
                r->m_ContentOffset = (int32_t)r->m_TotalReceived;
                return RESULT_UNASKED_NOT_MODIFIED;
            }
            res = HandleCached(r, strcmp(method, "HEAD") == 0);
            // The cached body was read through the same buffer, so its content is no longer what
            // the network delivered.
            r->m_ContentOffset = (int32_t)r->m_TotalReceived;
            if (res != RESULT_OK)
            {
                r->m_CloseConnection = 1;
                return res;
            }
            return RESULT_NOT_200_OK;
        }

        // A response without a range is described as one over the whole document: a length of 100
        // gives 0 to 99 of 100.
        if (r->m_RangeStart == -1)
        {
            r->m_RangeStart = 0;
            r->m_RangeEnd = r->m_ContentLength - 1;
            r->m_DocumentSize = r->m_ContentLength;
        }

        bool no_body = strcmp(method, "HEAD") == 0 || strcmp(method, "CONNECT") == 0;
        if ((r->m_Status == 200 || r->m_Status == 206) && strcmp(method, "GET") == 0)
        {
            // For a part, "bytes 0-99/200" with a Content-Length of 100, the document size of 200
            // wins. When the size is given as "*" it is -1 and the length is used.
            int32_t total = r->m_ContentLength > r->m_DocumentSize ? r->m_ContentLength : r->m_DocumentSize;
            BeginCache(r, (uint32_t)r->m_RangeStart, (uint32_t)r->m_RangeEnd, (uint32_t)total);
        }

        // Announces the status before any content. When a lost GET is tried again this call comes
        // again, which tells the caller that the body starts over.
        c->m_HttpContent(r, c->m_Userdata, r->m_Status, 0, 0, 0, 0, 0, 0, 0);

        Result body = RESULT_OK;
        if (no_body)
            c->m_HttpContent(r, c->m_Userdata, r->m_Status, 0, 0, r->m_ContentLength, (uint32_t)r->m_RangeStart,
                             (uint32_t)r->m_RangeEnd, (uint32_t)r->m_DocumentSize, method);
        else if (r->m_Chunked)
            body = DoChunked(r);
        else
            body = DoTransfer(r, r->m_ContentLength, c->m_HttpContent, true, 0);

        // Ends the entry whatever the body's result was, since a creator left open would keep its
        // temporary slot in use. A failed body is thrown away.
        EndCache(r, body != RESULT_OK);

        if (body != RESULT_OK)
        {
            r->m_CloseConnection = 1;
            return body;
        }
        // Bytes behind a complete body do not belong to this exchange, and a pooled connection
        // would hand them to the next request.
        uint32_t left = r->m_TotalReceived - (uint32_t)r->m_ContentOffset;
        if (left > 0)
        {
            dmLogError("Not all bytes were handled during the response (%d bytes left). Method: %s Status: %d", (int)left,
                       method, r->m_Status);
            r->m_CloseConnection = 1;
            return RESULT_INVALID_RESPONSE;
        }
        return r->m_Status == 200 || r->m_Status == 206 ? RESULT_OK : RESULT_NOT_200_OK;
    }

    // A failure the connection caused (it was closed or reset), rather than
    // the server's answer or a callback.
    static bool ConnectionLost(Client* c, Result res)
    {
        // The second test leaves out a callback that answered with a socket error of its own while
        // the connection was fine.
        return res == RESULT_UNEXPECTED_EOF || (res == RESULT_SOCKET_ERROR && c->m_LastSocketResult != dmSocket::RESULT_OK);
    }

    // "host:port"; an IPv6 literal keeps its brackets.
    static void FormatAuthority(const dmURI::Parts* uri, char* out, uint32_t size)
    {
        // A port is added even when it is the default one: "example.com:443", or "[::1]:443" for
        // an IPv6 literal.
        const char* host = uri->m_Hostname;
        if (strchr(host, ':'))
            dmSnPrintf(out, size, "[%s]:%d", host, uri->m_Port);
        else
            dmSnPrintf(out, size, "%s:%d", host, uri->m_Port);
    }

    // Connects, runs the exchange and gives the connection back. Through a proxy there are two
    // exchanges: CONNECT first, then TLS for a secure URI, then the real request inside the
    // tunnel.
    static Result DoRequest(Client* c, const char* path, const char* method)
    {
        const char* host = c->m_URI.m_Hostname;
        int port = c->m_URI.m_Port;
        bool secure = c->m_Secure;
        const char* first_method = method;
        const char* first_path = path;
        c->m_ProxyStatus = 0;
        // The 16 extra bytes hold the brackets, the colon, the port and the NUL.
        char authority[sizeof(c->m_URI.m_Hostname) + 16];
        if (c->m_HasProxy)
        {
            host = c->m_Proxy.m_Hostname;
            port = c->m_Proxy.m_Port;
            // The way to the proxy itself is plain; TLS with the target is set up inside the
            // tunnel below.
            secure = false;
            first_method = "CONNECT";
            FormatAuthority(&c->m_URI, authority, sizeof(authority));
            first_path = authority;
        }

        for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt)
        {
            Response response;
            Response* r = &response;
            InitResponse(r, c);
            c->m_LastSocketResult = dmSocket::RESULT_OK;

            // A failed connect is final. There is no connection to release, and a new one would
            // meet the same problem.
            Result res = Connect(r, host, port, secure);
            if (res != RESULT_OK)
                return res;

            res = DoDoRequest(r, first_method, first_path);
            if (res < 0)
            {
                r->m_CloseConnection = 1;
                // Repeated only when a connection that was used before died without a byte of
                // answer, as happens when the server closed it while it sat idle in the pool. A
                // failure on a new connection is reported. The count has to be read before the
                // connection is released.
                bool repeat = !StopRequested(c) && r->m_BytesReceived == 0 && ConnectionLost(c, res)
                              && dmConnectionPool::GetReuseCount(r->m_Pool, r->m_Connection) > 0;
                ReleaseConnection(r);
                if (repeat)
                    continue;
                return res;
            }

            if (c->m_HasProxy)
            {
                if (res == RESULT_OK && c->m_Secure)
                {
                    dmSocket::Result sock_res = dmSocket::RESULT_OK;
                    // The target's host name is given for the handshake, not the proxy's, because
                    // the target is the other end of the TLS session.
                    dmConnectionPool::Result pr = dmConnectionPool::CreateSSLSocket(r->m_Pool, r->m_Connection, c->m_URI.m_Hostname,
                                                                                    (int)c->m_RequestTimeout, &sock_res);
                    c->m_LastSocketResult = sock_res;
                    // Has to be set before the next exchange: sending and receiving choose between
                    // TLS and the plain socket by this pointer.
                    r->m_SSLSocket = dmConnectionPool::GetSSLSocket(r->m_Pool, r->m_Connection);
                    if (pr != dmConnectionPool::RESULT_OK || !r->m_SSLSocket)
                        res = RESULT_SOCKET_ERROR;
                }
                // The same connection is used again; DoDoRequest clears what the CONNECT exchange
                // left in the response.
                if (res == RESULT_OK)
                    res = DoDoRequest(r, method, path);
                // A tunnel leads to one target only: it is never pooled.
                r->m_CloseConnection = 1;
            }
            ReleaseConnection(r);
            return res;
        }
        dmLogWarning("All connection attempts to remote host are prematurely closed. This error is very unlikely.");
        return RESULT_UNKNOWN;
    }

    bool IsToken(const char* text)
    {
        static const char SEPARATORS_ALLOWED[] = "!#$%&'*+-.^_`|~";
        if (!*text)
            return false;
        for (const char* c = text; *c; ++c)
        {
            // isalnum is undefined for negative values, which bytes from 0x80 up have where char
            // is signed.
            unsigned char u = (unsigned char)*c;
            if (!(isalnum(u) || strchr(SEPARATORS_ALLOWED, u)))
                return false;
        }
        return true;
    }

    bool IsVisibleText(const char* text)
    {
        if (!*text)
            return false;
        for (const char* c = text; *c; ++c)
        {
            unsigned char u = (unsigned char)*c;
            // Bytes from 0x80 up pass; blanks, control bytes and DEL do not.
            if (u <= 0x20 || u == 0x7f)
                return false;
        }
        return true;
    }

    static bool RequestLineAllowed(HClient client, const char* method, const char* path)
    {
        // Blanks separate the parts of the request line and a line break ends it, so neither may
        // appear inside a part.
        if (!IsToken(method))
        {
            dmLogError("Refused an HTTP request whose method is not a token");
            return false;
        }
        if (!IsVisibleText(path) || !IsVisibleText(client->m_URI.m_Location))
        {
            dmLogError("Refused an HTTP request whose path or host holds spaces or control bytes");
            return false;
        }
        return true;
    }

    // A request that the cache may answer. A cached body refused on a 304
    // was dropped: the request is made once more, without If-None-Match.
    static Result DoCachedRequest(HClient client, const char* path, const char* method)
    {
        client->m_CachedBodyRefused = 0;
        Result res = DoRequest(client, path, method);
        // The entry is gone by now, so SendIfNoneMatch finds no ETag and the server has to answer
        // in full. The time-out still counts from the first request.
        if (res == RESULT_IO_ERROR && client->m_CachedBodyRefused && !StopRequested(client))
            res = DoRequest(client, path, method);
        client->m_CachedBodyRefused = 0;
        return res;
    }

    static bool AnswerFresh(HClient client, const char* method)
    {
        // There is no connection behind this response; it exists because the callbacks expect one.
        Response response;
        InitResponse(&response, client);
        return ServeFresh(&response, method);
    }

    // The time-out counts from this call, across every retry.
    static Result DoGet(HClient client, const char* path)
    {
        client->m_RequestStart = dmTime::GetMonotonicTime();
        // An answer from the cache is reported as RESULT_NOT_200_OK, like one confirmed by a 304;
        // GetCachedStatus tells it from other statuses.
        if (AnswerFresh(client, "GET"))
            return RESULT_NOT_200_OK;
        // SetOptionInt refuses 0, but New takes the number from its parameters unchecked. With 0
        // only a fresh cache entry can answer.
        if (client->m_MaxGetRetries < 1)
            return RESULT_IO_ERROR;

        Result res = RESULT_OK;
        for (uint32_t attempt = 0; attempt < client->m_MaxGetRetries; ++attempt)
        {
            if (attempt > 0)
                dmLogInfo("HTTPCLIENT: Connection lost, reconnecting. (%d/%d)", (int)attempt, (int)client->m_MaxGetRetries - 1);
            res = DoCachedRequest(client, path, "GET");
            dmSocket::Result sr = client->m_LastSocketResult;
            // Only failures of the connection are worth another try; an answer from the server,
            // whatever its status, ends the loop. A would-block can also stem from a stop request,
            // so that is tested next.
            bool lost = res == RESULT_UNEXPECTED_EOF
                        || (res == RESULT_SOCKET_ERROR && (sr == dmSocket::RESULT_PIPE || sr == dmSocket::RESULT_CONNRESET
                                                           || sr == dmSocket::RESULT_WOULDBLOCK));
            if (!lost || StopRequested(client))
                break;
        }
        return res;
    }

    // A URI path as the request target (no fragment, starting with '/');
    // RESULT_INVAL for a request line the client will not send.
    static Result MakeTarget(HClient client, const char* method, const char* path, char* target, uint32_t size)
    {
        if (!path[0] || !dmURI::RequestTarget(path, target, size))
            return RESULT_INVAL;
        return RequestLineAllowed(client, method, target) ? RESULT_OK : RESULT_INVAL;
    }

    Result Get(HClient client, const char* path)
    {
        // Cleared before the path is checked, so that a refused request does not show the status
        // of the one before it.
        client->m_CachedStatus = 0;
        char target[sizeof(dmURI::Parts::m_Path) + 1];
        Result res = MakeTarget(client, "GET", path, target, sizeof(target));
        return res == RESULT_OK ? DoGet(client, target) : res;
    }

    Result Request(HClient client, const char* method, const char* path)
    {
        client->m_CachedStatus = 0;
        char target[sizeof(dmURI::Parts::m_Path) + 1];
        Result res = MakeTarget(client, method, path, target, sizeof(target));
        if (res != RESULT_OK)
            return res;
        // GET alone has the retry loop, as repeating it changes nothing on the server.
        if (strcmp(method, "GET") == 0)
            return DoGet(client, target);
        // Must be set before the first stop test, or the time-out would be measured from an
        // earlier request.
        client->m_RequestStart = dmTime::GetMonotonicTime();
        if (strcmp(method, "HEAD") == 0)
            return AnswerFresh(client, method) ? RESULT_NOT_200_OK : DoCachedRequest(client, target, method);
        return DoRequest(client, target, method);
    }

    // -- client --

    void SetDefaultParams(NewParams* params)
    {
        memset(params, 0, sizeof(*params));
        params->m_HttpContent = NoContent;
        params->m_MaxGetRetries = 1;
    }

    static bool IsSecure(const char* scheme)
    {
        return strcmp(scheme, "https") == 0 || strcmp(scheme, "wss") == 0;
    }

    HClient New(const NewParams* params, const dmURI::Parts* uri, int* cancel_flag, const dmURI::Parts* proxy)
    {
        dmSocket::Address address;
        // The address is not kept: the lookup only makes New fail early for an unknown host. Dial
        // is given the name again.
        if (dmSocket::GetHostByNameT(uri->m_Hostname, &address, params->m_RequestTimeout, cancel_flag, true, true) != dmSocket::RESULT_OK)
            return 0;

        Client* c = (Client*)calloc(1, sizeof(Client));
        dmAssert(c != 0);
        c->m_URI = *uri;
        c->m_Secure = IsSecure(uri->m_Scheme);
        // A negative port means that the URI named none.
        if (c->m_URI.m_Port < 0)
            c->m_URI.m_Port = c->m_Secure ? 443 : 80;
        c->m_HasProxy = proxy != 0 && proxy->m_Hostname[0] != 0;
        if (c->m_HasProxy)
        {
            c->m_Proxy = *proxy;
            if (c->m_Proxy.m_Port < 0)
                c->m_Proxy.m_Port = 80;
        }
        c->m_Userdata = params->m_Userdata;
        // Never null afterwards, so the transfer code calls it without a test. The other callbacks
        // may be null and are tested where they are used.
        c->m_HttpContent = params->m_HttpContent ? params->m_HttpContent : NoContent;
        c->m_HttpHeader = params->m_HttpHeader;
        c->m_HttpSendContentLength = params->m_HttpSendContentLength;
        c->m_HttpWrite = params->m_HttpWrite;
        c->m_HttpWriteHeaders = params->m_HttpWriteHeaders;
        c->m_HttpCache = params->m_HttpCache;
        c->m_IgnoreCache = params->m_HttpCache == 0;
        c->m_MaxGetRetries = params->m_MaxGetRetries;
        c->m_RequestTimeout = params->m_RequestTimeout;
        c->m_CancelFlag = cancel_flag;
        return c;
    }

    HClient New(const NewParams* params, const dmURI::Parts* uri, int* cancel_flag)
    {
        return New(params, uri, cancel_flag, 0);
    }

    void Delete(HClient client)
    {
        if (!client)
            return;
        ForgetCallerHeaders(client);
        free(client->m_CallerHeaders);
        // Frees the array's memory, which free on the client alone would lose.
        client->m_Fields.SetCapacity(0);
        client->m_Block.SetCapacity(0);
        free(client);
    }

    Result SetOptionInt(HClient client, Option option, int64_t value)
    {
        switch (option)
        {
        case OPTION_MAX_GET_RETRIES:
            if (value < 1 || value > UINT32_MAX)
                return RESULT_INVAL_ERROR;
            client->m_MaxGetRetries = (uint32_t)value;
            return RESULT_OK;
        case OPTION_REQUEST_TIMEOUT:
            // The limit is INT32_MAX because the pool's functions take the time-out as an int.
            if (value < 0 || value > INT32_MAX)
                return RESULT_INVAL_ERROR;
            client->m_RequestTimeout = (uint32_t)value;
            return RESULT_OK;
        case OPTION_REQUEST_IGNORE_CACHE:
            client->m_IgnoreCache = value != 0;
            return RESULT_OK;
        case OPTION_REQUEST_CHUNKED_TRANSFER:
            client->m_ChunkedTransfer = value != 0;
            return RESULT_OK;
        case OPTION_REQUEST_REVALIDATE: client->m_Revalidate = value != 0; return RESULT_OK;
        case OPTION_REQUEST_NO_STORE: client->m_StoreNothing = value != 0; return RESULT_OK;
        }
        return RESULT_INVAL_ERROR;
    }

    Result SetCacheKey(HClient client, const char* key)
    {
        // A key that is too long is refused rather than cut, since two URIs with the same
        // beginning would then share one cache entry. An empty key is accepted and turns the cache
        // off for this client.
        if (strlen(key) > MAX_CACHE_KEY_LENGTH)
            return RESULT_INVAL;
        dmStrlCpy(client->m_CacheKey, key, sizeof(client->m_CacheKey));
        return RESULT_OK;
    }

    Result GetURI(HClient client, const char* path, char* buffer, uint32_t size)
    {
        char authority[sizeof(client->m_URI.m_Hostname) + 16];
        FormatAuthority(&client->m_URI, authority, sizeof(authority));
        // The scheme comes from m_Secure, so a client made for "wss" gives "https" here.
        int n = dmSnPrintf(buffer, size, "%s://%s%s", client->m_Secure ? "https" : "http", authority, path);
        return n < 0 ? RESULT_INVAL : RESULT_OK;
    }

    dmSocket::Result GetLastSocketResult(HClient client)
    {
        // After a stopped request this is RESULT_WOULDBLOCK, for a cancel and for a time-out
        // alike.
        return client->m_LastSocketResult;
    }

    int GetProxyStatus(HClient client)
    {
        return client->m_ProxyStatus;
    }

    int GetCachedStatus(HClient client)
    {
        return client->m_CachedStatus;
    }
}
