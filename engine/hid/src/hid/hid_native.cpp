// Gamepad slots and text input over the window layer's callbacks. Main thread.

#define DLIB_LOG_DOMAIN "HID"

#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/log.h"

#include "hid/hid_private.h"

namespace dmHID
{
    static const char* PLATFORM_GAMEPAD_DRIVER_NAME = "Apple";

    // Init registers the context as user_data, so the cast back to HContext holds for both
    // keyboard callbacks.
    static void KeyboardCharCallback(void* user_data, uint32_t code_point)
    {
        AddKeyboardChar((HContext)user_data, code_point);
    }

    static void KeyboardMarkedTextCallback(void* user_data, const char* text)
    {
        SetMarkedText((HContext)user_data, text);
    }

    // Fails only for a null context or one without a window or its function table. A gamepad
    // driver that won't initialize still gives true: the context then runs with an empty driver
    // list and its gamepad slots stay free.
    bool Init(HContext context)
    {
        if (!context)
            return false;
        if (!context->m_Window || !context->m_WindowFunctions)
        {
            dmLogFatal("No window has been created.");
            return false;
        }
        const WindowFunctions* window = context->m_WindowFunctions;
        window->m_SetKeyboardCharCallback(context->m_Window, KeyboardCharCallback, context);
        window->m_SetKeyboardMarkedTextCallback(context->m_Window, KeyboardMarkedTextCallback, context);

        // A second Init needs a Final in between, since Final is what deletes this record and sets
        // the pointer back to null.
        dmAssert(context->m_NativeContextUserData == 0);
        // Final leaves this flag set, so it is cleared here to let connectivity callbacks run
        // again after a restart.
        context->m_Finalizing = 0;
        NativeContextUserData* user_data = new NativeContextUserData;
        context->m_NativeContextUserData = user_data;

        memset((void*)context->m_Gamepads, 0, sizeof(context->m_Gamepads));
        // Zeroed memory would read as driver index 0, a valid index, so each slot has to be marked
        // free explicitly.
        for (uint32_t i = 0; i < MAX_GAMEPAD_COUNT; ++i)
            context->m_Gamepads[i].m_Driver = DRIVER_HANDLE_FREE;

        GamepadDriver* driver = CreateGamepadDriverApple(context);
        if (!driver->m_Initialize(context, driver))
        {
            dmLogError("Unable to initialize gamepad driver '%s'", PLATFORM_GAMEPAD_DRIVER_NAME);
            // The driver has not been pushed to the list yet, so Final would not reach it; it is
            // destroyed here instead.
            driver->m_Destroy(context, driver);
            return true;
        }
        // Push does not grow a dmArray, so room for one more entry is made first.
        user_data->m_GamepadDrivers.OffsetCapacity(1);
        user_data->m_GamepadDrivers.Push(driver);
        dmLogDebug("Installed gamepad driver '%s'", PLATFORM_GAMEPAD_DRIVER_NAME);
        // Detection comes after the push because CreateGamepad looks the driver up in the list and
        // asserts when it isn't there.
        driver->m_DetectDevices(context, driver);
        return true;
    }

    // Does nothing on null, and a repeated call stops at the null user data.
    void Final(HContext context)
    {
        if (!context)
            return;
        // Set before the drivers are destroyed, so a disconnect they report through
        // SetGamepadConnectionStatus updates the record without calling the connectivity callback.
        context->m_Finalizing = 1;
        NativeContextUserData* user_data = context->m_NativeContextUserData;
        if (!user_data)
            return;
        for (uint32_t i = 0; i < user_data->m_GamepadDrivers.Size(); ++i)
        {
            GamepadDriver* driver = user_data->m_GamepadDrivers[i];
            // Drivers go while the list still exists, since GetDriver reads it for any gamepad
            // call made during their teardown.
            driver->m_Destroy(context, driver);
        }
        delete user_data;
        context->m_NativeContextUserData = 0;
    }

    uint32_t GamepadToIndex(HContext context, HGamepad gamepad)
    {
        // A handle points into m_Gamepads, so the pointer difference is the slot number:
        // &m_Gamepads[2] gives 2. The assert rejects pointers before or beyond the array.
        uint32_t index = (uint32_t)(gamepad - context->m_Gamepads);
        dmAssert(gamepad >= context->m_Gamepads && index < MAX_GAMEPAD_COUNT);
        return index;
    }

    bool IsGamepadConnected(HGamepad gamepad)
    {
        return gamepad && gamepad->m_Connected;
    }

    void SetGamepadLayoutLegacy(HGamepad gamepad, bool legacy)
    {
        if (gamepad)
            gamepad->m_LayoutLegacy = legacy;
    }

    bool GetGamepadLayoutLegacy(HGamepad gamepad)
    {
        return gamepad && gamepad->m_LayoutLegacy;
    }

    // Claims the first free slot and returns null when there is none. The connection state is not
    // touched here; the driver reports it through SetGamepadConnectionStatus.
    HGamepad CreateGamepad(HContext context, GamepadDriver* driver)
    {
        for (uint32_t i = 0; i < MAX_GAMEPAD_COUNT; ++i)
        {
            if (context->m_Gamepads[i].m_Driver != DRIVER_HANDLE_FREE)
                continue;
            const dmArray<GamepadDriver*>& drivers = context->m_NativeContextUserData->m_GamepadDrivers;
            for (uint32_t d = 0; d < drivers.Size(); ++d)
            {
                // The slot stores the driver's position in the list, not its pointer. Without a
                // match the slot still reads as free and the assert below fires.
                if (drivers[d] == driver)
                    context->m_Gamepads[i].m_Driver = (uint8_t)d;
            }
            dmAssert(context->m_Gamepads[i].m_Driver != DRIVER_HANDLE_FREE);
            context->m_Gamepads[i].m_LayoutLegacy = 1;
            return &context->m_Gamepads[i];
        }
        dmLogError("Unable to allocate a slot for a new gamepad, max capacity reached (%d).", (int)MAX_GAMEPAD_COUNT);
        return 0;
    }

    // Frees the slot for the next CreateGamepad. Releasing a slot that is already free trips the
    // assert.
    void ReleaseGamepad(HContext context, HGamepad gamepad)
    {
        uint32_t gamepad_index = GamepadToIndex(context, gamepad);
        dmAssert(context->m_Gamepads[gamepad_index].m_Driver != DRIVER_HANDLE_FREE);
        context->m_Gamepads[gamepad_index].m_Driver = DRIVER_HANDLE_FREE;
    }

    // Applies a change of state after asking the connectivity callback, which can refuse it by
    // returning false; the record then keeps its old state. Without a callback the change is
    // applied with a warning. Reporting the current state again does nothing, so the callback sees
    // transitions only.
    void SetGamepadConnectionStatus(HContext context, HGamepad gamepad, bool connected)
    {
        if ((bool)gamepad->m_Connected == connected)
            return;
        uint32_t gamepad_index = GamepadToIndex(context, gamepad);
        if (!context->m_Finalizing)
        {
            if (!context->m_GamepadConnectivityCallback)
            {
                dmLogWarning("There was no callback function set to handle the gamepad connection!");
            }
            else if (!context->m_GamepadConnectivityCallback(gamepad_index, connected, context->m_GamepadConnectivityUserdata))
            {
                char name[MAX_GAMEPAD_NAME_LENGTH];
                // The name comes from the slot's driver, so a disconnect has to be reported before
                // ReleaseGamepad; a free slot would give an empty name here.
                GetGamepadDeviceName(context, gamepad, name);
                dmLogWarning("The connection for '%s' was ignored by the callback function!", name);
                return;
            }
        }
        SetGamepadConnectivity(context, gamepad_index, connected);
        gamepad->m_Connected = connected;
    }

    // The driver that fills the gamepad, or null when the slot is free.
    static GamepadDriver* GetDriver(HContext context, HGamepad gamepad)
    {
        if (gamepad->m_Driver == DRIVER_HANDLE_FREE)
            return 0;
        NativeContextUserData* user_data = context->m_NativeContextUserData;
        dmAssert(user_data != 0);
        dmAssert(gamepad->m_Driver < user_data->m_GamepadDrivers.Size());
        return user_data->m_GamepadDrivers[gamepad->m_Driver];
    }

    // Falls back to a generic name when the driver leaves the name empty, but only outside the
    // legacy layout and when the device has a GUID.
    static void GetGamepadDeviceNameRaw(HContext context, GamepadDriver* driver, HGamepad gamepad, char* name)
    {
        driver->m_GetGamepadDeviceName(context, driver, gamepad, name);
        if (!gamepad->m_LayoutLegacy && name[0] == 0)
        {
            GamepadGuid guid;
            if (driver->m_GetGamepadDeviceGuid(context, driver, gamepad, &guid))
                dmStrlCpy(name, "Game Controller", MAX_GAMEPAD_NAME_LENGTH);
        }
    }

    // The buffer must hold MAX_GAMEPAD_NAME_LENGTH characters. It is emptied first, so a free slot
    // yields an empty string and the fallback can test the first character.
    void GetGamepadDeviceName(HContext context, HGamepad gamepad, char* name)
    {
        name[0] = 0;
        GamepadDriver* driver = GetDriver(context, gamepad);
        if (!driver)
            return;
        GetGamepadDeviceNameRaw(context, driver, gamepad, name);
        dmStrTrim(name, MAX_GAMEPAD_NAME_LENGTH, name);
    }

    // For a free slot this returns false and leaves out_guid unwritten.
    bool GetGamepadDeviceGuid(HContext context, HGamepad gamepad, GamepadGuid* out_guid)
    {
        GamepadDriver* driver = GetDriver(context, gamepad);
        return driver && driver->m_GetGamepadDeviceGuid(context, driver, gamepad, out_guid);
    }

    int GetGamepadMappingSupport(HContext context, HGamepad gamepad)
    {
        GamepadDriver* driver = GetDriver(context, gamepad);
        // Drivers may leave the mapping functions null; that counts as no support, the same as a
        // free slot.
        if (!driver || !driver->m_GetGamepadMappingSupport)
            return 0;
        return driver->m_GetGamepadMappingSupport(context, driver, gamepad);
    }

    // Silently ignored for a free slot or a driver without mapping.
    void SetGamepadMapping(HContext context, HGamepad gamepad, const char* mapping_line)
    {
        GamepadDriver* driver = GetDriver(context, gamepad);
        if (driver && driver->m_SetGamepadMapping)
            driver->m_SetGamepadMapping(context, driver, gamepad, mapping_line);
    }

    // No user id is available here, so out_user_id is left unwritten.
    bool GetGamepadUserId(HContext context, HGamepad gamepad, uint32_t* out_user_id)
    {
        return false;
    }
}
