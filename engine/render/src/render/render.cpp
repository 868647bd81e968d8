// The render context: draw list, view and projection, pause flag and the
// "@render" socket.
#include <string.h>

#include <new>

#include "dlib/dm_assert.h"
#include "dlib/enum_names.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Creates and tears down the render context and holds the state that drawing shares through it.
// NewRenderContext sets up the script, text and debug parts, and DeleteRenderContext finalizes
// them before freeing the record. In between, BeginFrame stores the times and resets the lights,
// AddToRender collects object pointers up to a fixed capacity, and ClearRenderObjects empties the
// list for reuse. View and projection changes go through UpdateMatrices, which keeps the products
// and their zero-to-one depth variants in step. A lost graphics context sets the same pause flag
// that SetRenderPause controls.
#define DLIB_LOG_DOMAIN "RENDER"

#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;

    const char* RENDER_SOCKET_NAME = "@render";

    HashValue64 VERTEX_STREAM_POSITION             = dmHashString64("position");
    HashValue64 VERTEX_STREAM_NORMAL               = dmHashString64("normal");
    HashValue64 VERTEX_STREAM_TANGENT              = dmHashString64("tangent");
    HashValue64 VERTEX_STREAM_COLOR                = dmHashString64("color");
    HashValue64 VERTEX_STREAM_TEXCOORD0            = dmHashString64("texcoord0");
    HashValue64 VERTEX_STREAM_TEXCOORD1            = dmHashString64("texcoord1");
    HashValue64 VERTEX_STREAM_PAGE_INDEX           = dmHashString64("page_index");
    HashValue64 VERTEX_STREAM_WORLD_MATRIX         = dmHashString64("mtx_world");
    HashValue64 VERTEX_STREAM_NORMAL_MATRIX        = dmHashString64("mtx_normal");
    HashValue64 VERTEX_STREAM_BONE_WEIGHTS         = dmHashString64("bone_weights");
    HashValue64 VERTEX_STREAM_BONE_INDICES         = dmHashString64("bone_indices");
    HashValue64 VERTEX_STREAM_ANIMATION_DATA       = dmHashString64("animation_data");
    HashValue64 VERTEX_STREAM_TEXTURE_TRANSFORM_2D = dmHashString64("texture_transform_2d");
    HashValue64 VERTEX_STREAM_MORPH_TARGET_WEIGHTS = dmHashString64("morph_targets_weights");
    HashValue64 SAMPLER_POSE_MATRIX_CACHE          = dmHashString64("pose_matrix_cache");
    HashValue64 SAMPLER_MORPH_TARGETS              = dmHashString64("morph_targets");
    // Hashes the same string as VERTEX_STREAM_MORPH_TARGET_WEIGHTS, so the two values are equal
    // and only the place of use tells stream from constant.
    HashValue64 CONSTANT_MORPH_TARGETS_WEIGHTS     = dmHashString64("morph_targets_weights");

    // A result without an entry here is reported as RESULT_UNKNOWN by ResultToString.
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_INVALID_CONTEXT),
        DM_ENUM_NAME(RESULT_OUT_OF_RESOURCES),
        DM_ENUM_NAME(RESULT_BUFFER_IS_FULL),
        DM_ENUM_NAME(RESULT_INVALID_PARAMETER),
        DM_ENUM_NAME(RESULT_TYPE_MISMATCH),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNKNOWN");
    }

    RenderContextParams::RenderContextParams()
    {
        // Zero is the default for every field but the command buffer size. A caller that sets no
        // m_MaxInstances thus gets a context whose draw list has no room, and one that sets no
        // shader program gets no debug renderer initialization.
        memset((void*)this, 0, sizeof(*this));
        m_CommandBufferSize = 1024;
    }

    StencilTestParams::StencilTestParams()
    {
        Init();
    }

    // Kept apart from the constructor so that RenderObject::Init can restore these defaults after
    // clearing its memory.
    void StencilTestParams::Init()
    {
        // By default the test passes for every pixel and leaves the stencil buffer as it is.
        m_Front.m_Func = dmGraphics::COMPARE_FUNC_ALWAYS;
        m_Front.m_OpSFail = dmGraphics::STENCIL_OP_KEEP;
        m_Front.m_OpDPFail = dmGraphics::STENCIL_OP_KEEP;
        m_Front.m_OpDPPass = dmGraphics::STENCIL_OP_KEEP;
        // Copies the finished front state, so it has to follow the four assignments above.
        m_Back = m_Front;
        m_Ref = 0;
        // The masks start fully open: eight stencil bits, and four bits for the color channels.
        m_RefMask = 0xFF;
        m_BufferMask = 0xFF;
        m_ColorBufferMask = 0xF;
        m_ClearBuffer = 0;
        m_SeparateFaceStates = 0;
    }

    RenderObject::RenderObject()
    {
        Init();
    }

    void RenderObject::Init()
    {
        // Clears the members' own constructed defaults as well, so the identity matrices and the
        // stencil setup must come after it. Without them the object would have all-zero transforms
        // and closed stencil and color masks.
        memset((void*)this, 0, sizeof(*this));
        m_WorldTransform = Matrix4::identity();
        m_TextureTransform = Matrix4::identity();
        m_StencilTestParams.Init();
    }

    // Maps clip z from [-w, w] to [0, w].
    static Matrix4 ZeroToOneDepth()
    {
        // The vectors are columns, giving z' = 0.5z + 0.5w with x, y and w unchanged. For w = 2, z
        // = -2 becomes 0 and z = 2 stays 2.
        return Matrix4(Vector4(1, 0, 0, 0), Vector4(0, 1, 0, 0), Vector4(0, 0, 0.5f, 0), Vector4(0, 0, 0.5f, 1));
    }

    // The one place where the matrices are written. The derived ones are recomputed with every
    // change, so a reader cannot meet a product of an older view or projection.
    static void UpdateMatrices(HRenderContext context, const Matrix4& view, const Matrix4& projection)
    {
        context->m_View = view;
        context->m_Projection = projection;
        context->m_ViewProj = projection * view;
        const Matrix4 z = ZeroToOneDepth();
        // The depth remap works on clip coordinates, so it is multiplied from the left, after the
        // projection has been applied.
        context->m_ProjectionZeroToOne = z * projection;
        context->m_ViewProjZeroToOne = z * context->m_ViewProj;
    }

    static void PushContextEvent(lua_State* L, void* user_data)
    {
        // The pointer refers to OnContextEvent's own parameter and is good only during the
        // InvokeCallback call.
        lua_pushinteger(L, (lua_Integer) * (RenderContextEvent*)user_data);
    }

    static void OnContextEvent(HRenderContext context, RenderContextEvent event)
    {
        // Only a loss changes state here; other events just go to the script callback. Rendering
        // is marked paused before the graphics handles are invalidated, and this function does not
        // lift the pause again.
        if (event == CONTEXT_LOST)
        {
            context->m_RenderPaused = 1;
            dmGraphics::InvalidateGraphicsHandles(context->m_GraphicsContext);
        }
        if (context->m_CallbackInfo && dmScript::IsCallbackValid(context->m_CallbackInfo))
            dmScript::InvokeCallback(context->m_CallbackInfo, PushContextEvent, &event);
    }

    void PlatformSetupContextEventCallback(HRenderContext render_context, ContextEventCallback callback)
    {
        (void)render_context;
        (void)callback;
    }

    HRenderContext NewRenderContext(dmGraphics::HContext graphics_context, const RenderContextParams& params)
    {
        RenderContext* context = new RenderContext();
        context->m_DebugRenderer.m_TypeData[0].m_RenderObject.Init();
        context->m_DebugRenderer.m_TypeData[1].m_RenderObject.Init();
        // Sets the limit on draw calls: AddToRender refuses objects beyond it and does not grow
        // the array.
        context->m_RenderObjects.SetCapacity(params.m_MaxInstances);
        context->m_GraphicsContext = graphics_context;
        context->m_SystemFontMap = params.m_SystemFontMap;
        // Fills the derived matrices too, so the getters have valid values before a view or
        // projection is set.
        UpdateMatrices(context, Matrix4::identity(), Matrix4::identity());

        context->m_ScriptContext = params.m_ScriptContext;
        InitializeRenderScriptContext(context, graphics_context, params.m_ScriptContext, params.m_CommandBufferSize);
        InitializeRenderScriptCameraContext(context, params.m_ScriptContext);
        context->m_ScriptWorld = dmScript::NewScriptWorld(params.m_ScriptContext);
        // The debug renderer needs shader data to initialize; the rest of the context is built
        // without it.
        if (params.m_ShaderProgramDesc && params.m_ShaderProgramDescSize)
            InitializeDebugRenderer(context, params.m_MaxDebugVertexCount, params.m_ShaderProgramDesc, params.m_ShaderProgramDescSize);
        InitializeTextContext(context, params.m_MaxCharacters, params.m_MaxBatches);

        const dmGraphics::AdapterFamily family = dmGraphics::GetInstalledAdapterFamily();
        // A range test on the enum, so it depends on the order of the adapter families: one
        // inserted between these two is treated as using zero-to-one depth and needing
        // multi-buffering.
        const bool modern = family >= dmGraphics::ADAPTER_FAMILY_VULKAN && family <= dmGraphics::ADAPTER_FAMILY_METAL;
        context->m_MultiBufferingRequired = modern;
        context->m_ClipSpaceZeroToOne = modern;

        context->m_RenderListDispatch.SetCapacity(MAX_DISPATCH_COUNT);
        PlatformSetupContextEventCallback(context, OnContextEvent);
        SetLightBufferCount(context, 0);

        // The name is fixed, so two contexts alive together would ask for the same socket;
        // creation is asserted to succeed.
        dmMessage::Result r = dmMessage::NewSocket(RENDER_SOCKET_NAME, &context->m_Socket);
        dmAssert(r == dmMessage::MESSAGE_RESULT_OK);
        (void)r;
        return context;
    }

    // Null is reported, not dereferenced. The finalizers read the context, so they all run before
    // the delete. The graphics context and system font map came from the caller and are not
    // deleted here.
    Result DeleteRenderContext(HRenderContext render_context, dmScript::HContext script_context)
    {
        if (!render_context)
            return RESULT_INVALID_CONTEXT;
        if (render_context->m_CallbackInfo)
            dmScript::DestroyCallback(render_context->m_CallbackInfo);
        FinalizeRenderScriptContext(render_context, script_context);
        FinalizeRenderScriptCameraContext(render_context);
        dmScript::DeleteScriptWorld(render_context->m_ScriptWorld);
        FinalizeDebugRenderer(render_context);
        FinalizeTextContext(render_context);
        FinalizeLightData(render_context);
        // The pool owns the buffers it holds at this point, and they go with it.
        for (uint32_t i = 0; i < render_context->m_ConstantBufferPool.Size(); ++i)
            DeleteNamedConstantBuffer(render_context->m_ConstantBufferPool[i]);
        DeleteCameras(render_context);
        dmMessage::DeleteSocket(render_context->m_Socket);
        delete render_context;
        return RESULT_OK;
    }

    dmGraphics::HContext GetGraphicsContext(HRenderContext render_context)
    {
        return render_context->m_GraphicsContext;
    }

    dmScript::HContext GetScriptContext(HRenderContext render_context)
    {
        return render_context->m_ScriptContext;
    }

    HMaterial GetContextMaterial(HRenderContext render_context)
    {
        return render_context->m_Material;
    }

    dmMessage::HSocket GetRenderSocket(HRenderContext render_context)
    {
        return render_context->m_Socket;
    }

    void SetViewMatrix(HRenderContext render_context, const Matrix4& view)
    {
        // The stored projection is passed by reference, so UpdateMatrices assigns it to itself and
        // only the view really changes.
        UpdateMatrices(render_context, view, render_context->m_Projection);
    }

    void SetProjectionMatrix(HRenderContext render_context, const Matrix4& projection)
    {
        UpdateMatrices(render_context, render_context->m_View, projection);
    }

    const Matrix4& GetViewMatrix(HRenderContext render_context)
    {
        return render_context->m_View;
    }

    // Keeps the [-w, w] depth range on every adapter; values meant for shader constants come from
    // GetViewProjForConstants.
    const Matrix4& GetViewProjectionMatrix(HRenderContext render_context)
    {
        return render_context->m_ViewProj;
    }

    const Matrix4& GetProjectionForConstants(HRenderContext render_context)
    {
        // Picks the depth range the installed adapter family expects, as decided once in
        // NewRenderContext.
        return render_context->m_ClipSpaceZeroToOne ? render_context->m_ProjectionZeroToOne : render_context->m_Projection;
    }

    const Matrix4& GetViewProjForConstants(HRenderContext render_context)
    {
        return render_context->m_ClipSpaceZeroToOne ? render_context->m_ViewProjZeroToOne : render_context->m_ViewProj;
    }

    Matrix4 GetNormalMatrix(HRenderContext render_context, const Matrix4& world)
    {
        // The inverse transpose keeps normals perpendicular under uneven scale. With x scaled by
        // 2, tangent (1, -1, 0) becomes (2, -1, 0) and normal (1, 1, 0) becomes (0.5, 1, 0), whose
        // dot product is still 0. affineInverse presumes an affine, invertible product, so a zero
        // scale has no usable result.
        Matrix4 normal = affineInverse(render_context->m_View * world);
        normal = transpose(normal);
        normal.setCol3(Vector4(0.0f, 0.0f, 0.0f, 1.0f));
        return normal;
    }

    void BeginFrame(HRenderContext render_context, float time, float frame_time)
    {
        render_context->m_Time = time;
        render_context->m_FrameTime = frame_time;
        // Lights have to be submitted after this call to count for the frame.
        ResetSubmittedLights(render_context);
    }

    Result AddToRender(HRenderContext render_context, RenderObject* render_object)
    {
        if (!render_context)
            return RESULT_INVALID_CONTEXT;
        if (render_context->m_RenderObjects.Full())
        {
            // The flag limits the warning to one while it stays set, instead of one for each
            // refused object.
            if (!render_context->m_OutOfResources)
            {
                dmLogWarning("Max number of draw calls reached (%u), some objects will not be rendered. Increase the capacity with graphics.max_draw_calls",
                             render_context->m_RenderObjects.Size());
                render_context->m_OutOfResources = 1;
            }
            return RESULT_OUT_OF_RESOURCES;
        }
        // Only the pointer is kept, so the caller's object must stay alive and in place until the
        // list has been cleared or drawn for the last time.
        render_context->m_RenderObjects.Push(render_object);
        return RESULT_OK;
    }

    Result ClearRenderObjects(HRenderContext render_context)
    {
        // Forgets the pointers without freeing the objects, and the capacity stays for the next
        // round.
        render_context->m_RenderObjects.SetSize(0);
        ClearDebugRenderObjects(render_context);
        // The text frame advances with each clear and not in BeginFrame, so clearing twice between
        // two BeginFrame calls counts as two text frames.
        render_context->m_TextContext.m_Frame++;
        ClearTextEntries(render_context);
        return RESULT_OK;
    }

    uint32_t GetRenderObjectCount(HRenderContext render_context)
    {
        // Counts the objects given to AddToRender, not the entries of the separate list returned
        // by GetRenderList.
        return render_context->m_RenderObjects.Size();
    }

    const RenderListEntry* GetRenderList(HRenderContext render_context, uint32_t* out_count)
    {
        *out_count = render_context->m_RenderList.Size();
        // Points into the context's own array, so it should not be held across calls that may add
        // to or resize the render list.
        return render_context->m_RenderList.Begin();
    }

    void SetRenderPause(HRenderContext render_context, uint8_t paused)
    {
        // Stores 0 or 1 whatever nonzero value is given, so 4 reads back as 1. Passing 0 also
        // lifts the pause set by a lost context.
        render_context->m_RenderPaused = paused != 0;
    }

    uint8_t IsRenderPaused(HRenderContext render_context)
    {
        return render_context->m_RenderPaused;
    }
}
