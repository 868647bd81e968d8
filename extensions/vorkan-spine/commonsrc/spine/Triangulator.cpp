// Polygon triangulation and convex decomposition for clipping. Main thread.

#include "SkeletonClipping.h"

// Cuts a polygon into triangles by ear clipping, then joins those triangles into convex polygons.
// The caller passes the indices returned by spTriangulator_triangulate, with the same vertices, to
// spTriangulator_decompose. Both results belong to the spTriangulator and are overwritten by the
// next call of the same function, so they must be used up before then. The lists convexPolygons
// and convexPolygonsIndices run in parallel, entry for entry, and their arrays are recycled
// through two pools instead of being freed between calls.
spTriangulator* spTriangulator_create()
{
    spTriangulator* self = SP_NEW(spTriangulator);
    self->convexPolygons = spArrayFloatArray_create(16);
    self->convexPolygonsIndices = spArrayShortArray_create(16);
    self->indicesArray = spShortArray_create(128);
    self->isConcaveArray = spIntArray_create(128);
    self->triangles = spShortArray_create(128);
    self->polygonPool = spArrayFloatArray_create(16);
    self->polygonIndicesPool = spArrayShortArray_create(128);
    return self;
}

// Frees the inner arrays and then the list. An inner array sits either in a result list or in its
// pool, not in both, so disposing both lists frees it once.
template <typename T>
static void DisposeListOfArrays(spArray<spArray<T>*>* list)
{
    for (int i = 0; i < list->size; ++i)
        spArray_dispose(list->items[i]);
    spArray_dispose(list);
}

void spTriangulator_dispose(spTriangulator* self)
{
    DisposeListOfArrays(self->convexPolygons);
    DisposeListOfArrays(self->convexPolygonsIndices);
    spShortArray_dispose(self->indicesArray);
    spIntArray_dispose(self->isConcaveArray);
    spShortArray_dispose(self->triangles);
    DisposeListOfArrays(self->polygonPool);
    DisposeListOfArrays(self->polygonIndicesPool);
    SP_FREE(self);
}

// Takes an array from the pool, or creates one when the pool is empty. The caller must later put
// it in a result list or back in the pool, or it leaks.
template <typename T>
static spArray<T>* Obtain(spArray<spArray<T>*>* pool)
{
    if (pool->size > 0)
    {
        spArray<T>* array = spArray_pop(pool);
        // A pooled array still has the size of its last use, so it is emptied here while its
        // capacity is kept.
        array->size = 0;
        return array;
    }
    return spArray_create<T>(16);
}

// Hands the arrays themselves to the pool without copying. Setting the source size to zero
// afterwards leaves the pool as their single owner.
template <typename T>
static void ReturnAll(spArray<spArray<T>*>* pool, spArray<spArray<T>*>* from)
{
    for (int i = 0; i < from->size; ++i)
        spArray_add(pool, from->items[i]);
    from->size = 0;
}

// Returns 1 when the three points turn clockwise with y pointing up, and also when they lie on one
// line. For (0,0), (0,1), (1,0) the sum is 1, giving 1; with the last two swapped it is -1, giving
// 0.
static int PositiveArea(float p1x, float p1y, float p2x, float p2y, float p3x, float p3y)
{
    return p1x * (p3y - p2y) + p2x * (p1y - p3y) + p3x * (p2y - p1y) >= 0;
}

// Tests the corner at a position in the remaining outline, so the outline must run clockwise with
// y up. A straight corner counts as convex, because PositiveArea accepts zero.
static int IsConcave(int index, int vertexCount, const float* vertices, const short* indices)
{
    // Adding vertexCount first keeps the remainder from going negative at index 0: with 5
    // vertices, (5 + 0 - 1) % 5 is 4. The shift turns a vertex index into the offset of its x in
    // the flat x, y array.
    int previous = indices[(vertexCount + index - 1) % vertexCount] << 1;
    int current = indices[index] << 1;
    int next = indices[(index + 1) % vertexCount] << 1;
    return !PositiveArea(vertices[previous], vertices[previous + 1], vertices[current], vertices[current + 1],
                         vertices[next], vertices[next + 1]);
}

// Gives the side of the line p1 to p2 on which p3 lies, with the same orientation as PositiveArea.
// Points on one line give 1, so they agree with a clockwise fan.
static int Winding(float p1x, float p1y, float p2x, float p2y, float p3x, float p3y)
{
    float px = p2x - p1x, py = p2y - p1y;
    return p3x * py - p3y * px + px * p1y - p1x * py >= 0 ? 1 : -1;
}

spShortArray* spTriangulator_triangulate(spTriangulator* self, spFloatArray* verticesArray)
{
    const float* vertices = verticesArray->items;
    int vertexCount = verticesArray->size >> 1;
    spShortArray* indicesArray = self->indicesArray;
    spShortArray_setSize(indicesArray, vertexCount);
    // The pointer is taken after setSize, which may move the storage. Later calls only remove
    // entries, so it stays valid through the loop.
    short* indices = indicesArray->items;
    for (int i = 0; i < vertexCount; ++i)
        indices[i] = (short)i;
    spIntArray* isConcaveArray = self->isConcaveArray;
    spIntArray_setSize(isConcaveArray, vertexCount);
    int* isConcave = isConcaveArray->items;
    for (int i = 0; i < vertexCount; ++i)
        isConcave[i] = IsConcave(i, vertexCount, vertices, indices);

    spShortArray* triangles = self->triangles;
    triangles->size = 0;
    // A polygon of n vertices gives n - 2 triangles, or 3(n - 2) indices, so room for 4(n - 2) is
    // enough. Fewer than three vertices give an empty result.
    spShortArray_ensureCapacity(triangles, vertexCount > 2 ? ((vertexCount - 2) << 2) : 0);

    // Each pass cuts one vertex, so the loop ends even when no true ear is found. A clockwise
    // square 0, 1, 2, 3 first yields 3, 0, 1 and is left with 1, 2, 3, which the final step writes
    // as 3, 1, 2.
    while (vertexCount > 3)
    {
        int previous = vertexCount - 1, i = 0, next = 1;
        while (SP_TRUE)
        {
            if (!isConcave[i])
            {
                int p1 = indices[previous] << 1, p2 = indices[i] << 1, p3 = indices[next] << 1;
                float p1x = vertices[p1], p1y = vertices[p1 + 1];
                float p2x = vertices[p2], p2y = vertices[p2 + 1];
                float p3x = vertices[p3], p3y = vertices[p3 + 1];
                int ear = SP_TRUE;
                for (int ii = (next + 1) % vertexCount; ii != previous; ii = (ii + 1) % vertexCount)
                {
                    // Only concave corners are tested against the candidate ear, which spares the
                    // containment test for the convex ones.
                    if (!isConcave[ii])
                        continue;
                    int v = indices[ii] << 1;
                    float vx = vertices[v], vy = vertices[v + 1];
                    if (PositiveArea(p3x, p3y, p1x, p1y, vx, vy) && PositiveArea(p1x, p1y, p2x, p2y, vx, vy) &&
                        PositiveArea(p2x, p2y, p3x, p3y, vx, vy))
                    {
                        ear = SP_FALSE;
                        break;
                    }
                }
                if (ear)
                    break;
            }
            // The search has come round without finding an ear, as can happen with degenerate
            // outlines. It walks back to a convex corner, or to 0 if there is none, and that
            // corner is cut anyway so the loop still advances.
            if (next == 0)
            {
                do
                {
                    if (!isConcave[i])
                        break;
                    i--;
                } while (i > 0);
                break;
            }
            previous = i;
            i = next;
            next = (next + 1) % vertexCount;
        }
        spShortArray_add(triangles, indices[(vertexCount + i - 1) % vertexCount]);
        spShortArray_add(triangles, indices[i]);
        spShortArray_add(triangles, indices[(i + 1) % vertexCount]);
        // Both arrays lose the same position, which keeps the concave flags aligned with the
        // remaining indices.
        spShortArray_removeAt(indicesArray, i);
        spIntArray_removeAt(isConcaveArray, i);
        vertexCount--;
        // Removing a vertex changes only the corners of its two neighbours, so only these are
        // tested again. Cutting position 4 of 5 leaves 4 vertices, with neighbours 3 and 0.
        int previousIndex = (vertexCount + i - 1) % vertexCount;
        int nextIndex = i == vertexCount ? 0 : i;
        isConcave[previousIndex] = IsConcave(previousIndex, vertexCount, vertices, indices);
        isConcave[nextIndex] = IsConcave(nextIndex, vertexCount, vertices, indices);
    }
    if (vertexCount == 3)
    {
        spShortArray_add(triangles, indices[2]);
        spShortArray_add(triangles, indices[0]);
        spShortArray_add(triangles, indices[1]);
    }
    return triangles;
}

// Keeps a finished polygon with points, else returns it to the pools.
static void ClosePolygon(spTriangulator* self, spFloatArray* polygon, spShortArray* indices)
{
    if (polygon->size > 0)
    {
        spArrayFloatArray_add(self->convexPolygons, polygon);
        spArrayShortArray_add(self->convexPolygonsIndices, indices);
        return;
    }
    spArrayFloatArray_add(self->polygonPool, polygon);
    spArrayShortArray_add(self->polygonIndicesPool, indices);
}

// Grows fans of triangles that share their first vertex while the outline stays convex, then
// attaches leftover triangles in a second pass. The stored indices are doubled, so they are float
// offsets into the vertices.
spArrayFloatArray* spTriangulator_decompose(spTriangulator* self, spFloatArray* verticesArray, spShortArray* triangles)
{
    const float* vertices = verticesArray->items;
    spArrayFloatArray* convexPolygons = self->convexPolygons;
    spArrayShortArray* convexPolygonsIndices = self->convexPolygonsIndices;
    ReturnAll(self->polygonPool, convexPolygons);
    ReturnAll(self->polygonIndicesPool, convexPolygonsIndices);

    spShortArray* polygonIndices = Obtain(self->polygonIndicesPool);
    spFloatArray* polygon = Obtain(self->polygonPool);
    // No offset is negative, so -1 makes the first triangle start a new polygon. The empty arrays
    // obtained above then go back to the pools through ClosePolygon.
    int fanBaseIndex = -1, lastWinding = 0;
    const short* triangleItems = triangles->items;
    for (int i = 0, n = triangles->size; i < n; i += 3)
    {
        int t1 = triangleItems[i] << 1, t2 = triangleItems[i + 1] << 1, t3 = triangleItems[i + 2] << 1;
        float x1 = vertices[t1], y1 = vertices[t1 + 1];
        float x2 = vertices[t2], y2 = vertices[t2 + 1];
        float x3 = vertices[t3], y3 = vertices[t3 + 1];
        int merged = SP_FALSE;
        if (fanBaseIndex == t1)
        {
            int o = polygon->size - 4;
            const float* p = polygon->items;
            // The new point must keep the turn direction both at the polygon's last point and at
            // its first. For the square's triangles 3, 0, 1 and 3, 1, 2 both tests give 1, so
            // vertex 2 joins and one four-point polygon results.
            int winding1 = Winding(p[o], p[o + 1], p[o + 2], p[o + 3], x3, y3);
            int winding2 = Winding(x3, y3, p[0], p[1], p[2], p[3]);
            if (winding1 == lastWinding && winding2 == lastWinding)
            {
                spFloatArray_add(polygon, x3);
                spFloatArray_add(polygon, y3);
                spShortArray_add(polygonIndices, (short)t3);
                merged = SP_TRUE;
            }
        }
        if (merged)
            continue;
        ClosePolygon(self, polygon, polygonIndices);
        polygon = Obtain(self->polygonPool);
        const float points[] = {x1, y1, x2, y2, x3, y3};
        spFloatArray_addAllValues(polygon, points, 0, 6);
        polygonIndices = Obtain(self->polygonIndicesPool);
        spShortArray_add(polygonIndices, (short)t1);
        spShortArray_add(polygonIndices, (short)t2);
        spShortArray_add(polygonIndices, (short)t3);
        lastWinding = Winding(x1, y1, x2, y2, x3, y3);
        fanBaseIndex = t1;
    }
    ClosePolygon(self, polygon, polygonIndices);

    // Merge the remaining triangles into the fans they continue.
    for (int i = 0, n = convexPolygons->size; i < n; ++i)
    {
        polygonIndices = convexPolygonsIndices->items[i];
        if (polygonIndices->size == 0)
            continue;
        int firstIndex = polygonIndices->items[0], lastIndex = polygonIndices->items[polygonIndices->size - 1];
        polygon = convexPolygons->items[i];
        int o = polygon->size - 4;
        float* p = polygon->items;
        // The end points are copied to locals because adding to the polygon may move its storage.
        float prevPrevX = p[o], prevPrevY = p[o + 1], prevX = p[o + 2], prevY = p[o + 3];
        float firstX = p[0], firstY = p[1], secondX = p[2], secondY = p[3];
        int winding = Winding(prevPrevX, prevPrevY, prevX, prevY, firstX, firstY);
        for (int ii = 0; ii < n; ++ii)
        {
            if (ii == i)
                continue;
            spShortArray* otherIndices = convexPolygonsIndices->items[ii];
            // Only a polygon that is still a single triangle can be absorbed. Absorbed ones have
            // size 0 and are skipped here too.
            if (otherIndices->size != 3)
                continue;
            int otherFirstIndex = otherIndices->items[0], otherSecondIndex = otherIndices->items[1];
            int otherLastIndex = otherIndices->items[2];
            spFloatArray* otherPoly = convexPolygons->items[ii];
            float x3 = otherPoly->items[otherPoly->size - 2], y3 = otherPoly->items[otherPoly->size - 1];
            // The triangle must begin with the edge from this polygon's first to its last vertex,
            // so that its third point can be appended at the end.
            if (otherFirstIndex != firstIndex || otherSecondIndex != lastIndex)
                continue;
            int winding1 = Winding(prevPrevX, prevPrevY, prevX, prevY, x3, y3);
            int winding2 = Winding(x3, y3, firstX, firstY, secondX, secondY);
            if (winding1 == winding && winding2 == winding)
            {
                // An absorbed triangle is only emptied here. Removing it now would shift the
                // entries both loops are indexing.
                otherPoly->size = 0;
                otherIndices->size = 0;
                spFloatArray_add(polygon, x3);
                spFloatArray_add(polygon, y3);
                spShortArray_add(polygonIndices, (short)otherLastIndex);
                prevPrevX = prevX;
                prevPrevY = prevY;
                prevX = x3;
                prevY = y3;
                lastIndex = otherLastIndex;
                ii = 0;
            }
        }
    }

    // Going backwards means a removal shifts only entries already visited. Both lists drop the
    // same position, and the arrays return to their pools.
    for (int i = convexPolygons->size - 1; i >= 0; --i)
    {
        polygon = convexPolygons->items[i];
        if (polygon->size != 0)
            continue;
        spArrayFloatArray_removeAt(convexPolygons, i);
        spArrayFloatArray_add(self->polygonPool, polygon);
        polygonIndices = convexPolygonsIndices->items[i];
        spArrayShortArray_removeAt(convexPolygonsIndices, i);
        spArrayShortArray_add(self->polygonIndicesPool, polygonIndices);
    }
    return convexPolygons;
}
