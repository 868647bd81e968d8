#ifndef GAMECONTROLLER_SHELL_GAMECONTROLLER_H
#define GAMECONTROLLER_SHELL_GAMECONTROLLER_H

// The game-controller framework objects the gamepad driver reads: the
// connected controllers, their extended gamepad profile and physical input
// profile, and the connect and disconnect notifications. Controllers come
// and go, and their elements change, with the UIKit stand-in's gamepad
// events (UIKIT_EVENT_GAMEPAD, or SDL controllers on the desktop back end);
// the framework takes those events from the moment the program starts.
// Main thread only.

#include "foundation/foundation.h"

#include <stdint.h>
#include <vector>

// Posted on the default notification center with the controller as object.
extern const char* const GCControllerDidConnectNotification;
extern const char* const GCControllerDidDisconnectNotification;

// Element names of the physical input profile.
extern const char* const GCInputButtonA;
extern const char* const GCInputButtonB;
extern const char* const GCInputButtonX;
extern const char* const GCInputButtonY;
extern const char* const GCInputButtonOptions;
extern const char* const GCInputButtonMenu;
extern const char* const GCInputButtonHome;
extern const char* const GCInputButtonShare;
extern const char* const GCInputLeftShoulder;
extern const char* const GCInputRightShoulder;
extern const char* const GCInputLeftTrigger;
extern const char* const GCInputRightTrigger;
extern const char* const GCInputLeftThumbstick;
extern const char* const GCInputRightThumbstick;
extern const char* const GCInputLeftThumbstickButton;
extern const char* const GCInputRightThumbstickButton;
extern const char* const GCInputDirectionPad;
extern const char* const GCInputDualShockTouchpadButton;
extern const char* const GCInputXboxPaddleOne;

enum GCSystemGestureState : int32_t
{
    GCSystemGestureStateEnabled       = 0,
    GCSystemGestureStateAlwaysReceive = 1,
    GCSystemGestureStateDisabled      = 2, // the game receives the element
};

class GCControllerElement : public NSObject
{
public:
    GCControllerElement(const char* name, bool analog);
    const char* Name() const { return m_Name.c_str(); }
    bool IsAnalog() const { return m_Analog; }
    // The element reports a value along an axis (GCAxisInput) or a press
    // (GCButtonInput).
    virtual bool IsAxisInput() const { return false; }
    virtual bool IsButtonInput() const { return false; }
    bool IsBoundToSystemGesture() const { return m_BoundToSystemGesture; }
    void SetBoundToSystemGesture(bool bound) { m_BoundToSystemGesture = bound; }
    int32_t PreferredSystemGestureState() const { return m_PreferredSystemGestureState; }
    void SetPreferredSystemGestureState(int32_t state) { m_PreferredSystemGestureState = state; }

private:
    std::string m_Name;
    bool        m_Analog;
    bool        m_BoundToSystemGesture;
    int32_t     m_PreferredSystemGestureState;
};

// 0..1; pressed from half way.
class GCControllerButtonInput : public GCControllerElement
{
public:
    GCControllerButtonInput(const char* name, bool analog) : GCControllerElement(name, analog), m_Value(0) {}
    bool IsButtonInput() const override { return true; }
    float Value() const { return m_Value; }
    bool IsPressed() const { return m_Value >= 0.5f; }
    void SetValue(float value);

private:
    float m_Value;
};

// -1..1.
class GCControllerAxisInput : public GCControllerElement
{
public:
    GCControllerAxisInput(const char* name, bool analog) : GCControllerElement(name, analog), m_Value(0) {}
    bool IsAxisInput() const override { return true; }
    float Value() const { return m_Value; }
    void SetValue(float value);

private:
    float m_Value;
};

// A stick or a direction pad: two axes (y positive upwards) and the four
// directions as buttons, kept in step.
class GCControllerDirectionPad : public GCControllerElement
{
public:
    GCControllerDirectionPad(const char* name, bool analog);
    ~GCControllerDirectionPad() override;
    GCControllerAxisInput* XAxis() const { return m_XAxis; }
    GCControllerAxisInput* YAxis() const { return m_YAxis; }
    GCControllerButtonInput* Up() const { return m_Up; }
    GCControllerButtonInput* Down() const { return m_Down; }
    GCControllerButtonInput* Left() const { return m_Left; }
    GCControllerButtonInput* Right() const { return m_Right; }
    void SetValue(float x, float y);

private:
    GCControllerAxisInput*   m_XAxis;
    GCControllerAxisInput*   m_YAxis;
    GCControllerButtonInput* m_Up;
    GCControllerButtonInput* m_Down;
    GCControllerButtonInput* m_Left;
    GCControllerButtonInput* m_Right;
};

class GCController;

// The standard gamepad layout; the optional buttons are null when the
// controller does not have them.
class GCExtendedGamepad : public NSObject
{
public:
    GCControllerButtonInput* ButtonA() const { return m_Buttons[0]; }
    GCControllerButtonInput* ButtonB() const { return m_Buttons[1]; }
    GCControllerButtonInput* ButtonX() const { return m_Buttons[2]; }
    GCControllerButtonInput* ButtonY() const { return m_Buttons[3]; }
    GCControllerButtonInput* ButtonOptions() const { return m_Buttons[4]; }
    GCControllerButtonInput* ButtonHome() const { return m_Buttons[5]; }
    GCControllerButtonInput* ButtonMenu() const { return m_Buttons[6]; }
    GCControllerButtonInput* LeftThumbstickButton() const { return m_Buttons[7]; }
    GCControllerButtonInput* RightThumbstickButton() const { return m_Buttons[8]; }
    GCControllerButtonInput* LeftShoulder() const { return m_Buttons[9]; }
    GCControllerButtonInput* RightShoulder() const { return m_Buttons[10]; }
    GCControllerButtonInput* LeftTrigger() const { return m_LeftTrigger; }
    GCControllerButtonInput* RightTrigger() const { return m_RightTrigger; }
    GCControllerDirectionPad* LeftThumbstick() const { return m_LeftThumbstick; }
    GCControllerDirectionPad* RightThumbstick() const { return m_RightThumbstick; }
    GCControllerDirectionPad* DPad() const { return m_DPad; }

private:
    friend class GCController;
    friend struct GCControllerStandin;
    GCExtendedGamepad() : m_Buttons(), m_LeftTrigger(0), m_RightTrigger(0), m_LeftThumbstick(0), m_RightThumbstick(0), m_DPad(0) {}

    // Indexed like UIKitGamepadButton up to the shoulders (the direction
    // pad's buttons live in m_DPad); the share button is only in the
    // physical input profile.
    GCControllerButtonInput*  m_Buttons[11];
    GCControllerButtonInput*  m_LeftTrigger;
    GCControllerButtonInput*  m_RightTrigger;
    GCControllerDirectionPad* m_LeftThumbstick;
    GCControllerDirectionPad* m_RightThumbstick;
    GCControllerDirectionPad* m_DPad;
};

// Every element of the controller by name, the parts of sticks and
// direction pads included.
class GCPhysicalInputProfile : public NSObject
{
public:
    const std::vector<GCControllerElement*>& AllElements() const { return m_Elements; }
    GCControllerElement* Element(const char* name) const;
    // The element of that name when it is a button.
    GCControllerButtonInput* Button(const char* name) const;

private:
    friend class GCController;
    std::vector<GCControllerElement*> m_Elements;
};

class GCController : public NSObject
{
public:
    ~GCController() override;

    // The connected controllers, in connection order.
    static const std::vector<GCController*>& Controllers();

    // Null when the controller reports none.
    const char* VendorName() const { return m_HasVendorName ? m_VendorName.c_str() : 0; }
    const char* ProductCategory() const { return m_ProductCategory.c_str(); }
    GCExtendedGamepad* ExtendedGamepad() const { return m_ExtendedGamepad; }
    GCPhysicalInputProfile* PhysicalInputProfile() const { return m_Profile; }

private:
    friend struct GCControllerStandin;
    GCController(const char* vendor_name, const char* product_category, uint32_t buttons);
    void Add(GCControllerElement* element);
    GCControllerButtonInput* AddButton(const char* name, bool analog);
    GCControllerDirectionPad* AddDirectionPad(const char* name, bool analog);

    std::string             m_VendorName;
    bool                    m_HasVendorName;
    std::string             m_ProductCategory;
    GCExtendedGamepad*      m_ExtendedGamepad;
    GCPhysicalInputProfile* m_Profile;
    int32_t                 m_Device; // the stand-in event's controller identity
};

// Stand-in control: whether the controller class exists (default yes), and
// the disconnection of every controller (with notifications), for a clean
// start.
void GCControllerStandinSetAvailable(bool available);
bool GCControllerStandinIsAvailable();
void GCControllerStandinDisconnectAll();

#endif
