// The consent-management SDK stand-in: start, downloads, opt-in and opt-out
// records.

#include "consentsdk/consent_sdk.h"

#include <atomic>
#include <mutex>

#include "foundation/call_record.h"
#include "foundation/foundation.h"

namespace ConsentSdk
{
    // Simulates a consent service in memory: calls are logged, and answers come from settings that
    // tests inject. All state sits in one Sdk object behind its mutex, apart from the atomic count
    // of background answers. StartSDK copies the injected answer under the lock and delivers it
    // later through DispatchOn, publishing the location before the completion runs. Consent
    // changes update a map of category statuses, which the status query reads. Completions are
    // called with the mutex released, so they may call back into the SDK.
    const char SALE_OF_DATA_CATEGORY[] = "SDK_SALE_OF_DATA";
}

namespace
{
    const char ALWAYS_ACTIVE_CATEGORY[] = "C0001";

    // The mutex guards every field except m_Pending, which is atomic so that waiting code can poll
    // it without the lock.
    struct Sdk
    {
        std::mutex                     m_Mutex;
        std::string                    m_StartError;
        ConsentSdk::Location           m_StartLocation;
        ConsentSdk::Location           m_Downloaded;
        std::map<std::string, int32_t> m_Categories;
        int32_t                        m_Thread = DISPATCH_CALLING_THREAD;
        CallRecord m_Recorded;
        std::atomic<uint32_t>          m_Pending{0};

        Sdk() { Reset(); }

        // Takes no lock: the constructor runs it before the object is shared, and
        // ConsentStandinReset holds the mutex around it. m_Pending is left alone because
        // background completions still on their way will decrement it, and a zeroed unsigned count
        // would wrap.
        void Reset()
        {
            m_StartError.clear();
            m_StartLocation = ConsentSdk::Location();
            m_StartLocation.m_HasCountry = m_StartLocation.m_HasState = true;
            m_StartLocation.m_Country = "US";
            m_StartLocation.m_State = "CA";
            m_Downloaded = ConsentSdk::Location();
            m_Categories = {{ALWAYS_ACTIVE_CATEGORY, 1}, {"C0002", -1}, {"C0004", -1},
                            {ConsentSdk::SALE_OF_DATA_CATEGORY, -1}};
            m_Thread = DISPATCH_CALLING_THREAD;
            m_Recorded.Clear();
        }
    };

    Sdk& GetSdk()
    {
        static Sdk sdk;
        return sdk;
    }

    // Logs the call and changes the status under one lock, so other threads never see one without
    // the other.
    void SetSaleOfData(Sdk& sdk, const char* line, int32_t status)
    {
        std::lock_guard<std::mutex> lock(sdk.m_Mutex);
        sdk.m_Recorded.Add(line);
        sdk.m_Categories[ConsentSdk::SALE_OF_DATA_CATEGORY] = status;
    }
}

namespace ConsentSdk
{
    ConsentManager* ConsentManager::Shared()
    {
        static ConsentManager manager;
        return &manager;
    }

    void ConsentManager::StartSDK(const std::string& storage_location, const std::string& domain_identifier,
                                  const std::string& language_code, const std::map<std::string, std::string>* params,
                                  const std::string* offline_data, const StartCompletion& completion)
    {
        Sdk& sdk = GetSdk();
        std::string error;
        Location location;
        int32_t thread;
        {
            // The answer is fixed at this point: settings changed after StartSDK returns affect
            // later starts, not this one.
            std::lock_guard<std::mutex> lock(sdk.m_Mutex);
            sdk.m_Recorded.Add("start storage=" + storage_location + " domain=" + domain_identifier + " language=" + language_code +
                               " params=" + (params ? std::to_string(params->size()) : "none") +
                               " offline=" + (offline_data ? "data" : "none"));
            error = sdk.m_StartError;
            location = sdk.m_StartLocation;
            thread = sdk.m_Thread;
        }
        // Counted before dispatch, so that a caller polling right after StartSDK can't read zero
        // while the answer is still due. Only background answers are counted; those for the main
        // queue are not.
        if (thread == DISPATCH_BACKGROUND)
            sdk.m_Pending++;
        DispatchOn(thread, [error, location, completion, thread]() {
            Sdk& sdk = GetSdk();
            if (error.empty())
            {
                {
                    // The location is stored before the completion, which can then read it through
                    // LastDownloadedLocation. The inner scope releases the mutex first, because it
                    // is not recursive and that read would otherwise deadlock. A failed start
                    // skips this and keeps the earlier download.
                    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
                    sdk.m_Downloaded = location;
                }
                // The text pointers are only good during the call; the error text belongs to this
                // closure, so a completion that needs it later must copy it.
                completion(200, "{\"culture\":\"en\"}", 0);
            }
            else
                completion(0, 0, error.c_str());
            // Decremented after the completion returns, so a count of zero means that no
            // background completion is still using its captures.
            if (thread == DISPATCH_BACKGROUND)
                sdk.m_Pending--;
        });
    }

    Location ConsentManager::LastDownloadedLocation()
    {
        Sdk& sdk = GetSdk();
        std::lock_guard<std::mutex> lock(sdk.m_Mutex);
        return sdk.m_Downloaded;
    }

    void ConsentManager::OptIntoSaleOfData(const std::function<void()>& completion)
    {
        SetSaleOfData(GetSdk(), "opt_in", 1);
        if (completion)
            completion();
    }

    void ConsentManager::OptOutOfSaleOfData()
    {
        SetSaleOfData(GetSdk(), "opt_out", 0);
    }

    // The change covers the sale-of-data category and any added by ConsentStandinSetCategory, but
    // not the always active one. An unknown code such as 9 is still logged and still completes.
    void ConsentManager::SaveConsent(int32_t interaction, const std::function<void()>& completion)
    {
        Sdk& sdk = GetSdk();
        {
            std::lock_guard<std::mutex> lock(sdk.m_Mutex);
            sdk.m_Recorded.Add("save " + std::to_string(interaction));
            if (interaction == INTERACTION_ALLOW_ALL || interaction == INTERACTION_REJECT_ALL)
                for (auto& category : sdk.m_Categories)
                    if (category.first != ALWAYS_ACTIVE_CATEGORY)
                        category.second = interaction == INTERACTION_ALLOW_ALL ? 1 : 0;
        }
        if (completion)
            completion();
    }

    int32_t ConsentManager::ConsentStatusForCategory(const std::string& category)
    {
        Sdk& sdk = GetSdk();
        std::lock_guard<std::mutex> lock(sdk.m_Mutex);
        sdk.m_Recorded.Add("status " + category);
        // Looks up with find because operator[] would add the unknown category, and a later
        // SaveConsent would then change it.
        auto found = sdk.m_Categories.find(category);
        return found == sdk.m_Categories.end() ? -1 : found->second;
    }
}

void ConsentStandinSetStart(const std::string& error, const ConsentSdk::Location& location)
{
    Sdk& sdk = GetSdk();
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    sdk.m_StartError = error;
    sdk.m_StartLocation = location;
}

void ConsentStandinSetThread(int32_t target)
{
    Sdk& sdk = GetSdk();
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    sdk.m_Thread = target;
}

void ConsentStandinSetCategory(const std::string& category, int32_t status)
{
    Sdk& sdk = GetSdk();
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    sdk.m_Categories[category] = status;
}

uint32_t ConsentStandinPendingAnswers()
{
    return GetSdk().m_Pending;
}

std::vector<std::string> ConsentStandinTakeRecorded()
{
    Sdk& sdk = GetSdk();
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    return sdk.m_Recorded.Take();
}

// Wait for ConsentStandinPendingAnswers to reach zero first, since a successful start still in
// flight would store its location after the reset.
void ConsentStandinReset()
{
    Sdk& sdk = GetSdk();
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    sdk.Reset();
}
