// Network reachability and free volume space, read from the host or injected
// by tests.

#include "systemconfiguration/reachability.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>

#include <atomic>

namespace
{
    // Each injection is a value paired with a flag that says whether it applies. The queries test
    // the flag first and read the host only when it is clear.
    std::atomic<bool>     g_FlagsInjected(false);
    std::atomic<uint32_t> g_InjectedFlags(0);
    std::atomic<bool>     g_FreeInjected(false);
    std::atomic<uint64_t> g_InjectedFree(0);

    // The environment's injections, read once.
    void InjectFromEnvironment()
    {
        // The exchange lets only the first query parse the environment, so a value from there does
        // not return after a test clears it.
        static std::atomic<bool> read(false);
        if (read.exchange(true))
            return;
        // Text that is not a number parses as 0 and is still injected, which reads as not
        // reachable; "262146" (2 + 262144) reads as cellular.
        if (const char* flags = getenv("VK_SC_REACHABILITY_FLAGS"))
            SCStandinInjectFlags((uint32_t)strtoul(flags, 0, 10));
        if (const char* bytes = getenv("VK_SC_FREE_BYTES"))
            SCStandinInjectFreeBytes((uint64_t)strtoull(bytes, 0, 10));
    }

    bool IsCellularName(const char* name)
    {
        return strncmp(name, "wwan", 4) == 0 || strncmp(name, "rmnet", 5) == 0;
    }
}

uint32_t SCNetworkReachabilityGetInternetFlags()
{
    InjectFromEnvironment();
    if (g_FlagsInjected)
        return g_InjectedFlags;
    struct ifaddrs* list = 0;
    if (getifaddrs(&list) != 0)
        return 0;
    bool any = false;
    bool all_cellular = true;
    for (struct ifaddrs* a = list; a; a = a->ifa_next)
    {
        // An entry may have a null address, and an interface has one entry per address, so repeats
        // must not change the result.
        if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6))
            continue;
        unsigned flags = a->ifa_flags;
        if ((flags & IFF_LOOPBACK) || !(flags & IFF_UP) || !(flags & IFF_RUNNING))
            continue;
        any = true;
        all_cellular = all_cellular && IsCellularName(a->ifa_name);
    }
    freeifaddrs(list);
    // all_cellular is still true when nothing qualified, so without this test an offline host
    // would pass as cellular.
    if (!any)
        return 0;
    return kSCNetworkReachabilityFlagsReachable | (all_cellular ? kSCNetworkReachabilityFlagsIsWWAN : 0u);
}

NetworkStatus NetworkStatusFromFlags(uint32_t flags)
{
    if (!(flags & kSCNetworkReachabilityFlagsReachable))
        return NotReachable;
    const uint32_t on_demand = kSCNetworkReachabilityFlagsConnectionRequired | kSCNetworkReachabilityFlagsTransientConnection;
    // Both bits must be set: flags 6 masked with 5 leave 4, so the route counts as Wi-Fi, while 7
    // leaves 5 and is not reachable.
    if ((flags & on_demand) == on_demand)
        return NotReachable;
    return (flags & kSCNetworkReachabilityFlagsIsWWAN) ? ReachableViaWWAN : ReachableViaWiFi;
}

NetworkStatus CurrentReachabilityStatus()
{
    return NetworkStatusFromFlags(SCNetworkReachabilityGetInternetFlags());
}

bool VolumeFreeBytes(const char* path, uint64_t* free_bytes, std::string* error)
{
    InjectFromEnvironment();
    // An injected size succeeds for any path, which is not looked at.
    if (g_FreeInjected)
    {
        *free_bytes = g_InjectedFree;
        return true;
    }
    struct statvfs st;
    if (statvfs(path, &st) != 0)
    {
        if (error)
            *error = strerror(errno);
        // On failure *free_bytes is left unwritten.
        return false;
    }
    *free_bytes = (uint64_t)st.f_bavail * (uint64_t)st.f_frsize;
    return true;
}

void SCStandinInjectFlags(uint32_t flags)
{
    // The value is stored before its flag, so a thread that sees the flag newly set does not read
    // an older value.
    g_InjectedFlags = flags;
    g_FlagsInjected = true;
}

void SCStandinClearFlags()
{
    g_FlagsInjected = false;
}

void SCStandinInjectFreeBytes(uint64_t free_bytes)
{
    g_InjectedFree = free_bytes;
    g_FreeInjected = true;
}

void SCStandinClearFreeBytes()
{
    g_FreeInjected = false;
}
