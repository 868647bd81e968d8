// Text drawn on Mesa from a TTF font map (glyphs made at run time) and from
// a glyph-bank font map, pixels read back; the glyph cache's growth, its
// single-frame warning and least-recently-used eviction; text batching.

#include <gtest/gtest.h>

#include <float.h>

#include <algorithm>

#include "captured_log.h"
#include "render_font_test_util.h"

#include "ddf/ddf.h"
#include "render/font_ddf.h"
#include "render/font_map_private.h"
#include "render/render_private.h"

using namespace rendertest;
using namespace dmRender;

namespace
{
    struct Box
    {
        int x0, y0, x1, y1; // inclusive window pixels
    };

    // Lit pixels (red above 128) inside and outside the box.
    void CountLit(const std::vector<Pixel>& pixels, uint32_t width, const Box& box, uint32_t* inside, uint32_t* outside)
    {
        *inside = *outside = 0;
        for (uint32_t i = 0; i < pixels.size(); ++i)
        {
            if (pixels[i].r <= 128)
                continue;
            const int x = (int)(i % width), y = (int)(i / width);
            const bool in = x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
            ++*(in ? inside : outside);
        }
    }
}

namespace
{
    void ExpectHelloInsideItsTextBox(dmPlatform::HWindow window, uint32_t max_characters)
    {
        SolidBank bank("Helo"); // outlives the fixture, which destroys its font
        TextFixture f(window, max_characters);
        Font* ttf = 0;
        const struct
        {
            const char* m_Name;
            HFontMap m_Map;
            uint32_t m_MinLit;
        } cases[] = {
            {"ttf", f.NewTTFMap(&ttf), 150},
            {"glyph bank", f.NewBankMap(bank), 5 * 8 * 10 - 10},
        };
        const uint32_t width = dmGraphics::GetWindowWidth(f.m_Graphics);
        for (const auto& c : cases)
        {
            ASSERT_NE(nullptr, c.m_Map) << c.m_Name;
            TextLayoutSettings settings;
            memset(&settings, 0, sizeof(settings));
            settings.m_Width = FLT_MAX;
            settings.m_Leading = 1.0f;
            TextMetrics metrics;
            GetTextMetrics(c.m_Map, "Hello", &settings, &metrics);
            ASSERT_GT(metrics.m_Width, 10.0f) << c.m_Name;

            const float x = 40.0f, y = 150.0f;
            f.DrawTexts({{c.m_Map, TextAt("Hello", x, y)}});
            const Box box = {(int)x - 2, (int)(y - metrics.m_Height) - 2, (int)(x + metrics.m_Width) + 2, (int)y + 2};
            uint32_t inside = 0, outside = 0;
            const std::vector<Pixel> pixels = f.ReadWindow();
            CountLit(pixels, width, box, &inside, &outside);
            EXPECT_GE(inside, c.m_MinLit) << c.m_Name << ", at most " << max_characters << " characters";
            EXPECT_EQ(0u, outside) << c.m_Name << ", at most " << max_characters << " characters";
        }
    }
}

// "Hello" from both kinds of font map: glyph pixels are lit inside the
// text box the metrics give (top-left at the text's position) and nowhere
// else, with the 16-bit quad indices of a small context and the 32-bit ones
// of a context past 65536 vertices.
TEST(FontRender, HelloIsDrawnInsideItsTextBox)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            ExpectHelloInsideItsTextBox(window, 2048);
            ExpectHelloInsideItsTextBox(window, 20000);
        });
}

namespace
{
    // Square 8 × 8 glyph images of one channel, placed directly in a map's cache.
    struct Glyphs
    {
        std::vector<uint8_t>   m_Image = std::vector<uint8_t>(64, 255);
        std::vector<FontGlyph> m_Glyphs;

        explicit Glyphs(uint32_t count) : m_Glyphs(count)
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                FontGlyph& g = m_Glyphs[i];
                memset(&g, 0, sizeof(g));
                g.m_Data = m_Image.data();
                g.m_DataSize = 64;
                g.m_BitmapWidth = 8;
                g.m_BitmapHeight = 8;
                g.m_Channels = 1;
                g.m_Flags = FONT_GLYPH_BORROWED_DATA;
                g.m_Codepoint = 'a';
                g.m_GlyphIndex = i + 1;
            }
        }

        CacheGlyph* Add(HFontMap map, uint32_t i, uint32_t frame) { return AddGlyphToCache(map, frame, i + 1, &m_Glyphs[i], 0); }
    };

    uint32_t TextureHeight(TextFixture& f, HFontMap map)
    {
        return dmGraphics::GetTextureHeight(f.m_Graphics, GetFontMapTexture(map));
    }
}

// A 512 × 512 cache of 32 × 32 cells holds 256 glyphs. The 257th distinct
// glyph of one frame is refused: with room to grow the height doubles at
// the next update and every glyph is placed again; without it the
// single-frame warning names the cache.
TEST(FontMapCache, FullFrameGrowsTheCacheOrWarns)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SolidBank bank("a"); // outlives the fixture, which destroys its font
        TextFixture f(window);
        const struct { uint32_t m_MaxHeight; bool m_Grows; } cases[] = {{512, false}, {1024, true}};
        for (const auto& c : cases)
        {
            HFontMap map = f.NewBankMap(bank, 512, 32, 512, c.m_MaxHeight);
            Glyphs glyphs(257);
            for (uint32_t i = 0; i < 256; ++i)
                ASSERT_NE(nullptr, glyphs.Add(map, i, 1)) << i;
            CapturedLog log;
            EXPECT_EQ(nullptr, glyphs.Add(map, 256, 1));
            EXPECT_EQ(c.m_Grows ? 0 : 1,
                      log.Count("Entire font glyph cache (512 x 512) is filled in a single frame 1 ('a' 97 / 257). Consider increasing the cache for /test.fontc"));
            UpdateCacheTexture(map);
            EXPECT_EQ(c.m_MaxHeight, TextureHeight(f, map));
            EXPECT_EQ(!c.m_Grows, IsInCache(map, 1)) << "growth drops every placement";
            if (c.m_Grows)
            {
                for (uint32_t i = 0; i < 257; ++i)
                    EXPECT_NE(nullptr, glyphs.Add(map, i, 2)) << i;
            }
        }
    });
}

// Four cells: a glyph last used in frame 10 makes room before those used
// in frame 11; a glyph touched again (GetFromCache) stays.
TEST(FontMapCache, LeastRecentlyUsedCellIsEvicted)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SolidBank bank("a"); // outlives the fixture, which destroys its font
        TextFixture f(window);
        HFontMap map = f.NewBankMap(bank, 32, 16);
        Glyphs glyphs(6);
        CacheGlyph* oldest = glyphs.Add(map, 0, 10);
        ASSERT_NE(nullptr, oldest);
        const uint16_t x = oldest->m_X, y = oldest->m_Y;
        for (uint32_t i = 1; i < 4; ++i)
            ASSERT_NE(nullptr, glyphs.Add(map, i, 11));

        CacheGlyph* placed = glyphs.Add(map, 4, 12);
        ASSERT_NE(nullptr, placed);
        EXPECT_FALSE(IsInCache(map, 1));
        EXPECT_EQ(x, placed->m_X);
        EXPECT_EQ(y, placed->m_Y);
        for (uint64_t key = 2; key <= 5; ++key)
            EXPECT_TRUE(IsInCache(map, key)) << key;

        // Glyphs 2 and 4 are used again; of those from frame 11 glyph 3 goes next.
        EXPECT_NE(nullptr, GetFromCache(map, 2, 13));
        EXPECT_NE(nullptr, GetFromCache(map, 4, 13));
        ASSERT_NE(nullptr, glyphs.Add(map, 5, 13));
        EXPECT_FALSE(IsInCache(map, 3));
        EXPECT_TRUE(IsInCache(map, 2));
        EXPECT_TRUE(IsInCache(map, 4));
    });
}

// A glyph taller than the cells grows them, keeps the baseline at the new
// ascent and drops the placements; the next update rounds the texture up
// to powers of two.
TEST(FontMapCache, TallerGlyphGrowsTheCells)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SolidBank bank("a"); // outlives the fixture, which destroys its font
        TextFixture f(window);
        HFontMap map = f.NewBankMap(bank, 300, 16);
        Glyphs glyphs(1);
        ASSERT_NE(nullptr, glyphs.Add(map, 0, 1));
        Font* font = FontCollectionGetFont(GetFontCollection(map), 0);
        FontGlyph* tall = (FontGlyph*)calloc(1, sizeof(FontGlyph));
        tall->m_BitmapWidth = 20;
        tall->m_BitmapHeight = 40;
        tall->m_Ascent = 30.0f;
        tall->m_Channels = 1;
        tall->m_Data = (uint8_t*)calloc(20 * 40, 1);
        tall->m_DataSize = 20 * 40;
        AddGlyphByIndex(map, font, 7, tall);
        EXPECT_FALSE(IsInCache(map, 1));
        EXPECT_EQ(30, map->m_CellMaxAscent);
        EXPECT_EQ(20u, map->m_CellWidth);
        EXPECT_EQ(40u, map->m_CellHeight); // the glyph reaches 10 px below the baseline
        UpdateCacheTexture(map);
        EXPECT_EQ(512u, dmGraphics::GetTextureWidth(f.m_Graphics, GetFontMapTexture(map)));
        EXPECT_EQ(512u, TextureHeight(f, map));
        FontGlyph* found = 0;
        EXPECT_EQ(FONT_RESULT_OK, GetOrCreateGlyphByIndex(map, font, 7, &found));
        EXPECT_EQ(tall, found);
    });
}

namespace
{
    // The face quads of the frame's vertices that draw something (a quad
    // left empty has all its corners at the origin), with their first
    // corner's texture coordinate.
    std::vector<std::pair<uint16_t, uint16_t>> DrawnQuadTexels(const TextContext& text)
    {
        std::vector<std::pair<uint16_t, uint16_t>> texels;
        for (uint32_t i = 0; i < text.m_VertexIndex; i += FONT_QUAD_VERTEX_COUNT)
        {
            const FontGlyphVertex& a = text.m_VertexData[i];
            const FontGlyphVertex& d = text.m_VertexData[i + FONT_QUAD_VERTEX_COUNT - 1];
            if (a.m_Position[0] != d.m_Position[0] || a.m_Position[1] != d.m_Position[1])
                texels.push_back({a.m_UV[0], a.m_UV[1]});
        }
        return texels;
    }
}

// A glyph the cache cannot place is not drawn (no quad takes another
// glyph's cell) and the cache says so once: a cache of four cells under a
// text of six glyphs, two frames running, and a glyph taller than the cells.
TEST(FontMapCache, UnplacedGlyphsAreNotDrawnAndSaidOnce)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            SolidBank bank("abcdef"); // outlives the fixture, which destroys its font
            TextFixture f(window);
            const struct
            {
                const char* m_Name;
                uint32_t m_Cell;
                uint32_t m_Drawn;
                const char* m_Warning;
            } cases[] = {
                {"cache full", 16, 4, "Entire font glyph cache (32 x 32) is filled in a single frame"},
                {"glyph taller than the cells", 8, 0, "does not fit inside its font cache cell (8 x 8)."},
            };
            for (const auto& c : cases)
            {
                HFontMap map = f.NewBankMap(bank, 32, c.m_Cell);
                CapturedLog log;
                for (int frame = 0; frame < 2; ++frame)
                {
                    RenderListBegin(f.m_Render);
                    DrawText(f.m_Render, map, 0, 0, TextAt("abcdef", 10, 100));
                    RenderListEnd(f.m_Render);
                    ASSERT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, SORT_NONE));
                    std::vector<std::pair<uint16_t, uint16_t>> texels = DrawnQuadTexels(f.m_Render->m_TextContext);
                    EXPECT_EQ(c.m_Drawn, texels.size()) << c.m_Name << ", frame " << frame;
                    std::sort(texels.begin(), texels.end());
                    EXPECT_TRUE(std::adjacent_find(texels.begin(), texels.end()) == texels.end())
                        << c.m_Name << ": two glyphs drawn from one cell";
                    ClearRenderObjects(f.m_Render);
                }
                EXPECT_EQ(1, log.Count(c.m_Warning)) << c.m_Name;
            }

            // Glyphs made by index name their character: the line is whole.
            Font* ttf = 0;
            HFontMap map = f.NewTTFMap(&ttf, 64);
            CapturedLog log;
            RenderListBegin(f.m_Render);
            DrawText(f.m_Render, map, 0, 0, TextAt("Hamburg", 10, 100));
            RenderListEnd(f.m_Render);
            ASSERT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, SORT_NONE));
            ClearRenderObjects(f.m_Render);
            EXPECT_EQ(1, log.Count("is filled in a single frame")) << log.Text();
            EXPECT_EQ(1, log.Count("('u' 117 / ")) << log.Text();
            EXPECT_EQ(std::string::npos, log.Text().find('\0'));
        });
}

// The cache grows or is laid out again only before a font's first batch of
// a render list: a later batch that finds the cache full leaves the cells
// of the earlier ones (whose quads are written) alone, and its glyph shows
// from the next frame.
TEST(FontMapCache, GrowthWaitsForTheNextRenderList)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            SolidBank bank("abcde"); // outlives the fixture, which destroys its font
            TextFixture f(window);
            HFontMap map = f.NewBankMap(bank, 32, 16, 32, 64); // four cells, room to grow once
            const uint32_t width = dmGraphics::GetWindowWidth(f.m_Graphics);
            const struct
            {
                const char* m_Text;
                float m_Y;
            } texts[] = {{"abcd", 100}, {"e", 200}, {"a", 300}};
            std::vector<std::pair<HFontMap, DrawTextParams>> draws;
            for (uint32_t i = 0; i < 3; ++i)
            {
                DrawTextParams params = TextAt(texts[i].m_Text, 40, texts[i].m_Y);
                params.m_RenderOrder = i; // a batch each
                draws.push_back({map, params});
            }
            for (int frame = 0; frame < 2; ++frame)
            {
                f.DrawTexts(draws);
                const std::vector<Pixel> pixels = f.ReadWindow();
                // Each glyph of "abcd" (10 px apart, 8 wide, 10 tall from the top) is lit.
                for (int g = 0; g < 4; ++g)
                {
                    uint32_t inside = 0, outside = 0;
                    CountLit(pixels, width, Box{40 + 10 * g, 92, 47 + 10 * g, 98}, &inside, &outside);
                    EXPECT_GE(inside, 50u) << "frame " << frame << ", glyph " << g;
                }
                uint32_t e = 0, rest = 0;
                CountLit(pixels, width, Box{40, 192, 47, 198}, &e, &rest);
                if (frame == 0)
                    EXPECT_EQ(0u, e) << "the glyph of the full cache, in its frame";
                else
                    EXPECT_GE(e, 50u) << "the glyph of the full cache, a frame later";
            }
            EXPECT_EQ(64u, TextureHeight(f, map));
        });
}

// Cells widened for a wider glyph keep their number where the texture may
// grow: a cache sized for sixteen glyphs still takes sixteen in one frame.
TEST(FontMapCache, WiderCellsKeepTheirNumber)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            SolidBank bank("a"); // outlives the fixture, which destroys its font
            TextFixture f(window);
            HFontMap map = f.NewBankMap(bank, 64, 16, 1024, 1024);
            ASSERT_EQ(16u, map->m_CellCount);
            Font* font = FontCollectionGetFont(GetFontCollection(map), 0);
            FontGlyph* wide = (FontGlyph*)calloc(1, sizeof(FontGlyph));
            wide->m_BitmapWidth = 20;
            wide->m_BitmapHeight = 20;
            wide->m_Ascent = 16.0f;
            wide->m_Channels = 1;
            wide->m_Data = (uint8_t*)calloc(20 * 20, 1);
            wide->m_DataSize = 20 * 20;
            AddGlyphByIndex(map, font, 7, wide);
            EXPECT_EQ(nullptr, AddGlyphToCache(map, 1, 100, wide, 0)) << "nothing is placed before the cells are laid out";
            UpdateCacheTexture(map);
            EXPECT_EQ(20u, map->m_CellWidth);
            EXPECT_GE(map->m_CellCount, 16u);
            for (uint64_t key = 1; key <= 16; ++key)
                EXPECT_NE(nullptr, AddGlyphToCache(map, 2, key, wide, 0)) << key;
        });
}

namespace
{
    // A layout of the text as the renderer lays out a string, which a
    // label keeps while its text is unchanged.
    TextLayout* LayoutOf(HFontMap map, const char* string)
    {
        dmArray<uint32_t> codepoints;
        TextToCodePoints(string, codepoints);
        TextLayoutSettings settings;
        memset(&settings, 0, sizeof(settings));
        settings.m_Size = GetFontMapSize(map);
        settings.m_Width = FLT_MAX;
        settings.m_Leading = 1.0f;
        settings.m_Padding = (float)GetFontMapPadding(map);
        TextLayout* layout = 0;
        TextLayoutCreate(GetFontCollection(map), codepoints.Begin(), codepoints.Size(), &settings, &layout);
        return layout;
    }
}

// A text drawn from one layout frame after frame keeps its vertices and
// stamps its glyphs' cells each frame. Kept vertices never outlive the
// cells they sample: after another text's new glyphs grow the cache,
// widen its cells (laid out again before the next list, the texture the
// same size) or, drawn before it in a full cache, evict its glyphs, or
// after a glyph's image is replaced or first arrives (a glyph made by a job
// has none before), the kept text shows the pixels of a fresh draw of the
// same string.
TEST(FontRender, KeptTextFollowsTheCacheLayout)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            const char* kept_string = "Hello";
            const char* other_string = "abcdfhikmnorstuvwxz0123456789";
            enum Event
            {
                GROW,
                WIDEN,
                EVICT,
                REPLACE,
                ARRIVE,
            };
            const struct
            {
                const char* m_Name;
                Event m_Event;
                uint32_t m_MaxCache; // 0: the cache keeps its size
            } cases[] = {{"cache grown", GROW, 1024},
                         {"cells widened", WIDEN, 0},
                         {"glyphs evicted", EVICT, 0},
                         {"glyph replaced", REPLACE, 0},
                         {"image arrived", ARRIVE, 0}};
            for (const auto& c : cases)
            {
                TextFixture f(window);
                Font* ttf = 0;
                HFontMap map = f.NewTTFMap(&ttf, c.m_Event == GROW || c.m_Event == EVICT ? 128 : 256, c.m_MaxCache, c.m_MaxCache);
                ASSERT_NE(nullptr, map) << c.m_Name;
                TextLayout* layout = LayoutOf(map, kept_string);
                ASSERT_NE(nullptr, layout) << c.m_Name;
                DrawTextParams kept = TextAt("", 40, 100);
                kept.m_TextLayout = layout;
                const DrawTextParams fresh = TextAt(kept_string, 40, 100);
                // Of 16 cells, the evicting text takes 14.
                const DrawTextParams other = TextAt(c.m_Event == EVICT ? "abcdfhikmnorst" : other_string, 40, 200);
                auto both = [&](const DrawTextParams& first)
                {
                    if (c.m_Event == EVICT)
                        f.DrawTexts({{map, other}, {map, first}});
                    else
                        f.DrawTexts({{map, first}, {map, other}});
                };
                const TextContext& text = f.m_Render->m_TextContext;
                const uint32_t h_index = FontGetGlyphIndex(ttf, 'H');
                if (c.m_Event == ARRIVE)
                {
                    FontGlyph* blank = (FontGlyph*)calloc(1, sizeof(FontGlyph));
                    blank->m_GlyphIndex = h_index;
                    AddGlyphByIndex(map, ttf, h_index, blank);
                }

                for (int frame = 0; frame < 3; ++frame)
                    f.DrawTexts({{map, kept}});
                ASSERT_EQ(1u, text.m_KeptTexts.m_Texts.Size()) << c.m_Name;
                CacheGlyph** e_cell = map->m_Cache.Get(MakeGlyphIndexKey(ttf, FontGetGlyphIndex(ttf, 'e')));
                ASSERT_NE(nullptr, e_cell) << c.m_Name;
                EXPECT_EQ(text.m_Frame - 1, (*e_cell)->m_Frame) << c.m_Name << ": the kept glyph's cell is stamped";

                const uint32_t cache_height = TextureHeight(f, map);
                const uint16_t cell_width = map->m_CellWidth;
                if (c.m_Event == GROW || c.m_Event == EVICT)
                {
                    for (int frame = 0; frame < 3; ++frame)
                        both(kept);
                    if (c.m_Event == GROW)
                        EXPECT_LT(cache_height, TextureHeight(f, map)) << c.m_Name;
                }
                else
                {
                    // A new image for a glyph of the other text, larger than
                    // the cells, or for the kept text's 'H' (its first for ARRIVE).
                    FontGlyph* e = 0;
                    ASSERT_EQ(FONT_RESULT_OK, GetOrCreateGlyphByIndex(map, ttf, FontGetGlyphIndex(ttf, 'e'), &e));
                    FontGlyph* image = (FontGlyph*)calloc(1, sizeof(FontGlyph));
                    *image = *e;
                    image->m_Flags &= ~FONT_GLYPH_BORROWED_DATA;
                    if (c.m_Event == WIDEN)
                    {
                        image->m_BitmapWidth = cell_width + 8;
                        image->m_DataSize = image->m_BitmapWidth * image->m_BitmapHeight;
                    }
                    image->m_Data = (uint8_t*)malloc(image->m_DataSize);
                    memset((void*)image->m_Data, 200, image->m_DataSize);
                    AddGlyphByIndex(map, ttf, c.m_Event == WIDEN ? FontGetGlyphIndex(ttf, 'm') : h_index, image);
                    both(kept);
                    EXPECT_EQ(cache_height, TextureHeight(f, map)) << c.m_Name;
                    if (c.m_Event == WIDEN)
                        EXPECT_LT(cell_width, map->m_CellWidth) << c.m_Name;
                }
                both(kept);
                const std::vector<Pixel> from_kept = f.ReadWindow();
                both(fresh);
                const std::vector<Pixel> from_fresh = f.ReadWindow();
                uint32_t differing = 0, lit = 0;
                for (size_t i = 0; i < from_kept.size(); ++i)
                {
                    differing += memcmp(&from_kept[i], &from_fresh[i], sizeof(Pixel)) != 0;
                    lit += from_fresh[i].r > 128;
                }
                EXPECT_GT(lit, 300u) << c.m_Name;
                EXPECT_EQ(0u, differing) << c.m_Name;
                TextLayoutRelease(layout);
            }
        });
}

// Texts of one map, order and material share a batch and a render object
// (texts of a later flush get their own); a second flush in the frame
// submits only the texts queued since the first;
// a map whose bank lacks a glyph and has no callback reports failure.
TEST(FontRender, BatchesAndFlushes)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SolidBank bank("ab"); // outlives the fixture, which destroys its font
        TextFixture f(window);
        HFontMap map = f.NewBankMap(bank);
        TextContext& text = f.m_Render->m_TextContext;
        EXPECT_EQ(2048u * FONT_QUAD_VERTEX_COUNT, text.m_MaxVertexCount);
        EXPECT_EQ(2u, text.m_IndexSize) << "8192 vertices take 16-bit indices";
        EXPECT_EQ(2048u, text.m_TextBuffer.Capacity());
        EXPECT_EQ(256u, text.m_TextEntries.Capacity());

        RenderListBegin(f.m_Render);
        DrawText(f.m_Render, map, 0, 0, TextAt("ab", 10, 100));
        DrawText(f.m_Render, map, 0, 0, TextAt("ba", 10, 200));
        FlushTexts(f.m_Render, RENDER_ORDER_AFTER_WORLD, false);
        EXPECT_EQ(2u, f.m_Render->m_RenderList.Size());
        DrawText(f.m_Render, map, 0, 0, TextAt("a", 10, 300));
        FlushTexts(f.m_Render, RENDER_ORDER_AFTER_WORLD, true);
        EXPECT_EQ(3u, f.m_Render->m_RenderList.Size());
        FlushTexts(f.m_Render, RENDER_ORDER_AFTER_WORLD, true);
        EXPECT_EQ(3u, f.m_Render->m_RenderList.Size());
        EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, SORT_NONE));
        EXPECT_EQ(2u, text.m_RenderObjectIndex) << "one per flush: the first two texts share theirs";
        EXPECT_EQ(5u * FONT_QUAD_VERTEX_COUNT, text.m_VertexIndex);
        // Each batch draws its quads as a range of the shared index list.
        const struct
        {
            uint32_t m_StartBytes;
            uint32_t m_IndexCount;
        } ranges[] = {{0, 4 * FONT_QUAD_INDEX_COUNT}, {4 * FONT_QUAD_INDEX_COUNT * 2, FONT_QUAD_INDEX_COUNT}};
        for (uint32_t i = 0; i < 2; ++i)
        {
            const RenderObject& ro = text.m_RenderObjects[i];
            EXPECT_EQ(text.m_IndexBuffer, ro.m_IndexBuffer) << i;
            EXPECT_EQ(dmGraphics::TYPE_UNSIGNED_SHORT, ro.m_IndexType) << i;
            EXPECT_EQ(ranges[i].m_StartBytes, ro.m_VertexStart) << i;
            EXPECT_EQ(ranges[i].m_IndexCount, ro.m_VertexCount) << i;
        }
        ClearRenderObjects(f.m_Render);
        EXPECT_EQ(0u, text.m_TextEntries.Size());

        Font* font = FontCollectionGetFont(GetFontCollection(map), 0);
        FontGlyph* glyph = 0;
        EXPECT_EQ(FONT_RESULT_ERROR, GetOrCreateGlyphByIndex(map, font, 99, &glyph));
    });
}

// Texts under one stencil state share a batch key, whatever the bits of
// the stencil record that belong to no field hold.
TEST(FontRender, BatchKeyOfTheStencilStateReadsItsFieldsOnly)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            SolidBank bank("ab");
            TextFixture f(window);
            HFontMap map = f.NewBankMap(bank);
            DrawTextParams clean = TextAt("ab", 10, 100), dirty = TextAt("ba", 10, 200);
            memset((void*)&clean.m_StencilTestParams, 0x00, sizeof(clean.m_StencilTestParams));
            memset((void*)&dirty.m_StencilTestParams, 0xff, sizeof(dirty.m_StencilTestParams));
            for (StencilTestParams* stencil : {&clean.m_StencilTestParams, &dirty.m_StencilTestParams})
            {
                stencil->m_Front = {dmGraphics::COMPARE_FUNC_EQUAL, dmGraphics::STENCIL_OP_KEEP, dmGraphics::STENCIL_OP_KEEP,
                                    dmGraphics::STENCIL_OP_REPLACE};
                stencil->m_Back = stencil->m_Front;
                stencil->m_Ref = 1;
                stencil->m_RefMask = 0xff;
                stencil->m_BufferMask = 0xff;
                stencil->m_ColorBufferMask = 0xf;
                stencil->m_ClearBuffer = 0;
                stencil->m_SeparateFaceStates = 0;
            }
            clean.m_StencilTestParamsSet = dirty.m_StencilTestParamsSet = 1;
            DrawTextParams other = clean;
            other.m_StencilTestParams.m_Ref = 2;

            RenderListBegin(f.m_Render);
            DrawText(f.m_Render, map, 0, 0, clean);
            DrawText(f.m_Render, map, 0, 0, dirty);
            DrawText(f.m_Render, map, 0, 0, other);
            const TextContext& text = f.m_Render->m_TextContext;
            ASSERT_EQ(3u, text.m_TextEntries.Size());
            EXPECT_EQ(text.m_TextEntries[0].m_BatchKey, text.m_TextEntries[1].m_BatchKey);
            EXPECT_NE(text.m_TextEntries[0].m_BatchKey, text.m_TextEntries[2].m_BatchKey);
            ClearRenderObjects(f.m_Render);
        });
}

// Channel counts other than 1, 3 and 4 make no map.
TEST(FontMapCache, InvalidChannelCountIsRefused)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        TextFixture f(window);
        FontMapParams params;
        params.m_FontCollection = FontCollectionCreate();
        params.m_GlyphChannels = 2;
        CapturedLog log;
        EXPECT_EQ(nullptr, NewFontMap(f.m_Render, f.m_Graphics, params));
        EXPECT_EQ(1, log.Count("Invalid channel count for glyph data: 2"));
    });
}

// Fields a compiled font leaves out decode with their defaults.
TEST(FontMessages, DefaultsOfLeftOutFields)
{
    dmRenderDDF::FontMap* map = 0;
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage("", 0, &map));
    EXPECT_EQ(1.0f, map->m_Alpha);
    EXPECT_EQ(1.0f, map->m_OutlineAlpha);
    EXPECT_EQ(1.0f, map->m_ShadowAlpha);
    EXPECT_EQ(1u, map->m_LayerMask);
    EXPECT_EQ(1.0f, map->m_SdfSpread);
    EXPECT_EQ(1u, map->m_Antialias);
    dmDDF::FreeMessage(map);

    const uint8_t style_bytes[] = {0x0A, 0x01, 's', 0x10, 0x05}; // name "s", name_hash 5
    dmRenderDDF::CompiledStyle* style = 0;
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage(style_bytes, sizeof(style_bytes), &style));
    EXPECT_EQ(5u, style->m_NameHash);
    EXPECT_EQ(dmRenderDDF::FONT_SIZE_MULTIPLY, style->m_FontSizeUnit);
    EXPECT_EQ(1.0f, style->m_OutlineAlpha);
    dmDDF::FreeMessage(style);
}

namespace
{
    // The GLSL sources of a built-in program's description (text format),
    // vertex then fragment: the quoted "source" strings, unescaped.
    std::vector<std::string> BuiltinSources(const char* name)
    {
        const std::string text = ReadFile(std::string(VK_BUILTINS_DIR) + "/" + name);
        std::vector<std::string> sources;
        const std::string tag = "source: \"";
        for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at))
        {
            std::string source;
            for (at += tag.size(); at < text.size() && text[at] != '"'; ++at)
            {
                char c = text[at];
                if (c == '\\' && at + 1 < text.size())
                {
                    c = text[++at];
                    c = c == 'n' ? '\n' : c;
                }
                source += c;
            }
            sources.push_back(source);
        }
        return sources;
    }

    struct BuiltinMaterial
    {
        graphicstest::Desc m_Desc;
        dmGraphics::HProgram m_Program = 0;
        HMaterial m_Material = 0;
        TextFixture& m_Fixture;

        BuiltinMaterial(TextFixture& f, const char* name)
        : m_Fixture(f)
        {
            const std::vector<std::string> sources = BuiltinSources(name);
            EXPECT_EQ(2u, sources.size()) << name;
            if (sources.size() != 2)
                return;
            m_Desc.AddShader(graphicstest::SD::SHADER_TYPE_VERTEX, sources[0].c_str());
            m_Desc.AddShader(graphicstest::SD::SHADER_TYPE_FRAGMENT, sources[1].c_str());
            m_Desc.AddTexture("texture_sampler", 0, 0);
            char error[1024] = {0};
            m_Program = dmGraphics::NewProgram(f.m_Graphics, m_Desc.Build(), error, sizeof(error));
            EXPECT_NE(0u, m_Program) << name << ": " << error;
            m_Material = NewMaterial(f.m_Render, m_Program);
            SetMaterialProgramConstantType(m_Material, dmHashString64("view_proj"), dmRenderDDF::MaterialDesc::CONSTANT_TYPE_VIEWPROJ);
            const HashValue64 tag = dmHashString64("text");
            SetMaterialTags(m_Material, 1, &tag);
        }

        ~BuiltinMaterial()
        {
            if (m_Material)
                DeleteMaterial(m_Fixture.m_Render, m_Material);
            if (m_Program)
                dmGraphics::DeleteProgram(m_Fixture.m_Graphics, m_Program);
        }
    };

    struct GlyphStyle
    {
        float m_Size;
        uint8_t m_Mode; // FontSDFMode
        float m_Spread;
        float m_OutlineWidth; // of bitmaps of three channels (face, outline, shadow), or 0 for one
        float m_ShadowBlur;   // passes; distance fields of three channels (face, 0, shadow)
    };

    int GenerateStyledGlyph(void* context, HFontMap font_map, Font* font, uint32_t glyph_index, FontGlyph** out)
    {
        (void)font_map;
        const GlyphStyle* style = (const GlyphStyle*)context;
        FontGlyphGenParams params;
        params.m_Scale = FontGetScaleFromSize(font, style->m_Size);
        params.m_Mode = style->m_Mode;
        params.m_Spread = style->m_Spread;
        params.m_OutlineWidth = style->m_OutlineWidth;
        params.m_Shadow = style->m_OutlineWidth > 0.0f ? 1 : 0;
        params.m_ShadowBlur = style->m_ShadowBlur;
        FontGlyph* glyph = (FontGlyph*)calloc(1, sizeof(FontGlyph));
        if (FontGenerateGlyph(font, glyph_index, &params, glyph) != FONT_RESULT_OK)
        {
            free(glyph);
            return 1;
        }
        *out = glyph;
        return 0;
    }
}

namespace
{
    // Pixels the same but for a level per channel: the two programs' sums of
    // products may round apart (fused multiplies) on smooth edges.
    bool WithinOneLevel(const std::vector<Pixel>& a, const std::vector<Pixel>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (abs(a[i].r - b[i].r) > 1 || abs(a[i].g - b[i].g) > 1 || abs(a[i].b - b[i].b) > 1 || abs(a[i].a - b[i].a) > 1)
                return false;
        return true;
    }
}

// The built-in text program and its one-layer twin draw face-only labels
// and labels in separate layers (face, outline, shadow quads) of bitmap and
// distance-field fonts to the same pixels (within a level), and the twin is
// taken for those batches alone: labels drawing outline or shadow in the
// face's quad keep the full program. The twin's program for maps of one
// channel draws the twin's very pixels, and only maps of one channel take it.
TEST(FontRender, FaceOnlyTwinDrawsTheSamePixels)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            TextFixture f(window);
            BuiltinMaterial full(f, "fonts/label.spc.pbtxt");
            BuiltinMaterial face(f, "fonts/label_face.spc.pbtxt");
            BuiltinMaterial single(f, "fonts/label_face_single.spc.pbtxt");
            ASSERT_TRUE(full.m_Material && face.m_Material && single.m_Material);
            const std::vector<uint8_t> ttf = ReadBytes(DEJAVU_PATH);
            ASSERT_FALSE(ttf.empty());
            const GlyphStyle bitmap = {32.0f, FONT_SDF_MODE_BITMAP, 1.0f};
            const GlyphStyle field = {32.0f, FONT_SDF_MODE_DISTANCE_FIELD, 4.0f};
            const GlyphStyle layered_bitmap = {32.0f, FONT_SDF_MODE_BITMAP, 1.0f, 2.0f};
            const struct
            {
                const char* m_Name;
                const GlyphStyle* m_Style;
                float m_OutlineWidth;
                float m_ShadowAlpha;
                uint8_t m_LayerMask;
                bool m_OneLayer;
            } cases[] = {
                {"bitmap, face only", &bitmap, 0.0f, 0.0f, 1, true},
                {"bitmap, outlined", &bitmap, 2.0f, 0.0f, 1, false},
                {"bitmap, shadowed", &bitmap, 0.0f, 1.0f, 1, false},
                {"distance field, face only", &field, 0.0f, 0.0f, 1, true},
                {"distance field, outlined", &field, 2.0f, 0.0f, 1, false},
                {"distance field, shadowed", &field, 0.0f, 1.0f, 1, false},
                {"bitmap, outline and shadow in layers", &bitmap, 2.0f, 1.0f, 7, true},
                {"distance field, outline and shadow in layers", &field, 2.0f, 1.0f, 7, true},
                {"bitmap of three channels, outline and shadow in layers", &layered_bitmap, 2.0f, 1.0f, 7, true},
            };
            for (const auto& c : cases)
            {
                Font* font = FontLoadFromMemoryTTF("/DejaVuSans.ttf", ttf.data(), (uint32_t)ttf.size(), false);
                FontMapParams params;
                params.m_FontCollection = FontCollectionCreate();
                FontCollectionAddFont(params.m_FontCollection, font);
                params.m_NameHash = dmHashString64("/styled.fontc");
                params.m_OnGlyphCacheMiss = GenerateStyledGlyph;
                params.m_OnGlyphCacheMissContext = (void*)c.m_Style;
                params.m_Size = c.m_Style->m_Size;
                params.m_CacheWidth = params.m_CacheHeight = 512;
                params.m_CacheCellWidth = params.m_CacheCellHeight = 48;
                params.m_CacheCellMaxAscent = 38;
                params.m_Flags = FONTMAP_FLAG_DYNAMIC_GLYPHS;
                const bool one_channel = c.m_Style->m_OutlineWidth == 0.0f;
                params.m_GlyphChannels = one_channel ? 1 : 3;
                params.m_IsLinearFiltered = c.m_Style->m_Mode == FONT_SDF_MODE_DISTANCE_FIELD;
                params.m_SdfSpread = c.m_Style->m_Spread;
                params.m_SdfOutline = 0.75f - 0.25f * c.m_OutlineWidth / c.m_Style->m_Spread;
                params.m_SdfShadow = 1.0f;
                params.m_OutlineWidth = c.m_OutlineWidth;
                params.m_ShadowAlpha = c.m_ShadowAlpha;
                params.m_ShadowX = 3.0f;
                params.m_ShadowY = -3.0f;
                params.m_LayerMask = c.m_LayerMask;
                params.m_Alpha = params.m_OutlineAlpha = 1.0f;
                HFontMap map = NewFontMap(f.m_Render, f.m_Graphics, params);
                ASSERT_NE(nullptr, map) << c.m_Name;
                SetFontMapMaterial(map, full.m_Material);
                DrawTextParams text = TextAt("Hello", 40.0f, 150.0f, Vector4(1.0f, 0.8f, 0.4f, 1.0f));
                text.m_OutlineColor = Vector4(0.2f, 0.4f, 1.0f, 1.0f);
                text.m_ShadowColor = Vector4(0.0f, 0.0f, 0.0f, 0.5f);

                f.DrawTexts({{map, text}});
                const std::vector<Pixel> before = f.ReadWindow();
                uint32_t lit = 0;
                for (const Pixel& p : before)
                    lit += p.a > 0 || p.r > 0;
                EXPECT_GT(lit, 200u) << c.m_Name;

                SetFaceOnlyTextMaterial(f.m_Render, full.m_Material, face.m_Material);
                f.DrawTexts({{map, text}});
                const std::vector<Pixel> twin = f.ReadWindow();
                EXPECT_TRUE(WithinOneLevel(twin, before)) << c.m_Name << ": the twin changed pixels";
                SetFaceOnlyTextMaterial(f.m_Render, full.m_Material, face.m_Material, single.m_Material);
                f.DrawTexts({{map, text}});
                EXPECT_TRUE(f.ReadWindow() == twin) << c.m_Name << ": the one-channel program changed pixels";

                // A twin of other pixels shows which batches take it.
                SetFaceOnlyTextMaterial(f.m_Render, full.m_Material, f.m_TextMaterial);
                f.DrawTexts({{map, text}});
                EXPECT_EQ(c.m_OneLayer, f.ReadWindow() != before) << c.m_Name;
                SetFaceOnlyTextMaterial(f.m_Render, full.m_Material, face.m_Material, f.m_TextMaterial);
                f.DrawTexts({{map, text}});
                EXPECT_EQ(c.m_OneLayer && one_channel, f.ReadWindow() != twin) << c.m_Name << ": the one-channel program's batches";
                SetFaceOnlyTextMaterial(f.m_Render, full.m_Material, 0);
                DeleteFontMap(map);
                FontDestroy(font);
            }
        });
}

namespace
{
    // The values of one colour channel along the window row through the
    // middle of what is lit in it.
    std::vector<uint8_t> MiddleRow(const std::vector<Pixel>& pixels, uint32_t width, uint8_t Pixel::*channel)
    {
        int first = -1, last = -1;
        for (uint32_t i = 0; i < pixels.size(); ++i)
        {
            if (pixels[i].*channel > 10)
            {
                const int y = (int)(i / width);
                first = first < 0 ? y : first;
                last = y;
            }
        }
        std::vector<uint8_t> row;
        if (first < 0)
            return row;
        const uint32_t y = (uint32_t)(first + last) / 2;
        for (uint32_t x = 0; x < width; ++x)
            row.push_back(pixels[y * width + x].*channel);
        return row;
    }

    uint32_t Partial(const std::vector<uint8_t>& values)
    {
        uint32_t n = 0;
        for (uint8_t v : values)
            n += v > 10 && v < 245;
        return n;
    }

    HFontMap NewFieldMap(TextFixture& f, Font* font, const GlyphStyle& style, HMaterial material)
    {
        FontMapParams params;
        params.m_FontCollection = FontCollectionCreate();
        FontCollectionAddFont(params.m_FontCollection, font);
        params.m_NameHash = dmHashString64("/field.fontc");
        params.m_OnGlyphCacheMiss = GenerateStyledGlyph;
        params.m_OnGlyphCacheMissContext = (void*)&style;
        params.m_Size = style.m_Size;
        params.m_CacheWidth = params.m_CacheHeight = 512;
        params.m_CacheCellWidth = params.m_CacheCellHeight = 160;
        params.m_CacheCellMaxAscent = 120;
        params.m_Flags = FONTMAP_FLAG_DYNAMIC_GLYPHS;
        params.m_GlyphChannels = style.m_ShadowBlur > 0.0f ? 3 : 1;
        params.m_IsLinearFiltered = 1;
        params.m_SdfSpread = style.m_Spread;
        params.m_SdfOutline = 0.75f;
        params.m_SdfShadow = style.m_ShadowBlur > 0.0f ? 0.75f - 0.25f * style.m_ShadowBlur / style.m_Spread : 1.0f;
        params.m_ShadowBlur = style.m_ShadowBlur;
        params.m_ShadowAlpha = style.m_ShadowBlur > 0.0f ? 1.0f : 0.0f;
        params.m_ShadowX = 24.0f;
        params.m_LayerMask = style.m_ShadowBlur > 0.0f ? 7 : 1;
        params.m_Alpha = params.m_OutlineAlpha = 1.0f;
        HFontMap map = NewFontMap(f.m_Render, f.m_Graphics, params);
        if (map)
            SetFontMapMaterial(map, material);
        return map;
    }
}

// Distance-field text through the built-in program: a 20 px stem reaches
// full colour with one partial pixel on each side (FreeType's coverage has
// the same); a blurred shadow ramps over about as many pixels as the same
// blur of a bitmap font's shadow channel.
TEST(FontRender, FieldEdgesAreOnePixelAndShadowsBlurred)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            TextFixture f(window);
            BuiltinMaterial label(f, "fonts/label.spc.pbtxt");
            ASSERT_TRUE(label.m_Material);
            const std::vector<uint8_t> ttf = ReadBytes(DEJAVU_PATH);
            ASSERT_FALSE(ttf.empty());
            const uint32_t width = dmGraphics::GetWindowWidth(f.m_Graphics);

            const GlyphStyle small = {20.0f, FONT_SDF_MODE_DISTANCE_FIELD, 3.0f};
            Font* font = FontLoadFromMemoryTTF("/DejaVuSans.ttf", ttf.data(), (uint32_t)ttf.size(), false);
            HFontMap map = NewFieldMap(f, font, small, label.m_Material);
            ASSERT_NE(nullptr, map);
            DrawTextParams text = TextAt("l", 40.0f, 150.0f, Vector4(0.0f, 1.0f, 0.0f, 1.0f));
            text.m_SourceBlendFactor = dmGraphics::BLEND_FACTOR_ONE;
            f.DrawTexts({{map, text}});
            const std::vector<uint8_t> stem = MiddleRow(f.ReadWindow(), width, &Pixel::g);
            ASSERT_FALSE(stem.empty());
            EXPECT_GE(*std::max_element(stem.begin(), stem.end()), 245) << "the stem reaches full colour";
            EXPECT_LE(Partial(stem), 2u) << "one partial pixel on each side of the stem";
            DeleteFontMap(map);
            FontDestroy(font);

            // The bitmap font's blurred shadow channel across the stem, as generated.
            font = FontLoadFromMemoryTTF("/DejaVuSans.ttf", ttf.data(), (uint32_t)ttf.size(), false);
            FontGlyphGenParams bitmap;
            bitmap.m_Scale = FontGetScaleFromSize(font, 80.0f);
            bitmap.m_Mode = FONT_SDF_MODE_BITMAP;
            bitmap.m_Spread = 15.0f;
            bitmap.m_Shadow = 1;
            bitmap.m_ShadowBlur = 12.0f;
            FontGlyph glyph;
            ASSERT_EQ(FONT_RESULT_OK, FontGenerateGlyph(font, FontGetGlyphIndex(font, 'l'), &bitmap, &glyph));
            ASSERT_EQ(3u, glyph.m_Channels);
            std::vector<uint8_t> their_shadow;
            const uint32_t middle = glyph.m_BitmapHeight / 2;
            for (uint32_t x = 0; x < glyph.m_BitmapWidth; ++x)
                their_shadow.push_back(glyph.m_Data[(middle * glyph.m_BitmapWidth + x) * 3 + 2]);
            FontFreeGlyph(font, &glyph);

            const GlyphStyle blurred = {80.0f, FONT_SDF_MODE_DISTANCE_FIELD, 15.0f, 0.0f, 12.0f};
            map = NewFieldMap(f, font, blurred, label.m_Material);
            ASSERT_NE(nullptr, map);
            text.m_ShadowColor = Vector4(0.0f, 0.0f, 1.0f, 1.0f);
            f.DrawTexts({{map, text}});
            const std::vector<uint8_t> shadow = MiddleRow(f.ReadWindow(), width, &Pixel::b);
            const uint32_t ours = Partial(shadow), theirs = Partial(their_shadow);
            EXPECT_GE(theirs, 10u);
            EXPECT_GE(ours * 3, theirs * 2) << ours << " partial shadow pixels, the bitmap's blur " << theirs;
            EXPECT_LE(ours * 2, theirs * 3) << ours << " partial shadow pixels, the bitmap's blur " << theirs;
            DeleteFontMap(map);
            FontDestroy(font);
        });
}
