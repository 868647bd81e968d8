// Before the guard: shell_uikit.h includes this file where its geometry
// types are declared.
#include "uikit/shell_uikit.h"

#ifndef UIKIT_LAYOUT_H
#define UIKIT_LAYOUT_H

// Auto layout: anchors of views and of their safe-area guides, equality
// constraints with constants, activation, and a small solver that sets the
// frames of a view's subviews from the active constraints when the view is
// laid out (UIView::LayoutIfNeeded). Main thread only.

#include <stdint.h>

#include <vector>

#include "foundation/foundation.h"

class UIView;

struct CGAffineTransform
{
    CGFloat a, b, c, d, tx, ty;
};
static const CGAffineTransform CGAffineTransformIdentity = {1, 0, 0, 1, 0, 0};

inline CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy)
{
    CGAffineTransform t = {sx, 0, 0, sy, 0, 0};
    return t;
}

inline bool CGAffineTransformIsIdentity(CGAffineTransform t)
{
    return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == 0 && t.ty == 0;
}

enum NSLayoutAttribute : int32_t
{
    NSLayoutAttributeNotAnAttribute = 0,
    NSLayoutAttributeLeft           = 1,
    NSLayoutAttributeRight          = 2,
    NSLayoutAttributeTop            = 3,
    NSLayoutAttributeBottom         = 4,
    NSLayoutAttributeWidth          = 7,
    NSLayoutAttributeHeight         = 8,
    NSLayoutAttributeCenterX        = 9,
    NSLayoutAttributeCenterY        = 10,
};

class NSLayoutConstraint;

// One edge, centre or dimension of a view or of a view's safe-area guide.
struct NSLayoutAnchor
{
    UIView*           m_View;  // the view, or the view that owns the guide
    bool              m_Guide; // the view's safe-area guide
    NSLayoutAttribute m_Attribute;

    // this = other + constant; both anchors of one axis (or both dimensions).
    // A new constraint, inactive, with the caller's reference; anchors of
    // different axes give a constraint that does nothing.
    NSLayoutConstraint* ConstraintEqualToAnchor(const NSLayoutAnchor& other, CGFloat constant = 0) const;
    // A dimension equal to a constant; new, inactive, the caller's reference.
    NSLayoutConstraint* ConstraintEqualToConstant(CGFloat constant) const;
};

// The anchors of a view or a guide (Item::AnchorFor gives each).
template <typename Item>
class NSLayoutAnchorSource
{
public:
    NSLayoutAnchor LeftAnchor() { return Self()->AnchorFor(NSLayoutAttributeLeft); }
    NSLayoutAnchor RightAnchor() { return Self()->AnchorFor(NSLayoutAttributeRight); }
    NSLayoutAnchor TopAnchor() { return Self()->AnchorFor(NSLayoutAttributeTop); }
    NSLayoutAnchor BottomAnchor() { return Self()->AnchorFor(NSLayoutAttributeBottom); }
    NSLayoutAnchor WidthAnchor() { return Self()->AnchorFor(NSLayoutAttributeWidth); }
    NSLayoutAnchor HeightAnchor() { return Self()->AnchorFor(NSLayoutAttributeHeight); }
    NSLayoutAnchor CenterXAnchor() { return Self()->AnchorFor(NSLayoutAttributeCenterX); }
    NSLayoutAnchor CenterYAnchor() { return Self()->AnchorFor(NSLayoutAttributeCenterY); }

private:
    Item* Self() { return static_cast<Item*>(this); }
};

// The area of a view inside its safe-area insets, in the view's coordinates.
class UILayoutGuide : public NSLayoutAnchorSource<UILayoutGuide>
{
public:
    explicit UILayoutGuide(UIView* owning_view) : m_OwningView(owning_view) {}
    UIView* OwningView() const { return m_OwningView; }
    CGRect LayoutFrame() const;
    NSLayoutAnchor AnchorFor(NSLayoutAttribute attribute) const { return NSLayoutAnchor{m_OwningView, true, attribute}; }

private:
    UIView* m_OwningView;
};

class NSLayoutConstraint : public NSObject
{
public:
    NSLayoutConstraint(const NSLayoutAnchor& first, const NSLayoutAnchor* second, CGFloat constant);
    ~NSLayoutConstraint() override;

    const NSLayoutAnchor& FirstAnchor() const { return m_First; }
    // Null for a constant dimension.
    const NSLayoutAnchor* SecondAnchor() const { return m_HasSecond ? &m_Second : 0; }
    CGFloat Constant() const { return m_Constant; }
    bool IsActive() const { return m_Active; }
    // An active constraint is held by the layout until deactivated; the
    // views it names need layout.
    void SetActive(bool active);

    static void ActivateConstraints(const std::vector<NSLayoutConstraint*>& constraints);
    static void DeactivateConstraints(const std::vector<NSLayoutConstraint*>& constraints);

private:
    NSLayoutAnchor m_First;
    NSLayoutAnchor m_Second;
    bool           m_HasSecond;
    CGFloat        m_Constant;
    bool           m_Active;
};

// Active constraints, in activation order.
uint32_t UIKitActiveConstraintCount();

// The solver: sets the frames of the subviews of parent that do not turn
// their autoresizing mask into constraints from the active constraints among
// parent, its safe-area guide and those subviews. On each axis two of edge,
// edge, centre and size fix the frame; a view with fewer keeps the rest of
// its frame. A constraint that contradicts what is already fixed is ignored.
void UIKitSolveConstraints(UIView* parent);

#endif
