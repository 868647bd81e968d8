/*
 * Measures the throughput of LZ4 and zlib decompression, zlib compression, XTEA decryption and
 * Base64 decoding. Each benchmark prepares its input before the timed loop, where needed by
 * running the matching encoder, and then repeats a single call on it. The input is generated text,
 * except for XTEA, which works on a block of one repeated byte. Rates count plain bytes, except
 * for Base64, which counts encoded ones.
 */
#include <benchmark/benchmark.h>

#include "dlib/crypt.h"
#include "dlib/lz4.h"
#include "dlib/zlib.h"

#include <lz4.h>

#include <string>
#include <vector>

// Archive-entry sized text with some repetition.
static std::string MakeText(size_t size)
{
    static const char* words[] = {"quarry ", "tide ", "stone ", "lantern ", "harbour ", "gull ", "rope\n"};
    std::string text;
    uint32_t seed = 1;
    // A fixed seed gives the same text for the same size in every run. The word is picked from the
    // top byte because the low bits of a generator modulo 2^32 repeat after short periods. The
    // last word may overshoot, so the text is cut to size afterwards.
    while (text.size() < size)
    {
        seed = seed * 1664525u + 1013904223u;
        text += words[(seed >> 24) % 7];
    }
    text.resize(size);
    return text;
}

// Output callback for zlib; context must point to the std::string that collects the chunks.
static bool Append(void* context, const void* data, uint32_t size)
{
    ((std::string*)context)->append((const char*)data, size);
    return true;
}

// Drops the output, so the timing leaves out the growth of a result string. It never touches
// context, which is why callers can pass 0.
static bool Discard(void* context, const void* data, uint32_t size)
{
    return true;
}

static void BM_LZ4Decompress(benchmark::State& state)
{
    std::string text = MakeText(state.range(0));
    // The bound is LZ4's worst case, so the compressor cannot run out of room. The vector stays
    // larger than the block, hence the separate block_size.
    std::vector<char> block(LZ4_compressBound((int)text.size()));
    int block_size = LZ4_compress_default(text.data(), block.data(), (int)text.size(), (int)block.size());
    // A raw LZ4 block does not record its unpacked length, so the size comes from the original
    // text.
    std::vector<char> out(text.size());
    for (auto _ : state)
    {
        int32_t size;
        dmLZ4::DecompressBuffer(block.data(), block_size, out.data(), (uint32_t)out.size(), &size);
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_LZ4Decompress)->Arg(4096)->Arg(1 << 20);

static void BM_InflateBuffer(benchmark::State& state)
{
    std::string text = MakeText(state.range(0));
    std::string deflated;
    dmZlib::DeflateBuffer(text.data(), (uint32_t)text.size(), 6, &deflated, Append);
    for (auto _ : state)
        benchmark::DoNotOptimize(dmZlib::InflateBuffer(deflated.data(), (uint32_t)deflated.size(), 0, Discard));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_InflateBuffer)->Arg(4096)->Arg(1 << 20);

static void BM_DeflateBuffer(benchmark::State& state)
{
    std::string text = MakeText(1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(dmZlib::DeflateBuffer(text.data(), (uint32_t)text.size(), (int)state.range(0), 0, Discard));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_DeflateBuffer)->Arg(1)->Arg(6)->Arg(9);

static void BM_XteaDecrypt(benchmark::State& state)
{
    std::vector<uint8_t> data(state.range(0), 0x5a);
    const uint8_t key[] = "0123456789abcdef";
    for (auto _ : state)
    {
        // Works in place, so each round decrypts the result of the one before. The length 16
        // leaves out the string's terminating zero.
        dmCrypt::Decrypt(dmCrypt::ALGORITHM_XTEA, data.data(), (uint32_t)data.size(), key, 16);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_XteaDecrypt)->Arg(4096)->Arg(1 << 20);

static void BM_Base64Decode(benchmark::State& state)
{
    std::string text = MakeText(1 << 16);
    uint32_t size = 0;
    // The first call, with no output buffer, only asks for the size; the second fills the buffer
    // and stores the size that decoding uses.
    dmCrypt::Base64Encode((const uint8_t*)text.data(), (uint32_t)text.size(), 0, &size);
    std::vector<uint8_t> encoded(size);
    dmCrypt::Base64Encode((const uint8_t*)text.data(), (uint32_t)text.size(), encoded.data(), &size);
    std::vector<uint8_t> out(text.size());
    for (auto _ : state)
    {
        // Set again each round because the decoder receives it by pointer and may overwrite it.
        uint32_t out_size = (uint32_t)out.size();
        benchmark::DoNotOptimize(dmCrypt::Base64Decode(encoded.data(), size, out.data(), &out_size));
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Base64Decode);
