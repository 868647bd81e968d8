/*
 * Stores one-channel 8-bit images as binary PGM and loads them back; the reader requires a maximum
 * value of 255 and leaves the image unchanged when it fails.
 */
#ifndef DM_FONT_GOLDEN_H
#define DM_FONT_GOLDEN_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "data_file.h"

namespace
{
    // A one-channel image as a binary PGM file.
    struct GrayImage
    {
        uint32_t             m_Width = 0;
        uint32_t             m_Height = 0;
        std::vector<uint8_t> m_Pixels;
    };

    inline bool WritePGM(const std::string& path, const GrayImage& image)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            return false;
        fprintf(f, "P5\n%u %u\n255\n", image.m_Width, image.m_Height);
        bool ok = fwrite(image.m_Pixels.data(), 1, image.m_Pixels.size(), f) == image.m_Pixels.size();
        // fclose comes first so the file is closed even after a short write; its result also
        // catches a failed final flush.
        return fclose(f) == 0 && ok;
    }

    inline bool ReadPGM(const std::string& path, GrayImage* image)
    {
        std::vector<uint8_t> bytes = ReadBytes(path);
        // The added zero ends the string for sscanf; the size check below leaves it out again.
        bytes.push_back(0);
        unsigned w = 0, h = 0, max = 0;
        int header = 0;
        if (sscanf((const char*)bytes.data(), "P5 %u %u %u%n", &w, &h, &max, &header) != 3 || max != 255)
            return false;
        // A single whitespace byte follows the 255: for a 2 by 3 image the header count is 10, so
        // the pixels start at byte 11.
        size_t start = (size_t)header + 1;
        if (bytes.size() - 1 < start + (size_t)w * h)
            return false;
        image->m_Width = w;
        image->m_Height = h;
        image->m_Pixels.assign(bytes.begin() + start, bytes.begin() + start + (size_t)w * h);
        return true;
    }
}

#endif
