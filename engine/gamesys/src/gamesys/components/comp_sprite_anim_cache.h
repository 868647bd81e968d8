#ifndef DM_GAMESYS_COMP_SPRITE_ANIM_CACHE_H
#define DM_GAMESYS_COMP_SPRITE_ANIM_CACHE_H

// Frame data shared by the sprites of a world that show the same frame of
// the same atlases with the same material: computed once, evicted after
// ten updates without use.

#include <stdint.h>

#include "dlib/hashtable.h"
#include "gamesys/components/comp_sprite_geometry.h"

namespace dmGameSystem
{
    struct AnimationData
    {
        AnimationData*                         m_Prev; // LRU list, most recent first
        AnimationData*                         m_Next;
        uint32_t                               m_LastUsed;
        uint32_t                               m_Key;
        uint32_t                               m_BatchHash;
        HashValue64                            m_AnimationId;
        uint32_t                               m_Frame;
        SpriteFrame                            m_Frames[MAX_TEXTURE_COUNT];
        float                                  m_PageIndices[MAX_TEXTURE_COUNT];
        float                                  m_TexTransforms[MAX_TEXTURE_COUNT][9]; // column major
        const dmGameSystemDDF::SpriteGeometry* m_Polygon; // the slot-0 frame when trimmed
        uint32_t                               m_VertexCount; // of the polygon
        uint32_t                               m_IndexCount;
        uint8_t                                m_IsQuad;
    };

    struct AnimationDataCache
    {
        dmHashTable32<AnimationData*> m_Entries;
        AnimationData*                m_Front;
        AnimationData*                m_Back;
        uint32_t                      m_FrameCounter;
    };

    // Maps (s, t, 1) over a frame's corners c0..c3: origin c0 with columns
    // c3 - c0 and c1 - c0, or for a rotated frame origin c3 with c2 - c3 and
    // c0 - c3. Column major, third row (0, 0, 1).
    void FrameTextureTransform(const float corners[8], float out[9]);

    void NewAnimationDataCache(AnimationDataCache* cache);
    void DeleteAnimationDataCache(AnimationDataCache* cache);
    // Raises the frame counter and frees the entries unused for 10 updates.
    void EvictAnimationData(AnimationDataCache* cache);
    uint32_t AnimationDataKey(const SpriteComponent& c);
    AnimationData* GetOrCreateAnimationData(AnimationDataCache* cache, const SpriteComponent& c);
}

#endif
