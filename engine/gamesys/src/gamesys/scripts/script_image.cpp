// The image Lua module (the engine extension "ScriptImage"): decodes image
// files held in Lua strings into pixels and reads .astc file headers.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_image.h"

#include <string.h>

// Turns the bytes of an image file into a Lua table of size, pixel format name and pixels, the
// pixels being either a Lua string or a buffer object. Both load functions share one path: read
// the options, decode, look up the format in a table, fill the result, release the decoded image.
// The decoded image belongs to that path, so an exit after a successful decode has to free it
// first. The ASTC query only reads the header and decodes nothing.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "gamesys/scripts/script_buffer.h"
#include "image/image.h"
#include "script/script.h"

namespace dmGameSystem
{
    // Static storage for the extension's registration, handed over in ScriptImageExt.
    static ExtensionDescBuffer g_ScriptImageDesc;

    // Ties a decoder pixel type to its Lua constant, the string scripts see, and its size in
    // bytes.
    struct ImageTypeInfo
    {
        const char* m_Constant;
        const char* m_Name;
        uint32_t    m_BytesPerPixel;
    };

    // Indexed directly by the decoder's type number, so the entries must stay in the order of that
    // enum.
    static const ImageTypeInfo IMAGE_TYPES[] = {
        {"TYPE_RGB", "rgb", 3},
        {"TYPE_RGBA", "rgba", 4},
        {"TYPE_LUMINANCE", "l", 1},
        {"TYPE_LUMINANCE_ALPHA", "la", 2},
    };
    static const uint32_t IMAGE_TYPE_COUNT = sizeof(IMAGE_TYPES) / sizeof(IMAGE_TYPES[0]);

    // Argument 2 may be missing (both options false), a table of named options, or a plain boolean
    // that sets premultiply only. An explicit nil is not "none", so it goes on to CheckBoolean.
    static void ReadOptions(lua_State* L, bool* premultiply, bool* flip)
    {
        *premultiply = false;
        *flip = false;
        if (lua_isnone(L, 2))
            return;
        if (lua_istable(L, 2))
        {
            lua_getfield(L, 2, "premultiply_alpha");
            if (!lua_isnil(L, -1))
                *premultiply = dmScript::CheckBoolean(L, -1);
            lua_getfield(L, 2, "flip_vertically");
            if (!lua_isnil(L, -1))
                *flip = dmScript::CheckBoolean(L, -1);
            // Both field values stayed on the stack while they were read; they go together here.
            lua_pop(L, 2);
            return;
        }
        *premultiply = dmScript::CheckBoolean(L, 2);
    }

    // Pixels into a new Lua-owned buffer of one uint8 stream "data"; a
    // refused creation raises before any pixel is written.
    static void PushPixelBuffer(lua_State* L, dmImage::Image* image, uint32_t bytes_per_pixel)
    {
        // One element per pixel, each with bytes_per_pixel values: a 2 x 2 "rgba" image makes 4
        // elements of 4 bytes.
        const uint32_t count = image->m_Width * image->m_Height;
        dmBuffer::HBuffer buffer = 0;
        const dmBuffer::Result r = NewDataBuffer(image->m_Buffer, count, (uint8_t)bytes_per_pixel, &buffer);
        if (r != dmBuffer::RESULT_OK)
        {
            // luaL_error does not return, so the caller's own Free would not be reached; the image
            // has to be released here.
            dmImage::Free(image);
            luaL_error(L, "image.load_buffer: failed creating a buffer of %u elements: %s", count, dmBuffer::GetResultString(r));
        }
        dmScript::PushBuffer(L, dmScript::LuaHBuffer(buffer, dmScript::OWNER_LUA));
    }

    static int LoadImage(lua_State* L, bool as_buffer)
    {
        DM_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        const char* data = luaL_checklstring(L, 1, &length);
        bool premultiply, flip;
        ReadOptions(L, &premultiply, &flip);

        dmImage::Image image;
        dmImage::Result r = dmImage::Load(data, (uint32_t)length, premultiply, flip, &image);
        if (r != dmImage::RESULT_OK)
        {
            // Data that cannot be decoded gives nil and a warning rather than a Lua error, so
            // scripts must test the result.
            dmLogWarning("failed to load image (%d)", r);
            lua_pushnil(L);
            return 1;
        }
        // The unsigned cast makes a negative type a huge number, so one comparison guards both
        // ends of the table.
        if ((uint32_t)image.m_Type >= IMAGE_TYPE_COUNT)
        {
            // Read before Free, so that the message does not depend on a released image.
            const int type = image.m_Type;
            dmImage::Free(&image);
            return DM_LUA_ERROR("unknown image type %d", type);
        }
        // The byte count per pixel from this entry sizes the pixels below: 2 x 2 "rgba" gives a
        // string of 2 * 2 * 4 = 16 bytes.
        const ImageTypeInfo& info = IMAGE_TYPES[image.m_Type];
        lua_newtable(L);
        dmScript::SetField(L, "width", image.m_Width);
        dmScript::SetField(L, "height", image.m_Height);
        dmScript::SetField(L, "type", info.m_Name);
        if (as_buffer)
        {
            PushPixelBuffer(L, &image, info.m_BytesPerPixel);
            lua_setfield(L, -2, "buffer");
        }
        else
            dmScript::SetField(L, "buffer", (const char*)image.m_Buffer, (size_t)image.m_Width * image.m_Height * info.m_BytesPerPixel);
        dmImage::Free(&image);
        return 1;
    }

    static int Image_Load(lua_State* L)
    {
        return LoadImage(L, false);
    }

    static int Image_LoadBuffer(lua_State* L)
    {
        return LoadImage(L, true);
    }

    // Both queries must succeed before a table is made; unlike image.load, a bad file raises an
    // error here.
    static int Image_GetAstcHeader(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        const char* data = luaL_checklstring(L, 1, &length);
        uint32_t w = 0, h = 0, d = 0, bx = 0, by = 0, bz = 0;
        if (!dmImage::GetAstcDimensions(data, (uint32_t)length, &w, &h, &d) || !dmImage::GetAstcBlockSize(data, (uint32_t)length, &bx, &by, &bz))
            return DM_LUA_ERROR("Data is not a valid .astc file");
        lua_newtable(L);
        dmScript::SetField(L, "width", w);
        dmScript::SetField(L, "height", h);
        dmScript::SetField(L, "depth", d);
        dmScript::SetField(L, "block_size_x", bx);
        dmScript::SetField(L, "block_size_y", by);
        dmScript::SetField(L, "block_size_z", bz);
        return 1;
    }

    static const luaL_Reg IMAGE_FUNCTIONS[] = {
        {"load", Image_Load},
        {"load_buffer", Image_LoadBuffer},
        {"get_astc_header", Image_GetAstcHeader},
        {0, 0},
    };

    // luaL_register leaves the module table on the stack, where the constants are added. Their
    // values are the same strings that LoadImage puts in "type", so scripts can compare the two.
    void ScriptImageRegister(lua_State* L)
    {
        const int top = lua_gettop(L);
        (void)top;
        luaL_register(L, "image", IMAGE_FUNCTIONS);
        for (uint32_t i = 0; i < IMAGE_TYPE_COUNT; ++i)
        {
            dmScript::SetField(L, IMAGE_TYPES[i].m_Constant, IMAGE_TYPES[i].m_Name);
        }
        lua_pop(L, 1);
        dmAssert(top == lua_gettop(L));
    }

    static ExtensionResult ScriptImageInitialize(ExtensionParams* params)
    {
        ScriptImageRegister(params->m_L);
        return EXTENSION_RESULT_OK;
    }

    static ExtensionResult ScriptImageFinalize(ExtensionParams*)
    {
        return EXTENSION_RESULT_OK;
    }
}

void ScriptImageExt()
{
    ExtensionRegister(&dmGameSystem::g_ScriptImageDesc, sizeof(dmGameSystem::g_ScriptImageDesc), "ScriptImage", 0, 0,
                      dmGameSystem::ScriptImageInitialize, dmGameSystem::ScriptImageFinalize, 0, 0);
}
