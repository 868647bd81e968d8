// The Lua module png and the extension "Png".
#include <stdio.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "extension/extension.h"
#include "png_codec.h"
#include "png_script.h"

namespace
{
    int Encode(lua_State* L, dmPng::ColorType type)
    {
        size_t size;
        const char* pixels = luaL_checklstring(L, 1, &size);
        int64_t width = (int64_t)luaL_checkinteger(L, 2);
        int64_t height = (int64_t)luaL_checkinteger(L, 3);
        std::string bytes = dmPng::Encode(pixels, size, width, height, type);
        lua_pushlstring(L, bytes.data(), bytes.size());
        return 1;
    }

    int EncodeRgb(lua_State* L)
    {
        return Encode(L, dmPng::COLOR_RGB);
    }

    int EncodeRgba(lua_State* L)
    {
        return Encode(L, dmPng::COLOR_RGBA);
    }

    int Info(lua_State* L)
    {
        size_t size;
        const char* bytes = luaL_checklstring(L, 1, &size);
        dmPng::Info info = dmPng::Inspect(bytes, size);
        lua_createtable(L, 0, 4);
        const struct
        {
            const char* m_Name;
            uint32_t m_Value;
        } fields[] = {{"width", info.m_Width}, {"height", info.m_Height}, {"colortype", info.m_ColorType},
                      {"bitdepth", info.m_BitDepth}};
        for (const auto& f : fields)
        {
            lua_pushnumber(L, f.m_Value);
            lua_setfield(L, -2, f.m_Name);
        }
        return 1;
    }

    const luaL_Reg PNG_FUNCTIONS[] = {
        {"encode_rgb", EncodeRgb},
        {"encode_rgba", EncodeRgba},
        {"info", Info},
        {0, 0},
    };

    ExtensionResult AppInitializePng(ExtensionAppParams*)
    {
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializePng(ExtensionParams* params)
    {
        dmPng::OpenModule(params->m_L);
        printf("Registered %s Extension\n", "png");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizePng(ExtensionParams*)
    {
        return EXTENSION_RESULT_OK;
    }
}

namespace dmPng
{
    void OpenModule(lua_State* L)
    {
        luaL_register(L, "png", PNG_FUNCTIONS);
        const struct
        {
            const char* m_Name;
            ColorType m_Type;
        } constants[] = {{"RGBA", COLOR_RGBA}, {"RGB", COLOR_RGB}, {"GREY", COLOR_GREY},
                         {"GREY_ALPHA", COLOR_GREY_ALPHA}, {"PALETTE", COLOR_PALETTE}};
        for (const auto& c : constants)
        {
            lua_pushinteger(L, c.m_Type);
            lua_setfield(L, -2, c.m_Name);
        }
        lua_pop(L, 1);
    }
}

static ExtensionDescBuffer g_PngDesc;

void Png()
{
    ExtensionRegister(&g_PngDesc, sizeof(g_PngDesc), "Png", AppInitializePng, AppInitializePng, InitializePng,
                      FinalizePng, 0, 0);
}
