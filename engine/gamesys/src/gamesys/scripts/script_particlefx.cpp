// The particlefx module: play, stop and constants of particle FX
// components, posted as messages from the calling game-object script.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_particlefx.h"

#include <stdlib.h>
#include <string.h>

// Turns Lua calls into typed messages: each module function resolves its first argument to a
// receiver, fills a message and hands it to one posting helper, so no function here touches an
// effect directly. A play call may also carry a Lua function, wrapped in a reference-counted
// holder. The posted message owns the first reference and each state record copied from it owns
// another. The state callback finds the holder through its record, calls Lua, and gives the
// record's reference back once no emitter is awake or the call can't be set up.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "dlib/message.h"
#include "extension/extension.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/particlefx_ddf.h"
#include "script/script.h"

namespace dmGameSystem
{
    // The count covers the play message plus the live records. With two copied records it reaches
    // 3, falls to 2 when the message is destroyed, and the holder dies when both records let go.
    // m_Info can become null earlier, after a failed call, while other records still point here.
    struct ParticleFXCallback
    {
        dmScript::LuaCallbackInfo* m_Info;
        uint32_t                   m_RefCount;
    };

    static void Retain(ParticleFXCallback* callback)
    {
        ++callback->m_RefCount;
    }

    // Null is accepted because a record that has already dropped its callback is released once
    // more when it is deleted.
    static void Release(ParticleFXCallback* callback)
    {
        if (!callback || --callback->m_RefCount > 0)
            return;
        // m_Info is null if a failed call already destroyed it, and it must not be destroyed
        // twice.
        if (callback->m_Info)
            dmScript::DestroyCallback(callback->m_Info);
        delete callback;
    }

    // The copy takes its own reference, so it stays valid after the message it was read from is
    // gone. It comes from malloc and must be given back through DeleteParticleFXStateRecord, which
    // uses free.
    void* NewParticleFXStateRecord(const ParticleFXStateRecord& record)
    {
        ParticleFXStateRecord* copy = (ParticleFXStateRecord*)malloc(sizeof(ParticleFXStateRecord));
        *copy = record;
        if (copy->m_Callback)
            Retain(copy->m_Callback);
        return copy;
    }

    void DeleteParticleFXStateRecord(void* user_data)
    {
        ParticleFXStateRecord* record = (ParticleFXStateRecord*)user_data;
        Release(record->m_Callback);
        free(record);
    }

    // The play message holds a reference until it has been delivered.
    static void ReleasePlayMessage(dmMessage::Message* message)
    {
        Release(((PlayParticleFXPayload*)message->m_Data)->m_Record.m_Callback);
    }

    // This record lets go of the callback; the shared one goes with its last holder.
    static void DropCallback(ParticleFXStateRecord* record)
    {
        Release(record->m_Callback);
        record->m_Callback = 0;
    }

    struct EmitterStateArgs
    {
        HashValue64 m_Id;
        HashValue64 m_EmitterId;
        dmParticle::EmitterState m_State;
    };

    // Pushes exactly three values in the order the script sees them: id, emitter, state. The
    // hashes come from the args struct on the caller's stack, so it is usable only during the
    // InvokeCallback call.
    static void PushEmitterState(lua_State* L, void* user_data)
    {
        const EmitterStateArgs* args = (const EmitterStateArgs*)user_data;
        dmScript::PushHash(L, args->m_Id);
        dmScript::PushHash(L, args->m_EmitterId);
        lua_pushnumber(L, (lua_Number)args->m_State);
    }

    // Runs for a state change of one emitter, with user_data being a ParticleFXStateRecord. It
    // returns quietly when the record has no callback left, when another record's failed call
    // cleared the shared m_Info, or when the callback is no longer valid.
    void EmitterStateChangedCallback(uint32_t num_awake_emitters, HashValue64 emitter_id, dmParticle::EmitterState state,
                                     void* user_data)
    {
        ParticleFXStateRecord* record = (ParticleFXStateRecord*)user_data;
        ParticleFXCallback* callback = record->m_Callback;
        if (!callback || !callback->m_Info || !dmScript::IsCallbackValid(callback->m_Info))
            return;
        EmitterStateArgs args = {record->m_Id, emitter_id, state};
        // Starts false so that a call which never gets as far as its setup is seen as failed
        // below.
        bool set_up = false;
        dmScript::InvokeCallback(callback->m_Info, PushEmitterState, &args, &set_up);
        if (!set_up)
        {
            dmLogError("Failed to setup state changed callback (has the calling script been destroyed?)");
            // The holder is shared, so m_Info is cleared as well as destroyed: the other records
            // then stop at the check above instead of calling a dead callback. Only this record's
            // reference is dropped; the others keep theirs.
            dmScript::DestroyCallback(callback->m_Info);
            callback->m_Info = 0;
            DropCallback(record);
            return;
        }
        // Both conditions are needed: an emitter going to sleep while, say, 2 others are awake
        // must keep the callback for their later changes. Dropping it here frees the Lua function
        // without waiting for the record to be deleted.
        if (state == dmParticle::EMITTER_STATE_SLEEPING && num_awake_emitters == 0)
            DropCallback(record);
    }

    // The message id is the hash of the descriptor's name, and the calling instance travels along
    // as user data. A destroy function is passed only when the payload owns something, as with
    // play.
    static void Post(lua_State* L, const dmMessage::URL& receiver, const dmDDF::Descriptor* descriptor, const void* data,
                     uint32_t size, dmMessage::MessageDestroyCallback destroy = 0)
    {
        dmMessage::URL sender;
        dmScript::GetURL(L, &sender);
        dmMessage::Post(&sender, &receiver, dmHashString64(descriptor->m_Name), (uintptr_t)dmGameObject::GetInstanceFromLua(L),
                        (uintptr_t)descriptor, data, size, destroy);
    }

    static void ResolveReceiver(lua_State* L, dmMessage::URL* receiver)
    {
        CheckGoInstance(L);
        dmMessage::URL self;
        dmScript::ResolveURL(L, 1, receiver, &self);
    }

    static int ParticleFX_Play(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (lua_gettop(L) < 1)
            return DM_LUA_ERROR("particlefx.play expects atleast URL as parameter");
        dmMessage::URL receiver;
        ResolveReceiver(L, &receiver);
        const dmDDF::Descriptor* descriptor = dmGameSystemDDF::PlayParticleFX::m_DDFDescriptor;
        // Without a function the message goes out with no payload at all, so there is no holder
        // and no destroy function.
        if (lua_gettop(L) < 2 || lua_isnil(L, 2))
        {
            Post(L, receiver, descriptor, 0, 0);
            return 0;
        }
        // Argument checks that can raise a Lua error come before the holder is allocated, since
        // such an error would skip its release.
        luaL_checktype(L, 2, LUA_TFUNCTION);
        dmScript::LuaCallbackInfo* info = dmScript::CreateCallback(L, 2);
        if (!info)
            return DM_LUA_ERROR("particlefx.play failed to create callback");
        ParticleFXCallback* callback = new ParticleFXCallback();
        callback->m_Info = info;
        callback->m_RefCount = 1;
        PlayParticleFXPayload payload;
        payload.m_Function = EmitterStateChangedCallback;
        // The id reported to the script is the component's when the URL names one, otherwise the
        // game object's path.
        payload.m_Record.m_Id = receiver.m_Fragment ? receiver.m_Fragment : receiver.m_Path;
        payload.m_Record.m_Callback = callback;
        // The initial reference passes to the message here; ReleasePlayMessage gives it back, so
        // this function must not release it.
        Post(L, receiver, descriptor, &payload, sizeof(payload), ReleasePlayMessage);
        return 0;
    }

    static int ParticleFX_Stop(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmMessage::URL receiver;
        ResolveReceiver(L, &receiver);
        dmGameSystemDDF::StopParticleFX msg;
        msg.m_ClearParticles = false;
        if (lua_gettop(L) >= 2 && !lua_isnil(L, 2))
        {
            luaL_checktype(L, 2, LUA_TTABLE);
            lua_pushnil(L);
            // The key is only read as a string when it already is one, because lua_tostring would
            // convert a number key in place and confuse lua_next. Popping just the value leaves
            // the key for the next round.
            while (lua_next(L, 2))
            {
                // Keys of other types have no name: they are ignored like unknown ones.
                const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : 0;
                if (key && strcmp(key, "clear") == 0)
                    msg.m_ClearParticles = lua_toboolean(L, -1) != 0;
                else
                    dmLogWarning("Unknown option to particlefx.stop() %s", key ? key : luaL_typename(L, -2));
                lua_pop(L, 1);
            }
        }
        Post(L, receiver, dmGameSystemDDF::StopParticleFX::m_DDFDescriptor, &msg, sizeof(msg));
        return 0;
    }

    static int ParticleFX_SetConstant(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmMessage::URL receiver;
        ResolveReceiver(L, &receiver);
        dmGameSystemDDF::SetConstantParticleFX msg;
        // Zeroing also leaves m_IsMatrix4 false, which the vector case below relies on.
        memset(&msg, 0, sizeof(msg));
        msg.m_EmitterId = dmScript::CheckHashOrString(L, 2);
        msg.m_NameHash = dmScript::CheckHashOrString(L, 3);
        dmVMath::Matrix4 value(dmVMath::Vector4(0.0f), dmVMath::Vector4(0.0f), dmVMath::Vector4(0.0f), dmVMath::Vector4(0.0f));
        if (dmScript::IsMatrix4(L, 4))
        {
            value = *dmScript::ToMatrix4(L, 4);
            msg.m_IsMatrix4 = true;
        }
        else
        {
            // A vector fills the first column and the rest stays zero: (1, 2, 3, 4) is sent as
            // those four floats followed by twelve zeros. Anything that is neither a matrix nor a
            // vector4 raises an error here.
            value.setCol0(*dmScript::CheckVector4(L, 4));
        }
        memcpy((void*)&msg.m_Value, &value, sizeof(value));
        Post(L, receiver, dmGameSystemDDF::SetConstantParticleFX::m_DDFDescriptor, &msg, sizeof(msg));
        return 0;
    }

    static int ParticleFX_ResetConstant(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmMessage::URL receiver;
        ResolveReceiver(L, &receiver);
        dmGameSystemDDF::ResetConstantParticleFX msg;
        msg.m_EmitterId = dmScript::CheckHashOrString(L, 2);
        msg.m_NameHash = dmScript::CheckHashOrString(L, 3);
        Post(L, receiver, dmGameSystemDDF::ResetConstantParticleFX::m_DDFDescriptor, &msg, sizeof(msg));
        return 0;
    }

    static const luaL_Reg PARTICLEFX_FUNCTIONS[] = {
        {"play", ParticleFX_Play},
        {"stop", ParticleFX_Stop},
        {"set_constant", ParticleFX_SetConstant},
        {"reset_constant", ParticleFX_ResetConstant},
        {0, 0},
    };

    // luaL_register leaves the module table on the stack; the state constants are written into it
    // before it is popped to keep the stack balanced.
    void ScriptParticleFXRegister(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "particlefx", PARTICLEFX_FUNCTIONS);
        const struct { const char* m_Name; dmParticle::EmitterState m_State; } states[] = {
            {"EMITTER_STATE_SLEEPING", dmParticle::EMITTER_STATE_SLEEPING},
            {"EMITTER_STATE_PRESPAWN", dmParticle::EMITTER_STATE_PRESPAWN},
            {"EMITTER_STATE_SPAWNING", dmParticle::EMITTER_STATE_SPAWNING},
            {"EMITTER_STATE_POSTSPAWN", dmParticle::EMITTER_STATE_POSTSPAWN},
        };
        for (const auto& s : states)
        {
            dmScript::SetField(L, s.m_Name, (lua_Number)s.m_State);
        }
        lua_pop(L, 1);
    }

    static ExtensionResult ScriptParticleFXInitialize(ExtensionParams* params)
    {
        ScriptParticleFXRegister(params->m_L);
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_ScriptParticleFXDesc;

void ScriptLibParticleFX()
{
    ExtensionRegister(&g_ScriptParticleFXDesc, sizeof(g_ScriptParticleFXDesc), "ScriptParticleFX", 0, 0,
                      dmGameSystem::ScriptParticleFXInitialize, 0, 0, 0);
}
