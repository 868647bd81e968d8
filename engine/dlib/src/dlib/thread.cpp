// Threads: creation with names and stack sizes, join and detach. Any thread.

#include "thread.h"

#include "dm_assert.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace dmThread
{
    static_assert(sizeof(pthread_t) <= sizeof(Thread), "pthread_t must fit a machine word");

    // The system keeps at most 15 name characters plus the NUL.
    static const size_t MAX_NAME_LENGTH = 15;

    // Carries the arguments of New to the new thread. New allocates it and StartProxy frees it,
    // together with the name.
    struct StartRecord
    {
        ThreadStart m_Start;
        char*       m_Name;
        void*       m_Arg;
    };

    size_t StackSize(uint32_t stack_size, long page_size)
    {
        size_t page = page_size > 0 ? (size_t)page_size : 4096;
        size_t size = stack_size < MIN_STACK_SIZE ? MIN_STACK_SIZE : stack_size;
        // Rounds down to whole pages, then adds one, so the result always exceeds the request.
        // With 4096-byte pages, 16384 and 20000 both become 20480.
        return page * (size / page) + page;
    }

    static void SetCurrentThreadName(const char* name)
    {
        char buffer[MAX_NAME_LENGTH + 1];
        // The name is cut here because the system call rejects a longer one instead of shortening
        // it.
        size_t length = strnlen(name, MAX_NAME_LENGTH);
        memcpy(buffer, name, length);
        buffer[length] = 0;
        pthread_setname_np(pthread_self(), buffer);
    }

    // Runs on the new thread: names it first, so that start already runs under the name, and frees
    // the record once start has returned.
    static void* StartProxy(void* arg)
    {
        StartRecord* record = (StartRecord*)arg;
        SetCurrentThreadName(record->m_Name);
        record->m_Start(record->m_Arg);
        free(record->m_Name);
        free(record);
        return 0;
    }

    Thread New(ThreadStart start, uint32_t stack_size, void* arg, const char* name)
    {
        size_t stack = StackSize(stack_size, sysconf(_SC_PAGESIZE));

        pthread_attr_t attr;
        int ret = pthread_attr_init(&attr);
        dmAssert(ret == 0);
        ret = pthread_attr_setstacksize(&attr, stack);
        dmAssert(ret == 0);

        StartRecord* record = (StartRecord*)malloc(sizeof(StartRecord));
        dmAssert(record != 0);
        record->m_Start = start;
        // Copied because New may return, and the caller's text may be gone, before the new thread
        // reads it.
        record->m_Name = strdup(name);
        dmAssert(record->m_Name != 0);
        record->m_Arg = arg;

        pthread_t thread;
        ret = pthread_create(&thread, &attr, StartProxy, record);
        dmAssert(ret == 0);
        // The attributes matter only during creation; destroying them leaves the running thread as
        // it is.
        ret = pthread_attr_destroy(&attr);
        dmAssert(ret == 0);
        return (Thread)thread;
    }

    void Join(Thread thread)
    {
        // A joinable thread may be joined once only, and not after Detach.
        int ret = pthread_join((pthread_t)thread, 0);
        dmAssert(ret == 0);
    }

    void Detach(Thread thread)
    {
        int ret = pthread_detach((pthread_t)thread);
        dmAssert(ret == 0);
    }

    Thread GetCurrentThread()
    {
        return (Thread)pthread_self();
    }

    void SetThreadName(Thread thread, const char* name)
    {
        (void)thread;
        SetCurrentThreadName(name);
    }
}
