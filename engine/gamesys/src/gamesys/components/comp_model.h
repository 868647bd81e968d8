/*
 * Ties three levels of state together: a ModelWorld with the rig context, buffers and scratch
 * arrays, the ModelComponents in its pool, and a MeshRenderItem for each mesh of a component.
 * SetupRenderItems builds the items and DestroyRenderItems takes them down, while
 * UpdateRenderItemMatrices and UpdateBatchKeys bring them up to date before CompModelRender turns
 * them into draws. Items whose material has custom attributes also refer to an entry in their
 * component's m_AttributeRenderData. The scratch arrays and buffers in the world are shared by its
 * components, so work that uses them must not overlap.
 */
#ifndef DM_GAMESYS_COMP_MODEL_H
#define DM_GAMESYS_COMP_MODEL_H

// The model component "modelc": a model resource in a game object, animated
// by a rig instance, optionally with one game object per bone, drawn per
// mesh in local space (instanced or not, bones from a float texture) or
// skinned on the processor into world space.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/object_pool.h"
#include "dlib/transform.h"
#include "gameobject/gameobject.h"
#include "gamesys/comp_private.h"
#include "gamesys/gamesys.h"
#include "gamesys/material_attributes.h"
#include "gamesys/resources/res_model.h"
#include "render/render.h"
#include "render/render_buffer.h"
#include "rig/rig.h"

namespace dmGameSystem
{
    struct ModelComponent;
    struct ModelWorld;

    // The type behind event_data depends on event_type, so test event_type before casting.
    typedef void (*ModelAnimationCallback)(void* user_data, dmRig::RigEventType event_type, void* event_data);

    enum MeshRenderItemFlags
    {
        // Both flags share the 8-bit m_Flags, so no flag can go above bit 7. Values start at bit
        // 1: an enabled item waiting for its attributes to be rewritten has 2 | 4 = 6.
        MESH_ITEM_REWRITE_ATTRIBUTES = 1 << 1,
        MESH_ITEM_ENABLED            = 1 << 2,
    };

    // Items are stored by value in ModelComponent::m_RenderItems, so growing that array moves
    // them. Don't keep a pointer to an item across such a change; MeshAttributeRenderData refers
    // back by index for this reason.
    struct MeshRenderItem
    {
        dmVMath::Matrix4       m_World;
        dmVMath::Vector3       m_AabbMin;
        dmVMath::Vector3       m_AabbMax;
        ModelComponent*        m_Component;
        MeshBuffers*           m_Buffers;
        const dmRigDDF::Model* m_Model;
        const dmRigDDF::Mesh*  m_Mesh;
        dmGraphics::HTexture   m_MorphTargetTexture;
        uint64_t               m_ModelId;
        CompRenderConstants*   m_Constants; // PBR values, created on demand
        uint32_t               m_BatchKey;
        // Signed, while CompModelGetNodeInstance takes an unsigned index. A negative value must be
        // tested for first, since -1 would arrive there as 4294967295.
        int32_t                m_BoneIndex;
        uint32_t               m_MaterialIndex;
        uint16_t               m_AttributeRenderDataIndex; // own entry, for a material with custom attributes
        uint16_t               m_DynamicAttributeIndex;
        uint8_t                m_Flags;
    };

    // The largest uint16_t is reserved as "no entry", which leaves 0 to 65534 as usable indices
    // into m_AttributeRenderData. Compare with this before indexing.
    static const uint16_t INVALID_ATTRIBUTE_RENDER_DATA_INDEX = 0xffff;

    // Custom vertex attribute values of one mesh for one material, kept
    // while drawn at least every ATTRIBUTE_RENDER_DATA_MAX_AGE updates.
    struct MeshAttributeRenderData
    {
        dmGraphics::HVertexBuffer      m_VertexBuffer;
        dmGraphics::HVertexDeclaration m_VertexDeclaration;   // custom per-vertex streams, or null
        dmGraphics::HVertexDeclaration m_InstanceDeclaration; // the material's per-instance streams, or null
        dmRender::HMaterial            m_Material;
        uint16_t                       m_RenderItemIndex;
        // Has the same 8 bits as ModelWorld::m_FrameCounter, which wraps from 255 to 0, so an age
        // must be taken modulo 256. With 250 stored here and the counter at 5, (uint8_t)(5 - 250)
        // gives 11, whereas a plain int subtraction gives -245.
        uint8_t                        m_LastUsed;
        // A single bit keeps just the lowest bit of what is assigned: storing 2 leaves 0, so
        // assign 0 or 1 and not a masked flag.
        uint8_t                        m_InUse : 1;
    };

    enum ModelComponentFlags
    {
        // Bits 0 to 5 are taken, and m_Flags is a uint8_t, so two more flags fit before the field
        // must be widened.
        MODEL_ENABLED               = 1 << 0,
        MODEL_UPDATED               = 1 << 1,
        MODEL_ADDED_TO_UPDATE       = 1 << 2,
        MODEL_DIRTY                 = 1 << 3,
        MODEL_HAS_SKINNED_MESHES    = 1 << 4,
        MODEL_BLEND_WEIGHT_OVERRIDE = 1 << 5,
    };

    struct ModelComponent
    {
        dmGameObject::HInstance              m_Instance;
        dmTransform::Transform               m_Transform;
        dmVMath::Matrix4                     m_World;
        ModelResource*                       m_Resource;
        dmRig::RigInstance*                  m_RigInstance;
        ModelAnimationCallback               m_AnimationCallback;
        void*                                m_AnimationCallbackData;
        CompRenderConstants*                 m_RenderConstants;
        // The pointer type is erased, so bit u of m_TextureRenderTargets must change together with
        // slot u. With the mask at 0x0005, slots 0 and 2 are render targets and the others are
        // textures; a stale bit would make the pointer be cast to the wrong type.
        void*                                m_Textures[MAX_TEXTURE_COUNT]; // texture or render target overrides
        MaterialResource*                    m_Material;
        // Sixteen bits cover slots 0 to 15, so MAX_TEXTURE_COUNT can't go past 16 without a wider
        // mask.
        uint16_t                             m_TextureRenderTargets; // bit u: override u is a render target
        dmArray<dmGameObject::HInstance>     m_NodeInstances;
        dmArray<MeshRenderItem>              m_RenderItems;
        dmArray<MeshAttributeRenderData>     m_AttributeRenderData;
        dmArray<float>                       m_BlendWeights;
        uint32_t                             m_DataGeneration; // of the rig data the instance was built from
        uint16_t                             m_ComponentIndex;
        uint8_t                              m_Flags;
    };

    // Sizes three parallel arrays in ModelWorld, where one index from 0 to 15 selects the render
    // buffer, its bytes and its upload count.
    const uint32_t VERTEX_BUFFER_MAX_BATCHES = 16;

    struct ModelWorld
    {
        // Pointers are pooled, not the components themselves, so a component keeps its address
        // when the pool's storage moves. MeshRenderItem::m_Component depends on this.
        dmObjectPool<ModelComponent*>      m_Components;
        dmRig::RigContext*                 m_RigContext;
        dmArray<dmGameObject::HInstance>   m_ScratchInstances;
        ModelContext*                      m_Context;
        dmRender::HRenderContext           m_RenderContext;
        HResourceFactory                   m_Factory;
        dmArray<dmRender::RenderObject>    m_RenderObjects;
        DynamicAttributePool               m_DynamicAttributes;
        dmGraphics::HVertexDeclaration     m_VertexDeclaration;
        dmGraphics::HVertexDeclaration     m_SkinnedVertexDeclaration;
        dmGraphics::HVertexDeclaration     m_InstanceDeclaration;
        dmGraphics::HVertexDeclaration     m_SkinnedInstanceDeclaration;
        dmArray<uint8_t>                   m_InstanceData;
        dmRender::HBufferedRenderBuffer    m_InstanceBuffer;
        uint32_t                           m_InstanceUploads;
        dmRender::HBufferedRenderBuffer    m_BatchBuffers[VERTEX_BUFFER_MAX_BATCHES];
        dmArray<uint8_t>                   m_BatchData[VERTEX_BUFFER_MAX_BATCHES];
        uint32_t                           m_BatchUploads[VERTEX_BUFFER_MAX_BATCHES];
        dmArray<CompRenderConstants*>      m_ScratchConstants;
        uint32_t                           m_ScratchConstantsUsed;
        dmArray<dmVMath::Vector4>          m_ScratchWeights;
        dmArray<dmGraphics::VertexAttributeInfo> m_ScratchAttributeInfos;
        dmArray<uint8_t>                   m_ScratchAttributeData;
        dmGraphics::HTexture               m_BoneTexture;
        dmArray<float>                     m_BonePixels;
        // These 16-bit sizes are promoted to int when multiplied, so cast to uint32_t first: 65535
        // * 65535 is 4294836225, which overflows an int.
        uint16_t                           m_BoneTextureWidth;
        uint16_t                           m_BoneTextureHeight;
        uint16_t                           m_MaxBoneTextureWidth;
        uint16_t                           m_MaxBoneTextureHeight;
        uint32_t                           m_MaxElementsVertices;
        uint32_t                           m_MaxBatchIndex;
        uint8_t                            m_FrameCounter;
    };

    // Fills the callbacks of the model component type.
    void FillModelComponentType(dmGameObject::ComponentType* type);

    // A component has one callback slot with its user data, so it can't keep callbacks for two
    // animations at once.
    dmRig::Result CompModelPlayAnimation(ModelWorld* world, ModelComponent* component, uint64_t animation_id, dmRig::RigPlayback playback,
                                         float blend_duration, float offset, float playback_rate, ModelAnimationCallback callback,
                                         void* user_data);
    ModelResource* CompModelGetModelResource(ModelComponent* component);
    dmGameObject::HInstance CompModelGetNodeInstance(ModelComponent* component, uint32_t bone_index);
    // The id carried by an item is m_ModelId, and a model can hold several meshes, so one mesh_id
    // may stand for several items.
    bool CompModelSetMeshEnabled(ModelComponent* component, uint64_t mesh_id, bool enabled);
    // The return value and *out answer different questions; read *out just when the call returns
    // true.
    bool CompModelGetMeshEnabled(ModelComponent* component, uint64_t mesh_id, bool* out);
    uint32_t CompModelGetMeshCount(ModelComponent* component);
    void CompModelGetAABB(ModelComponent* component, dmVMath::Vector3* min, dmVMath::Vector3* max);
    // Nothing is returned to report a bad index, so keep it below CompModelGetMeshCount: with a
    // count of 3, pass 0 to 2.
    void CompModelGetMeshAABB(ModelComponent* component, uint32_t index, uint64_t* out_mesh_id, dmVMath::Vector3* min,
                              dmVMath::Vector3* max);
    void CompModelSetBlendWeights(ModelComponent* component, const float* weights, uint32_t count);
    void CompModelResetBlendWeights(ModelComponent* component);
    // Hands out a pointer instead of filling a caller's array, so use the weights before they are
    // set or reset again.
    bool CompModelGetBlendWeights(ModelComponent* component, const float** out, uint32_t* out_count);

    // Takes the address of the constants pointer because the object is created on demand, and the
    // caller's pointer must receive it.
    bool FillPBRConstants(ModelResource* resource, const MaterialInfo* material_info, CompRenderConstants** constants,
                          dmRender::HMaterial material, uint32_t material_index);

    // Rendering (comp_model_render.cpp).
    void NewModelRenderState(ModelWorld* world);
    void DeleteModelRenderState(ModelWorld* world);
    void SetupRenderItems(ModelWorld* world, ModelComponent* component);
    // Own attribute entries for the items whose material has custom attributes.
    void AssignAttributeRenderData(ModelComponent* component);
    void DestroyRenderItems(ModelWorld* world, ModelComponent* component);
    // Keys are stored in the items, so a change to something they are built from has no effect on
    // batching until this runs again.
    void UpdateBatchKeys(ModelWorld* world, ModelComponent* component);
    void UpdateRenderItemMatrices(ModelComponent* component);
    void WritePoseMatricesToTexture(ModelWorld* world);
    void ResetFrameBuffers(ModelWorld* world);
    dmGameObject::UpdateResult CompModelRender(const dmGameObject::ComponentsRenderParams& params);
    // An item has just a material index, so the component is needed too for its resource and its
    // own m_Material.
    MaterialResource* GetItemMaterial(const ModelComponent* component, const MeshRenderItem& item);
    const MaterialInfo& GetItemMaterialInfo(const ModelComponent* component, const MeshRenderItem& item);

    // Custom vertex attributes (comp_model_attributes.cpp).
    static const uint8_t ATTRIBUTE_RENDER_DATA_MAX_AGE = 31;
    bool HasCustomVertexAttributes(dmRender::HMaterial material);
    // The material's attributes with the item's values, in the world's
    // scratch storage (valid until the next call).
    void GetItemAttributeInfos(ModelWorld* world, const ModelComponent* component, const MeshRenderItem& item,
                               dmRender::HMaterial material, dmGraphics::VertexAttributeInfos* out);
    // Adds to a hash state owned by the caller, so values must be fed in the same order each time
    // for equal items to give equal hashes.
    void HashItemAttributeValues(HashState32* state, ModelWorld* world, const ModelComponent* component, const MeshRenderItem& item,
                                 dmRender::HMaterial material);
    // The entries live by value in the component's array, so a returned pointer may dangle once
    // another entry is added. Store the index, as the items do.
    MeshAttributeRenderData* GetOrCreateMeshAttributeRenderDataForMaterial(ModelWorld* world, ModelComponent* component,
                                                                           uint32_t item_index, dmRender::HMaterial material);
    void SetMeshAttributeRenderData(ModelWorld* world, ModelComponent* component, MeshRenderItem& item, MeshAttributeRenderData* data);
    // 'count' elements of the step's attributes; with animation data, a float
    // "animation_data" attribute of the step takes it as its value.
    uint8_t* WriteMeshAttributes(ModelWorld* world, const ModelComponent* component, const MeshRenderItem& item,
                                 dmGraphics::VertexAttribute::StepFunction step, dmGraphics::VertexAttributeInfos* infos,
                                 uint8_t* out, uint32_t count, const dmVMath::Vector4* animation_data);
    void AgeAttributeRenderData(ModelWorld* world, ModelComponent* component);
    void ReleaseAttributeRenderData(ModelComponent* component);
    const float* GetItemMorphWeights(const ModelComponent* component, const MeshRenderItem& item, uint32_t* out_count);
}

#endif
