#ifndef RENDER_FONT_TEST_UTIL_H
#define RENDER_FONT_TEST_UTIL_H

// Text drawing on top of the render fixture: a text material (glyph
// coverage times the face colour), window-pixel projection, and font maps
// over DejaVu Sans (glyphs generated on a cache miss) or over a small
// glyph bank of solid glyphs.

#include <stdio.h>
#include <string.h>
#include <vector>

#include "font/font_glyph_bank.h"
#include "font/font_glyph_gen.h"
#include "font/font_sdf.h"
#include "render/font_renderer.h"
#include "data_file.h"
#include "render_test_util.h"

namespace rendertest
{
    static const char* TEXT_VERTEX_SOURCE =
        "#version 300 es\n"
        "in vec4 position;\n"
        "in vec2 texcoord0;\n"
        "in vec4 face_color;\n"
        "uniform mat4 view_proj;\n"
        "out vec2 uv;\n"
        "out vec4 color;\n"
        "void main() { uv = texcoord0; color = face_color; gl_Position = view_proj * vec4(position.xyz, 1.0); }\n";
    static const char* TEXT_FRAGMENT_SOURCE =
        "#version 300 es\n"
        "precision mediump float;\n"
        "uniform sampler2D texture_sampler;\n"
        "in vec2 uv;\n"
        "in vec4 color;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = vec4(color.rgb, color.a * texture(texture_sampler, uv).r); }\n";

    static const char* DEJAVU_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

    // Coverage glyphs of a TTF font at the map's size, made on a cache miss.
    inline int GenerateGlyph(void* context, dmRender::HFontMap font_map, Font* font, uint32_t glyph_index, FontGlyph** out)
    {
        (void)font_map;
        FontGlyphGenParams params;
        params.m_Scale = FontGetScaleFromSize(font, *(float*)context);
        params.m_Mode = FONT_SDF_MODE_BITMAP;
        params.m_Spread = 1.0f;
        FontGlyph* glyph = (FontGlyph*)calloc(1, sizeof(FontGlyph));
        if (FontGenerateGlyph(font, glyph_index, &params, glyph) != FONT_RESULT_OK)
        {
            free(glyph);
            return 1;
        }
        *out = glyph;
        return 0;
    }

    // A glyph bank of solid 8 × 10 glyphs (ascent 8, descent 2) for the given code points.
    struct SolidBank
    {
        std::vector<uint32_t> m_Codepoints;
        std::vector<uint8_t>  m_Image;
        FontGlyphBankProvider m_Provider;

        explicit SolidBank(const char* chars)
        : m_Image(8 * 10, 255)
        {
            for (const char* c = chars; *c; ++c)
                m_Codepoints.push_back((unsigned char)*c);
            std::sort(m_Codepoints.begin(), m_Codepoints.end());
            memset(&m_Provider, 0, sizeof(m_Provider));
            m_Provider.m_Context = this;
            m_Provider.m_GetCodepoint = [](void* context, uint32_t index) { return ((SolidBank*)context)->m_Codepoints[index]; };
            m_Provider.m_GetGlyph = [](void* context, uint32_t index, FontGlyphBankGlyph* out) {
                SolidBank* bank = (SolidBank*)context;
                memset(out, 0, sizeof(*out));
                out->m_Codepoint = bank->m_Codepoints[index];
                out->m_Data = bank->m_Image.data();
                out->m_DataSize = (uint32_t)bank->m_Image.size();
                out->m_Width = 8.0f;
                out->m_Advance = 10.0f;
                out->m_Ascent = 8.0f;
                out->m_Descent = 2.0f;
                return true;
            };
            m_Provider.m_GlyphCount = (uint32_t)m_Codepoints.size();
            m_Provider.m_Channels = 1;
            m_Provider.m_MaxAscent = 8.0f;
            m_Provider.m_MaxDescent = 2.0f;
        }
    };

    struct TextFixture : Fixture
    {
        graphicstest::Desc   m_TextDesc;
        dmGraphics::HProgram m_TextProgram = 0;
        dmRender::HMaterial  m_TextMaterial = 0;
        std::vector<uint8_t> m_FontBytes;
        float                m_Size = 32.0f;
        std::vector<dmRender::HFontMap> m_FontMaps;
        std::vector<Font*>   m_Fonts;

        explicit TextFixture(dmPlatform::HWindow window, uint32_t max_characters = 2048,
                             uint8_t flags = dmGraphics::CONTEXT_PARAMS_FLAG_VERIFY_GRAPHICS_CALLS)
        : Fixture(window, 64, 0, 0, flags, max_characters)
        {
            m_TextDesc.AddShader(graphicstest::SD::SHADER_TYPE_VERTEX, TEXT_VERTEX_SOURCE);
            m_TextDesc.AddShader(graphicstest::SD::SHADER_TYPE_FRAGMENT, TEXT_FRAGMENT_SOURCE);
            m_TextDesc.AddTexture("texture_sampler", 0, 0);
            char error[1024] = {0};
            m_TextProgram = dmGraphics::NewProgram(m_Graphics, m_TextDesc.Build(), error, sizeof(error));
            EXPECT_NE(0u, m_TextProgram) << error;
            m_TextMaterial = dmRender::NewMaterial(m_Render, m_TextProgram);
            dmRender::SetMaterialProgramConstantType(m_TextMaterial, dmHashString64("view_proj"),
                                                     dmRenderDDF::MaterialDesc::CONSTANT_TYPE_VIEWPROJ);
            const HashValue64 tag = dmHashString64("text");
            dmRender::SetMaterialTags(m_TextMaterial, 1, &tag);
            const float w = (float)dmGraphics::GetWindowWidth(m_Graphics), h = (float)dmGraphics::GetWindowHeight(m_Graphics);
            dmRender::SetViewMatrix(m_Render, Matrix4::identity());
            dmRender::SetProjectionMatrix(m_Render, Matrix4::orthographic(0.0f, w, 0.0f, h, -1.0f, 1.0f));
        }

        ~TextFixture()
        {
            for (dmRender::HFontMap map : m_FontMaps)
                dmRender::DeleteFontMap(map);
            for (Font* font : m_Fonts)
                FontDestroy(font);
            dmRender::DeleteMaterial(m_Render, m_TextMaterial);
            dmGraphics::DeleteProgram(m_Graphics, m_TextProgram);
        }

        // The map and the font live as long as the fixture.
        dmRender::HFontMap NewMap(Font* font, dmRender::FontMapParams& params)
        {
            m_Fonts.push_back(font);
            params.m_FontCollection = FontCollectionCreate();
            FontCollectionAddFont(params.m_FontCollection, font);
            params.m_NameHash = dmHashString64("/test.fontc");
            params.m_Alpha = 1.0f;
            params.m_OutlineAlpha = 1.0f;
            params.m_ShadowAlpha = 1.0f;
            dmRender::HFontMap map = dmRender::NewFontMap(m_Render, m_Graphics, params);
            if (map)
            {
                dmRender::SetFontMapMaterial(map, m_TextMaterial);
                m_FontMaps.push_back(map);
            }
            return map;
        }

        // A map over DejaVu Sans at m_Size px, glyphs made on a miss, in
        // cells of 48 × 48 with the baseline 38 px below their top.
        dmRender::HFontMap NewTTFMap(Font** out_font, uint32_t cache = 512, uint32_t max_width = 0, uint32_t max_height = 0)
        {
            m_FontBytes = ReadBytes(DEJAVU_PATH);
            Font* font = FontLoadFromMemoryTTF("/DejaVuSans.ttf", m_FontBytes.data(), (uint32_t)m_FontBytes.size(), false);
            *out_font = font;
            dmRender::FontMapParams params;
            params.m_OnGlyphCacheMiss = GenerateGlyph;
            params.m_OnGlyphCacheMissContext = &m_Size;
            params.m_Size = m_Size;
            params.m_CacheWidth = cache;
            params.m_CacheHeight = cache;
            params.m_MaxCacheWidth = max_width;
            params.m_MaxCacheHeight = max_height;
            params.m_CacheCellWidth = 32;
            params.m_CacheCellHeight = 32;
            params.m_CacheCellMaxAscent = 26;
            params.m_Flags = dmRender::FONTMAP_FLAG_DYNAMIC_GLYPHS;
            return NewMap(font, params);
        }

        // One frame of text: queue, close the list, draw with the text predicate.
        void DrawTexts(const std::vector<std::pair<dmRender::HFontMap, dmRender::DrawTextParams>>& texts)
        {
            ClearWindow();
            dmGraphics::EnableState(m_Graphics, dmGraphics::STATE_BLEND);
            dmRender::RenderListBegin(m_Render);
            for (const auto& t : texts)
                dmRender::DrawText(m_Render, t.first, 0, 0, t.second);
            dmRender::RenderListEnd(m_Render);
            dmRender::Predicate predicate;
            memset(&predicate, 0, sizeof(predicate));
            dmRender::AddPredicateTag(&predicate, dmHashString64("text"));
            dmRender::DrawRenderList(m_Render, &predicate, 0, 0, dmRender::SORT_NONE);
            dmRender::ClearRenderObjects(m_Render);
            dmGraphics::DisableState(m_Graphics, dmGraphics::STATE_BLEND);
        }

        // A map over the solid glyph bank (which must outlive the fixture), square cells with the baseline 8 px below their top.
        dmRender::HFontMap NewBankMap(SolidBank& bank, uint32_t cache = 256, uint32_t cell = 16, uint32_t max_width = 0,
                                      uint32_t max_height = 0)
        {
            Font* font = FontCreateGlyphBank("/solid.glyph_bankc", &bank.m_Provider);
            dmRender::FontMapParams params;
            params.m_Size = 10.0f;
            params.m_CacheWidth = cache;
            params.m_CacheHeight = cache;
            params.m_MaxCacheWidth = max_width;
            params.m_MaxCacheHeight = max_height;
            params.m_CacheCellWidth = cell;
            params.m_CacheCellHeight = cell;
            params.m_CacheCellMaxAscent = 8;
            params.m_MaxAscent = 8.0f;
            params.m_MaxDescent = 2.0f;
            return NewMap(font, params);
        }

        // Window pixels, bottom row first (as GL counts), RGBA.
        std::vector<Pixel> ReadWindow()
        {
            const uint32_t w = dmGraphics::GetWindowWidth(m_Graphics), h = dmGraphics::GetWindowHeight(m_Graphics);
            std::vector<uint8_t> bgra(w * h * 4);
            dmGraphics::ReadPixels(m_Graphics, 0, 0, w, h, bgra.data(), (uint32_t)bgra.size());
            std::vector<Pixel> out(w * h);
            for (uint32_t i = 0; i < w * h; ++i)
            {
                const uint32_t from = ((h - 1 - i / w) * w + i % w) * 4; // the read-back has the top row first
                out[i] = Pixel{bgra[from + 2], bgra[from + 1], bgra[from], bgra[from + 3]};
            }
            return out;
        }
    };

    inline dmRender::DrawTextParams TextAt(const char* text, float x, float y, const Vector4& color = Vector4(1, 1, 1, 1))
    {
        dmRender::DrawTextParams params;
        params.m_Text = text;
        params.m_WorldTransform = Matrix4::translation(Vector3(x, y, 0.0f));
        params.m_FaceColor = color;
        params.m_SourceBlendFactor = dmGraphics::BLEND_FACTOR_SRC_ALPHA;
        return params;
    }
}

#endif
