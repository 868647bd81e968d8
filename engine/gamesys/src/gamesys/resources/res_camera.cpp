// The camera resource type. Main thread.

#include "gamesys/resources/res_camera.h"

#include "ddf/ddf.h"

namespace dmGameSystem
{
    using dmGamesysDDF::CameraDesc;

    // The caller owns the returned message; null means that it did not parse.
    static CameraDesc* Load(const void* buffer, uint32_t size)
    {
        CameraDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, CameraDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        return desc;
    }

    // The parsed message itself becomes the resource object, with no wrapper around it, which is
    // why destroy only has to free a message.
    dmResource::Result ResCameraCreate(const ResourceCreateParams* params)
    {
        CameraDesc* desc = Load(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_FORMAT_ERROR;
        ResourceDescriptorSetResource(params->m_Resource, desc);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResCameraDestroy(const ResourceDestroyParams* params)
    {
        dmDDF::FreeMessage(ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // A file that does not parse leaves the current description unchanged.
    dmResource::Result ResCameraRecreate(const ResourceRecreateParams* params)
    {
        CameraDesc* desc = Load(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_FORMAT_ERROR;
        // Components hold the object: it keeps its address.
        *(CameraDesc*)ResourceDescriptorGetResource(params->m_Resource) = *desc;
        // The copy above is shallow, so it suits a description of plain values; a string or array
        // field would need a copy of its own before this message is freed.
        dmDDF::FreeMessage(desc);
        return dmResource::RESULT_OK;
    }
}
