// Render targets of the OpenGL ES adapter on Mesa, headless: formats
// cleared and read back exactly, multisample resolve on rebind, draw
// buffers, cube faces, resizing, invalidation of transient contents,
// deletion, targets the device cannot complete, and creation refused by a
// full asset table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_log.h"
#include "gl_call_recorder.h"
#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"
#include "graphics/opengl/graphics_opengl_private.h"
#include "graphics_test_util.h"
#include "opengl_frame.h"

using namespace dmGraphics;
using namespace graphicstest;

// What gets recorded is the count n of each generate and delete call, not the names themselves.
// The asset table test at the end adds these counts up per kind, so one call that makes two names
// weighs as much as two calls that make one each.
GL_RECORDED_CALL(void, glGenTextures, (GLsizei n, GLuint* names), ({(uint32_t)n}), (n, names))
GL_RECORDED_CALL(void, glDeleteTextures, (GLsizei n, const GLuint* names), ({(uint32_t)n}), (n, names))
GL_RECORDED_CALL(void, glGenFramebuffers, (GLsizei n, GLuint* names), ({(uint32_t)n}), (n, names))
GL_RECORDED_CALL(void, glDeleteFramebuffers, (GLsizei n, const GLuint* names), ({(uint32_t)n}), (n, names))
GL_RECORDED_CALL(void, glGenRenderbuffers, (GLsizei n, GLuint* names), ({(uint32_t)n}), (n, names))
GL_RECORDED_CALL(void, glDeleteRenderbuffers, (GLsizei n, const GLuint* names), ({(uint32_t)n}), (n, names))

namespace
{
    // Every pixel equals 'rgba'; the first mismatch otherwise.
    ::testing::AssertionResult AllPixels(const std::vector<uint8_t>& pixels, const uint8_t rgba[4])
    {
        // Four bytes make one pixel, so the size must be a multiple of 4, and i / 4 in the message
        // is the pixel's index in the read-back. An empty vector passes, as the loop then never
        // runs.
        for (size_t i = 0; i < pixels.size(); i += 4)
        {
            // Alpha is compared along with the colour and there is no tolerance, so callers must
            // pick colours that the target's format can hold exactly.
            if (memcmp(&pixels[i], rgba, 4) != 0)
            {
                return ::testing::AssertionFailure() << "pixel " << i / 4 << " is (" << (int)pixels[i] << ", " << (int)pixels[i + 1]
                                                     << ", " << (int)pixels[i + 2] << ", " << (int)pixels[i + 3] << ")";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Works on whatever target is bound, so bind it first and pass its full size. Colour 0 is the
    // one colour bit named, yet tests with a second colour attachment expect that one to be filled
    // as well: a GL colour clear writes all enabled draw buffers.
    void ClearTo(HContext context, uint32_t width, uint32_t height, const uint8_t rgba[4])
    {
        SetViewport(context, 0, 0, width, height);
        Clear(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT, rgba[0], rgba[1], rgba[2], rgba[3], 1.0f, 0);
    }

    // Needs a current GL context. The value starts at 0, so a query that writes nothing makes the
    // caller's minimum check fail instead of passing on garbage.
    GLint MaxSamples()
    {
        GLint samples = 0;
        glGetIntegerv(GL_MAX_SAMPLES, &samples);
        return samples;
    }
}

TEST(OpenGLRenderTarget, FormatsClearAndReadBackExactly)
{
    struct Case
    {
        TextureFormat m_Format;
        uint8_t       m_Clear[4];
        // Differs from m_Clear where the format stores no alpha: GL then reads it as one, so
        // clearing RGB to {10, 200, 30, 40} gives back {10, 200, 30, 255}. The RGBA_16BPP values
        // 51, 102, 204 and 17 are 3, 6, 12 and 1 times 17, which 4-bit channels hold without
        // rounding.
        uint8_t       m_Expected[4];
        // Handed to ReadTexture as its fourth argument; set for the two floating-point formats.
        bool          m_Float;
    };
    // Clear values exactly representable in each format.
    const Case cases[] = {
        {TEXTURE_FORMAT_RGBA, {51, 102, 204, 153}, {51, 102, 204, 153}, false},
        {TEXTURE_FORMAT_RGB, {10, 200, 30, 40}, {10, 200, 30, 255}, false},
        {TEXTURE_FORMAT_RGBA_16BPP, {51, 102, 204, 17}, {51, 102, 204, 17}, false},
        {TEXTURE_FORMAT_RGB_16BPP, {255, 0, 255, 0}, {255, 0, 255, 255}, false},
        {TEXTURE_FORMAT_RGBA16F, {255, 0, 255, 0}, {255, 0, 255, 0}, true},
        {TEXTURE_FORMAT_RGBA32F, {51, 102, 204, 153}, {51, 102, 204, 153}, true},
    };
    // The lambda must return void, because a failed ASSERT_ returns from the lambda and not from
    // the test body around it.
    RunInFrame([&](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        // Counted after the context and frame exist but before the first target, so that the
        // comparison after the loop covers all the cases together.
        const uint32_t handles_before = LiveGLHandles(context);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(GetTextureFormatLiteral(c.m_Format));
            // Width and height differ on purpose: swapping them anywhere on the way would fail the
            // size checks below.
            HRenderTarget rt = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT, ColorTarget(c.m_Format, 7, 5));
            ASSERT_NE(0u, rt);
            EXPECT_EQ(ASSET_TYPE_RENDER_TARGET, GetAssetType(rt));
            EXPECT_EQ(1u, GetRenderTargetSampleCount(context, rt));
            // Starting from 0 makes a size query that writes nothing fail the two checks.
            uint32_t width = 0, height = 0;
            GetRenderTargetSize(context, rt, BUFFER_TYPE_DEPTH_BIT, width, height);
            EXPECT_EQ(7u, width);
            EXPECT_EQ(5u, height);

            BindTarget(context, rt);
            ClearTo(context, 7, 5, c.m_Clear);
            BindTarget(context, 0);
            HTexture texture = GetRenderTargetTexture(context, rt, BUFFER_TYPE_COLOR0_BIT);
            ASSERT_NE(0u, texture);
            EXPECT_EQ(7, GetTextureWidth(context, texture));
            EXPECT_TRUE(AllPixels(ReadTexture(texture, 7, 5, c.m_Float), c.m_Expected));

            DeleteRenderTarget(context, rt);
            EXPECT_FALSE(IsAssetHandleValid(context, rt));
            // The colour texture has a handle of its own but belongs to the target, so deleting
            // the target must end both handles.
            EXPECT_FALSE(IsAssetHandleValid(context, texture));
        }
        EXPECT_EQ(handles_before, LiveGLHandles(context));
        DeleteContext(context);
    });
}

TEST(OpenGLRenderTarget, MultisampledTargetResolvesWhenRebound)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        // The target below asks for four samples and is checked for exactly four, which holds only
        // if the device offers at least that many.
        ASSERT_GE(MaxSamples(), 4);

        // Colours 0 and 2: each is resolved into its own texture.
        RenderTargetCreationParams p = ColorTarget(TEXTURE_FORMAT_RGBA, 16, 8, 4);
        // Index 1 is left empty, so the resolve has to go by attachment index; walking the first
        // two attachments by count would miss colour 2.
        SetColor(p, 2, TEXTURE_FORMAT_RGBA, 16, 8);
        const uint32_t flags = BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_COLOR2_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT;
        HRenderTarget rt = NewRenderTarget(context, flags, p);
        ASSERT_NE(0u, rt);
        EXPECT_EQ(4u, GetRenderTargetSampleCount(context, rt));

        const uint8_t colour[4] = {200, 100, 50, 255};
        BindTarget(context, rt);
        GLint samples = 0;
        // GL_SAMPLES describes the framebuffer bound for drawing, so this query has to come after
        // the bind.
        glGetIntegerv(GL_SAMPLES, &samples);
        EXPECT_EQ(4, samples); // drawing goes to the multisample buffers
        ClearTo(context, 16, 8, colour);

        // Binding another target resolves the multisampled one.
        HRenderTarget other = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, 4, 4));
        ASSERT_NE(0u, other);
        BindTarget(context, other);
        // Checked before the read-backs make GL calls of their own, so an error found here comes
        // from creating the targets, clearing or resolving.
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        EXPECT_TRUE(AllPixels(ReadTexture(GetRenderTargetTexture(context, rt, BUFFER_TYPE_COLOR0_BIT), 16, 8), colour));
        EXPECT_TRUE(AllPixels(ReadTexture(GetRenderTargetTexture(context, rt, BUFFER_TYPE_COLOR2_BIT), 16, 8), colour));

        // A resize reallocates the multisample buffers too: the whole new
        // area resolves.
        BindTarget(context, rt);
        // The new size is larger both ways, from 16 by 8 to 24 by 12. If the old multisample
        // buffers were kept, the area outside the first 16 by 8 pixels could not hold the second
        // colour.
        SetRenderTargetSize(context, rt, 24, 12);
        const uint8_t second[4] = {1, 2, 3, 4};
        ClearTo(context, 24, 12, second);
        // Going back to the window is also a change of target and so has to trigger the resolve;
        // the texture must not be read before this.
        BindTarget(context, 0);
        EXPECT_TRUE(AllPixels(ReadTexture(GetRenderTargetTexture(context, rt, BUFFER_TYPE_COLOR0_BIT), 24, 12), second));

        DeleteRenderTarget(context, other);
        DeleteRenderTarget(context, rt);
        DeleteContext(context);
    });
}

TEST(OpenGLRenderTarget, SeveralColourTexturesGetTheirDrawBuffers)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        RenderTargetCreationParams p = ColorTarget(TEXTURE_FORMAT_RGBA, 4, 4);
        SetColor(p, 2, TEXTURE_FORMAT_RGBA, 4, 4);
        HRenderTarget rt = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_COLOR2_BIT, p);
        ASSERT_NE(0u, rt);
        BindTarget(context, rt);
        // GL_NONE is 0, so starting from 0 would let the check of the middle buffer pass even if
        // the query wrote nothing. No draw buffer has the value -1.
        GLint buffers[3] = {-1, -1, -1};
        // The GL_DRAW_BUFFERi constants are consecutive, so adding i picks the one for colour i.
        for (int i = 0; i < 3; ++i)
            glGetIntegerv(GL_DRAW_BUFFER0 + i, &buffers[i]);
        EXPECT_EQ(GL_COLOR_ATTACHMENT0, buffers[0]);
        EXPECT_EQ(GL_NONE, buffers[1]);
        EXPECT_EQ(GL_COLOR_ATTACHMENT2, buffers[2]);

        const uint8_t colour[4] = {9, 8, 7, 6};
        ClearTo(context, 4, 4, colour);
        // The target can be read while still bound: it has one sample per pixel, so drawing goes
        // straight into its textures and no resolve is pending.
        EXPECT_TRUE(AllPixels(ReadTexture(GetRenderTargetTexture(context, rt, BUFFER_TYPE_COLOR2_BIT), 4, 4), colour));
        // Colour 1 was not among the creation flags, and an attachment the target lacks is
        // reported as handle 0.
        EXPECT_EQ(0u, GetRenderTargetTexture(context, rt, BUFFER_TYPE_COLOR1_BIT));
        BindTarget(context, 0);
        DeleteRenderTarget(context, rt);
        DeleteContext(context);
    });
}

TEST(OpenGLRenderTarget, CubeMapTargetRendersIntoTheBoundFace)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        // Four samples are requested so that the fallback to one can be seen, both in the sample
        // count and in the log.
        RenderTargetCreationParams p = ColorTarget(TEXTURE_FORMAT_RGBA, 8, 8, 4);
        p.m_TextureType = TEXTURE_TYPE_CUBE_MAP;
        CapturedLog log;
        HRenderTarget rt = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT, p);
        std::string text = log.Text();
        ASSERT_NE(0u, rt);
        EXPECT_EQ(1u, GetRenderTargetSampleCount(context, rt)); // cube maps never multisample
        EXPECT_TRUE(Contains(text, "using supported sample_count 1")) << text;

        const uint8_t blank[4] = {0, 0, 0, 0};
        const uint8_t colour[4] = {10, 20, 30, 40};
        for (uint32_t face = 0; face < 6; ++face)
        {
            // The third argument holds the transient buffer bits, none here, and the fourth picks
            // the cube face to attach.
            BindTarget(context, rt, 0, face);
            // Faces 3 to 5 are cleared to blank after face 2. If the bind ignored the face, all
            // six clears would land on one face and the last, blank one would win, so the read of
            // face 2 below would fail.
            ClearTo(context, 8, 8, face == 2 ? colour : blank);
        }
        BindTarget(context, 0);
        HTexture cube = GetRenderTargetTexture(context, rt, BUFFER_TYPE_COLOR0_BIT);
        // The cube face constants are consecutive from positive X: adding 2 gives positive Y, the
        // coloured face, and adding 3 gives negative Y, its blank neighbour.
        EXPECT_TRUE(AllPixels(ReadTexture(cube, 8, 8, false, GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2), colour));
        EXPECT_TRUE(AllPixels(ReadTexture(cube, 8, 8, false, GL_TEXTURE_CUBE_MAP_POSITIVE_X + 3), blank));
        DeleteRenderTarget(context, rt);
        DeleteContext(context);
    });
}

TEST(OpenGLRenderTarget, DepthTextureWithStencilBufferSharesOneTexture)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        RenderTargetCreationParams p = ColorTarget(TEXTURE_FORMAT_RGBA, 8, 8);
        // Depth is asked for as a texture while stencil stays a buffer. The two share one packed
        // attachment and cannot be stored apart, so the adapter warns and lets depth decide for
        // both.
        p.m_DepthTexture = 1;
        const uint32_t flags = BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT;
        CapturedLog log;
        HRenderTarget rt = NewRenderTarget(context, flags, p);
        std::string text = log.Text();
        ASSERT_NE(0u, rt);
        EXPECT_TRUE(Contains(text, "WARNING:GRAPHICS: Creating a RenderTarget with different backing storage (depth: texture != stencil: buffer), "
                                   "defaulting to the depth buffer type for both."))
            << text;
        HTexture depth = GetRenderTargetTexture(context, rt, BUFFER_TYPE_DEPTH_BIT);
        EXPECT_NE(0u, depth);
        // Both buffer types have to name the same handle, as there is a single texture behind
        // them.
        EXPECT_EQ(depth, GetRenderTargetTexture(context, rt, BUFFER_TYPE_STENCIL_BIT));

        // The packed attachment takes depth and stencil writes.
        BindTarget(context, rt);
        GLint depth_bits = 0, stencil_bits = 0;
        // The query reads the framebuffer bound at this moment, so the target must be bound first.
        // Sizes of 24 and 8 bits show that both attachment points got a packed depth and stencil
        // format.
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depth_bits);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &stencil_bits);
        EXPECT_EQ(24, depth_bits);
        EXPECT_EQ(8, stencil_bits);
        BindTarget(context, 0);

        // A stencil texture alone falls back to a renderbuffer.
        RenderTargetCreationParams s = ColorTarget(TEXTURE_FORMAT_RGBA, 8, 8);
        s.m_StencilTexture = 1;
        CapturedLog stencil_log;
        HRenderTarget stencil_rt = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_STENCIL_BIT, s);
        text = stencil_log.Text();
        ASSERT_NE(0u, stencil_rt);
        EXPECT_TRUE(Contains(text, "Stencil textures are not supported on the OpenGL adapter, defaulting to render buffer.")) << text;
        // The stencil data now lives in a renderbuffer, which has no texture handle to give out.
        EXPECT_EQ(0u, GetRenderTargetTexture(context, stencil_rt, BUFFER_TYPE_STENCIL_BIT));

        DeleteRenderTarget(context, stencil_rt);
        DeleteRenderTarget(context, rt);
        DeleteContext(context);
    });
}

TEST(OpenGLRenderTarget, ResizeKeepsTheBindingAndTakesTheNewSize)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        HRenderTarget a = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, 8, 8));
        HRenderTarget b = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, 8, 8));
        ASSERT_NE(0u, a);
        ASSERT_NE(0u, b);
        BindTarget(context, a);
        // The GL name is kept as the reference for the rest of the test: neither resizing nor
        // creating targets may change which framebuffer is bound.
        const GLint a_framebuffer = BoundFramebuffer();

        // Resizing another target leaves this binding alone.
        SetRenderTargetSize(context, b, 4, 4);
        EXPECT_EQ(a_framebuffer, BoundFramebuffer());

        SetRenderTargetSize(context, a, 20, 6);
        EXPECT_EQ(a_framebuffer, BoundFramebuffer());
        // The adapter's own record is checked besides GL's state. If the two drifted apart, a
        // later bind would act on the wrong previous target.
        EXPECT_EQ(a, ((OpenGLContext*)context)->m_CurrentRenderTarget);
        const BufferType types[] = {BUFFER_TYPE_COLOR0_BIT, BUFFER_TYPE_DEPTH_BIT};
        // The depth buffer must follow the colour texture to the new size, so both are asked.
        for (BufferType type : types)
        {
            uint32_t width = 0, height = 0;
            GetRenderTargetSize(context, a, type, width, height);
            EXPECT_EQ(20u, width) << GetBufferTypeLiteral(type);
            EXPECT_EQ(6u, height) << GetBufferTypeLiteral(type);
        }
        HTexture texture = GetRenderTargetTexture(context, a, BUFFER_TYPE_COLOR0_BIT);
        EXPECT_EQ(20, GetTextureWidth(context, texture));
        EXPECT_EQ(6, GetTextureHeight(context, texture));

        const uint8_t colour[4] = {5, 6, 7, 8};
        ClearTo(context, 20, 6, colour);
        // The handle fetched after the resize is still bound as colour 0, so a clear over 20 by 6
        // pixels has to fill all of it.
        EXPECT_TRUE(AllPixels(ReadTexture(texture, 20, 6), colour));

        // Creating a target while one is bound keeps that binding.
        HRenderTarget c = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, 8, 8));
        ASSERT_NE(0u, c);
        EXPECT_EQ(a_framebuffer, BoundFramebuffer());

        // A size the device cannot hold is refused and changes nothing.
        const uint32_t too_large = GetMaxTextureSize(context) + 1;
        CapturedLog log;
        SetRenderTargetSize(context, a, too_large, 4);
        std::string text = log.Text();
        EXPECT_TRUE(Contains(text, "exceeds the device maximum")) << text;
        uint32_t width = 0, height = 0;
        GetRenderTargetSize(context, a, BUFFER_TYPE_COLOR0_BIT, width, height);
        EXPECT_EQ(20u, width);
        EXPECT_EQ(a_framebuffer, BoundFramebuffer());

        BindTarget(context, 0);
        DeleteRenderTarget(context, c);
        DeleteRenderTarget(context, b);
        DeleteRenderTarget(context, a);
        DeleteContext(context);
    });
}

namespace
{
    struct InvalidateCall
    {
        GLenum              m_Target;
        // A copy, because the array passed to the GL call need not outlive that call.
        std::vector<GLenum> m_Attachments;
    };
    // A GL function pointer carries no state of its own, so the replacement functions report
    // through these globals. They persist from test to test; clear or zero them just before the
    // step being measured.
    std::vector<InvalidateCall> g_Invalidations;
    uint32_t                    g_Blits;
    // Must hold the real function before CountBlit is installed, since CountBlit calls through it.
    PFNGLBLITFRAMEBUFFERPROC    g_RealBlit;

    // Records the call without passing it on, so the framebuffer contents are not really
    // invalidated. A count of 0 is valid and is stored as an empty list.
    void GL_APIENTRY RecordInvalidate(GLenum target, GLsizei count, const GLenum* attachments)
    {
        g_Invalidations.push_back({target, std::vector<GLenum>(attachments, attachments + count)});
    }

    // Unlike the invalidate recorder this forwards the call, so a resolve still takes place while
    // it is counted.
    void GL_APIENTRY CountBlit(GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1, GLint dy1, GLbitfield mask, GLenum filter)
    {
        ++g_Blits;
        g_RealBlit(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, filter);
    }
}

TEST(OpenGLRenderTarget, NextBindingInvalidatesOnlyTransientColourZero)
{
    struct Case
    {
        uint32_t            m_Transient;
        // A call is expected as soon as some transient bit is set, even if the list ends up empty.
        // Depth and stencil alone give a call with no attachments, while 0 gives no call at all.
        bool                m_Called;
        std::vector<GLenum> m_Attachments;
    };
    const Case cases[] = {
        {BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT, true, {GL_COLOR_ATTACHMENT0}},
        {BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT, true, {}},
        {BUFFER_TYPE_COLOR1_BIT, true, {}},
        {0, false, {}},
    };
    RunInFrame([&](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        PFNGLINVALIDATEFRAMEBUFFERPROC real = PFN_glInvalidateFramebuffer;
        ASSERT_NE(nullptr, real);
        // The pointer is global to the process, so it must be put back before the test ends or
        // later tests would record instead of invalidating.
        PFN_glInvalidateFramebuffer = RecordInvalidate;
        HRenderTarget rt = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, 4, 4));
        ASSERT_NE(0u, rt);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Transient);
            // From the second case on, the target is already bound here, without transient bits.
            // Binding it again must still take over the new bits, or the change below would have
            // nothing to invalidate.
            BindTarget(context, rt, c.m_Transient);
            g_Invalidations.clear();
            // The transient bits given at a bind take effect when that binding ends, so this
            // change to the window is the step under test.
            BindTarget(context, 0);
            // An ASSERT, because the checks below index the first element.
            ASSERT_EQ(c.m_Called ? 1u : 0u, g_Invalidations.size());
            if (c.m_Called)
            {
                EXPECT_EQ((GLenum)GL_FRAMEBUFFER, g_Invalidations[0].m_Target);
                EXPECT_EQ(c.m_Attachments, g_Invalidations[0].m_Attachments);
            }
            // The window's binding carried no transient bits.
            g_Invalidations.clear();
            BindTarget(context, rt);
            EXPECT_TRUE(g_Invalidations.empty());
        }
        PFN_glInvalidateFramebuffer = real;
        BindTarget(context, 0);
        DeleteRenderTarget(context, rt);
        DeleteContext(context);
    });
}

TEST(OpenGLRenderTarget, RefusedBindLeavesTheBoundTargetUntouched)
{
    RunInFrame([&](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        PFNGLINVALIDATEFRAMEBUFFERPROC real = PFN_glInvalidateFramebuffer;
        PFN_glInvalidateFramebuffer = RecordInvalidate;
        HRenderTarget bound = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, 4, 4));
        HRenderTarget broken = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, 4, 4));
        ASSERT_NE(0u, bound);
        ASSERT_NE(0u, broken);
        // Without its only attachment (deleted while its framebuffer is
        // bound, which detaches it) the second target cannot be completed.
        BindTarget(context, broken);
        DeleteTexture(context, GetRenderTargetTexture(context, broken, BUFFER_TYPE_COLOR0_BIT));
        // Bound with a transient colour so that a refused bind which ended this binding too early
        // would show up as a recorded invalidation.
        BindTarget(context, bound, BUFFER_TYPE_COLOR0_BIT);
        const GLint framebuffer = BoundFramebuffer();

        g_Invalidations.clear();
        CapturedLog log;
        BindTarget(context, broken);
        EXPECT_TRUE(Contains(log.Text(), "is incomplete")) << log.Text();
        // Completeness has to be decided before the old binding is wound up: once its colour is
        // invalidated, refusing the new target could not bring it back.
        EXPECT_TRUE(g_Invalidations.empty());
        EXPECT_EQ(framebuffer, BoundFramebuffer());
        EXPECT_EQ(bound, ((OpenGLContext*)context)->m_CurrentRenderTarget);
        // The bound target's transient colour is still dropped at its next change.
        BindTarget(context, 0);
        ASSERT_EQ(1u, g_Invalidations.size());
        EXPECT_EQ(std::vector<GLenum>{GL_COLOR_ATTACHMENT0}, g_Invalidations[0].m_Attachments);

        PFN_glInvalidateFramebuffer = real;
        DeleteRenderTarget(context, broken);
        DeleteRenderTarget(context, bound);
        DrainGLErrors((OpenGLContext*)context);
        DeleteContext(context);
    });
}

TEST(OpenGLRenderTarget, DeletingTheBoundTargetReturnsToTheWindowWithoutResolve)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        const uint32_t handles_before = LiveGLHandles(context);
        HRenderTarget msaa = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT,
                                             ColorTarget(TEXTURE_FORMAT_RGBA, 8, 8, 4));
        HRenderTarget other = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, 8, 8));
        ASSERT_NE(0u, msaa);
        ASSERT_NE(0u, other);
        g_RealBlit = PFN_glBlitFramebuffer;
        // The count covers both the deletion and the bind after it, the two moments at which a
        // resolve of the multisampled target could happen.
        PFN_glBlitFramebuffer = CountBlit;
        g_Blits = 0;

        // The target is both multisampled and transient, so ending this binding in the normal way
        // would resolve and invalidate it.
        BindTarget(context, msaa, BUFFER_TYPE_COLOR0_BIT);
        DeleteRenderTarget(context, msaa);
        // The window's framebuffer is not GL name 0 on all platforms, so its id is asked for.
        EXPECT_EQ((GLint)dmPlatform::OpenGLGetDefaultFramebufferId(), BoundFramebuffer());
        EXPECT_EQ(0u, ((OpenGLContext*)context)->m_CurrentRenderTarget);
        // If the deleted target were still recorded as the current one, this bind would try to
        // resolve from its freed buffers.
        BindTarget(context, other);
        EXPECT_EQ(0u, g_Blits);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

        // Deleting twice, or a handle of another type, is ignored.
        DeleteRenderTarget(context, msaa);
        DeleteRenderTarget(context, GetRenderTargetTexture(context, other, BUFFER_TYPE_COLOR0_BIT));
        // Passing the colour texture's handle must not take down the target that owns it.
        EXPECT_TRUE(IsAssetHandleValid(context, other));

        PFN_glBlitFramebuffer = g_RealBlit;
        BindTarget(context, 0);
        DeleteRenderTarget(context, other);
        EXPECT_EQ(handles_before, LiveGLHandles(context));
        DeleteContext(context);
    });
}

TEST(OpenGLRenderTarget, TargetsTheDeviceCannotCompleteFailWithALogLine)
{
    struct Case
    {
        const char*   m_Name;
        TextureFormat m_Format;
        uint32_t      m_Size;     // 0: one above the device maximum
        uint32_t      m_Samples;
        const char*   m_Log;
    };
    // Two ways of failing are covered. Luminance and RGB32F get as far as a framebuffer that GL
    // reports as incomplete, while integer, compressed and stencil formats are turned down by
    // name, and the last case by its size.
    const Case cases[] = {
        {"luminance is not colour-renderable", TEXTURE_FORMAT_LUMINANCE, 8, 1, "Unable to create render target"},
        {"rgb32f is not colour-renderable", TEXTURE_FORMAT_RGB32F, 8, 1, "Unable to create render target"},
        {"integer format", TEXTURE_FORMAT_RGBA32UI, 8, 1, "Render target colour format TEXTURE_FORMAT_RGBA32UI is not supported."},
        {"compressed format", TEXTURE_FORMAT_RGBA_ETC2, 8, 1, "Render target colour format TEXTURE_FORMAT_RGBA_ETC2 is not supported."},
        {"stencil as colour", TEXTURE_FORMAT_STENCIL, 8, 1, "Render target colour format TEXTURE_FORMAT_STENCIL is not supported."},
        {"size above the maximum", TEXTURE_FORMAT_RGBA, 0, 1, "Render target size"},
    };
    RunInFrame([&](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        HRenderTarget bound = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, 4, 4));
        ASSERT_NE(0u, bound);
        BindTarget(context, bound);
        const GLint framebuffer = BoundFramebuffer();
        // Counted with the bound target already in place, so that each refused creation has to
        // return to exactly this number.
        const uint32_t handles_before = LiveGLHandles(context);
        const uint32_t too_large = GetMaxTextureSize(context) + 1;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Name);
            // Sizes are 16 bits wide here, so the device maximum must stay below 65535: a maximum
            // of 16384 gives 16385, which fits, but 65535 plus one would wrap to 0.
            const uint16_t size = (uint16_t)(c.m_Size ? c.m_Size : too_large);
            CapturedLog log;
            HRenderTarget rt = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT, ColorTarget(c.m_Format, size, size, c.m_Samples));
            std::string text = log.Text();
            EXPECT_EQ(0u, rt);
            EXPECT_TRUE(Contains(text, std::string("ERROR:GRAPHICS: ") + c.m_Log)) << text;
            // Nothing is left behind and the binding stands.
            EXPECT_EQ(handles_before, LiveGLHandles(context));
            EXPECT_EQ(framebuffer, BoundFramebuffer());
            EXPECT_EQ(bound, ((OpenGLContext*)context)->m_CurrentRenderTarget);
        }

        // The incomplete framebuffer is named in the log.
        CapturedLog log;
        EXPECT_EQ(0u, NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT, ColorTarget(TEXTURE_FORMAT_LUMINANCE, 4, 4)));
        std::string text = log.Text();
        // 36054 is 0x8CD6, the value of the status constant named after it. The attachment exists
        // but its format cannot be rendered to, unlike the missing attachment further down.
        EXPECT_TRUE(Contains(text, "gl error 36054: GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT")) << text;

        // Binding a handle that names no render target changes nothing.
        CapturedLog bind_log;
        BindTarget(context, bound + 1);
        text = bind_log.Text();
        EXPECT_TRUE(Contains(text, "Unable to bind render target")) << text;
        EXPECT_EQ(framebuffer, BoundFramebuffer());
        EXPECT_EQ(bound, ((OpenGLContext*)context)->m_CurrentRenderTarget);

        // A target whose only texture was deleted behind its back (while
        // bound, so GL detaches it) cannot be bound again; the binding stands.
        HRenderTarget broken = NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, 4, 4));
        ASSERT_NE(0u, broken);
        BindTarget(context, broken);
        DeleteTexture(context, GetRenderTargetTexture(context, broken, BUFFER_TYPE_COLOR0_BIT));
        // Puts the intact target back first, so that the refused bind has a binding to leave
        // standing.
        BindTarget(context, bound);
        CapturedLog broken_log;
        BindTarget(context, broken);
        text = broken_log.Text();
        EXPECT_TRUE(Contains(text, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT")) << text;
        EXPECT_TRUE(Contains(text, "Unable to bind render target")) << text;
        EXPECT_EQ(framebuffer, BoundFramebuffer());
        EXPECT_EQ(bound, ((OpenGLContext*)context)->m_CurrentRenderTarget);
        DeleteRenderTarget(context, broken);

        const uint8_t colour[4] = {11, 22, 33, 44};
        // State checks alone would not show whether the surviving binding still works, so the
        // target is drawn to and read once more.
        ClearTo(context, 4, 4, colour);
        EXPECT_TRUE(AllPixels(ReadTexture(GetRenderTargetTexture(context, bound, BUFFER_TYPE_COLOR0_BIT), 4, 4), colour));
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

        BindTarget(context, 0);
        DeleteRenderTarget(context, bound);
        DeleteContext(context);
    });
}

namespace
{
    // The GL names a run of recorded calls created and deleted, per kind.
    struct NameBalance
    {
        const char* m_Gen;
        const char* m_Delete;
    };
    // These strings must match the function names wrapped at the top of the file, as the recorded
    // calls are looked up by them.
    const NameBalance NAME_KINDS[] = {{"glGenTextures", "glDeleteTextures"},
                                      {"glGenFramebuffers", "glDeleteFramebuffers"},
                                      {"glGenRenderbuffers", "glDeleteRenderbuffers"}};

    // Adds up the counts of the calls to one function. Each recorded call is text: the name, one
    // separator, then n in hexadecimal, so the number starts at strlen(name) + 1. Calls with 2 and
    // a add up to 12. With no such call the sum is 0.
    uint32_t Names(const std::vector<std::string>& calls, const char* name)
    {
        uint32_t total = 0;
        for (const std::string& call : Named(calls, name))
            total += (uint32_t)strtoul(call.c_str() + strlen(name) + 1, 0, 16);
        return total;
    }
}

// A full asset table (65,528 slots: the table grows 8 at a time below the
// 16-bit slot index) refuses textures and render targets with one error line;
// the refused creation deletes every GL name it made and its record (the
// leak check sees a kept record), and leaves the table's slots as they were.
TEST(OpenGLRenderTarget, AFullAssetTableRefusesCreationAndFreesWhatWasMade)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        // The fillers need some address to store, and they can all share this one.
        static int placeholder;
        std::vector<HAssetHandle> fillers;
        {
            CapturedLog log;
            // The loop ends at the first refused insert, whose 0 is not kept. The exact comparison
            // of the log below therefore expects a single error line.
            for (HAssetHandle h; (h = InsertAsset(context, &placeholder, ASSET_TYPE_NONE)) != 0;)
                fillers.push_back(h);
            EXPECT_EQ("ERROR:GRAPHICS: The asset could not be created since the asset table is full (65528).\n", log.Text());
        }
        EXPECT_EQ(65528u, context->m_AssetHandleContainer.Capacity());
        const uint32_t handles_before = LiveGLHandles(context);

        struct Case
        {
            const char*                   m_Name;
            // With 0 the texture itself is refused. With 1 the target's colour texture takes the
            // slot and the target's own handle is refused, so the cleanup has to undo an
            // attachment that was already registered.
            uint32_t                      m_FreeSlots; // left for the attachments
            std::function<HAssetHandle()> m_Create;
        };
        const Case cases[] = {
            {"texture", 0, [&] { TextureCreationParams p; p.m_Width = 4; p.m_Height = 4; return NewTexture(context, p); }},
            {"render target with a colour texture", 1,
             [&] { return NewRenderTarget(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT, ColorTarget(TEXTURE_FORMAT_RGBA, 4, 4)); }},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Name);
            for (uint32_t i = 0; i < c.m_FreeSlots; ++i)
            {
                ReleaseAsset(context, fillers.back());
                fillers.pop_back();
            }
            CapturedLog log;
            // Starts at a value other than 0, so the check below proves that the creation really
            // returned 0.
            HAssetHandle handle = 1;
            const std::vector<std::string> calls = Recorded([&] { handle = c.m_Create(); });
            EXPECT_EQ(0u, handle);
            EXPECT_TRUE(Contains(log.Text(), "ERROR:GRAPHICS: The asset could not be created since the asset table is full (65528).")) << log.Text();
            EXPECT_EQ(handles_before, LiveGLHandles(context));
            uint32_t made = 0;
            for (const NameBalance& kind : NAME_KINDS)
            {
                // Compared per kind, since a texture left behind could otherwise be hidden by an
                // extra delete of another kind.
                EXPECT_EQ(Names(calls, kind.m_Gen), Names(calls, kind.m_Delete)) << kind.m_Gen;
                made += Names(calls, kind.m_Gen);
            }
            // Without this the balance could hold as 0 against 0. At least one name made shows
            // that the creation had reached GL before it was refused.
            EXPECT_LE(1u, made);
            // The slots the attachments took are free again.
            for (uint32_t i = 0; i < c.m_FreeSlots; ++i)
            {
                // Besides proving that the slots came back, this fills the table again, which the
                // next case relies on.
                fillers.push_back(InsertAsset(context, &placeholder, ASSET_TYPE_NONE));
                EXPECT_NE(0u, fillers.back());
            }
        }

        // The fillers are not GL objects and belong to this test, so they are released by hand
        // before the context goes.
        for (HAssetHandle h : fillers)
            ReleaseAsset(context, h);
        DeleteContext(context);
    });
}
