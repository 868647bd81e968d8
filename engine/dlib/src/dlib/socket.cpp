// Sockets: addresses, TCP and UDP, host lookups with time-outs and select. Any thread (one
// socket each); a timed lookup runs on a thread of its own.

#include "socket.h"

#include "dm_assert.h"
#include "dmtime.h"
#include "dstrings.h"
#include "log.h"
#include "thread.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>

#if defined(__linux__)
#include <netpacket/packet.h>
#else
#include <net/if_dl.h>
#endif

#ifdef __FILE_NAME__
// Wraps BSD sockets in an interface of Result codes. Connect and Bind ask the socket for its
// family and build a matching sockaddr with ToNative, FromNative does the reverse, and failed
// socket calls pass errno through NativeToResult. GetHostByName resolves through a replaceable
// resolver; GetHostByNameT can run it on a helper thread that shares a LookupRecord with the
// caller, so the wait can end before the lookup does. Selectors hand their sockets to a
// dmFileDescriptor poller, to be filled before Select and queried after it.
#define DM_SOCKET_FILE __FILE_NAME__
#else
#define DM_SOCKET_FILE __FILE__
#endif

// Must directly follow the failed call, since the next library call may overwrite errno. As a
// macro it puts the line of its use into the log.
#define DM_SOCKET_ERROR() NativeToResult(DM_SOCKET_FILE, __LINE__, errno)

namespace dmSocket
{
    static const uint32_t LOOKUP_STACK_SIZE = 256 * 1024;
    // In microseconds: a raised cancel flag is noticed after about 2 ms at most, scheduling aside.
    static const uint32_t LOOKUP_POLL_INTERVAL = 2000;

    // Label and line under which Select reports unknown errors.
    static const char* SELECT_LABEL = "Select";
    static const int SELECT_LINE = 274;

    static int DefaultResolver(const char* name, const struct addrinfo* hints, struct addrinfo** result)
    {
        // No service is given, so the result carries no port; callers supply their own to Connect
        // or Bind.
        return getaddrinfo(name, 0, hints, result);
    }

    // Atomic because lookups on helper threads may load it while SetResolver stores.
    static std::atomic<Resolver> g_Resolver(DefaultResolver);

    // Null restores getaddrinfo. A replacement must return 0 on success and a list that
    // freeaddrinfo can release, because GetHostByName frees it that way. It may be called from
    // several threads at once.
    void SetResolver(Resolver resolver)
    {
        g_Resolver.store(resolver ? resolver : DefaultResolver);
    }

    Address::Address()
    {
        m_family = DOMAIN_NONE;
        memset(m_address, 0, sizeof(m_address));
    }

    // The whole array is compared for IPv4 as well, so words 0 to 2 of an IPv4 address must be
    // zero for equal addresses to match. The constructor and FromNative see to that.
    bool operator==(const Address& a, const Address& b)
    {
        return a.m_family == b.m_family && memcmp(a.m_address, b.m_address, sizeof(a.m_address)) == 0;
    }

    bool operator!=(const Address& a, const Address& b)
    {
        return !(a == b);
    }

    uint32_t* IPv4(Address* address)
    {
        dmAssert(address->m_family == DOMAIN_IPV4);
        return &address->m_address[3];
    }

    // Points at the first of the words that hold the 16 address bytes, also in network order.
    uint32_t* IPv6(Address* address)
    {
        dmAssert(address->m_family == DOMAIN_IPV6);
        return &address->m_address[0];
    }

    Result Initialize()
    {
        return RESULT_OK;
    }

    Result Finalize()
    {
        return RESULT_OK;
    }

    // The names lack the prefix: RESULT_WOULDBLOCK gives "WOULDBLOCK". A value outside the list is
    // logged and gives "RESULT_UNDEFINED", so the return is never null. The strings are literals
    // and must not be freed.
    const char* ResultToString(Result result)
    {
// # and ## take their argument unexpanded. That matters for HOST_NOT_FOUND, TRY_AGAIN, NO_RECOVERY
// and NO_DATA, which netdb.h defines as macros: passing name through a further macro would turn
// them into numbers.
#define DM_SOCKET_RESULT_NAME(name) case RESULT_##name: return #name
        // Without a default label the compiler can warn when an enumerator has no case here.
        switch (result)
        {
            DM_SOCKET_RESULT_NAME(OK);
            DM_SOCKET_RESULT_NAME(ACCES);
            DM_SOCKET_RESULT_NAME(AFNOSUPPORT);
            DM_SOCKET_RESULT_NAME(WOULDBLOCK);
            DM_SOCKET_RESULT_NAME(BADF);
            DM_SOCKET_RESULT_NAME(CONNRESET);
            DM_SOCKET_RESULT_NAME(DESTADDRREQ);
            DM_SOCKET_RESULT_NAME(FAULT);
            DM_SOCKET_RESULT_NAME(HOSTUNREACH);
            DM_SOCKET_RESULT_NAME(INTR);
            DM_SOCKET_RESULT_NAME(INVAL);
            DM_SOCKET_RESULT_NAME(ISCONN);
            DM_SOCKET_RESULT_NAME(MFILE);
            DM_SOCKET_RESULT_NAME(MSGSIZE);
            DM_SOCKET_RESULT_NAME(NETDOWN);
            DM_SOCKET_RESULT_NAME(NETUNREACH);
            DM_SOCKET_RESULT_NAME(NOBUFS);
            DM_SOCKET_RESULT_NAME(NOTCONN);
            DM_SOCKET_RESULT_NAME(NOTSOCK);
            DM_SOCKET_RESULT_NAME(OPNOTSUPP);
            DM_SOCKET_RESULT_NAME(PIPE);
            DM_SOCKET_RESULT_NAME(PROTONOSUPPORT);
            DM_SOCKET_RESULT_NAME(PROTOTYPE);
            DM_SOCKET_RESULT_NAME(TIMEDOUT);
            DM_SOCKET_RESULT_NAME(ADDRNOTAVAIL);
            DM_SOCKET_RESULT_NAME(CONNREFUSED);
            DM_SOCKET_RESULT_NAME(ADDRINUSE);
            DM_SOCKET_RESULT_NAME(CONNABORTED);
            DM_SOCKET_RESULT_NAME(INPROGRESS);
            DM_SOCKET_RESULT_NAME(HOST_NOT_FOUND);
            DM_SOCKET_RESULT_NAME(TRY_AGAIN);
            DM_SOCKET_RESULT_NAME(NO_RECOVERY);
            DM_SOCKET_RESULT_NAME(NO_DATA);
            DM_SOCKET_RESULT_NAME(UNKNOWN);
        }
#undef DM_SOCKET_RESULT_NAME
        dmLogError("Unable to convert result %d to string", (int)result);
        return "RESULT_UNDEFINED";
    }

    // file and line serve only the log entry for an unknown code. EACCES and EPERM share one
    // result, so callers cannot tell them apart. Lookup results such as RESULT_TRY_AGAIN have no
    // errno here and never come from this function.
    Result NativeToResult(const char* file, int line, int error)
    {
        switch (error)
        {
            case EACCES:
            case EPERM:           return RESULT_ACCES;
            case EAFNOSUPPORT:    return RESULT_AFNOSUPPORT;
            // EAGAIN has the same value on Linux, so a case of its own would be a duplicate label
            // there.
            case EWOULDBLOCK:     return RESULT_WOULDBLOCK;
            case EBADF:           return RESULT_BADF;
            case ECONNRESET:      return RESULT_CONNRESET;
            case EDESTADDRREQ:    return RESULT_DESTADDRREQ;
            case EFAULT:          return RESULT_FAULT;
            case EHOSTUNREACH:    return RESULT_HOSTUNREACH;
            case EINTR:           return RESULT_INTR;
            case EINVAL:          return RESULT_INVAL;
            case EISCONN:         return RESULT_ISCONN;
            case EMFILE:          return RESULT_MFILE;
            case EMSGSIZE:        return RESULT_MSGSIZE;
            case ENETDOWN:        return RESULT_NETDOWN;
            case ENETUNREACH:     return RESULT_NETUNREACH;
            case ENOBUFS:         return RESULT_NOBUFS;
            case ENOTCONN:        return RESULT_NOTCONN;
            case ENOTSOCK:        return RESULT_NOTSOCK;
            case EOPNOTSUPP:      return RESULT_OPNOTSUPP;
            case EPIPE:           return RESULT_PIPE;
            case EPROTONOSUPPORT: return RESULT_PROTONOSUPPORT;
            case EPROTOTYPE:      return RESULT_PROTOTYPE;
            case ETIMEDOUT:       return RESULT_TIMEDOUT;
            case EADDRNOTAVAIL:   return RESULT_ADDRNOTAVAIL;
            case ECONNREFUSED:    return RESULT_CONNREFUSED;
            case EADDRINUSE:      return RESULT_ADDRINUSE;
            case ECONNABORTED:    return RESULT_CONNABORTED;
            case EINPROGRESS:     return RESULT_INPROGRESS;
        }
        dmLogError("%s( %d ): SOCKET: Unknown result code %d", file, line, error);
        return RESULT_UNKNOWN;
    }

    int GetSocketLastError()
    {
        return errno;
    }

    static int NativeDomain(Domain domain)
    {
        switch (domain)
        {
            case DOMAIN_IPV4: return AF_INET;
            case DOMAIN_IPV6: return AF_INET6;
            default:          return AF_UNSPEC;
        }
    }

    static int NativeType(Type type)
    {
        switch (type)
        {
            case TYPE_STREAM: return SOCK_STREAM;
            case TYPE_DGRAM:  return SOCK_DGRAM;
        }
        return 0;
    }

    static int NativeProtocol(Protocol protocol)
    {
        switch (protocol)
        {
            case PROTOCOL_TCP: return IPPROTO_TCP;
            case PROTOCOL_UDP: return IPPROTO_UDP;
        }
        return 0;
    }

    // *socket is written on every path: INVALID_SOCKET_HANDLE for an unknown domain, the negative
    // return of the system call when that fails, else the new descriptor.
    Result New(Domain domain, Type type, Protocol protocol, Socket* socket)
    {
        if (domain == DOMAIN_UNKNOWN)
        {
            *socket = INVALID_SOCKET_HANDLE;
            return RESULT_AFNOSUPPORT;
        }
        Socket s = ::socket(NativeDomain(domain), NativeType(type), NativeProtocol(protocol));
        *socket = s;
        if (s < 0)
            return DM_SOCKET_ERROR();
#ifdef SO_NOSIGPIPE
        // With this option a write to a closed peer reports EPIPE instead of raising SIGPIPE,
        // whose default action ends the process. Where the option does not exist, Send passes a
        // flag for each call instead.
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
#endif
        return RESULT_OK;
    }

    // After a successful close the system may hand the same number to a new descriptor, so no copy
    // of the handle may be used again.
    Result Delete(Socket socket)
    {
        if (socket == INVALID_SOCKET_HANDLE)
            return RESULT_BADF;
        if (close(socket) < 0)
            return DM_SOCKET_ERROR();
        return RESULT_OK;
    }

    // The socket's local address family; DOMAIN_NONE (logged) when unreadable.
    static Domain SocketDomain(Socket socket)
    {
        struct sockaddr_storage sa;
        socklen_t length = sizeof(sa);
        memset(&sa, 0, sizeof(sa));
        // The family can be read before the socket is bound or connected, which lets Connect and
        // Bind rely on it for a new socket.
        if (getsockname(socket, (struct sockaddr*)&sa, &length) < 0)
        {
            // errno is converted before the logging call, which may change it.
            Result r = DM_SOCKET_ERROR();
            dmLogError("Failed to retrieve address family (%d): %s", (int)r, ResultToString(r));
            return DOMAIN_NONE;
        }
        if (sa.ss_family == AF_INET)
            return DOMAIN_IPV4;
        if (sa.ss_family == AF_INET6)
            return DOMAIN_IPV6;
        // A socket of another family, such as a Unix-domain one, is kept apart from the
        // DOMAIN_NONE of a failed call.
        return DOMAIN_UNKNOWN;
    }

    // Also false when the family cannot be read, so false does not imply IPv6.
    bool IsSocketIPv4(Socket socket)
    {
        return SocketDomain(socket) == DOMAIN_IPV4;
    }

    bool IsSocketIPv6(Socket socket)
    {
        return SocketDomain(socket) == DOMAIN_IPV6;
    }

    // Builds the system address for a socket of the given family; false for
    // a family that is neither IPv4 nor IPv6.
    static bool ToNative(Domain socket_domain, const Address& address, int port, struct sockaddr_storage* sa, socklen_t* length)
    {
        // Clears the fields not set below as well; for IPv6 the flow information and scope id stay
        // 0.
        memset(sa, 0, sizeof(*sa));
        if (socket_domain == DOMAIN_IPV4)
        {
            // The address must be of the socket's own family: an IPv4 address for an IPv6 socket
            // stops here and is not mapped.
            dmAssert(address.m_family == DOMAIN_IPV4);
            struct sockaddr_in* in = (struct sockaddr_in*)sa;
            in->sin_family = AF_INET;
            in->sin_port = htons((uint16_t)port);
            // Both sides hold network byte order, so only the port needs converting.
            in->sin_addr.s_addr = address.m_address[3];
            *length = sizeof(*in);
            return true;
        }
        if (socket_domain == DOMAIN_IPV6)
        {
            dmAssert(address.m_family == DOMAIN_IPV6);
            struct sockaddr_in6* in6 = (struct sockaddr_in6*)sa;
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons((uint16_t)port);
            memcpy(&in6->sin6_addr, address.m_address, sizeof(in6->sin6_addr));
            *length = sizeof(*in6);
            return true;
        }
        return false;
    }

    // Reads a system address into address and port; false for another family.
    static bool FromNative(const struct sockaddr_storage* sa, Address* address, uint16_t* port)
    {
        *address = Address();
        if (sa->ss_family == AF_INET)
        {
            const struct sockaddr_in* in = (const struct sockaddr_in*)sa;
            address->m_family = DOMAIN_IPV4;
            address->m_address[3] = in->sin_addr.s_addr;
            if (port)
                *port = ntohs(in->sin_port);
            return true;
        }
        if (sa->ss_family == AF_INET6)
        {
            const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)sa;
            address->m_family = DOMAIN_IPV6;
            memcpy(address->m_address, &in6->sin6_addr, sizeof(address->m_address));
            if (port)
                *port = ntohs(in6->sin6_port);
            return true;
        }
        // The address stays as reset above, with DOMAIN_NONE, and *port is not written.
        return false;
    }

    Result Connect(Socket socket, Address address, int port)
    {
        struct sockaddr_storage sa;
        socklen_t length;
        // sa and length are filled only when this succeeds, so the early return must come before
        // their use.
        if (!ToNative(SocketDomain(socket), address, port, &sa, &length))
        {
            dmLogError("Failed to connect to remote host, unsupported address family!");
            return RESULT_AFNOSUPPORT;
        }
        if (connect(socket, (struct sockaddr*)&sa, length) < 0)
        {
            Result r = DM_SOCKET_ERROR();
            // A non-blocking socket is still connecting at this point. RESULT_OK then means only
            // that the attempt has started; the caller has to wait until the socket is writable
            // and learns of a failure later.
            if (r != RESULT_INPROGRESS && r != RESULT_WOULDBLOCK)
                return r;
        }
        return RESULT_OK;
    }

    // Port 0 lets the system pick a free port, which GetName then reports.
    Result Bind(Socket socket, Address address, int port)
    {
        struct sockaddr_storage sa;
        socklen_t length;
        if (!ToNative(SocketDomain(socket), address, port, &sa, &length))
        {
            dmLogError("Failed to bind socket, unsupported address family!");
            return RESULT_AFNOSUPPORT;
        }
        if (bind(socket, (struct sockaddr*)&sa, length) < 0)
            return DM_SOCKET_ERROR();
        return RESULT_OK;
    }

    Result Listen(Socket socket, int backlog)
    {
        if (listen(socket, backlog) < 0)
            return DM_SOCKET_ERROR();
        return RESULT_OK;
    }

    Result Shutdown(Socket socket, ShutdownType how)
    {
        int native;
        switch (how)
        {
            case SHUTDOWNTYPE_WRITE:     native = SHUT_WR; break;
            case SHUTDOWNTYPE_READWRITE: native = SHUT_RDWR; break;
            // A value other than the two above shuts down the reading side.
            default:                     native = SHUT_RD; break;
        }
        if (shutdown(socket, native) < 0)
            return DM_SOCKET_ERROR();
        return RESULT_OK;
    }

    Result Accept(Socket socket, Address* address, Socket* accepted)
    {
        Domain domain = SocketDomain(socket);
        // Checked before accept, so that no connection is taken from the queue whose peer address
        // could not be reported.
        if (domain != DOMAIN_IPV4 && domain != DOMAIN_IPV6)
        {
            dmLogError("Failed to accept connections, unsupported address family!");
            return RESULT_AFNOSUPPORT;
        }
        struct sockaddr_storage sa;
        // The length goes in as the room for the peer's address and comes back as the size used.
        socklen_t length = domain == DOMAIN_IPV4 ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
        memset(&sa, 0, sizeof(sa));
        Socket s = accept(socket, (struct sockaddr*)&sa, &length);
        *accepted = s;
        if (s < 0)
            return DM_SOCKET_ERROR();
        // The family was checked above, so the return value is not looked at. *address is written
        // only on this successful path, while *accepted holds a negative value after a failed
        // accept.
        FromNative(&sa, address, 0);
        return RESULT_OK;
    }

    // Socket time-outs and would-block look the same to callers.
    static Result TransferError(Result r)
    {
        // An expired SO_SNDTIMEO or SO_RCVTIMEO normally arrives as EWOULDBLOCK. Folding
        // RESULT_TIMEDOUT into the same code leaves callers of Send and Receive one value to test
        // for "try again".
        return r == RESULT_TIMEDOUT ? RESULT_WOULDBLOCK : r;
    }

    // The system may take fewer bytes than asked: with length 1000 and *sent 400, the caller goes
    // on with 600 bytes from buffer + 400. On an error *sent is 0.
    Result Send(Socket socket, const void* buffer, int length, int* sent)
    {
        *sent = 0;
#if defined(MSG_NOSIGNAL) && !defined(SO_NOSIGPIPE)
        // No per-socket option here: a closed peer gives RESULT_PIPE, not a signal.
        const int flags = MSG_NOSIGNAL;
#else
        const int flags = 0;
#endif
        ssize_t n = send(socket, buffer, (size_t)length, flags);
        if (n < 0)
            return TransferError(DM_SOCKET_ERROR());
        *sent = (int)n;
        return RESULT_OK;
    }

    // On a TCP socket RESULT_OK with *received 0, for a length above 0, means the peer has closed
    // its sending side. An error also leaves 0 there, so the result must be tested first.
    Result Receive(Socket socket, void* buffer, int length, int* received)
    {
        *received = 0;
        ssize_t n = recv(socket, buffer, (size_t)length, 0);
        if (n < 0)
            return TransferError(DM_SOCKET_ERROR());
        *received = (int)n;
        return RESULT_OK;
    }

    // Reports the local end, not the peer. port may be null, address may not.
    Result GetName(Socket socket, Address* address, uint16_t* port)
    {
        struct sockaddr_storage sa;
        socklen_t length = sizeof(sa);
        memset(&sa, 0, sizeof(sa));
        if (getsockname(socket, (struct sockaddr*)&sa, &length) < 0)
            return DM_SOCKET_ERROR();
        if (!FromNative(&sa, address, port))
        {
            dmLogError("Failed to retrieve socket information, unsupported address family!");
            return RESULT_AFNOSUPPORT;
        }
        return RESULT_OK;
    }

    Result SetBlocking(Socket socket, bool blocking)
    {
        int flags = fcntl(socket, F_GETFL, 0);
        if (flags < 0)
            return DM_SOCKET_ERROR();
        // Only the one bit changes; the other status flags read above are written back as they
        // were.
        flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
        if (fcntl(socket, F_SETFL, flags) < 0)
            return DM_SOCKET_ERROR();
        return RESULT_OK;
    }

    static Result SetOption(Socket socket, int level, int name, const void* value, socklen_t length)
    {
        if (setsockopt(socket, level, name, value, length) < 0)
            return DM_SOCKET_ERROR();
        return RESULT_OK;
    }

    // With the option on, small writes go out without waiting for earlier data to be acknowledged.
    Result SetNoDelay(Socket socket, bool no_delay)
    {
        int on = no_delay ? 1 : 0;
        return SetOption(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }

    // To affect a bind, call this before Bind. When the second option fails its error is returned,
    // but the first stays set.
    Result SetReuseAddress(Socket socket, bool reuse)
    {
        int on = reuse ? 1 : 0;
        Result r = SetOption(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (r != RESULT_OK)
            return r;
        return SetOption(socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    }

    static Result SetTimeout(Socket socket, int name, uint64_t timeout)
    {
        struct timeval tv;
        // The time-out is in microseconds: 2500000 becomes 2 s and 500000 us. 0 gives a zero
        // timeval, which means waiting without limit.
        tv.tv_sec = (time_t)(timeout / 1000000);
        tv.tv_usec = (suseconds_t)(timeout % 1000000);
        return SetOption(socket, SOL_SOCKET, name, &tv, sizeof(tv));
    }

    Result SetSendTimeout(Socket socket, uint64_t timeout)
    {
        return SetTimeout(socket, SO_SNDTIMEO, timeout);
    }

    Result SetReceiveTimeout(Socket socket, uint64_t timeout)
    {
        return SetTimeout(socket, SO_RCVTIMEO, timeout);
    }

    // The text is a heap copy that the caller releases with free. Null comes back for an
    // unsupported family and for a failed conversion or copy.
    char* AddressToIPString(Address address)
    {
        // The IPv6 maximum covers the shorter IPv4 text as well, terminator included.
        char text[INET6_ADDRSTRLEN];
        const char* converted = 0;
        if (address.m_family == DOMAIN_IPV4)
            converted = inet_ntop(AF_INET, &address.m_address[3], text, sizeof(text));
        else if (address.m_family == DOMAIN_IPV6)
            converted = inet_ntop(AF_INET6, address.m_address, text, sizeof(text));
        else
        {
            dmLogError("Failed to convert address from binary, unsupported address family!");
            return 0;
        }
        return converted ? strdup(text) : 0;
    }

    // Blocks for as long as the resolver does. The first entry of a wanted family wins, so the
    // resolver's order decides between several addresses. *address is reset at the start and stays
    // so when nothing is found.
    Result GetHostByName(const char* name, Address* address, bool ipv4, bool ipv6)
    {
        *address = Address();

        struct addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        // Naming one socket type keeps getaddrinfo from listing an address once for each type.
        hints.ai_socktype = SOCK_STREAM;
        // A single wanted family narrows the query. Both flags or neither ask for any family, and
        // the loop below filters by the flags, so with neither set nothing matches.
        if (ipv4 && !ipv6)
            hints.ai_family = AF_INET;
        else if (ipv6 && !ipv4)
            hints.ai_family = AF_INET6;
        else
            hints.ai_family = AF_UNSPEC;

        struct addrinfo* list = 0;
        Resolver resolver = g_Resolver.load();
        // Each resolver error, a temporary one included, becomes RESULT_HOST_NOT_FOUND, as does a
        // success with an empty list.
        if (resolver(name, &hints, &list) != 0 || !list)
        {
            if (list)
                freeaddrinfo(list);
            return RESULT_HOST_NOT_FOUND;
        }

        Result result = RESULT_HOST_NOT_FOUND;
        for (struct addrinfo* it = list; it; it = it->ai_next)
        {
            if ((it->ai_family == AF_INET && ipv4) || (it->ai_family == AF_INET6 && ipv6))
            {
                struct sockaddr_storage sa;
                memset(&sa, 0, sizeof(sa));
                // The copy gives FromNative a full-size, aligned and zero-filled structure, and
                // the bound keeps a longer entry from overrunning it.
                memcpy(&sa, it->ai_addr, it->ai_addrlen < sizeof(sa) ? it->ai_addrlen : sizeof(sa));
                if (FromNative(&sa, address, 0))
                {
                    result = RESULT_OK;
                    break;
                }
            }
        }
        freeaddrinfo(list);
        return result;
    }

    // An IPv4 or IPv6 address literal needs no lookup. False when name is
    // none; otherwise *result tells whether the literal's family was asked for.
    static bool LookupLiteral(const char* name, Address* address, bool ipv4, bool ipv6, Result* result)
    {
        struct sockaddr_storage sa;
        memset(&sa, 0, sizeof(sa));
        struct sockaddr_in* sa4 = (struct sockaddr_in*)&sa;
        struct sockaddr_in6* sa6 = (struct sockaddr_in6*)&sa;
        // "::1" with only ipv4 set is a literal of the wrong family: the function returns true
        // with RESULT_HOST_NOT_FOUND, so the caller starts no lookup, and *address stays reset.
        bool wanted;
        if (inet_pton(AF_INET, name, &sa4->sin_addr) == 1)
        {
            sa4->sin_family = AF_INET;
            wanted = ipv4;
        }
        else if (inet_pton(AF_INET6, name, &sa6->sin6_addr) == 1)
        {
            sa6->sin6_family = AF_INET6;
            wanted = ipv6;
        }
        else
            return false;
        *address = Address();
        *result = wanted && FromNative(&sa, address, 0) ? RESULT_OK : RESULT_HOST_NOT_FOUND;
        return true;
    }

    // Shared by a timed lookup's caller and its helper thread; whichever
    // increments m_Done second frees it. The helper raises m_Finished under
    // m_Mutex and wakes the caller.
    struct LookupRecord
    {
        // Starts at 0, so fetch_add returns 0 to the first side that leaves and 1 to the second. A
        // caller that saw m_Finished does not increment; it joins the helper and frees the record
        // itself.
        std::atomic<uint32_t>   m_Done;
        // The record's own copy, since the caller's string may be gone while an abandoned lookup
        // still reads it.
        char*                   m_Name;
        // This and m_Result are written by the helper without the mutex, so the caller reads them
        // only after joining it.
        Address                 m_Address;
        Result                  m_Result;
        bool                    m_IPv4;
        bool                    m_IPv6;
        bool                    m_Finished;
        std::mutex              m_Mutex;
        std::condition_variable m_Wake;
    };

    static void FreeLookup(LookupRecord* record)
    {
        free(record->m_Name);
        delete record;
    }

    static void LookupThread(void* arg)
    {
        LookupRecord* record = (LookupRecord*)arg;
        // Runs without the mutex, so the waiting caller can keep checking its deadline and cancel
        // flag.
        record->m_Result = GetHostByName(record->m_Name, &record->m_Address, record->m_IPv4, record->m_IPv6);
        {
            // This block must end before m_Done is raised: the unlock still touches the record,
            // and FreeLookup would otherwise destroy a locked mutex.
            std::lock_guard<std::mutex> lock(record->m_Mutex);
            record->m_Finished = true;
            record->m_Wake.notify_one();
        }
        // A returned 1 means the caller has given up, which leaves the helper to free the record.
        // With 0 the caller will free it, so the helper must not touch it from here on.
        if (record->m_Done.fetch_add(1, std::memory_order_acq_rel) == 1)
            FreeLookup(record);
    }

    // Waits for the helper until it finishes (true), the deadline (0: none)
    // passes or the cancel flag is raised; the flag is looked at every
    // LOOKUP_POLL_INTERVAL.
    static bool WaitForLookup(LookupRecord* record, uint64_t deadline, int* cancel_flag)
    {
        std::unique_lock<std::mutex> lock(record->m_Mutex);
        for (;;)
        {
            // Tested first, so a finished lookup wins over a raised flag or a passed deadline.
            if (record->m_Finished)
                return true;
            // Relaxed order is enough because no other data is published through the flag. The
            // caller keeps the flag valid until the call returns; the helper never sees it.
            if (cancel_flag && __atomic_load_n(cancel_flag, __ATOMIC_RELAXED) != 0)
                return false;
            uint64_t wait = LOOKUP_POLL_INTERVAL;
            if (deadline)
            {
                uint64_t now = dmTime::GetMonotonicTime();
                if (now >= deadline)
                    return false;
                // With 500 us left the wait is 500 rather than 2000, so the deadline is not
                // overrun by a whole interval.
                if (deadline - now < wait)
                    wait = deadline - now;
            }
            // Gives up the mutex while waiting, which lets the helper set m_Finished. An early or
            // spurious wake-up just goes round the loop again.
            record->m_Wake.wait_for(lock, std::chrono::microseconds(wait));
        }
    }

    // timeout is in microseconds, 0 for no limit, and cancel_flag may be null. A lookup given up,
    // whether by time-out or by cancel, returns RESULT_TIMEDOUT and leaves *address as it was,
    // while the resolver call runs on in the helper.
    Result GetHostByNameT(const char* name, Address* address, uint64_t timeout, int* cancel_flag, bool ipv4, bool ipv6)
    {
        Result literal_result;
        if (LookupLiteral(name, address, ipv4, ipv6, &literal_result))
            return literal_result;
        // Nothing could end the wait early: the helper would only be waited for.
        if (timeout == 0 && cancel_flag == 0)
            return GetHostByName(name, address, ipv4, ipv6);

        // On the heap because it can outlive this call.
        LookupRecord* record = new LookupRecord();
        record->m_Done.store(0);
        record->m_Name = strdup(name);
        dmAssert(record->m_Name != 0);
        record->m_Result = RESULT_HOSTUNREACH;
        record->m_IPv4 = ipv4;
        record->m_IPv6 = ipv6;
        record->m_Finished = false;

        // Taken before the helper starts, so the thread's start-up time counts against the
        // time-out.
        uint64_t deadline = timeout ? dmTime::GetMonotonicTime() + timeout : 0;
        dmThread::Thread thread = dmThread::New(LookupThread, LOOKUP_STACK_SIZE, record, "GetHostByName");

        // A finished helper touches the record no more once joined.
        if (WaitForLookup(record, deadline, cancel_flag) || record->m_Done.fetch_add(1, std::memory_order_acq_rel) != 0)
        {
            // Reached when the helper finished in time, or when the caller gave up but the helper
            // had already raised m_Done from 0 to 1, so that the caller's fetch_add returned 1. In
            // both cases the result is complete and the helper does not free the record.
            dmThread::Join(thread);
            *address = record->m_Address;
            // Copied out before the record is freed.
            Result result = record->m_Result;
            FreeLookup(record);
            return result;
        }
        // The helper frees the record when its lookup returns.
        dmThread::Detach(thread);
        return RESULT_TIMEDOUT;
    }

    // The 6 hardware-address bytes of a link-layer entry, or null.
    static const uint8_t* MacAddress(const struct sockaddr* sa)
    {
#if defined(__linux__)
        if (sa->sa_family != AF_PACKET)
            return 0;
        const struct sockaddr_ll* ll = (const struct sockaddr_ll*)sa;
        // An entry with a shorter address or none counts as having no hardware address.
        return ll->sll_halen >= 6 ? ll->sll_addr : 0;
#else
        if (sa->sa_family != AF_LINK)
            return 0;
        const struct sockaddr_dl* dl = (const struct sockaddr_dl*)sa;
        // The interface name is stored ahead of the address in the same array; LLADDR skips it.
        return dl->sdl_alen >= 6 ? (const uint8_t*)LLADDR(dl) : 0;
#endif
    }

    // Linux, for one, reports an all-zero hardware address for the loopback interface.
    static bool IsZeroMac(const uint8_t* mac)
    {
        static const uint8_t zero[6] = {0, 0, 0, 0, 0, 0};
        return memcmp(mac, zero, sizeof(zero)) == 0;
    }

    // Whether the named interface has a link-layer entry with a non-zero
    // hardware address.
    static bool HasHardwareAddress(struct ifaddrs* list, const char* name)
    {
        // getifaddrs gives one entry per address, so an interface's IP entry does not carry its
        // hardware address; the whole list is searched by name for the link-layer entry.
        for (struct ifaddrs* it = list; it; it = it->ifa_next)
        {
            if (!it->ifa_addr || strcmp(it->ifa_name, name) != 0)
                continue;
            const uint8_t* mac = MacAddress(it->ifa_addr);
            if (mac && !IsZeroMac(mac))
                return true;
        }
        return false;
    }

    // Writes one record per address, not per interface: an interface with a hardware address, one
    // IPv4 and one IPv6 address fills three records of the same name. Interfaces without a
    // non-zero hardware address are left out. A failed query gives *found 0, and entries beyond
    // count are dropped silently.
    void GetIfAddresses(IfAddr* addresses, uint32_t count, uint32_t* found)
    {
        *found = 0;
        struct ifaddrs* list = 0;
        if (getifaddrs(&list) != 0)
            return;

        for (struct ifaddrs* it = list; it && *found < count; it = it->ifa_next)
        {
            // The system may list an interface without an address, and the family is read through
            // this pointer next.
            if (!it->ifa_addr)
                continue;
            int family = it->ifa_addr->sa_family;
            const uint8_t* mac = MacAddress(it->ifa_addr);
            if (family != AF_INET && family != AF_INET6 && !mac)
                continue;
            // Also applied to IP entries, which is what keeps the Linux loopback addresses out of
            // the result.
            if (!HasHardwareAddress(list, it->ifa_name))
                continue;

            IfAddr* entry = &addresses[(*found)++];
            *entry = IfAddr(); // all zero
            dmStrlCpy(entry->m_Name, it->ifa_name, sizeof(entry->m_Name));
            if (it->ifa_flags & IFF_UP)
                entry->m_Flags |= IFADDR_UP;
            if (it->ifa_flags & IFF_RUNNING)
                entry->m_Flags |= IFADDR_RUNNING;

            if (family == AF_INET6)
            {
                entry->m_Flags |= IFADDR_HAS_ADDRESS;
                entry->m_Address.m_family = DOMAIN_IPV6;
                memcpy(entry->m_Address.m_address, &((struct sockaddr_in6*)it->ifa_addr)->sin6_addr, 16);
            }
            else if (family == AF_INET)
            {
                entry->m_Flags |= IFADDR_HAS_ADDRESS;
                entry->m_Address.m_family = DOMAIN_IPV4;
                // Network byte order in the last word, as IPv4() expects; the other words are zero
                // from the reset above.
                entry->m_Address.m_address[3] = ((struct sockaddr_in*)it->ifa_addr)->sin_addr.s_addr;
            }
            else
            {
                entry->m_Flags |= IFADDR_HAS_MAC;
                if (!IsZeroMac(mac))
                    memcpy(entry->m_MacAddress, mac, sizeof(entry->m_MacAddress));
            }
        }
        freeifaddrs(list);
    }

    Selector::Selector()
    {
    }

    dmFileDescriptor::PollEvent SelectorKindToPollEvent(SelectorKind kind)
    {
        switch (kind)
        {
            case SELECTOR_KIND_READ:   return dmFileDescriptor::EVENT_READ;
            case SELECTOR_KIND_WRITE:  return dmFileDescriptor::EVENT_WRITE;
            case SELECTOR_KIND_EXCEPT: return dmFileDescriptor::EVENT_ERROR;
        }
        // Reached only by a value outside the enum; the return below gives the function a value on
        // that path too.
        dmAssert(false);
        return dmFileDescriptor::EVENT_READ;
    }

    void SelectorZero(Selector* selector)
    {
        dmFileDescriptor::PollerReset(&selector->m_Poller);
    }

    void SelectorSet(Selector* selector, SelectorKind kind, Socket socket)
    {
        dmFileDescriptor::PollerSetEvent(&selector->m_Poller, SelectorKindToPollEvent(kind), socket);
    }

    bool SelectorIsSet(Selector* selector, SelectorKind kind, Socket socket)
    {
        return dmFileDescriptor::PollerHasEvent(&selector->m_Poller, SelectorKindToPollEvent(kind), socket);
    }

    Result Select(Selector* selector, int timeout)
    {
        // Microseconds are cut to whole milliseconds: 2500 waits 2 ms, while 999, 0 and negative
        // values become 0.
        int timeout_ms = timeout > 0 ? timeout / 1000 : 0;
        int ready = dmFileDescriptor::Wait(&selector->m_Poller, timeout_ms);
        // errno is read at once, before another call can change it.
        if (ready < 0)
            return NativeToResult(SELECT_LABEL, SELECT_LINE, errno);
        // RESULT_WOULDBLOCK is reported only after a real wait. With a wait of 0 ms the result is
        // RESULT_OK even when nothing is ready, so callers must ask SelectorIsSet before using a
        // socket.
        if (ready == 0 && timeout_ms > 0)
            return RESULT_WOULDBLOCK;
        return RESULT_OK;
    }
}
