#ifndef VK_CLIPBOARD_H
#define VK_CLIPBOARD_H

struct lua_State;

// Puts the text on the general pasteboard (kept after the program ends).
void clipboard_to_clipboard(const char* text);

// A copy of the pasteboard's text, freed by the caller with free(); an
// empty text when the pasteboard holds none.
char* clipboard_from_clipboard();

namespace dmClipboard
{
    // Enters the module table clipboard (copy, paste) as a global of L.
    void OpenModule(lua_State* L);
}

#endif
