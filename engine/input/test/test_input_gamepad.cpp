/*
 * Checks how connected gamepads are matched to a configuration and how their readings become
 * actions. MapsData builds the record that RegisterGamepads turns into m_GamepadConfigs,
 * BindingData supplies the triggers, and a virtual controller holds the state that the next
 * Frame() turns into a map of delivered actions. Order matters: without registered maps no gamepad
 * gets a binding, and a pad connected before the binding exists stays pending until an Update
 * finds one. Matching is by the device's GUID, by a GUID with some bytes cleared, by device name,
 * or by the automatic configuration.
 */
#include <string.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input_test_util.h"

using hidtest::TestLog;
using hidtest::VirtualController;
using inputtest::BindingData;

// A "gamepad_maps_runtime" record with the maps it was given.
class MapsData
{
public:
    // Input, type and modifiers are plain numbers rather than enum values, so a test can pass ones
    // outside the enums, such as input 28 or modifier 7.
    struct Entry
    {
        uint32_t m_Input;
        uint32_t m_Type;
        uint32_t m_Index;
        std::vector<uint32_t> m_Mods;
        uint32_t m_HatMask;
    };

    struct Map
    {
        std::string m_Device;
        float       m_DeadZone;
        // Keeps a map without a mapping line (null in the record) apart from one whose line is
        // empty, which m_Raw alone could not show.
        bool        m_HasRaw;
        std::string m_Raw;
        std::vector<Entry> m_Entries;

        // Returns the same map so that entries can be chained; their order is kept, which matters
        // when two entries name the same input.
        Map& Add(uint32_t input, uint32_t type, uint32_t index, std::vector<uint32_t> mods = {}, uint32_t hat_mask = 0)
        {
            m_Entries.push_back(Entry{input, type, index, mods, hat_mask});
            return *this;
        }
    };

    // The returned reference stays good while more maps are added, because push_back on a deque
    // does not move existing elements. The strings are copied, so a temporary's c_str() may be
    // passed.
    Map& Add(const char* device, float dead_zone, const char* raw = 0)
    {
        m_Maps.push_back(Map{device, dead_zone, raw != 0, raw ? raw : "", {}});
        return m_Maps.back();
    }

    // Rebuilds the whole record from m_Maps. The result points into this object's own containers
    // and strings, so it holds only while the object lives, and until the next Get() or change to
    // the maps.
    const dmInputDDF::GamepadMapsRuntime* Get()
    {
        // Start from empty storage, or a second Get() would list every map twice.
        m_Records.clear();
        m_Entries.clear();
        m_Mods.clear();
        for (Map& map : m_Maps)
        {
            m_Entries.emplace_back();
            std::vector<dmInputDDF::GamepadMapEntry>& entries = m_Entries.back();
            for (Entry& e : map.m_Entries)
            {
                m_Mods.emplace_back();
                for (uint32_t mod : e.m_Mods)
                {
                    dmInputDDF::GamepadModifier_t m;
                    // Copies the bytes instead of casting, so a number the enum does not list
                    // reaches the code under test unchanged.
                    memcpy(&m.m_Mod, &mod, sizeof(mod));
                    m_Mods.back().push_back(m);
                }
                dmInputDDF::GamepadMapEntry entry;
                memset(&entry, 0, sizeof(entry));
                memcpy(&entry.m_Input, &e.m_Input, sizeof(e.m_Input));
                memcpy(&entry.m_Type, &e.m_Type, sizeof(e.m_Type));
                entry.m_Index = e.m_Index;
                entry.m_HatMask = e.m_HatMask;
                // Taken only after the modifier loop is done, since a push_back could reallocate
                // the vector and leave this pointer dangling. Later entries add new vectors to the
                // deque and do not disturb this one.
                entry.m_Mod.m_Data = m_Mods.back().data();
                entry.m_Mod.m_ArrayCount = (uint32_t)m_Mods.back().size();
                entries.push_back(entry);
            }
            dmInputDDF::GamepadMapRuntime record;
            memset(&record, 0, sizeof(record));
            record.m_Device = map.m_Device.c_str();
            record.m_DeadZone = map.m_DeadZone;
            record.m_RawMapping = map.m_HasRaw ? map.m_Raw.c_str() : 0;
            // The same rule as for the modifiers: the entries are complete here, so their address
            // no longer changes.
            record.m_Map.m_Data = entries.data();
            record.m_Map.m_ArrayCount = (uint32_t)entries.size();
            m_Records.push_back(record);
        }
        // m_Records is a plain vector and may move while it grows, so its address is taken after
        // the last map.
        m_Record.m_Mappings.m_Data = m_Records.data();
        m_Record.m_Mappings.m_ArrayCount = (uint32_t)m_Records.size();
        return &m_Record;
    }

private:
    std::deque<Map> m_Maps;
    std::vector<dmInputDDF::GamepadMapRuntime> m_Records;
    // Deques of vectors: the records hold pointers into the inner vectors, and those must stay put
    // while further maps and entries are appended.
    std::deque<std::vector<dmInputDDF::GamepadMapEntry>> m_Entries;
    std::deque<std::vector<dmInputDDF::GamepadModifier_t>> m_Mods;
    dmInputDDF::GamepadMapsRuntime m_Record;
};

// Short names for the entry tables below; unscoped, so they convert to the uint32_t parameters of
// Add without a cast.
enum
{
    AXIS = dmInputDDF::GAMEPAD_TYPE_AXIS,
    BUTTON = dmInputDDF::GAMEPAD_TYPE_BUTTON,
    HAT = dmInputDDF::GAMEPAD_TYPE_HAT,
    NEGATE = dmInputDDF::GAMEPAD_MODIFIER_NEGATE,
    SCALE = dmInputDDF::GAMEPAD_MODIFIER_SCALE,
    CLAMP = dmInputDDF::GAMEPAD_MODIFIER_CLAMP,
};

class InputGamepadTest : public inputtest::InputFixture
{
protected:
    // Gives the GUID of the gamepad at this index as 32 hex digits, with a 33rd char for the
    // terminator. It uses EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value. The gamepad must already be connected.
    std::string GuidText(uint32_t index)
    {
        dmHID::GamepadGuid guid;
        EXPECT_TRUE(dmHID::GetGamepadDeviceGuid(m_Hid, dmHID::GetGamepad(m_Hid, index), &guid));
        char text[33];
        dmHID::FormatGamepadGuid(&guid, text);
        return text;
    }

    // The record is only borrowed for the call; the MapsData stays with the test.
    void Register(MapsData& maps) { dmInput::RegisterGamepads(m_Input, maps.Get()); }

    // Indices 0 and 1 are the built-in automatic and unknown configurations, so the first map
    // given by a test is at 2.
    const dmInput::GamepadConfig* Config(size_t i) { return &m_Input->m_GamepadConfigs[(uint32_t)i]; }

};

// Follows one pad through connect, input, disconnect and reconnect. The maps are empty but still
// registered, which is what makes the automatic configuration available.
TEST_F(InputGamepadTest, AutomaticMappingActions)
{
    MapsData maps;
    Register(maps);
    BindingData data;
    data.Gamepad(dmInputDDF::GAMEPAD_LSTICK_LEFT, "left").Gamepad(dmInputDDF::GAMEPAD_LSTICK_RIGHT, "right")
        .Gamepad(dmInputDDF::GAMEPAD_LTRIGGER, "trigger").Gamepad(dmInputDDF::GAMEPAD_RPAD_DOWN, "a")
        .Gamepad(dmInputDDF::GAMEPAD_CONNECTED, "connected").Gamepad(dmInputDDF::GAMEPAD_DISCONNECTED, "disconnected")
        .Gamepad(dmInputDDF::GAMEPAD_RAW, "raw");
    Bind(data);
    // Triggers alone make no gamepad binding; one appears when a pad connects.
    EXPECT_EQ(0u, m_Binding->m_GamepadBindings.Size());

    VirtualController* pad = m_Platform.Connect("Test Pad");
    ASSERT_EQ(1u, m_Binding->m_GamepadBindings.Size());
    TestLog().Mark();
    std::map<HashValue64, dmInput::Action> active = Frame();
    std::string guid = GuidText(0);
    EXPECT_TRUE(TestLog().Contains("INFO:INPUT: Gamepad 0 'Test Pad' guid=" + guid + " using automatic mapping."));

    ASSERT_EQ(1u, active.count(Id("connected")));
    dmInput::Action connected = active[Id("connected")];
    EXPECT_TRUE(connected.m_GamepadConnected);
    EXPECT_FALSE(connected.m_GamepadDisconnected);
    EXPECT_TRUE(connected.m_IsGamepad);
    EXPECT_FALSE(connected.m_GamepadUnknown);
    EXPECT_EQ(0, connected.m_GamepadIndex);
    EXPECT_TRUE(connected.m_HasText);
    EXPECT_EQ("Test Pad", std::string(connected.m_Text, connected.m_Count));
    char text[33];
    dmHID::FormatGamepadGuid(&connected.m_GamepadGuid, text);
    EXPECT_EQ(guid, text);
    EXPECT_EQ(0u, active.count(Id("disconnected")));
    // The raw packet comes every frame, even with value 0.
    ASSERT_EQ(1u, active.count(Id("raw")));
    EXPECT_TRUE(active[Id("raw")].m_HasGamepadPacket);

    // One axis feeds two inputs: at -1 the left input reads 1 and the right one 0, so "right" is
    // not delivered at all. The raw packet keeps the signed -1.
    pad->m_State.m_LeftThumbstick[0] = -1.0f;
    pad->Press(dmHID::GAME_CONTROLLER_BUTTON_A);
    active = Frame();
    EXPECT_EQ(0u, active.count(Id("connected")));
    EXPECT_EQ(1.0f, active[Id("left")].m_Value);
    EXPECT_TRUE(active[Id("left")].m_Pressed);
    EXPECT_EQ(0u, active.count(Id("right")));
    EXPECT_EQ(1.0f, active[Id("a")].m_Value);
    EXPECT_EQ(-1.0f, active[Id("raw")].m_GamepadPacket.m_Axis[0]);

    // Triggers read 0..1; pressed at 0.9 going up, released below it.
    struct Step
    {
        float m_Trigger;
        bool  m_Pressed;
        bool  m_Released;
    };
    // The order of the steps matters, because pressed and released are changes from the frame
    // before: 0.95 crosses 0.9 upwards and presses, then 0.85 releases although the value is still
    // well above 0.
    const Step steps[] = {{0.0f, false, false}, {0.5f, false, false}, {0.95f, true, false}, {0.85f, false, true}};
    for (const Step& step : steps)
    {
        pad->m_State.m_LeftTrigger = step.m_Trigger;
        // operator[] adds an empty action if the frame delivered none for the trigger.
        dmInput::Action trigger = Frame()[Id("trigger")];
        EXPECT_FLOAT_EQ(step.m_Trigger, trigger.m_Value);
        EXPECT_EQ(step.m_Pressed, trigger.m_Pressed) << step.m_Trigger;
        EXPECT_EQ(step.m_Released, trigger.m_Released) << step.m_Trigger;
    }

    // The disconnect is delivered in one frame, and after that even the raw action stops. The
    // gamepad's binding stays in the list, so the reconnect below reuses it and the size remains
    // 1.
    m_Platform.m_Controllers.Disconnect(pad);
    active = Frame();
    ASSERT_EQ(1u, active.count(Id("disconnected")));
    EXPECT_TRUE(active[Id("disconnected")].m_GamepadDisconnected);
    EXPECT_FALSE(active[Id("disconnected")].m_GamepadConnected);
    EXPECT_EQ(0u, active.count(Id("connected")));
    EXPECT_TRUE(Frame().empty());
    ASSERT_EQ(1u, m_Binding->m_GamepadBindings.Size());

    // Reconnected: found again by index, logged and announced again.
    TestLog().Mark();
    m_Platform.Connect("Test Pad");
    active = Frame();
    EXPECT_EQ(1u, active.count(Id("connected")));
    EXPECT_TRUE(TestLog().Contains("Gamepad 0 'Test Pad' guid=" + guid + " using automatic mapping."));
    EXPECT_EQ(1u, m_Binding->m_GamepadBindings.Size());
}

// The automatic configuration has a dead zone of 0.2, tested on the stick as a whole: x*x + y*y is
// compared with 0.04. Outside it the values pass unscaled, so 0.3 stays 0.3 and does not restart
// from 0 at the edge.
TEST_F(InputGamepadTest, StickDeadZones)
{
    MapsData maps;
    Register(maps);
    BindingData data;
    data.Gamepad(dmInputDDF::GAMEPAD_LSTICK_RIGHT, "lx").Gamepad(dmInputDDF::GAMEPAD_LSTICK_DOWN, "ly")
        .Gamepad(dmInputDDF::GAMEPAD_RSTICK_RIGHT, "rx");
    Bind(data);
    VirtualController* pad = m_Platform.Connect();
    Frame();

    struct Case
    {
        float m_X, m_Y;
        float m_Lx, m_Ly;
    };
    const Case cases[] =
    {
        {0.1f, -0.15f, 0.0f, 0.0f},  // 0.01 + 0.0225 below 0.04
        {0.2f, 0.0f, 0.0f, 0.0f},    // on the radius counts as inside
        {0.3f, 0.0f, 0.3f, 0.0f},
        {0.15f, -0.15f, 0.15f, 0.15f},
    };
    // The last case shows why both axes count together: 0.15 alone is under 0.2, but 0.0225 +
    // 0.0225 = 0.045 is above 0.04, so both axes pass. A y of -0.15 reads as 0.15 on the down
    // input.
    for (const Case& c : cases)
    {
        pad->m_State.m_LeftThumbstick[0] = c.m_X;
        pad->m_State.m_LeftThumbstick[1] = c.m_Y;
        pad->m_State.m_RightThumbstick[0] = c.m_X;
        pad->m_State.m_RightThumbstick[1] = c.m_Y;
        Frame();
        // Read from the binding's own table and not from Frame()'s result, since an action resting
        // at 0 may be left out of the delivered ones.
        EXPECT_FLOAT_EQ(c.m_Lx, m_Binding->m_GamepadBindings[0]->m_Actions.Get(Id("lx"))->m_Value) << c.m_X;
        EXPECT_FLOAT_EQ(c.m_Ly, m_Binding->m_GamepadBindings[0]->m_Actions.Get(Id("ly"))->m_Value) << c.m_X;
        EXPECT_FLOAT_EQ(c.m_Lx, m_Binding->m_GamepadBindings[0]->m_Actions.Get(Id("rx"))->m_Value) << c.m_X;
    }
}

// The pad connects first because the map's line must carry that device's own GUID, which is read
// from the driver.
TEST_F(InputGamepadTest, GuidMapWithPlainAxes)
{
    m_Platform.Connect("Mapped Pad");
    std::string guid = GuidText(0);
    MapsData maps;
    maps.Add("Mapped Pad", 0.0f, (guid + ",Mapped Pad,a:b0").c_str())
        .Add(dmInputDDF::GAMEPAD_LSTICK_LEFT, AXIS, 0)
        .Add(dmInputDDF::GAMEPAD_RSTICK_LEFT, AXIS, 2)
        .Add(dmInputDDF::GAMEPAD_RPAD_DOWN, BUTTON, 0)
        .Add(dmInputDDF::GAMEPAD_LPAD_UP, HAT, 0, {}, 1);
    Register(maps);
    // The two built-in configurations plus this map.
    ASSERT_EQ(3u, m_Input->m_GamepadConfigs.Size());
    EXPECT_FALSE(Config(2)->m_Legacy);
    // The map gave 0, which a GUID map turns into the default 0.2; maps matched by name keep their
    // 0.
    EXPECT_FLOAT_EQ(0.2f, Config(2)->m_DeadZone);
    EXPECT_STREQ((guid + ",Mapped Pad,a:b0").c_str(), Config(2)->m_RawMapping);

    BindingData data;
    // Two stick inputs share the action "x", so the frame has to combine their values into one.
    data.Gamepad(dmInputDDF::GAMEPAD_LSTICK_LEFT, "x").Gamepad(dmInputDDF::GAMEPAD_RSTICK_LEFT, "x")
        .Gamepad(dmInputDDF::GAMEPAD_RPAD_DOWN, "a").Gamepad(dmInputDDF::GAMEPAD_LPAD_UP, "up");
    TestLog().Mark();
    Bind(data);
    ASSERT_EQ(1u, m_Binding->m_GamepadBindings.Size());
    EXPECT_TRUE(TestLog().Contains("Gamepad 0 'Mapped Pad' guid=" + guid + "\n"));
    // The driver keeps the standard layout for a GUID map.
    EXPECT_FALSE(dmHID::GetGamepadLayoutLegacy(dmHID::GetGamepad(m_Hid, 0)));

    // The pointer returned by Connect was not kept, so the pad is fetched from the platform's
    // list.
    VirtualController* pad = m_Platform.m_Made[0].get();
    // These axis entries have no modifiers, so the sign of the reading goes straight to the
    // action: -0.8 is neither negated nor clamped to 0.
    pad->m_State.m_LeftThumbstick[0] = -0.8f;
    pad->m_State.m_RightThumbstick[0] = 0.5f;
    pad->Press(dmHID::GAME_CONTROLLER_BUTTON_DPAD_UP);
    std::map<HashValue64, dmInput::Action> active = Frame();
    dmInput::Action x = active[Id("x")];
    EXPECT_FLOAT_EQ(-0.8f, x.m_Value); // the larger magnitude, sign kept
    EXPECT_FALSE(x.m_Pressed);
    EXPECT_TRUE(x.m_GamepadAxisChanged);
    EXPECT_EQ(1.0f, active[Id("up")].m_Value);
    EXPECT_EQ(0u, active.count(Id("a")));

    // Unchanged: still delivered for its value, but no change bit.
    x = Frame()[Id("x")];
    EXPECT_FALSE(x.m_GamepadAxisChanged);
    // Back to 0: delivered once for the change.
    pad->m_State.m_LeftThumbstick[0] = 0.0f;
    pad->m_State.m_RightThumbstick[0] = 0.0f;
    active = Frame();
    ASSERT_EQ(1u, active.count(Id("x")));
    EXPECT_EQ(0.0f, active[Id("x")].m_Value);
    EXPECT_TRUE(active[Id("x")].m_GamepadAxisChanged);
    // At 0 with nothing changed, the action is no longer delivered.
    EXPECT_EQ(0u, Frame().count(Id("x")));
}

// Bytes 2 and 3 of the GUID hold a checksum of the name. A map whose GUID differs only there must
// still be found, through the key that has these bytes cleared.
TEST_F(InputGamepadTest, GuidAliasWithoutNameChecksum)
{
    m_Platform.Connect("Alias Pad");
    dmHID::GamepadGuid device;
    ASSERT_TRUE(dmHID::GetGamepadDeviceGuid(m_Hid, dmHID::GetGamepad(m_Hid, 0), &device));
    dmHID::GamepadGuid other = device;
    // XOR with a nonzero value always changes the byte, so the full GUIDs cannot be equal whatever
    // the device's checksum is.
    other.m_Data[2] ^= 0x5A;
    other.m_Data[3] ^= 0xA5;
    char other_text[33];
    dmHID::FormatGamepadGuid(&other, other_text);
    MapsData maps;
    maps.Add("Listed Pad", 0.3f, (std::string(other_text) + ",Listed Pad,").c_str())
        .Add(dmInputDDF::GAMEPAD_RPAD_DOWN, BUTTON, 0);
    Register(maps);

    BindingData data;
    data.Gamepad(dmInputDDF::GAMEPAD_RPAD_DOWN, "a");
    TestLog().Mark();
    Bind(data);
    EXPECT_TRUE(TestLog().Contains("Gamepad 0 'Alias Pad' guid=" + GuidText(0) +
                                           " using GUID mapping 'Listed Pad' (mapping_guid=" + other_text + ")."));
    // The binding stores the id of the listed map, not a hash of the device's own GUID.
    EXPECT_EQ(Config(2)->m_Id, m_Binding->m_GamepadBindings[0]->m_ConfigId);
}

// Maps without a usable GUID are matched by device name, and using one switches the driver to the
// legacy layout for that gamepad.
TEST_F(InputGamepadTest, NameMapUsesTheLegacyLayout)
{
    MapsData maps;
    maps.Add("Named Pad", 0.0f).Add(dmInputDDF::GAMEPAD_RPAD_UP, BUTTON, 3).Add(dmInputDDF::GAMEPAD_LTRIGGER, AXIS, 2, {SCALE});
    // Not a GUID line: keyed by device name, its mapping line dropped.
    maps.Add("Other Pad", 0.0f, "05000000c82d0000016100000001000g,Other Pad,a:b0");
    // Only 30 hex digits, where a GUID needs 32. The line before has 32 characters, but its last,
    // "g", is not a hex digit.
    maps.Add("Third Pad", 0.0f, "05000000c82d000001610000000100,Third Pad,a:b0");
    Register(maps);
    // The two built-in configurations plus three maps; a bad mapping line costs a map its GUID
    // match, not its place.
    ASSERT_EQ(5u, m_Input->m_GamepadConfigs.Size());
    for (size_t i = 2; i < 5; ++i)
    {
        EXPECT_TRUE(Config(i)->m_Legacy) << i;
        EXPECT_EQ(nullptr, Config(i)->m_RawMapping) << i;
        EXPECT_EQ(0.0f, Config(i)->m_DeadZone) << i;
    }
    // The id of a name map is the hash of the device name, where a GUID map uses the hash of its
    // 16 bytes.
    EXPECT_EQ(dmHashString32("Other Pad"), Config(3)->m_Id);

    m_Platform.Connect("Named Pad");
    BindingData data;
    data.Gamepad(dmInputDDF::GAMEPAD_RPAD_UP, "y").Gamepad(dmInputDDF::GAMEPAD_LTRIGGER, "trigger");
    TestLog().Mark();
    Bind(data);
    Frame();
    EXPECT_TRUE(TestLog().Contains("Gamepad 0 'Named Pad' guid=" + GuidText(0) + " using legacy mapping 'Named Pad'."));
    // The opposite of the GUID map test, where the driver keeps the standard layout.
    EXPECT_TRUE(dmHID::GetGamepadLayoutLegacy(dmHID::GetGamepad(m_Hid, 0)));

    // Legacy layout: button 3 is Y, axis 2 the left trigger.
    VirtualController* pad = m_Platform.m_Made[0].get();
    pad->Press(dmHID::GAME_CONTROLLER_BUTTON_Y);
    pad->m_State.m_LeftTrigger = 1.0f;
    std::map<HashValue64, dmInput::Action> active = Frame();
    EXPECT_EQ(1.0f, active[Id("y")].m_Value);
    EXPECT_EQ(1.0f, active[Id("trigger")].m_Value);
}

// Covers duplicates, entries out of range, and the keys under which a GUID map can be found.
TEST_F(InputGamepadTest, RegistrationRules)
{
    const char* line = "0500abcd11112222333344445555aaaa,Pad,a:b0";
    MapsData maps;
    maps.Add("First", 0.0f, line).Add(dmInputDDF::GAMEPAD_RPAD_DOWN, BUTTON, 0);
    // The same GUID in capitals. Hex digits are read without regard to case, so this counts as a
    // duplicate and the first map wins.
    maps.Add("Second", 0.0f, "0500ABCD11112222333344445555AAAA,Pad,a:b1");
    maps.Add("Named", 0.0f);
    // A duplicate by name; its dead zone of 0.5 must not replace the 0 of the first.
    maps.Add("Named", 0.5f);
    // Entries that would reach past the tables are skipped.
    maps.Add("Ranges", 0.0f)
        .Add(28, BUTTON, 0).Add(dmInputDDF::GAMEPAD_LSTICK_LEFT, AXIS, 32).Add(dmInputDDF::GAMEPAD_RPAD_DOWN, BUTTON, 32)
        .Add(dmInputDDF::GAMEPAD_LPAD_UP, HAT, 4, {}, 1).Add(dmInputDDF::GAMEPAD_RPAD_UP, BUTTON, 31, {NEGATE, 7})
        .Add(dmInputDDF::GAMEPAD_RPAD_UP, BUTTON, 30, {CLAMP});
    TestLog().Mark();
    Register(maps);
    std::string log = TestLog().Text();
    EXPECT_NE(std::string::npos, log.find("WARNING:INPUT: Gamepad map for device 'Second' already registered."));
    EXPECT_NE(std::string::npos, log.find("WARNING:INPUT: Gamepad map for device 'Named' already registered."));
    // The skipped entries sit just past the tables: input 28, axis 32, button 32 and hat 4.
    // Buttons 31 and 30 are still accepted.
    EXPECT_NE(std::string::npos, log.find("'Ranges' has an entry out of range (input 28, type 1, index 0)"));
    EXPECT_NE(std::string::npos, log.find("(input 0, type 0, index 32)"));
    EXPECT_NE(std::string::npos, log.find("(input 20, type 1, index 32)"));
    EXPECT_NE(std::string::npos, log.find("(input 10, type 2, index 4)"));

    // Five maps were given and two were duplicates, so three join the two built-in configurations.
    // The dropped ones leave no gap: "Named" is at 3 and "Ranges" at 4.
    ASSERT_EQ(5u, m_Input->m_GamepadConfigs.Size());
    EXPECT_EQ(dmInput::AUTOMATIC_GAMEPAD_CONFIG_ID, Config(0)->m_Id);
    EXPECT_STREQ("<automatic>", Config(0)->m_DeviceName);
    EXPECT_FLOAT_EQ(0.2f, Config(0)->m_DeadZone);
    EXPECT_EQ(dmInput::UNKNOWN_GAMEPAD_CONFIG_ID, Config(1)->m_Id);
    EXPECT_TRUE(Config(1)->m_Legacy);
    EXPECT_STREQ("First", Config(2)->m_DeviceName);
    EXPECT_EQ(0u, Config(2)->m_Inputs[dmInputDDF::GAMEPAD_RPAD_DOWN].m_Index);
    EXPECT_STREQ("Named", Config(3)->m_DeviceName);
    EXPECT_EQ(0.0f, Config(3)->m_DeadZone);

    const dmInput::GamepadConfig* ranges = Config(4);
    // A skipped entry leaves its input unmapped; it does not fall back to element 0.
    EXPECT_EQ(dmInput::GAMEPAD_INPUT_UNMAPPED, ranges->m_Inputs[dmInputDDF::GAMEPAD_LSTICK_LEFT].m_Index);
    EXPECT_EQ(dmInput::GAMEPAD_INPUT_UNMAPPED, ranges->m_Inputs[dmInputDDF::GAMEPAD_RPAD_DOWN].m_Index);
    EXPECT_EQ(dmInput::GAMEPAD_INPUT_UNMAPPED, ranges->m_Inputs[dmInputDDF::GAMEPAD_LPAD_UP].m_Index);
    // A later entry replaces the element but keeps the modifiers.
    const dmInput::GamepadInput& y = ranges->m_Inputs[dmInputDDF::GAMEPAD_RPAD_UP];
    EXPECT_EQ(30u, y.m_Index);
    // NEGATE comes from the first entry for button 31 and CLAMP from the second for button 30. The
    // unlisted modifier 7 neither rejects its entry nor sets m_Scale.
    EXPECT_TRUE(y.m_Negate);
    EXPECT_TRUE(y.m_Clamp);
    EXPECT_FALSE(y.m_Scale);

    // Aliases: the GUID without its name checksum, and, with vendor and
    // product, without the identity value.
    dmHID::GamepadGuid guid;
    // Each byte comes from two hex digits: for i = 2 the text at offset 4 is "ab", giving 0xAB.
    for (int i = 0; i < 16; ++i)
        guid.m_Data[i] = (uint8_t)strtol(std::string(line + 2 * i, 2).c_str(), 0, 16);
    EXPECT_EQ(dmHashBuffer32(guid.m_Data, 16), Config(2)->m_Id);
    // From here on these are lookup keys and not ids: m_GamepadConfigKeys maps the hash of the
    // shortened GUID to the configuration's index, 2.
    guid.m_Data[2] = guid.m_Data[3] = 0;
    const uint32_t* index = m_Input->m_GamepadConfigKeys.Get(dmHashBuffer32(guid.m_Data, 16));
    ASSERT_NE(nullptr, index);
    EXPECT_EQ(2u, *index);
    // Bytes 2 and 3 are still cleared, so this second alias lacks both values at once.
    guid.m_Data[12] = guid.m_Data[13] = 0;
    index = m_Input->m_GamepadConfigKeys.Get(dmHashBuffer32(guid.m_Data, 16));
    ASSERT_NE(nullptr, index);
    EXPECT_EQ(2u, *index);
}

// Applies the automatic inputs straight to a hand-made packet, so neither the driver nor the dead
// zone has a part in the results.
TEST_F(InputGamepadTest, AutomaticConfigurationReadings)
{
    MapsData maps;
    Register(maps);
    const dmInput::GamepadConfig* automatic = Config(0);
    dmHID::GamepadPacket packet;
    memset(&packet, 0, sizeof(packet));
    packet.m_Axis[0] = -1.0f;
    EXPECT_EQ(1.0f, dmInput::ApplyGamepadModifiers(&packet, &automatic->m_Inputs[0]));
    EXPECT_EQ(0.0f, dmInput::ApplyGamepadModifiers(&packet, &automatic->m_Inputs[1]));
    // Raw trigger axes run from -1 to 1 and are read as (raw + 1) / 2: -1 gives 0, 0 gives 0.5 and
    // 1 gives 1.
    const float triggers[][2] = {{-1.0f, 0.0f}, {0.0f, 0.5f}, {1.0f, 1.0f}};
    for (const float* t : triggers)
    {
        packet.m_Axis[4] = t[0];
        EXPECT_EQ(t[1], dmInput::ApplyGamepadModifiers(&packet, &automatic->m_Inputs[5]));
    }
    // A hat is a set of direction bits, so a diagonal is two at once: 8 for left and 1 for up.
    // Each input tests just its own bit.
    packet.m_Hat[0] = 8 | 1;
    EXPECT_EQ(1.0f, dmInput::ApplyGamepadModifiers(&packet, &automatic->m_Inputs[7]));   // left
    EXPECT_EQ(0.0f, dmInput::ApplyGamepadModifiers(&packet, &automatic->m_Inputs[8]));   // right
    EXPECT_EQ(1.0f, dmInput::ApplyGamepadModifiers(&packet, &automatic->m_Inputs[10]));  // up
    // Buttons are packed as bits in 32-bit words; button 10 is bit 10 of the first word.
    packet.m_Buttons[0] = 1u << 10;
    EXPECT_EQ(1.0f, dmInput::ApplyGamepadModifiers(&packet, &automatic->m_Inputs[24]));
    EXPECT_EQ(dmInput::GAMEPAD_INPUT_UNMAPPED, automatic->m_Inputs[25].m_Index);
}

// Connection events are kept by gamepad index until there is a binding to handle them.
TEST_F(InputGamepadTest, ConnectionBeforeTheBindingWaits)
{
    MapsData maps;
    Register(maps);
    m_Platform.Connect("Early Pad");
    EXPECT_EQ(1u, m_Input->m_PendingConnections.Size());
    // Without a binding, Update must leave the event pending, or the pad would never be announced.
    dmInput::Update(m_Input);
    EXPECT_EQ(1u, m_Input->m_PendingConnections.Size());

    // Repeated events for one index replace each other, also with every index pending.
    for (uint32_t i = 0; i < dmHID::MAX_GAMEPAD_COUNT; ++i)
        dmInput::GamepadConnectivityCallback(i, true, m_Input);
    // Index 3 was already pending as connected. The new event overwrites the value, so the count
    // stays at the maximum and the last state wins.
    dmInput::GamepadConnectivityCallback(3, false, m_Input);
    EXPECT_EQ(dmHID::MAX_GAMEPAD_COUNT, m_Input->m_PendingConnections.Size());
    EXPECT_FALSE(*m_Input->m_PendingConnections.Get(3));

    m_Binding = dmInput::NewBinding(m_Input);
    dmInput::Update(m_Input);
    // One Update empties the table, also of events for indices that have no gamepad behind them.
    EXPECT_TRUE(m_Input->m_PendingConnections.Empty());
    // Only the gamepad that is there gets a binding.
    ASSERT_EQ(1u, m_Binding->m_GamepadBindings.Size());
    EXPECT_EQ(0u, m_Binding->m_GamepadBindings[0]->m_Index);
}

// RegisterGamepads is never called here. That differs from registering an empty record, which
// still gives the automatic configuration.
TEST_F(InputGamepadTest, WithoutMapsGamepadsAreInert)
{
    BindingData data;
    data.Gamepad(dmInputDDF::GAMEPAD_CONNECTED, "connected");
    Bind(data);
    TestLog().Mark();
    m_Platform.Connect();
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(0u, m_Binding->m_GamepadBindings.Size());
    EXPECT_EQ(std::string::npos, TestLog().Text().find(":INPUT:"));
}
