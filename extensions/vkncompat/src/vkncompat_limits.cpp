// Resource-limit reports: the engine's "buffer is full" error lines, seen by
// a log listener on the log thread, reach the script's callback once per
// kind of limit with the configured value of the setting to raise.

#include <string.h>

#include <deque>
#include <mutex>
#include <set>
#include <string>

// Turns certain engine error lines into calls of a script callback. ResourceLimitHandler matches
// each line against LIMIT_PATTERNS and queues a report, and UpdateResourceLimitErrorCallback later
// passes the queue to the callback in order. g_LimitMutex guards the configuration, the queue and
// the set of reported reasons, which both sides use. The handler never touches g_Callback.
extern "C"
{
#include <lua.h>
}

#include "script/script.h"

#include "vkncompat.h"

namespace
{
    // The domain must match exactly, while the text may stand anywhere in the message. The reason
    // is what the script receives and also what repeats are recognised by, so two rows with the
    // same reason give one report between them.
    struct LimitPattern
    {
        const char* m_Domain;
        const char* m_Text;
        const char* m_Reason;
        const char* m_Setting;
    };

    // Checked in order; "collectionfactory.max_count" before the
    // "factory.max_count" it contains.
    const LimitPattern LIMIT_PATTERNS[] = {
        {"RESOURCE", "resource.max_resources", "resource", "resource.max_resources"},
        {"GAMESYS", "collectionfactory.max_count", "collection_factory", "collectionfactory.max_count"},
        {"GAMESYS", "factory.max_count", "factory", "factory.max_count"},
        {"GAMESYS", "sprite.max_count", "sprite", "sprite.max_count"},
        {"GAMESYS", "collection_proxy.max_count", "collection_proxy", "collection_proxy.max_count"},
        {"GAMESYS", "Can not create more collection factory components since the buffer is full", "collection_factory",
         "collectionfactory.max_count"},
        {"GAMESYS", "sound.max_component_count", "sound", "sound.max_component_count"},
        {"GAMESYS", "Label could not be created since the label buffer is full", "label", "label.max_count"},
        {"GAMESYS", "Gui could not be created since the buffer is full", "gui", "gui.max_count"},
        {"GAMEOBJECT", "The game object instance could not be created since the buffer is full", "collection",
         "collection.max_instances"},
    };

    struct PendingReport
    {
        std::string m_Reason;
        int32_t     m_Value;
    };

    std::mutex                 g_LimitMutex;
    std::deque<PendingReport>  g_Pending;  // in the order they were seen
    // Not cleared by FinalizeResourceLimitCallback, so a reason already seen is not reported again
    // after the extension is initialized anew.
    std::set<std::string>      g_Reported; // since program start
    HConfigFile                g_Config = 0;
    dmScript::LuaCallbackInfo* g_Callback = 0;
}

namespace Vkncompat
{
    void SetResourceLimitConfig(HConfigFile config)
    {
        std::lock_guard<std::mutex> lock(g_LimitMutex);
        g_Config = config;
    }

    void ResourceLimitHandler(LogSeverity severity, const char* domain, const char* message)
    {
        if (severity != LOG_SEVERITY_ERROR || !domain || !message)
            return;
        for (const LimitPattern& p : LIMIT_PATTERNS)
        {
            if (strcmp(domain, p.m_Domain) != 0 || !strstr(message, p.m_Text))
                continue;
            // Locked only after a match, so other log lines do not wait for the mutex.
            std::lock_guard<std::mutex> lock(g_LimitMutex);
            if (!g_Reported.insert(p.m_Reason).second)
                return;
            // The value is -1 if there is no configuration or it lacks the setting. With
            // sprite.max_count set to 128, the first matching line queues "sprite" with 128, and
            // later ones stop at the check above.
            int32_t value = g_Config ? ConfigFileGetInt(g_Config, p.m_Setting, -1) : -1;
            g_Pending.push_back(PendingReport{p.m_Reason, value});
            return;
        }
    }

    int CreateResourceLimitCallback(lua_State* L)
    {
        // Created before the old one is destroyed, so if this raises a Lua error the previous
        // callback stays in use.
        dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, 1);
        if (g_Callback)
            dmScript::DestroyCallback(g_Callback);
        g_Callback = callback;
        return 0;
    }

    static void PushReport(lua_State* L, void* user_data)
    {
        const PendingReport* report = (const PendingReport*)user_data;
        lua_pushstring(L, report->m_Reason.c_str());
        lua_pushinteger(L, report->m_Value);
    }

    void UpdateResourceLimitErrorCallback()
    {
        for (;;)
        {
            // Copied so that the mutex is free during the callback; otherwise the log thread would
            // have to wait for the script to finish.
            PendingReport report;
            {
                std::lock_guard<std::mutex> lock(g_LimitMutex);
                if (g_Pending.empty() || !g_Callback)
                    return;
                report = g_Pending.front();
            }
            // the report waits while the callback's instance is not there
            bool set_up = false;
            dmScript::InvokeCallback(g_Callback, PushReport, &report, &set_up);
            if (!set_up)
                return;
            std::lock_guard<std::mutex> lock(g_LimitMutex);
            // Still the report just delivered: the handler only appends at the back, and this is
            // the one place that removes.
            g_Pending.pop_front();
        }
    }

    void FinalizeResourceLimitCallback()
    {
        if (g_Callback)
            dmScript::DestroyCallback(g_Callback);
        // Reports still queued are kept and go to the next callback that is set.
        g_Callback = 0;
    }
}
