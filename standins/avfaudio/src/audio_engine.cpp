// The audio engine and its player node: scheduled buffers are consumed on
// the real or the virtual clock and handed to the sink.
#include "sink.h"
#include "state.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "avfaudio/avfaudio.h"

namespace avf
{
    // Turns elapsed time into frames taken from player queues and written to the sink. Both clocks
    // meet in Consume: AdvanceClock calls it for every registered engine, while RealtimeLoop calls
    // it on the thread that AudioEngineStart launches for one engine. State is guarded by the one
    // mutex of StateMutex, and finished buffers are gathered under it, then reported through
    // Complete after the lock is released. A player is attached before it is connected. Stopping
    // or deleting an engine joins its thread, so the thread never outlives the engine.
    static const double OUTPUT_RATE = 48000.0;

    struct PCMBuffer
    {
        uint32_t           m_Channels;
        uint32_t           m_Capacity;
        uint32_t           m_FrameLength;
        std::vector<float> m_Samples; // channel after channel
    };

    // One queue entry. Only the pointer is queued and nothing here frees the buffer, so it must
    // stay alive, with its samples unchanged, until its handler is called.
    struct Scheduled
    {
        PCMBuffer*        m_Buffer;
        CompletionHandler m_Handler;
        void*             m_UserData;
    };

    struct PlayerNode
    {
        std::deque<Scheduled> m_Queue;
        uint32_t              m_Position = 0; // frames of the head buffer consumed
        // Set by AudioEngineAttach, cleared by AudioEngineDetach and when the engine is deleted.
        AudioEngine*          m_Engine = 0;
        uint32_t              m_Channels = 2;
        bool                  m_Playing = false;
    };

    struct AudioEngine
    {
        PlayerNode*             m_Player = 0;
        float                   m_Volume = 1.0f;
        // Stays true until the consumer thread has been joined, because Consume ignores an engine
        // that is not running.
        bool                    m_Running = false;
        bool                    m_Connected = false;
        // Real-time consumer.
        std::thread             m_Thread;
        // The _any variant is needed because the wait is on a recursive mutex;
        // std::condition_variable accepts only std::mutex.
        std::condition_variable_any m_Wake;
        bool                    m_StopThread = false;
    };

    static std::vector<AudioEngine*> g_Engines;
    // CLOCK_MODE_DEFAULT means not resolved yet; GetClock replaces it with a real mode.
    static ClockMode g_Clock = CLOCK_MODE_DEFAULT;
    static FRealtimeClock g_RealtimeClock = 0;
    static uint32_t g_StartFailures = 0;
    static long g_StartError = 0;

    // Recursive because code holding the lock calls functions that take it again, such as
    // RealtimeLoop calling GetSinkFrameCount. The function-local static is built on first use,
    // whatever the order of static initialisation.
    std::recursive_mutex& StateMutex()
    {
        static std::recursive_mutex mutex;
        return mutex;
    }

    PCMBuffer* PCMBufferNew(uint32_t channels, uint32_t frame_capacity)
    {
        // Invalid sizes give null, so callers must check the result.
        if (channels == 0 || channels > 2 || frame_capacity == 0)
            return 0;
        PCMBuffer* buffer = new PCMBuffer;
        buffer->m_Channels = channels;
        buffer->m_Capacity = frame_capacity;
        // The length starts at 0: a buffer scheduled without setting it completes without playing
        // a frame.
        buffer->m_FrameLength = 0;
        // The cast comes before the product so that a large capacity times 2 does not wrap in 32
        // bits.
        buffer->m_Samples.assign((size_t)channels * frame_capacity, 0.0f);
        return buffer;
    }

    void PCMBufferDelete(PCMBuffer* buffer) { delete buffer; }
    uint32_t PCMBufferGetCapacity(const PCMBuffer* buffer) { return buffer->m_Capacity; }
    uint32_t PCMBufferGetFrameLength(const PCMBuffer* buffer) { return buffer->m_FrameLength; }

    void PCMBufferSetFrameLength(PCMBuffer* buffer, uint32_t frames)
    {
        // Clamped so that Consume cannot read past the end of a channel.
        buffer->m_FrameLength = std::min(frames, buffer->m_Capacity);
    }

    float* PCMBufferGetChannel(PCMBuffer* buffer, uint32_t channel)
    {
        // Channels lie one capacity apart, whatever the frame length: with a capacity of 1024,
        // channel 1 starts at sample 1024. A channel the buffer lacks gives null.
        return channel < buffer->m_Channels ? buffer->m_Samples.data() + (size_t)channel * buffer->m_Capacity : 0;
    }

    bool IsFormatValid(double sample_rate, uint32_t channels)
    {
        return (channels == 1 || channels == 2) && sample_rate >= 8000.0 && sample_rate <= 192000.0;
    }

    ClockMode GetClock()
    {
        StateLock lock;
        // The environment is read once and the answer kept, until SetClock goes back to the
        // default. Any value other than "virtual" means realtime.
        if (g_Clock == CLOCK_MODE_DEFAULT)
        {
            const char* env = getenv("VK_AVFAUDIO_CLOCK");
            g_Clock = env && strcmp(env, "virtual") == 0 ? CLOCK_MODE_VIRTUAL : CLOCK_MODE_REALTIME;
        }
        return g_Clock;
    }

    // Takes effect at the next AudioEngineStart; a consumer thread already running carries on.
    void SetClock(ClockMode mode)
    {
        StateLock lock;
        g_Clock = mode;
    }

    void SetRealtimeClock(FRealtimeClock clock)
    {
        StateLock lock;
        g_RealtimeClock = clock;
    }

    // Microseconds of the real-time consumers' clock. Lock held.
    static uint64_t RealtimeClockUs()
    {
        // The injected clock is called with the state lock held, so it must not wait for a thread
        // that needs that lock.
        if (g_RealtimeClock)
            return g_RealtimeClock();
        typedef std::chrono::steady_clock Clock;
        return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    }

    // Consumes up to 'frames' frames of the player's queue into the sink,
    // and the frames it had nothing for as silence; the finished buffers are
    // appended to 'done'. Lock held.
    static uint64_t Consume(AudioEngine* engine, uint32_t frames, std::vector<Scheduled>* done)
    {
        PlayerNode* player = engine->m_Player;
        // A stopped engine adds nothing to the sink, not even silence.
        if (!engine->m_Running)
            return 0;
        if (!player || !player->m_Playing)
        {
            // The engine's time runs on without a playing player, so a recording keeps its timing.
            SinkWriteSilence(frames);
            return 0;
        }
        uint64_t consumed = 0;
        // One call may span several buffers: 1000 frames over two queued buffers of 480 play 960
        // and leave 40 for silence.
        while (frames > 0 && !player->m_Queue.empty())
        {
            Scheduled& head = player->m_Queue.front();
            PCMBuffer* b = head.m_Buffer;
            // The inner min keeps the unsigned subtraction from wrapping if the length was reduced
            // during play: at position 300 with a length of 200 it gives 0, and the buffer is
            // finished.
            uint32_t n = std::min(frames, b->m_FrameLength - std::min(player->m_Position, b->m_FrameLength));
            const float* left = PCMBufferGetChannel(b, 0) + player->m_Position;
            // A mono buffer is played on both sides.
            const float* right = b->m_Channels > 1 ? PCMBufferGetChannel(b, 1) + player->m_Position : left;
            SinkWrite(left, right, n, engine->m_Volume);
            player->m_Position += n;
            frames -= n;
            consumed += n;
            if (player->m_Position >= b->m_FrameLength)
            {
                // Copied before the pop, which ends the life of the entry that head refers to.
                done->push_back(head);
                player->m_Queue.pop_front();
                player->m_Position = 0;
            }
        }
        SinkWriteSilence(frames);
        // Counts only buffer frames, not the silence.
        return consumed;
    }

    // Called after the caller's own lock scope has ended, so that handlers can schedule, stop or
    // wait on other threads without holding up the consumers. A null handler is skipped.
    static void Complete(const std::vector<Scheduled>& done)
    {
        for (const Scheduled& s : done)
        {
            if (s.m_Handler)
                s.m_Handler(s.m_UserData, s.m_Buffer);
        }
    }

    uint64_t AdvanceClock(uint32_t frames)
    {
        std::vector<Scheduled> done;
        uint64_t consumed = 0;
        {
            StateLock lock;
            for (AudioEngine* engine : g_Engines)
                consumed += Consume(engine, frames, &done);
        }
        // Handlers run once all engines have advanced, so a buffer scheduled by a handler waits
        // for the next call.
        Complete(done);
        return consumed;
    }

    // Consumes the frames the clock has run, the last of them when the
    // engine stops: since the engine started, or with a clock set, since the
    // clock's zero (the run's start), so that the sink holds the whole run.
    static void RealtimeLoop(AudioEngine* engine)
    {
        std::unique_lock<std::recursive_mutex> lock(StateMutex());
        const uint64_t start = g_RealtimeClock ? 0 : RealtimeClockUs();
        // With a clock set, counting starts at what the sink already holds: if the clock reads 1 s
        // and the sink has 24000 frames, the first pass owes the other 24000.
        uint64_t due_total = g_RealtimeClock ? GetSinkFrameCount() : 0;
        bool stop = false;
        while (!stop)
        {
            // The wait releases the lock so other calls can proceed. It ends after 5 ms or when
            // AudioEngineStop notifies; an early wake does no harm, as the amount due comes from
            // the clock.
            engine->m_Wake.wait_for(lock, std::chrono::milliseconds(5));
            // Read before the due frames are worked out, so the pass that sees the stop still
            // consumes up to the present.
            stop = engine->m_StopThread;
            // Computed from the total elapsed time, not per wake, so rounding does not add up. One
            // second, 1000000 us, gives 48000 frames.
            uint64_t due = (uint64_t)((RealtimeClockUs() - start) * 1e-6 * OUTPUT_RATE);
            std::vector<Scheduled> done;
            while (due_total < due)
            {
                // At most one second per step, which fits 32 bits and bounds the sink's conversion
                // buffer after a long gap.
                uint32_t frames = (uint32_t)std::min<uint64_t>(due - due_total, (uint64_t)OUTPUT_RATE);
                Consume(engine, frames, &done);
                due_total += frames;
            }
            // Handlers run unlocked on this thread. AudioEngineStop joins it, so a handler must
            // not stop its own engine here.
            lock.unlock();
            Complete(done);
            lock.lock();
        }
    }

    AudioEngine* AudioEngineNew()
    {
        StateLock lock;
        AudioEngine* engine = new AudioEngine;
        g_Engines.push_back(engine);
        return engine;
    }

    void AudioEngineDelete(AudioEngine* engine)
    {
        if (!engine)
            return;
        // Stopped before the lock is taken, since the join needs the consumer thread to get the
        // lock. The player is only unlinked, not deleted.
        AudioEngineStop(engine);
        StateLock lock;
        g_Engines.erase(std::remove(g_Engines.begin(), g_Engines.end(), engine), g_Engines.end());
        if (engine->m_Player)
            engine->m_Player->m_Engine = 0;
        delete engine;
    }

    void AudioEngineAttach(AudioEngine* engine, PlayerNode* player)
    {
        StateLock lock;
        engine->m_Player = player;
        player->m_Engine = engine;
    }

    void AudioEngineDetach(AudioEngine* engine, PlayerNode* player)
    {
        StateLock lock;
        // A player that is not the current one leaves the engine's connection alone.
        if (engine->m_Player == player)
        {
            engine->m_Player = 0;
            engine->m_Connected = false;
        }
        player->m_Engine = 0;
    }

    bool AudioEngineConnect(AudioEngine* engine, PlayerNode* player, double sample_rate, uint32_t channels)
    {
        StateLock lock;
        // The player must already be attached to this engine. A refusal leaves an earlier
        // connection as it was.
        if (engine->m_Player != player || !IsFormatValid(sample_rate, channels))
            return false;
        player->m_Channels = channels;
        engine->m_Connected = true;
        return true;
    }

    bool AudioEngineStart(AudioEngine* engine, long* out_error)
    {
        bool realtime = GetClock() == CLOCK_MODE_REALTIME;
        StateLock lock;
        // Tested before the running check, so an injected failure is also reported for an engine
        // already running. With a count of 2, two starts fail and the third goes through.
        if (g_StartFailures > 0)
        {
            --g_StartFailures;
            if (out_error)
                *out_error = g_StartError;
            return false;
        }
        // A second start must not reach the thread assignment: assigning over a joinable
        // std::thread terminates the process.
        if (engine->m_Running)
            return true;
        engine->m_Running = true;
        if (realtime)
        {
            // An earlier stop left the flag set; without this the new thread would end after one
            // pass.
            engine->m_StopThread = false;
            engine->m_Thread = std::thread(RealtimeLoop, engine);
        }
        return true;
    }

    void AudioEngineStop(AudioEngine* engine)
    {
        std::thread thread;
        {
            StateLock lock;
            engine->m_StopThread = true;
            engine->m_Wake.notify_all();
            // Taken out under the lock but joined outside it: the loop needs the lock for its last
            // pass, so joining while holding it would deadlock.
            thread.swap(engine->m_Thread);
        }
        // Not joinable under the virtual clock or when the engine was never started.
        if (thread.joinable())
            thread.join();
        StateLock lock;
        engine->m_Running = false;
    }

    bool AudioEngineIsRunning(AudioEngine* engine)
    {
        StateLock lock;
        return engine->m_Running;
    }

    float AudioEngineGetOutputVolume(AudioEngine* engine)
    {
        StateLock lock;
        return engine->m_Volume;
    }

    void AudioEngineSetOutputVolume(AudioEngine* engine, float volume)
    {
        StateLock lock;
        engine->m_Volume = volume;
    }

    PlayerNode* PlayerNodeNew() { return new PlayerNode; }

    void PlayerNodeDelete(PlayerNode* player)
    {
        if (!player)
            return;
        // Hands the remaining buffers back through their handlers before the player goes. Detach
        // the player first, as an engine reaches it through its own pointer.
        PlayerNodeStop(player);
        delete player;
    }

    void PlayerNodePlay(PlayerNode* player)
    {
        StateLock lock;
        player->m_Playing = true;
    }

    void PlayerNodeStop(PlayerNode* player)
    {
        std::vector<Scheduled> done;
        {
            StateLock lock;
            player->m_Playing = false;
            // The queue is emptied before any handler runs, so buffers a handler schedules stay
            // queued. A partly played head is handed back too.
            done.assign(player->m_Queue.begin(), player->m_Queue.end());
            player->m_Queue.clear();
            player->m_Position = 0;
        }
        Complete(done);
    }

    // Rewinds the head buffer to its first frame; the queue and the playing flag stay.
    void PlayerNodeReset(PlayerNode* player)
    {
        StateLock lock;
        player->m_Position = 0;
    }

    // False when the queue runs dry, yet m_Playing stays set, so a buffer scheduled later plays
    // without another PlayerNodePlay.
    bool PlayerNodeIsPlaying(PlayerNode* player)
    {
        StateLock lock;
        // Playing while scheduled buffers are left to drain.
        return player->m_Playing && !player->m_Queue.empty();
    }

    void PlayerNodeScheduleBuffer(PlayerNode* player, PCMBuffer* buffer, CompletionHandler handler, void* user_data)
    {
        StateLock lock;
        player->m_Queue.push_back({buffer, handler, user_data});
    }

    // Includes a head buffer that is partly played.
    uint32_t PlayerNodeGetScheduledCount(PlayerNode* player)
    {
        StateLock lock;
        return (uint32_t)player->m_Queue.size();
    }

    void InjectEngineStartFailure(uint32_t count, long error)
    {
        StateLock lock;
        // Replaces a pending count instead of adding to it; 0 cancels.
        g_StartFailures = count;
        g_StartError = error;
    }

    void InjectEngineConfigurationChange()
    {
        std::vector<AudioEngine*> engines;
        {
            StateLock lock;
            // Iterates over a copy, so observers may create or delete engines meanwhile.
            // PostNotification only compares the sender pointer and does not follow it.
            engines = g_Engines;
        }
        for (AudioEngine* engine : engines)
            PostNotification(NOTIFICATION_ENGINE_CONFIGURATION_CHANGE, engine, 0);
    }

    void ResetEngineFailures()
    {
        StateLock lock;
        g_StartFailures = 0;
    }
}
