#ifndef CRASH_REPORTER_SDK_H
#define CRASH_REPORTER_SDK_H

// Stand-in for the crash-reporter SDK: records every call as one text line
// (in order, readable through CrashReporterSdkRecorded: the last 1024, each
// cut at 4096 bytes) and also writes it as "crash-reporter-sdk: <line>" to
// standard error. The test crash is recorded, not performed.

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace CrashReporterSdk
{
    struct Options
    {
        std::string m_Dsn;
        bool        m_Debug = false;
        bool        m_EnableOutOfMemoryTracking = false;
        bool        m_EnableAutoSessionTracking = false;
        std::string m_Environment;
        std::string m_ReleaseName;
    };

    class Scope
    {
    public:
        void SetTag(const std::string& key, const std::string& value);
    };

    enum Level
    {
        LEVEL_DEBUG,
        LEVEL_INFO,
        LEVEL_WARNING,
        LEVEL_ERROR,
        LEVEL_FATAL,
    };

    // Values of a breadcrumb's data map: text, or a number when m_IsNumber.
    struct DataValue
    {
        bool        m_IsNumber = false;
        double      m_Number = 0;
        std::string m_Text;
    };

    struct Breadcrumb
    {
        Level                            m_Level = LEVEL_INFO;
        std::string                      m_Type;
        std::string                      m_Category;
        std::string                      m_Message;
        std::map<std::string, DataValue> m_Data;
    };

    void StartWithOptions(const std::function<void(Options&)>& configure);
    void Crash();
    void SetUser(const std::string& user_id);
    void ConfigureScope(const std::function<void(Scope&)>& configure);
    void AddBreadcrumb(const Breadcrumb& breadcrumb);
}

// The lines recorded since the start (or the last clear), the latest of them.
std::vector<std::string> CrashReporterSdkRecorded();
void CrashReporterSdkClearRecorded();

#endif
