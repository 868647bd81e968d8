// The battery module over power-supply folders laid out like the host's.
#include <string>

#include <gtest/gtest.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <uikit/battery.h>

#include "battery_script.h"

TEST(BatteryModule, ReadsTheFirstBattery)
{
    struct Case
    {
        const char* folder;
        const char* expected; // percentage, is_charging
    } cases[] = {
        {"charging", "57 true"},
        {"discharging", "100 false"},
        {"none", "0 false"},       // no battery: unknown level
        {"missing", "0 false"},
    };
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    dmBattery::OpenModule(L);
    for (const Case& c : cases)
    {
        std::string folder = std::string(getenv("VK_TEST_DATA")) + "/" + c.folder;
        UIKit::SetBatteryPowerSupplyFolder(folder.c_str());
        ASSERT_EQ(0, luaL_dostring(L, "return string.format('%d %s', battery.percentage(), tostring(battery.is_charging()))"));
        EXPECT_STREQ(c.expected, lua_tostring(L, -1)) << c.folder;
        lua_pop(L, 1);
        // Monitoring is on only during a query.
        EXPECT_FALSE(UIKit::BatteryMonitoringEnabled());
        EXPECT_LT(UIKit::BatteryLevel(), 0.0f);
    }
    UIKit::SetBatteryPowerSupplyFolder(0);
    lua_close(L);
}
