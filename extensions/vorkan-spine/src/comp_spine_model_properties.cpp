// Spine model properties, skins, slots, IK targets, bone game objects,
// physics nudges and constant resets.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include <math.h>
#include <string.h>

#include "comp_spine_model.h"
#include "comp_spine_model_properties.h"
#include "spine_model_groups.h"

#include "dlib/log.h"
#include "dlib/profile.h"
#include "gameobject/gameobject.h"
#include "gamesys/component_support.h"
#include "gamesys/resources/res_material.h"

#include "spine/AnimationState.h"
#include "spine/Constraints.h"
#include "spine/Skeleton.h"

namespace dmSpine
{
    using dmGameObject::PropertyResult;
    using dmGameObject::PropertyVar;

    // CompSpineModelGetProperty and CompSpineModelSetProperty compare the incoming id with these
    // hashes one by one. An id that matches none is passed on as a material constant, so a name
    // added here hides a material constant of the same name.
    static const HashValue64 PROP_SKIN = dmHashString64("skin");
    static const HashValue64 PROP_ANIMATION = dmHashString64("animation");
    static const HashValue64 PROP_CURSOR = dmHashString64("cursor");
    static const HashValue64 PROP_PLAYBACK_RATE = dmHashString64("playback_rate");
    static const HashValue64 PROP_MATERIAL = dmHashString64("material");
    static const HashValue64 PROP_SPINE_SCENE = dmHashString64("spine_scene");
    static const HashValue64 PROP_ALLOW_INSTANCING = dmHashString64("allow_animation_instancing");
    static const HashValue64 PROP_ALLOW_LOD_FREEZE = dmHashString64("allow_full_lod_freeze");
    static const HashValue64 EMPTY_NAME_HASH = dmHashString64("");
    // The two extension hashes are handed to SetResourceProperty as the one accepted resource
    // type, which keeps a resource of another kind out of the material and scene pointers.
    static const HashValue64 MATERIAL_EXT_HASH = dmHashString64("materialc");
    static const HashValue64 SPINE_SCENE_EXT_HASH = dmHashString64("spinescenec");

    // -- lookups in the scene in use --

    static bool FindIndex(const dmHashTable64<uint32_t>& table, HashValue64 id, uint32_t count, uint32_t* out)
    {
        // The tables map a name hash to an array position. The bound check matters because the
        // callers index a raw C array with the result: with a count of 4, a stored index of 4 is
        // refused. On failure *out is left as it was.
        const uint32_t* index = table.Get(id);
        if (!index || *index >= count)
            return false;
        *out = *index;
        return true;
    }

    // Id 0 stands for the default skin, which the skeleton data may lack, so null is a possible
    // result for both branches. The skin belongs to the scene's skeleton data, not to the
    // component.
    static spSkin* FindSkin(const SpineModelComponent* c, HashValue64 skin_id)
    {
        const SpineSceneResource* scene = GetSpineScene(c);
        const spSkeletonData* data = scene->m_Skeleton;
        if (!skin_id)
            return data->defaultSkin;
        uint32_t index = 0;
        if (!FindIndex(scene->m_SkinNameToIndex, skin_id, (uint32_t)data->skinsCount, &index))
            return 0;
        return data->skins[index];
    }

    // Logs a skin that is not there (the default skin may be missing too).
    static spSkin* FindSkinOrLog(const SpineModelComponent* c, HashValue64 skin_id)
    {
        spSkin* skin = FindSkin(c, skin_id);
        // Id 0 has no name to reverse, so the message spells out "default" for it.
        if (!skin)
            dmLogError("No skin named '%s'", skin_id ? dmHashReverseSafe64(skin_id) : "default");
        return skin;
    }

    // Returns the slot of this model's own skeleton instance, so a change to it does not touch the
    // shared skeleton data. A model without a skeleton gets the same log line and null as an
    // unknown slot name.
    static spSlot* FindSlotOrLog(const SpineModelComponent* c, HashValue64 slot_id)
    {
        uint32_t index = 0;
        if (!c->m_SkeletonInstance || !FindIndex(GetSpineScene(c)->m_SlotNameToIndex, slot_id, (uint32_t)c->m_SkeletonInstance->slotsCount, &index))
        {
            dmLogError("No slot named '%s'", dmHashReverseSafe64(slot_id));
            return 0;
        }
        return c->m_SkeletonInstance->slots[index];
    }

    // Unlike the slot lookup this one stays silent. The pointer it returns lives in the current
    // skeleton instance and is valid only as long as that instance.
    static spIkConstraint* FindIkConstraint(const SpineModelComponent* c, HashValue64 constraint_id)
    {
        uint32_t index = 0;
        if (!c->m_SkeletonInstance ||
            !FindIndex(GetSpineScene(c)->m_IKNameToIndex, constraint_id, (uint32_t)c->m_SkeletonInstance->ikConstraintsCount, &index))
            return 0;
        return c->m_SkeletonInstance->ikConstraints[index];
    }

    // -- skins --

    static void LeaveGroupForGood(SpineModelComponent* c)
    {
        // Membership ends first, then the flag goes. Without clearing the flag the model would
        // still be marked as allowed to share animation. The allow_animation_instancing property
        // can switch it on again.
        if (c->m_AnimationGroup)
            LeaveAnimationGroup(c->m_ModelWorld, c);
        c->m_Flags &= ~SPINE_FLAG_ALLOW_INSTANCING;
    }

    // Swaps the skin on the skeleton instance and brings the pose up to date at once, without
    // waiting for the next animation update. False means that the skin or the skeleton instance is
    // absent.
    bool CompSpineModelSetSkin(SpineModelComponent* c, HashValue64 skin_id)
    {
        // This comes before the lookup, so a non-zero id that turns out to be unknown still takes
        // the model out of its group.
        if (skin_id)
            LeaveGroupForGood(c);
        spSkin* skin = FindSkinOrLog(c, skin_id);
        if (!skin || !c->m_SkeletonInstance)
            return false;
        spSkeleton_setSkin(c->m_SkeletonInstance, skin);
        // spSkeleton_setSkin alone keeps slot attachments that the new skin does not replace.
        // Going back to the setup pose makes the slots pick their attachments again, now through
        // the new skin.
        spSkeleton_setSlotsToSetupPose(c->m_SkeletonInstance);
        if (c->m_AnimationStateInstance)
        {
            // The setup pose has just wiped the attachments and colours that the animation had
            // keyed, so the current animation state is applied again on top. Reversing the two
            // steps would leave the slots in their setup pose.
            spAnimationState_apply(c->m_AnimationStateInstance, c->m_SkeletonInstance);
            // Applying the state changes local values only; world transforms have to be derived
            // from them afterwards. SP_PHYSICS_NONE keeps this extra pass from advancing or
            // applying physics constraints.
            spSkeleton_updateWorldTransform(c->m_SkeletonInstance, SP_PHYSICS_NONE);
        }
        return true;
    }

    // The skin is cleared in the scene's skeleton data rather than in this model's skeleton
    // instance, so other models that use the same scene resource see the change too.
    bool CompSpineModelClearSkin(SpineModelComponent* c, HashValue64 skin_id)
    {
        LeaveGroupForGood(c);
        spSkin* skin = FindSkinOrLog(c, skin_id);
        if (!skin)
            return false;
        spSkeletonData_clearSkin(GetSpineScene(c)->m_Skeleton, skin);
        return true;
    }

    // The destination skin and the source skin of a copy or an add.
    static bool FindSkinPair(const SpineModelComponent* c, HashValue64 to_id, HashValue64 from_id, spSkin** to, spSkin** from)
    {
        *to = FindSkinOrLog(c, to_id);
        *from = *to ? FindSkinOrLog(c, from_id) : 0;
        // When the destination is missing the source is not looked up, so a failed call logs one
        // line and not two.
        return *to && *from;
    }

    // Works on the skeleton data of the scene, like CompSpineModelClearSkin, and needs no skeleton
    // instance. Both skins must exist beforehand: no skin is created here, and nothing changes if
    // either is missing.
    bool CompSpineModelCopySkin(SpineModelComponent* c, HashValue64 to_id, HashValue64 from_id)
    {
        spSkin* to = 0;
        spSkin* from = 0;
        if (!FindSkinPair(c, to_id, from_id, &to, &from))
            return false;
        spSkeletonData_copySkin(GetSpineScene(c)->m_Skeleton, to, from);
        return true;
    }

    // Same lookup and same shared target as CompSpineModelCopySkin; only the final operation on
    // the destination skin differs.
    bool CompSpineModelAddSkin(SpineModelComponent* c, HashValue64 to_id, HashValue64 from_id)
    {
        spSkin* to = 0;
        spSkin* from = 0;
        if (!FindSkinPair(c, to_id, from_id, &to, &from))
            return false;
        spSkeletonData_addSkin(GetSpineScene(c)->m_Skeleton, to, from);
        return true;
    }

    // -- slots --

    bool CompSpineModelSetSlotColor(SpineModelComponent* c, HashValue64 slot_id, const dmVMath::Vector4& color)
    {
        spSlot* slot = FindSlotOrLog(c, slot_id);
        if (!slot)
            return false;
        slot->color.r = color.getX();
        slot->color.g = color.getY();
        slot->color.b = color.getZ();
        slot->color.a = color.getW();
        return true;
    }

    // Resolves both hashes to names, because the Spine runtime call works with strings. An
    // attachment id of 0 leaves the name null, which empties the slot.
    bool CompSpineModelSetAttachment(SpineModelComponent* c, HashValue64 slot_id, HashValue64 attachment_id)
    {
        spSlot* slot = FindSlotOrLog(c, slot_id);
        if (!slot)
            return false;
        const char* name = 0;
        if (attachment_id)
        {
            // This table covers the attachments of the whole scene. A name found here may still
            // not exist for the given slot under the current skin, a case that is left to the
            // runtime call below.
            const char* const* found = GetSpineScene(c)->m_AttachmentHashToName.Get(attachment_id);
            if (!found)
            {
                dmLogError("No attachment named '%s'", dmHashReverseSafe64(attachment_id));
                return false;
            }
            name = *found;
        }
        // The runtime returns 1 on success and 0 when it finds no such attachment for the slot, so
        // the comparison turns that into the bool result.
        return spSkeleton_setAttachment(c->m_SkeletonInstance, slot->data->name, name) == 1;
    }

    // -- IK targets --

    static void PushTarget(dmArray<IKTarget>& targets, const IKTarget& target)
    {
        // dmArray does not grow on Push, so room has to be made first. Steps of two suit lists
        // that hold few entries.
        if (targets.Full())
            targets.OffsetCapacity(2);
        targets.Push(target);
    }

    static bool RemoveInstanceTarget(SpineModelComponent* c, HashValue64 constraint_id)
    {
        dmArray<IKTarget>& targets = c->m_IKTargets;
        for (uint32_t i = 0; i < targets.Size(); ++i)
        {
            if (targets[i].m_ConstraintId != constraint_id)
                continue;
            // EraseSwap moves the last entry into the hole, so the order of the targets is not
            // kept. Returning straight away also means that the loop never goes on over the
            // changed array.
            targets.EraseSwap(i);
            return true;
        }
        return false;
    }

    // Makes an IK constraint follow a game object. The entry stays in m_IKTargets and
    // ApplyIKTargets reads the object's position anew on each pass, until the entry is removed or
    // the object is gone.
    bool CompSpineModelSetIKTargetInstance(SpineModelComponent* c, HashValue64 constraint_id, HashValue64 target_id)
    {
        // Target id 0 means "stop following". The result is then false if the constraint had no
        // entry to remove.
        if (!target_id)
            return RemoveInstanceTarget(c, constraint_id);
        spIkConstraint* constraint = FindIkConstraint(c, constraint_id);
        // The target is searched in the collection of the model's own game object, so an id from
        // another collection does not resolve and the call returns false.
        dmGameObject::HInstance target = dmGameObject::GetInstanceFromIdentifier(dmGameObject::GetCollection(c->m_Instance), target_id);
        if (!constraint || !target)
            return false;
        IKTarget t;
        // Instance targets leave the coordinates unused and position targets leave the object
        // fields unused; zeroing the struct gives those fields a defined value.
        memset(&t, 0, sizeof(t));
        t.m_ConstraintId = constraint_id;
        t.m_Constraint = constraint;
        t.m_Target = target;
        // The id is kept next to the handle because ApplyIKTargets resolves it again before use.
        // The handle alone could not tell that its object had been deleted.
        t.m_TargetId = target_id;
        PushTarget(c->m_IKTargets, t);
        return true;
    }

    // Queues a position in world space. ApplyIKTargets writes it to the constraint's target bone
    // in one pass and then empties the list, so a caller that wants to steer continuously has to
    // call this repeatedly.
    bool CompSpineModelSetIKTargetPosition(SpineModelComponent* c, HashValue64 constraint_id, const dmVMath::Point3& position)
    {
        spIkConstraint* constraint = FindIkConstraint(c, constraint_id);
        if (!constraint)
            return false;
        IKTarget t;
        memset(&t, 0, sizeof(t));
        t.m_ConstraintId = constraint_id;
        t.m_Constraint = constraint;
        t.m_X = position.getX();
        t.m_Y = position.getY();
        t.m_Z = position.getZ();
        PushTarget(c->m_IKTargetPositions, t);
        return true;
    }

    // Ends the following of a game object only; queued positions sit in a separate list that this
    // does not touch.
    bool CompSpineModelResetIKTarget(SpineModelComponent* c, HashValue64 constraint_id)
    {
        return RemoveInstanceTarget(c, constraint_id);
    }

    static bool HasIKTargets(const SpineModelComponent* c)
    {
        return !c->m_IKTargets.Empty() || !c->m_IKTargetPositions.Empty();
    }

    // The game object's world transform with the component's local one on top.
    static dmTransform::Transform SkeletonSpace(const SpineModelComponent* c)
    {
        const dmTransform::Transform parent = dmGameObject::GetWorldTransform(c->m_Instance);
        const dmTransform::Transform& local = c->m_Transform;
        dmTransform::Transform out;
        out.m_Scale = mulPerElem(parent.m_Scale, local.m_Scale);
        out.m_Rotation = parent.m_Rotation * local.m_Rotation;
        // The local offset is scaled and rotated by the parent before it is added. With the parent
        // at (100, 50), scale 2, no rotation and a local offset of (10, 0), the origin lands at
        // (120, 50).
        out.m_Translation = parent.m_Translation + rotate(parent.m_Rotation, mulPerElem(parent.m_Scale, local.m_Translation));
        return out;
    }

    // Inverts the transform from SkeletonSpace: subtract the translation, undo the rotation,
    // divide by the scale. With the origin at (120, 50), scale 2 and no rotation, world (140, 70)
    // becomes (10, 10). The caller must rule out a zero x or y scale, since both are divisors
    // here. Depth is dropped, as the skeleton is flat.
    static void PlaceTargetBone(spIkConstraint* constraint, const dmTransform::Transform& space, const dmVMath::Vector3& world)
    {
        // The conjugate is the inverse only for a unit quaternion, so the rotations that make up
        // the space have to be normalized.
        const dmVMath::Vector3 p = rotate(conj(space.m_Rotation), world - space.m_Translation);
        constraint->target->x = p.getX() / space.m_Scale.getX();
        constraint->target->y = p.getY() / space.m_Scale.getY();
    }

    // Writes the wanted positions into the local x and y of the target bones. They show in the
    // solved pose only once the skeleton's world transform is computed after this call.
    void ApplyIKTargets(SpineModelComponent* c)
    {
        if (!HasIKTargets(c))
            return;
        const dmTransform::Transform space = SkeletonSpace(c);
        // A flat axis has no inverse: the targets wait for a usable scale.
        const bool invertible = space.m_Scale.getX() != 0.0f && space.m_Scale.getY() != 0.0f;
        if (invertible)
        {
            for (uint32_t i = 0; i < c->m_IKTargetPositions.Size(); ++i)
            {
                const IKTarget& t = c->m_IKTargetPositions[i];
                PlaceTargetBone(t.m_Constraint, space, dmVMath::Vector3(t.m_X, t.m_Y, t.m_Z));
            }
        }
        c->m_IKTargetPositions.SetSize(0);
        dmGameObject::HCollection collection = dmGameObject::GetCollection(c->m_Instance);
        dmArray<IKTarget>& targets = c->m_IKTargets;
        for (uint32_t i = 0; i < targets.Size();)
        {
            // A target deleted since it was set no longer resolves: drop it.
            dmGameObject::HInstance target = dmGameObject::GetInstanceFromIdentifier(collection, targets[i].m_TargetId);
            if (!target)
            {
                // The last entry now sits at position i and has not been looked at yet, so the
                // loop continues without advancing i. Advancing here would skip it for this pass.
                targets.EraseSwap(i);
                continue;
            }
            // The handle is refreshed even when the scale is flat, so the stored one matches the
            // id from this pass on.
            targets[i].m_Target = target;
            if (invertible)
                PlaceTargetBone(targets[i].m_Constraint, space, dmVMath::Vector3(dmGameObject::GetWorldPosition(target)));
            ++i;
        }
    }

    // -- bone game objects --

    static void SetTransformFromBone(const SpineModelComponent* c, dmGameObject::HInstance instance, const spBone* bone)
    {
        const dmTransform::Transform& t = c->m_Transform;
        const dmVMath::Vector3 s = t.m_Scale;
        // The result is relative to the game object, to which the bone instance is parented, so
        // only the component's own transform is applied. A bone at (10, 0) with component scale 2,
        // translation (5, 0) and no rotation ends up at (25, 0). Adding the game object's world
        // transform here would count it twice.
        const dmVMath::Vector3 offset = rotate(t.m_Rotation, dmVMath::Vector3(bone->worldX * s.getX(), bone->worldY * s.getY(), 0.0f));
        // The Spine runtime reports angles in degrees while rotationZ takes radians: 90 becomes
        // about 1.571.
        const float radians = spBone_getWorldRotationX(bone) * (float)(M_PI / 180.0);
        dmGameObject::SetPosition(instance, dmVMath::Point3(t.m_Translation + offset));
        dmGameObject::SetRotation(instance, t.m_Rotation * dmVMath::Quat::rotationZ(radians));
        // A skeleton has no depth scale, so z takes the component's scale alone.
        dmGameObject::SetScale(instance, dmVMath::Vector3(spBone_getWorldScaleX(bone) * s.getX(), spBone_getWorldScaleY(bone) * s.getY(), s.getZ()));
    }

    // One bone game object, a child of the component's game object; null
    // (after the log line) when the collection refuses it.
    static dmGameObject::HInstance NewBoneInstance(SpineModelComponent* c, dmGameObject::HCollection collection)
    {
        dmGameObject::HInstance instance = dmGameObject::New(collection, 0);
        if (!instance)
        {
            dmLogError("Failed to create bone game object");
            return 0;
        }
        const uint32_t index = dmGameObject::AcquireInstanceIndex(collection);
        // From here on the object already exists in the collection. Each failing step has to
        // delete it before returning, or it would remain there without an owner.
        if (index == dmGameObject::INVALID_INSTANCE_INDEX)
        {
            dmLogError("Failed to acquire instance index for bone game object");
            dmGameObject::Delete(collection, instance, false);
            return 0;
        }
        dmGameObject::AssignInstanceIndex(index, instance);
        if (dmGameObject::SetIdentifier(collection, instance, dmGameObject::CreateInstanceId()) != dmGameObject::RESULT_OK)
        {
            dmLogError("Failed to set identifier for bone game object");
            dmGameObject::Delete(collection, instance, false);
            return 0;
        }
        // Marking the object as a bone and parenting it come last, once nothing can fail any more,
        // so a rejected object was never attached to the model.
        dmGameObject::SetBone(instance, true);
        dmGameObject::SetParent(instance, c->m_Instance);
        return instance;
    }

    // Rebuilds the bone objects from nothing: old ones are destroyed, then one is made per bone
    // reachable from the root. A model without a skeleton or without bones counts as success with
    // no objects. On failure the partial set is destroyed, so the caller sees all bones or none.
    bool CreateBoneGameObjects(SpineModelComponent* c)
    {
        DestroyBoneGameObjects(c);
        spSkeleton* skeleton = c->m_SkeletonInstance;
        if (!skeleton || skeleton->bonesCount == 0 || !skeleton->root)
            return true;
        const uint32_t count = (uint32_t)skeleton->bonesCount;
        // Push and Put need free room, so the arrays and the table are sized for the full bone
        // count before the walk starts.
        c->m_BoneInstances.SetCapacity(count);
        c->m_Bones.SetCapacity(count);
        // The table is enlarged only when too small. The bucket count aims at roughly three
        // entries per bucket: 10 bones give 10 / 3 + 1 = 4 buckets.
        if (c->m_BoneNameToNodeInstanceIndex.Capacity() < count)
            c->m_BoneNameToNodeInstanceIndex.SetCapacity(count / 3 + 1, count);
        dmGameObject::HCollection collection = dmGameObject::GetCollection(c->m_Instance);
        // Pre-order: a bone, then each child subtree in order.
        dmArray<spBone*> stack;
        // An explicit stack replaces recursion, so the depth of a skeleton does not weigh on the
        // call stack.
        stack.SetCapacity(count);
        stack.Push(skeleton->root);
        while (!stack.Empty())
        {
            spBone* bone = stack.Back();
            stack.Pop();
            dmGameObject::HInstance instance = NewBoneInstance(c, collection);
            if (!instance)
            {
                dmLogError("Failed to create bones");
                DestroyBoneGameObjects(c);
                return false;
            }
            SetTransformFromBone(c, instance, bone);
            // Size() is read before the Push below, so it is the position this instance is about
            // to take. m_BoneInstances and m_Bones must grow together: UpdateBoneGameObjects pairs
            // them by index.
            c->m_BoneNameToNodeInstanceIndex.Put(dmHashString64(bone->data->name), c->m_BoneInstances.Size());
            c->m_BoneInstances.Push(instance);
            c->m_Bones.Push(bone);
            // Children are pushed from last to first because the stack hands back the latest
            // entry. For children A, B the pushes are B, A, so A and its whole subtree are handled
            // before B.
            for (int i = bone->childrenCount; i-- > 0;)
            {
                if (stack.Full())
                    stack.OffsetCapacity(count);
                stack.Push(bone->children[i]);
            }
        }
        return true;
    }

    // Copies a pose to the bone objects. The pose may come from a skeleton other than the model's
    // own, provided it has the same number of bones; otherwise, or when it is null, the model's
    // own skeleton is used.
    void UpdateBoneGameObjects(SpineModelComponent* c, const spSkeleton* pose)
    {
        const uint32_t count = c->m_BoneInstances.Size();
        if (count == 0)
            return;
        if (!pose || pose->bonesCount != c->m_SkeletonInstance->bonesCount)
            pose = c->m_SkeletonInstance;
        // The instances are in pre-order, while pose->bones follows the order of the skeleton
        // data. The data index of the remembered bone translates between the two and also holds
        // for a pose from another skeleton of the same data.
        for (uint32_t i = 0; i < count; ++i)
            SetTransformFromBone(c, c->m_BoneInstances[i], pose->bones[c->m_Bones[i]->data->index]);
        static HProfileProperty bones = ProfileRegisterPropertyU32("# spine bones", "", 0, 0, PROFILE_PROPERTY_INVALID_IDX);
        ProfilePropertyAddU32(bones, count);
    }

    dmGameObject::UpdateResult CompSpineModelPostUpdate(const dmGameObject::ComponentsPostUpdateParams& params)
    {
        dmArray<SpineModelComponent*>& components = ((SpineModelWorld*)params.m_World)->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            SpineModelComponent* c = components[i];
            if (!(c->m_Flags & SPINE_FLAG_REBUILD_BONES))
                continue;
            // Cleared before the attempt, so a failure is logged once instead of being retried on
            // each following update while the flag stays unset.
            c->m_Flags &= ~SPINE_FLAG_REBUILD_BONES;
            // The model resource decides whether bones get game objects. Without that setting the
            // request is simply dropped, and the short circuit avoids the error message.
            if ((c->m_Resource->m_Flags & SPINE_MODEL_CREATE_GO_BONES) && !CreateBoneGameObjects(c))
                dmLogError("Failed to create game objects for bones in spine model. Consider increasing collection max instances "
                           "(collection.max_instances).");
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    bool CompSpineModelGetBone(SpineModelComponent* c, HashValue64 bone_id, HashValue64* out_id)
    {
        const uint32_t* index = c->m_BoneNameToNodeInstanceIndex.Get(bone_id);
        // The table is separate from the instance array, so an index from it is checked against
        // the array's present size. When false is returned, *out_id is not written.
        if (!index || *index >= c->m_BoneInstances.Size())
            return false;
        *out_id = dmGameObject::GetIdentifier(c->m_BoneInstances[*index]);
        return true;
    }

    // -- physics nudges and constants --

    void CompSpineModelPhysicsTranslate(SpineModelComponent* c, const dmVMath::Point3& offset)
    {
        if (c->m_SkeletonInstance)
            spSkeleton_physicsTranslate(c->m_SkeletonInstance, offset.getX(), offset.getY());
    }

    void CompSpineModelPhysicsRotate(SpineModelComponent* c, const dmVMath::Point3& center, float degrees)
    {
        if (c->m_SkeletonInstance)
            spSkeleton_physicsRotate(c->m_SkeletonInstance, center.getX(), center.getY(), degrees);
    }

    // Drops the model's own value for a constant. The render hash is marked dirty only if a value
    // was really removed; clearing one that was never set still returns true.
    bool CompSpineModelResetConstant(SpineModelComponent* c, HashValue64 constant_id)
    {
        if (c->m_RenderConstants && dmGameSystem::ClearRenderConstant(c->m_RenderConstants, constant_id))
            c->m_Flags |= SPINE_FLAG_RENDER_HASH_DIRTY;
        return true;
    }

    // -- properties --

    // The track that the property's option index selects (0 without one).
    static PropertyResult SelectedTrack(const dmGameObject::PropertyOptions& options, int32_t* out)
    {
        *out = 0;
        if (options.m_OptionsCount == 0)
            return dmGameObject::PROPERTY_RESULT_OK;
        // Tracks are numbered, so an option that carries a key instead of an index cannot select
        // one.
        if (options.m_Options[0].m_HasKey)
            return dmGameObject::PROPERTY_RESULT_INVALID_KEY;
        *out = options.m_Options[0].m_Index;
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // Null covers two cases: a track number outside the array and a track with nothing playing.
    // SetTrackProperty separates them with its own range check, while GetTrackProperty treats them
    // alike.
    static spTrackEntry* EntryAt(const SpineModelComponent* c, int32_t track)
    {
        return track >= 0 && (uint32_t)track < c->m_AnimationTracks.Size() ? c->m_AnimationTracks[track].m_AnimationInstance : 0;
    }

    // Length of the played section in seconds, not of the whole animation. It can be zero, so a
    // caller that divides by it has to check.
    static float EntryDuration(const spTrackEntry* entry)
    {
        return entry->animationEnd - entry->animationStart;
    }

    // A material set on the component takes precedence over the one in the model resource.
    // Constants are read and checked against this choice.
    static dmRender::HMaterial MaterialInUse(const SpineModelComponent* c)
    {
        return (c->m_Material ? c->m_Material : c->m_Resource->m_Material)->m_Material;
    }

    // Callback for GetMaterialConstant, with the component as user data. False means that this
    // model has no value of its own for the constant.
    static bool GetConstantOverride(void* user_data, HashValue64 id, dmRender::HConstant* out)
    {
        SpineModelComponent* c = (SpineModelComponent*)user_data;
        return c->m_RenderConstants && dmGameSystem::GetRenderConstant(c->m_RenderConstants, id, out);
    }

    static PropertyResult SetConstantOverride(void* user_data, HashValue64 id, int32_t value_index, const uint32_t* element_index,
                                              const PropertyVar& value)
    {
        SpineModelComponent* c = (SpineModelComponent*)user_data;
        // The constant buffer is made on the first write, so models without own constants carry
        // none. This is why the other users of m_RenderConstants test it for null.
        if (!c->m_RenderConstants)
            c->m_RenderConstants = dmGameSystem::CreateRenderConstants();
        const PropertyResult r =
            dmGameSystem::SetRenderConstant(c->m_RenderConstants, MaterialInUse(c), id, value_index, element_index, value);
        // A rejected value leaves the render state alone; only an accepted one requires the hash
        // to be computed again.
        if (r == dmGameObject::PROPERTY_RESULT_OK)
            c->m_Flags |= SPINE_FLAG_RENDER_HASH_DIRTY;
        return r;
    }

    static int32_t ConstantIndex(const dmGameObject::PropertyOptions& options)
    {
        int32_t index = 0;
        dmGameObject::GetPropertyOptionsIndex(&options, 0, &index);
        return index;
    }

    static PropertyResult GetTrackProperty(const SpineModelComponent* c, HashValue64 id, const dmGameObject::PropertyOptions& options,
                                           dmGameObject::PropertyDesc& out)
    {
        int32_t track = 0;
        const PropertyResult r = SelectedTrack(options, &track);
        if (r != dmGameObject::PROPERTY_RESULT_OK)
            return r;
        const spTrackEntry* entry = EntryAt(c, track);
        if (id == PROP_ANIMATION)
        {
            // The track array is read only when entry is non-null, which also proves that the
            // track number is in range. Otherwise the id is 0.
            out.m_Variant = PropertyVar((uint64_t)(entry ? c->m_AnimationTracks[track].m_AnimationId : 0));
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        float value = 0.0f;
        if (entry && id == PROP_CURSOR)
        {
            const float d = EntryDuration(entry);
            // The track time keeps growing over loops, so it is reduced to one round and then to a
            // fraction: time 2.5 with length 2 gives 0.5 / 2 = 0.25. A zero length would divide by
            // zero and reports 0 instead.
            value = d != 0.0f ? fmodf(entry->trackTime, d) / d : 0.0f;
        }
        else if (entry)
            value = entry->timeScale;
        out.m_Variant = PropertyVar(value);
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // Checks run from general to specific: option, value type, track range, then whether something
    // plays on the track. Nothing is written until all have passed.
    static PropertyResult SetTrackProperty(SpineModelComponent* c, HashValue64 id, const dmGameObject::PropertyOptions& options,
                                           const PropertyVar& value)
    {
        int32_t track = 0;
        const PropertyResult r = SelectedTrack(options, &track);
        if (r != dmGameObject::PROPERTY_RESULT_OK)
            return r;
        if (value.m_Type != dmGameObject::PROPERTY_TYPE_NUMBER)
            return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        if (track < 0 || (uint32_t)track >= c->m_AnimationTracks.Size())
            return dmGameObject::PROPERTY_RESULT_INVALID_INDEX;
        spTrackEntry* entry = EntryAt(c, track);
        if (!entry)
        {
            if (id == PROP_CURSOR)
                dmLogError("Could not set cursor since no animation is playing");
            else
                dmLogError("Could not set playback rate since no animation is playing");
            return dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
        }
        // The cursor is a fraction of the played section. Adding 1 before fmodf lets small
        // negative values count from the end: with length 2, 0.25 gives time 0.5 and -0.25 gives
        // 0.75 * 2 = 1.5. A cursor of 1 wraps to 0.
        if (id == PROP_CURSOR)
            entry->trackTime = fmodf((float)value.m_Number + 1.0f, 1.0f) * EntryDuration(entry);
        else
            entry->timeScale = (float)value.m_Number;
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // Shared setter for the two on/off properties, which are numbers here: zero is off, anything
    // else is on. Switching on only sets the flag; no group is joined at this point.
    static PropertyResult SetFlagProperty(SpineModelComponent* c, uint16_t flag, const PropertyVar& value)
    {
        if (value.m_Type != dmGameObject::PROPERTY_TYPE_NUMBER)
            return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        if (value.m_Number != 0.0)
        {
            c->m_Flags |= flag;
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        c->m_Flags &= ~flag;
        if (flag == SPINE_FLAG_ALLOW_INSTANCING && c->m_AnimationGroup)
        {
            // Alone again, the model goes on from where the group was.
            spAnimationState* master = c->m_AnimationGroup->m_MasterState;
            spTrackEntry* master_entry = master && master->tracksCount > 0 ? master->tracks[0] : 0;
            spTrackEntry* entry = EntryAt(c, 0);
            // The time must be copied before LeaveAnimationGroup, while the component's group
            // pointer still leads to the master state. Only track 0 is carried over, and only if
            // both sides have an entry there.
            if (entry && master_entry)
                entry->trackTime = master_entry->trackTime;
            LeaveAnimationGroup(c->m_ModelWorld, c);
        }
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    static PropertyResult SetSceneProperty(SpineModelWorld* world, SpineModelComponent* c, const PropertyVar& value)
    {
        // A group shares animation between models, so membership has to end before this model's
        // scene changes. It has ended even if the new resource is then refused.
        if (c->m_AnimationGroup)
            LeaveAnimationGroup(c->m_ModelWorld, c);
        const PropertyResult r = dmGameSystem::SetResourceProperty(world->m_Factory, value, &SPINE_SCENE_EXT_HASH, 1, (void**)&c->m_SpineScene);
        if (r != dmGameObject::PROPERTY_RESULT_OK)
            return r;
        // The skeleton instance still stems from the previous scene until this call, so it must
        // follow a successful swap directly. A scene that yields no skeleton is reported as an
        // unsupported value.
        RebuildFromScene(world, c);
        return c->m_SkeletonInstance ? dmGameObject::PROPERTY_RESULT_OK : dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
    }

    PropertyResult CompSpineModelGetProperty(const dmGameObject::ComponentGetPropertyParams& params, dmGameObject::PropertyDesc& out)
    {
        SpineModelWorld* world = (SpineModelWorld*)params.m_World;
        SpineModelComponent* c = world->m_Components.Get((uint32_t)*params.m_UserData);
        const HashValue64 id = params.m_PropertyId;
        if (id == PROP_SKIN)
        {
            const spSkin* skin = c->m_SkeletonInstance ? c->m_SkeletonInstance->skin : 0;
            // The skin is reported as the hash of its name, or 0 when no skin is set on the
            // skeleton or there is no skeleton.
            out.m_Variant = PropertyVar((uint64_t)(skin ? dmHashString64(skin->name) : 0));
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_ANIMATION || id == PROP_CURSOR || id == PROP_PLAYBACK_RATE)
            return GetTrackProperty(c, id, params.m_Options, out);
        if (id == PROP_MATERIAL)
            return dmGameSystem::GetResourceProperty(world->m_Factory, c->m_Material ? c->m_Material : c->m_Resource->m_Material, out);
        if (id == PROP_SPINE_SCENE)
            return dmGameSystem::GetResourceProperty(world->m_Factory, GetSpineScene(c), out);
        if (id == PROP_ALLOW_INSTANCING || id == PROP_ALLOW_LOD_FREEZE)
        {
            // The flag is returned as 1 or 0, the same number form that SetFlagProperty accepts,
            // so a value read here can be written back.
            const uint16_t flag = id == PROP_ALLOW_INSTANCING ? SPINE_FLAG_ALLOW_INSTANCING : SPINE_FLAG_ALLOW_FULL_FREEZE;
            out.m_Variant = PropertyVar((c->m_Flags & flag) ? 1.0f : 0.0f);
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        // Every remaining id is looked up as a constant of the material in use, with
        // GetConstantOverride supplying the model's own value where it has one.
        return dmGameSystem::GetMaterialConstant(MaterialInUse(c), id, ConstantIndex(params.m_Options), out, true, GetConstantOverride, c);
    }

    PropertyResult CompSpineModelSetProperty(const dmGameObject::ComponentSetPropertyParams& params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params.m_World;
        SpineModelComponent* c = world->m_Components.Get((uint32_t)*params.m_UserData);
        const HashValue64 id = params.m_PropertyId;
        const PropertyVar& value = params.m_Value;
        if (id == PROP_SKIN)
        {
            if (value.m_Type != dmGameObject::PROPERTY_TYPE_HASH)
                return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            // FindSkin takes 0 as the default skin, so EMPTY_NAME_HASH is translated here. It
            // would otherwise be searched as an ordinary skin name, and CompSpineModelSetSkin
            // would also take the model out of its group.
            const HashValue64 skin = value.m_Hash == EMPTY_NAME_HASH ? 0 : value.m_Hash;
            return CompSpineModelSetSkin(c, skin) ? dmGameObject::PROPERTY_RESULT_OK : dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
        }
        if (id == PROP_ANIMATION)
            return dmGameObject::PROPERTY_RESULT_READ_ONLY;
        if (id == PROP_CURSOR || id == PROP_PLAYBACK_RATE)
            return SetTrackProperty(c, id, params.m_Options, value);
        if (id == PROP_MATERIAL)
        {
            const PropertyResult r = dmGameSystem::SetResourceProperty(world->m_Factory, value, &MATERIAL_EXT_HASH, 1, (void**)&c->m_Material);
            // The material is part of what the model renders with, so a successful change requires
            // a new render hash.
            if (r == dmGameObject::PROPERTY_RESULT_OK)
                c->m_Flags |= SPINE_FLAG_RENDER_HASH_DIRTY;
            return r;
        }
        if (id == PROP_SPINE_SCENE)
            return SetSceneProperty(world, c, value);
        if (id == PROP_ALLOW_INSTANCING)
            return SetFlagProperty(c, SPINE_FLAG_ALLOW_INSTANCING, value);
        if (id == PROP_ALLOW_LOD_FREEZE)
            return SetFlagProperty(c, SPINE_FLAG_ALLOW_FULL_FREEZE, value);
        // The value goes through SetConstantOverride into the component's own buffer, so the
        // shared material keeps its values and other models are unaffected.
        return dmGameSystem::SetMaterialConstant(MaterialInUse(c), id, value, ConstantIndex(params.m_Options), SetConstantOverride, c);
    }
}
