// A whole scene through the graphics front end on Mesa, headless: a program
// from a shader description, vertex and index buffers with a declaration,
// a texture bound to a sampler and a uniform block draw a textured quad
// into a 4x multisampled render target; binding the window resolves it,
// and the resolved texture is drawn again onto the window and read back.
// The uploads and state calls that reach GL are recorded, so repeated
// draws are seen to send nothing again.

#include <gtest/gtest.h>

#include <functional>
#include <string.h>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "gl_call_recorder.h"
#include "opengl_frame.h"
#include "shader_desc_builder.h"

using namespace dmGraphics;
using namespace graphicstest;

// The brace list holds the values a recorded call is compared by. Data pointer and usage are left
// out here, so an upload is identified by its target and size, and the target comes first because
// UniformUploads matches on it.
GL_RECORDED_CALL(void, glBufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),
                 ({target, (uint32_t)size}), (target, size, data, usage))
GL_RECORDED_CALL(void, glBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data),
                 ({target, (uint32_t)offset, (uint32_t)size}), (target, offset, size, data))
GL_RECORDED_CALL(void, glEnable, (GLenum cap), ({cap}), (cap))
GL_RECORDED_CALL(void, glDisable, (GLenum cap), ({cap}), (cap))
GL_RECORDED_CALL(void, glDepthFunc, (GLenum func), ({func}), (func))
GL_RECORDED_CALL(void, glDepthMask, (GLboolean flag), ({flag}), (flag))
GL_RECORDED_CALL(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), ({r, g, b, a}), (r, g, b, a))
GL_RECORDED_CALL(void, glBlendFuncSeparate, (GLenum a, GLenum b, GLenum c, GLenum d), ({a, b, c, d}), (a, b, c, d))
GL_RECORDED_CALL(void, glBlendEquationSeparate, (GLenum rgb, GLenum alpha), ({rgb, alpha}), (rgb, alpha))
GL_RECORDED_CALL(void, glCullFace, (GLenum mode), ({mode}), (mode))
GL_RECORDED_CALL(void, glFrontFace, (GLenum mode), ({mode}), (mode))
GL_RECORDED_CALL(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), ({(uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h}),
                 (x, y, w, h))
GL_RECORDED_CALL(void, glDrawElementsInstanced, (GLenum mode, GLsizei count, GLenum type, const void* offset, GLsizei n),
                 ({mode, (uint32_t)count, type, (uint32_t)(uintptr_t)offset, (uint32_t)n}), (mode, count, type, offset, n))

namespace
{
    // The input names have to equal the stream names given to AddVertexStream in Scene::Create.
    // Positions are passed through as clip coordinates, so no matrix is needed and -1 to 1 fills
    // the viewport.
    const char* VERTEX_SOURCE =
        "#version 300 es\n"
        "in vec2 position;\n"
        "in vec2 texcoord0;\n"
        "out vec2 var_texcoord0;\n"
        "void main() { var_texcoord0 = texcoord0; gl_Position = vec4(position, 0.0, 1.0); }\n";
    // The names tex, Material, material and tint are repeated in Scene::Create and in the Location
    // lookups, so a rename has to reach all of them. One vec4 takes 16 bytes under std140, the 16
    // passed to AddBlock.
    const char* FRAGMENT_SOURCE =
        "#version 300 es\n"
        "precision mediump float;\n"
        "in vec2 var_texcoord0;\n"
        "uniform sampler2D tex;\n"
        "layout(std140) uniform Material { vec4 tint; } material;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = texture(tex, var_texcoord0) * material.tint; }\n";

    const uint32_t TEXTURE_SIZE = 4;
    // The whole ratio keeps pixel centres away from texel edges: pixels 0 and 1 sample at 0.25 and
    // 0.75 of texel 0, and pixel 2 at 1.25, inside texel 1.
    const uint32_t TARGET_SIZE = 8; // each texel covers 2 x 2 pixels

    // Every texel its own colour, opaque.
    std::vector<uint8_t> Texels()
    {
        // Four bytes per texel, row by row from y = 0, 64 bytes in all; Texel relies on this
        // layout.
        std::vector<uint8_t> texels;
        for (uint32_t y = 0; y < TEXTURE_SIZE; ++y)
        {
            for (uint32_t x = 0; x < TEXTURE_SIZE; ++x)
            {
                // Red follows the column and green the row, so swapped axes or a flipped image
                // would show up as wrong colours. Texel (2, 2) is 140, 150, 70, 255. The largest
                // values are 190, 210 and 105, so the casts lose nothing.
                const uint8_t rgba[4] = {(uint8_t)(40 + 50 * x), (uint8_t)(30 + 60 * y), (uint8_t)(7 * (x + 4 * y)), 255};
                texels.insert(texels.end(), rgba, rgba + 4);
            }
        }
        return texels;
    }

    // Copies out the four bytes of one texel; (2, 2) starts at byte (2 * 4 + 2) * 4 = 40. Both
    // coordinates must be below TEXTURE_SIZE, as nothing checks them here.
    std::vector<uint8_t> Texel(const std::vector<uint8_t>& texels, uint32_t x, uint32_t y)
    {
        const uint8_t* p = &texels[(y * TEXTURE_SIZE + x) * 4];
        return std::vector<uint8_t>(p, p + 4);
    }

    // The GL objects of the scene, all made through the front end.
    struct Scene
    {
        Desc                     m_Desc;
        HProgram                 m_Program = 0;
        HVertexBuffer            m_Vertices = 0;
        HIndexBuffer             m_Indices = 0;
        HVertexStreamDeclaration m_Streams = 0;
        HVertexDeclaration       m_Declaration = 0;
        HTexture                 m_Texture = 0;

        // Failures are reported with EXPECT because the ASSERT macros need a function returning
        // void. The caller has to assert the result, which covers the program and the texture
        // upload, before it draws.
        bool Create(HContext context, const std::vector<uint8_t>& texels)
        {
            m_Desc.AddShader(SD::SHADER_TYPE_VERTEX, VERTEX_SOURCE);
            m_Desc.AddShader(SD::SHADER_TYPE_FRAGMENT, FRAGMENT_SOURCE);
            m_Desc.AddType("Material", {m_Desc.Member("tint", SD::SHADER_TYPE_VEC4)});
            m_Desc.AddBlock("Material", "material", 0, 0, 0, 16);
            m_Desc.AddTexture("tex", 1, 0);
            char error[1024] = {0};
            m_Program = NewProgram(context, m_Desc.Build(), error, sizeof(error));
            EXPECT_NE(0u, m_Program) << error;

            // A quad over the whole viewport: position, then texture coordinate.
            const float vertices[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
            // Vertices 0 to 3 are lower left, lower right, upper left and upper right. The two
            // triangles share the diagonal from 1 to 2 and both run counter-clockwise. Texture
            // coordinate (0, 0) sits at the lower left, so texel row 0 is drawn at the bottom.
            const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
            m_Vertices = NewVertexBuffer(context, sizeof(vertices), vertices, BUFFER_USAGE_STATIC_DRAW);
            m_Indices = NewIndexBuffer(context, sizeof(indices), indices, BUFFER_USAGE_STATIC_DRAW);
            m_Streams = NewVertexStreamDeclaration(context);
            // Streams are added in the order the floats lie in the vertex array: two for position,
            // then two for the texture coordinate, 16 bytes a vertex.
            AddVertexStream(m_Streams, "position", 2, TYPE_FLOAT, false);
            AddVertexStream(m_Streams, "texcoord0", 2, TYPE_FLOAT, false);
            m_Declaration = NewVertexDeclaration(context, m_Streams);

            TextureCreationParams creation;
            creation.m_Width = TEXTURE_SIZE;
            creation.m_Height = TEXTURE_SIZE;
            m_Texture = NewTexture(context, creation);
            TextureParams upload;
            upload.m_Format = TEXTURE_FORMAT_RGBA;
            upload.m_Width = TEXTURE_SIZE;
            upload.m_Height = TEXTURE_SIZE;
            upload.m_Data = texels.data();
            upload.m_DataSize = (uint32_t)texels.size();
            // Pixel centres fall a quarter of a texel away from texel centres, so linear filtering
            // would mix neighbours and the exact colour comparisons would fail.
            upload.m_MinFilter = TEXTURE_FILTER_NEAREST;
            upload.m_MagFilter = TEXTURE_FILTER_NEAREST;
            const TextureResult result = SetTexture(context, m_Texture, upload);
            EXPECT_EQ(TEXTURE_RESULT_OK, result);
            return m_Program != 0 && result == TEXTURE_RESULT_OK;
        }

        // Binds the program, its inputs and 'texture' on unit 0.
        void Enable(HContext context, HTexture texture)
        {
            // The program goes first because SetSampler is given only a location and no program,
            // so it depends on the one that is enabled.
            EnableProgram(context, m_Program);
            SetSampler(context, Location(m_Program, "tex"), 0);
            EnableTexture(context, 0, 0, texture);
            EnableVertexBuffer(context, m_Vertices, 0);
            EnableVertexDeclaration(context, m_Declaration, 0, 0, m_Program);
        }

        // Call this while the program is enabled, since SetConstantV4 is told only the location.
        // The value stays in force for later draws until it is set again.
        void SetTint(HContext context, const dmVMath::Vector4& tint)
        {
            SetConstantV4(context, &tint, 1, Location(m_Program, "material.tint"));
        }

        void DrawQuad(HContext context)
        {
            DrawElements(context, PRIMITIVE_TRIANGLES, 0, 6, TYPE_UNSIGNED_SHORT, m_Indices, 1);
        }

        // Undoes Enable in reverse order. Pass the same texture that was given to Enable.
        void Disable(HContext context, HTexture texture)
        {
            DisableVertexDeclaration(context, m_Declaration);
            DisableVertexBuffer(context, m_Vertices);
            DisableTexture(context, 0, texture);
            DisableProgram(context);
        }

        // Call once, after Disable and before the context is deleted. The render target is not
        // part of the scene, so the test deletes it itself.
        void Destroy(HContext context)
        {
            DeleteTexture(context, m_Texture);
            DeleteVertexDeclaration(m_Declaration);
            DeleteVertexStreamDeclaration(m_Streams);
            DeleteIndexBuffer(m_Indices);
            DeleteVertexBuffer(m_Vertices);
            DeleteProgram(context, m_Program);
        }
    };

    // Blending that keeps opaque source colours exactly, a depth test that
    // always passes.
    void SetSceneState(HContext context)
    {
        // With a source alpha of 255 the blend is source * 1 + destination * 0, so drawing the
        // quad again leaves the same pixels. These requests reach GL in the next draw, which is
        // why the test finds them recorded there.
        EnableState(context, STATE_BLEND);
        SetBlendFunc(context, BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
        EnableState(context, STATE_DEPTH_TEST);
        SetDepthFunc(context, COMPARE_FUNC_ALWAYS);
    }

    // Uploads into uniform buffers: the block's data.
    std::vector<std::string> UniformUploads(const std::vector<std::string>& calls)
    {
        // The result is grouped by function, glBufferData first, and so does not keep the order of
        // the calls. That is enough for counting.
        std::vector<std::string> uploads;
        for (const char* name : {"glBufferData", "glBufferSubData"})
        {
            std::string prefix = Call(name, {GL_UNIFORM_BUFFER});
            prefix.pop_back(); // the closing parenthesis
            for (const std::string& call : calls)
            {
                // The comma after the target keeps out a longer number that merely starts with the
                // same digits. A call shorter than the prefix fails the comparison first, so the
                // index stays within the string or on its terminator.
                if (call.compare(0, prefix.size(), prefix) == 0 && call[prefix.size()] == ',')
                    uploads.push_back(call);
            }
        }
        return uploads;
    }

    // Everything but uploads and draws.
    std::vector<std::string> StateCalls(const std::vector<std::string>& calls)
    {
        std::vector<std::string> state;
        for (const std::string& call : calls)
        {
            // Each count is the length of the name beside it. If they disagreed, the comparison
            // would not match and uploads or draws would be returned as state.
            if (call.compare(0, 12, "glBufferData") != 0 && call.compare(0, 15, "glBufferSubData") != 0 &&
                call.compare(0, 23, "glDrawElementsInstanced") != 0)
                state.push_back(call);
        }
        return state;
    }

    HRenderTarget NewMultisampledTarget(HContext context)
    {
        // The last argument is the sample count, which the first test reads back. Depth is
        // attached because both tests clear it and the first also turns on the depth test.
        return NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, TARGET_SIZE, TARGET_SIZE, 4));
    }

    // The resolved colour texture of 'target' holds expected(x, y) at every pixel.
    ::testing::AssertionResult Resolved(HContext context, HRenderTarget target, std::function<std::vector<uint8_t>(uint32_t, uint32_t)> expected)
    {
        // The samples must have been resolved already, so bind another target before calling. Rows
        // are compared without a flip, row 0 being the bottom of the quad.
        const std::vector<uint8_t> pixels = ReadTexture(GetRenderTargetTexture(context, target, BUFFER_TYPE_COLOR0_BIT), TARGET_SIZE, TARGET_SIZE);
        for (uint32_t y = 0; y < TARGET_SIZE; ++y)
        {
            for (uint32_t x = 0; x < TARGET_SIZE; ++x)
            {
                // The end is formed by adding 4 to an element's address, because for the last
                // pixel indexing it directly would be one past the end of the vector.
                const std::vector<uint8_t> pixel(&pixels[(y * TARGET_SIZE + x) * 4], &pixels[(y * TARGET_SIZE + x) * 4] + 4);
                // Stops at the first mismatch, so the message names the lowest wrong row and its
                // leftmost wrong pixel.
                if (pixel != expected(x, y))
                    return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " is " << ::testing::PrintToString(pixel);
            }
        }
        return ::testing::AssertionSuccess();
    }
}

// Draws twice into the target to compare what each draw sends, then checks the resolve, then uses
// the resolved texture as the source of a draw to the window. The later steps depend on the pixels
// and the tint left by the earlier ones.
TEST(OpenGLScene, TexturedQuadThroughAMultisampledTarget)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        const std::vector<uint8_t> texels = Texels();
        Scene scene;
        ASSERT_TRUE(scene.Create(context, texels));

        HRenderTarget target = NewMultisampledTarget(context);
        ASSERT_NE(0u, target);
        ASSERT_EQ(4u, GetRenderTargetSampleCount(context, target));

        BindTarget(context, target);
        SetViewport(context, 0, 0, TARGET_SIZE, TARGET_SIZE);
        Clear(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT, 0, 0, 0, 0, 1.0f, 0);
        scene.Enable(context, scene.m_Texture);

        // Two writes of the block before the draw: one upload, the last value.
        scene.SetTint(context, dmVMath::Vector4(0, 0, 0, 0));
        // Had the zero tint been the one uploaded, the target would stay at its cleared zeros and
        // the pixel check after the resolve would fail.
        scene.SetTint(context, dmVMath::Vector4(1, 1, 1, 1));
        SetSceneState(context);
        // Only the draw is recorded, not the tint or state requests before it, so what is seen
        // here is work the front end put off until drawing.
        const std::vector<std::string> first = Recorded([&] { scene.DrawQuad(context); });
        EXPECT_EQ(1u, UniformUploads(first).size()) << ::testing::PrintToString(first);
        // The list is compared in order, and it is the order in which the front end applies state,
        // not that of SetSceneState, where blending comes first. The two blend factors appear
        // twice, once for colour and once for alpha.
        EXPECT_EQ((std::vector<std::string>{Call("glEnable", {GL_DEPTH_TEST}), Call("glEnable", {GL_BLEND}), Call("glDepthFunc", {GL_ALWAYS}),
                                            Call("glBlendFuncSeparate", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA})}),
                  StateCalls(first));
        EXPECT_EQ(1u, Named(first, "glDrawElementsInstanced").size());

        // The same draw again, with the same state requested: nothing but the draw.
        SetSceneState(context);
        const std::vector<std::string> second = Recorded([&] { scene.DrawQuad(context); });
        // Comparing the whole recording also rules out a new upload of the unchanged block.
        EXPECT_EQ((std::vector<std::string>{Call("glDrawElementsInstanced", {GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, 0, 1})}), second);

        // Binding the window resolves the samples into the colour texture.
        scene.Disable(context, scene.m_Texture);
        BindTarget(context, 0);
        // The samples of a pixel all carry the same texel's colour, so averaging them leaves it
        // exact. Pixel (5, 2), for example, must hold texel (2, 1), which is 140, 90, 42, 255.
        EXPECT_TRUE(Resolved(context, target, [&](uint32_t x, uint32_t y) { return Texel(texels, x / 2, y / 2); }));
        HTexture resolved = GetRenderTargetTexture(context, target, BUFFER_TYPE_COLOR0_BIT);

        // The resolved texture drawn onto the window, read back through
        // the front end (blue, green, red, alpha; top row first).
        SetViewport(context, 0, 0, TARGET_SIZE, TARGET_SIZE);
        Clear(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT, 0, 0, 0, 0, 1.0f, 0);
        // The tint is not set again: the block still holds the white of the first pass, and the
        // colour expected below relies on that.
        scene.Enable(context, resolved);
        scene.DrawQuad(context);
        scene.Disable(context, resolved);
        // The fill differs from the expected bytes, so a read that wrote nothing would fail the
        // comparison.
        std::vector<uint8_t> centre(4, 0xEE);
        // The texture and the viewport are both 8 x 8, so pixels map one to one. Pixel (4, 4)
        // shows texel (2, 2), read back as 70, 150, 140, 255 with blue first.
        ReadPixels(context, TARGET_SIZE / 2, TARGET_SIZE / 2, 1, 1, centre.data(), (uint32_t)centre.size());
        const std::vector<uint8_t> expected = Texel(texels, TEXTURE_SIZE / 2, TEXTURE_SIZE / 2);
        EXPECT_EQ((std::vector<uint8_t>{expected[2], expected[1], expected[0], expected[3]}), centre);

        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        DeleteRenderTarget(context, target);
        scene.Destroy(context);
        DeleteContext(context);
    });
}

// A GL framebuffer blit is clipped by the scissor test, so a resolve made with the test on would
// copy only the scissored corner. The test checks that the whole target is copied and that the
// scissor test is on again afterwards.
TEST(OpenGLScene, ScissoredDrawStillResolvesTheWholeTarget)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        const std::vector<uint8_t> texels = Texels();
        Scene scene;
        ASSERT_TRUE(scene.Create(context, texels));
        HRenderTarget target = NewMultisampledTarget(context);
        ASSERT_NE(0u, target);

        // The clear covers the target; the quad only the lower-left texel.
        const uint8_t clear[4] = {9, 19, 29, 39};
        BindTarget(context, target);
        SetViewport(context, 0, 0, TARGET_SIZE, TARGET_SIZE);
        Clear(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT, clear[0], clear[1], clear[2], clear[3], 1.0f, 0);
        scene.Enable(context, scene.m_Texture);
        scene.SetTint(context, dmVMath::Vector4(1, 1, 1, 1));
        // Turned on only after the clear, which the scissor would otherwise confine to the same
        // corner. The 2 x 2 box is exactly the area of texel (0, 0).
        EnableState(context, STATE_SCISSOR_TEST);
        g_functions.m_SetScissor(context, 0, 0, 2, 2);
        scene.DrawQuad(context);
        scene.Disable(context, scene.m_Texture);
        BindTarget(context, 0); // resolves with the scissor test still on

        EXPECT_TRUE(Resolved(context, target, [&](uint32_t x, uint32_t y) {
            // Pixel (1, 1) must show the texel and pixel (2, 0) the clear colour. The pixels
            // outside the box are the ones a clipped resolve would miss.
            return x < 2 && y < 2 ? Texel(texels, 0, 0) : std::vector<uint8_t>(clear, clear + 4);
        }));
        // The scissor test GL holds is the requested one again.
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));

        DisableState(context, STATE_SCISSOR_TEST);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        DeleteRenderTarget(context, target);
        scene.Destroy(context);
        DeleteContext(context);
    });
}
