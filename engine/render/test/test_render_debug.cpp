// The debug renderer drawing a line on Mesa, its vertex limit; buffered
// render buffers with and without multi-buffering; compute programs
// refused on the OpenGL ES adapter.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "render_test_util.h"

#include "ddf/ddf.h"
#include "render/render_buffer.h"
#include "render/render_compute.h"
#include "render/render_private.h"

using namespace rendertest;
using namespace dmRender;

namespace
{
    // The colour passes through both shaders unchanged, so a line given the same colour at both
    // ends reads back as exactly that colour.
    const char* DEBUG_VERTEX_SOURCE =
        "#version 300 es\n"
        "in vec4 position;\n"
        "in vec4 color;\n"
        "uniform mat4 view_proj;\n"
        "out vec4 c;\n"
        "void main() { c = color; gl_Position = view_proj * position; }\n";
    const char* DEBUG_FRAGMENT_SOURCE =
        "#version 300 es\n"
        "precision mediump float;\n"
        "in vec4 c;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = c; }\n";

    // Packs both shaders into one serialised ShaderDesc message, the form in which the debug
    // program is handed to Fixture; the result is left in bytes.
    void DebugShader(dmArray<uint8_t>& bytes)
    {
        graphicstest::Desc desc;
        desc.AddShader(graphicstest::SD::SHADER_TYPE_VERTEX, DEBUG_VERTEX_SOURCE);
        desc.AddShader(graphicstest::SD::SHADER_TYPE_FRAGMENT, DEBUG_FRAGMENT_SOURCE);
        dmDDF::SaveMessageToArray(desc.Build(), dmGraphics::ShaderDesc::m_DDFDescriptor, bytes);
    }
}

// Lines become one draw of the "_debug3d" predicate; cleared with the
// frame's render objects; the vertex limit warns once. The program is
// built when the first lines are flushed, not with the render context.
TEST(DebugRenderer, LineIsDrawnByTheDebugDraw)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        dmArray<uint8_t> shader;
        DebugShader(shader);
        Fixture f(window, 64, 0, 0, dmGraphics::CONTEXT_PARAMS_FLAG_VERIFY_GRAPHICS_CALLS, 2048, &shader);
        // The renderer is already set up from the shader bytes here, while its program and
        // material are still empty. These checks have to come before the first call of frame
        // below, which fills them in.
        ASSERT_NE(nullptr, f.m_Render->m_DebugRenderer.m_RenderContext);
        EXPECT_EQ((dmGraphics::HProgram)0, f.m_Render->m_DebugRenderer.m_Program) << "no program before the first lines";
        EXPECT_EQ(nullptr, f.m_Render->m_DebugRenderer.m_Material);

        // Runs one complete frame and returns the pixel at the middle of the window. Lines have to
        // be added between begin and end, and the debug draw follows the end. The line's y is half
        // a pixel above the middle in clip space: in a window 100 pixels high, 0.01 maps to 50.5,
        // the centre of row 50.
        auto frame = [&](bool with_line) {
            f.ClearWindow();
            RenderListBegin(f.m_Render);
            // Through the centres of the pixel row read below.
            const float y = 1.0f / dmGraphics::GetWindowHeight(f.m_Graphics);
            if (with_line)
                Line3D(f.m_Render, Point3(-1, y, 0), Point3(1, y, 0), Vector4(1, 0, 0, 1), Vector4(1, 0, 0, 1));
            RenderListEnd(f.m_Render);
            DrawDebug3d(f.m_Render, 0);
            Pixel p = f.PixelAt(0.5f, 0.5f);
            ClearRenderObjects(f.m_Render);
            return p;
        };
        EXPECT_EQ(Rgb(255, 0, 0), frame(true));
        EXPECT_NE(nullptr, f.m_Render->m_DebugRenderer.m_Material);
        // The material exists by now, so black means that the line of the previous frame is gone,
        // not that the renderer is unable to draw.
        EXPECT_EQ(Rgb(0, 0, 0), frame(false)) << "lines last one frame";

        CapturedLog log;
        // Each line takes two vertices, so 40 lines ask for 80, more than the limit of 64.
        for (int i = 0; i < 40; ++i)
            Line3D(f.m_Render, Point3(0, 0, 0), Point3(1, 1, 0), Vector4(1), Vector4(1));
        // A line is taken only while the count stays below the limit. 31 lines give 62 vertices;
        // the 32nd would make 64 and is refused, as are the eight after it. Those nine refusals
        // share one warning.
        EXPECT_EQ(62u, f.m_Render->m_DebugRenderer.m_TypeData[DEBUG_RENDER_TYPE_LINE].m_RenderObject.m_VertexCount);
        EXPECT_EQ(1, log.Count("Out of debug vertex data (64). Increase graphics.max_debug_vertices to avoid this warning."));
        ClearRenderObjects(f.m_Render);
    });
}

// Without the debug program nothing is collected or drawn.
TEST(DebugRenderer, DoesNothingWithoutItsProgram)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // No shader bytes are passed here, which is what leaves the debug renderer without a
        // program.
        Fixture f(window);
        Line3D(f.m_Render, Point3(-1, 0, 0), Point3(1, 0, 0), Vector4(1, 0, 0, 1), Vector4(1, 0, 0, 1));
        EXPECT_EQ(0u, f.m_Render->m_DebugRenderer.m_TypeData[DEBUG_RENDER_TYPE_LINE].m_RenderObject.m_VertexCount);
        f.ClearWindow();
        RenderListBegin(f.m_Render);
        RenderListEnd(f.m_Render);
        // The draw call is still made with nothing collected and has to leave the clear colour
        // untouched.
        DrawDebug3d(f.m_Render, 0);
        EXPECT_EQ(Rgb(0, 0, 0), f.PixelAt(0.5f, 0.5f));
    });
}

// With multi-buffering off, the list holds a single buffer that is handed out again on every add,
// so a handle obtained earlier stays the current one.
TEST(BufferedRenderBuffer, SingleBufferWithoutMultiBuffering)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        ASSERT_EQ(0u, f.m_Render->m_MultiBufferingRequired);
        HBufferedRenderBuffer buffer = NewBufferedRenderBuffer(f.m_Render, RENDER_BUFFER_TYPE_VERTEX_BUFFER);
        const HRenderBuffer first = GetBuffer(f.m_Render, buffer);
        RewindBuffer(f.m_Render, buffer);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(first, AddRenderBuffer(f.m_Render, buffer));
        const float data[4] = {1, 2, 3, 4};
        // The upload goes to the current buffer, which is still the first one after three adds.
        SetBufferData(f.m_Render, buffer, sizeof(data), (void*)data, dmGraphics::BUFFER_USAGE_STREAM_DRAW);
        TrimBuffer(f.m_Render, buffer);
        EXPECT_EQ(1u, buffer->m_Buffers.Size());
        DeleteBufferedRenderBuffer(f.m_Render, buffer);
        // A second delete with a null handle checks that this is accepted as a call without
        // effect.
        DeleteBufferedRenderBuffer(f.m_Render, 0);
    });
}

// A reserve keeps a store that is large enough and replaces a smaller one;
// each buffer of a multi-buffered list keeps its own store through trims.
TEST(BufferedRenderBuffer, ReserveGrowsEachStoreOnly)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            Fixture f(window);
            // The flag is set by hand, before the buffer is created, so that the multi-buffered
            // path runs whatever the adapter asks for.
            f.m_Render->m_MultiBufferingRequired = 1;
            HBufferedRenderBuffer buffer = NewBufferedRenderBuffer(f.m_Render, RENDER_BUFFER_TYPE_VERTEX_BUFFER);
            const dmGraphics::BufferUsage usage = dmGraphics::BUFFER_USAGE_STREAM_DRAW;
            ReserveBufferData(f.m_Render, buffer, 96, usage);
            // 48 bytes fit into the store of 96, so the recorded size stays at 96 instead of
            // shrinking.
            ReserveBufferData(f.m_Render, buffer, 48, usage);
            EXPECT_EQ(96u, buffer->m_Sizes[0]);
            AddRenderBuffer(f.m_Render, buffer);
            EXPECT_EQ(0u, buffer->m_Sizes[1]) << "a new buffer has no store";
            ReserveBufferData(f.m_Render, buffer, 200, usage);
            EXPECT_EQ(200u, buffer->m_Sizes[1]);
            // This third buffer is current at the trim, so all three survive it. It never gets a
            // reserve, yet it must have an entry in m_Sizes, because the two arrays are indexed
            // alike.
            AddRenderBuffer(f.m_Render, buffer);
            TrimBuffer(f.m_Render, buffer);
            ASSERT_EQ(buffer->m_Buffers.Size(), buffer->m_Sizes.Size());

            // Going back to index 0 does not reset the sizes: 64 fits into the 96 reserved
            // earlier, and after the next add 150 fits into the 200 of the second buffer.
            RewindBuffer(f.m_Render, buffer);
            ReserveBufferData(f.m_Render, buffer, 64, usage);
            EXPECT_EQ(96u, buffer->m_Sizes[0]) << "the first store is kept";
            AddRenderBuffer(f.m_Render, buffer);
            ReserveBufferData(f.m_Render, buffer, 150, usage);
            EXPECT_EQ(200u, buffer->m_Sizes[1]) << "the kept second store";
            // Index 1 is current now, so the third buffer is dropped together with its size and
            // two entries remain.
            TrimBuffer(f.m_Render, buffer);
            ASSERT_EQ(2u, buffer->m_Sizes.Size());
            DeleteBufferedRenderBuffer(f.m_Render, buffer);
        });
}

// With multi-buffering each further use takes a new buffer; the trim keeps
// the buffers up to the current one.
TEST(BufferedRenderBuffer, MultiBufferingRotatesAndTrims)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        f.m_Render->m_MultiBufferingRequired = 1;
        HBufferedRenderBuffer buffer = NewBufferedRenderBuffer(f.m_Render, RENDER_BUFFER_TYPE_INDEX_BUFFER);
        // The rewind puts the index at 0, and the two adds that follow move it to 2. The trim then
        // keeps indices 0 to 2, three buffers.
        RewindBuffer(f.m_Render, buffer);
        AddRenderBuffer(f.m_Render, buffer);
        AddRenderBuffer(f.m_Render, buffer);
        EXPECT_EQ(2u, GetBufferIndex(f.m_Render, buffer));
        TrimBuffer(f.m_Render, buffer);
        EXPECT_EQ(3u, buffer->m_Buffers.Size());

        RewindBuffer(f.m_Render, buffer);
        EXPECT_EQ(buffer->m_Buffers[1], AddRenderBuffer(f.m_Render, buffer)) << "the kept second buffer";
        // The add appended a buffer although it handed out one that was already there, so the list
        // goes from three to four. It may be longer than what is in use until the next trim.
        EXPECT_EQ(4u, buffer->m_Buffers.Size());
        // The current index is 1, so the trim cuts four buffers down to two.
        TrimBuffer(f.m_Render, buffer);
        EXPECT_EQ(2u, buffer->m_Buffers.Size());

        // A frame without any add leaves the index at 0, and the trim still keeps that one buffer.
        RewindBuffer(f.m_Render, buffer);
        TrimBuffer(f.m_Render, buffer);
        EXPECT_EQ(1u, buffer->m_Buffers.Size());
        DeleteBufferedRenderBuffer(f.m_Render, buffer);
        f.m_Render->m_MultiBufferingRequired = 0;
    });
}

// The OpenGL ES adapter has no compute shaders: no compute program is made,
// each refusal logs once, and a dispatch without one does nothing.
TEST(ComputeProgram, RefusedOnTheOpenGLESAdapter)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        // The rest of the test only has meaning on an adapter without compute support, so it stops
        // here otherwise.
        ASSERT_FALSE(dmGraphics::IsContextFeatureSupported(f.m_Graphics, dmGraphics::CONTEXT_FEATURE_COMPUTE_SHADER));
        CapturedLog log;
        // Two attempts are made so that the count of 2 shows a message for each refusal, unlike
        // the debug vertex warning, which is held back after the first.
        EXPECT_EQ(nullptr, NewComputeProgram(f.m_Render, f.m_Program));
        EXPECT_EQ(nullptr, NewComputeProgram(f.m_Render, f.m_Program));
        EXPECT_EQ(2, log.Count("Compute programs are not supported on this context."));
        DispatchCompute(f.m_Render, 1, 1, 1, 0);
        EXPECT_EQ(nullptr, f.m_Render->m_ComputeProgram);
    });
}
