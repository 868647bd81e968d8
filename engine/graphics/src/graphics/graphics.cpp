// The graphics front end: adapter selection and the calls it forwards to the adapter. Main thread.

#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"

#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/log.h"

// Picks one graphics adapter out of those registered at run time and routes the engine's drawing
// calls to it through a table of function pointers. Adapters link themselves into a list,
// InstallAdapter chooses a supported one and copies its table into g_functions, and from then on
// the forwarders call straight through that table. Registration therefore comes first,
// installation second, and context creation and drawing after that. A few calls are answered here
// instead, from the context's own fields, the platform window or the installed adapter's family.
#define GRAPHICS_LOG_DOMAIN "GRAPHICS"

namespace dmGraphics
{
    // Filled by InstallAdapter. It has static storage and is zeroed at start-up, so a forwarder
    // used before a successful install would call through a null pointer. It has external linkage,
    // unlike the two adapter pointers below.
    GraphicsAdapterFunctionTable g_functions;

    // Head of a singly linked list threaded through the descriptors' own m_Next, newest
    // registration first. Nothing is allocated, so a registered descriptor must stay alive and in
    // place for as long as the list is used.
    static GraphicsAdapter* g_adapter_list = 0;
    // Null until InstallAdapter succeeds. Nothing here resets it, so the first installed adapter
    // stays for the life of the process.
    static GraphicsAdapter* g_adapter = 0;

    // Ties a family to its enum spelling for logs and to the short name accepted from
    // configuration or callers.
    struct AdapterName
    {
        AdapterFamily m_Family;
        const char*   m_Literal;
        // May be null, which means the family cannot be requested by name. Lookups have to test
        // for that before comparing.
        const char*   m_Name;
    };

    // Both lookups scan this table from the top. A family added to the enum needs a row here, or
    // it logs as unknown and cannot be chosen by name. Note that DirectX answers to "dx12", not to
    // "directx".
    static const AdapterName g_AdapterNames[] = {
        {ADAPTER_FAMILY_NONE, "ADAPTER_FAMILY_NONE", 0},
        {ADAPTER_FAMILY_NULL, "ADAPTER_FAMILY_NULL", "null"},
        {ADAPTER_FAMILY_OPENGL, "ADAPTER_FAMILY_OPENGL", "opengl"},
        {ADAPTER_FAMILY_OPENGLES, "ADAPTER_FAMILY_OPENGLES", "opengles"},
        {ADAPTER_FAMILY_VULKAN, "ADAPTER_FAMILY_VULKAN", "vulkan"},
        {ADAPTER_FAMILY_VENDOR, "ADAPTER_FAMILY_VENDOR", "vendor"},
        {ADAPTER_FAMILY_WEBGPU, "ADAPTER_FAMILY_WEBGPU", "webgpu"},
        {ADAPTER_FAMILY_DIRECTX, "ADAPTER_FAMILY_DIRECTX", "dx12"},
        {ADAPTER_FAMILY_METAL, "ADAPTER_FAMILY_METAL", "metal"},
    };

    // Returns a string literal in every case, including for values outside the table, so the
    // result can go straight into a log format and must not be freed.
    const char* GetAdapterFamilyLiteral(AdapterFamily family)
    {
        for (const AdapterName& entry : g_AdapterNames)
        {
            if (entry.m_Family == family)
                return entry.m_Literal;
        }
        return "<unknown dmGraphics::AdapterFamily>";
    }

    // Turns a user-facing name into a family without regard to case: "Vulkan" and "vulkan" both
    // give ADAPTER_FAMILY_VULKAN. ADAPTER_FAMILY_NONE is not an error here; SelectAdapter reads it
    // as "no preference".
    AdapterFamily GetAdapterFamily(const char* adapter_name)
    {
        // A missing name is an ordinary request for the default, so it returns without the warning
        // that an unrecognised name gets.
        if (adapter_name == 0)
            return ADAPTER_FAMILY_NONE;
        for (const AdapterName& entry : g_AdapterNames)
        {
            // The null test skips the ADAPTER_FAMILY_NONE row, whose name would otherwise be
            // passed to the string compare.
            if (entry.m_Name && dmStrCaseCmp(entry.m_Name, adapter_name) == 0)
                return entry.m_Family;
        }
        LogInternal(LOG_SEVERITY_WARNING, GRAPHICS_LOG_DOMAIN,
                    "Unknown graphics adapter '%s', using the best supported adapter.", adapter_name);
        return ADAPTER_FAMILY_NONE;
    }

    // Accepts null, which lets GetInstalledAdapterFamily be called before anything is installed.
    AdapterFamily GetAdapterFamily(GraphicsAdapter* adapter)
    {
        return adapter ? adapter->m_AdapterFamily : ADAPTER_FAMILY_NONE;
    }

    // Fills in the descriptor's callbacks and priority, then links it into the list.
    // m_AdapterFamily is not set here, so the caller must have set it already. No callback runs
    // during registration; support is first probed when an adapter is selected.
    void RegisterGraphicsAdapter(GraphicsAdapter* adapter, GraphicsAdapterIsSupportedCb is_supported_cb,
                                 GraphicsAdapterRegisterFunctionsCb register_functions_cb,
                                 GraphicsAdapterGetContextCb get_context_cb, int8_t priority)
    {
        adapter->m_IsSupportedCb = is_supported_cb;
        adapter->m_RegisterCb = register_functions_cb;
        adapter->m_GetContextCb = get_context_cb;
        // Lower values win in SelectAdapter. A changed priority matters only until an adapter is
        // installed, as selection does not run again after that.
        adapter->m_Priority = priority;
        // A second registration of the same descriptor only updates it.
        for (GraphicsAdapter* it = g_adapter_list; it; it = it->m_Next)
        {
            // Linking the same descriptor twice would overwrite its m_Next and could close the
            // list into a loop, so that the walks over it would never end.
            if (it == adapter)
                return;
        }
        // Set the link before moving the head, or the rest of the list would be lost. Prepending
        // also means that later registrations are met first.
        adapter->m_Next = g_adapter_list;
        g_adapter_list = adapter;
    }

    // Tries the requested family first and then falls back to the best supported adapter of any
    // family. Asking for Vulkan where it is unsupported can thus yield OpenGL, so callers that
    // care must check GetInstalledAdapterFamily afterwards. Returns null only if no registered
    // adapter reports support.
    static GraphicsAdapter* SelectAdapter(AdapterFamily family)
    {
        if (family != ADAPTER_FAMILY_NONE)
        {
            for (GraphicsAdapter* it = g_adapter_list; it; it = it->m_Next)
            {
                // The family is compared first so that other adapters are not probed. If several
                // descriptors share the family, the first supported one in the list is taken,
                // whatever its priority.
                if (it->m_AdapterFamily == family && it->m_IsSupportedCb())
                    return it;
            }
        }
        GraphicsAdapter* best = 0;
        for (GraphicsAdapter* it = g_adapter_list; it; it = it->m_Next)
        {
            // With supported adapters of priority 2, 0 and 1, the one with 0 is chosen. The strict
            // comparison keeps the earlier list entry on a tie, which is the one registered last.
            // An adapter rejected above is probed again here, so the support callback must
            // tolerate repeated calls.
            if (it->m_IsSupportedCb() && (best == 0 || it->m_Priority < best->m_Priority))
                best = it;
        }
        return best;
    }

    // Returns true when an adapter is in place afterwards, not necessarily one of the requested
    // family. On failure g_functions and g_adapter are left as they were, so the caller may
    // register more adapters and try again.
    bool InstallAdapter(AdapterFamily family)
    {
        // Later calls succeed without looking at the family. Swapping the table under live
        // contexts and handles would send them to an adapter that did not create them.
        if (g_adapter)
            return true;
        GraphicsAdapter* adapter = SelectAdapter(family);
        if (adapter == 0)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                        "Could not install a graphics adapter. No compatible adapter was found.");
            return false;
        }
        // The table is copied by value, so registering the same descriptor again with a different
        // callback does not alter the calls already routed.
        g_functions = adapter->m_RegisterCb();
        g_adapter = adapter;
        LogInternal(LOG_SEVERITY_INFO, GRAPHICS_LOG_DOMAIN, "Installed graphics device '%s'",
                    GetAdapterFamilyLiteral(adapter->m_AdapterFamily));
        return true;
    }

    // An unknown name only costs a warning: it becomes ADAPTER_FAMILY_NONE, and the best supported
    // adapter is installed.
    bool InstallAdapterByName(const char* adapter_name)
    {
        return InstallAdapter(GetAdapterFamily(adapter_name));
    }

    AdapterFamily GetInstalledAdapterFamily()
    {
        return GetAdapterFamily(g_adapter);
    }

    // Counts registered adapters, supported or not, by walking the list.
    uint32_t GetRegisteredAdaptersCount()
    {
        uint32_t count = 0;
        for (GraphicsAdapter* it = g_adapter_list; it; it = it->m_Next)
            ++count;
        return count;
    }

    // Index 0 is the most recent registration: after registering A, B and C, indices 0, 1 and 2
    // give C, B and A. A new registration shifts the others up by one, so indices should not be
    // kept across registrations.
    GraphicsAdapter* GetRegisteredAdapter(uint32_t index)
    {
        GraphicsAdapter* it = g_adapter_list;
        // Stops at the end of the list as well as at the index, so an index past the last adapter
        // returns null.
        for (; it && index > 0; --index)
            it = it->m_Next;
        return it;
    }

    // Needs an installed adapter. The context comes from the adapter's own callback, not from
    // anything remembered by NewContext in this layer.
    HContext GetInstalledContext()
    {
        dmAssertMsg(g_adapter, "g_adapter && \"No graphics adapter installed\"");
        return g_adapter->m_GetContextCb();
    }

    // Size in bytes of one value of the type. Types without a case give 0, which callers must
    // handle before using the result as a stride or divisor.
    uint32_t GetTypeSize(Type type)
    {
        switch (type)
        {
        case TYPE_BYTE:
        case TYPE_UNSIGNED_BYTE:  return 1;
        case TYPE_SHORT:
        case TYPE_UNSIGNED_SHORT: return 2;
        case TYPE_INT:
        case TYPE_UNSIGNED_INT:
        case TYPE_FLOAT:          return 4;
        case TYPE_FLOAT_VEC4:     return 16;
        case TYPE_FLOAT_MAT4:     return 64;
        case TYPE_FLOAT_VEC2:     return 8;
        case TYPE_FLOAT_VEC3:     return 12;
        // The matrix sizes come to 16 bytes a column: 2 x 16 = 32, 3 x 16 = 48 and 4 x 16 = 64. A
        // tightly packed 2x2 float matrix would take only 16 bytes, so do not use these values to
        // step through packed data.
        case TYPE_FLOAT_MAT2:     return 32;
        case TYPE_FLOAT_MAT3:     return 48;
        default:                  return 0;
        }
    }

    // Defaults for a caller that sets only what it needs. Swap interval 1 means one buffer swap
    // per vertical blank, while the window, job context and sizes start empty.
    ContextParams::ContextParams()
    : m_Window(0)
    , m_JobContext(0)
    , m_DefaultTextureMinFilter(TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST)
    , m_DefaultTextureMagFilter(TEXTURE_FILTER_LINEAR)
    , m_Width(0)
    , m_Height(0)
    , m_GraphicsMemorySize(0)
    , m_SwapInterval(1)
    , m_GraphicsApiMajorVersion(0)
    , m_GraphicsApiMinorVersion(0)
    , m_Flags(0)
    {
    }

    // Builds the state from scratch without consulting a context or adapter, so it works before
    // installation.
    PipelineState GetDefaultPipelineState()
    {
        PipelineState ps;
        // Fields not assigned below stay zero, which leaves the depth, stencil, scissor, blend,
        // cull and polygon offset switches off. The compare functions and cull face set below take
        // effect only once their switch is turned on.
        memset(&ps, 0, sizeof(ps));
        // One bit for each of the four colour channels, so all are written.
        ps.m_WriteColorMask = 0xF;
        ps.m_WriteDepth = 1;
        ps.m_PrimitiveType = PRIMITIVE_TRIANGLES;
        ps.m_DepthTestFunc = COMPARE_FUNC_LESS;
        ps.m_StencilFrontTestFunc = COMPARE_FUNC_ALWAYS;
        ps.m_StencilBackTestFunc = COMPARE_FUNC_ALWAYS;
        ps.m_StencilWriteMask = 0xFF;
        ps.m_StencilCompareMask = 0xFF;
        ps.m_CullFaceType = FACE_TYPE_BACK;
        return ps;
    }

    // Changes only the given struct and reaches no adapter, unlike EnableState and DisableState.
    void SetPipelineStateValue(PipelineState& ps, State state, uint8_t value)
    {
        // Only the lowest bit counts: 1 turns the state on, but 2 becomes 0 and turns it off. Pass
        // 0 or 1, not an arbitrary non-zero value.
        value &= 1;
        switch (state)
        {
        case STATE_DEPTH_TEST:          ps.m_DepthTestEnabled = value; break;
        case STATE_SCISSOR_TEST:        ps.m_ScissorEnabled = value; break;
        case STATE_STENCIL_TEST:        ps.m_StencilEnabled = value; break;
        case STATE_BLEND:               ps.m_BlendEnabled = value; break;
        case STATE_CULL_FACE:           ps.m_CullFaceEnabled = value; break;
        case STATE_POLYGON_OFFSET_FILL: ps.m_PolygonOffsetFillEnabled = value; break;
        default:
            // A state without a switch in PipelineState is a caller error, and ps is left
            // unchanged.
            dmAssertMsg(0, "0 && \"EnableState: State not supported\"");
        }
    }

    // -- Context --

    HContext NewContext(const ContextParams& params)
    {
        // InstallAdapter must have returned true before this call.
        return g_functions.m_NewContext(params);
    }

    void DeleteContext(HContext context)
    {
        g_functions.m_DeleteContext(context);
    }

    void Finalize()
    {
        // The entry is optional for an adapter. The test also makes this call harmless when no
        // adapter was installed.
        if (g_functions.m_Finalize)
            g_functions.m_Finalize();
    }

    // Most features are read as bits of the context's mask, while vsync is decided by the
    // installed adapter alone.
    bool IsContextFeatureSupported(HContext context, ContextFeature feature)
    {
        // Answered before the range check and without touching the context. Every installed
        // adapter except the null one is taken to support vsync.
        if (feature == CONTEXT_FEATURE_VSYNC)
            return g_adapter != 0 && g_adapter->m_AdapterFamily != ADAPTER_FAMILY_NULL;
        // Keeps the shift below within the known feature bits; a value outside the range is
        // reported as unsupported. Features added beyond either end of this range must widen it,
        // or they will always read as false.
        if (feature < CONTEXT_FEATURE_MULTI_TARGET_RENDERING || feature > CONTEXT_FEATURE_BC_ARRAY_TEXTURES)
            return false;
        // Feature number n is bit n, so a feature with value 3 tests mask 0x8.
        return (context->m_ContextFeatures & (1u << feature)) != 0;
    }

    void GetGraphicsContextLimits(HContext context, GraphicsContextLimits* limits)
    {
        *limits = context->m_ContextLimits;
    }

    void GetAdapterVersion(HContext context, uint16_t* major, uint16_t* minor)
    {
        *major = context->m_AdapterVersionMajor;
        *minor = context->m_AdapterVersionMinor;
    }

    // Reads the size stored in the context, whereas GetWindowWidth asks the platform window. Do
    // not assume that the two agree.
    uint32_t GetWidth(HContext context)
    {
        return context->m_Width;
    }

    uint32_t GetHeight(HContext context)
    {
        return context->m_Height;
    }

    void GetDefaultTextureFilters(HContext context, TextureFilter& out_min_filter, TextureFilter& out_mag_filter)
    {
        out_min_filter = context->m_DefaultTextureMinFilter;
        out_mag_filter = context->m_DefaultTextureMagFilter;
    }

    // -- Window --

    HWindow GetWindow(HContext context)
    {
        // The adapter holds the window for its context. The window queries below go through here
        // and then to dmPlatform.
        return g_functions.m_GetWindow(context);
    }

    uint32_t GetWindowStateParam(HContext context, dmPlatform::WindowState state)
    {
        return dmPlatform::GetWindowStateParam(GetWindow(context), state);
    }

    uint32_t GetWindowWidth(HContext context)
    {
        return dmPlatform::GetWindowWidth(GetWindow(context));
    }

    uint32_t GetWindowHeight(HContext context)
    {
        return dmPlatform::GetWindowHeight(GetWindow(context));
    }

    float GetDisplayScaleFactor(HContext context)
    {
        return dmPlatform::GetDisplayScaleFactor(GetWindow(context));
    }

    void IconifyWindow(HContext context)
    {
        dmPlatform::IconifyWindow(GetWindow(context));
    }

    void SetSwapInterval(HContext context, uint32_t swap_interval)
    {
        // The window is told first and the adapter second. The adapter's entry is optional, for
        // those where the platform call is enough.
        dmPlatform::SetSwapInterval(GetWindow(context), swap_interval);
        if (g_functions.m_SetSwapInterval)
            g_functions.m_SetSwapInterval(context, swap_interval);
    }

    void CloseWindow(HContext context)
    {
        // Goes to the adapter rather than to dmPlatform, as do the DPI query and resizing, so the
        // adapter can act on its own resources too.
        g_functions.m_CloseWindow(context);
    }

    uint32_t GetDisplayDpi(HContext context)
    {
        return g_functions.m_GetDisplayDpi(context);
    }

    void ResizeWindow(HContext context, uint32_t width, uint32_t height)
    {
        g_functions.m_ResizeWindow(context, width, height);
    }

    void* GetNativeiOSUIWindow()
    {
        // Needs neither a context nor an adapter, as the platform layer is asked directly.
        return dmPlatform::GetiOSUIWindow();
    }

    void* GetNativeiOSUIView()
    {
        return dmPlatform::GetiOSUIView();
    }

    int AppBootstrap(int argc, char** argv, void* init_ctx, VWINEngineInit init_fn, VWINEngineExit exit_fn,
                     VWINEngineCreate create_fn, VWINEngineDestroy destroy_fn, VWINEngineUpdate update_fn,
                     VWINEngineGetResult result_fn)
    {
        // Hands the callbacks on without using g_functions, so it may run before an adapter is
        // installed.
        return vwinAppBootstrap(argc, argv, init_ctx, init_fn, exit_fn, create_fn, destroy_fn, update_fn, result_fn);
    }

    // -- Forwarders --

    void BeginFrame(HContext context) { g_functions.m_BeginFrame(context); }
    // This and the other forwarders add no checks of their own. The adapter must fill in each
    // entry they use, and handles must come from the installed adapter.
    void Flip(HContext context) { g_functions.m_Flip(context); }

    void Clear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth, uint32_t stencil)
    {
        g_functions.m_Clear(context, flags, red, green, blue, alpha, depth, stencil);
    }

    HVertexBuffer NewVertexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        return g_functions.m_NewVertexBuffer(context, size, data, buffer_usage);
    }

    // Takes no context, so the adapter has to find what it needs from the handle itself. The same
    // holds for the buffer updates and for index buffers.
    void DeleteVertexBuffer(HVertexBuffer buffer) { g_functions.m_DeleteVertexBuffer(buffer); }

    void SetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        g_functions.m_SetVertexBufferData(buffer, size, data, buffer_usage);
    }

    void SetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        g_functions.m_SetVertexBufferSubData(buffer, offset, size, data);
    }

    uint32_t GetMaxElementsVertices(HContext context) { return g_functions.m_GetMaxElementsVertices(context); }

    HIndexBuffer NewIndexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        return g_functions.m_NewIndexBuffer(context, size, data, buffer_usage);
    }

    void DeleteIndexBuffer(HIndexBuffer buffer) { g_functions.m_DeleteIndexBuffer(buffer); }

    void SetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        g_functions.m_SetIndexBufferData(buffer, size, data, buffer_usage);
    }

    void SetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        g_functions.m_SetIndexBufferSubData(buffer, offset, size, data);
    }

    bool IsIndexBufferFormatSupported(HContext context, IndexBufferFormat format)
    {
        return g_functions.m_IsIndexBufferFormatSupported(context, format);
    }

    HVertexDeclaration NewVertexDeclaration(HContext context, HVertexStreamDeclaration stream_declaration)
    {
        return g_functions.m_NewVertexDeclaration(context, stream_declaration);
    }

    HVertexDeclaration NewVertexDeclaration(HContext context, HVertexStreamDeclaration stream_declaration, uint32_t stride)
    {
        // The overload with an explicit stride has its own table entry, so an adapter must supply
        // both.
        return g_functions.m_NewVertexDeclarationStride(context, stream_declaration, stride);
    }

    void EnableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration, uint32_t binding_index, uint32_t base_offset, HProgram program)
    {
        g_functions.m_EnableVertexDeclaration(context, vertex_declaration, binding_index, base_offset, program);
    }

    void DisableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration)
    {
        g_functions.m_DisableVertexDeclaration(context, vertex_declaration);
    }

    void EnableVertexBuffer(HContext context, HVertexBuffer vertex_buffer, uint32_t binding_index)
    {
        g_functions.m_EnableVertexBuffer(context, vertex_buffer, binding_index);
    }

    void DisableVertexBuffer(HContext context, HVertexBuffer vertex_buffer)
    {
        g_functions.m_DisableVertexBuffer(context, vertex_buffer);
    }

    void DrawElements(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, Type type, HIndexBuffer index_buffer, uint32_t instance_count)
    {
        g_functions.m_DrawElements(context, prim_type, first, count, type, index_buffer, instance_count);
    }

    void Draw(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, uint32_t instance_count)
    {
        g_functions.m_Draw(context, prim_type, first, count, instance_count);
    }

    void DispatchCompute(HContext context, uint32_t group_count_x, uint32_t group_count_y, uint32_t group_count_z)
    {
        g_functions.m_DispatchCompute(context, group_count_x, group_count_y, group_count_z);
    }

    HProgram NewProgram(HContext context, ShaderDesc* ddf, char* error_buffer, uint32_t error_buffer_size)
    {
        return g_functions.m_NewProgram(context, ddf, error_buffer, error_buffer_size);
    }

    void DeleteProgram(HContext context, HProgram program)
    {
        DestroyProgram((Program*)(uintptr_t)program);
        g_functions.m_DeleteProgram(context, program);
    }

    bool ReloadProgram(HContext context, HProgram program, ShaderDesc* ddf, char* error_buffer, uint32_t error_buffer_size)
    {
        // The adapter replaces the program's reflection only once the new
        // shaders compile and link.
        return g_functions.m_ReloadProgram(context, program, ddf, error_buffer, error_buffer_size);
    }

    void EnableProgram(HContext context, HProgram program) { g_functions.m_EnableProgram(context, program); }
    void DisableProgram(HContext context) { g_functions.m_DisableProgram(context); }
    uint32_t GetAttributeCount(HProgram program) { return g_functions.m_GetAttributeCount(program); }

    void GetAttribute(HProgram program, uint32_t index, HashValue64* name_hash, Type* type, uint32_t* element_count, uint32_t* num_values, int32_t* location)
    {
        g_functions.m_GetAttribute(program, index, name_hash, type, element_count, num_values, location);
    }

    void SetConstantV4(HContext context, const dmVMath::Vector4* data, int count, HUniformLocation base_location)
    {
        g_functions.m_SetConstantV4(context, data, count, base_location);
    }

    void SetConstantM4(HContext context, const dmVMath::Vector4* data, int count, HUniformLocation base_location)
    {
        // Matrices are passed as Vector4 data too, four vectors making up one 4x4 matrix.
        g_functions.m_SetConstantM4(context, data, count, base_location);
    }

    void SetSampler(HContext context, HUniformLocation location, int32_t unit)
    {
        g_functions.m_SetSampler(context, location, unit);
    }

    void SetViewport(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        g_functions.m_SetViewport(context, x, y, width, height);
    }

    void GetViewport(HContext context, int32_t* x, int32_t* y, uint32_t* width, uint32_t* height)
    {
        // Writes through all four pointers are left to the adapter. Width and height come back
        // unsigned, although SetViewport takes them signed.
        g_functions.m_GetViewport(context, x, y, width, height);
    }

    void EnableState(HContext context, State state) { g_functions.m_EnableState(context, state); }
    void DisableState(HContext context, State state) { g_functions.m_DisableState(context, state); }

    void SetBlendFunc(HContext context, BlendFactor source_factor, BlendFactor destination_factor)
    {
        g_functions.m_SetBlendFunc(context, source_factor, destination_factor);
    }

    void SetBlendFuncSeparate(HContext context, BlendFactor source_factor_rgb, BlendFactor destination_factor_rgb, BlendFactor source_factor_alpha, BlendFactor destination_factor_alpha)
    {
        g_functions.m_SetBlendFuncSeparate(context, source_factor_rgb, destination_factor_rgb, source_factor_alpha, destination_factor_alpha);
    }

    void SetBlendEquationSeparate(HContext context, BlendEquation equation_rgb, BlendEquation equation_alpha)
    {
        g_functions.m_SetBlendEquationSeparate(context, equation_rgb, equation_alpha);
    }

    void SetColorMask(HContext context, bool red, bool green, bool blue, bool alpha)
    {
        g_functions.m_SetColorMask(context, red, green, blue, alpha);
    }

    void SetDepthMask(HContext context, bool enable_mask) { g_functions.m_SetDepthMask(context, enable_mask); }
    void SetDepthFunc(HContext context, CompareFunc func) { g_functions.m_SetDepthFunc(context, func); }
    void SetStencilMask(HContext context, uint32_t mask) { g_functions.m_SetStencilMask(context, mask); }

    void SetStencilFunc(HContext context, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        g_functions.m_SetStencilFunc(context, func, ref, mask);
    }

    void SetStencilFuncSeparate(HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        g_functions.m_SetStencilFuncSeparate(context, face_type, func, ref, mask);
    }

    void SetStencilOp(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        g_functions.m_SetStencilOp(context, sfail, dpfail, dppass);
    }

    void SetStencilOpSeparate(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        g_functions.m_SetStencilOpSeparate(context, face_type, sfail, dpfail, dppass);
    }

    void SetCullFace(HContext context, FaceType face_type) { g_functions.m_SetCullFace(context, face_type); }
    void SetFaceWinding(HContext context, FaceWinding face_winding) { g_functions.m_SetFaceWinding(context, face_winding); }
    void SetPolygonOffset(HContext context, float factor, float units) { g_functions.m_SetPolygonOffset(context, factor, units); }
    // Returns a copy, so editing it with SetPipelineStateValue does not change the context.
    PipelineState GetPipelineState(HContext context) { return g_functions.m_GetPipelineState(context); }

    void ReadPixels(HContext context, int32_t x, int32_t y, uint32_t width, uint32_t height, void* buffer, uint32_t buffer_size)
    {
        // The caller owns the buffer and passes its size along; this layer does not compare it
        // with width and height.
        g_functions.m_ReadPixels(context, x, y, width, height, buffer, buffer_size);
    }

    uint32_t GetNumSupportedExtensions(HContext context) { return g_functions.m_GetNumSupportedExtensions(context); }
    const char* GetSupportedExtension(HContext context, uint32_t index) { return g_functions.m_GetSupportedExtension(context, index); }
    void InvalidateGraphicsHandles(HContext context) { g_functions.m_InvalidateGraphicsHandles(context); }

    HUniformBuffer NewUniformBuffer(HContext context, uint32_t size, uint32_t layout_hash)
    {
        return g_functions.m_NewUniformBuffer(context, size, layout_hash);
    }

    void DeleteUniformBuffer(HContext context, HUniformBuffer uniform_buffer)
    {
        g_functions.m_DeleteUniformBuffer(context, uniform_buffer);
    }

    void SetUniformBuffer(HContext context, HUniformBuffer uniform_buffer, uint32_t offset, uint32_t size, const void* data)
    {
        g_functions.m_SetUniformBuffer(context, uniform_buffer, offset, size, data);
    }

    void EnableUniformBuffer(HContext context, HUniformBuffer uniform_buffer, uint32_t set, uint32_t binding)
    {
        g_functions.m_EnableUniformBuffer(context, uniform_buffer, binding, set);
    }

    void DisableUniformBuffer(HContext context, HUniformBuffer uniform_buffer)
    {
        g_functions.m_DisableUniformBuffer(context, uniform_buffer);
    }

    void DeleteTexture(HContext context, HTexture texture) { g_functions.m_DeleteTexture(context, texture); }

    TextureResult SetTexture(HContext context, HTexture texture, const TextureParams& params)
    {
        return g_functions.m_SetTexture(context, texture, params);
    }

    TextureResult SetTextureAsync(HContext context, HTexture texture, const TextureParams& params, SetTextureAsyncCallback callback, void* user_data)
    {
        // The callback and user_data are passed on and not kept here, so when the callback runs is
        // up to the adapter. Keep user_data valid until then.
        return g_functions.m_SetTextureAsync(context, texture, params, callback, user_data);
    }

    void SetTextureParams(HContext context, HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap, TextureWrap vwrap, TextureWrap wwrap, float max_anisotropy)
    {
        g_functions.m_SetTextureParams(context, texture, min_filter, mag_filter, uwrap, vwrap, wwrap, max_anisotropy);
    }

    void EnableTexture(HContext context, uint32_t unit, uint8_t id_index, HTexture texture)
    {
        g_functions.m_EnableTexture(context, unit, id_index, texture);
    }

    void DisableTexture(HContext context, uint32_t unit, HTexture texture)
    {
        g_functions.m_DisableTexture(context, unit, texture);
    }

    uint32_t GetMaxTextureSize(HContext context) { return g_functions.m_GetMaxTextureSize(context); }
    void DeleteRenderTarget(HContext context, HRenderTarget render_target) { g_functions.m_DeleteRenderTarget(context, render_target); }

    // -- Profiler counters (the profiler is inert; the handles stay invalid) --

    static HProfileProperty GraphicsPropertyGroup()
    {
        // A function-local static registers the group once, on first use, and later calls return
        // the same handle.
        static HProfileProperty group = ProfileRegisterPropertyGroup("prof_Graphics", "Graphics", PROFILE_PROPERTY_INVALID_IDX);
        return group;
    }

    HProfileProperty GetDrawCallsProperty()
    {
        // The group is an argument of the registration, so it is registered before the property
        // whichever getter runs first. This avoids relying on the initialisation order of globals.
        static HProfileProperty property = ProfileRegisterPropertyU32("prof_DrawCalls", "# vertices", 0, 0, GraphicsPropertyGroup());
        return property;
    }

    HProfileProperty GetDispatchCallsProperty()
    {
        static HProfileProperty property = ProfileRegisterPropertyU32("prof_DispatchCalls", "# dispatches", 0, 0, GraphicsPropertyGroup());
        return property;
    }
}
