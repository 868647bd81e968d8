// The spine Lua module: playback, skins, slots, IK targets, physics nudges
// and bone game objects of spine models, and the process-wide switches of
// animation instancing, level of detail and per-instance profiling.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include <math.h>
#include <string.h>

// Exposes spine model components to Lua as the table "spine". A typical function resolves argument
// 1 with CheckComponent, checks and hashes the other arguments, lets a CompSpineModel function do
// the work, and turns a false result into a Lua error naming the argument and the component.
// Playing an animation differs: a refused one is logged, not raised. The instancing, level of
// detail and profiling switches take no component. ScriptSpineRegister publishes the functions and
// the mix blend constants.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "comp_spine_model.h"
#include "comp_spine_model_properties.h"
#include "script_spine.h"
#include "spine_model_groups.h"

#include "dlib/log.h"
#include "gamesys/gamesys_script.h"
#include "script/script.h"

namespace dmSpine
{
    static const char* SPINE_MODEL_EXT = "spinemodelc";

    // What argument 1 resolves to. The component is what the calls act on; the world is used only
    // for the instancing stats and the URL only for error texts.
    struct ComponentRef
    {
        SpineModelComponent* m_Component;
        SpineModelWorld*     m_World;
        dmMessage::URL       m_Url;
    };

    // Reads stack index 1, so each function that works on a component takes it as its first Lua
    // argument. A bad argument raises a Lua error in GetComponentFromLua, which is why callers use
    // the pointers untested.
    static ComponentRef CheckComponent(lua_State* L)
    {
        ComponentRef ref = {};
        dmScript::GetComponentFromLua(L, 1, SPINE_MODEL_EXT, (void**)&ref.m_World, (void**)&ref.m_Component, &ref.m_Url);
        return ref;
    }

    // Texts for the error lines: a hash or string argument (nil = the
    // default skin) and the component's URL.
    struct Text
    {
        char m_Buffer[128];
    };

    // Returned by value: in an expression such as ArgText(L, 2).m_Buffer the temporary lives until
    // the full expression ends, which covers the formatting of the message. Keeping that pointer
    // for a later statement would leave it dangling.
    static Text ArgText(lua_State* L, int index)
    {
        Text t;
        if (lua_isnoneornil(L, index))
            strcpy(t.m_Buffer, "default");
        else
            dmScript::GetStringFromHashOrString(L, index, t.m_Buffer, sizeof(t.m_Buffer));
        return t;
    }

    static Text UrlText(const ComponentRef& ref)
    {
        Text t;
        dmScript::UrlToString(&ref.m_Url, t.m_Buffer, sizeof(t.m_Buffer));
        return t;
    }

    // A skin argument: nil names the data's default skin.
    static HashValue64 OptionalHash(lua_State* L, int index)
    {
        // 0 stands for a missing or nil argument; a value that is neither hash nor string raises a
        // Lua error.
        return lua_isnoneornil(L, index) ? 0 : dmScript::CheckHashOrString(L, index);
    }

    static int Spine_SetSlotColor(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        const HashValue64 slot = dmScript::CheckHashOrString(L, 2);
        const dmVMath::Vector4* color = dmScript::CheckVector4(L, 3);
        if (!CompSpineModelSetSlotColor(ref.m_Component, slot, *color))
            return DM_LUA_ERROR("failed to set color in slot '%s' in component %s", ArgText(L, 2).m_Buffer, UrlText(ref).m_Buffer);
        return 0;
    }

    static int Spine_CopySkin(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        // The call keeps the Lua order while the message turns it round: argument 3 is reported as
        // the source and argument 2 as the destination.
        if (!CompSpineModelCopySkin(ref.m_Component, OptionalHash(L, 2), OptionalHash(L, 3)))
            return DM_LUA_ERROR("failed to copy spine skin '%s' to spine skin '%s' in component %s", ArgText(L, 3).m_Buffer,
                                ArgText(L, 2).m_Buffer, UrlText(ref).m_Buffer);
        return 0;
    }

    static int Spine_ClearSkin(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        if (!CompSpineModelClearSkin(ref.m_Component, OptionalHash(L, 2)))
            return DM_LUA_ERROR("failed to clear spine skin '%s' in component %s", ArgText(L, 2).m_Buffer, UrlText(ref).m_Buffer);
        return 0;
    }

    static int Spine_AddSkin(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        // As with copying, argument 2 is reported as the skin added to and argument 3 as the skin
        // it receives.
        if (!CompSpineModelAddSkin(ref.m_Component, OptionalHash(L, 2), OptionalHash(L, 3)))
            return DM_LUA_ERROR("failed to add spine skin '%s' to spine skin '%s' in component %s", ArgText(L, 3).m_Buffer,
                                ArgText(L, 2).m_Buffer, UrlText(ref).m_Buffer);
        return 0;
    }

    // A missing field yields the fallback, and a value that is not a number raises a Lua error.
    // The pop removes the fetched field, fallback or not, so that calls in a row leave the stack
    // level.
    static float OptionNumber(lua_State* L, int table, const char* name, float fallback)
    {
        lua_getfield(L, table, name);
        const float value = lua_isnil(L, -1) ? fallback : (float)luaL_checknumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    static lua_Integer OptionInteger(lua_State* L, int table, const char* name, lua_Integer fallback)
    {
        lua_getfield(L, table, name);
        const lua_Integer value = lua_isnil(L, -1) ? fallback : luaL_checkinteger(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // Takes the component, animation and playback mode, then an optional options table and an
    // optional callback. Arguments of the wrong type raise Lua errors, while a mix_blend out of
    // range or a refused animation is only logged and the script carries on.
    static int Spine_PlayAnim(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        SpinePlayRecord play;
        // The zeros also serve as the defaults of blend_duration and offset, which get no value of
        // their own before they are passed as fallbacks.
        memset(&play, 0, sizeof(play));
        play.m_AnimationId = dmScript::CheckHashOrString(L, 2);
        play.m_Playback = dmScript::CheckInteger<uint32_t>(L, 3);
        play.m_PlaybackRate = 1.0f;
        play.m_Track = 1;
        play.m_MixBlend = dmGameSystemDDF::MIX_BLEND_REPLACE;
        play.m_Alpha = 1.0f;
        dmScript::LuaCallbackInfo* callback = 0;
        const int top = lua_gettop(L);
        if (top >= 4)
        {
            // An explicit nil as fourth argument fails here too, so a script with a callback but
            // no options has to pass an empty table.
            luaL_checktype(L, 4, LUA_TTABLE);
            play.m_BlendDuration = OptionNumber(L, 4, "blend_duration", play.m_BlendDuration);
            play.m_Offset = OptionNumber(L, 4, "offset", play.m_Offset);
            play.m_PlaybackRate = OptionNumber(L, 4, "playback_rate", play.m_PlaybackRate);
            play.m_Track = (int32_t)OptionInteger(L, 4, "track", play.m_Track);
            // Kept as a plain integer until it passes the range test below, so that a value such
            // as -1 does not enter the enum field.
            const lua_Integer mix_blend = OptionInteger(L, 4, "mix_blend", play.m_MixBlend);
            play.m_Alpha = OptionNumber(L, 4, "alpha", play.m_Alpha);
            if (mix_blend < 0 || mix_blend > dmGameSystemDDF::MIX_BLEND_ADD)
            {
                dmLogError("Invalid mix_blend value: '%u'", (unsigned)mix_blend);
                return 0;
            }
            play.m_MixBlend = (dmGameSystemDDF::MixBlend)mix_blend;
            // Created only after the options have been read: an option of the wrong type raises an
            // error that leaves this function at once and would leak the callback. A fifth
            // argument that is not a function is ignored.
            if (top >= 5 && lua_isfunction(L, 5))
                callback = dmScript::CreateCallback(L, 5);
        }
        dmMessage::URL sender;
        dmScript::GetURL(L, &sender);
        if (!CompSpineModelPlayAnimation(ref.m_Component, &play, &sender, callback, L))
        {
            // On failure the callback is still owned here; after success it is left to the
            // component.
            if (callback)
                dmScript::DestroyCallback(callback);
            dmLogError("Failed to run animation '%s' on component '%s'", ArgText(L, 2).m_Buffer, UrlText(ref).m_Buffer);
        }
        return 0;
    }

    static int Spine_Cancel(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        dmGameSystemDDF::SpineCancelAnimation cancel;
        // Passed on as it is when the options table or its track field is absent.
        cancel.m_Track = -1;
        // Unlike in Spine_PlayAnim, an explicit nil counts as no options.
        if (lua_gettop(L) >= 2 && !lua_isnil(L, 2))
        {
            luaL_checktype(L, 2, LUA_TTABLE);
            cancel.m_Track = (int32_t)OptionInteger(L, 2, "track", cancel.m_Track);
        }
        if (!CompSpineModelCancelAnimation(ref.m_Component, &cancel))
            return DM_LUA_ERROR("Failed to cancel animations on component %s", UrlText(ref).m_Buffer);
        return 0;
    }

    static int Spine_GetGo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        ComponentRef ref = CheckComponent(L);
        HashValue64 id = 0;
        if (!CompSpineModelGetBone(ref.m_Component, dmScript::CheckHashOrString(L, 2), &id))
            return DM_LUA_ERROR("the bone '%s' could not be found in component %s", ArgText(L, 2).m_Buffer, UrlText(ref).m_Buffer);
        dmScript::PushHash(L, id);
        return 1;
    }

    static int Spine_SetSkin(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        if (!CompSpineModelSetSkin(ref.m_Component, OptionalHash(L, 2)))
            return DM_LUA_ERROR("failed to set spine skin '%s' in component %s", ArgText(L, 2).m_Buffer, UrlText(ref).m_Buffer);
        return 0;
    }

    static int Spine_SetAttachment(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        const HashValue64 slot = dmScript::CheckHashOrString(L, 2);
        const HashValue64 attachment = OptionalHash(L, 3);
        if (CompSpineModelSetAttachment(ref.m_Component, slot, attachment))
            return 0;
        // A nil attachment became 0 above, which asks for a reset. It has its own message because
        // ArgText would print nil as "default", a word meant for skins.
        if (!attachment)
            return DM_LUA_ERROR("failed to reset attachment in slot '%s' in component %s", ArgText(L, 2).m_Buffer, UrlText(ref).m_Buffer);
        return DM_LUA_ERROR("failed to set attachment '%s' to slot '%s' in component %s", ArgText(L, 3).m_Buffer, ArgText(L, 2).m_Buffer,
                            UrlText(ref).m_Buffer);
    }

    // Shared by the three IK functions, which keep the constraint in argument 2. luaL_error does
    // not return; the int only lets callers write it as a return statement.
    static int IkTargetError(lua_State* L)
    {
        return luaL_error(L, "the IK constraint target '%s' could not be found", ArgText(L, 2).m_Buffer);
    }

    static int Spine_SetIkTargetPosition(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        const HashValue64 constraint = dmScript::CheckHashOrString(L, 2);
        const dmVMath::Vector3* position = dmScript::CheckVector3(L, 3);
        if (!CompSpineModelSetIKTargetPosition(ref.m_Component, constraint, dmVMath::Point3(*position)))
            return IkTargetError(L);
        return 0;
    }

    static int Spine_SetIkTarget(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        const HashValue64 constraint = dmScript::CheckHashOrString(L, 2);
        dmMessage::URL target;
        dmScript::ResolveURL(L, 3, &target, 0);
        // Only the path of the URL, which identifies the game object, is passed on; a component
        // fragment has no effect.
        if (!CompSpineModelSetIKTargetInstance(ref.m_Component, constraint, target.m_Path))
            return IkTargetError(L);
        return 0;
    }

    static int Spine_ResetIkTarget(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        if (!CompSpineModelResetIKTarget(ref.m_Component, dmScript::CheckHashOrString(L, 2)))
            return IkTargetError(L);
        return 0;
    }

    static int Spine_ResetConstant(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        CompSpineModelResetConstant(ref.m_Component, dmScript::CheckHashOrString(L, 2));
        return 0;
    }

    static int Spine_PhysicsTranslate(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        CompSpineModelPhysicsTranslate(ref.m_Component, dmVMath::Point3(*dmScript::CheckVector3(L, 2)));
        return 0;
    }

    static int Spine_PhysicsRotate(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        ComponentRef ref = CheckComponent(L);
        const dmVMath::Point3 center(*dmScript::CheckVector3(L, 2));
        CompSpineModelPhysicsRotate(ref.m_Component, center, (float)luaL_checknumber(L, 3));
        return 0;
    }

    static int Spine_EnablePerInstanceProfiling(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Lua truth applies: a missing argument or nil switches profiling off, and the number 0
        // switches it on.
        SetProfilePerInstance(lua_toboolean(L, 1) != 0);
        return 0;
    }

    static int Spine_EnableAnimationInstancing(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        SetAnimationInstancing(lua_toboolean(L, 1) != 0);
        return 0;
    }

    static int Spine_GetAnimationInstancing(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, GetAnimationInstancing());
        return 1;
    }

    // The level: the number truncated and clamped to 0 ... 9.
    static int Spine_SetAnimationLod(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const double level = luaL_checknumber(L, 1);
        int value = 0;
        // The limits are tested on the double because casting an out-of-range double to int is
        // undefined. So 2.7 gives 2, -3 gives 0, 12 gives 9, and NaN fails both tests and stays 0.
        if (level >= 9.0)
            value = 9;
        else if (level > 0.0)
            value = (int)level;
        SetAnimationLod(value);
        return 0;
    }

    static int Spine_GetAnimationLod(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, GetAnimationLod());
        return 1;
    }

    static int Spine_GetWorldInstancingStats(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        // The component serves only to find its world; nothing about the single model is passed
        // on.
        ComponentRef ref = CheckComponent(L);
        lua_newtable(L);
        // The table is addressed by its absolute index, which stays right while the callee pushes
        // keys and values on top. The callee has to leave the stack level for the check of 1 to
        // hold.
        CompSpineModelFillInstancingStats(ref.m_World, L, lua_gettop(L));
        return 1;
    }

    // The names are what scripts call, so renaming one breaks them. The row of nulls ends the walk
    // of luaL_register and must stay last.
    static const luaL_Reg SPINE_FUNCTIONS[] = {
        {"set_slot_color", Spine_SetSlotColor},
        {"copy_skin", Spine_CopySkin},
        {"clear_skin", Spine_ClearSkin},
        {"add_skin", Spine_AddSkin},
        {"play_anim", Spine_PlayAnim},
        {"cancel", Spine_Cancel},
        {"get_go", Spine_GetGo},
        {"set_skin", Spine_SetSkin},
        {"set_attachment", Spine_SetAttachment},
        {"set_ik_target_position", Spine_SetIkTargetPosition},
        {"set_ik_target", Spine_SetIkTarget},
        {"reset_ik_target", Spine_ResetIkTarget},
        {"reset_constant", Spine_ResetConstant},
        {"physics_translate", Spine_PhysicsTranslate},
        {"physics_rotate", Spine_PhysicsRotate},
        {"enable_per_instance_profiling", Spine_EnablePerInstanceProfiling},
        {"enable_animation_instancing", Spine_EnableAnimationInstancing},
        {"get_animation_instancing", Spine_GetAnimationInstancing},
        {"set_animation_lod", Spine_SetAnimationLod},
        {"get_animation_lod", Spine_GetAnimationLod},
        {"get_world_instancing_stats", Spine_GetWorldInstancingStats},
        {0, 0},
    };

    // Leaves the Lua stack as found: luaL_register pushes the module table, the loop adds the
    // constants to it and the pop removes it.
    void ScriptSpineRegister(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "spine", SPINE_FUNCTIONS);
        // Scripts hand these numbers back as mix_blend, and Spine_PlayAnim casts them straight to
        // dmGameSystemDDF::MixBlend, so they have to match that enum's values.
        const struct
        {
            const char* m_Name;
            int         m_Value;
        } constants[] = {
            {"MIX_BLEND_SETUP", 0},
            {"MIX_BLEND_FIRST", 1},
            {"MIX_BLEND_REPLACE", 2},
            {"MIX_BLEND_ADD", 3},
        };
        for (const auto& constant : constants)
        {
            dmScript::SetField(L, constant.m_Name, constant.m_Value);
        }
        lua_pop(L, 1);
    }
}
