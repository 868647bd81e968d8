// The worker thread of one connection: dial, upgrade, then poll wslay
// until the connection ends.

#include "websocket.h"

#include "dlib/dmtime.h"
#include "dlib/log.h"
#include "dlib/sslsocket.h"

namespace dmWebsocket
{
    static const uint32_t POLL_PAUSE = 10000;          // microseconds
    static const uint64_t CLOSE_FLUSH_TIME = 1000000;  // bound on sending a last close frame

    // Moves on unless the main thread already ended the connection.
    static bool Advance(WebsocketConnection* conn, State state)
    {
        // Test and change need the same lock: a disconnect from the script between them would be
        // overwritten, and the connection would go on.
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        if (conn->m_State == STATE_DISCONNECTED)
            return false;
        SetState(conn, state);
        return true;
    }

    // There are two ways out: Disconnect sets the state, and Finalize takes the record off the
    // list without touching its state. Both have to be tested.
    static bool Abandoned(WebsocketConnection* conn)
    {
        {
            DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
            if (conn->m_State == STATE_DISCONNECTED)
                return true;
        }
        return !IsConnectionListed(conn);
    }

    // Repeats a handshake step while it asks to, within the connect deadline.
    static Result RunStep(WebsocketConnection* conn, Result (*step)(WebsocketConnection*), bool* abandoned)
    {
        *abandoned = false;
        // The step runs at least once, even with the deadline already past. With the 10 ms pause,
        // the default time-out of 3000 ms allows about 300 tries at most, shared by both handshake
        // steps.
        for (;;)
        {
            Result r = step(conn);
            if (r != RESULT_TRY_AGAIN)
                return r;
            if (dmTime::GetMonotonicTime() >= conn->m_ConnectDeadline)
                return SetStatus(conn, RESULT_FAIL, "Connect sequence timed out");
            if (Abandoned(conn))
            {
                *abandoned = true;
                // The flag tells this result from a real failure: Worker then leaves quietly and
                // doesn't record an error for a connection the script has ended.
                return RESULT_FAIL;
            }
            dmTime::Sleep(POLL_PAUSE);
        }
    }

    // Sends what wslay still holds (a close frame queued by disconnect),
    // for a bounded time.
    static void FlushQueuedFrames(WebsocketConnection* conn)
    {
        uint64_t until = dmTime::GetMonotonicTime() + CLOSE_FLUSH_TIME;
        for (;;)
        {
            {
                // Locked anew each round and free during the pause, so the main thread isn't held
                // up for the whole second.
                DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
                if (!conn->m_Ctx || !wslay_event_want_write(conn->m_Ctx))
                    return;
                // wslay returns 0 also when the socket has no room, so success with frames still
                // waiting means another try. With pauses of 1 ms that gives 1000 tries at most
                // before the time is up.
                if (wslay_event_send(conn->m_Ctx) != 0 || !wslay_event_want_write(conn->m_Ctx))
                    return;
            }
            if (dmTime::GetMonotonicTime() >= until)
                return;
            dmTime::Sleep(1000);
        }
    }

    // Why the pool refused a dial that no socket error explains.
    static const char* PoolRefusalText(dmConnectionPool::Result result)
    {
        switch (result)
        {
        case dmConnectionPool::RESULT_OUT_OF_CONNECTIONS: return "pool full";
        case dmConnectionPool::RESULT_SHUT_DOWN:          return "pool shut down";
        default:                                          return dmConnectionPool::ResultToString(result);
        }
    }

    static bool Connect(WebsocketConnection* conn)
    {
        Context* context = conn->m_Context;
        dmSocket::Result sr = dmSocket::RESULT_OK;
        dmConnectionPool::HConnection handle = 0;
        // Dialing can block up to the socket timeout, so it runs without the connection's lock,
        // and the script can disconnect meanwhile.
        dmConnectionPool::Result pr = dmConnectionPool::Dial(context->m_Pool, conn->m_Url.m_Hostname,
                                                             (uint16_t)conn->m_Url.m_Port, (conn->m_Flags & FLAG_TLS) != 0,
                                                             context->m_SocketTimeout, &handle, &sr);
        if (pr != dmConnectionPool::RESULT_OK)
        {
            // sr starts as RESULT_OK, and a value other than that is the socket's own reason;
            // otherwise the pool itself refused.
            SetStatus(conn, RESULT_FAIL, "Failed to open connection: %s",
                      sr != dmSocket::RESULT_OK ? dmSocket::ResultToString(sr) : PoolRefusalText(pr));
            return false;
        }
        // The handle and its two sockets are set under one lock, so another thread holding it sees
        // all of them or none.
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        conn->m_Connection = handle;
        conn->m_Socket = dmConnectionPool::GetSocket(context->m_Pool, handle);
        conn->m_SSLSocket = dmConnectionPool::GetSSLSocket(context->m_Pool, handle);
        return true;
    }

    static void PrepareSocket(WebsocketConnection* conn)
    {
        // Small frames go out at once instead of being gathered into larger packets.
        dmSocket::SetNoDelay(conn->m_Socket, true);
        // PollWslay runs with the connection's lock held. A blocking socket would keep that lock,
        // and with it the main thread's send and update, until the peer acts.
        dmSocket::SetBlocking(conn->m_Socket, false);
        dmSocket::SetReceiveTimeout(conn->m_Socket, 1000);
        // Only TLS connections have this second socket, which has a receive timeout of its own.
        if (conn->m_SSLSocket)
            dmSSLSocket::SetReceiveTimeout(conn->m_SSLSocket, 1000);
    }

    // Pauses at most POLL_PAUSE: less once bytes came in, or once frames
    // that wait for room can be sent.
    static void WaitForSocket(WebsocketConnection* conn)
    {
        bool want_write;
        {
            // Released before the wait, so a script can queue a message during it. That message
            // goes out in the next round, after at most 10 ms.
            DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
            want_write = wslay_event_want_write(conn->m_Ctx) != 0;
        }
        dmSocket::Selector selector;
        dmSocket::SelectorZero(&selector);
        dmSocket::SelectorSet(&selector, dmSocket::SELECTOR_KIND_READ, conn->m_Socket);
        // Watched only while frames wait: an idle socket nearly always has room, so Select would
        // return at once and the loop would spin.
        if (want_write)
            dmSocket::SelectorSet(&selector, dmSocket::SELECTOR_KIND_WRITE, conn->m_Socket);
        dmSocket::Result r = dmSocket::Select(&selector, POLL_PAUSE);
        // A failed Select may return at once, and the sleep keeps the loop from spinning then.
        // RESULT_WOULDBLOCK just means that the time ran out.
        if (r != dmSocket::RESULT_OK && r != dmSocket::RESULT_WOULDBLOCK)
            dmTime::Sleep(POLL_PAUSE);
    }

    // Until the script, the server or a failure ends the connection.
    static void PollLoop(WebsocketConnection* conn)
    {
        for (;;)
        {
            {
                // Covers the whole round. PollWslay and the callbacks under it take the same lock
                // again on this thread, which works only with a recursive mutex.
                DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
                if (conn->m_State != STATE_CONNECTED && conn->m_State != STATE_DISCONNECTING)
                {
                    SetState(conn, STATE_DISCONNECTED);
                    return;
                }
                // Zero covers a round in which nothing could be read or written; other values are
                // wslay errors.
                int e = PollWslay(conn);
                // The server closed, and then went: its close ends the
                // connection, not the failure that followed it.
                if (e != 0 && wslay_event_get_close_received(conn->m_Ctx))
                {
                    CloseConnection(conn);
                    return;
                }
                if (e != 0)
                {
                    LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Websocket poll error: %s", WslayErrorToString(e));
                    SetStatus(conn, RESULT_FAIL, "Websocket closing for %s (%s)", conn->m_Url.m_Hostname,
                              WslayErrorToString(e));
                    CloseConnection(conn);
                    return;
                }
                // wslay failed the connection itself: a message over the cap or a protocol error.
                uint16_t code = WslayFailedClose(conn);
                if (code == WSLAY_CODE_MESSAGE_TOO_BIG)
                    SetStatus(conn, RESULT_FAIL, "Message too big: more than %u bytes", conn->m_MaxMessageSize);
                if (code)
                {
                    SetStatus(conn, RESULT_FAIL, "Websocket closing for %s (close code %u)", conn->m_Url.m_Hostname, code);
                    CloseConnection(conn);
                    return;
                }
            }
            // Finalize doesn't change the state, so the list has to be checked as well or the loop
            // would run on during exit.
            if (!IsConnectionListed(conn))
                return;
            WaitForSocket(conn);
        }
    }

    static void Fail(WebsocketConnection* conn, Result step, const char* what)
    {
        SetStatus(conn, RESULT_FAIL, "%s %d", what, (int)step);
        CloseConnection(conn);
    }

    // Two kinds of exit: a plain return where the main thread has already ended the connection,
    // and a recorded status with CloseConnection for failures, which DeliverEnd reports as an
    // error event.
    static void Worker(void* arg)
    {
        WebsocketConnection* conn = (WebsocketConnection*)arg;
        if (!Advance(conn, STATE_CONNECTING))
            return;
        if (!Connect(conn))
        {
            CloseConnection(conn);
            return;
        }
        // Dial knows the socket timeout but not the connect deadline, so a slow dial is caught
        // here before the handshake starts.
        if (dmTime::GetMonotonicTime() >= conn->m_ConnectDeadline)
        {
            SetStatus(conn, RESULT_FAIL, "Connect sequence timed out");
            CloseConnection(conn);
            return;
        }
        if (!IsConnectionListed(conn))
            return;
        PrepareSocket(conn);

        bool abandoned = false;
        if (!Advance(conn, STATE_HANDSHAKE_WRITE))
            return;
        Result r = RunStep(conn, SendClientHandshake, &abandoned);
        if (abandoned)
            return;
        if (r != RESULT_OK)
            return Fail(conn, r, "Failed sending handshake:");

        if (!Advance(conn, STATE_HANDSHAKE_READ))
            return;
        r = RunStep(conn, ReceiveHeaders, &abandoned);
        if (abandoned)
            return;
        if (r != RESULT_OK)
            return Fail(conn, r, "Failed receiving handshake headers.");
        {
            // Held across the check and the message, because the status text is built from
            // m_Buffer.
            DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
            if (VerifyHeaders(conn) != RESULT_OK)
            {
                SetStatus(conn, RESULT_FAIL, "Failed verifying handshake headers:\n%s\n\n", (const char*)conn->m_Buffer);
                CloseConnection(conn);
                return;
            }
        }
        // Must come before the move to STATE_CONNECTED: from then on Send queues on m_Ctx without
        // testing it for null.
        int e = InitWslay(conn);
        if (e != 0)
        {
            SetStatus(conn, RESULT_FAIL, "Failed initializing wslay: %s", WslayErrorToString(e));
            CloseConnection(conn);
            return;
        }
        if (!Advance(conn, STATE_CONNECTED))
            return;
        PollLoop(conn);
        // Runs however the loop ended, and returns at once when there is no context or nothing is
        // waiting.
        FlushQueuedFrames(conn);
    }

    void StartWorker(WebsocketConnection* conn)
    {
        // The stack size is 0x80000 bytes, which is 512 KiB.
        conn->m_Thread = dmThread::New(Worker, 0x80000, conn, "WSConnect");
    }
}
