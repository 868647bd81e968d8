// The font renderer: text entries queued per frame, submitted to the render
// list, and written as glyph vertices into one shared buffer per batch.
#include "render/font_renderer.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "dlib/dm_assert.h"
#include "dlib/log.h"
#include "font/font_vertex.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "RENDER"

#include "render/font_map_private.h"
#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;

    // The most vertices of whole quads whose bytes fit in 32 bits.
    static const uint32_t MAX_TEXT_VERTEX_COUNT =
        (uint32_t)(UINT32_MAX / sizeof(FontGlyphVertex) / FONT_QUAD_VERTEX_COUNT * FONT_QUAD_VERTEX_COUNT);
    // Hashed once at static initialisation; CreateFontRenderBatch sets the constant of this name
    // for each batch it draws.
    static const HashValue64 TEXTURE_SIZE_RECIP = dmHashString64("texture_size_recip");

    // The defaults describe a single unwrapped opaque black text at the origin. A null m_Text is a
    // legal value, which DrawText reads as an empty string, and the blend factors expect colour
    // already multiplied by its alpha.
    DrawTextParams::DrawTextParams()
    : m_WorldTransform(Matrix4::identity())
    , m_FaceColor(0.0f, 0.0f, 0.0f, 1.0f)
    , m_OutlineColor(0.0f, 0.0f, 0.0f, 1.0f)
    , m_ShadowColor(0.0f, 0.0f, 0.0f, 1.0f)
    , m_Text(0)
    , m_TextLayout(0)
    , m_SourceBlendFactor(dmGraphics::BLEND_FACTOR_ONE)
    , m_DestinationBlendFactor(dmGraphics::BLEND_FACTOR_ONE_MINUS_SRC_ALPHA)
    , m_RenderOrder(0)
    , m_NumRenderConstants(0)
    , m_Width(FLT_MAX)
    , m_Height(0.0f)
    , m_Leading(1.0f)
    , m_Tracking(0.0f)
    , m_LineBreak(0)
    , m_Align(0)
    , m_VAlign(0)
    , m_StencilTestParamsSet(0)
    {
        memset(m_RenderConstants, 0, sizeof(m_RenderConstants));
    }

    // Allocates everything the batches share: the CPU vertex array, one streamed vertex buffer,
    // one static index buffer and a fixed pool of max_batches render objects. The vertex array and
    // the entry and string arrays get their full size here, and DrawText and the writers refuse or
    // truncate what does not fit instead of growing them.
    void InitializeTextContext(HRenderContext render_context, uint32_t max_characters, uint32_t max_batches)
    {
        TextContext& text = render_context->m_TextContext;
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        const uint64_t vertices = (uint64_t)max_characters * FONT_QUAD_VERTEX_COUNT;
        // The product is taken in 64 bits and clamped afterwards, so a huge max_characters cannot
        // wrap to a small count. The clamp also keeps the byte size passed to SetVertexBufferData
        // at the end of a render list within 32 bits.
        text.m_MaxVertexCount = (uint32_t)std::min(vertices, (uint64_t)MAX_TEXT_VERTEX_COUNT);
        // With max_characters at 0 the count is 0, and room for one vertex is allocated so that
        // the pointer arithmetic in CreateFontRenderBatch still starts from a real block.
        text.m_VertexData = (FontGlyphVertex*)malloc(sizeof(FontGlyphVertex) * std::max(text.m_MaxVertexCount, 1u));
        // Each flush sizes the buffer to the frame's glyphs.
        text.m_VertexBuffer = dmGraphics::NewVertexBuffer(g, 0, 0, dmGraphics::BUFFER_USAGE_STREAM_DRAW);
        text.m_VertexDecl = FontCreateGlyphVertexDeclaration(g);
        // Every batch draws a range of one index list over all the quads.
        const uint32_t quads = text.m_MaxVertexCount / FONT_QUAD_VERTEX_COUNT;
        // Indices count from 0, so 65536 vertices end at index 65535, the largest value 16 bits
        // can hold. One more quad needs 4-byte indices. CreateFontRenderBatch uses the same size
        // to turn a quad number into a byte offset.
        text.m_IndexSize = text.m_MaxVertexCount <= 65536 ? 2 : 4;
        const size_t index_bytes = (size_t)quads * FONT_QUAD_INDEX_COUNT * text.m_IndexSize;
        void* indices = malloc(std::max(index_bytes, (size_t)1));
        FontWriteQuadIndices(indices, quads, text.m_IndexSize);
        text.m_IndexBuffer = dmGraphics::NewIndexBuffer(g, (uint32_t)index_bytes, indices, dmGraphics::BUFFER_USAGE_STATIC_DRAW);
        free(indices);

        text.m_RenderObjects.SetCapacity(max_batches);
        text.m_RenderObjects.SetSize(max_batches);
        text.m_ConstantBuffers.SetCapacity(max_batches);
        text.m_ConstantBuffers.SetSize(max_batches);
        for (uint32_t i = 0; i < max_batches; ++i)
        {
            // The state that is the same for all batches is set here once. CreateFontRenderBatch
            // overwrites the blend factors, material, stencil state, textures and draw range each
            // time it takes the object.
            RenderObject& ro = text.m_RenderObjects[i];
            ro.Init();
            ro.m_SourceBlendFactor = dmGraphics::BLEND_FACTOR_SRC_ALPHA;
            ro.m_DestinationBlendFactor = dmGraphics::BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            ro.m_SetBlendFactors = 1;
            ro.m_VertexBuffers[0] = text.m_VertexBuffer;
            ro.m_VertexDeclarations[0] = text.m_VertexDecl;
            ro.m_IndexBuffer = text.m_IndexBuffer;
            ro.m_IndexType = text.m_IndexSize == 2 ? dmGraphics::TYPE_UNSIGNED_SHORT : dmGraphics::TYPE_UNSIGNED_INT;
            ro.m_PrimitiveType = dmGraphics::PRIMITIVE_TRIANGLES;
            ro.m_InstanceCount = 1;
            // Each render object owns one constant buffer for the life of the context. It is
            // cleared and refilled per batch, and FinalizeTextContext deletes it through
            // m_ConstantBuffers.
            text.m_ConstantBuffers[i] = NewNamedConstantBuffer();
            ro.m_ConstantBuffer = text.m_ConstantBuffers[i];
        }
        text.m_FaceOnlyMaterials.SetCapacity(4);
        text.m_TextBuffer.SetCapacity(max_characters);
        // One entry is allowed per eight characters, so 2048 characters give 256 entries. DrawText
        // drops a text with a warning when either this array or the string buffer is full.
        text.m_TextEntries.SetCapacity(max_characters / 8);
        text.m_Frame = 0;
        // A value that differs from frame 0 makes the first FlushTexts take its new-frame branch,
        // which is what zeroes the vertex, render object and flushed counters.
        text.m_PreviousFrame = ~0u;
        text.m_KeptTexts.m_SeenNow = 0;
        text.m_KeptTexts.m_SeenFrame = ~0u;
        text.m_DrawList = 0;
    }

    // Queued entries go first because they hold references on their layouts, then the kept texts,
    // and the graphics objects last. The render objects still carry the deleted handles
    // afterwards, so nothing may be drawn from this context again.
    void FinalizeTextContext(HRenderContext render_context)
    {
        TextContext& text = render_context->m_TextContext;
        ClearTextEntries(render_context);
        DropKeptTextsBefore(text.m_KeptTexts, ~0u);
        for (uint32_t i = 0; i < text.m_ConstantBuffers.Size(); ++i)
            DeleteNamedConstantBuffer(text.m_ConstantBuffers[i]);
        if (text.m_VertexBuffer)
            dmGraphics::DeleteVertexBuffer(text.m_VertexBuffer);
        if (text.m_VertexDecl)
            dmGraphics::DeleteVertexDeclaration(text.m_VertexDecl);
        if (text.m_IndexBuffer)
            dmGraphics::DeleteIndexBuffer(text.m_IndexBuffer);
        free(text.m_VertexData);
        text.m_VertexData = 0;
    }

    // Ends the life of the queued texts: gives back the layout references DrawText took and
    // empties the entry and string arrays without freeing their memory. Render list entries point
    // straight at the text entries, so this must come after the lists holding them are drawn. The
    // frame test below guards the subtraction, since 0 - 1 would wrap to ~0u and drop every kept
    // text.
    void ClearTextEntries(HRenderContext render_context)
    {
        TextContext& text = render_context->m_TextContext;
        for (uint32_t i = 0; i < text.m_TextEntries.Size(); ++i)
        {
            if (text.m_TextEntries[i].m_TextLayout)
                TextLayoutRelease(text.m_TextEntries[i].m_TextLayout);
        }
        text.m_TextEntries.SetSize(0);
        text.m_TextEntriesFlushed = 0;
        text.m_TextBuffer.SetSize(0);
        // Texts of the frame just drawn are kept for the next.
        if (text.m_Frame > 0)
            DropKeptTextsBefore(text.m_KeptTexts, text.m_Frame - 1);
    }

    // Adds, replaces or removes the twins registered for a material, keeping at most one record
    // per material. A null face_only removes the record, and removing one that was not registered
    // does nothing. face_only_single may be null, in which case OneLayerMaterial falls back to
    // face_only.
    void SetFaceOnlyTextMaterial(HRenderContext render_context, HMaterial material, HMaterial face_only, HMaterial face_only_single)
    {
        dmArray<FaceOnlyTextMaterial>& pairs = render_context->m_TextContext.m_FaceOnlyMaterials;
        for (uint32_t i = 0; i < pairs.Size(); ++i)
        {
            if (pairs[i].m_Material != material)
                continue;
            if (face_only)
                pairs[i] = FaceOnlyTextMaterial{material, face_only, face_only_single};
            else
                pairs.EraseSwap(i);
            return;
        }
        if (!face_only)
            return;
        // The array starts with room for four pairs and grows by four at a time, since Push needs
        // a free slot.
        if (pairs.Full())
            pairs.OffsetCapacity(4);
        pairs.Push(FaceOnlyTextMaterial{material, face_only, face_only_single});
    }

    // Drops each pair that mentions the material in any of its three roles, so that a later batch
    // cannot pick up a handle that is no longer valid. A null context is accepted and ignored.
    void ForgetFaceOnlyTextMaterial(HRenderContext render_context, HMaterial material)
    {
        if (!render_context)
            return;
        dmArray<FaceOnlyTextMaterial>& pairs = render_context->m_TextContext.m_FaceOnlyMaterials;
        // The walk goes backwards because EraseSwap fills the hole with the last element. Erasing
        // index 1 of 4 moves index 3 into it, and that one has already been checked; a forward
        // walk would skip it.
        for (uint32_t i = pairs.Size(); i-- > 0;)
        {
            if (pairs[i].m_Material == material || pairs[i].m_FaceOnly == material || pairs[i].m_FaceOnlySingle == material)
                pairs.EraseSwap(i);
        }
    }

    // Whether the text program's outline and shadow terms are zero for the
    // vertex: a zero layer weight or a transparent colour.
    static bool ShowsFaceOnly(const FontGlyphVertex& v)
    {
        // The alpha of a packed colour is its top byte, as PackColor lays it out, so a shift by 24
        // leaves just the alpha. The outline and the shadow must each be invisible, by weight or
        // by alpha, for the face to stand alone.
        return (v.m_LayerMask[1] == 0.0f || (v.m_OutlineColor >> 24) == 0) && (v.m_LayerMask[2] == 0.0f || (v.m_ShadowColor >> 24) == 0);
    }

    // The text material's one-layer twins, or null.
    static const FaceOnlyTextMaterial* FaceOnlyPair(const TextContext& text, HMaterial material)
    {
        for (uint32_t i = 0; i < text.m_FaceOnlyMaterials.Size(); ++i)
            if (text.m_FaceOnlyMaterials[i].m_Material == material)
                return &text.m_FaceOnlyMaterials[i];
        return 0;
    }

    // Returns null both for a material that has no registered twin and for a null material that
    // was never registered.
    HMaterial GetFaceOnlyTextMaterial(HRenderContext render_context, HMaterial material)
    {
        const FaceOnlyTextMaterial* pair = FaceOnlyPair(render_context->m_TextContext, material);
        return pair ? pair->m_FaceOnly : 0;
    }

    // Whether a batch's face-only glyphs may leave out what their face cannot
    // reach: a built-in text material (one with a face-only twin), whose zero
    // output keeps the target under the batch's blend, and no stencil writes.
    static bool TrimsFaceQuads(const TextContext& text, const TextEntry& first)
    {
        // With a source of zero colour and zero alpha, these three destination factors all
        // evaluate to one, so the target pixel is left as it was and cutting it from the quad
        // changes nothing. A stencil test rules trimming out, because the stencil may be written
        // across the whole quad whatever colour comes out.
        const dmGraphics::BlendFactor d = first.m_DestinationBlendFactor;
        if (first.m_StencilTestParamsSet || !(d == dmGraphics::BLEND_FACTOR_ONE || d == dmGraphics::BLEND_FACTOR_ONE_MINUS_SRC_ALPHA ||
                                              d == dmGraphics::BLEND_FACTOR_ONE_MINUS_SRC_COLOR))
            return false;
        return FaceOnlyPair(text, first.m_Material) != 0;
    }

    // Whether the vertex's quad shows one layer: its face alone, or the
    // outline or the shadow quad of a glyph drawn in separate layers.
    static bool ShowsOneLayer(const FontGlyphVertex& v)
    {
        // The mask holds the weights of face, outline and shadow in that order. With a face weight
        // present the other two must be invisible; without one, the quad passes if exactly one of
        // the other weights is 1 or if all are 0.
        const float* m = v.m_LayerMask;
        if (m[0] != 0.0f)
            return ShowsFaceOnly(v);
        // A quad left empty (a glyph not drawn) shows nothing.
        return (m[1] == 1.0f && m[2] == 0.0f) || (m[1] == 0.0f && m[2] == 1.0f) || (m[1] == 0.0f && m[2] == 0.0f);
    }

    // Whether every quad of the vertices shows one layer. A quad's vertices
    // differ only between its start side (v0, v2) and its end side (v1, v3).
    static bool QuadsShowOneLayer(const FontGlyphVertex* vertices, uint32_t count)
    {
        // Checking the first two vertices covers both sides of the quad. A count of 0 returns
        // true, so a text that draws nothing does not stop its batch from using the one-layer
        // material.
        for (uint32_t i = 0; i < count; i += FONT_QUAD_VERTEX_COUNT)
            if (!ShowsOneLayer(vertices[i]) || !ShowsOneLayer(vertices[i + 1]))
                return false;
        return true;
    }

    // The one-layer twin of the pair (of a map of one channel, its
    // single-channel program where there is one).
    static HMaterial OneLayerMaterial(const FaceOnlyTextMaterial& pair, uint32_t channels)
    {
        return channels == 1 && pair.m_FaceOnlySingle ? pair.m_FaceOnlySingle : pair.m_FaceOnly;
    }

    // Packs red into the lowest byte and alpha into the highest. The alpha is passed apart, and
    // the colour's own w is not read, so callers can scale it first. Values are truncated, so 0.5
    // gives 127. Components must lie in 0 to 1, because just the low byte is kept: 1.1 gives 280,
    // which is stored as 24.
    static uint32_t PackColor(const Vector4& c, float alpha)
    {
        const uint32_t r = (uint32_t)(int)(c.getX() * 255.0f) & 0xFF;
        const uint32_t g = (uint32_t)(int)(c.getY() * 255.0f) & 0xFF;
        const uint32_t b = (uint32_t)(int)(c.getZ() * 255.0f) & 0xFF;
        const uint32_t a = (uint32_t)(int)(alpha * 255.0f) & 0xFF;
        return r | (g << 8) | (b << 16) | (a << 24);
    }

    // Reverses PackColor up to its truncation: a component of 0.5 packed as 127 comes back as
    // about 0.498.
    static void UnpackColor(uint32_t c, float out[4])
    {
        for (int i = 0; i < 4; ++i)
            out[i] = ((c >> (8 * i)) & 0xFF) / 255.0f;
    }

    // Used both when DrawText measures a plain string and when CreateFontVertexData lays it out,
    // so the culling sphere and the drawn glyphs come from the same line breaks. A setting added
    // for one must go through here to reach the other.
    static TextLayoutSettings LayoutSettings(HFontMap font_map, float width, float leading, float tracking, uint8_t line_break)
    {
        TextLayoutSettings settings;
        memset(&settings, 0, sizeof(settings));
        settings.m_Size = font_map->m_Size;
        settings.m_Width = width;
        settings.m_Leading = leading;
        settings.m_Tracking = tracking;
        settings.m_Padding = font_map->m_Padding;
        settings.m_Flags = (uint8_t)((GetFontMapMonospaced(font_map) ? TEXT_LAYOUT_MONOSPACE : 0) | (line_break ? TEXT_LAYOUT_LINEBREAK : 0));
        return settings;
    }

    // The fields of a stencil record, without the bits of its last byte
    // that belong to none.
    static void HashStencilTestParams(HashState64* state, const StencilTestParams& stencil)
    {
        const int32_t faces[8] = {stencil.m_Front.m_Func, stencil.m_Front.m_OpSFail, stencil.m_Front.m_OpDPFail, stencil.m_Front.m_OpDPPass,
                                  stencil.m_Back.m_Func,  stencil.m_Back.m_OpSFail,  stencil.m_Back.m_OpDPFail,  stencil.m_Back.m_OpDPPass};
        // The last byte packs three small fields side by side: a colour mask of 15 with both flags
        // set gives 15 + 16 + 32 = 63. Each field keeps its own bits, so two different records
        // cannot give the same bytes here.
        const uint8_t masks[4] = {stencil.m_Ref, stencil.m_RefMask, stencil.m_BufferMask,
                                  (uint8_t)(stencil.m_ColorBufferMask | stencil.m_ClearBuffer << 4 | stencil.m_SeparateFaceStates << 5)};
        dmHashUpdateBuffer64(state, faces, sizeof(faces));
        dmHashUpdateBuffer64(state, masks, sizeof(masks));
    }

    // Queues one text for the frame; no vertices are made until its batch is dispatched. A plain
    // string is copied into the context, while a layout is held by reference. No reference is
    // taken on the font map or the material, so both must stay valid until the queued entry has
    // been drawn.
    void DrawText(HRenderContext render_context, HFontMap font_map, HMaterial material, uint64_t batch_key,
                  const DrawTextParams& params)
    {
        TextContext& text = render_context->m_TextContext;
        // This test comes before the string is copied and the layout acquired, so a refused text
        // leaves nothing behind. The array must not grow to make room, as FlushTexts may already
        // have handed out pointers to its elements.
        if (text.m_TextEntries.Full())
        {
            dmLogWarning("Out of text-render entries: %u", text.m_TextEntries.Capacity());
            return;
        }
        // A key of 0 asks for one derived from the font map, render order, stencil state and
        // material. A null material adds nothing to the hash, so a text relying on the map's
        // default material gets another key than one that names the same material explicitly.
        if (batch_key == 0)
        {
            HashState64 state;
            dmHashInit64(&state, false);
            dmHashUpdateBuffer64(&state, &font_map, sizeof(font_map));
            dmHashUpdateBuffer64(&state, &params.m_RenderOrder, sizeof(params.m_RenderOrder));
            if (params.m_StencilTestParamsSet)
                HashStencilTestParams(&state, params.m_StencilTestParams);
            if (material)
                dmHashUpdateBuffer64(&state, &material, sizeof(material));
            batch_key = dmHashFinal64(&state);
        }

        uint32_t string_offset = 0;
        if (!params.m_TextLayout)
        {
            const char* string = params.m_Text ? params.m_Text : "";
            const uint32_t length = (uint32_t)strlen(string);
            // The extra byte is the terminating zero, needed because the string is later read back
            // by its offset alone. With 6 bytes in use, "Hello" goes to offset 6 and the next
            // string starts at 12.
            if (text.m_TextBuffer.Remaining() < length + 1)
            {
                dmLogWarning("Out of text-render buffer %u. Modify the graphics.max_characters in game.project.",
                             text.m_TextBuffer.Capacity());
                return;
            }
            string_offset = text.m_TextBuffer.Size();
            text.m_TextBuffer.PushArray(string, length + 1);
        }
        else
        {
            // The layout's glyphs belong to its font collection, so it can be drawn only with a
            // map of that same collection.
            dmAssertMsg(params.m_TextLayout->m_FontCollection == GetFontCollection(font_map),
                        "text_layout->m_FontCollection == GetFontCollection(font_map)");
            // Keeps the layout alive until ClearTextEntries releases it, even if the caller drops
            // its own reference right after this call.
            TextLayoutAcquire(params.m_TextLayout);
        }

        TextEntry entry;
        memset((void*)&entry, 0, sizeof(entry));
        entry.m_StencilTestParams = params.m_StencilTestParams;
        entry.m_Transform = params.m_WorldTransform;
        entry.m_FontMap = font_map;
        // The map's material may itself be null. The text is then still queued, and
        // CreateFontRenderBatch logs an error and skips the batch if such an entry comes first in
        // it.
        entry.m_Material = material ? material : GetFontMapMaterial(font_map);
        entry.m_TextLayout = params.m_TextLayout;
        entry.m_SourceBlendFactor = params.m_SourceBlendFactor;
        entry.m_DestinationBlendFactor = params.m_DestinationBlendFactor;
        entry.m_BatchKey = batch_key;
        entry.m_StringOffset = string_offset;
        // The face alpha is folded into the packed colour together with the map's alpha: 0.5 and
        // 0.5 give 0.25, stored as 63. The outline and shadow are packed with full alpha instead,
        // and their real alphas travel as floats, which CreateLayoutVertices puts back after
        // unpacking.
        entry.m_FaceColor = PackColor(params.m_FaceColor, params.m_FaceColor.getW() * font_map->m_Alpha);
        entry.m_OutlineColor = PackColor(params.m_OutlineColor, 1.0f);
        entry.m_ShadowColor = PackColor(params.m_ShadowColor, 1.0f);
        const bool styled = params.m_TextLayout && params.m_TextLayout->m_HasStyles;
        // For a layout with styles the map's outline alpha is left out of the product, and the
        // entry carries just the alpha asked for by the caller.
        entry.m_OutlineAlpha = params.m_OutlineColor.getW() * (styled ? 1.0f : font_map->m_OutlineAlpha);
        entry.m_ShadowAlpha = params.m_ShadowColor.getW();
        entry.m_RenderOrder = params.m_RenderOrder;
        entry.m_LineBreak = params.m_LineBreak;
        entry.m_Width = params.m_Width;
        entry.m_Height = params.m_Height;
        entry.m_Leading = params.m_Leading;
        entry.m_Tracking = params.m_Tracking;
        // The mask also bounds the value as an index into the four-element tables below, so an
        // alignment of 5 acts as 1.
        entry.m_Align = params.m_Align & 3;
        entry.m_VAlign = params.m_VAlign & 3;
        entry.m_StencilTestParamsSet = params.m_StencilTestParamsSet;

        TextMetrics metrics;
        if (params.m_TextLayout)
            GetTextMetrics(font_map, params.m_TextLayout, &metrics);
        else
        {
            TextLayoutSettings settings = LayoutSettings(font_map, params.m_Width, params.m_Leading, params.m_Tracking, params.m_LineBreak);
            GetTextMetrics(font_map, text.m_TextBuffer.Begin() + string_offset, &settings, &metrics);
        }

        // Finds the centre of the text's bounds inside its box, in text units, by alignment. For a
        // 40 by 20 text in a 100 by 60 box with both alignments at 1, x is 50, the bottom edge is
        // (60 - 20) / 2 = 20 and y is 30.
        const float mw = metrics.m_Width, mh = metrics.m_Height, W = params.m_Width, H = params.m_Height;
        const float cx[4] = {mw * 0.5f, W * 0.5f, W - mw * 0.5f, 0.0f};
        const float base[4] = {H - mh, (H - mh) * 0.5f, 0.0f, H - mh};
        const float x = cx[entry.m_Align];
        const float y = base[entry.m_VAlign] + mh * 0.5f;
        const Vector4 centre = params.m_WorldTransform * Point3(x, y, 0.0f);
        // Centre and corner are both transformed before the radius is measured, so scale in the
        // transform counts. In the example above the corner is (70, 40), and with an identity
        // transform the squared radius is 20 * 20 + 10 * 10 = 500.
        const Vector4 corner = params.m_WorldTransform * Point3(x + mw * 0.5f, y + mh * 0.5f, 0.0f);
        entry.m_FrustumCullingCenter[0] = centre.getX();
        entry.m_FrustumCullingCenter[1] = centre.getY();
        entry.m_FrustumCullingCenter[2] = centre.getZ();
        entry.m_FrustumCullingRadiusSq = lengthSqr(corner - centre);

        // Must hold before the copy below, which writes into an array of fixed size inside the
        // entry.
        dmAssertMsg(params.m_NumRenderConstants <= MAX_FONT_RENDER_CONSTANTS,
                    "params.m_NumRenderConstants <= dmRender::MAX_FONT_RENDER_CONSTANTS");
        entry.m_NumRenderConstants = params.m_NumRenderConstants;
        memcpy(entry.m_RenderConstants, params.m_RenderConstants, sizeof(HConstant) * params.m_NumRenderConstants);
        text.m_TextEntries.Push(entry);
    }

    // Tests each entry's bounding sphere, computed in DrawText, against the frustum. The radius
    // stays squared from end to end, so no square root is needed.
    static void FontRenderListFrustumCulling(const RenderListVisibilityParams& params)
    {
        for (uint32_t i = 0; i < params.m_NumEntries; ++i)
        {
            RenderListEntry& e = params.m_Entries[i];
            const TextEntry* entry = (const TextEntry*)(uintptr_t)e.m_UserData;
            const Point3 centre(entry->m_FrustumCullingCenter[0], entry->m_FrustumCullingCenter[1], entry->m_FrustumCullingCenter[2]);
            e.m_Visibility = dmIntersection::TestFrustumSphereSq(*params.m_Frustum, centre, entry->m_FrustumCullingRadiusSq);
        }
    }

    // Pixels per text unit on screen, for the smoothing of distance fields.
    static float ScreenScale(HRenderContext render_context, const Matrix4& m)
    {
        // Projects the text's origin and the points one unit along its x and y axes, and measures
        // how far apart they land in the viewport. The result feeds the edge smoothing and is also
        // part of the key for kept vertices.
        int32_t vx, vy;
        uint32_t vw, vh;
        dmGraphics::GetViewport(render_context->m_GraphicsContext, &vx, &vy, &vw, &vh);
        // An empty viewport gives a scale of 0, which CreateLayoutVertices turns into a smoothing
        // of 0 instead of dividing by it.
        if (vw == 0 || vh == 0)
            return 0.0f;
        const Matrix4& vp = render_context->m_ViewProj;
        const Vector4 t = m.getCol3();
        const Vector4 p0 = vp * t;
        const Vector4 px = vp * (t + m.getCol0());
        const Vector4 py = vp * (t + m.getCol1());
        // A w near zero would blow up in the perspective divides below, so such a text is also
        // treated as having no screen scale.
        if (fabsf(p0.getW()) < 1e-6f || fabsf(px.getW()) < 1e-6f || fabsf(py.getW()) < 1e-6f)
            return 0.0f;
        const float x0 = p0.getX() / p0.getW(), y0 = p0.getY() / p0.getW();
        // Normalised device coordinates span 2 units across the viewport, hence the factor of one
        // half. If one text unit is 2 / 960 wide in them and the viewport is 960 pixels, the step
        // is 2 / 960 * 960 * 0.5 = 1 pixel.
        const float dxx = (px.getX() / px.getW() - x0) * vw * 0.5f, dyx = (px.getY() / px.getW() - y0) * vh * 0.5f;
        const float dxy = (py.getX() / py.getW() - x0) * vw * 0.5f, dyy = (py.getY() / py.getW() - y0) * vh * 0.5f;
        // The longer of the two projected axes decides, compared by squared length. A visible text
        // gets at least 0.5; when both axes project to nothing, the scale is read from the
        // transform alone and kept above zero.
        const float s2 = std::max(dxx * dxx + dyx * dyx, dxy * dxy + dyy * dyy);
        if (s2 > 0.0f)
            return std::max(sqrtf(s2), 0.5f);
        const float m00 = m.getElem(0, 0), m01 = m.getElem(1, 0);
        return std::max(sqrtf(m00 * m00 + m01 * m01), 1e-6f);
    }

    static uint32_t WriteTextVertices(TextContext& text, const TextEntry& entry, float screen_scale, float recip_w, float recip_h,
                                      bool trim_face_quads, FontGlyphVertex* out);

    // Turns one batch of sorted entries into one render object. begin and end bound a run of
    // indices into buf, not entries themselves. Each text's vertices are appended after those
    // already written this frame, and the object then draws that range. Material, blending,
    // stencil state and constants are read from the first entry and apply to the whole run.
    static void CreateFontRenderBatch(HRenderContext render_context, RenderListEntry* buf, uint32_t* begin, uint32_t* end)
    {
        TextContext& text = render_context->m_TextContext;
        const TextEntry& first = *(const TextEntry*)(uintptr_t)buf[*begin].m_UserData;
        HFontMap font_map = first.m_FontMap;
        if (!first.m_Material)
        {
            dmLogError("Cannot render font batch without a material.");
            return;
        }
        // The pool is fixed at max_batches objects for all the flushes of a frame, and FlushTexts
        // rewinds the index on a new frame. A batch beyond the limit is not drawn at all. The
        // material test above comes first so that a skipped batch uses up no object.
        if (text.m_RenderObjectIndex >= text.m_RenderObjects.Size())
        {
            dmLogWarning("Fontrenderer: Render object count reached limit (%d). Increase the capacity with graphics.max_font_batches",
                         (int)text.m_RenderObjects.Size());
            return;
        }
        RenderObject* ro = &text.m_RenderObjects[text.m_RenderObjectIndex++];
        HNamedConstantBuffer constants = ro->m_ConstantBuffer;
        ro->m_SourceBlendFactor = first.m_SourceBlendFactor;
        ro->m_DestinationBlendFactor = first.m_DestinationBlendFactor;
        ro->m_SetBlendFactors = 1;
        ro->m_Material = first.m_Material;
        ro->m_VertexBuffers[0] = text.m_VertexBuffer;
        ro->m_VertexDeclarations[0] = text.m_VertexDecl;
        ro->m_StencilTestParams = first.m_StencilTestParams;
        ro->m_SetStencilTest = first.m_StencilTestParamsSet;

        // The cache is laid out again only before a font's first batch of a
        // render list: the quads of its earlier batches keep their cells.
        // A recreated cache texture has a new handle, so it is bound after the update.
        if (font_map->m_DrawList != text.m_DrawList)
        {
            UpdateCacheTexture(font_map);
            font_map->m_DrawList = text.m_DrawList;
        }
        ro->m_Textures[0] = font_map->m_Texture;
        // Holds the size of one texel and of one cell as fractions of the cache texture. A 512 by
        // 256 cache with 32 by 16 cells gives 1/512, 1/256, 0.0625 and 0.0625. Without a texture
        // or a size the fallback avoids dividing by zero.
        const float tw = font_map->m_CacheWidth, th = font_map->m_CacheHeight;
        const Vector4 recip = font_map->m_Texture && tw > 0 && th > 0
                                  ? Vector4(1.0f / tw, 1.0f / th, font_map->m_CellWidth / tw, font_map->m_CellHeight / th)
                                  : Vector4(1.0f, 1.0f, 0.0f, 0.0f);
        // The buffer still holds the constants of the batch that used this object before, possibly
        // in another frame, so it is emptied first.
        ClearNamedConstantBuffer(constants);
        SetNamedConstants(constants, (HConstant*)first.m_RenderConstants, first.m_NumRenderConstants);
        SetNamedConstant(constants, TEXTURE_SIZE_RECIP, &recip, 1);

        const bool trim = TrimsFaceQuads(text, first);
        const uint32_t start = text.m_VertexIndex;
        // Each text's quads are checked while they are still in the cache.
        const FaceOnlyTextMaterial* pair = FaceOnlyPair(text, first.m_Material);
        // Starts false when the material has no twins and can only go from true to false, which is
        // why the pair may be dereferenced further down when it is still true.
        bool one_layer = pair != 0;
        for (uint32_t* i = begin; i != end; ++i)
        {
            const TextEntry& entry = *(const TextEntry*)(uintptr_t)buf[*i].m_UserData;
            const float scale = ScreenScale(render_context, entry.m_Transform);
            FontGlyphVertex* vertices = text.m_VertexData + text.m_VertexIndex;
            const uint32_t count = WriteTextVertices(text, entry, scale, recip.getX(), recip.getY(), trim, vertices);
            one_layer = one_layer && QuadsShowOneLayer(vertices, count);
            // Moves on only after the text is written, because WriteTextVertices reads this index
            // both for the space left and for the place its vertices are at.
            text.m_VertexIndex += count;
        }
        // The batch's quads as a range of the index list, its start in bytes.
        const uint32_t first_quad = start / FONT_QUAD_VERTEX_COUNT;
        const uint32_t quad_count = (text.m_VertexIndex - start) / FONT_QUAD_VERTEX_COUNT;
        // The start is in bytes and the count in indices. With 2-byte indices, a batch starting at
        // quad 10 has a start of 10 * FONT_QUAD_INDEX_COUNT * 2, while 5 quads give a count of 5 *
        // FONT_QUAD_INDEX_COUNT.
        ro->m_VertexStart = first_quad * FONT_QUAD_INDEX_COUNT * text.m_IndexSize;
        ro->m_VertexCount = quad_count * FONT_QUAD_INDEX_COUNT;
        // Replaces the material set earlier, now that the batch's vertices are known. A single
        // quad showing two layers puts the whole batch on the full material.
        ro->m_Material = one_layer ? OneLayerMaterial(*pair, GetFontMapChannels(font_map)) : first.m_Material;
        AddToRender(render_context, ro);
    }

    static void FontRenderListDispatch(const RenderListDispatchParams& params)
    {
        HRenderContext render_context = (HRenderContext)params.m_UserData;
        TextContext& text = render_context->m_TextContext;
        switch (params.m_Operation)
        {
        // A new number for each list makes every font map's stored number stale, so the first
        // batch of each font in this list updates its cache texture once.
        case RENDER_LIST_OPERATION_BEGIN: ++text.m_DrawList; break;
        case RENDER_LIST_OPERATION_BATCH:
            CreateFontRenderBatch(render_context, params.m_Buf, params.m_Begin, params.m_End);
            break;
        case RENDER_LIST_OPERATION_END:
            // Uploads once per list, after all its batches have written, and skips a list that
            // added no vertices.
            if (text.m_VertexIndex != text.m_VerticesFlushed)
            {
                // Setting an empty buffer first lets the driver detach storage that earlier draws
                // may still be reading. The full range from the start is then sent again: if one
                // list wrote 400 vertices and the next adds 200, 600 are uploaded, so the ranges
                // of the earlier batches stay valid.
                dmGraphics::SetVertexBufferData(text.m_VertexBuffer, 0, 0, dmGraphics::BUFFER_USAGE_STREAM_DRAW);
                dmGraphics::SetVertexBufferData(text.m_VertexBuffer, text.m_VertexIndex * sizeof(FontGlyphVertex), text.m_VertexData,
                                                dmGraphics::BUFFER_USAGE_STREAM_DRAW);
                text.m_VerticesFlushed = text.m_VertexIndex;
            }
            break;
        default:
            break;
        }
    }

    // The count is rewound by the first FlushTexts of a frame that has entries, not when the frame
    // number changes. Until then it still reports the earlier frame's total.
    uint32_t GetTextVertexCount(HRenderContext render_context)
    {
        return render_context->m_TextContext.m_VertexIndex;
    }

    // Submits the entries queued since the last flush to the render list, and may be called
    // several times a frame. With 10 entries already flushed and 4 more queued, it submits entries
    // 10 to 13. Vertices are written later, when the list calls FontRenderListDispatch.
    void FlushTexts(HRenderContext render_context, uint32_t major_order, bool final)
    {
        (void)final;
        TextContext& text = render_context->m_TextContext;
        if (text.m_TextEntries.Empty())
        {
            text.m_TextEntriesFlushed = 0;
            return;
        }
        if (text.m_Frame == text.m_PreviousFrame)
        {
            if (text.m_TextEntriesFlushed == text.m_TextEntries.Size())
                return;
        }
        else
        {
            // The first flush of a new frame starts the vertex array and the render object pool
            // over, so what the previous frame's render objects refer to must have been drawn by
            // now. Later flushes in the same frame skip this and append.
            text.m_PreviousFrame = text.m_Frame;
            text.m_RenderObjectIndex = 0;
            text.m_VertexIndex = 0;
            text.m_VerticesFlushed = 0;
            text.m_TextEntriesFlushed = 0;
        }
        const uint32_t count = text.m_TextEntries.Size() - text.m_TextEntriesFlushed;
        RenderListEntry* entries = RenderListAlloc(render_context, count);
        const uint8_t dispatch = RenderListMakeDispatch(render_context, FontRenderListDispatch, FontRenderListFrustumCulling, render_context);
        for (uint32_t i = 0; i < count; ++i)
        {
            TextEntry& entry = text.m_TextEntries[text.m_TextEntriesFlushed + i];
            RenderListEntry& e = entries[i];
            const Vector4 t = entry.m_Transform.getCol3();
            e.m_WorldPosition = Point3(t.getX(), t.getY(), t.getZ());
            // A raw pointer into the entry array, read back by both the culling and the dispatch
            // callbacks. It holds because the array keeps its capacity, and it ends with
            // ClearTextEntries.
            e.m_UserData = (uint64_t)(uintptr_t)&entry;
            // Only the low 24 bits of the render order take part in sorting, and likewise the low
            // 32 bits of the batch key and the low 2 of the major order.
            e.m_Order = entry.m_RenderOrder & 0xFFFFFF;
            e.m_BatchKey = (uint32_t)entry.m_BatchKey;
            e.m_TagListKey = GetMaterialTagListKey(entry.m_Material);
            e.m_MajorOrder = major_order & 3;
            e.m_MinorOrder = 0;
            e.m_Dispatch = dispatch;
        }
        RenderListSubmit(render_context, entries, entries + count);
        text.m_TextEntriesFlushed = text.m_TextEntries.Size();
    }

    // Carried as an opaque pointer through the vertex config to ResolveLayoutGlyph, and valid just
    // for the one CreateLayoutVertices call that owns it. m_Cells is null when the vertices will
    // not be kept, and the bookkeeping is then skipped.
    struct GlyphResolveContext
    {
        HFontMap m_FontMap;
        uint32_t m_Frame;
        KeptTextCells* m_Cells; // or null
    };

    static void UsesCell(GlyphResolveContext* context, CacheGlyph* cell)
    {
        if (!context->m_Cells)
            return;
        dmArray<CacheGlyph*>& cells = context->m_Cells->m_Cells;
        // Grows by its own size plus 16, so the capacity goes 0, 16, 48, 112. A cell is pushed
        // once per use, so a letter repeated in the text appears more than once.
        if (cells.Full())
            cells.OffsetCapacity(cells.Capacity() + 16);
        cells.Push(cell);
    }

    // A glyph not drawn now that may be later: the text's vertices are not whole.
    static void Misses(GlyphResolveContext* context)
    {
        if (context->m_Cells)
            context->m_Cells->m_Whole = false;
    }

    static void ResolvedFromCell(FontGlyph* glyph, CacheGlyph* cell, FontLayoutCachedGlyph* out)
    {
        out->m_Glyph = glyph;
        out->m_CellX = (uint32_t)cell->m_X;
        out->m_CellY = (uint32_t)cell->m_Y;
        out->m_FaceBorderMax = cell->m_FaceBorderMax;
        // A pointer into the cell, not a copy, so it is good only as long as the cell itself.
        out->m_FaceTrimMemo = &cell->m_FaceTrim;
    }

    // Finds the cache cell for one glyph, creating the glyph and filling a cell when needed.
    // Returning true with a null m_Glyph means there is nothing to draw, as for a space; returning
    // false means the glyph has an image but got no cell this frame.
    static bool ResolveLayoutGlyph(void* user_context, const TextGlyph* text_glyph, FontLayoutCachedGlyph* out)
    {
        GlyphResolveContext* context = (GlyphResolveContext*)user_context;
        HFontMap map = context->m_FontMap;
        Font* font = text_glyph->m_Font;
        uint32_t index = text_glyph->m_GlyphIndex;
        FontGlyph* glyph = 0;
        out->m_Glyph = 0;
        out->m_CellX = 0;
        out->m_CellY = 0;
        out->m_FaceBorderMax = 0;
        out->m_FaceTrimMemo = 0;
        // A cell holds the glyph the map has under its key (a replaced glyph
        // leaves the cache), so a cached glyph needs no second look-up.
        CacheGlyph* cell = GetFromCache(map, MakeGlyphIndexKey(font, index), context->m_Frame);
        if (cell && cell->m_Glyph)
        {
            ResolvedFromCell(cell->m_Glyph, cell, out);
            UsesCell(context, cell);
            return true;
        }
        if (GetOrCreateGlyphByIndex(map, font, index, &glyph) != FONT_RESULT_OK)
        {
            Misses(context);
            // Falls back to the font's tilde when the glyph cannot be had. The miss was noted
            // first, so vertices showing the substitute are not kept and the real glyph gets
            // another chance next time. If the tilde fails too, nothing is drawn.
            index = FontGetGlyphIndex(font, '~');
            if (GetOrCreateGlyphByIndex(map, font, index, &glyph) != FONT_RESULT_OK)
                return true;
        }
        // A glyph without an image needs no cell, and it is not a miss: the text's vertices are
        // whole without it.
        if (glyph->m_BitmapWidth == 0)
            return true;
        // Glyphs made by index learn their character here, for messages.
        if (glyph->m_Codepoint == 0 && index == text_glyph->m_GlyphIndex)
            glyph->m_Codepoint = text_glyph->m_Codepoint;
        // The key is made again because index may now be that of the tilde, which may well be
        // cached already. The last argument of the insertion below lines the baselines up: with a
        // cell ascent of 20 and a glyph ascent of 14 the image starts 6 rows down.
        const uint64_t key = MakeGlyphIndexKey(font, index);
        cell = GetFromCache(map, key, context->m_Frame);
        if (!cell)
            cell = AddGlyphToCache(map, context->m_Frame, key, glyph, map->m_CellMaxAscent - (int32_t)glyph->m_Ascent);
        // A glyph without a cell this frame is not drawn: any other cell
        // holds another glyph's image.
        if (!cell)
        {
            Misses(context);
            return false;
        }
        ResolvedFromCell(glyph, cell, out);
        UsesCell(context, cell);
        return true;
    }

    // The white texel decorations are drawn with, one per channel count.
    static CacheGlyph* GetSolidCell(HFontMap map, uint32_t frame)
    {
        // The glyph records are static because cells point at them after this function returns.
        // They are shared by all maps with the same channel count, and each call writes the same
        // values again.
        static uint8_t white[4] = {255, 255, 255, 255};
        static FontGlyph glyphs[4];
        uint32_t channels = GetFontMapChannels(map);
        // Bounds the count to 1 to 4, so that it can index the glyph array and does not reach past
        // the four white bytes.
        channels = channels == 0 ? 1 : (channels > 4 ? 4 : channels);
        FontGlyph* glyph = &glyphs[channels - 1];
        glyph->m_Data = white;
        glyph->m_DataSize = channels;
        glyph->m_BitmapWidth = 1;
        glyph->m_BitmapHeight = 1;
        glyph->m_Channels = (uint8_t)channels;
        glyph->m_Flags = FONT_GLYPH_BORROWED_DATA;
        glyph->m_Width = 1.0f;
        glyph->m_Advance = 1.0f;
        glyph->m_Height = 1.0f;
        glyph->m_Ascent = 1.0f;
        // Gives keys from 0xFFFFFFFFFFFFFFF1 for one channel to 0xFFFFFFFFFFFFFFF4 for four, at
        // the very top of the range. Keys made for real glyphs must stay clear of these.
        const uint64_t key = ~(uint64_t)0 - 15 + channels;
        CacheGlyph* cell = GetFromCache(map, key, frame);
        return cell ? cell : AddGlyphToCache(map, frame, key, glyph, 0);
    }

    // Writes the layout's vertices; with cells given, notes the cells they
    // sample and whether they are whole.
    static uint32_t CreateLayoutVertices(HFontMap map, uint32_t frame, TextLayout* layout, const TextEntry& entry, float screen_scale,
                                         float recip_w, float recip_h, FontGlyphVertex* out, uint32_t capacity, bool trim_face_quads,
                                         KeptTextCells* cells)
    {
        dmAssertMsg(layout->m_FontCollection == GetFontCollection(map), "layout->m_FontCollection == GetFontCollection(font_map)");
        TextLayoutRefreshObjectStyles(layout);

        // Counted up front so that a layout without decorations does not spend a cache cell on the
        // white texel. The cell is fetched before any glyph is resolved, and without one the
        // decorations are left out and the text counts as not whole.
        uint32_t decoration_quads = 0;
        for (uint32_t i = 0; i < layout->m_Decorations.Size(); ++i)
            decoration_quads += FontGetDecorationQuadCount(layout, layout->m_Decorations[i]);
        CacheGlyph* solid = decoration_quads > 0 ? GetSolidCell(map, frame) : 0;

        GlyphResolveContext resolve = {map, frame, cells};
        if (solid)
            UsesCell(&resolve, solid);
        else if (decoration_quads > 0)
            Misses(&resolve);
        FontLayoutVertexConfig config;
        memset(&config, 0, sizeof(config));
        config.m_Layout = layout;
        config.m_GlyphResolver = ResolveLayoutGlyph;
        config.m_ResolverContext = &resolve;
        memcpy(config.m_Transform, &entry.m_Transform, sizeof(config.m_Transform));
        UnpackColor(entry.m_OutlineColor, config.m_OutlineColor);
        config.m_OutlineColor[3] = entry.m_OutlineAlpha;
        UnpackColor(entry.m_ShadowColor, config.m_ShadowColor);
        config.m_ShadowColor[3] = entry.m_ShadowAlpha;
        UnpackColor(entry.m_FaceColor, config.m_FaceColor);
        config.m_BoxWidth = entry.m_Width;
        config.m_BoxHeight = entry.m_Height;
        config.m_TextureScaleU = recip_w;
        config.m_TextureScaleV = recip_h;
        if (solid)
        {
            // Samples the middle of the white texel, so that linear filtering does not mix in its
            // neighbours. A cell at x 64 in a 512 wide cache gives 64.5 / 512, about 0.126.
            config.m_SolidCellU = (solid->m_X + 0.5f) * recip_w;
            config.m_SolidCellV = (solid->m_Y + 0.5f) * recip_h;
        }
        config.m_Edge = 0.75f;
        config.m_OutlineEdge = map->m_SdfOutline;
        // Bitmaps (maps not linear filtered) and texts without a screen scale
        // get the program's least smoothing.
        const bool linear = (map->m_Flags & FLAG_LINEAR_FILTER) != 0;
        // The smoothing shrinks as the text gets larger on screen: a scale of 2 and a spread of 4
        // give 0.25 / 8 = 0.03125. A range of 0 skips the division and gives 0.
        const float smoothing_range = linear ? screen_scale * map->m_SdfSpread : 0.0f;
        config.m_Smoothing = smoothing_range > 0.0f ? 0.25f / smoothing_range : 0.0f;
        config.m_PixelsPerUnit = screen_scale;
        config.m_ShadowEdge = map->m_SdfShadow;
        config.m_Spread = map->m_SdfSpread;
        config.m_OutlineWidth = map->m_OutlineWidth;
        config.m_ShadowX = map->m_ShadowX;
        config.m_ShadowY = map->m_ShadowY;
        config.m_ShadowBlur = map->m_ShadowBlur;
        config.m_ShadowAlpha = map->m_ShadowAlpha;
        config.m_Padding = GetFontMapMonospaced(map) ? map->m_Padding : 0;
        // Must be the same ascent that ResolveLayoutGlyph offsets images by when it adds them to
        // the cache, or the quads would sample their cells at the wrong height.
        config.m_CellBaseline = (uint32_t)map->m_CellMaxAscent;
        config.m_CellPadding = map->m_GlyphPadding;
        config.m_VertexCapacity = capacity;
        config.m_HorizontalAlign = entry.m_Align;
        config.m_VerticalAlign = entry.m_VAlign;
        config.m_LayerMask = map->m_LayerMask;
        const uint32_t channels = GetFontMapChannels(map);
        config.m_UseBitmapWidth = (map->m_Flags & FLAG_DYNAMIC_GLYPHS) != 0;
        config.m_ThinLayers = linear;
        config.m_PlainStyledLayers = channels == 4 && !linear;
        config.m_FixedShadowEdge = channels == 1 && !linear;
        config.m_BlurredShadow = channels == 3 && !linear && map->m_OutlineWidth > 0.0f && map->m_OutlineAlpha > 0.0f &&
                                 (map->m_ShadowAlpha > 0.0f || map->m_ShadowBlur > 0.0f);
        config.m_DrawDecorations = solid != 0;
        // The measured borders are those of the images at the quads' texels.
        config.m_TrimFaceQuads = trim_face_quads && map->m_GlyphPadding == 0;

        FontLayoutVertexMetrics metrics;
        // Measures before anything is written: it rejects a bad layer mask, in which case no
        // vertices are made, and tells whether the text is cut off by the capacity. A cut text is
        // still drawn as far as it fits, but marked not whole so that the short version is not
        // reused.
        if (!FontGetLayoutVertexMetrics(config, &metrics))
        {
            Misses(&resolve);
            dmLogError("Encountered invalid layer mask when rendering font!");
            return 0;
        }
        if (metrics.m_Truncated)
        {
            Misses(&resolve);
            dmLogWarning(
                "Character buffer exceeded (size: %u), increase the \"graphics.max_characters\" property in your game.project file.",
                capacity / FONT_QUAD_VERTEX_COUNT);
        }
        return FontCreateLayoutVertices(config, metrics, out, capacity);
    }

    // Writes a text's vertices without keeping them. An entry with a layout uses that and ignores
    // the text argument. Otherwise the string is decoded and laid out just for this call, and 0 is
    // returned if the layout cannot be made.
    uint32_t CreateFontVertexData(HFontMap font_map, uint32_t frame, const char* text, const TextEntry& entry, float screen_scale,
                                  float recip_w, float recip_h, FontGlyphVertex* out, uint32_t capacity, bool trim_face_quads)
    {
        if (entry.m_TextLayout)
            return CreateLayoutVertices(font_map, frame, entry.m_TextLayout, entry, screen_scale, recip_w, recip_h, out, capacity,
                                        trim_face_quads, 0);
        dmArray<uint32_t> codepoints;
        TextToCodePoints(text, codepoints);
        TextLayoutSettings settings = LayoutSettings(font_map, entry.m_Width, entry.m_Leading, entry.m_Tracking, entry.m_LineBreak);
        TextLayout* layout = 0;
        if (TextLayoutCreate(GetFontCollection(font_map), codepoints.Begin(), codepoints.Size(), &settings, &layout) !=
                TEXT_LAYOUT_RESULT_OK || !layout)
            return 0;
        const uint32_t count =
            CreateLayoutVertices(font_map, frame, layout, entry, screen_scale, recip_w, recip_h, out, capacity, trim_face_quads, 0);
        // The vertices in out do not refer to the layout, so it can go as soon as they are
        // written.
        TextLayoutRelease(layout);
        return count;
    }

    // The entry's vertices at the frame's end of the buffer: those kept
    // from an earlier frame where its layout and fields are unchanged and
    // its font's cells still hold what they did, else written anew (and
    // kept when whole).
    static uint32_t WriteTextVertices(TextContext& text, const TextEntry& entry, float screen_scale, float recip_w, float recip_h,
                                      bool trim_face_quads, FontGlyphVertex* out)
    {
        HFontMap map = entry.m_FontMap;
        // What the frame's earlier texts have left of the shared array. It can reach 0, and later
        // texts then get no vertices.
        const uint32_t capacity = text.m_MaxVertexCount - text.m_VertexIndex;
        TextLayout* layout = entry.m_TextLayout;
        // Plain strings take this path every frame, as they have no layout that lives on to hang
        // kept vertices on.
        if (!layout || !MayKeepTextVertices(layout))
        {
            const char* string = layout ? "" : text.m_TextBuffer.Begin() + entry.m_StringOffset;
            return CreateFontVertexData(map, text.m_Frame, string, entry, screen_scale, recip_w, recip_h, out, capacity, trim_face_quads);
        }
        TextLayoutRefreshObjectStyles(layout);
        KeptTextKey key;
        // Clears the padding between the fields as well, so that no indeterminate bytes end up in
        // the key.
        memset((void*)&key, 0, sizeof(key));
        key.m_Transform = entry.m_Transform;
        key.m_FontMap = map;
        // The key must hold everything the vertices depend on; an input missing from it would let
        // stale vertices be drawn. The cell epoch stands for the placement of cells in the cache,
        // so vertices with texture coordinates from an older placement do not match.
        key.m_CellEpoch = map->m_CellEpoch;
        key.m_NamedStyleRevision = layout->m_NamedStyleRevision;
        key.m_FaceColor = entry.m_FaceColor;
        key.m_OutlineColor = entry.m_OutlineColor;
        key.m_ShadowColor = entry.m_ShadowColor;
        key.m_OutlineAlpha = entry.m_OutlineAlpha;
        key.m_ShadowAlpha = entry.m_ShadowAlpha;
        key.m_Width = entry.m_Width;
        key.m_Height = entry.m_Height;
        // Smoothing depends on the screen scale and the texture coordinates on the cache size, so
        // zooming the camera or resizing the cache makes the text be written anew even though the
        // entry itself is the same.
        key.m_ScreenScale = screen_scale;
        key.m_RecipWidth = recip_w;
        key.m_RecipHeight = recip_h;
        key.m_Align = entry.m_Align;
        key.m_VAlign = entry.m_VAlign;
        key.m_TrimFaceQuads = trim_face_quads;
        KeptText* kept = UseKeptText(text.m_KeptTexts, layout, key, text.m_Frame);
        // Kept vertices that no longer fit the space left are passed over, and the text is written
        // again below so that the normal truncation and its warning apply.
        if (kept && kept->m_Vertices.Size() <= capacity)
        {
            // The frame's vertices are written in order from the start and
            // the buffer is not touched between frames, so a text at the
            // place it had the frame before finds its vertices still there.
            if (kept->m_Frame + 1 != text.m_Frame || kept->m_WrittenAt != text.m_VertexIndex)
                memcpy(out, kept->m_Vertices.Begin(), kept->m_Vertices.Size() * sizeof(FontGlyphVertex));
            // Recorded for the test above in the next frame. A text last written in frame 10 at
            // vertex 240 skips the copy in frame 11 if it comes at 240 again. A second use in the
            // same frame fails the frame test and is copied.
            kept->m_Frame = text.m_Frame;
            kept->m_WrittenAt = text.m_VertexIndex;
            return kept->m_Vertices.Size();
        }
        // Kept from its second frame on: a text changed every frame is not.
        KeptTextCells* cells = kept || WrittenTheFrameBefore(text.m_KeptTexts, layout, text.m_Frame) ? &text.m_KeptCells : 0;
        if (cells)
        {
            // One scratch list in the context serves all texts, so it is reset for each. It starts
            // out whole, and the first miss while resolving clears that.
            cells->m_Cells.SetSize(0);
            cells->m_Whole = true;
        }
        // The key was built from the cell epoch before this call. If the epoch has moved on by the
        // time it returns, quads written early may point at old places, so the result is drawn
        // this once but not kept.
        const uint32_t count =
            CreateLayoutVertices(map, text.m_Frame, layout, entry, screen_scale, recip_w, recip_h, out, capacity, trim_face_quads, cells);
        // Writing may have laid the cells out again (a wider glyph made now).
        if (cells && cells->m_Whole && map->m_CellEpoch == key.m_CellEpoch)
            KeepText(text.m_KeptTexts, layout, key, out, count, cells->m_Cells, text.m_Frame, text.m_VertexIndex);
        return count;
    }
}
