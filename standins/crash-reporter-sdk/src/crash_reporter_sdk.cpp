// The crash-reporter SDK stand-in: every call recorded as one line, the
// latest of them kept.

#include "crashreportersdk/crash_reporter_sdk.h"

#include <stdio.h>

#include <mutex>

#include "foundation/call_record.h"

namespace
{
    std::mutex g_Mutex;
    CallRecord g_Recorded;

    // Writes to standard error under the lock too, so lines from several threads appear there in
    // the order they were recorded.
    void Record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Recorded.Add(line);
        fprintf(stderr, "crash-reporter-sdk: %s\n", line.c_str());
    }

    const char* LevelName(CrashReporterSdk::Level level)
    {
        // Indexed by the enum value, so the names must keep the order of Level, and a new level
        // needs a name here.
        static const char* NAMES[] = {"debug", "info", "warning", "error", "fatal"};
        return NAMES[level];
    }

    std::string Flag(bool on)
    {
        return on ? "1" : "0";
    }

    // Entries come out sorted by key, as the map holds them: number 2 under "a" and text "x" under
    // "b" give "{a=2, b=x}".
    std::string DataText(const std::map<std::string, CrashReporterSdk::DataValue>& data)
    {
        std::string text = "{";
        for (const auto& entry : data)
        {
            // More than the opening brace means an entry came before.
            if (text.size() > 1)
                text += ", ";
            char number[64];
            // 17 significant digits keep every double distinct, so 0.1 reads 0.10000000000000001.
            snprintf(number, sizeof(number), "%.17g", entry.second.m_Number);
            text += entry.first + "=" + (entry.second.m_IsNumber ? std::string(number) : entry.second.m_Text);
        }
        return text + "}";
    }
}

namespace CrashReporterSdk
{
    void Scope::SetTag(const std::string& key, const std::string& value)
    {
        Record("tag " + key + "=" + value);
    }

    void StartWithOptions(const std::function<void(Options&)>& configure)
    {
        Options options;
        // Runs before the line is built; options the callback leaves alone are recorded with their
        // defaults.
        configure(options);
        Record("start dsn=" + options.m_Dsn + " debug=" + Flag(options.m_Debug) +
               " oom=" + Flag(options.m_EnableOutOfMemoryTracking) +
               " sessions=" + Flag(options.m_EnableAutoSessionTracking) + " environment=" + options.m_Environment +
               " release=" + options.m_ReleaseName);
    }

    void Crash()
    {
        Record("crash");
    }

    void SetUser(const std::string& user_id)
    {
        Record("user " + user_id);
    }

    void ConfigureScope(const std::function<void(Scope&)>& configure)
    {
        // Recorded first, so tags set by the callback follow this line. The callback runs with the
        // mutex free, which SetTag needs.
        Record("configure scope");
        Scope scope;
        configure(scope);
    }

    void AddBreadcrumb(const Breadcrumb& b)
    {
        Record(std::string("breadcrumb ") + LevelName(b.m_Level) + " type=" + b.m_Type + " category=" + b.m_Category +
               " message=" + b.m_Message + " data=" + DataText(b.m_Data));
    }
}

std::vector<std::string> CrashReporterSdkRecorded()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Recorded.Lines();
}

void CrashReporterSdkClearRecorded()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Recorded.Clear();
}
