// The collection proxy resource type. Main thread.

#include "gamesys/resources/res_collection_proxy.h"

#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"

namespace dmGameSystem
{
    using dmCollectionProxyDDF::CollectionProxyDesc;

    static CollectionProxyDesc* Load(const void* buffer, uint32_t size)
    {
        CollectionProxyDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, CollectionProxyDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        return desc;
    }

    // The record, unlike the message inside it, lives until destroy, so users can hold its address
    // across reloads.
    dmResource::Result ResCollectionProxyCreate(const ResourceCreateParams* params)
    {
        CollectionProxyDesc* desc = Load(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_FORMAT_ERROR;
        CollectionProxyResource* resource = new CollectionProxyResource();
        resource->m_DDF = desc;
        resource->m_UrlHash = ResourceDescriptorGetNameHash(params->m_Resource);
        // The record keeps its own copy of the name; strdup allocates with malloc, so destroy must
        // use free and not delete.
        resource->m_Path = strdup(params->m_Filename);
        ResourceDescriptorSetResource(params->m_Resource, resource);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResCollectionProxyDestroy(const ResourceDestroyParams* params)
    {
        CollectionProxyResource* resource = (CollectionProxyResource*)ResourceDescriptorGetResource(params->m_Resource);
        dmDDF::FreeMessage(resource->m_DDF);
        free(resource->m_Path);
        delete resource;
        return dmResource::RESULT_OK;
    }

    // Parses first, so a bad file leaves the old description in place.
    dmResource::Result ResCollectionProxyRecreate(const ResourceRecreateParams* params)
    {
        CollectionProxyDesc* desc = Load(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_FORMAT_ERROR;
        CollectionProxyResource* resource = (CollectionProxyResource*)ResourceDescriptorGetResource(params->m_Resource);
        // Swaps only the message. m_UrlHash and m_Path come from the resource's name and not from
        // its contents, so they stay valid, but pointers taken into the old message do not survive
        // this line.
        dmDDF::FreeMessage(resource->m_DDF);
        resource->m_DDF = desc;
        return dmResource::RESULT_OK;
    }
}
