#ifndef DM_SCRIPT_LUA_JSON_H
#define DM_SCRIPT_LUA_JSON_H

// The JSON codec of json.decode and json.encode. Main thread (Lua).

#include <stddef.h>
#include <stdint.h>

struct lua_State;

// The JSON codec: decodes text straight onto the Lua stack and encodes a Lua
// value into text. Settings are fixed per call; an options table (at
// options_index, 0 for none) may set "decode_null_as_userdata" and
// "encode_empty_table_as_object".
namespace dmScript
{
    const uint32_t JSON_ERROR_BUFFER_SIZE = 256;

    // Decodes length bytes of text (no terminating NUL needed) and pushes
    // the value: 1. On failure: raises the error text when raise is set,
    // otherwise writes it into error_buffer (or a local buffer when null),
    // leaves the stack as it was and returns 0.
    int lua_json_decode(lua_State* L, const char* text, size_t length, int options_index, bool raise,
                        char* error_buffer, uint32_t error_buffer_size);

    // Encodes the value at value_index; returns 1 with a NUL-terminated
    // text of out_length bytes that the caller frees with free(). Errors
    // are raised.
    int lua_json_encode(lua_State* L, int value_index, int options_index, char** out_text, size_t* out_length);
}

#endif
