// The graphics module on a device whose context head, extensions and
// adapter family the test chooses.

#include "graphics_script_test_util.h"

#include <string.h>

#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"

using namespace dmGraphics;

namespace
{
    // RegisterGraphicsAdapter is given the address of this object, so it has static lifetime
    // instead of living inside InstallVendorAdapter.
    GraphicsAdapter g_Adapter;
    // The null in the middle is an extension without a name. The script expects
    // "GL_EXT_first,,GL_EXT_third", so such an entry must keep its place as an empty string and
    // not end or shorten the list.
    const char* const EXTENSIONS[] = {"GL_EXT_first", 0, "GL_EXT_third"};

    // Counts the null entry too and has to change together with EXTENSIONS.
    uint32_t NumExtensions(HContext)
    {
        return 3;
    }
    const char* Extension(HContext, uint32_t index)
    {
        return index < 3 ? EXTENSIONS[index] : 0;
    }
    bool Supported()
    {
        return true;
    }
    // The tests hand their own GraphicsContext straight to GraphicsScript, so the adapter has none
    // to offer.
    HContext NoContext()
    {
        return 0;
    }

    // The table is zeroed first, which leaves the entries other than the two extension queries
    // null. A script function that goes through another entry needs that entry filled in here
    // before it can be tested.
    GraphicsAdapterFunctionTable Table()
    {
        GraphicsAdapterFunctionTable table;
        memset(&table, 0, sizeof(table));
        table.m_GetNumSupportedExtensions = NumExtensions;
        table.m_GetSupportedExtension = Extension;
        return table;
    }

    // Both device tests call this, and the static flag makes the second call return before it
    // registers the adapter again. The flag takes the result of InstallAdapter, so after a failed
    // install the next call tries once more. ASSERT_TRUE leaves this function but not the test
    // that called it.
    void InstallVendorAdapter()
    {
        static bool installed = false;
        if (installed)
            return;
        g_Adapter.m_AdapterFamily = ADAPTER_FAMILY_VENDOR;
        RegisterGraphicsAdapter(&g_Adapter, Supported, Table, NoContext, 1);
        installed = InstallAdapter(ADAPTER_FAMILY_VENDOR);
        ASSERT_TRUE(installed);
    }

    // Adds bits without clearing the mask, so callers set m_TextureFormatSupport to 0 first. The
    // shift needs the 64-bit 1ull because TEXTURE_FORMAT_R32UI is 32 and its bit lies outside a
    // 32-bit mask.
    void Support(GraphicsContext& context, std::initializer_list<TextureFormat> formats)
    {
        for (TextureFormat f : formats)
            context.m_TextureFormatSupport |= 1ull << f;
    }
}

TEST(ScriptGraphicsDevice, ConstantsAndAdapterInfo)
{
    InstallVendorAdapter();
    GraphicsContext context;
    // Limits that are not set below must reach the script as 0, as the check of max_vertex_buffers
    // expects.
    memset(&context.m_ContextLimits, 0, sizeof(context.m_ContextLimits));
    context.m_ContextLimits.m_MaxTextureSize2D = 4096;
    context.m_ContextLimits.m_MaxTextureSizeCube = 2048;
    context.m_ContextLimits.m_MaxColorAttachments = 4;
    context.m_ContextLimits.m_MaxComputeWorkGroupSizeZ = 64;
    // Needs more than 32 bits, so a truncated limit would show up as 0. A Lua number that is a
    // double holds 2^40 exactly.
    context.m_ContextLimits.m_MaxUniformBufferRange = 1ull << 40;
    context.m_AdapterVersionMajor = 3;
    context.m_AdapterVersionMinor = 1;
    context.m_TextureFormatSupport = 0;
    Support(context, {TEXTURE_FORMAT_RGB, TEXTURE_FORMAT_RGBA, TEXTURE_FORMAT_R_ETC2, TEXTURE_FORMAT_RGBA_ASTC_4X4,
                      TEXTURE_FORMAT_RGBA_ASTC_8X8, TEXTURE_FORMAT_BGRA8U, TEXTURE_FORMAT_R32UI});
    // Sets bits 0, 2 and 9. The script expects "0,2,4,9", so feature 4 has to appear without a bit
    // in this mask.
    context.m_ContextFeatures =
        (1u << CONTEXT_FEATURE_MULTI_TARGET_RENDERING) | (1u << CONTEXT_FEATURE_COMPUTE_SHADER) | (1u << CONTEXT_FEATURE_BC_ARRAY_TEXTURES);

    GraphicsScript script(&context);
    EXPECT_EQ("", script.Check(std::string(GRAPHICS_LUA_HELPERS) + R"LUA(
        eq(2, graphics.TEXTURE_FORMAT_RGB, "RGB")
        eq(3, graphics.TEXTURE_FORMAT_RGBA, "RGBA")
        eq(13, graphics.TEXTURE_FORMAT_R_ETC2, "R_ETC2")
        eq(16, graphics.TEXTURE_FORMAT_RGBA_ASTC_4X4, "ASTC_4X4")
        eq(31, graphics.TEXTURE_FORMAT_BGRA8U, "BGRA8U")
        eq(32, graphics.TEXTURE_FORMAT_R32UI, "R32UI")
        eq(nil, graphics.TEXTURE_FORMAT_RGBA_ASTC_8X8, "ASTC_8X8 is never named")
        eq(nil, graphics.TEXTURE_FORMAT_LUMINANCE, "LUMINANCE unsupported")
        eq(nil, graphics.TEXTURE_FORMAT_RGBA_BC7, "BC7 unsupported")
        eq(6, graphics.TEXTURE_FORMAT_DEPTH, "DEPTH")
        eq(2, graphics.BUFFER_TYPE_COLOR1_BIT, "COLOR1")
        eq(4, graphics.BUFFER_TYPE_COLOR2_BIT, "COLOR2")
        eq(8, graphics.BUFFER_TYPE_COLOR3_BIT, "COLOR3")
        eq(nil, graphics.TEXTURE_TYPE_3D, "no 3D textures")
        eq(nil, graphics.TEXTURE_TYPE_IMAGE_3D, "no 3D images")

        local info = graphics.get_adapter_info()
        eq("vendor", info.family, "family")
        eq(3, info.version_major, "major")
        eq(1, info.version_minor, "minor")
        eq(4096, info.limits.max_texture_size_2d, "2d")
        eq(2048, info.limits.max_texture_size_cube, "cube")
        eq(4, info.limits.max_color_attachments, "attachments")
        eq(64, info.limits.max_compute_workgroup_size_z, "workgroup z")
        eq(2^40, info.limits.max_uniform_buffer_range, "uniform range")
        eq(0, info.limits.max_vertex_buffers, "vertex buffers")
        eq("GL_EXT_first,,GL_EXT_third", list(info.extensions), "extensions")
        -- vsync (4) comes from the adapter family, the others from the mask
        eq("0,2,4,9", list(info.features), "features")
        eq("vendor", list(graphics.get_engine_adapters()), "adapters")
    )LUA"));
}

// The reverse of the feature set above: 3D textures are on and multiple render targets are off, so
// the 3D texture types appear and the COLOR1 bit is missing.
TEST(ScriptGraphicsDevice, ThreeDimensionalTexturesWithoutMultipleTargets)
{
    InstallVendorAdapter();
    GraphicsContext context;
    memset(&context.m_ContextLimits, 0, sizeof(context.m_ContextLimits));
    context.m_AdapterVersionMajor = 0;
    context.m_AdapterVersionMinor = 0;
    context.m_TextureFormatSupport = 0;
    Support(context, {TEXTURE_FORMAT_LUMINANCE});
    // Only bit 6 is set, and the expected list is "4,6".
    context.m_ContextFeatures = 1u << CONTEXT_FEATURE_3D_TEXTURES;

    GraphicsScript script(&context);
    EXPECT_EQ("", script.Check(std::string(GRAPHICS_LUA_HELPERS) + R"LUA(
        eq(2, graphics.TEXTURE_TYPE_3D, "3D")
        eq(5, graphics.TEXTURE_TYPE_IMAGE_3D, "3D image")
        eq(nil, graphics.BUFFER_TYPE_COLOR1_BIT, "COLOR1")
        eq(0, graphics.TEXTURE_FORMAT_LUMINANCE, "LUMINANCE")
        eq(nil, graphics.TEXTURE_FORMAT_RGBA, "RGBA")
        eq("4,6", list(graphics.get_adapter_info().features), "features")
    )LUA"));
}
