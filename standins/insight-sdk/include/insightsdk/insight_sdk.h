#ifndef INSIGHT_SDK_H
#define INSIGHT_SDK_H

// Stand-in for the analytics platform: its core (default app, options and
// configuration), its installation service and its analytics. Its latest
// calls are recorded, one text line each; installation requests are answered on a
// chosen thread with a value, no value or an error.

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace InsightSdk
{
    // The six settable options of an app.
    struct Options
    {
        std::string m_ApiKey;
        std::string m_AppId;
        std::string m_DatabaseUrl;
        std::string m_MessagingSenderId;
        std::string m_ProjectId;
        std::string m_StorageBucket;
    };

    // The options of the platform's own configuration (its file).
    Options DefaultOptions();
    bool HasDefaultApp();
    // Configures the default app from the platform's own configuration or
    // from the options given. Only the first configuration takes effect.
    void Configure();
    void Configure(const Options& options);
    // The options the default app was configured with (empty before).
    Options DefaultAppOptions();

    // Installation service: a completion gets the value or the error text
    // (either may be null).
    typedef std::function<void(const char* value, const char* error)> InstallationCompletion;
    void InstallationAuthToken(bool force_refresh, const InstallationCompletion& completion);
    void InstallationID(const InstallationCompletion& completion);

    // An event parameter value: text, 32-bit integer or double.
    struct Value
    {
        enum Kind
        {
            KIND_TEXT,
            KIND_INTEGER,
            KIND_NUMBER,
        };
        Kind        m_Kind = KIND_TEXT;
        std::string m_Text;
        int32_t     m_Integer = 0;
        double      m_Number = 0.0;

        static Value Text(const std::string& text);
        static Value Integer(int32_t value);
        static Value Number(double value);
    };
    typedef std::map<std::string, Value> Parameters;

    enum ConsentType
    {
        CONSENT_TYPE_AD_USER_DATA,
        CONSENT_TYPE_AD_PERSONALIZATION,
    };
    enum ConsentStatus
    {
        CONSENT_STATUS_GRANTED,
        CONSENT_STATUS_DENIED,
    };

    // Analytics. Logged events carry the default parameters set before,
    // overridden by their own.
    void LogEvent(const std::string& name, const Parameters& parameters);
    void SetDefaultEventParameters(const Parameters& parameters);
    // False when the platform has no instance id (not configured, or none
    // was made).
    bool AppInstanceID(std::string* id);
    void SetUserID(const std::string& id);
    void SetUserProperty(const std::string& name, const std::string& value);
    void ResetAnalyticsData();
    void SetAnalyticsCollectionEnabled(bool enabled);
    void SetConsent(const std::map<ConsentType, ConsentStatus>& consent);
}

// How the next installation requests of a kind ("token" or "id") answer:
// the value (has_value false: none) or, when error is not empty, the error.
void InsightStandinSetInstallationAnswer(const std::string& kind, bool has_value, const std::string& value,
                                         const std::string& error);
// Where installation completions run (a DispatchTarget).
void InsightStandinSetThread(int32_t target);
// The platform's own configuration.
void InsightStandinSetDefaultOptions(const InsightSdk::Options& options);
// The app instance id answered once configured (empty: none).
void InsightStandinSetInstanceID(const std::string& id);
// Background completions still on their way.
uint32_t InsightStandinPendingAnswers();
// The latest recorded calls, oldest first, one line each:
//   "configure default|options api_key=.. app_id=.. ..." (set options only)
//   "token force=1", "id"
//   "event NAME {key=text:v, key=int:1, key=double:2.5}" (as sent, defaults merged)
//   "defaults {...}", "user_id ID", "user_property NAME=VALUE", "reset",
//   "collection on|off", "consent ad_personalization=denied ad_user_data=granted"
// Reading clears the record.
std::vector<std::string> InsightStandinTakeRecorded();
// No app, no defaults, no record; answers back to their defaults
// (token "standin-token", id "standin-installation", instance id
// "standin-instance", calling thread).
void InsightStandinReset();

#endif
