// The extension "ConsentHub" and its Lua module consenthub: starts the
// consent-management SDK, saves the choice of the game's consent banner,
// opts in to or out of the sale of personal data and reads the consent
// status of a category. The start result waits in the queue until a
// callback is set.

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include <string>

#include "consentsdk/consent_sdk.h"
#include "dlib/configfile.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "insight_queue.h"
#include "oslog/oslog.h"
#include "script/script.h"

namespace dmConsentHub
{
    const char LOG_DOMAIN[] = "CONSENTHUB";
    const char INVALID_CALLBACK[] =
        "ConsentHub callback is invalid. Set new callback unsing `consenthub.set_callback_handler(...)` function.";
    const char LANGUAGE_CODE[] = "en";

    // Two sets of values in one enum: start results and consent states share the numbers -1, 0 and
    // 1, so a number alone does not tell which set it belongs to.
    enum Result
    {
        INITIALIZE_UNKNOWN = -1,
        INITIALIZE_SUCCESS = 1,
        INITIALIZE_FAILURE = 0,
        CONSENT_UNKNOWN    = -1,
        CONSENT_ACCEPTED   = 1,
        CONSENT_REJECTED   = 0,
    };

    // Links the SDK's answer to the script: OnStarted adds to the queue, and UpdateConsentHub
    // delivers from it to the callback slot.
    dmInsight::MessageQueue g_Queue;
    dmInsight::CallbackSlot g_Callback;
    // Passed to the SDK's start; read from the project settings.
    std::string g_DomainIdentifier;
    // Filled from the project settings at application start, before a script can call initialize,
    // and empty when the setting is absent.
    std::string g_StorageLocation;

    // Receives the outcome of StartSDK. It does not call Lua but builds a dictionary and queues
    // it, so the script hears of it from the extension's update. A non-null error decides for
    // failure, whatever the status number says; the status is only logged.
    void OnStarted(int32_t status, const char* response, const char* error)
    {
        // Null texts are replaced first, since formatting a null pointer with %s is undefined.
        os_log("OTT Data fetch status: %d, result: %s and error: %s", (int)status, response ? response : "(null)",
               error ? error : "(null)");
        dmJson::Object data;
        if (error)
        {
            // A failed start is told too: the game decides how to go on.
            dmInsight::QueueDictionary(&g_Queue, INITIALIZE_FAILURE, INITIALIZE_FAILURE, data.TextIfSet("error", error));
            return;
        }
        // Read only after a successful start. Country and state have separate flags, so either can
        // be missing without the other; a missing one is passed as null.
        ConsentSdk::Location location = ConsentSdk::ConsentManager::Shared()->LastDownloadedLocation();
        data.TextIfSet("country", location.m_HasCountry ? location.m_Country.c_str() : 0);
        data.TextIfSet("state", location.m_HasState ? location.m_State.c_str() : 0);
        dmInsight::QueueDictionary(&g_Queue, INITIALIZE_SUCCESS, INITIALIZE_SUCCESS, data);
    }

    int Initialize(lua_State* L)
    {
        // The check holds the function to its declared effect on the Lua stack, here none.
        DM_LUA_STACK_CHECK(L, 0);
        // The outcome is not returned to the script; it comes later through OnStarted and the
        // callback set with set_callback_handler.
        ConsentSdk::ConsentManager::Shared()->StartSDK(g_StorageLocation, g_DomainIdentifier, LANGUAGE_CODE, 0, 0,
                                                       OnStarted);
        return 0;
    }

    int SetCallbackHandler(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Takes the function from the first argument. Setting it also lets results already queued
        // go out at the next update.
        dmInsight::SlotSet(&g_Callback, L, 1);
        return 0;
    }

    int OptIn(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // The completion function is empty, so the script is not told when the choice has been
        // recorded.
        ConsentSdk::ConsentManager::Shared()->OptIntoSaleOfData([]() {});
        return 0;
    }

    int OptOut(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ConsentSdk::ConsentManager::Shared()->OptOutOfSaleOfData();
        return 0;
    }

    int AllowAll(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Saves the choice made in the game's own banner. As with opt_in, its completion is
        // ignored and nothing is queued.
        ConsentSdk::ConsentManager::Shared()->SaveConsent(ConsentSdk::INTERACTION_ALLOW_ALL, []() {});
        return 0;
    }

    int RejectAll(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Differs from allow_all only in the interaction type it saves.
        ConsentSdk::ConsentManager::Shared()->SaveConsent(ConsentSdk::INTERACTION_REJECT_ALL, []() {});
        return 0;
    }

    int GetConsentStatus(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const char* category = luaL_checkstring(L, 1);
        // The SDK's number goes to the script unconverted, so the CONSENT_ constants are useful
        // only as long as they equal the SDK's values.
        lua_pushnumber(L, ConsentSdk::ConsentManager::Shared()->ConsentStatusForCategory(category));
        return 1;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"initialize", Initialize},
        {"set_callback_handler", SetCallbackHandler},
        {"opt_in", OptIn},
        {"opt_out", OptOut},
        {"allow_all", AllowAll},
        {"reject_all", RejectAll},
        {"get_consent_status", GetConsentStatus},
        {0, 0},
    };

    // Runs at application level, ahead of the Lua set-up. The settings are copied into strings, so
    // later starts need no access to the configuration.
    ExtensionResult AppInitializeConsentHub(ExtensionAppParams* params)
    {
        g_DomainIdentifier = ConfigFileGetString(params->m_ConfigFile, "consenthub.domain_identifier", "");
        g_StorageLocation = ConfigFileGetString(params->m_ConfigFile, "consenthub.storage_location", "");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeConsentHub(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        {
            // The block limits the stack check to the registration, so the level is compared once
            // the module table has been popped.
            DM_LUA_STACK_CHECK(L, 0);
            luaL_register(L, "consenthub", MODULE_FUNCTIONS);
            const struct { const char* m_Name; int m_Value; } constants[] = {
                {"INITIALIZE_UNKNOWN", INITIALIZE_UNKNOWN}, {"INITIALIZE_SUCCESS", INITIALIZE_SUCCESS},
                {"INITIALIZE_FAILURE", INITIALIZE_FAILURE}, {"CONSENT_UNKNOWN", CONSENT_UNKNOWN},
                {"CONSENT_ACCEPTED", CONSENT_ACCEPTED},     {"CONSENT_REJECTED", CONSENT_REJECTED},
            };
            // The constants must be set while the module table is still on top of the stack, so
            // the pop comes after the loop.
            for (const auto& constant : constants)
            {
                dmScript::SetField(L, constant.m_Name, constant.m_Value);
            }
            lua_pop(L, 1);
        }
        // Opened with the Lua side of the extension and closed again in FinalizeConsentHub.
        dmInsight::QueueOpen(&g_Queue);
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Registered %s Extension", "consenthub");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdateConsentHub(ExtensionParams*)
    {
        // Results wait until a callback is set.
        if (g_Callback.m_Callback)
            dmInsight::QueueDeliver(&g_Queue, &g_Callback, LOG_DOMAIN, INVALID_CALLBACK);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizeConsentHub(ExtensionParams*)
    {
        // Undoes what belongs to the Lua state: the queue, then the callback. The two settings
        // stay, as they were read at application level and are not read again by
        // InitializeConsentHub.
        dmInsight::QueueClose(&g_Queue);
        dmInsight::SlotClear(&g_Callback);
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_ConsentHubDesc;

void ConsentHub()
{
    // This extension has an application-level step of its own, because the configuration is read
    // there.
    ExtensionRegister(&g_ConsentHubDesc, sizeof(g_ConsentHubDesc), "ConsentHub", dmConsentHub::AppInitializeConsentHub, 0,
                      dmConsentHub::InitializeConsentHub, dmConsentHub::FinalizeConsentHub, dmConsentHub::UpdateConsentHub, 0);
}
