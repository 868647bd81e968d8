#ifndef DM_GAMESYS_RES_COLLECTION_FACTORY_H
#define DM_GAMESYS_RES_COLLECTION_FACTORY_H

// The "collectionfactoryc" resource: a parsed collection to spawn and the
// prototypes of its instances, held from load unless loaded on demand.

#include <stdint.h>

#include "dlib/array.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_ddf.h"
#include "gamesys/resources/res_factory.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct CollectionFactoryResource
    {
        HashValue64                       m_PrototypePathHash;
        dmGameObjectDDF::CollectionDesc*  m_CollectionDesc;
        dmArray<dmGameObject::Prototype*> m_CollectionResources; // acquired prototypes, in instance order
        uint8_t                           m_Flags;               // FactoryFlags
        uint32_t m_ComponentCount;                               // components of which it is the default resource
    };

    dmResource::Result ResCollectionFactoryPreload(const ResourcePreloadParams* params);
    dmResource::Result ResCollectionFactoryCreate(const ResourceCreateParams* params);
    dmResource::Result ResCollectionFactoryDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResCollectionFactoryRecreate(const ResourceRecreateParams* params);

    // A record made from a collection path (no prototypes acquired); out
    // is always set; on failure the caller destroys it.
    dmResource::Result ResCollectionFactoryLoadResource(HResourceFactory factory, const char* collection_path, bool load_dynamically,
                                                        bool dynamic_prototype, CollectionFactoryResource** out);
    void ResCollectionFactoryDestroyResource(HResourceFactory factory, CollectionFactoryResource* resource);

    // Gets the prototype of every instance that names one; on failure
    // nothing stays acquired.
    dmResource::Result AcquireCollectionPrototypes(HResourceFactory factory, CollectionFactoryResource* resource);
    void ReleaseCollectionPrototypes(HResourceFactory factory, CollectionFactoryResource* resource);
}

#endif
