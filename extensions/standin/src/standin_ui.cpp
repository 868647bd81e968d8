// Test controls of the UI stand-ins: URL schemes, alerts, browsers, icons. Main thread (Lua).

#include "standin_ui.h"

#include <ctype.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

extern "C"
{
#include <lauxlib.h>
}

#include "dlib/log.h"
#include "foundation/foundation.h"
#include "safariservices/safari_view_controller.h"
#include "script/script_fields.h"
#include "storekit/store_product_view.h"
#include "uikit/alert.h"
#include "uikit/application.h"

namespace dmStandin
{
    namespace
    {
        // The hook's callbacks carry no data of their own, so the allowed schemes and the opened
        // URLs are shared through one global of this type.
        struct URLTable
        {
            std::set<std::string>    m_Schemes;
            std::vector<std::string> m_Opened;
        };

        URLTable g_URLs;

        bool CanOpen(void*, const char* url)
        {
            // Both sides go through UIKit::URLScheme, here and when the set is filled, so they
            // compare in the same form.
            return g_URLs.m_Schemes.count(UIKit::URLScheme(url)) != 0;
        }

        void Open(void*, const char* url)
        {
            g_URLs.m_Opened.push_back(url);
        }

        void PushTexts(lua_State* L, const std::vector<std::string>& texts)
        {
            lua_newtable(L);
            for (size_t i = 0; i < texts.size(); ++i)
            {
                lua_pushstring(L, texts[i].c_str());
                lua_rawseti(L, -2, (int)i + 1);
            }
        }
    }

    // Replaces the allowed schemes but keeps the URLs recorded so far. The list ends at the first
    // nil, so {"a", nil, "b"} allows only "a". OpenedURLs has nothing from the hook until this has
    // been called.
    int SetURLSchemes(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TTABLE);
        g_URLs.m_Schemes.clear();
        for (int i = 1;; ++i)
        {
            lua_rawgeti(L, 1, i);
            if (lua_isnil(L, -1))
            {
                lua_pop(L, 1);
                break;
            }
            // URLScheme takes a URL, so the bare name gets a colon: "https" is passed as "https:".
            g_URLs.m_Schemes.insert(UIKit::URLScheme((std::string(luaL_checkstring(L, -1)) + ":").c_str()));
            lua_pop(L, 1);
        }
        UIKit::URLHook hook = {CanOpen, Open, 0};
        UIKit::SetURLHook(&hook);
        return 0;
    }

    int OpenedURLs(lua_State* L)
    {
        PushTexts(L, g_URLs.m_Opened);
        return 1;
    }

    // Returns nil when no alert is presented; otherwise its title, message and button titles, the
    // last in the order of the alert's actions.
    int Alert(lua_State* L)
    {
        UIAlertController* alert = UIKitStandinPresentedAlert();
        if (!alert)
        {
            lua_pushnil(L);
            return 1;
        }
        lua_newtable(L);
        dmScript::SetField(L, "title", alert->Title().c_str());
        dmScript::SetField(L, "message", alert->Message().c_str());
        std::vector<std::string> buttons;
        for (UIAlertAction* action : alert->Actions())
            buttons.push_back(action->Title());
        PushTexts(L, buttons);
        lua_setfield(L, -2, "buttons");
        return 1;
    }

    // Presses at once when the second argument is "calling", and otherwise through the main queue.
    // A missing button is logged rather than raised, as a queued press has no Lua caller left to
    // receive an error.
    int PressAlertButton(lua_State* L)
    {
        std::string title = luaL_checkstring(L, 1);
        bool now = lua_isstring(L, 2) && strcmp(lua_tostring(L, 2), "calling") == 0;
        // title is captured by value because a queued press runs after this function's locals are
        // gone.
        std::function<void()> press = [title] {
            if (!UIKitStandinPressAlertButton(title.c_str()))
                LogInternal(LOG_SEVERITY_ERROR, "STANDIN", "No alert button \"%s\" to press", title.c_str());
        };
        if (now)
            press();
        else
            DispatchAsyncMain(press);
        return 0;
    }

    int RaiseNextBrowser(lua_State* L)
    {
        SFSafariStandinRaiseNext(luaL_checkstring(L, 1), luaL_checkstring(L, 2));
        return 0;
    }

    int Browsers(lua_State* L)
    {
        std::vector<std::string> urls;
        for (uint32_t i = 0; i < SFSafariStandinBrowserCount(); ++i)
            urls.push_back(SFSafariStandinBrowserURL(i));
        PushTexts(L, urls);
        return 1;
    }

    int AlternateIcon(lua_State* L)
    {
        const char* name = UIKit::ApplicationAlternateIconName();
        if (name)
            lua_pushstring(L, name);
        else
            lua_pushnil(L);
        return 1;
    }

    // Returns two values: whether a controller instance responds to the selector, and the type
    // string of the added method, or nil when there is none.
    int StoreViewMethod(lua_State* L)
    {
        const char* selector = luaL_checkstring(L, 1);
        SKStoreProductViewController probe;
        lua_pushboolean(L, probe.RespondsToSelector(selector));
        const char* types = SKStoreProductViewController::AddedMethodTypes(selector);
        if (types)
            lua_pushstring(L, types);
        else
            lua_pushnil(L);
        return 2;
    }
}
