// The standin module's scenario table applied to the platform stand-ins. Main thread (Lua).

#include "standin_scenario.h"

#include <string.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "declaredagerange/age_range_service.h"
#include "foundation/foundation.h"
#include "uikit/device.h"
#include "uikit/shell_standin.h"
#include "uikit/shell_uikit.h"

#include "standin_admediation.h"
#include "standin_adquality.h"
#include "standin_insight.h"
#include "standin_social.h"
#include "standin_names.h"
#include "standin_notifications.h"
#include "standin_push_attribution.h"
#include "standin_reader.h"
#include "standin_storekit.h"

namespace dmStandin
{
    // -- uikit --

    bool ReadUIKit(Reader& r, void*)
    {
        // Each setter runs as soon as its key is read, so a bad idiom does not undo a
        // system_version read before it.
        return ForEach(r, [&](const std::string& key) {
            std::string text;
            int32_t value = 0;
            if (key == "system_version")
            {
                if (!ReadText(r, key, &text))
                    return false;
                UIKit::SetDeviceSystemVersion(text.c_str());
                return true;
            }
            if (key == "idiom")
            {
                if (!ReadName(r, key, IDIOM_NAMES, &value))
                    return false;
                UIKit::SetDeviceUserInterfaceIdiom((UIKit::Idiom)value);
                return true;
            }
            if (key == "scene")
            {
                if (!ReadName(r, key, SCENE_STATE_NAMES, &value))
                    return false;
                // The first argument is fixed at 0; the scenario has no key for choosing another
                // scene.
                UIKitStandinSetSceneActivationState(0, value);
                return true;
            }
            return r.Fail(key, "unknown key");
        });
    }

    // -- bundle --

    bool ReadInfo(Reader& r, void*)
    {
        // Key names are free here: whatever the scenario uses becomes the Info dictionary key
        // unchanged, so there is no unknown-key failure. Values have to pass ReadText and are
        // stored as text.
        return ForEach(r, [&](const std::string& key) {
            std::string text;
            if (!ReadText(r, key, &text))
                return false;
            NSBundle::MainBundle()->SetObjectForInfoDictionaryKey(key.c_str(), text.c_str());
            return true;
        });
    }

    bool ReadBundle(Reader& r, void*)
    {
        return ForEach(r, [&](const std::string& key) {
            std::string text;
            if (key == "identifier")
            {
                if (!ReadText(r, key, &text))
                    return false;
                // This key and a CFBundleIdentifier entry under "info" write the same dictionary
                // entry, so if a scenario has both, the one read last stays.
                NSBundle::MainBundle()->SetObjectForInfoDictionaryKey("CFBundleIdentifier", text.c_str());
                return true;
            }
            if (key == "receipt_file")
            {
                if (!ReadText(r, key, &text))
                    return false;
                NSBundle::MainBundle()->SetAppStoreReceiptPath(text.c_str());
                return true;
            }
            if (key == "info")
                return Nested(r, key, ReadInfo, 0);
            return r.Fail(key, "unknown key");
        });
    }

    // -- age_range --

    bool ReadAgeError(Reader& r, void* user)
    {
        // user points at one of the two Error members in ReadAgeRange's scenario copy. It is not
        // cleared first, so a table with only a code keeps the kind, domain and message already
        // there.
        DeclaredAgeRange::Error* error = (DeclaredAgeRange::Error*)user;
        return ForEach(r, [&](const std::string& key) {
            int32_t value = 0;
            double number = 0;
            if (key == "kind")
            {
                if (!ReadName(r, key, AGE_ERROR_NAMES, &value))
                    return false;
                error->m_Kind = (DeclaredAgeRange::ErrorKind)value;
                return true;
            }
            if (key == "code")
            {
                if (!ReadNumber(r, key, &number))
                    return false;
                // The cast drops any fraction: 3.9 becomes 3.
                error->m_Code = (int64_t)number;
                return true;
            }
            if (key == "domain")
                return ReadText(r, key, &error->m_Domain);
            if (key == "message")
                return ReadText(r, key, &error->m_LocalizedDescription);
            return r.Fail(key, "unknown key");
        });
    }

    // Fills the response behind user. The age range starts afresh, so bounds from an earlier
    // scenario do not carry over, while m_Kind keeps its value unless the table has a "kind".
    bool ReadAgeResponse(Reader& r, void* user)
    {
        DeclaredAgeRange::Response* response = (DeclaredAgeRange::Response*)user;
        DeclaredAgeRange::AgeRange& range = response->m_Range;
        range = DeclaredAgeRange::AgeRange();
        return ForEach(r, [&](const std::string& key) {
            int32_t value = 0;
            double number = 0;
            if (key == "kind")
            {
                if (!ReadName(r, key, AGE_RESPONSE_NAMES, &value))
                    return false;
                response->m_Kind = (DeclaredAgeRange::ResponseKind)value;
                return true;
            }
            if (key == "declaration")
            {
                if (!ReadName(r, key, AGE_DECLARATION_NAMES, &value))
                    return false;
                range.m_HasDeclaration = true;
                range.m_Declaration = (DeclaredAgeRange::AgeRangeDeclaration)value;
                return true;
            }
            // The keys left are all numeric, so the number is read once for the three of them. An
            // unknown key is therefore reported as unknown only after its value has passed
            // ReadNumber.
            if (!ReadNumber(r, key, &number))
                return false;
            if (key == "lower_bound")
            {
                // The flag lets a bound of 0 differ from no bound. With lower_bound 13 and
                // upper_bound 15 both flags are set; with lower_bound 18 alone, the upper flag
                // stays as AgeRange() left it.
                range.m_HasLowerBound = true;
                range.m_LowerBound = (int32_t)number;
            }
            else if (key == "upper_bound")
            {
                range.m_HasUpperBound = true;
                range.m_UpperBound = (int32_t)number;
            }
            else if (key == "parental_controls")
                range.m_ActiveParentalControls = (uint32_t)number;
            else
                return r.Fail(key, "unknown key");
            return true;
        });
    }

    // Edits a copy of the current scenario and writes it back in one call, so missing keys keep
    // their present values instead of returning to defaults.
    bool ReadAgeRange(Reader& r, void*)
    {
        DeclaredAgeRange::Scenario scenario = DeclaredAgeRange::StandinGetScenario();
        bool ok = ForEach(r, [&](const std::string& key) {
            int32_t value = 0;
            if (key == "eligible")
                return ReadBool(r, key, &scenario.m_Eligible);
            if (key == "eligibility_error")
            {
                // The key's presence switches the failure on before its table is read. An empty
                // table thus means a failure with the error values already in the scenario.
                scenario.m_EligibilityFails = true;
                return Nested(r, key, ReadAgeError, &scenario.m_EligibilityError);
            }
            if (key == "request_error")
            {
                scenario.m_RequestFails = true;
                return Nested(r, key, ReadAgeError, &scenario.m_RequestError);
            }
            if (key == "response")
            {
                // m_RequestFails chooses between response and request error. If a table has both,
                // the one read last decides.
                scenario.m_RequestFails = false;
                return Nested(r, key, ReadAgeResponse, &scenario.m_Response);
            }
            if (key == "hold")
                return ReadBool(r, key, &scenario.m_HoldRequests);
            if (key == "thread")
            {
                if (!ReadName(r, key, ANSWER_THREAD_NAMES, &value))
                    return false;
                scenario.m_AnswerThread = value;
                return true;
            }
            return r.Fail(key, "unknown key");
        });
        // Written back even when ok is false, which keeps the rule that keys read before the bad
        // one stay applied.
        DeclaredAgeRange::StandinSetScenario(scenario);
        return ok;
    }

    // index must name a real stack slot, because any negative value is taken as counted from the
    // top. The Lua stack is back at its starting height on return.
    bool ApplyScenario(lua_State* L, int index, std::string* error)
    {
        int top = lua_gettop(L);
        // Values pushed while reading would shift a relative index, so it is made absolute first:
        // with three values on the stack, -1 becomes 3 + 1 - 1 = 3.
        if (index < 0)
            index = top + 1 + index;
        Reader r = {L, index, "", error};
        if (!lua_istable(L, index))
            return r.Fail("(top)", "expected an object");
        bool ok = ForEach(r, [&](const std::string& key) {
            if (key == "uikit")
                return Nested(r, key, ReadUIKit, 0);
            if (key == "bundle")
                return Nested(r, key, ReadBundle, 0);
            if (key == "age_range")
                return Nested(r, key, ReadAgeRange, 0);
            if (key == "storekit")
                return Nested(r, key, ReadStoreKit, 0);
            if (key == "usernotifications")
                return Nested(r, key, ReadUserNotifications, 0);
            if (key == "admediation")
                return Nested(r, key, ReadAdMediation, 0);
            if (key == "ad_quality")
                return Nested(r, key, ReadAdQuality, 0);
            if (key == "insight")
                return Nested(r, key, ReadInsight, 0);
            if (key == "consent")
                return Nested(r, key, ReadConsent, 0);
            if (key == "attribution")
                return Nested(r, key, ReadAttribution, 0);
            if (key == "social")
                return Nested(r, key, ReadSocial, 0);
            return r.Fail(key, "unknown key");
        });
        // A failure may end the walk with keys or values still pushed, so the height is restored
        // whatever ok says.
        lua_settop(L, top);
        return ok;
    }
}
