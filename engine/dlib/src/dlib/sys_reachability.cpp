// Host reachability: a resolver thread looks the host up; the answer is read from any thread.

#include "sys.h"

#include "dm_assert.h"
#include "log.h"
#include "thread.h"

#include <atomic>
#include <netdb.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// Host reachability: a resolver thread looks the host name up and tests that
// a route leads to one of its addresses (a datagram socket's connect sends
// nothing), again every RECHECK_INTERVAL_MS. It hands changed flags over;
// the reachability callback runs on the thread that set the host, when that
// thread next asks for the connectivity.
namespace dmSys
{
    static const int RECHECK_INTERVAL_MS = 5000;
    static const uint32_t RESOLVER_STACK_SIZE = 0x40000;
    // Set in a hand-over word while its flags wait for the callback.
    static const uint32_t REPORT_PENDING = 1u << 31;

    // Shared by the thread that set the host, which owns it, and the resolver thread. The host and
    // descriptor are set before the thread starts and stay unchanged until it is joined; only the
    // two atomics change while both run.
    struct ReachabilityRef
    {
        char*                 m_Host;
        int                   m_WakeFd;
        std::atomic<bool>     m_Stop;
        // 0 when nothing is waiting, else REPORT_PENDING with the flags. It holds one report, so a
        // newer one replaces one not yet read.
        std::atomic<uint32_t> m_Report;
        dmThread::Thread      m_Thread;
    };

    static ReachabilityRef* reachability_ref = 0;
    static NetworkConnectivity g_NetworkConnectivity = NETWORK_DISCONNECTED;

    NetworkConnectivity ConnectivityFromReachabilityFlags(uint32_t flags)
    {
        // Flags 1 mean connected and 5 (reachable, cellular) connected by cellular; 3 means
        // disconnected, because a connection would have to be made first.
        if ((flags & REACHABILITY_REACHABLE) == 0 || (flags & REACHABILITY_CONNECTION_REQUIRED) != 0)
            return NETWORK_DISCONNECTED;
        return (flags & REACHABILITY_CELLULAR) ? NETWORK_CONNECTED_CELLULAR : NETWORK_CONNECTED;
    }

    static void ReachabilityCallback(uint32_t flags)
    {
        g_NetworkConnectivity = ConnectivityFromReachabilityFlags(flags);
    }

    // Gives REACHABILITY_REACHABLE or 0. It blocks for as long as the name lookup takes, which is
    // why it runs on the resolver thread.
    static uint32_t ResolveFlags(const char* host)
    {
        struct addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICSERV;
        struct addrinfo* addresses = 0;
        if (getaddrinfo(host, "9", &hints, &addresses) != 0)
            return 0;

        uint32_t flags = 0;
        // The first address with a route settles the answer. A family the system has no socket for
        // is skipped, so a host with IPv4 and IPv6 addresses needs only one of them to work.
        for (struct addrinfo* a = addresses; a && flags == 0; a = a->ai_next)
        {
            int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (s < 0)
                continue;
            if (connect(s, a->ai_addr, a->ai_addrlen) == 0)
                flags = REACHABILITY_REACHABLE;
            close(s);
        }
        freeaddrinfo(addresses);
        return flags;
    }

    static void ResolverThread(void* arg)
    {
        ReachabilityRef* ref = (ReachabilityRef*)arg;
        // No result of ResolveFlags equals this value, so the first lookup is always reported,
        // even when it gives 0.
        uint32_t last = ~0u;
        while (!ref->m_Stop.load())
        {
            uint32_t flags = ResolveFlags(ref->m_Host);
            if (flags != last)
            {
                // The pending bit tells an unreachable host (0x80000000) from no news (0).
                ref->m_Report.store(REPORT_PENDING | flags);
                last = flags;
            }
            struct pollfd wake = {ref->m_WakeFd, POLLIN, 0};
            // Sleeps until the next check or until the descriptor is written to. The descriptor is
            // never read, so a wake-up sent before this call still ends the wait at once.
            poll(&wake, 1, RECHECK_INTERVAL_MS);
        }
    }

    static ReachabilityRef* CreateReachabilityRef(const char* host)
    {
        // Made before anything is allocated, so a failure here has nothing to undo.
        int wake_fd = eventfd(0, EFD_CLOEXEC);
        if (wake_fd < 0)
            return 0;
        ReachabilityRef* ref = new ReachabilityRef();
        ref->m_Host = strdup(host);
        dmAssert(ref->m_Host != 0);
        ref->m_WakeFd = wake_fd;
        ref->m_Stop = false;
        ref->m_Report = 0;
        // Started last, because the thread reads the other fields at once; it does not use
        // m_Thread, which is assigned only after the thread exists.
        ref->m_Thread = dmThread::New(ResolverThread, RESOLVER_STACK_SIZE, ref, "reachability");
        return ref;
    }

    static void ReleaseReachabilityRef(ReachabilityRef* ref)
    {
        // The flag is set before the wake-up, so the woken thread sees it when it tests the loop
        // condition.
        ref->m_Stop = true;
        uint64_t one = 1;
        ssize_t written = write(ref->m_WakeFd, &one, sizeof(one));
        dmAssert(written == (ssize_t)sizeof(one));
        // The thread uses the host and the descriptor until it ends, so both are released only
        // after the join. The join can wait for a lookup still in progress.
        dmThread::Join(ref->m_Thread);
        close(ref->m_WakeFd);
        free(ref->m_Host);
        delete ref;
    }

    void SetNetworkConnectivityHost(const char* host)
    {
        dmAssertMsg(host != 0, "host != 0");
        // The old resolver has ended before the new one starts, so its reports cannot be taken for
        // the new host's. If creation then fails, the reference stays null and queries answer
        // NETWORK_DISCONNECTED.
        if (reachability_ref)
        {
            ReleaseReachabilityRef(reachability_ref);
            reachability_ref = 0;
        }
        reachability_ref = CreateReachabilityRef(host);
        if (!reachability_ref)
            dmLogError("Could not create reachability reference (NULL).");
    }

    NetworkConnectivity GetNetworkConnectivity()
    {
        if (!reachability_ref)
        {
            dmLogError("No connectivity host set, required on iOS.");
            return NETWORK_DISCONNECTED;
        }
        // Reading and clearing in one step keeps a report stored at the same moment from being
        // lost: it is either taken now or left for the next call.
        uint32_t report = reachability_ref->m_Report.exchange(0);
        if (report & REPORT_PENDING)
            ReachabilityCallback(report & ~REPORT_PENDING);
        return g_NetworkConnectivity;
    }
}
