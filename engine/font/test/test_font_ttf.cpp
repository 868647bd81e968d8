/*
 * Tests loading, metrics and distance-field images on two real fonts read from fixed system paths,
 * which must be installed for the tests to pass. Small tests check which paths and bytes load and
 * how a glyph's metrics relate to its image. The image tests form a chain: GlyphsMatchGoldens
 * compares what the font makes with stored PGM files, and GoldensMatchBruteForceDistance compares
 * those files with distances computed here from the outline by a separate, slower method. Both
 * allow a difference of one byte step per pixel, and both take their image and its origin from
 * MakeGlyphImage, so size, spread and edge stay the same throughout.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>

#include "captured_log.h"
#include "dlib/hash.h"
#include "font/font.h"
#include "font/font_harfbuzz.h"
#include "font/font_sdf.h"
#include "font_golden.h"

namespace
{
    const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const char* FREESANS = "/usr/share/fonts/opentype/freefont/FreeSans.otf";

    // Keeps the file's bytes for as long as the font made from them: the destructor body destroys
    // the font first, and m_Bytes goes afterwards. A file that yields no bytes leaves m_Font null,
    // which the tests assert on. Don't copy one, since both copies would destroy the same font.
    struct LoadedFont
    {
        std::vector<uint8_t> m_Bytes;
        Font*                m_Font = 0;

        LoadedFont(const char* file, const char* path)
        : m_Bytes(ReadBytes(file))
        {
            if (!m_Bytes.empty())
                m_Font = FontLoadFromMemory(path, m_Bytes.data(), (uint32_t)m_Bytes.size(), false);
        }
        ~LoadedFont()
        {
            if (m_Font)
                FontDestroy(m_Font);
        }
    };

    // Together these fix the byte scale: 63.75 / 3 = 21.25 steps per pixel around 191, so bytes
    // run from 127 at 3 pixels or more outside to 255 at 3 or more inside. Changing one of them
    // means writing the goldens again.
    const float GOLDEN_SIZE = 32.0f;
    const float GOLDEN_SPREAD = 3.0f;
    const uint32_t GOLDEN_EDGE = 191;

    struct GoldenCase
    {
        const char* m_File;
        const char* m_Name;
        uint32_t    m_Codepoint;
    };

    const GoldenCase GOLDENS[] = {
        {DEJAVU, "dejavu", 'A'},   {DEJAVU, "dejavu", 'O'},   {DEJAVU, "dejavu", '8'},
        {FREESANS, "freesans", 'A'}, {FREESANS, "freesans", 'O'}, {FREESANS, "freesans", '8'},
    };

    // Builds names such as sdf_dejavu_A.pgm. The codepoint goes into the name as one char, so the
    // cases must stay within ASCII characters that are valid in a file name.
    std::string GoldenPath(const GoldenCase& c)
    {
        return DataPath(std::string("sdf_") + c.m_Name + "_" + (char)c.m_Codepoint + ".pgm");
    }

    // Distance field of the glyph as the font makes it, with its origin.
    struct GlyphImage
    {
        GrayImage m_Image;
        int       m_X0 = 0;
        int       m_Y0 = 0;
    };

    // Returns false for a glyph without an image as well as for an error, so it suits only glyphs
    // that draw something.
    bool MakeGlyphImage(Font* font, uint32_t codepoint, GlyphImage* out)
    {
        FontGlyphOptions options = {FontGetScaleFromSize(font, GOLDEN_SIZE), FONT_GLYPH_OPTION_IMAGE, GOLDEN_SPREAD, GOLDEN_EDGE};
        FontGlyph glyph;
        if (FontGetGlyph(font, codepoint, &options, &glyph) != FONT_RESULT_OK || !glyph.m_Data)
            return false;
        out->m_Image.m_Width = glyph.m_BitmapWidth;
        out->m_Image.m_Height = glyph.m_BitmapHeight;
        // The pixels are copied because FontFreeGlyph below ends the glyph's hold on its data.
        out->m_Image.m_Pixels.assign(glyph.m_Data, glyph.m_Data + glyph.m_DataSize);
        out->m_X0 = (int)glyph.m_LeftBearing;
        // The ascent counts rows above the baseline, while the origin is in y-down space with the
        // baseline at 0: an ascent of 26 puts the top row at -26.
        out->m_Y0 = -(int)glyph.m_Ascent;
        FontFreeGlyph(font, &glyph);
        return true;
    }

    // Brute force: every curve cut into many chords, the distance from each
    // pixel centre to the nearest chord, the sign from nonzero winding.
    struct Polyline
    {
        std::vector<FontOutlinePoint>              m_Points;
        std::vector<std::pair<uint32_t, uint32_t>> m_Contours;  // first, count
    };

    // Turns the outline into point lists in y-down pixels, one per contour. At a scale of 1/64 the
    // font point (128, 64) becomes (2, -1). Contours are left open here; BruteForceByte joins the
    // last point to the first.
    Polyline Flatten(const FontOutline& outline, float scale)
    {
        const int PIECES = 128;
        Polyline out;
        FontOutlinePoint current = {0, 0};
        // Applied only to points being stored. The current point stays in font units, because the
        // curve formulas mix it with the raw control points of the next command.
        auto px = [scale](FontOutlinePoint p) { return FontOutlinePoint{p.x * scale, -p.y * scale}; };
        for (uint32_t i = 0; i < outline.m_CommandCount; ++i)
        {
            const FontOutlineCommand& c = outline.m_Commands[i];
            const FontOutlinePoint* p = c.m_Points;
            switch (c.m_Type)
            {
            case FONT_OUTLINE_MOVE_TO:
                out.m_Contours.push_back({(uint32_t)out.m_Points.size(), 0});
                out.m_Points.push_back(px(p[0]));
                current = p[0];
                break;
            case FONT_OUTLINE_LINE_TO:
                out.m_Points.push_back(px(p[0]));
                current = p[0];
                break;
            case FONT_OUTLINE_QUADRATIC_TO:
                // Starts at 1 because the point at t = 0 is already stored as the end of the
                // previous command; k = PIECES gives the curve's end point.
                for (int k = 1; k <= PIECES; ++k)
                {
                    double t = (double)k / PIECES, u = 1 - t;
                    out.m_Points.push_back(px({(float)(u * u * current.x + 2 * u * t * p[0].x + t * t * p[1].x),
                                               (float)(u * u * current.y + 2 * u * t * p[0].y + t * t * p[1].y)}));
                }
                current = p[1];
                break;
            case FONT_OUTLINE_CUBIC_TO:
                for (int k = 1; k <= PIECES; ++k)
                {
                    double t = (double)k / PIECES, u = 1 - t;
                    double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
                    out.m_Points.push_back(px({(float)(w0 * current.x + w1 * p[0].x + w2 * p[1].x + w3 * p[2].x),
                                               (float)(w0 * current.y + w1 * p[0].y + w2 * p[1].y + w3 * p[2].y)}));
                }
                current = p[2];
                break;
            case FONT_OUTLINE_CLOSE_PATH:
                break;
            }
            // Refreshed after every command, so the count is right for the last contour too, with
            // or without a close command.
            if (!out.m_Contours.empty())
                out.m_Contours.back().second = (uint32_t)out.m_Points.size() - out.m_Contours.back().first;
        }
        return out;
    }

    // Gives the byte expected for a pixel centre (x, y) in the polyline's space. One loop over the
    // edges finds both the smallest squared distance and the winding number; the root is taken
    // once at the end.
    uint8_t BruteForceByte(const Polyline& poly, double x, double y)
    {
        double best = 1e30;
        int winding = 0;
        for (const auto& contour : poly.m_Contours)
        {
            for (uint32_t k = 0; k < contour.second; ++k)
            {
                FontOutlinePoint a = poly.m_Points[contour.first + k];
                // The modulo makes the last edge run back to the first point, which closes the
                // contour.
                FontOutlinePoint b = poly.m_Points[contour.first + (k + 1) % contour.second];
                double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
                // Position of the nearest point along the edge, clamped next to stay between its
                // ends. An edge of zero length, as when a contour ends on its start point, uses t
                // = 0 and measures to that point instead of dividing by zero.
                double t = len > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len : 0;
                t = t < 0 ? 0 : (t > 1 ? 1 : t);
                double ex = a.x + t * dx - x, ey = a.y + t * dy - y;
                best = fmin(best, ex * ex + ey * ey);
                // One end counts as on the line and the other side is strict, so a vertex exactly
                // at y is not counted twice where two edges pass through it. Horizontal edges are
                // skipped, so the division below has a nonzero divisor.
                if ((a.y <= y) != (b.y <= y))
                {
                    double cx = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
                    // Counts only crossings to the right of the pixel, by direction. Inside the
                    // hole of an O the two contours give 1 - 1 = 0, which is outside; two
                    // overlapping contours of one direction give 2, still inside.
                    if (cx > x)
                        winding += b.y > a.y ? 1 : -1;
                }
            }
        }
        double d = sqrt(best);
        if (d > GOLDEN_SPREAD)
            d = GOLDEN_SPREAD;
        if (winding == 0)
            d = -d;
        // One pixel outside: -1 * 21.25 + 191 = 169.75, which rounds to 170 below.
        double v = d * (63.75 / GOLDEN_SPREAD) + GOLDEN_EDGE;
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        return (uint8_t)(int)(v + 0.5);
    }
}

// The type comes from the path's extension alone: the same TrueType bytes load as OTF under an
// .otf name. All lower or all upper case is accepted, mixed case is not, and a dot in a folder
// name doesn't count as the start of the extension.
TEST(FontTTF, TypeFromExtension)
{
    std::vector<uint8_t> dejavu = ReadBytes(DEJAVU);
    ASSERT_FALSE(dejavu.empty());
    struct Case
    {
        const char* m_Path;
        bool        m_Loads;
        FontType    m_Type;
        const char* m_Message;
    } cases[] = {
        {"fonts/DejaVuSans.TTF", true, FONT_TYPE_TTF, 0},
        {"fonts/a.b/DejaVuSans.ttf", true, FONT_TYPE_TTF, 0},
        {"fonts/DejaVuSans.otf", true, FONT_TYPE_OTF, 0},
        {"fonts/DejaVuSans.OTF", true, FONT_TYPE_OTF, 0},
        {"fonts/DejaVuSans.Otf", false, FONT_TYPE_TTF, "ERROR:FONT: Unsupported file type: 'Otf'"},
        {"fonts/DejaVuSans.ttc", false, FONT_TYPE_TTF, "ERROR:FONT: Unsupported file type: 'ttc'"},
        {"DejaVuSans", false, FONT_TYPE_TTF, "ERROR:FONT: Unsupported file type: ''"},
    };
    for (const Case& c : cases)
    {
        // Made anew for each case, so a message is looked for in that case's own log.
        CapturedLog log;
        Font* font = FontLoadFromMemory(c.m_Path, dejavu.data(), (uint32_t)dejavu.size(), true);
        ASSERT_EQ(c.m_Loads, font != nullptr) << c.m_Path;
        if (font)
        {
            EXPECT_EQ(c.m_Type, FontGetType(font));
            EXPECT_STREQ(c.m_Path, FontGetPath(font));
            EXPECT_EQ(dmHashString32(c.m_Path), FontGetPathHash(font));
            EXPECT_EQ(1u, FontGetLayoutType(font));
            EXPECT_EQ(dejavu.size(), FontGetResourceSize(font));
            FontDestroy(font);
        }
        else
        {
            EXPECT_TRUE(log.Contains(c.m_Message)) << log.Text();
        }
    }
}

TEST(FontTTF, DamagedBytesFailToLoad)
{
    std::vector<uint8_t> dejavu = ReadBytes(DEJAVU);
    ASSERT_FALSE(dejavu.empty());
    std::vector<uint8_t> truncated(dejavu.begin(), dejavu.begin() + 200);
    std::vector<uint8_t> scrambled(dejavu.begin(), dejavu.begin() + 4096);
    // Starts after the 12-byte header of the font file, so the data still begins like a font and
    // the damage falls on the table directory and what follows it.
    for (size_t i = 12; i < scrambled.size(); i += 3)
        scrambled[i] ^= 0x5A;
    std::string text = "this is not a font at all";
    const std::vector<uint8_t> inputs[] = {truncated, scrambled, std::vector<uint8_t>(text.begin(), text.end()),
                                           std::vector<uint8_t>()};
    for (const std::vector<uint8_t>& bytes : inputs)
    {
        CapturedLog log;
        Font* font = FontLoadFromMemory("bad.ttf", (void*)bytes.data(), (uint32_t)bytes.size(), true);
        EXPECT_EQ(nullptr, font) << bytes.size();
        // EXPECT_EQ doesn't stop the test, so a font that loads against expectation still has to
        // be destroyed.
        if (font)
            FontDestroy(font);
        EXPECT_TRUE(log.Contains("ERROR:FONT: Failed to load font from 'bad.ttf'")) << log.Text();
    }
}

// Most checks use scale 1, where results are in font units and can be compared with the font's own
// numbers.
TEST(FontTTF, Metrics)
{
    LoadedFont dejavu(DEJAVU, "DejaVuSans.ttf");
    ASSERT_NE(nullptr, dejavu.m_Font);
    // The size is truncated: 12.9 asks for 12.
    EXPECT_FLOAT_EQ(12.0f / 2048.0f, FontGetScaleFromSize(dejavu.m_Font, 12.9f));
    EXPECT_FLOAT_EQ(1901.0f, FontGetAscent(dejavu.m_Font, 1.0f));
    EXPECT_FLOAT_EQ(-483.0f, FontGetDescent(dejavu.m_Font, 1.0f));
    EXPECT_FLOAT_EQ(0.0f, FontGetLineGap(dejavu.m_Font, 1.0f));
    EXPECT_NE(nullptr, FontGetHarfbuzzFontFromTTF(dejavu.m_Font));

    // Glyph index 0 stands for a codepoint the font doesn't map; asking for that glyph by
    // codepoint is then an error.
    EXPECT_EQ(0u, FontGetGlyphIndex(dejavu.m_Font, 0x10FFFD));
    FontGlyphOptions options = {1.0f, 0, 3.0f, 191};
    FontGlyph glyph;
    // A marker value, to show that the failed call leaves the caller's glyph as it was.
    glyph.m_Advance = 42.0f;
    EXPECT_EQ(FONT_RESULT_ERROR, FontGetGlyph(dejavu.m_Font, 0x10FFFD, &options, &glyph));
    EXPECT_EQ(42.0f, glyph.m_Advance);  // untouched

    // Metrics only: the HarfBuzz box padded by the spread, scaled.
    ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(dejavu.m_Font, 'A', &options, &glyph));
    EXPECT_EQ((uint32_t)'A', glyph.m_Codepoint);
    EXPECT_EQ(FontGetGlyphIndex(dejavu.m_Font, 'A'), glyph.m_GlyphIndex);
    EXPECT_EQ(nullptr, glyph.m_Data);
    EXPECT_FLOAT_EQ(1401.0f, glyph.m_Advance);
    EXPECT_FLOAT_EQ(16.0f, glyph.m_LeftBearing);
    // The spread of 3 is added on both sides, hence 6. The left bearing above stays that of the
    // bare glyph, and without an image ascent and descent are 0.
    EXPECT_FLOAT_EQ(1368.0f + 6.0f, glyph.m_Width);
    EXPECT_FLOAT_EQ(1493.0f + 6.0f, glyph.m_Height);
    EXPECT_EQ(0.0f, glyph.m_Ascent);
    EXPECT_EQ(0.0f, glyph.m_Descent);
}

TEST(FontTTF, EmptyAndUndrawableGlyphs)
{
    LoadedFont fonts[] = {{DEJAVU, "DejaVuSans.ttf"}, {FREESANS, "FreeSans.otf"}};
    for (LoadedFont& f : fonts)
    {
        ASSERT_NE(nullptr, f.m_Font);
        float scale = FontGetScaleFromSize(f.m_Font, 32.0f);
        FontGlyphOptions options = {scale, FONT_GLYPH_OPTION_IMAGE, 3.0f, 191};
        FontGlyph glyph;
        // The space has an empty outline: no image, no padding.
        ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(f.m_Font, ' ', &options, &glyph));
        EXPECT_EQ(nullptr, glyph.m_Data);
        EXPECT_EQ(0.0f, glyph.m_Width);
        EXPECT_EQ(0.0f, glyph.m_Height);
        EXPECT_EQ(0.0f, glyph.m_Ascent);
        EXPECT_EQ(0.0f, glyph.m_Descent);
        // A space draws nothing but must still move the pen.
        EXPECT_GT(glyph.m_Advance, 0.0f);
        FontFreeGlyph(f.m_Font, &glyph);

        // A glyph index past the face's glyphs cannot be drawn.
        EXPECT_EQ(FONT_RESULT_ERROR, FontGetGlyphByIndex(f.m_Font, 1000000, &options, &glyph));
    }
}

TEST(FontTTF, ImageMetricsFollowTheBitmap)
{
    LoadedFont f(FREESANS, "FreeSans.otf");
    ASSERT_NE(nullptr, f.m_Font);
    FontGlyphOptions options = {FontGetScaleFromSize(f.m_Font, 32.0f), FONT_GLYPH_OPTION_IMAGE, 3.0f, 191};
    FontGlyph glyph;
    ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(f.m_Font, 'O', &options, &glyph));
    ASSERT_NE(nullptr, glyph.m_Data);
    EXPECT_EQ(1, glyph.m_Channels);
    EXPECT_EQ((uint32_t)glyph.m_BitmapWidth * glyph.m_BitmapHeight, glyph.m_DataSize);
    EXPECT_EQ((float)glyph.m_BitmapWidth, glyph.m_Width);
    EXPECT_EQ((float)glyph.m_BitmapHeight, glyph.m_Height);
    // The baseline splits the image's rows between ascent and descent, with the padding included
    // in both.
    EXPECT_EQ((float)glyph.m_BitmapHeight, glyph.m_Ascent + glyph.m_Descent);
    // The O sits on the baseline and overshoots it slightly: the image
    // reaches the spread and a pixel or so below it.
    EXPECT_GE(glyph.m_Descent, 3.0f);
    EXPECT_LE(glyph.m_Descent, 5.0f);
    // The padding on the left is wider than the O's own bearing at this size, so the image starts
    // left of the pen position.
    EXPECT_LT(glyph.m_LeftBearing, 0.0f);
    FontFreeGlyph(f.m_Font, &glyph);
}

TEST(FontTTF, GlyphsMatchGoldens)
{
    // Only the variable's presence counts: setting it to 0 also writes. The new file is then read
    // back and compared as usual, so a writing run doesn't prove the image right; the brute-force
    // test below does that.
    const bool write = getenv("VK_FONT_WRITE_GOLDENS") != 0;
    for (const GoldenCase& c : GOLDENS)
    {
        LoadedFont f(c.m_File, c.m_File);
        ASSERT_NE(nullptr, f.m_Font);
        GlyphImage made;
        ASSERT_TRUE(MakeGlyphImage(f.m_Font, c.m_Codepoint, &made));
        if (write)
            ASSERT_TRUE(WritePGM(GoldenPath(c), made.m_Image));
        GrayImage golden;
        ASSERT_TRUE(ReadPGM(GoldenPath(c), &golden)) << GoldenPath(c);
        // Sizes must match before the loop, which indexes both images by the golden's pixel count.
        ASSERT_EQ(golden.m_Width, made.m_Image.m_Width) << GoldenPath(c);
        ASSERT_EQ(golden.m_Height, made.m_Image.m_Height) << GoldenPath(c);
        int worst = 0;
        for (size_t i = 0; i < golden.m_Pixels.size(); ++i)
            worst = std::max(worst, abs((int)golden.m_Pixels[i] - (int)made.m_Image.m_Pixels[i]));
        EXPECT_LE(worst, 1) << GoldenPath(c);
    }
}

TEST(FontTTF, GoldensMatchBruteForceDistance)
{
    for (const GoldenCase& c : GOLDENS)
    {
        std::vector<uint8_t> bytes = ReadBytes(c.m_File);
        // Opens the face directly, since the outline is needed here and not the finished image.
        // The bytes are declared before it and outlive it.
        FontHarfbuzz* face = FontHarfbuzzCreate(bytes.data(), (uint32_t)bytes.size(), 0);
        ASSERT_NE(nullptr, face);
        FontOutline outline;
        ASSERT_EQ(FONT_RESULT_OK, FontHarfbuzzGetGlyphOutline(face, FontHarfbuzzGetGlyphIndex(face, c.m_Codepoint), &outline));
        ASSERT_GT(outline.m_CommandCount, 0u);
        float scale = FontHarfbuzzGetScaleFromSize(face, (uint32_t)GOLDEN_SIZE);

        // The image origin, from the font as the goldens were made.
        LoadedFont f(c.m_File, c.m_File);
        GlyphImage made;
        ASSERT_TRUE(MakeGlyphImage(f.m_Font, c.m_Codepoint, &made));
        GrayImage golden;
        ASSERT_TRUE(ReadPGM(GoldenPath(c), &golden));
        ASSERT_EQ(golden.m_Width, made.m_Image.m_Width);

        Polyline poly = Flatten(outline, scale);
        int worst = 0;
        for (uint32_t y = 0; y < golden.m_Height; ++y)
            for (uint32_t x = 0; x < golden.m_Width; ++x)
            {
                // Adding 0.5 moves from the pixel's corner to its centre, where the field is
                // sampled.
                uint8_t expected = BruteForceByte(poly, (double)made.m_X0 + x + 0.5, (double)made.m_Y0 + y + 0.5);
                worst = std::max(worst, abs((int)expected - (int)golden.m_Pixels[y * golden.m_Width + x]));
            }
        EXPECT_LE(worst, 1) << GoldenPath(c);
        FontFreeGlyphOutline(&outline);
        FontHarfbuzzDestroy(face);
    }
}
