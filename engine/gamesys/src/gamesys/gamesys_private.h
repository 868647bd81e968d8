#ifndef DM_GAMESYS_PRIVATE_H
#define DM_GAMESYS_PRIVATE_H

// Helpers shared by the game-system components: full-pool and message
// errors, and resource properties.

#include <stdint.h>

#include "dlib/message.h"
#include "gameobject/gameobject.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    // "%s could not be created since the buffer is full (%d). Increase the '%s' value in [game.project](...)"
    void ShowFullBufferError(const char* object_name, const char* config_key, int max_count);
    // For a fixed limit: "... (%d). This value cannot be changed"
    void ShowFullBufferError(const char* object_name, int max_count);
    // The formatted text followed by the message, its sender and receiver.
    void LogMessageError(dmMessage::Message* message, const char* format, ...);

    // The resource's path hash as a hash property; -10 when it is unknown.
    dmGameObject::PropertyResult GetResourceProperty(HResourceFactory factory, void* resource, dmGameObject::PropertyDesc& desc);
    // Replaces the resource in the slot by the one the hash value names,
    // which must have one of the extensions.
    dmGameObject::PropertyResult SetResourceProperty(HResourceFactory factory, const dmGameObject::PropertyVar& value,
                                                     const HashValue64* exts, uint32_t ext_count, void** resource_slot);
}

#endif
