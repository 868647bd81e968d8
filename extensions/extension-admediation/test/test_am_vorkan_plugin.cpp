// The plugin over the SDK stand-in: the state machine, the hop to the main
// thread, test devices, late completions after destroy, and the platform
// layer's argument checks.

#include <thread>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "admediation_platform.h"
#include "am_vorkan_plugin.h"
#include "oslog/oslog.h"

namespace
{
    // Exercises AMVorkanPlugin through its public calls, with a fresh plugin and view for each
    // fixture test and the SDK replaced by a scripted one. SDK completions wait on the main queue,
    // so nothing finishes until a test runs a main loop turn; that gap is where the intermediate
    // states are checked. Results are read back from the plugin, from what the SDK observed and
    // from log line counts. The last two tests need no fixture: one checks a static mapping, the
    // other calls the platform functions while no plugin exists.
    const char* INITIALIZED_LINE = "[AdMediationSdk] [AMVorkanPlugin] SDK initialized";
    const char* TEST_IDS_LINE = "[AdMediationSdk] [AMVorkanPlugin] Test device advertising identifiers must be set before SDK initialization";

    class PluginTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            AdMediationSdk::StandinReset();
            AdMediationSdk::StandinScenario scenario;
            AdMediationSdk::StandinDefaultScenario(&scenario);
            // Queues the completion instead of running it inside Initialize, so a test can see
            // STATE_INITIALIZING and can destroy the plugin before the completion arrives.
            scenario.m_CallbackThread = DISPATCH_MAIN_QUEUE;
            scenario.m_Configuration = {"", 3, 1, true};
            AdMediationSdk::StandinSetScenario(scenario);
            m_View = new UIView();
            m_View->InitWithFrame(CGRect{{0, 0}, {390, 844}});
            m_Plugin = new AMVorkanPlugin(m_View);
        }

        void TearDown() override
        {
            // Some tests have already destroyed the plugin, so this relies on Destroy being
            // repeatable. The loop turn after Release drains a completion still queued, which
            // would otherwise run during the next test.
            m_Plugin->Destroy();
            m_Plugin->Release();
            NSRunLoopRunMainTurn();
            m_View->Release();
        }

        UIView*         m_View;
        AMVorkanPlugin* m_Plugin;
    };
}

TEST_F(PluginTest, InitializesOnceWhenTheCompletionHasRun)
{
    // The log count carries over between tests, so it is compared with this starting value rather
    // than with zero.
    uint32_t logged = OSLogStandinCount(INITIALIZED_LINE);
    m_Plugin->Initialize("1.2.3", "key");
    EXPECT_EQ(AMVorkanPlugin::STATE_INITIALIZING, m_Plugin->GetState());
    EXPECT_FALSE(m_Plugin->IsInitialized());
    EXPECT_FALSE(m_Plugin->HasSupportedCMP());
    // The second call comes while the first is still pending. One initialization and the key
    // "key", not "other", show that it had no effect.
    m_Plugin->Initialize("1.2.3", "other");
    NSRunLoopRunMainTurn();
    EXPECT_TRUE(m_Plugin->IsInitialized());
    EXPECT_EQ(logged + 1, OSLogStandinCount(INITIALIZED_LINE));
    AdMediationSdk::StandinObservation seen = AdMediationSdk::StandinObserve();
    EXPECT_EQ(1u, seen.m_Initializations);
    EXPECT_EQ("key", seen.m_LastConfiguration.m_SdkKey);
    EXPECT_EQ("1.2.3", seen.m_LastConfiguration.m_PluginVersion);
    EXPECT_TRUE(seen.m_LastConfiguration.m_TestDeviceAdvertisingIdentifiers.empty());
    // a configuration without a country still carries the key
    EXPECT_EQ("{\"countryCode\":\"\",\"appTrackingStatus\":3,\"consentFlowUserGeography\":1,\"isTestModeEnabled\":true}",
              m_Plugin->InitializationMessage().Json());
    m_Plugin->Destroy();
    EXPECT_FALSE(m_Plugin->IsInitialized());
    EXPECT_EQ("{}", m_Plugin->InitializationMessage().Json());
}

TEST_F(PluginTest, LateCompletionAfterDestroyIsIgnored)
{
    uint32_t logged = OSLogStandinCount(INITIALIZED_LINE);
    m_Plugin->Initialize("0.0.0", "key");
    m_Plugin->Destroy();
    m_Plugin->Destroy();
    // Only now does the queued completion run, after two Destroy calls. It must neither move the
    // state out of STATE_DESTROYED nor log the initialized line.
    NSRunLoopRunMainTurn();
    EXPECT_EQ(AMVorkanPlugin::STATE_DESTROYED, m_Plugin->GetState());
    EXPECT_EQ(logged, OSLogStandinCount(INITIALIZED_LINE));
    EXPECT_EQ("{}", m_Plugin->InitializationMessage().Json());
}

TEST_F(PluginTest, TestDevicesOnlyBeforeInitialization)
{
    uint32_t refused = OSLogStandinCount(TEST_IDS_LINE);
    m_Plugin->SetTestDeviceAdvertisingIds({"a", "b"});
    m_Plugin->Initialize("0.0.0", "key");
    // Refused although the completion has not run yet: starting initialization is enough to close
    // the window for test devices.
    m_Plugin->SetTestDeviceAdvertisingIds({"c"});
    EXPECT_EQ(refused + 1, OSLogStandinCount(TEST_IDS_LINE));
    std::vector<std::string> expected = {"a", "b"};
    EXPECT_EQ(expected, AdMediationSdk::StandinObserve().m_LastConfiguration.m_TestDeviceAdvertisingIdentifiers);
    m_Plugin->Destroy();
    m_Plugin->SetTestDeviceAdvertisingIds({"d"});
    // After Destroy the call is dropped silently, so the count stays at the one refusal logged for
    // "c".
    EXPECT_EQ(refused + 1, OSLogStandinCount(TEST_IDS_LINE));
}

TEST_F(PluginTest, SettingsReachTheSdkUntilDestroyed)
{
    m_Plugin->SetMuted(true);
    m_Plugin->SetVerboseLoggingEnabled(true);
    m_Plugin->SetHasUserConsent(true);
    m_Plugin->SetConsentFlowDebugUserGeography("gdpr");
    m_Plugin->SetPrivacyPolicyURL("not a url");
    EXPECT_TRUE(m_Plugin->IsMuted());
    EXPECT_TRUE(m_Plugin->IsVerboseLoggingEnabled());
    EXPECT_TRUE(m_Plugin->HasUserConsent());
    AdMediationSdk::Settings& settings = AdMediationSdk::Sdk::Shared()->GetSettings();
    EXPECT_EQ(1, settings.m_TermsAndPrivacyPolicyFlow.m_DebugUserGeography);
    // Text that is no URL leaves the policy URL empty instead of being passed on.
    EXPECT_EQ("", settings.m_TermsAndPrivacyPolicyFlow.m_PrivacyPolicyURL);
    m_Plugin->Destroy();
    m_Plugin->SetMuted(false);
    EXPECT_FALSE(m_Plugin->IsMuted());
    // The plugin reports false once destroyed, while the SDK keeps the true set earlier:
    // SetMuted(false) never got through.
    EXPECT_TRUE(settings.m_Muted);
    // Consent and settings belong to the shared SDK object and outlive the plugin, so they are put
    // back for later tests.
    AdMediationSdk::SetHasUserConsent(false);
    settings = AdMediationSdk::Settings();
}

TEST_F(PluginTest, QueriesFromAnotherThreadWaitForTheMainThread)
{
    m_Plugin->Initialize("0.0.0", "key");
    NSRunLoopRunMainTurn();
    std::atomic<int> answer(-1);
    std::thread worker([&]() { answer = m_Plugin->IsInitialized() ? 1 : 0; });
    // The main thread has to keep turning its loop until the worker stores 0 or 1 over the initial
    // -1. Joining first would hang, since the worker's query waits for this thread.
    while (answer < 0)
        NSRunLoopRunMainTurn();
    worker.join();
    EXPECT_EQ(1, answer);
}

TEST(AMVorkanPluginGeography, TextsMapToGeographies)
{
    // Case is ignored but the whole text must match: "gdpr" gives 1, while "GDPR " with a trailing
    // space and the digit "1" both give 0.
    const struct { const char* m_Text; int32_t m_Geography; } cases[] = {
        {"GDPR", 1}, {"gdpr", 1}, {"Other", 2}, {"OTHER", 2}, {"1", 0}, {"", 0}, {"GDPR ", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Geography, AMVorkanPlugin::ToConsentFlowUserGeography(c.m_Text)) << c.m_Text;
}

TEST(AdMediationPlatform, BadTextsAreLoggedAndStopTheCall)
{
    CapturedLog log;
    // The byte 0xff cannot occur in UTF-8, so checking stops at the second entry. The null in the
    // third is never reached, hence the expected count of 0 for the null message.
    const char* ids[] = {"good", "\xff", 0};
    dmAdMediation::SetTestDeviceAdvertisingIds(ids, 3);
    dmAdMediation::SetTestDeviceAdvertisingIds(0, 2);
    dmAdMediation::SetUserId(0);
    // An overlong encoding of the zero character, which UTF-8 forbids. The key below encodes the
    // surrogate U+D800, which is forbidden too.
    dmAdMediation::SetPrivacyPolicyUrl("\xc0\x80");
    dmAdMediation::Initialize("\xed\xa0\x80");
    EXPECT_EQ(1, log.Count("ERROR:ADMEDIATIONEXT: AdMediation test device advertising ID must be valid UTF-8"));
    EXPECT_EQ(0, log.Count("AdMediation test device advertising ID cannot be null"));
    EXPECT_EQ(1, log.Count("ERROR:ADMEDIATIONEXT: AdMediation test device advertising ID array is invalid"));
    EXPECT_EQ(1, log.Count("ERROR:ADMEDIATIONEXT: AdMediation user ID cannot be null"));
    EXPECT_EQ(1, log.Count("ERROR:ADMEDIATIONEXT: AdMediation privacy policy URL must be valid UTF-8"));
    EXPECT_EQ(1, log.Count("ERROR:ADMEDIATIONEXT: AdMediation SDK key must be valid UTF-8"));
    // no plugin: queries answer false
    EXPECT_FALSE(dmAdMediation::IsInitialized());
    EXPECT_FALSE(dmAdMediation::IsTablet());
}
