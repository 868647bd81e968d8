// The plugin's banners and MRECs: ad views kept per ad unit with their
// settings, proxies and generations, and their layout over the engine view.

#include "am_vorkan_plugin.h"

#include <strings.h>

#include <algorithm>

#include "am_ad_view_color.h"
#include "uikit/device.h"

using AdMediationSdk::Ad;
using AdMediationSdk::AdError;
using AdMediationSdk::AdFormat;
using AdMediationSdk::AdView;

namespace
{
    // Finds a key without inserting it, unlike operator[]. A missing key yields the value type's
    // default, a null pointer, an empty string or an empty map, so callers cannot tell an absent
    // entry from a stored default.
    template <typename Map>
    typename Map::mapped_type Lookup(const Map& map, const std::string& key)
    {
        auto it = map.find(key);
        return it == map.end() ? typename Map::mapped_type() : it->second;
    }

    // Deactivates the constraints before giving up the reference the list holds on each one. The
    // list ends up empty, so a second call on it has nothing left to release.
    void ReleaseConstraints(std::vector<NSLayoutConstraint*>* constraints)
    {
        NSLayoutConstraint::DeactivateConstraints(*constraints);
        for (NSLayoutConstraint* constraint : *constraints)
            constraint->Release();
        constraints->clear();
    }

    // The platform's reading of a text as a flag: after blanks, a sign and
    // zeros, Y, y, T, t or a digit 1-9.
    bool TextBoolValue(const std::string& text)
    {
        // For " -007" the blank, the sign and both zeros are skipped and the 7 gives true. "0"
        // runs to the end of the text and gives false, as does "no" at its n. Only one sign is
        // skipped, so "+-1" stops at the minus and is false.
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        while (i < text.size() && text[i] == '0')
            ++i;
        if (i == text.size())
            return false;
        char c = text[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }

    // Only the two centred edge positions can span the full width of the parent. The layout and
    // the background's visibility both ask here, so they agree on the rule.
    bool IsStretchablePosition(const std::string& position)
    {
        return position == "top_center" || position == "bottom_center";
    }
}

// -- Proxy --

AMAdViewDelegateProxy::AMAdViewDelegateProxy(AMVorkanPlugin* plugin, AdMediationSdk::AdView* ad_view, const std::string& ad_unit_identifier,
                                             uint64_t generation)
: m_Plugin(plugin), m_AdView(ad_view), m_AdUnitIdentifier(ad_unit_identifier), m_Generation(generation)
{
}

// Cuts the proxy off from the plugin during teardown. A callback already queued on the main thread
// then finds a null plugin and does nothing.
void AMAdViewDelegateProxy::Invalidate()
{
    m_Plugin = 0;
    m_AdView = 0;
}

// Every delegate callback passes through here. The action runs at once on the main thread and is
// queued there from any other thread, and it runs only if the plugin still regards this proxy as
// the current one.
void AMAdViewDelegateProxy::WithCurrentPlugin(const std::function<void(AMVorkanPlugin*)>& action)
{
    // The plugin pointer is read when the closure runs, not when the callback arrives, so an
    // Invalidate in between takes effect.
    auto run = [this, action]() {
        AMVorkanPlugin* plugin = m_Plugin;
        if (plugin && plugin->IsCurrentAdViewDelegateProxy(this))
            action(plugin);
    };
    if (NSThreadIsMainThread())
    {
        run();
        return;
    }
    // The queued closure holds a bare this. Teardown may drop the plugin's reference before the
    // closure runs, so the proxy keeps itself alive until then.
    Retain();
    DispatchAsyncMain([this, run]() {
        run();
        Release();
    });
}

// The ad is captured by value because the action may run after the callback has returned, when the
// caller's reference may no longer be valid.
#define AM_PROXY_CALLBACK(method)                                                          \
    void AMAdViewDelegateProxy::method(const Ad& ad)                                       \
    {                                                                                      \
        WithCurrentPlugin([ad](AMVorkanPlugin* plugin) { plugin->method(ad); });           \
    }

AM_PROXY_CALLBACK(DidLoadAd)
AM_PROXY_CALLBACK(DidDisplayAd)
AM_PROXY_CALLBACK(DidHideAd)
AM_PROXY_CALLBACK(DidClickAd)
AM_PROXY_CALLBACK(DidExpandAd)
AM_PROXY_CALLBACK(DidCollapseAd)
AM_PROXY_CALLBACK(DidPayRevenueForAd)

void AMAdViewDelegateProxy::DidFailToLoadAd(const std::string& ad_unit_identifier, const AdError& error)
{
    WithCurrentPlugin([ad_unit_identifier, error](AMVorkanPlugin* plugin) { plugin->DidFailToLoadAd(ad_unit_identifier, error); });
}

void AMAdViewDelegateProxy::DidFailToDisplayAd(const Ad& ad, const AdError& error)
{
    WithCurrentPlugin([ad, error](AMVorkanPlugin* plugin) { plugin->DidFailToDisplayAd(ad, error); });
}

// Filters out callbacks from ad views that were destroyed or replaced. The proxy, its ad view and
// its generation must all match what the maps hold for the unit now.
bool AMVorkanPlugin::IsCurrentAdViewDelegateProxy(const AMAdViewDelegateProxy* proxy) const
{
    if (!proxy || m_State == STATE_DESTROYED)
        return false;
    const std::string& unit = proxy->AdUnitIdentifier();
    auto generation = m_AdViewGenerations.find(unit);
    // The separate test of AdView() matters because Lookup returns null for a missing unit, which
    // would equal the null ad view of an invalidated proxy.
    return Lookup(m_AdViewDelegateProxies, unit) == proxy && Lookup(m_AdViews, unit) == proxy->AdView() && proxy->AdView() &&
           generation != m_AdViewGenerations.end() && generation->second == proxy->Generation();
}

// -- Formats and look-ups --

const AdFormat* AMVorkanPlugin::DeviceSpecificAdViewFormat()
{
    const AdFormat* format = 0;
    // The lambda writes the local through a reference, so it has to finish before the return. An
    // asynchronous call would not do here.
    RunSync([&]() { format = UIKit::DeviceUserInterfaceIdiom() == UIKit::IDIOM_PAD ? AdFormat::Leader() : AdFormat::Banner(); });
    return format;
}

// The format stored for a unit, by creation or by the force_banner parameter, wins over the one a
// caller passes. A call naming a banner for a unit stored as an MREC is therefore handled as an
// MREC.
const AdFormat* AMVorkanPlugin::EffectiveAdFormat(const std::string& ad_unit_identifier, const AdFormat* requested) const
{
    const AdFormat* stored = Lookup(m_AdViewAdFormats, ad_unit_identifier);
    return stored ? stored : requested;
}

AdView* AMVorkanPlugin::RetrieveAdView(const std::string& ad_unit_identifier) const
{
    return Lookup(m_AdViews, ad_unit_identifier);
}

UIView* AMVorkanPlugin::SafeAreaBackgroundView(const std::string& ad_unit_identifier) const
{
    return Lookup(m_SafeAreaBackgroundViews, ad_unit_identifier);
}

// A unit with no entry counts as enabled, so only an explicit StopAutoRefresh turns refreshing
// off.
bool AMVorkanPlugin::IsAutoRefreshEnabled(const std::string& ad_unit_identifier) const
{
    auto it = m_AdViewAutoRefreshEnabled.find(ad_unit_identifier);
    return it == m_AdViewAutoRefreshEnabled.end() || it->second;
}

void AMVorkanPlugin::ApplyCachedExtraParameters(AdView* ad_view, const std::string& ad_unit_identifier)
{
    // std::map keeps the keys in ascending byte order
    for (const auto& entry : Lookup(m_AdViewExtraParameters, ad_unit_identifier))
        ad_view->SetExtraParameter(entry.first, entry.second);
}

// Returns the existing view untouched, ignoring the format and position given. Without one, a null
// position means look up only and gives null, while a real position creates the view and registers
// it in the per-unit maps.
AdView* AMVorkanPlugin::RetrieveAdView(const std::string& unit, const AdFormat* format, const std::string* position)
{
    if (AdView* existing = RetrieveAdView(unit))
        return existing;
    if (!position)
        return 0;
    AdView* ad_view = new AdView(unit, format);
    // Touches stay off until AdViewDidLoad turns them on, so an ad view with nothing loaded does
    // not take input meant for the engine view below it.
    ad_view->SetUserInteractionEnabled(false);
    ad_view->SetTranslatesAutoresizingMaskIntoConstraints(false);
    ad_view->SetExtraParameter("allow_pause_auto_refresh_immediately", "true");
    ApplyCachedExtraParameters(ad_view, unit);
    if (m_AdViewPlacements.count(unit))
        ad_view->SetPlacement(m_AdViewPlacements[unit]);

    // Each created view gets a new number. If the counter stood at 4, this view is 5, and
    // recreating the unit later gives a higher one, so queued work carrying 5 is recognised as
    // stale even if the new view has the same address.
    uint64_t generation = ++m_NextAdViewGeneration;
    AMAdViewDelegateProxy* proxy = new AMAdViewDelegateProxy(this, ad_view, unit, generation);
    ad_view->SetDelegate(proxy);
    ad_view->SetRevenueDelegate(proxy);

    // The map entries for the view, the proxy and the background below stand for the references
    // obtained from new. TearDownAdView releases each of them before erasing the entries.
    m_AdViews[unit] = ad_view;
    m_AdViewAdFormats[unit] = format;
    m_AdViewPositions[unit] = *position;
    m_AdViewGenerations[unit] = generation;
    m_AdViewDelegateProxies[unit] = proxy;
    // A choice made by StartAutoRefresh or StopAutoRefresh before the view existed is kept.
    if (!m_AdViewAutoRefreshEnabled.count(unit))
        m_AdViewAutoRefreshEnabled[unit] = true;

    // The background fills the strip between the parent's edge and the safe area beside a
    // stretched banner. It starts hidden and without constraints; PositionAdView and
    // UpdateSafeAreaBackgroundVisibility decide when it appears.
    UIView* background = (new UIView())->InitWithFrame(CGRectZero);
    background->SetHidden(true);
    background->SetBackgroundColor(UIColorClear());
    background->SetTranslatesAutoresizingMaskIntoConstraints(false);
    background->SetUserInteractionEnabled(false);
    m_SafeAreaBackgroundViews[unit] = background;
    // A colour set before creation was only stored, so it is applied to both new views here.
    auto color = m_PublisherBannerBackgroundColors.find(unit);
    if (color != m_PublisherBannerBackgroundColors.end())
    {
        background->SetBackgroundColor(color->second);
        ad_view->SetBackgroundColor(color->second);
    }
    if (m_VorkanMainView)
    {
        // The background is added first so that it lies beneath the ad view. Without a main view
        // neither gets a superview, and PositionAdView then returns early.
        m_VorkanMainView->AddSubview(background);
        m_VorkanMainView->AddSubview(ad_view);
    }
    return ad_view;
}

// -- Operations --

void AMVorkanPlugin::CreateAdView(const std::string& unit, const AdFormat* format, const std::string& position)
{
    RunAsync([this, unit, format, position]() {
        if (m_State != STATE_INITIALIZED)
            return;
        // Creating a unit that already exists only moves its view. It starts no new load and
        // leaves the hidden state as it was.
        if (RetrieveAdView(unit))
        {
            Log("Updating existing %s with ad unit identifier \"%s\" and position: \"%s\"", EffectiveAdFormat(unit, format)->Label(),
                unit.c_str(), position.c_str());
            m_AdViewPositions[unit] = position;
            PositionAdView(unit, format);
            return;
        }
        Log("Creating %s with ad unit identifier \"%s\" and position: \"%s\"", format->Label(), unit.c_str(), position.c_str());
        // A force_banner parameter set before creation has already stored a format for the unit,
        // and that format replaces the requested one.
        const AdFormat* effective = EffectiveAdFormat(unit, format);
        AdView* ad_view = RetrieveAdView(unit, effective, &position);
        // A new view stays hidden until ShowAdView, which may be the remembered request replayed
        // at the end of this closure.
        ad_view->SetHidden(true);
        PositionAdView(unit, effective);
        UpdateSafeAreaBackgroundVisibility();

        // the load waits one main-queue turn
        uint64_t generation = m_AdViewGenerations[unit];
        // The plugin and the view are both retained for the queued load, since either could be
        // released before it runs. The generation goes along so that LoadCreatedAdView can tell
        // whether the unit was destroyed or recreated meanwhile.
        Retain();
        ad_view->Retain();
        DispatchAsyncMain([this, unit, ad_view, generation]() {
            LoadCreatedAdView(unit, ad_view, generation);
            ad_view->Release();
            Release();
        });

        // ShowAdView may have been called before the view existed. That request is honoured now,
        // once the view is registered and laid out, and is removed first so that it is used only
        // once.
        auto remembered = std::find(m_AdUnitIdentifiersToShowAfterCreate.begin(), m_AdUnitIdentifiersToShowAfterCreate.end(), unit);
        if (remembered != m_AdUnitIdentifiersToShowAfterCreate.end())
        {
            m_AdUnitIdentifiersToShowAfterCreate.erase(remembered);
            ShowAdView(unit, effective);
        }
    });
}

void AMVorkanPlugin::LoadCreatedAdView(const std::string& unit, AdView* ad_view, uint64_t generation)
{
    // The load goes ahead only if the plugin is still initialized and the unit still has the same
    // view with the same generation. Otherwise it is dropped silently, since a recreated unit
    // queues its own load.
    auto current = m_AdViewGenerations.find(unit);
    if (m_State != STATE_INITIALIZED || RetrieveAdView(unit) != ad_view || current == m_AdViewGenerations.end() ||
        current->second != generation)
        return;
    // Placement and extra parameters may have changed in the turn since creation, so the stored
    // values are applied again just before the load.
    if (m_AdViewPlacements.count(unit))
        ad_view->SetPlacement(m_AdViewPlacements[unit]);
    ApplyCachedExtraParameters(ad_view, unit);
    ad_view->LoadAd();
}

void AMVorkanPlugin::SetAdViewPlacement(const std::string& placement, const std::string& unit, const AdFormat* format)
{
    RunAsync([this, placement, unit, format]() {
        if (m_State != STATE_INITIALIZED)
            return;
        Log("Setting placement \"%s\" for \"%s\" with ad unit identifier \"%s\"", placement.c_str(),
            EffectiveAdFormat(unit, format)->Label(), unit.c_str());
        // Stored even when no view exists, so that creation can apply it later.
        m_AdViewPlacements[unit] = placement;
        if (AdView* ad_view = RetrieveAdView(unit))
            ad_view->SetPlacement(placement);
    });
}

void AMVorkanPlugin::SetAdViewExtraParameter(const std::string& unit, const AdFormat* format, const std::string& key,
                                             const std::string& value)
{
    RunAsync([this, unit, format, key, value]() {
        if (m_State != STATE_INITIALIZED)
            return;
        const AdFormat* effective = EffectiveAdFormat(unit, format);
        // Cached per unit as well as passed to a live view, so a value set before creation reaches
        // the view through ApplyCachedExtraParameters.
        m_AdViewExtraParameters[unit][key] = value;
        bool reformatted = false;
        // The key is matched without regard to case, and MRECs are left out because their format
        // does not switch between banner and leader.
        if (strcasecmp(key.c_str(), "force_banner") == 0 && effective != AdFormat::MREC())
        {
            // On an iPad "true" selects the banner and "false" goes back to the leader. On other
            // devices both values give the banner.
            const AdFormat* forced = TextBoolValue(value) ? AdFormat::Banner() : DeviceSpecificAdViewFormat();
            // Compared before the stored format is replaced, so the view is laid out again only if
            // its format really changed.
            reformatted = forced != effective;
            m_AdViewAdFormats[unit] = forced;
            effective = forced;
        }
        Log("Setting %s extra with key: \"%s\" value: \"%s\"", effective->Label(), key.c_str(), value.c_str());
        if (AdView* ad_view = RetrieveAdView(unit))
        {
            ad_view->SetExtraParameter(key, value);
            if (reformatted)
                PositionAdView(unit, effective);
        }
    });
}

void AMVorkanPlugin::UpdateAdViewPosition(const std::string& position, const std::string& unit, const AdFormat* format)
{
    RunAsync([this, position, unit, format]() {
        if (m_State != STATE_INITIALIZED)
            return;
        // An unchanged position skips the rebuilding of constraints. A position stored while no
        // view exists does not outlast creation, which writes its own.
        auto stored = m_AdViewPositions.find(unit);
        if (stored != m_AdViewPositions.end() && stored->second == position)
            return;
        m_AdViewPositions[unit] = position;
        PositionAdView(unit, EffectiveAdFormat(unit, format));
    });
}

void AMVorkanPlugin::StartAutoRefresh(const std::string& unit, const AdFormat* format)
{
    RunAsync([this, unit, format]() {
        if (m_State != STATE_INITIALIZED)
            return;
        const char* label = EffectiveAdFormat(unit, format)->Label();
        Log("Starting auto refresh \"%s\" with ad unit identifier \"%s\"", label, unit.c_str());
        // The setting is recorded whether or not a view exists. A hidden view is not started here;
        // ShowAdView reads the setting and starts it then.
        m_AdViewAutoRefreshEnabled[unit] = true;
        AdView* ad_view = RetrieveAdView(unit);
        if (!ad_view)
            Log("%s does not exist for ad unit identifier %s.", label, unit.c_str());
        else if (!ad_view->IsHidden())
            ad_view->StartAutoRefresh();
    });
}

void AMVorkanPlugin::StopAutoRefresh(const std::string& unit, const AdFormat* format)
{
    RunAsync([this, unit, format]() {
        if (m_State != STATE_INITIALIZED)
            return;
        const char* label = EffectiveAdFormat(unit, format)->Label();
        Log("Stopping auto refresh \"%s\" with ad unit identifier \"%s\"", label, unit.c_str());
        // Recorded before the view is looked up, so a later creation or ShowAdView keeps
        // refreshing off.
        m_AdViewAutoRefreshEnabled[unit] = false;
        if (AdView* ad_view = RetrieveAdView(unit))
            ad_view->StopAutoRefresh();
        else
            Log("%s does not exist for ad unit identifier %s.", label, unit.c_str());
    });
}

void AMVorkanPlugin::ShowAdView(const std::string& unit, const AdFormat* format)
{
    RunAsync([this, unit, format]() {
        if (m_State != STATE_INITIALIZED)
            return;
        const char* label = EffectiveAdFormat(unit, format)->Label();
        Log("Showing %s with ad unit identifier \"%s\"", label, unit.c_str());
        if (AdView* ad_view = RetrieveAdView(unit))
        {
            ad_view->SetHidden(false);
            // The background depends on the ad view's hidden state, so it is updated right after
            // that state changes.
            UpdateSafeAreaBackgroundVisibility();
            if (IsAutoRefreshEnabled(unit))
                ad_view->StartAutoRefresh();
            else
                ad_view->StopAutoRefresh();
            return;
        }
        Log("%s does not exist for ad unit identifier %s.", label, unit.c_str());
        // With no view yet, the request is remembered once per unit. CreateAdView replays it,
        // while HideAdView or a teardown cancels it.
        std::vector<std::string>& remembered = m_AdUnitIdentifiersToShowAfterCreate;
        if (std::find(remembered.begin(), remembered.end(), unit) == remembered.end())
            remembered.push_back(unit);
    });
}

void AMVorkanPlugin::HideAdView(const std::string& unit, const AdFormat* format)
{
    RunAsync([this, unit, format]() {
        if (m_State != STATE_INITIALIZED)
            return;
        Log("Hiding %s with ad unit identifier \"%s\"", EffectiveAdFormat(unit, format)->Label(), unit.c_str());
        // Cancels a show still waiting for creation; otherwise the view would appear after the
        // caller had asked to hide it.
        std::vector<std::string>& remembered = m_AdUnitIdentifiersToShowAfterCreate;
        remembered.erase(std::remove(remembered.begin(), remembered.end(), unit), remembered.end());
        if (AdView* ad_view = RetrieveAdView(unit))
        {
            ad_view->SetHidden(true);
            UpdateSafeAreaBackgroundVisibility();
            // Stops the running refresh without touching the unit's stored setting, so the next
            // ShowAdView resumes it if it was enabled.
            ad_view->StopAutoRefresh();
        }
    });
}

void AMVorkanPlugin::DestroyAdView(const std::string& unit, const AdFormat* format)
{
    RunAsync([this, unit, format]() {
        // Unlike the other operations, this one runs in any state but the destroyed one, so a unit
        // can be torn down before initialization completes.
        if (m_State == STATE_DESTROYED)
            return;
        Log("Destroying %s with ad unit identifier \"%s\"", EffectiveAdFormat(unit, format)->Label(), unit.c_str());
        TearDownAdView(unit);
        UpdateSafeAreaBackgroundVisibility();
    });
}

// Removes the ad view and every setting of the unit.
void AMVorkanPlugin::TearDownAdView(const std::string& unit)
{
    AdView* ad_view = RetrieveAdView(unit);
    AMAdViewDelegateProxy* proxy = Lookup(m_AdViewDelegateProxies, unit);
    if (ad_view)
        ad_view->StopAutoRefresh();
    // Invalidated before the delegates are cleared and the view is removed, so callbacks raised by
    // those steps no longer reach the plugin.
    if (proxy)
        proxy->Invalidate();
    if (ad_view)
    {
        // The delegates are cleared only while they still point to this proxy; one set by someone
        // else stays in place.
        if (proxy && ad_view->Delegate() == proxy)
            ad_view->SetDelegate(0);
        if (proxy && ad_view->RevenueDelegate() == proxy)
            ad_view->SetRevenueDelegate(0);
        ad_view->RemoveFromSuperview();
    }
    // The constraints refer to the anchors of both views, so they are deactivated and released
    // while those views are still held.
    for (auto* lists : {&m_AdViewConstraints, &m_SafeAreaBackgroundConstraints})
    {
        auto it = lists->find(unit);
        if (it != lists->end())
        {
            ReleaseConstraints(&it->second);
            lists->erase(it);
        }
    }
    if (UIView* background = Lookup(m_SafeAreaBackgroundViews, unit))
    {
        background->RemoveFromSuperview();
        background->Release();
    }
    // Gives up the plugin's own reference. A load still queued by CreateAdView holds another, so
    // the view lives until that closure has run and found itself stale.
    if (ad_view)
        ad_view->Release();
    if (proxy)
        proxy->Release();
    m_AdViews.erase(unit);
    m_AdViewPositions.erase(unit);
    m_AdViewPlacements.erase(unit);
    m_AdViewExtraParameters.erase(unit);
    m_AdViewAutoRefreshEnabled.erase(unit);
    m_AdViewGenerations.erase(unit);
    m_AdViewDelegateProxies.erase(unit);
    m_AdViewAdFormats.erase(unit);
    m_SafeAreaBackgroundViews.erase(unit);
    m_PublisherBannerBackgroundColors.erase(unit);
    std::vector<std::string>& remembered = m_AdUnitIdentifiersToShowAfterCreate;
    remembered.erase(std::remove(remembered.begin(), remembered.end(), unit), remembered.end());
}

void AMVorkanPlugin::DestroyAdViews()
{
    // The identifiers are copied first because TearDownAdView erases entries from the very maps
    // being walked. A unit found in both maps is listed twice, and its second teardown finds
    // nothing left to release.
    std::vector<std::string> units;
    for (const auto& entry : m_AdViews)
        units.push_back(entry.first);
    for (const auto& entry : m_SafeAreaBackgroundViews)
        units.push_back(entry.first);
    for (const std::string& unit : units)
        TearDownAdView(unit);
    // Settings can be stored for units that never got a view. The loop does not reach those, so
    // the maps are cleared as a whole.
    m_AdViewAdFormats.clear();
    m_AdViewPositions.clear();
    m_AdViewPlacements.clear();
    m_AdViewExtraParameters.clear();
    m_AdViewAutoRefreshEnabled.clear();
    m_AdUnitIdentifiersToShowAfterCreate.clear();
    m_PublisherBannerBackgroundColors.clear();
}

// The ad-view load step of the loaded callback.
void AMVorkanPlugin::AdViewDidLoad(const Ad& ad)
{
    AdView* ad_view = RetrieveAdView(ad.m_AdUnitIdentifier);
    if (!ad_view)
        return;
    const AdFormat* effective = EffectiveAdFormat(ad.m_AdUnitIdentifier, ad.m_Format);
    // An ad is now present, so the view may take touches, which creation had switched off.
    ad_view->SetUserInteractionEnabled(true);
    PositionAdView(ad.m_AdUnitIdentifier, effective);
    // A load can finish after the view was hidden or its refresh disabled, so refreshing is
    // stopped again here.
    if (ad_view->IsHidden() || !IsAutoRefreshEnabled(ad.m_AdUnitIdentifier))
        ad_view->StopAutoRefresh();
    dmJson::Object info;
    AdInfoForAd(ad, &info);
    // Leaders are reported under the banner event; only MRECs have their own.
    SendVorkanEvent(effective == AdFormat::MREC() ? "OnMRecAdLoadedEvent" : "OnBannerAdLoadedEvent", info);
}

// -- Layout --

CGSize AMVorkanPlugin::AdViewSizeForAdFormat(const AdFormat* format)
{
    // ad views exist in the three ad-view formats only
    return format->Size();
}

// Rebuilds the layout of a unit from its stored position, format and colour. A unit without a
// view, or a view without a superview, returns before anything changes, so its earlier constraints
// stay as they are.
void AMVorkanPlugin::PositionAdView(const std::string& unit, const AdFormat* format)
{
    const AdFormat* effective = EffectiveAdFormat(unit, format);
    AdView* ad_view = RetrieveAdView(unit);
    std::string position = Lookup(m_AdViewPositions, unit);
    UIView* parent = ad_view ? ad_view->Superview() : 0;
    if (!parent)
        return;
    // The old constraints have to go before new ones are activated. After a move from top_center
    // to bottom_center, the old top and the new bottom constraint would otherwise conflict with
    // the fixed height.
    ReleaseConstraints(&m_AdViewConstraints[unit]);
    ReleaseConstraints(&m_SafeAreaBackgroundConstraints[unit]);
    ad_view->SetTransform(CGAffineTransformIdentity);

    // Relies on the background having been registered together with the ad view, since the entry
    // is used without a null check.
    UIView* background = m_SafeAreaBackgroundViews[unit];
    if (background->Superview())
        background->RemoveFromSuperview(); // the map keeps it alive
    const std::vector<UIView*>& siblings = parent->Subviews();
    // The index is taken after the background has been removed, so it is not off by one. With
    // siblings [engine, background, ad] the removal leaves the ad at 1, and inserting at 1 puts
    // the background directly beneath it again.
    uint32_t below = (uint32_t)(std::find(siblings.begin(), siblings.end(), ad_view) - siblings.begin());
    parent->InsertSubviewAtIndex(background, below);
    background->SetHidden(true);

    CGSize size = AdViewSizeForAdFormat(effective);
    UILayoutGuide* safe = parent->SafeAreaLayoutGuide();
    ConstraintList view = {ad_view->HeightAnchor().ConstraintEqualToConstant(size.height)};
    ConstraintList back;
    // A banner stretches only once a background colour is set. MRECs and the other positions keep
    // their fixed width.
    bool stretched = IsStretchablePosition(position) && m_PublisherBannerBackgroundColors.count(unit) &&
                     effective != AdFormat::MREC();
    bool top = position == "top_center" || position == "top_left" || position == "top_right";
    bool bottom = position == "bottom_center" || position == "bottom_left" || position == "bottom_right";
    if (stretched)
    {
        // Stretching implies top_center or bottom_center, so anything that is not top is the
        // bottom here.
        view.push_back(top ? ad_view->TopAnchor().ConstraintEqualToAnchor(safe->TopAnchor())
                           : ad_view->BottomAnchor().ConstraintEqualToAnchor(safe->BottomAnchor()));
        view.push_back(ad_view->LeftAnchor().ConstraintEqualToAnchor(parent->LeftAnchor()));
        view.push_back(ad_view->RightAnchor().ConstraintEqualToAnchor(parent->RightAnchor()));
        // The background covers only the strip outside the safe area. With a top inset of 47
        // points it is 47 high, and with no inset its height is zero.
        back.push_back(background->LeftAnchor().ConstraintEqualToAnchor(parent->LeftAnchor()));
        back.push_back(background->RightAnchor().ConstraintEqualToAnchor(parent->RightAnchor()));
        if (top)
        {
            back.push_back(background->TopAnchor().ConstraintEqualToAnchor(parent->TopAnchor()));
            back.push_back(background->BottomAnchor().ConstraintEqualToAnchor(safe->TopAnchor()));
        }
        else
        {
            back.push_back(background->TopAnchor().ConstraintEqualToAnchor(safe->BottomAnchor()));
            back.push_back(background->BottomAnchor().ConstraintEqualToAnchor(parent->BottomAnchor()));
        }
    }
    else
    {
        // Without stretching the size is fixed. Vertical edges and centring follow the safe area,
        // while the left and right positions go to the parent's own edges. The tests add up, so
        // top_center gets both a top and a centre constraint.
        view.push_back(ad_view->WidthAnchor().ConstraintEqualToConstant(size.width));
        if (top)
            view.push_back(ad_view->TopAnchor().ConstraintEqualToAnchor(safe->TopAnchor()));
        if (bottom)
            view.push_back(ad_view->BottomAnchor().ConstraintEqualToAnchor(safe->BottomAnchor()));
        if (position == "top_center" || position == "bottom_center" || position == "centered")
            view.push_back(ad_view->CenterXAnchor().ConstraintEqualToAnchor(safe->CenterXAnchor()));
        if (position == "centered")
            view.push_back(ad_view->CenterYAnchor().ConstraintEqualToAnchor(safe->CenterYAnchor()));
        if (position == "top_left" || position == "bottom_left")
            view.push_back(ad_view->LeftAnchor().ConstraintEqualToAnchor(parent->LeftAnchor()));
        if (position == "top_right" || position == "bottom_right")
            view.push_back(ad_view->RightAnchor().ConstraintEqualToAnchor(parent->RightAnchor()));
    }
    // The lists are kept so that the next layout or the teardown can deactivate and release these
    // constraints. For a view that is not stretched the background's list stays empty, which keeps
    // the background hidden.
    m_AdViewConstraints[unit] = view;
    m_SafeAreaBackgroundConstraints[unit] = back;
    NSLayoutConstraint::ActivateConstraints(view);
    NSLayoutConstraint::ActivateConstraints(back);
    UpdateSafeAreaBackgroundVisibility();
}

// Recomputes the hidden state of each background from the maps alone, so callers just run it after
// changing what it depends on.
void AMVorkanPlugin::UpdateSafeAreaBackgroundVisibility()
{
    for (const auto& entry : m_SafeAreaBackgroundViews)
    {
        const std::string& unit = entry.first;
        AdView* ad_view = RetrieveAdView(unit);
        auto constraints = m_SafeAreaBackgroundConstraints.find(unit);
        // A background shows only for a coloured, visible, non-MREC ad view in a stretchable
        // position. It must also have constraints, as it would otherwise appear without a defined
        // frame.
        bool shown = m_PublisherBannerBackgroundColors.count(unit) && ad_view && !ad_view->IsHidden() &&
                     IsStretchablePosition(Lookup(m_AdViewPositions, unit)) &&
                     Lookup(m_AdViewAdFormats, unit) != AdFormat::MREC() && constraints != m_SafeAreaBackgroundConstraints.end() &&
                     !constraints->second.empty();
        entry.second->SetHidden(!shown);
    }
}

void AMVorkanPlugin::SetAdViewBackgroundColor(const std::string& unit, const AdFormat* format, const std::string& hex_color_code)
{
    RunAsync([this, unit, format, hex_color_code]() {
        if (m_State != STATE_INITIALIZED)
            return;
        const AdFormat* effective = EffectiveAdFormat(unit, format);
        Log("Setting %s with ad unit identifier \"%s\" to color: \"%s\"", effective->Label(), unit.c_str(), hex_color_code.c_str());
        UIColor color;
        // A text that cannot be parsed is logged and leaves the earlier colour and layout in
        // place.
        if (!dmAdMediation::ParseAdViewColor(hex_color_code, &color))
        {
            Log("Invalid ad view color \"%s\"", hex_color_code.c_str());
            return;
        }
        // Kept even without a view, so that creation can apply it. Its mere presence is also what
        // allows a banner to stretch.
        m_PublisherBannerBackgroundColors[unit] = color;
        if (AdView* ad_view = RetrieveAdView(unit))
            ad_view->SetBackgroundColor(color);
        if (UIView* background = SafeAreaBackgroundView(unit))
            background->SetBackgroundColor(color);
        // The first colour can turn a fixed-width banner into a stretched one, so the constraints
        // have to be rebuilt and not just the colours changed.
        PositionAdView(unit, effective);
    });
}
