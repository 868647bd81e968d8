// The Lua module screenshot and the extension "Screenshot": captures at once
// or, with a callback, after the next rendered frame.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/dm_assert.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"
#include "png_script.h"

#include "screenshot.h"

#define LOG_DOMAIN "SCREENSHOT"

namespace dmScreenshot
{
    namespace
    {
        const uint8_t DEFAULT_JPEG_QUALITY = 80;

        // The one deferred request. A null m_Callback means that nothing is waiting, which is what
        // PostRender tests; the other fields then hold defaults.
        struct Pending
        {
            dmScript::LuaCallbackInfo* m_Callback = 0;
            Rect                       m_Rect = {0, 0, 0, 0};
            Format                     m_Format = FORMAT_PNG;
            uint8_t                    m_Quality = DEFAULT_JPEG_QUALITY;
        };

        // Set in InitializeScreenshot before OpenModule makes the Lua functions reachable, since
        // they capture through it.
        dmGraphics::HContext g_GraphicsContext = 0;
        Pending              g_Pending;

        // Adapts the graphics read-back to the function type that ReadRgba calls; PushCapture
        // passes the context as its user data.
        void ReadBack(void* context, int32_t x, int32_t y, uint32_t width, uint32_t height, uint8_t* bgra, uint32_t size)
        {
            dmGraphics::ReadPixels((dmGraphics::HContext)context, x, y, width, height, bgra, size);
        }

        Rect Viewport()
        {
            int32_t x = 0, y = 0;
            uint32_t w = 0, h = 0;
            dmGraphics::GetViewport(g_GraphicsContext, &x, &y, &w, &h);
            return Rect{x, y, w, h};
        }

        // Destroys the held callback and puts the defaults back, so that a null m_Callback marks
        // the slot as free. Without the reset, a second call would destroy the same callback
        // twice.
        void ClearPending()
        {
            if (g_Pending.m_Callback)
                dmScript::DestroyCallback(g_Pending.m_Callback);
            g_Pending = Pending();
        }

        // Only the newest deferred request survives.
        void Defer(lua_State* L, int callback_index, const Rect& rect, Format format, uint8_t quality)
        {
            // Overwriting m_Callback without this would leak the callback of the earlier request.
            ClearPending();
            g_Pending.m_Callback = dmScript::CreateCallback(L, callback_index);
            g_Pending.m_Rect = rect;
            g_Pending.m_Format = format;
            g_Pending.m_Quality = quality;
        }

        // pixels, png and buffer: [x, y, w, h], [callback].
        int Capture(lua_State* L, Format format)
        {
            // The argument count picks the form: 0 takes the viewport, 1 the viewport with a
            // callback, 4 a rectangle and 5 a rectangle with a callback. With 2 or 3 arguments the
            // viewport is captured at once and the arguments are ignored.
            const int n = lua_gettop(L);
            Rect rect;
            int callback = 0;
            if (n < 4)
            {
                rect = Viewport();
                callback = n == 1 ? 1 : 0;
            }
            else
            {
                rect = Rect{luaL_checkinteger(L, 1), luaL_checkinteger(L, 2), luaL_checkinteger(L, 3),
                            luaL_checkinteger(L, 4)};
                callback = n == 5 ? 5 : 0;
            }
            if (callback)
            {
                // Raises a Lua error before Defer runs, so a wrong argument leaves a waiting
                // request as it was.
                luaL_checktype(L, callback, LUA_TFUNCTION);
                Defer(L, callback, rect, format, DEFAULT_JPEG_QUALITY);
                return 0;
            }
            PushCapture(L, g_GraphicsContext, rect, format, DEFAULT_JPEG_QUALITY);
            return 3;
        }

        int Pixels(lua_State* L) { return Capture(L, FORMAT_PIXELS); }
        int Png(lua_State* L) { return Capture(L, FORMAT_PNG); }
        int Buffer(lua_State* L) { return Capture(L, FORMAT_BUFFER); }

        // Takes a quality, so its forms differ from Capture: nothing; a quality or a callback; a
        // quality and a callback; or a rectangle and a quality, then an optional callback. In the
        // callback's place after a quality, a value that is not a function is ignored and the
        // capture runs at once.
        int Jpeg(lua_State* L)
        {
            const int n = lua_gettop(L);
            Rect rect = {0, 0, 0, 0};
            lua_Integer quality = DEFAULT_JPEG_QUALITY;
            int callback = 0;
            switch (n)
            {
            case 0:
                rect = Viewport();
                break;
            case 1:
                rect = Viewport();
                // lua_type tells a real number from a numeric string: "50" given as text matches
                // neither branch, and the quality stays at 80.
                if (lua_type(L, 1) == LUA_TNUMBER)
                    quality = lua_tointeger(L, 1);
                else if (lua_type(L, 1) == LUA_TFUNCTION)
                    callback = 1;
                break;
            case 2:
                rect = Viewport();
                quality = luaL_checkinteger(L, 1);
                callback = lua_type(L, 2) == LUA_TFUNCTION ? 2 : 0;
                break;
            case 3:
            case 4:
                // A rectangle without a quality ends up here too: the call logs and returns no
                // results, without raising a Lua error.
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Invalid arguments for screenshot.jpeg");
                return 0;
            default:
                rect = Rect{luaL_checkinteger(L, 1), luaL_checkinteger(L, 2), luaL_checkinteger(L, 3),
                            luaL_checkinteger(L, 4)};
                quality = luaL_checkinteger(L, 5);
                callback = n == 6 && lua_type(L, 6) == LUA_TFUNCTION ? 6 : 0;
                break;
            }
            if (callback)
            {
                Defer(L, callback, rect, FORMAT_JPEG, (uint8_t)quality);
                return 0;
            }
            PushCapture(L, g_GraphicsContext, rect, FORMAT_JPEG, (uint8_t)quality);
            return 3;
        }

        const luaL_Reg SCREENSHOT_FUNCTIONS[] = {
            {"pixels", Pixels},
            {"png", Png},
            {"buffer", Buffer},
            {"jpeg", Jpeg},
            {0, 0},
        };

        // Runs inside InvokeCallback to push the callback's arguments, so the pixels are read at
        // that moment. It takes the request from g_Pending, which therefore has to stay filled
        // until then.
        static void PushPendingCapture(lua_State* L, void*)
        {
            PushCapture(L, g_GraphicsContext, g_Pending.m_Rect, g_Pending.m_Format, g_Pending.m_Quality);
        }

        // After each rendered frame: serves the pending request, if any.
        void PostRender(ExtensionParams*)
        {
            if (!g_Pending.m_Callback)
                return;
            dmScript::LuaCallbackInfo* callback = g_Pending.m_Callback;
            if (dmScript::IsCallbackValid(callback))
            {
                dmScript::InvokeCallback(callback, PushPendingCapture, 0);
            }
            ClearPending();
        }

        ExtensionResult AppInitializeScreenshot(ExtensionAppParams*)
        {
            // PostRender is reached through this hook, not through the functions given to
            // ExtensionRegister.
            dmExtension::RegisterCallback(dmExtension::CALLBACK_POST_RENDER, PostRender);
            return EXTENSION_RESULT_OK;
        }

        ExtensionResult InitializeScreenshot(ExtensionParams* params)
        {
            g_GraphicsContext = (dmGraphics::HContext)ExtensionParamsGetContextByName(params, "graphics");
            dmAssertMsg(g_GraphicsContext != NULL, "g_GraphicsContext != NULL");
            OpenModule(params->m_L);
            return EXTENSION_RESULT_OK;
        }
    }

    // Reads the pixels, encodes them where the format needs it, and pushes the results. Capture
    // and Jpeg return 3, so the failure path has to push three nils; with fewer, Lua would take
    // other stack values as results.
    void PushCapture(lua_State* L, dmGraphics::HContext context, const Rect& rect, Format format, uint8_t quality)
    {
        std::vector<uint8_t> rgba;
        std::string file;
        bool ok = ReadRgba(rect, dmGraphics::GetWindowWidth(context), dmGraphics::GetWindowHeight(context), ReadBack,
                           context, &rgba);
        // The narrowing loses nothing after a successful read, since ReadRgba refuses sides below
        // 1 or above UINT32_MAX. After a failure w and h are not used.
        const uint32_t w = (uint32_t)rect.m_Width, h = (uint32_t)rect.m_Height;
        if (ok && format == FORMAT_PNG)
            ok = EncodePng(rgba, w, h, &file);
        else if (ok && format == FORMAT_JPEG)
            ok = EncodeJpeg(rgba, w, h, quality, &file);
        if (ok && format == FORMAT_BUFFER)
        {
            dmPng::PushPixelsBuffer(L, rgba.data(), w * h, 4, w, h);
            return;
        }
        if (!ok)
        {
            lua_pushnil(L);
            lua_pushnil(L);
            lua_pushnil(L);
            return;
        }
        if (format == FORMAT_PIXELS)
            lua_pushlstring(L, (const char*)rgba.data(), rgba.size());
        else
            lua_pushlstring(L, file.data(), file.size());
        lua_pushnumber(L, w);
        lua_pushnumber(L, h);
    }

    void OpenModule(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "screenshot", SCREENSHOT_FUNCTIONS);
        // luaL_register leaves the module table on the stack; the pop restores the depth that the
        // check expects.
        lua_pop(L, 1);
    }
}

static ExtensionDescBuffer g_ScreenshotDesc;

void Screenshot()
{
    // The zeros are hooks this extension does without: application end, script context end, update
    // and events.
    ExtensionRegister(&g_ScreenshotDesc, sizeof(g_ScreenshotDesc), "Screenshot", dmScreenshot::AppInitializeScreenshot, 0,
                      dmScreenshot::InitializeScreenshot, 0, 0, 0);
}
