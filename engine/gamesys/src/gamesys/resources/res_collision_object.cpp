// The collision object resource type. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_collision_object.h"

#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/gamesys.h"
#include "gamesys/resources/res_tilegrid.h"
#include "physics/physics.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    using dmPhysicsDDF::CollisionShape;

    // The resource callbacks below check this first, because later code only asks whether the
    // engine is 2D and treats every other value as 3D.
    static bool IsKnownEngine(void* context)
    {
        const PhysicsType t = ((PhysicsContext*)context)->m_PhysicsType;
        return t == PHYSICS_TYPE_2D || t == PHYSICS_TYPE_3D;
    }

    // The type must be the one the shape was created under, since a shape is an untyped pointer
    // that does not tell which back end made it.
    static void DeleteShape(PhysicsType type, void* shape)
    {
        if (type == PHYSICS_TYPE_2D)
            dmPhysics::DeleteCollisionShape2D(shape);
        else
            dmPhysics::DeleteCollisionShape3D(shape);
    }

    // xy of each three-float point, for 2D polygons.
    static void* NewPolygon2D(void* context, const float* data, uint32_t count)
    {
        // Leftover floats that do not make a full point are dropped: 13 floats give 4 points, and
        // 8 floats are written to xy. The extra element in the allocation keeps its size above
        // zero when there are no points.
        const uint32_t points = count / 3;
        float* xy = new float[points * 2 + 1];
        for (uint32_t i = 0; i < points; ++i)
        {
            xy[i * 2] = data[i * 3];
            xy[i * 2 + 1] = data[i * 3 + 1];
        }
        void* shape = dmPhysics::NewPolygonShape2D(context, xy, points);
        // The temporary array goes right after the call, so the shape must not depend on it.
        delete[] xy;
        return shape;
    }

    // The 3D triangle mesh of shape k; false after logging the index error.
    static bool NewMesh3D(void* context, const CollisionShape& cs, const CollisionShape::Shape& s, uint32_t k,
                          dmPhysics::CollisionObjectType body_type, void** out)
    {
        const uint32_t data_count = cs.m_Data.m_ArrayCount, index_count = cs.m_Indices.m_ArrayCount;
        // Triangle positions are counted in triangles, so they are multiplied by 3 to index
        // m_Indices: m_TriangleIndex 2 with m_TriangleCount 4 covers indices 6 up to, but not
        // including, 18. The 64-bit arithmetic keeps large file values from wrapping round and
        // passing the range check.
        const uint64_t first_index = (uint64_t)s.m_TriangleIndex * 3, index_end = first_index + (uint64_t)s.m_TriangleCount * 3;
        // Requires whole points that lie inside m_Data, and at least one triangle whose indices
        // lie inside m_Indices.
        bool valid = s.m_Index < data_count && s.m_Count >= 3 && s.m_Count % 3 == 0 && (uint64_t)s.m_Index + s.m_Count <= data_count &&
                     s.m_TriangleCount > 0 && index_end <= index_count;
        const uint32_t points = s.m_Count / 3;
        // Index values are relative to this shape's own first point, not to the start of m_Data,
        // so they are compared with its point count. With 12 floats there are 4 points and the
        // highest valid index is 3. The loop does not run if the ranges already failed, which
        // keeps it from reading past m_Indices.
        for (uint64_t i = first_index; valid && i < index_end; ++i)
            valid = cs.m_Indices.m_Data[i] < points;
        if (!valid)
        {
            dmLogError("Index out of range to shape data for shape index %d", (int)k);
            return false;
        }
        *out = dmPhysics::NewTriangleMeshShape3D(context, cs.m_Data.m_Data + s.m_Index, points, cs.m_Indices.m_Data + first_index,
                                                 s.m_TriangleCount, body_type);
        return true;
    }

    // The back-end shape of embedded shape k, or null after logging why.
    static void* NewEmbeddedShape(PhysicsContext* physics, const CollisionShape& cs, uint32_t k, dmPhysics::CollisionObjectType body_type)
    {
        const CollisionShape::Shape& s = cs.m_Shapes.m_Data[k];
        const bool is_2d = physics->m_PhysicsType == PHYSICS_TYPE_2D;
        void* context = physics->m_Context;
        // Meshes are handled before the common range check because NewMesh3D does its own,
        // covering the indices as well as the points.
        if (s.m_ShapeType == CollisionShape::TYPE_MESH)
        {
            if (is_2d)
            {
                dmLogError("Mesh collision shapes are not supported by the Box2D backend.");
                return 0;
            }
            void* shape = 0;
            return NewMesh3D(context, cs, s, k, body_type, &shape) ? shape : 0;
        }
        // Widened to 64 bits so that a large m_Index plus m_Count cannot wrap to a small sum. This
        // proves that m_Count floats can be read from d; each case below then checks that m_Count
        // covers what it reads.
        if ((uint64_t)s.m_Index + s.m_Count > cs.m_Data.m_ArrayCount)
        {
            dmLogError("Index out of range to shape data for shape index %d", (int)k);
            return 0;
        }
        const float* d = cs.m_Data.m_Data + s.m_Index;
        switch (s.m_ShapeType)
        {
        case CollisionShape::TYPE_SPHERE:
            // Too few floats leaves the switch for the shared error at the end, whereas an
            // unsupported type returns with its own message.
            if (s.m_Count < 1)
                break;
            return is_2d ? dmPhysics::NewCircleShape2D(context, d[0]) : dmPhysics::NewSphereShape3D(context, d[0]);
        case CollisionShape::TYPE_BOX:
        {
            if (s.m_Count < 3)
                break;
            const dmVMath::Vector3 half(d[0], d[1], d[2]);
            return is_2d ? dmPhysics::NewBoxShape2D(context, half) : dmPhysics::NewBoxShape3D(context, half);
        }
        case CollisionShape::TYPE_CAPSULE:
            if (is_2d)
            {
                dmLogError("Capsules are not supported in 2D.");
                return 0;
            }
            if (s.m_Count < 2)
                break;
            return dmPhysics::NewCapsuleShape3D(context, d[0], d[1]);
        case CollisionShape::TYPE_HULL:
            // The 2D helper takes the number of floats and the 3D call the number of points, hence
            // the division on one side only.
            return is_2d ? NewPolygon2D(context, d, s.m_Count) : dmPhysics::NewConvexHullShape3D(context, d, s.m_Count / 3);
        default:
            dmLogError("Unknown or unsupported shape type: %d", (int)s.m_ShapeType);
            return 0;
        }
        // Fewer floats than the shape reads.
        dmLogError("Index out of range to shape data for shape index %d", (int)k);
        return 0;
    }

    // Also cleans up a half-built record, provided it was zeroed before filling began: null
    // arrays, a null message and zero counts are all accepted. The record is zeroed again at the
    // end but not deleted, since it may live on the stack.
    static void ReleaseResources(HResourceFactory factory, PhysicsType type, CollisionObjectResource* resource)
    {
        if (resource->m_TileGridResource)
            dmResource::Release(factory, resource->m_TileGridResource);
        // The leading m_TileGridShapeCount entries belong to the tile grid resource and must not
        // be deleted here. With 2 layers and 5 shapes in total, only entries 2, 3 and 4 are
        // destroyed.
        for (uint32_t i = resource->m_TileGridShapeCount; i < resource->m_ShapeCount; ++i)
            DeleteShape(type, resource->m_Shapes[i]);
        delete[] resource->m_Shapes;
        delete[] resource->m_ShapeTranslation;
        delete[] resource->m_ShapeRotation;
        delete[] resource->m_ShapeTypes;
        if (resource->m_DDF)
            dmDDF::FreeMessage(resource->m_DDF);
        memset(resource, 0, sizeof(*resource));
    }

    // Expects m_DDF to be loaded and the record zeroed, so mask entries beyond the file's count
    // stay 0.
    static void HashGroups(const char* path, CollisionObjectResource* resource)
    {
        const dmPhysicsDDF::CollisionObjectDesc* ddf = resource->m_DDF;
        resource->m_Group = dmHashString64(ddf->m_Group);
        uint32_t count = ddf->m_Mask.m_ArrayCount;
        // Longer masks are cut, with a warning, to fit the fixed m_Mask array. The warning spells
        // out the limit as a number, so it has to be changed together with the constant.
        if (count > COLLISION_OBJECT_MAX_MASKS)
        {
            dmLogWarning("The collision object '%s' has a collision mask containing more than 16 groups, the rest will be ignored.", path);
            count = COLLISION_OBJECT_MAX_MASKS;
        }
        for (uint32_t i = 0; i < count; ++i)
            resource->m_Mask[i] = dmHashString64(ddf->m_Mask.m_Data[i]);
    }

    // Resizes the shape arrays to 'count', keeping the first 'keep' entries
    // at 'to' onwards.
    static void ResizeShapes(CollisionObjectResource* resource, uint32_t count, uint32_t from, uint32_t to, uint32_t keep)
    {
        // Moves entries from..from + keep - 1 to the position 'to' in new arrays. When a grid goes
        // from 2 to 5 layers with 3 embedded shapes, count is 8, from 2, to 5 and keep 3, so
        // entries 2, 3 and 4 become 5, 6 and 7. Slots outside the moved range hold no valid shape
        // until the caller fills them, and m_ShapeCount is left to the caller. A count of 0 still
        // allocates one slot, so the arrays are not null afterwards.
        void** shapes = new void*[count ? count : 1];
        dmVMath::Vector3* translations = new dmVMath::Vector3[count ? count : 1];
        dmVMath::Quat* rotations = new dmVMath::Quat[count ? count : 1];
        uint32_t* types = new uint32_t[count ? count : 1];
        for (uint32_t i = 0; i < keep; ++i)
        {
            shapes[to + i] = resource->m_Shapes[from + i];
            translations[to + i] = resource->m_ShapeTranslation[from + i];
            rotations[to + i] = resource->m_ShapeRotation[from + i];
            types[to + i] = resource->m_ShapeTypes[from + i];
        }
        // The old arrays may go only after the copy. The shapes they pointed to are not deleted,
        // as the new arrays now refer to them.
        delete[] resource->m_Shapes;
        delete[] resource->m_ShapeTranslation;
        delete[] resource->m_ShapeRotation;
        delete[] resource->m_ShapeTypes;
        resource->m_Shapes = shapes;
        resource->m_ShapeTranslation = translations;
        resource->m_ShapeRotation = rotations;
        resource->m_ShapeTypes = types;
    }

    // Makes the leading entries match the tile grid's present layers and keeps the embedded shapes
    // behind them. It can be run again whenever the grid's shapes have changed, and does nothing
    // for an object without a grid.
    void SyncTileGridShapes(CollisionObjectResource* resource)
    {
        const TileGridResource* grid = resource->m_TileGridResource;
        if (!grid)
            return;
        // The embedded count comes from the old totals, so both counts must still be the previous
        // ones here; they are updated only at the end.
        const uint32_t layers = grid->m_GridShapeCount, embedded = resource->m_ShapeCount - resource->m_TileGridShapeCount;
        // The null test covers the first call, when the grid may have no layers and the counts
        // already agree. In that call nothing is embedded yet, so the null arrays are not read.
        if (layers != resource->m_TileGridShapeCount || !resource->m_Shapes)
            ResizeShapes(resource, layers + embedded, resource->m_TileGridShapeCount, layers, embedded);
        // Runs even when the number of layers is unchanged, because the grid may hold different
        // shape pointers. They are borrowed, not owned.
        for (uint32_t i = 0; i < layers; ++i)
        {
            resource->m_Shapes[i] = grid->m_GridShapes[i];
            resource->m_ShapeTranslation[i] = dmVMath::Vector3(0.0f);
            resource->m_ShapeRotation[i] = dmVMath::Quat::identity();
            resource->m_ShapeTypes[i] = dmPhysicsDDF::CollisionShape::TYPE_HULL;
        }
        resource->m_TileGridShapeCount = layers;
        resource->m_ShapeCount = layers + embedded;
    }

    // 2D: a tile map named by collision_shape is kept; its layers give the
    // leading shapes. Any other resource is let go.
    static void AcquireTileGrid(HResourceFactory factory, CollisionObjectResource* resource)
    {
        // Finding no usable resource is not an error at this point. The object may still have
        // embedded shapes, and AcquireResources rejects it only if the total comes to zero.
        const char* path = resource->m_DDF->m_CollisionShape;
        if (!path || !path[0])
            return;
        void* shape_resource = 0;
        if (ResourceGet(factory, path, &shape_resource) != dmResource::RESULT_OK)
            return;
        // The type has to be compared before the cast, since the path may name another kind of
        // resource and the pointer itself is untyped.
        HResourceType type = 0, tilemap = 0;
        if (dmResource::GetType(factory, shape_resource, &type) == dmResource::RESULT_OK &&
            dmResource::GetTypeFromExtension(factory, "tilemapc", &tilemap) == dmResource::RESULT_OK && type == tilemap)
        {
            // The reference taken by ResourceGet is kept for as long as the record borrows the
            // grid's shapes; ReleaseResources gives it back.
            resource->m_TileGridResource = (TileGridResource*)shape_resource;
            resource->m_TileGrid = 1;
            SyncTileGridShapes(resource);
            return;
        }
        dmResource::Release(factory, shape_resource);
    }

    // Fills a zeroed record from the file: message, groups, tile grid shapes, then embedded
    // shapes. On failure it returns with whatever was acquired so far still in the record, and the
    // caller must run ReleaseResources.
    static bool AcquireResources(HResourceFactory factory, PhysicsContext* physics, const void* buffer, uint32_t size,
                                 const char* path, CollisionObjectResource* resource)
    {
        if (dmDDF::LoadMessage(buffer, size, dmPhysicsDDF::CollisionObjectDesc::m_DDFDescriptor, (void**)&resource->m_DDF) !=
            dmDDF::DDF_RESULT_OK)
            return false;
        HashGroups(path, resource);
        const char* shape = resource->m_DDF->m_CollisionShape;
        if (shape && shape[0] && !dmResource::CheckReference(path, "collision_shape", shape))
            return false;
        // Must come before the embedded shapes, because it sets m_TileGridShapeCount and
        // m_ShapeCount, which decide where those start. Under a 3D engine both stay 0.
        if (physics->m_PhysicsType == PHYSICS_TYPE_2D)
            AcquireTileGrid(factory, resource);

        const CollisionShape& cs = resource->m_DDF->m_EmbeddedCollisionShape;
        const uint32_t count = resource->m_TileGridShapeCount + cs.m_Shapes.m_ArrayCount;
        if (count == 0)
        {
            dmLogError("No shapes found in collision object");
            return false;
        }
        // Grows the arrays to their final size while keeping the grid's layers in front. With 2
        // layers and 3 embedded shapes, 5 slots are allocated, the first 2 are copied and the loop
        // fills 2 to 4.
        ResizeShapes(resource, count, 0, 0, resource->m_TileGridShapeCount);
        // Cast without translation, so the file's enum and the physics enum must use the same
        // numbers.
        const dmPhysics::CollisionObjectType body_type = (dmPhysics::CollisionObjectType)resource->m_DDF->m_Type;
        for (uint32_t k = 0; k < cs.m_Shapes.m_ArrayCount; ++k)
        {
            void* shape = NewEmbeddedShape(physics, cs, k, body_type);
            // Shape k is not yet counted, so ReleaseResources deletes the ones made before it and
            // does not touch the unfilled slots.
            if (!shape)
                return false;
            const CollisionShape::Shape& s = cs.m_Shapes.m_Data[k];
            // The count goes up only once a shape exists, which keeps m_ShapeCount equal to the
            // number of valid entries at every step.
            const uint32_t i = resource->m_ShapeCount++;
            resource->m_Shapes[i] = shape;
            resource->m_ShapeTranslation[i] = dmVMath::Vector3(s.m_Position.m_X, s.m_Position.m_Y, s.m_Position.m_Z);
            resource->m_ShapeRotation[i] = dmVMath::Quat(s.m_Rotation.m_X, s.m_Rotation.m_Y, s.m_Rotation.m_Z, s.m_Rotation.m_W);
            resource->m_ShapeTypes[i] = (uint32_t)s.m_ShapeType;
        }
        return true;
    }

    dmResource::Result ResCollisionObjectCreate(const ResourceCreateParams* params)
    {
        PhysicsContext* physics = (PhysicsContext*)params->m_Context;
        if (!IsKnownEngine(physics))
            return dmResource::RESULT_DDF_ERROR;
        CollisionObjectResource* resource = new CollisionObjectResource;
        // The new expression leaves the fields unset. Zeroing them lets ReleaseResources handle a
        // failure at any step.
        memset(resource, 0, sizeof(*resource));
        if (!AcquireResources(params->m_Factory, physics, params->m_Buffer, params->m_BufferSize, params->m_Filename, resource))
        {
            ReleaseResources(params->m_Factory, physics->m_PhysicsType, resource);
            delete resource;
            return dmResource::RESULT_FORMAT_ERROR;
        }
        ResourceDescriptorSetResource(params->m_Resource, resource);
        return dmResource::RESULT_OK;
    }

    // The engine type must match the one at creation, because it selects the delete call for the
    // embedded shapes.
    dmResource::Result ResCollisionObjectDestroy(const ResourceDestroyParams* params)
    {
        PhysicsContext* physics = (PhysicsContext*)params->m_Context;
        if (!IsKnownEngine(physics))
            return dmResource::RESULT_DDF_ERROR;
        CollisionObjectResource* resource = (CollisionObjectResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseResources(params->m_Factory, physics->m_PhysicsType, resource);
        delete resource;
        return dmResource::RESULT_OK;
    }

    // Builds the replacement beside the live record, so a file that fails to load leaves the
    // object with its old shapes.
    dmResource::Result ResCollisionObjectRecreate(const ResourceRecreateParams* params)
    {
        PhysicsContext* physics = (PhysicsContext*)params->m_Context;
        if (!IsKnownEngine(physics))
            return dmResource::RESULT_DDF_ERROR;
        CollisionObjectResource fresh;
        memset(&fresh, 0, sizeof(fresh));
        if (!AcquireResources(params->m_Factory, physics, params->m_Buffer, params->m_BufferSize, params->m_Filename, &fresh))
        {
            ReleaseResources(params->m_Factory, physics->m_PhysicsType, &fresh);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        CollisionObjectResource* resource = (CollisionObjectResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The old record is released only after the new one holds its own references, so a tile
        // grid used by both stays referenced throughout. The assignment then hands all of fresh
        // over to the object at its old address; fresh must not be released after that.
        ReleaseResources(params->m_Factory, physics->m_PhysicsType, resource);
        *resource = fresh;
        return dmResource::RESULT_OK;
    }

    // Logs and returns false, so a check in NewConvexShape can reject a shape in one statement.
    static bool Refuse(const char* reason)
    {
        dmLogError("%s", reason);
        return false;
    }

    // The shape of a convex-shape file; false after logging a bad count.
    static bool NewConvexShape(PhysicsContext* physics, const dmPhysicsDDF::ConvexShape* ddf, void** out)
    {
        const bool is_2d = physics->m_PhysicsType == PHYSICS_TYPE_2D;
        const float* d = ddf->m_Data.m_Data;
        const uint32_t n = ddf->m_Data.m_ArrayCount;
        void* context = physics->m_Context;
        *out = 0;
        switch (ddf->m_ShapeType)
        {
        case CollisionShape::TYPE_SPHERE:
            // The data array belongs to this one shape, so the count must match exactly, unlike
            // embedded shapes, which share an array and only need enough floats.
            if (n != 1)
                return Refuse("Invalid sphere shape");
            *out = is_2d ? dmPhysics::NewCircleShape2D(context, d[0]) : dmPhysics::NewSphereShape3D(context, d[0]);
            return true;
        case CollisionShape::TYPE_BOX:
            if (n != 3)
                return Refuse("Invalid box shape");
            *out = is_2d ? dmPhysics::NewBoxShape2D(context, dmVMath::Vector3(d[0], d[1], d[2]))
                         : dmPhysics::NewBoxShape3D(context, dmVMath::Vector3(d[0], d[1], d[2]));
            return true;
        case CollisionShape::TYPE_CAPSULE:
            if (is_2d)
                return Refuse("Capsules are not supported in 2D.");
            if (n != 2)
                return Refuse("Invalid capsule shape");
            *out = dmPhysics::NewCapsuleShape3D(context, d[0], d[1]);
            return true;
        case CollisionShape::TYPE_HULL:
            // A hull needs at least 9 floats, which make three points. Floats beyond a multiple of
            // 3 are ignored: 11 floats also give three points.
            if (n <= 8)
                return Refuse("Invalid hull shape");
            *out = is_2d ? NewPolygon2D(context, d, n) : dmPhysics::NewConvexHullShape3D(context, d, n / 3);
            return true;
        default:
            return true;
        }
    }

    // The new shape of a convex-shape file; false when it does not load.
    static bool LoadConvexShape(PhysicsContext* physics, const void* buffer, uint32_t size, void** out)
    {
        dmPhysicsDDF::ConvexShape* ddf = 0;
        if (dmDDF::LoadMessage(buffer, size, dmPhysicsDDF::ConvexShape::m_DDFDescriptor, (void**)&ddf) != dmDDF::DDF_RESULT_OK)
            return false;
        const bool ok = NewConvexShape(physics, ddf, out);
        // The message is only needed while the shape is made, so it is freed on success and
        // failure alike.
        dmDDF::FreeMessage(ddf);
        return ok;
    }

    dmResource::Result ResConvexShapeCreate(const ResourceCreateParams* params)
    {
        PhysicsContext* physics = (PhysicsContext*)params->m_Context;
        if (!IsKnownEngine(physics))
            return dmResource::RESULT_DDF_ERROR;
        // Starts as null because LoadConvexShape leaves it unwritten when the message does not
        // parse. The shape is made before the record, so an error has no record to free.
        void* shape = 0;
        if (!LoadConvexShape(physics, params->m_Buffer, params->m_BufferSize, &shape))
            return dmResource::RESULT_FORMAT_ERROR;
        ConvexShapeResource* resource = new ConvexShapeResource;
        resource->m_Shape = shape;
        ResourceDescriptorSetResource(params->m_Resource, resource);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResConvexShapeDestroy(const ResourceDestroyParams* params)
    {
        PhysicsContext* physics = (PhysicsContext*)params->m_Context;
        if (!IsKnownEngine(physics))
            return dmResource::RESULT_DDF_ERROR;
        ConvexShapeResource* resource = (ConvexShapeResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The shape is null if the file's type was none of those that NewConvexShape builds.
        if (resource->m_Shape)
            DeleteShape(physics->m_PhysicsType, resource->m_Shape);
        delete resource;
        return dmResource::RESULT_OK;
    }

    // Loads the new shape first and returns on failure with the old one still in use. The record
    // keeps its address and only m_Shape changes.
    dmResource::Result ResConvexShapeRecreate(const ResourceRecreateParams* params)
    {
        PhysicsContext* physics = (PhysicsContext*)params->m_Context;
        if (!IsKnownEngine(physics))
            return dmResource::RESULT_DDF_ERROR;
        void* shape = 0;
        if (!LoadConvexShape(physics, params->m_Buffer, params->m_BufferSize, &shape))
            return dmResource::RESULT_FORMAT_ERROR;
        ConvexShapeResource* resource = (ConvexShapeResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The replacement must come before the delete below, since it is given the old shape's
        // pointer and would otherwise work with freed memory.
        if (physics->m_PhysicsType == PHYSICS_TYPE_2D)
            dmPhysics::ReplaceShape2D(physics->m_Context, resource->m_Shape, shape);
        else
            dmPhysics::ReplaceShape3D(physics->m_Context, resource->m_Shape, shape);
        if (resource->m_Shape)
            DeleteShape(physics->m_PhysicsType, resource->m_Shape);
        resource->m_Shape = shape;
        return dmResource::RESULT_OK;
    }
}
