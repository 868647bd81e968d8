/*
 * Turns scripted platform events into text lines that a test can compare. RunShell resets the
 * shared line list, hands the Engine callbacks to the run loop and returns the lines. EngineCreate
 * builds window, device context, input context and binding in that order, EngineUpdate advances
 * them and lets Collect format the active actions, and EngineDestroy takes them down again. The
 * line list is one static object for the whole process, so runs must not overlap.
 */
#ifndef DM_INPUT_SHELL_ENGINE_H
#define DM_INPUT_SHELL_ENGINE_H

// A small engine, handed to the application shell through the run-loop
// record, that runs its frames the way the engine host does: the window
// layer, the device input context with the game-controller framework
// stand-in, and a binding and gamepad maps loaded from their wire form. It
// writes down the active actions of every frame.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddf/ddf.h"
#include "dlib/dlib.h"
#include "dlib/hash.h"
#include "gamecontroller/shell_gamecontroller.h"
#include "hid/hid.h"
#include "hid/hid_platform.h"
#include "input/input.h"
#include "input/input_ddf.h"
#include "platform/window.h"
#include "uikit/shell_standin.h"
#include "vwin/vwin.h"

#include "hid_test_platform.h"
#include "shell_harness.h"

namespace shellinput
{
    // Whole eighths: the repeat timer's steps are exact.
    const float DT = 0.125f;

    // The engine starts the accelerometer (input.use_accelerometer).
    inline bool g_UseAccelerometer = false;

    // Hashes are turned back into names by trying each entry here, so an action of the fixture
    // binding that is not listed shows up as "?".
    const char* const ACTIONS[] =
    {
        "confirm", "erase", "touch", "touch_multi", "text", "marked_text",
        "gamepad_connected", "gamepad_disconnected", "jump", "right",
    };

    // Returns null when the bytes do not parse. A file that cannot be opened gives an empty
    // string, which is left for LoadMessage to judge. The caller owns the message and frees it
    // with FreeMessage.
    template <typename T>
    T* LoadFixture(const char* name)
    {
        std::ifstream file(std::string(VK_INPUT_FIXTURES) + "/" + name, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        std::string data = bytes.str();
        T* message = 0;
        if (dmDDF::LoadMessage(data.data(), (uint32_t)data.size(), &message) != dmDDF::DDF_RESULT_OK)
            return 0;
        return message;
    }

    struct Engine
    {
        dmPlatform::HWindow m_Window;
        dmHID::HContext     m_Hid;
        dmInput::HContext   m_Input;
        dmInput::HBinding   m_Binding;
        uint32_t            m_Frame;
    };

    inline std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }

    inline std::string Name(HashValue64 id)
    {
        // Id 0 stands for no name here but for the action that carries mouse movement, and
        // acceleration as well, so it is tested before the names.
        if (id == 0)
            return "(mouse)";
        for (const char* name : ACTIONS)
            if (dmHashString64(name) == id)
                return name;
        return "?";
    }

    inline std::string Format(const char* format, ...)
    {
        // Longer results are cut to 511 characters and the terminator. Collect appends action text
        // outside this buffer, so that text is not cut.
        char buffer[512];
        va_list args;
        va_start(args, format);
        vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        return buffer;
    }

    // "f<frame> <action> v=<value>" and what else the action carries.
    inline void Collect(HashValue64 id, dmInput::Action* action, void* user_data)
    {
        // An action first pressed on frame 3 gives a line such as "f3 confirm v=1 pressed".
        Engine* engine = (Engine*)user_data;
        std::string line = Format("f%u %s v=%g", engine->m_Frame, Name(id).c_str(), action->m_Value);
        if (action->m_Pressed)
            line += " pressed";
        if (action->m_Repeated)
            line += " repeated";
        if (action->m_Released)
            line += " released";
        if (action->m_PositionSet)
            line += Format(" @%d,%d d%d,%d", action->m_X, action->m_Y, action->m_DX, action->m_DY);
        if (action->m_AccelerationSet)
            line += Format(" acc=%g,%g,%g", action->m_AccX, action->m_AccY, action->m_AccZ);
        // m_Count means bytes when m_HasText is set and touches otherwise, so the text test comes
        // first. An empty composition still prints text='' because the flag, not the count,
        // decides.
        if (action->m_HasText)
            line += " text='" + std::string(action->m_Text, action->m_Count) + "'";
        else if (action->m_Count > 0)
        {
            line += " touches";
            for (int16_t i = 0; i < action->m_Count; ++i)
                line += Format(" %d:%d@%d,%d", action->m_Touch[i].m_Id, action->m_Touch[i].m_Phase,
                               action->m_Touch[i].m_X, action->m_Touch[i].m_Y);
        }
        if (action->m_GamepadConnected)
        {
            char guid[33];
            dmHID::FormatGamepadGuid(&action->m_GamepadGuid, guid);
            line += Format(" connected pad=%u guid=%s", action->m_GamepadIndex, guid);
        }
        if (action->m_GamepadDisconnected)
            line += Format(" disconnected pad=%u", action->m_GamepadIndex);
        if (action->m_GamepadAxisChanged)
            line += " changed";
        Lines().push_back(line);
    }

    inline void* EngineCreate(int argc, char** argv)
    {
        // The parentheses zero the plain members, so m_Frame starts at 0 and the first update is
        // frame 1.
        Engine* engine = new Engine();
        engine->m_Window = dmPlatform::NewWindow();
        dmPlatform::WindowCreateParams window_params;
        dmPlatform::WindowCreateParamsInitialize(&window_params);
        window_params.m_GraphicsApi = dmPlatform::PLATFORM_GRAPHICS_API_OPENGLES;
        if (!engine->m_Window || dmPlatform::OpenWindow(engine->m_Window, window_params) != dmPlatform::PLATFORM_RESULT_OK)
        {
            dmPlatform::DeleteWindow(engine->m_Window);
            delete engine;
            return 0;
        }

        engine->m_Hid = dmHID::NewContext(dmHID::NewContextParams());
        dmHID::SetWindow(engine->m_Hid, engine->m_Window);
        dmHID::SetWindowFunctions(engine->m_Hid, dmHID::GetPlatformWindowFunctions());
        dmHID::SetGameControllerFunctions(engine->m_Hid, dmHID::GetPlatformGameControllerFunctions());
        dmInput::NewContextParams input_params = {engine->m_Hid, 0.5f, 0.2f, 0.2f};
        engine->m_Input = dmInput::NewContext(input_params);
        // The callback receives the input context as its user data, so that context has to exist
        // first; it is installed before Init.
        dmHID::SetGamepadConnectivityCallback(engine->m_Hid, dmInput::GamepadConnectivityCallback, engine->m_Input);
        dmHID::Init(engine->m_Hid);
        if (g_UseAccelerometer)
            dmHID::EnableAccelerometer(engine->m_Hid);

        dmInputDDF::GamepadMapsRuntime* maps = LoadFixture<dmInputDDF::GamepadMapsRuntime>("shell.gamepad_maps_runtime");
        dmInputDDF::InputBinding* binding = LoadFixture<dmInputDDF::InputBinding>("shell.input_binding");
        if (maps)
            dmInput::RegisterGamepads(engine->m_Input, maps);
        engine->m_Binding = dmInput::NewBinding(engine->m_Input);
        if (binding)
            dmInput::SetBinding(engine->m_Binding, binding);
        // Both records are freed here while the engine runs on, so neither the input context nor
        // the binding may keep pointers into them.
        dmDDF::FreeMessage(maps);
        dmDDF::FreeMessage(binding);

        dmHID::ShowKeyboard(engine->m_Hid, dmHID::KEYBOARD_TYPE_DEFAULT, false);
        return engine;
    }

    inline int EngineUpdate(void* e)
    {
        Engine* engine = (Engine*)e;
        ++engine->m_Frame;
        // Devices are read before the binding is evaluated; the other way round, actions would lag
        // one frame behind the events.
        dmHID::Update(engine->m_Hid);
        dmInput::Update(engine->m_Input);
        dmInput::UpdateBinding(engine->m_Binding, DT);
        // The order within a frame is the action table's own.
        size_t first = Lines().size();
        dmInput::ForEachActive(engine->m_Binding, Collect, engine);
        // Only this frame's lines are sorted. Sorting the whole list as text would put "f10" ahead
        // of "f2".
        std::sort(Lines().begin() + (ptrdiff_t)first, Lines().end());
        return 0;
    }

    inline void EngineDestroy(void* e)
    {
        Engine* engine = (Engine*)e;
        // The binding goes before the input context it points to, and that context before the
        // device context it was created with.
        dmInput::DeleteBinding(engine->m_Binding);
        dmInput::DeleteContext(engine->m_Input);
        dmHID::Final(engine->m_Hid);
        dmHID::DeleteContext(engine->m_Hid);
        dmPlatform::CloseWindow(engine->m_Window);
        dmPlatform::DeleteWindow(engine->m_Window);
        delete engine;
    }

    inline void EngineGetResult(void* e, int* run_action, int* exit_code, int* argc, char*** argv)
    {
        *run_action = 0;
        *exit_code = 0;
        *argc = 0;
        *argv = 0;
    }

    // Headless, back-to-back ticks; the engine is created on tick 0 and runs
    // frame n on tick n. Returns the active actions of every frame.
    inline std::vector<std::string> RunShell(uint32_t ticks, const std::vector<UIKitEvent>& events)
    {
        // The line list and the attached controllers can outlive a run, so both are reset or a
        // second run could begin with leftovers.
        Lines().clear();
        GCControllerStandinDisconnectAll();
        UIKitStandinParams params;
        UIKitStandinParamsInitialize(&params);
        params.m_TickIntervalUs = 0;
        params.m_MaxTicks = ticks;
        // Only the address is handed over, so the vector must stay alive and unchanged until
        // RunLoop returns.
        params.m_Events = events.data();
        params.m_EventCount = (uint32_t)events.size();
        UIKitStandinSetParams(&params);
        char name[] = "quarrytide";
        char* argv[] = {name, 0};
        shelltest::RunLoopParams run = {1, argv, 0, 0, 0, EngineCreate, EngineDestroy, EngineUpdate, EngineGetResult};
        EXPECT_EQ(0, shelltest::RunLoop(run));
        // Returned as a copy, so a result stays valid when the next run clears the list.
        return Lines();
    }

    using shelltest::Event;
    using shelltest::Text;
    using shelltest::Touch;

    inline UIKitEvent Pad(uint32_t tick, int32_t kind, uint32_t control = 0, float value = 0, int32_t device = 7)
    {
        UIKitEvent e = Event(tick, UIKIT_EVENT_GAMEPAD);
        e.m_Gamepad.m_Device = device;
        e.m_Gamepad.m_Kind = kind;
        e.m_Gamepad.m_Control = control;
        e.m_Gamepad.m_Value = value;
        // Only the connect event carries names; the device number, 7 by default, ties later events
        // to the same pad.
        if (kind == UIKIT_GAMEPAD_CONNECTED)
        {
            snprintf(e.m_Gamepad.m_VendorName, sizeof(e.m_Gamepad.m_VendorName), "Quarry Pad");
            snprintf(e.m_Gamepad.m_ProductCategory, sizeof(e.m_Gamepad.m_ProductCategory), "DualSense");
        }
        return e;
    }

    class InputShellTest : public ::testing::Test
    {
    protected:
        // Runs once for the suite, before its first test, so the types are registered before a
        // test loads a fixture.
        static void SetUpTestSuite()
        {
            dLib::SetDebugMode(true);
            dmDDF::RegisterAllTypes();
            hidtest::TestLog();
        }
    };
}

#endif
