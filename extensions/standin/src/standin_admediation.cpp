// Test controls of the ad-mediation SDK stand-in: configuration, loads, rewards. Main thread (Lua).

#include "standin_admediation.h"

extern "C"
{
#include <lauxlib.h>
}

#include <string.h>

#include "admediationsdk/admediation_sdk.h"
#include "script/script.h"
#include "uikit/shell_uikit.h"

namespace dmStandin
{
    namespace
    {
        using namespace AdMediationSdk;

        // ReadName is given no count, so the {0, 0} entry marks the end and must stay last.
        const Name DISPATCH_NAMES[] = {
            {"calling", DISPATCH_CALLING_THREAD}, {"background", DISPATCH_BACKGROUND}, {"main", DISPATCH_MAIN_QUEUE}, {0, 0}};

        // Goes through a double and drops the fraction, so 2.9 becomes 2. On failure *out keeps
        // its old value.
        bool ReadInteger(Reader& r, const std::string& key, int32_t* out)
        {
            double number = 0;
            if (!ReadNumber(r, key, &number))
                return false;
            *out = (int32_t)number;
            return true;
        }

        // Fields are written straight into the configuration of the working copy, so naming only
        // "test_mode" leaves the country code and the rest as they were.
        bool ReadConfiguration(Reader& r, void* user)
        {
            Configuration* c = (Configuration*)user;
            return ForEach(r, [&](const std::string& key) {
                if (key == "country_code")
                    return ReadText(r, key, &c->m_CountryCode);
                if (key == "tracking_status")
                    return ReadInteger(r, key, &c->m_AppTrackingTransparencyStatus);
                if (key == "geography")
                    return ReadInteger(r, key, &c->m_ConsentFlowUserGeography);
                if (key == "test_mode")
                    return ReadBool(r, key, &c->m_TestModeEnabled);
                return r.Fail(key, "unknown key");
            });
        }

        bool ReadCMPError(Reader& r, void* user)
        {
            CMPError* e = (CMPError*)user;
            return ForEach(r, [&](const std::string& key) {
                if (key == "code")
                    return ReadInteger(r, key, &e->m_Code);
                if (key == "message")
                    return ReadText(r, key, &e->m_Message);
                if (key == "cmp_code")
                    return ReadInteger(r, key, &e->m_CMPCode);
                if (key == "cmp_message")
                    return ReadText(r, key, &e->m_CMPMessage);
                return r.Fail(key, "unknown key");
            });
        }

        // Takes the whole scenario, not a CMP struct, because the support flag, the failure flag
        // and the error are separate members of it.
        bool ReadCMP(Reader& r, void* user)
        {
            StandinScenario* s = (StandinScenario*)user;
            return ForEach(r, [&](const std::string& key) {
                if (key == "supported")
                    return ReadBool(r, key, &s->m_HasSupportedCMP);
                if (key == "error")
                {
                    // "error" is either an object or false, and the value being read is on top of
                    // the stack. An object switches the failure on and fills in the error; false
                    // switches it off and succeeds; true is refused, since it gives no error to
                    // report.
                    s->m_CMPFails = lua_type(r.L, -1) != LUA_TBOOLEAN;
                    if (!s->m_CMPFails)
                        return lua_toboolean(r.L, -1) == 0 || r.Fail(key, "expected an object or false");
                    return Nested(r, key, ReadCMPError, &s->m_CMPError);
                }
                return r.Fail(key, "unknown key");
            });
        }

        // Shared by a load's "fails" and a unit's "display_error", so a key added here is accepted
        // in both places.
        bool ReadAdError(Reader& r, void* user)
        {
            AdError* e = (AdError*)user;
            return ForEach(r, [&](const std::string& key) {
                if (key == "code")
                    return ReadInteger(r, key, &e->m_Code);
                if (key == "message")
                    return ReadText(r, key, &e->m_Message);
                if (key == "latency")
                    return ReadNumber(r, key, &e->m_RequestLatency);
                if (key == "mediated_code")
                    return ReadInteger(r, key, &e->m_MediatedNetworkErrorCode);
                if (key == "mediated_message")
                    return ReadText(r, key, &e->m_MediatedNetworkErrorMessage);
                return r.Fail(key, "unknown key");
            });
        }

        bool ReadLoad(Reader& r, void* user)
        {
            StandinLoad* load = (StandinLoad*)user;
            Ad& ad = load->m_Ad;
            return ForEach(r, [&](const std::string& key) {
                if (key == "fails")
                {
                    // Naming "fails" is enough to make the load fail; the nested object only
                    // supplies the error's details.
                    load->m_Fails = true;
                    return Nested(r, key, ReadAdError, &load->m_Error);
                }
                if (key == "creative")
                    return ReadText(r, key, &ad.m_CreativeIdentifier);
                if (key == "network")
                    return ReadText(r, key, &ad.m_NetworkName);
                if (key == "network_placement")
                    return ReadText(r, key, &ad.m_NetworkPlacement);
                if (key == "revenue")
                    return ReadNumber(r, key, &ad.m_Revenue);
                if (key == "precision")
                    return ReadText(r, key, &ad.m_RevenuePrecision);
                if (key == "latency")
                    return ReadNumber(r, key, &ad.m_RequestLatency);
                if (key == "dsp_name")
                    return ReadText(r, key, &ad.m_DspName);
                if (key == "dsp_identifier")
                    return ReadText(r, key, &ad.m_DspIdentifier);
                return r.Fail(key, "unknown key");
            });
        }

        // A reader gets a single pointer, so this bundles the unit being filled with the load that
        // its list entries start from. The unit is pointed to and changed in place; the default
        // load is a copy.
        struct UnitContext
        {
            StandinUnit* m_Unit;
            StandinLoad  m_DefaultLoad;
        };

        bool ReadLoads(Reader& r, void* user)
        {
            UnitContext* context = (UnitContext*)user;
            // A given list replaces the old one and is not appended to it: a unit with three loads
            // that is given one ends up with one.
            context->m_Unit->m_Loads.clear();
            return ForEach(r, [&](const std::string& key) {
                // Each entry starts from the default load, so {"revenue": 0.5} changes the revenue
                // and takes the creative, network and other fields from the default.
                StandinLoad load = context->m_DefaultLoad;
                if (!Nested(r, key, ReadLoad, &load))
                    return false;
                // Reached only when the entry was read in full, so a bad entry is never added to
                // the list.
                context->m_Unit->m_Loads.push_back(load);
                return true;
            }, true);
        }

        bool ReadReward(Reader& r, void* user)
        {
            Reward* reward = (Reward*)user;
            return ForEach(r, [&](const std::string& key) {
                if (key == "label")
                    return ReadText(r, key, &reward->m_Label);
                if (key == "amount")
                    return ReadInteger(r, key, &reward->m_Amount);
                return r.Fail(key, "unknown key");
            });
        }

        bool ReadUnit(Reader& r, void* user)
        {
            UnitContext* context = (UnitContext*)user;
            StandinUnit* unit = context->m_Unit;
            return ForEach(r, [&](const std::string& key) {
                // The context is passed on unchanged, because ReadLoads needs both the unit and
                // the default load.
                if (key == "loads")
                    return Nested(r, key, ReadLoads, context);
                if (key == "display_error")
                {
                    unit->m_DisplayFails = true;
                    return Nested(r, key, ReadAdError, &unit->m_DisplayError);
                }
                if (key == "clicks")
                    return ReadBool(r, key, &unit->m_Clicks);
                if (key == "revenue")
                    return ReadBool(r, key, &unit->m_PaysRevenue);
                if (key == "reward")
                {
                    // Works as "error" does in ReadCMP: an object grants a reward and fills it in,
                    // false takes an inherited reward away, and true is an error.
                    unit->m_HasReward = lua_type(r.L, -1) != LUA_TBOOLEAN;
                    if (!unit->m_HasReward)
                        return lua_toboolean(r.L, -1) == 0 || r.Fail(key, "expected an object or false");
                    return Nested(r, key, ReadReward, &unit->m_Reward);
                }
                return r.Fail(key, "unknown key");
            });
        }

        // The keys here are unit ids chosen by the test, so none is rejected as unknown; the
        // checks happen inside each unit.
        bool ReadUnits(Reader& r, void* user)
        {
            StandinScenario* s = (StandinScenario*)user;
            return ForEach(r, [&](const std::string& key) {
                // A unit that is already configured is edited from its present state, and a new id
                // starts as a copy of the default unit. Giving only "clicks" for a known unit
                // therefore keeps its loads and reward.
                auto it = s->m_Units.find(key);
                StandinUnit unit = it != s->m_Units.end() ? it->second : s->m_DefaultUnit;
                UnitContext context = {&unit, s->m_DefaultLoad};
                if (!Nested(r, key, ReadUnit, &context))
                    return false;
                // The edits were made on a local copy, so this line is what stores them; a unit
                // that failed to read leaves the map untouched.
                s->m_Units[key] = unit;
                return true;
            });
        }
    }

    bool ReadAdMediation(Reader& r, void*)
    {
        // Starting from the current scenario makes successive calls add up: one may set "hold" and
        // a later one "units" without undoing it.
        StandinScenario scenario = StandinGetScenario();
        bool ok = ForEach(r, [&](const std::string& key) {
            int32_t value = 0;
            bool flag = false;
            if (key == "thread")
            {
                if (!ReadName(r, key, DISPATCH_NAMES, &value))
                    return false;
                scenario.m_CallbackThread = value;
                return true;
            }
            if (key == "hold")
                return ReadBool(r, key, &scenario.m_HoldCallbacks);
            if (key == "configuration")
                return Nested(r, key, ReadConfiguration, &scenario.m_Configuration);
            if (key == "cmp")
                return Nested(r, key, ReadCMP, &scenario);
            if (key == "default")
            {
                // Points at the default unit inside the working copy, so ReadUnit edits it in
                // place and nothing has to be written back.
                UnitContext context = {&scenario.m_DefaultUnit, scenario.m_DefaultLoad};
                return Nested(r, key, ReadUnit, &context);
            }
            if (key == "units")
                return Nested(r, key, ReadUnits, &scenario);
            if (key == "reset")
            {
                if (!ReadBool(r, key, &flag))
                    return false;
                if (flag)
                {
                    StandinReset();
                    // The working copy must be fetched again after the reset, or the hand-over at
                    // the end would put the old scenario back.
                    scenario = StandinGetScenario();
                }
                return true;
            }
            return r.Fail(key, "unknown key");
        });
        StandinSetScenario(scenario);
        return ok;
    }

    int AdMediationCalls(lua_State* L)
    {
        StandinObservation o = StandinObserve();
        lua_newtable(L);
        for (size_t i = 0; i < o.m_Calls.size(); ++i)
        {
            lua_pushstring(L, o.m_Calls[i].c_str());
            // Pops the line and stores it one place up, since Lua lists start at 1: m_Calls[0]
            // becomes entry 1.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    int AdMediationRelease(lua_State* L)
    {
        lua_pushinteger(L, StandinReleaseCallbacks());
        return 1;
    }

    int AdMediationRefresh(lua_State* L)
    {
        lua_pushinteger(L, StandinRefreshAdViews());
        return 1;
    }

    int AdMediationAct(lua_State* L)
    {
        // Both pointers belong to Lua strings that stay on the stack as arguments, so they remain
        // valid through the call below.
        const char* unit = luaL_checkstring(L, 1);
        const char* action = luaL_checkstring(L, 2);
        // strcmp gives 0 for equal text, so the condition holds only when the action matches none
        // of the three. A misspelt action raises an error here and is not passed on.
        if (strcmp(action, "click") != 0 && strcmp(action, "expand") != 0 && strcmp(action, "collapse") != 0)
            return luaL_argerror(L, 2, lua_pushfstring(L, "unknown value \"%s\"", action));
        lua_pushinteger(L, StandinAdViewAction(unit, action));
        return 1;
    }

    int Subviews(lua_State* L)
    {
        // The list is made first so that a missing window or controller returns an empty table,
        // not nil, and a test can loop over the result either way.
        lua_newtable(L);
        UIWindow* window = UIKitKeyWindow();
        UIViewController* controller = window ? window->RootViewController() : 0;
        if (!controller)
            return 1;
        // Runs pending layout before the frames are read; otherwise a view just added or moved
        // could report an outdated frame.
        window->LayoutIfNeeded();
        const std::vector<UIView*>& views = controller->View()->Subviews();
        for (size_t i = 0; i < views.size(); ++i)
        {
            CGRect frame = views[i]->Frame();
            UIColor color = views[i]->BackgroundColor();
            // Each view gets its own table on top of the list. The SetField calls fill it, and
            // lua_rawseti then pops it into the list, which leaves the list on top for the next
            // round.
            lua_newtable(L);
            dmScript::SetField(L, "x", (lua_Number)frame.origin.x);
            dmScript::SetField(L, "y", (lua_Number)frame.origin.y);
            dmScript::SetField(L, "width", (lua_Number)frame.size.width);
            dmScript::SetField(L, "height", (lua_Number)frame.size.height);
            dmScript::SetField(L, "red", (lua_Number)color.red);
            dmScript::SetField(L, "green", (lua_Number)color.green);
            dmScript::SetField(L, "blue", (lua_Number)color.blue);
            dmScript::SetField(L, "alpha", (lua_Number)color.alpha);
            dmScript::SetField(L, "hidden", views[i]->IsHidden());
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }
}
