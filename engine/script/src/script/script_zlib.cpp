// The zlib module. Main thread.

#include "script/script_private.h"

#include "dlib/dm_assert.h"
#include "dlib/zlib.h"

#include <stdlib.h>
#include <string.h>

namespace dmScript
{
    static const size_t ZLIB_INITIAL_CAPACITY = 32768;
    // The longest string the Lua runtime holds.
    static const size_t ZLIB_MAX_OUTPUT = 0x7fffff00;

    // The output, grown by doubling so that time stays linear in its size.
    struct ZlibOutput
    {
        uint8_t* m_Data;
        size_t   m_Size;
        size_t   m_Capacity;
    };

    static bool Reserve(ZlibOutput* out, size_t size)
    {
        if (size <= out->m_Capacity)
            return true;
        if (size > ZLIB_MAX_OUTPUT)
            return false;
        size_t capacity = out->m_Capacity ? out->m_Capacity : ZLIB_INITIAL_CAPACITY;
        while (capacity < size)
            capacity *= 2;
        if (capacity > ZLIB_MAX_OUTPUT)
            capacity = ZLIB_MAX_OUTPUT;
        uint8_t* data = (uint8_t*)realloc(out->m_Data, capacity);
        if (!data)
            return false;
        out->m_Data = data;
        out->m_Capacity = capacity;
        return true;
    }

    // False (a write error) when the output cannot grow.
    static bool Writer(void* context, const void* data, uint32_t size)
    {
        ZlibOutput* out = (ZlibOutput*)context;
        if (!Reserve(out, out->m_Size + size))
            return false;
        memcpy(out->m_Data + out->m_Size, data, size);
        out->m_Size += size;
        return true;
    }

    // Runs inflate or deflate over argument 1; pushes the result string.
    static int Transform(lua_State* L, bool deflate)
    {
        DM_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        const char* input = luaL_checklstring(L, 1, &length);
        ZlibOutput out = {0, 0, 0};
        // Inflated data is usually a few times its input.
        Reserve(&out, deflate ? length / 2 + 64 : length * 4);
        dmZlib::Result result = deflate ? dmZlib::DeflateBuffer(input, (uint32_t)length, 3, &out, Writer)
                                        : dmZlib::InflateBuffer(input, (uint32_t)length, &out, Writer);
        if (result != dmZlib::RESULT_OK)
        {
            free(out.m_Data);
            return DM_LUA_ERROR(deflate ? "Failed to deflate buffer (%d)" : "Failed to inflate buffer (%d)", (int)result);
        }
        lua_pushlstring(L, (const char*)out.m_Data, out.m_Size);
        free(out.m_Data);
        return 1;
    }

    static int Zlib_Inflate(lua_State* L)
    {
        return Transform(L, false);
    }

    static int Zlib_Deflate(lua_State* L)
    {
        return Transform(L, true);
    }

    static const luaL_Reg ZLIB_FUNCTIONS[] =
    {
        {"inflate", Zlib_Inflate},
        {"deflate", Zlib_Deflate},
        {0, 0},
    };

    void InitializeZlib(lua_State* L)
    {
        int top = lua_gettop(L);
        luaL_register(L, "zlib", ZLIB_FUNCTIONS);
        lua_pop(L, 1);
        dmAssertMsg(top == lua_gettop(L), "top == lua_gettop(L)");
    }
}
