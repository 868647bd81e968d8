#ifndef DM_GAMESYS_SCRIPT_RESOURCE_H
#define DM_GAMESYS_SCRIPT_RESOURCE_H

// The resource Lua module: creating, reading and changing resources at run time.

namespace dmGameSystem
{
    struct ScriptLibContext;

    void ScriptResourceRegister(const ScriptLibContext& context);
    // Ends asynchronous texture creations whose upload has completed.
    void ScriptResourceUpdate(const ScriptLibContext& context);
    void ScriptResourceFinalize(const ScriptLibContext& context);
}

#endif
