// Injected input against a device input context over a scripted window: the
// window's state is polled first each frame, as the engine does, then the
// queued events write theirs.

#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dlib/hash.h"
#include "hid_test_platform.h"
#include "uiprobe_input.h"

namespace
{
    // Steps injected input frame by frame and checks what a reader of the HID state would see. The
    // fixture's tests queue requests and then call Step, which polls the window, runs the queued
    // events for dt seconds and gathers touch, mouse, key and text state into one Frame. The event
    // queue is global and outlives a test, so TearDown drains it while the context still exists.
    struct Frame
    {
        int32_t     m_TouchX = -1;
        int32_t     m_TouchY = -1;
        int32_t     m_Phase = -1;  // of the injected touch, -1 without one
        bool        m_Left = false;
        bool        m_Right = false;
        int32_t     m_MouseX = 0;
        bool        m_Enter = false;
        std::string m_Text;
    };

    class UiProbeInput : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            dmUiProbe::InitInput();
            // A touch of the window's own keeps the touch device connected;
            // the injected one comes after it.
            m_Platform.m_Window.AddTouch(1, 1, dmHID::PHASE_STATIONARY, 5);
            m_Context = m_Platform.NewContext();
            ASSERT_TRUE(dmHID::Init(m_Context));
        }

        void TearDown() override
        {
            // A step of one second outlasts the waits used in these tests. The limit of 100 keeps
            // an event that never finishes from hanging the run; the check below then fails
            // instead.
            for (int i = 0; i < 100 && dmUiProbe::QueuedInputEvents() > 0; ++i)
                Step(1.0f);
            EXPECT_EQ(0u, dmUiProbe::QueuedInputEvents());
            dmHID::Final(m_Context);
            dmHID::DeleteContext(m_Context);
        }

        Frame Step(float dt)
        {
            // The poll must come first: done after the injection, it could replace the injected
            // state before it is read.
            dmHID::Update(m_Context);
            dmUiProbe::UpdateInput(m_Context, dt);
            Frame f;
            dmHID::TouchDevicePacket touches;
            // Index 0 is the window's own touch from SetUp and index 1 the injected one. With a
            // single touch the fields keep their -1.
            if (dmHID::GetTouchDevicePacket(dmHID::GetTouchDevice(m_Context, 0), &touches) && touches.m_TouchCount > 1)
            {
                f.m_TouchX = touches.m_Touches[1].m_X;
                f.m_TouchY = touches.m_Touches[1].m_Y;
                f.m_Phase = touches.m_Touches[1].m_Phase;
            }
            dmHID::MousePacket mouse;
            EXPECT_TRUE(dmHID::GetMousePacket(dmHID::GetMouse(m_Context, 0), &mouse));
            f.m_Left = dmHID::GetMouseButton(&mouse, dmHID::MOUSE_BUTTON_LEFT);
            f.m_Right = dmHID::GetMouseButton(&mouse, dmHID::MOUSE_BUTTON_RIGHT);
            f.m_MouseX = mouse.m_PositionX;
            dmHID::KeyboardPacket keys;
            EXPECT_TRUE(dmHID::GetKeyboardPacket(dmHID::GetKeyboard(m_Context, 0), &keys));
            f.m_Enter = dmHID::GetKey(&keys, dmHID::KEY_ENTER);
            dmHID::TextPacket text;
            if (dmHID::GetTextPacket(m_Context, &text))
                f.m_Text.assign(text.m_Text, text.m_Size);
            return f;
        }

        hidtest::TestPlatform m_Platform;
        dmHID::HContext       m_Context;
    };
}

TEST(UiProbeKeys, NamesMapToTheEngineKeys)
{
    // This test does not use the fixture, so it has to fill the key table itself.
    dmUiProbe::InitInput();
    // name, key
    const struct
    {
        const char* m_Name;
        uint32_t    m_Key;
    } cases[] = {
        {"KEY_SPACE", dmHID::KEY_SPACE}, {"KEY_0", '0'},   {"KEY_Z", 'Z'},   {"KEY_TILDE", '~'},
        {"KEY_ESC", dmHID::KEY_ESC},     {"KEY_F12", dmHID::KEY_F12},       {"KEY_ENTER", dmHID::KEY_ENTER},
        {"KEY_KP_9", dmHID::KEY_KP_9},   {"KEY_MENU", 311}, {"KEY_BACK", 312}, {"KEY_NOPE", dmUiProbe::NO_KEY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Key, dmUiProbe::HashToKey(dmHashString64(c.m_Name))) << c.m_Name;
    // One past KEY_BACK, the highest key in the table, so it cannot be mistaken for a mapped key.
    EXPECT_EQ(313u, dmUiProbe::NO_KEY);
}

TEST_F(UiProbeInput, ClicksPressInOneUpdateAndReleaseInTheNext)
{
    // button, pressed flag read from the frame
    const struct
    {
        uint32_t m_Button;
        // Member pointers let each row name the Frame flag that must be set and the one that must
        // stay clear.
        bool Frame::*m_Pressed;
        bool Frame::*m_Other;
    } cases[] = {
        {dmHID::MOUSE_BUTTON_LEFT, &Frame::m_Left, &Frame::m_Right},
        {dmHID::MOUSE_BUTTON_RIGHT, &Frame::m_Right, &Frame::m_Left},
    };
    for (const auto& c : cases)
    {
        dmUiProbe::Click(c.m_Button, 100, 200);
        Frame down = Step(1 / 60.0f);
        EXPECT_EQ(dmHID::PHASE_BEGAN, down.m_Phase);
        EXPECT_EQ(100, down.m_TouchX);
        EXPECT_EQ(200, down.m_TouchY);
        EXPECT_TRUE(down.*c.m_Pressed);
        EXPECT_FALSE(down.*c.m_Other);
        // The click has duration 0, so the 1/60 s elapsed by now is enough to release it.
        Frame up = Step(1 / 60.0f);
        EXPECT_EQ(dmHID::PHASE_ENDED, up.m_Phase);
        EXPECT_FALSE(up.*c.m_Pressed);
        // The event leaves the queue in the same update that writes its release.
        EXPECT_EQ(0u, dmUiProbe::QueuedInputEvents());
    }
}

TEST_F(UiProbeInput, SwipeMovesAlongTheLineOverItsDuration)
{
    dmUiProbe::Swipe(0, 0, 100, 0, 1.0f);
    std::vector<int32_t> xs;
    Frame f;
    // A fresh Frame has phase -1, so the loop is entered; the limit of 20 ends it if no release
    // comes.
    for (int i = 0; i < 20 && f.m_Phase != dmHID::PHASE_ENDED; ++i)
    {
        f = Step(0.1f);
        xs.push_back(f.m_TouchX);
        // The button is down on every step but the one that ends the touch.
        EXPECT_EQ(f.m_Phase != dmHID::PHASE_ENDED, f.m_Left);
    }
    std::vector<int32_t> expected = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    // The min keeps the range inside xs when the swipe ends early; the shorter list then fails the
    // comparison. Steps after the eleventh are not compared, so one more step caused by rounding
    // in the summed 0.1 s would pass.
    EXPECT_EQ(expected, std::vector<int32_t>(xs.begin(), xs.begin() + std::min(xs.size(), expected.size())));
    EXPECT_EQ(dmHID::PHASE_ENDED, f.m_Phase);
    EXPECT_EQ(100, f.m_TouchX);
}

TEST_F(UiProbeInput, LongClickHoldsUntilItsDurationPassed)
{
    dmUiProbe::LongClick(5, 6, 0.5f);
    std::vector<int32_t> phases;
    for (int i = 0; i < 4; ++i)
        phases.push_back(Step(0.2f).m_Phase);
    // The steps see 0, 0.2, 0.4 and 0.6 s elapsed; 0.6 is the first to reach the 0.5 s duration.
    EXPECT_EQ((std::vector<int32_t>{dmHID::PHASE_BEGAN, dmHID::PHASE_MOVED, dmHID::PHASE_MOVED, dmHID::PHASE_ENDED}), phases);
}

TEST_F(UiProbeInput, DoubleClickPausesBetweenItsClicks)
{
    dmUiProbe::DoubleClick(7, 8);
    std::vector<bool> left;
    for (int i = 0; i < 6; ++i)
        left.push_back(Step(0.1f).m_Left);
    // press, release, pause (0.25 s), press, release
    EXPECT_EQ((std::vector<bool>{true, false, false, false, false, true}), left);
    // The seventh update is the second release, which finishes the event.
    EXPECT_FALSE(Step(0.1f).m_Left);
    EXPECT_EQ(0u, dmUiProbe::QueuedInputEvents());
}

TEST_F(UiProbeInput, KeyEventsTypeOneCharacterOrNamedKeyPerUpdate)
{
    // text, per update: typed text or "<ENTER>" while the key is down
    const struct
    {
        const char*              m_Text;
        // Has one entry per update, even an empty one: a lone "{KEY_ENTER}" needs a second update
        // for its release. The two bytes C3 A9 are one character and so take one update.
        std::vector<std::string> m_Updates;
    } cases[] = {
        {"ab{KEY_ENTER}c", {"a", "b", "<ENTER>", "c"}},
        {"{KEY_NOPE}", {"{", "K", "E", "Y", "_", "N", "O", "P", "E", "}"}},
        {"{}x{", {"{", "}", "x", "{"}},
        {"{KEY_ENTER}", {"<ENTER>", ""}},
        {"\xc3\xa9!", {"\xc3\xa9", "!"}},
    };
    for (const auto& c : cases)
    {
        dmUiProbe::KeyEvent(c.m_Text);
        std::vector<std::string> updates;
        // Runs just as many updates as listed, so the empty queue checked below shows that the
        // text took no longer.
        for (size_t i = 0; i < c.m_Updates.size(); ++i)
        {
            Frame f = Step(1 / 60.0f);
            // Text typed while Enter is down would appear behind the marker and fail the
            // comparison.
            updates.push_back(f.m_Enter ? "<ENTER>" + f.m_Text : f.m_Text);
        }
        EXPECT_EQ(c.m_Updates, updates) << c.m_Text;
        EXPECT_EQ(0u, dmUiProbe::QueuedInputEvents()) << c.m_Text;
    }
    dmUiProbe::KeyEvent("");
    EXPECT_EQ(0u, dmUiProbe::QueuedInputEvents());
}

TEST_F(UiProbeInput, EventsQueuedTogetherActInTheSameUpdates)
{
    dmUiProbe::Click(dmHID::MOUSE_BUTTON_RIGHT, 1, 1);
    dmUiProbe::KeyEvent("q");
    // One step is enough to see both, as they are not run in turn. The click's release is still
    // due and is left to TearDown.
    Frame f = Step(1 / 60.0f);
    EXPECT_TRUE(f.m_Right);
    EXPECT_EQ("q", f.m_Text);
}
