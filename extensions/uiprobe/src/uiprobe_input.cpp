// Queued synthetic input (touches, clicks, swipes, keys) fed to HID in the update. Main thread.

#include "uiprobe_input.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dlib/hash.h"

namespace dmUiProbe
{
    namespace
    {
        // Turns requests for clicks, swipes and typed text into HID state spread over several
        // updates. The request functions push a heap-allocated handler into g_Queue; UpdateInput
        // looks up the devices, steps the queued handlers with the frame time and deletes those
        // that report they are finished. A handler keeps its own progress between steps, so
        // several run side by side, not one after another, and may write to the same devices. Key
        // names in typed text are resolved through g_KeyTable, which InitInput must have filled by
        // then.
        struct UpdateInputParams
        {
            dmHID::HContext      m_Context;
            dmHID::HTouchDevice  m_TouchDevice;
            dmHID::HMouse        m_Mouse;
            dmHID::HKeyboard     m_Keyboard;
        };

        class AInputEventHandler
        {
        public:
            // UpdateInput deletes handlers through this base type, so the destructor must be
            // virtual for members such as the key handler's string to be released.
            virtual ~AInputEventHandler() {}
            // True when the event is finished.
            virtual bool Handle(UpdateInputParams& params, float dt) = 0;
        };

        void Touch(UpdateInputParams& params, int32_t x, int32_t y, dmHID::Phase phase)
        {
            if (params.m_TouchDevice)
                dmHID::AddTouch(params.m_TouchDevice, x, y, 0, phase);
        }

        void Mouse(UpdateInputParams& params, uint32_t button, bool pressed, int32_t x, int32_t y)
        {
            if (!params.m_Mouse)
                return;
            // Written again on every step of a hold, not just at the press, so the hold does not
            // depend on the state lasting from one update to the next.
            dmHID::SetMouseButton(params.m_Mouse, button, pressed);
            dmHID::SetMousePosition(params.m_Mouse, x, y);
        }

        // Press, move along a straight line over the duration, release.
        class InputEventMouseHandler : public AInputEventHandler
        {
        public:
            // Serves clicks and long clicks too: start and end are then the same point, and a
            // plain click has a duration of 0.
            InputEventMouseHandler(float sx, float sy, float ex, float ey, float duration, uint32_t button)
            : m_StartX(sx), m_StartY(sy), m_EndX(ex), m_EndY(ey), m_Duration(duration), m_Button(button), m_Elapsed(0)
            {
            }

            bool Handle(UpdateInputParams& params, float dt) override
            {
                // The step uses the time elapsed before it, and dt is added afterwards, so the
                // first step lies exactly on the start. A swipe from 0 to 100 over 1 s with dt 0.1
                // gives x = 0, 10, 20 and so on.
                float e = m_Elapsed;
                float f = m_Duration > 0 ? e / m_Duration : 0.0f;
                // The last step may overshoot: with duration 0.5 and dt 0.2 it sees e = 0.6, so f
                // = 1.2 is cut to 1 and the release lands on the end point.
                f = f < 0 ? 0 : (f > 1 ? 1 : f);
                int32_t x = (int32_t)(m_StartX + (m_EndX - m_StartX) * f);
                int32_t y = (int32_t)(m_StartY + (m_EndY - m_StartY) * f);
                // The test for e != 0 keeps press and release in separate updates even when the
                // duration is 0. While dt is 0 the event stays at its press.
                bool released = e >= m_Duration && e != 0;
                m_Elapsed += dt;
                Touch(params, x, y, e == 0 ? dmHID::PHASE_BEGAN : (released ? dmHID::PHASE_ENDED : dmHID::PHASE_MOVED));
                Mouse(params, m_Button, !released, x, y);
                return released;
            }

        private:
            float    m_StartX, m_StartY, m_EndX, m_EndY;
            float    m_Duration;
            uint32_t m_Button;
            float    m_Elapsed;
        };

        // Two clicks with a pause between.
        class InputEventMouseDoubleClickHandler : public AInputEventHandler
        {
        public:
            InputEventMouseDoubleClickHandler(int32_t x, int32_t y)
            : m_X(x), m_Y(y), m_Pause(0.25f), m_ClicksDone(0), m_Elapsed(0)
            {
            }

            bool Handle(UpdateInputParams& params, float dt) override
            {
                // The pause starts after the first release, and its steps write nothing. With dt
                // 0.1 it runs 0.25, 0.15, 0.05, -0.05, so three updates pass before the second
                // press. It then stays at or below 0 and no longer holds up the second release.
                if (m_ClicksDone > 0 && m_Pause > 0)
                {
                    m_Pause -= dt;
                    return false;
                }
                // The elapsed time only tells press from release here: zero means the button is
                // still to be pressed.
                bool first = m_Elapsed == 0;
                m_Elapsed += dt;
                Touch(params, m_X, m_Y, first ? dmHID::PHASE_BEGAN : dmHID::PHASE_ENDED);
                Mouse(params, dmHID::MOUSE_BUTTON_LEFT, first, m_X, m_Y);
                if (!first)
                {
                    // Back to zero, so that the next step outside the pause is a press again.
                    m_Elapsed = 0;
                    ++m_ClicksDone;
                }
                return m_ClicksDone >= 2;
            }

        private:
            int32_t  m_X, m_Y;
            float    m_Pause;
            uint32_t m_ClicksDone;
            float    m_Elapsed;
        };

        // Length of the UTF-8 sequence at text (1 for a byte that starts none).
        uint32_t DecodeUtf8(const char* text, uint32_t left, uint32_t* out_code_point)
        {
            // Plain char may be signed; the lead byte comparisons below need values from 0 to 255.
            const unsigned char* s = (const unsigned char*)text;
            uint32_t length = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC0 ? 2 : 1;
            // A sequence cut off by the end of the text counts as a single byte, so nothing past
            // left is read. The caller must pass at least one byte.
            if (length > left)
                length = 1;
            // The mask drops the length bits of the lead byte. For C3 A9 the length is 2, C3 & 1F
            // gives 3, and the loop makes (3 << 6) | 29 = E9 (all hex but the shift).
            uint32_t code = length == 1 ? s[0] : s[0] & (0x7F >> length);
            for (uint32_t i = 1; i < length; ++i)
            {
                // On a broken sequence just the lead byte is used up, so the byte that did not fit
                // is decoded by itself next time.
                if ((s[i] & 0xC0) != 0x80)
                {
                    *out_code_point = s[0];
                    return 1;
                }
                code = (code << 6) | (s[i] & 0x3F);
            }
            *out_code_point = code;
            return length;
        }

        // One character or one named key ("{KEY_ENTER}") per update; a key
        // pressed in one update is released in the next.
        class InputEventKeyHandler : public AInputEventHandler
        {
        public:
            explicit InputEventKeyHandler(const char* text)
            : m_Text(text), m_Position(0), m_HeldKey(NO_KEY)
            {
            }

            bool Handle(UpdateInputParams& params, float) override
            {
                // The release comes before the next key or character and shares its update: in
                // "{KEY_ENTER}c" the second update lets Enter go and types c.
                if (m_HeldKey != NO_KEY)
                {
                    if (params.m_Keyboard)
                        dmHID::SetKey(params.m_Keyboard, m_HeldKey, false);
                    m_HeldKey = NO_KEY;
                }
                // The size test must come first, since PressNamedKey reads the character at
                // m_Position. When that call succeeds it has already moved the position; when it
                // fails it has changed nothing, and the character is typed as it stands.
                if (m_Position < m_Text.size() && !PressNamedKey(params))
                {
                    uint32_t code_point = 0;
                    m_Position += DecodeUtf8(m_Text.c_str() + m_Position, (uint32_t)(m_Text.size() - m_Position), &code_point);
                    // Characters go to the context, not to the keyboard, so text is passed on even
                    // without a keyboard device.
                    dmHID::AddKeyboardChar(params.m_Context, code_point);
                }
                // A key pressed at the very end of the text needs one more update for its release.
                return m_Position >= m_Text.size() && m_HeldKey == NO_KEY;
            }

        private:
            bool PressNamedKey(UpdateInputParams& params)
            {
                if (m_Text[m_Position] != '{')
                    return false;
                size_t close = m_Text.find('}', m_Position + 1);
                // An unclosed brace or an empty "{}" names no key, so the brace is typed as text.
                if (close == std::string::npos || close == m_Position + 1)
                    return false;
                // Hashes the name without its braces. For "{KEY_ENTER}" at position 0, close is 10
                // and the length is 10 - 0 - 1 = 9.
                uint32_t key = HashToKey(dmHashBuffer64(m_Text.c_str() + m_Position + 1, (uint32_t)(close - m_Position - 1)));
                if (key == NO_KEY)
                    return false;
                if (params.m_Keyboard)
                    dmHID::SetKey(params.m_Keyboard, key, true);
                // Set even without a keyboard, so the text takes the same number of updates either
                // way.
                m_HeldKey = key;
                m_Position = close + 1;
                return true;
            }

            std::string m_Text;
            size_t      m_Position;
            // NO_KEY while no key is down; at most one key is held at a time.
            uint32_t    m_HeldKey;
        };

        struct SHashToKey
        {
            uint64_t m_Hash;
            uint32_t m_Key;
        };

        // Owns its handlers through raw pointers; a handler is deleted by UpdateInput once
        // finished.
        std::vector<AInputEventHandler*> g_Queue;
        std::vector<SHashToKey>          g_KeyTable;

        void Queue(AInputEventHandler* event)
        {
            if (g_Queue.capacity() == g_Queue.size())
                g_Queue.reserve(g_Queue.size() + 8);
            g_Queue.push_back(event);
        }

        void AddKey(const char* name, uint32_t key)
        {
            g_KeyTable.push_back(SHashToKey{dmHashString64(name), key});
        }
    }

    void InitInput()
    {
        // The table is filled once; another pass would append every entry again.
        if (!g_KeyTable.empty())
            return;
        g_KeyTable.reserve(dmHID::MAX_KEY_COUNT);
        // These keys, like the digits and letters below, have their ASCII code as key number.
        static const struct
        {
            const char* m_Name;
            uint32_t    m_Key;
        } PRINTABLE[] = {
            {"KEY_SPACE", 32}, {"KEY_EXCLAIM", 33}, {"KEY_QUOTEDBL", 34}, {"KEY_HASH", 35}, {"KEY_DOLLAR", 36},
            {"KEY_AMPERSAND", 38}, {"KEY_QUOTE", 39}, {"KEY_LPAREN", 40}, {"KEY_RPAREN", 41}, {"KEY_ASTERISK", 42},
            {"KEY_PLUS", 43}, {"KEY_COMMA", 44}, {"KEY_MINUS", 45}, {"KEY_PERIOD", 46}, {"KEY_SLASH", 47},
            {"KEY_COLON", 58}, {"KEY_SEMICOLON", 59}, {"KEY_LESS", 60}, {"KEY_EQUALS", 61}, {"KEY_GREATER", 62},
            {"KEY_QUESTION", 63}, {"KEY_AT", 64}, {"KEY_LBRACKET", 91}, {"KEY_BACKSLASH", 92}, {"KEY_RBRACKET", 93},
            {"KEY_CARET", 94}, {"KEY_UNDERSCORE", 95}, {"KEY_BACKQUOTE", 96}, {"KEY_LBRACE", 123}, {"KEY_PIPE", 124},
            {"KEY_RBRACE", 125}, {"KEY_TILDE", 126},
        };
        for (const auto& k : PRINTABLE)
            AddKey(k.m_Name, k.m_Key);
        char name[16];
        for (char c = '0'; c <= '9'; ++c)
        {
            snprintf(name, sizeof(name), "KEY_%c", c);
            AddKey(name, (uint32_t)c);
        }
        for (char c = 'A'; c <= 'Z'; ++c)
        {
            snprintf(name, sizeof(name), "KEY_%c", c);
            AddKey(name, (uint32_t)c);
        }
        // From 256 upwards, in the engine's order.
        std::vector<std::string> special = {"KEY_ESC"};
        // KEY_ESC sits at index 0, so the index equals the F number and KEY_F12 becomes 256 + 12 =
        // 268.
        for (int i = 1; i <= 12; ++i)
            special.push_back("KEY_F" + std::to_string(i));
        for (const char* n : {"KEY_UP", "KEY_DOWN", "KEY_LEFT", "KEY_RIGHT", "KEY_LSHIFT", "KEY_RSHIFT", "KEY_LCTRL",
                              "KEY_RCTRL", "KEY_LALT", "KEY_RALT", "KEY_TAB", "KEY_ENTER", "KEY_BACKSPACE", "KEY_INSERT",
                              "KEY_DEL", "KEY_PAGEUP", "KEY_PAGEDOWN", "KEY_HOME", "KEY_END"})
            special.push_back(n);
        for (int i = 0; i <= 9; ++i)
            special.push_back("KEY_KP_" + std::to_string(i));
        for (const char* n : {"KEY_KP_DIVIDE", "KEY_KP_MULTIPLY", "KEY_KP_SUBTRACT", "KEY_KP_ADD", "KEY_KP_DECIMAL",
                              "KEY_KP_EQUAL", "KEY_KP_ENTER", "KEY_KP_NUM_LOCK", "KEY_CAPS_LOCK", "KEY_SCROLL_LOCK",
                              "KEY_PAUSE", "KEY_LSUPER", "KEY_RSUPER", "KEY_MENU", "KEY_BACK"})
            special.push_back(n);
        // The number comes from the position alone, so adding, dropping or moving a name above
        // shifts all that follow. The 57 names end with KEY_BACK at 256 + 56 = 312.
        for (size_t i = 0; i < special.size(); ++i)
            AddKey(special[i].c_str(), 256 + (uint32_t)i);
    }

    uint32_t HashToKey(uint64_t name_hash)
    {
        // Before InitInput the table is empty, so no name is found and "{KEY_ENTER}" would be
        // typed out character by character.
        for (const SHashToKey& entry : g_KeyTable)
        {
            if (entry.m_Hash == name_hash)
                return entry.m_Key;
        }
        return NO_KEY;
    }

    void Click(uint32_t button, int32_t x, int32_t y)
    {
        // Takes two updates: the press, then the release at the same point.
        Queue(new InputEventMouseHandler((float)x, (float)y, (float)x, (float)y, 0.0f, button));
    }

    void DoubleClick(int32_t x, int32_t y)
    {
        Queue(new InputEventMouseDoubleClickHandler(x, y));
    }

    void LongClick(int32_t x, int32_t y, float duration)
    {
        Queue(new InputEventMouseHandler((float)x, (float)y, (float)x, (float)y, duration, dmHID::MOUSE_BUTTON_LEFT));
    }

    void Swipe(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float duration)
    {
        Queue(new InputEventMouseHandler((float)x1, (float)y1, (float)x2, (float)y2, duration, dmHID::MOUSE_BUTTON_LEFT));
    }

    void KeyEvent(const char* text)
    {
        // Null is ruled out before the handler builds a std::string from the pointer. The handler
        // keeps that copy, so the caller's buffer need not outlive the call.
        if (text && *text)
            Queue(new InputEventKeyHandler(text));
    }

    void UpdateInput(dmHID::HContext context, float dt)
    {
        // Without a context the queue is left as it is and no event time passes.
        if (!context)
            return;
        UpdateInputParams params = {context, dmHID::GetTouchDevice(context, 0), dmHID::GetMouse(context, 0),
                                    dmHID::GetKeyboard(context, 0)};
        // A finished event's slot takes the last event, handled next update.
        for (size_t i = 0; i < g_Queue.size(); ++i)
        {
            if (!g_Queue[i]->Handle(params, dt))
                continue;
            // Deleted before its slot is overwritten, as the queue holds the only pointer to it.
            // If it was the last entry, the pop alone removes it.
            delete g_Queue[i];
            g_Queue[i] = g_Queue.back();
            g_Queue.pop_back();
        }
    }

    uint32_t QueuedInputEvents()
    {
        // Counts events under way as well as new ones, so 0 means that the final releases have
        // been written.
        return (uint32_t)g_Queue.size();
    }
}
