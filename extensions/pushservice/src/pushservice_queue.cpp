// The items waiting for the listener. Filled from any thread, emptied by the
// update; kept for the life of the process (engine reboots included).

#include <mutex>

#include "pushservice_private.h"

namespace dmPushService
{
    namespace
    {
        const size_t GROWTH = 4;

        std::mutex& QueueMutex()
        {
            static std::mutex* mutex = new std::mutex();
            return *mutex;
        }

        std::vector<PushServiceCallbackParams>& Queue()
        {
            static std::vector<PushServiceCallbackParams>* queue = new std::vector<PushServiceCallbackParams>();
            return *queue;
        }
    }

    void PushServiceCallback_add_to_queue(int32_t type, const char* id, const char* additional, const char* time)
    {
        PushServiceCallbackParams item = {type, id ? id : "", additional ? additional : "", time ? time : ""};
        std::lock_guard<std::mutex> lock(QueueMutex());
        std::vector<PushServiceCallbackParams>& queue = Queue();
        if (queue.size() == queue.capacity())
            queue.reserve(queue.capacity() + GROWTH);
        queue.push_back(std::move(item));
    }

    std::vector<PushServiceCallbackParams> TakeQueue()
    {
        std::vector<PushServiceCallbackParams> taken;
        std::lock_guard<std::mutex> lock(QueueMutex());
        taken.swap(Queue());
        return taken;
    }

    void ReturnToQueue(std::vector<PushServiceCallbackParams>& items)
    {
        if (items.empty())
            return;
        std::lock_guard<std::mutex> lock(QueueMutex());
        std::vector<PushServiceCallbackParams>& queue = Queue();
        for (PushServiceCallbackParams& item : queue)
            items.push_back(std::move(item));
        queue.swap(items);
        items.clear();
    }
}
