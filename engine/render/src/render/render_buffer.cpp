// Buffered render buffers.
#include "render/render_buffer.h"

#include "render/render_private.h"

namespace dmRender
{
    // Keeps a list of graphics buffers of one type, vertex or index, behind a single handle, with
    // m_BufferIndex marking the one in use. RewindBuffer sets that mark back to 0, AddRenderBuffer
    // advances it when the context asks for multi-buffering, and the data functions write to the
    // marked buffer. m_Buffers and m_Sizes run in parallel, so both are grown, pushed and cut
    // together. TrimBuffer gives up what lies past the mark, and DeleteBufferedRenderBuffer frees
    // the whole list.
    static HRenderBuffer NewGraphicsBuffer(HRenderContext render_context, RenderBufferType type)
    {
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        switch (type)
        {
        case RENDER_BUFFER_TYPE_VERTEX_BUFFER: return dmGraphics::NewVertexBuffer(g, 0, 0, dmGraphics::BUFFER_USAGE_STATIC_DRAW);
        case RENDER_BUFFER_TYPE_INDEX_BUFFER:  return dmGraphics::NewIndexBuffer(g, 0, 0, dmGraphics::BUFFER_USAGE_STATIC_DRAW);
        }
        return 0;
    }

    static void DeleteGraphicsBuffer(RenderBufferType type, HRenderBuffer handle)
    {
        // The type has to be the one the buffer was made with, since it picks the matching delete
        // call; an entry of 0 is passed over.
        if (type == RENDER_BUFFER_TYPE_VERTEX_BUFFER && handle)
            dmGraphics::DeleteVertexBuffer(handle);
        else if (type == RENDER_BUFFER_TYPE_INDEX_BUFFER && handle)
            dmGraphics::DeleteIndexBuffer(handle);
    }

    HBufferedRenderBuffer NewBufferedRenderBuffer(HRenderContext render_context, RenderBufferType type)
    {
        BufferedRenderBuffer* buffer = new BufferedRenderBuffer();
        buffer->m_Type = type;
        buffer->m_BufferIndex = 0;
        buffer->m_Buffers.SetCapacity(1);
        // One buffer of zero bytes is made up front, so index 0 is valid at once and GetBuffer or
        // SetBufferData can be called before any AddRenderBuffer.
        buffer->m_Buffers.Push(NewGraphicsBuffer(render_context, type));
        buffer->m_Sizes.SetCapacity(1);
        buffer->m_Sizes.Push(0);
        return buffer;
    }

    void DeleteBufferedRenderBuffer(HRenderContext render_context, HBufferedRenderBuffer buffer)
    {
        (void)render_context;
        if (!buffer)
            return;
        // The graphics buffers go first, because the list holding their handles is lost with the
        // delete below.
        for (uint32_t i = 0; i < buffer->m_Buffers.Size(); ++i)
            DeleteGraphicsBuffer(buffer->m_Type, buffer->m_Buffers[i]);
        delete buffer;
    }

    void RewindBuffer(HRenderContext render_context, HBufferedRenderBuffer buffer)
    {
        (void)render_context;
        // Moves just the mark: the buffers, their contents and m_Sizes stay as they are.
        if (buffer)
            buffer->m_BufferIndex = 0;
    }

    HRenderBuffer AddRenderBuffer(HRenderContext render_context, HBufferedRenderBuffer buffer)
    {
        // A null buffer gives 0. Where multi-buffering isn't required the index is left alone, so
        // repeated calls return the same handle.
        if (!buffer)
            return 0;
        if (render_context->m_MultiBufferingRequired)
        {
            buffer->m_BufferIndex++;
            if (buffer->m_BufferIndex != 0)
            {
                if (buffer->m_Buffers.Full())
                {
                    // Room has to be made before Push. Both arrays start at capacity 1 and grow by
                    // 4 together (1, 5, 9), so the test on m_Buffers covers m_Sizes too.
                    buffer->m_Buffers.OffsetCapacity(4);
                    buffer->m_Sizes.OffsetCapacity(4);
                }
                buffer->m_Buffers.Push(NewGraphicsBuffer(render_context, buffer->m_Type));
                buffer->m_Sizes.Push(0);
            }
        }
        return buffer->m_Buffers[buffer->m_BufferIndex];
    }

    HRenderBuffer GetBuffer(HRenderContext render_context, HBufferedRenderBuffer buffer)
    {
        (void)render_context;
        return buffer->m_Buffers[buffer->m_BufferIndex];
    }

    uint32_t GetBufferIndex(HRenderContext render_context, HBufferedRenderBuffer buffer)
    {
        (void)render_context;
        return buffer->m_BufferIndex;
    }

    void SetBufferData(HRenderContext render_context, HBufferedRenderBuffer buffer, uint32_t size, void* data,
                       dmGraphics::BufferUsage buffer_usage)
    {
        const HRenderBuffer handle = GetBuffer(render_context, buffer);
        if (buffer->m_Type == RENDER_BUFFER_TYPE_VERTEX_BUFFER)
            dmGraphics::SetVertexBufferData(handle, size, data, buffer_usage);
        else if (buffer->m_Type == RENDER_BUFFER_TYPE_INDEX_BUFFER)
            dmGraphics::SetIndexBufferData(handle, size, data, buffer_usage);
        // Recorded even when smaller than before, because ReserveBufferData compares against it:
        // after 400 and then 100 bytes, a reserve of 200 allocates again.
        buffer->m_Sizes[buffer->m_BufferIndex] = size;
    }

    void ReserveBufferData(HRenderContext render_context, HBufferedRenderBuffer buffer, uint32_t size, dmGraphics::BufferUsage buffer_usage)
    {
        // The null data pointer asks for storage without contents, so after growth the caller has
        // to write the data itself. buffer_usage matters just when the store is replaced.
        if (buffer->m_Sizes[buffer->m_BufferIndex] < size)
            SetBufferData(render_context, buffer, size, 0, buffer_usage);
    }

    void SetBufferSubData(HRenderContext render_context, HBufferedRenderBuffer buffer, uint32_t offset, uint32_t size, void* data)
    {
        // The range from offset to offset + size has to lie within the store made by SetBufferData
        // or ReserveBufferData, as this call neither grows it nor changes m_Sizes.
        const HRenderBuffer handle = GetBuffer(render_context, buffer);
        if (buffer->m_Type == RENDER_BUFFER_TYPE_VERTEX_BUFFER)
            dmGraphics::SetVertexBufferSubData(handle, offset, size, data);
        else if (buffer->m_Type == RENDER_BUFFER_TYPE_INDEX_BUFFER)
            dmGraphics::SetIndexBufferSubData(handle, offset, size, data);
    }

    void TrimBuffer(HRenderContext render_context, HBufferedRenderBuffer buffer)
    {
        (void)render_context;
        if (!buffer)
            return;
        // The marked buffer itself is kept. With 4 buffers and index 1, keep is 2 and the buffers
        // at 2 and 3 are deleted; right after RewindBuffer a single one is left.
        const uint32_t keep = (uint32_t)buffer->m_BufferIndex + 1;
        for (uint32_t i = keep; i < buffer->m_Buffers.Size(); ++i)
            DeleteGraphicsBuffer(buffer->m_Type, buffer->m_Buffers[i]);
        if (buffer->m_Buffers.Size() > keep)
        {
            buffer->m_Buffers.SetSize(keep);
            buffer->m_Sizes.SetSize(keep);
        }
    }
}
