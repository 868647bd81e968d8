// The demo: the application shell, started through the run-loop record,
// drives a tiny engine one frame per display refresh. Each frame the engine
// polls device input, runs the game's input binding (input/game.input_binding)
// and logs the actions it gets, then clears the view to a colour that cycles
// with time, with a white square under a finger that is down. With a display it opens a window; without one it runs headless
// for a bounded number of ticks with a script of touches, keys, text and a
// virtual gamepad. It saves a picture of one frame as a PNG file.
//
//   quarrytide_demo [--ticks=N] [--script] [--capture-dir=DIR]

#define DLIB_LOG_DOMAIN "DEMO"
#include "ddf/ddf.h"
#include "dlib/dlib.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "dlib/sys.h"
#include "gamecontroller/gamecontroller_hid.h"
#include "hid/hid.h"
#include "hid/hid_platform.h"
#include "input/input.h"
#include "input/input_ddf.h"
#include "platform/window.h"
#include "uikit/shell_standin.h"
#include "vwin/vwin.h"

#include "archive_demo.h"

#include <GLES3/gl3.h>
#include <lodepng.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
    const float    FRAME_SECONDS = 1.0f / 60.0f;
    const uint32_t HEADLESS_TICKS = 150;
    const uint32_t WINDOW_CAPTURE_FRAME = 60;

    struct Options
    {
        uint32_t    m_Ticks = 0; // 0: until the window closes
        bool        m_Script = false;
        std::string m_CaptureDir = "build/demo-frames";
    };

    Options  g_Options;
    uint32_t g_CaptureFrame = 0;
    bool     g_Captured = false;

    struct Engine
    {
        dmPlatform::HWindow m_Window = 0;
        dmHID::HContext     m_Hid = 0;
        dmInput::HContext   m_Input = 0;
        dmInput::HBinding   m_Binding = 0;
        uint32_t            m_Frame = 0;
        int32_t             m_TouchX = 0; // while the touch action is held
        int32_t             m_TouchY = 0;
        bool                m_Touching = false;
    };

    // The record the engine host hands to the graphics layer's bootstrap.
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

    int RunLoop(const RunLoopParams& p)
    {
        return vwinAppBootstrap(p.m_Argc, p.m_Argv, p.m_AppCtx, p.m_AppCreate, p.m_AppDestroy, p.m_EngineCreate,
                                p.m_EngineDestroy, p.m_EngineUpdate, p.m_EngineGetResult);
    }

    dmInputDDF::InputBinding* LoadBinding(const char* path)
    {
        FILE* file = fopen(path, "rb");
        if (!file)
            return 0;
        std::vector<char> data;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
            data.insert(data.end(), buffer, buffer + n);
        fclose(file);
        dmInputDDF::InputBinding* binding = 0;
        if (dmDDF::LoadMessage(data.data(), (uint32_t)data.size(), &binding) != dmDDF::DDF_RESULT_OK)
            return 0;
        return binding;
    }

    // A hue that goes round every four seconds.
    void ClearColour(uint32_t frame, float* rgb)
    {
        float hue = (float)(frame % 240) / 40.0f; // 0..6
        float x = 1.0f - fabsf(fmodf(hue, 2.0f) - 1.0f);
        const float sectors[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
        for (int i = 0; i < 3; ++i)
            rgb[i] = 0.15f + 0.7f * sectors[(int)hue % 6][i];
    }

    bool MakeDirectories(const std::string& path)
    {
        for (size_t i = 1; i <= path.size(); ++i)
        {
            if (i < path.size() && path[i] != '/')
                continue;
            dmSys::Result r = dmSys::Mkdir(path.substr(0, i).c_str(), 0755);
            if (r != dmSys::SYS_RESULT_OK && r != dmSys::SYS_RESULT_EXIST)
                return false;
        }
        return true;
    }

    // The view's pixels as a PNG file (GL rows run bottom up).
    void Capture(Engine* engine)
    {
        uint32_t width = dmPlatform::GetWindowWidth(engine->m_Window);
        uint32_t height = dmPlatform::GetWindowHeight(engine->m_Window);
        std::vector<uint8_t> pixels(width * height * 4);
        glReadPixels(0, 0, (GLsizei)width, (GLsizei)height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        std::vector<uint8_t> rows(pixels.size());
        for (uint32_t y = 0; y < height; ++y)
            memcpy(&rows[y * width * 4], &pixels[(height - 1 - y) * width * 4], width * 4);

        char name[32];
        snprintf(name, sizeof(name), "/frame-%04u.png", engine->m_Frame);
        std::string path = g_Options.m_CaptureDir + name;
        unsigned error = MakeDirectories(g_Options.m_CaptureDir) ? lodepng_encode32_file(path.c_str(), rows.data(), width, height) : 1;
        if (error)
        {
            dmLogError("Could not write the frame capture %s", path.c_str());
            return;
        }
        g_Captured = true;
        dmLogInfo("frame %u captured to %s (%ux%u, centre pixel %u,%u,%u)", engine->m_Frame, path.c_str(), width, height,
                  rows[(height / 2 * width + width / 2) * 4], rows[(height / 2 * width + width / 2) * 4 + 1],
                  rows[(height / 2 * width + width / 2) * 4 + 2]);
    }

    // The moments of an action worth a line: presses, repeats, releases,
    // text and gamepad connections.
    void LogAction(HashValue64 id, dmInput::Action* action, void* user_data)
    {
        Engine* engine = (Engine*)user_data;
        if (id == 0)
            return;
        if (id == dmHashString64("touch"))
        {
            engine->m_Touching = action->m_Value > 0;
            engine->m_TouchX = action->m_X;
            engine->m_TouchY = action->m_Y;
        }
        const char* name = dmHashReverseSafe64(id);
        std::string where;
        if (action->m_PositionSet)
            where = " at (" + std::to_string(action->m_X) + ", " + std::to_string(action->m_Y) + ")";
        if (action->m_GamepadConnected)
        {
            char guid[33];
            dmHID::FormatGamepadGuid(&action->m_GamepadGuid, guid);
            dmLogInfo("frame %u: %s: gamepad %u '%.*s' guid %s", engine->m_Frame, name, action->m_GamepadIndex,
                      action->m_Count, action->m_Text, guid);
        }
        else if (action->m_GamepadDisconnected)
            dmLogInfo("frame %u: %s: gamepad %u", engine->m_Frame, name, action->m_GamepadIndex);
        else if (action->m_HasText)
            dmLogInfo("frame %u: %s '%.*s'", engine->m_Frame, name, action->m_Count, action->m_Text);
        else if (action->m_Pressed)
            dmLogInfo("frame %u: %s pressed%s", engine->m_Frame, name, where.c_str());
        else if (action->m_Repeated)
            dmLogInfo("frame %u: %s repeated%s", engine->m_Frame, name, where.c_str());
        else if (action->m_Released)
            dmLogInfo("frame %u: %s released%s", engine->m_Frame, name, where.c_str());
    }

    void AppCreate(void* context)
    {
        dmLog::LogParams params;
        dmLog::LogInitialize(&params);
        dmDDF::RegisterAllTypes();
    }

    void AppDestroy(void* context)
    {
        dmLog::LogFinalize();
    }

    void EngineDestroy(void* e)
    {
        Engine* engine = (Engine*)e;
        if (engine->m_Binding)
            dmInput::DeleteBinding(engine->m_Binding);
        dmInput::DeleteContext(engine->m_Input);
        if (engine->m_Hid)
        {
            dmHID::Final(engine->m_Hid);
            dmHID::DeleteContext(engine->m_Hid);
        }
        if (engine->m_Window)
        {
            dmPlatform::CloseWindow(engine->m_Window);
            dmPlatform::DeleteWindow(engine->m_Window);
        }
        delete engine;
    }

    void* EngineCreate(int argc, char** argv)
    {
        Engine* engine = new Engine();
        engine->m_Window = dmPlatform::NewWindow();
        dmPlatform::WindowCreateParams window_params;
        dmPlatform::WindowCreateParamsInitialize(&window_params);
        window_params.m_GraphicsApi = dmPlatform::PLATFORM_GRAPHICS_API_OPENGLES;
        window_params.m_Title = "Quarrytide";
        dmPlatform::PlatformResult result = engine->m_Window ? dmPlatform::OpenWindow(engine->m_Window, window_params)
                                                             : dmPlatform::PLATFORM_RESULT_WINDOW_OPEN_ERROR;
        if (result != dmPlatform::PLATFORM_RESULT_OK)
        {
            dmLogError("Could not open window (%d).", (int)result);
            EngineDestroy(engine);
            return 0;
        }

        engine->m_Hid = dmHID::NewContext(dmHID::NewContextParams());
        dmHID::SetWindow(engine->m_Hid, engine->m_Window);
        dmHID::SetWindowFunctions(engine->m_Hid, dmHID::GetPlatformWindowFunctions());
        dmHID::SetGameControllerFunctions(engine->m_Hid, GCControllerStandinGetFunctions());
        dmInput::NewContextParams input_params = {engine->m_Hid, 0.5f, 0.2f, 0.2f};
        engine->m_Input = dmInput::NewContext(input_params);
        dmHID::SetGamepadConnectivityCallback(engine->m_Hid, dmInput::GamepadConnectivityCallback, engine->m_Input);
        dmHID::Init(engine->m_Hid);

        // No maps of its own: the automatic mapping serves every controller.
        dmInputDDF::GamepadMapsRuntime maps;
        memset(&maps, 0, sizeof(maps));
        dmInput::RegisterGamepads(engine->m_Input, &maps);

        // The game archive packed from examples/demo/content.
        if (!ReadDemoArchive(VK_DEMO_ARCHIVE))
        {
            EngineDestroy(engine);
            return 0;
        }

        const char* path = VK_DEMO_CONTENT "/input/game.input_bindingc";
        dmInputDDF::InputBinding* binding = LoadBinding(path);
        if (!binding)
        {
            dmLogError("Could not load the input binding %s", path);
            EngineDestroy(engine);
            return 0;
        }
        engine->m_Binding = dmInput::NewBinding(engine->m_Input);
        dmInput::SetBinding(engine->m_Binding, binding);
        dmDDF::FreeMessage(binding);

        // Typed text reaches the binding while the on-screen keyboard is up.
        dmHID::ShowKeyboard(engine->m_Hid, dmHID::KEYBOARD_TYPE_DEFAULT, false);
        dmLogInfo("engine created: %ux%u window, binding %s", dmPlatform::GetWindowWidth(engine->m_Window),
                  dmPlatform::GetWindowHeight(engine->m_Window), path);
        return engine;
    }

    int EngineUpdate(void* e)
    {
        Engine* engine = (Engine*)e;
        ++engine->m_Frame;
        dmHID::Update(engine->m_Hid);
        dmInput::Update(engine->m_Input);
        dmInput::UpdateBinding(engine->m_Binding, FRAME_SECONDS);
        engine->m_Touching = false;
        dmInput::ForEachActive(engine->m_Binding, LogAction, engine);

        float rgb[3];
        ClearColour(engine->m_Frame, rgb);
        GLsizei width = (GLsizei)dmPlatform::GetWindowWidth(engine->m_Window);
        GLsizei height = (GLsizei)dmPlatform::GetWindowHeight(engine->m_Window);
        glBindFramebuffer(GL_FRAMEBUFFER, dmPlatform::OpenGLGetDefaultFramebufferId());
        glViewport(0, 0, width, height);
        glClearColor(rgb[0], rgb[1], rgb[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (engine->m_Touching)
        {
            // A white square under the finger (touch y counts from the top).
            glEnable(GL_SCISSOR_TEST);
            glScissor(engine->m_TouchX - 40, height - 1 - engine->m_TouchY - 40, 80, 80);
            glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
        }
        if (engine->m_Frame == g_CaptureFrame)
            Capture(engine);
        dmPlatform::SwapBuffers(engine->m_Window);
        return 0;
    }

    // The demo engine never restarts: once stopped it has exited.
    void EngineGetResult(void* e, int* run_action, int* exit_code, int* argc, char*** argv)
    {
        if (run_action)
            *run_action = -1;
        if (exit_code)
            *exit_code = 0;
        if (argc)
            *argc = 0;
        if (argv)
            *argv = 0;
    }

    UIKitEvent Event(uint32_t tick, int32_t type, const char* text = "")
    {
        UIKitEvent e;
        memset(&e, 0, sizeof(e));
        e.m_Tick = tick;
        e.m_Type = type;
        snprintf(e.m_Text, sizeof(e.m_Text), "%s", text);
        return e;
    }

    UIKitEvent Touch(uint32_t tick, int32_t phase, float x, float y)
    {
        UIKitEvent e = Event(tick, UIKIT_EVENT_TOUCH);
        e.m_Touch.m_Id = 1;
        e.m_Touch.m_Phase = phase;
        e.m_Touch.m_X = x;
        e.m_Touch.m_Y = y;
        return e;
    }

    UIKitEvent Pad(uint32_t tick, int32_t kind, uint32_t control = 0, float value = 0)
    {
        UIKitEvent e = Event(tick, UIKIT_EVENT_GAMEPAD);
        e.m_Gamepad.m_Device = 1;
        e.m_Gamepad.m_Kind = kind;
        e.m_Gamepad.m_Control = control;
        e.m_Gamepad.m_Value = value;
        snprintf(e.m_Gamepad.m_VendorName, sizeof(e.m_Gamepad.m_VendorName), "Virtual Pad");
        snprintf(e.m_Gamepad.m_ProductCategory, sizeof(e.m_Gamepad.m_ProductCategory), "DualSense");
        return e;
    }

    // A finger held for more than a second (so it repeats), typed text with
    // a character outside the basic plane, the return key, a composition,
    // backspace, and a gamepad that connects, is played and disconnects.
    std::vector<UIKitEvent> Script()
    {
        return {
            Touch(10, UIKIT_TOUCH_BEGAN, 60, 120),
            Touch(40, UIKIT_TOUCH_MOVED, 100, 160),
            Touch(80, UIKIT_TOUCH_ENDED, 100, 160),
            Event(90, UIKIT_EVENT_TEXT, "hi \xF0\x9F\x98\x80"),
            Event(95, UIKIT_EVENT_TEXT, "\n"),
            Event(100, UIKIT_EVENT_MARKED_TEXT, "ka"),
            Event(102, UIKIT_EVENT_UNMARK_TEXT),
            Event(110, UIKIT_EVENT_BACKSPACE),
            Pad(120, UIKIT_GAMEPAD_CONNECTED),
            Pad(125, UIKIT_GAMEPAD_BUTTON, UIKIT_GAMEPAD_BUTTON_A, 1),
            Pad(130, UIKIT_GAMEPAD_BUTTON, UIKIT_GAMEPAD_BUTTON_A, 0),
            Pad(132, UIKIT_GAMEPAD_AXIS, UIKIT_GAMEPAD_AXIS_LEFT_X, -1),
            Pad(136, UIKIT_GAMEPAD_AXIS, UIKIT_GAMEPAD_AXIS_LEFT_X, 0),
            Pad(140, UIKIT_GAMEPAD_DISCONNECTED),
        };
    }

    bool ParseOptions(int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i)
        {
            const char* arg = argv[i];
            if (strncmp(arg, "--ticks=", 8) == 0)
                g_Options.m_Ticks = (uint32_t)strtoul(arg + 8, 0, 10);
            else if (strcmp(arg, "--script") == 0)
                g_Options.m_Script = true;
            else if (strncmp(arg, "--capture-dir=", 14) == 0)
                g_Options.m_CaptureDir = arg + 14;
            else
            {
                fprintf(stderr, "usage: %s [--ticks=N] [--script] [--capture-dir=DIR]\n", argv[0]);
                return false;
            }
        }
        return true;
    }
}

int main(int argc, char** argv)
{
    if (!ParseOptions(argc, argv))
        return 2;
    dLib::SetDebugMode(true);
    dmHashEnableReverseHash(true);

    // A window when a display is there and the desktop back end opens on
    // it; headless otherwise.
    UIKitStandinParams params;
    UIKitStandinParamsInitialize(&params);
    const char* display = getenv("DISPLAY");
    if (display && display[0])
        params.m_Backend = UIKIT_BACKEND_DESKTOP;
    UIKitStandinParamsFromEnvironment(&params);
    UIKitStandinSetParams(&params);
    if (params.m_Backend == UIKIT_BACKEND_DESKTOP && !UIKitStandinBackendReady())
    {
        printf("demo: no window could open on this display; running headless\n");
        params.m_Backend = UIKIT_BACKEND_HEADLESS;
    }
    bool headless = params.m_Backend == UIKIT_BACKEND_HEADLESS;
    if (headless)
    {
        params.m_TickIntervalUs = 0;
        if (g_Options.m_Ticks == 0)
            g_Options.m_Ticks = HEADLESS_TICKS;
        g_Options.m_Script = true;
    }
    std::vector<UIKitEvent> events;
    if (g_Options.m_Script)
        events = Script();
    params.m_MaxTicks = g_Options.m_Ticks;
    params.m_Events = events.data();
    params.m_EventCount = (uint32_t)events.size();
    UIKitStandinSetParams(&params);
    g_CaptureFrame = g_Options.m_Ticks ? g_Options.m_Ticks - 1 : WINDOW_CAPTURE_FRAME;
    if (headless)
        printf("demo: headless, %u ticks with a scripted event list\n", g_Options.m_Ticks);
    else if (g_Options.m_Ticks)
        printf("demo: window, %u ticks%s\n", g_Options.m_Ticks, g_Options.m_Script ? " with a scripted event list" : "");
    else
        printf("demo: window; touch with the mouse, type, plug in a gamepad; close the window to end\n");
    fflush(stdout);

    RunLoopParams run = {argc, argv, 0, AppCreate, AppDestroy, EngineCreate, EngineDestroy, EngineUpdate, EngineGetResult};
    int result = RunLoop(run);
    if (result == 0 && !g_Captured)
    {
        fprintf(stderr, "demo: no frame was captured\n");
        return 1;
    }
    return result;
}
