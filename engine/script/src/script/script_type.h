#ifndef DM_SCRIPT_TYPE_H
#define DM_SCRIPT_TYPE_H

// Script types: the user types of game-object, GUI and render scripts and of
// their instances, which answer the instance protocol (script.h's META_*
// names) for the script runtime. Main thread.

#include <stdint.h>

#include "script/script.h"

namespace dmScript
{
    // How one script type answers the protocol. A script type (the file's
    // table while the file runs) fills m_IsValid and may fill m_GetURL and
    // m_ResolvePath; an instance type fills every field but m_GetUserData,
    // which is optional. Null entries are left out of the metatable, but a
    // null m_GetURL answers an empty URL and a null m_ResolvePath the hash
    // of the path as given. The record must outlive the Lua state.
    struct ScriptTypeProtocol
    {
        // Instances print as "<m_Name>: <address>".
        const char* m_Name;
        // __index and __newindex read and write the table this references.
        int (*m_DataTableRef)(void* object);
        int (*m_ContextTableRef)(void* object);
        lua_Integer (*m_UniqueScriptId)(void* object);
        bool (*m_IsValid)(void* object);
        void (*m_GetURL)(void* object, dmMessage::URL* url);
        HashValue64 (*m_ResolvePath)(void* object, const char* path, uint32_t path_size);
        void* (*m_GetUserData)(void* object);
    };

    // Registers the user type type_name (RegisterUserType, no methods) whose
    // metatable answers the protocol; returns the type hash.
    uint32_t RegisterScriptType(lua_State* L, const char* type_name, const ScriptTypeProtocol* protocol);

    // The protocol registered for the type hash, for callers in C holding an
    // object of the type; null when none was, or when types of one name were
    // registered with different protocols (their metatables tell them apart).
    const ScriptTypeProtocol* FindScriptTypeProtocol(uint32_t type_hash);
}

#endif
