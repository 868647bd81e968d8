#include "script/script_private.h"

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/zlib.h"

#include <string.h>

namespace dmScript
{
    static const uint32_t ZLIB_BUFFER_STEP = 32768;

    // Appends a chunk to the output array, growing it by a step or by the
    // missing amount, whichever is larger.
    static bool Writer(void* context, const void* data, uint32_t size)
    {
        dmArray<uint8_t>* buffer = (dmArray<uint8_t>*)context;
        if (buffer->Remaining() < size)
        {
            uint32_t missing = size - buffer->Remaining();
            buffer->OffsetCapacity((int32_t)(missing > ZLIB_BUFFER_STEP ? missing : ZLIB_BUFFER_STEP));
        }
        buffer->PushArray((const uint8_t*)data, size);
        return true;
    }

    // Runs inflate or deflate over argument 1; pushes the result string.
    static int Transform(lua_State* L, bool deflate)
    {
        DM_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        const char* input = luaL_checklstring(L, 1, &length);
        dmArray<uint8_t> buffer;
        buffer.SetCapacity(ZLIB_BUFFER_STEP);
        dmZlib::Result result = deflate ? dmZlib::DeflateBuffer(input, (uint32_t)length, 3, &buffer, Writer)
                                        : dmZlib::InflateBuffer(input, (uint32_t)length, &buffer, Writer);
        if (result != dmZlib::RESULT_OK)
        {
            buffer.SetCapacity(0);
            return DM_LUA_ERROR(deflate ? "Failed to deflate buffer (%d)" : "Failed to inflate buffer (%d)", (int)result);
        }
        lua_pushlstring(L, (const char*)buffer.Begin(), buffer.Size());
        buffer.SetCapacity(0);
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
