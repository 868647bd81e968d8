// Screen dimming through the application's idle timer.
#include "gamesys/scripts/script_window.h"

#include <uikit/application.h>

namespace dmGameSystem
{
    void PlatformSetDimMode(DimMode mode)
    {
        // The sense is inverted: dimming on means the idle timer runs, so its disabled flag is
        // false. DIMMING_UNKNOWN changes nothing.
        if (mode == DIMMING_ON)
            UIKit::ApplicationSetIdleTimerDisabled(false);
        else if (mode == DIMMING_OFF)
            UIKit::ApplicationSetIdleTimerDisabled(true);
    }

    DimMode PlatformGetDimMode()
    {
        return UIKit::ApplicationIsIdleTimerDisabled() ? DIMMING_OFF : DIMMING_ON;
    }
}
