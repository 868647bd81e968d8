// Iteration over HTTP header texts for the http module. Main thread.

#include "gamesys/scripts/script_http_headers.h"

#include <string.h>

namespace dmGameSystem
{
    // Walks the text one LF-ended line at a time and hands fn pointers into that same text, so
    // names and values are not zero-terminated. The first colon splits a line: "Host: a:80" gives
    // "Host" and "a:80". A last line without LF still counts, and an empty value arrives with
    // length 0.
    void ForEachHttpHeader(const char* text, uint32_t length, HttpHeaderFn fn, void* context)
    {
        const char* end = text + length;
        const char* line = text;
        while (line < end)
        {
            const char* newline = (const char*)memchr(line, '\n', (size_t)(end - line));
            const char* line_end = newline ? newline : end;
            const char* next = newline ? newline + 1 : end;
            while (line_end > line && line_end[-1] == '\r')
                --line_end;
            const char* colon = (const char*)memchr(line, ':', (size_t)(line_end - line));
            if (colon)
            {
                const char* value = colon + 1;
                while (value < line_end && *value == ' ')
                    ++value;
                fn(context, line, (uint32_t)(colon - line), value, (uint32_t)(line_end - value));
            }
            line = next;
        }
    }
}
