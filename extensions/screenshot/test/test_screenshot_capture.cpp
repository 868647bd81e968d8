// The read-back into RGBA over a frame buffer held in memory: row order,
// channel order, the parts outside the frame and the size checks; the PNG
// and JPEG files decoded again.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>
#include <lodepng.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "captured_log.h"
#include "screenshot.h"

namespace
{
    // A 4 x 3 frame buffer, GL rows from the bottom; pixel (x, y) is BGRA
    // (x, y, 100, 255) with the marker bytes in blue and green.
    const uint32_t FB_W = 4, FB_H = 3;

    int g_Reads = 0;

    void ReadFrame(void*, int32_t x, int32_t y, uint32_t w, uint32_t h, uint8_t* bgra, uint32_t size)
    {
        ++g_Reads;
        ASSERT_GE(x, 0);
        ASSERT_GE(y, 0);
        ASSERT_LE(x + w, FB_W);
        ASSERT_LE(y + h, FB_H);
        ASSERT_GE(size, w * h * 4);
        // Top row first, as the graphics read-back delivers it.
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c)
            {
                uint8_t* p = bgra + (r * w + c) * 4;
                p[0] = (uint8_t)(x + c);
                p[1] = (uint8_t)(y + h - 1 - r);
                p[2] = 100;
                p[3] = 255;
            }
    }

    // RGBA of output pixel (column, row from the top) of a capture at rect.
    std::vector<uint8_t> Expected(const dmScreenshot::Rect& rect, int64_t column, int64_t row)
    {
        const int64_t x = rect.m_X + column, y = rect.m_Y + rect.m_Height - 1 - row;
        if (x < 0 || y < 0 || x >= FB_W || y >= FB_H)
            return {0, 0, 0, 0};
        return {100, (uint8_t)y, (uint8_t)x, 255};
    }
}

TEST(ScreenshotCapture, RowsChannelsAndPixelsOutsideTheFrame)
{
    const dmScreenshot::Rect rects[] = {
        {0, 0, 4, 3},   // the whole frame
        {1, 1, 2, 1},   // inside
        {-2, -1, 8, 5}, // around it
        {3, 2, 3, 3},   // over the top right corner
        {10, 10, 2, 2}, // beside it: all 0, nothing read
    };
    for (const dmScreenshot::Rect& rect : rects)
    {
        std::vector<uint8_t> rgba(7, 0xcd);
        g_Reads = 0;
        ASSERT_TRUE(dmScreenshot::ReadRgba(rect, FB_W, FB_H, ReadFrame, 0, &rgba));
        ASSERT_EQ((size_t)(rect.m_Width * rect.m_Height * 4), rgba.size());
        EXPECT_EQ(rect.m_X >= 10 ? 0 : 1, g_Reads);
        for (int64_t row = 0; row < rect.m_Height; ++row)
            for (int64_t column = 0; column < rect.m_Width; ++column)
            {
                const uint8_t* p = &rgba[(size_t)(row * rect.m_Width + column) * 4];
                EXPECT_EQ(Expected(rect, column, row), std::vector<uint8_t>(p, p + 4))
                    << rect.m_X << "," << rect.m_Y << " " << column << "," << row;
            }
    }
}

TEST(ScreenshotCapture, SizesThatCannotBeRead)
{
    const dmScreenshot::Rect rects[] = {
        {0, 0, 0, 3},
        {0, 0, 4, -1},
        {0, 0, 65536, 65536},          // 16 GiB: no 32-bit read-back
        {0, 0, 4294967297LL, 1},       // wider than 32 bits
    };
    for (const dmScreenshot::Rect& rect : rects)
    {
        CapturedLog log;
        std::vector<uint8_t> rgba;
        g_Reads = 0;
        EXPECT_FALSE(dmScreenshot::ReadRgba(rect, FB_W, FB_H, ReadFrame, 0, &rgba)) << rect.m_Width;
        EXPECT_EQ(0, g_Reads);
        EXPECT_EQ(1, log.Count("ERROR:SCREENSHOT: Screenshot")) << log.Text();
    }
}

TEST(ScreenshotCapture, FilesDecodeToThePixels)
{
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(dmScreenshot::ReadRgba({0, 0, 4, 3}, FB_W, FB_H, ReadFrame, 0, &rgba));
    std::string png;
    ASSERT_TRUE(dmScreenshot::EncodePng(rgba, 4, 3, &png));
    unsigned char* decoded = 0;
    unsigned w = 0, h = 0;
    ASSERT_EQ(0u, lodepng_decode32(&decoded, &w, &h, (const unsigned char*)png.data(), png.size()));
    EXPECT_EQ(4u, w);
    EXPECT_EQ(3u, h);
    EXPECT_EQ(0, memcmp(decoded, rgba.data(), rgba.size()));
    free(decoded);

    // A flat colour survives JPEG within a few levels.
    std::vector<uint8_t> flat(16 * 8 * 4);
    for (size_t i = 0; i < flat.size(); i += 4)
    {
        flat[i] = 200;
        flat[i + 1] = 40;
        flat[i + 2] = 90;
        flat[i + 3] = 255;
    }
    std::string jpeg;
    ASSERT_TRUE(dmScreenshot::EncodeJpeg(flat, 16, 8, 90, &jpeg));
    int jw = 0, jh = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory((const unsigned char*)jpeg.data(), (int)jpeg.size(), &jw, &jh, &channels, 3);
    ASSERT_NE(nullptr, pixels);
    EXPECT_EQ(16, jw);
    EXPECT_EQ(8, jh);
    EXPECT_NEAR(200, pixels[0], 4);
    EXPECT_NEAR(40, pixels[1], 4);
    EXPECT_NEAR(90, pixels[2], 4);
    stbi_image_free(pixels);

    // Sides above 16 bits are refused before any encoding.
    CapturedLog log;
    std::vector<uint8_t> wide((size_t)65536 * 4);
    EXPECT_FALSE(dmScreenshot::EncodeJpeg(wide, 65536, 1, 80, &jpeg));
    EXPECT_EQ(1, log.Count("JPEG sides must be at most 65535 (got 65536x1)"));
}
