// The skeleton, mesh set and animation set resource types. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_rig.h"

#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    // Stamps of rig data records: never reused in the process.
    static uint32_t NextGeneration()
    {
        // The first stamp handed out is 1, which leaves 0 free to mean "no data" in
        // m_SkeletonGeneration and RigSceneDataGeneration. The counter is a plain static, so call
        // this only from the main thread; the preload functions do not use it.
        static uint32_t generation = 0;
        return ++generation;
    }

    // Decodes any message type that has a DDF descriptor. Returns 0 on failure, otherwise a
    // message the caller must release with FreeMessage.
    template <typename T> static T* Decode(const void* buffer, uint32_t size)
    {
        T* message = 0;
        if (dmDDF::LoadMessage(buffer, size, T::m_DDFDescriptor, (void**)&message) != dmDDF::DDF_RESULT_OK)
            return 0;
        return message;
    }

    // Skeletons and mesh sets whose indices point outside their arrays are refused.
    static bool Check(const dmRigDDF::Skeleton* skeleton, const char* path)
    {
        char error[128];
        if (dmRig::ValidateSkeleton(*skeleton, error, sizeof(error)))
            return true;
        dmLogError("Skeleton %s is invalid: %s", path ? path : "", error);
        return false;
    }

    // The overloads of Check are picked by message type, which lets PreloadChecked and
    // DecodeChecked serve all three types. Bone indices are not compared with a skeleton here, as
    // the mesh set does not know which one it will be used with; AcquireResources does that.
    static bool Check(const dmRigDDF::MeshSet* mesh_set, const char* path)
    {
        char error[128];
        if (dmRig::ValidateMeshSet(*mesh_set, error, sizeof(error)))
            return true;
        dmLogError("Mesh set %s is invalid: %s", path ? path : "", error);
        return false;
    }

    // Animation sets have no index check, but the templates need an overload to call.
    static bool Check(const dmRigDDF::AnimationSet*, const char*) { return true; }

    // Runs on the load thread. m_PreloadData is set only on success, when ownership of the message
    // passes to the create function; a refused message is freed here.
    template <typename T> static dmResource::Result PreloadChecked(const ResourcePreloadParams* params)
    {
        T* message = Decode<T>(params->m_Buffer, params->m_BufferSize);
        if (!message)
            return dmResource::RESULT_DDF_ERROR;
        if (!Check(message, params->m_Filename))
        {
            dmDDF::FreeMessage(message);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        *params->m_PreloadData = message;
        return dmResource::RESULT_OK;
    }

    // The counterpart of PreloadChecked for a reload, which has no preload step. It returns the
    // checked message, or 0 with the reason in result: DDF_ERROR when it cannot be decoded,
    // FORMAT_ERROR when its indices are invalid.
    template <typename T> static T* DecodeChecked(const ResourceRecreateParams* params, dmResource::Result* result)
    {
        T* message = Decode<T>(params->m_Buffer, params->m_BufferSize);
        *result = dmResource::RESULT_DDF_ERROR;
        if (!message)
            return 0;
        if (!Check(message, params->m_Filename))
        {
            dmDDF::FreeMessage(message);
            *result = dmResource::RESULT_FORMAT_ERROR;
            return 0;
        }
        *result = dmResource::RESULT_OK;
        return message;
    }

    // -- skeleton --

    static void BuildBoneIndices(SkeletonResource* resource)
    {
        // Maps each bone's id hash to its index in m_Bones. It reads m_Skeleton, so it must run
        // after that pointer is set or replaced.
        const uint32_t n = resource->m_Skeleton->m_Bones.m_ArrayCount;
        resource->m_BoneIndices.Clear();
        // About two buckets for every three bones, with room for all of them: 9 bones give 6
        // buckets and a capacity of 9. For 0 or 1 bones the division would yield 0 buckets, so
        // small skeletons get 1, and an empty one still gets a capacity of 1.
        resource->m_BoneIndices.SetCapacity(n <= 2 ? 1 : (2 * n) / 3, n > 0 ? n : 1);
        for (uint32_t i = 0; i < n; ++i)
            resource->m_BoneIndices.Put(resource->m_Skeleton->m_Bones.m_Data[i].m_Id, i);
    }

    dmResource::Result ResSkeletonPreload(const ResourcePreloadParams* params) { return PreloadChecked<dmRigDDF::Skeleton>(params); }

    dmResource::Result ResSkeletonCreate(const ResourceCreateParams* params)
    {
        SkeletonResource* resource = new SkeletonResource();
        // The resource takes over the preloaded message, which has already passed Check; destroy
        // or the next recreate frees it.
        resource->m_Skeleton = (dmRigDDF::Skeleton*)params->m_PreloadData;
        resource->m_Generation = NextGeneration();
        BuildBoneIndices(resource);
        ResourceDescriptorSetResource(params->m_Resource, resource);
        ResourceDescriptorSetResourceSize(params->m_Resource, params->m_FileSize + sizeof(*resource));
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResSkeletonDestroy(const ResourceDestroyParams* params)
    {
        SkeletonResource* resource = (SkeletonResource*)ResourceDescriptorGetResource(params->m_Resource);
        dmDDF::FreeMessage(resource->m_Skeleton);
        delete resource;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResSkeletonRecreate(const ResourceRecreateParams* params)
    {
        dmResource::Result r;
        // The new skeleton is decoded and checked first, so a broken file returns with the old
        // skeleton still in use.
        dmRigDDF::Skeleton* skeleton = DecodeChecked<dmRigDDF::Skeleton>(params, &r);
        if (!skeleton)
            return r;
        SkeletonResource* resource = (SkeletonResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The record keeps its address while the message inside it is freed, so nothing may hold
        // on to the old Skeleton pointer or its bones across a reload.
        dmDDF::FreeMessage(resource->m_Skeleton);
        resource->m_Skeleton = skeleton;
        // The new stamp is how users notice the change: a rig scene's m_SkeletonGeneration no
        // longer matches, and RigSceneDataGeneration gives another value.
        resource->m_Generation = NextGeneration();
        BuildBoneIndices(resource);
        return dmResource::RESULT_OK;
    }

    // -- mesh set and animation set: the message in a record --

    template <typename R, typename T> static dmResource::Result CreateHolder(const ResourceCreateParams* params, T* R::*field)
    {
        R* resource = new R();
        resource->*field = (T*)params->m_PreloadData;
        resource->m_Generation = NextGeneration();
        ResourceDescriptorSetResource(params->m_Resource, resource);
        ResourceDescriptorSetResourceSize(params->m_Resource, params->m_FileSize + sizeof(*resource));
        return dmResource::RESULT_OK;
    }

    template <typename R, typename T> static dmResource::Result DestroyHolder(const ResourceDestroyParams* params, T* R::*field)
    {
        R* resource = (R*)ResourceDescriptorGetResource(params->m_Resource);
        dmDDF::FreeMessage(resource->*field);
        delete resource;
        return dmResource::RESULT_OK;
    }

    // Same order as for skeletons: decode and check, then free the old message and store the new
    // one with a fresh stamp. A failure leaves the record and its stamp alone.
    template <typename R, typename T> static dmResource::Result RecreateHolder(const ResourceRecreateParams* params, T* R::*field)
    {
        dmResource::Result r;
        T* message = DecodeChecked<T>(params, &r);
        if (!message)
            return r;
        R* resource = (R*)ResourceDescriptorGetResource(params->m_Resource);
        dmDDF::FreeMessage(resource->*field);
        resource->*field = message;
        resource->m_Generation = NextGeneration();
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResMeshSetPreload(const ResourcePreloadParams* params)
    {
        // On failure no message was stored in m_PreloadData, so the code below must not run.
        dmResource::Result r = PreloadChecked<dmRigDDF::MeshSet>(params);
        if (r != dmResource::RESULT_OK)
            return r;
        const dmRigDDF::MeshSet* mesh_set = (const dmRigDDF::MeshSet*)*params->m_PreloadData;
        for (uint32_t m = 0; m < mesh_set->m_Models.m_ArrayCount; ++m)
        {
            const dmRigDDF::Model& model = mesh_set->m_Models.m_Data[m];
            for (uint32_t k = 0; k < model.m_Meshes.m_ArrayCount; ++k)
            {
                // Morph target textures are named by the individual meshes, so each one is hinted
                // to let the loader fetch it early. Meshes with a null or empty name have none.
                const char* texture = model.m_Meshes.m_Data[k].m_MorphTargetTexture;
                if (texture && *texture)
                    dmResource::PreloadHint(params->m_HintInfo, texture);
            }
        }
        return dmResource::RESULT_OK;
    }
    dmResource::Result ResMeshSetCreate(const ResourceCreateParams* params) { return CreateHolder(params, &MeshSetResource::m_MeshSet); }
    dmResource::Result ResMeshSetDestroy(const ResourceDestroyParams* params) { return DestroyHolder(params, &MeshSetResource::m_MeshSet); }
    dmResource::Result ResMeshSetRecreate(const ResourceRecreateParams* params) { return RecreateHolder(params, &MeshSetResource::m_MeshSet); }

    // Animation sets name no other resources here, so decoding is the whole preload step.
    dmResource::Result ResAnimationSetPreload(const ResourcePreloadParams* params) { return PreloadChecked<dmRigDDF::AnimationSet>(params); }
    dmResource::Result ResAnimationSetCreate(const ResourceCreateParams* params)
    {
        return CreateHolder(params, &AnimationSetResource::m_AnimationSet);
    }
    dmResource::Result ResAnimationSetDestroy(const ResourceDestroyParams* params)
    {
        return DestroyHolder(params, &AnimationSetResource::m_AnimationSet);
    }
    dmResource::Result ResAnimationSetRecreate(const ResourceRecreateParams* params)
    {
        return RecreateHolder(params, &AnimationSetResource::m_AnimationSet);
    }

    // -- rig scene --

    static void ReleaseRigScene(HResourceFactory factory, RigSceneResource* scene)
    {
        void* held[] = {scene->m_TextureSet, scene->m_SkeletonRes, scene->m_AnimationSetRes, scene->m_MeshSetRes};
        for (void* r : held)
        {
            if (r)
                dmResource::Release(factory, r);
        }
        if (scene->m_RigScene)
            dmDDF::FreeMessage(scene->m_RigScene);
        // Cleared so that a second call releases nothing twice and a recreate can fill the same
        // record again.
        scene->m_RigScene = 0;
        scene->m_TextureSet = 0;
        scene->m_SkeletonRes = 0;
        scene->m_AnimationSetRes = 0;
        scene->m_MeshSetRes = 0;
    }

    // Gets one sub-resource and takes a reference that ReleaseRigScene gives back. A null or empty
    // path is not an error: it returns RESULT_OK with out at 0, and the caller decides whether the
    // resource was required.
    static dmResource::Result GetIfNamed(HResourceFactory factory, const char* scene_path, const char* field, const char* path, bool reload,
                                         void** out)
    {
        *out = 0;
        if (!path || !*path)
            return dmResource::RESULT_OK;
        // Checked before loading, because the result is cast to a fixed type by the caller and a
        // resource of another type would be misread.
        if (!dmResource::CheckReference(scene_path, field, path))
            return dmResource::RESULT_INVALID_FILE_EXTENSION;
        if (reload)
        {
            HResourceDescriptor descriptor = 0;
            // Only a resource that is already loaded needs reloading; any other is read fresh by
            // Get below. The reload comes first so that the data is current when AcquireResources
            // validates it.
            if (dmResource::GetDescriptor(factory, path, &descriptor) == dmResource::RESULT_OK)
            {
                dmResource::Result r = dmResource::ReloadResource(factory, path, 0);
                if (r != dmResource::RESULT_OK)
                    return r;
            }
        }
        dmResource::Result r = dmResource::Get(factory, path, out);
        if (r != dmResource::RESULT_OK)
            *out = 0;
        return r;
    }

    void RefreshRigScene(RigSceneResource* scene)
    {
        // The pose is emptied first, so a scene without a skeleton ends up with no bones and
        // generation 0.
        scene->m_BindPose.SetSize(0);
        scene->m_SkeletonGeneration = 0;
        if (scene->m_SkeletonRes)
        {
            dmRig::CopyBindPose(*scene->m_SkeletonRes->m_Skeleton, scene->m_BindPose);
            // Records which skeleton data the pose was copied from. When it differs from the
            // skeleton's own m_Generation, the skeleton was reloaded on its own and the pose is
            // out of date.
            scene->m_SkeletonGeneration = scene->m_SkeletonRes->m_Generation;
        }
    }

    // Combines the three stamps into one value that users can store and compare to detect a reload
    // of any part. A missing part counts as 0, so stamps {3, 5, 0} become {7, 5, 0} after a
    // skeleton reload and hash differently. Compare for equality only; a later value is not a
    // larger one.
    uint32_t RigSceneDataGeneration(const RigSceneResource* scene)
    {
        const uint32_t stamps[3] = {scene->m_SkeletonRes ? scene->m_SkeletonRes->m_Generation : 0,
                                    scene->m_MeshSetRes ? scene->m_MeshSetRes->m_Generation : 0,
                                    scene->m_AnimationSetRes ? scene->m_AnimationSetRes->m_Generation : 0};
        return dmHashBuffer32(stamps, sizeof(stamps));
    }

    // Takes the sub-resources the message names into a record holding only it.
    static dmResource::Result AcquireResources(HResourceFactory factory, RigSceneResource* scene, bool reload, const char* path)
    {
        const dmRigDDF::RigScene* desc = scene->m_RigScene;
        // The texture set is never reloaded from here, unlike the three rig parts, which follow
        // the reload flag. Each step runs only if the ones before it succeeded. On any error the
        // references taken so far stay in the scene, and the caller must pass it to
        // ReleaseRigScene.
        dmResource::Result r = GetIfNamed(factory, path, "texture_set", desc->m_TextureSet, false, (void**)&scene->m_TextureSet);
        if (r == dmResource::RESULT_OK)
            r = GetIfNamed(factory, path, "skeleton", desc->m_Skeleton, reload, (void**)&scene->m_SkeletonRes);
        if (r == dmResource::RESULT_OK)
            r = GetIfNamed(factory, path, "animation_set", desc->m_AnimationSet, reload, (void**)&scene->m_AnimationSetRes);
        if (r == dmResource::RESULT_OK)
            r = GetIfNamed(factory, path, "mesh_set", desc->m_MeshSet, reload, (void**)&scene->m_MeshSetRes);
        if (r != dmResource::RESULT_OK)
            return r;
        // The mesh set is the only required part; texture set, skeleton and animation set may be
        // absent.
        if (!scene->m_MeshSetRes)
        {
            dmLogError("Rig scene %s names no mesh set.", path ? path : "");
            return dmResource::RESULT_FORMAT_ERROR;
        }
        if (scene->m_SkeletonRes)
        {
            char error[128];
            // Each file was valid by itself, but the pair may not fit: with a 10 bone skeleton, a
            // mesh set that refers to bone index 12 has to be refused before it is used to look up
            // bones.
            if (!dmRig::ValidateMeshSetBones(*scene->m_MeshSetRes->m_MeshSet, scene->m_SkeletonRes->m_Skeleton->m_Bones.m_ArrayCount,
                                             error, sizeof(error)))
            {
                dmLogError("Rig scene %s is invalid: %s", path ? path : "", error);
                return dmResource::RESULT_FORMAT_ERROR;
            }
        }
        RefreshRigScene(scene);
        return dmResource::RESULT_OK;
    }

    // Counts the pose by capacity rather than size, since that is the memory it holds.
    // Sub-resources are left out, as each has its own descriptor.
    static uint32_t RigSceneSize(const ResourceCreateParams* params, const RigSceneResource* scene)
    {
        return params->m_FileSize + scene->m_BindPose.Capacity() * sizeof(dmRig::RigBone) + sizeof(*scene);
    }

    dmResource::Result ResRigScenePreload(const ResourcePreloadParams* params)
    {
        dmRigDDF::RigScene* desc = Decode<dmRigDDF::RigScene>(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        // The four files the scene may name are hinted so they can load in the background. The
        // references themselves are taken in AcquireResources, on the main thread.
        const char* paths[] = {desc->m_TextureSet, desc->m_Skeleton, desc->m_AnimationSet, desc->m_MeshSet};
        for (const char* p : paths)
        {
            if (p && *p)
                dmResource::PreloadHint(params->m_HintInfo, p);
        }
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    // Takes ownership of desc and zeroes every reference, which ReleaseRigScene needs when
    // acquiring fails early.
    static RigSceneResource* NewRigScene(dmRigDDF::RigScene* desc)
    {
        RigSceneResource* scene = new RigSceneResource();
        scene->m_RigScene = desc;
        scene->m_SkeletonRes = 0;
        scene->m_MeshSetRes = 0;
        scene->m_AnimationSetRes = 0;
        scene->m_TextureSet = 0;
        scene->m_SkeletonGeneration = 0;
        return scene;
    }

    dmResource::Result ResRigSceneCreate(const ResourceCreateParams* params)
    {
        RigSceneResource* scene = NewRigScene((dmRigDDF::RigScene*)params->m_PreloadData);
        dmResource::Result r = AcquireResources(params->m_Factory, scene, false, params->m_Filename);
        if (r != dmResource::RESULT_OK)
        {
            // Also frees the preloaded message, which the scene has owned since NewRigScene.
            ReleaseRigScene(params->m_Factory, scene);
            delete scene;
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, scene);
        ResourceDescriptorSetResourceSize(params->m_Resource, RigSceneSize(params, scene));
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResRigSceneDestroy(const ResourceDestroyParams* params)
    {
        RigSceneResource* scene = (RigSceneResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseRigScene(params->m_Factory, scene);
        delete scene;
        return dmResource::RESULT_OK;
    }

    // The new contents are built aside; the record keeps its old contents
    // when that fails.
    dmResource::Result ResRigSceneRecreate(const ResourceRecreateParams* params)
    {
        dmRigDDF::RigScene* desc = Decode<dmRigDDF::RigScene>(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        RigSceneResource* scene = (RigSceneResource*)ResourceDescriptorGetResource(params->m_Resource);
        RigSceneResource* fresh = NewRigScene(desc);
        // References for the new contents are taken while the old ones are still held. A
        // sub-resource named by both versions goes from one reference to two and back to one, so
        // it is not unloaded in between.
        dmResource::Result r = AcquireResources(params->m_Factory, fresh, true, params->m_Filename);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseRigScene(params->m_Factory, fresh);
            delete fresh;
            return r;
        }
        // Past this point nothing can fail. The old message and references go, and the scene keeps
        // its address for its users.
        ReleaseRigScene(params->m_Factory, scene);
        scene->m_RigScene = fresh->m_RigScene;
        scene->m_SkeletonRes = fresh->m_SkeletonRes;
        scene->m_MeshSetRes = fresh->m_MeshSetRes;
        scene->m_AnimationSetRes = fresh->m_AnimationSetRes;
        scene->m_TextureSet = fresh->m_TextureSet;
        // The bind pose and its generation were built in fresh and are not moved over, so they are
        // rebuilt from the skeleton just assigned.
        RefreshRigScene(scene);
        // Frees only the temporary record. Its message and references now belong to scene, so
        // ReleaseRigScene must not be called on it.
        delete fresh;
        ResourceDescriptorSetResourceSize(params->m_Resource, params->m_FileSize + scene->m_BindPose.Capacity() * sizeof(dmRig::RigBone) +
                                                                   sizeof(*scene));
        return dmResource::RESULT_OK;
    }

    // Connects the animation set functions to the type. None of them reads m_Context, so no
    // context is supplied.
    static ResourceResult RegisterResourceTypeAnimationSet(HResourceTypeContext ctx, HResourceType type)
    {
        return dmResource::SetupType(ctx, type, 0, ResAnimationSetPreload, ResAnimationSetCreate, 0, ResAnimationSetDestroy,
                                     ResAnimationSetRecreate);
    }

    // Memory for the type's registration record. It is static so that it outlives the registering
    // call, and aligned to 16 bytes because a plain byte array guarantees no alignment for what is
    // stored in it.
    alignas(16) static uint8_t g_AnimationSetTypeStorage[128];
}

// Has to be called before files with the "animationsetc" extension can be loaded as this type. It
// hands over the storage with its size and the function that fills in the type.
void ResourceTypeAnimationSet()
{
    ResourceRegisterTypeCreatorDesc(dmGameSystem::g_AnimationSetTypeStorage, sizeof(dmGameSystem::g_AnimationSetTypeStorage),
                                    "animationsetc", dmGameSystem::RegisterResourceTypeAnimationSet, 0);
}
