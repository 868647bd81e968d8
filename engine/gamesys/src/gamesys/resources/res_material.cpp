#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_material.h"

#include <algorithm>
#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"

namespace dmGameSystem
{
    using dmRenderDDF::MaterialDesc;

    static const uint32_t MAX_TAG_COUNT = 32;

    dmGraphics::TextureWrap WrapFromDDF(MaterialDesc::WrapMode wrap)
    {
        if (wrap == MaterialDesc::WRAP_MODE_CLAMP_TO_EDGE)
            return dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        if (wrap == MaterialDesc::WRAP_MODE_MIRRORED_REPEAT)
            return dmGraphics::TEXTURE_WRAP_MIRRORED_REPEAT;
        return dmGraphics::TEXTURE_WRAP_REPEAT;
    }

    dmGraphics::TextureFilter MinFilterFromDDF(MaterialDesc::FilterModeMin filter)
    {
        if ((int32_t)filter >= 0 && (int32_t)filter <= 5)
            return (dmGraphics::TextureFilter)(filter + 1);
        return dmGraphics::TEXTURE_FILTER_DEFAULT;
    }

    dmGraphics::TextureFilter MagFilterFromDDF(MaterialDesc::FilterModeMag filter)
    {
        if (filter == MaterialDesc::FILTER_MODE_MAG_NEAREST)
            return dmGraphics::TEXTURE_FILTER_NEAREST;
        if (filter == MaterialDesc::FILTER_MODE_MAG_LINEAR)
            return dmGraphics::TEXTURE_FILTER_LINEAR;
        return dmGraphics::TEXTURE_FILTER_DEFAULT;
    }

    // What a material file acquires, by sampler index in the file.
    struct MaterialResources
    {
        dmGraphics::HProgram m_Program;
        void*                m_ProgramResource;
        TextureResource*     m_Textures[MAX_TEXTURE_COUNT];
        HashValue64          m_TexturePaths[MAX_TEXTURE_COUNT];
        HashValue64          m_SamplerNames[MAX_TEXTURE_COUNT];
    };

    static dmResource::Result LoadDesc(const char* path, const void* buffer, uint32_t size, MaterialDesc** out)
    {
        MaterialDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, MaterialDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_DDF_ERROR;
        if (!desc->m_Name || !desc->m_Name[0])
        {
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        // Units beyond the texture-unit count could not be bound.
        if (desc->m_Samplers.m_ArrayCount > MAX_TEXTURE_COUNT)
        {
            dmLogError("Material %s has %u samplers, at most %u are supported.", path, desc->m_Samplers.m_ArrayCount, MAX_TEXTURE_COUNT);
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        *out = desc;
        return dmResource::RESULT_OK;
    }

    static void ReleaseResources(HResourceFactory factory, MaterialResources* resources)
    {
        if (resources->m_ProgramResource)
            dmResource::Release(factory, resources->m_ProgramResource);
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (resources->m_Textures[i])
                dmResource::Release(factory, resources->m_Textures[i]);
        }
        memset(resources, 0, sizeof(*resources));
    }

    static dmResource::Result AcquireResources(HResourceFactory factory, const MaterialDesc* desc, MaterialResources* out)
    {
        memset(out, 0, sizeof(*out));
        dmResource::Result r = dmResource::Get(factory, desc->m_Program, &out->m_ProgramResource);
        if (r != dmResource::RESULT_OK)
        {
            out->m_ProgramResource = 0;
            return r;
        }
        out->m_Program = (dmGraphics::HProgram)(uintptr_t)out->m_ProgramResource;
        for (uint32_t i = 0; i < desc->m_Samplers.m_ArrayCount; ++i)
        {
            const MaterialDesc::Sampler& s = desc->m_Samplers.m_Data[i];
            out->m_SamplerNames[i] = s.m_NameHash ? s.m_NameHash : dmHashString64(s.m_Name);
            if (!s.m_Texture || !s.m_Texture[0])
                continue;
            void* texture = 0;
            r = dmResource::Get(factory, s.m_Texture, &texture);
            if (r != dmResource::RESULT_OK)
            {
                ReleaseResources(factory, out);
                return r;
            }
            out->m_Textures[i] = (TextureResource*)texture;
            out->m_TexturePaths[i] = dmHashString64(s.m_Texture);
        }
        return dmResource::RESULT_OK;
    }

    static void SetConstants(dmRender::HMaterial material, const char* path, const MaterialDesc::Constant* constants,
                             uint32_t count, const char* stage)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            const HashValue64 name = dmHashString64(constants[i].m_Name);
            dmRender::HConstant constant;
            if (!dmRender::GetMaterialProgramConstant(material, name, &constant))
            {
                dmLogWarning("Material %s has specified a %s constant named '%s', but it does not exist or isn't used in any of the shaders.",
                             path, stage, constants[i].m_Name);
                continue;
            }
            dmRender::SetMaterialProgramConstantType(material, name, constants[i].m_Type);
            dmRender::SetMaterialProgramConstant(material, name, (const dmVMath::Vector4*)constants[i].m_Value.m_Data,
                                                 constants[i].m_Value.m_ArrayCount);
        }
    }

    static void SetMaterial(const char* path, MaterialResource* resource, const MaterialResources* acquired, const MaterialDesc* desc)
    {
        dmRender::HMaterial material = resource->m_Material;
        uint32_t tag_count = desc->m_Tags.m_ArrayCount;
        if (tag_count > MAX_TAG_COUNT)
        {
            dmLogError("The maximum number of tags per material is %d. Skipping the last ones for %s", MAX_TAG_COUNT, path);
            tag_count = MAX_TAG_COUNT;
        }
        HashValue64 tags[MAX_TAG_COUNT];
        for (uint32_t i = 0; i < tag_count; ++i)
            tags[i] = dmHashString64(desc->m_Tags.m_Data[i]);
        std::sort(tags, tags + tag_count);
        dmRender::SetMaterialTags(material, tag_count, tags);
        dmRender::SetMaterialVertexSpace(material, desc->m_VertexSpace);
        SetConstants(material, path, desc->m_FragmentConstants.m_Data, desc->m_FragmentConstants.m_ArrayCount, "fragment");
        SetConstants(material, path, desc->m_VertexConstants.m_Data, desc->m_VertexConstants.m_ArrayCount, "vertex");
        for (uint32_t i = 0; i < desc->m_Attributes.m_ArrayCount; ++i)
        {
            const dmGraphics::VertexAttribute& a = desc->m_Attributes.m_Data[i];
            if (dmRender::GetMaterialAttributeIndex(material, a.m_NameHash) == 255)
                dmLogWarning("Material %s has specified a vertex attribute named '%s', but it does not exist or isn't used in any of the shaders.",
                             path, a.m_Name);
        }
        dmRender::SetMaterialProgramAttributes(material, desc->m_Attributes.m_Data, desc->m_Attributes.m_ArrayCount);
        dmRender::SetMaterialPBRParameters(material, &desc->m_PbrParameters);

        uint32_t unit = 0;
        for (uint32_t i = 0; i < desc->m_Samplers.m_ArrayCount && unit < MAX_TEXTURE_COUNT; ++i)
        {
            const MaterialDesc::Sampler& s = desc->m_Samplers.m_Data[i];
            if (dmRender::SetMaterialSampler(material, dmHashString64(s.m_Name), unit, WrapFromDDF(s.m_WrapU),
                                             WrapFromDDF(s.m_WrapV), MinFilterFromDDF(s.m_FilterMin),
                                             MagFilterFromDDF(s.m_FilterMag), s.m_MaxAnisotropy))
                ++unit;
            else
                dmLogWarning("Material %s has specified a sampler named '%s', but it does not exist or isn't used in any of the shaders.",
                             path, s.m_Name);
        }

        resource->m_NumTextures = 0;
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (!acquired->m_SamplerNames[i])
                continue;
            const int32_t u = dmRender::GetMaterialSamplerUnit(material, acquired->m_SamplerNames[i]);
            if (u < 0 || u >= (int32_t)MAX_TEXTURE_COUNT)
                continue;
            resource->m_Textures[u] = acquired->m_Textures[i];
            resource->m_TextureResourcePaths[u] = acquired->m_TexturePaths[i];
            resource->m_SamplerNames[u] = acquired->m_SamplerNames[i];
            if (acquired->m_Textures[i])
                ++resource->m_NumTextures;
        }
    }

    // Textures the unit table did not take are released again.
    static void ReleaseUnboundTextures(HResourceFactory factory, const MaterialResource* resource, const MaterialResources* acquired)
    {
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            TextureResource* t = acquired->m_Textures[i];
            if (t && std::find(resource->m_Textures, resource->m_Textures + MAX_TEXTURE_COUNT, t) == resource->m_Textures + MAX_TEXTURE_COUNT)
                dmResource::Release(factory, t);
        }
    }

    static void ReleaseMaterial(HResourceFactory factory, dmRender::HRenderContext render_context, MaterialResource* resource)
    {
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (resource->m_Textures[i])
                dmResource::Release(factory, resource->m_Textures[i]);
        }
        const dmGraphics::HProgram program = dmRender::GetMaterialProgram(resource->m_Material);
        dmRender::DeleteMaterial(render_context, resource->m_Material);
        dmResource::Release(factory, (void*)(uintptr_t)program);
        memset(resource, 0, sizeof(*resource));
    }

    dmResource::Result ResMaterialPreload(const ResourcePreloadParams* params)
    {
        MaterialDesc* desc = 0;
        dmResource::Result r = LoadDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &desc);
        if (r != dmResource::RESULT_OK)
            return r;
        dmResource::PreloadHint(params->m_HintInfo, desc->m_Program);
        for (uint32_t i = 0; i < desc->m_Samplers.m_ArrayCount; ++i)
        {
            const char* texture = desc->m_Samplers.m_Data[i].m_Texture;
            if (texture && texture[0])
                dmResource::PreloadHint(params->m_HintInfo, texture);
        }
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    // Builds 'out' from the description: acquire, create, fill.
    static dmResource::Result BuildMaterial(HResourceFactory factory, dmRender::HRenderContext render_context, const char* path,
                                            const MaterialDesc* desc, MaterialResource* out)
    {
        MaterialResources acquired;
        dmResource::Result r = AcquireResources(factory, desc, &acquired);
        if (r != dmResource::RESULT_OK)
            return r;
        memset(out, 0, sizeof(*out));
        out->m_Material = dmRender::NewMaterial(render_context, acquired.m_Program);
        if (!out->m_Material)
        {
            ReleaseResources(factory, &acquired);
            return dmResource::RESULT_DDF_ERROR;
        }
        SetMaterial(path, out, &acquired, desc);
        ReleaseUnboundTextures(factory, out, &acquired);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResMaterialCreate(const ResourceCreateParams* params)
    {
        MaterialDesc* desc = (MaterialDesc*)params->m_PreloadData;
        MaterialResource* resource = (MaterialResource*)calloc(1, sizeof(MaterialResource));
        dmResource::Result r = BuildMaterial(params->m_Factory, (dmRender::HRenderContext)params->m_Context, params->m_Filename, desc, resource);
        dmDDF::FreeMessage(desc);
        if (r != dmResource::RESULT_OK)
        {
            free(resource);
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, resource);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResMaterialDestroy(const ResourceDestroyParams* params)
    {
        MaterialResource* resource = (MaterialResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseMaterial(params->m_Factory, (dmRender::HRenderContext)params->m_Context, resource);
        free(resource);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResMaterialRecreate(const ResourceRecreateParams* params)
    {
        MaterialDesc* desc = 0;
        dmResource::Result r = LoadDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &desc);
        if (r != dmResource::RESULT_OK)
            return r;
        MaterialResource fresh;
        r = BuildMaterial(params->m_Factory, (dmRender::HRenderContext)params->m_Context, params->m_Filename, desc, &fresh);
        dmDDF::FreeMessage(desc);
        if (r != dmResource::RESULT_OK)
            return r;
        MaterialResource* resource = (MaterialResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseMaterial(params->m_Factory, (dmRender::HRenderContext)params->m_Context, resource);
        *resource = fresh;
        return dmResource::RESULT_OK;
    }
}
