// The analytics platform stand-in: core, installation service and analytics.

#include "insightsdk/insight_sdk.h"

#include <stdio.h>

#include <atomic>
#include <mutex>

#include "foundation/call_record.h"
#include "foundation/foundation.h"

namespace
{
    // Plays the analytics platform in memory: calls read or change one shared Platform, and most
    // leave a text line in its record for tests to take. One mutex guards that state, apart from
    // the atomic count of background answers. The first configuration fixes the app's options, and
    // events are recorded after the default parameters are merged in. An installation request
    // copies its prepared answer under the mutex and delivers it on the chosen thread with the
    // mutex released, so answers and thread have to be set before the request.
    struct InstallationAnswer
    {
        bool        m_HasValue = true;
        std::string m_Value;
        std::string m_Error;
    };

    struct Platform
    {
        std::mutex                  m_Mutex;
        bool                        m_Configured = false;
        // Empty until the first configuration, then a copy that later changes to m_DefaultOptions
        // don't reach.
        InsightSdk::Options         m_AppOptions;
        InsightSdk::Options         m_DefaultOptions;
        InsightSdk::Parameters      m_DefaultParameters;
        std::string                 m_InstanceId;
        InstallationAnswer          m_Token;
        InstallationAnswer          m_Id;
        int32_t                     m_Thread = DISPATCH_CALLING_THREAD;
        CallRecord m_Recorded;
        // Atomic because background answers lower it, and InsightStandinPendingAnswers reads it,
        // without taking m_Mutex.
        std::atomic<uint32_t>       m_Pending{0};

        Platform() { Reset(); }
        void Reset();
    };

    Platform& GetPlatform()
    {
        static Platform platform;
        return platform;
    }

    // Takes no lock: InsightStandinReset already holds the mutex, which one thread can't lock
    // twice. m_Pending is left alone because background completions still on their way each take
    // one off; zeroing it would let the unsigned count wrap to 4294967295.
    void Platform::Reset()
    {
        Platform& p = *this;
        p.m_Configured = false;
        p.m_AppOptions = InsightSdk::Options();
        p.m_DefaultOptions = InsightSdk::Options();
        p.m_DefaultOptions.m_ApiKey = "standin-api-key";
        p.m_DefaultOptions.m_AppId = "1:standin:ios";
        p.m_DefaultOptions.m_ProjectId = "standin-project";
        p.m_DefaultParameters.clear();
        p.m_InstanceId = "standin-instance";
        p.m_Token = InstallationAnswer();
        p.m_Token.m_Value = "standin-token";
        p.m_Id = InstallationAnswer();
        p.m_Id.m_Value = "standin-installation";
        p.m_Thread = DISPATCH_CALLING_THREAD;
        p.m_Recorded.Clear();
    }

    // Skips empty options and puts a space before each of the others, so the text joins straight
    // onto the source word: with just the app id "app" set, "configure options" becomes "configure
    // options app_id=app".
    std::string DescribeOptions(const InsightSdk::Options& o)
    {
        const std::pair<const char*, const std::string*> fields[] = {
            {"api_key", &o.m_ApiKey},
            {"app_id", &o.m_AppId},
            {"database_url", &o.m_DatabaseUrl},
            {"messaging_sender_id", &o.m_MessagingSenderId},
            {"project_id", &o.m_ProjectId},
            {"storage_bucket", &o.m_StorageBucket},
        };
        std::string text;
        for (const auto& field : fields)
            if (!field.second->empty())
                text += std::string(" ") + field.first + "=" + *field.second;
        return text;
    }

    std::string DescribeValue(const InsightSdk::Value& v)
    {
        switch (v.m_Kind)
        {
            case InsightSdk::Value::KIND_INTEGER:
                return "int:" + std::to_string(v.m_Integer);
            case InsightSdk::Value::KIND_NUMBER:
            {
                // Seventeen significant digits let a double be read back exactly, so 0.1 shows as
                // 0.10000000000000001. The longest finite text, such as -1.2345678901234567e-308,
                // has 24 characters; the 7 of the prefix and the closing null bring it to exactly
                // 32.
                char text[32];
                snprintf(text, sizeof(text), "double:%.17g", v.m_Number);
                return text;
            }
            default:
                return "text:" + v.m_Text;
        }
    }

    std::string DescribeParameters(const InsightSdk::Parameters& parameters)
    {
        std::string text = "{";
        for (const auto& entry : parameters)
        {
            // More than the opening brace means an entry came before; no parameters at all give
            // "{}".
            if (text.size() > 1)
                text += ", ";
            text += entry.first + "=" + DescribeValue(entry.second);
        }
        return text + "}";
    }

    // Locks the mutex itself, so functions that already hold it add to m_Recorded directly
    // instead.
    void Record(const std::string& line)
    {
        Platform& p = GetPlatform();
        std::lock_guard<std::mutex> lock(p.m_Mutex);
        p.m_Recorded.Add(line);
    }

    void ConfigureWith(const InsightSdk::Options& options, const char* source)
    {
        Platform& p = GetPlatform();
        std::lock_guard<std::mutex> lock(p.m_Mutex);
        // Recorded before the check, so a repeated configuration shows in the record though it
        // changes nothing.
        p.m_Recorded.Add(std::string("configure ") + source + DescribeOptions(options));
        if (p.m_Configured)
            return;
        p.m_Configured = true;
        p.m_AppOptions = options;
    }

    // The member pointer picks m_Token or m_Id, so both requests share one path. The answer is
    // copied at request time; setting another one before delivery doesn't alter what this
    // completion gets.
    void AnswerInstallation(const std::string& line, InstallationAnswer Platform::*which,
                            const InsightSdk::InstallationCompletion& completion)
    {
        Platform& p = GetPlatform();
        InstallationAnswer answer;
        int32_t thread;
        {
            std::lock_guard<std::mutex> lock(p.m_Mutex);
            p.m_Recorded.Add(line);
            answer = p.*which;
            thread = p.m_Thread;
        }
        // Counted before the dispatch, since the background thread could otherwise finish first
        // and take the count below zero.
        if (thread == DISPATCH_BACKGROUND)
            p.m_Pending++;
        // Runs without the mutex, so a completion may call the platform again. The texts it
        // receives belong to the block's copy of the answer; a completion that wants to keep them
        // has to copy them.
        DispatchOn(thread, [answer, completion, thread]() {
            if (!answer.m_Error.empty())
                completion(0, answer.m_Error.c_str());
            else
                completion(answer.m_HasValue ? answer.m_Value.c_str() : 0, 0);
            // Lowered after the completion returns, so zero means the background completions have
            // finished, not merely started.
            if (thread == DISPATCH_BACKGROUND)
                GetPlatform().m_Pending--;
        });
    }
}

namespace InsightSdk
{
    Value Value::Text(const std::string& text)
    {
        Value v;
        v.m_Kind = KIND_TEXT;
        v.m_Text = text;
        return v;
    }

    Value Value::Integer(int32_t value)
    {
        Value v;
        v.m_Kind = KIND_INTEGER;
        v.m_Integer = value;
        return v;
    }

    Value Value::Number(double value)
    {
        Value v;
        v.m_Kind = KIND_NUMBER;
        v.m_Number = value;
        return v;
    }

    Options DefaultOptions()
    {
        Platform& p = GetPlatform();
        std::lock_guard<std::mutex> lock(p.m_Mutex);
        return p.m_DefaultOptions;
    }

    bool HasDefaultApp()
    {
        Platform& p = GetPlatform();
        std::lock_guard<std::mutex> lock(p.m_Mutex);
        return p.m_Configured;
    }

    void Configure()
    {
        ConfigureWith(DefaultOptions(), "default");
    }

    void Configure(const Options& options)
    {
        ConfigureWith(options, "options");
    }

    Options DefaultAppOptions()
    {
        Platform& p = GetPlatform();
        std::lock_guard<std::mutex> lock(p.m_Mutex);
        return p.m_AppOptions;
    }

    void InstallationAuthToken(bool force_refresh, const InstallationCompletion& completion)
    {
        AnswerInstallation(std::string("token force=") + (force_refresh ? "1" : "0"), &Platform::m_Token, completion);
    }

    void InstallationID(const InstallationCompletion& completion)
    {
        AnswerInstallation("id", &Platform::m_Id, completion);
    }

    void LogEvent(const std::string& name, const Parameters& parameters)
    {
        Platform& p = GetPlatform();
        std::lock_guard<std::mutex> lock(p.m_Mutex);
        Parameters sent = parameters;
        // A map insert skips keys that are already there, so the event's own value wins: own {a=1}
        // with defaults {a=5, b=2} is sent as {a=1, b=2}.
        sent.insert(p.m_DefaultParameters.begin(), p.m_DefaultParameters.end());
        p.m_Recorded.Add("event " + name + " " + DescribeParameters(sent));
    }

    void SetDefaultEventParameters(const Parameters& parameters)
    {
        Platform& p = GetPlatform();
        std::lock_guard<std::mutex> lock(p.m_Mutex);
        p.m_DefaultParameters = parameters;
        p.m_Recorded.Add("defaults " + DescribeParameters(parameters));
    }

    bool AppInstanceID(std::string* id)
    {
        Platform& p = GetPlatform();
        std::lock_guard<std::mutex> lock(p.m_Mutex);
        // Recorded even when the answer is false; in that case *id is left untouched.
        p.m_Recorded.Add("instance_id");
        if (!p.m_Configured || p.m_InstanceId.empty())
            return false;
        *id = p.m_InstanceId;
        return true;
    }

    void SetUserID(const std::string& id)
    {
        Record("user_id " + id);
    }

    void SetUserProperty(const std::string& name, const std::string& value)
    {
        Record("user_property " + name + "=" + value);
    }

    void ResetAnalyticsData()
    {
        Record("reset");
    }

    void SetAnalyticsCollectionEnabled(bool enabled)
    {
        Record(std::string("collection ") + (enabled ? "on" : "off"));
    }

    void SetConsent(const std::map<ConsentType, ConsentStatus>& consent)
    {
        // Kinds by name, in name order.
        std::map<std::string, std::string> named;
        // Going through a second map sorts by text; the enum order would put ad_user_data first. A
        // status other than granted is written as denied, and an empty map records just "consent".
        for (const auto& entry : consent)
            named[entry.first == CONSENT_TYPE_AD_USER_DATA ? "ad_user_data" : "ad_personalization"] =
                entry.second == CONSENT_STATUS_GRANTED ? "granted" : "denied";
        std::string line = "consent";
        for (const auto& entry : named)
            line += " " + entry.first + "=" + entry.second;
        Record(line);
    }
}

void InsightStandinSetInstallationAnswer(const std::string& kind, bool has_value, const std::string& value,
                                         const std::string& error)
{
    Platform& p = GetPlatform();
    std::lock_guard<std::mutex> lock(p.m_Mutex);
    // A kind other than "token" sets the id answer. A non-empty error takes precedence over the
    // value when the answer is delivered.
    InstallationAnswer& answer = kind == "token" ? p.m_Token : p.m_Id;
    answer.m_HasValue = has_value;
    answer.m_Value = value;
    answer.m_Error = error;
}

void InsightStandinSetThread(int32_t target)
{
    Platform& p = GetPlatform();
    std::lock_guard<std::mutex> lock(p.m_Mutex);
    p.m_Thread = target;
}

void InsightStandinSetDefaultOptions(const InsightSdk::Options& options)
{
    Platform& p = GetPlatform();
    std::lock_guard<std::mutex> lock(p.m_Mutex);
    // Seen by the next Configure() without options; an app already configured keeps what it has.
    p.m_DefaultOptions = options;
}

void InsightStandinSetInstanceID(const std::string& id)
{
    Platform& p = GetPlatform();
    std::lock_guard<std::mutex> lock(p.m_Mutex);
    p.m_InstanceId = id;
}

uint32_t InsightStandinPendingAnswers()
{
    // Counts background answers alone; one waiting on the main queue doesn't show here.
    return GetPlatform().m_Pending;
}

std::vector<std::string> InsightStandinTakeRecorded()
{
    Platform& p = GetPlatform();
    std::lock_guard<std::mutex> lock(p.m_Mutex);
    return p.m_Recorded.Take();
}

void InsightStandinReset()
{
    Platform& p = GetPlatform();
    std::lock_guard<std::mutex> lock(p.m_Mutex);
    p.Reset();
}
