#ifndef DM_IMAGE_H
#define DM_IMAGE_H

#include <stdint.h>

// Image decoding and image file headers.
namespace dmImage
{
    enum Result : int32_t
    {
        RESULT_OK          = 0,
        RESULT_IMAGE_ERROR = -2,
    };

    const char* ResultToString(Result result);

    enum Type : int32_t
    {
        TYPE_RGB             = 0,
        TYPE_RGBA            = 1,
        TYPE_LUMINANCE       = 2,
        TYPE_LUMINANCE_ALPHA = 3,
        // Four 32-bit floats per pixel (high dynamic range).
        TYPE_RGBA32F         = 4,
    };

    struct Image
    {
        Image() : m_Width(0), m_Height(0), m_Type(TYPE_RGB), m_Buffer(0) {}

        uint32_t m_Width;
        uint32_t m_Height;
        Type     m_Type;
        void*    m_Buffer; // owned; released by Free
    };

    // Decodes a PNG, JPEG, Radiance HDR or other common image file. Rows
    // run top to bottom unless 'flip_vertically'; with 'premultiply_alpha'
    // colour channels are multiplied by alpha. Not reentrant: the decoder's
    // flip setting is process-wide for the duration of the call.
    Result Load(const void* buffer, uint32_t buffer_size, bool premultiply_alpha, bool flip_vertically, Image* image);
    // Frees the pixels and clears the record.
    void Free(Image* image);

    // The block size and the image size of an ASTC file. False when the
    // data is shorter than the 16-byte header or the magic does not match.
    bool GetAstcBlockSize(const void* data, uint32_t data_size, uint32_t* x, uint32_t* y, uint32_t* z);
    bool GetAstcDimensions(const void* data, uint32_t data_size, uint32_t* width, uint32_t* height, uint32_t* depth);
}

#endif
