// The extension "VknAttribution" and its Lua module attribution: the
// attribution SDK's settings, events and identifier, and deep-link results
// for a main listener and for listeners of one media source each.

#include <assert.h>

#include <map>
#include <string>

// Connects Lua scripts to the attribution SDK in both directions. Calls from Lua go to the shared
// SDK object once their arguments are read. Deep-link results come the other way: QueueCommand
// stores them, and on each update Deliver takes the whole queue and calls the listener for the
// text's media source, else the main one, else puts the command back. Listeners hold registry
// references that must be released while the Lua state still exists, which the finalizer does. A
// static object registers the platform delegate during static initialisation.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/configfile.h"
#include "dlib/log.h"
#include "dlib/thread_queue.h"
#include "extension/extension.h"
#include "foundation/json.h"
#include "script/script.h"

#include "vknattribution_private.h"

namespace dmVknAttribution
{
    namespace
    {
        const char LOG_DOMAIN[] = "VKNATTRIBUTION";

        // Kept for the life of the process.
        dmThreadQueue<Command>& Queue()
        {
            // Allocated and never deleted, so a push from another thread while static objects are
            // destroyed at exit still finds a live queue.
            static dmThreadQueue<Command>* queue = new dmThreadQueue<Command>();
            return *queue;
        }
    }

    void QueueCommand(int32_t type, const char* text)
    {
        Queue().Push(Command{type, text ? text : ""});
    }

    std::vector<Command> TakeQueue()
    {
        std::vector<Command> taken;
        Queue().TakeAll(&taken);
        return taken;
    }

    // Moves the text out, so the command must not be read afterwards. Results pushed since
    // TakeQueue now stand ahead of it.
    void ReturnToQueue(Command& command)
    {
        Queue().Push(std::move(command));
    }

    namespace
    {
        AttributionSdk::Attribution* Sdk()
        {
            return AttributionSdk::Attribution::SharedInstance();
        }

        // A stored listener: the main Lua state and references to the
        // function and to the script instance that set it (LUA_NOREF: none).
        struct Listener
        {
            lua_State* m_L = 0;
            int        m_Callback = LUA_NOREF;
            int        m_Self = LUA_NOREF;

            bool IsSet() const { return m_Callback != LUA_NOREF; }

            // Expects the function at index to be checked already. The main thread is stored in
            // place of L because L may be a coroutine that is collected before a result arrives;
            // both share one registry, so references taken through L hold for m_L.
            void Set(lua_State* L, int index)
            {
                Release();
                m_L = dmScript::GetMainThread(L);
                lua_pushvalue(L, index);
                m_Callback = dmScript::Ref(L, LUA_REGISTRYINDEX);
                // The instance is the script that is running now; PushDelivery makes it current
                // again for the call.
                dmScript::GetInstance(L);
                m_Self = dmScript::Ref(L, LUA_REGISTRYINDEX);
            }

            void Release()
            {
                if (m_L)
                {
                    dmScript::Unref(m_L, LUA_REGISTRYINDEX, m_Callback);
                    dmScript::Unref(m_L, LUA_REGISTRYINDEX, m_Self);
                }
                m_Callback = m_Self = LUA_NOREF;
            }
        };

        Listener                        g_MainListener;
        // Keyed by media source. An entry exists only while its listener is set, so Deliver can
        // take a non-empty map as a sign that a filter is in use. Map nodes do not move, so a
        // Listener pointer survives changes to other entries.
        std::map<std::string, Listener> g_FilteredListeners;

        int SetIsDebug(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            luaL_checktype(L, 1, LUA_TBOOLEAN);
            Sdk()->SetIsDebug(lua_toboolean(L, 1) != 0);
            return 0;
        }

        // The parameters of trackEvent are booleans, texts and numbers by
        // texts or numbers. All are checked before any is copied: a Lua
        // error skips destructors.
        int CheckEventValues(lua_State* L, int index)
        {
            DM_LUA_STACK_CHECK(L, 0);
            lua_pushnil(L);
            // index must be absolute, as the pushed key shifts relative ones. Each round starts
            // with the key on top and ends with it there again after the value is popped.
            while (lua_next(L, index) != 0)
            {
                int key_type = lua_type(L, -2);
                int value_type = lua_type(L, -1);
                // Type names are static texts: the stack is balanced first.
                if (key_type != LUA_TSTRING && key_type != LUA_TNUMBER)
                {
                    const char* type = luaL_typename(L, -2);
                    lua_pop(L, 2);
                    return DM_LUA_ERROR("Unsupported type for param key: %s. Expected: string.", type);
                }
                if (value_type != LUA_TBOOLEAN && value_type != LUA_TSTRING && value_type != LUA_TNUMBER)
                {
                    const char* type = luaL_typename(L, -1);
                    lua_pop(L, 2);
                    return DM_LUA_ERROR("Unsupported type for param value: %s. Expected: number, string, boolean.", type);
                }
                lua_pop(L, 1);
            }
            return 0;
        }

        // The checked parameters by their keys' texts.
        void ReadEventValues(lua_State* L, int index, NSJSONValue* values)
        {
            DM_LUA_STACK_CHECK(L, 0);
            lua_pushnil(L);
            while (lua_next(L, index) != 0)
            {
                // lua_tostring turns a number into a string in place, and lua_next would lose its
                // position if its key changed, so a copy is converted: key 7 stays a number on the
                // stack while "7" goes to values.
                lua_pushvalue(L, -2);
                std::string key = lua_tostring(L, -1);
                lua_pop(L, 1);
                switch (lua_type(L, -1))
                {
                    case LUA_TBOOLEAN: values->Set(key, NSJSONValue::Bool(lua_toboolean(L, -1) != 0)); break;
                    case LUA_TSTRING:  values->Set(key, NSJSONValue::String(lua_tostring(L, -1))); break;
                    default: values->Set(key, NSJSONValue::Number(lua_tonumber(L, -1))); break;
                }
                lua_pop(L, 1);
            }
        }

        int TrackEvent(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            const char* name = luaL_checkstring(L, 1);
            // The check runs while no C++ object with a destructor is alive here; it walks the
            // table once, and ReadEventValues walks it again with the types already known to fit.
            if (lua_istable(L, 2))
                CheckEventValues(L, 2);
            NSJSONValue values = NSJSONValue::Dictionary();
            if (lua_istable(L, 2))
                ReadEventValues(L, 2, &values);
            Sdk()->LogEvent(name, values);
            return 0;
        }

        int GetAttributionId(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 1);
            std::string uid;
            if (Sdk()->GetAttributionUID(&uid))
                lua_pushlstring(L, uid.data(), uid.size());
            else
                lua_pushnil(L);
            return 1;
        }

        int SetCustomerUserId(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            Sdk()->SetCustomerUserID(luaL_checkstring(L, 1));
            return 0;
        }

        int SetWaitTimeout(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            Sdk()->WaitForATTUserAuthorization((double)luaL_checkinteger(L, 1));
            return 0;
        }

        int SetDeepLinkListener(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            // nil or no argument removes the listener; results then wait in the queue unless a
            // filtered listener takes them.
            if (lua_isnoneornil(L, 1))
            {
                g_MainListener.Release();
                return 0;
            }
            luaL_checktype(L, 1, LUA_TFUNCTION);
            g_MainListener.Set(L, 1);
            return 0;
        }

        int SetDeepLinkListenerForMediaSource(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            luaL_checkstring(L, 1);
            bool remove_only = lua_isnoneornil(L, 2);
            // Checked before the old entry is touched, so a wrong second argument raises an error
            // and leaves the present listener in place.
            if (!remove_only)
                luaL_checktype(L, 2, LUA_TFUNCTION);
            // Copied once checked: a Lua error skips destructors.
            std::string media_source = lua_tostring(L, 1);
            auto found = g_FilteredListeners.find(media_source);
            if (found != g_FilteredListeners.end())
            {
                // The old references are released before the erase, since Listener has no
                // destructor to do it.
                found->second.Release();
                g_FilteredListeners.erase(found);
            }
            if (!remove_only)
                g_FilteredListeners[media_source].Set(L, 2);
            return 0;
        }

        int AllowSharingWithPartners(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            std::vector<std::string> filter;
            // The filter names the partners to shut out, so the argument is inverted: true gives
            // an empty filter, false or no argument gives one holding "all".
            if (!lua_toboolean(L, 1))
                filter.push_back("all");
            Sdk()->SetSharingFilterForPartners(filter);
            return 0;
        }

        int ApplyGDPRSettings(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            // One answer from Lua stands for data usage, ads personalisation and ad storage alike;
            // a missing argument counts as false.
            bool consent = lua_toboolean(L, 2) != 0;
            AttributionSdk::ConsentData data;
            data.m_IsUserSubjectToGDPR = lua_toboolean(L, 1) != 0;
            data.m_HasConsentForDataUsage = consent;
            data.m_HasConsentForAdsPersonalization = consent;
            data.m_HasConsentForAdStorage = consent;
            Sdk()->SetConsentData(data);
            return 0;
        }

        const luaL_Reg MODULE_FUNCTIONS[] = {
            {"setIsDebug", SetIsDebug},
            {"trackEvent", TrackEvent},
            {"getAttributionId", GetAttributionId},
            {"setCustomerUserId", SetCustomerUserId},
            {"setWaitTimeout", SetWaitTimeout},
            {"setDeepLinkListener", SetDeepLinkListener},
            {"setDeepLinkListenerForMediaSource", SetDeepLinkListenerForMediaSource},
            {"allowSharingWithPartners", AllowSharingWithPartners},
            {"applyGDPRSettings", ApplyGDPRSettings},
            {0, 0},
        };

        // What PushDelivery needs to build the call, and the flag by which it tells CallListener
        // that the instance is gone.
        struct Delivery
        {
            Listener* m_Listener;
            const Command* m_Command;
            bool m_InstanceDeleted;
        };

        // The listener, its instance (made current) and the command's values.
        int PushDelivery(lua_State* L, void* user_data)
        {
            Delivery* delivery = (Delivery*)user_data;
            lua_rawgeti(L, LUA_REGISTRYINDEX, delivery->m_Listener->m_Callback);
            lua_rawgeti(L, LUA_REGISTRYINDEX, delivery->m_Listener->m_Self);
            // SetInstance uses up the copy, so self stays on the stack as the first argument.
            lua_pushvalue(L, -1);
            dmScript::SetInstance(L);
            if (!dmScript::IsInstanceValid(L))
            {
                delivery->m_InstanceDeleted = true;
                return -1;
            }
            lua_pushinteger(L, delivery->m_Command->m_Type);
            lua_createtable(L, 0, 1);
            dmScript::SetField(L, "deep_link_json_str", delivery->m_Command->m_Text.data(), delivery->m_Command->m_Text.size());
            return 3;
        }

        void LogCallbackError(const char* text, void*)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "ATTRIBUTION: Error running callback: %s", text);
        }

        // Calls the listener with self, the type and {deep_link_json_str}.
        // A listener whose instance is gone is released (a filtered one
        // leaves the map); its command is consumed either way.
        void CallListener(Listener* listener, const std::string* media_source, const Command& command)
        {
            lua_State* L = listener->m_L;
            DM_LUA_STACK_CHECK(L, 0);
            Delivery delivery = {listener, &command, false};
            dmScript::PCallPushedQuiet(L, PushDelivery, LogCallbackError, &delivery);
            // With the flag set the callback never ran, so listener still points at a live entry.
            // Otherwise the callback may have removed it, and it must not be touched here.
            if (delivery.m_InstanceDeleted)
            {
                listener->Release();
                if (media_source)
                    g_FilteredListeners.erase(*media_source);
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN,
                            "ATTRIBUTION: Could not run VknAttribution callback because the instance has been deleted.");
            }
        }

        void Deliver()
        {
            // With no listener at all the queue is left alone, so a link that opened the app waits
            // until a script sets one.
            if (!g_MainListener.IsSet() && g_FilteredListeners.empty())
                return;
            // Taking the batch first keeps the loop finite: a command put back lands in the queue,
            // not in commands, and is tried on the next update.
            std::vector<Command> commands = TakeQueue();
            for (Command& command : commands)
            {
                // Listeners are looked up afresh for each command, since a callback may set or
                // remove them.
                if (!g_FilteredListeners.empty())
                {
                    std::string media_source = ExtractMediaSource(command.m_Text.c_str());
                    LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "ATTRIBUTION: extracted media_source: '%s'", media_source.c_str());
                    auto found = g_FilteredListeners.find(media_source);
                    if (found != g_FilteredListeners.end())
                    {
                        CallListener(&found->second, &media_source, command);
                        continue;
                    }
                }
                // With a filter for "a" alone, a result from "b" ends up back in the queue.
                if (g_MainListener.IsSet())
                    CallListener(&g_MainListener, 0, command);
                else
                    ReturnToQueue(command);
            }
        }

        void ReleaseListeners()
        {
            g_MainListener.Release();
            // Clearing the map alone would leave the references in the registry, as Listener has
            // no destructor.
            for (auto& entry : g_FilteredListeners)
                entry.second.Release();
            g_FilteredListeners.clear();
        }
    }
}

namespace
{
    using namespace dmVknAttribution;

    ExtensionResult AppInitializeVknAttribution(ExtensionAppParams* params)
    {
        // The setting can only switch debug on; 0 or a missing key leaves the SDK as it is.
        if (dmConfigFile::GetInt(params->m_ConfigFile, "attribution.is_debug", 0) > 0)
            Sdk()->SetIsDebug(true);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeVknAttribution(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        int top = lua_gettop(L);
        luaL_register(L, "attribution", MODULE_FUNCTIONS);
        lua_pop(L, 1);
        assert(top == lua_gettop(L));
        (void)top;
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizeVknAttribution(ExtensionParams*)
    {
        // Runs while the Lua state can still take the unrefs; queued results are left where they
        // are.
        ReleaseListeners();
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdateVknAttribution(ExtensionParams*)
    {
        Deliver();
        return EXTENSION_RESULT_OK;
    }

    struct AttributionDelegateRegister
    {
        AttributionDelegateRegister() { RegisterApplicationDelegate(); }
        ~AttributionDelegateRegister() { UnregisterApplicationDelegate(); }
    };

    // Constructed before main, so the delegate is registered ahead of the application's launch
    // callbacks, which would otherwise be missed.
    AttributionDelegateRegister g_AttributionDelegateRegister;
}

static ExtensionDescBuffer g_VknAttributionDesc;

void VknAttribution()
{
    ExtensionRegister(&g_VknAttributionDesc, sizeof(g_VknAttributionDesc), "VknAttribution", AppInitializeVknAttribution,
                      0, InitializeVknAttribution, FinalizeVknAttribution, UpdateVknAttribution, 0);
}
