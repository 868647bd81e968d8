#ifndef DM_GAMESYS_SCRIPT_LABEL_H
#define DM_GAMESYS_SCRIPT_LABEL_H

// The Lua module "label".

#include "gamesys/scripts/script_libs.h"

namespace dmGameSystem
{
    // The longest "set_text" payload: the text's offset, the text and its zero.
    static const uint32_t LABEL_MAX_MESSAGE_SIZE = 3968;

    void ScriptLabelRegister(const ScriptLibContext& context);
    void ScriptLabelFinalize(const ScriptLibContext& context);
}

#endif
