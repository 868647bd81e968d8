#ifndef VKNATTRIBUTION_PRIVATE_H
#define VKNATTRIBUTION_PRIVATE_H

// The attribution bridge's parts: the deep-link texts, the queue of
// results for Lua, and the start logic of the SDK session.

#include <stdint.h>

#include <string>
#include <vector>

#include "attributionsdk/attribution_sdk.h"

namespace dmVknAttribution
{
    enum CommandType : int32_t
    {
        COMMAND_DEEP_LINK = 0,
    };

    struct Command
    {
        int32_t     m_Type;
        std::string m_Text;
    };

    // The JSON text a resolved deep link reaches Lua as.
    std::string DeepLinkResultJson(const AttributionSdk::DeepLinkResult& result);
    // The media source of a deep-link text: the text value of the first
    // "media_source" member (as written, no unescaping); "" when there is none.
    std::string ExtractMediaSource(const char* json);

    // Any thread. A null text is queued as "".
    void QueueCommand(int32_t type, const char* text);
    std::vector<Command> TakeQueue();
    // Puts one command back at the end of the queue.
    void ReturnToQueue(Command& command);

    // Main thread: starts (or restarts) the SDK session when it may.
    void VknAttribution_tryStart();
    // The application and scene delegate, from static initialisation to
    // exit.
    void RegisterApplicationDelegate();
    void UnregisterApplicationDelegate();
}

#endif
