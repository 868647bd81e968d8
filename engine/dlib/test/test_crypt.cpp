/*
 * Checks XTEA in counter mode, SHA-1, MD5 and Base64 from dmCrypt against fixed vectors, checksum
 * lists on disk and round trips. Helpers wrap the pointer-and-length calls so that the tests can
 * pass and compare std::string values, with binary results shown as lowercase hex. Several Base64
 * tests call the library directly, because they examine the in-out size argument: room on entry,
 * then the needed size, the written size or 0xffffffff on return.
 */
#include "dlib/crypt.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "assert_regex.h"
#include "data_file.h"

namespace
{
    std::string Hex(const uint8_t* bytes, uint32_t size)
    {
        std::string text;
        // Two digits and the NUL that snprintf adds.
        char digits[3];
        for (uint32_t i = 0; i < size; ++i)
        {
            snprintf(digits, sizeof(digits), "%02x", bytes[i]);
            text += digits;
        }
        return text;
    }

    // Takes two digits per byte; the i + 1 bound drops a lone last digit, so "abc" gives the
    // single byte 0xab.
    std::string FromHex(const std::string& hex)
    {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back((char)strtoul(hex.substr(i, 2).c_str(), 0, 16));
        return bytes;
    }

    // The pointer is borrowed from s. A temporary lives until the end of the full expression,
    // which is long enough for Hex(U8(Xtea(...)), 8).
    const uint8_t* U8(const std::string& s) { return (const uint8_t*)s.data(); }

    // Decrypt works in place, so data is taken by value and the caller's string stays unchanged.
    // One function serves both directions, because counter mode XORs a keystream and a second pass
    // removes it.
    std::string Xtea(const std::string& key, std::string data)
    {
        EXPECT_EQ(dmCrypt::RESULT_OK, dmCrypt::Decrypt(dmCrypt::ALGORITHM_XTEA, (uint8_t*)&data[0], (uint32_t)data.size(),
                                                       U8(key), (uint32_t)key.size()));
        return data;
    }

    std::string Sha1(const std::string& data)
    {
        uint8_t digest[20];
        dmCrypt::HashSha1(U8(data), (uint32_t)data.size(), digest);
        return Hex(digest, sizeof(digest));
    }

    std::string Md5(const std::string& data)
    {
        uint8_t digest[16];
        dmCrypt::HashMd5(U8(data), (uint32_t)data.size(), digest);
        return Hex(digest, sizeof(digest));
    }
}

// Zero bytes expose the keystream itself, since x XOR 0 is x. The first block has counter 0, so
// its keystream is the cipher of a zero block and can be compared with plain block vectors.
TEST(Xtea, KeystreamOfCounterZeroIsThePublishedBlock)
{
    // Published XTEA vectors for the all-zero plaintext block.
    struct Case { const char* key_hex; const char* cipher_hex; };
    const Case cases[] = {
        {"00000000000000000000000000000000", "dee9d4d8f7131ed9"},
        {"0123456712345678234567893456789a", "1ff9a0261ac64264"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cipher_hex, Hex(U8(Xtea(FromHex(c.key_hex), std::string(8, 0))), 8)) << c.key_hex;
    // The empty key is the zero key.
    EXPECT_EQ("dee9d4d8f7131ed9", Hex(U8(Xtea("", std::string(8, 0))), 8));
}

TEST(Xtea, CounterModeVector)
{
    // Counters 0-5, the last block partial.
    const std::string text = "The quick brown fox jumps over the lazy dog";
    // The text has 43 bytes, five blocks of 8 and 3 over. The expected hex has 86 digits, so the
    // ciphertext is not padded to a full block.
    struct Case { const char* key; const char* cipher_hex; };
    const Case cases[] = {
        {"0123456789abcdef", "e14f6db0ffea8ff6bf26c4443e8abba12f8f86d98ca671104d944619b30293c0d8bf21ede8a7aff4b1a558"},
        {"key",              "8bf8bfb933036599cf9961ff6c9b997f15e7b89473da78c82bae22f69ab02260878c3d4a98a2e149991bb3"},
    };
    for (const Case& c : cases)
    {
        std::string cipher = Xtea(c.key, text);
        EXPECT_EQ(c.cipher_hex, Hex(U8(cipher), (uint32_t)cipher.size())) << c.key;
        EXPECT_EQ(text, Xtea(c.key, cipher)) << c.key;
    }
}

TEST(Xtea, RoundTripAndPartialBlocks)
{
    const std::string key = "0123456789abcdef";
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data.push_back((char)(i * 7 + 3));
    // The sizes sit on and around the 8-byte block edge, plus empty and long data.
    for (uint32_t size : {0u, 1u, 5u, 7u, 8u, 9u, 16u, 1000u})
    {
        std::string plain = data.substr(0, size);
        std::string cipher = Xtea(key, plain);
        // Empty data cannot differ from its ciphertext, and a single byte would match whenever its
        // keystream byte is 0, so a difference is only demanded from a full block on.
        if (size >= 8)
        {
            EXPECT_NE(plain, cipher) << size;
        }
        EXPECT_EQ(plain, Xtea(key, cipher)) << size;
        // Every prefix enciphers like the prefix of the whole.
        EXPECT_EQ(Xtea(key, data).substr(0, size), cipher) << size;
    }

    // Five bytes use the first five keystream bytes of counter 0 only.
    uint8_t buffer[8] = {0, 0, 0, 0, 0, 0xaa, 0xbb, 0xcc};
    // Bytes 5 to 7 lie past the given length and must keep aa bb cc, even though the cipher
    // produces 8 bytes at a time.
    dmCrypt::Decrypt(dmCrypt::ALGORITHM_XTEA, buffer, 5, 0, 0);
    EXPECT_EQ("dee9d4d8f7aabbcc", Hex(buffer, sizeof(buffer)));
}

TEST(Xtea, ShortKeysAreZeroPadded)
{
    const std::string data = "zero padded keys are equivalent";
    const std::string short_key = "abc";
    // 3 + 13 bytes spell out the full 16-byte key; the next line pads only to 4. The final
    // inequality shows that the key does affect the result, without which the equalities would
    // mean little.
    EXPECT_EQ(Xtea(short_key, data), Xtea(short_key + std::string(13, 0), data));
    EXPECT_EQ(Xtea(short_key, data), Xtea(short_key + std::string(1, 0), data));
    EXPECT_NE(Xtea(short_key, data), Xtea("abd", data));
}

TEST(XteaDeathTest, KeyLongerThan16Bytes)
{
    // The length limit is an assertion, not a result code, so it takes a death test. 17 is the
    // first length beyond it.
    uint8_t data[8] = {0};
    const uint8_t key[17] = {0};
    EXPECT_DEATH(dmCrypt::Decrypt(dmCrypt::ALGORITHM_XTEA, data, sizeof(data), key, 17), AssertRegex("keylen <= 16"));
}

TEST(Digest, MatchesSystemTools)
{
    // MD5SUMS and SHA1SUMS were written by md5sum and sha1sum.
    struct Case { const char* list; uint32_t hex_size; std::string (*digest)(const std::string&); };
    const Case cases[] = {
        {"crypt/MD5SUMS", 32, Md5},
        {"crypt/SHA1SUMS", 40, Sha1},
    };
    for (const Case& c : cases)
    {
        std::istringstream lines(ReadFile(DataPath(c.list)));
        std::string expected, name;
        int files = 0;
        // Extraction splits on whitespace, so a listed file name must not contain spaces.
        while (lines >> expected >> name)
        {
            ASSERT_EQ(c.hex_size, expected.size());
            std::string path = DataPath((std::string("crypt/") + name).c_str());
            // Opening the file first makes a missing one fail here with its path, before a digest
            // is compared.
            FILE* f = fopen(path.c_str(), "rb");
            ASSERT_TRUE(f != 0) << path;
            fclose(f);
            EXPECT_EQ(expected, c.digest(ReadFile(path))) << c.list << " " << name;
            ++files;
        }
        // An empty list would skip the loop and pass unchecked; the count prevents that.
        EXPECT_EQ(3, files) << c.list;
    }
}

TEST(Digest, RfcVectors)
{
    struct Case { std::string input; const char* md5; const char* sha1; };
    // The 56-byte input needs a second 64-byte block, as 56 + 1 padding byte + 8 length bytes is
    // 65. The million bytes fill exactly 15625 blocks before padding.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases)
    {
        // The size names the case, as the input itself may be a million characters long.
        EXPECT_EQ(c.md5, Md5(c.input)) << c.input.size();
        EXPECT_EQ(c.sha1, Sha1(c.input)) << c.input.size();
    }
}

namespace
{
    // Encodes through the size query, as callers do.
    std::string Encode(const std::string& input)
    {
        // The query fails by design but leaves the needed room in size, NUL included. The second
        // call gets exactly that room and reports the length without the NUL: for "f", 5 and then
        // 4.
        uint32_t size = 0;
        EXPECT_FALSE(dmCrypt::Base64Encode(U8(input), (uint32_t)input.size(), 0, &size));
        std::vector<uint8_t> out(size);
        uint32_t written = size;
        EXPECT_TRUE(dmCrypt::Base64Encode(U8(input), (uint32_t)input.size(), out.data(), &written));
        EXPECT_EQ(size - 1, written);
        EXPECT_EQ(0, out[written]);
        return std::string((const char*)out.data(), written);
    }

    // Decodes into a roomy buffer; sets *ok.
    std::string Decode(const std::string& input, bool* ok)
    {
        // The extra byte keeps the buffer non-empty for empty input. Decoding turns 4 characters
        // into at most 3 bytes, so the room suffices.
        std::vector<uint8_t> out(input.size() + 1);
        uint32_t size = (uint32_t)out.size();
        *ok = dmCrypt::Base64Decode(U8(input), (uint32_t)input.size(), out.data(), &size);
        // A failure also gives an empty string, so callers need *ok to tell it from a valid empty
        // result.
        return *ok ? std::string((const char*)out.data(), size) : std::string();
    }
}

TEST(Base64, Rfc4648Vectors)
{
    struct Case { const char* plain; const char* encoded; };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.encoded, Encode(c.plain)) << c.plain;
        bool ok = false;
        EXPECT_EQ(c.plain, Decode(c.encoded, &ok)) << c.encoded;
        EXPECT_TRUE(ok) << c.encoded;
    }

    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back((char)i);
    std::string encoded = Encode(all);
    EXPECT_EQ(0u, encoded.find("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEy"));
    // 256 bytes are 85 groups of three and one over. Bytes 252 to 254 give "/P3+" and the lone 255
    // gives "/w==", so the tail covers both '+' and '/'.
    EXPECT_EQ("7/P3+/w==", encoded.substr(encoded.size() - 9));
    bool ok = false;
    EXPECT_EQ(all, Decode(encoded, &ok));
}

TEST(Base64, EncodeSizes)
{
    const uint8_t input[] = "foob";
    uint32_t size = 0;
    EXPECT_FALSE(dmCrypt::Base64Encode(input, 4, 0, &size));
    // 4 bytes take two groups of 4 characters, and the NUL makes 9.
    EXPECT_EQ(9u, size);

    uint8_t out[16];
    // The fill shows that a refused call leaves the start of the buffer untouched.
    memset(out, 'x', sizeof(out));
    size = 8;  // no room for the NUL
    EXPECT_FALSE(dmCrypt::Base64Encode(input, 4, out, &size));
    EXPECT_EQ(0xffffffffu, size);
    EXPECT_EQ('x', out[0]);

    size = 9;
    EXPECT_TRUE(dmCrypt::Base64Encode(input, 4, out, &size));
    EXPECT_EQ(8u, size);
    EXPECT_STREQ("Zm9vYg==", (const char*)out);

    // Empty input still needs the NUL.
    size = 0;
    EXPECT_FALSE(dmCrypt::Base64Encode(input, 0, 0, &size));
    EXPECT_EQ(1u, size);
    // size still holds the 1 from the query and now serves as the room.
    EXPECT_TRUE(dmCrypt::Base64Encode(input, 0, out, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0, out[0]);

    // An encoded length that 32 bits cannot hold is refused, not wrapped.
    size = 0;
    // 0xc0000000 / 3 * 4 is exactly 2^32, which would wrap to 0. The array has only 5 bytes, so
    // the refusal must come before the input is read.
    EXPECT_FALSE(dmCrypt::Base64Encode(input, 0xc0000000u, 0, &size));
    EXPECT_EQ(0xffffffffu, size);
}

TEST(Base64, DecodeLenientInput)
{
    struct Case { const char* encoded; const char* plain; };
    // Two letters carry 12 bits, enough for 1 byte, and three carry 18, enough for 2, so missing
    // padding can be inferred. The '-' and '_' of the URL-safe alphabet are skipped, not decoded.
    const Case cases[] = {
        {"Zm8",             "fo"},      // padded as if one "=" followed
        {"Zg",              "f"},
        {"Zm9vYmE",         "fooba"},
        {"Zm9v\nYmFy\n",    "foobar"},  // characters outside the alphabet are ignored
        {" Z m 9 v ",       "foo"},
        {"Zm9v-_YmFy",      "foobar"},
        {"Zg=",             "f"},
        {"Zm9vYg==\r\n",    "foob"},
        {"Zm9v====",        "foo"},
    };
    for (const Case& c : cases)
    {
        bool ok = false;
        EXPECT_EQ(c.plain, Decode(c.encoded, &ok)) << c.encoded;
        EXPECT_TRUE(ok) << c.encoded;
    }
}

TEST(Base64, DecodeBadInput)
{
    // A lone sixth of a byte, or data after the padding.
    for (const char* encoded : {"Z", "Zm9vY", "Zm9vY===", "Zg==Zg==", "Zm=9", "=Zm9", "!Z!!"})
    {
        // In "!Z!!" the '!' are skipped, which leaves a single letter as in "Z".
        uint32_t size = 64;
        uint8_t out[64];
        EXPECT_FALSE(dmCrypt::Base64Decode((const uint8_t*)encoded, (uint32_t)strlen(encoded), out, &size)) << encoded;
        EXPECT_EQ(0xffffffffu, size) << encoded;
        // The size query must reject the same texts, so it has to look at the characters and not
        // only at the length.
        size = 0;
        EXPECT_FALSE(dmCrypt::Base64Decode((const uint8_t*)encoded, (uint32_t)strlen(encoded), 0, &size)) << encoded;
        EXPECT_EQ(0xffffffffu, size) << encoded;
    }
}

TEST(Base64, DecodeSizes)
{
    const uint8_t* input = (const uint8_t*)"Zm9vYmE=";
    uint32_t size = 0;
    EXPECT_FALSE(dmCrypt::Base64Decode(input, 8, 0, &size));
    // Two groups stand for 6 bytes, less one for the "=".
    EXPECT_EQ(5u, size);

    uint8_t out[8];
    memset(out, 'x', sizeof(out));
    size = 4;
    EXPECT_FALSE(dmCrypt::Base64Decode(input, 8, out, &size));
    EXPECT_EQ(0xffffffffu, size);
    EXPECT_EQ('x', out[0]);

    size = 5;
    EXPECT_TRUE(dmCrypt::Base64Decode(input, 8, out, &size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(0, memcmp("fooba", out, 5));
    // Unlike the encoder, the decoder appends no NUL, so the byte after the data stays as it was.
    EXPECT_EQ('x', out[5]);

    // Empty input succeeds; input with no data at all only answers its size.
    size = 8;
    EXPECT_TRUE(dmCrypt::Base64Decode(input, 0, out, &size));
    EXPECT_EQ(0u, size);
    for (const char* nothing : {"====", "\n\n"})
    {
        // Room 0 asks for the size even with a buffer given. The answer 0 keeps these inputs apart
        // from malformed ones, which give 0xffffffff.
        size = 0;
        EXPECT_FALSE(dmCrypt::Base64Decode((const uint8_t*)nothing, (uint32_t)strlen(nothing), out, &size)) << nothing;
        EXPECT_EQ(0u, size) << nothing;
    }
}
