// Readiness waits on descriptors over poll. Any thread (one poller each).

#include "file_descriptor.h"

#include "dm_assert.h"

#include <alloca.h>
#include <poll.h>

namespace dmFileDescriptor
{
    // Keeps a list of descriptors with the poll bits requested for them and runs poll over it.
    // PollerSetEvent fills the list, Wait copies it into a pollfd array and stores the answers
    // back in the entries, and PollerHasEvent reads those answers without polling again.
    static const uint32_t GROWTH = 4;

    int32_t PollEventToNative(PollEvent event)
    {
        switch (event)
        {
            case EVENT_READ:  return POLLIN;
            case EVENT_WRITE: return POLLOUT;
            case EVENT_ERROR: return POLLPRI;
        }
        dmAssert(false);
        return 0;
    }

    int32_t PollReturnEventToNative(PollEvent event)
    {
        switch (event)
        {
            case EVENT_READ:  return POLLIN;
            case EVENT_WRITE: return POLLOUT;
            // poll reports these bits whether or not they were requested, so an entry that asked
            // only for reading can still show EVENT_ERROR.
            case EVENT_ERROR: return POLLERR | POLLHUP | POLLNVAL;
        }
        dmAssert(false);
        return 0;
    }

    static PollFD* FindEntry(Poller* poller, int fd)
    {
        for (PollFD* e = poller->m_Entries.Begin(); e != poller->m_Entries.End(); ++e)
        {
            if (e->m_Descriptor == fd)
                return e;
        }
        return 0;
    }

    void PollerSetEvent(Poller* poller, PollEvent event, int fd)
    {
        int32_t bits = PollEventToNative(event);
        PollFD* entry = FindEntry(poller, fd);
        if (entry)
        {
            // Requests add up: EVENT_READ then EVENT_WRITE leaves POLLIN | POLLOUT on one entry.
            // Only PollerReset takes requests away.
            entry->m_Events |= bits;
            return;
        }
        if (poller->m_Entries.Full())
            poller->m_Entries.OffsetCapacity(GROWTH);
        // The returned bits start at 0, so PollerHasEvent is false for a new entry until a Wait.
        PollFD e = {fd, bits, 0};
        poller->m_Entries.Push(e);
    }

    bool PollerHasEvent(Poller* poller, PollEvent event, int fd)
    {
        int32_t bits = PollReturnEventToNative(event);
        PollFD* entry = FindEntry(poller, fd);
        return entry && (entry->m_ReturnedEvents & bits) != 0;
    }

    void PollerReset(Poller* poller)
    {
        poller->m_Entries.SetSize(0);
    }

    int Wait(Poller* poller, int timeout_ms)
    {
        uint32_t count = poller->m_Entries.Size();
        if (count == 0)
            return poll(0, 0, timeout_ms);

        struct pollfd* fds = (struct pollfd*)alloca(count * sizeof(struct pollfd));
        for (uint32_t i = 0; i < count; ++i)
        {
            const PollFD& e = poller->m_Entries[i];
            fds[i].fd = e.m_Descriptor;
            fds[i].events = (short)e.m_Events;
            fds[i].revents = 0;
        }
        int result = poll(fds, count, timeout_ms);
        // Runs after a time-out or an error too, so results of an earlier Wait are not left
        // behind.
        for (uint32_t i = 0; i < count; ++i)
            poller->m_Entries[i].m_ReturnedEvents = fds[i].revents;
        return result;
    }
}
