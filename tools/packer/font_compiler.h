#ifndef PACKER_FONT_COMPILER_H
#define PACKER_FONT_COMPILER_H

// Font descriptions ("NAME.font", text of dmRenderDDF.FontDesc) become font
// resources ("NAME.fontc", dmRenderDDF.FontMap) over a TTF/OTF file of the
// pack whose glyphs the engine generates as distance fields.

#include <string>

#include <google/protobuf/message.h>

namespace packer
{
    // Copies the fields both messages name alike, with the extra characters
    // appended to the characters; false with a reason for what a font map
    // cannot carry.
    bool FontDescToFontMap(const google::protobuf::Message& desc, google::protobuf::Message* map, std::string* error);
}

#endif
