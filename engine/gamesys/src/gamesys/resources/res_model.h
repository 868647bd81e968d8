#ifndef DM_GAMESYS_RES_MODEL_H
#define DM_GAMESYS_RES_MODEL_H

// The "modelc" resource: a rig scene drawn with materials and textures.
// Every drawn mesh is uploaded into vertex (and index) buffers at load;
// the meshes are rebuilt when the rig data they point into is reloaded.

#include <stdint.h>

#include "dlib/array.h"
#include "gamesys/model_ddf.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_render_target.h"
#include "gamesys/resources/res_rig.h"
#include "graphics/graphics.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct TextureResource;

    struct MeshBuffers
    {
        dmGraphics::HVertexBuffer m_VertexBuffer;
        dmGraphics::HIndexBuffer  m_IndexBuffer;
        uint32_t                  m_VertexCount;
        uint32_t                  m_IndexCount;
        uint32_t                  m_IndexType;
        uint32_t                  m_Skinned;
    };

    struct MeshInfo
    {
        MeshBuffers*            m_Buffers;
        const dmRigDDF::Model*  m_Model;
        const dmRigDDF::Mesh*   m_Mesh;
        TextureResource*        m_MorphTargetTexture;
        uint64_t                m_ModelId;
    };

    struct MaterialTextureInfo
    {
        uint64_t              m_SamplerNameHash;
        TextureResource* m_Texture; // null when a render target is held
        RenderTargetResource* m_RenderTarget;
    };

    // The texture drawn for the entry, read at draw time.
    inline TextureResource* GetInfoTexture(const MaterialTextureInfo& info)
    {
        return HeldTexture(info.m_Texture, info.m_RenderTarget);
    }

    struct MaterialInfo
    {
        char*                                  m_Name;
        MaterialResource*                      m_Material;
        const dmGraphics::VertexAttribute*     m_Attributes;
        uint32_t                               m_AttributeCount;
        MaterialTextureInfo*                   m_Textures;
        uint32_t                               m_TexturesCount;
        int32_t                                m_MeshSetMaterialIndex;
    };

    struct ModelContext;

    struct ModelResource
    {
        dmModelDDF::Model*      m_Model;
        RigSceneResource*       m_RigScene;
        dmArray<MeshInfo>       m_Meshes;
        dmArray<MaterialInfo>   m_Materials;
        dmRigDDF::Model         m_SelectedModel;
        uint32_t                m_DataGeneration; // of the rig data the meshes were built from
        dmGraphics::HContext    m_GraphicsContext;
    };

    // Vertex layout of a mesh buffer: 18 floats, 26 for skinned meshes.
    const uint32_t MODEL_VERTEX_FLOATS = 18;
    const uint32_t MODEL_SKINNED_VERTEX_FLOATS = 26;

    dmResource::Result ResModelPreload(const ResourcePreloadParams* params);
    dmResource::Result ResModelCreate(const ResourceCreateParams* params);
    dmResource::Result ResModelDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResModelRecreate(const ResourceRecreateParams* params);

    // Rebuilds the meshes (and the rig scene's bind pose) when the rig data
    // was reloaded since they were built; true when anything changed.
    bool RefreshModelMeshes(HResourceFactory factory, ModelResource* model);
}

#endif
