// The sprite resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_sprite.h"

#include <stdlib.h>

#include "ddf/ddf.h"
#include "dlib/dstrings.h"
#include "dlib/log.h"
#include "gamesys/resources/res_enums.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    using dmGameSystemDDF::SpriteDesc;

    // Parses the description and checks it before any reference is taken, so preload and recreate
    // reject the same files. On success the caller owns the message in *out; a message rejected
    // after parsing is freed here and *out stays untouched.
    static dmResource::Result LoadDesc(const char* path, const void* buffer, uint32_t size, SpriteDesc** out)
    {
        SpriteDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, SpriteDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        // The animation data and render objects hold 16 texture slots.
        if (desc->m_Textures.m_ArrayCount > MAX_TEXTURE_COUNT)
        {
            dmLogError("Sprite %s has %u textures, at most %u are supported.", path, desc->m_Textures.m_ArrayCount, MAX_TEXTURE_COUNT);
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        // The enum fields come from file data and may hold numbers outside the declared values.
        // The chain stops at the first check that fails, and one bad field is enough to reject the
        // sprite.
        if (!EnumInRange(path, "blend_mode", desc->m_BlendMode, SpriteDesc::BLEND_MODE_ALPHA, SpriteDesc::BLEND_MODE_SCREEN) ||
            !EnumInRange(path, "size_mode", desc->m_SizeMode, SpriteDesc::SIZE_MODE_MANUAL, SpriteDesc::SIZE_MODE_AUTO) ||
            !VertexAttributeEnumsInRange(path, desc->m_Attributes.m_Data, desc->m_Attributes.m_ArrayCount))
        {
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        *out = desc;
        return dmResource::RESULT_OK;
    }

    // Undoes LoadDesc and AcquireResources from whatever point they reached: fields not yet filled
    // are null and are skipped. The record is reset to its defaults at the end, so a second call
    // would find nothing to release.
    static void ReleaseResources(HResourceFactory factory, SpriteResource* resource)
    {
        if (resource->m_DDF)
            dmDDF::FreeMessage(resource->m_DDF);
        if (resource->m_Material)
            dmResource::Release(factory, resource->m_Material);
        for (uint32_t i = 0; i < resource->m_TexturesCount; ++i)
        {
            // If the third of four texture references failed, slots 0 and 1 hold sets while 2 and
            // 3 are still null from calloc.
            if (resource->m_Textures[i].m_TextureSet)
                dmResource::Release(factory, resource->m_Textures[i].m_TextureSet);
        }
        free(resource->m_Textures);
        *resource = SpriteResource();
    }

    // "a, b" of the set's animations (cut to size), or "no animations".
    static void AnimationNames(const TextureSetResource* set, char* out, uint32_t size)
    {
        const dmGameSystemDDF::TextureSet* ddf = set->m_TextureSet;
        const uint32_t count = ddf ? ddf->m_Animations.m_ArrayCount : 0;
        if (count == 0)
        {
            dmStrlCpy(out, "no animations", size);
            return;
        }
        // dmStrlCat appends to a terminated string, so the buffer must start out empty. Animations
        // run and idle give "run, idle".
        out[0] = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (i > 0)
                dmStrlCat(out, ", ", size);
            dmStrlCat(out, ddf->m_Animations.m_Data[i].m_Id, size);
        }
    }

    // Fills a record whose m_DDF is already set: textures first, then the material, then the
    // default animation. It returns at the first failure without cleaning up, so the caller must
    // pass the half-filled record to ReleaseResources.
    static dmResource::Result AcquireResources(HResourceFactory factory, const char* path, SpriteResource* resource)
    {
        SpriteDesc* desc = resource->m_DDF;
        // The message itself is rewritten, so later readers of m_DDF meet BLEND_MODE_ADD for both
        // values.
        if (desc->m_BlendMode == SpriteDesc::BLEND_MODE_ADD_ALPHA)
            desc->m_BlendMode = SpriteDesc::BLEND_MODE_ADD;
        const uint32_t n = desc->m_Textures.m_ArrayCount;
        resource->m_TexturesCount = n;
        resource->m_Textures = (SpriteTexture*)calloc(n ? n : 1, sizeof(SpriteTexture));
        for (uint32_t i = 0; i < n; ++i)
        {
            void* set = 0;
            dmResource::Result r = dmResource::GetReference(factory, path, "textures.texture", desc->m_Textures.m_Data[i].m_Texture, &set);
            if (r != dmResource::RESULT_OK)
                return r;
            // Stored only once the reference is held, because ReleaseResources gives back every
            // set it finds in the array.
            resource->m_Textures[i].m_TextureSet = (TextureSetResource*)set;
            resource->m_Textures[i].m_SamplerNameHash = dmHashString64(desc->m_Textures.m_Data[i].m_Sampler);
        }
        void* material = 0;
        dmResource::Result r = dmResource::GetReference(factory, path, "material", desc->m_Material, &material);
        if (r != dmResource::RESULT_OK)
            return r;
        resource->m_Material = (MaterialResource*)material;
        // The material is already in the record at this point, so a rejected one is released along
        // with the textures.
        if (dmRender::GetMaterialVertexSpace(resource->m_Material->m_Material) != dmRenderDDF::MaterialDesc::VERTEX_SPACE_WORLD)
        {
            dmLogError("Failed to create Sprite component. This component only supports materials with the Vertex Space property set to 'vertex-space-world'");
            return dmResource::RESULT_NOT_SUPPORTED;
        }
        resource->m_DefaultAnimation = dmHashString64(desc->m_DefaultAnimation);
        // Only the first texture set is searched for the default animation. A sprite without
        // textures has nothing to search and is accepted, and testing n first keeps slot 0 from
        // being read in that case.
        if (n == 0 || resource->m_Textures[0].m_TextureSet->m_AnimationIds.Get(resource->m_DefaultAnimation))
            return dmResource::RESULT_OK;
        if (desc->m_DefaultAnimation[0])
        {
            char names[512];
            AnimationNames(resource->m_Textures[0].m_TextureSet, names, sizeof(names));
            dmLogError("Default animation '%s' not found (%s: default_animation; %s has %s)", desc->m_DefaultAnimation, path,
                       desc->m_Textures.m_Data[0].m_Texture, names);
        }
        else
            dmLogError("No default animation specified");
        return dmResource::RESULT_FORMAT_ERROR;
    }

    // Does the work that needs no loaded references: parsing, checking and hinting the textures
    // and material. The message travels to ResSpriteCreate through m_PreloadData.
    dmResource::Result ResSpritePreload(const ResourcePreloadParams* params)
    {
        SpriteDesc* desc = 0;
        dmResource::Result r = LoadDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &desc);
        if (r != dmResource::RESULT_OK)
            return r;
        for (uint32_t i = 0; i < desc->m_Textures.m_ArrayCount; ++i)
            dmResource::PreloadHint(params->m_HintInfo, desc->m_Textures.m_Data[i].m_Texture);
        if (desc->m_TileSet && desc->m_TileSet[0])
            dmLogInfo("Using tilesets for sprites is deprecated. '%s' will not be loaded or used.", desc->m_TileSet);
        dmResource::PreloadHint(params->m_HintInfo, desc->m_Material);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    // Takes over the message from preload by putting it in the record, so ReleaseResources frees
    // it both on failure here and at destroy.
    dmResource::Result ResSpriteCreate(const ResourceCreateParams* params)
    {
        SpriteResource* resource = new SpriteResource();
        resource->m_DDF = (SpriteDesc*)params->m_PreloadData;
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

    dmResource::Result ResSpriteDestroy(const ResourceDestroyParams* params)
    {
        SpriteResource* resource = (SpriteResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseResources(params->m_Factory, resource);
        delete resource;
        return dmResource::RESULT_OK;
    }

    // Builds a full replacement beside the live record, so a failure at any step leaves the
    // existing sprite as it was. The record keeps its address, so pointers to it stay valid after
    // a reload.
    dmResource::Result ResSpriteRecreate(const ResourceRecreateParams* params)
    {
        SpriteResource fresh;
        dmResource::Result r = LoadDesc(params->m_Filename, params->m_Buffer, params->m_BufferSize, &fresh.m_DDF);
        if (r != dmResource::RESULT_OK)
            return r;
        r = AcquireResources(params->m_Factory, params->m_Filename, &fresh);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseResources(params->m_Factory, &fresh);
            return r;
        }
        SpriteResource* resource = (SpriteResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The old references go only after the new ones are held, so a set used by both versions
        // keeps a reference throughout. The copy below hands over the pointers; SpriteResource has
        // no destructor, so nothing is freed when fresh goes out of scope.
        ReleaseResources(params->m_Factory, resource);
        *resource = fresh;
        return dmResource::RESULT_OK;
    }
}
