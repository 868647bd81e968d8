#ifndef DM_GAMESYS_COMP_TILEGRID_H
#define DM_GAMESYS_COMP_TILEGRID_H

// The tile map component ("tilemapc"): a tile map resource drawn in a game
// object, one render-list entry per visible layer and occupied region,
// culled per region, with cells and layers scripts can change.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/intersection.h"
#include "dlib/vmath.h"
#include "gameobject/gameobject.h"
#include "gamesys/comp_private.h"
#include "gamesys/components/comp_tilegrid_cells.h"
#include "gamesys/components/comp_tilegrid_vertices.h"
#include "render/render.h"
#include "render/render_buffer.h"

namespace dmGameSystem
{
    struct TileGridContext
    {
        dmRender::HRenderContext m_RenderContext;
        HResourceFactory         m_Factory;
        uint32_t                 m_MaxTileGridCount;  // "tilemap.max_count"
        uint32_t                 m_MaxTileCount;      // "tilemap.max_tile_count"
    };

    enum TileGridFlag
    {
        TILEGRID_ENABLED = 1,
        TILEGRID_ADDED_TO_UPDATE = 2,
    };

    struct TileGridComponent
    {
        dmVMath::Point3         m_Translation;
        dmVMath::Quat           m_Rotation;
        dmVMath::Matrix4        m_World;
        dmGameObject::HInstance m_Instance;
        TileGridCells           m_Cells;
        uint32_t                m_BatchKey;
        CompRenderConstants*    m_RenderConstants;
        MaterialResource*       m_MaterialOverride;
        TextureSetResource*     m_TextureSetOverride;
        RegionVertices* m_RegionVertices; // layer * regions + region index
        const void* m_VertexSource;       // the tile source the kept vertices were written from
        uint8_t                 m_Flags;
    };

    struct TileGridWorld
    {
        TileGridContext*                m_Context;
        dmArray<TileGridComponent*>     m_Components;
        dmArray<dmRender::RenderObject> m_RenderObjects;
        dmGraphics::HVertexDeclaration  m_VertexDeclaration;
        dmRender::HBufferedRenderBuffer m_VertexBuffer;
        TileVertex*                     m_Vertices; // "tilemap.max_tile_count" tiles
        TileVertexWriter                m_Writer;
        uint32_t                        m_UploadCount; // this frame
        // The frustum the current draw culled with, when it culled.
        dmIntersection::Frustum m_Frustum;
        bool m_HasFrustum;
    };

    MaterialResource*   GetMaterial(const TileGridComponent* component);
    TextureSetResource* GetTextureSet(const TileGridComponent* component);
    // tile_count of the tile source in use.
    uint32_t            GetTileCount(const TileGridComponent* component);
}

#endif
