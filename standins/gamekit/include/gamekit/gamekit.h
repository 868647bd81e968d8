#ifndef GAMEKIT_STANDIN_H
#define GAMEKIT_STANDIN_H

// Stand-in for the game-service framework's local player: authentication
// through a handler (a sign-in controller first when the player is not
// signed in), the player's identifiers and identity-verification
// signatures, answered when the test says so, in any order. Handlers and
// completions are called on the thread the player's setting names.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

class UIViewController;

struct GKError
{
    int32_t     m_Code;
    std::string m_LocalizedDescription;
};

typedef std::function<void(UIViewController* controller, const GKError* error)> GKAuthenticateHandler;
typedef std::function<void(const char* public_key_url, const uint8_t* signature, size_t signature_length,
                           const uint8_t* salt, size_t salt_length, uint64_t timestamp, const GKError* error)>
    GKSignatureCompletion;

class GKLocalPlayer
{
public:
    static GKLocalPlayer* LocalPlayer();
    // Keeps the handler; calls it with a sign-in controller while the player
    // is signed out, else at once with no controller.
    void SetAuthenticateHandler(const GKAuthenticateHandler& handler);
    bool IsAuthenticated() const;
    bool IsUnderage() const;
    // Null when the platform has none (or the player is not signed in).
    const char* PlayerID() const;
    const char* GamePlayerID() const;
    const char* TeamPlayerID() const;
    const char* Alias() const;
    const char* DisplayName() const;
    void GenerateIdentityVerificationSignature(const GKSignatureCompletion& completion);
};

// Test controls. The player of a scenario: signed in or not, facts, the
// error the next sign-in ends with (code 0: none) and where answers run
// (foundation's DispatchTarget).
struct GKStandinPlayer
{
    bool        m_SignedIn = false;
    bool        m_Underage = false;
    std::string m_PlayerID, m_GamePlayerID, m_TeamPlayerID, m_Alias, m_DisplayName;
    int32_t     m_SignInErrorCode = 0;
    std::string m_SignInErrorText;
    int32_t     m_AnswerThread = 0;
};
void GKStandinSetPlayer(const GKStandinPlayer& player);
// The presented sign-in controller finishes: the player is signed in (or,
// with the scenario's error, stays out) and the handler is called again.
void GKStandinFinishSignIn();
uint32_t GKStandinPendingSignatures();
// Answers the pending request at index (in request order) with a signature
// (bytes with zeros in them, different per request) or with an error.
bool GKStandinAnswerSignature(uint32_t index, bool fail);

#endif
