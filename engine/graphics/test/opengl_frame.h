#ifndef GRAPHICS_TEST_OPENGL_FRAME_H
#define GRAPHICS_TEST_OPENGL_FRAME_H

// Runs a test body in the first frame of the application shell with a
// headless GL ES window open, and makes adapter contexts for it.

#include <functional>

#include "../../vwin/test/shell_harness.h"

#include "graphics/graphics.h"
#include "graphics/opengl/graphics_opengl_private.h"
#include "platform/window.h"

namespace graphicstest
{
    inline void InstallOpenGLOnce()
    {
        static bool installed = false;
        if (installed)
            return;
        GraphicsAdapterOpenGL();
        installed = dmGraphics::InstallAdapter(dmGraphics::ADAPTER_FAMILY_OPENGL);
    }

    inline void RunInFrame(std::function<void(dmPlatform::HWindow)> body)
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
        RunShell(HeadlessParams(2), {});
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
}

#endif
