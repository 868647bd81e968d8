// The unified system log stand-in: lines kept in memory and echoed to standard
// error.

#include "oslog/oslog.h"

#include <stdarg.h>
#include <stdio.h>

#include <deque>
#include <mutex>

namespace
{
    // Formats each message into a fixed buffer, appends it to one shared queue and echoes it to
    // standard error. The readers count, fetch or clear those lines under the same mutex.
    const size_t MAX_LINES = 1024;

    std::mutex& LinesMutex()
    {
        // Never deleted, like the queue below, so code that logs while static objects are
        // destroyed at exit still finds both.
        static std::mutex* mutex = new std::mutex();
        return *mutex;
    }

    std::deque<std::string>& Lines()
    {
        static std::deque<std::string>* lines = new std::deque<std::string>();
        return *lines;
    }
}

void os_log_with_type(os_log_type_t type, const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(LinesMutex());
    std::deque<std::string>& lines = Lines();
    // Each call adds one line, so the size can't pass the limit and an equality test is enough.
    if (lines.size() == MAX_LINES)
        lines.pop_front();
    lines.push_back(line);
    // Still under the mutex, so the echo keeps the queue's order.
    fprintf(stderr, "os_log: %s\n", line);
}

uint32_t OSLogStandinLineCount()
{
    std::lock_guard<std::mutex> lock(LinesMutex());
    return (uint32_t)Lines().size();
}

std::string OSLogStandinLine(uint32_t index)
{
    std::lock_guard<std::mutex> lock(LinesMutex());
    // An index past the end gives an empty string.
    return index < Lines().size() ? Lines()[index] : std::string();
}

uint32_t OSLogStandinCount(const char* text)
{
    std::lock_guard<std::mutex> lock(LinesMutex());
    uint32_t count = 0;
    for (const std::string& line : Lines())
        count += line == text;
    return count;
}

void OSLogStandinClear()
{
    std::lock_guard<std::mutex> lock(LinesMutex());
    Lines().clear();
}
