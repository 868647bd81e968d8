#ifndef DM_GAMESYS_COMP_MESH_H
#define DM_GAMESYS_COMP_MESH_H

// The mesh component ("meshc"): a mesh resource drawn in a game object.
// In local space the buffer's vertices live in one graphics buffer shared
// by the world's meshes of that buffer; in world space the meshes of a
// batch are moved into world space on the CPU and drawn together.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hashtable.h"
#include "dlib/object_pool.h"
#include "gameobject/gameobject.h"
#include "gamesys/comp_private.h"
#include "gamesys/resources/res_mesh.h"
#include "render/render.h"

namespace dmGameSystem
{
    extern const HashValue64 PROP_VERTICES;

    struct MeshContext
    {
        dmRender::HRenderContext m_RenderContext;
        HResourceFactory         m_Factory;
        uint32_t                 m_MaxMeshCount; // "mesh.max_count"
    };

    enum MeshFlag
    {
        MESH_ENABLED = 1,
        MESH_ADDED_TO_UPDATE = 2,
        MESH_BATCH_KEY_STALE = 4,
    };

    struct MeshComponent
    {
        dmGameObject::HInstance        m_Instance;
        dmVMath::Matrix4               m_Local;
        dmVMath::Matrix4               m_World;
        uint32_t                       m_BatchKey;
        CompRenderConstants*           m_RenderConstants;
        MeshResource*                  m_Resource;
        BufferResource*                m_BufferOverride;
        TextureResource*               m_TextureOverrides[dmRender::MAX_TEXTURE_COUNT];
        MaterialResource*              m_MaterialOverride;
        dmGraphics::HVertexDeclaration m_VertexDeclaration; // built for the buffer override
        HashValue64 m_SharedBuffer;                         // name hash of the shared buffer held, 0: none
        uint32_t                       m_ContentHash;
        uint8_t                        m_Flags;
    };

    // A graphics buffer of one buffer resource, shared by local-space meshes.
    struct SharedVertexBuffer
    {
        dmGraphics::HVertexBuffer m_Buffer;
        int32_t                   m_RefCount;
        uint32_t                  m_ContentHash;
    };

    struct MeshWorld
    {
        HResourceFactory                        m_Factory;
        dmObjectPool<MeshComponent*>            m_Components;
        dmArray<dmRender::RenderObject>         m_RenderObjects;
        dmHashTable64<SharedVertexBuffer>       m_SharedBuffers; // by buffer resource name hash
        dmArray<dmGraphics::HVertexBuffer>      m_FreeBuffers;
        dmArray<dmGraphics::HVertexBuffer>      m_UsedBuffers;   // by world-space batches this frame
        dmGraphics::HContext                    m_GraphicsContext;
        uint8_t*                                m_Scratch;
        uint32_t                                m_ScratchSize;
        uint32_t                                m_Uploads;       // shared-buffer uploads so far
    };

    BufferResource*   GetBuffer(const MeshComponent* component);
    MaterialResource* GetMaterial(const MeshComponent* component);
}

#endif
