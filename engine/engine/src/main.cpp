// The program: the engine on the application shell, in a window when a
// display is there, headless otherwise.
//
//   quarrytide [--capture-dir=DIR] [--config=section.key=value ...] [--verbose]
//              [--graphics-adapter=NAME] [path/game.projectc]
//
// --capture-dir=DIR writes frame 60 of the run to DIR/frame-0060.png.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/log.h"
#include "engine/engine.h"
#include "engine/engine_capture.h"
#include "uikit/shell_standin.h"

// Takes the program's own options out of argv; returns the new count.
static int TakeProgramOptions(int argc, char** argv)
{
    const char* capture = "--capture-dir=";
    int kept = 0;
    for (int i = 0; i < argc; ++i)
    {
        if (i > 0 && strncmp(argv[i], capture, strlen(capture)) == 0)
            dmEngine::SetCaptureDirectory(argv[i] + strlen(capture));
        else
            argv[kept++] = argv[i];
    }
    argv[kept] = 0;
    return kept;
}

// The engine prints to the console only in debug mode: outside it, its
// lines reach standard error through this listener.
static void LogToStandardError(LogSeverity, const char*, const char* line)
{
    fputs(line, stderr);
}

int main(int argc, char** argv)
{
    argc = TakeProgramOptions(argc, argv);
    UIKitStandinParams params;
    UIKitStandinParamsInitialize(&params);
    const char* display = getenv("DISPLAY");
    if (display && display[0])
        params.m_Backend = UIKIT_BACKEND_DESKTOP;
    UIKitStandinParamsFromEnvironment(&params);
    UIKitStandinSetParams(&params);
    if (params.m_Backend == UIKIT_BACKEND_DESKTOP && !UIKitStandinBackendReady())
    {
        fprintf(stderr, "quarrytide: no window could open on this display; running headless\n");
        params.m_Backend = UIKIT_BACKEND_HEADLESS;
        UIKitStandinSetParams(&params);
    }
    dmEngine::SetProgramLogListener(LogToStandardError);
    return engine_main(argc, argv);
}
