#ifndef DM_INSIGHT_QUEUE_H
#define DM_INSIGHT_QUEUE_H

// The message queue of the analytics and consent bridges: results of any
// thread are queued as {type, JSON object text} under a mutex and handed
// to one stored Lua callback (self, type, data table) in the update.

#include <stdint.h>

#include <vector>

#include "dlib/json_writer.h"
#include "dlib/thread_queue.h"

extern "C"
{
#include <lua.h>
}

namespace dmScript
{
    struct LuaCallbackInfo;
}

namespace dmInsight
{
    // The text of the last resort, when not even the error can be written.
    extern const char FALLBACK_ERROR_JSON[];

    struct Message
    {
        int32_t m_Type;
        char*   m_Json;  // owned
    };

    struct MessageQueue
    {
        dmThreadQueue<Message> m_Messages{dmThreadQueue<Message>::CLOSED};
    };

    // Closed until the first open; while closed, queued messages are
    // dropped (a platform answer may arrive after the close).
    void QueueOpen(MessageQueue* queue);
    void QueueClose(MessageQueue* queue);
    void QueuePush(MessageQueue* queue, int32_t type, const char* json);
    // Queues the dictionary's JSON under type. When it cannot be written:
    // {"error": why} under error_type, or the fallback text.
    void QueueDictionary(MessageQueue* queue, int32_t type, int32_t error_type, const dmJson::Object& dictionary);

    // The stored Lua callback. A callback replaced while the queue is
    // being delivered is destroyed once that delivery ends.
    struct CallbackSlot
    {
        dmScript::LuaCallbackInfo*              m_Callback = 0;
        std::vector<dmScript::LuaCallbackInfo*> m_Retired;
        bool                                    m_Delivering = false;
    };

    // The argument at index must be a function, nil or none (standard
    // argument error otherwise). Destroys the stored callback, then stores
    // the function given.
    void SlotSet(CallbackSlot* slot, lua_State* L, int index);
    void SlotClear(CallbackSlot* slot);

    // Takes the whole queue and calls the slot's callback with each message
    // in order; when it is not valid, logs invalid_line (error, domain) and
    // drops the message.
    void QueueDeliver(MessageQueue* queue, CallbackSlot* slot, const char* domain, const char* invalid_line);
}

#endif
