// The graphics module without a graphics context, and the adapter list
// with only the OpenGL ES adapter registered.

#include "graphics_script_test_util.h"

#include "graphics/graphics.h"

// Runs with no graphics context, so the fixed enum values must still be there, while values that
// depend on a device read as nil, which is what Lua gives for a missing field. Moving a constant
// from one group to the other changes what scripts can rely on before a context exists.
TEST(ScriptGraphics, WithoutContext)
{
    // The null context is what leads to the empty adapter info checked below: family "none",
    // version 0.0, limits of 0 and empty lists.
    GraphicsScript script(0);
    // Check is expected to return an empty string when the comparisons in the script hold. The
    // loop over info.limits would also pass on an empty table, so the count of 19 is compared too
    // and has to follow the number of limits. Looking up max_storage_buffer_range by name then
    // proves that the key exists, because a missing key would give nil and not 0.
    EXPECT_EQ("", script.Check(std::string(GRAPHICS_LUA_HELPERS) + R"LUA(
        eq("table", type(graphics), "module")
        -- always present
        eq(6, graphics.TEXTURE_FORMAT_DEPTH, "DEPTH")
        eq(7, graphics.TEXTURE_FORMAT_STENCIL, "STENCIL")
        eq(1, graphics.BUFFER_TYPE_COLOR0_BIT, "COLOR0")
        eq(16, graphics.BUFFER_TYPE_DEPTH_BIT, "DEPTH_BIT")
        eq(32, graphics.BUFFER_TYPE_STENCIL_BIT, "STENCIL_BIT")
        eq(7, graphics.STATE_ALPHA_TEST_SUPPORTED, "STATE_ALPHA_TEST_SUPPORTED")
        eq(10, graphics.BLEND_FACTOR_SRC_ALPHA_SATURATE, "BLEND_FACTOR_SRC_ALPHA_SATURATE")
        eq(14, graphics.BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA, "BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA")
        eq(4, graphics.BLEND_EQUATION_MAX, "BLEND_EQUATION_MAX")
        eq(6, graphics.COMPARE_FUNC_NOTEQUAL, "COMPARE_FUNC_NOTEQUAL")
        eq(7, graphics.STENCIL_OP_INVERT, "STENCIL_OP_INVERT")
        eq(2, graphics.FACE_TYPE_FRONT_AND_BACK, "FACE_TYPE_FRONT_AND_BACK")
        eq(0, graphics.TEXTURE_TYPE_2D, "TEXTURE_TYPE_2D")
        eq(1, graphics.TEXTURE_TYPE_2D_ARRAY, "TEXTURE_TYPE_2D_ARRAY")
        eq(3, graphics.TEXTURE_TYPE_CUBE_MAP, "TEXTURE_TYPE_CUBE_MAP")
        eq(4, graphics.TEXTURE_TYPE_IMAGE_2D, "TEXTURE_TYPE_IMAGE_2D")
        eq(5, graphics.CUBEMAP_FACE_NEGATIVE_Z, "CUBEMAP_FACE_NEGATIVE_Z")
        eq(6, graphics.TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR, "TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR")
        eq(16, graphics.TEXTURE_USAGE_FLAG_COLOR, "TEXTURE_USAGE_FLAG_COLOR")
        eq(0, graphics.TEXTURE_WRAP_CLAMP_TO_BORDER, "TEXTURE_WRAP_CLAMP_TO_BORDER")
        eq(3, graphics.TEXTURE_WRAP_REPEAT, "TEXTURE_WRAP_REPEAT")
        eq(4, graphics.COMPRESSION_TYPE_BASIS_ETC1S, "COMPRESSION_TYPE_BASIS_ETC1S")
        eq(7, graphics.DATA_TYPE_FLOAT, "DATA_TYPE_FLOAT")
        eq(1, graphics.DATA_TYPE_BYTE, "DATA_TYPE_BYTE")
        eq(1, graphics.SEMANTIC_TYPE_NONE, "SEMANTIC_TYPE_NONE")
        eq(13, graphics.SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS, "SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS")
        eq(2, graphics.COORDINATE_SPACE_LOCAL, "COORDINATE_SPACE_LOCAL")
        eq(0, graphics.CONTEXT_FEATURE_MULTI_TARGET_RENDERING, "CONTEXT_FEATURE_MULTI_TARGET_RENDERING")
        eq(9, graphics.CONTEXT_FEATURE_BC_ARRAY_TEXTURES, "CONTEXT_FEATURE_BC_ARRAY_TEXTURES")
        -- device dependent: left out
        eq(nil, graphics.TEXTURE_FORMAT_RGBA, "RGBA")
        eq(nil, graphics.TEXTURE_FORMAT_LUMINANCE, "LUMINANCE")
        eq(nil, graphics.BUFFER_TYPE_COLOR1_BIT, "COLOR1")
        eq(nil, graphics.TEXTURE_TYPE_3D, "TEXTURE_TYPE_3D")
        eq(nil, graphics.TEXTURE_TYPE_IMAGE_3D, "TEXTURE_TYPE_IMAGE_3D")

        local info = graphics.get_adapter_info()
        eq("none", info.family, "family")
        eq(0, info.version_major, "major")
        eq(0, info.version_minor, "minor")
        local count = 0
        for name, value in pairs(info.limits) do
            eq(0, value, name)
            count = count + 1
        end
        eq(19, count, "limit count")
        eq(0, info.limits.max_storage_buffer_range, "max_storage_buffer_range")
        eq(0, #info.extensions, "extensions")
        eq(0, #info.features, "features")
    )LUA"));
}

// Listing the adapters needs no context: the same script gets "opengl" from the list and still
// "none" as the family in use.
TEST(ScriptGraphics, EngineAdaptersWithOnlyOpenGL)
{
    // Has to run before the script asks for the list. The comparison covers the whole list, so
    // another adapter registered in the same process would make it fail.
    GraphicsAdapterOpenGL();
    GraphicsScript script(0);
    EXPECT_EQ("", script.Check(std::string(GRAPHICS_LUA_HELPERS) + R"LUA(
        eq("opengl", list(graphics.get_engine_adapters()), "adapters")
        eq("none", graphics.get_adapter_info().family, "no context")
    )LUA"));
}
