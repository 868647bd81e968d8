// The ad-mediation SDK stand-in: settings, consent flow, events, fullscreen
// ads and ad views.

#include "admediationsdk/admediation_sdk.h"

#include <algorithm>

#include "foundation/call_record.h"

namespace AdMediationSdk
{
    namespace
    {
        // Everything the SDK functions share. m_Mutex is not recursive, so a function that holds
        // it must not call Record, Scenario, UnitScript, NextLoad or Callback, which lock it
        // themselves. Ad objects keep their own loaded ad under their own mutex.
        struct State
        {
            std::mutex                          m_Mutex;
            StandinScenario                     m_Scenario;
            StandinObservation m_Observation; // its lists filled when observed
            CallRecord m_Calls;
            // Calls, tracked events and extra parameters are kept in their own record types and
            // copied into the observation only by StandinObserve.
            LatestRecord<std::pair<std::string, std::string>> m_TrackedEvents;
            LatestValues m_ExtraParameters;
            bool                                m_Initialized = false;
            bool                                m_Consent = false;
            bool                                m_DoNotSell = false;
            std::map<std::string, RewardedAd*>  m_Rewarded;
            // Counts the loads of each unit, not of each ad object, so two ad views of one unit
            // share a single sequence of scripted loads.
            std::map<std::string, uint32_t>     m_LoadCounts;
            std::vector<std::function<void()>>  m_Held;
            // The pointers are not retained; the AdView constructor and destructor keep the list
            // right.
            std::vector<AdView*>                m_AdViews; // alive
        };

        // The state is made once, with the default scenario already in it before another thread
        // can see it. It is never deleted, so callbacks still running on other threads may keep a
        // reference to it.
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

        // An entry in m_Units replaces the default unit as a whole; its fields are not merged. A
        // unit added for its loads alone therefore pays no revenue unless its own m_PaysRevenue is
        // set.
        StandinUnit UnitScript(const std::string& unit)
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            auto it = state.m_Scenario.m_Units.find(unit);
            return it != state.m_Scenario.m_Units.end() ? it->second : state.m_Scenario.m_DefaultUnit;
        }

        void Record(const std::string& call)
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            state.m_Calls.Add(call);
        }

        // Completions and delegate calls: held, or on the scenario's thread.
        void Callback(const std::function<void()>& block)
        {
            State& state = GetState();
            int32_t thread;
            {
                std::lock_guard<std::mutex> lock(state.m_Mutex);
                // Both the flag and the queue are handled under one lock, so a block is either
                // queued in order or dispatched. The thread for a held block is not chosen here
                // but when it is released.
                if (state.m_Scenario.m_HoldCallbacks)
                {
                    state.m_Held.push_back(block);
                    return;
                }
                thread = state.m_Scenario.m_CallbackThread;
            }
            // Dispatched after the lock is released, because the blocks call back into functions
            // that take the same mutex.
            DispatchOn(thread, block);
        }

        // The next scripted load of the unit.
        StandinLoad NextLoad(const std::string& unit, const AdFormat* format, const std::string& placement)
        {
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            const StandinScenario& scenario = state.m_Scenario;
            auto it = scenario.m_Units.find(unit);
            const StandinUnit& script = it != scenario.m_Units.end() ? it->second : scenario.m_DefaultUnit;
            // The count goes up even when the default load is used. With two entries in m_Loads
            // the first load takes entry 0, the second entry 1, and the third and later ones entry
            // 1 again.
            uint32_t n = state.m_LoadCounts[unit]++;
            // The empty check has to come first, as size() - 1 would wrap around for an empty
            // list. A unit with its own entry but no loads falls back to the default load here.
            StandinLoad load = script.m_Loads.empty() ? scenario.m_DefaultLoad
                                                      : script.m_Loads[std::min<size_t>(n, script.m_Loads.size() - 1)];
            // These three fields are overwritten whatever the script says, so the reported ad
            // matches the object that asked for it.
            load.m_Ad.m_AdUnitIdentifier = unit;
            load.m_Ad.m_Format = format;
            load.m_Ad.m_Placement = placement;
            return load;
        }

        void RecordExtraParameter(const char* kind, const std::string& unit, const std::string& key, const std::string& value)
        {
            // Record takes the state's mutex itself, so it has to finish before the lock below. A
            // key k with value v on unit u is recorded as "interstitial.extra u k=v" and stored
            // under "u:k".
            Record(std::string(kind) + ".extra " + unit + " " + key + "=" + value);
            State& state = GetState();
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            state.m_ExtraParameters.Set(unit + ":" + key, value);
        }

        const char* KindOf(const AdFormat* format)
        {
            // Compares pointers, which works because each format is one static object. Only
            // FullscreenAd asks, and its formats are interstitial and rewarded, so the second
            // answer needs no check.
            return format == AdFormat::Rewarded() ? "rewarded" : "interstitial";
        }
    }

    const AdFormat* AdFormat::Banner()
    {
        // One object per format for the whole process, since callers compare the addresses. The
        // fullscreen formats below have a size of zero, which makes IsAdViewAd false for them.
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

    // Delegates ----------------------------------------------------------------

    void AdDelegates::SetDelegate(AdDelegate* delegate)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Delegate = delegate;
    }

    void AdDelegates::SetRevenueDelegate(AdRevenueDelegate* delegate)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_RevenueDelegate = delegate;
    }

    AdDelegate* AdDelegates::Delegate() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Delegate;
    }

    AdRevenueDelegate* AdDelegates::RevenueDelegate() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_RevenueDelegate;
    }

    // Calls the delegate in the slot, if there is one. The slot comes in by reference so that it
    // is read under the mutex and not when the arguments are evaluated.
    template <typename D>
    static void CallRetained(std::mutex& mutex, D* const& slot, const std::function<void(D*)>& call)
    {
        D* delegate;
        NSObject* object;
        {
            std::lock_guard<std::mutex> lock(mutex);
            delegate = slot;
            // The delegate interfaces do not derive from NSObject, so only a dynamic cast can tell
            // whether this one can be retained. It gives null for a null delegate too.
            object = dynamic_cast<NSObject*>(delegate);
            // Retained while the mutex is still held, so a thread that clears the delegate and
            // then releases it cannot destroy it between the read and the call.
            if (object)
                object->Retain();
        }
        // The call is made without the mutex, so a delegate may set or clear delegates from inside
        // its own callback without a deadlock.
        if (delegate)
            call(delegate);
        if (object)
            object->Release();
    }

    void AdDelegates::CallDelegate(const std::function<void(AdDelegate*)>& call)
    {
        CallRetained(m_Mutex, m_Delegate, call);
    }

    void AdDelegates::CallRevenueDelegate(const std::function<void(AdRevenueDelegate*)>& call)
    {
        CallRetained(m_Mutex, m_RevenueDelegate, call);
    }

    // Fullscreen ads -----------------------------------------------------------

    FullscreenAd::FullscreenAd(const std::string& ad_unit_identifier, const AdFormat* format)
    : m_AdUnitIdentifier(ad_unit_identifier), m_Format(format), m_HasAd(false), m_Ad()
    {
    }

    // The outcome is picked from the script at once, but the object changes only when the callback
    // runs. With held callbacks IsReady keeps its old answer until they are released.
    void FullscreenAd::LoadAd()
    {
        Record(std::string(KindOf(m_Format)) + ".load " + m_AdUnitIdentifier);
        StandinLoad load = NextLoad(m_AdUnitIdentifier, m_Format, "");
        // Keeps the ad alive until the callback has run, even if the owner releases it first; the
        // Release at the end of the block is its pair.
        Retain();
        Callback([this, load]() {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                // A failed load also takes away an ad loaded earlier. The flag is set before the
                // delegate is told, so IsReady already gives the new answer inside DidLoadAd.
                m_HasAd = !load.m_Fails;
                if (m_HasAd)
                    m_Ad = load.m_Ad;
            }
            if (load.m_Fails)
                CallDelegate([&](AdDelegate* d) { d->DidFailToLoadAd(m_AdUnitIdentifier, load.m_Error); });
            else
                CallDelegate([&](AdDelegate* d) { d->DidLoadAd(load.m_Ad); });
            Release();
        });
    }

    bool FullscreenAd::IsReady() const
    {
        // The mutex member is not mutable, so the const method has to cast to lock it.
        std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_Mutex));
        return m_HasAd;
    }

    // Takes the loaded ad and plays the whole show in one callback block, so its delegate calls
    // come in a fixed order: display, click, revenue, reward, hide. Script and ad are copied at
    // the call, so a later scenario change does not alter a show that is already queued.
    void FullscreenAd::ShowAdForPlacement(const std::string& placement)
    {
        Record(std::string(KindOf(m_Format)) + ".show " + m_AdUnitIdentifier + " " + placement);
        StandinUnit script = UnitScript(m_AdUnitIdentifier);
        bool ready;
        Ad ad;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ready = m_HasAd;
            // An ad is used up by the attempt, even if the display then fails. A second show
            // without a new load ends in the "No ad is ready to show" error.
            m_HasAd = false;
            // With nothing loaded the delegate still gets an ad that names the unit and format;
            // its latency of -1 means unknown.
            ad = ready ? m_Ad : Ad{m_AdUnitIdentifier, m_Format, "", "", "", "", 0, "", -1, "", ""};
        }
        ad.m_Placement = placement;
        Retain();
        Callback([this, ready, ad, script]() {
            if (!ready || script.m_DisplayFails)
            {
                AdError error = ready ? script.m_DisplayError : AdError{-23, "No ad is ready to show", 0, 0, ""};
                CallDelegate([&](AdDelegate* d) { d->DidFailToDisplayAd(ad, error); });
                Release();
                return;
            }
            CallDelegate([&](AdDelegate* d) { d->DidDisplayAd(ad); });
            if (script.m_Clicks)
                CallDelegate([&](AdDelegate* d) { d->DidClickAd(ad); });
            if (script.m_PaysRevenue)
                CallRevenueDelegate([&](AdRevenueDelegate* d) { d->DidPayRevenueForAd(ad); });
            // Only rewarded ads make this call, and they make it even when the script has no
            // reward, with a null pointer. The reward lives in the block's copy of the script, so
            // the pointer holds only during the call.
            if (m_Format == AdFormat::Rewarded())
                CallDelegate([&](AdDelegate* d) { d->DidRewardUserForAd(ad, script.m_HasReward ? &script.m_Reward : 0); });
            CallDelegate([&](AdDelegate* d) { d->DidHideAd(ad); });
            Release();
        });
    }

    void FullscreenAd::SetExtraParameter(const std::string& key, const std::string& value)
    {
        RecordExtraParameter(KindOf(m_Format), m_AdUnitIdentifier, key, value);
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
        // A reference to the map's slot: a new unit gets a null entry, which is filled right here.
        // The lock covers both steps, so two threads asking for one unit get the same object. The
        // constructor does not touch the state, so it can run under the lock.
        RewardedAd*& ad = state.m_Rewarded[ad_unit_identifier];
        if (!ad)
            ad = new RewardedAd(ad_unit_identifier);
        return ad;
    }

    // Ad views -----------------------------------------------------------------

    AdView::AdView(const std::string& ad_unit_identifier, const AdFormat* format)
    : m_AdUnitIdentifier(ad_unit_identifier), m_Format(format), m_AutoRefresh(true), m_Loaded(false), m_Ad()
    {
        // The view takes its size in points from the format, so a banner starts as 320 x 50 at the
        // origin.
        InitWithFrame(CGRectMake(0, 0, format->Size().width, format->Size().height));
        // Recorded before the lock below, since Record locks the same mutex.
        Record(std::string("adview.create ") + ad_unit_identifier + " " + format->Label());
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_AdViews.push_back(this);
    }

    AdView::~AdView()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        // The constructor adds each view exactly once, so the search finds it and erase gets a
        // valid position.
        state.m_AdViews.erase(std::find(state.m_AdViews.begin(), state.m_AdViews.end(), this));
    }

    // The live ad views, each retained for the caller.
    static std::vector<AdView*> RetainedAdViews()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        std::vector<AdView*> views;
        // A view whose count has dropped to zero may still be in the list while its destructor
        // waits for this mutex. It is skipped, because retaining it would not stop its
        // destruction.
        for (AdView* view : state.m_AdViews)
            if (view->RetainCount() > 0)
            {
                view->Retain();
                views.push_back(view);
            }
        return views;
    }

    // The placement is the one set when the load starts. A failure leaves m_Loaded and m_Ad alone,
    // unlike in FullscreenAd, so an ad view goes on showing and refreshing its earlier ad.
    void AdView::LoadAd()
    {
        Record("adview.load " + m_AdUnitIdentifier);
        StandinLoad load = NextLoad(m_AdUnitIdentifier, m_Format, m_Placement);
        Retain();
        Callback([this, load]() {
            if (load.m_Fails)
                CallDelegate([&](AdDelegate* d) { d->DidFailToLoadAd(m_AdUnitIdentifier, load.m_Error); });
            else
            {
                {
                    std::lock_guard<std::mutex> lock(m_AdMutex);
                    m_Loaded = true;
                    m_Ad = load.m_Ad;
                }
                CallDelegate([&](AdDelegate* d) { d->DidLoadAd(load.m_Ad); });
                // An ad view has no show step, so revenue is paid with each successful load,
                // refreshes included, right after DidLoadAd. The script is read when the callback
                // runs, not when the load was asked for.
                if (UnitScript(m_AdUnitIdentifier).m_PaysRevenue)
                    CallRevenueDelegate([&](AdRevenueDelegate* d) { d->DidPayRevenueForAd(load.m_Ad); });
            }
            Release();
        });
    }

    void AdView::SetPlacement(const std::string& placement)
    {
        Record("adview.placement " + m_AdUnitIdentifier + " " + placement);
        m_Placement = placement;
    }

    void AdView::SetExtraParameter(const std::string& key, const std::string& value)
    {
        RecordExtraParameter("adview", m_AdUnitIdentifier, key, value);
    }

    void AdView::StartAutoRefresh()
    {
        Record("adview.start_refresh " + m_AdUnitIdentifier);
        // Only allows refreshes again; the next load comes with StandinRefresh, not from here.
        m_AutoRefresh = true;
    }

    void AdView::StopAutoRefresh()
    {
        Record("adview.stop_refresh " + m_AdUnitIdentifier);
        m_AutoRefresh = false;
    }

    bool AdView::StandinRefresh()
    {
        {
            // The lock ends before LoadAd is called, as its callback takes m_AdMutex again.
            std::lock_guard<std::mutex> lock(m_AdMutex);
            if (!m_Loaded || !m_AutoRefresh)
                return false;
        }
        Record("adview.refresh " + m_AdUnitIdentifier);
        LoadAd();
        return true;
    }

    // Works on a copy of the loaded ad, so a load that finishes before the callback does not
    // change what is reported.
    bool AdView::StandinAct(const char* action)
    {
        Ad ad;
        {
            std::lock_guard<std::mutex> lock(m_AdMutex);
            if (!m_Loaded)
                return false;
            ad = m_Ad;
        }
        // Copied into a string because the callback may run after the caller's text is gone.
        std::string kind = action;
        Retain();
        Callback([this, ad, kind]() {
            // Any action other than "click" and "expand" is treated as a collapse.
            CallDelegate([&](AdDelegate* d) {
                if (kind == "click")
                    d->DidClickAd(ad);
                else if (kind == "expand")
                    d->DidExpandAd(ad);
                else
                    d->DidCollapseAd(ad);
            });
            Release();
        });
        return true;
    }

    // Privacy and the SDK object -------------------------------------------------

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

    // The call is counted at once, but IsInitialized turns true only when the callback runs. With
    // held callbacks the SDK stays uninitialised until StandinReleaseCallbacks.
    void Sdk::Initialize(const InitializationConfiguration& configuration,
                         const std::function<void(const Configuration&)>& completion)
    {
        Record("initialize " + configuration.m_SdkKey);
        State& state = GetState();
        Configuration answer;
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            ++state.m_Observation.m_Initializations;
            state.m_Observation.m_LastConfiguration = configuration;
            answer = state.m_Scenario.m_Configuration;
        }
        Callback([answer, completion, &state]() {
            {
                std::lock_guard<std::mutex> lock(state.m_Mutex);
                // Set before the completion, so code inside it already finds the SDK initialised.
                // The lock is dropped in between, because the completion may call SDK functions
                // that need it.
                state.m_Initialized = true;
            }
            completion(answer);
        });
    }

    bool Sdk::IsInitialized() const
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_Initialized;
    }

    // The missing platform is reported first, so m_CMPFails matters only when m_HasSupportedCMP is
    // true. The error pointers refer to a local or to the block's copy of the scenario, so the
    // completion must copy what it wants to keep.
    void Sdk::ShowCMPForExistingUser(const std::function<void(const CMPError*)>& completion)
    {
        Record("cmp.show");
        State& state = GetState();
        StandinScenario scenario;
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            ++state.m_Observation.m_CMPShown;
            scenario = state.m_Scenario;
        }
        Callback([scenario, completion]() {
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
        // The map is sorted by key, so the text does not depend on the order of insertion: b=2 and
        // a=1 give "a=1,b=2".
        for (const auto& entry : parameters)
            text += (text.empty() ? "" : ",") + entry.first + "=" + entry.second;
        Record("track " + name + " " + text);
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        // The event is kept twice: in the common call list, for its order among other calls, and
        // here as a pair of name and parameters.
        state.m_TrackedEvents.Add(std::make_pair(CallRecordCut(name), CallRecordCut(text)));
    }

    void Sdk::ShowMediationDebugger()
    {
        Record("debugger.show");
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        ++state.m_Observation.m_DebuggerShown;
    }

    // Control ------------------------------------------------------------------

    StandinLoad StandinFailingLoad(int32_t code, const std::string& message)
    {
        StandinLoad load = StandinLoad();
        load.m_Fails = true;
        load.m_Error = AdError{code, message, 0.25, 0, ""};
        return load;
    }

    // Does not touch the shared state or its mutex. That lets GetState use it while the state is
    // being made, and StandinReset while it holds the lock.
    void StandinDefaultScenario(StandinScenario* scenario)
    {
        *scenario = StandinScenario();
        // What is not set here stays zero, false or empty from the value initialisation above:
        // callbacks are not held, there is no CMP, and shows do not click.
        scenario->m_CallbackThread = DISPATCH_BACKGROUND;
        scenario->m_Configuration = Configuration{"US", 0, 0, false};
        scenario->m_DefaultLoad.m_Ad = Ad{"", 0, "creative", "StandinNetwork", "", "", 0.01, "exact", 0.25, "", ""};
        StandinUnit& unit = scenario->m_DefaultUnit;
        unit.m_DisplayError = AdError{-1, "The ad could not be displayed", 0, 0, ""};
        unit.m_PaysRevenue = true;
        unit.m_HasReward = true;
        unit.m_Reward = Reward{"coin", 1};
    }

    void StandinSetScenario(const StandinScenario& scenario)
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Scenario = scenario;
    }

    StandinScenario StandinGetScenario()
    {
        return Scenario();
    }

    uint32_t StandinReleaseCallbacks()
    {
        State& state = GetState();
        std::vector<std::function<void()>> held;
        int32_t thread;
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            // Swapped out under the lock and dispatched after it. Releasing does not end the hold,
            // so callbacks made by these blocks are queued again while m_HoldCallbacks is set and
            // wait for the next release.
            held.swap(state.m_Held);
            thread = state.m_Scenario.m_CallbackThread;
        }
        for (const auto& block : held)
            DispatchOn(thread, block);
        return (uint32_t)held.size();
    }

    uint32_t StandinRefreshAdViews()
    {
        uint32_t count = 0;
        // Works on retained views without the state's mutex, which StandinRefresh needs for its
        // own records. Each view is released here once it has been handled.
        for (AdView* view : RetainedAdViews())
        {
            count += view->StandinRefresh();
            view->Release();
        }
        return count;
    }

    uint32_t StandinAdViewAction(const std::string& ad_unit_identifier, const char* action)
    {
        uint32_t count = 0;
        for (AdView* view : RetainedAdViews())
        {
            // Several views can share a unit, and each one that has loaded counts. Views of other
            // units still have to be released below.
            if (view->AdUnitIdentifier() == ad_unit_identifier)
                count += view->StandinAct(action);
            view->Release();
        }
        return count;
    }

    StandinObservation StandinObserve()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        // A copy taken in one lock, so its counters and lists belong to the same moment and do not
        // change afterwards.
        StandinObservation observation = state.m_Observation;
        observation.m_Calls = state.m_Calls.Lines();
        observation.m_TrackedEvents = state.m_TrackedEvents.Lines();
        observation.m_ExtraParameters = state.m_ExtraParameters.Values();
        return observation;
    }

    // Clears the records and load counts, drops held callbacks without running them and brings
    // back the default scenario. Scripted loads start again at entry 0. Shared rewarded ads and
    // the list of live ad views stay, as callers may still hold those objects.
    void StandinReset()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Observation = StandinObservation();
        state.m_Calls.Clear();
        state.m_TrackedEvents.Clear();
        state.m_ExtraParameters.Clear();
        state.m_Initialized = false;
        state.m_LoadCounts.clear();
        state.m_Held.clear();
        StandinDefaultScenario(&state.m_Scenario);
    }
}
