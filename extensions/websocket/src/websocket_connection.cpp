// The connection record: creation, states, status, received messages and
// destruction, with the debug log of the extension.

#include "websocket.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/log.h"
#include "dlib/sslsocket.h"
#include "script/script.h"

namespace dmWebsocket
{
    // One level is shared by all connections. A message is logged when its own level is at most
    // this one, so at 0 both level 1 and level 2 messages are dropped.
    static int g_DebugLevel = 0;

    void SetDebugLevel(int level)
    {
        g_DebugLevel = level;
    }

    // Matching is exact and case-sensitive; null and unknown text both give 0, which turns the log
    // off.
    int DebugLevelFromText(const char* text)
    {
        if (text && strcmp(text, "state_changes") == 0)
            return 1;
        if (text && strcmp(text, "verbose") == 0)
            return 2;
        return 0;
    }

    void DebugLog(int level, const char* format, ...)
    {
        if (g_DebugLevel < level)
            return;
        char line[4096];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        // The finished line is passed through "%s", so a percent sign inside it is not read as a
        // format a second time. Text beyond 4095 characters has already been cut by vsnprintf.
        LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "%s", line);
    }

    // Escapes bytes that do not print, so binary payloads can be logged as well. With size 0 data
    // is not touched, which lets PushMessage pass an empty payload.
    void DebugPrint(int level, const char* label, const void* data, uint32_t size)
    {
        if (g_DebugLevel < level)
            return;
        const uint8_t* bytes = (const uint8_t*)data;
        std::string line = std::string(label) + " '";
        for (uint32_t i = 0; i < size; ++i)
        {
            char piece[8];
            uint8_t c = bytes[i];
            if (c == '\t')
                strcpy(piece, "\\t");
            else if (c == '\n')
                strcpy(piece, "\\n");
            else if (c == '\r')
                strcpy(piece, "\\r");
            else if (isprint(c))
                snprintf(piece, sizeof(piece), "%c", c);
            else
                snprintf(piece, sizeof(piece), "\\%02x", c);
            // The piece is measured before it is added, so an escape such as \ff is not split
            // between two log lines. The closing byte count is added without this test.
            if (line.size() + strlen(piece) > 1024)
            {
                LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "%s", line.c_str());
                line.clear();
            }
            line += piece;
        }
        char tail[32];
        snprintf(tail, sizeof(tail), "' %u bytes", size);
        line += tail;
        LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "%s", line.c_str());
    }

    const char* StateToString(int state)
    {
        // The order must follow enum State, since the state's value is the index; a new state
        // needs its name at the same position.
        static const char* const NAMES[] = {"STATE_CONNECTING", "STATE_HANDSHAKE_WRITE", "STATE_HANDSHAKE_READ",
                                            "STATE_CONNECTED",  "STATE_DISCONNECTING",   "STATE_DISCONNECTED"};
        if (state < 0 || state >= (int)(sizeof(NAMES) / sizeof(NAMES[0])))
            return "Unknown error";
        return NAMES[state];
    }

    const char* WslayErrorToString(int error)
    {
        switch (error)
        {
        case WSLAY_ERR_WANT_READ: return "WSLAY_ERR_WANT_READ";
        case WSLAY_ERR_WANT_WRITE: return "WSLAY_ERR_WANT_WRITE";
        case WSLAY_ERR_PROTO: return "WSLAY_ERR_PROTO";
        case WSLAY_ERR_INVALID_ARGUMENT: return "WSLAY_ERR_INVALID_ARGUMENT";
        case WSLAY_ERR_INVALID_CALLBACK: return "WSLAY_ERR_INVALID_CALLBACK";
        case WSLAY_ERR_NO_MORE_MSG: return "WSLAY_ERR_NO_MORE_MSG";
        case WSLAY_ERR_CALLBACK_FAILURE: return "WSLAY_ERR_CALLBACK_FAILURE";
        case WSLAY_ERR_WOULDBLOCK: return "WSLAY_ERR_WOULDBLOCK";
        case WSLAY_ERR_NOMEM: return "WSLAY_ERR_NOMEM";
        default: return "Unknown error";
        }
    }

    void FillRandom(uint8_t* out, uint32_t size)
    {
        uint32_t done = 0;
        while (done < size)
        {
            // One call may deliver fewer bytes than asked for, or be interrupted by a signal, so
            // the loop goes on from done until out is full.
            ssize_t n = getrandom(out + done, size - done, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // The kernel's source never fails once it is seeded.
            dmAssert(n > 0);
            done += (uint32_t)n;
        }
    }

    // The returned pointer belongs to the header's string and lives only as long as this response,
    // which VerifyHeaders deletes once the upgrade is accepted.
    const char* HandshakeResponse::GetHeader(const char* name) const
    {
        for (const HttpHeader& header : m_Headers)
        {
            if (dmStrCaseCmp(header.m_Name.c_str(), name) == 0)
                return header.m_Value.c_str();
        }
        return 0;
    }

    WebsocketConnection* CreateConnection(Context* context, const char* url)
    {
        WebsocketConnection* conn = new WebsocketConnection();
        conn->m_Context = context;
        conn->m_Callback = 0;
        conn->m_Ctx = 0;
        dmURI::Parse(url, &conn->m_Url);
        // This has to come before m_Flags is derived from the scheme below: an https address left
        // as it is would not get FLAG_TLS.
        if (strcmp(conn->m_Url.m_Scheme, "https") == 0)
            strcpy(conn->m_Url.m_Scheme, "wss");
        conn->m_Connection = 0;
        conn->m_Socket = dmSocket::INVALID_SOCKET_HANDLE;
        conn->m_SSLSocket = 0;
        conn->m_Thread = 0;
        conn->m_Mutex = dmMutex::New();
        conn->m_ConnectDeadline = 0;
        conn->m_Headers = 0;
        conn->m_Protocol = 0;
        conn->m_State = STATE_DISCONNECTED;
        conn->m_ConnectedDelivered = false;
        // Two bytes are the least that work: one is kept for the terminating zero, and
        // ReceiveHeaders needs room for at least one received byte.
        conn->m_BufferSize = context->m_BufferSize > 1 ? context->m_BufferSize : 2;
        conn->m_Buffer = (uint8_t*)malloc(conn->m_BufferSize);
        dmAssert(conn->m_Buffer);
        conn->m_Buffer[0] = 0;
        conn->m_BufferLength = 0;
        conn->m_MaxMessageSize = MAX_MESSAGE_SIZE;
        conn->m_Status = RESULT_OK;
        conn->m_CloseCode = 0;
        conn->m_Flags = strcmp(conn->m_Url.m_Scheme, "wss") == 0 ? (uint32_t)FLAG_TLS : 0u;
        conn->m_HandshakeResponse = 0;
        memset(conn->m_Key, 0, sizeof(conn->m_Key));
        conn->m_KeyBase64[0] = 0;
        conn->m_HandshakeRestOffset = 0;
        return conn;
    }

    void SetState(WebsocketConnection* conn, State state)
    {
        // CloseConnection calls this while it already holds the same mutex, so the lock must stay
        // recursive for the calling thread.
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        if (conn->m_State != state)
            DebugLog(1, "%s -> %s", StateToString(conn->m_State), StateToString(state));
        conn->m_State = state;
    }

    void CloseConnection(WebsocketConnection* conn)
    {
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        // The close frame is only queued here, not sent, and only when a wslay context exists. The
        // test must precede SetState, which overwrites the state it looks at.
        if (conn->m_State == STATE_CONNECTED && conn->m_Ctx)
            wslay_event_queue_close(conn->m_Ctx, WSLAY_CODE_NORMAL_CLOSURE, 0, 0);
        SetState(conn, STATE_DISCONNECTED);
    }

    // The first result other than RESULT_OK stays; later calls leave status and text alone but
    // still return their own result, so callers can write "return SetStatus(...)" in either case.
    Result SetStatus(WebsocketConnection* conn, Result result, const char* format, ...)
    {
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        if (conn->m_Status != RESULT_OK)
            return result;
        // The text has its own room: the buffer may still hold payloads that
        // are delivered before the failure.
        std::string& text = conn->m_StatusText;
        // The string is given its full size first so that vsnprintf can write into it. This wipes
        // the old text, so no argument may point into m_StatusText.
        text.assign(conn->m_BufferSize, '\0');
        va_list args;
        va_start(args, format);
        int n = vsnprintf(&text[0], conn->m_BufferSize, format, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had. With a buffer size of 4096,
        // a text of 5000 characters is cut to 4095, and a formatting error gives an empty text.
        uint32_t length = n < 0 ? 0 : ((uint32_t)n < conn->m_BufferSize ? (uint32_t)n : conn->m_BufferSize - 1);
        text.resize(length);
        conn->m_Status = result;
        DebugLog(1, "STATUS: '%s'  len: %u", text.c_str(), length);
        return result;
    }

    bool PushMessage(WebsocketConnection* conn, MessageKind kind, uint32_t length, const uint8_t* data, uint16_t code)
    {
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        // In the other states the message is dropped, yet the answer is true: a late message is
        // not an error and leaves the status unchanged.
        if (conn->m_State != STATE_CONNECTED && conn->m_State != STATE_DISCONNECTING)
            return true;
        // The default limit is the largest length a descriptor's 30 bits can hold, so
        // MakeDescriptor's mask does not shorten a length that passes.
        if (length > conn->m_MaxMessageSize)
        {
            SetStatus(conn, RESULT_FAIL, "Message too big: %u bytes (at most %u)", length, conn->m_MaxMessageSize);
            return false;
        }
        // The buffer length is a signed 32-bit count: the sum must stay below its range.
        uint64_t needed = (uint64_t)conn->m_BufferLength + length + 1;
        if (needed > (uint64_t)INT32_MAX)
        {
            SetStatus(conn, RESULT_FAIL, "Receive buffer full: %u bytes", conn->m_BufferSize);
            return false;
        }
        if (needed > conn->m_BufferSize)
        {
            // Doubling keeps a run of messages between two updates linear.
            uint64_t doubled = (uint64_t)conn->m_BufferSize * 2;
            // With 4000 of 4096 bytes used, a message of 200 needs 4201 and the buffer grows to
            // 8192. A message of 10000 needs 14001, more than the doubled size, so exactly that is
            // allocated.
            if (doubled > needed)
                needed = doubled < (uint64_t)INT32_MAX ? doubled : (uint64_t)INT32_MAX;
            // realloc may move the block, so pointers into m_Buffer do not survive a push. On
            // failure the old block stays valid and still holds the earlier payloads.
            uint8_t* grown = (uint8_t*)realloc(conn->m_Buffer, (size_t)needed);
            if (!grown)
            {
                SetStatus(conn, RESULT_FAIL, "Out of memory for a message of %u bytes", length);
                return false;
            }
            conn->m_Buffer = grown;
            conn->m_BufferSize = (uint32_t)needed;
        }
        if (conn->m_Messages.Full())
            conn->m_Messages.OffsetCapacity(8);
        // Payloads lie back to back in m_Buffer and descriptors carry lengths, not offsets, so
        // both must be appended in the same order and under one lock.
        conn->m_Messages.Push(MakeDescriptor(kind, length, code));
        if (length)
            memcpy(conn->m_Buffer + conn->m_BufferLength, data, length);
        conn->m_BufferLength += (int32_t)length;
        conn->m_Buffer[conn->m_BufferLength] = 0;
        DebugPrint(2, "PushMessage", data, length);
        return true;
    }

    // conn is read for its context, so it must still be allocated; the list itself is searched
    // under the context's mutex.
    bool IsConnectionListed(WebsocketConnection* conn)
    {
        Context* context = conn->m_Context;
        DM_MUTEX_SCOPED_LOCK(context->m_Mutex);
        for (uint32_t i = 0; i < context->m_Connections.Size(); ++i)
        {
            if (context->m_Connections[i] == conn)
                return true;
        }
        return false;
    }

    void DestroyConnection(WebsocketConnection* conn)
    {
        // The state changes before the join so that the worker can see it and finish. Everything
        // below is freed only after the join, when the worker can no longer use it.
        SetState(conn, STATE_DISCONNECTED);
        if (conn->m_Thread)
        {
            dmThread::Join(conn->m_Thread);
            conn->m_Thread = 0;
        }
        if (conn->m_Ctx)
            wslay_event_context_free(conn->m_Ctx);
        free(conn->m_Headers);
        free(conn->m_Protocol);
        if (conn->m_Callback)
            dmScript::DestroyCallback(conn->m_Callback);
        if (conn->m_Connection)
            dmConnectionPool::Close(conn->m_Context->m_Pool, conn->m_Connection);
        delete conn->m_HandshakeResponse;
        free(conn->m_Buffer);
        // The mutex goes after the last step that may lock it; SetState above still needs it.
        dmMutex::Delete(conn->m_Mutex);
        DebugLog(2, "DestroyConnection: %p", (void*)conn);
        delete conn;
    }
}
