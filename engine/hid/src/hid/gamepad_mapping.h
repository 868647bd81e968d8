#ifndef DM_HID_GAMEPAD_MAPPING_H
#define DM_HID_GAMEPAD_MAPPING_H

#include <stdint.h>

// Custom remaps of a gamepad's semantic inputs, read from mapping lines.
namespace dmHID
{
    enum SemanticAxis
    {
        SEMANTIC_AXIS_LEFT_X,
        SEMANTIC_AXIS_LEFT_Y,
        SEMANTIC_AXIS_RIGHT_X,
        SEMANTIC_AXIS_RIGHT_Y,
        SEMANTIC_AXIS_LEFT_TRIGGER,
        SEMANTIC_AXIS_RIGHT_TRIGGER,
        SEMANTIC_AXIS_COUNT,
    };

    enum SemanticButton
    {
        SEMANTIC_BUTTON_A,
        SEMANTIC_BUTTON_B,
        SEMANTIC_BUTTON_X,
        SEMANTIC_BUTTON_Y,
        SEMANTIC_BUTTON_OPTIONS,
        SEMANTIC_BUTTON_MENU,
        SEMANTIC_BUTTON_HOME,
        SEMANTIC_BUTTON_LEFT_STICK,
        SEMANTIC_BUTTON_RIGHT_STICK,
        SEMANTIC_BUTTON_LEFT_SHOULDER,
        SEMANTIC_BUTTON_RIGHT_SHOULDER,
        SEMANTIC_BUTTON_DPAD_UP,
        SEMANTIC_BUTTON_DPAD_DOWN,
        SEMANTIC_BUTTON_DPAD_LEFT,
        SEMANTIC_BUTTON_DPAD_RIGHT,
        SEMANTIC_BUTTON_SHARE,
        SEMANTIC_BUTTON_COUNT,
    };

    enum RemapType
    {
        REMAP_TYPE_NONE   = 0,
        REMAP_TYPE_AXIS   = 1,
        REMAP_TYPE_BUTTON = 2,
        REMAP_TYPE_HAT    = 3,
    };

    // Where one semantic input goes. For a hat the index is hat number * 16
    // plus one direction bit.
    struct GamepadRemapEntry
    {
        uint8_t m_Type;
        uint8_t m_Index;
        int8_t  m_OutputMin;
        int8_t  m_OutputMax;
        int8_t  m_InputMin;
        int8_t  m_InputMax;
    };

    const uint32_t AXIS_REMAP_ENTRY_COUNT = 2;

    struct GamepadCustomRemap
    {
        GamepadRemapEntry m_Buttons[SEMANTIC_BUTTON_COUNT];
        GamepadRemapEntry m_Axes[SEMANTIC_AXIS_COUNT][AXIS_REMAP_ENTRY_COUNT];
    };

    struct GamepadRemapCounts
    {
        uint8_t m_Axes;
        uint8_t m_Buttons;
        uint8_t m_Hats;
    };

    // Reads the element assignments of a mapping line ("GUID,name,key:value,...",
    // the GUID 32 characters long). True when the line is well formed, at
    // least one assignment was valid and the outputs stay within 32 axes,
    // 32 buttons and 4 hats; only then are remap and counts written.
    bool ParseGamepadMapping(const char* line, GamepadCustomRemap* remap, GamepadRemapCounts* counts);
}

#endif
