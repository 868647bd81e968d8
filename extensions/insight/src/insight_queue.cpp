// The analytics and consent bridges' message queue and stored callback: any thread queues, the
// update delivers on the main thread.

#include "insight_queue.h"

#include <stdlib.h>
#include <string.h>

// Turns results into JSON text, keeps them in a queue and calls one Lua callback with them.
// QueueDictionary writes the text, QueuePush copies it into the queue, and QueueDeliver later
// takes the whole batch and goes through it message by message. The slot has no lock, so it must
// stay on the Lua thread; only the queue is shared. While a batch runs, m_Delivering makes Retire
// set replaced callbacks aside instead of destroying them.
extern "C"
{
#include <lauxlib.h>
}

#include "dlib/log.h"
#include "script/script.h"

namespace dmInsight
{
    // The extern declaration in the header makes this visible to other sources; a const at
    // namespace level would otherwise be local to this one.
    const char FALLBACK_ERROR_JSON[] = "{\"error\":\"Error while converting simple message to JSON.\"}";

    void QueueOpen(MessageQueue* queue)
    {
        queue->m_Messages.Open();
    }

    static void FreeMessages(std::vector<Message>* messages)
    {
        for (Message& message : *messages)
            free(message.m_Json);
        messages->clear();
    }

    void QueueClose(MessageQueue* queue)
    {
        std::vector<Message> taken;
        queue->m_Messages.Close(&taken);
        FreeMessages(&taken);
    }

    void QueuePush(MessageQueue* queue, int32_t type, const char* json)
    {
        // The queue gets its own copy, so the caller keeps json. If Push refuses the message,
        // nobody else owns the copy and it is freed here.
        Message message = {type, strdup(json)};
        if (!queue->m_Messages.Push(message))
            free(message.m_Json);
    }

    void QueueDictionary(MessageQueue* queue, int32_t type, int32_t error_type, const dmJson::Object& dictionary)
    {
        std::string json, error;
        if (dictionary.Write(&json, &error))
        {
            QueuePush(queue, type, json.c_str());
            return;
        }
        std::string unused;
        dmJson::Object reason;
        reason.Text("error", error);
        if (reason.Write(&json, &unused))
            QueuePush(queue, error_type, json.c_str());
        else
            QueuePush(queue, error_type, FALLBACK_ERROR_JSON);
    }

    static void Retire(CallbackSlot* slot)
    {
        if (!slot->m_Callback)
            return;
        // The callback being replaced may be the one now running. If A sets B and then C, A and B
        // wait in m_Retired and C stays stored.
        if (slot->m_Delivering)
            slot->m_Retired.push_back(slot->m_Callback);
        else
            dmScript::DestroyCallback(slot->m_Callback);
        slot->m_Callback = 0;
    }

    void SlotSet(CallbackSlot* slot, lua_State* L, int index)
    {
        // Checked before Retire, so a wrong argument raises while the old callback is still
        // stored.
        if (!lua_isnoneornil(L, index))
            luaL_checktype(L, index, LUA_TFUNCTION);
        Retire(slot);
        if (lua_isfunction(L, index))
            slot->m_Callback = dmScript::CreateCallback(L, index);
    }

    void SlotClear(CallbackSlot* slot)
    {
        Retire(slot);
    }

    static void PushMessage(lua_State* L, void* user_data)
    {
        const Message* message = (const Message*)user_data;
        lua_pushnumber(L, message->m_Type);
        int top = lua_gettop(L);
        dmScript::JsonToLua(L, message->m_Json, strlen(message->m_Json));
        // With top at 5, success means exactly 6. Otherwise the stack is cut back to the type and
        // an empty table stands in, so the callback still gets both arguments.
        if (lua_gettop(L) != top + 1)
        {
            lua_settop(L, top);
            lua_newtable(L);
        }
    }

    static void Invoke(dmScript::LuaCallbackInfo* callback, const Message& message)
    {
        dmScript::InvokeCallback(callback, PushMessage, (void*)&message);
    }

    void QueueDeliver(MessageQueue* queue, CallbackSlot* slot, const char* domain, const char* invalid_line)
    {
        std::vector<Message> taken;
        // Messages queued by the callback during the loop are not in this batch and wait for the
        // next update.
        queue->m_Messages.TakeAll(&taken);
        if (taken.empty())
            return;
        slot->m_Delivering = true;
        for (const Message& message : taken)
        {
            // Read per message: the callback may replace itself.
            dmScript::LuaCallbackInfo* callback = slot->m_Callback;
            if (dmScript::IsCallbackValid(callback))
                Invoke(callback, message);
            else
                LogInternal(LOG_SEVERITY_ERROR, domain, "%s", invalid_line);
        }
        slot->m_Delivering = false;
        for (dmScript::LuaCallbackInfo* retired : slot->m_Retired)
            dmScript::DestroyCallback(retired);
        slot->m_Retired.clear();
        FreeMessages(&taken);
    }
}
