/*
 * Declares the calls through which a collection factory component is registered, loaded, unloaded,
 * queried and told to spawn. World and component are aliases of the shared factory-load types, so
 * the loading state lives there and is common to both names. A component has a default resource
 * and may have a custom one that replaces it for spawning.
 */
#ifndef DM_GAMESYS_COMP_COLLECTION_FACTORY_H
#define DM_GAMESYS_COMP_COLLECTION_FACTORY_H

// The collection factory component "collectionfactoryc": spawns whole
// collections for the collection factory script module.

#include "dlib/hashtable.h"
#include "gamesys/components/comp_factory_load.h"
#include "gamesys/resources/res_collection_factory.h"

namespace dmGameSystem
{
    // Aliases, not new types: the compiler accepts any other FactoryLoadWorld or
    // FactoryLoadComponent here, so callers must make sure the component belongs to a collection
    // factory.
    typedef FactoryLoadWorld     CollectionFactoryWorld;
    typedef FactoryLoadComponent CollectionFactoryComponent;

    void FillCollectionFactoryComponentType(dmGameObject::ComponentType* type);

    bool CompCollectionFactoryLoad(CollectionFactoryWorld* world, CollectionFactoryComponent* component, int callback_ref,
                                   int instance_ref, int url_ref);
    bool CompCollectionFactoryUnload(CollectionFactoryWorld* world, CollectionFactoryComponent* component);
    FactoryStatus CompCollectionFactoryGetStatus(CollectionFactoryComponent* component);
    bool CompCollectionFactoryIsLoading(CollectionFactoryComponent* component);
    bool CompCollectionFactoryIsDynamicPrototype(CollectionFactoryComponent* component);
    CollectionFactoryResource* CompCollectionFactoryGetDefaultResource(CollectionFactoryComponent* component);
    CollectionFactoryResource* CompCollectionFactoryGetCustomResource(CollectionFactoryComponent* component);
    // The previous custom resource is the caller's to destroy.
    void CompCollectionFactorySetResource(CollectionFactoryComponent* component, CollectionFactoryResource* resource);
    HResourceFactory CompCollectionFactoryGetResourceFactory(CollectionFactoryWorld* world);
    // Reports failure through the return value alone; false also covers a resource that has no
    // collection descriptor.
    bool CompCollectionFactorySpawn(CollectionFactoryWorld* world, CollectionFactoryComponent* component,
                                    dmGameObject::HCollection collection, const char* id_prefix, const dmVMath::Point3& position,
                                    const dmVMath::Quat& rotation, const dmVMath::Vector3& scale,
                                    dmHashTable64<dmGameObject::HPropertyContainer>* properties,
                                    dmHashTable64<uint64_t>* out_instances);
}

#endif
