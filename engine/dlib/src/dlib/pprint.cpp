// The indenting text printer for dumps. One thread per printer.

#include "pprint.h"

#include "dm_assert.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace dmPPrint
{
    // Formats text into a caller-owned buffer, appending at m_Cursor. Printf pads a fresh line
    // with m_Indent spaces, writes the text and notes whether the next call starts a line; Indent
    // shifts later lines. The size must be positive, as the terminator takes a byte.
    Printer::Printer(char* buf, int buf_size)
    : m_Buffer(buf)
    , m_BufferSize(buf_size)
    , m_Cursor(0)
    , m_Indent(0)
    , m_StartLine(true)
    {
        dmAssert(buf_size > 0);
        m_Buffer[0] = 0;
    }

    void Printer::Printf(const char* format, ...)
    {
        dmAssert(m_Cursor <= m_BufferSize);
        if (m_StartLine)
        {
            int free_space = m_BufferSize - m_Cursor;
            // One byte is kept for the terminator: with 2 bytes free, an indent of 4 writes 1
            // space.
            int spaces = m_Indent < free_space - 1 ? m_Indent : free_space - 1;
            if (spaces > 0)
            {
                memset(m_Buffer + m_Cursor, ' ', (size_t)spaces);
                m_Cursor += spaces;
                m_Buffer[m_Cursor] = 0;
            }
            m_StartLine = false;
        }

        va_list args;
        va_start(args, format);
        vsnprintf(m_Buffer + m_Cursor, (size_t)(m_BufferSize - m_Cursor), format, args);
        va_end(args);
        m_Buffer[m_BufferSize - 1] = 0;
        // vsnprintf returns the uncut length, so the cursor is measured from the buffer.
        m_Cursor = (int)strlen(m_Buffer);

        if (strchr(format, '\n'))
            m_StartLine = true;
    }

    void Printer::Indent(int delta)
    {
        m_Indent += delta;
        if (m_Indent < 0)
            m_Indent = 0;
    }
}
