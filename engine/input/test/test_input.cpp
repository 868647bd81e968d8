/*
 * Checks how device state becomes actions: key mapping, repeat timing, mouse steps, acceleration,
 * touches, typed text, range checks and the life of bindings. A test fills a BindingData, binds
 * it, changes the fake window's state and then looks at the map returned by Frame. Keys, buttons
 * and pointer stay as set until a test changes them, so a key left down is still held in the next
 * frame. What the map does not show is read from the binding's own records.
 */
#include <string.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "input_test_util.h"

using inputtest::BindingData;
using hidtest::TestLog;

class InputTest : public inputtest::InputFixture
{
protected:
    // The code is an index into the fake window's key table, not a trigger input number; 'A'
    // serves for KEY_A, but KEY_LEFT needs 285.
    void SetKey(int32_t code, bool down) { m_Platform.m_Window.m_Keys[code] = down; }

    const dmInput::Action* Get(const char* action)
    {
        // Reads the binding's own table, so it finds an action that is bound but not active this
        // frame, and gives null for one that is not bound.
        return m_Binding->m_Actions.Get(Id(action));
    }
};

TEST_F(InputTest, KeyMapByRule)
{
    struct Case
    {
        uint32_t m_Input;
        int32_t  m_Code;
    };
    const Case cases[] =
    {
        {dmInputDDF::KEY_SPACE, ' '},
        {dmInputDDF::KEY_DOLLAR, '$'},
        {dmInputDDF::KEY_AMPERSAND, '&'},
        {dmInputDDF::KEY_0, '0'},
        {dmInputDDF::KEY_A, 'A'},
        {dmInputDDF::KEY_BACKQUOTE, '`'},
        {dmInputDDF::KEY_LBRACE, '{'},
        {dmInputDDF::KEY_TILDE, '~'},
        {dmInputDDF::KEY_ESC, 257},      // device key 256
        {dmInputDDF::KEY_ENTER, 294},
        {dmInputDDF::KEY_BACK, 326},     // device key 312
    };
    for (const Case& c : cases)
    {
        BindingData data;
        data.Key(c.m_Input, "key");
        Bind(data);
        memset(m_Platform.m_Window.m_Keys, 0, sizeof(m_Platform.m_Window.m_Keys));
        SetKey(c.m_Code, true);
        std::map<HashValue64, dmInput::Action> active = Frame();
        ASSERT_EQ(1u, active.count(Id("key"))) << c.m_Input;
        EXPECT_EQ(1.0f, active[Id("key")].m_Value);
        SetKey(c.m_Code, false);
        Frame();
    }
}

TEST_F(InputTest, HeldKeyRepeatsWithCarry)
{
    BindingData data;
    data.Key(dmInputDDF::KEY_SPACE, "jump");
    Bind(data);
    const float dt = 0.125f;

    SetKey(' ', true);
    std::map<HashValue64, dmInput::Action> active = Frame(dt);
    dmInput::Action jump = active[Id("jump")];
    EXPECT_EQ(1.0f, jump.m_Value);
    EXPECT_TRUE(jump.m_Pressed);
    EXPECT_FALSE(jump.m_Repeated);
    // The frame of the press sets the timer to the full delay and takes no time off it; the
    // countdown starts with the next frame.
    EXPECT_FLOAT_EQ(0.5f, jump.m_RepeatTimer);

    // 0.375, 0.25, 0.125 without a repeat; 0 repeats and adds the interval.
    const float timers[] = {0.375f, 0.25f, 0.125f};
    for (float timer : timers)
    {
        jump = Frame(dt)[Id("jump")];
        EXPECT_FALSE(jump.m_Pressed);
        EXPECT_FALSE(jump.m_Repeated);
        EXPECT_FLOAT_EQ(timer, jump.m_RepeatTimer);
    }
    jump = Frame(dt)[Id("jump")];
    EXPECT_TRUE(jump.m_Repeated);
    EXPECT_FLOAT_EQ(0.2f, jump.m_RepeatTimer);

    // 0.2 less one step of 0.125 leaves 0.075, still above zero; the next step reaches -0.05, and
    // adding 0.2 gives 0.15.
    jump = Frame(dt)[Id("jump")];
    EXPECT_FALSE(jump.m_Repeated);
    EXPECT_FLOAT_EQ(0.075f, jump.m_RepeatTimer);
    jump = Frame(dt)[Id("jump")];
    EXPECT_TRUE(jump.m_Repeated);
    EXPECT_FLOAT_EQ(0.15f, jump.m_RepeatTimer); // -0.05 carried into the next interval

    // The release is delivered in one frame with value 0, and after that the action is no longer
    // active.
    SetKey(' ', false);
    active = Frame(dt);
    ASSERT_EQ(1u, active.count(Id("jump")));
    jump = active[Id("jump")];
    EXPECT_EQ(0.0f, jump.m_Value);
    EXPECT_TRUE(jump.m_Released);
    EXPECT_FALSE(jump.m_Pressed);
    EXPECT_FALSE(jump.m_Repeated);
    EXPECT_EQ(0u, Frame(dt).count(Id("jump")));
}

TEST_F(InputTest, TwoKeysOnOneAction)
{
    BindingData data;
    data.Key(dmInputDDF::KEY_A, "left").Key(dmInputDDF::KEY_LEFT, "left");
    Bind(data);
    SetKey('A', true);
    SetKey(285, true);
    dmInput::Action left = Frame(0.1f)[Id("left")];
    EXPECT_EQ(1.0f, left.m_Value);
    EXPECT_TRUE(left.m_Pressed);
    // Two evaluations take place in this frame too, yet the timer keeps the full delay, since the
    // frame of a press does not run it down.
    EXPECT_FLOAT_EQ(0.5f, left.m_RepeatTimer);
    // One evaluation per trigger: the timer falls by two steps a frame.
    left = Frame(0.1f)[Id("left")];
    EXPECT_FALSE(left.m_Pressed);
    EXPECT_FLOAT_EQ(0.3f, left.m_RepeatTimer);
    left = Frame(0.1f)[Id("left")];
    EXPECT_FLOAT_EQ(0.1f, left.m_RepeatTimer);

    // One released, one held: the last evaluation wins.
    SetKey('A', false);
    // KEY_LEFT was bound last and is held, so its value of 1 replaces the 0 from 'A'. With the two
    // triggers in the other order the action would end at 0.
    left = Frame(0.1f)[Id("left")];
    EXPECT_EQ(1.0f, left.m_Value);
    EXPECT_FALSE(left.m_Released);
}

TEST_F(InputTest, MouseWheelAndButtons)
{
    BindingData data;
    data.Mouse(dmInputDDF::MOUSE_WHEEL_UP, "up").Mouse(dmInputDDF::MOUSE_WHEEL_DOWN, "down")
        .Mouse(dmInputDDF::MOUSE_BUTTON_RIGHT, "right").Mouse(dmInputDDF::MOUSE_BUTTON_3, "third");
    Bind(data);
    Frame();

    // The wheel is an absolute position. Going from 0 to 3 is one step up with value 1, not 3.
    m_Platform.m_Window.m_Wheel = 3;
    m_Platform.m_Window.m_Buttons[dmHID::MOUSE_BUTTON_RIGHT] = true;
    // The trigger input MOUSE_BUTTON_3 reads the middle button.
    m_Platform.m_Window.m_Buttons[dmHID::MOUSE_BUTTON_MIDDLE] = true;
    std::map<HashValue64, dmInput::Action> active = Frame();
    EXPECT_EQ(1.0f, active[Id("up")].m_Value);
    EXPECT_TRUE(active[Id("up")].m_Pressed);
    EXPECT_EQ(0u, active.count(Id("down")));
    EXPECT_EQ(1.0f, active[Id("right")].m_Value);
    EXPECT_EQ(1.0f, active[Id("third")].m_Value);

    // Same wheel position: no step this frame.
    active = Frame();
    EXPECT_TRUE(active[Id("up")].m_Released);
    // 1 is below the last position of 3, so this counts as down although the position is still
    // positive.
    m_Platform.m_Window.m_Wheel = 1;
    active = Frame();
    EXPECT_EQ(1.0f, active[Id("down")].m_Value);
}

TEST_F(InputTest, MouseMovementOnlyThroughActionZero)
{
    BindingData data;
    data.Mouse(dmInputDDF::MOUSE_BUTTON_LEFT, "click");
    Bind(data);
    m_Platform.m_Window.m_MouseX = 100;
    m_Platform.m_Window.m_MouseY = 50;
    std::map<HashValue64, dmInput::Action> active = Frame();
    // Against a zeroed first packet.
    ASSERT_EQ(1u, active.size());
    // 100 less the 0 of the zeroed packet, so the first frame reports the whole position as
    // movement.
    EXPECT_EQ(100, active[0].m_DX);
    EXPECT_TRUE(active[0].m_PositionSet);

    m_Platform.m_Window.m_MouseX = 90;
    m_Platform.m_Window.m_MouseY = 55;
    active = Frame();
    ASSERT_EQ(1u, active.size());
    EXPECT_EQ(90, active[0].m_X);
    EXPECT_EQ(55, active[0].m_Y);
    EXPECT_EQ(-10, active[0].m_DX);
    EXPECT_EQ(5, active[0].m_DY);
    EXPECT_EQ(0u, Frame().size());

    m_Platform.m_Window.m_Buttons[0] = true;
    active = Frame();
    // The pointer rests, so only the click is delivered, yet it carries the position.
    ASSERT_EQ(1u, active.size());
    EXPECT_TRUE(active[Id("click")].m_PositionSet);
    EXPECT_EQ(90, active[Id("click")].m_X);
}

TEST_F(InputTest, AccelerometerReachesActionZero)
{
    BindingData data;
    Bind(data);
    // Action 0 exists without a single trigger, so movement and acceleration have somewhere to go.
    EXPECT_EQ(1u, m_Binding->m_Actions.Size());
    EXPECT_EQ(0u, Frame().size());
    m_Platform.m_Window.m_HasAcceleration = true;
    m_Platform.m_Window.m_Acceleration[1] = -0.5f;
    // The reading does not change between the two frames, yet action 0 is delivered in both:
    // acceleration counts by being present, not by changing.
    for (int i = 0; i < 2; ++i)
    {
        std::map<HashValue64, dmInput::Action> active = Frame();
        ASSERT_EQ(1u, active.count(0));
        EXPECT_TRUE(active[0].m_AccelerationSet);
        EXPECT_EQ(-0.5f, active[0].m_AccY);
    }
}

TEST_F(InputTest, TouchesSetValueAndCount)
{
    BindingData data;
    data.Key(dmInputDDF::KEY_T, "touch").Touch("touch");
    Bind(data);
    hidtest::FakeWindow& window = m_Platform.m_Window;

    window.AddTouch(10, 20, dmHID::PHASE_BEGAN, 0);
    window.AddTouch(30, 40, dmHID::PHASE_ENDED, 1);
    std::map<HashValue64, dmInput::Action> active = Frame();
    dmInput::Action touch = active[Id("touch")];
    // One touch has ended but the other has just begun, so the value is 1. The ended touch still
    // counts, giving 2, and the position is that of the first touch.
    EXPECT_EQ(1.0f, touch.m_Value);
    EXPECT_TRUE(touch.m_Pressed);
    EXPECT_EQ(2, touch.m_Count);
    EXPECT_EQ(10, touch.m_X);
    EXPECT_EQ(20, touch.m_Y);
    EXPECT_EQ(30, touch.m_Touch[1].m_X);
    EXPECT_EQ(dmHID::PHASE_ENDED, touch.m_Touch[1].m_Phase);

    // The touch step overwrites what the key step left.
    window.m_Touches.clear();
    window.AddTouch(10, 20, dmHID::PHASE_ENDED, 0);
    window.m_Keys[(int)'T'] = true;
    touch = Frame()[Id("touch")];
    // The only touch has ended, which gives 0 and a release even though the key is held: touch
    // runs after the keyboard.
    EXPECT_EQ(0.0f, touch.m_Value);
    EXPECT_TRUE(touch.m_Released);
    EXPECT_EQ(1, touch.m_Count);

    window.m_Keys[(int)'T'] = false;
    window.m_Touches.clear();
    active = Frame();
    EXPECT_EQ(0u, active.count(Id("touch")));
    EXPECT_EQ(0, Get("touch")->m_Count);
}

TEST_F(InputTest, TypedTextIsDeliveredOnce)
{
    BindingData data;
    data.Text(dmInputDDF::TEXT, "text").Text(dmInputDDF::MARKED_TEXT, "marked");
    Bind(data);
    // The three characters take one, two and four bytes in UTF-8, so m_Count is 7 although the
    // input is four UTF-16 units.
    m_Platform.m_Window.TypeUtf16(u"h\u00e9\U0001F600");
    std::map<HashValue64, dmInput::Action> active = Frame();
    ASSERT_EQ(1u, active.count(Id("text")));
    dmInput::Action text = active[Id("text")];
    EXPECT_EQ(0.0f, text.m_Value);
    EXPECT_TRUE(text.m_HasText);
    EXPECT_EQ("h\xC3\xA9\xF0\x9F\x98\x80", std::string(text.m_Text, text.m_Count));
    EXPECT_EQ(0u, active.count(Id("marked")));
    EXPECT_EQ(0u, Frame().count(Id("text")));

    m_Platform.m_Window.m_PendingMarkedText.push_back("ka");
    dmInput::Action marked = Frame()[Id("marked")];
    EXPECT_EQ("ka", std::string(marked.m_Text, marked.m_Count));
    // Composition cleared: no bytes, still delivered once.
    m_Platform.m_Window.m_PendingMarkedText.push_back("");
    active = Frame();
    ASSERT_EQ(1u, active.count(Id("marked")));
    EXPECT_EQ(0, active[Id("marked")].m_Count);
    EXPECT_TRUE(active[Id("marked")].m_HasText);
    EXPECT_EQ(0u, Frame().count(Id("marked")));
}

TEST_F(InputTest, OutOfRangeTriggersAreDropped)
{
    BindingData data;
    // Marked before Bind because the warnings are written while binding, not during a frame.
    TestLog().Mark();
    // 28 is MAX_GAMEPAD_INPUT_COUNT, the first number past the gamepad range. 0xFFFFFFFF must be
    // compared as unsigned, or it would pass as -1.
    data.Key(125, "bad_key").Key(0xFFFFFFFF, "worse_key").Key(dmInputDDF::KEY_B, "b")
        .Mouse(13, "bad_mouse").Mouse(dmInputDDF::MOUSE_BUTTON_8, "eighth")
        .Gamepad(28, "bad_pad");
    Bind(data);
    std::string log = TestLog().Text();
    EXPECT_NE(std::string::npos, log.find("WARNING:INPUT: The key trigger input 125 of action 'bad_key' is out of range and is ignored."));
    EXPECT_NE(std::string::npos, log.find("input 4294967295 of action 'worse_key'"));
    EXPECT_NE(std::string::npos, log.find("The mouse trigger input 13 of action 'bad_mouse'"));
    EXPECT_NE(std::string::npos, log.find("The gamepad trigger input 28 of action 'bad_pad'"));

    EXPECT_EQ(nullptr, Get("bad_key"));
    EXPECT_EQ(nullptr, Get("bad_mouse"));
    // One of three key triggers survives, and dropping its neighbours leaves it working below.
    EXPECT_EQ(1u, m_Binding->m_KeyboardBinding->m_Triggers.Size());
    EXPECT_EQ(1u, m_Binding->m_MouseBinding->m_Triggers.Size());
    EXPECT_EQ(0u, m_Binding->m_GamepadTriggers.Size());

    m_Platform.m_Window.m_Keys[(int)'B'] = true;
    m_Platform.m_Window.m_Buttons[7] = true;
    std::map<HashValue64, dmInput::Action> active = Frame();
    EXPECT_EQ(1.0f, active[Id("b")].m_Value);
    EXPECT_EQ(1.0f, active[Id("eighth")].m_Value);
}

TEST_F(InputTest, RebindingReplacesDevicesAndActions)
{
    BindingData first;
    first.Key(dmInputDDF::KEY_A, "a").Mouse(dmInputDDF::MOUSE_BUTTON_LEFT, "click");
    Bind(first);
    m_Platform.m_Window.m_Keys[(int)'A'] = true;
    EXPECT_EQ(1.0f, Frame()[Id("a")].m_Value);

    BindingData second;
    second.Key(dmInputDDF::KEY_A, "other").Text(dmInputDDF::TEXT, "text");
    Bind(second);
    EXPECT_EQ(nullptr, m_Binding->m_MouseBinding);
    ASSERT_NE(nullptr, m_Binding->m_TextBinding);
    EXPECT_EQ(nullptr, Get("a"));
    ASSERT_NE(nullptr, Get("other"));
    EXPECT_EQ(0.0f, Get("other")->m_Value);
    // Held across the rebinding: pressed again from a zeroed action.
    EXPECT_TRUE(Frame()[Id("other")].m_Pressed);
}

TEST_F(InputTest, DeletingTheBindingLeavesNoActiveBinding)
{
    BindingData data;
    Bind(data);
    dmInput::HBinding older = m_Binding;
    m_Binding = dmInput::NewBinding(m_Input);
    EXPECT_EQ(m_Binding, m_Input->m_ActiveBinding);
    // Deleting the older binding clears the active pointer although the newer one was active.
    dmInput::DeleteBinding(older);
    EXPECT_EQ(nullptr, m_Input->m_ActiveBinding);
    // A binding works without being the active one, since SetBinding and UpdateBinding are given
    // it directly.
    dmInput::SetBinding(m_Binding, data.Get());
    Frame();
}
