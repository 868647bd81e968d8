#ifndef DM_SSLSOCKET_H
#define DM_SSLSOCKET_H

// TLS client connections over a connected descriptor. Any thread (one socket each).

#include <stdint.h>

#include "dlib/socket.h"

// TLS client connections over an already connected TCP descriptor.
// Certificates are verified against the system trust store, or, once
// SetSslPublicKeys has pinned a set, against those certificates only; the
// peer name is checked in both cases when one is given.
namespace dmSSLSocket
{
    struct SSLSocket;

    enum Result : int32_t
    {
        RESULT_SSL_OK               = 0,
        RESULT_SSL_INVALID_ARGUMENT = -1,
        RESULT_SSL_SETUP_FAILED     = -2000,
        RESULT_SSL_HANDSHAKE_FAILED = -2001,
        RESULT_SSL_WOULDBLOCK       = -2002,
        RESULT_SSL_CLOSED           = -2003,
    };

    Result Initialize();
    // Releases the pinned set and the shared TLS settings.
    Result Finalize();

    // Replaces the pinned set with the PEM "CERTIFICATE" blocks in data, or
    // with data as one DER certificate when it holds no such block.
    // RESULT_SSL_SETUP_FAILED (and no pinned set) when nothing parses.
    Result SetSslPublicKeys(const uint8_t* data, uint32_t size);

    // Runs the handshake on the connected descriptor, which is left
    // non-blocking with send and receive time-outs of timeout_us (0: none;
    // the handshake then waits as long as it takes). host may be null (no
    // name check). The descriptor is never closed by this module.
    Result New(dmSocket::Socket socket, const char* host, uint64_t timeout_us, SSLSocket** out);
    // As above; the handshake also ends (RESULT_SSL_WOULDBLOCK) within
    // 500 ms of *cancel_flag turning non-zero. cancel_flag may be null.
    Result New(dmSocket::Socket socket, const char* host, uint64_t timeout_us, int* cancel_flag, SSLSocket** out);
    // Null is accepted.
    Result Delete(SSLSocket* socket);

    // One non-blocking attempt each; RESULT_WOULDBLOCK while nothing can be
    // moved, RESULT_CONNRESET once the peer closed. The count may be null.
    dmSocket::Result Send(SSLSocket* socket, const void* data, int length, int* sent);
    dmSocket::Result Receive(SSLSocket* socket, void* buffer, int length, int* received);
    dmSocket::Result SetReceiveTimeout(SSLSocket* socket, uint64_t microseconds);
}

#endif
