// Frame capture to image files for tests and recordings. Main thread.

#define DLIB_LOG_DOMAIN "ENGINE"

#include "engine/engine_capture.h"

#include <string>
#include <vector>

#include <lodepng.h>

#include "dlib/log.h"
#include "dlib/dstrings.h"
#include "graphics/graphics.h"

namespace dmEngine
{
    // Saves one chosen frame of a run as a PNG and turns a missing capture into a failing exit
    // code. The setters store what to capture, CaptureFrame compares the number of a drawn frame
    // with it, and CaptureExitCode reads at the end what CaptureFrame recorded. All of them share
    // these file-wide variables, so a process has one capture setting at a time.
    static std::string g_CaptureDirectory;
    static uint32_t    g_CaptureFrame = DEFAULT_CAPTURE_FRAME;
    static bool        g_CaptureWritten = false;
    static uint32_t    g_FramesDrawn = 0;

    void SetCaptureDirectory(const char* directory)
    {
        g_CaptureDirectory = directory ? directory : "";
    }

    const char* GetCaptureDirectory()
    {
        // The pointer belongs to g_CaptureDirectory and holds until the next SetCaptureDirectory.
        return g_CaptureDirectory.empty() ? 0 : g_CaptureDirectory.c_str();
    }

    void SetCaptureFrame(uint32_t frame)
    {
        g_CaptureFrame = frame;
    }

    uint32_t GetCaptureFrame()
    {
        return g_CaptureFrame;
    }

    int CaptureExitCode(int code)
    {
        static bool reported = false;
        // A failure code of the run itself is passed through, so the 1 below is given just to a
        // run that otherwise succeeded.
        if (code != 0 || g_CaptureDirectory.empty() || g_CaptureWritten)
            return code;
        // A failed write has logged why.
        if (g_FramesDrawn <= g_CaptureFrame && !reported)
            dmLogError("The run ended after %u frames, before frame %u: no capture was written to %s", g_FramesDrawn,
                       g_CaptureFrame, g_CaptureDirectory.c_str());
        reported = true;
        return 1;
    }

    bool WriteFrameCapture(dmGraphics::HContext context, uint32_t width, uint32_t height, const char* path)
    {
        if (width == 0 || height == 0)
        {
            dmLogError("No frame to capture: the window is %ux%u", width, height);
            return false;
        }
        std::vector<uint8_t> bgra((size_t)width * height * 4);
        dmGraphics::ReadPixels(context, 0, 0, width, height, bgra.data(), (uint32_t)bgra.size());
        // The read-back is in BGRA order, top row first; PNG wants RGBA.
        for (size_t i = 0; i < bgra.size(); i += 4)
        {
            // Swaps blue and red in place; green and alpha already sit where PNG wants them.
            uint8_t blue = bgra[i];
            bgra[i] = bgra[i + 2];
            bgra[i + 2] = blue;
        }
        unsigned error = lodepng_encode32_file(path, bgra.data(), width, height);
        if (error)
        {
            dmLogError("Unable to write the frame capture '%s': %s", path, lodepng_error_text(error));
            return false;
        }
        return true;
    }

    void CaptureFrame(dmGraphics::HContext context, uint32_t frame)
    {
        // Counted before the early return, so that CaptureExitCode knows how far the run got:
        // after frame 59 this is 60, and 60 <= 60 means that frame 60 was not reached.
        g_FramesDrawn = frame + 1;
        const char* directory = GetCaptureDirectory();
        if (!directory || frame != g_CaptureFrame)
            return;
        char path[1024];
        dmSnPrintf(path, sizeof(path), "%s/frame-%04u.png", directory, frame);
        g_CaptureWritten = WriteFrameCapture(context, dmGraphics::GetWindowWidth(context), dmGraphics::GetWindowHeight(context), path);
        if (g_CaptureWritten)
            dmLogInfo("Frame capture written to %s", path);
    }
}
