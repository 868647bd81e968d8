// The extension "VknReview" and its Lua module vknreview: the store's review
// prompt on systems that have it.

#include <assert.h>
#include <stdlib.h>

// Shows the system's store review prompt, but only where the system version reaches the minimum.
// The Lua functions are thin wrappers, and the request repeats the version check itself, so a
// script may call it without asking first. The initialise callback adds both to one Lua module.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "extension/extension.h"
#include "storekit/storekit.h"
#include "uikit/device.h"

namespace
{
    const char MINIMUM_SYSTEM_VERSION[] = "10.3";

    // Dotted versions compared number by number ("10.10" > "10.3"); missing
    // parts count as 0.
    int CompareVersions(const char* a, const char* b)
    {
        // For "10.10" against "10.3" the first round reads 10 twice and steps past the dots; the
        // second reads 10 and 3 and returns 1.
        while (*a || *b)
        {
            char* end_a;
            char* end_b;
            long x = strtol(a, &end_a, 10);
            long y = strtol(b, &end_b, 10);
            if (x != y)
                return x < y ? -1 : 1;
            a = *end_a == '.' ? end_a + 1 : end_a;
            b = *end_b == '.' ? end_b + 1 : end_b;
            // Neither side stopped at a dot. Without this break, trailing text such as "10b" on
            // both sides would loop forever, as strtol could not move past it.
            if (a == end_a && b == end_b)
                break;
        }
        return 0;
    }
}

bool VknReview_isSupported()
{
    return CompareVersions(UIKit::DeviceSystemVersion(), MINIMUM_SYSTEM_VERSION) >= 0;
}

void VknReview_requestReview()
{
    if (VknReview_isSupported())
        SKStoreReviewControllerRequestReview();
}

namespace
{
    int IsSupported(lua_State* L)
    {
        lua_pushboolean(L, VknReview_isSupported());
        return 1;
    }

    int RequestReview(lua_State*)
    {
        VknReview_requestReview();
        return 0;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"isSupported", IsSupported},
        {"requestReview", RequestReview},
        {0, 0},
    };

    ExtensionResult InitializeReview(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        int top = lua_gettop(L);
        luaL_register(L, "vknreview", MODULE_FUNCTIONS);
        lua_pop(L, 1);
        assert(top == lua_gettop(L));
        (void)top;
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_ReviewDesc;

void VknReview()
{
    ExtensionRegister(&g_ReviewDesc, sizeof(g_ReviewDesc), "VknReview", ExtensionAppInitializeNothing, 0, InitializeReview, 0, 0, 0);
}
