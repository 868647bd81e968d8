#ifndef DM_FUZZ_GL_HOST_H
#define DM_FUZZ_GL_HOST_H

// A fuzz run inside the first frame of the application shell, headless on
// Mesa: the shell opens a GL ES window and the OpenGL ES adapter is
// installed, then libFuzzer's driver runs every input in that frame. The
// target defines main as
//     int main(int argc, char** argv) { return FuzzRunWithGL(argc, argv, Setup, Input); }
// Setup runs once before the first input and makes the graphics context
// (FuzzNewGraphics) and whatever else outlives the inputs. Its allocations
// are never taken for leaks: some are held only from Lua memory, which the
// leak check does not scan.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <sanitizer/lsan_interface.h>

#include "graphics/graphics.h"
#include "platform/window.h"
#include "uikit/shell_standin.h"
#include "vwin/vwin.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

typedef int (*FuzzInput)(const uint8_t* data, size_t size);
typedef bool (*FuzzSetup)();

struct FuzzGLHost
{
    int                  m_Argc;
    char**               m_Argv;
    FuzzSetup            m_Setup;
    FuzzInput            m_Input;
    dmPlatform::HWindow  m_Window;
    int                  m_Result;
};

inline FuzzGLHost& FuzzHost()
{
    static FuzzGLHost host = {};
    return host;
}

inline dmPlatform::HWindow FuzzWindow()
{
    return FuzzHost().m_Window;
}

// A graphics context over the host's window.
inline dmGraphics::HContext FuzzNewGraphics()
{
    dmGraphics::ContextParams params;
    params.m_Window = FuzzWindow();
    params.m_Width = dmPlatform::GetWindowWidth(FuzzWindow());
    params.m_Height = dmPlatform::GetWindowHeight(FuzzWindow());
    return dmGraphics::NewContext(params);
}

inline void* FuzzHostCreate(int, char**)
{
    FuzzGLHost& host = FuzzHost();
    host.m_Window = dmPlatform::NewWindow();
    dmPlatform::WindowCreateParams params;
    dmPlatform::WindowCreateParamsInitialize(&params);
    params.m_GraphicsApi = dmPlatform::PLATFORM_GRAPHICS_API_OPENGLES;
    if (!host.m_Window || dmPlatform::OpenWindow(host.m_Window, params) != dmPlatform::PLATFORM_RESULT_OK)
    {
        fprintf(stderr, "fuzz host: no GL ES window\n");
        return 0;
    }
    return &host;
}

inline void FuzzHostDestroy(void*)
{
    FuzzGLHost& host = FuzzHost();
    dmPlatform::CloseWindow(host.m_Window);
    dmPlatform::DeleteWindow(host.m_Window);
}

// The driver ends the process when the run is over.
inline int FuzzHostUpdate(void*)
{
    FuzzGLHost& host = FuzzHost();
    GraphicsAdapterOpenGL();
    if (!dmGraphics::InstallAdapter(dmGraphics::ADAPTER_FAMILY_OPENGL))
    {
        fprintf(stderr, "fuzz host: no OpenGL ES adapter\n");
        return -1;
    }
    __lsan_disable();
    const bool ready = host.m_Setup();
    __lsan_enable();
    if (!ready)
    {
        fprintf(stderr, "fuzz host: setup failed\n");
        return -1;
    }
    host.m_Result = LLVMFuzzerRunDriver(&host.m_Argc, &host.m_Argv, host.m_Input);
    return -1;
}

inline void FuzzHostResult(void*, int* run_action, int* exit_code, int* argc, char*** argv)
{
    if (run_action)
        *run_action = -1;
    if (exit_code)
        *exit_code = FuzzHost().m_Result;
    if (argc)
        *argc = 0;
    if (argv)
        *argv = 0;
}

inline void FuzzHostApp(void*) {}

inline int FuzzRunWithGL(int argc, char** argv, FuzzSetup setup, FuzzInput input)
{
    FuzzGLHost& host = FuzzHost();
    host.m_Setup = setup;
    host.m_Argc = argc;
    host.m_Argv = argv;
    host.m_Input = input;
    host.m_Result = 1;
    UIKitStandinParams params;
    UIKitStandinParamsInitialize(&params);
    params.m_TickIntervalUs = 0;
    params.m_MaxTicks = 2;
    UIKitStandinSetParams(&params);
    vwinAppBootstrap(argc, argv, 0, FuzzHostApp, FuzzHostApp, FuzzHostCreate, FuzzHostDestroy, FuzzHostUpdate, FuzzHostResult);
    return host.m_Result;
}

#endif
