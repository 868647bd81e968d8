// The Lua module battery and the extension "battery", over the device's
// battery readings.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include <uikit/battery.h>

#include "battery_script.h"
#include "dlib/log.h"
#include "extension/extension.h"

#define LOG_DOMAIN "BATTERYEXT"

namespace
{
    // Readings are taken with monitoring switched on just for the query.
    struct Monitoring
    {
        // Tied to scope, so monitoring goes off again on leaving the block. It is switched off
        // whatever its state was before, so two of these must not be nested.
        Monitoring() { UIKit::SetBatteryMonitoringEnabled(true); }
        ~Monitoring() { UIKit::SetBatteryMonitoringEnabled(false); }
    };

    int Percentage(lua_State* L)
    {
        float level;
        {
            // The inner block ends monitoring as soon as the level is read, before the result goes
            // to Lua.
            Monitoring monitoring;
            level = UIKit::BatteryLevel();
        }
        // A level of 0.5 gives 50. A negative level means unknown and gives 0, so a script cannot
        // tell an unknown level from an empty battery.
        lua_pushnumber(L, level < 0.0f ? 0.0 : (lua_Number)(level * 100.0f));
        return 1;
    }

    int IsCharging(lua_State* L)
    {
        UIKit::BatteryState state;
        {
            Monitoring monitoring;
            state = UIKit::GetBatteryState();
        }
        // Only the charging state itself counts; every other state gives false.
        lua_pushboolean(L, state == UIKit::BATTERY_STATE_CHARGING);
        return 1;
    }

    const luaL_Reg BATTERY_FUNCTIONS[] = {
        {"percentage", Percentage},
        {"is_charging", IsCharging},
        {0, 0},
    };

    ExtensionResult AppInitializeBattery(ExtensionAppParams*)
    {
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Registered %s Extension", "battery");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeBattery(ExtensionParams* params)
    {
        dmBattery::OpenModule(params->m_L);
        return EXTENSION_RESULT_OK;
    }
}

namespace dmBattery
{
    void OpenModule(lua_State* L)
    {
        luaL_register(L, "battery", BATTERY_FUNCTIONS);
        // luaL_register leaves the new table on the stack, so it is popped to keep the caller's
        // stack level.
        lua_pop(L, 1);
    }
}

static ExtensionDescBuffer g_BatteryDesc;

void BatteryExt()
{
    ExtensionRegister(&g_BatteryDesc, sizeof(g_BatteryDesc), "battery", AppInitializeBattery, 0, InitializeBattery, 0, 0, 0);
}
