#include "standin_tracking.h"

#include <string>
#include <vector>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "adsupport/identifier_manager.h"
#include "apptrackingtransparency/tracking_manager.h"
#include "foundation/foundation.h"
#include "storekit/storekit.h"

namespace dmStandin
{
    namespace
    {
        // Reads an optional status from the table at argument 1; nil gives the fallback. Anything
        // outside 0 to 3 raises a Lua error, so 4 is refused.
        int32_t StatusField(lua_State* L, const char* key, int32_t fallback)
        {
            lua_getfield(L, 1, key);
            int32_t status = fallback;
            if (!lua_isnil(L, -1))
            {
                status = (int32_t)luaL_checkinteger(L, -1);
                if (status < 0 || status > 3)
                    return luaL_error(L, "%s: status %d is not 0-3", key, status);
            }
            lua_pop(L, 1);
            return status;
        }

        // A missing or non-text value counts as "calling". Numbers pass lua_isstring, so 5 becomes
        // "5" and fails as an unknown thread. The text is copied before the pop because Lua may
        // free it afterwards.
        int32_t ThreadField(lua_State* L)
        {
            lua_getfield(L, 1, "thread");
            std::string thread = lua_isstring(L, -1) ? lua_tostring(L, -1) : "calling";
            lua_pop(L, 1);
            if (thread == "calling")
                return DISPATCH_CALLING_THREAD;
            if (thread == "background")
                return DISPATCH_BACKGROUND;
            if (thread == "main")
                return DISPATCH_MAIN_QUEUE;
            return luaL_error(L, "unknown thread \"%s\"", thread.c_str());
        }
    }

    int TrackingScenario(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TTABLE);
        // Absent fields fall back to the values of a fresh ATTStandinScenario, not to those set by
        // an earlier call.
        ATTStandinScenario s;
        s.m_Status = StatusField(L, "status", s.m_Status);
        s.m_Answer = StatusField(L, "answer", s.m_Answer);
        s.m_AnswerThread = ThreadField(L);
        // Read after the checked fields, so a bad status or thread changes nothing. Without an
        // "identifier" the present one is kept.
        lua_getfield(L, 1, "identifier");
        if (lua_isstring(L, -1))
            ASIStandinSetIdentifier(lua_tostring(L, -1));
        lua_pop(L, 1);
        ATTStandinSetScenario(s);
        return 0;
    }

    int TrackingRecorded(lua_State* L)
    {
        std::vector<std::string> lines = ATTStandinRecorded();
        // Room for the three named fields set below.
        lua_createtable(L, 0, 3);
        lua_createtable(L, (int)lines.size(), 0);
        for (size_t i = 0; i < lines.size(); ++i)
        {
            lua_pushstring(L, lines[i].c_str());
            lua_rawseti(L, -2, (int)i + 1);
        }
        lua_setfield(L, -2, "requests");
        lua_pushinteger(L, ASIStandinReads());
        lua_setfield(L, -2, "identifier_reads");
        lua_pushinteger(L, SKStandinAdNetworkRegistrations());
        lua_setfield(L, -2, "adnetwork_registrations");
        return 1;
    }
}
