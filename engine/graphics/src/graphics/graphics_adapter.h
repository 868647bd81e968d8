/*
 * Sets the contract between the graphics front end and a rendering adapter. An adapter registers a
 * static record whose callbacks report support, return the function table by value and give the
 * context; front-end calls then go through the copy in g_functions. Textures and render targets
 * are reached by 64-bit handles that pack an asset type with a container handle, and a looked-up
 * record is used under the context's asset lock when there is one. Asynchronous uploads wait in a
 * separate table with its own mutex: initialise it, push a request for an index, read the request
 * by that index, then give the index back.
 */
#ifndef DM_GRAPHICS_ADAPTER_H
#define DM_GRAPHICS_ADAPTER_H

// What an adapter provides to the front end: its registration record, its
// function table, and the heads that its context, texture and render-target
// records begin with.

#include <atomic>
#include <stdint.h>

#include "dlib/array.h"
#include "dlib/index_pool.h"
#include "dlib/mutex.h"
#include "dlib/opaque_handle_container.h"

#include "graphics/graphics.h"

namespace dmGraphics
{
    // -- Function table, in slot order --

    typedef HContext (*NewContextFn)(const ContextParams& params);
    typedef void (*DeleteContextFn)(HContext context);
    typedef void (*FinalizeFn)();
    typedef void (*CloseWindowFn)(HContext context);
    typedef HWindow (*GetWindowFn)(HContext context);
    typedef uint32_t (*GetDisplayDpiFn)(HContext context);
    typedef void (*SetWindowSizeFn)(HContext context, uint32_t width, uint32_t height);
    // Same signature as SetWindowSizeFn, so the compiler accepts either function in either slot;
    // the position in the table alone tells them apart.
    typedef void (*ResizeWindowFn)(HContext context, uint32_t width, uint32_t height);
    typedef void (*BeginFrameFn)(HContext context);
    typedef void (*FlipFn)(HContext context);
    typedef void (*ClearFn)(HContext context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth, uint32_t stencil);
    typedef HVertexBuffer (*NewVertexBufferFn)(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage);
    // The delete and data functions of vertex and index buffers get the buffer but no context. An
    // adapter that needs its context there must reach it from the buffer record or from its own
    // state.
    typedef void (*DeleteVertexBufferFn)(HVertexBuffer buffer);
    typedef void (*SetVertexBufferDataFn)(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage);
    typedef void (*SetVertexBufferSubDataFn)(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data);
    typedef uint32_t (*GetMaxElementsVerticesFn)(HContext context);
    typedef HIndexBuffer (*NewIndexBufferFn)(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage);
    typedef void (*DeleteIndexBufferFn)(HIndexBuffer buffer);
    typedef void (*SetIndexBufferDataFn)(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage);
    typedef void (*SetIndexBufferSubDataFn)(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data);
    typedef bool (*IsIndexBufferFormatSupportedFn)(HContext context, IndexBufferFormat format);
    typedef uint32_t (*GetMaxElementsIndicesFn)(HContext context);
    typedef HVertexDeclaration (*NewVertexDeclarationFn)(HContext context, HVertexStreamDeclaration stream_declaration);
    // A function pointer type cannot be overloaded, so the variant with an explicit stride needs
    // its own type and its own slot.
    typedef HVertexDeclaration (*NewVertexDeclarationStrideFn)(HContext context, HVertexStreamDeclaration stream_declaration, uint32_t stride);
    typedef void (*EnableVertexDeclarationFn)(HContext context, HVertexDeclaration vertex_declaration, uint32_t binding_index, uint32_t base_offset, HProgram program);
    typedef void (*DisableVertexDeclarationFn)(HContext context, HVertexDeclaration vertex_declaration);
    typedef void (*EnableVertexBufferFn)(HContext context, HVertexBuffer vertex_buffer, uint32_t binding_index);
    typedef void (*DisableVertexBufferFn)(HContext context, HVertexBuffer vertex_buffer);
    // The index type comes with the draw call because NewIndexBufferFn takes plain bytes and is
    // told no element type.
    typedef void (*DrawElementsFn)(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, Type type, HIndexBuffer index_buffer, uint32_t instance_count);
    typedef void (*DrawFn)(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, uint32_t instance_count);
    typedef void (*DispatchComputeFn)(HContext context, uint32_t group_count_x, uint32_t group_count_y, uint32_t group_count_z);
    // Failure text goes into a buffer the caller owns, so an implementation must keep its message,
    // terminator included, within error_buffer_size. ReloadProgramFn follows the same pattern but
    // reports success as a bool.
    typedef HProgram (*NewProgramFn)(HContext context, ShaderDesc* ddf, char* error_buffer, uint32_t error_buffer_size);
    typedef void (*DeleteProgramFn)(HContext context, HProgram program);
    typedef ShaderDesc::Language (*GetProgramLanguageFn)(HContext context, HProgram program);
    // Shader selection in graphics_program.cpp asks this for the shaders of the wanted stage, so
    // the answer has to depend on the stage as well as on the language.
    typedef bool (*IsShaderLanguageSupportedFn)(HContext context, ShaderDesc::Language language, ShaderDesc::ShaderType shader_type);
    typedef void (*EnableProgramFn)(HContext context, HProgram program);
    typedef void (*DisableProgramFn)(HContext context);
    typedef bool (*ReloadProgramFn)(HContext context, HProgram program, ShaderDesc* ddf, char* error_buffer, uint32_t error_buffer_size);
    typedef uint32_t (*GetAttributeCountFn)(HProgram program);
    // Reports one attribute through five output pointers. Valid indices run from 0 up to, but not
    // including, the result of GetAttributeCountFn.
    typedef void (*GetAttributeFn)(HProgram program, uint32_t index, HashValue64* name_hash, Type* type, uint32_t* element_count, uint32_t* num_values, int32_t* location);
    typedef void (*SetConstantV4Fn)(HContext context, const dmVMath::Vector4* data, int count, HUniformLocation base_location);
    // Matrices arrive as Vector4 data too, which makes this signature identical to
    // SetConstantV4Fn. Swapping the two functions in a table compiles without a warning.
    typedef void (*SetConstantM4Fn)(HContext context, const dmVMath::Vector4* data, int count, HUniformLocation base_location);
    typedef void (*SetSamplerFn)(HContext context, HUniformLocation location, int32_t unit);
    typedef void (*SetViewportFn)(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
    typedef void (*EnableStateFn)(HContext context, State state);
    typedef void (*DisableStateFn)(HContext context, State state);
    typedef void (*SetBlendFuncFn)(HContext context, BlendFactor source_factor, BlendFactor destination_factor);
    // The four factors share one type and go source then destination, colour pair before alpha
    // pair. A swapped argument is not caught by the compiler.
    typedef void (*SetBlendFuncSeparateFn)(HContext context, BlendFactor source_factor_rgb, BlendFactor destination_factor_rgb, BlendFactor source_factor_alpha, BlendFactor destination_factor_alpha);
    typedef void (*SetBlendEquationSeparateFn)(HContext context, BlendEquation equation_rgb, BlendEquation equation_alpha);
    typedef void (*SetColorMaskFn)(HContext context, bool red, bool green, bool blue, bool alpha);
    typedef void (*SetDepthMaskFn)(HContext context, bool enable_mask);
    typedef void (*SetDepthFuncFn)(HContext context, CompareFunc func);
    typedef void (*SetScissorFn)(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
    typedef void (*SetStencilMaskFn)(HContext context, uint32_t mask);
    typedef void (*SetStencilFuncFn)(HContext context, CompareFunc func, uint32_t ref, uint32_t mask);
    typedef void (*SetStencilFuncSeparateFn)(HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask);
    typedef void (*SetStencilOpFn)(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    typedef void (*SetStencilOpSeparateFn)(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    typedef void (*SetCullFaceFn)(HContext context, FaceType face_type);
    typedef void (*SetFaceWindingFn)(HContext context, FaceWinding face_winding);
    typedef void (*SetPolygonOffsetFn)(HContext context, float factor, float units);
    // The creation parameters are passed by value, unlike those of NewTextureFn, so the adapter
    // works on its own copy for the length of the call.
    typedef HRenderTarget (*NewRenderTargetFn)(HContext context, uint32_t buffer_type_flags, const RenderTargetCreationParams params);
    typedef void (*DeleteRenderTargetFn)(HContext context, HRenderTarget render_target);
    typedef void (*SetRenderTargetFn)(HContext context, HRenderTarget render_target, const RenderTargetBindingParams& params);
    typedef void (*SetRenderTargetSizeFn)(HContext context, HRenderTarget render_target, uint32_t width, uint32_t height);
    typedef HTexture (*NewTextureFn)(HContext context, const TextureCreationParams& params);
    typedef void (*DeleteTextureFn)(HContext context, HTexture texture);
    typedef TextureResult (*SetTextureFn)(HContext context, HTexture texture, const TextureParams& params);
    // The callback and user_data outlive this call: they wait in a SetTextureAsyncParams entry
    // along with the texture and its parameters, so whatever user_data points to must stay valid
    // until the callback has run.
    typedef TextureResult (*SetTextureAsyncFn)(HContext context, HTexture texture, const TextureParams& params, SetTextureAsyncCallback callback, void* user_data);
    typedef void (*SetTextureParamsFn)(HContext context, HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap, TextureWrap vwrap, TextureWrap wwrap, float max_anisotropy);
    typedef void (*EnableTextureFn)(HContext context, uint32_t unit, uint8_t id_index, HTexture texture);
    typedef void (*DisableTextureFn)(HContext context, uint32_t unit, HTexture texture);
    typedef uint32_t (*GetMaxTextureSizeFn)(HContext context);
    // Width and height give the region while buffer_size gives the room in the caller's memory,
    // which lets an implementation check that the pixels fit before it writes.
    typedef void (*ReadPixelsFn)(HContext context, int32_t x, int32_t y, uint32_t width, uint32_t height, void* buffer, uint32_t buffer_size);
    typedef void (*RunApplicationLoopFn)(void* user_data, WindowStepMethod step_method, WindowIsRunning is_running);
    // The handle comes back through out_handle and the return value is a status, so a caller has
    // to check the status before it uses the handle.
    typedef HandleResult (*GetTextureHandleFn)(HTexture texture, void** out_handle);
    typedef bool (*IsExtensionSupportedFn)(HContext context, const char* extension);
    typedef uint32_t (*GetNumSupportedExtensionsFn)(HContext context);
    // Works with GetNumSupportedExtensionsFn as an indexed list: the count is read first and index
    // stays below it.
    typedef const char* (*GetSupportedExtensionFn)(HContext context, uint32_t index);
    // Returned by value, so changing the result does not change the adapter's own state.
    typedef PipelineState (*GetPipelineStateFn)(HContext context);
    typedef void (*InvalidateGraphicsHandlesFn)(HContext context);
    // Sizes come back unsigned although SetViewportFn takes them signed; code that saves and
    // restores a viewport has to convert.
    typedef void (*GetViewportFn)(HContext context, int32_t* x, int32_t* y, uint32_t* width, uint32_t* height);
    // The layout hash is the kind of value GetUniformBufferLayout computes.
    // IsUniformBufferLayoutCompatible later compares such hashes together with the sizes, so a
    // buffer made with another hash will not match.
    typedef HUniformBuffer (*NewUniformBufferFn)(HContext context, uint32_t size, uint32_t layout_hash);
    typedef void (*DeleteUniformBufferFn)(HContext context, HUniformBuffer uniform_buffer);
    typedef void (*SetUniformBufferFn)(HContext context, HUniformBuffer uniform_buffer, uint32_t offset, uint32_t size, const void* data);
    // Binding comes before set here, whereas a program's resource table is indexed by set first.
    // Both are uint32_t, so a mix-up compiles.
    typedef void (*EnableUniformBufferFn)(HContext context, HUniformBuffer uniform_buffer, uint32_t binding, uint32_t set);
    typedef void (*DisableUniformBufferFn)(HContext context, HUniformBuffer uniform_buffer);
    typedef HStorageBuffer (*NewStorageBufferFn)(HContext context, uint32_t size);
    typedef void (*DeleteStorageBufferFn)(HContext context, HStorageBuffer storage_buffer);
    typedef void (*SetStorageBufferDataFn)(HContext context, HStorageBuffer storage_buffer, uint32_t size, const void* data);
    typedef void (*SetStorageBufferSubDataFn)(HContext context, HStorageBuffer storage_buffer, uint32_t offset, uint32_t size, const void* data);
    typedef uint32_t (*GetStorageBufferSizeFn)(HContext context, HStorageBuffer storage_buffer);
    typedef void (*EnableStorageBufferFn)(HContext context, HStorageBuffer storage_buffer, uint32_t binding, uint32_t set);
    typedef void (*DisableStorageBufferFn)(HContext context, HStorageBuffer storage_buffer);
    typedef void (*SetSwapIntervalFn)(HContext context, uint32_t swap_interval);

    // Equals the number of members in the table below, from m_NewContext to m_SetSwapInterval. It
    // is a literal, so adding or removing a slot means changing it by hand.
    static const uint32_t GRAPHICS_ADAPTER_FUNCTION_COUNT = 95;

    // Slots an adapter does not provide stay null; the front end forwards
    // only to the slots its callers reach.
    struct GraphicsAdapterFunctionTable
    {
        // The members follow the order of the typedefs above. Several neighbours have the same
        // signature, for example m_EnableState and m_DisableState, so a table filled by position
        // must follow this order exactly; one slip would send calls to the wrong function without
        // a compile error.
        NewContextFn                   m_NewContext;
        DeleteContextFn                m_DeleteContext;
        FinalizeFn                     m_Finalize;
        CloseWindowFn                  m_CloseWindow;
        GetWindowFn                    m_GetWindow;
        GetDisplayDpiFn                m_GetDisplayDpi;
        SetWindowSizeFn                m_SetWindowSize;
        ResizeWindowFn                 m_ResizeWindow;
        BeginFrameFn                   m_BeginFrame;
        FlipFn                         m_Flip;
        ClearFn                        m_Clear;
        NewVertexBufferFn              m_NewVertexBuffer;
        DeleteVertexBufferFn           m_DeleteVertexBuffer;
        SetVertexBufferDataFn          m_SetVertexBufferData;
        SetVertexBufferSubDataFn       m_SetVertexBufferSubData;
        GetMaxElementsVerticesFn       m_GetMaxElementsVertices;
        NewIndexBufferFn               m_NewIndexBuffer;
        DeleteIndexBufferFn            m_DeleteIndexBuffer;
        SetIndexBufferDataFn           m_SetIndexBufferData;
        SetIndexBufferSubDataFn        m_SetIndexBufferSubData;
        IsIndexBufferFormatSupportedFn m_IsIndexBufferFormatSupported;
        GetMaxElementsIndicesFn        m_GetMaxElementsIndices;
        NewVertexDeclarationFn         m_NewVertexDeclaration;
        NewVertexDeclarationStrideFn   m_NewVertexDeclarationStride;
        EnableVertexDeclarationFn      m_EnableVertexDeclaration;
        DisableVertexDeclarationFn     m_DisableVertexDeclaration;
        EnableVertexBufferFn           m_EnableVertexBuffer;
        DisableVertexBufferFn          m_DisableVertexBuffer;
        DrawElementsFn                 m_DrawElements;
        DrawFn                         m_Draw;
        DispatchComputeFn              m_DispatchCompute;
        NewProgramFn                   m_NewProgram;
        DeleteProgramFn                m_DeleteProgram;
        GetProgramLanguageFn           m_GetProgramLanguage;
        // GetShaderProgram tests this slot for null and reports that it found no program when the
        // adapter leaves it out.
        IsShaderLanguageSupportedFn    m_IsShaderLanguageSupported;
        EnableProgramFn                m_EnableProgram;
        DisableProgramFn               m_DisableProgram;
        ReloadProgramFn                m_ReloadProgram;
        GetAttributeCountFn            m_GetAttributeCount;
        GetAttributeFn                 m_GetAttribute;
        SetConstantV4Fn                m_SetConstantV4;
        SetConstantM4Fn                m_SetConstantM4;
        SetSamplerFn                   m_SetSampler;
        SetViewportFn                  m_SetViewport;
        EnableStateFn                  m_EnableState;
        DisableStateFn                 m_DisableState;
        SetBlendFuncFn                 m_SetBlendFunc;
        SetBlendFuncSeparateFn         m_SetBlendFuncSeparate;
        SetBlendEquationSeparateFn     m_SetBlendEquationSeparate;
        SetColorMaskFn                 m_SetColorMask;
        SetDepthMaskFn                 m_SetDepthMask;
        SetDepthFuncFn                 m_SetDepthFunc;
        SetScissorFn                   m_SetScissor;
        SetStencilMaskFn               m_SetStencilMask;
        SetStencilFuncFn               m_SetStencilFunc;
        SetStencilFuncSeparateFn       m_SetStencilFuncSeparate;
        SetStencilOpFn                 m_SetStencilOp;
        SetStencilOpSeparateFn         m_SetStencilOpSeparate;
        SetCullFaceFn                  m_SetCullFace;
        SetFaceWindingFn               m_SetFaceWinding;
        SetPolygonOffsetFn             m_SetPolygonOffset;
        NewRenderTargetFn              m_NewRenderTarget;
        DeleteRenderTargetFn           m_DeleteRenderTarget;
        SetRenderTargetFn              m_SetRenderTarget;
        SetRenderTargetSizeFn          m_SetRenderTargetSize;
        NewTextureFn                   m_NewTexture;
        DeleteTextureFn                m_DeleteTexture;
        SetTextureFn                   m_SetTexture;
        SetTextureAsyncFn              m_SetTextureAsync;
        SetTextureParamsFn             m_SetTextureParams;
        EnableTextureFn                m_EnableTexture;
        DisableTextureFn               m_DisableTexture;
        GetMaxTextureSizeFn            m_GetMaxTextureSize;
        ReadPixelsFn                   m_ReadPixels;
        RunApplicationLoopFn           m_RunApplicationLoop;
        GetTextureHandleFn             m_GetTextureHandle;
        IsExtensionSupportedFn         m_IsExtensionSupported;
        GetNumSupportedExtensionsFn    m_GetNumSupportedExtensions;
        GetSupportedExtensionFn        m_GetSupportedExtension;
        GetPipelineStateFn             m_GetPipelineState;
        InvalidateGraphicsHandlesFn    m_InvalidateGraphicsHandles;
        GetViewportFn                  m_GetViewport;
        NewUniformBufferFn             m_NewUniformBuffer;
        DeleteUniformBufferFn          m_DeleteUniformBuffer;
        SetUniformBufferFn             m_SetUniformBuffer;
        EnableUniformBufferFn          m_EnableUniformBuffer;
        DisableUniformBufferFn         m_DisableUniformBuffer;
        NewStorageBufferFn             m_NewStorageBuffer;
        DeleteStorageBufferFn          m_DeleteStorageBuffer;
        SetStorageBufferDataFn         m_SetStorageBufferData;
        SetStorageBufferSubDataFn      m_SetStorageBufferSubData;
        GetStorageBufferSizeFn         m_GetStorageBufferSize;
        EnableStorageBufferFn          m_EnableStorageBuffer;
        DisableStorageBufferFn         m_DisableStorageBuffer;
        // Because this slot may be null in a complete table, a caller must test it before calling
        // through it.
        SetSwapIntervalFn              m_SetSwapInterval; // optional
    };

    // -- Registration --

    typedef GraphicsAdapterFunctionTable (*GraphicsAdapterRegisterFunctionsCb)();
    // Takes no context, so an adapter has to answer this without relying on one having been
    // created.
    typedef bool (*GraphicsAdapterIsSupportedCb)();
    // Gives access to the adapter's context without a handle being passed in, which is what
    // GetInstalledContext needs since it takes no arguments either.
    typedef HContext (*GraphicsAdapterGetContextCb)();

    // One statically allocated record per adapter.
    struct GraphicsAdapter
    {
        // The list runs through the records themselves, so registering allocates nothing, but a
        // record must stay alive and in place for as long as it is linked. Registering one record
        // twice would overwrite this link and break the list.
        GraphicsAdapter*                   m_Next;
        // RegisterGraphicsAdapter takes the support callback before this one, the reverse of the
        // member order here. The callback types differ, so a mix-up fails to compile.
        GraphicsAdapterRegisterFunctionsCb m_RegisterCb;
        GraphicsAdapterIsSupportedCb       m_IsSupportedCb;
        GraphicsAdapterGetContextCb        m_GetContextCb;
        // RegisterGraphicsAdapter has no parameter for the family, which is why the adapter has to
        // write it itself beforehand.
        AdapterFamily                      m_AdapterFamily; // set before registration
        // Signed, from -128 to 127: an adapter with priority -1 is preferred to one with 0, and 0
        // to one with 1.
        int8_t                             m_Priority;      // lower is preferred
    };

    // Stores the callbacks and the priority and links the record at the
    // head of the list.
    void RegisterGraphicsAdapter(GraphicsAdapter* adapter, GraphicsAdapterIsSupportedCb is_supported_cb,
                                 GraphicsAdapterRegisterFunctionsCb register_functions_cb,
                                 GraphicsAdapterGetContextCb get_context_cb, int8_t priority);

    // -- Record heads --

    // The head of every adapter context; the adapter fills it.
    struct GraphicsContext
    {
        // Shared code reads these fields through a pointer to the adapter's own, larger context,
        // so this head must sit at offset 0 there. Changing a field here changes the layout for
        // the front end and the adapters together.
        GraphicsContextLimits          m_ContextLimits;
        uint16_t                       m_AdapterVersionMajor;
        uint16_t                       m_AdapterVersionMinor;
        HWindow                        m_Window;
        // Textures and render targets, with the asset type of each slot
        // (InsertAsset keeps both); the mutex is null when the adapter works
        // on one thread only.
        dmOpaqueHandleContainer<void>  m_AssetHandleContainer;
        // Runs parallel to the container: the entry for a slot is meaningful only while that slot
        // is occupied, and both must grow together.
        dmArray<uint8_t>               m_AssetTypes;
        // Guards the container and the types array as a pair, since a lookup needs a slot and its
        // type to agree.
        dmMutex::HMutex                m_AssetHandleContainerMutex;
        // Test it with a 64-bit one: format 3 is 1ull << 3, which is 8, while a plain int shift
        // would be undefined for format numbers of 32 and above.
        uint64_t                       m_TextureFormatSupport; // bit n: TextureFormat n
        TextureFilter                  m_DefaultTextureMinFilter;
        TextureFilter                  m_DefaultTextureMagFilter;
        // With 32 bits, the highest feature number that fits is 31. Shader selection asks for the
        // texture array feature to choose between shader variants.
        uint32_t                       m_ContextFeatures;      // bit n: ContextFeature n
        uint32_t                       m_Width;
        uint32_t                       m_Height;
    };

    // The head of every adapter texture record.
    struct Texture
    {
        // The atomic m_DataState makes this record non-copyable, so code passes pointers or
        // handles to it and cannot duplicate it by assignment.
        TextureType           m_Type;
        uint32_t              m_AdapterFormat;   // the adapter's own use
        // The dimensions are 16 bits wide, so 65535 is the largest that can be stored; a wider
        // value has to be checked before it is narrowed into these fields.
        uint16_t              m_Width;
        uint16_t              m_Height;
        uint16_t              m_Depth;
        uint16_t              m_OriginalWidth;
        uint16_t              m_OriginalHeight;
        uint16_t              m_OriginalDepth;
        uint8_t               m_MipMapCount;
        uint8_t               m_PageCount;       // layers or cube faces
        uint8_t               m_UsageHintFlags;
        uint16_t              m_NumTextureIds;
        uint32_t              m_ResourceSize;
        uint32_t              m_AdapterDataSize; // the adapter's own use
        // Non-zero while an upload is pending.
        std::atomic<uint32_t> m_DataState;
    };

    // The head of every adapter render-target record.
    struct RenderTarget
    {
        // The colour arrays of this record run in parallel: index i means the same colour
        // attachment in the parameters, the attachment textures and the resolve textures.
        TextureParams m_ColorTextureParams[MAX_BUFFER_COLOR_ATTACHMENTS];
        TextureParams m_DepthTextureParams;
        TextureParams m_StencilTextureParams;
        TextureParams m_DepthStencilTextureParams;
        HTexture      m_ColorAttachmentTextures[MAX_BUFFER_COLOR_ATTACHMENTS];
        // Takes precedence over the attachment texture when set.
        HTexture      m_ColorAttachmentResolveTextures[MAX_BUFFER_COLOR_ATTACHMENTS];
        // Depth and stencil have separate handles as well as a combined one, and the parameters
        // above are split in the same three ways, so code that walks the attachments has to
        // consider all three.
        HTexture      m_DepthAttachmentTexture;
        HTexture      m_StencilAttachmentTexture;
        HTexture      m_DepthStencilAttachmentTexture;
        uint32_t      m_SampleCount;
        TextureType   m_TextureType;
    };

    // Puts the asset type in the upper 32 bits and the container handle in the lower 32. Type
    // value 2 with container handle 0x00010003 gives 0x0000000200010003. The type can therefore be
    // read from a handle without touching the container or its lock.
    static inline HAssetHandle MakeAssetHandle(HOpaqueHandle opaque_handle, AssetType asset_type)
    {
        // The cast must come before the shift: shifting a 32-bit value by 32 is undefined and
        // would lose the type.
        return ((uint64_t)asset_type << 32) | opaque_handle;
    }

    // Stores an adapter record in the asset table (growing it by 8 slots
    // when full) and returns its handle; 0, logged, when the table cannot
    // grow. Takes the asset lock.
    HAssetHandle InsertAsset(HContext context, void* record, AssetType type);
    // Empties the slot of a live handle. Takes the asset lock.
    void ReleaseAsset(HContext context, HAssetHandle asset_handle);

    // The record of a valid handle of that type, else null. The caller
    // holds the asset lock (when the context has one) while it uses it.
    void* GetAssetFromContainer(HContext context, HAssetHandle asset_handle, AssetType asset_type);

    // Holds the context's asset lock, when it has one, for a scope.
    class ScopedAssetLock
    {
    public:
        // Explicit, so a context handle cannot turn into a temporary lock by implicit conversion.
        // Give the object a name: an unnamed one is destroyed at the end of its statement and
        // protects nothing after it.
        explicit ScopedAssetLock(HContext context);
        ~ScopedAssetLock();
        // A copy would release the same mutex a second time when it is destroyed, so copying and
        // assignment are disabled.
        ScopedAssetLock(const ScopedAssetLock&) = delete;
        ScopedAssetLock& operator=(const ScopedAssetLock&) = delete;
    private:
        // Kept because the destructor receives no context from which to find the lock again.
        dmMutex::HMutex m_Mutex;
    };

    // The front end's copy of the installed adapter's table.
    extern GraphicsAdapterFunctionTable g_functions;

    // The installed adapter's context; no adapter is a fatal assertion.
    HContext GetInstalledContext();

    // -- Pending asynchronous uploads --
    // Every operation takes the table's mutex and is safe from any thread.

    struct SetTextureAsyncParams
    {
        // Holds a handle rather than a record pointer, so the record has to be looked up again
        // when the request is processed.
        HTexture                m_Texture;
        TextureParams           m_Params;
        SetTextureAsyncCallback m_Callback;
        void*                   m_UserData;
    };

    // Keeps upload requests in numbered slots. A request lives from PushSetTextureAsyncState until
    // ReturnSetTextureAsyncIndex, and its 16-bit index is all that has to travel between threads.
    struct SetTextureAsyncState
    {
        // One mutex covers the index pool and both arrays, because a push touches the pool and the
        // parameters together.
        dmMutex::HMutex                 m_Mutex;
        // Hands out the positions used in m_Params. Indices are 16 bits wide, which bounds how
        // many requests can be pending at once.
        dmIndexPool16                   m_Indices;
        dmArray<SetTextureAsyncParams>  m_Params;
        // Bare texture handles without parameters or callback, kept apart from the numbered
        // requests.
        dmArray<HTexture>               m_PostDeleteTextures;
    };

    // Has to run before the other functions below, since they lock the mutex this state holds.
    void InitializeSetTextureAsyncState(SetTextureAsyncState& state);
    // Call it when no thread can still use the state, because the mutex that guards the state is
    // itself part of it.
    void ResetSetTextureAsyncState(SetTextureAsyncState& state);
    // The returned index identifies the request until it is given back; losing it leaves the slot
    // occupied.
    uint16_t PushSetTextureAsyncState(SetTextureAsyncState& state, HTexture texture, const TextureParams& params, SetTextureAsyncCallback callback, void* user_data);
    // Returns a copy instead of a reference, since a push from another thread may move the array
    // as soon as the mutex is released.
    SetTextureAsyncParams GetSetTextureAsyncParams(SetTextureAsyncState& state, uint16_t index);
    // Read the parameters first: once the index is back in the pool, a later push can reuse the
    // slot and overwrite them.
    void ReturnSetTextureAsyncIndex(SetTextureAsyncState& state, uint16_t index);
    // Returns no index, so nothing has to be given back through ReturnSetTextureAsyncIndex for
    // such a texture.
    void PushSetTextureAsyncDeleteTexture(SetTextureAsyncState& state, HTexture texture);
}

#endif
