// Spine scenes ("spinescenec"): the skeleton data read against the atlas's
// regions, its animation-state data and the name lookups of the component.
#define DLIB_LOG_DOMAIN "SPINEEXT"

#include <ddf/ddf.h>
#include <dlib/hash.h>
#include <dlib/log.h>
#include <gamesys/resources/res_textureset.h>

#include "res_spine.h"
#include "spine/AnimationState.h"
#include "spine/SkeletonData.h"
#include "spine_loader.h"
#include "resource/reference_fields.h"

namespace dmSpine
{
    using dmGameSystemDDF::SpineSceneDesc;

    // Turns a scene message into runtime data: atlas regions, an attachment loader over them, the
    // skeleton read through that loader, and animation-state data on top. AcquireScene builds that
    // chain, ReleaseScene takes it down, and FillLookups indexes the names once acquiring has
    // succeeded. A reload builds a second chain in a temporary record and then moves it into the
    // existing one. The message belongs to the callers, which free it after ReleaseScene.
    static const float DEFAULT_MIX = 0.1f;

    // Index i under the hash of the i-th name.
    template <typename T> static void FillIndexLookup(dmHashTable64<uint32_t>* table, T* const* items, int count)
    {
        // A negative count becomes 0 here; cast directly it would turn into a huge capacity.
        const uint32_t n = count > 0 ? (uint32_t)count : 0;
        // The arguments are buckets, then entries, with at least one bucket even for no names. 10
        // names give 3 buckets and room for 10; 2 names give 1 bucket and room for 2.
        table->SetCapacity(n / 3 > 1 ? n / 3 : 1, n);
        // The index is the position in the skeleton's array, so it holds only for this skeleton;
        // of two equal names the later index wins.
        for (uint32_t i = 0; i < n; ++i)
            table->Put(dmHashString64(items[i]->name), i);
    }

    // Every skin entry's name, newest first; a repeated name keeps the last
    // one inserted.
    static void FillAttachmentLookup(dmHashTable64<const char*>* table, const spSkeletonData* data)
    {
        table->SetCapacity(17, 32);
        for (int s = 0; s < data->skinsCount; ++s)
        {
            for (spSkinEntry* entry = spSkin_getAttachments(data->skins[s]); entry; entry = entry->next)
            {
                const HashValue64 hash = dmHashString64(entry->name);
                // The table does not grow by itself, and Put needs a free entry for a new key. A
                // repeated name overwrites its entry, so it causes no growth. The first growth
                // goes from 32 to 48 entries with 25 buckets, the next to 64 with 33.
                if (table->Full() && !table->Get(hash))
                {
                    const uint32_t capacity = table->Capacity() + 16;
                    table->SetCapacity(capacity / 2 + 1, capacity);
                }
                // The table stores the skeleton's own string, not a copy, so its entries die with
                // the skeleton data.
                table->Put(hash, entry->name);
            }
        }
    }

    // Releases what the scene holds; the record can be acquired again.
    static void ReleaseScene(HResourceFactory factory, SpineSceneResource* scene)
    {
        if (scene->m_TextureSet)
            dmResource::Release(factory, scene->m_TextureSet);
        // The rest goes in the reverse order of its creation: the state data refers to the
        // skeleton, the skeleton's attachments came from the loader, and the loader was built over
        // the regions.
        if (scene->m_AnimationStateData)
            spAnimationStateData_dispose(scene->m_AnimationStateData);
        if (scene->m_Skeleton)
            spSkeletonData_dispose(scene->m_Skeleton);
        if (scene->m_AttachmentLoader)
            Dispose(scene->m_AttachmentLoader);
        delete[] scene->m_Regions;
        scene->m_TextureSet = 0;
        scene->m_AnimationStateData = 0;
        scene->m_Skeleton = 0;
        scene->m_AttachmentLoader = 0;
        scene->m_Regions = 0;
        scene->m_AnimationNameToIndex.Clear();
        scene->m_SkinNameToIndex.Clear();
        scene->m_SlotNameToIndex.Clear();
        scene->m_IKNameToIndex.Clear();
        scene->m_AttachmentHashToName.Clear();
    }

    // Needs m_Skeleton set; the tables are empty at this point, either new or cleared by
    // ReleaseScene.
    static void FillLookups(SpineSceneResource* scene)
    {
        const spSkeletonData* s = scene->m_Skeleton;
        FillIndexLookup(&scene->m_AnimationNameToIndex, s->animations, s->animationsCount);
        FillIndexLookup(&scene->m_SkinNameToIndex, s->skins, s->skinsCount);
        FillIndexLookup(&scene->m_SlotNameToIndex, s->slots, s->slotsCount);
        FillIndexLookup(&scene->m_IKNameToIndex, s->ikConstraints, s->ikConstraintsCount);
        FillAttachmentLookup(&scene->m_AttachmentHashToName, s);
    }

    // Acquires the atlas and reads the skeleton data of the scene's message;
    // the lookups are left to the caller.
    static dmResource::Result AcquireScene(HResourceFactory factory, const char* path, SpineSceneResource* scene)
    {
        dmResource::Result r = dmResource::GetReference(factory, path, "atlas", scene->m_Desc->m_Atlas, (void**)&scene->m_TextureSet);
        if (r != dmResource::RESULT_OK)
        {
            // ReleaseScene releases a non-null texture set, so a failed request must not leave one
            // behind.
            scene->m_TextureSet = 0;
            return r;
        }
        SpineJsonResource* data = 0;
        r = dmResource::GetReference(factory, path, "spine_json", scene->m_Desc->m_SpineJson, (void**)&data);
        if (r != dmResource::RESULT_OK)
            return r;
        const dmGameSystemDDF::TextureSet* texture_set = scene->m_TextureSet->m_TextureSet;
        scene->m_Regions = CreateRegions(texture_set);
        scene->m_AttachmentLoader = CreateAttachmentLoader(texture_set, scene->m_Regions);
        scene->m_Skeleton = ReadSkeletonData(scene->m_AttachmentLoader, scene->m_Desc->m_SpineJson, data->m_Data, data->m_Size);
        // Released before the null check so that success and failure both drop the reference. The
        // scene record keeps no pointer to this resource.
        dmResource::Release(factory, data);
        if (!scene->m_Skeleton)
            return dmResource::RESULT_INVALID_DATA;

        scene->m_AnimationStateData = spAnimationStateData_create(scene->m_Skeleton);
        // Seconds of crossfade between two animations that have no mix time of their own.
        scene->m_AnimationStateData->defaultMix = DEFAULT_MIX;
        return dmResource::RESULT_OK;
    }

    static ResourceResult ResSpineScenePreload(const ResourcePreloadParams* params)
    {
        SpineSceneDesc* desc = LoadDesc<SpineSceneDesc>(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        dmResource::PreloadHint(params->m_HintInfo, desc->m_SpineJson);
        dmResource::PreloadHint(params->m_HintInfo, desc->m_Atlas);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    static ResourceResult ResSpineSceneCreate(const ResourceCreateParams* params)
    {
        SpineSceneResource* scene = new SpineSceneResource();
        scene->m_Desc = (SpineSceneDesc*)params->m_PreloadData;
        const dmResource::Result r = AcquireScene(params->m_Factory, params->m_Filename, scene);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseScene(params->m_Factory, scene);
            dmDDF::FreeMessage(scene->m_Desc);
            delete scene;
            return r;
        }
        FillLookups(scene);
        ResourceDescriptorSetResource(params->m_Resource, scene);
        return dmResource::RESULT_OK;
    }

    static ResourceResult ResSpineSceneDestroy(const ResourceDestroyParams* params)
    {
        SpineSceneResource* scene = (SpineSceneResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseScene(params->m_Factory, scene);
        dmDDF::FreeMessage(scene->m_Desc);
        delete scene;
        return dmResource::RESULT_OK;
    }

    // The new data is read before the old goes: when it fails the scene
    // keeps its old data, which live skeletons of it still point into.
    static ResourceResult ResSpineSceneRecreate(const ResourceRecreateParams* params)
    {
        // Zeroed, so that ReleaseScene can take a half-filled record. Its lookups stay empty: they
        // are filled in the lasting record instead.
        SpineSceneResource fresh = {};
        fresh.m_Desc = LoadDesc<SpineSceneDesc>(params->m_Buffer, params->m_BufferSize);
        if (!fresh.m_Desc)
            return dmResource::RESULT_DDF_ERROR;
        const dmResource::Result r = AcquireScene(params->m_Factory, params->m_Filename, &fresh);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseScene(params->m_Factory, &fresh);
            dmDDF::FreeMessage(fresh.m_Desc);
            return r;
        }
        SpineSceneResource* scene = (SpineSceneResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseScene(params->m_Factory, scene);
        dmDDF::FreeMessage(scene->m_Desc);
        // Only the pointers move, and fresh has no destructor work for them, so they are not freed
        // twice. The scene keeps its address, which models hold in m_SpineScene.
        scene->m_Desc = fresh.m_Desc;
        scene->m_TextureSet = fresh.m_TextureSet;
        scene->m_Regions = fresh.m_Regions;
        scene->m_Skeleton = fresh.m_Skeleton;
        scene->m_AnimationStateData = fresh.m_AnimationStateData;
        scene->m_AttachmentLoader = fresh.m_AttachmentLoader;
        // Must follow the move, as it reads the new m_Skeleton.
        FillLookups(scene);
        return dmResource::RESULT_OK;
    }

    ResourceResult RegisterSpineSceneResourceType(HResourceTypeContext ctx, HResourceType type)
    {
        return dmResource::SetupType(ctx, type, 0, ResSpineScenePreload, ResSpineSceneCreate, 0, ResSpineSceneDestroy,
                                     ResSpineSceneRecreate);
    }
}
