#ifndef VWIN_TEST_SHELL_HARNESS_H
#define VWIN_TEST_SHELL_HARNESS_H

// Runs the application shell on the stand-in platform with a small test
// engine handed over through a run-loop record, as the engine host does.
// The engine opens its window through a pluggable step, counts frames and
// asks a per-test hook what each frame does (keep running, restart with new
// arguments, exit with a code). Everything it sees goes into a log.

#include "dlib/dlib.h"
#include "uikit/shell_standin.h"
#include "vwin/vwin.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace shelltest
{
    // Death tests fork and exec: the stand-in starts GL threads.
    class DeathTest : public testing::Test
    {
    protected:
        void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    };

    // The run-loop record the engine host hands to the graphics layer's
    // bootstrap: arguments, application context and the six functions.
    struct RunLoopParams
    {
        int                 m_Argc;
        char**              m_Argv;
        void*               m_AppCtx;
        VWINEngineInit      m_AppCreate;
        VWINEngineExit      m_AppDestroy;
        VWINEngineCreate    m_EngineCreate;
        VWINEngineDestroy   m_EngineDestroy;
        VWINEngineUpdate    m_EngineUpdate;
        VWINEngineGetResult m_EngineGetResult;
    };

    inline int RunLoop(const RunLoopParams& p)
    {
        return vwinAppBootstrap(p.m_Argc, p.m_Argv, p.m_AppCtx, p.m_AppCreate, p.m_AppDestroy, p.m_EngineCreate,
                                p.m_EngineDestroy, p.m_EngineUpdate, p.m_EngineGetResult);
    }

    struct Engine
    {
        std::vector<std::string> m_Args;
        int                      m_Frames = 0;
        int                      m_RunAction = 0; // 1 restart, -1 exit
        int                      m_ExitCode = 0;
        std::vector<std::string> m_RebootArgs;
        void*                    m_Window = 0;   // whatever the open step made
    };

    struct Hooks
    {
        // Opens the engine's window; false fails engine creation.
        std::function<bool(Engine*)> m_Open;
        std::function<void(Engine*)> m_Close;
        // One engine frame (m_Frames already counts it).
        std::function<void(Engine*)> m_Frame;
        // Engine creation fails (before the window opens).
        bool m_FailCreate = false;
    };

    inline Hooks& GetHooks()
    {
        static Hooks hooks;
        return hooks;
    }

    inline std::vector<std::string>& Log()
    {
        static std::vector<std::string> log;
        return log;
    }

    inline void Note(const std::string& line)
    {
        Log().push_back(line);
    }

    inline std::string Join(const std::vector<std::string>& parts)
    {
        std::string s;
        for (size_t i = 0; i < parts.size(); ++i)
            s += (i ? " " : "") + parts[i];
        return s;
    }

    inline void AppCreate(void* ctx)
    {
        Note("app_create");
    }

    inline void AppDestroy(void* ctx)
    {
        Note("app_destroy");
        fprintf(stderr, "app_destroy\n");
    }

    inline void* EngineCreate(int argc, char** argv)
    {
        if (GetHooks().m_FailCreate)
            return 0;
        Engine* engine = new Engine();
        for (int i = 0; i < argc; ++i)
            engine->m_Args.push_back(argv[i]);
        Note("create " + Join(engine->m_Args));
        if (GetHooks().m_Open && !GetHooks().m_Open(engine))
        {
            delete engine;
            return 0;
        }
        return engine;
    }

    inline void EngineDestroy(void* e)
    {
        Engine* engine = (Engine*)e;
        if (GetHooks().m_Close)
            GetHooks().m_Close(engine);
        Note("destroy");
        delete engine;
    }

    inline int EngineUpdate(void* e)
    {
        Engine* engine = (Engine*)e;
        ++engine->m_Frames;
        Note("frame " + std::to_string(engine->m_Frames));
        if (GetHooks().m_Frame)
            GetHooks().m_Frame(engine);
        return engine->m_RunAction;
    }

    inline char** CopyArgs(const std::vector<std::string>& args)
    {
        char** argv = (char**)malloc(sizeof(char*) * (args.size() + 1));
        for (size_t i = 0; i < args.size(); ++i)
            argv[i] = strdup(args[i].c_str());
        argv[args.size()] = 0;
        return argv;
    }

    inline void EngineGetResult(void* e, int* run_action, int* exit_code, int* argc, char*** argv)
    {
        Engine* engine = (Engine*)e;
        std::vector<std::string> args = engine->m_Args;
        if (engine->m_RunAction == 1)
        {
            args = {"dmengine"};
            args.insert(args.end(), engine->m_RebootArgs.begin(), engine->m_RebootArgs.end());
        }
        if (run_action)
            *run_action = engine->m_RunAction;
        if (exit_code)
            *exit_code = engine->m_ExitCode;
        if (argc)
            *argc = (int)args.size();
        if (argv)
            *argv = CopyArgs(args);
    }

    // Headless, back-to-back ticks, a bounded number of them.
    inline UIKitStandinParams HeadlessParams(uint32_t max_ticks)
    {
        UIKitStandinParams params;
        UIKitStandinParamsInitialize(&params);
        params.m_TickIntervalUs = 0;
        params.m_MaxTicks = max_ticks;
        return params;
    }

    inline UIKitEvent Event(uint32_t tick, int32_t type)
    {
        UIKitEvent e;
        memset(&e, 0, sizeof(e));
        e.m_Tick = tick;
        e.m_Type = type;
        return e;
    }

    inline UIKitEvent Touch(uint32_t tick, int32_t id, int32_t phase, float x, float y)
    {
        UIKitEvent e = Event(tick, UIKIT_EVENT_TOUCH);
        e.m_Touch.m_Id = id;
        e.m_Touch.m_Phase = phase;
        e.m_Touch.m_X = x;
        e.m_Touch.m_Y = y;
        return e;
    }

    inline UIKitEvent Text(uint32_t tick, int32_t type, const char* text)
    {
        UIKitEvent e = Event(tick, type);
        snprintf(e.m_Text, sizeof(e.m_Text), "%s", text);
        return e;
    }

    // The argv of args (pointing into them), null-terminated as main gets it.
    inline std::vector<char*> Argv(std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(0);
        return argv;
    }

    // Runs the shell once with the hooks and events given; returns the main
    // loop's result.
    inline int RunShell(UIKitStandinParams params, const std::vector<UIKitEvent>& events,
                   std::vector<std::string> args = {"quarrytide"})
    {
        dLib::SetDebugMode(true);
        Log().clear();
        params.m_Events = events.data();
        params.m_EventCount = (uint32_t)events.size();
        UIKitStandinSetParams(&params);
        std::vector<char*> argv = Argv(args);
        RunLoopParams run = {(int)args.size(), argv.data(), 0, AppCreate, AppDestroy,
                             EngineCreate, EngineDestroy, EngineUpdate, EngineGetResult};
        return RunLoop(run);
    }

    inline void OnFocus(int focused)
    {
        Note("focus " + std::to_string(focused));
    }

    // The window layer's open steps done directly on the windowing core:
    // OpenGL (client interface 0x30001) or the Metal-layer view (0).
    inline bool OpenCoreWindow(int client_api)
    {
        if (!vwinInit())
            return false;
        vwinSetViewType(client_api);
        vwinOpenWindowHint(VWIN_CLIENT_API, client_api);
        if (client_api == VWIN_OPENGL_API)
        {
            vwinOpenWindowHint(VWIN_OPENGL_VERSION_MAJOR, 3);
            vwinOpenWindowHint(VWIN_OPENGL_VERSION_MINOR, 0);
        }
        if (!vwinOpenWindow(0, 0, 8, 8, 8, 8, 32, 8, VWIN_WINDOW))
            return false;
        vwinSetWindowFocusCallback(OnFocus);
        return true;
    }

    inline void CloseCoreWindow()
    {
        vwinCloseWindow();
        vwinTerminate();
    }

    // Hooks that open a GL window on the core and run 'frame' each frame.
    inline void UseCoreWindow(int client_api, std::function<void(Engine*)> frame)
    {
        Hooks& hooks = GetHooks();
        hooks = Hooks();
        hooks.m_Open = [client_api](Engine*) { return OpenCoreWindow(client_api); };
        hooks.m_Close = [](Engine*) { CloseCoreWindow(); };
        hooks.m_Frame = frame;
    }

    // Index of the first log line equal to line, or -1.
    inline int Find(const std::string& line)
    {
        for (size_t i = 0; i < Log().size(); ++i)
            if (Log()[i] == line)
                return (int)i;
        return -1;
    }
}

#endif
