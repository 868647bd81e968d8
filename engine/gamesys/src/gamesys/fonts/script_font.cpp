// The engine extension "ScriptFont": the font Lua module (fonts added to
// and removed from a font resource's collection, glyphs generated ahead of
// use, font information, named styles), and the glyph generator of dynamic
// fonts, started when the engine's extensions initialise.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/fonts/script_font.h"

#include <stdio.h>
#include <string.h>

// Each Lua function takes a font resource as argument 1, borrows a reference to it through
// GetFontResource, works on it and releases it before returning. Lua errors leave by a jump that
// skips the rest of the function, so argument 2 and required later arguments are checked before
// the reference is taken, and later failures go through ReleaseAndRaise. They share the factory in
// g_FontModule, so ScriptFontRegister must run first. A prewarm call with a callback also makes a
// heap request, which carries the callback and id to PrewarmComplete.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "extension/extension.h"
#include "font/markup.h"
#include "gamesys/fonts/font_gen.h"
#include "gamesys/resources/res_font.h"
#include "script/script.h"

namespace dmGameSystem
{
    struct FontModule
    {
        HResourceFactory m_Factory;
        // Starts at 1 and is not reset by ScriptFontFinalize, so ids stay distinct when the module
        // is registered again in the same process.
        lua_Integer      m_NextRequestId;
    };

    static FontModule g_FontModule = {0, 1};

    // Made only when a callback could be stored. It lives until FreeRequest, called by
    // PrewarmComplete or by the failure path of Font_PrewarmText.
    struct PrewarmRequest
    {
        dmScript::LuaCallbackInfo* m_Callback;
        lua_Integer                m_RequestId;
    };

    // The font resource named by argument 1, with a reference the caller
    // releases; raises when there is none.
    static FontResource* GetFontResource(lua_State* L, HashValue64* out_path_hash)
    {
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, 1);
        void* resource = 0;
        const dmResource::Result r = dmResource::GetWithExt(g_FontModule.m_Factory, path_hash, EXT_HASH_FONTC, &resource);
        // Does not return, so the path hash and the resource reach the caller only after a
        // successful get.
        if (r != dmResource::RESULT_OK)
            luaL_error(L, "Failed to get font %s: %d", dmHashReverseSafe64(path_hash), (int)r);
        *out_path_hash = path_hash;
        return (FontResource*)resource;
    }

    // Raises the error text after the font is released.
    static void ReleaseAndRaise(lua_State* L, FontResource* font, const char* error)
    {
        dmResource::Release(g_FontModule.m_Factory, font);
        // The message is copied into a Lua string before the jump, so callers may pass a buffer
        // from their own stack frame.
        luaL_error(L, "%s", error);
    }

    static int Font_AddFont(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Tests the exact type, since lua_isstring would accept numbers as well; anything that is
        // not a string has to pass CheckHash, which raises otherwise.
        const bool by_path = lua_type(L, 2) == LUA_TSTRING;
        const char* path = by_path ? lua_tostring(L, 2) : 0;
        const HashValue64 ttf_hash = by_path ? 0 : dmScript::CheckHash(L, 2);
        HashValue64 font_hash = 0;
        FontResource* font = GetFontResource(L, &font_hash);
        const dmResource::Result r = by_path ? ResFontAddFontByPath(g_FontModule.m_Factory, font, path)
                                             : ResFontAddFontByPathHash(g_FontModule.m_Factory, font, ttf_hash);
        if (r != dmResource::RESULT_OK)
        {
            char error[512];
            snprintf(error, sizeof(error), "Failed to add font '%s' to font collection '%s'", by_path ? path : dmHashReverseSafe64(ttf_hash),
                     dmHashReverseSafe64(font_hash));
            ReleaseAndRaise(L, font, error);
        }
        dmResource::Release(g_FontModule.m_Factory, font);
        return 0;
    }

    static int Font_RemoveFont(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const HashValue64 ttf_hash = dmScript::CheckHashOrString(L, 2);
        HashValue64 font_hash = 0;
        FontResource* font = GetFontResource(L, &font_hash);
        if (ResFontRemoveFont(g_FontModule.m_Factory, font, ttf_hash) != dmResource::RESULT_OK)
        {
            char error[512];
            snprintf(error, sizeof(error), "Failed to remove font '%s' from font collection '%s'", dmHashReverseSafe64(ttf_hash),
                     dmHashReverseSafe64(font_hash));
            ReleaseAndRaise(L, font, error);
        }
        dmResource::Release(g_FontModule.m_Factory, font);
        return 0;
    }

    static void FreeRequest(PrewarmRequest* request)
    {
        dmScript::DestroyCallback(request->m_Callback);
        delete request;
    }

    // Lives on the stack of PrewarmComplete and borrows the request, so it is only good for the
    // duration of the InvokeCallback call.
    struct PrewarmResult
    {
        PrewarmRequest* m_Request;
        int m_Result;
        const char* m_Message;
    };

    // Pushes id, success and message in that order; nil fills the message's place, so the number
    // of arguments stays the same.
    static void PushPrewarmResult(lua_State* L, void* user_data)
    {
        const PrewarmResult* done = (const PrewarmResult*)user_data;
        lua_pushinteger(L, done->m_Request->m_RequestId);
        lua_pushboolean(L, done->m_Result != 0);
        if (done->m_Message)
            lua_pushstring(L, done->m_Message);
        else
            lua_pushnil(L);
    }

    // The glyph generator's report of a request's glyphs.
    static void PrewarmComplete(void* context, int result, const char* message)
    {
        PrewarmRequest* request = (PrewarmRequest*)context;
        // The script that asked may be gone by the time its glyphs are done; the call is then
        // skipped, but the request is still freed.
        if (dmScript::IsCallbackValid(request->m_Callback))
        {
            PrewarmResult done = {request, result, message};
            dmScript::InvokeCallback(request->m_Callback, PushPrewarmResult, &done);
        }
        FreeRequest(request);
    }

    static int Font_PrewarmText(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        // Taken before the arguments are checked, so a call that raises also uses up a number and
        // the ids a script sees can have gaps.
        const lua_Integer request_id = g_FontModule.m_NextRequestId++;
        const char* text = luaL_checkstring(L, 2);
        HashValue64 font_hash = 0;
        FontResource* font = GetFontResource(L, &font_hash);
        PrewarmRequest* request = 0;
        // Outside a script instance no callback can be stored (logged); the glyphs are still made.
        dmScript::LuaCallbackInfo* callback = lua_isfunction(L, 3) ? dmScript::CreateCallback(L, 3) : 0;
        if (callback)
            request = new PrewarmRequest{callback, request_id};
        // Once this succeeds the request belongs to PrewarmComplete and may already be freed,
        // which is why the code below uses request_id and not the request.
        if (ResFontPrewarmText(font, text, request ? PrewarmComplete : 0, request) != dmResource::RESULT_OK)
        {
            if (request)
                FreeRequest(request);
            char error[512];
            snprintf(error, sizeof(error), "Failed to add glyphs to font %s", dmHashReverseSafe64(font_hash));
            ReleaseAndRaise(L, font, error);
        }
        dmResource::Release(g_FontModule.m_Factory, font);
        lua_pushinteger(L, request_id);
        return 1;
    }

    static int Font_GetInfo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HashValue64 font_hash = 0;
        FontResource* font = GetFontResource(L, &font_hash);
        FontCollection* collection = ResFontGetFontCollection(font);
        // The result has the form {path, fonts = {{path, path_hash}, ...}}. The outer path is a
        // hash, while the path of each font in the list is a string.
        lua_newtable(L);
        dmScript::PushHash(L, font_hash);
        lua_setfield(L, -2, "path");
        // A resource without a collection gives an empty list, not an error.
        const uint32_t count = collection ? FontCollectionGetFontCount(collection) : 0;
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            Font* face = FontCollectionGetFont(collection, i);
            lua_newtable(L);
            const char* path = FontGetPath(face);
            dmScript::SetField(L, "path", path ? path : "");
            dmScript::PushHash(L, ResFontGetPathHashFromFont(font, face));
            lua_setfield(L, -2, "path_hash");
            // Lua arrays start at 1, so font 0 goes to fonts[1].
            lua_rawseti(L, -2, (int)i + 1);
        }
        lua_setfield(L, -2, "fonts");
        dmResource::Release(g_FontModule.m_Factory, font);
        return 1;
    }

    static int Font_SetStyle(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        size_t name_length = 0;
        const char* name = luaL_checklstring(L, 2, &name_length);
        if (name_length == 0)
            return DM_LUA_ERROR("font.set_style() style name must not be empty");
        size_t markup_length = 0;
        const char* markup = luaL_checklstring(L, 3, &markup_length);
        HashValue64 font_hash = 0;
        FontResource* font = GetFontResource(L, &font_hash);
        MarkupError error = {0, 0};
        // The style is keyed by the hash of name_length bytes, so a name with a zero byte inside
        // counts in full.
        if (!FontCollectionSetNamedStyleMarkup(ResFontGetFontCollection(font), dmHashBuffer64(name, (uint32_t)name_length), markup,
                                               (uint32_t)markup_length, &error))
        {
            char text[128];
            snprintf(text, sizeof(text), "font.set_style() invalid markup at byte %u", error.m_Position);
            ReleaseAndRaise(L, font, text);
        }
        dmResource::Release(g_FontModule.m_Factory, font);
        return 0;
    }

    // luaL_register stops at the row of nulls, so new functions go above it.
    static const luaL_Reg FONT_FUNCTIONS[] = {
        {"add_font", Font_AddFont},
        {"remove_font", Font_RemoveFont},
        {"prewarm_text", Font_PrewarmText},
        {"get_info", Font_GetInfo},
        {"set_style", Font_SetStyle},
        {0, 0},
    };

    void ScriptFontRegister(lua_State* L, HResourceFactory factory)
    {
        DM_LUA_STACK_CHECK(L, 0);
        g_FontModule.m_Factory = factory;
        luaL_register(L, "font", FONT_FUNCTIONS);
        // luaL_register leaves the module table on the stack; popping it restores the balance that
        // the stack check expects.
        lua_pop(L, 1);
    }

    void ScriptFontFinalize()
    {
        g_FontModule.m_Factory = 0;
    }

    static ExtensionResult ScriptFontInitialize(ExtensionParams* params)
    {
        // Registering the module reports no result, so the extension's outcome is that of the
        // glyph generator.
        ScriptFontRegister(params->m_L, params->m_ResourceFactory);
        return FontGenInitialize(params);
    }

    static ExtensionResult ScriptFontFinalizeExtension(ExtensionParams* params)
    {
        ScriptFontFinalize();
        return FontGenFinalize(params);
    }

    // Registration is given the address of this buffer, so it has static storage and does not live
    // in the frame of ScriptFont.
    static ExtensionDescBuffer g_ScriptFontDesc;
}

void ScriptFont()
{
    // Only the hooks for initialising and finalising are supplied; the null ones are left out.
    ExtensionRegister(&dmGameSystem::g_ScriptFontDesc, sizeof(dmGameSystem::g_ScriptFontDesc), "ScriptFont", 0, 0,
                      dmGameSystem::ScriptFontInitialize, dmGameSystem::ScriptFontFinalizeExtension, 0, 0);
}
