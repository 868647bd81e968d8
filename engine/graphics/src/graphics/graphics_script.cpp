// The graphics module: adapter information and enumerations for scripts. Main thread.

#include "graphics/graphics_script.h"

// Publishes a Lua module of graphics enumerators plus two query functions, one listing the
// registered adapters and one describing the installed adapter. Registration runs through an
// extension: its initialize callback hands the Lua state and the graphics context to
// InitializeScriptModule, which stores the context pointer in the Lua registry and fills the
// module table. The constants fall into a fixed set, present even without a context, and sets
// added after asking the context what it supports. Script calls later fetch the context back from
// the registry, so the module must be initialized first and the context must stay alive while
// scripts can call in. Every path accepts a null context and falls back to empty or zero results.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include <string.h>

#include "dlib/dm_assert.h"
#include "extension/extension.h"
#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"
#include "script/script_fields.h"

namespace dmGraphics
{
    namespace
    {
        const char* const GRAPHICS_MODULE = "graphics";

        // One name and value pair of the module table. Enumerators of many unrelated enums share
        // these tables, so each value is held as a plain int32_t and is cast back to its enum
        // where an API needs it, as the texture format loop does.
        struct Constant
        {
            // Points at a string literal in every table here, so nothing owns or frees it.
            const char* m_Name;
            int32_t m_Value;
        };

// Stringizes the bare enumerator, so the script name is exactly the C++ name and the two cannot
// drift apart. It fits only enumerators directly in dmGraphics: passing
// TextureImage::COMPRESSION_TYPE_DEFAULT would put the scope into the script name as well, which
// is why the nested enums are spelled out as explicit pairs.
#define GFX_CONSTANT(name)                                                                                                                 \
    {                                                                                                                                      \
#name, (int32_t)dmGraphics::name                                                                                                   \
    }

        // Registered on every device.
        const Constant CONSTANTS[] = {
            GFX_CONSTANT(BUFFER_TYPE_COLOR0_BIT),
            GFX_CONSTANT(BUFFER_TYPE_DEPTH_BIT),
            GFX_CONSTANT(BUFFER_TYPE_STENCIL_BIT),

            GFX_CONSTANT(STATE_DEPTH_TEST),
            GFX_CONSTANT(STATE_SCISSOR_TEST),
            GFX_CONSTANT(STATE_STENCIL_TEST),
            GFX_CONSTANT(STATE_ALPHA_TEST),
            GFX_CONSTANT(STATE_BLEND),
            GFX_CONSTANT(STATE_CULL_FACE),
            GFX_CONSTANT(STATE_POLYGON_OFFSET_FILL),
            GFX_CONSTANT(STATE_ALPHA_TEST_SUPPORTED),

            GFX_CONSTANT(BLEND_FACTOR_ZERO),
            GFX_CONSTANT(BLEND_FACTOR_ONE),
            GFX_CONSTANT(BLEND_FACTOR_SRC_COLOR),
            GFX_CONSTANT(BLEND_FACTOR_ONE_MINUS_SRC_COLOR),
            GFX_CONSTANT(BLEND_FACTOR_DST_COLOR),
            GFX_CONSTANT(BLEND_FACTOR_ONE_MINUS_DST_COLOR),
            GFX_CONSTANT(BLEND_FACTOR_SRC_ALPHA),
            GFX_CONSTANT(BLEND_FACTOR_ONE_MINUS_SRC_ALPHA),
            GFX_CONSTANT(BLEND_FACTOR_DST_ALPHA),
            GFX_CONSTANT(BLEND_FACTOR_ONE_MINUS_DST_ALPHA),
            GFX_CONSTANT(BLEND_FACTOR_SRC_ALPHA_SATURATE),
            GFX_CONSTANT(BLEND_FACTOR_CONSTANT_COLOR),
            GFX_CONSTANT(BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR),
            GFX_CONSTANT(BLEND_FACTOR_CONSTANT_ALPHA),
            GFX_CONSTANT(BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA),

            GFX_CONSTANT(BLEND_EQUATION_ADD),
            GFX_CONSTANT(BLEND_EQUATION_SUBTRACT),
            GFX_CONSTANT(BLEND_EQUATION_REVERSE_SUBTRACT),
            GFX_CONSTANT(BLEND_EQUATION_MIN),
            GFX_CONSTANT(BLEND_EQUATION_MAX),

            GFX_CONSTANT(COMPARE_FUNC_NEVER),
            GFX_CONSTANT(COMPARE_FUNC_LESS),
            GFX_CONSTANT(COMPARE_FUNC_LEQUAL),
            GFX_CONSTANT(COMPARE_FUNC_GREATER),
            GFX_CONSTANT(COMPARE_FUNC_GEQUAL),
            GFX_CONSTANT(COMPARE_FUNC_EQUAL),
            GFX_CONSTANT(COMPARE_FUNC_NOTEQUAL),
            GFX_CONSTANT(COMPARE_FUNC_ALWAYS),

            GFX_CONSTANT(STENCIL_OP_KEEP),
            GFX_CONSTANT(STENCIL_OP_ZERO),
            GFX_CONSTANT(STENCIL_OP_REPLACE),
            GFX_CONSTANT(STENCIL_OP_INCR),
            GFX_CONSTANT(STENCIL_OP_INCR_WRAP),
            GFX_CONSTANT(STENCIL_OP_DECR),
            GFX_CONSTANT(STENCIL_OP_DECR_WRAP),
            GFX_CONSTANT(STENCIL_OP_INVERT),

            GFX_CONSTANT(FACE_TYPE_FRONT),
            GFX_CONSTANT(FACE_TYPE_BACK),
            GFX_CONSTANT(FACE_TYPE_FRONT_AND_BACK),

            GFX_CONSTANT(TEXTURE_TYPE_2D),
            GFX_CONSTANT(TEXTURE_TYPE_2D_ARRAY),
            GFX_CONSTANT(TEXTURE_TYPE_IMAGE_2D),
            GFX_CONSTANT(TEXTURE_TYPE_CUBE_MAP),

            {"CUBEMAP_FACE_POSITIVE_X", 0},
            {"CUBEMAP_FACE_NEGATIVE_X", 1},
            {"CUBEMAP_FACE_POSITIVE_Y", 2},
            {"CUBEMAP_FACE_NEGATIVE_Y", 3},
            {"CUBEMAP_FACE_POSITIVE_Z", 4},
            {"CUBEMAP_FACE_NEGATIVE_Z", 5},

            GFX_CONSTANT(TEXTURE_FILTER_DEFAULT),
            GFX_CONSTANT(TEXTURE_FILTER_NEAREST),
            GFX_CONSTANT(TEXTURE_FILTER_LINEAR),
            GFX_CONSTANT(TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST),
            GFX_CONSTANT(TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR),
            GFX_CONSTANT(TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST),
            GFX_CONSTANT(TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR),

            GFX_CONSTANT(TEXTURE_USAGE_FLAG_SAMPLE),
            GFX_CONSTANT(TEXTURE_USAGE_FLAG_MEMORYLESS),
            GFX_CONSTANT(TEXTURE_USAGE_FLAG_STORAGE),
            GFX_CONSTANT(TEXTURE_USAGE_FLAG_INPUT),
            GFX_CONSTANT(TEXTURE_USAGE_FLAG_COLOR),

            GFX_CONSTANT(TEXTURE_WRAP_CLAMP_TO_BORDER),
            GFX_CONSTANT(TEXTURE_WRAP_CLAMP_TO_EDGE),
            GFX_CONSTANT(TEXTURE_WRAP_MIRRORED_REPEAT),
            GFX_CONSTANT(TEXTURE_WRAP_REPEAT),

            {"COMPRESSION_TYPE_DEFAULT", dmGraphics::TextureImage::COMPRESSION_TYPE_DEFAULT},
            {"COMPRESSION_TYPE_WEBP", dmGraphics::TextureImage::COMPRESSION_TYPE_WEBP},
            {"COMPRESSION_TYPE_WEBP_LOSSY", dmGraphics::TextureImage::COMPRESSION_TYPE_WEBP_LOSSY},
            {"COMPRESSION_TYPE_BASIS_UASTC", dmGraphics::TextureImage::COMPRESSION_TYPE_BASIS_UASTC},
            {"COMPRESSION_TYPE_BASIS_ETC1S", dmGraphics::TextureImage::COMPRESSION_TYPE_BASIS_ETC1S},

            GFX_CONSTANT(TEXTURE_FORMAT_DEPTH),
            GFX_CONSTANT(TEXTURE_FORMAT_STENCIL),

            {"DATA_TYPE_BYTE", dmGraphics::VertexAttribute::DATA_TYPE_BYTE},
            {"DATA_TYPE_UNSIGNED_BYTE", dmGraphics::VertexAttribute::DATA_TYPE_UNSIGNED_BYTE},
            {"DATA_TYPE_SHORT", dmGraphics::VertexAttribute::DATA_TYPE_SHORT},
            {"DATA_TYPE_UNSIGNED_SHORT", dmGraphics::VertexAttribute::DATA_TYPE_UNSIGNED_SHORT},
            {"DATA_TYPE_INT", dmGraphics::VertexAttribute::DATA_TYPE_INT},
            {"DATA_TYPE_UNSIGNED_INT", dmGraphics::VertexAttribute::DATA_TYPE_UNSIGNED_INT},
            {"DATA_TYPE_FLOAT", dmGraphics::VertexAttribute::DATA_TYPE_FLOAT},

            {"SEMANTIC_TYPE_NONE", dmGraphics::VertexAttribute::SEMANTIC_TYPE_NONE},
            {"SEMANTIC_TYPE_POSITION", dmGraphics::VertexAttribute::SEMANTIC_TYPE_POSITION},
            {"SEMANTIC_TYPE_TEXCOORD", dmGraphics::VertexAttribute::SEMANTIC_TYPE_TEXCOORD},
            {"SEMANTIC_TYPE_PAGE_INDEX", dmGraphics::VertexAttribute::SEMANTIC_TYPE_PAGE_INDEX},
            {"SEMANTIC_TYPE_COLOR", dmGraphics::VertexAttribute::SEMANTIC_TYPE_COLOR},
            {"SEMANTIC_TYPE_NORMAL", dmGraphics::VertexAttribute::SEMANTIC_TYPE_NORMAL},
            {"SEMANTIC_TYPE_TANGENT", dmGraphics::VertexAttribute::SEMANTIC_TYPE_TANGENT},
            {"SEMANTIC_TYPE_WORLD_MATRIX", dmGraphics::VertexAttribute::SEMANTIC_TYPE_WORLD_MATRIX},
            {"SEMANTIC_TYPE_NORMAL_MATRIX", dmGraphics::VertexAttribute::SEMANTIC_TYPE_NORMAL_MATRIX},
            {"SEMANTIC_TYPE_BONE_WEIGHTS", dmGraphics::VertexAttribute::SEMANTIC_TYPE_BONE_WEIGHTS},
            {"SEMANTIC_TYPE_BONE_INDICES", dmGraphics::VertexAttribute::SEMANTIC_TYPE_BONE_INDICES},
            {"SEMANTIC_TYPE_TEXTURE_TRANSFORM_2D", dmGraphics::VertexAttribute::SEMANTIC_TYPE_TEXTURE_TRANSFORM_2D},
            {"SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS", dmGraphics::VertexAttribute::SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS},

            {"COORDINATE_SPACE_DEFAULT", dmGraphics::VertexAttribute::COORDINATE_SPACE_DEFAULT},
            {"COORDINATE_SPACE_WORLD", dmGraphics::VertexAttribute::COORDINATE_SPACE_WORLD},
            {"COORDINATE_SPACE_LOCAL", dmGraphics::VertexAttribute::COORDINATE_SPACE_LOCAL},

            GFX_CONSTANT(CONTEXT_FEATURE_MULTI_TARGET_RENDERING),
            GFX_CONSTANT(CONTEXT_FEATURE_TEXTURE_ARRAY),
            GFX_CONSTANT(CONTEXT_FEATURE_COMPUTE_SHADER),
            GFX_CONSTANT(CONTEXT_FEATURE_STORAGE_BUFFER),
            GFX_CONSTANT(CONTEXT_FEATURE_VSYNC),
            GFX_CONSTANT(CONTEXT_FEATURE_INSTANCING),
            GFX_CONSTANT(CONTEXT_FEATURE_3D_TEXTURES),
            GFX_CONSTANT(CONTEXT_FEATURE_ASTC_ARRAY_TEXTURES),
            GFX_CONSTANT(CONTEXT_FEATURE_BLEND_EQUATION_MIN_MAX),
            GFX_CONSTANT(CONTEXT_FEATURE_BC_ARRAY_TEXTURES),
        };

        // Kept apart from BUFFER_TYPE_COLOR0_BIT, which is registered unconditionally, because
        // these extra color buffers are published only when the context reports multi target
        // rendering.
        const Constant MULTI_TARGET_CONSTANTS[] = {
            GFX_CONSTANT(BUFFER_TYPE_COLOR1_BIT),
            GFX_CONSTANT(BUFFER_TYPE_COLOR2_BIT),
            GFX_CONSTANT(BUFFER_TYPE_COLOR3_BIT),
        };

        // Published only when the context reports 3D texture support; otherwise the names are
        // absent from the module and read as nil in a script.
        const Constant TEXTURE_3D_CONSTANTS[] = {
            GFX_CONSTANT(TEXTURE_TYPE_3D),
            GFX_CONSTANT(TEXTURE_TYPE_IMAGE_3D),
        };

        // Formats a script may name when the device supports them (depth
        // and stencil are always named); the ASTC block sizes other than
        // 4x4 are never registered.
        const Constant TEXTURE_FORMAT_CONSTANTS[] = {
            GFX_CONSTANT(TEXTURE_FORMAT_LUMINANCE),
            GFX_CONSTANT(TEXTURE_FORMAT_LUMINANCE_ALPHA),
            GFX_CONSTANT(TEXTURE_FORMAT_RGB),
            GFX_CONSTANT(TEXTURE_FORMAT_RGBA),
            GFX_CONSTANT(TEXTURE_FORMAT_RGB_16BPP),
            GFX_CONSTANT(TEXTURE_FORMAT_RGBA_16BPP),
            GFX_CONSTANT(TEXTURE_FORMAT_RGB_PVRTC_2BPPV1),
            GFX_CONSTANT(TEXTURE_FORMAT_RGB_PVRTC_4BPPV1),
            GFX_CONSTANT(TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1),
            GFX_CONSTANT(TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1),
            GFX_CONSTANT(TEXTURE_FORMAT_RGB_ETC1),
            GFX_CONSTANT(TEXTURE_FORMAT_R_ETC2),
            GFX_CONSTANT(TEXTURE_FORMAT_RG_ETC2),
            GFX_CONSTANT(TEXTURE_FORMAT_RGBA_ETC2),
            GFX_CONSTANT(TEXTURE_FORMAT_RGBA_ASTC_4X4),
            GFX_CONSTANT(TEXTURE_FORMAT_RGB_BC1),
            GFX_CONSTANT(TEXTURE_FORMAT_RGBA_BC3),
            GFX_CONSTANT(TEXTURE_FORMAT_R_BC4),
            GFX_CONSTANT(TEXTURE_FORMAT_RG_BC5),
            GFX_CONSTANT(TEXTURE_FORMAT_RGBA_BC7),
            GFX_CONSTANT(TEXTURE_FORMAT_RGB16F),
            GFX_CONSTANT(TEXTURE_FORMAT_RGB32F),
            GFX_CONSTANT(TEXTURE_FORMAT_RGBA16F),
            GFX_CONSTANT(TEXTURE_FORMAT_RGBA32F),
            GFX_CONSTANT(TEXTURE_FORMAT_R16F),
            GFX_CONSTANT(TEXTURE_FORMAT_RG16F),
            GFX_CONSTANT(TEXTURE_FORMAT_R32F),
            GFX_CONSTANT(TEXTURE_FORMAT_RG32F),
            GFX_CONSTANT(TEXTURE_FORMAT_RGBA32UI),
            GFX_CONSTANT(TEXTURE_FORMAT_BGRA8U),
            GFX_CONSTANT(TEXTURE_FORMAT_R32UI),
        };

#undef GFX_CONSTANT

        // The context of the state's module; the module table keeps it.
        const char* const CONTEXT_KEY = "__graphics_context";

        // Writes the rows into the table on top of the stack and leaves that table there, so
        // several calls in a row can fill the same module. The count is passed separately because
        // an array decays to a pointer; a count of 1 with the address of a single row registers
        // just that row.
        void SetConstants(lua_State* L, const Constant* constants, uint32_t count)
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                dmScript::SetField(L, constants[i].m_Name, constants[i].m_Value);
            }
        }

        // Reads the pointer that InitializeScriptModule stored for this Lua state. The result is
        // null both when a null context was stored and when the key was never set, since
        // lua_touserdata gives null for nil, so callers need just one check.
        dmGraphics::HContext GetContext(lua_State* L)
        {
            lua_getfield(L, LUA_REGISTRYINDEX, CONTEXT_KEY);
            dmGraphics::HContext context = (dmGraphics::HContext)lua_touserdata(L, -1);
            // Popping keeps the stack balanced; the pointer stays valid because a light userdata
            // is a bare address, not an object the collector could free.
            lua_pop(L, 1);
            return context;
        }

        // Maps an adapter family to the string scripts see. It takes an int32_t rather than the
        // enum so that a value outside the known range can be tested and answered instead of
        // indexing past the table.
        const char* AdapterFamilyScriptName(int32_t family)
        {
            // Indexed by family minus 1, so the order must follow the numeric order of the enum:
            // family 1 gives "null", 4 gives "vulkan" and 8 gives "metal".
            static const char* const NAMES[] = {"null", "opengl", "opengles", "vulkan", "vendor", "webgpu", "dx12", "metal"};
            if (family == dmGraphics::ADAPTER_FAMILY_NONE)
                return "none";
            // The upper bound equals the number of entries in NAMES, and both must change together
            // when a family is added. Family 9, for example, would index entry 8, one past the
            // end.
            if (family < 1 || family > 8)
                return "<unsupported>";
            return NAMES[family - 1];
        }

        // Returns a Lua array of family names in registration index order. It asks the adapter
        // registry and not the context, so it answers even when no context exists.
        int GetEngineAdapters(lua_State* L)
        {
            lua_newtable(L);
            uint32_t count = dmGraphics::GetRegisteredAdaptersCount();
            for (uint32_t i = 0; i < count; ++i)
            {
                dmGraphics::GraphicsAdapter* adapter = dmGraphics::GetRegisteredAdapter(i);
                lua_pushstring(L, AdapterFamilyScriptName(dmGraphics::GetAdapterFamily(adapter)));
                // Lua arrays start at 1, so adapter 0 lands in slot 1. The call also pops the
                // name, which leaves the result table on top for the next round.
                lua_rawseti(L, -2, (int)i + 1);
            }
            return 1;
        }

        // Returns one table holding the family, the version and the nested tables limits,
        // extensions and features. Each nested table is built on top of the result table and then
        // attached with lua_setfield, which pops it, so the result is back on top before the next
        // part begins.
        int GetAdapterInfo(lua_State* L)
        {
            dmGraphics::HContext context = GetContext(L);
            dmGraphics::GraphicsContextLimits limits;
            // Zeroed up front because the struct is filled only when there is a context; without
            // one, every limit reads as 0 and the table keeps the same keys.
            memset(&limits, 0, sizeof(limits));
            uint16_t major = 0, minor = 0;
            if (context)
            {
                dmGraphics::GetGraphicsContextLimits(context, &limits);
                dmGraphics::GetAdapterVersion(context, &major, &minor);
            }

            lua_newtable(L);
            // The installed family is asked for only with a context; otherwise the script gets
            // "none" together with version 0.0.
            dmScript::SetField(
                L, "family", AdapterFamilyScriptName(context ? dmGraphics::GetInstalledAdapterFamily() : dmGraphics::ADAPTER_FAMILY_NONE));
            dmScript::SetField(L, "version_major", major);
            dmScript::SetField(L, "version_minor", minor);

            lua_newtable(L);
            dmScript::SetField(L, "max_texture_size_2d", limits.m_MaxTextureSize2D);
            dmScript::SetField(L, "max_texture_size_3d", limits.m_MaxTextureSize3D);
            dmScript::SetField(L, "max_texture_size_cube", limits.m_MaxTextureSizeCube);
            dmScript::SetField(L, "max_texture_array_layers", limits.m_MaxTextureArrayLayers);
            dmScript::SetField(L, "max_framebuffer_width", limits.m_MaxFramebufferWidth);
            dmScript::SetField(L, "max_framebuffer_height", limits.m_MaxFramebufferHeight);
            dmScript::SetField(L, "max_color_attachments", limits.m_MaxColorAttachments);
            dmScript::SetField(L, "max_samplers_per_stage", limits.m_MaxSamplersPerStage);
            dmScript::SetField(L, "max_textures_per_stage", limits.m_MaxTexturesPerStage);
            dmScript::SetField(L, "max_storage_buffers_per_stage", limits.m_MaxStorageBuffersPerStage);
            dmScript::SetField(L, "max_vertex_attributes", limits.m_MaxVertexAttributes);
            dmScript::SetField(L, "max_vertex_buffers", limits.m_MaxVertexBuffers);
            dmScript::SetField(L, "max_compute_workgroup_size_x", limits.m_MaxComputeWorkGroupSizeX);
            dmScript::SetField(L, "max_compute_workgroup_size_y", limits.m_MaxComputeWorkGroupSizeY);
            dmScript::SetField(L, "max_compute_workgroup_size_z", limits.m_MaxComputeWorkGroupSizeZ);
            dmScript::SetField(L, "max_compute_workgroup_invocations", limits.m_MaxComputeWorkGroupInvocations);
            dmScript::SetField(L, "max_compute_shared_memory_size", limits.m_MaxComputeSharedMemorySize);
            // Passed as a double, the number type of Lua, which holds whole numbers exactly up to
            // 2^53, so a large byte range is not squeezed through a 32-bit integer.
            dmScript::SetField(L, "max_uniform_buffer_range", (double)limits.m_MaxUniformBufferRange);
            dmScript::SetField(L, "max_storage_buffer_range", (double)limits.m_MaxStorageBufferRange);
            // The limits table is on top and the result table just below it, hence index -2.
            lua_setfield(L, -2, "limits");

            lua_newtable(L);
            // A count of 0 for a null context skips the loop, so GetSupportedExtension is never
            // called without one, while the script still receives an empty table.
            uint32_t extension_count = context ? dmGraphics::GetNumSupportedExtensions(context) : 0;
            for (uint32_t i = 0; i < extension_count; ++i)
            {
                const char* name = dmGraphics::GetSupportedExtension(context, i);
                // A null name becomes an empty string: lua_pushstring would push nil for it, and
                // storing nil would leave a hole that makes the length of the array unreliable.
                lua_pushstring(L, name ? name : "");
                lua_rawseti(L, -2, (int)i + 1);
            }
            lua_setfield(L, -2, "extensions");

            lua_newtable(L);
            // Counts the features stored so far, separately from the loop variable, so that
            // skipped features leave no gaps.
            int features = 0;
            // Walks the feature enum by number, which relies on its values being contiguous and on
            // these two being the first and last. A feature added after the last one needs the
            // bound moved, or scripts will not see it. The context test sits in the condition, so
            // a null context ends the loop before the first query.
            for (int32_t f = dmGraphics::CONTEXT_FEATURE_MULTI_TARGET_RENDERING;
                 context && f <= dmGraphics::CONTEXT_FEATURE_BC_ARRAY_TEXTURES; ++f)
            {
                if (!dmGraphics::IsContextFeatureSupported(context, (dmGraphics::ContextFeature)f))
                    continue;
                // Stores the enumerator's value, not its name, so a script compares entries with
                // the module's CONTEXT_FEATURE constants. If only the first and third features are
                // supported, their values fill slots 1 and 2.
                lua_pushnumber(L, f);
                lua_rawseti(L, -2, ++features);
            }
            lua_setfield(L, -2, "features");
            return 1;
        }

        // The zero pair ends the list, as luaL_register requires.
        const luaL_Reg GRAPHICS_FUNCTIONS[] = {
            {"get_engine_adapters", GetEngineAdapters},
            {"get_adapter_info", GetAdapterInfo},
            {0, 0},
        };
    }

    // Builds the module for one Lua state and leaves the stack as it found it. A null context is
    // allowed: the functions and fixed constants are still registered, while everything that
    // depends on the device is left out.
    void InitializeScriptModule(lua_State* L, GraphicsContext* context)
    {
        const int top = lua_gettop(L);

        lua_pushlightuserdata(L, context);
        // Pops the pointer and files it in the registry, which ordinary script code cannot reach,
        // so each Lua state carries its own context and no global variable is needed.
        lua_setfield(L, LUA_REGISTRYINDEX, CONTEXT_KEY);

        // Leaves the module table on top of the stack, where the SetConstants calls below expect
        // it; they must therefore run before the final pop.
        luaL_register(L, GRAPHICS_MODULE, GRAPHICS_FUNCTIONS);
        SetConstants(L, CONSTANTS, sizeof(CONSTANTS) / sizeof(CONSTANTS[0]));
        if (context)
        {
            if (dmGraphics::IsContextFeatureSupported(context, dmGraphics::CONTEXT_FEATURE_MULTI_TARGET_RENDERING))
                SetConstants(L, MULTI_TARGET_CONSTANTS, sizeof(MULTI_TARGET_CONSTANTS) / sizeof(MULTI_TARGET_CONSTANTS[0]));
            if (dmGraphics::IsContextFeatureSupported(context, dmGraphics::CONTEXT_FEATURE_3D_TEXTURES))
                SetConstants(L, TEXTURE_3D_CONSTANTS, sizeof(TEXTURE_3D_CONSTANTS) / sizeof(TEXTURE_3D_CONSTANTS[0]));
            // Formats are asked about one at a time, since support varies by format and not by a
            // single feature. An unsupported format is missing from the module, so a script can
            // test for one by checking whether its constant is nil.
            for (uint32_t i = 0; i < sizeof(TEXTURE_FORMAT_CONSTANTS) / sizeof(TEXTURE_FORMAT_CONSTANTS[0]); ++i)
            {
                const Constant& constant = TEXTURE_FORMAT_CONSTANTS[i];
                if (dmGraphics::IsTextureFormatSupported(context, (dmGraphics::TextureFormat)constant.m_Value))
                    SetConstants(L, &constant, 1);
            }
        }
        // Removes the module table left by luaL_register. The script still reaches it through the
        // global of the same name.
        lua_pop(L, 1);

        dmAssertMsg(lua_gettop(L) == top, "the graphics module leaves the stack as it was");
    }
}

namespace
{
    // Extension callback that runs the module setup. Without a Lua state there is nothing to
    // register into, and it still reports success so that a run without scripting is not treated
    // as a failure.
    ExtensionResult InitializeGraphicsScript(ExtensionParams* params)
    {
        if (params->m_L)
            dmGraphics::InitializeScriptModule(params->m_L,
                                               (dmGraphics::GraphicsContext*)ExtensionParamsGetContextByName(params, "graphics"));
        return EXTENSION_RESULT_OK;
    }

    // Has static storage, so the address handed to ExtensionRegister stays valid for the whole run
    // of the program.
    ExtensionDescBuffer g_GraphicsScriptExtDesc;
}

// Entry point that registers the extension. It sits outside the unnamed namespace to have external
// linkage, so other code can call it by name; the module appears only once the registered callback
// has run. The callback is the only one supplied, and the other slots are passed as 0.
void GraphicsScriptExt()
{
    ExtensionRegister(&g_GraphicsScriptExtDesc, sizeof(g_GraphicsScriptExtDesc), "GraphicsScript", 0, 0, InitializeGraphicsScript, 0, 0, 0);
}
