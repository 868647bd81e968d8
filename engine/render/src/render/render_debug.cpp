// The debug renderer: lines and triangles collected during a frame, drawn
// by the render script's debug draw through the "_debug3d" predicate.
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "RENDER"

#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;

    static const char* DEBUG_TAG = "_debug3d";

    // Runs when the render list is drawn and passes the debug render objects on to the draw list.
    // Flushes share the same render objects, so an entry from an earlier flush would draw the
    // newest content a second time; only entries that carry the current version get through.
    static void DebugRenderListDispatch(const RenderListDispatchParams& params)
    {
        if (params.m_Operation != RENDER_LIST_OPERATION_BATCH)
            return;
        DebugRenderer& debug = params.m_Context->m_DebugRenderer;
        for (uint32_t* i = params.m_Begin; i != params.m_End; ++i)
        {
            const RenderListEntry& entry = params.m_Buf[*i];
            if (entry.m_BatchKey == debug.m_RenderBatchVersion)
                AddToRender(params.m_Context, (RenderObject*)(uintptr_t)entry.m_UserData);
        }
    }

    // The program and material are built when the first lines are flushed:
    // most games never draw any, and a compile at start-up costs them time.
    static bool EnsureDebugMaterial(HRenderContext render_context)
    {
        DebugRenderer& debug = render_context->m_DebugRenderer;
        // Once the shader data is gone this just reports whether the earlier attempt succeeded.
        // The data is released at the first attempt whatever its outcome, so a failing shader is
        // tried and warned about once, not at each flush.
        if (debug.m_Material || !debug.m_ShaderData)
            return debug.m_Material != 0;
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        dmGraphics::ShaderDesc* shader = 0;
        const dmDDF::Result r = dmDDF::LoadMessage(debug.m_ShaderData, debug.m_ShaderDataSize, &shader);
        free(debug.m_ShaderData);
        debug.m_ShaderData = 0;
        if (r == dmDDF::DDF_RESULT_OK)
        {
            char error[512] = {0};
            debug.m_Program = dmGraphics::NewProgram(g, shader, error, sizeof(error));
            dmDDF::FreeMessage(shader);
        }
        if (!debug.m_Program)
        {
            dmLogWarning("Failed to create DebugRenderer shader (%d)", (int)r);
            return false;
        }
        debug.m_Material = NewMaterial(render_context, debug.m_Program);
        if (!debug.m_Material)
            return false;
        // Makes view_proj follow the render context at draw time instead of coming from stored
        // user values.
        SetMaterialProgramConstantType(debug.m_Material, dmHashString64("view_proj"),
                                       dmRenderDDF::MaterialDesc::CONSTANT_TYPE_VIEWPROJ);
        const HashValue64 tag = dmHashString64(DEBUG_TAG);
        SetMaterialTags(debug.m_Material, 1, &tag);
        // The render objects were set up without a material, so it is filled in now, before
        // FlushDebug submits them.
        for (uint32_t i = 0; i < MAX_DEBUG_RENDER_TYPE_COUNT; ++i)
            debug.m_TypeData[i].m_RenderObject.m_Material = debug.m_Material;
        return true;
    }

    // Creates the buffers and the CPU vertex arrays but compiles nothing. The shader bytes are
    // copied so that the caller's memory need not live until the first flush. If that copy cannot
    // be allocated nothing is drawn later, as EnsureDebugMaterial finds no data.
    void InitializeDebugRenderer(HRenderContext render_context, uint32_t max_vertex_count, const void* shader_data,
                                 uint32_t shader_data_size)
    {
        DebugRenderer& debug = render_context->m_DebugRenderer;
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        debug.m_MaxVertexCount = max_vertex_count;
        debug.m_RenderContext = render_context;
        // Each flush sizes the buffer to the frame's vertices.
        debug.m_VertexBuffer = dmGraphics::NewVertexBuffer(g, 0, 0, dmGraphics::BUFFER_USAGE_STREAM_DRAW);
        debug.m_StreamDeclaration = dmGraphics::NewVertexStreamDeclaration(g);
        // Position and color, four floats each, in the order in which Line3D fills DebugVertex;
        // the struct and this declaration have to change together.
        dmGraphics::AddVertexStream(debug.m_StreamDeclaration, "position", 4, dmGraphics::TYPE_FLOAT, false);
        dmGraphics::AddVertexStream(debug.m_StreamDeclaration, "color", 4, dmGraphics::TYPE_FLOAT, false);
        debug.m_VertexDeclaration = dmGraphics::NewVertexDeclaration(g, debug.m_StreamDeclaration);

        debug.m_ShaderData = (uint8_t*)malloc(shader_data_size);
        if (debug.m_ShaderData)
        {
            memcpy(debug.m_ShaderData, shader_data, shader_data_size);
            debug.m_ShaderDataSize = shader_data_size;
        }

        // Indexed by debug render type, so the order must match those constants: Line3D relies on
        // its slot being drawn as lines.
        const dmGraphics::PrimitiveType primitives[MAX_DEBUG_RENDER_TYPE_COUNT] = {dmGraphics::PRIMITIVE_TRIANGLES,
                                                                                   dmGraphics::PRIMITIVE_LINES};
        for (uint32_t i = 0; i < MAX_DEBUG_RENDER_TYPE_COUNT; ++i)
        {
            RenderObject& ro = debug.m_TypeData[i].m_RenderObject;
            ro.Init();
            ro.m_VertexBuffers[0] = debug.m_VertexBuffer;
            ro.m_VertexDeclarations[0] = debug.m_VertexDeclaration;
            ro.m_PrimitiveType = primitives[i];
            ro.m_VertexCount = 0;
            ro.m_InstanceCount = 1;
            // Each type gets room for the full vertex limit. A limit of zero still allocates one
            // vertex, and Line3D then refuses every line.
            debug.m_TypeData[i].m_Vertices = (DebugVertex*)malloc(sizeof(DebugVertex) * (max_vertex_count ? max_vertex_count : 1));
        }
        memset(&debug.m_Predicate, 0, sizeof(debug.m_Predicate));
        AddPredicateTag(&debug.m_Predicate, dmHashString64(DEBUG_TAG));
        debug.m_RenderBatchVersion = 0;
    }

    // m_RenderContext doubles as the initialized flag: drawing, flushing and clearing return at
    // once when it is null, and resetting it at the end makes a second call here do nothing. The
    // material goes before the program it was made from.
    void FinalizeDebugRenderer(HRenderContext render_context)
    {
        DebugRenderer& debug = render_context->m_DebugRenderer;
        if (!debug.m_RenderContext)
            return;
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        if (debug.m_Material)
            DeleteMaterial(render_context, debug.m_Material);
        if (debug.m_Program)
            dmGraphics::DeleteProgram(g, debug.m_Program);
        free(debug.m_ShaderData);
        debug.m_ShaderData = 0;
        for (uint32_t i = 0; i < MAX_DEBUG_RENDER_TYPE_COUNT; ++i)
            free(debug.m_TypeData[i].m_Vertices);
        dmGraphics::DeleteVertexBuffer(debug.m_VertexBuffer);
        dmGraphics::DeleteVertexDeclaration(debug.m_VertexDeclaration);
        dmGraphics::DeleteVertexStreamDeclaration(debug.m_StreamDeclaration);
        debug.m_RenderContext = 0;
    }

    // Empties the renderer by resetting the counts; the vertex arrays stay allocated. Until this
    // is called, a further flush uploads the same vertices again plus those added since.
    void ClearDebugRenderObjects(HRenderContext render_context)
    {
        DebugRenderer& debug = render_context->m_DebugRenderer;
        if (!debug.m_RenderContext)
            return;
        for (uint32_t i = 0; i < MAX_DEBUG_RENDER_TYPE_COUNT; ++i)
            debug.m_TypeData[i].m_RenderObject.m_VertexCount = 0;
        debug.m_RenderBatchVersion = 0;
    }

    // Adds the two ends of a line to the CPU array; nothing reaches the graphics device before
    // FlushDebug. A line that finds no room is dropped whole, with a warning printed once instead
    // of per line.
    void Line3D(HRenderContext render_context, const Point3& start, const Point3& end, const Vector4& start_color,
                const Vector4& end_color)
    {
        DebugRenderer& debug = render_context->m_DebugRenderer;
        if (!debug.m_RenderContext)
            return;
        DebugRenderTypeData& lines = debug.m_TypeData[DEBUG_RENDER_TYPE_LINE];
        const uint32_t count = lines.m_RenderObject.m_VertexCount;
        if (count + 2 >= debug.m_MaxVertexCount)
        {
            if (!debug.m_OutOfVerticesWarned)
                dmLogWarning("Out of debug vertex data (%u). Increase graphics.max_debug_vertices to avoid this warning.",
                             debug.m_MaxVertexCount);
            debug.m_OutOfVerticesWarned = 1;
            return;
        }
        lines.m_Vertices[count] = DebugVertex{Vector4(start), start_color};
        lines.m_Vertices[count + 1] = DebugVertex{Vector4(end), end_color};
        lines.m_RenderObject.m_VertexCount = count + 2;
    }

    // The dispatch this render list already has for debug entries, or a new one.
    static uint8_t GetDebugDispatch(HRenderContext render_context)
    {
        // Searching first keeps repeated flushes into one render list from taking a new dispatch
        // slot each time.
        const dmArray<RenderListDispatch>& table = render_context->m_RenderListDispatch;
        for (uint32_t i = 0; i < table.Size(); ++i)
        {
            if (table[i].m_DispatchFn == DebugRenderListDispatch)
                return (uint8_t)i;
        }
        return RenderListMakeDispatch(render_context, DebugRenderListDispatch, 0, 0);
    }

    // Packs the vertices of the debug types into one buffer and submits one render list entry per
    // type that has some. With 6 triangle vertices and 4 line vertices the buffer holds 10,
    // triangles start at 0 and lines at 6. With no vertices it leaves before the material is
    // built.
    void FlushDebug(HRenderContext render_context, uint32_t render_order)
    {
        DebugRenderer& debug = render_context->m_DebugRenderer;
        if (!debug.m_RenderContext)
            return;
        uint32_t total = 0, lists = 0;
        for (uint32_t i = 0; i < MAX_DEBUG_RENDER_TYPE_COUNT; ++i)
        {
            const uint32_t count = debug.m_TypeData[i].m_RenderObject.m_VertexCount;
            total += count;
            lists += count > 0 ? 1 : 0;
        }
        if (lists == 0 || !EnsureDebugMaterial(render_context))
            return;
        const uint8_t dispatch = GetDebugDispatch(render_context);
        if (dispatch == INVALID_DISPATCH)
            return;

        dmGraphics::SetVertexBufferData(debug.m_VertexBuffer, total * sizeof(DebugVertex), 0, dmGraphics::BUFFER_USAGE_STREAM_DRAW);
        uint32_t start = 0;
        // Raised before the entries are written, so they carry the new version and those of
        // earlier flushes drop out in DebugRenderListDispatch.
        debug.m_RenderBatchVersion++;
        RenderListEntry* entries = RenderListAlloc(render_context, lists);
        RenderListEntry* entry = entries;
        for (uint32_t i = 0; i < MAX_DEBUG_RENDER_TYPE_COUNT; ++i)
        {
            RenderObject& ro = debug.m_TypeData[i].m_RenderObject;
            if (ro.m_VertexCount == 0)
                continue;
            dmGraphics::SetVertexBufferSubData(debug.m_VertexBuffer, start * sizeof(DebugVertex), ro.m_VertexCount * sizeof(DebugVertex),
                                               debug.m_TypeData[i].m_Vertices);
            ro.m_VertexStart = start;
            start += ro.m_VertexCount;
            // The entry holds the address of the render object inside the debug renderer, not a
            // copy, so the vertex range is read when the list is drawn.
            entry->m_UserData = (uint64_t)(uintptr_t)&ro;
            entry->m_Order = render_order;
            entry->m_BatchKey = debug.m_RenderBatchVersion;
            entry->m_TagListKey = GetMaterialTagListKey(debug.m_Material);
            entry->m_MajorOrder = RENDER_ORDER_WORLD;
            entry->m_Dispatch = dispatch;
            ++entry;
        }
        RenderListSubmit(render_context, entries, entries + lists);
    }

    // Draws the render list entries whose material carries the debug tag. Lines added since the
    // last FlushDebug are not part of the list yet, so the flush has to come first.
    void DrawDebug3d(HRenderContext render_context, const FrustumOptions* frustum_options)
    {
        DebugRenderer& debug = render_context->m_DebugRenderer;
        if (!debug.m_RenderContext)
            return;
        DrawRenderList(render_context, &debug.m_Predicate, 0, frustum_options, SORT_NONE);
    }
}
