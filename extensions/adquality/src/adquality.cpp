// The extension "AdQuality" and its Lua module ad_quality: starts the
// ad-quality monitoring SDK and logs its answer. Scripts are not told.

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "adqualitysdk/ad_quality_sdk.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"

namespace dmAdQuality
{
    const char LOG_DOMAIN[] = "ADQUALITY";
    const int32_t SDK_LOG_LEVEL = 3;

    // Called by the SDK on a thread of its choice; only logs.
    class AdQualityInitDelegate : public AdQualitySdk::InitDelegate
    {
    public:
        void DidInitialize() override
        {
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "AdQuality SDK initialized successfully");
        }

        void DidFailToInitialize(int32_t code, const char* message) override
        {
            // The SDK may give no message; a null pointer must not reach %s, so code -3 without
            // one is logged as "failed: -3, message: unknown error".
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "AdQuality SDK initialization failed: %d, message: %s", (int)code,
                        message ? message : "unknown error");
        }
    };

    // Created on the first start, kept for the rest of the run.
    AdQualityInitDelegate* g_InitDelegate = 0;

    void Start(const char* app_key, const char* user_id)
    {
        LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "AdQuality initialization");
        // Later starts reuse the same delegate. It is not freed here, because the SDK's answer can
        // arrive after this function has returned.
        if (!g_InitDelegate)
            g_InitDelegate = new AdQualityInitDelegate();
        AdQualitySdk::Configuration configuration;
        configuration.m_UserId = user_id;
        configuration.m_Delegate = g_InitDelegate;
        configuration.m_TestMode = false;
        configuration.m_LogLevel = SDK_LOG_LEVEL;
        AdQualitySdk::AdQuality::SharedInstance()->Initialize(app_key, configuration);
        // Logged as soon as the call returns, whatever its outcome; the real answer is the
        // delegate's line, which can come before or after this one.
        LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "AdQuality is initialized");
    }

    // ad_quality.init(app_key, user_id)
    int Init(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // luaL_checkstring raises a Lua error for a missing or unsuitable argument, so Start runs
        // only with two non-null strings. Numbers are accepted and converted.
        const char* app_key = luaL_checkstring(L, 1);
        const char* user_id = luaL_checkstring(L, 2);
        Start(app_key, user_id);
        return 0;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"init", Init},
        {0, 0},
    };

    ExtensionResult AppInitialize(ExtensionAppParams*)
    {
        // The game test counts this line once with its WARNING severity, so changing the level or
        // the text breaks that test.
        LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Registered %s Extension\n", "ad_quality");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult Initialize(ExtensionParams* params)
    {
        lua_State* L = params->m_L;
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "ad_quality", MODULE_FUNCTIONS);
        // luaL_register leaves the module table on the stack; the pop brings back the height that
        // the stack check expects.
        lua_pop(L, 1);
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_AdQualityDesc;

void AdQuality()
{
    // No finalise callback is given, so the delegate outlives the Lua state; that works because it
    // only logs and holds nothing of Lua.
    ExtensionRegister(&g_AdQualityDesc, sizeof(g_AdQualityDesc), "AdQuality", dmAdQuality::AppInitialize, 0, dmAdQuality::Initialize, 0, 0,
                      0);
}
