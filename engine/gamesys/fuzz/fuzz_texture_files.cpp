// Texture files and texture sets as their resources read them. The first
// byte picks the reader: 0 a texture file (length-prefixed texture image
// message and its data), anything else a pair of texture set messages. A
// set is used as a game does: a sprite of two texture slots over it plays
// each animation for a few frames and writes its quad, nine-slice and
// trimmed vertices; then the set is recreated in place from the second
// message under the live sprite, which goes on playing. Sets name their
// texture through the resource factory; the GL layer is not reached.

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/components/comp_sprite_geometry.h"
#include "gamesys/components/comp_sprite_private.h"
#include "gamesys/resources/res_sprite.h"
#include "gamesys/resources/res_textureset.h"

#include "fuzz_pair.h"

namespace
{
    using namespace dmGameSystem;

    // Loads and validates a set into a zeroed record; false when refused.
    bool LoadSet(const FuzzPair& pair, bool second, TextureSetResource* out)
    {
        dmGameSystemDDF::TextureSet* set = 0;
        if (dmDDF::LoadMessage(second ? pair.m_Second : pair.m_First, second ? pair.m_SecondSize : pair.m_FirstSize,
                               dmGameSystemDDF::TextureSet::m_DDFDescriptor, (void**)&set) != dmDDF::DDF_RESULT_OK)
            return false;
        if (!ValidateTextureSet("/fuzz.texturesetc", set))
        {
            dmDDF::FreeMessage(set);
            return false;
        }
        out->m_TextureSet = set;
        out->m_TexturePath = 1;
        FillTextureSetLookups(set, out);
        return true;
    }

    void DrawSprite(const SpriteComponent& c, SpriteVertices* scratch)
    {
        MakeQuadVertices(c, scratch);
        MakeSlice9Vertices(c, scratch);
        if (const dmGameSystemDDF::SpriteGeometry* g = GetTrimmedGeometry(c))
            MakePolygonVertices(c, *g, scratch);
    }

    // Plays every animation of the set (at most 16) for a few frames.
    void Play(SpriteComponent* c, const TextureSetResource* set, SpriteVertices* scratch)
    {
        const dmGameSystemDDF::TextureSet* ts = set->m_TextureSet;
        const uint32_t count = ts->m_Animations.m_ArrayCount < 16 ? ts->m_Animations.m_ArrayCount : 16;
        DrawSprite(*c, scratch);
        for (uint32_t a = 0; a < count; ++a)
        {
            if (!PlayAnimation(c, dmHashString64(ts->m_Animations.m_Data[a].m_Id), 0.0f, 1.0f))
                continue;
            c->m_Flags ^= (uint16_t)(a & 3) * SPRITE_FLIP_HORIZONTAL;
            for (uint32_t frame = 0; frame < 4; ++frame)
            {
                AdvanceAnimation(c, 0.25f);
                DrawSprite(*c, scratch);
            }
        }
    }

    void PlayTextureSets(const FuzzPair& pair)
    {
        TextureSetResource* set = new TextureSetResource();
        if (!LoadSet(pair, false, set))
        {
            delete set;
            return;
        }
        dmGameSystemDDF::SpriteDesc desc;
        memset(&desc, 0, sizeof(desc));
        desc.m_SizeMode = dmGameSystemDDF::SpriteDesc::SIZE_MODE_AUTO;
        SpriteTexture textures[2] = {{0, set}, {1, set}};
        SpriteResource resource;
        resource.m_DDF = &desc;
        resource.m_Textures = textures;
        resource.m_TexturesCount = 2;
        SpriteComponent c;
        memset((void*)&c, 0, sizeof(c));
        c.m_Resource = &resource;
        c.m_TextureCount = 2;
        c.m_PlaybackRate = 1.0f;
        c.m_Size = dmVMath::Vector3(16.0f, 16.0f, 1.0f);
        c.m_Slice9 = dmVMath::Vector4(2.0f, 3.0f, 2.0f, 3.0f);
        c.m_Pivot[0] = c.m_Pivot[1] = 0.5f;
        SpriteVertices scratch;
        scratch.m_VertexCount = scratch.m_SlotCount = 0;
        Play(&c, set, &scratch);
        // The recreate builds a fresh record and trades places with the live one.
        TextureSetResource* fresh = new TextureSetResource();
        if (LoadSet(pair, true, fresh))
        {
            char trade[sizeof(TextureSetResource)];
            memcpy(trade, (void*)set, sizeof(trade));
            memcpy((void*)set, (void*)fresh, sizeof(trade));
            memcpy((void*)fresh, trade, sizeof(trade));
            set->m_Version = (uint8_t)(fresh->m_Version + 1);
            dmDDF::FreeMessage(fresh->m_TextureSet);
            fresh->m_TextureSet = 0;
            DrawSprite(c, &scratch);
            AdvanceAnimation(&c, 0.25f);
            DrawSprite(c, &scratch);
            Play(&c, set, &scratch);
        }
        delete fresh;
        dmDDF::FreeMessage(set->m_TextureSet);
        delete set;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        initialized = true;
    }
    if (size < 1)
        return 0;
    const uint8_t* body = data + 1;
    const uint32_t body_size = (uint32_t)(size - 1);
    if (data[0] == 0)
    {
        dmGraphics::TextureImage* image = 0;
        const uint8_t* image_data = 0;
        if (dmGameSystem::ParseTextureFile("/fuzz.texturec", body, body_size, &image, &image_data) != dmResource::RESULT_OK)
            return 0;
        // Everything the upload reads lies inside the input.
        uint64_t sum = 0;
        uint32_t block = 0;
        for (uint32_t k = 0; k < image->m_Alternatives.m_ArrayCount; ++k)
        {
            const dmGraphics::TextureImage::Image& alt = image->m_Alternatives.m_Data[k];
            for (uint32_t i = 0; i < alt.m_MipMapOffset.m_ArrayCount; ++i)
            {
                const uint8_t* level = image_data + block + alt.m_MipMapOffset.m_Data[i];
                for (uint32_t b = 0; b < alt.m_MipMapSize.m_Data[i]; ++b)
                    sum += level[b];
            }
            block += alt.m_DataSize;
        }
        dmDDF::FreeMessage(image);
        return sum == 1 ? 1 : 0;
    }
    FuzzPair pair;
    if (!SplitFuzzPair(body, body_size, &pair))
        return 0;
    PlayTextureSets(pair);
    return 0;
}
