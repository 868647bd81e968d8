#include "insight_queue.h"

#include <stdlib.h>
#include <string.h>

extern "C"
{
#include <lauxlib.h>
}

#include "dlib/log.h"
#include "script/script.h"

namespace dmInsight
{
    const char FALLBACK_ERROR_JSON[] = "{\"error\":\"Error while converting simple message to JSON.\"}";

    namespace
    {
        // Length of the well-formed UTF-8 sequence at text, 0 when malformed.
        size_t Utf8SequenceLength(const unsigned char* text, size_t left)
        {
            unsigned char c = text[0];
            if (c < 0x80)
                return 1;
            size_t length;
            uint32_t code_point;
            if ((c & 0xE0) == 0xC0)
                length = 2, code_point = c & 0x1F;
            else if ((c & 0xF0) == 0xE0)
                length = 3, code_point = c & 0x0F;
            else if ((c & 0xF8) == 0xF0)
                length = 4, code_point = c & 0x07;
            else
                return 0;
            if (length > left)
                return 0;
            for (size_t i = 1; i < length; ++i)
            {
                if ((text[i] & 0xC0) != 0x80)
                    return 0;
                code_point = (code_point << 6) | (text[i] & 0x3F);
            }
            static const uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
            if (code_point < SMALLEST[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
                return 0;
            return length;
        }

        bool AppendQuoted(const std::string& text, std::string* out)
        {
            *out += '"';
            const unsigned char* bytes = (const unsigned char*)text.data();
            for (size_t i = 0; i < text.size();)
            {
                size_t length = Utf8SequenceLength(bytes + i, text.size() - i);
                if (length == 0)
                    return false;
                unsigned char c = bytes[i];
                if (c == '"' || c == '\\')
                {
                    *out += '\\';
                    *out += (char)c;
                }
                else if (c < 0x20)
                {
                    static const char HEX[] = "0123456789abcdef";
                    *out += "\\u00";
                    *out += HEX[c >> 4];
                    *out += HEX[c & 15];
                }
                else
                    out->append(text, i, length);
                i += length;
            }
            *out += '"';
            return true;
        }
    }

    JsonDictionary& JsonDictionary::Set(const char* key, const char* value)
    {
        if (value)
            m_Members.emplace_back(key, value);
        return *this;
    }

    bool JsonDictionary::Write(std::string* json, std::string* error) const
    {
        std::string text = "{";
        for (const auto& member : m_Members)
        {
            if (text.size() > 1)
                text += ',';
            if (!AppendQuoted(member.first, &text) || (text += ':', !AppendQuoted(member.second, &text)))
            {
                *error = "The text of the member \"" + member.first + "\" is not valid UTF-8.";
                return false;
            }
        }
        *json = text + "}";
        return true;
    }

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
        Message message = {type, strdup(json)};
        if (!queue->m_Messages.Push(message))
            free(message.m_Json);
    }

    void QueueDictionary(MessageQueue* queue, int32_t type, int32_t error_type, const JsonDictionary& dictionary)
    {
        std::string json, error;
        if (dictionary.Write(&json, &error))
        {
            QueuePush(queue, type, json.c_str());
            return;
        }
        std::string unused;
        JsonDictionary reason;
        reason.Set("error", error.c_str());
        if (reason.Write(&json, &unused))
            QueuePush(queue, error_type, json.c_str());
        else
            QueuePush(queue, error_type, FALLBACK_ERROR_JSON);
    }

    static void Retire(CallbackSlot* slot)
    {
        if (!slot->m_Callback)
            return;
        if (slot->m_Delivering)
            slot->m_Retired.push_back(slot->m_Callback);
        else
            dmScript::DestroyCallback(slot->m_Callback);
        slot->m_Callback = 0;
    }

    void SlotSet(CallbackSlot* slot, lua_State* L, int index)
    {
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

    static void Invoke(dmScript::LuaCallbackInfo* callback, const Message& message)
    {
        lua_State* L = dmScript::GetCallbackLuaContext(callback);
        DM_LUA_STACK_CHECK(L, 0);
        if (!dmScript::SetupCallback(callback))
            return;
        lua_pushnumber(L, message.m_Type);
        int top = lua_gettop(L);
        dmScript::JsonToLua(L, message.m_Json, strlen(message.m_Json));
        if (lua_gettop(L) != top + 1)
        {
            lua_settop(L, top);
            lua_newtable(L);
        }
        dmScript::PCall(L, 3, 0);
        dmScript::TeardownCallback(callback);
    }

    void QueueDeliver(MessageQueue* queue, CallbackSlot* slot, const char* domain, const char* invalid_line)
    {
        std::vector<Message> taken;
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
