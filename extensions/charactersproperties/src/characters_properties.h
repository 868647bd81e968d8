#ifndef CHARACTERS_PROPERTIES_H
#define CHARACTERS_PROPERTIES_H

// "charpropsc": one character's sizes, speeds and lists, a data-only
// component (built like the animation-properties one) and the Lua module
// charprops that reads the lists.

#include "charactersproperties/characters_properties_ddf.h"
#include "data_component.h"

struct lua_State;

namespace dmCharactersProperties
{
    typedef dmDataComponent::Resource<dmGameSystemDDF::CharactersPropertiesDesc>  CharactersPropertiesResource;
    typedef dmDataComponent::Component<dmGameSystemDDF::CharactersPropertiesDesc> CharactersPropertiesComponent;
    typedef dmDataComponent::World<dmGameSystemDDF::CharactersPropertiesDesc>     CharactersPropertiesWorld;

    // Registers the module in the state; the stack is unchanged.
    void RegisterScriptModule(lua_State* L);
}

#endif
