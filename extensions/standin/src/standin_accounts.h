#ifndef STANDIN_ACCOUNTS_H
#define STANDIN_ACCOUNTS_H

// The account, support and tracking stand-ins' part of the standin module.

struct lua_State;

namespace dmStandin
{
    // standin.review_requests() -> n
    int ReviewRequests(lua_State* L);
    // standin.crash_reporter_calls() -> {line, ...}; clears the record
    int CrashReporterCalls(lua_State* L);
    // standin.gamekit_player{signed_in, underage, player_id, game_player_id,
    //   team_player_id, alias, display_name, error_code, error_text, thread}
    int GameKitPlayer(lua_State* L);
    int GameKitFinishSignIn(lua_State* L);
    // standin.gamekit_pending_signatures() -> n
    int GameKitPendingSignatures(lua_State* L);
    // standin.gamekit_answer_signature(n[, fail]): the n-th pending (from 1)
    int GameKitAnswerSignature(lua_State* L);
    // standin.signin_scenario{outcome = "credential"|"other"|"error", user,
    //   token, code, family_name, given_name, email (absent: withheld),
    //   error_code, error_text, states = {[user] = n}, thread}
    int SignInScenario(lua_State* L);
    // standin.signin_recorded() -> {"request full_name email", "state u", ...}
    int SignInRecorded(lua_State* L);
    // standin.support_chat_calls() -> {line, ...}; clears the record
    int SupportChatCalls(lua_State* L);
    // standin.tracking_scenario{status = 0-3, answer = 0-3 (the user's
    //   choice when asked; system numbering: 2 denied, 3 authorized),
    //   identifier, thread}
    int TrackingScenario(lua_State* L);
    // standin.tracking_recorded() -> {requests = {"request", "prompt", ...},
    //   identifier_reads = n, adnetwork_registrations = n}
    int TrackingRecorded(lua_State* L);
}

#endif
