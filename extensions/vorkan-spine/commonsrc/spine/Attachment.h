// Attachments that skins place into slots, image sequences and the
// attachment loader interface through which readers create attachments.
#ifndef SPINE_ATTACHMENT_H
#define SPINE_ATTACHMENT_H

#include "SkeletonData.h"

// Defines the attachment structs and the functions that work on them. The structs imitate
// inheritance: each concrete kind begins with its base as super, so an spAttachment pointer can be
// cast to the kind its type field names, and super has to stay the first member. Behaviour that
// differs by kind is reached through a table of function pointers. The loader follows the same
// pattern, with callbacks to create, configure and dispose attachments. Image sequences are
// separate objects that regions and meshes point to.
enum spAttachmentType
{
    SP_ATTACHMENT_REGION,
    SP_ATTACHMENT_BOUNDING_BOX,
    SP_ATTACHMENT_MESH,
    SP_ATTACHMENT_LINKED_MESH,
    SP_ATTACHMENT_PATH,
    SP_ATTACHMENT_POINT,
    SP_ATTACHMENT_CLIPPING
};

struct spAttachmentLoader;

struct spAttachmentOperations
{
    void (*dispose)(spAttachment* self);
    spAttachment* (*copy)(spAttachment* self);
};

struct spAttachment
{
    char* name;
    spAttachmentType type;
    // Allocated separately for each attachment and freed with it, so the table must not be shared
    // between two attachments.
    spAttachmentOperations* operations;
    // Number of owners. spAttachment_dispose lowers it and goes on to free only when it was 1 or
    // less.
    int refCount;
    spAttachmentLoader* attachmentLoader;
    // Holders that read the attachment without placing it (linked meshes
    // of a mesh, timelines keyed on it): one disposed while kept is only
    // marked released, and freed with the last of them.
    int keepCount;
    // Set when the last owner has gone while keepCount was above 0; the final
    // _spAttachment_release then frees the attachment.
    int released;
};

struct spVertexAttachment
{
    spAttachment super;
    int bonesCount;
    // Null when the vertices follow only the slot's bone. Otherwise it lists for each vertex a
    // count and then that many indices into the skeleton's bones: 2,0,3 means one vertex moved by
    // bones 0 and 3.
    int* bones;
    int verticesCount;
    // Holds x,y pairs without bones, or x, y and weight for each influence with bones.
    // verticesCount counts floats, so a vertex with two influences takes 6.
    float* vertices;
    // Number of floats in the computed positions, two for each vertex whatever its influences. A
    // mesh uses the same length for its uv arrays.
    int worldVerticesLength;
    spAttachment* timelineAttachment;
    int id;
};

struct spSequence
{
    int id;
    int start;
    int digits;
    int setupIndex;
    int regionsCount;
    spTextureRegion** regions;
};

struct spRegionAttachment
{
    spAttachment super;
    char* path;
    float x, y, scaleX, scaleY, rotation, width, height;
    spColor color;
    void* rendererObject;
    spTextureRegion* region;
    // Owned by the attachment: it is disposed with it and duplicated when a region is copied.
    spSequence* sequence;
    // Local corners as x,y pairs: bottom-left, upper-left, upper-right, bottom-right. They are
    // derived values that spRegionAttachment_updateRegion fills.
    float offset[8];
    // Pairs in the order in which the world vertices are written, starting at bottom-right, so an
    // index here does not match the same index in offset.
    float uvs[8];
};

struct spMeshAttachment
{
    spVertexAttachment super;
    void* rendererObject;
    spTextureRegion* region;
    spSequence* sequence;
    char* path;
    // Coordinates within the untrimmed image, shared between a mesh and its links, whereas uvs is
    // computed from them for each mesh separately.
    float* regionUVs;
    float* uvs;
    int trianglesCount;
    unsigned short* triangles;
    spColor color;
    int hullLength;
    // Null for a mesh that owns its arrays. When spMeshAttachment_setParentMesh sets it, it points
    // straight at the owning mesh, never at another link, and holds one keep on it.
    spMeshAttachment* parentMesh;
    int edgesCount;
    unsigned short* edges;
    float width, height;
};

struct spBoundingBoxAttachment
{
    spVertexAttachment super;
    spColor color;
};

struct spClippingAttachment
{
    spVertexAttachment super;
    // A reference only; disposing the clipping attachment leaves the slot data alone.
    spSlotData* endSlot;
};

struct spPathAttachment
{
    spVertexAttachment super;
    int lengthsCount;
    float* lengths;
    int closed;
    int constantSpeed;
};

struct spPointAttachment
{
    spAttachment super;
    float x, y, rotation;
    spColor color;
};

void _spAttachment_init(spAttachment* self, const char* name, spAttachmentType type,
                        void (*dispose)(spAttachment*), spAttachment* (*copy)(spAttachment*));
void _spAttachment_deinit(spAttachment* self);
spAttachment* spAttachment_copy(spAttachment* self);
void spAttachment_dispose(spAttachment* self);
void _spAttachment_keep(spAttachment* self);
void _spAttachment_release(spAttachment* self);
int spAttachment_isVertexAttachment(const spAttachment* self);

void _spVertexAttachment_init(spVertexAttachment* self);
void _spVertexAttachment_deinit(spVertexAttachment* self);
void spVertexAttachment_copyTo(const spVertexAttachment* self, spVertexAttachment* other);
void spVertexAttachment_computeWorldVertices(spVertexAttachment* self, spSlot* slot, int start, int count,
                                             float* worldVertices, int offset, int stride);

spRegionAttachment* spRegionAttachment_create(const char* name);
void spRegionAttachment_updateRegion(spRegionAttachment* self);
void spRegionAttachment_computeWorldVertices(spRegionAttachment* self, spSlot* slot, float* worldVertices, int offset, int stride);

spMeshAttachment* spMeshAttachment_create(const char* name);
void spMeshAttachment_updateRegion(spMeshAttachment* self);
void spMeshAttachment_setParentMesh(spMeshAttachment* self, spMeshAttachment* parentMesh);
spMeshAttachment* spMeshAttachment_newLinkedMesh(spMeshAttachment* self);

spBoundingBoxAttachment* spBoundingBoxAttachment_create(const char* name);
spClippingAttachment* spClippingAttachment_create(const char* name);
spPathAttachment* spPathAttachment_create(const char* name);
spPointAttachment* spPointAttachment_create(const char* name);

spSequence* spSequence_create(int numRegions);
spSequence* spSequence_copy(const spSequence* self);
void spSequence_dispose(spSequence* self);
void spSequence_apply(spSequence* self, spSlot* slot, spAttachment* attachment);
void spSequence_getPath(const spSequence* self, const char* basePath, int index, char* path);

struct spAttachmentLoaderOperations
{
    spAttachment* (*createAttachment)(spAttachmentLoader* self, spSkin* skin, spAttachmentType type,
                                      const char* name, const char* path, spSequence* sequence);
    void (*configureAttachment)(spAttachmentLoader* self, spAttachment* attachment);
    void (*disposeAttachment)(spAttachmentLoader* self, spAttachment* attachment);
    void (*dispose)(spAttachmentLoader* self);
};

struct spAttachmentLoader
{
    // Both strings belong to the loader and are replaced or cleared by the next creation, so a
    // caller that needs them longer must copy them.
    char* error1;
    char* error2;
    spAttachmentLoaderOperations* operations;
};

void _spAttachmentLoader_init(spAttachmentLoader* self, void (*dispose)(spAttachmentLoader*),
                              spAttachment* (*createAttachment)(spAttachmentLoader*, spSkin*, spAttachmentType,
                                                                const char*, const char*, spSequence*),
                              void (*configureAttachment)(spAttachmentLoader*, spAttachment*),
                              void (*disposeAttachment)(spAttachmentLoader*, spAttachment*));
void _spAttachmentLoader_deinit(spAttachmentLoader* self);
void spAttachmentLoader_dispose(spAttachmentLoader* self);
spAttachment* spAttachmentLoader_createAttachment(spAttachmentLoader* self, spSkin* skin, spAttachmentType type,
                                                  const char* name, const char* path, spSequence* sequence);
void spAttachmentLoader_configureAttachment(spAttachmentLoader* self, spAttachment* attachment);
void spAttachmentLoader_disposeAttachment(spAttachmentLoader* self, spAttachment* attachment);
void _spAttachmentLoader_setError(spAttachmentLoader* self, const char* error1, const char* error2);
void _spAttachmentLoader_setUnknownTypeError(spAttachmentLoader* self, int type);

#endif
