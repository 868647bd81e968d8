/*
 * Generates glyph images with face, outline and shadow channels and compares them with independent
 * results: the plain glyph call, a reference blur written here, or a bank's own pixels. DejaVu
 * supplies a real font, and Generated runs one generation and releases its image at the end of the
 * scope. Three-channel images are interleaved as face, outline and shadow, so the tests pick
 * planes apart with a stride of 3. Glyphs have to be freed while their font still exists, which
 * the declaration order in the tests ensures.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <vector>

#include "font/font.h"
#include "font/font_ddf.h"
#include "font/font_glyph_bank.h"
#include "font/font_glyph_gen.h"
#include "font/font_sdf.h"
#include "font_golden.h"

namespace
{
    struct DejaVu
    {
        std::vector<uint8_t> m_Bytes = ReadBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        // This initializer reads m_Bytes, so the vector has to stay declared above it. It is also
        // released after the destructor body has destroyed the font.
        Font*                m_Font = FontLoadFromMemory("DejaVuSans.ttf", m_Bytes.data(), (uint32_t)m_Bytes.size(), false);
        ~DejaVu() { FontDestroy(m_Font); }

        uint32_t Index(uint32_t codepoint) { return FontGetGlyphIndex(m_Font, codepoint); }
        float Scale() { return FontGetScaleFromSize(m_Font, 32.0f); }
    };

    // A generated glyph freed with the test.
    struct Generated
    {
        Font*      m_Font;
        FontGlyph  m_Glyph;
        FontResult m_Result;

        Generated(Font* font, uint32_t index, const FontGlyphGenParams& params)
        : m_Font(font)
        {
            m_Result = FontGenerateGlyph(font, index, &params, &m_Glyph);
        }
        // After a failed call there is no image to release, so the glyph is freed on success
        // alone.
        ~Generated()
        {
            if (m_Result == FONT_RESULT_OK)
                FontFreeGlyph(m_Font, &m_Glyph);
        }
        // Pixels run row by row with their channels side by side. In an image 10 wide with 3
        // channels, channel 2 of pixel (2, 1) is byte (1 * 10 + 2) * 3 + 2 = 38.
        uint8_t At(uint32_t x, uint32_t y, uint32_t channel) const
        {
            return m_Glyph.m_Data[((size_t)y * m_Glyph.m_BitmapWidth + x) * m_Glyph.m_Channels + channel];
        }
    };

    // One pass of the 1-2-1 kernel on a plane, borders kept.
    std::vector<uint8_t> ReferenceBlur(const std::vector<uint8_t>& in, uint32_t w, uint32_t h)
    {
        // Starting from a copy keeps the borders. Sums read from the input and never from the
        // output, or pixels already blurred would leak into their neighbours. A plane under 3
        // pixels in either direction comes back unchanged.
        std::vector<uint8_t> out = in;
        for (uint32_t y = 1; y + 1 < h; ++y)
            for (uint32_t x = 1; x + 1 < w; ++x)
            {
                // The weights add up to 16, so the shift by 4 divides by their sum and rounds
                // down. A flat plane of 255 gives 4080 >> 4 = 255 and cannot overflow the byte.
                static const int K[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += K[dy + 1][dx + 1] * in[(y + dy) * w + (x + dx)];
                out[y * w + x] = (uint8_t)(sum >> 4);
            }
        return out;
    }
}

TEST(FontGlyphGen, DefaultsGiveThePlainDistanceField)
{
    DejaVu f;
    FontGlyphGenParams params;
    EXPECT_EQ(191, params.m_Edge);
    EXPECT_EQ(3.0f, params.m_Spread);
    params.m_Scale = f.Scale();
    Generated made(f.m_Font, f.Index('A'), params);
    ASSERT_EQ(FONT_RESULT_OK, made.m_Result);
    ASSERT_EQ(1, made.m_Glyph.m_Channels);

    // Spells out the default spread of 3 and edge of 191, so both routes get the same settings and
    // can be compared byte for byte.
    FontGlyphOptions options = {f.Scale(), FONT_GLYPH_OPTION_IMAGE, 3.0f, 191};
    FontGlyph plain;
    ASSERT_EQ(FONT_RESULT_OK, FontGetGlyphByIndex(f.m_Font, f.Index('A'), &options, &plain));
    // Has to hold before memcmp, which would otherwise read beyond the shorter image.
    ASSERT_EQ(plain.m_DataSize, made.m_Glyph.m_DataSize);
    EXPECT_EQ(0, memcmp(plain.m_Data, made.m_Glyph.m_Data, plain.m_DataSize));
    EXPECT_EQ(plain.m_LeftBearing, made.m_Glyph.m_LeftBearing);
    EXPECT_EQ(plain.m_Ascent, made.m_Glyph.m_Ascent);
    FontFreeGlyph(f.m_Font, &plain);
}

TEST(FontGlyphGen, DistanceFieldShadowFollowsTheFace)
{
    DejaVu f;
    FontGlyphGenParams params;
    params.m_Scale = f.Scale();
    // A blur is enough to get the three-channel layout. No outline is asked for, so channel 1 is
    // expected to be 0 throughout.
    params.m_ShadowBlur = 2.0f;
    Generated made(f.m_Font, f.Index('O'), params);
    ASSERT_EQ(FONT_RESULT_OK, made.m_Result);
    ASSERT_EQ(3, made.m_Glyph.m_Channels);
    EXPECT_EQ((uint32_t)made.m_Glyph.m_BitmapWidth * made.m_Glyph.m_BitmapHeight * 3, made.m_Glyph.m_DataSize);
    bool saw_inside = false;
    for (uint32_t y = 0; y < made.m_Glyph.m_BitmapHeight; ++y)
        for (uint32_t x = 0; x < made.m_Glyph.m_BitmapWidth; ++x)
        {
            int face = made.At(x, y, 0);
            EXPECT_EQ(0, made.At(x, y, 1));
            // The shadow follows the face up to the edge value and stops there: a face of 230
            // gives 191, while a face of 100 gives 100, give or take 1.
            if (face >= 192)
            {
                EXPECT_EQ(191, made.At(x, y, 2));
                saw_inside = true;
            }
            else
            {
                EXPECT_NEAR(face, made.At(x, y, 2), 1) << x << "," << y;
            }
        }
    // Without an inside pixel the clamped branch would never have run and the loop would prove too
    // little.
    EXPECT_TRUE(saw_inside);
}

TEST(FontGlyphGen, BitmapShadowIsTheBlurredOutline)
{
    DejaVu f;
    FontGlyphGenParams params;
    params.m_Scale = f.Scale();
    params.m_Mode = FONT_SDF_MODE_BITMAP;
    params.m_OutlineWidth = 2.0f;
    params.m_Shadow = 1;
    params.m_ShadowFromOutline = 1;
    // A blur of 1 has to match a single pass of ReferenceBlur.
    params.m_ShadowBlur = 1.0f;
    Generated made(f.m_Font, f.Index('8'), params);
    ASSERT_EQ(FONT_RESULT_OK, made.m_Result);
    ASSERT_EQ(3, made.m_Glyph.m_Channels);
    uint32_t w = made.m_Glyph.m_BitmapWidth, h = made.m_Glyph.m_BitmapHeight;
    // The reference works on one plane at a time, so the channels are separated first.
    std::vector<uint8_t> outline(w * h), shadow(w * h);
    uint32_t covered = 0;
    for (uint32_t i = 0; i < w * h; ++i)
    {
        outline[i] = made.m_Glyph.m_Data[i * 3 + 1];
        shadow[i] = made.m_Glyph.m_Data[i * 3 + 2];
        covered += made.m_Glyph.m_Data[i * 3] == 255;
        EXPECT_GE(outline[i], made.m_Glyph.m_Data[i * 3]);  // the outline grows the face
    }
    EXPECT_GT(covered, 0u);
    EXPECT_EQ(ReferenceBlur(outline, w, h), shadow);

    // Without the shadow-from-outline flag the shadow is the blurred face.
    params.m_ShadowFromOutline = 0;
    // The outline width is unchanged, so this image is taken to have the same dimensions and w and
    // h are used again.
    Generated face_shadow(f.m_Font, f.Index('8'), params);
    std::vector<uint8_t> face(w * h), blurred(w * h);
    for (uint32_t i = 0; i < w * h; ++i)
    {
        face[i] = face_shadow.m_Glyph.m_Data[i * 3];
        blurred[i] = face_shadow.m_Glyph.m_Data[i * 3 + 2];
    }
    EXPECT_EQ(ReferenceBlur(face, w, h), blurred);
}

TEST(FontGlyphGen, BlurKernelAndBorders)
{
    // 3 × 3, one bright centre: only the centre is interior.
    uint8_t image[9 * 3] = {};
    // Pixel 4 is the centre and pixel 0 a corner, both in channel 2. The corner adds its weight of
    // 1 to the centre: (160 * 4 + 77) >> 4 = 44, while the corner itself stays 77.
    image[4 * 3 + 2] = 160;
    image[0 * 3 + 2] = 77;
    ASSERT_TRUE(BlurBitmapChannel(image, 3, 3, 3, 1));
    EXPECT_EQ(160 * 4 / 16 + 77 / 16, image[4 * 3 + 2]);
    EXPECT_EQ(77, image[0 * 3 + 2]);
    EXPECT_EQ(0, image[4 * 3 + 1]);

    // A one-pixel-wide image is all border.
    uint8_t column[5 * 3];
    for (int i = 0; i < 15; ++i)
        column[i] = (uint8_t)(i * 13);
    uint8_t before[15];
    memcpy(before, column, 15);
    ASSERT_TRUE(BlurBitmapChannel(column, 1, 5, 3, 4));
    EXPECT_EQ(0, memcmp(before, column, 15));
    // An image with no columns counts as done, not as an error.
    EXPECT_TRUE(BlurBitmapChannel(column, 0, 5, 3, 1));
}

TEST(FontGlyphGen, BadArguments)
{
    DejaVu f;
    FontGlyphGenParams params;
    FontGlyph glyph;
    EXPECT_EQ(FONT_RESULT_ERROR, FontGenerateGlyph(0, 1, &params, &glyph));
    EXPECT_EQ(FONT_RESULT_ERROR, FontGenerateGlyph(f.m_Font, 1, 0, &glyph));
    EXPECT_EQ(FONT_RESULT_ERROR, FontGenerateGlyph(f.m_Font, 1, &params, 0));
    const float bad[] = {0.0f, -1.0f, NAN};
    for (float v : bad)
    {
        // Scale and spread are spoiled in separate objects. In a shared one, the bad scale would
        // hide a spread that nobody checks.
        FontGlyphGenParams scale;
        scale.m_Scale = v;
        EXPECT_EQ(FONT_RESULT_ERROR, FontGenerateGlyph(f.m_Font, f.Index('A'), &scale, &glyph));
        FontGlyphGenParams spread;
        spread.m_Spread = v;
        EXPECT_EQ(FONT_RESULT_ERROR, FontGenerateGlyph(f.m_Font, f.Index('A'), &spread, &glyph));
    }
    // A glyph without image is no failure.
    params.m_Scale = f.Scale();
    params.m_ShadowBlur = 1.0f;
    ASSERT_EQ(FONT_RESULT_OK, FontGenerateGlyph(f.m_Font, f.Index(' '), &params, &glyph));
    EXPECT_EQ(nullptr, glyph.m_Data);
}

TEST(FontGlyphGen, ShadowGlyphFromABank)
{
    // One 4 × 4 glyph (padding 1 around 2 × 2) of one channel.
    std::vector<uint8_t> blob = {0};
    // The blob already holds the flags byte, so the 16 pixels bring it to 17 bytes. Their values
    // 0, 16 up to 240 are distinct, which makes a misplaced pixel visible.
    for (int i = 0; i < 16; ++i)
        blob.push_back((uint8_t)(i * 16));
    dmFontDDF::GlyphBank::Glyph glyph_record;
    memset(&glyph_record, 0, sizeof(glyph_record));
    glyph_record.m_Character = 65;
    glyph_record.m_Width = 2;
    glyph_record.m_Ascent = 1;
    glyph_record.m_Descent = 1;
    glyph_record.m_GlyphDataSize = blob.size();
    dmFontDDF::GlyphBank message;
    memset(&message, 0, sizeof(message));
    message.m_Glyphs.m_Data = &glyph_record;
    message.m_Glyphs.m_ArrayCount = 1;
    message.m_GlyphData.m_Data = blob.data();
    message.m_GlyphData.m_Count = (uint32_t)blob.size();
    message.m_GlyphPadding = 1;
    message.m_GlyphChannels = 1;
    FontGlyphBankProvider provider;
    ASSERT_TRUE(FontGlyphBankProviderFromMessage(&message, &provider));
    Font* bank = FontCreateGlyphBank("bank.glyph_bankc", &provider);
    ASSERT_NE(nullptr, bank);

    FontGlyphGenParams params;
    params.m_ShadowBlur = 1.0f;
    FontGlyph glyph;
    ASSERT_EQ(FONT_RESULT_OK, FontGenerateGlyph(bank, 1, &params, &glyph));
    ASSERT_EQ(3, glyph.m_Channels);
    // One channel has to become three, so the image needs a buffer of its own and cannot be lent
    // from the blob.
    EXPECT_EQ(0, glyph.m_Flags & FONT_GLYPH_BORROWED_DATA);
    EXPECT_NE(blob.data() + 1, glyph.m_Data);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(blob[1 + i], glyph.m_Data[i * 3]);
    // The built image belongs to the glyph and is freed with it.
    EXPECT_EQ(FONT_RESULT_OK, FontFreeGlyph(bank, &glyph));
    // Freeing clears the pointer of an owned image, unlike a borrowed bank image, whose pointer is
    // left as it was.
    EXPECT_EQ(nullptr, glyph.m_Data);
    FontDestroy(bank);
}
