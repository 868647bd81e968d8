// The factory resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_factory.h"

#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "gamesys/factory_ddf.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    using dmGameSystemDDF::FactoryDesc;

    // Can be called repeatedly: a prototype already held is kept without taking a second
    // reference, so a single ReleaseFactoryPrototype balances any number of calls.
    dmResource::Result AcquireFactoryPrototype(HResourceFactory factory, FactoryResource* resource)
    {
        if (resource->m_Prototype)
            return dmResource::RESULT_OK;
        dmResource::Result r = dmResource::Get(factory, resource->m_PrototypePath, (void**)&resource->m_Prototype);
        // Null is what marks "not held", both for the test above and for the release, so a failed
        // Get must not leave anything else here.
        if (r != dmResource::RESULT_OK)
            resource->m_Prototype = 0;
        return r;
    }

    // Does nothing when no prototype is held. The path stays, so the prototype can be acquired
    // again later.
    void ReleaseFactoryPrototype(HResourceFactory factory, FactoryResource* resource)
    {
        if (resource->m_Prototype)
            dmResource::Release(factory, resource->m_Prototype);
        resource->m_Prototype = 0;
    }

    // Fills a zeroed record; on failure it holds no prototype.
    static dmResource::Result Build(HResourceFactory factory, const char* path, bool load_dynamically, bool dynamic_prototype,
                                    FactoryResource* out)
    {
        out->m_Flags = (uint8_t)((load_dynamically ? FACTORY_LOAD_DYNAMICALLY : 0) | (dynamic_prototype ? FACTORY_DYNAMIC_PROTOTYPE : 0));
        // The record needs its own copy: ResFactoryCreate and ResFactoryRecreate free the message
        // holding the path right after Build, and a later AcquireFactoryPrototype still reads it.
        out->m_PrototypePath = strdup(path);
        out->m_Prototype = 0;
        // Success with a null prototype: it is fetched only when AcquireFactoryPrototype is
        // called.
        if (load_dynamically)
            return dmResource::RESULT_OK;
        return AcquireFactoryPrototype(factory, out);
    }

    // Empties the record without freeing it, so it serves the local record in ResFactoryRecreate
    // as well as allocated ones. Flags and component count are left as they are.
    static void Clear(HResourceFactory factory, FactoryResource* resource)
    {
        ReleaseFactoryPrototype(factory, resource);
        free(resource->m_PrototypePath);
        resource->m_PrototypePath = 0;
    }

    dmResource::Result ResFactoryPreload(const ResourcePreloadParams* params)
    {
        FactoryDesc* desc = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, FactoryDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        if (!dmResource::CheckReference(params->m_Filename, "prototype", desc->m_Prototype))
        {
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_INVALID_FILE_EXTENSION;
        }
        // A dynamically loaded prototype is not fetched by Build, so hinting it would load it too
        // early.
        if (!desc->m_LoadDynamically && params->m_HintInfo)
            dmResource::PreloadHint(params->m_HintInfo, desc->m_Prototype);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    // Takes over the message from ResFactoryPreload and frees it on success and failure alike.
    dmResource::Result ResFactoryCreate(const ResourceCreateParams* params)
    {
        FactoryDesc* desc = (FactoryDesc*)params->m_PreloadData;
        FactoryResource* resource = (FactoryResource*)calloc(1, sizeof(FactoryResource));
        dmResource::Result r = Build(params->m_Factory, desc->m_Prototype, desc->m_LoadDynamically, desc->m_DynamicPrototype, resource);
        dmDDF::FreeMessage(desc);
        if (r != dmResource::RESULT_OK)
        {
            // A failed Build has still copied the path, so the whole record is destroyed, not just
            // its memory.
            ResFactoryDestroyResource(params->m_Factory, resource);
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, resource);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResFactoryDestroy(const ResourceDestroyParams* params)
    {
        ResFactoryDestroyResource(params->m_Factory, (FactoryResource*)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // Builds the new contents in a local record first, so any failure leaves the live one as it
    // was. A prototype acquired on demand is not carried over: if the new description loads
    // dynamically, m_Prototype is null after the reload.
    dmResource::Result ResFactoryRecreate(const ResourceRecreateParams* params)
    {
        FactoryDesc* desc = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, FactoryDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_DDF_ERROR;
        if (!dmResource::CheckReference(params->m_Filename, "prototype", desc->m_Prototype))
        {
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_INVALID_FILE_EXTENSION;
        }
        FactoryResource next = {};
        dmResource::Result r = Build(params->m_Factory, desc->m_Prototype, desc->m_LoadDynamically, desc->m_DynamicPrototype, &next);
        dmDDF::FreeMessage(desc);
        if (r != dmResource::RESULT_OK)
        {
            Clear(params->m_Factory, &next);
            return r;
        }
        FactoryResource* resource = (FactoryResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The old prototype is released only after the new one is held, so when both are the same
        // resource it stays referenced throughout.
        Clear(params->m_Factory, resource);
        // The count does not come from the file and would otherwise be reset to 0. The contents
        // are then copied into the existing record, so pointers to it stay valid across a reload.
        next.m_ComponentCount = resource->m_ComponentCount;
        *resource = next;
        return dmResource::RESULT_OK;
    }

    // Makes a factory record from a path instead of a resource file. *out is set even when the
    // result is an error, so the caller must pass it to ResFactoryDestroyResource in either case.
    dmResource::Result ResFactoryLoadResource(HResourceFactory factory, const char* prototype_path, bool load_dynamically,
                                              bool dynamic_prototype, FactoryResource** out)
    {
        FactoryResource* resource = (FactoryResource*)calloc(1, sizeof(FactoryResource));
        *out = resource;
        return Build(factory, prototype_path, load_dynamically, dynamic_prototype, resource);
    }

    // Takes an allocated record, fully built or left by a failed Build; it must not be null. The
    // record is gone afterwards.
    void ResFactoryDestroyResource(HResourceFactory factory, FactoryResource* resource)
    {
        Clear(factory, resource);
        free(resource);
    }
}
