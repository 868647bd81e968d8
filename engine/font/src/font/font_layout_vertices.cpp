// Vertices of one draw of a laid-out text: glyph layers, decorations, objects. Main thread.

#include "font/font_layout_vertices.h"

#include <math.h>
#include <string.h>

#include "font/text_layout_private.h"

namespace
{
    // Turns a laid-out text into one vertex array holding shadow quads, then outline quads, then
    // faces. FontGetLayoutVertexMetrics runs first and counts the quads that fit the capacity;
    // FontCreateLayoutVertices then takes those counts, with the same config and layout, and fills
    // the three sections through the cursors in Writer. GlyphLayers decides the layers in both
    // passes, which keeps the counted and written quads in step. Within the face section, glyphs
    // and object boxes come in line order and decorations follow.
    const uint32_t OUTLINE_BITS = TEXT_STYLE_OUTLINE_COLOR | TEXT_STYLE_OUTLINE_WIDTH | TEXT_STYLE_OUTLINE_ALPHA;
    const uint32_t SHADOW_BITS =
        TEXT_STYLE_SHADOW_COLOR | TEXT_STYLE_SHADOW_X | TEXT_STYLE_SHADOW_Y | TEXT_STYLE_SHADOW_BLUR | TEXT_STYLE_SHADOW_ALPHA;

    // Unstyled text takes its extra layers straight from the mask. In styled text a glyph gets an
    // outline or shadow only when its own style sets one of the matching flags, so plain runs cost
    // a single quad.
    uint8_t GlyphLayers(const FontLayoutVertexConfig& config, uint16_t style_index)
    {
        const TextLayout* layout = config.m_Layout;
        uint8_t layers = FONT_LAYER_FACE;
        if (!layout->m_HasStyles)
            layers |= config.m_LayerMask & (FONT_LAYER_OUTLINE | FONT_LAYER_SHADOW);
        else if (!config.m_PlainStyledLayers && style_index < layout->m_Styles.Size())
        {
            const TextRenderStyle& s = layout->m_Styles[style_index];
            // An explicit width of zero or less switches the outline off even if the style also
            // sets an outline colour.
            const bool width_off = (s.m_Flags & TEXT_STYLE_OUTLINE_WIDTH) && s.m_OutlineWidth <= 0.0f;
            if (config.m_OutlineWidth > 0.0f && (s.m_Flags & OUTLINE_BITS) && !width_off)
                layers |= FONT_LAYER_OUTLINE;
            if (s.m_Flags & SHADOW_BITS)
                layers |= FONT_LAYER_SHADOW;
        }
        return layers & config.m_LayerMask;
    }

    // Quads needed by one glyph or decoration segment: one face plus at most one outline and one
    // shadow.
    struct Cost
    {
        uint32_t m_Outline;
        uint32_t m_Shadow;
        uint32_t Total() const { return 1 + m_Outline + m_Shadow; }
    };

    Cost CostOf(uint8_t layers)
    {
        return Cost{(layers & FONT_LAYER_OUTLINE) ? 1u : 0u, (layers & FONT_LAYER_SHADOW) ? 1u : 0u};
    }

    // Whitespace takes no quad. Asking the resolver here keeps refused glyphs out of the count;
    // without it they are counted and their slots are zeroed at the end of writing.
    bool Counted(const FontLayoutVertexConfig& config, const TextGlyph& g)
    {
        if (TextIsWhitespace(g.m_Codepoint))
            return false;
        if (config.m_AskResolverWhenCounting && config.m_GlyphResolver)
        {
            FontLayoutCachedGlyph cached;
            return config.m_GlyphResolver(config.m_ResolverContext, &g, &cached);
        }
        return true;
    }

    // Visits every quad-producing item in priority order: glyphs, object
    // outlines, decoration segments. Each call of the visitor may stop the walk.
    struct Counts
    {
        // The counts are 64-bit so that a very large text can be summed first and checked against
        // 32-bit limits afterwards.
        uint64_t m_Faces;
        uint64_t m_Objects;
        uint64_t m_Decorations;
        uint64_t m_Outlines;
        uint64_t m_Shadows;
        uint64_t Total() const { return m_Faces + m_Objects + m_Decorations + m_Outlines + m_Shadows; }
    };

    // Fills the counts for what fits in max_quads; UINT64_MAX means no limit. Glyphs are served
    // first, then object boxes, then decorations.
    void CountAll(const FontLayoutVertexConfig& config, uint64_t max_quads, Counts* out)
    {
        TextLayout* layout = config.m_Layout;
        memset(out, 0, sizeof(*out));
        uint64_t used = 0;
        uint64_t objects = 0;
        // Once one glyph does not fit, later ones are dropped too, even if they are cheaper. The
        // kept glyphs are then a prefix of the text, which is what the writer reproduces by
        // stopping at a count. The loop still runs on to count objects.
        bool glyphs_full = false;
        int32_t last_style = -1;
        uint8_t layers = 0;
        for (uint32_t i = 0; i < layout->m_Glyphs.Size(); ++i)
        {
            const TextGlyph& g = layout->m_Glyphs[i];
            if (g.m_Flags & TEXT_GLYPH_OBJECT)
            {
                if (config.m_DrawObjectOutlines)
                    objects += 4;
                continue;
            }
            if (glyphs_full || !Counted(config, g))
                continue;
            if ((int32_t)g.m_Style != last_style)
            {
                layers = GlyphLayers(config, g.m_Style);
                last_style = g.m_Style;
            }
            Cost c = CostOf(layers);
            // A glyph is kept with its full set of layers or not at all: with room for 10 quads
            // and three layers each, three glyphs use 9 and the fourth is left out.
            if (used + c.Total() > max_quads)
            {
                glyphs_full = true;
                continue;
            }
            used += c.Total();
            out->m_Faces++;
            out->m_Outlines += c.m_Outline;
            out->m_Shadows += c.m_Shadow;
        }
        uint64_t room = max_quads - used;
        // Object boxes are kept whole, four quads each: 12 wanted with room for 10 gives 8.
        out->m_Objects = objects <= room ? objects : room - room % 4;
        used += out->m_Objects;
        if (!config.m_DrawDecorations)
            return;
        for (uint32_t d = 0; d < layout->m_Decorations.Size(); ++d)
        {
            const TextDecoration& decoration = layout->m_Decorations[d];
            const uint32_t n = FontGetDecorationQuadCount(layout, decoration);
            for (uint32_t s = 0; s < n; ++s)
            {
                FontDecorationSegment segment;
                FontGetDecorationSegment(layout, decoration, s, n, &segment);
                // A segment takes its layers from the glyph it refers to, so a decoration crossing
                // several styles can cost a different amount per segment.
                Cost c = CostOf(GlyphLayers(config, layout->m_Glyphs[segment.m_Glyph].m_Style));
                if (used + c.Total() > max_quads)
                    return;
                used += c.Total();
                out->m_Decorations++;
                out->m_Outlines += c.m_Outline;
                out->m_Shadows += c.m_Shadow;
            }
        }
    }

    uint32_t PackColor(const float rgb[3], float alpha)
    {
        // Written as a negated comparison so that NaN also becomes 0.
        alpha = !(alpha > 0.0f) ? 0.0f : (alpha > 1.0f ? 1.0f : alpha);
        // Red lands in the low byte and alpha in the high one, with fractions cut off: (1, 0.5, 0)
        // at alpha 1 packs to 0xFF007FFF. Only alpha is clamped; the colour channels are expected
        // between 0 and 1.
        uint32_t packed = (uint32_t)(alpha * 255.0f) << 24;
        for (int i = 0; i < 3; ++i)
            packed |= ((uint32_t)(uint8_t)(int)(rgb[i] * 255.0f)) << (8 * i);
        return packed;
    }
}

// Counts without a limit first, and again with one only if the result is too big. Returns false,
// leaving out untouched, when the mask lacks the face layer or the sizes do not fit 32 bits.
bool FontGetLayoutVertexMetrics(const FontLayoutVertexConfig& config, FontLayoutVertexMetrics* out)
{
    if (!(config.m_LayerMask & FONT_LAYER_FACE))
        return false;
    Counts all, kept;
    CountAll(config, UINT64_MAX, &all);
    kept = all;
    // A capacity of zero means unlimited. The division rounds down, so a leftover smaller than one
    // quad is not used.
    const uint64_t max_quads = config.m_VertexCapacity ? config.m_VertexCapacity / FONT_QUAD_VERTEX_COUNT : UINT64_MAX;
    if (all.Total() > max_quads)
        CountAll(config, max_quads, &kept);
    const uint64_t face_section = kept.m_Faces + kept.m_Objects + kept.m_Decorations;
    const uint64_t total = kept.Total();
    const uint64_t quad_bytes = sizeof(FontGlyphVertex) * FONT_QUAD_VERTEX_COUNT;
    // Dividing the limit instead of multiplying the total keeps the test itself from overflowing,
    // and guarantees that m_VertexCount and m_ByteSize below fit.
    if (face_section > UINT32_MAX || total > UINT32_MAX / quad_bytes)
        return false;
    memset(out, 0, sizeof(*out));
    out->m_GlyphFaceQuads = (uint32_t)kept.m_Faces;
    out->m_ObjectOutlineQuads = (uint32_t)kept.m_Objects;
    out->m_DecorationQuads = (uint32_t)kept.m_Decorations;
    out->m_FaceSectionQuads = (uint32_t)face_section;
    out->m_OutlineQuads = (uint32_t)kept.m_Outlines;
    out->m_ShadowQuads = (uint32_t)kept.m_Shadows;
    out->m_TotalQuads = (uint32_t)total;
    out->m_VertexCount = (uint32_t)total * FONT_QUAD_VERTEX_COUNT;
    out->m_ByteSize = (uint32_t)(total * quad_bytes);
    // Layers are counted from what was kept, so an outline or shadow layer with no surviving quads
    // is not announced. The face layer counts even for an empty text.
    out->m_LayerCount = 1 + (kept.m_Outlines > 0) + (kept.m_Shadows > 0);
    out->m_LayerMask = FONT_LAYER_FACE | (kept.m_Outlines ? FONT_LAYER_OUTLINE : 0) | (kept.m_Shadows ? FONT_LAYER_SHADOW : 0);
    out->m_Truncated = total < all.Total();
    return true;
}

// Works out colours, edges and offsets of the outline and shadow for one glyph. Style widths and
// blurs are in laid-out units and are divided by the glyph scale to compare with the config's
// values, so the scale must not be zero.
void ResolveGlyphLayerRenderData(const FontLayoutVertexConfig& config, const TextGlyph& glyph, const TextGlyphRenderData& d,
                                 GlyphLayerRenderData* out)
{
    const TextLayout* layout = config.m_Layout;
    const bool styled = layout->m_HasStyles != 0;
    const float scale = glyph.m_Scale;
    const float font_width = config.m_OutlineWidth;
    // Mirrors the outline test in GlyphLayers: some outline flag, no explicit zero width, and a
    // font that has an outline width at all.
    const bool style_outline = styled && (d.m_Flags & OUTLINE_BITS) &&
                               (!(d.m_Flags & TEXT_STYLE_OUTLINE_WIDTH) || d.m_OutlineWidth > 0.0f) && font_width > 0.0f;
    const bool map_outline = !styled && (font_width > 0.0f || (config.m_LayerMask & FONT_LAYER_OUTLINE));

    const float* outline_rgb = style_outline && (d.m_Flags & TEXT_STYLE_OUTLINE_COLOR) ? d.m_OutlineColor : config.m_OutlineColor;
    // With no outline from the style or the config, alpha drops to 0 and the outline colour is
    // fully transparent.
    const float outline_alpha = (style_outline || map_outline) ? config.m_OutlineColor[3] * d.m_OutlineColor[3] : 0.0f;
    out->m_OutlineColor = PackColor(outline_rgb, outline_alpha);
    out->m_OutlineEdge = config.m_OutlineEdge;
    out->m_OutlineWidth = 0.0f;
    if (style_outline)
    {
        float w = (d.m_Flags & TEXT_STYLE_OUTLINE_WIDTH) ? d.m_OutlineWidth / scale : font_width;
        // The font's width is a ceiling. With a font width of 3, a style width of 5 gives 3; a
        // style width of 1 gives 1 when m_ThinLayers is set and 3 when it is not.
        if (!(config.m_ThinLayers && w < font_width))
            w = font_width;
        // In a face-only draw at the full font width, the configured edge and a zero width are
        // left as they are.
        if (config.m_Spread > 0.0f && (config.m_LayerMask != FONT_LAYER_FACE || w < font_width))
        {
            // A wider outline needs a lower edge: edge 0.75, width 2 and spread 4 give 0.75 -
            // 0.125 = 0.625.
            out->m_OutlineEdge = config.m_Edge - 0.25f * w / config.m_Spread;
            out->m_OutlineWidth = w * scale;
        }
    }
    else if (map_outline)
    {
        float w = font_width;
        // Reverses the edge formula above to recover a width when the config has none: edges 0.75
        // and 0.625 with spread 4 give 4 * 0.125 * 4 = 2. An outline edge above the face edge
        // counts as zero width.
        if (w <= 0.0f && config.m_Spread > 0.0f)
            w = config.m_Spread * fmaxf(config.m_Edge - config.m_OutlineEdge, 0.0f) * 4.0f;
        out->m_OutlineWidth = w * scale;
    }

    if (styled && (d.m_Flags & SHADOW_BITS))
    {
        const float* rgb = (d.m_Flags & TEXT_STYLE_SHADOW_COLOR) ? d.m_ShadowColor : config.m_ShadowColor;
        out->m_ShadowColor = PackColor(rgb, config.m_ShadowColor[3] * d.m_ShadowColor[3]);
        const float b = (d.m_Flags & TEXT_STYLE_SHADOW_BLUR) ? d.m_ShadowBlur / scale : config.m_ShadowBlur;
        const float F = config.m_ShadowBlur;
        // The flags stored for the style's base are preferred; the glyph's resolved flags stand in
        // when the style has no entry.
        const uint32_t base_flags = glyph.m_Style < layout->m_StyleBaseFlags.Size() ? layout->m_StyleBaseFlags[glyph.m_Style] : d.m_Flags;
        // True when the configured shadow edge cannot simply be reused: the style asks for less
        // blur than the config, the config's shadow is transparent, or the base style has a shadow
        // and the draw is not face-only.
        const bool n = b < F || config.m_ShadowAlpha <= 0.0f || ((base_flags & SHADOW_BITS) && config.m_LayerMask != FONT_LAYER_FACE);
        const bool k = !style_outline && config.m_BlurredShadow;
        // Like the outline width, the blur used for the edge is never more than the configured
        // one.
        const float least = fminf(b, F);
        const bool z = least <= 0.0f || k;
        float edge;
        // With no blur, or with k set, the shadow uses the face edge. The middle branch is reached
        // only through n with some blur left: edge 0.75, blur 1 and spread 4 give 0.6875.
        // Otherwise the configured edge applies.
        if (n ? z : k)
            edge = config.m_Edge;
        else if (n || k)
            edge = config.m_Spread > 0.0f ? config.m_Edge - 0.25f * least / config.m_Spread : config.m_ShadowEdge;
        else
            edge = config.m_ShadowEdge;
        if ((n || k) && (config.m_ThinLayers || z))
            edge = 0.5f * edge + 1.5f;
        out->m_ShadowEdge = edge;
    }
    else
    {
        const bool map_shadow = !styled && (config.m_ShadowAlpha > 0.0f || (config.m_LayerMask & FONT_LAYER_SHADOW));
        // Three alphas multiply here, so a zero in the config's colour, its shadow alpha or the
        // glyph's own shadow alpha hides the shadow.
        const float alpha = map_shadow ? config.m_ShadowColor[3] * config.m_ShadowAlpha * d.m_ShadowColor[3] : 0.0f;
        out->m_ShadowColor = PackColor(config.m_ShadowColor, alpha);
        out->m_ShadowEdge = config.m_ShadowEdge;
    }
    out->m_ShadowX = (d.m_Flags & TEXT_STYLE_SHADOW_X) ? d.m_ShadowX : config.m_ShadowX;
    out->m_ShadowY = (d.m_Flags & TEXT_STYLE_SHADOW_Y) ? d.m_ShadowY : config.m_ShadowY;
    out->m_Layers = GlyphLayers(config, glyph.m_Style);
}

namespace
{
    // A glyph's origin on the nearest whole pixel, as a rasterizer places
    // glyph images: bitmaps then cover whole texels and fields keep their
    // thin strokes instead of being resampled between texels.
    float SnapToPixel(float v, float pixels_per_unit)
    {
        // Adding a half before floorf rounds to nearest: 10.3 at 2 pixels per unit becomes
        // floor(21.1) / 2 = 10.5. Without a positive pixel density the value passes through.
        return pixels_per_unit > 0.0f ? floorf(v * pixels_per_unit + 0.5f) / pixels_per_unit : v;
    }

    // Cursors into the three sections of the vertex array. The counts only grow, and what remains
    // between them and the metrics is cleared at the end.
    struct Writer
    {
        const FontLayoutVertexConfig&  m_Config;
        const FontLayoutVertexMetrics& m_Metrics;
        FontGlyphVertex*               m_Shadows;
        FontGlyphVertex*               m_Outlines;
        FontGlyphVertex*               m_Faces;
        uint32_t                       m_ShadowCount;
        uint32_t                       m_OutlineCount;
        uint32_t                       m_FaceCount;  // glyph faces and object outlines
        // Kept apart from m_FaceCount, which also advances for object boxes and decorations, so
        // glyphs and objects can each be held to their own limit.
        uint32_t                       m_GlyphFaces;
        uint32_t                       m_ObjectQuads;

        // Claims the next slot in each section the item needs, so it must be called exactly once
        // per packed quad. The face slot is taken unchecked; callers test their own limit first.
        FontVertexLayerParams Layers(const GlyphLayerRenderData& data, const uint32_t* face_colors, float smoothing_scale)
        {
            FontVertexLayerParams l;
            memset(&l, 0, sizeof(l));
            l.m_Transform = m_Config.m_Transform;
            l.m_FaceColors = face_colors;
            l.m_FaceVertices = m_Faces + FONT_QUAD_VERTEX_COUNT * m_FaceCount++;
            // When the section is full the pointer stays null from the memset, so no slot beyond
            // the counted ones is handed out.
            if ((data.m_Layers & FONT_LAYER_OUTLINE) && m_OutlineCount < m_Metrics.m_OutlineQuads)
                l.m_OutlineVertices = m_Outlines + FONT_QUAD_VERTEX_COUNT * m_OutlineCount++;
            if ((data.m_Layers & FONT_LAYER_SHADOW) && m_ShadowCount < m_Metrics.m_ShadowQuads)
                l.m_ShadowVertices = m_Shadows + FONT_QUAD_VERTEX_COUNT * m_ShadowCount++;
            l.m_OutlineColor = data.m_OutlineColor;
            l.m_ShadowColor = data.m_ShadowColor;
            l.m_SdfParams[0] = m_Config.m_Edge;
            l.m_SdfParams[1] = data.m_OutlineEdge;
            // Smoothing shrinks as the glyph grows: at scale 2 it is half the configured value.
            l.m_SdfParams[2] = m_Config.m_Smoothing / smoothing_scale;
            l.m_SdfParams[3] = m_Config.m_FixedShadowEdge ? 0.5f * m_Config.m_Edge + 1.5f : data.m_ShadowEdge;
            l.m_ShadowOffset[0] = data.m_ShadowX;
            l.m_ShadowOffset[1] = data.m_ShadowY;
            l.m_LayerCount = m_Metrics.m_LayerCount;
            l.m_SeparateLayers = m_Config.m_LayerMask != FONT_LAYER_FACE;
            return l;
        }
    };

    void PackCornerColors(const TextGlyphRenderData& data, uint32_t colors[4])
    {
        TextGlyphFaceColors faces;
        memcpy(faces.m_Colors, data.m_FaceColors, sizeof(faces.m_Colors));
        FontPackGlyphFaceColors(faces, colors);
    }

    // Tells whether glyphs sharing a style and span can still get different render data, which
    // rules out the cache in FontCreateLayoutVertices. Jitter and wave count unless their fit is
    // 1, gradients unless their mode is 1.
    bool VariesPerGlyph(const TextLayout* layout, uint16_t span_index)
    {
        if (span_index >= layout->m_StyleSpans.Size())
            return false;
        const TextStyleSpan& span = layout->m_StyleSpans[span_index];
        // A first effect of 0xFFFF marks a span without effects, and must not be used as an index.
        for (uint32_t i = 0; span.m_FirstEffect != 0xFFFF && i < span.m_EffectCount; ++i)
        {
            const TextEffect& e = layout->m_Effects[layout->m_EffectIndices[span.m_FirstEffect + i]];
            if (e.m_Type == TEXT_EFFECT_JITTER && e.m_Jitter.m_Fit != 1)
                return true;
            if (e.m_Type == TEXT_EFFECT_WAVE && e.m_Wave.m_Fit != 1)
                return true;
            if (e.m_Type == TEXT_EFFECT_GRADIENT && e.m_Gradient.m_Mode != 1)
                return true;
        }
        return false;
    }

    void ObjectOutline(Writer& w, const TextGlyph& g, float x0, float y0, const uint32_t* face_colors)
    {
        const float x1 = x0 + g.m_Width, y1 = y0 + g.m_Height;
        // Each row is one side as a line from start to end: the y0 side, the y1 side, then the x0
        // and x1 sides.
        const float edges[4][4] = {{x0, y0, x1, y0}, {x0, y1, x1, y1}, {x0, y0, x0, y1}, {x1, y0, x1, y1}};
        for (int e = 0; e < 4; ++e)
        {
            FontDecorationVertexParams p;
            memset(&p, 0, sizeof(p));
            p.m_U = w.m_Config.m_SolidCellU;
            p.m_V = w.m_Config.m_SolidCellV;
            p.m_StartX = edges[e][0];
            p.m_StartY = edges[e][1];
            p.m_EndX = edges[e][2];
            p.m_EndY = edges[e][3];
            p.m_Thickness = 1.0f;
            FontVertexLayerParams l;
            memset(&l, 0, sizeof(l));
            l.m_Transform = w.m_Config.m_Transform;
            l.m_FaceColors = face_colors;
            l.m_FaceVertices = w.m_Faces + FONT_QUAD_VERTEX_COUNT * w.m_FaceCount++;
            l.m_SdfParams[0] = 0.75f;
            l.m_SdfParams[1] = 0.75f;
            l.m_SdfParams[2] = 0.01f;
            l.m_SdfParams[3] = 0.75f;
            // Object boxes have a face only, whatever layers the rest of the draw uses, which is
            // why CountAll charges them four quads and no more.
            l.m_LayerCount = 1;
            l.m_SeparateLayers = 1;
            FontPackDecorationVertices(p, l);
        }
        w.m_ObjectQuads += 4;
    }
}

// Returns 0 without writing anything if the array is too small. Otherwise the full counted size is
// returned, even when some glyphs turned out to be refused.
uint32_t FontCreateLayoutVertices(const FontLayoutVertexConfig& config, const FontLayoutVertexMetrics& metrics, FontGlyphVertex* vertices,
                                  uint32_t vertex_capacity)
{
    if (vertex_capacity < metrics.m_VertexCount)
        return 0;
    TextLayout* layout = config.m_Layout;
    // With 2 shadow and 3 outline quads, outlines start at quad 2 and faces at quad 5.
    FontGlyphVertex* outlines = vertices + FONT_QUAD_VERTEX_COUNT * metrics.m_ShadowQuads;
    FontGlyphVertex* faces = outlines + FONT_QUAD_VERTEX_COUNT * metrics.m_OutlineQuads;
    Writer w = {config, metrics, vertices, outlines, faces, 0, 0, 0, 0, 0};
    const float v_offset = TextLayoutBlockOffsetY(layout, config.m_BoxHeight, config.m_VerticalAlign);

    // Neighbouring glyphs mostly share style and span, so the last render data, packed colours and
    // layer data are kept and reused.
    bool cached = false;
    uint16_t cached_style = 0, cached_span = 0;
    TextGlyphRenderData cached_data;
    uint32_t cached_colors[4];
    GlyphLayerRenderData cached_layer;
    // NAN equals no scale, not even itself, so the first lookup is sure to compute the layer data.
    float cached_layer_scale = NAN; // of cached_layer, made from cached_data
    for (uint32_t li = 0; li < layout->m_Lines.Size(); ++li)
    {
        const TextLine& line = layout->m_Lines[li];
        // An empty line has no first glyph to read m_Y from below.
        if (line.m_GlyphCount == 0)
            continue;
        const float origin = TextLayoutGetLineOriginX(layout, li);
        const float x_start = TextLayoutLineStartX(layout, li, config.m_BoxWidth, config.m_Padding, config.m_HorizontalAlign);
        const float line_y = v_offset + line.m_Baseline;
        // Glyph heights are taken relative to the line's first glyph and then added to line_y:
        // with a first m_Y of 40, a glyph at 43 sits 3 units past the baseline position.
        const float first_y = layout->m_Glyphs[line.m_GlyphStart].m_Y;
        for (uint32_t i = 0; i < line.m_GlyphCount; ++i)
        {
            const TextGlyph& g = layout->m_Glyphs[line.m_GlyphStart + i];
            if (g.m_Flags & TEXT_GLYPH_OBJECT)
            {
                // The limit is a multiple of four, so a box that passes this test has room for all
                // its sides.
                if (config.m_DrawObjectOutlines && w.m_ObjectQuads < metrics.m_ObjectOutlineQuads)
                {
                    TextGlyphFaceColors colors;
                    TextLayoutGetGlyphFaceColors(layout, g, config.m_FaceColor, &colors);
                    uint32_t packed[4];
                    FontPackGlyphFaceColors(colors, packed);
                    // The box starts a fifth of its height before the baseline position: height 20
                    // spans line_y - 4 to line_y + 16.
                    ObjectOutline(w, g, x_start + g.m_X - origin, line_y - 0.2f * g.m_Height, packed);
                }
                continue;
            }
            if (TextIsWhitespace(g.m_Codepoint) || w.m_GlyphFaces >= metrics.m_GlyphFaceQuads)
                continue;
            FontLayoutCachedGlyph resolved;
            memset(&resolved, 0, sizeof(resolved));
            // A glyph that is refused or has no image is skipped before any slot is claimed, so
            // the sections stay packed and the spare quads collect at the end.
            if (!config.m_GlyphResolver || !config.m_GlyphResolver(config.m_ResolverContext, &g, &resolved) || !resolved.m_Glyph ||
                resolved.m_Glyph->m_BitmapWidth == 0)
                continue;
            TextGlyphRenderData data;
            uint32_t colors[4];
            const bool varies = VariesPerGlyph(layout, g.m_StyleSpan);
            const bool from_cache = !varies && cached && cached_style == g.m_Style && cached_span == g.m_StyleSpan;
            if (from_cache)
            {
                data = cached_data;
                memcpy(colors, cached_colors, sizeof(colors));
            }
            else
            {
                TextLayoutGetGlyphRenderData(layout, g, config.m_FaceColor, &data);
                PackCornerColors(data, colors);
                if (!varies)
                {
                    // New cached data makes the old layer data stale even if the next glyph has
                    // the same scale.
                    cached_layer_scale = NAN;
                    cached = true;
                    cached_style = g.m_Style;
                    cached_span = g.m_StyleSpan;
                    cached_data = data;
                    memcpy(cached_colors, colors, sizeof(colors));
                }
            }
            // The layers follow from the data, the style and the scale alone.
            GlyphLayerRenderData layer;
            // Style and span already match here, but the scale may not, and widths and blurs
            // depend on it.
            if (from_cache && cached_layer_scale == g.m_Scale)
                layer = cached_layer;
            else
            {
                ResolveGlyphLayerRenderData(config, g, data, &layer);
                // At this point data equals cached_data, either just stored or just read, so the
                // cached layer belongs to it.
                if (!varies)
                {
                    cached_layer = layer;
                    cached_layer_scale = g.m_Scale;
                }
            }
            FontGlyphVertexParams p;
            memset(&p, 0, sizeof(p));
            p.m_Glyph = resolved.m_Glyph;
            p.m_TextureScaleU = config.m_TextureScaleU;
            p.m_TextureScaleV = config.m_TextureScaleV;
            // Effect offsets are added before snapping, so an animated glyph also lands on whole
            // pixels.
            p.m_X = SnapToPixel(x_start + g.m_X - origin + data.m_OffsetX, config.m_PixelsPerUnit);
            p.m_Y = SnapToPixel(line_y + g.m_Y - first_y + data.m_OffsetY, config.m_PixelsPerUnit);
            p.m_Scale = g.m_Scale;
            p.m_CellX = resolved.m_CellX;
            p.m_CellY = resolved.m_CellY;
            p.m_CellBaseline = config.m_CellBaseline;
            p.m_CellPadding = config.m_CellPadding;
            p.m_UseBitmapWidth = config.m_UseBitmapWidth;
            p.m_FaceBorderMax = config.m_TrimFaceQuads ? resolved.m_FaceBorderMax : 0;
            p.m_FaceTrimMemo = resolved.m_FaceTrimMemo;
            FontPackGlyphVertices(p, w.Layers(layer, colors, g.m_Scale));
            w.m_GlyphFaces++;
        }
    }

    uint32_t decoration_quads = 0;
    for (uint32_t di = 0; config.m_DrawDecorations && di < layout->m_Decorations.Size(); ++di)
    {
        const TextDecoration& d = layout->m_Decorations[di];
        if (d.m_Line >= layout->m_Lines.Size() || layout->m_Lines[d.m_Line].m_GlyphCount == 0)
            continue;
        const TextLine& line = layout->m_Lines[d.m_Line];
        const float origin = TextLayoutGetLineOriginX(layout, d.m_Line);
        const float x_start = TextLayoutLineStartX(layout, d.m_Line, config.m_BoxWidth, config.m_Padding, config.m_HorizontalAlign);
        const float line_y = v_offset + line.m_Baseline;
        const uint32_t n = FontGetDecorationQuadCount(layout, d);
        uint32_t whole_colors[4];
        // A decoration drawn as one quad takes colours computed for its whole length; split into
        // segments, each takes those of its own glyph.
        if (n == 1)
        {
            TextGlyphFaceColors faces;
            FontGetDecorationFaceColors(layout, d, config.m_FaceColor, &faces);
            FontPackGlyphFaceColors(faces, whole_colors);
        }
        // Segments are walked in the same order as in CountAll, so stopping at the count cuts the
        // same tail.
        for (uint32_t s = 0; s < n && decoration_quads < metrics.m_DecorationQuads; ++s)
        {
            FontDecorationSegment segment;
            FontGetDecorationSegment(layout, d, s, n, &segment);
            const TextGlyph& g = layout->m_Glyphs[segment.m_Glyph];
            TextGlyphRenderData data;
            TextLayoutGetGlyphRenderData(layout, g, config.m_FaceColor, &data);
            uint32_t colors[4];
            if (n == 1)
                memcpy(colors, whole_colors, sizeof(colors));
            else
                PackCornerColors(data, colors);
            FontDecorationPattern pattern;
            FontGetDecorationPattern(d, segment, &pattern);
            GlyphLayerRenderData layer;
            ResolveGlyphLayerRenderData(config, g, data, &layer);
            FontDecorationVertexParams p;
            memset(&p, 0, sizeof(p));
            p.m_U = config.m_SolidCellU;
            p.m_V = config.m_SolidCellV;
            p.m_StartX = x_start + segment.m_X - origin;
            p.m_StartY = line_y + d.m_Y;
            p.m_EndX = p.m_StartX + segment.m_Width;
            p.m_EndY = p.m_StartY;
            p.m_Thickness = d.m_Thickness;
            p.m_DashStart = pattern.m_Start;
            p.m_DashEnd = pattern.m_End;
            p.m_DashFraction = pattern.m_DashFraction;
            p.m_OutlineWidth = layer.m_OutlineWidth;
            FontPackDecorationVertices(p, w.Layers(layer, colors, g.m_Scale));
            ++decoration_quads;
        }
    }

    // Counted quads that were not written (refused glyphs) stay empty.
    const uint32_t face_written = w.m_FaceCount;
    const size_t quad_bytes = sizeof(FontGlyphVertex) * FONT_QUAD_VERTEX_COUNT;
    // Zeroed vertices all coincide, so a leftover quad has no area and the returned vertex count
    // can be drawn as it is.
    memset(w.m_Shadows + FONT_QUAD_VERTEX_COUNT * w.m_ShadowCount, 0, quad_bytes * (metrics.m_ShadowQuads - w.m_ShadowCount));
    memset(w.m_Outlines + FONT_QUAD_VERTEX_COUNT * w.m_OutlineCount, 0, quad_bytes * (metrics.m_OutlineQuads - w.m_OutlineCount));
    memset(w.m_Faces + FONT_QUAD_VERTEX_COUNT * face_written, 0, quad_bytes * (metrics.m_FaceSectionQuads - face_written));
    return metrics.m_VertexCount;
}
