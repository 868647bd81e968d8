#ifndef ATTRIBUTION_SDK_H
#define ATTRIBUTION_SDK_H

// Stand-in for the install-attribution SDK. Every call is recorded as one
// text line; tests resolve deep links, which reach the deep-link delegate
// on a chosen thread, found, not found or failed.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace AttributionSdk
{
    class ConversionDelegate
    {
    public:
        virtual ~ConversionDelegate() {}
        virtual void OnConversionDataSuccess(const NSJSONValue& conversion_info) = 0;
        virtual void OnConversionDataFail(const std::string& error) = 0;
    };

    enum DeepLinkResultStatus : int32_t
    {
        DEEP_LINK_NOT_FOUND = 0,
        DEEP_LINK_FOUND     = 1,
        DEEP_LINK_FAILURE   = 2,
    };

    struct DeepLink
    {
        bool        m_HasClickEvent = false;
        NSJSONValue m_ClickEvent;  // a dictionary when present
    };

    struct DeepLinkResult
    {
        int32_t         m_Status = DEEP_LINK_NOT_FOUND;
        const DeepLink* m_DeepLink = 0;   // null: none
        bool            m_HasError = false;
        std::string     m_ErrorDescription;  // the error's localized description
    };

    class DeepLinkDelegate
    {
    public:
        virtual ~DeepLinkDelegate() {}
        virtual void DidResolveDeepLink(const DeepLinkResult& result) = 0;
    };

    struct ConsentData
    {
        bool m_IsUserSubjectToGDPR = false;
        bool m_HasConsentForDataUsage = false;
        bool m_HasConsentForAdsPersonalization = false;
        bool m_HasConsentForAdStorage = false;
    };

    // Keys of the opened-URL options.
    extern const char* const OPEN_URL_OPTION_SOURCE_APPLICATION;
    extern const char* const OPEN_URL_OPTION_ANNOTATION;

    class Attribution
    {
    public:
        static Attribution* SharedInstance();

        void SetDevKey(const std::string& key);
        void SetAppleAppID(const std::string& app_id);
        void WaitForATTUserAuthorization(double timeout_seconds);
        void SetIsDebug(bool debug);
        void Start();
        void SetIsStopped(bool stopped);
        bool IsStopped();
        void SetCustomerUserID(const std::string& id);
        // "" while none is set.
        std::string CustomerUserID();
        void LogEvent(const std::string& name, const NSJSONValue& values);
        // The installation's identifier; false while the SDK has none.
        bool GetAttributionUID(std::string* uid);
        void SetSharingFilterForPartners(const std::vector<std::string>& partners);
        void SetConsentData(const ConsentData& consent);
        void HandleOpenURL(const std::string& url, const std::map<std::string, std::string>& options);
        // activity_type and its web page URL ("" when it has none).
        void ContinueUserActivity(const std::string& activity_type, const std::string& web_page_url);
        void SetDelegate(ConversionDelegate* delegate);          // not owned
        void SetDeepLinkDelegate(DeepLinkDelegate* delegate);    // not owned
    };
}

// The installation identifier the SDK reports (null: none).
void AttributionStandinSetUID(const char* uid);
// A resolved deep link reaches the deep-link delegate on the target thread
// (a DispatchTarget). False when no delegate is installed.
bool AttributionStandinResolve(const AttributionSdk::DeepLinkResult& result, const AttributionSdk::DeepLink* link, int32_t target);
// Waits for deliveries still running on background threads.
void AttributionStandinWaitIdle();
// The latest recorded calls in order ("start", "open_url U", "event E {json}"
// with the members in key order, ...); reading clears the record.
std::vector<std::string> AttributionStandinTakeRecorded();
// No record, identifier, customer id or delegates; not stopped.
void AttributionStandinReset();

#endif
