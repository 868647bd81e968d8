#ifndef VWIN_VWIN_IOS_H
#define VWIN_VWIN_IOS_H

// The iOS part of the windowing library: the application shell (delegates,
// scene delegate, root view controller, frame driver) and the engine views.

#include "vwin/vwin_internal.h"

#include "uikit/shell_uikit.h"

#include <stdint.h>

static const uint32_t VWIN_MAX_APP_DELEGATES = 32;
static const uint32_t VWIN_MAX_SCENE_DELEGATES = 32;

class ViewController;
class BaseView;

// The engine's application delegate.
class AppDelegate : public UIResponder
{
public:
    ~AppDelegate() override;
    static NSObject* Alloc();

    IMP MethodForSelector(SEL selector) const override;

    ViewController* GetViewController() const { return m_ViewController; }
    void SetViewController(ViewController* controller); // retained

    // One frame of the frame driver.
    void AppUpdate();

private:
    ViewController* m_ViewController = 0;
};

// Becomes the application's delegate at launch and fans every call out to
// the engine's delegate and the registered extension delegates.
class AppDelegateProxy : public NSObject
{
public:
    AppDelegateProxy* Init();

    // Class form of application:willFinishLaunchingWithOptions:.
    static bool ApplicationWillFinishLaunching(UIApplication* application, void* options);

    IMP MethodForSelector(SEL selector) const override;
    bool RespondsToSelector(SEL selector) const override;
    bool MethodSignatureForSelector(SEL selector, NSMethodSignature* signature) const override;
    void ForwardInvocation(NSInvocation* invocation) override;
};

class VorkanSceneDelegate : public UIResponder
{
public:
    ~VorkanSceneDelegate() override;
    static NSObject* Alloc();

    IMP MethodForSelector(SEL selector) const override;

    UIWindow* Window() const { return m_Window; }
    UIView* LaunchScreenView() const { return m_LaunchScreenView; }
    void RemoveLaunchScreen();

    // Own work of the scene calls (the forwarding is done by the callers).
    void WillConnect(UIScene* scene, UISceneSession* session);
    void DidBecomeActive(UIScene* scene);
    void WillResignActive(UIScene* scene);
    void DidDisconnect(UIScene* scene);

private:
    UIWindow* m_Window = 0;           // retained
    UIView*   m_LaunchScreenView = 0; // retained
};

class ViewController : public UIViewController
{
public:
    ~ViewController() override;

    void ViewDidLoad() override;
    void ViewDidAppear(bool animated) override;
    void ViewWillDisappear(bool animated) override;
    uint32_t PreferredScreenEdgesDeferringSystemGestures() const override;

    // Asks the view class of the current view type for a view; a new one
    // replaces the base view.
    void CreateView(bool recreate);

    BaseView* GetBaseView() const { return m_BaseView; }
    CGSize CachedViewSize() const { return m_CachedViewSize; }

private:
    BaseView* m_BaseView = 0; // retained
    CGSize    m_CachedViewSize = {0, 0};
};

// Text positions and ranges of the text-input protocol.
class IndexedPosition : public UITextPosition
{
public:
    // Autoreleased.
    static IndexedPosition* PositionWithIndex(uint32_t index);
    uint32_t m_Index = 0;
};

class IndexedRange : public UITextRange
{
public:
    // Autoreleased; null for a not-found location.
    static IndexedRange* RangeWithNSRange(NSRange range);
    UITextPosition* Start() const override;
    UITextPosition* End() const override;
    bool IsEmpty() const override { return m_Range.length == 0; }
    NSRange m_Range = {0, 0};
};

// The engine view: display link, touches into the windowing core's slots
// and the on-screen keyboard's text.
class BaseView : public UIView, public UITextInput
{
public:
    ~BaseView() override;
    UIView* InitWithFrame(CGRect frame) override;
    // Each concrete view names its layer class; the base view has none.
    CALayer* MakeLayer() const override;
    IMP MethodForSelector(SEL selector) const override;

    // Overridden by the concrete views.
    virtual void SetupView() {}
    virtual void TeardownView() {}
    virtual void SwapBuffers() {}
    virtual void SetCurrentContext() {}

    // Frame drive.
    void StartDisplayLink();
    void InvalidateDisplayLink();
    void NewFrame();
    void DidMoveToWindow() override;
    void SetSwapInterval(int interval);
    void SafeAreaInsetsDidChange() override;
    // The display link's preferred rate (0: the display's own).
    int32_t PreferredFramesPerSecond() const;

    int GetWindowWidth() const { return m_BackingWidth; }
    int GetWindowHeight() const { return m_BackingHeight; }
    void SetBackingSize(int width, int height) { m_BackingWidth = width; m_BackingHeight = height; }

    // Touches.
    bool CanBecomeFirstResponder() const override { return true; }
    void TouchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void TouchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void TouchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void TouchesCancelled(const UITouchSet& touches, UIEvent* event) override;

    // Keyboard.
    void ShowKeyboard(int show, int type, int auto_close);
    void ClearMarkedText();
    void ReleaseTextKeys();

    // UIKeyInput / UITextInput.
    bool HasText() const override { return true; }
    void InsertText(const NSString& text) override;
    void DeleteBackward() override;
    void SetMarkedText(const NSString& text, NSRange selected) override;
    void UnmarkText() override;
    UITextRange* MarkedTextRange() override;
    UITextRange* SelectedTextRange() override;
    void SetSelectedTextRange(UITextRange* range) override {}
    NSString TextInRange(UITextRange* range) override;
    void ReplaceRange(UITextRange* range, const NSString& text) override;
    UITextPosition* BeginningOfDocument() override { return 0; }
    UITextPosition* EndOfDocument() override;
    UITextPosition* PositionFromPosition(UITextPosition* position, int32_t offset) override;
    UITextPosition* PositionFromPositionInDirection(UITextPosition*, int32_t, int32_t) override { return 0; }
    int32_t OffsetFromPosition(UITextPosition* from, UITextPosition* to) override;
    int32_t ComparePosition(UITextPosition*, UITextPosition*) override { return NSOrderedSame; }
    UITextRange* TextRangeFromPosition(UITextPosition* from, UITextPosition* to) override;
    UITextPosition* PositionWithinRangeFarthestInDirection(UITextRange*, int32_t) override { return 0; }
    UITextRange* CharacterRangeByExtendingPosition(UITextPosition*, int32_t) override { return 0; }
    int32_t BaseWritingDirectionForPosition(UITextPosition*, int32_t) override { return UITextWritingDirectionRightToLeft; }
    void SetBaseWritingDirection(int32_t, UITextRange*) override {}
    CGRect FirstRectForRange(UITextRange*) override { return CGRectNull; }
    CGRect CaretRectForPosition(UITextPosition*) override { return CGRectNull; }
    std::vector<UITextSelectionRect*> SelectionRectsForRange(UITextRange*) override { return std::vector<UITextSelectionRect*>(); }
    UITextPosition* ClosestPositionToPoint(CGPoint) override { return 0; }
    UITextPosition* ClosestPositionToPointWithinRange(CGPoint, UITextRange*) override { return 0; }
    UITextRange* CharacterRangeAtPoint(CGPoint) override { return 0; }
    UITextInputTokenizer* Tokenizer() override;
    UITextInputDelegate* InputDelegate() const override { return m_InputDelegate; }
    void SetInputDelegate(UITextInputDelegate* delegate) override { m_InputDelegate = delegate; }
    int32_t AutocorrectionType() const override { return UITextAutocorrectionTypeNo; }
    int32_t SpellCheckingType() const override { return UITextSpellCheckingTypeNo; }
    int32_t ReturnKeyType() const override { return UIReturnKeyDefault; }
    int32_t KeyboardType() const override { return m_KeyboardType; }
    bool IsSecureTextEntry() const override { return m_SecureTextEntry; }

    const NSString& MarkedText() const { return m_MarkedText; }
    bool KeyboardActive() const { return m_KeyboardActive; }
    bool AutoCloseKeyboard() const { return m_AutoCloseKeyboard; }
    int TextKeyActive() const { return m_TextkeyActive; }
    // Soft-key countdown step of the event poll.
    void TickTextKeyCountdown();
    int SwapInterval() const { return m_SwapInterval; }
    bool SafeAreaChanged() const { return m_SafeAreaChanged; }
    void ClearSafeAreaChanged() { m_SafeAreaChanged = false; }

protected:
    int m_BackingWidth = 0;
    int m_BackingHeight = 0;

private:
    VWINTouch* TouchById(UITouch* touch);
    void TouchUpdate(VWINTouch* slot, UITouch* touch);
    void HandleTouches(UIEvent* event, UITouchPhase phase);
    void ReportMarkedText();

    NSString             m_MarkedText;
    NSString             m_FakeText;
    UITextInputDelegate* m_InputDelegate = 0;
    int                  m_SwapInterval = 1;
    int32_t              m_KeyboardType = UIKeyboardTypeDefault;
    bool                 m_SecureTextEntry = false;
    bool                 m_KeyboardActive = false;
    bool                 m_AutoCloseKeyboard = false;
    int                  m_TextkeyActive = 0;
    CADisplayLink*       m_DisplayLink = 0; // retained
    bool                 m_SafeAreaChanged = false;
};

// OpenGL ES 3 view with a main and an auxiliary context.
class EAGLView : public BaseView
{
public:
    ~EAGLView() override;
    // The view for the frame; contexts reused when recreating with a context
    // present. Caller's reference.
    static BaseView* CreateView(CGRect frame, bool recreate);

    CALayer* MakeLayer() const override;
    void SetupView() override;
    void TeardownView() override;
    void SwapBuffers() override;
    void SetCurrentContext() override;
    void LayoutSubviews() override;

    bool CreateFramebuffer();
    void DestroyFramebuffer();
    unsigned int GetViewFramebuffer() const { return m_ViewFramebuffer; }
    EAGLContext* Context() const { return m_Context; }
    EAGLContext* AuxContext() const { return m_AuxContext; }

private:
    unsigned int m_ViewRenderbuffer = 0;
    unsigned int m_ViewFramebuffer = 0;
    unsigned int m_DepthStencilRenderbuffer = 0;
    EAGLContext* m_Context = 0;    // retained
    EAGLContext* m_AuxContext = 0; // retained
};

// Metal-layer view of the non-GL path: only tracks its drawable size.
class MetalView : public BaseView
{
public:
    ~MetalView() override;
    static BaseView* CreateView(CGRect frame, bool recreate);
    CALayer* MakeLayer() const override;
    void LayoutSubviews() override;
};

// Drawable size of the Metal-layer view from its bounds and scale.
void UpdateWindowSize(BaseView* view, bool notify);

// Ends the live engine (see the frame driver).
void ShutdownEngine(bool exit_process);

// Shell state, for the platform part and for tests.
extern void*            g_EngineContext;
extern int              g_Argc;
extern char**           g_Argv;
extern int              g_WasRebooted;
extern AppDelegate*     g_ApplicationDelegate;
extern NSObject*        g_AppDelegates[VWIN_MAX_APP_DELEGATES];
extern uint32_t         g_AppDelegatesCount;
extern NSObject*        g_SceneDelegates[VWIN_MAX_SCENE_DELEGATES];
extern uint32_t         g_SceneDelegateCount;
extern UIScene*         g_ConnectedScene;
extern bool             g_SceneActive;
extern UIWindow*        g_ApplicationWindow;
extern BaseView*        g_BaseView;
extern EAGLContext*     g_glContext;
extern EAGLContext*     g_glAuxContext;
extern EAGLView*        g_EAGLView;
extern MetalView*       g_MetalView;

#endif
