// Animation groups: spine models that play the same animation in step share
// one master skeleton that is advanced, posed and turned into vertices once.
// Also the animation level of detail, which skips pose updates on some
// frames of every ten.
#ifndef DM_SPINE_MODEL_GROUPS_H
#define DM_SPINE_MODEL_GROUPS_H

#include <stdint.h>

#include <dlib/array.h>
#include <dlib/hash.h>

#include "spine/AnimationState.h"
#include "spine/Skeleton.h"
#include "spine_vertices.h"

struct lua_State;

namespace dmSpine
{
    struct SpineModelWorld;
    struct SpineModelComponent;
    struct SpineSceneResource;
    struct SpineAnimationGroup;

    // Bit k set: skip frame k of every ten.
    extern const uint16_t k_LodSkipMask[10];

    struct SpineAnimationGroup
    {
        uint64_t                       m_Key;
        SpineSceneResource*            m_Scene;
        spSkeleton*                    m_MasterSkeleton;
        spAnimationState*              m_MasterState;
        dmArray<SpineModelComponent*>  m_Members;
        HashValue64                    m_AnimationId;
        int32_t                        m_Playback;
        uint32_t                       m_MixMode;   // of the key: 3 add, else 2
        float                          m_AccumulatedTime;
        uint8_t                        m_Active;
        // The master's pose in skeleton space, indexed like a solo model's.
        dmArray<SpineVertex>           m_Vertices;
        dmArray<uint32_t>              m_Indices;
        dmArray<SpineIndexedDrawDesc>  m_DrawDescs;
        uint8_t                        m_VerticesDirty;
        uint32_t                       m_VertexCount;
        SpineModelBounds               m_Bounds;
        uint8_t                        m_BoundsDirty;
        uint8_t                        m_GeneratedThisFrame;
        uint8_t                        m_RegeneratedThisFrame;
        uint8_t                        m_Posed;
        uint8_t                        m_HasListeners;
        uint8_t                        m_PendingErase;
    };
    typedef SpineAnimationGroup AnimationGroup;

    // Process-wide switches, set from Lua.
    void SetAnimationInstancing(bool enabled);
    bool GetAnimationInstancing();
    // Clamped to 0..9.
    void SetAnimationLod(int level);
    int GetAnimationLod();

    // Whether the level of detail skips frame `frame` for a component of
    // phase `phase`; level 9 freezes only when `allow_full_freeze`.
    bool LodSkipsFrame(int level, uint32_t frame, uint32_t phase, bool allow_full_freeze);
    // The same test for this frame of the world, with the current level and
    // the component's phase and flags.
    bool SkipFrameForLod(SpineModelWorld* world, const SpineModelComponent* component);

    uint64_t AnimationGroupKey(const spSkeletonData* data, HashValue64 animation_id, int32_t playback, spMixBlend mix_blend);

    // Late update, before the components are walked.
    void BeginGroupFrame(SpineModelWorld* world);
    // Late update, per enabled and added component: joins, stays in,
    // leaves or waits for a group.
    void AssignAnimationGroup(SpineModelWorld* world, SpineModelComponent* component, float dt);
    // Late update, after the decisions: advances and poses every active
    // group. Members are drawn from the master's vertices and their bone
    // game objects follow the master's bones, so nothing is copied per frame.
    void UpdateAnimationGroups(SpineModelWorld* world, float dt);
    // Late update, at its end: destroys the groups emptied during the walk.
    void ErasePendingGroups(SpineModelWorld* world);

    // Leaves the group; the component's skeleton takes the master's pose,
    // from which it goes on alone.
    void RemoveComponentFromGroup(SpineModelComponent* component);
    // Copies the group master's pose (bones and slots) into the component's
    // own skeleton.
    void TakeGroupPose(SpineModelComponent* component);
    void EraseGroupIfEmpty(SpineModelWorld* world, AnimationGroup* group);
    // Leaves the component's group (if any) and erases it when emptied.
    void LeaveAnimationGroup(SpineModelWorld* world, SpineModelComponent* component);
    // The groups built on a scene (or model) resource that was recreated:
    // their members animate alone until they join groups of the new data.
    void DropAnimationGroupsOfScene(SpineModelWorld* world, const void* scene);
    // Every group of the world, with the world.
    void DestroyAnimationGroups(SpineModelWorld* world);

    // Listener of a group's master state (user data = the group): every
    // member hears the events and completions of its tracks.
    void GroupEventListener(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event);

    // Starts the group's master on the animation of the component's track 0.
    void SetupGroupMasterAnimation(AnimationGroup* group, SpineModelComponent* component);
    // After a play on track 0: the master of a group whose only member is
    // the component follows the new entry when it plays the group's animation.
    void RestartSoleGroupMaster(SpineModelComponent* component);

    // Fills the table at `table_index` with the world's grouping statistics.
    void CompSpineModelFillInstancingStats(SpineModelWorld* world, lua_State* L, int table_index);
}

#endif
