#ifndef DM_GAMESYS_RES_PROGRAM_RESOURCES_H
#define DM_GAMESYS_RES_PROGRAM_RESOURCES_H

// What materials and compute programs share: the shader program and sampler
// textures a file acquires, its constants and samplers applied to the render
// object, and the texture slots by sampler unit.

#include <stdint.h>
#include <stdlib.h>

#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "gamesys/resources/res_texture.h"
#include "render/material_ddf.h"
#include "render/render.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    static const uint32_t MAX_TEXTURE_COUNT = 16;

    // What a file acquires, by sampler index in the file.
    struct ProgramResources
    {
        dmGraphics::HProgram m_Program;
        void*                m_ProgramResource;
        TextureResource*     m_Textures[MAX_TEXTURE_COUNT];
        HashValue64          m_TexturePaths[MAX_TEXTURE_COUNT];
        HashValue64          m_SamplerNames[MAX_TEXTURE_COUNT];
    };

    // The texture slots of a loaded material or compute program, by unit.
    struct ProgramTextureSlots
    {
        TextureResource* m_Textures[MAX_TEXTURE_COUNT];
        HashValue64      m_TextureResourcePaths[MAX_TEXTURE_COUNT];
        HashValue64      m_SamplerNames[MAX_TEXTURE_COUNT];
        uint32_t         m_NumTextures;
    };

    typedef dmRenderDDF::MaterialDesc::Sampler  ProgramSampler;
    typedef dmRenderDDF::MaterialDesc::Constant ProgramConstant;

    dmGraphics::TextureWrap WrapFromDDF(dmRenderDDF::MaterialDesc::WrapMode wrap);
    dmGraphics::TextureFilter MinFilterFromDDF(dmRenderDDF::MaterialDesc::FilterModeMin filter);
    dmGraphics::TextureFilter MagFilterFromDDF(dmRenderDDF::MaterialDesc::FilterModeMag filter);

    // Units beyond the texture-unit count could not be bound: more samplers
    // are logged ('kind' %s has ...) and refused.
    bool SamplerCountFits(const char* kind, const char* path, uint32_t sampler_count);

    // The program (named by program_field of path), then every sampler's
    // texture; nothing stays acquired on failure.
    dmResource::Result AcquireProgramResources(HResourceFactory factory, const char* path, const char* program_field, const char* program,
                                               const ProgramSampler* samplers, uint32_t sampler_count, ProgramResources* out);
    void ReleaseProgramResources(HResourceFactory factory, ProgramResources* resources);
    // Hints the program and every named sampler texture to the preloader.
    void HintProgramResources(HResourcePreloadHintInfo hint, const char* program, const ProgramSampler* samplers,
                              uint32_t sampler_count);

    // What a material or compute program offers to the helpers below.
    struct ProgramBinding
    {
        void* m_Object;
        bool (*m_HasConstant)(void* object, HashValue64 name);
        void (*m_SetConstant)(void* object, HashValue64 name, const ProgramConstant& constant);
        bool (*m_SetSampler)(void* object, HashValue64 name, uint32_t unit, const ProgramSampler& sampler);
        int32_t (*m_SamplerUnit)(void* object, HashValue64 name);
    };

    // Type and values of each constant the program has; 'warning' (path, name) for the others.
    void SetProgramConstants(const ProgramBinding& binding, const char* path, const ProgramConstant* constants, uint32_t count,
                             const char* warning);
    // Samplers bound at consecutive units in file order; 'warning' (path, name) for unused ones.
    void SetProgramSamplers(const ProgramBinding& binding, const char* path, const ProgramSampler* samplers, uint32_t count,
                            const char* warning);
    // Slots by unit from the acquired textures; the textures no slot took are released.
    void FillTextureSlots(HResourceFactory factory, const ProgramBinding& binding, ProgramResources* acquired,
                          ProgramTextureSlots* slots);
    void ReleaseTextureSlots(HResourceFactory factory, ProgramTextureSlots* slots);
    // The slots to visit: the highest slot holding a texture plus one.
    uint32_t CountBoundTextureSlots(const ProgramTextureSlots* slots);

    // Create, destroy and reload of a resource made from a parsed file:
    // 'Load' parses (and checks) the file, 'Build' acquires and makes the
    // contents, 'Release' frees them. A reload builds the new contents first
    // and keeps the old ones when that fails.
    template <typename Resource, typename Desc>
    struct ProgramResourceType
    {
        typedef dmResource::Result (*LoadFn)(const char* path, const void* buffer, uint32_t size, Desc** out);
        typedef dmResource::Result (*BuildFn)(HResourceFactory factory, dmRender::HRenderContext render_context, const char* path,
                                              const Desc* desc, Resource* out);
        typedef void (*ReleaseFn)(HResourceFactory factory, dmRender::HRenderContext render_context, Resource* resource);

        static dmResource::Result Create(const ResourceCreateParams* params, BuildFn build)
        {
            Desc* desc = (Desc*)params->m_PreloadData;
            Resource* resource = (Resource*)calloc(1, sizeof(Resource));
            dmResource::Result r = build(params->m_Factory, (dmRender::HRenderContext)params->m_Context, params->m_Filename, desc, resource);
            dmDDF::FreeMessage(desc);
            if (r != dmResource::RESULT_OK)
            {
                free(resource);
                return r;
            }
            ResourceDescriptorSetResource(params->m_Resource, resource);
            return dmResource::RESULT_OK;
        }

        static dmResource::Result Destroy(const ResourceDestroyParams* params, ReleaseFn release)
        {
            Resource* resource = (Resource*)ResourceDescriptorGetResource(params->m_Resource);
            release(params->m_Factory, (dmRender::HRenderContext)params->m_Context, resource);
            free(resource);
            return dmResource::RESULT_OK;
        }

        static dmResource::Result Recreate(const ResourceRecreateParams* params, LoadFn load, BuildFn build, ReleaseFn release)
        {
            // Files set in memory have no name of their own.
            const char* path = params->m_Filename ? params->m_Filename : dmHashReverseSafe64(params->m_NameHash);
            Desc* desc = 0;
            dmResource::Result r = load(path, params->m_Buffer, params->m_BufferSize, &desc);
            if (r != dmResource::RESULT_OK)
                return r;
            Resource fresh;
            dmRender::HRenderContext render_context = (dmRender::HRenderContext)params->m_Context;
            r = build(params->m_Factory, render_context, path, desc, &fresh);
            dmDDF::FreeMessage(desc);
            if (r != dmResource::RESULT_OK)
                return r;
            Resource* resource = (Resource*)ResourceDescriptorGetResource(params->m_Resource);
            release(params->m_Factory, render_context, resource);
            *resource = fresh;
            return dmResource::RESULT_OK;
        }
    };
}

#endif
