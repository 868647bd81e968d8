// The Lua module clipboard and the extension "clipboard" over the general
// pasteboard.
#include "clipboard.h"

#include <stdlib.h>
#include <string.h>

// Copies text between Lua and the system pasteboard. The two C functions do the work, and the Lua
// functions add argument checks and free what they are given.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include <uikit/pasteboard.h>

#include "extension/extension.h"

void clipboard_to_clipboard(const char* text)
{
    UIKit::PasteboardSetPersistent(true);
    UIKit::PasteboardSetString(text);
}

// The fallback is a heap copy, because the caller frees the result and a literal must not be
// freed.
char* clipboard_from_clipboard()
{
    char* text = UIKit::PasteboardCopyString();
    return text ? text : strdup("");
}

namespace
{
    int Copy(lua_State* L)
    {
        // An argument that is neither string nor number raises a Lua error before the pasteboard
        // is touched.
        clipboard_to_clipboard(luaL_checkstring(L, 1));
        return 0;
    }

    int Paste(lua_State* L)
    {
        char* text = clipboard_from_clipboard();
        // Lua makes its own copy, so the text can be freed right after. The second test covers a
        // failed strdup.
        lua_pushstring(L, text ? text : "");
        free(text);
        return 1;
    }

    const luaL_Reg CLIPBOARD_FUNCTIONS[] = {
        {"copy", Copy},
        {"paste", Paste},
        {0, 0},
    };

    ExtensionResult InitializeClipboard(ExtensionParams* params)
    {
        dmClipboard::OpenModule(params->m_L);
        return EXTENSION_RESULT_OK;
    }
}

namespace dmClipboard
{
    void OpenModule(lua_State* L)
    {
        luaL_register(L, "clipboard", CLIPBOARD_FUNCTIONS);
        lua_pop(L, 1);
    }
}

static ExtensionDescBuffer g_ClipboardDesc;

void clipboard()
{
    ExtensionRegister(&g_ClipboardDesc, sizeof(g_ClipboardDesc), "clipboard", 0, 0, InitializeClipboard, 0, 0, 0);
}
