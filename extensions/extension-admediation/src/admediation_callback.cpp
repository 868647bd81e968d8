// The AdMediation event queue: any thread adds events, the update delivers them to the script
// callback on the main thread.

#include "admediation_callback.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/array.h"
#include "dlib/log.h"
#include "dlib/thread_queue.h"
#include "script/script.h"

namespace dmAdMediation
{
    namespace
    {
        // An entry owns two strdup copies, so whoever takes it from the queue, or fails to put it
        // in, must pass it to FreeEntry once.
        struct CallbackData
        {
            char* m_EventName;
            char* m_Json;
        };

        // Open from initialise to finalise.
        dmThreadQueue<CallbackData> g_Queue(dmThreadQueue<CallbackData>::CLOSED);
        dmScript::LuaCallbackInfo*          g_Callback = 0;
        // Above zero while script code runs inside Deliver; RetireCallback and FinalizeCallback
        // read it to decide whether callbacks may be destroyed yet.
        int32_t                             g_CallbackInvocationDepth = 0;
        dmArray<dmScript::LuaCallbackInfo*> g_Retired;

        void FreeEntry(CallbackData& entry)
        {
            free(entry.m_EventName);
            free(entry.m_Json);
        }

        void DestroyRetired()
        {
            for (uint32_t i = 0; i < g_Retired.Size(); ++i)
                dmScript::DestroyCallback(g_Retired[i]);
            g_Retired.SetSize(0);
        }

        void ClearCallback()
        {
            dmScript::LuaCallbackInfo* previous = g_Callback;
            g_Callback = 0;
            RetireCallback(previous);
        }

        void PushEntry(lua_State* L, void* user_data)
        {
            const CallbackData* entry = (const CallbackData*)user_data;
            lua_pushstring(L, entry->m_EventName);
            int payload_top = lua_gettop(L);
            if (dmScript::JsonToLua(L, entry->m_Json, strlen(entry->m_Json)) != 1 || !lua_istable(L, -1))
            {
                // Drops whatever the failed parse left, or a value that is no table, so exactly
                // two values remain: "3" parses as a number and arrives as an empty table.
                lua_settop(L, payload_top);
                lua_newtable(L);
            }
        }

        void Deliver(dmScript::LuaCallbackInfo* callback, const CallbackData& entry)
        {
            lua_State* L = dmScript::GetCallbackLuaContext(callback);
            int top = lua_gettop(L);
            ++g_CallbackInvocationDepth;
            dmScript::InvokeCallback(callback, PushEntry, (void*)&entry);
            assert(top == lua_gettop(L));
            (void)top;
            assert(g_CallbackInvocationDepth > 0);
            // Just the outermost delivery empties the retired list, since an outer callback may
            // itself be on it.
            if (--g_CallbackInvocationDepth == 0)
                DestroyRetired();
        }
    }

    void InitializeCallback()
    {
        g_Queue.Open();
    }

    void FinalizeCallback()
    {
        // Closing hands back the undelivered entries; their texts are freed here because
        // UpdateCallback will not see them again.
        std::vector<CallbackData> dropped;
        g_Queue.Close(&dropped);
        for (CallbackData& entry : dropped)
            FreeEntry(entry);
        ClearCallback();
        // When the script caused the finalise from inside its callback, Deliver destroys the
        // retired ones after the call returns.
        if (g_CallbackInvocationDepth == 0)
            DestroyRetired();
    }

    void SetLuaCallback(lua_State* L, int index)
    {
        dmScript::LuaCallbackInfo* next = 0;
        if (!lua_isnoneornil(L, index))
        {
            // Raises before anything has changed, so a wrong argument leaves the current callback
            // in place.
            luaL_checktype(L, index, LUA_TFUNCTION);
            next = dmScript::CreateCallback(L, index);
        }
        // The new callback is stored before the old one is retired, so g_Callback does not point
        // at a destroyed callback.
        dmScript::LuaCallbackInfo* previous = g_Callback;
        g_Callback = next;
        RetireCallback(previous);
    }

    void RetireCallback(dmScript::LuaCallbackInfo* callback)
    {
        if (!callback)
            return;
        if (g_CallbackInvocationDepth == 0)
        {
            dmScript::DestroyCallback(callback);
            return;
        }
        // dmArray does not grow on Push, so room is made first, four slots at a time.
        if (g_Retired.Full())
            g_Retired.OffsetCapacity(4);
        g_Retired.Push(callback);
    }

    void AddToQueueCallback(const char* event_name, const char* json)
    {
        CallbackData entry = {strdup(event_name ? event_name : ""), strdup(json ? json : "{}")};
        // A closed queue refuses the entry and ownership stays here, so events added before
        // initialise or after finalise are freed at once.
        if (!g_Queue.Push(entry))
            FreeEntry(entry);
    }

    void UpdateCallback()
    {
        g_Queue.Flush(
            [](CallbackData& entry)
            {
                // Read again for each entry, because the script may have replaced or removed the
                // callback while handling the previous event.
                dmScript::LuaCallbackInfo* callback = g_Callback;
                if (!dmScript::IsCallbackValid(callback))
                {
                    LogInternal(LOG_SEVERITY_ERROR, "ADMEDIATIONEXT",
                                "AdMediation callback is invalid. Set it with admediation.set_callback().");
                    ClearCallback();
                }
                else
                {
                    Deliver(callback, entry);
                }
                // Frees the entry on both paths; an event that meets an invalid callback is logged
                // and dropped, not kept for a later one.
                FreeEntry(entry);
            });
    }
}
