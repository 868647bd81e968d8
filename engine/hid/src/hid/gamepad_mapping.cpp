// Reads gamepad mapping texts. Any thread.

#include <string.h>

#include "hid/gamepad_mapping.h"

namespace dmHID
{
    // Turns a text line of key:value pairs into a table that says where each semantic button and
    // axis goes. ParseGamepadMapping cuts the line at commas and hands each piece to ParsePair,
    // which looks the key up, lets ParseValue decode the target and files the entry under its
    // button or axis. A piece that cannot be read is skipped and does not fail the line. When all
    // pieces are in, CountEntry works out how many axes, buttons and hats the targets need, and
    // the limits decide whether the caller gets the result. Nothing is kept between calls.
    static const uint32_t GUID_TEXT_LENGTH = 32;
    static const uint32_t MAX_VALUE_LENGTH = 32;
    static const uint32_t MAX_REMAP_AXES = 32;
    static const uint32_t MAX_REMAP_BUTTONS = 32;
    static const uint32_t MAX_REMAP_HATS = 4;

    // m_Semantic is a SemanticAxis when m_IsAxis is set and a SemanticButton otherwise. Both enums
    // start at 0, so the flag must be looked at before the value is used as an index.
    struct MappingKey
    {
        const char* m_Name;
        uint8_t     m_IsAxis;
        uint8_t     m_Semantic;
    };

    static const MappingKey MAPPING_KEYS[] =
    {
        {"a", 0, SEMANTIC_BUTTON_A},
        {"b", 0, SEMANTIC_BUTTON_B},
        {"x", 0, SEMANTIC_BUTTON_X},
        {"y", 0, SEMANTIC_BUTTON_Y},
        {"back", 0, SEMANTIC_BUTTON_OPTIONS},
        {"start", 0, SEMANTIC_BUTTON_MENU},
        {"guide", 0, SEMANTIC_BUTTON_HOME},
        {"leftshoulder", 0, SEMANTIC_BUTTON_LEFT_SHOULDER},
        {"rightshoulder", 0, SEMANTIC_BUTTON_RIGHT_SHOULDER},
        {"leftstick", 0, SEMANTIC_BUTTON_LEFT_STICK},
        {"rightstick", 0, SEMANTIC_BUTTON_RIGHT_STICK},
        {"dpup", 0, SEMANTIC_BUTTON_DPAD_UP},
        {"dpright", 0, SEMANTIC_BUTTON_DPAD_RIGHT},
        {"dpdown", 0, SEMANTIC_BUTTON_DPAD_DOWN},
        {"dpleft", 0, SEMANTIC_BUTTON_DPAD_LEFT},
        {"misc1", 0, SEMANTIC_BUTTON_SHARE},
        {"lefttrigger", 1, SEMANTIC_AXIS_LEFT_TRIGGER},
        {"righttrigger", 1, SEMANTIC_AXIS_RIGHT_TRIGGER},
        {"leftx", 1, SEMANTIC_AXIS_LEFT_X},
        {"lefty", 1, SEMANTIC_AXIS_LEFT_Y},
        {"rightx", 1, SEMANTIC_AXIS_RIGHT_X},
        {"righty", 1, SEMANTIC_AXIS_RIGHT_Y},
    };

    // The name is a slice of the line with no terminator of its own, so the lengths are compared
    // first; this also keeps "b" from matching "back". Case matters, and an unknown key gives
    // null.
    static const MappingKey* FindKey(const char* name, uint32_t length)
    {
        for (uint32_t i = 0; i < sizeof(MAPPING_KEYS) / sizeof(MAPPING_KEYS[0]); ++i)
        {
            const char* key = MAPPING_KEYS[i].m_Name;
            if (strlen(key) == length && memcmp(key, name, length) == 0)
                return &MAPPING_KEYS[i];
        }
        return 0;
    }

    // Reads a decimal number of at most max; false when there is no digit
    // or the number is larger.
    static bool ParseNumber(const char* text, uint32_t length, uint32_t* cursor, uint32_t max, uint32_t* out)
    {
        uint32_t i = *cursor;
        uint32_t value = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9')
        {
            value = value * 10 + (uint32_t)(text[i] - '0');
            // Checked after each digit, so a long run of digits is refused before value can
            // overflow.
            if (value > max)
                return false;
            ++i;
        }
        if (i == *cursor)
            return false;
        *cursor = i;
        *out = value;
        return true;
    }

    // Reads "[+|-](a|b|h)index[.mask][~]" into entry's type, index and output range.
    static bool ParseValue(const char* text, uint32_t length, GamepadRemapEntry* entry)
    {
        if (length >= MAX_VALUE_LENGTH)
            return false;
        uint32_t i = 0;
        // Without a sign the output spans -1 to 1; a leading "+" narrows it to 0 to 1.
        int8_t output_min = -1;
        int8_t output_max = 1;
        if (i < length && text[i] == '+')
        {
            output_min = 0;
            ++i;
        }
        else if (i < length && text[i] == '-')
        {
            output_min = -1;
            output_max = 0;
            ++i;
        }
        if (i >= length)
            return false;

        uint8_t type;
        switch (text[i++])
        {
            case 'a': type = REMAP_TYPE_AXIS; break;
            case 'b': type = REMAP_TYPE_BUTTON; break;
            case 'h': type = REMAP_TYPE_HAT; break;
            default: return false;
        }

        uint32_t index;
        // 255 is the largest index that fits the single byte of m_Index.
        if (!ParseNumber(text, length, &i, 255, &index))
            return false;
        if (type == REMAP_TYPE_HAT)
        {
            // The hat number and the direction mask share one byte, so hats
            // beyond 15 cannot be stored.
            uint32_t mask;
            if (index > 15 || i >= length || text[i++] != '.' || !ParseNumber(text, length, &i, 15, &mask))
                return false;
            // "h1.8" becomes 1 * 16 + 8 = 24; CountEntry divides by 16 to get the hat number back.
            index = index * 16 + mask;
        }
        else if (type == REMAP_TYPE_AXIS && i < length && text[i] == '~')
        {
            // The tilde inverts an axis by swapping the ends of its range: "a2~" runs from 1 to -1
            // and "+a2~" from 1 to 0.
            int8_t swap = output_min;
            output_min = output_max;
            output_max = swap;
            ++i;
        }
        // Leftover characters make the value invalid, so "b1x" is not taken for "b1". entry is
        // written only after this last check.
        if (i != length)
            return false;

        entry->m_Type = type;
        entry->m_Index = (uint8_t)index;
        entry->m_OutputMin = output_min;
        entry->m_OutputMax = output_max;
        return true;
    }

    // Stores one "key:value" pair; false when it breaks a rule.
    static bool ParsePair(const char* pair, uint32_t length, GamepadCustomRemap* remap)
    {
        const char* colon = (const char*)memchr(pair, ':', length);
        if (!colon)
            return false;
        const char* key = pair;
        uint32_t key_length = (uint32_t)(colon - pair);
        const char* value = colon + 1;
        uint32_t value_length = length - key_length - 1;
        int8_t input_min = -1;
        int8_t input_max = 1;
        // A sign on the key picks half of a semantic axis: "+leftx" covers the input 0 to 1,
        // "-leftx" 0 to -1. Buttons have no halves, so a signed button key rejects the pair.
        bool half = key_length > 0 && (key[0] == '+' || key[0] == '-');
        if (half)
        {
            input_min = 0;
            input_max = key[0] == '+' ? 1 : -1;
            ++key;
            --key_length;
        }
        const MappingKey* mapping_key = FindKey(key, key_length);
        if (!mapping_key || (half && !mapping_key->m_IsAxis))
            return false;

        GamepadRemapEntry entry;
        if (!ParseValue(value, value_length, &entry))
            return false;
        entry.m_InputMin = input_min;
        entry.m_InputMax = input_max;

        GamepadRemapEntry* entries;
        uint32_t entry_count;
        if (mapping_key->m_IsAxis)
        {
            entries = remap->m_Axes[mapping_key->m_Semantic];
            entry_count = AXIS_REMAP_ENTRY_COUNT;
        }
        else
        {
            entries = &remap->m_Buttons[mapping_key->m_Semantic];
            entry_count = 1;
        }
        // Takes the first free slot, or the last one when none is free. An axis can thus hold two
        // entries, such as "-leftx:b1" and "+leftx:b2"; a third replaces the second, and a
        // repeated button key replaces the earlier entry.
        uint32_t slot = entry_count - 1;
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            if (entries[i].m_Type == REMAP_TYPE_NONE)
            {
                slot = i;
                break;
            }
        }
        entries[slot] = entry;
        return true;
    }

    // Raises the matching count to the entry's number plus one, because the highest number in use
    // decides the count: b0 and b9 alone give 10 buttons. Empty entries change nothing.
    static void CountEntry(const GamepadRemapEntry* entry, uint32_t* axes, uint32_t* buttons, uint32_t* hats)
    {
        uint32_t* count = 0;
        uint32_t number = entry->m_Index;
        switch (entry->m_Type)
        {
            case REMAP_TYPE_AXIS:   count = axes; break;
            case REMAP_TYPE_BUTTON: count = buttons; break;
            case REMAP_TYPE_HAT:    count = hats; number = entry->m_Index / 16; break;
            default: return;
        }
        if (number + 1 > *count)
            *count = number + 1;
    }

    bool ParseGamepadMapping(const char* line, GamepadCustomRemap* remap, GamepadRemapCounts* counts)
    {
        // The length test comes first, so that index 32 is known to lie inside the string.
        if (!line || strlen(line) <= GUID_TEXT_LENGTH || line[GUID_TEXT_LENGTH] != ',')
            return false;
        // After the GUID comes the name field, then the pairs.
        const char* cursor = strchr(line + GUID_TEXT_LENGTH + 1, ',');
        if (!cursor)
            return false;
        ++cursor;

        GamepadCustomRemap parsed;
        // Zero is REMAP_TYPE_NONE, so every entry starts out free; the slot search in ParsePair
        // and the skipping in CountEntry depend on it.
        memset(&parsed, 0, sizeof(parsed));
        bool stored = false;
        while (*cursor)
        {
            const char* end = strchr(cursor, ',');
            if (!end)
                end = cursor + strlen(cursor);
            // A pair that fails has written nothing to parsed, so one valid pair anywhere is
            // enough to keep going.
            if (ParsePair(cursor, (uint32_t)(end - cursor), &parsed))
                stored = true;
            // Stays on the terminator instead of stepping over it, which ends the loop. A trailing
            // comma ends it as well.
            cursor = *end ? end + 1 : end;
        }
        if (!stored)
            return false;

        uint32_t axes = 0, buttons = 0, hats = 0;
        for (uint32_t i = 0; i < SEMANTIC_BUTTON_COUNT; ++i)
            CountEntry(&parsed.m_Buttons[i], &axes, &buttons, &hats);
        for (uint32_t i = 0; i < SEMANTIC_AXIS_COUNT; ++i)
        {
            for (uint32_t e = 0; e < AXIS_REMAP_ENTRY_COUNT; ++e)
                CountEntry(&parsed.m_Axes[i][e], &axes, &buttons, &hats);
        }
        // Checked while the counts are still 32 bits wide: b255 needs 256 buttons, which would
        // turn into 0 in a uint8_t.
        if (axes > MAX_REMAP_AXES || buttons > MAX_REMAP_BUTTONS || hats > MAX_REMAP_HATS)
            return false;

        *remap = parsed;
        counts->m_Axes = (uint8_t)axes;
        counts->m_Buttons = (uint8_t)buttons;
        counts->m_Hats = (uint8_t)hats;
        return true;
    }
}
