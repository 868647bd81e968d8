// The game-controller objects: connected controllers, profiles and
// notifications.

#include "gamecontroller/shell_gamecontroller.h"
#include "uikit/shell_standin.h"

#include <stddef.h>
#include <string.h>
#include <string>

const char* const GCControllerDidConnectNotification = "GCControllerDidConnectNotification";
const char* const GCControllerDidDisconnectNotification = "GCControllerDidDisconnectNotification";

// These texts are the keys that Element compares, so each must be unique within a controller. The
// constructor builds no touchpad or paddle element, so looking up those two names gives null.
const char* const GCInputButtonA = "Button A";
const char* const GCInputButtonB = "Button B";
const char* const GCInputButtonX = "Button X";
const char* const GCInputButtonY = "Button Y";
const char* const GCInputButtonOptions = "Button Options";
const char* const GCInputButtonMenu = "Button Menu";
const char* const GCInputButtonHome = "Button Home";
const char* const GCInputButtonShare = "Button Share";
const char* const GCInputLeftShoulder = "Left Shoulder";
const char* const GCInputRightShoulder = "Right Shoulder";
const char* const GCInputLeftTrigger = "Left Trigger";
const char* const GCInputRightTrigger = "Right Trigger";
const char* const GCInputLeftThumbstick = "Left Thumbstick";
const char* const GCInputRightThumbstick = "Right Thumbstick";
const char* const GCInputLeftThumbstickButton = "Left Thumbstick Button";
const char* const GCInputRightThumbstickButton = "Right Thumbstick Button";
const char* const GCInputDirectionPad = "Direction Pad";
const char* const GCInputDualShockTouchpadButton = "Touchpad Button";
const char* const GCInputXboxPaddleOne = "Paddle 1";

static float Clamp(float value, float min, float max)
{
    return value < min ? min : (value > max ? max : value);
}

// Elements ----------------------------------------------------------------------

GCControllerElement::GCControllerElement(const char* name, bool analog)
: m_Name(name), m_Analog(analog), m_BoundToSystemGesture(false), m_PreferredSystemGestureState(GCSystemGestureStateEnabled)
{
}

// The lower bound matters to direction pads, which pass negated axis values here: -0.7 is stored
// as 0, a direction that is not pressed.
void GCControllerButtonInput::SetValue(float value)
{
    m_Value = Clamp(value, 0.0f, 1.0f);
}

void GCControllerAxisInput::SetValue(float value)
{
    m_Value = Clamp(value, -1.0f, 1.0f);
}

// The parts take their names from the pad's, so "Left Thumbstick" gives "Left Thumbstick X Axis"
// and "Left Thumbstick Up". The pad owns one reference to each part from its creation.
GCControllerDirectionPad::GCControllerDirectionPad(const char* name, bool analog)
: GCControllerElement(name, analog)
{
    std::string base(name);
    m_XAxis = new GCControllerAxisInput((base + " X Axis").c_str(), analog);
    m_YAxis = new GCControllerAxisInput((base + " Y Axis").c_str(), analog);
    m_Up = new GCControllerButtonInput((base + " Up").c_str(), analog);
    m_Down = new GCControllerButtonInput((base + " Down").c_str(), analog);
    m_Left = new GCControllerButtonInput((base + " Left").c_str(), analog);
    m_Right = new GCControllerButtonInput((base + " Right").c_str(), analog);
}

// Gives up only the pad's own references; a part that a profile also lists lives on until the list
// releases it.
GCControllerDirectionPad::~GCControllerDirectionPad()
{
    m_XAxis->Release();
    m_YAxis->Release();
    m_Up->Release();
    m_Down->Release();
    m_Left->Release();
    m_Right->Release();
}

// The axes are set first because they clamp, and the buttons are derived from the clamped values.
// An x of -3 gives an X axis of -1, Left 1 and Right 0, so opposite directions are never pressed
// together through this path.
void GCControllerDirectionPad::SetValue(float x, float y)
{
    m_XAxis->SetValue(x);
    m_YAxis->SetValue(y);
    m_Right->SetValue(m_XAxis->Value());
    m_Left->SetValue(-m_XAxis->Value());
    m_Up->SetValue(m_YAxis->Value());
    m_Down->SetValue(-m_YAxis->Value());
}

// Searches in the order the elements were added, with an exact, case-sensitive match, and returns
// null when nothing fits. The name must not be null.
GCControllerElement* GCPhysicalInputProfile::Element(const char* name) const
{
    for (GCControllerElement* element : m_Elements)
    {
        if (strcmp(element->Name(), name) == 0)
            return element;
    }
    return 0;
}

GCControllerButtonInput* GCPhysicalInputProfile::Button(const char* name) const
{
    GCControllerElement* element = Element(name);
    // The kind is checked before the cast: "Direction Pad" names a pad and gives null, while
    // "Direction Pad Up" names a button.
    return element && element->IsButtonInput() ? static_cast<GCControllerButtonInput*>(element) : 0;
}

// Controllers ---------------------------------------------------------------------

static const uint32_t STANDARD_BUTTONS = ((1u << UIKIT_GAMEPAD_BUTTON_COUNT) - 1) & ~(1u << UIKIT_GAMEPAD_BUTTON_MISC);

// Both texts must be non-null, and an empty vendor name counts as none. The device number stays 0
// until Connect fills it in.
GCController::GCController(const char* vendor_name, const char* product_category, uint32_t buttons)
: m_VendorName(vendor_name), m_HasVendorName(vendor_name[0] != 0), m_ProductCategory(product_category)
, m_ExtendedGamepad(new GCExtendedGamepad()), m_Profile(new GCPhysicalInputProfile()), m_Device(0)
{
    // A mask of 0 stands for a controller that did not say what it has: it gets every standard
    // button but no share button.
    if (buttons == 0)
        buttons = STANDARD_BUTTONS;
    // Face buttons, shoulders, triggers and sticks are part of every
    // extended gamepad; the rest only when the controller has them.
    static const char* const NAMES[11] =
    {
        GCInputButtonA, GCInputButtonB, GCInputButtonX, GCInputButtonY, GCInputButtonOptions, GCInputButtonHome,
        GCInputButtonMenu, GCInputLeftThumbstickButton, GCInputRightThumbstickButton, GCInputLeftShoulder,
        GCInputRightShoulder,
    };
    static const uint32_t ALWAYS = (1u << UIKIT_GAMEPAD_BUTTON_A) | (1u << UIKIT_GAMEPAD_BUTTON_B) |
                                   (1u << UIKIT_GAMEPAD_BUTTON_X) | (1u << UIKIT_GAMEPAD_BUTTON_Y) |
                                   (1u << UIKIT_GAMEPAD_BUTTON_LEFT_SHOULDER) | (1u << UIKIT_GAMEPAD_BUTTON_RIGHT_SHOULDER);
    GCExtendedGamepad* gamepad = m_ExtendedGamepad;
    // The same i is the bit in the mask, the index into NAMES and the slot in m_Buttons, so all
    // three must keep one order.
    for (uint32_t i = 0; i < 11; ++i)
    {
        // A slot that is skipped stays null, which is how readers learn that an optional button is
        // missing. A mask with only the menu bit still yields the face buttons and shoulders, plus
        // menu.
        if ((buttons | ALWAYS) & (1u << i))
            gamepad->m_Buttons[i] = AddButton(NAMES[i], false);
    }
    // Triggers, sticks and the direction pad are built whatever the mask says, so SetButton and
    // SetAxis use them without a null check.
    gamepad->m_LeftTrigger = AddButton(GCInputLeftTrigger, true);
    gamepad->m_RightTrigger = AddButton(GCInputRightTrigger, true);
    gamepad->m_LeftThumbstick = AddDirectionPad(GCInputLeftThumbstick, true);
    gamepad->m_RightThumbstick = AddDirectionPad(GCInputRightThumbstick, true);
    gamepad->m_DPad = AddDirectionPad(GCInputDirectionPad, false);
    // The share button has no slot in the extended gamepad; SetButton finds it by name in the
    // profile.
    if (buttons & (1u << UIKIT_GAMEPAD_BUTTON_MISC))
        AddButton(GCInputButtonShare, false);

    // The system keeps the home and share buttons unless the game asks.
    if (GCControllerElement* home = m_Profile->Element(GCInputButtonHome))
        home->SetBoundToSystemGesture(true);
    if (GCControllerElement* share = m_Profile->Element(GCInputButtonShare))
        share->SetBoundToSystemGesture(true);
}

// The elements are released before the profile, since the list is stored in it. A pad comes before
// its parts in the list; destroying it drops only its own references, so the entries that follow
// are still valid.
GCController::~GCController()
{
    for (GCControllerElement* element : m_Profile->m_Elements)
        element->Release();
    m_Profile->Release();
    m_ExtendedGamepad->Release();
}

void GCController::Add(GCControllerElement* element)
{
    element->Retain();
    m_Profile->m_Elements.push_back(element);
}

GCControllerButtonInput* GCController::AddButton(const char* name, bool analog)
{
    GCControllerButtonInput* button = new GCControllerButtonInput(name, analog);
    Add(button);
    // The list took its own reference in Add, so the one from creation is given up here. The
    // returned pointer is not retained for the caller and lasts as long as the list keeps the
    // element.
    button->Release();
    return button;
}

// Lists the pad and its six parts as separate elements, seven entries in all, so that each can be
// found by name. A part then has two references, the pad's and the list's.
GCControllerDirectionPad* GCController::AddDirectionPad(const char* name, bool analog)
{
    GCControllerDirectionPad* pad = new GCControllerDirectionPad(name, analog);
    Add(pad);
    Add(pad->XAxis());
    Add(pad->YAxis());
    Add(pad->Up());
    Add(pad->Down());
    Add(pad->Left());
    Add(pad->Right());
    pad->Release();
    return pad;
}

// The framework's side of the stand-in's gamepad events.
struct GCControllerStandin
{
    std::vector<GCController*> m_Controllers; // retained
    bool                       m_Available = true;

    // Created on first use and never deleted, so it works during static initialization, whatever
    // order files are initialized in, and until the program ends.
    static GCControllerStandin& Get()
    {
        static GCControllerStandin* standin = new GCControllerStandin();
        return *standin;
    }

    GCController* Find(int32_t device)
    {
        for (GCController* controller : m_Controllers)
        {
            if (controller->m_Device == device)
                return controller;
        }
        return 0;
    }

    void Connect(const UIKitGamepadEvent* event)
    {
        // A repeated connect for a known device changes nothing and posts nothing.
        if (Find(event->m_Device))
            return;
        // One byte longer than the event's field and filled with zeros, so a text that uses the
        // whole field is still terminated.
        char vendor[sizeof(event->m_VendorName) + 1] = {};
        char category[sizeof(event->m_ProductCategory) + 1] = {};
        memcpy(vendor, event->m_VendorName, sizeof(event->m_VendorName));
        memcpy(category, event->m_ProductCategory, sizeof(event->m_ProductCategory));
        GCController* controller = new GCController(vendor, category, event->m_Buttons);
        controller->m_Device = event->m_Device;
        // Listed before the notification, so observers already find the controller in
        // Controllers(). The list takes over the reference from creation.
        m_Controllers.push_back(controller);
        NSNotificationCenter::DefaultCenter()->PostNotificationName(GCControllerDidConnectNotification, controller);
    }

    void Disconnect(GCController* controller)
    {
        for (size_t i = 0; i < m_Controllers.size(); ++i)
        {
            if (m_Controllers[i] == controller)
            {
                // Removed before the notification, so observers see the list without it; the
                // reference is released only afterwards, which keeps the object valid while they
                // run.
                m_Controllers.erase(m_Controllers.begin() + (ptrdiff_t)i);
                NSNotificationCenter::DefaultCenter()->PostNotificationName(GCControllerDidDisconnectNotification, controller);
                controller->Release();
                return;
            }
        }
    }

    static void SetButton(GCController* controller, uint32_t button, float value)
    {
        GCExtendedGamepad* gamepad = controller->ExtendedGamepad();
        GCControllerDirectionPad* dpad = gamepad->DPad();
        GCControllerButtonInput* target = 0;
        switch (button)
        {
            case UIKIT_GAMEPAD_BUTTON_DPAD_UP:
            case UIKIT_GAMEPAD_BUTTON_DPAD_DOWN:
            case UIKIT_GAMEPAD_BUTTON_DPAD_LEFT:
            case UIKIT_GAMEPAD_BUTTON_DPAD_RIGHT:
            {
                // Must follow the order of the UIKIT_GAMEPAD_BUTTON_DPAD_ constants, as the
                // distance from DPAD_UP is the index.
                GCControllerButtonInput* direction[4] = {dpad->Up(), dpad->Down(), dpad->Left(), dpad->Right()};
                // Set directly and not through the pad's SetValue, which would derive the buttons
                // from the axes and lose an opposite press. With Left and Right both at 1 the X
                // axis is 1 - 1 = 0 and both stay pressed.
                direction[button - UIKIT_GAMEPAD_BUTTON_DPAD_UP]->SetValue(value);
                // The axes follow the direction buttons.
                dpad->XAxis()->SetValue(dpad->Right()->Value() - dpad->Left()->Value());
                dpad->YAxis()->SetValue(dpad->Up()->Value() - dpad->Down()->Value());
                return;
            }
            case UIKIT_GAMEPAD_BUTTON_MISC:
                target = controller->PhysicalInputProfile()->Button(GCInputButtonShare);
                break;
            default:
                if (button < UIKIT_GAMEPAD_BUTTON_DPAD_UP)
                    target = gamepad->m_Buttons[button];
                break;
        }
        // Null for an optional button this controller lacks or for an unknown number; the event is
        // then dropped.
        if (target)
            target->SetValue(value);
    }

    static void SetAxis(GCController* controller, uint32_t axis, float value)
    {
        GCExtendedGamepad* gamepad = controller->ExtendedGamepad();
        GCControllerDirectionPad* stick = axis < UIKIT_GAMEPAD_AXIS_RIGHT_X ? gamepad->LeftThumbstick() : gamepad->RightThumbstick();
        switch (axis)
        {
            case UIKIT_GAMEPAD_AXIS_LEFT_X:
            case UIKIT_GAMEPAD_AXIS_RIGHT_X:
                // An event carries one axis but the stick takes both, so the other one is passed
                // back with its present value.
                stick->SetValue(value, stick->YAxis()->Value());
                break;
            case UIKIT_GAMEPAD_AXIS_LEFT_Y:
            case UIKIT_GAMEPAD_AXIS_RIGHT_Y:
                // The sign is turned because the stick's y is positive upwards: an event value of
                // 1 gives a Y axis of -1 and Down 1.
                stick->SetValue(stick->XAxis()->Value(), -value);
                break;
            case UIKIT_GAMEPAD_AXIS_LEFT_TRIGGER:
                gamepad->LeftTrigger()->SetValue(value);
                break;
            case UIKIT_GAMEPAD_AXIS_RIGHT_TRIGGER:
                gamepad->RightTrigger()->SetValue(value);
                break;
            default:
                break;
        }
    }

    static void OnEvent(const UIKitGamepadEvent* event, void* user_data)
    {
        GCControllerStandin& standin = Get();
        // Handled before the lookup, since a connecting device has no controller yet. Any other
        // event for an unknown device is ignored.
        if (event->m_Kind == UIKIT_GAMEPAD_CONNECTED)
        {
            standin.Connect(event);
            return;
        }
        GCController* controller = standin.Find(event->m_Device);
        if (!controller)
            return;
        switch (event->m_Kind)
        {
            case UIKIT_GAMEPAD_DISCONNECTED: standin.Disconnect(controller); break;
            case UIKIT_GAMEPAD_BUTTON:       SetButton(controller, event->m_Control, event->m_Value); break;
            case UIKIT_GAMEPAD_AXIS:         SetAxis(controller, event->m_Control, event->m_Value); break;
            default: break;
        }
    }
};

// The framework is loaded with the program: controllers that connect
// before anyone asks are listed.
static struct GCControllerStandinLoad
{
    GCControllerStandinLoad() { UIKitStandinSetGamepadHandler(GCControllerStandin::OnEvent, 0); }
} g_Load;

// This is the live list, not a copy: connecting or disconnecting during a loop over it invalidates
// the loop's iterators.
const std::vector<GCController*>& GCController::Controllers()
{
    return GCControllerStandin::Get().m_Controllers;
}

// Only stores the flag; events keep connecting controllers whatever it says.
void GCControllerStandinSetAvailable(bool available)
{
    GCControllerStandin::Get().m_Available = available;
}

bool GCControllerStandinIsAvailable()
{
    return GCControllerStandin::Get().m_Available;
}

void GCControllerStandinDisconnectAll()
{
    GCControllerStandin& standin = GCControllerStandin::Get();
    // Each round removes the controller it passes, so the loop ends. The newest goes first, and
    // the list is read again every time because observers run in between.
    while (!standin.m_Controllers.empty())
        standin.Disconnect(standin.m_Controllers.back());
}
