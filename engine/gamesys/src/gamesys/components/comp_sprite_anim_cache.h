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

    void NewAnimationDataCache(AnimationDataCache* cache);
    void DeleteAnimationDataCache(AnimationDataCache* cache);
    // Raises the frame counter and frees the entries unused for 10 updates.
    void EvictAnimationData(AnimationDataCache* cache);
    uint32_t AnimationDataKey(const SpriteComponent& c);
    AnimationData* GetOrCreateAnimationData(AnimationDataCache* cache, const SpriteComponent& c);
}

#endif
