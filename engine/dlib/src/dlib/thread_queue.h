#ifndef DM_THREAD_QUEUE_H
#define DM_THREAD_QUEUE_H

// A queue between threads: any thread pushes, one thread (an extension's
// update on the main thread, or a worker) takes everything out at once.
//
// The locking rule, the same for every user: the lock is held only inside
// these calls, to move items in or out; nothing of the caller runs under
// it. What is taken is run with the lock released, so a callback may push
// again (what it pushes waits for the next take) and may call anything that
// locks.

#include <stddef.h>

#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

template <typename T> class dmThreadQueue
{
public:
    enum State
    {
        OPEN,
        CLOSED,
    };

    explicit dmThreadQueue(State state = OPEN)
    : m_Open(state == OPEN)
    {
    }
    dmThreadQueue(const dmThreadQueue&) = delete;
    dmThreadQueue& operator=(const dmThreadQueue&) = delete;

    // Any thread. Moves the item in and returns how many are queued now;
    // while the queue is closed, returns 0 and leaves the item as it was
    // (the caller still owns what it holds).
    size_t Push(T&& item)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Open)
            return 0;
        m_Items.push_back(std::move(item));
        return m_Items.size();
    }

    size_t Push(const T& item)
    {
        T copy(item);
        return Push(std::move(copy));
    }

    // Any thread: moves every queued item to the end of *taken.
    void TakeAll(std::vector<T>* taken)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (taken->empty())
        {
            taken->swap(m_Items);
            return;
        }
        taken->insert(taken->end(), std::make_move_iterator(m_Items.begin()), std::make_move_iterator(m_Items.end()));
        m_Items.clear();
    }

    // Takes every queued item out and calls fn(T&) on each in push order,
    // with the lock released.
    template <typename Fn> void Flush(Fn fn)
    {
        std::vector<T> taken;
        TakeAll(&taken);
        for (T& item : taken)
            fn(item);
    }

    // Puts items taken earlier, and not run, back in front of those queued
    // since; *items is left empty. Refused items stay in *items while closed.
    void PutBack(std::vector<T>* items)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Open)
            return;
        items->insert(items->end(), std::make_move_iterator(m_Items.begin()), std::make_move_iterator(m_Items.end()));
        m_Items.swap(*items);
        items->clear();
    }

    size_t Size()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Items.size();
    }

    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
    }

    // Refuses pushes from now on and moves what was queued to *dropped,
    // for the caller to free.
    void Close(std::vector<T>* dropped)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = false;
        dropped->insert(dropped->end(), std::make_move_iterator(m_Items.begin()), std::make_move_iterator(m_Items.end()));
        m_Items.clear();
    }

private:
    std::mutex m_Mutex;
    std::vector<T> m_Items;
    bool m_Open;
};

#endif
