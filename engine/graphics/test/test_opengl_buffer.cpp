// OpenGL ES vertex and index buffers and the binding of vertex declarations
// to a program's attribute locations, on Mesa headless.

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "graphics/opengl/graphics_opengl_program.h"
#include "opengl_frame.h"

using namespace dmGraphics;
using namespace graphicstest;

namespace
{
    // A buffer value is an OpenGLBuffer pointer carried as an integer. Its m_Handle is not the GL
    // name itself; GetGLHandle looks that up through g_Context, so this only works while a context
    // exists.
    GLuint GLName(uint64_t buffer)
    {
        return GetGLHandle(g_Context, ((OpenGLBuffer*)(uintptr_t)buffer)->m_Handle);
    }

    uint32_t RecordedSize(uint64_t buffer)
    {
        return ((OpenGLBuffer*)(uintptr_t)buffer)->m_Size;
    }

    // Builds a predictable pattern in which each byte is 3 more than the one before, wrapping at
    // 256. Bytes(64, 1) runs from 1 to 190 and Bytes(8, 200) from 200 to 221, so patched bytes
    // can't be mistaken for original ones.
    std::vector<uint8_t> Bytes(uint32_t count, uint8_t seed)
    {
        std::vector<uint8_t> bytes(count);
        for (uint32_t i = 0; i < count; ++i)
            bytes[i] = (uint8_t)(seed + i * 3);
        return bytes;
    }

    // One row of entry points per buffer type, so the same test body can run against vertex and
    // index buffers. The function pointers take plain uint64_t, which is the form both kinds of
    // buffer handle have here.
    struct BufferKind
    {
        const char* m_Name;
        GLenum      m_Target;
        uint64_t (*m_New)(HContext, uint32_t, const void*, BufferUsage);
        void (*m_SetData)(uint64_t, uint32_t, const void*, BufferUsage);
        void (*m_SetSubData)(uint64_t, uint32_t, uint32_t, const void*);
        void (*m_Delete)(uint64_t);
    };

    // Initialised by position, so the entries must stay in the order of the BufferKind fields.
    // SetData and SetSubData have different signatures, but a swapped New or Delete between the
    // rows would still compile.
    const BufferKind BUFFER_KINDS[] = {
        {"vertex", GL_ARRAY_BUFFER, NewVertexBuffer, SetVertexBufferData, SetVertexBufferSubData, DeleteVertexBuffer},
        {"index", GL_ELEMENT_ARRAY_BUFFER, NewIndexBuffer, SetIndexBufferData, SetIndexBufferSubData, DeleteIndexBuffer},
    };

    // A vertex shader with a vec4, a vec2 and a mat4 input at location 3.
    const char* VERTEX_SOURCE =
        "#version 300 es\n"
        "in vec4 position;\n"
        "in vec2 texcoord0;\n"
        "layout(location = 3) in mat4 mtx;\n"
        "out vec2 var_texcoord0;\n"
        "void main() { var_texcoord0 = texcoord0; gl_Position = mtx * position; }\n";
    // Shared by both vertex shaders, so each of them has to write a vec2 named var_texcoord0 or
    // the program won't link. GLSL ES gives fragment shaders no default float precision, hence the
    // precision line.
    const char* FRAGMENT_SOURCE =
        "#version 300 es\n"
        "precision mediump float;\n"
        "in vec2 var_texcoord0;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = vec4(var_texcoord0, 0.0, 1.0); }\n";
    // Places position at 5, away from the matrix at 3-6 in the other shader's layout, and has no
    // texcoord0 or mtx input. Switching to it must therefore both move one location and clear two
    // others. It derives var_texcoord0 from position to satisfy the fragment shader.
    const char* POSITION_ONLY_SOURCE =
        "#version 300 es\n"
        "layout(location = 5) in vec4 position;\n"
        "out vec2 var_texcoord0;\n"
        "void main() { var_texcoord0 = position.xy; gl_Position = position; }\n";

    // Builds a two-stage program from the given vertex source and the common fragment source. The
    // descriptor lives on the stack, so it is valid only for the duration of the NewProgram call.
    HProgram NewTestProgram(HContext context, const char* vertex_source)
    {
        ShaderDesc::Shader shaders[2];
        // Every descriptor field not assigned below must read as zero instead of stack garbage.
        memset(shaders, 0, sizeof(shaders));
        const char* sources[2] = {vertex_source, FRAGMENT_SOURCE};
        for (int i = 0; i < 2; ++i)
        {
            shaders[i].m_Source.m_Data = (uint8_t*)sources[i];
            shaders[i].m_Source.m_Count = (uint32_t)strlen(sources[i]);
            shaders[i].m_ShaderType = i == 0 ? ShaderDesc::SHADER_TYPE_VERTEX : ShaderDesc::SHADER_TYPE_FRAGMENT;
            shaders[i].m_Language = ShaderDesc::LANGUAGE_GLES_SM300;
        }
        ShaderDesc desc;
        memset(&desc, 0, sizeof(desc));
        desc.m_Shaders.m_Data = shaders;
        desc.m_Shaders.m_ArrayCount = 2;
        char error[1024] = {0};
        HProgram program = NewProgram(context, &desc, error, sizeof(error));
        // gtest's ASSERT macros return void and can't be used in a function with a result, so a
        // failure is only recorded here. Callers that depend on the program have to check the
        // returned handle themselves.
        EXPECT_NE(0u, program) << error;
        return program;
    }

    GLint AttribInt(GLuint location, GLenum name)
    {
        // GL leaves the output untouched when a query fails, so -1 keeps a failed query from
        // passing as a valid 0.
        GLint value = -1;
        glGetVertexAttribiv(location, name, &value);
        return value;
    }

    // For an attribute sourced from a buffer object, GL's "pointer" is really a byte offset into
    // that buffer, so it is returned as an integer.
    uintptr_t AttribOffset(GLuint location)
    {
        void* pointer = 0;
        glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        return (uintptr_t)pointer;
    }
}

TEST(OpenGLBuffers, CreateUpdateAndDelete)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        for (const BufferKind& kind : BUFFER_KINDS)
        {
            SCOPED_TRACE(kind.m_Name);
            std::vector<uint8_t> data = Bytes(64, 1);
            // The usage hint differs between this call and the later ones, but the checks look
            // only at size and contents.
            uint64_t buffer = kind.m_New(context, 64, data.data(), BUFFER_USAGE_STATIC_DRAW);
            ASSERT_NE(0u, buffer);
            const GLuint name = GLName(buffer);
            ASSERT_NE(0u, name);
            EXPECT_EQ(64u, RecordedSize(buffer));
            EXPECT_EQ(data, ReadGLBuffer(kind.m_Target, name, 64));
            GLint bound = -1;
            glGetIntegerv(kind.m_Target == GL_ARRAY_BUFFER ? GL_ARRAY_BUFFER_BINDING : GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
            EXPECT_EQ(0, bound); // unbound after the upload

            // Size 0 changes nothing.
            kind.m_SetData(buffer, 0, 0, BUFFER_USAGE_DYNAMIC_DRAW);
            EXPECT_EQ(64u, RecordedSize(buffer));
            EXPECT_EQ(data, ReadGLBuffer(kind.m_Target, name, 64));

            // A sub-range, then a new allocation without data.
            std::vector<uint8_t> patch = Bytes(8, 200);
            kind.m_SetSubData(buffer, 16, 8, patch.data());
            // Applies the same patch to the expected copy: bytes 16-23 change, and the comparison
            // of all 64 bytes also proves that the neighbours were left alone.
            memcpy(data.data() + 16, patch.data(), 8);
            EXPECT_EQ(data, ReadGLBuffer(kind.m_Target, name, 64));
            EXPECT_EQ(64u, RecordedSize(buffer));
            kind.m_SetData(buffer, 128, 0, BUFFER_USAGE_STREAM_DRAW);
            EXPECT_EQ(128u, RecordedSize(buffer));
            EXPECT_EQ(128, GetBufferSize(kind.m_Target, name));

            // Read the handle before deleting, since the buffer pointer must not be dereferenced
            // afterwards. The handle and the GL name are then checked separately: the first must
            // no longer resolve, the second must no longer be a GL buffer.
            const uint32_t handle = ((OpenGLBuffer*)(uintptr_t)buffer)->m_Handle;
            kind.m_Delete(buffer);
            EXPECT_EQ(0u, GetGLHandle(g_Context, handle));
            EXPECT_FALSE(glIsBuffer(name));
            kind.m_Delete(0); // ignored
        }
        SetIndexBufferData(0, 16, 0, BUFFER_USAGE_STATIC_DRAW);
        SetIndexBufferSubData(0, 0, 16, 0);
        SetVertexBufferSubData(0, 0, 16, 0);
        // GL holds an error flag until it is read, so this also catches errors left by earlier
        // calls in the test, not just by the null-buffer calls above.
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

        EXPECT_EQ(1048576u, GetMaxElementsVertices(context));
        EXPECT_EQ(0u, g_functions.m_GetMaxElementsIndices(context));
        EXPECT_TRUE(IsIndexBufferFormatSupported(context, INDEXBUFFER_FORMAT_16));
        const bool uint_indices = g_functions.m_IsExtensionSupported(context, "GL_OES_element_index_uint") ||
                                  g_functions.m_IsExtensionSupported(context, "OES_element_index_uint");
        EXPECT_EQ(uint_indices, IsIndexBufferFormatSupported(context, INDEXBUFFER_FORMAT_32));
        // The answer follows the probe, not the GL version.
        OpenGLContext* gl = (OpenGLContext*)context;
        const uint32_t saved = gl->m_IndexBufferFormatSupport;
        // The support mask has one bit per format. With only the 16-bit format's bit set, the
        // 32-bit query must fail whatever the driver offers. The saved mask is put back before the
        // context is deleted.
        gl->m_IndexBufferFormatSupport = 1u << INDEXBUFFER_FORMAT_16;
        EXPECT_FALSE(IsIndexBufferFormatSupported(context, INDEXBUFFER_FORMAT_32));
        gl->m_IndexBufferFormatSupport = saved;
        DeleteContext(context);
    });
}

TEST(OpenGLVertexDeclarations, StrideOffsetsAndStepRate)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        HVertexStreamDeclaration streams = NewVertexStreamDeclaration(context, VertexAttribute::VERTEX_STEP_FUNCTION_INSTANCE);
        AddVertexStream(streams, "position", 3, TYPE_FLOAT, false);
        AddVertexStream(streams, "color", 4, TYPE_UNSIGNED_BYTE, true);
        AddVertexStream(streams, "texcoord0", 2, TYPE_UNSIGNED_SHORT, true);

        HVertexDeclaration declaration = NewVertexDeclaration(context, streams);
        // Three floats take 12 bytes, four unsigned bytes 4 and two unsigned shorts 4, giving a
        // stride of 20 and offsets 0, 12 and 16.
        EXPECT_EQ(12u + 4 + 4, GetVertexDeclarationStride(declaration));
        ASSERT_EQ(3u, GetVertexDeclarationStreamCount(declaration));
        const uint16_t offsets[] = {0, 12, 16};
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(offsets[i], declaration->m_Streams[i].m_Offset) << i;
            // Locations belong to a program, so they stay at -1 until the declaration is enabled
            // with one.
            EXPECT_EQ(-1, declaration->m_Streams[i].m_Location) << i;
        }
        EXPECT_TRUE(declaration->m_Streams[1].m_Normalize);
        EXPECT_EQ(1u, declaration->m_StepRate);
        EXPECT_EQ(0u, declaration->m_BoundForProgram);

        // An explicit stride replaces the summed 20 bytes but leaves the stream offsets packed as
        // before. The same stream declaration can serve several vertex declarations.
        HVertexDeclaration strided = NewVertexDeclaration(context, streams, 56);
        EXPECT_EQ(56u, GetVertexDeclarationStride(strided));
        EXPECT_EQ(12, strided->m_Streams[1].m_Offset);

        DeleteVertexDeclaration(strided);
        DeleteVertexDeclaration(declaration);
        DeleteVertexStreamDeclaration(streams);
        DeleteContext(context);
    });
}

TEST(OpenGLVertexDeclarations, LocationsFollowTheProgram)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        OpenGLContext* gl = (OpenGLContext*)context;
        HProgram a = NewTestProgram(context, VERTEX_SOURCE);
        HProgram b = NewTestProgram(context, POSITION_ONLY_SOURCE);
        // NewTestProgram only records a failure, so the test stops here if either program is
        // missing.
        ASSERT_TRUE(a && b);

        HVertexStreamDeclaration streams = NewVertexStreamDeclaration(context);
        AddVertexStream(streams, "position", 4, TYPE_FLOAT, false);
        AddVertexStream(streams, "texcoord0", 2, TYPE_FLOAT, false);
        AddVertexStream(streams, "mtx", 16, TYPE_FLOAT, false);
        AddVertexStream(streams, "unknown", 1, TYPE_FLOAT, false);
        HVertexDeclaration declaration = NewVertexDeclaration(context, streams);
        EXPECT_EQ((4u + 2 + 16 + 1) * 4, GetVertexDeclarationStride(declaration));

        HVertexBuffer vertices = NewVertexBuffer(context, 1024, 0, BUFFER_USAGE_STATIC_DRAW);
        // GL ties an attribute pointer to the array buffer bound when the pointer is set, so the
        // buffer has to be enabled before the declaration.
        EnableVertexBuffer(context, vertices, 0);
        // The 8 is a base offset in bytes that is added to every stream's own offset, as the
        // attribute offsets checked below show.
        EnableVertexDeclaration(context, declaration, 0, 8, a);
        EXPECT_EQ(a, declaration->m_BoundForProgram);
        EXPECT_EQ(gl->m_ModificationVersion, declaration->m_ModificationVersion);
        EXPECT_EQ(3, declaration->m_Streams[2].m_Location);
        // Program A has no input with this name. The stream still counts towards the stride,
        // adding 4 of its 92 bytes, but gets no location.
        EXPECT_EQ(-1, declaration->m_Streams[3].m_Location);
        const int16_t texcoord_location = declaration->m_Streams[1].m_Location;
        EXPECT_GE(texcoord_location, 0);

        // The 4x4 matrix takes locations 3-6, one column of 4 floats each.
        const uintptr_t mtx_offset = 8 + (4 + 2) * 4;
        for (GLuint k = 0; k < 4; ++k)
        {
            SCOPED_TRACE(k);
            EXPECT_EQ(1, AttribInt(3 + k, GL_VERTEX_ATTRIB_ARRAY_ENABLED));
            EXPECT_EQ(4, AttribInt(3 + k, GL_VERTEX_ATTRIB_ARRAY_SIZE));
            EXPECT_EQ((GLint)GetVertexDeclarationStride(declaration), AttribInt(3 + k, GL_VERTEX_ATTRIB_ARRAY_STRIDE));
            // Position and texcoord0 take 24 bytes, so with the base of 8 the columns start at 32,
            // 48, 64 and 80.
            EXPECT_EQ(mtx_offset + k * 16, AttribOffset(3 + k));
        }
        EXPECT_EQ(8u + 16, AttribOffset(texcoord_location));
        // Location 7 is the first one past the matrix and would be enabled if the column loop ran
        // too far.
        EXPECT_EQ(0, AttribInt(7, GL_VERTEX_ATTRIB_ARRAY_ENABLED));

        // Program B: only the position, at location 5.
        EnableVertexDeclaration(context, declaration, 0, 0, b);
        EXPECT_EQ(b, declaration->m_BoundForProgram);
        EXPECT_EQ(5, declaration->m_Streams[0].m_Location);
        // The locations found for A must be overwritten with -1, not left over, when B lacks the
        // input.
        EXPECT_EQ(-1, declaration->m_Streams[1].m_Location);
        EXPECT_EQ(-1, declaration->m_Streams[2].m_Location);

        // Back to A: computed again.
        EnableVertexDeclaration(context, declaration, 0, 0, a);
        EXPECT_EQ(3, declaration->m_Streams[2].m_Location);
        EXPECT_EQ(texcoord_location, declaration->m_Streams[1].m_Location);

        // A new program raises the version, so even the same program is
        // looked up again.
        const uint32_t version = gl->m_ModificationVersion;
        // This program is never bound; it is created only to raise the modification version.
        HProgram c = NewTestProgram(context, POSITION_ONLY_SOURCE);
        EXPECT_EQ(version + 1, gl->m_ModificationVersion);
        // Plants a wrong location as a marker. If the cached locations were reused for A, the 9
        // would survive; only a fresh lookup brings back 3.
        declaration->m_Streams[2].m_Location = 9;
        EnableVertexDeclaration(context, declaration, 0, 0, a);
        EXPECT_EQ(3, declaration->m_Streams[2].m_Location);
        EXPECT_EQ(gl->m_ModificationVersion, declaration->m_ModificationVersion);

        DisableVertexDeclaration(context, declaration);
        // Disabling has to cover all four columns of the matrix, not only its first location.
        for (GLuint k = 0; k < 4; ++k)
            EXPECT_EQ(0, AttribInt(3 + k, GL_VERTEX_ATTRIB_ARRAY_ENABLED)) << k;
        GLint bound = -1;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ(0, bound);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

        DeleteVertexBuffer(vertices);
        DeleteVertexDeclaration(declaration);
        DeleteVertexStreamDeclaration(streams);
        DeleteProgram(context, a);
        DeleteProgram(context, b);
        DeleteProgram(context, c);
        DeleteContext(context);
    });
}
