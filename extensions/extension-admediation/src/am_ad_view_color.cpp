// Reads an ad view's background colour text ("#RGB", "AARRGGBB", ...). Any thread.

#include "am_ad_view_color.h"

#include <stdint.h>

namespace dmAdMediation
{
    static bool IsBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The hexadecimal scanner: an optional "0x", digits to the end.
    static bool ScanHex(const std::string& text, uint32_t* value)
    {
        // The prefix is skipped only when something follows it, so "0x" alone goes on to fail at
        // the "x". That leaves the empty text as the one case the next check refuses.
        size_t i = 0;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
            i = 2;
        if (i == text.size())
            return false;
        // ParseAdViewColor passes at most eight characters, so the value fits in 32 bits and the
        // cast below loses nothing.
        uint64_t v = 0;
        for (; i < text.size(); ++i)
        {
            int digit = HexDigit(text[i]);
            if (digit < 0)
                return false;
            v = (v << 4) | (uint64_t)digit;
        }
        *value = (uint32_t)v;
        return true;
    }

    bool ParseAdViewColor(const std::string& input, UIColor* color)
    {
        // a text holding "FF000000" stands for the nearly black "FF000001"
        std::string text = input.find("FF000000") != std::string::npos ? "FF000001" : input;
        size_t begin = 0, end = text.size();
        while (begin < end && IsBlank(text[begin]))
            ++begin;
        while (end > begin && IsBlank(text[end - 1]))
            --end;
        // Only "#" is dropped here. A blank between digits stays, counts towards the length and is
        // then refused by ScanHex: "F 80" has length 4 but fails.
        std::string digits;
        for (size_t i = begin; i < end; ++i)
            if (text[i] != '#')
                digits += text[i];
        size_t length = digits.size();
        if (length != 3 && length != 4 && length != 6 && length != 8)
            return false;
        uint32_t v = 0;
        if (!ScanHex(digits, &v))
            return false;
        // One digit per channel, scaled by 15: "F80" gives red 15/15, green 8/15, blue 0 and alpha
        // 1. A fourth digit stands in front and is the alpha.
        if (length <= 4)
        {
            color->red = ((v >> 8) & 0xf) / 15.0;
            color->green = ((v >> 4) & 0xf) / 15.0;
            color->blue = (v & 0xf) / 15.0;
            color->alpha = length == 4 ? ((v >> 12) & 0xf) / 15.0 : 1.0;
        }
        else
        {
            // Two digits per channel, scaled by 255: "80FF0000" gives alpha 128/255, about 0.5,
            // and full red. The colour is written only after all checks, so a refused text leaves
            // it untouched.
            color->red = ((v >> 16) & 0xff) / 255.0;
            color->green = ((v >> 8) & 0xff) / 255.0;
            color->blue = (v & 0xff) / 255.0;
            color->alpha = length == 8 ? ((v >> 24) & 0xff) / 255.0 : 1.0;
        }
        return true;
    }
}
