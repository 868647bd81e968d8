// The collection factory resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_collection_factory.h"

#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "gamesys/factory_ddf.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    using dmGameObjectDDF::CollectionDesc;
    using dmGameSystemDDF::CollectionFactoryDesc;

    // Gives back one reference per entry and empties the list, so calling it again does nothing.
    // The record and its parsed collection remain usable for a later acquire.
    void ReleaseCollectionPrototypes(HResourceFactory factory, CollectionFactoryResource* resource)
    {
        for (uint32_t i = 0; i < resource->m_CollectionResources.Size(); ++i)
            dmResource::Release(factory, resource->m_CollectionResources[i]);
        resource->m_CollectionResources.SetSize(0);
    }

    // Starts by releasing what is held, so a repeated call does not pile up references. A null
    // description counts as having no instances and succeeds with an empty list.
    dmResource::Result AcquireCollectionPrototypes(HResourceFactory factory, CollectionFactoryResource* resource)
    {
        ReleaseCollectionPrototypes(factory, resource);
        const CollectionDesc* desc = resource->m_CollectionDesc;
        const uint32_t n = desc ? desc->m_Instances.m_ArrayCount : 0;
        // Reserves room for every instance up front, because Push needs free capacity. Instances
        // without a prototype path are skipped, so the list can end up shorter: 5 instances of
        // which 2 name no prototype give 3 entries, and an index here is not an instance index.
        resource->m_CollectionResources.SetCapacity(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const char* path = desc->m_Instances.m_Data[i].m_Prototype;
            if (!path || !*path)
                continue;
            void* prototype = 0;
            dmResource::Result r = dmResource::Get(factory, path, &prototype);
            if (r != dmResource::RESULT_OK)
            {
                ReleaseCollectionPrototypes(factory, resource);
                return r;
            }
            resource->m_CollectionResources.Push((dmGameObject::Prototype*)prototype);
        }
        return dmResource::RESULT_OK;
    }

    // Parses the collection at path into out and checks it, without acquiring prototypes. On
    // failure out may still hold a parsed description, so the caller must dispose of the record
    // through ResCollectionFactoryDestroyResource.
    static dmResource::Result LoadCollection(HResourceFactory factory, const char* path, CollectionFactoryResource* out)
    {
        out->m_PrototypePathHash = dmHashString64(path);
        void* data = 0;
        uint32_t size = 0;
        if (dmResource::GetRaw(factory, path, &data, &size) != dmResource::RESULT_OK)
        {
            dmLogError("failed to load collection prototype [%s]", path);
            return dmResource::RESULT_RESOURCE_NOT_FOUND;
        }
        dmDDF::Result r = dmDDF::LoadMessage(data, size, CollectionDesc::m_DDFDescriptor, (void**)&out->m_CollectionDesc);
        // GetRaw hands over an allocated block that belongs to this function, so it is freed
        // whether or not parsing succeeded.
        free(data);
        if (r != dmDDF::DDF_RESULT_OK)
        {
            // Reset so that destroying the record does not try to free a message that failed to
            // load.
            out->m_CollectionDesc = 0;
            dmLogError("Failed to parse collection prototype [%s]", path);
            return dmResource::RESULT_DDF_ERROR;
        }
        if (!dmGameObject::CollectionTransformsAreFinite(path, out->m_CollectionDesc))
            return dmResource::RESULT_FORMAT_ERROR;
        // Checks every named prototype now, before any is requested. An empty path is allowed, as
        // it is when prototypes are hinted and acquired.
        for (uint32_t i = 0; i < out->m_CollectionDesc->m_Instances.m_ArrayCount; ++i)
        {
            const char* prototype = out->m_CollectionDesc->m_Instances.m_Data[i].m_Prototype;
            if (prototype && *prototype && !dmResource::CheckReference(path, "instances.prototype", prototype))
                return dmResource::RESULT_INVALID_FILE_EXTENSION;
        }
        return dmResource::RESULT_OK;
    }

    static uint8_t Flags(bool load_dynamically, bool dynamic_prototype)
    {
        return (uint8_t)((load_dynamically ? FACTORY_LOAD_DYNAMICALLY : 0) | (dynamic_prototype ? FACTORY_DYNAMIC_PROTOTYPE : 0));
    }

    // A record from the bytes of a "collectionfactoryc" file.
    static dmResource::Result LoadRecord(HResourceFactory factory, const char* path, const void* buffer, uint32_t size,
                                         CollectionFactoryResource** out)
    {
        *out = new CollectionFactoryResource();
        (*out)->m_CollectionDesc = 0;
        // The record is stored in *out before anything can fail, so callers can pass it to
        // ResCollectionFactoryDestroyResource after any error.
        CollectionFactoryDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, CollectionFactoryDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_DDF_ERROR;
        (*out)->m_Flags = Flags(desc->m_LoadDynamically, desc->m_DynamicPrototype);
        dmResource::Result r = dmResource::CheckReference(path, "prototype", desc->m_Prototype)
                                   ? LoadCollection(factory, desc->m_Prototype, *out)
                                   : dmResource::RESULT_INVALID_FILE_EXTENSION;
        // Freed only after LoadCollection has returned, since the prototype path passed to it
        // belongs to this message.
        dmDDF::FreeMessage(desc);
        // Narrows the errors to two: a wrong file extension is passed on, and the rest become a
        // DDF error. A collection that cannot be found and one with transforms that are not finite
        // are thus reported alike.
        return r == dmResource::RESULT_OK || r == dmResource::RESULT_INVALID_FILE_EXTENSION ? r : dmResource::RESULT_DDF_ERROR;
    }

    // A record that loads on demand succeeds here with an empty prototype list; otherwise the
    // references are taken now and kept with the record.
    static dmResource::Result AcquireStatic(HResourceFactory factory, CollectionFactoryResource* resource)
    {
        if (resource->m_Flags & FACTORY_LOAD_DYNAMICALLY)
            return dmResource::RESULT_OK;
        return AcquireCollectionPrototypes(factory, resource);
    }

    // Counts the file, the record and the pointer list, but not the prototypes themselves. With 3
    // prototypes and 8-byte pointers the list adds 24 bytes. Call it after the prototypes are
    // acquired, or the list counts as empty.
    static uint32_t ResourceSize(uint32_t file_size, const CollectionFactoryResource* resource)
    {
        return file_size + (uint32_t)sizeof(*resource) + resource->m_CollectionResources.Size() * (uint32_t)sizeof(void*);
    }

    // Parses and validates the record, then passes it to create through m_PreloadData. No
    // prototype references are held at this stage, so the cleanup after an error only has the
    // description and the record to free.
    dmResource::Result ResCollectionFactoryPreload(const ResourcePreloadParams* params)
    {
        CollectionFactoryResource* resource = 0;
        dmResource::Result r = LoadRecord(params->m_Factory, params->m_Filename, params->m_Buffer, params->m_BufferSize, &resource);
        if (r != dmResource::RESULT_OK)
        {
            ResCollectionFactoryDestroyResource(params->m_Factory, resource);
            return r;
        }
        // Hints only announce the paths that create will request; they add nothing to the record.
        // Prototypes loaded on demand are not announced.
        if (!(resource->m_Flags & FACTORY_LOAD_DYNAMICALLY) && params->m_HintInfo)
        {
            const CollectionDesc* desc = resource->m_CollectionDesc;
            for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
            {
                const char* path = desc->m_Instances.m_Data[i].m_Prototype;
                if (path && *path)
                    dmResource::PreloadHint(params->m_HintInfo, path);
            }
        }
        *params->m_PreloadData = resource;
        return dmResource::RESULT_OK;
    }

    // Owns the preloaded record from here on, so it must either store it in the resource or
    // destroy it.
    dmResource::Result ResCollectionFactoryCreate(const ResourceCreateParams* params)
    {
        CollectionFactoryResource* resource = (CollectionFactoryResource*)params->m_PreloadData;
        dmResource::Result r = AcquireStatic(params->m_Factory, resource);
        if (r != dmResource::RESULT_OK)
        {
            ResCollectionFactoryDestroyResource(params->m_Factory, resource);
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, resource);
        ResourceDescriptorSetResourceSize(params->m_Resource, ResourceSize(params->m_FileSize, resource));
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResCollectionFactoryDestroy(const ResourceDestroyParams* params)
    {
        ResCollectionFactoryDestroyResource(params->m_Factory, (CollectionFactoryResource*)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // Builds a complete second record, prototypes included, before touching the live one. A
    // failure therefore leaves the current collection as it was.
    dmResource::Result ResCollectionFactoryRecreate(const ResourceRecreateParams* params)
    {
        CollectionFactoryResource* next = 0;
        dmResource::Result r = LoadRecord(params->m_Factory, params->m_Filename, params->m_Buffer, params->m_BufferSize, &next);
        if (r == dmResource::RESULT_OK)
            r = AcquireStatic(params->m_Factory, next);
        if (r != dmResource::RESULT_OK)
        {
            ResCollectionFactoryDestroyResource(params->m_Factory, next);
            return r;
        }
        CollectionFactoryResource* resource = (CollectionFactoryResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The new record already holds its references, so a prototype used by both versions does
        // not drop to zero references here and need loading again.
        ReleaseCollectionPrototypes(params->m_Factory, resource);
        dmDDF::FreeMessage(resource->m_CollectionDesc);
        resource->m_CollectionDesc = next->m_CollectionDesc;
        // Ownership of the description has moved to the live record, so next gives up its pointer.
        next->m_CollectionDesc = 0;
        resource->m_CollectionResources.SetCapacity(next->m_CollectionResources.Size());
        for (uint32_t i = 0; i < next->m_CollectionResources.Size(); ++i)
            resource->m_CollectionResources.Push(next->m_CollectionResources[i]);
        // The references were moved, not duplicated. Emptying the list without Release keeps each
        // one counted once, now under the live record.
        next->m_CollectionResources.SetSize(0);
        // Only the load-on-demand bit follows the new file; the other flags, including
        // FACTORY_DYNAMIC_PROTOTYPE, keep their present values.
        resource->m_Flags = (uint8_t)((resource->m_Flags & ~FACTORY_LOAD_DYNAMICALLY) | (next->m_Flags & FACTORY_LOAD_DYNAMICALLY));
        delete next;
        ResourceDescriptorSetResourceSize(params->m_Resource, ResourceSize(params->m_FileSize, resource));
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResCollectionFactoryLoadResource(HResourceFactory factory, const char* collection_path, bool load_dynamically,
                                                        bool dynamic_prototype, CollectionFactoryResource** out)
    {
        // The empty parentheses zero the plain fields, m_ComponentCount among them, before the
        // array's constructor runs.
        CollectionFactoryResource* resource = new CollectionFactoryResource();
        resource->m_CollectionDesc = 0;
        resource->m_Flags = Flags(load_dynamically, dynamic_prototype);
        *out = resource;
        // Returns LoadCollection's own error codes, without the narrowing that LoadRecord applies.
        return LoadCollection(factory, collection_path, resource);
    }

    // Accepts null and half-built records, so error paths can call it at any stage. References are
    // given back first, while the list still exists.
    void ResCollectionFactoryDestroyResource(HResourceFactory factory, CollectionFactoryResource* resource)
    {
        if (!resource)
            return;
        ReleaseCollectionPrototypes(factory, resource);
        if (resource->m_CollectionDesc)
            dmDDF::FreeMessage(resource->m_CollectionDesc);
        delete resource;
    }
}
