// Test controls of the analytics and consent SDK stand-ins. Main thread (Lua).

#include "standin_insight.h"

#include <chrono>
#include <thread>
#include <vector>

#include "consentsdk/consent_sdk.h"
#include "insightsdk/insight_sdk.h"

namespace dmStandin
{
    namespace
    {
        bool ReadInstallationAnswer(Reader& r, void* user)
        {
            const std::string& kind = *(const std::string*)user;
            bool has_value = true;
            std::string value, error;
            bool ok = ForEach(r, [&](const std::string& key) {
                if (key == "value")
                    return ReadText(r, key, &value);
                if (key == "error")
                    return ReadText(r, key, &error);
                if (key == "none")
                {
                    bool none = false;
                    if (!ReadBool(r, key, &none))
                        return false;
                    // {"none": true} means an answer without a value, which differs from an empty
                    // one; {"none": false} changes nothing.
                    has_value = !none;
                    return true;
                }
                return r.Fail(key, "unknown key");
            });
            if (ok)
                InsightStandinSetInstallationAnswer(kind, has_value, value, error);
            return ok;
        }

        bool ReadOptions(Reader& r, void* user)
        {
            InsightSdk::Options* options = (InsightSdk::Options*)user;
            // Pairs each key with the member it fills, so ReadText writes straight into the
            // caller's options. A new option needs only one more row here.
            const std::pair<const char*, std::string*> fields[] = {
                {"api_key", &options->m_ApiKey},
                {"app_id", &options->m_AppId},
                {"database_url", &options->m_DatabaseUrl},
                {"messaging_sender_id", &options->m_MessagingSenderId},
                {"project_id", &options->m_ProjectId},
                {"storage_bucket", &options->m_StorageBucket},
            };
            return ForEach(r, [&](const std::string& key) {
                for (const auto& field : fields)
                    if (key == field.first)
                        return ReadText(r, key, field.second);
                return r.Fail(key, "unknown key");
            });
        }

        // The keys are category ids chosen by the test, so none is unknown. Each is set as it is
        // read, which means that those before a bad entry stay set.
        bool ReadCategories(Reader& r, void*)
        {
            return ForEach(r, [&](const std::string& key) {
                double status = 0;
                if (!ReadNumber(r, key, &status))
                    return false;
                ConsentStandinSetCategory(key, (int32_t)status);
                return true;
            });
        }

        // "reset" goes first, whatever the order of the table's walk.
        bool ReadReset(Reader& r, void (*reset)())
        {
            // Looks the key up directly and does not wait for the walk to reach it. An absent key
            // is fine and resets nothing.
            lua_getfield(r.L, r.m_Index, "reset");
            bool ok = true;
            if (!lua_isnil(r.L, -1))
            {
                bool flag = false;
                ok = ReadBool(r, "reset", &flag);
                if (ok && flag)
                    reset();
            }
            // Runs on success and failure alike, so the stack is as it was before the walk begins.
            lua_pop(r.L, 1);
            return ok;
        }

        // Background answers are on their way for a short while only.
        void WaitIdle(uint32_t (*pending)())
        {
            // Polls about once a millisecond and gives up after 10000 tries, so an answer that
            // never arrives delays the test by some ten seconds but cannot hang it.
            for (int i = 0; i < 10000 && pending() != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

        int PushLines(lua_State* L, const std::vector<std::string>& lines)
        {
            lua_createtable(L, (int)lines.size(), 0);
            for (size_t i = 0; i < lines.size(); ++i)
            {
                lua_pushlstring(L, lines[i].data(), lines[i].size());
                lua_rawseti(L, -2, (int)i + 1);
            }
            return 1;
        }
    }

    bool ReadInsight(Reader& r, void*)
    {
        if (!ReadReset(r, InsightStandinReset))
            return false;
        return ForEach(r, [&](const std::string& key) {
            int32_t value = 0;
            if (key == "thread")
            {
                if (!ReadName(r, key, ANSWER_THREAD_NAMES, &value))
                    return false;
                InsightStandinSetThread(value);
                return true;
            }
            if (key == "token" || key == "id")
            {
                // The key is const and Nested takes a plain pointer, so a local copy carries the
                // kind to ReadInstallationAnswer.
                std::string kind = key;
                return Nested(r, key, ReadInstallationAnswer, &kind);
            }
            if (key == "instance_id")
            {
                std::string id;
                if (!ReadText(r, key, &id))
                    return false;
                InsightStandinSetInstanceID(id);
                return true;
            }
            if (key == "default_options")
            {
                InsightSdk::Options options;
                // Read into fresh options, so fields left out do not carry over from an earlier
                // scenario.
                if (!Nested(r, key, ReadOptions, &options))
                    return false;
                InsightStandinSetDefaultOptions(options);
                return true;
            }
            // ReadReset has already dealt with this key; it is accepted here only so that the walk
            // does not report it as unknown.
            if (key == "reset")
                return true;
            return r.Fail(key, "unknown key");
        });
    }

    bool ReadConsent(Reader& r, void*)
    {
        if (!ReadReset(r, ConsentStandinReset))
            return false;
        bool has_start = false;
        std::string error;
        ConsentSdk::Location location;
        bool ok = ForEach(r, [&](const std::string& key) {
            int32_t value = 0;
            if (key == "thread")
            {
                if (!ReadName(r, key, ANSWER_THREAD_NAMES, &value))
                    return false;
                ConsentStandinSetThread(value);
                return true;
            }
            // The comma sets the flag first and then returns the result of ReadText. Naming the
            // key counts even when its text is "", which is how a test asks for a start that
            // succeeds.
            if (key == "error")
                return has_start = true, ReadText(r, key, &error);
            // One chain sets both flags: a start was described, and the location has a country.
            if (key == "country")
                return has_start = location.m_HasCountry = true, ReadText(r, key, &location.m_Country);
            if (key == "state")
                return has_start = location.m_HasState = true, ReadText(r, key, &location.m_State);
            if (key == "categories")
                return Nested(r, key, ReadCategories, 0);
            if (key == "reset")
                return true;
            return r.Fail(key, "unknown key");
        });
        // The error and the location go over together, so naming any one of "error", "country" and
        // "state" replaces the whole start answer. With none of them named, the earlier answer
        // stays.
        if (ok && has_start)
            ConsentStandinSetStart(error, location);
        return ok;
    }

    int InsightCalls(lua_State* L)
    {
        // Without the wait, a background answer could land after the record was taken and turn up
        // in the next call's list.
        WaitIdle(InsightStandinPendingAnswers);
        return PushLines(L, InsightStandinTakeRecorded());
    }

    int ConsentCalls(lua_State* L)
    {
        WaitIdle(ConsentStandinPendingAnswers);
        return PushLines(L, ConsentStandinTakeRecorded());
    }
}
