#ifndef DM_GAMESYS_SCRIPT_SYS_GAMESYS_H
#define DM_GAMESYS_SCRIPT_SYS_GAMESYS_H

// sys.load_buffer, sys.load_buffer_async and the REQUEST_STATUS_* constants.

namespace dmGameSystem
{
    struct ScriptLibContext;

    void ScriptSysGameSysRegister(const ScriptLibContext& context);
    // Calls the callbacks of finished loads; skips the frame while a load holds the lock.
    void ScriptSysGameSysUpdate(const ScriptLibContext& context);
    void ScriptSysGameSysFinalize(const ScriptLibContext& context);
}

#endif
