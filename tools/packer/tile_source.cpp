// Tile sources: one image cut into tiles, a frame per tile.

#include "tile_source.h"

#include <string.h>

#include "ddf/ddf.h"
#include "gamesys/texture_set_ddf.h"
#include "gamesys/tile_source_ddf.h"
#include "texture_compiler.h"

namespace packer
{
    namespace
    {
        // Tiles along one side: the side less its two margins, tiles
        // separated by the spacing; 0 when none fits.
        uint32_t TilesAlong(uint32_t side, uint32_t tile, uint32_t margin, uint32_t spacing)
        {
            // The 64-bit literal keeps a large margin from wrapping when doubled. This test also
            // keeps the subtraction below from going negative and its divisor from being zero.
            if (tile == 0 || side < 2ull * margin + tile)
                return 0;
            // n tiles have n - 1 gaps, so one spacing is added to the side to make it divide
            // evenly by tile plus spacing. For side 70, tile 16, margin 1 and spacing 1 this is 69
            // / 17, so 4 tiles.
            return (uint32_t)((side - 2ull * margin + spacing) / ((uint64_t)tile + spacing));
        }

        // Does the work on a decoded message that the caller owns and frees, so the early returns
        // here need no cleanup.
        bool Build(const dmGameSystemDDF::TileSource& source, const std::vector<std::string>& roots, const std::string& texture_url,
                   std::vector<uint8_t>* texture_set, std::vector<uint8_t>* texture, std::string* error)
        {
            RgbaImage image;
            // The image comes first because its size decides how many tiles there are.
            if (!LoadRgbaImage(FindBelowRoots(roots, source.m_Image), &image, error))
                return false;
            const uint32_t columns = TilesAlong(image.m_Width, source.m_TileWidth, source.m_TileMargin, source.m_TileSpacing);
            const uint32_t rows = TilesAlong(image.m_Height, source.m_TileHeight, source.m_TileMargin, source.m_TileSpacing);
            // One side without room is enough to leave no tile at all.
            if (columns == 0 || rows == 0)
            {
                *error = "no tile of " + std::to_string(source.m_TileWidth) + "x" + std::to_string(source.m_TileHeight) +
                         " fits into the " + std::to_string(image.m_Width) + "x" + std::to_string(image.m_Height) +
                         " image " + source.m_Image;
                return false;
            }
            // Tile map cells hold 16-bit tile numbers, 0xFFFF for none.
            if ((uint64_t)columns * rows >= 0xFFFF)
            {
                *error = std::to_string((uint64_t)columns * rows) + " tiles, more than a tile map can address (65534)";
                return false;
            }
            // Filled row by row from the top left, which fixes the tile numbers: with 4 columns,
            // row 1 and column 2 is tile 6, counted from 0.
            std::vector<float> tex_coords, tex_dims;
            std::vector<uint32_t> frame_indices;
            const float w = (float)image.m_Width, h = (float)image.m_Height;
            for (uint32_t row = 0; row < rows; ++row)
            {
                for (uint32_t column = 0; column < columns; ++column)
                {
                    // Each step is a tile plus its spacing. With margin 1, tile 16 and spacing 1,
                    // column 2 starts at 1 + 2 * 17 = 35.
                    const uint32_t x = source.m_TileMargin + column * (source.m_TileWidth + source.m_TileSpacing);
                    const uint32_t y = source.m_TileMargin + row * (source.m_TileHeight + source.m_TileSpacing);
                    // Fractions of the whole image, which is used as the texture unchanged,
                    // margins and spacing included.
                    const float u0 = x / w, u1 = (x + source.m_TileWidth) / w;
                    const float v_top = y / h, v_bottom = (y + source.m_TileHeight) / h;
                    // Bottom left, top left, top right, bottom right, with v growing downwards.
                    const float corners[8] = {u0, v_bottom, u0, v_top, u1, v_top, u1, v_bottom};
                    tex_coords.insert(tex_coords.end(), corners, corners + 8);
                    tex_dims.push_back((float)source.m_TileWidth);
                    tex_dims.push_back((float)source.m_TileHeight);
                    // The size before the push is the tile's own number, so slot n shows frame n.
                    frame_indices.push_back((uint32_t)frame_indices.size());
                }
            }

            dmGameSystemDDF::TextureSet set;
            // The zeroed set has no animations, geometries or image name hashes; what follows
            // fills in just what tiles need.
            memset((void*)&set, 0, sizeof(set));
            set.m_Texture = texture_url.c_str();
            set.m_Width = image.m_Width;
            set.m_Height = image.m_Height;
            set.m_TileWidth = source.m_TileWidth;
            set.m_TileHeight = source.m_TileHeight;
            // The limit checked above keeps this product within 32 bits.
            set.m_TileCount = columns * rows;
            if (!EncodeTextureSet(&set, frame_indices, tex_coords, tex_dims, texture_set))
            {
                *error = "cannot encode the texture set";
                return false;
            }
            // One level: smaller levels would blend neighbouring tiles.
            *texture = BuildTextureFile(image, 1);
            return true;
        }
    }

    // Decodes the message, hands it to Build and frees it whatever the result.
    bool BuildTileSource(const std::vector<uint8_t>& tile_source_message, const std::vector<std::string>& roots,
                         const std::string& texture_url, std::vector<uint8_t>* texture_set,
                         std::vector<uint8_t>* texture, std::vector<std::string>* images, std::string* error)
    {
        dmGameSystemDDF::TileSource* source = 0;
        if (dmDDF::LoadMessage(tile_source_message.data(), (uint32_t)tile_source_message.size(),
                               dmGameSystemDDF::TileSource::m_DDFDescriptor, (void**)&source) != dmDDF::DDF_RESULT_OK)
        {
            *error = "cannot read the tile source";
            return false;
        }
        // Added before the build, so the image is listed even when loading it fails. The list
        // holds its own copy of the name, which outlives the message.
        images->push_back(source->m_Image);
        const bool ok = Build(*source, roots, texture_url, texture_set, texture, error);
        dmDDF::FreeMessage(source);
        return ok;
    }
}
