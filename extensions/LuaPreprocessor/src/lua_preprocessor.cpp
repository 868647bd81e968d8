// The extension "LuaPreprocessor": registered so the extension list is the
// same on every platform; it has no callbacks.
#include "extension/extension.h"

static ExtensionDescBuffer g_LuaPreprocessorDesc;

void LuaPreprocessor()
{
    ExtensionRegister(&g_LuaPreprocessorDesc, sizeof(g_LuaPreprocessorDesc), "LuaPreprocessor", 0, 0, 0, 0, 0, 0);
}
