// The texture set resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_textureset.h"

#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/gamesys.h"
#include "physics/physics.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    using dmGameSystemDDF::TextureSet;

    // A trimmed frame's polygon: whole triangles of indices into its vertices,
    // within the 16-bit counts a sprite draws.
    static bool ValidateGeometry(const dmGameSystemDDF::SpriteGeometry& g)
    {
        // An untrimmed frame passes without a look at its polygon, so code that reads the vertices
        // and indices must test the trim mode first.
        if (g.m_TrimMode == 0)
            return true;
        // Vertices are stored as pairs of floats: 8 values make 4 vertices, and 6 indices from 0
        // to 3 then make two triangles.
        const uint32_t vertices = g.m_Vertices.m_ArrayCount / 2;
        if (g.m_Vertices.m_ArrayCount % 2 || vertices > 0xFFFF || g.m_Indices.m_ArrayCount % 3 || g.m_Indices.m_ArrayCount > 0xFFFF)
            return false;
        for (uint32_t k = 0; k < g.m_Indices.m_ArrayCount; ++k)
            if (g.m_Indices.m_Data[k] >= vertices)
                return false;
        return true;
    }

    // Runs on the freshly parsed message. FillTextureSetLookups and NewHullSet rely on these
    // bounds instead of testing them again.
    bool ValidateTextureSet(const char* path, const TextureSet* set)
    {
        // The count is in bytes: a frame takes 8 floats, 32 bytes, so 320 bytes give 10 frames.
        const uint32_t frame_count = set->m_TexCoords.m_Count / (8 * sizeof(float));
        const uint32_t slot_count = set->m_FrameIndices.m_ArrayCount;
        for (uint32_t i = 0; i < set->m_Animations.m_ArrayCount; ++i)
        {
            const dmGameSystemDDF::TextureSetAnimation& a = set->m_Animations.m_Data[i];
            // The end is exclusive. With 4 slots, 0 to 4 passes, 2 to 2 is refused as empty and 3
            // to 5 as too long. The start lies below the end, so testing the end bounds both.
            if (a.m_End <= a.m_Start || a.m_End > slot_count)
            {
                dmLogError("%s: animation '%s' has frames %u to %u, outside the %u frame slots.", path, a.m_Id,
                           a.m_Start, a.m_End, slot_count);
                return false;
            }
        }
        for (uint32_t i = 0; i < slot_count; ++i)
        {
            // Animations address slots, and a slot holds the number of the frame to show.
            // Geometries, page indices and image names are optional: an empty array is skipped, a
            // filled one must reach this frame.
            const uint32_t frame = set->m_FrameIndices.m_Data[i];
            const bool beyond = frame >= frame_count ||
                                (set->m_Geometries.m_ArrayCount && frame >= set->m_Geometries.m_ArrayCount) ||
                                (set->m_PageIndices.m_ArrayCount && frame >= set->m_PageIndices.m_ArrayCount) ||
                                (set->m_ImageNameHashes.m_ArrayCount && frame >= set->m_ImageNameHashes.m_ArrayCount);
            if (beyond)
            {
                dmLogError("%s: frame slot %u shows frame %u, beyond the %u frames.", path, i, frame, frame_count);
                return false;
            }
        }
        // Sizes go by slot rather than by frame, two floats each: 10 slots need at least 80 bytes.
        // A set without sizes is accepted.
        if (set->m_TexDims.m_Count && set->m_TexDims.m_Count < slot_count * 2 * sizeof(float))
        {
            dmLogError("%s: frame sizes cover fewer than the %u frame slots.", path, slot_count);
            return false;
        }
        for (uint32_t i = 0; i < set->m_Geometries.m_ArrayCount; ++i)
        {
            if (!ValidateGeometry(set->m_Geometries.m_Data[i]))
            {
                dmLogError("%s: the polygon of frame %u is malformed.", path, i);
                return false;
            }
        }
        for (uint32_t i = 0; i < set->m_ConvexHulls.m_ArrayCount; ++i)
        {
            const dmGameSystemDDF::ConvexHull& h = set->m_ConvexHulls.m_Data[i];
            // Points are pairs, so 20 values hold 10 points: a hull at 6 with 4 points fits, one
            // at 7 does not. The sum is taken in 64 bits because two large 32-bit values could
            // wrap to a small one and pass. The 16-bit limits let NewHullSet narrow both values
            // without loss.
            if ((uint64_t)h.m_Index + h.m_Count > set->m_CollisionHullPoints.m_ArrayCount / 2 || h.m_Index > 0xFFFF ||
                h.m_Count > 0xFFFF)
            {
                dmLogError("%s: convex hull %u lies outside the hull points.", path, i);
                return false;
            }
        }
        return true;
    }

    // 'out' is written on success alone, and the caller then owns the message. A message that
    // parses but breaks a rule is freed here.
    static dmResource::Result LoadTextureSet(const char* path, const void* buffer, uint32_t size, TextureSet** out)
    {
        TextureSet* set = 0;
        if (dmDDF::LoadMessage(buffer, size, TextureSet::m_DDFDescriptor, (void**)&set) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        if (!ValidateTextureSet(path, set))
        {
            dmDDF::FreeMessage(set);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        *out = set;
        return dmResource::RESULT_OK;
    }

    // 'table' is empty: every build starts from a fresh resource.
    static void FillTable(dmHashTable64<uint32_t>& table, uint32_t n)
    {
        // Two buckets for three entries: 10 entries give 6 buckets, while 1 entry gives 0, raised
        // to 1. With no entries both sizes become 1.
        uint32_t buckets = 2 * n / 3;
        table.SetCapacity(buckets ? buckets : 1, n ? n : 1);
    }

    // Animation ids arrive as text and are hashed here; image names arrive already hashed.
    void FillTextureSetLookups(const TextureSet* set, TextureSetResource* out)
    {
        const uint32_t animations = set->m_Animations.m_ArrayCount;
        FillTable(out->m_AnimationIds, animations);
        for (uint32_t i = 0; i < animations; ++i)
            out->m_AnimationIds.Put(dmHashString64(set->m_Animations.m_Data[i].m_Id), i);
        // Name i goes with slot i, and the value stored is the frame in that slot. The loop ends
        // with the shorter array, so a name past the last slot gets no entry.
        const uint32_t names = set->m_ImageNameHashes.m_ArrayCount;
        FillTable(out->m_FrameIds, names);
        for (uint32_t i = 0; i < names && i < set->m_FrameIndices.m_ArrayCount; ++i)
            out->m_FrameIds.Put(set->m_ImageNameHashes.m_Data[i], set->m_FrameIndices.m_Data[i]);
    }

    // The 2D hull set of a tile source's hulls, points scaled to the tile
    // and centred; none without hulls or a 2D back end.
    static void* NewHullSet(const PhysicsContext* physics, const TextureSet* set)
    {
        const uint32_t hull_count = set->m_ConvexHulls.m_ArrayCount;
        // A tile side below 2 is turned away because the scale below divides by the side minus 1.
        // The 0 returned is no error: the set then loads without hulls.
        if (!physics || physics->m_PhysicsType != PHYSICS_TYPE_2D || !physics->m_Context || hull_count == 0 ||
            set->m_TileWidth < 2 || set->m_TileHeight < 2)
            return 0;
        dmPhysics::HullDesc* hulls = new dmPhysics::HullDesc[hull_count];
        for (uint32_t i = 0; i < hull_count; ++i)
            hulls[i] = {(uint16_t)set->m_ConvexHulls.m_Data[i].m_Index, (uint16_t)set->m_ConvexHulls.m_Data[i].m_Count};
        const uint32_t point_count = set->m_CollisionHullPoints.m_ArrayCount / 2;
        // The extra float keeps the allocation from being empty when there are no points.
        float* points = new float[point_count * 2 + 1];
        // For a tile 32 wide sx is 1/31, so x = 0 becomes -0.5 and x = 31 becomes 0.5.
        const float sx = 1.0f / (set->m_TileWidth - 1), sy = 1.0f / (set->m_TileHeight - 1);
        for (uint32_t i = 0; i < point_count; ++i)
        {
            points[i * 2] = set->m_CollisionHullPoints.m_Data[i * 2] * sx - 0.5f;
            points[i * 2 + 1] = set->m_CollisionHullPoints.m_Data[i * 2 + 1] * sy - 0.5f;
        }
        void* hull_set = dmPhysics::NewHullSet2D(physics->m_Context, points, point_count, hulls, hull_count);
        delete[] points;
        delete[] hulls;
        return hull_set;
    }

    // Takes over 'set' (freed on failure).
    static dmResource::Result AcquireResources(const PhysicsContext* physics, HResourceFactory factory, const char* path, TextureSet* set,
                                               TextureSetResource* out)
    {
        void* texture = 0;
        dmResource::Result r = set->m_TextureHash ? dmResource::Get(factory, set->m_TextureHash, &texture)
                                                  : dmResource::GetReference(factory, path, "texture", set->m_Texture, &texture);
        if (r != dmResource::RESULT_OK)
        {
            // 'out' does not hold the set yet, so the caller's ReleaseResources could not free it.
            dmDDF::FreeMessage(set);
            return r;
        }
        // From here 'out' owns the texture reference and the set. The failures below return
        // without freeing, and the caller must run ReleaseResources on 'out'; freeing the set here
        // as well would free it twice.
        out->m_Texture = (TextureResource*)texture;
        out->m_TextureSet = set;
        r = dmResource::GetPath(factory, texture, &out->m_TexturePath);
        if (r != dmResource::RESULT_OK)
            return r;
        // The texture must hold at least one tile: a 64 by 64 tile is refused on a 32 by 128
        // texture.
        if (out->m_Texture->m_OriginalWidth < set->m_TileWidth || out->m_Texture->m_OriginalHeight < set->m_TileHeight)
            return dmResource::RESULT_INVALID_DATA;
        // Group hashes keep the order of the hulls, so a hull's index also finds its group. Push
        // needs free room, hence the capacity set beforehand.
        out->m_HullCollisionGroups.SetCapacity(set->m_ConvexHulls.m_ArrayCount);
        out->m_HullCollisionGroups.SetSize(0);
        for (uint32_t i = 0; i < set->m_ConvexHulls.m_ArrayCount; ++i)
            out->m_HullCollisionGroups.Push(dmHashString64(set->m_ConvexHulls.m_Data[i].m_CollisionGroup));
        out->m_HullSet = NewHullSet(physics, set);

        FillTextureSetLookups(set, out);
        return dmResource::RESULT_OK;
    }

    // Also takes a half-built resource, whose fields not yet acquired are 0 and skipped. The
    // pointers end at 0, so a second call releases nothing. The lookup tables and the version are
    // left alone.
    static void ReleaseResources(HResourceFactory factory, TextureSetResource* resource)
    {
        if (resource->m_Texture)
            dmResource::Release(factory, resource->m_Texture);
        if (resource->m_TextureSet)
            dmDDF::FreeMessage(resource->m_TextureSet);
        if (resource->m_HullSet)
            dmPhysics::DeleteHullSet2D(resource->m_HullSet);
        resource->m_Texture = 0;
        resource->m_TextureSet = 0;
        resource->m_HullSet = 0;
    }

    // The file size stands for the parsed message, and a table entry counts 8 bytes: capacities of
    // 10 and 20 add 240.
    static uint32_t ResourceSize(uint32_t file_size, const TextureSetResource* resource)
    {
        return file_size + sizeof(TextureSetResource) + resource->m_AnimationIds.Capacity() * sizeof(uint32_t) * 2 +
               resource->m_FrameIds.Capacity() * sizeof(uint32_t) * 2;
    }

    // The hint is given when the texture is named by path and not by hash. The message travels in
    // m_PreloadData to ResTextureSetCreate, which takes it over.
    dmResource::Result ResTextureSetPreload(const ResourcePreloadParams* params)
    {
        TextureSet* set = 0;
        dmResource::Result r = LoadTextureSet(params->m_Filename, params->m_Buffer, params->m_BufferSize, &set);
        if (r != dmResource::RESULT_OK)
            return r;
        if (!set->m_TextureHash)
            dmResource::PreloadHint(params->m_HintInfo, set->m_Texture);
        *params->m_PreloadData = set;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResTextureSetCreate(const ResourceCreateParams* params)
    {
        TextureSetResource* resource = new TextureSetResource();
        dmResource::Result r = AcquireResources((const PhysicsContext*)params->m_Context, params->m_Factory, params->m_Filename,
                                                (TextureSet*)params->m_PreloadData, resource);
        if (r != dmResource::RESULT_OK)
        {
            // After a failed texture fetch m_TextureSet is still 0, so the set that
            // AcquireResources freed is not freed again.
            ReleaseResources(params->m_Factory, resource);
            delete resource;
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, resource);
        ResourceDescriptorSetResourceSize(params->m_Resource, ResourceSize(params->m_FileSize, resource));
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResTextureSetDestroy(const ResourceDestroyParams* params)
    {
        TextureSetResource* resource = (TextureSetResource*)ResourceDescriptorGetResource(params->m_Resource);
        ReleaseResources(params->m_Factory, resource);
        delete resource;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResTextureSetRecreate(const ResourceRecreateParams* params)
    {
        TextureSet* set = 0;
        dmResource::Result r = LoadTextureSet(params->m_Filename, params->m_Buffer, params->m_BufferSize, &set);
        if (r != dmResource::RESULT_OK)
            return r;
        // The replacement is built in full beside the live resource, so a failure leaves the old
        // contents in use.
        TextureSetResource fresh;
        r = AcquireResources((const PhysicsContext*)params->m_Context, params->m_Factory, params->m_Filename, set, &fresh);
        if (r != dmResource::RESULT_OK)
        {
            ReleaseResources(params->m_Factory, &fresh);
            return r;
        }
        // The resource keeps its address across a reload; its contents are replaced, so pointers
        // taken from inside it go stale.
        TextureSetResource* resource = (TextureSetResource*)ResourceDescriptorGetResource(params->m_Resource);
        const uint8_t version = resource->m_Version;
        // 'fresh' holds its own texture reference by now, so a texture common to old and new keeps
        // a reference throughout.
        ReleaseResources(params->m_Factory, resource);
        // Trade places: the temporary leaves with the old tables and frees them.
        char scratch[sizeof(TextureSetResource)];
        memcpy(scratch, (void*)resource, sizeof(scratch));
        memcpy((void*)resource, (void*)&fresh, sizeof(scratch));
        memcpy((void*)&fresh, scratch, sizeof(scratch));
        // The copy brought in the version 0 of 'fresh', hence the value saved earlier. It wraps
        // from 255 to 0, so versions can be compared for difference but not for order.
        resource->m_Version = (uint8_t)(version + 1);
        ResourceDescriptorSetResourceSize(params->m_Resource, ResourceSize(params->m_FileSize, resource));
        return dmResource::RESULT_OK;
    }
}
