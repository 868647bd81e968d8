// Alert controllers and their actions, pressed by tests as a user would.

#include "uikit/alert.h"

// Builds alerts and their actions as autoreleased objects and lets a caller press a button by its
// title. An alert retains each action added to it and releases them in its destructor. A press
// looks up the alert that the key window's root view controller presents, dismisses it and then
// runs the action's handler.
UIAlertAction* UIAlertAction::ActionWithTitle(const char* title, UIAlertActionStyle style,
                                              const std::function<void(UIAlertAction*)>& handler)
{
    UIAlertAction* action = new UIAlertAction();
    action->m_Title = title ? title : "";
    action->m_Style = style;
    action->m_Handler = handler;
    return (UIAlertAction*)action->Autorelease();
}

void UIAlertAction::Run()
{
    if (m_Handler)
        m_Handler(this);
}

UIAlertController::~UIAlertController()
{
    for (UIAlertAction* action : m_Actions)
        action->Release();
}

UIAlertController* UIAlertController::AlertControllerWithTitle(const char* title, const char* message,
                                                               UIAlertControllerStyle style)
{
    UIAlertController* alert = new UIAlertController();
    alert->m_Title = title ? title : "";
    alert->m_Message = message ? message : "";
    alert->m_Style = style;
    return (UIAlertController*)alert->Autorelease();
}

void UIAlertController::AddAction(UIAlertAction* action)
{
    action->Retain();
    m_Actions.push_back(action);
}

// Null without a key window or root controller, and when the presented controller is not an alert.
UIAlertController* UIKitStandinPresentedAlert()
{
    UIWindow* window = UIKitKeyWindow();
    UIViewController* root = window ? window->RootViewController() : 0;
    return root ? dynamic_cast<UIAlertController*>(root->PresentedViewController()) : 0;
}

bool UIKitStandinPressAlertButton(const char* title)
{
    UIAlertController* alert = UIKitStandinPresentedAlert();
    if (!alert)
        return false;
    for (UIAlertAction* action : alert->Actions())
    {
        // The first action with this title is pressed; later ones with the same title are not
        // reached.
        if (action->Title() != title)
            continue;
        // the alert goes away first; the handler may present the next one
        alert->Retain();
        // Dismissing may drop the last other reference to the alert, and with it the action, so
        // both are held until the handler returns.
        action->Retain();
        alert->DismissViewController(true, 0);
        action->Run();
        action->Release();
        alert->Release();
        return true;
    }
    return false;
}
