#ifndef DM_GAMEOBJECT_RES_H
#define DM_GAMEOBJECT_RES_H

#include "gameobject/gameobject.h"

// The resource types of the game-object runtime: "collectionc" (a
// collection built from a collection description), "goc" (a prototype) and
// "animc" (no file of it can be loaded). Their type context, keyed by the
// hash of the extension in the table handed to dmResource::RegisterTypes,
// is the register for "collectionc" and "goc".

namespace dmGameObject
{
    // The resource of a "collectionc" file; the collection points back to it.
    struct CollectionResource
    {
        HCollection m_Collection;
    };

    // The handle of a loaded "collectionc" resource, 0 when it has none.
    HCollection GetCollectionFromResource(void* collection_resource);
}

// Static registrations: each links the type's creator into the resource
// system's list (once, however often it is called); the factory sets the
// types up in dmResource::RegisterTypes.
void ResourceTypeCollection();
void ResourceTypeGameObject();
void ResourceTypeAnim();

#endif
