// Operations on one spine node: playback per track, cursor and rate,
// bones, skins, slots and attachments, physics nudges and IK targets.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include "gui_spine_node.h"

#include <math.h>

#include <dlib/log.h>
#include <script/script.h>

#include "res_spine.h"
#include "spine/Constraints.h"
#include "spine/Skeleton.h"

namespace dmSpine
{
    // A node that shows a spine scene, else null.
    static InternalGuiNode* GetLiveNode(dmGui::HScene scene, dmGui::HNode handle)
    {
        InternalGuiNode* node = GetGuiNode(scene, handle);
        // All three pointers are needed, because callers go on to use the scene's maps, the
        // skeleton and the animation state without testing them again. Queries that read just the
        // node record call GetGuiNode directly and so also work without a scene.
        return node && node->m_SpineScene && node->m_SkeletonInstance && node->m_AnimationStateInstance ? node : 0;
    }

    static GuiSpineAnimationTrack* GetTrack(InternalGuiNode* node, int32_t track)
    {
        // The lower bound must be tested by itself: track 0 would pass the size test and then
        // index the element before the first.
        if (track < 1 || (uint32_t)track > node->m_AnimationTracks.Size())
            return 0;
        return &node->m_AnimationTracks[track - 1];
    }

    static bool IsLoop(dmGui::Playback playback)
    {
        // The once modes and the none mode give false, so the runtime does not repeat them.
        return playback == dmGui::PLAYBACK_LOOP_FORWARD || playback == dmGui::PLAYBACK_LOOP_BACKWARD ||
               playback == dmGui::PLAYBACK_LOOP_PINGPONG;
    }

    bool PlayAnimation(dmGui::HScene scene, dmGui::HNode handle, HashValue64 animation_id, dmGui::Playback playback,
                       float blend_duration, float offset, float playback_rate, int32_t track, dmScript::LuaCallbackInfo* callback)
    {
        // On a false return the callback has not been stored, so the caller still holds it. The
        // checks all come before the first change to the tracks, so a refused call leaves the
        // current animation playing.
        InternalGuiNode* node = GetLiveNode(scene, handle);
        if (!node)
            return false;
        SpineSceneResource* resource = node->m_SpineScene;
        // The map gives an index into the animations of the skeleton data. It is checked against
        // the count below before it is used.
        const uint32_t* index = resource->m_AnimationNameToIndex.Get(animation_id);
        if (!index)
        {
            dmLogError("No animation '%s' found", dmHashReverseSafe64(animation_id));
            return false;
        }
        const uint32_t count = (uint32_t)resource->m_Skeleton->animationsCount;
        if (*index >= count)
        {
            dmLogError("Animation index %u is too large. Number of animations are %u", *index, count);
            return false;
        }
        // The runtime refuses tracks at or above its cap: no filler tracks are made for them.
        if (track < 1 || track > SP_MAX_TRACKS)
        {
            dmLogError("Invalid track index %d", track);
            return false;
        }
        // The runtime and the array count tracks from 0, the gui functions from 1.
        const uint32_t i = (uint32_t)(track - 1);
        dmArray<GuiSpineAnimationTrack>& tracks = node->m_AnimationTracks;
        // Push does not grow a dmArray, so room is made first, with some to spare. Track 1 on an
        // empty array sets the capacity to 4; track 5 then has i = 4, which is not below 4, and
        // sets it to 8.
        if (i >= tracks.Capacity())
            tracks.SetCapacity((uint32_t)track + 3);
        // Fills every gap up to and including element i. With one track present, playing track 4
        // pushes three elements, of which the last is the one used below.
        while (tracks.Size() <= i)
        {
            // The null entry and id 0 make the queries answer as for a track that plays nothing.
            GuiSpineAnimationTrack filler = {0, 0, dmGui::PLAYBACK_LOOP_FORWARD, 0, 0};
            tracks.Push(filler);
        }
        // The old callback is dealt with before the new one overwrites its pointer below.
        ClearTrackCallback(node, &tracks[i]);
        spAnimation* animation = resource->m_Skeleton->animations[*index];
        // Setting an animation can raise events, and so run listeners, before it returns.
        spTrackEntry* entry = spAnimationState_setAnimation(node->m_AnimationStateInstance, (int)i, animation, IsLoop(playback));
        // A replaced entry that never ran is disposed at once and clears the track.
        GuiSpineAnimationTrack& t = tracks[i];
        // The record is filled after the runtime call and through a freshly taken reference.
        // Filled earlier, it could be wiped when the replaced entry is disposed of.
        t.m_AnimationId = animation_id;
        t.m_AnimationInstance = entry;
        t.m_Playback = playback;
        t.m_CallbackInfo = callback;
        ++t.m_PlayCount;
        if (!entry)
            return true;
        entry->timeScale = playback_rate;
        // Ping-pong is not reversed here; it starts forward with the loop flag set.
        entry->reverse = playback == dmGui::PLAYBACK_ONCE_BACKWARD || playback == dmGui::PLAYBACK_LOOP_BACKWARD;
        // Overrides the mix time that the runtime took from its own mix settings when it made the
        // entry.
        entry->mixDuration = blend_duration;
        // The offset is in seconds and is held within the animation's range. For a range of 0 to
        // 2, an offset of 5 starts at 2 and an offset of -1 starts at 0.
        float time = offset;
        if (time < entry->animationStart)
            time = entry->animationStart;
        if (time > entry->animationEnd)
            time = entry->animationEnd;
        entry->trackTime = time;
        return true;
    }

    static void CancelTrack(InternalGuiNode* node, uint32_t i)
    {
        // A filler or an already cancelled track has no entry and is left alone, so cancelling
        // twice does no harm.
        GuiSpineAnimationTrack& track = node->m_AnimationTracks[i];
        if (!track.m_AnimationInstance)
            return;
        // The track index is read from the entry before the clear, since the entry may be disposed
        // of during the call. Events can run listeners here too, so the record is indexed anew
        // afterwards instead of through the reference above.
        spAnimationState_clearTrack(node->m_AnimationStateInstance, track.m_AnimationInstance->trackIndex);
        ClearTrackCallback(node, &node->m_AnimationTracks[i]);
        // Without this, cursor and rate calls would reach an entry that the runtime has let go.
        // The play count is left as it is.
        node->m_AnimationTracks[i].m_AnimationInstance = 0;
        node->m_AnimationTracks[i].m_AnimationId = 0;
    }

    bool CancelAnimation(dmGui::HScene scene, dmGui::HNode handle)
    {
        InternalGuiNode* node = GetLiveNode(scene, handle);
        if (!node)
            return false;
        // Fillers are visited as well, and CancelTrack skips them.
        for (uint32_t i = 0; i < node->m_AnimationTracks.Size(); ++i)
            CancelTrack(node, i);
        return true;
    }

    bool CancelAnimation(dmGui::HScene scene, dmGui::HNode handle, int32_t track)
    {
        InternalGuiNode* node = GetLiveNode(scene, handle);
        if (!node)
            return false;
        // GetTrack serves as the range check, so the cast and the index inside CancelTrack are
        // valid.
        if (GetTrack(node, track))
            CancelTrack(node, (uint32_t)(track - 1));
        return true;
    }

    HashValue64 GetAnimation(dmGui::HScene scene, dmGui::HNode handle, int32_t track)
    {
        InternalGuiNode* node = GetGuiNode(scene, handle);
        GuiSpineAnimationTrack* t = node ? GetTrack(node, track) : 0;
        // Gives 0 for a missing node, a track out of range, a filler and a cancelled track alike.
        return t ? t->m_AnimationId : 0;
    }

    static spTrackEntry* GetEntry(dmGui::HScene scene, dmGui::HNode handle, int32_t track)
    {
        InternalGuiNode* node = GetGuiNode(scene, handle);
        GuiSpineAnimationTrack* t = node ? GetTrack(node, track) : 0;
        // The common way to the runtime entry for the cursor and rate functions. Null covers both
        // an unknown track and one that plays nothing, so callers need one test.
        return t ? t->m_AnimationInstance : 0;
    }

    bool SetCursor(dmGui::HScene scene, dmGui::HNode handle, float cursor, int32_t track)
    {
        spTrackEntry* entry = GetEntry(scene, handle, track);
        if (!entry)
            return false;
        // Adding 1 wraps cursors from -1 up to 0 round to the end of the animation. For a
        // two-second animation, -0.25 becomes 0.75 and gives time 1.5; 0.25 becomes 1.25, keeps
        // the fraction 0.25 and gives 0.5; 1.0 wraps to 0 and gives the start.
        const float x = cursor + 1.0f;
        const float f = x - truncf(x);
        entry->trackTime = f * (entry->animationEnd - entry->animationStart);
        return true;
    }

    float GetCursor(dmGui::HScene scene, dmGui::HNode handle, int32_t track)
    {
        spTrackEntry* entry = GetEntry(scene, handle, track);
        if (!entry)
            return 0.0f;
        const float d = entry->animationEnd - entry->animationStart;
        // An animation of zero length would otherwise divide by zero and return NaN.
        if (d == 0.0f)
            return 0.0f;
        // Track time keeps growing while an animation loops, so whole rounds are taken off first.
        // With a length of 2, a track time of 2.5 leaves 0.5 and gives 0.25.
        return fmodf(entry->trackTime, d) / d;
    }

    bool SetPlaybackRate(dmGui::HScene scene, dmGui::HNode handle, float rate, int32_t track)
    {
        spTrackEntry* entry = GetEntry(scene, handle, track);
        if (!entry)
            return false;
        // Takes effect on the entry now playing; the next PlayAnimation sets the rate from its own
        // argument.
        entry->timeScale = rate;
        return true;
    }

    float GetPlaybackRate(dmGui::HScene scene, dmGui::HNode handle, int32_t track)
    {
        spTrackEntry* entry = GetEntry(scene, handle, track);
        return entry ? entry->timeScale : 1.0f;
    }

    dmGui::HNode GetBone(dmGui::HScene scene, dmGui::HNode handle, HashValue64 bone_id)
    {
        InternalGuiNode* node = GetGuiNode(scene, handle);
        if (!node)
            return 0;
        // The lookup is put off until a bone is asked for. The bit is cleared first, so that the
        // work is done once per request.
        if (node->m_Flags & GUI_NODE_FLAG_FIND_BONES)
        {
            node->m_Flags &= ~GUI_NODE_FLAG_FIND_BONES;
            FindBones(node);
        }
        // Read after FindBones, which may have changed the arrays. It also bounds both searches,
        // so an id without a node at its index is never returned.
        const uint32_t count = node->m_BonesNodes.Size();
        for (uint32_t i = 0; i < node->m_BonesIds.Size() && i < count; ++i)
            if (node->m_BonesIds[i] == bone_id)
                return node->m_BonesNodes[i];
        // Second pass, by the hash of the bone's name, reached when no bone id matched.
        for (uint32_t i = 0; i < node->m_BonesNameHashes.Size() && i < count; ++i)
            if (node->m_BonesNameHashes[i] == bone_id)
                return node->m_BonesNodes[i];
        return 0;
    }

    // Skins

    // The skin of the id (0: the default skin); null for an unknown id.
    static spSkin* FindSkin(const InternalGuiNode* node, HashValue64 skin_id)
    {
        spSkeletonData* data = node->m_SpineScene->m_Skeleton;
        // Skeleton data may have no default skin, so id 0 can give null too, and callers treat
        // that like an unknown id.
        if (skin_id == 0)
            return data->defaultSkin;
        const uint32_t* index = node->m_SpineScene->m_SkinNameToIndex.Get(skin_id);
        if (!index || *index >= (uint32_t)data->skinsCount)
            return 0;
        return data->skins[*index];
    }

    bool SetSkin(dmGui::HScene scene, dmGui::HNode handle, HashValue64 skin_id)
    {
        InternalGuiNode* node = GetLiveNode(scene, handle);
        if (!node)
            return false;
        spSkin* skin = FindSkin(node, skin_id);
        if (!skin)
            return false;
        // The order matters: setting a skin does not by itself show its attachments in every slot,
        // so the slots are then put to their setup pose, which looks attachments up in the new
        // skin. This also drops slot colors and attachments set earlier through SetSlotColor and
        // SetAttachment.
        spSkeleton_setSkin(node->m_SkeletonInstance, skin);
        spSkeleton_setSlotsToSetupPose(node->m_SkeletonInstance);
        return true;
    }

    // The node when both skins are found, else null.
    static InternalGuiNode* FindSkinPair(dmGui::HScene scene, dmGui::HNode handle, HashValue64 a, HashValue64 b, bool log,
                                         spSkin** target, spSkin** source)
    {
        InternalGuiNode* node = GetLiveNode(scene, handle);
        if (!node)
            return 0;
        *target = FindSkin(node, a);
        *source = FindSkin(node, b);
        // Both skins are looked up before either is tested, so a call with two unknown names logs
        // both.
        if (log && !*target)
            dmLogError("No skin '%s' found", dmHashReverseSafe64(a));
        if (log && !*source)
            dmLogError("No skin '%s' found", dmHashReverseSafe64(b));
        return *target && *source ? node : 0;
    }

    bool AddSkin(dmGui::HScene scene, dmGui::HNode handle, HashValue64 skin_a, HashValue64 skin_b)
    {
        // These are set only once the node is found, so they must not be read when FindSkinPair
        // returns null.
        spSkin *target, *source;
        InternalGuiNode* node = FindSkinPair(scene, handle, skin_a, skin_b, true, &target, &source);
        if (!node)
            return false;
        // The skin belongs to the scene's skeleton data and not to this node, so other nodes that
        // show the same scene are affected too.
        spSkeletonData_addSkin(node->m_SpineScene->m_Skeleton, target, source);
        return true;
    }

    bool CopySkin(dmGui::HScene scene, dmGui::HNode handle, HashValue64 skin_a, HashValue64 skin_b)
    {
        spSkin *target, *source;
        // Unlike AddSkin, this passes false for logging, so an unknown skin shows only in the
        // return value.
        InternalGuiNode* node = FindSkinPair(scene, handle, skin_a, skin_b, false, &target, &source);
        if (!node)
            return false;
        spSkeletonData_copySkin(node->m_SpineScene->m_Skeleton, target, source);
        return true;
    }

    // Every skeleton of the data (models and GUI nodes) puts slots that
    // showed a freed attachment back to their setup attachment.
    bool ClearSkin(dmGui::HScene scene, dmGui::HNode handle, HashValue64 skin_id)
    {
        InternalGuiNode* node = GetLiveNode(scene, handle);
        if (!node)
            return false;
        spSkin* skin = FindSkin(node, skin_id);
        if (!skin)
            return false;
        spSkeletonData_clearSkin(node->m_SpineScene->m_Skeleton, skin);
        return true;
    }

    HashValue64 GetSkin(dmGui::HScene scene, dmGui::HNode handle)
    {
        InternalGuiNode* node = GetGuiNode(scene, handle);
        return node ? node->m_SkinId : 0;
    }

    // Slots and attachments

    static spSlot* FindSlot(const InternalGuiNode* node, HashValue64 slot_id)
    {
        // The index comes from the scene resource but is used on the skeleton instance, whose
        // slots are in the same order as in the data. It is therefore checked against the
        // instance's own count.
        const uint32_t* index = node->m_SpineScene->m_SlotNameToIndex.Get(slot_id);
        if (!index || *index >= (uint32_t)node->m_SkeletonInstance->slotsCount)
        {
            dmLogError("No slot named '%s'", dmHashReverseSafe64(slot_id));
            return 0;
        }
        return node->m_SkeletonInstance->slots[*index];
    }

    bool SetSlotColor(dmGui::HScene scene, dmGui::HNode handle, HashValue64 slot_id, const dmVMath::Vector4& color)
    {
        InternalGuiNode* node = GetLiveNode(scene, handle);
        spSlot* slot = node ? FindSlot(node, slot_id) : 0;
        if (!slot)
            return false;
        // The vector's x, y, z and w are red, green, blue and alpha. An animation that keys the
        // slot's color overwrites this value when it is next applied.
        spColor_setFromFloats(&slot->color, color.getX(), color.getY(), color.getZ(), color.getW());
        return true;
    }

    bool SetAttachment(dmGui::HScene scene, dmGui::HNode handle, HashValue64 slot_id, HashValue64 attachment_id)
    {
        InternalGuiNode* node = GetLiveNode(scene, handle);
        spSlot* slot = node ? FindSlot(node, slot_id) : 0;
        if (!slot)
            return false;
        // A null name tells the runtime to empty the slot, which is what attachment id 0 asks for.
        const char* name = 0;
        if (attachment_id)
        {
            // The runtime looks attachments up by name, so the hash has to be turned back into the
            // string that the resource keeps.
            const char** found = node->m_SpineScene->m_AttachmentHashToName.Get(attachment_id);
            if (!found)
            {
                dmLogError("No attachment named '%s'", dmHashReverseSafe64(attachment_id));
                return false;
            }
            name = *found;
        }
        // The name may be known to the scene and yet have no attachment for this slot in the skin;
        // the runtime then returns 0 and the slot keeps what it shows.
        return spSkeleton_setAttachment(node->m_SkeletonInstance, slot->data->name, name) == 1;
    }

    bool PhysicsTranslate(dmGui::HScene scene, dmGui::HNode handle, const dmVMath::Vector3& translation)
    {
        InternalGuiNode* node = GetLiveNode(scene, handle);
        if (!node)
            return false;
        // Moves the state of the physics constraints and not the node itself. The z part is not
        // used, since the skeleton is flat.
        spSkeleton_physicsTranslate(node->m_SkeletonInstance, translation.getX(), translation.getY());
        return true;
    }

    bool PhysicsRotate(dmGui::HScene scene, dmGui::HNode handle, const dmVMath::Vector3& center, float degrees)
    {
        InternalGuiNode* node = GetLiveNode(scene, handle);
        if (!node)
            return false;
        // The center's z is not used, and the angle is passed on in degrees.
        spSkeleton_physicsRotate(node->m_SkeletonInstance, center.getX(), center.getY(), degrees);
        return true;
    }

    // IK targets

    static spIkConstraint* FindConstraint(const InternalGuiNode* node, HashValue64 constraint_id)
    {
        // Unlike FindSlot, this logs nothing; an unknown constraint shows only as a false result
        // from the public functions.
        const uint32_t* index = node->m_SpineScene->m_IKNameToIndex.Get(constraint_id);
        if (!index || *index >= (uint32_t)node->m_SkeletonInstance->ikConstraintsCount)
            return 0;
        return node->m_SkeletonInstance->ikConstraints[*index];
    }

    static bool AddIKTarget(dmGui::HScene scene, dmGui::HNode handle, HashValue64 constraint_id, dmGui::HNode target,
                            const dmVMath::Vector3& position, bool following)
    {
        InternalGuiNode* node = GetLiveNode(scene, handle);
        spIkConstraint* constraint = node ? FindConstraint(node, constraint_id) : 0;
        if (!constraint)
            return false;
        // Only the request is recorded here; the constraint itself is not moved by this call.
        dmArray<GuiIKTarget>& targets = following ? node->m_IKTargets : node->m_IKTargetPositions;
        // Push needs free room, so a full list is widened by two elements first.
        if (targets.Full())
            targets.OffsetCapacity(2);
        // The constraint pointer is kept to spare a later lookup by id, which ties the entry to
        // the present skeleton instance.
        GuiIKTarget t = {constraint_id, constraint, target, position};
        targets.Push(t);
        return true;
    }

    bool SetIKTargetPosition(dmGui::HScene scene, dmGui::HNode handle, HashValue64 constraint_id, const dmVMath::Vector3& position)
    {
        // Handle 0 marks an entry that has no node to follow.
        return AddIKTarget(scene, handle, constraint_id, 0, position, false);
    }

    bool SetIKTarget(dmGui::HScene scene, dmGui::HNode handle, HashValue64 constraint_id, dmGui::HNode target)
    {
        // The zero vector fills the position field; the target node's handle is what this entry
        // carries.
        return AddIKTarget(scene, handle, constraint_id, target, dmVMath::Vector3(0.0f), true);
    }

    static bool EraseFirst(dmArray<GuiIKTarget>& targets, HashValue64 constraint_id)
    {
        for (uint32_t i = 0; i < targets.Size(); ++i)
        {
            if (targets[i].m_ConstraintId == constraint_id)
            {
                // The last element takes the freed place, so order is not kept: erasing the first
                // of a, b, c leaves c, b. Returning at once means the moved element need not be
                // visited.
                targets.EraseSwap(i);
                return true;
            }
        }
        return false;
    }

    bool ResetIKTarget(dmGui::HScene scene, dmGui::HNode handle, HashValue64 constraint_id)
    {
        InternalGuiNode* node = GetGuiNode(scene, handle);
        if (!node)
            return false;
        // The second list is searched only when the first held no match, so one call removes one
        // entry. GetGuiNode is enough here, because neither the skeleton nor the stored constraint
        // is touched.
        return EraseFirst(node->m_IKTargetPositions, constraint_id) || EraseFirst(node->m_IKTargets, constraint_id);
    }
}
