#ifndef DM_CRASH_TEXT_H
#define DM_CRASH_TEXT_H

// Text building into fixed buffers, safe in a signal handler. Any thread.

#include <stdint.h>

namespace dmCrash
{
    // Bounded text building without allocation or locale, usable in signal
    // context. The text is always terminated; what does not fit is cut.
    struct SafeText
    {
        char*    m_Buffer;
        uint32_t m_Capacity;  // terminator included
        uint32_t m_Length;

        SafeText(char* buffer, uint32_t capacity) : m_Buffer(buffer), m_Capacity(capacity), m_Length(0)
        {
            if (capacity > 0)
                buffer[0] = 0;
        }

        void Append(const char* text, uint32_t length)
        {
            for (uint32_t i = 0; i < length && m_Length + 1 < m_Capacity; ++i)
                m_Buffer[m_Length++] = text[i];
            if (m_Capacity > 0)
                m_Buffer[m_Length] = 0;
        }

        void Append(const char* text)
        {
            uint32_t length = 0;
            while (text[length])
                ++length;
            Append(text, length);
        }

        // "0x" and lower-case hex digits, at least min_digits of them.
        void AppendHex(uint64_t value, uint32_t min_digits)
        {
            char digits[16];
            uint32_t count = 0;
            do
            {
                digits[count++] = "0123456789abcdef"[value & 0xF];
                value >>= 4;
            } while (value != 0 && count < sizeof(digits));
            while (count < min_digits && count < sizeof(digits))
                digits[count++] = '0';
            char text[18] = {'0', 'x'};
            for (uint32_t i = 0; i < count; ++i)
                text[2 + i] = digits[count - 1 - i];
            Append(text, 2 + count);
        }

        void AppendDecimal(int64_t value)
        {
            char digits[20];
            uint32_t count = 0;
            bool negative = value < 0;
            uint64_t magnitude = negative ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
            do
            {
                digits[count++] = (char)('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0 && count < sizeof(digits));
            if (negative)
                Append("-", 1);
            char text[20];
            for (uint32_t i = 0; i < count; ++i)
                text[i] = digits[count - 1 - i];
            Append(text, count);
        }
    };
}

#endif
