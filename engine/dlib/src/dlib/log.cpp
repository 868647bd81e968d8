#include "log.h"

#include "dlib.h"
#include "dm_assert.h"

#include <atomic>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

namespace dmLog
{
    // Bytes written to the log file after which it takes no more lines.
    static const uint32_t MAX_LOG_FILE_SIZE = 0x1FFFFFF;
    static const char TRUNCATION_NOTICE[] = "...\n[Output truncated]\n";

    static std::atomic<int> g_LogLevel(LOG_SEVERITY_USER_DEBUG);
    static std::atomic<uint32_t> g_ListenerCount(0);
    static FILE* g_LogFile = 0;
    static uint32_t g_LogFileSize = 0;

    const char* SeverityName(LogSeverity severity)
    {
        switch (severity)
        {
            case LOG_SEVERITY_DEBUG:
            case LOG_SEVERITY_USER_DEBUG: return "DEBUG";
            case LOG_SEVERITY_INFO:       return "INFO";
            case LOG_SEVERITY_WARNING:    return "WARNING";
            case LOG_SEVERITY_ERROR:      return "ERROR";
            case LOG_SEVERITY_FATAL:      return "FATAL";
        }
        return "UNKNOWN";
    }

    // Formats prefix, message and newline into buffer (MAX_LINE_BUFFER bytes);
    // returns the line length.
    static uint32_t FormatLine(char* buffer, LogSeverity severity, const char* domain, const char* format, va_list args)
    {
        const uint32_t max_text = MAX_LINE_BUFFER - 2; // room for "\n" and NUL
        int prefix = snprintf(buffer, MAX_LINE_BUFFER, "%s:%s: ", SeverityName(severity), domain);
        if (prefix < 0)
            prefix = 0;
        if ((uint32_t)prefix > max_text)
            prefix = max_text;
        int message = vsnprintf(buffer + prefix, MAX_LINE_BUFFER - prefix, format, args);
        uint32_t n = (uint32_t)prefix + (message < 0 ? 0 : (uint32_t)message);
        if (n <= max_text)
        {
            buffer[n] = '\n';
            buffer[n + 1] = 0;
            return n + 1;
        }
        const uint32_t keep = MAX_LINE_BUFFER - sizeof(TRUNCATION_NOTICE); // 3928
        memcpy(buffer + keep, TRUNCATION_NOTICE, sizeof(TRUNCATION_NOTICE));
        return keep + sizeof(TRUNCATION_NOTICE) - 1;
    }

    static void WriteToLogFile(const char* line, uint32_t length)
    {
        if (!g_LogFile || g_LogFileSize > MAX_LOG_FILE_SIZE)
            return;
        fwrite(line, 1, length, g_LogFile);
        fflush(g_LogFile);
        g_LogFileSize += length;
    }

    bool SetLogFile(const char* path)
    {
        if (g_LogFile)
        {
            fclose(g_LogFile);
            g_LogFile = 0;
        }
        g_LogFile = fopen(path, "wb");
        if (g_LogFile)
            LogInternal(LOG_SEVERITY_INFO, "DLIB", "Writing log to: %s", path);
        else
            LogInternal(LOG_SEVERITY_FATAL, "DLIB", "Failed to open log-file '%s'", path);
        return g_LogFile != 0;
    }
}

void dmLogSetLevel(LogSeverity severity)
{
    dmLog::g_LogLevel = severity;
}

void LogInternal(LogSeverity severity, const char* domain, const char* format, ...)
{
    using namespace dmLog;
    if ((int)severity < g_LogLevel.load(std::memory_order_relaxed))
        return;
    bool debug = dLib::IsDebugMode();
    if (!debug && !g_LogFile && g_ListenerCount.load() == 0)
        return;
    dmAssertMsg((int)severity <= LOG_SEVERITY_FATAL, "severity <= LOG_SEVERITY_FATAL");

    char line[MAX_LINE_BUFFER];
    va_list args;
    va_start(args, format);
    uint32_t length = FormatLine(line, severity, domain, format, args);
    va_end(args);

    if (debug)
    {
        syslog(LOG_USER | LOG_NOTICE, "%s", line);
        FILE* out = severity >= LOG_SEVERITY_ERROR ? stderr : stdout;
        fwrite(line, 1, length, out);
        fflush(out);
    }
    WriteToLogFile(line, length);
}
