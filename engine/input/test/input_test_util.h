/*
 * Lets a test describe a binding in code, feed scripted devices and read back the actions frame by
 * frame. BindingData gathers triggers and Get exposes them as one record, which InputFixture::Bind
 * passes to SetBinding. Frame then runs the update steps and copies the active actions into a map
 * by id. A test calls Bind before its first Frame, because Bind creates the binding.
 */
#ifndef DM_INPUT_TEST_UTIL_H
#define DM_INPUT_TEST_UTIL_H

#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dlib/hash.h"

#include "hid_test_platform.h"
#include "hid/hid.h"
#include "input/input.h"
#include "input/input_ddf.h"
#include "input/input_private.h"

namespace inputtest
{
    // An "input_binding" record with the triggers it was given.
    class BindingData
    {
    public:
        // E serves only to check at compile time that the field's enumeration is as wide as the
        // copied number. An input such as 0xFFFFFFFF arrives unchanged, which lets a test reach
        // the range checks.
        template <typename T, typename E>
        static void Add(std::vector<T>* list, uint32_t input, const char* action)
        {
            T trigger;
            static_assert(sizeof(E) == sizeof(input), "32-bit enumeration");
            memcpy(&trigger.m_Input, &input, sizeof(input)); // any number, as loaded data may hold
            trigger.m_Action = action;
            list->push_back(trigger);
        }

        // Each of these returns the object itself, so calls chain, and triggers keep the order of
        // the calls within their own device list.
        BindingData& Key(uint32_t input, const char* action) { Add<dmInputDDF::KeyTrigger, dmInputDDF::Key>(&m_Keys, input, action); return *this; }
        BindingData& Mouse(uint32_t input, const char* action) { Add<dmInputDDF::MouseTrigger, dmInputDDF::Mouse>(&m_Mouse, input, action); return *this; }
        BindingData& Gamepad(uint32_t input, const char* action) { Add<dmInputDDF::GamepadTrigger, dmInputDDF::Gamepad>(&m_Gamepad, input, action); return *this; }
        BindingData& Touch(const char* action) { Add<dmInputDDF::TouchTrigger, dmInputDDF::Touch>(&m_Touch, 0, action); return *this; }
        BindingData& Text(uint32_t input, const char* action) { Add<dmInputDDF::TextTrigger, dmInputDDF::Text>(&m_Text, input, action); return *this; }

        // The record points into the vectors and does not own the triggers. Adding a trigger may
        // move a vector's memory, so call Get again after the last one, and keep the object alive
        // while the record is in use.
        const dmInputDDF::InputBinding* Get()
        {
            memset(&m_Record, 0, sizeof(m_Record));
            m_Record.m_KeyTrigger.m_Data = m_Keys.data();
            m_Record.m_KeyTrigger.m_ArrayCount = (uint32_t)m_Keys.size();
            m_Record.m_MouseTrigger.m_Data = m_Mouse.data();
            m_Record.m_MouseTrigger.m_ArrayCount = (uint32_t)m_Mouse.size();
            m_Record.m_GamepadTrigger.m_Data = m_Gamepad.data();
            m_Record.m_GamepadTrigger.m_ArrayCount = (uint32_t)m_Gamepad.size();
            m_Record.m_TouchTrigger.m_Data = m_Touch.data();
            m_Record.m_TouchTrigger.m_ArrayCount = (uint32_t)m_Touch.size();
            m_Record.m_TextTrigger.m_Data = m_Text.data();
            m_Record.m_TextTrigger.m_ArrayCount = (uint32_t)m_Text.size();
            return &m_Record;
        }

    private:
        std::vector<dmInputDDF::KeyTrigger>     m_Keys;
        std::vector<dmInputDDF::MouseTrigger>   m_Mouse;
        std::vector<dmInputDDF::GamepadTrigger> m_Gamepad;
        std::vector<dmInputDDF::TouchTrigger>   m_Touch;
        std::vector<dmInputDDF::TextTrigger>    m_Text;
        dmInputDDF::InputBinding                m_Record;
    };

    // A device input context over the scripted platform, an input context
    // installed the way the engine installs it, and one frame at a time.
    class InputFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Hid = m_Platform.NewContext();
            dmInput::NewContextParams params;
            params.m_HidContext = m_Hid;
            params.m_RepeatDelay = 0.5f;
            params.m_RepeatInterval = 0.2f;
            params.m_GamepadDeadZone = 0.2f;
            m_Input = dmInput::NewContext(params);
            dmHID::SetGamepadConnectivityCallback(m_Hid, dmInput::GamepadConnectivityCallback, m_Input);
            ASSERT_TRUE(dmHID::Init(m_Hid));
            m_Binding = 0;
        }

        void TearDown() override
        {
            // The binding is deleted while the contexts below it still exist, and a test that did
            // not bind has none to delete.
            if (m_Binding)
                dmInput::DeleteBinding(m_Binding);
            dmInput::DeleteContext(m_Input);
            dmHID::Final(m_Hid);
            dmHID::DeleteContext(m_Hid);
        }

        void Bind(BindingData& data)
        {
            // The binding is created once; a later call replaces its contents, which is how a test
            // rebinds.
            if (!m_Binding)
                m_Binding = dmInput::NewBinding(m_Input);
            dmInput::SetBinding(m_Binding, data.Get());
        }

        // The binding's own actions come first; a gamepad action of the same
        // name does not replace one.
        static void Collect(HashValue64 id, dmInput::Action* action, void* user_data)
        {
            std::map<HashValue64, dmInput::Action>* active = (std::map<HashValue64, dmInput::Action>*)user_data;
            // The first entry is kept: overwriting here would let a gamepad action hide the
            // binding's own action of the same id.
            if (active->count(id) == 0)
                (*active)[id] = *action;
        }

        // One engine frame; returns the delivered actions by id.
        std::map<HashValue64, dmInput::Action> Frame(float dt = 1.0f / 60.0f)
        {
            dmHID::Update(m_Hid);
            dmInput::Update(m_Input);
            dmInput::UpdateBinding(m_Binding, dt);
            // The actions are copied, so a test can hold one frame's result while running the
            // next. Indexing the map with an id that was not delivered adds a fresh entry, so
            // absence has to be checked with count.
            std::map<HashValue64, dmInput::Action> active;
            dmInput::ForEachActive(m_Binding, Collect, &active);
            return active;
        }

        static HashValue64 Id(const char* action) { return dmHashString64(action); }

        hidtest::TestPlatform m_Platform;
        dmHID::HContext       m_Hid;
        dmInput::HContext     m_Input;
        dmInput::HBinding     m_Binding;
    };
}

#endif
