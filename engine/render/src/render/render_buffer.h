#ifndef DM_RENDER_BUFFER_H
#define DM_RENDER_BUFFER_H

// Vertex or index data rebuilt every frame: a list of graphics buffers of
// which each further use in a frame takes the next one where the adapter
// needs multi-buffering, and always the same one elsewhere.

#include <stdint.h>

#include "dlib/array.h"
#include "render/render.h"

namespace dmRender
{
    enum RenderBufferType
    {
        RENDER_BUFFER_TYPE_VERTEX_BUFFER = 0,
        RENDER_BUFFER_TYPE_INDEX_BUFFER  = 1,
    };

    typedef uint64_t HRenderBuffer;

    struct BufferedRenderBuffer
    {
        dmArray<HRenderBuffer> m_Buffers;
        dmArray<uint32_t> m_Sizes; // bytes of each buffer's store
        RenderBufferType       m_Type;
        uint16_t               m_BufferIndex;
    };

    typedef BufferedRenderBuffer* HBufferedRenderBuffer;

    HBufferedRenderBuffer NewBufferedRenderBuffer(HRenderContext render_context, RenderBufferType type);
    void DeleteBufferedRenderBuffer(HRenderContext render_context, HBufferedRenderBuffer buffer);
    void RewindBuffer(HRenderContext render_context, HBufferedRenderBuffer buffer);
    HRenderBuffer AddRenderBuffer(HRenderContext render_context, HBufferedRenderBuffer buffer);
    HRenderBuffer GetBuffer(HRenderContext render_context, HBufferedRenderBuffer buffer);
    uint32_t GetBufferIndex(HRenderContext render_context, HBufferedRenderBuffer buffer);
    void SetBufferData(HRenderContext render_context, HBufferedRenderBuffer buffer, uint32_t size, void* data,
                       dmGraphics::BufferUsage buffer_usage);
    void SetBufferSubData(HRenderContext render_context, HBufferedRenderBuffer buffer, uint32_t offset, uint32_t size, void* data);
    // Gives the current buffer a store of at least size bytes: a store that
    // is large enough is kept (with its contents), a smaller one replaced
    // by one of exactly size bytes.
    void ReserveBufferData(HRenderContext render_context, HBufferedRenderBuffer buffer, uint32_t size,
                           dmGraphics::BufferUsage buffer_usage);
    void TrimBuffer(HRenderContext render_context, HBufferedRenderBuffer buffer);
}

#endif
