/*
 * Gives typed access to the shared loading code: the world and component are aliases of its types,
 * and the resources behind them are FactoryResource. Callers may load, unload or swap the resource
 * and then spawn from it; a spawn uses the custom resource when one is set, else the default.
 */
#ifndef DM_GAMESYS_COMP_FACTORY_H
#define DM_GAMESYS_COMP_FACTORY_H

// The factory component "factoryc": spawns game objects from one
// prototype, on the "create" message or for the factory script module.

#include "gamesys/components/comp_factory_load.h"
#include "gamesys/resources/res_factory.h"

namespace dmGameSystem
{
    typedef FactoryLoadWorld     FactoryWorld;
    typedef FactoryLoadComponent FactoryComponent;

    void FillFactoryComponentType(dmGameObject::ComponentType* type);

    bool CompFactoryLoad(FactoryWorld* world, FactoryComponent* component, int callback_ref, int instance_ref, int url_ref);
    // Refused with false while a load is pending.
    bool CompFactoryUnload(FactoryWorld* world, FactoryComponent* component);
    FactoryStatus CompFactoryGetStatus(FactoryWorld* world, FactoryComponent* component);
    bool CompFactoryIsLoading(FactoryWorld* world, FactoryComponent* component);
    bool CompFactoryIsDynamicPrototype(FactoryWorld* world, FactoryComponent* component);
    FactoryResource* CompFactoryGetDefaultResource(FactoryWorld* world, FactoryComponent* component);
    FactoryResource* CompFactoryGetCustomResource(FactoryWorld* world, FactoryComponent* component);
    // The previous custom resource is the caller's to destroy.
    void CompFactorySetResource(FactoryWorld* world, FactoryComponent* component, FactoryResource* resource);
    // out_instance must not be null, and an id of 0 asks for a generated one. The caller keeps
    // ownership of properties. On failure the result tells why.
    dmGameObject::Result CompFactorySpawn(FactoryWorld* world, FactoryComponent* component, dmGameObject::HCollection collection,
                                          HashValue64 id, const dmVMath::Point3& position, const dmVMath::Quat& rotation,
                                          const dmVMath::Vector3& scale, dmGameObject::HPropertyContainer properties,
                                          dmGameObject::HInstance* out_instance);
}

#endif
