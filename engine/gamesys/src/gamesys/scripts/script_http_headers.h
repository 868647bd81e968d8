#ifndef DM_GAMESYS_SCRIPT_HTTP_HEADERS_H
#define DM_GAMESYS_SCRIPT_HTTP_HEADERS_H

// Splitting a response's header text ("name:value" lines ending in "\n",
// as the server sent them) into names and values.

#include <stdint.h>

namespace dmGameSystem
{
    // Called per header line: the name as sent and the value after the
    // blanks that follow the colon; neither holds LF.
    typedef void (*HttpHeaderFn)(void* context, const char* name, uint32_t name_length, const char* value, uint32_t value_length);

    // Lines without a colon are skipped; CRs ending a line are dropped.
    void ForEachHttpHeader(const char* text, uint32_t length, HttpHeaderFn fn, void* context);
}

#endif
