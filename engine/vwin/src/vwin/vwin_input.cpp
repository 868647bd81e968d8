// The window layer's input state: keys, mouse, touch, text and acceleration. Main thread.

#include "vwin/vwin_internal.h"

#include <string.h>

// Platform events write this state first and then call the window's callbacks, so a callback that
// queries it sees the new value. The query functions read it, and some of them also change it: a
// sticky key, a sticky button or a click is reported as pressed once and then released, and
// reading touches advances their phases. A second reader in the same frame can therefore get a
// different answer.
_VWINinput _vwinInput;

static int IsOpen()
{
    return _vwinInitialized && _vwinWin.opened;
}

// Also switches off sticky keys, sticky buttons and key repeat, so features enabled earlier have
// to be enabled again. Each touch slot keeps its index as its Id.
void _vwinClearInput(void)
{
    _vwinInput.MousePosX = 0;
    _vwinInput.MousePosY = 0;
    _vwinInput.WheelPos = 0;
    memset(_vwinInput.MouseButton, 0, sizeof(_vwinInput.MouseButton));
    memset(_vwinInput.Key, 0, sizeof(_vwinInput.Key));
    _vwinInput.StickyKeys = 0;
    _vwinInput.StickyMouseButtons = 0;
    _vwinInput.KeyRepeat = 0;
    for (int i = 0; i < VWIN_MAX_TOUCH; ++i)
    {
        VWINTouch& touch = _vwinInput.Touch[i];
        memset(&touch, 0, sizeof(touch));
        touch.Phase = VWIN_PHASE_IDLE;
        touch.Id = i;
    }
    _vwinInput.MouseEmulationTouch = 0;
}

// -- Platform events --

void _vwinInputKey(int key, int action)
{
    // The key is an array index; this also drops VWIN_KEY_UNKNOWN, which is -1.
    if (key < 0 || key > VWIN_KEY_LAST)
        return;
    int keyrepeat = 0;
    if (action == VWIN_RELEASE)
    {
        // A release of a key that is already up is dropped and reaches no callback.
        if (_vwinInput.Key[key] == VWIN_RELEASE)
            return;
        // With sticky keys the release is kept as VWIN_STICK until vwinGetKey reads it, so a short
        // press between two reads is not lost.
        _vwinInput.Key[key] = _vwinInput.StickyKeys ? VWIN_STICK : VWIN_RELEASE;
    }
    else
    {
        // Only a press on a key still stored as held counts as a repeat. The repeat reaches the
        // callback only while KeyRepeat is set.
        keyrepeat = _vwinInput.Key[key] == VWIN_PRESS;
        _vwinInput.Key[key] = VWIN_PRESS;
    }
    if (_vwinWin.keyCallback && (_vwinInput.KeyRepeat || !keyrepeat))
        _vwinWin.keyCallback(key, action);
}

void _vwinInputMouseClick(int button, int action)
{
    if (button < 0 || button > VWIN_MOUSE_BUTTON_LAST)
        return;
    char& state = _vwinInput.MouseButton[button];
    // A click stays until vwinGetMouseButton collects it; until then further events for this
    // button change nothing and reach no callback.
    if (state == VWIN_CLICK)
        return;
    // A press followed by a release becomes VWIN_CLICK even without sticky buttons, so the next
    // read still answers pressed once.
    if (action == VWIN_PRESS)
        state = VWIN_PRESS;
    else if (state == VWIN_PRESS)
        state = VWIN_CLICK;
    else
        state = _vwinInput.StickyMouseButtons ? VWIN_STICK : VWIN_RELEASE;
    if (_vwinWin.mouseButtonCallback)
        _vwinWin.mouseButtonCallback(button, action);
}

void _vwinInputChar(int code_point, int action)
{
    if (action != VWIN_PRESS)
        return;
    // Drops control characters: 0-31 and 127-159. For example 126 and 160 pass, 127 does not.
    if (!((code_point >= 32 && code_point <= 126) || code_point > 159))
        return;
    if (_vwinWin.charCallback)
        _vwinWin.charCallback(code_point, VWIN_PRESS);
}

void vwinInjectKey(int key, int action)
{
    // Takes the same path as platform keys, so the range check, sticky keys and the repeat filter
    // apply here too.
    _vwinInputKey(key, action);
}

void vwinInjectChar(int code_point, int action)
{
    _vwinInputChar(code_point, action);
}

void _vwinSetMarkedText(char* text)
{
    if (_vwinWin.markedTextCallback)
        _vwinWin.markedTextCallback(text);
}

// -- Queries --

int vwinGetKey(int key)
{
    if (!IsOpen() || key < 0 || key > VWIN_KEY_LAST)
        return VWIN_RELEASE;
    // After a press and release with sticky keys on, the first read answers VWIN_PRESS and the
    // second VWIN_RELEASE.
    if (_vwinInput.Key[key] == VWIN_STICK)
    {
        _vwinInput.Key[key] = VWIN_RELEASE;
        return VWIN_PRESS;
    }
    return _vwinInput.Key[key];
}

int vwinGetMouseButton(int button)
{
    if (!IsOpen() || button < 0 || button > VWIN_MOUSE_BUTTON_LAST)
        return VWIN_RELEASE;
    char& state = _vwinInput.MouseButton[button];
    if (state == VWIN_STICK || state == VWIN_CLICK)
    {
        state = VWIN_RELEASE;
        return VWIN_PRESS;
    }
    return state;
}

void vwinGetMousePos(int* x, int* y)
{
    // When the window is closed the outputs keep the caller's values. Either pointer may be null.
    if (!IsOpen())
        return;
    if (x)
        *x = _vwinInput.MousePosX;
    if (y)
        *y = _vwinInput.MousePosY;
}

int vwinGetMouseWheel(void)
{
    if (!IsOpen())
        return 0;
    return _vwinInput.WheelPos;
}

int vwinGetMouseLocked(void)
{
    if (!IsOpen())
        return 0;
    return _vwinWin.mouseLock;
}

int vwinGetJoystickParam(int joystick, int param)
{
    if (!_vwinInitialized)
        return 0;
    return _vwinPlatformGetJoystickParam(joystick, param);
}

// count must not be null, as it is set to 0 even when the window is closed. Slots beyond capacity
// are not copied but their phases still advance, so a buffer shorter than VWIN_MAX_TOUCH can miss
// a phase.
int vwinGetTouch(VWINTouch* touches, int capacity, int* count)
{
    *count = 0;
    if (!IsOpen())
        return 0;

    // Found before the main loop, so that slots ahead of the cancelled one end in the same read.
    int cancelled = 0;
    for (int i = 0; i < VWIN_MAX_TOUCH; ++i)
        if (_vwinInput.Touch[i].Reference && _vwinInput.Touch[i].Phase == VWIN_PHASE_CANCELLED)
            cancelled = 1;

    int n = 0;
    for (int i = 0; i < VWIN_MAX_TOUCH; ++i)
    {
        VWINTouch& slot = _vwinInput.Touch[i];
        if (!slot.Reference)
            continue;
        if (n < capacity)
        {
            touches[n] = slot;
            // A tap is spread over two reads: this one reports VWIN_PHASE_BEGAN, the next
            // VWIN_PHASE_ENDED, and after that the slot is free.
            if (slot.Phase == VWIN_PHASE_TAPPED)
                touches[n].Phase = VWIN_PHASE_BEGAN;
            ++n;
        }
        if (cancelled)
        {
            // A cancel ends every touch together; they are freed at the next read.
            slot.Phase = VWIN_PHASE_ENDED;
        }
        else if (slot.Phase == VWIN_PHASE_ENDED || slot.Phase == VWIN_PHASE_CANCELLED)
        {
            // The end has been offered to the caller once, so the slot can now take a new touch.
            slot.Reference = 0;
            slot.Phase = VWIN_PHASE_IDLE;
        }
        else if (slot.Phase == VWIN_PHASE_BEGAN)
        {
            // The start is reported once; a finger that then rests reads as stationary.
            slot.Phase = VWIN_PHASE_STATIONARY;
        }
        else if (slot.Phase == VWIN_PHASE_TAPPED)
        {
            slot.Phase = VWIN_PHASE_ENDED;
        }
    }
    *count = n;
    return 1;
}

int vwinGetAcceleration(float* x, float* y, float* z)
{
    // Needs only the library, not an open window.
    if (!_vwinInitialized)
        return 0;
    return _vwinPlatformGetAcceleration(x, y, z);
}

// -- Features --

static void ClearStuck(char* states, int count)
{
    // Only remembered releases are cleared; keys and buttons still held stay pressed.
    for (int i = 0; i < count; ++i)
        if (states[i] == VWIN_STICK)
            states[i] = VWIN_RELEASE;
}

void vwinEnable(int feature)
{
    if (!_vwinInitialized)
        return;
    switch (feature)
    {
        case VWIN_MOUSE_CURSOR:
            if (_vwinWin.opened && _vwinWin.mouseLock)
            {
                // Unlocking puts the mouse at the window centre, for example 320, 240 in a 640 by
                // 480 window. The callback runs only if that changes the position, and while it
                // runs vwinGetMouseLocked still answers locked.
                int x = _vwinWin.width / 2, y = _vwinWin.height / 2;
                if (x != _vwinInput.MousePosX || y != _vwinInput.MousePosY)
                {
                    _vwinInput.MousePosX = x;
                    _vwinInput.MousePosY = y;
                    if (_vwinWin.mousePosCallback)
                        _vwinWin.mousePosCallback(x, y);
                }
                _vwinWin.mouseLock = 0;
            }
            break;
        case VWIN_STICKY_KEYS:          _vwinInput.StickyKeys = 1; break;
        case VWIN_STICKY_MOUSE_BUTTONS: _vwinInput.StickyMouseButtons = 1; break;
        case VWIN_SYSTEM_KEYS:          _vwinWin.sysKeysDisabled = 0; break;
        case VWIN_KEY_REPEAT:           _vwinInput.KeyRepeat = 1; break;
        case VWIN_AUTO_POLL_EVENTS:     _vwinWin.autoPollEvents = 1; break;
        default: break;
    }
}

void vwinDisable(int feature)
{
    if (!_vwinInitialized)
        return;
    switch (feature)
    {
        case VWIN_MOUSE_CURSOR:
            // Locking leaves the mouse position as it is, and has no effect while no window is
            // open.
            if (_vwinWin.opened && !_vwinWin.mouseLock)
            {
                _vwinWin.mouseLock = 1;
            }
            break;
        case VWIN_STICKY_KEYS:
            _vwinInput.StickyKeys = 0;
            // Without this, a release remembered earlier would still read as a press after the
            // feature is off.
            ClearStuck(_vwinInput.Key, VWIN_KEY_LAST + 1);
            break;
        case VWIN_STICKY_MOUSE_BUTTONS:
            _vwinInput.StickyMouseButtons = 0;
            ClearStuck(_vwinInput.MouseButton, VWIN_MOUSE_BUTTON_LAST + 1);
            break;
        case VWIN_SYSTEM_KEYS:      _vwinWin.sysKeysDisabled = 1; break;
        case VWIN_KEY_REPEAT:       _vwinInput.KeyRepeat = 0; break;
        case VWIN_AUTO_POLL_EVENTS: _vwinWin.autoPollEvents = 0; break;
        default: break;
    }
}

void vwinShowKeyboard(int show, int type, int auto_close)
{
    if (!IsOpen())
        return;
    _vwinShowKeyboard(show, type, auto_close);
}

void vwinResetKeyboard(void)
{
    if (!IsOpen())
        return;
    _vwinResetKeyboard();
}
