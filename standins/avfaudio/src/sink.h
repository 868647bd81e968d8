#ifndef AVFAUDIO_SINK_H
#define AVFAUDIO_SINK_H

// The process-wide audio sink of the audio engine stand-in.

#include <stdint.h>

namespace avf
{
    // Hands frames of planar float stereo (left, right) to the process-wide
    // sink, opening it on first use. Called with the stand-in lock held.
    void SinkWrite(const float* left, const float* right, uint32_t frames, float volume);
}

#endif
