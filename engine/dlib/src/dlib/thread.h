#ifndef DM_THREAD_H
#define DM_THREAD_H

#include <stddef.h>
#include <stdint.h>

// Native threads with a settable stack size and name.
namespace dmThread
{
    // The native thread handle as an unsigned machine word.
    typedef uintptr_t Thread;

    typedef void (*ThreadStart)(void* arg);

    // Smallest stack size a thread is created with (before the extra page).
    const uint32_t MIN_STACK_SIZE = 16384;

    // Creates and starts a joinable thread running start(arg). The stack is
    // StackSize(stack_size, page size) bytes; name is copied.
    Thread New(ThreadStart start, uint32_t stack_size, void* arg, const char* name);

    // Waits until the thread has ended.
    void Join(Thread thread);

    // Lets the thread end on its own; the handle must not be used afterwards.
    void Detach(Thread thread);

    Thread GetCurrentThread();

    // Names the calling thread; the handle is not used (only the calling
    // thread can be named). Names are cut to what the system keeps.
    void SetThreadName(Thread thread, const char* name);

    // Stack size for a request: whole pages of max(stack_size, MIN_STACK_SIZE)
    // plus one guard page. A page_size of 0 or less means 4096.
    size_t StackSize(uint32_t stack_size, long page_size);
}

#endif
