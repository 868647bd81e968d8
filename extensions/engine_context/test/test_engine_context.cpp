// engine_context over a bare Lua state: the density table by idiom and
// scale, the facts that must agree with each other and with /proc, and a
// storage query that fails.
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "temp_path.h"
#include "engine_context.h"
#include "uikit/device.h"
#include "uikit/shell_standin.h"

namespace
{
    class EngineContextTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            L = luaL_newstate();
            luaL_openlibs(L);
            dmEngineContext::OpenModule(L);
        }

        void TearDown() override
        {
            lua_close(L);
            UIKitStandinParams params;
            UIKitStandinParamsInitialize(&params);
            UIKitStandinSetParams(&params);
            UIKit::SetDeviceUserInterfaceIdiom(UIKit::IDIOM_PHONE);
        }

        // Runs "return engine_context.<name>()" and leaves the result on top.
        void Call(const char* name)
        {
            std::string code = std::string("return engine_context.") + name + "()";
            ASSERT_EQ(0, luaL_dostring(L, code.c_str())) << lua_tostring(L, -1);
        }

        double Number(const char* name)
        {
            Call(name);
            EXPECT_EQ(LUA_TNUMBER, lua_type(L, -1)) << name;
            double value = lua_tonumber(L, -1);
            lua_pop(L, 1);
            return value;
        }

        std::string Text(const char* name)
        {
            Call(name);
            EXPECT_EQ(LUA_TSTRING, lua_type(L, -1)) << name;
            std::string value = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
            return value;
        }

        lua_State* L = 0;
    };
}

TEST_F(EngineContextTest, DensityByIdiomAndScale)
{
    struct Case
    {
        UIKit::Idiom m_Idiom;
        float        m_Scale;
        double       m_Dpi;
        const char*  m_DeviceType;
    };
    const Case cases[] = {
        {UIKit::IDIOM_PAD, 2, 264, "tablet"},
        {UIKit::IDIOM_PHONE, 3, 489, "mobile"},
        {UIKit::IDIOM_PHONE, 1, 163, "mobile"},
        {UIKit::IDIOM_PAD, 1, 132, "tablet"},
    };
    for (const Case& c : cases)
    {
        UIKitStandinParams params;
        UIKitStandinParamsInitialize(&params);
        params.m_ScreenScale = c.m_Scale;
        UIKitStandinSetParams(&params);
        UIKit::SetDeviceUserInterfaceIdiom(c.m_Idiom);
        EXPECT_DOUBLE_EQ(c.m_Dpi, Number("get_current_screen_dpi")) << c.m_Dpi;
        EXPECT_EQ(c.m_DeviceType, Text("get_device_type")) << c.m_Dpi;
    }
}

TEST_F(EngineContextTest, FactsOfThisMachine)
{
    const double ram = Number("get_ram_size");
    EXPECT_DOUBLE_EQ((double)sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE), ram);
    EXPECT_DOUBLE_EQ(ram, Number("get_gpu_memory_size"));
    const double free_ram = Number("get_free_ram_size");
    EXPECT_GT(free_ram, 0);
    EXPECT_LE(free_ram, ram);
    EXPECT_EQ(0, Number("get_cpu_frequency"));
    EXPECT_EQ(4096, Number("get_max_texture_size"));
    EXPECT_GE(Number("get_cpu_cores_number"), 1);
    EXPECT_EQ("Unknown", Text("get_gpu_name"));
    EXPECT_FALSE(Text("get_cpu_type").empty());

    // Resident memory grows by what is touched.
    const double before = Number("get_memory_usage");
    EXPECT_GT(before, 0);
    std::vector<char> touched(64 << 20, 1);
    EXPECT_GE(Number("get_memory_usage"), before + (48 << 20));
    EXPECT_EQ(1, touched[touched.size() - 1]);

    Call("is_compute_shader_supported");
    EXPECT_EQ(LUA_TBOOLEAN, lua_type(L, -1));
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 1);
}

static double Seconds(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

TEST_F(EngineContextTest, CpuUsageCountsTheTimeSinceTheLastCall)
{
    // Busy work on this thread until the process has used 0.3 s of processor
    // time: the usage since the last call is that time over the time passed,
    // about one core on an idle machine, less on a loaded one.
    Number("get_cpu_usage");
    const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    volatile unsigned long spin = 0;
    while (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 < 0.3 && Seconds(CLOCK_MONOTONIC) - wall0 < 30.0)
    {
        for (int i = 0; i < 100000; ++i)
            spin = spin + i;
    }
    const double busy = Number("get_cpu_usage");
    const double measured = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / (Seconds(CLOCK_MONOTONIC) - wall0);
    EXPECT_NEAR(measured, busy, 0.05 + 0.25 * measured);
    EXPECT_LT(busy, 1.5);
    // Asleep right after: far less.
    usleep(300000);
    EXPECT_LT(Number("get_cpu_usage"), busy);
}

TEST_F(EngineContextTest, StorageOfTheHomeVolumeAndAFailedQuery)
{
    const std::string folder = MakeTempFolder("engine_context");
    ASSERT_FALSE(folder.empty());
    const char* dir = folder.c_str();
    const char* home = getenv("HOME");
    std::string saved = home ? home : "";
    setenv("HOME", dir, 1);
    struct statvfs info;
    ASSERT_EQ(0, statvfs(dir, &info));
    const double expected = (double)info.f_bavail * info.f_frsize;
    // Other processes write to the volume meanwhile: within 64 MiB.
    EXPECT_NEAR(expected, Number("get_storage_free_space"), 64 << 20);

    // A home that does not exist answers 0, not the largest 64-bit value.
    setenv("HOME", (std::string(dir) + "/missing").c_str(), 1);
    EXPECT_EQ(0, Number("get_storage_free_space"));
    if (home)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    rmdir(dir);
}
