/*
 * Register adds the module's functions and result constants to the context's Lua state; Finalize
 * has nothing to release.
 */
#ifndef DM_GAMESYS_SCRIPT_COLLECTION_PROXY_H
#define DM_GAMESYS_SCRIPT_COLLECTION_PROXY_H

// The Lua module "collectionproxy".

#include "gamesys/scripts/script_libs.h"

namespace dmGameSystem
{
    void ScriptCollectionProxyRegister(const ScriptLibContext& context);
    void ScriptCollectionProxyFinalize(const ScriptLibContext& context);
}

#endif
