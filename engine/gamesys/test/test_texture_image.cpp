// Texture descriptions built at run time: mip layout, format mapping, the
// serialised file form, and textures created and updated from them.

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "gamesys/texture_image.h"
#include "world_fixture.h"

using namespace dmGameSystem;
using dmGraphics::TextureImage;

// Follows a texture from creation parameters to a live resource. MakeTextureImage turns parameters
// into an image description, the mapping functions translate graphics formats and types into the
// image's, and FillTextureResourceBuffer writes a description out as file bytes that
// ParseTextureFile reads back. The last test creates a texture through the resource factory and
// updates it by path hash; it alone needs a window and a scene. Descriptions made directly by the
// tests are given back with DestroyTextureImage, with a flag that differs by who supplied the
// pixels.
TEST(TextureImage, MipLevelsOfPlainAndCubeTextures)
{
    struct Case
    {
        dmGraphics::TextureType m_Type;
        uint32_t                m_Layers;
        uint32_t                m_Offsets[3];
    };
    // An offset counts all layers of the levels before it. A level takes width * height * 4 bytes
    // per layer: 256 * 256 * 4 = 262144, then 128 * 128 * 4 = 65536. Level 2 thus starts at 327680
    // in the plain texture and at 6 * 327680 = 1966080 in the cube map.
    const Case cases[] = {
        {dmGraphics::TEXTURE_TYPE_2D, 1, {0, 262144, 327680}},
        {dmGraphics::TEXTURE_TYPE_CUBE_MAP, 6, {0, 6 * 262144, 6 * (262144 + 65536)}},
    };
    for (const Case& c : cases)
    {
        CreateTextureResourceParams params;
        params.m_Type = c.m_Type;
        params.m_Width = params.m_Height = 256;
        params.m_MaxMipMaps = 3;
        TextureImage image;
        MakeTextureImage(params, &image);
        ASSERT_EQ(1u, image.m_Alternatives.m_ArrayCount);
        const TextureImage::Image& alt = image.m_Alternatives.m_Data[0];
        EXPECT_EQ(c.m_Layers, image.m_Count);
        const uint32_t sizes[] = {262144, 65536, 16384};
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(c.m_Offsets[i], alt.m_MipMapOffset.m_Data[i]) << c.m_Layers << " layers, level " << i;
            // Unlike the offset, the size is that of one layer: level 0 of the cube map is listed
            // as 262144, not six times that.
            EXPECT_EQ(sizes[i], alt.m_MipMapSize.m_Data[i]);
            // Dimensions are stored in pairs, so index 2 * i is the width: 256, 128, 64.
            EXPECT_EQ(256u >> i, alt.m_MipMapDimensions.m_Data[2 * i]);
        }
        EXPECT_EQ(c.m_Layers * (262144u + 65536u + 16384u), alt.m_DataSize);
        // The first compressed size holds the whole data size, not that of level 0: 344064 for the
        // plain texture, 2064384 for the cube map.
        EXPECT_EQ(alt.m_DataSize, alt.m_MipMapSizeCompressed.m_Data[0]);
        const uint8_t* pixels = (const uint8_t*)(uintptr_t)image.m_ImageDataAddress;
        ASSERT_NE(nullptr, pixels);
        // The parameters gave no pixels, so the memory must reach to the end of the last level and
        // read as zero there.
        EXPECT_EQ(0, pixels[alt.m_DataSize - 1]);
        // True because the pixels came from MakeTextureImage; the buffer test passes false, as its
        // pixels are an array on the stack.
        DestroyTextureImage(image, true);
    }
}

TEST(TextureImage, FormatAndTypeMapping)
{
    // The image side is an int32_t so that -1 can stand for a graphics format with no counterpart.
    const struct { dmGraphics::TextureFormat m_Graphics; int32_t m_Image; } formats[] = {
        {dmGraphics::TEXTURE_FORMAT_LUMINANCE, TextureImage::TEXTURE_FORMAT_LUMINANCE},
        {dmGraphics::TEXTURE_FORMAT_RGBA, TextureImage::TEXTURE_FORMAT_RGBA},
        {dmGraphics::TEXTURE_FORMAT_RGB_ETC1, TextureImage::TEXTURE_FORMAT_RGB_ETC1},
        {dmGraphics::TEXTURE_FORMAT_RGBA_ETC2, TextureImage::TEXTURE_FORMAT_RGBA_ETC2},
        {dmGraphics::TEXTURE_FORMAT_RG32F, TextureImage::TEXTURE_FORMAT_RG32F},
        {dmGraphics::TEXTURE_FORMAT_RGBA_ASTC_5X4, TextureImage::TEXTURE_FORMAT_RGBA_ASTC_5X4},
        {dmGraphics::TEXTURE_FORMAT_RGBA_ASTC_12X12, TextureImage::TEXTURE_FORMAT_RGBA_ASTC_12X12},
        {dmGraphics::TEXTURE_FORMAT_LUMINANCE_ALPHA, -1},
        {dmGraphics::TEXTURE_FORMAT_DEPTH, -1},
        {dmGraphics::TEXTURE_FORMAT_RG_ETC2, -1},
        {dmGraphics::TEXTURE_FORMAT_RGBA32UI, -1},
        {dmGraphics::TEXTURE_FORMAT_R32UI, -1},
        {(dmGraphics::TextureFormat)46, -1},
    };
    for (const auto& f : formats)
        EXPECT_EQ(f.m_Image, GraphicsTextureFormatToImageFormat(f.m_Graphics)) << (int)f.m_Graphics;
    EXPECT_EQ(TextureImage::TYPE_CUBEMAP, GraphicsTextureTypeToImageType(dmGraphics::TEXTURE_TYPE_CUBE_MAP));
    EXPECT_EQ(TextureImage::TYPE_3D, GraphicsTextureTypeToImageType(dmGraphics::TEXTURE_TYPE_3D));
    EXPECT_EQ(TextureImage::TYPE_2D_ARRAY, GraphicsTextureTypeToImageType(dmGraphics::TEXTURE_TYPE_2D_ARRAY));
}

// The buffer is a texture file: the message length, the message with no
// data address, then the pixels; the file parser takes it back.
TEST(TextureImage, BufferCarriesThePixelsNotTheirAddress)
{
    uint8_t pixels[2 * 2 * 4];
    // The bytes all differ (0, 7, up to 105), so a shifted copy would fail the comparisons.
    for (uint32_t i = 0; i < sizeof(pixels); ++i)
        pixels[i] = (uint8_t)(i * 7);
    CreateTextureResourceParams params;
    params.m_Width = params.m_Height = 2;
    params.m_Data = pixels;
    params.m_DataSize = sizeof(pixels);
    TextureImage image;
    MakeTextureImage(params, &image);
    dmArray<uint8_t> bytes;
    FillTextureResourceBuffer(&image, bytes);
    uint32_t length = 0;
    memcpy(&length, bytes.Begin(), 4);
    EXPECT_EQ(4 + length + sizeof(pixels), bytes.Size());
    EXPECT_EQ(0, memcmp(bytes.Begin() + 4 + length, pixels, sizeof(pixels)));

    TextureImage* parsed = 0;
    const uint8_t* data = 0;
    ASSERT_EQ(dmResource::RESULT_OK, ParseTextureFile("/t.texturec", bytes.Begin(), bytes.Size(), &parsed, &data));
    // A memory address means nothing in a file; the pixels come back through data instead.
    EXPECT_EQ(0u, parsed->m_ImageDataAddress);
    EXPECT_EQ(2u, parsed->m_Alternatives.m_Data[0].m_Width);
    EXPECT_EQ(0, memcmp(data, pixels, sizeof(pixels)));
    // The parser's message is separate from image, so it is freed on its own, after its last use.
    dmDDF::FreeMessage(parsed);
    DestroyTextureImage(image, false);
}

// A texture made from pixels, then replaced by a larger image in place.
TEST(TextureImage, CreateAndSetTextureResources)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            gamesystest::World scene(window);
            std::vector<uint8_t> pixels(4 * 4 * 4, 0x80);
            CreateTextureResourceParams params;
            params.m_Path = "/made.texturec";
            params.m_PathHash = dmHashString64(params.m_Path);
            params.m_Collection = 1;
            params.m_Width = params.m_Height = 4;
            params.m_Data = pixels.data();
            params.m_DataSize = (uint32_t)pixels.size();
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK, CreateTextureResource(scene.m_Factory, params, &resource));
            // Taken once and read again after the update, so the new size must appear in this same
            // record.
            TextureResource* texture = (TextureResource*)resource;
            EXPECT_EQ(4u, dmGraphics::GetTextureWidth(scene.m_Graphics, texture->m_Texture));

            std::vector<uint8_t> larger(8 * 8 * 4, 0x40);
            SetTextureResourceParams set;
            set.m_PathHash = params.m_PathHash;
            set.m_Width = set.m_Height = 8;
            set.m_Data = larger.data();
            set.m_DataSize = larger.size();
            ASSERT_EQ(dmResource::RESULT_OK, SetTextureResource(scene.m_Factory, set));
            EXPECT_EQ(8u, dmGraphics::GetTextureWidth(scene.m_Graphics, texture->m_Texture));
            EXPECT_EQ(8u, dmGraphics::GetTextureHeight(scene.m_Graphics, texture->m_Texture));

            // A format without an image counterpart is refused; the texture stays.
            set.m_TextureFormat = dmGraphics::TEXTURE_FORMAT_DEPTH;
            // Differs from the current size of 8, so a width of 4 afterwards would show that the
            // refused call had changed the texture.
            set.m_Width = set.m_Height = 4;
            {
                CapturedLog log;
                EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, SetTextureResource(scene.m_Factory, set));
                EXPECT_EQ(1, log.Count("Unknown texture image format -1."));
            }
            EXPECT_EQ(8u, dmGraphics::GetTextureWidth(scene.m_Graphics, texture->m_Texture));
            dmResource::Release(scene.m_Factory, resource);
        });
}
