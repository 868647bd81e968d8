/*
 * Declares the entry points that register the module and receive window focus changes.
 */
#ifndef DM_GAMESYS_SCRIPT_SOUND_H
#define DM_GAMESYS_SCRIPT_SOUND_H

// The Lua module "sound".

#include "gamesys/scripts/script_libs.h"

namespace dmGameSystem
{
    void ScriptSoundRegister(const ScriptLibContext& context);
    void ScriptSoundOnWindowFocus(bool focused);
}

#endif
