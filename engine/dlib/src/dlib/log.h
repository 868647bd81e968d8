#ifndef DM_LOG_H
#define DM_LOG_H

#include <stdint.h>

// One log facility for the whole program. A line is "SEVERITY:DOMAIN: text".

enum LogSeverity
{
    LOG_SEVERITY_DEBUG      = 0,
    LOG_SEVERITY_USER_DEBUG = 1,
    LOG_SEVERITY_INFO       = 2,
    LOG_SEVERITY_WARNING    = 3,
    LOG_SEVERITY_ERROR      = 4,
    LOG_SEVERITY_FATAL      = 5,
};

void LogInternal(LogSeverity severity, const char* domain, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void dmLogSetLevel(LogSeverity severity);

namespace dmLog
{
    // Size of the formatting buffer; lines longer than this are truncated.
    const uint32_t MAX_LINE_BUFFER = 3952;

    struct LogParams
    {
    };

    typedef void (*FLogListener)(LogSeverity severity, const char* domain, const char* formatted_string);

    // Creates the "@log" message socket and the "log" thread that serves
    // listeners and, in debug mode only, the TCP clients of the log server
    // (port from DM_LOG_PORT, 1-65534, else any free port).
    void LogInitialize(const LogParams* params);
    // Stops the thread, closes clients, server and the log file.
    void LogFinalize();
    bool SetLogFile(const char* path);

    // At most 32 listeners; they run on the log thread, last registered
    // first, and receive the domain cut to 14 characters.
    void RegisterLogListener(FLogListener listener);
    void UnregisterLogListener(FLogListener listener);

    // Lines posted to the log thread and not yet handled.
    uint32_t GetPendingCount();

    // The severity name printed in lines ("DEBUG" for both debug severities).
    const char* SeverityName(LogSeverity severity);
}

void dmLogRegisterListener(dmLog::FLogListener listener);
void dmLogUnregisterListener(dmLog::FLogListener listener);

#ifndef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "DLIB"
#endif

#define dmLogDebug(format, ...)     LogInternal(LOG_SEVERITY_DEBUG, DLIB_LOG_DOMAIN, format, ##__VA_ARGS__)
#define dmLogUserDebug(format, ...) LogInternal(LOG_SEVERITY_USER_DEBUG, DLIB_LOG_DOMAIN, format, ##__VA_ARGS__)
#define dmLogInfo(format, ...)      LogInternal(LOG_SEVERITY_INFO, DLIB_LOG_DOMAIN, format, ##__VA_ARGS__)
#define dmLogWarning(format, ...)   LogInternal(LOG_SEVERITY_WARNING, DLIB_LOG_DOMAIN, format, ##__VA_ARGS__)
#define dmLogError(format, ...)     LogInternal(LOG_SEVERITY_ERROR, DLIB_LOG_DOMAIN, format, ##__VA_ARGS__)
#define dmLogFatal(format, ...)     LogInternal(LOG_SEVERITY_FATAL, DLIB_LOG_DOMAIN, format, ##__VA_ARGS__)

// Log-once forms for call sites that could repeat every frame.
#define dmLogOnce(severity, format, ...)                                        \
    do {                                                                        \
        static bool dm_log_once_done = false;                                   \
        if (!dm_log_once_done) {                                                \
            dm_log_once_done = true;                                            \
            LogInternal(severity, DLIB_LOG_DOMAIN, format, ##__VA_ARGS__);      \
        }                                                                       \
    } while (0)

#define dmLogOnceInfo(format, ...)    dmLogOnce(LOG_SEVERITY_INFO, format, ##__VA_ARGS__)
#define dmLogOnceWarning(format, ...) dmLogOnce(LOG_SEVERITY_WARNING, format, ##__VA_ARGS__)
#define dmLogOnceError(format, ...)   dmLogOnce(LOG_SEVERITY_ERROR, format, ##__VA_ARGS__)

#endif
