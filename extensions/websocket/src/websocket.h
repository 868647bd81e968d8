#ifndef DM_WEBSOCKET_H
#define DM_WEBSOCKET_H

// WebSocket client connections: one worker thread per connection dials
// through the extension's connection pool, performs the HTTP upgrade and
// then drives wslay; received messages wait in the connection until the
// main thread drains them.

#include <stdint.h>

#include <string>
#include <vector>

#include <wslay/wslay.h>

#include "dlib/array.h"
#include "dlib/connection_pool.h"
#include "dlib/mutex.h"
#include "dlib/thread.h"
#include "dlib/uri.h"

namespace dmScript
{
    struct LuaCallbackInfo;
}

namespace dmWebsocket
{
    static const char* const LOG_DOMAIN = "WEBSOCKET";

    enum State : int32_t
    {
        STATE_CONNECTING      = 0,
        STATE_HANDSHAKE_WRITE = 1,
        STATE_HANDSHAKE_READ  = 2,
        STATE_CONNECTED       = 3,
        STATE_DISCONNECTING   = 4,
        STATE_DISCONNECTED    = 5,
    };

    // Results of the handshake steps and recorded statuses.
    enum Result : int32_t
    {
        RESULT_OK        = 0,
        RESULT_FAIL      = 1,
        RESULT_TRY_AGAIN = 2,
    };

    enum MessageKind : uint32_t
    {
        MESSAGE_DATA  = 0,
        MESSAGE_CLOSE = 1,
    };

    enum Flag : uint32_t
    {
        FLAG_TLS            = 1u << 0,
        FLAG_HANDSHAKE_REST = 1u << 1, // frames that came with the 101 wait in m_HandshakeRest
    };

    // The largest payload one message (and one descriptor) may carry.
    static const uint32_t MAX_MESSAGE_SIZE = (1u << 30) - 1;

    // Incoming message descriptor: bits 62-63 kind, 32-61 payload length,
    // 0-15 close code.
    inline uint64_t MakeDescriptor(MessageKind kind, uint32_t length, uint16_t code)
    {
        return ((uint64_t)kind << 62) | ((uint64_t)(length & MAX_MESSAGE_SIZE) << 32) | code;
    }
    inline MessageKind DescriptorKind(uint64_t d) { return (MessageKind)(d >> 62); }
    inline uint32_t DescriptorLength(uint64_t d) { return (uint32_t)(d >> 32) & MAX_MESSAGE_SIZE; }
    inline uint16_t DescriptorCode(uint64_t d) { return (uint16_t)(d & 0xffff); }

    struct HttpHeader
    {
        std::string m_Name;
        std::string m_Value;
    };

    struct HandshakeResponse
    {
        int                 m_HttpMajor = 0;
        int                 m_HttpMinor = 0;
        int                 m_StatusCode = 0;
        int                 m_BodyOffset = 0;
        std::string         m_Body;     // the bytes from m_BodyOffset on
        std::vector<HttpHeader> m_Headers;

        // First header of that name, compared without regard to case; null when absent.
        const char* GetHeader(const char* name) const;
    };

    struct WebsocketConnection;

    // The extension's shared state: settings, pool and the live connections.
    struct Context
    {
        uint32_t                      m_BufferSize = 65536;
        int                           m_SocketTimeout = 500000; // microseconds
        dmConnectionPool::HPool       m_Pool = 0;
        dmMutex::HMutex               m_Mutex = 0; // guards m_Connections
        dmArray<WebsocketConnection*> m_Connections;
        bool                          m_Initialized = false;
    };

    struct WebsocketConnection
    {
        Context*                       m_Context;
        dmScript::LuaCallbackInfo*     m_Callback;
        wslay_event_context_ptr        m_Ctx;
        dmURI::Parts                   m_Url;
        dmConnectionPool::HConnection  m_Connection;
        dmSocket::Socket               m_Socket;
        dmSSLSocket::SSLSocket*        m_SSLSocket;
        dmThread::Thread               m_Thread;
        dmArray<uint64_t>              m_Messages;
        dmMutex::HMutex                m_Mutex;
        uint64_t                       m_ConnectDeadline;
        char*                          m_Headers;
        char*                          m_Protocol;
        State                          m_State;
        bool                           m_ConnectedDelivered; // the script has had EVENT_CONNECTED
        uint8_t*                       m_Buffer;
        int32_t                        m_BufferLength;
        uint32_t                       m_BufferSize;
        uint32_t                       m_MaxMessageSize;
        Result                         m_Status;
        // The first failure's text, apart from the payloads still to deliver.
        std::string m_StatusText;
        uint16_t                       m_CloseCode;
        uint32_t                       m_Flags;
        HandshakeResponse*             m_HandshakeResponse;
        uint8_t                        m_Key[16];
        char                           m_KeyBase64[64];
        std::string                    m_HandshakeRest; // bytes after the 101's headers
        uint32_t                       m_HandshakeRestOffset;
    };

    // Debug level from "websocket.debug": 0 disabled, 1 state changes, 2 verbose.
    void SetDebugLevel(int level);
    int DebugLevelFromText(const char* text);
    void DebugLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void DebugPrint(int level, const char* label, const void* data, uint32_t size);

    const char* StateToString(int state);
    const char* WslayErrorToString(int error);

    // Fills out with bytes from the system's random source.
    void FillRandom(uint8_t* out, uint32_t size);

    // The record for url (https becomes wss; TLS exactly for wss), in
    // STATE_DISCONNECTED, with an empty buffer of the context's size.
    WebsocketConnection* CreateConnection(Context* context, const char* url);
    // Main thread: disconnects, joins the worker and frees everything.
    void DestroyConnection(WebsocketConnection* conn);
    // Queues a close frame when connected; enters STATE_DISCONNECTED.
    void CloseConnection(WebsocketConnection* conn);
    void SetState(WebsocketConnection* conn, State state);
    // Records the first failure only; the text replaces the buffer.
    Result SetStatus(WebsocketConnection* conn, Result result, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // Appends a received message (states 3 and 4 only). False when the
    // buffer cannot take it; the status then says why.
    bool PushMessage(WebsocketConnection* conn, MessageKind kind, uint32_t length, const uint8_t* data, uint16_t code);

    // True while the main thread still lists conn.
    bool IsConnectionListed(WebsocketConnection* conn);
    // Starts the worker "WSConnect" on a listed connection in STATE_CONNECTING.
    void StartWorker(WebsocketConnection* conn);

    // One non-blocking send or receive over the TLS socket or the plain one.
    dmSocket::Result ConnectionSend(WebsocketConnection* conn, const void* data, int length, int* sent);
    dmSocket::Result ConnectionReceive(WebsocketConnection* conn, void* buffer, int length, int* received);

    // Handshake steps of the worker.
    // The upgrade request; shown (when given) gets its head for logs, with
    // the target's query and the caller's header and protocol values masked.
    void BuildHandshakeRequest(const WebsocketConnection* conn, std::string* request, std::string* shown = 0);
    Result SendClientHandshake(WebsocketConnection* conn);
    Result ReceiveHeaders(WebsocketConnection* conn);
    Result VerifyHeaders(WebsocketConnection* conn);

    // wslay glue: the client context over the connection, and one poll
    // step (receive, then send); both return 0 or a wslay error.
    int InitWslay(WebsocketConnection* conn);
    int PollWslay(WebsocketConnection* conn);
    // Close code wslay sent on its own (message too big, protocol error),
    // 0 when the connection did not fail that way.
    uint16_t WslayFailedClose(WebsocketConnection* conn);
}

#endif
