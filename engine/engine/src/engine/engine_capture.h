#ifndef DM_ENGINE_CAPTURE_H
#define DM_ENGINE_CAPTURE_H

// Frame capture: with a directory set, one frame of the run is read back
// after it is drawn and written there as "frame-NNNN.png" (NNNN: the frame
// number). Main thread only.

#include <stdint.h>

namespace dmGraphics { struct GraphicsContext; }

namespace dmEngine
{
    // The frame that is captured: one second into a run at 60 Hz.
    const uint32_t CAPTURE_FRAME = 60;

    // Null or "" turns capturing off. The text is copied.
    void SetCaptureDirectory(const char* directory);
    const char* GetCaptureDirectory();

    // Reads the window's pixels and writes them to path as a PNG image,
    // top row first; false (and an error logged) when that fails.
    bool WriteFrameCapture(dmGraphics::GraphicsContext* context, uint32_t width, uint32_t height, const char* path);

    // Writes the capture of frame into the capture directory when one is
    // set and frame is the captured one.
    void CaptureFrame(dmGraphics::GraphicsContext* context, uint32_t frame);
}

#endif
