// Test controls of the ad-quality SDK stand-in. Main thread (Lua).

#include "standin_adquality.h"

#include "adqualitysdk/ad_quality_sdk.h"
#include "storekit/storekit.h"

#include "standin_names.h"

namespace dmStandin
{
    bool ReadAdQuality(Reader& r, void*)
    {
        double code = 0;
        bool has_answer = false;
        bool has_message = false;
        std::string message;
        bool ok = ForEach(r, [&](const std::string& key) {
            bool flag = false;
            int32_t value = 0;
            if (key == "code")
            {
                has_answer = true;
                return ReadNumber(r, key, &code);
            }
            if (key == "message")
            {
                // A message alone also makes an answer, with the code left at 0.
                has_answer = has_message = true;
                return ReadText(r, key, &message);
            }
            if (key == "thread")
            {
                if (!ReadName(r, key, ANSWER_THREAD_NAMES, &value))
                    return false;
                AdQualityStandinSetThread(value);
                return true;
            }
            if (key == "reset")
            {
                if (!ReadBool(r, key, &flag))
                    return false;
                if (flag)
                    AdQualityStandinReset();
                return true;
            }
            return r.Fail(key, "unknown key");
        });
        // A table with only "thread" or "reset" sets no new answer, and neither does one that
        // failed to read.
        if (ok && has_answer)
            AdQualityStandinSetAnswer((int32_t)code, has_message, message);
        return ok;
    }

    int AdQualityCalls(lua_State* L)
    {
        // Waiting comes first, so that an answer still on its way is in the record before it is
        // taken.
        AdQualityStandinWaitIdle();
        std::vector<std::string> lines = AdQualityStandinTakeRecorded();
        lua_createtable(L, (int)lines.size(), 0);
        for (size_t i = 0; i < lines.size(); ++i)
        {
            lua_pushlstring(L, lines[i].data(), lines[i].size());
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    int AdNetworkRegistrations(lua_State* L)
    {
        lua_pushinteger(L, SKStandinAdNetworkRegistrations());
        return 1;
    }
}
