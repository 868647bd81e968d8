// Clipping of attachment triangles by a clipping polygon. Main thread.

#include "SkeletonClipping.h"

#include <math.h>

// Cuts triangles down to the parts that lie inside a clipping polygon. clipStart computes the
// clip's world vertices, winds them clockwise and has the triangulator split them into convex
// pieces; clipTriangles then runs triangles against those pieces and rebuilds positions, UVs and
// indices. One clip is active at a time, marked by clipAttachment, until clipEnd meets the end
// slot or clipEnd2 is called. The arrays are allocated once and reused, and the pointers left
// unset here need SP_NEW to return zeroed memory.
spSkeletonClipping* spSkeletonClipping_create()
{
    spSkeletonClipping* self = SP_NEW(spSkeletonClipping);
    self->triangulator = spTriangulator_create();
    self->clippingPolygon = spFloatArray_create(128);
    self->clipOutput = spFloatArray_create(128);
    self->clippedVertices = spFloatArray_create(128);
    self->clippedUVs = spFloatArray_create(128);
    self->clippedTriangles = spUnsignedShortArray_create(128);
    self->scratch = spFloatArray_create(128);
    return self;
}

void spSkeletonClipping_dispose(spSkeletonClipping* self)
{
    spTriangulator_dispose(self->triangulator);
    spFloatArray_dispose(self->clippingPolygon);
    spFloatArray_dispose(self->clipOutput);
    spFloatArray_dispose(self->clippedVertices);
    spFloatArray_dispose(self->clippedUVs);
    spUnsignedShortArray_dispose(self->clippedTriangles);
    spFloatArray_dispose(self->scratch);
    SP_FREE(self);
}

// The shoelace sum gives twice the signed area; with y up, a negative sum means the points already
// run clockwise. Any other sum, zero included, reverses them. Clip's side test depends on this
// winding.
static void MakeClockwise(spFloatArray* polygon)
{
    float* vertices = polygon->items;
    int verticesLength = polygon->size;
    if (verticesLength < 2)
        return;
    float area = vertices[verticesLength - 2] * vertices[1] - vertices[0] * vertices[verticesLength - 1];
    for (int i = 0, n = verticesLength - 3; i < n; i += 2)
    {
        float p1x = vertices[i], p1y = vertices[i + 1], p2x = vertices[i + 2], p2y = vertices[i + 3];
        area += p1x * p2y - p2x * p1y;
    }
    if (area < 0)
        return;
    // Swaps whole points from both ends toward the middle. With 4 points, i takes 0 and 2,
    // swapping floats 0 and 6, then 2 and 4.
    for (int i = 0, lastX = verticesLength - 2, n = verticesLength >> 1; i < n; i += 2)
    {
        float x = vertices[i], y = vertices[i + 1];
        int other = lastX - i;
        vertices[i] = vertices[other];
        vertices[i + 1] = vertices[other + 1];
        vertices[other] = x;
        vertices[other + 1] = y;
    }
}

// Returns the number of convex pieces, or 0 when nothing was started. A clip that begins while
// another is active is ignored, so the first one stays in force until it ends.
int spSkeletonClipping_clipStart(spSkeletonClipping* self, spSlot* slot, spClippingAttachment* clip)
{
    if (self->clipAttachment)
        return 0;
    int n = clip->super.worldVerticesLength;
    // Fewer than three points enclose nothing: such a clip clips nothing.
    if (n < 6)
        return 0;
    self->clipAttachment = clip;
    float* vertices = spFloatArray_setSize(self->clippingPolygon, n)->items;
    spVertexAttachment_computeWorldVertices(&clip->super, slot, 0, n, vertices, 0, 2);
    MakeClockwise(self->clippingPolygon);
    spShortArray* triangles = spTriangulator_triangulate(self->triangulator, self->clippingPolygon);
    self->clippingPolygons = spTriangulator_decompose(self->triangulator, self->clippingPolygon, triangles);
    for (int i = 0; i < self->clippingPolygons->size; ++i)
    {
        spFloatArray* polygon = self->clippingPolygons->items[i];
        // Each piece is rewound too, because Clip takes the right-hand side of an edge as inside.
        MakeClockwise(polygon);
        // Repeats the first point at the end so Clip can read each edge as four consecutive floats
        // without wrapping. A square becomes 10 floats.
        spFloatArray_add(polygon, polygon->items[0]);
        spFloatArray_add(polygon, polygon->items[1]);
    }
    return self->clippingPolygons->size;
}

// Sizes drop to zero but the arrays stay allocated for the next clip.
void spSkeletonClipping_clipEnd2(spSkeletonClipping* self)
{
    if (!self->clipAttachment)
        return;
    self->clipAttachment = 0;
    self->clippingPolygons = 0;
    self->clippedVertices->size = 0;
    self->clippedUVs->size = 0;
    self->clippedTriangles->size = 0;
    self->clippingPolygon->size = 0;
}

// Ends the clip when the slot's data is the clip's end slot, compared by pointer. A clip whose
// endSlot is null runs on until clipEnd2.
void spSkeletonClipping_clipEnd(spSkeletonClipping* self, spSlot* slot)
{
    if (self->clipAttachment && self->clipAttachment->endSlot == slot->data)
        spSkeletonClipping_clipEnd2(self);
}

int spSkeletonClipping_isClipping(const spSkeletonClipping* self)
{
    return self->clipAttachment ? SP_TRUE : SP_FALSE;
}

// Clips the triangle against one convex clockwise closed polygon; returns
// whether anything was cut. The result lands in output.
static int Clip(spSkeletonClipping* self, float x1, float y1, float x2, float y2, float x3, float y3,
                spFloatArray* clippingArea, spFloatArray* output)
{
    spFloatArray* originalOutput = output;
    int clipped = SP_FALSE;
    spFloatArray* input;
    // Each clip edge makes one pass and the buffers swap in between, so the first buffer is chosen
    // to let the last pass write to the caller's array. A closed square has 10 floats, 10 % 4 is
    // 2, and its 4 passes start in scratch.
    if (clippingArea->size % 4 >= 2)
    {
        input = output;
        output = self->scratch;
    }
    else
        input = self->scratch;
    spFloatArray_clear(input);
    const float triangle[] = {x1, y1, x2, y2, x3, y3, x1, y1};
    spFloatArray_addAllValues(input, triangle, 0, 8);
    spFloatArray_clear(output);

    const float* clipVertices = clippingArea->items;
    int clippingVerticesLast = clippingArea->size - 4;
    for (int i = 0;; i += 2)
    {
        float edgeX = clipVertices[i], edgeY = clipVertices[i + 1];
        float edgeX2 = clipVertices[i + 2], edgeY2 = clipVertices[i + 3];
        float deltaX = edgeX - edgeX2, deltaY = edgeY - edgeY2;
        const float* inputVertices = input->items;
        int inputVerticesLength = input->size - 2, outputStart = output->size;
        for (int ii = 0; ii < inputVerticesLength; ii += 2)
        {
            float inputX = inputVertices[ii], inputY = inputVertices[ii + 1];
            float inputX2 = inputVertices[ii + 2], inputY2 = inputVertices[ii + 3];
            // Cross product against the clip edge: positive is inside, and a point exactly on the
            // edge counts as outside. For the edge (0,0) to (0,10), point (5,5) gives 50 and
            // (-5,5) gives -50.
            int side2 = deltaX * (inputY2 - edgeY2) - deltaY * (inputX2 - edgeX2) > 0;
            int side = deltaX * (inputY - edgeY2) - deltaY * (inputX - edgeX2) > 0;
            // An input edge emits its end point when that is inside; its start point was dealt
            // with as the end of the preceding edge.
            if (side)
            {
                if (side2)
                {
                    spFloatArray_add(output, inputX2);
                    spFloatArray_add(output, inputY2);
                    continue;
                }
            }
            else if (!side2)
            {
                clipped = SP_TRUE;
                continue;
            }
            // The input edge crosses the clip line; ua is the fraction along the clip edge. Clip
            // edge (0,0) to (0,10) and input (-5,5) to (5,5) give s = -100, ua = 0.5 and the point
            // (0,5).
            float c0 = inputY2 - inputY, c2 = inputX2 - inputX;
            float s = c0 * (edgeX2 - edgeX) - c2 * (edgeY2 - edgeY);
            if (fabsf(s) > 0.000001f)
            {
                float ua = (c2 * (edgeY - inputY) - c0 * (edgeX - inputX)) / s;
                spFloatArray_add(output, edgeX + (edgeX2 - edgeX) * ua);
                spFloatArray_add(output, edgeY + (edgeY2 - edgeY) * ua);
            }
            else
            {
                // Nearly parallel lines would divide by almost zero, so the clip edge's start is
                // used as the crossing.
                spFloatArray_add(output, edgeX);
                spFloatArray_add(output, edgeY);
            }
            if (!side)
            {
                spFloatArray_add(output, inputX2);
                spFloatArray_add(output, inputY2);
            }
            clipped = SP_TRUE;
        }
        // No point survived this edge, so the triangle lies outside the piece. An empty result
        // with a true return makes clipTriangles skip the piece.
        if (outputStart == output->size)
        {
            spFloatArray_clear(originalOutput);
            return SP_TRUE;
        }
        spFloatArray_add(output, output->items[0]);
        spFloatArray_add(output, output->items[1]);
        if (i == clippingVerticesLast)
            break;
        spFloatArray* temp = output;
        output = input;
        spFloatArray_clear(output);
        input = temp;
    }
    if (originalOutput != output)
    {
        spFloatArray_clear(originalOutput);
        spFloatArray_addAllValues(originalOutput, output->items, 0, output->size - 2);
    }
    else
        spFloatArray_setSize(originalOutput, originalOutput->size - 2);
    // False means no edge cut the triangle: it is wholly inside this piece.
    return clipped;
}

static void AddTriangle(spUnsignedShortArray* triangles, int a, int b, int c)
{
    int s = triangles->size;
    unsigned short* items = spUnsignedShortArray_setSize(triangles, s + 3)->items;
    items[s] = (unsigned short)a;
    items[s + 1] = (unsigned short)b;
    items[s + 2] = (unsigned short)c;
}

// Replaces the contents of the three clipped arrays. stride counts floats per vertex and applies
// to vertices and uvs alike: with a stride of 2, index 3 reads floats 6 and 7. With no active clip
// the outputs end up empty.
void spSkeletonClipping_clipTriangles(spSkeletonClipping* self, float* vertices, int verticesLength,
                                      unsigned short* triangles, int trianglesLength, float* uvs, int stride)
{
    spFloatArray* clipOutput = self->clipOutput;
    spFloatArray* clippedVertices = self->clippedVertices;
    spFloatArray* clippedUVs = self->clippedUVs;
    spUnsignedShortArray* clippedTriangles = self->clippedTriangles;
    spArrayFloatArray* polygons = self->clippingPolygons;
    int polygonsCount = polygons ? polygons->size : 0;
    clippedVertices->size = 0;
    clippedUVs->size = 0;
    clippedTriangles->size = 0;
    int index = 0;
    for (int i = 0; i < trianglesLength; i += 3)
    {
        int v = triangles[i] * stride;
        float x1 = vertices[v], y1 = vertices[v + 1], u1 = uvs[v], v1 = uvs[v + 1];
        v = triangles[i + 1] * stride;
        float x2 = vertices[v], y2 = vertices[v + 1], u2 = uvs[v], v2 = uvs[v + 1];
        v = triangles[i + 2] * stride;
        float x3 = vertices[v], y3 = vertices[v + 1], u3 = uvs[v], v3 = uvs[v + 1];
        for (int p = 0; p < polygonsCount; ++p)
        {
            int s = clippedVertices->size;
            if (Clip(self, x1, y1, x2, y2, x3, y3, polygons->items[p], clipOutput))
            {
                int clipOutputLength = clipOutput->size;
                if (clipOutputLength == 0)
                    continue;
                // Barycentric setup: a cut point gets one weight per corner, and the same weights
                // blend the UVs. For corners (0,0), (10,0), (0,10) the point (5,5) gives a = 0, b
                // = 0.5, c = 0.5.
                float d0 = y2 - y3, d1 = x3 - x2, d2 = x1 - x3, d4 = y3 - y1;
                float d = 1 / (d0 * d2 + d1 * (y1 - y3));
                int clipOutputCount = clipOutputLength >> 1;
                const float* clipOutputItems = clipOutput->items;
                float* clippedVerticesItems = spFloatArray_setSize(clippedVertices, s + clipOutputCount * 2)->items;
                float* clippedUVsItems = spFloatArray_setSize(clippedUVs, s + clipOutputCount * 2)->items;
                for (int ii = 0; ii < clipOutputLength; ii += 2)
                {
                    float x = clipOutputItems[ii], y = clipOutputItems[ii + 1];
                    clippedVerticesItems[s] = x;
                    clippedVerticesItems[s + 1] = y;
                    float c0 = x - x3, c1 = y - y3;
                    float a = (d0 * c0 + d1 * c1) * d, b = (d4 * c0 + d2 * c1) * d, c = 1 - a - b;
                    clippedUVsItems[s] = u1 * a + u2 * b + u3 * c;
                    clippedUVsItems[s + 1] = v1 * a + v2 * b + v3 * c;
                    s += 2;
                }
                // A triangle cut by a convex piece stays convex, so a fan from its first point
                // covers it. Five points give the triangles 0 1 2, 0 2 3 and 0 3 4.
                for (int ii = 1; ii < clipOutputCount - 1; ++ii)
                    AddTriangle(clippedTriangles, index, index + ii, index + ii + 1);
                index += clipOutputCount;
            }
            else
            {
                float* clippedVerticesItems = spFloatArray_setSize(clippedVertices, s + 6)->items;
                float* clippedUVsItems = spFloatArray_setSize(clippedUVs, s + 6)->items;
                const float positions[] = {x1, y1, x2, y2, x3, y3};
                const float coords[] = {u1, v1, u2, v2, u3, v3};
                for (int k = 0; k < 6; ++k)
                {
                    clippedVerticesItems[s + k] = positions[k];
                    clippedUVsItems[s + k] = coords[k];
                }
                AddTriangle(clippedTriangles, index, index + 1, index + 2);
                index += 3;
                // Wholly inside one piece, the triangle has nothing to show in the others.
                break;
            }
        }
    }
}
