// Fonts of pre-rendered glyphs read through a provider. Main thread.

#include "font/font_glyph_bank.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/log.h"
#include "dlib/zlib.h"
#include "font/font_ddf.h"
#include "font/font_private.h"

namespace
{
    // Code points below this have their glyph index kept once looked up.
    const uint32_t KEPT_INDEX_CODEPOINTS = 256;

    // Implements the font callbacks for glyphs that were rendered beforehand, reading them through
    // a provider, and supplies a provider that reads a loaded glyph bank message. A code point
    // becomes an index by binary search, and that index fetches a record whose metrics and image
    // pointer fill the glyph. Indices are one higher than the provider's positions, which leaves 0
    // to mean no glyph. Images are lent, not copied, so the provider and its data must outlive the
    // font and its glyphs; FontDecodeGlyphImage turns a lent image into plain bytes.
    struct FontGlyphBank
    {
        Font                   m_Base;
        FontGlyphBankProvider* m_Provider;
        uint32_t m_KeptIndex[KEPT_INDEX_CODEPOINTS]; // index + 1; 0: not looked up yet
    };

    static FontGlyphBankProvider* ProviderOf(Font* font)
    {
        // The cast holds because m_Base is the first member, so both pointers have the same
        // address.
        return ((FontGlyphBank*)font)->m_Provider;
    }

    // Runs the provider's own clean-up if it has one; the provider struct is the caller's and is
    // not freed here.
    static void GlyphBankDestroy(Font* font)
    {
        FontGlyphBankProvider* provider = ProviderOf(font);
        if (provider->m_Destroy)
            provider->m_Destroy(provider->m_Context);
        free(font);
    }

    static uint32_t GlyphBankGetResourceSize(Font* font)
    {
        uint64_t size = ProviderOf(font)->m_ResourceSize;
        // Saturates instead of wrapping: 0xFFFFFF8F + 112 is exactly 0xFFFFFFFF, and any larger
        // size is reported as that value. Comparing before adding keeps the sum from overflowing.
        return size > 0xFFFFFFFFull - 112 ? 0xFFFFFFFFu : (uint32_t)(size + 112);
    }

    static float GlyphBankGetScaleFromSize(Font* font, uint32_t size)
    {
        // The glyphs exist at one size only, so the requested size has no effect.
        return 1.0f;
    }

    static float GlyphBankGetAscent(Font* font, float scale)
    {
        return scale * ProviderOf(font)->m_MaxAscent;
    }

    static float GlyphBankGetDescent(Font* font, float scale)
    {
        return scale * ProviderOf(font)->m_MaxDescent;
    }

    static float GlyphBankGetLineGap(Font* font, float scale)
    {
        return 0.0f;
    }

    // Binary search that relies on the provider's ascending code points. With 65, 66, 67 and a
    // search for 66, the first middle is position 1 and the result is index 2.
    static uint32_t FindGlyphIndex(Font* font, uint32_t codepoint)
    {
        FontGlyphBankProvider* provider = ProviderOf(font);
        if (provider->m_GlyphCount == 0)
            return 0;
        // Signed, because a code point below the first glyph moves hi to -1, which ends the loop.
        int64_t lo = 0, hi = (int64_t)provider->m_GlyphCount - 1;
        while (lo <= hi)
        {
            int64_t mid = lo + (hi - lo) / 2;
            uint32_t c = provider->m_GetCodepoint(provider->m_Context, (uint32_t)mid);
            if (c == codepoint)
                return (uint32_t)mid + 1;
            if (c < codepoint)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return 0;
    }

    static uint32_t GlyphBankGetGlyphIndex(Font* font, uint32_t codepoint)
    {
        if (codepoint >= KEPT_INDEX_CODEPOINTS)
            return FindGlyphIndex(font, codepoint);
        uint32_t& kept = ((FontGlyphBank*)font)->m_KeptIndex[codepoint];
        // Misses are kept too. A glyph at position 4 has index 5 and is stored as 6; a missing one
        // has index 0 and is stored as 1, so neither is searched for again.
        if (!kept)
            kept = FindGlyphIndex(font, codepoint) + 1;
        return kept - 1;
    }

    // An image's pixel size as 2 × padding + the metric, or -1 when the metric
    // cannot size an image.
    static int64_t ImageExtent(uint32_t padding, float metric)
    {
        // The negated test also rejects NaN, and the upper bound keeps the cast to an integer
        // defined. The fraction is dropped: padding 2 and metric 10.7 give 4 + 10 = 14.
        if (!(metric >= 0.0f) || metric >= 65536.0f)
            return -1;
        int64_t extent = 2 * (int64_t)padding + (int64_t)(uint32_t)metric;
        // The result ends up in the glyph's 16-bit bitmap size.
        return extent > 0xFFFF ? -1 : extent;
    }

    // Advance and left bearing never pass through ImageExtent, so they need this check of their
    // own.
    static bool FiniteMetrics(const FontGlyphBankGlyph& g)
    {
        return isfinite(g.m_Width) && isfinite(g.m_Advance) && isfinite(g.m_LeftBearing) && isfinite(g.m_Ascent) &&
               isfinite(g.m_Descent);
    }

    // Of the options only the image flag matters here; scale and spread do not change a
    // pre-rendered glyph. The glyph is left untouched when the arguments are bad or the provider
    // refuses the record.
    static FontResult GlyphBankGetGlyph(Font* font, uint32_t index, const FontGlyphOptions* options, FontGlyph* glyph)
    {
        FontGlyphBankProvider* provider = ProviderOf(font);
        if (index == 0 || !glyph || !options || index > provider->m_GlyphCount)
            return FONT_RESULT_ERROR;
        FontGlyphBankGlyph record;
        memset(&record, 0, sizeof(record));
        if (!provider->m_GetGlyph(provider->m_Context, index - 1, &record))
            return FONT_RESULT_ERROR;

        memset(glyph, 0, sizeof(*glyph));
        glyph->m_Codepoint = record.m_Codepoint;
        glyph->m_GlyphIndex = index;
        glyph->m_Width = record.m_Width;
        glyph->m_Height = record.m_Ascent + record.m_Descent;
        glyph->m_Advance = record.m_Advance;
        glyph->m_LeftBearing = record.m_LeftBearing;
        glyph->m_Ascent = record.m_Ascent;
        glyph->m_Descent = record.m_Descent;

        const bool want_image = (options->m_Flags & FONT_GLYPH_OPTION_IMAGE) != 0;
        // Layout metrics replace width and left bearing only when no image is asked for. With an
        // image the record's own values stay, since the bitmap width is derived from them.
        if (provider->m_HasLayoutMetrics && !want_image)
        {
            glyph->m_Width = record.m_LayoutWidth;
            glyph->m_LeftBearing = record.m_LayoutLeftBearing;
            return FONT_RESULT_OK;
        }
        // A glyph without image bytes is still a success, with metrics and a null m_Data.
        if (!want_image || record.m_DataSize == 0)
            return FONT_RESULT_OK;

        int64_t width = ImageExtent(provider->m_GlyphPadding, record.m_Width);
        int64_t height = ImageExtent(provider->m_GlyphPadding, record.m_Ascent + record.m_Descent);
        if (!FiniteMetrics(record) || width < 0 || height < 0)
        {
            LogInternal(LOG_SEVERITY_WARNING, "FONT", "Glyph %u of '%s' has metrics that cannot size an image; it is drawn empty",
                        record.m_Codepoint, font->m_Path);
            return FONT_RESULT_OK;
        }
        uint32_t channels = provider->m_Channels;
        // Cannot overflow 64 bits: both sides are at most 65535 and channels is a 32-bit value. A
        // 14x20 image with 1 channel needs 280 bytes.
        uint64_t needed = (uint64_t)width * (uint64_t)height * channels;
        // Only plain images can be measured here; a compressed one shows its real size when
        // FontDecodeGlyphImage inflates it. The limit of 255 is what m_Channels can hold.
        if (channels == 0 || channels > 255 || (!(record.m_Flags & FONT_GLYPH_COMPRESSED) && needed > record.m_DataSize))
        {
            LogInternal(LOG_SEVERITY_WARNING, "FONT", "Glyph %u of '%s' has %u bytes of data for a %ux%u image of %u channels",
                        record.m_Codepoint, font->m_Path, record.m_DataSize, (uint32_t)width, (uint32_t)height, channels);
            return FONT_RESULT_ERROR;
        }
        glyph->m_Data = (uint8_t*)record.m_Data;
        glyph->m_DataSize = record.m_DataSize;
        glyph->m_BitmapWidth = (uint16_t)width;
        glyph->m_BitmapHeight = (uint16_t)height;
        glyph->m_Channels = (uint8_t)channels;
        // The borrowed flag is what stops GlyphBankFreeGlyph from freeing the provider's memory.
        glyph->m_Flags = record.m_Flags | FONT_GLYPH_BORROWED_DATA;
        return FONT_RESULT_OK;
    }

    // Bank images stay with the bank; an image made from one (with extra
    // channels) belongs to the glyph.
    static FontResult GlyphBankFreeGlyph(Font* font, FontGlyph* glyph)
    {
        if (!(glyph->m_Flags & FONT_GLYPH_BORROWED_DATA))
        {
            free(glyph->m_Data);
            // With the pointer cleared, freeing the same glyph again does nothing.
            glyph->m_Data = 0;
            glyph->m_DataSize = 0;
        }
        return FONT_RESULT_OK;
    }

    // Provider callbacks over a loaded message.
    static uint32_t MessageGetCodepoint(void* context, uint32_t index)
    {
        const dmFontDDF::GlyphBank* bank = (const dmFontDDF::GlyphBank*)context;
        dmAssertMsg(index < bank->m_Glyphs.m_ArrayCount, "glyph index out of range");
        return bank->m_Glyphs.m_Data[index].m_Character;
    }

    static bool MessageGetGlyph(void* context, uint32_t index, FontGlyphBankGlyph* out)
    {
        const dmFontDDF::GlyphBank* bank = (const dmFontDDF::GlyphBank*)context;
        if (index >= bank->m_Glyphs.m_ArrayCount)
            return false;
        const dmFontDDF::GlyphBank::Glyph& g = bank->m_Glyphs.m_Data[index];
        uint64_t blob = bank->m_GlyphData.m_Count;
        // The subtraction runs only once the offset is known to lie within the blob, so it cannot
        // wrap. With a blob of 100 bytes and offset 90, size 10 passes and size 11 fails.
        if (g.m_GlyphDataOffset > blob || g.m_GlyphDataSize > blob - g.m_GlyphDataOffset)
            return false;
        memset(out, 0, sizeof(*out));
        if (g.m_GlyphDataSize > 0)
        {
            // The first byte of a block holds flags and the image follows it. Only the compressed
            // bit is taken over, so the data cannot set the borrowed flag. A block of one byte
            // gives an image size of 0, which counts as no image.
            const uint8_t* block = bank->m_GlyphData.m_Data + g.m_GlyphDataOffset;
            out->m_Flags = block[0] & FONT_GLYPH_COMPRESSED;
            out->m_Data = block + 1;
            out->m_DataSize = (uint32_t)(g.m_GlyphDataSize - 1);
        }
        out->m_Codepoint = g.m_Character;
        out->m_Width = g.m_Width;
        out->m_Advance = g.m_Advance;
        out->m_LeftBearing = g.m_LeftBearing;
        out->m_Ascent = (float)g.m_Ascent;
        out->m_Descent = (float)g.m_Descent;
        out->m_LayoutWidth = g.m_LayoutWidth;
        out->m_LayoutLeftBearing = g.m_LayoutLeftBearing;
        return true;
    }

    // Carries the output position and the last decoded byte from one inflated chunk to the next,
    // since a chunk may end anywhere in the image.
    struct DecodeContext
    {
        uint8_t* m_Out;
        uint32_t m_Capacity;
        uint32_t m_Written;
        uint8_t  m_Previous;
    };

    static bool WriteDeltaDecoded(void* context, const void* data, uint32_t size)
    {
        DecodeContext* ctx = (DecodeContext*)context;
        if (size > ctx->m_Capacity - ctx->m_Written)
            return false;
        const uint8_t* in = (const uint8_t*)data;
        for (uint32_t i = 0; i < size; ++i)
        {
            // Each byte is the difference from the one before, modulo 256: input 10, 5, 251
            // decodes to 10, 15, 10.
            ctx->m_Previous = (uint8_t)(ctx->m_Previous + in[i]);
            ctx->m_Out[ctx->m_Written++] = ctx->m_Previous;
        }
        return true;
    }
}

Font* FontCreateGlyphBank(const char* path, FontGlyphBankProvider* provider)
{
    if (!path || !provider || !provider->m_GetCodepoint || !provider->m_GetGlyph || (int32_t)provider->m_GlyphCount < 0)
        return 0;
    // Zeroed memory matters here: 0 in m_KeptIndex means not looked up yet.
    FontGlyphBank* bank = (FontGlyphBank*)calloc(1, sizeof(FontGlyphBank));
    if (!bank)
        return 0;
    Font* font = &bank->m_Base;
    FontInitRecord(font, path, FONT_TYPE_GLYPHBANK);
    if (!font->m_Path)
    {
        // On failure the provider stays with the caller and its m_Destroy is not called.
        free(bank);
        return 0;
    }
    font->m_Destroy = GlyphBankDestroy;
    font->m_GetResourceSize = GlyphBankGetResourceSize;
    font->m_GetScaleFromSize = GlyphBankGetScaleFromSize;
    font->m_GetAscent = GlyphBankGetAscent;
    font->m_GetDescent = GlyphBankGetDescent;
    font->m_GetLineGap = GlyphBankGetLineGap;
    font->m_GetGlyphIndex = GlyphBankGetGlyphIndex;
    font->m_GetGlyph = GlyphBankGetGlyph;
    font->m_FreeGlyph = GlyphBankFreeGlyph;
    bank->m_Provider = provider;
    return font;
}

// The largest line ascent or descent a bank may give, in pixels; layout
// turns them into whole pixels.
static const float MAX_BANK_LINE_METRIC = 65536.0f;

bool FontGlyphBankProviderFromMessage(const dmFontDDF::GlyphBank* bank, FontGlyphBankProvider* out)
{
    // Clearing first leaves the callbacks null on failure, so FontCreateGlyphBank refuses such a
    // provider. m_Destroy also stays null on success, so the message is not released with the
    // font.
    memset(out, 0, sizeof(*out));
    if (bank->m_GlyphPadding > 0xFFFFFFFFull || bank->m_Glyphs.m_ArrayCount > 0x7FFFFFFFu)
        return false;
    // Written as a negated comparison so that NaN is refused as well.
    if (!(fabsf(bank->m_MaxAscent) <= MAX_BANK_LINE_METRIC) || !(fabsf(bank->m_MaxDescent) <= MAX_BANK_LINE_METRIC))
    {
        dmLogError("Glyph bank max ascent %g or max descent %g is not a size of up to %g pixels", bank->m_MaxAscent,
                   bank->m_MaxDescent, MAX_BANK_LINE_METRIC);
        return false;
    }
    out->m_Context = (void*)bank;
    out->m_GetCodepoint = MessageGetCodepoint;
    out->m_GetGlyph = MessageGetGlyph;
    // Widened before multiplying, because the largest accepted glyph count times 56 does not fit
    // in 32 bits.
    out->m_ResourceSize = (uint64_t)bank->m_Glyphs.m_ArrayCount * 56 + bank->m_GlyphData.m_Count + 112;
    out->m_GlyphCount = bank->m_Glyphs.m_ArrayCount;
    out->m_GlyphPadding = (uint32_t)bank->m_GlyphPadding;
    out->m_Channels = bank->m_GlyphChannels;
    out->m_MaxAscent = bank->m_MaxAscent;
    out->m_MaxDescent = bank->m_MaxDescent;
    out->m_HasLayoutMetrics = bank->m_HasLayoutMetrics;
    return true;
}

FontResult FontDecodeGlyphImage(const FontGlyph* glyph, uint8_t* out, uint32_t out_size)
{
    uint64_t expected = (uint64_t)glyph->m_BitmapWidth * glyph->m_BitmapHeight * glyph->m_Channels;
    if (!glyph->m_Data || expected > out_size)
        return FONT_RESULT_ERROR;
    if (!(glyph->m_Flags & FONT_GLYPH_COMPRESSED))
    {
        if (glyph->m_DataSize < expected)
            return FONT_RESULT_ERROR;
        memcpy(out, glyph->m_Data, (size_t)expected);
        return FONT_RESULT_OK;
    }
    // The capacity is the expected size, not out_size, so a stream that is too long is stopped by
    // WriteDeltaDecoded even when out has room. One that is too short is caught by the comparison
    // of m_Written below. On either failure out may already be partly written.
    DecodeContext ctx = {out, (uint32_t)expected, 0, 0};
    dmZlib::Result r = dmZlib::InflateBuffer(glyph->m_Data, glyph->m_DataSize, &ctx, WriteDeltaDecoded);
    if (r != dmZlib::RESULT_OK || ctx.m_Written != expected)
    {
        LogInternal(LOG_SEVERITY_WARNING, "FONT", "Glyph %u image inflates to %s, not %u bytes", glyph->m_Codepoint,
                    r == dmZlib::RESULT_OK ? "a different size" : dmZlib::ResultToString(r), (uint32_t)expected);
        return FONT_RESULT_ERROR;
    }
    return FONT_RESULT_OK;
}
