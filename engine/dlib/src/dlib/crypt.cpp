// XTEA decryption and the MD5 and SHA-1 digests. Any thread.

#include "dlib/crypt.h"

#include <string.h>

#include <openssl/evp.h>

#include "dlib/dm_assert.h"

namespace dmCrypt
{
    // Turns XTEA, a block cipher, into a stream cipher and wraps the OpenSSL digests. Decrypt
    // packs the key into four words, has EncipherXtea encrypt a running block counter, and XORs
    // the result over the data. Only the enciphering direction is needed, since the data itself
    // never passes through the cipher. HashSha1 and HashMd5 share Digest.
    static const uint32_t XTEA_DELTA = 0x9E3779B9u;
    static const uint32_t XTEA_CYCLES = 32;
    static const uint32_t BLOCK_SIZE = 8;

    static void EncipherXtea(uint32_t* v, const uint32_t* key)
    {
        uint32_t v0 = v[0], v1 = v[1], sum = 0;
        for (uint32_t i = 0; i < XTEA_CYCLES; ++i)
        {
            // The key word is picked by the running sum, before the delta is added here and after
            // it for v1; swapping these steps changes the keystream.
            v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
            sum += XTEA_DELTA;
            v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        }
        v[0] = v0;
        v[1] = v1;
    }

    static void StoreBE32(uint32_t value, uint8_t* out)
    {
        out[0] = (uint8_t)(value >> 24);
        out[1] = (uint8_t)(value >> 16);
        out[2] = (uint8_t)(value >> 8);
        out[3] = (uint8_t)value;
    }

    Result Decrypt(Algorithm algorithm, uint8_t* data, uint32_t data_len, const uint8_t* key, uint32_t keylen)
    {
        dmAssert(algorithm == ALGORITHM_XTEA);
        dmAssert(keylen <= 16);

        uint8_t padded[16] = {0};
        // With keylen 0 the key pointer is not touched, and the key is all zeros.
        if (keylen > 0)
            memcpy(padded, key, keylen);
        uint32_t words[4];
        for (uint32_t i = 0; i < 4; ++i)
        {
            const uint8_t* p = padded + 4 * i;
            // Big-endian on every host: bytes 01 02 03 04 become 0x01020304.
            words[i] = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
        }

        // The counter restarts at 0 on each call, so a buffer cannot be processed in separate
        // pieces.
        uint64_t counter = 0;
        // A 32-bit offset would wrap and loop forever for lengths above 0xFFFFFFF8.
        for (uint64_t offset = 0; offset < data_len; offset += BLOCK_SIZE, ++counter)
        {
            uint32_t v[2] = {(uint32_t)(counter >> 32), (uint32_t)counter};
            EncipherXtea(v, words);
            uint8_t stream[BLOCK_SIZE];
            StoreBE32(v[0], stream);
            StoreBE32(v[1], stream + 4);
            // A short last block uses only part of its keystream: with 13 bytes, the second block
            // takes 5.
            uint32_t count = data_len - offset < BLOCK_SIZE ? (uint32_t)(data_len - offset) : BLOCK_SIZE;
            for (uint32_t i = 0; i < count; ++i)
                data[offset + i] ^= stream[i];
        }
        return RESULT_OK;
    }

    static void Digest(const EVP_MD* md, const uint8_t* data, uint32_t length, uint8_t* digest)
    {
        int ok = EVP_Digest(data, length, digest, 0, md, 0);
        dmAssert(ok == 1);
    }

    void HashSha1(const uint8_t* data, uint32_t length, uint8_t* digest)
    {
        Digest(EVP_sha1(), data, length, digest);
    }

    void HashMd5(const uint8_t* data, uint32_t length, uint8_t* digest)
    {
        Digest(EVP_md5(), data, length, digest);
    }
}
