// Rig instances: models, animations, playback and pose caches. Main thread.

#define DLIB_LOG_DOMAIN "RIG"

#include "rig/rig.h"

#include <math.h>
#include <string.h>

#include "dlib/enum_names.h"
#include "dlib/log.h"

namespace dmRig
{
    using dmVMath::Matrix4;
    using dmVMath::Quat;
    using dmVMath::Vector3;
    using dmVMath::Vector4;

    // Marks "no animation" in InstanceCreateParams::m_DefaultAnimation. InstanceCreate compares
    // against it and starts nothing when they are equal, so an id left at zero is not the same as
    // none.
    HashValue64 NULL_ANIMATION = dmHashString64("");

    // A Result value added to the enum needs an entry here too, or ResultToString has no name for
    // it and gives the fallback text.
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_ERROR),
        DM_ENUM_NAME(RESULT_ERROR_BUFFER_FULL),
        DM_ENUM_NAME(RESULT_ANIM_NOT_FOUND),
        DM_ENUM_NAME(RESULT_UPDATED_POSE),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNKNOWN");
    }

    InstanceCreateParams::InstanceCreateParams()
    {
        // The memset must come first, since it would wipe the default animation. Zero leaves the
        // callbacks and data pointers null and the model id at 0, which SelectModel takes as every
        // model in the mesh set.
        memset(this, 0, sizeof(*this));
        m_DefaultAnimation = NULL_ANIMATION;
    }

    static dmTransform::Transform ToTransform(const dmMath::Transform& t)
    {
        return dmTransform::Transform(Vector3(t.m_Translation.m_X, t.m_Translation.m_Y, t.m_Translation.m_Z),
                                      Quat(t.m_Rotation.m_X, t.m_Rotation.m_Y, t.m_Rotation.m_Z, t.m_Rotation.m_W),
                                      Vector3(t.m_Scale.m_X, t.m_Scale.m_Y, t.m_Scale.m_Z));
    }

    static const dmTransform::Transform IDENTITY;

    Result NewContext(const NewContextParams& params, RigContext** out)
    {
        // The pool is sized once from the params and does not grow afterwards; InstanceCreate
        // returns RESULT_ERROR_BUFFER_FULL when it is used up.
        RigContext* context = new RigContext();
        context->m_Instances.SetCapacity(params.m_MaxRigInstanceCount);
        context->m_ReservedMatrixCount = 0;
        *out = context;
        return RESULT_OK;
    }

    // Destroy the instances before this, because InstanceDestroy needs a live context to give back
    // their pool slots.
    void DeleteContext(RigContext* context)
    {
        delete context;
    }

    // An instance has two players so that an outgoing animation can keep running while the
    // incoming one blends in. The current player is the one most recently started; the other index
    // is the outgoing one.
    static RigPlayer* CurrentPlayer(RigInstance* instance) { return &instance->m_Players[instance->m_CurrentPlayer]; }

    // Model selection; false when a non-zero id matches no model.
    static bool SelectModel(RigInstance* instance, uint64_t model_id)
    {
        // The selection is cleared before the search, so a failed lookup leaves the instance with
        // no models instead of the previous ones. m_Models points into the mesh set without a
        // copy, so the mesh set must outlive the instance or its next selection.
        const dmRigDDF::MeshSet* mesh_set = instance->m_MeshSet;
        instance->m_Models = 0;
        instance->m_ModelCount = 0;
        instance->m_HasModels = 0;
        instance->m_ModelId = 0;
        // Id 0 selects the whole array. m_ModelId stays 0 here and also after a failed lookup;
        // m_HasModels tells the two apart.
        if (model_id == 0)
        {
            instance->m_Models = mesh_set->m_Models.m_Data;
            instance->m_ModelCount = mesh_set->m_Models.m_ArrayCount;
            instance->m_HasModels = 1;
            return true;
        }
        for (uint32_t i = 0; i < mesh_set->m_Models.m_ArrayCount; ++i)
        {
            // With duplicate ids the first model wins.
            if (mesh_set->m_Models.m_Data[i].m_Id == model_id)
            {
                instance->m_Models = &mesh_set->m_Models.m_Data[i];
                instance->m_ModelCount = 1;
                instance->m_HasModels = 1;
                instance->m_ModelId = model_id;
                return true;
            }
        }
        return false;
    }

    static void SetupMorphEntries(RigInstance* instance)
    {
        // Lays the morph weights of all models end to end in one array, with one entry per model
        // that has morph targets. The first pass only adds up sizes and the second pushes the
        // entries with their offsets. Models whose counts are 3, 0 and 2 give two entries at
        // offsets 0 and 3, five weights, and a scratch buffer of three.
        const dmRigDDF::MeshSet* mesh_set = instance->m_MeshSet;
        uint32_t entries = 0, total = 0, largest = 0;
        for (uint32_t pass = 0; pass < 2; ++pass)
        {
            uint32_t offset = 0;
            for (uint32_t i = 0; i < mesh_set->m_Models.m_ArrayCount; ++i)
            {
                const dmRigDDF::Model& model = mesh_set->m_Models.m_Data[i];
                uint32_t count = 0;
                // Meshes of one model share its weights, so the model needs as many as its mesh
                // with the most targets.
                for (uint32_t m = 0; m < model.m_Meshes.m_ArrayCount; ++m)
                    count = count > model.m_Meshes.m_Data[m].m_MorphTargetCount ? count : model.m_Meshes.m_Data[m].m_MorphTargetCount;
                // Both passes must skip the same models, or the offsets would no longer match the
                // sizes counted in the first pass.
                if (count == 0)
                    continue;
                if (pass == 0)
                {
                    ++entries;
                    total += count;
                    largest = largest > count ? largest : count;
                }
                else
                {
                    MorphEntry e = {model.m_Id, count, offset};
                    instance->m_MorphEntries.Push(e);
                }
                offset += count;
            }
            if (pass == 0)
            {
                // With no morph targets the arrays stay empty, which ApplyMorphAnimation and
                // DoAnimate test for before touching them.
                if (entries == 0)
                    return;
                instance->m_MorphEntries.SetCapacity(entries);
                instance->m_MorphWeights.SetCapacity(total);
                instance->m_MorphWeights.SetSize(total);
                memset(instance->m_MorphWeights.Begin(), 0, total * sizeof(float));
                // The scratch buffer holds one model's weights at a time, so the largest count is
                // enough for every entry.
                instance->m_MorphScratch.SetCapacity(largest);
                instance->m_MorphScratch.SetSize(largest);
            }
        }
    }

    static void DoAnimate(RigContext* context, RigInstance* instance, float dt);

    Result InstanceCreate(RigContext* context, const InstanceCreateParams& params, RigInstance** out)
    {
        // Checked before anything is allocated, so a full pool leaves the context unchanged and
        // *out unwritten.
        if (context->m_Instances.Full())
        {
            dmLogError("Rig instance could not be created since the buffer is full (%d).", (int)context->m_Instances.Capacity());
            return RESULT_ERROR_BUFFER_FULL;
        }
        RigInstance* instance = new RigInstance();
        // Zeroed players have no animation and are not playing, the state that the cursor, rate
        // and update functions test for before they read a player.
        memset((void*)instance->m_Players, 0, sizeof(instance->m_Players));
        instance->m_PoolIndex = context->m_Instances.Alloc();
        context->m_Instances.Get(instance->m_PoolIndex) = instance;

        // The bind pose, bone lookup, skeleton, mesh set and animation set are borrowed, not
        // copied. The caller must keep them alive and in place until InstanceDestroy, and must
        // rebuild the instance when they are replaced.
        instance->m_BindPose = params.m_BindPose;
        instance->m_BoneIndices = params.m_BoneIndices;
        instance->m_Skeleton = params.m_Skeleton;
        instance->m_MeshSet = params.m_MeshSet;
        instance->m_AnimationSet = params.m_AnimationSet;
        instance->m_PoseCallback = params.m_PoseCallback;
        instance->m_PoseCBUserData1 = params.m_PoseCBUserData1;
        instance->m_PoseCBUserData2 = params.m_PoseCBUserData2;
        instance->m_EventCallback = params.m_EventCallback;
        instance->m_EventCBUserData1 = params.m_EventCBUserData1;
        instance->m_EventCBUserData2 = params.m_EventCBUserData2;
        instance->m_Models = 0;
        instance->m_ModelCount = 0;
        instance->m_ModelId = 0;
        instance->m_BlendDuration = 0.0f;
        instance->m_BlendTimer = 0.0f;
        instance->m_CurrentPlayer = 0;
        instance->m_Blending = 0;
        instance->m_HasModels = 0;
        instance->m_AnimatedPose = 0;

        // Needs m_MeshSet, as does SelectModel below, so both must follow the pointer assignments
        // above.
        SetupMorphEntries(instance);
        // No room in the matrix cache is held until AcquirePoseMatrixCacheEntry is called for this
        // instance.
        instance->m_PoseMatrixCacheEntry = INVALID_CACHE_ENTRY;
        instance->m_Enabled = 1;
        // The result is not checked: an id that matches no model still gives an instance, with no
        // models selected until SetModel finds one.
        SelectModel(instance, params.m_ModelId);

        // The pose starts at the skeleton's rest transforms, so GetPose has usable values before
        // the first update. Without a skeleton m_Pose stays empty, and the loops over it and the
        // pose callback are skipped.
        if (const dmRigDDF::Skeleton* skeleton = instance->m_Skeleton)
        {
            const uint32_t n = skeleton->m_Bones.m_ArrayCount;
            instance->m_Pose.SetCapacity(n);
            instance->m_Pose.SetSize(n);
            for (uint32_t i = 0; i < n; ++i)
            {
                const dmRigDDF::Bone& bone = skeleton->m_Bones.m_Data[i];
                BonePose& pose = instance->m_Pose[i];
                pose.m_Local = ToTransform(bone.m_Local);
                pose.m_World = ToTransform(bone.m_World);
                pose.m_ParentIndex = bone.m_Parent;
                pose.m_Length = bone.m_Length;
            }
        }
        // Plays in a loop from the start at normal rate, with no blend. It must come after the
        // animation set is assigned. An id not in the set leaves the player stopped and does not
        // make creation fail.
        if (params.m_DefaultAnimation != NULL_ANIMATION)
            PlayAnimation(instance, params.m_DefaultAnimation, PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f);
        // A step of zero time poses the bones without moving the cursor. There is no cache entry
        // yet, so this fills m_Pose and the morph weights but writes no skinning matrices.
        if (params.m_ForceAnimatePose)
            DoAnimate(context, instance, 0.0f);
        *out = instance;
        return RESULT_OK;
    }

    Result InstanceDestroy(RigContext* context, RigInstance* instance)
    {
        if (!context || !instance)
            return RESULT_ERROR;
        // The slot is given back before the delete, because m_PoolIndex lives in the instance. The
        // resources passed in at creation remain the caller's to free.
        context->m_Instances.Free(instance->m_PoolIndex, true);
        delete instance;
        return RESULT_OK;
    }

    // A disabled instance does not advance its cursor or sample its animation; DoAnimate still
    // writes matrices for the pose it last had if it holds a cache entry.
    void SetEnabled(RigInstance* instance, bool enabled) { instance->m_Enabled = enabled ? 1 : 0; }

    Result SetModel(RigInstance* instance, uint64_t model_id)
    {
        // On RESULT_ERROR the old selection is gone too, since SelectModel clears it before
        // searching.
        return SelectModel(instance, model_id) ? RESULT_OK : RESULT_ERROR;
    }

    uint64_t GetModel(RigInstance* instance) { return instance->m_ModelId; }

    uint32_t GetBoneCount(RigInstance* instance)
    {
        if (!instance || !instance->m_Skeleton)
            return 0;
        return instance->m_Skeleton->m_Bones.m_ArrayCount;
    }

    // The instance's own array, not a copy. While an animation plays, each update starts the local
    // transforms again from the skeleton, so values written here are lost; with nothing playing
    // they are kept and used for the world transforms.
    dmArray<BonePose>& GetPose(RigInstance* instance) { return instance->m_Pose; }

    // *out_count is written only on a match, so the caller should set it beforehand. Id 0 does not
    // mean all models here; it is compared like any other id.
    const float* GetMorphWeights(RigInstance* instance, uint64_t model_id, uint32_t* out_count)
    {
        if (!instance)
            return 0;
        for (uint32_t i = 0; i < instance->m_MorphEntries.Size(); ++i)
        {
            const MorphEntry& e = instance->m_MorphEntries[i];
            if (e.m_ModelId == model_id)
            {
                *out_count = e.m_Count;
                // Points into the array shared by all models of the instance. The next update
                // overwrites the values, so read them between updates.
                return instance->m_MorphWeights.Begin() + e.m_Offset;
            }
        }
        return 0;
    }

    // t wrapped into [0, duration] as the playback functions expect.
    static float WrapTime(float t, float duration)
    {
        // Times already within the duration pass through, the duration itself included. With a
        // duration of 2, a time of 5 becomes 1. A time of 4 leaves no remainder and becomes 2, so
        // a whole number of laps lands on the end and not the start.
        if (fabsf(t) > duration)
        {
            t = fmodf(t, duration);
            if (fabsf(t) < 0.0001f)
                t = duration;
        }
        // Negative times count back from the end: with a duration of 2, -0.5 becomes 1.5.
        if (t < 0.0f)
            t = duration - fmodf(fabsf(t), duration);
        return t;
    }

    Result PlayAnimation(RigInstance* instance, uint64_t animation_id, RigPlayback playback, float blend_duration, float offset,
                         float playback_rate)
    {
        // Starts the animation on the player that is not current and then makes it current. The
        // stored cursor counts up from the start of play in either direction; m_Backwards is
        // applied when the cursor is read, in SampleTime and GetCursor, so the two must be set
        // together.
        const dmRigDDF::RigAnimation* animation = 0;
        if (const dmRigDDF::AnimationSet* set = instance->m_AnimationSet)
        {
            for (uint32_t i = 0; i < set->m_Animations.m_ArrayCount && !animation; ++i)
            {
                if (set->m_Animations.m_Data[i].m_Id == animation_id)
                    animation = &set->m_Animations.m_Data[i];
            }
        }
        if (!animation)
        {
            // An unknown id also stops what was playing. The bones keep their last local pose,
            // since DoAnimate does not sample a stopped player.
            CurrentPlayer(instance)->m_Playing = 0;
            instance->m_AnimatedPose = 0;
            return RESULT_ANIM_NOT_FOUND;
        }
        // With a blend the outgoing player is left running, so that DoAnimate can mix it with the
        // new one and stop it once the timer reaches blend_duration. The test for a positive
        // duration also keeps the division by m_BlendDuration there valid.
        if (blend_duration > 0.0f)
        {
            instance->m_BlendTimer = 0.0f;
            instance->m_BlendDuration = blend_duration;
            instance->m_Blending = 1;
        }
        else
        {
            CurrentPlayer(instance)->m_Playing = 0;
        }
        // Must follow the handling of the outgoing player, as CurrentPlayer goes by this index.
        // Starting a third animation during a blend takes over the player that was fading out.
        instance->m_CurrentPlayer = instance->m_CurrentPlayer ? 0 : 1;
        instance->m_AnimatedPose = 0;
        RigPlayer* player = CurrentPlayer(instance);
        player->m_Animation = animation;
        player->m_AnimationId = animation_id;
        player->m_Playback = playback;
        player->m_Playing = 1;
        const bool backwards = playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD;
        player->m_Backwards = backwards ? 1 : 0;
        // For backward play the offset is clamped to 0..1 and mirrored. With duration 2, an offset
        // of 0.25 becomes 0.75, a time of 1.5 and a cursor of 0.5, so play starts a quarter of the
        // way in from the end. Forward offsets wrap instead: 1.25 starts at 0.5.
        if (backwards)
            offset = 1.0f - (offset < 0.0f ? 0.0f : (offset > 1.0f ? 1.0f : offset));
        const float duration = animation->m_Duration;
        const float t = WrapTime(offset * duration, duration);
        player->m_Cursor = backwards ? duration - t : t;
        // Zero, negative and NaN rates are all stored as 0, which holds the cursor still.
        // Direction comes from the playback mode, so the cursor can be assumed not to run down.
        player->m_PlaybackRate = playback_rate > 0.0f ? playback_rate : 0.0f;
        return RESULT_OK;
    }

    Result CancelAnimation(RigInstance* instance)
    {
        // The player keeps its animation and cursor, so GetAnimation and GetCursor still answer,
        // and the bones stay in their last local pose.
        CurrentPlayer(instance)->m_Playing = 0;
        instance->m_AnimatedPose = 0;
        return RESULT_OK;
    }

    // Still gives the id after the animation has finished or been cancelled; 0 before any has been
    // started.
    uint64_t GetAnimation(RigInstance* instance) { return CurrentPlayer(instance)->m_AnimationId; }

    Result SetCursor(RigInstance* instance, float cursor, bool normalized)
    {
        RigPlayer* player = CurrentPlayer(instance);
        if (!player->m_Animation)
            return RESULT_OK;
        // A looping ping-pong flips m_Backwards on each lap. Going back to the forward lap makes
        // the given time mean the same whichever lap was running.
        if (player->m_Playback == PLAYBACK_LOOP_PINGPONG)
            player->m_Backwards = 0;
        const float duration = player->m_Animation->m_Duration;
        const float t = WrapTime(normalized ? cursor * duration : cursor, duration);
        // Stored as time since the start of play. With duration 2, a normalized cursor of 0.75 is
        // time 1.5; playing backwards it is stored as 0.5, and GetCursor turns it back into 1.5.
        player->m_Cursor = player->m_Backwards ? duration - t : t;
        return RESULT_OK;
    }

    float GetCursor(RigInstance* instance, bool normalized)
    {
        RigPlayer* player = CurrentPlayer(instance);
        if (!player->m_Animation)
            return 0.0f;
        const float duration = player->m_Animation->m_Duration;
        // Avoids dividing by zero for the normalized result.
        if (duration == 0.0f)
            return 0.0f;
        // Turns the stored cursor back into a time in the animation. A single ping-pong runs to
        // twice the duration, so its second half is folded: with duration 2, a cursor of 3 reads
        // as 1.
        float t = player->m_Cursor;
        if (player->m_Playback == PLAYBACK_ONCE_PINGPONG && t > duration)
            t = 2.0f * duration - t;
        if (player->m_Backwards)
            t = duration - t;
        return normalized ? t / duration : t;
    }

    Result SetPlaybackRate(RigInstance* instance, float playback_rate)
    {
        // Same clamp as in PlayAnimation. During a blend only the incoming player changes; the
        // outgoing one keeps its rate.
        CurrentPlayer(instance)->m_PlaybackRate = playback_rate > 0.0f ? playback_rate : 0.0f;
        return RESULT_OK;
    }

    float GetPlaybackRate(RigInstance* instance)
    {
        RigPlayer* player = CurrentPlayer(instance);
        return player->m_Animation ? player->m_PlaybackRate : 1.0f;
    }

    void ResetPoseMatrixCache(RigContext* context)
    {
        // Begins a new round of the cache. The order per frame is this, then
        // AcquirePoseMatrixCacheEntry for each instance that needs matrices, then Update, which
        // sizes the cache from what was acquired and fills it.
        context->m_PoseMatrixCache.SetSize(0);
        context->m_CacheOffsets.SetSize(0);
        context->m_ReservedMatrixCount = 0;
        dmArray<RigInstance*>& instances = context->m_Instances.GetRawObjects();
        for (uint32_t i = 0; i < instances.Size(); ++i)
        {
            // Every instance must drop its entry, since the index refers to the offsets just
            // emptied.
            instances[i]->m_PoseMatrixCacheEntry = INVALID_CACHE_ENTRY;
            instances[i]->m_AnimatedPose = 0;
        }
    }

    uint16_t AcquirePoseMatrixCacheEntry(RigContext* context, RigInstance* instance)
    {
        if (!instance)
            return INVALID_CACHE_ENTRY;
        // Acquiring twice in one round gives the same entry, so several users of an instance share
        // its matrices and nothing is reserved twice.
        if (instance->m_PoseMatrixCacheEntry != INVALID_CACHE_ENTRY)
            return instance->m_PoseMatrixCacheEntry;
        // Keeps a real index from reaching INVALID_CACHE_ENTRY, which would read as no entry, and
        // within the 16 bits it is stored in.
        if (context->m_CacheOffsets.Size() >= INVALID_CACHE_ENTRY)
            return INVALID_CACHE_ENTRY;
        if (context->m_CacheOffsets.Full())
            context->m_CacheOffsets.OffsetCapacity(32);
        const uint16_t entry = (uint16_t)context->m_CacheOffsets.Size();
        // The offset is the number of matrices reserved so far. Two instances with 10 and 4 bones
        // get offsets 0 and 10, and 14 matrices are reserved. Without a bind pose an entry is
        // still handed out, with no matrices behind it.
        context->m_CacheOffsets.Push(context->m_ReservedMatrixCount);
        context->m_ReservedMatrixCount += instance->m_BindPose ? instance->m_BindPose->Size() : 0;
        instance->m_PoseMatrixCacheEntry = entry;
        return entry;
    }

    // Valid after Update has filled the cache. Do not keep the pointer over the next Update, which
    // may move the array to grow it.
    void GetPoseMatrixCacheData(RigContext* context, const Matrix4** out_matrices, uint32_t* out_count)
    {
        *out_matrices = context->m_PoseMatrixCache.Begin();
        *out_count = context->m_PoseMatrixCache.Size();
    }

    // Counted in matrices from the start of the cache, not in bytes. It is known as soon as the
    // entry is acquired, before Update writes the matrices.
    uint32_t GetPoseMatrixCacheDataOffset(RigContext* context, RigInstance* instance)
    {
        if (!instance || instance->m_PoseMatrixCacheEntry == INVALID_CACHE_ENTRY)
            return INVALID_CACHE_ENTRY;
        return context->m_CacheOffsets[instance->m_PoseMatrixCacheEntry];
    }

    // True once an update has written matrices for a playing animation. Matrices written for an
    // idle instance do not count, and the flag falls again on a cache reset, PlayAnimation or
    // CancelAnimation.
    bool HasPoseMatrixCacheAnimatedPose(RigInstance* instance) { return instance && instance->m_AnimatedPose; }

    void CopyBindPose(const dmRigDDF::Skeleton& skeleton, dmArray<RigBone>& out)
    {
        const uint32_t n = skeleton.m_Bones.m_ArrayCount;
        out.SetCapacity(n);
        out.SetSize(n);
        // Entries keep the order of the skeleton's bones, because the skinning matrices pair pose
        // and bind pose by index.
        for (uint32_t i = 0; i < n; ++i)
        {
            const dmRigDDF::Bone& bone = skeleton.m_Bones.m_Data[i];
            out[i].m_ModelToLocal = dmTransform::ToMatrix4(ToTransform(bone.m_InverseBindPose));
            out[i].m_ParentIndex = bone.m_Parent;
            out[i].m_Length = bone.m_Length;
        }
    }

    void ComputeSkinningMatrices(const dmArray<BonePose>& pose, const dmArray<RigBone>& bind_pose, Matrix4* out, uint32_t count)
    {
        // The inverse bind matrix takes a vertex from model space into the bone's space, and the
        // bone's world transform takes it to its posed place. A bone standing in its bind pose
        // thus gives the identity. Both arrays and out must hold at least count entries;
        // CommitPose checks this before calling.
        for (uint32_t i = 0; i < count; ++i)
            out[i] = dmTransform::ToMatrix4(pose[i].m_World) * bind_pose[i].m_ModelToLocal;
    }

    // -- sampling --

    static Quat Slerp(Quat a, const Quat& b, float u)
    {
        float d = dot(a, b);
        // A quaternion and its negation are the same rotation. Flipping one when the dot product
        // is negative makes the blend take the shorter way round.
        if (d < 0.0f)
        {
            a = -a;
            d = -d;
        }
        // For nearly equal rotations sinf(theta) nears zero and the division would break down, so
        // they are mixed linearly instead. This also keeps rounded dot products above 1 away from
        // acosf. The linear result can be slightly off unit length.
        if (d < 0.999f)
        {
            const float theta = acosf(d);
            const float s = sinf(theta);
            return a * (sinf((1.0f - u) * theta) / s) + b * (sinf(u * theta) / s);
        }
        return a * (1.0f - u) + b * u;
    }

    // Keys k and k + 1 of a channel of 'width' floats, the index clamped to
    // the last key.
    static const float* Key(const float* values, uint32_t key_count, uint32_t k, uint32_t width)
    {
        // Clamping makes a track hold its last key when the time runs past it. key_count must be
        // at least 1, which the callers ensure by checking the float count first.
        return values + (k < key_count ? k : key_count - 1) * width;
    }

    static Vector3 SampleVec3(const float* values, uint32_t count, uint32_t k, float h)
    {
        // count is in floats, so 12 make 4 keys. With k at 3 both neighbours clamp to the last
        // key, and the result is that key whatever h is.
        const uint32_t keys = count / 3;
        const float* a = Key(values, keys, k, 3);
        if (keys == 1)
            return Vector3(a[0], a[1], a[2]);
        const float* b = Key(values, keys, k + 1, 3);
        return dmVMath::lerp(h, Vector3(a[0], a[1], a[2]), Vector3(b[0], b[1], b[2]));
    }

    static Quat SampleQuat(const float* values, uint32_t count, uint32_t k, float h)
    {
        // Four floats per key, so callers must have checked for at least 4.
        const uint32_t keys = count / 4;
        const float* a = Key(values, keys, k, 4);
        if (keys == 1)
            return Quat(a[0], a[1], a[2], a[3]);
        const float* b = Key(values, keys, k + 1, 4);
        return Slerp(Quat(a[0], a[1], a[2], a[3]), Quat(b[0], b[1], b[2], b[3]), h);
    }

    static float PlayerDuration(const RigPlayer* player)
    {
        const float d = player->m_Animation->m_Duration;
        // A single ping-pong plays there and back, so a 2 second animation lasts 4. The looping
        // one counts single laps and flips direction at each instead.
        return player->m_Playback == PLAYBACK_ONCE_PINGPONG ? 2.0f * d : d;
    }

    static float SampleTime(const RigPlayer* player)
    {
        const float D = PlayerDuration(player);
        // Turns the cursor into a time in the animation. With duration 2 a single ping-pong has D
        // = 4, so a cursor of 3 folds to time 1 on the way back; a backward player of duration 2
        // with its cursor at 0.5 samples time 1.5.
        float t = player->m_Backwards ? D - player->m_Cursor : player->m_Cursor;
        if (player->m_Playback == PLAYBACK_ONCE_PINGPONG && t > D * 0.5f)
            t = D - t;
        return t;
    }

    // An index past every key of any track, with room for k + 1.
    static const float PAST_THE_KEYS = 2147483648.0f;

    static void SampleIndex(const RigPlayer* player, uint32_t* k, float* h)
    {
        // Splits the time into a key index and the fraction towards the next key: at 30 samples a
        // second, time 0.55 gives 16.5, so k is 16 and h is 0.5.
        const float s = player->m_Animation->m_SampleRate * SampleTime(player);
        if (!(s > 0.0f)) // also NaN (an infinite rate at time 0)
        {
            *k = 0;
            *h = 0.0f;
            return;
        }
        // Converting a float too large for uint32_t is undefined, so the index is capped before
        // the cast. The cap leaves room for k + 1 without wrapping, and the samplers clamp it to
        // their last key.
        if (s >= PAST_THE_KEYS)
        {
            *k = (uint32_t)PAST_THE_KEYS;
            *h = 0.0f;
            return;
        }
        *k = (uint32_t)s;
        *h = s - (float)*k;
    }

    static void ApplyAnimation(RigInstance* instance, const RigPlayer* player, float w)
    {
        const dmRigDDF::RigAnimation* animation = player->m_Animation;
        // Mixes the player's sample into the local transforms already in m_Pose, by weight w: 1
        // replaces them, 0.25 moves them a quarter of the way. The caller must therefore reset the
        // pose to rest first. It does not look at m_Playing, so the last frame of an animation
        // that has just completed is still posed.
        if (!animation || !instance->m_BoneIndices)
            return;
        uint32_t k;
        float h;
        SampleIndex(player, &k, &h);
        for (uint32_t i = 0; i < animation->m_Tracks.m_ArrayCount; ++i)
        {
            const dmRigDDF::AnimationTrack& track = animation->m_Tracks.m_Data[i];
            // Tracks name bones by id, so an animation may hold tracks for bones this skeleton
            // lacks; those are skipped.
            const uint32_t* index = instance->m_BoneIndices->Get(track.m_BoneId);
            if (!index || *index >= instance->m_Pose.Size())
                continue;
            dmTransform::Transform& local = instance->m_Pose[*index].m_Local;
            // Each channel is optional, and one with less than a full key is left out, so the bone
            // keeps what it had. The check also gives the samplers the one key they need.
            if (track.m_Positions.m_ArrayCount >= 3)
            {
                const Vector3 s = SampleVec3(track.m_Positions.m_Data, track.m_Positions.m_ArrayCount, k, h);
                local.m_Translation = local.m_Translation + (s - local.m_Translation) * w;
            }
            if (track.m_Scale.m_ArrayCount >= 3)
            {
                const Vector3 s = SampleVec3(track.m_Scale.m_Data, track.m_Scale.m_ArrayCount, k, h);
                local.m_Scale = local.m_Scale + (s - local.m_Scale) * w;
            }
            if (track.m_Rotations.m_ArrayCount >= 4)
            {
                const Quat s = SampleQuat(track.m_Rotations.m_Data, track.m_Rotations.m_ArrayCount, k, h);
                // The weight is applied along the arc, not by component, so the rotation stays a
                // rotation during a blend.
                local.m_Rotation = Slerp(local.m_Rotation, s, w);
            }
        }
    }

    static void ApplyMorphAnimation(RigInstance* instance, const RigPlayer* player, float w)
    {
        const dmRigDDF::RigAnimation* animation = player->m_Animation;
        if (!animation || instance->m_MorphEntries.Size() == 0)
            return;
        uint32_t k;
        float h;
        SampleIndex(player, &k, &h);
        for (uint32_t i = 0; i < animation->m_MorphWeightTracks.m_ArrayCount; ++i)
        {
            const dmRigDDF::MorphWeightTrack& track = animation->m_MorphWeightTracks.m_Data[i];
            const MorphEntry* entry = 0;
            for (uint32_t e = 0; e < instance->m_MorphEntries.Size() && !entry; ++e)
            {
                if (instance->m_MorphEntries[e].m_ModelId == track.m_ModelId)
                    entry = &instance->m_MorphEntries[e];
            }
            const uint32_t n = track.m_MorphCount;
            // The track must have exactly the model's number of weights, or its frames would not
            // line up with the entry. At least one full frame is needed too, so that frames - 1
            // below does not wrap.
            if (!entry || entry->m_Count != n || n == 0 || track.m_Weights.m_ArrayCount < n)
                continue;
            const uint32_t frames = track.m_Weights.m_ArrayCount / n;
            // Weights are stored frame by frame, n at a time: 12 weights with n = 4 make 3 frames.
            // Past the last frame the index stays on it with no fraction, so no frame beyond the
            // end is read.
            const uint32_t j = k < frames - 1 ? k : frames - 1;
            const float u = k < frames - 1 ? h : 0.0f;
            const float* weights = track.m_Weights.m_Data;
            float* scratch = instance->m_MorphScratch.Begin();
            for (uint32_t t = 0; t < n; ++t)
            {
                const float a = weights[j * n + t];
                scratch[t] = j + 1 < frames ? a + (weights[(j + 1) * n + t] - a) * u : a;
            }
            float* out = instance->m_MorphWeights.Begin() + entry->m_Offset;
            // Mixes into the weights already there, which DoAnimate sets to zero at the start of
            // an update, so a second player blends over the first.
            for (uint32_t t = 0; t < n; ++t)
                out[t] = out[t] + (scratch[t] - out[t]) * w;
        }
    }

    // -- events --

    static void PostEventsInterval(RigInstance* instance, const RigPlayer* player, float start, float end, float D, bool backwards,
                                   float blend_weight)
    {
        const dmRigDDF::RigAnimation* animation = player->m_Animation;
        for (uint32_t i = 0; i < animation->m_EventTracks.m_ArrayCount; ++i)
        {
            const dmRigDDF::EventTrack& track = animation->m_EventTracks.m_Data[i];
            for (uint32_t k = 0; k < track.m_Keys.m_ArrayCount; ++k)
            {
                const dmRigDDF::EventKey& key = track.m_Keys.m_Data[k];
                // Key times are in animation time while start and end are in cursor time, so keys
                // are mirrored when playing backwards. With D = 2 a key at 0.5 is met at cursor
                // 1.5; on the way back of a single ping-pong with D = 4 it is met at 3.5.
                const float e = backwards ? D - key.m_T : key.m_T;
                // The interval includes its start but not its end, so a key on the border of two
                // updates is posted by the second one and not twice.
                if (start <= e && e < end)
                {
                    // The record lives on the stack, so a callback that needs it later must copy
                    // it. The caller must have checked that m_EventCallback is set.
                    RigKeyEventRecord record = {track.m_EventId, player->m_AnimationId, key.m_T, blend_weight,
                                                key.m_Integer, key.m_Float, key.m_String};
                    instance->m_EventCallback(RIG_EVENT_TYPE_KEYFRAME, &record, instance->m_EventCBUserData1,
                                              instance->m_EventCBUserData2);
                }
            }
        }
    }

    static void UpdatePlayer(RigInstance* instance, RigPlayer* player, float dt, float blend_weight)
    {
        const dmRigDDF::RigAnimation* animation = player->m_Animation;
        if (!animation || !player->m_Playing)
            return;
        // Kept to find the keys passed in this step once the cursor has been moved and wrapped.
        const float previous = player->m_Cursor;
        // PLAYBACK_NONE holds the cursor, so it also posts no events, yet the pose is still
        // sampled there.
        if (player->m_Playback != PLAYBACK_NONE)
            player->m_Cursor += dt * player->m_PlaybackRate;
        const float duration = animation->m_Duration;
        const float D = PlayerDuration(player);
        if (D == 0.0f)
            player->m_Cursor = 0.0f;
        bool completed = false;
        switch (player->m_Playback)
        {
        case PLAYBACK_ONCE_FORWARD:
        case PLAYBACK_ONCE_BACKWARD:
        case PLAYBACK_ONCE_PINGPONG:
            if (player->m_Cursor >= D)
            {
                player->m_Cursor = D;
                completed = true;
            }
            break;
        case PLAYBACK_LOOP_FORWARD:
        case PLAYBACK_LOOP_BACKWARD:
            // The duration test is needed because subtracting zero would loop for ever.
            while (duration > 0.0f && player->m_Cursor >= duration)
                player->m_Cursor -= duration;
            break;
        case PLAYBACK_LOOP_PINGPONG:
            // Each lap flips the direction. With duration 2, a step from 0 to 5 goes to 3 and then
            // 1, flipping twice and ending up forward again.
            while (duration > 0.0f && player->m_Cursor >= duration)
            {
                player->m_Cursor -= duration;
                player->m_Backwards = player->m_Backwards ? 0 : 1;
            }
            break;
        default: break;
        }

        if (previous != player->m_Cursor && instance->m_EventCallback)
        {
            // The interval leaves out its end, so a key exactly at D would be missed on
            // completion. Adding dt moves the end beyond it.
            const float end = completed ? player->m_Cursor + dt : player->m_Cursor;
            const bool backwards = player->m_Backwards;
            // The cursor wrapped, so the step is split at the lap end: going from 1.8 to 0.1 with
            // D = 2 covers 1.8 to 2 and then 0 to 0.1.
            if (previous > end)
            {
                // For a looping ping-pong m_Backwards has already been flipped, so the part before
                // the turn uses the opposite direction. Other loops use the same one for both
                // parts.
                const bool pingpong = player->m_Playback == PLAYBACK_LOOP_PINGPONG;
                PostEventsInterval(instance, player, previous, D, D, pingpong != backwards, blend_weight);
                PostEventsInterval(instance, player, 0.0f, end, D, backwards, blend_weight);
            }
            else if (player->m_Playback == PLAYBACK_ONCE_PINGPONG && end > D * 0.5f)
            {
                // The step crosses the turn, where keys start to be met in reverse. With D = 4, a
                // step from 1.5 to 2.5 meets a key at 1.6 twice: going forward, and again mirrored
                // at 2.4.
                if (previous < D * 0.5f)
                {
                    PostEventsInterval(instance, player, previous, D * 0.5f, D, false, blend_weight);
                    PostEventsInterval(instance, player, D * 0.5f, end, D, true, blend_weight);
                }
                else
                {
                    PostEventsInterval(instance, player, previous, end, D, true, blend_weight);
                }
            }
            else
            {
                PostEventsInterval(instance, player, previous, end, D, backwards, blend_weight);
            }
        }

        if (completed)
        {
            // The player is already marked stopped when the callback runs. Key events of the final
            // step come before the completed event, and an outgoing player that ends during a
            // blend completes without one.
            player->m_Playing = 0;
            if (player == CurrentPlayer(instance) && instance->m_EventCallback)
            {
                RigDoneEventRecord record = {player->m_AnimationId, (uint32_t)player->m_Playback};
                instance->m_EventCallback(RIG_EVENT_TYPE_COMPLETED, &record, instance->m_EventCBUserData1,
                                          instance->m_EventCBUserData2);
            }
        }
    }

    // -- pose --

    static void UpdatePoseTransforms(RigInstance* instance)
    {
        const dmRigDDF::Skeleton* skeleton = instance->m_Skeleton;
        dmArray<BonePose>& pose = instance->m_Pose;
        // Bones are taken in index order, so a parent with a lower index already has its new world
        // transform when its child reads it.
        for (uint32_t i = 0; i < pose.Size(); ++i)
        {
            BonePose& bone_pose = pose[i];
            const uint32_t parent = bone_pose.m_ParentIndex;
            // Roots, and bones whose parent is not yet computed, are placed from the skeleton's
            // rest transforms. World times inverse local is the rest space the bone sits in; the
            // posed local is applied to that. With rest world at height 5 and local at 2 that
            // space is at 3, so a local of 4 gives world 7.
            if (parent == INVALID_BONE_INDEX || parent >= i)
            {
                const dmRigDDF::Bone& bone = skeleton->m_Bones.m_Data[i];
                const Matrix4 m = dmTransform::ToMatrix4(ToTransform(bone.m_World)) *
                                  dmVMath::inverse(dmTransform::ToMatrix4(ToTransform(bone.m_Local))) *
                                  dmTransform::ToMatrix4(bone_pose.m_Local);
                bone_pose.m_World = dmTransform::ToTransform(m);
                continue;
            }
            const dmTransform::Transform& p = pose[parent].m_World;
            const dmTransform::Transform& l = bone_pose.m_Local;
            bone_pose.m_World.m_Rotation = p.m_Rotation * l.m_Rotation;
            // The child's offset is scaled by the parent, then rotated, then added to the parent's
            // position; another order would put the child elsewhere.
            bone_pose.m_World.m_Translation = p.m_Translation + dmVMath::rotate(p.m_Rotation, mulPerElem(p.m_Scale, l.m_Translation));
            bone_pose.m_World.m_Scale = mulPerElem(p.m_Scale, l.m_Scale);
        }
    }

    // Writes the skinning matrices into the cache; false without a skeleton
    // or a cache entry.
    static bool CommitPose(RigContext* context, RigInstance* instance)
    {
        const uint32_t bones = GetBoneCount(instance);
        // The cache space was reserved from the bind pose size, so a bind pose with fewer bones
        // than the skeleton would let the write run into the next instance's matrices.
        if (bones == 0 || instance->m_PoseMatrixCacheEntry == INVALID_CACHE_ENTRY || !instance->m_BindPose ||
            instance->m_BindPose->Size() < bones)
            return false;
        const uint32_t offset = context->m_CacheOffsets[instance->m_PoseMatrixCacheEntry];
        // The cache takes its size in Update, so an entry acquired since then may not fit yet.
        if (offset + bones > context->m_PoseMatrixCache.Size())
            return false;
        ComputeSkinningMatrices(instance->m_Pose, *instance->m_BindPose, context->m_PoseMatrixCache.Begin() + offset, bones);
        return true;
    }

    static void DoAnimate(RigContext* context, RigInstance* instance, float dt)
    {
        // Weights start from zero at each update, because ApplyMorphAnimation mixes into what is
        // there.
        if (instance->m_MorphWeights.Size())
            memset(instance->m_MorphWeights.Begin(), 0, instance->m_MorphWeights.Size() * sizeof(float));
        RigPlayer* current = CurrentPlayer(instance);
        // Only the current player decides whether anything is sampled. An idle instance keeps its
        // local transforms but still needs its matrices written, as the cache is laid out anew
        // after each reset.
        if (!current->m_Playing || !instance->m_Enabled || !current->m_Animation)
        {
            if (instance->m_Skeleton && instance->m_PoseMatrixCacheEntry != INVALID_CACHE_ENTRY)
            {
                UpdatePoseTransforms(instance);
                CommitPose(context, instance);
            }
            return;
        }
        // Back to rest before sampling, so bones without a track return to their rest transform
        // and earlier results do not leak into the mix.
        if (const dmRigDDF::Skeleton* skeleton = instance->m_Skeleton)
        {
            for (uint32_t i = 0; i < instance->m_Pose.Size(); ++i)
            {
                instance->m_Pose[i].m_Local = ToTransform(skeleton->m_Bones.m_Data[i].m_Local);
                instance->m_Pose[i].m_World = IDENTITY;
            }
        }
        if (instance->m_Blending)
        {
            instance->m_BlendTimer += dt;
            // The outgoing player is stopped in the same update in which the blend ends, and the
            // test below then uses the incoming one alone at full weight.
            if (instance->m_BlendTimer >= instance->m_BlendDuration)
            {
                instance->m_Blending = 0;
                instance->m_Players[instance->m_CurrentPlayer ? 0 : 1].m_Playing = 0;
            }
        }
        if (!instance->m_Blending)
        {
            UpdatePlayer(instance, current, dt, 1.0f);
            ApplyAnimation(instance, current, 1.0f);
            ApplyMorphAnimation(instance, current, 1.0f);
        }
        else
        {
            const float f = instance->m_BlendTimer / instance->m_BlendDuration;
            // The share of each player: with player 1 current and f at 0.25 they are 0.75 and
            // 0.25. Events carry these shares as their blend weight.
            const float weights[2] = {instance->m_CurrentPlayer == 0 ? f : 1.0f - f, instance->m_CurrentPlayer == 1 ? f : 1.0f - f};
            for (uint32_t p = 0; p < 2; ++p)
            {
                RigPlayer* player = &instance->m_Players[p];
                UpdatePlayer(instance, player, dt, weights[p]);
                // Player 0 is written in full and player 1 is then mixed over it by its share,
                // which leaves player 0 with the rest. With shares 0.75 and 0.25, the second pass
                // moves the pose a quarter of the way to player 1. This holds whichever player is
                // current.
                const float w = p == 0 ? 1.0f : weights[1];
                ApplyAnimation(instance, player, w);
                ApplyMorphAnimation(instance, player, w);
            }
            if (instance->m_Blending)
            {
                for (uint32_t i = 0; i < instance->m_Pose.Size(); ++i)
                {
                    Quat& q = instance->m_Pose[i].m_Local.m_Rotation;
                    // Blending can leave rotations slightly off unit length, which would build up
                    // down the bone chain. Those close to zero length are left alone, as
                    // normalizing would divide by nearly nothing.
                    if (lengthSqr(q) > 0.001f)
                        q = normalize(q);
                }
            }
        }
        UpdatePoseTransforms(instance);
        // Needs the world transforms from the line above. Stays 0 when the instance has no cache
        // entry, even though m_Pose has been animated.
        instance->m_AnimatedPose = CommitPose(context, instance) ? 1 : 0;
    }

    Result Update(RigContext* context, float dt)
    {
        // The capacity only grows, so a frame with fewer instances does not cause a new
        // allocation. The size must be set before DoAnimate, since CommitPose writes only within
        // it.
        context->m_PoseMatrixCache.SetCapacity(context->m_ReservedMatrixCount > context->m_PoseMatrixCache.Capacity()
                                                   ? context->m_ReservedMatrixCount
                                                   : context->m_PoseMatrixCache.Capacity());
        context->m_PoseMatrixCache.SetSize(context->m_ReservedMatrixCount);
        dmArray<RigInstance*>& instances = context->m_Instances.GetRawObjects();
        // All instances are posed before the first pose callback runs, so a callback may read
        // another instance's pose and find it up to date.
        for (uint32_t i = 0; i < instances.Size(); ++i)
            DoAnimate(context, instances[i], dt);
        bool updated = false;
        for (uint32_t i = 0; i < instances.Size(); ++i)
        {
            RigInstance* instance = instances[i];
            // Called for every instance with bones and a callback, playing or not, so
            // RESULT_UPDATED_POSE means that a callback ran and not that a pose has changed.
            if (instance->m_Pose.Size() && instance->m_PoseCallback)
            {
                instance->m_PoseCallback(instance->m_PoseCBUserData1, instance->m_PoseCBUserData2);
                updated = true;
            }
        }
        return updated ? RESULT_UPDATED_POSE : RESULT_OK;
    }
}
