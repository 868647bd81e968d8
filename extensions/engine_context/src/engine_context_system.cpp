// Device facts from the Linux system: sysfs, uname, /proc, sysconf and
// statvfs.
#include <dirent.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <utility>

#include "engine_context.h"

namespace dmEngineContext
{
    namespace
    {
        // False covers both a file that cannot be opened and one that does not begin with a
        // number; the value is then left as it was.
        bool ReadNumberFile(const char* path, long long* value)
        {
            FILE* file = fopen(path, "rb");
            if (!file)
                return false;
            bool ok = fscanf(file, "%lld", value) == 1;
            fclose(file);
            return ok;
        }

        // A failed query gives 0, which turns the products built on it into 0, the answer for
        // unknown.
        uint64_t PageSize()
        {
            long size = sysconf(_SC_PAGESIZE);
            return size > 0 ? (uint64_t)size : 0;
        }

        // utime + stime of a /proc stat file, in clock ticks; the fields
        // after the command name (which may hold spaces and parentheses).
        bool ReadStatTicks(const char* path, unsigned long long* ticks, unsigned long long* start_time)
        {
            FILE* file = fopen(path, "rb");
            if (!file)
                return false;
            char line[1024];
            size_t n = fread(line, 1, sizeof(line) - 1, file);
            fclose(file);
            line[n] = 0;
            // The last parenthesis is searched because the name may contain one: in "7 (a) b) R"
            // the first would stop inside the name, the last leads to the state field.
            const char* after = strrchr(line, ')');
            if (!after)
                return false;
            // Fields from 3 on; utime is 14, stime 15, starttime 22.
            unsigned long long utime = 0, stime = 0, start = 0;
            // The starred conversions skip fields 3 to 13 and 16 to 21 and are not counted by
            // sscanf, so a complete line yields exactly 3.
            int matched = sscanf(after + 1,
                                 " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d %llu",
                                 &utime, &stime, &start);
            if (matched != 3)
                return false;
            *ticks = utime + stime;
            if (start_time)
                *start_time = start;
            return true;
        }

        double BootSeconds()
        {
            struct timespec t;
            // The kernel counts a process's start time from boot with suspended time included, and
            // so does this clock. CLOCK_MONOTONIC leaves suspension out and could not be
            // subtracted from it.
            clock_gettime(CLOCK_BOOTTIME, &t);
            return t.tv_sec + t.tv_nsec * 1e-9;
        }

        // What one CpuUsage call leaves for the next. There is one copy per process and no lock,
        // hence the main-thread rule.
        struct CpuUsageState
        {
            bool                             m_Started = false;
            double                           m_LastTime = 0; // seconds since boot
            std::map<long, unsigned long long> m_Ticks;       // by thread id
        };
        CpuUsageState g_CpuUsage;
    }

    int32_t CpuCoresNumber()
    {
        DIR* dir = opendir("/sys/devices/system/cpu");
        if (!dir)
            return 0;
        // The set merges hardware threads of one core: cpu0 and cpu4 both at (0, 0) count once,
        // while (0, 0) and (1, 0) are cores of two packages.
        std::set<std::pair<long long, long long>> cores;
        while (struct dirent* entry = readdir(dir))
        {
            const char* name = entry->d_name;
            // Lets cpu0 and cpu12 through but not neighbours such as cpufreq and cpuidle.
            if (strncmp(name, "cpu", 3) != 0 || name[3] < '0' || name[3] > '9')
                continue;
            char path[512];
            long long package = 0, core = 0;
            snprintf(path, sizeof(path), "/sys/devices/system/cpu/%s/topology/physical_package_id", name);
            if (!ReadNumberFile(path, &package))
                continue;
            snprintf(path, sizeof(path), "/sys/devices/system/cpu/%s/topology/core_id", name);
            if (!ReadNumberFile(path, &core))
                continue;
            cores.insert(std::make_pair(package, core));
        }
        closedir(dir);
        // The fallback below counts logical processors, so with hardware threads it can exceed the
        // number of cores.
        if (!cores.empty())
            return (int32_t)cores.size();
        // No topology (some sandboxes): the processors the system reports.
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? (int32_t)online : 0;
    }

    const char* CpuType()
    {
        // Static so that the returned pointer outlives the call; the next call writes to the same
        // buffer.
        static struct utsname g_Name;
        if (uname(&g_Name) != 0)
            return "";
        return g_Name.machine;
    }

    uint64_t RamSize()
    {
        long pages = sysconf(_SC_PHYS_PAGES);
        // The page count is widened before multiplying, so the product is formed in 64 bits even
        // where long has 32.
        return pages > 0 ? (uint64_t)pages * PageSize() : 0;
    }

    uint64_t FreeRamSize()
    {
        long pages = sysconf(_SC_AVPHYS_PAGES);
        return pages > 0 ? (uint64_t)pages * PageSize() : 0;
    }

    uint64_t MemoryUsage()
    {
        FILE* file = fopen("/proc/self/statm", "rb");
        if (!file)
            return 0;
        unsigned long long size = 0, resident = 0;
        // The second number is the resident size in pages; the first is read just to get to it.
        // With 4096-byte pages, 1000 of them give 4096000 bytes.
        bool ok = fscanf(file, "%llu %llu", &size, &resident) == 2;
        fclose(file);
        return ok ? resident * PageSize() : 0;
    }

    double CpuUsage()
    {
        const long ticks_per_second = sysconf(_SC_CLK_TCK);
        if (ticks_per_second <= 0)
            return 0;
        CpuUsageState& state = g_CpuUsage;
        if (!state.m_Started)
        {
            unsigned long long ticks = 0, start = 0;
            // If this read fails, m_Started stays false and the next call tries again. On success
            // the interval begins at the process start: 5000 ticks at 100 per second is 50 s after
            // boot.
            if (!ReadStatTicks("/proc/self/stat", &ticks, &start))
                return 0;
            state.m_LastTime = (double)start / ticks_per_second;
            state.m_Started = true;
        }
        DIR* dir = opendir("/proc/self/task");
        if (!dir)
            return 0;
        const double now = BootSeconds();
        std::map<long, unsigned long long> ticks;
        unsigned long long busy = 0;
        while (struct dirent* entry = readdir(dir))
        {
            char* end = 0;
            long tid = strtol(entry->d_name, &end, 10);
            // Passes over "." and "..", which hold no leading digits.
            if (end == entry->d_name || *end != 0)
                continue;
            char path[128];
            snprintf(path, sizeof(path), "/proc/self/task/%ld/stat", tid);
            unsigned long long thread_ticks = 0;
            // A thread can end between the listing and this read; it is then left out and its last
            // ticks are not counted.
            if (!ReadStatTicks(path, &thread_ticks, 0))
                continue;
            ticks[tid] = thread_ticks;
            // Threads unseen so far were born after the previous call.
            std::map<long, unsigned long long>::const_iterator previous = state.m_Ticks.find(tid);
            unsigned long long before = previous != state.m_Ticks.end() ? previous->second : 0;
            // The kernel may reuse a thread id, and the new thread can have fewer ticks than the
            // old one had. The subtraction is unsigned and would wrap to a huge number without
            // this test.
            if (thread_ticks > before)
                busy += thread_ticks - before;
        }
        closedir(dir);
        const double elapsed = now - state.m_LastTime;
        // Replacing the whole map forgets threads that have ended. Ticks and time are stored
        // together, before the early return, so that the next interval starts from one moment for
        // both.
        state.m_Ticks.swap(ticks);
        state.m_LastTime = now;
        // Two calls within one clock step would otherwise divide by zero.
        if (elapsed <= 0)
            return 0;
        // With 100 ticks per second, 150 busy ticks are 1.5 s; over 3 s that gives 0.5. Several
        // busy threads can take the result above 1.
        return ((double)busy / ticks_per_second) / elapsed;
    }

    uint64_t StorageFreeSpace(const char* path)
    {
        struct statvfs info;
        if (!path || statvfs(path, &info) != 0)
            return 0;
        // f_bavail leaves out blocks reserved for privileged users and is counted in units of
        // f_frsize, not f_bsize.
        return (uint64_t)info.f_bavail * (uint64_t)info.f_frsize;
    }

    const char* HomeDirectory()
    {
        const char* home = getenv("HOME");
        // An empty HOME is treated like an unset one. The pointer belongs to the environment, or
        // below to the password library's own storage, so callers use it at once and do not free
        // it.
        if (home && home[0])
            return home;
        struct passwd* entry = getpwuid(getuid());
        return entry ? entry->pw_dir : 0;
    }
}
