// The spine model component: type registration, worlds, creation and
// destruction, the late update that advances every model each frame,
// reloads and enable/disable.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include "comp_spine_model.h"
#include "comp_spine_model_properties.h"
#include "spine_model_groups.h"

#include <assert.h>
#include <string.h>

#include <dlib/configfile.h>
#include <dlib/dstrings.h>
#include <dlib/hash.h>
#include <dlib/log.h>
#include <dlib/profile.h>
#include <extension/context_registry.h>
#include <gameobject/gameobject_priorities.h>
#include <gamesys/component_support.h>
#include <graphics/graphics_vertex.h>
#include <script/script.h>

#include "spine/Skeleton.h"
#include "spine/SkeletonClipping.h"

// Registers the component type whose callbacks carry a spine model through its life. Type creation
// makes one context, each world copies its limits and factory from it, and each component is a
// heap object reached through a pool index kept as user data. Creation and reloads both build the
// Spine skeleton and animation state through SetupComponentFromScene. Each late update first sorts
// the active models into animation groups, advances the groups once, and then poses or follows per
// model. State flags on the component link these steps: enabled, added, visible and the dirty
// marks.
void ComponentTypeSpineModelExt();

namespace dmSpine
{
    using namespace dmVMath;

    static const HashValue64 MSG_ENABLE = dmHashString64("enable");
    static const HashValue64 MSG_DISABLE = dmHashString64("disable");

    // Shared by all worlds and not reset; CompSpineModelCreate derives each model's phase from it.
    static uint32_t g_CreationCounter = 0;
    static bool g_ProfilePerInstance = false;
    static HProfileProperty g_ComponentCountProperty = PROFILE_PROPERTY_INVALID_IDX;

    static uint32_t Max(uint32_t a, uint32_t b) { return a > b ? a : b; }
    static uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

    // A scene set on the component itself wins over the one of its model resource. Code that needs
    // the skeleton data should ask here, or it would miss the override.
    SpineSceneResource* GetSpineScene(const SpineModelComponent* component)
    {
        return component->m_SpineScene ? component->m_SpineScene : component->m_Resource->m_SpineScene;
    }

    void SetProfilePerInstance(bool on)
    {
        g_ProfilePerInstance = on;
    }

    // Safe to call on a half-built component and more than once, since both pointers are tested
    // and then nulled. The late update relies on those nulls to recognise a model without
    // instances.
    void DisposeInstances(SpineModelComponent* component)
    {
        if (component->m_AnimationStateInstance)
            spAnimationState_dispose(component->m_AnimationStateInstance);
        if (component->m_SkeletonInstance)
            spSkeleton_dispose(component->m_SkeletonInstance);
        component->m_AnimationStateInstance = 0;
        component->m_SkeletonInstance = 0;
        // The targets point into the disposed skeleton.
        component->m_IKTargets.SetSize(0);
        component->m_IKTargetPositions.SetSize(0);
    }

    // Entries may be null and are skipped. The two arrays and the name map are emptied together,
    // so no lookup can lead to a deleted game object.
    void DestroyBoneGameObjects(SpineModelComponent* component)
    {
        if (!component->m_BoneInstances.Empty())
        {
            dmGameObject::HCollection collection = dmGameObject::GetCollection(component->m_Instance);
            for (uint32_t i = 0; i < component->m_BoneInstances.Size(); ++i)
            {
                if (component->m_BoneInstances[i])
                    dmGameObject::Delete(collection, component->m_BoneInstances[i], false);
            }
        }
        component->m_BoneInstances.SetSize(0);
        component->m_Bones.SetSize(0);
        component->m_BoneNameToNodeInstanceIndex.Clear();
    }

    // Clears every track's callback and empties the tracks.
    static void ClearTracks(SpineModelComponent* component)
    {
        // The callbacks go first: once the array is emptied, this loop could no longer reach them.
        for (uint32_t i = 0; i < component->m_AnimationTracks.Size(); ++i)
            ClearCompletionCallback(component, &component->m_AnimationTracks[i]);
        component->m_AnimationTracks.SetSize(0);
        // Without this, UpdateSolo would go on applying animations for an invisible model that
        // nobody listens to.
        component->m_Flags &= ~SPINE_FLAG_HAS_LISTENER;
    }

    // Builds skeleton, skin, animation state, first pose, then optionally bones and the default
    // animation, in that order. On false the component may be half built: creation destroys it,
    // while after a failed rebuild the late update disables it if an instance is missing.
    bool SetupComponentFromScene(SpineModelComponent* component, SpineSceneResource* scene, bool create_bones,
                                 bool play_default)
    {
        const dmGameSystemDDF::SpineModelDesc* ddf = component->m_Resource->m_Ddf;
        component->m_SkeletonInstance = scene->m_Skeleton ? spSkeleton_create(scene->m_Skeleton) : 0;
        if (!component->m_SkeletonInstance)
        {
            dmLogError("Failed to create skeleton instance");
            return false;
        }
        spSkeleton* skeleton = component->m_SkeletonInstance;
        // A skin name that is not in the data is no error; the model falls back to the default
        // skin.
        spSkin* skin = spSkeletonData_findSkin(scene->m_Skeleton, ddf->m_Skin);
        spSkeleton_setSkin(skeleton, skin ? skin : scene->m_Skeleton->defaultSkin);
        // Has to follow the skin change: a slot's setup attachment is looked up in the current
        // skin, so the reverse order would leave the slots without the new skin's attachments.
        spSkeleton_setSlotsToSetupPose(skeleton);

        component->m_AnimationStateInstance = spAnimationState_create(scene->m_AnimationStateData);
        if (!component->m_AnimationStateInstance)
        {
            dmLogError("Failed to create animation state instance");
            return false;
        }
        // The listener is handed the animation state, and this pointer is its way back to the
        // component. The component is allocated on its own, so its address holds until it is
        // deleted.
        component->m_AnimationStateInstance->userData = component;
        component->m_AnimationStateInstance->listener = SpineEventListener;
        component->m_AnimationTracks.SetCapacity(8);

        // The bones need computed world transforms before game objects are created for them below.
        spSkeleton_setToSetupPose(skeleton);
        spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_UPDATE);

        if (create_bones && !CreateBoneGameObjects(component))
        {
            dmLogError("Failed to create game objects for bones in spine model. Consider increasing collection max instances "
                       "(collection.max_instances).");
            return false;
        }
        // Only creation asks for this; a rebuilt model comes back in its setup pose with no track
        // playing. Setup still succeeds whatever comes of the play call.
        if (play_default)
        {
            PlayAnimation(component, dmHashString64(ddf->m_DefaultAnimation), SPINE_PLAYBACK_LOOP_FORWARD, 0.0f, ddf->m_Offset,
                          ddf->m_PlaybackRate, 0, dmGameSystemDDF::MIX_BLEND_FIRST, 1.0f);
        }
        component->m_Flags |= SPINE_FLAG_RENDER_HASH_DIRTY;
        return true;
    }

    // Replaces the instances in a fixed order. The group is left while the old skeleton still
    // exists, and the tracks are cleared before the animation state is disposed, because they hold
    // pointers to its track entries.
    bool RebuildFromScene(SpineModelWorld* world, SpineModelComponent* component)
    {
        LeaveAnimationGroup(world, component);
        ClearTracks(component);
        DisposeInstances(component);
        DestroyBoneGameObjects(component);
        // Setup is called below with create_bones false, so the wish for bone game objects is only
        // recorded in this flag.
        if (component->m_Resource->m_Flags & SPINE_MODEL_CREATE_GO_BONES)
            component->m_Flags |= SPINE_FLAG_REBUILD_BONES;
        component->m_Flags |= SPINE_FLAG_BOUNDS_DIRTY;
        return SetupComponentFromScene(component, GetSpineScene(component), false, false);
    }

    // A reloaded scene or model replaced the skeleton data under the
    // component's instances: they are built again before any further use.
    static void ResourceReloaded(const ResourceReloadedParams* params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params->m_UserData;
        void* reloaded = ResourceDescriptorGetResource(params->m_Resource);
        // Groups built on the old data go before any component is rebuilt, so no model can join or
        // copy from a stale master skeleton.
        DropAnimationGroupsOfScene(world, reloaded);
        dmArray<SpineModelComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            SpineModelComponent* c = components[i];
            // A component with its own scene does not use the model's scene, so reloading the
            // model leaves its instances alone. It is still rebuilt when the scene it does use is
            // the reloaded resource. Other resources match neither test.
            const bool own_model = reloaded == c->m_Resource && !c->m_SpineScene;
            if (own_model || reloaded == GetSpineScene(c))
                RebuildFromScene(world, c);
        }
    }

    // The user data is the pool index that CompSpineModelCreate stored, not a pointer.
    static SpineModelComponent* ComponentOf(void* world, const uintptr_t* user_data)
    {
        return ((SpineModelWorld*)world)->m_Components.Get((uint32_t)*user_data);
    }

    // -- worlds --

    static dmGameObject::CreateResult CompSpineModelNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        SpineModelContext* context = (SpineModelContext*)params.m_Context;
        SpineModelWorld* world = new SpineModelWorld();
        // The smaller limit wins: a collection allowing 1024 components with a project limit of
        // 128 gets room for 128. CompSpineModelCreate refuses models beyond that.
        const uint32_t capacity = Min(params.m_MaxComponentInstances, context->m_MaxSpineModelCount);
        world->m_Components.SetCapacity(capacity);
        world->m_RenderObjects.SetCapacity(capacity);
        world->m_BoundsPerComponent.SetCapacity(capacity);
        // Sized in full at once, so an entry exists for every possible component without growing
        // the array later.
        world->m_BoundsPerComponent.SetSize(capacity);
        world->m_Factory = context->m_Factory;
        // One clipper serves the whole world and lives until CompSpineModelDeleteWorld.
        world->m_Clipper = spSkeletonClipping_create();
        // The floors apply up to a capacity of 512. A capacity of 200 gives 128 and 256 instead of
        // 50 and 100, while 1024 gives 256 and 512.
        world->m_AnimationGroups.SetCapacity(Max(capacity / 4, 128), Max(capacity / 2, 256));

        dmGraphics::HContext graphics = context->m_GraphicsContext;
        dmGraphics::HVertexStreamDeclaration streams = dmGraphics::NewVertexStreamDeclaration(graphics);
        // The streams follow the fields of SpineVertex, all floats: position starts at byte 0,
        // texcoord0 at 12, color at 20, darkcolor at 36 and page_index at 48, 52 bytes in total. A
        // mismatch would make shaders read the wrong fields.
        dmGraphics::AddVertexStream(streams, "position", 3, dmGraphics::TYPE_FLOAT, false);
        dmGraphics::AddVertexStream(streams, "texcoord0", 2, dmGraphics::TYPE_FLOAT, true);
        dmGraphics::AddVertexStream(streams, "color", 4, dmGraphics::TYPE_FLOAT, true);
        dmGraphics::AddVertexStream(streams, "darkcolor", 3, dmGraphics::TYPE_FLOAT, true);
        dmGraphics::AddVertexStream(streams, "page_index", 1, dmGraphics::TYPE_FLOAT, false);
        world->m_VertexDeclaration = dmGraphics::NewVertexDeclaration(graphics, streams);
        dmGraphics::DeleteVertexStreamDeclaration(streams);
        world->m_VertexBuffer = dmGraphics::NewVertexBuffer(graphics, 0, 0, dmGraphics::BUFFER_USAGE_STREAM_DRAW);
        world->m_IndexBuffer = dmGraphics::NewIndexBuffer(graphics, 0, 0, dmGraphics::BUFFER_USAGE_STREAM_DRAW);

        // The world is the callback's user data, so the same function and pointer must be
        // unregistered before the world is deleted.
        dmResource::RegisterResourceReloadedCallback(world->m_Factory, ResourceReloaded, world);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompSpineModelDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params.m_World;
        // Each overflow entry is an array of its own, hence delete[] on every one.
        for (uint32_t i = 0; i < world->m_RenderObjectOverflow.Size(); ++i)
            delete[] world->m_RenderObjectOverflow[i];
        dmGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        dmGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        dmGraphics::DeleteIndexBuffer(world->m_IndexBuffer);
        // Must come before the delete below, or a later reload would call ResourceReloaded with a
        // freed world.
        dmResource::UnregisterResourceReloadedCallback(world->m_Factory, ResourceReloaded, world);
        spSkeletonClipping_dispose(world->m_Clipper);
        DestroyAnimationGroups(world);
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // -- components --

    static void DestroyComponent(SpineModelWorld* world, uint32_t index)
    {
        SpineModelComponent* component = world->m_Components.Get(index);
        // Comes first, while the component's skeleton and animation state still exist for the
        // group code to use.
        LeaveAnimationGroup(world, component);
        DestroyBoneGameObjects(component);
        // A component may not be destroyed while one of its own callbacks is still running.
        assert(component->m_CallbackInvocationDepth == 0);
        for (uint32_t i = 0; i < component->m_AnimationTracks.Size(); ++i)
            ClearCompletionCallback(component, &component->m_AnimationTracks[i]);
        // Emptied after the track loop, so anything that loop puts on this list is destroyed too.
        for (uint32_t i = 0; i < component->m_CallbacksToDestroy.Size(); ++i)
            dmScript::DestroyCallback(component->m_CallbacksToDestroy[i]);
        // The scene and material overrides are references held by the component. The model
        // resource in m_Resource is not released here.
        if (component->m_SpineScene)
            dmResource::Release(world->m_Factory, component->m_SpineScene);
        if (component->m_Material)
            dmResource::Release(world->m_Factory, component->m_Material);
        if (component->m_RenderConstants)
            dmGameSystem::DestroyRenderConstants(component->m_RenderConstants);
        DisposeInstances(component);
        delete component;
        // The pool stores pointers, so freeing the index does not delete the object; that is done
        // just above.
        world->m_Components.Free(index, true);
    }

    static dmGameObject::CreateResult CompSpineModelCreate(const dmGameObject::ComponentCreateParams& params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params.m_World;
        // Checked before Alloc, as the pool does not grow past the capacity set for the world.
        if (world->m_Components.Full())
        {
            dmLogError("Spine Model could not be created since the buffer is full (%d).", (int)world->m_Components.Capacity());
            return (dmGameObject::CreateResult)-1000;
        }
        const uint32_t index = world->m_Components.Alloc();
        SpineModelComponent* component = new SpineModelComponent();
        world->m_Components.Get(index) = component;
        component->m_Instance = params.m_Instance;
        component->m_Transform = dmTransform::Transform(Vector3(params.m_Position), params.m_Rotation, params.m_Scale);
        component->m_World = Matrix4::identity();
        component->m_WorldVerticesTransform = Matrix4::identity();
        component->m_Resource = (SpineModelResource*)params.m_Resource;
        component->m_ComponentIndex = params.m_ComponentIndex;
        component->m_ModelWorld = world;
        // Set before the setup call, which adds flags of its own to these. Starting out visible
        // lets the first late update compute a pose.
        component->m_Flags = SPINE_FLAG_ENABLED | SPINE_FLAG_VISIBLE;

        const bool create_bones = (component->m_Resource->m_Flags & SPINE_MODEL_CREATE_GO_BONES) != 0;
        if (!SetupComponentFromScene(component, GetSpineScene(component), create_bones, true))
        {
            // Frees whatever setup managed to build as well as the pool index, so a failed
            // creation does not use up a place.
            DestroyComponent(world, index);
            return (dmGameObject::CreateResult)-1000;
        }
        // Models created one after another get different phases from 0 to 9: with the counter at
        // 23 the phase is 3, the next model gets 4. The mask keeps only selected flags from setup,
        // so a new flag that setup sets must be checked against it.
        component->m_Flags = (uint16_t)(((g_CreationCounter % 10) << SPINE_FLAG_PHASE_SHIFT) | (component->m_Flags & 0xA1F) |
                                        SPINE_FLAG_BOUNDS_DIRTY | SPINE_FLAG_ALLOW_INSTANCING);
        ++g_CreationCounter;
        *params.m_UserData = index;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompSpineModelDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        DestroyComponent((SpineModelWorld*)params.m_World, (uint32_t)*params.m_UserData);
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompSpineModelAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        // Until this call IsActive is false and the late update passes the model by. Marking it
        // visible again makes sure its first update computes a pose.
        ComponentOf(params.m_World, params.m_UserData)->m_Flags |= SPINE_FLAG_ADDED_TO_UPDATE | SPINE_FLAG_VISIBLE;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void* CompSpineModelGetComponent(const dmGameObject::ComponentGetParams& params)
    {
        return ComponentOf(params.m_World, params.m_UserData);
    }

    // -- late update --

    static bool IsActive(const SpineModelComponent* c)
    {
        return (c->m_Flags & SPINE_FLAG_ENABLED) && (c->m_Flags & SPINE_FLAG_ADDED_TO_UPDATE);
    }

    // Advances a model animating alone; the pose is recomputed only while
    // visible, events fire whenever someone listens.
    static void UpdateSolo(SpineModelWorld* world, SpineModelComponent* c, float dt)
    {
        // Time advances even for an invisible model, so it reappears at the right point of its
        // animation.
        spAnimationState_update(c->m_AnimationStateInstance, dt);
        // Spine fires event keys while applying, not while updating, which is why a listener alone
        // is reason enough to apply.
        if (c->m_Flags & (SPINE_FLAG_HAS_LISTENER | SPINE_FLAG_VISIBLE))
            spAnimationState_apply(c->m_AnimationStateInstance, c->m_SkeletonInstance);
        if (!(c->m_Flags & SPINE_FLAG_VISIBLE) || !c->m_SkeletonInstance)
            return;
        // The tracks have already advanced and been applied, so a skipped frame delays the world
        // pose but does not slow the animation.
        if (SkipFrameForLod(world, c))
            return;
        // After the animation, so the targets override what it wrote, and before the world
        // transforms, so the constraints solve towards them in this frame.
        ApplyIKTargets(c);
        spSkeleton_update(c->m_SkeletonInstance, dt);
        spSkeleton_updateWorldTransform(c->m_SkeletonInstance, SP_PHYSICS_UPDATE);
        UpdateBoneGameObjects(c, c->m_SkeletonInstance);
        c->m_Flags |= SPINE_FLAG_BOUNDS_DIRTY;
    }

    // A grouped model shows its group's pose: its bone game objects follow
    // the master's bones, its own skeleton is left alone until it leaves.
    static void UpdateInstanced(SpineModelWorld* world, SpineModelComponent* c)
    {
        if (!(c->m_Flags & SPINE_FLAG_VISIBLE) || SkipFrameForLod(world, c))
            return;
        // Own IK targets make this model differ from the master. It copies the group's pose into
        // its own skeleton, solves IK there, and its bone game objects follow that skeleton
        // instead of the master's.
        if (!c->m_IKTargets.Empty() || !c->m_IKTargetPositions.Empty())
        {
            TakeGroupPose(c);
            ApplyIKTargets(c);
            spSkeleton_updateWorldTransform(c->m_SkeletonInstance, SP_PHYSICS_UPDATE);
            UpdateBoneGameObjects(c, c->m_SkeletonInstance);
            return;
        }
        UpdateBoneGameObjects(c, c->m_AnimationGroup->m_MasterSkeleton);
    }

    // "SCENE [anim, anim]", at most 1023 characters.
    static void ProfileScopeName(const SpineModelComponent* c, char* name, uint32_t size)
    {
        const SpineSceneResource* scene = GetSpineScene(c);
        dmStrlCpy(name, scene && scene->m_Desc ? scene->m_Desc->m_SpineJson : "unknown", size);
        dmStrlCat(name, " [", size);
        bool first = true;
        for (uint32_t i = 0; i < c->m_AnimationTracks.Size(); ++i)
        {
            // Tracks without an animation are skipped. Since first changes only once a name is
            // written, they leave no stray separator: tracks of nothing, walk and run give "[walk,
            // run]".
            const spTrackEntry* entry = c->m_AnimationTracks[i].m_AnimationInstance;
            if (!entry || !entry->animation)
                continue;
            if (!first)
                dmStrlCat(name, ", ", size);
            dmStrlCat(name, entry->animation->name, size);
            first = false;
        }
        dmStrlCat(name, "]", size);
    }

    static void UpdateComponent(SpineModelWorld* world, SpineModelComponent* c, float dt)
    {
        if (c->m_AnimationGroup)
            UpdateInstanced(world, c);
        else
            UpdateSolo(world, c, dt);
    }

    // Works in two passes. The first computes world matrices and assigns groups for all active
    // models, then each group advances once, and only then does the second pass update each model,
    // so members find their master already posed.
    static dmGameObject::UpdateResult CompSpineModelLateUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                               dmGameObject::ComponentsUpdateResult& result)
    {
        SpineModelWorld* world = (SpineModelWorld*)params.m_World;
        const float dt = params.m_UpdateContext->m_DT;
        dmArray<SpineModelComponent*>& components = world->m_Components.GetRawObjects();
        const uint32_t count = components.Size();
        ++world->m_FrameCounter;
        ProfilePropertyAddU32(g_ComponentCountProperty, count);
        BeginGroupFrame(world);

        // Nonzero while groups are assigned and advanced, so code called from here can tell that
        // it runs inside the update.
        ++world->m_UpdateDepth;
        for (uint32_t i = 0; i < count; ++i)
        {
            SpineModelComponent* c = components[i];
            // Cleared for inactive models too; after this function the flag marks exactly the
            // models updated in this frame.
            c->m_Flags &= ~SPINE_FLAG_UPDATED;
            if (!c->m_SkeletonInstance || !c->m_AnimationStateInstance)
            {
                // A model whose rebuild failed ends up here. Disabling it also keeps the second
                // pass away, which tests only the skeleton and relies on IsActive for a missing
                // animation state.
                c->m_Flags &= ~(SPINE_FLAG_ENABLED | SPINE_FLAG_UPDATED);
                continue;
            }
            if (!IsActive(c))
                continue;
            const Matrix4 local = dmTransform::ToMatrix4(c->m_Transform);
            // The component's own offset is applied first, then the game object's world transform.
            c->m_World = *dmGameObject::GetWorldMatrix(c->m_Instance) * local;
            AssignAnimationGroup(world, c, dt);
        }
        UpdateAnimationGroups(world, dt);
        --world->m_UpdateDepth;

        bool bones_moved = false;
        for (uint32_t i = 0; i < count; ++i)
        {
            SpineModelComponent* c = components[i];
            if (!c->m_SkeletonInstance || !IsActive(c))
                continue;
            // Taken before the update, which may itself change the bone list.
            const uint32_t bones = c->m_BoneInstances.Size();
            if (g_ProfilePerInstance)
            {
                // The name is built only while per-instance profiling is on. The hash filled in by
                // ProfileScopeBegin must go to the matching end call.
                char name[1024];
                ProfileScopeName(c, name, sizeof(name));
                HashValue64 name_hash = 0;
                ProfileScopeBegin(name, &name_hash);
                UpdateComponent(world, c, dt);
                ProfileScopeEnd(name, name_hash);
            }
            else
            {
                UpdateComponent(world, c, dt);
            }
            // One visible model with bone game objects is enough to report moved transforms, even
            // if its pose was skipped in this frame.
            bones_moved = bones_moved || (bones > 0 && (c->m_Flags & SPINE_FLAG_VISIBLE));
            UpdateRenderHash(c);
            c->m_Flags |= SPINE_FLAG_UPDATED;
        }
        // Visibility lasts for one late update. Unless something marks the model visible again
        // before the next one, its pose is not recomputed.
        for (uint32_t i = 0; i < count; ++i)
            components[i]->m_Flags &= ~SPINE_FLAG_VISIBLE;
        result.m_TransformsUpdated = bones_moved ? 1 : 0;
        // Left to the end, when neither pass can still be using a group that is due for removal.
        ErasePendingGroups(world);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // -- messages and reload --

    static dmGameObject::UpdateResult CompSpineModelOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        SpineModelComponent* c = ComponentOf(params.m_World, params.m_UserData);
        // Enabling and disabling only switch the flag. The instances and tracks stay, and since a
        // disabled model is not updated, a solo animation resumes where it stopped. Other messages
        // are ignored.
        if (params.m_Message->m_Id == MSG_ENABLE)
            c->m_Flags |= SPINE_FLAG_ENABLED;
        else if (params.m_Message->m_Id == MSG_DISABLE)
            c->m_Flags &= ~SPINE_FLAG_ENABLED;
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static void CompSpineModelOnReload(const dmGameObject::ComponentOnReloadParams& params)
    {
        SpineModelComponent* c = ComponentOf(params.m_World, params.m_UserData);
        // Swapped first, so the bone setting read below is that of the new model.
        c->m_Resource = (SpineModelResource*)params.m_Resource;
        DestroyBoneGameObjects(c);
        const uint16_t bones = (c->m_Resource->m_Flags & SPINE_MODEL_CREATE_GO_BONES) ? SPINE_FLAG_REBUILD_BONES : 0;
        // A pending bone request is dropped before the new one is added, so a model that no longer
        // wants bones does not get them because of an earlier reload.
        c->m_Flags = (uint16_t)((c->m_Flags & ~SPINE_FLAG_REBUILD_BONES) | bones | SPINE_FLAG_RENDER_HASH_DIRTY);
    }

    // -- type --

    static dmGameObject::Result CompSpineModelTypeCreate(const dmGameObject::ComponentTypeCreateCtx* ctx,
                                                         dmGameObject::ComponentType* type)
    {
        // One context serves all worlds of this type and is freed in CompSpineModelTypeDestroy.
        SpineModelContext* context = new SpineModelContext();
        context->m_Factory = ctx->m_Factory;
        context->m_RenderContext = (dmRender::HRenderContext)ContextRegistryGet(ctx->m_Contexts, "render");
        context->m_GraphicsContext = (dmGraphics::HContext)ContextRegistryGet(ctx->m_Contexts, "graphics");
        // Without a registered graphics context, the one behind the render context is used.
        if (!context->m_GraphicsContext && context->m_RenderContext)
            context->m_GraphicsContext = dmRender::GetGraphicsContext(context->m_RenderContext);
        const uint32_t rig_max = dmConfigFile::GetCount(ctx->m_Config, "rig.max_instance_count", 128, dmConfigFile::MAX_COUNT);
        const uint32_t spine_max = dmConfigFile::GetCount(ctx->m_Config, "spine.max_count", 128, dmConfigFile::MAX_COUNT);
        // The larger setting wins: 64 and 128 give 128, so lowering just one of the two keys does
        // not lower the limit.
        context->m_MaxSpineModelCount = Max(rig_max, spine_max);
        // The property index is global, so creating the type a second time does not register it
        // again.
        if (g_ComponentCountProperty == PROFILE_PROPERTY_INVALID_IDX)
            g_ComponentCountProperty = ProfileRegisterPropertyU32("# spine components", "", 0, 0, PROFILE_PROPERTY_INVALID_IDX);
        // This is a global switch of the Spine runtime, so it selects Y up for every skeleton in
        // the process.
        spBone_setYDown(0);

        dmGameObject::ComponentTypeSetContext(type, context);
        dmGameObject::ComponentTypeSetPrio(type, dmGameObject::PRIORITY_SPINE_MODEL);
        // Needed because the pool index of each component is kept as its user data.
        dmGameObject::ComponentTypeSetHasUserData(type, true);
        dmGameObject::ComponentTypeSetReadsTransforms(type, false);
        dmGameObject::ComponentTypeSetNewWorldFn(type, CompSpineModelNewWorld);
        dmGameObject::ComponentTypeSetDeleteWorldFn(type, CompSpineModelDeleteWorld);
        dmGameObject::ComponentTypeSetCreateFn(type, CompSpineModelCreate);
        dmGameObject::ComponentTypeSetDestroyFn(type, CompSpineModelDestroy);
        dmGameObject::ComponentTypeSetAddToUpdateFn(type, CompSpineModelAddToUpdate);
        // Models advance in the late update only; no ordinary update function is set.
        dmGameObject::ComponentTypeSetLateUpdateFn(type, CompSpineModelLateUpdate);
        dmGameObject::ComponentTypeSetRenderFn(type, CompSpineModelRender);
        dmGameObject::ComponentTypeSetOnMessageFn(type, CompSpineModelOnMessage);
        dmGameObject::ComponentTypeSetOnReloadFn(type, CompSpineModelOnReload);
        dmGameObject::ComponentTypeSetGetFn(type, CompSpineModelGetComponent);
        dmGameObject::ComponentTypeSetPostUpdateFn(type, CompSpineModelPostUpdate);
        dmGameObject::ComponentTypeSetGetPropertyFn(type, CompSpineModelGetProperty);
        dmGameObject::ComponentTypeSetSetPropertyFn(type, CompSpineModelSetProperty);
        return dmGameObject::RESULT_OK;
    }

    static dmGameObject::Result CompSpineModelTypeDestroy(const dmGameObject::ComponentTypeCreateCtx*,
                                                          dmGameObject::ComponentType* type)
    {
        // The cast matters: the context comes back untyped and must be deleted as the type it was
        // created with.
        delete (SpineModelContext*)dmGameObject::ComponentTypeGetContext(type);
        return dmGameObject::RESULT_OK;
    }

    // Kept in static storage so that it stays valid for as long as the registration does.
    static dmGameObject::ComponentTypeDescriptor g_ComponentTypeDescriptor;
}

void ComponentTypeSpineModelExt()
{
    dmGameObject::RegisterComponentTypeDescriptor(&dmSpine::g_ComponentTypeDescriptor, "spinemodelc",
                                                  dmSpine::CompSpineModelTypeCreate, dmSpine::CompSpineModelTypeDestroy);
}
