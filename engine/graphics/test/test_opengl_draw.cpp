// Render state and drawing of the OpenGL ES adapter on Mesa, headless.
// The GL state, texture and draw entry points are wrapped here so the test
// sees exactly which calls reach GL: only differences of the requested
// state, once, at the next draw.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assert_regex.h"
#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"
#include "graphics/opengl/graphics_opengl_private.h"
#include "graphics/opengl/graphics_opengl_program.h"
#include "gl_call_recorder.h"
#include "graphics_test_util.h"
#include "opengl_frame.h"

using namespace dmGraphics;
using namespace graphicstest;

// Runs adapter calls against a real GL context and judges them in two ways: by the text of the GL
// calls recorded while a lambda runs, and by pixels read back from an 8 x 8 viewport. A test gets
// its window from RunInFrame, opens a context and frame with NewDrawingContext, and in the call
// and blend tests draws a Quad whose program and buffers are made directly in GL. Create leaves
// that program and vertex array bound, and DrawQuad depends on it. Destroy needs the context, so
// it has to run before DeleteContext.
GL_RECORDED_CALL(void, glEnable, (GLenum cap), ({cap}), (cap))
GL_RECORDED_CALL(void, glDisable, (GLenum cap), ({cap}), (cap))
GL_RECORDED_CALL(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), ({r, g, b, a}), (r, g, b, a))
GL_RECORDED_CALL(void, glDepthMask, (GLboolean flag), ({flag}), (flag))
GL_RECORDED_CALL(void, glDepthFunc, (GLenum func), ({func}), (func))
GL_RECORDED_CALL(void, glBlendFuncSeparate, (GLenum a, GLenum b, GLenum c, GLenum d), ({a, b, c, d}), (a, b, c, d))
GL_RECORDED_CALL(void, glBlendEquationSeparate, (GLenum rgb, GLenum alpha), ({rgb, alpha}), (rgb, alpha))
GL_RECORDED_CALL(void, glStencilMask, (GLuint mask), ({mask}), (mask))
GL_RECORDED_CALL(void, glStencilFuncSeparate, (GLenum face, GLenum func, GLint ref, GLuint mask), ({face, func, (uint32_t)ref, mask}), (face, func, ref, mask))
GL_RECORDED_CALL(void, glStencilOpSeparate, (GLenum face, GLenum a, GLenum b, GLenum c), ({face, a, b, c}), (face, a, b, c))
GL_RECORDED_CALL(void, glCullFace, (GLenum mode), ({mode}), (mode))
GL_RECORDED_CALL(void, glFrontFace, (GLenum mode), ({mode}), (mode))
GL_RECORDED_CALL(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), ({(uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h}), (x, y, w, h))
GL_RECORDED_CALL(void, glActiveTexture, (GLenum unit), ({unit}), (unit))
GL_RECORDED_CALL(void, glBindTexture, (GLenum target, GLuint name), ({target, name}), (target, name))
GL_RECORDED_CALL(void, glTexParameteri, (GLenum target, GLenum pname, GLint value), ({target, pname, (uint32_t)value}), (target, pname, value))
GL_RECORDED_CALL(void, glDrawArraysInstanced, (GLenum mode, GLint first, GLsizei count, GLsizei n), ({mode, (uint32_t)first, (uint32_t)count, (uint32_t)n}), (mode, first, count, n))
GL_RECORDED_CALL(void, glDrawElementsInstanced, (GLenum mode, GLsizei count, GLenum type, const void* offset, GLsizei n),
                 ({mode, (uint32_t)count, type, (uint32_t)(uintptr_t)offset, (uint32_t)n}), (mode, count, type, offset, n))

namespace
{
    // Positions pass through as clip coordinates, so corners at -1 and 1 reach the edges of
    // whatever viewport is set.
    const char* VERTEX_SHADER = "#version 300 es\n"
                                "in vec2 position;\n"
                                "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";
    // A fragment shader in GLSL ES has no default precision for floats, so it would not compile
    // without the precision line.
    const char* FRAGMENT_SHADER = "#version 300 es\n"
                                  "precision mediump float;\n"
                                  "uniform vec4 colour;\n"
                                  "out vec4 out_colour;\n"
                                  "void main() { out_colour = colour; }\n";

    // Hands back the shader name even when compilation failed, so the caller goes on to a link
    // that then fails too. The caller owns the shader and has to delete it.
    GLuint Compile(GLenum type, const char* source)
    {
        GLuint shader = glCreateShader(type);
        // The null length array tells GL that the source ends at its terminating zero.
        glShaderSource(shader, 1, &source, 0);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        // ASSERT_TRUE cannot stand here, because it returns without a value and this function has
        // to return the shader.
        EXPECT_TRUE(ok);
        return shader;
    }

    // A full-viewport quad in one colour, with the GL objects made here.
    struct Quad
    {
        GLuint       m_Program = 0;
        GLuint       m_VertexArray = 0;
        GLuint       m_Vertices = 0;
        GLuint       m_Indices = 0;
        // A hand-filled record in the adapter's own form around m_Indices, so that DrawElements
        // can be given a buffer which the adapter did not create.
        OpenGLBuffer m_IndexBuffer = {};

        // Builds the program first and the vertex array after it, and leaves both bound for the
        // draws that follow. The uniform is written once here; later draws reuse it from the
        // program.
        void Create(HContext context, const float colour[4])
        {
            GLuint vs = Compile(GL_VERTEX_SHADER, VERTEX_SHADER);
            GLuint fs = Compile(GL_FRAGMENT_SHADER, FRAGMENT_SHADER);
            m_Program = glCreateProgram();
            glAttachShader(m_Program, vs);
            glAttachShader(m_Program, fs);
            // Takes effect at the next link, so it has to come before glLinkProgram. Location 0 is
            // the one the vertex array enables below.
            glBindAttribLocation(m_Program, 0, "position");
            glLinkProgram(m_Program);
            // The shaders are still attached, so GL merely marks them and frees them together with
            // the program.
            glDeleteShader(vs);
            glDeleteShader(fs);
            GLint linked = 0;
            glGetProgramiv(m_Program, GL_LINK_STATUS, &linked);
            EXPECT_TRUE(linked);
            // glUniform4fv writes to the program in use, so this has to come before it.
            glUseProgram(m_Program);
            glUniform4fv(glGetUniformLocation(m_Program, "colour"), 1, colour);

            // Lower left, lower right, upper left, upper right: as a strip this gives triangles
            // 0-1-2 and 1-2-3, which together fill the viewport.
            const float positions[] = {-1, -1, 1, -1, -1, 1, 1, 1};
            // Starting 2 bytes in skips the padding and leaves 0-1-2 and 2-1-3. An offset that was
            // ignored, or taken as an index count, would pick other triangles.
            const uint16_t indices[] = {0, 0, 1, 2, 2, 1, 3}; // the first index is padding
            glGenVertexArrays(1, &m_VertexArray);
            // The attribute setup and the element buffer binding are stored in the bound vertex
            // array, so it has to be bound before them.
            glBindVertexArray(m_VertexArray);
            glGenBuffers(1, &m_Vertices);
            glBindBuffer(GL_ARRAY_BUFFER, m_Vertices);
            glBufferData(GL_ARRAY_BUFFER, sizeof(positions), positions, GL_STATIC_DRAW);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, 0);
            glGenBuffers(1, &m_Indices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_Indices);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
            // The vertex array is still bound, so this clears its element buffer. An indexed draw
            // then works only if DrawElements binds the buffer itself.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            m_IndexBuffer.m_Size = sizeof(indices);
            // The buffer name is registered with the context, and the record keeps the handle that
            // comes back. Destroy passes the same handle to CleanupGLHandle.
            m_IndexBuffer.m_Handle = AddNewGLHandle((OpenGLContext*)context, m_Indices);
            // Reading the error here keeps a mistake in the setup from being blamed on the drawing
            // under test.
            EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        }

        // The handle is the address of a member, so the Quad must stay alive and in place while
        // the handle is in use.
        HIndexBuffer IndexBuffer() { return (HIndexBuffer)&m_IndexBuffer; }

        // There is no destructor, so a test has to call this itself. The handle is given up while
        // the context still exists, and before the GL buffer behind it is deleted.
        void Destroy(HContext context)
        {
            CleanupGLHandle((OpenGLContext*)context, m_IndexBuffer.m_Handle);
            glBindVertexArray(0);
            glDeleteBuffers(1, &m_Indices);
            glDeleteBuffers(1, &m_Vertices);
            glDeleteVertexArrays(1, &m_VertexArray);
            // A program in use would merely be marked by glDeleteProgram; taking it out of use
            // first lets the deletion happen at once.
            glUseProgram(0);
            glDeleteProgram(m_Program);
        }
    };

    // The record that DrawQuad is expected to leave: a strip from vertex 0, four vertices, one
    // instance. Expected lists end with it, so a state call sent after the draw would fail the
    // comparison.
    std::string QuadDraw()
    {
        return Call("glDrawArraysInstanced", {GL_TRIANGLE_STRIP, 0, 4, 1});
    }

    // The front end has no scissor call; the adapter slot does.
    void Scissor(HContext context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        g_functions.m_SetScissor(context, x, y, width, height);
    }

    // Binds nothing itself: the vertices and the program are those Quad::Create left bound. The
    // arguments have to agree with QuadDraw.
    void DrawQuad(HContext context)
    {
        Draw(context, PRIMITIVE_TRIANGLE_STRIP, 0, 4, 1);
    }

    // Returns null, with no frame begun, when the context cannot be made, so callers check the
    // result first. The 8 x 8 viewport makes one pixel 2 / 8 = 0.25 wide in clip coordinates,
    // which the triangle list test builds its cells on.
    HContext NewDrawingContext(dmPlatform::HWindow window)
    {
        HContext context = NewGLContext(window);
        if (context)
        {
            BeginFrame(context);
            SetViewport(context, 0, 0, 8, 8);
        }
        return context;
    }

    // Four bytes per pixel, in the order the adapter's read-back gives.
    std::vector<uint8_t> ReadBack(HContext context, int32_t x, int32_t y, uint32_t width, uint32_t height)
    {
        // The filler 0xEE differs from the expected bytes in these tests, so a pixel that
        // ReadPixels leaves unwritten shows up as a mismatch.
        std::vector<uint8_t> pixels(width * height * 4, 0xEE);
        ReadPixels(context, x, y, width, height, pixels.data(), (uint32_t)pixels.size());
        return pixels;
    }
}

// One context serves the whole table, so a case starts from the state the one before it left. "The
// same values again" expects no calls just because the case above it already enabled blending with
// ONE, ONE. Moving, adding or removing a case can change what later ones must expect.
TEST(OpenGLDraw, OnlyStateDifferencesReachGLOnceAtTheNextDraw)
{
    typedef std::vector<std::string> Calls;
    struct Case
    {
        const char*                    m_Name;
        // Runs inside the recorder together with the draw, so a setter that called GL straight
        // away would show up as well.
        std::function<void(HContext)> m_Change;
        Calls                          m_Expected; // before the draw call
    };
    // Stencil values are expected cut to 8 bits: mask 0x1AB arrives as 0xAB, reference 0x1FF as
    // 0xFF and compare mask 0x3F0 as 0xF0. Calls are compared in order, so where both faces
    // change, front has to come before back.
    const Case cases[] = {
        {"nothing changed", [](HContext) {}, {}},
        {"switches and functions, in apply order",
         [](HContext c) {
             // Blending is requested first but the depth test is expected first: the order of the
             // calls comes from how the adapter applies its state, not from the order of the
             // requests.
             EnableState(c, STATE_BLEND);
             EnableState(c, STATE_DEPTH_TEST);
             SetDepthFunc(c, COMPARE_FUNC_ALWAYS);
             // One pair of factors serves colour and alpha, which is why GL is expected to get ONE
             // four times. The equations do not change here, so no equation call is listed.
             SetBlendFunc(c, BLEND_FACTOR_ONE, BLEND_FACTOR_ONE);
         },
         {Call("glEnable", {GL_DEPTH_TEST}), Call("glEnable", {GL_BLEND}), Call("glDepthFunc", {GL_ALWAYS}),
          Call("glBlendFuncSeparate", {GL_ONE, GL_ONE, GL_ONE, GL_ONE})}},
        {"the same values again", [](HContext c) { EnableState(c, STATE_BLEND); SetBlendFunc(c, BLEND_FACTOR_ONE, BLEND_FACTOR_ONE); }, {}},
        {"a change undone before the draw",
         [](HContext c) {
             // The requested state ends where it began. Comparing at the draw finds no difference,
             // while sending at the request would record a glEnable and a glDisable.
             EnableState(c, STATE_CULL_FACE);
             DisableState(c, STATE_CULL_FACE);
         },
         {}},
        {"blend equation max", [](HContext c) { SetBlendEquationSeparate(c, BLEND_EQUATION_MAX, BLEND_EQUATION_MAX); },
         {Call("glBlendEquationSeparate", {GL_MAX, GL_MAX})}},
        {"blend func resets the equations",
         [](HContext c) { SetBlendFunc(c, BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_ONE); },
         {Call("glBlendFuncSeparate", {GL_SRC_ALPHA, GL_ONE, GL_SRC_ALPHA, GL_ONE}), Call("glBlendEquationSeparate", {GL_FUNC_ADD, GL_FUNC_ADD})}},
        {"separate blend factors",
         [](HContext c) { SetBlendFuncSeparate(c, BLEND_FACTOR_ONE, BLEND_FACTOR_ZERO, BLEND_FACTOR_ZERO, BLEND_FACTOR_ONE); },
         {Call("glBlendFuncSeparate", {GL_ONE, GL_ZERO, GL_ZERO, GL_ONE})}},
        {"masks", [](HContext c) { SetColorMask(c, true, false, true, false); SetDepthMask(c, false); SetStencilMask(c, 0x1AB); },
         {Call("glColorMask", {1, 0, 1, 0}), Call("glDepthMask", {0}), Call("glStencilMask", {0xAB})}},
        {"stencil func for front and back changes the front only",
         [](HContext c) { SetStencilFuncSeparate(c, FACE_TYPE_FRONT_AND_BACK, COMPARE_FUNC_EQUAL, 0, 0xFF); },
         {Call("glStencilFuncSeparate", {GL_FRONT, GL_EQUAL, 0, 0xFF})}},
        {"a new reference reaches both faces",
         [](HContext c) { SetStencilFunc(c, COMPARE_FUNC_NOTEQUAL, 0x1FF, 0x3F0); },
         {Call("glStencilFuncSeparate", {GL_FRONT, GL_NOTEQUAL, 0xFF, 0xF0}), Call("glStencilFuncSeparate", {GL_BACK, GL_NOTEQUAL, 0xFF, 0xF0})}},
        {"back stencil ops only",
         [](HContext c) { SetStencilOpSeparate(c, FACE_TYPE_BACK, STENCIL_OP_ZERO, STENCIL_OP_INCR_WRAP, STENCIL_OP_INVERT); },
         {Call("glStencilOpSeparate", {GL_BACK, GL_ZERO, GL_INCR_WRAP, GL_INVERT})}},
        {"stencil ops of both faces",
         [](HContext c) { SetStencilOp(c, STENCIL_OP_REPLACE, STENCIL_OP_KEEP, STENCIL_OP_DECR); },
         {Call("glStencilOpSeparate", {GL_FRONT, GL_REPLACE, GL_KEEP, GL_DECR}), Call("glStencilOpSeparate", {GL_BACK, GL_REPLACE, GL_KEEP, GL_DECR})}},
        {"culling and winding", [](HContext c) { SetCullFace(c, FACE_TYPE_FRONT_AND_BACK); SetFaceWinding(c, FACE_WINDING_CW); },
         {Call("glCullFace", {GL_FRONT_AND_BACK}), Call("glFrontFace", {GL_CW})}},
        {"scissor", [](HContext c) { EnableState(c, STATE_SCISSOR_TEST); Scissor(c, 1, 2, 3, 4); },
         {Call("glEnable", {GL_SCISSOR_TEST}), Call("glScissor", {1, 2, 3, 4})}},
        {"the same scissor again", [](HContext c) { Scissor(c, 1, 2, 3, 4); }, {}},
        {"back to defaults",
         [](HContext c) {
             // Just these three switches go back. Masks, factors, stencil and culling settings
             // keep what earlier cases gave them, and again the expected order is not that of the
             // requests.
             DisableState(c, STATE_SCISSOR_TEST);
             DisableState(c, STATE_DEPTH_TEST);
             DisableState(c, STATE_BLEND);
         },
         {Call("glDisable", {GL_DEPTH_TEST}), Call("glDisable", {GL_SCISSOR_TEST}), Call("glDisable", {GL_BLEND})}},
    };

    RunInFrame([&](dmPlatform::HWindow window) {
        HContext context = NewDrawingContext(window);
        // A failing ASSERT returns from this lambda alone, which is enough to keep the null
        // context from being used below.
        ASSERT_NE(nullptr, context);
        const float colour[4] = {0.0f, 0.4f, 0.0f, 0.0f};
        Quad quad;
        quad.Create(context, colour);

        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Name);
            // The table is const, so the draw is appended to a copy.
            Calls expected = c.m_Expected;
            expected.push_back(QuadDraw());
            EXPECT_EQ(expected, Recorded([&] {
                          c.m_Change(context);
                          DrawQuad(context);
                      }));
            // The applied state mirrors the request; a second draw sends no state.
            PipelineState requested = GetPipelineState(context);
            // Comparing the whole struct also catches a field that was sent to GL but not noted as
            // applied, even when the case at hand does not name it.
            EXPECT_EQ(0, memcmp(&requested, &((OpenGLContext*)context)->m_PipelineState, sizeof(requested)));
            EXPECT_EQ(Calls{QuadDraw()}, Recorded([&] { DrawQuad(context); }));
        }
        // The recorder compares arguments without judging them; a value GL rejects would leave its
        // error here.
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        quad.Destroy(context);
        DeleteContext(context);
    });
}

// Checks the arithmetic of additive blending and then the colour mask, on one pixel inside the
// quad. Red and alpha come from the clear, green from the draws.
TEST(OpenGLDraw, BlendStateReachesThePixels)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewDrawingContext(window);
        ASSERT_NE(nullptr, context);
        const float colour[4] = {0.0f, 0.4f, 0.0f, 0.0f}; // 102 in green
        Quad quad;
        quad.Create(context, colour);

        Clear(context, BUFFER_TYPE_COLOR0_BIT, 51, 0, 0, 255, 1.0f, 0);
        EnableState(context, STATE_BLEND);
        // Source and destination both count in full, so a draw adds its colour to what is there.
        SetBlendFunc(context, BLEND_FACTOR_ONE, BLEND_FACTOR_ONE);
        DrawQuad(context);
        // Twice, so that 102 + 102 = 204 tells blending apart from overwriting, which would leave
        // 102.
        DrawQuad(context);
        std::vector<uint8_t> pixel = ReadBack(context, 3, 3, 1, 1);
        // Blue, green, red, alpha.
        EXPECT_EQ((std::vector<uint8_t>{0, 204, 51, 255}), pixel);

        // The colour mask keeps red and alpha from the draw.
        SetColorMask(context, false, true, true, false);
        // With blending left on, green would be 7 + 102 = 109 after the clear below; switched off,
        // the draw simply writes 102.
        DisableState(context, STATE_BLEND);
        // No draw comes between the mask request and this clear, so Clear has to apply the pending
        // mask itself. If it did not, red and alpha would become 7 and the masked draw could not
        // bring them back.
        Clear(context, BUFFER_TYPE_COLOR0_BIT, 7, 7, 7, 7, 1.0f, 0); // masked as well
        DrawQuad(context);
        EXPECT_EQ((std::vector<uint8_t>{0, 102, 51, 255}), ReadBack(context, 3, 3, 1, 1));

        SetColorMask(context, true, true, true, true);
        quad.Destroy(context);
        DeleteContext(context);
    });
}

// GL starts with the blend factors ONE, ZERO, while the adapter's record starts at ZERO, ZERO. The
// two agree before the first draw only if the adapter has sent its own starting values. Otherwise
// a request for ZERO, ZERO would look like no change and GL would keep ONE.
TEST(OpenGLDraw, AppliedStateMirrorsGLFromCreation)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewDrawingContext(window);
        ASSERT_NE(nullptr, context);
        const float colour[4] = {0.0f, 0.4f, 0.0f, 0.0f};
        Quad quad;
        quad.Create(context, colour);
        // Asks GL itself rather than the adapter's record, in the order source and destination for
        // colour, then the same for alpha.
        auto gl_blend = [] {
            GLint factors[4] = {};
            glGetIntegerv(GL_BLEND_SRC_RGB, &factors[0]);
            glGetIntegerv(GL_BLEND_DST_RGB, &factors[1]);
            glGetIntegerv(GL_BLEND_SRC_ALPHA, &factors[2]);
            glGetIntegerv(GL_BLEND_DST_ALPHA, &factors[3]);
            return std::vector<GLint>(factors, factors + 4);
        };
        // A reference into the context, so it must not be used after DeleteContext.
        const PipelineState& applied = ((OpenGLContext*)context)->m_PipelineState;
        const std::vector<GLint> zero = {GL_ZERO, GL_ZERO, GL_ZERO, GL_ZERO};
        EXPECT_EQ(BLEND_FACTOR_ZERO, applied.m_BlendSrcFactorColor);
        EXPECT_EQ(zero, gl_blend());
        // Away and back to (ZERO, ZERO): each request reaches GL.
        SetBlendFunc(context, BLEND_FACTOR_ONE, BLEND_FACTOR_ONE);
        DrawQuad(context);
        EXPECT_EQ((std::vector<GLint>{GL_ONE, GL_ONE, GL_ONE, GL_ONE}), gl_blend());
        SetBlendFunc(context, BLEND_FACTOR_ZERO, BLEND_FACTOR_ZERO);
        DrawQuad(context);
        EXPECT_EQ(zero, gl_blend());
        quad.Destroy(context);
        DeleteContext(context);
    });
}

// Runs plain and indexed draws with several instance counts, then checks that an indexed draw
// binds its own buffer and starts at the right index.
TEST(OpenGLDraw, DrawsAlwaysGoThroughTheInstancedCalls)
{
    struct Case
    {
        uint32_t m_Instances;
        // The instance count expected in the GL call.
        uint32_t m_Sent;
    };
    // A count of 0 is sent as 1, since GL draws nothing for zero instances; 1 and 3 pass
    // unchanged.
    const Case cases[] = {{0, 1}, {1, 1}, {3, 3}};
    RunInFrame([&](dmPlatform::HWindow window) {
        HContext context = NewDrawingContext(window);
        ASSERT_NE(nullptr, context);
        const float colour[4] = {1, 1, 1, 1};
        Quad quad;
        quad.Create(context, colour);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Instances);
            // The list holds the draw alone, so this also checks that no state call goes out while
            // nothing has been requested.
            EXPECT_EQ(std::vector<std::string>{Call("glDrawArraysInstanced", {GL_TRIANGLES, 1, 3, c.m_Sent})},
                      Recorded([&] { Draw(context, PRIMITIVE_TRIANGLES, 1, 3, c.m_Instances); }));
            // 'first' is the byte offset of the first index.
            EXPECT_EQ(std::vector<std::string>{Call("glDrawElementsInstanced", {GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, 2, c.m_Sent})},
                      Recorded([&] { DrawElements(context, PRIMITIVE_TRIANGLES, 2, 6, TYPE_UNSIGNED_SHORT, quad.IndexBuffer(), c.m_Instances); }));
        }
        // Create cleared the element buffer of this vertex array, so the name found here was bound
        // by DrawElements.
        GLint bound = 0;
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ((GLint)quad.m_Indices, bound);

        // The indexed quad covers the viewport.
        Clear(context, BUFFER_TYPE_COLOR0_BIT, 0, 0, 0, 0, 1.0f, 0);
        // Six indices of 2 bytes from byte 2 end at byte 14, exactly the size of the index buffer.
        DrawElements(context, PRIMITIVE_TRIANGLES, 2, 6, TYPE_UNSIGNED_SHORT, quad.IndexBuffer(), 1);
        // Pixel 0, 0 lies in triangle 0-1-2 and pixel 7, 7 in triangle 2-1-3, so the two reads
        // cover both triangles.
        EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 255}), ReadBack(context, 0, 0, 1, 1));
        EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 255}), ReadBack(context, 7, 7, 1, 1));
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        quad.Destroy(context);
        DeleteContext(context);
    });
}

// Two layers of one-pixel cells, each cell two triangles and one more
// outside the view, as one triangle list longer than any piece the adapter
// may cut it into: every cell shows the second layer.
TEST(OpenGLDraw, LongTriangleListsDrawEveryTriangleInOrder)
{
    RunInFrame(
        [](dmPlatform::HWindow window)
        {
            HContext context = NewDrawingContext(window);
            ASSERT_NE(nullptr, context);
            const char* vertex = "#version 300 es\n"
                                 "in vec2 position;\n"
                                 "in vec4 colour;\n"
                                 "out vec4 var_colour;\n"
                                 "void main() { var_colour = colour; gl_Position = vec4(position, 0.0, 1.0); }\n";
            const char* fragment = "#version 300 es\n"
                                   "precision mediump float;\n"
                                   "in vec4 var_colour;\n"
                                   "out vec4 out_colour;\n"
                                   "void main() { out_colour = var_colour; }\n";
            GLuint vs = Compile(GL_VERTEX_SHADER, vertex);
            GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment);
            GLuint program = glCreateProgram();
            glAttachShader(program, vs);
            glAttachShader(program, fs);
            glBindAttribLocation(program, 0, "position");
            glBindAttribLocation(program, 1, "colour");
            glLinkProgram(program);
            glDeleteShader(vs);
            glDeleteShader(fs);
            glUseProgram(program);

            // Six floats without gaps, 24 bytes. The attribute pointers below rely on this layout:
            // position at byte 0, colour at byte 8.
            struct Vertex
            {
                float m_X, m_Y, m_R, m_G, m_B, m_A;
            };
            std::vector<Vertex> vertices(3, Vertex{5, 5, 0, 0, 0, 1}); // skipped by 'first'
            // Two passes: green 0 gives a red layer, green 1 a green layer on top of it.
            for (float green = 0; green <= 1; ++green)
            {
                for (int y = 0; y < 8; ++y)
                {
                    for (int x = 0; x < 8; ++x)
                    {
                        // Cell 0 runs from -1 to -0.75 and cell 7 from 0.75 to 1. Quarters are
                        // exact in a float, so neighbouring cells share their edges and leave no
                        // gaps.
                        const float x0 = -1 + x / 4.0f, y0 = -1 + y / 4.0f, x1 = x0 + 0.25f, y1 = y0 + 0.25f;
                        // Two triangles share the diagonal of the cell. The third lies between x =
                        // 1.5 and 3, beyond the clip edge at 1, and lengthens the list without
                        // touching a pixel.
                        const float corners[9][2] = {{x0, y0}, {x1, y0},   {x1, y1}, {x0, y0}, {x1, y1},
                                                     {x0, y1}, {1.5f, y0}, {3, y0},  {3, y1}};
                        for (const float* c : corners)
                            vertices.push_back(Vertex{c[0], c[1], 1 - green, green, 0, 1});
                    }
                }
            }
            GLuint vertex_array = 0, buffer = 0;
            glGenVertexArrays(1, &vertex_array);
            glBindVertexArray(vertex_array);
            glGenBuffers(1, &buffer);
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glBufferData(GL_ARRAY_BUFFER, vertices.size() * sizeof(Vertex), vertices.data(), GL_STATIC_DRAW);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), 0);
            glEnableVertexAttribArray(1);
            glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), (const void*)(2 * sizeof(float)));

            Clear(context, BUFFER_TYPE_COLOR0_BIT, 0, 0, 0, 0, 1.0f, 0);
            // 2 layers x 64 cells x 9 corners make 1152 vertices, or 384 triangles, after the
            // three that are skipped.
            Draw(context, PRIMITIVE_TRIANGLES, 3, (uint32_t)vertices.size() - 3, 1);
            std::vector<uint8_t> pixels = ReadBack(context, 0, 0, 8, 8);
            for (uint32_t i = 0; i < 64; ++i)
            {
                // In the order blue, green, red, alpha. Red would mean that the second layer was
                // lost or drawn too early at this pixel, and four zeros that both layers are
                // missing.
                EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), std::vector<uint8_t>(&pixels[i * 4], &pixels[i * 4 + 4]))
                    << "pixel " << i % 8 << ", " << i / 8;
            }
            EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
            glBindVertexArray(0);
            glDeleteBuffers(1, &buffer);
            glDeleteVertexArrays(1, &vertex_array);
            glUseProgram(0);
            glDeleteProgram(program);
            DeleteContext(context);
        });
}

// Gives the pixels of a small area colours that encode their position, then checks where they land
// in the buffer. Width and height differ, so mixing up the two would show.
TEST(OpenGLDraw, ReadPixelsGivesTheTopRowFirst)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewDrawingContext(window);
        ASSERT_NE(nullptr, context);
        // Each pixel of a 2 x 3 area gets its own colour through a scissored clear.
        EnableState(context, STATE_SCISSOR_TEST);
        for (int32_t y = 0; y < 3; ++y)
        {
            for (int32_t x = 0; x < 2; ++x)
            {
                // Nothing is drawn in this test, so Clear itself has to bring the scissor switch
                // and rectangle to GL. Without them the last clear would colour the whole area.
                Scissor(context, x, y, 1, 1);
                Clear(context, BUFFER_TYPE_COLOR0_BIT, (uint8_t)(10 + x), (uint8_t)(20 + y), 30, 255, 1.0f, 0);
            }
        }
        DisableState(context, STATE_SCISSOR_TEST);
        std::vector<uint8_t> pixels = ReadBack(context, 0, 0, 2, 3);
        for (uint32_t row = 0; row < 3; ++row)
        {
            // GL counts rows from the bottom, so buffer row 0 holds y = 2 and row 2 holds y = 0.
            const uint8_t gl_y = (uint8_t)(2 - row);
            for (uint32_t x = 0; x < 2; ++x)
            {
                // Two pixels of four bytes make a row: row 1, column 1 starts at (1 * 2 + 1) * 4 =
                // 12.
                const uint8_t* p = &pixels[(row * 2 + x) * 4];
                // Row 0, column 1 should be blue 30, green 20 + 2 = 22, red 10 + 1 = 11.
                EXPECT_EQ((std::vector<uint8_t>{30, (uint8_t)(20 + gl_y), (uint8_t)(10 + x), 255}), std::vector<uint8_t>(p, p + 4))
                    << "row " << row << " column " << x;
            }
        }
        DeleteContext(context);
    });
}

// Puts one living and one deleted texture on separate units and follows the calls over several
// draws: the first bind, an unchanged repeat, one changed filter, and a disabled unit.
TEST(OpenGLDraw, TextureUnitsBindLiveTexturesAndSendOnlyChangedSamplerState)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewDrawingContext(window);
        ASSERT_NE(nullptr, context);
        const float colour[4] = {1, 1, 1, 1};
        Quad quad;
        quad.Create(context, colour);

        // Sixteen bytes, four for each of the 2 x 2 texels. Their content does not matter, because
        // the quad's shader samples no texture.
        const uint8_t texels[16] = {0};
        TextureParams upload;
        upload.m_Width = 2;
        upload.m_Height = 2;
        upload.m_Data = texels;
        upload.m_DataSize = sizeof(texels);
        upload.m_MinFilter = TEXTURE_FILTER_NEAREST;
        upload.m_MagFilter = TEXTURE_FILTER_NEAREST;
        TextureCreationParams creation;
        creation.m_Width = 2;
        creation.m_Height = 2;
        HTexture live = NewTexture(context, creation);
        HTexture gone = NewTexture(context, creation);
        ASSERT_EQ(TEXTURE_RESULT_OK, SetTexture(context, live, upload));
        ASSERT_EQ(TEXTURE_RESULT_OK, SetTexture(context, gone, upload));
        void* native = 0;
        ASSERT_EQ(HANDLE_RESULT_OK, g_functions.m_GetTextureHandle(live, &native));
        // The slot hands back a pointer to the GL name, not the name itself.
        const GLuint live_name = *(GLuint*)native;

        EnableTexture(context, 1, 0, live);
        // Units 1 and 3 leave gaps at 0 and 2, which the draw has to pass over without a call.
        EnableTexture(context, 3, 0, gone);
        // The texture is still set on unit 3 when it goes, so the draw has to notice that its
        // handle is dead.
        DeleteTexture(context, gone); // no job context: deleted at once

        const std::string unit = Call("glActiveTexture", {GL_TEXTURE1});
        const std::string bind = Call("glBindTexture", {GL_TEXTURE_2D, live_name});
        std::vector<std::string> first = Recorded([&] { DrawQuad(context); });
        // Stops before first[0] and first[1] are read from a list that is too short. How many
        // sampler calls stand between the bind and the draw is left open.
        ASSERT_GE(first.size(), 3u);
        EXPECT_EQ(unit, first[0]);
        EXPECT_EQ(bind, first[1]);
        EXPECT_EQ(QuadDraw(), first.back());
        for (const std::string& call : first)
            EXPECT_EQ(std::string::npos, call.find(Call("glActiveTexture", {GL_TEXTURE3}))) << call;

        // Unchanged sampler state is not sent again.
        EXPECT_EQ((std::vector<std::string>{unit, bind, QuadDraw()}), Recorded([&] { DrawQuad(context); }));

        // One changed field, one call; with one mip level a linear mipmap
        // filter becomes plain linear.
        SetTextureParams(context, live, TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR, TEXTURE_FILTER_NEAREST, upload.m_UWrap, upload.m_VWrap, upload.m_WWrap, 1.0f);
        // The magnification filter and the wraps repeat what was uploaded, so just the change from
        // NEAREST to LINEAR is sent.
        EXPECT_EQ((std::vector<std::string>{unit, bind, Call("glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR}), QuadDraw()}),
                  Recorded([&] { DrawQuad(context); }));

        DisableTexture(context, 1, live);
        // With unit 1 empty and the texture of unit 3 deleted, no texture call is left to make.
        EXPECT_EQ(std::vector<std::string>{QuadDraw()}, Recorded([&] { DrawQuad(context); }));
        DeleteTexture(context, live);
        quad.Destroy(context);
        DeleteContext(context);
    });
}

// TEST_F takes its suite name from this class. GoogleTest runs suites whose names end in DeathTest
// ahead of the others.
class OpenGLDrawDeathTest : public shelltest::DeathTest
{
};

// EXPECT_DEATH runs the call in a child process, so the context here outlives the failure and
// serves the next case.
TEST_F(OpenGLDrawDeathTest, ValuesOutsideTheMappingsAreFatal)
{
    struct Case
    {
        const char*                    m_Message;
        std::function<void(HContext)> m_Call;
    };
    // The first case asks for 2 x 3 pixels, which need 2 * 3 * 4 = 24 bytes, and offers 20. The
    // others pass an enum value without a mapping, or a null index buffer.
    const Case cases[] = {
        {"buffer_size >= width * height * 4", [](HContext c) { uint8_t b[20]; ReadPixels(c, 0, 0, 2, 3, b, sizeof(b)); }},
        {"Unsupported primitive type", [](HContext c) { Draw(c, (PrimitiveType)3, 0, 3, 1); }},
        {"buffer", [](HContext c) { DrawElements(c, PRIMITIVE_TRIANGLES, 0, 3, TYPE_UNSIGNED_SHORT, 0, 1); }},
        {"Unsupported blend factor",
         [](HContext c) {
             // Requested state goes to GL at the draw, so the case includes a draw in case the
             // setter lets the value through. The face type case below works the same way.
             SetBlendFunc(c, (BlendFactor)15, BLEND_FACTOR_ONE);
             Draw(c, PRIMITIVE_TRIANGLES, 0, 3, 1);
         }},
        {"Unsupported face type",
         [](HContext c) {
             SetCullFace(c, (FaceType)3);
             Draw(c, PRIMITIVE_TRIANGLES, 0, 3, 1);
         }},
    };
    RunInFrame([&](dmPlatform::HWindow window) {
        HContext context = NewDrawingContext(window);
        ASSERT_NE(nullptr, context);
        for (const Case& c : cases)
            EXPECT_DEATH(c.m_Call(context), AssertRegex(c.m_Message)) << c.m_Message;
        DeleteContext(context);
    });
}
