#ifndef SCREENSHOT_H
#define SCREENSHOT_H

// Frame-buffer reading and image encoding for the screenshot module. Main thread.

#include <stdint.h>

#include <string>
#include <vector>

#include "graphics/graphics.h"

struct lua_State;

namespace dmScreenshot
{
    enum Format
    {
        FORMAT_PNG    = 0,
        FORMAT_BUFFER = 1,
        FORMAT_PIXELS = 2,
        FORMAT_JPEG   = 3,
    };

    // A rectangle of the frame buffer, GL style: x, y from the lower left.
    struct Rect
    {
        int64_t m_X, m_Y, m_Width, m_Height;
    };

    // The read-back: BGRA rows from the top (dmGraphics::ReadPixels).
    typedef void (*ReadFn)(void* user_data, int32_t x, int32_t y, uint32_t width, uint32_t height, uint8_t* bgra,
                           uint32_t size);

    // Reads the rectangle as RGBA rows from the top; pixels outside the
    // fb_width x fb_height frame buffer are 0. False, with a line logged,
    // when the rectangle is empty or too large for one read-back.
    bool ReadRgba(const Rect& rect, uint32_t fb_width, uint32_t fb_height, ReadFn read, void* user_data,
                  std::vector<uint8_t>* rgba);

    // PNG (LodePNG) and JPEG (stb_image_write, of the RGB triples) of RGBA
    // rows; false with the failure line logged.
    bool EncodePng(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, std::string* out);
    bool EncodeJpeg(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, uint8_t quality,
                    std::string* out);

    // Captures the rectangle of the context's frame buffer in the format and
    // pushes data, width and height (three nils on failure).
    void PushCapture(lua_State* L, dmGraphics::HContext context, const Rect& rect, Format format, uint8_t quality);

    void OpenModule(lua_State* L);
}

#endif
