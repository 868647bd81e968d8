#ifndef GRAPHICS_TEST_OPENGL_FRAME_H
#define GRAPHICS_TEST_OPENGL_FRAME_H

// Runs a test body in the first frame of the application shell with a
// headless GL ES window open (Mesa), installs the OpenGL ES adapter, makes
// adapter contexts for it and reads GL objects back.

#include <gtest/gtest.h>

#include <functional>
#include <string.h>
#include <string>
#include <vector>

#include "stdio_capture.h"
#include "shell_harness.h"

#include "dlib/dlib.h"
#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"
#include "graphics/opengl/graphics_opengl_private.h"
#include "graphics_test_util.h"
#include "platform/window.h"

namespace graphicstest
{
    // What the log said while the adapter was installed.
    inline std::string& InstallLog()
    {
        static std::string text;
        return text;
    }

    inline void InstallOpenGLOnce()
    {
        static bool installed = false;
        if (installed)
            return;
        GraphicsAdapterOpenGL();
        // Frames run in debug mode from the first install on: the log also
        // goes to the console, and the debug-only reload paths (GUI scenes,
        // tile grids) are live for the scenes drawn in them. The install's
        // output is read from the console, the driver's own lines with it;
        // moving the log file here made LeakSanitizer's exit scan fault on
        // a driver thread-local block in the GUI tests.
        dLib::SetDebugMode(true);
        StdioCapture log;
        installed = dmGraphics::InstallAdapter(dmGraphics::ADAPTER_FAMILY_OPENGL);
        InstallLog() = log.Text();
    }

    // width, height: the window's size, 0 for the platform's default.
    inline void RunInFrame(std::function<void(dmPlatform::HWindow)> body, uint32_t width = 0, uint32_t height = 0)
    {
        using namespace shelltest;
        Hooks& hooks = GetHooks();
        hooks = Hooks();
        hooks.m_Open = [](Engine* e) {
            dmPlatform::HWindow window = dmPlatform::NewWindow();
            if (!window)
                return false;
            dmPlatform::WindowCreateParams params;
            dmPlatform::WindowCreateParamsInitialize(&params);
            params.m_GraphicsApi = dmPlatform::PLATFORM_GRAPHICS_API_OPENGLES;
            e->m_Window = window;
            return dmPlatform::OpenWindow(window, params) == dmPlatform::PLATFORM_RESULT_OK;
        };
        hooks.m_Close = [](Engine* e) {
            dmPlatform::CloseWindow((dmPlatform::HWindow)e->m_Window);
            dmPlatform::DeleteWindow((dmPlatform::HWindow)e->m_Window);
        };
        hooks.m_Frame = [body](Engine* e) {
            if (e->m_Frames != 1)
                return;
            InstallOpenGLOnce();
            body((dmPlatform::HWindow)e->m_Window);
            Note("ran");
        };
        UIKitStandinParams params = HeadlessParams(2);
        if (width && height)
        {
            // The window fills the screen: pixels at scale 2.
            params.m_ScreenWidth = width / params.m_ScreenScale;
            params.m_ScreenHeight = height / params.m_ScreenScale;
        }
        RunShell(params, {});
        EXPECT_NE(-1, Find("ran"));
    }

    // Without a job context every upload and deletion runs at once.
    inline dmGraphics::HContext NewGLContext(dmPlatform::HWindow window, JobContext* jobs = 0,
                                             uint8_t flags = dmGraphics::CONTEXT_PARAMS_FLAG_VERIFY_GRAPHICS_CALLS)
    {
        dmGraphics::ContextParams params;
        params.m_Window = window;
        params.m_JobContext = jobs;
        params.m_Width = dmPlatform::GetWindowWidth(window);
        params.m_Height = dmPlatform::GetWindowHeight(window);
        params.m_Flags = flags;
        return dmGraphics::NewContext(params);
    }

    // GL names held in the adapter's handle table.
    inline uint32_t LiveGLHandles(dmGraphics::HContext context)
    {
        dmGraphics::OpenGLContext* gl = (dmGraphics::OpenGLContext*)context;
        uint32_t live = 0;
        for (uint32_t i = 0; i < gl->m_GLHandles.Size(); ++i)
            live += gl->m_GLHandles[i] != 0;
        return live;
    }

    inline GLint BoundFramebuffer()
    {
        GLint name = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
        return name;
    }

    // The bytes of a GL buffer object.
    inline std::vector<uint8_t> ReadGLBuffer(GLenum target, GLuint name, uint32_t size)
    {
        std::vector<uint8_t> bytes(size, 0xEE);
        glBindBuffer(target, name);
        const void* mapped = glMapBufferRange(target, 0, size, GL_MAP_READ_BIT);
        if (mapped)
            memcpy(bytes.data(), mapped, size);
        glUnmapBuffer(target);
        glBindBuffer(target, 0);
        EXPECT_NE(nullptr, mapped);
        return bytes;
    }

    inline GLint GetBufferSize(GLenum target, GLuint name)
    {
        GLint size = -1;
        glBindBuffer(target, name);
        glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        glBindBuffer(target, 0);
        return size;
    }

    // The GL name of a texture's first handle, 0 without one.
    inline GLuint TextureGLName(dmGraphics::HTexture texture)
    {
        void* native = 0;
        if (dmGraphics::g_functions.m_GetTextureHandle(texture, &native) != dmGraphics::HANDLE_RESULT_OK || !native)
            return 0;
        return *(GLuint*)native;
    }

    // A texture's level 0 (or one cube face) as RGBA bytes, read through a
    // framebuffer of its own; float formats are read as floats and scaled
    // to bytes.
    inline std::vector<uint8_t> ReadTexture(GLuint name, uint32_t width, uint32_t height, bool is_float = false,
                                            GLenum target = GL_TEXTURE_2D)
    {
        std::vector<uint8_t> pixels(width * height * 4, 0xEE);
        GLint previous = BoundFramebuffer();
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, name, 0);
        EXPECT_EQ((GLenum)GL_FRAMEBUFFER_COMPLETE, glCheckFramebufferStatus(GL_FRAMEBUFFER));
        if (is_float)
        {
            std::vector<float> values(width * height * 4);
            glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, values.data());
            for (size_t i = 0; i < values.size(); ++i)
                pixels[i] = (uint8_t)(values[i] * 255.0f + 0.5f);
        }
        else
        {
            glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        }
        glBindFramebuffer(GL_FRAMEBUFFER, previous);
        glDeleteFramebuffers(1, &framebuffer);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        return pixels;
    }

    inline std::vector<uint8_t> ReadTexture(dmGraphics::HTexture texture, uint32_t width, uint32_t height, bool is_float = false,
                                            GLenum target = GL_TEXTURE_2D)
    {
        return ReadTexture(TextureGLName(texture), width, height, is_float, target);
    }

    // Render-target parameters: colour attachments and a packed depth and
    // stencil of one size, with nearest filtering.
    inline void SetColor(dmGraphics::RenderTargetCreationParams& p, uint32_t i, dmGraphics::TextureFormat format, uint16_t width, uint16_t height)
    {
        p.m_ColorBufferCreationParams[i].m_Width = width;
        p.m_ColorBufferCreationParams[i].m_Height = height;
        p.m_ColorBufferParams[i].m_Format = format;
        p.m_ColorBufferParams[i].m_Width = width;
        p.m_ColorBufferParams[i].m_Height = height;
        p.m_ColorBufferParams[i].m_MinFilter = dmGraphics::TEXTURE_FILTER_NEAREST;
        p.m_ColorBufferParams[i].m_MagFilter = dmGraphics::TEXTURE_FILTER_NEAREST;
    }

    inline void SetDepthStencil(dmGraphics::RenderTargetCreationParams& p, uint16_t width, uint16_t height)
    {
        p.m_DepthBufferCreationParams.m_Width = width;
        p.m_DepthBufferCreationParams.m_Height = height;
        p.m_DepthBufferParams.m_Format = dmGraphics::TEXTURE_FORMAT_DEPTH;
        p.m_DepthBufferParams.m_Width = width;
        p.m_DepthBufferParams.m_Height = height;
        p.m_StencilBufferCreationParams = p.m_DepthBufferCreationParams;
        p.m_StencilBufferParams = p.m_DepthBufferParams;
        p.m_StencilBufferParams.m_Format = dmGraphics::TEXTURE_FORMAT_STENCIL;
    }

    inline dmGraphics::RenderTargetCreationParams ColorTarget(dmGraphics::TextureFormat format, uint16_t width, uint16_t height, uint32_t samples = 1)
    {
        dmGraphics::RenderTargetCreationParams p;
        SetColor(p, 0, format, width, height);
        SetDepthStencil(p, width, height);
        p.m_SampleCount = samples;
        return p;
    }

    inline void BindTarget(dmGraphics::HContext context, dmGraphics::HRenderTarget target, uint32_t transient = 0, uint32_t face = 0)
    {
        dmGraphics::RenderTargetBindingParams binding;
        binding.m_TransientBufferTypes = transient;
        binding.m_Face = face;
        dmGraphics::SetRenderTarget(context, target, binding);
    }
}

#endif
