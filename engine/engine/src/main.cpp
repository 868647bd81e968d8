// The program: the engine on the application shell, in a window when a
// display is there, headless otherwise.
//
//   quarrytide [--config=section.key=value ...] [--verbose] [--graphics-adapter=NAME] [path/game.projectc]

#include <stdio.h>
#include <stdlib.h>

#include "dlib/log.h"
#include "engine/engine.h"
#include "uikit/shell_standin.h"

int main(int argc, char** argv)
{
    // The engine prints to the console only in debug mode: the log file
    // is standard error until the project names another.
    dmLog::SetLogFile("/dev/stderr");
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
    return engine_main(argc, argv);
}
