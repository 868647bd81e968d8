#ifndef ANIMATIONS_PROPS_H
#define ANIMATIONS_PROPS_H

// "animationspropsc": a character's animation entries, a data-only
// component and the Lua module animationsprops that reads them.

#include "animationsprops/animations_props_ddf.h"
#include "data_component.h"

struct lua_State;

namespace dmAnimationsProps
{
    typedef dmDataComponent::Resource<dmGameSystemDDF::AnimationsPropsDesc>  AnimationsPropsResource;
    typedef dmDataComponent::Component<dmGameSystemDDF::AnimationsPropsDesc> AnimationsPropsComponent;
    typedef dmDataComponent::World<dmGameSystemDDF::AnimationsPropsDesc>     AnimationsPropsWorld;
}

namespace dmAnimations
{
    // Registers the module in the state; the stack is unchanged.
    void RegisterScriptModule(lua_State* L);
}

#endif
