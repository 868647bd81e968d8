#ifndef DM_GAMESYS_RES_FACTORY_H
#define DM_GAMESYS_RES_FACTORY_H

// The "factoryc" resource: one game-object prototype to spawn from, held
// from load unless the factory loads it on demand.

#include <stdint.h>

#include "gameobject/gameobject.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    enum FactoryFlags
    {
        FACTORY_LOAD_DYNAMICALLY  = 1 << 0,
        FACTORY_DYNAMIC_PROTOTYPE = 1 << 1,
    };

    struct FactoryResource
    {
        dmGameObject::Prototype* m_Prototype; // null while not loaded
        char*                    m_PrototypePath;
        uint8_t                  m_Flags;
        uint32_t m_ComponentCount; // components of which it is the default resource
    };

    dmResource::Result ResFactoryPreload(const ResourcePreloadParams* params);
    dmResource::Result ResFactoryCreate(const ResourceCreateParams* params);
    dmResource::Result ResFactoryDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResFactoryRecreate(const ResourceRecreateParams* params);

    // A record made outside the factory's table (for a component whose
    // prototype a script changes). out is always set; on failure the
    // caller destroys it.
    dmResource::Result ResFactoryLoadResource(HResourceFactory factory, const char* prototype_path, bool load_dynamically,
                                              bool dynamic_prototype, FactoryResource** out);
    void ResFactoryDestroyResource(HResourceFactory factory, FactoryResource* resource);

    // Gets the prototype when it is not held; the factory's result.
    dmResource::Result AcquireFactoryPrototype(HResourceFactory factory, FactoryResource* resource);
    void ReleaseFactoryPrototype(HResourceFactory factory, FactoryResource* resource);
}

#endif
