/*
 * Checks the HID context and the devices fed by the window: keyboard, mouse, touch, accelerometer,
 * typed and marked text, and the requests sent back to the window. Input is placed in the fake
 * window, Update carries it into the context, and the getters copy it out as packets. Key and
 * touch packets show the state of the last Update, while text is used up by reading it. Tests that
 * need other creation flags build their own context, because the fixture has already run Init with
 * the defaults when a test body starts.
 */
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "assert_regex.h"
#include "hid/hid.h"
#include "hid/hid_private.h"
#include "hid_test_platform.h"

using hidtest::TestLog;
using hidtest::TestPlatform;

class HidTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Context = m_Platform.NewContext(m_Params);
        ASSERT_TRUE(dmHID::Init(m_Context));
    }

    void TearDown() override
    {
        dmHID::Final(m_Context);
        dmHID::DeleteContext(m_Context);
    }

    // Does not run Update itself, so a test has to do that first to see new key state.
    dmHID::KeyboardPacket Keyboard()
    {
        dmHID::KeyboardPacket packet;
        EXPECT_TRUE(dmHID::GetKeyboardPacket(dmHID::GetKeyboard(m_Context, 0), &packet));
        return packet;
    }

    // Reading empties the stored text, so a second call without new input returns size 0.
    dmHID::TextPacket ReadText()
    {
        dmHID::TextPacket packet;
        EXPECT_TRUE(dmHID::GetTextPacket(m_Context, &packet));
        return packet;
    }

    TestPlatform            m_Platform;
    dmHID::NewContextParams m_Params;
    dmHID::HContext         m_Context;
};

TEST(HidContext, NewContextKeepsParameterFlags)
{
    dmHID::NewContextParams params;
    params.m_IgnoreGamepads = 1;
    params.m_FlipScrollDirection = 1;
    dmHID::HContext context = dmHID::NewContext(params);
    EXPECT_FALSE(context->m_IgnoreMouse);
    EXPECT_FALSE(context->m_IgnoreKeyboard);
    EXPECT_TRUE(context->m_IgnoreGamepads);
    EXPECT_FALSE(context->m_IgnoreTouchDevice);
    EXPECT_FALSE(context->m_IgnoreAcceleration);
    EXPECT_TRUE(context->m_FlipScrollDirection);
    // A new context has no window and no native data. The window has to be supplied before Init,
    // which then creates the native part.
    EXPECT_EQ(nullptr, context->m_Window);
    EXPECT_EQ(nullptr, context->m_NativeContextUserData);
    EXPECT_EQ(nullptr, context->m_GamepadConnectivityCallback);
    dmHID::DeleteContext(context);
    // Deleting a null context is allowed and does nothing.
    dmHID::DeleteContext(0);
}

TEST(HidContext, InitNeedsAWindow)
{
    EXPECT_FALSE(dmHID::Init(0));
    dmHID::HContext context = dmHID::NewContext(dmHID::NewContextParams());
    TestLog().Mark();
    // A missing window is logged as fatal, but Init still returns false and does not end the
    // program.
    EXPECT_FALSE(dmHID::Init(context));
    EXPECT_TRUE(TestLog().Contains("FATAL:HID: No window has been created."));
    // Final has to accept a context whose Init failed.
    dmHID::Final(context);
    dmHID::DeleteContext(context);
}

TEST(HidContextDeathTest, InitTwiceAsserts)
{
    TestPlatform platform;
    dmHID::HContext context = platform.NewContext();
    ASSERT_TRUE(dmHID::Init(context));
    // gtest runs the dying statement in a child process, so the context here is still initialised
    // once and is closed normally below.
    EXPECT_DEATH(dmHID::Init(context), AssertRegex("context->m_NativeContextUserData == 0"));
    dmHID::Final(context);
    dmHID::DeleteContext(context);
}

TEST_F(HidTest, KeysTranslateToWindowCodes)
{
    struct Case
    {
        uint32_t m_Key;
        int32_t  m_Code;
    };
    // Printable keys keep their character code, while the special keys have other numbers in the
    // window than in the HID enum. The rows sample both kinds.
    const Case cases[] =
    {
        {'A', 'A'},
        {dmHID::KEY_SPACE, ' '},
        {dmHID::KEY_ESC, 257},
        {dmHID::KEY_F12, 269},
        {dmHID::KEY_UP, 283},
        {dmHID::KEY_RALT, 292},
        {dmHID::KEY_END, 301},
        {dmHID::KEY_KP_9, 311},
        {dmHID::KEY_KP_DIVIDE, 312},
        {dmHID::KEY_KP_NUM_LOCK, 319},
        {dmHID::KEY_BACK, 326},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.m_Code, dmHID::GetKeyValue(c.m_Key)) << c.m_Key;
        memset(m_Platform.m_Window.m_Keys, 0, sizeof(m_Platform.m_Window.m_Keys));
        // The window table is indexed by the translated code, the packet below by the HID key.
        m_Platform.m_Window.m_Keys[c.m_Code] = true;
        dmHID::Update(m_Context);
        dmHID::KeyboardPacket packet = Keyboard();
        EXPECT_TRUE(dmHID::GetKey(&packet, c.m_Key)) << c.m_Key;
        // The neighbouring key has to stay up, which catches a translation that is off by one.
        EXPECT_FALSE(dmHID::GetKey(&packet, c.m_Key + 1)) << c.m_Key;
    }
    // A number without a translation gives -1, so the result has to be checked before it is used
    // as an index.
    EXPECT_EQ(-1, dmHID::GetKeyValue(313));
    EXPECT_FALSE(dmHID::GetKey(0, 'A'));
}

TEST_F(HidTest, MouseButtonsPositionAndWheel)
{
    // The window's button 2 is the middle one.
    m_Platform.m_Window.m_Buttons[2] = true;
    m_Platform.m_Window.m_MouseX = 10;
    m_Platform.m_Window.m_MouseY = 20;
    m_Platform.m_Window.m_Wheel = 3;
    dmHID::Update(m_Context);
    dmHID::MousePacket packet;
    ASSERT_TRUE(dmHID::GetMousePacket(dmHID::GetMouse(m_Context, 0), &packet));
    EXPECT_TRUE(dmHID::GetMouseButton(&packet, dmHID::MOUSE_BUTTON_MIDDLE));
    EXPECT_FALSE(dmHID::GetMouseButton(&packet, dmHID::MOUSE_BUTTON_LEFT));
    EXPECT_EQ(10, packet.m_PositionX);
    EXPECT_EQ(20, packet.m_PositionY);
    EXPECT_EQ(3, packet.m_Wheel);
    EXPECT_EQ(nullptr, dmHID::GetMouse(m_Context, 1));
}

TEST(HidContext, FlipScrollNegatesTheWheel)
{
    TestPlatform platform;
    dmHID::NewContextParams params;
    // The flag goes in before the context is created, which is why this test does not use the
    // fixture.
    params.m_FlipScrollDirection = 1;
    dmHID::HContext context = platform.NewContext(params);
    ASSERT_TRUE(dmHID::Init(context));
    platform.m_Window.m_Wheel = 3;
    dmHID::Update(context);
    dmHID::MousePacket packet;
    ASSERT_TRUE(dmHID::GetMousePacket(dmHID::GetMouse(context, 0), &packet));
    EXPECT_EQ(-3, packet.m_Wheel);
    dmHID::Final(context);
    dmHID::DeleteContext(context);
}

TEST_F(HidTest, UpdateReportsChanges)
{
    EXPECT_TRUE(dmHID::Update(m_Context)); // devices became connected
    EXPECT_FALSE(dmHID::Update(m_Context));
    // The key stays down for both updates. The first reports the change and the second does not,
    // because Update compares with the previous state and not with an idle one.
    m_Platform.m_Window.m_Keys[(int)'Q'] = true;
    EXPECT_TRUE(dmHID::Update(m_Context));
    EXPECT_FALSE(dmHID::Update(m_Context));
}

TEST_F(HidTest, TouchesFillDeviceZero)
{
    m_Platform.m_Window.AddTouch(5, 6, dmHID::PHASE_BEGAN, 0);
    m_Platform.m_Window.AddTouch(7, 8, dmHID::PHASE_MOVED, 1);
    // 70000 does not fit the 16-bit coordinate of the packet and is stored as 70000 - 65536 =
    // 4464. The expectation below makes the same cast.
    m_Platform.m_Window.AddTouch(70000, 9, dmHID::PHASE_STATIONARY, 2);
    m_Platform.m_Window.m_Touches[1].m_DX = -3;
    dmHID::Update(m_Context);

    dmHID::TouchDevicePacket packet;
    ASSERT_TRUE(dmHID::GetTouchDevicePacket(dmHID::GetTouchDevice(m_Context, 0), &packet));
    ASSERT_EQ(3u, packet.m_TouchCount);
    EXPECT_EQ(5, packet.m_Touches[0].m_X);
    EXPECT_EQ(6, packet.m_Touches[0].m_Y);
    EXPECT_EQ(dmHID::PHASE_BEGAN, packet.m_Touches[0].m_Phase);
    EXPECT_EQ(1, packet.m_Touches[1].m_Id);
    EXPECT_EQ(-3, packet.m_Touches[1].m_DX);
    EXPECT_EQ(dmHID::PHASE_STATIONARY, packet.m_Touches[2].m_Phase);
    EXPECT_EQ((int16_t)70000, packet.m_Touches[2].m_X);

    for (uint32_t i = 1; i < dmHID::MAX_TOUCH_DEVICE_COUNT; ++i)
        EXPECT_FALSE(dmHID::GetTouchDevicePacket(dmHID::GetTouchDevice(m_Context, i), &packet));
    EXPECT_EQ(nullptr, dmHID::GetTouchDevice(m_Context, 4));

    // The device stays connected once it has reported touches.
    m_Platform.m_Window.m_Touches.clear();
    // The touches are taken afresh from the window on each Update, so the list is empty now, but
    // the packet can still be read.
    dmHID::Update(m_Context);
    ASSERT_TRUE(dmHID::GetTouchDevicePacket(dmHID::GetTouchDevice(m_Context, 0), &packet));
    EXPECT_EQ(0u, packet.m_TouchCount);
}

TEST_F(HidTest, AddTouchStopsAtSixteen)
{
    // A touch from the window connects device 0, which AddTouch needs, and takes up entry 0.
    m_Platform.m_Window.AddTouch(1, 1, dmHID::PHASE_BEGAN, 0);
    dmHID::Update(m_Context);
    dmHID::HTouchDevice device = dmHID::GetTouchDevice(m_Context, 0);
    // With entry 0 in use, 15 places are left for 20 touches: i = 0 to 14 go to entries 1 to 15
    // and the last five are dropped. Entry 15 therefore has x = 14.
    for (uint32_t i = 0; i < 20; ++i)
        dmHID::AddTouch(device, (int32_t)i, 2, i, dmHID::PHASE_MOVED);
    dmHID::TouchDevicePacket packet;
    ASSERT_TRUE(dmHID::GetTouchDevicePacket(device, &packet));
    EXPECT_EQ(dmHID::MAX_TOUCH_COUNT, packet.m_TouchCount);
    EXPECT_EQ(14, packet.m_Touches[15].m_X);
    // Not connected: nothing is added.
    dmHID::HTouchDevice other = dmHID::GetTouchDevice(m_Context, 1);
    dmHID::AddTouch(other, 1, 1, 0, dmHID::PHASE_BEGAN);
    // Looks into the device directly, because GetTouchDevicePacket fails while it is not
    // connected.
    EXPECT_EQ(0u, other->m_Packet.m_TouchCount);
}

TEST(HidContext, AccelerometerFollowsTheWindow)
{
    // The first pass uses the sensor and the second ignores it, with the same values in the
    // window.
    for (int ignore = 0; ignore < 2; ++ignore)
    {
        TestPlatform platform;
        dmHID::NewContextParams params;
        params.m_IgnoreAcceleration = ignore;
        dmHID::HContext context = platform.NewContext(params);
        ASSERT_TRUE(dmHID::Init(context));
        platform.m_Window.m_HasAcceleration = true;
        platform.m_Window.m_Acceleration[0] = 0.5f;
        platform.m_Window.m_Acceleration[2] = -1.0f;
        dmHID::Update(context);
        dmHID::AccelerationPacket packet;
        // The call succeeds in both passes. When ignored, the packet holds zeros, so
        // IsAccelerometerConnected is what tells a resting value from no sensor.
        ASSERT_TRUE(dmHID::GetAccelerationPacket(context, &packet));
        EXPECT_EQ(!ignore, dmHID::IsAccelerometerConnected(context));
        EXPECT_EQ(ignore ? 0.0f : 0.5f, packet.m_X);
        EXPECT_EQ(ignore ? 0.0f : -1.0f, packet.m_Z);

        platform.m_Window.m_HasAcceleration = false;
        dmHID::Update(context);
        EXPECT_FALSE(dmHID::IsAccelerometerConnected(context));
        EXPECT_FALSE(dmHID::GetAccelerationPacket(context, 0));
        dmHID::Final(context);
        dmHID::DeleteContext(context);
    }
}

TEST_F(HidTest, TypedTextIsReadOnce)
{
    m_Platform.m_Window.TypeUtf16(u"\u00e9");
    dmHID::Update(m_Context);
    dmHID::TextPacket packet = ReadText();
    ASSERT_EQ(2u, packet.m_Size);
    // U+00E9 needs two bytes in UTF-8: its upper bits go into 0xC3 and its lower six into 0xA9.
    // The size counts bytes and leaves out the terminator.
    EXPECT_EQ(0xC3, (uint8_t)packet.m_Text[0]);
    EXPECT_EQ(0xA9, (uint8_t)packet.m_Text[1]);
    EXPECT_EQ(0, packet.m_Text[2]);
    packet = ReadText();
    EXPECT_EQ(0u, packet.m_Size);
    EXPECT_STREQ("", packet.m_Text);
}

TEST_F(HidTest, SurrogatePairsBecomeOneCodePoint)
{
    struct Case
    {
        std::u16string m_Units;
        std::string    m_Utf8;
    };
    // The halves D83D and DE00 combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. In the last
    // row the first high half is dropped and the second still finds its partner. The literal
    // before "b" is split because the hex escape would otherwise take the b as a further digit.
    const Case cases[] =
    {
        {u"\U0001F600", "\xF0\x9F\x98\x80"},          // pair, one 4-byte character
        {u"a\U00010348b", "a\xF0\x90\x8D\x88" "b"},
        {std::u16string(1, (char16_t)0xDE00) + u"x", "x"},        // lone low half dropped
        {std::u16string(1, (char16_t)0xD83D) + u"y", "y"},        // lone high half dropped
        {std::u16string{(char16_t)0xD83D, (char16_t)0xD83D, (char16_t)0xDE00}, "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases)
    {
        m_Platform.m_Window.TypeUtf16(c.m_Units);
        dmHID::Update(m_Context);
        dmHID::TextPacket packet = ReadText();
        EXPECT_EQ(c.m_Utf8, std::string(packet.m_Text, packet.m_Size));
        // Equal lengths show that the text is terminated and has no zero byte inside.
        EXPECT_EQ(c.m_Utf8.size(), strlen(packet.m_Text));
    }
}

TEST_F(HidTest, WholeCodePointsEncodeToFourBytes)
{
    // The first Update connects the devices, and text can only be read with a keyboard.
    dmHID::Update(m_Context);
    dmHID::AddKeyboardChar(m_Context, 0x1F600);
    dmHID::AddKeyboardChar(m_Context, 0x110000); // no such code point: dropped
    // 0x10FFFF is the last valid code point and becomes F4 8F BF BF.
    dmHID::AddKeyboardChar(m_Context, 0x10FFFF);
    dmHID::TextPacket packet = ReadText();
    EXPECT_EQ(std::string("\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"), std::string(packet.m_Text, packet.m_Size));
}

TEST_F(HidTest, TextSizeIsWhatWasStored)
{
    dmHID::Update(m_Context);
    // The buffer holds 255 bytes and a terminator. After 254 bytes the two-byte character is
    // dropped whole, y takes the last place and z finds none. Counting the dropped bytes would
    // give a size beyond the stored text.
    for (int i = 0; i < 254; ++i)
        dmHID::AddKeyboardChar(m_Context, 'x');
    dmHID::AddKeyboardChar(m_Context, 0xE9); // two bytes: no room for both
    dmHID::AddKeyboardChar(m_Context, 'y');
    dmHID::AddKeyboardChar(m_Context, 'z');
    dmHID::TextPacket packet = ReadText();
    EXPECT_EQ(255u, packet.m_Size);
    EXPECT_EQ(255u, strlen(packet.m_Text));
    EXPECT_EQ('y', packet.m_Text[254]);
    dmHID::AddKeyboardChar(0, 'x');
}

TEST_F(HidTest, MarkedTextIsCutAtACharacter)
{
    dmHID::Update(m_Context);
    std::string long_text;
    for (int i = 0; i < 200; ++i)
        long_text += "\xC3\xA9";
    // Pending texts are applied in order and each replaces the one before, so the last one is what
    // remains.
    m_Platform.m_Window.m_PendingMarkedText.push_back(long_text);
    m_Platform.m_Window.m_PendingMarkedText.push_back("ab");
    m_Platform.m_Window.m_PendingMarkedText.push_back(long_text);
    dmHID::Update(m_Context);

    dmHID::MarkedTextPacket packet;
    ASSERT_TRUE(dmHID::GetMarkedTextPacket(m_Context, &packet));
    EXPECT_TRUE(packet.m_Changed);
    // The text is 400 bytes long and 255 would fit, but that cut would split a two-byte character,
    // so it ends at 254.
    EXPECT_EQ(254u, packet.m_Size);
    EXPECT_EQ(long_text.substr(0, 254), std::string(packet.m_Text));

    // Reading clears both the text and the change flag.
    ASSERT_TRUE(dmHID::GetMarkedTextPacket(m_Context, &packet));
    EXPECT_FALSE(packet.m_Changed);
    EXPECT_EQ(0u, packet.m_Size);

    // Cleared composition is still a change.
    dmHID::SetMarkedText(m_Context, "");
    ASSERT_TRUE(dmHID::GetMarkedTextPacket(m_Context, &packet));
    EXPECT_TRUE(packet.m_Changed);
    EXPECT_EQ(0u, packet.m_Size);
}

TEST(HidContext, TextNeedsTheKeyboard)
{
    TestPlatform platform;
    dmHID::NewContextParams params;
    params.m_IgnoreKeyboard = 1;
    dmHID::HContext context = platform.NewContext(params);
    ASSERT_TRUE(dmHID::Init(context));
    platform.m_Window.TypeUtf16(u"a");
    dmHID::Update(context);
    dmHID::TextPacket text;
    dmHID::MarkedTextPacket marked;
    // With the keyboard ignored the getters fail, which differs from the success with size 0 given
    // when nothing was typed.
    EXPECT_FALSE(dmHID::GetTextPacket(context, &text));
    EXPECT_FALSE(dmHID::GetMarkedTextPacket(context, &marked));
    EXPECT_FALSE(dmHID::GetKeyboardPacket(dmHID::GetKeyboard(context, 0), 0));
    dmHID::Final(context);
    dmHID::DeleteContext(context);
}

TEST_F(HidTest, WindowRequests)
{
    // A plain function pointer is enough because the lambdas below capture nothing. The other
    // fields are the single call the window should receive.
    struct Case
    {
        void    (*m_Request)(dmHID::HContext);
        int32_t m_State;
        bool    m_On;
        bool    m_AutoClose;
    };
    // The keyboard type selects the window state, and auto close is passed on. HideKeyboard takes
    // no type and switches off state 4 whichever one was shown.
    const Case cases[] =
    {
        {[](dmHID::HContext c) { dmHID::ShowKeyboard(c, dmHID::KEYBOARD_TYPE_DEFAULT, false); }, 4, true, false},
        {[](dmHID::HContext c) { dmHID::ShowKeyboard(c, dmHID::KEYBOARD_TYPE_EMAIL, true); }, 6, true, true},
        {[](dmHID::HContext c) { dmHID::ShowKeyboard(c, dmHID::KEYBOARD_TYPE_PASSWORD, false); }, 7, true, false},
        {dmHID::HideKeyboard, 4, false, false},
        {dmHID::ResetKeyboard, 8, true, false},
        {dmHID::EnableAccelerometer, 3, true, false},
        {dmHID::ShowMouseCursor, 1, true, false},
        {dmHID::HideMouseCursor, 1, false, false},
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, so a size of 1 means that the request made exactly one call.
        m_Platform.m_Window.m_DeviceStateCalls.clear();
        c.m_Request(m_Context);
        ASSERT_EQ(1u, m_Platform.m_Window.m_DeviceStateCalls.size());
        EXPECT_EQ(c.m_State, m_Platform.m_Window.m_DeviceStateCalls[0].m_State);
        EXPECT_EQ(c.m_On, m_Platform.m_Window.m_DeviceStateCalls[0].m_On);
        EXPECT_EQ(c.m_AutoClose, m_Platform.m_Window.m_DeviceStateCalls[0].m_AutoClose);
    }

    m_Platform.m_Window.m_DeviceStateCalls.clear();
    TestLog().Mark();
    // 4 lies outside the known types. It is logged and the window is not called.
    dmHID::ShowKeyboard(m_Context, (dmHID::KeyboardType)4, false);
    EXPECT_TRUE(m_Platform.m_Window.m_DeviceStateCalls.empty());
    EXPECT_TRUE(TestLog().Contains("WARNING:HID: Unknown keyboard type 4"));

    // Still visible although the last case above hid the cursor: the answer comes from the
    // window's lock state, not from earlier requests.
    EXPECT_TRUE(dmHID::GetCursorVisible(m_Context));
    m_Platform.m_Window.m_CursorLocked = true;
    EXPECT_FALSE(dmHID::GetCursorVisible(m_Context));
}

TEST(HidKeysDeathTest, MouseButtonBeyondTheTable)
{
    EXPECT_EQ(7, dmHID::GetMouseButtonValue(dmHID::MOUSE_BUTTON_8));
    // Index 7 is the last entry, so 8 has to stop at the assertion before the table is read.
    EXPECT_DEATH(dmHID::GetMouseButtonValue(8), AssertRegex("(int) button < DM_ARRAY_SIZE(translation_table)"));
}
