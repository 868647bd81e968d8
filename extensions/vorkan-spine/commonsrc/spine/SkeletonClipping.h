// Cuts triangles against a clipping attachment's polygon, decomposed into
// convex polygons by ear-clipping triangulation.
#ifndef SPINE_SKELETON_CLIPPING_H
#define SPINE_SKELETON_CLIPPING_H

#include "Attachment.h"
#include "Skeleton.h"

// Pairs the working storage of the polygon splitter with the state of the active clip. clipStart
// fills clippingPolygons, clipTriangles leaves its results in clippedVertices, clippedUVs and
// clippedTriangles, and ending the clip empties them. Results must be used before the next
// clipTriangles call, which overwrites them.
struct spTriangulator
{
    spArrayFloatArray* convexPolygons;
    spArrayShortArray* convexPolygonsIndices;
    spShortArray* indicesArray;
    spIntArray* isConcaveArray;
    spShortArray* triangles;
    spArrayFloatArray* polygonPool;
    spArrayShortArray* polygonIndicesPool;
};

spTriangulator* spTriangulator_create();
void spTriangulator_dispose(spTriangulator* self);
spShortArray* spTriangulator_triangulate(spTriangulator* self, spFloatArray* verticesArray);
spArrayFloatArray* spTriangulator_decompose(spTriangulator* self, spFloatArray* verticesArray, spShortArray* triangles);

struct spSkeletonClipping
{
    spTriangulator* triangulator;
    spFloatArray* clippingPolygon;
    spFloatArray* clipOutput;
    spFloatArray* clippedVertices;
    spFloatArray* clippedUVs;
    spUnsignedShortArray* clippedTriangles;
    // Second buffer that takes turns with clipOutput between clipping passes.
    spFloatArray* scratch;
    // Doubles as the active flag: set by a successful clipStart, cleared by clipEnd2.
    spClippingAttachment* clipAttachment;
    // Result of the triangulator's decompose; dispose does not free it separately.
    spArrayFloatArray* clippingPolygons;
};

spSkeletonClipping* spSkeletonClipping_create();
void spSkeletonClipping_dispose(spSkeletonClipping* self);
int spSkeletonClipping_clipStart(spSkeletonClipping* self, spSlot* slot, spClippingAttachment* clip);
void spSkeletonClipping_clipEnd(spSkeletonClipping* self, spSlot* slot);
void spSkeletonClipping_clipEnd2(spSkeletonClipping* self);
int spSkeletonClipping_isClipping(const spSkeletonClipping* self);
void spSkeletonClipping_clipTriangles(spSkeletonClipping* self, float* vertices, int verticesLength,
                                      unsigned short* triangles, int trianglesLength, float* uvs, int stride);

#endif
