#ifndef UIKIT_SHELL_UIKIT_H
#define UIKIT_SHELL_UIKIT_H

// The application, scene, window, view, touch, text-input, display-link and
// GL ES context objects the application shell uses. Objects are created with
// new, initialised with their Init* call and reference counted (NSObject).
// Everything runs on the main thread except EAGLContext::SetCurrentContext.

#include "foundation/foundation.h"

// System bundles looked up by identifier; "com.apple.opengles" is the GL ES
// library when one is present.
typedef struct __CFBundle* CFBundleRef;
CFBundleRef CFBundleGetBundleWithIdentifier(const char* identifier);
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, const char* name);

#include <stdint.h>
#include <functional>
#include <vector>

typedef double CGFloat;

struct CGPoint { CGFloat x, y; };
struct CGSize { CGFloat width, height; };
struct CGRect { CGPoint origin; CGSize size; };
struct UIEdgeInsets { CGFloat top, left, bottom, right; };

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h)
{
    CGRect r = {{x, y}, {w, h}};
    return r;
}
static const CGRect CGRectZero = {{0, 0}, {0, 0}};
static const CGRect CGRectNull = {{1e300, 1e300}, {0, 0}};

struct UIColor
{
    CGFloat red, green, blue, alpha;
};

#include "uikit/layout.h"

inline UIColor UIColorClear()
{
    UIColor clear = {0, 0, 0, 0};
    return clear;
}

typedef CGFloat UIWindowLevel;
static const UIWindowLevel UIWindowLevelNormal = 0;
static const UIWindowLevel UIWindowLevelAlert = 2000;

enum : uint32_t
{
    UIViewAutoresizingNone              = 0,
    UIViewAutoresizingFlexibleWidth     = 1 << 1,
    UIViewAutoresizingFlexibleHeight    = 1 << 4,
};

enum : uint32_t
{
    UIRectEdgeNone = 0,
    UIRectEdgeAll  = 15,
};

class UIView;
class UIWindow;
class UIScreen;
class UIScene;
class UIWindowScene;
class UISceneSession;
class UIViewController;
class UITouch;
class UIEvent;

// Layers ---------------------------------------------------------------------

class CALayer : public NSObject
{
public:
    CALayer();
    CGRect Bounds() const { return m_Bounds; }
    void SetBounds(CGRect bounds) { m_Bounds = bounds; }
    CGFloat ContentsScale() const { return m_ContentsScale; }
    void SetContentsScale(CGFloat scale) { m_ContentsScale = scale; }
    bool IsOpaque() const { return m_Opaque; }
    void SetOpaque(bool opaque) { m_Opaque = opaque; }

private:
    CGRect  m_Bounds;
    CGFloat m_ContentsScale;
    bool    m_Opaque;
};

extern const char* const kEAGLColorFormatRGBA8;

class CAEAGLLayer : public CALayer
{
public:
    CAEAGLLayer();
    // kEAGLDrawablePropertyRetainedBacking and kEAGLDrawablePropertyColorFormat.
    void SetDrawableProperties(bool retained_backing, const char* color_format);
    bool RetainedBacking() const { return m_RetainedBacking; }
    const char* ColorFormat() const { return m_ColorFormat; }

private:
    bool        m_RetainedBacking;
    const char* m_ColorFormat;
};

class CAMetalLayer : public CALayer
{
public:
    CAMetalLayer();
    CGSize DrawableSize() const { return m_DrawableSize; }
    void SetDrawableSize(CGSize size) { m_DrawableSize = size; }

private:
    CGSize m_DrawableSize;
};

// Run loop and display link --------------------------------------------------

extern const char* const NSDefaultRunLoopMode;

class CADisplayLink;

// The main run loop: holds the scheduled display links.
class NSRunLoop : public NSObject
{
public:
    static NSRunLoop* MainRunLoop();
};

// Calls its target's selector once per display refresh while scheduled on a
// run loop. Holds its target until invalidated.
class CADisplayLink : public NSObject
{
public:
    // Autoreleased.
    static CADisplayLink* DisplayLinkWithTarget(NSObject* target, SEL selector);
    void AddToRunLoop(NSRunLoop* run_loop, const char* mode);
    void Invalidate();
    bool IsValid() const { return m_Target != 0; }
    // 0: the display's own rate.
    int32_t PreferredFramesPerSecond() const { return m_PreferredFramesPerSecond; }
    void SetPreferredFramesPerSecond(int32_t fps) { m_PreferredFramesPerSecond = fps; }
    double Timestamp() const { return m_Timestamp; }

    // Run-loop side: one refresh.
    void Fire(double timestamp);

    ~CADisplayLink() override;

private:
    NSObject* m_Target;
    SEL       m_Selector;
    int32_t   m_PreferredFramesPerSecond;
    double    m_Timestamp;
    bool      m_Scheduled;
};

// Responders and touches -----------------------------------------------------

enum UITouchPhase : int32_t
{
    UITouchPhaseBegan      = 0,
    UITouchPhaseMoved      = 1,
    UITouchPhaseStationary = 2,
    UITouchPhaseEnded      = 3,
    UITouchPhaseCancelled  = 4,
};

class UITouch : public NSObject
{
public:
    UITouch();
    ~UITouch() override;
    UITouchPhase Phase() const { return m_Phase; }
    uint32_t TapCount() const { return m_TapCount; }
    UIView* View() const { return m_View; }
    CGPoint LocationInView(const UIView* view) const;
    CGPoint PreviousLocationInView(const UIView* view) const;

    // Event side.
    void SetPhase(UITouchPhase phase) { m_Phase = phase; }
    void SetTapCount(uint32_t count) { m_TapCount = count; }
    void SetView(UIView* view);
    void MoveTo(CGPoint window_location);
    void Place(CGPoint window_location) { m_Location = m_PreviousLocation = window_location; }

private:
    UITouchPhase m_Phase;
    uint32_t     m_TapCount;
    UIView*      m_View;
    CGPoint      m_Location;         // window coordinates
    CGPoint      m_PreviousLocation;
};

typedef std::vector<UITouch*> UITouchSet;

class UIEvent : public NSObject
{
public:
    // Every touch that is part of the event, whatever its phase.
    const UITouchSet& AllTouches() const { return m_Touches; }
    void SetTouches(const UITouchSet& touches) { m_Touches = touches; }

private:
    UITouchSet m_Touches;
};

class UIResponder : public NSObject
{
public:
    virtual UIResponder* NextResponder() const { return 0; }
    virtual bool CanBecomeFirstResponder() const { return false; }
    virtual bool BecomeFirstResponder();
    virtual bool ResignFirstResponder();
    bool IsFirstResponder() const;

    // The default passes the touches to the next responder.
    virtual void TouchesBegan(const UITouchSet& touches, UIEvent* event);
    virtual void TouchesMoved(const UITouchSet& touches, UIEvent* event);
    virtual void TouchesEnded(const UITouchSet& touches, UIEvent* event);
    virtual void TouchesCancelled(const UITouchSet& touches, UIEvent* event);

    ~UIResponder() override;
};

// The application's first responder, or null.
UIResponder* UIKitFirstResponder();

// Text input -----------------------------------------------------------------

enum UIKeyboardType : int32_t
{
    UIKeyboardTypeDefault      = 0,
    UIKeyboardTypeNumberPad    = 4,
    UIKeyboardTypeEmailAddress = 7,
};

enum : int32_t
{
    UITextAutocorrectionTypeNo  = 1,
    UITextSpellCheckingTypeNo   = 1,
    UIReturnKeyDefault          = 0,
    UITextWritingDirectionLeftToRight = 0,
    UITextWritingDirectionRightToLeft = 1,
    NSOrderedSame               = 0,
};

class UITextPosition : public NSObject
{
};

class UITextRange : public NSObject
{
public:
    virtual UITextPosition* Start() const = 0;
    virtual UITextPosition* End() const = 0;
    virtual bool IsEmpty() const = 0;
};

class UITextInput;

class UITextInputDelegate
{
public:
    virtual ~UITextInputDelegate() {}
    virtual void TextWillChange(UITextInput* input) = 0;
    virtual void TextDidChange(UITextInput* input) = 0;
};

class UITextInputTokenizer : public NSObject
{
};

// The platform's string tokenizer over a text-input responder.
class UITextInputStringTokenizer : public UITextInputTokenizer
{
public:
    explicit UITextInputStringTokenizer(UITextInput* input) : m_Input(input) {}
    UITextInput* TextInput() const { return m_Input; }

private:
    UITextInput* m_Input;
};

class UITextSelectionRect : public NSObject
{
};

class UIKeyInput
{
public:
    virtual ~UIKeyInput() {}
    virtual bool HasText() const = 0;
    virtual void InsertText(const NSString& text) = 0;
    virtual void DeleteBackward() = 0;
};

// The text-input protocol; positions and ranges returned are autoreleased.
class UITextInput : public UIKeyInput
{
public:
    virtual void SetMarkedText(const NSString& text, NSRange selected) = 0;
    virtual void UnmarkText() = 0;
    virtual UITextRange* MarkedTextRange() = 0;
    virtual UITextRange* SelectedTextRange() = 0;
    virtual void SetSelectedTextRange(UITextRange* range) = 0;
    virtual NSString TextInRange(UITextRange* range) = 0;
    virtual void ReplaceRange(UITextRange* range, const NSString& text) = 0;
    virtual UITextPosition* BeginningOfDocument() = 0;
    virtual UITextPosition* EndOfDocument() = 0;
    virtual UITextPosition* PositionFromPosition(UITextPosition* position, int32_t offset) = 0;
    virtual UITextPosition* PositionFromPositionInDirection(UITextPosition* position, int32_t direction, int32_t offset) = 0;
    virtual int32_t OffsetFromPosition(UITextPosition* from, UITextPosition* to) = 0;
    virtual int32_t ComparePosition(UITextPosition* position, UITextPosition* other) = 0;
    virtual UITextRange* TextRangeFromPosition(UITextPosition* from, UITextPosition* to) = 0;
    virtual UITextPosition* PositionWithinRangeFarthestInDirection(UITextRange* range, int32_t direction) = 0;
    virtual UITextRange* CharacterRangeByExtendingPosition(UITextPosition* position, int32_t direction) = 0;
    virtual int32_t BaseWritingDirectionForPosition(UITextPosition* position, int32_t direction) = 0;
    virtual void SetBaseWritingDirection(int32_t direction, UITextRange* range) = 0;
    virtual CGRect FirstRectForRange(UITextRange* range) = 0;
    virtual CGRect CaretRectForPosition(UITextPosition* position) = 0;
    virtual std::vector<UITextSelectionRect*> SelectionRectsForRange(UITextRange* range) = 0;
    virtual UITextPosition* ClosestPositionToPoint(CGPoint point) = 0;
    virtual UITextPosition* ClosestPositionToPointWithinRange(CGPoint point, UITextRange* range) = 0;
    virtual UITextRange* CharacterRangeAtPoint(CGPoint point) = 0;
    virtual UITextInputTokenizer* Tokenizer() = 0;
    virtual UITextInputDelegate* InputDelegate() const = 0;
    virtual void SetInputDelegate(UITextInputDelegate* delegate) = 0;

    // Traits.
    virtual int32_t AutocorrectionType() const = 0;
    virtual int32_t SpellCheckingType() const = 0;
    virtual int32_t ReturnKeyType() const = 0;
    virtual int32_t KeyboardType() const = 0;
    virtual bool IsSecureTextEntry() const = 0;
};

// Views ----------------------------------------------------------------------

typedef CALayer* (*CALayerClass)();

class UIView : public UIResponder, public NSLayoutAnchorSource<UIView>
{
public:
    UIView();
    ~UIView() override;

    // Creates the layer (LayerClass) and sets the frame.
    virtual UIView* InitWithFrame(CGRect frame);
    // The class of the layer the view creates; CALayer by default.
    virtual CALayer* MakeLayer() const;

    CGRect Frame() const { return m_Frame; }
    void SetFrame(CGRect frame);
    CGRect Bounds() const;
    CALayer* Layer() const { return m_Layer; }
    CGFloat ContentScaleFactor() const { return m_ContentScaleFactor; }
    void SetContentScaleFactor(CGFloat scale) { m_ContentScaleFactor = scale; }
    uint32_t AutoresizingMask() const { return m_AutoresizingMask; }
    void SetAutoresizingMask(uint32_t mask) { m_AutoresizingMask = mask; }
    bool AutoresizesSubviews() const { return m_AutoresizesSubviews; }
    void SetAutoresizesSubviews(bool on) { m_AutoresizesSubviews = on; }
    UIColor BackgroundColor() const { return m_BackgroundColor; }
    void SetBackgroundColor(UIColor color) { m_BackgroundColor = color; }
    bool IsMultipleTouchEnabled() const { return m_MultipleTouch; }
    void SetMultipleTouchEnabled(bool on) { m_MultipleTouch = on; }
    bool IsHidden() const { return m_Hidden; }
    virtual void SetHidden(bool hidden) { m_Hidden = hidden; }
    // A view without user interaction (and its subviews) takes no touches.
    bool IsUserInteractionEnabled() const { return m_UserInteractionEnabled; }
    void SetUserInteractionEnabled(bool on) { m_UserInteractionEnabled = on; }
    CGAffineTransform Transform() const { return m_Transform; }
    void SetTransform(CGAffineTransform transform) { m_Transform = transform; }

    // Auto layout (uikit/layout.h): views placed by constraints turn this off.
    bool TranslatesAutoresizingMaskIntoConstraints() const { return m_TranslatesAutoresizingMask; }
    void SetTranslatesAutoresizingMaskIntoConstraints(bool on) { m_TranslatesAutoresizingMask = on; }
    UILayoutGuide* SafeAreaLayoutGuide() { return &m_SafeAreaLayoutGuide; }
    NSLayoutAnchor AnchorFor(NSLayoutAttribute attribute) { return NSLayoutAnchor{this, false, attribute}; }

    UIView* Superview() const { return m_Superview; }
    const std::vector<UIView*>& Subviews() const { return m_Subviews; }
    // The window the view is in, or null.
    UIWindow* Window() const;
    void AddSubview(UIView* view);
    void InsertSubviewAtIndex(UIView* view, uint32_t index);
    void RemoveFromSuperview();

    virtual void DidMoveToWindow() {}
    virtual void LayoutSubviews() {}
    virtual void SafeAreaInsetsDidChange() {}
    void SetNeedsLayout();
    void LayoutIfNeeded();
    bool NeedsLayout() const { return m_NeedsLayout; }

    // False when the stand-in simulates a system without safe areas.
    bool RespondsToSafeAreaInsets() const;
    UIEdgeInsets SafeAreaInsets() const;

    // The responder the view passes events on to: its view controller, else
    // its superview.
    UIResponder* NextResponder() const override;
    void SetViewController(UIViewController* controller) { m_ViewController = controller; }

    // Deepest visible descendant (or self) containing the window point.
    UIView* HitTest(CGPoint window_point);
    // Window point in the view's coordinates.
    CGPoint ConvertFromWindow(CGPoint window_point) const;

protected:
    // Window changes reach the whole subtree.
    void PropagateWindowChange();
    virtual UIWindow* OwnWindow() const { return 0; }

private:
    CALayer*               m_Layer;
    CGRect                 m_Frame;
    CGFloat                m_ContentScaleFactor;
    uint32_t               m_AutoresizingMask;
    bool                   m_AutoresizesSubviews;
    bool                   m_MultipleTouch;
    bool                   m_Hidden;
    bool                   m_NeedsLayout;
    UIColor                m_BackgroundColor;
    UIView*                m_Superview;
    std::vector<UIView*>   m_Subviews;        // retained
    UIViewController*      m_ViewController;  // not retained
    bool                   m_UserInteractionEnabled = true;
    bool                   m_TranslatesAutoresizingMask = true;
    CGAffineTransform      m_Transform = CGAffineTransformIdentity;
    UILayoutGuide          m_SafeAreaLayoutGuide{this};
};

class UIScreen : public NSObject
{
public:
    static UIScreen* MainScreen();
    CGRect Bounds() const;
    CGFloat Scale() const;
    // Autoreleased.
    CADisplayLink* DisplayLinkWithTarget(NSObject* target, SEL selector);
};

class UIWindow : public UIView
{
public:
    UIWindow();
    ~UIWindow() override;
    UIWindow* InitWithWindowScene(UIWindowScene* scene);

    UIViewController* RootViewController() const { return m_RootViewController; }
    // Loads the controller's view and makes it the window's content.
    void SetRootViewController(UIViewController* controller);
    void MakeKeyAndVisible();
    bool IsKeyWindow() const;
    void SetHidden(bool hidden) override;
    UIWindowScene* WindowScene() const { return m_WindowScene; }
    void SetWindowScene(UIWindowScene* scene);
    UIWindowLevel WindowLevel() const { return m_WindowLevel; }
    void SetWindowLevel(UIWindowLevel level) { m_WindowLevel = level; }
    UIScreen* Screen() const;

protected:
    UIWindow* OwnWindow() const override { return const_cast<UIWindow*>(this); }

private:
    UIViewController* m_RootViewController; // retained
    UIWindowScene*    m_WindowScene;        // not retained
    UIWindowLevel     m_WindowLevel;
};

// The key window, or null.
UIWindow* UIKitKeyWindow();

class UIViewController : public UIResponder
{
public:
    UIViewController();
    ~UIViewController() override;

    // Loads the view on first use (LoadView, then ViewDidLoad).
    UIView* View();
    bool IsViewLoaded() const { return m_View != 0; }
    virtual void LoadView();
    void SetView(UIView* view);

    virtual void ViewDidLoad() {}
    virtual void ViewDidAppear(bool animated) {}
    virtual void ViewWillDisappear(bool animated) {}
    virtual uint32_t PreferredScreenEdgesDeferringSystemGestures() const { return UIRectEdgeNone; }

    UIResponder* NextResponder() const override;

    // Presents the controller over this one (one at a time; a second
    // presentation while one is shown is refused and logged) and calls the
    // completion; the stand-in records each presentation and dismissal.
    void PresentViewController(UIViewController* controller, bool animated, const std::function<void()>& completion);
    // Dismisses what this controller presents (or this controller itself
    // when it is presented).
    void DismissViewController(bool animated, const std::function<void()>& completion);
    UIViewController* PresentedViewController() const { return m_Presented; }
    UIViewController* PresentingViewController() const { return m_Presenting; }

private:
    UIView*           m_View;       // retained
    UIViewController* m_Presented;  // retained
    UIViewController* m_Presenting; // not retained
};

class UIStoryboard : public NSObject
{
public:
    // Autoreleased; null when the bundle has no storyboard of that name.
    static UIStoryboard* StoryboardWithName(const char* name, NSBundle* bundle);
    // A new controller (caller's reference) whose view is the launch screen.
    UIViewController* InstantiateInitialViewController();
};

// Application and scenes -----------------------------------------------------

extern const char* const UIWindowSceneSessionRoleApplication;
extern const char* const UIWindowSceneSessionRoleExternalDisplayNonInteractive;

enum UISceneActivationState : int32_t
{
    UISceneActivationStateUnattached         = -1,
    UISceneActivationStateForegroundActive   = 0,
    UISceneActivationStateForegroundInactive = 1,
    UISceneActivationStateBackground         = 2,
};

// Class objects: factories that return a new object (caller's reference).
typedef NSObject* (*NSObjectClass)();
typedef UIScene* (*UISceneClass)(UISceneSession* session);

class UISceneConfiguration : public NSObject
{
public:
    UISceneConfiguration(const char* name, const char* role);
    const std::string& Name() const { return m_Name; }
    const char* Role() const { return m_Role; }
    UISceneClass SceneClass() const { return m_SceneClass; }
    void SetSceneClass(UISceneClass scene_class) { m_SceneClass = scene_class; }
    NSObjectClass DelegateClass() const { return m_DelegateClass; }
    void SetDelegateClass(NSObjectClass delegate_class) { m_DelegateClass = delegate_class; }

private:
    std::string   m_Name;
    const char*   m_Role;
    UISceneClass  m_SceneClass;
    NSObjectClass m_DelegateClass;
};

class UISceneSession : public NSObject
{
public:
    explicit UISceneSession(const char* role) : m_Role(role) {}
    const char* Role() const { return m_Role; }

private:
    const char* m_Role;
};

class UNNotificationResponse;
class NSUserActivity;

// What comes with an opened URL: the application that opened it and its
// annotation (empty when not given). application:openURL:options: receives
// the application, the URL text (const char*) and these options.
struct UIOpenURLOptions
{
    std::string m_SourceApplication;
    std::string m_Annotation;
};

// An opened URL with the options it came with.
class UIOpenURLContext : public NSObject
{
public:
    explicit UIOpenURLContext(const char* url, const UIOpenURLOptions& options = UIOpenURLOptions())
    : m_URL(url), m_Options(options) {}
    const std::string& URL() const { return m_URL; }
    const UIOpenURLOptions& Options() const { return m_Options; }

private:
    std::string      m_URL;
    UIOpenURLOptions m_Options;
};

typedef std::vector<UIOpenURLContext*> UIOpenURLContextSet;

class UISceneConnectionOptions : public NSObject
{
public:
    ~UISceneConnectionOptions() override;
    // The notification response the application was started from, or null.
    UNNotificationResponse* NotificationResponse() const { return m_NotificationResponse; }
    void SetNotificationResponse(UNNotificationResponse* response); // retained
    // The URLs and user activities the scene was opened with (retained).
    const UIOpenURLContextSet& URLContexts() const { return m_URLContexts; }
    const std::vector<NSUserActivity*>& UserActivities() const { return m_UserActivities; }
    void AddURLContext(UIOpenURLContext* context);
    void AddUserActivity(NSUserActivity* activity);

private:
    UNNotificationResponse*      m_NotificationResponse = 0;
    UIOpenURLContextSet          m_URLContexts;
    std::vector<NSUserActivity*> m_UserActivities;
};

class UIScene : public UIResponder
{
public:
    explicit UIScene(UISceneSession* session);
    ~UIScene() override;
    static UIScene* Alloc(UISceneSession* session);

    UISceneSession* Session() const { return m_Session; }
    NSObject* Delegate() const { return m_Delegate; }
    void SetDelegate(NSObject* delegate); // retained
    UISceneActivationState ActivationState() const { return m_State; }
    void SetActivationState(UISceneActivationState state) { m_State = state; }

private:
    UISceneSession*        m_Session;  // retained
    NSObject*              m_Delegate; // retained
    UISceneActivationState m_State;
};

class UIWindowScene : public UIScene
{
public:
    explicit UIWindowScene(UISceneSession* session) : UIScene(session) {}
    static UIScene* Alloc(UISceneSession* session);
    UIScreen* Screen() const { return UIScreen::MainScreen(); }
};

enum UIApplicationState : int32_t
{
    UIApplicationStateActive     = 0,
    UIApplicationStateInactive   = 1,
    UIApplicationStateBackground = 2,
};

class UIApplication : public UIResponder
{
public:
    static UIApplication* SharedApplication();
    // Not retained (the main loop keeps the delegate it created alive).
    NSObject* Delegate() const { return m_Delegate; }
    void SetDelegate(NSObject* delegate) { m_Delegate = delegate; }
    // The connected scenes in connection order (not retained for the caller).
    std::vector<UIScene*> ConnectedScenes() const;
    // Active while a scene is in the foreground and active, inactive while
    // one is in the foreground only, else in the background.
    UIApplicationState ApplicationState() const;

private:
    NSObject* m_Delegate = 0;
};

// Runs the application: creates the delegate from its class, delivers the
// launch, connects and activates the first scene and runs the main loop
// (events, layout, display links) until the loop ends (tick limit or a
// terminate request), then sends applicationWillTerminate:, disconnects the
// scenes and returns 0. Returns 1 when the back end cannot start.
int UIApplicationMain(int argc, char** argv, const char* principal_class_name, NSObjectClass delegate_class);

// GL ES contexts -------------------------------------------------------------

enum EAGLRenderingAPI : int32_t
{
    kEAGLRenderingAPIOpenGLES2 = 2,
    kEAGLRenderingAPIOpenGLES3 = 3,
};

// Contexts of one share group share their GL objects.
class EAGLSharegroup : public NSObject
{
public:
    // Back-end contexts of the live members; any of them shares with a new one.
    std::vector<void*> m_Members;
};

class EAGLContext : public NSObject
{
public:
    EAGLContext();
    ~EAGLContext() override;
    // Null (and the object released) when no context can be made.
    static EAGLContext* InitWithAPI(EAGLRenderingAPI api);
    static EAGLContext* InitWithAPISharegroup(EAGLRenderingAPI api, EAGLSharegroup* sharegroup);

    EAGLRenderingAPI API() const { return m_API; }
    EAGLSharegroup* Sharegroup() const { return m_Sharegroup; }

    // Makes the context current on the calling thread (null: none).
    static bool SetCurrentContext(EAGLContext* context);
    static EAGLContext* CurrentContext();

    // Allocates the bound renderbuffer's storage for the layer (its bounds
    // times its contents scale); a null layer detaches the storage.
    bool RenderbufferStorageFromDrawable(uint32_t target, CAEAGLLayer* layer);
    // Shows the bound renderbuffer (desktop: in the window).
    bool PresentRenderbuffer(uint32_t target);

    void* BackendContext() const { return m_Backend; }

private:
    EAGLRenderingAPI m_API;
    EAGLSharegroup*  m_Sharegroup;   // retained
    void*            m_Backend;
    uint32_t         m_PresentFramebuffer;
};

#endif
