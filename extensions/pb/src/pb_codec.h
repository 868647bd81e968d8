#ifndef PB_CODEC_H
#define PB_CODEC_H

// Protobuf messages encoded from and decoded into Lua tables. Main thread.

#include <string>

#include "pb_state.h"
#include "pb_wire.h"

struct lua_State;

namespace dmPb
{
    // Pushes the message of type read from in as a table (hooks of the
    // hook table at hooks_index run on each decoded message). False, with
    // nothing pushed and the reason in error, on broken bytes.
    bool Decode(lua_State* L, const State* state, const Type* type, Slice in, int hooks_index, std::string* error);

    // Appends the table at index as a message of type. False with the
    // reason in error when a value does not fit its field.
    bool Encode(lua_State* L, const State* state, const Type* type, int index, std::string* out, std::string* error);

    // Pushes the default value of a scalar or enum field (nothing for
    // messages and repeated fields); answers whether it pushed one.
    bool PushDefault(lua_State* L, const State* state, const Field* field);
}

#endif
