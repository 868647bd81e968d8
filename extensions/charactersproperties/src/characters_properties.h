#ifndef CHARACTERS_PROPERTIES_H
#define CHARACTERS_PROPERTIES_H

// "charpropsc": one character's sizes, speeds and lists, a data-only
// component and the Lua module charprops that reads the lists.

#include "charactersproperties/characters_properties_ddf.h"
#include "dlib/object_pool.h"

struct lua_State;

namespace dmCharactersProperties
{
    struct CharactersPropertiesResource
    {
        dmGameSystemDDF::CharactersPropertiesDesc* m_DDF;
    };

    struct CharactersPropertiesComponent
    {
        CharactersPropertiesResource* m_Resource;
    };

    struct CharactersPropertiesContext
    {
        uint32_t m_MaxComponentCount;
    };

    struct CharactersPropertiesWorld
    {
        CharactersPropertiesContext*                 m_Context;
        dmObjectPool<CharactersPropertiesComponent> m_Components;
    };

    // Registers the module in the state; the stack is unchanged.
    void RegisterScriptModule(lua_State* L);
}

#endif
