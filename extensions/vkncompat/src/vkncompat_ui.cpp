// Native alerts with button callbacks, URL opening in the system or the
// in-app browser, the settings page, the remote-registration state, the
// alternate icon and the store-view method patch.

#include <ctype.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

// Backs the module's Lua functions for alerts, URLs, notifications, settings and icons with UIKit,
// SafariServices and StoreKit calls. An alert button never enters Lua directly: its action pushes
// a shared callback onto g_ButtonCallbacks, and the callback runs when
// InvokeShowNativeAlertWindowCallbacks flushes that queue, or is dropped by
// ClearShowNativeAlertWindowCallbacks. The in-app browser is kept in g_Browser between opening and
// closing, and falls back to the system when it can't be used. Text from scripts that must be a
// URL or an icon name is checked before it reaches the platform.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "dlib/thread_queue.h"
#include "foundation/foundation.h"
#include "ravix_lua_callback.h"
#include "safariservices/safari_view_controller.h"
#include "storekit/store_product_view.h"
#include "uikit/alert.h"
#include "uikit/application.h"
#include "uikit/device.h"
#include "uikit/notifications.h"
#include "uikit/shell_uikit.h"

#include "vkncompat.h"

#define LOG_DOMAIN "VKNCOMPAT"

namespace
{
    // Shared because the pointer is copied into the std::function, the button's block and the
    // queue, while the Lua callback itself must exist once.
    typedef std::shared_ptr<ravix::Lua::Callback> SharedCallback;

    struct WindowParams
    {
        std::string m_Title;
        std::string m_Message;
        std::string m_ConfirmText;
        std::string m_CancelText;
    };

    dmThreadQueue<SharedCallback> g_ButtonCallbacks;
    // Owning reference, changed only through objc_storeStrong: set by OpenURLInAppBrowser_Impl,
    // cleared by CloseInAppBrowser.
    SFSafariViewController* g_Browser = 0;

    // For callbacks invoked without arguments: nothing is pushed, and the 0 returned says so.
    class NoParams : public ravix::Lua::CallbackParams
    {
    public:
        int32_t PushToStack(lua_State*) override { return 0; }
    };

    // An action that queues the callback for the next update.
    std::function<void()> QueueingAction(lua_State* L, int index)
    {
        // The Lua function is captured now, while it is still at this stack index; pressing the
        // button later only queues the pointer.
        SharedCallback callback = std::make_shared<ravix::Lua::Callback>(L, index);
        return [callback] { g_ButtonCallbacks.Push(callback); };
    }

    // Null when there is no key window or it has no root controller, so callers test the result.
    UIViewController* KeyRootViewController()
    {
        UIWindow* window = UIKitKeyWindow();
        return window ? window->RootViewController() : 0;
    }

    void ShowNativeAlert(const WindowParams& params, const std::function<void()>& on_confirm,
                         const std::function<void()>& on_cancel)
    {
        UIAlertController* alert = UIAlertController::AlertControllerWithTitle(params.m_Title.c_str(), params.m_Message.c_str(),
                                                                              UIAlertControllerStyleAlert);
        // An empty text means an alert with the confirm button alone.
        if (!params.m_CancelText.empty())
        {
            // The action is captured by value: the press comes after ShowNativeAlertWindow has
            // returned and its locals are gone.
            alert->AddAction(UIAlertAction::ActionWithTitle(params.m_CancelText.c_str(), UIAlertActionStyleCancel,
                                                            [on_cancel](UIAlertAction*) { if (on_cancel) on_cancel(); }));
        }
        alert->AddAction(UIAlertAction::ActionWithTitle(params.m_ConfirmText.c_str(), UIAlertActionStyleDefault,
                                                        [on_confirm](UIAlertAction*) { if (on_confirm) on_confirm(); }));
        // With no controller to present on, the alert isn't shown and neither action is ever
        // queued.
        if (UIViewController* root = KeyRootViewController())
            root->PresentViewController(alert, true, 0);
    }

    // What the platform's URL parser takes: printable ASCII without blanks
    // and the characters URLs must escape.
    bool IsValidURL(const char* url)
    {
        if (!url[0])
            return false;
        // Read as unsigned, so bytes from 0x80 up compare as large values and are refused instead
        // of turning negative. "a b" fails on its blank, 0x20, while "a%20b" passes.
        for (const unsigned char* c = (const unsigned char*)url; *c; ++c)
            if (*c <= 0x20 || *c >= 0x7f || strchr("\"<>\\^`{|}", *c))
                return false;
        return true;
    }

    bool OpenURL_Impl(const char* url)
    {
        if (!IsValidURL(url))
            return false;
        UIKit::ApplicationOpenURL(url);
        // The result tells whether the system can open the URL, not whether the request above
        // succeeded.
        return UIKit::ApplicationCanOpenURL(url);
    }

    bool OpenURLInAppBrowser_Impl(const char* url)
    {
        if (!IsValidURL(url))
            return false;
        UIViewController* root = KeyRootViewController();
        std::string scheme = UIKit::URLScheme(url);
        // SFSafariViewController accepts only http and https; another scheme, such as mailto, goes
        // to the system.
        if (!root || (scheme != "http" && scheme != "https"))
            return OpenURL_Impl(url);
        SFPlatformException raised;
        SFSafariViewController* browser = SFSafariViewController::InitWithURL(url, &raised);
        if (!browser)
        {
            // A null browser without an exception name falls back silently; only a raised
            // exception is logged.
            if (!raised.m_Name.empty())
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "OpenURLInAppBrowser: SFSafariViewController failed (%s): %s",
                            raised.m_Name.c_str(), raised.m_Reason.c_str());
            return OpenURL_Impl(url);
        }
        // an earlier browser is replaced, not dismissed
        objc_storeStrong(&g_Browser, browser);
        // The store took its own reference, so the one from InitWithURL is given back and
        // g_Browser remains the owner.
        browser->Release();
        root->PresentViewController(g_Browser, true, 0);
        return true;
    }

    // Completion handler of SetAlternateIcon; a null error means the icon was changed.
    void IconChanged(const char* error)
    {
        if (error)
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "SetAlternateIcon failed: %s", error);
    }

    bool IsValidUTF8(const char* text)
    {
        const unsigned char* s = (const unsigned char*)text;
        while (*s)
        {
            // Number of continuation bytes announced by the lead byte: 0xE2 >> 4 is 14, so two
            // follow. A stray continuation byte such as 0x80 matches no pattern and gives -1.
            int extra = *s < 0x80 ? 0 : (*s >> 5) == 6 ? 1 : (*s >> 4) == 14 ? 2 : (*s >> 3) == 30 ? 3 : -1;
            if (extra < 0)
                return false;
            // A sequence cut short stops at the terminating zero, which is no continuation byte,
            // so nothing past the end is read.
            for (int i = 1; i <= extra; ++i)
                if ((s[i] & 0xc0) != 0x80)
                    return false;
            s += extra + 1;
        }
        return true;
    }

    // Body for the methods PatchMissedApi adds: receiving the message is all that is needed.
    void ImpNothing(NSObject*, NSInvocation*) {}
}

namespace Vkncompat
{
    int ShowNativeAlertWindow(lua_State* L)
    {
        // lua_isstring also accepts numbers, which lua_tostring converts below.
        if (lua_gettop(L) < 1 || !lua_isstring(L, 1))
        {
            lua_pushstring(L, "window title is missing");
            return lua_error(L);
        }
        if (lua_gettop(L) < 2 || !lua_isstring(L, 2))
        {
            lua_pushstring(L, "window message is missing");
            return lua_error(L);
        }
        WindowParams params;
        params.m_Title = lua_tostring(L, 1);
        params.m_Message = lua_tostring(L, 2);
        params.m_ConfirmText = luaL_optstring(L, 4, "OK");
        // A missing or nil fifth argument becomes the empty text that leaves out the cancel
        // button.
        params.m_CancelText = luaL_optstring(L, 5, "");
        std::function<void()> on_confirm = QueueingAction(L, 3);
        std::function<void()> on_cancel;
        // The cancel callback at index 6 is looked at only when a cancel text was given.
        if (lua_gettop(L) >= 5 && !lua_isnil(L, 5))
            on_cancel = QueueingAction(L, 6);
        ShowNativeAlert(params, on_confirm, on_cancel);
        return 0;
    }

    // Callbacks run, and are released, with the queue's lock released: a
    // button pressed from inside one queues at once. Those wait for the next
    // update.
    void InvokeShowNativeAlertWindowCallbacks()
    {
        g_ButtonCallbacks.Flush(
            [](SharedCallback& callback)
            {
                NoParams params;
                callback->invoke(params);
                callback.reset();
            });
    }

    // Discards queued presses without running them: they are moved into a local vector and
    // released when it goes out of scope.
    void ClearShowNativeAlertWindowCallbacks()
    {
        std::vector<SharedCallback> taken;
        g_ButtonCallbacks.TakeAll(&taken);
    }

    int OpenURL(lua_State* L)
    {
        lua_pushboolean(L, OpenURL_Impl(luaL_checkstring(L, 1)));
        return 1;
    }

    int OpenInAppBrowser(lua_State* L)
    {
        lua_pushboolean(L, OpenURLInAppBrowser_Impl(luaL_checkstring(L, 1)));
        return 1;
    }

    int CloseInAppBrowser(lua_State*)
    {
        if (!g_Browser)
            return 0;
        // Dismissed first, since the store below gives up the reference this call goes through.
        g_Browser->DismissViewController(true, 0);
        objc_storeStrong(&g_Browser, (SFSafariViewController*)0);
        return 0;
    }

    int ArePushNotificationsEnabled(lua_State* L)
    {
        lua_pushboolean(L, UIKit::ApplicationIsRegisteredForRemoteNotifications());
        return 1;
    }

    int OpenAppNotificationsSettings(lua_State*)
    {
        UIKit::ApplicationOpenURL(UIApplicationOpenSettingsURLString);
        return 0;
    }

    int SetAlternateIcon(lua_State* L)
    {
        // Nil or no argument passes a null name, which UIKit takes as the primary icon.
        const char* name = lua_isnoneornil(L, 1) ? 0 : luaL_checkstring(L, 1);
        if (name && !IsValidUTF8(name))
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "SetAlternateIcon: invalid UTF-8 in icon name");
            // Scripts get no result in either case; failures show only in the log.
            return 0;
        }
        UIKit::ApplicationSetAlternateIconName(name, IconChanged);
        return 0;
    }

    int PatchMissedApi(lua_State*)
    {
        // Only versions from 15.7 up to, but not including, 16.0 go on: 15.7.1 is patched, 15.6
        // and 16.0 are not.
        if (!UIKit::DeviceSystemVersionAtLeast(15, 7, 0) || UIKit::DeviceSystemVersionAtLeast(16, 0, 0))
            return 0;
        SKStoreProductViewController probe;
        // Asking first keeps an implementation the class already has. The encoding "v@:" is a void
        // method with just self and the selector; "v@:@" below adds one object argument.
        if (!probe.RespondsToSelector("appWillTerminate"))
            SKStoreProductViewController::AddMethod("appWillTerminate", ImpNothing, "v@:");
        if (!probe.RespondsToSelector("sceneDisconnected:"))
            SKStoreProductViewController::AddMethod("sceneDisconnected:", ImpNothing, "v@:@");
        return 0;
    }
}
