// Bindings and gamepad maps loaded from their wire form, the way their
// resource types load them.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ddf/ddf.h"
#include "input_test_util.h"

using hidtest::TestLog;
using hidtest::VirtualController;

// Loads binding and map messages from fixture files and passes them to the input code, which must
// keep nothing that points into a message once it is freed.
class InputResourceTest : public inputtest::InputFixture
{
protected:
    // gtest runs this once before the suite's first test; the lookups by name hash need the types
    // registered by then.
    static void SetUpTestSuite() { dmDDF::RegisterAllTypes(); }

    // Reads the whole file and decodes it as T. The message belongs to the caller, who frees it
    // with dmDDF::FreeMessage. The pointer starts as null, and callers check it before use.
    template <typename T>
    T* Load(const char* name)
    {
        // Opened as binary so that no newline translation alters the encoded bytes.
        std::ifstream file(std::string(VK_INPUT_FIXTURES) + "/" + name, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        std::string data = bytes.str();
        EXPECT_FALSE(data.empty()) << name;
        T* message = 0;
        dmDDF::Result result = dmDDF::LoadMessage(data.data(), (uint32_t)data.size(), &message);
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, result) << name;
        return message;
    }

    // As the binding resource type creates its binding: the message is
    // freed as soon as the binding is set.
    void CreateBindingResource(const char* name)
    {
        dmInputDDF::InputBinding* ddf = Load<dmInputDDF::InputBinding>(name);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_NE(nullptr, ddf);
        // An existing binding is kept and set again, which is how a reload reaches the same
        // object.
        if (!m_Binding)
            m_Binding = dmInput::NewBinding(m_Input);
        dmInput::SetBinding(m_Binding, ddf);
        dmDDF::FreeMessage(ddf);
    }

    // Owned by the fixture and connected by address, with a fixed name and product category so
    // that its GUID can match the map in the fixture file.
    VirtualController m_Pad = VirtualController("Fixture Pad", "DualSense");
};

TEST_F(InputResourceTest, DescriptorsAreRegisteredByName)
{
    EXPECT_EQ(dmInputDDF::InputBinding::m_DDFDescriptor, dmDDF::GetDescriptorFromHash(dmHashString64("input_binding")));
    EXPECT_EQ(dmInputDDF::GamepadMapsRuntime::m_DDFDescriptor,
              dmDDF::GetDescriptorFromHash(dmHashString64("gamepad_maps_runtime")));
    const char* names[] =
    {
        "key_trigger", "mouse_trigger", "gamepad_trigger", "touch_trigger", "text_trigger", "input_binding",
        "gamepad_modifier_t", "gamepad_map_entry", "gamepad_map", "gamepad_maps", "gamepad_map_runtime",
        "gamepad_maps_runtime",
    };
    for (const char* name : names)
        EXPECT_NE(nullptr, dmDDF::GetDescriptorFromHash(dmHashString64(name))) << name;
}

TEST_F(InputResourceTest, GameBindingAndGamepadMaps)
{
    // Connected before the maps and the binding exist, so the pad is matched to its map only when
    // the binding is created.
    m_Platform.m_Controllers.Connect(&m_Pad);

    dmInputDDF::GamepadMapsRuntime* maps = Load<dmInputDDF::GamepadMapsRuntime>("gamepads.gamepad_maps_runtime");
    ASSERT_NE(nullptr, maps);
    dmInput::RegisterGamepads(m_Input, maps);
    // Freed before the configurations are examined: the names and mapping lines compared below
    // must be their own copies.
    dmDDF::FreeMessage(maps);
    // The two built-in configurations plus two maps from the file.
    ASSERT_EQ(4u, m_Input->m_GamepadConfigs.Size());
    EXPECT_STREQ("Fixture Pad Map", m_Input->m_GamepadConfigs[2].m_DeviceName);
    EXPECT_STREQ("050000004c050000e60c0000df070000,Fixture Pad,a:b1,b:b0", m_Input->m_GamepadConfigs[2].m_RawMapping);
    EXPECT_FLOAT_EQ(0.2f, m_Input->m_GamepadConfigs[2].m_DeadZone);
    EXPECT_FLOAT_EQ(0.1f, m_Input->m_GamepadConfigs[3].m_DeadZone);
    EXPECT_EQ(1u, m_Input->m_GamepadConfigs[3].m_Inputs[dmInputDDF::GAMEPAD_LPAD_UP].m_HatMask);

    TestLog().Mark();
    CreateBindingResource("game.input_binding");
    char device_guid[33];
    dmHID::GamepadGuid guid;
    ASSERT_TRUE(dmHID::GetGamepadDeviceGuid(m_Hid, dmHID::GetGamepad(m_Hid, 0), &guid));
    dmHID::FormatGamepadGuid(&guid, device_guid);
    EXPECT_TRUE(TestLog().Contains(std::string("Gamepad 0 'Fixture Pad' guid=") + device_guid +
        " using GUID mapping 'Fixture Pad Map' (mapping_guid=050000004c050000e60c0000df070000)."));

    // Keys, text, the gamepad's stick and button, all in one frame.
    m_Platform.m_Window.m_Keys[(int)' '] = true;
    m_Platform.m_Window.TypeUtf16(u"ok");
    m_Pad.m_State.m_LeftThumbstick[0] = -0.5f;
    std::map<HashValue64, dmInput::Action> active = Frame();
    EXPECT_TRUE(active[Id("jump")].m_Pressed);
    EXPECT_EQ("ok", std::string(active[Id("type")].m_Text, active[Id("type")].m_Count));
    ASSERT_EQ(1u, m_Binding->m_GamepadBindings.Size());
    // Gamepad actions live in the gamepad's own binding, apart from the keyboard's and text's in
    // m_Binding. The name "jump" is found in both tables.
    dmInput::GamepadBinding* pad = m_Binding->m_GamepadBindings[0];
    // The stick is at -0.5, which the left input turns into a positive 0.5.
    EXPECT_FLOAT_EQ(0.5f, pad->m_Actions.Get(Id("left"))->m_Value);
    dmInput::Action* connected = pad->m_Actions.Get(Id("gamepad_connected"));
    EXPECT_TRUE(connected->m_GamepadConnected);
    // With a map in use, the text is the map's device name and not "Fixture Pad", the name of the
    // pad itself.
    EXPECT_EQ("Fixture Pad Map", std::string(connected->m_Text, connected->m_Count));

    // Reloading the resource sets the binding again on the same object.
    dmInput::HBinding before = m_Binding;
    CreateBindingResource("game.input_binding");
    EXPECT_EQ(before, m_Binding);
    // The space key is still held, but setting the binding starts its actions afresh at 0. The
    // next frame therefore reports "jump" as pressed again, not as merely held.
    EXPECT_EQ(0.0f, m_Binding->m_Actions.Get(Id("jump"))->m_Value);
    m_Pad.Press(dmHID::GAME_CONTROLLER_BUTTON_A);
    active = Frame();
    EXPECT_TRUE(active[Id("jump")].m_Pressed);
    // The button reaches the pad's own "jump", which shows that the gamepad triggers also survive
    // the reload.
    EXPECT_EQ(1.0f, m_Binding->m_GamepadBindings[0]->m_Actions.Get(Id("jump"))->m_Value);
}

// Trigger inputs come from data and may lie outside the input tables. Such a trigger is dropped
// with a log line, and the rest of the binding still loads.
TEST_F(InputResourceTest, InputsBeyondTheTablesInLoadedData)
{
    TestLog().Mark();
    CreateBindingResource("out_of_range.input_binding");
    std::string log = TestLog().Text();
    for (const char* action : {"past_keys", "far_past_keys", "past_buttons", "past_gamepad", "far_past_gamepad"})
        EXPECT_NE(std::string::npos, log.find(std::string("of action '") + action + "' is out of range and is ignored."))
            << action;
    // A dropped trigger leaves no action behind, not even one that stays at 0.
    EXPECT_EQ(nullptr, m_Binding->m_Actions.Get(Id("past_keys")));
    EXPECT_EQ(0u, m_Binding->m_GamepadTriggers.Size());

    // The valid key trigger from the same file must still work after the bad ones were skipped.
    m_Platform.m_Window.m_Keys[257] = true;
    std::map<HashValue64, dmInput::Action> active = Frame();
    EXPECT_EQ(1u, active.count(Id("escape")));
}
