#ifndef SYSTEMCONFIGURATION_REACHABILITY_H
#define SYSTEMCONFIGURATION_REACHABILITY_H

// Network reachability of the internet route and free space of a volume,
// read from the host (network interfaces, statvfs). Tests inject the flags
// and the free space, in process or for a whole program through the
// environment: VK_SC_REACHABILITY_FLAGS (decimal flags) and
// VK_SC_FREE_BYTES (decimal bytes). An injected value holds until cleared.

#include <stdint.h>
#include <string>

enum SCNetworkReachabilityFlags : uint32_t
{
    kSCNetworkReachabilityFlagsTransientConnection = 1u << 0,
    kSCNetworkReachabilityFlagsReachable           = 1u << 1,
    kSCNetworkReachabilityFlagsConnectionRequired  = 1u << 2,
    kSCNetworkReachabilityFlagsIsWWAN              = 1u << 18,
};

// Flags of the route to any internet address: Reachable when an interface
// other than loopback is up and running with an address; IsWWAN when every
// such interface is a cellular modem ("wwan*", "rmnet*").
uint32_t SCNetworkReachabilityGetInternetFlags();

enum NetworkStatus : int32_t
{
    NotReachable     = 0,
    ReachableViaWWAN = 1,
    ReachableViaWiFi = 2,
};

// The watcher's rule: not reachable unless Reachable is set and not both
// ConnectionRequired and TransientConnection are; then cellular when IsWWAN
// is set, else Wi-Fi.
NetworkStatus NetworkStatusFromFlags(uint32_t flags);
// The status of the internet route now.
NetworkStatus CurrentReachabilityStatus();

// Free bytes of the volume holding path (statvfs: blocks free to
// unprivileged users). False with an error text when the volume cannot be
// queried.
bool VolumeFreeBytes(const char* path, uint64_t* free_bytes, std::string* error);

void SCStandinInjectFlags(uint32_t flags);
void SCStandinClearFlags();
void SCStandinInjectFreeBytes(uint64_t free_bytes);
void SCStandinClearFreeBytes();

#endif
