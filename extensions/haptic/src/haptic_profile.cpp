// Profile tables read into HapticProfile records.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "script/script.h"

#include "haptic.h"

// LOG_DOMAIN tags each rejection; ParseProfile and ParseEvent log one line for the first fault and
// stop there.
#define LOG_DOMAIN "HAPTIC"

namespace dmHaptic
{
    namespace
    {
        // The number in field name of the table at index, or -1.
        float OptionalNumber(lua_State* L, int index, const char* name)
        {
            // A numeric string such as "0.5" is not of number type and so counts as absent, like a
            // missing field.
            lua_getfield(L, index, name);
            float value = lua_type(L, -1) == LUA_TNUMBER ? (float)lua_tonumber(L, -1) : -1.0f;
            lua_pop(L, 1);
            return value;
        }

        // Reads the event table on top of the stack.
        bool ParseEvent(lua_State* L, HapticEvent* event)
        {
            if (!lua_istable(L, -1))
            {
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Event must be a table");
                return false;
            }
            // Each field is read and popped before any check can return, so every exit leaves the
            // event table on top for the caller to pop.
            lua_getfield(L, -1, "duration");
            const bool has_duration = lua_type(L, -1) == LUA_TNUMBER;
            const float duration = has_duration ? (float)lua_tonumber(L, -1) : 0.0f;
            lua_pop(L, 1);
            if (!has_duration)
            {
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Event 'duration' field is required and must be a number");
                return false;
            }
            // Written as a negation so that NaN is rejected along with zero and negative numbers.
            if (!(duration > 0))
            {
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Event duration must be > 0");
                return false;
            }
            // The event table's absolute position, which stays the same across both lookups
            // because OptionalNumber pops what it pushes.
            const int top = lua_gettop(L);
            const float intensity = OptionalNumber(L, top, "intensity");
            const float sharpness = OptionalNumber(L, top, "sharpness");
            // Both present or both absent. 0.5 with a missing sharpness gives true != false and is
            // refused; -1 with -2 gives false on both sides and passes as a pause.
            if ((intensity >= 0) != (sharpness >= 0))
            {
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN,
                            "Event must have both intensity and sharpness, or neither (pause event)");
                return false;
            }
            // Only the upper bound needs a check here, since negative values already mean absent.
            if (intensity > 1.0f)
            {
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Event intensity must be 0.0-1.0");
                return false;
            }
            if (sharpness > 1.0f)
            {
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Event sharpness must be 0.0-1.0");
                return false;
            }
            // A negative value counts as absent.
            event->m_Intensity = intensity >= 0 ? intensity : -1.0f;
            event->m_Sharpness = sharpness >= 0 ? sharpness : -1.0f;
            event->m_Duration = duration;
            return true;
        }
    }

    // Builds the profile in a local and assigns it at the very end, so the caller's record is
    // untouched on failure. Each error path pops what it pushed, keeping the stack balanced as the
    // check at the top demands.
    bool ParseProfile(lua_State* L, int index, HapticProfile* profile)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Made absolute so that the index does not depend on later pushes: with 5 values on the
        // stack, -1 becomes 5.
        index = index < 0 ? lua_gettop(L) + index + 1 : index;
        if (!lua_istable(L, index))
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Profile must be a table");
            return false;
        }
        lua_getfield(L, index, "events");
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Profile 'events' field is required and must be a table");
            return false;
        }
        // lua_objlen counts the array part of the sequence, so events under string keys are not
        // seen.
        const int count = (int)lua_objlen(L, -1);
        if (count < 1 || count > (int)MAX_PROFILE_EVENTS)
        {
            lua_pop(L, 1);
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Profile must have 1-50 events (got %d)", count);
            return false;
        }
        HapticProfile parsed;
        for (int i = 1; i <= count; ++i)
        {
            // Should the sequence contain a hole, this pushes nil and ParseEvent reports that the
            // event must be a table.
            lua_rawgeti(L, -1, i);
            HapticEvent event;
            const bool ok = ParseEvent(L, &event);
            lua_pop(L, 1);
            if (!ok)
            {
                // The event is already popped; this removes the events table.
                lua_pop(L, 1);
                return false;
            }
            parsed.m_Events.push_back(event);
        }
        lua_pop(L, 1);
        *profile = parsed;
        return true;
    }
}
