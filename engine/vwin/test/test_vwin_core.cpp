// The windowing core on its own: hints and context checks, window sizes and
// parameters, keys, mouse buttons, characters, touch reads, features, the
// accelerometer and the GL string helpers. The window opens on the
// Metal-layer path, which needs no engine view.

#include "shell_harness.h"

#include "coremotion/shell_motion.h"
#include "vwin/vwin_internal.h"

#include <gtest/gtest.h>

namespace
{
    // Hints are stored from VWIN_HINT_FIRST upwards, so the index is the difference. Nothing
    // checks the range: pass real hint constants only.
    int Hint(int hint)
    {
        return _vwinLibrary.hints[hint - VWIN_HINT_FIRST];
    }

    // Wraps each test in its own vwinInit and vwinTerminate. The shell parameters go in before
    // vwinInit because init reads them: it fails when they say OpenGL ES is unavailable.
    class Core : public testing::Test
    {
    protected:
        void SetUp() override
        {
            UIKitStandinParams params = shelltest::HeadlessParams(0);
            UIKitStandinSetParams(&params);
            // A fatal failure in SetUp makes GoogleTest skip the test body, but TearDown still
            // runs.
            ASSERT_TRUE(vwinInit());
        }

        void TearDown() override
        {
            // Many tests return without closing their window, so this call also has to work while
            // one is open.
            vwinTerminate();
        }

        void Open(int width = 0, int height = 0)
        {
            // Must be set before every open, not once per test: an open that passes the context
            // checks resets the hints, and the client API with them.
            vwinOpenWindowHint(VWIN_CLIENT_API, VWIN_NO_API);
            // ASSERT_TRUE returns from Open only. After a failed open the calling test carries on,
            // and its later checks fail too.
            ASSERT_TRUE(vwinOpenWindow(width, height, 8, 8, 8, 8, 32, 8, VWIN_WINDOW));
        }
    };

    // One log shared by all the handlers below; what a pair holds depends on the handler that
    // added it. It outlives a test, so each test clears it before counting calls.
    std::vector<std::pair<int, int>> g_Calls;
    void OnKey(int key, int action) { g_Calls.push_back({key, action}); }
    void OnButton(int button, int action) { g_Calls.push_back({button, action}); }
    void OnChar(int code_point, int action) { g_Calls.push_back({code_point, action}); }
    void OnMousePos(int x, int y) { g_Calls.push_back({x, y}); }
    void OnSize(int w, int h) { g_Calls.push_back({w, h}); }
}

TEST_F(Core, DefaultSizes)
{
    struct Case { int width, height, expect_width, expect_height; };
    // A size that is zero or negative counts as not given. With neither given the window is
    // 640x480; with one given the other follows at 4:3, so width 800 gives 800 * 3 / 4 = 600, and
    // height 301 gives 301 * 4 / 3 = 401.33, cut to 401.
    const Case cases[] = {
        {0, 0, 640, 480},
        {800, 0, 800, 600},
        {0, 600, 800, 600},
        {-5, 301, 401, 301}, // truncating
        {1024, 768, 1024, 768},
    };
    for (const Case& c : cases)
    {
        Open(c.width, c.height);
        int w = 0, h = 0;
        vwinGetWindowSize(&w, &h);
        EXPECT_EQ(c.expect_width, w) << c.width << "x" << c.height;
        EXPECT_EQ(c.expect_height, h) << c.width << "x" << c.height;
        vwinCloseWindow();
        EXPECT_EQ(c.expect_width, g_Savewin.width); // the record is saved on close
    }
}

TEST_F(Core, ContextRequestChecks)
{
    // A rejected request returns 0 and keeps the hints; an accepted one
    // resets them (here the open then fails: there is no engine view).
    struct Case { int major, minor, profile, forward; bool rejected; };
    // The pairs sit on both sides of each limit: 1.5, 2.1 and 3.3 are the last minor versions
    // accepted for their major, a core profile needs at least 3.2, and forward compatibility needs
    // at least 3.0.
    const Case cases[] = {
        {1, 6, 0, 0, true},  {1, 5, 0, 0, false},
        {2, 2, 0, 0, true},  {2, 1, 0, 0, false},
        {3, 4, 0, 0, true},  {3, 3, 0, 0, false},
        {3, 1, VWIN_OPENGL_CORE_PROFILE, 0, true}, {3, 2, VWIN_OPENGL_CORE_PROFILE, 0, false},
        {2, 0, 0, 1, true},  {3, 0, 0, 1, false},
        {4, 6, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        vwinOpenWindowHint(VWIN_CLIENT_API, VWIN_OPENGL_API);
        vwinOpenWindowHint(VWIN_OPENGL_VERSION_MAJOR, c.major);
        vwinOpenWindowHint(VWIN_OPENGL_VERSION_MINOR, c.minor);
        vwinOpenWindowHint(VWIN_OPENGL_PROFILE, c.profile);
        vwinOpenWindowHint(VWIN_OPENGL_FORWARD_COMPAT, c.forward);
        // Both kinds of request fail here, so the return value cannot tell them apart; the hints
        // left behind do.
        EXPECT_FALSE(vwinOpenWindow(0, 0, 8, 8, 8, 8, 32, 8, VWIN_WINDOW));
        // For major version 1 this line proves nothing, since the reset value is also 1. The
        // client API check after it decides those cases.
        EXPECT_EQ(c.rejected ? c.major : 1, Hint(VWIN_OPENGL_VERSION_MAJOR)) << c.major << "." << c.minor;
        EXPECT_EQ(c.rejected ? VWIN_OPENGL_API : 0, Hint(VWIN_CLIENT_API)) << c.major << "." << c.minor;
        // A rejected request leaves its hints in place; clearing them starts the next case from
        // the defaults.
        _vwinClearWindowHints();
    }
    EXPECT_FALSE(vwinGetWindowParam(VWIN_OPENED));
}

TEST_F(Core, BadModeResetsHintsAndFails)
{
    vwinOpenWindowHint(VWIN_FSAA_SAMPLES, 4);
    vwinOpenWindowHint(0x2001B, 9); // not a hint: ignored
    // Unlike a rejected context request, a bad mode fails with the hints already reset: the sample
    // count set to 4 reads 0 afterwards.
    EXPECT_FALSE(vwinOpenWindow(0, 0, 8, 8, 8, 8, 32, 8, 0x10003));
    EXPECT_EQ(0, Hint(VWIN_FSAA_SAMPLES));
    EXPECT_EQ(1, Hint(VWIN_OPENGL_VERSION_MAJOR));
}

TEST_F(Core, ParametersWhileOpenAndClosed)
{
    EXPECT_EQ(0, vwinGetWindowParam(VWIN_OPENED));
    Open();
    EXPECT_EQ(1, vwinGetWindowParam(VWIN_OPENED));
    EXPECT_EQ(1, vwinGetWindowParam(VWIN_ACTIVE));
    EXPECT_EQ(1, vwinGetWindowParam(VWIN_ICONIFIED)); // no active scene
    EXPECT_EQ(VWIN_NO_API, vwinGetWindowParam(VWIN_CLIENT_API));
    // An unknown parameter reads 0 even while a window is open.
    EXPECT_EQ(0, vwinGetWindowParam(0x2001B));
    // Callback setters: the size callback is called at once.
    g_Calls.clear();
    vwinSetWindowSizeCallback(OnSize);
    ASSERT_EQ(1u, g_Calls.size());
    // The immediate call hands over the current size, so a caller need not ask for it separately.
    EXPECT_EQ(std::make_pair(640, 480), g_Calls[0]);
    EXPECT_EQ(1, vwinSetCharCallback(OnChar));
    vwinCloseWindow();
    EXPECT_EQ(0, vwinGetWindowParam(VWIN_ACTIVE));
    // The character, marked text and gamepad setters return 0 without a window. The device
    // callback does not depend on one, so its setter still returns 1.
    EXPECT_EQ(0, vwinSetCharCallback(OnChar));
    EXPECT_EQ(0, vwinSetMarkedTextCallback(0));
    EXPECT_EQ(0, vwinSetGamepadCallback(0));
    EXPECT_EQ(1, vwinSetDeviceChangedCallback(0));
}

TEST_F(Core, StickyKeys)
{
    Open();
    // Sticky off: a press and release before the read is lost.
    _vwinInputKey('A', VWIN_PRESS);
    EXPECT_EQ(VWIN_PRESS, vwinGetKey('A'));
    _vwinInputKey('A', VWIN_RELEASE);
    EXPECT_EQ(VWIN_RELEASE, vwinGetKey('A'));
    _vwinInputKey('B', VWIN_PRESS);
    _vwinInputKey('B', VWIN_RELEASE);
    EXPECT_EQ(VWIN_RELEASE, vwinGetKey('B'));

    // Sticky on: it reads down once, then up.
    vwinEnable(VWIN_STICKY_KEYS);
    _vwinInputKey('B', VWIN_PRESS);
    _vwinInputKey('B', VWIN_RELEASE);
    // With sticky keys on, the release is held back until a read has seen the press. That read
    // also clears it, so the next one returns the release.
    EXPECT_EQ(VWIN_PRESS, vwinGetKey('B'));
    EXPECT_EQ(VWIN_RELEASE, vwinGetKey('B'));

    // Disabling sticky keys drops a stuck key.
    _vwinInputKey('C', VWIN_PRESS);
    _vwinInputKey('C', VWIN_RELEASE);
    vwinDisable(VWIN_STICKY_KEYS);
    EXPECT_EQ(VWIN_RELEASE, vwinGetKey('C'));

    // Keys outside the table must be dropped on input and read as 0, since a key code is not
    // checked by the caller.
    _vwinInputKey(VWIN_KEY_LAST + 1, VWIN_PRESS);
    EXPECT_EQ(0, vwinGetKey(VWIN_KEY_LAST + 1));
    EXPECT_EQ(0, vwinGetKey(-1));
}

TEST_F(Core, KeyCallbackAndRepeat)
{
    Open();
    vwinSetKeyCallback(OnKey);
    g_Calls.clear();
    _vwinInputKey(VWIN_KEY_ENTER, VWIN_PRESS);
    _vwinInputKey(VWIN_KEY_ENTER, VWIN_PRESS); // repeat off: not reported
    _vwinInputKey(VWIN_KEY_ENTER, VWIN_RELEASE);
    _vwinInputKey(VWIN_KEY_ENTER, VWIN_RELEASE); // not down: ignored
    vwinEnable(VWIN_KEY_REPEAT);
    _vwinInputKey(VWIN_KEY_ENTER, VWIN_PRESS);
    _vwinInputKey(VWIN_KEY_ENTER, VWIN_PRESS);
    // Six events give four calls: the first press and its release, then both presses once repeat
    // is on. VWIN_KEY_ENTER is 294.
    std::vector<std::pair<int, int>> expected = {{294, 1}, {294, 0}, {294, 1}, {294, 1}};
    EXPECT_EQ(expected, g_Calls);
    vwinCloseWindow();
    // The key was still down when the window closed, yet it reads as up afterwards.
    EXPECT_EQ(0, vwinGetKey(VWIN_KEY_ENTER));
}

TEST_F(Core, MouseButtonClickBetweenReads)
{
    Open();
    vwinSetMouseButtonCallback(OnButton);
    g_Calls.clear();
    _vwinInputMouseClick(0, VWIN_PRESS);
    _vwinInputMouseClick(0, VWIN_RELEASE);
    _vwinInputMouseClick(0, VWIN_PRESS); // ignored until read, callback included
    // Sticky buttons are off here, yet a click that began and ended between two reads still reads
    // as pressed once. The callback has already had both the press and the release.
    EXPECT_EQ(VWIN_PRESS, vwinGetMouseButton(0));
    EXPECT_EQ(VWIN_RELEASE, vwinGetMouseButton(0));
    std::vector<std::pair<int, int>> expected = {{0, 1}, {0, 0}};
    EXPECT_EQ(expected, g_Calls);

    // A release of a button that is not down: sticky buttons keep it once.
    vwinEnable(VWIN_STICKY_MOUSE_BUTTONS);
    _vwinInputMouseClick(1, VWIN_RELEASE);
    EXPECT_EQ(VWIN_PRESS, vwinGetMouseButton(1));
    EXPECT_EQ(VWIN_RELEASE, vwinGetMouseButton(1));
    // A press of button 8 is dropped, so it reads as up.
    _vwinInputMouseClick(8, VWIN_PRESS);
    EXPECT_EQ(0, vwinGetMouseButton(8));
}

TEST_F(Core, CharacterFilter)
{
    Open();
    vwinSetCharCallback(OnChar);
    g_Calls.clear();
    // Values on both sides of each edge: below 32 and from 127 to 159 are control characters and
    // are dropped. The last one needs more than 16 bits and must arrive whole, as one call.
    const int code_points[] = {31, 32, 126, 127, 159, 160, 0x1F600};
    for (int c : code_points)
    {
        // Releases are never reported, so each accepted character appears once in the log, with
        // action 1.
        _vwinInputChar(c, VWIN_RELEASE);
        _vwinInputChar(c, VWIN_PRESS);
    }
    std::vector<std::pair<int, int>> expected = {{32, 1}, {126, 1}, {160, 1}, {0x1F600, 1}};
    EXPECT_EQ(expected, g_Calls);
}

namespace
{
    // Puts a touch into a slot as the engine view would.
    void Occupy(int slot, int phase, void* reference)
    {
        // A non-null reference marks the slot as taken; the tests pass addresses of locals just to
        // have distinct values. Id is left alone, because opening the window sets it to the slot's
        // index.
        _vwinInput.Touch[slot].Reference = reference;
        _vwinInput.Touch[slot].Phase = phase;
        _vwinInput.Touch[slot].X = slot * 10;
    }

    // Reading is not passive: each call moves the touches on to their next phase, so the order and
    // number of calls matter. The capacity must not exceed VWIN_MAX_TOUCH, the size of the local
    // array.
    std::vector<std::pair<int, int>> Read(int capacity = VWIN_MAX_TOUCH)
    {
        VWINTouch touches[VWIN_MAX_TOUCH];
        int count = -1;
        EXPECT_EQ(1, vwinGetTouch(touches, capacity, &count));
        std::vector<std::pair<int, int>> out; // (id, phase)
        for (int i = 0; i < count; ++i)
            out.push_back({touches[i].Id, touches[i].Phase});
        return out;
    }
}

TEST_F(Core, TouchReadsAdvancePhases)
{
    Open();
    int a, b, c;
    typedef std::vector<std::pair<int, int>> Touches;

    // Began and ended before the first read: once began, once ended, then free.
    Occupy(0, VWIN_PHASE_TAPPED, &a);
    // Phases in the expected pairs are 0 began, 1 moved, 2 stationary, 3 ended and 4 cancelled. A
    // tapped touch is stored as one phase but reported as 0, then as 3.
    EXPECT_EQ((Touches{{0, 0}}), Read());
    EXPECT_EQ((Touches{{0, 3}}), Read());
    EXPECT_EQ(Touches{}, Read());
    EXPECT_EQ(VWIN_PHASE_IDLE, _vwinInput.Touch[0].Phase);

    // Began becomes stationary; moved stays.
    Occupy(2, VWIN_PHASE_BEGAN, &a);
    Occupy(5, VWIN_PHASE_MOVED, &b);
    EXPECT_EQ((Touches{{2, 0}, {5, 1}}), Read());
    EXPECT_EQ((Touches{{2, 2}, {5, 1}}), Read());

    // One cancel ends every touch: reported with their phases, then all
    // ended, then none.
    Occupy(5, VWIN_PHASE_CANCELLED, &b);
    Occupy(7, VWIN_PHASE_BEGAN, &c);
    // Slot 2 is still held from the step before, so it reads 2 here and is ended by the cancel in
    // slot 5, as is slot 7, which has only just begun.
    EXPECT_EQ((Touches{{2, 2}, {5, 4}, {7, 0}}), Read());
    EXPECT_EQ((Touches{{2, 3}, {5, 3}, {7, 3}}), Read());
    EXPECT_EQ(Touches{}, Read());

    // A short buffer takes the first touches, but every slot advances.
    Occupy(1, VWIN_PHASE_ENDED, &a);
    Occupy(3, VWIN_PHASE_ENDED, &b);
    EXPECT_EQ((Touches{{1, 3}}), Read(1));
    // Slot 3 did not fit into the one-element buffer, yet it was freed by that read, so its end is
    // never reported.
    EXPECT_EQ(Touches{}, Read());

    vwinCloseWindow();
    int count = -1;
    VWINTouch t;
    EXPECT_EQ(0, vwinGetTouch(&t, 1, &count));
    // The count is written even when the read fails, so a caller that loops over it sees no
    // touches.
    EXPECT_EQ(0, count);
}

TEST_F(Core, OpeningFreesEveryTouchSlot)
{
    int a;
    Open();
    Occupy(4, VWIN_PHASE_MOVED, &a);
    // The touch and the key are left held on purpose, to show that neither carries over into the
    // next window.
    _vwinInputKey('Q', VWIN_PRESS);
    vwinCloseWindow();
    Open();
    for (int i = 0; i < VWIN_MAX_TOUCH; ++i)
    {
        EXPECT_EQ(nullptr, _vwinInput.Touch[i].Reference);
        EXPECT_EQ(VWIN_PHASE_IDLE, _vwinInput.Touch[i].Phase);
        EXPECT_EQ(i, _vwinInput.Touch[i].Id);
    }
    EXPECT_EQ(0, vwinGetKey('Q'));
}

TEST_F(Core, MouseCursorLockAndRecentre)
{
    Open(200, 100);
    vwinSetMousePosCallback(OnMousePos);
    g_Calls.clear();
    EXPECT_EQ(0, vwinGetMouseLocked());
    // Turning the cursor off is what locks the mouse; turning it on again unlocks it and moves the
    // position to the window's centre.
    vwinDisable(VWIN_MOUSE_CURSOR);
    EXPECT_EQ(1, vwinGetMouseLocked());
    vwinEnable(VWIN_MOUSE_CURSOR);
    EXPECT_EQ(0, vwinGetMouseLocked());
    int x = 0, y = 0;
    vwinGetMousePos(&x, &y);
    EXPECT_EQ(100, x);
    EXPECT_EQ(50, y);
    // Half of 200x100 is (100, 50). Only the unlock reports a position; the lock before it adds no
    // call.
    std::vector<std::pair<int, int>> expected = {{100, 50}};
    EXPECT_EQ(expected, g_Calls);
    // Unchanged position: no callback.
    vwinDisable(VWIN_MOUSE_CURSOR);
    vwinEnable(VWIN_MOUSE_CURSOR);
    EXPECT_EQ(1u, g_Calls.size());
}

TEST_F(Core, AccelerometerRepeatsTheLastReading)
{
    float x = 9, y = 9, z = 9;
    EXPECT_EQ(0, vwinGetAcceleration(&x, &y, &z));
    vwinAccelerometerEnable();
    // Once enabled, a read succeeds before any sample has arrived and overwrites the 9s with zero.
    EXPECT_EQ(1, vwinGetAcceleration(&x, &y, &z));
    EXPECT_EQ(0.0f, x);
    CMMotionStandinPushAcceleration(0.5, -1.0, 0.25);
    EXPECT_EQ(1, vwinGetAcceleration(&x, &y, &z));
    // The pushed values are exact in binary, so narrowing them from double to float keeps them
    // equal.
    EXPECT_EQ(0.5f, x);
    EXPECT_EQ(-1.0f, y);
    EXPECT_EQ(0.25f, z);
    EXPECT_EQ(1, vwinGetAcceleration(&x, &y, &z));
    EXPECT_EQ(-1.0f, y);
}

TEST(CoreLibrary, InitFailsWithoutOpenGLES)
{
    UIKitStandinParams params = shelltest::HeadlessParams(0);
    // Uses no fixture, because the fixture's SetUp requires vwinInit to succeed.
    params.m_OpenGLESAvailable = 0;
    UIKitStandinSetParams(&params);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, vwinInit());
    EXPECT_EQ("vwinInit failing because you aren't linked to OpenGL\n", testing::internal::GetCapturedStderr());
    params.m_OpenGLESAvailable = 1;
    UIKitStandinSetParams(&params);
    EXPECT_EQ(1, vwinInit());
    // A repeated init while the library is already running succeeds as well.
    EXPECT_EQ(1, vwinInit());
    vwinTerminate();
    EXPECT_EQ(0, vwinOpenWindow(0, 0, 8, 8, 8, 8, 32, 8, VWIN_WINDOW));
}

TEST(CoreGL, VersionStrings)
{
    struct Case { const char* text; int major, minor, revision; };
    // Leading text is skipped and missing parts become 0. In the first case the revision stays 0:
    // the digits of the later 22.3.6 must not be picked up.
    const Case cases[] = {
        {"OpenGL ES 3.2 Mesa 22.3.6", 3, 2, 0},
        {"2.1.5 vendor", 2, 1, 5},
        {"4", 4, 0, 0},
        {"OpenGL ES 3.0.1", 3, 0, 1},
        {"", 0, 0, 0},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Starting from -1 shows up an output that was never written, which a start of 0 would
        // hide in the empty and null cases.
        int major = -1, minor = -1, revision = -1;
        _vwinParseGLVersion(c.text, &major, &minor, &revision);
        EXPECT_EQ(c.major, major) << (c.text ? c.text : "null");
        EXPECT_EQ(c.minor, minor) << (c.text ? c.text : "null");
        EXPECT_EQ(c.revision, revision) << (c.text ? c.text : "null");
    }
}

TEST(CoreGL, ExtensionIsAWholeWord)
{
    // A plain substring search would accept GL_EXT_blend_minma and EXT_blend_minmax here. A match
    // counts only when a blank or an end of the list bounds it on both sides.
    const char* list = "GL_OES_depth24 GL_EXT_blend_minmax GL_OES_depth24_stencil8 GL_KHR_debug";
    struct Case { const char* name; int expected; };
    const Case cases[] = {
        {"GL_KHR_debug", 1},            // at the end
        {"GL_OES_depth24", 1},          // at the start, followed by a blank
        {"GL_OES_depth24_stencil8", 1}, // after a shorter match
        {"GL_EXT_blend_minma", 0},      // a prefix
        {"EXT_blend_minmax", 0},        // a suffix
        {"GL_KHR_debu", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, _vwinStringInExtensionString(c.name, list)) << c.name;
    // A null list holds no extensions, so the answer is 0.
    EXPECT_EQ(0, _vwinStringInExtensionString("GL_KHR_debug", 0));
}
