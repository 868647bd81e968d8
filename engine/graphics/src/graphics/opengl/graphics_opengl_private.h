#ifndef DM_GRAPHICS_OPENGL_PRIVATE_H
#define DM_GRAPHICS_OPENGL_PRIVATE_H

// The OpenGL ES adapter's records and the helpers its units share.

#include <atomic>
#include <stdint.h>

#include <GLES3/gl3.h>

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/mutex.h"

#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"

#ifndef GL_CLAMP_TO_BORDER
#define GL_CLAMP_TO_BORDER 0x812D
#endif
#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#endif
#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT 0x84FF
#endif

namespace dmGraphics
{
    static const uint32_t DM_MAX_TEXTURE_UNITS = 32;

    struct OpenGLProgram;
    struct OpenGLUniformBuffer;
    struct OpenGLStorageBuffer;

    struct OpenGLTextureUnit
    {
        HTexture m_Texture;
        uint8_t  m_IdIndex;
    };

    struct OpenGLSamplerState
    {
        TextureFilter m_MinFilter;
        TextureFilter m_MagFilter;
        TextureWrap   m_UWrap;
        TextureWrap   m_VWrap;
        TextureWrap   m_WWrap;
        float         m_MaxAnisotropy;
    };

    // m_AdapterFormat holds the format of the last upload, m_AdapterDataSize
    // the size of mip level 0, m_DataState one bit per pending mip level.
    struct OpenGLTexture : Texture
    {
        TextureParams      m_Params;     // of the last upload
        uint32_t*          m_TextureIds; // GL handle-table indices
        OpenGLSamplerState m_Sampler;    // applied to GL
        OpenGLSamplerState m_RequestedSampler;
    };

    // Value-initialised (zero-filled) by creation.
    struct OpenGLContext : GraphicsContext
    {
        JobContext*            m_JobContext;
        SetTextureAsyncState   m_SetTextureAsyncState;

        // GL_EXTENSIONS split at blanks, pointing into a private copy.
        dmArray<const char*>   m_Extensions;
        char*                  m_ExtensionsString;

        void*                  m_AuxContext;
        std::atomic<int32_t>   m_AuxContextJobPending;
        std::atomic<int32_t>   m_DeleteContextRequested;

        OpenGLProgram*         m_CurrentProgram;
        OpenGLUniformBuffer*   m_CurrentUniformBuffers[MAX_SET_COUNT][MAX_BINDINGS_PER_SET_COUNT];
        OpenGLStorageBuffer*   m_CurrentStorageBuffers[MAX_SET_COUNT][MAX_BINDINGS_PER_SET_COUNT];

        OpenGLTextureUnit      m_TextureUnits[DM_MAX_TEXTURE_UNITS];

        // Every GL name the adapter creates, by index; with asynchronous
        // uploads the mutex guards both arrays.
        dmArray<GLuint>        m_GLHandles;
        dmArray<uint32_t>      m_GLHandlesFreeList;
        dmMutex::HMutex        m_GLHandlesMutex;

        PipelineState          m_PipelineState;          // applied to GL
        PipelineState          m_RequestedPipelineState;
        int32_t                m_ViewportRect[4];
        int32_t                m_ScissorRect[4];
        int32_t                m_RequestedScissorRect[4];

        uint32_t               m_VertexArrayHandle;
        uint32_t               m_MaxTextureSize;
        uint32_t               m_MaxElementVertices;
        uint32_t               m_ModificationVersion;
        uint32_t               m_IndexBufferFormatSupport; // bit n: IndexBufferFormat n
        uint32_t               m_DepthBufferBits;
        // Vertices per draw of a long triangle list, 0 for one draw (see OpenGLDraw).
        uint32_t m_TriangleListPiece;
        float                  m_MaxAnisotropy;

        uint32_t               m_VerifyGraphicsCalls        : 1;
        uint32_t               m_PrintDeviceInfo            : 1;
        uint32_t               m_TextureArraySupport        : 1;
        uint32_t               m_MultiTargetRenderingSupport : 1;
        uint32_t               m_ComputeSupport             : 1;
        uint32_t               m_StorageBufferSupport       : 1;
        uint32_t               m_InstancingSupport          : 1;
        uint32_t               m_ASTCSupport                : 1;
        uint32_t               m_ASTCArrayTextureSupport    : 1;
        uint32_t               m_IsETC2DecodesETC1          : 1;
        uint32_t               m_3DTextureSupport           : 1;
        uint32_t               m_AnisotropySupport          : 1;
        uint32_t               m_AsyncProcessingSupport     : 1;
        uint32_t               m_BlendEquationMinMaxSupport : 1;

        // The bound render target (0: the window) and the transient buffer
        // bits of its binding.
        HRenderTarget          m_CurrentRenderTarget;
        uint32_t               m_TransientBufferTypes;

        // Set at the flip; the next frame's drawing waits for it.
        GLsync m_FrameFence;
    };

    extern OpenGLContext* g_Context;

    // Entry points looked up by name, once per process.
    extern PFNGLINVALIDATEFRAMEBUFFERPROC          PFN_glInvalidateFramebuffer;
    extern PFNGLDRAWBUFFERSPROC                    PFN_glDrawBuffers;
    extern PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC PFN_glRenderbufferStorageMultisample;
    extern PFNGLBLITFRAMEBUFFERPROC                PFN_glBlitFramebuffer;
    extern PFNGLREADBUFFERPROC                     PFN_glReadBuffer;

    // GL handle table (under its mutex when it has one).
    uint32_t AddNewGLHandle(OpenGLContext* context, GLuint name);
    GLuint GetGLHandle(OpenGLContext* context, uint32_t index);
    void CleanupGLHandle(OpenGLContext* context, uint32_t index);

    void LogGLError(GLenum error, const char* function, int line);
    // With verification on, empties the GL error queue.
    void DrainGLErrors(OpenGLContext* context);

    // With verification on, any GL error is logged and fatal.
    #define CHECK_GL_ERROR(context)                                       \
        do {                                                              \
            if ((context)->m_VerifyGraphicsCalls)                         \
            {                                                             \
                GLenum dm_gl_error = glGetError();                        \
                if (dm_gl_error != GL_NO_ERROR)                           \
                {                                                         \
                    dmGraphics::LogGLError(dm_gl_error, __FUNCTION__, __LINE__); \
                    dmAssertMsg(0, "gl error");                           \
                }                                                         \
            }                                                             \
        } while (0)

    // Sends the difference between the requested and the applied render
    // state to GL.
    void ApplyPipelineState(OpenGLContext* context);
    // The pipeline state GL holds when a context is created.
    PipelineState GetGLInitialPipelineState();

    GLenum GetOpenGLTextureType(TextureType type);
    GLenum GetOpenGLMinFilter(OpenGLContext* context, TextureFilter filter, uint8_t mipmap_count);
    GLenum GetOpenGLMagFilter(OpenGLContext* context, TextureFilter filter);
    GLenum GetOpenGLTextureWrap(TextureWrap wrap);

    // Texture slots of the function table.
    HTexture OpenGLNewTexture(HContext context, const TextureCreationParams& params);
    void OpenGLDeleteTexture(HContext context, HTexture texture);
    TextureResult OpenGLSetTexture(HContext context, HTexture texture, const TextureParams& params);
    TextureResult OpenGLSetTextureAsync(HContext context, HTexture texture, const TextureParams& params, SetTextureAsyncCallback callback, void* user_data);
    void OpenGLSetTextureParams(HContext context, HTexture texture, TextureFilter min_filter, TextureFilter mag_filter, TextureWrap uwrap, TextureWrap vwrap, TextureWrap wwrap, float max_anisotropy);
    void OpenGLEnableTexture(HContext context, uint32_t unit, uint8_t id_index, HTexture texture);
    void OpenGLDisableTexture(HContext context, uint32_t unit, HTexture texture);
    uint32_t OpenGLGetMaxTextureSize(HContext context);
    HandleResult OpenGLGetTextureHandle(HTexture texture, void** out_handle);

    // Deferred deletions: with 'force' every listed texture at once,
    // else those whose uploads have finished.
    void PostDeleteTextures(OpenGLContext* context, bool force);

    // Render-target slots of the function table.
    HRenderTarget OpenGLNewRenderTarget(HContext context, uint32_t buffer_type_flags, const RenderTargetCreationParams params);
    void OpenGLDeleteRenderTarget(HContext context, HRenderTarget render_target);
    void OpenGLSetRenderTarget(HContext context, HRenderTarget render_target, const RenderTargetBindingParams& params);
    void OpenGLSetRenderTargetSize(HContext context, HRenderTarget render_target, uint32_t width, uint32_t height);

    // Render-state, drawing and read-back slots of the function table.
    void OpenGLEnableState(HContext context, State state);
    void OpenGLDisableState(HContext context, State state);
    void OpenGLSetBlendFunc(HContext context, BlendFactor source_factor, BlendFactor destination_factor);
    void OpenGLSetBlendFuncSeparate(HContext context, BlendFactor source_factor_rgb, BlendFactor destination_factor_rgb, BlendFactor source_factor_alpha, BlendFactor destination_factor_alpha);
    void OpenGLSetBlendEquationSeparate(HContext context, BlendEquation equation_rgb, BlendEquation equation_alpha);
    void OpenGLSetColorMask(HContext context, bool red, bool green, bool blue, bool alpha);
    void OpenGLSetDepthMask(HContext context, bool enable_mask);
    void OpenGLSetDepthFunc(HContext context, CompareFunc func);
    void OpenGLSetScissor(HContext context, int32_t x, int32_t y, int32_t width, int32_t height);
    void OpenGLSetStencilMask(HContext context, uint32_t mask);
    void OpenGLSetStencilFunc(HContext context, CompareFunc func, uint32_t ref, uint32_t mask);
    void OpenGLSetStencilFuncSeparate(HContext context, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask);
    void OpenGLSetStencilOp(HContext context, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    void OpenGLSetStencilOpSeparate(HContext context, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass);
    void OpenGLSetCullFace(HContext context, FaceType face_type);
    void OpenGLSetFaceWinding(HContext context, FaceWinding face_winding);
    void OpenGLSetPolygonOffset(HContext context, float factor, float units);
    PipelineState OpenGLGetPipelineState(HContext context);
    void OpenGLDrawElements(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, Type type, HIndexBuffer index_buffer, uint32_t instance_count);
    void OpenGLDraw(HContext context, PrimitiveType prim_type, uint32_t first, uint32_t count, uint32_t instance_count);
    void OpenGLReadPixels(HContext context, int32_t x, int32_t y, uint32_t width, uint32_t height, void* buffer, uint32_t buffer_size);

    // Slots of buffers and vertex declarations, programs, and uniforms
    // with uniform and storage buffers.
    void FillBufferFunctions(GraphicsAdapterFunctionTable& table);
    void FillProgramFunctions(GraphicsAdapterFunctionTable& table);
    void FillUniformFunctions(GraphicsAdapterFunctionTable& table);

    // Draw setup: binds the current program's uniform blocks, each to a
    // compatible caller-owned buffer or to its own buffer, uploaded when
    // dirty.
    void BindUniformBlocks(OpenGLContext* context);
}

#endif
