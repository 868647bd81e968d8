#ifndef AVFAUDIO_STANDIN_H
#define AVFAUDIO_STANDIN_H

// Stand-in for the platform's audio engine and shared audio session.
//
// Audio engine: an engine with one player node that plays float, planar
// stereo buffers scheduled one after another. While the engine runs and
// the player plays, scheduled buffers are consumed at the output rate and
// handed to the sink; each consumed buffer calls its completion handler.
//
// Sink (process-wide, chosen on first use): "null" (discards), "wav" (a
// 16-bit stereo WAV file, valid after every write) or "sdl" (SDL2 audio).
// Environment: VK_AVFAUDIO_SINK=null|wav|sdl, VK_AVFAUDIO_WAV=PATH (implies
// wav). Without either, SDL2 audio when a sound card exists, else null.
//
// Clock: "realtime" (a consumer thread per running engine follows the wall
// clock, or the clock set by SetRealtimeClock) or "virtual" (buffers are
// consumed only by AdvanceClock).
// Environment: VK_AVFAUDIO_CLOCK=realtime|virtual; default realtime.
//
// Session and application state change only through the injected events
// below, which post their notifications synchronously on the calling thread.

#include <stdint.h>

namespace avf
{
    enum SinkKind
    {
        SINK_DEFAULT = 0, // from the environment, else SDL2 when a card exists, else null
        SINK_NULL    = 1,
        SINK_WAV     = 2,
        SINK_SDL     = 3,
    };

    enum ClockMode
    {
        CLOCK_MODE_DEFAULT  = 0, // from the environment, else realtime
        CLOCK_MODE_REALTIME = 1,
        CLOCK_MODE_VIRTUAL  = 2,
    };

    // Chooses the sink and clock; a sink already open is closed first.
    void SetOutput(SinkKind sink, const char* wav_path);
    void SetClock(ClockMode mode);
    ClockMode GetClock();
    // The clock the real-time consumers follow, in microseconds from the
    // run's start, never decreasing and readable from any thread; null for
    // the monotonic clock. Engines started afterwards keep the sink's frames
    // up to it (silence where nothing played), and on stopping consume up to it.
    typedef uint64_t (*FRealtimeClock)();
    void SetRealtimeClock(FRealtimeClock clock);
    // Closes the sink (a WAV file is complete afterwards).
    void CloseOutput();
    // Frames handed to the sink since it was opened.
    uint64_t GetSinkFrameCount();

    // Virtual clock: every running engine whose player plays consumes up to
    // this many frames. Returns the frames consumed by all engines.
    uint64_t AdvanceClock(uint32_t frames);

    // Buffers: float samples, one array per channel.
    struct PCMBuffer;
    PCMBuffer* PCMBufferNew(uint32_t channels, uint32_t frame_capacity);
    void PCMBufferDelete(PCMBuffer* buffer);
    uint32_t PCMBufferGetCapacity(const PCMBuffer* buffer);
    void PCMBufferSetFrameLength(PCMBuffer* buffer, uint32_t frames);
    uint32_t PCMBufferGetFrameLength(const PCMBuffer* buffer);
    float* PCMBufferGetChannel(PCMBuffer* buffer, uint32_t channel);

    // A format is valid for 1 or 2 channels at a rate of 8000..192000 Hz.
    bool IsFormatValid(double sample_rate, uint32_t channels);

    struct AudioEngine;
    struct PlayerNode;
    typedef void (*CompletionHandler)(void* user_data, PCMBuffer* buffer);

    AudioEngine* AudioEngineNew();
    void AudioEngineDelete(AudioEngine* engine);
    void AudioEngineAttach(AudioEngine* engine, PlayerNode* player);
    void AudioEngineDetach(AudioEngine* engine, PlayerNode* player);
    // Connects the attached player to the main mixer at the format.
    bool AudioEngineConnect(AudioEngine* engine, PlayerNode* player, double sample_rate, uint32_t channels);
    // False with the error code when starting failed (see InjectEngineStartFailure).
    bool AudioEngineStart(AudioEngine* engine, long* out_error);
    void AudioEngineStop(AudioEngine* engine);
    bool AudioEngineIsRunning(AudioEngine* engine);
    float AudioEngineGetOutputVolume(AudioEngine* engine);
    void AudioEngineSetOutputVolume(AudioEngine* engine, float volume);

    PlayerNode* PlayerNodeNew();
    void PlayerNodeDelete(PlayerNode* player);
    void PlayerNodePlay(PlayerNode* player);
    // Stops playing; scheduled buffers are dropped and their handlers called.
    void PlayerNodeStop(PlayerNode* player);
    void PlayerNodeReset(PlayerNode* player);
    bool PlayerNodeIsPlaying(PlayerNode* player);
    void PlayerNodeScheduleBuffer(PlayerNode* player, PCMBuffer* buffer, CompletionHandler handler, void* user_data);
    uint32_t PlayerNodeGetScheduledCount(PlayerNode* player);

    // Notifications.
    enum Notification
    {
        NOTIFICATION_ENGINE_CONFIGURATION_CHANGE = 0, // from an engine
        NOTIFICATION_ROUTE_CHANGE                = 1, // value: the reason
        NOTIFICATION_INTERRUPTION                = 2, // value: 1 began, 0 ended
        NOTIFICATION_SILENCE_SECONDARY_AUDIO     = 3, // value: 1 begin, 0 end
        NOTIFICATION_APP_DID_BECOME_ACTIVE       = 4,
        NOTIFICATION_APP_WILL_RESIGN_ACTIVE      = 5,
    };
    const uint32_t ROUTE_CHANGE_REASON_NEW_DEVICE      = 1;
    const uint32_t ROUTE_CHANGE_REASON_CATEGORY_CHANGE = 3;

    typedef void (*NotificationHandler)(void* user_data, Notification notification, uint32_t value);
    // Observes a notification; with an engine as sender only that engine's.
    // Returns a token (never 0).
    uint32_t AddObserver(Notification notification, AudioEngine* sender, NotificationHandler handler, void* user_data);
    void RemoveObserver(uint32_t token);

    // The shared audio session.
    bool SessionSetCategoryAmbient(long* out_error);
    bool SessionSetPreferredIOBufferDuration(double seconds, long* out_error);
    // The current I/O buffer duration: the preferred one once set, else 0.02 s.
    double SessionGetIOBufferDuration();
    bool SessionSetActive(bool active, long* out_error);
    bool SessionIsActive();
    bool SessionSecondaryAudioShouldBeSilencedHint();

    // The application state (active at start).
    bool ApplicationIsActive();

    // Injected events.
    void InjectInterruption(bool began);
    void InjectRouteChange(uint32_t reason);
    void InjectEngineConfigurationChange();
    void InjectBecomeActive();
    void InjectResignActive();
    // Another app starts (true) or stops (false) playing audio.
    void InjectSecondaryAudio(bool other_playing);
    // The next count activations of the session, or engine starts, fail with error.
    void InjectSessionActivationFailure(uint32_t count, long error);
    void InjectEngineStartFailure(uint32_t count, long error);
    // Back to the initial state: application active, session inactive, no
    // failures pending, no secondary audio (observers stay).
    void ResetSession();
}

#endif
