// The engine extension "ScriptFont": starts the glyph generator of dynamic
// fonts when the engine's extensions initialise and stops it at the end.

#include "extension/extension.h"
#include "gamesys/fonts/font_gen.h"

namespace dmGameSystem
{
    static ExtensionDescBuffer g_ScriptFontDesc;
}

void ScriptFont()
{
    ExtensionRegister(&dmGameSystem::g_ScriptFontDesc, sizeof(dmGameSystem::g_ScriptFontDesc), "ScriptFont", 0, 0,
                      dmGameSystem::FontGenInitialize, dmGameSystem::FontGenFinalize, 0, 0);
}
