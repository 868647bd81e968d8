#ifndef CONSENT_SDK_H
#define CONSENT_SDK_H

// Stand-in for the consent-management SDK: a shared instance that starts
// with a storage location, a domain identifier and a language code, knows
// the location of its last download, records opt-in and opt-out of the
// sale of personal data and the consent saved for banner interactions,
// and answers the consent status of a category. Every call is recorded as
// one text line; the start answers on a chosen thread and fails on request.

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ConsentSdk
{
    // Banner interactions for SaveConsent.
    enum Interaction : int32_t
    {
        INTERACTION_ALLOW_ALL  = 1,
        INTERACTION_REJECT_ALL = 2,
    };

    // The category whose status follows opt-in and opt-out of data sale.
    extern const char SALE_OF_DATA_CATEGORY[];

    struct Location
    {
        bool        m_HasCountry = false;
        std::string m_Country;
        bool        m_HasState = false;
        std::string m_State;
    };

    // status: the download's status (200 on success); response and error
    // are null when absent.
    typedef std::function<void(int32_t status, const char* response, const char* error)> StartCompletion;

    class ConsentManager
    {
    public:
        static ConsentManager* Shared();

        // params and offline_data may be null.
        void StartSDK(const std::string& storage_location, const std::string& domain_identifier,
                      const std::string& language_code, const std::map<std::string, std::string>* params,
                      const std::string* offline_data, const StartCompletion& completion);
        // Empty before a start succeeded.
        Location LastDownloadedLocation();
        void OptIntoSaleOfData(const std::function<void()>& completion);
        void OptOutOfSaleOfData();
        // Sets every known category to accepted (allow all) or rejected
        // (reject all); other codes change nothing.
        void SaveConsent(int32_t interaction, const std::function<void()>& completion);
        // 1 accepted, 0 rejected, -1 unknown, or the value set for it.
        int32_t ConsentStatusForCategory(const std::string& category);
    };
}

// The answer of the next starts: error empty succeeds with the location;
// otherwise the start fails with that error text (status 0).
void ConsentStandinSetStart(const std::string& error, const ConsentSdk::Location& location);
// Where start completions run (a DispatchTarget).
void ConsentStandinSetThread(int32_t target);
// A known category and its status.
void ConsentStandinSetCategory(const std::string& category, int32_t status);
// Background completions still on their way.
uint32_t ConsentStandinPendingAnswers();
// "start storage=S domain=D language=L params=none offline=none",
// "opt_in", "opt_out", "save 1", "status CATEGORY": the latest of them.
// Reading clears the record.
std::vector<std::string> ConsentStandinTakeRecorded();
// Success in "US"/"CA" on the calling thread, categories "C0001" (1,
// always active), "C0002" and "C0004" (-1) and the sale of data (-1);
// no record, no download.
void ConsentStandinReset();

#endif
