#ifndef DM_RENDER_FONT_RENDERER_H
#define DM_RENDER_FONT_RENDERER_H

// Text drawing: texts queued during a frame become render-list entries,
// and each batch of them one render object whose vertices come from the
// font map's glyph cache.

#include <stdint.h>

#include "font/font_layout_vertices.h"
#include "render/font_map.h"
#include "render/render.h"

namespace dmRender
{
    static const uint32_t MAX_FONT_RENDER_CONSTANTS = 16;

    struct DrawTextParams
    {
        DrawTextParams();

        dmVMath::Matrix4        m_WorldTransform;
        dmVMath::Vector4        m_FaceColor;
        dmVMath::Vector4        m_OutlineColor;
        dmVMath::Vector4        m_ShadowColor;
        const char*             m_Text;
        TextLayout*             m_TextLayout; // when set, the text is ignored
        HConstant               m_RenderConstants[MAX_FONT_RENDER_CONSTANTS];
        dmGraphics::BlendFactor m_SourceBlendFactor;
        dmGraphics::BlendFactor m_DestinationBlendFactor;
        uint32_t                m_RenderOrder;
        uint8_t                 m_NumRenderConstants;
        float                   m_Width;
        float                   m_Height;
        float                   m_Leading;
        float                   m_Tracking;
        uint8_t                 m_LineBreak;
        uint32_t                m_Align;
        uint32_t                m_VAlign;
        StencilTestParams       m_StencilTestParams;
        uint8_t                 m_StencilTestParamsSet : 1;
    };

    struct TextEntry;

    // Batches drawn with material whose quads each show one layer (glyphs
    // showing their face alone, no outline or shadow term to draw, or the
    // face, outline and shadow quads of glyphs in separate layers) are drawn
    // with face_only instead: a material of the same inputs whose program
    // computes only that layer, to the same pixels; batches of one-channel
    // font maps with face_only_single where given, a program of face_only's
    // that reads one channel for all layers. A face_only of 0 forgets the
    // material's twins.
    void SetFaceOnlyTextMaterial(HRenderContext render_context, HMaterial material, HMaterial face_only, HMaterial face_only_single = 0);
    // The face-only twin set for material, or 0.
    HMaterial GetFaceOnlyTextMaterial(HRenderContext render_context, HMaterial material);

    void DrawText(HRenderContext render_context, HFontMap font_map, HMaterial material, uint64_t batch_key,
                  const DrawTextParams& params);
    void FlushTexts(HRenderContext render_context, uint32_t major_order, bool final);
    // Text vertices written this frame.
    uint32_t GetTextVertexCount(HRenderContext render_context);

    // With trim_face_quads, glyph quads leave out the image border their
    // layers cannot reach (FontGlyphVertexParams::m_FaceBorderMax).
    uint32_t CreateFontVertexData(HFontMap font_map, uint32_t frame, const char* text, const TextEntry& entry, float screen_scale,
                                  float recip_w, float recip_h, FontGlyphVertex* out, uint32_t capacity, bool trim_face_quads = false);
}

#endif
