/*
 * Runs a test body once inside a shell run and gives it helpers to create a graphics context and
 * inspect GL buffers. RunInFrame replaces the shell's hooks, which open the window, install the
 * adapter, call the body and close the window. The body receives the window, passes it to
 * NewGLContext and can then read buffers back. The GL helpers need a current GL context, so they
 * belong inside the body.
 */
#ifndef OPENGL_TEST_HARNESS_H
#define OPENGL_TEST_HARNESS_H

// Runs a test body inside the first frame of the application shell with an
// open GL ES window (Mesa, headless), with the OpenGL ES adapter installed.

#include <gtest/gtest.h>

#include <functional>
#include <string.h>
#include <string>
#include <vector>

#include "../../vwin/test/shell_harness.h"

#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"
#include "platform/window.h"

namespace gltest
{
    inline void InstallOnce()
    {
        // Holds the result of the install, so a failed attempt is repeated by the next RunInFrame
        // while a successful one lasts for the whole process.
        static bool installed = false;
        if (installed)
            return;
        GraphicsAdapterOpenGL();
        installed = dmGraphics::InstallAdapter(dmGraphics::ADAPTER_FAMILY_NONE);
    }

    inline void RunInFrame(std::function<void(dmPlatform::HWindow)> body)
    {
        using namespace shelltest;
        Hooks& hooks = GetHooks();
        // Clears whatever hooks an earlier test left behind.
        hooks = Hooks();
        hooks.m_Open = [](Engine* e) {
            dmPlatform::HWindow window = dmPlatform::NewWindow();
            if (!window)
                return false;
            dmPlatform::WindowCreateParams params;
            dmPlatform::WindowCreateParamsInitialize(&params);
            params.m_GraphicsApi = dmPlatform::PLATFORM_GRAPHICS_API_OPENGLES;
            // Stored before the window is opened, so that the close hook can reach the handle
            // through the engine.
            e->m_Window = window;
            return dmPlatform::OpenWindow(window, params) == dmPlatform::PLATFORM_RESULT_OK;
        };
        hooks.m_Close = [](Engine* e) {
            dmPlatform::CloseWindow((dmPlatform::HWindow)e->m_Window);
            dmPlatform::DeleteWindow((dmPlatform::HWindow)e->m_Window);
        };
        // The body is captured by value because the hook stays in the shared Hooks after this
        // function returns.
        hooks.m_Frame = [body](Engine* e) {
            if (e->m_Frames != 1)
                return;
            InstallOnce();
            body((dmPlatform::HWindow)e->m_Window);
            Note("ran");
        };
        RunShell(HeadlessParams(2), {});
        // Fails the test if the body was never reached, for instance because the window did not
        // open; otherwise its checks would be skipped silently.
        EXPECT_NE(-1, Find("ran"));
    }

    // A single-threaded context (no job system) that verifies GL calls.
    inline dmGraphics::HContext NewGLContext(dmPlatform::HWindow window)
    {
        dmGraphics::ContextParams params;
        params.m_Window = window;
        params.m_Width = dmPlatform::GetWindowWidth(window);
        params.m_Height = dmPlatform::GetWindowHeight(window);
        params.m_Flags = dmGraphics::CONTEXT_PARAMS_FLAG_VERIFY_GRAPHICS_CALLS;
        return dmGraphics::NewContext(params);
    }

    // The bytes of a GL buffer object.
    inline std::vector<uint8_t> ReadGLBuffer(GLenum target, GLuint name, uint32_t size)
    {
        // The 0xEE fill makes bytes that were never read stand out from zeroed buffer contents.
        std::vector<uint8_t> bytes(size, 0xEE);
        glBindBuffer(target, name);
        const void* mapped = glMapBufferRange(target, 0, size, GL_MAP_READ_BIT);
        if (mapped)
            memcpy(bytes.data(), mapped, size);
        glUnmapBuffer(target);
        // Leaves the target unbound, so a buffer the caller had bound there must be bound again.
        glBindBuffer(target, 0);
        EXPECT_NE(nullptr, mapped);
        return bytes;
    }

    inline GLint GetBufferSize(GLenum target, GLuint name)
    {
        // Stays -1 when the query fails, as it does for name 0, so a failure differs from an empty
        // buffer.
        GLint size = -1;
        glBindBuffer(target, name);
        glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        glBindBuffer(target, 0);
        return size;
    }
}

#endif
