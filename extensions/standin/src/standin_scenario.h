#ifndef STANDIN_SCENARIO_H
#define STANDIN_SCENARIO_H

// Applies a stand-in scenario (a Lua table decoded from the scenario file,
// or given by a test game) to the stand-ins through their control APIs.

#include <string>

struct lua_State;

namespace dmStandin
{
    // The table at index. False with the reason (naming the key) in error
    // when a key or value is not understood; what came before stays applied.
    bool ApplyScenario(lua_State* L, int index, std::string* error);
}

#endif
