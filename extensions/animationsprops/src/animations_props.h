#ifndef ANIMATIONS_PROPS_H
#define ANIMATIONS_PROPS_H

// "animationspropsc": a character's animation entries, a data-only
// component and the Lua module animationsprops that reads them.

#include "animationsprops/animations_props_ddf.h"
#include "dlib/object_pool.h"

struct lua_State;

namespace dmAnimationsProps
{
    struct AnimationsPropsResource
    {
        dmGameSystemDDF::AnimationsPropsDesc* m_DDF;
    };

    struct AnimationsPropsComponent
    {
        AnimationsPropsResource* m_Resource;
    };

    struct AnimationsPropsContext
    {
        uint32_t m_MaxComponentCount;
    };

    struct AnimationsPropsWorld
    {
        AnimationsPropsContext*                 m_Context;
        dmObjectPool<AnimationsPropsComponent> m_Components;
    };
}

namespace dmAnimations
{
    // Registers the module in the state; the stack is unchanged.
    void RegisterScriptModule(lua_State* L);
}

#endif
