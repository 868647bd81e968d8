// Message sockets: pages of messages posted from any thread and dispatched by the owner.
// A spinlock guards the socket table, a mutex each socket.

#include "message.h"

#include "dm_assert.h"
#include "condition_variable.h"
#include "hash.h"
#include "hashtable.h"
#include "mutex.h"
#include "spinlock.h"
#include "dlib/enum_names.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

namespace dmMessage
{
    // Post sizes each slot as MESSAGE_HEADER_SIZE plus the payload and copies the payload to
    // m_Data, so the constant must match the real layout. A field that pushes the struct past 128
    // bytes stops the build here.
    static_assert(sizeof(Message) == MESSAGE_HEADER_SIZE, "message header must be 128 bytes");
    static_assert(offsetof(Message, m_Data) == MESSAGE_HEADER_SIZE, "payload starts at byte 128");

    // Message storage filled front to back. Between dispatches a page is either its socket's
    // current page or on the free or full list, linked through m_Next.
    struct Page
    {
        // Post rounds message sizes to 16, so with this alignment every message and its payload
        // start on a 16-byte boundary.
        alignas(16) uint8_t m_Data[DM_MESSAGE_PAGE_SIZE];
        uint32_t            m_Used;
        Page*               m_Next;
    };

    // Two locks share this record: g_MessageSpinlock guards m_RefCount, while m_Mutex guards the
    // message queue and the page lists.
    struct MessageSocket
    {
        // One reference belongs to the table entry and one to each call between AcquireSocket and
        // ReleaseSocket; whoever drops the last one disposes of the socket.
        int32_t                             m_RefCount;
        HashValue64                         m_NameHash;
        Message*                            m_Header;
        Message*                            m_Tail;
        char*                               m_Name;
        dmMutex::HMutex                     m_Mutex;
        dmConditionVariable::HConditionVariable m_Condition;
        Page*                               m_CurrentPage;
        Page*                               m_FreePages;
        // Pages without room for a later message. They may still hold queued messages, so they
        // become reusable only after a dispatch has run through them.
        Page*                               m_FullPages;
    };

    typedef dmHashTable64<MessageSocket*> SocketTable;

    dmSpinlock::Spinlock g_MessageSpinlock;
    // Built by the first NewSocket and null before that and after shutdown, so each lookup tests
    // it under the spinlock.
    static SocketTable* g_MessageContext = 0;

    static void DisposeSocket(MessageSocket* s);

    // Ties the spinlock and the socket table to static construction and destruction: the
    // constructor readies the lock, the destructor detaches the table and frees what is left.
    struct ContextDestroyer
    {
        std::atomic<bool> m_Destroyed;

        ContextDestroyer()
        : m_Destroyed(false)
        {
            dmSpinlock::Create(&g_MessageSpinlock);
        }

        ~ContextDestroyer()
        {
            // Set before the table is detached, so that a NewSocket called later in the exit is
            // refused instead of building a fresh table.
            m_Destroyed = true;
            dmSpinlock::Lock(&g_MessageSpinlock);
            SocketTable* table = g_MessageContext;
            g_MessageContext = 0;
            dmSpinlock::Unlock(&g_MessageSpinlock);
            if (table)
            {
                // Sockets nobody deleted are freed with the table.
                table->Iterate(FreeRemaining, (void*)0);
                delete table;
            }
            // The lock word outlives the table: entry points called later in
            // the exit (other static destructors, threads still running) take
            // it and find no table.
        }

        // Drops the table's own reference. A socket still held by a running call survives this and
        // is disposed of by that call's ReleaseSocket.
        static void FreeRemaining(void*, const HashValue64*, MessageSocket** socket)
        {
            if (--(*socket)->m_RefCount == 0)
                DisposeSocket(*socket);
        }
    };

    ContextDestroyer g_ContextDestroyer;

    static bool IsShutDown()
    {
        return g_ContextDestroyer.m_Destroyed.load(std::memory_order_acquire);
    }

    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(MESSAGE_RESULT_OK),
        DM_ENUM_NAME(MESSAGE_RESULT_SOCKET_EXISTS),
        DM_ENUM_NAME(MESSAGE_RESULT_SOCKET_NOT_FOUND),
        DM_ENUM_NAME(MESSAGE_RESULT_SOCKET_OUT_OF_RESOURCES),
        DM_ENUM_NAME(MESSAGE_RESULT_INVALID_SOCKET_NAME),
        DM_ENUM_NAME(MESSAGE_RESULT_MALFORMED_URL),
        DM_ENUM_NAME(MESSAGE_RESULT_NAME_OK_SOCKET_NOT_FOUND),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // '#' and ':' are the separators ParseURL splits on, so a name containing either could not be
    // addressed in a text URL. Null and empty names are refused too.
    static bool IsValidName(const char* name)
    {
        return name && *name && !strchr(name, '#') && !strchr(name, ':');
    }

    static void FreePages(Page* page)
    {
        while (page)
        {
            Page* next = page->m_Next;
            delete page;
            page = next;
        }
    }

    // Runs once the count has reached 0, when the table no longer leads to the socket, and
    // therefore takes no lock. Messages never dispatched still get their destroy callback, so
    // resources attached to them are released.
    static void DisposeSocket(MessageSocket* s)
    {
        for (Message* m = s->m_Header; m; )
        {
            Message* next = m->m_Next;
            if (m->m_DestroyCallback)
                m->m_DestroyCallback(m);
            m = next;
        }
        // The messages live inside these pages, so the walk above has to finish before they are
        // freed.
        FreePages(s->m_CurrentPage);
        FreePages(s->m_FreePages);
        FreePages(s->m_FullPages);
        free(s->m_Name);
        dmConditionVariable::Delete(s->m_Condition);
        dmMutex::Delete(s->m_Mutex);
        delete s;
    }

    // Finds the socket and adds a reference under one hold of the spinlock; otherwise DeleteSocket
    // could free it between the two steps. A non-null result must be paired with ReleaseSocket.
    static MessageSocket* AcquireSocket(HSocket socket)
    {
        MessageSocket* s = 0;
        dmSpinlock::Lock(&g_MessageSpinlock);
        if (g_MessageContext)
        {
            MessageSocket** entry = g_MessageContext->Get(socket);
            if (entry)
            {
                s = *entry;
                dmAssert(s->m_RefCount >= 1);
                ++s->m_RefCount;
            }
        }
        dmSpinlock::Unlock(&g_MessageSpinlock);
        return s;
    }

    static void ReleaseSocket(MessageSocket* s)
    {
        dmSpinlock::Lock(&g_MessageSpinlock);
        // The count is copied while locked, because after the unlock another thread may drop the
        // last reference and free s. Disposal happens outside the spinlock since it runs destroy
        // callbacks.
        int32_t count = --s->m_RefCount;
        dmSpinlock::Unlock(&g_MessageSpinlock);
        if (count == 0)
            DisposeSocket(s);
    }

    // Registers a socket under the hash of its name, creating the table on first use. *socket is
    // written only on success.
    Result NewSocket(const char* name, HSocket* socket)
    {
        if (IsShutDown())
            return MESSAGE_RESULT_SOCKET_OUT_OF_RESOURCES;
        if (!IsValidName(name))
            return MESSAGE_RESULT_INVALID_SOCKET_NAME;
        HashValue64 name_hash = dmHashString64(name);

        Result result = MESSAGE_RESULT_OK;
        dmSpinlock::Lock(&g_MessageSpinlock);
        if (!g_MessageContext)
        {
            g_MessageContext = new SocketTable();
            g_MessageContext->SetCapacity(MAX_SOCKET_COUNT, MAX_SOCKET_COUNT);
        }
        // Capacity is tested before the name, so a full table reports OUT_OF_RESOURCES even for a
        // name that is already registered.
        if (g_MessageContext->Full())
            result = MESSAGE_RESULT_SOCKET_OUT_OF_RESOURCES;
        else if (g_MessageContext->Get(name_hash))
            result = MESSAGE_RESULT_SOCKET_EXISTS;
        else
        {
            MessageSocket* s = new MessageSocket();
            memset(s, 0, sizeof(*s));
            s->m_RefCount = 1;
            s->m_NameHash = name_hash;
            s->m_Name = strdup(name);
            s->m_Mutex = dmMutex::New();
            s->m_Condition = dmConditionVariable::New();
            g_MessageContext->Put(name_hash, s);
            *socket = name_hash;
        }
        dmSpinlock::Unlock(&g_MessageSpinlock);
        return result;
    }

    // Takes the name out of the table at once, so later posts fail and the name can be registered
    // again. Calls already holding a reference finish on the old socket, and the last of them
    // disposes of it.
    Result DeleteSocket(HSocket socket)
    {
        MessageSocket* s = 0;
        dmSpinlock::Lock(&g_MessageSpinlock);
        MessageSocket** entry = g_MessageContext ? g_MessageContext->Get(socket) : 0;
        int32_t count = 1;
        if (entry)
        {
            s = *entry;
            g_MessageContext->Erase(socket);
            count = --s->m_RefCount;
        }
        dmSpinlock::Unlock(&g_MessageSpinlock);
        if (!s)
            return MESSAGE_RESULT_SOCKET_NOT_FOUND;
        if (count == 0)
            DisposeSocket(s);
        return MESSAGE_RESULT_OK;
    }

    static bool IsRegistered(HashValue64 name_hash)
    {
        dmSpinlock::Lock(&g_MessageSpinlock);
        bool found = g_MessageContext && g_MessageContext->Get(name_hash) != 0;
        dmSpinlock::Unlock(&g_MessageSpinlock);
        return found;
    }

    // The handle is just the name's hash, so it is written even when no such socket is registered
    // yet; only an invalid name leaves *socket untouched.
    Result GetSocket(const char* name, HSocket* socket)
    {
        if (!IsValidName(name))
            return MESSAGE_RESULT_INVALID_SOCKET_NAME;
        HashValue64 name_hash = dmHashString64(name);
        *socket = name_hash;
        return IsRegistered(name_hash) ? MESSAGE_RESULT_OK : MESSAGE_RESULT_NAME_OK_SOCKET_NOT_FOUND;
    }

    // The returned string belongs to the socket and is freed with it, so it must not be kept
    // beyond the socket's deletion. Null means the socket is not registered.
    const char* GetSocketName(HSocket socket)
    {
        dmSpinlock::Lock(&g_MessageSpinlock);
        MessageSocket** entry = g_MessageContext ? g_MessageContext->Get(socket) : 0;
        const char* name = entry ? (*entry)->m_Name : 0;
        dmSpinlock::Unlock(&g_MessageSpinlock);
        return name;
    }

    HashValue64 GetSocketNameHash(HSocket socket)
    {
        return IsRegistered(socket) ? socket : 0;
    }

    bool IsSocketValid(HSocket socket)
    {
        return socket != 0 && IsRegistered(socket);
    }

    // A snapshot only: another thread may post or dispatch as soon as the mutex is released.
    bool HasMessages(HSocket socket)
    {
        if (socket == 0 || IsShutDown())
            return false;
        MessageSocket* s = AcquireSocket(socket);
        if (!s)
            return false;
        dmMutex::Lock(s->m_Mutex);
        bool has = s->m_Header != 0;
        dmMutex::Unlock(s->m_Mutex);
        ReleaseSocket(s);
        return has;
    }

    // Carves size bytes for a message from the socket's current page, opening
    // a new page when it has no room. Called with the socket mutex held.
    static Message* AllocateMessage(MessageSocket* s, uint32_t size)
    {
        dmAssert(size <= DM_MESSAGE_PAGE_SIZE);
        Page* page = s->m_CurrentPage;
        // With 4000 bytes used, 96 remain, so a 160-byte message retires the page to the full list
        // and the 96 bytes stay unused.
        if (!page || DM_MESSAGE_PAGE_SIZE - page->m_Used < size)
        {
            if (page)
            {
                page->m_Next = s->m_FullPages;
                s->m_FullPages = page;
            }
            // Pages recycled by DoDispatch are preferred; the heap is used only when none is free.
            page = s->m_FreePages;
            if (page)
                s->m_FreePages = page->m_Next;
            else
                page = new Page;
            page->m_Used = 0;
            page->m_Next = 0;
            s->m_CurrentPage = page;
        }
        Message* message = (Message*)(page->m_Data + page->m_Used);
        page->m_Used += size;
        return message;
    }

    // Copies header and payload into the receiver's socket, so the caller may reuse its buffers on
    // return. The destroy callback runs after dispatch or when the socket is disposed of, but not
    // when Post returns an error; whatever it would release then stays with the caller.
    Result Post(const URL* sender, const URL* receiver, HashValue64 message_id,
                uintptr_t user_data1, uintptr_t user_data2, uintptr_t descriptor,
                const void* message_data, uint32_t message_data_size,
                MessageDestroyCallback destroy_callback)
    {
        if (!receiver || IsShutDown())
            return MESSAGE_RESULT_SOCKET_NOT_FOUND;
        MessageSocket* s = AcquireSocket(receiver->m_Socket);
        if (!s)
            return MESSAGE_RESULT_SOCKET_NOT_FOUND;

        // Rounds up to a multiple of 16: a 20-byte payload gives 128 + 20 + 15 = 163, cut down to
        // 160.
        uint32_t size = (MESSAGE_HEADER_SIZE + message_data_size + 15) & ~15u;
        dmMutex::Lock(s->m_Mutex);
        Message* m = AllocateMessage(s, size);
        if (sender)
            m->m_Sender = *sender;
        else
            memset(&m->m_Sender, 0, sizeof(m->m_Sender));
        m->m_Receiver = *receiver;
        m->m_Id = message_id;
        m->m_UserData1 = user_data1;
        m->m_UserData2 = user_data2;
        m->m_Descriptor = descriptor;
        m->m_DataSize = message_data_size;
        m->m_Next = 0;
        m->m_DestroyCallback = destroy_callback;
        if (message_data_size > 0)
            memcpy(m->m_Data, message_data, message_data_size);

        // A dispatcher waits only on an empty queue, so the signal is needed only for the message
        // that ends the emptiness.
        bool was_empty = s->m_Header == 0;
        if (was_empty)
            s->m_Header = m;
        else
            s->m_Tail->m_Next = m;
        s->m_Tail = m;
        if (was_empty)
            dmConditionVariable::Signal(s->m_Condition);
        dmMutex::Unlock(s->m_Mutex);
        ReleaseSocket(s);
        return MESSAGE_RESULT_OK;
    }

    Result Post(const URL* sender, const URL* receiver, HashValue64 message_id,
                uintptr_t user_data, uintptr_t descriptor,
                const void* message_data, uint32_t message_data_size,
                MessageDestroyCallback destroy_callback)
    {
        return Post(sender, receiver, message_id, user_data, 0, descriptor,
                    message_data, message_data_size, destroy_callback);
    }

    // Detaches the whole queue under the mutex, then runs the callbacks in posting order without
    // it. A callback may therefore post to the same socket; such messages wait for the next
    // dispatch. Returns the number of messages handled, 0 for an unknown socket.
    static uint32_t DoDispatch(HSocket socket, DispatchCallback callback, void* user_ptr, bool blocking)
    {
        if (IsShutDown())
            return 0;
        MessageSocket* s = AcquireSocket(socket);
        if (!s)
            return 0;

        dmMutex::Lock(s->m_Mutex);
        if (!s->m_Header)
        {
            if (!blocking)
            {
                dmMutex::Unlock(s->m_Mutex);
                ReleaseSocket(s);
                return 0;
            }
            dmConditionVariable::Wait(s->m_Condition, s->m_Mutex);
        }
        Message* m = s->m_Header;
        // The full pages are taken together with the queue, so they hold only messages of this
        // batch or earlier ones. Pages that fill up during the callbacks go on the new list and
        // are not recycled below.
        Page* full_pages = s->m_FullPages;
        s->m_Header = 0;
        s->m_Tail = 0;
        s->m_FullPages = 0;
        dmMutex::Unlock(s->m_Mutex);

        uint32_t count = 0;
        while (m)
        {
            // Read before the callbacks, which receive the message and may alter or release what
            // it holds.
            Message* next = m->m_Next;
            callback(m, user_ptr);
            if (m->m_DestroyCallback)
                m->m_DestroyCallback(m);
            m = next;
            ++count;
        }

        // All messages in these pages are done, so the chain goes in front of the free list. The
        // current page is left alone, as new posts may already be in it.
        if (full_pages)
        {
            dmMutex::Lock(s->m_Mutex);
            Page* last = full_pages;
            while (last->m_Next)
                last = last->m_Next;
            last->m_Next = s->m_FreePages;
            s->m_FreePages = full_pages;
            dmMutex::Unlock(s->m_Mutex);
        }
        ReleaseSocket(s);
        return count;
    }

    uint32_t Dispatch(HSocket socket, DispatchCallback callback, void* user_ptr)
    {
        return DoDispatch(socket, callback, user_ptr, false);
    }

    uint32_t DispatchBlocking(HSocket socket, DispatchCallback callback, void* user_ptr)
    {
        return DoDispatch(socket, callback, user_ptr, true);
    }

    static void IgnoreMessage(Message*, void*)
    {
    }

    // Empties the queue without handling the messages; their destroy callbacks still run.
    uint32_t Consume(HSocket socket)
    {
        return DoDispatch(socket, IgnoreMessage, 0, false);
    }

    // Splits "socket:path#fragment" without copying. "main:/go#script" gives socket "main" (4),
    // path "/go" (3) and fragment "script" (6). Null text yields an all-zero result and OK; a
    // malformed one also leaves the result zeroed.
    Result ParseURL(const char* text, StringURL* out)
    {
        memset(out, 0, sizeof(*out));
        if (!text)
            return MESSAGE_RESULT_OK;
        const char* colon = 0;
        const char* hash = 0;
        for (const char* c = text; *c; ++c)
        {
            if (*c == '#')
            {
                if (hash)
                    return MESSAGE_RESULT_MALFORMED_URL;
                hash = c;
            }
            else if (*c == ':')
            {
                // A second ':' or one after '#' is malformed, so the socket part can only come
                // first.
                if (colon || hash)
                    return MESSAGE_RESULT_MALFORMED_URL;
                colon = c;
            }
        }
        const char* path = text;
        if (colon)
        {
            uint32_t socket_size = (uint32_t)(colon - text);
            if (socket_size > MAX_SOCKET_NAME_LENGTH)
                return MESSAGE_RESULT_MALFORMED_URL;
            out->m_Socket = text;
            out->m_SocketSize = socket_size;
            path = colon + 1;
        }
        const char* end = text + strlen(text);
        out->m_Path = path;
        out->m_PathSize = (uint32_t)((hash ? hash : end) - path);
        if (hash)
        {
            out->m_Fragment = hash + 1;
            out->m_FragmentSize = (uint32_t)(end - hash - 1);
        }
        return MESSAGE_RESULT_OK;
    }

    void ResetURL(URL* url)
    {
        memset(url, 0, sizeof(*url));
    }
}
