/*
 * Pairs a shader program with a readback helper so that a test can check light data on the GPU.
 * Both deal with one std140 layout: a 16-byte vec4 header, then 64 bytes per light. The helpers
 * don't call each other; they share only the graphics context passed in.
 */
#ifndef RENDER_TEST_LIGHT_BUFFER_H
#define RENDER_TEST_LIGHT_BUFFER_H

// A GL program that declares the built-in "LightBuffer", and the render
// context's light buffer read back from the GPU.

#include <string.h>

#include <vector>

#include "graphics_test_util.h"
#include "opengl_frame.h"
#include "shader_desc_builder.h"

#include "graphics/graphics.h"
#include "graphics/opengl/graphics_opengl_program.h"
#include "render/render.h"
#include "render/render_light.h"

namespace rendertest
{
    // A program whose vertex shader reads a light buffer of 'count' lights.
    inline dmGraphics::HProgram LightProgram(dmGraphics::HContext graphics, graphicstest::Desc& desc, uint32_t count)
    {
        typedef graphicstest::SD SD;
        // Output c sums the header and the first light's color, so the drawn color depends on the
        // block's contents.
        static const char* vertex_source =
            "#version 300 es\n"
            "in vec4 position;\n"
            "struct Light { vec4 position; vec4 color; vec4 direction_range; vec4 params; };\n"
            "layout(std140) uniform LightBuffer { vec4 light_info; Light lights[4]; };\n"
            "out vec4 c;\n"
            "void main() { c = light_info + lights[0].color; gl_Position = position; }\n";
        static const char* fragment_source =
            "#version 300 es\n"
            "precision mediump float;\n"
            "in vec4 c;\n"
            "out vec4 out_color;\n"
            "void main() { out_color = c; }\n";
        desc.AddShader(SD::SHADER_TYPE_VERTEX, vertex_source);
        desc.AddShader(SD::SHADER_TYPE_FRAGMENT, fragment_source);
        desc.AddType("LightBuffer", {desc.Member("light_info", SD::SHADER_TYPE_VEC4, 0, 1), desc.StructMember("lights", 1)});
        // Index [0][1] is the lights member of LightBuffer, the first type added, so this line
        // relies on the order of the AddType calls and of the members.
        desc.m_Members[0][1].m_ElementCount = count;
        desc.AddType("Light", {desc.Member("position", SD::SHADER_TYPE_VEC4, 0, 1), desc.Member("color", SD::SHADER_TYPE_VEC4, 0, 1),
                               desc.Member("direction_range", SD::SHADER_TYPE_VEC4, 0, 1), desc.Member("params", SD::SHADER_TYPE_VEC4, 0, 1)});
        // Four vec4s make a light 64 bytes, so a count of 4 gives 16 + 256 = 272.
        desc.AddBlock("LightBuffer", 0, 0, 0, 0, 16 + 64 * count);
        char error[1024] = {0};
        dmGraphics::HProgram program = dmGraphics::NewProgram(graphics, desc.Build(), error, sizeof(error));
        // EXPECT_NE doesn't stop the test, so a failed build still returns 0 to the caller.
        EXPECT_NE(0u, program) << error;
        return program;
    }

    // The first 'size' bytes of the render context's light buffer, as floats.
    inline std::vector<float> ReadLightBuffer(dmGraphics::HContext graphics, dmRender::HRenderContext render, uint32_t size)
    {
        // The cast holds only when the OpenGL backend created the buffer.
        dmGraphics::OpenGLUniformBuffer* record = (dmGraphics::OpenGLUniformBuffer*)(uintptr_t)dmRender::GetLightUniformBuffer(render);
        if (!record)
        {
            ADD_FAILURE() << "no light buffer";
            // Zeros of the requested length keep the caller's indexing in bounds after the failure
            // is recorded.
            return std::vector<float>(size / 4, 0.0f);
        }
        const GLuint name = dmGraphics::GetGLHandle((dmGraphics::OpenGLContext*)graphics, record->m_Handle);
        std::vector<uint8_t> bytes = graphicstest::ReadGLBuffer(GL_UNIFORM_BUFFER, name, size);
        // Pass a size that is a multiple of 4, since the division rounds down while memcpy copies
        // size bytes; 80 gives 20 floats, the header and one light.
        std::vector<float> floats(size / 4);
        memcpy(floats.data(), bytes.data(), size);
        return floats;
    }
}

#endif
