#ifndef DM_RENDER_KEPT_TEXT_VERTICES_H
#define DM_RENDER_KEPT_TEXT_VERTICES_H

// Glyph vertices of laid-out texts kept from frame to frame: a text drawn
// again from the same layout, with the same fields, over the same cells of
// its font's cache, copies its vertices instead of writing them anew.
// Main thread (as the text context).

#include "dlib/array.h"
#include "dlib/hashtable.h"
#include "font/font_vertex.h"
#include "font/text_layout.h"
#include "render/font_map.h"

namespace dmRender
{
    // Everything besides the layout the vertices were written from. Made
    // zeroed (padding included), as it is compared bytewise.
    struct KeptTextKey
    {
        dmVMath::Matrix4 m_Transform;
        HFontMap m_FontMap;
        uint32_t m_CellEpoch;
        int32_t m_NamedStyleRevision;
        uint32_t m_FaceColor;
        uint32_t m_OutlineColor;
        uint32_t m_ShadowColor;
        float m_OutlineAlpha;
        float m_ShadowAlpha;
        float m_Width;
        float m_Height;
        float m_ScreenScale;
        float m_RecipWidth;
        float m_RecipHeight;
        uint8_t m_Align;
        uint8_t m_VAlign;
        uint8_t m_TrimFaceQuads;
    };

    struct KeptText
    {
        TextLayout* m_Layout; // one reference held
        KeptTextKey m_Key;
        dmArray<FontGlyphVertex> m_Vertices;
        dmArray<CacheGlyph*> m_Cells; // the cells the vertices sample
        uint32_t m_Frame;             // last drawn
        uint32_t m_WrittenAt;         // where in the frame's vertices it was, that frame
    };

    struct KeptTexts
    {
        dmHashTable64<KeptText*> m_ByLayout;
        dmArray<KeptText*> m_Texts;
        // Serials of the layouts written in a frame, by address: in
        // m_Seen[m_SeenNow] of m_SeenFrame, in the other of the frame before.
        dmHashTable64<uint64_t> m_Seen[2];
        uint32_t m_SeenNow;
        uint32_t m_SeenFrame;
    };

    // The cells a text's writing used, and whether its vertices are whole:
    // every glyph with an image placed, nothing cut for room.
    struct KeptTextCells
    {
        dmArray<CacheGlyph*> m_Cells;
        bool m_Whole;
    };

    // Whether the layout's vertices may be kept: it changes with nothing
    // but its named styles (no effects that move with time, no objects).
    bool MayKeepTextVertices(const TextLayout* layout);

    // Whether the layout was written the frame before as well (a text that
    // changes every frame has a new layout each time and is not kept);
    // notes it for the next frame.
    bool WrittenTheFrameBefore(KeptTexts& kept, const TextLayout* layout, uint32_t frame);

    // The text kept for the layout under the key, or null. Its cells'
    // stamps are set to the frame, as writing the text would.
    KeptText* UseKeptText(KeptTexts& kept, TextLayout* layout, const KeptTextKey& key, uint32_t frame);

    // Keeps a copy of the vertices written for the layout under the key.
    void KeepText(KeptTexts& kept, TextLayout* layout, const KeptTextKey& key, const FontGlyphVertex* vertices, uint32_t count,
                  const dmArray<CacheGlyph*>& cells, uint32_t frame, uint32_t written_at);

    // Drops the texts not drawn since the frame (all, with ~0u).
    void DropKeptTextsBefore(KeptTexts& kept, uint32_t frame);
}

#endif
