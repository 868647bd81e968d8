// Attachments: regions, meshes, paths, points, clipping and bounding boxes. Main thread.

#include "Attachment.h"
#include "Skeleton.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// Creates, copies, disposes and positions attachments. The create function of each attachment kind
// installs a dispose and a copy callback, and the generic spAttachment_copy and
// spAttachment_dispose reach the right kind through them. Lifetime rests on two counters, refCount
// for owners and keepCount for readers, which lets a linked mesh borrow the arrays of its parent
// mesh. Regions and meshes need their updateRegion function run after the texture region changes,
// so that their texture coordinates match it. The computeWorldVertices functions then turn local
// positions into world positions through the slot's bones. The loader functions at the end forward
// to callbacks and hold two error strings.
static int g_NextVertexAttachmentId = 0;

void _spAttachment_init(spAttachment* self, const char* name, spAttachmentType type,
                        void (*dispose)(spAttachment*), spAttachment* (*copy)(spAttachment*))
{
    // The table is allocated for this one attachment rather than shared by its kind, so
    // _spAttachment_deinit frees it along with the name.
    self->operations = SP_NEW(spAttachmentOperations);
    self->operations->dispose = dispose;
    self->operations->copy = copy;
    self->name = SP_STRDUP(name);
    self->type = type;
}

void _spAttachment_deinit(spAttachment* self)
{
    // The loader is told first, while the name and operations are still allocated and its callback
    // can read them.
    if (self->attachmentLoader)
        spAttachmentLoader_disposeAttachment(self->attachmentLoader, self);
    SP_FREE(self->operations);
    SP_FREE(self->name);
}

spAttachment* spAttachment_copy(spAttachment* self)
{
    return self->operations->copy(self);
}

// Drops one owner. With refCount 2 the first call only lowers it to 1 and the second call goes on
// to free. A count of 0 also goes on, so an attachment that never gained an owner can be disposed
// directly.
void spAttachment_dispose(spAttachment* self)
{
    if (self->refCount-- > 1)
        return;
    // Readers still hold pointers into this attachment, so freeing is left to the
    // _spAttachment_release call that brings keepCount to 0.
    if (self->keepCount > 0)
        self->released = SP_TRUE;
    else
        self->operations->dispose(self);
}

void _spAttachment_keep(spAttachment* self)
{
    self->keepCount++;
}

void _spAttachment_release(spAttachment* self)
{
    // Reaching 0 is not enough to free: without the released mark an owner still has the
    // attachment. For a mesh with two links, disposing the mesh marks it, the first link's release
    // leaves keepCount at 1, and the second frees it.
    if (--self->keepCount == 0 && self->released)
        self->operations->dispose(self);
}

// True for the kinds whose struct begins with spVertexAttachment, so that the caller may cast to
// it. Linked meshes made by spMeshAttachment_newLinkedMesh carry the plain mesh type and so count
// as well.
int spAttachment_isVertexAttachment(const spAttachment* self)
{
    switch (self->type)
    {
    case SP_ATTACHMENT_BOUNDING_BOX:
    case SP_ATTACHMENT_MESH:
    case SP_ATTACHMENT_PATH:
    case SP_ATTACHMENT_CLIPPING:
        return SP_TRUE;
    default:
        return SP_FALSE;
    }
}

void _spVertexAttachment_init(spVertexAttachment* self)
{
    // The counter is a plain int without locking, so vertex attachments have to be created on one
    // thread for the ids to stay distinct.
    self->id = g_NextVertexAttachmentId++;
    // An attachment starts as its own timeline target; spMeshAttachment_newLinkedMesh later
    // replaces this with the target of its source.
    self->timelineAttachment = &self->super;
}

void _spVertexAttachment_deinit(spVertexAttachment* self)
{
    // The base goes first so that the loader callback it runs can still read the bones and
    // vertices. Only an owner of these arrays may come here, which is why MeshDispose bypasses
    // this function for linked meshes.
    _spAttachment_deinit(&self->super);
    SP_FREE(self->bones);
    SP_FREE(self->vertices);
}

template <typename T>
static T* CopyItems(const T* items, int count)
{
    // Null or empty input gives null rather than a zero-sized block, and callers use that null to
    // mean there is no array.
    if (!items || count <= 0)
        return 0;
    T* copy = SP_MALLOC(T, count);
    memcpy(copy, items, sizeof(T) * count);
    return copy;
}

// Replaces the geometry of other with deep copies. The old arrays are freed before the copying
// starts, so other must not be self and must own its arrays. The id and timelineAttachment of
// other stay as they were.
void spVertexAttachment_copyTo(const spVertexAttachment* self, spVertexAttachment* other)
{
    SP_FREE(other->bones);
    SP_FREE(other->vertices);
    other->bones = CopyItems(self->bones, self->bonesCount);
    // The count follows the pointer, so a null array never goes with a positive count. Null bones
    // also matter later: they select the single-bone path in
    // spVertexAttachment_computeWorldVertices.
    other->bonesCount = other->bones ? self->bonesCount : 0;
    other->vertices = CopyItems(self->vertices, self->verticesCount);
    other->verticesCount = other->vertices ? self->verticesCount : 0;
    other->worldVerticesLength = self->worldVerticesLength;
}

// Writes world positions for part of the vertices. start and count are measured in floats of x,y
// pairs, not in vertices, while offset and stride are float positions in worldVertices. Without
// bones everything follows the slot's bone; with bones each vertex is a weighted sum over several.
void spVertexAttachment_computeWorldVertices(spVertexAttachment* self, spSlot* slot, int start, int count,
                                             float* worldVertices, int offset, int stride)
{
    // Only the mesh struct has a sequence among the vertex attachments, so the type is checked
    // before the cast.
    if (self->super.type == SP_ATTACHMENT_MESH)
    {
        spMeshAttachment* mesh = (spMeshAttachment*)self;
        if (mesh->sequence)
            spSequence_apply(mesh->sequence, slot, &self->super);
    }
    // count becomes the end index in the output. With count 8, offset 0 and stride 5 it is 20, so
    // w takes 0, 5, 10 and 15, and the floats between the pairs are left for other vertex data.
    count = offset + (count >> 1) * stride;
    const float* deform = slot->deformCount > 0 ? slot->deform : 0;
    if (!self->bones)
    {
        // Here deform holds complete positions that take the place of the vertices, unlike the
        // weighted path below, where it holds offsets to be added.
        const float* vertices = deform ? deform : self->vertices;
        const spBone* bone = slot->bone;
        for (int v = start, w = offset; w < count; v += 2, w += stride)
        {
            float vx = vertices[v], vy = vertices[v + 1];
            worldVertices[w] = vx * bone->a + vy * bone->b + bone->worldX;
            worldVertices[w + 1] = vx * bone->c + vy * bone->d + bone->worldY;
        }
        return;
    }
    // bones stores for each vertex its number of influences followed by that many bone indices.
    // Entries vary in length, so the start vertex can only be found by walking from the beginning,
    // with v tracking the place in bones and skip the influences passed.
    int v = 0, skip = 0;
    for (int i = 0; i < start; i += 2)
    {
        int n = self->bones[v];
        v += n + 1;
        skip += n;
    }
    spBone** skeletonBones = slot->bone->skeleton->bones;
    // Each influence has three floats in vertices (x, y, weight) but two in deform. For start 4
    // and bones beginning 1,0,2,0,1 the walk ends with v 5 and skip 3, so b starts at 9 and f at
    // 6.
    for (int w = offset, b = skip * 3, f = skip << 1; w < count; w += stride)
    {
        float wx = 0, wy = 0;
        int n = self->bones[v++];
        // Turns the influence count into the index just past this vertex's last bone. A count of 2
        // read at index 0 leaves v at 1 and n at 3, so indices 1 and 2 are visited.
        n += v;
        for (; v < n; ++v, b += 3, f += 2)
        {
            const spBone* bone = skeletonBones[self->bones[v]];
            float vx = self->vertices[b], vy = self->vertices[b + 1], weight = self->vertices[b + 2];
            if (deform)
            {
                vx += deform[f];
                vy += deform[f + 1];
            }
            // The stored x and y are relative to this particular bone, so each influence is
            // transformed fully before weighting. The weights of a vertex need to add up to 1, or
            // its position is scaled along with them.
            wx += (vx * bone->a + vy * bone->b + bone->worldX) * weight;
            wy += (vx * bone->c + vy * bone->d + bone->worldY) * weight;
        }
        worldVertices[w] = wx;
        worldVertices[w + 1] = wy;
    }
}

// Region attachments.

static void RegionDispose(spAttachment* attachment)
{
    spRegionAttachment* self = (spRegionAttachment*)attachment;
    if (self->sequence)
        spSequence_dispose(self->sequence);
    // The path is freed only after this call, because the loader callback inside may still read
    // it.
    _spAttachment_deinit(attachment);
    SP_FREE(self->path);
    SP_FREE(self);
}

// The texture region and rendererObject are shared with the source, while the path and sequence
// are duplicated because each copy disposes its own. Offsets and uvs are copied as already
// computed, so the copy needs no updateRegion call.
static spAttachment* RegionCopy(spAttachment* attachment)
{
    spRegionAttachment* self = (spRegionAttachment*)attachment;
    spRegionAttachment* copy = spRegionAttachment_create(attachment->name);
    copy->rendererObject = self->rendererObject;
    copy->region = self->region;
    copy->path = SP_STRDUP(self->path);
    copy->x = self->x;
    copy->y = self->y;
    copy->scaleX = self->scaleX;
    copy->scaleY = self->scaleY;
    copy->rotation = self->rotation;
    copy->width = self->width;
    copy->height = self->height;
    memcpy(copy->offset, self->offset, sizeof(copy->offset));
    memcpy(copy->uvs, self->uvs, sizeof(copy->uvs));
    copy->color = self->color;
    copy->sequence = self->sequence ? spSequence_copy(self->sequence) : 0;
    return &copy->super;
}

spRegionAttachment* spRegionAttachment_create(const char* name)
{
    spRegionAttachment* self = SP_NEW(spRegionAttachment);
    // The scales multiply the size in spRegionAttachment_updateRegion, so a scale of 0 would
    // collapse the quad to a point.
    self->scaleX = self->scaleY = 1;
    self->color = {1, 1, 1, 1};
    _spAttachment_init(&self->super, name, SP_ATTACHMENT_REGION, RegionDispose, RegionCopy);
    return self;
}

// Recomputes the four local corners and the texture coordinates. It has to run again after a
// change to position, scale, rotation, size or region, since
// spRegionAttachment_computeWorldVertices reads only the stored offsets. Without a region only the
// uvs are set and the offsets keep their previous values.
void spRegionAttachment_updateRegion(spRegionAttachment* self)
{
    const spTextureRegion* region = self->region;
    if (!region)
    {
        static const float DEFAULT_UVS[8] = {0, 0, 1, 1, 1, 0, 0, 0};
        memcpy(self->uvs, DEFAULT_UVS, sizeof(self->uvs));
        return;
    }
    // Maps pixels of the untrimmed image to local units, so that trimmed borders stay empty
    // instead of stretching the image. With width 100, untrimmedWidth 50, offsetX 5, a region
    // width of 40 and scale 1, the factor is 2, localX is -50 + 10 = -40 and localX2 is 40.
    float regionScaleX = self->width / region->untrimmedWidth * self->scaleX;
    float regionScaleY = self->height / region->untrimmedHeight * self->scaleY;
    float localX = -self->width / 2 * self->scaleX + region->offsetX * regionScaleX;
    float localY = -self->height / 2 * self->scaleY + region->offsetY * regionScaleY;
    float localX2 = localX + region->width * regionScaleX;
    float localY2 = localY + region->height * regionScaleY;
    // Rotation is kept in degrees; the factor is pi / 180.
    float radians = self->rotation * 0.017453292f;
    float c = cosf(radians), s = sinf(radians);
    float* o = self->offset;
    // Corners are stored from bottom-left through upper-left and upper-right to bottom-right, each
    // rotated about the attachment's origin and then moved by x and y.
    o[0] = localX * c - localY * s + self->x;
    o[1] = localY * c + localX * s + self->y;
    o[2] = localX * c - localY2 * s + self->x;
    o[3] = localY2 * c + localX * s + self->y;
    o[4] = localX2 * c - localY2 * s + self->x;
    o[5] = localY2 * c + localX2 * s + self->y;
    o[6] = localX2 * c - localY * s + self->x;
    o[7] = localY * c + localX2 * s + self->y;
    float* uv = self->uvs;
    if (region->degrees == 90)
    {
        // The uvs follow the output order of spRegionAttachment_computeWorldVertices, not the
        // order of offset. For a region rotated on its page, the bottom-right corner therefore
        // takes u2,v where an upright one takes u2,v2.
        const float uvs[8] = {region->u2, region->v, region->u2, region->v2, region->u, region->v2, region->u, region->v};
        memcpy(uv, uvs, sizeof(uvs));
    }
    else
    {
        const float uvs[8] = {region->u2, region->v2, region->u, region->v2, region->u, region->v, region->u2, region->v};
        memcpy(uv, uvs, sizeof(uvs));
    }
}

void spRegionAttachment_computeWorldVertices(spRegionAttachment* self, spSlot* slot, float* out, int offset, int stride)
{
    if (self->sequence)
        spSequence_apply(self->sequence, slot, &self->super);
    const spBone* bone = slot->bone;
    const float* o = self->offset;
    // Bottom-right, bottom-left, upper-left, upper-right.
    static const int CORNERS[4] = {6, 0, 2, 4};
    // offset advances by stride for each corner, so with stride 8 and offset 0 the pairs land at
    // 0, 8, 16 and 24.
    for (int i = 0; i < 4; ++i, offset += stride)
    {
        float ox = o[CORNERS[i]], oy = o[CORNERS[i] + 1];
        out[offset] = ox * bone->a + oy * bone->b + bone->worldX;
        out[offset + 1] = ox * bone->c + oy * bone->d + bone->worldY;
    }
}

// Mesh attachments.

static void MeshDispose(spAttachment* attachment)
{
    spMeshAttachment* self = (spMeshAttachment*)attachment;
    // Read before self is freed, because the parent is needed for the release at the end.
    spMeshAttachment* parent = self->parentMesh;
    if (self->sequence)
        spSequence_dispose(self->sequence);
    SP_FREE(self->path);
    SP_FREE(self->uvs);
    // A linked mesh owns its name, path, uvs and sequence, but its bones, vertices, triangles,
    // edges and regionUVs belong to the parent and must be left alone.
    if (parent)
        _spAttachment_deinit(attachment);
    else
    {
        _spVertexAttachment_deinit(&self->super);
        SP_FREE(self->regionUVs);
        SP_FREE(self->triangles);
        SP_FREE(self->edges);
    }
    SP_FREE(self);
    // This may free the parent, if it was disposed earlier and this was its last reader. It comes
    // last so that the arrays outlive the link that points to them.
    if (parent)
        _spAttachment_release(&parent->super.super);
}

static spAttachment* MeshCopy(spAttachment* attachment)
{
    spMeshAttachment* self = (spMeshAttachment*)attachment;
    // Copying a link gives another link to the same owner, so no geometry is duplicated.
    if (self->parentMesh)
        return &spMeshAttachment_newLinkedMesh(self)->super.super;
    spMeshAttachment* copy = spMeshAttachment_create(attachment->name);
    copy->rendererObject = self->rendererObject;
    copy->region = self->region;
    copy->sequence = self->sequence ? spSequence_copy(self->sequence) : 0;
    copy->path = SP_STRDUP(self->path);
    copy->color = self->color;
    // Must come before anything that relies on the copy's worldVerticesLength; the two uv arrays
    // below take their length from the source's value, one u,v pair for each vertex.
    spVertexAttachment_copyTo(&self->super, &copy->super);
    copy->regionUVs = CopyItems(self->regionUVs, self->super.worldVerticesLength);
    copy->uvs = CopyItems(self->uvs, self->super.worldVerticesLength);
    copy->trianglesCount = self->trianglesCount;
    copy->triangles = CopyItems(self->triangles, self->trianglesCount);
    copy->hullLength = self->hullLength;
    if (self->edgesCount > 0)
    {
        copy->edgesCount = self->edgesCount;
        copy->edges = CopyItems(self->edges, self->edgesCount);
    }
    copy->width = self->width;
    copy->height = self->height;
    return &copy->super.super;
}

spMeshAttachment* spMeshAttachment_create(const char* name)
{
    spMeshAttachment* self = SP_NEW(spMeshAttachment);
    self->color = {1, 1, 1, 1};
    _spVertexAttachment_init(&self->super);
    _spAttachment_init(&self->super.super, name, SP_ATTACHMENT_MESH, MeshDispose, MeshCopy);
    return self;
}

// Maps regionUVs, which run from 0 to 1 over the untrimmed image, to coordinates on the texture
// page. region and regionUVs must be set beforehand. The result goes into a new array owned by
// this mesh, so links sharing regionUVs can still show different regions.
void spMeshAttachment_updateRegion(spMeshAttachment* self)
{
    int n = self->super.worldVerticesLength;
    SP_FREE(self->uvs);
    self->uvs = SP_MALLOC(float, n);
    const spTextureRegion* r = self->region;
    float u = r->u, v = r->v, w, h;
    float width = (float)r->width, height = (float)r->height;
    float uw = (float)r->untrimmedWidth, uh = (float)r->untrimmedHeight;
    const float* ruv = self->regionUVs;
    float* uvs = self->uvs;
    switch (r->degrees)
    {
    case 90:
    {
        // At 90 degrees the image's height runs along u and its width along v, so the sizes swap
        // and x is mirrored. For an untrimmed region the image point 0,1 lands on u2,v2.
        float tw = height / (r->u2 - r->u), th = width / (r->v2 - r->v);
        u -= (uh - r->offsetY - height) / tw;
        v -= (uw - r->offsetX - width) / th;
        w = uh / tw;
        h = uw / th;
        for (int i = 0; i < n; i += 2)
        {
            uvs[i] = u + ruv[i + 1] * w;
            uvs[i + 1] = v + (1 - ruv[i]) * h;
        }
        return;
    }
    case 180:
    {
        float tw = width / (r->u2 - r->u), th = height / (r->v2 - r->v);
        // Half a turn mirrors both axes, so the trimmed margin on the image's far side in x now
        // lies before u.
        u -= (uw - r->offsetX - width) / tw;
        v -= r->offsetY / th;
        w = uw / tw;
        h = uh / th;
        for (int i = 0; i < n; i += 2)
        {
            uvs[i] = u + (1 - ruv[i]) * w;
            uvs[i + 1] = v + (1 - ruv[i + 1]) * h;
        }
        return;
    }
    case 270:
    {
        float tw = width / (r->u2 - r->u), th = height / (r->v2 - r->v);
        u -= r->offsetY / tw;
        v -= r->offsetX / th;
        w = uh / tw;
        h = uw / th;
        for (int i = 0; i < n; i += 2)
        {
            uvs[i] = u + (1 - ruv[i + 1]) * w;
            uvs[i + 1] = v + ruv[i] * h;
        }
        return;
    }
    default:
    {
        // tw and th recover the page size from the region. A 64 pixel wide region from u 0.25 to
        // 0.5 gives 256. With offsetX 8 and untrimmedWidth 80, u becomes 0.21875 and w 0.3125, so
        // a region coordinate of 0.1 lands exactly on 0.25, the region's left edge.
        float tw = width / (r->u2 - r->u), th = height / (r->v2 - r->v);
        u -= r->offsetX / tw;
        v -= (uh - r->offsetY - height) / th;
        w = uw / tw;
        h = uh / th;
        for (int i = 0; i < n; i += 2)
        {
            uvs[i] = u + ruv[i] * w;
            uvs[i + 1] = v + ruv[i + 1] * h;
        }
        return;
    }
    }
}

void spMeshAttachment_setParentMesh(spMeshAttachment* self, spMeshAttachment* parent)
{
    // The mesh that owns the arrays, so that a link never outlives them.
    while (parent && parent->parentMesh)
        parent = parent->parentMesh;
    // The new parent is kept before the old one is released. If both are the same mesh, already
    // marked released, the other order could free it in between.
    if (parent)
        _spAttachment_keep(&parent->super.super);
    if (self->parentMesh)
        _spAttachment_release(&self->parentMesh->super.super);
    self->parentMesh = parent;
    if (!parent)
        return;
    // From here the arrays are borrowed pointers. Changes to the parent's counts or arrays made
    // later do not reach this mesh until the parent is set again.
    self->super.bones = parent->super.bones;
    self->super.bonesCount = parent->super.bonesCount;
    self->super.vertices = parent->super.vertices;
    self->super.verticesCount = parent->super.verticesCount;
    self->regionUVs = parent->regionUVs;
    self->triangles = parent->triangles;
    self->trianglesCount = parent->trianglesCount;
    self->hullLength = parent->hullLength;
    self->super.worldVerticesLength = parent->super.worldVerticesLength;
    self->edges = parent->edges;
    self->edgesCount = parent->edgesCount;
    self->width = parent->width;
    self->height = parent->height;
}

spMeshAttachment* spMeshAttachment_newLinkedMesh(spMeshAttachment* self)
{
    spMeshAttachment* copy = spMeshAttachment_create(self->super.super.name);
    copy->rendererObject = self->rendererObject;
    copy->region = self->region;
    copy->path = SP_STRDUP(self->path);
    copy->color = self->color;
    // Takes over the source's target instead of the link itself, so a chain of links keeps
    // pointing at the same one.
    copy->super.timelineAttachment = self->super.timelineAttachment;
    spMeshAttachment_setParentMesh(copy, self->parentMesh ? self->parentMesh : self);
    // Has to follow spMeshAttachment_setParentMesh, which supplies the regionUVs and
    // worldVerticesLength that the uv computation reads.
    if (copy->region)
        spMeshAttachment_updateRegion(copy);
    return copy;
}

// Geometry without image.

static void VertexAttachmentDispose(spAttachment* attachment)
{
    _spVertexAttachment_deinit((spVertexAttachment*)attachment);
    // Frees the whole object through its base pointer, which works because super is the first
    // member at every level.
    SP_FREE(attachment);
}

static spAttachment* BoundingBoxCopy(spAttachment* attachment)
{
    spBoundingBoxAttachment* copy = spBoundingBoxAttachment_create(attachment->name);
    spVertexAttachment_copyTo((spVertexAttachment*)attachment, &copy->super);
    copy->color = ((spBoundingBoxAttachment*)attachment)->color;
    return &copy->super.super;
}

spBoundingBoxAttachment* spBoundingBoxAttachment_create(const char* name)
{
    spBoundingBoxAttachment* self = SP_NEW(spBoundingBoxAttachment);
    self->color = {0, 0, 0, 0};
    _spVertexAttachment_init(&self->super);
    _spAttachment_init(&self->super.super, name, SP_ATTACHMENT_BOUNDING_BOX, VertexAttachmentDispose, BoundingBoxCopy);
    return self;
}

static spAttachment* ClippingCopy(spAttachment* attachment)
{
    spClippingAttachment* copy = spClippingAttachment_create(attachment->name);
    spVertexAttachment_copyTo((spVertexAttachment*)attachment, &copy->super);
    // The slot data is referenced, not copied, so source and copy end clipping at the same slot.
    copy->endSlot = ((spClippingAttachment*)attachment)->endSlot;
    return &copy->super.super;
}

spClippingAttachment* spClippingAttachment_create(const char* name)
{
    spClippingAttachment* self = SP_NEW(spClippingAttachment);
    _spVertexAttachment_init(&self->super);
    _spAttachment_init(&self->super.super, name, SP_ATTACHMENT_CLIPPING, VertexAttachmentDispose, ClippingCopy);
    return self;
}

static void PathDispose(spAttachment* attachment)
{
    // The lengths go first because VertexAttachmentDispose frees the struct that holds the
    // pointer.
    SP_FREE(((spPathAttachment*)attachment)->lengths);
    VertexAttachmentDispose(attachment);
}

static spAttachment* PathCopy(spAttachment* attachment)
{
    spPathAttachment* self = (spPathAttachment*)attachment;
    spPathAttachment* copy = spPathAttachment_create(attachment->name);
    spVertexAttachment_copyTo(&self->super, &copy->super);
    copy->lengthsCount = self->lengthsCount;
    copy->lengths = CopyItems(self->lengths, self->lengthsCount);
    copy->closed = self->closed;
    copy->constantSpeed = self->constantSpeed;
    return &copy->super.super;
}

spPathAttachment* spPathAttachment_create(const char* name)
{
    spPathAttachment* self = SP_NEW(spPathAttachment);
    _spVertexAttachment_init(&self->super);
    _spAttachment_init(&self->super.super, name, SP_ATTACHMENT_PATH, PathDispose, PathCopy);
    return self;
}

static void PointDispose(spAttachment* attachment)
{
    _spAttachment_deinit(attachment);
    SP_FREE(attachment);
}

static spAttachment* PointCopy(spAttachment* attachment)
{
    spPointAttachment* self = (spPointAttachment*)attachment;
    spPointAttachment* copy = spPointAttachment_create(attachment->name);
    copy->x = self->x;
    copy->y = self->y;
    copy->rotation = self->rotation;
    copy->color = self->color;
    return &copy->super;
}

spPointAttachment* spPointAttachment_create(const char* name)
{
    spPointAttachment* self = SP_NEW(spPointAttachment);
    _spAttachment_init(&self->super, name, SP_ATTACHMENT_POINT, PointDispose, PointCopy);
    return self;
}

// Loader.

void _spAttachmentLoader_init(spAttachmentLoader* self, void (*dispose)(spAttachmentLoader*),
                              spAttachment* (*createAttachment)(spAttachmentLoader*, spSkin*, spAttachmentType,
                                                                const char*, const char*, spSequence*),
                              void (*configureAttachment)(spAttachmentLoader*, spAttachment*),
                              void (*disposeAttachment)(spAttachmentLoader*, spAttachment*))
{
    self->operations = SP_NEW(spAttachmentLoaderOperations);
    self->operations->dispose = dispose;
    self->operations->createAttachment = createAttachment;
    self->operations->configureAttachment = configureAttachment;
    self->operations->disposeAttachment = disposeAttachment;
}

void _spAttachmentLoader_deinit(spAttachmentLoader* self)
{
    SP_FREE(self->error1);
    SP_FREE(self->error2);
    SP_FREE(self->operations);
}

// The dispose callback cleans up the loader's contents but must not free the loader itself, since
// that happens right after it returns.
void spAttachmentLoader_dispose(spAttachmentLoader* self)
{
    self->operations->dispose(self);
    SP_FREE(self);
}

spAttachment* spAttachmentLoader_createAttachment(spAttachmentLoader* self, spSkin* skin, spAttachmentType type,
                                                  const char* name, const char* path, spSequence* sequence)
{
    SP_FREE(self->error1);
    SP_FREE(self->error2);
    // Errors of an earlier call are dropped here, so strings found after this call were set by
    // this creation attempt.
    self->error1 = self->error2 = 0;
    return self->operations->createAttachment(self, skin, type, name, path, sequence);
}

void spAttachmentLoader_configureAttachment(spAttachmentLoader* self, spAttachment* attachment)
{
    // This callback and disposeAttachment may be null and are then skipped; createAttachment and
    // dispose are called without a check and must be supplied.
    if (self->operations->configureAttachment)
        self->operations->configureAttachment(self, attachment);
}

void spAttachmentLoader_disposeAttachment(spAttachmentLoader* self, spAttachment* attachment)
{
    if (self->operations->disposeAttachment)
        self->operations->disposeAttachment(self, attachment);
}

// Stores copies, so callers may pass temporary buffers. The old strings are freed first, so
// neither argument may be the loader's current error1 or error2.
void _spAttachmentLoader_setError(spAttachmentLoader* self, const char* error1, const char* error2)
{
    SP_FREE(self->error1);
    SP_FREE(self->error2);
    self->error1 = SP_STRDUP(error1);
    self->error2 = SP_STRDUP(error2);
}

void _spAttachmentLoader_setUnknownTypeError(spAttachmentLoader* self, int type)
{
    // A 32-bit int needs at most 11 characters and a terminator, so 16 is enough. Type 9 gives "9"
    // as error2, and _spAttachmentLoader_setError copies it before the buffer goes out of scope.
    char number[16];
    snprintf(number, sizeof(number), "%d", type);
    _spAttachmentLoader_setError(self, "Unknown attachment type: ", number);
}
