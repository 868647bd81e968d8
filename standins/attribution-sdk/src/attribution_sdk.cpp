// The install-attribution SDK stand-in: recorded calls and deep links resolved
// by tests.

#include "attributionsdk/attribution_sdk.h"

#include <algorithm>
#include <mutex>

#include "foundation/call_record.h"
#include "foundation/foundation.h"

namespace
{
    // Calls that change or send something become text lines in a bounded record, while the stopped
    // flag, customer id and installation identifier are also kept so they can be read back. Deep
    // links go the other way: a test passes a result to AttributionStandinResolve, which copies it
    // and hands it to the installed delegate through m_Workers. One mutex guards the record and
    // the kept values. Delegates are raw pointers, so they must outlive deliveries under way.
    struct Sdk
    {
        std::mutex                          m_Mutex;
        CallRecord m_Recorded;
        bool                                m_HasUID = false;
        std::string                         m_UID;
        std::string                         m_CustomerUserID;
        bool                                m_Stopped = false;
        AttributionSdk::ConversionDelegate* m_Delegate = 0;
        AttributionSdk::DeepLinkDelegate*   m_DeepLinkDelegate = 0;
        DispatchWaitGroup                   m_Workers;
    };

    // Built on first use; C++ runs this initialisation once even when several threads arrive
    // together.
    Sdk& GetSdk()
    {
        static Sdk sdk;
        return sdk;
    }

    // Takes the mutex itself, and std::mutex is not recursive, so a caller must not hold it. The
    // setters therefore record first and lock again for their own value.
    void Record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        GetSdk().m_Recorded.Add(line);
    }

    const char* OnOff(bool value)
    {
        return value ? "on" : "off";
    }
}

namespace AttributionSdk
{
    const char* const OPEN_URL_OPTION_SOURCE_APPLICATION = "UIApplicationOpenURLOptionsSourceApplicationKey";
    const char* const OPEN_URL_OPTION_ANNOTATION = "UIApplicationOpenURLOptionsAnnotationKey";

    Attribution* Attribution::SharedInstance()
    {
        static Attribution instance;
        return &instance;
    }

    void Attribution::SetDevKey(const std::string& key)
    {
        Record("dev_key " + key);
    }

    void Attribution::SetAppleAppID(const std::string& app_id)
    {
        Record("app_id " + app_id);
    }

    void Attribution::WaitForATTUserAuthorization(double timeout_seconds)
    {
        Record("wait_att " + NSNumberText(timeout_seconds));
    }

    void Attribution::SetIsDebug(bool debug)
    {
        // The std::string is needed because two C strings cannot be joined with +.
        Record(std::string("debug ") + OnOff(debug));
    }

    void Attribution::Start()
    {
        Record("start");
    }

    void Attribution::SetIsStopped(bool stopped)
    {
        Record(std::string("stopped ") + OnOff(stopped));
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        GetSdk().m_Stopped = stopped;
    }

    bool Attribution::IsStopped()
    {
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        return GetSdk().m_Stopped;
    }

    void Attribution::SetCustomerUserID(const std::string& id)
    {
        Record("customer_user_id " + id);
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        GetSdk().m_CustomerUserID = id;
    }

    std::string Attribution::CustomerUserID()
    {
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        return GetSdk().m_CustomerUserID;
    }

    void Attribution::LogEvent(const std::string& name, const NSJSONValue& values)
    {
        // Recorded with the members in key order.
        NSJSONValue::Members members = values.GetMembers();
        // Sorts a copy, so the caller's value keeps its order. Members set as price, item are
        // written as {"item":"sword","price":1.5}, which lets tests compare whole lines.
        std::sort(members.begin(), members.end(),
                  [](const NSJSONValue::Members::value_type& a, const NSJSONValue::Members::value_type& b) { return a.first < b.first; });
        NSJSONValue sorted = NSJSONValue::Dictionary();
        for (const auto& member : members)
            sorted.Set(member.first, member.second);
        Record("event " + name + " " + NSJSONSerializationWrite(sorted));
    }

    bool Attribution::GetAttributionUID(std::string* uid)
    {
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        *uid = GetSdk().m_UID;
        // The flag, not the text, tells whether there is an identifier, so an empty one still
        // counts. Without one the caller's string is set to "", so uid must not be null.
        return GetSdk().m_HasUID;
    }

    void Attribution::SetSharingFilterForPartners(const std::vector<std::string>& partners)
    {
        // Partners a and b give "sharing_filter [a,b]", and an empty list gives "sharing_filter
        // []".
        std::string line = "sharing_filter [";
        for (size_t i = 0; i < partners.size(); ++i)
            line += (i ? "," : "") + partners[i];
        Record(line + "]");
    }

    void Attribution::SetConsentData(const ConsentData& consent)
    {
        Record(std::string("consent gdpr=") + OnOff(consent.m_IsUserSubjectToGDPR) +
               " data_usage=" + OnOff(consent.m_HasConsentForDataUsage) +
               " ads_personalization=" + OnOff(consent.m_HasConsentForAdsPersonalization) +
               " ad_storage=" + OnOff(consent.m_HasConsentForAdStorage));
    }

    void Attribution::HandleOpenURL(const std::string& url, const std::map<std::string, std::string>& options)
    {
        std::string line = "open_url " + url;
        // std::map iterates in key order, so the line does not depend on the order in which
        // options were added.
        for (const auto& option : options)
            line += " " + option.first + "=" + option.second;
        Record(line);
    }

    void Attribution::ContinueUserActivity(const std::string& activity_type, const std::string& web_page_url)
    {
        // An empty URL adds nothing, not even a trailing space.
        Record("user_activity " + activity_type + (web_page_url.empty() ? "" : " " + web_page_url));
    }

    void Attribution::SetDelegate(ConversionDelegate* delegate)
    {
        Record(delegate ? "conversion_delegate" : "conversion_delegate none");
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        GetSdk().m_Delegate = delegate;
    }

    void Attribution::SetDeepLinkDelegate(DeepLinkDelegate* delegate)
    {
        // Null removes the delegate and is recorded as a line of its own.
        Record(delegate ? "deep_link_delegate" : "deep_link_delegate none");
        std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
        GetSdk().m_DeepLinkDelegate = delegate;
    }
}

void AttributionStandinSetUID(const char* uid)
{
    std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
    GetSdk().m_HasUID = uid != 0;
    // Building a std::string from a null pointer is undefined, so null is stored as "" with the
    // flag above false.
    GetSdk().m_UID = uid ? uid : "";
}

bool AttributionStandinResolve(const AttributionSdk::DeepLinkResult& result, const AttributionSdk::DeepLink* link, int32_t target)
{
    Sdk& sdk = GetSdk();
    AttributionSdk::DeepLinkDelegate* delegate;
    {
        // The lock covers just the read of the pointer. A delivery on the calling thread runs
        // inside this function, and its delegate could not call the SDK back if the mutex were
        // still held.
        std::lock_guard<std::mutex> lock(sdk.m_Mutex);
        delegate = sdk.m_DeepLinkDelegate;
    }
    if (!delegate)
        return false;
    // The block owns its copies; the result points at the copied link.
    bool has_link = link != 0;
    // The caller's link may be gone before a queued or background delivery runs, so it is copied.
    // A null link becomes an empty DeepLink here, and has_link remembers the difference.
    AttributionSdk::DeepLink kept = link ? *link : AttributionSdk::DeepLink();
    auto block = [delegate, result, has_link, kept]() {
        // Captures are const inside the block, so the pointer is set on a local copy. It is taken
        // here, not at capture, so it points at the link in the running block's own copy; the
        // delegate may use it only during the call. Whatever m_DeepLink the caller's result held
        // is replaced.
        AttributionSdk::DeepLinkResult r = result;
        r.m_DeepLink = has_link ? &kept : 0;
        delegate->DidResolveDeepLink(r);
    };
    // Delivering through the group is what lets AttributionStandinWaitIdle wait for the block.
    sdk.m_Workers.On(target, block);
    return true;
}

void AttributionStandinWaitIdle()
{
    GetSdk().m_Workers.Wait();
}

std::vector<std::string> AttributionStandinTakeRecorded()
{
    std::lock_guard<std::mutex> lock(GetSdk().m_Mutex);
    return GetSdk().m_Recorded.Take();
}

void AttributionStandinReset()
{
    // The wait comes before the lock because a running delivery may need the mutex to finish. It
    // also comes before the clearing, so that such a delivery cannot add lines to the emptied
    // record.
    AttributionStandinWaitIdle();
    Sdk& sdk = GetSdk();
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    sdk.m_Recorded.Clear();
    sdk.m_HasUID = false;
    sdk.m_UID.clear();
    sdk.m_CustomerUserID.clear();
    sdk.m_Stopped = false;
    sdk.m_Delegate = 0;
    sdk.m_DeepLinkDelegate = 0;
}
