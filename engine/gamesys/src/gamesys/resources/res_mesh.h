#ifndef DM_GAMESYS_RES_MESH_H
#define DM_GAMESYS_RES_MESH_H

// The "meshc" resource: a buffer resource drawn with a material and up to
// 16 textures; the buffer's streams are the vertex format and its bytes
// the vertex data, rebuilt when the buffer is reloaded.

#include <stdint.h>

#include "gamesys/mesh_ddf.h"
#include "gamesys/resources/res_buffer.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_render_target.h"
#include "graphics/graphics.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct MeshResource
    {
        dmMeshDDF::MeshDesc*           m_MeshDDF;
        BufferResource*                m_BufferResource;
        MaterialResource*              m_Material;
        TextureResource* m_Textures[MAX_TEXTURE_COUNT];           // null where an owner is held
        RenderTargetResource* m_TextureOwners[MAX_TEXTURE_COUNT]; // a render target whose texture is used
        dmGraphics::HVertexDeclaration m_VertexDeclaration;
        dmGraphics::HVertexBuffer      m_VertexBuffer;
        uint32_t                       m_PrimitiveType;
        HashValue64                    m_PositionStreamId;
        uint32_t                       m_PositionStreamType;
        HashValue64                    m_NormalStreamId;
        uint32_t                       m_NormalStreamType;
        uint32_t                       m_BufferVersion;
        dmBuffer::HBuffer              m_BuiltFrom; // the buffer the vertices were built from
    };

    // The texture of a unit, read at draw time: a render target's
    // attachment changes when the target is recreated.
    inline TextureResource* GetMeshTexture(const MeshResource* mesh, uint32_t unit)
    {
        return HeldTexture(mesh->m_Textures[unit], mesh->m_TextureOwners[unit]);
    }

    dmResource::Result ResMeshPreload(const ResourcePreloadParams* params);
    dmResource::Result ResMeshCreate(const ResourceCreateParams* params);
    dmResource::Result ResMeshDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResMeshRecreate(const ResourceRecreateParams* params);

    // The vertex format of the buffer's streams; false for streams the
    // graphics layer cannot take (64-bit values).
    bool BuildVertexDeclaration(dmGraphics::HContext context, BufferResource* buffer, dmGraphics::HVertexDeclaration* out);
    bool BuildVertices(dmGraphics::HContext context, MeshResource* mesh);
}

#endif
