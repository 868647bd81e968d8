// Downloader messages: any thread queues them, the update delivers them to the script's callback on
// the main thread; conversions between payload maps and Lua tables.

#include "kwd_messages.h"

#include <string.h>

#include <atomic>
#include <vector>

// Carries results from the thread that produced them to a Lua function. sendMessage copies a
// dictionary into a payload map on the heap, and Push either queues it or frees it at once when no
// callback is stored. ProcessCallback later drains the queue, calls the script for each command
// and frees the payload. The callback pointer is atomic because senders read it from other
// threads, while delivering and destroyAfterDelivery are plain, so SetCallback and ProcessCallback
// have to run on the same thread.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/thread_queue.h"
#include "foundation/foundation.h"
#include "script/script.h"

#include "kwd_log.h"

namespace Downloader
{
    namespace
    {
        std::atomic<dmScript::LuaCallbackInfo*>  callback(0);
        // The callback whose delivery is running, and one replaced during it.
        dmScript::LuaCallbackInfo*               delivering = 0;
        dmScript::LuaCallbackInfo* destroyAfterDelivery = 0;

        // Kept for the life of the process: the downloader's threads may
        // send after the engine is gone.
        dmThreadQueue<Command>& Commands()
        {
            static dmThreadQueue<Command>* commands = new dmThreadQueue<Command>();
            return *commands;
        }
    }

    void Push(const Command& command)
    {
        if (!callback.load())
        {
            // Push owns the payload from the moment it is called, so a dropped command has to be
            // freed here.
            delete command.payload;
            return;
        }
        Commands().Push(command);
    }

    bool HasCallback()
    {
        return callback.load() != 0;
    }

    void SetCallback(dmScript::LuaCallbackInfo* next)
    {
        dmScript::LuaCallbackInfo* previous = callback.exchange(next);
        if (!previous)
            return;
        // A script may replace its callback from inside that very callback. Destroying it now
        // would pull it away from the InvokeCallback still running, so ProcessCallback does it
        // after the call returns.
        if (previous == delivering)
            destroyAfterDelivery = previous;
        else
            dmScript::DestroyCallback(previous);
    }

    void ForgetCallback()
    {
        callback = 0;
    }

    static void PushCommand(lua_State* L, void* user_data)
    {
        const Command* command = (const Command*)user_data;
        lua_pushnumber(L, command->type);
        lua_pushnumber(L, command->code);
        tableValueToLuaTable(L, command->payload);
    }

    void ProcessCallback()
    {
        Commands().Flush(
            [](Command& command)
            {
                // Read again for each command: a callback set during one delivery receives the
                // next command, and after the callback is cleared the remaining commands are only
                // freed.
                dmScript::LuaCallbackInfo* cb = callback.load();
                if (cb)
                {
                    delivering = cb;
                    dmScript::InvokeCallback(cb, PushCommand, &command);
                    delivering = 0;
                    if (destroyAfterDelivery)
                    {
                        dmScript::DestroyCallback(destroyAfterDelivery);
                        destroyAfterDelivery = 0;
                    }
                }
                delete command.payload;
            });
    }
}

void KWDMessages::sendMessage(int32_t type, int32_t code, const KWDValue* payload)
{
    // The map is created even without a payload, so the script then gets an empty table as its
    // last argument, not nil.
    Downloader::Command command = {type, code, new Downloader::PayloadMap()};
    if (payload)
        KWDUtils::Convert(*payload, command.payload);
    Downloader::Push(command);
}

// Copies the dictionary level by level, calling itself for nested objects, so the result shares
// nothing with the source. Numbers and booleans become text and reach Lua as strings. Entries are
// added to what the map already holds, and a null map or a value that is not an object leaves it
// unchanged.
void KWDUtils::Convert(const KWDValue& dict, Downloader::PayloadMap* map)
{
    if (!map || !dict.IsObject())
        return;
    for (const auto& member : dict.Members())
    {
        const KWDValue& v = member.second;
        Downloader::Variant variant;
        variant.type = 0;
        switch (v.GetType())
        {
        case KWDValue::TYPE_STRING:
            variant.value = v.AsString();
            break;
        case KWDValue::TYPE_OBJECT:
            variant.type = 1;
            variant.table.reset(new Downloader::PayloadMap());
            Convert(v, variant.table.get());
            break;
        case KWDValue::TYPE_INTEGER:
            variant.value = NSNumberText(v.AsInteger());
            break;
        case KWDValue::TYPE_REAL:
            variant.value = NSNumberText(v.AsReal());
            break;
        case KWDValue::TYPE_BOOL:
            variant.value = NSNumberTextBool(v.AsBool());
            break;
        default:
            LogUtils::E("Convert:(NSDictionary *) dict toTableValue. Unknown type for convert: %s", v.ClassName());
            // Inside the switch this continues the enclosing loop, so the unsupported member skips
            // the assignment below and gets no entry.
            continue;
        }
        (*map)[member.first] = std::move(variant);
    }
}

KWDStringDict luaTableToStringsDict(lua_State* L, int index)
{
    DM_LUA_STACK_CHECK(L, 0);
    KWDStringDict dict;
    // Working on a copy at a known absolute position keeps a negative index usable while keys and
    // values are pushed on top.
    lua_pushvalue(L, index);
    int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table) != 0)
    {
        int kt = lua_type(L, -2);
        int vt = lua_type(L, -1);
        if ((kt == LUA_TSTRING || kt == LUA_TNUMBER) && (vt == LUA_TSTRING || vt == LUA_TNUMBER))
        {
            // lua_tostring changes a number on the stack into a string in place, and doing that to
            // the real key would confuse lua_next. The copy is converted instead, which puts the
            // value at -2. A table {[1] = 5} gives "1" -> "5".
            lua_pushvalue(L, -2);
            const char* key = lua_tostring(L, -1);
            const char* value = lua_tostring(L, -2);
            dict[std::string(key)] = std::string(value);
            lua_pop(L, 1);
        }
        // Removes the value only; the key has to stay on top for the next lua_next.
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return dict;
}

void tableValueToLuaTable(lua_State* L, const Downloader::PayloadMap* map)
{
    if (!map)
    {
        lua_newtable(L);
        return;
    }
    lua_createtable(L, 0, (int)map->size());
    for (const auto& entry : *map)
    {
        if (entry.first.empty())
            continue;
        // The key is pushed as a C string and ends at its first zero byte, while the value goes
        // with its length and may contain zeros.
        lua_pushstring(L, entry.first.c_str());
        if (entry.second.type == 1)
            tableValueToLuaTable(L, entry.second.table.get());
        else
            lua_pushlstring(L, entry.second.value.data(), entry.second.value.size());
        lua_settable(L, -3);
    }
}
