#ifndef DM_CRYPT_H
#define DM_CRYPT_H

#include <stdint.h>

// The archive cipher, SHA-1 and MD5 digests, and Base64.
namespace dmCrypt
{
    enum Algorithm : int32_t
    {
        ALGORITHM_XTEA = 0,
    };

    enum Result : int32_t
    {
        RESULT_OK = 0,
    };

    // XTEA in counter mode over data, in place; the operation is its own
    // inverse. The key (at most 16 bytes) is zero-padded to 16 bytes.
    Result Decrypt(Algorithm algorithm, uint8_t* data, uint32_t data_len, const uint8_t* key, uint32_t keylen);

    void HashSha1(const uint8_t* data, uint32_t length, uint8_t* digest /* 20 bytes */);
    void HashMd5(const uint8_t* data, uint32_t length, uint8_t* digest /* 16 bytes */);

    // Standard alphabet, "=" padding, no line breaks. With *dst_len 0 stores
    // the needed size (text length + 1) and returns false; with too little
    // room stores 0xffffffff and returns false; else writes the text and a
    // NUL, stores the text length and returns true.
    bool Base64Encode(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len);

    // Pads src with "=" to a multiple of 4 and ignores characters outside
    // the alphabet. Empty src stores 0 and returns true. Undecodable input,
    // or too little room, stores 0xffffffff and returns false; with
    // *dst_len 0 stores the decoded size and returns false; else writes the
    // bytes, stores their count and returns true.
    bool Base64Decode(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t* dst_len);
}

#endif
