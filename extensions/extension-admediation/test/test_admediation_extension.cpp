// The extension's set-up over the engine window's root view: one plugin per
// set-up, whatever the number of initialises, and the platform layer's text
// checks in front of a live plugin.

#include <gtest/gtest.h>

// Lua's own headers give their functions no C linkage, so a C++ file has to wrap the includes for
// the calls below to link.
extern "C"
{
#include <lauxlib.h>
#include <lualib.h>
}

#include "admediation_platform.h"
#include "am_vorkan_plugin.h"
#include "captured_log.h"
#include "dlib/configfile.h"
#include "extension/extension.h"
#include "vwin_test_state.h"

// Declared by hand and called before any dmExtension call in the suite.
void AdMediationExt();

// Each test gets a fresh window, configuration, Lua state and parameter block. The fixture owns
// them all: m_Params only borrows m_Config and m_L, so both must outlive the last dmExtension call
// that is given m_Params.
class AdMediationExtensionTest : public ::testing::Test
{
protected:
    // Runs once for the suite, so AdMediationExt is not repeated while SetUp and TearDown rebuild
    // everything else.
    static void SetUpTestSuite()
    {
        AdMediationExt();
    }

    void SetUp() override
    {
        AdMediationSdk::StandinReset();
        m_Window = (new UIWindow())->InitWithWindowScene(0);
        m_Controller = new UIViewController();
        m_Window->SetRootViewController(m_Controller);
        vwintest::SetUIWindow(m_Window);
        const char settings[] = "[admediation]\nversion = 2.5.0\n";
        // The length leaves out the terminating zero of the array, so the parser sees the text
        // alone.
        ASSERT_EQ(dmConfigFile::RESULT_OK, dmConfigFile::LoadFromBuffer("game.project", settings, sizeof(settings) - 1, 0, 0, &m_Config));
        m_L = luaL_newstate();
        luaL_openlibs(m_L);
        // The defaults go in first and the two handles after them.
        ExtensionParamsInitialize(&m_Params);
        m_Params.m_ConfigFile = m_Config;
        m_Params.m_L = m_L;
    }

    void TearDown() override
    {
        // Finalising comes first because the extension was handed the Lua state and the
        // configuration, which are closed and deleted just below.
        dmExtension::Finalize(&m_Params);
        ExtensionParamsFinalize(&m_Params);
        lua_close(m_L);
        dmConfigFile::Delete(m_Config);
        vwintest::SetUIWindow(0);
        m_Controller->Release();
        m_Window->Release();
        // One main-loop turn after the releases lets work queued to the main thread run inside
        // this test and not in the next one.
        NSRunLoopRunMainTurn();
    }

    UIWindow*         m_Window;
    UIViewController* m_Controller;
    dmConfigFile::HConfig m_Config;
    lua_State*        m_L;
    ExtensionParams   m_Params;
};

TEST_F(AdMediationExtensionTest, SecondInitialiseBuildsNoSecondPlugin)
{
    ASSERT_EQ(EXTENSION_RESULT_OK, dmExtension::Initialize(&m_Params));
    AMVorkanPlugin* first = dmAdMediation::GetPlugin();
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(EXTENSION_RESULT_OK, dmExtension::Initialize(&m_Params));
    // The first plugin is still live here, so an equal address means the very same object and not
    // a new one at a reused address.
    EXPECT_EQ(first, dmAdMediation::GetPlugin());
    // the module is there both times; the version setting reaches the SDK
    lua_getglobal(m_L, "admediation");
    EXPECT_TRUE(lua_istable(m_L, -1));
    lua_pop(m_L, 1);
    dmAdMediation::Initialize("key");
    EXPECT_EQ("2.5.0", AdMediationSdk::StandinObserve().m_LastConfiguration.m_PluginVersion);
    EXPECT_EQ(1u, AdMediationSdk::StandinObserve().m_Initializations);

    // after a finalise the next initialise builds a new one
    dmExtension::Finalize(&m_Params);
    EXPECT_EQ(nullptr, dmAdMediation::GetPlugin());
    ASSERT_EQ(EXTENSION_RESULT_OK, dmExtension::Initialize(&m_Params));
    // Checked for presence only, since a new plugin may get the address of the old one.
    EXPECT_NE(nullptr, dmAdMediation::GetPlugin());
}

TEST_F(AdMediationExtensionTest, BadTextsNeverReachThePlugin)
{
    ASSERT_EQ(EXTENSION_RESULT_OK, dmExtension::Initialize(&m_Params));
    ASSERT_NE(nullptr, dmAdMediation::GetPlugin());
    AdMediationSdk::StandinScenario scenario = AdMediationSdk::StandinGetScenario();
    // Callbacks on the calling thread let the SDK finish inside Initialize, so IsInitialized holds
    // on the next line without a main-loop turn.
    scenario.m_CallbackThread = DISPATCH_CALLING_THREAD;
    AdMediationSdk::StandinSetScenario(scenario);
    dmAdMediation::Initialize("key");
    ASSERT_TRUE(dmAdMediation::IsInitialized());

    CapturedLog log;
    // Byte 0xff occurs in no UTF-8 text, and the position is null. Both faults are logged by the
    // one call, so the checks do not stop at the first.
    dmAdMediation::CreateBanner("\xff", 0);
    EXPECT_EQ(1, log.Count("ERROR:ADMEDIATIONEXT: AdMediation banner ad unit ID must be valid UTF-8"));
    EXPECT_EQ(1, log.Count("ERROR:ADMEDIATIONEXT: AdMediation banner position cannot be null"));
    EXPECT_FALSE(dmAdMediation::IsInterstitialReady(0));
    EXPECT_EQ(1, log.Count("ERROR:ADMEDIATIONEXT: AdMediation interstitial ad unit ID cannot be null"));
    // Byte 0xc3 opens a two-byte sequence that the end of the text cuts off.
    dmAdMediation::SetMRecExtraParameter("m", "key", "\xc3");
    EXPECT_EQ(1, log.Count("ERROR:ADMEDIATIONEXT: AdMediation MREC extra parameter value must be valid UTF-8"));
    // Valid JSON, but an array: it is refused at its first character, hence offset 0.
    dmAdMediation::TrackEvent("level_up", "[1, 2]");
    EXPECT_EQ(1, log.Count("ERROR:ADMEDIATIONEXT: AdMediation event parameters must be a JSON object: expected an object at offset 0"));
    std::vector<std::string> calls = AdMediationSdk::StandinObserve().m_Calls;
    // The one recorded call is the initialise from above, so none of the refused calls got as far
    // as the SDK.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("initialize key", calls[0]);

    // good texts go through
    dmAdMediation::TrackEvent("level_up", "{\"level\": 3, \"hero\": \"wiz\\u00e4rd\", \"items\": [1, 2]}");
    dmAdMediation::CreateBanner("banner", "top_center");
    calls = AdMediationSdk::StandinObserve().m_Calls;
    // A lower bound, because only the entries at 1 and 2 matter here; it also guards the two reads
    // below.
    ASSERT_LE(3u, calls.size());
    EXPECT_EQ("track level_up hero=wiz\xc3\xa4rd,items=[1, 2],level=3", calls[1]);
    EXPECT_EQ("adview.create banner BANNER", calls[2]);
}
