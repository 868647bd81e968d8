// GUI scripts: their callbacks, messages and input handed to Lua. Main thread.

#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/dlib.h"
#include "dlib/dstrings.h"
#include "font/text_layout.h"
#include "gameobject/gameobject_input_table.h"
#include "script/lua_source_ddf.h"
#include "gui/gui_private.h"

namespace dmGui
{
    // Binds a GUI script to Lua and drives a scene through it. A script is a Lua userdata whose
    // callbacks are held as registry references; loading a source runs the chunk once and then
    // collects the callbacks from the globals it defined. The scene entry points fill a RunArgs
    // and pass through RunScript to RunScriptFunction, which sets the scene as the current Lua
    // instance, lets PushSceneCall build the call and checks what came back. The per-frame update
    // runs the script first, then animations, then node upkeep, so changes made by the script take
    // effect in the same frame.
    static const char* SCRIPT_FUNCTION_NAMES[MAX_SCRIPT_FUNCTION_COUNT] = {
        "init", "final", "update", "on_message", "on_input", "on_reload",
    };

    // Zeroing the whole struct leaves m_Flags at 0 and m_ActionId at 0, which PushInputArgs reads
    // as "no optional fields" and "no action id". A caller therefore sets just the parts it has,
    // together with their flags.
    InputAction::InputAction()
    {
        memset((void*)this, 0, sizeof(*this));
    }

    // The struct lives inside a Lua userdata, so the collector owns its memory. The registry
    // reference taken at the end pops the userdata and keeps it alive until DeleteScript drops it.
    HScript NewScript(HContext context)
    {
        lua_State* L = context->m_LuaState;
        Script* script = (Script*)dmScript::NewUserData(L, sizeof(Script));
        // LUA_NOREF marks a callback as absent; RunScriptFunction skips such a call and the
        // release loops pass over it.
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
            script->m_FunctionReferences[i] = LUA_NOREF;
        script->m_Context = context;
        script->m_SourceFileName = 0;
        luaL_getmetatable(L, "GuiScript");
        lua_setmetatable(L, -2);
        script->m_InstanceReference = dmScript::Ref(L, LUA_REGISTRYINDEX);
        return script;
    }

    // Drops the references and the file name but does not free the struct itself, which the
    // collector reclaims once the instance reference is gone. The handle must not be used
    // afterwards, since m_Context is cleared too.
    void DeleteScript(HScript script)
    {
        lua_State* L = script->m_Context->m_LuaState;
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
        {
            if (script->m_FunctionReferences[i] != LUA_NOREF)
                dmScript::Unref(L, LUA_REGISTRYINDEX, script->m_FunctionReferences[i]);
            script->m_FunctionReferences[i] = LUA_NOREF;
        }
        dmScript::Unref(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        script->m_InstanceReference = LUA_NOREF;
        free(script->m_SourceFileName);
        script->m_SourceFileName = 0;
        script->m_Context = 0;
    }

    // Loads a source into an existing script, for a first load as well as a reload. The old
    // callbacks are released after the new chunk has run without error, so a syntax or runtime
    // error leaves the previous callbacks and file name in place.
    Result SetScript(HScript script, dmLuaDDF::LuaSource* source)
    {
        lua_State* L = script->m_Context->m_LuaState;
        int top = lua_gettop(L);
        (void)top;
        if (dmScript::LuaLoad(L, source) != 0)
        {
            dmLogError("Error compiling script: %s", lua_tostring(L, -1));
            lua_pop(L, 1);
            return RESULT_SYNTAX_ERROR;
        }
        // The script object is the current instance while the chunk's top level runs, and nil is
        // set again before the result is examined, so the error path leaves no instance behind
        // either.
        lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        dmScript::SetInstance(L);
        int ret = dmScript::PCall(L, 0, 0);
        lua_pushnil(L);
        dmScript::SetInstance(L);
        if (ret != 0)
        {
            dmAssert(top == lua_gettop(L));
            return RESULT_SCRIPT_ERROR;
        }
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
        {
            if (script->m_FunctionReferences[i] != LUA_NOREF)
                dmScript::Unref(L, LUA_REGISTRYINDEX, script->m_FunctionReferences[i]);
        }
        // Fills m_FunctionReferences in the order of the name table, so that table and the
        // ScriptFunction values used as indices must stay in step.
        dmScript::TakeGlobalFunctions(L, source->m_Filename, SCRIPT_FUNCTION_NAMES, MAX_SCRIPT_FUNCTION_COUNT, script->m_FunctionReferences,
                                      true, false);
        free(script->m_SourceFileName);
        script->m_SourceFileName = strdup(source->m_Filename ? source->m_Filename : "");
        dmAssert(top == lua_gettop(L) && "top == lua_gettop(L)");
        return RESULT_OK;
    }

    // Arguments pushed after self.
    struct RunArgs
    {
        float                     m_Dt;
        const dmMessage::Message* m_Message;
        const InputAction*        m_Action;
        bool                      m_Consumed;
    };

    // Pushes two values, the action id or nil and the action table. The helpers below add their
    // fields to the table on top of the stack, so it has to stay there until the end.
    static void PushInputArgs(lua_State* L, const InputAction* a)
    {
        if (a->m_ActionId != 0)
            dmScript::PushHash(L, a->m_ActionId);
        else
            lua_pushnil(L);
        lua_newtable(L);
        uint32_t f = a->m_Flags;
        if (f & INPUT_GAMEPAD_VALID)
            dmGameObject::SetGamepadFields(L, a->m_GamepadIndex, a->m_UserId, (f & INPUT_GAMEPAD_UNKNOWN) != 0);
        // The gamepad name and typed text share m_Text. The length is passed explicitly and capped
        // at the buffer size, so a larger m_TextCount cannot read past the array.
        if (f & INPUT_GAMEPAD_NAME)
            dmScript::SetField(L, "gamepad_name", a->m_Text, a->m_TextCount < sizeof(a->m_Text) ? a->m_TextCount : sizeof(a->m_Text));
        if (f & INPUT_GAMEPAD_PACKET)
            dmGameObject::SetGamepadPacketFields(L, &a->m_GamepadPacket);
        // A text action carries its characters in "text" instead of value, pressed, released and
        // repeated. An action without an id, such as plain pointer movement, gets neither those
        // fields nor an id.
        bool text_action = (f & INPUT_TEXT_ACTION) != 0;
        if (a->m_ActionId != 0 && !text_action)
            dmGameObject::SetActionFields(L, a->m_Value, (f & INPUT_PRESSED) != 0, (f & INPUT_RELEASED) != 0, (f & INPUT_REPEATED) != 0);
        if (f & INPUT_POSITION_VALID)
            dmGameObject::SetPositionFields(L, a->m_X, a->m_Y, a->m_DX, a->m_DY, a->m_ScreenX, a->m_ScreenY, a->m_ScreenDX, a->m_ScreenDY);
        if (f & INPUT_ACCELERATION_VALID)
            dmGameObject::SetAccelerationFields(L, a->m_AccX, a->m_AccY, a->m_AccZ);
        // The count is signed: zero or less adds no touch field, and a count above MAX_TOUCH_COUNT
        // is cut to that limit.
        if (a->m_TouchCount > 0)
            dmGameObject::SetTouchField(L, a->m_Touch,
                                        a->m_TouchCount < (int32_t)MAX_TOUCH_COUNT ? (uint32_t)a->m_TouchCount : MAX_TOUCH_COUNT);
        if (text_action)
        {
            uint32_t length = a->m_TextCount < sizeof(a->m_Text) ? a->m_TextCount : sizeof(a->m_Text);
            dmScript::SetField(L, "text", a->m_Text, length);
        }
    }

    // Returns how many values it pushed, which PushSceneCall adds to the one for self. Init, final
    // and reload take the default branch and get self alone.
    static int PushArguments(lua_State* L, ScriptFunction function, RunArgs* args)
    {
        switch (function)
        {
            case SCRIPT_FUNCTION_UPDATE:
                lua_pushnumber(L, args->m_Dt);
                return 1;
            case SCRIPT_FUNCTION_ONMESSAGE: dmScript::PushMessageArgs(L, args->m_Message); return 3;
            case SCRIPT_FUNCTION_ONINPUT:
                PushInputArgs(L, args->m_Action);
                return 2;
            default:
                return 0;
        }
    }

    // Carries the call through the void pointer of PCallPushed. When m_CustomRef is not LUA_NOREF
    // it replaces the script's own function, while m_Function still decides which arguments are
    // pushed.
    struct SceneCall
    {
        HScene m_Scene;
        ScriptFunction m_Function;
        int m_CustomRef;
        RunArgs* m_Args;
    };

    // The function (the script's, or the message response callback), self
    // and the arguments, inside the protected call.
    static int PushSceneCall(lua_State* L, void* user_data)
    {
        SceneCall* call = (SceneCall*)user_data;
        if (call->m_CustomRef == LUA_NOREF)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, call->m_Scene->m_Script->m_FunctionReferences[call->m_Function]);
        }
        else
        {
            // The reference is looked up in the current instance, which is why RunScriptFunction
            // sets the scene as instance before the call.
            dmScript::ResolveInInstance(L, call->m_CustomRef);
            if (!lua_isfunction(L, -1))
            {
                dmLogWarning("Failed to call message response callback function, has it been deleted?");
                lua_pop(L, 1);
                return -1;
            }
            // A response callback is used once. Its reference can be released before the call
            // because the function itself is already on the stack.
            dmScript::UnrefInInstance(L, call->m_CustomRef);
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, call->m_Scene->m_InstanceReference);
        return 1 + PushArguments(L, call->m_Function, call->m_Args);
    }

    static Result RunScriptFunction(HScene scene, ScriptFunction function, int custom_ref, RunArgs* args)
    {
        Script* script = scene->m_Script;
        if (!script)
            return RESULT_OK;
        lua_State* L = scene->m_Context->m_LuaState;
        int top = lua_gettop(L);
        (void)top;
        // A callback the script does not define counts as success. A response callback still goes
        // ahead even if the script has no on_message.
        if (custom_ref == LUA_NOREF && script->m_FunctionReferences[function] == LUA_NOREF)
            return RESULT_OK;

        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
        dmScript::SetInstance(L);
        SceneCall call = {scene, function, custom_ref, args};
        Result result = RESULT_OK;
        // Taken after the instance has been set, so the height above it after the call is exactly
        // the number of values the function returned; LUA_MULTRET keeps them all for the checks
        // below.
        const int base = lua_gettop(L);
        if (dmScript::PCallPushed(L, PushSceneCall, &call, LUA_MULTRET) != 0)
        {
            result = RESULT_SCRIPT_ERROR;
        }
        else
        {
            int results = lua_gettop(L) - base;
            const char* name = SCRIPT_FUNCTION_NAMES[function];
            if (function == SCRIPT_FUNCTION_ONINPUT)
            {
                // One boolean decides consumption, and no value leaves m_Consumed false. Returning
                // true and a second value gives results == 2 and is reported as an error, as is a
                // single number.
                if (results == 1 && lua_isboolean(L, -1))
                {
                    args->m_Consumed = lua_toboolean(L, -1) != 0;
                }
                else if (results != 0)
                {
                    dmLogError("The function %s must either return true/false, or no value at all.", name);
                    result = RESULT_SCRIPT_ERROR;
                }
            }
            else if (results != 0)
            {
                dmLogError("The function %s must have exactly %d return values.", name, 0);
                result = RESULT_SCRIPT_ERROR;
            }
            lua_pop(L, results);
        }
        lua_pushnil(L);
        dmScript::SetInstance(L);
        dmAssert(top == lua_gettop(L) && "top == lua_gettop(L)");
        return result;
    }

    // The args pointer must be null or point to a RunArgs. Null is replaced by an empty one, so
    // the code below can dereference it without a check.
    Result RunScript(HScene scene, ScriptFunction function, int custom_ref, void* args)
    {
        RunArgs empty = {0.0f, 0, 0, false};
        return RunScriptFunction(scene, function, custom_ref, args ? (RunArgs*)args : &empty);
    }

    Result InitScene(HScene scene) { return RunScript(scene, SCRIPT_FUNCTION_INIT, LUA_NOREF, 0); }
    Result ReloadScene(HScene scene) { return RunScript(scene, SCRIPT_FUNCTION_ONRELOAD, LUA_NOREF, 0); }

    Result DispatchMessage(HScene scene, dmMessage::Message* message)
    {
        RunArgs args = {0.0f, message, 0, false};
        // m_UserData2 holds the response callback reference plus 2, leaving 0 free to mean none: 7
        // gives reference 5, while 0 gives LUA_NOREF and selects on_message.
        int custom_ref = message->m_UserData2 ? (int)message->m_UserData2 - 2 : LUA_NOREF;
        return RunScript(scene, SCRIPT_FUNCTION_ONMESSAGE, custom_ref, &args);
    }

    // Stops at the first action whose callback fails. That action's entry is written as false, and
    // the entries after it are not touched, so the caller must not read them without initialising
    // them. out_consumed needs room for count entries.
    Result DispatchInput(HScene scene, const InputAction* actions, uint32_t count, bool* out_consumed)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            RunArgs args = {0.0f, 0, &actions[i], false};
            Result r = RunScript(scene, SCRIPT_FUNCTION_ONINPUT, LUA_NOREF, &args);
            out_consumed[i] = args.m_Consumed;
            if (r != RESULT_OK)
                return r;
        }
        return RESULT_OK;
    }

    // Deletions due, text layouts and custom nodes; the walk also finds
    // whether the next update needs it again.
    static void UpdateNodes(HScene scene, float dt)
    {
        const NewSceneParams& cb = scene->m_Callbacks;
        uint32_t live = 0;
        bool again = false;
        // Cleared before the walk and combined with |= after it, so a request raised meanwhile by
        // a deletion or a custom node callback is kept.
        scene->m_NodeUpdates = 0;
        // Deleting and custom node callbacks change the size, never the storage.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = scene->m_Nodes.Begin() + i;
            if (n->m_Index == INVALID_INDEX)
                continue;
            if (n->m_PendingDelete)
            {
                DeleteNodeInternal(scene, n, false);
                continue;
            }
            // A node flagged as deleted but not yet pending is left in its slot and not counted as
            // live; it asks for another walk so its removal is picked up later.
            if (HasFlag(n->m_Node, STATE_DELETED))
            {
                again = true;
                continue;
            }
            ++live;
            if (n->m_Node.m_TextLayout)
                TextLayoutUpdate(n->m_Node.m_TextLayout, dt);
            if (n->m_Node.m_CustomType != 0 && cb.m_UpdateCustomNodeCallback)
                cb.m_UpdateCustomNodeCallback(cb.m_CreateCustomNodeCallbackContext, scene, GetNodeHandle(n),
                                              n->m_Node.m_CustomType, n->m_Node.m_CustomData, dt);
            // Text layouts and custom nodes need their step each frame, so one such node keeps the
            // walk going from update to update.
            again = again || n->m_Node.m_TextLayout || n->m_Node.m_CustomType != 0;
        }
        scene->m_NodeUpdates |= again;
        scene->m_ActiveNodeCount = live;
    }

    // The scene is advanced even when the script's update fails; the script's result is returned
    // at the end.
    Result UpdateScene(HScene scene, float dt)
    {
        RunArgs args = {dt, 0, 0, false};
        Result result = RunScript(scene, SCRIPT_FUNCTION_UPDATE, LUA_NOREF, &args);

        if (dLib::IsDebugMode())
        {
            for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
            {
                InternalNode* n = &scene->m_Nodes[i];
                if (n->m_Index != INVALID_INDEX && !n->m_PendingDelete)
                    UpdateTextureSetAnimData(scene, n);
            }
        }

        UpdateAnimations(scene, dt);

        if (scene->m_NodeUpdates)
            UpdateNodes(scene, dt);
        else
            scene->m_ActiveNodeCount = scene->m_NodeCount;
        UpdateFinishedParticlefx(scene);
        return result;
    }

    // The script's final runs first, while the scene's nodes, particle effects and textures still
    // exist for it to use. The nodes already pending deletion are removed next, and a script error
    // does not stop the teardown.
    Result FinalScene(HScene scene)
    {
        Result result = RunScript(scene, SCRIPT_FUNCTION_FINAL, LUA_NOREF, 0);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_PendingDelete)
                DeleteNodeInternal(scene, n, true);
        }
        DestroyAllParticlefx(scene);
        ClearDynamicTextures(scene);
        ClearLayouts(scene);
        return result;
    }
}
