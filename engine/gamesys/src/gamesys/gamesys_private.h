#ifndef DM_GAMESYS_PRIVATE_H
#define DM_GAMESYS_PRIVATE_H

// Helpers shared by the game-system components: full-pool and message
// errors (resource properties are in component_support.h).

#include <stdint.h>

#include "dlib/message.h"
#include "gameobject/gameobject.h"
#include "gamesys/component_support.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    // "%s could not be created since the buffer is full (%d). Increase the '%s' value in [game.project](...)"
    void ShowFullBufferError(const char* object_name, const char* config_key, int max_count);
    // For a fixed limit: "... (%d). This value cannot be changed"
    void ShowFullBufferError(const char* object_name, int max_count);
    // The formatted text followed by the message, its sender and receiver.
    void LogMessageError(dmMessage::Message* message, const char* format, ...);
}

#endif
