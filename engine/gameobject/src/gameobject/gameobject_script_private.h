#ifndef DM_GAMEOBJECT_SCRIPT_PRIVATE_H
#define DM_GAMEOBJECT_SCRIPT_PRIVATE_H

#include "gameobject/gameobject_script.h"

// Shared by the units of the script component and the go module.

namespace dmGameObject
{
    // A "luac" resource.
    struct LuaScript
    {
        dmLuaDDF::LuaModule* m_LuaModule;
    };

    ScriptInstance* ToScriptInstance(lua_State* L, int index);
    // The current instance when it is a script instance, else null.
    ScriptInstance* GetCurrentScriptInstance(lua_State* L);
    // Marks the instance whose callback runs (null: none); returns the one
    // marked before, to be restored when the callback returns.
    ScriptInstance* SetRunningScriptInstance(ScriptInstance* instance);
    // Whether any loaded script defines the callback: an update pass for a
    // function no script has calls none.
    bool AnyScriptDefines(ScriptFunction function);
    // As above; raises the go module's error when there is none.
    ScriptInstance* CheckScriptInstance(lua_State* L);
    // Collection socket, game-object id, component id.
    dmMessage::URL ScriptInstanceURL(const ScriptInstance* instance);
    // Pushes what tostring gives for the value at index and returns it;
    // the text lives on the Lua stack, so it survives a raised error.
    const char* ArgText(lua_State* L, int index);
    // The url argument 1 of go.animate and go.cancel_animations, resolved
    // and checked like that of go.get.
    Instance* ResolveAnimationTarget(lua_State* L, Collection** out_collection, dmMessage::URL* out_target);

    void OpenGoModule(lua_State* L);

    // go.animate and go.cancel_animations.
    int Go_Animate(lua_State* L);
    int Go_CancelAnimations(lua_State* L);
}

#endif
