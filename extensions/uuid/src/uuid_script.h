#ifndef VK_UUID_SCRIPT_H
#define VK_UUID_SCRIPT_H

// Random UUIDs and the Lua module uuid. Main thread.

#include <stddef.h>

struct lua_State;

namespace TOLVANE_UUID
{
    const size_t UUID_TEXT_LENGTH = 36;

    // A random (version 4) UUID as upper-case text 8-4-4-4-12 with its NUL;
    // false when the system has no randomness to give.
    bool RandomUuid(char text[UUID_TEXT_LENGTH + 1]);

    // Enters the module table uuid as a global of L.
    void OpenModule(lua_State* L);
}

#endif
