// TLS client connections over OpenSSL with certificate and key pinning. Any thread (one socket
// each); the shared contexts are locked.

#include "sslsocket.h"

#include "dmtime.h"
#include "log.h"

#include <arpa/inet.h>
#include <errno.h>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace dmSSLSocket
{
    // Runs TLS client connections over descriptors that stay the caller's: they are switched to
    // non-blocking but not closed here. New takes a reference to a shared context, pinned if one
    // is installed and system otherwise, ties an OpenSSL session to the descriptor through a
    // custom BIO, and drives the handshake until it succeeds, fails, times out or is cancelled.
    // Send and Receive then make one OpenSSL call each and turn failures into socket results,
    // using the errno that the BIO callbacks left in the connection. The contexts are guarded by a
    // mutex; a connection has no lock of its own.
    struct SSLSocket
    {
        SSL*             m_SSL;
        dmSocket::Socket m_Socket;
        // errno of the last failed read or write on the descriptor.
        int              m_LastErrno;
        // A fatal TLS error happened: no close alert may be sent.
        bool             m_Failed;
    };

    // The shared TLS settings: one for the system trust store (made on first
    // use) and one for the pinned set. Each connection holds a reference.
    static std::mutex g_Mutex;
    static SSL_CTX* g_SystemContext = 0;
    // While this is set, new connections use it instead of the system context.
    static SSL_CTX* g_PinnedContext = 0;
    static STACK_OF(X509)* g_TrustedCertificates = 0;

    // Descriptor I/O for OpenSSL. Writes use the no-signal send so that a
    // closed peer is an error, not SIGPIPE.
    static int BioWrite(BIO* bio, const char* data, int length)
    {
        // New stores the connection as the BIO's data before the handshake starts, so the pointer
        // is valid in each callback.
        SSLSocket* s = (SSLSocket*)BIO_get_data(bio);
        BIO_clear_retry_flags(bio);
        ssize_t n = send(s->m_Socket, data, (size_t)length, MSG_NOSIGNAL);
        if (n >= 0)
            return (int)n;
        s->m_LastErrno = errno;
        // The retry flag is what makes SSL_get_error answer SSL_ERROR_WANT_WRITE; without it a
        // full send buffer would count as a fatal SSL_ERROR_SYSCALL.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            BIO_set_retry_write(bio);
        return -1;
    }

    static int BioRead(BIO* bio, char* buffer, int length)
    {
        SSLSocket* s = (SSLSocket*)BIO_get_data(bio);
        BIO_clear_retry_flags(bio);
        ssize_t n = recv(s->m_Socket, buffer, (size_t)length, 0);
        if (n > 0)
            return (int)n;
        if (n == 0)
        {
            // An orderly close sets no errno, so 0 is stored to mean closed by the peer. Without
            // this a stale EAGAIN from an earlier call would turn the close into
            // RESULT_WOULDBLOCK.
            s->m_LastErrno = 0;
            return 0;
        }
        s->m_LastErrno = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            BIO_set_retry_read(bio);
        return -1;
    }

    static long BioCtrl(BIO* bio, int cmd, long num, void* ptr)
    {
        // OpenSSL flushes the BIO during the handshake and takes a result of 0 or less as failure.
        // Nothing is buffered here, so a flush has already succeeded; other commands are answered
        // with 0, unsupported.
        return cmd == BIO_CTRL_FLUSH ? 1 : 0;
    }

    static int BioCreate(BIO* bio)
    {
        // OpenSSL refuses to read or write through a BIO that is not marked as initialized.
        BIO_set_init(bio, 1);
        return 1;
    }

    static BIO_METHOD* SocketMethod()
    {
        // The method table is built once, on first use; C++ makes that initialization thread-safe.
        // It is shared by all connections and stays allocated for the life of the process.
        static BIO_METHOD* method = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "dm socket");
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_ctrl(m, BioCtrl);
            BIO_meth_set_create(m, BioCreate);
            return m;
        }();
        return method;
    }

    // Settings shared by both trust modes: TLS 1.2 at least, whatever the
    // machine's defaults allow; peer verification on; and a peer that closes
    // without a close alert reads as the end of the stream.
    static SSL_CTX* NewContext()
    {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx)
            return 0;
        if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
        {
            SSL_CTX_free(ctx);
            return 0;
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, 0);
        SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // Partial writes let SSL_write report success before the whole buffer is out. The
        // moving-buffer mode lets a write that would block be repeated from another address, as
        // long as the bytes are the same.
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        return ctx;
    }

    // Builds a context whose trust store holds just the given certificates, so the system's
    // authorities do not count. The stack stays the caller's, since the store takes its own
    // reference to each certificate.
    static SSL_CTX* NewPinnedContext(STACK_OF(X509)* certificates)
    {
        SSL_CTX* ctx = NewContext();
        if (!ctx)
            return 0;
        X509_STORE* store = X509_STORE_new();
        if (!store)
        {
            SSL_CTX_free(ctx);
            return 0;
        }
        for (int i = 0; i < sk_X509_num(certificates); ++i)
            X509_STORE_add_cert(store, sk_X509_value(certificates, i));
        // A pinned certificate anchors the chain even when it is not a root.
        X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
        // The context now owns the store and frees it with itself.
        SSL_CTX_set_cert_store(ctx, store);
        return ctx;
    }

    // The settings for a new connection, with a reference for the caller.
    static SSL_CTX* AcquireContext()
    {
        // The reference is taken under the same lock as the pointer is read; otherwise Finalize or
        // SetSslPublicKeys could free the context in between.
        std::lock_guard<std::mutex> lock(g_Mutex);
        SSL_CTX* ctx = g_PinnedContext;
        if (!ctx)
        {
            if (!g_SystemContext)
            {
                g_SystemContext = NewContext();
                if (g_SystemContext && SSL_CTX_set_default_verify_paths(g_SystemContext) != 1)
                {
                    // A context without trust paths is not kept, so the pointer stays null and the
                    // next connection tries again.
                    SSL_CTX_free(g_SystemContext);
                    g_SystemContext = 0;
                }
            }
            ctx = g_SystemContext;
        }
        if (ctx)
            SSL_CTX_up_ref(ctx);
        return ctx;
    }

    // The caller must hold g_Mutex. Open connections are not disturbed, because each session has
    // its own reference to its context.
    static void ReleasePinnedSet()
    {
        SSL_CTX_free(g_PinnedContext);
        g_PinnedContext = 0;
        if (g_TrustedCertificates)
            sk_X509_pop_free(g_TrustedCertificates, X509_free);
        g_TrustedCertificates = 0;
    }

    Result Initialize()
    {
        return RESULT_SSL_OK;
    }

    Result Finalize()
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        ReleasePinnedSet();
        // This drops only the module's reference. Clearing the pointer lets a later New build the
        // system context afresh.
        SSL_CTX_free(g_SystemContext);
        g_SystemContext = 0;
        return RESULT_SSL_OK;
    }

    // Returns the 6-bit value of a Base64 character, or -1 for any other byte, including the
    // padding sign.
    static int Base64Value(uint8_t c)
    {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    }

    // Decodes the Base64 characters of text, skipping every other byte
    // (line breaks, padding). Returns the decoded size.
    static uint32_t DecodeBase64(const uint8_t* text, uint32_t size, uint8_t* out)
    {
        uint32_t bits = 0, nbits = 0, n = 0;
        for (uint32_t i = 0; i < size; ++i)
        {
            int v = Base64Value(text[i]);
            if (v < 0)
                continue;
            // Each character adds 6 bits, and a byte is taken from the top once 8 are waiting. For
            // "TWFu" the values 19, 22, 5 and 46 give the bytes 77, 97 and 110. Bits already
            // written are shifted up and cut off by the cast; fewer than 8 left at the end are
            // dropped.
            bits = (bits << 6) | (uint32_t)v;
            nbits += 6;
            if (nbits >= 8)
            {
                nbits -= 8;
                out[n++] = (uint8_t)(bits >> nbits);
            }
        }
        return n;
    }

    // Finds text in the bytes from begin up to, but not including, end, or returns null. The data
    // needs no terminating zero, hence memmem rather than strstr.
    static const uint8_t* Find(const uint8_t* begin, const uint8_t* end, const char* text)
    {
        size_t length = strlen(text);
        if ((size_t)(end - begin) < length)
            return 0;
        return (const uint8_t*)memmem(begin, (size_t)(end - begin), text, length);
    }

    // Parses one DER certificate and hands it to the stack, which then owns it. Bytes that do not
    // parse add nothing, so the caller judges success by the size of the stack.
    static void AddCertificate(STACK_OF(X509)* certificates, const uint8_t* der, uint32_t size)
    {
        const unsigned char* p = der;
        X509* cert = d2i_X509(0, &p, (long)size);
        if (cert)
            sk_X509_push(certificates, cert);
    }

    // Replaces the pinned set with the certificates in data, which may be a PEM text with several
    // blocks or a single DER certificate. Connections that are already open keep the context they
    // started with.
    Result SetSslPublicKeys(const uint8_t* data, uint32_t size)
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        ReleasePinnedSet();
        if (!data)
            size = 0;

        STACK_OF(X509)* certificates = sk_X509_new_null();
        if (!certificates)
            return RESULT_SSL_SETUP_FAILED;

        static const char BEGIN[] = "-----BEGIN CERTIFICATE-----";
        static const char END[] = "-----END CERTIFICATE-----";
        const uint8_t* end = data + size;
        const uint8_t* cursor = data;
        // One buffer serves every block: four Base64 characters become three bytes, so a decoded
        // block is always smaller than the input.
        uint8_t* der = size ? (uint8_t*)malloc(size) : 0;
        while (der && cursor < end)
        {
            const uint8_t* begin_marker = Find(cursor, end, BEGIN);
            if (!begin_marker)
                break;
            // sizeof counts the terminating zero, so 1 is taken off to land just behind the
            // marker.
            const uint8_t* body = begin_marker + sizeof(BEGIN) - 1;
            const uint8_t* end_marker = Find(body, end, END);
            if (!end_marker)
                break;
            uint32_t n = DecodeBase64(body, (uint32_t)(end_marker - body), der);
            if (n > 0)
                AddCertificate(certificates, der, n);
            cursor = end_marker + sizeof(END) - 1;
        }
        free(der);

        // No PEM block gave a certificate, so the whole input is tried as DER.
        if (sk_X509_num(certificates) == 0 && size > 0)
            AddCertificate(certificates, data, size);

        if (sk_X509_num(certificates) == 0)
        {
            sk_X509_free(certificates);
            return RESULT_SSL_SETUP_FAILED;
        }
        SSL_CTX* ctx = NewPinnedContext(certificates);
        if (!ctx)
        {
            sk_X509_pop_free(certificates, X509_free);
            return RESULT_SSL_SETUP_FAILED;
        }
        g_TrustedCertificates = certificates;
        g_PinnedContext = ctx;
        return RESULT_SSL_OK;
    }

    // inet_pton returns 1 only for a complete numeric address, so a host name fails both calls.
    static bool IsIPAddress(const char* host)
    {
        uint8_t buffer[16];
        return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
    }

    // Peer-name check (and server name indication for names).
    static bool SetPeerName(SSL* ssl, const char* host)
    {
        if (!host || !*host)
            return true;
        // An address is compared with the IP entries of the certificate. Server name indication
        // carries host names only, so none is sent for it.
        if (IsIPAddress(host))
            return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
        return SSL_set1_host(ssl, host) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
    }

    // Longest single wait of the handshake, so that a cancel is seen.
    static const uint64_t HANDSHAKE_WAIT_SLICE = 500000;

    // The flag may be raised by another thread, hence the atomic load. Relaxed order is enough
    // because no other data is read on the strength of it.
    static bool Cancelled(int* cancel_flag)
    {
        return cancel_flag && __atomic_load_n(cancel_flag, __ATOMIC_RELAXED) != 0;
    }

    // Waits until the descriptor is ready for what the handshake needs, the
    // deadline (0: none) or at most one slice. False when the time has run
    // out or the cancel flag is raised.
    static bool WaitForHandshake(SSLSocket* s, int ssl_error, uint64_t deadline, int* cancel_flag)
    {
        if (Cancelled(cancel_flag))
            return false;
        uint64_t wait = HANDSHAKE_WAIT_SLICE;
        if (deadline)
        {
            uint64_t now = dmTime::GetMonotonicTime();
            if (now >= deadline)
                return false;
            // The last wait is cut to the time left: with 200000 microseconds to go, it lasts 200
            // ms instead of 500.
            if (deadline - now < wait)
                wait = deadline - now;
        }
        struct pollfd p;
        p.fd = s->m_Socket;
        p.events = ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
        p.revents = 0;
        // Rounded up to whole milliseconds: 300 microseconds wait 1 ms, where rounding down would
        // give 0 and a busy loop. The result of poll is not needed, as the caller repeats
        // SSL_connect and the deadline is checked before the next wait.
        poll(&p, 1, (int)((wait + 999) / 1000));
        return true;
    }

    // Chooses the result for a handshake error other than a wish to read or write. It must run
    // before SSL_free, since it asks the session for the verification result.
    static Result HandshakeFailure(SSLSocket* s, const char* host, int ssl_error)
    {
        switch (ssl_error)
        {
        case SSL_ERROR_ZERO_RETURN:
            return RESULT_SSL_CLOSED;
        case SSL_ERROR_SYSCALL:
            if (s->m_LastErrno == 0 || s->m_LastErrno == EPIPE || s->m_LastErrno == ECONNRESET)
                return RESULT_SSL_CLOSED;
            if (s->m_LastErrno == EAGAIN || s->m_LastErrno == ETIMEDOUT)
                return RESULT_SSL_WOULDBLOCK;
            return RESULT_SSL_HANDSHAKE_FAILED;
        default:
        {
            long verify = SSL_get_verify_result(s->m_SSL);
            // Failures with another cause leave the result at X509_V_OK and are not logged here.
            if (verify != X509_V_OK)
                dmLogWarning("TLS certificate verification failed for '%s': %s", host ? host : "",
                             X509_verify_cert_error_string(verify));
            return RESULT_SSL_HANDSHAKE_FAILED;
        }
        }
    }

    Result New(dmSocket::Socket socket, const char* host, uint64_t timeout_us, SSLSocket** out)
    {
        return New(socket, host, timeout_us, 0, out);
    }

    // Makes a connection and completes its handshake before returning. A timeout of 0 sets no
    // deadline; running out of time and being cancelled both give RESULT_SSL_WOULDBLOCK. On
    // success the caller owns *out and releases it with Delete; on failure *out is null, except
    // that a null out is refused at once.
    Result New(dmSocket::Socket socket, const char* host, uint64_t timeout_us, int* cancel_flag, SSLSocket** out)
    {
        if (!out)
            return RESULT_SSL_INVALID_ARGUMENT;
        *out = 0;

        SSLSocket* s = (SSLSocket*)calloc(1, sizeof(SSLSocket));
        if (!s)
            return RESULT_SSL_SETUP_FAILED;
        s->m_Socket = socket;

        SSL_CTX* ctx = AcquireContext();
        s->m_SSL = ctx ? SSL_new(ctx) : 0;
        // SSL_new took its own reference, so the one from AcquireContext is given back, whether or
        // not the session was made.
        SSL_CTX_free(ctx);
        BIO* bio = s->m_SSL ? BIO_new(SocketMethod()) : 0;
        if (!bio || !SetPeerName(s->m_SSL, host))
        {
            BIO_free(bio);
            SSL_free(s->m_SSL);
            free(s);
            return RESULT_SSL_SETUP_FAILED;
        }
        BIO_set_data(bio, s);
        // The session now owns the BIO and frees it in SSL_free. Passing the same BIO for both
        // directions uses up just one reference.
        SSL_set_bio(s->m_SSL, bio, bio);

        dmSocket::SetSendTimeout(socket, timeout_us);
        dmSocket::SetReceiveTimeout(socket, timeout_us);
        // With a non-blocking descriptor SSL_connect returns instead of waiting, which leaves the
        // waiting to WaitForHandshake, where deadline and cancel flag are checked.
        dmSocket::SetBlocking(socket, false);

        uint64_t deadline = timeout_us ? dmTime::GetMonotonicTime() + timeout_us : 0;
        Result result = RESULT_SSL_OK;
        for (;;)
        {
            // SSL_get_error also looks at the thread's error queue, so an old entry from another
            // connection would be mistaken for a failure of this call.
            ERR_clear_error();
            int r = SSL_connect(s->m_SSL);
            if (r == 1)
                break;
            int e = SSL_get_error(s->m_SSL, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            {
                if (!WaitForHandshake(s, e, deadline, cancel_flag))
                {
                    result = RESULT_SSL_WOULDBLOCK;
                    break;
                }
                continue;
            }
            result = HandshakeFailure(s, host, e);
            break;
        }
        ERR_clear_error();

        if (result != RESULT_SSL_OK)
        {
            SSL_free(s->m_SSL);
            free(s);
            return result;
        }
        *out = s;
        return RESULT_SSL_OK;
    }

    // Ends the session and frees the connection; the descriptor stays open for the caller to
    // close. Null is accepted.
    Result Delete(SSLSocket* socket)
    {
        if (!socket)
            return RESULT_SSL_OK;
        if (!socket->m_Failed)
        {
            // One attempt at the close alert; the descriptor is non-blocking.
            SSL_shutdown(socket->m_SSL);
            ERR_clear_error();
        }
        // The session goes first: its BIO still points to the connection.
        SSL_free(socket->m_SSL);
        free(socket);
        return RESULT_SSL_OK;
    }

    static dmSocket::Result ErrnoToResult(int error)
    {
        switch (error)
        {
        // Zero is what BioRead stores when the peer closes, so a close without an alert gives the
        // same result as a reset.
        case 0:
        case ECONNRESET:
            return dmSocket::RESULT_CONNRESET;
        case EPIPE:
            return dmSocket::RESULT_PIPE;
        case EAGAIN:
        case ETIMEDOUT:
        case EINTR:
            return dmSocket::RESULT_WOULDBLOCK;
        default:
            return dmSocket::RESULT_UNKNOWN;
        }
    }

    // The socket result of a failed SSL_read or SSL_write.
    static dmSocket::Result IOFailure(SSLSocket* s, int r)
    {
        int e = SSL_get_error(s->m_SSL, r);
        dmSocket::Result result;
        switch (e)
        {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            // Nothing is broken here, so m_Failed stays false and the caller can repeat the call.
            return dmSocket::RESULT_WOULDBLOCK;
        case SSL_ERROR_ZERO_RETURN:
            result = dmSocket::RESULT_CONNRESET;
            break;
        case SSL_ERROR_SYSCALL:
            result = ErrnoToResult(s->m_LastErrno);
            if (result == dmSocket::RESULT_WOULDBLOCK)
                return result;
            s->m_Failed = true;
            break;
        default:
            s->m_Failed = true;
            result = dmSocket::RESULT_UNKNOWN;
            break;
        }
        ERR_clear_error();
        return result;
    }

    // Sends up to length bytes with one SSL_write; *sent may be smaller than length, and the
    // caller sends the rest. After RESULT_WOULDBLOCK the same bytes must be offered again, because
    // OpenSSL may already hold them in an encrypted record.
    dmSocket::Result Send(SSLSocket* socket, const void* data, int length, int* sent)
    {
        if (sent)
            *sent = 0;
        if (length <= 0)
            return dmSocket::RESULT_OK;
        ERR_clear_error();
        int r = SSL_write(socket->m_SSL, data, length);
        if (r > 0)
        {
            if (sent)
                *sent = r;
            return dmSocket::RESULT_OK;
        }
        return IOFailure(socket, r);
    }

    // Reads what one SSL_read delivers, at most length bytes. Unlike the plain socket call, a
    // closed peer is reported as RESULT_CONNRESET, not as success with a count of 0.
    dmSocket::Result Receive(SSLSocket* socket, void* buffer, int length, int* received)
    {
        if (received)
            *received = 0;
        if (length <= 0)
            return dmSocket::RESULT_OK;
        ERR_clear_error();
        int r = SSL_read(socket->m_SSL, buffer, length);
        if (r > 0)
        {
            if (received)
                *received = r;
            return dmSocket::RESULT_OK;
        }
        return IOFailure(socket, r);
    }

    dmSocket::Result SetReceiveTimeout(SSLSocket* socket, uint64_t microseconds)
    {
        return dmSocket::SetReceiveTimeout(socket->m_Socket, microseconds);
    }
}
