#ifndef STANDIN_SOCIAL_H
#define STANDIN_SOCIAL_H

// The social-network stand-in's part of the standin module, and opened URLs.

#include "standin_reader.h"

namespace dmStandin
{
    // "social": the keys of standin.social_scenario below.
    bool ReadSocial(Reader& r, void* user);

    // standin.social_scenario{thread, login = "success"|"cancelled"|"error",
    //   error = {code, message, localized, developer}, profile = {user_id,
    //   first_name, last_name, name, email, friend_ids = {...}},
    //   profile_fails, profile_on_load, dialog = "completed"|"failed"|
    //   "cancelled", share_results = {k = v}, game_request_results = {k = v},
    //   deferred_link = url, deferred_link_fails}: absent keys take the
    //   stand-in's defaults.
    int SocialScenario(lua_State* L);
    // standin.social_recorded() -> {events = {"name value k=v,...", ...},
    //   activations, dialogs, opened_urls = {...}, logins, reauthorizations,
    //   logouts, profile_loads, launches, audience = "only_me"|"friends"|
    //   "everyone"|"unset", event_usage_limited, advertiser_tracking, last_login = {permissions, tracking
    //   = "enabled"|"limited", nonce}, last_share = {link, people_ids,
    //   place_id, ref}, last_game_request = {title, message, recipients,
    //   data, action_type, filters, object_id, suggestions}}
    int SocialRecorded(lua_State* L);
    // standin.social_expire_token() -> false without a token
    int SocialExpireToken(lua_State* L);
    // standin.social_reset(): no tokens, profile or record; default scenario
    int SocialReset(lua_State* L);
    // standin.open_url(url[, "scene"|"application"]): the system opens the
    // URL in the first scene (or the application) at the next tick.
    int OpenURL(lua_State* L);
}

#endif
