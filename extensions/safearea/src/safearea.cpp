// The safe-area insets and the resize of the game view to them. Main thread.

#include "safearea.h"

#include <uikit/layout.h>
#include <uikit/shell_uikit.h>

namespace safeareans
{
    // Works on a view's safe area in two ways: ResizeGameView ties the view's four edges to its
    // superview's guide, and GetInsets reports the view's own margins in pixels. Both check for
    // support first and leave everything untouched without it.
    std::vector<NSLayoutConstraint*> ResizeGameView(UIView* view, float red, float green, float blue)
    {
        UIView* superview = view ? view->Superview() : 0;
        if (!superview || !superview->RespondsToSafeAreaInsets())
            return {};
        UILayoutGuide* guide = superview->SafeAreaLayoutGuide();
        // Otherwise the view's autoresizing mask would be turned into constraints of its own,
        // which conflict with the four below.
        view->SetTranslatesAutoresizingMaskIntoConstraints(false);
        // Left to right: trailing is right, leading is left.
        std::vector<NSLayoutConstraint*> constraints = {
            view->RightAnchor().ConstraintEqualToAnchor(guide->RightAnchor()),
            view->LeftAnchor().ConstraintEqualToAnchor(guide->LeftAnchor()),
            view->TopAnchor().ConstraintEqualToAnchor(guide->TopAnchor()),
            view->BottomAnchor().ConstraintEqualToAnchor(guide->BottomAnchor()),
        };
        NSLayoutConstraint::ActivateConstraints(constraints);
        superview->SetBackgroundColor(UIColor{red, green, blue, 1.0});
        return constraints;
    }

    Status GetInsets(UIView* view, Insets* insets)
    {
        if (!view || !view->RespondsToSafeAreaInsets())
            return STATUS_NOT_AVAILABLE;
        UIEdgeInsets edges = view->SafeAreaInsets();
        // Insets come in points: 34 at a scale of 3 gives 102 pixels. A view without a layer
        // counts as scale 1.
        CGFloat scale = view->Layer() ? view->Layer()->ContentsScale() : 1.0;
        insets->m_Bottom = (float)(edges.bottom * scale);
        insets->m_Left = (float)(edges.left * scale);
        insets->m_Right = (float)(edges.right * scale);
        insets->m_Top = (float)(edges.top * scale);
        return STATUS_OK;
    }
}
