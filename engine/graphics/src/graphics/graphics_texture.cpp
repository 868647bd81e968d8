// Texture formats, sizes and the pending asynchronous uploads; the main thread queues uploads,
// the upload job finishes them under the asset mutex.

#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"

#include "dlib/dm_assert.h"
#include "dlib/enum_names.h"
#include "dlib/log.h"
#include "image/image.h"

#include <algorithm>

// Answers what a texture format is (its name, its size in bytes, whether the device takes it),
// keeps the table that turns asset handles into texture and render-target records, checks
// render-target requests before handing them to the adapter through g_functions, and pools the
// parameters of pending asynchronous uploads. Format questions run off one static table and bit
// masks held in the context. Handle lookups go through GetAssetFromContainer while a
// ScopedAssetLock is held, and InsertAsset and ReleaseAsset change the same table under that lock.
// The upload pool has its own mutex; its users push an entry, copy it out by index, then return
// the index.
#define GRAPHICS_LOG_DOMAIN "GRAPHICS"

namespace dmGraphics
{
    // -- Format table --

    struct FormatInfo
    {
        const char* m_Literal;     // null: unnamed
        uint8_t     m_BitsPerPixel; // uncompressed formats
        uint8_t     m_BlockWidth;   // block formats; 0 otherwise
        uint8_t     m_BlockHeight;
        uint8_t     m_BlockBytes;
    };

    // The name is only turned into text for m_Literal; it does not tie the entry to the enumerator
    // of that name.
    #define FORMAT(name, bpp) {#name, bpp, 0, 0, 0}
    // Leaves the bits per pixel at 0. The non-zero block width is what sends
    // GetTextureFormatDataSize down its block path.
    #define BLOCK(name, w, h, bytes) {#name, 0, w, h, bytes}

    // Indexed directly by the enum value, so the entries must stand in the same order as
    // TextureFormat; an enumerator inserted in the middle needs its row at the same place or every
    // later format reads a neighbour's numbers. The PVRTC rows carry neither bits nor blocks
    // because their size has minimum dimensions that GetTextureFormatDataSize works out
    // separately.
    static const FormatInfo g_Formats[TEXTURE_FORMAT_COUNT] = {
        FORMAT(TEXTURE_FORMAT_LUMINANCE, 8),
        FORMAT(TEXTURE_FORMAT_LUMINANCE_ALPHA, 16),
        FORMAT(TEXTURE_FORMAT_RGB, 24),
        FORMAT(TEXTURE_FORMAT_RGBA, 32),
        FORMAT(TEXTURE_FORMAT_RGB_16BPP, 16),
        FORMAT(TEXTURE_FORMAT_RGBA_16BPP, 16),
        FORMAT(TEXTURE_FORMAT_DEPTH, 24),
        FORMAT(TEXTURE_FORMAT_STENCIL, 8),
        FORMAT(TEXTURE_FORMAT_RGB_PVRTC_2BPPV1, 0),
        FORMAT(TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, 0),
        FORMAT(TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1, 0),
        FORMAT(TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, 0),
        BLOCK(TEXTURE_FORMAT_RGB_ETC1, 4, 4, 8),
        {0, 0, 4, 4, 8},   // R ETC2
        {0, 0, 4, 4, 16},  // RG ETC2
        BLOCK(TEXTURE_FORMAT_RGBA_ETC2, 4, 4, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_4X4, 4, 4, 16),
        BLOCK(TEXTURE_FORMAT_RGB_BC1, 4, 4, 8),
        BLOCK(TEXTURE_FORMAT_RGBA_BC3, 4, 4, 16),
        BLOCK(TEXTURE_FORMAT_R_BC4, 4, 4, 8),
        BLOCK(TEXTURE_FORMAT_RG_BC5, 4, 4, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_BC7, 4, 4, 16),
        FORMAT(TEXTURE_FORMAT_RGB16F, 48),
        FORMAT(TEXTURE_FORMAT_RGB32F, 96),
        FORMAT(TEXTURE_FORMAT_RGBA16F, 64),
        FORMAT(TEXTURE_FORMAT_RGBA32F, 128),
        FORMAT(TEXTURE_FORMAT_R16F, 16),
        FORMAT(TEXTURE_FORMAT_RG16F, 32),
        FORMAT(TEXTURE_FORMAT_R32F, 32),
        FORMAT(TEXTURE_FORMAT_RG32F, 64),
        FORMAT(TEXTURE_FORMAT_RGBA32UI, 128),
        {0, 32, 0, 0, 0},  // BGRA8U
        {0, 32, 0, 0, 0},  // R32UI
        {0, 0, 5, 4, 16},  // ASTC 5x4
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_5X5, 5, 5, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_6X5, 6, 5, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_6X6, 6, 6, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_8X5, 8, 5, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_8X6, 8, 6, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_8X8, 8, 8, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_10X5, 10, 5, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_10X6, 10, 6, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_10X8, 10, 8, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_10X10, 10, 10, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_12X10, 12, 10, 16),
        BLOCK(TEXTURE_FORMAT_RGBA_ASTC_12X12, 12, 12, 16),
    };

    #undef FORMAT
    #undef BLOCK

    // Guards both the index into g_Formats and the shift in HasFormat against values outside the
    // enum.
    static bool IsValidFormat(TextureFormat format)
    {
        return format >= 0 && format < TEXTURE_FORMAT_COUNT;
    }

    bool IsTextureFormatCompressed(TextureFormat format)
    {
        // Relies on enum order: the compressed formats form two runs, one from PVRTC through BC7,
        // which also holds ASTC 4x4, and one for the remaining ASTC sizes. A compressed format
        // added outside these runs would count as uncompressed.
        return (format >= TEXTURE_FORMAT_RGB_PVRTC_2BPPV1 && format <= TEXTURE_FORMAT_RGBA_BC7) ||
               (format >= TEXTURE_FORMAT_RGBA_ASTC_5X4 && format <= TEXTURE_FORMAT_RGBA_ASTC_12X12);
    }

    // Meant for uncompressed formats; a compressed one trips the second assert, since its table
    // entry has no bits per pixel. Use GetTextureFormatDataSize when the format may be either
    // kind.
    uint32_t GetTextureFormatBitsPerPixel(TextureFormat format)
    {
        dmAssertMsg(IsValidFormat(format), "false && \"Unknown texture format\"");
        dmAssertMsg(!IsTextureFormatCompressed(format), "false && \"GetTextureFormatBitsPerPixel called with a compressed format\"");
        return g_Formats[format].m_BitsPerPixel;
    }

    // Adding 3 and clearing the two low bits gives the next multiple of 4: 5 becomes 8, 8 stays 8
    // and 0 stays 0.
    static uint32_t RoundUp4(uint32_t value)
    {
        return (value + 3) & ~3u;
    }

    static uint32_t Max(uint32_t a, uint32_t b)
    {
        return a > b ? a : b;
    }

    // Bytes for one image of the given size, without mipmaps or layers. There are three routes:
    // PVRTC with its minimum size, block formats counted in whole blocks, and plain formats by
    // bits per pixel. The products are taken in 64 bits, since 65536 x 65536 pixels would already
    // wrap 32 bits.
    uint64_t GetTextureFormatDataSize(TextureFormat format, uint32_t width, uint32_t height)
    {
        dmAssertMsg(IsValidFormat(format), "format <= TEXTURE_FORMAT_COUNT");
        // At 2 bits per pixel four pixels share a byte, hence the division by 4. The minimum of 16
        // x 8 pixels makes 32 bytes the smallest result: an 8 x 8 image counts as 16 x 8, and 128
        // / 4 = 32.
        if (format == TEXTURE_FORMAT_RGB_PVRTC_2BPPV1 || format == TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1)
            return (uint64_t)Max(RoundUp4(width), 16) * Max(RoundUp4(height), 8) / 4;
        // At 4 bits per pixel two pixels share a byte. The minimum is 8 x 8 here, so a 4 x 4 image
        // also takes 64 / 2 = 32 bytes.
        if (format == TEXTURE_FORMAT_RGB_PVRTC_4BPPV1 || format == TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1)
            return (uint64_t)Max(RoundUp4(width), 8) * Max(RoundUp4(height), 8) / 2;
        const FormatInfo& info = g_Formats[format];
        if (info.m_BlockWidth)
        {
            // Partly covered blocks are stored whole, so both counts round up. A 10 x 10 BC1 image
            // has (10 + 3) / 4 = 3 blocks each way, and 3 * 3 * 8 = 72 bytes. A zero width or
            // height gives 0.
            uint64_t blocks_x = ((uint64_t)width + info.m_BlockWidth - 1) / info.m_BlockWidth;
            uint64_t blocks_y = ((uint64_t)height + info.m_BlockHeight - 1) / info.m_BlockHeight;
            return blocks_x * blocks_y * info.m_BlockBytes;
        }
        // The uncompressed entries are whole bytes per pixel, so the division loses nothing: 5 x 3
        // RGB is 15 * 24 / 8 = 45 bytes.
        return (uint64_t)width * height * info.m_BitsPerPixel / 8;
    }

    // Unlike the size functions this accepts out-of-range values. They get the same fallback text
    // as formats whose table entry has no name, such as the R and RG ETC2 rows.
    const char* GetTextureFormatLiteral(TextureFormat format)
    {
        if (IsValidFormat(format) && g_Formats[format].m_Literal)
            return g_Formats[format].m_Literal;
        return "<unknown dmGraphics::TextureFormat>";
    }

    const char* GetTextureTypeLiteral(TextureType type)
    {
        switch (type)
        {
        case TEXTURE_TYPE_2D:       return "TEXTURE_TYPE_2D";
        case TEXTURE_TYPE_2D_ARRAY: return "TEXTURE_TYPE_2D_ARRAY";
        case TEXTURE_TYPE_CUBE_MAP: return "TEXTURE_TYPE_CUBE_MAP";
        case TEXTURE_TYPE_IMAGE_2D: return "TEXTURE_TYPE_IMAGE_2D";
        default:                    return "<unknown dmGraphics::TextureType>";
        }
    }

    // Maps a shader uniform type to the texture type it binds. Sampler and separate-texture
    // variants of one shape give the same result. On false, out_type is left as it was, so the
    // caller must test the return value before using it.
    bool GetTextureTypeFromUniformType(Type type, TextureType* out_type)
    {
        switch (type)
        {
        case TYPE_SAMPLER_2D:
        case TYPE_TEXTURE_2D:       *out_type = TEXTURE_TYPE_2D; return true;
        case TYPE_SAMPLER_2D_ARRAY:
        case TYPE_TEXTURE_2D_ARRAY: *out_type = TEXTURE_TYPE_2D_ARRAY; return true;
        case TYPE_SAMPLER_CUBE:
        case TYPE_TEXTURE_CUBE:     *out_type = TEXTURE_TYPE_CUBE_MAP; return true;
        // The 3D array sampler shares the plain 3D texture type.
        case TYPE_SAMPLER_3D:
        case TYPE_TEXTURE_3D:
        case TYPE_SAMPLER_3D_ARRAY: *out_type = TEXTURE_TYPE_3D; return true;
        case TYPE_IMAGE_2D:         *out_type = TEXTURE_TYPE_IMAGE_2D; return true;
        case TYPE_IMAGE_3D:         *out_type = TEXTURE_TYPE_IMAGE_3D; return true;
        default:                    return false;
        }
    }

    const char* GetAssetTypeLiteral(AssetType type)
    {
        switch (type)
        {
        case ASSET_TYPE_NONE:          return "ASSET_TYPE_NONE";
        case ASSET_TYPE_TEXTURE:       return "ASSET_TYPE_TEXTURE";
        case ASSET_TYPE_RENDER_TARGET: return "ASSET_TYPE_RENDER_TARGET";
        default:                       return "<unknown dmGraphics::AssetType>";
        }
    }

    const char* GetBufferTypeLiteral(BufferType type)
    {
        switch (type)
        {
        case BUFFER_TYPE_COLOR0_BIT:  return "BUFFER_TYPE_COLOR0_BIT";
        case BUFFER_TYPE_COLOR1_BIT:  return "BUFFER_TYPE_COLOR1_BIT";
        case BUFFER_TYPE_COLOR2_BIT:  return "BUFFER_TYPE_COLOR2_BIT";
        case BUFFER_TYPE_COLOR3_BIT:  return "BUFFER_TYPE_COLOR3_BIT";
        case BUFFER_TYPE_DEPTH_BIT:   return "BUFFER_TYPE_DEPTH_BIT";
        case BUFFER_TYPE_STENCIL_BIT: return "BUFFER_TYPE_STENCIL_BIT";
        default:                      return "<unknown dmGraphics::BufferType>";
        }
    }

    // Gives the bit number of a single buffer flag. The comparison is for equality, so a
    // combination such as colour 0 together with depth matches no bit and gives -1, as does 0.
    int32_t GetBufferTypeIndex(BufferType type)
    {
        for (uint32_t i = 0; i < MAX_BUFFER_TYPE_COUNT; ++i)
        {
            if ((uint32_t)type == (1u << i))
                return (int32_t)i;
        }
        return -1;
    }

    // The inverse of GetBufferTypeIndex: index 2 gives the flag 1 << 2 = 4. An index past the last
    // buffer type gives -1, which callers must test before treating the result as a flag.
    int32_t GetBufferTypeFromIndex(uint32_t index)
    {
        return index < MAX_BUFFER_TYPE_COUNT ? (int32_t)(1u << index) : -1;
    }

    uint16_t GetMipmapSize(uint16_t size, uint8_t level)
    {
        // The level can be as high as 255, and a shift by the width of int or more is undefined,
        // so levels from 16 on are answered directly. No 16-bit size has bits left by then. The
        // result does not stop at 1: size 5 gives 5, 2, 1 and then 0.
        return level >= 16 ? 0 : (uint16_t)(size >> level);
    }

    // Counts the halvings until the size reaches 0, which is the length of the chain down to 1.
    // Size 5 goes 5, 2, 1 and gives 3; 256 gives 9; 0 gives 0.
    uint8_t GetMipmapCount(uint16_t size)
    {
        uint8_t count = 0;
        for (; size; size >>= 1)
            ++count;
        return count;
    }

    // Bit n of the context's support mask stands for the format with enum value n. The 64-bit
    // constant matters, since the table has more than 32 formats; the range test runs first so the
    // shift stays defined.
    static bool HasFormat(HContext context, TextureFormat format)
    {
        return IsValidFormat(format) && (context->m_TextureFormatSupport & (1ULL << format)) != 0;
    }

    bool IsTextureFormatSupported(HContext context, TextureFormat format)
    {
        return HasFormat(context, format);
    }

    // The 4x4 format sits in the enum's first compressed run, apart from the other ASTC sizes, so
    // it is tested on its own.
    static bool IsAstc(TextureFormat format)
    {
        return format == TEXTURE_FORMAT_RGBA_ASTC_4X4 ||
               (format >= TEXTURE_FORMAT_RGBA_ASTC_5X4 && format <= TEXTURE_FORMAT_RGBA_ASTC_12X12);
    }

    // Depends on BC1 through BC7 being consecutive in the enum.
    static bool IsBc(TextureFormat format)
    {
        return format >= TEXTURE_FORMAT_RGB_BC1 && format <= TEXTURE_FORMAT_RGBA_BC7;
    }

    // 3D textures count as arrays here, so the array feature bits also decide whether they may use
    // ASTC or BC.
    static bool IsArrayType(TextureType type)
    {
        return type == TEXTURE_TYPE_2D_ARRAY || type == TEXTURE_TYPE_3D;
    }

    static bool HasFeature(HContext context, ContextFeature feature)
    {
        return (context->m_ContextFeatures & (1u << feature)) != 0;
    }

    // Narrows IsTextureFormatSupported by texture type. A device can take a format for 2D textures
    // yet lack it for arrays, so ASTC and BC need their feature bit as well as their format bit
    // when the type is layered. Other formats depend on the format bit alone.
    bool IsTextureFormatSupportedForType(HContext context, TextureType type, TextureFormat format)
    {
        if (IsArrayType(type))
        {
            if (IsAstc(format) && !HasFeature(context, CONTEXT_FEATURE_ASTC_ARRAY_TEXTURES))
                return false;
            if (IsBc(format) && !HasFeature(context, CONTEXT_FEATURE_BC_ARRAY_TEXTURES))
                return false;
        }
        return HasFormat(context, format);
    }

    // Picks the format a texture should be turned into on this device. The requested format
    // selects a family by its channels, and the first candidate the device offers in that family's
    // order wins. For example, an RGBA request for a 2D texture on a device with ASTC 4x4 and ETC2
    // but no BC7 gives ASTC 4x4.
    TextureFormat GetSupportedCompressionFormatForType(HContext context, TextureFormat format, uint32_t width, uint32_t height, TextureType type)
    {
        const bool array = IsArrayType(type);
        const bool square = width == height;
        const bool bc_allowed = !array || HasFeature(context, CONTEXT_FEATURE_BC_ARRAY_TEXTURES);
        const bool astc_allowed = !array || HasFeature(context, CONTEXT_FEATURE_ASTC_ARRAY_TEXTURES);

        switch (format)
        {
        case TEXTURE_FORMAT_RGBA:
        case TEXTURE_FORMAT_RGBA_16BPP:
        case TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1:
        case TEXTURE_FORMAT_RGBA_ETC2:
        case TEXTURE_FORMAT_RGBA_ASTC_4X4:
        case TEXTURE_FORMAT_RGBA_BC3:
        case TEXTURE_FORMAT_RGBA_BC7:
        case TEXTURE_FORMAT_RGBA32UI:
        case TEXTURE_FORMAT_RGBA_ASTC_5X4:
        case TEXTURE_FORMAT_RGBA_ASTC_5X5:
        case TEXTURE_FORMAT_RGBA_ASTC_6X5:
        case TEXTURE_FORMAT_RGBA_ASTC_6X6:
        case TEXTURE_FORMAT_RGBA_ASTC_8X5:
        case TEXTURE_FORMAT_RGBA_ASTC_8X6:
        case TEXTURE_FORMAT_RGBA_ASTC_8X8:
        case TEXTURE_FORMAT_RGBA_ASTC_10X5:
        case TEXTURE_FORMAT_RGBA_ASTC_10X6:
        case TEXTURE_FORMAT_RGBA_ASTC_10X8:
        case TEXTURE_FORMAT_RGBA_ASTC_10X10:
        case TEXTURE_FORMAT_RGBA_ASTC_12X10:
        case TEXTURE_FORMAT_RGBA_ASTC_12X12:
            if (bc_allowed && HasFormat(context, TEXTURE_FORMAT_RGBA_BC7))
                return TEXTURE_FORMAT_RGBA_BC7;
            if (astc_allowed && HasFormat(context, TEXTURE_FORMAT_RGBA_ASTC_4X4))
                return TEXTURE_FORMAT_RGBA_ASTC_4X4;
            if (HasFormat(context, TEXTURE_FORMAT_RGBA_ETC2))
                return TEXTURE_FORMAT_RGBA_ETC2;
            // PVRTC is considered only when width equals height; a 512 x 256 image passes over it
            // even if the device has the format.
            if (square && HasFormat(context, TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1))
                return TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1;
            return HasFormat(context, format) ? format : TEXTURE_FORMAT_RGBA;

        case TEXTURE_FORMAT_RGB:
        case TEXTURE_FORMAT_RGB_16BPP:
        case TEXTURE_FORMAT_RGB_PVRTC_4BPPV1:
        case TEXTURE_FORMAT_RGB_ETC1:
        case TEXTURE_FORMAT_RGB_BC1:
            if (bc_allowed && HasFormat(context, TEXTURE_FORMAT_RGB_BC1))
                return TEXTURE_FORMAT_RGB_BC1;
            if (HasFormat(context, TEXTURE_FORMAT_RGB_ETC1))
                return TEXTURE_FORMAT_RGB_ETC1;
            if (square && HasFormat(context, TEXTURE_FORMAT_RGB_PVRTC_4BPPV1))
                return TEXTURE_FORMAT_RGB_PVRTC_4BPPV1;
            return HasFormat(context, format) ? format : TEXTURE_FORMAT_RGB;

        case TEXTURE_FORMAT_LUMINANCE:
        case TEXTURE_FORMAT_R_BC4:
            if (bc_allowed && HasFormat(context, TEXTURE_FORMAT_R_BC4))
                return TEXTURE_FORMAT_R_BC4;
            if (HasFormat(context, TEXTURE_FORMAT_R_ETC2))
                return TEXTURE_FORMAT_R_ETC2;
            return HasFormat(context, format) ? format : TEXTURE_FORMAT_LUMINANCE;

        case TEXTURE_FORMAT_LUMINANCE_ALPHA:
        case TEXTURE_FORMAT_RG_BC5:
            if (bc_allowed && HasFormat(context, TEXTURE_FORMAT_RG_BC5))
                return TEXTURE_FORMAT_RG_BC5;
            if (HasFormat(context, TEXTURE_FORMAT_RG_ETC2))
                return TEXTURE_FORMAT_RG_ETC2;
            return HasFormat(context, format) ? format : TEXTURE_FORMAT_LUMINANCE_ALPHA;

        // Formats outside the four families, such as the float ones, come back unchanged and
        // without a support check.
        default:
            return format;
        }
    }

    // Reads the block size from ASTC file data and finds the matching format. Returns false both
    // when the size cannot be read and when no format has that block size; out_format is written
    // only on success.
    bool GetAstcTextureFormat(const void* data, uint32_t data_size, TextureFormat* out_format)
    {
        uint32_t x, y, z;
        if (!dmImage::GetAstcBlockSize(data, data_size, &x, &y, &z))
            return false;

        static const struct { uint8_t m_X, m_Y; TextureFormat m_Format; } blocks[] = {
            {4, 4, TEXTURE_FORMAT_RGBA_ASTC_4X4},     {5, 4, TEXTURE_FORMAT_RGBA_ASTC_5X4},
            {5, 5, TEXTURE_FORMAT_RGBA_ASTC_5X5},     {6, 5, TEXTURE_FORMAT_RGBA_ASTC_6X5},
            {6, 6, TEXTURE_FORMAT_RGBA_ASTC_6X6},     {8, 5, TEXTURE_FORMAT_RGBA_ASTC_8X5},
            {8, 6, TEXTURE_FORMAT_RGBA_ASTC_8X6},     {8, 8, TEXTURE_FORMAT_RGBA_ASTC_8X8},
            {10, 5, TEXTURE_FORMAT_RGBA_ASTC_10X5},   {10, 6, TEXTURE_FORMAT_RGBA_ASTC_10X6},
            {10, 8, TEXTURE_FORMAT_RGBA_ASTC_10X8},   {10, 10, TEXTURE_FORMAT_RGBA_ASTC_10X10},
            {12, 10, TEXTURE_FORMAT_RGBA_ASTC_12X10}, {12, 12, TEXTURE_FORMAT_RGBA_ASTC_12X12},
        };
        for (const auto& block : blocks)
        {
            if (block.m_X == x && block.m_Y == y)
            {
                *out_format = block.m_Format;
                return true;
            }
        }
        // Reached when the block size was read but is not in the list, so the log names the size;
        // a failed read returns earlier without a message.
        LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Astc block size currently unsupported: %u x %u", x, y);
        return false;
    }

    static const dmEnumName TEXTURE_RESULT_NAMES[] = {
        DM_ENUM_NAME(TEXTURE_RESULT_OK),
        DM_ENUM_NAME(TEXTURE_RESULT_INVALID_HANDLE),
        DM_ENUM_NAME(TEXTURE_RESULT_SIZE_NOT_SUPPORTED),
        DM_ENUM_NAME(TEXTURE_RESULT_FORMAT_NOT_SUPPORTED),
        DM_ENUM_NAME(TEXTURE_RESULT_DATA_TOO_SHORT),
    };

    const char* TextureResultToString(TextureResult result)
    {
        // The last argument is the text for a value with no entry in the table.
        return dmEnumNameOf(TEXTURE_RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // -- Parameter records --

    TextureCreationParams::TextureCreationParams()
    : m_Type(TEXTURE_TYPE_2D)
    , m_Width(0)
    , m_Height(0)
    , m_Depth(1)
    , m_OriginalWidth(0)
    , m_OriginalHeight(0)
    , m_OriginalDepth(1)
    , m_LayerCount(1)
    , m_MipMapCount(1)
    , m_UsageHintBits(TEXTURE_USAGE_FLAG_SAMPLE)
    {
    }

    // An update description with no data and zero extent, so the caller has to fill in at least
    // the size. Depth and layer count start at 0 here, while TextureCreationParams starts them at
    // 1.
    TextureParams::TextureParams()
    : m_Data(0)
    , m_DataSize(0)
    , m_Format(TEXTURE_FORMAT_RGBA)
    , m_MinFilter(TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
    , m_MagFilter(TEXTURE_FILTER_LINEAR)
    , m_UWrap(TEXTURE_WRAP_CLAMP_TO_EDGE)
    , m_VWrap(TEXTURE_WRAP_CLAMP_TO_EDGE)
    , m_WWrap(TEXTURE_WRAP_CLAMP_TO_EDGE)
    , m_X(0)
    , m_Y(0)
    , m_Z(0)
    , m_Slice(0)
    , m_Width(0)
    , m_Height(0)
    , m_Depth(0)
    , m_LayerCount(0)
    , m_MipMap(0)
    , m_SubUpdate(0)
    {
    }

    // The empty parentheses zero the load and store operations and the clear values, so no
    // attachment starts with indeterminate settings. The separate depth and stencil textures start
    // as null.
    RenderTargetCreationParams::RenderTargetCreationParams()
    : m_SampleCount(1)
    , m_TextureType(TEXTURE_TYPE_2D)
    , m_ColorBufferLoadOps()
    , m_ColorBufferStoreOps()
    , m_ColorBufferClearValue()
    , m_DepthClearValue(0.0f)
    , m_StencilClearValue(0)
    , m_DepthTexture(0)
    , m_StencilTexture(0)
    {
    }

    // -- Asset handles --

    ScopedAssetLock::ScopedAssetLock(HContext context)
    : m_Mutex(context->m_AssetHandleContainerMutex)
    {
        // A context without the mutex runs unlocked; the destructor makes the same test, so lock
        // and unlock stay paired.
        if (m_Mutex)
            dmMutex::Lock(m_Mutex);
    }

    ScopedAssetLock::~ScopedAssetLock()
    {
        if (m_Mutex)
            dmMutex::Unlock(m_Mutex);
    }

    // Turns a handle into its record, or null if it is zero, out of range, of another type or not
    // in the table. It takes no lock itself: the caller must hold a ScopedAssetLock, and keep it
    // for as long as it uses the record, because another thread could release the asset.
    void* GetAssetFromContainer(HContext context, HAssetHandle asset_handle, AssetType asset_type)
    {
        if (asset_handle == 0 || asset_handle > MAX_ASSET_HANDLE_VALUE || GetAssetType(asset_handle) != asset_type)
            return 0;
        // The cast drops the asset type kept in the upper part of the handle and leaves the
        // container's own 32-bit handle.
        const uint32_t opaque = (uint32_t)asset_handle;
        if (opaque == 0 || opaque == INVALID_OPAQUE_HANDLE)
            return 0;
        // The low 16 bits are the slot. Both bounds are tested because the container and the slot
        // types are separate arrays.
        const uint32_t index = opaque & 0xFFFF;
        if (index >= context->m_AssetHandleContainer.Capacity() || index >= context->m_AssetTypes.Size())
            return 0;
        // Textures and render targets share the table: the slot's own type
        // must match the handle's.
        if (context->m_AssetTypes[index] != (uint8_t)asset_type)
            return 0;
        // Takes the whole 32-bit handle rather than just the slot, so the container sees its upper
        // 16 bits too.
        return context->m_AssetHandleContainer.Get(opaque);
    }

    static const uint32_t ASSET_TABLE_GROWTH = 8;
    // Slot indices are 16 bits; the container holds at most 0xFFFF slots.
    static const uint32_t MAX_ASSET_TABLE_CAPACITY = 0xFFFF;

    // Stores a record and returns a handle that carries its type. Returns 0 when the table cannot
    // grow, in which case the record has not been stored and remains the caller's to dispose of.
    HAssetHandle InsertAsset(HContext context, void* record, AssetType type)
    {
        ScopedAssetLock lock(context);
        dmOpaqueHandleContainer<void>& container = context->m_AssetHandleContainer;
        if (container.Full())
        {
            // Growth goes in steps of 8, so the last capacity reached from an empty table is
            // 65528: 65528 + 8 = 65536 exceeds 0xFFFF and the insert fails.
            if (container.Capacity() + ASSET_TABLE_GROWTH > MAX_ASSET_TABLE_CAPACITY)
            {
                LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                            "The asset could not be created since the asset table is full (%u).", container.Capacity());
                return 0;
            }
            container.Allocate(ASSET_TABLE_GROWTH);
            // Doubled, so the slot types are not copied on every growth.
            dmArray<uint8_t>& types = context->m_AssetTypes;
            // With steps of 8 the array's capacity goes 8, 16, 32, 64 while the container goes 8,
            // 16, 24, 32, 40, so the growths to 32 and to 48 reallocate nothing. The upper bound
            // keeps the doubling within the slot range.
            if (types.Capacity() < container.Capacity())
                types.SetCapacity(std::min(std::max(types.Capacity() * 2, container.Capacity()), MAX_ASSET_TABLE_CAPACITY));
            // The size follows the container exactly, even when the capacity is larger, so every
            // slot that Put can hand out has a type entry to write to.
            types.SetSize(container.Capacity());
        }
        HOpaqueHandle opaque = container.Put(record);
        // Written under the same lock as Put, so no lookup under the lock can see the new record
        // with the type of the slot's former owner.
        context->m_AssetTypes[opaque & 0xFFFF] = (uint8_t)type;
        return MakeAssetHandle(opaque, type);
    }

    void ReleaseAsset(HContext context, HAssetHandle asset_handle)
    {
        ScopedAssetLock lock(context);
        // The cast strips the type from the handle. The slot's entry in m_AssetTypes stays as it
        // was until InsertAsset reuses the slot.
        context->m_AssetHandleContainer.Release((HOpaqueHandle)asset_handle);
    }

    // The answer describes the moment of the call, since the lock is gone on return. Code that
    // needs the record itself should look it up and use it under a single lock.
    bool IsAssetHandleValid(HContext context, HAssetHandle asset_handle)
    {
        if (asset_handle == 0)
            return false;
        const AssetType type = GetAssetType(asset_handle);
        // The type comes from the handle's own bits, so other values are turned away before the
        // lookup.
        if (type != ASSET_TYPE_TEXTURE && type != ASSET_TYPE_RENDER_TARGET)
            return false;
        ScopedAssetLock lock(context);
        return GetAssetFromContainer(context, asset_handle, type) != 0;
    }

    // Reads a field of a live record under the asset lock; 0 for an
    // invalid handle.
    template <typename Record, typename Result, typename Reader>
    static Result ReadAsset(HContext context, HAssetHandle handle, AssetType type, Reader reader)
    {
        // Held across both the lookup and the reader call, so the record cannot be released
        // between the two. The reader should just fetch a value and return.
        ScopedAssetLock lock(context);
        Record* record = (Record*)GetAssetFromContainer(context, handle, type);
        return record ? reader(record) : Result(0);
    }

    // Defines one public getter as a ReadAsset call. The lambda captures nothing and sees the
    // record as tex, the name each expression below must use.
    #define TEXTURE_GETTER(result_type, name, expression)                                              \
        result_type name(HContext context, HTexture texture)                                          \
        {                                                                                              \
            return ReadAsset<Texture, result_type>(context, texture, ASSET_TYPE_TEXTURE,               \
                                                   [](Texture* tex) { return (result_type)(expression); }); \
        }

    // An invalid handle gives 0 converted to the result type, which a caller cannot tell from a
    // real 0. The handle count is capped before it is narrowed to 8 bits: 300 gives 255, where a
    // plain cast would wrap to 44.
    TEXTURE_GETTER(TextureType, GetTextureType, tex->m_Type)
    TEXTURE_GETTER(uint16_t, GetTextureWidth, tex->m_Width)
    TEXTURE_GETTER(uint16_t, GetTextureHeight, tex->m_Height)
    TEXTURE_GETTER(uint16_t, GetTextureDepth, tex->m_Depth)
    TEXTURE_GETTER(uint16_t, GetOriginalTextureWidth, tex->m_OriginalWidth)
    TEXTURE_GETTER(uint16_t, GetOriginalTextureHeight, tex->m_OriginalHeight)
    TEXTURE_GETTER(uint8_t, GetTextureMipmapCount, tex->m_MipMapCount)
    TEXTURE_GETTER(uint8_t, GetTextureUsageHintFlags, tex->m_UsageHintFlags)
    TEXTURE_GETTER(uint32_t, GetTextureResourceSize, tex->m_ResourceSize)
    TEXTURE_GETTER(uint8_t, GetNumTextureHandles, tex->m_NumTextureIds > 255 ? 255 : tex->m_NumTextureIds)
    TEXTURE_GETTER(uint32_t, GetTextureStatusFlags, tex->m_DataState.load() ? TEXTURE_STATUS_DATA_PENDING : TEXTURE_STATUS_OK)

    #undef TEXTURE_GETTER

    uint8_t GetTexturePageCount(HTexture texture)
    {
        // There is no context parameter, so the handle is looked up in the installed context.
        HContext context = GetInstalledContext();
        return ReadAsset<Texture, uint8_t>(context, texture, ASSET_TYPE_TEXTURE,
                                           [](Texture* tex) { return tex->m_PageCount; });
    }

    // Finds the texture behind one attachment. The result is 0 for an invalid target, for an
    // attachment the target lacks, and for a buffer type that is neither depth, stencil nor a
    // single colour flag.
    HTexture GetRenderTargetTexture(HContext context, HRenderTarget render_target, BufferType buffer_type)
    {
        return ReadAsset<RenderTarget, HTexture>(context, render_target, ASSET_TYPE_RENDER_TARGET, [buffer_type](RenderTarget* rt) {
            // Depth and stencil may live in separate textures or share one. The separate texture
            // is preferred and the combined one is the fallback.
            if (buffer_type == BUFFER_TYPE_DEPTH_BIT)
                return rt->m_DepthAttachmentTexture ? rt->m_DepthAttachmentTexture : rt->m_DepthStencilAttachmentTexture;
            if (buffer_type == BUFFER_TYPE_STENCIL_BIT)
                return rt->m_StencilAttachmentTexture ? rt->m_StencilAttachmentTexture : rt->m_DepthStencilAttachmentTexture;
            int32_t index = GetBufferTypeIndex(buffer_type);
            if (index < 0 || index >= (int32_t)MAX_BUFFER_COLOR_ATTACHMENTS)
                return (HTexture)0;
            // When a resolve texture exists it is the one handed out, in place of the attachment
            // that is resolved into it.
            return rt->m_ColorAttachmentResolveTextures[index] ? rt->m_ColorAttachmentResolveTextures[index]
                                                               : rt->m_ColorAttachmentTextures[index];
        });
    }

    void GetRenderTargetSize(HContext context, HRenderTarget render_target, BufferType buffer_type, uint32_t& width, uint32_t& height)
    {
        // Cleared first, so the early returns for an invalid target or an unknown buffer type
        // report 0 x 0.
        width = 0;
        height = 0;
        ScopedAssetLock lock(context);
        RenderTarget* rt = (RenderTarget*)GetAssetFromContainer(context, render_target, ASSET_TYPE_RENDER_TARGET);
        if (!rt)
            return;
        const TextureParams* params = 0;
        if (buffer_type == BUFFER_TYPE_DEPTH_BIT || buffer_type == BUFFER_TYPE_STENCIL_BIT)
        {
            params = buffer_type == BUFFER_TYPE_DEPTH_BIT ? &rt->m_DepthTextureParams : &rt->m_StencilTextureParams;
            // A separate depth or stencil buffer with no size is taken as absent, and the combined
            // depth-stencil parameters are used.
            if (params->m_Width == 0 && params->m_Height == 0)
                params = &rt->m_DepthStencilTextureParams;
        }
        else
        {
            int32_t index = GetBufferTypeIndex(buffer_type);
            if (index < 0 || index >= (int32_t)MAX_BUFFER_COLOR_ATTACHMENTS)
                return;
            params = &rt->m_ColorTextureParams[index];
        }
        width = params->m_Width;
        height = params->m_Height;
    }

    // A stored count of 0 or 1 is reported as 1, so a result of 0 means the handle was invalid.
    uint32_t GetRenderTargetSampleCount(HContext context, HRenderTarget render_target)
    {
        return ReadAsset<RenderTarget, uint32_t>(context, render_target, ASSET_TYPE_RENDER_TARGET,
                                                 [](RenderTarget* rt) { return rt->m_SampleCount > 1 ? rt->m_SampleCount : 1u; });
    }

    TextureType GetRenderTargetTextureType(HContext context, HRenderTarget render_target)
    {
        return ReadAsset<RenderTarget, TextureType>(context, render_target, ASSET_TYPE_RENDER_TARGET,
                                                    [](RenderTarget* rt) { return rt->m_TextureType; });
    }

    // Picks the largest supported power of two that does not exceed the request; bit n of the mask
    // stands for 2^n samples. With a request of 8 and support for 2, 4 and 16 (mask 22), the
    // result is 4.
    uint32_t ConformRenderTargetSampleCount(uint32_t requested, uint32_t supported_mask, const char* adapter_name)
    {
        // Folds 0 into 1, so a request without multisampling does not cause the warning below.
        if (requested < 2)
            requested = 1;
        uint32_t result = 1;
        // Starts at bit 1 because a single sample is the result whatever the mask says. The test
        // for 32 comes first to keep the shift defined for very large requests.
        for (uint32_t bit = 1; bit < 32 && (1u << bit) <= requested; ++bit)
        {
            if (supported_mask & (1u << bit))
                result = 1u << bit;
        }
        // A request that is not a power of two ends up here as well: 3 becomes 2 if the device has
        // it, otherwise 1.
        if (result != requested)
        {
            LogInternal(LOG_SEVERITY_WARNING, GRAPHICS_LOG_DOMAIN,
                        "%s render target requested sample_count %u, using supported sample_count %u.",
                        adapter_name, requested, result);
        }
        return result;
    }

    // -- Render targets --

    static bool IsCubeSizeValid(const TextureParams& params, uint32_t* size)
    {
        if (params.m_Width != params.m_Height || params.m_Width == 0)
            return false;
        // The first attachment checked finds size at 0 and sets it; the ones checked after it must
        // match. The caller therefore starts size at 0 and passes the same variable each time.
        if (*size != 0 && params.m_Width != *size)
            return false;
        *size = params.m_Width;
        return true;
    }

    // Overrides whatever type and layer count the caller filled in, since a cube map has six
    // faces.
    static void MakeCubeBuffer(TextureCreationParams& creation, TextureParams& params)
    {
        creation.m_Type = TEXTURE_TYPE_CUBE_MAP;
        creation.m_LayerCount = 6;
        params.m_LayerCount = 6;
    }

    // The largest render-target size the device takes, 0 for no limit known.
    static void GetMaxRenderTargetSize(HContext context, uint32_t* max_width, uint32_t* max_height)
    {
        // An attachment is bound by both the framebuffer limit and the 2D texture limit, so the
        // smaller known one wins on each axis. Framebuffer 8192 with texture 4096 gives 4096. A
        // limit of 0 means unknown: framebuffer 0 with texture 4096 gives 4096, and framebuffer
        // 8192 with texture 0 gives 8192.
        const GraphicsContextLimits& limits = context->m_ContextLimits;
        uint32_t tex = limits.m_MaxTextureSize2D;
        *max_width = limits.m_MaxFramebufferWidth;
        *max_height = limits.m_MaxFramebufferHeight;
        if (tex && (*max_width == 0 || tex < *max_width))
            *max_width = tex;
        if (tex && (*max_height == 0 || tex < *max_height))
            *max_height = tex;
    }

    // Tests each axis on its own and logs on failure, so callers can return without a message of
    // their own. An unknown limit of 0 lets any size through.
    static bool IsRenderTargetSizeSupported(HContext context, uint32_t width, uint32_t height)
    {
        uint32_t max_width, max_height;
        GetMaxRenderTargetSize(context, &max_width, &max_height);
        if ((max_width && width > max_width) || (max_height && height > max_height))
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                        "Render target size %u x %u exceeds the device maximum of %u x %u.",
                        width, height, max_width, max_height);
            return false;
        }
        return true;
    }

    // Validates the request before the adapter sees it and returns 0 on refusal: first the texture
    // type, then the cube-map shape, then each requested buffer against the device limits.
    HRenderTarget NewRenderTarget(HContext context, uint32_t buffer_type_flags, RenderTargetCreationParams params)
    {
        if (params.m_TextureType != TEXTURE_TYPE_2D && params.m_TextureType != TEXTURE_TYPE_CUBE_MAP)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Render target texture type %s is not supported.",
                        GetTextureTypeLiteral(params.m_TextureType));
            return 0;
        }

        if (params.m_TextureType == TEXTURE_TYPE_CUBE_MAP)
        {
            uint32_t size = 0;
            bool valid = true;
            for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS && valid; ++i)
            {
                // Parameters of buffers that were not requested may hold anything, so they are
                // neither checked nor changed.
                if (!(buffer_type_flags & (BUFFER_TYPE_COLOR0_BIT << i)))
                    continue;
                valid = IsCubeSizeValid(params.m_ColorBufferParams[i], &size);
                MakeCubeBuffer(params.m_ColorBufferCreationParams[i], params.m_ColorBufferParams[i]);
            }
            const bool depth = (buffer_type_flags & BUFFER_TYPE_DEPTH_BIT) != 0;
            const bool stencil = (buffer_type_flags & BUFFER_TYPE_STENCIL_BIT) != 0;
            if (valid && (depth || stencil))
            {
                valid = IsCubeSizeValid(depth ? params.m_DepthBufferParams : params.m_StencilBufferParams, &size);
                if (depth)
                    MakeCubeBuffer(params.m_DepthBufferCreationParams, params.m_DepthBufferParams);
                if (stencil)
                    MakeCubeBuffer(params.m_StencilBufferCreationParams, params.m_StencilBufferParams);
            }
            if (!valid)
            {
                LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                            "Cubemap render target attachments must be non-zero, square, and equally sized.");
                return 0;
            }
        }

        // Runs for 2D and cube targets alike, and again looks only at the buffers named in the
        // flags.
        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
        {
            const TextureParams& p = params.m_ColorBufferParams[i];
            if ((buffer_type_flags & (BUFFER_TYPE_COLOR0_BIT << i)) && !IsRenderTargetSizeSupported(context, p.m_Width, p.m_Height))
                return 0;
        }
        if ((buffer_type_flags & BUFFER_TYPE_DEPTH_BIT) &&
            !IsRenderTargetSizeSupported(context, params.m_DepthBufferParams.m_Width, params.m_DepthBufferParams.m_Height))
            return 0;
        if ((buffer_type_flags & BUFFER_TYPE_STENCIL_BIT) &&
            !IsRenderTargetSizeSupported(context, params.m_StencilBufferParams.m_Width, params.m_StencilBufferParams.m_Height))
            return 0;

        return g_functions.m_NewRenderTarget(context, buffer_type_flags, params);
    }

    // Binds a target and, for cube maps, the face to draw to. On an invalid face the call returns
    // before reaching the adapter, so the previous binding stays in effect.
    void SetRenderTarget(HContext context, HRenderTarget render_target, const RenderTargetBindingParams& params)
    {
        if (params.m_Face >= 6)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Invalid cubemap render-target face: %d.", (int)params.m_Face);
            return;
        }
        // Face 0 is also what a non-cube target uses, so it needs no type check. Any other face
        // requires a non-zero handle to a cube-map target.
        if (params.m_Face != 0 &&
            (render_target == 0 || GetRenderTargetTextureType(context, render_target) != TEXTURE_TYPE_CUBE_MAP))
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "A cubemap face can only be selected on a cubemap render target.");
            return;
        }
        g_functions.m_SetRenderTarget(context, render_target, params);
    }

    // A rejected size is logged and leaves the target as it was. Nothing is returned, so a caller
    // that must know can read the size back with GetRenderTargetSize.
    void SetRenderTargetSize(HContext context, HRenderTarget render_target, uint32_t width, uint32_t height)
    {
        // All faces of a cube map are square, the same rule NewRenderTarget applies on creation.
        if (GetRenderTargetTextureType(context, render_target) == TEXTURE_TYPE_CUBE_MAP && width != height)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Cubemap render target dimensions must be square.");
            return;
        }
        if (!IsRenderTargetSizeSupported(context, width, height))
            return;
        g_functions.m_SetRenderTargetSize(context, render_target, width, height);
    }

    HTexture NewTexture(HContext context, const TextureCreationParams& params)
    {
        return g_functions.m_NewTexture(context, params);
    }

    // -- Pending asynchronous uploads --

    static const uint32_t ASYNC_POOL_GROWTH = 64;

    // Must run before the pool's other functions, since each of them locks this mutex.
    void InitializeSetTextureAsyncState(SetTextureAsyncState& state)
    {
        state.m_Mutex = dmMutex::New();
    }

    // Deletes just the mutex and leaves the pool's arrays alone. Clearing the pointer makes a
    // second call do nothing. No other thread may still be using the state, as its lock disappears
    // here.
    void ResetSetTextureAsyncState(SetTextureAsyncState& state)
    {
        if (state.m_Mutex)
            dmMutex::Delete(state.m_Mutex);
        state.m_Mutex = 0;
    }

    // Stores one upload's parameters and returns the index that identifies it. The index stays
    // taken until ReturnSetTextureAsyncIndex, so each push needs one matching return or the pool
    // keeps growing.
    uint16_t PushSetTextureAsyncState(SetTextureAsyncState& state, HTexture texture, const TextureParams& params, SetTextureAsyncCallback callback, void* user_data)
    {
        DM_MUTEX_SCOPED_LOCK(state.m_Mutex);
        // No free index is left, so the pool grows by 64. Indices already handed out keep their
        // meaning, because entries are addressed by index and not by pointer.
        if (state.m_Indices.Remaining() == 0)
        {
            const uint32_t capacity = state.m_Indices.Capacity();
            // Indices are 16 bits, so the grown capacity may not pass 0xFFFF. Steps of 64 from 0
            // stop at 65472.
            dmAssert(capacity <= 0xFFFF - ASYNC_POOL_GROWTH);
            state.m_Indices.SetCapacity(capacity + ASYNC_POOL_GROWTH);
            state.m_Params.SetCapacity(capacity + ASYNC_POOL_GROWTH);
            // The size is raised along with the capacity, so any index the pool pops is already a
            // valid element of m_Params.
            state.m_Params.SetSize(capacity + ASYNC_POOL_GROWTH);
        }
        uint16_t index = state.m_Indices.Pop();
        SetTextureAsyncParams& entry = state.m_Params[index];
        entry.m_Texture = texture;
        entry.m_Params = params;
        entry.m_Callback = callback;
        entry.m_UserData = user_data;
        return index;
    }

    // Returns a copy rather than a reference: another thread's push may reallocate m_Params as
    // soon as the lock is released. Changes to the copy do not reach the pool.
    SetTextureAsyncParams GetSetTextureAsyncParams(SetTextureAsyncState& state, uint16_t index)
    {
        DM_MUTEX_SCOPED_LOCK(state.m_Mutex);
        return state.m_Params[index];
    }

    // Return an index once, and only after the entry has been copied out, since the next push may
    // take the slot and overwrite it. The old contents are not cleared.
    void ReturnSetTextureAsyncIndex(SetTextureAsyncState& state, uint16_t index)
    {
        DM_MUTEX_SCOPED_LOCK(state.m_Mutex);
        state.m_Indices.Push(index);
    }

    // Puts the handle on a list and deletes nothing itself. The list shares the pool's mutex, so
    // it can be filled from one thread while another works on the uploads.
    void PushSetTextureAsyncDeleteTexture(SetTextureAsyncState& state, HTexture texture)
    {
        DM_MUTEX_SCOPED_LOCK(state.m_Mutex);
        // Grows by 64 entries at a time, because Push needs free capacity to be there already.
        if (state.m_PostDeleteTextures.Full())
            state.m_PostDeleteTextures.OffsetCapacity(ASYNC_POOL_GROWTH);
        state.m_PostDeleteTextures.Push(texture);
    }
}
