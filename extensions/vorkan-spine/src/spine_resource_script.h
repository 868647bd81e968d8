// resource.create_spinescene, added to the table "resource".
#ifndef DM_SPINE_RESOURCE_SCRIPT_H
#define DM_SPINE_RESOURCE_SCRIPT_H

#include <resource/resource.h>

struct lua_State;

namespace dmSpine
{
    void RegisterResourceScript(lua_State* L, HResourceFactory factory);
    void FinalizeResourceScript();
}

#endif
