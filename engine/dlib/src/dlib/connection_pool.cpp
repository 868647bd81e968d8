// The connection pool: dialled TCP/TLS connections kept for reuse. Any thread; the pool is locked.

#include "connection_pool.h"

#include "array.h"
#include "dm_assert.h"
#include "dmtime.h"
#include "hash.h"
#include "log.h"
#include "mutex.h"
#include "sslsocket.h"
#include "dlib/enum_names.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

namespace dmConnectionPool
{
    // A slot goes from free to in use while it is being dialled, to idle when Return keeps it, and
    // back to in use when a later dial picks it up. Closing it from either state makes it free
    // again.
    enum State : uint32_t
    {
        STATE_FREE  = 0,
        STATE_IDLE  = 1,
        STATE_INUSE = 2,
    };

    struct Connection
    {
        dmSocket::Address       m_Address;
        // Reuse key from ConnectionID. An idle slot serves a new dial only if the keys are equal.
        uint64_t                m_ID;
        // Monotonic time in microseconds, set once when the dial succeeds. Reuse does not extend
        // it, and it is only acted on while the slot is idle.
        uint64_t                m_Expires;
        // Null for a plain connection.
        dmSSLSocket::SSLSocket* m_SSLSocket;
        // Kept after Shutdown so that Close still closes it.
        dmSocket::Socket        m_Socket;
        uint32_t                m_State;
        uint16_t                m_Port;
        // Upper half of the handle. It is 0 while the slot is free or still being dialled, and no
        // handle is ever made with 0.
        uint16_t                m_Version;
        uint16_t                m_ReuseCount;
        // Set by Shutdown on slots in use. It stays until the slot is freed, so Reopen does not
        // revive such a connection.
        uint8_t                 m_ShutDown : 1;
    };

    // m_Mutex guards the slots, m_NextVersion and m_Open. Lookups, connects and most closing run
    // outside it, so code that takes the lock again must check the state again.
    struct ConnectionPool
    {
        // In seconds.
        uint32_t           m_MaxKeepAlive;
        dmArray<Connection> m_Connections;
        uint16_t           m_NextVersion;
        dmMutex::HMutex    m_Mutex;
        // Cleared by Shutdown and set by Reopen. While it is 0, dials and TLS upgrades are
        // refused.
        uint8_t            m_Open : 1;
    };

    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_OUT_OF_CONNECTIONS),
        DM_ENUM_NAME(RESULT_CONNECT_FAILED),
        DM_ENUM_NAME(RESULT_TLS_HANDSHAKE_FAILED),
        DM_ENUM_NAME(RESULT_SHUT_DOWN),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // Only resets the record and closes nothing, so the caller must first have closed or copied
    // out the socket and TLS object. Zeroing the version makes any handle still held for the slot
    // fail the check in GetConnection.
    static void FreeSlot(Connection* c)
    {
        memset((void*)c, 0, sizeof(*c));
        // Zero can be a real descriptor, so the cleared field needs the explicit invalid value.
        c->m_Socket = dmSocket::INVALID_SOCKET_HANDLE;
    }

    // The TLS object goes first because it works on top of the socket.
    static void CloseSocket(dmSSLSocket::SSLSocket* ssl, dmSocket::Socket socket)
    {
        dmSSLSocket::Delete(ssl);
        if (socket != dmSocket::INVALID_SOCKET_HANDLE)
        {
            dmSocket::Shutdown(socket, dmSocket::SHUTDOWNTYPE_READWRITE);
            dmSocket::Delete(socket);
        }
    }

    static void CloseConnection(Connection* c)
    {
        CloseSocket(c->m_SSLSocket, c->m_Socket);
        FreeSlot(c);
    }

    // The caller must hold the lock. Slots in use are left alone even when past their expiry; they
    // are caught here once they have been returned.
    static void CloseIdle(HPool pool, bool expired_only)
    {
        uint64_t now = dmTime::GetMonotonicTime();
        for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
        {
            Connection* c = &pool->m_Connections[i];
            if (c->m_State == STATE_IDLE && (!expired_only || c->m_Expires <= now))
                CloseConnection(c);
        }
    }

    // The counter wraps past 0: after 65535 the stored value becomes 0, and the next call gives 1.
    // A version of at least 1 keeps every handle different from 0, the value a failed dial
    // reports.
    static uint16_t NewVersion(HPool pool)
    {
        uint16_t v = pool->m_NextVersion;
        if (v == 0 || v == 1)
            v = 1;
        pool->m_NextVersion = (uint16_t)(v + 1);
        return v;
    }

    // Version in the high 16 bits, slot index in the low 16: version 3 and index 5 give
    // 0x00030005. The index must therefore stay below 65536.
    static HConnection MakeHandle(uint16_t version, uint32_t index)
    {
        return ((uint32_t)version << 16) | index;
    }

    // The caller must hold the lock, and the pointer is good only while it is held. A handle from
    // before the slot was freed or reused carries another version and trips the assert.
    static Connection* GetConnection(HPool pool, HConnection connection)
    {
        uint16_t v = (uint16_t)(connection >> 16);
        Connection* ret = &pool->m_Connections[connection & 0xffff];
        dmAssert(ret->m_Version == v);
        return ret;
    }

    // Also catches a handle used after Return: the version still matches until the slot is reused,
    // but the state is already idle.
    static Connection* GetInUse(HPool pool, HConnection connection)
    {
        Connection* c = GetConnection(pool, connection);
        dmAssert(c->m_State == STATE_INUSE);
        return c;
    }

    Result New(const Params* params, HPool* pool)
    {
        ConnectionPool* p = new ConnectionPool();
        p->m_MaxKeepAlive = params->m_MaxKeepAlive;
        p->m_Connections.SetCapacity(params->m_MaxConnections);
        p->m_Connections.SetSize(params->m_MaxConnections);
        // Puts each slot into STATE_FREE with an invalid socket, which the searches in DoDial rely
        // on.
        for (uint32_t i = 0; i < params->m_MaxConnections; ++i)
            FreeSlot(&p->m_Connections[i]);
        p->m_NextVersion = 0;
        p->m_Mutex = dmMutex::New();
        p->m_Open = 1;
        *pool = p;
        return RESULT_OK;
    }

    // Closes idle connections only. Those in use are counted and left open, and their handles can
    // no longer be used, so callers should close or return them first. No other thread may be
    // using the pool.
    void Delete(HPool pool)
    {
        if (!pool)
            return;
        uint32_t in_use = 0;
        {
            // The inner scope releases the lock before the mutex itself is deleted below.
            DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
            CloseIdle(pool, false);
            for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
                in_use += pool->m_Connections[i].m_State == STATE_INUSE;
        }
        if (in_use > 0)
            dmLogWarning("Leaking %d connections from connection pool", in_use);
        dmMutex::Delete(pool->m_Mutex);
        delete pool;
    }

    // The key covers the resolved address, not the host name, so two names for one address share
    // it. The TLS byte gives a plain and a TLS dial to the same address and port different keys.
    static uint64_t ConnectionID(const dmSocket::Address& address, uint16_t port, bool ssl)
    {
        HashState64 state;
        dmHashInit64(&state, false);
        dmHashUpdateBuffer64(&state, &address, sizeof(address));
        dmHashUpdateBuffer64(&state, &port, sizeof(port));
        uint8_t tls = ssl ? 1 : 0;
        dmHashUpdateBuffer64(&state, &tls, sizeof(tls));
        return dmHashFinal64(&state);
    }

    static bool SameFamily(dmSocket::Socket socket, const dmSocket::Address& address)
    {
        return address.m_family == dmSocket::DOMAIN_IPV4 ? dmSocket::IsSocketIPv4(socket) : dmSocket::IsSocketIPv6(socket);
    }

    // The would-block case must stay distinct: Dial tries IPv6 after a handshake that timed out,
    // but not after one that failed otherwise.
    static dmSocket::Result TLSFailureToSocketResult(dmSSLSocket::Result r)
    {
        if (r == dmSSLSocket::RESULT_SSL_WOULDBLOCK)
            return dmSocket::RESULT_WOULDBLOCK;
        if (r == dmSSLSocket::RESULT_SSL_CLOSED)
            return dmSocket::RESULT_CONNREFUSED;
        return dmSocket::RESULT_UNKNOWN;
    }

    // Frees a slot that a dial claimed and closes what the dial opened.
    static void AbandonDial(HPool pool, uint32_t index, dmSSLSocket::SSLSocket* ssl, dmSocket::Socket socket)
    {
        {
            DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
            FreeSlot(&pool->m_Connections[index]);
        }
        CloseSocket(ssl, socket);
    }

    // Non-blocking connect bounded by timeout microseconds, then blocking
    // again. A connect that completed with an error is a failure.
    static dmSocket::Result ConnectWithTimeout(dmSocket::Socket socket, const dmSocket::Address& address, uint16_t port, int64_t timeout)
    {
        dmSocket::Result r = dmSocket::SetBlocking(socket, false);
        if (r == dmSocket::RESULT_OK)
            r = dmSocket::Connect(socket, address, port);
        if (r != dmSocket::RESULT_OK)
            return r;

        dmSocket::Selector selector;
        dmSocket::SelectorZero(&selector);
        dmSocket::SelectorSet(&selector, dmSocket::SELECTOR_KIND_WRITE, socket);
        // Select waits in whole milliseconds.
        r = dmSocket::Select(&selector, (int)(timeout < 1000 ? 1000 : timeout));
        if (r != dmSocket::RESULT_OK)
            return r;
        // Nothing became writable in time, which is reported as a timeout.
        if (!dmSocket::SelectorIsSet(&selector, dmSocket::SELECTOR_KIND_WRITE, socket))
            return dmSocket::RESULT_WOULDBLOCK;

        // A socket also becomes writable when its connect fails, so the pending error tells
        // success from refusal.
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            return dmSocket::NativeToResult(__FILE__, __LINE__, error);
        return dmSocket::SetBlocking(socket, true);
    }

    // One attempt for the given address families, in stages: resolve, reuse an idle match or claim
    // a free slot, connect, handshake, publish. The lock is dropped during the slow stages, and
    // each later stage checks whether Shutdown came in between. A timeout of 0 or less means no
    // limit.
    static Result DoDial(HPool pool, const char* host, uint16_t port, bool ssl, int64_t timeout, int* cancel_flag,
                         bool ipv4, bool ipv6, HConnection* connection, dmSocket::Result* sock_res)
    {
        *connection = 0;
        *sock_res = dmSocket::RESULT_OK;
        {
            DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
            if (!pool->m_Open)
                return RESULT_SHUT_DOWN;
        }

        uint64_t start = dmTime::GetMonotonicTime();
        dmSocket::Address address;
        dmSocket::Result lookup = dmSocket::GetHostByNameT(host, &address, timeout > 0 ? (uint64_t)timeout : 0, cancel_flag, ipv4, ipv6);
        int64_t remaining = timeout;
        if (timeout > 0)
        {
            // The lookup spends part of the budget: with a timeout of 5000000 and a lookup of
            // 2000000 microseconds, 3000000 remain for connect and handshake.
            remaining = timeout - (int64_t)(dmTime::GetMonotonicTime() - start);
            if (remaining < 1)
            {
                *sock_res = lookup != dmSocket::RESULT_OK ? lookup : dmSocket::RESULT_WOULDBLOCK;
                return RESULT_CONNECT_FAILED;
            }
        }

        uint64_t id = ConnectionID(address, port, ssl);
        if (lookup != dmSocket::RESULT_OK)
        {
            *sock_res = dmSocket::RESULT_HOST_NOT_FOUND;
            return RESULT_CONNECT_FAILED;
        }

        uint32_t index = 0;
        {
            DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
            // Must run before the search, so that an expired connection is not handed out and its
            // slot can be claimed.
            CloseIdle(pool, true);
            // Checked again because Shutdown may have run during the unlocked lookup.
            if (!pool->m_Open)
            {
                *sock_res = dmSocket::RESULT_CONNABORTED;
                return RESULT_SHUT_DOWN;
            }

            uint32_t n = pool->m_Connections.Size();
            for (uint32_t i = 0; i < n; ++i)
            {
                Connection* c = &pool->m_Connections[i];
                if (c->m_State == STATE_IDLE && c->m_ID == id && SameFamily(c->m_Socket, address))
                {
                    c->m_State = STATE_INUSE;
                    c->m_ReuseCount++;
                    // The new version makes the previous holder's handle stale.
                    c->m_Version = NewVersion(pool);
                    *connection = MakeHandle(c->m_Version, i);
                    return RESULT_OK;
                }
            }

            for (index = 0; index < n; ++index)
                if (pool->m_Connections[index].m_State == STATE_FREE)
                    break;
            // Unexpired idle connections to other addresses are not evicted, so the pool can be
            // full without any being in use.
            if (index == n)
                return RESULT_OUT_OF_CONNECTIONS;
            Connection* c = &pool->m_Connections[index];
            FreeSlot(c);
            // Claims the slot before unlocking: other dials skip it, and Shutdown counts and marks
            // it although it has no socket or handle yet.
            c->m_State = STATE_INUSE;
        }
        // The connect and handshake share the remaining time, measured from here.
        uint64_t claimed = dmTime::GetMonotonicTime();

        dmSocket::Socket socket = dmSocket::INVALID_SOCKET_HANDLE;
        *sock_res = dmSocket::New(address.m_family, dmSocket::TYPE_STREAM, dmSocket::PROTOCOL_TCP, &socket);
        if (*sock_res != dmSocket::RESULT_OK)
        {
            AbandonDial(pool, index, 0, dmSocket::INVALID_SOCKET_HANDLE);
            return RESULT_CONNECT_FAILED;
        }

        {
            DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
            Connection* c = &pool->m_Connections[index];
            // Shutdown found no socket in the slot to shut down, so the mark is the only sign that
            // this dial must stop.
            if (c->m_State != STATE_INUSE || c->m_ShutDown)
            {
                FreeSlot(c);
                *sock_res = dmSocket::RESULT_CONNABORTED;
                dmSocket::Delete(socket);
                return RESULT_SHUT_DOWN;
            }
            // Stored before connecting so that Shutdown can reach the socket during the connect or
            // handshake.
            c->m_Socket = socket;
        }

        if (timeout > 0)
            *sock_res = ConnectWithTimeout(socket, address, port, remaining);
        else
            *sock_res = dmSocket::Connect(socket, address, port);
        // Select may wait longer than asked because of its one-millisecond minimum, so a connect
        // that finished late still counts as timed out.
        if (*sock_res == dmSocket::RESULT_OK && timeout > 0 && (int64_t)(dmTime::GetMonotonicTime() - claimed) > remaining)
            *sock_res = dmSocket::RESULT_WOULDBLOCK;
        if (*sock_res != dmSocket::RESULT_OK)
        {
            AbandonDial(pool, index, 0, socket);
            return RESULT_CONNECT_FAILED;
        }

        dmSSLSocket::SSLSocket* ssl_socket = 0;
        if (ssl)
        {
            uint64_t tls_timeout = 0;
            if (timeout > 0)
            {
                int64_t left = remaining - (int64_t)(dmTime::GetMonotonicTime() - claimed);
                // At least 1, because 0 is what an untimed dial passes.
                tls_timeout = left > 0 ? (uint64_t)left : 1;
            }
            dmSSLSocket::Result r = dmSSLSocket::New(socket, host, tls_timeout, cancel_flag, &ssl_socket);
            if (r != dmSSLSocket::RESULT_SSL_OK)
            {
                *sock_res = TLSFailureToSocketResult(r);
                AbandonDial(pool, index, 0, socket);
                return RESULT_TLS_HANDSHAKE_FAILED;
            }
        }

        {
            DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
            Connection* c = &pool->m_Connections[index];
            // Last check before a handle exists. On shutdown the slot is freed here, and the local
            // socket and TLS object are closed below, after the lock is released.
            if (!pool->m_Open || c->m_ShutDown)
            {
                FreeSlot(c);
                *sock_res = dmSocket::RESULT_CONNABORTED;
            }
            else
            {
                c->m_Version = NewVersion(pool);
                c->m_SSLSocket = ssl_socket;
                c->m_ID = id;
                c->m_ReuseCount = 0;
                c->m_State = STATE_INUSE;
                // With a keep-alive of 10, a dial finishing at 5000000 expires at 15000000. With 0
                // it has expired by the next dial, so it is never reused.
                c->m_Expires = dmTime::GetMonotonicTime() + (uint64_t)pool->m_MaxKeepAlive * 1000000u;
                c->m_Address = address;
                c->m_Port = port;
                c->m_ShutDown = 0;
                *connection = MakeHandle(c->m_Version, index);
                return RESULT_OK;
            }
        }
        CloseSocket(ssl_socket, socket);
        return RESULT_SHUT_DOWN;
    }

    // Tries IPv4, then IPv6 with the time left. A full or shut pool, or a handshake that failed
    // without timing out, ends the dial at once, since another address family would not help.
    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout, int* cancel_flag,
                HConnection* connection, dmSocket::Result* sock_res)
    {
        uint64_t start = dmTime::GetMonotonicTime();
        Result r = DoDial(pool, host, port, ssl, timeout, cancel_flag, true, false, connection, sock_res);
        if (r == RESULT_OK || r == RESULT_OUT_OF_CONNECTIONS || r == RESULT_SHUT_DOWN)
            return r;
        if (r == RESULT_TLS_HANDSHAKE_FAILED && *sock_res != dmSocket::RESULT_WOULDBLOCK)
            return r;

        int64_t remaining = timeout;
        if (timeout > 0)
        {
            remaining = (int64_t)timeout - (int64_t)(dmTime::GetMonotonicTime() - start);
            // *sock_res keeps the error of the IPv4 attempt.
            if (remaining < 1)
                return RESULT_CONNECT_FAILED;
        }
        return DoDial(pool, host, port, ssl, remaining, cancel_flag, false, true, connection, sock_res);
    }

    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout,
                HConnection* connection, dmSocket::Result* sock_res)
    {
        return Dial(pool, host, port, ssl, timeout, 0, connection, sock_res);
    }

    // Keeps the connection for reuse. The caller should have finished the exchange on it, since
    // the next dial with the same key gets the socket as it is.
    void Return(HPool pool, HConnection connection)
    {
        DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        Connection* c = GetInUse(pool, connection);
        // A socket that Shutdown reached can never serve another request.
        if (c->m_ShutDown)
            CloseConnection(c);
        else
            c->m_State = STATE_IDLE;
    }

    // The slot is emptied under the lock and the socket closed after it, so other threads need not
    // wait for the closing.
    void Close(HPool pool, HConnection connection)
    {
        dmSSLSocket::SSLSocket* ssl;
        dmSocket::Socket socket;
        {
            DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
            Connection* c = GetInUse(pool, connection);
            ssl = c->m_SSLSocket;
            socket = c->m_Socket;
            FreeSlot(c);
        }
        CloseSocket(ssl, socket);
    }

    dmSocket::Socket GetSocket(HPool pool, HConnection connection)
    {
        DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        Connection* c = GetInUse(pool, connection);
        // After Shutdown the holder gets an invalid handle here, though the slot still owns the
        // descriptor until Close or Return.
        return c->m_ShutDown ? dmSocket::INVALID_SOCKET_HANDLE : c->m_Socket;
    }

    dmSSLSocket::SSLSocket* GetSSLSocket(HPool pool, HConnection connection)
    {
        DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        return GetConnection(pool, connection)->m_SSLSocket;
    }

    // 0 for a fresh dial, then one more for each reuse.
    uint32_t GetReuseCount(HPool pool, HConnection connection)
    {
        DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        return GetInUse(pool, connection)->m_ReuseCount;
    }

    // Runs a TLS handshake over an already dialled connection. The caller must keep the connection
    // for the whole call: closing it meanwhile clears the version and trips the assert at the
    // second lookup. After a failure the caller still has to close it.
    Result CreateSSLSocket(HPool pool, HConnection connection, const char* host, int timeout, dmSocket::Result* sock_res)
    {
        *sock_res = dmSocket::RESULT_OK;
        dmSocket::Socket socket;
        {
            DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
            Connection* c = GetConnection(pool, connection);
            if (!pool->m_Open || c->m_ShutDown || c->m_Socket == dmSocket::INVALID_SOCKET_HANDLE)
            {
                *sock_res = dmSocket::RESULT_CONNABORTED;
                return RESULT_SHUT_DOWN;
            }
            socket = c->m_Socket;
        }

        dmSSLSocket::SSLSocket* ssl = 0;
        dmSSLSocket::Result r = dmSSLSocket::New(socket, host, timeout > 0 ? (uint64_t)timeout : 0, &ssl);
        if (r != dmSSLSocket::RESULT_SSL_OK)
        {
            *sock_res = TLSFailureToSocketResult(r);
            return RESULT_TLS_HANDSHAKE_FAILED;
        }

        {
            DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
            Connection* c = GetConnection(pool, connection);
            // The handshake ran unlocked, so the TLS object is attached only if the pool is open
            // and the slot still has the same live socket.
            if (pool->m_Open && !c->m_ShutDown && c->m_Socket == socket)
            {
                c->m_SSLSocket = ssl;
                return RESULT_OK;
            }
        }
        // The descriptor stays with the slot; its holder closes it.
        *sock_res = dmSocket::RESULT_CONNABORTED;
        dmSSLSocket::Delete(ssl);
        return RESULT_SHUT_DOWN;
    }

    // Shuts down sockets without closing them, so holders see their transfers end and still close
    // their own handles. The count includes dials in progress and connections marked earlier, so
    // repeated calls show when all have been given back.
    uint32_t Shutdown(HPool pool, dmSocket::ShutdownType how)
    {
        DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        uint32_t in_use = 0;
        for (uint32_t i = 0; i < pool->m_Connections.Size(); ++i)
        {
            Connection* c = &pool->m_Connections[i];
            if (c->m_State != STATE_INUSE)
                continue;
            ++in_use;
            if (!c->m_ShutDown)
            {
                if (c->m_Socket != dmSocket::INVALID_SOCKET_HANDLE)
                    dmSocket::Shutdown(c->m_Socket, how);
                c->m_ShutDown = 1;
            }
        }
        pool->m_Open = 0;
        return in_use;
    }

    // Drops idle connections left from before the shutdown. Slots marked by Shutdown stay marked,
    // so a dial that held one then still fails after reopening.
    void Reopen(HPool pool)
    {
        DM_MUTEX_SCOPED_LOCK(pool->m_Mutex);
        CloseIdle(pool, false);
        pool->m_Open = 1;
    }
}
