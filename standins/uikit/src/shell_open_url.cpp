// Opened URLs: the launch URL of the first scene and URLs opened in the
// application (application:openURL:options:).

#include <string>

#include "uikit/shell_standin.h"
#include "uikit/shell_uikit.h"

#include "shell_state.h"

namespace
{
    std::string& LaunchURL()
    {
        static std::string url;
        return url;
    }
}

void UIKitStandinSetLaunchURL(const char* url)
{
    LaunchURL() = url ? url : "";
}

void UISceneConnectionOptions::AddURLContext(UIOpenURLContext* context)
{
    context->Retain();
    m_URLContexts.push_back(context);
}

void dmUIKitStandin::GiveLaunchURL(UISceneConnectionOptions* options)
{
    std::string& url = LaunchURL();
    if (url.empty())
        return;
    UIOpenURLContext* context = new UIOpenURLContext(url.c_str());
    options->AddURLContext(context);
    context->Release();
    url.clear();
}

void dmUIKitStandin::OpenURLInApplication(const char* url)
{
    static const char* const SEL_OPEN_URL = "application:openURL:options:";
    UIApplication* app = UIApplication::SharedApplication();
    NSObject* delegate = app->Delegate();
    if (!delegate || !delegate->RespondsToSelector(SEL_OPEN_URL))
        return;
    UIOpenURLOptions options;
    objc_send(delegate, SEL_OPEN_URL, (intptr_t)app, (intptr_t)url, (intptr_t)&options);
}
