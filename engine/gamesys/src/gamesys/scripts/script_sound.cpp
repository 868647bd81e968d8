// The sound module: sound groups steered in the sound system at once, and
// sound components played, stopped and adjusted through messages.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_sound.h"

#include <stdio.h>

// Group functions ask dmSound directly and push the answer, and a failed call does not raise a Lua
// error. The functions for a component resolve the URL in argument 1, fill in a DDF message and
// post it, so the sound changes when the message is handled and not when the Lua call returns. The
// play id handed out by Sound_Play is what lets a later stop name one playing instance. No playing
// state is kept here: groups and the play counter belong to dmSound.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/hash.h"
#include "dlib/log.h"
#include "gamesys/gamesys_ddf.h"
#include "gamesys/gamesys_script.h"
#include "script/script.h"
#include "sound/sound.h"

namespace dmGameSystem
{
    // Size of the array in Sound_GetGroups and so the largest number of groups it has room for.
    static const uint32_t MAX_GROUPS = 32;
    // The play id Sound_Stop sends when the script names no single instance.
    static const uint32_t ALL_INSTANCES = 0xFFFFFFFF;

    static int Sound_IsMusicPlaying(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, dmSound::IsMusicPlaying());
        return 1;
    }

    // Reports the sound system's general interrupted state; nothing here tells a phone call from
    // another cause.
    static int Sound_IsPhoneCallActive(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, dmSound::IsAudioInterrupted());
        return 1;
    }

    // The shared signature of the RMS and peak queries, which lets PushLevels serve both.
    typedef dmSound::Result (*GroupLevels)(HashValue64, float, float*, float*);

    // Takes the group from argument 1 and the window from argument 2 and returns the left and
    // right levels. Both start at 0, so the script receives two numbers even when the query fails
    // and only a warning is logged.
    static int PushLevels(lua_State* L, GroupLevels levels, const char* what)
    {
        DM_LUA_STACK_CHECK(L, 2);
        const HashValue64 group = dmScript::CheckHashOrString(L, 1);
        const float window = (float)luaL_checknumber(L, 2);
        float left = 0.0f, right = 0.0f;
        const dmSound::Result r = levels(group, window, &left, &right);
        if (r != dmSound::RESULT_OK)
            dmLogWarning("Failed to get %s (%d)", what, (int)r);
        lua_pushnumber(L, left);
        lua_pushnumber(L, right);
        return 2;
    }

    static int Sound_GetRMS(lua_State* L)
    {
        return PushLevels(L, dmSound::GetGroupRMS, "RMS");
    }

    static int Sound_GetPeak(lua_State* L)
    {
        return PushLevels(L, dmSound::GetGroupPeak, "peak");
    }

    static int Sound_SetGroupGain(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const HashValue64 group = dmScript::CheckHashOrString(L, 1);
        const dmSound::Result r = dmSound::SetGroupGain(group, (float)luaL_checknumber(L, 2));
        if (r != dmSound::RESULT_OK)
            dmLogWarning("Failed to set group gain (%d)", (int)r);
        return 0;
    }

    static int Sound_GetGroupGain(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        // Stays the answer if the query fails without writing a gain, so the script gets a number
        // in either case.
        float gain = 0.0f;
        const dmSound::Result r = dmSound::GetGroupGain(dmScript::CheckHashOrString(L, 1), &gain);
        if (r != dmSound::RESULT_OK)
            dmLogWarning("Failed to get group gain (%d)", (int)r);
        lua_pushnumber(L, gain);
        return 1;
    }

    static int Sound_GetGroups(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HashValue64 groups[MAX_GROUPS];
        // Goes in as the room in the array and comes back as the number of groups. On failure it
        // is set to 0, which gives the script an empty table and not nil.
        uint32_t count = MAX_GROUPS;
        if (dmSound::GetGroupHashes(&count, groups) != dmSound::RESULT_OK)
            count = 0;
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            dmScript::PushHash(L, groups[i]);
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int Sound_GetGroupName(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const HashValue64 group = dmScript::CheckHash(L, 1);
        const char* name = (const char*)dmHashReverse64(group, 0);
        if (name)
        {
            lua_pushstring(L, name);
        }
        else
        {
            // Large enough for the longest case: 8 characters of prefix, up to 20 digits for a
            // 64-bit number and the terminator make 29.
            char text[32];
            snprintf(text, sizeof(text), "unknown_%llu", (unsigned long long)group);
            lua_pushstring(L, text);
        }
        return 1;
    }

    // Common first step of the component functions. The instance check comes before the URL is
    // resolved, so a call without a valid instance is stopped there.
    static void ResolveReceiver(lua_State* L, dmMessage::URL* receiver, dmMessage::URL* sender)
    {
        CheckGoInstance(L);
        dmScript::ResolveURL(L, 1, receiver, sender);
    }

    // The option's number, else the default.
    static float NumberField(lua_State* L, int table, const char* key, float value)
    {
        // Only nil selects the default, so an explicit 0 is kept: {gain = 0} plays silently and
        // not at gain 1. A value that is not a number raises. The pop keeps the stack balanced for
        // the next field.
        lua_getfield(L, table, key);
        if (!lua_isnil(L, -1))
            value = (float)luaL_checknumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // Lua: play(url, options, callback). Options may be nil or left out, and a third argument that
    // is not a function is ignored. The play id is returned even if posting fails, in which case
    // the error is only logged.
    static int Sound_Play(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmMessage::URL receiver, sender;
        ResolveReceiver(L, &receiver, &sender);
        dmGameSystemDDF::PlaySound msg;
        msg.m_Delay = 0.0f;
        msg.m_Gain = 1.0f;
        msg.m_Pan = 0.0f;
        msg.m_Speed = 1.0f;
        float start_time = 0.0f, start_frame = 0.0f;
        if (lua_gettop(L) >= 2 && !lua_isnil(L, 2))
        {
            luaL_checktype(L, 2, LUA_TTABLE);
            msg.m_Delay = NumberField(L, 2, "delay", msg.m_Delay);
            msg.m_Gain = NumberField(L, 2, "gain", msg.m_Gain);
            msg.m_Pan = NumberField(L, 2, "pan", msg.m_Pan);
            msg.m_Speed = NumberField(L, 2, "speed", msg.m_Speed);
            start_time = NumberField(L, 2, "start_time", 0.0f);
            start_frame = NumberField(L, 2, "start_frame", 0.0f);
        }
        // Converting a float outside the uint32_t range is undefined, so the value is limited
        // first. 4294967040 is 2^32 - 256, the largest float below 2^32. Negative input becomes 0,
        // and fractions are dropped: 10.7 gives frame 10.
        msg.m_StartFrame = start_frame > 0.0f ? (start_frame < 4294967040.0f ? (uint32_t)start_frame : 4294967040u) : 0;
        // A start frame takes precedence over a start time, so at most one of them is sent as
        // non-zero. With start_frame = 0.5 the frame has already become 0, and start_time applies
        // after all.
        msg.m_StartTime = msg.m_StartFrame == 0 && start_time > 0.0f ? start_time : 0.0f;
        msg.m_PlayId = dmSound::GetAndIncreasePlayCounter();
        int ref = LUA_NOREF;
        if (lua_gettop(L) >= 3 && lua_isfunction(L, 3))
        {
            lua_pushvalue(L, 3);
            // The reference keeps the function alive after this call returns, until the sound has
            // finished with it.
            ref = dmScript::RefInInstance(L);
        }
        // The reference is sent shifted by 2, so 5 travels as 7. Code that receives it has to undo
        // the same shift.
        const uintptr_t callback = ref != LUA_NOREF ? (uintptr_t)(ref + 2) : (uintptr_t)-1;
        if (PostDDF(&sender, &receiver, dmGameSystemDDF::PlaySound::m_DDFDescriptor, &msg, sizeof(msg), callback) !=
            dmMessage::MESSAGE_RESULT_OK)
        {
            dmLogError("Could not send %s to the sound component", "play_sound");
            // A message that was not posted will not bring the callback back, so the reference is
            // dropped here or it would stay with the instance.
            if (ref != LUA_NOREF)
                dmScript::UnrefInInstance(L, ref);
        }
        lua_pushnumber(L, msg.m_PlayId);
        return 1;
    }

    // Posts a message that carries no callback. A failure is logged and not raised, and the 0 is
    // the count of Lua results, so callers can return it directly.
    template <typename T> static int PostSound(lua_State* L, const dmMessage::URL& sender, const dmMessage::URL& receiver, const T& msg)
    {
        if (PostDDF(&sender, &receiver, T::m_DDFDescriptor, &msg, sizeof(msg)) != dmMessage::MESSAGE_RESULT_OK)
            dmLogError("Could not send %s to the sound component", T::m_DDFDescriptor->m_Name);
        return 0;
    }

    static int Sound_Stop(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmMessage::URL receiver, sender;
        ResolveReceiver(L, &receiver, &sender);
        dmGameSystemDDF::StopSound msg;
        msg.m_PlayId = ALL_INSTANCES;
        if (lua_gettop(L) >= 2 && !lua_isnil(L, 2))
        {
            luaL_checktype(L, 2, LUA_TTABLE);
            lua_getfield(L, 2, "play_id");
            // The range starts below zero so that scripts may pass -1, which the cast turns into
            // 0xFFFFFFFF, the same value as ALL_INSTANCES. Any other id is sent as given.
            if (!lua_isnil(L, -1))
                msg.m_PlayId = (uint32_t)dmScript::CheckIntegerInRange(L, -1, INT32_MIN, UINT32_MAX, "play_id");
            lua_pop(L, 1);
        }
        return PostSound(L, sender, receiver, msg);
    }

    static int Sound_Pause(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmMessage::URL receiver, sender;
        ResolveReceiver(L, &receiver, &sender);
        dmGameSystemDDF::PauseSound msg;
        // The argument is required and must be a boolean: true pauses and false resumes, so one
        // message type covers both.
        msg.m_Pause = dmScript::CheckBoolean(L, 2);
        return PostSound(L, sender, receiver, msg);
    }

    static int Sound_SetGain(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmMessage::URL receiver, sender;
        ResolveReceiver(L, &receiver, &sender);
        dmGameSystemDDF::SetGain msg;
        msg.m_Gain = (float)luaL_checknumber(L, 2);
        return PostSound(L, sender, receiver, msg);
    }

    static int Sound_SetPan(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmMessage::URL receiver, sender;
        ResolveReceiver(L, &receiver, &sender);
        dmGameSystemDDF::SetPan msg;
        msg.m_Pan = (float)luaL_checknumber(L, 2);
        return PostSound(L, sender, receiver, msg);
    }

    static const luaL_Reg SOUND_FUNCTIONS[] = {
        {"is_music_playing", Sound_IsMusicPlaying},
        {"get_rms", Sound_GetRMS},
        {"get_peak", Sound_GetPeak},
        {"set_group_gain", Sound_SetGroupGain},
        {"get_group_gain", Sound_GetGroupGain},
        {"get_groups", Sound_GetGroups},
        {"get_group_name", Sound_GetGroupName},
        {"is_phone_call_active", Sound_IsPhoneCallActive},
        {"play", Sound_Play},
        {"stop", Sound_Stop},
        {"pause", Sound_Pause},
        {"set_gain", Sound_SetGain},
        {"set_pan", Sound_SetPan},
        {0, 0},
    };

    void ScriptSoundRegister(const ScriptLibContext& context)
    {
        RegisterScriptModule(context.m_LuaState, "sound", SOUND_FUNCTIONS, 0, 0);
    }

    void ScriptSoundOnWindowFocus(bool focused)
    {
        dmSound::OnWindowFocus(focused);
    }
}
