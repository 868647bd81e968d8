#ifndef PACKER_TILE_SOURCE_H
#define PACKER_TILE_SOURCE_H

// Tile sources: one image cut into tiles becomes a texture set with one
// frame per tile and the image as its texture.

#include <stdint.h>

#include <string>
#include <vector>

namespace packer
{
    // Builds the texture set and its texture from an encoded tile source
    // message. 'texture_url' names the texture resource; the image is a
    // resource path looked up below the first of 'roots' that holds it, and is added to 'images'.
    bool BuildTileSource(const std::vector<uint8_t>& tile_source_message, const std::vector<std::string>& roots,
                         const std::string& texture_url, std::vector<uint8_t>* texture_set,
                         std::vector<uint8_t>* texture, std::vector<std::string>* images, std::string* error);
}

#endif
