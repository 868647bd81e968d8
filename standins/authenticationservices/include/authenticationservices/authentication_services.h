#ifndef AUTHENTICATION_SERVICES_STANDIN_H
#define AUTHENTICATION_SERVICES_STANDIN_H

// Stand-in for the platform account sign-in: an authorisation controller
// for an account request (the delegate gets a credential or an error) and
// the credential state of a user identifier. Answers come on the thread the
// scenario names; every request is recorded.

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace AuthenticationServices
{
    enum CredentialState : int32_t
    {
        CREDENTIAL_REVOKED     = 0,
        CREDENTIAL_AUTHORIZED  = 1,
        CREDENTIAL_NOT_FOUND   = 2,
        CREDENTIAL_TRANSFERRED = 3,
    };

    // Absent parts are null pointers / empty blocks with m_Has* false.
    struct AppleIDCredential
    {
        bool                 m_HasIdentityToken = false;
        std::vector<uint8_t> m_IdentityToken;
        std::vector<uint8_t> m_AuthorizationCode;
        bool                 m_HasUser = false;
        std::string          m_User;
        bool                 m_HasNames = false;
        std::string          m_FamilyName, m_GivenName;
        bool                 m_HasEmail = false;
        std::string          m_Email;
    };

    struct Authorization
    {
        // False: a credential of another kind (a password).
        bool              m_IsAppleID = true;
        AppleIDCredential m_Credential;
    };

    class AuthorizationControllerDelegate
    {
    public:
        virtual ~AuthorizationControllerDelegate() {}
        virtual void DidCompleteWithAuthorization(const Authorization& authorization) = 0;
        virtual void DidCompleteWithError(int32_t code, const std::string& localized_description) = 0;
    };

    // An account request with the full-name and e-mail scopes when asked.
    void PerformAppleIDRequest(bool full_name_scope, bool email_scope, AuthorizationControllerDelegate* delegate);
    void GetCredentialState(const std::string& user_id, const std::function<void(int32_t state)>& completion);
}

// Test controls: what the next requests answer and where (foundation's
// DispatchTarget).
struct ASStandinScenario
{
    // "credential", "other" (another kind) or "error".
    std::string                                 m_Outcome = "credential";
    AuthenticationServices::AppleIDCredential   m_Credential;
    int32_t                                     m_ErrorCode = 1001;
    std::string                                 m_ErrorText = "The operation couldn't be completed.";
    std::map<std::string, int32_t>              m_States;  // others: not found
    int32_t                                     m_AnswerThread = 0;
};
void ASStandinSetScenario(const ASStandinScenario& scenario);
// The latest "request full_name email" and "state <user>" lines, oldest first.
std::vector<std::string> ASStandinRecorded();

#endif
