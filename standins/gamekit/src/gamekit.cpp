// The game-service local player stand-in: authentication, identifiers and
// signatures.

#include "gamekit/gamekit.h"

#include <mutex>
#include <vector>

#include "foundation/foundation.h"
#include "uikit/shell_uikit.h"

// The game service's sign-in screen.
class GKSignInController : public UIViewController
{
};

namespace
{
    struct PendingSignature
    {
        // Fixed when the request is made, so it still identifies the request after its index has
        // shifted.
        uint32_t              m_Number;
        GKSignatureCompletion m_Completion;
    };

    struct State
    {
        std::recursive_mutex          m_Mutex;
        GKStandinPlayer               m_Player;
        GKAuthenticateHandler         m_Handler;
        std::vector<PendingSignature> m_Pending;
        // The sign-in screen handed to the handler, until sign-in finishes.
        UIViewController*             m_SignIn = 0;
        // Counts up and is never reset, so no two requests share a number until it wraps; the
        // first is 1.
        uint32_t                      m_Requests = 0;
    };

    State& GetState()
    {
        static State* state = new State();
        return *state;
    }

    // The text must be a string inside the shared state, because the returned pointer refers to it
    // and not to a copy. It holds only until the player is replaced. An empty text reads as null,
    // as does every text while the player is signed out.
    const char* Text(const std::string& text)
    {
        State& state = GetState();
        std::lock_guard<std::recursive_mutex> lock(state.m_Mutex);
        return state.m_Player.m_SignedIn && !text.empty() ? text.c_str() : 0;
    }

    void CallHandler(UIViewController* controller, const GKError* error)
    {
        State& state = GetState();
        GKAuthenticateHandler handler;
        int32_t thread;
        {
            // Handler and thread are copied under the lock and used after it is released, so a
            // handler can call back into the player without the lock being held around it.
            std::lock_guard<std::recursive_mutex> lock(state.m_Mutex);
            handler = state.m_Handler;
            thread = state.m_Player.m_AnswerThread;
        }
        if (!handler)
            return;
        // Copied because the dispatched block may run after the caller's error is gone; has_error
        // keeps "no error" apart from an empty one.
        GKError copy = error ? *error : GKError{0, ""};
        bool has_error = error != 0;
        DispatchOn(thread, [handler, controller, copy, has_error]() { handler(controller, has_error ? &copy : 0); });
    }
}

GKLocalPlayer* GKLocalPlayer::LocalPlayer()
{
    static GKLocalPlayer player;
    return &player;
}

void GKLocalPlayer::SetAuthenticateHandler(const GKAuthenticateHandler& handler)
{
    State& state = GetState();
    bool signed_in;
    {
        std::lock_guard<std::recursive_mutex> lock(state.m_Mutex);
        state.m_Handler = handler;
        signed_in = state.m_Player.m_SignedIn;
    }
    UIViewController* controller = 0;
    if (!signed_in)
    {
        std::lock_guard<std::recursive_mutex> lock(state.m_Mutex);
        // Setting a handler again while signed out hands over the same screen, not a second one.
        if (!state.m_SignIn)
            state.m_SignIn = new GKSignInController();
        controller = state.m_SignIn;
    }
    CallHandler(controller, 0);
}

bool GKLocalPlayer::IsAuthenticated() const
{
    State& state = GetState();
    std::lock_guard<std::recursive_mutex> lock(state.m_Mutex);
    return state.m_Player.m_SignedIn;
}

bool GKLocalPlayer::IsUnderage() const
{
    State& state = GetState();
    std::lock_guard<std::recursive_mutex> lock(state.m_Mutex);
    return state.m_Player.m_SignedIn && state.m_Player.m_Underage;
}

const char* GKLocalPlayer::PlayerID() const { return Text(GetState().m_Player.m_PlayerID); }
const char* GKLocalPlayer::GamePlayerID() const { return Text(GetState().m_Player.m_GamePlayerID); }
const char* GKLocalPlayer::TeamPlayerID() const { return Text(GetState().m_Player.m_TeamPlayerID); }
const char* GKLocalPlayer::Alias() const { return Text(GetState().m_Player.m_Alias); }
const char* GKLocalPlayer::DisplayName() const { return Text(GetState().m_Player.m_DisplayName); }

// Only queues the completion; it runs when GKStandinAnswerSignature picks the request.
void GKLocalPlayer::GenerateIdentityVerificationSignature(const GKSignatureCompletion& completion)
{
    State& state = GetState();
    std::lock_guard<std::recursive_mutex> lock(state.m_Mutex);
    state.m_Pending.push_back(PendingSignature{++state.m_Requests, completion});
}

// Takes effect at once but calls no handler, and leaves pending requests and an open sign-in
// screen as they are.
void GKStandinSetPlayer(const GKStandinPlayer& player)
{
    State& state = GetState();
    std::lock_guard<std::recursive_mutex> lock(state.m_Mutex);
    state.m_Player = player;
}

void GKStandinFinishSignIn()
{
    State& state = GetState();
    GKError error = {0, ""};
    UIViewController* sign_in;
    {
        std::lock_guard<std::recursive_mutex> lock(state.m_Mutex);
        // Taken out of the state under the lock, so this call alone releases the screen and a
        // later handler gets a new one.
        sign_in = state.m_SignIn;
        state.m_SignIn = 0;
        error.m_Code = state.m_Player.m_SignInErrorCode;
        error.m_LocalizedDescription = state.m_Player.m_SignInErrorText;
        if (error.m_Code == 0)
            state.m_Player.m_SignedIn = true;
    }
    if (sign_in)
    {
        sign_in->DismissViewController(false, 0);
        sign_in->Release();
    }
    // The handler is called even when no screen was open. With an error code, the signed-in flag
    // was left unchanged above.
    CallHandler(0, error.m_Code != 0 ? &error : 0);
}

uint32_t GKStandinPendingSignatures()
{
    State& state = GetState();
    std::lock_guard<std::recursive_mutex> lock(state.m_Mutex);
    return (uint32_t)state.m_Pending.size();
}

// The index counts the requests still waiting. With 1, 2 and 3 pending, answering index 1 answers
// request 2, and index 1 then means request 3. An index past the end returns false and calls
// nothing.
bool GKStandinAnswerSignature(uint32_t index, bool fail)
{
    State& state = GetState();
    PendingSignature pending;
    int32_t thread;
    {
        std::lock_guard<std::recursive_mutex> lock(state.m_Mutex);
        if (index >= state.m_Pending.size())
            return false;
        pending = state.m_Pending[index];
        state.m_Pending.erase(state.m_Pending.begin() + index);
        thread = state.m_Player.m_AnswerThread;
    }
    uint32_t n = pending.m_Number;
    DispatchOn(thread, [pending, n, fail]() {
        if (fail)
        {
            GKError error = {-3, "The requested operation could not be completed"};
            pending.m_Completion(0, 0, 0, 0, 0, 0, &error);
            return;
        }
        std::string url = "https://static.gamecenter.example/public-key/" + std::to_string(n) + ".cer";
        // Request 2 gives 00 53 02 00 47: the zeros mean that the length must be used, not a
        // terminator. Only the low eight bits of the number fit here, while the URL and timestamp
        // use all of it.
        const uint8_t signature[] = {0x00, 0x53, (uint8_t)n, 0x00, 0x47};
        const uint8_t salt[] = {(uint8_t)n, 0x00, 0x00, 0x01};
        // The URL, signature and salt exist only during this call, so a completion that keeps them
        // must copy them. Request 2 has the timestamp 1700000000002.
        pending.m_Completion(url.c_str(), signature, sizeof(signature), salt, sizeof(salt), 1700000000000ull + n, 0);
    });
    return true;
}
