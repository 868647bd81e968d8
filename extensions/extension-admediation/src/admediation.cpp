// The extension "AdMediation" and its Lua module admediation.

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include <vector>

#include "admediation_callback.h"
#include "admediation_platform.h"
#include "dlib/configfile.h"
#include "extension/extension.h"
#include "script/script.h"

namespace dmAdMediation
{
    // True between a completed platform set-up and its finalisation. It keeps a repeated
    // initialisation from setting up twice and a finalisation without set-up from tearing down.
    static bool g_PlatformSetUp = false;

    // Demands a real boolean, since lua_toboolean alone would take a missing argument as false and
    // the number 0 as true.
    static bool CheckFlag(lua_State* L, int index)
    {
        luaL_checktype(L, index, LUA_TBOOLEAN);
        return lua_toboolean(L, index) != 0;
    }

    // Returns 1, the number of results Lua should take from the stack, so the query macros can
    // return its value directly.
    static int PushQuery(lua_State* L, bool answer)
    {
        lua_pushboolean(L, answer);
        return 1;
    }

    // Calls without arguments, queries and single flag setters.
#define AM_LUA_CALL(name, call) \
    static int name(lua_State* L) { DM_LUA_STACK_CHECK(L, 0); call(); return 0; }
// The stack check expects one extra value here, the pushed answer, where the calls and setters
// expect none.
#define AM_LUA_QUERY(name, call) \
    static int name(lua_State* L) { DM_LUA_STACK_CHECK(L, 1); return PushQuery(L, call()); }
#define AM_LUA_FLAG(name, call) \
    static int name(lua_State* L) { DM_LUA_STACK_CHECK(L, 0); call(CheckFlag(L, 1)); return 0; }
// luaL_checkstring also accepts a number and converts it. The pointer belongs to Lua and holds
// while the argument is on the stack, so it is good for the duration of the call.
#define AM_LUA_TEXT(name, call) \
    static int name(lua_State* L) { DM_LUA_STACK_CHECK(L, 0); call(luaL_checkstring(L, 1)); return 0; }

    // Each line defines a complete Lua function, the first one calling Initialize with argument 1.
    // A function becomes reachable from scripts through its entry in MODULE_FUNCTIONS.
    AM_LUA_TEXT(Lua_Initialize, Initialize)
    AM_LUA_QUERY(Lua_IsInitialized, IsInitialized)
    AM_LUA_CALL(Lua_ShowMediationDebugger, ShowMediationDebugger)
    AM_LUA_FLAG(Lua_SetHasUserConsent, SetHasUserConsent)
    AM_LUA_QUERY(Lua_HasUserConsent, HasUserConsent)
    AM_LUA_FLAG(Lua_SetDoNotSell, SetDoNotSell)
    AM_LUA_QUERY(Lua_IsDoNotSell, IsDoNotSell)
    AM_LUA_FLAG(Lua_SetTermsAndPrivacyPolicyFlowEnabled, SetTermsAndPrivacyPolicyFlowEnabled)
    AM_LUA_TEXT(Lua_SetPrivacyPolicyUrl, SetPrivacyPolicyUrl)
    AM_LUA_TEXT(Lua_SetTermsOfServiceUrl, SetTermsOfServiceUrl)
    AM_LUA_TEXT(Lua_SetConsentFlowDebugUserGeography, SetConsentFlowDebugUserGeography)
    AM_LUA_CALL(Lua_ShowCmpForExistingUser, ShowCmpForExistingUser)
    AM_LUA_QUERY(Lua_HasSupportedCmp, HasSupportedCmp)
    AM_LUA_QUERY(Lua_IsTablet, IsTablet)
    AM_LUA_FLAG(Lua_SetMuted, SetMuted)
    AM_LUA_QUERY(Lua_IsMuted, IsMuted)
    AM_LUA_FLAG(Lua_SetVerboseLoggingEnabled, SetVerboseLoggingEnabled)
    AM_LUA_QUERY(Lua_IsVerboseLoggingEnabled, IsVerboseLoggingEnabled)
    AM_LUA_FLAG(Lua_SetCreativeDebuggerEnabled, SetCreativeDebuggerEnabled)

    static int Lua_SetUserId(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Stricter than AM_LUA_TEXT: a number is refused. For 42 the error says it expected a
        // string, got number, and names the value '42'.
        if (lua_type(L, 1) != LUA_TSTRING)
        {
            // the type first: lua_tolstring turns a number into a string in place
            const char* type_name = luaL_typename(L, 1);
            // Gives null for a value that is neither string nor number, such as nil or a table;
            // the message then shows (null).
            const char* text = lua_tolstring(L, 1, 0);
            return _DM_LuaStackCheck.Error("Expected string, got %s. Wrong type for user_id variable '%s'.", type_name,
                                           text ? text : "(null)");
        }
        SetUserId(lua_tostring(L, 1));
        return 0;
    }

    static int Lua_SetTestDeviceAdvertisingIds(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_checktype(L, 1, LUA_TTABLE);
        // An empty table gives 0: both loops are skipped and the platform receives a count of 0.
        int count = (int)lua_objlen(L, 1);
        // A first pass checks the types before the vector exists, as a Lua error may jump out
        // without running its destructor.
        for (int i = 1; i <= count; ++i)
        {
            lua_rawgeti(L, 1, i);
            // The type is noted before the pop, so the stack is back at its starting height when
            // the error is raised. Indexes in the message count from 1: for {"a", 5} it names
            // index 2.
            int type = lua_type(L, -1);
            lua_pop(L, 1);
            if (type != LUA_TSTRING)
                return _DM_LuaStackCheck.Error("Expected string at test device advertising ID index %u.", (unsigned)i);
        }
        std::vector<const char*> ids((size_t)count);
        for (int i = 1; i <= count; ++i)
        {
            lua_rawgeti(L, 1, i);
            // The pointer stays valid after the pop because the table in argument 1 still holds
            // the string. It is a real string by now, so no conversion makes a new one.
            ids[i - 1] = lua_tolstring(L, -1, 0);
            lua_pop(L, 1);
        }
        SetTestDeviceAdvertisingIds(ids.data(), count);
        return 0;
    }

    static int Lua_TrackEvent(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        size_t length = 0;
        const char* name = luaL_checklstring(L, 1, &length);
        // An empty name is refused here, while a missing one already fails in luaL_checklstring. A
        // number passes, converted to text.
        if (length == 0)
            return _DM_LuaStackCheck.Error("event_name must be a non-empty string.");
        // The parameters must be given as a string, too; a missing second argument raises an error
        // before TrackEvent is entered.
        TrackEvent(name, luaL_checkstring(L, 2));
        return 0;
    }

    // Ad calls: texts after the ad unit id, optional placements.
#define AM_LUA_TEXT2(name, call) \
    static int name(lua_State* L) { DM_LUA_STACK_CHECK(L, 0); call(luaL_checkstring(L, 1), luaL_checkstring(L, 2)); return 0; }
// All three texts are required. C++ does not fix the order in which the arguments are checked, so
// with several wrong ones the error may name any of them.
#define AM_LUA_TEXT3(name, call) \
    static int name(lua_State* L) \
    { \
        DM_LUA_STACK_CHECK(L, 0); \
        call(luaL_checkstring(L, 1), luaL_checkstring(L, 2), luaL_checkstring(L, 3)); \
        return 0; \
    }
// The placement may be left out or nil and then arrives as an empty string, so the platform call
// gets a valid pointer either way.
#define AM_LUA_SHOW(name, call) \
    static int name(lua_State* L) { DM_LUA_STACK_CHECK(L, 0); call(luaL_checkstring(L, 1), luaL_optstring(L, 2, "")); return 0; }
// Takes a required text and returns the boolean answer, combining the argument check of
// AM_LUA_TEXT with the result handling of AM_LUA_QUERY.
#define AM_LUA_TEXT_QUERY(name, call) \
    static int name(lua_State* L) { DM_LUA_STACK_CHECK(L, 1); return PushQuery(L, call(luaL_checkstring(L, 1))); }

    // The macro must match the number of texts the platform function takes: two for creating a
    // banner, one for loading an interstitial, three for an extra parameter.
    AM_LUA_TEXT2(Lua_CreateBanner, CreateBanner)
    AM_LUA_TEXT(Lua_LoadInterstitial, LoadInterstitial)
    AM_LUA_TEXT_QUERY(Lua_IsInterstitialReady, IsInterstitialReady)
    AM_LUA_SHOW(Lua_ShowInterstitial, ShowInterstitial)
    AM_LUA_TEXT3(Lua_SetInterstitialExtraParameter, SetInterstitialExtraParameter)
    AM_LUA_TEXT(Lua_LoadRewardedAd, LoadRewardedAd)
    AM_LUA_TEXT_QUERY(Lua_IsRewardedAdReady, IsRewardedAdReady)
    AM_LUA_SHOW(Lua_ShowRewardedAd, ShowRewardedAd)
    AM_LUA_TEXT3(Lua_SetRewardedAdExtraParameter, SetRewardedAdExtraParameter)
    AM_LUA_TEXT2(Lua_SetBannerBackgroundColor, SetBannerBackgroundColor)
    AM_LUA_TEXT2(Lua_SetBannerPlacement, SetBannerPlacement)
    AM_LUA_TEXT3(Lua_SetBannerExtraParameter, SetBannerExtraParameter)
    AM_LUA_TEXT2(Lua_UpdateBannerPosition, UpdateBannerPosition)
    AM_LUA_TEXT(Lua_StartBannerAutoRefresh, StartBannerAutoRefresh)
    AM_LUA_TEXT(Lua_StopBannerAutoRefresh, StopBannerAutoRefresh)
    AM_LUA_TEXT(Lua_ShowBanner, ShowBanner)
    AM_LUA_TEXT(Lua_HideBanner, HideBanner)
    AM_LUA_TEXT(Lua_DestroyBanner, DestroyBanner)
    AM_LUA_TEXT2(Lua_CreateMRec, CreateMRec)
    AM_LUA_TEXT2(Lua_SetMRecPlacement, SetMRecPlacement)
    AM_LUA_TEXT3(Lua_SetMRecExtraParameter, SetMRecExtraParameter)
    AM_LUA_TEXT2(Lua_UpdateMRecPosition, UpdateMRecPosition)
    AM_LUA_TEXT(Lua_StartMRecAutoRefresh, StartMRecAutoRefresh)
    AM_LUA_TEXT(Lua_StopMRecAutoRefresh, StopMRecAutoRefresh)
    AM_LUA_TEXT(Lua_ShowMRec, ShowMRec)
    AM_LUA_TEXT(Lua_HideMRec, HideMRec)
    AM_LUA_TEXT(Lua_DestroyMRec, DestroyMRec)

    static int Lua_SetCallback(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Passes the stack index, not a value; the argument is not checked here, so what counts as
        // a callback is decided by SetLuaCallback.
        SetLuaCallback(L, 1);
        return 0;
    }

    // Maps script names to the functions above. luaL_register walks the array until it meets the
    // null name, so the last entry has to stay last.
    static const luaL_Reg MODULE_FUNCTIONS[] = {
        {"initialize", Lua_Initialize},
        {"is_initialized", Lua_IsInitialized},
        {"show_mediation_debugger", Lua_ShowMediationDebugger},
        {"set_has_user_consent", Lua_SetHasUserConsent},
        {"has_user_consent", Lua_HasUserConsent},
        {"set_do_not_sell", Lua_SetDoNotSell},
        {"is_do_not_sell", Lua_IsDoNotSell},
        {"set_terms_and_privacy_policy_flow_enabled", Lua_SetTermsAndPrivacyPolicyFlowEnabled},
        {"set_privacy_policy_url", Lua_SetPrivacyPolicyUrl},
        {"set_terms_of_service_url", Lua_SetTermsOfServiceUrl},
        {"set_consent_flow_debug_user_geography", Lua_SetConsentFlowDebugUserGeography},
        {"show_cmp_for_existing_user", Lua_ShowCmpForExistingUser},
        {"has_supported_cmp", Lua_HasSupportedCmp},
        {"is_tablet", Lua_IsTablet},
        {"set_user_id", Lua_SetUserId},
        {"set_muted", Lua_SetMuted},
        {"is_muted", Lua_IsMuted},
        {"set_verbose_logging_enabled", Lua_SetVerboseLoggingEnabled},
        {"is_verbose_logging_enabled", Lua_IsVerboseLoggingEnabled},
        {"set_creative_debugger_enabled", Lua_SetCreativeDebuggerEnabled},
        {"set_test_device_advertising_ids", Lua_SetTestDeviceAdvertisingIds},
        {"track_event", Lua_TrackEvent},
        {"create_banner", Lua_CreateBanner},
        {"load_interstitial", Lua_LoadInterstitial},
        {"is_interstitial_ready", Lua_IsInterstitialReady},
        {"show_interstitial", Lua_ShowInterstitial},
        {"set_interstitial_extra_parameter", Lua_SetInterstitialExtraParameter},
        {"load_rewarded_ad", Lua_LoadRewardedAd},
        {"is_rewarded_ad_ready", Lua_IsRewardedAdReady},
        {"show_rewarded_ad", Lua_ShowRewardedAd},
        {"set_rewarded_ad_extra_parameter", Lua_SetRewardedAdExtraParameter},
        {"set_banner_background_color", Lua_SetBannerBackgroundColor},
        {"set_banner_placement", Lua_SetBannerPlacement},
        {"set_banner_extra_parameter", Lua_SetBannerExtraParameter},
        {"update_banner_position", Lua_UpdateBannerPosition},
        {"start_banner_auto_refresh", Lua_StartBannerAutoRefresh},
        {"stop_banner_auto_refresh", Lua_StopBannerAutoRefresh},
        {"show_banner", Lua_ShowBanner},
        {"hide_banner", Lua_HideBanner},
        {"destroy_banner", Lua_DestroyBanner},
        {"create_mrec", Lua_CreateMRec},
        {"set_mrec_placement", Lua_SetMRecPlacement},
        {"set_mrec_extra_parameter", Lua_SetMRecExtraParameter},
        {"update_mrec_position", Lua_UpdateMRecPosition},
        {"start_mrec_auto_refresh", Lua_StartMRecAutoRefresh},
        {"stop_mrec_auto_refresh", Lua_StopMRecAutoRefresh},
        {"show_mrec", Lua_ShowMRec},
        {"hide_mrec", Lua_HideMRec},
        {"destroy_mrec", Lua_DestroyMRec},
        {"set_callback", Lua_SetCallback},
        {0, 0},
    };

    // The two groups reuse the same numbers, for instance 2 in both, so a value has meaning only
    // together with the group it belongs to.
    static const struct
    {
        const char* m_Name;
        int         m_Value;
    } MODULE_CONSTANTS[] = {
        {"CONSENT_FLOW_USER_GEOGRAPHY_UNKNOWN", 0},
        {"CONSENT_FLOW_USER_GEOGRAPHY_GDPR", 1},
        {"CONSENT_FLOW_USER_GEOGRAPHY_OTHER", 2},
        {"APP_TRACKING_TRANSPARENCY_STATUS_UNAVAILABLE", -1},
        {"APP_TRACKING_TRANSPARENCY_STATUS_NOT_DETERMINED", 0},
        {"APP_TRACKING_TRANSPARENCY_STATUS_RESTRICTED", 1},
        {"APP_TRACKING_TRANSPARENCY_STATUS_DENIED", 2},
        {"APP_TRACKING_TRANSPARENCY_STATUS_AUTHORIZED", 3},
    };

    // Does two jobs with different lifetimes: the Lua module is registered at every call for the
    // given state, the platform is set up when the flag is still false.
    static ExtensionResult InitializeAdMediation(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        {
            // The inner block ends the stack check once the module is complete, before the
            // platform set-up begins.
            DM_LUA_STACK_CHECK(L, 0);
            luaL_register(L, "admediation", MODULE_FUNCTIONS);
            for (const auto& constant : MODULE_CONSTANTS)
            {
                // Writes into the module table that luaL_register left on top of the stack; the
                // pop after the loop removes it.
                dmScript::SetField(L, constant.m_Name, constant.m_Value);
            }
            lua_pop(L, 1);
        }
        if (g_PlatformSetUp)
            return EXTENSION_RESULT_OK;
        // The callback side is set up before the platform and taken down after it, so it is
        // present for the whole time the platform side runs.
        InitializeCallback();
        // Without the setting, the version passed on is "0.0.0".
        Initialize_Ext(dmConfigFile::GetString(params->m_ConfigFile, "admediation.version", "0.0.0"));
        g_PlatformSetUp = true;
        return EXTENSION_RESULT_OK;
    }

    static ExtensionResult FinalizeAdMediation(ExtensionParams*)
    {
        // Nothing was set up, so there is nothing to undo; this also makes a second finalisation
        // harmless.
        if (!g_PlatformSetUp)
            return EXTENSION_RESULT_OK;
        Finalize_Ext();
        FinalizeCallback();
        // Lets a later initialisation, such as one after a reboot, set the platform up again.
        g_PlatformSetUp = false;
        return EXTENSION_RESULT_OK;
    }

    static ExtensionResult UpdateAdMediation(ExtensionParams*)
    {
        // Called in every update without looking at g_PlatformSetUp.
        UpdateCallback();
        return EXTENSION_RESULT_OK;
    }
}

// Static storage, because the extension list keeps using the descriptor after the registration
// function has returned.
static ExtensionDescBuffer g_AdMediationDesc;

void AdMediationExt()
{
    // The zeros leave out the application finalise and event steps; all teardown happens in
    // FinalizeAdMediation.
    ExtensionRegister(&g_AdMediationDesc, sizeof(g_AdMediationDesc), "AdMediation", ExtensionAppInitializeNothing, 0,
                      dmAdMediation::InitializeAdMediation, dmAdMediation::FinalizeAdMediation, dmAdMediation::UpdateAdMediation, 0);
}
