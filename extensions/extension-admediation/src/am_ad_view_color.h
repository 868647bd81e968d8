#ifndef DM_ADMEDIATION_AD_VIEW_COLOR_H
#define DM_ADMEDIATION_AD_VIEW_COLOR_H

// Background colours of ad views from the texts scripts give: RGB, ARGB,
// RRGGBB or AARRGGBB in hexadecimal, "#" anywhere and blanks around ignored.

#include <string>

#include "uikit/shell_uikit.h"

namespace dmAdMediation
{
    // False when the text is no colour.
    bool ParseAdViewColor(const std::string& text, UIColor* color);
}

#endif
