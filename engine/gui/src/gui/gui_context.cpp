// GUI contexts: resolutions, DPI, safe area and the script state. Main thread.

#include <new>
#include <string.h>

#include "dlib/dstrings.h"
#include "gui/gui_private.h"

namespace dmGui
{
    // Returns a string literal, so the caller must not free it. The switch has no default label,
    // which lets a compiler that warns about unhandled enumerators point out a Result added
    // without a case. A value outside the list falls through to the text after the switch.
    const char* GetResultLiteral(Result result)
    {
        switch (result)
        {
            case RESULT_OK: return "RESULT_OK";
            case RESULT_SYNTAX_ERROR: return "RESULT_SYNTAX_ERROR";
            case RESULT_SCRIPT_ERROR: return "RESULT_SCRIPT_ERROR";
            case RESULT_OUT_OF_RESOURCES: return "RESULT_OUT_OF_RESOURCES";
            case RESULT_RESOURCE_NOT_FOUND: return "RESULT_RESOURCE_NOT_FOUND";
            case RESULT_TEXTURE_ALREADY_EXISTS: return "RESULT_TEXTURE_ALREADY_EXISTS";
            case RESULT_INVAL_ERROR: return "RESULT_INVAL_ERROR";
            case RESULT_INF_RECURSION: return "RESULT_INF_RECURSION";
            case RESULT_DATA_ERROR: return "RESULT_DATA_ERROR";
            case RESULT_WRONG_TYPE: return "RESULT_WRONG_TYPE";
        }
        return "<unknown dmGui::Result>";
    }

    // Call this before filling in the parameters. Zeroing covers the callbacks, the script and HID
    // contexts and the default project size, so whatever the caller leaves alone reaches
    // NewContext as zero.
    void SetDefaultNewContextParams(NewContextParams* params)
    {
        memset(params, 0, sizeof(*params));
        params->m_PhysicalWidth = 640;
        params->m_PhysicalHeight = 960;
        params->m_Dpi = 360;
    }

    // The caller owns the returned context and ends it with DeleteContext. It starts without a
    // safe area: the adjusted size equals the physical size and the offsets are zero, the same
    // state that UpdateSafeAreaAdjust restores for SAFE_AREA_NONE.
    HContext NewContext(const NewContextParams* params)
    {
        Context* context = new Context();
        context->m_LuaState = InitializeScript(params->m_ScriptContext);
        context->m_GetURLCallback = params->m_GetURLCallback;
        context->m_GetUserDataCallback = params->m_GetUserDataCallback;
        context->m_ResolvePathCallback = params->m_ResolvePathCallback;
        context->m_GetTextMetricsCallback = params->m_GetTextMetricsCallback;
        context->m_PhysicalWidth = params->m_PhysicalWidth;
        context->m_PhysicalHeight = params->m_PhysicalHeight;
        context->m_AdjustedWidth = params->m_PhysicalWidth;
        context->m_AdjustedHeight = params->m_PhysicalHeight;
        context->m_DefaultProjectWidth = params->m_DefaultProjectWidth;
        context->m_DefaultProjectHeight = params->m_DefaultProjectHeight;
        context->m_Dpi = params->m_Dpi;
        context->m_HidContext = params->m_HidContext;
        context->m_SafeAreaOffsetX = context->m_SafeAreaOffsetY = 0.0f;
        context->m_SafeAreaActive = false;
        context->m_SafeAreaMode = SAFE_AREA_NONE;
        // Until UpdateSafeAreaAdjust reports a window size, the physical size stands in for it, so
        // a scene that sets its own mode early still has a size to work from.
        context->m_SafeAreaWindowWidth = params->m_PhysicalWidth;
        context->m_SafeAreaWindowHeight = params->m_PhysicalHeight;
        context->m_InsetLeft = context->m_InsetTop = context->m_InsetRight = context->m_InsetBottom = 0;
        // Reserves room only. Size() stays 0, so the loops over m_Scenes do nothing until scenes
        // are added.
        context->m_Scenes.SetCapacity(32);
        context->m_DisplayProfiles = 0;
        return context;
    }

    void DeleteContext(HContext context, dmScript::HContext script_context)
    {
        // The module's registrations live as long as the Lua state.
        delete context;
    }

    // Replaces all four callbacks together. A null argument overwrites the callback taken by
    // NewContext instead of keeping it.
    void SetContextCallbacks(HContext context, GetURLCallback get_url, GetUserDataCallback get_user_data,
                             ResolvePathCallback resolve_path, GetTextMetricsCallback get_text_metrics)
    {
        context->m_GetURLCallback = get_url;
        context->m_GetUserDataCallback = get_user_data;
        context->m_ResolvePathCallback = resolve_path;
        context->m_GetTextMetricsCallback = get_text_metrics;
    }

    lua_State* GetLuaState(HContext context)
    {
        return context->m_LuaState;
    }

    void GetPhysicalResolution(HContext context, uint32_t& width, uint32_t& height)
    {
        width = context->m_PhysicalWidth;
        height = context->m_PhysicalHeight;
    }

    // The physical size belongs to the context, so scenes that share a context report the same
    // one. GetSceneResolution gives the scene's own size.
    void GetPhysicalResolution(HScene scene, uint32_t& width, uint32_t& height)
    {
        GetPhysicalResolution(scene->m_Context, width, height);
    }

    uint32_t GetDisplayDpi(HScene scene)
    {
        return scene->m_Context->m_Dpi;
    }

    void GetSceneResolution(HScene scene, uint32_t& width, uint32_t& height)
    {
        width = scene->m_Width;
        height = scene->m_Height;
    }

    // The change flag is raised even when the new size equals the old one.
    void SetSceneResolution(HScene scene, uint32_t width, uint32_t height)
    {
        scene->m_Width = width;
        scene->m_Height = height;
        scene->m_ResChanged = 1;
    }

    void SetSceneAdjustReference(HScene scene, AdjustReference reference)
    {
        scene->m_AdjustReference = reference;
    }

    AdjustReference GetSceneAdjustReference(HScene scene)
    {
        return scene->m_AdjustReference;
    }

    // Matching ignores case, so "LONG" matches entry 1 and gives (SafeAreaMode)1. Null gives
    // SAFE_AREA_NONE silently, while unknown text gives it with a warning.
    SafeAreaMode ParseSafeAreaMode(const char* text)
    {
        if (!text)
            return SAFE_AREA_NONE;
        // The position in this table is cast straight to SafeAreaMode, so the order must match the
        // enum's values from 0 up, and the loop bound of 4 must follow the table's length.
        static const char* NAMES[] = {"none", "long", "short", "both"};
        for (int i = 0; i < 4; ++i)
        {
            if (dmStrCaseCmp(text, NAMES[i]) == 0)
                return (SafeAreaMode)i;
        }
        dmLogWarning("Unknown gui.safe_area_mode '%s', defaulting to 'none'", text);
        return SAFE_AREA_NONE;
    }

    struct SafeRect
    {
        uint32_t m_Width, m_Height;
        float    m_OffsetX, m_OffsetY;
    };

    // Works in 64 bits so that insets larger than the size give a negative number instead of
    // wrapping round. Size 100 with insets 60 and 70 gives -30, returned as 0; with 40 and 20 it
    // gives 40. A negative inset adds to the size.
    static uint32_t ClampedSpan(uint32_t size, int32_t a, int32_t b)
    {
        int64_t span = (int64_t)size - a - b;
        return span < 0 ? 0 : (uint32_t)span;
    }

    // The mode picks which axis is trimmed. Take a 1920 by 1080 window with insets left 100, right
    // 50, top 0 and bottom 30. LONG trims the width only: 1770 by 1080 at offset (100, 0). SHORT
    // trims the height only: 1920 by 1050 at offset (0, 30). BOTH trims the two.
    static SafeRect ComputeSafeRect(SafeAreaMode mode, uint32_t w, uint32_t h, int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        // A square window counts as landscape, so LONG trims its width and SHORT its height.
        bool landscape = w >= h;
        bool horizontal = mode == SAFE_AREA_BOTH || (mode == SAFE_AREA_LONG && landscape) || (mode == SAFE_AREA_SHORT && !landscape);
        bool vertical = mode == SAFE_AREA_BOTH || (mode == SAFE_AREA_LONG && !landscape) || (mode == SAFE_AREA_SHORT && landscape);
        int32_t l = horizontal ? left : 0, r = horizontal ? right : 0;
        int32_t t = vertical ? top : 0, b = vertical ? bottom : 0;
        SafeRect rect;
        rect.m_Width = ClampedSpan(w, l, r);
        rect.m_Height = ClampedSpan(h, t, b);
        rect.m_OffsetX = (float)l;
        // The vertical offset is the bottom inset, as it is measured from the lower edge. The top
        // inset only shortens the height.
        rect.m_OffsetY = (float)b;
        return rect;
    }

    // Writes the active flag, size and offsets as one set so that they stay in step, and raises
    // the change flag on each call, even if the values are the same.
    static void ApplySafeRect(Scene* scene, bool active, uint32_t width, uint32_t height, float ox, float oy)
    {
        scene->m_SafeAreaActive = active;
        scene->m_AdjustedWidth = width;
        scene->m_AdjustedHeight = height;
        scene->m_SafeAreaOffsetX = ox;
        scene->m_SafeAreaOffsetY = oy;
        scene->m_ResChanged = 1;
    }

    // The scene's own mode against the context's last window size and insets.
    static void ApplySceneOwnMode(Scene* scene)
    {
        Context* c = scene->m_Context;
        // A scene with its own mode of SAFE_AREA_NONE gets the whole physical size, even while the
        // context's safe area is active.
        if (scene->m_SafeAreaMode == SAFE_AREA_NONE)
        {
            ApplySafeRect(scene, false, c->m_PhysicalWidth, c->m_PhysicalHeight, 0.0f, 0.0f);
            return;
        }
        uint32_t w = c->m_SafeAreaWindowWidth, h = c->m_SafeAreaWindowHeight;
        // If either side is zero, both are replaced, so that width and height come from the same
        // source.
        if (w == 0 || h == 0)
        {
            w = c->m_PhysicalWidth;
            h = c->m_PhysicalHeight;
        }
        SafeRect r = ComputeSafeRect(scene->m_SafeAreaMode, w, h, c->m_InsetLeft, c->m_InsetTop, c->m_InsetRight, c->m_InsetBottom);
        ApplySafeRect(scene, true, r.m_Width, r.m_Height, r.m_OffsetX, r.m_OffsetY);
    }

    // Copies values the context has already worked out, so these must be up to date first.
    // UpdateSafeAreaAdjust and SetPhysicalResolution both set them before looping over the scenes.
    static void ApplyContextSafeArea(Scene* scene)
    {
        Context* c = scene->m_Context;
        if (c->m_SafeAreaActive)
            ApplySafeRect(scene, true, c->m_AdjustedWidth, c->m_AdjustedHeight, c->m_SafeAreaOffsetX, c->m_SafeAreaOffsetY);
        else
            ApplySafeRect(scene, false, c->m_PhysicalWidth, c->m_PhysicalHeight, 0.0f, 0.0f);
    }

    // Keeps the raw window size and insets as well as the result, because ApplySceneOwnMode needs
    // them again for scenes whose mode differs from the context's. A null context is ignored.
    void UpdateSafeAreaAdjust(HContext context, SafeAreaMode mode, uint32_t window_width, uint32_t window_height,
                              int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        if (!context)
            return;
        context->m_SafeAreaMode = mode;
        context->m_SafeAreaWindowWidth = window_width;
        context->m_SafeAreaWindowHeight = window_height;
        context->m_InsetLeft = left;
        context->m_InsetTop = top;
        context->m_InsetRight = right;
        context->m_InsetBottom = bottom;
        if (mode != SAFE_AREA_NONE)
        {
            SafeRect r = ComputeSafeRect(mode, window_width, window_height, left, top, right, bottom);
            context->m_SafeAreaActive = true;
            context->m_AdjustedWidth = r.m_Width;
            context->m_AdjustedHeight = r.m_Height;
            context->m_SafeAreaOffsetX = r.m_OffsetX;
            context->m_SafeAreaOffsetY = r.m_OffsetY;
        }
        else
        {
            context->m_SafeAreaActive = false;
            context->m_AdjustedWidth = context->m_PhysicalWidth;
            context->m_AdjustedHeight = context->m_PhysicalHeight;
            context->m_SafeAreaOffsetX = context->m_SafeAreaOffsetY = 0.0f;
        }
        // Scenes with their own mode are refreshed too: the mode stays, but the window size and
        // insets it is applied to have just been replaced.
        for (uint32_t i = 0; i < context->m_Scenes.Size(); ++i)
        {
            Scene* scene = context->m_Scenes[i];
            if (scene->m_SafeAreaModeOverride)
                ApplySceneOwnMode(scene);
            else
                ApplyContextSafeArea(scene);
        }
    }

    // From here on the scene ignores the context's mode but still uses its window size and insets.
    // SAFE_AREA_NONE is an override as well, and does not hand the scene back to the context's
    // mode.
    void SetSceneSafeAreaMode(HScene scene, SafeAreaMode mode)
    {
        scene->m_SafeAreaModeOverride = true;
        scene->m_SafeAreaMode = mode;
        ApplySceneOwnMode(scene);
    }

    void GetSafeArea(HContext context, uint32_t* width, uint32_t* height, float* offset_x, float* offset_y)
    {
        *width = context->m_AdjustedWidth;
        *height = context->m_AdjustedHeight;
        *offset_x = context->m_SafeAreaOffsetX;
        *offset_y = context->m_SafeAreaOffsetY;
    }

    void GetSafeArea(HScene scene, uint32_t* width, uint32_t* height, float* offset_x, float* offset_y)
    {
        *width = scene->m_AdjustedWidth;
        *height = scene->m_AdjustedHeight;
        *offset_x = scene->m_SafeAreaOffsetX;
        *offset_y = scene->m_SafeAreaOffsetY;
    }

    void SetPhysicalResolution(HContext context, uint32_t width, uint32_t height)
    {
        context->m_PhysicalWidth = width;
        context->m_PhysicalHeight = height;
        // An active safe area keeps its adjusted size, which was worked out from the window size
        // and insets given to UpdateSafeAreaAdjust and not from the physical size.
        if (!context->m_SafeAreaActive)
        {
            context->m_AdjustedWidth = width;
            context->m_AdjustedHeight = height;
            context->m_SafeAreaOffsetX = context->m_SafeAreaOffsetY = 0.0f;
        }
        for (uint32_t i = 0; i < context->m_Scenes.Size(); ++i)
        {
            Scene* scene = context->m_Scenes[i];
            scene->m_ResChanged = 1;
            if (!scene->m_SafeAreaModeOverride)
                ApplyContextSafeArea(scene);
            // The context already has its new size when this runs, but scenes later in the list
            // have not been refreshed yet.
            if (scene->m_Callbacks.m_OnWindowResizeCallback)
                scene->m_Callbacks.m_OnWindowResizeCallback(scene, width, height);
        }
    }

    // The pointer is stored without a copy, so the profiles must outlive their use through
    // GetDisplayProfiles.
    void SetDisplayProfiles(HContext context, void* display_profiles)
    {
        context->m_DisplayProfiles = display_profiles;
    }

    void* GetDisplayProfiles(HScene scene)
    {
        return scene->m_Context->m_DisplayProfiles;
    }
}
