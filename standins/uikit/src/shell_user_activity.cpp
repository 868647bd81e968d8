// What scenes are opened with and continue: URLs and user activities.

#include <stdlib.h>

#include "uikit/user_activity.h"

#include "shell_state.h"

// Puts user activities into a connecting scene's options and sends later ones to the scene's
// delegate. The options retain what is added here, and ReleaseOpenedWith drops those references
// along with the URL contexts'. It leaves the lists as they are, so it must run once per options
// object.
void UISceneConnectionOptions::AddUserActivity(NSUserActivity* activity)
{
    activity->Retain();
    m_UserActivities.push_back(activity);
}

namespace dmUIKitStandin
{
    void ReleaseOpenedWith(UISceneConnectionOptions* options)
    {
        for (UIOpenURLContext* context : options->URLContexts())
            context->Release();
        for (NSUserActivity* activity : options->UserActivities())
            activity->Release();
    }

    void GiveLaunchActivity(UISceneConnectionOptions* options)
    {
        static bool given = false;
        if (given)
            return;
        // Set before the variable is read, so a first scene without a launch activity still uses
        // up the turn.
        given = true;
        const char* activity_url = getenv("VK_UIKIT_LAUNCH_ACTIVITY_URL");
        if (activity_url && activity_url[0])
        {
            NSUserActivity* activity = new NSUserActivity(NSUserActivityTypeBrowsingWeb, activity_url);
            options->AddUserActivity(activity);
            activity->Release();
        }
    }

    void DeliverUserActivity(UIScene* scene, const char* url)
    {
        NSObject* delegate = scene->Delegate();
        const char* selector = "scene:continueUserActivity:";
        // A scene without a delegate, or whose delegate lacks the method, drops the activity
        // silently.
        if (!delegate || !delegate->RespondsToSelector(selector))
            return;
        NSUserActivity* activity = new NSUserActivity(NSUserActivityTypeBrowsingWeb, url);
        objc_send(delegate, selector, (intptr_t)scene, (intptr_t)activity);
        activity->Release();
    }
}
