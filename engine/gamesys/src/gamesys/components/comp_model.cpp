// The model component type: rig instances, bones as game objects, animations and render data.
// Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_model.h"

#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/log.h"
#include "gameobject/gameobject_traversal.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/model_ddf.h"
#include "gamesys/sprite_ddf.h"

namespace dmGameSystem
{
    using dmVMath::Matrix4;
    using dmVMath::Point3;
    using dmVMath::Quat;
    using dmVMath::Vector3;

    static const HashValue64 PROP_SKIN = dmHashString64("skin");
    static const HashValue64 PROP_CURSOR = dmHashString64("cursor");
    static const HashValue64 PROP_PLAYBACK_RATE = dmHashString64("playback_rate");
    static const HashValue64 MSG_ENABLE = dmHashString64("enable");
    static const HashValue64 MSG_DISABLE = dmHashString64("disable");
    static const HashValue64 MSG_CANCEL_ANIMATION = dmHashString64("model_cancel_animation");
    static const HashValue64 MSG_RESET_CONSTANT = dmHashString64("reset_constant");

    // The user data is the pool index that CompModelCreate stored, not a pointer, so it must
    // belong to a component that is still alive in this world.
    static ModelComponent* ComponentOf(void* world, uintptr_t* user_data)
    {
        return ((ModelWorld*)world)->m_Components.Get((uint32_t)*user_data);
    }

    // -- bones as game objects --

    static bool CreateGOBones(ModelWorld* world, ModelComponent* c)
    {
        // Makes one game object per skeleton bone, in skeleton order, so that a bone index is also
        // an index into m_NodeInstances. A model that wants no bone objects, or has no skeleton,
        // counts as success with an empty list.
        const RigSceneResource* scene = c->m_Resource->m_RigScene;
        if (!c->m_Resource->m_Model->m_CreateGoBones || !scene->m_SkeletonRes)
            return true;
        const dmRigDDF::Skeleton* skeleton = scene->m_SkeletonRes->m_Skeleton;
        const uint32_t n = skeleton->m_Bones.m_ArrayCount;
        dmGameObject::HCollection collection = dmGameObject::GetCollection(c->m_Instance);
        // Objects already in the list are kept and only the rest are created. Both callers come
        // with an empty list, so here the count starts at 0 and all n are made.
        const uint32_t existing = c->m_NodeInstances.Size() < n ? c->m_NodeInstances.Size() : n;
        c->m_NodeInstances.SetCapacity(n);
        c->m_NodeInstances.SetSize(existing);
        for (uint32_t i = existing; i < n; ++i)
        {
            dmGameObject::HInstance bone = dmGameObject::New(collection, 0);
            if (!bone)
                return false;
            const uint32_t index = dmGameObject::AcquireInstanceIndex(collection);
            if (index == dmGameObject::INVALID_INSTANCE_INDEX)
            {
                // The object is not in m_NodeInstances yet, so it has to be deleted right here;
                // the same holds for the identifier failure below.
                dmGameObject::Delete(collection, bone, false);
                return false;
            }
            dmGameObject::AssignInstanceIndex(index, bone);
            if (dmGameObject::SetIdentifier(collection, bone, dmGameObject::CreateInstanceId()) != dmGameObject::RESULT_OK)
            {
                dmGameObject::Delete(collection, bone, false);
                return false;
            }
            dmGameObject::SetBone(bone, true);
            // Bone 0 carries the component's own offset inside the game object. The others start
            // at identity and get their real local transforms from CompModelPoseCallback.
            const bool root = i == 0;
            dmGameObject::SetPosition(bone, root ? Point3(c->m_Transform.m_Translation) : Point3(0.0f, 0.0f, 0.0f));
            dmGameObject::SetRotation(bone, root ? c->m_Transform.m_Rotation : Quat::identity());
            dmGameObject::SetScale(bone, root ? c->m_Transform.m_Scale : Vector3(1.0f));
            c->m_NodeInstances.Push(bone);
        }
        // Parents are set in a second pass, when all the objects exist. It runs backwards because
        // a new child goes to the front of its parent's child list, so siblings end up in skeleton
        // order, the order in which SetBoneTransforms hands out the transforms.
        for (uint32_t i = n; i-- > 0;)
        {
            const uint32_t parent = skeleton->m_Bones.m_Data[i].m_Parent;
            // A later root hangs under the model's game object like bone 0.
            dmGameObject::HInstance p = (i == 0 || parent >= i) ? c->m_Instance : c->m_NodeInstances[parent];
            dmGameObject::SetParent(c->m_NodeInstances[i], p);
        }
        return true;
    }

    // Deletes the bone objects and forgets them, so a rebuild makes new ones.
    static void DeleteGOBones(ModelComponent* c)
    {
        // The handles are dead after this call, so the list is emptied with it.
        // CompModelPoseCallback and CompModelGetNodeInstance both treat an empty list as having no
        // bones.
        dmGameObject::DeleteBones(c->m_Instance);
        c->m_NodeInstances.SetSize(0);
    }

    // Called by the rig when the pose has been computed, and registered by SetupRigInstance only
    // for models with bone objects. It copies the local transform of each bone into one flat array
    // and hands that to the game object hierarchy from bone 0 down.
    static void CompModelPoseCallback(void* user_data, void*)
    {
        ModelComponent* c = (ModelComponent*)user_data;
        dmArray<dmRig::BonePose>& pose = dmRig::GetPose(c->m_RigInstance);
        if (c->m_NodeInstances.Empty() || pose.Empty())
            return;
        // One scratch array serves all components and grows to the largest pose seen, which spares
        // an allocation per pose. This depends on the callback running on one thread and not
        // re-entering itself.
        static dmArray<dmTransform::Transform> transforms;
        if (transforms.Capacity() < pose.Size())
            transforms.SetCapacity(pose.Size());
        transforms.SetSize(pose.Size());
        for (uint32_t i = 0; i < pose.Size(); ++i)
            transforms[i] = pose[i].m_Local;
        // The shorter length wins, so neither array is read past its end if pose and bone list
        // differ: a pose of 30 bones with 28 objects writes 28.
        const uint32_t n = pose.Size() < c->m_NodeInstances.Size() ? pose.Size() : c->m_NodeInstances.Size();
        dmGameObject::SetBoneTransforms(c->m_NodeInstances[0], c->m_Transform, transforms.Begin(), n);
    }

    // Receives the rig's events for this component and passes on the completion of the current
    // animation to whoever started it through CompModelPlayAnimation.
    static void CompModelEventCallback(dmRig::RigEventType type, void* data, void* user_data, void*)
    {
        ModelComponent* c = (ModelComponent*)user_data;
        ModelAnimationCallback callback = c->m_AnimationCallback;
        void* callback_data = c->m_AnimationCallbackData;
        // Keyframe events have no listener here; the completion is handed
        // over once, and the callback (which frees its record) forgotten.
        if (!callback || type != dmRig::RIG_EVENT_TYPE_COMPLETED)
            return;
        // Both fields are cleared before the call because the callback may start another
        // animation, which stores a new callback in them. Clearing afterwards would wipe that new
        // one.
        c->m_AnimationCallback = 0;
        c->m_AnimationCallbackData = 0;
        callback(callback_data, type, data);
    }

    // Ends a pending callback without a completion, when its animation is replaced or the rig
    // instance is about to go. As in CompModelEventCallback, the fields are emptied first, so a
    // callback is handed its data at most once.
    static void DropAnimationCallback(ModelComponent* c)
    {
        ModelAnimationCallback callback = c->m_AnimationCallback;
        void* data = c->m_AnimationCallbackData;
        c->m_AnimationCallback = 0;
        c->m_AnimationCallbackData = 0;
        // A null event record asks the owner to release its record unused.
        if (callback)
            callback(data, (dmRig::RigEventType)-1, 0);
    }

    // Fills the creation parameters from the rig scene and creates the instance. The parameters
    // point into the scene's data instead of copying it, which is why a reload of that data calls
    // for a new instance. Returns 0, or a negative code that CompModelCreate passes on as its
    // result.
    static int32_t SetupRigInstance(ModelWorld* world, ModelComponent* c)
    {
        ModelResource* resource = c->m_Resource;
        RigSceneResource* scene = resource->m_RigScene;
        dmRig::InstanceCreateParams p;
        p.m_DefaultAnimation = dmHashString64(resource->m_Model->m_DefaultAnimation);
        p.m_BindPose = &scene->m_BindPose;
        // Skeleton and animation set are optional and stay unset or null when the scene lacks
        // them; the mesh set is required and read without a check.
        if (scene->m_SkeletonRes)
        {
            p.m_BoneIndices = &scene->m_SkeletonRes->m_BoneIndices;
            p.m_Skeleton = scene->m_SkeletonRes->m_Skeleton;
        }
        p.m_MeshSet = scene->m_MeshSetRes->m_MeshSet;
        p.m_AnimationSet = scene->m_AnimationSetRes ? scene->m_AnimationSetRes->m_AnimationSet : 0;
        if (resource->m_Model->m_CreateGoBones)
        {
            p.m_PoseCallback = CompModelPoseCallback;
            // The rig keeps the component's address. That works because components are allocated
            // one by one and the pool holds just pointers, so an entry moving inside the pool does
            // not move the component.
            p.m_PoseCBUserData1 = c;
        }
        p.m_EventCallback = CompModelEventCallback;
        p.m_EventCBUserData1 = c;
        if (scene->m_AnimationSetRes && !scene->m_SkeletonRes)
            dmLogWarning("Model has animations but no skeleton set. Only morph target animations will be used.");
        const dmRig::Result r = dmRig::InstanceCreate(world->m_RigContext, p, &c->m_RigInstance);
        if (r != dmRig::RESULT_OK)
        {
            c->m_RigInstance = 0;
            dmLogError("Failed to create a rig instance needed by model: %d.", (int)r);
            // A full rig context gets -1, the code CompModelCreate also returns for a full
            // component pool; other failures get -1000.
            if (r == dmRig::RESULT_ERROR_BUFFER_FULL)
            {
                dmLogError("Try increasing the model.max_count value in game.project");
                return -1;
            }
            return -1000;
        }
        // Remembers which state of the rig data the instance points into; ResourceReloadedCallback
        // compares it. It is set on success only, so a rebuild that failed after a data change is
        // tried again at the next reload.
        c->m_DataGeneration = RigSceneDataGeneration(scene);
        return 0;
    }

    // Accepts a component without an instance and leaves the field at 0, so it can follow a failed
    // setup or an earlier call.
    static void DestroyRigInstance(ModelWorld* world, ModelComponent* c)
    {
        if (c->m_RigInstance)
            dmRig::InstanceDestroy(world->m_RigContext, c->m_RigInstance);
        c->m_RigInstance = 0;
    }

    // Also serves to undo a half-built component in CompModelCreate, so each step must cope with
    // fields that are still 0. Material and texture overrides are not released here;
    // CompModelDestroy does that first.
    static void DestroyComponent(ModelWorld* world, ModelComponent* c, uint32_t index)
    {
        // The pending callback goes first, while the component and its rig instance are still
        // intact.
        DropAnimationCallback(c);
        DeleteGOBones(c);
        DestroyRenderItems(world, c);
        DestroyRigInstance(world, c);
        if (c->m_RenderConstants)
            DestroyRenderConstants(c->m_RenderConstants);
        delete c;
        world->m_Components.Free(index, true);
    }

    // Rebuilds the rig instance, bones and render items after a reload; a
    // failure leaves a component without rig instance or items.
    static void Rebuild(ModelWorld* world, ModelComponent* c)
    {
        // Everything is torn down before anything is built, so the new bones and instance don't
        // compete with the old ones for room. Overrides and render constants live on the component
        // and survive, whereas skin, animation and cursor start over with the new instance.
        DropAnimationCallback(c);
        DestroyRigInstance(world, c);
        DeleteGOBones(c);
        DestroyRenderItems(world, c);
        if (!CreateGOBones(world, c))
        {
            dmLogError("Failed to create game objects for bones in model. Consider increasing collection max instances "
                       "(collection.max_instances).");
            // Without this the bones made before the failure would stay in the list. Returning
            // here leaves m_RigInstance at 0, which the property and script functions test for.
            DeleteGOBones(c);
            return;
        }
        if (SetupRigInstance(world, c) != 0)
            return;
        SetupRenderItems(world, c);
        c->m_Flags |= MODEL_DIRTY;
    }

    // Whether the component draws the render target resource, as an
    // override or through one of its materials.
    static bool HoldsRenderTarget(const ModelComponent* c, const void* resource)
    {
        // Bit u of the mask tells that override u is a render target; CompModelSetProperty keeps
        // it in step. With mask 4, only m_Textures[2] is compared.
        for (uint32_t u = 0; u < MAX_TEXTURE_COUNT; ++u)
            if ((c->m_TextureRenderTargets & (1u << u)) && c->m_Textures[u] == resource)
                return true;
        const dmArray<MaterialInfo>& materials = c->m_Resource->m_Materials;
        for (uint32_t m = 0; m < materials.Size(); ++m)
            for (uint32_t t = 0; t < materials[m].m_TexturesCount; ++t)
                if (materials[m].m_Textures[t].m_RenderTarget == resource)
                    return true;
        return false;
    }

    // Runs for each reloaded resource of any kind and visits all components of the world, since
    // one resource may be used by many of them. Each gets a full rebuild, a dirty flag or nothing.
    static void ResourceReloadedCallback(const ResourceReloadedParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_UserData;
        void* reloaded = ResourceDescriptorGetResource(params->m_Resource);
        dmArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            ModelComponent* c = components[i];
            ModelResource* resource = c->m_Resource;
            // Mesh entries and rig instances point into the rig data messages:
            // when any of those was reloaded both are rebuilt.
            const bool data_changed = RefreshModelMeshes(world->m_Factory, resource) ||
                                      (resource->m_RigScene && c->m_DataGeneration != RigSceneDataGeneration(resource->m_RigScene));
            // The generation tested above is stored per component. So when several components
            // share a model, a later one still notices the change even if the meshes were already
            // refreshed for an earlier one. A reload of the model or its rig scene leads to a
            // rebuild in any case.
            const bool own = reloaded == resource || (resource->m_RigScene && reloaded == resource->m_RigScene);
            if (own || data_changed)
                Rebuild(world, c);
            else if (HoldsRenderTarget(c, reloaded))
                c->m_Flags |= MODEL_DIRTY; // its batch keys name the old attachments
        }
    }

    // -- component callbacks --

    static dmGameObject::CreateResult CompModelNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        // Builds one world per collection: rig context, render state and component pool, all sized
        // before the first component exists.
        ModelContext* context = (ModelContext*)params.m_Context;
        ModelWorld* world = new ModelWorld();
        // The smaller of the collection's own count and the project's limit: 20 instances under a
        // limit of 128 give room for 20. The rig context gets the same number, one rig instance
        // per component.
        const uint32_t capacity = params.m_MaxComponentInstances < context->m_MaxModelCount ? params.m_MaxComponentInstances
                                                                                             : context->m_MaxModelCount;
        dmRig::NewContextParams rig = {capacity};
        if (dmRig::NewContext(rig, &world->m_RigContext) != dmRig::RESULT_OK)
        {
            dmLogFatal("Unable to create model rig context: %d", (int)dmRig::RESULT_ERROR);
            // Nothing but the world itself has been made at this point, so deleting it undoes
            // everything.
            delete world;
            return (dmGameObject::CreateResult)-1000;
        }
        world->m_Context = context;
        world->m_RenderContext = (dmRender::HRenderContext)context->m_RenderContext;
        world->m_Factory = context->m_Factory;
        NewModelRenderState(world);
        world->m_Components.SetCapacity(capacity);
        // Registered last, because the callback reads the factory and the component pool.
        dmResource::RegisterResourceReloadedCallback(world->m_Factory, ResourceReloadedCallback, world);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompModelDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        ModelWorld* world = (ModelWorld*)params.m_World;
        DeleteModelRenderState(world);
        // Function and world must be the same pair as at registration. It has to happen before the
        // world is deleted, as the callback would otherwise be left with a dangling pointer.
        dmResource::UnregisterResourceReloadedCallback(world->m_Factory, ResourceReloadedCallback, world);
        dmRig::DeleteContext(world->m_RigContext);
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompModelCreate(const dmGameObject::ComponentCreateParams& params)
    {
        ModelWorld* world = (ModelWorld*)params.m_World;
        // Tested before anything is allocated, so this failure has nothing to undo.
        if (world->m_Components.Full())
        {
            ShowFullBufferError("Model", "model.max_count", (int)world->m_Components.Capacity());
            return (dmGameObject::CreateResult)-1;
        }
        ModelComponent* c = new ModelComponent();
        const uint32_t index = world->m_Components.Alloc();
        world->m_Components.Get(index) = c;
        c->m_Instance = params.m_Instance;
        // The component's place relative to its game object, with scale 1. CompModelLateUpdate
        // multiplies it onto the game object's world matrix, and bone 0 takes it over as its own
        // transform.
        c->m_Transform = dmTransform::Transform(Vector3(params.m_Position), params.m_Rotation, Vector3(1.0f));
        c->m_World = Matrix4::identity();
        c->m_Resource = (ModelResource*)params.m_Resource;
        // All pointers are nulled before the first step that can fail, because DestroyComponent
        // looks at them on the error paths.
        c->m_RigInstance = 0;
        c->m_AnimationCallback = 0;
        c->m_AnimationCallbackData = 0;
        c->m_RenderConstants = 0;
        memset(c->m_Textures, 0, sizeof(c->m_Textures));
        c->m_Material = 0;
        c->m_TextureRenderTargets = 0;
        c->m_DataGeneration = 0;
        c->m_ComponentIndex = params.m_ComponentIndex;
        // Enabled but not yet added to update: IsActive stays false until CompModelAddToUpdate
        // sets the second flag.
        c->m_Flags = MODEL_ENABLED;
        // Bone objects come before the rig instance, whose pose callback writes into them.
        if (!CreateGOBones(world, c))
        {
            dmLogError("Failed to create game objects for bones in model. Consider increasing collection max instances "
                       "(collection.max_instances).");
            DestroyComponent(world, c, index);
            return (dmGameObject::CreateResult)-1000;
        }
        const int32_t r = SetupRigInstance(world, c);
        if (r != 0)
        {
            DestroyComponent(world, c, index);
            return (dmGameObject::CreateResult)r;
        }
        SetupRenderItems(world, c);
        // Makes the first active update work out the batch keys.
        c->m_Flags |= MODEL_DIRTY;
        *params.m_UserData = index;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompModelDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        ModelWorld* world = (ModelWorld*)params.m_World;
        const uint32_t index = (uint32_t)*params.m_UserData;
        ModelComponent* c = world->m_Components.Get(index);
        HResourceFactory factory = dmGameObject::GetFactory(params.m_Instance);
        // These references were taken when a script set the properties, so they are given back
        // once each. The model resource itself is not released here.
        for (uint32_t i = 0; i < MAX_TEXTURE_COUNT; ++i)
        {
            if (c->m_Textures[i])
                dmResource::Release(factory, c->m_Textures[i]);
        }
        if (c->m_Material)
            dmResource::Release(factory, c->m_Material);
        // Comes last because it frees the component whose fields were read above.
        DestroyComponent(world, c, index);
        return dmGameObject::CREATE_RESULT_OK;
    }

    // From here on the component takes part in the update, provided it is enabled.
    static dmGameObject::CreateResult CompModelAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        ComponentOf(params.m_World, params.m_UserData)->m_Flags |= MODEL_ADDED_TO_UPDATE;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Gives the component's address, the handle that the script functions at the end take.
    static void* CompModelGetComponent(const dmGameObject::ComponentGetParams& params)
    {
        return ComponentOf(params.m_World, params.m_UserData);
    }

    // Both flags must be set, hence the comparison with the whole mask; a plain non-zero test
    // would accept either one alone.
    static bool IsActive(const ModelComponent* c)
    {
        return (c->m_Flags & (MODEL_ENABLED | MODEL_ADDED_TO_UPDATE)) == (MODEL_ENABLED | MODEL_ADDED_TO_UPDATE);
    }

    // Prepares the active components for drawing, then advances all rig instances in one call,
    // then uploads the resulting matrices. Matrices in world space wait for CompModelLateUpdate.
    static dmGameObject::UpdateResult CompModelUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                      dmGameObject::ComponentsUpdateResult& result)
    {
        ModelWorld* world = (ModelWorld*)params.m_World;
        // Cache entries last one frame, so they are dropped before the loop hands out new ones.
        dmRig::ResetPoseMatrixCache(world->m_RigContext);
        dmArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            ModelComponent* c = components[i];
            // Cleared for inactive components as well, so a model that was disabled since the last
            // frame does not keep a stale mark.
            c->m_Flags &= ~MODEL_UPDATED;
            if (!IsActive(c))
                continue;
            // Keys depend on material, textures and constants, so they are recomputed only after
            // one of these changed. Constants can also change without MODEL_DIRTY being set, hence
            // the second test.
            if ((c->m_Flags & MODEL_DIRTY) || (c->m_RenderConstants && AreRenderConstantsUpdated(c->m_RenderConstants)))
                UpdateBatchKeys(world, c);
            // The entry is claimed ahead of dmRig::Update and WritePoseMatricesToTexture, which
            // work with the cache. Models without an enabled skinned mesh claim none and leave the
            // room to others.
            if ((c->m_Flags & MODEL_HAS_SKINNED_MESHES) &&
                dmRig::AcquirePoseMatrixCacheEntry(world->m_RigContext, c->m_RigInstance) == dmRig::INVALID_CACHE_ENTRY)
                dmLogWarning("Model requires bind pose cache, but was not able to acquire a cache index. Consider increasing the "
                             "cache size (model.max_bone_matrix_texture_width and model.max_bone_matrix_texture_height).");
            AgeAttributeRenderData(world, c);
            c->m_Flags |= MODEL_UPDATED;
        }
        // Runs after the loop, once the cache entries are assigned. The bone objects are moved
        // from here through CompModelPoseCallback, and animation callbacks may run too.
        const dmRig::Result r = dmRig::Update(world->m_RigContext, params.m_UpdateContext->m_DT);
        // Tells the game object system that bone objects may have moved, so their world transforms
        // need computing again.
        result.m_TransformsUpdated = r == dmRig::RESULT_UPDATED_POSE;
        // Has to follow the rig update, or the texture would hold the previous frame's pose.
        WritePoseMatricesToTexture(world);
        ResetFrameBuffers(world);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static dmGameObject::UpdateResult CompModelLateUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                          dmGameObject::ComponentsUpdateResult&)
    {
        ModelWorld* world = (ModelWorld*)params.m_World;
        dmArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            ModelComponent* c = components[i];
            if (!IsActive(c))
                continue;
            // Done in the late update because game objects may still move during the regular one.
            // A game object at (10, 0, 0) without rotation or scale and a component offset of (0,
            // 2, 0) put the model at (10, 2, 0).
            c->m_World = *dmGameObject::GetWorldMatrix(c->m_Instance) * dmTransform::ToMatrix4(c->m_Transform);
            UpdateRenderItemMatrices(c);
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static dmGameObject::UpdateResult CompModelOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        ModelComponent* c = ComponentOf(params.m_World, params.m_UserData);
        dmMessage::Message* m = params.m_Message;
        // Handled ahead of the descriptor test, since these two messages need no data.
        if (m->m_Id == MSG_ENABLE || m->m_Id == MSG_DISABLE)
        {
            const bool enable = m->m_Id == MSG_ENABLE;
            // The flag stops the per-frame work in this file, and the rig instance is switched
            // along with it so that its animation pauses too. The cast is needed because the bit
            // operations are done in int.
            c->m_Flags = (uint8_t)(enable ? c->m_Flags | MODEL_ENABLED : c->m_Flags & ~MODEL_ENABLED);
            if (c->m_RigInstance)
                dmRig::SetEnabled(c->m_RigInstance, enable);
        }
        else if (m->m_Descriptor == 0)
            return dmGameObject::UPDATE_RESULT_OK;
        else if (m->m_Id == MSG_CANCEL_ANIMATION)
        {
            if (c->m_RigInstance)
                dmRig::CancelAnimation(c->m_RigInstance);
        }
        else if (m->m_Id == MSG_RESET_CONSTANT)
        {
            // The data may be read as this struct only because the id matched and the message
            // carries a descriptor.
            const HashValue64 name = ((const dmGameSystemDDF::ResetConstant*)m->m_Data)->m_NameHash;
            // The keys are marked stale only if there was such an override to remove.
            if (c->m_RenderConstants && ClearRenderConstant(c->m_RenderConstants, name))
                c->m_Flags |= MODEL_DIRTY;
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // -- properties --

    static MaterialResource* ComponentMaterial(const ModelComponent* c)
    {
        // The component's own material wins over the model's first one. Reading entry 0 requires
        // the model to have at least one material.
        return c->m_Material ? c->m_Material : c->m_Resource->m_Materials[0].m_Material;
    }

    // Index of the array element a property access asks for; it starts at 0, the first element,
    // and the call's result is not looked at.
    static int32_t OptionIndex(const dmGameObject::PropertyOptions& options)
    {
        int32_t index = 0;
        dmGameObject::GetPropertyOptionsIndex(&options, 0, &index);
        return index;
    }

    // Called back by GetMaterialConstant. False means the component has no value of its own for
    // this constant.
    static bool GetConstantOverride(void* user_data, HashValue64 id, dmRender::HConstant* out)
    {
        ModelComponent* c = (ModelComponent*)user_data;
        return c->m_RenderConstants && GetRenderConstant(c->m_RenderConstants, id, out);
    }

    static dmGameObject::PropertyResult SetConstantOverride(void* user_data, HashValue64 id, int32_t value_index,
                                                            const uint32_t* element_index, const dmGameObject::PropertyVar& value)
    {
        ModelComponent* c = (ModelComponent*)user_data;
        // The container is made at the first constant set, so models that never change one carry
        // none. DestroyComponent frees it.
        if (!c->m_RenderConstants)
            c->m_RenderConstants = CreateRenderConstants();
        const dmGameObject::PropertyResult r =
            SetRenderConstant(c->m_RenderConstants, ComponentMaterial(c)->m_Material, id, value_index, element_index, value);
        // A rejected value leaves the batch keys valid, so they are marked stale on success only.
        if (r == dmGameObject::PROPERTY_RESULT_OK)
            c->m_Flags |= MODEL_DIRTY;
        return r;
    }

    // Called back by the attribute functions to find what the model's first material sets for an
    // attribute. The result points into the resource and is not a copy.
    static bool GetAttributeOverride(void* user_data, HashValue64 name_hash, const dmGraphics::VertexAttribute** out)
    {
        const MaterialInfo& info = ((ModelComponent*)user_data)->m_Resource->m_Materials[0];
        const uint32_t i = FindAttributeIndex(info.m_Attributes, info.m_AttributeCount, name_hash);
        // 0xFFFFFFFF is the lookup's answer for an unknown name.
        if (i == 0xFFFFFFFF)
            return false;
        *out = &info.m_Attributes[i];
        return true;
    }

    // Custom attribute values set on the component are kept with the first render item. The
    // address is good only until the render items are rebuilt.
    static uint16_t* FirstItemAttributeIndex(ModelComponent* c)
    {
        static uint16_t none = INVALID_DYNAMIC_ATTRIBUTE_INDEX;
        // Reset on each call, so that a write through an address given out earlier can't show up
        // as a valid index.
        none = INVALID_DYNAMIC_ATTRIBUTE_INDEX;
        return c->m_RenderItems.Empty() ? &none : &c->m_RenderItems[0].m_DynamicAttributeIndex;
    }

    // Tries the fixed names first, then textures, then constants and finally vertex attributes of
    // the material. Without a rig instance, skin and animation read as 0, cursor as 0 and playback
    // rate as 1.
    static dmGameObject::PropertyResult CompModelGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                             dmGameObject::PropertyDesc& out)
    {
        ModelWorld* world = (ModelWorld*)params.m_World;
        ModelComponent* c = ComponentOf(params.m_World, params.m_UserData);
        const HashValue64 id = params.m_PropertyId;
        if (id == PROP_SKIN)
            out.m_Variant = dmGameObject::PropertyVar((HashValue64)(c->m_RigInstance ? dmRig::GetModel(c->m_RigInstance) : 0));
        else if (id == PROP_ANIMATION)
            out.m_Variant = dmGameObject::PropertyVar((HashValue64)(c->m_RigInstance ? dmRig::GetAnimation(c->m_RigInstance) : 0));
        else if (id == PROP_CURSOR)
            out.m_Variant = dmGameObject::PropertyVar(c->m_RigInstance ? dmRig::GetCursor(c->m_RigInstance, true) : 0.0f);
        else if (id == PROP_PLAYBACK_RATE)
            out.m_Variant = dmGameObject::PropertyVar(c->m_RigInstance ? dmRig::GetPlaybackRate(c->m_RigInstance) : 1.0f);
        else if (id == PROP_MATERIAL)
            return GetResourceProperty(world->m_Factory, ComponentMaterial(c), out);
        else
        {
            for (uint32_t u = 0; u < MAX_TEXTURE_COUNT; ++u)
            {
                if (id != PROP_TEXTURE[u])
                    continue;
                const MaterialInfo& info = c->m_Resource->m_Materials[0];
                void* texture = c->m_Textures[u];
                // The search goes from the most specific source to the least: component override,
                // the model's first material entry (render target before texture), then the
                // material resource. With u = 2, one texture in the entry and four in the
                // material, the material's third texture is reported.
                if (!texture && u < info.m_TexturesCount)
                    texture = info.m_Textures[u].m_RenderTarget ? (void*)info.m_Textures[u].m_RenderTarget : info.m_Textures[u].m_Texture;
                if (!texture && u < info.m_Material->m_NumTextures)
                    texture = info.m_Material->m_Textures[u];
                return GetResourceProperty(world->m_Factory, texture, out);
            }
            dmRender::HMaterial material = ComponentMaterial(c)->m_Material;
            const dmGameObject::PropertyResult r =
                GetMaterialConstant(material, id, OptionIndex(params.m_Options), out, true, GetConstantOverride, c);
            // Any answer but NOT_FOUND is final, errors included; only an unknown constant name
            // goes on to the attributes.
            if (r != dmGameObject::PROPERTY_RESULT_NOT_FOUND)
                return r;
            return GetMaterialAttribute(world->m_DynamicAttributes, *FirstItemAttributeIndex(c), material, id, out,
                                        GetAttributeOverride, c);
        }
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // Compares the type of the loaded resource with the one registered for render targets. The
    // resource must already be loaded, otherwise the lookup finds nothing and the answer is false.
    static bool IsRenderTarget(HResourceFactory factory, HashValue64 path_hash)
    {
        HResourceType type = 0;
        HResourceDescriptor rd = dmResource::FindByHash(factory, path_hash);
        return rd && dmResource::GetTypeFromExtension(factory, "render_targetc", &type) == dmResource::RESULT_OK &&
               ResourceDescriptorGetType(rd) == type;
    }

    // Follows the same order of names as CompModelGetProperty, apart from the animation, which has
    // no branch here. Changes that affect batching mark the component dirty, and the next active
    // update recomputes the keys.
    static dmGameObject::PropertyResult CompModelSetProperty(const dmGameObject::ComponentSetPropertyParams& params)
    {
        ModelWorld* world = (ModelWorld*)params.m_World;
        ModelComponent* c = ComponentOf(params.m_World, params.m_UserData);
        const HashValue64 id = params.m_PropertyId;
        const dmGameObject::PropertyVar& v = params.m_Value;
        if (id == PROP_SKIN)
        {
            if (v.m_Type != dmGameObject::PROPERTY_TYPE_HASH)
                return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            // A component without a rig instance gives the same error as an unknown skin.
            if (!c->m_RigInstance || dmRig::SetModel(c->m_RigInstance, v.m_Hash) != dmRig::RESULT_OK)
            {
                dmLogError("Could not find skin '%s' on the model.", dmHashReverseSafe64(v.m_Hash));
                return dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
            }
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_CURSOR || id == PROP_PLAYBACK_RATE)
        {
            if (v.m_Type != dmGameObject::PROPERTY_TYPE_NUMBER)
                return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            // The last argument makes the cursor a fraction of the animation, matching the read in
            // CompModelGetProperty. Without a rig instance the number is accepted but has no
            // effect.
            if (c->m_RigInstance && id == PROP_CURSOR)
                dmRig::SetCursor(c->m_RigInstance, (float)v.m_Number, true);
            else if (c->m_RigInstance)
                dmRig::SetPlaybackRate(c->m_RigInstance, (float)v.m_Number);
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        if (id == PROP_MATERIAL)
        {
            const dmGameObject::PropertyResult r = SetResourceProperty(world->m_Factory, v, &MATERIAL_EXT_HASH, 1, (void**)&c->m_Material);
            if (r == dmGameObject::PROPERTY_RESULT_OK)
            {
                // The new material may have custom attributes the old one had not.
                AssignAttributeRenderData(c);
                c->m_Flags |= MODEL_DIRTY;
            }
            return r;
        }
        for (uint32_t u = 0; u < MAX_TEXTURE_COUNT; ++u)
        {
            if (id != PROP_TEXTURE[u])
                continue;
            // A texture slot takes either kind of resource, so both extensions are allowed and the
            // kind is found out afterwards.
            const HashValue64 exts[] = {TEXTURE_EXT_HASH, RENDER_TARGET_EXT_HASH};
            const dmGameObject::PropertyResult r = SetResourceProperty(world->m_Factory, v, exts, 2, &c->m_Textures[u]);
            if (r != dmGameObject::PROPERTY_RESULT_OK)
                return r;
            // The bit is cleared first and set again only for a render target, so replacing a
            // render target by a plain texture leaves no stale bit. For u = 3 the mask is 8.
            c->m_TextureRenderTargets = (uint16_t)(c->m_TextureRenderTargets & ~(1u << u));
            if (IsRenderTarget(world->m_Factory, v.m_Hash))
                c->m_TextureRenderTargets = (uint16_t)(c->m_TextureRenderTargets | (1u << u));
            c->m_Flags |= MODEL_DIRTY;
            return r;
        }
        dmRender::HMaterial material = ComponentMaterial(c)->m_Material;
        // Validates against the material in use, which may be the override, and stores the value
        // through SetConstantOverride.
        const dmGameObject::PropertyResult constant = SetMaterialConstant(material, id, v, OptionIndex(params.m_Options), SetConstantOverride, c);
        if (constant != dmGameObject::PROPERTY_RESULT_NOT_FOUND)
            return constant;
        // An attribute value needs the first render item to hold its index, so a component without
        // items can't take one.
        if (c->m_RenderItems.Empty())
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        const dmGameObject::PropertyResult r = SetMaterialAttribute(world->m_DynamicAttributes, &c->m_RenderItems[0].m_DynamicAttributeIndex,
                                                                    material, id, v, GetAttributeOverride, c);
        if (r == dmGameObject::PROPERTY_RESULT_OK)
        {
            // The item's vertex attribute data no longer matches the new value and has to be
            // written again.
            c->m_RenderItems[0].m_Flags |= MESH_ITEM_REWRITE_ATTRIBUTES;
            c->m_Flags |= MODEL_DIRTY;
        }
        return r;
    }

    static bool NextModelProperty(dmGameObject::SceneNodePropertyIterator* it)
    {
        // The iterator yields one property and then stops: m_Next goes from 0 to 1, and the second
        // call returns false.
        if (it->m_Next > 0)
            return false;
        const dmGameObject::SceneNode* node = it->m_Node;
        // As with the user data elsewhere, the node's component data is a pool index.
        const ModelComponent* c = ((ModelWorld*)node->m_ComponentWorld)->m_Components.Get((uint32_t)node->m_ComponentData);
        dmGameObject::SceneNodeProperty& p = it->m_Property;
        p.m_NameHash = dmHashString64("enabled");
        p.m_Type = dmGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
        p.m_Value.m_Bool = (c->m_Flags & MODEL_ENABLED) != 0;
        it->m_Next++;
        return true;
    }

    static void CompModelIterProperties(dmGameObject::SceneNodePropertyIterator* it, dmGameObject::SceneNode* node)
    {
        // The iteration step casts the node's world to a ModelWorld, so only component nodes that
        // have a world may come here.
        dmAssert(node->m_Type == dmGameObject::SCENE_NODE_TYPE_COMPONENT && node->m_ComponentWorld);
        it->m_Node = node;
        it->m_Next = 0;
        it->m_FnIterateNext = NextModelProperty;
    }

    // Hooks the functions above into the component type; the engine reaches them only through this
    // table.
    void FillModelComponentType(dmGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompModelNewWorld;
        type->m_DeleteWorldFunction = CompModelDeleteWorld;
        type->m_CreateFunction = CompModelCreate;
        type->m_DestroyFunction = CompModelDestroy;
        type->m_AddToUpdateFunction = CompModelAddToUpdate;
        type->m_GetFunction = CompModelGetComponent;
        type->m_UpdateFunction = CompModelUpdate;
        type->m_LateUpdateFunction = CompModelLateUpdate;
        type->m_RenderFunction = CompModelRender;
        type->m_OnMessageFunction = CompModelOnMessage;
        type->m_GetPropertyFunction = CompModelGetProperty;
        type->m_SetPropertyFunction = CompModelSetProperty;
        type->m_IterProperties = CompModelIterProperties;
    }

    // -- functions for the script module --

    dmRig::Result CompModelPlayAnimation(ModelWorld*, ModelComponent* c, uint64_t animation_id, dmRig::RigPlayback playback,
                                         float blend_duration, float offset, float playback_rate, ModelAnimationCallback callback,
                                         void* user_data)
    {
        // Without a rig instance there is nothing to play, and the callback is not stored.
        if (!c->m_RigInstance)
            return dmRig::RESULT_ANIM_NOT_FOUND;
        const dmRig::Result r = dmRig::PlayAnimation(c->m_RigInstance, animation_id, playback, blend_duration, offset, playback_rate);
        if (r == dmRig::RESULT_OK)
        {
            // The former callback is dropped only once the new animation has started. If that
            // fails, the old one keeps its callback, and the caller still owns user_data.
            DropAnimationCallback(c);
            c->m_AnimationCallback = callback;
            c->m_AnimationCallbackData = user_data;
        }
        return r;
    }

    ModelResource* CompModelGetModelResource(ModelComponent* c) { return c->m_Resource; }

    dmGameObject::HInstance CompModelGetNodeInstance(ModelComponent* c, uint32_t bone_index)
    {
        // Gives 0 if the model has no bone objects or the index is past the last one.
        if (!c->m_Resource->m_Model->m_CreateGoBones || bone_index >= c->m_NodeInstances.Size())
            return 0;
        return c->m_NodeInstances[bone_index];
    }

    // Recomputes the flag that decides whether CompModelUpdate claims a pose cache entry. The loop
    // condition includes the rig instance, so without one the loop never runs and the flag is
    // cleared.
    static void UpdateHasSkinnedMeshes(ModelComponent* c)
    {
        bool skinned = false;
        for (uint32_t i = 0; i < c->m_RenderItems.Size() && c->m_RigInstance; ++i)
            skinned |= (c->m_RenderItems[i].m_Flags & MESH_ITEM_ENABLED) && c->m_RenderItems[i].m_Buffers->m_Skinned;
        c->m_Flags = (uint8_t)(skinned ? c->m_Flags | MODEL_HAS_SKINNED_MESHES : c->m_Flags & ~MODEL_HAS_SKINNED_MESHES);
    }

    // Several render items can share one mesh id, so the loop goes on after a match and switches
    // them all. False means that no item has the id.
    bool CompModelSetMeshEnabled(ModelComponent* c, uint64_t mesh_id, bool enabled)
    {
        bool found = false;
        for (uint32_t i = 0; i < c->m_RenderItems.Size(); ++i)
        {
            MeshRenderItem& item = c->m_RenderItems[i];
            if (item.m_Model->m_Id != mesh_id)
                continue;
            found = true;
            item.m_Flags = (uint8_t)(enabled ? item.m_Flags | MESH_ITEM_ENABLED : item.m_Flags & ~MESH_ITEM_ENABLED);
        }
        // Switching off the last skinned mesh ends the need for a pose cache entry, and switching
        // one on brings it back.
        UpdateHasSkinnedMeshes(c);
        return found;
    }

    // The first match is enough, as CompModelSetMeshEnabled treats all items of an id alike. With
    // no match, the output is left untouched.
    bool CompModelGetMeshEnabled(ModelComponent* c, uint64_t mesh_id, bool* out)
    {
        for (uint32_t i = 0; i < c->m_RenderItems.Size(); ++i)
        {
            if (c->m_RenderItems[i].m_Model->m_Id == mesh_id)
            {
                *out = (c->m_RenderItems[i].m_Flags & MESH_ITEM_ENABLED) != 0;
                return true;
            }
        }
        return false;
    }

    uint32_t CompModelGetMeshCount(ModelComponent* c) { return c->m_RenderItems.Size(); }

    void CompModelGetAABB(ModelComponent* c, Vector3* min, Vector3* max)
    {
        *min = Vector3(0.0f);
        *max = Vector3(0.0f);
        // The first box replaces the zeros instead of being merged with them, which would pull the
        // origin into the result: boxes from 5 to 6 and from 8 to 9 give 5 to 9, not 0 to 9. A
        // model without items keeps the zero box.
        for (uint32_t i = 0; i < c->m_RenderItems.Size(); ++i)
        {
            const MeshRenderItem& item = c->m_RenderItems[i];
            const dmMath::Vector3& t = item.m_Model->m_Local.m_Translation;
            // Item boxes are relative to their model, so each is shifted by that model's
            // translation before it is merged.
            const Vector3 offset(t.m_X, t.m_Y, t.m_Z);
            const Vector3 lo = item.m_AabbMin + offset, hi = item.m_AabbMax + offset;
            *min = i == 0 ? lo : minPerElem(*min, lo);
            *max = i == 0 ? hi : maxPerElem(*max, hi);
        }
    }

    void CompModelGetMeshAABB(ModelComponent* c, uint32_t index, uint64_t* out_mesh_id, Vector3* min, Vector3* max)
    {
        // An index past the end leaves the outputs as they were, so the caller should set them
        // beforehand or stay below CompModelGetMeshCount. The box comes without the translation
        // that CompModelGetAABB adds.
        if (index >= c->m_RenderItems.Size())
            return;
        const MeshRenderItem& item = c->m_RenderItems[index];
        *out_mesh_id = item.m_Model->m_Id;
        *min = item.m_AabbMin;
        *max = item.m_AabbMax;
    }

    // Replaces the animated morph weights with fixed ones. The values are copied, so the caller
    // may free its array afterwards. A count of 0 still turns the override on.
    void CompModelSetBlendWeights(ModelComponent* c, const float* weights, uint32_t count)
    {
        c->m_BlendWeights.SetCapacity(count);
        c->m_BlendWeights.SetSize(0);
        c->m_BlendWeights.PushArray(weights, count);
        c->m_Flags |= MODEL_BLEND_WEIGHT_OVERRIDE | MODEL_DIRTY;
    }

    void CompModelResetBlendWeights(ModelComponent* c)
    {
        // Unlike its neighbours, this one accepts a null component and does nothing.
        if (!c)
            return;
        c->m_BlendWeights.SetSize(0);
        // With the override flag gone, CompModelGetBlendWeights turns to the rig's weights again.
        c->m_Flags = (uint8_t)((c->m_Flags & ~MODEL_BLEND_WEIGHT_OVERRIDE) | MODEL_DIRTY);
    }

    bool CompModelGetBlendWeights(ModelComponent* c, const float** out, uint32_t* out_count)
    {
        // The flag decides, not the array's size, so an empty override still counts. The pointer
        // leads into the component's own array and may be invalid after the next
        // CompModelSetBlendWeights.
        if (c->m_Flags & MODEL_BLEND_WEIGHT_OVERRIDE)
        {
            *out = c->m_BlendWeights.Begin();
            *out_count = c->m_BlendWeights.Size();
            return true;
        }
        if (!c->m_RigInstance)
            return false;
        // Without an override, the weights come from the first item that has morph targets and for
        // which the rig holds weights; later items are not looked at. The memory belongs to the
        // rig.
        for (uint32_t i = 0; i < c->m_RenderItems.Size(); ++i)
        {
            const MeshRenderItem& item = c->m_RenderItems[i];
            if (item.m_Mesh->m_MorphTargetCount == 0)
                continue;
            uint32_t count = 0;
            const float* weights = dmRig::GetMorphWeights(c->m_RigInstance, item.m_ModelId, &count);
            if (weights)
            {
                *out = weights;
                *out_count = count;
                return true;
            }
        }
        return false;
    }
}
