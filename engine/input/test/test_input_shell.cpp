// Injected platform events the whole way to actions: the stand-in's event
// list, the application shell and its engine view, the windowing core, the
// window layer, the device input context with the game-controller framework
// stand-in, and the bindings loaded from their wire form.

#include "input_shell_engine.h"

using namespace shellinput;

TEST_F(InputShellTest, TouchesDriveTheMouseAndTheTouchDevice)
{
    // Points at scale 2: drawable pixels are twice the event's position.
    std::vector<std::string> lines = RunShell(7, {
        Touch(2, 1, UIKIT_TOUCH_BEGAN, 10, 20),
        Touch(3, 1, UIKIT_TOUCH_MOVED, 15, 20),
        Touch(4, 1, UIKIT_TOUCH_ENDED, 15, 20),
    });
    std::vector<std::string> expected =
    {
        "f2 (mouse) v=0 @20,40 d20,40",
        "f2 touch v=1 pressed @20,40 d20,40",
        "f2 touch_multi v=1 pressed @20,40 d0,0 touches 0:0@20,40",
        "f3 (mouse) v=0 @30,40 d10,0",
        "f3 touch v=1 @30,40 d10,0",
        "f3 touch_multi v=1 @30,40 d10,0 touches 0:1@30,40",
        // The button went up after the last read: it reads down once more.
        "f4 touch v=1 @30,40 d0,0",
        "f4 touch_multi v=0 released @30,40 d0,0 touches 0:3@30,40",
        "f5 touch v=0 released @30,40 d0,0",
    };
    EXPECT_EQ(expected, lines);
}

TEST_F(InputShellTest, SoftKeysRepeatWithTheDelaysAndCarry)
{
    // The return key is held for ten polls: down in nine frames. Pressed
    // sets the timer to 0.5; it falls by 0.125 a frame; each time it reaches
    // 0 or below it repeats and gains 0.2, keeping what it went below.
    std::vector<std::string> lines = RunShell(18, {Text(6, UIKIT_EVENT_TEXT, "\n"), Event(16, UIKIT_EVENT_BACKSPACE)});
    std::vector<std::string> expected =
    {
        "f6 confirm v=1 pressed",   // timer 0.5
        "f7 confirm v=1",           // 0.375
        "f8 confirm v=1",           // 0.25
        "f9 confirm v=1",           // 0.125
        "f10 confirm v=1 repeated", // 0 -> 0.2
        "f11 confirm v=1",          // 0.075
        "f12 confirm v=1 repeated", // -0.05 -> 0.15
        "f13 confirm v=1",          // 0.025
        "f14 confirm v=1 repeated", // -0.1 -> 0.1
        "f15 confirm v=0 released",
        "f16 erase v=1 pressed",
        "f17 erase v=1",
    };
    EXPECT_EQ(expected, lines);
}

TEST_F(InputShellTest, TypedAndComposedText)
{
    std::vector<std::string> lines = RunShell(6, {
        Text(2, UIKIT_EVENT_TEXT, "h\xC3\xA9\xF0\x9F\x98\x80"), // the emoji arrives as two UTF-16 units
        Text(4, UIKIT_EVENT_MARKED_TEXT, "ka"),
        Event(5, UIKIT_EVENT_UNMARK_TEXT),
    });
    std::vector<std::string> expected =
    {
        "f2 text v=0 text='h\xC3\xA9\xF0\x9F\x98\x80'",
        "f4 marked_text v=0 text='ka'",
        "f5 marked_text v=0 text=''", // the composition cleared, reported once
        "f5 text v=0 text='ka'",
    };
    EXPECT_EQ(expected, lines);
}

TEST_F(InputShellTest, VirtualGamepad)
{
    hidtest::TestLog().Mark();
    std::vector<std::string> lines = RunShell(9, {
        Pad(2, UIKIT_GAMEPAD_CONNECTED),
        Pad(3, UIKIT_GAMEPAD_BUTTON, UIKIT_GAMEPAD_BUTTON_A, 1),
        Pad(4, UIKIT_GAMEPAD_BUTTON, UIKIT_GAMEPAD_BUTTON_A, 0),
        Pad(4, UIKIT_GAMEPAD_AXIS, UIKIT_GAMEPAD_AXIS_LEFT_X, 0.1f), // inside the dead zone
        Pad(5, UIKIT_GAMEPAD_AXIS, UIKIT_GAMEPAD_AXIS_LEFT_X, 0.5f),
        Pad(6, UIKIT_GAMEPAD_AXIS, UIKIT_GAMEPAD_AXIS_LEFT_X, 0.0f),
        Pad(7, UIKIT_GAMEPAD_DISCONNECTED),
    });
    // Bus 5, the CRC-16 of the name, the vendor and product of the product
    // category, the CRC-16 over the name and the element names.
    const char* guid = "0500" "2947" "4c050000" "e60c0000" "4f08" "0000";
    std::vector<std::string> expected =
    {
        std::string("f2 gamepad_connected v=0 text='Quarry Pad Map' connected pad=0 guid=") + guid,
        "f3 jump v=1 pressed",
        "f4 jump v=0 released",
        "f5 right v=0.5 repeated changed", // above 0, below the threshold: the timer runs from 0
        "f6 right v=0 changed",
        "f7 gamepad_disconnected v=0 disconnected pad=0",
    };
    EXPECT_EQ(expected, lines);
    EXPECT_TRUE(hidtest::TestLog().Contains(std::string("Gamepad 0 'Quarry Pad' guid=") + guid + "\n"));
}

TEST_F(InputShellTest, ControllersListedBeforeTheEngineStarts)
{
    // Both connect before the engine (and its device input context) exists;
    // the second lacks the optional buttons, so its element names, and with
    // them bytes 12-13 of its GUID, differ: the map takes it by its alias.
    UIKitEvent small = Pad(0, UIKIT_GAMEPAD_CONNECTED, 0, 0, 8);
    small.m_Gamepad.m_Buttons = (1u << UIKIT_GAMEPAD_BUTTON_A) | (1u << UIKIT_GAMEPAD_BUTTON_B) |
                                (1u << UIKIT_GAMEPAD_BUTTON_X) | (1u << UIKIT_GAMEPAD_BUTTON_Y) |
                                (1u << UIKIT_GAMEPAD_BUTTON_LEFT_SHOULDER) | (1u << UIKIT_GAMEPAD_BUTTON_RIGHT_SHOULDER);
    hidtest::TestLog().Mark();
    std::vector<std::string> lines = RunShell(3, {Pad(0, UIKIT_GAMEPAD_CONNECTED), small, Pad(2, UIKIT_GAMEPAD_BUTTON, UIKIT_GAMEPAD_BUTTON_A, 1, 8)});
    std::vector<std::string> expected =
    {
        "f1 gamepad_connected v=0 text='Quarry Pad Map' connected pad=0 guid=050029474c050000e60c00004f080000",
        "f1 gamepad_connected v=0 text='Quarry Pad Map' connected pad=1 guid=050029474c050000e60c0000ba430000",
        "f2 jump v=1 pressed",
    };
    EXPECT_EQ(expected, lines);
    EXPECT_TRUE(hidtest::TestLog().Contains(
        "Gamepad 1 'Quarry Pad' guid=050029474c050000e60c0000ba430000 using GUID mapping 'Quarry Pad Map' "
        "(mapping_guid=050029474c050000e60c00004f080000)."));

    // The driver asked for the buttons the system would otherwise keep.
    const std::vector<GCController*>& controllers = GCController::Controllers();
    ASSERT_EQ(2u, controllers.size());
    GCPhysicalInputProfile* profile = controllers[0]->PhysicalInputProfile();
    EXPECT_EQ(GCSystemGestureStateDisabled, profile->Element(GCInputButtonHome)->PreferredSystemGestureState());
    EXPECT_EQ(GCSystemGestureStateDisabled, profile->Element(GCInputButtonMenu)->PreferredSystemGestureState());
    EXPECT_EQ(GCSystemGestureStateEnabled, profile->Element(GCInputButtonA)->PreferredSystemGestureState());
    EXPECT_EQ(nullptr, controllers[1]->PhysicalInputProfile()->Element(GCInputButtonHome));
    EXPECT_EQ(nullptr, controllers[1]->ExtendedGamepad()->ButtonMenu());
}
