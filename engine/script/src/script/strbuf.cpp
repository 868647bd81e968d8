// The JSON codec's growable buffer. Main thread (Lua).

#include "script/strbuf.h"

#include "dlib/dm_assert.h"

#include <stdlib.h>

// The Lua headers declare plain C functions without linkage guards of their own, so they need C
// linkage here for luaL_error to be found by the linker.
extern "C"
{
#include <lauxlib.h>
}

namespace dmScript
{
    static const int STRBUF_DEFAULT_SIZE = 1023;

    bool strbuf_init(strbuf_t* s, lua_State* L, int size)
    {
        // A size of 10 allocates 11 bytes, the last one kept for the NUL; the default of 1023
        // already includes that byte.
        if (size <= 0)
            size = STRBUF_DEFAULT_SIZE;
        else
            size = size + 1;
        s->m_L = L;
        s->m_Length = 0;
        s->m_Size = (size_t)size;
        s->m_Data = (char*)malloc(s->m_Size);
        return s->m_Data != 0;
    }

    void strbuf_free(strbuf_t* s)
    {
        free(s->m_Data);
        s->m_Data = 0;
        s->m_Size = 0;
        s->m_Length = 0;
    }

    void strbuf_resize(strbuf_t* s, size_t length)
    {
        dmAssertMsg(length > 0, "BUG: Invalid strbuf length requested");
        size_t size = s->m_Size;
        // With 1000 bytes used and 100 wanted, 1101 exceeds 1023, so the size becomes 2046.
        // Starting from 0 the doubling would stay at 0, so a freed or taken buffer needs
        // strbuf_init before the next append.
        while (s->m_Length + length + 1 > size)
        {
            if (size > ((size_t)-1) / 2)
                luaL_error(s->m_L, "Out of memory");
            size *= 2;
        }
        char* data = (char*)realloc(s->m_Data, size);
        // luaL_error does not return. The old block is still in m_Data at this point, so the
        // caller can free it.
        if (!data)
            luaL_error(s->m_L, "Out of memory");
        s->m_Data = data;
        s->m_Size = size;
    }

    char* strbuf_take(strbuf_t* s, size_t* length)
    {
        s->m_Data[s->m_Length] = 0;
        *length = s->m_Length;
        char* data = s->m_Data;
        s->m_Data = 0;
        s->m_Size = 0;
        s->m_Length = 0;
        return data;
    }
}
