// The font resource type: glyph cache, glyph generation jobs and font collections. Main thread;
// glyph jobs run on the job system.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_font.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/dstrings.h"
#include "dlib/log.h"
#include "dlib/dmtime.h"
#include "dlib/utf8.h"
#include "font/text_layout.h"
#include "gamesys/fonts/font_gen.h"
#include "gamesys/resources/res_glyph_bank.h"
#include "gamesys/resources/res_material.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    using dmRenderDDF::FontMap;

    // These hashes serve the by-hash lookup in ResFontAddFontByPathHash, where the path is known
    // just as a hash. The by-path lookup passes the plain strings "ttf" and "otf" instead.
    const HashValue64 EXT_HASH_TTF = dmHashString64("ttf");
    const HashValue64 EXT_HASH_OTF = dmHashString64("otf");
    const HashValue64 EXT_HASH_FONTC = dmHashString64("fontc");

    // Called before a Put, because a dmHashTable does not grow by itself. A table that still has
    // room is left alone. Otherwise the capacity rises by four, with buckets at two thirds of it:
    // an empty table goes from 0 to 4 entries in 2 buckets, then to 8 entries in 5 buckets.
    template <typename KEY, typename T>
    static void GrowWhenFull(dmHashTable<KEY, T>& table)
    {
        if (!table.Full())
            return;
        const uint32_t capacity = table.Capacity() + 4;
        const uint32_t buckets = (2 * capacity) / 3;
        table.SetCapacity(buckets ? buckets : 1, capacity);
    }

    dmRender::HFontMap ResFontGetHandle(FontResource* resource)
    {
        return resource->m_FontMap;
    }

    FontCollection* ResFontGetFontCollection(FontResource* resource)
    {
        return dmRender::GetFontCollection(resource->m_FontMap);
    }

    // Lets a holder notice that the font has changed by comparing with a number it saw earlier. It
    // starts at 1 in ResFontCreate and goes up on a successful reload and when a font is added or
    // removed, but not when ResFontAddGlyph adds a glyph.
    uint32_t ResFontGetVersion(FontResource* resource)
    {
        return resource->m_Version;
    }

    // The values come from the loaded message, not from the font map. For a dynamic font the map's
    // spread and outline thresholds are worked out in SetupDynamicParams and are not reported
    // here. After a reload this reads the new message.
    dmResource::Result ResFontGetInfo(FontResource* resource, FontInfo* out)
    {
        const FontMap* ddf = resource->m_DDF;
        out->m_Size = ddf->m_Size;
        out->m_ShadowX = ddf->m_ShadowX;
        out->m_ShadowY = ddf->m_ShadowY;
        out->m_ShadowBlur = ddf->m_ShadowBlur;
        out->m_ShadowAlpha = ddf->m_ShadowAlpha;
        out->m_Alpha = ddf->m_Alpha;
        out->m_OutlineAlpha = ddf->m_OutlineAlpha;
        out->m_OutlineWidth = ddf->m_OutlineWidth;
        out->m_OutputFormat = ddf->m_OutputFormat;
        out->m_RenderMode = ddf->m_RenderMode;
        return dmResource::RESULT_OK;
    }

    // Translates the font's own path hash into the resource path hash that m_Fonts is keyed by. A
    // font without an entry gives 0, which includes a glyph bank's font, since PutFont is called
    // just for TTF resources.
    HashValue64 ResFontGetPathHashFromFont(FontResource* resource, Font* font)
    {
        const HashValue64* path_hash = resource->m_FontHashes.Get(FontGetPathHash(font));
        return path_hash ? *path_hash : 0;
    }

    // The key combines font and glyph index, because the same index means different glyphs in two
    // fonts of one collection.
    bool ResFontIsGlyphIndexCached(FontResource* resource, Font* font, uint32_t glyph_index)
    {
        return dmRender::HasGlyph(resource->m_FontMap, dmRender::MakeGlyphIndexKey(font, glyph_index));
    }

    // Reads the font map, so it needs a record whose build has succeeded. The result grows as
    // glyphs are added, which is why ResFontAddGlyph reports the size again.
    static uint32_t ResourceSize(FontResource* resource)
    {
        return dmRender::GetFontMapResourceSize(resource->m_FontMap) + sizeof(FontResource) + sizeof(FontMap);
    }

    dmResource::Result ResFontAddGlyph(FontResource* resource, Font* font, FontGlyph* glyph)
    {
        // A null font stands for the default one, the TTF the resource was built with.
        if (!font)
            font = GetFont(resource->m_TTFResource);
        dmRender::AddGlyphByIndex(resource->m_FontMap, font, glyph->m_GlyphIndex, glyph);
        // The size is reported just when the factory has a descriptor under this name; without one
        // the glyph is still added and the result is still OK.
        HResourceDescriptor descriptor = dmResource::FindByHash(resource->m_Factory, resource->m_NameHash);
        if (descriptor)
            ResourceDescriptorSetResourceSize(descriptor, ResourceSize(resource));
        return dmResource::RESULT_OK;
    }

    // Batches in flight.

    static void PutFont(FontResource* resource, HashValue64 path_hash, TTFResource* ttf)
    {
        // The two tables are filled together and must stay in step: m_Fonts goes from resource
        // path hash to TTF resource, and m_FontHashes from the font's own hash back to that path
        // hash. The reference to ttf passes to m_Fonts, which DeleteFontResource or
        // ResFontRemoveFont later releases.
        GrowWhenFull(resource->m_Fonts);
        GrowWhenFull(resource->m_FontHashes);
        resource->m_Fonts.Put(path_hash, ttf);
        resource->m_FontHashes.Put(FontGetPathHash(GetFont(ttf)), path_hash);
    }

    // Prepares a batch and takes an extra reference to the fonts it may draw from, so that
    // ResFontRemoveFont can drop a font while glyphs are still being generated from it. The caller
    // must then set m_Sentinel and pass the info to PushPending, or to FreeJobInfo if no job was
    // made.
    static FontJobResourceInfo* NewJobInfo(FontResource* resource, uint32_t glyph_count, FPrewarmTextCallback callback, void* context)
    {
        FontJobResourceInfo* info = new FontJobResourceInfo();
        info->m_Resource = resource;
        info->m_Callback = callback;
        info->m_CallbackContext = context;
        FontCollection* collection = ResFontGetFontCollection(resource);
        const uint32_t font_count = FontCollectionGetFontCount(collection);
        // Room for the whole collection is reserved up front, because Push on a dmArray needs free
        // capacity.
        info->m_HeldFonts.SetCapacity(font_count);
        for (uint32_t i = 0; i < font_count; ++i)
        {
            // Two steps lead from a font to its resource: font hash to path hash, then path hash
            // to TTF. A font that is in neither table has no reference to take here and is
            // skipped.
            const HashValue64* path_hash = resource->m_FontHashes.Get(FontGetPathHash(FontCollectionGetFont(collection, i)));
            TTFResource** ttf = path_hash ? resource->m_Fonts.Get(*path_hash) : 0;
            if (ttf && *ttf)
            {
                dmResource::IncRef(resource->m_Factory, (void*)*ttf);
                info->m_HeldFonts.Push(*ttf);
            }
        }
        info->m_JobData = FontGenCreateJobData(resource, glyph_count);
        return info;
    }

    // Undoes NewJobInfo without touching the pending list, so it suits a batch that was never
    // listed and the loop in CancelPendingJobs that walks the list. It reads the factory through
    // m_Resource, so the font record must still exist.
    static void FreeJobInfo(FontJobResourceInfo* info)
    {
        HResourceFactory factory = info->m_Resource->m_Factory;
        for (uint32_t i = 0; i < info->m_HeldFonts.Size(); ++i)
            dmResource::Release(factory, info->m_HeldFonts[i]);
        FontGenDestroyJobData(info->m_JobData);
        delete info;
    }

    // Ends a batch that was listed. EraseSwap moves the last entry into the gap, which is fine
    // because the order of the pending list carries no meaning.
    static void DestroyJobInfo(FontJobResourceInfo* info)
    {
        dmArray<FontJobResourceInfo*>& pending = info->m_Resource->m_PendingJobs;
        for (uint32_t i = 0; i < pending.Size(); ++i)
        {
            if (pending[i] == info)
            {
                pending.EraseSwap(i);
                break;
            }
        }
        FreeJobInfo(info);
    }

    static void PushPending(FontJobResourceInfo* info)
    {
        // The info goes into the list before its sentinel is handed to the job system, so that a
        // batch which ends at once finds its own entry to remove. The callers do not use the info
        // after this call, since the end of the batch frees it.
        dmArray<FontJobResourceInfo*>& pending = info->m_Resource->m_PendingJobs;
        if (pending.Full())
            pending.OffsetCapacity(2);
        pending.Push(info);
        // The batch's jobs live in the generator's job system.
        JobSystemPushJob(info->m_JobData->m_Jobs, info->m_Sentinel);
    }

    // Runs when the batch's sentinel completes. The info is freed before the user's callback is
    // called, so the callback sees a font that no longer lists this batch and may start another
    // one.
    static void TextCallbackJobInfo(void* context, int result, const char* message)
    {
        FontJobResourceInfo* info = (FontJobResourceInfo*)context;
        FPrewarmTextCallback callback = info->m_Callback;
        void* callback_context = info->m_CallbackContext;
        // The text is copied first, as DestroyJobInfo frees the job data and the message could
        // point into it. A long message is cut to 127 characters, and a null one is passed on as
        // null.
        char copy[128];
        if (message)
            dmStrlCpy(copy, message, sizeof(copy));
        DestroyJobInfo(info);
        if (callback)
            callback(callback_context, result, message ? copy : 0);
    }

    // Lays the text out with the font's collection to find which glyphs of which fonts it needs,
    // then starts one batch that generates them. OK means that the batch was started, not that the
    // glyphs are there: that is what the callback reports.
    dmResource::Result ResFontPrewarmText(FontResource* resource, const char* text, FPrewarmTextCallback callback, void* context)
    {
        if (!resource->m_IsDynamic)
            return dmResource::RESULT_NOT_SUPPORTED;
        // While CancelPendingJobs is working through the list, no new batch may be added to it.
        if (resource->m_State & FONT_STATE_DELETING)
            return dmResource::RESULT_INVAL;
        dmArray<uint32_t> codepoints;
        TextToCodePoints(text, codepoints);
        TextLayoutSettings settings;
        memset(&settings, 0, sizeof(settings));
        TextLayout* layout = 0;
        if (TextLayoutCreate(ResFontGetFontCollection(resource), codepoints.Begin(), codepoints.Size(), &settings, &layout) !=
                TEXT_LAYOUT_RESULT_OK ||
            !layout)
            return dmResource::RESULT_UNKNOWN_ERROR;
        const uint32_t count = TextLayoutGetGlyphCount(layout);
        FontJobResourceInfo* info = NewJobInfo(resource, count, callback, context);
        info->m_Sentinel = FontGenAddGlyphs(info->m_JobData, TextLayoutGetGlyphs(layout), count, TextCallbackJobInfo, info);
        // The glyph array belongs to the layout, so the layout may be released only after
        // FontGenAddGlyphs has been given the glyphs.
        TextLayoutRelease(layout);
        // Without a sentinel nothing will ever call TextCallbackJobInfo, so the info is freed
        // here. It was not listed yet, hence FreeJobInfo and not DestroyJobInfo.
        if (!info->m_Sentinel)
        {
            FreeJobInfo(info);
            return dmResource::RESULT_INVALID_DATA;
        }
        PushPending(info);
        return dmResource::RESULT_OK;
    }

    // The font map calls this for a glyph it does not have, with the owner record given in
    // CreateFont as context. It starts a batch for that single glyph, with no user callback, and
    // returns 0 with a placeholder, or 2 with *out untouched when no batch could be started.
    static int OnGlyphCacheMiss(void* context, dmRender::HFontMap, Font* font, uint32_t glyph_index, FontGlyph** out)
    {
        FontResource* resource = (FontResource*)context;
        if (resource->m_State & FONT_STATE_DELETING)
            return 2;
        FontJobResourceInfo* info = NewJobInfo(resource, 1, 0, 0);
        info->m_Sentinel = FontGenAddGlyphByIndex(info->m_JobData, font, glyph_index, TextCallbackJobInfo, info);
        if (!info->m_Sentinel)
        {
            FreeJobInfo(info);
            return 2;
        }
        PushPending(info);
        // A stand-in until the generated glyph arrives.
        FontGlyph* placeholder = (FontGlyph*)calloc(1, sizeof(FontGlyph));
        // Apart from the index the placeholder is all zero, so it has no width and no image. The
        // index is cut to its low 16 bits, the range of glyph indices in TrueType and OpenType
        // fonts. No pointer to it is kept here: it passes to the caller.
        placeholder->m_GlyphIndex = glyph_index & 0xFFFF;
        *out = placeholder;
        return 0;
    }

    // The result is ignored on purpose of the state machine: a failed prewarm counts as finished
    // too, otherwise ResFontPostCreate would keep answering PENDING and the load would never end.
    static void PrewarmGlyphsCallback(void* context, int, const char*)
    {
        FontResource* resource = (FontResource*)context;
        resource->m_State = (uint8_t)((resource->m_State & ~FONT_STATE_PREWARM_RUNNING) | FONT_STATE_PREWARM_FINISHED);
    }

    // Building.

    static bool IsBlankCodepoint(uint32_t c)
    {
        // Tab, line feed, carriage return, space, no-break space, zero width space and ideographic
        // space. They have nothing to draw, so SizeCells does not measure them.
        return c == 9 || c == 10 || c == 13 || c == 32 || c == 160 || c == 8203 || c == 12288;
    }

    // False for a null or empty character list, and also when the font is marked as having all
    // characters, where the list is not used for sizing or prewarming.
    static bool HasPrewarmCharacters(const FontMap* ddf)
    {
        return ddf->m_Characters && ddf->m_Characters[0] && !ddf->m_AllChars;
    }

    // Cell sizes from the widest glyph of the characters, and an automatic
    // cache grown by doubling until the cells of every character fit.
    static void SizeCells(const FontMap* ddf, Font* font, float scale, float spread, bool automatic, dmRender::FontMapParams& params)
    {
        float widest = 0.0f;
        const char* cursor = ddf->m_Characters;
        uint32_t c;
        // NextChar returns 0 at the end of the string, which ends the loop. A character the font
        // cannot supply is passed over, so the widest glyph is taken from those that exist.
        while ((c = dmUtf8::NextChar(&cursor)) != 0)
        {
            if (IsBlankCodepoint(c))
                continue;
            FontGlyph glyph;
            memset(&glyph, 0, sizeof(glyph));
            const FontGlyphOptions options = {scale, 0, 0.0f, 0};
            if (FontGetGlyph(font, c, &options, &glyph) == FONT_RESULT_OK && glyph.m_Width > widest)
                widest = glyph.m_Width;
        }
        // Each part is rounded up on its own, so that no glyph is clipped by a fraction. With
        // spread 5.5, widest glyph 17.3, ascent 20.2 and descent 5.1, the parts become 6, 18, 21
        // and 6: the cell is 12 + 18 = 30 wide and 21 + 6 + 12 = 39 high, with the baseline 27
        // below its top.
        const uint32_t cspread = (uint32_t)ceilf(spread);
        const uint32_t ascent = (uint32_t)ceilf(params.m_MaxAscent);
        const uint32_t descent = (uint32_t)ceilf(params.m_MaxDescent);
        params.m_CacheCellWidth = 2 * cspread + (uint32_t)ceilf(widest);
        params.m_CacheCellMaxAscent = (int32_t)(ascent + cspread);
        const uint32_t height = ascent + descent + 2 * cspread;
        // At least 1, because the loop below divides by the cell height.
        params.m_CacheCellHeight = height ? height : 1;
        if (!automatic)
            return;
        // Whole cells: a texture's area alone may hold fewer than its characters.
        const uint64_t n = dmUtf8::StrLen(ddf->m_Characters);
        // Counts whole cells per row and column, so leftover strips are not taken for room. The
        // count n includes blanks and repeated characters, so it can ask for more cells than are
        // strictly needed.
        const uint32_t cw = params.m_CacheCellWidth, ch = params.m_CacheCellHeight;
        uint32_t w = 1, h = 1;
        // Height is doubled first, then width, so the texture is square or twice as high as wide.
        // For 95 characters in 30 by 39 cells, 256 by 256 gives 8 * 6 = 48 cells, too few, and 256
        // by 512 gives 8 * 13 = 104, which ends the loop.
        while ((uint64_t)(w / cw) * (h / ch) < n)
        {
            const uint32_t next_w = w >= h ? w : w * 2, next_h = w >= h ? h * 2 : h;
            // The next size is checked before it is taken. At the limit the last size that fits is
            // kept, even though it holds fewer cells than there are characters.
            if (next_w > params.m_MaxCacheWidth || next_h > params.m_MaxCacheHeight)
                break;
            w = next_w;
            h = next_h;
        }
        params.m_CacheWidth = w;
        params.m_CacheHeight = h;
    }

    // Works out at load time what a glyph bank would have brought ready-made. It replaces the
    // distance-field values that CreateFont copied from the message, since they must match the
    // glyphs generated here.
    static void SetupDynamicParams(const FontMap* ddf, Font* font, dmRender::FontMapParams& params)
    {
        // A blurred shadow needs its own channel data, so such a font has three channels instead
        // of one.
        params.m_GlyphChannels = ddf->m_ShadowBlur ? 3 : 1;
        params.m_Flags |= dmRender::FONTMAP_FLAG_DYNAMIC_GLYPHS;
        // The distance field must reach far enough for outline and blur together. If the base
        // padding were 3, an outline of 2 and a blur of 4 would give a spread of 9.
        const float spread = FontGenGetBasePadding() + ddf->m_OutlineWidth + (float)ddf->m_ShadowBlur;
        params.m_SdfSpread = spread;
        // The threshold is 0.75 without an outline and falls as the outline takes up more of the
        // spread. With an outline of 2 in a spread of 5 it is 0.75 - 0.25 * 2 / 5 = 0.65. The
        // shadow follows the same rule with its blur, but is 1.0 when there is none.
        params.m_SdfOutline = 0.75f - 0.25f * ddf->m_OutlineWidth / spread;
        params.m_SdfShadow = ddf->m_ShadowBlur ? 0.75f - 0.25f * (float)ddf->m_ShadowBlur / spread : 1.0f;
        const float scale = FontGetScaleFromSize(font, (float)ddf->m_Size);
        params.m_MaxAscent = FontGetAscent(font, scale);
        // The font gives the descent as a negative number below the baseline. It is negated
        // because SizeCells converts it to unsigned and adds it to the ascent.
        params.m_MaxDescent = -FontGetDescent(font, scale);
        // Both sizes must be set for a fixed cache. A font with width 512 and height 0 counts as
        // automatic, and its 512 is ignored.
        const bool automatic = !(ddf->m_CacheWidth && ddf->m_CacheHeight);
        if (automatic)
        {
            // A starting size with room to grow up to the limits. SizeCells replaces the start
            // when there are characters to measure.
            params.m_CacheWidth = 64;
            params.m_CacheHeight = 64;
            params.m_MaxCacheWidth = 2048;
            params.m_MaxCacheHeight = 4096;
        }
        else
        {
            // Start and limit are equal, so a cache size chosen in the font cannot grow.
            params.m_CacheWidth = params.m_MaxCacheWidth = ddf->m_CacheWidth;
            params.m_CacheHeight = params.m_MaxCacheHeight = ddf->m_CacheHeight;
        }
        // These stay zero when there are no characters to measure, as the cell size is then not
        // known in advance.
        params.m_CacheCellWidth = 0;
        params.m_CacheCellHeight = 0;
        params.m_CacheCellMaxAscent = 0;
        if (HasPrewarmCharacters(ddf))
            SizeCells(ddf, font, scale, spread, automatic, params);
    }

    // The bank's glyphs are already rendered, so its cache, cell and ascent values are taken over
    // as they are, in place of anything derived from the font message.
    static void SetupGlyphBankParams(const dmFontDDF::GlyphBank* bank, dmRender::FontMapParams& params)
    {
        params.m_GlyphChannels = (uint8_t)bank->m_GlyphChannels;
        params.m_CacheWidth = bank->m_CacheWidth;
        params.m_CacheHeight = bank->m_CacheHeight;
        params.m_CacheCellWidth = bank->m_CacheCellWidth;
        params.m_CacheCellHeight = bank->m_CacheCellHeight;
        params.m_CacheCellMaxAscent = bank->m_CacheCellMaxAscent;
        params.m_MaxAscent = bank->m_MaxAscent;
        params.m_MaxDescent = bank->m_MaxDescent;
        params.m_GlyphPadding = (uint8_t)(bank->m_GlyphPadding & 0xFF);
        if (bank->m_IsMonospaced && !bank->m_HasLayoutMetrics)
            params.m_Flags |= dmRender::FONTMAP_FLAG_MONOSPACED;
        // A bank with layout metrics gets neither the monospaced flag nor a padding.
        const uint32_t padding = bank->m_HasLayoutMetrics ? 0 : bank->m_Padding;
        // One byte holds two things: flags in the low two bits and the padding in the six above.
        // Flags 1 and padding 5 give 1 + 5 * 4 = 21. This replaces the padding that CreateFont
        // packed from the font message, while the two flag bits survive.
        params.m_Flags = (uint8_t)((params.m_Flags & 3) | ((padding & 0x3F) << 2));
    }

    // AddStyle copies a fixed number of bytes out of these arrays, so a shorter one would be read
    // past its end.
    static bool HasColor(const dmRenderDDF::CompiledStyle& s)
    {
        return s.m_FaceColor.m_ArrayCount == 4 && s.m_OutlineColor.m_ArrayCount == 4 && s.m_ShadowColor.m_ArrayCount == 4;
    }

    // Decides whether AddStyle may copy the style without further checks. The name must be present
    // and match its hash, and the hash must be new to the collection. As styles are added one at a
    // time, that lookup also catches two entries with the same name in one table.
    static bool IsValidStyle(FontCollection* collection, const dmRenderDDF::CompiledStyle& s)
    {
        // Casting the enum to unsigned turns a negative value into a huge one, so a single
        // comparison covers both ends of the range. The effect type below is tested the same way.
        if (!s.m_Name || !s.m_Name[0] || s.m_NameHash != dmHashString64(s.m_Name) || FontCollectionGetNamedStyle(collection, s.m_NameHash) ||
            !HasColor(s) || (uint32_t)s.m_FontSizeUnit > 2 || s.m_Flags > 1023 || s.m_Effects.m_ArrayCount >= 65536)
            return false;
        for (uint32_t i = 0; i < s.m_Effects.m_ArrayCount; ++i)
        {
            const dmRenderDDF::StyleEffect& e = s.m_Effects.m_Data[i];
            if (e.m_Fit > 2 || (uint32_t)e.m_Type > 2)
                return false;
            // A gradient is copied as a fixed block of 16 values, so the array must have just that
            // length. The other effects do not use the colours.
            if (e.m_Type == dmRenderDDF::TEXT_EFFECT_GRADIENT && (e.m_Colors.m_ArrayCount != 16 || e.m_GradientMode > 2))
                return false;
        }
        return true;
    }

    // Expects a style that has passed IsValidStyle: the copies below rely on its array lengths and
    // the effect branches on its type range.
    static void AddStyle(FontCollection* collection, const dmRenderDDF::CompiledStyle& s)
    {
        TextRenderStyle style;
        // Cleared first, so that members not assigned below are zero rather than leftover stack
        // contents.
        memset(&style, 0, sizeof(style));
        memcpy(style.m_FaceColor, s.m_FaceColor.m_Data, sizeof(style.m_FaceColor));
        memcpy(style.m_OutlineColor, s.m_OutlineColor.m_Data, sizeof(style.m_OutlineColor));
        memcpy(style.m_ShadowColor, s.m_ShadowColor.m_Data, sizeof(style.m_ShadowColor));
        style.m_FontSize = s.m_FontSize;
        style.m_OutlineWidth = s.m_OutlineWidth;
        style.m_ShadowX = s.m_ShadowX;
        style.m_ShadowY = s.m_ShadowY;
        style.m_ShadowBlur = s.m_ShadowBlur;
        style.m_OutlineAlpha = s.m_OutlineAlpha;
        style.m_ShadowAlpha = s.m_ShadowAlpha;
        style.m_Flags = s.m_Flags;
        style.m_FontSizeUnit = s.m_FontSizeUnit;
        dmArray<TextEffect> effects;
        effects.SetCapacity(s.m_Effects.m_ArrayCount);
        for (uint32_t i = 0; i < s.m_Effects.m_ArrayCount; ++i)
        {
            const dmRenderDDF::StyleEffect& e = s.m_Effects.m_Data[i];
            TextEffect effect;
            memset(&effect, 0, sizeof(effect));
            // The type tells a reader which of the gradient, wave and jitter members is filled.
            // IsValidStyle has refused types out of range, so the last branch gets what is neither
            // gradient nor wave.
            effect.m_Type = (uint16_t)e.m_Type;
            if (e.m_Type == dmRenderDDF::TEXT_EFFECT_GRADIENT)
            {
                memcpy(effect.m_Gradient.m_Colors, e.m_Colors.m_Data, sizeof(effect.m_Gradient.m_Colors));
                effect.m_Gradient.m_Speed = e.m_Hz;
                effect.m_Gradient.m_Fit = (uint8_t)e.m_Fit;
                effect.m_Gradient.m_Mode = (uint8_t)e.m_GradientMode;
            }
            else if (e.m_Type == dmRenderDDF::TEXT_EFFECT_WAVE)
            {
                effect.m_Wave.m_Speed = e.m_Hz;
                effect.m_Wave.m_Amplitude = e.m_Amplitude;
                effect.m_Wave.m_Wavelength = e.m_Wavelength;
                effect.m_Wave.m_Fit = (uint8_t)e.m_Fit;
            }
            else
            {
                effect.m_Jitter.m_Speed = e.m_Hz;
                effect.m_Jitter.m_Amplitude = e.m_Amplitude;
                effect.m_Jitter.m_Fit = (uint8_t)e.m_Fit;
            }
            effects.Push(effect);
        }
        FontCollectionSetNamedStyle(collection, s.m_NameHash, style, effects.Begin(), effects.Size());
        const TextNamedStyleDecoration decoration = {(uint8_t)s.m_DecorationFlags, (uint8_t)s.m_UnderlinePattern,
                                                     (uint8_t)s.m_StrikePattern};
        // The decoration is a second call under the same hash, so it follows the call that stores
        // the style.
        FontCollectionSetNamedStyleDecoration(collection, s.m_NameHash, decoration);
    }

    // Makes a collection that has the font's named styles but no fonts yet; the caller adds those
    // and owns the result. One invalid style discards the whole collection and gives null, so a
    // font never loads with part of its styles. A font without styles gets an empty collection.
    FontCollection* CreateFontStyleCollection(const FontMap* ddf, const char* file_name)
    {
        FontCollection* collection = FontCollectionCreate();
        for (uint32_t i = 0; i < ddf->m_Styles.m_ArrayCount; ++i)
        {
            if (!IsValidStyle(collection, ddf->m_Styles.m_Data[i]))
            {
                dmLogError("Invalid style table in font '%s'", file_name);
                FontCollectionDestroy(collection);
                return 0;
            }
            AddStyle(collection, ddf->m_Styles.m_Data[i]);
        }
        return collection;
    }

    // The font map's glyph misses and user data go to owner: the record
    // that stays when a reload swaps contents.
    static dmResource::Result CreateFont(dmRender::HRenderContext render_context, const char* file_name, FontResource* resource,
                                         FontResource* owner)
    {
        // Needs the material and either the glyph bank or the TTF to be loaded into resource
        // already. On failure it leaves the record as it is, for the caller to delete with
        // DeleteFontResource.
        const FontMap* ddf = resource->m_DDF;
        dmRender::FontMapParams params;
        params.m_NameHash = resource->m_NameHash;
        params.m_Size = (float)ddf->m_Size;
        params.m_ShadowX = ddf->m_ShadowX;
        params.m_ShadowY = ddf->m_ShadowY;
        params.m_ShadowBlur = (float)ddf->m_ShadowBlur;
        params.m_OutlineWidth = ddf->m_OutlineWidth;
        params.m_Alpha = ddf->m_Alpha;
        params.m_OutlineAlpha = ddf->m_OutlineAlpha;
        params.m_ShadowAlpha = ddf->m_ShadowAlpha;
        params.m_SdfSpread = ddf->m_SdfSpread;
        params.m_SdfOutline = ddf->m_SdfOutline;
        params.m_SdfShadow = ddf->m_SdfShadow;
        params.m_LayerMask = (uint8_t)(ddf->m_LayerMask & 0xFF);
        // Distance fields are sampled between texels; bitmaps keep the context's filters.
        params.m_IsLinearFiltered = ddf->m_OutputFormat != dmRenderDDF::TYPE_BITMAP;
        // The same packing as in SetupGlyphBankParams, which may overwrite it. SetupDynamicParams
        // merely sets a flag on top, so a dynamic font keeps this padding.
        params.m_Flags = (uint8_t)((params.m_Flags & 3) | ((ddf->m_Padding & 0x3F) << 2));
        Font* font = 0;
        if (resource->m_GlyphBank)
        {
            SetupGlyphBankParams(GetGlyphBank(resource->m_GlyphBank), params);
            font = GetFont(resource->m_GlyphBank);
        }
        else
        {
            font = GetFont(resource->m_TTFResource);
            SetupDynamicParams(ddf, font, params);
            params.m_OnGlyphCacheMiss = OnGlyphCacheMiss;
            // The context is the owner and not resource: during a reload resource is the temporary
            // record, which is deleted once its contents have been swapped out.
            params.m_OnGlyphCacheMissContext = owner;
        }
        params.m_FontCollection = CreateFontStyleCollection(ddf, file_name);
        if (!params.m_FontCollection)
            return dmResource::RESULT_INVALID_DATA;
        // The font from the resource goes in first, ahead of the ones that ResFontAddFontByPath
        // adds later.
        FontCollectionAddFont(params.m_FontCollection, font);
        resource->m_FontMap = dmRender::NewFontMap(render_context, dmRender::GetGraphicsContext(render_context), params);
        if (!resource->m_FontMap)
        {
            dmLogError("Failed creating resource '%s'", file_name);
            return dmResource::RESULT_INVALID_DATA;
        }
        resource->m_GlyphPadding = params.m_GlyphPadding;
        resource->m_Padding = (uint8_t)(ddf->m_Padding & 0xFF);
        dmRender::SetFontMapMaterial(resource->m_FontMap, resource->m_Material->m_Material);
        dmRender::SetFontMapUserData(resource->m_FontMap, owner);
        return dmResource::RESULT_OK;
    }

    // Stops the batches without running the users' callbacks from here. The deleting bit makes
    // ResFontPrewarmText and OnGlyphCacheMiss refuse new work, so the list does not grow while it
    // is being walked. It is cleared again at the end.
    static void CancelPendingJobs(FontResource* resource)
    {
        if (resource->m_PendingJobs.Empty())
            return;
        resource->m_State |= FONT_STATE_DELETING;
        for (uint32_t i = 0; i < resource->m_PendingJobs.Size(); ++i)
        {
            FontJobResourceInfo* info = resource->m_PendingJobs[i];
            // A job that is being worked on cannot be withdrawn, so this waits, a millisecond at a
            // time, until the job system no longer reports it as pending. Only then may the memory
            // the job uses be freed.
            while (JobSystemCancelJob(info->m_JobData->m_Jobs, info->m_Sentinel) == JOBSYSTEM_RESULT_CANCEL_PENDING)
                dmTime::Sleep(1000);
            FreeJobInfo(info);
        }
        resource->m_PendingJobs.SetSize(0);
        resource->m_State &= ~FONT_STATE_DELETING;
    }

    static void ReleaseFontTable(void* factory, const HashValue64*, TTFResource** ttf)
    {
        if (*ttf)
            dmResource::Release((HResourceFactory)factory, *ttf);
    }

    // Frees what the record holds; safe on a half-built one.
    static void DeleteFontResource(HResourceFactory factory, FontResource* resource)
    {
        // Batches go first, because their jobs refer to this record, its font map and its fonts.
        CancelPendingJobs(resource);
        // The map frees its glyphs through their fonts: it goes first.
        if (resource->m_FontMap)
            dmRender::DeleteFontMap(resource->m_FontMap);
        if (resource->m_Material)
            dmResource::Release(factory, resource->m_Material);
        if (resource->m_GlyphBank)
            dmResource::Release(factory, resource->m_GlyphBank);
        // The default TTF is in this table too, put there by BuildFontResource. That is why
        // m_TTFResource is not released on its own: doing so would give the same reference back
        // twice.
        resource->m_Fonts.Iterate(ReleaseFontTable, (void*)factory);
        resource->m_Fonts.Clear();
        resource->m_FontHashes.Clear();
        if (resource->m_DDF)
            dmDDF::FreeMessage(resource->m_DDF);
        delete resource;
    }

    // Everything create makes, over the loaded message; the distance-field
    // check is the caller's.
    static dmResource::Result BuildFontResource(HResourceFactory factory, dmRender::HRenderContext render_context, const char* file_name,
                                                HashValue64 name_hash, FontResource* resource, FontResource* owner)
    {
        const FontMap* ddf = resource->m_DDF;
        // Factory and name are set before anything can fail, as the batch code and the size report
        // read them from the record. On an error the references gained so far stay in the record,
        // and the caller's DeleteFontResource gives them back.
        resource->m_Factory = factory;
        resource->m_NameHash = name_hash;
        dmResource::Result r = dmResource::GetReference(factory, file_name, "material", ddf->m_Material, (void**)&resource->m_Material);
        if (r != dmResource::RESULT_OK)
            return r;
        // A glyph bank wins when both sources are named. The font then has fixed glyphs and stays
        // non-dynamic; otherwise glyphs are generated from the TTF while the game runs.
        if (ddf->m_GlyphBank && ddf->m_GlyphBank[0])
        {
            r = dmResource::GetReference(factory, file_name, "glyph_bank", ddf->m_GlyphBank, (void**)&resource->m_GlyphBank);
            if (r != dmResource::RESULT_OK)
                return r;
        }
        else
        {
            r = dmResource::GetReference(factory, file_name, "font", ddf->m_Font, (void**)&resource->m_TTFResource);
            if (r != dmResource::RESULT_OK)
            {
                dmLogError("Failed to find font '%s': %d\n", ddf->m_Font, r);
                return r;
            }
            HashValue64 path_hash = 0;
            // The tables are keyed by the path under which the factory knows the resource, so a
            // later lookup by that hash finds the default font as well.
            dmResource::GetPath(factory, resource->m_TTFResource, &path_hash);
            resource->m_IsDynamic = 1;
            PutFont(resource, path_hash, resource->m_TTFResource);
            resource->m_PendingJobs.SetCapacity(1);
        }
        // Glyph-bank fonts may have other output formats; generated glyphs may not.
        if (resource->m_IsDynamic && ddf->m_OutputFormat != dmRenderDDF::TYPE_DISTANCE_FIELD)
        {
            dmLogError("Currently only distance field fonts are supported: %s", file_name);
            return dmResource::RESULT_NOT_SUPPORTED;
        }
        return CreateFont(render_context, file_name, resource, owner);
    }

    // Parses the message and names the resources that create will ask for, so they can be loaded
    // ahead. The parsed message is passed on through m_PreloadData: ResFontCreate puts it in the
    // record, and DeleteFontResource frees it.
    dmResource::Result ResFontPreload(const ResourcePreloadParams* params)
    {
        FontMap* ddf = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, FontMap::m_DDFDescriptor, (void**)&ddf) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        dmResource::PreloadHint(params->m_HintInfo, ddf->m_Material);
        // The TTF is hinted just when create will use it, which is when no glyph bank is named.
        if (!ddf->m_GlyphBank || !ddf->m_GlyphBank[0])
            dmResource::PreloadHint(params->m_HintInfo, ddf->m_Font);
        *params->m_PreloadData = ddf;
        return dmResource::RESULT_OK;
    }

    // The font's material replaced in place (a reload, resource.set) got a
    // new render material and deleted the old: the font map, which text
    // without a material of its own draws with, takes the new one.
    static void FontMaterialReplaced(const ResourceReloadedParams* params)
    {
        FontResource* font = (FontResource*)params->m_UserData;
        // The callback hears of other resources' reloads too, so it compares the reloaded object
        // with this font's own material and ignores the rest.
        if (font->m_FontMap && font->m_Material && ResourceDescriptorGetResource(params->m_Resource) == font->m_Material)
            dmRender::SetFontMapMaterial(font->m_FontMap, font->m_Material->m_Material);
    }

    // Takes over the preloaded message and builds the record around it, which is its own owner
    // here. If the build fails, the record and what it gained are deleted and the descriptor is
    // left with a null resource.
    dmResource::Result ResFontCreate(const ResourceCreateParams* params)
    {
        FontResource* resource = new FontResource();
        resource->m_Version = 1;
        resource->m_DDF = (FontMap*)params->m_PreloadData;
        dmResource::Result r = BuildFontResource(params->m_Factory, (dmRender::HRenderContext)params->m_Context, params->m_Filename,
                                                 ResourceDescriptorGetNameHash(params->m_Resource), resource, resource);
        if (r != dmResource::RESULT_OK)
        {
            DeleteFontResource(params->m_Factory, resource);
            ResourceDescriptorSetResource(params->m_Resource, 0);
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, resource);
        ResourceDescriptorSetResourceSize(params->m_Resource, ResourceSize(resource));
        // Registered last, so a failed create has nothing to unregister. The record's address is
        // the user data, and it stays valid through reloads because ResFontRecreate swaps contents
        // and keeps the record.
        dmResource::RegisterResourceReloadedCallback(params->m_Factory, FontMaterialReplaced, resource);
        return dmResource::RESULT_OK;
    }

    // The running bit is set before the batch starts, as the batch may finish inside the call.
    // Setting it afterwards would overwrite the finished state and leave the font waiting for a
    // callback that has already come.
    static bool StartPrewarm(FontResource* resource, const char* file_name)
    {
        resource->m_State = (uint8_t)((resource->m_State | FONT_STATE_PREWARM_RUNNING) & ~FONT_STATE_PREWARM_FINISHED);
        if (ResFontPrewarmText(resource, resource->m_DDF->m_Characters, PrewarmGlyphsCallback, resource) == dmResource::RESULT_OK)
            return true;
        resource->m_State &= ~FONT_STATE_PREWARM_RUNNING;
        dmLogError("Failed to prewarm glyph cache for font '%s'", file_name);
        return false;
    }

    // Called again as long as it answers PENDING, so that loading waits for the prewarmed glyphs.
    // The first call starts the batch and later ones look for its end. Fonts that have nothing to
    // prewarm are finished at once.
    dmResource::Result ResFontPostCreate(const ResourcePostCreateParams* params)
    {
        FontResource* resource = (FontResource*)ResourceDescriptorGetResource(params->m_Resource);
        if (resource->m_State & FONT_STATE_PREWARM_FINISHED)
            return dmResource::RESULT_OK;
        if (resource->m_State & FONT_STATE_PREWARM_RUNNING)
        {
            // Flushing lets finished jobs deliver their callbacks, among them
            // PrewarmGlyphsCallback, which sets the bit tested next.
            FontGenFlushFinishedJobs(8000);
            return (resource->m_State & FONT_STATE_PREWARM_FINISHED) ? dmResource::RESULT_OK : dmResource::RESULT_PENDING;
        }
        if (!resource->m_IsDynamic || !HasPrewarmCharacters(resource->m_DDF))
        {
            resource->m_State |= FONT_STATE_PREWARM_FINISHED;
            return dmResource::RESULT_OK;
        }
        // A prewarm that cannot start does not fail the load: the glyphs can still be generated on
        // a cache miss.
        if (!StartPrewarm(resource, params->m_Filename))
            return dmResource::RESULT_OK;
        // The state is read again because the batch may already have finished inside StartPrewarm.
        return (resource->m_State & FONT_STATE_PREWARM_RUNNING) ? dmResource::RESULT_PENDING : dmResource::RESULT_OK;
    }

    dmResource::Result ResFontDestroy(const ResourceDestroyParams* params)
    {
        // The callback and user data must be the same pair as in ResFontCreate. This comes before
        // the delete, so that no reload reaches a freed record.
        dmResource::UnregisterResourceReloadedCallback(params->m_Factory, FontMaterialReplaced,
                                                       ResourceDescriptorGetResource(params->m_Resource));
        DeleteFontResource(params->m_Factory, (FontResource*)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // Swaps members whose types cannot be copied (tables, arrays); neither
    // holds pointers into itself.
    template <typename T>
    static void SwapRaw(T& a, T& b)
    {
        // Bytes are moved without running constructors or destructors, so each buffer keeps just
        // one owner. The temporary is aligned for T but is never treated as one.
        alignas(T) unsigned char tmp[sizeof(T)];
        memcpy(tmp, (void*)&a, sizeof(T));
        memcpy((void*)&a, (void*)&b, sizeof(T));
        memcpy((void*)&b, tmp, sizeof(T));
    }

    // Exchanges what was built from the message, while factory, version and state stay with their
    // record. Pointers to the live record held elsewhere thus stay valid, and the old contents can
    // be freed by deleting the other record.
    static void SwapContents(FontResource* a, FontResource* b)
    {
        SwapRaw(a->m_DDF, b->m_DDF);
        SwapRaw(a->m_FontMap, b->m_FontMap);
        SwapRaw(a->m_Material, b->m_Material);
        SwapRaw(a->m_GlyphBank, b->m_GlyphBank);
        SwapRaw(a->m_TTFResource, b->m_TTFResource);
        SwapRaw(a->m_NameHash, b->m_NameHash);
        SwapRaw(a->m_GlyphPadding, b->m_GlyphPadding);
        SwapRaw(a->m_IsDynamic, b->m_IsDynamic);
        SwapRaw(a->m_Padding, b->m_Padding);
        SwapRaw(a->m_Fonts, b->m_Fonts);
        SwapRaw(a->m_FontHashes, b->m_FontHashes);
        SwapRaw(a->m_PendingJobs, b->m_PendingJobs);
        // Batches and callbacks refer to the record that holds them.
        FontResource* records[] = {a, b};
        for (FontResource* r : records)
        {
            for (uint32_t i = 0; i < r->m_PendingJobs.Size(); ++i)
            {
                // DestroyJobInfo looks for a batch in the list of the record it points to, so both
                // back pointers must follow the list.
                r->m_PendingJobs[i]->m_Resource = r;
                r->m_PendingJobs[i]->m_JobData->m_Resource = r;
            }
        }
    }

    // Builds a complete second record next to the live one and swaps them only on success. Until
    // then the live font is untouched, so a broken file leaves the previous version in use.
    dmResource::Result ResFontRecreate(const ResourceRecreateParams* params)
    {
        FontMap* ddf = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, FontMap::m_DDFDescriptor, (void**)&ddf) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        FontResource* live = (FontResource*)ResourceDescriptorGetResource(params->m_Resource);
        const HashValue64 name_hash = ResourceDescriptorGetNameHash(params->m_Resource);
        // A reload can come without a file name; the name for the messages is then looked up from
        // the hash.
        const char* file_name = params->m_Filename ? params->m_Filename : dmHashReverseSafe64(name_hash);
        FontResource* fresh = new FontResource();
        fresh->m_DDF = ddf;
        // The same checks as create, the distance-field one included.
        dmResource::Result r =
            BuildFontResource(params->m_Factory, (dmRender::HRenderContext)params->m_Context, file_name, name_hash, fresh, live);
        if (r != dmResource::RESULT_OK)
        {
            DeleteFontResource(params->m_Factory, fresh);
            return r;
        }
        SwapContents(live, fresh);
        // Started after the swap, so that the new glyphs go to the new font map. The reload does
        // not wait for them, and a failure to start is logged without failing the reload.
        if (live->m_IsDynamic && HasPrewarmCharacters(live->m_DDF))
            StartPrewarm(live, file_name);
        else
            live->m_State |= FONT_STATE_PREWARM_FINISHED;
        // The temporary record now has the old contents, so this cancels the old batches and frees
        // the old map, references and message.
        DeleteFontResource(params->m_Factory, fresh);
        live->m_Version++;
        ResourceDescriptorSetResourceSize(params->m_Resource, ResourceSize(live));
        return dmResource::RESULT_OK;
    }

    // Fonts added at run time.

    static dmResource::Result AddFontInternal(HResourceFactory factory, FontResource* resource, HashValue64 path_hash, TTFResource* ttf)
    {
        // Takes over the caller's reference to ttf: on success it passes to the font table, and on
        // refusal it is released here. Callers must not release it themselves.
        FontCollection* collection = ResFontGetFontCollection(resource);
        Font* font = GetFont(ttf);
        bool refused = true;
        if (ttf == resource->m_TTFResource)
            dmLogError("The default font is already added to the font collection: '%s'", dmHashReverseSafe64(path_hash));
        else if (resource->m_FontHashes.Get(FontGetPathHash(font)))
            dmLogError("The font is already added to the font collection: '%s'", dmHashReverseSafe64(path_hash));
        else
            refused = FontCollectionAddFont(collection, font) != FONT_RESULT_OK;
        if (refused)
        {
            dmResource::Release(factory, ttf);
            return dmResource::RESULT_INVALID_DATA;
        }
        // Entered in the tables only after the collection has accepted the font, so a refused font
        // leaves no trace there.
        PutFont(resource, path_hash, ttf);
        resource->m_Version++;
        return dmResource::RESULT_OK;
    }

    // Returns true when the font must be refused, which is the case for one built from a glyph
    // bank: it has no TTF table to extend.
    static bool RefuseStatic(FontResource* resource)
    {
        if (resource->m_IsDynamic)
            return false;
        dmLogError("Cannot only add font to a dynamic font collection!");
        return true;
    }

    // The TTF, else the OTF resource the key names; logged when it is neither.
    template <typename KEY, typename EXT>
    static dmResource::Result GetFontFile(HResourceFactory factory, KEY key, EXT ttf_ext, EXT otf_ext, const char* name, void** out)
    {
        // Only a wrong extension leads to the second try; a file that is missing or fails to load
        // is reported straight away. Whatever the cause, the caller gets RESOURCE_NOT_FOUND, and
        // the real code appears in the log alone.
        dmResource::Result r = dmResource::GetWithExt(factory, key, ttf_ext, out);
        if (r == dmResource::RESULT_INVALID_FILE_EXTENSION)
            r = dmResource::GetWithExt(factory, key, otf_ext, out);
        if (r == dmResource::RESULT_OK)
            return r;
        dmLogError("Failed to get font '%s': %d", name, r);
        return dmResource::RESULT_RESOURCE_NOT_FOUND;
    }

    dmResource::Result ResFontAddFontByPath(HResourceFactory factory, FontResource* resource, const char* path)
    {
        if (RefuseStatic(resource))
            return dmResource::RESULT_NOT_SUPPORTED;
        void* ttf = 0;
        dmResource::Result r = GetFontFile(factory, path, "ttf", "otf", path, &ttf);
        if (r != dmResource::RESULT_OK)
            return r;
        HashValue64 path_hash = 0;
        // The hash is asked from the factory rather than made from the given string, so the table
        // key matches the one under which the resource is known.
        dmResource::GetPath(factory, ttf, &path_hash);
        return AddFontInternal(factory, resource, path_hash, (TTFResource*)ttf);
    }

    dmResource::Result ResFontAddFontByPathHash(HResourceFactory factory, FontResource* resource, HashValue64 path_hash)
    {
        if (RefuseStatic(resource))
            return dmResource::RESULT_NOT_SUPPORTED;
        void* ttf = 0;
        dmResource::Result r = GetFontFile(factory, path_hash, EXT_HASH_TTF, EXT_HASH_OTF, dmHashReverseSafe64(path_hash), &ttf);
        if (r != dmResource::RESULT_OK)
            return r;
        return AddFontInternal(factory, resource, path_hash, (TTFResource*)ttf);
    }

    // The reverse of adding a font. The default font cannot be removed, since m_TTFResource still
    // refers to it and generated glyphs fall back on it.
    dmResource::Result ResFontRemoveFont(HResourceFactory factory, FontResource* resource, HashValue64 path_hash)
    {
        TTFResource** found = resource->m_Fonts.Get(path_hash);
        if (!found || !*found)
            return dmResource::RESULT_RESOURCE_NOT_FOUND;
        // Copied out of the table, because erasing the entry below invalidates the found pointer.
        TTFResource* ttf = *found;
        if (ttf == resource->m_TTFResource)
        {
            dmLogError("You cannot remove the default font from the font collection: '%s'", dmHashReverseSafe64(path_hash));
            return dmResource::RESULT_INVALID_DATA;
        }
        Font* font = GetFont(ttf);
        const HashValue64* recorded = resource->m_FontHashes.Get(FontGetPathHash(font));
        if (recorded)
        {
            resource->m_Fonts.Erase(*recorded);
            resource->m_FontHashes.Erase(FontGetPathHash(font));
        }
        const bool removed = FontCollectionRemoveFont(ResFontGetFontCollection(resource), font) == FONT_RESULT_OK;
        // Released after the collection has let go of the font, as the font belongs to this
        // resource. Batches still running have their own references from NewJobInfo, so their font
        // outlives the removal.
        dmResource::Release(factory, ttf);
        if (!removed)
            return dmResource::RESULT_INVALID_DATA;
        resource->m_Version++;
        return dmResource::RESULT_OK;
    }
}

static ResourceResult ResourceTypeFont_Register(HResourceTypeContext ctx, HResourceType type)
{
    // The render context is found under the hash of the type's own name, so it must have been set
    // there before the type is registered. It comes back as m_Context in create and recreate,
    // where it is cast to a render context.
    void* render_context = ResourceTypeContextGetContextByHash(ctx, ResourceTypeGetNameHash(type));
    if (!render_context)
        return dmResource::RESULT_INVAL;
    return dmResource::SetupType(ctx, type, render_context, dmGameSystem::ResFontPreload, dmGameSystem::ResFontCreate,
                                 dmGameSystem::ResFontPostCreate, dmGameSystem::ResFontDestroy, dmGameSystem::ResFontRecreate);
}

static ResourceResult ResourceTypeFont_Deregister(HResourceTypeContext, HResourceType)
{
    return dmResource::RESULT_OK;
}

// Static, so the type's description lives as long as the program and needs no allocation.
alignas(16) static uint8_t g_FontTypeStorage[128];

void ResourceTypeFont()
{
    ResourceRegisterTypeCreatorDesc(g_FontTypeStorage, sizeof(g_FontTypeStorage), "fontc", ResourceTypeFont_Register,
                                    ResourceTypeFont_Deregister);
}
