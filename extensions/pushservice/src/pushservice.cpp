// The extension "PushService" and its Lua module pushservice: privacy
// consent, language, external user id, tags, the service's ids and one
// listener for opened and stored notifications, delivered in the update.

#include <assert.h>
#include <string.h>

#include <map>
#include <string>

// Lets Lua scripts drive the push-service SDK and receive its notifications. Calls from Lua go
// straight to the SDK after their arguments are checked and their texts validated. Notifications
// come the other way through a queue: the SDK's handler and the stored-notification reader add
// items, and the engine's update takes them and calls the one listener. Lua is therefore never
// entered from an SDK callback. Items wait in the queue while no listener is set, and undelivered
// ones return to it if the listener goes away midway.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/configfile.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "pushservicesdk/push_service_sdk.h"
#include "script/script.h"

#include "pushservice_private.h"

namespace dmPushService
{
    namespace
    {
        const char LOG_DOMAIN[] = "PUSHSERVICE";
        const char MODULE_NAME[] = "pushservice";

        // The listener: the main Lua state and references to the function
        // and to the script instance that set it (LUA_NOREF when unset).
        struct Listener
        {
            // The main state rather than the caller's, because set_listener may be called from a
            // coroutine that is collected before the next notification. It stays 0 until the first
            // listener is set.
            lua_State* m_L = 0;
            int        m_Callback = LUA_NOREF;
            int        m_Self = LUA_NOREF;

            bool IsSet() const { return m_Callback != LUA_NOREF; }

            void Clear()
            {
                if (m_L)
                {
                    dmScript::Unref(m_L, LUA_REGISTRYINDEX, m_Callback);
                    dmScript::Unref(m_L, LUA_REGISTRYINDEX, m_Self);
                }
                // Both references are reset together, so IsSet needs to look at only one of them.
                m_Callback = m_Self = LUA_NOREF;
            }
        };

        Listener g_Listener;

        // Texts for the SDK: valid UTF-8 as it is, anything else "".
        bool IsUTF8(const char* text, size_t length)
        {
            size_t i = 0;
            while (i < length)
            {
                unsigned char c = (unsigned char)text[i];
                if (c < 0x80)
                {
                    ++i;
                    continue;
                }
                size_t n;
                uint32_t code, least;
                if ((c & 0xE0) == 0xC0)
                    n = 1, code = c & 0x1F, least = 0x80;
                else if ((c & 0xF0) == 0xE0)
                    n = 2, code = c & 0x0F, least = 0x800;
                else if ((c & 0xF8) == 0xF0)
                    n = 3, code = c & 0x07, least = 0x10000;
                else
                    return false;
                // Checked before the continuation bytes are read, so a sequence cut off at the end
                // is refused. The subtraction cannot wrap because i is less than length here.
                if (length - i - 1 < n)
                    return false;
                for (size_t k = 1; k <= n; ++k)
                {
                    unsigned char b = (unsigned char)text[i + k];
                    if ((b & 0xC0) != 0x80)
                        return false;
                    code = (code << 6) | (b & 0x3F);
                }
                // Refuses overlong forms, values past the Unicode range and surrogate halves. C0
                // 80 decodes to 0, below its least value 0x80; F4 90 80 80 decodes to 0x110000,
                // just past the limit.
                if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    return false;
                i += n + 1;
            }
            return true;
        }

        std::string SdkText(lua_State* L, int index)
        {
            size_t length = 0;
            // Gives null for anything but a string or number. A number is turned into a string in
            // place on the stack, which matters to callers that are walking a table.
            const char* text = lua_tolstring(L, index, &length);
            if (!text || !IsUTF8(text, length))
                return std::string();
            return std::string(text, length);
        }

        // A tag key or value: a string, or a number in its text form.
        bool IsTagText(lua_State* L, int index)
        {
            int type = lua_type(L, index);
            return type == LUA_TSTRING || type == LUA_TNUMBER;
        }

        // A tag key or value's text, read from a copy so the traversal
        // keeps its key.
        std::string TagText(lua_State* L, int index)
        {
            // lua_next needs the original key, and converting a number key in place would confuse
            // it. A relative index is resolved before the copy is pushed, so -2 still names the
            // key.
            lua_pushvalue(L, index);
            std::string text = SdkText(L, -1);
            lua_pop(L, 1);
            return text;
        }

        int SendTag(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            // Both arguments are checked before SdkText builds any std::string, so a Lua error has
            // nothing to leak. Numbers pass the check and are sent as text.
            luaL_checkstring(L, 1);
            luaL_checkstring(L, 2);
            PushServiceSdk::SendTag(SdkText(L, 1), SdkText(L, 2));
            return 0;
        }

        int SendTags(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            if (lua_type(L, 1) != LUA_TTABLE)
                return DM_LUA_ERROR("Unsupported type: %s. Expected: table.", luaL_typename(L, 1));
            // Every pair is checked before any is copied: a Lua error skips
            // destructors.
            lua_pushnil(L);
            while (lua_next(L, 1) != 0)
            {
                // Type names are static texts: the stack is balanced first.
                if (!IsTagText(L, -2))
                {
                    const char* type = luaL_typename(L, -2);
                    lua_pop(L, 2);
                    return DM_LUA_ERROR("Unsupported type for tag key: %s. Expected: string.", type);
                }
                if (!IsTagText(L, -1))
                {
                    const char* type = luaL_typename(L, -1);
                    lua_pop(L, 2);
                    return DM_LUA_ERROR("Unsupported type for tag value: %s. Expected: string.", type);
                }
                // Drops the value and leaves the key, from which the next lua_next continues.
                lua_pop(L, 1);
            }
            std::map<std::string, std::string> tags;
            lua_pushnil(L);
            while (lua_next(L, 1) != 0)
            {
                // Each TagText call leaves the stack as it found it, so the order in which the two
                // run does not matter. Keys that give the same text share one entry: 1 and "1"
                // both become "1", and the pair visited last wins.
                tags[TagText(L, -2)] = TagText(L, -1);
                lua_pop(L, 1);
            }
            PushServiceSdk::SendTags(tags);
            return 0;
        }

        int DeleteTag(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            // Unlike the other setters this ignores a wrong argument silently; a number is ignored
            // too, since its type is not string.
            if (lua_type(L, 1) == LUA_TSTRING)
                PushServiceSdk::DeleteTag(SdkText(L, 1));
            return 0;
        }

        int SetLanguage(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            luaL_checkstring(L, 1);
            PushServiceSdk::SetLanguage(SdkText(L, 1));
            return 0;
        }

        int SetListener(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            if (lua_isnoneornil(L, 1))
            {
                g_Listener.Clear();
                return 0;
            }
            // The old listener is released before its fields are overwritten, as its registry
            // references would otherwise be lost and keep the function and instance alive.
            g_Listener.Clear();
            luaL_checktype(L, 1, LUA_TFUNCTION);
            g_Listener.m_L = dmScript::GetMainThread(L);
            // Ref pops the value it stores, so a copy of the function is pushed for it;
            // GetInstance then pushes the current script instance for the second Ref. The
            // references are made on L but work from the main state, because coroutines share one
            // registry.
            lua_pushvalue(L, 1);
            g_Listener.m_Callback = dmScript::Ref(L, LUA_REGISTRYINDEX);
            dmScript::GetInstance(L);
            g_Listener.m_Self = dmScript::Ref(L, LUA_REGISTRYINDEX);
            return 0;
        }

        // Pushes exactly one value, nil when the SDK has no such text yet, which is what the
        // callers' stack checks expect.
        int PushDeviceText(lua_State* L, bool has, const std::string& text)
        {
            if (has)
                lua_pushlstring(L, text.data(), text.size());
            else
                lua_pushnil(L);
            return 1;
        }

        int GetPushServiceId(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 1);
            PushServiceSdk::DeviceState state = PushServiceSdk::GetDeviceState();
            return PushDeviceText(L, state.m_HasUserId, state.m_UserId);
        }

        int GetPushToken(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 1);
            PushServiceSdk::DeviceState state = PushServiceSdk::GetDeviceState();
            return PushDeviceText(L, state.m_HasPushToken, state.m_PushToken);
        }

        int ConsentGranted(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            // The platform side makes the SDK require consent at launch, and this call gives it.
            // The module has no function that withdraws it.
            PushServiceSdk::ConsentGranted(true);
            return 0;
        }

        int SetExternalUserId(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            luaL_checkstring(L, 1);
            PushServiceSdk::SetExternalUserId(SdkText(L, 1));
            return 0;
        }

        int LoadStoredPushes(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            // The callback runs on the serial queue, so it must not touch Lua; it only adds to the
            // thread-safe queue, and the listener sees the items in a later update. It captures
            // nothing, so it may outlive this call. The temporary strings last until the add call
            // returns.
            StoredPush::loadPush([](const NSJSONValue& dictionary) {
                PushServiceCallback_add_to_queue(CALLBACK_TYPE_STORED, dictionary.MemberText("id").c_str(),
                                                 dictionary.MemberText("additional").c_str(),
                                                 dictionary.MemberText("time").c_str());
            });
            return 0;
        }

        const luaL_Reg Module_methods[] = {
            {"send_tag", SendTag},
            {"send_tags", SendTags},
            {"delete_tag", DeleteTag},
            {"set_language", SetLanguage},
            {"set_listener", SetListener},
            {"get_pushservice_id", GetPushServiceId},
            {"get_push_token", GetPushToken},
            {"consent_granted", ConsentGranted},
            {"set_external_user_id", SetExternalUserId},
            {"load_stored_pushes", LoadStoredPushes},
            {0, 0},
        };

        void SetConstant(lua_State* L, const char* name, int value)
        {
            dmScript::SetField(L, name, value);
        }

        // Leaves one table on the stack. An opened notification carries no time, so its time field
        // is an empty string.
        void PushData(lua_State* L, const PushServiceCallbackParams& item)
        {
            lua_createtable(L, 0, 3);
            dmScript::SetField(L, "id", item.m_Id.data(), item.m_Id.size());
            dmScript::SetField(L, "additional", item.m_Additional.data(), item.m_Additional.size());
            dmScript::SetField(L, "time", item.m_Time.data(), item.m_Time.size());
        }

        // Passed through the protected call as user data. m_Item is borrowed from the vector in
        // Deliver, and m_InstanceDeleted carries the answer back, so that a vanished instance can
        // be told from an error in the script.
        struct Delivery
        {
            const PushServiceCallbackParams* m_Item;
            bool m_InstanceDeleted;
        };

        // The listener, its instance (made current) and the item's values.
        int PushDelivery(lua_State* L, void* user_data)
        {
            Delivery* delivery = (Delivery*)user_data;
            // The listener is looked up afresh for each item, so if a callback installs another
            // listener, the remaining items go to the new one.
            lua_rawgeti(L, LUA_REGISTRYINDEX, g_Listener.m_Callback);
            lua_rawgeti(L, LUA_REGISTRYINDEX, g_Listener.m_Self);
            // SetInstance consumes this copy, leaving the instance below it to serve as the
            // callback's first argument.
            lua_pushvalue(L, -1);
            dmScript::SetInstance(L);
            if (!dmScript::IsInstanceValid(L))
            {
                delivery->m_InstanceDeleted = true;
                return -1;
            }
            lua_pushinteger(L, delivery->m_Item->m_Type);
            PushData(L, *delivery->m_Item);
            // Counts the arguments only: the instance, the type and the data table. The function
            // beneath them is not included.
            return 3;
        }

        void LogCallbackError(const char* text, void*)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error running callback: %s", text);
        }

        // Items whose listener instance is gone go back to the queue (a
        // stored notification's file is already deleted) for the next
        // listener.
        void Deliver()
        {
            // Leaves before the queue is touched, so items keep waiting until a listener is set.
            if (!g_Listener.IsSet())
                return;
            // Takes everything at once, so items added while callbacks run wait for the next
            // update and cannot prolong this loop.
            std::vector<PushServiceCallbackParams> items = TakeQueue();
            lua_State* L = g_Listener.m_L;
            for (size_t i = 0; i < items.size(); ++i)
            {
                DM_LUA_STACK_CHECK(L, 0);
                Delivery delivery = {&items[i], false};
                // An error in the script is logged and the loop goes on; that item counts as
                // delivered and is not queued again.
                dmScript::PCallPushedQuiet(L, PushDelivery, LogCallbackError, &delivery);
                if (delivery.m_InstanceDeleted)
                {
                    g_Listener.Clear();
                    LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not run PushService callback because the instance has been deleted.");
                    // The current item was not delivered, so it goes back as well: with five items
                    // and i = 2, items 2, 3 and 4 return. They are moved out of the vector, so the
                    // loop has to end here.
                    std::vector<PushServiceCallbackParams> rest(std::make_move_iterator(items.begin() + i),
                                                                std::make_move_iterator(items.end()));
                    ReturnToQueue(rest);
                    return;
                }
                // The listener may have been replaced or cleared by the call.
                if (!g_Listener.IsSet())
                {
                    // Here the current item was delivered, so the rest starts one later: with five
                    // items and i = 2, only 3 and 4 return. After the last item the rest is empty.
                    std::vector<PushServiceCallbackParams> rest(std::make_move_iterator(items.begin() + i + 1),
                                                                std::make_move_iterator(items.end()));
                    ReturnToQueue(rest);
                    return;
                }
            }
        }
    }
}

namespace
{
    using namespace dmPushService;

    ExtensionResult AppInitializePushService(ExtensionAppParams* params)
    {
        // A missing setting gives an empty application id. The handlers are installed here, before
        // any script can set a listener, and notifications opened in between stay queued.
        Platform_Initialize(dmConfigFile::GetString(params->m_ConfigFile, "pushservice.app_id", ""));
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializePushService(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        int top = lua_gettop(L);
        luaL_register(L, MODULE_NAME, Module_methods);
        SetConstant(L, "LOG_LEVEL_VERBOSE", 6);
        SetConstant(L, "LOG_LEVEL_DEBUG", 5);
        SetConstant(L, "LOG_LEVEL_INFO", 4);
        SetConstant(L, "LOG_LEVEL_WARN", 3);
        SetConstant(L, "LOG_LEVEL_ERROR", 2);
        SetConstant(L, "LOG_LEVEL_FATAL", 1);
        SetConstant(L, "LOG_LEVEL_NONE", 0);
        lua_pop(L, 1);
        // luaL_register leaves the module table on top for SetConstant to fill, and the pop has to
        // remove it. The cast below keeps top used when assert is compiled out.
        assert(top == lua_gettop(L));
        (void)top;
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Registered %s Extension\n", MODULE_NAME);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizePushService(ExtensionParams*)
    {
        // The references are released while the Lua state still exists. Queued items are left
        // alone and can reach a listener set later.
        g_Listener.Clear();
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdatePushService(ExtensionParams*)
    {
        // The one place from which the listener is called.
        Deliver();
        return EXTENSION_RESULT_OK;
    }
}

// Static, because the registration is given its address.
static ExtensionDescBuffer g_PushServiceDesc;

void PushService()
{
    ExtensionRegister(&g_PushServiceDesc, sizeof(g_PushServiceDesc), "PushService", AppInitializePushService, 0, InitializePushService,
                      FinalizePushService, UpdatePushService, 0);
}
