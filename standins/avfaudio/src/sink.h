#ifndef AVFAUDIO_SINK_H
#define AVFAUDIO_SINK_H

// The process-wide audio sink of the audio engine stand-in.

#include <stdint.h>

namespace avf
{
    // Hands frames of planar float stereo (left, right) to the process-wide
    // sink, opening it on first use. Called with the stand-in lock held.
    void SinkWrite(const float* left, const float* right, uint32_t frames, float volume);
    // The frames of the clock that had nothing to play: written as silence
    // to a WAV file, so that it holds the whole run in time with its
    // frames; the other sinks get nothing. Lock held.
    void SinkWriteSilence(uint32_t frames);
}

#endif
