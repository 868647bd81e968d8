// The sprite module: flips, scale, constant resets and flipbook animations
// of sprite components, each posted as one message.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_sprite.h"

#include <string.h>

// The Lua headers carry no C++ linkage guards of their own, so the wrapper gives their functions C
// linkage for the linker to find.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/sprite_ddf.h"
#include "script/script.h"

namespace dmGameSystem
{
    // Posts the message from the caller to the sprite named by argument 1.
    template <typename T>
    static dmMessage::Result PostSprite(lua_State* L, const T& msg, uintptr_t user_data2 = 0,
                                        dmMessage::MessageDestroyCallback destroy = 0)
    {
        CheckGoInstance(L);
        dmMessage::URL receiver, sender;
        dmScript::ResolveURL(L, 1, &receiver, &sender);
        const dmMessage::Result r = PostDDF(&sender, &receiver, T::m_DDFDescriptor, &msg, sizeof(msg), user_data2, destroy);
        if (r != dmMessage::MESSAGE_RESULT_OK)
            dmLogError("Could not send %s to the sprite component, result: %d.", T::m_DDFDescriptor->m_Name, (int)r);
        // Handed back because play_flipbook must release its callback reference when the post
        // fails; the flip, scale and reset functions ignore it.
        return r;
    }

    // Any value Lua counts as true flips.
    template <typename T> static int Sprite_SetFlip(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        T msg;
        msg.m_Flip = lua_toboolean(L, 2) ? 1 : 0;
        PostSprite(L, msg);
        return 0;
    }

    static int Sprite_ResetConstant(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmGameSystemDDF::ResetConstant msg;
        msg.m_NameHash = dmScript::CheckHashOrString(L, 2);
        PostSprite(L, msg);
        return 0;
    }

    static int Sprite_SetScale(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmGameSystemDDF::SetScale msg;
        // sizeof(msg) bytes are posted, so any byte that the three assignments below do not reach
        // goes out as zero.
        memset(&msg, 0, sizeof(msg));
        const dmVMath::Vector3* scale = dmScript::CheckVector3(L, 2);
        msg.m_Scale.m_X = scale->getX();
        msg.m_Scale.m_Y = scale->getY();
        msg.m_Scale.m_Z = scale->getZ();
        PostSprite(L, msg);
        return 0;
    }

    // A play message whose callback the sprite did not take (the animation was
    // refused, or the message found no sprite) hands it back to the caller.
    static void ReleaseUntakenCallback(dmMessage::Message* message)
    {
        // Undoes the shift made in Sprite_PlayFlipbook: user data 7 stands for reference 5, and 0
        // means that the message carried no callback.
        if (message->m_UserData2)
            dmGameObject::PostScriptUnrefMessage(&message->m_Receiver, &message->m_Sender, (int)message->m_UserData2 - 2);
    }

    // Arguments are the sprite, the animation, an optional callback and an optional table of
    // options. The callback travels as a reference in the message's user data, so each way the
    // message can end has to either use that reference or release it.
    static int Sprite_PlayFlipbook(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Taken before anything is pushed, so that it counts the arguments alone.
        const int top = lua_gettop(L);
        dmGameSystemDDF::PlayAnimation msg;
        msg.m_Id = dmScript::CheckHashOrString(L, 2);
        msg.m_Offset = 0.0f;
        msg.m_PlaybackRate = 1.0f;
        // The options may be left out, but a fourth argument that is present must be a table; an
        // explicit nil raises an error.
        if (top >= 4)
        {
            luaL_checktype(L, 4, LUA_TTABLE);
            lua_getfield(L, 4, "offset");
            // An absent field keeps its default: {offset = 0.5} gives offset 0.5 and playback rate
            // 1.
            msg.m_Offset = lua_isnil(L, -1) ? msg.m_Offset : (float)luaL_checknumber(L, -1);
            lua_getfield(L, 4, "playback_rate");
            msg.m_PlaybackRate = lua_isnil(L, -1) ? msg.m_PlaybackRate : (float)luaL_checknumber(L, -1);
            lua_pop(L, 2);
        }
        // Checked before the function is referenced, so that an error raised here leaves no
        // reference behind.
        CheckGoInstance(L);
        int ref = LUA_NOREF;
        // Any other type as argument 3, nil included, plays the animation without a callback and
        // without an error.
        if (top >= 3 && lua_isfunction(L, 3))
        {
            lua_pushvalue(L, 3);
            ref = dmScript::RefInInstance(L);
        }
        // A message that never leaves holds the callback no longer.
        if (PostSprite(L, msg, ref != LUA_NOREF ? (uintptr_t)(ref + 2) : 0, ref != LUA_NOREF ? ReleaseUntakenCallback : 0) !=
                dmMessage::MESSAGE_RESULT_OK &&
            ref != LUA_NOREF)
            dmScript::UnrefInInstance(L, ref);
        return 0;
    }

    static const luaL_Reg SPRITE_FUNCTIONS[] = {
        {"set_hflip", Sprite_SetFlip<dmGameSystemDDF::SetFlipHorizontal>},
        {"set_vflip", Sprite_SetFlip<dmGameSystemDDF::SetFlipVertical>},
        {"reset_constant", Sprite_ResetConstant},
        {"set_scale", Sprite_SetScale},
        {"play_flipbook", Sprite_PlayFlipbook},
        {0, 0},
    };

    void ScriptSpriteRegister(const ScriptLibContext& context)
    {
        RegisterScriptModule(context.m_LuaState, "sprite", SPRITE_FUNCTIONS, 0, 0);
    }
}
