// The material resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_material.h"

#include <algorithm>
#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "gamesys/resources/res_enums.h"
#include "render/font_renderer.h"

namespace dmGameSystem
{
    using dmRenderDDF::MaterialDesc;

    // Also the size of the stack array in SetMaterial, which is why the tag count is clamped
    // before the array is filled.
    static const uint32_t MAX_TAG_COUNT = 32;

    // Sets the output only on success, and the caller then owns the message; on each failure after
    // parsing it is freed here. A message that does not parse gives RESULT_DDF_ERROR, while a
    // missing or empty name or a value out of range gives RESULT_FORMAT_ERROR.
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
        // SetMaterial passes the vertex space and the attributes on without testing them again, so
        // they have to be refused here.
        if (!SamplerCountFits("Material", path, desc->m_Samplers.m_ArrayCount) ||
            !EnumInRange(path, "vertex_space", desc->m_VertexSpace, MaterialDesc::VERTEX_SPACE_WORLD, MaterialDesc::VERTEX_SPACE_LOCAL) ||
            !VertexAttributeEnumsInRange(path, desc->m_Attributes.m_Data, desc->m_Attributes.m_ArrayCount))
        {
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        *out = desc;
        return dmResource::RESULT_OK;
    }

    // This and the next three functions adapt the render calls to the function pointers of
    // ProgramBinding. The void pointer must be a dmRender::HMaterial. The constant fetched here is
    // discarded, as only its existence matters.
    static bool HasConstant(void* material, HashValue64 name)
    {
        dmRender::HConstant constant;
        return dmRender::GetMaterialProgramConstant((dmRender::HMaterial)material, name, &constant);
    }

    static void SetConstant(void* material, HashValue64 name, const ProgramConstant& c)
    {
        dmRender::SetMaterialProgramConstantType((dmRender::HMaterial)material, name, c.m_Type);
        // The values are read as Vector4, so the count passed along is in vectors, not in floats.
        dmRender::SetMaterialProgramConstant((dmRender::HMaterial)material, name, (const dmVMath::Vector4*)c.m_Value.m_Data,
                                             c.m_Value.m_ArrayCount);
    }

    static bool SetSampler(void* material, HashValue64 name, uint32_t unit, const ProgramSampler& s)
    {
        return dmRender::SetMaterialSampler((dmRender::HMaterial)material, name, unit, WrapFromDDF(s.m_WrapU), WrapFromDDF(s.m_WrapV),
                                            MinFilterFromDDF(s.m_FilterMin), MagFilterFromDDF(s.m_FilterMag), s.m_MaxAnisotropy);
    }

    static int32_t SamplerUnit(void* material, HashValue64 name)
    {
        return dmRender::GetMaterialSamplerUnit((dmRender::HMaterial)material, name);
    }

    static ProgramBinding Binding(dmRender::HMaterial material)
    {
        // Filled by position, so the order must match the fields of ProgramBinding.
        return ProgramBinding{material, HasConstant, SetConstant, SetSampler, SamplerUnit};
    }

    // Expects a resource that BuildMaterial has zeroed and given its material. It returns nothing:
    // surplus tags and unknown attributes are logged and the material is still built.
    static void SetMaterial(HResourceFactory factory, const char* path, MaterialResource* resource, ProgramResources* acquired,
                            const MaterialDesc* desc)
    {
        dmRender::HMaterial material = resource->m_Material;
        uint32_t tag_count = desc->m_Tags.m_ArrayCount;
        if (tag_count > MAX_TAG_COUNT)
        {
            dmLogError("The maximum number of tags per material is %d. Skipping the last ones for %s", MAX_TAG_COUNT, path);
            // The cut comes before the sort, so it follows the order in the file: of 35 tags the
            // first 32 are kept and the last 3 dropped.
            tag_count = MAX_TAG_COUNT;
        }
        HashValue64 tags[MAX_TAG_COUNT];
        for (uint32_t i = 0; i < tag_count; ++i)
            tags[i] = dmHashString64(desc->m_Tags.m_Data[i]);
        // Sorting the hashes makes the order in the file irrelevant, so two materials with the
        // same tags pass identical arrays.
        std::sort(tags, tags + tag_count);
        dmRender::SetMaterialTags(material, tag_count, tags);
        dmRender::SetMaterialVertexSpace(material, desc->m_VertexSpace);
        const ProgramBinding binding = Binding(material);
        SetProgramConstants(binding, path, desc->m_FragmentConstants.m_Data, desc->m_FragmentConstants.m_ArrayCount,
                            "Material %s has specified a fragment constant named '%s', but it does not exist or isn't used in any of the shaders.");
        SetProgramConstants(binding, path, desc->m_VertexConstants.m_Data, desc->m_VertexConstants.m_ArrayCount,
                            "Material %s has specified a vertex constant named '%s', but it does not exist or isn't used in any of the shaders.");
        for (uint32_t i = 0; i < desc->m_Attributes.m_ArrayCount; ++i)
        {
            const dmGraphics::VertexAttribute& a = desc->m_Attributes.m_Data[i];
            // An index of 255 means that the material has no such attribute. This only warns, and
            // the whole list is still passed on below.
            if (dmRender::GetMaterialAttributeIndex(material, a.m_NameHash) == 255)
                dmLogWarning("Material %s has specified a vertex attribute named '%s', but it does not exist or isn't used in any of the shaders.",
                             path, a.m_Name);
        }
        dmRender::SetMaterialProgramAttributes(material, desc->m_Attributes.m_Data, desc->m_Attributes.m_ArrayCount);
        dmRender::SetMaterialPBRParameters(material, &desc->m_PbrParameters);

        SetProgramSamplers(binding, path, desc->m_Samplers.m_Data, desc->m_Samplers.m_ArrayCount,
                           "Material %s has specified a sampler named '%s', but it does not exist or isn't used in any of the shaders.");
        // Puts the acquired textures into the resource, from which ReleaseTextureSlots later
        // returns them.
        FillTextureSlots(factory, binding, acquired, resource);
    }

    // The built-in text materials (labels, GUI text), their face-only twins
    // and the twins' programs for one-channel font maps.
    static const char* const TEXT_MATERIALS[][3] = {
        {"/builtins/fonts/label.materialc", "/builtins/fonts/label_face.materialc", "/builtins/fonts/label_face_single.materialc"},
        {"/builtins/fonts/text.materialc", "/builtins/fonts/text_face.materialc", "/builtins/fonts/text_face_single.materialc"},
    };

    // A built-in text material takes its twins with it, so a game that draws
    // no text compiles none of their programs. Without its face-only twin
    // the material draws as it is.
    static void AcquireTextTwins(HResourceFactory factory, dmRender::HRenderContext render_context, const char* path,
                                 MaterialResource* resource)
    {
        // Only an exact path match has an effect. The twins are materials too and come through
        // here when they are loaded, but their paths are not in the first column, so the lookup
        // goes no deeper.
        for (const auto& set : TEXT_MATERIALS)
        {
            if (strcmp(path, set[0]) != 0)
                continue;
            // Column 0 is the material itself, so twin i is in column i + 1: slot 0 gets the
            // face-only twin and slot 1 the one-channel variant. A twin that fails to load becomes
            // null and does not fail the material.
            for (int i = 0; i < 2; ++i)
                if (dmResource::Get(factory, set[i + 1], &resource->m_TextTwins[i]) != dmResource::RESULT_OK)
                    resource->m_TextTwins[i] = 0;
            const MaterialResource* face = (const MaterialResource*)resource->m_TextTwins[0];
            const MaterialResource* single = (const MaterialResource*)resource->m_TextTwins[1];
            // The one-channel twin is optional and passed as 0 when absent. The twins' references
            // stay in the resource, which keeps these materials loaded for as long as this one may
            // use them.
            if (face)
                dmRender::SetFaceOnlyTextMaterial(render_context, resource->m_Material, face->m_Material, single ? single->m_Material : 0);
            return;
        }
    }

    static void ReleaseMaterial(HResourceFactory factory, dmRender::HRenderContext render_context, MaterialResource* resource)
    {
        ReleaseTextureSlots(factory, resource);
        // The program has to be read while the material still exists, and its reference is
        // released only after the material that uses it has been deleted.
        const dmGraphics::HProgram program = dmRender::GetMaterialProgram(resource->m_Material);
        dmRender::DeleteMaterial(render_context, resource->m_Material);
        // The program handle doubles as the resource pointer, so it is cast back for the release.
        dmResource::Release(factory, (void*)(uintptr_t)program);
        // Deleting the material has forgotten its twins.
        for (void* twin : resource->m_TextTwins)
            if (twin)
                dmResource::Release(factory, twin);
        // Clears the handles just released. It works on raw bytes, so MaterialResource must stay
        // free of members with constructors or destructors.
        memset(resource, 0, sizeof(*resource));
    }

    dmResource::Result ResMaterialPreload(const ResourcePreloadParams* params)
    {
        MaterialDesc* desc = 0;
        dmResource::Result r = LoadDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &desc);
        if (r != dmResource::RESULT_OK)
            return r;
        // The hints name the program and the sampler textures that BuildMaterial acquires later.
        // The description is not freed here but passes to the create step.
        HintProgramResources(params->m_HintInfo, desc->m_Program, desc->m_Samplers.m_Data, desc->m_Samplers.m_ArrayCount);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    // Builds 'out' from the description: acquire, create, fill.
    static dmResource::Result BuildMaterial(HResourceFactory factory, dmRender::HRenderContext render_context, const char* path,
                                            const MaterialDesc* desc, MaterialResource* out)
    {
        ProgramResources acquired;
        // Acquiring comes first, so a missing dependency returns with nothing created and the
        // output untouched.
        dmResource::Result r = AcquireProgramResources(factory, path, "program", desc->m_Program, desc->m_Samplers.m_Data,
                                                       desc->m_Samplers.m_ArrayCount, &acquired);
        if (r != dmResource::RESULT_OK)
            return r;
        // The twin slots must start as null, because AcquireTextTwins fills them only for the
        // built-in text materials while ReleaseMaterial tests them for each one.
        memset(out, 0, sizeof(*out));
        out->m_Material = dmRender::NewMaterial(render_context, acquired.m_Program);
        if (!out->m_Material)
        {
            // No material has taken over the program and textures yet, so they are returned here.
            // After SetMaterial they are given back through ReleaseMaterial.
            ReleaseProgramResources(factory, &acquired);
            return dmResource::RESULT_DDF_ERROR;
        }
        SetMaterial(factory, path, out, &acquired, desc);
        // Runs last because it registers the twins against the finished material.
        AcquireTextTwins(factory, render_context, path, out);
        return dmResource::RESULT_OK;
    }

    // The shared template drives creation, destruction and reload, and the functions above are its
    // steps. Create is given no LoadDesc because the description was already parsed by the preload
    // step, while Recreate needs it for the new buffer.
    typedef ProgramResourceType<MaterialResource, MaterialDesc> Type;

    dmResource::Result ResMaterialCreate(const ResourceCreateParams* params)
    {
        return Type::Create(params, BuildMaterial);
    }

    dmResource::Result ResMaterialDestroy(const ResourceDestroyParams* params)
    {
        return Type::Destroy(params, ReleaseMaterial);
    }

    dmResource::Result ResMaterialRecreate(const ResourceRecreateParams* params)
    {
        return Type::Recreate(params, LoadDesc, BuildMaterial, ReleaseMaterial);
    }
}
