#include "admediationsdk/admediation_sdk.h"

#include <mutex>

namespace AdMediationSdk
{
    namespace
    {
        struct State
        {
            std::mutex                          m_Mutex;
            StandinScenario                     m_Scenario;
            StandinObservation                  m_Observation;
            bool                                m_Initialized = false;
            bool                                m_Consent = false;
            bool                                m_DoNotSell = false;
            std::map<std::string, RewardedAd*>  m_Rewarded;
            uint32_t                            m_Creatives = 0;
        };

        State& GetState()
        {
            static State* state = 0;
            static std::once_flag once;
            std::call_once(once, []() {
                state = new State();
                StandinDefaultScenario(&state->m_Scenario);
            });
            return *state;
        }

        StandinScenario Scenario()
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            return state.m_Scenario;
        }

        // The ad a load of the unit produces, or false with the error.
        bool LoadOutcome(const std::string& unit, const AdFormat* format, Ad* ad, AdError* error)
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            auto failing = state.m_Scenario.m_FailingUnits.find(unit);
            if (failing != state.m_Scenario.m_FailingUnits.end())
            {
                *error = failing->second;
                return false;
            }
            *ad = Ad{unit, format, state.m_Scenario.m_NetworkName, "", "creative-" + std::to_string(++state.m_Creatives),
                     state.m_Scenario.m_Revenue, "exact"};
            return true;
        }

        void RecordExtraParameter(const std::string& unit, const std::string& key, const std::string& value)
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            state.m_Observation.m_ExtraParameters[unit + ":" + key] = value;
        }
    }

    const AdFormat* AdFormat::Banner()
    {
        static const AdFormat format("BANNER", CGSize{320, 50});
        return &format;
    }

    const AdFormat* AdFormat::Leader()
    {
        static const AdFormat format("LEADER", CGSize{728, 90});
        return &format;
    }

    const AdFormat* AdFormat::MREC()
    {
        static const AdFormat format("MREC", CGSize{300, 250});
        return &format;
    }

    const AdFormat* AdFormat::Interstitial()
    {
        static const AdFormat format("INTER", CGSize{0, 0});
        return &format;
    }

    const AdFormat* AdFormat::Rewarded()
    {
        static const AdFormat format("REWARDED", CGSize{0, 0});
        return &format;
    }

    FullscreenAd::FullscreenAd(const std::string& ad_unit_identifier, const AdFormat* format)
    : m_AdUnitIdentifier(ad_unit_identifier), m_Format(format), m_Delegate(0), m_RevenueDelegate(0), m_Ready(false)
    {
    }

    void FullscreenAd::LoadAd()
    {
        Ad ad;
        AdError error;
        bool loaded = LoadOutcome(m_AdUnitIdentifier, m_Format, &ad, &error);
        Retain();
        DispatchOn(Scenario().m_CallbackThread, [this, loaded, ad, error]() {
            m_Ready = loaded;
            if (m_Delegate)
            {
                if (loaded)
                    m_Delegate->DidLoadAd(ad);
                else
                    m_Delegate->DidFailToLoadAd(m_AdUnitIdentifier, error);
            }
            Release();
        });
    }

    bool FullscreenAd::IsReady() const
    {
        return m_Ready;
    }

    void FullscreenAd::ShowAdForPlacement(const std::string& placement)
    {
        bool ready = m_Ready.exchange(false);
        StandinScenario scenario = Scenario();
        Ad ad = {m_AdUnitIdentifier, m_Format, scenario.m_NetworkName, placement, "shown", scenario.m_Revenue, "exact"};
        Retain();
        DispatchOn(scenario.m_CallbackThread, [this, ready, ad, scenario]() {
            if (!ready)
            {
                if (m_Delegate)
                    m_Delegate->DidFailToDisplayAd(ad, AdError{-23, "No ad is ready to show"});
                Release();
                return;
            }
            if (m_Delegate)
                m_Delegate->DidDisplayAd(ad);
            if (m_RevenueDelegate)
                m_RevenueDelegate->DidPayRevenueForAd(ad);
            if (m_Delegate && m_Format == AdFormat::Rewarded())
                m_Delegate->DidRewardUserForAd(ad, scenario.m_Reward);
            if (m_Delegate)
                m_Delegate->DidHideAd(ad);
            Release();
        });
    }

    void FullscreenAd::SetExtraParameter(const std::string& key, const std::string& value)
    {
        RecordExtraParameter(m_AdUnitIdentifier, key, value);
    }

    InterstitialAd::InterstitialAd(const std::string& ad_unit_identifier)
    : FullscreenAd(ad_unit_identifier, AdFormat::Interstitial())
    {
    }

    RewardedAd::RewardedAd(const std::string& ad_unit_identifier) : FullscreenAd(ad_unit_identifier, AdFormat::Rewarded())
    {
    }

    RewardedAd* RewardedAd::SharedWithAdUnitIdentifier(const std::string& ad_unit_identifier)
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        RewardedAd*& ad = state.m_Rewarded[ad_unit_identifier];
        if (!ad)
            ad = new RewardedAd(ad_unit_identifier);
        return ad;
    }

    AdView::AdView(const std::string& ad_unit_identifier, const AdFormat* format)
    : m_AdUnitIdentifier(ad_unit_identifier), m_Format(format), m_Delegate(0), m_RevenueDelegate(0), m_AutoRefresh(true)
    {
        InitWithFrame(CGRectMake(0, 0, format->Size().width, format->Size().height));
    }

    void AdView::LoadAd()
    {
        Ad ad;
        AdError error;
        bool loaded = LoadOutcome(m_AdUnitIdentifier, m_Format, &ad, &error);
        ad.m_Placement = m_Placement;
        Retain();
        DispatchOn(Scenario().m_CallbackThread, [this, loaded, ad, error]() {
            if (loaded && m_Delegate)
                m_Delegate->DidLoadAd(ad);
            if (loaded && m_RevenueDelegate)
                m_RevenueDelegate->DidPayRevenueForAd(ad);
            if (!loaded && m_Delegate)
                m_Delegate->DidFailToLoadAd(m_AdUnitIdentifier, error);
            Release();
        });
    }

    void AdView::SetExtraParameter(const std::string& key, const std::string& value)
    {
        RecordExtraParameter(m_AdUnitIdentifier, key, value);
    }

    void SetHasUserConsent(bool consent)
    {
        GetState().m_Consent = consent;
    }

    bool HasUserConsent()
    {
        return GetState().m_Consent;
    }

    void SetDoNotSell(bool do_not_sell)
    {
        GetState().m_DoNotSell = do_not_sell;
    }

    bool IsDoNotSell()
    {
        return GetState().m_DoNotSell;
    }

    Sdk* Sdk::Shared()
    {
        static Sdk* sdk = new Sdk();
        return sdk;
    }

    void Sdk::Initialize(const InitializationConfiguration& configuration,
                         const std::function<void(const Configuration&)>& completion)
    {
        State& state = GetState();
        StandinScenario scenario;
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            ++state.m_Observation.m_Initializations;
            state.m_Observation.m_LastConfiguration = configuration;
            scenario = state.m_Scenario;
        }
        DispatchOn(scenario.m_CallbackThread, [scenario, completion, &state]() {
            {
                std::lock_guard<std::mutex> lock(state.m_Mutex);
                state.m_Initialized = true;
            }
            completion(scenario.m_Configuration);
        });
    }

    bool Sdk::IsInitialized() const
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_Initialized;
    }

    void Sdk::ShowCMPForExistingUser(const std::function<void(const CMPError*)>& completion)
    {
        State& state = GetState();
        StandinScenario scenario;
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            ++state.m_Observation.m_CMPShown;
            scenario = state.m_Scenario;
        }
        DispatchOn(scenario.m_CallbackThread, [scenario, completion]() {
            if (!scenario.m_HasSupportedCMP)
            {
                CMPError error = {1, "No supported consent platform is integrated", 0, ""};
                completion(&error);
            }
            else
            {
                completion(scenario.m_CMPFails ? &scenario.m_CMPError : 0);
            }
        });
    }

    bool Sdk::HasSupportedCMP() const
    {
        return Scenario().m_HasSupportedCMP;
    }

    void Sdk::TrackEvent(const std::string& name, const std::map<std::string, std::string>& parameters)
    {
        std::string text;
        for (const auto& entry : parameters)
            text += (text.empty() ? "" : ",") + entry.first + "=" + entry.second;
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Observation.m_TrackedEvents.emplace_back(name, text);
    }

    void Sdk::ShowMediationDebugger()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        ++state.m_Observation.m_DebuggerShown;
    }

    void StandinDefaultScenario(StandinScenario* scenario)
    {
        *scenario = StandinScenario();
        scenario->m_CallbackThread = DISPATCH_BACKGROUND;
        scenario->m_Configuration = Configuration{"US", 0, 0, false};
        scenario->m_HasSupportedCMP = false;
        scenario->m_CMPFails = false;
        scenario->m_NetworkName = "StandinNetwork";
        scenario->m_Revenue = 0.01;
        scenario->m_Reward = Reward{"coin", 1};
    }

    void StandinSetScenario(const StandinScenario& scenario)
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Scenario = scenario;
    }

    StandinObservation StandinObserve()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_Observation;
    }

    void StandinReset()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Observation = StandinObservation();
        state.m_Initialized = false;
        StandinDefaultScenario(&state.m_Scenario);
    }
}
