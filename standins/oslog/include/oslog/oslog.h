#ifndef OSLOG_OSLOG_H
#define OSLOG_OSLOG_H

// Stand-in for the unified system log: the default log's lines, kept in
// memory for whoever reads the device's log (tests, the stand-in kit) and
// echoed to the standard error as "os_log: <line>". Any thread.

#include <stdint.h>

#include <string>

enum os_log_type_t : uint8_t
{
    OS_LOG_TYPE_DEFAULT = 0x00,
    OS_LOG_TYPE_INFO    = 0x01,
    OS_LOG_TYPE_DEBUG   = 0x02,
    OS_LOG_TYPE_ERROR   = 0x10,
    OS_LOG_TYPE_FAULT   = 0x11,
};

// printf formats; the line is cut at 1023 bytes.
void os_log_with_type(os_log_type_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));
#define os_log(...) os_log_with_type(OS_LOG_TYPE_DEFAULT, __VA_ARGS__)

// The lines written since the start or the last clear, oldest first; at
// most the newest 1024 are kept.
uint32_t OSLogStandinLineCount();
std::string OSLogStandinLine(uint32_t index);
// Occurrences of lines equal to text.
uint32_t OSLogStandinCount(const char* text);
void OSLogStandinClear();

#endif
