// The label resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_label.h"

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/resources/res_enums.h"
#include "gamesys/resources/res_material.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    using dmGameSystemDDF::LabelDesc;

    // Gives back whichever members are set and then resets the struct to nulls. This lets it serve
    // a half-acquired resource as well as a complete one, and a second call does nothing.
    static void ReleaseResources(HResourceFactory factory, LabelResource* resource)
    {
        if (resource->m_DDF)
            dmDDF::FreeMessage(resource->m_DDF);
        if (resource->m_Material)
            dmResource::Release(factory, resource->m_Material);
        if (resource->m_Font)
            dmResource::Release(factory, resource->m_Font);
        *resource = LabelResource();
    }

    // Needs m_DDF to be set already. On failure it leaves what it has acquired so far in the
    // resource, so the caller must follow with ReleaseResources.
    static dmResource::Result AcquireResources(HResourceFactory factory, const char* path, LabelResource* resource)
    {
        dmResource::Result r =
            dmResource::GetReference(factory, path, "material", resource->m_DDF->m_Material, (void**)&resource->m_Material);
        if (r != dmResource::RESULT_OK)
            return r;
        // The vertex space is checked before the font is requested, so a refused material costs no
        // font reference. The material reference is already held at this point and goes back
        // through the caller's ReleaseResources.
        if (dmRender::GetMaterialVertexSpace(resource->m_Material->m_Material) != dmRenderDDF::MaterialDesc::VERTEX_SPACE_WORLD)
        {
            dmLogError("Failed to create Label component. This component only supports materials with the Vertex Space property set to 'vertex-space-world'");
            return dmResource::RESULT_NOT_SUPPORTED;
        }
        return dmResource::GetReference(factory, path, "font", resource->m_DDF->m_Font, (void**)&resource->m_Font);
    }

    // The message, or null when it does not parse or names an unknown mode.
    static LabelDesc* LoadDesc(const char* path, const void* buffer, uint32_t size)
    {
        LabelDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, LabelDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        // The bounds are written out by hand, so a mode added to either enum beyond them also
        // needs its bound moved here.
        if (!EnumInRange(path, "blend_mode", desc->m_BlendMode, LabelDesc::BLEND_MODE_ALPHA, LabelDesc::BLEND_MODE_SCREEN) ||
            !EnumInRange(path, "pivot", desc->m_Pivot, LabelDesc::PIVOT_CENTER, LabelDesc::PIVOT_NW))
        {
            dmDDF::FreeMessage(desc);
            return 0;
        }
        return desc;
    }

    // Serves the reload path only, as creation gets its message from the preload step. On failure
    // the output has been emptied again and the caller has nothing to release.
    static dmResource::Result Load(HResourceFactory factory, const char* path, const void* buffer, uint32_t size, LabelResource* out)
    {
        out->m_DDF = LoadDesc(path, buffer, size);
        if (!out->m_DDF)
            return dmResource::RESULT_FORMAT_ERROR;
        dmResource::Result r = AcquireResources(factory, path, out);
        if (r != dmResource::RESULT_OK)
            ReleaseResources(factory, out);
        return r;
    }

    dmResource::Result ResLabelPreload(const ResourcePreloadParams* params)
    {
        LabelDesc* desc = LoadDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_FORMAT_ERROR;
        // These are the same two paths that AcquireResources asks for later, so a new dependency
        // should be added in both places.
        dmResource::PreloadHint(params->m_HintInfo, desc->m_Material);
        dmResource::PreloadHint(params->m_HintInfo, desc->m_Font);
        *params->m_PreloadData = desc;
        // The message is not freed here: it passes to ResLabelCreate through the preload data.
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResLabelCreate(const ResourceCreateParams* params)
    {
        LabelResource* resource = new LabelResource();
        // Takes ownership of the preloaded message, so the failure path below frees it through
        // ReleaseResources as well.
        resource->m_DDF = (LabelDesc*)params->m_PreloadData;
        dmResource::Result r = AcquireResources(params->m_Factory, params->m_Filename, resource);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseResources(params->m_Factory, resource);
            delete resource;
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, resource);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResLabelDestroy(const ResourceDestroyParams* params)
    {
        LabelResource* resource = (LabelResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseResources(params->m_Factory, resource);
        delete resource;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResLabelRecreate(const ResourceRecreateParams* params)
    {
        // The new contents are built beside the old ones, so a reload that fails leaves the label
        // as it was.
        LabelResource fresh;
        dmResource::Result r = Load(params->m_Factory, params->m_Filename, params->m_Buffer, params->m_BufferSize, &fresh);
        if (r != dmResource::RESULT_OK)
            return r;
        LabelResource* resource = (LabelResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The old references go only after the new ones are held, so a material or font named by
        // both versions stays referenced throughout. The struct keeps its address, but its members
        // may change, so users should read them through the resource.
        ReleaseResources(params->m_Factory, resource);
        *resource = fresh;
        return dmResource::RESULT_OK;
    }
}
