#ifndef AVFAUDIO_STATE_H
#define AVFAUDIO_STATE_H

// The audio engine stand-in's shared state and its one lock.

#include <stdint.h>

#include <mutex>

#include "avfaudio/avfaudio.h"

namespace avf
{
    // The one lock of the stand-in: engines, players, buffers and the sink.
    std::recursive_mutex& StateMutex();

    struct StateLock
    {
        StateLock() { StateMutex().lock(); }
        ~StateLock() { StateMutex().unlock(); }
        StateLock(const StateLock&) = delete;
        StateLock& operator=(const StateLock&) = delete;
    };

    // Posts a notification to its observers (without the lock held).
    void PostNotification(Notification notification, AudioEngine* sender, uint32_t value);

    // Clears the injected engine-start failures.
    void ResetEngineFailures();
}

#endif
