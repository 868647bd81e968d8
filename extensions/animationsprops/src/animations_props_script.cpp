// Hands the decoded animation entries of a component to Lua as a list of tables. At start the
// extension opens the module in the script state; a script call then finds the component, follows
// its resource record to the message and copies the message's parallel arrays into a new table.
// Nothing is kept between calls, so a call after a reload reads the new entries.
#define DLIB_LOG_DOMAIN "ANIMATIONSPROPSEXT"

// The Lua module animationsprops and the extension "AnimationsPropsExt"
// that opens it.

#include <assert.h>

#include "animations_props.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "gamesys/gamesys_script.h"
#include "script/script.h"

// The Lua headers do not declare C linkage themselves; without this block the linker would look
// for C++ names.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

void AnimationsPropsExt();

namespace dmAnimations
{
    using dmAnimationsProps::AnimationsPropsComponent;

    // A key whose list is shorter than anim_type is left out of the
    // entries past its end.
    static int GetAnimData(lua_State* L)
    {
        AnimationsPropsComponent* component = 0;
        dmScript::GetComponentFromLua(L, 1, "animationspropsc", 0, (void**)&component, 0);
        assert(component && component->m_Resource && component->m_Resource->m_DDF && "ddf");
        const dmGameSystemDDF::AnimationsPropsDesc* ddf = component->m_Resource->m_DDF;
        // anim_type alone sets the number of entries, so surplus values in a longer list are not
        // read. With no types the script gets an empty table, not nil.
        const uint32_t n = ddf->m_AnimType.m_ArrayCount;
        lua_createtable(L, (int)n, 0);
        for (uint32_t i = 0; i < n; ++i)
        {
            // Room for six keys: the type and the five optional ones below.
            lua_createtable(L, 0, 6);
            dmScript::SetField(L, "type", ddf->m_AnimType.m_Data[i]);
            if (i < ddf->m_AnimId.m_ArrayCount)
            {
                dmScript::SetField(L, "id", ddf->m_AnimId.m_Data[i]);
            }
            if (i < ddf->m_Time.m_ArrayCount)
            {
                dmScript::SetField(L, "time", ddf->m_Time.m_Data[i]);
            }
            if (i < ddf->m_AnimWeight.m_ArrayCount)
            {
                dmScript::SetField(L, "weight", ddf->m_AnimWeight.m_Data[i]);
            }
            if (i < ddf->m_RepeatsMin.m_ArrayCount)
            {
                dmScript::SetField(L, "repeats_min", ddf->m_RepeatsMin.m_Data[i]);
            }
            if (i < ddf->m_RepeatsMax.m_ArrayCount)
            {
                dmScript::SetField(L, "repeats_max", ddf->m_RepeatsMax.m_Data[i]);
            }
            // Pops the finished entry and stores it in the list beneath it, which leaves the list
            // on top for the return. Lua lists start at 1, so i = 0 goes to index 1.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    // The pair of zeros ends the list for luaL_register.
    static const luaL_Reg MODULE[] = {
        {"get_anim_data", GetAnimData},
        {0, 0},
    };

    void RegisterScriptModule(lua_State* L)
    {
        // luaL_register leaves the module table on the stack; the pop keeps the promise in the
        // header that the stack is unchanged.
        luaL_register(L, "animationsprops", MODULE);
        lua_pop(L, 1);
    }

    static ExtensionResult Initialize(ExtensionParams* params)
    {
        RegisterScriptModule(params->m_L);
        dmLogInfo("Registered animations_props extension\n");
        return EXTENSION_RESULT_OK;
    }

    static ExtensionDescBuffer g_Extension;
}

void AnimationsPropsExt()
{
    ExtensionRegister(&dmAnimations::g_Extension, sizeof(dmAnimations::g_Extension), "AnimationsPropsExt", ExtensionAppInitializeNothing, 0,
                      dmAnimations::Initialize, 0, 0, 0);
}
