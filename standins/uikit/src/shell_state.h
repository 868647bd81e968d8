#ifndef UIKIT_SHELL_STATE_H
#define UIKIT_SHELL_STATE_H

// Process-wide state of the stand-in shared by its source files.

#include "uikit/shell_uikit.h"
#include "uikit/shell_standin.h"

namespace dmUIKitStandin
{
    // Screen safe-area insets in points (changed by UIKIT_EVENT_SAFE_AREA).
    const UIKitSafeAreaEvent& CurrentSafeArea();

    // Live windows, for the layout pass and safe-area changes.
    void RegisterWindow(UIWindow* window);
    void UnregisterWindow(UIWindow* window);

    // The input delegate given to a text-input responder that becomes first
    // responder; it counts the change notifications.
    UITextInputDelegate* TextInputDelegate();

    // The keyboard record (shell_keyboard.cpp). The stand-in marks what it
    // is delivering, so the keyboard tells its own edits from the
    // responder's and a resign during a touch from a plain one.
    void RecordKeyboardShown(UITextInput* input);
    void RecordKeyboardHidden();
    void RecordTextWillChange();
    void RecordTextDidChange();
    struct KeyboardEditScope
    {
        KeyboardEditScope();
        ~KeyboardEditScope();
    };
    struct TouchBeganScope
    {
        TouchBeganScope();
        ~TouchBeganScope();
    };

    // A line of the presentation log: "<what> <class name>".
    void RecordPresentation(const char* what, const NSObject* controller);

    // Hands the launch notification response (if any) to the options of
    // the scene being connected; later scenes get none.
    void GiveLaunchResponse(UISceneConnectionOptions* options);
    // The launch URL (UIKitStandinSetLaunchURL, else VK_UIKIT_LAUNCH_URL) and
    // user activity (VK_UIKIT_LAUNCH_ACTIVITY_URL) go to the first scene's
    // options (shell_open_url.cpp, shell_user_activity.cpp).
    void GiveLaunchURL(UISceneConnectionOptions* options);
    void GiveLaunchActivity(UISceneConnectionOptions* options);
    void ReleaseOpenedWith(UISceneConnectionOptions* options);
    // scene:continueUserActivity: with a web-browsing activity of the URL.
    void DeliverUserActivity(UIScene* scene, const char* url);
    // application:openURL:options: to the application's delegate.
    void OpenURLInApplication(const char* url);

    // Display links scheduled on the main run loop.
    void ScheduleDisplayLink(CADisplayLink* link);
    void UnscheduleDisplayLink(CADisplayLink* link);
}

#endif
