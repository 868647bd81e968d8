// Helpers of the component script modules. Main thread.

#include "gamesys/gamesys_script.h"

#include "dlib/hash.h"
#include "gameobject/gameobject_script.h"
#include "script/script.h"

namespace dmGameSystem
{
    // Resolves the game object behind a running Lua script and builds the collection and component
    // lookups on it. A missing instance raises a Lua error, which jumps out of the calling C
    // function, so callers get a non-null instance and need no check.
    dmGameObject::HInstance CheckGoInstance(lua_State* L)
    {
        dmGameObject::HInstance instance = dmGameObject::GetInstanceFromLua(L);
        if (!instance)
            luaL_error(L, "no instance could be found in the current script environment");
        return instance;
    }

    dmMessage::Result PostDDF(const dmMessage::URL* sender, const dmMessage::URL* receiver, const dmDDF::Descriptor* descriptor,
                              const void* message, uint32_t size, uintptr_t user_data2,
                              dmMessage::MessageDestroyCallback destroy)
    {
        // The descriptor's address travels with the message as a plain word beside the id, and the
        // first user word is 0.
        return dmMessage::Post(sender, receiver, descriptor->m_NameHash, 0, user_data2, (uintptr_t)descriptor, message, size, destroy);
    }
}

namespace dmScript
{
    dmGameObject::HCollection CheckCollection(lua_State* L)
    {
        return dmGameObject::GetCollection(dmGameSystem::CheckGoInstance(L));
    }

    dmGameObject::Result GetComponentFromLua(lua_State* L, int index, const char* component_ext, void** out_world,
                                             void** out_component, dmMessage::URL* out_url)
    {
        // The error for a missing instance is raised here, before any out pointer is written.
        dmGameObject::HCollection collection = CheckCollection(L);
        return dmGameObject::GetComponentFromLua(L, index, collection, component_ext, out_component, out_url, out_world);
    }
}
