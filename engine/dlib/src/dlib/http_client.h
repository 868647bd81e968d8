#ifndef DM_HTTP_CLIENT_H
#define DM_HTTP_CLIENT_H

// The blocking HTTP/1.1 client. One client per thread; the shared pool is locked.

#include <stdint.h>

#include "dlib/socket.h"
#include "dlib/uri.h"

namespace dmHttpCache
{
    struct Cache;
}

// Blocking HTTP/1.1 client for one host, optionally through a proxy, with
// TLS for https and wss. Responses stream to the callbacks given at
// creation. Connections are kept alive in one process-wide pool, and GETs
// are answered from or revalidated against the optional HTTP cache.
// A client and its responses are used by one thread at a time.
namespace dmHttpClient
{
    struct Client;
    typedef Client* HClient;
    struct Response;
    typedef Response* HResponse;

    enum Result : int32_t
    {
        RESULT_OK = 0,
        RESULT_NOT_200_OK = 1,
        RESULT_SOCKET_ERROR = -1,
        RESULT_HTTP_HEADERS_ERROR = -2,
        RESULT_INVALID_RESPONSE = -3,
        RESULT_PARTIAL_CONTENT = -4,
        RESULT_UNSUPPORTED_TRANSFER_ENCODING = -5,
        RESULT_INVAL_ERROR = -6,
        RESULT_UNEXPECTED_EOF = -7,
        RESULT_IO_ERROR = -8,
        RESULT_HANDSHAKE_FAILED = -9,
        RESULT_INVAL = -10,
        // A 304 to a request that carried no validator: there is nothing it
        // could confirm.
        RESULT_UNASKED_NOT_MODIFIED = -11,
        RESULT_UNKNOWN = -1000,
    };

    enum Option : int32_t
    {
        OPTION_MAX_GET_RETRIES = 0,
        OPTION_REQUEST_TIMEOUT = 1,
        OPTION_REQUEST_IGNORE_CACHE = 2,
        OPTION_REQUEST_CHUNKED_TRANSFER = 3,
        // The next requests ask the server even when a fresh entry is
        // stored (a request's own Cache-Control: no-cache).
        OPTION_REQUEST_REVALIDATE = 4,
        // Nothing of the next requests' answers is stored (no-store); a
        // stored entry may still answer them.
        OPTION_REQUEST_NO_STORE = 5,
    };

    // Body bytes (and the calls that mark the end of the headers and of the
    // body, with no data). content_length is -1 when unknown or chunked;
    // method is null except for HEAD and CONNECT and for answers from the
    // cache.
    typedef void (*HttpContent)(HResponse response, void* user_data, int status_code, const void* content_data,
                                uint32_t content_data_size, int32_t content_length, uint32_t range_start,
                                uint32_t range_end, uint32_t document_size, const char* method);
    typedef void (*HttpHeader)(HResponse response, void* user_data, int status_code, const char* key, const char* value);
    // Size of the request body.
    typedef uint32_t (*HttpSendContentLength)(HResponse response, void* user_data);
    // Sends body bytes [offset, offset + length) with Write.
    typedef Result (*HttpWrite)(HResponse response, uint32_t offset, uint32_t length, void* user_data);
    // Sends extra request headers with WriteHeader.
    typedef Result (*HttpWriteHeaders)(HResponse response, void* user_data);

    struct NewParams
    {
        void*                 m_Userdata;
        HttpContent           m_HttpContent;
        HttpHeader            m_HttpHeader;
        HttpSendContentLength m_HttpSendContentLength;
        HttpWrite             m_HttpWrite;
        HttpWriteHeaders      m_HttpWriteHeaders;
        dmHttpCache::Cache*   m_HttpCache;
        uint32_t              m_MaxGetRetries;
        uint32_t              m_RequestTimeout; // microseconds for the whole request; 0: none
    };

    void SetDefaultParams(NewParams* params);

    // Null when the host cannot be resolved (in m_RequestTimeout, or the
    // lookup was cancelled through *cancel_flag).
    HClient New(const NewParams* params, const dmURI::Parts* uri, int* cancel_flag);
    HClient New(const NewParams* params, const dmURI::Parts* uri, int* cancel_flag, const dmURI::Parts* proxy);
    // Null is accepted.
    void Delete(HClient client);

    Result SetOptionInt(HClient client, Option option, int64_t value);
    // The longest cache key.
    const uint32_t MAX_CACHE_KEY_LENGTH = 2123;

    // Key of the next requests in the cache; at most 2123 characters. An
    // empty key keeps the next requests out of the cache.
    Result SetCacheKey(HClient client, const char* key);
    // "scheme://host:port" followed by path.
    Result GetURI(HClient client, const char* path, char* buffer, uint32_t size);

    // Answers from the cache carry the stored header fields (a revalidated
    // one: merged with the 304's, given once) and status 304. A 304 to a
    // caller's own validator comes as it is; one to a request without any
    // validator is RESULT_UNASKED_NOT_MODIFIED.
    // GET goes through Get; other methods are sent once, with a repeat on a
    // fresh connection when a kept-alive one turns out to be closed. A method
    // that is not a token, or a path or host with spaces or control bytes,
    // is refused with RESULT_INVAL before anything is sent. The request
    // target is the path without its fragment, starting with '/'. The
    // time-out bounds the whole exchange: a request that ran out of it ends
    // with RESULT_SOCKET_ERROR and the socket result RESULT_WOULDBLOCK.
    // Interim (1xx) answers are skipped, at most 8 of them.
    Result Request(HClient client, const char* method, const char* path);
    // GET served from, revalidated against and stored in the cache, with up
    // to m_MaxGetRetries attempts when the connection is lost.
    Result Get(HClient client, const char* path);

    // An RFC 9110 token, as a method must be; not empty.
    bool IsToken(const char* text);
    // Not empty, and no spaces, control bytes or DEL: nothing that could end
    // a request line or start another, as a path, host or URL must be.
    bool IsVisibleText(const char* text);

    // Why a request header cannot go out as given ("holding a line break or
    // a NUL byte", "whose name is not a token", "holding control bytes"), or
    // null when it can. Lengths count embedded NUL bytes.
    const char* RequestHeaderProblem(const char* name, uint32_t name_length, const char* value, uint32_t value_length);
    // Content-Length or Transfer-Encoding: the client frames a body itself.
    bool IsFramingHeader(const char* name);

    // For body writers and custom-headers callbacks. WriteHeader sends the
    // whole line, after the request's one Host line (a caller's Host
    // replaces the URI's location); a header with a problem above, a
    // framing header and a second Host or Connection are dropped with the
    // warning "Ignoring http request header '%s' ..." and the request goes
    // on; a line break or NUL refuses the request (RESULT_INVAL) before a
    // byte goes out.
    Result Write(HResponse response, const void* buffer, uint32_t buffer_size);
    Result WriteHeader(HResponse response, const char* name, const char* value);

    // The socket-level cause of the last failure.
    dmSocket::Result GetLastSocketResult(HClient client);
    // The status of the stored response (200 or 206) when the cache gave the
    // last request's answer (reported with status 304); 0 when it did not.
    int GetCachedStatus(HClient client);
    // Whether a Cache-Control value holds the directive (names compared
    // without regard to case; an argument may follow "=").
    bool HasCacheDirective(const char* cache_control, const char* directive);
    // If-None-Match or If-Modified-Since: a request that carries one is the
    // caller's own revalidation, which the cache leaves to the server.
    bool IsValidatorHeader(const char* name);
    // The status with which a proxy refused the last request's tunnel
    // (the request answered RESULT_NOT_200_OK); 0 when it did not.
    int GetProxyStatus(HClient client);
    const char* ResultToString(Result result);

    enum ParseResult : int32_t
    {
        PARSE_RESULT_NEED_MORE_DATA = 1,
        PARSE_RESULT_OK             = 0,
        PARSE_RESULT_SYNTAX_ERROR   = -1,
    };

    typedef void (*ParseVersionCallback)(void* user_data, int major, int minor, int status, const char* status_string);
    typedef void (*ParseHeaderCallback)(void* user_data, const char* key, const char* value);
    // offset: where the body starts in the parsed buffer.
    typedef void (*ParseContentCallback)(void* user_data, int offset);

    // Parses the NUL-terminated status line and headers in buffer. The
    // header part is split in place (NUL bytes written into it); bytes from
    // the body on are left alone. Nothing is written and no callback runs
    // unless the answer is PARSE_RESULT_OK or a syntax error in a header
    // line. end_of_stream: no more bytes will come (a 204 may then end
    // without the empty line). Callbacks may be null.
    ParseResult ParseHeader(char* buffer, void* user_data, bool end_of_stream, ParseVersionCallback version_callback,
                            ParseHeaderCallback header_callback, ParseContentCallback content_callback);

    // Shuts the shared pool down so that blocked requests end; returns how
    // many connections were in use.
    uint32_t ShutdownConnectionPool();
    // Opens the shared pool for new connections again (creating it).
    void ReopenConnectionPool();
}

#endif
