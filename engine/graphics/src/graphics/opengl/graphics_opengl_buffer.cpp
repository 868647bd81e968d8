// Vertex and index buffers, and the binding of vertex declarations to the
// attribute locations of a program.

#include "graphics_opengl_program.h"

#include <stdlib.h>

#include "dlib/profile.h"

namespace dmGraphics
{
    // Unknown values hit the assertion first; the return after it keeps the result a valid GL enum
    // wherever the assertion doesn't halt.
    static GLenum GetOpenGLBufferUsage(BufferUsage usage)
    {
        switch (usage)
        {
        case BUFFER_USAGE_STREAM_DRAW:  return GL_STREAM_DRAW;
        case BUFFER_USAGE_STATIC_DRAW:  return GL_STATIC_DRAW;
        case BUFFER_USAGE_DYNAMIC_DRAW: return GL_DYNAMIC_DRAW;
        default:
            dmAssertMsg(0, "Unsupported buffer usage");
            return GL_STATIC_DRAW;
        }
    }

    // Supplies the type argument of glVertexAttribPointer in OpenGLEnableVertexDeclaration. An
    // unmatched value asserts and then falls back to GL_FLOAT.
    static GLenum GetOpenGLType(Type type)
    {
        switch (type)
        {
        case TYPE_BYTE:             return GL_BYTE;
        case TYPE_UNSIGNED_BYTE:    return GL_UNSIGNED_BYTE;
        case TYPE_SHORT:            return GL_SHORT;
        case TYPE_UNSIGNED_SHORT:   return GL_UNSIGNED_SHORT;
        case TYPE_INT:              return GL_INT;
        case TYPE_UNSIGNED_INT:     return GL_UNSIGNED_INT;
        case TYPE_FLOAT:            return GL_FLOAT;
        case TYPE_FLOAT_VEC4:       return GL_FLOAT_VEC4;
        case TYPE_FLOAT_MAT4:       return GL_FLOAT_MAT4;
        case TYPE_SAMPLER_2D:       return GL_SAMPLER_2D;
        case TYPE_SAMPLER_CUBE:     return GL_SAMPLER_CUBE;
        case TYPE_SAMPLER_2D_ARRAY: return GL_SAMPLER_2D_ARRAY;
        case TYPE_IMAGE_2D:         return 0x904D; // GL_IMAGE_2D
        default:
            dmAssertMsg(0, "Unsupported graphics type");
            return GL_FLOAT;
        }
    }

    // Buffer handles are plain pointers widened to 64 bits, so converting back is a cast with no
    // lookup or validity check. A handle must not be used after its delete call, and a zero handle
    // becomes a null pointer.
    static OpenGLBuffer* ToBuffer(uint64_t handle)
    {
        return (OpenGLBuffer*)(uintptr_t)handle;
    }

    // Creates only the GL name and the record that owns it. Storage doesn't exist until
    // SetBufferData runs. The record comes from new, which is why DeleteBuffer releases it with
    // delete.
    static OpenGLBuffer* NewBuffer(OpenGLContext* context)
    {
        GLuint name = 0;
        glGenBuffers(1, &name);
        CHECK_GL_ERROR(context);
        OpenGLBuffer* buffer = new OpenGLBuffer();
        buffer->m_Handle = AddNewGLHandle(context, name);
        return buffer;
    }

    // Replaces the buffer's whole storage, so earlier contents are lost and the size may grow or
    // shrink. Under GL rules, null data still allocates the storage but leaves its contents
    // undefined.
    static void SetBufferData(GLenum target, OpenGLBuffer* buffer, uint32_t size, const void* data, BufferUsage usage)
    {
        // The set and delete calls receive no context argument, so the global one is used to
        // resolve the handle.
        OpenGLContext* context = g_Context;
        buffer->m_Size = size;
        glBindBuffer(target, GetGLHandle(context, buffer->m_Handle));
        CHECK_GL_ERROR(context);
        glBufferData(target, size, data, GetOpenGLBufferUsage(usage));
        CHECK_GL_ERROR(context);
        // Leaves the target unbound, so a buffer has to be bound again before it is used for
        // drawing. For GL_ELEMENT_ARRAY_BUFFER the binding belongs to the currently bound vertex
        // array, so an index upload also clears that array's index buffer.
        glBindBuffer(target, 0);
        CHECK_GL_ERROR(context);
    }

    // Overwrites a range inside storage already allocated by SetBufferData, leaving m_Size alone.
    // The range isn't checked here: if offset + size runs past the storage, GL reports
    // GL_INVALID_VALUE and changes nothing. For a 64-byte buffer, offset 48 with size 16 is the
    // last fit.
    static void SetBufferSubData(GLenum target, OpenGLBuffer* buffer, uint32_t offset, uint32_t size, const void* data)
    {
        OpenGLContext* context = g_Context;
        glBindBuffer(target, GetGLHandle(context, buffer->m_Handle));
        CHECK_GL_ERROR(context);
        glBufferSubData(target, offset, size, data);
        CHECK_GL_ERROR(context);
        glBindBuffer(target, 0);
        CHECK_GL_ERROR(context);
    }

    // Shared by vertex and index buffers, since GL names aren't tied to a target. A null buffer is
    // accepted and ignored.
    static void DeleteBuffer(OpenGLBuffer* buffer)
    {
        if (!buffer)
            return;
        OpenGLContext* context = g_Context;
        // The GL name has to be read before CleanupGLHandle gives up the handle it is looked up
        // through.
        GLuint name = GetGLHandle(context, buffer->m_Handle);
        glDeleteBuffers(1, &name);
        CleanupGLHandle(context, buffer->m_Handle);
        CHECK_GL_ERROR(context);
        delete buffer;
    }

    static void OpenGLSetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        DM_PROFILE("OpenGLSetVertexBufferData");
        // A zero size keeps the existing storage and m_Size; it doesn't empty the buffer.
        if (size == 0)
            return;
        SetBufferData(GL_ARRAY_BUFFER, ToBuffer(buffer), size, data, buffer_usage);
    }

    static void OpenGLSetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        DM_PROFILE("OpenGLSetVertexBufferSubData");
        if (!buffer)
            return;
        SetBufferSubData(GL_ARRAY_BUFFER, ToBuffer(buffer), offset, size, data);
    }

    static void OpenGLSetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        DM_PROFILE("OpenGLSetIndexBufferData");
        // As with vertex buffers, zero bytes means no change rather than a cleared buffer. A zero
        // handle is ignored too.
        if (size == 0 || !buffer)
            return;
        SetBufferData(GL_ELEMENT_ARRAY_BUFFER, ToBuffer(buffer), size, data, buffer_usage);
    }

    static void OpenGLSetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        DM_PROFILE("OpenGLSetIndexBufferSubData");
        if (!buffer)
            return;
        SetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, ToBuffer(buffer), offset, size, data);
    }

    static HVertexBuffer OpenGLNewVertexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        HVertexBuffer buffer = (HVertexBuffer)(uintptr_t)NewBuffer((OpenGLContext*)context);
        SetVertexBufferData(buffer, size, data, buffer_usage);
        return buffer;
    }

    static HIndexBuffer OpenGLNewIndexBuffer(HContext context, uint32_t size, const void* data, BufferUsage buffer_usage)
    {
        OpenGLBuffer* buffer = NewBuffer((OpenGLContext*)context);
        OpenGLSetIndexBufferData((HIndexBuffer)(uintptr_t)buffer, size, data, buffer_usage);
        // OpenGLSetIndexBufferData returns early for size 0 without touching m_Size, so the size
        // is recorded here for that case as well.
        buffer->m_Size = size;
        return (HIndexBuffer)(uintptr_t)buffer;
    }

    static void OpenGLDeleteVertexBuffer(HVertexBuffer buffer)
    {
        DeleteBuffer(ToBuffer(buffer));
    }

    static void OpenGLDeleteIndexBuffer(HIndexBuffer buffer)
    {
        DeleteBuffer(ToBuffer(buffer));
    }

    static uint32_t OpenGLGetMaxElementsVertices(HContext context)
    {
        return ((OpenGLContext*)context)->m_MaxElementVertices;
    }

    static uint32_t OpenGLGetMaxElementsIndices(HContext)
    {
        return 0;
    }

    static bool OpenGLIsIndexBufferFormatSupported(HContext context, IndexBufferFormat format)
    {
        // The support field is a bit mask indexed by the enum value: a format with value 1 tests
        // bit 1, mask 2.
        return (((OpenGLContext*)context)->m_IndexBufferFormatSupport & (1u << format)) != 0;
    }

    // -- Vertex declarations (records and stream arrays come from malloc) --

    static HVertexDeclaration OpenGLNewVertexDeclaration(HContext, HVertexStreamDeclaration stream_declaration)
    {
        // Packs the streams back to back in declaration order. For example, three floats, two
        // floats and four unsigned bytes get offsets 0, 12 and 20, with a stride of 24.
        const uint32_t count = stream_declaration->m_Streams.Size();
        VertexDeclaration* declaration = (VertexDeclaration*)calloc(1, sizeof(VertexDeclaration));
        // The stream array is a separate allocation from the record. At least one element is
        // requested because calloc may return null for a zero count.
        declaration->m_Streams = (VertexDeclaration::Stream*)calloc(count ? count : 1, sizeof(VertexDeclaration::Stream));
        declaration->m_StreamCount = (uint16_t)count;
        uint32_t offset = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            const VertexStream& source = stream_declaration->m_Streams[i];
            VertexDeclaration::Stream& stream = declaration->m_Streams[i];
            stream.m_NameHash = source.m_NameHash;
            // -1 marks a stream with no attribute in the program. Enable and disable both skip
            // such streams, and BindAttributeLocations fills in the real value later.
            stream.m_Location = -1;
            stream.m_Size = (uint16_t)source.m_Size;
            stream.m_StreamIndex = (uint16_t)i;
            // Offsets and stride are stored in 16 bits, so a vertex layout has to stay below 65536
            // bytes.
            stream.m_Offset = (uint16_t)offset;
            stream.m_Type = source.m_Type;
            stream.m_Normalize = source.m_Normalize;
            offset += source.m_Size * GetTypeSize(source.m_Type);
        }
        declaration->m_Stride = (uint16_t)offset;
        // The step function's numeric value is later passed straight to glVertexAttribDivisor,
        // where 0 advances per vertex and N advances once every N instances.
        declaration->m_StepRate = (uint32_t)stream_declaration->m_StepFunction;
        // No real program and no version match before the first enable.
        declaration->m_BoundForProgram = 0;
        declaration->m_ModificationVersion = 0;
        return declaration;
    }

    static HVertexDeclaration OpenGLNewVertexDeclarationStride(HContext context, HVertexStreamDeclaration stream_declaration, uint32_t stride)
    {
        HVertexDeclaration declaration = NewVertexDeclaration(context, stream_declaration);
        // Only the stride changes; stream offsets stay packed as computed. This suits vertices
        // with trailing data that the declaration doesn't describe: 24 bytes of streams with
        // stride 32 skips 8 bytes per vertex. GL reads a stride of 0 as tightly packed per
        // attribute.
        declaration->m_Stride = (uint16_t)stride;
        return declaration;
    }

    // Matches streams to program attributes by name hash and caches the locations in the
    // declaration, so the nested search isn't repeated on every enable.
    static void BindAttributeLocations(OpenGLContext* context, VertexDeclaration* declaration, HProgram program_handle)
    {
        OpenGLProgram* program = (OpenGLProgram*)(uintptr_t)program_handle;
        for (uint32_t i = 0; i < declaration->m_StreamCount; ++i)
        {
            VertexDeclaration::Stream& stream = declaration->m_Streams[i];
            // Clears the location left from the previous program, so a stream that this program
            // lacks can't keep a stale one. With a null program, every stream ends up at -1.
            stream.m_Location = -1;
            if (!program)
                continue;
            for (uint32_t a = 0; a < program->m_Attributes.Size(); ++a)
            {
                if (program->m_Attributes[a].m_NameHash == stream.m_NameHash)
                {
                    stream.m_Location = (int16_t)program->m_Attributes[a].m_Location;
                    break;
                }
            }
            if (stream.m_Location == -1)
                DrainGLErrors(context);
        }
        // These two values form the cache key that OpenGLEnableVertexDeclaration compares; they
        // must be written together with the locations.
        declaration->m_BoundForProgram = program_handle;
        declaration->m_ModificationVersion = context->m_ModificationVersion;
    }

    // Matrix streams take one location per column.
    static void GetAttributeSlots(uint32_t size, uint32_t* slots, uint32_t* components)
    {
        // Size counts components, not bytes. 9 and 16 are read as 3x3 and 4x4 matrices, because
        // one GL attribute holds at most four components. Any other size takes a single location
        // and is passed on unchanged, so it should be 1 to 4.
        if (size == 9)
        {
            *slots = 3;
            *components = 3;
        }
        else if (size == 16)
        {
            *slots = 4;
            *components = 4;
        }
        else
        {
            *slots = 1;
            *components = size;
        }
    }

    // The vertex buffer must already be bound through OpenGLEnableVertexBuffer, because
    // glVertexAttribPointer captures whatever GL_ARRAY_BUFFER holds at that moment.
    static void OpenGLEnableVertexDeclaration(HContext _context, HVertexDeclaration vertex_declaration, uint32_t, uint32_t base_offset, HProgram program)
    {
        dmAssert(_context);
        dmAssert(vertex_declaration);
        OpenGLContext* context = (OpenGLContext*)_context;

        // The enables, pointers and divisors set below are stored in the bound vertex array, so it
        // has to be bound first.
        glBindVertexArray(GetGLHandle(context, context->m_VertexArrayHandle));
        CHECK_GL_ERROR(context);

        // Locations are resolved again when either the program or the context's modification
        // version differs from the cached pair; otherwise the cached ones are reused.
        if (vertex_declaration->m_BoundForProgram != program || vertex_declaration->m_ModificationVersion != context->m_ModificationVersion)
            BindAttributeLocations(context, vertex_declaration, program);

        for (uint32_t i = 0; i < vertex_declaration->m_StreamCount; ++i)
        {
            const VertexDeclaration::Stream& stream = vertex_declaration->m_Streams[i];
            if (stream.m_Location == -1)
                continue;
            uint32_t slots, components;
            GetAttributeSlots(stream.m_Size, &slots, &components);
            const GLenum gl_type = GetOpenGLType(stream.m_Type);
            const uint32_t type_size = GetTypeSize(stream.m_Type);
            for (uint32_t k = 0; k < slots; ++k)
            {
                const GLuint location = (GLuint)(stream.m_Location + k);
                // Each matrix column starts after the previous one. A 16-float stream at location
                // 3 and offset 12, with base_offset 0, uses locations 3 to 6 at byte offsets 12,
                // 28, 44 and 60.
                const uintptr_t offset = base_offset + stream.m_Offset + k * components * type_size;
                glEnableVertexAttribArray(location);
                CHECK_GL_ERROR(context);
                // The offset travels as a pointer because GL treats this argument as a byte offset
                // into the bound buffer. Integer types reach the shader as floats, scaled to the
                // unit range when m_Normalize is set.
                glVertexAttribPointer(location, components, gl_type, stream.m_Normalize, vertex_declaration->m_Stride, (const void*)offset);
                CHECK_GL_ERROR(context);
                glVertexAttribDivisor(location, vertex_declaration->m_StepRate);
                CHECK_GL_ERROR(context);
            }
        }
    }

    // Relies on the locations cached by the last enable, so call it before enabling the same
    // declaration with another program; otherwise the old locations can stay enabled. It acts on
    // the vertex array that is currently bound.
    static void OpenGLDisableVertexDeclaration(HContext _context, HVertexDeclaration vertex_declaration)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        for (uint32_t i = 0; i < vertex_declaration->m_StreamCount; ++i)
        {
            const VertexDeclaration::Stream& stream = vertex_declaration->m_Streams[i];
            if (stream.m_Location == -1)
                continue;
            uint32_t slots, components;
            GetAttributeSlots(stream.m_Size, &slots, &components);
            for (uint32_t k = 0; k < slots; ++k)
            {
                glDisableVertexAttribArray((GLuint)(stream.m_Location + k));
                CHECK_GL_ERROR(context);
            }
        }
        // Clearing GL_ARRAY_BUFFER doesn't detach buffers already captured by attribute pointers,
        // while clearing GL_ELEMENT_ARRAY_BUFFER does alter the bound vertex array.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        CHECK_GL_ERROR(context);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        CHECK_GL_ERROR(context);
    }

    // Only sets the binding that the following OpenGLEnableVertexDeclaration call captures; it
    // configures no attributes itself. The handle is dereferenced unchecked, so it must be
    // non-zero.
    static void OpenGLEnableVertexBuffer(HContext _context, HVertexBuffer vertex_buffer, uint32_t)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        glBindBuffer(GL_ARRAY_BUFFER, GetGLHandle(context, ToBuffer(vertex_buffer)->m_Handle));
        CHECK_GL_ERROR(context);
    }

    // Does nothing, since OpenGLDisableVertexDeclaration already clears the GL_ARRAY_BUFFER
    // binding.
    static void OpenGLDisableVertexBuffer(HContext, HVertexBuffer)
    {
    }

    // The functions above are static, so this table is how code outside reaches them. A new buffer
    // or declaration function needs an entry here as well.
    void FillBufferFunctions(GraphicsAdapterFunctionTable& table)
    {
        table.m_NewVertexBuffer = OpenGLNewVertexBuffer;
        table.m_DeleteVertexBuffer = OpenGLDeleteVertexBuffer;
        table.m_SetVertexBufferData = OpenGLSetVertexBufferData;
        table.m_SetVertexBufferSubData = OpenGLSetVertexBufferSubData;
        table.m_GetMaxElementsVertices = OpenGLGetMaxElementsVertices;
        table.m_NewIndexBuffer = OpenGLNewIndexBuffer;
        table.m_DeleteIndexBuffer = OpenGLDeleteIndexBuffer;
        table.m_SetIndexBufferData = OpenGLSetIndexBufferData;
        table.m_SetIndexBufferSubData = OpenGLSetIndexBufferSubData;
        table.m_IsIndexBufferFormatSupported = OpenGLIsIndexBufferFormatSupported;
        table.m_GetMaxElementsIndices = OpenGLGetMaxElementsIndices;
        table.m_NewVertexDeclaration = OpenGLNewVertexDeclaration;
        table.m_NewVertexDeclarationStride = OpenGLNewVertexDeclarationStride;
        table.m_EnableVertexDeclaration = OpenGLEnableVertexDeclaration;
        table.m_DisableVertexDeclaration = OpenGLDisableVertexDeclaration;
        table.m_EnableVertexBuffer = OpenGLEnableVertexBuffer;
        table.m_DisableVertexBuffer = OpenGLDisableVertexBuffer;
    }
}
