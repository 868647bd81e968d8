// Bytes handed to the image module as a script would: image.load,
// image.load_buffer with both options, and image.get_astc_header. Refusals
// are nil results or Lua errors, never faults.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "dlib/buffer.h"
#include "dlib/log.h"
#include "gamesys/scripts/script_image.h"
#include "gamesys/scripts/script_libs.h"
#include "script/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept for the whole run, so they stay reachable.
    static dmScript::HContext context = 0;
    static dmGameSystem::ScriptLibContext libs = {};
    static lua_State* L = 0;
    if (!L)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        dmBuffer::NewContext();
        dmScript::ContextParams params;
        context = dmScript::NewContext(params);
        dmScript::Initialize(context);
        L = dmScript::GetLuaState(context);
        libs.m_LuaState = L;
        libs.m_ScriptContext = context;
        dmGameSystem::InitializeScriptLibs(libs);
        dmGameSystem::ScriptImageRegister(L);
        luaL_loadstring(L, "local data = ... "
                           "local img = image.load(data) "
                           "if img then assert(#img.buffer > 0) end "
                           "img = image.load_buffer(data, { premultiply_alpha = true, flip_vertically = true }) "
                           "if img then assert(#img.buffer == img.width * img.height) end "
                           "pcall(image.get_astc_header, data)");
        lua_setglobal(L, "fuzz_chunk");
    }
    // Images larger than this only cost time.
    if (size > 1 << 16)
        return 0;
    lua_getglobal(L, "fuzz_chunk");
    lua_pushlstring(L, (const char*)data, size);
    if (lua_pcall(L, 1, 0, 0) != 0)
    {
        // Only the module's own refusals may raise: an assertion above failing is a fault.
        const char* error = lua_tostring(L, -1);
        if (error && strstr(error, "assertion failed"))
            __builtin_trap();
        lua_pop(L, 1);
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
