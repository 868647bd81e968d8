// Packing of glyph, decoration and colour vertices. Any thread.

#include "font/font_vertex.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "graphics/graphics_vertex.h"

// Turns glyphs and text decorations into quads of four FontGlyphVertex each, one quad per layer,
// and supplies the vertex declaration, index list and packed corner colours that go with them. For
// a glyph, WriteGlyphQuad works out how many border lines the layers in the mask cannot reach,
// shrinks the rectangle and its texture window by the same lines, and passes both to WriteQuad.
// That trim rests on the border maxima from FontMeasureGlyphBorder, which have to be measured
// before packing; without them the quad keeps its full size. Decorations build a band around a
// line instead and carry dash data in the layer mask. Shadow quads are packed in place first and
// then moved by the transformed shadow offset.
static_assert(sizeof(FontGlyphVertex) == 56, "the text vertex is 56 bytes");
// The streams declared below follow the member order and add up to the same 56 bytes (12 + 4 + 4 +
// 4 + 4 + 16 + 12), so moving or resizing a member means changing the streams too.
static_assert(offsetof(FontGlyphVertex, m_UV) == 12 && offsetof(FontGlyphVertex, m_FaceColor) == 16 &&
                  offsetof(FontGlyphVertex, m_SdfParams) == 28 && offsetof(FontGlyphVertex, m_LayerMask) == 44,
              "text vertex offsets");

dmGraphics::HVertexDeclaration FontCreateGlyphVertexDeclaration(dmGraphics::HContext context)
{
    dmGraphics::HVertexStreamDeclaration streams = dmGraphics::NewVertexStreamDeclaration(context);
    dmGraphics::AddVertexStream(streams, "position", 3, dmGraphics::TYPE_FLOAT, false);
    // The normalized flag has the 16-bit coordinates read back as 0 … 1, the inverse of the
    // scaling in Quantize; the colour bytes below work the same way.
    dmGraphics::AddVertexStream(streams, "texcoord0", 2, dmGraphics::TYPE_UNSIGNED_SHORT, true);
    dmGraphics::AddVertexStream(streams, "face_color", 4, dmGraphics::TYPE_UNSIGNED_BYTE, true);
    dmGraphics::AddVertexStream(streams, "outline_color", 4, dmGraphics::TYPE_UNSIGNED_BYTE, true);
    dmGraphics::AddVertexStream(streams, "shadow_color", 4, dmGraphics::TYPE_UNSIGNED_BYTE, true);
    dmGraphics::AddVertexStream(streams, "sdf_params", 4, dmGraphics::TYPE_FLOAT, false);
    dmGraphics::AddVertexStream(streams, "layer_mask", 3, dmGraphics::TYPE_FLOAT, false);
    dmGraphics::HVertexDeclaration declaration = dmGraphics::NewVertexDeclaration(context, streams, sizeof(FontGlyphVertex));
    dmGraphics::DeleteVertexStreamDeclaration(streams);
    return declaration;
}

namespace
{
    struct Vec2
    {
        float x;
        float y;
    };

    // Treats p as (x, y, 0, 1): the z column is skipped, the translation in m[12 … 14] is added,
    // and the bottom row is ignored, so no perspective divide takes place.
    void TransformPoint(const float* m, Vec2 p, float out[3])
    {
        for (int r = 0; r < 3; ++r)
            out[r] = m[r] * p.x + m[4 + r] * p.y + m[12 + r];
    }

    // Leaves the translation out because v is a difference between points; adding it would move a
    // shadow by the text's own position as well.
    void TransformOffset(const float* m, Vec2 v, float out[3])
    {
        for (int r = 0; r < 3; ++r)
            out[r] = m[r] * v.x + m[4 + r] * v.y;
    }

    // Coordinates outside the texture clamp to its edges.
    uint16_t Quantize(float texels, float scale)
    {
        // Rounds to the nearest step: texel 10 of a 512 texel side gives 10 × 65535 / 512 + 0.5 =
        // 1280.48, stored as 1280. The test on the next line is written as !(q > 0) so that NaN
        // also becomes 0, and both limits are applied before the cast, which is undefined for
        // values outside uint16_t.
        float q = texels * (scale * 65535.0f) + 0.5f;
        return !(q > 0.0f) ? 0 : (q >= 65535.0f ? 65535 : (uint16_t)q);
    }

    // Writes the four vertices of a quad from its corners v0, v1, v2, v3.
    void WriteQuad(FontGlyphVertex* out, const Vec2 corners[4], const uint16_t uv[4][2], const float* masks[4],
                   const FontVertexLayerParams& layers, const uint32_t* face_colors)
    {
        // Mask and face colour are taken per corner, so they interpolate across the quad; the
        // other colours and the distance-field parameters are the same at all four corners.
        for (uint32_t c = 0; c < FONT_QUAD_VERTEX_COUNT; ++c)
        {
            FontGlyphVertex& vertex = out[c];
            TransformPoint(layers.m_Transform, corners[c], vertex.m_Position);
            vertex.m_UV[0] = uv[c][0];
            vertex.m_UV[1] = uv[c][1];
            vertex.m_FaceColor = face_colors[c];
            vertex.m_OutlineColor = layers.m_OutlineColor;
            vertex.m_ShadowColor = layers.m_ShadowColor;
            memcpy(vertex.m_SdfParams, layers.m_SdfParams, sizeof(vertex.m_SdfParams));
            memcpy(vertex.m_LayerMask, masks[c], sizeof(vertex.m_LayerMask));
        }
    }

    // Works on positions that are already transformed, so the offset must have gone through
    // TransformOffset first.
    void ShiftQuad(FontGlyphVertex* quad, const float offset[3])
    {
        for (uint32_t v = 0; v < FONT_QUAD_VERTEX_COUNT; ++v)
            for (int i = 0; i < 3; ++i)
                quad[v].m_Position[i] += offset[i];
    }

    // Outline and shadow vertices are not checked since null is how a caller leaves those layers
    // out; the face quad is always written.
    void CheckLayers(const FontVertexLayerParams& layers)
    {
        dmAssertMsg(layers.m_Transform, "layers.m_Transform");
        dmAssertMsg(layers.m_LayerCount > 0 && layers.m_LayerCount <= FONT_GLYPH_MAX_LAYER_COUNT,
                    "layer_count > 0 && layer_count <= FONT_GLYPH_MAX_LAYER_COUNT");
        dmAssertMsg(layers.m_FaceColors, "face_colors");
        dmAssertMsg(layers.m_FaceVertices, "face_vertices");
    }

    // Gives the outline and shadow weights of the face's quad: 1 when that single quad has to draw
    // all the layers, 0 when the layers are split over quads of their own.
    float FaceOnly(const FontVertexLayerParams& layers)
    {
        return layers.m_LayerCount == 1 && !layers.m_SeparateLayers ? 1.0f : 0.0f;
    }
}

void FontMeasureGlyphBorder(const uint8_t* image, uint32_t width, uint32_t height, uint32_t channels,
                            uint8_t out[4 * FONT_GLYPH_TRIM_LINES])
{
    // 255 means "cannot be trimmed": FontGlyphFaceTrim compares against at most 254. An absent or
    // empty image therefore leaves every side untouched.
    memset(out, 0xFF, 4 * FONT_GLYPH_TRIM_LINES);
    if (!image || width == 0 || height == 0 || channels == 0)
        return;
    uint8_t line[4][FONT_GLYPH_TRIM_LINES];
    memset(line, 0, sizeof(line));
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = image + (size_t)y * width * channels;
        // The bound n < width keeps width - 1 - n from wrapping. In a narrow image the left and
        // right lines overlap, and a column then counts for both sides.
        for (uint32_t n = 0; n < FONT_GLYPH_TRIM_LINES && n < width; ++n)
        {
            const uint8_t left = row[(size_t)n * channels], right = row[(size_t)(width - 1 - n) * channels];
            line[FONT_GLYPH_SIDE_LEFT][n] = left > line[FONT_GLYPH_SIDE_LEFT][n] ? left : line[FONT_GLYPH_SIDE_LEFT][n];
            line[FONT_GLYPH_SIDE_RIGHT][n] = right > line[FONT_GLYPH_SIDE_RIGHT][n] ? right : line[FONT_GLYPH_SIDE_RIGHT][n];
        }
    }
    for (uint32_t n = 0; n < FONT_GLYPH_TRIM_LINES && n < height; ++n)
    {
        const uint8_t* top = image + (size_t)n * width * channels;
        const uint8_t* bottom = image + (size_t)(height - 1 - n) * width * channels;
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint8_t t = top[(size_t)x * channels], b = bottom[(size_t)x * channels];
            line[FONT_GLYPH_SIDE_TOP][n] = t > line[FONT_GLYPH_SIDE_TOP][n] ? t : line[FONT_GLYPH_SIDE_TOP][n];
            line[FONT_GLYPH_SIDE_BOTTOM][n] = b > line[FONT_GLYPH_SIDE_BOTTOM][n] ? b : line[FONT_GLYPH_SIDE_BOTTOM][n];
        }
    }
    // Lines past the image stay 255, so no quad gives them up.
    for (uint32_t side = 0; side < 4; ++side)
    {
        const uint32_t lines = side < FONT_GLYPH_SIDE_TOP ? width : height;
        // Turns the maxima of single lines into running maxima from the side inwards: lines of 0,
        // 0, 40, 12 are stored as 0, 0, 40, 40.
        uint8_t most = 0;
        for (uint32_t n = 0; n < FONT_GLYPH_TRIM_LINES && n < lines; ++n)
        {
            most = line[side][n] > most ? line[side][n] : most;
            out[side * FONT_GLYPH_TRIM_LINES + n] = most;
        }
    }
}

void FontGlyphFaceTrim(const uint8_t* border_max, const float sdf_params[4], uint32_t width, uint32_t height, uint32_t out[4])
{
    memset(out, 0, sizeof(uint32_t) * 4);
    // The program's face: with smoothing s > 0 (a distance field)
    // smoothstep(edge - s, edge + s, value), zero for values at or below
    // edge - s; without (a bitmap) the value itself, zero only for 0. A
    // texel byte b reads as b / 255; half a step of margin keeps the
    // comparison clear of rounding.
    const float smoothing = sdf_params[2];
    // With edge 0.5 and smoothing 0.1 this is 0.4 × 255 - 0.5 = 101.5, so bytes up to 101 count as
    // invisible. Without smoothing it is 0 and only zero bytes do.
    const float low = smoothing > 0.0f ? (sdf_params[0] - smoothing) * 255.0f - 0.5f : 0.0f;
    // A negative low means that even a zero byte shows, so nothing can go. The negated comparisons
    // also reject NaN, and the upper limit keeps the 255 of unmeasured lines from passing as
    // invisible.
    if (!border_max || !(low >= 0.0f) || !(low < 255.0f))
        return;
    // A pixel sampling bilinearly within n lines of a side mixes lines 0 … n
    // (and the cleared texels or glyph border beyond the image), so a side
    // gives up one line fewer than it has low lines.
    const uint32_t below = (uint32_t)low; // bytes at most this are invisible
    for (uint32_t side = 0; side < 4; ++side)
    {
        // With below at 101, a side holding 0, 0, 90, 120 has n = 3 low lines and gives up 2. The
        // result is at most FONT_GLYPH_TRIM_LINES - 1, which fits the bytes of the memo.
        uint32_t n = 0;
        while (n < FONT_GLYPH_TRIM_LINES && border_max[side * FONT_GLYPH_TRIM_LINES + n] <= below)
            ++n;
        out[side] = n > 0 ? n - 1 : 0;
    }
    // A glyph with no visible texel keeps its quad.
    if (out[FONT_GLYPH_SIDE_LEFT] + out[FONT_GLYPH_SIDE_RIGHT] >= width || out[FONT_GLYPH_SIDE_TOP] + out[FONT_GLYPH_SIDE_BOTTOM] >= height)
        memset(out, 0, sizeof(uint32_t) * 4);
}

namespace
{
    // The distance-field parameters whose edge is the lowest edge of the face
    // field (channel 0) that the quad of layer weights mask draws, for the
    // trim; false when a drawn layer reads another channel (a blurred shadow,
    // a bitmap's outline or shadow coverage). A quad of an outline or a
    // shadow alone draws it; the face's quad draws the others' terms only in
    // a visible colour, and leaves a hard shadow out.
    bool TrimParams(const FontVertexLayerParams& layers, const float mask[3], float out[4])
    {
        memcpy(out, layers.m_SdfParams, sizeof(float) * 4);
        const bool face = mask[0] != 0.0f;
        const float w = out[3];
        // On the face's quad a fully transparent outline adds nothing, so it must not hold the
        // trim back; on its own quad it counts whatever its colour.
        const bool outline = mask[1] != 0.0f && (!face || (layers.m_OutlineColor >> 24) != 0);
        const bool shadow = mask[2] != 0.0f && (!face || ((layers.m_ShadowColor >> 24) != 0 && w < 1.0f));
        if (!outline && !shadow)
            return true;
        // Without smoothing the outline and shadow do not come from the face field, and a shadow
        // edge below 1.0 marks a blurred one, so border maxima of channel 0 say nothing about
        // their reach.
        if (!(out[2] > 0.0f) || (shadow && w < 1.0f))
            return false;
        // A lower edge reaches further out, so the minimum over the drawn layers is the one that
        // cuts off none of them. Without a face the search starts at 1.0, and the face's own edge
        // does not limit the quad.
        float edge = face ? out[0] : 1.0f;
        if (outline)
            edge = fminf(edge, out[1]);
        // A hard shadow: the face's edge (1.0) or 0.5 × edge + 1.5.
        if (shadow)
            edge = fminf(edge, w > 1.25f ? 2.0f * w - 3.0f : out[0]);
        // Stored last because the shadow case above still reads the face's edge from out[0]. A
        // shadow value of 1.75, for example, stands for the edge 2 × 1.75 - 3 = 0.5.
        out[0] = edge;
        return true;
    }

    // FontGlyphFaceTrim of the glyph's image, from the memo when it was
    // worked out for the same edge and smoothing.
    void FaceTrim(const FontGlyphVertexParams& p, const float sdf_params[4], uint32_t trim[4])
    {
        // The memo is written through the const parameters and without a lock, so calls that share
        // one must not overlap.
        FontGlyphFaceTrimMemo* memo = p.m_FaceTrimMemo;
        for (uint32_t i = 0; memo && i < FONT_GLYPH_TRIM_MEMO_ENTRIES; ++i)
        {
            const FontGlyphFaceTrimMemo::Entry& e = memo->m_Entries[i];
            // Edge and smoothing are a sufficient key because FontGlyphFaceTrim reads no other
            // parameter, and border and size belong to the glyph image. Exact comparison is
            // enough: a near miss only costs a new calculation.
            if ((memo->m_Valid >> i & 1) && e.m_Edge == sdf_params[0] && e.m_Smoothing == sdf_params[2])
            {
                for (int side = 0; side < 4; ++side)
                    trim[side] = e.m_Trim[side];
                return;
            }
        }
        FontGlyphFaceTrim(p.m_FaceBorderMax, sdf_params, p.m_Glyph->m_BitmapWidth, p.m_Glyph->m_BitmapHeight, trim);
        if (!memo)
            return;
        // Entries are replaced in turn, so with two of them the face and outline edges of one
        // glyph can both stay cached while its layers are packed alternately.
        const uint32_t at = memo->m_Next % FONT_GLYPH_TRIM_MEMO_ENTRIES;
        FontGlyphFaceTrimMemo::Entry& e = memo->m_Entries[at];
        e.m_Edge = sdf_params[0];
        e.m_Smoothing = sdf_params[2];
        for (int side = 0; side < 4; ++side)
            e.m_Trim[side] = (uint8_t)trim[side];
        memo->m_Valid |= (uint8_t)(1u << at);
        memo->m_Next = (uint8_t)((at + 1) % FONT_GLYPH_TRIM_MEMO_ENTRIES);
    }
}

namespace
{
    // The quad of a glyph with layer weights mask, over its image less the
    // border lines that none of the layers it draws can reach, its texture
    // coordinates moved by the same texels.
    void WriteGlyphQuad(const FontGlyphVertexParams& p, const FontVertexLayerParams& layers, const float mask[3], FontGlyphVertex* out)
    {
        const FontGlyph* glyph = p.m_Glyph;
        const float b = p.m_UseBitmapWidth ? (float)glyph->m_BitmapWidth : glyph->m_Width;
        // The extra width when the quad spans the bitmap rather than the glyph; half of it goes to
        // the left. A bitmap of 24 for a glyph of 20 starts 2 × scale further left.
        const float w = b - glyph->m_Width;
        uint32_t trim[4] = {0, 0, 0, 0};
        float trim_params[4];
        // Trimming counts whole image lines, so it needs a quad that covers the image one texel to
        // one unit in both directions. TrimParams comes last as it fills trim_params, which are
        // used only if it returns true.
        if (p.m_FaceBorderMax && b == (float)glyph->m_BitmapWidth && glyph->m_Ascent + glyph->m_Descent == (float)glyph->m_BitmapHeight &&
            TrimParams(layers, mask, trim_params))
            FaceTrim(p, trim_params, trim);
        const float x0 = p.m_X - p.m_Scale * w / 2.0f + p.m_Scale * (glyph->m_LeftBearing + (float)trim[FONT_GLYPH_SIDE_LEFT]);
        // Positions grow upwards from the baseline, so y0 is the lower edge and lines trimmed at
        // the bottom raise it.
        const float y0 = p.m_Y - p.m_Scale * (glyph->m_Descent - (float)trim[FONT_GLYPH_SIDE_BOTTOM]);
        // Each trimmed texel takes one scale unit off the quad: b = 20 with 1 and 2 lines trimmed
        // at scale 2 gives 34 instead of 40.
        const float width = p.m_Scale * (b - (float)(trim[FONT_GLYPH_SIDE_LEFT] + trim[FONT_GLYPH_SIDE_RIGHT]));
        const float height =
            p.m_Scale * (glyph->m_Ascent + glyph->m_Descent - (float)(trim[FONT_GLYPH_SIDE_TOP] + trim[FONT_GLYPH_SIDE_BOTTOM]));
        const Vec2 corners[4] = {{x0, y0}, {x0 + width, y0}, {x0, y0 + height}, {x0 + width, y0 + height}};

        const uint32_t u0 = p.m_CellX + p.m_CellPadding + trim[FONT_GLYPH_SIDE_LEFT];
        const uint32_t u1 = p.m_CellX + p.m_CellPadding + (uint32_t)b - trim[FONT_GLYPH_SIDE_RIGHT];
        const uint32_t baseline = p.m_CellBaseline + p.m_CellY + p.m_CellPadding;
        // Texture rows grow downwards, so the descent is added here and the ascent subtracted for
        // the top: baseline 30, ascent 12 and descent 4 span rows 18 to 34. Signed 64-bit
        // arithmetic lets a top above the texture go negative, which Quantize clamps to 0, where
        // unsigned values would wrap to the far edge.
        const int64_t v_bottom = (int64_t)baseline + (int64_t)glyph->m_Descent - (int64_t)trim[FONT_GLYPH_SIDE_BOTTOM];
        const int64_t v_top = (int64_t)baseline - (int64_t)glyph->m_Ascent + (int64_t)trim[FONT_GLYPH_SIDE_TOP];
        // v0 and v1 form the lower edge of the quad and so take v_bottom; this order has to match
        // corners above.
        const uint16_t uv[4][2] = {{Quantize((float)u0, p.m_TextureScaleU), Quantize((float)v_bottom, p.m_TextureScaleV)},
                                   {Quantize((float)u1, p.m_TextureScaleU), Quantize((float)v_bottom, p.m_TextureScaleV)},
                                   {Quantize((float)u0, p.m_TextureScaleU), Quantize((float)v_top, p.m_TextureScaleV)},
                                   {Quantize((float)u1, p.m_TextureScaleU), Quantize((float)v_top, p.m_TextureScaleV)}};
        const float* masks[4] = {mask, mask, mask, mask};
        WriteQuad(out, corners, uv, masks, layers, layers.m_FaceColors);
    }
}

void FontPackGlyphVertices(const FontGlyphVertexParams& p, const FontVertexLayerParams& layers)
{
    CheckLayers(layers);
    dmAssertMsg(p.m_Glyph->m_BitmapWidth != 0, "glyph->m_Bitmap.m_Width != 0");
    const float r = FaceOnly(layers);
    const float face_mask[3] = {1.0f, r, r};
    // Each layer gets its own call because its mask decides the trim, so the quads of one glyph
    // may differ in size and texture window.
    WriteGlyphQuad(p, layers, face_mask, layers.m_FaceVertices);
    if (layers.m_OutlineVertices)
    {
        static const float outline_mask[3] = {0.0f, 1.0f, 0.0f};
        WriteGlyphQuad(p, layers, outline_mask, layers.m_OutlineVertices);
    }
    if (layers.m_ShadowVertices)
    {
        static const float shadow_mask[3] = {0.0f, 0.0f, 1.0f};
        WriteGlyphQuad(p, layers, shadow_mask, layers.m_ShadowVertices);
        float offset[3];
        // Applied after packing, so the shadow keeps the texture window of its unshifted glyph.
        TransformOffset(layers.m_Transform, Vec2{layers.m_ShadowOffset[0], layers.m_ShadowOffset[1]}, offset);
        ShiftQuad(layers.m_ShadowVertices, offset);
    }
}

namespace
{
    // A band of half-thickness h around start → end, as corners v0, v1, v2, v3.
    void Band(Vec2 start, Vec2 end, float half, Vec2 out[4])
    {
        // (d.y, -d.x) × h is perpendicular to the line and as long as half. From (0, 0) to (10, 0)
        // with half 1, h is 0.1 and the corners are (0, -1), (10, -1), (0, 1), (10, 1). A line of
        // zero length gets h = 0 and collapses to one point, which covers no pixels.
        Vec2 d = {end.x - start.x, end.y - start.y};
        float length = sqrtf(d.x * d.x + d.y * d.y);
        float h = length > 0.0f ? half / length : 0.0f;
        out[0] = {start.x + d.y * h, start.y - d.x * h};
        out[1] = {out[0].x + d.x, out[0].y + d.y};
        out[2] = {out[0].x - 2.0f * d.y * h, out[0].y + 2.0f * d.x * h};
        out[3] = {out[1].x + (out[2].x - out[0].x), out[1].y + (out[2].y - out[0].y)};
    }
}

void FontPackDecorationVertices(const FontDecorationVertexParams& p, const FontVertexLayerParams& layers)
{
    CheckLayers(layers);
    const Vec2 start = {p.m_StartX, p.m_StartY}, end = {p.m_EndX, p.m_EndY};
    Vec2 corners[4];
    Band(start, end, p.m_Thickness / 2.0f, corners);
    // All four corners share one coordinate, already in 0 … 1, so the whole band samples a single
    // spot of the texture.
    const uint16_t u = Quantize(p.m_U, 1.0f), v = Quantize(p.m_V, 1.0f);
    const uint16_t uv[4][2] = {{u, v}, {u, v}, {u, v}, {u, v}};
    const float f = p.m_DashFraction;
    const bool dashed = f > 0.0f;
    const float r = FaceOnly(layers);
    // Start side: v0, v2; end side: v1, v3.
    const float face_start[3] = {1.0f, dashed ? p.m_DashStart : r, dashed ? -f : r};
    const float face_end[3] = {1.0f, dashed ? p.m_DashEnd : r, dashed ? -f : r};
    const float* face_masks[4] = {face_start, face_end, face_start, face_end};
    WriteQuad(layers.m_FaceVertices, corners, uv, face_masks, layers, layers.m_FaceColors);

    if (layers.m_OutlineVertices)
    {
        const float dx = end.x - start.x, dy = end.y - start.y, length = sqrtf(dx * dx + dy * dy);
        const float W = p.m_OutlineWidth;
        const Vec2 unit = length > 0.0f ? Vec2{dx / length, dy / length} : Vec2{0.0f, 0.0f};
        Vec2 outline[4];
        // Moves both ends out by W along the line and widens the band by W on each side, so the
        // outline surrounds the face on all four sides.
        Band(Vec2{start.x - unit.x * W, start.y - unit.y * W}, Vec2{end.x + unit.x * W, end.y + unit.y * W}, p.m_Thickness / 2.0f + W,
             outline);
        // Dash units per unit of length, used to extend the dash positions over the longer band so
        // that its dashes stay in line with the face's. For length 100, dashes 0 to 10 and W = 2,
        // k is 0.1 and the outline runs from -0.2 to 10.2.
        const float k = length > 0.0f ? (p.m_DashEnd - p.m_DashStart) / length : 0.0f;
        const float outline_start[3] = {dashed ? 2.0f : 0.0f, dashed ? p.m_DashStart - W * k : 1.0f, dashed ? -f : 0.0f};
        const float outline_end[3] = {dashed ? 2.0f : 0.0f, dashed ? p.m_DashEnd + W * k : 1.0f, dashed ? -f : 0.0f};
        const float* masks[4] = {outline_start, outline_end, outline_start, outline_end};
        WriteQuad(layers.m_OutlineVertices, outline, uv, masks, layers, layers.m_FaceColors);
    }
    if (layers.m_ShadowVertices)
    {
        const float shadow_start[3] = {dashed ? 3.0f : 0.0f, dashed ? p.m_DashStart : 0.0f, dashed ? -f : 1.0f};
        const float shadow_end[3] = {dashed ? 3.0f : 0.0f, dashed ? p.m_DashEnd : 0.0f, dashed ? -f : 1.0f};
        const float* masks[4] = {shadow_start, shadow_end, shadow_start, shadow_end};
        // Uses the face's corners unchanged; only the shift below sets the shadow apart.
        WriteQuad(layers.m_ShadowVertices, corners, uv, masks, layers, layers.m_FaceColors);
        float offset[3];
        TransformOffset(layers.m_Transform, Vec2{layers.m_ShadowOffset[0], layers.m_ShadowOffset[1]}, offset);
        ShiftQuad(layers.m_ShadowVertices, offset);
    }
}

void FontWriteQuadIndices(void* out, uint32_t quad_count, uint32_t index_size)
{
    // 16-bit indices reach 65535, the last vertex of quad 16384; one more quad would wrap round to
    // the first vertices.
    dmAssertMsg(index_size == 4 || (index_size == 2 && quad_count <= 65536 / FONT_QUAD_VERTEX_COUNT),
                "index_size is 4, or 2 for at most 65536 vertices");
    static const uint32_t CORNER_OF_INDEX[FONT_QUAD_INDEX_COUNT] = {0, 1, 2, 2, 1, 3};
    uint16_t* out16 = (uint16_t*)out;
    uint32_t* out32 = (uint32_t*)out;
    for (uint32_t q = 0; q < quad_count; ++q)
        for (uint32_t i = 0; i < FONT_QUAD_INDEX_COUNT; ++i)
        {
            // Quad 1 gives 4, 5, 6, 6, 5, 7. Both triangles wind the same way, so face culling
            // treats the halves of a quad alike.
            const uint32_t index = q * FONT_QUAD_VERTEX_COUNT + CORNER_OF_INDEX[i];
            if (index_size == 2)
                out16[q * FONT_QUAD_INDEX_COUNT + i] = (uint16_t)index;
            else
                out32[q * FONT_QUAD_INDEX_COUNT + i] = index;
        }
}

void FontPackGlyphFaceColors(const TextGlyphFaceColors& colors, uint32_t out[4])
{
    for (int c = 0; c < 4; ++c)
    {
        uint32_t packed = 0;
        for (int i = 0; i < 4; ++i)
        {
            float v = colors.m_Colors[c][i];
            // A value above 1 would spill into the next channel's byte when shifted; NaN fails the
            // first test and becomes 0.
            v = !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v);
            // The cast truncates, so 0.5 becomes 127. The colour (1, 0.5, 0, 1) packs to
            // 0xFF007FFF, with red in the lowest byte.
            packed |= (uint32_t)(v * 255.0f) << (8 * i);
        }
        out[c] = packed;
    }
}
