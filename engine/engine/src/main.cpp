// The program: the engine on the application shell, in a window when a
// display is there, headless otherwise. Its usage is PrintUsage below.

#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <avfaudio/avfaudio.h>

#include "dlib/configfile.h"
#include "dlib/log.h"
#include "dlib/sys.h"
#include "engine/engine.h"
#include "engine/engine_capture.h"
#include "engine/engine_clock.h"
#include "engine/engine_options.h"
#include "script/script.h"
#include "uikit/desktop_keys.h"
#include "uikit/shell_standin.h"
#include "vwin/vwin.h"

static const char USAGE_HEAD[] = "usage: quarrytide [options] [path/game.projectc]\n"
                                 "\n"
                                 "Runs the game whose project file is named last; without one the first of\n"
                                 "$DM_HOSTFS/game.projectc, $DM_HOSTFS/build/default/game.projectc and\n"
                                 "game.projectc in the resources folder. The window takes the project's\n"
                                 "display.width x display.height (scaled down to fit the desktop) and its\n"
                                 "project.title.\n"
                                 "\n"
                                 "options:\n";

static const char USAGE_ENVIRONMENT[] = "\n"
                                        "environment:\n"
                                        "  DM_HOSTFS           prefix of the project-file fall-backs\n"
                                        "  DM_QUIT_ON_ESC      1: the escape key ends the run\n"
                                        "  DM_SAVE_HOME        the folder of sys.get_save_file paths\n"
                                        "  VK_AVFAUDIO_WAV     write what the run mixes to this WAV file\n"
                                        "  VK_UIKIT_BACKEND    headless or desktop (default: desktop when DISPLAY is set)\n"
                                        "  VK_UIKIT_SCREEN     WIDTHxHEIGHT[@SCALE] screen in points, instead of the project's\n"
                                        "  VK_UIKIT_TICK_US    display refresh period in microseconds (0: back to back)\n"
                                        "  VK_UIKIT_FIXED_CLOCK  1: the game's clock advances one refresh period (1/60 s when\n"
                                        "                      ticking back to back) per frame, so that runs are exact\n";

static void PrintUsage()
{
    fputs(USAGE_HEAD, stdout);
    dmEngine::PrintOptions(stdout);
    fputs(USAGE_ENVIRONMENT, stdout);
}

// Creates the folder and its missing parents; false with errno set.
static bool MakeFolders(const char* path)
{
    std::string partial(path);
    for (size_t i = 1; i <= partial.size(); ++i)
    {
        if (i < partial.size() && partial[i] != '/')
            continue;
        const std::string prefix = partial.substr(0, i);
        struct stat st;
        if (stat(prefix.c_str(), &st) == 0)
        {
            if (!S_ISDIR(st.st_mode))
            {
                errno = ENOTDIR;
                return false;
            }
            continue;
        }
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Takes the program's own options out of argv and warns about options that
// nobody reads (a reboot may still pass them); returns the new count, -1
// when the usage was asked for, -2 when the capture folder cannot be made.
static int TakeProgramOptions(int argc, char** argv)
{
    int kept = 0;
    for (int i = 0; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (i > 0 && dmEngine::OptionValue(arg, dmEngine::OPTION_HELP))
            return -1;
        if (const char* folder = i > 0 ? dmEngine::OptionValue(arg, dmEngine::OPTION_CAPTURE_DIR) : 0)
        {
            if (!folder[0] || !MakeFolders(folder))
            {
                fprintf(stderr, "quarrytide: cannot create the capture folder '%s': %s\n", folder,
                        folder[0] ? strerror(errno) : "no folder named");
                return -2;
            }
            dmEngine::SetCaptureDirectory(folder);
            continue;
        }
        if (const char* text = i > 0 ? dmEngine::OptionValue(arg, dmEngine::OPTION_CAPTURE_FRAME) : 0)
        {
            char* end = 0;
            errno = 0;
            const unsigned long frame = strtoul(text, &end, 10);
            if (errno || end == text || *end || text[0] == '-' || frame > UINT32_MAX)
                fprintf(stderr, "quarrytide: %s needs a frame number, not '%s' (frame %u is captured)\n",
                        dmEngine::OPTIONS[dmEngine::OPTION_CAPTURE_FRAME].m_Name, text, dmEngine::GetCaptureFrame());
            else
                dmEngine::SetCaptureFrame((uint32_t)frame);
            continue;
        }
        if (i > 0 && strncmp(arg, "--", 2) == 0 && !dmEngine::IsOption(arg))
            fprintf(stderr, "quarrytide: unknown option '%s' (ignored); see quarrytide --help\n", arg);
        argv[kept++] = argv[i];
    }
    argv[kept] = 0;
    return kept;
}

// The stand-in's screen and title from the project the engine will load:
// display.width x display.height pixels at scale 2. The engine reports a
// project that cannot be loaded.
static void ScreenFromProject(int argc, char** argv, UIKitStandinParams* params, char* title, uint32_t title_size)
{
    char resources[1024];
    if (dmSys::GetResourcesPath(argc, argv, resources, sizeof(resources)) != dmSys::SYS_RESULT_OK)
        resources[0] = 0;
    char project[1024];
    HConfigFile config = 0;
    if (!dmEngine::GetProjectFile(argc, argv, resources, project, sizeof(project)) ||
        dmConfigFile::Load(project, argc, (const char**)argv, &config) != dmConfigFile::RESULT_OK)
        return;
    const float scale = 2.0f;
    const int32_t width = dmConfigFile::GetInt(config, "display.width", 960);
    const int32_t height = dmConfigFile::GetInt(config, "display.height", 640);
    if (width > 0 && height > 0)
    {
        params->m_ScreenWidth = width / scale;
        params->m_ScreenHeight = height / scale;
        params->m_ScreenScale = scale;
    }
    snprintf(title, title_size, "%s", dmConfigFile::GetString(config, "project.title", "TestTitle"));
    params->m_WindowTitle = title;
    dmConfigFile::Delete(config);
}

static_assert(UIKIT_DESKTOP_KEY_ESC == VWIN_KEY_ESC && UIKIT_DESKTOP_KEY_F1 == VWIN_KEY_F1 && UIKIT_DESKTOP_KEY_UP == VWIN_KEY_UP &&
                  UIKIT_DESKTOP_KEY_KP_0 == VWIN_KEY_KP_0 && UIKIT_DESKTOP_KEY_KP_DIVIDE == VWIN_KEY_KP_DIVIDE &&
                  UIKIT_DESKTOP_KEY_BACK == VWIN_KEY_BACK,
              "desktop keys numbered as the windowing core numbers them");

// The desktop window's keys reach the windowing core's key state, which
// the input bindings read every frame.
static void DesktopKey(int32_t key, bool pressed, void*)
{
    vwinInjectKey(key, pressed ? VWIN_PRESS : VWIN_RELEASE);
}

// The engine prints to the console only in debug mode: outside it, its
// lines reach standard error through this listener.
static void LogToStandardError(LogSeverity, const char*, const char* line)
{
    fputs(line, stderr);
}

// Every frame allocates and frees the same few megabytes (vertex uploads, the
// rasteriser's bins) in blocks below 1 MiB. glibc would hand that memory back
// to the kernel after each free and fault it in again, page by page, on the
// next frame: keep it. Blocks of 1 MiB and more come and go rarely (the
// software renderer makes a 1 MiB one every few thousand frames); in the heap
// each leaves a hole that smaller blocks split, so the next one extends the
// heap: they get mappings of their own.
static void KeepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    // Each further arena reserves 64 MiB of address space (128 MiB while it
    // is made); the engine's two dozen threads allocate little, mostly from
    // their thread caches, and share one.
    mallopt(M_ARENA_MAX, 1);
#endif
}

// Threads that ask for no stack size (the standard library's, the graphics
// driver's) reserve this much address space rather than the 8 MiB default.
static void SmallDefaultThreadStacks()
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return;
    if (pthread_attr_setstacksize(&attr, 2u << 20) == 0)
        pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

// Address space start-up maps beyond what is mapped when main begins: the
// software renderer's libraries, its threads (up to 32, one per core) and
// first frames, the Lua VM and the engine's tables; about 290 MiB in a
// window on 8 cores. The renderer does not survive an allocation that
// fails, so a limit that leaves less ends the run here.
static const uint64_t STARTUP_ADDRESS_SPACE_MIB = 352;

static uint64_t MappedBytes()
{
    FILE* statm = fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (statm)
    {
        if (fscanf(statm, "%llu", &pages) != 1)
            pages = 0;
        fclose(statm);
    }
    return (uint64_t)pages * (uint64_t)sysconf(_SC_PAGESIZE);
}

static bool StartupAddressSpaceAvailable()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    const uint64_t mapped = MappedBytes();
    const uint64_t left = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
    if (left >= STARTUP_ADDRESS_SPACE_MIB << 20)
        return true;
    fprintf(stderr, "quarrytide: the %llu MiB of address space that start-up takes could not be had (the limit leaves %llu MiB)\n",
            (unsigned long long)STARTUP_ADDRESS_SPACE_MIB, (unsigned long long)(left >> 20));
    return false;
}

int main(int argc, char** argv)
{
    if (!StartupAddressSpaceAvailable())
        return 1;
    KeepFreedMemoryForReuse();
    SmallDefaultThreadStacks();
    argc = TakeProgramOptions(argc, argv);
    if (argc == -2)
        return 1;
    if (argc < 0)
    {
        PrintUsage();
        return 0;
    }
    UIKitStandinParams params;
    UIKitStandinParamsInitialize(&params);
    const char* display = getenv("DISPLAY");
    if (display && display[0])
        params.m_Backend = UIKIT_BACKEND_DESKTOP;
    char title[256];
    ScreenFromProject(argc, argv, &params, title, sizeof(title));
    UIKitStandinParamsFromEnvironment(&params);
    UIKitStandinSetParams(&params);
    if (params.m_Backend == UIKIT_BACKEND_DESKTOP && !UIKitStandinBackendReady())
    {
        fprintf(stderr, "quarrytide: no window could open on this display; running headless\n");
        params.m_Backend = UIKIT_BACKEND_HEADLESS;
        UIKitStandinSetParams(&params);
    }
    if (params.m_Backend == UIKIT_BACKEND_DESKTOP)
        UIKitStandinSetDesktopKeyListener(DesktopKey, 0);
    // The fixed clock times the frames and the audio output alike, so that
    // the sound of a run lines up with its frames at any speed.
    if (params.m_FixedClock)
    {
        dmEngine::SetFrameClock(UIKitStandinClockUs);
        avf::SetRealtimeClock(UIKitStandinClockUs);
    }
    // A second stop signal stops a script stuck in its frame, so that the
    // run still ends in order.
    static const UIKitInterruptListener interrupt = {dmScript::InterruptScripts, dmScript::ResumeScripts};
    UIKitStandinSetInterruptListener(&interrupt);
    dmEngine::SetProgramLogListener(LogToStandardError);
    // A run that ends with the window (or SIGTERM, SIGINT) exits here; one
    // that the game ends exits inside the shell, with the same check of the
    // capture.
    const int code = engine_main(argc, argv);
    // The shell deleted the engine without the application's end, which
    // writes the log's last lines (those of the engine's deletion).
    dmEngineFinalize();
    return dmEngine::CaptureExitCode(code);
}
