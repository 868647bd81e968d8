#ifndef PB_SCRIPT_H
#define PB_SCRIPT_H

// The Lua module pb. Main thread.

struct lua_State;

namespace dmPb
{
    // Registers the module pb and the metatable "pb.State" in L; the stack
    // is left as found.
    void OpenModule(lua_State* L);

    // pb.pack(format, ...) and pb.unpack(bytes, format [, position]): raw
    // wire values by format letters (see pb.typefmt).
    int Pack(lua_State* L);
    int Unpack(lua_State* L);
}

#endif
