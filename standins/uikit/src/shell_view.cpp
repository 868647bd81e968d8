// Layers, views, windows, touches and text input of the application shell.

#include "uikit/shell_uikit.h"
#include "uikit/shell_standin.h"
#include "shell_backend.h"
#include "shell_state.h"

#include <algorithm>
#include <string.h>

// Layers ----------------------------------------------------------------------

const char* const kEAGLColorFormatRGBA8 = "EAGLColorFormatRGBA8";

CALayer::CALayer()
: m_Bounds(CGRectZero), m_ContentsScale(1.0), m_Opaque(false)
{
}

CAEAGLLayer::CAEAGLLayer()
: m_RetainedBacking(false), m_ColorFormat(kEAGLColorFormatRGBA8)
{
}

void CAEAGLLayer::SetDrawableProperties(bool retained_backing, const char* color_format)
{
    m_RetainedBacking = retained_backing;
    m_ColorFormat = color_format;
}

CAMetalLayer::CAMetalLayer()
{
    // The size stays zero until it is set; it is not derived from the layer's bounds.
    m_DrawableSize.width = 0;
    m_DrawableSize.height = 0;
}

// Responders ------------------------------------------------------------------

static UIResponder* g_FirstResponder = 0;

UIResponder* UIKitFirstResponder()
{
    return g_FirstResponder;
}

bool UIResponder::IsFirstResponder() const
{
    return g_FirstResponder == this;
}

// Moves first-responder status here in a fixed order: the present holder resigns first and may
// refuse, which leaves everything as it was. Between two text inputs the back end therefore sees
// text input go off and then on again. Repeating the call on the current holder does nothing and
// reports success.
bool UIResponder::BecomeFirstResponder()
{
    if (g_FirstResponder == this)
        return true;
    if (!CanBecomeFirstResponder())
        return false;
    if (g_FirstResponder && !g_FirstResponder->ResignFirstResponder())
        return false;
    g_FirstResponder = this;
    // Only responders that also implement UITextInput bring up the keyboard; others just take the
    // status.
    if (UITextInput* input = dynamic_cast<UITextInput*>(this))
    {
        input->SetInputDelegate(dmUIKitStandin::TextInputDelegate());
        if (dmUIKitStandin::Backend* backend = dmUIKitStandin::GetBackend())
            backend->SetTextInput(true);
        dmUIKitStandin::RecordKeyboardShown(input);
    }
    return true;
}

bool UIResponder::ResignFirstResponder()
{
    // Resigning without being first responder counts as success and must not touch the real
    // holder's keyboard.
    if (g_FirstResponder != this)
        return true;
    g_FirstResponder = 0;
    if (UITextInput* input = dynamic_cast<UITextInput*>(this))
    {
        input->SetInputDelegate(0);
        if (dmUIKitStandin::Backend* backend = dmUIKitStandin::GetBackend())
            backend->SetTextInput(false);
        dmUIKitStandin::RecordKeyboardHidden();
    }
    return true;
}

UIResponder::~UIResponder()
{
    // The global holds no reference, so a dying responder has to clear it, or the next
    // BecomeFirstResponder would call into freed memory.
    if (g_FirstResponder == this)
        g_FirstResponder = 0;
}

// The default handlers pass a touch up the responder chain until an override takes it or the chain
// ends. An override that does not call its base version stops the touch there.
void UIResponder::TouchesBegan(const UITouchSet& touches, UIEvent* event)
{
    if (UIResponder* next = NextResponder())
        next->TouchesBegan(touches, event);
}

void UIResponder::TouchesMoved(const UITouchSet& touches, UIEvent* event)
{
    if (UIResponder* next = NextResponder())
        next->TouchesMoved(touches, event);
}

void UIResponder::TouchesEnded(const UITouchSet& touches, UIEvent* event)
{
    if (UIResponder* next = NextResponder())
        next->TouchesEnded(touches, event);
}

void UIResponder::TouchesCancelled(const UITouchSet& touches, UIEvent* event)
{
    if (UIResponder* next = NextResponder())
        next->TouchesCancelled(touches, event);
}

// Touches ---------------------------------------------------------------------

UITouch::UITouch()
: m_Phase(UITouchPhaseBegan), m_TapCount(1), m_View(0)
{
    m_Location.x = m_Location.y = 0;
    m_PreviousLocation = m_Location;
}

UITouch::~UITouch()
{
    if (m_View)
        m_View->Release();
}

void UITouch::SetView(UIView* view)
{
    // The touch holds a reference to its view until it is given another or destroyed, so the view
    // outlives a removal from the tree mid-touch.
    objc_storeStrong(&m_View, view);
}

void UITouch::MoveTo(CGPoint window_location)
{
    m_PreviousLocation = m_Location;
    m_Location = window_location;
}

CGPoint UITouch::LocationInView(const UIView* view) const
{
    // Locations are stored in window coordinates and converted on request, so a null view yields
    // the window point and a view moved during the touch gives results for its new place.
    return view ? view->ConvertFromWindow(m_Location) : m_Location;
}

CGPoint UITouch::PreviousLocationInView(const UIView* view) const
{
    return view ? view->ConvertFromWindow(m_PreviousLocation) : m_PreviousLocation;
}

// Views -----------------------------------------------------------------------

UIView::UIView()
: m_Layer(0), m_Frame(CGRectZero), m_ContentScaleFactor(1.0), m_AutoresizingMask(0), m_AutoresizesSubviews(false),
  m_MultipleTouch(false), m_Hidden(false), m_NeedsLayout(true), m_Superview(0), m_ViewController(0)
{
    m_BackgroundColor.red = m_BackgroundColor.green = m_BackgroundColor.blue = m_BackgroundColor.alpha = 0;
}

UIView::~UIView()
{
    for (UIView* view : m_Subviews)
    {
        // A subview may be retained elsewhere and outlive its parent, so its back pointer is
        // cleared before the parent's reference goes.
        view->m_Superview = 0;
        view->Release();
    }
    if (m_Layer)
        m_Layer->Release();
}

UIView* UIView::InitWithFrame(CGRect frame)
{
    // The layer has to exist before SetFrame, which passes it the bounds; SetFrame skips a missing
    // layer.
    m_Layer = MakeLayer();
    SetFrame(frame);
    return this;
}

CALayer* UIView::MakeLayer() const
{
    return new CALayer();
}

void UIView::SetFrame(CGRect frame)
{
    // Only a change of size asks for layout. Moving a view leaves its subviews' frames valid, as
    // those are relative to it.
    bool resized = frame.size.width != m_Frame.size.width || frame.size.height != m_Frame.size.height;
    m_Frame = frame;
    if (m_Layer)
        m_Layer->SetBounds(Bounds());
    if (resized)
        SetNeedsLayout();
}

CGRect UIView::Bounds() const
{
    return CGRectMake(0, 0, m_Frame.size.width, m_Frame.size.height);
}

UIWindow* UIView::Window() const
{
    for (const UIView* view = this; view; view = view->m_Superview)
        if (UIWindow* window = view->OwnWindow())
            return window;
    return 0;
}

void UIView::AddSubview(UIView* view)
{
    InsertSubviewAtIndex(view, (uint32_t)m_Subviews.size());
}

// Adds a view at a position, taking it from its former parent first. The reference taken at the
// top becomes this parent's own, and taking it before the removal keeps the view alive when the
// former parent held the last one.
void UIView::InsertSubviewAtIndex(UIView* view, uint32_t index)
{
    view->Retain();
    if (view->m_Superview)
        view->RemoveFromSuperview();
    // Read after the removal, so for an ordinary view that had a parent this is null. Moving it
    // within one window thus notifies it twice: once without a window, once with it.
    UIWindow* old_window = view->Window();
    // Clamped after the removal because that may have shortened this very list: moving a child of
    // a three-child parent to index 3 puts it at 2.
    if (index > m_Subviews.size())
        index = (uint32_t)m_Subviews.size();
    m_Subviews.insert(m_Subviews.begin() + index, view);
    view->m_Superview = this;
    view->SetNeedsLayout();
    if (view->Window() != old_window)
        view->PropagateWindowChange();
}

void UIView::RemoveFromSuperview()
{
    UIView* parent = m_Superview;
    if (!parent)
        return;
    // The window is found through the superview, so it must be read before the link is cut.
    UIWindow* old_window = Window();
    parent->m_Subviews.erase(std::find(parent->m_Subviews.begin(), parent->m_Subviews.end(), this));
    m_Superview = 0;
    if (old_window)
        PropagateWindowChange();
    // Drops the parent's reference and may destroy this view, so nothing may follow it.
    Release();
}

// Tells the view and then its whole subtree. DidMoveToWindow may change the tree, so the view
// retains itself and walks a retained copy of its children. The copy is made after the call, so
// subviews added by it are told as well.
void UIView::PropagateWindowChange()
{
    Retain();
    DidMoveToWindow();
    std::vector<UIView*> children = m_Subviews;
    for (UIView* child : children)
        child->Retain();
    for (UIView* child : children)
    {
        child->PropagateWindowChange();
        child->Release();
    }
    Release();
}

void UIView::SetNeedsLayout()
{
    m_NeedsLayout = true;
}

// Lays out from the top down: a parent fixes its subviews' frames before they are visited.
// Children are visited even when this view is up to date, since one deeper down may have asked for
// layout by itself.
void UIView::LayoutIfNeeded()
{
    Retain();
    if (m_NeedsLayout)
    {
        // Cleared before the work, so a SetNeedsLayout made during LayoutSubviews survives for the
        // next pass.
        m_NeedsLayout = false;
        UIKitSolveConstraints(this);
        LayoutSubviews();
    }
    std::vector<UIView*> children = m_Subviews;
    for (UIView* child : children)
        child->Retain();
    for (UIView* child : children)
    {
        child->LayoutIfNeeded();
        child->Release();
    }
    Release();
}

bool UIView::RespondsToSafeAreaInsets() const
{
    return UIKitStandinGetParams()->m_SafeAreaSupported != 0;
}

// Measures how far each screen inset reaches into this view; an edge clear of the unsafe band
// gives 0, as does a view without a window. With a top inset of 47, a view placed at y 20 gets 27.
// With a bottom inset of 34 in a window 844 high, a view ending at 844 gets 844 - 810 = 34.
UIEdgeInsets UIView::SafeAreaInsets() const
{
    UIEdgeInsets insets = {0, 0, 0, 0};
    UIWindow* window = Window();
    if (!window)
        return insets;
    const UIKitSafeAreaEvent& area = dmUIKitStandin::CurrentSafeArea();
    CGPoint origin = ConvertFromWindow(CGPoint{0, 0});
    // Converting the window's origin gives the negated position of the view, hence the signs.
    CGFloat x = -origin.x, y = -origin.y;
    CGRect bounds = window->Bounds();
    insets.top = std::max<CGFloat>(0, area.m_Top - y);
    insets.left = std::max<CGFloat>(0, area.m_Left - x);
    insets.bottom = std::max<CGFloat>(0, (y + m_Frame.size.height) - (bounds.size.height - area.m_Bottom));
    insets.right = std::max<CGFloat>(0, (x + m_Frame.size.width) - (bounds.size.width - area.m_Right));
    return insets;
}

UIResponder* UIView::NextResponder() const
{
    // A controller's view hands on to the controller, which continues with the view's superview,
    // so the controller sits between the two in the chain.
    if (m_ViewController)
        return m_ViewController;
    return m_Superview;
}

CGPoint UIView::ConvertFromWindow(CGPoint window_point) const
{
    CGPoint p = window_point;
    // Stops before the window, whose own origin is not subtracted because the point is already
    // relative to it. In a detached tree the walk runs to the topmost view.
    for (const UIView* view = this; view && !view->OwnWindow(); view = view->m_Superview)
    {
        p.x -= view->m_Frame.origin.x;
        p.y -= view->m_Frame.origin.y;
    }
    return p;
}

// Finds the deepest view under the point. A view outside whose frame the point lies hides its
// subviews from the search too, even those that stick out of it. The right and bottom edges are
// exclusive, so a view 100 wide takes x from 0 to just under 100.
UIView* UIView::HitTest(CGPoint window_point)
{
    if (m_Hidden || !m_UserInteractionEnabled)
        return 0;
    CGPoint p = ConvertFromWindow(window_point);
    if (p.x < 0 || p.y < 0 || p.x >= m_Frame.size.width || p.y >= m_Frame.size.height)
        return 0;
    // Later subviews lie on top, so the search runs from the last to the first.
    for (size_t i = m_Subviews.size(); i > 0; --i)
        if (UIView* hit = m_Subviews[i - 1]->HitTest(window_point))
            return hit;
    return this;
}

// Screen ----------------------------------------------------------------------

UIScreen* UIScreen::MainScreen()
{
    static UIScreen* screen = new UIScreen();
    return screen;
}

CGRect UIScreen::Bounds() const
{
    const UIKitStandinParams* params = UIKitStandinGetParams();
    return CGRectMake(0, 0, params->m_ScreenWidth, params->m_ScreenHeight);
}

CGFloat UIScreen::Scale() const
{
    return UIKitStandinGetParams()->m_ScreenScale;
}

CADisplayLink* UIScreen::DisplayLinkWithTarget(NSObject* target, SEL selector)
{
    return CADisplayLink::DisplayLinkWithTarget(target, selector);
}

// Windows ---------------------------------------------------------------------

static UIWindow* g_KeyWindow = 0;

UIWindow* UIKitKeyWindow()
{
    return g_KeyWindow;
}

UIWindow::UIWindow()
: m_RootViewController(0), m_WindowScene(0), m_WindowLevel(UIWindowLevelNormal)
{
    // Windows start hidden, so a root controller set before MakeKeyAndVisible is told it appeared
    // when the window is shown.
    UIView::SetHidden(true);
    dmUIKitStandin::RegisterWindow(this);
}

// Unregisters the window before its members go. The root view is still a subview here, so
// releasing the controller leaves the view to the base destructor.
UIWindow::~UIWindow()
{
    if (g_KeyWindow == this)
        g_KeyWindow = 0;
    dmUIKitStandin::UnregisterWindow(this);
    if (m_RootViewController)
        m_RootViewController->Release();
}

UIWindow* UIWindow::InitWithWindowScene(UIWindowScene* scene)
{
    InitWithFrame(UIScreen::MainScreen()->Bounds());
    // The scene is kept without a reference, and null is accepted.
    m_WindowScene = scene;
    return this;
}

// Swaps the root controller and its view. The old controller's reference is dropped last, so it
// stays valid through its callbacks and the new one's. Appearance callbacks are sent only while
// the window is visible.
void UIWindow::SetRootViewController(UIViewController* controller)
{
    if (controller == m_RootViewController)
        return;
    UIViewController* old = m_RootViewController;
    if (old)
    {
        if (!IsHidden())
            old->ViewWillDisappear(false);
        // IsViewLoaded comes first because View() would load a view just to remove it. A view
        // since moved elsewhere is left there.
        if (old->IsViewLoaded() && old->View()->Superview() == this)
            old->View()->RemoveFromSuperview();
    }
    m_RootViewController = controller;
    if (controller)
    {
        controller->Retain();
        UIView* view = controller->View();
        view->SetFrame(Bounds());
        AddSubview(view);
        if (!IsHidden())
            controller->ViewDidAppear(false);
    }
    if (old)
        old->Release();
}

void UIWindow::MakeKeyAndVisible()
{
    bool was_hidden = IsHidden();
    UIView::SetHidden(false);
    g_KeyWindow = this;
    // Only the change from hidden to visible counts as an appearance; calling this again on a
    // visible window just makes it key.
    if (was_hidden && m_RootViewController)
        m_RootViewController->ViewDidAppear(false);
}

bool UIWindow::IsKeyWindow() const
{
    return g_KeyWindow == this;
}

void UIWindow::SetHidden(bool hidden)
{
    // The controller hears of the disappearance while the window still counts as visible, and not
    // again if it is already hidden.
    if (hidden && !IsHidden() && m_RootViewController)
        m_RootViewController->ViewWillDisappear(false);
    UIView::SetHidden(hidden);
    if (hidden && g_KeyWindow == this)
        g_KeyWindow = 0;
}

void UIWindow::SetWindowScene(UIWindowScene* scene)
{
    m_WindowScene = scene;
}

UIScreen* UIWindow::Screen() const
{
    return UIScreen::MainScreen();
}

// View controllers -------------------------------------------------------------

UIViewController::UIViewController()
: m_View(0), m_Presented(0), m_Presenting(0)
{
}

UIViewController::~UIViewController()
{
    if (m_Presented)
    {
        // The presented controller and the view may both outlive this one, so their plain back
        // pointers are cleared first.
        m_Presented->m_Presenting = 0;
        m_Presented->Release();
    }
    if (m_View)
    {
        m_View->SetViewController(0);
        m_View->Release();
    }
}

// Loads the view on first use. An override of LoadView has to leave a view set, as it is used
// right after. ViewDidLoad runs once the view is stored, so it can call View() without loading
// again.
UIView* UIViewController::View()
{
    if (!m_View)
    {
        LoadView();
        m_View->SetViewController(this);
        ViewDidLoad();
    }
    return m_View;
}

void UIViewController::LoadView()
{
    UIView* view = (new UIView())->InitWithFrame(UIScreen::MainScreen()->Bounds());
    SetView(view);
    // SetView took its own reference, so the one from creation is given up.
    view->Release();
}

void UIViewController::SetView(UIView* view)
{
    // The old view is unlinked before its reference is dropped, as that may destroy it.
    if (m_View)
        m_View->SetViewController(0);
    objc_storeStrong(&m_View, view);
    if (m_View)
        m_View->SetViewController(this);
}

UIResponder* UIViewController::NextResponder() const
{
    // Asks the member and not View(), so walking the chain does not load a view.
    return m_View ? m_View->Superview() : 0;
}

void UIViewController::PresentViewController(UIViewController* controller, bool animated,
                                             const std::function<void()>& completion)
{
    // A controller presents one other at a time and is presented by one at a time. A refused
    // request changes nothing and does not run the completion.
    if (!controller || m_Presented || controller->m_Presenting)
    {
        fprintf(stderr, "UIKit: Attempt to present %s on %s which is already presenting\n",
                controller ? controller->ClassName().c_str() : "nil", ClassName().c_str());
        return;
    }
    controller->Retain();
    m_Presented = controller;
    controller->m_Presenting = this;
    // Logged before the view loads, so this line precedes any presentation that ViewDidLoad makes
    // itself.
    dmUIKitStandin::RecordPresentation("present", controller);
    controller->View();
    controller->ViewDidAppear(animated);
    if (completion)
        completion();
}

// Works from either side: a controller that presents another dismisses that one, otherwise it is
// dismissed by its presenter. If A presents B and B presents C, calling this on B removes C. The
// completion runs even when there was nothing to dismiss.
void UIViewController::DismissViewController(bool animated, const std::function<void()>& completion)
{
    UIViewController* presenter = m_Presented ? this : m_Presenting;
    if (presenter && presenter->m_Presented)
    {
        UIViewController* presented = presenter->m_Presented;
        // Both links are cut before the callback, so the presenter can already present again from
        // within it. The release below may destroy this object, and no member is used after it.
        presenter->m_Presented = 0;
        presented->m_Presenting = 0;
        presented->ViewWillDisappear(animated);
        dmUIKitStandin::RecordPresentation("dismiss", presented);
        presented->Release();
    }
    if (completion)
        completion();
}

UIStoryboard* UIStoryboard::StoryboardWithName(const char* name, NSBundle* bundle)
{
    const char* launch = UIKitStandinGetParams()->m_LaunchStoryboardName;
    // Only the launch storyboard named in the parameters exists here; other names give null.
    if (!name || !launch || strcmp(name, launch) != 0)
        return 0;
    return (UIStoryboard*)(new UIStoryboard())->Autorelease();
}

UIViewController* UIStoryboard::InstantiateInitialViewController()
{
    return new UIViewController();
}
