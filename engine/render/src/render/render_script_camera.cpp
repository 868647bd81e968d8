// The "camera" Lua module: lists cameras, reads and changes their
// settings, and converts between screen and world positions.
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"

#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;

    // State shared by the whole module. The Lua functions receive no render context from the
    // script, so they find it here through Context(). The pointer is null before initialization
    // and again after finalization, and the module serves one render context at a time.
    struct RenderScriptCameraModule
    {
        HRenderContext m_RenderContext;
    };

    static RenderScriptCameraModule g_RenderScriptCameraModule = {0};

    // Turns a Lua value into a camera or raises, so callers use the result without a null test. A
    // number is taken as a camera handle, and any other value goes through ResolveURL. luaL_error
    // does not return, so code after a failed check can rely on the check having passed.
    RenderCamera* CheckRenderCamera(lua_State* L, int index, HRenderContext render_context)
    {
        if (lua_type(L, index) == LUA_TNUMBER)
        {
            int64_t whole = 0;
            // A number that is not a whole value from 0 to UINT32_MAX becomes handle 0 and goes
            // through the same lookup. Casting it directly could wrap: 4294967297 would turn into
            // handle 1 and might select a camera the script never named.
            const HRenderCamera handle =
                dmScript::ToIntegerInRange(lua_tonumber(L, index), 0, UINT32_MAX, &whole) == dmScript::INTEGER_OK ? (HRenderCamera)whole : 0;
            RenderCamera* camera = GetRenderCamera(render_context, handle);
            if (!camera)
                luaL_error(L, "Invalid handle.");
            return camera;
        }
        dmMessage::URL url;
        if (dmScript::ResolveURL(L, index, &url, 0) != dmMessage::MESSAGE_RESULT_OK)
            luaL_error(L, "Could not resolve URL.");
        dmOpaqueHandleContainer<RenderCamera>& cameras = render_context->m_RenderCameras;
        // The container can have empty slots, so the walk goes over its capacity and tests each
        // pointer. Socket, path and fragment must all match, since cameras can share a path and
        // differ only in the fragment. If several cameras match, the lowest slot wins.
        for (uint32_t i = 0; i < cameras.Capacity(); ++i)
        {
            RenderCamera* camera = cameras.GetByIndex(i);
            if (camera && camera->m_URL.m_Socket == url.m_Socket && camera->m_URL.m_Path == url.m_Path &&
                camera->m_URL.m_Fragment == url.m_Fragment)
                return camera;
        }
        char text[256];
        dmScript::UrlToString(&url, text, sizeof(text));
        luaL_error(L, "Camera '%s' not found.", text);
        return 0;
    }

    // Raises once the render context is gone (finalizers at exit).
    static HRenderContext Context(lua_State* L)
    {
        if (!g_RenderScriptCameraModule.m_RenderContext)
            luaL_error(L, "the script context is closing");
        return g_RenderScriptCameraModule.m_RenderContext;
    }

    // The camera argument of the conversions: absent or nil is the enabled
    // camera in the highest slot.
    static RenderCamera* CheckOptionalCamera(lua_State* L, int index)
    {
        if (!lua_isnoneornil(L, index))
            return CheckRenderCamera(L, index, Context(L));
        dmOpaqueHandleContainer<RenderCamera>& cameras = Context(L)->m_RenderCameras;
        // The counter runs one above the slot index because an unsigned value cannot count down
        // past zero. With a capacity of 4 it visits slots 3, 2, 1 and 0 and stops at the first
        // enabled camera. With a capacity of 0 the loop is skipped and the error below is raised.
        for (uint32_t i = cameras.Capacity(); i > 0; --i)
        {
            RenderCamera* camera = cameras.GetByIndex(i - 1);
            if (camera && camera->m_Enabled)
                return camera;
        }
        luaL_error(L, "No camera found.");
        return 0;
    }

    // Used by the functions whose first argument is a camera. Unlike CheckOptionalCamera it has no
    // fallback to an enabled camera: the value at index 1 goes to CheckRenderCamera whatever it
    // is.
    static RenderCamera* CheckCamera(lua_State* L)
    {
        return CheckRenderCamera(L, 1, Context(L));
    }

    static int Camera_GetCameras(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_newtable(L);
        dmOpaqueHandleContainer<RenderCamera>& cameras = Context(L)->m_RenderCameras;
        // The key advances only for occupied slots, so the Lua array has no holes and can be
        // walked with ipairs. Cameras in slots 0 and 3 become entries 1 and 2, and with no cameras
        // the result is an empty table.
        int key = 1;
        for (uint32_t i = 0; i < cameras.Capacity(); ++i)
        {
            RenderCamera* camera = cameras.GetByIndex(i);
            if (!camera)
                continue;
            dmScript::PushURL(L, camera->m_URL);
            lua_rawseti(L, -2, key++);
        }
        return 1;
    }

    static int Camera_GetProjection(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmScript::PushMatrix4(L, CheckCamera(L)->m_Projection);
        return 1;
    }

    static int Camera_GetView(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmScript::PushMatrix4(L, CheckCamera(L)->m_View);
        return 1;
    }

    static int Camera_GetEnabled(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, CheckCamera(L)->m_Enabled);
        return 1;
    }

    // Shared end of both screen-to-world functions. The conversion reports failure through a
    // result code, which is raised as a Lua error with its number, so a script gets either a
    // vector or an error and never nil.
    static int PushScreenToWorld(lua_State* L, RenderCamera* camera, float x, float y, float z)
    {
        Vector3 world;
        const Result r = CameraScreenToWorld(Context(L), camera->m_Handle, x, y, z, &world);
        if (r != RESULT_OK)
            return luaL_error(L, "Can't convert position (%d)", (int)r);
        dmScript::PushVector3(L, world);
        return 1;
    }

    static int Camera_ScreenXYToWorld(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const float x = (float)luaL_checknumber(L, 1), y = (float)luaL_checknumber(L, 2);
        RenderCamera* camera = CheckOptionalCamera(L, 3);
        // The caller gives no depth, so a point just beyond the camera's near plane is used: a
        // near plane of 0.1 gives about 0.1001. The camera has to be resolved first, because the
        // depth depends on which one was chosen.
        return PushScreenToWorld(L, camera, x, y, camera->m_Data.m_NearZ + 0.0001f);
    }

    static int Camera_ScreenToWorld(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const Vector3 p = *dmScript::CheckVector3(L, 1);
        RenderCamera* camera = CheckOptionalCamera(L, 2);
        return PushScreenToWorld(L, camera, p.getX(), p.getY(), p.getZ());
    }

    static int Camera_WorldToScreen(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const Vector3 world = *dmScript::CheckVector3(L, 1);
        RenderCamera* camera = CheckOptionalCamera(L, 2);
        Vector3 screen;
        const Result r = CameraWorldToScreen(Context(L), camera->m_Handle, world, &screen);
        if (r != RESULT_OK)
            return luaL_error(L, "Can't convert position (%d)", (int)r);
        dmScript::PushVector3(L, screen);
        return 1;
    }

    // Returns the effective ratio computed for the camera, not the m_AspectRatio field that
    // set_aspect_ratio stores, so the value read back can differ from the value set. This is why
    // it does not go through GetFloat like the other float settings.
    static int Camera_GetAspectRatio(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, GetRenderCameraEffectiveAspectRatio(Context(L), CheckCamera(L)->m_Handle));
        return 1;
    }

    static int Camera_GetOrthographicAutoZoom(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, CheckCamera(L)->m_OrthographicAutoZoom);
        return 1;
    }

    // Float settings: getter and setter share the field.
    static float RenderCameraData::*FloatField(int which)
    {
        // The entries must stay in the order of FloatSetting, whose values are the indexes:
        // SETTING_NEAR_Z is 2 and selects m_NearZ. The index is not range-checked, so a new
        // setting needs an entry at the same position in both lists.
        static float RenderCameraData::*const FIELDS[] = {&RenderCameraData::m_AspectRatio, &RenderCameraData::m_Fov,
                                                          &RenderCameraData::m_NearZ, &RenderCameraData::m_FarZ,
                                                          &RenderCameraData::m_OrthographicZoom};
        return FIELDS[which];
    }

    enum FloatSetting { SETTING_ASPECT_RATIO, SETTING_FOV, SETTING_NEAR_Z, SETTING_FAR_Z, SETTING_ORTHOGRAPHIC_ZOOM };

    static int GetFloat(lua_State* L, int which)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushnumber(L, CheckCamera(L)->m_Data.*FloatField(which));
        return 1;
    }

    static int SetFloat(lua_State* L, int which)
    {
        DM_LUA_STACK_CHECK(L, 0);
        RenderCamera* camera = CheckCamera(L);
        const float value = (float)lua_tonumber(L, 2);
        // The value is narrowed to float before this test, so a tiny positive number such as 1e-60
        // has already become 0 and is refused. The type test also refuses the string "2", which
        // lua_tonumber would convert and the other settings accept.
        if (which == SETTING_ORTHOGRAPHIC_ZOOM && (lua_type(L, 2) != LUA_TNUMBER || value <= 0.0f))
            return luaL_error(L, "Orthographic zoom must be greater than 0.");
        camera->m_Data.*FloatField(which) = value;
        // Each setter in this module raises the flag together with the field it stores. A new
        // setter has to do the same, or its change leaves no mark on the camera.
        camera->m_Dirty = 1;
        return 0;
    }

    static int Camera_SetAspectRatio(lua_State* L)       { return SetFloat(L, SETTING_ASPECT_RATIO); }
    static int Camera_GetFov(lua_State* L)               { return GetFloat(L, SETTING_FOV); }
    static int Camera_SetFov(lua_State* L)               { return SetFloat(L, SETTING_FOV); }
    static int Camera_GetNearZ(lua_State* L)             { return GetFloat(L, SETTING_NEAR_Z); }
    static int Camera_SetNearZ(lua_State* L)             { return SetFloat(L, SETTING_NEAR_Z); }
    static int Camera_GetFarZ(lua_State* L)              { return GetFloat(L, SETTING_FAR_Z); }
    static int Camera_SetFarZ(lua_State* L)              { return SetFloat(L, SETTING_FAR_Z); }
    static int Camera_GetOrthographicZoom(lua_State* L)  { return GetFloat(L, SETTING_ORTHOGRAPHIC_ZOOM); }
    static int Camera_SetOrthographicZoom(lua_State* L)  { return SetFloat(L, SETTING_ORTHOGRAPHIC_ZOOM); }

    static int Camera_GetAutoAspectRatio(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, CheckCamera(L)->m_Data.m_AutoAspectRatio);
        return 1;
    }

    static int Camera_SetAutoAspectRatio(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        RenderCamera* camera = CheckCamera(L);
        camera->m_Data.m_AutoAspectRatio = lua_toboolean(L, 2) ? 1 : 0;
        camera->m_Dirty = 1;
        return 0;
    }

    static int Camera_GetOrthographicMode(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        lua_pushinteger(L, CheckCamera(L)->m_Data.m_OrthographicMode);
        return 1;
    }

    static int Camera_SetOrthographicMode(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        RenderCamera* camera = CheckCamera(L);
        // Read as a 64-bit integer and range-checked before it is narrowed to uint8_t. Casting
        // first would let 256 wrap to 0 and pass as a different mode. The message prints it as a
        // double because Lua's error formatter has no 64-bit integer form.
        const int64_t mode = dmScript::CheckInteger<int64_t>(L, 2);
        if (mode < ORTHO_MODE_FIXED || mode > ORTHO_MODE_AUTO_COVER)
            return luaL_error(L, "Invalid orthographic zoom mode: %f", (double)mode);
        camera->m_Data.m_OrthographicMode = (uint8_t)mode;
        camera->m_Dirty = 1;
        return 0;
    }

    static const luaL_Reg Camera_methods[] = {
        {"get_cameras", Camera_GetCameras},
        {"get_projection", Camera_GetProjection},
        {"get_view", Camera_GetView},
        {"get_enabled", Camera_GetEnabled},
        {"screen_xy_to_world", Camera_ScreenXYToWorld},
        {"screen_to_world", Camera_ScreenToWorld},
        {"world_to_screen", Camera_WorldToScreen},
        {"get_aspect_ratio", Camera_GetAspectRatio},
        {"set_aspect_ratio", Camera_SetAspectRatio},
        {"get_fov", Camera_GetFov},
        {"set_fov", Camera_SetFov},
        {"get_near_z", Camera_GetNearZ},
        {"set_near_z", Camera_SetNearZ},
        {"get_far_z", Camera_GetFarZ},
        {"set_far_z", Camera_SetFarZ},
        {"get_orthographic_zoom", Camera_GetOrthographicZoom},
        {"set_orthographic_zoom", Camera_SetOrthographicZoom},
        {"get_orthographic_auto_zoom", Camera_GetOrthographicAutoZoom},
        {"get_auto_aspect_ratio", Camera_GetAutoAspectRatio},
        {"set_auto_aspect_ratio", Camera_SetAutoAspectRatio},
        {"get_orthographic_mode", Camera_GetOrthographicMode},
        {"set_orthographic_mode", Camera_SetOrthographicMode},
        {0, 0},
    };

    void InitializeRenderScriptCameraContext(HRenderContext render_context, dmScript::HContext script_context)
    {
        dmAssert(g_RenderScriptCameraModule.m_RenderContext == 0x0);
        lua_State* L = dmScript::GetLuaState(script_context);
        DM_LUA_STACK_CHECK(L, 0);
        // luaL_register leaves the module table on the stack. The loop adds the mode constants to
        // it, and the pop removes it again so that the function leaves the stack as it found it.
        luaL_register(L, "camera", Camera_methods);
        const struct { const char* m_Name; int m_Value; } constants[] = {
            {"ORTHO_MODE_FIXED", ORTHO_MODE_FIXED}, {"ORTHO_MODE_AUTO_FIT", ORTHO_MODE_AUTO_FIT}, {"ORTHO_MODE_AUTO_COVER", ORTHO_MODE_AUTO_COVER}};
        for (const auto& c : constants)
        {
            dmScript::SetField(L, c.m_Name, c.m_Value);
        }
        lua_pop(L, 1);
        g_RenderScriptCameraModule.m_RenderContext = render_context;
    }

    // Clearing the pointer makes later calls into the module raise in Context() instead of using a
    // render context that has ended. It also lets InitializeRenderScriptCameraContext pass its
    // assert again. The Lua table itself stays registered.
    void FinalizeRenderScriptCameraContext(HRenderContext render_context)
    {
        (void)render_context;
        g_RenderScriptCameraModule.m_RenderContext = 0;
    }
}
