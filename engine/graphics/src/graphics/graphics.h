#ifndef DM_GRAPHICS_H
#define DM_GRAPHICS_H

// The graphics front end: free functions over the installed adapter's
// context. Most functions forward to the adapter's function table; the
// front end adds adapter selection, context-head queries, texture formats
// and asset handles, vertex declarations and shader reflection.
// Main thread only unless a function says otherwise.

#include <stdint.h>

#include "dlib/hash.h"
#include "dlib/profile.h"
#include "dlib/vmath.h"
#include "platform/window.h"
#include "vwin/vwin.h"

#include "graphics/graphics_ddf.h"

struct JobContext;

namespace dmGraphics
{
    struct GraphicsContext;
    struct VertexDeclaration;
    struct VertexStreamDeclaration;
    struct Program;

    typedef GraphicsContext*         HContext;
    typedef dmPlatform::HWindow      HWindow;
    typedef VertexDeclaration*       HVertexDeclaration;
    typedef VertexStreamDeclaration* HVertexStreamDeclaration;

    // Adapter objects, opaque to callers.
    typedef uint64_t HVertexBuffer;
    typedef uint64_t HIndexBuffer;
    typedef uint64_t HProgram;
    typedef uint64_t HUniformBuffer;
    typedef uint64_t HStorageBuffer;
    typedef int64_t  HUniformLocation;

    // Textures and render targets: asset handles (below).
    typedef uint64_t HAssetHandle;
    typedef uint64_t HTexture;
    typedef uint64_t HRenderTarget;

    static const HUniformLocation INVALID_UNIFORM_LOCATION = -1;

    // -- Adapters --

    enum AdapterFamily : int32_t
    {
        ADAPTER_FAMILY_NONE     = -1,
        ADAPTER_FAMILY_NULL     = 1,
        ADAPTER_FAMILY_OPENGL   = 2,
        ADAPTER_FAMILY_OPENGLES = 3,
        ADAPTER_FAMILY_VULKAN   = 4,
        ADAPTER_FAMILY_VENDOR   = 5,
        ADAPTER_FAMILY_WEBGPU   = 6,
        ADAPTER_FAMILY_DIRECTX  = 7,
        ADAPTER_FAMILY_METAL    = 8,
    };

    struct GraphicsAdapter;

    // "ADAPTER_FAMILY_OPENGL" and so on; "<unknown dmGraphics::AdapterFamily>"
    // for other values.
    const char* GetAdapterFamilyLiteral(AdapterFamily family);

    // The family of an adapter name ("null", "opengl", "opengles", "vulkan",
    // "vendor", "webgpu", "dx12", "metal"; case is ignored). A null name and
    // an unknown name (logged) give ADAPTER_FAMILY_NONE: install the best.
    AdapterFamily GetAdapterFamily(const char* adapter_name);
    AdapterFamily GetAdapterFamily(GraphicsAdapter* adapter);

    // Installs an adapter of 'family' when one is supported, else the
    // supported adapter of the lowest priority value. Once an adapter is
    // installed, every later call returns true at once.
    bool InstallAdapter(AdapterFamily family);
    // The engine host's entry: GetAdapterFamily(name), then InstallAdapter.
    bool InstallAdapterByName(const char* adapter_name);
    AdapterFamily GetInstalledAdapterFamily();
    uint32_t GetRegisteredAdaptersCount();
    // 0 is the most recently registered; null past the end.
    GraphicsAdapter* GetRegisteredAdapter(uint32_t index);

    // -- Enumerations of render state and drawing --

    enum ContextFeature : int32_t
    {
        CONTEXT_FEATURE_MULTI_TARGET_RENDERING = 0,
        CONTEXT_FEATURE_TEXTURE_ARRAY          = 1,
        CONTEXT_FEATURE_COMPUTE_SHADER         = 2,
        CONTEXT_FEATURE_STORAGE_BUFFER         = 3,
        CONTEXT_FEATURE_VSYNC                  = 4,
        CONTEXT_FEATURE_INSTANCING             = 5,
        CONTEXT_FEATURE_3D_TEXTURES            = 6,
        CONTEXT_FEATURE_ASTC_ARRAY_TEXTURES    = 7,
        CONTEXT_FEATURE_BLEND_EQUATION_MIN_MAX = 8,
        CONTEXT_FEATURE_BC_ARRAY_TEXTURES      = 9,
    };

    enum State : int32_t
    {
        STATE_DEPTH_TEST           = 0,
        STATE_SCISSOR_TEST         = 1,
        STATE_STENCIL_TEST         = 2,
        STATE_ALPHA_TEST           = 3,
        STATE_BLEND                = 4,
        STATE_CULL_FACE            = 5,
        STATE_POLYGON_OFFSET_FILL  = 6,
        STATE_ALPHA_TEST_SUPPORTED = 7,
    };

    enum BlendFactor : int32_t
    {
        BLEND_FACTOR_ZERO                     = 0,
        BLEND_FACTOR_ONE                      = 1,
        BLEND_FACTOR_SRC_COLOR                = 2,
        BLEND_FACTOR_ONE_MINUS_SRC_COLOR      = 3,
        BLEND_FACTOR_DST_COLOR                = 4,
        BLEND_FACTOR_ONE_MINUS_DST_COLOR      = 5,
        BLEND_FACTOR_SRC_ALPHA                = 6,
        BLEND_FACTOR_ONE_MINUS_SRC_ALPHA      = 7,
        BLEND_FACTOR_DST_ALPHA                = 8,
        BLEND_FACTOR_ONE_MINUS_DST_ALPHA      = 9,
        BLEND_FACTOR_SRC_ALPHA_SATURATE       = 10,
        BLEND_FACTOR_CONSTANT_COLOR           = 11,
        BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR = 12,
        BLEND_FACTOR_CONSTANT_ALPHA           = 13,
        BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA = 14,
    };

    enum BlendEquation : int32_t
    {
        BLEND_EQUATION_ADD              = 0,
        BLEND_EQUATION_SUBTRACT         = 1,
        BLEND_EQUATION_REVERSE_SUBTRACT = 2,
        BLEND_EQUATION_MIN              = 3,
        BLEND_EQUATION_MAX              = 4,
    };

    enum CompareFunc : int32_t
    {
        COMPARE_FUNC_NEVER    = 0,
        COMPARE_FUNC_LESS     = 1,
        COMPARE_FUNC_LEQUAL   = 2,
        COMPARE_FUNC_GREATER  = 3,
        COMPARE_FUNC_GEQUAL   = 4,
        COMPARE_FUNC_EQUAL    = 5,
        COMPARE_FUNC_NOTEQUAL = 6,
        COMPARE_FUNC_ALWAYS   = 7,
    };

    enum StencilOp : int32_t
    {
        STENCIL_OP_KEEP      = 0,
        STENCIL_OP_ZERO      = 1,
        STENCIL_OP_REPLACE   = 2,
        STENCIL_OP_INCR      = 3,
        STENCIL_OP_INCR_WRAP = 4,
        STENCIL_OP_DECR      = 5,
        STENCIL_OP_DECR_WRAP = 6,
        STENCIL_OP_INVERT    = 7,
    };

    enum FaceType : int32_t
    {
        FACE_TYPE_FRONT          = 0,
        FACE_TYPE_BACK           = 1,
        FACE_TYPE_FRONT_AND_BACK = 2,
    };

    enum FaceWinding : int32_t
    {
        FACE_WINDING_CCW = 0,
        FACE_WINDING_CW  = 1,
    };

    enum PrimitiveType : int32_t
    {
        PRIMITIVE_LINES          = 0,
        PRIMITIVE_TRIANGLES      = 1,
        PRIMITIVE_TRIANGLE_STRIP = 2,
    };

    enum BufferUsage : int32_t
    {
        BUFFER_USAGE_STREAM_DRAW  = 0,
        BUFFER_USAGE_STATIC_DRAW  = 1,
        BUFFER_USAGE_DYNAMIC_DRAW = 2,
    };

    enum IndexBufferFormat : int32_t
    {
        INDEXBUFFER_FORMAT_16 = 0,
        INDEXBUFFER_FORMAT_32 = 1,
    };

    // Graphics value types.
    enum Type : int32_t
    {
        TYPE_BYTE             = 0,
        TYPE_UNSIGNED_BYTE    = 1,
        TYPE_SHORT            = 2,
        TYPE_UNSIGNED_SHORT   = 3,
        TYPE_INT              = 4,
        TYPE_UNSIGNED_INT     = 5,
        TYPE_FLOAT            = 6,
        TYPE_FLOAT_VEC4       = 7,
        TYPE_FLOAT_MAT4       = 8,
        TYPE_SAMPLER_2D       = 9,
        TYPE_SAMPLER_CUBE     = 10,
        TYPE_SAMPLER_2D_ARRAY = 11,
        TYPE_FLOAT_VEC2       = 12,
        TYPE_FLOAT_VEC3       = 13,
        TYPE_FLOAT_MAT2       = 14,
        TYPE_FLOAT_MAT3       = 15,
        TYPE_IMAGE_2D         = 16,
        TYPE_TEXTURE_2D       = 17,
        TYPE_SAMPLER          = 18, // a bare sampler: no texture of its own
        TYPE_TEXTURE_2D_ARRAY = 19,
        TYPE_TEXTURE_CUBE     = 20,
        TYPE_SAMPLER_3D       = 21,
        TYPE_TEXTURE_3D       = 22,
        TYPE_IMAGE_3D         = 23,
        TYPE_SAMPLER_3D_ARRAY = 24,
    };

    // Bytes of one value; 0 for samplers, images and unknown values.
    uint32_t GetTypeSize(Type type);

    // -- Context --

    struct GraphicsContextLimits
    {
        uint64_t m_MaxUniformBufferRange;
        uint64_t m_MaxStorageBufferRange;
        uint32_t m_MaxTextureSize2D;
        uint32_t m_MaxTextureSize3D;
        uint32_t m_MaxTextureSizeCube;
        uint32_t m_MaxTextureArrayLayers;
        uint32_t m_MaxFramebufferWidth;
        uint32_t m_MaxFramebufferHeight;
        uint32_t m_MaxColorAttachments;
        uint32_t m_MaxSamplersPerStage;
        uint32_t m_MaxTexturesPerStage;
        uint32_t m_MaxStorageBuffersPerStage;
        uint32_t m_MaxVertexAttributes;
        uint32_t m_MaxVertexBuffers;
        uint32_t m_MaxComputeWorkGroupSizeX;
        uint32_t m_MaxComputeWorkGroupSizeY;
        uint32_t m_MaxComputeWorkGroupSizeZ;
        uint32_t m_MaxComputeWorkGroupInvocations;
        uint32_t m_MaxComputeSharedMemorySize;
    };

    enum TextureFilter : int32_t
    {
        TEXTURE_FILTER_DEFAULT                = 0,
        TEXTURE_FILTER_NEAREST                = 1,
        TEXTURE_FILTER_LINEAR                 = 2,
        TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST = 3,
        TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR  = 4,
        TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST  = 5,
        TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR   = 6,
    };

    enum ContextParamsFlags : uint8_t
    {
        CONTEXT_PARAMS_FLAG_VERIFY_GRAPHICS_CALLS = 1 << 0,
        CONTEXT_PARAMS_FLAG_PRINT_DEVICE_INFO     = 1 << 1,
        CONTEXT_PARAMS_FLAG_USE_VALIDATION_LAYERS = 1 << 2,
    };

    struct ContextParams
    {
        ContextParams();

        HWindow       m_Window;
        JobContext*   m_JobContext;
        TextureFilter m_DefaultTextureMinFilter;
        TextureFilter m_DefaultTextureMagFilter;
        uint32_t      m_Width;
        uint32_t      m_Height;
        uint32_t      m_GraphicsMemorySize;
        uint32_t      m_SwapInterval;
        uint16_t      m_GraphicsApiMajorVersion;
        uint16_t      m_GraphicsApiMinorVersion;
        uint8_t       m_Flags; // ContextParamsFlags
    };

    // Render state of the adapter, two words. Bits as laid out below.
    struct PipelineState
    {
        uint64_t m_WriteColorMask           : 4;
        uint64_t m_WriteDepth               : 1;
        uint64_t m_PrimitiveType            : 3;
        uint64_t m_DepthTestEnabled         : 1;
        uint64_t m_DepthTestFunc            : 3;
        uint64_t m_StencilEnabled           : 1;
        uint64_t m_ScissorEnabled           : 1;
        uint64_t m_StencilFrontOpFail       : 3;
        uint64_t m_StencilFrontOpPass       : 3;
        uint64_t m_StencilFrontOpDepthFail  : 3;
        uint64_t m_StencilFrontTestFunc     : 3;
        uint64_t m_StencilBackOpFail        : 3;
        uint64_t m_StencilBackOpPass        : 3;
        uint64_t m_StencilBackOpDepthFail   : 3;
        uint64_t m_StencilBackTestFunc      : 3;
        uint64_t m_StencilWriteMask         : 8;
        uint64_t m_StencilCompareMask       : 8;
        uint64_t m_StencilReference         : 8;
        uint64_t m_BlendEnabled             : 1;
        uint64_t                            : 1;

        uint64_t m_BlendSrcFactorColor      : 4;
        uint64_t m_BlendDstFactorColor      : 4;
        uint64_t m_BlendSrcFactorAlpha      : 4;
        uint64_t m_BlendDstFactorAlpha      : 4;
        uint64_t m_BlendEquationColor       : 3;
        uint64_t m_BlendEquationAlpha       : 3;
        uint64_t m_CullFaceEnabled          : 1;
        uint64_t m_CullFaceType             : 2;
        uint64_t m_FaceWinding              : 1;
        uint64_t m_PolygonOffsetFillEnabled : 1;
        uint64_t                            : 37;
    };

    PipelineState GetDefaultPipelineState();
    // Sets the switch of STATE_DEPTH_TEST, _SCISSOR_TEST, _STENCIL_TEST,
    // _BLEND, _CULL_FACE or _POLYGON_OFFSET_FILL to bit 0 of 'value'; any
    // other state is a fatal assertion.
    void SetPipelineStateValue(PipelineState& state, State state_type, uint8_t value);

    HContext NewContext(const ContextParams& params);
    void DeleteContext(HContext context);
    // Safe before an adapter is installed.
    void Finalize();

    bool IsContextFeatureSupported(HContext context, ContextFeature feature);
    void GetGraphicsContextLimits(HContext context, GraphicsContextLimits* limits);
    void GetAdapterVersion(HContext context, uint16_t* major, uint16_t* minor);
    uint32_t GetWidth(HContext context);
    uint32_t GetHeight(HContext context);
    void GetDefaultTextureFilters(HContext context, TextureFilter& out_min_filter, TextureFilter& out_mag_filter);

    // -- Window --

    typedef void (*WindowStepMethod)(void* user_data);
    typedef int32_t (*WindowIsRunning)(void* user_data);

    HWindow GetWindow(HContext context);
    uint32_t GetWindowStateParam(HContext context, dmPlatform::WindowState state);
    uint32_t GetWindowWidth(HContext context);
    uint32_t GetWindowHeight(HContext context);
    float GetDisplayScaleFactor(HContext context);
    void IconifyWindow(HContext context);
    void SetSwapInterval(HContext context, uint32_t swap_interval);
    void CloseWindow(HContext context);
    uint32_t GetDisplayDpi(HContext context);
    void ResizeWindow(HContext context, uint32_t width, uint32_t height);
    void* GetNativeiOSUIWindow();
    void* GetNativeiOSUIView();

    // Hands the run loop to the application shell; returns its result.
    int AppBootstrap(int argc, char** argv, void* init_ctx, VWINEngineInit init_fn, VWINEngineExit exit_fn,
                     VWINEngineCreate create_fn, VWINEngineDestroy destroy_fn, VWINEngineUpdate update_fn,
                     VWINEngineGetResult result_fn);

    // -- Texture formats, parameters and asset handles --

    enum TextureFormat : int32_t
    {
        TEXTURE_FORMAT_LUMINANCE          = 0,
        TEXTURE_FORMAT_LUMINANCE_ALPHA    = 1,
        TEXTURE_FORMAT_RGB                = 2,
        TEXTURE_FORMAT_RGBA               = 3,
        TEXTURE_FORMAT_RGB_16BPP          = 4,
        TEXTURE_FORMAT_RGBA_16BPP         = 5,
        TEXTURE_FORMAT_DEPTH              = 6,
        TEXTURE_FORMAT_STENCIL            = 7,
        TEXTURE_FORMAT_RGB_PVRTC_2BPPV1   = 8,
        TEXTURE_FORMAT_RGB_PVRTC_4BPPV1   = 9,
        TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1  = 10,
        TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1  = 11,
        TEXTURE_FORMAT_RGB_ETC1           = 12,
        TEXTURE_FORMAT_R_ETC2             = 13,
        TEXTURE_FORMAT_RG_ETC2            = 14,
        TEXTURE_FORMAT_RGBA_ETC2          = 15,
        TEXTURE_FORMAT_RGBA_ASTC_4X4      = 16,
        TEXTURE_FORMAT_RGB_BC1            = 17,
        TEXTURE_FORMAT_RGBA_BC3           = 18,
        TEXTURE_FORMAT_R_BC4              = 19,
        TEXTURE_FORMAT_RG_BC5             = 20,
        TEXTURE_FORMAT_RGBA_BC7           = 21,
        TEXTURE_FORMAT_RGB16F             = 22,
        TEXTURE_FORMAT_RGB32F             = 23,
        TEXTURE_FORMAT_RGBA16F            = 24,
        TEXTURE_FORMAT_RGBA32F            = 25,
        TEXTURE_FORMAT_R16F               = 26,
        TEXTURE_FORMAT_RG16F              = 27,
        TEXTURE_FORMAT_R32F               = 28,
        TEXTURE_FORMAT_RG32F              = 29,
        TEXTURE_FORMAT_RGBA32UI           = 30,
        TEXTURE_FORMAT_BGRA8U             = 31,
        TEXTURE_FORMAT_R32UI              = 32,
        TEXTURE_FORMAT_RGBA_ASTC_5X4      = 33,
        TEXTURE_FORMAT_RGBA_ASTC_5X5      = 34,
        TEXTURE_FORMAT_RGBA_ASTC_6X5      = 35,
        TEXTURE_FORMAT_RGBA_ASTC_6X6      = 36,
        TEXTURE_FORMAT_RGBA_ASTC_8X5      = 37,
        TEXTURE_FORMAT_RGBA_ASTC_8X6      = 38,
        TEXTURE_FORMAT_RGBA_ASTC_8X8      = 39,
        TEXTURE_FORMAT_RGBA_ASTC_10X5     = 40,
        TEXTURE_FORMAT_RGBA_ASTC_10X6     = 41,
        TEXTURE_FORMAT_RGBA_ASTC_10X8     = 42,
        TEXTURE_FORMAT_RGBA_ASTC_10X10    = 43,
        TEXTURE_FORMAT_RGBA_ASTC_12X10    = 44,
        TEXTURE_FORMAT_RGBA_ASTC_12X12    = 45,
        TEXTURE_FORMAT_COUNT              = 46,
    };

    enum TextureType : int32_t
    {
        TEXTURE_TYPE_2D       = 0,
        TEXTURE_TYPE_2D_ARRAY = 1,
        TEXTURE_TYPE_3D       = 2,
        TEXTURE_TYPE_CUBE_MAP = 3,
        TEXTURE_TYPE_IMAGE_2D = 4,
        TEXTURE_TYPE_IMAGE_3D = 5,
    };

    enum TextureWrap : int32_t
    {
        TEXTURE_WRAP_CLAMP_TO_BORDER = 0,
        TEXTURE_WRAP_CLAMP_TO_EDGE   = 1,
        TEXTURE_WRAP_MIRRORED_REPEAT = 2,
        TEXTURE_WRAP_REPEAT          = 3,
    };

    enum TextureUsageFlag : uint8_t
    {
        TEXTURE_USAGE_FLAG_SAMPLE     = 1,
        TEXTURE_USAGE_FLAG_MEMORYLESS = 2,
        TEXTURE_USAGE_FLAG_STORAGE    = 4,
        TEXTURE_USAGE_FLAG_INPUT      = 8,
        TEXTURE_USAGE_FLAG_COLOR      = 16,
    };

    enum TextureStatusFlags : uint32_t
    {
        TEXTURE_STATUS_OK           = 0,
        TEXTURE_STATUS_DATA_PENDING = 1,
    };

    enum BufferType : uint32_t
    {
        BUFFER_TYPE_COLOR0_BIT  = 1,
        BUFFER_TYPE_COLOR1_BIT  = 2,
        BUFFER_TYPE_COLOR2_BIT  = 4,
        BUFFER_TYPE_COLOR3_BIT  = 8,
        BUFFER_TYPE_DEPTH_BIT   = 16,
        BUFFER_TYPE_STENCIL_BIT = 32,
    };

    static const uint32_t MAX_BUFFER_COLOR_ATTACHMENTS = 4;
    static const uint32_t MAX_BUFFER_TYPE_COUNT        = 6;

    enum AssetType : int32_t
    {
        ASSET_TYPE_NONE          = 0,
        ASSET_TYPE_TEXTURE       = 1,
        ASSET_TYPE_RENDER_TARGET = 2,
    };

    // Result of texture uploads that content can ask for.
    enum TextureResult : int32_t
    {
        TEXTURE_RESULT_OK                 = 0,
        TEXTURE_RESULT_INVALID_HANDLE     = -1,
        // The device cannot hold a texture of the requested size.
        TEXTURE_RESULT_SIZE_NOT_SUPPORTED   = -2,
        // The adapter cannot upload the format.
        TEXTURE_RESULT_FORMAT_NOT_SUPPORTED = -3,
        // The data is shorter than one image of the format and size.
        TEXTURE_RESULT_DATA_TOO_SHORT       = -4,
    };

    const char* TextureResultToString(TextureResult result);

    // Result of native-handle queries.
    enum HandleResult : int32_t
    {
        HANDLE_RESULT_OK            = 0,
        HANDLE_RESULT_NOT_AVAILABLE = -1,
        HANDLE_RESULT_ERROR         = -2,
    };

    // Bits 0-15 table slot, 16-31 slot version, 32 and up the asset type;
    // never above MAX_ASSET_HANDLE_VALUE, so a Lua number holds it.
    static const uint64_t MAX_ASSET_HANDLE_VALUE = (1ULL << 53) - 1;

    struct TextureCreationParams
    {
        TextureCreationParams();

        TextureType m_Type;
        uint16_t    m_Width;
        uint16_t    m_Height;
        uint16_t    m_Depth;
        uint16_t    m_OriginalWidth;  // 0: same as m_Width
        uint16_t    m_OriginalHeight; // 0: same as m_Height
        uint16_t    m_OriginalDepth;
        uint8_t     m_LayerCount;
        uint8_t     m_MipMapCount;
        uint8_t     m_UsageHintBits;  // TextureUsageFlag bits
    };

    struct TextureParams
    {
        TextureParams();

        const void*   m_Data;
        uint32_t      m_DataSize;     // one mip image of one slice
        TextureFormat m_Format;
        TextureFilter m_MinFilter;
        TextureFilter m_MagFilter;
        TextureWrap   m_UWrap;
        TextureWrap   m_VWrap;
        TextureWrap   m_WWrap;
        uint32_t      m_X;            // destination of a sub-update
        uint32_t      m_Y;
        uint32_t      m_Z;
        uint32_t      m_Slice;
        uint16_t      m_Width;
        uint16_t      m_Height;
        uint16_t      m_Depth;
        uint8_t       m_LayerCount;
        uint8_t       m_MipMap    : 7;
        uint8_t       m_SubUpdate : 1;
    };

    struct RenderTargetCreationParams
    {
        RenderTargetCreationParams();

        TextureCreationParams m_ColorBufferCreationParams[MAX_BUFFER_COLOR_ATTACHMENTS];
        TextureCreationParams m_DepthBufferCreationParams;
        TextureCreationParams m_StencilBufferCreationParams;
        TextureParams         m_ColorBufferParams[MAX_BUFFER_COLOR_ATTACHMENTS];
        TextureParams         m_DepthBufferParams;
        TextureParams         m_StencilBufferParams;
        uint32_t              m_SampleCount;
        TextureType           m_TextureType;
        // Attachment settings that this adapter does not read.
        uint32_t              m_ColorBufferLoadOps[MAX_BUFFER_COLOR_ATTACHMENTS];
        uint32_t              m_ColorBufferStoreOps[MAX_BUFFER_COLOR_ATTACHMENTS];
        float                 m_ColorBufferClearValue[MAX_BUFFER_COLOR_ATTACHMENTS][4];
        float                 m_DepthClearValue;
        uint32_t              m_StencilClearValue;
        uint8_t               m_DepthTexture   : 1;
        uint8_t               m_StencilTexture : 1;
    };

    struct RenderTargetBindingParams
    {
        RenderTargetBindingParams() : m_TransientBufferTypes(0), m_Face(0) {}

        uint32_t m_TransientBufferTypes; // BufferType bits
        uint32_t m_Face;                 // cube-map face 0-5
    };

    typedef void (*SetTextureAsyncCallback)(HTexture texture, void* user_data);

    // The texture type a sampler, texture or image uniform type reads;
    // false for the other types (TYPE_SAMPLER included).
    bool GetTextureTypeFromUniformType(Type type, TextureType* out_type);

    bool IsTextureFormatCompressed(TextureFormat format);
    // Bits per pixel of an uncompressed format.
    uint32_t GetTextureFormatBitsPerPixel(TextureFormat format);
    uint64_t GetTextureFormatDataSize(TextureFormat format, uint32_t width, uint32_t height);
    // "TEXTURE_FORMAT_RGBA" and so on; "<unknown dmGraphics::TextureFormat>"
    // for the unnamed formats and values above 45.
    const char* GetTextureFormatLiteral(TextureFormat format);
    const char* GetTextureTypeLiteral(TextureType type);
    const char* GetAssetTypeLiteral(AssetType type);
    const char* GetBufferTypeLiteral(BufferType type);
    // Dense index 0-5 of a single buffer bit, -1 otherwise; and its inverse.
    int32_t GetBufferTypeIndex(BufferType type);
    int32_t GetBufferTypeFromIndex(uint32_t index);
    uint16_t GetMipmapSize(uint16_t size, uint8_t level);
    uint8_t GetMipmapCount(uint16_t size);

    bool IsTextureFormatSupported(HContext context, TextureFormat format);
    bool IsTextureFormatSupportedForType(HContext context, TextureType type, TextureFormat format);
    // The device format to transcode or upload 'format' data into.
    TextureFormat GetSupportedCompressionFormatForType(HContext context, TextureFormat format, uint32_t width, uint32_t height, TextureType type);
    // The format of an ASTC file from its header's block size.
    bool GetAstcTextureFormat(const void* data, uint32_t data_size, TextureFormat* out_format);

    static inline AssetType GetAssetType(HAssetHandle asset_handle)
    {
        return (AssetType)(asset_handle >> 32);
    }

    // Every query validates its handle and answers an invalid one (stale,
    // of the other asset type, or any number a script passes) with 0.
    bool IsAssetHandleValid(HContext context, HAssetHandle asset_handle);
    TextureType GetTextureType(HContext context, HTexture texture);
    uint16_t GetTextureWidth(HContext context, HTexture texture);
    uint16_t GetTextureHeight(HContext context, HTexture texture);
    uint16_t GetTextureDepth(HContext context, HTexture texture);
    uint16_t GetOriginalTextureWidth(HContext context, HTexture texture);
    uint16_t GetOriginalTextureHeight(HContext context, HTexture texture);
    uint8_t GetTextureMipmapCount(HContext context, HTexture texture);
    uint8_t GetTextureUsageHintFlags(HContext context, HTexture texture);
    uint32_t GetTextureResourceSize(HContext context, HTexture texture);
    uint8_t GetNumTextureHandles(HContext context, HTexture texture);
    // TEXTURE_STATUS_DATA_PENDING while an upload is queued. Any thread.
    uint32_t GetTextureStatusFlags(HContext context, HTexture texture);
    // Through the installed adapter's context.
    uint8_t GetTexturePageCount(HTexture texture);

    HTexture GetRenderTargetTexture(HContext context, HRenderTarget render_target, BufferType buffer_type);
    void GetRenderTargetSize(HContext context, HRenderTarget render_target, BufferType buffer_type, uint32_t& width, uint32_t& height);
    uint32_t GetRenderTargetSampleCount(HContext context, HRenderTarget render_target);
    TextureType GetRenderTargetTextureType(HContext context, HRenderTarget render_target);
    // The largest supported power of two not above the request.
    uint32_t ConformRenderTargetSampleCount(uint32_t requested, uint32_t supported_mask, const char* adapter_name);

    // Checks, then the adapter. 0 when refused (logged).
    HRenderTarget NewRenderTarget(HContext context, uint32_t buffer_type_flags, RenderTargetCreationParams params);
    void DeleteRenderTarget(HContext context, HRenderTarget render_target);
    void SetRenderTarget(HContext context, HRenderTarget render_target, const RenderTargetBindingParams& params);
    void SetRenderTargetSize(HContext context, HRenderTarget render_target, uint32_t width, uint32_t height);

    // 0 when the device cannot hold a texture of that size (logged).
    HTexture NewTexture(HContext context, const TextureCreationParams& params);
    void DeleteTexture(HContext context, HTexture texture);
    TextureResult SetTexture(HContext context, HTexture texture, const TextureParams& params);
    // Copies 'params' but not the data, which must stay valid until the
    // callback runs. The callback runs once on the main thread: after the
    // upload, or before returning when the upload is refused.
    TextureResult SetTextureAsync(HContext context, HTexture texture, const TextureParams& params, SetTextureAsyncCallback callback, void* user_data);
    void SetTextureParams(HContext context, HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap, TextureWrap vwrap, TextureWrap wwrap, float max_anisotropy);
    void EnableTexture(HContext context, uint32_t unit, uint8_t id_index, HTexture texture);
    void DisableTexture(HContext context, uint32_t unit, HTexture texture);
    uint32_t GetMaxTextureSize(HContext context);

    // -- Frame, buffers, programs and state (forwarded to the adapter) --

    void BeginFrame(HContext context);
    void Flip(HContext context);
    void Clear(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth, uint32_t stencil);

    HVertexBuffer NewVertexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage);
    void DeleteVertexBuffer(HVertexBuffer buffer);
    void SetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage);
    void SetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data);
    uint32_t GetMaxElementsVertices(HContext context);
    HIndexBuffer NewIndexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage);
    void DeleteIndexBuffer(HIndexBuffer buffer);
    void SetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage);
    void SetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data);
    bool IsIndexBufferFormatSupported(HContext context, IndexBufferFormat format);

    HVertexDeclaration NewVertexDeclaration(HContext context, HVertexStreamDeclaration stream_declaration);
    HVertexDeclaration NewVertexDeclaration(HContext context, HVertexStreamDeclaration stream_declaration, uint32_t stride);
    void EnableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration, uint32_t binding_index, uint32_t base_offset, HProgram program);
    void DisableVertexDeclaration(HContext context, HVertexDeclaration vertex_declaration);
    void EnableVertexBuffer(HContext context, HVertexBuffer vertex_buffer, uint32_t binding_index);
    void DisableVertexBuffer(HContext context, HVertexBuffer vertex_buffer);

    void DrawElements(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, Type type, HIndexBuffer index_buffer, uint32_t instance_count);
    void Draw(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, uint32_t instance_count);
    void DispatchCompute(HContext context, uint32_t group_count_x, uint32_t group_count_y, uint32_t group_count_z);

    HProgram NewProgram(HContext context, ShaderDesc* ddf, char* error_buffer, uint32_t error_buffer_size);
    void DeleteProgram(HContext context, HProgram program);
    bool ReloadProgram(HContext context, HProgram program, ShaderDesc* ddf, char* error_buffer, uint32_t error_buffer_size);
    void EnableProgram(HContext context, HProgram program);
    void DisableProgram(HContext context);
    uint32_t GetAttributeCount(HProgram program);
    void GetAttribute(HProgram program, uint32_t index, HashValue64* name_hash, Type* type, uint32_t* element_count, uint32_t* num_values, int32_t* location);

    void SetConstantV4(HContext context, const dmVMath::Vector4* data, int count, HUniformLocation base_location);
    void SetConstantM4(HContext context, const dmVMath::Vector4* data, int count, HUniformLocation base_location);
    void SetSampler(HContext context, HUniformLocation location, int32_t unit);

    void SetViewport(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
    void GetViewport(HContext context, int32_t* x, int32_t* y, uint32_t* width, uint32_t* height);
    void EnableState(HContext context, State state);
    void DisableState(HContext context, State state);
    void SetBlendFunc(HContext context, BlendFactor source_factor, BlendFactor destination_factor);
    void SetBlendFuncSeparate(HContext context, BlendFactor source_factor_rgb, BlendFactor destination_factor_rgb, BlendFactor source_factor_alpha, BlendFactor destination_factor_alpha);
    void SetBlendEquationSeparate(HContext context, BlendEquation equation_rgb, BlendEquation equation_alpha);
    void SetColorMask(HContext context, bool red, bool green, bool blue, bool alpha);
    void SetDepthMask(HContext context, bool enable_mask);
    void SetDepthFunc(HContext context, CompareFunc func);
    void SetStencilMask(HContext context, uint32_t mask);
    void SetStencilFunc(HContext context, CompareFunc func, uint32_t ref, uint32_t mask);
    void SetStencilFuncSeparate(HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask);
    void SetStencilOp(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    void SetStencilOpSeparate(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    void SetCullFace(HContext context, FaceType face_type);
    void SetFaceWinding(HContext context, FaceWinding face_winding);
    void SetPolygonOffset(HContext context, float factor, float units);
    PipelineState GetPipelineState(HContext context);

    void ReadPixels(HContext context, int32_t x, int32_t y, uint32_t width, uint32_t height, void* buffer, uint32_t buffer_size);
    uint32_t GetNumSupportedExtensions(HContext context);
    const char* GetSupportedExtension(HContext context, uint32_t index);
    void InvalidateGraphicsHandles(HContext context);

    HUniformBuffer NewUniformBuffer(HContext context, uint32_t size, uint32_t layout_hash);
    void DeleteUniformBuffer(HContext context, HUniformBuffer uniform_buffer);
    void SetUniformBuffer(HContext context, HUniformBuffer uniform_buffer, uint32_t offset, uint32_t size, const void* data);
    void EnableUniformBuffer(HContext context, HUniformBuffer uniform_buffer, uint32_t set, uint32_t binding);
    void DisableUniformBuffer(HContext context, HUniformBuffer uniform_buffer);

    // The draw and dispatch counters of the profiler group "prof_Graphics".
    HProfileProperty GetDrawCallsProperty();
    HProfileProperty GetDispatchCallsProperty();

    // -- Transcoded texture data --

    // True for the compression types whose data must be transcoded.
    bool IsFormatTranscoded(TextureImage::CompressionType compression_type);

    // Transcodes the pieces of 'image' (piece L x image_count + k is mip
    // level L of layer k; the pieces follow each other in 'image_data',
    // which holds the image's data_size bytes) into 'format'. At most
    // *num_transcoded_mips levels are made. On success, images[l] is a
    // malloc'ed buffer of level l (all layers back to back, sizes[l] bytes
    // per layer) that the caller frees, and *num_transcoded_mips the level
    // count. On failure (logged) the entries of the failing and later
    // levels are null and 0; buffers of earlier levels stay the caller's.
    // 'path' only names the data in log lines.
    bool Transcode(const char* path, TextureImage::Image* image, uint32_t image_count, const uint8_t* image_data,
                   TextureFormat format, uint8_t** images, uint32_t* sizes, uint32_t* num_transcoded_mips);
}

#include "graphics/graphics_vertex.h"
#include "graphics/graphics_program.h"

// Registers the OpenGL ES adapter with the front end; the registration
// list calls it once at start-up.
void GraphicsAdapterOpenGL();

#endif
