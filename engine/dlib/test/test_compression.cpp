/*
 * Tests two in-memory codecs, dmLZ4 for single blocks and dmZlib for zlib and gzip streams,
 * against the reference libraries and stored gzip files. Input is a text file or generated bytes;
 * gzip members are also assembled by hand so that header and trailer bytes can be set one by one.
 * dmZlib delivers its output in chunks through a callback, so the tests pass Collect with a Sink
 * that gathers the bytes, counts the calls and can refuse them. Besides result codes, the tests
 * pin what has been delivered by the time a call fails.
 */
#include "dlib/lz4.h"
#include "dlib/zlib.h"

#include <gtest/gtest.h>

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "data_file.h"

namespace
{
    // Gives bytes that hardly compress yet are the same on each run for a given size and seed. The
    // seed steps through a linear congruential sequence, whose unsigned arithmetic wraps modulo
    // 2^32 by definition.
    std::string Noise(uint32_t size, uint32_t seed)
    {
        std::string bytes(size, 0);
        for (uint32_t i = 0; i < size; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            bytes[i] = (char)(seed >> 24);
        }
        return bytes;
    }

    std::string Text()
    {
        std::string text = ReadFile(DataPath("compression/text.txt"));
        // EXPECT, because ASSERT returns without a value and would not compile in a function that
        // returns a string. Chunk counts below rest on this size: 69999 = 4 * 16384 + 4463, so it
        // needs at least five chunks of 16 KiB.
        EXPECT_EQ(69999u, text.size());
        return text;
    }

    // Collects every chunk; fails from call number fail_at on (0: never).
    struct Sink
    {
        std::string m_Data;
        // Counts refused calls too, which shows whether a codec called again after a refusal.
        uint32_t    m_Calls = 0;
        uint32_t    m_MaxChunk = 0;
        uint32_t    m_FailAt = 0;
    };

    bool Collect(void* context, const void* data, uint32_t size)
    {
        Sink* sink = (Sink*)context;
        // Counted before the test, so m_FailAt = 1 refuses the first chunk and leaves m_Calls at 1
        // and m_Data empty.
        ++sink->m_Calls;
        if (sink->m_FailAt != 0 && sink->m_Calls >= sink->m_FailAt)
            return false;
        sink->m_Data.append((const char*)data, size);
        if (size > sink->m_MaxChunk)
            sink->m_MaxChunk = size;
        return true;
    }

    // Raw deflate data of input (no zlib or gzip wrapper).
    std::string RawDeflate(const std::string& input)
    {
        z_stream s = {};
        // The negative window size is what leaves out the zlib header and checksum; Gzip puts its
        // own around the data.
        EXPECT_EQ(Z_OK, deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
        std::string out(deflateBound(&s, input.size()), 0);
        s.next_in = (Bytef*)input.data();
        s.avail_in = (uInt)input.size();
        s.next_out = (Bytef*)&out[0];
        s.avail_out = (uInt)out.size();
        EXPECT_EQ(Z_STREAM_END, deflate(&s, Z_FINISH));
        out.resize(s.total_out);
        deflateEnd(&s);
        return out;
    }

    // Writes the lowest byte first on any host: 0x01020304 becomes 04 03 02 01. Both gzip trailer
    // fields use this order.
    void PutLE32(std::string* out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out->push_back((char)(v >> (8 * i)));
    }

    // A gzip member: header (flags, then 'fields' raw), deflate data, trailer.
    std::string Gzip(uint8_t flags, const std::string& fields, const std::string& payload)
    {
        // The fixed header has 10 bytes: two magic bytes, method 8, the flags, then six zeros for
        // time, extra flags and system.
        std::string out = std::string("\x1f\x8b\x08", 3) + (char)flags + std::string(6, 0) + fields;
        out += RawDeflate(payload);
        PutLE32(&out, (uint32_t)crc32(0, (const Bytef*)payload.data(), (uInt)payload.size()));
        PutLE32(&out, (uint32_t)payload.size());
        return out;
    }

    dmZlib::Result Inflate(const std::string& input, Sink* sink)
    {
        return dmZlib::InflateBuffer(input.data(), (uint32_t)input.size(), sink, Collect);
    }
}

TEST(LZ4, DecompressesBlocksOfTheLibrary)
{
    const std::string text = Text();
    const std::string inputs[] = {std::string(), std::string("x"), text, Noise(5000, 7), std::string(100000, 'a')};
    for (const std::string& input : inputs)
    {
        for (int hc = 0; hc < 2; ++hc)
        {
            // Even the empty input gives a block, hence the check for more than zero below.
            std::vector<char> block(LZ4_compressBound((int)input.size()));
            int block_size = hc ? LZ4_compress_HC(input.data(), block.data(), (int)input.size(), (int)block.size(), 9)
                                : LZ4_compress_default(input.data(), block.data(), (int)input.size(), (int)block.size());
            ASSERT_GT(block_size, 0);

            // Exactly the decoded size, and more room than needed.
            for (uint32_t extra : {0u, 17u})
            {
                std::vector<char> out(input.size() + extra);
                // Neither a valid size nor the -1 of a failure, so a call that leaves it unset is
                // noticed. For the empty input with extra 0, the capacity is 0 and the call must
                // still succeed.
                int32_t size = -2;
                ASSERT_EQ(dmLZ4::RESULT_OK, dmLZ4::DecompressBuffer(block.data(), block_size, out.data(), (uint32_t)out.size(), &size));
                ASSERT_EQ((int32_t)input.size(), size);
                EXPECT_TRUE(std::string(out.begin(), out.begin() + size) == input);
            }
        }
    }
}

TEST(LZ4, RejectsCorruptInputWithinCapacity)
{
    const std::string text = Text();
    std::vector<char> block(LZ4_compressBound((int)text.size()));
    int block_size = LZ4_compress_default(text.data(), block.data(), (int)text.size(), (int)block.size());
    ASSERT_GT(block_size, 0);

    struct Case { const char* what; uint32_t input_size; uint32_t capacity; };
    // Each case changes one argument of a call that would otherwise succeed, so the failure has no
    // other cause.
    const Case cases[] = {
        {"capacity one short", (uint32_t)block_size, (uint32_t)text.size() - 1},
        {"capacity zero",      (uint32_t)block_size, 0},
        {"truncated block",    (uint32_t)block_size / 2, (uint32_t)text.size()},
        {"empty input",        0, (uint32_t)text.size()},
    };
    for (const Case& c : cases)
    {
        // Exact-size heap buffers: a write past the capacity trips ASan.
        std::vector<char> out(c.capacity ? c.capacity : 1);
        // Starts at 0, so a negative value shows that the call wrote it.
        int32_t size = 0;
        EXPECT_EQ(dmLZ4::RESULT_DECOMPRESSION_FAILED,
                  dmLZ4::DecompressBuffer(block.data(), c.input_size, out.data(), c.capacity, &size)) << c.what;
        EXPECT_LT(size, 0) << c.what;
    }

    const std::string garbage = Noise(256, 3);
    std::vector<char> out(4096);
    int32_t size = 0;
    EXPECT_EQ(dmLZ4::RESULT_DECOMPRESSION_FAILED,
              dmLZ4::DecompressBuffer(garbage.data(), (uint32_t)garbage.size(), out.data(), (uint32_t)out.size(), &size));
    EXPECT_LT(size, 0);
}

TEST(LZ4, CapacityLimit)
{
    // Neither buffer is touched above the limit.
    int32_t size = 0;
    // The null buffers make any access crash. Both capacities exceed 2147483647 and would turn
    // negative in the int that the LZ4 library takes.
    EXPECT_EQ(dmLZ4::RESULT_OUTPUT_SIZE_TOO_LARGE, dmLZ4::DecompressBuffer(0, 100, 0, 0x80000001u, &size));
    EXPECT_EQ(-1, size);
    EXPECT_EQ(dmLZ4::RESULT_OUTPUT_SIZE_TOO_LARGE, dmLZ4::DecompressBuffer(0, 100, 0, 0xffffffffu, &size));
    EXPECT_EQ(-1, size);

    // The limit itself is accepted; a valid block writes only its own size.
    const char input[] = "limit limit limit limit limit limit";
    char block[64];
    int block_size = LZ4_compress_default(input, block, sizeof(input), sizeof(block));
    ASSERT_GT(block_size, 0);
    char out[sizeof(input)];
    EXPECT_EQ(dmLZ4::RESULT_OK, dmLZ4::DecompressBuffer(block, block_size, out, dmLZ4::MAX_OUTPUT_SIZE, &size));
    EXPECT_EQ((int32_t)sizeof(input), size);
    EXPECT_STREQ(input, out);
}

TEST(Zlib, InflatesFilesOfTheGzipProgram)
{
    const std::string text = Text();
    for (const char* name : {"compression/text.txt.gz", "compression/text_named.txt.gz"})
    {
        const std::string gz = ReadFile(DataPath(name));
        ASSERT_FALSE(gz.empty()) << name;
        Sink sink;
        EXPECT_EQ(dmZlib::RESULT_OK, Inflate(gz, &sink)) << name;
        EXPECT_TRUE(sink.m_Data == text) << name;
        // Five chunks at least, as worked out in Text; with the next check this shows delivery in
        // full chunks rather than in one piece.
        EXPECT_GT(sink.m_Calls, 4u) << name;
        EXPECT_EQ(16384u, sink.m_MaxChunk) << name;
    }
}

TEST(Zlib, GzipHeaderFields)
{
    const std::string payload = "header fields of a gzip member";
    // Length 4 as two little-endian bytes, then the data. In a single literal, the letters of
    // "abcd" would be read as part of the hex escape.
    const std::string extra = std::string("\x04\x00", 2) + "abcd";
    struct Case { uint8_t flags; std::string fields; dmZlib::Result expected; };
    // Explicit lengths keep the embedded zero bytes, which a C string would lose. 0x1e = 0x02 +
    // 0x04 + 0x08 + 0x10 sets four fields, which must follow in gzip's order: extra, name,
    // comment, header checksum.
    const Case cases[] = {
        {0x00, "",                                       dmZlib::RESULT_OK},
        {0x01, "",                                       dmZlib::RESULT_OK},   // FTEXT
        {0x02, std::string("\x12\x34", 2),               dmZlib::RESULT_OK},   // FHCRC, not verified
        {0x04, extra,                                    dmZlib::RESULT_OK},
        {0x08, std::string("name.txt\0", 9),             dmZlib::RESULT_OK},
        {0x10, std::string("a comment\0", 10),           dmZlib::RESULT_OK},
        {0x1e, extra + std::string("n\0c\0\x01\x02", 6), dmZlib::RESULT_OK},
        {0x20, "",                                       dmZlib::RESULT_DATA_ERROR},  // reserved flag
        {0x80, "",                                       dmZlib::RESULT_DATA_ERROR},
    };
    for (const Case& c : cases)
    {
        Sink sink;
        EXPECT_EQ(c.expected, Inflate(Gzip(c.flags, c.fields, payload), &sink)) << (int)c.flags;
        if (c.expected == dmZlib::RESULT_OK)
        {
            EXPECT_EQ(payload, sink.m_Data) << (int)c.flags;
        }
        else
        {
            EXPECT_EQ(0u, sink.m_Calls) << (int)c.flags;
        }
    }

    std::string method = Gzip(0, "", payload);
    // Byte 2 is the method; anything but 8, deflate, must be refused.
    method[2] = 7;
    Sink sink;
    EXPECT_EQ(dmZlib::RESULT_DATA_ERROR, Inflate(method, &sink));
}

TEST(Zlib, GzipHeaderMustEndBeforeTrailer)
{
    // Headers whose fields run into the last 8 bytes: nothing is inflated.
    const std::string trailer(8, 0);
    const std::string header = std::string("\x1f\x8b\x08", 3);
    struct Case { const char* what; std::string input; };
    // Fixed header and trailer need 10 + 8 = 18 bytes, so 17 are too few. The first zero that
    // could end the comment lies in the trailer, and the extra length says 9 where 8 bytes remain
    // before it. Checking fields against the end of the input alone would let them run into the
    // trailer.
    const Case cases[] = {
        {"17 bytes",             header + '\0' + std::string(13, 0)},
        {"name without NUL",     header + '\x08' + std::string(6, 0) + "namenamename" + std::string(8, 'x')},
        {"comment into trailer", header + '\x10' + std::string(6, 0) + "c" + trailer},
        {"extra length too big", header + '\x04' + std::string(6, 0) + std::string("\x09\x00", 2) + "12345678" + trailer},
        {"extra length cut",     header + '\x04' + std::string(6, 0) + "\x01" + trailer},
        {"header crc cut",       header + '\x02' + std::string(6, 0) + "\x01" + trailer},
    };
    for (const Case& c : cases)
    {
        Sink sink;
        EXPECT_EQ(dmZlib::RESULT_DATA_ERROR, Inflate(c.input, &sink)) << c.what;
        EXPECT_EQ(0u, sink.m_Calls) << c.what;
    }
}

TEST(Zlib, GzipTrailerMismatchFailsAfterDelivery)
{
    const std::string text = Text();
    const std::string gz = ReadFile(DataPath("compression/text.txt.gz"));
    ASSERT_FALSE(gz.empty());
    // Offsets 8 and 5 hit the outer CRC bytes, 4 and 1 the outer size bytes. The size 69999 is
    // 0x0001116f, stored as 6f 11 01 00; changing its last byte gives 0x4001116f, so all 32 bits
    // must be compared.
    for (size_t from_end : {8u, 5u, 4u, 1u})  // CRC-32 bytes, then size bytes
    {
        std::string damaged = gz;
        damaged[damaged.size() - from_end] ^= 0x40;
        Sink sink;
        EXPECT_EQ(dmZlib::RESULT_DATA_ERROR, Inflate(damaged, &sink)) << from_end;
        // The trailer is checked after the data has gone out, so on an error a caller must discard
        // what it collected.
        EXPECT_TRUE(sink.m_Data == text) << from_end;
    }
}

TEST(Zlib, MalformedOrTruncatedInput)
{
    const std::string text = Text();
    const std::string gz = ReadFile(DataPath("compression/text.txt.gz"));
    Sink zsink;
    ASSERT_EQ(dmZlib::RESULT_OK, dmZlib::DeflateBuffer(text.data(), (uint32_t)text.size(), 6, &zsink, Collect));
    const std::string zlib = zsink.m_Data;

    std::string flipped = zlib;
    flipped[zlib.size() / 2] ^= 0xff;
    // Keeps the intact 8-byte trailer, so the failure comes from deflate data that stops early.
    std::string gz_cut = gz.substr(0, gz.size() / 2) + gz.substr(gz.size() - 8);

    // Truncated inputs deliver a correct prefix before failing.
    struct Case { const char* what; std::string input; bool prefix; };
    // prefix is false where bytes are altered or random, since wrong output may then come before
    // the error. A zlib stream without its last 4 bytes, the Adler-32 checksum, still holds the
    // full data but must fail.
    const Case cases[] = {
        {"empty",            "",                             true},
        {"one gzip byte",    "\x1f",                         true},
        {"garbage",          Noise(64, 9),                   false},
        {"zlib truncated",   zlib.substr(0, zlib.size() / 2), true},
        {"zlib no checksum", zlib.substr(0, zlib.size() - 4), true},
        {"zlib flipped",     flipped,                        false},
        {"gzip truncated",   gz_cut,                         true},
    };
    for (const Case& c : cases)
    {
        Sink sink;
        EXPECT_EQ(dmZlib::RESULT_DATA_ERROR, Inflate(c.input, &sink)) << c.what;
        if (c.prefix)
        {
            EXPECT_TRUE(text.compare(0, sink.m_Data.size(), sink.m_Data) == 0) << c.what;
        }
    }

    // A stream that asks for a preset dictionary.
    z_stream s = {};
    ASSERT_EQ(Z_OK, deflateInit(&s, 6));
    // Must come between deflateInit and the first deflate; it sets the dictionary flag in the zlib
    // header. InflateBuffer has no parameter for a dictionary, so it has to give an error.
    ASSERT_EQ(Z_OK, deflateSetDictionary(&s, (const Bytef*)"dictionary", 10));
    unsigned char out[256];
    const char input[] = "dictionary dictionary";
    s.next_in = (Bytef*)input;
    s.avail_in = sizeof(input);
    s.next_out = out;
    s.avail_out = sizeof(out);
    ASSERT_EQ(Z_STREAM_END, deflate(&s, Z_FINISH));
    std::string with_dictionary((const char*)out, s.total_out);
    deflateEnd(&s);
    Sink sink;
    EXPECT_EQ(dmZlib::RESULT_DATA_ERROR, Inflate(with_dictionary, &sink));
}

TEST(Zlib, DeflateRoundTrip)
{
    const std::string text = Text();
    const std::string noise = Noise(40000, 5);
    for (const std::string* input : {&text, &noise})
    {
        for (int level : {-1, 0, 1, 6, 9})
        {
            Sink deflated;
            ASSERT_EQ(dmZlib::RESULT_OK, dmZlib::DeflateBuffer(input->data(), (uint32_t)input->size(), level, &deflated, Collect));
            EXPECT_LE(deflated.m_MaxChunk, 16384u);
            ASSERT_GE(deflated.m_Data.size(), 2u);
            // In 0x78 the low half, 8, means deflate and the high half, 7, a window of 2^(7 + 8) =
            // 32768 bytes.
            EXPECT_EQ(0x78, (uint8_t)deflated.m_Data[0]) << level;  // zlib header, 32 KiB window

            // Checked by zlib itself, then by the inflater.
            std::vector<Bytef> out(input->size());
            uLongf out_size = (uLongf)out.size();
            ASSERT_EQ(Z_OK, uncompress(out.data(), &out_size, (const Bytef*)deflated.m_Data.data(), deflated.m_Data.size()));
            ASSERT_EQ(input->size(), out_size);
            EXPECT_EQ(0, memcmp(out.data(), input->data(), out_size));

            Sink inflated;
            EXPECT_EQ(dmZlib::RESULT_OK, Inflate(deflated.m_Data, &inflated)) << level;
            EXPECT_TRUE(inflated.m_Data == *input) << level;
        }
    }
    // Level 0 stores, so the output spans several 16 KiB chunks.
    Sink stored;
    ASSERT_EQ(dmZlib::RESULT_OK, dmZlib::DeflateBuffer(text.data(), (uint32_t)text.size(), 0, &stored, Collect));
    EXPECT_GE(stored.m_Calls, 5u);
    EXPECT_EQ(16384u, stored.m_MaxChunk);

    Sink empty;
    // Null data is accepted with size 0, and refused with size 1 in InvalidParameters. The result
    // is not empty, since Inflate rejects an empty string.
    ASSERT_EQ(dmZlib::RESULT_OK, dmZlib::DeflateBuffer(0, 0, 6, &empty, Collect));
    Sink restored;
    EXPECT_EQ(dmZlib::RESULT_OK, Inflate(empty.m_Data, &restored));
    EXPECT_EQ(0u, restored.m_Data.size());
}

TEST(Zlib, WriterAbortsOnFirstChunk)
{
    const std::string text = Text();
    const std::string gz = ReadFile(DataPath("compression/text.txt.gz"));
    Sink deflate_sink;
    deflate_sink.m_FailAt = 1;
    // Level 0 would give several chunks, so a count of 1 shows that nothing is called after the
    // refusal.
    EXPECT_EQ(dmZlib::RESULT_WRITE_ERROR, dmZlib::DeflateBuffer(text.data(), (uint32_t)text.size(), 0, &deflate_sink, Collect));
    EXPECT_EQ(1u, deflate_sink.m_Calls);

    Sink zlib_sink;
    ASSERT_EQ(dmZlib::RESULT_OK, dmZlib::DeflateBuffer(text.data(), (uint32_t)text.size(), 9, &zlib_sink, Collect));
    const std::string& zlib = zlib_sink.m_Data;
    for (const std::string* input : {&gz, &zlib})
    {
        Sink sink;
        sink.m_FailAt = 1;
        EXPECT_EQ(dmZlib::RESULT_WRITE_ERROR, Inflate(*input, &sink));
        EXPECT_EQ(1u, sink.m_Calls);
    }
}

TEST(Zlib, InvalidParameters)
{
    Sink sink;
    const char input[] = "x";
    // 10 and -2 are the nearest levels outside -1..9.
    EXPECT_EQ(dmZlib::RESULT_STREAM_ERROR, dmZlib::DeflateBuffer(input, 1, 10, &sink, Collect));
    EXPECT_EQ(dmZlib::RESULT_STREAM_ERROR, dmZlib::DeflateBuffer(input, 1, -2, &sink, Collect));
    EXPECT_EQ(dmZlib::RESULT_STREAM_ERROR, dmZlib::DeflateBuffer(input, 1, 6, &sink, 0));
    EXPECT_EQ(dmZlib::RESULT_STREAM_ERROR, dmZlib::DeflateBuffer(0, 1, 6, &sink, Collect));
    EXPECT_EQ(dmZlib::RESULT_STREAM_ERROR, dmZlib::InflateBuffer(input, 1, &sink, 0));
    EXPECT_EQ(dmZlib::RESULT_STREAM_ERROR, dmZlib::InflateBuffer(0, 1, &sink, Collect));
    EXPECT_EQ(0u, sink.m_Calls);
}

TEST(Zlib, ResultToString)
{
    EXPECT_STREQ("RESULT_DATA_ERROR", dmZlib::ResultToString(dmZlib::RESULT_DATA_ERROR));
    EXPECT_STREQ("RESULT_UNKNOWN", dmZlib::ResultToString(dmZlib::RESULT_UNKNOWN));
    EXPECT_STREQ("RESULT_UNDEFINED", dmZlib::ResultToString((dmZlib::Result)1));
    EXPECT_STREQ("RESULT_OUTPUT_SIZE_TOO_LARGE", dmLZ4::ResultToString(dmLZ4::RESULT_OUTPUT_SIZE_TOO_LARGE));
    EXPECT_STREQ("RESULT_UNDEFINED", dmLZ4::ResultToString((dmLZ4::Result)3));
}
