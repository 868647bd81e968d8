#ifndef DM_SCRIPT_STRBUF_H
#define DM_SCRIPT_STRBUF_H

// The JSON codec's growable buffer. Main thread (Lua).

#include <stddef.h>
#include <string.h>

struct lua_State;

// Growable byte buffer of the JSON codec. It always leaves room for a
// terminating NUL; running out of memory raises a Lua error in m_L (callers
// run inside a protected call and free the buffer afterwards).
namespace dmScript
{
    struct strbuf_t
    {
        char*      m_Data;
        size_t     m_Size;    // bytes allocated
        size_t     m_Length;  // bytes used
        lua_State* m_L;
    };

    // Allocates size + 1 bytes (1023 for a size of 0 or less); false when
    // out of memory.
    bool strbuf_init(strbuf_t* s, lua_State* L, int size);
    void strbuf_free(strbuf_t* s);
    // Grows (doubling) until length more bytes and a NUL fit.
    void strbuf_resize(strbuf_t* s, size_t length);

    inline void strbuf_ensure_empty_length(strbuf_t* s, size_t length)
    {
        if (s->m_Length + length + 1 > s->m_Size)
            strbuf_resize(s, length);
    }

    inline void strbuf_append_char(strbuf_t* s, char c)
    {
        strbuf_ensure_empty_length(s, 1);
        s->m_Data[s->m_Length++] = c;
    }

    inline void strbuf_append_char_unsafe(strbuf_t* s, char c)
    {
        s->m_Data[s->m_Length++] = c;
    }

    inline void strbuf_append_mem(strbuf_t* s, const char* data, size_t length)
    {
        strbuf_ensure_empty_length(s, length);
        memcpy(s->m_Data + s->m_Length, data, length);
        s->m_Length += length;
    }

    inline void strbuf_append_mem_unsafe(strbuf_t* s, const char* data, size_t length)
    {
        memcpy(s->m_Data + s->m_Length, data, length);
        s->m_Length += length;
    }

    // NUL-terminates and hands the data to the caller, who frees it.
    char* strbuf_take(strbuf_t* s, size_t* length);
}

#endif
