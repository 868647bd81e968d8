#ifndef VWIN_TEST_STATE_H
#define VWIN_TEST_STATE_H

// The windowing core's state as the platform part would set it, for tests
// of the layers above: the iconified flag, raw key states, the application
// window, the window callbacks the platform part calls, and the engine
// view's swap interval.

#include "vwin/vwin_ios.h"

namespace vwintest
{
    inline void SetIconified(int iconified)
    {
        _vwinWin.iconified = iconified;
    }

    // VWIN_PRESS or VWIN_RELEASE, without the key callback.
    inline void SetKeyState(int key, int state)
    {
        _vwinInput.Key[key] = (char)state;
    }

    inline void SetUIWindow(UIWindow* window)
    {
        _vwinWin.window = window;
    }

    inline int CallWindowClose()
    {
        return _vwinWin.windowCloseCallback();
    }

    inline void CallGamepad(int gamepad, int connected)
    {
        _vwinWin.gamepadCallback(gamepad, connected);
    }

    inline int ViewSwapInterval()
    {
        return g_BaseView->SwapInterval();
    }
}

#endif
