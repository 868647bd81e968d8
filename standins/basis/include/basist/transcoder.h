#ifndef BASIST_TRANSCODER_H
#define BASIST_TRANSCODER_H

// Transcoder of compressed texture files into device formats.
//
// A file holds one image with one or more levels. All numbers are
// little-endian:
//
//   0   4 bytes  magic "VKBT"
//   4   1 byte   payload format (basis_payload_format)
//   5   1 byte   reserved, 0
//   6   2 bytes  level count, 1 to MAX_LEVELS
//   8   8 bytes  reserved, 0
//   16  16 bytes per level: width, height, payload offset (from the start
//       of the file), payload size
//
// Payloads: cPayloadRGBA32 is width x height RGBA pixels of 8 bits per
// channel, rows top to bottom; cPayloadBC1 is ceil(width / 4) x
// ceil(height / 4) BC1 blocks of 8 bytes, in rows of blocks.
//
// Transcodes: RGBA32 payloads to cTFRGBA32, cTFRGB565 and cTFRGBA4444;
// BC1 payloads to cTFBC1_RGB (as stored), cTFRGBA32, cTFRGB565 and
// cTFRGBA4444 (decoded). Any other target is refused.

#include <stdint.h>

namespace basist
{
    // Target formats, by their published numbers.
    enum transcoder_texture_format : int32_t
    {
        cTFETC1_RGB            = 0,
        cTFETC2_RGBA           = 1,
        cTFBC1_RGB             = 2,
        cTFBC3_RGBA            = 3,
        cTFBC4_R               = 4,
        cTFBC5_RG              = 5,
        cTFBC7_RGBA            = 6,
        cTFPVRTC1_4_RGB        = 8,
        cTFPVRTC1_4_RGBA       = 9,
        cTFASTC_4x4_RGBA       = 10,
        cTFRGBA32              = 13,
        cTFRGB565              = 14,
        cTFRGBA4444            = 16,
        cTFETC2_EAC_R11        = 20,
        cTFETC2_EAC_RG11       = 21,
        cTFTotalTextureFormats = 22,
    };

    enum basis_payload_format : uint8_t
    {
        cPayloadRGBA32 = 0,
        cPayloadBC1    = 1,
    };

    static const uint32_t MAX_LEVELS     = 16;
    static const uint32_t MAX_DIMENSION  = 16384;
    static const uint32_t HEADER_SIZE    = 16;
    static const uint32_t LEVEL_ENTRY_SIZE = 16;

    struct basisu_image_info
    {
        uint32_t m_image_index;
        uint32_t m_total_levels;
        uint32_t m_width;
        uint32_t m_height;
        uint32_t m_num_blocks_x;
        uint32_t m_num_blocks_y;
        uint32_t m_total_blocks;
    };

    // Prepares the transcoder; call once before transcoding. Idempotent.
    void basisu_transcoder_init();

    bool basis_transcoder_format_is_uncompressed(transcoder_texture_format fmt);
    // Bytes per pixel of an uncompressed format, 0 for the others.
    uint32_t basis_get_uncompressed_bytes_per_pixel(transcoder_texture_format fmt);
    // Bytes per block of a block format, bytes per pixel otherwise.
    uint32_t basis_get_bytes_per_block_or_pixel(transcoder_texture_format fmt);

    class basisu_transcoder
    {
    public:
        basisu_transcoder();

        // The header and the level table are well formed and every level's
        // payload lies inside the data.
        bool validate_header(const void* data, uint32_t data_size) const;
        bool get_image_info(const void* data, uint32_t data_size, basisu_image_info& info, uint32_t image_index) const;
        bool get_image_level_desc(const void* data, uint32_t data_size, uint32_t image_index, uint32_t level_index,
                                  uint32_t& orig_width, uint32_t& orig_height, uint32_t& total_blocks) const;

        // Must succeed before transcode_image_level; stop_transcoding ends it.
        bool start_transcoding(const void* data, uint32_t data_size);
        bool stop_transcoding();
        bool get_ready_to_transcode() const { return m_ready; }

        // Writes a level into 'output'. For uncompressed targets the size is
        // in pixels and rows are 'output_row_pitch' pixels apart (0: the
        // width), 'output_rows' rows (0: the height); for block targets the
        // size is in blocks. False when the output cannot hold the level or
        // the target is not supported for the file's payload.
        bool transcode_image_level(const void* data, uint32_t data_size, uint32_t image_index, uint32_t level_index,
                                   void* output, uint32_t output_size_in_blocks_or_pixels,
                                   transcoder_texture_format fmt, uint32_t decode_flags = 0,
                                   uint32_t output_row_pitch_in_blocks_or_pixels = 0, void* state = 0,
                                   uint32_t output_rows_in_pixels = 0);

    private:
        bool m_ready;
    };
}

#endif
