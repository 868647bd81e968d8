/*
 * Defines the data and entry points for playing animations on skinned models. A RigContext holds
 * the pool of instances together with the matrix cache and scratch arrays they share, while a
 * RigInstance points at loaded skeleton, mesh and animation data and keeps its own pose, morph
 * weights and players. Bone poses are combined with the inverse bind matrices into skinning
 * matrices, and the vertex functions take an instance, a mesh and a world matrix to fill a
 * caller's buffer. A context must exist before instances are created in it, and the Validate
 * functions check the order and size rules of loaded data.
 */
#ifndef DM_RIG_H
#define DM_RIG_H

// Skeletal animation of rigged models: instances with two players each
// (for cross-fades), the bone pose, morph weights, a shared pose matrix
// cache and the skinning of mesh vertices.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hash.h"
#include "dlib/hashtable.h"
#include "dlib/object_pool.h"
#include "dlib/transform.h"
#include "dlib/vmath.h"
#include "graphics/graphics.h"
#include "graphics/graphics_vertex.h"
#include "rig/rig_ddf.h"

namespace dmRig
{
    enum Result
    {
        RESULT_OK                  = 0,
        RESULT_ERROR               = 1,
        RESULT_ERROR_BUFFER_FULL   = 2,
        RESULT_ANIM_NOT_FOUND      = 3,
        // Nonzero like the error codes, so a caller that only compares with RESULT_OK cannot tell
        // this value from an error.
        RESULT_UPDATED_POSE        = 4,
    };
    const char* ResultToString(Result result);

    enum RigPlayback
    {
        PLAYBACK_NONE          = 0,
        PLAYBACK_ONCE_FORWARD  = 1,
        PLAYBACK_ONCE_BACKWARD = 2,
        PLAYBACK_ONCE_PINGPONG = 3,
        PLAYBACK_LOOP_FORWARD  = 4,
        PLAYBACK_LOOP_BACKWARD = 5,
        PLAYBACK_LOOP_PINGPONG = 6,
    };

    enum RigEventType
    {
        RIG_EVENT_TYPE_COMPLETED = 0,
        RIG_EVENT_TYPE_KEYFRAME  = 1,
    };

    struct RigDoneEventRecord
    {
        uint64_t m_AnimationId;
        uint32_t m_Playback;
    };

    struct RigKeyEventRecord
    {
        uint64_t m_EventId;
        uint64_t m_AnimationId;
        float    m_T;
        float    m_BlendWeight;
        int32_t  m_Integer;
        float    m_Float;
        uint64_t m_String;
    };

    typedef void (*RigPoseCallback)(void* user_data1, void* user_data2);
    // event_data is untyped, so the receiver has to look at event_type before casting it to one of
    // the record structs above.
    typedef void (*RigEventCallback)(RigEventType event_type, void* event_data, void* user_data1, void* user_data2);

    extern HashValue64 NULL_ANIMATION;
    extern const float TEXTURE_TRANSFORM_2D_IDENTITY[9];

    // Stands in a parent field for "no parent". ValidateSkeleton accepts it at any position, so a
    // skeleton may have several roots. It is larger than any real index and must be tested before
    // the value is used to index bones.
    const uint32_t INVALID_BONE_INDEX = 0xFFFFFFFFu;
    // Takes the top value of the 16-bit entry range, which leaves 0 to 65534 for real cache
    // entries.
    const uint16_t INVALID_CACHE_ENTRY = 0xFFFFu;

    // A bone's transform relative to its parent and the same bone in the space of the whole
    // skeleton. Because ValidateSkeleton demands that parents come first, one forward pass can
    // derive the world transforms: the parent's is ready when the child is reached.
    struct BonePose
    {
        dmTransform::Transform m_Local;
        dmTransform::Transform m_World;
        uint32_t               m_ParentIndex;
        float                  m_Length;
    };

    struct RigBone
    {
        // Takes out the bind position before the current pose is applied. With a bone bound at x =
        // 2 and posed at x = 5, this matrix moves a vertex by -2 and the pose by +5, a net shift
        // of 3; a bone still in its bind pose gives the identity.
        dmVMath::Matrix4 m_ModelToLocal; // inverse bind matrix
        uint32_t         m_ParentIndex;
        float            m_Length;
    };

    struct RigPlayer
    {
        const dmRigDDF::RigAnimation* m_Animation;
        uint64_t                      m_AnimationId;
        float                         m_Cursor;
        float                         m_PlaybackRate;
        RigPlayback                   m_Playback;
        // A one-bit field keeps only the lowest bit of what is assigned, so store 0, 1 or a bool;
        // assigning 2 would leave 0.
        uint8_t                       m_Playing : 1;
        uint8_t                       m_Backwards : 1;
    };

    // Describes a run of values by start and length for one model id: an offset of 3 with a count
    // of 2 covers elements 3 and 4.
    struct MorphEntry
    {
        uint64_t m_ModelId;
        uint32_t m_Count;
        uint32_t m_Offset;
    };

    // Declared early because RigContext stores pointers to instances ahead of the full definition.
    struct RigInstance;

    struct NewContextParams
    {
        uint32_t m_MaxRigInstanceCount;
    };

    // Eighteen floats with no padding: pos at byte 0, normal at 12, tangent at 24, color at 40,
    // uv0 at 56 and uv1 at 64. Reordering or resizing a member shifts these offsets for whoever
    // reads the buffer.
    struct RigModelVertex
    {
        float pos[3];
        float normal[3];
        float tangent[4];
        float color[4];
        float uv0[2];
        float uv1[2];
    };

    // State common to the instances of one context. There is a single set of scratch arrays, so
    // work on two instances of the same context must not be assumed independent.
    struct RigContext
    {
        // Holds pointers rather than instances, so a RigInstance keeps its address even if the
        // pool rearranges its slots.
        dmObjectPool<RigInstance*> m_Instances;
        dmArray<dmVMath::Matrix4>  m_PoseMatrixCache;
        dmArray<uint32_t>          m_CacheOffsets;
        uint32_t                   m_ReservedMatrixCount;
        dmArray<dmVMath::Matrix4>  m_ScratchSkinningMatrices;
        dmArray<dmVMath::Vector4>  m_ScratchWorldPositions;
        dmArray<dmVMath::Vector4>  m_ScratchLocalPositions;
        dmArray<dmVMath::Vector4>  m_ScratchNormals;
        dmArray<dmVMath::Vector4>  m_ScratchTangents;
        dmArray<RigModelVertex>    m_ScratchVertices;
    };

    struct InstanceCreateParams
    {
        InstanceCreateParams();

        uint64_t                              m_ModelId;
        uint64_t                              m_DefaultAnimation;
        // RigInstance has pointer members of these same types instead of copies, so the bind pose,
        // bone indices, skeleton, mesh set and animation set must outlive the instance made from
        // them.
        const dmArray<RigBone>*               m_BindPose;
        const dmHashTable<uint64_t, uint32_t>* m_BoneIndices;
        const dmRigDDF::Skeleton*             m_Skeleton;
        const dmRigDDF::MeshSet*              m_MeshSet;
        const dmRigDDF::AnimationSet*         m_AnimationSet;
        RigPoseCallback                       m_PoseCallback;
        void*                                 m_PoseCBUserData1;
        void*                                 m_PoseCBUserData2;
        RigEventCallback                      m_EventCallback;
        void*                                 m_EventCBUserData1;
        void*                                 m_EventCBUserData2;
        bool                                  m_ForceAnimatePose;
    };

    struct RigInstance
    {
        RigPlayer                              m_Players[2];
        uint32_t                               m_PoolIndex;
        const dmArray<RigBone>*                m_BindPose;
        const dmHashTable<uint64_t, uint32_t>* m_BoneIndices;
        const dmRigDDF::Skeleton*              m_Skeleton;
        const dmRigDDF::MeshSet*               m_MeshSet;
        const dmRigDDF::AnimationSet*          m_AnimationSet;
        RigPoseCallback                        m_PoseCallback;
        void*                                  m_PoseCBUserData1;
        void*                                  m_PoseCBUserData2;
        RigEventCallback                       m_EventCallback;
        void*                                  m_EventCBUserData1;
        void*                                  m_EventCBUserData2;
        // Held by value per instance, whereas m_BindPose is a pointer to const, so instances can
        // share one bind pose and still stand in different poses.
        dmArray<BonePose>                      m_Pose;
        dmArray<MorphEntry>                    m_MorphEntries;
        dmArray<float>                         m_MorphWeights;
        dmArray<float>                         m_MorphScratch;
        // The pointer carries no length, so it and m_ModelCount must change together. A mesh set
        // has two model lists, m_Models and m_RawModels, each with its own count.
        const dmRigDDF::Model*                 m_Models;
        uint32_t                               m_ModelCount;
        uint64_t                               m_ModelId;
        float                                  m_BlendDuration;
        float                                  m_BlendTimer;
        uint16_t                               m_PoseMatrixCacheEntry;
        // One bit is enough to index the two entries of m_Players, and flipping it selects the
        // other one. A third player would need a wider field.
        uint8_t                                m_CurrentPlayer : 1;
        uint8_t                                m_Blending : 1;
        uint8_t                                m_Enabled : 1;
        uint8_t                                m_HasModels : 1;
        uint8_t                                m_AnimatedPose : 1;
    };

    // Fixed vertex layout of GenerateVertexData: 72 bytes.
    Result NewContext(const NewContextParams& params, RigContext** out);
    void DeleteContext(RigContext* context);
    Result Update(RigContext* context, float dt);

    Result InstanceCreate(RigContext* context, const InstanceCreateParams& params, RigInstance** out);
    Result InstanceDestroy(RigContext* context, RigInstance* instance);
    void SetEnabled(RigInstance* instance, bool enabled);
    Result SetModel(RigInstance* instance, uint64_t model_id);
    uint64_t GetModel(RigInstance* instance);
    uint32_t GetBoneCount(RigInstance* instance);
    // Returns a reference that is not const, so writing through it changes the array itself and
    // not a copy.
    dmArray<BonePose>& GetPose(RigInstance* instance);
    const float* GetMorphWeights(RigInstance* instance, uint64_t model_id, uint32_t* out_count);

    Result PlayAnimation(RigInstance* instance, uint64_t animation_id, RigPlayback playback, float blend_duration, float offset,
                         float playback_rate);
    Result CancelAnimation(RigInstance* instance);
    uint64_t GetAnimation(RigInstance* instance);
    // Use the same value of 'normalized' here as in the GetCursor call that read the position, or
    // a saved cursor is restored on a different scale.
    Result SetCursor(RigInstance* instance, float cursor, bool normalized);
    float GetCursor(RigInstance* instance, bool normalized);
    Result SetPlaybackRate(RigInstance* instance, float playback_rate);
    float GetPlaybackRate(RigInstance* instance);

    void ResetPoseMatrixCache(RigContext* context);
    uint16_t AcquirePoseMatrixCacheEntry(RigContext* context, RigInstance* instance);
    void GetPoseMatrixCacheData(RigContext* context, const dmVMath::Matrix4** out_matrices, uint32_t* out_count);
    uint32_t GetPoseMatrixCacheDataOffset(RigContext* context, RigInstance* instance);
    bool HasPoseMatrixCacheAnimatedPose(RigInstance* instance);

    // Parent indices are positions in the bone array, so they keep their meaning only if 'out' has
    // the same order as the skeleton's bones.
    void CopyBindPose(const dmRigDDF::Skeleton& skeleton, dmArray<RigBone>& out);

    // Checks of loaded data: false (with the reason in 'error') when a
    // parent comes after its child, an index lies outside its array or a
    // stream is shorter than its vertex count needs.
    bool ValidateSkeleton(const dmRigDDF::Skeleton& skeleton, char* error, uint32_t error_size);
    // Knows nothing of a skeleton and so leaves bone indices unchecked; ValidateMeshSetBones
    // covers those once the bone count is known.
    bool ValidateMeshSet(const dmRigDDF::MeshSet& mesh_set, char* error, uint32_t error_size);
    // Bone indices of the mesh set's vertices against a skeleton.
    bool ValidateMeshSetBones(const dmRigDDF::MeshSet& mesh_set, uint32_t bone_count, char* error, uint32_t error_size);

    // Vertex generation (skinning on the processor).
    RigModelVertex* GenerateVertexData(RigContext* context, RigInstance* instance, const dmRigDDF::Mesh* mesh,
                                       const dmVMath::Matrix4& world, RigModelVertex* out);
    // The caller's vertex_stride sets the distance between vertices: 100 vertices at a stride of
    // 32 take 3200 bytes in 'out'. The normal matrix is separate because under non-uniform scale
    // normals need the inverse transpose to stay perpendicular to the surface.
    uint8_t* GenerateVertexDataFromAttributes(RigContext* context, RigInstance* instance, const dmRigDDF::Mesh* mesh,
                                              const dmVMath::Matrix4& world, const dmVMath::Matrix4& normal_matrix,
                                              const dmGraphics::VertexAttributeInfos* attributes, uint32_t vertex_stride,
                                              uint8_t* out);
    // The data arguments are pointers to pointers, so one argument can list several streams.
    // Texture coordinates come with their own count, since a mesh can have two sets.
    void SetMeshWriteAttributeParams(dmGraphics::WriteAttributeParams* params, const dmGraphics::VertexAttributeInfos* attributes,
                                     dmGraphics::VertexAttribute::StepFunction step, const float** world_matrix,
                                     const float** normal_matrix, const float** world_positions, const float** local_positions,
                                     const float** normals, const float** tangents, const float** colors,
                                     const float** texture_transform, const float** morph_target_weights,
                                     dmGraphics::VertexAttribute::VectorType morph_weights_type, const float** texcoords,
                                     uint32_t texcoord_count);
    // The skinning matrix of every bone: M(pose world) x inverse bind.
    void ComputeSkinningMatrices(const dmArray<BonePose>& pose, const dmArray<RigBone>& bind_pose, dmVMath::Matrix4* out,
                                 uint32_t count);
}

#endif
