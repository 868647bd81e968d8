#ifndef DM_GAMESYS_RES_COLLISION_OBJECT_H
#define DM_GAMESYS_RES_COLLISION_OBJECT_H

// "collisionobjectc" (a body description with its back-end shapes, built
// at load and shared by every component) and "convexshapec" (one shape).
// Both take the physics context and build 2D or 3D shapes by its type.

#include <stdint.h>

#include "dlib/hash.h"
#include "dlib/vmath.h"
#include "gamesys/physics_ddf.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct TileGridResource;

    static const uint32_t COLLISION_OBJECT_MAX_MASKS = 16;

    struct CollisionObjectResource
    {
        dmPhysicsDDF::CollisionObjectDesc* m_DDF;
        void**                             m_Shapes;        // 2D or 3D back-end shapes
        dmVMath::Vector3*                  m_ShapeTranslation;
        dmVMath::Quat*                     m_ShapeRotation;
        uint32_t*                          m_ShapeTypes;
        uint32_t                           m_ShapeCount;
        HashValue64                        m_Mask[COLLISION_OBJECT_MAX_MASKS];
        HashValue64                        m_Group;
        TileGridResource*                  m_TileGridResource; // 2D only
        uint32_t                           m_TileGrid : 1;
        uint32_t                           m_TileGridShapeCount : 31; // leading shapes owned by the tile grid
    };

    struct ConvexShapeResource
    {
        void* m_Shape; // may be null
    };

    // 2D tile-map objects: takes the tile grid's current layer shapes as the
    // leading shapes (they change when the tile map is reloaded).
    void SyncTileGridShapes(CollisionObjectResource* resource);

    dmResource::Result ResCollisionObjectCreate(const ResourceCreateParams* params);
    dmResource::Result ResCollisionObjectDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResCollisionObjectRecreate(const ResourceRecreateParams* params);

    dmResource::Result ResConvexShapeCreate(const ResourceCreateParams* params);
    dmResource::Result ResConvexShapeDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResConvexShapeRecreate(const ResourceRecreateParams* params);
}

#endif
