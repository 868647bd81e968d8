// The window layer: create parameters, one window per process, opening on
// the GL and non-GL paths, state parameters, device states, safe areas,
// touches, the default framebuffer and the auxiliary context.

#include "shell_harness.h"
#include "assert_regex.h"

#include "platform/window.h"
#include "vwin_test_state.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <thread>

using namespace shelltest;
using namespace dmPlatform;

namespace
{
    // Starts from the defaults and then sets values that differ from them, so a test can tell a
    // parameter that arrived from one that was dropped: samples are 2 here and 1 by default.
    WindowCreateParams Params(PlatformGraphicsApi api)
    {
        WindowCreateParams params;
        WindowCreateParamsInitialize(&params);
        params.m_GraphicsApi = api;
        params.m_Samples = 2;
        params.m_ContextAlphabits = 8;
        params.m_BackgroundColor = 0xFF336699;
        return params;
    }

    // The window and the engine's callbacks, as the engine host sets them.
    struct Host
    {
        // The text lands in the log that tests compare entry by entry, so changing its format
        // breaks their expected lists.
        static void OnResize(void*, uint32_t w, uint32_t h) { Note("resize " + std::to_string(w) + "x" + std::to_string(h)); }
        static void OnFocus(void*, uint32_t focused) { Note("focus " + std::to_string(focused)); }
        // Reads the answer through user_data at call time, so a test can change its mind without
        // registering the callback again.
        static int OnClose(void* user_data) { return *(int*)user_data; }
    };

    // Shell hooks that open the engine's window through the window layer.
    void UseWindow(PlatformGraphicsApi api, std::function<void(Engine*, HWindow)> frame)
    {
        // The hooks are shared between tests; assigning a fresh Hooks first drops whatever an
        // earlier test or loop pass installed.
        Hooks& hooks = GetHooks();
        hooks = Hooks();
        // The api is captured by value because this function has returned by the time the shell
        // runs the hook.
        hooks.m_Open = [api](Engine* e) {
            HWindow window = NewWindow();
            if (!window)
                return false;
            WindowCreateParams params = Params(api);
            params.m_ResizeCallback = Host::OnResize;
            params.m_FocusCallback = Host::OnFocus;
            // Stored before OpenWindow, so the engine already holds the handle if opening fails or
            // a callback fires during it.
            e->m_Window = window;
            return OpenWindow(window, params) == PLATFORM_RESULT_OK;
        };
        hooks.m_Close = [](Engine* e) {
            CloseWindow((HWindow)e->m_Window);
            DeleteWindow((HWindow)e->m_Window);
        };
        // The frame function is copied, but one that captures by reference still points at the
        // caller's locals. That holds because callers run RunShell in the same scope.
        hooks.m_Frame = [frame](Engine* e) { frame(e, (HWindow)e->m_Window); };
    }

    // Window layer without the shell: the non-GL path needs no engine view.
    class Window : public testing::Test
    {
    protected:
        void SetUp() override
        {
            dLib::SetDebugMode(true);
            UIKitStandinParams params = HeadlessParams(0);
            UIKitStandinSetParams(&params);
            m_Window = NewWindow();
            ASSERT_NE(nullptr, m_Window);
        }

        // Runs after tests that have already closed the window too, so a second CloseWindow must
        // do no harm. A window left behind would make the next test's NewWindow return null, hence
        // the check on g_Window.
        void TearDown() override
        {
            CloseWindow(m_Window);
            DeleteWindow(m_Window);
            EXPECT_EQ(nullptr, g_Window);
        }

        HWindow m_Window = 0;
    };

    // The DeathTest suffix matters: GoogleTest runs suites named this way before the others.
    class WindowDeathTest : public Window
    {
    protected:
        void SetUp() override
        {
            // In this style the child process starts the test again from the beginning, so SetUp
            // and the lines ahead of EXPECT_DEATH run in the child as well.
            GTEST_FLAG_SET(death_test_style, "threadsafe");
            Window::SetUp();
        }
    };

    // The callbacks are plain function pointers, which only a lambda without captures converts to,
    // so results are collected in globals. Tests clear them before use.
    std::vector<int> g_Chars;
    std::vector<std::pair<int, int>> g_Gamepads;
}

TEST(WindowParams, Defaults)
{
    // There is nothing to compare here: the null call passes by returning.
    WindowCreateParamsInitialize(0);
    WindowCreateParams params;
    // Fills the record with ones so that a field the initializer skips is noticed: an unwritten
    // m_Width would be 4294967295 and not 640.
    memset(&params, 0xFF, sizeof(params));
    WindowCreateParamsInitialize(&params);
    EXPECT_EQ(640u, params.m_Width);
    EXPECT_EQ(480u, params.m_Height);
    EXPECT_EQ(1u, params.m_Samples);
    EXPECT_STREQ("Vorkan Application", params.m_Title);
    EXPECT_EQ(1, params.m_FocusOnShow);
    EXPECT_EQ(0, params.m_Fullscreen);
    EXPECT_EQ(0, params.m_HighDPI);
    EXPECT_EQ(PLATFORM_GRAPHICS_API_NULL, params.m_GraphicsApi);
    EXPECT_EQ(nullptr, params.m_ResizeCallback);
    EXPECT_EQ(0u, params.m_BackgroundColor);
}

TEST(WindowLife, OneWindowAtATime)
{
    UIKitStandinParams standin = HeadlessParams(0);
    UIKitStandinSetParams(&standin);
    HWindow first = NewWindow();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, g_Window);
    // The refused call must also leave the first window in place, which the delete below then
    // relies on.
    EXPECT_EQ(nullptr, NewWindow());
    DeleteWindow(first);
    EXPECT_EQ(nullptr, g_Window);
    DeleteWindow(0);
    // Creating again after a delete shows that the windowing library can be started a second time
    // in one process.
    HWindow second = NewWindow();
    EXPECT_NE(nullptr, second);
    DeleteWindow(second);

    // Without GL ES the windowing library does not start.
    dLib::SetDebugMode(true);
    standin.m_OpenGLESAvailable = 0;
    // Changing the local record does nothing by itself; it has to be handed over again.
    UIKitStandinSetParams(&standin);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, NewWindow());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("ERROR:PLATFORM: Could not initialize vwin."));
    EXPECT_EQ(nullptr, g_Window);
    EXPECT_STREQ("PLATFORM_RESULT_WINDOW_ALREADY_OPENED", ResultToString(PLATFORM_RESULT_WINDOW_ALREADY_OPENED));
    // The cast makes a value that no enumerator has, to reach the fallback text.
    EXPECT_STREQ("RESULT_UNDEFINED", ResultToString((PlatformResult)7));
}

TEST_F(Window, OpenTheNonGLPath)
{
    WindowCreateParams params = Params(PLATFORM_GRAPHICS_API_METAL);
    params.m_HighDPI = 1;
    ASSERT_EQ(PLATFORM_RESULT_OK, OpenWindow(m_Window, params));
    // The refused second open must not disturb the first, whose state is read next.
    EXPECT_EQ(PLATFORM_RESULT_WINDOW_ALREADY_OPENED, OpenWindow(m_Window, params));
    EXPECT_EQ(1u, GetWindowStateParam(m_Window, WINDOW_STATE_OPENED));
    EXPECT_EQ(2u, GetWindowStateParam(m_Window, WINDOW_STATE_SAMPLE_COUNT));
    EXPECT_EQ(2u, GetWindowStateParam(m_Window, WINDOW_STATE_FSAA_SAMPLES));
    EXPECT_EQ(1u, GetWindowStateParam(m_Window, WINDOW_STATE_HIGH_DPI));
    EXPECT_EQ(0u, GetWindowStateParam(m_Window, WINDOW_STATE_AUX_CONTEXT));
    EXPECT_EQ(8u, GetWindowStateParam(m_Window, WINDOW_STATE_ALPHA_BITS));
    EXPECT_EQ(640u, GetWindowWidth(m_Window));
    EXPECT_EQ(480u, GetWindowHeight(m_Window));

    CloseWindow(m_Window);
    // After closing, the live states drop to 0 while the sample count of 2 remains, so code that
    // runs after a close can still read it.
    EXPECT_EQ(0u, GetWindowStateParam(m_Window, WINDOW_STATE_ICONIFIED));
    EXPECT_EQ(0u, GetWindowStateParam(m_Window, WINDOW_STATE_OPENED));
    EXPECT_EQ(2u, GetWindowStateParam(m_Window, WINDOW_STATE_SAMPLE_COUNT));
}

TEST_F(WindowDeathTest, GraphicsApisWithoutAWindowPath)
{
    const PlatformGraphicsApi apis[] = {PLATFORM_GRAPHICS_API_NULL, PLATFORM_GRAPHICS_API_VENDOR, PLATFORM_GRAPHICS_API_DIRECTX};
    // Each death runs in a child process, so the parent's window stays unopened and the loop can
    // go on to the next API. The pattern accepts any line number, so edits to the asserting source
    // do not break it.
    for (PlatformGraphicsApi api : apis)
        EXPECT_DEATH(OpenWindow(m_Window, Params(api)), "Assertion failed: 0 \\(.*platform_window_vwin\\.cpp:[0-9]+ OpenWindow\\)");
}

TEST_F(WindowDeathTest, UnknownStateParameter)
{
    ASSERT_EQ(PLATFORM_RESULT_OK, OpenWindow(m_Window, Params(PLATFORM_GRAPHICS_API_VULKAN)));
    // 23 is one past WINDOW_STATE_AUX_CONTEXT, the nearest value without a mapping. A new state
    // added to the enum would take this number and the test would need another.
    EXPECT_DEATH(GetWindowStateParam(m_Window, (WindowState)23),
                 "Assertion failed: 0 \\(.*platform_window_vwin\\.cpp:[0-9]+ WindowStateToVWIN\\)");
}

TEST_F(Window, DeviceStates)
{
    ASSERT_EQ(PLATFORM_RESULT_OK, OpenWindow(m_Window, Params(PLATFORM_GRAPHICS_API_WEBGPU)));
    EXPECT_FALSE(GetDeviceState(m_Window, DEVICE_STATE_CURSOR_LOCK));
    // Only CURSOR is written in this test; CURSOR_LOCK is read back as its opposite.
    SetDeviceState(m_Window, DEVICE_STATE_CURSOR, false);
    EXPECT_TRUE(GetDeviceState(m_Window, DEVICE_STATE_CURSOR_LOCK));
    SetDeviceState(m_Window, DEVICE_STATE_CURSOR, true);
    EXPECT_FALSE(GetDeviceState(m_Window, DEVICE_STATE_CURSOR_LOCK));
    EXPECT_FALSE(GetDeviceState(m_Window, DEVICE_STATE_JOYSTICK_PRESENT));
    SetDeviceState(m_Window, (DeviceState)42, true); // ignored

    // This warning goes to standard output, whereas the library's start-up error in
    // OneWindowAtATime goes to standard error. The 3 in the text is DEVICE_STATE_ACCELEROMETER.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GetDeviceState(m_Window, DEVICE_STATE_ACCELEROMETER));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("WARNING:PLATFORM: Unable to get device state (3), unknown state."));

    float x, y, z;
    // False because the accelerometer has not been switched on yet; the same call succeeds after
    // the next line.
    EXPECT_FALSE(GetAcceleration(m_Window, &x, &y, &z));
    SetDeviceState(m_Window, DEVICE_STATE_ACCELEROMETER, true);
    EXPECT_TRUE(GetAcceleration(m_Window, &x, &y, &z));
}

TEST_F(Window, DispatchersReachTheEngineCallbacks)
{
    WindowCreateParams params = Params(PLATFORM_GRAPHICS_API_METAL);
    int may_close = 0;
    params.m_CloseCallback = Host::OnClose;
    params.m_CloseCallbackUserData = &may_close;
    params.m_ResizeCallback = Host::OnResize;
    ASSERT_EQ(PLATFORM_RESULT_OK, OpenWindow(m_Window, params));
    // Drops anything logged while opening, so the list below holds only the resize caused by
    // SetWindowSize.
    Log().clear();

    EXPECT_EQ(0, vwintest::CallWindowClose());
    // The callback holds the address of this local, so the new answer counts from the next close
    // request.
    may_close = 1;
    EXPECT_EQ(1, vwintest::CallWindowClose());

    SetWindowSize(m_Window, 100, 100); // no effect on the size; reported anyway
    std::vector<std::string> expected = {"resize 640x480"};
    EXPECT_EQ(expected, Log());

    g_Chars.clear();
    SetKeyboardCharCallback(m_Window, [](void*, int c) { g_Chars.push_back(c); }, 0);
    // A code point above 0xFFFF would arrive cut or in two parts if some step kept only 16 bits.
    vwinInjectChar(0x1F600, 1);
    // With 0 as the second argument the character must not be delivered, so the list still holds
    // one entry.
    vwinInjectChar('a', 0);
    EXPECT_EQ(std::vector<int>{0x1F600}, g_Chars);

    g_Gamepads.clear();
    SetGamepadEventCallback(m_Window, [](void*, int id, GamepadEvent e) { g_Gamepads.push_back({id, (int)e}); }, 0);
    // The library's 1 and 0 are translated to the engine's values, 1 for connected and 2 for
    // disconnected.
    vwintest::CallGamepad(3, 1);
    vwintest::CallGamepad(3, 0);
    std::vector<std::pair<int, int>> pads = {{3, GAMEPAD_EVENT_CONNECTED}, {3, GAMEPAD_EVENT_DISCONNECTED}};
    EXPECT_EQ(pads, g_Gamepads);
}

TEST_F(Window, SafeAreaWithoutAnEngineViewIsTheWholeWindow)
{
    ASSERT_EQ(PLATFORM_RESULT_OK, OpenWindow(m_Window, Params(PLATFORM_GRAPHICS_API_METAL)));
    WindowSafeArea area;
    // Makes each 32-bit field 0x7F7F7F7F, so a write by a call that returns false would show.
    memset(&area, 0x7F, sizeof(area));
    EXPECT_FALSE(GetSafeAreaiOS(m_Window, &area));
    EXPECT_EQ(0x7F7F7F7F, area.m_X); // untouched
    EXPECT_TRUE(GetSafeArea(m_Window, &area));
    EXPECT_EQ(0, area.m_X);
    EXPECT_EQ(0, area.m_Y);
    EXPECT_EQ(640, area.m_Width);
    EXPECT_EQ(480, area.m_Height);
    EXPECT_EQ(0, area.m_InsetTop);
    EXPECT_EQ(0, area.m_InsetBottom);
}

// In the shell ------------------------------------------------------------------

TEST(WindowInShell, SwapIntervalOnlyOnTheGLPath)
{
    // The interval is what the view should hold after a request for 5, and presents is how many
    // frames one SwapBuffers adds. The Metal case expects the request to be ignored and nothing to
    // be presented.
    struct Case { PlatformGraphicsApi api; int interval; uint32_t presents; };
    const Case cases[] = {
        {PLATFORM_GRAPHICS_API_OPENGLES, 5, 1},
        {PLATFORM_GRAPHICS_API_OPENGL, 5, 1},
        {PLATFORM_GRAPHICS_API_METAL, 1, 0},
    };
    for (const Case& c : cases)
    {
        UseWindow(c.api, [&](Engine* e, HWindow w) {
            if (e->m_Frames != 1)
                return;
            SetSwapInterval(w, 5);
            EXPECT_EQ(c.interval, vwintest::ViewSwapInterval()) << c.api;
            // The counter is cumulative, so only the difference across the swap is meaningful.
            uint32_t before = UIKitStandinPresentCount();
            SwapBuffers(w);
            EXPECT_EQ(c.presents, UIKitStandinPresentCount() - before) << c.api;
            Note("checked");
        });
        RunShell(HeadlessParams(2), {});
        // The checks live in the frame hook and would pass unnoticed if no frame ran; the logged
        // mark proves that they were reached.
        EXPECT_NE(-1, Find("checked")) << c.api;
    }
}

TEST(WindowInShell, FocusAndResizeReachTheEngine)
{
    UseWindow(PLATFORM_GRAPHICS_API_OPENGLES, [](Engine* e, HWindow w) {
        // Polling before the note fixes the order in the log: a resize raised by the poll comes
        // before "frame polled".
        PollEvents(w);
        Note("frame polled");
    });
    // The first argument is the frame of the event. The resign at 3 gives "focus 0" and no third
    // frame before "destroy".
    UIKitEvent area = Event(2, UIKIT_EVENT_SAFE_AREA);
    area.m_SafeArea.m_Top = 10;
    RunShell(HeadlessParams(4), {area, Event(3, UIKIT_EVENT_SCENE_RESIGN)});
    // The resize comes from the safe-area change at the poll of frame 2.
    std::vector<std::string> expected = {"app_create", "create quarrytide", "focus 1", "frame 1", "frame polled",
                                         "frame 2", "resize 640x960", "frame polled", "focus 0", "destroy"};
    EXPECT_EQ(expected, Log());
}

TEST(WindowInShell, SafeAreaFromTheViewInsets)
{
    // The expected values follow the field order x, y, width, height, then left, top, right and
    // bottom insets. At scale 3 the screen is 390 x 3 = 1170 by 844 x 3 = 2532 pixels, and the
    // insets are 44 x 3 = 132 and 34 x 3 = 102. That leaves a height of 2298 starting at y = 102.
    // Without inset support the whole window is expected.
    struct Case { bool supported; WindowSafeArea expected; };
    const Case cases[] = {
        {true, {0, 102, 1170, 2298, 0, 132, 0, 102}},
        {false, {0, 0, 1170, 2532, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        UseWindow(PLATFORM_GRAPHICS_API_METAL, [&](Engine* e, HWindow w) {
            WindowSafeArea area;
            EXPECT_TRUE(GetSafeArea(w, &area));
            // Comparing bytes works because the record is eight 32-bit integers with no padding;
            // on a mismatch the actual fields are printed.
            EXPECT_EQ(0, memcmp(&c.expected, &area, sizeof(area)))
                << area.m_X << " " << area.m_Y << " " << area.m_Width << " " << area.m_Height << " insets "
                << area.m_InsetLeft << " " << area.m_InsetTop << " " << area.m_InsetRight << " " << area.m_InsetBottom;
            Note("checked");
        });
        // A 390x844-point screen at scale 3, insets top 44 and bottom 34.
        UIKitStandinParams params = HeadlessParams(2);
        params.m_ScreenWidth = 390;
        params.m_ScreenHeight = 844;
        params.m_ScreenScale = 3;
        params.m_SafeArea.m_Top = 44;
        params.m_SafeArea.m_Bottom = 34;
        params.m_SafeAreaSupported = c.supported;
        RunShell(params, {});
        EXPECT_NE(-1, Find("checked")) << c.supported;
    }
}

TEST(WindowInShell, TouchDataInSlotOrder)
{
    UseWindow(PLATFORM_GRAPHICS_API_OPENGLES, [](Engine* e, HWindow w) {
        TouchData touches[16];
        // Stands before the frame check because reading advances the touch phases, so it is called
        // in every frame.
        uint32_t count = GetTouchData(w, touches, 16);
        if (e->m_Frames != 2)
            return;
        // A failure returns from the lambda only, so "checked" is never logged and the test fails
        // at its end as well.
        ASSERT_EQ(3u, count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Touches created with the numbers 7, 8 and 9 come out as 0, 1 and 2.
            EXPECT_EQ((int32_t)i, touches[i].m_Id);
            EXPECT_EQ(0, touches[i].m_Phase);
            EXPECT_EQ(1, touches[i].m_TapCount);
            // Positions are doubled from points to pixels: x of 0, 20 and 40 becomes 0, 40 and 80,
            // and y of 100 becomes 200.
            EXPECT_EQ(40 * (int32_t)i, touches[i].m_X);
            EXPECT_EQ(200, touches[i].m_Y);
        }
        int32_t x = 0, y = 0;
        GetMousePosition(w, &x, &y);
        // The mouse is at the first touch, x = 0, and not at the latest one, x = 80.
        EXPECT_EQ(0, x);
        EXPECT_EQ(1, GetMouseButton(w, PLATFORM_MOUSE_BUTTON_LEFT));
        Note("checked");
    });
    RunShell(HeadlessParams(3), {Touch(2, 7, UIKIT_TOUCH_BEGAN, 0, 100), Touch(2, 8, UIKIT_TOUCH_BEGAN, 20, 100),
                                 Touch(2, 9, UIKIT_TOUCH_BEGAN, 40, 100)});
    EXPECT_NE(-1, Find("checked"));
}

namespace
{
    void ReadPixel(uint8_t rgba[4])
    {
        // Reads from whichever framebuffer is bound, so the caller binds its target first. One
        // RGBA pixel fills the four bytes exactly.
        glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
}

TEST(WindowInShell, DrawIntoTheDefaultFramebuffer)
{
    UseWindow(PLATFORM_GRAPHICS_API_OPENGLES, [](Engine* e, HWindow w) {
        uint32_t framebuffer = OpenGLGetDefaultFramebufferId();
        // Here the default framebuffer is an object with its own name, so code that binds 0 would
        // not draw into the view.
        ASSERT_NE(0u, framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // The colours are multiples of 1/255, so the bytes can be compared exactly: 0.2 x 255 =
        // 51, 0.4 x 255 = 102, 0.8 x 255 = 204.
        glClearColor(0.2f, 0.4f, 0.8f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        uint8_t rgba[4] = {0};
        ReadPixel(rgba);
        EXPECT_EQ(51, rgba[0]);
        EXPECT_EQ(102, rgba[1]);
        EXPECT_EQ(204, rgba[2]);
        EXPECT_EQ(255, rgba[3]);
        EXPECT_EQ(GL_NO_ERROR, glGetError());
        // Swapped only after the read, because the contents need not survive presentation.
        SwapBuffers(w);
        Note("checked");
    });
    RunShell(HeadlessParams(2), {});
    EXPECT_NE(-1, Find("checked"));
}

TEST(WindowInShell, AuxiliaryContextSharesObjectsAcrossThreads)
{
    UseWindow(PLATFORM_GRAPHICS_API_OPENGLES, [](Engine* e, HWindow w) {
        EXPECT_EQ(1u, GetWindowStateParam(w, WINDOW_STATE_AUX_CONTEXT));
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        const uint8_t zero[4] = {0, 0, 0, 0};
        // Allocates the storage that the worker's glTexSubImage2D needs, and fills it with zeros
        // so that the final colour can come only from the worker.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, zero);
        // Completes the texture's creation before another context uses it.
        glFinish();

        // The upload worker: its own thread, the auxiliary context.
        std::thread worker([w, texture] {
            void* context = AcquireAuxContext(w);
            const uint8_t pixel[4] = {10, 20, 30, 255};
            // Bindings belong to a context, so the texture bound on the main thread has to be
            // bound again here.
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            // Waits until the upload is done while the context is still current; the main thread
            // reads the texture straight after the join.
            glFinish();
            UnacquireAuxContext(w, context);
        });
        worker.join();

        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // GL ES cannot read a texture back directly, so it is attached to a temporary framebuffer
        // and read from there.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        uint8_t rgba[4] = {0};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        EXPECT_EQ(10, rgba[0]);
        EXPECT_EQ(20, rgba[1]);
        EXPECT_EQ(30, rgba[2]);
        // Binds the view's framebuffer before the temporary one is deleted, since deleting a bound
        // framebuffer falls back to binding 0, which is not the view's. This hook has no frame
        // check, so it also cleans up its objects on each run.
        glBindFramebuffer(GL_FRAMEBUFFER, OpenGLGetDefaultFramebufferId());
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
        EXPECT_EQ(GL_NO_ERROR, glGetError());
        Note("checked");
    });
    RunShell(HeadlessParams(2), {});
    EXPECT_NE(-1, Find("checked"));
}
