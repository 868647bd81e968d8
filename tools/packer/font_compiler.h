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
    // Copies the fields both messages name alike, with the extra characters
    // appended to the characters; false with a reason for what a font map
    // cannot carry.
    bool FontDescToFontMap(const google::protobuf::Message& desc, google::protobuf::Message* map, std::string* error);

    // True for descriptions of bitmap fonts, which need a glyph bank.
    bool IsBitmapFont(const google::protobuf::Message& desc);

    // Rasterises the description's characters (printable ASCII when it
    // names none) from the font file's bytes into a glyph bank message.
    bool BuildGlyphBank(const google::protobuf::Message& desc, const std::string& font_path, const std::vector<uint8_t>& font_bytes,
                        std::vector<uint8_t>* out, std::string* error);
}

#endif
