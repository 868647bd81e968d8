#ifndef STANDIN_UI_H
#define STANDIN_UI_H

// The user-interface stand-ins' part of the standin module: URL opening,
// alerts, in-app browsers, the icon and the store view's methods.

extern "C"
{
#include <lua.h>
}

namespace dmStandin
{
    // standin.set_url_schemes({scheme, ...}): URLs of these schemes (any
    // case) can be opened; the opened ones are recorded
    int SetURLSchemes(lua_State* L);
    // standin.opened_urls() -> {url, ...}
    int OpenedURLs(lua_State* L);
    // standin.alert() -> {title =, message =, buttons = {title, ...}} or nil
    int Alert(lua_State* L);
    // standin.press_alert_button(title [, "calling"]): on the next run-loop
    // turn, as a tap, or with "calling" before the call returns
    int PressAlertButton(lua_State* L);
    // standin.browsers() -> {url, ...} of the in-app browsers made
    int Browsers(lua_State* L);
    // standin.raise_next_browser(name, reason): the next in-app browser of a
    // web URL raises that platform exception
    int RaiseNextBrowser(lua_State* L);
    // standin.alternate_icon() -> name or nil
    int AlternateIcon(lua_State* L);
    // standin.store_view_method(selector) -> answers, added type encoding or nil
    int StoreViewMethod(lua_State* L);
}

#endif
