// Gamepad configurations and mappings of the input bindings. Main thread.

#define DLIB_LOG_DOMAIN "INPUT"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#include "input/input_ddf.h"
#include "input/input_private.h"

namespace dmInput
{
    // Reserved ids that share one key table with the hashes of device names and GUIDs. A binding
    // stores its config's id, and comparing against these two tells whether the pad runs on the
    // automatic or the raw fallback config.
    const uint32_t AUTOMATIC_GAMEPAD_CONFIG_ID = dmHashString32("AUTOMATIC_GAMEPAD_CONFIG_ID");
    const uint32_t UNKNOWN_GAMEPAD_CONFIG_ID = dmHashString32("UNKNOWN_GAMEPAD_CONFIG_ID");

    // Two hexadecimal characters for each of 16 bytes; text buffers add one more for the
    // terminator.
    static const uint32_t GUID_TEXT_LENGTH = 32;
    // GuidKeys compares byte 14 with this. On a match the vendor and product bytes are not relied
    // on and the GUID gets two keys instead of four.
    static const uint8_t  GUID_MARKER_M = 0x6D;
    static const uint32_t GAMEPAD_ACTION_BUCKETS = 64;
    // A lower bound: a binding with more than 256 triggers gets a larger table, while the bucket
    // count stays at 64.
    static const uint32_t GAMEPAD_ACTION_CAPACITY = 256;
    static const uint32_t MAX_GAMEPAD_BUTTON_ELEMENTS = 32;

    // Sizes a hash table at about two buckets for three entries: 42 entries give 28. For a
    // capacity of 1 the division gives 0, and a table needs at least one bucket to hold a key.
    static uint32_t TableBuckets(uint32_t capacity)
    {
        uint32_t buckets = 2 * capacity / 3;
        return buckets > 0 ? buckets : 1;
    }

    // Marks each input as unmapped. Zeroing alone is not enough, because index 0 is a valid axis,
    // button or hat.
    static void ClearInputs(GamepadConfig* config)
    {
        for (uint32_t i = 0; i < MAX_GAMEPAD_INPUT_COUNT; ++i)
        {
            memset(&config->m_Inputs[i], 0, sizeof(GamepadInput));
            config->m_Inputs[i].m_Index = GAMEPAD_INPUT_UNMAPPED;
        }
    }

    // Writes every mapping field of one input. The input number is not checked here, so it must be
    // below MAX_GAMEPAD_INPUT_COUNT.
    static void SetInput(GamepadConfig* config, uint32_t input, GamepadInputKind kind, uint16_t index, uint16_t hat_mask,
                         bool negate, bool scale, bool clamp)
    {
        GamepadInput* entry = &config->m_Inputs[input];
        entry->m_Index = index;
        entry->m_Type = kind;
        entry->m_HatMask = hat_mask;
        entry->m_Negate = negate;
        entry->m_Scale = scale;
        entry->m_Clamp = clamp;
    }

    // Builds the config that GetGamepadConfig falls back on when neither GUID nor name matches but
    // the pad's mapping support has bit 0 set. m_RawMapping stays null and m_Legacy stays 0.
    static void InitAutomaticConfig(Context* context, GamepadConfig* config)
    {
        struct Entry
        {
            uint8_t m_Input;
            uint8_t m_Kind;
            uint8_t m_Index;
            uint8_t m_HatMask;
            uint8_t m_Negate;
            uint8_t m_Scale;
            uint8_t m_Clamp;
        };
        // Inputs use the dmInputDDF::Gamepad numbers. Two rows share each stick axis: with axis 0
        // at -0.7, row 0 negates it to 0.7 while row 1 clamps it to 0. Rows 5 and 16 scale
        // instead, so an axis value of -1 reads as 0 and 1 stays 1.
        static const Entry ENTRIES[] =
        {
            {0, GAMEPAD_INPUT_KIND_AXIS, 0, 0, 1, 0, 1},
            {1, GAMEPAD_INPUT_KIND_AXIS, 0, 0, 0, 0, 1},
            {2, GAMEPAD_INPUT_KIND_AXIS, 1, 0, 0, 0, 1},
            {3, GAMEPAD_INPUT_KIND_AXIS, 1, 0, 1, 0, 1},
            {4, GAMEPAD_INPUT_KIND_BUTTON, 6, 0, 0, 0, 0},
            {5, GAMEPAD_INPUT_KIND_AXIS, 4, 0, 0, 1, 0},
            {6, GAMEPAD_INPUT_KIND_BUTTON, 8, 0, 0, 0, 0},
            {7, GAMEPAD_INPUT_KIND_HAT, 0, 8, 0, 0, 0},
            {8, GAMEPAD_INPUT_KIND_HAT, 0, 2, 0, 0, 0},
            {9, GAMEPAD_INPUT_KIND_HAT, 0, 4, 0, 0, 0},
            {10, GAMEPAD_INPUT_KIND_HAT, 0, 1, 0, 0, 0},
            {11, GAMEPAD_INPUT_KIND_AXIS, 2, 0, 1, 0, 1},
            {12, GAMEPAD_INPUT_KIND_AXIS, 2, 0, 0, 0, 1},
            {13, GAMEPAD_INPUT_KIND_AXIS, 3, 0, 0, 0, 1},
            {14, GAMEPAD_INPUT_KIND_AXIS, 3, 0, 1, 0, 1},
            {15, GAMEPAD_INPUT_KIND_BUTTON, 7, 0, 0, 0, 0},
            {16, GAMEPAD_INPUT_KIND_AXIS, 5, 0, 0, 1, 0},
            {17, GAMEPAD_INPUT_KIND_BUTTON, 9, 0, 0, 0, 0},
            {18, GAMEPAD_INPUT_KIND_BUTTON, 2, 0, 0, 0, 0},
            {19, GAMEPAD_INPUT_KIND_BUTTON, 1, 0, 0, 0, 0},
            {20, GAMEPAD_INPUT_KIND_BUTTON, 0, 0, 0, 0, 0},
            {21, GAMEPAD_INPUT_KIND_BUTTON, 3, 0, 0, 0, 0},
            {22, GAMEPAD_INPUT_KIND_BUTTON, 5, 0, 0, 0, 0},
            {23, GAMEPAD_INPUT_KIND_BUTTON, 4, 0, 0, 0, 0},
            {24, GAMEPAD_INPUT_KIND_BUTTON, 10, 0, 0, 0, 0},
        };
        memset((void*)config, 0, sizeof(*config));
        dmStrlCpy(config->m_DeviceName, "<automatic>", sizeof(config->m_DeviceName));
        ClearInputs(config);
        for (uint32_t i = 0; i < sizeof(ENTRIES) / sizeof(ENTRIES[0]); ++i)
        {
            const Entry& e = ENTRIES[i];
            SetInput(config, e.m_Input, (GamepadInputKind)e.m_Kind, e.m_Index, e.m_HatMask, e.m_Negate, e.m_Scale, e.m_Clamp);
        }
        // Copied at registration, so a later change of the context's default does not reach this
        // config.
        config->m_DeadZone = context->m_GamepadDeadZone;
        config->m_Id = AUTOMATIC_GAMEPAD_CONFIG_ID;
    }

    // Leaves all inputs unmapped and the dead zone at 0. Raw triggers still deliver the packet,
    // with its axes untouched, and connection triggers still report; ordinary inputs give nothing.
    static void InitUnknownConfig(GamepadConfig* config)
    {
        // RegisterGamepads passes the same local that just held the automatic config, so its
        // contents must be wiped first.
        memset((void*)config, 0, sizeof(*config));
        dmStrlCpy(config->m_DeviceName, "<unknown>", sizeof(config->m_DeviceName));
        ClearInputs(config);
        config->m_Id = UNKNOWN_GAMEPAD_CONFIG_ID;
        config->m_Legacy = 1;
    }

    // Stores a bitwise copy, which takes over ownership of m_RawMapping. The array must have room
    // already, as RegisterGamepads ensures. If the id is in the key table, the key is moved to the
    // new entry.
    static void AppendConfig(Context* context, const GamepadConfig* config)
    {
        context->m_GamepadConfigs.Push(*config);
        context->m_GamepadConfigKeys.Put(config->m_Id, context->m_GamepadConfigs.Size() - 1);
    }

    // Returns 0 to 15, or -1 for a character that is no hexadecimal digit.
    static int HexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // A mapping line that starts with a GUID: 32 hexadecimal characters and
    // a comma.
    static bool ParseMappingGuid(const char* line, dmHID::GamepadGuid* guid)
    {
        // The length test runs before the indexing, so reading the character at position 32 stays
        // inside the string.
        if (!line || strlen(line) <= GUID_TEXT_LENGTH || line[GUID_TEXT_LENGTH] != ',')
            return false;
        for (uint32_t i = 0; i < GUID_TEXT_LENGTH; i += 2)
        {
            int high = HexValue(line[i]);
            int low = HexValue(line[i + 1]);
            // Bytes parsed so far remain in guid on failure; RegisterGamepadMap clears them again.
            if (high < 0 || low < 0)
                return false;
            // The first character is the high half: "1f" gives 1 * 16 + 15 = 31.
            guid->m_Data[i / 2] = (uint8_t)(high * 16 + low);
        }
        return true;
    }

    // The keys a GUID is looked up under, in order: the GUID itself, without
    // the name checksum, and, for GUIDs with vendor and product, without the
    // identity value and without both.
    static uint32_t GuidKeys(const dmHID::GamepadGuid* guid, uint32_t* keys)
    {
        dmHID::GamepadGuid variant = *guid;
        uint32_t count = 0;
        keys[count++] = dmHashBuffer32(variant.m_Data, sizeof(variant.m_Data));
        variant.m_Data[2] = variant.m_Data[3] = 0;
        keys[count++] = dmHashBuffer32(variant.m_Data, sizeof(variant.m_Data));
        // Both numbers are stored low byte first: bytes 0x34 0x12 give 0x1234.
        uint16_t vendor = (uint16_t)(guid->m_Data[4] | (guid->m_Data[5] << 8));
        uint16_t product = (uint16_t)(guid->m_Data[8] | (guid->m_Data[9] << 8));
        if (guid->m_Data[14] != GUID_MARKER_M && vendor != 0 && product != 0)
        {
            // Starts again from the full GUID, so the third key drops bytes 12 and 13 alone; the
            // fourth drops bytes 2 and 3 as well.
            variant = *guid;
            variant.m_Data[12] = variant.m_Data[13] = 0;
            keys[count++] = dmHashBuffer32(variant.m_Data, sizeof(variant.m_Data));
            variant.m_Data[2] = variant.m_Data[3] = 0;
            keys[count++] = dmHashBuffer32(variant.m_Data, sizeof(variant.m_Data));
        }
        return count;
    }

    // Keeps map data from indexing past the packet's arrays. The remaining kind, 3, passes with
    // any index because ApplyGamepadModifiers returns 0 for it without using the index.
    static bool IsElementInRange(uint32_t kind, uint32_t index)
    {
        switch (kind)
        {
            case GAMEPAD_INPUT_KIND_AXIS:   return index < dmHID::MAX_GAMEPAD_AXIS_COUNT;
            case GAMEPAD_INPUT_KIND_BUTTON: return index < MAX_GAMEPAD_BUTTON_ELEMENTS;
            case GAMEPAD_INPUT_KIND_HAT:    return index < dmHID::MAX_GAMEPAD_HAT_COUNT;
            default:                        return true;
        }
    }

    // Turns the message's entries into the per-input table. A bad entry is dropped with a warning
    // and the rest of the map still counts; inputs without an entry stay unmapped.
    static void ReadMapEntries(GamepadConfig* config, const dmInputDDF::GamepadMapRuntime* map, const char* device)
    {
        ClearInputs(config);
        for (uint32_t i = 0; i < map->m_Map.m_ArrayCount; ++i)
        {
            const dmInputDDF::GamepadMapEntry& entry = map->m_Map.m_Data[i];
            uint32_t input = EnumValue(entry.m_Input);
            uint32_t type = EnumValue(entry.m_Type);
            // Reduces the type to two bits, so 2 stays a hat. The warning below prints the
            // unreduced number, which is what the data contains.
            uint32_t kind = type & 3;
            if (input >= MAX_GAMEPAD_INPUT_COUNT || !IsElementInRange(kind, entry.m_Index))
            {
                dmLogWarning("Gamepad map for device '%s' has an entry out of range (input %u, type %u, index %u); it is skipped.",
                             device, input, type, entry.m_Index);
                continue;
            }
            GamepadInput* target = &config->m_Inputs[input];
            target->m_Index = (uint16_t)entry.m_Index;
            target->m_Type = kind;
            if (kind == GAMEPAD_INPUT_KIND_HAT)
                target->m_HatMask = (uint16_t)entry.m_HatMask;
            // Flags are only ever set here; ClearInputs is what starts them at 0. Unknown
            // modifiers are ignored.
            for (uint32_t m = 0; m < entry.m_Mod.m_ArrayCount; ++m)
            {
                switch (EnumValue(entry.m_Mod.m_Data[m].m_Mod))
                {
                    case dmInputDDF::GAMEPAD_MODIFIER_NEGATE: target->m_Negate = 1; break;
                    case dmInputDDF::GAMEPAD_MODIFIER_SCALE:  target->m_Scale = 1; break;
                    case dmInputDDF::GAMEPAD_MODIFIER_CLAMP:  target->m_Clamp = 1; break;
                    default: break;
                }
            }
        }
    }

    // Builds one config and enters it under its own id and, for a GUID map, under the looser GUID
    // variants. The first map registered for an id wins.
    static void RegisterGamepadMap(Context* context, const dmInputDDF::GamepadMapRuntime* map)
    {
        const char* device = map->m_Device ? map->m_Device : "";
        GamepadConfig config;
        memset((void*)&config, 0, sizeof(config));
        bool guid_map = ParseMappingGuid(map->m_RawMapping, &config.m_Guid);
        if (!guid_map)
            memset(&config.m_Guid, 0, sizeof(config.m_Guid));

        config.m_DeadZone = map->m_DeadZone;
        // For a GUID map zero counts as "not given". A map matched by name keeps its zero, which
        // centres nothing but a stick already at rest.
        if (guid_map && config.m_DeadZone == 0.0f)
            config.m_DeadZone = context->m_GamepadDeadZone;
        dmStrlCpy(config.m_DeviceName, device, sizeof(config.m_DeviceName));
        ReadMapEntries(&config, map, device);
        config.m_Id = guid_map ? dmHashBuffer32(config.m_Guid.m_Data, sizeof(config.m_Guid.m_Data)) : dmHashString32(device);
        config.m_Legacy = !guid_map;

        // An entry under this key may be just a looser variant of another map's GUID. Its config
        // then has a different id, so this is no duplicate, and AppendConfig hands the key to the
        // exact match.
        const uint32_t* existing = context->m_GamepadConfigKeys.Get(config.m_Id);
        if (existing && context->m_GamepadConfigs[*existing].m_Id == config.m_Id)
        {
            dmLogWarning("Gamepad map for device '%s' already registered.", device);
            return;
        }
        // Copied because the caller may free the message. The copy is made after the duplicate
        // check, so the early return has nothing to release.
        if (guid_map)
            config.m_RawMapping = strdup(map->m_RawMapping);
        AppendConfig(context, &config);

        if (!guid_map)
            return;
        uint32_t keys[4];
        uint32_t key_count = GuidKeys(&config.m_Guid, keys);
        uint32_t index = context->m_GamepadConfigs.Size() - 1;
        // Starts at 1 since key 0 is the config's own id, already entered. A variant equals that
        // id when the cleared bytes were zero anyway. Taken variants stay with the map that
        // claimed them first.
        for (uint32_t i = 1; i < key_count; ++i)
        {
            if (keys[i] != config.m_Id && !context->m_GamepadConfigKeys.Get(keys[i]))
                context->m_GamepadConfigKeys.Put(keys[i], index);
        }
    }

    // Reserves all room up front, then adds the two built-in configs and the maps in message
    // order. For 10 maps on an empty context that means 12 configs and 42 keys in 28 buckets.
    void RegisterGamepads(HContext context, const dmInputDDF::GamepadMapsRuntime* ddf)
    {
        uint32_t count = ddf->m_Mappings.m_ArrayCount;
        uint32_t configs = context->m_GamepadConfigs.Size() + count + 2;
        if (context->m_GamepadConfigs.Capacity() < configs)
            context->m_GamepadConfigs.SetCapacity(configs);
        // A map takes up to four keys, as many as GuidKeys can produce; the built-in configs take
        // one each.
        uint32_t keys = context->m_GamepadConfigKeys.Size() + 4 * count + 2;
        if (context->m_GamepadConfigKeys.Capacity() < keys)
            context->m_GamepadConfigKeys.SetCapacity(TableBuckets(keys), keys);

        GamepadConfig config;
        InitAutomaticConfig(context, &config);
        AppendConfig(context, &config);
        InitUnknownConfig(&config);
        AppendConfig(context, &config);

        for (uint32_t i = 0; i < count; ++i)
            RegisterGamepadMap(context, &ddf->m_Mappings.m_Data[i]);
    }

    // Releases the strings copied by RegisterGamepadMap. Configs without one hold null, which free
    // ignores.
    void FreeGamepadConfigs(Context* context)
    {
        for (uint32_t i = 0; i < context->m_GamepadConfigs.Size(); ++i)
            free(context->m_GamepadConfigs[i].m_RawMapping);
        context->m_GamepadConfigs.SetSize(0);
    }

    // Returns null for an unknown key. The pointer goes into the config array and is invalid once
    // that array grows, which is why bindings keep the config's id and look it up again.
    static GamepadConfig* FindConfig(Context* context, uint32_t key)
    {
        const uint32_t* index = context->m_GamepadConfigKeys.Get(key);
        return index ? &context->m_GamepadConfigs[*index] : 0;
    }

    // Sets the layout of packet elements and the mapping line together, since map indices make
    // sense only in the layout they were written for. The mapping is null for legacy and built-in
    // configs.
    static void ApplyGamepadConfig(HBinding binding, dmHID::HGamepad gamepad, const GamepadConfig* config)
    {
        dmHID::HContext hid = binding->m_Context->m_HidContext;
        // A GUID config with a mapping line also uses the legacy layout when the pad's mapping
        // support has bit 1 set.
        bool legacy = config->m_Legacy ||
                      (config->m_RawMapping && (dmHID::GetGamepadMappingSupport(hid, gamepad) & 2));
        dmHID::SetGamepadLayoutLegacy(gamepad, legacy);
        dmHID::SetGamepadMapping(hid, gamepad, config->m_RawMapping);
    }

    // Tries the GUID from exact to loosest key, then the device name, then the automatic config,
    // then the raw fallback. It also changes the pad's layout on the way. name must hold
    // MAX_GAMEPAD_NAME_LENGTH characters and is left untouched if the device has no name, so
    // callers start it as an empty string.
    GamepadConfig* GetGamepadConfig(HBinding binding, dmHID::HGamepad gamepad, char* name)
    {
        Context* context = binding->m_Context;
        dmHID::HContext hid = context->m_HidContext;

        dmHID::GamepadGuid guid;
        if (dmHID::GetGamepadDeviceGuid(hid, gamepad, &guid))
        {
            uint32_t keys[4];
            uint32_t key_count = GuidKeys(&guid, keys);
            for (uint32_t i = 0; i < key_count; ++i)
            {
                GamepadConfig* config = FindConfig(context, keys[i]);
                // Name hashes and the raw fallback share this key table; skipping legacy configs
                // keeps a GUID key from landing on one of them.
                if (!config || config->m_Legacy)
                    continue;
                ApplyGamepadConfig(binding, gamepad, config);
                dmStrlCpy(name, config->m_DeviceName, dmHID::MAX_GAMEPAD_NAME_LENGTH);
                return config;
            }
        }

        // Name-matched maps and the raw fallback use the legacy layout. If the automatic config is
        // chosen below, ApplyGamepadConfig switches the layout back.
        dmHID::SetGamepadLayoutLegacy(gamepad, true);
        char device_name[dmHID::MAX_GAMEPAD_NAME_LENGTH];
        dmHID::GetGamepadDeviceName(hid, gamepad, device_name);
        if (device_name[0] == 0)
            return 0;
        GamepadConfig* config = FindConfig(context, dmHashString32(device_name));
        // The mapping line is not set on this path, so callers that put the config to use call
        // ApplyGamepadConfig themselves.
        if (config)
        {
            dmStrlCpy(name, device_name, dmHID::MAX_GAMEPAD_NAME_LENGTH);
            return config;
        }
        GamepadConfig* automatic = FindConfig(context, AUTOMATIC_GAMEPAD_CONFIG_ID);
        if ((dmHID::GetGamepadMappingSupport(hid, gamepad) & 1) && automatic)
        {
            ApplyGamepadConfig(binding, gamepad, automatic);
            dmStrlCpy(name, device_name, dmHID::MAX_GAMEPAD_NAME_LENGTH);
            return automatic;
        }
        dmStrlCpy(name, device_name, dmHID::MAX_GAMEPAD_NAME_LENGTH);
        // Null if no configs have been registered.
        return FindConfig(context, UNKNOWN_GAMEPAD_CONFIG_ID);
    }

    // Reports which kind of config a pad ended up with. config must not be null; name may be null
    // or empty, and the config's own name is then logged.
    void LogGamepadMapping(HBinding binding, uint32_t gamepad_index, dmHID::HGamepad gamepad, const GamepadConfig* config, const char* name)
    {
        dmHID::HContext hid = binding->m_Context->m_HidContext;
        char device_name[dmHID::MAX_GAMEPAD_NAME_LENGTH];
        dmHID::GetGamepadDeviceName(hid, gamepad, device_name);
        char guid_text[GUID_TEXT_LENGTH + 1];
        dmHID::GamepadGuid guid;
        if (dmHID::GetGamepadDeviceGuid(hid, gamepad, &guid))
            dmHID::FormatGamepadGuid(&guid, guid_text);
        else
            dmStrlCpy(guid_text, "<none>", sizeof(guid_text));
        const char* config_name = config->m_DeviceName[0] ? config->m_DeviceName : "<unnamed>";
        int index = (int)gamepad_index;

        if (config->m_Id == AUTOMATIC_GAMEPAD_CONFIG_ID)
        {
            dmLogInfo("Gamepad %d '%s' guid=%s using automatic mapping.", index, device_name, guid_text);
        }
        else if (config->m_Id == UNKNOWN_GAMEPAD_CONFIG_ID)
        {
            // Tested ahead of m_Legacy because the raw fallback is a legacy config too.
            dmLogInfo("Gamepad %d '%s' guid=%s using raw fallback (legacy=%s).", index, device_name, guid_text,
                      config->m_Legacy ? "true" : "false");
        }
        else if (config->m_Legacy)
        {
            dmLogInfo("Gamepad %d '%s' guid=%s using legacy mapping '%s'.", index, device_name, guid_text,
                      (name && name[0]) ? name : config_name);
        }
        else
        {
            char config_guid[GUID_TEXT_LENGTH + 1];
            dmHID::FormatGamepadGuid(&config->m_Guid, config_guid);
            // The two differ when the pad matched through a looser key, so the mapping's GUID is
            // logged as well.
            if (strcmp(config_guid, guid_text) != 0)
                dmLogInfo("Gamepad %d '%s' guid=%s using GUID mapping '%s' (mapping_guid=%s).", index, device_name,
                          guid_text, config_name, config_guid);
            else
                dmLogInfo("Gamepad %d '%s' guid=%s", index, device_name, guid_text);
        }
    }

    // Rebuilds the pad's triggers and actions from the binding's own trigger copies. All action
    // state is dropped, including values and repeat timers. m_NoMapFound must be set beforehand,
    // as it is copied into each action.
    void ResetGamepadBindings(HBinding binding, GamepadBinding* gamepad_binding, uint32_t gamepad_index)
    {
        gamepad_binding->m_Index = (uint8_t)gamepad_index;
        const dmArray<GamepadTriggerCopy>& triggers = binding->m_GamepadTriggers;
        gamepad_binding->m_Triggers.SetSize(0);
        if (gamepad_binding->m_Triggers.Capacity() < triggers.Size())
            gamepad_binding->m_Triggers.SetCapacity(triggers.Size());

        // Room for every trigger's own action, however many the data names.
        uint32_t capacity = triggers.Size() > GAMEPAD_ACTION_CAPACITY ? triggers.Size() : GAMEPAD_ACTION_CAPACITY;
        // Grows the table when needed but does not shrink it, so a rebuild with fewer triggers
        // reuses the memory.
        if (gamepad_binding->m_Actions.Capacity() < capacity)
            gamepad_binding->m_Actions.SetCapacity(GAMEPAD_ACTION_BUCKETS, capacity);
        gamepad_binding->m_Actions.Clear();

        Action action;
        memset(&action, 0, sizeof(action));
        action.m_IsGamepad = 1;
        action.m_GamepadUnknown = gamepad_binding->m_NoMapFound;
        action.m_GamepadIndex = (uint16_t)gamepad_index;
        // Stays 0 until a connection event fills in the real user id.
        action.m_UserID = 0;
        for (uint32_t i = 0; i < triggers.Size(); ++i)
        {
            Trigger trigger;
            trigger.m_Input = triggers[i].m_Input;
            trigger.m_ActionId = dmHashString64(triggers[i].m_Action);
            gamepad_binding->m_Triggers.Push(trigger);
            // Triggers with the same action name hash to the same id and so end up sharing one
            // entry.
            gamepad_binding->m_Actions.Put(trigger.m_ActionId, action);
        }
    }

    // Returns null if no configs are registered or none fits the pad. Otherwise the caller owns
    // the result and releases it with DeleteGamepadBinding.
    GamepadBinding* NewGamepadBinding(HBinding binding, uint32_t gamepad_index)
    {
        Context* context = binding->m_Context;
        if (context->m_GamepadConfigs.Empty())
            return 0;
        dmHID::HContext hid = context->m_HidContext;
        dmHID::HGamepad gamepad = dmHID::GetGamepad(hid, gamepad_index);
        char name[dmHID::MAX_GAMEPAD_NAME_LENGTH] = "";
        char device_name[dmHID::MAX_GAMEPAD_NAME_LENGTH];
        GamepadConfig* config = GetGamepadConfig(binding, gamepad, name);
        if (!config)
        {
            dmHID::GetGamepadDeviceName(hid, gamepad, device_name);
            if (device_name[0])
                dmLogWarning("No gamepad map found for gamepad %d (%s). Ignored.", (int)gamepad_index, device_name);
            return 0;
        }

        GamepadBinding* gamepad_binding = new GamepadBinding();
        gamepad_binding->m_Gamepad = gamepad;
        gamepad_binding->m_ConfigId = config->m_Id;
        gamepad_binding->m_Connected = dmHID::IsGamepadConnected(gamepad);
        // Needed even though the lookup may have applied the config: a match by name or the raw
        // fallback leaves the mapping line unset.
        ApplyGamepadConfig(binding, gamepad, config);
        if (config->m_Id == UNKNOWN_GAMEPAD_CONFIG_ID)
        {
            dmHID::GetGamepadDeviceName(hid, gamepad, device_name);
            dmLogWarning("No gamepad map found for gamepad %d (%s). The raw gamepad map will be used.",
                         (int)gamepad_index, device_name);
            // Must come before ResetGamepadBindings, which copies it into m_GamepadUnknown of
            // every action.
            gamepad_binding->m_NoMapFound = 1;
        }
        // A pad that is not connected yet is logged by UpdateGamepadBinding when it appears.
        if (gamepad_binding->m_Connected)
            LogGamepadMapping(binding, gamepad_index, gamepad, config, name);
        ResetGamepadBindings(binding, gamepad_binding, gamepad_index);
        return gamepad_binding;
    }

    void DeleteGamepadBinding(GamepadBinding* gamepad_binding)
    {
        delete gamepad_binding;
    }

    // Creates or refreshes the binding for a pad that has connected. A disconnect changes nothing
    // here: the binding stays, so UpdateGamepadBinding can still report the event.
    void MapGamePad(HBinding binding, uint32_t gamepad_index, bool connected)
    {
        if (!connected)
            return;
        for (uint32_t i = 0; i < binding->m_GamepadBindings.Size(); ++i)
        {
            GamepadBinding* gamepad_binding = binding->m_GamepadBindings[i];
            if (gamepad_binding->m_Index != gamepad_index)
                continue;
            char name[dmHID::MAX_GAMEPAD_NAME_LENGTH] = "";
            GamepadConfig* config = GetGamepadConfig(binding, gamepad_binding->m_Gamepad, name);
            // Without a config the previous id is kept, yet the triggers and actions are still
            // rebuilt.
            if (config)
            {
                gamepad_binding->m_ConfigId = config->m_Id;
                ApplyGamepadConfig(binding, gamepad_binding->m_Gamepad, config);
            }
            ResetGamepadBindings(binding, gamepad_binding, gamepad_index);
            return;
        }
        GamepadBinding* gamepad_binding = NewGamepadBinding(binding, gamepad_index);
        if (gamepad_binding)
            binding->m_GamepadBindings.Push(gamepad_binding);
    }

    // Reads one mapped input as a number; the caller must have ruled out unmapped inputs. Negate,
    // scale and clamp run in that order: an axis at -0.5 with negate and scale becomes 0.5, then
    // 0.75.
    float ApplyGamepadModifiers(const dmHID::GamepadPacket* packet, const GamepadInput* input)
    {
        switch (input->m_Type)
        {
            case GAMEPAD_INPUT_KIND_AXIS:
            {
                float value = packet->m_Axis[input->m_Index];
                if (input->m_Negate)
                    value = -value;
                if (input->m_Scale)
                    value = (value + 1.0f) * 0.5f;
                // Clamping after negation splits a stick axis in two halves, as the opposite
                // direction falls below 0 and is cut off.
                if (input->m_Clamp)
                    value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
                return value;
            }
            case GAMEPAD_INPUT_KIND_BUTTON:
                return dmHID::GetGamepadButton(packet, input->m_Index) ? 1.0f : 0.0f;
            case GAMEPAD_INPUT_KIND_HAT:
            {
                uint8_t hat;
                if (!dmHID::GetGamepadHat(packet, input->m_Index, &hat))
                    return 0.0f;
                // A hat value may have several bits set: 3 turns on both an input with mask 1 and
                // one with mask 2.
                return (hat & input->m_HatMask) ? 1.0f : 0.0f;
            }
            default:
                return 0.0f;
        }
    }

    // Centres a stick whose deflection lies within the dead zone.
    static void ApplyDeadZone(dmHID::GamepadPacket* packet, const GamepadConfig* config, uint32_t x_input, uint32_t y_input)
    {
        const GamepadInput& x = config->m_Inputs[x_input];
        const GamepadInput& y = config->m_Inputs[y_input];
        // Both directions must be mapped to axes, since the radius needs two coordinates. The raw
        // fallback returns here, so its packets keep their small deflections.
        if (x.m_Index == GAMEPAD_INPUT_UNMAPPED || y.m_Index == GAMEPAD_INPUT_UNMAPPED)
            return;
        if (x.m_Type != GAMEPAD_INPUT_KIND_AXIS || y.m_Type != GAMEPAD_INPUT_KIND_AXIS)
            return;
        if (x.m_Index >= dmHID::MAX_GAMEPAD_AXIS_COUNT || y.m_Index >= dmHID::MAX_GAMEPAD_AXIS_COUNT)
            return;
        float ax = packet->m_Axis[x.m_Index];
        float ay = packet->m_Axis[y.m_Index];
        float r = config->m_DeadZone;
        // Compares squares, which avoids a square root. With a radius of 0.2, (0.1, 0.1) gives
        // 0.02 against 0.04 and is centred; (0.2, 0.1) gives 0.05 and passes through unchanged,
        // without rescaling.
        if (ax * ax + ay * ay <= r * r)
        {
            packet->m_Axis[x.m_Index] = 0.0f;
            packet->m_Axis[y.m_Index] = 0.0f;
        }
    }

    // Adapts ClearActionFrame to the callback signature of the hash table's Iterate.
    static void ClearActionFrameEntry(void*, const HashValue64*, Action* action)
    {
        ClearActionFrame(action);
    }

    // Fills an action from the connection flags in m_Packet, so the packet must have been read
    // first. A disconnect sets flags only; a connect adds the GUID, the name as text and the user
    // id.
    static void SetConnectionEvent(HBinding binding, GamepadBinding* gamepad_binding, Action* action)
    {
        const dmHID::GamepadPacket& packet = gamepad_binding->m_Packet;
        action->m_GamepadDisconnected = packet.m_GamepadDisconnected;
        action->m_GamepadConnected = packet.m_GamepadConnected;
        if (!packet.m_GamepadConnected)
            return;
        dmHID::HContext hid = binding->m_Context->m_HidContext;
        char name[dmHID::MAX_GAMEPAD_NAME_LENGTH] = "";
        // Called for the name: the config's device name after a GUID match, otherwise the name the
        // device reports.
        GetGamepadConfig(binding, gamepad_binding->m_Gamepad, name);
        if (!dmHID::GetGamepadDeviceGuid(hid, gamepad_binding->m_Gamepad, &action->m_GamepadGuid))
            memset(&action->m_GamepadGuid, 0, sizeof(action->m_GamepadGuid));
        // dmStrlCpy returns the full source length even when it had to cut the text, so the count
        // is limited to what was really stored.
        uint32_t length = (uint32_t)dmStrlCpy(action->m_Text, name, dmHID::MAX_CHAR_COUNT);
        if (length > dmHID::MAX_CHAR_COUNT - 1)
            length = dmHID::MAX_CHAR_COUNT - 1;
        action->m_Count = (int16_t)length;
        action->m_HasText = length > 0;
        uint32_t user_id = 0;
        if (!dmHID::GetGamepadUserId(hid, gamepad_binding->m_Gamepad, &user_id))
            user_id = 0;
        action->m_UserID = (uint16_t)user_id;
    }

    // Runs one frame for one pad: clears last frame's results, follows connection changes, reads
    // the packet, applies the dead zones and then feeds the triggers in order.
    void UpdateGamepadBinding(HBinding binding, GamepadBinding* gamepad_binding, float dt)
    {
        Context* context = binding->m_Context;
        // Comes before the early returns, so actions are also cleared while the pad is absent or
        // has no config.
        gamepad_binding->m_Actions.Iterate<void>(ClearActionFrameEntry, 0);

        dmHID::HGamepad gamepad = gamepad_binding->m_Gamepad;
        bool connected = dmHID::IsGamepadConnected(gamepad);
        // The device behind this index may have changed since the last connection, so its config
        // is looked up afresh. Clearing m_NoMapWarning lets the missing-map warning appear once
        // more.
        if (!gamepad_binding->m_Connected && connected)
        {
            char name[dmHID::MAX_GAMEPAD_NAME_LENGTH] = "";
            GamepadConfig* config = GetGamepadConfig(binding, gamepad, name);
            if (config)
            {
                gamepad_binding->m_ConfigId = config->m_Id;
                ApplyGamepadConfig(binding, gamepad, config);
                LogGamepadMapping(binding, gamepad_binding->m_Index, gamepad, config, name);
            }
            gamepad_binding->m_Connected = 1;
            gamepad_binding->m_NoMapWarning = 0;
        }
        else
        {
            bool was_connected = gamepad_binding->m_Connected;
            gamepad_binding->m_Connected = connected;
            // The frame in which the connection drops still goes on, so that the packet carrying
            // the disconnect flag reaches the triggers. Later frames stop here.
            if (!connected && !was_connected)
                return;
        }

        const GamepadConfig* config = FindConfig(context, gamepad_binding->m_ConfigId);
        if (!config)
        {
            // Logged once per connection instead of every frame.
            if (!gamepad_binding->m_NoMapWarning)
            {
                dmLogWarning("No gamepad map registered for gamepad %d, not used.", (int)gamepad_binding->m_Index);
                gamepad_binding->m_NoMapWarning = 1;
            }
            return;
        }

        dmHID::GamepadPacket* packet = &gamepad_binding->m_Packet;
        dmHID::GetGamepadPacket(gamepad, packet);
        // Works on the stored packet itself, so raw triggers and mapped inputs see the same
        // centred sticks.
        ApplyDeadZone(packet, config, lstick_hori_axis, lstick_vert_axis);
        ApplyDeadZone(packet, config, rstick_hori_axis, rstick_vert_axis);

        for (uint32_t i = 0; i < gamepad_binding->m_Triggers.Size(); ++i)
        {
            const Trigger& trigger = gamepad_binding->m_Triggers[i];
            Action* action = gamepad_binding->m_Actions.Get(trigger.m_ActionId);
            uint32_t input = trigger.m_Input;
            // Handled before the map lookup, because the whole packet is passed on and no mapping
            // is needed. This is how a pad on the raw fallback stays usable.
            if (input == GAMEPAD_INPUT_RAW)
            {
                if (!action)
                    continue;
                action->m_GamepadPacket = *packet;
                action->m_HasGamepadPacket = 1;
                EvaluateAction(context, action, dt);
                continue;
            }
            // Without a matching flag in the packet, a connection trigger goes on to the map
            // lookup like the other inputs.
            if ((input == GAMEPAD_INPUT_CONNECTED && packet->m_GamepadConnected) ||
                (input == GAMEPAD_INPUT_DISCONNECTED && packet->m_GamepadDisconnected))
            {
                if (action)
                    SetConnectionEvent(binding, gamepad_binding, action);
                continue;
            }
            const GamepadInput* gamepad_input = &config->m_Inputs[input];
            if (gamepad_input->m_Index == GAMEPAD_INPUT_UNMAPPED)
                continue;
            float value = ApplyGamepadModifiers(packet, gamepad_input);
            if (!action)
                continue;
            // With several triggers on one action the largest magnitude wins: 0.3 followed by 0.8
            // leaves 0.8, and 0.8 followed by 0.3 does too. On a tie the earlier value stays.
            if (fabsf(action->m_Value) < fabsf(value))
                action->m_Value = value;
            // Uses the merged value, so it must follow the comparison above. Buttons and hats give
            // 0 even when their value changed.
            action->m_GamepadAxisChanged = gamepad_input->m_Type == GAMEPAD_INPUT_KIND_AXIS &&
                                           action->m_Value != action->m_PrevValue;
            EvaluateAction(context, action, dt);
        }
    }
}
