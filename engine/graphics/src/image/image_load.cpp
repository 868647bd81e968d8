// Image decoding with premultiplication and flipping. Any thread.

#include "image/image.h"

#include <string.h>

#include <stb_image.h>

#include "dlib/enum_names.h"
#include "dlib/log.h"
#include "image/image_extent.h"

namespace dmImage
{
    // The values ResultToString can name; a new Result value needs its own entry here.
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_IMAGE_ERROR),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // (c x a + 255) >> 8 on every colour channel; alpha is the last of
    // 'components' bytes.
    static void Premultiply(uint8_t* pixels, uint64_t count, int components)
    {
        // Adding 255 before the shift keeps full alpha exact: 255 x 255 + 255 = 65280 and 65280 >>
        // 8 = 255, where a plain shift would give 254. Alpha 0 gives 255 >> 8 = 0.
        for (uint64_t i = 0; i < count; ++i)
        {
            uint8_t* p = pixels + i * components;
            uint32_t a = p[components - 1];
            for (int c = 0; c < components - 1; ++c)
                p[c] = (uint8_t)((p[c] * a + 255) >> 8);
        }
    }

    // PremultiplyRgba needs red in the lowest byte of the word and alpha in the highest.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA bytes read as a little-endian word");

    // The same for RGBA, a pixel per word: red and blue share one multiply
    // in 16-bit lanes (c x a + 255 stays below 2^16).
    static void PremultiplyRgba(uint8_t* pixels, uint64_t count)
    {
        for (uint64_t i = 0; i < count; ++i)
        {
            uint32_t px;
            memcpy(&px, pixels + i * 4, 4);
            const uint32_t a = px >> 24;
            // Blue sits 16 bits above red, and a lane reaches at most 65280, so red never carries
            // into blue. The last mask drops the low byte of blue's product, which the shift has
            // moved to bits 8 to 15.
            const uint32_t rb = (((px & 0x00ff00ffu) * a + 0x00ff00ffu) >> 8) & 0x00ff00ffu;
            const uint32_t g = ((((px >> 8) & 0xffu) * a + 0xffu) >> 8) << 8;
            px = rb | g | (a << 24);
            memcpy(pixels + i * 4, &px, 4);
        }
    }

    // Sets the decoder's flip setting for one call.
    struct ScopedFlip
    {
        // stb_image keeps this setting after the call, so the destructor clears it on every return
        // from Load. It sets 0, not the value found before.
        explicit ScopedFlip(bool flip) { stbi_set_flip_vertically_on_load(flip ? 1 : 0); }
        ~ScopedFlip() { stbi_set_flip_vertically_on_load(0); }
    };

    // Decoders allocate at most 2^28 pixels.
    static bool ValidSize(int width, int height)
    {
        // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32. 16384 x
        // 16384 is exactly 2^28 and is refused; 16384 x 16383 passes.
        return width > 0 && height > 0 && (uint64_t)width * (uint64_t)height < (1ull << 28);
    }

    static Result LoadHdr(const stbi_uc* data, int size, Image* image)
    {
        // The size is checked before the pixels are allocated.
        int width = 0, height = 0, components = 0;
        // A header that cannot be read is not an error yet: the decode below then fails and
        // supplies the reason for the log.
        if (stbi_info_from_memory(data, size, &width, &height, &components) && !ValidSize(width, height))
        {
            dmLogError("Invalid HDR image dimensions (%d x %d)", width, height);
            return RESULT_IMAGE_ERROR;
        }
        // Asking for 4 gives four floats per pixel whatever 'components' reports, which is what
        // TYPE_RGBA32F needs.
        float* pixels = stbi_loadf_from_memory(data, size, &width, &height, &components, 4);
        if (!pixels)
        {
            dmLogError("Failed to load HDR image: '%s'", stbi_failure_reason());
            return RESULT_IMAGE_ERROR;
        }
        // The decode has written the size again, so it is checked again; by now the pixels exist
        // and must be freed on failure.
        if (!ValidSize(width, height))
        {
            dmLogError("Invalid HDR image dimensions (%d x %d)", width, height);
            stbi_image_free(pixels);
            return RESULT_IMAGE_ERROR;
        }
        image->m_Width = (uint32_t)width;
        image->m_Height = (uint32_t)height;
        image->m_Type = TYPE_RGBA32F;
        image->m_Buffer = pixels;
        return RESULT_OK;
    }

    Result Load(const void* buffer, uint32_t buffer_size, bool premultiply_alpha, bool flip_vertically, Image* image)
    {
        *image = Image();
        // stb_image takes the length as an int, so a larger size would turn negative in the cast
        // below.
        if (!buffer || buffer_size > 0x7FFFFFFFu)
        {
            dmLogError("Failed to load image: '%s'", "no data");
            return RESULT_IMAGE_ERROR;
        }
        const stbi_uc* data = (const stbi_uc*)buffer;
        const int size = (int)buffer_size;
        ScopedFlip flip(flip_vertically);

        // This test has to come first, since stb_image's 8-bit loader also accepts HDR data and
        // would convert it down to bytes.
        if (stbi_is_hdr_from_memory(data, size))
            return LoadHdr(data, size, image);

        // The header is read first, so that no pixels are allocated for a
        // size out of range or for data that ends before its pixels.
        int width = 0, height = 0, components = 0;
        if (!stbi_info_from_memory(data, size, &width, &height, &components))
        {
            dmLogError("Failed to load image: '%s'", stbi_failure_reason());
            return RESULT_IMAGE_ERROR;
        }
        if (!ValidSize(width, height))
        {
            dmLogError("Invalid image dimensions (%d x %d)", width, height);
            return RESULT_IMAGE_ERROR;
        }
        if (!DataCoversPixels(data, buffer_size, (uint32_t)width, (uint32_t)height))
        {
            dmLogError("Failed to load image: '%s'", "data ends before the pixels");
            return RESULT_IMAGE_ERROR;
        }
        // The 0 keeps the file's own channel count, so 'components' is also the number of bytes
        // per pixel in the buffer.
        stbi_uc* pixels = stbi_load_from_memory(data, size, &width, &height, &components, 0);
        if (!pixels)
        {
            dmLogError("Failed to load image: '%s'", stbi_failure_reason());
            return RESULT_IMAGE_ERROR;
        }
        const uint64_t count = (uint64_t)width * (uint64_t)height;
        Type type;
        // Only the two layouts with alpha are premultiplied; for the others the flag changes
        // nothing.
        switch (components)
        {
        case 1:
            type = TYPE_LUMINANCE;
            break;
        case 2:
            type = TYPE_LUMINANCE_ALPHA;
            if (premultiply_alpha)
                Premultiply(pixels, count, 2);
            break;
        case 3:
            type = TYPE_RGB;
            break;
        case 4:
            type = TYPE_RGBA;
            if (premultiply_alpha)
                PremultiplyRgba(pixels, count);
            break;
        default:
            dmLogError("Unexpected number of components in image (%d)", components);
            stbi_image_free(pixels);
            return RESULT_IMAGE_ERROR;
        }
        // The image is filled only once nothing can fail any more, so a failed Load leaves it as
        // reset at the start. From here the pixels belong to the image until Free.
        image->m_Width = (uint32_t)width;
        image->m_Height = (uint32_t)height;
        image->m_Type = type;
        image->m_Buffer = pixels;
        return RESULT_OK;
    }

    // The buffer must come from Load, because it goes back through stb_image's own release
    // function.
    void Free(Image* image)
    {
        if (image->m_Buffer)
            stbi_image_free(image->m_Buffer);
        *image = Image();
    }
}
