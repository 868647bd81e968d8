// The collection factory component type: spawning, loading and unloading. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_collection_factory.h"

#include "dlib/log.h"
#include "gamesys/gamesys.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // The only property this component answers for. Its value is the path hash of the prototype
    // collection.
    static const HashValue64 PROP_PROTOTYPE = dmHashString64("prototype");

    static const CollectionFactoryResource* Res(const void* resource)
    {
        return (const CollectionFactoryResource*)resource;
    }

    static bool IsLoadDynamically(const void* resource)
    {
        return Res(resource)->m_Flags & FACTORY_LOAD_DYNAMICALLY;
    }

    static bool IsDynamicPrototype(const void* resource)
    {
        return Res(resource)->m_Flags & FACTORY_DYNAMIC_PROTOTYPE;
    }

    // Judged by the list of acquired prototypes, so an empty list reads as not loaded. A
    // collection with nothing to acquire can look unloaded here, which is why NewPreloader also
    // checks the instance count.
    static bool IsLoaded(const void* resource)
    {
        return Res(resource)->m_CollectionResources.Size() != 0;
    }

    // The descriptor may be null. Such a resource counts as having zero instances, so callers can
    // size arrays and loop by the result without a null check of their own.
    static uint32_t InstanceCount(const CollectionFactoryResource* r)
    {
        return r->m_CollectionDesc ? r->m_CollectionDesc->m_Instances.m_ArrayCount : 0;
    }

    // Starts fetching the prototypes that the collection's instances refer to. When there is
    // nothing to fetch, because the prototypes are held already or there are no instances, it sets
    // *none and returns null, so the caller can tell that null from a failure.
    static dmResource::HPreloader NewPreloader(HResourceFactory factory, const void* resource, bool* none)
    {
        const CollectionFactoryResource* r = Res(resource);
        *none = IsLoaded(r) || InstanceCount(r) == 0;
        if (*none)
            return 0;
        dmArray<const char*> paths;
        // One slot per instance is the upper bound, so the pushes below always find free capacity.
        paths.SetCapacity(InstanceCount(r));
        for (uint32_t i = 0; i < InstanceCount(r); ++i)
        {
            // Instances without a prototype path are left out: five instances, two of them without
            // one, give three paths. Instances sharing a prototype each push its path, so
            // duplicates are possible.
            const char* path = r->m_CollectionDesc->m_Instances.m_Data[i].m_Prototype;
            if (path && *path)
                paths.Push(path);
        }
        return dmResource::NewPreloader(factory, paths);
    }

    // Without the load-dynamically flag nothing is acquired here and the load counts as
    // successful. With it, success depends on acquiring the prototypes, which Unload gives back.
    static bool CompleteLoad(HResourceFactory factory, void* resource)
    {
        CollectionFactoryResource* r = (CollectionFactoryResource*)resource;
        if (!IsLoadDynamically(r))
            return true;
        return AcquireCollectionPrototypes(factory, r) == dmResource::RESULT_OK;
    }

    static void Unload(HResourceFactory factory, void* resource)
    {
        ReleaseCollectionPrototypes(factory, (CollectionFactoryResource*)resource);
    }

    // Hands out the address rather than the value, so the shared loading code can change the count
    // kept in the resource.
    static uint32_t* ComponentCount(void* resource)
    {
        return &((CollectionFactoryResource*)resource)->m_ComponentCount;
    }

    static void DestroyCustom(HResourceFactory factory, void* resource)
    {
        ResCollectionFactoryDestroyResource(factory, (CollectionFactoryResource*)resource);
    }

    // Adapts this component to the shared factory-load code, which sees a resource only as a void
    // pointer and inspects, loads and frees it through these callbacks. The initializer is
    // positional and must follow the field order of FactoryLoadKind. Callbacks with the same
    // signature, such as IsLoaded and IsDynamicPrototype, could be swapped without a compile
    // error.
    static const FactoryLoadKind COLLECTION_FACTORY_KIND = {
        "Collection factory",
        "collectionfactory.max_count",
        "Trying to load factory prototype resources when already loading.",
        "Trying to unload factory prototype resources while loading.",
        "Could not run collectionfactory.load complete callback because the instance has been deleted.",
        IsLoadDynamically,
        IsDynamicPrototype,
        IsLoaded,
        NewPreloader,
        CompleteLoad,
        Unload,
        DestroyCustom,
        ComponentCount,
    };

    static dmGameObject::CreateResult CompCollectionFactoryNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        const CollectionFactoryContext* context = (const CollectionFactoryContext*)params.m_Context;
        // The world receives its kind here. The context supplies the resource factory, the script
        // context and the configured limit on components.
        return FactoryLoadNewWorld(&COLLECTION_FACTORY_KIND, context->m_Factory, context->m_ScriptContext,
                                   context->m_MaxCollectionFactoryCount, params);
    }

    static dmGameObject::PropertyResult CompCollectionFactoryGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                                         dmGameObject::PropertyDesc& out)
    {
        if (params.m_PropertyId != PROP_PROTOTYPE)
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        // Reads the resource that FactoryLoadResource selects, the same one a spawn uses, so the
        // property names the collection that would be spawned now.
        out.m_Variant = dmGameObject::PropertyVar(Res(FactoryLoadResource((FactoryLoadComponent*)*params.m_UserData))->m_PrototypePathHash);
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // World creation and property reading have code of their own; the other entries are the shared
    // functions. The user data must therefore stay a FactoryLoadComponent pointer.
    void FillCollectionFactoryComponentType(dmGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompCollectionFactoryNewWorld;
        type->m_DeleteWorldFunction = FactoryLoadDeleteWorld;
        type->m_CreateFunction = FactoryLoadCreate;
        type->m_DestroyFunction = FactoryLoadDestroy;
        type->m_AddToUpdateFunction = FactoryLoadAddToUpdate;
        type->m_UpdateFunction = FactoryLoadUpdate;
        type->m_GetPropertyFunction = CompCollectionFactoryGetProperty;
    }

    bool CompCollectionFactoryLoad(CollectionFactoryWorld* world, CollectionFactoryComponent* component, int callback_ref,
                                   int instance_ref, int url_ref)
    {
        return FactoryLoadLoad(world, component, callback_ref, instance_ref, url_ref);
    }

    bool CompCollectionFactoryUnload(CollectionFactoryWorld* world, CollectionFactoryComponent* component)
    {
        return FactoryLoadUnload(world, component);
    }

    // The kind is passed explicitly because the caller gives only a component and no world.
    FactoryStatus CompCollectionFactoryGetStatus(CollectionFactoryComponent* component)
    {
        return FactoryLoadGetStatus(&COLLECTION_FACTORY_KIND, component);
    }

    bool CompCollectionFactoryIsLoading(CollectionFactoryComponent* component)
    {
        return component->m_Loading;
    }

    bool CompCollectionFactoryIsDynamicPrototype(CollectionFactoryComponent* component)
    {
        return FactoryLoadIsDynamicPrototype(&COLLECTION_FACTORY_KIND, component);
    }

    CollectionFactoryResource* CompCollectionFactoryGetDefaultResource(CollectionFactoryComponent* component)
    {
        return (CollectionFactoryResource*)component->m_DefaultResource;
    }

    CollectionFactoryResource* CompCollectionFactoryGetCustomResource(CollectionFactoryComponent* component)
    {
        return (CollectionFactoryResource*)component->m_CustomResource;
    }

    // Replaces the pointer and releases nothing. A caller that has to destroy the old resource
    // must read it with CompCollectionFactoryGetCustomResource before this call.
    void CompCollectionFactorySetResource(CollectionFactoryComponent* component, CollectionFactoryResource* resource)
    {
        component->m_CustomResource = resource;
    }

    HResourceFactory CompCollectionFactoryGetResourceFactory(CollectionFactoryWorld* world)
    {
        return world->m_Factory;
    }

    // Returns true only if the whole spawn reports RESULT_OK. A resource without a descriptor
    // returns false before anything is spawned, and out_instances is then left untouched.
    bool CompCollectionFactorySpawn(CollectionFactoryWorld*, CollectionFactoryComponent* component, dmGameObject::HCollection collection,
                                    const char* id_prefix, const Point3& position, const Quat& rotation, const Vector3& scale,
                                    dmHashTable64<dmGameObject::HPropertyContainer>* properties, dmHashTable64<uint64_t>* out_instances)
    {
        const CollectionFactoryResource* resource = Res(FactoryLoadResource(component));
        if (!resource->m_CollectionDesc)
            return false;
        return dmGameObject::SpawnFromCollection(collection, resource->m_CollectionDesc, id_prefix, properties, position, rotation, scale,
                                                 out_instances) == dmGameObject::RESULT_OK;
    }
}
