// The Lua module png and the extension "Png".
#include <stdio.h>
#include <string.h>

// Gives Lua scripts PNG encoding, decoding and header reading, and registers the engine extension
// that installs them. The RGB and RGBA functions only fix the colour type; they share one Encode
// and one Decode, which check the arguments and leave the coding to the codec. Decoded pixels go
// through PushPixelsBuffer, which copies them into an engine buffer that Lua then owns.
// Registration hands InitializePng to the engine, and that opens the module on the engine's Lua
// state. No picture is kept between calls.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/buffer.h"
#include "dlib/hash.h"
#include "extension/extension.h"
#include "gamesys/scripts/script_buffer.h"
#include "png_codec.h"
#include "png_script.h"
#include "script/script_fields.h"

namespace
{
    int Encode(lua_State* L, dmPng::ColorType type)
    {
        size_t size;
        const char* pixels = luaL_checklstring(L, 1, &size);
        // Sizes stay signed and 64 bits wide so that a negative or huge number reaches the codec
        // as given: 65536 times 65536 is 2^32, which 32 bits would hold as 0. All argument checks
        // come before the std::string exists, since a Lua error skips destructors.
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

    // decode_rgb / decode_rgba: bytes that do not decode give an empty
    // buffer and zero sizes.
    int Decode(lua_State* L, dmPng::ColorType type)
    {
        size_t size;
        const char* bytes = luaL_checklstring(L, 1, &size);
        // The flag counts only for RGBA, as RGB output has no alpha; a missing second argument
        // reads as false.
        const bool premultiply = type == dmPng::COLOR_RGBA && lua_toboolean(L, 2);
        const uint8_t components = type == dmPng::COLOR_RGBA ? 4 : 3;
        dmPng::Image image;
        dmPng::Decode(bytes, size, type, premultiply, &image);
        dmPng::PushPixelsBuffer(L, image.m_Pixels, image.m_Width * image.m_Height, components, image.m_Width,
                                image.m_Height);
        return 3;
    }

    int DecodeRgb(lua_State* L)
    {
        return Decode(L, dmPng::COLOR_RGB);
    }

    int DecodeRgba(lua_State* L)
    {
        return Decode(L, dmPng::COLOR_RGBA);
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
            dmScript::SetField(L, f.m_Name, f.m_Value);
        }
        return 1;
    }

    const luaL_Reg PNG_FUNCTIONS[] = {
        {"encode_rgb", EncodeRgb},
        {"encode_rgba", EncodeRgba},
        {"decode_rgb", DecodeRgb},
        {"decode_rgba", DecodeRgba},
        {"info", Info},
        {0, 0},
    };

    ExtensionResult InitializePng(ExtensionParams* params)
    {
        dmPng::OpenModule(params->m_L);
        printf("Registered %s Extension\n", "png");
        return EXTENSION_RESULT_OK;
    }
}

namespace dmPng
{
    void PushPixelsBuffer(lua_State* L, const void* pixels, uint32_t count, uint8_t components, uint32_t width,
                          uint32_t height)
    {
        const HashValue64 name = dmHashString64("pixels");
        const dmBuffer::StreamDeclaration stream = {name, dmBuffer::VALUE_TYPE_UINT8, components, 0};
        dmBuffer::HBuffer buffer = 0;
        uint8_t* data = 0;
        uint32_t elements = 0, stream_components = 0, stride = 0;
        bool ok = dmBuffer::Create(count, &stream, 1, &buffer) == dmBuffer::RESULT_OK &&
                  dmBuffer::GetStream(buffer, name, (void**)&data, &elements, &stream_components, &stride) ==
                      dmBuffer::RESULT_OK &&
                  elements == count && stream_components == components;
        if (ok)
        {
            // A tightly packed stream takes one copy: 6 RGBA elements move 6 * 4 = 24 bytes. A
            // wider stride needs one copy per element, which leaves the padding untouched. With
            // count 0 the loop runs zero times, so the null pixels of a failed decode never reach
            // memcpy.
            if (stride == components && count > 0)
                memcpy(data, pixels, (size_t)count * components);
            else
                for (uint32_t i = 0; i < count; ++i)
                    memcpy(data + (size_t)i * stride, (const uint8_t*)pixels + (size_t)i * components, components);
            ok = dmBuffer::ValidateBuffer(buffer) == dmBuffer::RESULT_OK;
        }
        // Three nils keep the number of results the same as on success, so Decode can return 3
        // either way.
        if (!ok)
        {
            dmBuffer::Destroy(buffer);
            lua_pushnil(L);
            lua_pushnil(L);
            lua_pushnil(L);
            return;
        }
        dmScript::PushBuffer(L, dmScript::LuaHBuffer(buffer, dmScript::OWNER_LUA));
        lua_pushnumber(L, width);
        lua_pushnumber(L, height);
    }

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
            dmScript::SetField(L, c.m_Name, c.m_Type);
        }
        // luaL_register left the module table on the stack for SetField to fill; popping it
        // restores the caller's stack.
        lua_pop(L, 1);
    }
}

// Static, because registration is given its address and the descriptor has to outlive the call to
// Png.
static ExtensionDescBuffer g_PngDesc;

void Png()
{
    ExtensionRegister(&g_PngDesc, sizeof(g_PngDesc), "Png", ExtensionAppInitializeNothing, 0, InitializePng, 0, 0, 0);
}
