// The items waiting for the listener. Filled from any thread, emptied by the
// update; kept for the life of the process (engine reboots included).

#include "dlib/thread_queue.h"

#include "pushservice_private.h"

namespace dmPushService
{
    namespace
    {
        dmThreadQueue<PushServiceCallbackParams>& Queue()
        {
            static dmThreadQueue<PushServiceCallbackParams>* queue = new dmThreadQueue<PushServiceCallbackParams>();
            return *queue;
        }
    }

    void PushServiceCallback_add_to_queue(int32_t type, const char* id, const char* additional, const char* time)
    {
        Queue().Push(PushServiceCallbackParams{type, id ? id : "", additional ? additional : "", time ? time : ""});
    }

    std::vector<PushServiceCallbackParams> TakeQueue()
    {
        std::vector<PushServiceCallbackParams> taken;
        Queue().TakeAll(&taken);
        return taken;
    }

    void ReturnToQueue(std::vector<PushServiceCallbackParams>& items)
    {
        Queue().PutBack(&items);
    }
}
