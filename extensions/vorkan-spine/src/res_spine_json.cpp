// Skeleton data files ("spinejsonc", "skelc"): the bytes as they are, with
// a terminating 0 so that JSON text can be read in place.
#include <stdlib.h>
#include <string.h>

#include "res_spine.h"

namespace dmSpine
{
    // Holds a skeleton file in memory as one malloc'd block owned by its SpineJsonResource. Create
    // and recreate both get the block from CopyBytes, which returns null when memory runs out;
    // destroy frees it together with its record. A recreate swaps the block inside the same
    // record, so the record's address stays valid while an earlier m_Data pointer does not.
    static char* CopyBytes(const void* buffer, uint32_t size)
    {
        // Widening to size_t before adding one keeps a size of 4294967295 from wrapping to 0 where
        // size_t has 64 bits. A file of 5 bytes takes 6, with the 0 at index 5.
        char* data = (char*)malloc((size_t)size + 1);
        if (!data)
            return 0;
        memcpy(data, buffer, size);
        data[size] = 0;
        return data;
    }

    static ResourceResult ResSpineJsonCreate(const ResourceCreateParams* params)
    {
        char* data = CopyBytes(params->m_Buffer, params->m_BufferSize);
        if (!data)
            return dmResource::RESULT_OUT_OF_RESOURCES;
        SpineJsonResource* resource = new SpineJsonResource;
        resource->m_Data = data;
        // The terminating 0 is not counted in m_Size.
        resource->m_Size = params->m_BufferSize;
        ResourceDescriptorSetResource(params->m_Resource, resource);
        ResourceDescriptorSetResourceSize(params->m_Resource, params->m_BufferSize);
        return dmResource::RESULT_OK;
    }

    static ResourceResult ResSpineJsonDestroy(const ResourceDestroyParams* params)
    {
        SpineJsonResource* resource = (SpineJsonResource*)ResourceDescriptorGetResource(params->m_Resource);
        free(resource->m_Data);
        delete resource;
        return dmResource::RESULT_OK;
    }

    // The new bytes are copied before the old ones go.
    static ResourceResult ResSpineJsonRecreate(const ResourceRecreateParams* params)
    {
        char* data = CopyBytes(params->m_Buffer, params->m_BufferSize);
        // Failing here leaves the record and its old bytes untouched.
        if (!data)
            return dmResource::RESULT_OUT_OF_RESOURCES;
        SpineJsonResource* resource = (SpineJsonResource*)ResourceDescriptorGetResource(params->m_Resource);
        free(resource->m_Data);
        resource->m_Data = data;
        resource->m_Size = params->m_BufferSize;
        ResourceDescriptorSetResourceSize(params->m_Resource, params->m_BufferSize);
        return dmResource::RESULT_OK;
    }

    ResourceResult RegisterSpineJsonResourceType(HResourceTypeContext ctx, HResourceType type)
    {
        return dmResource::SetupType(ctx, type, 0, 0, ResSpineJsonCreate, 0, ResSpineJsonDestroy, ResSpineJsonRecreate);
    }
}
