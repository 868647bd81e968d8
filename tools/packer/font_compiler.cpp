// Font descriptions to font resources: distance-field and bitmap fonts.

#include "font_compiler.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "dlib/utf8.h"
#include "font/font.h"
#include "font/font_ddf.h"
#include "font/font_glyph_gen.h"
#include "font/font_sdf.h"
#include "font/text_style.h"

namespace packer
{
    namespace pb = google::protobuf;

    // Turns a font description into a font map and, for bitmap fonts, rasterises its characters
    // into an encoded glyph bank. Messages are read and written through protobuf reflection, so
    // fields are looked up by name at run time and those names must exist in the schema with the
    // expected types. The font map has to be filled first, because the glyph bank takes its
    // outline and shadow from it. One helper decides for both steps which layers exist, which
    // keeps the style, the layer mask and the glyph images in agreement. Failures return false
    // with a reason in the error string.
    static bool EndsWith(const std::string& text, const std::string& suffix)
    {
        return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    // The name must be that of a single float field of the map: the lookup gives null for an
    // unknown name, and reflection cannot work with that.
    static float MapFloat(const pb::Message& map, const char* name)
    {
        return map.GetReflection()->GetFloat(map, map.GetDescriptor()->FindFieldByName(name));
    }

    // What the font's outline and shadow fields ask to be drawn, by the
    // values the font map holds (its defaults for fields left out).
    struct FontLayers
    {
        bool m_Outline;
        bool m_Shadow;
    };

    // A shadow needs some alpha and either an offset or a blur. With shadow_x, shadow_y and
    // shadow_blur all 0 it would lie exactly under the face, so it does not count even at alpha 1.
    // An outline needs only a width above 0; its alpha is not looked at here.
    static FontLayers AskedLayers(const pb::Message& map)
    {
        const uint32_t blur = map.GetReflection()->GetUInt32(map, map.GetDescriptor()->FindFieldByName("shadow_blur"));
        const bool offset = MapFloat(map, "shadow_x") != 0.0f || MapFloat(map, "shadow_y") != 0.0f || blur != 0;
        return {MapFloat(map, "outline_width") > 0.0f, offset && MapFloat(map, "shadow_alpha") > 0.0f};
    }

    static void SetStyleFloat(pb::Message* style, const char* name, float value)
    {
        style->GetReflection()->SetFloat(style, style->GetDescriptor()->FindFieldByName(name), value);
    }

    // The style "default" that labels and GUI text lay out with: the
    // outline and shadow the font asks for, no colour (the text's own
    // colours fill them). The layer mask names the layers it draws.
    static void AddDefaultStyle(pb::Message* map)
    {
        const pb::Reflection* r = map->GetReflection();
        const pb::Descriptor* type = map->GetDescriptor();
        const FontLayers layers = AskedLayers(*map);
        // This appends a style each time it runs, so it must run once per map.
        pb::Message* style = r->AddMessage(map, type->FindFieldByName("styles"));
        const pb::Reflection* s = style->GetReflection();
        const pb::Descriptor* style_type = style->GetDescriptor();
        s->SetString(style, style_type->FindFieldByName("name"), DEFAULT_STYLE_NAME);
        s->SetUInt64(style, style_type->FindFieldByName("name_hash"), dmHashString64(DEFAULT_STYLE_NAME));
        // The colours are repeated fields, so each gets four separate zeros. No colour bit is put
        // in the flags below.
        for (const char* colour : {"face_color", "outline_color", "shadow_color"})
            for (int i = 0; i < 4; ++i)
                s->AddFloat(style, style_type->FindFieldByName(colour), 0.0f);
        // Each bit names a style value that is filled in. A layer the font does not ask for leaves
        // its bits clear and its values unset.
        uint32_t flags = 0;
        if (layers.m_Outline)
        {
            flags |= TEXT_STYLE_OUTLINE_WIDTH | TEXT_STYLE_OUTLINE_ALPHA;
            SetStyleFloat(style, "outline_width", MapFloat(*map, "outline_width"));
            SetStyleFloat(style, "outline_alpha", MapFloat(*map, "outline_alpha"));
        }
        if (layers.m_Shadow)
        {
            flags |= TEXT_STYLE_SHADOW_X | TEXT_STYLE_SHADOW_Y | TEXT_STYLE_SHADOW_BLUR | TEXT_STYLE_SHADOW_ALPHA;
            SetStyleFloat(style, "shadow_x", MapFloat(*map, "shadow_x"));
            SetStyleFloat(style, "shadow_y", MapFloat(*map, "shadow_y"));
            // The font map holds the blur as a whole number and the style holds it as a float,
            // hence the conversion.
            SetStyleFloat(style, "shadow_blur", (float)r->GetUInt32(*map, type->FindFieldByName("shadow_blur")));
            SetStyleFloat(style, "shadow_alpha", MapFloat(*map, "shadow_alpha"));
        }
        s->SetUInt32(style, style_type->FindFieldByName("flags"), flags);
        // Bit 1 is the face and is set for every font, 2 is the outline and 4 the shadow: a font
        // with only an outline gets 3, one with both gets 7.
        r->SetUInt32(map, type->FindFieldByName("layer_mask"), 1u | (layers.m_Outline ? 2u : 0u) | (layers.m_Shadow ? 4u : 0u));
    }

    // Both refusals come before the first write, so a refused description leaves the map
    // unchanged. After that the order matters: the general copy, then the joined characters, then
    // the style.
    bool FontDescToFontMap(const pb::Message& desc, pb::Message* map, std::string* error)
    {
        const pb::Reflection* in = desc.GetReflection();
        const pb::Reflection* out = map->GetReflection();
        const pb::Descriptor* map_type = map->GetDescriptor();
        const pb::Descriptor* desc_type = desc.GetDescriptor();
        if (in->FieldSize(desc, desc_type->FindFieldByName("styles")) > 0)
        {
            *error = "styles are not supported";
            return false;
        }
        const std::string font = in->GetString(desc, desc_type->FindFieldByName("font"));
        // The comparison is case-sensitive, so a name ending in ".TTF" is refused.
        if (!EndsWith(font, ".ttf") && !EndsWith(font, ".otf"))
        {
            *error = "font \"" + font + "\" is not a .ttf or .otf file";
            return false;
        }
        std::vector<const pb::FieldDescriptor*> fields;
        // ListFields gives only the fields that are set, so whatever the description leaves out
        // keeps the font map's own default.
        in->ListFields(desc, &fields);
        for (const pb::FieldDescriptor* field : fields)
        {
            const pb::FieldDescriptor* target = map_type->FindFieldByName(field->name());
            // Fields are paired by name, and skipped without an error when the map has no such
            // field, when the types differ or when the field is repeated.
            if (!target || field->is_repeated() || target->type() != field->type())
                continue;
            switch (field->cpp_type())
            {
            case pb::FieldDescriptor::CPPTYPE_STRING: out->SetString(map, target, in->GetString(desc, field)); break;
            case pb::FieldDescriptor::CPPTYPE_UINT32: out->SetUInt32(map, target, in->GetUInt32(desc, field)); break;
            case pb::FieldDescriptor::CPPTYPE_FLOAT: out->SetFloat(map, target, in->GetFloat(desc, field)); break;
            case pb::FieldDescriptor::CPPTYPE_BOOL: out->SetBool(map, target, in->GetBool(desc, field)); break;
            // The enum is carried over by number, because the two messages may declare separate
            // enum types whose value descriptors cannot be exchanged.
            case pb::FieldDescriptor::CPPTYPE_ENUM: out->SetEnumValue(map, target, in->GetEnumValue(desc, field)); break;
            // Other kinds, such as signed integers and nested messages, are not copied. A new
            // shared field of such a kind needs its own case above.
            default: break;
            }
        }
        const std::string characters =
            in->GetString(desc, desc_type->FindFieldByName("characters")) + in->GetString(desc, desc_type->FindFieldByName("extra_characters"));
        // This replaces the plain characters value that the loop may have copied, so it has to
        // come after the loop.
        out->SetString(map, map_type->FindFieldByName("characters"), characters);
        // The style is worked out from the map's values, so it can only be added once these have
        // been copied.
        AddDefaultStyle(map);
        return true;
    }

    // Names must match exactly, and a map without styles gives false for any name.
    bool FontMapHasStyle(const pb::Message& map, const std::string& name)
    {
        const pb::Reflection* r = map.GetReflection();
        const pb::FieldDescriptor* styles = map.GetDescriptor()->FindFieldByName("styles");
        for (int i = 0; i < r->FieldSize(map, styles); ++i)
        {
            const pb::Message& style = r->GetRepeatedMessage(map, styles, i);
            if (style.GetReflection()->GetString(style, style.GetDescriptor()->FindFieldByName("name")) == name)
                return true;
        }
        return false;
    }
}

namespace packer
{
    namespace
    {
        // The largest glyph cache the engine makes (automatic caches grow to it).
        const uint32_t MAX_CACHE_WIDTH = 2048;
        // This also limits the height of a single line in BuildGlyphBank.
        const uint32_t MAX_CACHE_HEIGHT = 4096;

        const pb::FieldDescriptor* Field(const pb::Message& m, const char* name)
        {
            return m.GetDescriptor()->FindFieldByName(name);
        }

        // Gives each character once, in ascending order, which becomes the order of the glyphs in
        // the bank.
        std::vector<uint32_t> Codepoints(const pb::Message& desc)
        {
            const pb::Reflection* r = desc.GetReflection();
            const std::string text = r->GetString(desc, Field(desc, "characters")) + r->GetString(desc, Field(desc, "extra_characters"));
            std::vector<uint32_t> out;
            const char* cursor = text.c_str();
            uint32_t c;
            // Decoding stops at the first zero character, which also marks the end of the string.
            while ((c = dmUtf8::NextChar(&cursor)) != 0)
                out.push_back(c);
            if (out.empty())
            {
                // The fallback runs from 32 to 126, which makes 95 characters.
                for (uint32_t p = 32; p < 127; ++p)
                    out.push_back(p);
            }
            std::sort(out.begin(), out.end());
            // std::unique removes only equal neighbours, which is why the list is sorted first:
            // "abca" becomes a, b, c.
            out.erase(std::unique(out.begin(), out.end()), out.end());
            return out;
        }

        // Rounds up: 0 and 1 give 1, 5 gives 8, and 8 stays 8. The value must not exceed 2^31,
        // since p would then wrap to 0 and the loop would not end.
        uint32_t NextPowerOfTwo(uint32_t v)
        {
            uint32_t p = 1;
            while (p < v)
                p *= 2;
            return p;
        }
    }

    // A description that leaves output_format out is judged by the field's default value.
    bool IsBitmapFont(const pb::Message& desc)
    {
        return desc.GetReflection()->GetEnumValue(desc, Field(desc, "output_format")) == 0;
    }

    // Works in stages: load the font, derive the glyph parameters, refuse oversized lines,
    // rasterise each character, size the cache and encode. The output is assigned only at the very
    // end, so a failure leaves it untouched.
    bool BuildGlyphBank(const pb::Message& desc, const pb::Message& map, const std::string& font_path,
                        const std::vector<uint8_t>& font_bytes, std::vector<uint8_t>* out, std::string* error)
    {
        const pb::Reflection* r = desc.GetReflection();
        if (r->GetBool(desc, Field(desc, "all_chars")))
        {
            *error = "all_chars is not supported for bitmap fonts: list the characters";
            return false;
        }
        // From here until FontDestroy, every early return has to release the font itself.
        Font* font = FontLoadFromMemory(font_path.c_str(), (void*)font_bytes.data(), (uint32_t)font_bytes.size(), false);
        if (!font)
        {
            *error = "cannot read the font " + font_path;
            return false;
        }
        const float size = (float)r->GetUInt32(desc, Field(desc, "size"));
        FontGlyphGenParams params;
        params.m_Scale = FontGetScaleFromSize(font, size);
        params.m_Mode = FONT_SDF_MODE_BITMAP;
        // Any antialias value other than 0 counts as on.
        params.m_Antialias = (uint8_t)(r->GetUInt32(desc, Field(desc, "antialias")) ? 1 : 0);
        // The outline and shadow the font asks for get their own channels
        // (face, outline, shadow), with room around the face for the
        // outline and every pass of the blur.
        const FontLayers layers = AskedLayers(map);
        // The blur counts only when a shadow is drawn, so a blur set on a font with no visible
        // shadow does not widen the glyphs.
        const uint32_t blur = layers.m_Shadow ? r->GetUInt32(desc, Field(desc, "shadow_blur")) : 0;
        params.m_OutlineWidth = layers.m_Outline ? MapFloat(map, "outline_width") : 0.0f;
        params.m_Shadow = layers.m_Shadow ? 1 : 0;
        // This is set only when the font asks for both layers.
        params.m_ShadowFromOutline = layers.m_Outline && layers.m_Shadow ? 1 : 0;
        params.m_ShadowBlur = (float)blur;
        // The outline width is rounded up to whole pixels: an outline of 1.5 and a blur of 3 give
        // 1 + 2 + 3 = 6.
        params.m_Spread = 1.0f + ceilf(params.m_OutlineWidth) + (float)blur;
        // A line taller than the largest cache could never be drawn (and
        // its glyphs would take gigabytes).
        const float line_height = FontGetAscent(font, params.m_Scale) - FontGetDescent(font, params.m_Scale);
        // The test is written as a negation so that a height that is not a number is refused too,
        // as any comparison with NaN is false.
        if (!(line_height <= (float)MAX_CACHE_HEIGHT))
        {
            FontDestroy(font);
            *error = "size " + std::to_string((uint32_t)size) + " gives lines of " + std::to_string((uint64_t)line_height) +
                     " pixels, more than the " + std::to_string(MAX_CACHE_HEIGHT) + " of the largest glyph cache the engine makes";
            return false;
        }

        // The glyphs keep the full image box in their metrics (padding 0),
        // as generated glyphs do.
        std::vector<dmFontDDF::GlyphBank::Glyph> glyphs;
        std::vector<uint8_t> data;
        // A channel count of 0 means that no glyph with an image has been seen yet. The cell width
        // starts at 1 so that a bank without images still gets a usable cell.
        uint32_t channels = 0, cell_width = 1;
        float max_ascent = 0.0f, max_descent = 0.0f;
        bool ok = true;
        for (uint32_t c : Codepoints(desc))
        {
            const uint32_t index = FontGetGlyphIndex(font, c);
            FontGlyph glyph;
            // Index 0 means that the font has no glyph for the character. Such characters, and
            // those that fail to rasterise, are left out of the bank without an error.
            if (!index || FontGenerateGlyph(font, index, &params, &glyph) != FONT_RESULT_OK)
                continue;
            dmFontDDF::GlyphBank::Glyph g;
            // Clearing the record gives a glyph without an image, such as a space, a data offset
            // and size of 0, while its advance is still stored below.
            memset((void*)&g, 0, sizeof(g));
            g.m_Character = c;
            g.m_Width = glyph.m_Width;
            g.m_Advance = glyph.m_Advance;
            g.m_LeftBearing = glyph.m_LeftBearing;
            g.m_Ascent = (int32_t)glyph.m_Ascent;
            g.m_Descent = (int32_t)glyph.m_Descent;
            if (glyph.m_Data)
            {
                // The bank stores a single channel count for all its glyphs. A mismatch is only
                // noted here, so that the glyph and the font are still freed before the function
                // returns.
                if (channels && glyph.m_Channels != channels)
                {
                    *error = "glyphs of different channel counts";
                    ok = false;
                }
                channels = glyph.m_Channels;
                // The offset is taken before anything is appended, and the size counts the header
                // byte: a first image of 20 bytes takes 21, so the next one starts at 21.
                g.m_GlyphDataOffset = data.size();
                g.m_GlyphDataSize = glyph.m_DataSize + 1;
                data.push_back(glyph.m_Flags & FONT_GLYPH_COMPRESSED); // the header byte
                data.insert(data.end(), glyph.m_Data, glyph.m_Data + glyph.m_DataSize);
                cell_width = std::max(cell_width, (uint32_t)glyph.m_BitmapWidth);
                max_ascent = std::max(max_ascent, glyph.m_Ascent);
                max_descent = std::max(max_descent, glyph.m_Descent);
            }
            // The image has been copied into the shared data by now, so the glyph can be released.
            FontFreeGlyph(font, &glyph);
            glyphs.push_back(g);
        }
        FontDestroy(font);
        if (!ok)
            return false;

        dmFontDDF::GlyphBank bank;
        memset((void*)&bank, 0, sizeof(bank));
        // The bank only points at the glyph and data vectors, so neither may change or go away
        // before the bank is encoded.
        bank.m_Glyphs.m_Data = glyphs.data();
        bank.m_Glyphs.m_ArrayCount = (uint32_t)glyphs.size();
        // A bank in which no glyph has an image reports one channel instead of 0.
        bank.m_GlyphChannels = channels ? channels : 1;
        bank.m_GlyphData.m_Data = data.data();
        bank.m_GlyphData.m_Count = (uint32_t)data.size();
        bank.m_MaxAscent = max_ascent;
        bank.m_MaxDescent = max_descent;
        bank.m_SdfSpread = 1.0f;
        // Cells hold the highest ascent above and the deepest descent below.
        const uint32_t cell_height = std::max(1u, (uint32_t)ceilf(max_ascent) + (uint32_t)ceilf(max_descent));
        // Ascent and descent are rounded up separately so that both fit around a whole-pixel
        // baseline: 10.2 and 3.1 give 11 + 4 = 15 rows, where rounding their sum would give 14.
        bank.m_CacheCellWidth = cell_width;
        bank.m_CacheCellHeight = cell_height;
        // This is the same rounded ascent that went into the cell height, so the two must be
        // changed together.
        bank.m_CacheCellMaxAscent = (int32_t)ceilf(max_ascent);
        // Room for every glyph in the cache texture.
        const uint32_t columns = NextPowerOfTwo((uint32_t)ceilf(sqrtf((float)glyphs.size() + 1.0f)));
        // For 95 glyphs the square root of 96 rounds up to 10 and gives 16 columns, so cells 20
        // wide need 320 pixels, which become 512.
        bank.m_CacheWidth = NextPowerOfTwo(columns * cell_width);
        // The added row covers the remainder of the division: 95 glyphs in 16 columns give 5 + 1 =
        // 6 rows, and cells 30 high need 180 pixels, which become 256.
        bank.m_CacheHeight = NextPowerOfTwo(((uint32_t)glyphs.size() / columns + 1) * cell_height);
        // The line height test above looks at one line only; many characters of a modest size can
        // still exceed the limits here.
        if (bank.m_CacheWidth > MAX_CACHE_WIDTH || bank.m_CacheHeight > MAX_CACHE_HEIGHT)
        {
            *error = "its glyphs need a cache of " + std::to_string(bank.m_CacheWidth) + " x " + std::to_string(bank.m_CacheHeight) +
                     " pixels, more than the " + std::to_string(MAX_CACHE_WIDTH) + " x " + std::to_string(MAX_CACHE_HEIGHT) +
                     " of the largest glyph cache the engine makes (fewer characters or a smaller size fit)";
            return false;
        }
        dmArray<uint8_t> encoded;
        if (dmDDF::SaveMessageToArray(&bank, dmFontDDF::GlyphBank::m_DDFDescriptor, encoded) != dmDDF::DDF_RESULT_OK)
        {
            *error = "cannot encode the glyph bank";
            return false;
        }
        out->assign(encoded.Begin(), encoded.End());
        return true;
    }
}
