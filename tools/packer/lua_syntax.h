#ifndef PACKER_LUA_SYNTAX_H
#define PACKER_LUA_SYNTAX_H

// Lua sources are parsed by LuaJIT's own loader at pack time, so that a
// syntax error stops the pack instead of the game's start.

#include <string>

namespace packer
{
    // Parses 'source' without running it. False with LuaJIT's message,
    // "FILE:LINE: ...", in 'error'.
    bool CheckLuaSyntax(const std::string& source, const std::string& file, std::string* error);
}

#endif
