// Opened URLs: the launch URL of the first scene and URLs opened in the
// application (application:openURL:options:).

#include <stdlib.h>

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

// The URL set by UIKitStandinSetLaunchURL, else VK_UIKIT_LAUNCH_URL; only
// the first scene connects with it.
void dmUIKitStandin::GiveLaunchURL(UISceneConnectionOptions* options)
{
    static bool given = false;
    if (given)
        return;
    given = true;
    std::string url = LaunchURL();
    LaunchURL().clear();
    if (url.empty())
    {
        const char* env = getenv("VK_UIKIT_LAUNCH_URL");
        url = env ? env : "";
    }
    if (url.empty())
        return;
    UIOpenURLContext* context = new UIOpenURLContext(url.c_str());
    options->AddURLContext(context);
    context->Release();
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
