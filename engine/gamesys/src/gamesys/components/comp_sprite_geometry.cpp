// Sprite quad, trimmed and slice-9 geometry. Main thread.

#include "gamesys/components/comp_sprite_geometry.h"

#include <math.h>
#include <string.h>

#include "gamesys/components/comp_sprite_private.h"

namespace dmGameSystem
{
    using dmGameSystemDDF::SpriteGeometry;
    using dmGameSystemDDF::TextureSet;

    // Turns a sprite's current animation frame into positions, texture coordinates and indices in
    // the caller's SpriteVertices scratch. GetSpriteFrame resolves the set, animation and frame
    // for a texture slot, and the three Make functions build on it: they call Resize first, then
    // fill positions once and coordinates slot by slot. A frame's corners are eight floats, c0 to
    // c3, for the bottom-left, top-left, top-right and bottom-right of the picture. Flips reorder
    // the texture coordinates of the quad and the grid, but mirror the positions of the polygon.
    // The scratch holds one sprite, so it must be used before the next Make call.
    SpriteFrame GetSpriteFrame(const SpriteComponent& c, uint32_t slot)
    {
        SpriteFrame f = {GetTextureSet(&c, slot), 0, SPRITE_NO_FRAME};
        if (!f.m_Set)
            return f;
        const TextureSet* ts = f.m_Set->m_TextureSet;
        // An id unknown to this set falls back to the set's first animation. A set without
        // animations returns with the frame still SPRITE_NO_FRAME.
        const uint32_t* index = f.m_Set->m_AnimationIds.Get(c.m_CurrentAnimation);
        if (index)
            f.m_Animation = &ts->m_Animations.m_Data[*index];
        else if (ts->m_Animations.m_ArrayCount)
            f.m_Animation = &ts->m_Animations.m_Data[0];
        else
            return f;
        // The cursor can run past this set's animation, which may be shorter than another slot's,
        // so it stays on the last index. With start 10, end 14 and cursor 6, index 16 becomes 13.
        uint32_t slot_index = f.m_Animation->m_Start + c.m_CurrentAnimationFrame;
        if (slot_index >= f.m_Animation->m_End)
            slot_index = f.m_Animation->m_End - 1;
        uint32_t frame = ts->m_FrameIndices.m_Data[slot_index]; // within the frames: checked at load
        if (slot > 0)
        {
            // Later slots show the frame of the same source image, found as
            // slot 0's is: by the animation's id, which a reload of the first
            // set keeps meaningful where an index into it is not.
            const SpriteFrame first = GetSpriteFrame(c, 0);
            // The call for slot 0 skips this branch, so the recursion is one level deep. An
            // unresolved first frame is 0xFFFFFFFF and fails the bounds test below, which leaves
            // this slot without a frame too.
            const TextureSet* fs = first.m_Set ? first.m_Set->m_TextureSet : 0;
            const uint32_t* match = fs && first.m_Frame < fs->m_ImageNameHashes.m_ArrayCount
                                        ? f.m_Set->m_FrameIds.Get(fs->m_ImageNameHashes.m_Data[first.m_Frame])
                                        : 0;
            frame = match ? *match : SPRITE_NO_FRAME;
        }
        // A frame's corners take 32 bytes, so frame 3 needs at least 128 bytes of coordinates. The
        // marker is tested first because adding one to it would wrap to 0 and pass.
        if (frame != SPRITE_NO_FRAME && (uint64_t)(frame + 1) * 8 * sizeof(float) <= ts->m_TexCoords.m_Count)
            f.m_Frame = frame;
        return f;
    }

    static const SpriteGeometry* FrameGeometry(const SpriteFrame& f)
    {
        // A null set is covered by the first test, since GetSpriteFrame then leaves
        // SPRITE_NO_FRAME and the set is not dereferenced.
        if (f.m_Frame == SPRITE_NO_FRAME || f.m_Frame >= f.m_Set->m_TextureSet->m_Geometries.m_ArrayCount)
            return 0;
        return &f.m_Set->m_TextureSet->m_Geometries.m_Data[f.m_Frame];
    }

    const SpriteGeometry* GetTrimmedGeometry(const SpriteComponent& c)
    {
        const SpriteGeometry* g = FrameGeometry(GetSpriteFrame(c, 0));
        // Vertices are stored as x, y pairs, so two values make one vertex.
        return g && g->m_TrimMode != 0 && g->m_Vertices.m_ArrayCount >= 2 ? g : 0;
    }

    static const float* FrameCorners(const SpriteFrame& f)
    {
        // The frame must be a real one: the offset is not checked here, so callers test for
        // SPRITE_NO_FRAME or hold a geometry of the frame first.
        return (const float*)f.m_Set->m_TextureSet->m_TexCoords.m_Data + f.m_Frame * 8;
    }

    // Whether v grows down the picture (this packer's atlases store frames
    // top down): the top-left corner above the bottom-left one, or for a
    // rotated frame v growing along the picture's x axis.
    static bool RunsTopDown(const float* k)
    {
        // In an upright frame c0 and c1 share u, and c1 and c2 share v. When neither pair matches,
        // the frame lies on its side.
        const bool rotated = !(k[0] == k[2] || k[3] == k[5]);
        return rotated ? k[7] > k[1] : k[3] < k[1];
    }

    // The animation's flip XOR the sprite's.
    static bool FlipH(const SpriteComponent& c, const SpriteFrame& f)
    {
        return ((f.m_Animation && f.m_Animation->m_FlipHorizontal) != 0) ^ ((c.m_Flags & SPRITE_FLIP_HORIZONTAL) != 0);
    }

    static bool FlipV(const SpriteComponent& c, const SpriteFrame& f)
    {
        return ((f.m_Animation && f.m_Animation->m_FlipVertical) != 0) ^ ((c.m_Flags & SPRITE_FLIP_VERTICAL) != 0);
    }

    // Corners of a frame for the quad's vertices, by flip mask (h | v << 1).
    static const uint8_t QUAD_CORNERS[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};
    static const float UNIT_TEX_COORDS[8] = {0, 0, 0, 1, 1, 1, 1, 0};

    void QuadTexCoords(const SpriteComponent& c, uint32_t slot, float out[8])
    {
        const SpriteFrame f = GetSpriteFrame(c, slot);
        if (!f.m_Set)
        {
            memcpy(out, UNIT_TEX_COORDS, sizeof(UNIT_TEX_COORDS));
            return;
        }
        // A set without the frame collapses the coordinates to one point, while a missing set
        // above gives the unit square.
        if (f.m_Frame == SPRITE_NO_FRAME)
        {
            memset(out, 0, 8 * sizeof(float));
            return;
        }
        const float* corners = FrameCorners(f);
        // A horizontal flip alone gives mask 1 and order 3, 2, 1, 0, so the bottom-left vertex
        // takes the bottom-right corner. Positions and winding stay as they are.
        const uint8_t* order = QUAD_CORNERS[FlipH(c, f) | FlipV(c, f) << 1];
        for (uint32_t v = 0; v < 4; ++v)
        {
            out[2 * v] = corners[2 * order[v]];
            out[2 * v + 1] = corners[2 * order[v] + 1];
        }
    }

    // Sizes the scratch for one sprite and keeps larger allocations from earlier ones. Old
    // contents are not cleared, so callers must fill the whole range; m_World is only sized here
    // and is filled when drawing.
    static void Resize(SpriteVertices* out, uint32_t vertices, uint32_t indices, uint32_t slots)
    {
        out->m_VertexCount = vertices;
        out->m_SlotCount = slots;
        if (out->m_Local.Capacity() < vertices * 4)
        {
            out->m_Local.SetCapacity(vertices * 4);
            out->m_World.SetCapacity(vertices * 4);
        }
        out->m_Local.SetSize(vertices * 4);
        out->m_World.SetSize(vertices * 4);
        for (uint32_t i = 0; i < slots; ++i)
        {
            // Tested per slot, since earlier sprites with fewer slots leave the later arrays
            // smaller.
            if (out->m_TexCoords[i].Capacity() < vertices * 2)
                out->m_TexCoords[i].SetCapacity(vertices * 2);
            out->m_TexCoords[i].SetSize(vertices * 2);
        }
        if (out->m_Indices.Capacity() < indices)
            out->m_Indices.SetCapacity(indices);
        out->m_Indices.SetSize(indices);
    }

    static void SetLocal(SpriteVertices* out, uint32_t v, float x, float y)
    {
        float* p = &out->m_Local[4 * v];
        p[0] = x;
        p[1] = y;
        p[2] = 0.0f;
        p[3] = 1.0f;
    }

    static uint32_t SlotCount(const SpriteComponent& c)
    {
        // A sprite without textures still gets coordinates for one slot.
        return c.m_TextureCount ? c.m_TextureCount : 1;
    }

    void MakeQuadVertices(const SpriteComponent& c, SpriteVertices* out)
    {
        // Two counter-clockwise triangles with y pointing up, over vertices ordered bottom-left,
        // top-left, top-right, bottom-right.
        static const uint32_t QUAD[6] = {0, 3, 2, 0, 2, 1};
        static const float CORNERS[4][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}};
        const uint32_t slots = SlotCount(c);
        Resize(out, 4, 6, slots);
        const float px = c.m_Pivot[0], py = c.m_Pivot[1];
        const float sx = c.m_Size.getX(), sy = c.m_Size.getY();
        // The pivot is a fraction of the size, measured from the centre. Size 64 by 32 with pivot
        // (0.5, 0) gives x from -64 to 0 and y from -16 to 16.
        for (uint32_t v = 0; v < 4; ++v)
            SetLocal(out, v, (CORNERS[v][0] - px) * sx, (CORNERS[v][1] - py) * sy);
        for (uint32_t i = 0; i < slots; ++i)
            QuadTexCoords(c, i, out->m_TexCoords[i].Begin());
        memcpy(out->m_Indices.Begin(), QUAD, sizeof(QUAD));
    }

    static void Reverse4(float v[4])
    {
        float t = v[0]; v[0] = v[3]; v[3] = t;
        t = v[1]; v[1] = v[2]; v[2] = t;
    }

    // From edge a to edge b with the insets stepped inwards, whichever way
    // the frame runs in the texture.
    static void InsetEdges(float a, float b, float near, float far, float out[4])
    {
        // From 0.5 to 0.25 with insets 0.0625 and 0.03125, the lines are 0.5, 0.4375, 0.28125 and
        // 0.25.
        const float dir = b >= a ? 1.0f : -1.0f;
        out[0] = a;
        out[1] = a + dir * near;
        out[2] = b - dir * far;
        out[3] = b;
    }

    // Texture coordinates of the 4 by 4 grid for one slot, row 0 at the bottom.
    static void Slice9TexCoords(const SpriteComponent& c, const SpriteFrame& f, float* out)
    {
        if (f.m_Frame == SPRITE_NO_FRAME)
        {
            memset(out, 0, 32 * sizeof(float));
            return;
        }
        const float left = c.m_Slice9.getX(), top = c.m_Slice9.getY(), right = c.m_Slice9.getZ(), bottom = c.m_Slice9.getW();
        const float W = (float)f.m_Set->m_TextureSet->m_Width, H = (float)f.m_Set->m_TextureSet->m_Height;
        const float* k = FrameCorners(f);
        const float u0 = k[0], v0 = k[1], u1 = k[2], v1 = k[3], u2 = k[4], v2 = k[5];
        const bool rotated = !(u0 == u1 || v1 == v2);
        float cols[4], rows[4]; // along the picture's x and y axes
        if (!rotated)
        {
            InsetEdges(u0, u2, left / W, right / W, cols);
            InsetEdges(v0, v1, bottom / H, top / H, rows);
        }
        else
        {
            // On a rotated frame the picture's x axis runs along v and its y axis along u, so the
            // divisors trade places and the pair is swapped again when written.
            InsetEdges(v0, v2, left / H, right / H, cols);
            InsetEdges(u0, u1, bottom / W, top / W, rows);
        }
        // MakeSlice9Vertices swaps the insets of the positions for the same flip. The two must
        // stay paired, or a border would be stretched to the width of the opposite one.
        if (FlipH(c, f))
            Reverse4(cols);
        if (FlipV(c, f))
            Reverse4(rows);
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t col = 0; col < 4; ++col)
            {
                float* uv = out + 2 * (4 * r + col);
                uv[0] = rotated ? rows[r] : cols[col];
                uv[1] = rotated ? cols[col] : rows[r];
            }
    }

    void MakeSlice9Vertices(const SpriteComponent& c, SpriteVertices* out)
    {
        const uint32_t slots = SlotCount(c);
        Resize(out, SPRITE_SLICE9_VERTEX_COUNT, SPRITE_SLICE9_INDEX_COUNT, slots);
        const float left = c.m_Slice9.getX(), top = c.m_Slice9.getY(), right = c.m_Slice9.getZ(), bottom = c.m_Slice9.getW();
        const float sx = c.m_Size.getX(), sy = c.m_Size.getY();
        // A size of 0.001 or less gets a zero reciprocal, which avoids a division by zero and puts
        // the inset lines on the outer edges.
        const float rx = sx > 0.001f ? 1.0f / sx : 0.0f, ry = sy > 0.001f ? 1.0f / sy : 0.0f;
        const SpriteFrame first = GetSpriteFrame(c, 0);
        const bool fh = FlipH(c, first), fv = FlipV(c, first);
        // Grid lines as fractions of the size. Width 100, left 10 and right 20 give 0, 0.1, 0.8
        // and 1, so with a zero pivot x is -50, -40, 30 and 50.
        const float xs[4] = {0.0f, rx * (fh ? right : left), 1.0f - rx * (fh ? left : right), 1.0f};
        const float ys[4] = {0.0f, ry * (fv ? top : bottom), 1.0f - ry * (fv ? bottom : top), 1.0f};
        // Whole units, so the outer edges do not depend on fractions of the size.
        const float Sx = truncf(sx), Sy = truncf(sy);
        const float px = c.m_Pivot[0], py = c.m_Pivot[1];
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t col = 0; col < 4; ++col)
                SetLocal(out, 4 * r + col, (xs[col] - 0.5f - px) * Sx, (ys[r] - 0.5f - py) * Sy);
        // The slot loop below runs zero times without textures, so the one slot that Resize sized
        // is filled here.
        if (!c.m_TextureCount)
        {
            const float cols[4] = {0.0f, rx * left, 1.0f - rx * right, 1.0f};
            const float rows[4] = {0.0f, ry * top, 1.0f - ry * bottom, 1.0f};
            float* uv = out->m_TexCoords[0].Begin();
            for (uint32_t r = 0; r < 4; ++r)
                for (uint32_t col = 0; col < 4; ++col)
                {
                    uv[2 * (4 * r + col)] = cols[col];
                    uv[2 * (4 * r + col) + 1] = rows[r];
                }
        }
        for (uint32_t i = 0; i < c.m_TextureCount; ++i)
            Slice9TexCoords(c, i == 0 ? first : GetSpriteFrame(c, i), out->m_TexCoords[i].Begin());
        uint32_t* index = out->m_Indices.Begin();
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t col = 0; col < 3; ++col)
            {
                // The cell's bottom-left vertex, with k + 4 above it. The first cell writes 0, 1,
                // 4, 4, 1, 5, the last has k = 10 and ends at 15, and nine cells make the 54
                // indices.
                const uint32_t k = 4 * r + col;
                const uint32_t cell[6] = {k, k + 1, k + 4, k + 4, k + 1, k + 5};
                memcpy(index, cell, sizeof(cell));
                index += 6;
            }
    }

    void MakePolygonVertices(const SpriteComponent& c, const SpriteGeometry& geometry, SpriteVertices* out)
    {
        const uint32_t slots = SlotCount(c);
        const uint32_t n = geometry.m_Vertices.m_ArrayCount / 2;
        Resize(out, n, geometry.m_Indices.m_ArrayCount, slots);
        const SpriteFrame first = GetSpriteFrame(c, 0);
        const bool anim_h = first.m_Animation && first.m_Animation->m_FlipHorizontal;
        const bool anim_v = first.m_Animation && first.m_Animation->m_FlipVertical;
        const bool own_h = (c.m_Flags & SPRITE_FLIP_HORIZONTAL) != 0, own_v = (c.m_Flags & SPRITE_FLIP_VERTICAL) != 0;
        // An odd number of flips reverses the order, keeping the winding.
        const bool reverse = (anim_h + anim_v + own_h + own_v) & 1;
        // Equal flips cancel to 1. The pivot is subtracted before the mirroring, so the outline
        // turns over about the pivot.
        const float mx = own_h != anim_h ? -1.0f : 1.0f, my = own_v != anim_v ? -1.0f : 1.0f;
        const float px = c.m_Pivot[0], py = c.m_Pivot[1];
        const float sx = c.m_Size.getX(), sy = c.m_Size.getY();
        const float* src = geometry.m_Vertices.m_Data;
        for (uint32_t k = 0; k < n; ++k)
        {
            // With four vertices reversed, vertex 0 reads source vertex 3. The texture loop below
            // must pick its source the same way, or positions and coordinates would come apart.
            const float* p = src + 2 * (reverse ? n - 1 - k : k);
            SetLocal(out, k, (p[0] - px) * mx * sx, (p[1] - py) * my * sy);
        }
        for (uint32_t i = 0; i < slots; ++i)
        {
            // Slot 0's outline is mapped through each slot's own frame centre and size, so the
            // sets may place the image differently.
            const SpriteFrame f = i == 0 ? first : GetSpriteFrame(c, i);
            const SpriteGeometry* g = f.m_Set ? FrameGeometry(f) : 0;
            float* uv = out->m_TexCoords[i].Begin();
            if (!g)
            {
                memset(uv, 0, n * 2 * sizeof(float));
                continue;
            }
            const float W = (float)f.m_Set->m_TextureSet->m_Width, H = (float)f.m_Set->m_TextureSet->m_Height;
            const float gw = (float)g->m_Width, gh = (float)g->m_Height;
            const bool top_down = RunsTopDown(FrameCorners(f));
            for (uint32_t k = 0; k < n; ++k)
            {
                const float* p = src + 2 * (reverse ? n - 1 - k : k);
                // Geometry rows count down from the top of the atlas.
                const float row = (g->m_Rotated ? p[0] * gw + g->m_CenterY : -p[1] * gh + g->m_CenterY) / H;
                // With p[0] = 0.5, width 64, centre 100 and a texture 256 wide, u is (32 + 100) /
                // 256 = 0.515625. The point is not mirrored here, because the positions already
                // carry the flip.
                uv[2 * k] = g->m_Rotated ? (p[1] * gh + g->m_CenterX) / W : (p[0] * gw + g->m_CenterX) / W;
                uv[2 * k + 1] = top_down ? row : 1.0f - row;
            }
        }
        memcpy(out->m_Indices.Begin(), geometry.m_Indices.m_Data, geometry.m_Indices.m_ArrayCount * sizeof(uint32_t));
    }
}
