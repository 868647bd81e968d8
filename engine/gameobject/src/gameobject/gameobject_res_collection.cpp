// The "collectionc" resource type: a collection built from a collection
// description.
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_res.h"
#include "gameobject/gameobject_ddf.h"
#include "resource/reference_fields.h"

namespace dmGameObject
{
    // A null resource gives 0 instead of being dereferenced. A cell whose collection is still
    // being built also gives 0, because CollectionCreate fills m_Collection only after
    // AcquireResources has succeeded.
    HCollection GetCollectionFromResource(void* collection_resource)
    {
        return collection_resource ? ((CollectionResource*)collection_resource)->m_Collection : 0;
    }

    // What the collection allocated for its capacity.
    static uint32_t CollectionAllocationSize(Collection* collection)
    {
        const uint32_t capacity = collection->m_Instances.Size();
        // With 8-byte pointers and a 64-byte Matrix4 this is 8 + 64 + 2 * 4 + 3 * 8 = 104 bytes
        // per slot, so a capacity of 1024 adds 106496 bytes to sizeof(Collection). The figure is
        // only reported to the resource system; a change to the per-instance arrays has to be
        // repeated here by hand.
        const uint32_t per_instance = sizeof(Instance*) + sizeof(Matrix4) + 2 * sizeof(uint32_t) + 3 * sizeof(uint64_t);
        return (uint32_t)sizeof(Collection) + capacity * per_instance;
    }

    // The one way a collection is taken down here, for failed builds, destruction and replacement
    // alike. The property resources go first because both the factory and the list of them are
    // read from the collection. The back pointer is cleared before the deletion because during a
    // recreate the cell is shared: it still belongs to the other collection.
    static void DeleteCollectionAndResources(Collection* collection)
    {
        UnloadPropertyResources(collection->m_Factory, collection->m_PropertyResources);
        collection->m_CollectionResource = 0;
        DeleteCollection(collection);
    }

    // The instances of the description, in order; stops at the first that
    // cannot be made.
    static ResourceResult CreateInstances(Collection* collection, const char* collection_path, const dmGameObjectDDF::CollectionDesc* desc,
                                          dmArray<Instance*>& instances)
    {
        for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
        {
            const dmGameObjectDDF::InstanceDesc& instance_desc = desc->m_Instances.m_Data[i];
            const char* path = instance_desc.m_Prototype;
            void* resource = 0;
            Instance* instance = 0;
            // An empty or missing prototype path never reaches the resource system; it falls
            // through with a null instance and ends in the same error as a prototype that fails to
            // load.
            if (path && path[0] &&
                dmResource::GetReference(collection->m_Factory, collection_path, "instances.prototype", path, &resource) ==
                    dmResource::RESULT_OK)
            {
                instance = NewInstance(collection, (Prototype*)resource, path);
                // GetReference has taken a reference on the prototype. Without an instance to hold
                // it, it must be given back here; otherwise it stays with the instance.
                if (!instance)
                    dmResource::Release(collection->m_Factory, resource);
            }
            if (!instance)
            {
                dmLogError("Could not instantiate game object from prototype %s.", path ? path : "");
                return dmResource::RESULT_FORMAT_ERROR;
            }
            // Recorded before anything else is done with the instance, so that
            // UndoInstancesWithoutComponents finds it if a later entry fails. Slot i matches entry
            // i of the description, which ParentInstances and the property step rely on.
            instances[i] = instance;
            SetTransformFromDesc(instance, instance_desc);
            SetPathFromDesc(instance, 0, instance_desc, collection_path);
            // A refused identifier is only logged and the load goes on. The instance then exists,
            // but ParentInstances can not find it under that name.
            if (SetIdentifier(collection, instance, instance_desc.m_Id) != RESULT_OK)
                dmLogError("Unable to set identifier %s. Name clash?", instance_desc.m_Id);
        }
        return dmResource::RESULT_OK;
    }

    // Links children to parents in a pass of its own, after all instances have been made and
    // named, so an entry may name a child that comes later in the description. Problems here are
    // logged and never fail the load.
    static void ParentInstances(Collection* collection, const dmGameObjectDDF::CollectionDesc* desc,
                                dmArray<Instance*>& instances)
    {
        for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
        {
            const dmGameObjectDDF::InstanceDesc& instance_desc = desc->m_Instances.m_Data[i];
            Instance* parent = instances[i];
            for (uint32_t c = 0; c < instance_desc.m_Children.m_ArrayCount; ++c)
            {
                const char* child_name = instance_desc.m_Children.m_Data[c];
                // The child name is resolved relative to the parent's identifier, not taken as an
                // absolute one, so the identifiers must have been set by CreateInstances before
                // this lookup.
                Instance* child = GetInstanceFromIdentifier(collection, GetAbsoluteIdentifier(parent, child_name));
                if (!child)
                {
                    dmLogError("Child not found: %s", child_name);
                    // Only this child is skipped; the remaining children of the same parent are
                    // still linked.
                    continue;
                }
                const Result result = SetParent(collection, child, parent);
                if (result != RESULT_OK)
                    dmLogError("Unable to set %s as parent to %s (%d)", instance_desc.m_Id, child_name, (int)result);
            }
        }
    }

    // Translates the outcome of CreateComponents into a resource result. The value -1 is no named
    // CreateResult, hence the cast; it is reported as too many components, and what is left over
    // counts as a format error.
    static ResourceResult ComponentFailure(CreateResult result)
    {
        if (result == CREATE_RESULT_UNKNOWN_ERROR)
            return dmResource::RESULT_UNKNOWN_ERROR;
        if (result == (CreateResult)-1)
            return dmResource::RESULT_TOO_MANY_COMPONENTS;
        return dmResource::RESULT_FORMAT_ERROR;
    }

    // Hands each component with a SetProperties callback the description's
    // overrides for it (an empty set without).
    static ResourceResult SetInstanceProperties(Collection* collection, Instance* instance,
                                                const dmGameObjectDDF::InstanceDesc& desc, const char* path)
    {
        Prototype* prototype = instance->m_Prototype;
        const HInstance handle = GetInstanceHandle(collection, instance);
        for (uint32_t c = 0; c < prototype->m_ComponentCount; ++c)
        {
            const Prototype::Component& component = prototype->m_Components[c];
            ComponentType* type = component.m_Type;
            if (!type->m_SetPropertiesFunction)
                continue;
            // Checked before the overrides are looked up, so such a component type fails the load
            // even when the description has no overrides for it.
            if (!type->m_InstanceHasUserData)
            {
                dmLogError("Unable to set properties for the component '%s' in game object '%s' since it has no ability to store them.",
                           dmHashReverseSafe64(component.m_Id), desc.m_Id);
                return dmResource::RESULT_FORMAT_ERROR;
            }
            ComponentSetPropertiesParams params;
            params.m_Instance = handle;
            for (uint32_t p = 0; p < desc.m_ComponentProperties.m_ArrayCount; ++p)
            {
                const dmGameObjectDDF::ComponentPropertyDesc& entry = desc.m_ComponentProperties.m_Data[p];
                // Entries are matched by the hash of their id, and the break below makes the first
                // match win: a second entry for the same component is never read.
                if (dmHashString64(entry.m_Id) != component.m_Id)
                    continue;
                HPropertyContainer container = CreatePropertyContainerFromResource(&entry.m_PropertyDecls);
                if (!container)
                {
                    dmLogError("Could not read properties of game object '%s' in collection %s.", desc.m_Id, path);
                    return dmResource::RESULT_FORMAT_ERROR;
                }
                // The container is not destroyed in this function. Compare
                // AcquirePrototypeResources, which passes false to keep its container; here the
                // property set is handed to the component without that argument.
                params.m_PropertySet = ContainerPropertySet(container);
                break;
            }
            params.m_UserData = GetComponentUserData(instance, c);
            type->m_SetPropertiesFunction(params);
        }
        return dmResource::RESULT_OK;
    }

    // Undoes the instances from index first on, whose components were never
    // created, so that deleting the collection destroys no component twice
    // or before its creation.
    static void UndoInstancesWithoutComponents(Collection* collection, dmArray<Instance*>& instances, uint32_t first)
    {
        for (uint32_t i = first; i < instances.Size(); ++i)
        {
            Instance* instance = instances[i];
            if (!instance)
                continue;
            // The instance has to leave the hierarchy and give up its identifier while it still
            // exists, so UndoNewInstance comes last. Clearing the slot afterwards keeps a later
            // pass over the array from touching it again.
            DetachFromHierarchy(collection, instance);
            ReleaseIdentifier(collection, instance);
            UndoNewInstance(collection, instance);
            instances[i] = 0;
        }
    }

    // Builds the collection of a description; nothing is left on failure.
    static ResourceResult AcquireResources(const char* path, HResourceFactory factory, HRegister regist,
                                           const dmGameObjectDDF::CollectionDesc* desc, CollectionResource* cell,
                                           HCollection* out_collection)
    {
        *out_collection = 0;
        const HCollection handle = NewCollection(desc->m_Name, factory, regist, regist->m_DefaultCollectionCapacity, desc);
        Collection* collection = GetCollectionFromHandle(handle);
        if (!collection)
        {
            dmLogError("AcquireResources NewCollection RESULT_OUT_OF_RESOURCES");
            return dmResource::RESULT_OUT_OF_RESOURCES;
        }
        // Set before any instance or component is made, so the collection already knows its cell
        // while they are created. The cell does not point to this collection yet.
        collection->m_CollectionResource = cell;

        int32_t loaded = LoadPropertyResources(factory, desc->m_PropertyResources.m_Data,
                                               desc->m_PropertyResources.m_ArrayCount, collection->m_PropertyResources);
        if (loaded != dmResource::RESULT_OK)
        {
            DeleteCollectionAndResources(collection);
            return (ResourceResult)loaded;
        }

        const uint32_t count = desc->m_Instances.m_ArrayCount;
        dmArray<Instance*> instances;
        instances.SetCapacity(count);
        instances.SetSize(count);
        // The slots must start as null: CreateInstances may stop halfway, and
        // UndoInstancesWithoutComponents tells made from unmade instances by the null. With no
        // instances there is no memory to clear.
        if (count)
            memset(instances.Begin(), 0, sizeof(Instance*) * count);

        // No component exists until this has succeeded for the whole description, which is why a
        // failure can undo the instances from index 0.
        ResourceResult result = CreateInstances(collection, path, desc, instances);
        if (result != dmResource::RESULT_OK)
            UndoInstancesWithoutComponents(collection, instances, 0);
        else
        {
            ParentInstances(collection, desc, instances);
            // Must follow the parenting, since a child's world transform depends on its parent,
            // and precede the components, so that they are created with up-to-date transforms.
            UpdateTransforms(collection);
            for (uint32_t i = 0; i < count; ++i)
            {
                Instance* instance = instances[i];
                const CreateResult created = CreateComponents(collection, instance);
                // A failure undoes this instance alone and the loop goes on, but result keeps the
                // error because success never writes to it. With three instances and a failure at
                // index 1, instances 0 and 2 still get their components, and the whole collection
                // is deleted afterwards. If several fail, the last error is returned.
                if (created != CREATE_RESULT_OK)
                {
                    DetachFromHierarchy(collection, instance);
                    ReleaseIdentifier(collection, instance);
                    UndoNewInstance(collection, instance);
                    instances[i] = 0;
                    result = ComponentFailure(created);
                    continue;
                }
                const ResourceResult properties = SetInstanceProperties(collection, instance, desc->m_Instances.m_Data[i], path);
                if (properties != dmResource::RESULT_OK)
                {
                    result = properties;
                    // Instance i already has its components, so it and the ones before it are left
                    // for DeleteCollection to destroy. If properties fail at i = 2 of 5, only
                    // instances 3 and 4 are undone here.
                    UndoInstancesWithoutComponents(collection, instances, i + 1);
                    break;
                }
            }
        }
        // This only logs: result is unchanged, and the instances of the description itself are
        // loaded as usual.
        if (desc->m_CollectionInstances.m_ArrayCount > 0)
            dmLogError("Sub collections must be merged before loading.");

        if (result != dmResource::RESULT_OK)
        {
            DeleteCollectionAndResources(collection);
            return result;
        }
        *out_collection = handle;
        return dmResource::RESULT_OK;
    }

    // Decodes and checks the description before anything is created from it, then hints the
    // resources it needs so they can be loaded ahead. On success the message belongs to
    // CollectionCreate, which frees it; on failure it is freed here and no preload data is set.
    static ResourceResult CollectionPreload(const ResourcePreloadParams* params)
    {
        dmGameObjectDDF::CollectionDesc* desc = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, &desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        if (!CollectionTransformsAreFinite(params->m_Filename, desc))
        {
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
        {
            const char* prototype = desc->m_Instances.m_Data[i].m_Prototype;
            // Entries without a prototype give no hint; CreateInstances reports them as an error
            // later.
            if (prototype && prototype[0])
                dmResource::PreloadHint(params->m_HintInfo, prototype);
        }
        for (uint32_t i = 0; i < desc->m_PropertyResources.m_ArrayCount; ++i)
            dmResource::PreloadHint(params->m_HintInfo, desc->m_PropertyResources.m_Data[i]);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    static ResourceResult CollectionCreate(const ResourceCreateParams* params)
    {
        dmGameObjectDDF::CollectionDesc* desc = (dmGameObjectDDF::CollectionDesc*)params->m_PreloadData;
        if (!desc)
            return dmResource::RESULT_FORMAT_ERROR;
        // The cell is allocated first because the collection stores a pointer to it while it is
        // being built.
        CollectionResource* cell = new CollectionResource;
        cell->m_Collection = 0;
        HCollection handle = 0;
        ResourceResult result = AcquireResources(params->m_Filename, params->m_Factory, (HRegister)params->m_Context,
                                                 desc, cell, &handle);
        // Freed on both outcomes, as nothing below reads the description. After a failure
        // AcquireResources has already deleted the collection, so only the cell remains to be
        // freed.
        dmDDF::FreeMessage(desc);
        if (result != dmResource::RESULT_OK)
        {
            delete cell;
            return result;
        }
        cell->m_Collection = handle;
        ResourceDescriptorSetResource(params->m_Resource, cell);
        ResourceDescriptorSetResourceSize(params->m_Resource, CollectionAllocationSize(GetCollectionFromHandle(handle)));
        return dmResource::RESULT_OK;
    }

    // The handle is resolved again instead of being trusted: if it no longer leads to a
    // collection, only the cell is left to free.
    static ResourceResult CollectionDestroy(const ResourceDestroyParams* params)
    {
        CollectionResource* cell = (CollectionResource*)ResourceDescriptorGetResource(params->m_Resource);
        Collection* collection = GetCollectionFromHandle(cell->m_Collection);
        if (collection)
            DeleteCollectionAndResources(collection);
        delete cell;
        return dmResource::RESULT_OK;
    }

    // Rebuilds the collection from the new description; the old one keeps
    // running when the new one cannot be built or initialised, and when it
    // is running callbacks (a script would replace the collection it runs in).
    static ResourceResult CollectionRecreate(const ResourceRecreateParams* params)
    {
        dmGameObjectDDF::CollectionDesc* desc = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, &desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        if (!CollectionTransformsAreFinite(params->m_Filename, desc))
        {
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        CollectionResource* cell = (CollectionResource*)ResourceDescriptorGetResource(params->m_Resource);
        Collection* old_collection = GetCollectionFromHandle(cell->m_Collection);
        if (!old_collection)
        {
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_UNKNOWN_ERROR;
        }
        if (old_collection->m_BusyDepth > 0)
        {
            dmLogError("Could not recreate the collection %s: it is running (a script can not replace the collection it runs in)",
                       params->m_Filename);
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_UNKNOWN_ERROR;
        }
        // Busy until it is deleted: its final and the new collection's init
        // run scripts.
        ++old_collection->m_BusyDepth;
        // Remembered because Final ends the initialised state, and both the new collection and a
        // restored old one must end up as the old one was found.
        const bool was_initialized = old_collection->m_Initialized;
        if (was_initialized)
            Final(cell->m_Collection);
        // The old collection is taken out of the register's view while its replacement is built,
        // and AttachCollection puts it back under the name if that fails. It is not deleted yet,
        // as it is the fallback.
        DetachCollection(old_collection, false);

        HCollection handle = 0;
        ResourceResult result = AcquireResources(params->m_Filename, params->m_Factory, (HRegister)params->m_Context,
                                                 desc, cell, &handle);
        // Init is tried only when the build succeeded and the old collection was initialised. An
        // uninitialised collection is replaced by an uninitialised one, and whoever initialises it
        // does so as before.
        if (result == dmResource::RESULT_OK && was_initialized && !Init(handle))
        {
            dmLogWarning("Failed to initialize collection: %s", desc->m_Name);
            // Init may have got partway, so the collection is finalised before it is deleted.
            Final(handle);
            DeleteCollectionAndResources(GetCollectionFromHandle(handle));
            result = dmResource::RESULT_UNKNOWN_ERROR;
        }
        if (result != dmResource::RESULT_OK)
        {
            // Rollback in reverse order: attach first, then run Init again, because Final has
            // already been called on the old collection. The busy count drops only after that
            // Init, which can run scripts that might ask for another recreate. The cell was never
            // changed, so it still holds the old handle.
            AttachCollection(old_collection, desc->m_Name);
            if (was_initialized)
                Init(cell->m_Collection);
            --old_collection->m_BusyDepth;
            dmDDF::FreeMessage(desc);
            return result;
        }

        // The cell is switched before the old collection is deleted, so a lookup through the
        // resource never yields a deleted collection. Holders of the resource keep the same cell
        // pointer throughout.
        cell->m_Collection = handle;
        --old_collection->m_BusyDepth;
        DeleteCollectionAndResources(old_collection);
        // The cell stays the resource and the old collection is already gone, so there is no
        // previous version left to hand over.
        ResourceDescriptorSetPrevResource(params->m_Resource, 0);
        ResourceDescriptorSetResourceSize(params->m_Resource, CollectionAllocationSize(GetCollectionFromHandle(handle)));
        dmDDF::FreeMessage(desc);
        return dmResource::RESULT_OK;
    }

    // The context found here reaches the callbacks as params->m_Context, where it is cast to
    // HRegister. It is looked up by the hash of the type's name, so the table given to
    // RegisterTypes needs an entry for this extension; the assert stops a set-up without one.
    static ResourceResult RegisterCollectionType(HResourceTypeContext ctx, HResourceType type)
    {
        void* context = ResourceTypeContextGetContextByHash(ctx, ResourceTypeGetNameHash(type));
        dmAssertMsg(context, "context");
        return dmResource::SetupType(ctx, type, context, CollectionPreload, CollectionCreate, 0, CollectionDestroy,
                                     CollectionRecreate);
    }
}

// The creator is linked into the resource system's list from this storage, so it must be static
// and not a local buffer.
alignas(8) static char g_CollectionTypeCreator[128];

void ResourceTypeCollection()
{
    ResourceRegisterTypeCreatorDesc(g_CollectionTypeCreator, sizeof(g_CollectionTypeCreator), "collectionc",
                                    dmGameObject::RegisterCollectionType, 0);
}
