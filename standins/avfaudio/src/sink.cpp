// The process-wide sink of the consumed frames: null, a WAV file or SDL2.
#include "sink.h"
#include "state.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <SDL.h>

#include "avfaudio/avfaudio.h"

namespace avf
{
    // Receives planar float frames and passes them on as interleaved stereo to a WAV file or SDL,
    // or drops them. The output opens on the first write with frames in it, and one that cannot be
    // opened becomes the null sink. SinkWrite and SinkWriteSilence take no lock themselves and
    // rely on the caller holding the state lock; the public functions take it. The frame count
    // kept here also tells a real-time consumer with a clock set how far the output has come.
    static const uint32_t OUTPUT_RATE = 48000;

    struct Sink
    {
        // The request is kept apart from the open kind, so a write after CloseOutput opens the
        // same choice again.
        SinkKind          m_Requested = SINK_DEFAULT;
        std::string       m_RequestedPath;
        SinkKind          m_Kind = SINK_DEFAULT; // open sink, SINK_DEFAULT when closed
        FILE*             m_File = 0;
        SDL_AudioDeviceID m_SdlDevice = 0;
        // Restarts at 0 when a sink opens, not when one closes.
        uint64_t          m_Frames = 0;
        // m_Pcm and m_Float are scratch space, kept between writes to reuse their memory.
        std::vector<int16_t> m_Pcm;
        std::vector<float>   m_Float;
    };

    static Sink g_Sink;

    // Writes the little-endian order WAV requires on any host: 48000 becomes 80 BB 00 00 in hex.
    static void PutU32(uint8_t* p, uint32_t v)
    {
        p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
    }

    // Header of a 16-bit stereo file holding 'frames' frames.
    static void WavHeader(uint8_t header[44], uint64_t frames)
    {
        uint64_t bytes = frames * 4;
        // Capped so that adding 36 for the RIFF size still fits 32 bits. Below the cap, 48000
        // frames give 192000 data bytes and a RIFF size of 192036.
        uint32_t data = bytes > 0xffffffd3u ? 0xffffffd3u : (uint32_t)bytes;
        memcpy(header, "RIFF", 4); PutU32(header + 4, 36 + data);
        memcpy(header + 8, "WAVEfmt ", 8); PutU32(header + 16, 16);
        header[20] = 1; header[21] = 0; header[22] = 2; header[23] = 0; // PCM, 2 channels
        // The second value is bytes per second: 48000 frames of 4 bytes, 192000.
        PutU32(header + 24, OUTPUT_RATE); PutU32(header + 28, OUTPUT_RATE * 4);
        // 4 bytes per frame, 16 bits per sample.
        header[32] = 4; header[33] = 0; header[34] = 16; header[35] = 0;
        memcpy(header + 36, "data", 4); PutU32(header + 40, data);
    }

    static bool OpenWav(const std::string& path)
    {
        // Mode "wb" empties an existing file, so reopening the same path starts the recording
        // over.
        g_Sink.m_File = fopen(path.c_str(), "wb");
        if (!g_Sink.m_File)
        {
            fprintf(stderr, "avfaudio: cannot write the WAV file %s, discarding the output\n", path.c_str());
            return false;
        }
        uint8_t header[44];
        // A header for zero frames makes the file valid before any audio arrives.
        WavHeader(header, 0);
        fwrite(header, 1, sizeof(header), g_Sink.m_File);
        fflush(g_Sink.m_File);
        return true;
    }

    // Starts SDL audio when it has a real driver (not "dummy" or "disk").
    static bool StartSdlAudio()
    {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        const char* driver = SDL_GetCurrentAudioDriver();
        if (!driver || strcmp(driver, "dummy") == 0 || strcmp(driver, "disk") == 0)
        {
            // SDL counts subsystem starts, so each successful one needs its own quit, here and on
            // the other failure path.
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        return true;
    }

    static bool OpenSdl()
    {
        if (!StartSdlAudio())
            return false;
        SDL_AudioSpec want;
        memset(&want, 0, sizeof(want));
        want.freq = (int)OUTPUT_RATE;
        // Float in the host's byte order, matching m_Float.
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 1024;
        // With no changes allowed, SDL converts to whatever the device uses, so the queued data
        // stays 48000 Hz stereo float. The null callback in the spec is what permits
        // SDL_QueueAudio.
        g_Sink.m_SdlDevice = SDL_OpenAudioDevice(0, 0, &want, 0, 0);
        if (g_Sink.m_SdlDevice == 0)
        {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        // SDL opens devices paused; without this the queue would only grow.
        SDL_PauseAudioDevice(g_Sink.m_SdlDevice, 0);
        return true;
    }

    static void OpenSink()
    {
        SinkKind kind = g_Sink.m_Requested;
        std::string path = g_Sink.m_RequestedPath;
        // An explicit request ignores the environment.
        if (kind == SINK_DEFAULT)
        {
            const char* env_sink = getenv("VK_AVFAUDIO_SINK");
            const char* env_path = getenv("VK_AVFAUDIO_WAV");
            if (env_path && *env_path)
                path = env_path;
            // Order matters: "null" wins over a path, and a path wins over "sdl".
            if (env_sink && strcmp(env_sink, "null") == 0)
                kind = SINK_NULL;
            else if ((env_sink && strcmp(env_sink, "wav") == 0) || !path.empty())
                kind = SINK_WAV;
            else if (env_sink && strcmp(env_sink, "sdl") == 0)
                kind = SINK_SDL;
            else
                kind = SINK_SDL; // falls back to null without a sound card
        }
        if (kind == SINK_WAV && path.empty())
            path = "avfaudio.wav";
        // After a failed opening the kind is SINK_NULL and not SINK_DEFAULT, so later writes do
        // not try again each time.
        if ((kind == SINK_WAV && !OpenWav(path)) || (kind == SINK_SDL && !OpenSdl()))
            kind = SINK_NULL;
        g_Sink.m_Kind = kind;
        g_Sink.m_Frames = 0;
    }

    // Can be called with nothing open. The WAV header needs no last update, because every append
    // has already rewritten it.
    static void CloseSink()
    {
        if (g_Sink.m_File)
            fclose(g_Sink.m_File);
        g_Sink.m_File = 0;
        if (g_Sink.m_SdlDevice)
        {
            SDL_CloseAudioDevice(g_Sink.m_SdlDevice);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        g_Sink.m_SdlDevice = 0;
        g_Sink.m_Kind = SINK_DEFAULT;
    }

    // Appends the frames in m_Pcm and rewrites the header to count them.
    static void AppendWavPcm(uint32_t frames)
    {
        // The previous write left the position just after the header, so appending has to seek to
        // the end first.
        fseek(g_Sink.m_File, 0, SEEK_END);
        fwrite(g_Sink.m_Pcm.data(), sizeof(int16_t), g_Sink.m_Pcm.size(), g_Sink.m_File);
        uint8_t header[44];
        // m_Frames does not include this block yet; the callers of the write functions add it
        // afterwards.
        WavHeader(header, g_Sink.m_Frames + frames);
        fseek(g_Sink.m_File, 0, SEEK_SET);
        fwrite(header, 1, sizeof(header), g_Sink.m_File);
        // Flushed each time so that the file on disk is complete up to this block even if the
        // process ends abruptly.
        fflush(g_Sink.m_File);
    }

    static void WriteWav(const float* left, const float* right, uint32_t frames, float volume)
    {
        g_Sink.m_Pcm.resize((size_t)frames * 2);
        for (uint32_t i = 0; i < frames; ++i)
        {
            float s[2] = {left[i] * volume, right[i] * volume};
            for (int c = 0; c < 2; ++c)
            {
                float v = s[c] * 32768.0f;
                // Clamped before the cast, since converting an out-of-range float to an integer is
                // undefined. 0.5 becomes 16384, -1.0 becomes -32768, and 1.0 would be 32768 and is
                // held at 32767.
                v = v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v);
                g_Sink.m_Pcm[(size_t)i * 2 + c] = (int16_t)v;
            }
        }
        AppendWavPcm(frames);
    }

    // Frames of silence: the clock ran with nothing queued.
    static void WriteWavSilence(uint32_t frames)
    {
        // assign, not resize, as samples of the last write would otherwise remain in the buffer.
        g_Sink.m_Pcm.assign((size_t)frames * 2, 0);
        AppendWavPcm(frames);
    }

    static void WriteSdl(const float* left, const float* right, uint32_t frames, float volume)
    {
        g_Sink.m_Float.resize((size_t)frames * 2);
        for (uint32_t i = 0; i < frames; ++i)
        {
            g_Sink.m_Float[(size_t)i * 2] = left[i] * volume;
            g_Sink.m_Float[(size_t)i * 2 + 1] = right[i] * volume;
        }
        // SDL copies the data, so m_Float can be refilled at once.
        SDL_QueueAudio(g_Sink.m_SdlDevice, g_Sink.m_Float.data(), (Uint32)(g_Sink.m_Float.size() * sizeof(float)));
    }

    void SinkWrite(const float* left, const float* right, uint32_t frames, float volume)
    {
        // An empty write must not open the sink, which would create a file or start a device.
        if (frames == 0)
            return;
        if (g_Sink.m_Kind == SINK_DEFAULT)
            OpenSink();
        if (g_Sink.m_Kind == SINK_WAV)
            WriteWav(left, right, frames, volume);
        else if (g_Sink.m_Kind == SINK_SDL)
            WriteSdl(left, right, frames, volume);
        // Counted for the null sink as well, so the count works without any output.
        g_Sink.m_Frames += frames;
    }

    void SinkWriteSilence(uint32_t frames)
    {
        if (frames == 0)
            return;
        if (g_Sink.m_Kind == SINK_DEFAULT)
            OpenSink();
        // Only the file needs silence written to keep its timing. Other sinks neither receive nor
        // count it; an SDL device plays silence by itself when its queue is empty.
        if (g_Sink.m_Kind != SINK_WAV)
            return;
        WriteWavSilence(frames);
        g_Sink.m_Frames += frames;
    }

    // The old sink closes at once, but the new one opens only at the next write with frames. A
    // null path counts as no path.
    void SetOutput(SinkKind sink, const char* wav_path)
    {
        StateLock lock;
        CloseSink();
        g_Sink.m_Requested = sink;
        g_Sink.m_RequestedPath = wav_path ? wav_path : "";
    }

    void CloseOutput()
    {
        StateLock lock;
        CloseSink();
    }

    // After a close this still gives the last sink's count, until another opens.
    uint64_t GetSinkFrameCount()
    {
        StateLock lock;
        return g_Sink.m_Frames;
    }
}
