// The engine view kept inside the screen's safe area, and its insets.
#ifndef VK_SAFEAREA_H
#define VK_SAFEAREA_H

#include <vector>

class NSLayoutConstraint;
class UIView;

namespace safeareans
{
    enum Status
    {
        STATUS_OK = 0,
        STATUS_NOT_AVAILABLE = 1,
        STATUS_NOT_READY_YET = 2,
    };

    // Insets in pixels, in the order bottom, left, right, top.
    struct Insets
    {
        float m_Bottom, m_Left, m_Right, m_Top;
    };

    // Pins view to its superview's safe-area guide and paints the
    // superview's background (showing in the margins) red, green, blue.
    // Nothing happens when the view has no superview with a safe area.
    // Returns the active constraints (the caller's, to deactivate and release).
    std::vector<NSLayoutConstraint*> ResizeGameView(UIView* view, float red, float green, float blue);

    // The view's safe-area insets scaled by its layer's contents scale;
    // STATUS_NOT_AVAILABLE when the view (or the system) has none.
    Status GetInsets(UIView* view, Insets* insets);
}

#endif
