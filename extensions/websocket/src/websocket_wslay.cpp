// The wslay client context of a connection: its socket callbacks, masks
// from the system's random source, and received messages.

#include "websocket.h"

#include <stdio.h>
#include <string.h>

#include "dlib/sslsocket.h"

namespace dmWebsocket
{
    static ssize_t RecvCallback(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int flags, void* user_data)
    {
        WebsocketConnection* conn = (WebsocketConnection*)user_data;
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        if (conn->m_Flags & FLAG_HANDSHAKE_REST)
        {
            // Bytes kept in m_HandshakeRest come before what the socket still holds, so they are
            // used up first to keep the stream in order. With 10 bytes left and a len of 4, three
            // calls return 4, 4 and 2, and the third clears the flag.
            size_t left = conn->m_HandshakeRest.size() - conn->m_HandshakeRestOffset;
            size_t n = len < left ? len : left;
            memcpy(buf, conn->m_HandshakeRest.data() + conn->m_HandshakeRestOffset, n);
            conn->m_HandshakeRestOffset += (uint32_t)n;
            if (conn->m_HandshakeRestOffset == conn->m_HandshakeRest.size())
            {
                conn->m_Flags &= ~FLAG_HANDSHAKE_REST;
                conn->m_HandshakeRest.clear();
                conn->m_HandshakeRestOffset = 0;
            }
            return (ssize_t)n;
        }
        int received = 0;
        // The length goes on as an int, so a larger size_t is cut to INT32_MAX; wslay simply asks
        // again for the rest.
        int ask = len > (size_t)INT32_MAX ? INT32_MAX : (int)len;
        dmSocket::Result sr = ConnectionReceive(conn, buf, ask, &received);
        if (sr == dmSocket::RESULT_OK && received > 0)
        {
            DebugPrint(2, "Received bytes:", buf, (uint32_t)received);
            return received;
        }
        // WOULDBLOCK ends the reading for this poll without an error. Everything else is a
        // failure, including an OK result with no bytes, and PollLoop ends the connection for it.
        wslay_event_set_error(ctx, sr == dmSocket::RESULT_WOULDBLOCK ? WSLAY_ERR_WOULDBLOCK : WSLAY_ERR_CALLBACK_FAILURE);
        return -1;
    }

    // Sends what the socket takes now; wslay keeps the rest for the next
    // poll, so a peer that stops reading never holds the connection's lock.
    static ssize_t SendCallback(wslay_event_context_ptr ctx, const uint8_t* data, size_t len, int flags, void* user_data)
    {
        WebsocketConnection* conn = (WebsocketConnection*)user_data;
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        int sent = 0;
        int offer = len > (size_t)INT32_MAX ? INT32_MAX : (int)len;
        dmSocket::Result sr = ConnectionSend(conn, data, offer, &sent);
        // A part is enough: if 1200 of 5000 bytes are taken, wslay offers the other 3800 later.
        if (sr == dmSocket::RESULT_OK && sent > 0)
            return sent;
        wslay_event_set_error(ctx, sr == dmSocket::RESULT_WOULDBLOCK ? WSLAY_ERR_WOULDBLOCK : WSLAY_ERR_CALLBACK_FAILURE);
        return -1;
    }

    // The WebSocket protocol has clients mask each frame with a fresh, unpredictable key; wslay
    // asks for those bytes here.
    static int GenMaskCallback(wslay_event_context_ptr, uint8_t* buf, size_t len, void*)
    {
        FillRandom(buf, (uint32_t)len);
        return 0;
    }

    // Runs inside wslay_event_recv, so on the worker and under the lock PollWslay holds. It only
    // stores messages; the script's callback is called later from Update.
    static void OnMessage(wslay_event_context_ptr ctx, const struct wslay_event_on_msg_recv_arg* arg, void* user_data)
    {
        WebsocketConnection* conn = (WebsocketConnection*)user_data;
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        if (arg->opcode == WSLAY_TEXT_FRAME || arg->opcode == WSLAY_BINARY_FRAME)
        {
            // wslay holds messages to m_MaxMessageSize; the pending ones together may still not fit.
            if (!PushMessage(conn, MESSAGE_DATA, (uint32_t)arg->msg_length, arg->msg, 0))
            {
                // The message is dropped and no more is read. Once the close frame has gone out,
                // WslayFailedClose returns its code and PollLoop ends the connection with an
                // error.
                wslay_event_queue_close(ctx, WSLAY_CODE_MESSAGE_TOO_BIG, 0, 0);
                wslay_event_shutdown_read(ctx);
            }
            return;
        }
        if (arg->opcode != WSLAY_CONNECTION_CLOSE)
            return;
        const char* reason = "";
        size_t reason_length = 0;
        // A close payload starts with a two-byte code, so a reason needs at least 3 bytes: 5 bytes
        // leave a reason of 3. The reason has no NUL at its end, hence the explicit precision
        // below.
        if (arg->msg_length >= 3)
        {
            reason = (const char*)arg->msg + 2;
            reason_length = arg->msg_length - 2;
        }
        char text[1024];
        int n = snprintf(text, sizeof(text), "Server closing (%u). Reason: '%.*s'", arg->status_code,
                         (int)(reason_length < sizeof(text) ? reason_length : sizeof(text)), reason);
        // snprintf returns the length the full text would have had, so a longer one is cut to the
        // 1023 characters that fit, and a failure counts as empty.
        uint32_t length = n < 0 ? 0 : ((size_t)n < sizeof(text) ? (uint32_t)n : (uint32_t)sizeof(text) - 1);
        PushMessage(conn, MESSAGE_CLOSE, length, (const uint8_t*)text, arg->status_code);
        // Answers the close unless this side began it. A control frame holds at most 125 bytes;
        // less the two for the code, that leaves 123 for the text.
        if (!wslay_event_get_close_sent(ctx))
            wslay_event_queue_close(ctx, arg->status_code, (const uint8_t*)text, length > 123 ? 123 : length);
        DebugLog(1, "%s", text);
    }

    int InitWslay(WebsocketConnection* conn)
    {
        // The three zeros are the per-frame hooks, unused since OnMessage gets whole messages.
        struct wslay_event_callbacks callbacks = {RecvCallback, SendCallback, GenMaskCallback, 0, 0, 0, OnMessage};
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        int r = wslay_event_context_client_init(&conn->m_Ctx, &callbacks, conn);
        // wslay enforces this limit itself and fails the connection for a longer message, which
        // WslayFailedClose then reports.
        if (r == 0)
            wslay_event_config_set_max_recv_msg_length(conn->m_Ctx, conn->m_MaxMessageSize);
        return r;
    }

    int PollWslay(WebsocketConnection* conn)
    {
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        // Receiving comes first so that replies it queues, such as pongs or the answer to a close,
        // go out in the same poll. After a receive error nothing is sent.
        int r = wslay_event_recv(conn->m_Ctx);
        if (r == 0)
            r = wslay_event_send(conn->m_Ctx);
        return r;
    }

    uint16_t WslayFailedClose(WebsocketConnection* conn)
    {
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        wslay_event_context_ptr ctx = conn->m_Ctx;
        // Reading still enabled means that nothing failed, and a received close is a regular end;
        // both give 0.
        if (!ctx || wslay_event_get_read_enabled(ctx) || wslay_event_get_close_received(ctx))
            return 0;
        uint16_t code = wslay_event_get_status_code_sent(ctx);
        // wslay holds the abnormal closure code until a close frame was really sent, so that value
        // means there is nothing to report yet.
        return code == WSLAY_CODE_ABNORMAL_CLOSURE ? 0 : code;
    }
}
