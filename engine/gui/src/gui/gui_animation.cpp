// Node property animations: easing, playback modes and completion callbacks. Main thread.

#include <math.h>
#include <string.h>

#include "dlib/hash.h"
#include "gui/gui_private.h"

namespace dmGui
{
    // The callback is cleared before it is called, so a second release of the same record does
    // nothing. Copies carry their own pointer: whoever copies a record and releases the copy must
    // also clear the pointer in the record left behind.
    void ReleaseCurve(dmEasing::Curve& curve)
    {
        dmEasing::ReleaseFunction release = curve.m_ReleaseCallback;
        curve.m_ReleaseCallback = 0;
        if (release)
            release(&curve);
    }

    // Reports an animation's end once (finished false for a cancelled one) and
    // drops its curve. The record must already be out of the array.
    static void RetireAnimation(HScene scene, Animation& a, bool finished)
    {
        // The curve is released even when the completion was already reported; if it was released
        // earlier its callback is null and this does nothing.
        ReleaseCurve(a.m_Easing);
        if (!(a.m_Flags & ANIM_COMPLETED))
        {
            a.m_Flags |= ANIM_COMPLETED;
            if (a.m_Complete)
                a.m_Complete(scene, a.m_Node, finished, a.m_UserData1, a.m_UserData2);
        }
    }

    // Moves the animations that match out of the array (order kept) into the
    // scratch array, then retires them; callbacks may change the array freely.
    template <typename MATCH>
    static void RemoveAnimations(HScene scene, MATCH match, bool (*finished)(const Animation&))
    {
        dmArray<Animation>& anims = scene->m_Animations;
        // The scratch array is used as a stack. A callback may cause another removal, which pushes
        // above this call's entries and shrinks back to its own start, so entries below
        // first_ended belong to an outer caller and must stay.
        uint32_t first_ended = scene->m_EndedAnimations.Size();
        uint32_t kept = 0;
        for (uint32_t i = 0; i < anims.Size(); ++i)
        {
            // Survivors slide down over the gaps: with records A B C D and B matching, C goes to
            // slot 1 and D to slot 2. Keeping the order matters because LowerBound does a binary
            // search on this array.
            if (match(anims[i]))
                scene->m_EndedAnimations.Push(anims[i]);
            else if (kept++ != i)
                anims[kept - 1] = anims[i];
        }
        // The array is shortened before any callback runs, so a callback sees a consistent, sorted
        // array without the removed records.
        anims.SetSize(kept);
        uint32_t end = scene->m_EndedAnimations.Size();
        // The end is fixed before the loop, so entries pushed by nested removals are not retired a
        // second time here.
        for (uint32_t i = first_ended; i < end; ++i)
        {
            Animation a = scene->m_EndedAnimations[i];
            RetireAnimation(scene, a, finished(a));
        }
        scene->m_EndedAnimations.SetSize(first_ended);
    }

    static bool NotFinished(const Animation&) { return false; }
    // Used when ended records are swept: one that ran its course reports true, one flagged by a
    // cancel reports false.
    static bool FinishedUnlessCancelled(const Animation& a) { return !(a.m_Flags & ANIM_CANCELLED); }

    // Unlike the cancel functions, which set a flag, this removes the records at once and runs
    // their callbacks with finished false before it returns.
    void RemoveNodeAnimations(HScene scene, HNode node)
    {
        RemoveAnimations(scene, [node](const Animation& a) { return a.m_Node == node; }, NotFinished);
    }

    void ClearAnimations(HScene scene)
    {
        RemoveAnimations(scene, [](const Animation&) { return true; }, NotFinished);
    }

    // Counts records, not running animations: delayed ones, ones on disabled nodes and cancelled
    // ones not yet swept are included.
    uint32_t GetAnimationCount(HScene scene)
    {
        return scene->m_Animations.Size();
    }

    // Returns the first index whose target address is not below value, or the size if there is
    // none. The array is sorted by m_Value and this relies on it. For targets 0x10, 0x20, 0x30 and
    // value 0x20, mid 1 sets hi to 1, then mid 0 sets lo to 1, and 1 is returned.
    static uint32_t LowerBound(HScene scene, const float* value)
    {
        uint32_t lo = 0, hi = scene->m_Animations.Size();
        while (lo < hi)
        {
            uint32_t mid = (lo + hi) / 2;
            if ((uintptr_t)scene->m_Animations[mid].m_Value < (uintptr_t)value)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // The address of the animated float is the key of a record. The pointer returned goes into the
    // array and is good only until records are inserted or removed.
    static Animation* FindAnimation(HScene scene, const float* value)
    {
        uint32_t i = LowerBound(scene, value);
        return i < scene->m_Animations.Size() && scene->m_Animations[i].m_Value == value ? &scene->m_Animations[i] : 0;
    }

    // Starts an animation of one float, replacing the one already on that address. Returns null
    // when the array is full; otherwise the caller may adjust the new record through the pointer
    // before the array next changes.
    static Animation* AnimateComponent(HScene scene, HNode node, float* value, float to, const dmEasing::Curve& easing,
                                       Playback playback, float duration, float delay, float rate,
                                       AnimationComplete complete, void* user_data1, void* user_data2)
    {
        Animation* old = FindAnimation(scene, value);
        if (old)
        {
            // The replaced record reports and releases first; its callback may
            // change the array, so the position is looked up again.
            Animation replaced = *old;
            // The array still holds the old record while its callback runs on the copy. Marking it
            // completed and dropping its release pointer keeps a removal made by that callback
            // from reporting or releasing it twice.
            old->m_Flags |= ANIM_COMPLETED;
            old->m_Easing.m_ReleaseCallback = 0;
            RetireAnimation(scene, replaced, false);
        }
        uint32_t i = LowerBound(scene, value);
        dmArray<Animation>& anims = scene->m_Animations;
        // A replaced record normally still sits in its slot and is overwritten there, so replacing
        // needs no free capacity. If there was none, or its callback removed it, a slot has to be
        // opened.
        bool found = i < anims.Size() && anims[i].m_Value == value;
        if (!found)
        {
            if (anims.Full())
            {
                dmLogWarning("Out of animation resources (%d)", (int)anims.Size());
                // A refused animation still honours the contract: a temporary record with zero
                // flags goes through RetireAnimation, which releases the curve and calls the
                // callback with finished false.
                Animation refused;
                memset((void*)&refused, 0, sizeof(refused));
                refused.m_Node = node;
                refused.m_Easing = easing;
                refused.m_Complete = complete;
                refused.m_UserData1 = user_data1;
                refused.m_UserData2 = user_data2;
                RetireAnimation(scene, refused, false);
                return 0;
            }
            anims.SetSize(anims.Size() + 1);
            // The size has already grown by one, so the records to shift number Size() - 1 - i.
            // Inserting at 2 among 5 records makes the size 6 and moves 3.
            memmove((void*)(anims.Begin() + i + 1), (void*)(anims.Begin() + i), sizeof(Animation) * (anims.Size() - 1 - i));
        }
        Animation& a = anims[i];
        a.m_Node = node;
        a.m_Value = value;
        // A placeholder: the start value is read from the target on the first update after the
        // delay, so changes made to it while waiting are respected.
        a.m_From = 0.0f;
        a.m_To = to;
        // Negative and non-finite times count as 0.
        a.m_Delay = isfinite(delay) && delay > 0.0f ? delay : 0.0f;
        a.m_Elapsed = 0.0f;
        a.m_Duration = isfinite(duration) && duration > 0.0f ? duration : 0.0f;
        a.m_PlaybackRate = rate;
        a.m_Easing = easing;
        a.m_Playback = playback;
        a.m_Complete = complete;
        a.m_UserData1 = user_data1;
        a.m_UserData2 = user_data2;
        // Plain assignment, so the completed mark put on a replaced record in this slot is cleared
        // as well.
        a.m_Flags = ANIM_FIRST_UPDATE;
        return &a;
    }

    void AnimateNodeHash(HScene scene, HNode node, HashValue64 property, const dmVMath::Vector4& to,
                         const dmEasing::Curve& curve, Playback playback, float duration, float delay,
                         AnimationComplete complete, void* user_data1, void* user_data2)
    {
        InternalNode* n = GetNode(scene, node);
        const PropDesc* desc = GetPropertyDesc(property);
        if (!desc)
        {
            dmLogError("property '%s' not found", dmHashReverseSafe64(property));
            // No record will take over the curve, so it has to be released here; the copy is
            // needed because the parameter is const and ReleaseCurve clears the pointer.
            dmEasing::Curve dropped = curve;
            ReleaseCurve(dropped);
            return;
        }
        // The property is treated as four consecutive floats, so each component has its own
        // address and thereby its own animation record.
        float* values = (float*)&n->m_Node.m_Properties[desc->m_Property];
        if (desc->m_Component != PROPERTY_WHOLE)
        {
            AnimateComponent(scene, node, values + desc->m_Component, to.getElem(desc->m_Component), curve, playback,
                             duration, delay, 1.0f, complete, user_data1, user_data2);
            return;
        }
        // A whole property becomes four records. The callback goes with the last one, w, so the
        // caller hears of the end once and not four times.
        for (int c = 0; c < 3; ++c)
            AnimateComponent(scene, node, values + c, to.getElem(c), curve, playback, duration, delay, 1.0f, 0, 0, 0);
        AnimateComponent(scene, node, values + 3, to.getW(), curve, playback, duration, delay, 1.0f, complete, user_data1, user_data2);
    }

    // Only flags the matching records. They are removed and their callbacks called with finished
    // false in the next UpdateAnimations. A property of 0 matches everything on the node, its
    // flipbook cursor included.
    void CancelAnimationHash(HScene scene, HNode node, HashValue64 property)
    {
        InternalNode* n = GetNode(scene, node);
        const float* first = 0;
        const float* last = 0;
        if (property != 0)
        {
            const PropDesc* desc = GetPropertyDesc(property);
            if (!desc)
            {
                dmLogError("property '%s' not found", dmHashReverseSafe64(property));
                return;
            }
            const float* values = (const float*)&n->m_Node.m_Properties[desc->m_Property];
            // Records are matched by address, with both ends included: a whole property spans
            // values to values + 3, while a single component has first equal to last.
            first = desc->m_Component == PROPERTY_WHOLE ? values : values + desc->m_Component;
            last = desc->m_Component == PROPERTY_WHOLE ? values + 3 : first;
        }
        for (uint32_t i = 0; i < scene->m_Animations.Size(); ++i)
        {
            Animation& a = scene->m_Animations[i];
            if (a.m_Node != node)
                continue;
            if (property == 0 || (a.m_Value >= first && a.m_Value <= last))
                a.m_Flags |= ANIM_CANCELLED;
        }
    }

    // -- Advancing --

    static bool IsLooping(Playback p)
    {
        return p == PLAYBACK_LOOP_FORWARD || p == PLAYBACK_LOOP_BACKWARD || p == PLAYBACK_LOOP_PINGPONG;
    }

    static bool IsPingPong(Playback p) { return p == PLAYBACK_ONCE_PINGPONG || p == PLAYBACK_LOOP_PINGPONG; }
    static bool IsBackward(Playback p) { return p == PLAYBACK_ONCE_BACKWARD || p == PLAYBACK_LOOP_BACKWARD; }

    struct Completion
    {
        AnimationComplete m_Complete;
        HNode             m_Node;
        void*             m_UserData1;
        void*             m_UserData2;
    };

    // Advances one animation; true when it completed (and wants its callback).
    static bool AdvanceAnimation(HScene scene, Animation& a, float dt)
    {
        // A completed record has released its curve.
        if ((a.m_Flags & (ANIM_COMPLETED | ANIM_CANCELLED)) || a.m_Elapsed > a.m_Duration ||
            (!IsLooping(a.m_Playback) && a.m_Elapsed == a.m_Duration && a.m_Duration != 0.0f))
            return false;
        // The node is live: deleting it removes its animations.
        InternalNode* n = &scene->m_Nodes[a.m_Node & 0xFFFF];
        // An animation on a disabled node is paused: neither its delay nor its elapsed time moves,
        // and it is not counted as active.
        if (!IsNodeEnabledRecursive(scene, n))
            return false;
        // Counted before the delay is checked, so animations still waiting to start are part of
        // the active count.
        scene->m_ActiveAnimationCount++;
        // The delay runs in plain time, not scaled by the playback rate. With a delay of 0.1 and
        // dt of 0.04 it falls to 0.06, then 0.02, and the third update starts the animation.
        if (a.m_Delay >= dt && a.m_Delay > 0.0f)
        {
            a.m_Delay -= dt;
            return false;
        }
        if (a.m_Flags & ANIM_FIRST_UPDATE)
        {
            a.m_From = *a.m_Value;
            a.m_Flags &= ~ANIM_FIRST_UPDATE;
            // Starting below zero spends the rest of the delay out of this update: with 0.02 left
            // and dt 0.04 at rate 1, elapsed goes from -0.02 to 0.02, so no time is lost.
            a.m_Elapsed = -a.m_Delay;
            a.m_Delay = 0.0f;
        }
        float step = dt * a.m_PlaybackRate;
        a.m_Elapsed += step;
        // Snap within half a step; strictly, so that a step landing half a
        // step short of the end (0.8 of 1 s at 0.4 s steps) does not.
        if (a.m_Elapsed + 0.5f * step > a.m_Duration)
            a.m_Elapsed = a.m_Duration;
        // A zero duration must not be divided by; it counts as being at the end, so the final
        // value is written in the first update that runs.
        float t = (a.m_Duration == 0.0f || a.m_Elapsed > a.m_Duration) ? 1.0f : a.m_Elapsed / a.m_Duration;
        float u = (IsBackward(a.m_Playback) || (a.m_Flags & ANIM_BACKWARDS)) ? 1.0f - t : t;
        // Folds the time into a there-and-back path: t of 0.25 gives u 0.5, t of 0.5 gives 1, and
        // t of 0.75 gives 1.5, which folds back to 0.5.
        if (IsPingPong(a.m_Playback))
        {
            u *= 2.0f;
            if (u > 1.0f)
                u = 2.0f - u;
        }
        *a.m_Value = a.m_From + (a.m_To - a.m_From) * dmEasing::GetValue(a.m_Easing, u);
        n->m_Node.m_State |= STATE_DIRTY;
        if (t < 1.0f)
            return false;
        if (IsLooping(a.m_Playback))
        {
            // Starts the next round. After the snap above elapsed equals the duration, so it
            // returns to 0 and IsOver does not see the loop as ended, unless the duration is 0.
            a.m_Elapsed -= a.m_Duration;
            if (a.m_Playback == PLAYBACK_LOOP_PINGPONG)
                a.m_Flags ^= ANIM_BACKWARDS;
            return false;
        }
        if (a.m_Flags & ANIM_COMPLETED)
            return false;
        // The completed mark keeps the later sweep from reporting this record again. The callback
        // itself is left to UpdateAnimations, and true is returned only if there is one to call.
        a.m_Flags |= ANIM_COMPLETED;
        ReleaseCurve(a.m_Easing);
        return a.m_Complete != 0;
    }

    // Also catches records that AdvanceAnimation skips, such as a one-shot flipbook started at
    // offset 1: its elapsed time already equals its duration, so the sweep removes it and reports
    // it finished.
    static bool IsOver(const Animation& a)
    {
        bool ended = !(a.m_Flags & ANIM_FIRST_UPDATE) && a.m_Elapsed >= a.m_Duration && a.m_Delay == 0.0f;
        return ended || (a.m_Flags & (ANIM_COMPLETED | ANIM_CANCELLED)) != 0;
    }

    // Works in three steps: advance every record, call the collected completions, then sweep out
    // the records that are over. Cancelled records and zero-length loops get their callbacks in
    // the sweep.
    void UpdateAnimations(HScene scene, float dt)
    {
        scene->m_ActiveAnimationCount = 0;
        // Completions run after the pass, so that callbacks that start, cancel
        // or delete animations never disturb the walk.
        dmArray<Animation>& completions = scene->m_EndedAnimations;
        // The scratch array may hold entries of an outer call if this runs inside a callback, so
        // this pass works above them and restores the size afterwards.
        uint32_t first = completions.Size();
        bool any_over = false;
        // The raw pointer holds for the whole walk because completions go into the other array and
        // no records are inserted or removed until it ends.
        Animation* anims = scene->m_Animations.Begin();
        uint32_t count = scene->m_Animations.Size();
        for (uint32_t i = 0; i < count; ++i)
        {
            Animation& a = anims[i];
            if (AdvanceAnimation(scene, a, dt))
                completions.Push(a);
            any_over = any_over || IsOver(a);
        }
        uint32_t end = completions.Size();
        for (uint32_t i = first; i < end; ++i)
        {
            // The record is copied out first, since the callback may use the scratch array itself
            // through a nested removal.
            Animation a = completions[i];
            a.m_Complete(scene, a.m_Node, true, a.m_UserData1, a.m_UserData2);
        }
        completions.SetSize(first);

        // A completion marks its record over: with none over no callback ran
        // and there is nothing to remove.
        if (any_over)
            RemoveAnimations(scene, IsOver, FinishedUnlessCancelled);
    }

    // -- Flipbooks --

    static Animation* FindCursorAnimation(HScene scene, InternalNode* n)
    {
        // A flipbook is an ordinary animation record whose target is the node's cursor, so the
        // cursor's address is enough to find it.
        return FindAnimation(scene, &n->m_Node.m_FlipbookCursor);
    }

    // NaN reads as 0.
    static float Clamp01(float v) { return v > 0.0f ? (v > 1.0f ? 1.0f : v) : 0.0f; }

    // Plays a flipbook by moving the cursor linearly from 0 to 1 over the length of the frames.
    // Eight frames at 4 per second last 2 seconds, or 4 seconds in ping-pong, which shows them
    // there and back.
    static void AnimateTextureSetAnim(HScene scene, HNode node, AnimationComplete complete, void* user_data1, void* user_data2,
                                      float offset, float rate)
    {
        InternalNode* n = GetNode(scene, node);
        const TextureSetAnimDesc& desc = n->m_Node.m_FlipbookAnim;
        Playback playback = (Playback)desc.m_Playback;
        float frames = (float)(desc.m_End - desc.m_Start);
        float duration = desc.m_FPS ? frames / (float)desc.m_FPS : 0.0f;
        if (IsPingPong(playback))
            duration *= 2.0f;
        Animation* a = AnimateComponent(scene, node, &n->m_Node.m_FlipbookCursor, 1.0f, dmEasing::Curve(dmEasing::TYPE_LINEAR),
                                        playback, duration, 0.0f, rate, complete, user_data1, user_data2);
        if (!a)
            return;
        // The cursor is about to be set to the offset. Clearing the first-update flag keeps that
        // value from being read as the start, which would squeeze the range to offset..1.
        a->m_From = 0.0f;
        a->m_Flags &= ~ANIM_FIRST_UPDATE;
        offset = Clamp01(offset);
        // Elapsed time and cursor must agree. For a 4 second ping-pong at offset 0.5, elapsed is
        // 1, so t is 0.25 and u folds to 0.5. For a 2 second backward one at 0.25, elapsed is 0.5
        // and the cursor 0.75.
        a->m_Elapsed = duration * offset * (IsPingPong(playback) ? 0.5f : 1.0f);
        n->m_Node.m_FlipbookCursor = IsBackward(playback) ? 1.0f - offset : offset;
    }

    static void CancelCursorAnimation(HScene scene, InternalNode* n)
    {
        Animation* a = FindCursorAnimation(scene, n);
        if (a)
            a->m_Flags |= ANIM_CANCELLED;
    }

    Result PlayNodeFlipbookAnim(HScene scene, HNode node, HashValue64 animation, float offset, float playback_rate,
                                AnimationComplete complete, void* user_data1, void* user_data2)
    {
        InternalNode* n = GetNode(scene, node);
        Node& node_record = n->m_Node;
        node_record.m_FlipbookCursor = 0.0f;
        node_record.m_FlipbookAnimId = 0;
        if (animation == 0)
        {
            dmLogError("PlayNodeFlipbookAnim called with invalid anim name.");
            return RESULT_INVAL_ERROR;
        }
        if (node_record.m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET)
        {
            dmLogError("PlayNodeFlipbookAnim called with node not containing animation.");
            return RESULT_INVAL_ERROR;
        }
        node_record.m_FlipbookAnimId = animation;
        // Starts as a failure, so a scene without a fetch callback takes the same error path as a
        // failed fetch.
        int32_t fetch = RESULT_SCRIPT_ERROR;
        if (!scene->m_Callbacks.m_FetchTextureSetAnimCallback)
            dmLogError("PlayNodeFlipbookAnim called with node in scene with no FetchTextureSetAnimCallback set.");
        else
            fetch = scene->m_Callbacks.m_FetchTextureSetAnimCallback(node_record.m_Texture, animation, &node_record.m_FlipbookAnim);
        if (fetch != FETCH_ANIMATION_OK)
        {
            CancelCursorAnimation(scene, n);
            node_record.m_FlipbookAnimId = 0;
            // With an empty descriptor ShowsTextureSet is false, so the frame and texture
            // coordinate getters report nothing instead of using stale data.
            memset((void*)&node_record.m_FlipbookAnim, 0, sizeof(node_record.m_FlipbookAnim));
            if (fetch == FETCH_ANIMATION_NOT_FOUND)
                dmLogWarning("The animation '%s' could not be found.", dmHashReverseSafe64(animation));
            else
                dmLogWarning("Error playing animation '%s' (result %d).", dmHashReverseSafe64(animation), (int)fetch);
            return RESULT_RESOURCE_NOT_FOUND;
        }
        // A still image needs no animation record: a running one is cancelled, the cursor stays at
        // the offset, and the callback is called right away, before this function returns.
        if (node_record.m_FlipbookAnim.m_Playback == PLAYBACK_NONE)
        {
            CancelCursorAnimation(scene, n);
            node_record.m_FlipbookCursor = Clamp01(offset);
            if (complete)
                complete(scene, node, true, user_data1, user_data2);
        }
        else
        {
            AnimateTextureSetAnim(scene, node, complete, user_data1, user_data2, offset, playback_rate);
        }
        // Callbacks may have run above, the caller's own or that of a replaced flipbook, so the
        // node is looked up again from its handle.
        n = GetNode(scene, node);
        if (IsAutoSizedFromTexture(n->m_Node))
            SizeFromCurrentFrame(n);
        return RESULT_OK;
    }

    Result PlayNodeFlipbookAnim(HScene scene, HNode node, const char* animation, float offset, float playback_rate,
                                AnimationComplete complete, void* user_data1, void* user_data2)
    {
        return PlayNodeFlipbookAnim(scene, node, dmHashString64(animation), offset, playback_rate, complete, user_data1, user_data2);
    }

    // The record is only flagged, and its callback follows in the next update. With keep_id the
    // animation id survives, so UpdateTextureSetAnimData can fetch the same animation again later.
    void CancelNodeFlipbookAnim(HScene scene, HNode node, bool keep_id)
    {
        InternalNode* n = GetNode(scene, node);
        CancelCursorAnimation(scene, n);
        if (!keep_id)
            n->m_Node.m_FlipbookAnimId = 0;
    }

    void CancelNodeFlipbookAnim(HScene scene, HNode node)
    {
        CancelNodeFlipbookAnim(scene, node, false);
    }

    HashValue64 GetNodeFlipbookAnimId(HScene scene, HNode node)
    {
        Node& n = GetNode(scene, node)->m_Node;
        return n.m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET ? n.m_FlipbookAnimId : 0;
    }

    float GetNodeFlipbookCursor(HScene scene, HNode node)
    {
        return GetNode(scene, node)->m_Node.m_FlipbookCursor;
    }

    void SetNodeFlipbookCursor(HScene scene, HNode node, float cursor)
    {
        InternalNode* n = GetNode(scene, node);
        cursor = Clamp01(cursor);
        n->m_Node.m_FlipbookCursor = cursor;
        Animation* a = n->m_Node.m_FlipbookAnimId ? FindCursorAnimation(scene, n) : 0;
        if (!a)
            return;
        // Turns the cursor back into a share of the duration, the reverse of what AdvanceAnimation
        // does. Backward, a cursor of 0.25 gives 0.75; in ping-pong, 0.5 gives 0.25, in the first
        // half of the cycle. Without this the next update would overwrite the new cursor with the
        // old position.
        float c = IsBackward(a->m_Playback) ? 1.0f - cursor : (IsPingPong(a->m_Playback) ? cursor * 0.5f : cursor);
        a->m_Elapsed = a->m_Duration * c;
    }

    // Returns 0 when no flipbook record exists, as for a still image or one that has ended and
    // been swept.
    float GetNodeFlipbookPlaybackRate(HScene scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        Animation* a = n->m_Node.m_FlipbookAnimId ? FindCursorAnimation(scene, n) : 0;
        return a ? a->m_PlaybackRate : 0.0f;
    }

    void SetNodeFlipbookPlaybackRate(HScene scene, HNode node, float rate)
    {
        InternalNode* n = GetNode(scene, node);
        Animation* a = n->m_Node.m_FlipbookAnimId ? FindCursorAnimation(scene, n) : 0;
        if (a)
            a->m_PlaybackRate = rate;
    }

    // Maps the cursor to a slot between m_Start and m_End - 1. With start 10 and 4 frames, a
    // cursor of 0.5 gives 12; a cursor of 1 would give 14 and is held at 13.
    static int32_t CurrentFrame(const Node& n)
    {
        int32_t count = (int32_t)(n.m_FlipbookAnim.m_End - n.m_FlipbookAnim.m_Start);
        int32_t frame = (int32_t)(n.m_FlipbookCursor * (float)count);
        if (frame > count - 1)
            frame = count - 1;
        if (frame < 0)
            frame = 0;
        return (int32_t)n.m_FlipbookAnim.m_Start + frame;
    }

    static bool ShowsTextureSet(const Node& n)
    {
        // Requiring the end to lie beyond the start keeps the frame count positive for the
        // functions that subtract the two.
        return n.m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET && n.m_FlipbookAnim.m_TexCoords != 0 &&
               n.m_FlipbookAnim.m_End > n.m_FlipbookAnim.m_Start;
    }

    // The current frame's 8 texture coordinates: its slot names the frame
    // through the frame indices; null when either is out of range.
    static const float* CurrentFrameTexCoords(const Node& n)
    {
        if (!ShowsTextureSet(n))
            return 0;
        const TextureSetAnimDesc& d = n.m_FlipbookAnim;
        uint32_t frame = (uint32_t)CurrentFrame(n);
        if (d.m_FrameIndices)
        {
            if (frame >= d.m_FrameIndexCount)
                return 0;
            frame = d.m_FrameIndices[frame];
        }
        // Eight floats per frame, so frame 3 begins at float 24. The 64-bit product keeps a large
        // frame number from wrapping.
        return frame < d.m_TexCoordCount ? d.m_TexCoords + (uint64_t)frame * 8 : 0;
    }

    // The number includes m_Start, so it is a slot in the texture set and not a position within
    // the animation. It is -1 when the node shows no flipbook frame.
    int32_t GetNodeAnimationFrame(HScene scene, HNode node)
    {
        Node& n = GetNode(scene, node)->m_Node;
        return ShowsTextureSet(n) ? CurrentFrame(n) : -1;
    }

    int32_t GetNodeAnimationFrameCount(HScene scene, HNode node)
    {
        Node& n = GetNode(scene, node)->m_Node;
        return ShowsTextureSet(n) ? (int32_t)(n.m_FlipbookAnim.m_End - n.m_FlipbookAnim.m_Start) : -1;
    }

    // Points into the descriptor's texture coordinate array, not to a copy, and is null when there
    // is no valid frame.
    const float* GetNodeFlipbookAnimUV(HScene scene, HNode node)
    {
        Node& n = GetNode(scene, node)->m_Node;
        return CurrentFrameTexCoords(n);
    }

    void GetNodeFlipbookAnimUVFlip(HScene scene, HNode node, bool& flip_horizontal, bool& flip_vertical)
    {
        Node& n = GetNode(scene, node)->m_Node;
        flip_horizontal = n.m_FlipbookAnim.m_FlipHorizontal;
        flip_vertical = n.m_FlipbookAnim.m_FlipVertical;
    }

    // Sets the node's x and y size to the current frame's size in texels; without valid
    // coordinates the size is left as it was.
    void SizeFromCurrentFrame(InternalNode* in)
    {
        Node& n = in->m_Node;
        const float* c = CurrentFrameTexCoords(n);
        if (!c)
            return;
        float w = n.m_FlipbookAnim.m_TextureWidth, h = n.m_FlipbookAnim.m_TextureHeight;
        dmVMath::Vector4& size = n.m_Properties[PROPERTY_SIZE];
        // Extents, whichever way the texture set counts v.
        if (c[0] == c[2] || c[3] == c[5])
        {
            // The first two corners share u, so the frame is upright. Corners (0,0), (0,0.5),
            // (0.25,0.5) in a 256 by 256 texture give 64 wide and 128 high.
            size.setX(fabsf(c[4] - c[0]) * w);
            size.setY(fabsf(c[3] - c[1]) * h);
        }
        else
        {
            // The frame is stored turned by a quarter, so its width runs along v and its height
            // along u. Corners (0,0), (0.25,0), (0.25,0.5) in a 256 by 256 texture give 128 wide
            // and 64 high.
            size.setX(fabsf(c[1] - c[5]) * h);
            size.setY(fabsf(c[2] - c[0]) * w);
        }
    }

    // Fetches the node's current animation again by its id and restarts the flipbook only if its
    // range, playback mode, texture size or frame rate differ.
    void UpdateTextureSetAnimData(HScene scene, InternalNode* n)
    {
        Node& node = n->m_Node;
        if (node.m_TextureType != NODE_TEXTURE_TYPE_TEXTURE_SET || node.m_FlipbookAnimId == 0)
            return;
        HNode handle = GetNodeHandle(n);
        TextureSetAnimDesc desc;
        memset((void*)&desc, 0, sizeof(desc));
        int32_t fetch = RESULT_SCRIPT_ERROR;
        if (!scene->m_Callbacks.m_FetchTextureSetAnimCallback)
            dmLogError("PlayNodeFlipbookAnim called with node in scene with no FetchTextureSetAnimCallback set.");
        else
            fetch = scene->m_Callbacks.m_FetchTextureSetAnimCallback(node.m_Texture, node.m_FlipbookAnimId, &desc);
        if (fetch != FETCH_ANIMATION_OK)
        {
            memset((void*)&node.m_FlipbookAnim, 0, sizeof(node.m_FlipbookAnim));
            // The id is kept, so a later call can pick the animation up again once the fetch
            // succeeds.
            CancelNodeFlipbookAnim(scene, handle, true);
            dmLogWarning("Failed to update animation '%s'.", dmHashReverseSafe64(node.m_FlipbookAnimId));
            return;
        }
        const TextureSetAnimDesc& old = node.m_FlipbookAnim;
        // Must be worked out before the assignment below, because old refers to the very
        // descriptor that is overwritten. The new one is stored even when these fields match,
        // since its coordinate pointers may differ.
        bool same = old.m_Start == desc.m_Start && old.m_End == desc.m_End && old.m_Playback == desc.m_Playback &&
                    old.m_TextureWidth == desc.m_TextureWidth && old.m_TextureHeight == desc.m_TextureHeight && old.m_FPS == desc.m_FPS;
        node.m_FlipbookAnim = desc;
        if (same)
            return;
        node.m_FlipbookCursor = 0.0f;
        if (desc.m_Playback == PLAYBACK_NONE)
        {
            CancelNodeFlipbookAnim(scene, handle, true);
            return;
        }
        AnimationComplete complete = 0;
        void* user_data1 = 0;
        void* user_data2 = 0;
        Animation* running = FindCursorAnimation(scene, n);
        if (running && !(running->m_Flags & ANIM_COMPLETED))
        {
            // The restarted flipbook takes over the callback.
            complete = running->m_Complete;
            user_data1 = running->m_UserData1;
            user_data2 = running->m_UserData2;
            // Starting the new flipbook retires this record. Without its callback it does so
            // silently, and the caller hears once, from the new one, instead of getting an early
            // finished false.
            running->m_Complete = 0;
        }
        AnimateTextureSetAnim(scene, handle, complete, user_data1, user_data2, 0.0f, 1.0f);
    }
}
