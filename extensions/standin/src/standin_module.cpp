// The extension "standin" of test and example games: applies the scenario
// file named by VK_STANDIN_SCENARIO at start, and gives scripts the module
// standin to change and observe the stand-ins while the game runs.

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

#include <string>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "declaredagerange/age_range_service.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "foundation/allocated_bytes.h"
#include "foundation/foundation.h"
#include "oslog/oslog.h"
#include "script/script.h"
#include "uikit/shell_standin.h"
#include "uikit/shell_uikit.h"

#include "standin_admediation.h"
#include "standin_adquality.h"
#include "standin_insight.h"
#include "standin_accounts.h"
#include "standin_names.h"
#include "standin_notifications.h"
#include "standin_push_attribution.h"
#include "standin_scenario.h"
#include "standin_social.h"
#include "standin_storekit.h"
#include "standin_ui.h"

namespace
{
    const char LOG_DOMAIN[] = "STANDIN";
    const char SCENARIO_VARIABLE[] = "VK_STANDIN_SCENARIO";

    // Turns a script's text into the number of the matching table row. For SCENE_STATE_NAMES,
    // "inactive" gives UISceneActivationStateForegroundInactive, while "paused" raises an argument
    // error that quotes it. The match is exact, so case matters.
    int32_t CheckName(lua_State* L, int index, const dmStandin::Name* names)
    {
        const char* text = luaL_checkstring(L, index);
        int32_t value = 0;
        // luaL_argerror does not return, so the 0 set above never reaches a caller as if it were a
        // found value. The message is built on the Lua stack, which leaves no C++ object behind
        // when the error jumps out.
        if (!dmStandin::FindName(names, text, &value))
            luaL_argerror(L, index, lua_pushfstring(L, "unknown value \"%s\"", text));
        return value;
    }

    // standin.apply(scenario table); the error is raised once its text is
    // gone, as a Lua error skips destructors.
    int Apply(lua_State* L)
    {
        {
            std::string error;
            if (dmStandin::ApplyScenario(L, 1, &error))
                return 0;
            // Lua makes its own copy of the bytes, so the message outlives the string destroyed at
            // the closing brace. lua_error then takes it from the top of the stack.
            lua_pushlstring(L, error.data(), error.size());
        }
        return lua_error(L);
    }

    // standin.set_scene_state(name): the first scene, now.
    int SetSceneState(lua_State* L)
    {
        // The name is checked before the call is made, so an unknown one raises an error and
        // leaves the scene as it was.
        UIKitStandinSetSceneActivationState(0, CheckName(L, 1, dmStandin::SCENE_STATE_NAMES));
        return 0;
    }

    // Counts down by posting itself again. With turns = 2 it queues a block; that block runs with
    // 1 and queues another, which runs with 0 and sets the state. Zero or a negative count sets
    // the state at once, inside the caller.
    void SetSceneStateAfter(int32_t state, int turns)
    {
        if (turns <= 0)
        {
            UIKitStandinSetSceneActivationState(0, state);
            return;
        }
        // The next block is queued only when the current one runs, which is what makes each step
        // cost a further turn. State and count are captured by value, so nothing refers back to
        // the Lua call that has long returned.
        DispatchAsyncMain([state, turns]() { SetSceneStateAfter(state, turns - 1); });
    }

    // standin.queue_scene_state(name, turns): the first scene, after that
    // many turns of the main run loop (the game does not run frames while
    // its scene is in the background).
    int QueueSceneState(lua_State* L)
    {
        // Both arguments are checked before anything is queued, so a bad one raises its error in
        // the calling script and not later from the run loop.
        SetSceneStateAfter(CheckName(L, 1, dmStandin::SCENE_STATE_NAMES), dmScript::CheckInteger<int32_t>(L, 2));
        return 0;
    }

    // Gives the raw activation state number, not one of the names that set_scene_state accepts, so
    // a script cannot pass the result straight back.
    int SceneState(lua_State* L)
    {
        lua_pushinteger(L, UIKitStandinSceneActivationState(0));
        return 1;
    }

    // standin.visible_windows([min_level]) -> count
    int VisibleWindows(lua_State* L)
    {
        // A missing or nil level falls back to UIWindowLevelNormal; a value that is no number
        // raises an argument error.
        lua_pushinteger(L, UIKitStandinVisibleWindowCount(luaL_optnumber(L, 1, UIWindowLevelNormal)));
        return 1;
    }

    // standin.presentations() -> {"present X", "dismiss X", ...}
    int Presentations(lua_State* L)
    {
        lua_newtable(L);
        // The record counts from 0 and Lua arrays from 1, so entry 0 lands at index 1. With
        // nothing recorded the script gets an empty table, not nil.
        for (uint32_t i = 0; i < UIKitStandinPresentationCount(); ++i)
        {
            lua_pushstring(L, UIKitStandinPresentationAt(i));
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    // standin.allocated_bytes() -> the bytes the program holds from the C
    // allocator (the sanitizer's, when one replaces it)
    int AllocatedBytes(lua_State* L)
    {
        // The leading :: is needed: inside this function the plain name would find the function
        // itself and not the global one that does the counting. A double, Lua's usual number type,
        // holds whole counts exactly up to 2^53.
        lua_pushnumber(L, (lua_Number)::AllocatedBytes());
        return 1;
    }

    // standin.os_log_count(line) -> occurrences in the system log
    int OSLogCount(lua_State* L)
    {
        lua_pushinteger(L, OSLogStandinCount(luaL_checkstring(L, 1)));
        return 1;
    }

    // standin.age_requests() -> {requests, eligibility_requests, gates = {...}, held}
    int AgeRequests(lua_State* L)
    {
        // One observation is taken and all fields are filled from it, so the counts and the gates
        // belong to the same moment.
        DeclaredAgeRange::Observation o = DeclaredAgeRange::StandinObservation();
        lua_newtable(L);
        dmScript::SetField(L, "requests", o.m_AgeRangeRequests);
        dmScript::SetField(L, "eligibility_requests", o.m_EligibilityRequests);
        dmScript::SetField(L, "held", o.m_HeldRequests);
        lua_newtable(L);
        for (uint32_t i = 0; i < o.m_GateCount; ++i)
        {
            lua_pushinteger(L, o.m_Gates[i]);
            lua_rawseti(L, -2, (int)i + 1);
        }
        // The gates table lies on top of the result table here; this call stores it there and pops
        // it, leaving the result on top to be returned. Without gates the field is an empty table.
        lua_setfield(L, -2, "gates");
        return 1;
    }

    // standin.answer_held_age_requests([max]) -> answered
    int AnswerHeldAgeRequests(lua_State* L)
    {
        // Without an argument, or with nil, the limit passed on is 1000.
        lua_pushinteger(L, DeclaredAgeRange::StandinAnswerHeldRequests(lua_isnoneornil(L, 1) ? 1000u : dmScript::CheckInteger<uint32_t>(L, 1)));
        return 1;
    }

    // The rows pair the name scripts use with its C function. luaL_register stops at the row with
    // the null name, so new rows must go before it; one placed after it would not be registered.
    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"apply", Apply},
        {"set_scene_state", SetSceneState},
        {"queue_scene_state", QueueSceneState},
        {"scene_state", SceneState},
        {"visible_windows", VisibleWindows},
        {"presentations", Presentations},
        {"os_log_count", OSLogCount},
        {"allocated_bytes", AllocatedBytes},
        {"age_requests", AgeRequests},
        {"answer_held_age_requests", AnswerHeldAgeRequests},
        {"storekit_unfinished", dmStandin::StoreKitUnfinished},
        {"notification_inject", dmStandin::NotificationInject},
        {"notification_deliver_remote", dmStandin::NotificationDeliverRemote},
        {"notification_fetch_result", dmStandin::NotificationFetchResult},
        {"notification_advance", dmStandin::NotificationAdvance},
        {"notification_respond", dmStandin::NotificationRespond},
        {"notification_respond_again", dmStandin::NotificationRespondAgain},
        {"notifications", dmStandin::Notifications},
        {"admediation_calls", dmStandin::AdMediationCalls},
        {"admediation_release", dmStandin::AdMediationRelease},
        {"admediation_refresh", dmStandin::AdMediationRefresh},
        {"admediation_act", dmStandin::AdMediationAct},
        {"subviews", dmStandin::Subviews},
        {"set_url_schemes", dmStandin::SetURLSchemes},
        {"opened_urls", dmStandin::OpenedURLs},
        {"alert", dmStandin::Alert},
        {"press_alert_button", dmStandin::PressAlertButton},
        {"browsers", dmStandin::Browsers},
        {"raise_next_browser", dmStandin::RaiseNextBrowser},
        {"alternate_icon", dmStandin::AlternateIcon},
        {"store_view_method", dmStandin::StoreViewMethod},
        {"review_requests", dmStandin::ReviewRequests},
        {"crash_reporter_calls", dmStandin::CrashReporterCalls},
        {"gamekit_player", dmStandin::GameKitPlayer},
        {"gamekit_finish_sign_in", dmStandin::GameKitFinishSignIn},
        {"gamekit_pending_signatures", dmStandin::GameKitPendingSignatures},
        {"gamekit_answer_signature", dmStandin::GameKitAnswerSignature},
        {"signin_scenario", dmStandin::SignInScenario},
        {"signin_recorded", dmStandin::SignInRecorded},
        {"support_chat_calls", dmStandin::SupportChatCalls},
        {"tracking_scenario", dmStandin::TrackingScenario},
        {"tracking_recorded", dmStandin::TrackingRecorded},
        {"ad_quality_calls", dmStandin::AdQualityCalls},
        {"ad_network_registrations", dmStandin::AdNetworkRegistrations},
        {"insight_calls", dmStandin::InsightCalls},
        {"consent_calls", dmStandin::ConsentCalls},
        {"pushservice_open", dmStandin::PushServiceOpen},
        {"pushservice_foreground", dmStandin::PushServiceForeground},
        {"pushservice_device", dmStandin::PushServiceDevice},
        {"pushservice_calls", dmStandin::PushServiceCalls},
        {"attribution_resolve", dmStandin::AttributionResolve},
        {"attribution_uid", dmStandin::AttributionUID},
        {"attribution_calls", dmStandin::AttributionCalls},
        {"scene_open_url", dmStandin::SceneOpenURL},
        {"scene_user_activity", dmStandin::SceneUserActivity},
        {"social_scenario", dmStandin::SocialScenario},
        {"social_recorded", dmStandin::SocialRecorded},
        {"social_expire_token", dmStandin::SocialExpireToken},
        {"social_reset", dmStandin::SocialReset},
        {"open_url", dmStandin::OpenURL},
        {0, 0},
    };

    // The scenario file, when the variable names one.
    bool ApplyScenarioFile(lua_State* L)
    {
        const char* path = getenv(SCENARIO_VARIABLE);
        // An unset or empty variable counts as success: the game starts without a scenario. Once a
        // path is given, a file that cannot be read, parsed or applied makes the result false.
        if (!path || !path[0])
            return true;
        std::string text;
        if (!NSReadFileContents(path, &text))
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not read the stand-in scenario %s: %s", path, strerror(errno));
            return false;
        }
        // The stack must be as high on leaving as it is here. The value pushed by JsonToLua is
        // therefore popped below before the outcome is looked at, for success and failure alike.
        DM_LUA_STACK_CHECK(L, 0);
        if (dmScript::JsonToLua(L, text.data(), text.size()) != 1)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "The stand-in scenario %s is not JSON", path);
            return false;
        }
        std::string error;
        bool ok = dmStandin::ApplyScenario(L, -1, &error);
        lua_pop(L, 1);
        if (ok)
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Applied the stand-in scenario %s", path);
        else
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s: %s", path, error.c_str());
        return ok;
    }

    // Runs the scenario before the module exists, so no script can call standin functions ahead of
    // it. A false result ends the process with status 1, which a test runner can tell from a
    // normal end.
    ExtensionResult InitializeStandin(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        // A game run against a scenario it cannot have is no run at all.
        if (!ApplyScenarioFile(L))
        {
            // exit ends the process straight after this, so the log is closed first to let the
            // reason logged by ApplyScenarioFile come out.
            dmLog::LogFinalize();
            exit(1);
        }
        // Also leaves the module table on the stack, which the lua_pop takes off again so that the
        // stack keeps its height.
        luaL_register(L, "standin", MODULE_FUNCTIONS);
        lua_pop(L, 1);
        return EXTENSION_RESULT_OK;
    }
}

// Storage the extension system is given for its descriptor, together with its size. It is static
// so that it lasts as long as the program.
static ExtensionDescBuffer g_StandinDesc;

// InitializeStandin is the only callback handed over; the zeros leave the others out.
void StandinExt()
{
    ExtensionRegister(&g_StandinDesc, sizeof(g_StandinDesc), "standin", 0, 0, InitializeStandin, 0, 0, 0);
}
