#ifndef DM_FILE_DESCRIPTOR_H
#define DM_FILE_DESCRIPTOR_H

// Readiness waits on descriptors over poll. Any thread (one poller each).

#include <stdint.h>

#include "dlib/array.h"

// Readiness waits on descriptors: a small wrapper over poll.
namespace dmFileDescriptor
{
    enum PollEvent : int32_t
    {
        EVENT_READ  = 0,
        EVENT_WRITE = 1,
        EVENT_ERROR = 2,
    };

    // One polled descriptor; event fields hold native poll bits.
    struct PollFD
    {
        int32_t m_Descriptor;
        int32_t m_Events;
        int32_t m_ReturnedEvents;
    };

    // At most one entry per descriptor.
    struct Poller
    {
        dmArray<PollFD> m_Entries;
    };

    // Native bits that request the event (POLLIN, POLLOUT, POLLPRI).
    int32_t PollEventToNative(PollEvent event);
    // Native bits that report the event (POLLIN, POLLOUT, any of
    // POLLERR/POLLHUP/POLLNVAL).
    int32_t PollReturnEventToNative(PollEvent event);

    // Requests the event for fd, adding an entry when fd has none.
    void PollerSetEvent(Poller* poller, PollEvent event, int fd);
    // True when the last Wait reported the event for fd.
    bool PollerHasEvent(Poller* poller, PollEvent event, int fd);
    // Removes every entry; the capacity is kept.
    void PollerReset(Poller* poller);

    // Polls every entry for at most timeout_ms milliseconds (a plain wait
    // when there are none). Returns poll's result: the number of ready
    // descriptors, 0 on time-out, negative on error (errno set).
    int Wait(Poller* poller, int timeout_ms);
}

#endif
