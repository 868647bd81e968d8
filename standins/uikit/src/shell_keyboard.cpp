// The system keyboard's record of shows, hides and resets.

#include <vector>

#include "shell_state.h"

namespace dmUIKitStandin
{
    namespace
    {
        // Keeps one process-wide log of keyboard shows, hides and resets, which callers read by
        // index and clear. Scope objects raise two depth counters while the keyboard edits or a
        // touch-began delivery runs, and these decide what is logged and how. A text change is
        // reported as a pair: the will-change call notes whether it began outside an edit, and the
        // did-change call then logs the reset.
        struct KeyboardState
        {
            std::vector<UIKitKeyboardCall> m_Calls;
            uint32_t                       m_EditDepth = 0;  // the keyboard is editing the responder
            uint32_t                       m_TouchDepth = 0; // a touch-began delivery runs
            bool                           m_ChangePending = false;
        };

        KeyboardState& GetKeyboard()
        {
            // Allocated once and not freed, so it stays usable while other statics are destroyed
            // at exit.
            static KeyboardState* state = new KeyboardState();
            return *state;
        }

        void Push(int32_t kind, int32_t type, bool secure, bool on_touch)
        {
            UIKitKeyboardCall call;
            call.m_Kind = kind;
            call.m_KeyboardType = type;
            call.m_Secure = secure ? 1 : 0;
            call.m_OnTouch = on_touch ? 1 : 0;
            GetKeyboard().m_Calls.push_back(call);
        }
    }

    void RecordKeyboardShown(UITextInput* input)
    {
        Push(UIKIT_KEYBOARD_SHOW, input->KeyboardType(), input->IsSecureTextEntry(), false);
    }

    void RecordKeyboardHidden()
    {
        // A hide made inside a TouchBeganScope is marked as caused by the touch.
        Push(UIKIT_KEYBOARD_HIDE, 0, false, GetKeyboard().m_TouchDepth > 0);
    }

    void RecordTextWillChange()
    {
        KeyboardState& k = GetKeyboard();
        k.m_ChangePending = k.m_EditDepth == 0;
    }

    void RecordTextDidChange()
    {
        KeyboardState& k = GetKeyboard();
        // Both ends of the change must lie outside an edit for it to count as a reset.
        if (k.m_ChangePending && k.m_EditDepth == 0)
            Push(UIKIT_KEYBOARD_RESET, 0, false, false);
        // Cleared so that a second did-change without its own will-change logs nothing.
        k.m_ChangePending = false;
    }

    // Counters rather than flags: with nested scopes, the state lasts until the outermost one
    // ends.
    KeyboardEditScope::KeyboardEditScope() { ++GetKeyboard().m_EditDepth; }
    KeyboardEditScope::~KeyboardEditScope() { --GetKeyboard().m_EditDepth; }
    TouchBeganScope::TouchBeganScope() { ++GetKeyboard().m_TouchDepth; }
    TouchBeganScope::~TouchBeganScope() { --GetKeyboard().m_TouchDepth; }
}

uint32_t UIKitStandinKeyboardCallCount()
{
    return (uint32_t)dmUIKitStandin::GetKeyboard().m_Calls.size();
}

bool UIKitStandinKeyboardCallAt(uint32_t index, UIKitKeyboardCall* call)
{
    const std::vector<UIKitKeyboardCall>& calls = dmUIKitStandin::GetKeyboard().m_Calls;
    // An index past the end leaves the caller's record untouched.
    if (index >= calls.size())
        return false;
    *call = calls[index];
    return true;
}

void UIKitStandinClearKeyboardCalls()
{
    // Only the log is emptied; the depths and a pending change stay, as a scope may be open.
    dmUIKitStandin::GetKeyboard().m_Calls.clear();
}
