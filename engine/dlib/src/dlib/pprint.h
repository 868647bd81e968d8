#ifndef DM_PPRINT_H
#define DM_PPRINT_H

// Indenting text printer into a caller buffer; output that does not fit is
// cut, and the buffer always holds a NUL-terminated text.
namespace dmPPrint
{
    struct Printer
    {
        Printer(char* buf, int buf_size);

        // Appends formatted text, indenting when it starts a line. A newline
        // anywhere in format makes the next call start a line.
        void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

        // indent = max(0, indent + delta)
        void Indent(int delta);

        char* m_Buffer;
        int   m_BufferSize;
        int   m_Cursor;     // length of the text written so far
        int   m_Indent;     // spaces at the start of each line
        bool  m_StartLine;  // the next Printf starts a line
    };
}

#endif
