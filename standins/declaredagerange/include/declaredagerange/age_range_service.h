#ifndef DECLAREDAGERANGE_AGE_RANGE_SERVICE_H
#define DECLAREDAGERANGE_AGE_RANGE_SERVICE_H

// Stand-in for the system's age-range service: eligibility and the
// age-range request with its sharing sheet. What it answers, on which
// thread and when, is set through the control functions below.

#include <stdint.h>

#include <functional>
#include <string>

#include "foundation/foundation.h"

class UIViewController;

namespace DeclaredAgeRange
{
    enum AgeRangeDeclaration : int32_t
    {
        DECLARATION_CONFIRMED = 0,
        DECLARATION_SELF_DECLARED,
        DECLARATION_GUARDIAN_DECLARED,
        DECLARATION_CHECKED_BY_OTHER_METHOD,
        DECLARATION_GUARDIAN_CHECKED_BY_OTHER_METHOD,
        DECLARATION_GOVERNMENT_ID_CHECKED,
        DECLARATION_GUARDIAN_GOVERNMENT_ID_CHECKED,
        DECLARATION_PAYMENT_CHECKED,
        DECLARATION_GUARDIAN_PAYMENT_CHECKED,
        DECLARATION_OTHER, // a value newer than the caller knows
    };

    // Bits of the active parental controls.
    enum : uint32_t
    {
        PARENTAL_CONTROL_COMMUNICATION_LIMITS = 1u << 0,
        PARENTAL_CONTROL_SCREEN_TIME          = 1u << 1,
    };

    struct AgeRange
    {
        bool                m_HasLowerBound;
        int32_t             m_LowerBound;
        bool                m_HasUpperBound;
        int32_t             m_UpperBound;
        bool                m_HasDeclaration;
        AgeRangeDeclaration m_Declaration;
        uint32_t            m_ActiveParentalControls; // rawValue
    };

    enum ResponseKind : int32_t
    {
        RESPONSE_SHARING          = 0,
        RESPONSE_DECLINED_SHARING = 1,
        RESPONSE_OTHER            = 2, // a kind newer than the caller knows
    };

    struct Response
    {
        ResponseKind m_Kind;
        AgeRange     m_Range; // RESPONSE_SHARING
    };

    enum ErrorKind : int32_t
    {
        ERROR_NOT_AVAILABLE   = 0,
        ERROR_INVALID_REQUEST = 1,
        ERROR_OTHER           = 2, // any other error object
    };

    struct Error
    {
        ErrorKind   m_Kind;
        int64_t     m_Code;
        std::string m_Domain;
        std::string m_LocalizedDescription;
        // The platform's full description of the error object.
        std::string Description() const;
    };

    // Completions get exactly one of the two pointers non-null (eligibility:
    // the error or none).
    typedef std::function<void(bool eligible, const Error* error)> EligibilityCompletion;
    typedef std::function<void(const Response* response, const Error* error)> RequestCompletion;

    class AgeRangeService
    {
    public:
        static AgeRangeService& Shared();
        void IsEligibleForAgeFeatures(const EligibilityCompletion& completion);
        // The request presents the sharing sheet from the view controller;
        // gates 2 and 3 are optional (0 when absent).
        void RequestAgeRange(int32_t gate1, bool has_gate2, int32_t gate2, bool has_gate3, int32_t gate3,
                             UIViewController* in, const RequestCompletion& completion);
    };

    // Control ------------------------------------------------------------------

    enum AnswerThread : int32_t
    {
        ANSWER_ON_CALLING_THREAD = DISPATCH_CALLING_THREAD,
        ANSWER_ON_BACKGROUND     = DISPATCH_BACKGROUND,
        ANSWER_ON_MAIN_QUEUE     = DISPATCH_MAIN_QUEUE,
    };

    struct Scenario
    {
        bool         m_Eligible;
        bool         m_EligibilityFails;
        Error        m_EligibilityError;
        bool         m_RequestFails;
        Error        m_RequestError;
        Response     m_Response;
        int32_t      m_AnswerThread; // AnswerThread
        // Requests wait for StandinAnswerHeldRequests instead of answering.
        bool         m_HoldRequests;
    };

    // Defaults: eligible; a request shares 18 and up, self-declared, no
    // parental controls; answers on a background thread; nothing held.
    void StandinDefaultScenario(Scenario* scenario);
    void StandinSetScenario(const Scenario& scenario);
    Scenario StandinGetScenario();

    struct Observation
    {
        uint32_t          m_EligibilityRequests;
        uint32_t          m_AgeRangeRequests;
        uint32_t          m_GateCount;   // gates of the last request
        int32_t           m_Gates[3];
        UIViewController* m_PresentedIn; // of the last request (not retained)
        uint32_t          m_HeldRequests;
    };
    Observation StandinObservation();
    void StandinResetObservation();
    // Answers up to max held requests, oldest first, with the current
    // scenario; how many.
    uint32_t StandinAnswerHeldRequests(uint32_t max);
}

#endif
