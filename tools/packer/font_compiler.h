#ifndef PACKER_FONT_COMPILER_H
#define PACKER_FONT_COMPILER_H

// Font descriptions ("NAME.font", text of dmRenderDDF.FontDesc) become font
// resources ("NAME.fontc", dmRenderDDF.FontMap): distance-field fonts over
// a TTF/OTF file of the pack whose glyphs the engine generates, bitmap
// fonts over a glyph bank ("NAME.glyph_bankc") rasterised here.

#include <stdint.h>

#include <string>
#include <vector>

#include <google/protobuf/message.h>

namespace packer
{
    // The named style every font map gets, which labels and GUI text ask for.
    const char* const DEFAULT_STYLE_NAME = "default";

    // Copies the fields both messages name alike, with the extra characters
    // appended to the characters, and adds the style DEFAULT_STYLE_NAME with
    // the outline and shadow the font asks for (and the layer mask that
    // draws them); false with a reason for what a font map cannot carry.
    bool FontDescToFontMap(const google::protobuf::Message& desc, google::protobuf::Message* map, std::string* error);

    // Whether the font map has a compiled style of that name.
    bool FontMapHasStyle(const google::protobuf::Message& map, const std::string& name);

    // True for descriptions of bitmap fonts, which need a glyph bank.
    bool IsBitmapFont(const google::protobuf::Message& desc);

    // Rasterises the description's characters (printable ASCII when it
    // names none) from the font file's bytes into a glyph bank message,
    // with the outline and shadow channels its font map asks for.
    bool BuildGlyphBank(const google::protobuf::Message& desc, const google::protobuf::Message& map, const std::string& font_path,
                        const std::vector<uint8_t>& font_bytes, std::vector<uint8_t>* out, std::string* error);
}

#endif
