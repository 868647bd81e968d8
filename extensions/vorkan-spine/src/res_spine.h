// Resource records of the spine extension: skeleton data files (JSON or
// binary bytes), spine scenes (skeleton data read against an atlas) and
// spine models (a scene with a material).
#ifndef DM_RES_SPINE_H
#define DM_RES_SPINE_H

#include <stdint.h>

#include <ddf/ddf.h>
#include <dlib/hashtable.h>
#include <resource/resource.h>

#include "vorkan-spine/spine_ddf.h"

struct spAtlasRegion;
struct spSkeletonData;
struct spAnimationStateData;
struct spVorkanAtlasAttachmentLoader;

namespace dmGameSystem
{
    struct TextureSetResource;
    struct MaterialResource;
}

namespace dmSpine
{
    // "spinejsonc" and "skelc": the file's bytes with a terminating 0.
    struct SpineJsonResource
    {
        char*    m_Data;
        uint32_t m_Size;
    };

    struct SpineSceneResource
    {
        dmGameSystemDDF::SpineSceneDesc*  m_Desc;
        dmGameSystem::TextureSetResource* m_TextureSet;
        spAtlasRegion*                    m_Regions;
        spSkeletonData*                   m_Skeleton;
        spAnimationStateData*             m_AnimationStateData;
        spVorkanAtlasAttachmentLoader*    m_AttachmentLoader;
        dmHashTable64<uint32_t>           m_AnimationNameToIndex;
        dmHashTable64<uint32_t>           m_SkinNameToIndex;
        dmHashTable64<uint32_t>           m_SlotNameToIndex;
        dmHashTable64<uint32_t>           m_IKNameToIndex;
        dmHashTable64<const char*>        m_AttachmentHashToName;
    };

    // Bit of SpineModelResource::m_Flags.
    enum { SPINE_MODEL_CREATE_GO_BONES = 0x1 };

    struct SpineModelResource
    {
        dmGameSystemDDF::SpineModelDesc* m_Ddf;
        SpineSceneResource*              m_SpineScene;
        dmGameSystem::MaterialResource*  m_Material;
        uint8_t                          m_Flags;
    };

    // The decoded message, null when the bytes do not decode.
    template <typename Desc> Desc* LoadDesc(const void* buffer, uint32_t size)
    {
        Desc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, Desc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        return desc;
    }

    // Whether the bytes are JSON text (an object whose first key is a
    // quoted string followed by ':') rather than binary skeleton data.
    bool IsJsonData(const uint8_t* bytes, uint32_t size);

    ResourceResult RegisterSpineJsonResourceType(HResourceTypeContext ctx, HResourceType type);
    ResourceResult RegisterSpineSceneResourceType(HResourceTypeContext ctx, HResourceType type);
    ResourceResult RegisterSpineModelResourceType(HResourceTypeContext ctx, HResourceType type);
}

#endif
