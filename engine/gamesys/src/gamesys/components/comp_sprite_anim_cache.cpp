// A cache of sprite animation data by texture set and animation. Main thread.

#include "gamesys/components/comp_sprite_anim_cache.h"

#include "gamesys/components/comp_sprite_private.h"

#include <string.h>

namespace dmGameSystem
{
    // Counted in EvictAnimationData calls: an entry last used at counter 5 survives 14 and is
    // deleted when the counter reaches 15.
    static const uint32_t MAX_UNUSED_UPDATES = 10;

    // The entries sit in a hash table for lookup by key and in a linked list ordered by last use,
    // front newest. Both hold the same pointers, so adding or removing an entry has to update
    // both.
    void NewAnimationDataCache(AnimationDataCache* cache)
    {
        cache->m_Entries.SetCapacity(66, 100);
        cache->m_Front = cache->m_Back = 0;
        cache->m_FrameCounter = 0;
    }

    // A missing neighbour means d is at that end of the list, so the front or back pointer is
    // moved instead. The hash table is untouched and d is not freed.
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
            // Read before the delete, since the link lives inside d.
            AnimationData* next = d->m_Next;
            delete d;
            d = next;
        }
        cache->m_Front = cache->m_Back = 0;
        cache->m_Entries.Clear();
    }

    // Advances the clock that ages entries, so an extra call within one update shortens their
    // lives. The list is ordered by last use, so the loop can stop at the first back entry that is
    // young enough.
    void EvictAnimationData(AnimationDataCache* cache)
    {
        const uint32_t now = ++cache->m_FrameCounter;
        // Unsigned differences stay right across a counter wrap.
        while (cache->m_Back && now - cache->m_Back->m_LastUsed >= MAX_UNUSED_UPDATES)
        {
            AnimationData* d = cache->m_Back;
            Unlink(cache, d);
            // The key is read from d, so this has to come before the delete.
            cache->m_Entries.Erase(d->m_Key);
            delete d;
        }
    }

    // Different inputs can give the same 32-bit key, which is why GetOrCreateAnimationData also
    // compares the three fields hashed here.
    uint32_t AnimationDataKey(const SpriteComponent& c)
    {
        HashState32 state;
        dmHashInit32(&state, false);
        dmHashUpdateBuffer32(&state, &c.m_BatchHash, sizeof(c.m_BatchHash));
        dmHashUpdateBuffer32(&state, &c.m_CurrentAnimation, sizeof(c.m_CurrentAnimation));
        dmHashUpdateBuffer32(&state, &c.m_CurrentAnimationFrame, sizeof(c.m_CurrentAnimationFrame));
        return dmHashFinal32(&state);
    }

    // Builds a column-major 3x3 matrix taking (0,0) to origin, (1,0) to s_end and (0,1) to t_end.
    // Corners (0,0), (0,0.5), (0.25,0.5), (0.25,0) are unrotated as k[0] == k[2], so (0.5,0.5)
    // maps to (0.125,0.25).
    void FrameTextureTransform(const float k[8], float out[9])
    {
        const bool rotated = !(k[0] == k[2] || k[3] == k[5]);
        const float* origin = rotated ? k + 6 : k;
        const float* s_end = rotated ? k + 4 : k + 6;
        const float* t_end = rotated ? k : k + 2;
        const float m[9] = {s_end[0] - origin[0], s_end[1] - origin[1], 0.0f,
                            t_end[0] - origin[0], t_end[1] - origin[1], 0.0f,
                            origin[0], origin[1], 1.0f};
        memcpy(out, m, sizeof(m));
    }

    static const float IDENTITY3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    // Page index and texture transform of one slot's frame; a slot without a
    // frame gets zeros, as its texture coordinates do.
    static void FillSlot(AnimationData* d, uint32_t slot)
    {
        const SpriteFrame& f = d->m_Frames[slot];
        d->m_PageIndices[slot] = 0.0f;
        if (f.m_Frame == SPRITE_NO_FRAME)
        {
            memset(d->m_TexTransforms[slot], 0, sizeof(d->m_TexTransforms[slot]));
            return;
        }
        const dmGameSystemDDF::TextureSet* ts = f.m_Set->m_TextureSet;
        // A frame past the end of the page array keeps page 0.
        if (f.m_Frame < ts->m_PageIndices.m_ArrayCount)
            d->m_PageIndices[slot] = (float)ts->m_PageIndices.m_Data[f.m_Frame];
        // Each frame has four u,v corners, so frame 3 starts at float 24. The cast applies before
        // the addition, making the offset count floats.
        FrameTextureTransform((const float*)ts->m_TexCoords.m_Data + 8 * f.m_Frame, d->m_TexTransforms[slot]);
    }

    // Leaves the key, last use and list links alone, so it can refill an entry that is already in
    // the cache.
    static void Fill(AnimationData* d, const SpriteComponent& c)
    {
        d->m_BatchHash = c.m_BatchHash;
        d->m_AnimationId = c.m_CurrentAnimation;
        d->m_Frame = c.m_CurrentAnimationFrame;
        for (uint32_t i = 0; i < c.m_TextureCount; ++i)
        {
            d->m_Frames[i] = GetSpriteFrame(c, i);
            FillSlot(d, i);
        }
        if (!c.m_TextureCount)
        {
            // The one stream of an untextured sprite spans the whole texture.
            d->m_PageIndices[0] = 0.0f;
            memcpy(d->m_TexTransforms[0], IDENTITY3, sizeof(IDENTITY3));
        }
        d->m_Polygon = c.m_TextureCount ? GetTrimmedGeometry(c) : 0;
        d->m_IsQuad = d->m_Polygon == 0;
        // Vertices are x,y pairs: 8 values make 4 vertices. Without a polygon both counts are 0
        // and m_IsQuad is set.
        d->m_VertexCount = d->m_Polygon ? d->m_Polygon->m_Vertices.m_ArrayCount / 2 : 0;
        d->m_IndexCount = d->m_Polygon ? d->m_Polygon->m_Indices.m_ArrayCount : 0;
    }

    // Looks up by the key stored in the component, which must already match its current batch,
    // animation and frame. The cache owns the result, and EvictAnimationData may later delete it.
    AnimationData* GetOrCreateAnimationData(AnimationDataCache* cache, const SpriteComponent& c)
    {
        AnimationData** found = cache->m_Entries.Get(c.m_AnimationDataKey);
        AnimationData* d = found ? *found : 0;
        // An entry already used in this update is among the newest, so leaving it in place keeps
        // the list ordered.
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
            // A full table of 100 grows to 130 entries with 86 buckets. Only pointers are stored,
            // so the entries themselves stay where they are.
            const uint32_t capacity = cache->m_Entries.Size() + 30;
            cache->m_Entries.SetCapacity(2 * capacity / 3 > 1 ? 2 * capacity / 3 : 1, capacity);
        }
        cache->m_Entries.Put(d->m_Key, d);
        PushFront(cache, d);
        return d;
    }
}
