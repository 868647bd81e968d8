// Read-back of a frame-buffer rectangle into RGBA rows, and its PNG and
// JPEG files.
#include <string.h>

#include <lodepng.h>

#include <stb_image_write.h>

#include "dlib/log.h"

#include "screenshot.h"

// Turns a rectangle of the frame buffer into top-down RGBA bytes and packs such bytes into PNG or
// JPEG. ReadRgba checks the size, fetches the part inside the frame through the caller's read
// function, places it in a zeroed block and swaps red and blue. EncodePng and EncodeJpeg take that
// block with its width and height and put the file into a string. The functions share no state; a
// failure is logged and returned as false.
#define LOG_DOMAIN "SCREENSHOT"

namespace dmScreenshot
{
    // rect counts y from the bottom, as GL does, and may lie partly or wholly outside the frame.
    // When the size is refused, rgba keeps its old content and read is not called.
    bool ReadRgba(const Rect& rect, uint32_t fb_width, uint32_t fb_height, ReadFn read, void* user_data,
                  std::vector<uint8_t>* rgba)
    {
        if (rect.m_Width <= 0 || rect.m_Height <= 0)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Screenshot size must be above 0 (got %lldx%lld)",
                        (long long)rect.m_Width, (long long)rect.m_Height);
            return false;
        }
        // One read-back takes a 32-bit byte count.
        const uint64_t size = (uint64_t)rect.m_Width * (uint64_t)rect.m_Height * 4;
        if (rect.m_Width > UINT32_MAX || rect.m_Height > UINT32_MAX || size > UINT32_MAX)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Screenshot of %lldx%lld pixels is too large",
                        (long long)rect.m_Width, (long long)rect.m_Height);
            return false;
        }
        rgba->assign((size_t)size, 0);
        // Only the part inside the frame buffer is read; the rest stays 0.
        const int64_t x0 = rect.m_X > 0 ? rect.m_X : 0;
        const int64_t y0 = rect.m_Y > 0 ? rect.m_Y : 0;
        // The ends are exclusive. With x = -2, width 8 and a frame 4 wide, x0 is 0 and x1 is 4;
        // with x = 10, x1 is cut to 4, below x0, so nothing is read.
        const int64_t x1 = rect.m_X + rect.m_Width < (int64_t)fb_width ? rect.m_X + rect.m_Width : fb_width;
        const int64_t y1 = rect.m_Y + rect.m_Height < (int64_t)fb_height ? rect.m_Y + rect.m_Height : fb_height;
        if (x0 < x1 && y0 < y1)
        {
            const uint32_t w = (uint32_t)(x1 - x0), h = (uint32_t)(y1 - y0);
            std::vector<uint8_t> part((size_t)w * h * 4);
            read(user_data, (int32_t)x0, (int32_t)y0, w, h, part.data(), (uint32_t)part.size());
            // Row t of the part (from the top) is GL row y1 - 1 - t.
            const size_t row_bytes = (size_t)rect.m_Width * 4;
            for (uint32_t t = 0; t < h; ++t)
            {
                // Requested rows above the frame stay 0 and push the part down: for y = -1, height
                // 5 and a frame 3 high, y1 is 3 and the first part row lands in output row -1 + 5
                // - 3 = 1.
                const int64_t out_row = rect.m_Y + rect.m_Height - y1 + t;
                memcpy(rgba->data() + (size_t)out_row * row_bytes + (size_t)(x0 - rect.m_X) * 4,
                       part.data() + (size_t)t * w * 4, (size_t)w * 4);
            }
        }
        for (size_t i = 0; i < rgba->size(); i += 4)
        {
            // read delivers BGRA, so bytes 0 and 2 trade places; green and alpha stay.
            uint8_t blue = (*rgba)[i];
            (*rgba)[i] = (*rgba)[i + 2];
            (*rgba)[i + 2] = blue;
        }
        return true;
    }

    bool EncodePng(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, std::string* out)
    {
        unsigned char* png = 0;
        size_t size = 0;
        const unsigned error = lodepng_encode_memory(&png, &size, rgba.data(), width, height, LCT_RGBA, 8);
        if (!error)
            out->assign((const char*)png, size);
        free(png);
        if (error)
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "fpng_encode_image_to_memory failed");
        return !error;
    }

    namespace
    {
        void AppendBytes(void* context, void* data, int size)
        {
            ((std::string*)context)->append((const char*)data, (size_t)size);
        }
    }

    bool EncodeJpeg(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, uint8_t quality,
                    std::string* out)
    {
        const uint32_t MAX_JPEG_SIDE = 65535;
        if (width > MAX_JPEG_SIDE || height > MAX_JPEG_SIDE)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "JPEG sides must be at most 65535 (got %ux%u)", width, height);
            return false;
        }
        // Alpha is dropped: pixel p moves from offset p * 4 to p * 3, so pixel 2 goes from byte 8
        // to byte 6.
        std::vector<uint8_t> rgb((size_t)width * height * 3);
        for (size_t p = 0, n = (size_t)width * height; p < n; ++p)
            memcpy(&rgb[p * 3], &rgba[p * 4], 3);
        // AppendBytes adds to the string and may be called several times for one file, so old
        // content has to go first.
        out->clear();
        const int ok = stbi_write_jpg_to_func(AppendBytes, out, (int)width, (int)height, 3, rgb.data(), quality);
        if (!ok || out->empty())
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "TooJpeg::writeJpeg failed");
            return false;
        }
        return true;
    }
}
