/*
 * Builds glyph bank messages in memory, wraps them in fonts and checks lookup, metrics, images and
 * the handling of damaged records. BankMessage collects glyph records and one shared data blob,
 * Finish points the message at them, and BankFont turns the message into a provider and then a
 * font. The font lends out pointers into the blob instead of copying images, so a message has to
 * outlive its font and glyphs. Compressed images are handed out as stored and are unpacked and
 * checked when FontDecodeGlyphImage is called.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <vector>
#include <zlib.h>

#include "captured_log.h"
#include "dlib/hash.h"
#include "font/font_ddf.h"
#include "font/font_glyph_bank.h"

namespace
{
    // A glyph_bank message held in memory, as the loader lays it out.
    struct BankMessage
    {
        std::vector<dmFontDDF::GlyphBank::Glyph> m_Glyphs;
        std::vector<uint8_t>                      m_Data;
        // After Finish this holds raw pointers into the two vectors. Editing their elements in
        // place shows through it, but another Add can move the storage and leave the pointers
        // stale until Finish runs again.
        dmFontDDF::GlyphBank                      m_Message;

        // Zeroing also leaves m_HasLayoutMetrics false, which MetricsAndImages depends on before
        // it sets the field itself.
        BankMessage() { memset(&m_Message, 0, sizeof(m_Message)); }

        // Appends a glyph whose data block is the flags byte and the image.
        void Add(uint32_t character, float width, int ascent, int descent, const std::vector<uint8_t>& image, uint8_t flags = 0)
        {
            dmFontDDF::GlyphBank::Glyph g;
            memset(&g, 0, sizeof(g));
            g.m_Character = character;
            g.m_Width = width;
            // Advance and layout width are set one above and one below the width so that a
            // mixed-up field shows: a width of 10.7 gives 11.7 and 9.7.
            g.m_Advance = width + 1;
            g.m_LeftBearing = -0.5f;
            g.m_Ascent = ascent;
            g.m_Descent = descent;
            g.m_LayoutWidth = width - 1;
            g.m_LayoutLeftBearing = 0.25f;
            if (!image.empty())
            {
                // The offset is taken before the flags byte is pushed, so it names that byte and
                // the image starts one later. A 4-byte image gets a size of 5. An empty image adds
                // no flags byte and keeps offset and size at 0.
                g.m_GlyphDataOffset = m_Data.size();
                g.m_GlyphDataSize = image.size() + 1;
                m_Data.push_back(flags);
                m_Data.insert(m_Data.end(), image.begin(), image.end());
            }
            m_Glyphs.push_back(g);
        }

        // Call it after the last Add. It also writes the line metrics 8 and 3, so a test that
        // wants other values has to set them afterwards.
        const dmFontDDF::GlyphBank* Finish(uint32_t padding, uint32_t channels)
        {
            m_Message.m_Glyphs.m_Data = m_Glyphs.data();
            m_Message.m_Glyphs.m_ArrayCount = (uint32_t)m_Glyphs.size();
            m_Message.m_GlyphData.m_Data = m_Data.data();
            m_Message.m_GlyphData.m_Count = (uint32_t)m_Data.size();
            m_Message.m_GlyphPadding = padding;
            m_Message.m_GlyphChannels = channels;
            m_Message.m_MaxAscent = 8;
            m_Message.m_MaxDescent = 3;
            return &m_Message;
        }
    };

    // A bank font over a message, destroyed with the test.
    struct BankFont
    {
        FontGlyphBankProvider m_Provider;
        Font*                 m_Font = 0;

        // When the provider refuses the message, m_Font stays null and the destructor has nothing
        // to destroy. Tests therefore assert on m_Font before they rely on it.
        explicit BankFont(const dmFontDDF::GlyphBank* message)
        {
            if (FontGlyphBankProviderFromMessage(message, &m_Provider))
                m_Font = FontCreateGlyphBank("fonts/bank.glyph_bankc", &m_Provider);
        }
        ~BankFont()
        {
            if (m_Font)
                FontDestroy(m_Font);
        }
    };

    // The two requests differ in the image flag alone, so a difference between their results comes
    // from that flag.
    const FontGlyphOptions METRICS = {1.0f, 0, 3.0f, 190};
    const FontGlyphOptions IMAGE = {1.0f, FONT_GLYPH_OPTION_IMAGE, 3.0f, 190};

    // Steps of 7 modulo 256 make neighbouring bytes differ, so an image read one byte off does not
    // compare equal. A start of 9 gives 9, 16, 23.
    std::vector<uint8_t> Pixels(size_t count, uint8_t start = 0)
    {
        std::vector<uint8_t> pixels(count);
        for (size_t i = 0; i < count; ++i)
            pixels[i] = (uint8_t)(start + i * 7);
        return pixels;
    }

    // zlib stream of the delta-coded bytes, as the content pipeline writes it.
    std::vector<uint8_t> Compress(const std::vector<uint8_t>& pixels)
    {
        // Each byte is stored as its difference from the one before, modulo 256. The pixels 9, 16,
        // 23 become 9, 7, 7, and a wrap from 252 to 3 is also stored as 7, so the decoder has to
        // add with the same wrap.
        std::vector<uint8_t> delta(pixels.size());
        uint8_t previous = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            delta[i] = (uint8_t)(pixels[i] - previous);
            previous = pixels[i];
        }
        // The variable goes in as the room available and comes back as the length of the stream.
        // Without the resize, the unused tail would be counted in the glyph's data size.
        uLongf size = compressBound(delta.size());
        std::vector<uint8_t> out(size);
        compress(out.data(), &size, delta.data(), delta.size());
        out.resize(size);
        return out;
    }
}

TEST(FontGlyphBank, IndexLookupIsOneBased)
{
    BankMessage bank;
    bank.Add(32, 0, 0, 0, {});
    bank.Add(65, 2, 1, 1, {});
    bank.Add(66, 2, 1, 1, {});
    BankFont font(bank.Finish(0, 1));
    ASSERT_NE(nullptr, font.m_Font);
    EXPECT_EQ(FONT_TYPE_GLYPHBANK, FontGetType(font.m_Font));
    EXPECT_EQ(0u, FontGetLayoutType(font.m_Font));
    EXPECT_EQ(dmHashString32("fonts/bank.glyph_bankc"), FontGetPathHash(font.m_Font));
    // An index is the position in the bank plus one, which leaves 0 to mean not found: 66 is the
    // third glyph and gives 3. The code points 31 and 67 lie just outside the two ends of the
    // bank.
    const struct
    {
        uint32_t m_Codepoint;
        uint32_t m_Index;
    } cases[] = {{32, 1}, {65, 2}, {66, 3}, {67, 0}, {0, 0}, {31, 0}, {0xFFFFFFFF, 0}};
    // The second pass answers from the indices the first one kept.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : cases)
            EXPECT_EQ(c.m_Index, FontGetGlyphIndex(font.m_Font, c.m_Codepoint)) << c.m_Codepoint << ", pass " << pass;

    // A bank without glyphs still makes a font. Its lookups give 0, and asking for a glyph is an
    // error.
    BankMessage empty;
    BankFont none(empty.Finish(0, 1));
    ASSERT_NE(nullptr, none.m_Font);
    EXPECT_EQ(0u, FontGetGlyphIndex(none.m_Font, 32));
    FontGlyph glyph;
    EXPECT_EQ(FONT_RESULT_ERROR, FontGetGlyph(none.m_Font, 32, &METRICS, &glyph));
    // With three glyphs the valid indices are 1 to 3, so 0 and 4 are the nearest values on either
    // side.
    EXPECT_EQ(FONT_RESULT_ERROR, FontGetGlyphByIndex(font.m_Font, 0, &METRICS, &glyph));
    EXPECT_EQ(FONT_RESULT_ERROR, FontGetGlyphByIndex(font.m_Font, 4, &METRICS, &glyph));
}

TEST(FontGlyphBank, MetricsAndImages)
{
    // Padding 2, width 10.7, ascent 8, descent 3: a 14 × 15 image.
    BankMessage bank;
    // The fraction of the width is dropped before the image is sized: 10 + 2 + 2 = 14 columns. The
    // rows are 8 + 3 + 2 + 2 = 15, so the image takes 210 bytes.
    bank.Add(65, 10.7f, 8, 3, Pixels(14 * 15));
    BankFont font(bank.Finish(2, 1));
    ASSERT_NE(nullptr, font.m_Font);
    // The bank's images have one fixed size, so the scale is 1 whatever size is asked for. Line
    // metrics do follow the scale passed in: 8 * 2 = 16 and 3 * 2 = 6.
    EXPECT_EQ(1.0f, FontGetScaleFromSize(font.m_Font, 40.0f));
    EXPECT_EQ(16.0f, FontGetAscent(font.m_Font, 2.0f));
    EXPECT_EQ(6.0f, FontGetDescent(font.m_Font, 2.0f));
    EXPECT_EQ(0.0f, FontGetLineGap(font.m_Font, 2.0f));
    // The blob counts with its flags byte, 210 + 1 = 211 bytes, which brings the sum to 491.
    EXPECT_EQ(1u * 56 + bank.m_Data.size() + 112 + 112, FontGetResourceSize(font.m_Font));

    FontGlyph glyph;
    ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(font.m_Font, 65, &IMAGE, &glyph));
    EXPECT_EQ(65u, glyph.m_Codepoint);
    EXPECT_EQ(1u, glyph.m_GlyphIndex);
    EXPECT_EQ(14, glyph.m_BitmapWidth);
    EXPECT_EQ(15, glyph.m_BitmapHeight);
    EXPECT_EQ(1, glyph.m_Channels);
    EXPECT_EQ(FONT_GLYPH_BORROWED_DATA, glyph.m_Flags);
    // The image is not copied: the pointer leads into the blob, one past the flags byte.
    EXPECT_EQ(bank.m_Data.data() + 1, glyph.m_Data);
    EXPECT_FLOAT_EQ(10.7f, glyph.m_Width);
    EXPECT_FLOAT_EQ(11.0f, glyph.m_Height);
    EXPECT_FLOAT_EQ(-0.5f, glyph.m_LeftBearing);
    EXPECT_FLOAT_EQ(11.7f, glyph.m_Advance);
    EXPECT_EQ(FONT_RESULT_OK, FontFreeGlyph(font.m_Font, &glyph));
    EXPECT_EQ(bank.m_Data.data() + 1, glyph.m_Data);  // bank images are never freed

    // Without layout metrics a metrics request reports the stored ones.
    ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(font.m_Font, 65, &METRICS, &glyph));
    EXPECT_EQ(nullptr, glyph.m_Data);
    EXPECT_FLOAT_EQ(10.7f, glyph.m_Width);

    // With layout metrics present, the kind of request decides. A metrics request gets the layout
    // width 9.7 and bearing 0.25, while an image request gets the 10.7 and -0.5 that belong to the
    // bitmap.
    bank.m_Message.m_HasLayoutMetrics = true;
    BankFont layout(&bank.m_Message);
    ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(layout.m_Font, 65, &METRICS, &glyph));
    EXPECT_FLOAT_EQ(9.7f, glyph.m_Width);
    EXPECT_FLOAT_EQ(0.25f, glyph.m_LeftBearing);
    EXPECT_EQ(nullptr, glyph.m_Data);
    ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(layout.m_Font, 65, &IMAGE, &glyph));
    EXPECT_FLOAT_EQ(10.7f, glyph.m_Width);
    EXPECT_FLOAT_EQ(-0.5f, glyph.m_LeftBearing);
    EXPECT_NE(nullptr, glyph.m_Data);
}

TEST(FontGlyphBank, DamagedGlyphsNeverReadPastTheirData)
{
    BankMessage bank;
    bank.Add(65, 10.0f, 8, 3, Pixels(14 * 15 - 1));  // one byte short of its bitmap
    bank.Add(66, 10.0f, 8, 3, Pixels(14 * 15));
    bank.Add(67, 10.0f, 8, 3, Pixels(14 * 15));
    bank.Add(68, 10.0f, 8, 3, Pixels(4));
    // The message points at the records in the vector, so the damage done to them below reaches
    // the font, which is built afterwards.
    const dmFontDDF::GlyphBank* message = bank.Finish(2, 1);
    // 66 points past the blob, 67 runs past its end.
    bank.m_Glyphs[1].m_GlyphDataOffset = bank.m_Data.size() + 1;
    // The glyph starts at 210 + 211 = 421 in a blob of 637 bytes, so a size equal to the whole
    // blob must end beyond it.
    bank.m_Glyphs[2].m_GlyphDataSize = bank.m_Data.size();
    // 68 holds 4 bytes for a 14 × 15 bitmap.
    BankFont font(message);
    ASSERT_NE(nullptr, font.m_Font);

    CapturedLog log;
    FontGlyph glyph;
    EXPECT_EQ(FONT_RESULT_ERROR, FontGetGlyph(font.m_Font, 65, &IMAGE, &glyph));
    // The count in the message leaves out the flags byte: 209 image bytes against the 14 * 15 =
    // 210 needed.
    EXPECT_TRUE(log.Contains("WARNING:FONT: Glyph 65 of 'fonts/bank.glyph_bankc' has 209 bytes of data for a 14x15 image of 1 channels"))
        << log.Text();
    EXPECT_EQ(FONT_RESULT_ERROR, FontGetGlyph(font.m_Font, 66, &IMAGE, &glyph));
    EXPECT_EQ(FONT_RESULT_ERROR, FontGetGlyph(font.m_Font, 67, &IMAGE, &glyph));
    EXPECT_EQ(FONT_RESULT_ERROR, FontGetGlyph(font.m_Font, 68, &IMAGE, &glyph));
    // Metrics stay readable where the data is inside the blob.
    EXPECT_EQ(FONT_RESULT_OK, FontGetGlyph(font.m_Font, 65, &METRICS, &glyph));

    // The message is shared, so a font built now sees the new channel count. Glyph 68 would need
    // 14 * 15 * 300 = 63000 bytes and has 4.
    bank.m_Message.m_GlyphChannels = 300;
    BankFont wide(message);
    EXPECT_EQ(FONT_RESULT_ERROR, FontGetGlyph(wide.m_Font, 68, &IMAGE, &glyph));
}

TEST(FontGlyphBank, LineMetricsOutOfRangeRefuseTheBank)
{
    // Each pair spoils one value and leaves the other at its usual 8 or 3, so either one alone has
    // to refuse the bank. NAN needs its own case because it compares false with both ends of a
    // range.
    const float cases[][2] = {{-8.8e24f, 3.0f}, {8.0f, 1e9f}, {NAN, 3.0f}, {8.0f, -INFINITY}};
    for (const auto& c : cases)
    {
        BankMessage bank;
        bank.Add(65, 10.0f, 8, 3, Pixels(4));
        // The maxima are changed after Finish, which would otherwise overwrite them with 8 and 3.
        dmFontDDF::GlyphBank* message = (dmFontDDF::GlyphBank*)bank.Finish(0, 1);
        message->m_MaxAscent = c[0];
        message->m_MaxDescent = c[1];
        CapturedLog log;
        FontGlyphBankProvider provider;
        EXPECT_FALSE(FontGlyphBankProviderFromMessage(message, &provider)) << c[0] << " " << c[1];
        EXPECT_TRUE(log.Contains("is not a size of up to 65536 pixels")) << log.Text();
    }
    BankMessage bank;
    bank.Add(65, 10.0f, 8, 3, Pixels(4));
    dmFontDDF::GlyphBank* message = (dmFontDDF::GlyphBank*)bank.Finish(0, 1);
    // The limit applies to the magnitude and is inclusive, so a negative ascent of exactly 65536
    // pixels passes.
    message->m_MaxAscent = -65536.0f;
    FontGlyphBankProvider provider;
    EXPECT_TRUE(FontGlyphBankProviderFromMessage(message, &provider));
}

TEST(FontGlyphBank, MetricsThatCannotSizeAnImageDropTheImage)
{
    // The widths are not finite, negative or far too large. The fourth case has a valid width but
    // a height of 2 - 5 = -3.
    const struct
    {
        float m_Width;
        int   m_Ascent;
        int   m_Descent;
    } cases[] = {{NAN, 8, 3}, {INFINITY, 8, 3}, {-1.0f, 8, 3}, {10.0f, 2, -5}, {70000.0f, 8, 3}};
    for (const auto& c : cases)
    {
        BankMessage bank;
        bank.Add(65, c.m_Width, c.m_Ascent, c.m_Descent, Pixels(64));
        BankFont font(bank.Finish(0, 1));
        CapturedLog log;
        FontGlyph glyph;
        // Unlike a data block of the wrong size, this is no error: the call succeeds with null
        // data and a zero bitmap width. Callers have to test m_Data as well as the result.
        ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(font.m_Font, 65, &IMAGE, &glyph)) << c.m_Width;
        EXPECT_EQ(nullptr, glyph.m_Data);
        EXPECT_EQ(0, glyph.m_BitmapWidth);
        EXPECT_TRUE(log.Contains("cannot size an image")) << log.Text();
    }

    // Negative bearings and advances are kept with the image.
    BankMessage bank;
    bank.Add(65, 2.0f, 1, 1, Pixels(4));
    // Changed after Add, which would have set the advance to 2 + 1 = 3.
    bank.m_Glyphs[0].m_Advance = -3.0f;
    BankFont font(bank.Finish(0, 1));
    FontGlyph glyph;
    ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(font.m_Font, 65, &IMAGE, &glyph));
    EXPECT_NE(nullptr, glyph.m_Data);
    EXPECT_EQ(-3.0f, glyph.m_Advance);
    EXPECT_EQ(-0.5f, glyph.m_LeftBearing);
}

TEST(FontGlyphBank, CompressedImagesAreCheckedAfterInflating)
{
    // Four columns, 3 + 2 rows and two channels make 40 bytes. The start of 9 keeps the first
    // delta from being 0.
    std::vector<uint8_t> pixels = Pixels(4 * 5 * 2, 9);
    BankMessage bank;
    bank.Add(65, 4.0f, 3, 2, Compress(pixels), FONT_GLYPH_COMPRESSED);
    bank.Add(66, 4.0f, 3, 2, Compress(Pixels(4 * 5 * 2 - 1)), FONT_GLYPH_COMPRESSED);  // inflates short
    bank.Add(67, 4.0f, 3, 2, Compress(Pixels(4 * 5 * 2 + 1)), FONT_GLYPH_COMPRESSED);  // inflates long
    bank.Add(68, 4.0f, 3, 2, Pixels(12), FONT_GLYPH_COMPRESSED);                       // not zlib
    BankFont font(bank.Finish(0, 2));

    FontGlyph glyph;
    ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(font.m_Font, 65, &IMAGE, &glyph));
    // The compressed flag tells the caller that m_Data is still the stored stream and has to go
    // through FontDecodeGlyphImage.
    EXPECT_EQ(FONT_GLYPH_COMPRESSED | FONT_GLYPH_BORROWED_DATA, glyph.m_Flags);
    std::vector<uint8_t> decoded(pixels.size());
    ASSERT_EQ(FONT_RESULT_OK, FontDecodeGlyphImage(&glyph, decoded.data(), (uint32_t)decoded.size()));
    EXPECT_EQ(pixels, decoded);
    // A destination of 39 bytes for a 40-byte image is refused.
    EXPECT_EQ(FONT_RESULT_ERROR, FontDecodeGlyphImage(&glyph, decoded.data(), (uint32_t)decoded.size() - 1));

    for (uint32_t c = 66; c <= 68; ++c)
    {
        // A fresh log for each glyph, so a warning from the one before cannot satisfy the check.
        // Fetching these glyphs succeeds, since a stream's length says nothing about its unpacked
        // size, and the fault appears on decoding.
        CapturedLog log;
        ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(font.m_Font, c, &IMAGE, &glyph)) << c;
        EXPECT_EQ(FONT_RESULT_ERROR, FontDecodeGlyphImage(&glyph, decoded.data(), (uint32_t)decoded.size())) << c;
        EXPECT_TRUE(log.Contains("WARNING:FONT: Glyph " + std::to_string(c) + " image inflates to")) << log.Text();
    }

    // Plain images decode by copy.
    BankMessage plain;
    plain.Add(65, 4.0f, 3, 2, pixels);
    BankFont plain_font(plain.Finish(0, 2));
    ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(plain_font.m_Font, 65, &IMAGE, &glyph));
    // A new buffer, because decoded may still hold the pixels expected here.
    std::vector<uint8_t> copied(pixels.size());
    ASSERT_EQ(FONT_RESULT_OK, FontDecodeGlyphImage(&glyph, copied.data(), (uint32_t)copied.size()));
    EXPECT_EQ(pixels, copied);
}

TEST(FontGlyphBank, CreationArgumentsAndDestroy)
{
    // Static because the member functions of a local struct cannot use the automatic variables of
    // the enclosing function.
    static int destroyed = 0;
    struct Callbacks
    {
        static uint32_t Codepoint(void*, uint32_t index) { return 65 + index; }
        static bool Glyph(void*, uint32_t, FontGlyphBankGlyph* out)
        {
            memset(out, 0, sizeof(*out));
            return true;
        }
        // Adding the context's value checks two things at once: a total of 5 means the right
        // context arrived and the call came exactly once. A call for one of the refused creations
        // would raise the total.
        static void Destroy(void* context) { destroyed += *(int*)context; }
    };
    int weight = 5;
    FontGlyphBankProvider provider;
    memset(&provider, 0, sizeof(provider));
    provider.m_Context = &weight;
    provider.m_GetCodepoint = Callbacks::Codepoint;
    provider.m_GetGlyph = Callbacks::Glyph;
    provider.m_Destroy = Callbacks::Destroy;
    provider.m_GlyphCount = 3;
    provider.m_ResourceSize = 0xFFFFFFFFull;

    EXPECT_EQ(nullptr, FontCreateGlyphBank(0, &provider));
    EXPECT_EQ(nullptr, FontCreateGlyphBank("bank", 0));
    // Each broken provider is a fresh copy with a single field changed, so the refusal comes from
    // that field.
    FontGlyphBankProvider broken = provider;
    broken.m_GetGlyph = 0;
    EXPECT_EQ(nullptr, FontCreateGlyphBank("bank", &broken));
    broken = provider;
    broken.m_GlyphCount = 0x80000000u;
    EXPECT_EQ(nullptr, FontCreateGlyphBank("bank", &broken));

    Font* font = FontCreateGlyphBank("bank", &provider);
    ASSERT_NE(nullptr, font);
    // The provider's size already fills 32 bits, so the reported size has to stay at the top and
    // not wrap round to a small number.
    EXPECT_EQ(0xFFFFFFFFu, FontGetResourceSize(font));
    // The callback gives 65, 66 and 67 for positions 0 to 2, so 67 is found at index 2 + 1 = 3.
    EXPECT_EQ(3u, FontGetGlyphIndex(font, 67));
    FontDestroy(font);
    EXPECT_EQ(5, destroyed);
}
