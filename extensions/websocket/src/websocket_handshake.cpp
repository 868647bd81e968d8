// The HTTP upgrade of RFC 6455: the client's request, reading the response
// headers and checking them.

#include "websocket.h"

#include <string.h>

#include "dlib/crypt.h"
#include "dlib/dmtime.h"
#include "dlib/dstrings.h"
#include "dlib/http_client.h"
#include "dlib/log.h"
#include "dlib/sslsocket.h"

namespace dmWebsocket
{
    // The fixed string RFC 6455 has both sides append to the key before hashing; CheckHeaders uses
    // it to work out the answer it expects.
    static const char RFC6455_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    // The longest a single WaitFor blocks. Keeping it at 4 milliseconds lets the send loop look at
    // its deadline often.
    static const int SELECT_TIMEOUT = 4000; // microseconds

    // May take fewer than length bytes and reports the number in sent, so callers have to loop.
    // The TLS socket wins whenever there is one.
    dmSocket::Result ConnectionSend(WebsocketConnection* conn, const void* data, int length, int* sent)
    {
        if (conn->m_SSLSocket)
            return dmSSLSocket::Send(conn->m_SSLSocket, data, length, sent);
        return dmSocket::Send(conn->m_Socket, data, length, sent);
    }

    dmSocket::Result ConnectionReceive(WebsocketConnection* conn, void* buffer, int length, int* received)
    {
        if (conn->m_SSLSocket)
            return dmSSLSocket::Receive(conn->m_SSLSocket, buffer, length, received);
        return dmSocket::Receive(conn->m_Socket, buffer, length, received);
    }

    // Waits on the plain socket even for TLS, because that is what the system can watch. Callers
    // read RESULT_WOULDBLOCK as a wait that ran out, not as a failure.
    static dmSocket::Result WaitFor(WebsocketConnection* conn, dmSocket::SelectorKind kind)
    {
        dmSocket::Selector selector;
        dmSocket::SelectorZero(&selector);
        dmSocket::SelectorSet(&selector, kind, conn->m_Socket);
        return dmSocket::Select(&selector, SELECT_TIMEOUT);
    }

    // Headers the upgrade sets itself: a caller's are dropped.
    static bool IsHandshakeHeader(const char* name)
    {
        return dmStrCaseCmp(name, "Upgrade") == 0 || dmStrCaseCmp(name, "Connection") == 0 ||
               dmStrCaseCmp(name, "Sec-WebSocket-Key") == 0 || dmStrCaseCmp(name, "Sec-WebSocket-Version") == 0 ||
               dmHttpClient::IsFramingHeader(name);
    }

    // The caller's header text, line by line ("\r\n" or "\n" ends a line):
    // lines HTTP cannot carry, without a colon, or naming a header the
    // upgrade owns are dropped with a warning; a Host replaces the
    // request's own (the first one counts). shown gets the kept lines with
    // their values masked; true when the caller gave the Host.
    static bool FilterCallerHeaders(const char* text, std::string* lines, std::string* shown, std::string* host)
    {
        bool caller_host = false;
        for (const char* line = text; *line;)
        {
            size_t length = strcspn(line, "\n");
            // At the end of the text next stays on the terminating zero, which ends the loop;
            // otherwise it skips the newline.
            const char* next = line[length] ? line + length + 1 : line + length;
            // For "X-A: 1\r\n" the length up to the newline is 7, and dropping the carriage return
            // leaves 6.
            if (length > 0 && line[length - 1] == '\r')
                --length;
            std::string entry(line, length);
            // Advancing before the checks matters: the continue statements below would otherwise
            // read the same line forever.
            line = next;
            if (entry.empty())
                continue;
            size_t colon = entry.find(':');
            std::string name = entry.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : entry.substr(colon + 1);
            // A value of nothing but blanks becomes empty, because find_first_not_of then returns
            // npos and erase removes everything.
            value.erase(0, value.find_first_not_of(" \t"));
            const char* problem = colon == std::string::npos ? "without a colon"
                                                             : dmHttpClient::RequestHeaderProblem(name.c_str(), (uint32_t)name.size(),
                                                                                                  value.c_str(), (uint32_t)value.size());
            // A Host line with a problem does not count as the caller's, so a valid one further
            // down can still be used.
            bool is_host = !problem && dmStrCaseCmp(name.c_str(), "Host") == 0;
            if (!problem && IsHandshakeHeader(name.c_str()))
                problem = "set by the upgrade itself";
            else if (is_host && caller_host)
                problem = "given twice";
            if (problem)
            {
                dmLogWarning("Ignoring websocket request header '%s' %s", name.c_str(), problem);
                continue;
            }
            // The Host goes out through its own parameter and not into lines, since Head already
            // writes a Host line and the request must carry just one.
            if (is_host)
            {
                caller_host = true;
                *host = value;
                continue;
            }
            *lines += name + ": " + value + "\r\n";
            *shown += name + ": ***\r\n";
        }
        return caller_host;
    }

    // The upgrade request's text from its parts.
    static std::string Head(const char* target, const std::string& host, const char* key, const std::string& caller, const char* protocol)
    {
        std::string r = "GET ";
        r += target;
        r += " HTTP/1.1\r\nHost: ";
        r += host;
        r += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
        r += key;
        r += "\r\nSec-WebSocket-Version: 13\r\n";
        r += caller;
        if (protocol)
        {
            r += "Sec-WebSocket-Protocol: ";
            r += protocol;
            r += "\r\n";
        }
        // The empty line ends the head; without it the server would go on waiting for more
        // headers.
        r += "\r\n";
        return r;
    }

    void BuildHandshakeRequest(const WebsocketConnection* conn, std::string* request, std::string* shown)
    {
        const dmURI::Parts& url = conn->m_Url;
        // An IPv6 literal keeps its brackets in Host.
        bool literal = strchr(url.m_Hostname, ':') != 0;
        // The default host must be complete before the caller's headers are filtered, as a Host
        // found there overwrites it. For "::1" and port 8080 the default is "[::1]:8080".
        std::string host = literal ? std::string("[") + url.m_Hostname + "]" : std::string(url.m_Hostname);
        if (url.m_Port != 80 && url.m_Port != 443)
            host += ":" + std::to_string(url.m_Port);
        std::string caller, caller_shown;
        bool caller_host = conn->m_Headers && FilterCallerHeaders(conn->m_Headers, &caller, &caller_shown, &host);
        char target[sizeof(url.m_Path) + 1];
        // When no request target can be made from the path, the root is requested instead.
        if (!dmURI::RequestTarget(url.m_Path, target, sizeof(target)))
            dmStrlCpy(target, "/", sizeof(target));

        *request = Head(target, host, conn->m_KeyBase64, caller, conn->m_Protocol);
        if (shown)
        {
            char shown_target[sizeof(target) + 16];
            dmURI::MaskForLog(target, shown_target, sizeof(shown_target));
            *shown = Head(shown_target, caller_host ? "***" : host, conn->m_KeyBase64, caller_shown, conn->m_Protocol ? "***" : 0);
        }
    }

    // RESULT_TRY_AGAIN is returned only before the key is made and the first byte is sent, so
    // calling again starts cleanly. After that the call stays until the whole request is out, an
    // error occurs or the deadline passes.
    Result SendClientHandshake(WebsocketConnection* conn)
    {
        dmSocket::Result sr = WaitFor(conn, dmSocket::SELECTOR_KIND_WRITE);
        if (sr == dmSocket::RESULT_WOULDBLOCK)
            return RESULT_TRY_AGAIN;
        if (sr != dmSocket::RESULT_OK)
            return SetStatus(conn, RESULT_FAIL, "Connection not ready for sending data: %s", dmSocket::ResultToString(sr));

        // Each attempt gets a new key. It must be encoded before BuildHandshakeRequest, which
        // copies m_KeyBase64, and stay unchanged until CheckHeaders compares the answer.
        FillRandom(conn->m_Key, sizeof(conn->m_Key));
        // Goes in as the room available; the 16 key bytes take 24 base64 characters.
        uint32_t length = sizeof(conn->m_KeyBase64);
        if (!dmCrypt::Base64Encode(conn->m_Key, sizeof(conn->m_Key), (uint8_t*)conn->m_KeyBase64, &length))
            return SetStatus(conn, RESULT_FAIL, "Failed to base64 encode key");

        std::string request, shown;
        BuildHandshakeRequest(conn, &request, &shown);
        DebugPrint(2, "SendClientHandshake", shown.data(), (uint32_t)shown.size());
        size_t done = 0;
        // Continues at done after a partial send. Returning to the caller halfway would start a
        // second request with another key in the middle of the first.
        while (done < request.size())
        {
            int sent = 0;
            sr = ConnectionSend(conn, request.data() + done, (int)(request.size() - done), &sent);
            if (sr == dmSocket::RESULT_WOULDBLOCK)
            {
                if (dmTime::GetMonotonicTime() >= conn->m_ConnectDeadline)
                    return SetStatus(conn, RESULT_FAIL, "Connect sequence timed out");
                // The result can be ignored: a socket that is still full or has failed shows
                // itself at the next send.
                WaitFor(conn, dmSocket::SELECTOR_KIND_WRITE);
                continue;
            }
            if (sr != dmSocket::RESULT_OK)
                return SetStatus(conn, RESULT_FAIL, "SendClientHandshake failed: %s", dmSocket::ResultToString(sr));
            done += (size_t)sent;
        }
        return RESULT_OK;
    }

    // Points at the first byte of the blank-line sequence, or is null. The search covers
    // everything received so far, so a sequence split over two receives is found too.
    static const uint8_t* FindHeaderEnd(const WebsocketConnection* conn)
    {
        return (const uint8_t*)memmem(conn->m_Buffer, (size_t)conn->m_BufferLength, "\r\n\r\n", 4);
    }

    // Each call adds at most one receive to the buffer. RESULT_TRY_AGAIN means the headers are
    // incomplete and the call is to be repeated; RESULT_OK means their end is in the buffer,
    // perhaps with bytes of the first frames after it.
    Result ReceiveHeaders(WebsocketConnection* conn)
    {
        // One byte is held back for the terminating zero written below: with 4095 of 4096 bytes
        // used the room is 0, and the headers do not fit.
        uint32_t room = conn->m_BufferSize - (uint32_t)conn->m_BufferLength - 1;
        if (room == 0)
            return SetStatus(conn, RESULT_FAIL, "Receive buffer full: %u bytes", conn->m_BufferSize);

        int received = 0;
        // Receiving comes before waiting because TLS may already hold decrypted bytes; the socket
        // would then show nothing to read and the wait would be for nothing.
        dmSocket::Result sr = ConnectionReceive(conn, conn->m_Buffer + conn->m_BufferLength, (int)room, &received);
        if (sr == dmSocket::RESULT_WOULDBLOCK)
        {
            // Nothing buffered (in TLS either): wait a little for the socket.
            sr = WaitFor(conn, dmSocket::SELECTOR_KIND_READ);
            if (sr == dmSocket::RESULT_WOULDBLOCK)
            {
                DebugLog(2, "Waiting for socket to be available for reading");
                return RESULT_TRY_AGAIN;
            }
            if (sr != dmSocket::RESULT_OK)
                return SetStatus(conn, RESULT_FAIL, "Failed waiting for more handshake headers: %s",
                                 dmSocket::ResultToString(sr));
            sr = ConnectionReceive(conn, conn->m_Buffer + conn->m_BufferLength, (int)room, &received);
            // A readable socket does not promise data: TLS may have only part of a record so far.
            if (sr == dmSocket::RESULT_WOULDBLOCK)
                return RESULT_TRY_AGAIN;
        }
        // A successful receive of zero bytes means the server closed the connection, which before
        // the end of the headers is a failure.
        if (sr == dmSocket::RESULT_OK && received == 0)
            sr = dmSocket::RESULT_CONNRESET;
        if (sr != dmSocket::RESULT_OK)
            return SetStatus(conn, RESULT_FAIL, "Receive error: %s", dmSocket::ResultToString(sr));

        DebugPrint(2, "Received bytes:", conn->m_Buffer + conn->m_BufferLength, (uint32_t)received);
        conn->m_BufferLength += received;
        conn->m_Buffer[conn->m_BufferLength] = 0;
        return FindHeaderEnd(conn) ? RESULT_OK : RESULT_TRY_AGAIN;
    }

    // ParseHeader passes the response back as user, so the callbacks fill the object VerifyHeaders
    // created.
    static void OnVersion(void* user, int major, int minor, int status, const char*)
    {
        HandshakeResponse* response = (HandshakeResponse*)user;
        response->m_HttpMajor = major;
        response->m_HttpMinor = minor;
        response->m_StatusCode = status;
    }

    static void OnHeader(void* user, const char* name, const char* value)
    {
        ((HandshakeResponse*)user)->m_Headers.push_back(HttpHeader{name, value});
    }

    static void OnContent(void* user, int offset)
    {
        ((HandshakeResponse*)user)->m_BodyOffset = offset;
    }

    static bool CheckHeaders(WebsocketConnection* conn, const HandshakeResponse* response)
    {
        const char* connection = response->GetHeader("Connection");
        if (!connection || dmStrCaseCmp(connection, "Upgrade") != 0)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to find the Connection keyword in the response headers");
            return false;
        }
        const char* upgrade = response->GetHeader("Upgrade");
        if (!upgrade || dmStrCaseCmp(upgrade, "websocket") != 0)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to find the Upgrade keyword in the response headers");
            return false;
        }
        // The 24 characters of the key and the 36 of the fixed string make 60 bytes to hash. It is
        // the base64 text that is hashed, not the 16 raw bytes.
        std::string keyed = std::string(conn->m_KeyBase64) + RFC6455_GUID;
        uint8_t digest[20];
        dmCrypt::HashSha1((const uint8_t*)keyed.data(), (uint32_t)keyed.size(), digest);
        // The 20 bytes of the SHA-1 digest become 28 base64 characters.
        char expected[64];
        uint32_t length = sizeof(expected);
        dmCrypt::Base64Encode(digest, sizeof(digest), (uint8_t*)expected, &length);
        const char* accept = response->GetHeader("Sec-WebSocket-Accept");
        // Compared exactly, unlike the two headers above, because upper and lower case differ in
        // base64.
        if (!accept || strcmp(accept, expected) != 0)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to find valid key in the response headers");
            return false;
        }
        return true;
    }

    // Expects a buffer for which ReceiveHeaders returned RESULT_OK. On a wrong status or a failed
    // header check the parsed response stays in m_HandshakeResponse, and DestroyConnection or the
    // next call frees it; on success it is deleted here.
    Result VerifyHeaders(WebsocketConnection* conn)
    {
        const uint8_t* end = FindHeaderEnd(conn);
        if (!end)
            return SetStatus(conn, RESULT_FAIL, "Failed to parse handshake response. 'dmHttpClient::ParseResult=%i'",
                             (int)dmHttpClient::PARSE_RESULT_NEED_MORE_DATA);
        // The 4 takes in the blank-line sequence itself. If it starts at byte 150 of 200 received,
        // the head is 154 bytes long and 46 bytes follow it.
        uint32_t head_length = (uint32_t)(end - conn->m_Buffer) + 4;

        // The parser splits its text in place: it works on a copy, so that
        // the buffer keeps the headers as received for the status text.
        std::string head((const char*)conn->m_Buffer, head_length);
        delete conn->m_HandshakeResponse;
        HandshakeResponse* response = new HandshakeResponse();
        conn->m_HandshakeResponse = response;
        dmHttpClient::ParseResult pr = dmHttpClient::ParseHeader(&head[0], response, false, OnVersion, OnHeader, OnContent);
        if (pr != dmHttpClient::PARSE_RESULT_OK)
        {
            delete response;
            conn->m_HandshakeResponse = 0;
            return SetStatus(conn, RESULT_FAIL, "Failed to parse handshake response. 'dmHttpClient::ParseResult=%i'", (int)pr);
        }
        // Replaces whatever OnContent stored, since the parser saw only the copied head; this
        // offset counts in m_Buffer.
        response->m_BodyOffset = (int)head_length;
        response->m_Body.assign((const char*)conn->m_Buffer + head_length, (size_t)conn->m_BufferLength - head_length);

        if (response->m_StatusCode != 101)
            return SetStatus(conn, RESULT_FAIL, "Wrong response status: %i", response->m_StatusCode);
        if (!CheckHeaders(conn, response))
            return RESULT_FAIL;

        // Frames may arrive together with the response. They are saved before the response is
        // deleted and the buffer emptied, or the start of the stream would be lost.
        conn->m_HandshakeRest = response->m_Body;
        conn->m_HandshakeRestOffset = 0;
        if (!conn->m_HandshakeRest.empty())
            conn->m_Flags |= FLAG_HANDSHAKE_REST;
        delete response;
        conn->m_HandshakeResponse = 0;
        // PushMessage appends at m_BufferLength, so the handshake text has to go first or it would
        // stand in front of the first payload.
        conn->m_BufferLength = 0;
        conn->m_Buffer[0] = 0;
        return RESULT_OK;
    }
}
