#ifndef DM_GAMESYS_SCRIPT_PHYSICS_LISTENER_H
#define DM_GAMESYS_SCRIPT_PHYSICS_LISTENER_H

// Delivery of physics events to a collision world's Lua listener: one
// message at a time, or a frame's batch in one call.

#include <stdint.h>

#include "ddf/ddf.h"
#include "dlib/hash.h"

namespace dmScript { struct LuaCallbackInfo; }

namespace dmGameSystem
{
    // listener(self, message_id, message); returns after a failed setup.
    void RunCollisionWorldCallback(dmScript::LuaCallbackInfo* callback, const dmDDF::Descriptor* descriptor, const uint8_t* data);

    // listener(self, events): entries are kind << 32 | payload offset in data.
    void RunBatchedEventCallback(dmScript::LuaCallbackInfo* callback, uint32_t count, const uint64_t* entries, const uint8_t* data);

    // The hash of the message name of a batch kind (0-4).
    HashValue64 GetPhysicsMessageNameHash(uint32_t kind);
}

#endif
