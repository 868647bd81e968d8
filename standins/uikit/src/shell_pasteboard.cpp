// The general pasteboard: the desktop clipboard or a text held in this
// process.

#include "uikit/pasteboard.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include <SDL2/SDL.h>

namespace UIKit
{
    namespace
    {
        // Holds one text for copy and paste, in the desktop clipboard while SDL's video is running
        // and otherwise in this process. The mutex guards the process's text and the persistent
        // flag; the clipboard calls go to SDL without it.
        std::mutex g_Mutex;
        std::string g_Text;
        bool g_HasText = false;
        bool g_Persistent = false;

        bool DesktopClipboard()
        {
            // Asked anew on each call, so a text stored before video starts is not what a later
            // read returns.
            return SDL_WasInit(SDL_INIT_VIDEO) != 0;
        }
    }

    void PasteboardSetPersistent(bool persistent)
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Persistent = persistent;
    }

    bool PasteboardIsPersistent()
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        return g_Persistent;
    }

    void PasteboardSetString(const char* text)
    {
        if (DesktopClipboard())
        {
            SDL_SetClipboardText(text);
            return;
        }
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Text = text;
        g_HasText = true;
    }

    char* PasteboardCopyString()
    {
        if (DesktopClipboard())
        {
            if (!SDL_HasClipboardText())
                return 0;
            char* sdl_text = SDL_GetClipboardText();
            // SDL's text must go back through SDL_free; the copy lets the caller use free()
            // whichever source it came from.
            char* text = sdl_text ? strdup(sdl_text) : 0;
            SDL_free(sdl_text);
            return text;
        }
        std::lock_guard<std::mutex> lock(g_Mutex);
        // Null until a text has been set; an empty text gives an empty string.
        return g_HasText ? strdup(g_Text.c_str()) : 0;
    }
}
