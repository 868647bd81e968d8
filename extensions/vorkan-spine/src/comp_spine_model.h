// The spine model component "spinemodelc": per-collection world, the
// component record and the entry points shared by playback, rendering,
// properties, groups and the Lua module.
#ifndef DM_COMP_SPINE_MODEL_H
#define DM_COMP_SPINE_MODEL_H

#include <stdint.h>

#include <dlib/array.h>
#include <dlib/hashtable.h>
#include <dlib/message.h>
#include <dlib/object_pool.h>
#include <dlib/transform.h>
#include <dlib/vmath.h>
#include <gameobject/gameobject.h>
#include <graphics/graphics.h>
#include <render/render.h>

#include "res_spine.h"
#include "spine/AnimationState.h"
#include "spine_vertices.h"

struct spSkeleton;
struct spBone;
struct spSkeletonClipping;
struct lua_State;

namespace dmScript
{
    struct LuaCallbackInfo;
}

namespace dmGameSystem
{
    struct CompRenderConstants;
}

namespace dmSpine
{
    struct SpineAnimationGroup;

    // Component flags (SpineModelComponent::m_Flags).
    enum SpineModelFlag
    {
        SPINE_FLAG_ENABLED            = 0x1,
        SPINE_FLAG_UPDATED            = 0x2,   // updated this frame: may render
        SPINE_FLAG_ADDED_TO_UPDATE    = 0x4,
        SPINE_FLAG_RENDER_HASH_DIRTY  = 0x8,
        SPINE_FLAG_REBUILD_BONES      = 0x10,
        SPINE_FLAG_ALLOW_INSTANCING   = 0x20,
        SPINE_FLAG_ALLOW_FULL_FREEZE  = 0x40,
        SPINE_FLAG_TIME_SCALES_SAVED  = 0x100,
        SPINE_FLAG_VISIBLE            = 0x200,
        SPINE_FLAG_BOUNDS_DIRTY       = 0x400,
        SPINE_FLAG_HAS_LISTENER       = 0x800, // a track entry with a callback or a listener socket
        SPINE_FLAG_PHASE_MASK         = 0xF000,
    };
    enum { SPINE_FLAG_PHASE_SHIFT = 12 };

    // World flags (SpineModelWorld::m_Flags).
    enum { SPINE_WORLD_INDICES_16BIT = 0x1 };

    // Playback values of the game object runtime.
    enum SpinePlayback
    {
        SPINE_PLAYBACK_NONE             = 0,
        SPINE_PLAYBACK_ONCE_FORWARD     = 1,
        SPINE_PLAYBACK_ONCE_BACKWARD    = 2,
        SPINE_PLAYBACK_ONCE_PINGPONG    = 3,
        SPINE_PLAYBACK_LOOP_FORWARD     = 4,
        SPINE_PLAYBACK_LOOP_BACKWARD    = 5,
        SPINE_PLAYBACK_LOOP_PINGPONG    = 6,
    };

    struct SpineModelContext
    {
        HResourceFactory         m_Factory;
        dmRender::HRenderContext m_RenderContext;
        dmGraphics::HContext     m_GraphicsContext;
        uint32_t                 m_MaxSpineModelCount;
    };

    struct SpineAnimationTrack
    {
        spTrackEntry*              m_AnimationInstance; // borrowed from the animation state
        HashValue64                   m_AnimationId;
        int32_t                    m_Playback;
        dmMessage::URL             m_Listener;
        dmScript::LuaCallbackInfo* m_CallbackInfo; // owned
        uint32_t                   m_PlayCounter;
        float                      m_SavedTimeScale;
    };

    // An IK constraint pinned to a game object (m_Target) or a position.
    struct IKTarget
    {
        HashValue64             m_ConstraintId;
        struct spIkConstraint*  m_Constraint; // of the component's skeleton
        dmGameObject::HInstance m_Target;
        HashValue64             m_TargetId;   // resolved again before each use
        float                   m_X, m_Y, m_Z;
    };

    struct SpineModelWorld;

    struct SpineModelComponent
    {
        dmGameObject::HInstance                m_Instance;
        dmTransform::Transform                 m_Transform;
        dmVMath::Matrix4                       m_World;
        SpineModelResource*                    m_Resource;
        spSkeleton*                            m_SkeletonInstance;
        spAnimationState*                      m_AnimationStateInstance;
        dmArray<SpineAnimationTrack>           m_AnimationTracks;
        dmArray<dmScript::LuaCallbackInfo*>    m_CallbacksToDestroy;
        dmGameSystem::CompRenderConstants*     m_RenderConstants;
        dmGameSystem::MaterialResource*        m_Material;   // override, held
        SpineSceneResource*                    m_SpineScene; // override, held
        dmArray<dmGameObject::HInstance>       m_BoneInstances;
        dmArray<spBone*>                       m_Bones;
        dmHashTable64<uint32_t>                m_BoneNameToNodeInstanceIndex;
        dmArray<IKTarget>                      m_IKTargets;
        dmArray<IKTarget>                      m_IKTargetPositions;
        SpineAnimationGroup*                   m_AnimationGroup; // borrowed, null when alone
        SpineModelWorld*                       m_ModelWorld;     // borrowed
        dmArray<SpineVertex>                   m_WorldVertices;
        dmVMath::Matrix4                       m_WorldVerticesTransform;
        SpineModelBounds                       m_Bounds;
        uint32_t                               m_RenderHash;
        int32_t                                m_CallbackInvocationDepth;
        uint16_t                               m_ComponentIndex;
        uint16_t                               m_Flags;
    };

    struct SpineModelWorld
    {
        dmObjectPool<SpineModelComponent*>            m_Components;
        dmArray<dmRender::RenderObject>               m_RenderObjects;
        dmArray<dmRender::RenderObject*>              m_RenderObjectOverflow; // blocks of 32
        uint32_t                                      m_RenderObjectsInUse;
        dmArray<SpineModelBounds>                     m_BoundsPerComponent;
        dmArray<float>                                m_BoundsScratch;
        dmGraphics::HVertexDeclaration                m_VertexDeclaration;
        dmGraphics::HVertexBuffer                     m_VertexBuffer;
        dmGraphics::HIndexBuffer                      m_IndexBuffer;
        dmArray<SpineVertex>                          m_VertexBufferData;
        dmArray<uint32_t>                             m_IndexBufferData;
        dmArray<uint8_t>                              m_IndexBufferBytes;
        dmArray<SpineIndexedDrawDesc>                 m_DrawDescBuffer;
        dmArray<SpineIndexedDrawDesc>                 m_MergedDrawDescs;
        HResourceFactory                              m_Factory;
        spSkeletonClipping*                           m_Clipper;
        dmHashTable64<SpineAnimationGroup*>           m_AnimationGroups;
        dmArray<SpineAnimationGroup*>                 m_GroupsPendingErase;
        uint8_t                                       m_Flags;
        uint32_t                                      m_FrameCounter;
        int32_t                                       m_UpdateDepth;
    };

    // The fields of a play request, track 1-based (the Lua module's form).
    typedef dmGameSystemDDF::SpinePlayAnimation SpinePlayRecord;

    // Scene in use: the override or the model's.
    SpineSceneResource* GetSpineScene(const SpineModelComponent* component);

    // Playback. track is 0-based here.
    bool PlayAnimation(SpineModelComponent* component, HashValue64 animation_id, int32_t playback, float blend_duration,
                       float offset, float playback_rate, int32_t track, int32_t mix_blend, float alpha);
    // The Lua module's play: 1-based track in the record; the track keeps
    // the sender as listener and owns the callback (may be null) on success.
    bool CompSpineModelPlayAnimation(SpineModelComponent* component, const SpinePlayRecord* play, const dmMessage::URL* sender,
                                     dmScript::LuaCallbackInfo* callback, lua_State* L);
    // Track -1 cancels every track, n (1-based) track n.
    bool CompSpineModelCancelAnimation(SpineModelComponent* component, const dmGameSystemDDF::SpineCancelAnimation* cancel);
    // Detaches the track's callback; destroyed now, or after the running
    // callback returns.
    void ClearCompletionCallback(SpineModelComponent* component, SpineAnimationTrack* track);
    void UpdateListenerFlag(SpineModelComponent* component);
    void RunTrackCallback(dmScript::LuaCallbackInfo* callback, const dmDDF::Descriptor* descriptor, const char* message,
                          const dmMessage::URL* sender);
    // Listener of a component's animation state (user data = the component).
    void SpineEventListener(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event);
    // Messages for one member of a track's entry (also used by groups).
    void SendAnimationDone(SpineModelComponent* component, spTrackEntry* entry);
    void SendSpineEvent(SpineModelComponent* component, spTrackEntry* entry, spEvent* event);

    // Disposes the instances and builds them again from scene (the
    // "spine_scene" change and a reloaded scene). Logs and returns false
    // on failure.
    bool SetupComponentFromScene(SpineModelComponent* component, SpineSceneResource* scene, bool create_bones,
                                 bool play_default);
    // The "spine_scene" change without the override step: the tracks are
    // emptied, the instances rebuilt from the scene in use without default
    // animation, and the bone game objects scheduled for the post update.
    bool RebuildFromScene(SpineModelWorld* world, SpineModelComponent* component);
    void DisposeInstances(SpineModelComponent* component);
    // Deletes the bone game objects and empties the bone arrays.
    void DestroyBoneGameObjects(SpineModelComponent* component);
    // Names each model's update after its scene and animations.
    void SetProfilePerInstance(bool on);

    // Steps of the late update and of destruction that belong to the
    // animation groups and level of detail (spine_model_groups.cpp), the
    // IK targets and bone game objects, and rendering.
    void BeginGroupFrame(SpineModelWorld* world);
    void AssignAnimationGroup(SpineModelWorld* world, SpineModelComponent* component, float dt);
    void UpdateAnimationGroups(SpineModelWorld* world, float dt);
    void ErasePendingGroups(SpineModelWorld* world);
    void LeaveAnimationGroup(SpineModelWorld* world, SpineModelComponent* component);
    void DestroyAnimationGroups(SpineModelWorld* world);
    bool SkipFrameForLod(SpineModelWorld* world, const SpineModelComponent* component);
    void ApplyIKTargets(SpineModelComponent* component);
    bool CreateBoneGameObjects(SpineModelComponent* component);
    // Moves the bone game objects to the bones of `pose`: the component's
    // own skeleton, or its group's master (same skeleton data).
    void UpdateBoneGameObjects(SpineModelComponent* component, const spSkeleton* pose);
    void UpdateRenderHash(SpineModelComponent* component);
    // Recomputes the render hash (material, atlas, blend mode, constants).
    void ReHash(SpineModelComponent* component);
    dmGameObject::UpdateResult CompSpineModelRender(const dmGameObject::ComponentsRenderParams& params);
}

#endif
