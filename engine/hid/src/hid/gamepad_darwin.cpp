// The platform gamepad driver over game controllers, with its element remapping. Main thread.

#define DLIB_LOG_DOMAIN "HID"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"

#include "hid/gamepad_mapping.h"
#include "hid/hid_private.h"

// The platform driver: controllers offering the extended gamepad profile,
// read through the game-controller functions of the context.
namespace dmHID
{
    // Bits 0 to 5 mark buttons that a controller may lack. The connection code counts them by
    // walking exactly those six bits, so an optional button placed elsewhere would be missing from
    // the default button count. Bit 8 means the flags need a field wider than one byte.
    enum DeviceFlag
    {
        DEVICE_FLAG_LEFT_STICK_BUTTON   = 1 << 0,
        DEVICE_FLAG_RIGHT_STICK_BUTTON  = 1 << 1,
        DEVICE_FLAG_OPTIONS_BUTTON      = 1 << 2,
        DEVICE_FLAG_MENU_BUTTON         = 1 << 3,
        DEVICE_FLAG_HOME_BUTTON         = 1 << 4,
        DEVICE_FLAG_SHARE_BUTTON        = 1 << 5,
        DEVICE_FLAG_CUSTOM_REMAP        = 1 << 6,
        DEVICE_FLAG_NO_MAPPING_SUPPORT  = 1 << 7,
        DEVICE_FLAG_FACE_BUTTONS_SWAPPED = 1 << 8,
        DEVICE_FLAG_OPTIONAL_BUTTONS    = 0x3F,
    };

    // Marks an unmapped slot. As a single repeated byte it can be written with memset, and it
    // fails the bounds tests in UpdateDefaultRemap, so the slot reads as 0 or released.
    static const uint8_t  MAP_NONE = 255;
    static const uint8_t  HAT_MAP_DPAD = 0;
    static const uint16_t BUS_BLUETOOTH = 5;
    static const uint32_t MAX_MAPPED_AXES = 32;
    static const uint32_t MAX_MAPPED_BUTTONS = 32;
    static const uint32_t MAX_ELEMENT_NAMES = 64;
    static const uint32_t DEFAULT_AXIS_COUNT = 6;
    static const uint32_t DEFAULT_HAT_COUNT = 1;
    static const uint32_t STANDARD_BUTTON_COUNT = 12;
    static const int32_t  GESTURE_STATE_GAME = 2;

    // Directions are separate bits so that diagonals combine them: up and right give 1 | 2 = 3.
    enum HatDirection
    {
        HAT_UP    = 1,
        HAT_RIGHT = 2,
        HAT_DOWN  = 4,
        HAT_LEFT  = 8,
    };

    // Everything known about one connected controller. It is plain data that is cleared with
    // memset and copied into m_Devices, and removal moves the last entry into the freed place, so
    // pointers to a device must not be kept across a connection or removal.
    struct AppleGamepadDevice
    {
        // The driver holds a reference to this, taken with m_Retain on connection and given back
        // in RemoveGamepad.
        HGameController    m_Controller;
        Gamepad*           m_Gamepad;
        GamepadGuid        m_Guid;
        char               m_Name[MAX_GAMEPAD_NAME_LENGTH];
        uint8_t            m_AxisMap[MAX_GAMEPAD_AXIS_COUNT];
        // Indexed by the reported button number and holds the semantic button that feeds it. The
        // axis map works the same way.
        uint8_t            m_ButtonMap[MAX_MAPPED_BUTTONS];
        uint8_t            m_HatMap[MAX_GAMEPAD_HAT_COUNT];
        GamepadCustomRemap m_CustomRemap;
        // The lowest slot that was free on connection, from 0 to MAX_GAMEPAD_COUNT - 1. It stays
        // the same while the array position may change.
        int8_t             m_Id;
        // The default counts are fixed on connection. The custom counts follow the current mapping
        // and are reported only in the legacy layout while a custom mapping is active.
        uint8_t            m_DefaultAxisCount;
        uint8_t            m_DefaultButtonCount;
        uint8_t            m_DefaultHatCount;
        uint8_t            m_CustomAxisCount;
        uint8_t            m_CustomButtonCount;
        uint8_t            m_CustomHatCount;
        uint16_t           m_Flags;
    };

    struct AppleGamepadDriver
    {
        // Must stay the first member, because the driver callbacks receive a GamepadDriver pointer
        // and cast it straight to AppleGamepadDriver.
        GamepadDriver               m_Driver;
        HContext                    m_HidContext;
        dmArray<AppleGamepadDevice> m_Devices;
        uint8_t                     m_ObserversInstalled : 1;
        // Set at the start of destruction so that connection events arriving during it are
        // ignored.
        uint8_t                     m_Destroying : 1;
    };

    static const GameControllerFunctions* Platform(AppleGamepadDriver* driver)
    {
        return driver->m_HidContext->m_GameControllerFunctions;
    }

    // The result points into m_Devices and is good only until a device is added or removed.
    // Returns 0 when no device has the gamepad.
    static AppleGamepadDevice* FindDeviceByGamepad(AppleGamepadDriver* driver, HGamepad gamepad)
    {
        for (uint32_t i = 0; i < driver->m_Devices.Size(); ++i)
        {
            if (driver->m_Devices[i].m_Gamepad == gamepad)
                return &driver->m_Devices[i];
        }
        return 0;
    }

    static bool HasElement(const GameControllerInfo* info, const char* name)
    {
        for (uint32_t i = 0; i < info->m_ElementCount; ++i)
        {
            if (info->m_Elements[i].m_Name && strcmp(info->m_Elements[i].m_Name, name) == 0)
                return true;
        }
        return false;
    }

    static bool TextEquals(const char* text, const char* expected)
    {
        return text && strcmp(text, expected) == 0;
    }

    // Picks the vendor and product numbers that go into the GUID. The flags are gathered first
    // because the number choice depends on them, and they are also used later for the covered
    // elements and the name. A missing category matches nothing and ends with the fallback
    // numbers.
    static GamepadIdentity ClassifyController(const GameControllerInfo* info)
    {
        struct CategoryIdentity
        {
            const char* m_Category;
            uint16_t    m_Vendor;
            uint16_t    m_Product;
        };
        static const CategoryIdentity CATEGORIES[] =
        {
            {"DualShock 4", 0x054C, 0x09CC},
            {"DualSense", 0x054C, 0x0CE6},
            {"Switch Pro Controller", 0x057E, 0x2009},
            {"Nintendo Switch Joy-Con (L/R)", 0x057E, 0x2008},
            {"Nintendo Switch Joy-Con (L)", 0x057E, 0x2006},
            {"Nintendo Switch Joy-Con (R)", 0x057E, 0x2007},
        };
        static const char BACKBONE_ONE[] = "Backbone One";

        const char* category = info->m_ProductCategory;
        GamepadIdentity identity;
        identity.m_Flags = 0;
        if (info->m_HasTouchpadButton)
            identity.m_Flags |= GamepadIdentity::FLAG_TOUCHPAD_BUTTON;
        if (info->m_HasFirstPaddle)
            identity.m_Flags |= GamepadIdentity::FLAG_PADDLE;
        if (HasElement(info, "Button Share"))
            identity.m_Flags |= GamepadIdentity::FLAG_SHARE_ELEMENT;
        // Compares only the 12 characters of the prefix, so a vendor name with more text after it
        // still matches.
        if (info->m_VendorName && strncmp(info->m_VendorName, BACKBONE_ONE, sizeof(BACKBONE_ONE) - 1) == 0)
            identity.m_Flags |= GamepadIdentity::FLAG_BACKBONE_ONE;
        if (TextEquals(category, "Nintendo Switch Joy-Con (L/R)"))
            identity.m_Flags |= GamepadIdentity::FLAG_JOYCON_PAIR;

        // The vendor-name match is tested before the categories and wins over them, since such a
        // controller may also report a category listed below.
        if (identity.m_Flags & GamepadIdentity::FLAG_BACKBONE_ONE)
        {
            identity.m_Vendor = 0x358A;
            identity.m_Product = TextEquals(category, "DualSense") ? 0x0104 : 0x0103;
            return identity;
        }
        if (TextEquals(category, "Xbox One"))
        {
            identity.m_Vendor = 0x045E;
            // The paddle is tested before the share element, so a controller that has both gets
            // the paddle's product number.
            if (identity.m_Flags & GamepadIdentity::FLAG_PADDLE)
                identity.m_Product = 0x0B05;
            else if (identity.m_Flags & GamepadIdentity::FLAG_SHARE_ELEMENT)
                identity.m_Product = 0x0B13;
            else
                identity.m_Product = 0x02E0;
            return identity;
        }
        // Fallback numbers, replaced only if the category is found in the table.
        identity.m_Vendor = 0x05AC;
        identity.m_Product = 0x0004;
        for (uint32_t i = 0; i < sizeof(CATEGORIES) / sizeof(CATEGORIES[0]); ++i)
        {
            if (TextEquals(category, CATEGORIES[i].m_Category))
            {
                identity.m_Vendor = CATEGORIES[i].m_Vendor;
                identity.m_Product = CATEGORIES[i].m_Product;
            }
        }
        return identity;
    }

    // Elements whose input another element of the profile already gives.
    static bool IsCoveredElement(const GameControllerInfo* info, const GamepadIdentity* identity, const char* name)
    {
        struct Covered
        {
            const char* m_Name;
            const char* m_Needs[2];
        };
        // An element is covered when all the elements it needs are present, and entries without
        // needs are always covered. For example, "Direction Pad X Axis" is dropped only if both
        // the left and right elements exist. With just one of them it stays in the list.
        static const Covered COVERED[] =
        {
            {"Left Thumbstick Left", {"Left Thumbstick X Axis", 0}},
            {"Left Thumbstick Right", {"Left Thumbstick X Axis", 0}},
            {"Left Thumbstick Up", {"Left Thumbstick Y Axis", 0}},
            {"Left Thumbstick Down", {"Left Thumbstick Y Axis", 0}},
            {"Right Thumbstick Left", {"Right Thumbstick X Axis", 0}},
            {"Right Thumbstick Right", {"Right Thumbstick X Axis", 0}},
            {"Right Thumbstick Up", {"Right Thumbstick Y Axis", 0}},
            {"Right Thumbstick Down", {"Right Thumbstick Y Axis", 0}},
            {"Direction Pad X Axis", {"Direction Pad Left", "Direction Pad Right"}},
            {"Direction Pad Y Axis", {"Direction Pad Up", "Direction Pad Down"}},
            {"Cardinal Direction Pad X Axis", {"Cardinal Direction Pad Left", "Cardinal Direction Pad Right"}},
            {"Cardinal Direction Pad Y Axis", {"Cardinal Direction Pad Up", "Cardinal Direction Pad Down"}},
            {"Touchpad 1 X Axis", {0, 0}},
            {"Touchpad 1 Y Axis", {0, 0}},
            {"Touchpad 1 Left", {0, 0}},
            {"Touchpad 1 Right", {0, 0}},
            {"Touchpad 1 Up", {0, 0}},
            {"Touchpad 1 Down", {0, 0}},
            {"Touchpad 2 X Axis", {0, 0}},
            {"Touchpad 2 Y Axis", {0, 0}},
            {"Touchpad 2 Left", {0, 0}},
            {"Touchpad 2 Right", {0, 0}},
            {"Touchpad 2 Up", {0, 0}},
            {"Touchpad 2 Down", {0, 0}},
        };
        for (uint32_t i = 0; i < sizeof(COVERED) / sizeof(COVERED[0]); ++i)
        {
            if (strcmp(COVERED[i].m_Name, name) != 0)
                continue;
            bool covered = true;
            for (uint32_t n = 0; n < 2; ++n)
            {
                if (COVERED[i].m_Needs[n] && !HasElement(info, COVERED[i].m_Needs[n]))
                    covered = false;
            }
            // The names in the table are distinct, so the first match settles the answer.
            return covered;
        }
        // These two depend on the kind of controller rather than on other elements, so they are
        // tested apart from the table.
        if ((identity->m_Flags & GamepadIdentity::FLAG_JOYCON_PAIR) && strcmp(name, "Button Home") == 0)
            return true;
        if ((identity->m_Flags & GamepadIdentity::FLAG_BACKBONE_ONE) && strcmp(name, "Button Share") == 0)
            return true;
        return false;
    }

    // The array being sorted holds pointers, so qsort passes pointers to pointers. Case is
    // ignored, and names that differ only in case may come out in either order. Both names must be
    // set, which CreateGuid ensures before sorting.
    static int CompareElementNames(const void* a, const void* b)
    {
        const GameControllerElement* ea = *(const GameControllerElement* const*)a;
        const GameControllerElement* eb = *(const GameControllerElement* const*)b;
        return dmStrCaseCmp(ea->m_Name, eb->m_Name);
    }

    // The element-name lists that identify the controller's layout in its GUID.
    static GamepadGuid CreateGuid(const GameControllerInfo* info, const GamepadIdentity* identity,
                                  const char* base_name, uint16_t button_mask)
    {
        // Sorting a list of pointers makes the result independent of the order in which the
        // platform lists the elements, and leaves the info itself unchanged. Nameless elements are
        // left out here, since the comparison and the covered test both read the name.
        dmArray<const GameControllerElement*> sorted;
        sorted.SetCapacity(info->m_ElementCount > 0 ? info->m_ElementCount : 1);
        for (uint32_t i = 0; i < info->m_ElementCount; ++i)
        {
            if (info->m_Elements[i].m_Name)
                sorted.Push(&info->m_Elements[i]);
        }
        if (sorted.Size() > 1)
            qsort(sorted.Begin(), sorted.Size(), sizeof(sorted[0]), CompareElementNames);

        const char* first[MAX_ELEMENT_NAMES];
        const char* second[MAX_ELEMENT_NAMES];
        uint32_t first_count = 0, second_count = 0;
        for (uint32_t i = 0; i < sorted.Size(); ++i)
        {
            const GameControllerElement* element = sorted[i];
            if (IsCoveredElement(info, identity, element->m_Name))
                continue;
            // The first list takes analog elements and the second takes button inputs, so an
            // analog button enters both. Each list stops at MAX_ELEMENT_NAMES, and names later in
            // the sorted order are then ignored.
            if (element->m_IsAnalog && (element->m_IsAxisInput || element->m_IsButtonInput) && first_count < MAX_ELEMENT_NAMES)
                first[first_count++] = element->m_Name;
            if (element->m_IsButtonInput && second_count < MAX_ELEMENT_NAMES)
                second[second_count++] = element->m_Name;
        }
        return CreateGUIDFromIdentity(BUS_BLUETOOTH, identity, base_name, first, first_count, second, second_count, button_mask);
    }

    // Fills the maps for the unmapped legacy layout. Call it after ResetDeviceRemap, which would
    // clear the button count set at the end, and after the flags and default counts are known.
    static void BuildDefaultDeviceRemap(AppleGamepadDevice* device)
    {
        // The order is the reported axis order, with each trigger following its stick: the left
        // trigger is axis 2 and the right trigger axis 5.
        static const uint8_t AXES[DEFAULT_AXIS_COUNT] =
        {
            SEMANTIC_AXIS_LEFT_X, SEMANTIC_AXIS_LEFT_Y, SEMANTIC_AXIS_LEFT_TRIGGER,
            SEMANTIC_AXIS_RIGHT_X, SEMANTIC_AXIS_RIGHT_Y, SEMANTIC_AXIS_RIGHT_TRIGGER,
        };
        static const uint8_t BUTTONS[] =
        {
            SEMANTIC_BUTTON_A, SEMANTIC_BUTTON_B, SEMANTIC_BUTTON_X, SEMANTIC_BUTTON_Y,
            SEMANTIC_BUTTON_LEFT_SHOULDER, SEMANTIC_BUTTON_RIGHT_SHOULDER,
        };
        struct Optional
        {
            uint16_t m_Flag;
            uint8_t  m_Button;
        };
        // Buttons that are present are packed without gaps after the six fixed ones, in this
        // order. With only options and menu present they become buttons 6 and 7. The order is part
        // of the reported numbering, so changing it renumbers the buttons.
        static const Optional OPTIONAL[] =
        {
            {DEVICE_FLAG_LEFT_STICK_BUTTON, SEMANTIC_BUTTON_LEFT_STICK},
            {DEVICE_FLAG_RIGHT_STICK_BUTTON, SEMANTIC_BUTTON_RIGHT_STICK},
            {DEVICE_FLAG_OPTIONS_BUTTON, SEMANTIC_BUTTON_OPTIONS},
            {DEVICE_FLAG_MENU_BUTTON, SEMANTIC_BUTTON_MENU},
            {DEVICE_FLAG_HOME_BUTTON, SEMANTIC_BUTTON_HOME},
            {DEVICE_FLAG_SHARE_BUTTON, SEMANTIC_BUTTON_SHARE},
        };

        memset(device->m_AxisMap, MAP_NONE, sizeof(device->m_AxisMap));
        memset(device->m_ButtonMap, MAP_NONE, sizeof(device->m_ButtonMap));
        memset(device->m_HatMap, MAP_NONE, sizeof(device->m_HatMap));
        memcpy(device->m_AxisMap, AXES, sizeof(AXES));
        memcpy(device->m_ButtonMap, BUTTONS, sizeof(BUTTONS));
        uint32_t count = sizeof(BUTTONS);
        for (uint32_t i = 0; i < sizeof(OPTIONAL) / sizeof(OPTIONAL[0]); ++i)
        {
            if (device->m_Flags & OPTIONAL[i].m_Flag)
                device->m_ButtonMap[count++] = OPTIONAL[i].m_Button;
        }
        if (device->m_DefaultHatCount > 0)
            device->m_HatMap[0] = HAT_MAP_DPAD;
        // Each hat is also reported as four buttons after the ordinary ones. With 8 ordinary
        // buttons and one hat the count is 8 + 4 = 12.
        device->m_CustomButtonCount = (uint8_t)(device->m_DefaultButtonCount + 4 * device->m_DefaultHatCount);
    }

    // Brings the remapping to an empty state, with no button count until BuildDefaultDeviceRemap
    // or a parsed mapping supplies one. The flags are left alone, so the caller has to clear
    // DEVICE_FLAG_CUSTOM_REMAP itself.
    static void ResetDeviceRemap(AppleGamepadDevice* device)
    {
        memset(device->m_AxisMap, MAP_NONE, sizeof(device->m_AxisMap));
        memset(device->m_ButtonMap, MAP_NONE, sizeof(device->m_ButtonMap));
        memset(device->m_HatMap, MAP_NONE, sizeof(device->m_HatMap));
        memset(&device->m_CustomRemap, 0, sizeof(device->m_CustomRemap));
        device->m_CustomAxisCount = device->m_DefaultAxisCount;
        device->m_CustomButtonCount = 0;
        device->m_CustomHatCount = device->m_DefaultHatCount;
    }

    // Reached both from the platform's connection event and from the device scan, so a controller
    // that is already listed is ignored. It claims a slot and a gamepad, rejects controllers
    // without the extended profile, then fills a local device and adds it to the list once
    // complete.
    static void AppleGamepadControllerConnected(AppleGamepadDriver* driver, HGameController controller)
    {
        if (driver->m_Destroying)
            return;
        bool used[MAX_GAMEPAD_COUNT] = {};
        for (uint32_t i = 0; i < driver->m_Devices.Size(); ++i)
        {
            if (driver->m_Devices[i].m_Controller == controller)
                return;
            used[driver->m_Devices[i].m_Id] = true;
        }
        // Takes the lowest free id, so with 0 and 2 in use the new device gets 1. When all are
        // taken the controller is ignored.
        int8_t id = -1;
        for (uint32_t i = 0; i < MAX_GAMEPAD_COUNT && id == -1; ++i)
        {
            if (!used[i])
                id = (int8_t)i;
        }
        if (id == -1)
            return;

        HContext context = driver->m_HidContext;
        Gamepad* gamepad = CreateGamepad(context, &driver->m_Driver);
        if (!gamepad)
            return;

        const GameControllerFunctions* platform = Platform(driver);
        GameControllerInfo info;
        memset(&info, 0, sizeof(info));
        platform->m_GetInfo(platform->m_Platform, controller, &info);
        // The gamepad was created before the profile was known, so it has to be handed back on
        // this path. The controller has not been retained yet and needs no release.
        if (!info.m_HasExtendedProfile)
        {
            ReleaseGamepad(context, gamepad);
            return;
        }

        AppleGamepadDevice device;
        memset(&device, 0, sizeof(device));
        device.m_Controller = controller;
        device.m_Gamepad = gamepad;
        device.m_Id = id;
        if (info.m_HasLeftThumbstickButton)
            device.m_Flags |= DEVICE_FLAG_LEFT_STICK_BUTTON;
        if (info.m_HasRightThumbstickButton)
            device.m_Flags |= DEVICE_FLAG_RIGHT_STICK_BUTTON;
        if (info.m_HasOptionsButton)
            device.m_Flags |= DEVICE_FLAG_OPTIONS_BUTTON;
        if (info.m_HasMenuButton)
            device.m_Flags |= DEVICE_FLAG_MENU_BUTTON;
        // Home and share may show up either as a flag or only as a named element, so both are
        // checked.
        if (info.m_HasHomeButton || HasElement(&info, "Button Home"))
            device.m_Flags |= DEVICE_FLAG_HOME_BUTTON;
        if (info.m_HasShareButton || HasElement(&info, "Button Share"))
            device.m_Flags |= DEVICE_FLAG_SHARE_BUTTON;
        if (TextEquals(info.m_ProductCategory, "Switch Pro Controller") ||
            TextEquals(info.m_ProductCategory, "Nintendo Switch Joy-Con (L/R)"))
            device.m_Flags |= DEVICE_FLAG_FACE_BUTTONS_SWAPPED;

        device.m_DefaultAxisCount = DEFAULT_AXIS_COUNT;
        device.m_DefaultHatCount = DEFAULT_HAT_COUNT;
        // Starts with the six fixed buttons of BuildDefaultDeviceRemap and adds one for each
        // optional flag. Both stick buttons and menu give 6 + 3 = 9. The count must equal the
        // number of entries which that function writes.
        device.m_DefaultButtonCount = 6;
        for (uint32_t bit = 0; bit < 6; ++bit)
        {
            if (device.m_Flags & (1u << bit))
                device.m_DefaultButtonCount++;
        }

        platform->m_PreferGameGestures(platform->m_Platform, controller, GESTURE_STATE_GAME);

        GamepadIdentity identity = ClassifyController(&info);
        // The vendor name is preferred, then the category, and the fixed text is used when both
        // are missing or empty.
        const char* base_name = "Game Controller";
        if (info.m_VendorName && info.m_VendorName[0])
            base_name = info.m_VendorName;
        else if (info.m_ProductCategory && info.m_ProductCategory[0])
            base_name = info.m_ProductCategory;

        // The starting value is 0x064F. Options and the two stick buttons add their own bits, so a
        // controller with all three gets 0x07DF. Menu, home and share do not change the mask.
        uint16_t button_mask = 0x060F | 0x40;
        if (device.m_Flags & DEVICE_FLAG_OPTIONS_BUTTON)
            button_mask |= 0x10;
        if (device.m_Flags & DEVICE_FLAG_LEFT_STICK_BUTTON)
            button_mask |= 0x80;
        if (device.m_Flags & DEVICE_FLAG_RIGHT_STICK_BUTTON)
            button_mask |= 0x100;
        device.m_Guid = CreateGuid(&info, &identity, base_name, button_mask);

        // The numbers are read back from the finished GUID, low byte first, so that the name is
        // looked up with what the GUID really holds. Bytes 0x5E and 0x04 give 0x045E. The flags
        // are carried over from the classification.
        GamepadIdentity guid_identity;
        guid_identity.m_Vendor = (uint16_t)(device.m_Guid.m_Data[4] | (device.m_Guid.m_Data[5] << 8));
        guid_identity.m_Product = (uint16_t)(device.m_Guid.m_Data[8] | (device.m_Guid.m_Data[9] << 8));
        guid_identity.m_Flags = identity.m_Flags;
        dmStrlCpy(device.m_Name, GetGamepadIdentityName(&guid_identity, base_name), sizeof(device.m_Name));

        // The reset has to come first, because it sets the custom button count to 0 and the
        // default remap then fills it in.
        ResetDeviceRemap(&device);
        BuildDefaultDeviceRemap(&device);

        // Keeps the controller alive for as long as the device is listed. RemoveGamepad holds the
        // matching release.
        platform->m_Retain(platform->m_Platform, controller);
        if (driver->m_Devices.Full())
            driver->m_Devices.OffsetCapacity(MAX_GAMEPAD_COUNT);
        driver->m_Devices.Push(device);
        // Done after the push, so that a lookup by gamepad already finds the device when the
        // gamepad is reported as connected.
        SetGamepadConnectionStatus(context, gamepad, true);
    }

    // Reports the disconnection while the gamepad still exists, then releases the gamepad and the
    // controller, and drops the entry last. An id that is not listed does nothing.
    static void RemoveGamepad(AppleGamepadDriver* driver, int8_t id)
    {
        for (uint32_t i = 0; i < driver->m_Devices.Size(); ++i)
        {
            AppleGamepadDevice* device = &driver->m_Devices[i];
            if (device->m_Id != id)
                continue;
            HContext context = driver->m_HidContext;
            SetGamepadConnectionStatus(context, device->m_Gamepad, false);
            ReleaseGamepad(context, device->m_Gamepad);
            const GameControllerFunctions* platform = Platform(driver);
            platform->m_Release(platform->m_Platform, device->m_Controller);
            // Moves the last device into position i, so the device pointer now refers to something
            // else and the loop must not go on.
            driver->m_Devices.EraseSwap(i);
            return;
        }
    }

    static void OnControllerConnected(void* user_data, HGameController controller)
    {
        AppleGamepadControllerConnected((AppleGamepadDriver*)user_data, controller);
    }

    // A controller that was refused on connection is not in the list, so its disconnection is
    // ignored. The loop ends after a removal because the array has changed.
    static void OnControllerDisconnected(void* user_data, HGameController controller)
    {
        AppleGamepadDriver* driver = (AppleGamepadDriver*)user_data;
        for (uint32_t i = 0; i < driver->m_Devices.Size(); ++i)
        {
            if (driver->m_Devices[i].m_Controller == controller)
            {
                RemoveGamepad(driver, driver->m_Devices[i].m_Id);
                return;
            }
        }
    }

    // The driver is usable only if the context has game-controller functions, the platform reports
    // them as available and the window is open. Nothing is registered here, as the observers wait
    // for the first device scan.
    static bool AppleInitialize(HContext context, GamepadDriver* base)
    {
        const GameControllerFunctions* platform = context->m_GameControllerFunctions;
        const WindowFunctions* window = context->m_WindowFunctions;
        return platform && platform->m_IsAvailable(platform->m_Platform) &&
               window->m_GetWindowStateParam(context->m_Window, WINDOW_STATE_OPENED) != 0;
    }

    // The order matters: the flag stops new connections, the observers go next because they hold
    // the driver pointer, and the devices are removed while the driver still exists. The driver is
    // deleted here, so the caller must not use base afterwards.
    static void AppleDestroy(HContext context, GamepadDriver* base)
    {
        AppleGamepadDriver* driver = (AppleGamepadDriver*)base;
        driver->m_Destroying = 1;
        if (driver->m_ObserversInstalled)
        {
            const GameControllerFunctions* platform = Platform(driver);
            platform->m_RemoveObservers(platform->m_Platform);
            driver->m_ObserversInstalled = 0;
        }
        // Removing the last entry by its own id always finds it, so the list shrinks on every
        // pass.
        while (!driver->m_Devices.Empty())
            RemoveGamepad(driver, driver->m_Devices.Back().m_Id);
        delete driver;
    }

    static void AppleDetectDevices(HContext context, GamepadDriver* base)
    {
        AppleGamepadDriver* driver = (AppleGamepadDriver*)base;
        const GameControllerFunctions* platform = Platform(driver);
        // Observers are installed once, and before the scan, so a controller that arrives between
        // the two steps is not missed. One seen by both is filtered out as a duplicate.
        if (!driver->m_ObserversInstalled)
        {
            platform->m_AddObservers(platform->m_Platform, OnControllerConnected, OnControllerDisconnected, driver);
            driver->m_ObserversInstalled = 1;
        }
        uint32_t count = platform->m_GetControllerCount(platform->m_Platform);
        for (uint32_t i = 0; i < count; ++i)
            AppleGamepadControllerConnected(driver, platform->m_GetController(platform->m_Platform, i));
    }

    // Buttons are packed 32 to a word, so button 35 sets bit 3 of word 1. Bits are only ever set
    // here, which relies on AppleUpdate clearing the packet first.
    static void SetButton(GamepadPacket* packet, uint32_t button)
    {
        packet->m_Buttons[button / 32] |= 1u << (button % 32);
    }

    // Opposite directions cannot both be reported: up wins over down and left over right. Up, down
    // and right held together give 1 | 2 = 3.
    static uint8_t DpadHat(const bool* buttons)
    {
        uint8_t hat = 0;
        if (buttons[SEMANTIC_BUTTON_DPAD_UP])
            hat |= HAT_UP;
        else if (buttons[SEMANTIC_BUTTON_DPAD_DOWN])
            hat |= HAT_DOWN;
        if (buttons[SEMANTIC_BUTTON_DPAD_LEFT])
            hat |= HAT_LEFT;
        else if (buttons[SEMANTIC_BUTTON_DPAD_RIGHT])
            hat |= HAT_RIGHT;
        return hat;
    }

    // Turns the platform state into arrays indexed by semantic axis and button, which all three
    // layouts then read. The steps run in order: copy the buttons, drop the ones the device lacks,
    // then swap the face buttons.
    static void ReadSemanticInputs(const AppleGamepadDevice* device, const GameControllerState* state, float* axes, bool* buttons)
    {
        axes[SEMANTIC_AXIS_LEFT_X] = state->m_LeftThumbstick[0];
        // The vertical axes change sign, so a positive platform value is reported as negative.
        axes[SEMANTIC_AXIS_LEFT_Y] = -state->m_LeftThumbstick[1];
        axes[SEMANTIC_AXIS_RIGHT_X] = state->m_RightThumbstick[0];
        axes[SEMANTIC_AXIS_RIGHT_Y] = -state->m_RightThumbstick[1];
        // Stretches 0..1 to -1..1, so a released trigger reads -1, a half-pressed one 0 and a full
        // press 1.
        axes[SEMANTIC_AXIS_LEFT_TRIGGER] = state->m_LeftTrigger * 2.0f - 1.0f;
        axes[SEMANTIC_AXIS_RIGHT_TRIGGER] = state->m_RightTrigger * 2.0f - 1.0f;

        struct Optional
        {
            uint16_t m_Flag;
            uint8_t  m_Button;
        };
        static const Optional OPTIONAL[] =
        {
            {DEVICE_FLAG_OPTIONS_BUTTON, SEMANTIC_BUTTON_OPTIONS},
            {DEVICE_FLAG_MENU_BUTTON, SEMANTIC_BUTTON_MENU},
            {DEVICE_FLAG_HOME_BUTTON, SEMANTIC_BUTTON_HOME},
            {DEVICE_FLAG_LEFT_STICK_BUTTON, SEMANTIC_BUTTON_LEFT_STICK},
            {DEVICE_FLAG_RIGHT_STICK_BUTTON, SEMANTIC_BUTTON_RIGHT_STICK},
            {DEVICE_FLAG_SHARE_BUTTON, SEMANTIC_BUTTON_SHARE},
        };
        // The controller's buttons share the semantic numbering.
        for (uint32_t i = 0; i < SEMANTIC_BUTTON_COUNT; ++i)
            buttons[i] = (state->m_Buttons & (1u << i)) != 0;
        for (uint32_t i = 0; i < sizeof(OPTIONAL) / sizeof(OPTIONAL[0]); ++i)
        {
            // A button not recorded on connection is forced to released, so the layouts never show
            // a press for a button that the default map leaves out.
            if (!(device->m_Flags & OPTIONAL[i].m_Flag))
                buttons[OPTIONAL[i].m_Button] = false;
        }
        // Exchanges A with B and X with Y. Each pair needs a saved copy, since the first
        // assignment overwrites one of the two values.
        if (device->m_Flags & DEVICE_FLAG_FACE_BUTTONS_SWAPPED)
        {
            bool a = buttons[SEMANTIC_BUTTON_A], x = buttons[SEMANTIC_BUTTON_X];
            buttons[SEMANTIC_BUTTON_A] = buttons[SEMANTIC_BUTTON_B];
            buttons[SEMANTIC_BUTTON_B] = a;
            buttons[SEMANTIC_BUTTON_X] = buttons[SEMANTIC_BUTTON_Y];
            buttons[SEMANTIC_BUTTON_Y] = x;
        }
    }

    // Gives the same button numbers for every controller: options is always button 4 and home
    // button 10, and buttons that are absent simply stay released. The directional pad appears
    // only as the hat.
    static void UpdateStandardLayout(GamepadPacket* packet, const float* axes, const bool* buttons)
    {
        static const uint8_t BUTTONS[STANDARD_BUTTON_COUNT] =
        {
            SEMANTIC_BUTTON_A, SEMANTIC_BUTTON_B, SEMANTIC_BUTTON_X, SEMANTIC_BUTTON_Y,
            SEMANTIC_BUTTON_OPTIONS, SEMANTIC_BUTTON_MENU, SEMANTIC_BUTTON_LEFT_STICK, SEMANTIC_BUTTON_RIGHT_STICK,
            SEMANTIC_BUTTON_LEFT_SHOULDER, SEMANTIC_BUTTON_RIGHT_SHOULDER, SEMANTIC_BUTTON_HOME, SEMANTIC_BUTTON_SHARE,
        };
        for (uint32_t i = 0; i < SEMANTIC_AXIS_COUNT; ++i)
            packet->m_Axis[i] = axes[i];
        for (uint32_t i = 0; i < STANDARD_BUTTON_COUNT; ++i)
        {
            if (buttons[BUTTONS[i]])
                SetButton(packet, i);
        }
        packet->m_Hat[0] = DpadHat(buttons);
    }

    // The legacy layout without a mapping. Button numbers depend on which optional buttons the
    // controller has, and the directional pad is reported twice, as a hat and as four extra
    // buttons.
    static void UpdateDefaultRemap(const AppleGamepadDevice* device, GamepadPacket* packet, const float* axes, const bool* buttons)
    {
        for (uint32_t i = 0; i < device->m_DefaultAxisCount; ++i)
        {
            uint8_t source = device->m_AxisMap[i];
            packet->m_Axis[i] = source < SEMANTIC_AXIS_COUNT ? axes[source] : 0.0f;
        }
        for (uint32_t i = 0; i < device->m_DefaultButtonCount && i < MAX_MAPPED_BUTTONS; ++i)
        {
            uint8_t source = device->m_ButtonMap[i];
            if (source < SEMANTIC_BUTTON_COUNT && buttons[source])
                SetButton(packet, i);
        }
        static const uint8_t DPAD[4] =
        {
            SEMANTIC_BUTTON_DPAD_UP, SEMANTIC_BUTTON_DPAD_DOWN, SEMANTIC_BUTTON_DPAD_LEFT, SEMANTIC_BUTTON_DPAD_RIGHT,
        };
        for (uint32_t i = 0; i < device->m_DefaultHatCount; ++i)
        {
            if (device->m_HatMap[i] != HAT_MAP_DPAD)
                continue;
            packet->m_Hat[i] = DpadHat(buttons);
            for (uint32_t d = 0; d < 4; ++d)
            {
                // With 9 ordinary buttons, up, down, left and right become buttons 9 to 12.
                // Opposite directions may both be set here, unlike in the hat.
                if (buttons[DPAD[d]])
                    SetButton(packet, device->m_DefaultButtonCount + 4 * i + d);
            }
        }
    }

    static float Clamp(float value, float min, float max)
    {
        return value < min ? min : (value > max ? max : value);
    }

    // Combines a value written to an output axis with what earlier inputs
    // wrote to it this frame.
    static void MergeAxis(float* out_axes, bool* written, uint32_t axis, float value)
    {
        if (axis >= MAX_MAPPED_AXES)
            return;
        float old = out_axes[axis];
        // The first write, or one over a resting 0, is taken as it is. Opposite signs cancel to 0,
        // and with equal signs the larger magnitude wins: -0.4 then -0.9 gives -0.9. A new value
        // of 0 leaves the old one, so a resting input does not disturb an active one. After a
        // cancel, the next value is taken whole, so the order of inputs counts.
        if (!written[axis] || old == 0.0f)
            out_axes[axis] = value;
        else if ((old < 0.0f && value > 0.0f) || (old > 0.0f && value < 0.0f))
            out_axes[axis] = 0.0f;
        else if (fabsf(value) > fabsf(old))
            out_axes[axis] = value;
        written[axis] = true;
    }

    // Sends one input to its target. Axis targets use axis_value and ignore on, while button and
    // hat targets do the reverse. An entry without a target does nothing.
    static void ApplyRemapTarget(const GamepadRemapEntry* entry, GamepadPacket* packet, float* out_axes, bool* written,
                                 float axis_value, bool on)
    {
        switch (entry->m_Type)
        {
            case REMAP_TYPE_AXIS:
                MergeAxis(out_axes, written, entry->m_Index, axis_value);
                break;
            case REMAP_TYPE_BUTTON:
                if (on && entry->m_Index < MAX_MAPPED_BUTTONS)
                    SetButton(packet, entry->m_Index);
                break;
            case REMAP_TYPE_HAT:
            {
                // The index packs hat and direction, so 18 is hat 1, right. Only single directions
                // are accepted, and a combined value such as 3 is ignored. Diagonals come from two
                // entries whose bits are joined in the packet.
                uint32_t hat = entry->m_Index / 16;
                uint32_t direction = entry->m_Index % 16;
                bool single = direction == HAT_UP || direction == HAT_RIGHT || direction == HAT_DOWN || direction == HAT_LEFT;
                if (on && hat < MAX_GAMEPAD_HAT_COUNT && single)
                    packet->m_Hat[hat] |= (uint8_t)direction;
                break;
            }
            default:
                break;
        }
    }

    // Applies a parsed mapping, first the axes and then the buttons. Both write through the same
    // out_axes and written arrays, so several inputs aimed at one output axis are merged rather
    // than the last one winning.
    static void UpdateCustomRemap(const AppleGamepadDevice* device, GamepadPacket* packet, const float* axes, const bool* buttons)
    {
        float out_axes[MAX_MAPPED_AXES] = {};
        bool written[MAX_MAPPED_AXES] = {};
        const GamepadCustomRemap* remap = &device->m_CustomRemap;

        for (uint32_t a = 0; a < SEMANTIC_AXIS_COUNT; ++a)
        {
            for (uint32_t e = 0; e < AXIS_REMAP_ENTRY_COUNT; ++e)
            {
                const GamepadRemapEntry* entry = &remap->m_Axes[a][e];
                if (entry->m_Type == REMAP_TYPE_NONE)
                    continue;
                float range = (float)(entry->m_InputMax - entry->m_InputMin);
                // t is how far the input has moved through its range. For input 0..1 and output
                // -1..1, an axis at 0.75 gives t = 0.75 and a value of 0.5. A reversed range works
                // too, because its negative width cancels the sign. An empty range would divide by
                // zero, so t is 0.
                float t = range != 0.0f ? Clamp((axes[a] - entry->m_InputMin) / range, 0.0f, 1.0f) : 0.0f;
                float value = Clamp(entry->m_OutputMin + t * (float)(entry->m_OutputMax - entry->m_OutputMin), -1.0f, 1.0f);
                // A button or hat target turns on strictly above the middle, so a centred stick
                // mapped over its full range, with t exactly 0.5, stays off.
                ApplyRemapTarget(entry, packet, out_axes, written, value, range != 0.0f && t > 0.5f);
            }
        }

        for (uint32_t b = 0; b < SEMANTIC_BUTTON_COUNT; ++b)
        {
            const GamepadRemapEntry* entry = &remap->m_Buttons[b];
            if (entry->m_Type == REMAP_TYPE_NONE)
                continue;
            // A button onto the negative half (-1..0) pushes from rest to -1.
            const bool negative_half = entry->m_OutputMin < 0 && entry->m_OutputMax == 0;
            float value;
            if (negative_half)
                value = buttons[b] ? entry->m_OutputMin : 0.0f;
            else if (buttons[b])
                value = entry->m_OutputMax;
            else if (entry->m_OutputMin < 0 && entry->m_OutputMax > 0)
                value = 0.0f;
            else if (entry->m_OutputMin >= 1 && entry->m_OutputMax < 0)
                value = 0.0f;
            else
                value = entry->m_OutputMin;
            ApplyRemapTarget(entry, packet, out_axes, written, value, buttons[b]);
        }

        // Only as many axes as the mapping declares are copied. Those that no entry wrote stay at
        // 0.
        for (uint32_t i = 0; i < device->m_CustomAxisCount && i < MAX_MAPPED_AXES; ++i)
            packet->m_Axis[i] = out_axes[i];
    }

    // Reads one controller into its gamepad's packet. The gamepad must belong to a listed device,
    // which the asserts check.
    static void AppleUpdate(HContext context, GamepadDriver* base, Gamepad* gamepad)
    {
        AppleGamepadDriver* driver = (AppleGamepadDriver*)base;
        AppleGamepadDevice* device = FindDeviceByGamepad(driver, gamepad);
        dmAssert(device != 0);
        dmAssert(device->m_Id != -1);

        GamepadPacket* packet = &gamepad->m_Packet;
        // Cleared before the state is read, so a failed read leaves an empty packet instead of
        // last frame's input. It also gives SetButton and the hat merging a zero start.
        memset(packet->m_Axis, 0, sizeof(packet->m_Axis));
        memset(packet->m_Buttons, 0, sizeof(packet->m_Buttons));
        memset(packet->m_Hat, 0, sizeof(packet->m_Hat));

        const GameControllerFunctions* platform = Platform(driver);
        GameControllerState state;
        memset(&state, 0, sizeof(state));
        if (!device->m_Controller || !platform->m_GetState(platform->m_Platform, device->m_Controller, &state))
            return;

        bool custom = (device->m_Flags & DEVICE_FLAG_CUSTOM_REMAP) != 0;
        // Custom mappings count only in the legacy layout. Otherwise the counts are fixed by the
        // standard layout, whatever mapping has been set.
        if (gamepad->m_LayoutLegacy)
        {
            gamepad->m_AxisCount = custom ? device->m_CustomAxisCount : device->m_DefaultAxisCount;
            gamepad->m_HatCount = custom ? device->m_CustomHatCount : device->m_DefaultHatCount;
            gamepad->m_ButtonCount = custom ? device->m_CustomButtonCount
                                            : (uint8_t)(device->m_DefaultButtonCount + 4 * device->m_DefaultHatCount);
        }
        else
        {
            gamepad->m_AxisCount = device->m_DefaultAxisCount;
            gamepad->m_HatCount = device->m_DefaultHatCount;
            gamepad->m_ButtonCount = STANDARD_BUTTON_COUNT;
        }

        float axes[SEMANTIC_AXIS_COUNT];
        bool buttons[SEMANTIC_BUTTON_COUNT];
        ReadSemanticInputs(device, &state, axes, buttons);
        if (!gamepad->m_LayoutLegacy)
            UpdateStandardLayout(packet, axes, buttons);
        else if (custom)
            UpdateCustomRemap(device, packet, axes, buttons);
        else
            UpdateDefaultRemap(device, packet, axes, buttons);
    }

    static AppleGamepadDevice* FindDevice(GamepadDriver* base, HGamepad gamepad)
    {
        return FindDeviceByGamepad((AppleGamepadDriver*)base, gamepad);
    }

    // The name buffer must hold MAX_GAMEPAD_NAME_LENGTH bytes. A gamepad without a device gets
    // "_".
    static void AppleGetGamepadDeviceName(HContext context, GamepadDriver* base, HGamepad gamepad, char* name)
    {
        AppleGamepadDevice* device = FindDevice(base, gamepad);
        dmStrlCpy(name, device ? device->m_Name : "_", MAX_GAMEPAD_NAME_LENGTH);
    }

    // Leaves out_guid unwritten when it returns false.
    static bool AppleGetGamepadDeviceGuid(HContext context, GamepadDriver* base, HGamepad gamepad, GamepadGuid* out_guid)
    {
        AppleGamepadDevice* device = FindDevice(base, gamepad);
        if (!device)
            return false;
        *out_guid = device->m_Guid;
        return true;
    }

    static int AppleGetGamepadMappingSupport(HContext context, GamepadDriver* base, HGamepad gamepad)
    {
        AppleGamepadDevice* device = FindDevice(base, gamepad);
        return (device && !(device->m_Flags & DEVICE_FLAG_NO_MAPPING_SUPPORT)) ? 1 : 0;
    }

    // Replaces the current mapping with the given line. The old one is cleared before parsing, so
    // nothing of it survives, and a line that does not parse brings the controller back to its
    // default remapping.
    static void AppleSetGamepadMapping(HContext context, GamepadDriver* base, HGamepad gamepad, const char* mapping_line)
    {
        AppleGamepadDevice* device = FindDevice(base, gamepad);
        if (!device || (device->m_Flags & DEVICE_FLAG_NO_MAPPING_SUPPORT))
            return;
        ResetDeviceRemap(device);
        device->m_Flags &= ~(DEVICE_FLAG_CUSTOM_REMAP | DEVICE_FLAG_NO_MAPPING_SUPPORT);

        GamepadRemapCounts counts;
        if (ParseGamepadMapping(mapping_line, &device->m_CustomRemap, &counts))
        {
            device->m_CustomAxisCount = counts.m_Axes;
            device->m_CustomButtonCount = counts.m_Buttons;
            device->m_CustomHatCount = counts.m_Hats;
            // Set only after the parse has succeeded, as this flag makes AppleUpdate use the
            // custom remap and counts in the legacy layout.
            device->m_Flags |= DEVICE_FLAG_CUSTOM_REMAP;
            return;
        }
        BuildDefaultDeviceRemap(device);
    }

    // The caller gets a pointer to the embedded m_Driver, and m_Destroy later frees the whole
    // object. The context pointer is kept and used by later calls, so it must outlive the driver.
    GamepadDriver* CreateGamepadDriverApple(HContext context)
    {
        AppleGamepadDriver* driver = new AppleGamepadDriver;
        driver->m_Driver.m_Initialize = AppleInitialize;
        driver->m_Driver.m_Destroy = AppleDestroy;
        driver->m_Driver.m_Update = AppleUpdate;
        driver->m_Driver.m_DetectDevices = AppleDetectDevices;
        driver->m_Driver.m_GetGamepadDeviceName = AppleGetGamepadDeviceName;
        driver->m_Driver.m_GetGamepadDeviceGuid = AppleGetGamepadDeviceGuid;
        driver->m_Driver.m_GetGamepadMappingSupport = AppleGetGamepadMappingSupport;
        driver->m_Driver.m_SetGamepadMapping = AppleSetGamepadMapping;
        driver->m_HidContext = context;
        // Reserves a place for each possible id, so adding devices does not have to grow the
        // array.
        driver->m_Devices.SetCapacity(MAX_GAMEPAD_COUNT);
        // Both bits are set by hand because new without parentheses leaves them uninitialised.
        driver->m_ObserversInstalled = 0;
        driver->m_Destroying = 0;
        return &driver->m_Driver;
    }
}
