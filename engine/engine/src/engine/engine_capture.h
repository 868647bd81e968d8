#ifndef DM_ENGINE_CAPTURE_H
#define DM_ENGINE_CAPTURE_H

// Frame capture: with a directory set, one frame of the run (frame 60, one
// second into a run at 60 Hz, unless set) is read back after it is drawn and
// written there as "frame-NNNN.png" (NNNN: the frame number). Main thread only.

#include <stdint.h>

namespace dmGraphics { struct GraphicsContext; }

namespace dmEngine
{
    const uint32_t DEFAULT_CAPTURE_FRAME = 60;

    // Null or "" turns capturing off. The text is copied.
    void SetCaptureDirectory(const char* directory);
    const char* GetCaptureDirectory();
    void SetCaptureFrame(uint32_t frame);
    uint32_t GetCaptureFrame();
    // The exit code of a run that ends with code: 1 when a capture was asked
    // for and not written (a run that ended before its frame says so, once).
    int CaptureExitCode(int code);

    // Reads the window's pixels and writes them to path as a PNG image,
    // top row first; false (and an error logged) when that fails.
    bool WriteFrameCapture(dmGraphics::GraphicsContext* context, uint32_t width, uint32_t height, const char* path);

    // Writes the capture of frame into the capture directory when one is
    // set and frame is the captured one.
    void CaptureFrame(dmGraphics::GraphicsContext* context, uint32_t frame);
}

#endif
