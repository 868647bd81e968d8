// Groups of spine models that play one animation together, with LOD frame skipping. Main thread.

#define DLIB_LOG_DOMAIN "SPINEEXT"

#include "spine_model_groups.h"

#include <math.h>

// Lets models that play the same animation on the same skeleton data share one master skeleton and
// animation state, so the pose is computed once per group. In a frame, BeginGroupFrame clears the
// active marks, AssignAnimationGroup puts a component into its group, speeds or slows it towards
// the group, or takes it out, and UpdateAnimationGroups then advances the marked groups. A member
// gets the group's pose and its own time scales back when it leaves. Groups emptied while
// m_UpdateDepth is nonzero wait for ErasePendingGroups.
extern "C"
{
#include <lua.h>
}

#include <dlib/log.h>
#include <script/script.h>

#include "comp_spine_model.h"

namespace dmSpine
{
    // One row per LOD level, one bit per frame in a cycle of ten; a set bit means skip. Levels 0
    // to 8 have as many set bits as their number, spread over the cycle: level 2 is 33, bits 0 and
    // 5, so two frames in ten are skipped. Level 9 has all ten bits set and never runs.
    const uint16_t k_LodSkipMask[10] = {0, 1, 33, 73, 165, 341, 363, 439, 495, 1023};

    static bool g_AnimationInstancing = false;
    // SetAnimationLod clamps to 0..9, so -3 becomes 0 and 12 becomes 9. The level indexes
    // k_LodSkipMask, which has exactly ten rows. Like the switch above, it is shared by all
    // worlds.
    static int g_AnimationLod = 0;

    void SetAnimationInstancing(bool enabled) { g_AnimationInstancing = enabled; }
    bool GetAnimationInstancing() { return g_AnimationInstancing; }
    void SetAnimationLod(int level) { g_AnimationLod = level < 0 ? 0 : (level > 9 ? 9 : level); }
    int GetAnimationLod() { return g_AnimationLod; }

    // The phase shifts the cycle, so components with different phases skip different frames. With
    // level 2, frame 13 and phase 2 the shift is 15 % 10 = 5, and bit 5 of 33 is set: skip. One
    // frame later the shift is 6, and the frame runs.
    bool LodSkipsFrame(int level, uint32_t frame, uint32_t phase, bool allow_full_freeze)
    {
        if (level <= 0)
            return false;
        const uint32_t shift = (frame + phase) % 10;
        // A full freeze needs consent. Without it level 9 falls back to row 8, whose clear bits 4
        // and 9 still let two frames in ten through.
        const int mask = level >= 9 ? (allow_full_freeze ? 9 : 8) : level;
        return (k_LodSkipMask[mask] >> shift) & 1;
    }

    static bool LodSkipsComponent(const SpineModelComponent* component, uint32_t frame)
    {
        return LodSkipsFrame(g_AnimationLod, frame, (uint32_t)((component->m_Flags & SPINE_FLAG_PHASE_MASK) >> SPINE_FLAG_PHASE_SHIFT), component->m_Flags & SPINE_FLAG_ALLOW_FULL_FREEZE);
    }

    bool SkipFrameForLod(SpineModelWorld* world, const SpineModelComponent* component)
    {
        return LodSkipsComponent(component, world->m_FrameCounter);
    }

    // Only additive blending is told apart. The other blend modes share one value, so they do not
    // split a crowd into separate groups.
    static uint32_t MixMode(spMixBlend mix_blend)
    {
        return mix_blend == SP_MIX_BLEND_ADD ? 3 : 2;
    }

    // Hashes the address of the skeleton data, not its contents, so a key means something only
    // within this run and while that data lives. IsKeyOf compares the same four inputs directly; a
    // new input has to be added in both places.
    uint64_t AnimationGroupKey(const spSkeletonData* data, HashValue64 animation_id, int32_t playback, spMixBlend mix_blend)
    {
        const uint32_t mix_mode = MixMode(mix_blend);
        HashState64 state;
        dmHashInit64(&state, false);
        dmHashUpdateBuffer64(&state, &data, sizeof(data));
        dmHashUpdateBuffer64(&state, &animation_id, sizeof(animation_id));
        dmHashUpdateBuffer64(&state, &playback, sizeof(playback));
        dmHashUpdateBuffer64(&state, &mix_mode, sizeof(mix_mode));
        return dmHashFinal64(&state);
    }

    static bool IsLooping(int32_t playback)
    {
        return playback == 4 || playback == 5 || playback == 6;
    }

    // Playback 5 is in both lists, so it loops and runs in reverse; 2 runs in reverse once.
    static bool IsReverse(int32_t playback)
    {
        return playback == 2 || playback == 5;
    }

    static bool IsLive(const SpineModelComponent* c)
    {
        const uint16_t live = SPINE_FLAG_ENABLED | SPINE_FLAG_ADDED_TO_UPDATE;
        return (c->m_Flags & live) == live;
    }

    static bool IsLiveAndVisible(const SpineModelComponent* c)
    {
        return IsLive(c) && (c->m_Flags & SPINE_FLAG_VISIBLE);
    }

    // The pointer leads into the track array, so do not hold it across a change to that array.
    static SpineAnimationTrack* Track0(SpineModelComponent* c)
    {
        return c->m_AnimationTracks.Empty() ? 0 : &c->m_AnimationTracks[0];
    }

    static spTrackEntry* MasterTrack0(const AnimationGroup* group)
    {
        const spAnimationState* state = group->m_MasterState;
        return state && state->tracksCount > 0 ? state->tracks[0] : 0;
    }

    // The flag makes repeated calls harmless. CatchUp calls this each time it adjusts the speed;
    // if a scale of 1.0 had already been raised to 2.0, saving again would overwrite the 1.0 and
    // the true speed would be lost.
    static void SaveTimeScales(SpineModelComponent* c)
    {
        if (c->m_Flags & SPINE_FLAG_TIME_SCALES_SAVED)
            return;
        for (uint32_t i = 0; i < c->m_AnimationTracks.Size(); ++i)
            if (c->m_AnimationTracks[i].m_AnimationInstance)
                c->m_AnimationTracks[i].m_SavedTimeScale = c->m_AnimationTracks[i].m_AnimationInstance->timeScale;
        c->m_Flags |= SPINE_FLAG_TIME_SCALES_SAVED;
    }

    static void RestoreTimeScales(SpineModelComponent* c)
    {
        for (uint32_t i = 0; i < c->m_AnimationTracks.Size(); ++i)
            if (c->m_AnimationTracks[i].m_AnimationInstance)
                c->m_AnimationTracks[i].m_AnimationInstance->timeScale = c->m_AnimationTracks[i].m_SavedTimeScale;
        c->m_Flags &= ~SPINE_FLAG_TIME_SCALES_SAVED;
    }

    // Leaves the saved flag set, unlike RestoreTimeScales, so the saved values stay in force for
    // when the component later leaves the group.
    static void RestoreTrack0TimeScale(SpineModelComponent* c)
    {
        SpineAnimationTrack* t = Track0(c);
        if ((c->m_Flags & SPINE_FLAG_TIME_SCALES_SAVED) && t && t->m_AnimationInstance)
            t->m_AnimationInstance->timeScale = t->m_SavedTimeScale;
    }

    static uint8_t HasListener(const SpineModelComponent* c)
    {
        return (c->m_Flags & SPINE_FLAG_HAS_LISTENER) ? 1 : 0;
    }

    static uint8_t AnyMemberListens(const AnimationGroup* group)
    {
        for (uint32_t i = 0; i < group->m_Members.Size(); ++i)
            if (HasListener(group->m_Members[i]))
                return 1;
        return 0;
    }

    // One member listens itself; more share the group listener.
    static void SetMasterListener(AnimationGroup* group)
    {
        if (!group->m_MasterState)
            return;
        spAnimationState* state = group->m_MasterState;
        const uint32_t n = group->m_Members.Size();
        // With a single member, userData is that component itself, and SpineEventListener is
        // called without the detour through the group. The pointer goes stale when the membership
        // changes, so Join and RemoveComponentFromGroup both come back here after changing the
        // list.
        if (n == 0)
        {
            state->listener = 0;
            state->userData = 0;
        }
        else if (n == 1)
        {
            state->listener = SpineEventListener;
            state->userData = group->m_Members[0];
        }
        else
        {
            state->listener = GroupEventListener;
            state->userData = group;
        }
    }

    static void UpdateGroupListener(AnimationGroup* group)
    {
        if (!group->m_MasterState)
            return;
        // Counted afresh, because the flag is one value for the whole group: when a listening
        // member leaves, only a walk shows whether another still listens.
        group->m_HasListeners = AnyMemberListens(group);
        SetMasterListener(group);
    }

    // Starts the master from the component's own track entry, including its trackTime, so a group
    // founded in the middle of an animation goes on from that point instead of from the start. The
    // time scale is copied too, so a catch-up speed must be undone before the call.
    void SetupGroupMasterAnimation(AnimationGroup* group, SpineModelComponent* component)
    {
        SpineAnimationTrack* t = Track0(component);
        if (!group->m_MasterState || !t || !t->m_AnimationInstance)
            return;
        spTrackEntry* from = t->m_AnimationInstance;
        spTrackEntry* e = spAnimationState_setAnimation(group->m_MasterState, 0, from->animation, IsLooping(t->m_Playback));
        if (e)
        {
            e->timeScale = from->timeScale;
            e->reverse = IsReverse(t->m_Playback) ? -1 : 0;
            e->mixDuration = from->mixDuration;
            e->trackTime = from->trackTime;
            e->mixBlend = from->mixBlend;
        }
        group->m_VerticesDirty = 1;
    }

    void RestartSoleGroupMaster(SpineModelComponent* component)
    {
        AnimationGroup* group = component->m_AnimationGroup;
        const SpineAnimationTrack* t = Track0(component);
        // With more members a restart would throw the others back to this component's time, so it
        // is done only for a group of one that still plays the same animation.
        if (group && t && group->m_Members.Size() == 1 && t->m_AnimationId == group->m_AnimationId)
            SetupGroupMasterAnimation(group, component);
    }

    // Also takes a half-built group from CreateGroup, hence the null checks. It touches neither
    // the table nor the members: the caller must remove the key and clear the back-pointers.
    static void DestroyGroup(AnimationGroup* group)
    {
        if (group->m_MasterState)
            spAnimationState_dispose(group->m_MasterState);
        if (group->m_MasterSkeleton)
            spSkeleton_dispose(group->m_MasterSkeleton);
        delete group;
    }

    // The track must have an animation instance, as its mix blend is read. The group returned has
    // no members, is not yet in the table and its master plays nothing; null means that a spine
    // object could not be created.
    static AnimationGroup* CreateGroup(uint64_t key, SpineSceneResource* scene, const SpineAnimationTrack& track)
    {
        AnimationGroup* group = new AnimationGroup();
        group->m_Key = key;
        group->m_Scene = scene;
        group->m_AnimationId = track.m_AnimationId;
        group->m_Playback = track.m_Playback;
        group->m_MixMode = MixMode(track.m_AnimationInstance->mixBlend);
        group->m_Vertices.SetCapacity(512);
        group->m_Indices.SetCapacity(768);
        group->m_DrawDescs.SetCapacity(32);
        group->m_VerticesDirty = 1;
        group->m_BoundsDirty = 1;
        group->m_MasterSkeleton = spSkeleton_create(scene->m_Skeleton);
        if (!group->m_MasterSkeleton)
        {
            dmLogError("Failed to create master skeleton for animation group");
            DestroyGroup(group);
            return 0;
        }
        group->m_MasterState = spAnimationState_create(scene->m_AnimationStateData);
        if (!group->m_MasterState)
        {
            dmLogError("Failed to create master animation state for animation group");
            DestroyGroup(group);
            return 0;
        }
        group->m_Members.SetCapacity(16);
        return group;
    }

    static void InsertGroup(SpineModelWorld* world, AnimationGroup* group)
    {
        dmHashTable64<AnimationGroup*>& table = world->m_AnimationGroups;
        if (table.Full())
        {
            const uint32_t n = table.Size();
            dmLogWarning("[AnimInstancing] Hash table full (%d groups), expanding to %d", (int)n, (int)(2 * n));
            // The first argument is the number of buckets, the second the number of entries. A
            // full table of 64 groups grows to 256 buckets and room for 128.
            table.SetCapacity(4 * n, 2 * n);
        }
        table.Put(group->m_Key, group);
    }

    static void Join(AnimationGroup* group, SpineModelComponent* c)
    {
        // For a component that was catching up the scales are already saved, and this call changes
        // nothing.
        SaveTimeScales(c);
        // A dmArray does not grow on Push, so room is made first. Doubling, 16 to 32 to 64, keeps
        // the copying linear over a growing crowd.
        if (group->m_Members.Full())
        {
            const uint32_t cap = group->m_Members.Capacity();
            group->m_Members.SetCapacity(cap < 8 ? 16 : 2 * cap);
        }
        group->m_Members.Push(c);
        c->m_WorldVertices.SetSize(0);
        c->m_AnimationGroup = group;
        group->m_PendingErase = 0;
        // No walk over the members: a crowd joins in linear time.
        if (group->m_MasterState)
            group->m_HasListeners |= HasListener(c);
        SetMasterListener(group);
        group->m_Active = 1;
    }

    // Gives the member's own skeleton the master's bones, both local and world values, and its
    // slot colours and attachments. Without this a model leaving the group would jump back to the
    // last pose it computed alone. Nothing is copied before the group's first pose, when the
    // master has none to give.
    void TakeGroupPose(SpineModelComponent* component)
    {
        const AnimationGroup* group = component->m_AnimationGroup;
        spSkeleton* member = component->m_SkeletonInstance;
        if (!group || !group->m_Posed || !member)
            return;
        const spSkeleton* master = group->m_MasterSkeleton;
        // Bones are matched by index, which only makes sense between skeletons with the same
        // number of bones.
        if (member->bonesCount != master->bonesCount)
            return;
        for (int i = 0; i < master->bonesCount; ++i)
        {
            const spBone* from = master->bones[i];
            spBone* to = member->bones[i];
            to->x = from->x; to->y = from->y; to->rotation = from->rotation;
            to->scaleX = from->scaleX; to->scaleY = from->scaleY;
            to->shearX = from->shearX; to->shearY = from->shearY;
            to->appliedX = from->appliedX; to->appliedY = from->appliedY; to->appliedRotation = from->appliedRotation;
            to->appliedScaleX = from->appliedScaleX; to->appliedScaleY = from->appliedScaleY;
            to->appliedShearX = from->appliedShearX; to->appliedShearY = from->appliedShearY;
            to->a = from->a; to->b = from->b; to->worldX = from->worldX;
            to->c = from->c; to->d = from->d; to->worldY = from->worldY;
        }
        const int slots = master->slotsCount < member->slotsCount ? master->slotsCount : member->slotsCount;
        for (int i = 0; i < slots; ++i)
        {
            member->slots[i]->color = master->slots[i]->color;
            member->slots[i]->attachment = master->slots[i]->attachment;
        }
        component->m_Flags |= SPINE_FLAG_BOUNDS_DIRTY;
    }

    void RemoveComponentFromGroup(SpineModelComponent* component)
    {
        AnimationGroup* group = component->m_AnimationGroup;
        if (!group)
            return;
        // Must come before the back-pointer is cleared, since TakeGroupPose finds the master
        // through it.
        TakeGroupPose(component);
        if (component->m_Flags & SPINE_FLAG_TIME_SCALES_SAVED)
            RestoreTimeScales(component);
        dmArray<SpineModelComponent*>& members = group->m_Members;
        for (uint32_t i = 0; i < members.Size(); ++i)
        {
            if (members[i] == component)
            {
                // EraseSwap moves the last member into this place, so the order of members is not
                // stable. The loop ends here and cannot miss the moved one.
                members.EraseSwap(i);
                component->m_AnimationGroup = 0;
                UpdateGroupListener(group);
                return;
            }
        }
        dmLogWarning("[AnimInstancing] RemoveComponentFromGroup: component %p not found in group '%s' - clearing stale back-pointer",
                     (void*)component, dmHashReverseSafe64(group->m_AnimationId));
        component->m_AnimationGroup = 0;
    }

    void EraseGroupIfEmpty(SpineModelWorld* world, AnimationGroup* group)
    {
        if (!group || !group->m_Members.Empty() || group->m_PendingErase)
            return;
        // During an update the group is queued instead of freed, because other code may still hold
        // its pointer, such as the list UpdateAnimationGroups is walking.
        if (world->m_UpdateDepth)
        {
            group->m_PendingErase = 1;
            if (world->m_GroupsPendingErase.Full())
                world->m_GroupsPendingErase.OffsetCapacity(16);
            world->m_GroupsPendingErase.Push(group);
            return;
        }
        world->m_AnimationGroups.Erase(group->m_Key);
        DestroyGroup(group);
    }

    void LeaveAnimationGroup(SpineModelWorld* world, SpineModelComponent* component)
    {
        AnimationGroup* group = component->m_AnimationGroup;
        if (!group)
            return;
        // This call sets the component's group pointer to null, which is why the group was read
        // into a local first.
        RemoveComponentFromGroup(component);
        EraseGroupIfEmpty(world, group);
    }

    // Frees without looking at m_UpdateDepth, so call it once no walk over the groups is in
    // progress. A group that has gained members since it was queued is kept, and its mark is
    // cleared so that it is updated again.
    void ErasePendingGroups(SpineModelWorld* world)
    {
        for (uint32_t i = 0; i < world->m_GroupsPendingErase.Size(); ++i)
        {
            AnimationGroup* group = world->m_GroupsPendingErase[i];
            if (group->m_Members.Empty())
            {
                world->m_AnimationGroups.Erase(group->m_Key);
                DestroyGroup(group);
            }
            else
            {
                group->m_PendingErase = 0;
            }
        }
        world->m_GroupsPendingErase.SetSize(0);
    }

    static void CollectGroup(dmArray<AnimationGroup*>* out, const uint64_t*, AnimationGroup** group)
    {
        // The capacity goes 0, 16, 48, 112, so it more than doubles each time.
        if (out->Full())
            out->OffsetCapacity(out->Capacity() + 16);
        out->Push(*group);
    }

    // The groups in table order; a copy, so that the walk may change the table.
    static void ListGroups(SpineModelWorld* world, dmArray<AnimationGroup*>& out)
    {
        out.SetSize(0);
        world->m_AnimationGroups.Iterate(CollectGroup, &out);
    }

    // Members must still exist, since their back-pointers are cleared. They get neither the pose
    // nor their time scales back, unlike in LeaveAnimationGroup.
    void DestroyAnimationGroups(SpineModelWorld* world)
    {
        dmArray<AnimationGroup*> groups;
        ListGroups(world, groups);
        for (uint32_t i = 0; i < groups.Size(); ++i)
        {
            for (uint32_t m = 0; m < groups[i]->m_Members.Size(); ++m)
                groups[i]->m_Members[m]->m_AnimationGroup = 0;
            DestroyGroup(groups[i]);
        }
        world->m_AnimationGroups.Clear();
        world->m_GroupsPendingErase.SetSize(0);
    }

    // The scene is only compared by address, never read. Members leave through
    // RemoveComponentFromGroup while the master still exists, so they keep its pose and continue
    // alone. Groups are freed at once, even during an update, so do not call this from inside a
    // walk over the groups.
    void DropAnimationGroupsOfScene(SpineModelWorld* world, const void* scene)
    {
        dmArray<AnimationGroup*> groups;
        ListGroups(world, groups);
        for (uint32_t i = 0; i < groups.Size(); ++i)
        {
            AnimationGroup* group = groups[i];
            if ((const void*)group->m_Scene != scene)
                continue;
            while (!group->m_Members.Empty())
                RemoveComponentFromGroup(group->m_Members.Back());
            dmArray<AnimationGroup*>& pending = world->m_GroupsPendingErase;
            // EraseSwap puts the last entry at p, so p is stepped back to look at that entry too.
            // At p = 0 the unsigned value wraps around and the loop's increment brings it back to
            // 0.
            for (uint32_t p = 0; p < pending.Size(); ++p)
                if (pending[p] == group)
                    pending.EraseSwap(p--);
            world->m_AnimationGroups.Erase(group->m_Key);
            DestroyGroup(group);
        }
    }

    static void ClearActive(void*, const uint64_t*, AnimationGroup** group)
    {
        (*group)->m_Active = 0;
    }

    // Call this before the components are assigned. A group that no member marks again is then
    // left standing by UpdateAnimationGroups.
    void BeginGroupFrame(SpineModelWorld* world)
    {
        world->m_AnimationGroups.Iterate(ClearActive, (void*)0);
    }

    // A shared pose fits only a component whose result depends on nothing but track 0. IK targets
    // belong to one model, an alpha other than exactly 1 blends differently, and a further track
    // with alpha above 0 would add to the pose. A further track at alpha 0 does no harm.
    static bool IsEligible(SpineModelComponent* c)
    {
        if (!g_AnimationInstancing || !(c->m_Flags & SPINE_FLAG_ALLOW_INSTANCING))
            return false;
        if (!c->m_IKTargets.Empty() || !c->m_IKTargetPositions.Empty())
            return false;
        const SpineAnimationTrack* t = Track0(c);
        if (!t || !t->m_AnimationInstance || t->m_AnimationInstance->alpha != 1.0f)
            return false;
        for (uint32_t i = 1; i < c->m_AnimationTracks.Size(); ++i)
            if (c->m_AnimationTracks[i].m_AnimationInstance && c->m_AnimationTracks[i].m_AnimationInstance->alpha > 0.0f)
                return false;
        return true;
    }

    static void LeaveWhenIneligible(SpineModelWorld* world, SpineModelComponent* c)
    {
        AnimationGroup* group = c->m_AnimationGroup;
        if (group)
        {
            // Continue seamlessly alone from the master's time.
            SpineAnimationTrack* t = Track0(c);
            spTrackEntry* master = MasterTrack0(group);
            // The time has to be read before leaving: when this is the last member,
            // LeaveAnimationGroup may free the master.
            if (t && t->m_AnimationId == group->m_AnimationId && t->m_AnimationInstance && master)
                t->m_AnimationInstance->trackTime = master->trackTime;
            LeaveAnimationGroup(world, c);
        }
        else if (c->m_Flags & SPINE_FLAG_TIME_SCALES_SAVED)
        {
            // No group but saved scales means the component was still catching up; it gets its
            // normal speed back.
            RestoreTimeScales(c);
        }
    }

    static bool IsMixing(const spTrackEntry* e)
    {
        return e->mixingFrom && e->mixDuration > 0.0f && e->mixTime < e->mixDuration;
    }

    // Whether the component is in step with the group's master; when not,
    // speeds it up or slows it down towards it.
    static bool CatchUp(AnimationGroup* group, SpineModelComponent* c, float dt)
    {
        SpineAnimationTrack* t = Track0(c);
        spTrackEntry* master = MasterTrack0(group);
        if (!master)
            return true;
        float diff = master->trackTime - t->m_AnimationInstance->trackTime;
        const float duration = t->m_AnimationInstance->animationEnd - t->m_AnimationInstance->animationStart;
        if (IsLooping(t->m_Playback) && duration > 0.0f)
        {
            // Track time keeps growing over the loops, so only the difference within one loop
            // counts, and the shorter way round is taken. With duration 2, master 1.9 and member
            // 0.1, the difference 1.8 becomes -0.2: the member is slightly ahead and is slowed
            // down. fmodf keeps the sign, hence both corrections.
            diff = fmodf(diff, duration);
            if (diff > duration * 0.5f)
                diff -= duration;
            if (diff < duration * -0.5f)
                diff += duration;
        }
        const float master_scale = master->timeScale;
        // Less than one frame of master time counts as in step. At 60 frames per second and scale
        // 1 that is about 0.017 seconds.
        if (fabsf(diff) < dt * master_scale)
            return true;
        SaveTimeScales(c);
        // Double speed closes a gap of 0.5 seconds in about 0.5 seconds; half speed lets the
        // master make up 0.2 seconds in about 0.4. An animation without length has nothing to
        // chase and just takes the master's speed.
        if (duration <= 0.0f)
            t->m_AnimationInstance->timeScale = master_scale;
        else
            t->m_AnimationInstance->timeScale = master_scale * (diff > 0.0f ? 2.0f : 0.5f);
        return false;
    }

    // Whether the group is the one the key of these inputs finds, without
    // hashing them: a member staying in its group costs no lookup.
    static bool IsKeyOf(const AnimationGroup* group, const spSkeletonData* data, const SpineAnimationTrack& t)
    {
        return group && group->m_MasterSkeleton->data == data && group->m_AnimationId == t.m_AnimationId &&
               group->m_Playback == t.m_Playback && group->m_MixMode == MixMode(t.m_AnimationInstance->mixBlend);
    }

    // Run for a component after BeginGroupFrame and before UpdateAnimationGroups. It ends with the
    // component in the group for its track 0, or playing alone while it is ineligible, mixing or
    // catching up; the latter two are tried again on the next call.
    void AssignAnimationGroup(SpineModelWorld* world, SpineModelComponent* c, float dt)
    {
        if (!IsEligible(c))
        {
            LeaveWhenIneligible(world, c);
            return;
        }
        SpineAnimationTrack* t = Track0(c);
        SpineSceneResource* scene = GetSpineScene(c);
        if (IsKeyOf(c->m_AnimationGroup, scene->m_Skeleton, *t))
        {
            c->m_AnimationGroup->m_Active = 1;
            return;
        }
        const uint64_t key = AnimationGroupKey(scene->m_Skeleton, t->m_AnimationId, t->m_Playback, t->m_AnimationInstance->mixBlend);
        AnimationGroup** found = world->m_AnimationGroups.Get(key);
        AnimationGroup* group = found ? *found : 0;
        if (!group)
        {
            group = CreateGroup(key, scene, *t);
            if (!group)
                return;
            InsertGroup(world, group);
        }
        if (c->m_AnimationGroup == group)
        {
            group->m_Active = 1;
            return;
        }
        if (c->m_AnimationGroup)
            LeaveAnimationGroup(world, c);
        // A running crossfade depends on the animation this component came from, which the master
        // does not know. The group may have been created just above, so it is dropped again if
        // nobody is in it.
        if (IsMixing(t->m_AnimationInstance))
        {
            EraseGroupIfEmpty(world, group);
            return;
        }
        if (group->m_Members.Empty())
        {
            // The first member sets the master's time and speed. Its own scale is restored first,
            // or the whole group would run at a catch-up speed of 2.0 or 0.5.
            RestoreTrack0TimeScale(c);
            SetupGroupMasterAnimation(group, c);
        }
        else if (!MasterTrack0(group))
        {
            RestoreTrack0TimeScale(c);
        }
        else if (CatchUp(group, c, dt))
        {
            RestoreTrack0TimeScale(c);
        }
        else
        {
            // Not in step yet: the component plays alone at the adjusted speed.
            return;
        }
        Join(group, c);
    }

    static bool MemberNeedsPose(const SpineModelComponent* c, uint32_t frame)
    {
        return IsLiveAndVisible(c) && !LodSkipsComponent(c, frame);
    }

    // Time always advances, but the skeleton is posed only when at least one member is visible and
    // not skipped by LOD. One such member is enough to refresh the pose for all. Clearing m_Active
    // keeps a second pass in the same frame from advancing the group twice.
    static void UpdateGroup(AnimationGroup* group, float dt, uint32_t frame)
    {
        spAnimationState_update(group->m_MasterState, dt);
        group->m_AccumulatedTime += dt;
        group->m_Active = 0;
        bool pose_needed = false;
        for (uint32_t i = 0; i < group->m_Members.Size() && !pose_needed; ++i)
            pose_needed = MemberNeedsPose(group->m_Members[i], frame);
        // The very first pose is never skipped, so m_Posed guarantees that the master holds a
        // computed pose.
        if (!pose_needed && group->m_Posed)
        {
            // Members may have gained listeners since they joined.
            group->m_HasListeners = AnyMemberListens(group);
            // Spine raises its animation events while a state is applied, so a group with
            // listeners applies it even when nobody needs the pose. World transforms are left out,
            // and nothing is marked dirty.
            if (group->m_HasListeners)
                spAnimationState_apply(group->m_MasterState, group->m_MasterSkeleton);
            return;
        }
        spAnimationState_apply(group->m_MasterState, group->m_MasterSkeleton);
        spSkeleton_update(group->m_MasterSkeleton, dt);
        spSkeleton_updateWorldTransform(group->m_MasterSkeleton, SP_PHYSICS_UPDATE);
        group->m_VerticesDirty = 1;
        group->m_BoundsDirty = 1;
        group->m_Posed = 1;
    }

    void UpdateAnimationGroups(SpineModelWorld* world, float dt)
    {
        // Static only to reuse the storage. A nested call would refill the list being walked, so
        // this must not be called from an animation callback.
        static dmArray<AnimationGroup*> groups;
        ListGroups(world, groups);
        for (uint32_t i = 0; i < groups.Size(); ++i)
        {
            AnimationGroup* group = groups[i];
            // Checked group by group, not beforehand, because callbacks from an earlier group may
            // have emptied or queued this one.
            if (group->m_Active && !group->m_PendingErase && !group->m_Members.Empty())
                UpdateGroup(group, dt, world->m_FrameCounter);
        }
    }

    void GroupEventListener(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event)
    {
        AnimationGroup* group = (AnimationGroup*)state->userData;
        if (!group || (type != SP_ANIMATION_COMPLETE && type != SP_ANIMATION_EVENT))
            return;
        // An animation being faded out by its successor does not report completion.
        if (type == SP_ANIMATION_COMPLETE && entry->mixingTo)
            return;
        // Callbacks may change the membership.
        dmArray<SpineModelComponent*> members;
        members.SetCapacity(group->m_Members.Size());
        members.PushArray(group->m_Members.Begin(), group->m_Members.Size());
        for (uint32_t i = 0; i < members.Size(); ++i)
        {
            SpineModelComponent* member = members[i];
            if (type == SP_ANIMATION_EVENT)
            {
                SendSpineEvent(member, entry, event);
                continue;
            }
            // Each member is judged by its own track's playback; looping ones get no done message,
            // though the master completes every round.
            const uint32_t track = (uint32_t)entry->trackIndex;
            if (track < member->m_AnimationTracks.Size() && !IsLooping(member->m_AnimationTracks[track].m_Playback))
                SendAnimationDone(member, entry);
        }
    }

    void CompSpineModelFillInstancingStats(SpineModelWorld* world, lua_State* L, int table_index)
    {
        // A relative index would point elsewhere once something is pushed, so it is made absolute:
        // -1 with three values on the stack becomes 3.
        const int table = table_index < 0 ? lua_gettop(L) + table_index + 1 : table_index;
        dmArray<AnimationGroup*> groups;
        ListGroups(world, groups);
        lua_createtable(L, (int)groups.Size(), 0);
        uint32_t instanced = 0;
        for (uint32_t i = 0; i < groups.Size(); ++i)
        {
            const AnimationGroup* g = groups[i];
            lua_createtable(L, 0, 3);
            dmScript::SetField(L, "anim", dmHashReverseSafe64(g->m_AnimationId));
            dmScript::SetField(L, "size", g->m_Members.Size());
            dmScript::SetField(L, "playback", g->m_Playback);
            lua_rawseti(L, -2, (int)i + 1);
            instanced += g->m_Members.Size();
        }
        lua_setfield(L, table, "groups");
        uint32_t solo = 0, visible = 0, live = 0;
        const dmArray<SpineModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            const SpineModelComponent* c = components[i];
            if (!IsLive(c))
                continue;
            ++live;
            // Solo, visible and culled count live components only, whereas the instanced count
            // takes every group member. Instanced plus solo can therefore exceed the number of
            // live components.
            solo += c->m_AnimationGroup ? 0 : 1;
            visible += (c->m_Flags & SPINE_FLAG_VISIBLE) ? 1 : 0;
        }
        lua_pushvalue(L, table);
        dmScript::SetField(L, "instancing_enabled", g_AnimationInstancing);
        dmScript::SetField(L, "group_count", world->m_AnimationGroups.Size());
        dmScript::SetField(L, "instanced_count", instanced);
        dmScript::SetField(L, "solo_count", solo);
        dmScript::SetField(L, "visible_count", visible);
        dmScript::SetField(L, "culled_count", live - visible);
        dmScript::SetField(L, "lod_level", g_AnimationLod);
        lua_pop(L, 1);
    }
}
