// Spine models ("spinemodelc"): a scene and a world-space material.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include <ddf/ddf.h>
#include <dlib/log.h>
#include <gamesys/resources/res_material.h>
#include <render/render.h>

#include "res_spine.h"
#include "resource/reference_fields.h"

namespace dmSpine
{
    using dmGameSystemDDF::SpineModelDesc;

    // Binds a scene and a material, both named by the model's message, into one record. The
    // preload step decodes the message and hints at both, and create takes that message over; a
    // reload decodes its own. AcquireModel fills the record and may stop halfway, so a caller that
    // sees it fail runs ReleaseModel, which skips null references. ReleaseModel leaves m_Ddf
    // alone, so the callers free the message themselves.
    static void ReleaseModel(HResourceFactory factory, SpineModelResource* model)
    {
        if (model->m_SpineScene)
            dmResource::Release(factory, model->m_SpineScene);
        if (model->m_Material)
            dmResource::Release(factory, model->m_Material);
        model->m_SpineScene = 0;
        model->m_Material = 0;
    }

    // Needs m_Ddf set and both references null on entry. It cleans up nothing on failure: what was
    // acquired stays in the record for the caller's ReleaseModel.
    static dmResource::Result AcquireModel(HResourceFactory factory, const char* path, SpineModelResource* model)
    {
        dmResource::Result r =
            dmResource::GetReference(factory, path, "spine_scene", model->m_Ddf->m_SpineScene, (void**)&model->m_SpineScene);
        if (r != dmResource::RESULT_OK)
        {
            // Nulled so that ReleaseModel does not release a reference that was never obtained.
            model->m_SpineScene = 0;
            return r;
        }
        r = dmResource::GetReference(factory, path, "material", model->m_Ddf->m_Material, (void**)&model->m_Material);
        if (r != dmResource::RESULT_OK)
        {
            model->m_Material = 0;
            return r;
        }
        if (dmRender::GetMaterialVertexSpace(model->m_Material->m_Material) != dmRenderDDF::MaterialDesc::VERTEX_SPACE_WORLD)
        {
            dmLogError("Failed to create Spine Model component. This component only supports materials with the Vertex Space "
                       "property set to 'vertex-space-world'");
            // Both references are held at this point, so the caller's ReleaseModel gives back two.
            return dmResource::RESULT_NOT_SUPPORTED;
        }
        model->m_Flags = model->m_Ddf->m_CreateGoBones ? SPINE_MODEL_CREATE_GO_BONES : 0;
        return dmResource::RESULT_OK;
    }

    static ResourceResult ResSpineModelPreload(const ResourcePreloadParams* params)
    {
        SpineModelDesc* desc = LoadDesc<SpineModelDesc>(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        // The hints name the resources AcquireModel asks for later, so that the factory can load
        // them ahead of create.
        dmResource::PreloadHint(params->m_HintInfo, desc->m_SpineScene);
        dmResource::PreloadHint(params->m_HintInfo, desc->m_Material);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    static ResourceResult ResSpineModelCreate(const ResourceCreateParams* params)
    {
        // The parentheses zero the record, which ReleaseModel relies on when the first reference
        // fails and the material was never reached.
        SpineModelResource* model = new SpineModelResource();
        // From here the model owns the message decoded by preload; both the failure path and
        // destroy free it.
        model->m_Ddf = (SpineModelDesc*)params->m_PreloadData;
        const dmResource::Result r = AcquireModel(params->m_Factory, params->m_Filename, model);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseModel(params->m_Factory, model);
            dmDDF::FreeMessage(model->m_Ddf);
            delete model;
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, model);
        return dmResource::RESULT_OK;
    }

    static ResourceResult ResSpineModelDestroy(const ResourceDestroyParams* params)
    {
        SpineModelResource* model = (SpineModelResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseModel(params->m_Factory, model);
        dmDDF::FreeMessage(model->m_Ddf);
        delete model;
        return dmResource::RESULT_OK;
    }

    // The new scene and material are acquired before the old ones go: a
    // failed reload keeps the model as it was.
    static ResourceResult ResSpineModelRecreate(const ResourceRecreateParams* params)
    {
        SpineModelResource fresh = {};
        fresh.m_Ddf = LoadDesc<SpineModelDesc>(params->m_Buffer, params->m_BufferSize);
        if (!fresh.m_Ddf)
            return dmResource::RESULT_DDF_ERROR;
        const dmResource::Result r = AcquireModel(params->m_Factory, params->m_Filename, &fresh);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseModel(params->m_Factory, &fresh);
            dmDDF::FreeMessage(fresh.m_Ddf);
            return r;
        }
        // No step from here on can fail. The record is overwritten in place, so pointers to it
        // stay valid; fresh has no destructor, so its references and message simply change owner.
        SpineModelResource* model = (SpineModelResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseModel(params->m_Factory, model);
        dmDDF::FreeMessage(model->m_Ddf);
        *model = fresh;
        return dmResource::RESULT_OK;
    }

    ResourceResult RegisterSpineModelResourceType(HResourceTypeContext ctx, HResourceType type)
    {
        return dmResource::SetupType(ctx, type, 0, ResSpineModelPreload, ResSpineModelCreate, 0, ResSpineModelDestroy,
                                     ResSpineModelRecreate);
    }
}
