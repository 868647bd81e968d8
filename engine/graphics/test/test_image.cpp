// Image decoding of files written by an outside tool: PNGs and Radiance
// HDR files are produced by a Python script (zlib and struct only), then
// decoded with and without premultiplication and vertical flip.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "captured_log.h"
#include "temp_path.h"
#include "graphics_test_util.h"
#include "image/image.h"

using namespace graphicstest;

namespace
{
    // Holds one encoded image file in memory, whether a script wrote it or a helper below built
    // it, so each test hands the decoder a pointer and a length.
    typedef std::vector<uint8_t> Bytes;

    // Writes a 3x2 image with the given PNG colour type (0 grey, 2 RGB,
    // 4 grey-alpha, 6 RGBA); channel c of pixel (x, y) is
    // (x * 70 + y * 100 + c * 40 + 10) & 255, and alpha is 255 - x * 100.
    const char* const PNG_SCRIPT = R"PY(
import struct, sys, zlib
color_type, path = int(sys.argv[1]), sys.argv[2]
channels = {0: 1, 2: 3, 4: 2, 6: 4}[color_type]
w, h = 3, 2
raw = b''
for y in range(h):
    raw += b'\x00'
    for x in range(w):
        px = [(x * 70 + y * 100 + c * 40 + 10) & 255 for c in range(channels)]
        if color_type in (4, 6):
            px[-1] = 255 - x * 100
        raw += bytes(px)
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, color_type, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(path, 'wb').write(png)
)PY";

    // A 256x256 RGBA PNG: pixel (x, y) is (x, 255 - x, x ^ 90, y), so every
    // colour value meets every alpha.
    const char* const PAIRS_SCRIPT = R"PY(
import struct, sys, zlib
raw = b''.join(b'\x00' + b''.join(bytes([x, 255 - x, x ^ 90, y]) for x in range(256)) for y in range(256))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 256, 256, 8, 6, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)PY";

    // A 2x2 Radiance file (flat RGBE, rows top to bottom): top row 1.0 and
    // 0.5 in red, bottom row 2.0 in green and 0.25 in blue. With an
    // argument "huge" the header claims 20000 x 20000 and no pixels follow.
    const char* const HDR_SCRIPT = R"PY(
import sys
path, huge = sys.argv[1], len(sys.argv) > 2
if huge:
    open(path, 'wb').write(b'#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 20000\n')
    sys.exit(0)
pixels = bytes([128, 0, 0, 129,  128, 0, 0, 128,   0, 128, 0, 130,  0, 0, 128, 127])
open(path, 'wb').write(b'#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n' + pixels)
)PY";

    // Writes a 40x30 palette GIF with PIL: pixel (x, y) is palette entry
    // (x * 7 + y * 13) % 200, whose red is that index. With an argument
    // "transparent" entry 0 is transparent (a graphic control extension).
    const char* const GIF_SCRIPT = R"PY(
import sys
from PIL import Image
path, transparent = sys.argv[1], len(sys.argv) > 2
im = Image.new('P', (40, 30))
im.putpalette([v for i in range(256) for v in (i, 255 - i, 7)])
im.putdata([(x * 7 + y * 13) % 200 for y in range(30) for x in range(40)])
if transparent:
    im.save(path, 'GIF', transparency=0)
else:
    im.save(path, 'GIF')
)PY";

    // Saves the script as gen.py in a new temporary folder, runs it, and returns what it wrote to
    // out.bin. An empty result means that the folder could not be made or that no output appeared,
    // so a test that needs data has to check for it first.
    Bytes RunPython(const char* script, const std::string& args)
    {
        const std::string dir = MakeTempFolder("vk_image_test");
        if (dir.empty())
            return Bytes();
        std::string script_path = std::string(dir) + "/gen.py", out_path = std::string(dir) + "/out.bin";
        FILE* f = fopen(script_path.c_str(), "wb");
        fputs(script, f);
        fclose(f);
        // 2>&1 sends a Python traceback to standard output, next to the test's own messages.
        std::string command = "/usr/bin/python3 " + script_path + " " + args + " 2>&1";
        // 4 is the length of "$OUT"; "2 $OUT" becomes "2 <folder>/out.bin". The arguments must
        // contain the marker, since replace() throws when find() returns npos.
        command.replace(command.find("$OUT"), 4, out_path);
        int status = system(command.c_str());
        // A non-fatal check, because the fatal ASSERT form cannot be used in a function that
        // returns a value, and because the cleanup below still has to run.
        EXPECT_EQ(0, status) << command;
        Bytes bytes;
        f = fopen(out_path.c_str(), "rb");
        if (f)
        {
            // An int and not a byte, so that a data byte of 0xFF stays distinct from EOF.
            int c;
            while ((c = fgetc(f)) != EOF)
                bytes.push_back((uint8_t)c);
            fclose(f);
        }
        // Both files go before the folder, since rmdir() refuses a folder that still has entries.
        unlink(out_path.c_str());
        unlink(script_path.c_str());
        rmdir(dir.c_str());
        return bytes;
    }

    // The script's channel table knows 0, 2, 4 and 6; another colour type ends it with an error,
    // which RunPython reports as a failed status.
    Bytes Png(int color_type)
    {
        return RunPython(PNG_SCRIPT, std::to_string(color_type) + " $OUT");
    }

    // Recomputes in C++ what the script stored, so decoded pixels are checked against a formula
    // and not against another decoder. y counts rows from the top of the file. For x = 1, y = 0, c
    // = 0 in premultiplied RGBA, v is 80 and alpha 155, giving (80 * 155 + 255) >> 8 = 49.
    uint8_t Expected(uint32_t x, uint32_t y, uint32_t c, uint32_t channels, bool has_alpha, bool premultiply)
    {
        // With x at most 2 this yields 255, 155 or 55, so the unsigned subtraction cannot wrap.
        uint32_t alpha = 255 - x * 100;
        // Alpha is the last channel and returns before the multiplication, because it is never
        // scaled by itself.
        if (has_alpha && c == channels - 1)
            return (uint8_t)alpha;
        uint32_t v = (x * 70 + y * 100 + c * 40 + 10) & 255;
        // Adding 255 before the shift keeps the ends exact: alpha 255 returns v unchanged and
        // alpha 0 gives 0.
        if (has_alpha && premultiply)
            v = (v * alpha + 255) >> 8;
        return (uint8_t)v;
    }
    // Stores the low 16 bits with the low byte first, the order TGA and BMP headers use. The
    // buffer must already reach at + 2 bytes, as indexing does not grow it.
    void Put16(Bytes& b, uint32_t at, uint32_t v)
    {
        b[at] = (uint8_t)v;
        b[at + 1] = (uint8_t)(v >> 8);
    }

    // Low half first, so 20000 (0x4E20) is stored as 20 4E 00 00.
    void Put32(Bytes& b, uint32_t at, uint32_t v)
    {
        Put16(b, at, v & 0xFFFF);
        Put16(b, at + 2, v >> 16);
    }

    // A TGA header (no id, no colour map) and the given pixel bytes.
    Bytes Tga(uint8_t type, uint32_t width, uint32_t height, uint8_t bits, const Bytes& pixels)
    {
        // 18 bytes is the fixed TGA header. Fields not set below stay zero, which is what declares
        // no id and no colour map.
        Bytes b(18, 0);
        b[2] = type;
        Put16(b, 12, width);
        Put16(b, 14, height);
        b[16] = bits;
        // The pixels are appended as given and never compared with width and height, which lets a
        // test claim more than the data holds.
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }

    // A 24-bit BMP with rows padded to 4 bytes, data bytes of the given size.
    Bytes Bmp(uint32_t width, uint32_t height, uint32_t data_size)
    {
        // 54 is the 14-byte file header plus the 40-byte info header; offset 10 below tells the
        // decoder that pixels start there.
        Bytes b(54, 0);
        b[0] = 'B';
        b[1] = 'M';
        // The size follows data_size, not the dimensions, so a header can claim 20000 x 20000 over
        // 16 bytes. For an honest 2 x 2 image a row is 6 bytes padded to 8, so data_size is 16.
        Put32(b, 2, 54 + data_size);
        Put32(b, 10, 54);
        Put32(b, 14, 40);
        Put32(b, 18, width);
        Put32(b, 22, height);
        Put16(b, 26, 1);
        Put16(b, 28, 24);
        b.resize(54 + data_size, 0x40);
        return b;
    }

    // The header is fixed at 2 x 2 with three 8-bit channels, so 12 bytes complete the image and
    // 11 leave it one short. Its comment line makes the decoder skip text between the fields.
    Bytes Ppm(uint32_t data_size)
    {
        const char* header = "P6\n# two by two\n2 2\n255\n";
        // strlen() leaves out the terminating zero, which would otherwise be taken as the first
        // pixel byte.
        Bytes b(header, header + strlen(header));
        b.resize(b.size() + data_size, 0x80);
        return b;
    }

    // The script looks at the number of arguments, not the word, so the opaque case must pass the
    // path alone.
    Bytes Gif(bool transparent)
    {
        return RunPython(GIF_SCRIPT, transparent ? "$OUT transparent" : "$OUT");
    }

    // Takes its own copy, so the caller's file stays whole for further cuts. drop must not exceed
    // the size, or the unsigned subtraction wraps.
    Bytes Cut(Bytes b, uint32_t drop)
    {
        b.resize(b.size() - drop);
        return b;
    }
}

// Gives each format exactly the bytes its 2 x 2 image needs. UndecodableDataIsRefused takes a byte
// away from three of these, so together they pin the length check from both sides.
TEST(ImageLoad, UncompressedFormatsDecodeWhole)
{
    // In the run-length case 0x83 is a packet of (0x83 & 0x7F) + 1 = 4 pixels, so one 3-byte
    // colour fills the whole image.
    const struct
    {
        const char* m_Name;
        Bytes       m_Data;
    } cases[] = {
        {"raw tga", Tga(2, 2, 2, 24, Bytes(12, 0x30))},
        {"run-length tga", Tga(10, 2, 2, 24, {0x83, 1, 2, 3})},
        {"bmp", Bmp(2, 2, 16)},
        {"ppm", Ppm(12)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        dmImage::Image image;
        ASSERT_EQ(dmImage::RESULT_OK, dmImage::Load(c.m_Data.data(), (uint32_t)c.m_Data.size(), false, false, &image));
        EXPECT_EQ(2u, image.m_Width);
        EXPECT_EQ(2u, image.m_Height);
        EXPECT_EQ(dmImage::TYPE_RGB, image.m_Type);
        dmImage::Free(&image);
    }
}

// Decodes each colour type in the four combinations of premultiply and flip, and compares each
// component with Expected.
TEST(ImageLoad, PngComponentsPremultiplyAndFlip)
{
    const struct
    {
        int            m_ColorType;
        uint32_t       m_Channels;
        dmImage::Type  m_Type;
    } cases[] = {
        {0, 1, dmImage::TYPE_LUMINANCE},
        {4, 2, dmImage::TYPE_LUMINANCE_ALPHA},
        {2, 3, dmImage::TYPE_RGB},
        {6, 4, dmImage::TYPE_RGBA},
    };
    for (const auto& c : cases)
    {
        // Generated once per colour type and decoded four times, as starting Python is the slow
        // part.
        Bytes png = Png(c.m_ColorType);
        ASSERT_FALSE(png.empty());
        const bool has_alpha = c.m_ColorType == 4 || c.m_ColorType == 6;
        for (int premultiply = 0; premultiply < 2; ++premultiply)
            for (int flip = 0; flip < 2; ++flip)
            {
                SCOPED_TRACE(::testing::Message() << "colour type " << c.m_ColorType << " premultiply " << premultiply << " flip " << flip);
                dmImage::Image image;
                ASSERT_EQ(dmImage::RESULT_OK, dmImage::Load(png.data(), (uint32_t)png.size(), premultiply != 0, flip != 0, &image));
                EXPECT_EQ(3u, image.m_Width);
                EXPECT_EQ(2u, image.m_Height);
                EXPECT_EQ(c.m_Type, image.m_Type);
                const uint8_t* pixels = (const uint8_t*)image.m_Buffer;
                for (uint32_t row = 0; row < 2; ++row)
                    for (uint32_t x = 0; x < 3; ++x)
                        for (uint32_t ch = 0; ch < c.m_Channels; ++ch)
                        {
                            // Expected wants the row in the file: when flipped, output row 0 holds
                            // file row 1.
                            uint32_t y = flip ? 1 - row : row;
                            // Rows are packed without padding. The last RGBA component, row 1, x
                            // 2, channel 3, is at (1 * 3 + 2) * 4 + 3 = 23 of 24 bytes.
                            EXPECT_EQ(Expected(x, y, ch, c.m_Channels, has_alpha, premultiply != 0),
                                      pixels[(row * 3 + x) * c.m_Channels + ch]) << x << "," << row << " channel " << ch;
                        }
                dmImage::Free(&image);
                // Free has to reset the description as well as release the pixels, so a freed
                // image cannot pass for a loaded one.
                EXPECT_EQ(0, image.m_Buffer);
                EXPECT_EQ(0u, image.m_Width);
            }
    }
}

// Premultiplied RGBA matches (c x a + 255) >> 8 for every value and alpha.
TEST(ImageLoad, PremultiplyEveryPair)
{
    Bytes png = RunPython(PAIRS_SCRIPT, "$OUT");
    ASSERT_FALSE(png.empty());
    dmImage::Image image;
    ASSERT_EQ(dmImage::RESULT_OK, dmImage::Load(png.data(), (uint32_t)png.size(), true, false, &image));
    ASSERT_EQ(dmImage::TYPE_RGBA, image.m_Type);
    const uint8_t* pixels = (const uint8_t*)image.m_Buffer;
    // Mismatches are counted and checked once, since 65536 pixels of four components would
    // otherwise flood the output on a systematic error.
    int wrong = 0;
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t x = 0; x < 256; ++x)
        {
            // The script stores the row number as alpha, so row a holds the pixels whose alpha is
            // a.
            const uint8_t* p = pixels + (a * 256 + x) * 4;
            const uint32_t colour[3] = {x, 255 - x, x ^ 90};
            // For colour 200 and alpha 128 the result is (25600 + 255) >> 8 = 100. The largest
            // case, 255 with 255, gives 255, so the cast loses nothing.
            for (int c = 0; c < 3; ++c)
                wrong += p[c] != (uint8_t)((colour[c] * a + 255) >> 8);
            wrong += p[3] != a;
        }
    EXPECT_EQ(0, wrong);
    dmImage::Free(&image);
}

// The flip applies to one call only.
TEST(ImageLoad, FlipIsResetAfterTheCall)
{
    Bytes png = Png(0);
    // The flipped load comes first, so a setting that survived the call would turn the second
    // image over as well.
    dmImage::Image flipped, plain;
    ASSERT_EQ(dmImage::RESULT_OK, dmImage::Load(png.data(), (uint32_t)png.size(), false, true, &flipped));
    ASSERT_EQ(dmImage::RESULT_OK, dmImage::Load(png.data(), (uint32_t)png.size(), false, false, &plain));
    // One grey byte per pixel makes byte 0 the first pixel: 10 from file row 0 when plain, 110
    // from row 1 when flipped.
    EXPECT_EQ(Expected(0, 0, 0, 1, false, false), ((uint8_t*)plain.m_Buffer)[0]);
    EXPECT_EQ(Expected(0, 1, 0, 1, false, false), ((uint8_t*)flipped.m_Buffer)[0]);
    dmImage::Free(&flipped);
    dmImage::Free(&plain);
}

TEST(ImageLoad, RadianceHdr)
{
    Bytes hdr = RunPython(HDR_SCRIPT, "$OUT");
    ASSERT_FALSE(hdr.empty());
    // An RGBE component is mantissa * 2^(exponent - 136), so 128 with exponent 129 is 1.0 and with
    // 127 it is 0.25. The file has no alpha; the expected fourth value of 1.0 comes from the
    // decoder.
    const float top[2][4] = {{1.0f, 0, 0, 1.0f}, {0.5f, 0, 0, 1.0f}};
    const float bottom[2][4] = {{0, 2.0f, 0, 1.0f}, {0, 0, 0.25f, 1.0f}};
    for (int flip = 0; flip < 2; ++flip)
    {
        dmImage::Image image;
        // Premultiplication is requested, yet the expected colours are the unscaled ones, as alpha
        // is 1.0.
        ASSERT_EQ(dmImage::RESULT_OK, dmImage::Load(hdr.data(), (uint32_t)hdr.size(), true, flip != 0, &image));
        EXPECT_EQ(dmImage::TYPE_RGBA32F, image.m_Type);
        EXPECT_EQ(2u, image.m_Width);
        EXPECT_EQ(2u, image.m_Height);
        const float* pixels = (const float*)image.m_Buffer;
        const float(*first)[4] = flip ? bottom : top;
        const float(*second)[4] = flip ? top : bottom;
        for (uint32_t x = 0; x < 2; ++x)
            for (uint32_t c = 0; c < 4; ++c)
            {
                EXPECT_FLOAT_EQ(first[x][c], pixels[x * 4 + c]) << "flip " << flip;
                // The second output row starts after 2 pixels of 4 floats, at index 8.
                EXPECT_FLOAT_EQ(second[x][c], pixels[8 + x * 4 + c]) << "flip " << flip;
            }
        dmImage::Free(&image);
    }
}

// Each case must fail with the same result, log its own reason and leave no pixel buffer behind.
TEST(ImageLoad, UndecodableDataIsRefused)
{
    Bytes png = Png(6);
    // Half the file still carries the PNG signature, so it is recognised as a PNG and fails later
    // than the garbage does.
    Bytes truncated(png.begin(), png.begin() + png.size() / 2);
    Bytes huge_hdr = RunPython(HDR_SCRIPT, "$OUT huge");
    const Bytes garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    // m_Log is the text the refusal must contain, which separates a rejected size from missing
    // data. The 34-byte TGA is an 18-byte header and 16 bytes of data claiming 8192 x 8192 x 4, or
    // 256 MiB. In the short run-length case 0xFF covers 128 pixels of the 300 claimed.
    const struct
    {
        const char* m_Name;
        Bytes       m_Data;
        const char* m_Log;
    } cases[] = {
        {"garbage", garbage, "Failed to load image: '"},
        {"truncated png", truncated, "Failed to load image: '"},
        {"empty", Bytes(), "Failed to load image: '"},
        {"huge hdr", huge_hdr, "Invalid HDR image dimensions (20000 x 20000)"},
        {"huge bmp", Bmp(20000, 20000, 16), "Invalid image dimensions (20000 x 20000)"},
        {"tga of 34 bytes", Tga(2, 8192, 8192, 32, Bytes(16, 0xFF)), "Failed to load image: 'data ends before the pixels'"},
        {"short raw tga", Tga(2, 2, 2, 24, Bytes(11, 0x30)), "Failed to load image: 'data ends before the pixels'"},
        {"short run-length tga", Tga(10, 300, 1, 24, {0xFF, 1, 2, 3}), "Failed to load image: 'data ends before the pixels'"},
        {"short bmp", Cut(Bmp(2, 2, 16), 1), "Failed to load image: 'data ends before the pixels'"},
        {"short ppm", Ppm(11), "Failed to load image: 'data ends before the pixels'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        dmImage::Image image;
        CapturedLog log;
        // data() of an empty vector may be null, so the empty case passes a valid address with
        // length 0 and tests the length alone.
        const uint8_t dummy = 0;
        EXPECT_EQ(dmImage::RESULT_IMAGE_ERROR,
                  dmImage::Load(c.m_Data.empty() ? &dummy : c.m_Data.data(), (uint32_t)c.m_Data.size(), true, false, &image));
        std::string text = log.Text();
        EXPECT_TRUE(Contains(text, c.m_Log)) << text;
        EXPECT_TRUE(Contains(text, "DLIB")) << text;
        // Nothing was allocated for the caller, so this loop has no Free.
        EXPECT_EQ(0, image.m_Buffer);
    }
}

TEST(ImageLoad, GifDecodesWholeAndRefusesCutData)
{
    for (bool transparent : {false, true})
    {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        Bytes gif = Gif(transparent);
        // Also stops the test when the script produced nothing, and keeps both cuts below smaller
        // than the file.
        ASSERT_GT(gif.size(), 64u);
        dmImage::Image image;
        ASSERT_EQ(dmImage::RESULT_OK, dmImage::Load(gif.data(), (uint32_t)gif.size(), false, false, &image));
        ASSERT_EQ(40u, image.m_Width);
        ASSERT_EQ(30u, image.m_Height);
        ASSERT_EQ(dmImage::TYPE_RGBA, image.m_Type);
        const uint8_t* pixels = (const uint8_t*)image.m_Buffer;
        for (uint32_t y = 0; y < 30; ++y)
            for (uint32_t x = 0; x < 40; ++x)
            {
                // The palette's red equals its index, so red alone identifies the entry. Pixel
                // (39, 29) is (273 + 377) % 200 = 50.
                const uint32_t index = (x * 7 + y * 13) % 200;
                ASSERT_EQ(index, pixels[(y * 40 + x) * 4]) << x << ", " << y;
                // Entry 0 occurs away from the corner too: pixel (23, 3) gives 161 + 39 = 200,
                // which wraps to 0.
                ASSERT_EQ(transparent && index == 0 ? 0 : 255, pixels[(y * 40 + x) * 4 + 3]) << x << ", " << y;
            }
        dmImage::Free(&image);

        // Cut inside the codes, in the middle and at the end of the last block.
        for (uint32_t drop : {(uint32_t)gif.size() / 2, 4u})
        {
            SCOPED_TRACE(drop);
            Bytes cut = Cut(gif, drop);
            CapturedLog log;
            // The image freed above is used again; a refused load must leave its buffer null.
            EXPECT_EQ(dmImage::RESULT_IMAGE_ERROR, dmImage::Load(cut.data(), (uint32_t)cut.size(), false, false, &image));
            EXPECT_TRUE(Contains(log.Text(), "Failed to load image: 'data ends before the pixels'")) << log.Text();
            EXPECT_EQ(0, image.m_Buffer);
        }
    }
}

TEST(ImageAstc, Header)
{
    // A 4-byte signature, three block sizes, then three 24-bit dimensions with the low byte first:
    // 34 12 00 is 0x1234 and 02 00 01 is 0x10002.
    const uint8_t header[16] = {0x13, 0xAB, 0xA1, 0x5C, 6, 6, 1, 0x34, 0x12, 0x00, 0x02, 0x00, 0x01, 1, 0, 0};
    uint32_t x = 0, y = 0, z = 0;
    // One byte less than the 16-byte header must be refused.
    EXPECT_FALSE(dmImage::GetAstcBlockSize(header, 15, &x, &y, &z));
    ASSERT_TRUE(dmImage::GetAstcBlockSize(header, 16, &x, &y, &z));
    EXPECT_EQ(6u, x);
    EXPECT_EQ(6u, y);
    EXPECT_EQ(1u, z);
    ASSERT_TRUE(dmImage::GetAstcDimensions(header, 16, &x, &y, &z));
    EXPECT_EQ(0x1234u, x);
    // Needs the third byte of the field; a 16-bit read would return 2.
    EXPECT_EQ(0x10002u, y);
    EXPECT_EQ(1u, z);
    uint8_t wrong[16];
    memcpy(wrong, header, 16);
    // Changes one signature byte and leaves the dimensions valid, so the refusal can come from the
    // signature alone.
    wrong[3] = 0x5D;
    EXPECT_FALSE(dmImage::GetAstcDimensions(wrong, 16, &x, &y, &z));
}
