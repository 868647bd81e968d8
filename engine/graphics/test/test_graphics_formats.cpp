// Texture formats: sizes of uncompressed and block formats, literals, the
// device format chosen for compressed data, ASTC headers, mipmaps, buffer
// types, sample counts and the default pipeline state.

#include <gtest/gtest.h>
#include <string.h>

#include "assert_regex.h"
#include "captured_log.h"
#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"
#include "dlib/dlib.h"
#include "graphics_test_util.h"

using namespace dmGraphics;

// Checks byte counts by format family: pixels times bytes for plain formats, padded sides for
// PVRTC, whole blocks for the rest. For example, RGB_PVRTC_2BPPV1 at 17 x 9 is padded to 20 x 12
// and takes 60 bytes, and ASTC_10X10 at 20 x 21 needs 2 x 3 blocks of 16 bytes, or 96.
TEST(TextureFormat, DataSizes)
{
    struct Case
    {
        TextureFormat m_Format;
        uint32_t      m_Width, m_Height;
        // 64 bits wide, because the largest cases reach 2^32, which a 32-bit size would turn into
        // 0.
        uint64_t      m_Size;
    };
    const Case cases[] = {
        {TEXTURE_FORMAT_RGBA, 3, 3, 36},
        {TEXTURE_FORMAT_RGB, 3, 1, 9},
        {TEXTURE_FORMAT_LUMINANCE, 5, 7, 35},
        {TEXTURE_FORMAT_RGB_16BPP, 4, 4, 32},
        {TEXTURE_FORMAT_RGBA32F, 2, 2, 64},
        {TEXTURE_FORMAT_RGB16F, 1, 1, 6},
        // Sizes beyond 32 bits: 1 GiB and 4 GiB.
        {TEXTURE_FORMAT_RGBA, 16384, 16384, 1ull << 30},
        {TEXTURE_FORMAT_RGBA32F, 16384, 16384, 1ull << 32},
        {TEXTURE_FORMAT_RGBA_BC7, 65536, 65536, 1ull << 32},
        // PVRTC: at least 16x8 (2 bpp) or 8x8 (4 bpp), in multiples of 4.
        {TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1, 1, 1, 16 * 8 / 4},
        {TEXTURE_FORMAT_RGB_PVRTC_2BPPV1, 17, 9, 20 * 12 / 4},
        {TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, 1, 1, 8 * 8 / 2},
        {TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, 10, 12, 12 * 12 / 2},
        // Blocks, rounded up per axis.
        {TEXTURE_FORMAT_RGB_ETC1, 4, 4, 8},
        {TEXTURE_FORMAT_RGB_ETC1, 5, 4, 16},
        {TEXTURE_FORMAT_R_ETC2, 8, 8, 32},
        {TEXTURE_FORMAT_RG_ETC2, 4, 4, 16},
        {TEXTURE_FORMAT_RGBA_ETC2, 1, 1, 16},
        {TEXTURE_FORMAT_RGB_BC1, 8, 4, 16},
        {TEXTURE_FORMAT_R_BC4, 4, 8, 16},
        {TEXTURE_FORMAT_RGBA_BC7, 16, 16, 256},
        {TEXTURE_FORMAT_RGBA_ASTC_4X4, 5, 5, 4 * 16},
        {TEXTURE_FORMAT_RGBA_ASTC_5X4, 10, 8, 2 * 2 * 16},
        {TEXTURE_FORMAT_RGBA_ASTC_10X10, 20, 21, 2 * 3 * 16},
        {TEXTURE_FORMAT_RGBA_ASTC_12X10, 13, 10, 2 * 1 * 16},
        {TEXTURE_FORMAT_RGBA_ASTC_12X12, 12, 12, 16},
        {TEXTURE_FORMAT_RGBA_ASTC_8X5, 9, 6, 2 * 2 * 16},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.m_Size, GetTextureFormatDataSize(c.m_Format, c.m_Width, c.m_Height))
            << GetTextureFormatLiteral(c.m_Format) << " " << c.m_Width << "x" << c.m_Height;
    }
}

// Walks the formats by number, so values in the range that have no literal are covered too.
TEST(TextureFormat, CompressedAndBitsPerPixel)
{
    for (int32_t f = 0; f < TEXTURE_FORMAT_COUNT; ++f)
    {
        // Compressed formats occupy two ranges, 8 to 21 and 33 upwards. A format added or moved in
        // the enum may need this line changed.
        const bool compressed = (f >= 8 && f <= 21) || f >= 33;
        EXPECT_EQ(compressed, IsTextureFormatCompressed((TextureFormat)f)) << f;
    }
    EXPECT_EQ(24u, GetTextureFormatBitsPerPixel(TEXTURE_FORMAT_DEPTH));
    EXPECT_EQ(128u, GetTextureFormatBitsPerPixel(TEXTURE_FORMAT_RGBA32UI));
    EXPECT_EQ(32u, GetTextureFormatBitsPerPixel(TEXTURE_FORMAT_R32UI));
}

// Each call passes a format that its function cannot answer for, and expects the assertion naming
// the reason.
TEST(TextureFormatDeathTest, MisuseIsFatal)
{
    // Block formats have a size per block, not per pixel; GetTextureFormatDataSize is the function
    // that handles them.
    EXPECT_DEATH(GetTextureFormatBitsPerPixel(TEXTURE_FORMAT_RGB_ETC1),
                 AssertRegex("false && \"GetTextureFormatBitsPerPixel called with a compressed format\""));
    EXPECT_DEATH(GetTextureFormatBitsPerPixel((TextureFormat)46), AssertRegex("false && \"Unknown texture format\""));
    // The bound is inclusive, so a value equal to the count would pass this assertion. The test
    // therefore uses one beyond it.
    EXPECT_DEATH(GetTextureFormatDataSize((TextureFormat)47, 1, 1), AssertRegex("format <= TEXTURE_FORMAT_COUNT"));
}

TEST(TextureFormat, Literals)
{
    EXPECT_STREQ("TEXTURE_FORMAT_RGBA", GetTextureFormatLiteral(TEXTURE_FORMAT_RGBA));
    EXPECT_STREQ("TEXTURE_FORMAT_RGBA_ASTC_12X12", GetTextureFormatLiteral(TEXTURE_FORMAT_RGBA_ASTC_12X12));
    // 13, 14, 31, 32 and 33 lie inside the enum's range but have no literal, so being below the
    // count does not guarantee a name; 46 and -1 lie outside.
    for (int32_t f : {13, 14, 31, 32, 33, 46, -1})
        EXPECT_STREQ("<unknown dmGraphics::TextureFormat>", GetTextureFormatLiteral((TextureFormat)f)) << f;

    EXPECT_STREQ("TEXTURE_TYPE_CUBE_MAP", GetTextureTypeLiteral(TEXTURE_TYPE_CUBE_MAP));
    EXPECT_STREQ("TEXTURE_TYPE_IMAGE_2D", GetTextureTypeLiteral(TEXTURE_TYPE_IMAGE_2D));
    // The 3D types are real texture types, yet they too give the placeholder, so log texts built
    // from this function cannot tell them apart.
    EXPECT_STREQ("<unknown dmGraphics::TextureType>", GetTextureTypeLiteral(TEXTURE_TYPE_3D));
    EXPECT_STREQ("<unknown dmGraphics::TextureType>", GetTextureTypeLiteral(TEXTURE_TYPE_IMAGE_3D));
    EXPECT_STREQ("ASSET_TYPE_RENDER_TARGET", GetAssetTypeLiteral(ASSET_TYPE_RENDER_TARGET));
    EXPECT_STREQ("<unknown dmGraphics::AssetType>", GetAssetTypeLiteral((AssetType)3));
    EXPECT_STREQ("BUFFER_TYPE_STENCIL_BIT", GetBufferTypeLiteral(BUFFER_TYPE_STENCIL_BIT));
    // 3 combines two buffer bits. A literal exists for single bits, not for masks.
    EXPECT_STREQ("<unknown dmGraphics::BufferType>", GetBufferTypeLiteral((BufferType)3));
}

// Every sampler, texture and image uniform type reads one texture type; the
// bare sampler and value types read none.
TEST(TextureFormat, TextureTypeOfUniformTypes)
{
    const struct { Type m_Uniform; int32_t m_Texture; } cases[] = {
        {TYPE_SAMPLER_2D, TEXTURE_TYPE_2D},             {TYPE_TEXTURE_2D, TEXTURE_TYPE_2D},
        {TYPE_SAMPLER_CUBE, TEXTURE_TYPE_CUBE_MAP},     {TYPE_TEXTURE_CUBE, TEXTURE_TYPE_CUBE_MAP},
        {TYPE_SAMPLER_2D_ARRAY, TEXTURE_TYPE_2D_ARRAY}, {TYPE_TEXTURE_2D_ARRAY, TEXTURE_TYPE_2D_ARRAY},
        {TYPE_SAMPLER_3D, TEXTURE_TYPE_3D},             {TYPE_TEXTURE_3D, TEXTURE_TYPE_3D},
        {TYPE_SAMPLER_3D_ARRAY, TEXTURE_TYPE_3D},       {TYPE_IMAGE_2D, TEXTURE_TYPE_IMAGE_2D},
        {TYPE_IMAGE_3D, TEXTURE_TYPE_IMAGE_3D},         {TYPE_SAMPLER, -1},
        {TYPE_FLOAT_VEC4, -1},                          {(Type)25, -1},
    };
    for (const auto& c : cases)
    {
        // Starts at -1, the same value the cases use for "no texture type". One comparison thus
        // checks the result on success and, on failure, that the output was left untouched.
        TextureType type = (TextureType)-1;
        EXPECT_EQ(c.m_Texture >= 0, GetTextureTypeFromUniformType(c.m_Uniform, &type)) << c.m_Uniform;
        EXPECT_EQ(c.m_Texture, (int32_t)type) << c.m_Uniform;
    }
}

// The count is the number of halvings down to 1, plus one: 1024 gives 11, and 1023 gives 10
// because halving rounds down.
TEST(TextureFormat, Mipmaps)
{
    EXPECT_EQ(11, GetMipmapCount(1024));
    EXPECT_EQ(1, GetMipmapCount(1));
    EXPECT_EQ(10, GetMipmapCount(1023));
    // The size is the side shifted right by the level and is not raised to 1: 5 >> 3 is 0. A
    // caller that needs at least one pixel has to see to that itself.
    EXPECT_EQ(0, GetMipmapSize(5, 3));
    EXPECT_EQ(2, GetMipmapSize(5, 1));
    EXPECT_EQ(256, GetMipmapSize(1024, 2));
}

TEST(BufferType, IndexRoundTrip)
{
    // Turning an index into its bit and back must give the same index for each buffer type.
    for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
        EXPECT_EQ((int32_t)i, GetBufferTypeIndex((BufferType)GetBufferTypeFromIndex(i)));
    // A mask with two bits, or a bit past the last type, has no index and gives -1.
    EXPECT_EQ(-1, GetBufferTypeIndex((BufferType)(BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT)));
    EXPECT_EQ(-1, GetBufferTypeIndex((BufferType)64));
    EXPECT_EQ(-1, GetBufferTypeFromIndex(6));
}

namespace
{
    // A context head with the given formats and features.
    struct FormatContext : GraphicsContext
    {
        // Sets one bit per format, at the position of the format's number, and takes the feature
        // word as given.
        FormatContext(std::initializer_list<TextureFormat> formats, uint32_t features)
        {
            // Cleared first, since the loop only adds bits.
            m_TextureFormatSupport = 0;
            // The constant must be 64 bits wide: format numbers go past 31, and shifting a 32-bit
            // 1 that far is undefined.
            for (TextureFormat f : formats)
                m_TextureFormatSupport |= 1ULL << f;
            m_ContextFeatures = features;
        }
    };
}

// Given the format of the source data, the function picks the best compressed format the device
// has for the texture type. If none fits, it gives the uncompressed format with the same channels.
TEST(TextureFormat, DeviceFormatForCompressedData)
{
    const uint32_t bc_arrays = 1u << CONTEXT_FEATURE_BC_ARRAY_TEXTURES;
    const uint32_t astc_arrays = 1u << CONTEXT_FEATURE_ASTC_ARRAY_TEXTURES;
    // Has both families. ETC2 must win, as PVRTC comes later in the order of preference.
    FormatContext etc2_pvrtc({TEXTURE_FORMAT_RGBA_ETC2, TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, TEXTURE_FORMAT_RGB_PVRTC_4BPPV1}, 0);
    // Shows the PVRTC condition: 64 x 32 is not square and falls back to RGBA, while 64 x 64 gets
    // PVRTC.
    FormatContext pvrtc_only({TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, TEXTURE_FORMAT_RGB_PVRTC_4BPPV1}, 0);
    // Supports many families but has array support for ASTC alone. Array and 3D textures therefore
    // skip BC: RGBA gets BC7 in 2D and ASTC 4x4 as an array.
    FormatContext desktop({TEXTURE_FORMAT_RGBA_BC7, TEXTURE_FORMAT_RGB_BC1, TEXTURE_FORMAT_R_BC4, TEXTURE_FORMAT_RG_BC5,
                           TEXTURE_FORMAT_RGBA_ASTC_4X4, TEXTURE_FORMAT_RGBA_ETC2, TEXTURE_FORMAT_RGB_ETC1, TEXTURE_FORMAT_R_ETC2,
                           TEXTURE_FORMAT_RG_ETC2},
                          astc_arrays);
    // The opposite case: with the BC array feature, BC7 is allowed for an array.
    FormatContext desktop_bc_arrays({TEXTURE_FORMAT_RGBA_BC7}, bc_arrays);
    // Supports nothing, so compressed requests show the fallback by channels: BC3 to RGBA, BC1 to
    // RGB, BC4 to luminance and BC5 to luminance with alpha.
    FormatContext bare({}, 0);

    struct Case
    {
        GraphicsContext* m_Context;
        TextureFormat    m_Format;
        uint32_t         m_Width, m_Height;
        TextureType      m_Type;
        TextureFormat    m_Expected;
    };
    const Case cases[] = {
        {&etc2_pvrtc, TEXTURE_FORMAT_RGBA_ASTC_4X4, 64, 32, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RGBA_ETC2},
        {&pvrtc_only, TEXTURE_FORMAT_RGBA_ASTC_4X4, 64, 32, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RGBA},
        {&pvrtc_only, TEXTURE_FORMAT_RGBA_ASTC_4X4, 64, 64, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1},
        {&pvrtc_only, TEXTURE_FORMAT_RGB, 32, 32, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RGB_PVRTC_4BPPV1},
        {&desktop, TEXTURE_FORMAT_RGBA, 64, 32, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RGBA_BC7},
        // BC needs its array feature for arrays; ASTC has it here.
        {&desktop, TEXTURE_FORMAT_RGBA, 64, 32, TEXTURE_TYPE_2D_ARRAY, TEXTURE_FORMAT_RGBA_ASTC_4X4},
        {&desktop, TEXTURE_FORMAT_RGB, 64, 32, TEXTURE_TYPE_3D, TEXTURE_FORMAT_RGB_ETC1},
        {&desktop, TEXTURE_FORMAT_RGB, 64, 32, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RGB_BC1},
        {&desktop, TEXTURE_FORMAT_LUMINANCE, 4, 4, TEXTURE_TYPE_2D, TEXTURE_FORMAT_R_BC4},
        {&desktop, TEXTURE_FORMAT_LUMINANCE, 4, 4, TEXTURE_TYPE_2D_ARRAY, TEXTURE_FORMAT_R_ETC2},
        {&desktop, TEXTURE_FORMAT_LUMINANCE_ALPHA, 4, 4, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RG_BC5},
        {&desktop, TEXTURE_FORMAT_LUMINANCE_ALPHA, 4, 4, TEXTURE_TYPE_2D_ARRAY, TEXTURE_FORMAT_RG_ETC2},
        {&desktop_bc_arrays, TEXTURE_FORMAT_RGBA_ASTC_8X8, 8, 8, TEXTURE_TYPE_2D_ARRAY, TEXTURE_FORMAT_RGBA_BC7},
        {&bare, TEXTURE_FORMAT_RGBA_BC3, 4, 4, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RGBA},
        {&bare, TEXTURE_FORMAT_RGB_BC1, 4, 4, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RGB},
        {&bare, TEXTURE_FORMAT_R_BC4, 4, 4, TEXTURE_TYPE_2D, TEXTURE_FORMAT_LUMINANCE},
        {&bare, TEXTURE_FORMAT_RG_BC5, 4, 4, TEXTURE_TYPE_2D, TEXTURE_FORMAT_LUMINANCE_ALPHA},
        // Other formats are returned unchanged.
        {&bare, TEXTURE_FORMAT_RGBA32F, 4, 4, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RGBA32F},
        {&bare, TEXTURE_FORMAT_DEPTH, 4, 4, TEXTURE_TYPE_2D, TEXTURE_FORMAT_DEPTH},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const Case& c = cases[i];
        // The cases have no names, so the message gives the index in the table.
        EXPECT_EQ(c.m_Expected, GetSupportedCompressionFormatForType(c.m_Context, c.m_Format, c.m_Width, c.m_Height, c.m_Type))
            << "case " << i;
    }
}

TEST(TextureFormat, SupportForType)
{
    // Both formats are supported, but only BC has its array feature. ASTC 4x4 is thus accepted for
    // 2D and refused for arrays and for 3D, which follows the array rule.
    FormatContext context({TEXTURE_FORMAT_RGBA_ASTC_4X4, TEXTURE_FORMAT_RGBA_BC7}, 1u << CONTEXT_FEATURE_BC_ARRAY_TEXTURES);
    EXPECT_TRUE(IsTextureFormatSupportedForType(&context, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RGBA_ASTC_4X4));
    EXPECT_FALSE(IsTextureFormatSupportedForType(&context, TEXTURE_TYPE_2D_ARRAY, TEXTURE_FORMAT_RGBA_ASTC_4X4));
    EXPECT_FALSE(IsTextureFormatSupportedForType(&context, TEXTURE_TYPE_3D, TEXTURE_FORMAT_RGBA_ASTC_4X4));
    EXPECT_TRUE(IsTextureFormatSupportedForType(&context, TEXTURE_TYPE_2D_ARRAY, TEXTURE_FORMAT_RGBA_BC7));
    EXPECT_FALSE(IsTextureFormatSupportedForType(&context, TEXTURE_TYPE_2D, TEXTURE_FORMAT_RGBA));
    // Numbers that name no format must read as unsupported. 63 is the highest bit of the support
    // word, the last one a shift can reach.
    EXPECT_FALSE(IsTextureFormatSupported(&context, (TextureFormat)46));
    EXPECT_FALSE(IsTextureFormatSupported(&context, (TextureFormat)63));
}

namespace
{
    // Builds a 16-byte header in which just the block width and height, bytes 4 and 5, vary.
    std::vector<uint8_t> AstcHeader(uint8_t x, uint8_t y)
    {
        std::vector<uint8_t> header = {0x13, 0xAB, 0xA1, 0x5C, x, y, 1, 64, 0, 0, 32, 0, 0, 1, 0, 0};
        return header;
    }
}

// Valid headers map their block size to a format. The failing ones differ from a good header in
// one respect each: block size, length or magic.
TEST(TextureFormat, AstcHeaders)
{
    struct Case
    {
        uint8_t       m_X, m_Y;
        TextureFormat m_Format;
    };
    const Case cases[] = {
        {4, 4, TEXTURE_FORMAT_RGBA_ASTC_4X4},   {5, 4, TEXTURE_FORMAT_RGBA_ASTC_5X4},   {6, 6, TEXTURE_FORMAT_RGBA_ASTC_6X6},
        {10, 8, TEXTURE_FORMAT_RGBA_ASTC_10X8}, {12, 12, TEXTURE_FORMAT_RGBA_ASTC_12X12},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> header = AstcHeader(c.m_X, c.m_Y);
        // Starts as a format that no case expects, so a call that returns true without writing the
        // result fails the next check.
        TextureFormat format = TEXTURE_FORMAT_RGBA;
        EXPECT_TRUE(GetAstcTextureFormat(header.data(), (uint32_t)header.size(), &format));
        EXPECT_EQ(c.m_Format, format);
    }

    // 3 x 3 is well-formed but matches no texture format, so the call fails and logs the block
    // size.
    std::vector<uint8_t> header = AstcHeader(3, 3);
    TextureFormat format = TEXTURE_FORMAT_RGBA;
    CapturedLog log;
    EXPECT_FALSE(GetAstcTextureFormat(header.data(), (uint32_t)header.size(), &format));
    EXPECT_TRUE(graphicstest::Contains(log.Text(), "Astc block size currently unsupported: 3 x 3"));

    // A header that would be accepted at full length, so the two failures below come from the
    // length and then from the first byte.
    header = AstcHeader(4, 4);
    EXPECT_FALSE(GetAstcTextureFormat(header.data(), 15, &format)); // short
    header[0] = 0x14;
    EXPECT_FALSE(GetAstcTextureFormat(header.data(), (uint32_t)header.size(), &format)); // bad magic
}

// Picks the highest supported sample count that does not exceed the request, and warns when the
// two differ.
TEST(RenderTarget, ConformSampleCount)
{
    struct Case
    {
        // Bit n of the supported mask stands for 2^n samples: 0x5 means 1 and 4, so a request for
        // 8 gives 4 and a request for 3 gives 1.
        uint32_t m_Requested, m_Supported, m_Result;
        bool     m_Warns;
    };
    const Case cases[] = {
        {3, 0x5, 1, true},  // 2 is not supported, 4 exceeds the request
        {4, 0x5, 4, false},
        {8, 0x5, 4, true},
        {0, 0x0, 1, false}, // below 2 counts as 1
        {1, 0xF, 1, false},
        {16, 0x1F, 16, false},
    };
    for (const Case& c : cases)
    {
        CapturedLog log;
        EXPECT_EQ(c.m_Result, ConformRenderTargetSampleCount(c.m_Requested, c.m_Supported, "OpenGL"));
        std::string out = log.Text();
        char expected[128];
        // The message states the request after it has been raised to at least 1. A request of 0
        // therefore equals its result and needs no warning, even with an empty mask.
        snprintf(expected, sizeof(expected), "OpenGL render target requested sample_count %u, using supported sample_count %u.",
                 c.m_Requested < 2 ? 1 : c.m_Requested, c.m_Result);
        // Compares both ways, so a case without a warning also fails if the text turns up.
        EXPECT_EQ(c.m_Warns, out.find(expected) != std::string::npos) << c.m_Requested << ": " << out;
    }
}

// Checks the state as two raw 64-bit words, which fixes the position of every field: moving or
// resizing one fails here even if the code still compiles.
TEST(PipelineState, DefaultWords)
{
    PipelineState state = GetDefaultPipelineState();
    uint64_t words[2];
    // Both memcpy directions of thought rest on this: with another size the copy would miss fields
    // or read past the state.
    static_assert(sizeof(state) == sizeof(words), "two words");
    memcpy(words, &state, sizeof(words));
    EXPECT_EQ(0x003FFFF80380023FULL, words[0]);
    EXPECT_EQ(0x00800000ULL, words[1]);

    // BLEND is bit 62 of the first word and one bit wide. The value 3 must not spill into bit 63,
    // as the comparison below confirms.
    SetPipelineStateValue(state, STATE_BLEND, 3); // bit 0 only
    SetPipelineStateValue(state, STATE_SCISSOR_TEST, 1);
    memcpy(words, &state, sizeof(words));
    EXPECT_EQ(0x003FFFF80380023FULL | (1ULL << 62) | (1ULL << 13), words[0]);
    // Clearing BLEND must reset bit 62 and leave SCISSOR_TEST at bit 13 set.
    SetPipelineStateValue(state, STATE_BLEND, 0);
    SetPipelineStateValue(state, STATE_CULL_FACE, 1);
    SetPipelineStateValue(state, STATE_POLYGON_OFFSET_FILL, 1);
    memcpy(words, &state, sizeof(words));
    EXPECT_EQ(0x003FFFF80380023FULL | (1ULL << 13), words[0]);
    // Culling and polygon offset are bits 22 and 26 of the second word, added to the default bit
    // 23, which must survive.
    EXPECT_EQ(0x00800000ULL | (1ULL << 22) | (1ULL << 26), words[1]);
}

// The alpha test states exist in the enum but have no field in the pipeline state, so setting them
// asserts instead of being ignored.
TEST(PipelineStateDeathTest, UnsupportedStates)
{
    PipelineState state = GetDefaultPipelineState();
    EXPECT_DEATH(SetPipelineStateValue(state, STATE_ALPHA_TEST, 1), AssertRegex("0 && \"EnableState: State not supported\""));
    EXPECT_DEATH(SetPipelineStateValue(state, STATE_ALPHA_TEST_SUPPORTED, 1), AssertRegex("0 && \"EnableState: State not supported\""));
}
