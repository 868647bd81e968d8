// Glyph images generated from outlines, with blur for shadows. Any thread (one glyph each).

#include "font/font_glyph_gen.h"

#include <stdlib.h>
#include <string.h>

#include "font/font_glyph_bank.h"
#include "font/font_sdf.h"

// Builds one glyph image from a font and, where an outline or shadow calls for it, repacks it into
// three interleaved channels: the glyph, its outline and its shadow. FontGenerateGlyph fetches the
// image, decodes it if it is compressed, fills the channels and in bitmap mode blurs the shadow.
// The repacked image replaces the fetched one and belongs to the glyph, so it is released through
// FontFreeGlyph like any other.
FontGlyphGenParams::FontGlyphGenParams()
: m_Scale(1.0f)
, m_Spread(3.0f)
, m_OutlineWidth(0.0f)
, m_ShadowBlur(0.0f)
, m_Edge(191)
, m_Mode(FONT_SDF_MODE_DISTANCE_FIELD)
, m_Antialias(1)
, m_ShadowFromOutline(0)
, m_Shadow(0)
{
}

// Blurs the byte at offset 2 of each pixel, so stride must be at least 3. Passes alternate between
// two planes, as each pixel needs its neighbours' values from before the pass. On false the bitmap
// is unchanged.
bool BlurBitmapChannel(uint8_t* bytes, uint32_t width, uint32_t height, uint32_t stride, uint32_t passes)
{
    if (width == 0 || height == 0 || passes == 0)
        return true;
    size_t pixels = (size_t)width * height;
    uint8_t* planes[2] = {(uint8_t*)malloc(pixels), (uint8_t*)malloc(pixels)};
    if (!planes[0] || !planes[1])
    {
        free(planes[0]);
        free(planes[1]);
        return false;
    }
    for (size_t i = 0; i < pixels; ++i)
        planes[0][i] = bytes[i * stride + 2];
    uint32_t source = 0;
    for (uint32_t pass = 0; pass < passes; ++pass)
    {
        const uint8_t* in = planes[source];
        uint8_t* out = planes[source ^ 1];
        for (uint32_t y = 0; y < height; ++y)
        {
            for (uint32_t x = 0; x < width; ++x)
            {
                size_t i = (size_t)y * width + x;
                if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
                {
                    // Edge pixels lack some neighbours and are copied as they are.
                    out[i] = in[i];
                    continue;
                }
                const uint8_t* n = in + i - width;
                const uint8_t* c = in + i;
                const uint8_t* s = in + i + width;
                // The weights add up to 16, hence the shift by 4, and the result stays within 255.
                // A lone 160 among zeros becomes 40, with 20 beside it and 10 at the corners.
                uint32_t sum = n[-1] + 2 * n[0] + n[1] + 2 * c[-1] + 4 * c[0] + 2 * c[1] + s[-1] + 2 * s[0] + s[1];
                out[i] = (uint8_t)(sum >> 4);
            }
        }
        source ^= 1;
    }
    for (size_t i = 0; i < pixels; ++i)
        bytes[i * stride + 2] = planes[source][i];
    free(planes[0]);
    free(planes[1]);
    return true;
}

static void DropGlyph(Font* font, FontGlyph* glyph)
{
    // Freeing comes first because it reads the flags and pointer that the memset clears.
    FontFreeGlyph(font, glyph);
    memset(glyph, 0, sizeof(*glyph));
}

FontResult FontGenerateGlyph(Font* font, uint32_t glyph_index, const FontGlyphGenParams* params, FontGlyph* out)
{
    // The negated tests refuse NaN too; the spread is a divisor further down.
    if (!font || !params || !out || !(params->m_Scale > 0.0f) || !(params->m_Spread > 0.0f))
        return FONT_RESULT_ERROR;
    memset(out, 0, sizeof(*out));
    const bool bitmap = params->m_Mode == FONT_SDF_MODE_BITMAP;
    FontGlyphOptions options = {params->m_Scale, FONT_GLYPH_OPTION_IMAGE, params->m_Spread, params->m_Edge};
    FontResult r;
    if (bitmap && FontGetType(font) < FONT_TYPE_GLYPHBANK)
    {
        FontSDFParams sdf = {params->m_Scale, params->m_Spread, params->m_Edge, FONT_SDF_MODE_BITMAP, params->m_OutlineWidth,
                             params->m_Antialias};
        r = FontGetGlyphTTF(font, glyph_index, &options, &sdf, out);
    }
    else
    {
        r = FontGetGlyphByIndex(font, glyph_index, &options, out);
    }
    if (r != FONT_RESULT_OK || !out->m_Data)
        return r;

    // Without extras the glyph is returned as fetched, so it can still be compressed or borrowed
    // and have another channel count.
    const bool extra = bitmap ? (params->m_OutlineWidth > 0.0f || params->m_Shadow) : params->m_ShadowBlur > 0.0f;
    if (!extra)
        return FONT_RESULT_OK;

    const uint32_t width = out->m_BitmapWidth, height = out->m_BitmapHeight, stride = out->m_Channels;
    uint64_t size = (uint64_t)width * height * 3;
    uint64_t source_size = (uint64_t)width * height * stride;
    uint8_t* image = size <= 0xFFFFFFFFull && stride > 0 ? (uint8_t*)malloc(size ? (size_t)size : 1) : 0;
    // Compressed bank images are decoded before their channels are read.
    uint8_t* decoded = image && (out->m_Flags & FONT_GLYPH_COMPRESSED) ? (uint8_t*)malloc(source_size ? (size_t)source_size : 1) : 0;
    const uint8_t* src = decoded ? decoded : out->m_Data;
    // False also when either allocation failed, so one branch cleans up after every case.
    bool readable = decoded ? FontDecodeGlyphImage(out, decoded, (uint32_t)source_size) == FONT_RESULT_OK
                            : (image && !(out->m_Flags & FONT_GLYPH_COMPRESSED) && source_size <= out->m_DataSize);
    if (!readable)
    {
        free(decoded);
        free(image);
        DropGlyph(font, out);
        return FONT_RESULT_ERROR;
    }
    // The field value that gives a full shadow, lowered as the outline widens. Spread 3 and
    // outline 1 give 191.25 - 21.25 = 170, so a field value of 85 yields v = 0.5 and a shadow byte
    // of 95.
    const float t = 191.25f - (63.75f / params->m_Spread) * params->m_OutlineWidth;
    for (size_t i = 0; i < (size_t)width * height; ++i)
    {
        uint8_t f = src[i * stride];
        uint8_t* dst = image + i * 3;
        dst[0] = f;
        if (!bitmap)
        {
            float v = f / t;
            // At spread 3 and outline 9, t is 0: a field value of 0 then gives NaN, which this
            // turns into 0, and larger values give infinity, which becomes 1.
            v = !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v);
            dst[1] = 0;
            dst[2] = (uint8_t)(int)(v * 0.75f * 255.0f);
            continue;
        }
        dst[1] = (params->m_OutlineWidth > 0.0f && stride > 1) ? src[i * stride + 1] : 0;
        dst[2] = !params->m_Shadow ? 0 : (params->m_ShadowFromOutline ? dst[1] : f);
    }
    free(decoded);
    const float blur = params->m_ShadowBlur;
    // One pass per whole unit of blur, so 2.9 gives 2. Huge values are capped before the cast,
    // which would otherwise be undefined, and NaN gives 0.
    const uint32_t passes = blur >= 4294967040.0f ? 0xFFFFFF00u : (blur > 0.0f ? (uint32_t)blur : 0);
    if (bitmap && params->m_Shadow && passes > 0 && !BlurBitmapChannel(image, width, height, 3, passes))
    {
        free(image);
        DropGlyph(font, out);
        return FONT_RESULT_ERROR;
    }
    // The metrics are saved because freeing the fetched image may change the glyph's fields.
    FontGlyph built = *out;
    FontFreeGlyph(font, out);
    *out = built;
    out->m_Data = image;
    out->m_DataSize = (uint32_t)size;
    out->m_Channels = 3;
    // Neither compressed nor borrowed: the new image is plain bytes and is freed with the glyph.
    out->m_Flags = 0;
    return FONT_RESULT_OK;
}
