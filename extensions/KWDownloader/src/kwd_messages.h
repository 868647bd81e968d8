#ifndef KWD_MESSAGES_H
#define KWD_MESSAGES_H

// Downloader messages: any thread queues (type, code, payload) commands;
// the extension's update delivers them on the main thread to the script's
// callback as callback(self, type, code, payload), in push order. Commands
// are kept only while a callback is stored.

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "kwd_settings.h"
#include "kwd_value.h"

struct lua_State;

namespace dmScript
{
    struct LuaCallbackInfo;
}

namespace Downloader
{
    struct Variant;
    typedef std::map<std::string, Variant> PayloadMap;

    struct Variant
    {
        int32_t                     type;  // 1: nested map; otherwise text
        std::string                 value;
        std::unique_ptr<PayloadMap> table;
    };

    struct Command
    {
        int32_t     type;
        int32_t     code;
        PayloadMap* payload; // owned
    };

    enum MessageType : int32_t
    {
        NETWORK_TYPE = 0,
        LOW_SPACE    = 1,
        ERROR        = 2,
        CORE         = 3,
        HEAD         = 4,
    };

    // Any thread: appends the command (taking its payload), or drops it when
    // no callback is stored. The queue survives engine reboots.
    void Push(const Command& command);
    // Main thread: delivers and frees every queued command.
    void ProcessCallback();

    // The stored callback. SetCallback destroys the previous one (after the
    // delivery that is running it, when called from inside it).
    bool HasCallback();
    void SetCallback(dmScript::LuaCallbackInfo* callback);
    // Forgets the stored callback without destroying it.
    void ForgetCallback();
}

namespace KWDMessages
{
    // The only way the downloader's object side sends messages; any thread.
    void sendMessage(int32_t type, int32_t code, const KWDValue* payload);
}

namespace KWDUtils
{
    // Fills the map from a dictionary: texts, nested dictionaries and
    // number texts; other values are logged and left out.
    void Convert(const KWDValue& dict, Downloader::PayloadMap* map);
}

// The string pairs of the Lua table at index (numbers as Lua prints them).
KWDStringDict luaTableToStringsDict(lua_State* L, int index);
// Pushes a new table from the map (an empty one for null).
void tableValueToLuaTable(lua_State* L, const Downloader::PayloadMap* map);

#endif
