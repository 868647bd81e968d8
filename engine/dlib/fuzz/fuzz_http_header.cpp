// Parses arbitrary bytes as an HTTP status line and headers. The first byte
// says whether the stream has ended.
#include "dlib/http_client.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

namespace
{
    // Shared by the callbacks through user_data. m_Begin and m_End bound the text being parsed,
    // m_Versions counts OnVersion calls, and m_Offset stays -1 until OnContent runs, so the entry
    // point can tell which callbacks fired.
    struct State
    {
        const char* m_Begin;
        const char* m_End;
        int         m_Versions;
        int         m_Offset;
    };

    // The strlen is part of the test: a string must both start in the text and reach its
    // terminator no later than m_End.
    bool Inside(const State* s, const char* text)
    {
        return text >= s->m_Begin && text + strlen(text) <= s->m_End;
    }

    void OnVersion(void* user_data, int major, int minor, int status, const char* reason)
    {
        State* s = (State*)user_data;
        CHECK(major >= 0 && minor >= 0 && status >= 0);
        CHECK(Inside(s, reason));
        ++s->m_Versions;
    }

    void OnHeader(void* user_data, const char* name, const char* value)
    {
        State* s = (State*)user_data;
        CHECK(Inside(s, name) && Inside(s, value));
        // A line break left in a name or value would mean the parser ended the string in the wrong
        // place.
        CHECK(strchr(name, '\r') == 0 && strchr(name, '\n') == 0);
        CHECK(strchr(value, '\r') == 0 && strchr(value, '\n') == 0);
    }

    void OnContent(void* user_data, int offset)
    {
        ((State*)user_data)->m_Offset = offset;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Only the lowest bit of the first byte counts: 0x03 means ended, 0x02 means more may come.
    bool end_of_stream = data[0] & 1;
    size_t length = size - 1;
    char* text = (char*)malloc(length + 1);
    memcpy(text, data + 1, length);
    text[length] = 0;
    // ParseHeader gets a writable buffer, so an untouched copy is kept for the comparisons below.
    char* original = (char*)malloc(length + 1);
    memcpy(original, text, length + 1);
    // Input may hold zero bytes, so the parser's text can be shorter than length.
    size_t text_length = strlen(text);

    State state = {text, text + text_length, 0, -1};
    dmHttpClient::ParseResult r = dmHttpClient::ParseHeader(text, &state, end_of_stream, OnVersion, OnHeader, OnContent);
    CHECK(r == dmHttpClient::PARSE_RESULT_OK || r == dmHttpClient::PARSE_RESULT_NEED_MORE_DATA
          || r == dmHttpClient::PARSE_RESULT_SYNTAX_ERROR);
    // Asking for more data must leave no trace, so that the caller can append bytes and parse
    // again from the start.
    if (r == dmHttpClient::PARSE_RESULT_NEED_MORE_DATA)
        CHECK(memcmp(text, original, length + 1) == 0 && state.m_Versions == 0);
    if (r == dmHttpClient::PARSE_RESULT_OK)
    {
        CHECK(state.m_Versions == 1);
        CHECK(state.m_Offset >= 0 && (size_t)state.m_Offset <= text_length);
        // The body bytes are left as they were.
        CHECK(memcmp(text + state.m_Offset, original + state.m_Offset, length + 1 - state.m_Offset) == 0);
    }
    // The content offset may be reported on success only.
    if (r != dmHttpClient::PARSE_RESULT_OK)
        CHECK(state.m_Offset == -1);

    free(original);
    free(text);
    return 0;
}
