// The custom GUI node type "Spine": registration, the per-node callbacks,
// node setup, bone nodes, the per-frame update and the animation listener.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include "gui_spine_node.h"

#include <assert.h>
#include <stdio.h>
#include <string.h>

#include <dlib/log.h>
#include <dlib/profile.h>
#include <gamesys/components/comp_gui.h>
#include <gui/gui_ddf.h>
#include <script/script.h>

#include "res_spine.h"
#include "vorkan-spine/spine_ddf.h"
#include "spine/Constraints.h"
#include "spine/Skeleton.h"
#include "spine_vertices.h"

namespace dmSpine
{
    // Implements the "Spine" GUI node type on top of the Spine runtime. The type descriptor
    // installs callbacks; GuiCreate makes an empty record, GuiSetNodeDesc or GuiClone fills it
    // through SetupNode, GuiUpdate poses the skeleton and moves the bone nodes, and GuiGetVertices
    // turns the pose into GUI vertices. GuiSpineEventListener carries animation events to the
    // script callbacks stored per track. Teardown clears the tracks before it disposes of the
    // runtime objects, since tracks point at entries owned by the animation state.
    const uint32_t SPINE_NODE_TYPE = dmHashString32("Spine");
    // When set, GuiUpdate builds a profile scope name from the node's spine file and its playing
    // animations.
    bool g_PerInstanceProfilingEnabledGUI = false;

    // Both counters stay invalid until the node type is first created, which registers them.
    static HProfileProperty g_SpineNodeCounter = PROFILE_PROPERTY_INVALID_IDX;
    static HProfileProperty g_SpineBoneCounter = PROFILE_PROPERTY_INVALID_IDX;

    InternalGuiNode* GetGuiNode(dmGui::HScene scene, dmGui::HNode node)
    {
        // The custom data is cast without further checks, so the type test has to come first.
        // Callers get 0 for other node types.
        if (dmGui::GetNodeCustomType(scene, node) != SPINE_NODE_TYPE)
            return 0;
        return (InternalGuiNode*)dmGui::GetNodeCustomData(scene, node);
    }

    // Callbacks

    void ClearTrackCallback(InternalGuiNode* node, GuiSpineAnimationTrack* track)
    {
        dmScript::LuaCallbackInfo* callback = track->m_CallbackInfo;
        if (!callback)
            return;
        // Detached before anything is destroyed, so a second clear of the same track finds nothing
        // to do.
        track->m_CallbackInfo = 0;
        // While a callback runs, the one being cleared may be that very callback, for example when
        // the script plays a new animation on its own track. It is then queued and destroyed after
        // the outermost call returns.
        if (node->m_CallbackInvocationDepth == 0)
        {
            dmScript::DestroyCallback(callback);
            return;
        }
        if (node->m_CallbacksToDestroy.Full())
            node->m_CallbacksToDestroy.OffsetCapacity(4);
        node->m_CallbacksToDestroy.Push(callback);
    }

    // Runs at invocation depth 0, when none of the queued callbacks can still be executing.
    static void DestroyPendingCallbacks(InternalGuiNode* node)
    {
        for (uint32_t i = 0; i < node->m_CallbacksToDestroy.Size(); ++i)
            dmScript::DestroyCallback(node->m_CallbacksToDestroy[i]);
        node->m_CallbacksToDestroy.SetSize(0);
    }

    // Drops the callbacks and the track records but leaves the animation state's entries alone.
    // Events that arrive later find no track at their index and are ignored.
    void ClearTracks(InternalGuiNode* node)
    {
        for (uint32_t i = 0; i < node->m_AnimationTracks.Size(); ++i)
            ClearTrackCallback(node, &node->m_AnimationTracks[i]);
        node->m_AnimationTracks.SetSize(0);
    }

    // Carries the arguments of one callback through the user data pointer. It borrows its pointers
    // and lives on the stack of CallTrackCallback, which is long enough because the callback runs
    // synchronously.
    struct TrackEvent
    {
        InternalGuiNode* m_Node;
        const dmDDF::Descriptor* m_Descriptor;
        const char* m_Message;
    };

    // Pushes the script arguments in order: the node, the hashed message name and the message as a
    // table.
    static void PushTrackEvent(lua_State* L, void* user_data)
    {
        const TrackEvent* event = (const TrackEvent*)user_data;
        dmGui::LuaPushNode(L, event->m_Node->m_GuiScene, event->m_Node->m_GuiNode);
        dmScript::PushHash(L, dmHashString64(event->m_Descriptor->m_Name));
        dmScript::PushDDF(L, event->m_Descriptor, event->m_Message, false);
    }

    static void CallTrackCallback(InternalGuiNode* node, dmScript::LuaCallbackInfo* callback, const dmDDF::Descriptor* descriptor,
                                  const char* message)
    {
        // Calls can nest when a callback triggers another event. The depth goes 1, 2, back to 1
        // and then 0, and the queue is emptied at 0, so a callback cleared by the inner call
        // outlives the outer one.
        ++node->m_CallbackInvocationDepth;
        TrackEvent event = {node, descriptor, message};
        dmScript::InvokeCallback(callback, PushTrackEvent, &event);
        assert(node->m_CallbackInvocationDepth > 0);
        if (--node->m_CallbackInvocationDepth == 0)
            DestroyPendingCallbacks(node);
    }

    static bool IsLooping(dmGui::Playback playback)
    {
        return playback == dmGui::PLAYBACK_LOOP_FORWARD || playback == dmGui::PLAYBACK_LOOP_BACKWARD ||
               playback == dmGui::PLAYBACK_LOOP_PINGPONG;
    }

    void GuiSpineEventListener(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event)
    {
        // The pointer was stored by SetupNode, so the record must keep its address as long as the
        // animation state exists.
        InternalGuiNode* node = (InternalGuiNode*)state->userData;
        const int32_t index = entry->trackIndex;
        // Entries are numbered by the runtime, and the array may be shorter or already emptied, so
        // the index is checked before use.
        GuiSpineAnimationTrack* track =
            index >= 0 && (uint32_t)index < node->m_AnimationTracks.Size() ? &node->m_AnimationTracks[index] : 0;
        switch (type)
        {
        case SP_ANIMATION_EVENT:
        {
            if (!track || !track->m_CallbackInfo || !dmScript::IsCallbackValid(track->m_CallbackInfo))
                return;
            dmGameSystemDDF::SpineEvent message;
            // Zeroes fields that are not assigned below, so no stack content reaches the script.
            memset(&message, 0, sizeof(message));
            message.m_EventId = dmHashString64(event->data->name);
            message.m_AnimationId = dmHashString64(entry->animation->name);
            message.m_T = event->time;
            message.m_BlendWeight = 0.0f;
            // Scripts count tracks from 1 and the runtime from 0: entry index 0 is reported as
            // track 1.
            message.m_Track = index + 1;
            message.m_Integer = event->intValue;
            message.m_Float = event->floatValue;
            message.m_String = dmHashString64(event->stringValue ? event->stringValue : "");
            CallTrackCallback(node, track->m_CallbackInfo, dmGameSystemDDF::SpineEvent::m_DDFDescriptor, (const char*)&message);
            break;
        }
        case SP_ANIMATION_COMPLETE:
        {
            if (!track)
                return;
            const dmGui::Playback playback = track->m_Playback;
            // A looping animation completes at the end of each round, which is not the end of
            // playback, so it sends no done message and keeps its callback.
            if (!IsLooping(playback) && track->m_CallbackInfo && dmScript::IsCallbackValid(track->m_CallbackInfo))
            {
                dmGameSystemDDF::SpineAnimationDone message;
                message.m_AnimationId = dmHashString64(entry->animation->name);
                message.m_Playback = (uint32_t)playback;
                message.m_Track = index + 1;
                // Remembered to see whether the callback starts a new animation on this track. If
                // the count has changed, the callback now stored belongs to the new playback and
                // must not be cleared.
                const uint32_t play_count = track->m_PlayCount;
                CallTrackCallback(node, track->m_CallbackInfo, dmGameSystemDDF::SpineAnimationDone::m_DDFDescriptor,
                                  (const char*)&message);
                // The callback may have played on this track: the array may have grown.
                track = &node->m_AnimationTracks[index];
                if (track->m_PlayCount == play_count)
                    ClearTrackCallback(node, track);
            }
            // Turns the direction at the end of a round. The mode was read before the callback
            // ran, so it is that of the completed entry, even if the script has since started
            // something else on the track.
            if (playback == dmGui::PLAYBACK_ONCE_PINGPONG || playback == dmGui::PLAYBACK_LOOP_PINGPONG)
                entry->reverse = !entry->reverse;
            break;
        }
        case SP_ANIMATION_DISPOSE:
            // An entry that was replaced can be disposed after its successor has started.
            // Comparing the pointers keeps the late event from wiping the new animation's track.
            if (track && track->m_AnimationInstance == entry)
            {
                ClearTrackCallback(node, track);
                track->m_AnimationInstance = 0;
                track->m_AnimationId = 0;
            }
            break;
        default:
            break;
        }
    }

    // Bone nodes

    static void DeleteBones(InternalGuiNode* node)
    {
        // A script may have deleted a bone node already, so each handle is checked first.
        for (uint32_t i = 0; i < node->m_BonesNodes.Size(); ++i)
            if (dmGui::IsNodeValid(node->m_GuiScene, node->m_BonesNodes[i]))
                dmGui::DeleteNode(node->m_GuiScene, node->m_BonesNodes[i]);
        // The four arrays describe the same bones by index and are emptied together.
        node->m_BonesNodes.SetSize(0);
        node->m_BonesIds.SetSize(0);
        node->m_BonesNameHashes.SetSize(0);
        node->m_Bones.SetSize(0);
    }

    // Must come before bones are added: CreateBones asserts that there is room, and the find
    // functions stop silently when an array is full.
    static void ReserveBones(InternalGuiNode* node, uint32_t count)
    {
        node->m_BonesNodes.SetCapacity(count);
        node->m_BonesIds.SetCapacity(count);
        node->m_BonesNameHashes.SetCapacity(count);
        node->m_Bones.SetCapacity(count);
    }

    static void ApplyBoneTransform(dmGui::HScene scene, dmGui::HNode bone_node, const spBone* bone)
    {
        using namespace dmVMath;
        // Bone nodes are direct children of the spine node, so the bone's skeleton-space values
        // serve as their local ones. The rotation is in degrees about z.
        dmGui::SetNodeProperty(scene, bone_node, dmGui::PROPERTY_POSITION, Vector4(bone->worldX, bone->worldY, 0.0f, 0.0f));
        dmGui::SetNodeProperty(scene, bone_node, dmGui::PROPERTY_EULER, Vector4(0.0f, 0.0f, spBone_getWorldRotationX(bone), 0.0f));
        dmGui::SetNodeProperty(scene, bone_node, dmGui::PROPERTY_SCALE,
                               Vector4(spBone_getWorldScaleX(bone), spBone_getWorldScaleY(bone), 1.0f, 0.0f));
    }

    // Makes a node for the bone and then for its children, depth first. The nodes all hang under
    // the spine node, not under their parent bone, since ApplyBoneTransform writes values that
    // already include the parents. If a node can't be made it returns false, and the bones made so
    // far stay registered for DeleteBones.
    bool CreateBones(InternalGuiNode* node, dmGui::HScene scene, dmGui::HNode spine_node, spBone* bone)
    {
        using namespace dmVMath;
        dmGui::HNode bone_node =
            dmGui::NewNode(scene, Point3(bone->x, bone->y, 0.0f), Vector3(0.0f, 0.0f, 0.0f), dmGui::NODE_TYPE_BOX, 0);
        if (!bone_node)
            return false;
        char id[256];
        // Spine node "hero" and bone "arm" give "hero/arm". Longer ids are cut to 255 characters
        // before hashing.
        snprintf(id, sizeof(id), "%s/%s", node->m_Id, bone->data->name);
        const HashValue64 id_hash = dmHashString64(id);
        dmGui::SetNodeId(scene, bone_node, id_hash);
        dmGui::SetNodeAdjustMode(scene, bone_node, (dmGui::AdjustMode)node->m_AdjustMode);
        dmGui::SetNodeParent(scene, bone_node, spine_node, false);
        dmGui::SetNodeIsBone(scene, bone_node, true);
        ApplyBoneTransform(scene, bone_node, bone);

        assert(!node->m_BonesNodes.Full());
        node->m_BonesNodes.Push(bone_node);
        node->m_BonesIds.Push(id_hash);
        node->m_BonesNameHashes.Push(dmHashString64(bone->data->name));
        node->m_Bones.Push(bone);

        for (int i = 0; i < bone->childrenCount; ++i)
            if (!CreateBones(node, scene, spine_node, bone->children[i]))
                return false;
        return true;
    }

    // Collects existing bone nodes below a parent, each before its own children. Children that are
    // not bones are skipped together with what hangs under them.
    static void FindBoneNodes(InternalGuiNode* node, dmGui::HNode parent)
    {
        for (dmGui::HNode child = dmGui::GetFirstChildNode(node->m_GuiScene, parent); child;
             child = dmGui::GetNextNode(node->m_GuiScene, child))
        {
            if (!dmGui::GetNodeIsBone(node->m_GuiScene, child))
                continue;
            if (node->m_BonesNodes.Full())
                return;
            node->m_BonesNodes.Push(child);
            FindBoneNodes(node, child);
        }
    }

    // Visits bones in the order CreateBones uses, parent before children. UpdateBones depends on
    // this, as it pairs nodes and bones by index.
    static void CollectBones(InternalGuiNode* node, spBone* bone)
    {
        if (node->m_Bones.Full())
            return;
        node->m_Bones.Push(bone);
        for (int i = 0; i < bone->childrenCount; ++i)
            CollectBones(node, bone->children[i]);
    }

    // Rebuilds the node and bone lists of a clone. The ids and name hashes are left as they are,
    // because GuiClone has copied them, and the capacity must have been reserved there too: with a
    // capacity of 0 nothing is found.
    void FindBones(InternalGuiNode* node)
    {
        node->m_BonesNodes.SetSize(0);
        node->m_Bones.SetSize(0);
        FindBoneNodes(node, node->m_GuiNode);
        if (node->m_SkeletonInstance && node->m_SkeletonInstance->root)
            CollectBones(node, node->m_SkeletonInstance->root);
    }

    void UpdateBones(InternalGuiNode* node)
    {
        // The lists can differ in length, for instance when a bone node was deleted before the
        // search, so the shorter one sets the limit.
        const uint32_t count = node->m_BonesNodes.Size() < node->m_Bones.Size() ? node->m_BonesNodes.Size() : node->m_Bones.Size();
        for (uint32_t i = 0; i < count; ++i)
            ApplyBoneTransform(node->m_GuiScene, node->m_BonesNodes[i], node->m_Bones[i]);
        ProfilePropertyAddU32(g_SpineBoneCounter, count);
    }

    // Setup and teardown

    static void DisposeRuntime(InternalGuiNode* node)
    {
        // Clear the tracks before this runs, as they hold pointers to entries that go away with
        // the state. The pointers are reset below, so a second call does nothing.
        if (node->m_AnimationStateInstance)
            spAnimationState_dispose(node->m_AnimationStateInstance);
        if (node->m_SkeletonInstance)
            spSkeleton_dispose(node->m_SkeletonInstance);
        node->m_AnimationStateInstance = 0;
        node->m_SkeletonInstance = 0;
    }

    // Empties the record but does not free it; GuiDestroy does that. It must not be called from
    // within one of the node's callbacks, which the assert checks.
    void DestroyNode(InternalGuiNode* node)
    {
        DeleteBones(node);
        ClearTracks(node);
        assert(node->m_CallbackInvocationDepth == 0);
        DestroyPendingCallbacks(node);
        node->m_AnimationTracks.SetCapacity(0);
        node->m_CallbacksToDestroy.SetCapacity(0);
        DisposeRuntime(node);
    }

    // Creates the skeleton and animation state for a record and poses it once. On failure it
    // empties the record and returns false. Missing bone nodes do not count as failure, because
    // the result of CreateBones is not used.
    bool SetupNode(HashValue64 spine_scene_id, SpineSceneResource* resource, InternalGuiNode* node, bool create_bones)
    {
        node->m_SpineSceneId = spine_scene_id;
        node->m_SpineScene = resource;
        node->m_SkeletonInstance = spSkeleton_create(resource->m_Skeleton);
        if (!node->m_SkeletonInstance)
        {
            dmLogError("%s: Failed to create skeleton instance", "SetupNode");
            DestroyNode(node);
            return false;
        }
        // The slots are reset after the skin is set, so that their setup attachments are looked up
        // in that skin.
        spSkeleton_setSkin(node->m_SkeletonInstance, resource->m_Skeleton->defaultSkin);
        spSkeleton_setSlotsToSetupPose(node->m_SkeletonInstance);

        node->m_AnimationStateInstance = spAnimationState_create(resource->m_AnimationStateData);
        if (!node->m_AnimationStateInstance)
        {
            dmLogError("%s: Failed to create animation state instance", "SetupNode");
            DestroyNode(node);
            return false;
        }
        node->m_AnimationStateInstance->userData = node;
        node->m_AnimationStateInstance->listener = GuiSpineEventListener;

        node->m_AnimationTracks.SetCapacity(8);
        spSkeleton_setToSetupPose(node->m_SkeletonInstance);
        // Gives the node a valid pose before its first update. Physics is left out because no time
        // has passed.
        spSkeleton_updateWorldTransform(node->m_SkeletonInstance, SP_PHYSICS_NONE);
        node->m_Transform = dmVMath::Matrix4::identity();

        dmGui::SetNodeTexture(node->m_GuiScene, node->m_GuiNode, dmGui::NODE_TEXTURE_TYPE_TEXTURE_SET, resource->m_TextureSet);
        if (!create_bones)
            return true;

        DeleteBones(node);
        // Bone node ids are built from this id, so a node without one gets no bones.
        if (!node->m_Id)
            return true;
        // One place per bone of the skeleton, which is what the walk from the root can add at
        // most.
        ReserveBones(node, (uint32_t)node->m_SkeletonInstance->bonesCount);
        if (node->m_SkeletonInstance->root)
            CreateBones(node, node->m_GuiScene, node->m_GuiNode, node->m_SkeletonInstance->root);
        return true;
    }

    // Node type callbacks

    static InternalGuiNode* NewRecord(dmGui::HScene scene, dmGui::HNode node)
    {
        // Both GuiCreate and GuiClone start from this empty record. The retain and register calls
        // below are undone by GuiDestroy, so a record must end there to keep the scene's count
        // balanced.
        InternalGuiNode* record = new InternalGuiNode();
        record->m_SpineSceneId = 0;
        record->m_SpineScene = 0;
        record->m_SkeletonInstance = 0;
        record->m_AnimationStateInstance = 0;
        record->m_SkinId = 0;
        record->m_Transform = dmVMath::Matrix4::identity();
        record->m_GuiScene = scene;
        record->m_GuiNode = node;
        record->m_AdjustMode = 0;
        record->m_Id = 0;
        record->m_CallbackInvocationDepth = 0;
        // Makes the first update assign the texture, by which time a scene may have been set.
        record->m_Flags = GUI_NODE_FLAG_ASSIGN_TEXTURE;
        GuiSpineSceneRetain(scene);
        GuiSpineRegisterNode(scene, node);
        return record;
    }

    // The record has no spine scene yet; GuiSetNodeDesc supplies it from the node's properties.
    static void* GuiCreate(const dmGameSystem::CompGuiNodeContext*, void*, dmGui::HScene scene, dmGui::HNode node, uint32_t)
    {
        return NewRecord(scene, node);
    }

    static void GuiDestroy(const dmGameSystem::CompGuiNodeContext*, const dmGameSystem::CustomNodeCtx* ctx)
    {
        InternalGuiNode* node = (InternalGuiNode*)ctx->m_NodeData;
        if (!node)
            return;
        ClearTracks(node);
        assert(node->m_CallbackInvocationDepth == 0);
        DestroyPendingCallbacks(node);
        DisposeRuntime(node);
        // Copied out because both are still needed after the record is deleted.
        dmGui::HScene scene = node->m_GuiScene;
        dmGui::HNode handle = node->m_GuiNode;
        delete node;
        // Unregister comes before release, as the release may be the one that ends the scene's
        // shared data.
        GuiSpineUnregisterNode(scene, handle);
        GuiSpineSceneRelease(scene);
    }

    static void* GuiClone(const dmGameSystem::CompGuiNodeContext*, const dmGameSystem::CustomNodeCtx* ctx)
    {
        const InternalGuiNode* src = (const InternalGuiNode*)ctx->m_NodeData;
        InternalGuiNode* dst = NewRecord(ctx->m_Scene, ctx->m_Node);
        if (!src)
            return dst;
        dst->m_Id = src->m_Id;
        dst->m_AdjustMode = src->m_AdjustMode;
        dst->m_SkinId = src->m_SkinId;
        // Bones are not created here. If the source has bone nodes, a flag makes the first update
        // search for the clone's own ones.
        if (src->m_SpineScene && !SetupNode(src->m_SpineSceneId, src->m_SpineScene, dst, false))
            return dst;
        if (!src->m_BonesNodes.Empty())
            dst->m_Flags |= GUI_NODE_FLAG_FIND_BONES;
        const uint32_t bone_count = src->m_BonesNodes.Size();
        // Reserves the source's bone count, which also limits how many nodes FindBones will take
        // up later.
        ReserveBones(dst, bone_count);
        for (uint32_t i = 0; i < src->m_BonesIds.Size() && i < bone_count; ++i)
        {
            dst->m_BonesIds.Push(src->m_BonesIds[i]);
            dst->m_BonesNameHashes.Push(src->m_BonesNameHashes[i]);
        }
        dst->m_Transform = src->m_Transform;
        if (!dst->m_AnimationStateInstance)
            return dst;

        // Room for the source's tracks, so the pushes below cannot run out of space.
        dst->m_AnimationTracks.SetCapacity(src->m_AnimationTracks.Capacity() > 8 ? src->m_AnimationTracks.Capacity() : 8);
        for (uint32_t i = 0; i < src->m_AnimationTracks.Size(); ++i)
        {
            const GuiSpineAnimationTrack& s = src->m_AnimationTracks[i];
            // The clone takes over the animation and playback mode but not the callback, which
            // stays with the source node.
            GuiSpineAnimationTrack t = {0, s.m_AnimationId, s.m_Playback, 0, 0};
            if (s.m_AnimationId && s.m_AnimationInstance)
            {
                const uint32_t* index = dst->m_SpineScene->m_AnimationNameToIndex.Get(s.m_AnimationId);
                if (index && *index < (uint32_t)dst->m_SpineScene->m_Skeleton->animationsCount)
                {
                    spAnimation* animation = dst->m_SpineScene->m_Skeleton->animations[*index];
                    spTrackEntry* entry =
                        spAnimationState_setAnimation(dst->m_AnimationStateInstance, (int)i, animation, IsLooping(s.m_Playback));
                    if (entry)
                    {
                        // Time, direction and speed are copied so that the clone goes on from the
                        // source's current point instead of starting over.
                        entry->trackTime = s.m_AnimationInstance->trackTime;
                        entry->reverse = s.m_AnimationInstance->reverse;
                        entry->timeScale = s.m_AnimationInstance->timeScale;
                    }
                    t.m_AnimationInstance = entry;
                }
            }
            // Pushed even when nothing plays on the track, since the position in the array is the
            // runtime's track index. With animations on tracks 0 and 2, skipping track 1 would
            // attach the third record to the wrong entry.
            dst->m_AnimationTracks.Push(t);
        }
        return dst;
    }

    // Reads a hash from a property holding either a string, which is hashed, or a hash. A property
    // that isn't there is no error: the result is 0 and the call returns true. False means that
    // reading failed or the type doesn't fit.
    static bool ReadHashProperty(dmGui::HScene scene, dmGui::HNode node, const char* key, HashValue64* out)
    {
        dmGui::CustomProperty p;
        dmGui::Result r = dmGui::GetNodeCustomProperty(scene, node, dmHashString64(key), &p);
        *out = 0;
        if (r == dmGui::RESULT_RESOURCE_NOT_FOUND)
            return true;
        if (r != dmGui::RESULT_OK)
        {
            dmLogError("Failed to get GUI custom property '%s'", key);
            return false;
        }
        if (p.m_Type == dmGui::CUSTOM_PROPERTY_TYPE_STRING)
            *out = dmHashString64(p.m_String ? p.m_String : "");
        else if (p.m_Type == dmGui::CUSTOM_PROPERTY_TYPE_HASH)
            *out = p.m_Hash;
        else
        {
            dmLogError("GUI custom property '%s' has unsupported type %d", key, (int)p.m_Type);
            return false;
        }
        return true;
    }

    // A missing property reads as false and counts as success, as in ReadHashProperty.
    static bool ReadBoolProperty(dmGui::HScene scene, dmGui::HNode node, const char* key, bool* out)
    {
        dmGui::CustomProperty p;
        dmGui::Result r = dmGui::GetNodeCustomProperty(scene, node, dmHashString64(key), &p);
        *out = false;
        if (r == dmGui::RESULT_RESOURCE_NOT_FOUND)
            return true;
        if (r != dmGui::RESULT_OK)
        {
            dmLogError("Failed to get GUI custom property '%s'", key);
            return false;
        }
        if (p.m_Type != dmGui::CUSTOM_PROPERTY_TYPE_BOOLEAN)
        {
            dmLogError("GUI custom property '%s' has unsupported type %d", key, (int)p.m_Type);
            return false;
        }
        *out = p.m_Boolean;
        return true;
    }

    static void GuiSetNodeDesc(const dmGameSystem::CompGuiNodeContext*, const dmGameSystem::CustomNodeCtx* ctx,
                               const dmGuiDDF::NodeDesc* desc)
    {
        InternalGuiNode* node = (InternalGuiNode*)ctx->m_NodeData;
        dmGui::HScene scene = ctx->m_Scene;
        HashValue64 scene_id, animation_id, skin_id;
        bool create_bones;
        // Everything is read before the record changes, so a bad property leaves the node as it
        // was.
        if (!ReadHashProperty(scene, ctx->m_Node, "spine_scene", &scene_id) ||
            !ReadHashProperty(scene, ctx->m_Node, "spine_default_animation", &animation_id) ||
            !ReadHashProperty(scene, ctx->m_Node, "spine_skin", &skin_id) ||
            !ReadBoolProperty(scene, ctx->m_Node, "spine_create_bones", &create_bones))
            return;
        node->m_SkinId = skin_id;

        SpineSceneResource* resource = dmSpine::GetResource(scene, scene_id, SpineSceneSuffix());
        // Tested before the old instance is torn down, so an unknown scene keeps the present one.
        if (!resource)
        {
            dmLogError("Failed to get resource: %s", dmHashReverseSafe64(scene_id));
            return;
        }
        // A layout may apply the description again: the old instance goes first.
        if (node->m_SkeletonInstance)
        {
            // Bones and tracks go before the runtime objects they point into.
            DeleteBones(node);
            ClearTracks(node);
            DisposeRuntime(node);
        }
        node->m_Id = desc->m_Id;
        node->m_AdjustMode = (int32_t)desc->m_AdjustMode;
        if (!SetupNode(scene_id, resource, node, create_bones))
            return;
        if (skin_id)
        {
            const uint32_t* index = resource->m_SkinNameToIndex.Get(skin_id);
            // A skin name the scene doesn't know is passed over without a message, and the default
            // skin from SetupNode stays.
            if (index && *index < (uint32_t)resource->m_Skeleton->skinsCount)
            {
                spSkeleton_setSkin(node->m_SkeletonInstance, resource->m_Skeleton->skins[*index]);
                spSkeleton_setSlotsToSetupPose(node->m_SkeletonInstance);
            }
        }
        if (animation_id)
            PlayAnimation(scene, ctx->m_Node, animation_id, dmGui::PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, 1, 0);
    }

    // Builds a name such as "hero.json [idle, blink]" and returns its length without the
    // terminator. The size must be at least 1. Tracks with nothing playing are left out, and
    // without animations there are no brackets.
    uint32_t GetGuiSpineProfileName(const InternalGuiNode* node, char* buffer, uint32_t size)
    {
        const char* path = node->m_SpineScene && node->m_SpineScene->m_Desc ? node->m_SpineScene->m_Desc->m_SpineJson : "unknown";
        int n = snprintf(buffer, size, "%s", path);
        bool first = true;
        for (uint32_t i = 0; i < node->m_AnimationTracks.Size() && n >= 0 && (uint32_t)n < size; ++i)
        {
            const spTrackEntry* entry = node->m_AnimationTracks[i].m_AnimationInstance;
            if (!entry || !entry->animation || !entry->animation->name)
                continue;
            // The return value is the length the text would have needed, so after truncation n
            // reaches or passes size and the loop ends before writing past the buffer.
            n += snprintf(buffer + n, size - n, "%s%s", first ? " [" : ", ", entry->animation->name);
            first = false;
        }
        if (!first && n >= 0 && (uint32_t)n < size)
            n += snprintf(buffer + n, size - n, "]");
        // Reports what is really in the buffer: with size 16 and a wanted length of 20 it returns
        // 15.
        return n < 0 ? 0 : ((uint32_t)n < size ? (uint32_t)n : size - 1);
    }

    static void ApplyIKTargets(InternalGuiNode* node)
    {
        for (uint32_t i = 0; i < node->m_IKTargets.Size(); ++i)
        {
            const GuiIKTarget& t = node->m_IKTargets[i];
            if (!t.m_Constraint || !t.m_TargetNode)
                continue;
            const dmVMath::Vector4 p = dmGui::GetNodeProperty(node->m_GuiScene, t.m_TargetNode, dmGui::PROPERTY_POSITION);
            t.m_Constraint->target->x = p.getX();
            t.m_Constraint->target->y = p.getY();
        }
        // Written after the followed nodes, so a fixed position wins when both name the same
        // constraint. The list is emptied below, which makes a position last for one call.
        for (uint32_t i = 0; i < node->m_IKTargetPositions.Size(); ++i)
        {
            const GuiIKTarget& t = node->m_IKTargetPositions[i];
            if (!t.m_Constraint)
                continue;
            t.m_Constraint->target->x = t.m_Position.getX();
            t.m_Constraint->target->y = t.m_Position.getY();
        }
        node->m_IKTargetPositions.SetSize(0);
    }

    // Drops following IK targets whose node is gone.
    static void DropLostIKTargets(InternalGuiNode* node)
    {
        for (uint32_t i = 0; i < node->m_IKTargets.Size();)
        {
            const dmGui::HNode target = node->m_IKTargets[i].m_TargetNode;
            // The last element moves into the gap, so i stays put to check that one next.
            if (target && !dmGui::IsNodeValid(node->m_GuiScene, target))
                node->m_IKTargets.EraseSwap(i);
            else
                ++i;
        }
    }

    static void GuiUpdate(const dmGameSystem::CustomNodeCtx* ctx, float dt)
    {
        InternalGuiNode* node = (InternalGuiNode*)ctx->m_NodeData;
        // One-time work left over from creation or cloning; each flag is cleared before its step
        // runs.
        if (node->m_Flags & GUI_NODE_FLAG_ASSIGN_TEXTURE)
        {
            node->m_Flags &= ~GUI_NODE_FLAG_ASSIGN_TEXTURE;
            if (node->m_SpineScene)
                dmGui::SetNodeTexture(node->m_GuiScene, node->m_GuiNode, dmGui::NODE_TEXTURE_TYPE_TEXTURE_SET,
                                      node->m_SpineScene->m_TextureSet);
        }
        if (node->m_Flags & GUI_NODE_FLAG_FIND_BONES)
        {
            node->m_Flags &= ~GUI_NODE_FLAG_FIND_BONES;
            FindBones(node);
        }
        if (!node->m_AnimationStateInstance)
            return;

        char name[1024];
        HashValue64 name_hash = 0;
        if (g_PerInstanceProfilingEnabledGUI)
            GetGuiSpineProfileName(node, name, sizeof(name));
        DM_PROFILE_DYN(name, &name_hash);

        bool animating = false;
        // One track with an entry is enough, since a single state drives all of them.
        for (uint32_t i = 0; i < node->m_AnimationTracks.Size() && !animating; ++i)
            animating = node->m_AnimationTracks[i].m_AnimationInstance != 0;
        if (animating)
        {
            DM_PROFILE("AnimStateUpdate");
            // The order matters: advance the tracks, write their values into the bones, advance
            // the skeleton's time for physics, then compute world transforms from the result.
            spAnimationState_update(node->m_AnimationStateInstance, dt);
            DM_PROFILE("AnimStateApply");
            spAnimationState_apply(node->m_AnimationStateInstance, node->m_SkeletonInstance);
            DM_PROFILE("SkeletonUpdate");
            spSkeleton_update(node->m_SkeletonInstance, dt);
            DM_PROFILE("WorldTransformPhysics");
            spSkeleton_updateWorldTransform(node->m_SkeletonInstance, SP_PHYSICS_UPDATE);
        }
        else
        {
            DM_PROFILE("WorldTransformNoPhysics");
            // Without animation the world transforms are still refreshed, so changes made to bones
            // directly show up, and physics stays idle.
            spSkeleton_updateWorldTransform(node->m_SkeletonInstance, SP_PHYSICS_NONE);
        }

        // Has to come first, because ApplyIKTargets reads the position of each target node.
        DropLostIKTargets(node);
        ApplyIKTargets(node);

        ProfilePropertyAddU32(g_SpineNodeCounter, 1);
        DM_PROFILE("UpdateBones");
        // Comes after the world transforms, which it copies to the bone nodes.
        UpdateBones(node);
    }

    static void GuiGetVertices(const dmGameSystem::CustomNodeCtx* ctx, uint32_t, dmBuffer::StreamDeclaration*, uint32_t vertex_size,
                               dmArray<uint8_t>& out)
    {
        // The vertices are copied as raw bytes into the GUI's own buffer, so both layouts must
        // have the same size. On a mismatch the node draws nothing, and the error is logged once
        // rather than each frame.
        if (vertex_size != sizeof(GuiSpineVertex))
        {
            dmLogOnceError("Size of GuiSpineVertex is %u, but sizeof of gui BoxVertex is %u. Skipping GUI rendering\n",
                           (uint32_t)sizeof(GuiSpineVertex), vertex_size);
            return;
        }
        InternalGuiNode* node = (InternalGuiNode*)ctx->m_NodeData;
        if (!node || !node->m_SkeletonInstance)
            return;
        GuiNodeTypeContext* type = (GuiNodeTypeContext*)ctx->m_TypeContext;
        DM_PROFILE("GenerateVertexData");
        dmArray<GuiSpineVertex> vertices;
        GenerateVertexData(vertices, node->m_SkeletonInstance, type->m_SkeletonClipper, node->m_Transform,
                           dmVMath::Vector4(1.0f, 1.0f, 1.0f, 1.0f), 0);
        const uint32_t bytes = vertices.Size() * (uint32_t)sizeof(GuiSpineVertex);
        const uint32_t start = out.Size();
        // The buffer may already hold other vertices, so this node's bytes go behind them.
        if (out.Capacity() < start + bytes)
            out.SetCapacity(start + bytes);
        out.SetSize(start + bytes);
        if (bytes)
            memcpy(out.Begin() + start, vertices.Begin(), bytes);
    }

    // Type registration

    static dmGameObject::Result GuiNodeTypeSpineCreate(const dmGameSystem::CompGuiNodeTypeCtx* ctx, dmGameSystem::CompGuiNodeType* type)
    {
        // One clipper serves every node of the type; GuiGetVertices fetches it through the type
        // context.
        GuiNodeTypeContext* context = new GuiNodeTypeContext();
        context->m_SkeletonClipper = spSkeletonClipping_create();
        dmGameSystem::CompGuiNodeTypeSetContext(type, context);
        dmGameSystem::CompGuiNodeTypeSetCreateFn(type, GuiCreate);
        dmGameSystem::CompGuiNodeTypeSetDestroyFn(type, GuiDestroy);
        dmGameSystem::CompGuiNodeTypeSetCloneFn(type, GuiClone);
        dmGameSystem::CompGuiNodeTypeSetUpdateFn(type, GuiUpdate);
        dmGameSystem::CompGuiNodeTypeSetGetVerticesFn(type, GuiGetVertices);
        dmGameSystem::CompGuiNodeTypeSetNodeDescFn(type, GuiSetNodeDesc);
        // Keeps the counters from being registered again if the type is created a second time.
        if (g_SpineNodeCounter == PROFILE_PROPERTY_INVALID_IDX)
        {
            g_SpineNodeCounter = ProfileRegisterPropertyU32("GuiSpineNodes", "Updated GUI spine nodes", 0, 0, PROFILE_PROPERTY_INVALID_IDX);
            g_SpineBoneCounter = ProfileRegisterPropertyU32("GuiSpineBones", "Updated GUI spine bones", 0, 0, PROFILE_PROPERTY_INVALID_IDX);
        }
        ScriptSpineGuiRegister(dmGameSystem::GetLuaState(ctx));
        return dmGameObject::RESULT_OK;
    }

    static dmGameObject::Result GuiNodeTypeSpineDestroy(const dmGameSystem::CompGuiNodeTypeCtx*, dmGameSystem::CompGuiNodeType* type)
    {
        GuiNodeTypeContext* context = (GuiNodeTypeContext*)dmGameSystem::CompGuiNodeTypeGetContext(type);
        if (context)
        {
            // The clipper is owned by the context and goes first. The type's pointer is cleared
            // below, so a repeated destroy finds no context.
            spSkeletonClipping_dispose(context->m_SkeletonClipper);
            delete context;
        }
        dmGameSystem::CompGuiNodeTypeSetContext(type, 0);
        return dmGameObject::RESULT_OK;
    }
}

// Static because the registration is given its address and not a copy.
static dmGameSystem::CompGuiNodeTypeDescriptor g_GuiSpineNodeTypeDescriptor;

// Makes the node type known to the GUI system; the create function runs later, when that system
// sets up its types.
void ComponentTypeGuiNodeSpineModelExt()
{
    dmGameSystem::RegisterCompGuiNodeTypeDescriptor(&g_GuiSpineNodeTypeDescriptor, "Spine", dmSpine::GuiNodeTypeSpineCreate,
                                                    dmSpine::GuiNodeTypeSpineDestroy);
}
