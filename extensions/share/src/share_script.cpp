// The Lua module share and the extension "share".
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "extension/extension.h"
#include "graphics/graphics.h"
#include "share.h"

namespace
{
    // Fills in the engine's native window and view, so the Lua functions build just the items.
    // Those hold pointers into Lua strings, which stay valid because the arguments remain on the
    // stack during this call.
    void Share(const dmShare::Items& items)
    {
        dmShare::Share((UIWindow*)dmGraphics::GetNativeiOSUIWindow(), (UIView*)dmGraphics::GetNativeiOSUIView(), items);
    }

    // A number is not converted here: 5 as the text gives null and so no text item, whereas
    // luaL_checkstring would accept it.
    const char* OptionalText(lua_State* L, int index)
    {
        return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : 0;
    }

    int Text(lua_State* L)
    {
        dmShare::Items items;
        // Raises a Lua error for anything but a string or a number, so no sheet appears then.
        items.m_Text = luaL_checkstring(L, 1);
        Share(items);
        return 0;
    }

    int Image(lua_State* L)
    {
        dmShare::Items items;
        // Not checked: anything but a string gives no image.
        if (lua_type(L, 1) == LUA_TSTRING)
            items.m_ImageBytes = lua_tolstring(L, 1, &items.m_ImageSize);
        items.m_Text = OptionalText(L, 2);
        Share(items);
        return 0;
    }

    int File(lua_State* L)
    {
        dmShare::Items items;
        items.m_FilePath = luaL_checkstring(L, 1);
        items.m_Text = OptionalText(L, 2);
        Share(items);
        return 0;
    }

    const luaL_Reg SHARE_FUNCTIONS[] = {
        {"text", Text},
        {"image", Image},
        {"file", File},
        {0, 0},
    };

    ExtensionResult InitializeShare(ExtensionParams* params)
    {
        luaL_register(params->m_L, "share", SHARE_FUNCTIONS);
        // Drops the module table that luaL_register left on the stack.
        lua_pop(params->m_L, 1);
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_ShareDesc;

void share()
{
    ExtensionRegister(&g_ShareDesc, sizeof(g_ShareDesc), "share", ExtensionAppInitializeNothing, 0, InitializeShare, 0, 0, 0);
}
