// The device input context's game-controller calls, served by the
// game-controller framework.

#include "gamecontroller/shell_gamecontroller.h"

#include "hid/hid_platform.h"

#include <string.h>
#include <vector>

namespace
{
    // State shared by the functions below, which receive it as their untyped platform argument.
    // AddObservers fills in the callbacks and observers, the notification handlers read the
    // callbacks, and GetInfo keeps its element list here so that the caller can read it after the
    // call returns.
    struct Platform
    {
        dmHID::FGameControllerEvent m_Connected;
        dmHID::FGameControllerEvent m_Disconnected;
        void*                       m_UserData;
        NSObject*                   m_ConnectObserver;
        NSObject*                   m_DisconnectObserver;
        // GameControllerInfo points straight into this vector, so the next GetInfo call, even for
        // another controller, invalidates the element list handed out before.
        std::vector<dmHID::GameControllerElement> m_Elements; // of the last GetInfo
    };

    Platform* P(void* platform)
    {
        return (Platform*)platform;
    }

    // The cast is unchecked: a handle must be a pointer obtained from GetController or from a
    // connection event.
    GCController* C(dmHID::HGameController controller)
    {
        return (GCController*)controller;
    }

    bool IsAvailable(void* platform)
    {
        return GCControllerStandinIsAvailable();
    }

    // The user_data here is the Platform given at registration; the caller's own pointer is taken
    // from it and passed on with the controller that the notification carries. No reference is
    // taken here.
    void OnConnect(NSNotification* notification, void* user_data)
    {
        Platform* p = P(user_data);
        p->m_Connected(p->m_UserData, notification->Object());
    }

    void OnDisconnect(NSNotification* notification, void* user_data)
    {
        Platform* p = P(user_data);
        p->m_Disconnected(p->m_UserData, notification->Object());
    }

    // Holds one pair of observers at a time, so call RemoveObservers before registering again.
    void AddObservers(void* platform, dmHID::FGameControllerEvent connected, dmHID::FGameControllerEvent disconnected,
                      void* user_data)
    {
        Platform* p = P(platform);
        // The callbacks are stored before the observers are registered, because a handler calls
        // them without a null check.
        p->m_Connected = connected;
        p->m_Disconnected = disconnected;
        p->m_UserData = user_data;
        NSNotificationCenter* center = NSNotificationCenter::DefaultCenter();
        p->m_ConnectObserver = center->AddObserverForName(GCControllerDidConnectNotification, 0, OnConnect, p);
        p->m_DisconnectObserver = center->AddObserverForName(GCControllerDidDisconnectNotification, 0, OnDisconnect, p);
    }

    // Needs the observers saved by AddObservers. The callbacks and user data stay set, but nothing
    // calls them once the observers are gone.
    void RemoveObservers(void* platform)
    {
        Platform* p = P(platform);
        NSNotificationCenter* center = NSNotificationCenter::DefaultCenter();
        center->RemoveObserver(p->m_ConnectObserver);
        center->RemoveObserver(p->m_DisconnectObserver);
        p->m_ConnectObserver = 0;
        p->m_DisconnectObserver = 0;
    }

    uint32_t GetControllerCount(void* platform)
    {
        return (uint32_t)GCController::Controllers().size();
    }

    // The list is fetched anew on each call, so the index must be below the count of the list as
    // it is now. The controller is returned without an added reference; use Retain to keep it.
    dmHID::HGameController GetController(void* platform, uint32_t index)
    {
        return GCController::Controllers()[index];
    }

    void Retain(void* platform, dmHID::HGameController controller)
    {
        C(controller)->Retain();
    }

    void Release(void* platform, dmHID::HGameController controller)
    {
        C(controller)->Release();
    }

    // Describes a controller in two parts: a flat copy of its physical elements, and flags for the
    // optional buttons it has.
    void GetInfo(void* platform, dmHID::HGameController controller, dmHID::GameControllerInfo* info)
    {
        Platform* p = P(platform);
        GCController* c = C(controller);
        GCExtendedGamepad* gamepad = c->ExtendedGamepad();
        GCPhysicalInputProfile* profile = c->PhysicalInputProfile();

        p->m_Elements.clear();
        for (GCControllerElement* element : profile->AllElements())
        {
            dmHID::GameControllerElement e;
            memset(&e, 0, sizeof(e));
            e.m_Name = element->Name();
            e.m_IsAnalog = element->IsAnalog();
            e.m_IsAxisInput = element->IsAxisInput();
            e.m_IsButtonInput = element->IsButtonInput();
            p->m_Elements.push_back(e);
        }

        // Clearing first leaves the thumbstick, options and menu flags false for a controller
        // without an extended profile.
        memset(info, 0, sizeof(*info));
        info->m_VendorName = c->VendorName();
        info->m_ProductCategory = c->ProductCategory();
        info->m_Elements = p->m_Elements.empty() ? 0 : p->m_Elements.data();
        info->m_ElementCount = (uint32_t)p->m_Elements.size();
        info->m_HasExtendedProfile = gamepad != 0;
        if (gamepad)
        {
            info->m_HasLeftThumbstickButton = gamepad->LeftThumbstickButton() != 0;
            info->m_HasRightThumbstickButton = gamepad->RightThumbstickButton() != 0;
            info->m_HasOptionsButton = gamepad->ButtonOptions() != 0;
            info->m_HasMenuButton = gamepad->ButtonMenu() != 0;
            info->m_HasHomeButton = gamepad->ButtonHome() != 0;
        }
        // Home may be exposed by the extended gamepad, the physical profile or both; either one
        // sets the flag. GetState looks in the same two places.
        info->m_HasHomeButton |= profile->Button(GCInputButtonHome) != 0;
        info->m_HasShareButton = profile->Button(GCInputButtonShare) != 0;
        info->m_HasTouchpadButton = profile->Button(GCInputDualShockTouchpadButton) != 0;
        info->m_HasFirstPaddle = profile->Button(GCInputXboxPaddleOne) != 0;
    }

    // A null button counts as not pressed, which lets GetState list optional buttons without
    // testing each one.
    bool Pressed(GCControllerButtonInput* button)
    {
        return button && button->IsPressed();
    }

    // Returns false and leaves the state untouched when the controller has no extended profile;
    // otherwise overwrites the sticks, triggers and button mask.
    bool GetState(void* platform, dmHID::HGameController controller, dmHID::GameControllerState* state)
    {
        GCController* c = C(controller);
        GCExtendedGamepad* gamepad = c->ExtendedGamepad();
        if (!gamepad)
            return false;
        state->m_LeftThumbstick[0] = gamepad->LeftThumbstick()->XAxis()->Value();
        state->m_LeftThumbstick[1] = gamepad->LeftThumbstick()->YAxis()->Value();
        state->m_RightThumbstick[0] = gamepad->RightThumbstick()->XAxis()->Value();
        state->m_RightThumbstick[1] = gamepad->RightThumbstick()->YAxis()->Value();
        state->m_LeftTrigger = gamepad->LeftTrigger()->Value();
        state->m_RightTrigger = gamepad->RightTrigger()->Value();

        GCControllerButtonInput* home = gamepad->ButtonHome();
        if (!home)
            home = c->PhysicalInputProfile()->Button(GCInputButtonHome);
        // The position in this array is the bit number in m_Buttons, so reordering entries changes
        // what the bits mean. ButtonA is bit 0, home bit 6 and share bit 15; holding A and D-pad
        // up (bit 11) gives 0x801.
        GCControllerButtonInput* buttons[dmHID::GAME_CONTROLLER_BUTTON_COUNT] =
        {
            gamepad->ButtonA(), gamepad->ButtonB(), gamepad->ButtonX(), gamepad->ButtonY(),
            gamepad->ButtonOptions(), gamepad->ButtonMenu(), home,
            gamepad->LeftThumbstickButton(), gamepad->RightThumbstickButton(),
            gamepad->LeftShoulder(), gamepad->RightShoulder(),
            gamepad->DPad()->Up(), gamepad->DPad()->Down(), gamepad->DPad()->Left(), gamepad->DPad()->Right(),
            c->PhysicalInputProfile()->Button(GCInputButtonShare),
        };
        state->m_Buttons = 0;
        for (uint32_t i = 0; i < dmHID::GAME_CONTROLLER_BUTTON_COUNT; ++i)
        {
            if (Pressed(buttons[i]))
                state->m_Buttons |= 1u << i;
        }
        return true;
    }

    // Applies the given gesture state in two passes: first to elements that report a system
    // gesture, then to menu, options, home and share whether they report one or not. An element
    // reached by both passes just gets the same value twice.
    void PreferGameGestures(void* platform, dmHID::HGameController controller, int32_t state)
    {
        GCController* c = C(controller);
        GCPhysicalInputProfile* profile = c->PhysicalInputProfile();
        for (GCControllerElement* element : profile->AllElements())
        {
            if (element->IsBoundToSystemGesture())
                element->SetPreferredSystemGestureState(state);
        }
        GCExtendedGamepad* gamepad = c->ExtendedGamepad();
        // Menu and options come from the extended gamepad and are null without one; the loop below
        // skips null entries.
        GCControllerElement* named[] =
        {
            gamepad ? gamepad->ButtonMenu() : 0, gamepad ? gamepad->ButtonOptions() : 0,
            profile->Element(GCInputButtonHome), profile->Element(GCInputButtonShare),
        };
        for (GCControllerElement* element : named)
        {
            if (element)
                element->SetPreferredSystemGestureState(state);
        }
    }
}

namespace dmHID
{
    // Both statics are created on the first call and last for the rest of the program, so every
    // caller gets the same table and shares one Platform, whose pointers start out null.
    const GameControllerFunctions* GetPlatformGameControllerFunctions()
    {
        static Platform platform;
        // The initialisers are positional and must follow the field order of
        // GameControllerFunctions. The last entry is the pointer that callers hand back as the
        // platform argument.
        static const GameControllerFunctions functions =
        {
            IsAvailable, AddObservers, RemoveObservers, GetControllerCount, GetController, Retain, Release,
            GetInfo, GetState, PreferGameGestures, &platform,
        };
        return &functions;
    }
}
