// The Lua module uuid and the extension "uuid".
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/random.h>

// Makes UUID text from the system's random bytes and gives it to Lua. Registration hands the
// engine InitializeUuid, which calls OpenModule on the Lua state it is given; from then on a
// script's call to uuid.random_uuid runs RandomUuidLua, which turns a failed RandomUuid into a Lua
// error. No UUID or random state is kept between calls.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "extension/extension.h"
#include "uuid_script.h"

#define LOG_DOMAIN "UUID"

namespace TOLVANE_UUID
{
    bool RandomUuid(char text[UUID_TEXT_LENGTH + 1])
    {
        uint8_t bytes[16];
        size_t filled = 0;
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from filled until all 16 are there; any other failure returns false with text
        // unwritten.
        while (filled < sizeof(bytes))
        {
            ssize_t n = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            filled += (size_t)n;
        }
        // Only the high bits change: 0xF7 in byte 6 becomes 0x47, and 0xFF in byte 8 becomes 0xBF,
        // so 122 of the 128 bits stay random.
        bytes[6] = (uint8_t)((bytes[6] & 0x0f) | 0x40); // version 4
        bytes[8] = (uint8_t)((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
        snprintf(text, UUID_TEXT_LENGTH + 1,
                 "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1],
                 bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                 bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
        return true;
    }

    namespace
    {
        int RandomUuidLua(lua_State* L)
        {
            char text[UUID_TEXT_LENGTH + 1];
            if (!RandomUuid(text))
                return luaL_error(L, "uuid: the system gave no random bytes");
            LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "UUID '%s' is generated", text);
            lua_pushstring(L, text);
            return 1;
        }

        const luaL_Reg UUID_FUNCTIONS[] = {
            {"random_uuid", RandomUuidLua},
            {0, 0},
        };

        ExtensionResult InitializeUuid(ExtensionParams* params)
        {
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Extension '%s' is initialized", "uuid");
            OpenModule(params->m_L);
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Registered %s Extension\n", "uuid");
            return EXTENSION_RESULT_OK;
        }

        void OnEventUuid(ExtensionParams*, const ExtensionEvent*)
        {
        }
    }

    void OpenModule(lua_State* L)
    {
        // luaL_register leaves the module table on the stack; the pop restores the height the
        // caller had.
        luaL_register(L, "uuid", UUID_FUNCTIONS);
        lua_pop(L, 1);
    }
}

static ExtensionDescBuffer g_UuidDesc;

void uuid()
{
    ExtensionRegister(&g_UuidDesc, sizeof(g_UuidDesc), "uuid", ExtensionAppInitializeNothing, 0, TOLVANE_UUID::InitializeUuid, 0, 0,
                      TOLVANE_UUID::OnEventUuid);
}
