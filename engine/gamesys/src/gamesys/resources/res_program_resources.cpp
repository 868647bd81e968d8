// Samplers, constants and textures of material and compute resources. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_program_resources.h"

#include <string.h>

#include "dlib/log.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    using dmRenderDDF::MaterialDesc;

    // Carries the shader program, constants, samplers and textures of a material or compute file
    // over to the render object. AcquireProgramResources collects references by sampler index in
    // the file, the Set functions apply constants and samplers through the callbacks of a
    // ProgramBinding, and FillTextureSlots regroups the textures by sampler unit.
    // SetProgramSamplers hands out the units that FillTextureSlots asks for, so it belongs before
    // it. Ownership of the textures moves in that last step from ProgramResources to
    // ProgramTextureSlots, and each of the two has its own release function.
    dmGraphics::TextureWrap WrapFromDDF(MaterialDesc::WrapMode wrap)
    {
        if (wrap == MaterialDesc::WRAP_MODE_CLAMP_TO_EDGE)
            return dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        if (wrap == MaterialDesc::WRAP_MODE_MIRRORED_REPEAT)
            return dmGraphics::TEXTURE_WRAP_MIRRORED_REPEAT;
        // Any value other than the two tested above ends up as repeat.
        return dmGraphics::TEXTURE_WRAP_REPEAT;
    }

    dmGraphics::TextureFilter MinFilterFromDDF(MaterialDesc::FilterModeMin filter)
    {
        // Relies on both enums listing the filters in the same order, with the graphics one
        // shifted up by one: 0 becomes 1 and 5 becomes 6. A value such as -1 or 6 gives the
        // default filter. Reordering either enum breaks this mapping.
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

    // 16 samplers pass and 17 are refused. AcquireProgramResources and SetProgramSamplers stop at
    // the limit without an error, so this check is what tells the user about a file with too many.
    bool SamplerCountFits(const char* kind, const char* path, uint32_t sampler_count)
    {
        if (sampler_count <= MAX_TEXTURE_COUNT)
            return true;
        dmLogError("%s %s has %u samplers, at most %u are supported.", kind, path, sampler_count, MAX_TEXTURE_COUNT);
        return false;
    }

    // Also works on a partly filled struct, because empty entries are null. After FillTextureSlots
    // the texture entries are null as well, so only the program is released. The final memset
    // makes a repeated call do nothing.
    void ReleaseProgramResources(HResourceFactory factory, ProgramResources* resources)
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

    dmResource::Result AcquireProgramResources(HResourceFactory factory, const char* path, const char* program_field, const char* program,
                                               const ProgramSampler* samplers, uint32_t sampler_count, ProgramResources* out)
    {
        // Zeroed first, so that a release after a failure finds either null or an acquired
        // reference in each entry.
        memset(out, 0, sizeof(*out));
        dmResource::Result r = dmResource::GetReference(factory, path, program_field, program, &out->m_ProgramResource);
        if (r != dmResource::RESULT_OK)
        {
            out->m_ProgramResource = 0;
            return r;
        }
        // The handle is the resource pointer itself as an integer, so it must not be used after
        // m_ProgramResource is released.
        out->m_Program = (dmGraphics::HProgram)(uintptr_t)out->m_ProgramResource;
        for (uint32_t i = 0; i < sampler_count && i < MAX_TEXTURE_COUNT; ++i)
        {
            const ProgramSampler& s = samplers[i];
            // The name is stored before the texture is looked at, so a sampler without a texture
            // still names its slot in FillTextureSlots. A hash given in the file takes precedence
            // over hashing the name.
            out->m_SamplerNames[i] = s.m_NameHash ? s.m_NameHash : dmHashString64(s.m_Name);
            if (!s.m_Texture || !s.m_Texture[0])
                continue;
            void* texture = 0;
            r = dmResource::GetReference(factory, path, "samplers.texture", s.m_Texture, &texture);
            if (r != dmResource::RESULT_OK)
            {
                // Entry i is still null here, so this returns the program and the textures of the
                // samplers before i.
                ReleaseProgramResources(factory, out);
                return r;
            }
            out->m_Textures[i] = (TextureResource*)texture;
            out->m_TexturePaths[i] = dmHashString64(s.m_Texture);
        }
        return dmResource::RESULT_OK;
    }

    void HintProgramResources(HResourcePreloadHintInfo hint, const char* program, const ProgramSampler* samplers,
                              uint32_t sampler_count)
    {
        dmResource::PreloadHint(hint, program);
        for (uint32_t i = 0; i < sampler_count; ++i)
        {
            const char* texture = samplers[i].m_Texture;
            if (texture && texture[0])
                dmResource::PreloadHint(hint, texture);
        }
    }

    // The warning is used as the format string, so it needs exactly two string placeholders, path
    // first and constant name second. A constant the program lacks is skipped and does not fail
    // the load.
    void SetProgramConstants(const ProgramBinding& binding, const char* path, const ProgramConstant* constants, uint32_t count,
                             const char* warning)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            const HashValue64 name = dmHashString64(constants[i].m_Name);
            if (binding.m_HasConstant(binding.m_Object, name))
                binding.m_SetConstant(binding.m_Object, name, constants[i]);
            else
                dmLogWarning(warning, path, constants[i].m_Name);
        }
    }

    void SetProgramSamplers(const ProgramBinding& binding, const char* path, const ProgramSampler* samplers, uint32_t count,
                            const char* warning)
    {
        uint32_t unit = 0;
        for (uint32_t i = 0; i < count && unit < MAX_TEXTURE_COUNT; ++i)
        {
            // The unit advances only when the sampler is accepted, which leaves no gaps. If the
            // second of three samplers is refused, the first gets unit 0 and the third unit 1.
            if (binding.m_SetSampler(binding.m_Object, dmHashString64(samplers[i].m_Name), unit, samplers[i]))
                ++unit;
            else
                dmLogWarning(warning, path, samplers[i].m_Name);
        }
    }

    // Each slot keeps the reference of the sampler that filled it last;
    // every other acquired reference (samplers sharing a unit, samplers
    // without a unit) goes back.
    void FillTextureSlots(HResourceFactory factory, const ProgramBinding& binding, ProgramResources* acquired,
                          ProgramTextureSlots* slots)
    {
        // Slots are written only where a sampler lands, and the count below looks at all of them,
        // so the caller has to pass the texture slots in zeroed.
        slots->m_NumTextures = 0;
        bool kept[MAX_TEXTURE_COUNT] = {};
        int32_t owner[MAX_TEXTURE_COUNT];
        for (uint32_t u = 0; u < MAX_TEXTURE_COUNT; ++u)
            owner[u] = -1;
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (!acquired->m_SamplerNames[i])
                continue;
            const int32_t u = binding.m_SamplerUnit(binding.m_Object, acquired->m_SamplerNames[i]);
            // A sampler the program has no unit for is left without an owner, and its texture is
            // released below.
            if (u < 0 || u >= (int32_t)MAX_TEXTURE_COUNT)
                continue;
            slots->m_Textures[u] = acquired->m_Textures[i];
            slots->m_TextureResourcePaths[u] = acquired->m_TexturePaths[i];
            slots->m_SamplerNames[u] = acquired->m_SamplerNames[i];
            // The last sampler on a unit wins. If samplers 0 and 2 both map to unit 1, owner[1]
            // ends as 2 and the texture of sampler 0 is released, even when sampler 2 has no
            // texture and leaves the slot null.
            owner[u] = (int32_t)i;
        }
        slots->m_NumTextures = CountBoundTextureSlots(slots);
        for (uint32_t u = 0; u < MAX_TEXTURE_COUNT; ++u)
        {
            if (owner[u] >= 0)
                kept[owner[u]] = true;
        }
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            // References are tracked by sampler index, not by pointer. When two samplers acquired
            // the same texture and only one keeps a slot, just one of the two references is
            // returned.
            if (acquired->m_Textures[i] && !kept[i])
                dmResource::Release(factory, acquired->m_Textures[i]);
            // Kept entries are cleared too, since the slot now owns the reference and
            // ReleaseProgramResources would otherwise release it a second time.
            acquired->m_Textures[i] = 0;
        }
    }

    uint32_t CountBoundTextureSlots(const ProgramTextureSlots* slots)
    {
        uint32_t count = 0;
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (slots->m_Textures[i])
                count = i + 1;
        }
        // With textures in slots 0 and 3 the result is 4, so a loop up to this count must still
        // test for null slots.
        return count;
    }

    void ReleaseTextureSlots(HResourceFactory factory, ProgramTextureSlots* slots)
    {
        // Visits the full array, so it does not depend on m_NumTextures being up to date.
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (slots->m_Textures[i])
                dmResource::Release(factory, slots->m_Textures[i]);
        }
        memset(slots, 0, sizeof(*slots));
    }
}
