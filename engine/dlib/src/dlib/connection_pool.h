#ifndef DM_CONNECTION_POOL_H
#define DM_CONNECTION_POOL_H

// The connection pool: dialled TCP/TLS connections kept for reuse. Any thread; the pool is locked.

#include <stdint.h>

#include "dlib/socket.h"

namespace dmSSLSocket
{
    struct SSLSocket;
}

// A fixed table of TCP connections, optionally with TLS, that callers dial,
// use, and return for reuse by later dials to the same address, port and
// scheme. Idle connections expire m_MaxKeepAlive seconds after they were
// opened. Every function is thread-safe.
namespace dmConnectionPool
{
    struct ConnectionPool;
    typedef ConnectionPool* HPool;

    // Versioned slot handle; 0 is never a connection.
    typedef uint32_t HConnection;

    struct Params
    {
        uint32_t m_MaxConnections;
        uint32_t m_MaxKeepAlive; // seconds
    };

    enum Result : int32_t
    {
        RESULT_OK                   = 0,
        RESULT_OUT_OF_CONNECTIONS   = -1,
        RESULT_CONNECT_FAILED       = -2,
        RESULT_TLS_HANDSHAKE_FAILED = -3,
        RESULT_SHUT_DOWN            = -4,
    };

    const char* ResultToString(Result result);

    Result New(const Params* params, HPool* pool);
    // Closes the idle connections; in-use ones are left to their holders
    // with a warning. Null is accepted.
    void Delete(HPool pool);

    // Hands out a connection in use: an idle one to the same address, port
    // and scheme, else a new one. timeout in microseconds for the lookup,
    // connect and TLS handshake together (0 or less: none); a non-zero
    // *cancel_flag ends the lookup. sock_res receives the socket-level cause
    // of a failure.
    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout, int* cancel_flag,
                HConnection* connection, dmSocket::Result* sock_res);
    Result Dial(HPool pool, const char* host, uint16_t port, bool ssl, int timeout,
                HConnection* connection, dmSocket::Result* sock_res);

    // Back to idle, kept open for reuse.
    void Return(HPool pool, HConnection connection);
    // Closes the TLS socket and the descriptor and frees the slot.
    void Close(HPool pool, HConnection connection);

    // -1 once Shutdown reached the connection.
    dmSocket::Socket GetSocket(HPool pool, HConnection connection);
    // Null for a plain connection.
    dmSSLSocket::SSLSocket* GetSSLSocket(HPool pool, HConnection connection);
    // Times the connection was handed out again after it was dialled.
    uint32_t GetReuseCount(HPool pool, HConnection connection);

    // Starts TLS on an in-use plain connection (after a proxy tunnel).
    Result CreateSSLSocket(HPool pool, HConnection connection, const char* host, int timeout, dmSocket::Result* sock_res);

    // Refuses new dials and shuts down every in-use socket; returns how many
    // connections were in use. Their holders still Close them.
    uint32_t Shutdown(HPool pool, dmSocket::ShutdownType how);
    // Closes the idle connections and allows dials again.
    void Reopen(HPool pool);
}

#endif
