// Presenting on the headless back end: the software renderer draws on
// threads of its own, so a present that only flushed would let the caller
// queue frame after frame ahead of it. A present returns only once every
// frame before the one it shows is drawn. The back end is process-wide, so
// this test has a process of its own.

#include "uikit/shell_standin.h"
#include "uikit/shell_uikit.h"

#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <vector>

namespace
{
    // A triangle over the whole target whose every pixel loops: far more
    // drawing than submitting, so unfinished frames pile up unless a
    // present waits.
    const char* VERTEX = "#version 300 es\n"
                         "void main() {\n"
                         "    vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;\n"
                         "    gl_Position = vec4(p, 0.0, 1.0);\n"
                         "}\n";
    // Each round needs the result of the one before and the last is written out, so the work
    // cannot be skipped. u_Rounds sets the cost of a frame.
    const char* FRAGMENT = "#version 300 es\n"
                           "precision highp float;\n"
                           "uniform int u_Rounds;\n"
                           "out vec4 colour;\n"
                           "void main() {\n"
                           "    float v = gl_FragCoord.x * 0.001 + gl_FragCoord.y * 0.002;\n"
                           "    for (int i = 0; i < u_Rounds; ++i)\n"
                           "        v = fract(sin(v * 12.9898 + float(i)) * 43758.5453);\n"
                           "    colour = vec4(v, v, v, 1.0);\n"
                           "}\n";

    // Returns a value, so it cannot use a fatal assertion. A failed compile is reported with its
    // source, and the link check in SetUp then stops the test.
    GLuint Compile(GLenum type, const char* source)
    {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, 0);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        EXPECT_TRUE(ok) << source;
        return shader;
    }

    class HeadlessPresentTest : public ::testing::Test
    {
    protected:
        // Builds an offscreen target and the program. The parameters go in before the context is
        // created so that it is created on the headless back end. A fatal failure here skips the
        // test body, though TearDown still runs.
        void SetUp() override
        {
            UIKitStandinParams params;
            UIKitStandinParamsInitialize(&params);
            params.m_Backend = UIKIT_BACKEND_HEADLESS;
            UIKitStandinSetParams(&params);
            m_Context = EAGLContext::InitWithAPI(kEAGLRenderingAPIOpenGLES3);
            ASSERT_TRUE(m_Context);
            ASSERT_TRUE(EAGLContext::SetCurrentContext(m_Context));
            glGenFramebuffers(1, &m_Framebuffer);
            glGenRenderbuffers(1, &m_Renderbuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, m_Renderbuffer);
            // With 1024 x 1024 pixels, 48 rounds make about 50 million loop steps per frame.
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1024, 1024);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_Renderbuffer);
            ASSERT_EQ((GLenum)GL_FRAMEBUFFER_COMPLETE, glCheckFramebufferStatus(GL_FRAMEBUFFER));
            glViewport(0, 0, 1024, 1024);
            GLuint vertex = Compile(GL_VERTEX_SHADER, VERTEX);
            GLuint fragment = Compile(GL_FRAGMENT_SHADER, FRAGMENT);
            m_Program = glCreateProgram();
            glAttachShader(m_Program, vertex);
            glAttachShader(m_Program, fragment);
            glLinkProgram(m_Program);
            // An attached shader is only marked for deletion and goes with the program.
            glDeleteShader(vertex);
            glDeleteShader(fragment);
            GLint linked = 0;
            glGetProgramiv(m_Program, GL_LINK_STATUS, &linked);
            ASSERT_TRUE(linked);
            glGenVertexArrays(1, &m_VertexArray);
        }

        void TearDown() override
        {
            // Null when creation failed or when a test released the context itself; the GL objects
            // are then not touched.
            if (!m_Context)
                return;
            // The GL objects have to be deleted while their context is current, so the context is
            // unset and released last.
            for (GLsync fence : m_Drawn)
                glDeleteSync(fence);
            glDeleteVertexArrays(1, &m_VertexArray);
            glDeleteProgram(m_Program);
            glDeleteRenderbuffers(1, &m_Renderbuffer);
            glDeleteFramebuffers(1, &m_Framebuffer);
            EAGLContext::SetCurrentContext(0);
            m_Context->Release();
        }

        // Draws a frame, marks its end with a fence of our own and presents it.
        void DrawAndPresent(int rounds)
        {
            glUseProgram(m_Program);
            glUniform1i(glGetUniformLocation(m_Program, "u_Rounds"), rounds);
            glBindVertexArray(m_VertexArray);
            // No vertex buffers are needed: vertex numbers 0, 1 and 2 give (-1,-1), (3,-1) and
            // (-1,3), a triangle that covers the whole target.
            glDrawArrays(GL_TRIANGLES, 0, 3);
            // Placed between the draw and the present, so it signals when this frame's drawing is
            // done, whatever the present adds.
            m_Drawn.push_back(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
            // A failure here leaves only this helper; the calling test goes on.
            ASSERT_TRUE(m_Context->PresentRenderbuffer(GL_RENDERBUFFER));
        }

        // Asks for the fence's state without waiting. A waiting call would let the frame finish
        // and hide a present that returned too early. The status starts at 0, so a failed query
        // counts as not drawn.
        bool Drawn(size_t frame)
        {
            GLint status = 0;
            glGetSynciv(m_Drawn[frame], GL_SYNC_STATUS, 1, 0, &status);
            return status == GL_SIGNALED;
        }

        EAGLContext*        m_Context = 0;
        GLuint              m_Framebuffer = 0;
        GLuint              m_Renderbuffer = 0;
        GLuint              m_Program = 0;
        GLuint              m_VertexArray = 0;
        // Indexed by frame number within a test.
        std::vector<GLsync> m_Drawn;
    };
}

TEST_F(HeadlessPresentTest, PresentReturnsWithNoEarlierFrameUnfinished)
{
    const int FRAMES = 6;
    for (int frame = 0; frame < FRAMES; ++frame)
    {
        DrawAndPresent(48);
        // The frame just presented is left out because it may still be drawing. After frame 3,
        // frames 0, 1 and 2 must be done.
        for (int earlier = 0; earlier < frame; ++earlier)
            EXPECT_TRUE(Drawn(earlier)) << "frame " << earlier << " unfinished when frame " << frame << " was presented";
    }
    // No later present waits for the last frame, so it is finished here before its fence is
    // checked.
    glFinish();
    EXPECT_TRUE(Drawn(FRAMES - 1));
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
}

TEST_F(HeadlessPresentTest, DestroyingAContextWithAFrameInFlightKeepsTheCurrentContext)
{
    DrawAndPresent(1);
    // The second present waits for the first frame only, so this one may still be in flight when
    // its context goes.
    DrawAndPresent(1);
    // The fences belong to the first context and must go while it is still current.
    for (GLsync fence : m_Drawn)
        glDeleteSync(fence);
    m_Drawn.clear();
    EAGLContext* other = EAGLContext::InitWithAPI(kEAGLRenderingAPIOpenGLES3);
    ASSERT_TRUE(other);
    ASSERT_TRUE(EAGLContext::SetCurrentContext(other));
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    // A generated name becomes a buffer only once it is bound, and glIsBuffer is false before
    // that.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    ASSERT_TRUE(glIsBuffer(buffer));
    m_Context->Release(); // current nowhere now, so destroyed
    // Keeps TearDown from using the destroyed context.
    m_Context = 0;
    // The buffer is known only to the other context, so this fails if destroying the first one
    // left a different context, or none, current.
    EXPECT_TRUE(glIsBuffer(buffer)) << "the other context is no longer current";
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    glDeleteBuffers(1, &buffer);
    EAGLContext::SetCurrentContext(0);
    other->Release();
}
