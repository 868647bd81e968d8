// The spine functions of the gui table: spine nodes, playback per track,
// skins, slots, cursor and rate, bones, physics, IK targets and profiling.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include "gui_spine_node.h"

#include <dlib/log.h>
#include <script/script.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

namespace dmSpine
{
    // The scene of the calling script and the spine node at argument 1.
    static dmGui::HNode CheckSpineNode(lua_State* L, dmGui::HScene* out_scene)
    {
        dmGui::HScene scene = dmGui::LuaCheckScene(L);
        dmGui::HNode node = dmGui::LuaCheckNode(L, 1);
        const uint32_t type = dmGui::GetNodeCustomType(scene, node);
        if (type != SPINE_NODE_TYPE)
            luaL_error(L, "Cannot play spine animation on a non-spine node: %u (expected: %u)", type, SPINE_NODE_TYPE);
        *out_scene = scene;
        return node;
    }

    // The text of an id argument as passed: the string, or the hash's reverse text.
    static const char* IdText(lua_State* L, int index)
    {
        if (lua_type(L, index) == LUA_TSTRING)
            return lua_tostring(L, index);
        return dmHashReverseSafe64(dmScript::CheckHashOrString(L, index));
    }

    // A number field of the options table at index; absent: the default.
    static lua_Number OptionalNumberField(lua_State* L, int index, const char* name, lua_Number default_value)
    {
        lua_getfield(L, index, name);
        lua_Number value = default_value;
        if (!lua_isnil(L, -1))
        {
            if (lua_type(L, -1) != LUA_TNUMBER)
                luaL_error(L, "bad field '%s' (number expected, got %s)", name, luaL_typename(L, -1));
            value = lua_tonumber(L, -1);
        }
        lua_pop(L, 1);
        return value;
    }

    // The whole-number "track" field of the options table at index; absent: the default.
    static int32_t OptionalTrackField(lua_State* L, int index, int32_t default_track)
    {
        lua_getfield(L, index, "track");
        const int32_t track = lua_isnil(L, -1) ? default_track : dmScript::CheckInteger<int32_t>(L, -1, "track");
        lua_pop(L, 1);
        return track;
    }

    // "track" of an optional options table (a table is required when present).
    static int32_t OptionalTrack(lua_State* L, int index, int32_t default_track)
    {
        if (lua_gettop(L) < index || lua_isnil(L, index))
            return default_track;
        luaL_checktype(L, index, LUA_TTABLE);
        return OptionalTrackField(L, index, default_track);
    }

    static int32_t CheckOneBasedTrack(lua_State* L, int32_t track)
    {
        if (track < 1)
            luaL_error(L, "Invalid track index %d, tracks are 1-based", track);
        return track;
    }

    static int NewSpineNode(lua_State* L)
    {
        using namespace dmVMath;
        const Vector3 position = *dmScript::CheckVector3(L, 1);
        const HashValue64 name = dmScript::CheckHashOrString(L, 2);
        dmGui::HScene scene = dmGui::LuaCheckScene(L);
        dmGui::HNode node = dmGui::NewNode(scene, Point3(position), Vector3(1.0f, 1.0f, 0.0f), dmGui::NODE_TYPE_CUSTOM, SPINE_NODE_TYPE);
        if (!node)
            return luaL_error(L, "Failed to create spine scene node with scene %s", dmHashReverseSafe64(name));
        if (!SetScene(scene, node, name))
        {
            dmGui::DeleteNode(scene, node);
            return luaL_error(L, "failed to set spine scene for new node");
        }
        dmGui::LuaPushNode(L, scene, node);
        return 1;
    }

    static int PlaySpineAnim(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const HashValue64 animation = dmScript::CheckHashOrString(L, 2);
        const dmGui::Playback playback = (dmGui::Playback)dmScript::CheckIntegerInRange(L, 3, dmGui::PLAYBACK_ONCE_FORWARD, dmGui::PLAYBACK_NONE);
        const int top = lua_gettop(L);
        float blend = 0.0f, offset = 0.0f, rate = 1.0f;
        int32_t track = 1;
        if (top >= 4 && !lua_isnil(L, 4))
        {
            luaL_checktype(L, 4, LUA_TTABLE);
            blend = (float)OptionalNumberField(L, 4, "blend_duration", 0.0);
            offset = (float)OptionalNumberField(L, 4, "offset", 0.0);
            rate = (float)OptionalNumberField(L, 4, "playback_rate", 1.0);
            track = CheckOneBasedTrack(L, OptionalTrackField(L, 4, 1));
        }
        dmScript::LuaCallbackInfo* callback = 0;
        if (top >= 5 && lua_type(L, 5) == LUA_TFUNCTION)
            callback = dmScript::CreateCallback(L, 5);
        if (!PlayAnimation(scene, node, animation, playback, blend, offset, rate, track, callback))
        {
            if (callback)
                dmScript::DestroyCallback(callback);
            dmLogError("Could not play spine animation '%s'.", dmHashReverseSafe64(animation));
        }
        return 0;
    }

    static int CancelSpine(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        if (lua_gettop(L) < 2)
        {
            CancelAnimation(scene, node);
            return 0;
        }
        luaL_checktype(L, 2, LUA_TTABLE);
        const int32_t track = OptionalTrackField(L, 2, -1);
        if (track == -1)
            CancelAnimation(scene, node);
        else if (track < 1)
            return luaL_error(L, "Invalid track index %d, use -1 for all tracks or track >= 1", track);
        else
            CancelAnimation(scene, node, track);
        return 0;
    }

    static int GetSpineBone(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const HashValue64 bone = dmScript::CheckHashOrString(L, 2);
        dmGui::HNode bone_node = GetBone(scene, node, bone);
        if (!bone_node)
            return luaL_error(L, "No gui node found for the bone '%s'", IdText(L, 2));
        dmGui::LuaPushNode(L, scene, bone_node);
        return 1;
    }

    static int SetSpineScene(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        if (!SetScene(scene, node, dmScript::CheckHashOrString(L, 2)))
            return luaL_error(L, "failed to set spine scene for new node");
        return 0;
    }

    static int GetSpineScene(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        dmScript::PushHash(L, GetScene(scene, node));
        return 1;
    }

    static int SetSpineSkin(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        if (!SetSkin(scene, node, dmScript::CheckHashOrString(L, 2)))
            return luaL_error(L, "Failed to set skin '%s' for spine node", IdText(L, 2));
        return 0;
    }

    static int GetSpineSkin(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        dmScript::PushHash(L, GetSkin(scene, node));
        return 1;
    }

    static int AddSpineSkin(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const HashValue64 a = dmScript::CheckHashOrString(L, 2), b = dmScript::CheckHashOrString(L, 3);
        if (!AddSkin(scene, node, a, b))
            return luaL_error(L, "Failed to add skin '%s' to skin '%s' for spine node", IdText(L, 3), IdText(L, 2));
        return 0;
    }

    static int CopySpineSkin(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const HashValue64 a = dmScript::CheckHashOrString(L, 2), b = dmScript::CheckHashOrString(L, 3);
        if (!CopySkin(scene, node, a, b))
            return luaL_error(L, "Failed to copy skin '%s' to skin '%s' for spine node", IdText(L, 3), IdText(L, 2));
        return 0;
    }

    static int ClearSpineSkin(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        if (!ClearSkin(scene, node, dmScript::CheckHashOrString(L, 2)))
            return luaL_error(L, "Failed to clear skin '%s' for spine node", IdText(L, 2));
        return 0;
    }

    static int GetSpineAnimation(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const int32_t track = CheckOneBasedTrack(L, OptionalTrack(L, 2, 1));
        dmScript::PushHash(L, GetAnimation(scene, node, track));
        return 1;
    }

    static int SetSpineCursor(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const float cursor = (float)luaL_checknumber(L, 2);
        if (!SetCursor(scene, node, cursor, OptionalTrack(L, 3, 1)))
            return luaL_error(L, "Failed to set spine cursor for gui spine node");
        return 0;
    }

    static int GetSpineCursor(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        lua_pushnumber(L, GetCursor(scene, node, OptionalTrack(L, 2, 1)));
        return 1;
    }

    static int SetSpinePlaybackRate(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const float rate = (float)luaL_checknumber(L, 2);
        if (!SetPlaybackRate(scene, node, rate, OptionalTrack(L, 3, 1)))
            return luaL_error(L, "Failed to set spine playback rate for gui spine node");
        return 0;
    }

    static int GetSpinePlaybackRate(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        lua_pushnumber(L, GetPlaybackRate(scene, node, OptionalTrack(L, 2, 1)));
        return 1;
    }

    static int SetSpineSlotColor(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const HashValue64 slot = dmScript::CheckHashOrString(L, 2);
        const dmVMath::Vector4 color = *dmScript::CheckVector4(L, 3);
        if (!SetSlotColor(scene, node, slot, color))
            return luaL_error(L, "Failed to set color in slot for gui spine node");
        return 0;
    }

    static int SetSpineAttachment(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const HashValue64 slot = dmScript::CheckHashOrString(L, 2);
        luaL_checkany(L, 3);
        const HashValue64 attachment = lua_isnil(L, 3) ? 0 : dmScript::CheckHashOrString(L, 3);
        if (!SetAttachment(scene, node, slot, attachment))
            return luaL_error(L, "Failed to set spine attachment for gui spine node");
        return 0;
    }

    static int SpinePhysicsTranslate(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        PhysicsTranslate(scene, node, *dmScript::CheckVector3(L, 2));
        return 0;
    }

    static int SpinePhysicsRotate(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const dmVMath::Vector3 center = *dmScript::CheckVector3(L, 2);
        PhysicsRotate(scene, node, center, (float)luaL_checknumber(L, 3));
        return 0;
    }

    static int EnableSpinePerInstanceProfiling(lua_State* L)
    {
        g_PerInstanceProfilingEnabledGUI = lua_toboolean(L, 1) != 0;
        return 0;
    }

    static int RaiseIKNotFound(lua_State* L)
    {
        return luaL_error(L, "the IK constraint target '%s' could not be found", IdText(L, 2));
    }

    static int SetSpineIKTargetPosition(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const HashValue64 id = dmScript::CheckHashOrString(L, 2);
        if (!SetIKTargetPosition(scene, node, id, *dmScript::CheckVector3(L, 3)))
            return RaiseIKNotFound(L);
        return 0;
    }

    static int SetSpineIKTarget(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        const HashValue64 id = dmScript::CheckHashOrString(L, 2);
        if (!SetIKTarget(scene, node, id, dmGui::LuaCheckNode(L, 3)))
            return RaiseIKNotFound(L);
        return 0;
    }

    static int ResetSpineIKTarget(lua_State* L)
    {
        dmGui::HScene scene;
        dmGui::HNode node = CheckSpineNode(L, &scene);
        if (!ResetIKTarget(scene, node, dmScript::CheckHashOrString(L, 2)))
            return RaiseIKNotFound(L);
        return 0;
    }

    static const luaL_Reg SPINE_FUNCTIONS[] = {
        {"new_spine_node", NewSpineNode},
        {"play_spine_anim", PlaySpineAnim},
        {"cancel_spine", CancelSpine},
        {"get_spine_bone", GetSpineBone},
        {"set_spine_scene", SetSpineScene},
        {"get_spine_scene", GetSpineScene},
        {"set_spine_skin", SetSpineSkin},
        {"get_spine_skin", GetSpineSkin},
        {"add_spine_skin", AddSpineSkin},
        {"copy_spine_skin", CopySpineSkin},
        {"clear_spine_skin", ClearSpineSkin},
        {"get_spine_animation", GetSpineAnimation},
        {"set_spine_cursor", SetSpineCursor},
        {"get_spine_cursor", GetSpineCursor},
        {"set_spine_playback_rate", SetSpinePlaybackRate},
        {"get_spine_playback_rate", GetSpinePlaybackRate},
        {"set_spine_slot_color", SetSpineSlotColor},
        {"set_spine_attachment", SetSpineAttachment},
        {"spine_physics_translate", SpinePhysicsTranslate},
        {"spine_physics_rotate", SpinePhysicsRotate},
        {"enable_spine_per_instance_profiling", EnableSpinePerInstanceProfiling},
        {"set_spine_ik_target_position", SetSpineIKTargetPosition},
        {"set_spine_ik_target", SetSpineIKTarget},
        {"reset_spine_ik_target", ResetSpineIKTarget},
        {0, 0},
    };

    void ScriptSpineGuiRegister(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "gui", SPINE_FUNCTIONS);
        lua_pop(L, 1);
    }
}
