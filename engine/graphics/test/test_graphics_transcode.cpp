// Transcoding of texture-image messages: the messages are encoded by
// protobuf from the same definitions the runtime's descriptors come from,
// the pieces are files of the transcoder, and every data block lives in a
// buffer of exactly its size so that a read past it is caught.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>

#include "captured_log.h"
#include "basist/transcoder.h"
#include "ddf/ddf.h"
#include "graphics/graphics.h"
#include "graphics_test_util.h"

using namespace dmGraphics;
using namespace graphicstest;

namespace
{
    typedef std::vector<uint8_t> Bytes;

    // Turns fixtures written in protobuf text format into wire bytes, using descriptors imported
    // at run time from the .proto file. No generated message classes are needed, and a field that
    // the .proto file does not know makes the fixture fail to parse.
    class Proto
    {
    public:
        // The static is built on first use, so the .proto file is imported once per process. An
        // import error is reported in the test that happens to call this first.
        static Proto& Get()
        {
            static Proto proto;
            return proto;
        }

        // The type is the full name with its package, such as "dmGraphics.TextureImage".
        // ADD_FAILURE does not stop the test, so an unknown type has to return here before the
        // null descriptor is used.
        std::string Encode(const std::string& type, const std::string& text)
        {
            const google::protobuf::Descriptor* desc = m_Importer.pool()->FindMessageTypeByName(type);
            if (!desc)
            {
                ADD_FAILURE() << "unknown message type " << type;
                return std::string();
            }
            // The factory owns the prototype, but the message made by New belongs to the caller,
            // hence the unique_ptr.
            std::unique_ptr<google::protobuf::Message> message(m_Factory.GetPrototype(desc)->New());
            google::protobuf::TextFormat::Parser parser;
            if (!parser.ParseFromString(text, message.get()))
                ADD_FAILURE() << "bad fixture text: " << text;
            // The partial form does not check that required fields are set.
            return message->SerializePartialAsString();
        }

    private:
        // Import reports syntax and lookup errors through this collector, so the message and its
        // position end up in the test output.
        struct Errors : google::protobuf::compiler::MultiFileErrorCollector
        {
            void AddError(const std::string& file, int line, int column, const std::string& message) override
            {
                ADD_FAILURE() << file << ":" << line << ":" << column << ": " << message;
            }
        };

        Proto()
        : m_Importer(&m_SourceTree, &m_Errors)
        {
            // Maps the root of the virtual tree to the proto directory. It must come before
            // Import, which resolves "graphics/graphics_ddf.proto" and the files that one imports
            // through this mapping.
            m_SourceTree.MapPath("", VK_GRAPHICS_PROTO_DIR);
            if (!m_Importer.Import("graphics/graphics_ddf.proto"))
                ADD_FAILURE() << "cannot import graphics/graphics_ddf.proto";
        }

        // The order of these members matters. The importer keeps pointers to the source tree and
        // the error collector, so both are built before it, and the factory comes last so that it
        // is destroyed before the importer's descriptor pool.
        google::protobuf::compiler::DiskSourceTree m_SourceTree;
        Errors m_Errors;
        google::protobuf::compiler::Importer m_Importer;
        google::protobuf::DynamicMessageFactory m_Factory;
    };

    // A texture-image message loaded by the runtime.
    struct Message
    {
        // A constructor cannot use the ASSERT macros, which return from the function. A failed
        // load is therefore only recorded here, and tests check m_Image themselves before they use
        // it.
        explicit Message(const std::string& text)
        {
            std::string bytes = Proto::Get().Encode("dmGraphics.TextureImage", text);
            EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &m_Image)) << text;
        }
        ~Message()
        {
            if (m_Image)
                dmDDF::FreeMessage(m_Image);
        }
        // Points into the loaded message, so it is valid only while this object lives. ImageText
        // writes exactly one alternative, which makes index 0 the right one.
        TextureImage::Image* Alternative() { return &m_Image->m_Alternatives.m_Data[0]; }

        TextureImage* m_Image = 0;
    };

    // Low byte first: 0xF800 is stored as 00 F8.
    void Put16(Bytes& out, uint32_t v)
    {
        out.push_back((uint8_t)v);
        out.push_back((uint8_t)(v >> 8));
    }

    void Put32(Bytes& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back((uint8_t)(v >> (8 * i)));
    }

    // A transcoder file with one payload per level.
    struct Level
    {
        uint32_t m_Width;
        uint32_t m_Height;
        Bytes    m_Payload;
    };

    // Lays out a file as header, level table and payloads back to back. Sizes and format are
    // written as given, without a check against the payload, so callers must keep them consistent.
    Bytes MakePiece(uint8_t payload_format, const std::vector<Level>& levels)
    {
        // Byte 4 holds the payload format and the level count goes to bytes 6 and 7. The resize
        // then pads the header with zeros to its full size.
        Bytes out = {'V', 'K', 'B', 'T', payload_format, 0};
        Put16(out, (uint32_t)levels.size());
        out.resize(basist::HEADER_SIZE, 0);
        // Offsets count from the start of the piece, and the first payload follows directly after
        // the table. The four Put32 calls per level write 16 bytes, so the offsets are right only
        // while LEVEL_ENTRY_SIZE has that value.
        uint32_t offset = basist::HEADER_SIZE + basist::LEVEL_ENTRY_SIZE * (uint32_t)levels.size();
        for (const Level& level : levels)
        {
            Put32(out, level.m_Width);
            Put32(out, level.m_Height);
            Put32(out, offset);
            Put32(out, (uint32_t)level.m_Payload.size());
            offset += (uint32_t)level.m_Payload.size();
        }
        // Must visit the levels in the same order as the table loop, or the offsets point at the
        // wrong payloads.
        for (const Level& level : levels)
            out.insert(out.end(), level.m_Payload.begin(), level.m_Payload.end());
        return out;
    }

    // A known RGBA colour per pixel, different for every layer.
    uint8_t Channel(uint32_t layer, uint32_t x, uint32_t y, uint32_t c)
    {
        // The sum wraps at 256 in the cast. Layer 1 at the origin gives 97 + 7 = 104 for red; at x
        // 3, y 3 its alpha is 97 + 93 + 39 + 177 + 7 = 413, stored as 157.
        return (uint8_t)(layer * 97 + y * 31 + x * 13 + c * 59 + 7);
    }

    // Makes a piece with a single level, stored row by row with four bytes per pixel, so 4x4 gives
    // a payload of 64 bytes.
    Bytes RgbaPiece(uint32_t layer, uint32_t width, uint32_t height)
    {
        Level level = {width, height, {}};
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < 4; ++c)
                    level.m_Payload.push_back(Channel(layer, x, y, c));
        return MakePiece(basist::cPayloadRGBA32, {level});
    }

    // The data block of a texture and the message fields that describe it.
    struct Block
    {
        Bytes       m_Data;
        std::string m_Sizes; // mip_map_size_compressed entries

        // Appends the piece without padding and records its size, so the position of a piece is
        // the sum of the sizes before it. The order of the calls is therefore part of the format:
        // the layers of level 0 first, then those of level 1.
        void Add(const Bytes& piece)
        {
            m_Data.insert(m_Data.end(), piece.begin(), piece.end());
            m_Sizes += " mip_map_size_compressed: " + std::to_string(piece.size());
        }
    };

    // The count of mip_map_size entries is what tells Transcode how many levels there are; the
    // values 1 and 0 in them are fillers. The piece sizes and data_size are separate arguments so
    // that a test can make them disagree with the real data.
    std::string ImageText(uint32_t width, uint32_t height, uint32_t levels, const std::string& sizes, uint64_t data_size, uint32_t count)
    {
        std::string text = "type: TYPE_2D_ARRAY count: " + std::to_string(count) + " alternatives { width: " + std::to_string(width) +
                           " height: " + std::to_string(height) + " original_width: " + std::to_string(width) +
                           " original_height: " + std::to_string(height) +
                           " format: TEXTURE_FORMAT_RGBA compression_type: COMPRESSION_TYPE_BASIS_UASTC";
        for (uint32_t l = 0; l < levels; ++l)
            text += " mip_map_size: 1 mip_map_offset: 0";
        return text + sizes + " data_size: " + std::to_string(data_size) + " }";
    }

    // Runs Transcode on a heap copy of exactly the data block.
    struct Result
    {
        // Holds one entry per described level in the vectors. A buffer contains the layers of its
        // level one after the other, while m_Sizes is the size of a single layer.
        bool                 m_Ok;
        uint32_t             m_Levels;
        std::vector<Bytes>   m_Buffers;
        std::vector<uint32_t> m_Sizes;
        std::vector<bool>    m_Null;
        std::string          m_Log;
    };

    Result Transcoded(TextureImage::Image* image, uint32_t count, const Bytes& data, TextureFormat format, uint32_t requested)
    {
        // Asks for at least one byte, since malloc(0) may return null. Otherwise the size is
        // exact, with no slack that could hide a read past the end.
        uint8_t* copy = (uint8_t*)malloc(data.size() ? data.size() : 1);
        if (!data.empty())
            memcpy(copy, data.data(), data.size());
        // Room for 16 levels, so requested must not be larger than 16.
        uint8_t* buffers[16];
        uint32_t sizes[16];
        // Fills the outputs with a value that is neither null nor 0, so an entry that Transcode
        // leaves untouched cannot pass for one that it reset.
        for (uint32_t i = 0; i < 16; ++i)
        {
            buffers[i] = (uint8_t*)(uintptr_t)0xBAD;
            sizes[i] = 0xBAD;
        }
        Result result;
        // In and out: it carries the requested level count in and the count that Transcode settled
        // on out.
        result.m_Levels = requested;
        CapturedLog log;
        result.m_Ok = Transcode("tex.texturec", image, count, copy, format, buffers, sizes, &result.m_Levels);
        result.m_Log = log.Text();
        // Entries from this index on may still hold the 0xBAD filler and must not be read or
        // freed. With 15 requested and 3 levels in the message, the loop covers 3.
        uint32_t described = requested < image->m_MipMapSize.m_ArrayCount ? requested : image->m_MipMapSize.m_ArrayCount;
        for (uint32_t l = 0; l < described; ++l)
        {
            result.m_Null.push_back(buffers[l] == 0);
            result.m_Sizes.push_back(sizes[l]);
            // The layer size is widened to 64 bits before the multiplication, because a test
            // passes 0xFFFFFFFF as count.
            result.m_Buffers.push_back(buffers[l] ? Bytes(buffers[l], buffers[l] + (uint64_t)sizes[l] * count) : Bytes());
            // The buffers belong to the caller and are released with free, which accepts the null
            // of a failed level.
            free(buffers[l]);
        }
        free(copy);
        return result;
    }
}

TEST(Transcode, CompressionTypes)
{
    const struct
    {
        TextureImage::CompressionType m_Type;
        bool                          m_Transcoded;
    } cases[] = {
        {TextureImage::COMPRESSION_TYPE_DEFAULT, false},     {TextureImage::COMPRESSION_TYPE_WEBP, false},
        {TextureImage::COMPRESSION_TYPE_WEBP_LOSSY, false},  {TextureImage::COMPRESSION_TYPE_BASIS_UASTC, true},
        {TextureImage::COMPRESSION_TYPE_BASIS_ETC1S, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Transcoded, IsFormatTranscoded(c.m_Type)) << c.m_Type;
}

// Two layers of three levels (8x4, 4x2, 2x1) into each uncompressed target.
TEST(Transcode, LayersAndLevelsToUncompressedTargets)
{
    const uint32_t dims[3][2] = {{8, 4}, {4, 2}, {2, 1}};
    Block block;
    // Levels are the outer loop and layers the inner one, the order in which Transcode reads the
    // pieces. The seed k + 10 * l gives the six pieces different colours, so a mixed-up level or
    // layer shows.
    for (uint32_t l = 0; l < 3; ++l)
        for (uint32_t k = 0; k < 2; ++k)
            block.Add(RgbaPiece(k + 10 * l, dims[l][0], dims[l][1]));
    Message message(ImageText(8, 4, 3, block.m_Sizes, block.m_Data.size(), 2));
    ASSERT_TRUE(message.m_Image);

    const struct
    {
        TextureFormat m_Format;
        uint32_t      m_Bpp;
        const char*   m_LogLine;
    } cases[] = {
        {TEXTURE_FORMAT_RGBA, 4, "Transcoding: tex.texturec from 3 to 13 (TEXTURE_FORMAT_RGBA -> cTFRGBA32)"},
        {TEXTURE_FORMAT_RGB, 3, "Transcoding: tex.texturec from 2 to 13 (TEXTURE_FORMAT_RGB -> cTFRGBA32)"},
        {TEXTURE_FORMAT_LUMINANCE_ALPHA, 2, "from 1 to 13"},
        {TEXTURE_FORMAT_LUMINANCE, 1, "from 0 to 13"},
        {TEXTURE_FORMAT_RGB_16BPP, 2, "from 4 to 14 (TEXTURE_FORMAT_RGB_16BPP -> cTFRGB565)"},
        {TEXTURE_FORMAT_RGBA_16BPP, 2, "from 5 to 16 (TEXTURE_FORMAT_RGBA_16BPP -> cTFRGBA4444)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Format);
        // Asks for 15 levels although the message has 3, so the count must come back as 3.
        Result r = Transcoded(message.Alternative(), 2, block.m_Data, c.m_Format, 15);
        ASSERT_TRUE(r.m_Ok) << r.m_Log;
        EXPECT_TRUE(Contains(r.m_Log, c.m_LogLine)) << r.m_Log;
        ASSERT_EQ(3u, r.m_Levels);
        for (uint32_t l = 0; l < 3; ++l)
        {
            const uint32_t w = dims[l][0], h = dims[l][1];
            // The size covers one layer. Level 0 as RGBA has 4 * 8 * 4 = 128 bytes, and its buffer
            // holds two such layers.
            ASSERT_EQ(c.m_Bpp * w * h, r.m_Sizes[l]);
            const uint8_t* level = r.m_Buffers[l].data();
            for (uint32_t k = 0; k < 2; ++k)
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                    {
                        // Rows and layers are tightly packed. In level 0 as RGBA, layer 1 at x 3,
                        // y 2 starts at 128 + (2 * 8 + 3) * 4 = 204.
                        const uint8_t* p = level + r.m_Sizes[l] * k + (y * w + x) * c.m_Bpp;
                        const uint32_t layer = k + 10 * l;
                        const uint8_t R = Channel(layer, x, y, 0), G = Channel(layer, x, y, 1), B = Channel(layer, x, y, 2),
                                      A = Channel(layer, x, y, 3);
                        // Reads a 16-bit pixel low byte first. A one-byte format must not touch
                        // p[1], which for the last pixel lies past the buffer.
                        uint32_t v = p[0] | (c.m_Bpp > 1 ? p[1] << 8 : 0);
                        switch (c.m_Format)
                        {
                        case TEXTURE_FORMAT_RGB_16BPP:
                            // The low bits are cut off, not rounded. Layer 0 at the origin has R
                            // 7, G 66 and B 125, which become 0, 16 and 15, so the pixel is 16 *
                            // 32 + 15 = 527.
                            ASSERT_EQ(((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3), (int)v);
                            break;
                        case TEXTURE_FORMAT_RGBA_16BPP:
                            // Four bits per channel with red on top. The same pixel, with A 184,
                            // gives 0, 4, 7 and 11, so 0x047B.
                            ASSERT_EQ(((R >> 4) << 12) | ((G >> 4) << 8) | ((B >> 4) << 4) | (A >> 4), (int)v);
                            break;
                        default:
                        {
                            // The remaining targets keep the leading bytes of the RGBA pixel: RGB
                            // drops alpha, LUMINANCE_ALPHA takes red and green, and LUMINANCE
                            // takes red alone.
                            const uint8_t rgba[4] = {R, G, B, A};
                            ASSERT_EQ(0, memcmp(rgba, p, c.m_Bpp)) << "level " << l << " layer " << k << " at " << x << "," << y;
                        }
                        }
                    }
        }
    }
}

// BC1 blocks kept as they are for a BC1 device and decoded for RGBA.
TEST(Transcode, BC1Pieces)
{
    // 8x4: block 0 red/blue with four-colour palette (c0 > c1), indices
    // 0,1,2,3 in each row; block 1 with c0 <= c1 (three colours and
    // transparent black), all pixels index 3 except the first (index 2).
    Level level = {8, 4, {}};
    // The endpoints are RGB565, so 0xF800 is pure red and 0x001F pure blue. Comparing them as
    // numbers selects the palette mode.
    Put16(level.m_Payload, 0xF800);
    Put16(level.m_Payload, 0x001F);
    // Two bits per pixel, lowest bits first, one byte per row. 0xE4 is 11 10 01 00 in binary,
    // which reads as the indices 0, 1, 2, 3.
    Put32(level.m_Payload, 0xE4E4E4E4);
    Put16(level.m_Payload, 0x001F);
    Put16(level.m_Payload, 0xF800);
    // The lowest two bits are 10, index 2 for the first pixel; the other fifteen pairs are 11.
    Put32(level.m_Payload, 0xFFFFFFFE);
    Bytes piece = MakePiece(basist::cPayloadBC1, {level});
    Block block;
    block.Add(piece);
    Message message(ImageText(8, 4, 1, block.m_Sizes, block.m_Data.size(), 1));
    ASSERT_TRUE(message.m_Image);

    Result bc1 = Transcoded(message.Alternative(), 1, block.m_Data, TEXTURE_FORMAT_RGB_BC1, 1);
    ASSERT_TRUE(bc1.m_Ok) << bc1.m_Log;
    // The target is the payload's own format, so the blocks must come through byte for byte.
    EXPECT_EQ(level.m_Payload, bc1.m_Buffers[0]);
    EXPECT_TRUE(Contains(bc1.m_Log, "from 17 to 2 (TEXTURE_FORMAT_RGB_BC1 -> cTFBC1_RGB)")) << bc1.m_Log;

    Result rgba = Transcoded(message.Alternative(), 1, block.m_Data, TEXTURE_FORMAT_RGBA, 1);
    ASSERT_TRUE(rgba.m_Ok) << rgba.m_Log;
    ASSERT_EQ(8u * 4 * 4, rgba.m_Sizes[0]);
    // Entries 2 and 3 lie at one and two thirds between the endpoints: red is (2 * 255 + 0) / 3 =
    // 170 and then 85.
    const uint8_t four[4][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
    // Entry 0 is blue here, since the endpoints are swapped. Entry 2 is the midpoint, 255 / 2 cut
    // to 127.
    const uint8_t three[4][4] = {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            const uint8_t* p = rgba.m_Buffers[0].data() + (y * 8 + x) * 4;
            // The first four columns belong to block 0, where the column equals the index. The
            // rest belong to block 1, whose first pixel is at x 4, y 0.
            const uint8_t* expected = x < 4 ? four[x] : three[(x == 4 && y == 0) ? 2 : 3];
            EXPECT_EQ(0, memcmp(expected, p, 4)) << x << "," << y;
        }
}

TEST(Transcode, LevelCountIsTheSmallerOfRequestAndMipSizes)
{
    const uint32_t dims[3][2] = {{4, 4}, {2, 2}, {1, 1}};
    Block block;
    for (uint32_t l = 0; l < 3; ++l)
        block.Add(RgbaPiece(l, dims[l][0], dims[l][1]));
    Message message(ImageText(4, 4, 3, block.m_Sizes, block.m_Data.size(), 1));
    ASSERT_TRUE(message.m_Image);

    // Pairs of requested and expected level counts.
    const uint32_t cases[][2] = {{5, 3}, {3, 3}, {2, 2}, {1, 1}};
    for (const auto& c : cases)
    {
        Result r = Transcoded(message.Alternative(), 1, block.m_Data, TEXTURE_FORMAT_RGBA, c[0]);
        ASSERT_TRUE(r.m_Ok) << r.m_Log;
        EXPECT_EQ(c[1], r.m_Levels) << "requested " << c[0];
    }
}

TEST(Transcode, TargetsWithoutTranscoderFormatAreRefused)
{
    Block block;
    block.Add(RgbaPiece(0, 4, 4));
    Message message(ImageText(4, 4, 1, block.m_Sizes, block.m_Data.size(), 1));
    ASSERT_TRUE(message.m_Image);
    // These formats have no counterpart in the transcoder, so the mapping gives -1 and Transcode
    // must stop before it produces a level. The outputs still have to be reset to null and 0.
    const TextureFormat cases[] = {TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1, TEXTURE_FORMAT_RGB_PVRTC_2BPPV1, TEXTURE_FORMAT_DEPTH,
                                   TEXTURE_FORMAT_RGBA32F, TEXTURE_FORMAT_RGBA_ASTC_8X8};
    for (TextureFormat format : cases)
    {
        Result r = Transcoded(message.Alternative(), 1, block.m_Data, format, 1);
        EXPECT_FALSE(r.m_Ok);
        EXPECT_TRUE(Contains(r.m_Log, "Failed to convert texture format " + std::to_string(format) +
                                          " to basis format -1 for file 'tex.texturec'")) << r.m_Log;
        EXPECT_TRUE(r.m_Null[0]);
        EXPECT_EQ(0u, r.m_Sizes[0]);
    }
}

// Mapped targets the transcoder cannot make from the piece's payload fail
// on the level, never with a claimed success.
TEST(Transcode, UnsupportedTranscodesFailOnTheLevel)
{
    Block rgba;
    rgba.Add(RgbaPiece(0, 4, 4));
    Message message(ImageText(4, 4, 1, rgba.m_Sizes, rgba.m_Data.size(), 1));
    ASSERT_TRUE(message.m_Image);
    // Unlike the formats in the test above, these do map to a transcoder format. The refusal comes
    // from the RGBA payload, so the log names level 0 and not the format conversion.
    const TextureFormat cases[] = {TEXTURE_FORMAT_RGB_BC1, TEXTURE_FORMAT_RGBA_ETC2, TEXTURE_FORMAT_RGBA_ASTC_4X4,
                                   TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, TEXTURE_FORMAT_RGBA_BC7, TEXTURE_FORMAT_R_ETC2};
    for (TextureFormat format : cases)
    {
        Result r = Transcoded(message.Alternative(), 1, rgba.m_Data, format, 1);
        EXPECT_FALSE(r.m_Ok) << format;
        EXPECT_TRUE(Contains(r.m_Log, "Transcoding failed on level 0 for tex.texturec")) << r.m_Log;
        EXPECT_TRUE(r.m_Null[0]);
        EXPECT_EQ(0u, r.m_Sizes[0]);
    }
}

// A failure on a later level keeps the earlier levels for the caller.
TEST(Transcode, FailureOnALaterLevelKeepsEarlierLevels)
{
    // Two layers per level: the first two pieces form level 0 and the last two form level 1.
    Block block;
    block.Add(RgbaPiece(0, 4, 4));
    block.Add(RgbaPiece(1, 4, 4));
    block.Add(RgbaPiece(2, 2, 2));
    block.Add(RgbaPiece(3, 1, 2)); // the second layer of level 1 is another size
    Message message(ImageText(4, 4, 2, block.m_Sizes, block.m_Data.size(), 2));
    ASSERT_TRUE(message.m_Image);
    Result r = Transcoded(message.Alternative(), 2, block.m_Data, TEXTURE_FORMAT_RGB, 2);
    EXPECT_FALSE(r.m_Ok);
    EXPECT_TRUE(Contains(r.m_Log, "Transcoding failed on level 1 for tex.texturec")) << r.m_Log;
    // Stops the test before the checks below index into a buffer that would be empty.
    ASSERT_FALSE(r.m_Null[0]);
    EXPECT_EQ(3u * 4 * 4, r.m_Sizes[0]);
    // The byte at offset 48 is the first one of the second layer, so this shows that the kept
    // level holds both layers. Its value is 104.
    EXPECT_EQ(Channel(1, 0, 0, 0), r.m_Buffers[0][r.m_Sizes[0]]);
    EXPECT_TRUE(r.m_Null[1]);
    EXPECT_EQ(0u, r.m_Sizes[1]);
}

// Damaged messages and pieces are refused before anything past the data is
// read (the data lives in a heap block of exactly its size).
TEST(Transcode, DamagedDataIsRefused)
{
    Bytes good = RgbaPiece(0, 4, 4);
    const uint32_t n = (uint32_t)good.size();
    Bytes bad_magic = good;
    bad_magic[0] = 'X';
    Bytes short_payload = good;
    // The level table still states the full payload size, so the last payload byte now lies
    // outside the piece.
    short_payload.resize(n - 1);
    Bytes offset_past_end = good;
    // Overwrites the low byte of the offset field, which follows the width and height, four bytes
    // each.
    offset_past_end[basist::HEADER_SIZE + 8] = 0xF0; // payload offset
    Bytes huge_level = good;
    // Overwrites the highest byte of the width, which turns 4 into 0x7F000004.
    huge_level[basist::HEADER_SIZE + 3] = 0x7F; // width
    Bytes no_levels = good;
    // Clears the low byte of the level count, which was 1.
    no_levels[6] = 0;

    // m_DataSize is both the size that the message claims and the size of the heap block. m_Count
    // goes to Transcode alone, as the message text states one layer throughout. In the case with
    // two pieces, the first takes 40 bytes, so the second would end at 40 + n in a block of n.
    const struct
    {
        const char* m_Name;
        Bytes       m_Data;
        std::string m_Sizes;
        uint64_t    m_DataSize;
        uint32_t    m_Count;
        uint32_t    m_Levels;
        const char* m_Log;
    } cases[] = {
        {"piece beyond data_size", good, " mip_map_size_compressed: " + std::to_string(n + 1), n, 1, 1, "does not fit"},
        {"data_size below the pieces", good, " mip_map_size_compressed: " + std::to_string(n), n - 1, 1, 1, "does not fit"},
        {"second piece beyond data", good, " mip_map_size_compressed: 40 mip_map_size_compressed: " + std::to_string(n), n, 1, 2, "does not fit"},
        {"empty piece", good, " mip_map_size_compressed: 0", n, 1, 1, "does not fit"},
        {"fewer sizes than levels", good, " mip_map_size_compressed: " + std::to_string(n), n, 1, 2, "describes 1 compressed pieces"},
        {"fewer sizes than layers", good, " mip_map_size_compressed: " + std::to_string(n), n, 3, 1, "describes 1 compressed pieces"},
        {"huge layer count", good, " mip_map_size_compressed: " + std::to_string(n), n, 0xFFFFFFFF, 1, "describes 1 compressed pieces"},
        {"bad magic", bad_magic, " mip_map_size_compressed: " + std::to_string(n), n, 1, 1, "Failed to validate header (Basis) for file 'tex.texturec'"},
        {"truncated payload", short_payload, " mip_map_size_compressed: " + std::to_string(n - 1), n - 1, 1, 1, "Failed to validate header"},
        {"payload offset past piece", offset_past_end, " mip_map_size_compressed: " + std::to_string(n), n, 1, 1, "Failed to validate header"},
        {"level size beyond limits", huge_level, " mip_map_size_compressed: " + std::to_string(n), n, 1, 1, "Failed to validate header"},
        {"no levels in piece", no_levels, " mip_map_size_compressed: " + std::to_string(n), n, 1, 1, "Failed to validate header"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        Message message(ImageText(4, 4, c.m_Levels, c.m_Sizes, c.m_DataSize, 1));
        ASSERT_TRUE(message.m_Image);
        Bytes data = c.m_Data;
        // Cuts the data to the claimed size, so a piece that reaches past data_size also reaches
        // past the heap block.
        data.resize(c.m_DataSize);
        Result r = Transcoded(message.Alternative(), c.m_Count, data, TEXTURE_FORMAT_RGBA, c.m_Levels);
        EXPECT_FALSE(r.m_Ok);
        EXPECT_TRUE(Contains(r.m_Log, c.m_Log)) << r.m_Log;
        // Refusal must leave the outputs of the described levels reset, so that a caller can free
        // them without knowing how far Transcode got.
        for (uint32_t l = 0; l < r.m_Null.size(); ++l)
        {
            EXPECT_TRUE(r.m_Null[l]);
            EXPECT_EQ(0u, r.m_Sizes[l]);
        }
    }
}

TEST(TranscodeDeathTest, NeedsALayer)
{
    Block block;
    block.Add(RgbaPiece(0, 4, 4));
    Message message(ImageText(4, 4, 1, block.m_Sizes, block.m_Data.size(), 1));
    ASSERT_TRUE(message.m_Image);
    uint8_t* buffers[1];
    uint32_t sizes[1];
    uint32_t levels = 1;
    // Zero layers is a broken precondition that ends the process through an assertion, not a
    // failure reported by the return value. EXPECT_DEATH runs the call in a child process and
    // looks for the text in its error output.
    EXPECT_DEATH(Transcode("tex", message.Alternative(), 0, block.m_Data.data(), TEXTURE_FORMAT_RGBA, buffers, sizes, &levels),
                 "image_count > 0");
}
