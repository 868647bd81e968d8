// The downloader's log calls under the domain "KWDOWNLOADER"; any thread.

#include "kwd_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "dlib/log.h"
#include "dlib/uri.h"

namespace
{
    void Write(LogSeverity severity, const char* format, va_list args)
    {
        // vsnprintf cuts a longer text to this size and still ends it with a zero.
        char text[3952];
        vsnprintf(text, sizeof(text), format, args);
        // The finished text is passed as an argument to "%s", so a percent sign inside it, as in
        // an escaped URL, is not read as a format a second time.
        LogInternal(severity, "KWDOWNLOADER", "%s", text);
    }
}

#define KWD_LOG_FUNCTION(name, severity)     \
    void LogUtils::name(const char* format, ...) \
    {                                        \
        va_list args;                        \
        va_start(args, format);              \
        Write(severity, format, args);       \
        va_end(args);                        \
    }

KWD_LOG_FUNCTION(D, LOG_SEVERITY_DEBUG)
KWD_LOG_FUNCTION(M, LOG_SEVERITY_INFO)
KWD_LOG_FUNCTION(E, LOG_SEVERITY_ERROR)
KWD_LOG_FUNCTION(F, LOG_SEVERITY_FATAL)

std::string LogUtils::Url(const std::string& url)
{
    std::string masked(url.size() + 16, '\0');
    dmURI::MaskForLog(url.c_str(), &masked[0], (uint32_t)masked.size());
    // The buffer was made longer than the URL and filled with zeros; without this cut the unused
    // zeros would stay part of the returned string.
    masked.resize(strlen(masked.c_str()));
    return masked;
}
