// The script component type: script callbacks run for init, update, messages and input. Main thread.

#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Binds Lua scripts to game objects as a component type. Setup hands the engine a table of
// callbacks; those create a world per collection, run the script functions, deliver messages and
// input, and read or write declared properties. Init has to succeed before a component can join
// the update passes. Nearly all paths share one piece of Lua state, the current instance, which is
// set before script code or instance references are used and cleared or put back afterwards.
// Property names and types come from the script module's declarations, while live values sit in a
// data table per instance.
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "ddf/ddf.h"
#include "script/lua_ddf.h"
#include "script/properties_ddf.h"

#include "gameobject/gameobject_input_table.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_props_lua.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/script_ddf.h"
#include "gameobject/gameobject_script_private.h"
#include "gameobject/gameobject_traversal.h"
#include "gameobject/gameobject_priorities.h"

namespace dmGameObject
{
    // Leaves one value on the stack. The registry reference is what keeps the Lua object alive
    // between calls, so it must be valid for as long as the component exists.
    static void PushInstance(lua_State* L, const ScriptInstance* instance)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
    }

    // SetInstance takes its value off the stack, so the pushed nil is gone afterwards and the
    // stack height is unchanged.
    static void ClearInstance(lua_State* L)
    {
        lua_pushnil(L);
        dmScript::SetInstance(L);
    }

    // RunScript without clearing the current instance afterwards; an update
    // pass clears it once, after its last call, and pushes the error handler
    // once for all of them (handler_index; 0: PCall pushes its own).
    static int32_t CallScriptFunction(lua_State* L, HScript script, ScriptFunction function, ScriptInstance* instance,
                                      const RunScriptParams& params, int handler_index)
    {
        // A script that lacks the function counts as success and returns 1. The early exit comes
        // before any push, so the current instance is left as it was.
        const int reference = script->m_FunctionReferences[function];
        if (reference == LUA_NOREF)
            return 1;
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
        PushInstance(L, instance);
        // Two copies are needed: SetInstance consumes the upper one and the lower one stays as the
        // self argument of the call.
        lua_pushvalue(L, -1);
        dmScript::SetInstance(L);
        int arg_count = 1;
        if (function == SCRIPT_FUNCTION_INIT)
        {
            // init receives the instance twice, which makes arg_count 2. Lua drops surplus
            // arguments, so a function that declares only self works too.
            lua_pushvalue(L, -1);
            ++arg_count;
        }
        else if (function == SCRIPT_FUNCTION_UPDATE || function == SCRIPT_FUNCTION_LATEUPDATE ||
                 function == SCRIPT_FUNCTION_FIXEDUPDATE)
        {
            // Callers without an update context get a delta time of 0 instead of a null
            // dereference.
            lua_pushnumber(L, params.m_UpdateContext ? (float)params.m_UpdateContext->m_DT : 0.0f);
            ++arg_count;
        }
        // The previous running instance is kept and put back after the call, so when one callback
        // triggers another script's callback, the outer one is the running instance again on
        // return.
        ScriptInstance* previous = SetRunningScriptInstance(instance);
        const int ret = handler_index ? dmScript::PCallWithHandler(L, arg_count, 0, handler_index)
                                      : dmScript::PCall(L, arg_count, 0);
        SetRunningScriptInstance(previous);
        // With zero results requested the stack must be back at its starting height, on errors as
        // well. A leak here would grow with each callback.
        dmAssert(top == lua_gettop(L));
        return ret != 0 ? -1 : 1;
    }

    // Used for single calls such as init, final and reload. The current instance is nil
    // afterwards, whatever it was before, and also when the script does not define the function. A
    // caller that needs the old one must save it itself.
    int32_t RunScript(lua_State* L, HScript script, ScriptFunction function, ScriptInstance* instance,
                      const RunScriptParams& params)
    {
        const int32_t result = CallScriptFunction(L, script, function, instance, params, 0);
        ClearInstance(L);
        return result;
    }

    // Worlds and instances

    CreateResult CompScriptNewWorld(const ComponentNewWorldParams& params)
    {
        // m_World is the address that receives the new world, so it is checked before anything is
        // allocated.
        if (!params.m_World)
            return CREATE_RESULT_UNKNOWN_ERROR;
        CompScriptWorld* world = new CompScriptWorld;
        // A maximum of 0 (the collection's component_types omit scripts) is
        // unconfigured, like 0xFFFFFFFF, and does not limit.
        const uint32_t configured = params.m_MaxComponentInstances;
        // With m_MaxInstances at 1024, a configured 64 gives 64, while 0, 2000 and 0xFFFFFFFF all
        // give 1024.
        const uint32_t capacity = configured != 0 && configured < params.m_MaxInstances ? configured
                                                                                         : params.m_MaxInstances;
        // The capacity is fixed here. CompScriptCreate refuses a new component when the array is
        // full instead of growing it.
        world->m_Instances.SetCapacity(capacity);
        world->m_ScriptWorld = dmScript::NewScriptWorld((dmScript::HContext)params.m_Context);
        // No game object is at hand yet to ask for its collection; the first CompScriptCreate
        // fills this in.
        world->m_Collection = 0;
        *params.m_World = world;
        return CREATE_RESULT_OK;
    }

    // Frees the list but not the instances it points to. Those are released one by one in
    // CompScriptDestroy, which needs the world, so it has to run before this.
    CreateResult CompScriptDeleteWorld(const ComponentDeleteWorldParams& params)
    {
        CompScriptWorld* world = (CompScriptWorld*)params.m_World;
        if (!world)
            return CREATE_RESULT_UNKNOWN_ERROR;
        // The script world goes first because its handle is stored in the struct deleted on the
        // next line.
        dmScript::DeleteScriptWorld(world->m_ScriptWorld);
        delete world;
        return CREATE_RESULT_OK;
    }

    // Both failure exits come before the instance is allocated, so a failed create leaves nothing
    // to undo.
    CreateResult CompScriptCreate(const ComponentCreateParams& params)
    {
        CompScriptWorld* world = (CompScriptWorld*)params.m_World;
        if (world->m_Instances.Full())
        {
            dmLogError("Could not create script component, out of resources. Increase the 'collection.max_instances' value in [game.project](vorkan://open?path=/game.project)");
            return (CreateResult)-1;
        }
        // Looked up once per world and reused for later components. If the lookup fails the field
        // stays null and the next create tries again.
        if (!world->m_Collection)
        {
            world->m_Collection = GetCollection(params.m_Instance);
            if (!world->m_Collection)
                return CREATE_RESULT_UNKNOWN_ERROR;
        }
        ScriptInstance* instance = NewScriptInstance(world, (HScript)params.m_Resource, params.m_Instance,
                                                     params.m_ComponentIndex);
        // Fills only the prototype layer. The instance layer, and the copy of the values into the
        // Lua data table, follow in CompScriptSetProperties.
        SetPropertySet(instance->m_Properties, PROPERTY_LAYER_PROTOTYPE, params.m_PropertySet);
        // The world's list and the component's user data now hold the same pointer.
        // CompScriptDestroy has to clear both.
        world->m_Instances.Push(instance);
        *params.m_UserData = (uintptr_t)instance;
        return CREATE_RESULT_OK;
    }

    CreateResult CompScriptDestroy(const ComponentDestroyParams& params)
    {
        CompScriptWorld* world = (CompScriptWorld*)params.m_World;
        ScriptInstance* instance = (ScriptInstance*)*params.m_UserData;
        for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
        {
            if (world->m_Instances[i] == instance)
            {
                // The last element moves into the gap: removing B from A, B, C, D leaves A, D, C.
                // Scripts are updated in list order, so that order is not the creation order once
                // something was removed.
                world->m_Instances.EraseSwap(i);
                break;
            }
        }
        // Deleted only after it left the list, so an update pass cannot reach a freed instance
        // through the world.
        DeleteScriptInstance(instance);
        *params.m_UserData = 0;
        return CREATE_RESULT_OK;
    }

    // A script without an init function still becomes initialized, since RunScript reports success
    // for it. If init raises an error the flag is not set, and CompScriptAddToUpdate then refuses
    // the component.
    CreateResult CompScriptInit(const ComponentInitParams& params)
    {
        ScriptInstance* instance = (ScriptInstance*)*params.m_UserData;
        RunScriptParams run_params;
        if (RunScript(instance->m_Script->m_LuaState, instance->m_Script, SCRIPT_FUNCTION_INIT, instance, run_params) == -1)
            return CREATE_RESULT_UNKNOWN_ERROR;
        instance->m_Initialized = 1;
        return CREATE_RESULT_OK;
    }

    // Does not look at m_Initialized, so final also runs for a component whose init failed, if the
    // engine finalizes it. The instance itself stays allocated until CompScriptDestroy.
    CreateResult CompScriptFinal(const ComponentFinalParams& params)
    {
        ScriptInstance* instance = (ScriptInstance*)*params.m_UserData;
        lua_State* L = instance->m_Script->m_LuaState;
        const int top = lua_gettop(L);
        RunScriptParams run_params;
        const int32_t ret = RunScript(L, instance->m_Script, SCRIPT_FUNCTION_FINAL, instance, run_params);
        dmAssert(top == lua_gettop(L));
        return ret == -1 ? CREATE_RESULT_UNKNOWN_ERROR : CREATE_RESULT_OK;
    }

    CreateResult CompScriptAddToUpdate(const ComponentAddToUpdateParams& params)
    {
        ScriptInstance* instance = (ScriptInstance*)*params.m_UserData;
        if (!instance->m_Initialized)
            return CREATE_RESULT_UNKNOWN_ERROR;
        // One flag covers all three update functions. A script that defines only late_update is
        // still visited in the other two passes, where CallScriptFunction returns at once. A
        // script with none of them is no error; it is just skipped.
        const int* refs = instance->m_Script->m_FunctionReferences;
        instance->m_Update = refs[SCRIPT_FUNCTION_UPDATE] != LUA_NOREF || refs[SCRIPT_FUNCTION_FIXEDUPDATE] != LUA_NOREF ||
                             refs[SCRIPT_FUNCTION_LATEUPDATE] != LUA_NOREF;
        return CREATE_RESULT_OK;
    }

    // Shared by the update, fixed update and late update passes. One failing script does not stop
    // the others; the pass goes on and reports the error in its result.
    static UpdateResult RunUpdatePass(CompScriptWorld* world, const UpdateContext* update_context, ScriptFunction function)
    {
        UpdateResult result = UPDATE_RESULT_OK;
        RunScriptParams run_params;
        run_params.m_UpdateContext = update_context;
        // The empty test also guards the read of m_Instances[0] below. The second test spares the
        // walk over all instances when no script has the function.
        if (world->m_Instances.Empty() || !AnyScriptDefines(function))
            return result;
        // Every script of the world runs in the one script state.
        lua_State* L = world->m_Instances[0]->m_Script->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        dmScript::PushErrorHandler(L);
        // An absolute index, so it stays valid while each call pushes its function and arguments
        // above it.
        const int handler_index = lua_gettop(L);
        // The size is read again on each round because a callback can create or delete components
        // of this world. An appended instance is reached in the same pass, but skipped unless its
        // m_Update flag is set.
        for (uint32_t i = 0; i < world->m_Instances.Size(); ++i)
        {
            ScriptInstance* instance = world->m_Instances[i];
            if (!instance->m_Update)
                continue;
            if (CallScriptFunction(L, instance->m_Script, function, instance, run_params, handler_index) == -1)
                result = UPDATE_RESULT_UNKNOWN_ERROR;
        }
        // Each call leaves the stack as it found it, so the only extra slot at this point is the
        // error handler.
        lua_pop(L, 1);
        // Each call set its own instance; nothing runs in between.
        ClearInstance(L);
        return result;
    }

    UpdateResult CompScriptUpdate(const ComponentsUpdateParams& params, ComponentsUpdateResult& result)
    {
        CompScriptWorld* world = (CompScriptWorld*)params.m_World;
        // The script world is stepped before the scripts run, so each update callback sees its
        // state after this frame's step.
        dmScript::UpdateScriptWorld(world->m_ScriptWorld, params.m_UpdateContext->m_DT);
        return RunUpdatePass(world, params.m_UpdateContext, SCRIPT_FUNCTION_UPDATE);
    }

    UpdateResult CompScriptFixedUpdate(const ComponentsUpdateParams& params, ComponentsUpdateResult& result)
    {
        CompScriptWorld* world = (CompScriptWorld*)params.m_World;
        // Same order as the normal update, but with the fixed step's delta time and the fixed hook
        // of the script world.
        dmScript::FixedUpdateScriptWorld(world->m_ScriptWorld, params.m_UpdateContext->m_DT);
        return RunUpdatePass(world, params.m_UpdateContext, SCRIPT_FUNCTION_FIXEDUPDATE);
    }

    UpdateResult CompScriptLateUpdate(const ComponentsUpdateParams& params, ComponentsUpdateResult& result)
    {
        // The script world has no step of its own here; only the scripts' late update functions
        // run.
        return RunUpdatePass((CompScriptWorld*)params.m_World, params.m_UpdateContext, SCRIPT_FUNCTION_LATEUPDATE);
    }

    // Messages

    struct Delivery
    {
        // Carries the arguments of DeliverMessage to PushDelivery, which gets nothing but a void
        // pointer. It lives on the C stack of DeliverMessage and is valid only during the
        // protected call.
        ScriptInstance* m_Instance;
        dmMessage::Message* m_Message;
        // A reference into the instance's own context table, or LUA_NOREF to call the script's
        // on_message.
        int m_Callback;
        // True for a callback meant to be called once; its reference is released just before the
        // call.
        bool m_Unref;
    };

    // The function, self and the message's id, table and sender, inside the
    // protected call.
    static int PushDelivery(lua_State* L, void* user_data)
    {
        Delivery* d = (Delivery*)user_data;
        if (d->m_Callback != LUA_NOREF)
        {
            // References are resolved against the current instance, which is why DeliverMessage
            // sets it before it enters the protected call.
            dmScript::ResolveInInstance(L, d->m_Callback);
            if (lua_type(L, -1) != LUA_TFUNCTION)
            {
                // Whatever was found is dropped and -1 is returned in place of an argument count,
                // so nothing of this delivery stays on the stack. The reference is not released on
                // this path.
                lua_pop(L, 1);
                dmLogWarning("Failed to call message response callback function, has it been deleted?");
                return -1;
            }
            // The function is already on the stack, which keeps it alive, so its reference can go
            // before the call. Releasing it first means an error in the callback cannot leak it.
            if (d->m_Unref)
                dmScript::UnrefInInstance(L, d->m_Callback);
        }
        else
        {
            // Without a callback this reference is known to exist, as DeliverMessage returns early
            // when the script has no on_message.
            lua_rawgeti(L, LUA_REGISTRYINDEX, d->m_Instance->m_Script->m_FunctionReferences[SCRIPT_FUNCTION_ONMESSAGE]);
        }
        PushInstance(L, d->m_Instance);
        dmScript::PushMessageArgs(L, d->m_Message);
        // Counts the arguments only, not the function below them: self plus the three values
        // pushed by PushMessageArgs.
        return 4;
    }

    static UpdateResult DeliverMessage(ScriptInstance* instance, dmMessage::Message* message, int callback_ref, bool unref)
    {
        HScript script = instance->m_Script;
        lua_State* L = script->m_LuaState;
        // A message that nobody handles is dropped and reported as OK. A callback is enough by
        // itself; the script then needs no on_message.
        if (callback_ref == LUA_NOREF && script->m_FunctionReferences[SCRIPT_FUNCTION_ONMESSAGE] == LUA_NOREF)
            return UPDATE_RESULT_OK;
        const int top = lua_gettop(L);
        PushInstance(L, instance);
        dmScript::SetInstance(L);
        Delivery delivery = {instance, message, callback_ref, unref};
        // Function and arguments are pushed inside the protected call, since building the message
        // table can itself raise a Lua error. No results are kept.
        const int ret = dmScript::PCallPushed(L, PushDelivery, &delivery, 0);
        ClearInstance(L);
        dmAssert(top == lua_gettop(L));
        (void)top;
        return ret != 0 ? UPDATE_RESULT_UNKNOWN_ERROR : UPDATE_RESULT_OK;
    }

    // Releases the reference of the current instance's context table. Runs
    // protected: the instance's meta functions push their names.
    static int UnrefInInstanceProtected(lua_State* L)
    {
        // The argument is the address of an int in the caller's frame, so that variable has to
        // outlive the protected call.
        dmScript::UnrefInInstance(L, *(int*)lua_touserdata(L, 1));
        return 0;
    }

    // Handles three kinds of message by descriptor: a wrapper that holds an encoded payload and
    // perhaps a callback, a request to release a callback without calling it, and everything else,
    // which goes to the script unchanged.
    UpdateResult CompScriptOnMessage(const ComponentOnMessageParams& params)
    {
        ScriptInstance* instance = (ScriptInstance*)*params.m_UserData;
        dmMessage::Message* message = params.m_Message;
        const uintptr_t descriptor = message->m_Descriptor;

        if (descriptor == (uintptr_t)dmGameObjectDDF::ScriptMessage::m_DDFDescriptor)
        {
            // The wrapper is this header followed directly by the encoded payload, as laid out by
            // PostScriptMessage.
            const dmGameObjectDDF::ScriptMessage* header = (const dmGameObjectDDF::ScriptMessage*)message->m_Data;
            const dmDDF::Descriptor* payload_descriptor = dmDDF::GetDescriptorFromHash(header->m_DescriptorHash);
            if (!payload_descriptor)
            {
                // An unknown payload type is logged and swallowed. Returning OK keeps one bad
                // message from counting as a component failure.
                dmLogWarning("Failed to get message descriptor for message type %s", dmHashReverseSafe64(header->m_DescriptorHash));
                return UPDATE_RESULT_OK;
            }
            const uint32_t header_size = sizeof(dmGameObjectDDF::ScriptMessage);
            // The comparison comes first because the sizes are unsigned; a message shorter than
            // the header would otherwise wrap to a huge number.
            const uint32_t available = message->m_DataSize > header_size ? message->m_DataSize - header_size : 0;
            // The size stated in the header is not taken beyond the bytes that arrived. If 16
            // bytes follow the header and it claims 100, only 16 are decoded.
            const uint32_t payload_size = header->m_PayloadSize < available ? header->m_PayloadSize : available;
            void* decoded = 0;
            uint32_t decoded_size = 0;
            // With offset pointers the decoded block holds offsets instead of addresses, so it can
            // be copied into the new message below without its strings and arrays pointing into
            // freed memory.
            if (dmDDF::LoadMessage(message->m_Data + header_size, payload_size, payload_descriptor, &decoded,
                                   dmDDF::DDF_OPTION_OFFSET_POINTERS, &decoded_size) != dmDDF::DDF_RESULT_OK)
            {
                dmLogWarning("Failed to load message for type '%s'", payload_descriptor->m_Name);
                return UPDATE_RESULT_OK;
            }
            // Header and data share one allocation, as m_Data trails the struct. Only the header
            // is zeroed, because the data part is overwritten in full.
            dmMessage::Message* inner = (dmMessage::Message*)malloc(sizeof(dmMessage::Message) + decoded_size);
            memset(inner, 0, sizeof(dmMessage::Message));
            inner->m_Sender = message->m_Sender;
            inner->m_Receiver = message->m_Receiver;
            // Id and descriptor are those of the payload, so the script sees the inner message as
            // if it had been sent directly, with the original sender.
            inner->m_Id = payload_descriptor->m_NameHash;
            inner->m_Descriptor = (uintptr_t)payload_descriptor;
            inner->m_DataSize = decoded_size;
            memcpy(inner->m_Data, decoded, decoded_size);
            dmDDF::FreeMessage(decoded);

            // Callback references travel shifted by 2 so that 0 can mean none: reference 5 is sent
            // as 7 and comes back as 5. LUA_NOREF is -2, which the shift turns into that same 0.
            const int callback = header->m_Function != 0 ? (int)header->m_Function - 2 : LUA_NOREF;
            UpdateResult result = DeliverMessage(instance, inner, callback, header->m_UnrefFunction);
            // The copy has to last until the delivery returns, because the argument table is built
            // from it during the call.
            free(inner);
            return result;
        }

        if (descriptor == (uintptr_t)dmGameObjectDDF::ScriptUnrefMessage::m_DDFDescriptor)
        {
            // Sent by PostScriptUnrefMessage when a callback will not be called but its reference
            // still has to be given back.
            const dmGameObjectDDF::ScriptUnrefMessage* unref = (const dmGameObjectDDF::ScriptUnrefMessage*)message->m_Data;
            lua_State* L = instance->m_Script->m_LuaState;
            DM_LUA_STACK_CHECK(L, 0);
            PushInstance(L, instance);
            // The reference belongs to this instance's context table, so the instance must be
            // current for the release.
            dmScript::SetInstance(L);
            int reference = (int)unref->m_Reference - 2;
            // The outcome is not passed on: the current instance is cleared and OK returned even
            // if the release raised an error.
            dmScript::PCallFunction(L, UnrefInInstanceProtected, &reference);
            ClearInstance(L);
            return UPDATE_RESULT_OK;
        }

        // Ordinary messages carry the callback in m_UserData2 with the same shift by 2. Such a
        // callback is always released after one use, whereas the wrapper above has its own flag
        // for that.
        const int callback = message->m_UserData2 != 0 ? (int)message->m_UserData2 - 2 : LUA_NOREF;
        return DeliverMessage(instance, message, callback, callback != LUA_NOREF);
    }

    // Input

    static uint16_t GuidWord(const dmHID::GamepadGuid& guid, uint32_t offset)
    {
        // Reads two bytes, low byte first, whatever the byte order of the machine: 0x34 followed
        // by 0x12 gives 0x1234.
        return (uint16_t)(guid.m_Data[offset] | (guid.m_Data[offset + 1] << 8));
    }

    // Leaves one new table on the stack. Field groups are added only when their flag is set, so a
    // script can test for a missing field with nil. m_Count has two meanings: a text length for
    // gamepad names and text input, a number of touches otherwise.
    static void PushActionTable(lua_State* L, const InputAction* a)
    {
        lua_createtable(L, 0, 16);
        if (a->m_IsGamepad)
            SetGamepadFields(L, a->m_GamepadIndex, a->m_UserId, a->m_GamepadUnknown);
        if (a->m_GamepadConnected)
        {
            // A positive count is the name's length, capped at the buffer size. Without one the
            // length is measured, and strnlen keeps that inside the buffer even if no terminator
            // is present.
            const uint32_t length = a->m_Count > 0 ? ((uint32_t)a->m_Count < InputAction::MAX_TEXT_SIZE ? (uint32_t)a->m_Count
                                                                                                      : InputAction::MAX_TEXT_SIZE)
                                                   : (uint32_t)strnlen(a->m_Text, InputAction::MAX_TEXT_SIZE);
            dmScript::SetField(L, "gamepad_name", a->m_Text, length);
            char guid[64];
            dmHID::FormatGamepadGuid(&a->m_GamepadGuid, guid);
            dmScript::SetField(L, "gamepad_guid", guid);
            // The five words are read at byte offsets 0, 2, 4, 8 and 12; the bytes between them
            // are not exposed here, but the formatted guid string is available as well.
            lua_createtable(L, 0, 5);
            dmScript::SetField(L, "bus", GuidWord(a->m_GamepadGuid, 0));
            dmScript::SetField(L, "crc", GuidWord(a->m_GamepadGuid, 2));
            dmScript::SetField(L, "vendor", GuidWord(a->m_GamepadGuid, 4));
            dmScript::SetField(L, "product", GuidWord(a->m_GamepadGuid, 8));
            dmScript::SetField(L, "version", GuidWord(a->m_GamepadGuid, 12));
            // Pops the inner table, which leaves the action table on top again for the fields that
            // follow.
            lua_setfield(L, -2, "gamepad_guid_info");
        }
        if (a->m_HasGamepadPacket)
            SetGamepadPacketFields(L, &a->m_GamepadPacket);
        // Text events skip these fields even when they have an action id, and events without an id
        // have no value or pressed state to report.
        if (a->m_ActionId != 0 && !a->m_HasText)
            SetActionFields(L, a->m_Value, a->m_Pressed, a->m_Released, a->m_Repeated);
        if (a->m_PositionSet)
            SetPositionFields(L, a->m_X, a->m_Y, a->m_DX, a->m_DY, a->m_ScreenX, a->m_ScreenY, a->m_ScreenDX, a->m_ScreenDY);
        if (a->m_AccelerationSet)
            SetAccelerationFields(L, a->m_AccX, a->m_AccY, a->m_AccZ);
        // The other two tests are needed because m_Count is a text length in those events and
        // would be misread as a number of touches.
        if (a->m_Count >= 1 && !a->m_GamepadConnected && !a->m_HasText)
        {
            const uint32_t count = (uint32_t)a->m_Count < InputAction::MAX_TOUCH_COUNT ? (uint32_t)a->m_Count
                                                                                       : InputAction::MAX_TOUCH_COUNT;
            SetTouchField(L, a->m_Touch, count);
        }
        if (a->m_HasText)
        {
            // Unlike the gamepad name there is no measuring here: a count of 0 or less gives an
            // empty string, and the text field is still set.
            const uint32_t length = a->m_Count > 0 ? ((uint32_t)a->m_Count < InputAction::MAX_TEXT_SIZE ? (uint32_t)a->m_Count
                                                                                                      : InputAction::MAX_TEXT_SIZE)
                                                   : 0;
            dmScript::SetField(L, "text", a->m_Text, length);
        }
    }

    struct InputCall
    {
        // Plays the same part for PushInputCall as Delivery does for PushDelivery: arguments
        // handed through a void pointer for the length of one call.
        ScriptInstance* m_Instance;
        const InputAction* m_Action;
    };

    // on_input, self, the action id and the action table, inside the
    // protected call.
    static int PushInputCall(lua_State* L, void* user_data)
    {
        InputCall* call = (InputCall*)user_data;
        // CompScriptOnInput has already returned if this reference is LUA_NOREF, so a function is
        // pushed here.
        lua_rawgeti(L, LUA_REGISTRYINDEX, call->m_Instance->m_Script->m_FunctionReferences[SCRIPT_FUNCTION_ONINPUT]);
        PushInstance(L, call->m_Instance);
        // An id of 0 stands for input bound to no action, and the script gets nil as its action
        // id.
        if (call->m_Action->m_ActionId != 0)
            dmScript::PushHash(L, call->m_Action->m_ActionId);
        else
            lua_pushnil(L);
        PushActionTable(L, call->m_Action);
        return 3;
    }

    InputResult CompScriptOnInput(const ComponentOnInputParams& params)
    {
        ScriptInstance* instance = (ScriptInstance*)*params.m_UserData;
        HScript script = instance->m_Script;
        const int reference = script->m_FunctionReferences[SCRIPT_FUNCTION_ONINPUT];
        // Checked before any Lua work, so scripts without on_input cost almost nothing per input
        // event.
        if (reference == LUA_NOREF)
            return INPUT_RESULT_IGNORED;
        lua_State* L = script->m_LuaState;
        const int top = lua_gettop(L);
        const InputAction* action = params.m_InputAction;

        PushInstance(L, instance);
        dmScript::SetInstance(L);
        InputCall call = {instance, action};
        InputResult result = INPUT_RESULT_IGNORED;
        // All results are asked for, because the number returned matters below: returning nothing
        // is allowed, returning nil is not.
        if (dmScript::PCallPushed(L, PushInputCall, &call, LUA_MULTRET) != 0)
        {
            result = INPUT_RESULT_UNKNOWN_ERROR;
        }
        else
        {
            // No return gives 0 results and stays ignored. A single true or false gives consumed
            // or ignored. Returning nil gives 1 result of the wrong type, and true plus a second
            // value gives 2 results; both end as errors.
            const int results = lua_gettop(L) - top;
            if (results == 1 && lua_type(L, -1) == LUA_TBOOLEAN)
            {
                result = lua_toboolean(L, -1) ? INPUT_RESULT_CONSUMED : INPUT_RESULT_IGNORED;
            }
            else if (results != 0)
            {
                dmLogError("Script %s must return a boolean value (true/false), or no value at all.",
                           SCRIPT_FUNCTION_NAMES[SCRIPT_FUNCTION_ONINPUT]);
                result = INPUT_RESULT_UNKNOWN_ERROR;
            }
            // Drops however many values the script returned, which the assertion below relies on.
            lua_pop(L, results);
        }
        ClearInstance(L);
        dmAssert(top == lua_gettop(L));
        return result;
    }

    void CompScriptOnReload(const ComponentOnReloadParams& params)
    {
        ScriptInstance* instance = (ScriptInstance*)*params.m_UserData;
        lua_State* L = instance->m_Script->m_LuaState;
        {
            DM_LUA_STACK_CHECK(L, 0);
            PushInstance(L, instance);
            dmScript::SetInstance(L);
            // The property layers are written into the data table before on_reload runs, so the
            // callback already sees the refreshed values.
            lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_ScriptDataReference);
            PropertiesToLuaTable(instance->m_Instance, instance->m_Script, instance->m_Properties, L, -1);
            lua_pop(L, 1);
            // RunScript sets the instance again by itself, so the gap between here and the call
            // below does no harm to the callback.
            ClearInstance(L);
        }
        RunScriptParams run_params;
        // The result is not used, since reloading has no way to return a failure. A script without
        // on_reload just gets the refreshed values.
        RunScript(L, instance->m_Script, SCRIPT_FUNCTION_ONRELOAD, instance, run_params);
    }

    // Properties

    PropertyResult CompScriptSetProperties(const ComponentSetPropertiesParams& params)
    {
        ScriptInstance* instance = (ScriptInstance*)*params.m_UserData;
        lua_State* L = instance->m_Script->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        // Stored in the instance layer, next to the prototype layer set at creation. The Lua table
        // is then rewritten from the instance's combined properties.
        SetPropertySet(instance->m_Properties, PROPERTY_LAYER_INSTANCE, params.m_PropertySet);
        // The caller's current instance (a spawning script) is put back
        // as it was, not as a bare address.
        dmScript::GetInstance(L);

        PushInstance(L, instance);
        dmScript::SetInstance(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_ScriptDataReference);
        PropertyResult result = PropertiesToLuaTable(instance->m_Instance, instance->m_Script, instance->m_Properties, L, -1);
        // Removes the data table, which brings the caller's saved instance back to the top of the
        // stack.
        lua_pop(L, 1);

        // Consumes the value pushed by GetInstance above. It may be nil, in which case no instance
        // is current afterwards, just as before the call.
        dmScript::SetInstance(L);
        return result;
    }

    namespace
    {
        struct PropertyName
        {
            // Points into the declarations owned by the script module; nothing is copied, so a
            // PropertyName is only for use within one call.
            const dmPropertiesDDF::PropertyDeclarationEntry* m_Entry;
            // For a single element this is the type of the whole vector or quaternion, not number.
            // CompScriptSetProperty compares against it.
            PropertyType m_Type;
            bool         m_IsElement;
            uint32_t     m_ElementIndex;
        };
    }

    static bool FindPropertyNameFromElements(const dmPropertiesDDF::PropertyDeclarationEntry* entries, uint32_t count,
                                             PropertyType type, uint64_t id, PropertyName* out)
    {
        // Lets a script address one component of a vector by its own id. If an entry has the
        // element ids for x, y and z, the id for y matches at e = 1.
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmPropertiesDDF::PropertyDeclarationEntry& entry = entries[i];
            // Capped at 4 because the index is later used on m_V4, which holds four floats.
            for (uint32_t e = 0; e < entry.m_ElementIds.m_ArrayCount && e < 4; ++e)
            {
                if (entry.m_ElementIds.m_Data[e] == id)
                {
                    *out = {&entry, type, true, e};
                    return true;
                }
            }
        }
        return false;
    }

    // Resolves a property id to its declaration with a linear search, type by type. Inside a type,
    // whole properties are tried before elements, and the first match wins. On failure the output
    // is left untouched.
    static bool FindPropertyName(const dmPropertiesDDF::PropertyDeclarations& d, uint64_t id, PropertyName* out)
    {
        struct Group
        {
            const dmPropertiesDDF::PropertyDeclarationEntry* m_Entries;
            uint32_t     m_Count;
            PropertyType m_Type;
            bool         m_HasElements;
        };
        const Group groups[] = {
            {d.m_BoolEntries.m_Data, d.m_BoolEntries.m_ArrayCount, PROPERTY_TYPE_BOOLEAN, false},
            {d.m_NumberEntries.m_Data, d.m_NumberEntries.m_ArrayCount, PROPERTY_TYPE_NUMBER, false},
            {d.m_HashEntries.m_Data, d.m_HashEntries.m_ArrayCount, PROPERTY_TYPE_HASH, false},
            {d.m_UrlEntries.m_Data, d.m_UrlEntries.m_ArrayCount, PROPERTY_TYPE_URL, false},
            {d.m_TextEntries.m_Data, d.m_TextEntries.m_ArrayCount, PROPERTY_TYPE_CHAR_ARRAY, false},
            {d.m_Vector3Entries.m_Data, d.m_Vector3Entries.m_ArrayCount, PROPERTY_TYPE_VECTOR3, true},
            {d.m_Vector4Entries.m_Data, d.m_Vector4Entries.m_ArrayCount, PROPERTY_TYPE_VECTOR4, true},
            {d.m_QuatEntries.m_Data, d.m_QuatEntries.m_ArrayCount, PROPERTY_TYPE_QUAT, true},
        };
        for (const Group& group : groups)
        {
            for (uint32_t i = 0; i < group.m_Count; ++i)
            {
                if (group.m_Entries[i].m_Id == id)
                {
                    *out = {&group.m_Entries[i], group.m_Type, false, 0};
                    return true;
                }
            }
            if (group.m_HasElements && FindPropertyNameFromElements(group.m_Entries, group.m_Count, group.m_Type, id, out))
                return true;
        }
        return false;
    }

    // Pushes the data table's raw field named by the key, with the
    // instance current while it is read when none is.
    static void PushDataField(lua_State* L, ScriptInstance* instance, const char* key)
    {
        // When another script is current, for example the one asking for the property, it is left
        // in place; otherwise this instance is set and cleared again.
        dmScript::GetInstance(L);
        const bool had_instance = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!had_instance)
        {
            PushInstance(L, instance);
            dmScript::SetInstance(L);
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_ScriptDataReference);
        lua_pushstring(L, key);
        // A raw read bypasses metamethods, so looking up a field cannot run script code. It
        // replaces the key with the value.
        lua_rawget(L, -2);
        // Takes the table out from under the value, so the caller finds exactly one new slot,
        // which may be nil.
        lua_remove(L, -2);
        if (!had_instance)
            ClearInstance(L);
    }

    // Reads the live value from the instance's Lua table, not the stored property layers, so it
    // returns what the script last assigned to the field.
    static PropertyResult RetrieveVarFromScript(ScriptInstance* instance, const PropertyName& name, PropertyDesc& out)
    {
        lua_State* L = instance->m_Script->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        const dmPropertiesDDF::PropertyDeclarationEntry& entry = *name.m_Entry;
        if (!name.m_IsElement && (name.m_Type == PROPERTY_TYPE_VECTOR3 || name.m_Type == PROPERTY_TYPE_VECTOR4 ||
                                  name.m_Type == PROPERTY_TYPE_QUAT))
        {
            // Only whole vectors report element ids: three for vector3, four for vector4 and
            // quaternion, and never more than were declared.
            const uint32_t count = name.m_Type == PROPERTY_TYPE_VECTOR3 ? 3 : 4;
            for (uint32_t e = 0; e < count && e < entry.m_ElementIds.m_ArrayCount; ++e)
                out.m_ElementIds[e] = entry.m_ElementIds.m_Data[e];
        }
        PushDataField(L, instance, entry.m_Key);
        // Scripts can set a declared field to nil, and that is reported as not found even though
        // the declaration exists.
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            return PROPERTY_RESULT_NOT_FOUND;
        }
        PropertyResult result = LuaToVar(L, -1, out.m_Variant);
        lua_pop(L, 1);
        if (result == PROPERTY_RESULT_OK && name.m_IsElement)
        {
            // Checks the type the value has now, not the declared one, because the script may have
            // replaced the vector with something that has no components.
            const PropertyType type = out.m_Variant.m_Type;
            if (type != PROPERTY_TYPE_VECTOR3 && type != PROPERTY_TYPE_VECTOR4 && type != PROPERTY_TYPE_QUAT)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            // Narrows the result to one number: for a vector of 1, 2, 3 and element index 1 the
            // result is 2.
            out.m_Variant = PropertyVar(out.m_Variant.m_V4[name.m_ElementIndex]);
        }
        return result;
    }

    PropertyResult CompScriptGetProperty(const ComponentGetPropertyParams& params, PropertyDesc& out_value)
    {
        ScriptInstance* instance = (ScriptInstance*)*params.m_UserData;
        PropertyName name;
        if (!FindPropertyName(instance->m_Script->m_LuaModule->m_Properties, params.m_PropertyId, &name))
            return PROPERTY_RESULT_NOT_FOUND;
        return RetrieveVarFromScript(instance, name, out_value);
    }

    // Writes straight into the instance's Lua table, so the script sees the value on its next
    // read. The property layers kept in m_Properties are not changed here.
    PropertyResult CompScriptSetProperty(const ComponentSetPropertyParams& params)
    {
        ScriptInstance* instance = (ScriptInstance*)*params.m_UserData;
        PropertyName name;
        if (!FindPropertyName(instance->m_Script->m_LuaModule->m_Properties, params.m_PropertyId, &name))
            return PROPERTY_RESULT_NOT_FOUND;
        // A single element is set with a number, a whole property with exactly its declared type.
        // No conversion is tried.
        const PropertyType expected = name.m_IsElement ? PROPERTY_TYPE_NUMBER : name.m_Type;
        if (params.m_Value.m_Type != expected)
            return PROPERTY_RESULT_TYPE_MISMATCH;

        lua_State* L = instance->m_Script->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        // Same handling of the current instance as in PushDataField: one that belongs to a calling
        // script stays current.
        dmScript::GetInstance(L);
        const bool had_instance = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!had_instance)
        {
            PushInstance(L, instance);
            dmScript::SetInstance(L);
        }

        PropertyResult result = PROPERTY_RESULT_OK;
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_ScriptDataReference);
        lua_pushstring(L, name.m_Entry->m_Key);
        if (name.m_IsElement)
        {
            // The key is doubled because rawget consumes one copy and the write back needs the
            // other. The stack is then table, key, current value.
            lua_pushvalue(L, -1);
            lua_rawget(L, -3);
            PropertyVar current;
            // One element can only be changed if the field still holds a value of the declared
            // type; a field set to nil or to another type is refused.
            if (LuaToVar(L, -1, current) != PROPERTY_RESULT_OK || current.m_Type != name.m_Type)
            {
                // Drops the value, the key and the table, as nothing is written on this path.
                lua_pop(L, 3);
                result = PROPERTY_RESULT_TYPE_MISMATCH;
            }
            else
            {
                lua_pop(L, 1);
                // The other components keep their current values: 1, 2, 3 with index 1 set to 9 is
                // stored as 1, 9, 3.
                current.m_V4[name.m_ElementIndex] = (float)params.m_Value.m_Number;
                LuaPushVar(L, current);
                // Uses up the key and the value, which leaves only the data table for the pop
                // below.
                lua_rawset(L, -3);
                lua_pop(L, 1);
            }
        }
        else
        {
            LuaPushVar(L, params.m_Value);
            lua_rawset(L, -3);
            lua_pop(L, 1);
        }
        if (!had_instance)
            ClearInstance(L);
        return result;
    }

    // Scene traversal: the declared properties by type (number, hash, URL,
    // vector3, vector4, quaternion, boolean, text), each in declaration
    // order. The cursor holds the type in its high 16 bits and the entry
    // in its low 16 bits.

    struct DeclarationGroup
    {
        const dmPropertiesDDF::PropertyDeclarationEntry* m_Entries;
        uint32_t              m_Count;
        // The type a stored value must have to be reported.
        PropertyType          m_Type;
        // The matching type in the scene node's own enumeration, which is what the reader of the
        // iterator sees.
        SceneNodePropertyType m_NodeType;
    };

    // Has to match the number of rows in GetTraversalGroups, and arrays passed to that function
    // need this many slots.
    static const uint32_t TRAVERSAL_GROUP_COUNT = 8;

    static void GetTraversalGroups(const dmPropertiesDDF::PropertyDeclarations& d, DeclarationGroup* out)
    {
        const DeclarationGroup groups[TRAVERSAL_GROUP_COUNT] = {
            {d.m_NumberEntries.m_Data, d.m_NumberEntries.m_ArrayCount, PROPERTY_TYPE_NUMBER, SCENE_NODE_PROPERTY_TYPE_NUMBER},
            {d.m_HashEntries.m_Data, d.m_HashEntries.m_ArrayCount, PROPERTY_TYPE_HASH, SCENE_NODE_PROPERTY_TYPE_HASH},
            {d.m_UrlEntries.m_Data, d.m_UrlEntries.m_ArrayCount, PROPERTY_TYPE_URL, SCENE_NODE_PROPERTY_TYPE_URL},
            {d.m_Vector3Entries.m_Data, d.m_Vector3Entries.m_ArrayCount, PROPERTY_TYPE_VECTOR3, SCENE_NODE_PROPERTY_TYPE_VECTOR3},
            {d.m_Vector4Entries.m_Data, d.m_Vector4Entries.m_ArrayCount, PROPERTY_TYPE_VECTOR4, SCENE_NODE_PROPERTY_TYPE_VECTOR4},
            {d.m_QuatEntries.m_Data, d.m_QuatEntries.m_ArrayCount, PROPERTY_TYPE_QUAT, SCENE_NODE_PROPERTY_TYPE_QUAT},
            {d.m_BoolEntries.m_Data, d.m_BoolEntries.m_ArrayCount, PROPERTY_TYPE_BOOLEAN, SCENE_NODE_PROPERTY_TYPE_BOOLEAN},
            {d.m_TextEntries.m_Data, d.m_TextEntries.m_ArrayCount, PROPERTY_TYPE_CHAR_ARRAY, SCENE_NODE_PROPERTY_TYPE_TEXT},
        };
        // Copies pointers and counts only; the entries remain in the script module's declarations.
        memcpy(out, groups, sizeof(groups));
    }

    // Gives socket:path#fragment, for example main:/hero#script. Without a fragment the # is left
    // out too, and missing parts become empty strings.
    static void FormatURL(const dmMessage::URL& url, char* out, uint32_t size)
    {
        const char* socket = url.m_Socket ? dmMessage::GetSocketName(url.m_Socket) : 0;
        const char* path = url.m_Path ? dmHashReverseSafe64(url.m_Path) : "";
        const char* fragment = url.m_Fragment ? dmHashReverseSafe64(url.m_Fragment) : "";
        dmSnPrintf(out, size, "%s:%s%s%s", socket ? socket : "", path, url.m_Fragment ? "#" : "", fragment);
    }

    // Produces one property per call and returns false when it has none to give. It keeps no state
    // besides the cursor, so the groups are built anew each time.
    static bool NextScriptProperty(SceneNodePropertyIterator* it)
    {
        ScriptInstance* instance = (ScriptInstance*)it->m_Node->m_ComponentData;
        DeclarationGroup groups[TRAVERSAL_GROUP_COUNT];
        GetTraversalGroups(instance->m_Script->m_LuaModule->m_Properties, groups);
        // A cursor of 0x20003 means group 2, the URLs, and entry 3 within it.
        uint32_t group = (uint32_t)(it->m_Next >> 16);
        uint32_t entry = (uint32_t)(it->m_Next & 0xffff);
        // Passes over empty types and also handles a cursor that was left one past the last entry
        // of its group.
        while (group < TRAVERSAL_GROUP_COUNT && entry >= groups[group].m_Count)
        {
            ++group;
            entry = 0;
        }
        if (group >= TRAVERSAL_GROUP_COUNT)
            return false;
        const DeclarationGroup& g = groups[group];
        const PropertyName name = {&g.m_Entries[entry], g.m_Type, false, 0};
        PropertyDesc desc;
        // The type test ensures that the switch below reads the member that was actually filled
        // in.
        if (RetrieveVarFromScript(instance, name, desc) != PROPERTY_RESULT_OK || desc.m_Variant.m_Type != g.m_Type)
            return false;

        SceneNodeProperty& property = it->m_Property;
        property.m_NameHash = g.m_Entries[entry].m_Id;
        property.m_Type = g.m_NodeType;
        const PropertyVar& value = desc.m_Variant;
        switch (g.m_Type)
        {
        case PROPERTY_TYPE_NUMBER:     property.m_Value.m_Number = value.m_Number; break;
        case PROPERTY_TYPE_HASH:       property.m_Value.m_Hash = value.m_Hash; break;
        case PROPERTY_TYPE_URL:        FormatURL(value.m_URL, property.m_Value.m_URL, sizeof(property.m_Value.m_URL)); break;
        case PROPERTY_TYPE_BOOLEAN:    property.m_Value.m_Bool = value.m_Bool; break;
        // Only the pointer is stored, so the text is valid no longer than the string behind it.
        // URLs, by contrast, are formatted into the property's own buffer.
        case PROPERTY_TYPE_CHAR_ARRAY: property.m_Value.m_Text = value.m_String; break;
        // Vector3, vector4 and quaternion all end here, and all four floats are copied in each
        // case.
        default:                       memcpy(property.m_Value.m_V4, value.m_V4, sizeof(value.m_V4)); break;
        }
        // Moves one entry on without checking the end of the group, which the loop above does on
        // the next call. Entry numbers have to fit in 16 bits, or they would spill into the group
        // part.
        it->m_Next = ((uint64_t)group << 16) | (entry + 1);
        return true;
    }

    void CompScriptIterProperties(SceneNodePropertyIterator* it, SceneNode* node)
    {
        // m_ComponentData is cast to a ScriptInstance by the iterator, so only component nodes may
        // be passed in.
        dmAssert(node->m_Type == SCENE_NODE_TYPE_COMPONENT);
        dmAssert(node->m_ComponentType);
        it->m_Node = node;
        // Starts at the first entry of the first group. Nothing is read until the iterator
        // function is called.
        it->m_Next = 0;
        it->m_FnIterateNext = NextScriptProperty;
    }

    // Replies carrying a callback

    static int32_t PostWithHeader(const dmMessage::URL* sender, const dmMessage::URL* receiver, const void* data,
                                  uint32_t size, const dmDDF::Descriptor* descriptor)
    {
        // The descriptor sent along is what CompScriptOnMessage compares to tell the two special
        // message kinds from ordinary ones.
        dmMessage::Result r = dmMessage::Post(sender, receiver, descriptor->m_NameHash, 0, 0, (uintptr_t)descriptor,
                                              data, size, 0);
        if (r != dmMessage::MESSAGE_RESULT_OK)
        {
            // The socket may have no name, and the log line then shows an empty string for it.
            const char* socket = dmMessage::GetSocketName(receiver->m_Socket);
            dmLogError("Failed to send message %s to %s:%s/%s", dmHashReverseSafe64(descriptor->m_NameHash),
                       socket ? socket : "", dmHashReverseSafe64(receiver->m_Path), dmHashReverseSafe64(receiver->m_Fragment));
            // Callers pass this value on unchanged: 0 is success, -1000 a failed post.
            return -1000;
        }
        return 0;
    }

    // The sending side of the wrapper that CompScriptOnMessage unpacks. The payload has to be
    // encoded already, in the format the descriptor describes.
    int32_t PostScriptMessage(const dmDDF::Descriptor* descriptor, const uint8_t* payload, uint32_t payload_size,
                              const dmMessage::URL* sender, const dmMessage::URL* receiver, int function_ref, bool unref)
    {
        const uint32_t header_size = sizeof(dmGameObjectDDF::ScriptMessage);
        uint8_t* data = (uint8_t*)malloc(header_size + payload_size);
        dmGameObjectDDF::ScriptMessage* header = (dmGameObjectDDF::ScriptMessage*)data;
        // Cleared as a whole so that padding bytes between the fields are not sent uninitialized.
        memset(header, 0, header_size);
        header->m_DescriptorHash = descriptor->m_NameHash;
        header->m_PayloadSize = payload_size;
        // Shifted by 2 to keep 0 free for no callback; the receiver subtracts it again.
        header->m_Function = function_ref != LUA_NOREF ? (uint32_t)(function_ref + 2) : 0;
        header->m_UnrefFunction = unref;
        // With a size of 0 the payload pointer may be null, and memcpy must not be given a null
        // pointer.
        if (payload_size)
            memcpy(data + header_size, payload, payload_size);
        const int32_t result = PostWithHeader(sender, receiver, data, header_size + payload_size,
                                              dmGameObjectDDF::ScriptMessage::m_DDFDescriptor);
        free(data);
        return result;
    }

    int32_t PostScriptUnrefMessage(const dmMessage::URL* sender, const dmMessage::URL* receiver, int reference)
    {
        dmGameObjectDDF::ScriptUnrefMessage message;
        // Always shifted, as this message makes no sense without a reference. The receiver
        // subtracts 2 without testing for 0.
        message.m_Reference = (uint32_t)(reference + 2);
        return PostWithHeader(sender, receiver, &message, sizeof(message),
                              dmGameObjectDDF::ScriptUnrefMessage::m_DDFDescriptor);
    }

    // Connects the functions above to the component type. The context given here is the one
    // CompScriptNewWorld needs to create its script world.
    void SetupScriptComponentType(ComponentType* type, dmScript::HContext context)
    {
        ComponentTypeSetContext(type, context);
        // The callbacks keep their ScriptInstance pointer in this user data slot, which
        // CompScriptCreate fills and CompScriptDestroy resets.
        ComponentTypeSetHasUserData(type, true);
        ComponentTypeSetReadsTransforms(type, true);
        ComponentTypeSetNewWorldFn(type, CompScriptNewWorld);
        ComponentTypeSetDeleteWorldFn(type, CompScriptDeleteWorld);
        ComponentTypeSetCreateFn(type, CompScriptCreate);
        ComponentTypeSetDestroyFn(type, CompScriptDestroy);
        ComponentTypeSetInitFn(type, CompScriptInit);
        ComponentTypeSetFinalFn(type, CompScriptFinal);
        ComponentTypeSetAddToUpdateFn(type, CompScriptAddToUpdate);
        ComponentTypeSetUpdateFn(type, CompScriptUpdate);
        ComponentTypeSetFixedUpdateFn(type, CompScriptFixedUpdate);
        ComponentTypeSetLateUpdateFn(type, CompScriptLateUpdate);
        ComponentTypeSetOnMessageFn(type, CompScriptOnMessage);
        ComponentTypeSetOnInputFn(type, CompScriptOnInput);
        ComponentTypeSetOnReloadFn(type, CompScriptOnReload);
        ComponentTypeSetSetPropertiesFn(type, CompScriptSetProperties);
        ComponentTypeSetGetPropertyFn(type, CompScriptGetProperty);
        ComponentTypeSetSetPropertyFn(type, CompScriptSetProperty);
        ComponentTypeSetPropertyIteratorFn(type, CompScriptIterProperties);
        ComponentTypeSetPrio(type, PRIORITY_SCRIPT);
    }

    static Result CreateScriptComponentType(const ComponentTypeCreateCtx* ctx, ComponentType* type)
    {
        // The script context comes from the creation context, since it does not exist yet when the
        // descriptor is registered.
        SetupScriptComponentType(type, ctx->m_Script);
        return RESULT_OK;
    }

    // Registered by address, so it needs static storage to outlive the registering call.
    static ComponentTypeDescriptor g_ScriptComponentTypeDescriptor;
}

void ComponentTypeScript()
{
    // Only records the name and the create function. The type itself is set up when
    // CreateScriptComponentType is called.
    dmGameObject::RegisterComponentTypeDescriptor(&dmGameObject::g_ScriptComponentTypeDescriptor, "scriptc",
                                                  dmGameObject::CreateScriptComponentType, 0);
}
