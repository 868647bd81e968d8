#ifndef DM_ENGINE_TEST_UTIL_H
#define DM_ENGINE_TEST_UTIL_H

// Runs the real engine host on the headless application shell: a project
// file next to the packed test archive, a bounded number of ticks, injected
// platform events and a hook after every engine update.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "ddf/ddf.h"
#include "dlib/dlib.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "engine/engine.h"
#include "engine/engine_private.h"
#include "uikit/shell_standin.h"
#include "captured_log.h"
#include "shell_harness.h"

namespace enginetest
{
    // Writes a project file next to the test archive; returns its path.
    inline std::string WriteProject(const std::string& name, const std::string& text)
    {
        std::string path = std::string(VK_ENGINE_TEST_CONTENT) + "/" + name + ".projectc";
        std::ofstream(path) << text;
        return path;
    }

    struct Hooks
    {
        // After each engine update: the engine and the count of updates it had.
        std::function<void(dmEngine::Engine*, uint32_t)> m_AfterUpdate;
        // After each engine creation (null when it failed), with its arguments.
        std::function<void(dmEngine::Engine*, const std::vector<std::string>&)> m_Created;
        std::vector<std::string> m_Log;
        // Adjusts the shell parameters of the next run.
        std::function<void(UIKitStandinParams*)> m_Configure;
    };

    inline Hooks& GetHooks()
    {
        static Hooks hooks;
        return hooks;
    }

    inline uint32_t& UpdateCount()
    {
        static uint32_t count = 0;
        return count;
    }

    inline void AppCreate(void*)
    {
        static bool registered = false;
        if (!registered)
            dmExportedSymbols();
        registered = true;
        dmDDF::RegisterAllTypes();
        GetHooks().m_Log.push_back("app_create");
    }

    inline void AppDestroy(void*)
    {
        GetHooks().m_Log.push_back("app_destroy");
    }

    inline void* EngineCreate(int argc, char** argv)
    {
        void* engine = dmEngineCreate(argc, argv);
        UpdateCount() = 0;
        std::vector<std::string> args(argv, argv + argc);
        GetHooks().m_Log.push_back(engine ? "create" : "create failed");
        if (GetHooks().m_Created)
            GetHooks().m_Created((dmEngine::Engine*)engine, args);
        return engine;
    }

    inline void EngineDestroy(void* engine)
    {
        GetHooks().m_Log.push_back("destroy");
        dmEngineDestroy(engine);
    }

    inline int EngineUpdate(void* engine)
    {
        int result = dmEngineUpdate(engine);
        ++UpdateCount();
        if (GetHooks().m_AfterUpdate)
            GetHooks().m_AfterUpdate((dmEngine::Engine*)engine, UpdateCount());
        return result;
    }

    // Screen of 480x320 points at scale 2: a 960x640 pixel window.
    inline UIKitStandinParams Params(uint32_t max_ticks)
    {
        UIKitStandinParams params;
        UIKitStandinParamsInitialize(&params);
        params.m_ScreenWidth = 480;
        params.m_ScreenHeight = 320;
        params.m_ScreenScale = 2;
        params.m_TickIntervalUs = 0;
        params.m_MaxTicks = max_ticks;
        return params;
    }

    // Runs the shell with the real engine functions; returns its result.
    // With tick_interval_us the ticks are that far apart.
    inline int RunEngine(std::vector<std::string> args, uint32_t max_ticks, const std::vector<UIKitEvent>& events = {},
                         uint64_t tick_interval_us = 0)
    {
        dLib::SetDebugMode(true);
        GetHooks().m_Log.clear();
        UIKitStandinParams params = Params(max_ticks);
        params.m_TickIntervalUs = tick_interval_us;
        params.m_Events = events.data();
        params.m_EventCount = (uint32_t)events.size();
        if (GetHooks().m_Configure)
            GetHooks().m_Configure(&params);
        UIKitStandinSetParams(&params);
        std::vector<char*> argv = shelltest::Argv(args);
        dmEngine::RunLoopParams run = {(int32_t)args.size(), argv.data(), 0, AppCreate, AppDestroy,
                                       EngineCreate, EngineDestroy, EngineUpdate, dmEngineGetResult};
        return dmEngine::RunLoop(&run);
    }

    // Runs Lua in the engine's script context; false (and the error added
    // as a failure) when it raises.
    inline bool RunLua(dmEngine::Engine* engine, const char* source)
    {
        lua_State* L = dmScript::GetLuaState(engine->m_ScriptContext);
        int top = lua_gettop(L);
        bool ok = luaL_dostring(L, source) == 0;
        if (!ok)
            ADD_FAILURE() << lua_tostring(L, -1);
        lua_settop(L, top);
        return ok;
    }

    // The error text the Lua raises, or "" when it does not raise.
    inline std::string LuaError(dmEngine::Engine* engine, const char* source)
    {
        lua_State* L = dmScript::GetLuaState(engine->m_ScriptContext);
        int top = lua_gettop(L);
        std::string error;
        if (luaL_dostring(L, source) != 0)
            error = lua_tostring(L, -1);
        lua_settop(L, top);
        return error;
    }

    inline UIKitEvent Touch(uint32_t tick, int32_t phase, float x, float y)
    {
        UIKitEvent e;
        memset(&e, 0, sizeof(e));
        e.m_Tick = tick;
        e.m_Type = UIKIT_EVENT_TOUCH;
        e.m_Touch.m_Id = 1;
        e.m_Touch.m_Phase = phase;
        e.m_Touch.m_X = x;
        e.m_Touch.m_Y = y;
        return e;
    }

    inline UIKitEvent Text(uint32_t tick, const char* text)
    {
        UIKitEvent e;
        memset(&e, 0, sizeof(e));
        e.m_Tick = tick;
        e.m_Type = UIKIT_EVENT_TEXT;
        snprintf(e.m_Text, sizeof(e.m_Text), "%s", text);
        return e;
    }
}

#endif
