// Gives scripts a character's work types and available tasks as whole Lua tables, where the
// property getter hands out one element at a time. Each function finds the component named by its
// first argument, follows it to the resource's descriptor and copies the list into a new table.
// The module is registered when the extension initialises and keeps no state between calls.
#define DLIB_LOG_DOMAIN "CHARACTERSPROPERTIESEXT"

// The Lua module charprops and the extension "CharactersPropertiesExt"
// that opens it.

#include <assert.h>

#include "characters_properties.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "gamesys/gamesys_script.h"
#include "script/script.h"

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

void CharactersPropertiesExt();

namespace dmCharactersProperties
{
    // Returns the resource's own descriptor, not a copy, so callers only read it and do not free
    // it.
    static const dmGameSystemDDF::CharactersPropertiesDesc* CheckDesc(lua_State* L)
    {
        CharactersPropertiesComponent* component = 0;
        dmScript::GetComponentFromLua(L, 1, "charpropsc", 0, (void**)&component, 0);
        assert(component && "component");
        assert(component->m_Resource && component->m_Resource->m_DDF && "ddf");
        return component->m_Resource->m_DDF;
    }

    // An empty list gives an empty table, not nil.
    static int PushIntegers(lua_State* L, const int32_t* values, uint32_t count)
    {
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            lua_pushinteger(L, values[i]);
            // Lua lists start at 1, so values[0] lands at key 1. The value is on top of the stack
            // and the table just below it, hence -2; the call also pops the value.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int GetWorkTypes(lua_State* L)
    {
        const dmGameSystemDDF::CharactersPropertiesDesc* ddf = CheckDesc(L);
        return PushIntegers(L, ddf->m_WorkTypes.m_Data, ddf->m_WorkTypes.m_ArrayCount);
    }

    static int GetAvailableTasks(lua_State* L)
    {
        const dmGameSystemDDF::CharactersPropertiesDesc* ddf = CheckDesc(L);
        return PushIntegers(L, ddf->m_AvailableTasks.m_Data, ddf->m_AvailableTasks.m_ArrayCount);
    }

    static const luaL_Reg MODULE[] = {
        {"get_work_types", GetWorkTypes},
        {"get_available_tasks", GetAvailableTasks},
        {0, 0},
    };

    void RegisterScriptModule(lua_State* L)
    {
        luaL_register(L, "charprops", MODULE);
        lua_pop(L, 1);
    }

    static ExtensionResult Initialize(ExtensionParams* params)
    {
        dmLogInfo("Registered extension-charactersproperties\n");
        RegisterScriptModule(params->m_L);
        return EXTENSION_RESULT_OK;
    }

    static ExtensionDescBuffer g_Extension;
}

void CharactersPropertiesExt()
{
    // There is no finalise or update function, as nothing is held between calls.
    ExtensionRegister(&dmCharactersProperties::g_Extension, sizeof(dmCharactersProperties::g_Extension), "CharactersPropertiesExt",
                      ExtensionAppInitializeNothing, 0, dmCharactersProperties::Initialize, 0, 0, 0);
}
