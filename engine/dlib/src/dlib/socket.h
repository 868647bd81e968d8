#ifndef DM_SOCKET_H
#define DM_SOCKET_H

// Sockets: addresses, TCP and UDP, host lookups and select. Any thread (one socket each).

#include <stdint.h>

#include "dlib/file_descriptor.h"

struct addrinfo;

// Thin layer over BSD sockets: IPv4/IPv6 addresses, TCP and UDP sockets on
// plain descriptors, host-name lookup, interface list and readiness waits.
// Every operation answers a Result; the functions keep no shared state.
namespace dmSocket
{
    // A descriptor; -1 means no socket.
    typedef int Socket;
    const Socket INVALID_SOCKET_HANDLE = -1;

    enum Domain : int32_t
    {
        DOMAIN_NONE    = 0,
        DOMAIN_IPV4    = 1,
        DOMAIN_IPV6    = 2,
        DOMAIN_UNKNOWN = 3,
    };

    enum Type : int32_t
    {
        TYPE_STREAM = 0,
        TYPE_DGRAM  = 1,
    };

    enum Protocol : int32_t
    {
        PROTOCOL_TCP = 0,
        PROTOCOL_UDP = 1,
    };

    enum ShutdownType : int32_t
    {
        SHUTDOWNTYPE_READ      = 0,
        SHUTDOWNTYPE_WRITE     = 1,
        SHUTDOWNTYPE_READWRITE = 2,
    };

    enum Result : int32_t
    {
        RESULT_OK             = 0,
        RESULT_ACCES          = -1,
        RESULT_AFNOSUPPORT    = -2,
        RESULT_WOULDBLOCK     = -3,
        RESULT_BADF           = -4,
        RESULT_CONNRESET      = -5,
        RESULT_DESTADDRREQ    = -6,
        RESULT_FAULT          = -7,
        RESULT_HOSTUNREACH    = -8,
        RESULT_INTR           = -9,
        RESULT_INVAL          = -10,
        RESULT_ISCONN         = -11,
        RESULT_MFILE          = -12,
        RESULT_MSGSIZE        = -13,
        RESULT_NETDOWN        = -14,
        RESULT_NETUNREACH     = -15,
        RESULT_NOBUFS         = -17,
        RESULT_NOTCONN        = -20,
        RESULT_NOTSOCK        = -22,
        RESULT_OPNOTSUPP      = -23,
        RESULT_PIPE           = -24,
        RESULT_PROTONOSUPPORT = -25,
        RESULT_PROTOTYPE      = -26,
        RESULT_TIMEDOUT       = -27,
        RESULT_ADDRNOTAVAIL   = -28,
        RESULT_CONNREFUSED    = -29,
        RESULT_ADDRINUSE      = -30,
        RESULT_CONNABORTED    = -31,
        RESULT_INPROGRESS     = -32,
        RESULT_HOST_NOT_FOUND = -100,
        RESULT_TRY_AGAIN      = -101,
        RESULT_NO_RECOVERY    = -102,
        RESULT_NO_DATA        = -103,
        RESULT_UNKNOWN        = -1000,
    };

    // An IPv6 address fills all four words; an IPv4 address is in the last
    // word. Words are in network byte order.
    struct Address
    {
        Address();
        Domain   m_family;
        uint32_t m_address[4];
    };

    bool operator==(const Address& a, const Address& b);
    bool operator!=(const Address& a, const Address& b);

    // The 4-byte IPv4 part / the 16-byte IPv6 part of an address of that family.
    uint32_t* IPv4(Address* address);
    uint32_t* IPv6(Address* address);

    enum IfAddrFlags : uint32_t
    {
        IFADDR_UP          = 1 << 0,
        IFADDR_RUNNING     = 1 << 1,
        IFADDR_HAS_ADDRESS = 1 << 2,
        IFADDR_HAS_MAC     = 1 << 3,
    };

    struct IfAddr
    {
        char     m_Name[128];
        uint32_t m_Flags;
        Address  m_Address;
        uint8_t  m_MacAddress[6];
    };

    Result Initialize();
    Result Finalize();

    // DOMAIN_UNKNOWN gives RESULT_AFNOSUPPORT and stores -1.
    Result New(Domain domain, Type type, Protocol protocol, Socket* socket);
    Result Delete(Socket socket);

    // The address family must match the socket's. An in-progress
    // non-blocking connect counts as success.
    Result Connect(Socket socket, Address address, int port);
    Result Bind(Socket socket, Address address, int port);
    Result Listen(Socket socket, int backlog);
    Result Shutdown(Socket socket, ShutdownType how);
    Result Accept(Socket socket, Address* address, Socket* accepted);

    // One send/receive. The count is 0 unless the call succeeded; a received
    // count of 0 means the peer closed. A socket time-out is reported as
    // RESULT_WOULDBLOCK.
    Result Send(Socket socket, const void* buffer, int length, int* sent);
    Result Receive(Socket socket, void* buffer, int length, int* received);

    // Local address and port (host byte order).
    Result GetName(Socket socket, Address* address, uint16_t* port);
    bool IsSocketIPv4(Socket socket);
    bool IsSocketIPv6(Socket socket);

    Result SetBlocking(Socket socket, bool blocking);
    Result SetNoDelay(Socket socket, bool no_delay);
    // Sets both address and port reuse.
    Result SetReuseAddress(Socket socket, bool reuse);
    // Time-outs in microseconds; 0 means none.
    Result SetSendTimeout(Socket socket, uint64_t timeout);
    Result SetReceiveTimeout(Socket socket, uint64_t timeout);

    // Numeric text of an IPv4 or IPv6 address, allocated; free it with free().
    char* AddressToIPString(Address address);

    // Blocking lookup: the first answer of a wanted family.
    Result GetHostByName(const char* name, Address* address, bool ipv4, bool ipv6);
    // The lookup on a helper thread, which wakes the caller when it is done.
    // timeout in microseconds (0: no limit); a non-zero *cancel_flag gives
    // up. Out of time or cancelled: RESULT_TIMEDOUT. An address literal is
    // converted at once, and without limit or flag the lookup runs on the
    // calling thread.
    Result GetHostByNameT(const char* name, Address* address, uint64_t timeout, int* cancel_flag, bool ipv4, bool ipv6);

    // The function behind the lookups, getaddrinfo without a service by
    // default; its list is freed with freeaddrinfo. Tests install one that
    // blocks or fails; null restores the default.
    typedef int (*Resolver)(const char* name, const struct addrinfo* hints, struct addrinfo** result);
    void SetResolver(Resolver resolver);

    // Fills at most count entries of interfaces that have a hardware address.
    void GetIfAddresses(IfAddr* addresses, uint32_t count, uint32_t* found);

    const char* ResultToString(Result result);
    // Maps a system error number; an unknown one is logged with file and line.
    Result NativeToResult(const char* file, int line, int error);
    int GetSocketLastError();

    enum SelectorKind : int32_t
    {
        SELECTOR_KIND_READ   = 0,
        SELECTOR_KIND_WRITE  = 1,
        SELECTOR_KIND_EXCEPT = 2,
    };

    struct Selector
    {
        Selector();
        dmFileDescriptor::Poller m_Poller;
    };

    dmFileDescriptor::PollEvent SelectorKindToPollEvent(SelectorKind kind);
    void SelectorZero(Selector* selector);
    void SelectorSet(Selector* selector, SelectorKind kind, Socket socket);
    bool SelectorIsSet(Selector* selector, SelectorKind kind, Socket socket);
    // timeout in microseconds, waited in whole milliseconds (negative: 0).
    // Nothing ready after a wait of at least 1 ms: RESULT_WOULDBLOCK.
    Result Select(Selector* selector, int timeout);
}

#endif
