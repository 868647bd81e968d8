#include "gamesys/components/comp_sprite_anim_cache.h"

#include "gamesys/components/comp_sprite_private.h"

namespace dmGameSystem
{
    static const uint32_t MAX_UNUSED_UPDATES = 10;

    void NewAnimationDataCache(AnimationDataCache* cache)
    {
        cache->m_Entries.SetCapacity(66, 100);
        cache->m_Front = cache->m_Back = 0;
        cache->m_FrameCounter = 0;
    }

    static void Unlink(AnimationDataCache* cache, AnimationData* d)
    {
        (d->m_Prev ? d->m_Prev->m_Next : cache->m_Front) = d->m_Next;
        (d->m_Next ? d->m_Next->m_Prev : cache->m_Back) = d->m_Prev;
        d->m_Prev = d->m_Next = 0;
    }

    static void PushFront(AnimationDataCache* cache, AnimationData* d)
    {
        d->m_Prev = 0;
        d->m_Next = cache->m_Front;
        (cache->m_Front ? cache->m_Front->m_Prev : cache->m_Back) = d;
        cache->m_Front = d;
    }

    void DeleteAnimationDataCache(AnimationDataCache* cache)
    {
        for (AnimationData* d = cache->m_Front; d;)
        {
            AnimationData* next = d->m_Next;
            delete d;
            d = next;
        }
        cache->m_Front = cache->m_Back = 0;
        cache->m_Entries.Clear();
    }

    void EvictAnimationData(AnimationDataCache* cache)
    {
        const uint32_t now = ++cache->m_FrameCounter;
        // Unsigned differences stay right across a counter wrap.
        while (cache->m_Back && now - cache->m_Back->m_LastUsed >= MAX_UNUSED_UPDATES)
        {
            AnimationData* d = cache->m_Back;
            Unlink(cache, d);
            cache->m_Entries.Erase(d->m_Key);
            delete d;
        }
    }

    uint32_t AnimationDataKey(const SpriteComponent& c)
    {
        HashState32 state;
        dmHashInit32(&state, false);
        dmHashUpdateBuffer32(&state, &c.m_BatchHash, sizeof(c.m_BatchHash));
        dmHashUpdateBuffer32(&state, &c.m_CurrentAnimation, sizeof(c.m_CurrentAnimation));
        dmHashUpdateBuffer32(&state, &c.m_CurrentAnimationFrame, sizeof(c.m_CurrentAnimationFrame));
        return dmHashFinal32(&state);
    }

    static void Fill(AnimationData* d, const SpriteComponent& c)
    {
        d->m_BatchHash = c.m_BatchHash;
        d->m_AnimationId = c.m_CurrentAnimation;
        d->m_Frame = c.m_CurrentAnimationFrame;
        for (uint32_t i = 0; i < c.m_TextureCount; ++i)
            d->m_Frames[i] = GetSpriteFrame(c, i);
        d->m_Polygon = c.m_TextureCount ? GetTrimmedGeometry(c) : 0;
        d->m_IsQuad = d->m_Polygon == 0;
        d->m_VertexCount = d->m_Polygon ? d->m_Polygon->m_Vertices.m_ArrayCount / 2 : 0;
        d->m_IndexCount = d->m_Polygon ? d->m_Polygon->m_Indices.m_ArrayCount : 0;
    }

    AnimationData* GetOrCreateAnimationData(AnimationDataCache* cache, const SpriteComponent& c)
    {
        AnimationData** found = cache->m_Entries.Get(c.m_AnimationDataKey);
        AnimationData* d = found ? *found : 0;
        if (d && d->m_LastUsed != cache->m_FrameCounter)
        {
            Unlink(cache, d);
            PushFront(cache, d);
            d->m_LastUsed = cache->m_FrameCounter;
        }
        // Another frame under the same key is recomputed, not shown.
        if (d && (d->m_BatchHash != c.m_BatchHash || d->m_AnimationId != c.m_CurrentAnimation || d->m_Frame != c.m_CurrentAnimationFrame))
            Fill(d, c);
        if (d)
            return d;
        d = new AnimationData();
        Fill(d, c);
        d->m_Key = c.m_AnimationDataKey;
        d->m_LastUsed = cache->m_FrameCounter;
        if (cache->m_Entries.Full())
        {
            const uint32_t capacity = cache->m_Entries.Size() + 30;
            cache->m_Entries.SetCapacity(2 * capacity / 3 > 1 ? 2 * capacity / 3 : 1, capacity);
        }
        cache->m_Entries.Put(d->m_Key, d);
        PushFront(cache, d);
        return d;
    }
}
