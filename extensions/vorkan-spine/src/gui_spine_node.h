// The GUI spine node: a custom GUI node type "Spine" that owns a posed
// skeleton and an animation state, optional bone nodes, track callbacks and
// IK targets; the spine scenes a GUI scene may swap at run time; and the
// node operations that the gui functions call.
#ifndef DM_SPINE_GUI_SPINE_NODE_H
#define DM_SPINE_GUI_SPINE_NODE_H

#include <stdint.h>

#include <dlib/array.h>
#include <dlib/hash.h>
#include <dlib/vmath.h>
#include <gameobject/gameobject.h>
#include <gui/gui.h>
#include <resource/resource.h>

#include "spine/AnimationState.h"
#include "spine/SkeletonClipping.h"

// Keeps one InternalGuiNode for a spine node, tying a spine scene resource to a skeleton, an
// animation state and a list of tracks. The node operations take a GUI scene and a node handle,
// find that record through GetGuiNode, and act on the runtime objects it points to. Playback state
// is split: the runtime's track entry holds time and rate, while the track record beside it holds
// the animation id, playback mode and callback. IK requests are stored in two lists on the record,
// one for nodes to follow and one for positions.
struct lua_State;
namespace dmScript { struct LuaCallbackInfo; }

namespace dmSpine
{
    struct SpineSceneResource;

    // dmHashString32("Spine"), the custom type of spine nodes.
    extern const uint32_t SPINE_NODE_TYPE;
    // The switch of per-instance profiler scopes of GUI spine nodes.
    extern bool g_PerInstanceProfilingEnabledGUI;

    // The clipper sits here and not in InternalGuiNode, so a node record owns no clipper of its
    // own.
    struct GuiNodeTypeContext
    {
        spSkeletonClipping* m_SkeletonClipper;
    };

    // A null entry with id 0 marks a track that plays nothing, either a filler below a higher
    // track or a cancelled one.
    struct GuiSpineAnimationTrack
    {
        // Owned by the animation state, which disposes of it after the track is cleared, so the
        // pointer must be nulled then.
        spTrackEntry*              m_AnimationInstance;
        HashValue64                m_AnimationId;
        dmGui::Playback            m_Playback;
        // ClearTrackCallback has to run on the old callback before a new one is stored, or the old
        // pointer is lost.
        dmScript::LuaCallbackInfo* m_CallbackInfo;
        // Goes up by one with each PlayAnimation on this track that passes its checks.
        uint32_t                   m_PlayCount;
    };

    // Serves both IK lists: an entry that follows a node carries its handle and a zero position,
    // the other kind carries a position and no handle.
    struct GuiIKTarget
    {
        HashValue64      m_ConstraintId;
        // Points to a constraint of the node's own skeleton instance, so an entry must not outlive
        // that skeleton.
        spIkConstraint*  m_Constraint;
        dmGui::HNode     m_TargetNode; // 0: a position target
        dmVMath::Vector3 m_Position;
    };

    enum GuiNodeFlags
    {
        // Asks for a bone lookup: GetBone clears the bit and calls FindBones before it searches
        // the bone arrays.
        GUI_NODE_FLAG_FIND_BONES     = 1 << 0,
        GUI_NODE_FLAG_ASSIGN_TEXTURE = 1 << 1,
    };

    struct InternalGuiNode
    {
        HashValue64                         m_SpineSceneId;
        // Supplies the maps from name hashes to indices, and the skeleton data that other users of
        // the same scene share.
        SpineSceneResource*                 m_SpineScene;
        spSkeleton*                         m_SkeletonInstance;
        spAnimationState*                   m_AnimationStateInstance;
        // Track n is element n - 1, so track 3 is element 2. The array grows on demand and may
        // move, so no reference into it may be held across a call that can start a track.
        dmArray<GuiSpineAnimationTrack>     m_AnimationTracks;
        dmArray<dmScript::LuaCallbackInfo*> m_CallbacksToDestroy;
        HashValue64                         m_SkinId;
        dmVMath::Matrix4                    m_Transform;
        dmGui::HScene                       m_GuiScene;
        dmGui::HNode                        m_GuiNode;
        int32_t                             m_AdjustMode;
        const char*                         m_Id;
        // Parallel to m_BonesIds and m_BonesNameHashes: a match at index i in either one yields
        // the node at index i here.
        dmArray<dmGui::HNode>               m_BonesNodes;
        dmArray<HashValue64>                m_BonesIds;
        // Searched after m_BonesIds gave no match, so a bone id wins over an equal name hash.
        dmArray<HashValue64>                m_BonesNameHashes;
        dmArray<spBone*>                    m_Bones;
        dmArray<GuiIKTarget>                m_IKTargets;
        // Filled by SetIKTargetPosition, while SetIKTarget fills m_IKTargets. ResetIKTarget
        // searches this list first.
        dmArray<GuiIKTarget>                m_IKTargetPositions;
        uint32_t                            m_CallbackInvocationDepth;
        uint8_t                             m_Flags;
    };

    // Node life: setup for a scene, teardown, bone nodes and callbacks.
    bool SetupNode(HashValue64 spine_scene_id, SpineSceneResource* resource, InternalGuiNode* node, bool create_bones);
    void DestroyNode(InternalGuiNode* node);
    bool CreateBones(InternalGuiNode* node, dmGui::HScene scene, dmGui::HNode spine_node, spBone* bone);
    void FindBones(InternalGuiNode* node);
    void UpdateBones(InternalGuiNode* node);
    void ClearTrackCallback(InternalGuiNode* node, GuiSpineAnimationTrack* track);
    void ClearTracks(InternalGuiNode* node);
    void GuiSpineEventListener(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event);
    uint32_t GetGuiSpineProfileName(const InternalGuiNode* node, char* buffer, uint32_t size);

    // The node record of a spine node; null for other nodes.
    InternalGuiNode* GetGuiNode(dmGui::HScene scene, dmGui::HNode node);

    // Spine scenes per GUI scene: overrides, node register and node counts.
    void GuiSpineInitialize(HResourceFactory factory);
    void GuiSpineFinalize();
    void GuiSpineSceneRetain(dmGui::HScene scene);
    void GuiSpineSceneRelease(dmGui::HScene scene);
    void GuiSpineRegisterNode(dmGui::HScene scene, dmGui::HNode node);
    void GuiSpineUnregisterNode(dmGui::HScene scene, dmGui::HNode node);
    SpineSceneResource* GetResource(dmGui::HScene scene, HashValue64 name, HashValue64 suffix);
    bool SetScene(dmGui::HScene scene, dmGui::HNode node, HashValue64 name);
    HashValue64 GetScene(dmGui::HScene scene, dmGui::HNode node);
    dmGameObject::PropertyResult CompSpineGuiSetProperty(dmGui::HScene scene, const dmGameObject::ComponentSetPropertyParams& params);
    dmGameObject::PropertyResult CompSpineGuiGetProperty(dmGui::HScene scene, const dmGameObject::ComponentGetPropertyParams& params,
                                                         dmGameObject::PropertyDesc& out);
    // The hash of ".spinescenec".
    HashValue64 SpineSceneSuffix();

    // Node operations of the gui functions; true on success.
    bool PlayAnimation(dmGui::HScene scene, dmGui::HNode node, HashValue64 animation_id, dmGui::Playback playback,
                       float blend_duration, float offset, float playback_rate, int32_t track,
                       dmScript::LuaCallbackInfo* callback);
    bool CancelAnimation(dmGui::HScene scene, dmGui::HNode node);
    // Tracks count from 1. A track that does not exist still gives true; false means the node
    // shows no spine scene.
    bool CancelAnimation(dmGui::HScene scene, dmGui::HNode node, int32_t track);
    HashValue64 GetAnimation(dmGui::HScene scene, dmGui::HNode node, int32_t track);
    // The cursor is a fraction of the animation's length, not seconds: 0.5 in a two-second
    // animation is time 1.0.
    bool SetCursor(dmGui::HScene scene, dmGui::HNode node, float cursor, int32_t track);
    float GetCursor(dmGui::HScene scene, dmGui::HNode node, int32_t track);
    bool SetPlaybackRate(dmGui::HScene scene, dmGui::HNode node, float rate, int32_t track);
    // Gives 1.0 when the track has no entry.
    float GetPlaybackRate(dmGui::HScene scene, dmGui::HNode node, int32_t track);
    dmGui::HNode GetBone(dmGui::HScene scene, dmGui::HNode node, HashValue64 bone_id);
    bool SetSkin(dmGui::HScene scene, dmGui::HNode node, HashValue64 skin);
    // Changes skin_a, with skin_b as the source, in skeleton data that other nodes of the same
    // scene share.
    bool AddSkin(dmGui::HScene scene, dmGui::HNode node, HashValue64 skin_a, HashValue64 skin_b);
    bool CopySkin(dmGui::HScene scene, dmGui::HNode node, HashValue64 skin_a, HashValue64 skin_b);
    bool ClearSkin(dmGui::HScene scene, dmGui::HNode node, HashValue64 skin);
    HashValue64 GetSkin(dmGui::HScene scene, dmGui::HNode node);
    bool SetSlotColor(dmGui::HScene scene, dmGui::HNode node, HashValue64 slot, const dmVMath::Vector4& color);
    // An attachment of 0 empties the slot.
    bool SetAttachment(dmGui::HScene scene, dmGui::HNode node, HashValue64 slot, HashValue64 attachment);
    bool PhysicsTranslate(dmGui::HScene scene, dmGui::HNode node, const dmVMath::Vector3& translation);
    bool PhysicsRotate(dmGui::HScene scene, dmGui::HNode node, const dmVMath::Vector3& center, float degrees);
    bool SetIKTargetPosition(dmGui::HScene scene, dmGui::HNode node, HashValue64 constraint_id, const dmVMath::Vector3& position);
    bool SetIKTarget(dmGui::HScene scene, dmGui::HNode node, HashValue64 constraint_id, dmGui::HNode target);
    bool ResetIKTarget(dmGui::HScene scene, dmGui::HNode node, HashValue64 constraint_id);

    // Merges the spine functions into the table "gui".
    void ScriptSpineGuiRegister(lua_State* L);
}

#endif
