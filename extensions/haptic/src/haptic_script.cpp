// The Lua module haptic and the extension "haptic": profiles by name,
// support check, play and failure simulation.
#include <map>
#include <string>

// Exposes named haptic profiles to Lua and passes play requests on to the platform side. Loading
// functions parse tables into g_Module.m_Profiles, and Play looks a name up there and calls
// Platform_PlayProfile unless a simulated failure is set. Bad arguments are logged and answered
// with false instead of raising a Lua error. A script has to call is_supported before play, since
// that call is what creates the engine. The profile map belongs to the process and not to a Lua
// state, so it outlives the state that filled it unless cleared.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"

#include "haptic.h"

#define LOG_DOMAIN "HAPTIC"

namespace dmHaptic
{
    namespace
    {
        // What the module's functions share between calls. Assigning a fresh value, as
        // ClearProfiles does, empties the map and turns the simulation off together.
        struct ModuleState
        {
            std::map<std::string, HapticProfile> m_Profiles;
            bool                                 m_SimulateFailure = false;
            std::string                          m_FailureMessage;
        };
        ModuleState g_Module;

        // Replaces the whole set of profiles. A wrong argument or a missing 'profiles' table
        // returns before anything is changed; from then on the old set is gone, and a single bad
        // entry leaves the map empty.
        int LoadProfiles(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 1);
            if (!lua_istable(L, 1))
            {
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "load_profiles: argument must be a table");
                lua_pushboolean(L, 0);
                return 1;
            }
            lua_getfield(L, 1, "profiles");
            if (!lua_istable(L, -1))
            {
                lua_pop(L, 1);
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "load_profiles: 'profiles' field must be a table");
                lua_pushboolean(L, 0);
                return 1;
            }
            // Cleared ahead of parsing, so a failed load cannot leave old profiles playable.
            g_Module.m_Profiles.clear();
            // Entries gather here and are swapped in only when all of them parsed, so the good
            // ones before a bad one are not kept.
            std::map<std::string, HapticProfile> loaded;
            bool ok = true;
            // A nil key starts the traversal; each lua_next then swaps the key for the next key
            // and value, or removes it and returns 0 at the end.
            lua_pushnil(L);
            while (ok && lua_next(L, -2) != 0)
            {
                // The type is tested before lua_tostring because that call would turn a number key
                // into a string in place and confuse lua_next.
                if (lua_type(L, -2) != LUA_TSTRING)
                {
                    LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "load_profiles: profile key must be a string");
                    ok = false;
                }
                else
                {
                    std::string name = lua_tostring(L, -2);
                    HapticProfile profile;
                    // ParseProfile leaves the stack balanced, so the key is still at -2 for the
                    // next round.
                    if (ParseProfile(L, -1, &profile))
                        loaded[name] = profile;
                    else
                    {
                        LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "load_profiles: failed to parse profile '%s'", name.c_str());
                        ok = false;
                    }
                }
                // The key must stay for lua_next while the loop goes on. On failure no further
                // lua_next removes it, so it is popped here, and the profiles table is on top
                // either way.
                lua_pop(L, ok ? 1 : 2); // value; on failure the key too
            }
            lua_pop(L, 1);
            if (ok)
            {
                g_Module.m_Profiles.swap(loaded);
                LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Loaded %d haptic profiles", (int)g_Module.m_Profiles.size());
            }
            lua_pushboolean(L, ok);
            return 1;
        }

        // Adds one profile or replaces the one of the same name, leaving the others alone. The
        // table is both the carrier of the name and the profile itself, and a failure changes
        // nothing in the map.
        int LoadCustomProfile(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 1);
            bool ok = false;
            if (!lua_istable(L, 1))
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "load_custom_profile: argument must be a table");
            else
            {
                lua_getfield(L, 1, "name");
                // Copied into a std::string before the pop, after which Lua may collect the
                // original.
                std::string name = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
                const bool is_string = lua_type(L, -1) == LUA_TSTRING;
                lua_pop(L, 1);
                HapticProfile profile;
                if (!is_string)
                    LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "load_custom_profile: 'name' field is required and must be a string");
                else if (name.empty())
                    LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "load_custom_profile: profile name cannot be empty");
                else if (!ParseProfile(L, 1, &profile))
                    LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "load_custom_profile: failed to parse profile '%s'", name.c_str());
                else
                {
                    g_Module.m_Profiles[name] = profile;
                    LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Loaded custom profile '%s' (%d events)", name.c_str(),
                                (int)profile.m_Events.size());
                    ok = true;
                }
            }
            lua_pushboolean(L, ok);
            return 1;
        }

        // Returns true alone on success. A wrong type or an unknown name returns false alone, with
        // the reason in the log, while a simulated or platform failure returns false and the error
        // text.
        int Play(lua_State* L)
        {
            if (lua_type(L, 1) != LUA_TSTRING)
            {
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "play: profile_name must be a string");
                lua_pushboolean(L, 0);
                return 1;
            }
            const char* name = lua_tostring(L, 1);
            std::map<std::string, HapticProfile>::const_iterator it = g_Module.m_Profiles.find(name);
            if (it == g_Module.m_Profiles.end())
            {
                LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "play: profile '%s' not found", name);
                lua_pushboolean(L, 0);
                return 1;
            }
            // The name was looked up first, so an unknown profile is reported as such even while
            // failures are simulated. With the simulation on, the platform is not called at all.
            std::string error;
            if (g_Module.m_SimulateFailure)
                error = g_Module.m_FailureMessage;
            else if (Platform_PlayProfile(it->second, &error))
            {
                // Also reached for a debounced request, so true means accepted and not necessarily
                // felt.
                lua_pushboolean(L, 1);
                return 1;
            }
            lua_pushboolean(L, 0);
            lua_pushstring(L, error.c_str());
            return 2;
        }

        int IsSupported(lua_State* L)
        {
            // The first call does the probe and may start the engine; later ones return the stored
            // answer.
            lua_pushboolean(L, Platform_IsSupported());
            return 1;
        }

        int SetSimulateFailure(lua_State* L)
        {
            DM_LUA_STACK_CHECK(L, 0);
            // Only a value of string type switches the simulation on; nil, a missing argument or a
            // number switches it off and empties the message.
            g_Module.m_SimulateFailure = lua_type(L, 1) == LUA_TSTRING;
            g_Module.m_FailureMessage = g_Module.m_SimulateFailure ? lua_tostring(L, 1) : "";
            if (g_Module.m_SimulateFailure)
                LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Haptic failure simulation enabled: %s", g_Module.m_FailureMessage.c_str());
            else
                LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Haptic failure simulation cleared");
            return 0;
        }

        // The zero pair marks the end for luaL_register.
        const luaL_Reg HAPTIC_FUNCTIONS[] = {
            {"load_profiles", LoadProfiles},
            {"load_custom_profile", LoadCustomProfile},
            {"play", Play},
            {"is_supported", IsSupported},
            {"set_simulate_failure", SetSimulateFailure},
            {0, 0},
        };

        // Runs with the engine's Lua state; the haptic hardware is not touched until a script asks
        // for it.
        ExtensionResult InitializeHaptic(ExtensionParams* params)
        {
            OpenModule(params->m_L);
            LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Registered haptic Extension");
            return EXTENSION_RESULT_OK;
        }

        ExtensionResult FinalizeHaptic(ExtensionParams*)
        {
            g_Module.m_Profiles.clear();
            return EXTENSION_RESULT_OK;
        }
    }

    void OpenModule(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "haptic", HAPTIC_FUNCTIONS);
        // luaL_register leaves the module table on the stack, and the stack check expects no net
        // change.
        lua_pop(L, 1);
    }

    void ClearProfiles()
    {
        g_Module = ModuleState();
    }
}

// Static storage, so the descriptor outlasts the registration call that receives its address.
static ExtensionDescBuffer g_HapticDesc;

// Registers the per-state pair InitializeHaptic and FinalizeHaptic; the zeros leave the
// application finaliser, update and event callbacks unset.
void haptic()
{
    ExtensionRegister(&g_HapticDesc, sizeof(g_HapticDesc), "haptic", ExtensionAppInitializeNothing, 0, dmHaptic::InitializeHaptic,
                      dmHaptic::FinalizeHaptic, 0, 0);
}
