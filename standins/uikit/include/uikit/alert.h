#ifndef UIKIT_ALERT_H
#define UIKIT_ALERT_H

// Alert controllers and their actions. A test presses a button of the alert
// the key window's root controller presents, as the user's tap would: the
// alert is dismissed, then the action's handler runs.

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "uikit/shell_uikit.h"

enum UIAlertControllerStyle : int32_t
{
    UIAlertControllerStyleActionSheet = 0,
    UIAlertControllerStyleAlert       = 1,
};

enum UIAlertActionStyle : int32_t
{
    UIAlertActionStyleDefault     = 0,
    UIAlertActionStyleCancel      = 1,
    UIAlertActionStyleDestructive = 2,
};

class UIAlertAction : public NSObject
{
public:
    // Autoreleased.
    static UIAlertAction* ActionWithTitle(const char* title, UIAlertActionStyle style,
                                          const std::function<void(UIAlertAction*)>& handler);
    const std::string& Title() const { return m_Title; }
    UIAlertActionStyle Style() const { return m_Style; }
    // The platform side: the user chose this action.
    void Run();

private:
    std::string                         m_Title;
    UIAlertActionStyle                  m_Style = UIAlertActionStyleDefault;
    std::function<void(UIAlertAction*)> m_Handler;
};

class UIAlertController : public UIViewController
{
public:
    ~UIAlertController() override;
    // Autoreleased.
    static UIAlertController* AlertControllerWithTitle(const char* title, const char* message, UIAlertControllerStyle style);
    void AddAction(UIAlertAction* action); // retained
    const std::vector<UIAlertAction*>& Actions() const { return m_Actions; }
    const std::string& Title() const { return m_Title; }
    const std::string& Message() const { return m_Message; }

private:
    std::string                 m_Title;
    std::string                 m_Message;
    UIAlertControllerStyle      m_Style = UIAlertControllerStyleAlert;
    std::vector<UIAlertAction*> m_Actions;
};

// The alert the key window's root controller presents, or null.
UIAlertController* UIKitStandinPresentedAlert();
// Presses the presented alert's button with the title; false when there is
// no alert or no such button.
bool UIKitStandinPressAlertButton(const char* title);

#endif
