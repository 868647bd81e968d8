#ifndef DM_GAMESYS_SCRIPT_H
#define DM_GAMESYS_SCRIPT_H

// How the Lua functions of component modules find the calling game object,
// its collection, or a component named by a URL argument. Outside a
// game-object script each raises a Lua error and does not return.

#include <stdint.h>

#include "ddf/ddf.h"
#include "dlib/message.h"
#include "gameobject/gameobject.h"

struct lua_State;

namespace dmGameSystem
{
    dmGameObject::HInstance CheckGoInstance(lua_State* L);

    // Posts a message of the descriptor's type, the message id being the
    // hash of its name, with the given second user word and destroy callback.
    dmMessage::Result PostDDF(const dmMessage::URL* sender, const dmMessage::URL* receiver, const dmDDF::Descriptor* descriptor,
                              const void* message, uint32_t size, uintptr_t user_data2 = 0,
                              dmMessage::MessageDestroyCallback destroy = 0);
}

namespace dmScript
{
    dmGameObject::HCollection CheckCollection(lua_State* L);
    // The component of type 'component_ext' (any type when null) that the
    // URL at 'index' names in the caller's collection; each out pointer may be null.
    dmGameObject::Result GetComponentFromLua(lua_State* L, int index, const char* component_ext, void** out_world,
                                             void** out_component, dmMessage::URL* out_url);
}

#endif
