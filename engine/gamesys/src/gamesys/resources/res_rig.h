#ifndef DM_GAMESYS_RES_RIG_H
#define DM_GAMESYS_RES_RIG_H

// Rig data resources: "skeletonc", "meshsetc", "animationsetc" hold their
// decoded messages; "rigscenec" binds them with a texture set and keeps
// the bind pose. Each record carries a stamp, unique in the process and
// renewed at every reload, so that holders of pointers into a message can
// tell when it was replaced.

#include <stdint.h>

#include "dlib/hashtable.h"
#include "resource/resource.h"
#include "rig/rig.h"
#include "rig/rig_ddf.h"

namespace dmGameSystem
{
    struct TextureSetResource;

    struct SkeletonResource
    {
        dmRigDDF::Skeleton*             m_Skeleton;
        dmHashTable<uint64_t, uint32_t> m_BoneIndices;
        uint32_t                        m_Generation;
    };

    struct MeshSetResource
    {
        dmRigDDF::MeshSet* m_MeshSet;
        uint32_t           m_Generation;
    };

    struct AnimationSetResource
    {
        dmRigDDF::AnimationSet* m_AnimationSet;
        uint32_t                m_Generation;
    };

    struct RigSceneResource
    {
        dmArray<dmRig::RigBone> m_BindPose;
        dmRigDDF::RigScene*     m_RigScene;
        SkeletonResource*       m_SkeletonRes;
        MeshSetResource*        m_MeshSetRes;
        AnimationSetResource*   m_AnimationSetRes;
        TextureSetResource*     m_TextureSet;
        uint32_t                m_SkeletonGeneration; // of the skeleton the bind pose was built from
    };

    dmResource::Result ResSkeletonPreload(const ResourcePreloadParams* params);
    dmResource::Result ResSkeletonCreate(const ResourceCreateParams* params);
    dmResource::Result ResSkeletonDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResSkeletonRecreate(const ResourceRecreateParams* params);

    dmResource::Result ResMeshSetPreload(const ResourcePreloadParams* params);
    dmResource::Result ResMeshSetCreate(const ResourceCreateParams* params);
    dmResource::Result ResMeshSetDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResMeshSetRecreate(const ResourceRecreateParams* params);

    dmResource::Result ResAnimationSetPreload(const ResourcePreloadParams* params);
    dmResource::Result ResAnimationSetCreate(const ResourceCreateParams* params);
    dmResource::Result ResAnimationSetDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResAnimationSetRecreate(const ResourceRecreateParams* params);

    dmResource::Result ResRigScenePreload(const ResourcePreloadParams* params);
    dmResource::Result ResRigSceneCreate(const ResourceCreateParams* params);
    dmResource::Result ResRigSceneDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResRigSceneRecreate(const ResourceRecreateParams* params);

    // Rebuilds the bind pose when the skeleton was reloaded since it was built.
    void RefreshRigScene(RigSceneResource* scene);
    // A hash of the stamps of the scene's rig data, changing whenever one of
    // them is reloaded or replaced by another.
    uint32_t RigSceneDataGeneration(const RigSceneResource* scene);
}

#endif
