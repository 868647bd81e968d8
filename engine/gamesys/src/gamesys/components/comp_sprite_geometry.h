#ifndef DM_GAMESYS_COMP_SPRITE_GEOMETRY_H
#define DM_GAMESYS_COMP_SPRITE_GEOMETRY_H

// Vertices of a sprite in its local space: the quad, the nine-slice grid
// and the trimmed polygon, with texture coordinates per texture slot.

#include <stdint.h>

#include "dlib/array.h"
#include "gamesys/resources/res_program_resources.h"
#include "gamesys/resources/res_textureset.h"

namespace dmGameSystem
{
    struct SpriteComponent;

    static const uint32_t SPRITE_NO_FRAME = 0xFFFFFFFF;
    static const uint32_t SPRITE_SLICE9_VERTEX_COUNT = 16;
    static const uint32_t SPRITE_SLICE9_INDEX_COUNT = 54;

    // The frame a texture slot shows for the current animation; m_Frame is
    // SPRITE_NO_FRAME when the slot's set has no such frame.
    struct SpriteFrame
    {
        const TextureSetResource*                   m_Set;
        const dmGameSystemDDF::TextureSetAnimation* m_Animation;
        uint32_t                                    m_Frame;
    };

    // Scratch of one sprite's vertices, reused between sprites.
    struct SpriteVertices
    {
        dmArray<float>    m_Local;     // x, y, z, w per vertex
        dmArray<float>    m_World;
        dmArray<float>    m_TexCoords[MAX_TEXTURE_COUNT]; // u, v per vertex
        dmArray<uint32_t> m_Indices;   // from the sprite's first vertex
        uint32_t          m_VertexCount;
        uint32_t          m_SlotCount;
    };

    SpriteFrame GetSpriteFrame(const SpriteComponent& c, uint32_t slot);
    // The slot-0 frame's polygon when it is trimmed, else null.
    const dmGameSystemDDF::SpriteGeometry* GetTrimmedGeometry(const SpriteComponent& c);
    // Texture coordinates of the quad's four vertices for a slot.
    void QuadTexCoords(const SpriteComponent& c, uint32_t slot, float out[8]);

    void MakeQuadVertices(const SpriteComponent& c, SpriteVertices* out);
    void MakeSlice9Vertices(const SpriteComponent& c, SpriteVertices* out);
    void MakePolygonVertices(const SpriteComponent& c, const dmGameSystemDDF::SpriteGeometry& geometry, SpriteVertices* out);
}

#endif
