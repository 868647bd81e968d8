// The display profiles resource type. Main thread.

#include "gamesys/resources/res_display_profiles.h"

#include "ddf/ddf.h"
#include "render/display_profiles.h"
#include "render/render_ddf.h"

namespace dmGameSystem
{
    // Returns null when the buffer does not parse; otherwise a new profiles object that the caller
    // owns. The message is needed only until SetDisplayProfiles has read it and is freed here in
    // both name and content, so callers never see it.
    static dmRender::HDisplayProfiles LoadDisplayProfiles(const void* buffer, uint32_t size, HashValue64 name_hash)
    {
        dmRenderDDF::DisplayProfiles* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, dmRenderDDF::DisplayProfiles::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        dmRender::HDisplayProfiles profiles = dmRender::NewDisplayProfiles();
        dmRender::DisplayProfilesParams params = {desc, name_hash};
        dmRender::SetDisplayProfiles(profiles, params);
        dmDDF::FreeMessage(desc);
        return profiles;
    }

    // The descriptor takes over the new profiles and holds them until Destroy or a successful
    // Recreate deletes them. On failure the descriptor is not touched.
    dmResource::Result ResDisplayProfilesCreate(const ResourceCreateParams* params)
    {
        dmRender::HDisplayProfiles profiles =
            LoadDisplayProfiles(params->m_Buffer, params->m_BufferSize, ResourceDescriptorGetNameHash(params->m_Resource));
        if (!profiles)
            return dmResource::RESULT_FORMAT_ERROR;
        ResourceDescriptorSetResource(params->m_Resource, profiles);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResDisplayProfilesDestroy(const ResourceDestroyParams* params)
    {
        dmRender::DeleteDisplayProfiles((dmRender::HDisplayProfiles)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // A damaged file keeps the previous profiles.
    dmResource::Result ResDisplayProfilesRecreate(const ResourceRecreateParams* params)
    {
        // Built in full before the old profiles are deleted, so the error return below leaves the
        // descriptor with a working object.
        dmRender::HDisplayProfiles profiles =
            LoadDisplayProfiles(params->m_Buffer, params->m_BufferSize, ResourceDescriptorGetNameHash(params->m_Resource));
        if (!profiles)
            return dmResource::RESULT_FORMAT_ERROR;
        // A reload replaces the object instead of updating it. Handles taken before this point are
        // dead afterwards and must be fetched from the descriptor again.
        dmRender::DeleteDisplayProfiles((dmRender::HDisplayProfiles)ResourceDescriptorGetResource(params->m_Resource));
        ResourceDescriptorSetResource(params->m_Resource, profiles);
        return dmResource::RESULT_OK;
    }
}
