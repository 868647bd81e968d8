// The plugin between the ad SDK and the bridge: initialisation, consent, settings and event sending.
// Lua calls on the main thread; SDK callbacks on any thread, queued as events.

#include "am_vorkan_plugin.h"

#include <stdarg.h>
#include <stdio.h>
#include <strings.h>

#include <condition_variable>
#include <mutex>

#include "admediation_callback.h"
#include "dlib/json_writer.h"
#include "oslog/oslog.h"
#include "uikit/device.h"

// Carries calls to the ad SDK and sends its answers back as queued JSON events. RunSync moves work
// to the main thread for callers that need a result and RunAsync does so for commands, and m_State
// is changed there and decides what may run. The state goes from created through initializing to
// initialized, the last step taken by the SDK's completion callback; destroyed is final. Consent
// and settings work before initialisation too, while the debugger, CMP calls and event tracking
// need an initialized SDK. The constructor waits for the shared SDK instance, so later methods use
// m_Sdk without a null check.
AMVorkanPlugin::AMVorkanPlugin(UIView* view)
: m_State(STATE_CREATED), m_Sdk(0), m_VorkanMainView(view), m_HasConfiguration(false), m_SdkConfiguration(),
  m_NextAdViewGeneration(0)
{
    RunSync([this]() { m_Sdk = AdMediationSdk::Sdk::Shared(); });
}

AMVorkanPlugin::~AMVorkanPlugin()
{
}

void AMVorkanPlugin::RunSync(const std::function<void()>& body)
{
    // On the main thread the body must run inline: posting it and then waiting would block the
    // very thread that has to run it.
    if (NSThreadIsMainThread())
    {
        body();
        return;
    }
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    // Capturing the locals by reference works because this frame stays blocked until the body has
    // finished.
    DispatchAsyncMain([&]() {
        body();
        // Flag and signal are both set under the mutex, so the waiting thread cannot wake, return
        // and destroy done_signal before notify_one has run.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        done_signal.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a body that finished before the wait began, as well as spurious
    // wake-ups.
    done_signal.wait(lock, [&]() { return done; });
}

void AMVorkanPlugin::RunAsync(const std::function<void()>& body)
{
    // A main-thread caller gets the body run at once, so its effects are visible when the call
    // returns; from other threads they come later.
    if (NSThreadIsMainThread())
    {
        body();
        return;
    }
    // The extra reference keeps the plugin alive until the posted body has run; the Release after
    // the body balances it.
    Retain();
    DispatchAsyncMain([this, body]() {
        body();
        Release();
    });
}

bool AMVorkanPlugin::Query(const std::function<bool()>& body)
{
    // This stays the answer once destroyed, so a query then gives false without touching the SDK.
    bool answer = false;
    RunSync([&]() {
        if (m_State != STATE_DESTROYED)
            answer = body();
    });
    return answer;
}

void AMVorkanPlugin::Settings(const std::function<void(AdMediationSdk::Settings&)>& change)
{
    RunAsync([this, change]() {
        // The state is tested when the change runs, not when it is requested, since Destroy may
        // come in between.
        if (m_State != STATE_DESTROYED)
            change(m_Sdk->GetSettings());
    });
}

void AMVorkanPlugin::Log(const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer message, such as one with a deep call stack, to 1023 characters and
    // the terminator.
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    os_log("[%s] [%s] %s", "AdMediationSdk", "AMVorkanPlugin", message);
}

void AMVorkanPlugin::SendVorkanEvent(const char* name, const dmJson::Object& parameters)
{
    if (m_State == STATE_DESTROYED)
        return;
    std::string json, error;
    // Parameters that cannot be written as JSON drop the whole event, leaving only the log line.
    if (!parameters.Write(&json, &error))
    {
        Log("Failed to serialize %s event parameters: %s", name, error.c_str());
        return;
    }
    dmAdMediation::AddToQueueCallback(name, json.c_str());
}

bool AMVorkanPlugin::IsInitialized()
{
    bool initialized = false;
    RunSync([&]() { initialized = m_State == STATE_INITIALIZED; });
    return initialized;
}

// Starts the SDK once: a call after the first, or after destroy, is logged.
void AMVorkanPlugin::Initialize(const std::string& plugin_version, const std::string& sdk_key)
{
    RunSync([&]() {
        if (m_State != STATE_CREATED)
        {
            Log("Ignoring SDK initialization in state %d", (int)m_State);
            return;
        }
        // Set before the SDK is called, so a second Initialize made while the first is still under
        // way is turned away by the check above.
        m_State = STATE_INITIALIZING;
        AdMediationSdk::InitializationConfiguration configuration;
        configuration.m_SdkKey = sdk_key;
        configuration.m_MediationProvider = AdMediationSdk::MEDIATION_PROVIDER_SDK;
        configuration.m_PluginVersion = plugin_version;
        if (!m_TestDeviceIdentifiersToSet.empty())
            configuration.m_TestDeviceAdvertisingIdentifiers = m_TestDeviceIdentifiersToSet;
        // Held for the completion callback, which may come long after this call has returned; the
        // callback's Release gives it back.
        Retain();
        m_Sdk->Initialize(configuration, [this](const AdMediationSdk::Configuration& sdk_configuration) {
            // The posted body needs its own copy, as the reference is only certain to hold during
            // the callback. RunAsync takes its own reference before the Release below.
            AdMediationSdk::Configuration copy = sdk_configuration;
            RunAsync([this, copy]() { OnInitialized(copy); });
            Release();
        });
    });
}

void AMVorkanPlugin::OnInitialized(const AdMediationSdk::Configuration& configuration)
{
    if (m_State == STATE_DESTROYED)
        return;
    Log("SDK initialized");
    // The configuration and the state are stored before the event goes out, because
    // InitializationMessage reads the former and IsInitialized should already be true for whoever
    // handles the event.
    m_SdkConfiguration = configuration;
    m_HasConfiguration = true;
    m_State = STATE_INITIALIZED;
    SendVorkanEvent("OnSdkInitializedEvent", InitializationMessage());
}

dmJson::Object AMVorkanPlugin::InitializationMessage() const
{
    dmJson::Object message;
    if (m_HasConfiguration)
    {
        message.Text("countryCode", m_SdkConfiguration.m_CountryCode)
            .Integer("appTrackingStatus", m_SdkConfiguration.m_AppTrackingTransparencyStatus)
            .Integer("consentFlowUserGeography", m_SdkConfiguration.m_ConsentFlowUserGeography)
            .Boolean("isTestModeEnabled", m_SdkConfiguration.m_TestModeEnabled);
    }
    return message;
}

void AMVorkanPlugin::Destroy()
{
    RunSync([this]() {
        if (m_State == STATE_DESTROYED)
            return;
        // Set before the teardown, so SDK callbacks that reach the main thread during or after it
        // find the plugin destroyed and send nothing.
        m_State = STATE_DESTROYED;
        DestroyFullscreenAds();
        DestroyAdViews();
        m_VorkanMainView = 0;
        m_HasConfiguration = false;
        m_SdkConfiguration = AdMediationSdk::Configuration();
    });
}

void AMVorkanPlugin::SetHasUserConsent(bool consent)
{
    RunAsync([this, consent]() {
        if (m_State != STATE_DESTROYED)
            AdMediationSdk::SetHasUserConsent(consent);
    });
}

bool AMVorkanPlugin::HasUserConsent()
{
    return Query([]() { return AdMediationSdk::HasUserConsent(); });
}

void AMVorkanPlugin::SetDoNotSell(bool do_not_sell)
{
    RunAsync([this, do_not_sell]() {
        if (m_State != STATE_DESTROYED)
            AdMediationSdk::SetDoNotSell(do_not_sell);
    });
}

bool AMVorkanPlugin::IsDoNotSell()
{
    return Query([]() { return AdMediationSdk::IsDoNotSell(); });
}

void AMVorkanPlugin::SetTermsAndPrivacyPolicyFlowEnabled(bool enabled)
{
    Settings([enabled](AdMediationSdk::Settings& settings) { settings.m_TermsAndPrivacyPolicyFlow.m_Enabled = enabled; });
}

// A text that is no URL (empty, or with blanks or controls) sets none.
static std::string ToURL(const std::string& text)
{
    // The unsigned type matters: as a signed char, byte 0xC3 of a UTF-8 text would be -61, count
    // as below the blank and reject the text.
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7f)
            return "";
    return text;
}

void AMVorkanPlugin::SetPrivacyPolicyURL(const std::string& url)
{
    std::string value = ToURL(url);
    Settings([value](AdMediationSdk::Settings& settings) { settings.m_TermsAndPrivacyPolicyFlow.m_PrivacyPolicyURL = value; });
}

void AMVorkanPlugin::SetTermsOfServiceURL(const std::string& url)
{
    std::string value = ToURL(url);
    Settings([value](AdMediationSdk::Settings& settings) { settings.m_TermsAndPrivacyPolicyFlow.m_TermsOfServiceURL = value; });
}

int32_t AMVorkanPlugin::ToConsentFlowUserGeography(const std::string& text)
{
    if (strcasecmp(text.c_str(), "GDPR") == 0)
        return 1;
    if (strcasecmp(text.c_str(), "OTHER") == 0)
        return 2;
    return 0;
}

void AMVorkanPlugin::SetConsentFlowDebugUserGeography(const std::string& geography)
{
    // "gdpr" gives 1 and "Other" gives 2; any other text writes 0 and so replaces an earlier
    // choice.
    int32_t value = ToConsentFlowUserGeography(geography);
    Settings([value](AdMediationSdk::Settings& settings) { settings.m_TermsAndPrivacyPolicyFlow.m_DebugUserGeography = value; });
}

void AMVorkanPlugin::ShowCMPForExistingUser()
{
    RunAsync([this]() {
        if (m_State != STATE_INITIALIZED)
            return;
        Retain();
        m_Sdk->ShowCMPForExistingUser(
            [this](const AdMediationSdk::CMPError* error)
            {
                // The payload is filled inside the callback, so the posted body never needs the
                // error pointer. Without an error it stays an empty object.
                dmJson::Object payload;
                if (error)
                    payload.Integer("code", error->m_Code)
                        .Text("message", error->m_Message)
                        .Integer("cmpCode", error->m_CMPCode)
                        .Text("cmpMessage", error->m_CMPMessage);
                RunAsync(
                    [this, payload]()
                    {
                        if (m_State != STATE_DESTROYED)
                            SendVorkanEvent("OnCmpCompletedEvent", payload);
                    });
                Release();
            });
    });
}

bool AMVorkanPlugin::HasSupportedCMP()
{
    // The state is tested first, so the SDK is not asked before it is initialized.
    return Query([this]() { return m_State == STATE_INITIALIZED && m_Sdk->HasSupportedCMP(); });
}

bool AMVorkanPlugin::IsTablet()
{
    bool tablet = false;
    // Uses RunSync rather than Query because the answer does not depend on the plugin's state and
    // holds after Destroy too.
    RunSync([&]() { tablet = UIKit::DeviceUserInterfaceIdiom() == UIKit::IDIOM_PAD; });
    return tablet;
}

void AMVorkanPlugin::ShowMediationDebugger()
{
    RunAsync([this]() {
        if (m_State != STATE_INITIALIZED)
        {
            Log("Failed to show mediation debugger - initialize the ad-mediation Vorkan plugin first");
            return;
        }
        m_Sdk->ShowMediationDebugger();
    });
}

void AMVorkanPlugin::SetUserId(const std::string& user_id)
{
    Settings([user_id](AdMediationSdk::Settings& settings) { settings.m_UserIdentifier = user_id; });
}

void AMVorkanPlugin::SetMuted(bool muted)
{
    Settings([muted](AdMediationSdk::Settings& settings) { settings.m_Muted = muted; });
}

bool AMVorkanPlugin::IsMuted()
{
    return Query([this]() { return m_Sdk->GetSettings().m_Muted; });
}

void AMVorkanPlugin::SetVerboseLoggingEnabled(bool enabled)
{
    Settings([enabled](AdMediationSdk::Settings& settings) { settings.m_VerboseLogging = enabled; });
}

bool AMVorkanPlugin::IsVerboseLoggingEnabled()
{
    return Query([this]() { return m_Sdk->GetSettings().m_VerboseLogging; });
}

void AMVorkanPlugin::SetCreativeDebuggerEnabled(bool enabled)
{
    Settings([enabled](AdMediationSdk::Settings& settings) { settings.m_CreativeDebuggerEnabled = enabled; });
}

void AMVorkanPlugin::SetTestDeviceAdvertisingIds(const std::vector<std::string>& ids)
{
    RunAsync([this, ids]() {
        // Initialize copies this list into its configuration once, so a list that comes after it
        // has started would have no effect and is only logged.
        if (m_State == STATE_CREATED)
            m_TestDeviceIdentifiersToSet = ids;
        else if (m_State != STATE_DESTROYED)
            Log("Test device advertising identifiers must be set before SDK initialization");
    });
}

void AMVorkanPlugin::TrackEvent(const std::string& name, const std::map<std::string, std::string>& parameters)
{
    RunAsync([this, name, parameters]() {
        // Tested before the name, so events sent too early are dropped without a log line, even
        // those with an empty name.
        if (m_State != STATE_INITIALIZED)
            return;
        if (name.empty())
        {
            Log("Ignoring custom event with an empty event name");
            return;
        }
        m_Sdk->TrackEvent(name, parameters);
    });
}
