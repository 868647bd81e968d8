#ifndef DM_ADMEDIATION_CALLBACK_H
#define DM_ADMEDIATION_CALLBACK_H

// The AdMediation event queue: producers on any thread add an event name
// and a JSON payload; the extension's update delivers each event to the
// script callback as callback(self, name, payload table).

struct lua_State;

namespace dmScript
{
    struct LuaCallbackInfo;
}

namespace dmAdMediation
{
    // Main thread: extension initialise and finalise. Finalise drops what is
    // still queued.
    void InitializeCallback();
    void FinalizeCallback();

    // Main thread: the function at index becomes the callback (nil or none:
    // no callback); raises a Lua argument error for other values.
    void SetLuaCallback(lua_State* L, int index);
    // Destroys the callback now, or once no callback is running.
    void RetireCallback(dmScript::LuaCallbackInfo* callback);

    // Any thread. Null texts arrive as "" and "{}".
    void AddToQueueCallback(const char* event_name, const char* json);

    // Main thread: delivers the queued events.
    void UpdateCallback();
}

#endif
