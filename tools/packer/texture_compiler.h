#ifndef PACKER_TEXTURE_COMPILER_H
#define PACKER_TEXTURE_COMPILER_H

// Textures and atlases: PNG images become texture files with their mip
// chains; an atlas packs its images into one texture and describes the
// frames and flip-book animations of the texture set.

#include <stdint.h>

#include <string>
#include <vector>

namespace dmGameSystemDDF { struct TextureSet; }

namespace packer
{
    struct RgbaImage
    {
        uint32_t             m_Width = 0;
        uint32_t             m_Height = 0;
        std::vector<uint8_t> m_Pixels; // rows top to bottom
    };

    // False with 'error' set when the file is not a readable image.
    bool LoadRgbaImage(const std::string& path, RgbaImage* out, std::string* error);

    // The texture file: a length-prefixed texture image message followed by
    // the RGBA levels, 'mipmap_count' of them (0: down to 1x1).
    std::vector<uint8_t> BuildTextureFile(const RgbaImage& image, uint32_t mipmap_count);

    // Points the set's frame slots, texture coordinates (8 floats a frame)
    // and slot sizes (2 floats a slot) at the arrays and encodes the set.
    bool EncodeTextureSet(dmGameSystemDDF::TextureSet* set, const std::vector<uint32_t>& frame_indices,
                          const std::vector<float>& tex_coords, const std::vector<float>& tex_dims, std::vector<uint8_t>* out);

    // The first of the roots that holds the resource path, else the first root.
    std::string FindBelowRoots(const std::vector<std::string>& roots, const std::string& name);

    // Builds the texture set and its texture from an encoded atlas message.
    // 'texture_url' names the texture resource; image names are resource
    // paths looked up below the first of 'roots' that holds them.
    bool BuildAtlas(const std::vector<uint8_t>& atlas_message, const std::vector<std::string>& roots, const std::string& texture_url,
                    std::vector<uint8_t>* texture_set, std::vector<uint8_t>* texture, std::vector<std::string>* images,
                    std::string* error);
}

#endif
