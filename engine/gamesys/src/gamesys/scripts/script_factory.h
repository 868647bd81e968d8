/*
 * Declares one registration function per module; both take the same ScriptLibContext and report no
 * result to the caller.
 */
#ifndef DM_GAMESYS_SCRIPT_FACTORY_H
#define DM_GAMESYS_SCRIPT_FACTORY_H

// The Lua modules "factory" and "collectionfactory".

#include "gamesys/scripts/script_libs.h"

namespace dmGameSystem
{
    void ScriptFactoryRegister(const ScriptLibContext& context);
    void ScriptCollectionFactoryRegister(const ScriptLibContext& context);
}

#endif
