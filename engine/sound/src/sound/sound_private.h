#ifndef DM_SOUND_PRIVATE_H
#define DM_SOUND_PRIVATE_H

// The sound system's records; the sound lock guards what the main and sound threads share.

#include <atomic>

#include "dlib/array.h"
#include "dlib/hashtable.h"
#include "dlib/mutex.h"
#include "dlib/thread.h"

#include "sound/sound.h"
#include "sound/sound_codec.h"

namespace dmSound
{
    static const uint32_t SOUND_MAX_HISTORY = 4;
    static const uint32_t SOUND_MAX_FUTURE = 4;
    static const uint32_t SOUND_INSTANCE_FRAME_CAPACITY = 9;
    static const uint32_t GROUP_MEMORY = 64;
    static const uint16_t INVALID_INDEX = 0xffff;
    static const uint32_t RESAMPLE_FRACTION_BITS = 11;
    // Frames per mix buffer; the level history keeps them in 16 bits.
    static const uint32_t MAX_FRAME_COUNT = 0xffff;

    struct Ramp
    {
        float m_Prev;
        float m_Current;
        float m_Next;

        void Shift() { m_Prev = m_Current; m_Current = m_Next; }
        void SetAll(float v) { m_Prev = m_Current = m_Next = v; }
        bool IsZero() const { return m_Prev == 0.0f && m_Current == 0.0f && m_Next == 0.0f; }
    };

    struct SoundData
    {
        HashValue64       m_NameHash;
        void*             m_Data;
        uint32_t          m_Size;
        void*             m_Context;
        FSoundDataGetData m_Callback;
        uint16_t          m_Index;
        SoundDataType     m_Type;
        uint16_t          m_RefCount;
        bool m_SetUp; // a decoder of it opened: later ones may open in the mixer (main thread's)
    };

    // Channel scales: left from input 0 and 1, right from input 0 and 1.
    enum ScaleIndex { SCALE_LL = 0, SCALE_LR = 1, SCALE_RL = 2, SCALE_RR = 3 };

    struct SoundInstance
    {
        dmSoundCodec::HDecoder m_Decoder;
        float*      m_Frames[2]; // carried frames, left and right
        uint32_t    m_FrameCount;
        uint32_t    m_FrameCapacity;
        HashValue64 m_Group;
        Ramp        m_Gain;
        Ramp        m_Pan;
        Ramp        m_Scale[4];
        float       m_Speed;
        uint64_t    m_FrameFraction;
        uint16_t    m_Index;
        uint16_t    m_SoundDataIndex;
        bool        m_Looping;
        bool        m_EndOfStream;
        bool        m_Playing;
        bool        m_ParametersChanged;
        bool        m_FirstMix;
        bool m_Mixing;        // the mixer holds the decoder and carried frames outside the lock
        bool m_RewindPending; // stopped: the decoder rewinds before its next use
        int8_t      m_LoopCount;
    };

    struct GroupLevel
    {
        float m_Left;
        float m_Right;
    };

    struct SoundGroup
    {
        HashValue64 m_NameHash;
        Ramp        m_Gain;
        float       m_UserGain;
        float*      m_MixBuffer[2];
        GroupLevel  m_SumSquares[GROUP_MEMORY];
        GroupLevel  m_PeakSquares[GROUP_MEMORY];
        uint16_t    m_FrameCounts[GROUP_MEMORY];
        uint32_t    m_NextMemory;
    };

    struct SoundSystem
    {
        dmSoundCodec::HCodecContext m_CodecContext;
        DeviceType*           m_DeviceType;
        void*                 m_Device;
        OpenDeviceParams      m_OpenParams;
        dmThread::Thread      m_Thread;
        dmMutex::HMutex       m_Mutex;
        dmArray<SoundInstance> m_Instances;
        dmArray<uint16_t>     m_InstancesFree;
        dmArray<SoundData>    m_SoundData;
        dmArray<uint16_t>     m_SoundDataFree;
        dmHashTable64<int>    m_GroupMap;
        SoundGroup            m_Groups[MAX_GROUPS];
        uint32_t              m_GroupCount;
        std::atomic<int32_t>  m_IsRunning;
        std::atomic<int32_t>  m_IsPaused;
        std::atomic<int32_t>  m_Status;
        uint32_t              m_MixRate;
        uint32_t              m_FrameCount;
        uint32_t              m_CurrentFrameCount;
        uint32_t              m_PlayCounter;
        int32_t               m_PlayingCount;
        // Decode scratch.
        char*                 m_DecoderTemp;
        uint32_t              m_DecoderTempSize;
        float*                m_InputTemp[2];
        uint32_t              m_InputTempFrames;
        // Output buffers.
        void*                 m_OutBuffers[4];
        uint16_t              m_OutBufferCount;
        uint16_t              m_NextOutBuffer;
        // Fixed at start-up.
        bool                  m_UseFloatOutput;
        bool                  m_NonInterleavedOutput;
        bool                  m_NormalizedFloatOutput;
        bool                  m_UseLinearGain;
        // The mixer's own; the main thread reads whether the device started.
        std::atomic<bool>     m_IsDeviceStarted;
        bool                  m_IsAudioInterrupted;
        bool                  m_DeviceResetPending;
        // The main thread's.
        std::atomic<bool>     m_HasWindowFocus;
    };

    extern SoundSystem* g_SoundSystem;

    // Holds the sound mutex when the system has one.
    struct SoundLock
    {
        explicit SoundLock(SoundSystem* sound) : m_Mutex(sound ? sound->m_Mutex : 0) { if (m_Mutex) dmMutex::Lock(m_Mutex); }
        ~SoundLock() { if (m_Mutex) dmMutex::Unlock(m_Mutex); }
        SoundLock(const SoundLock&) = delete;
        SoundLock& operator=(const SoundLock&) = delete;
        dmMutex::HMutex m_Mutex;
    };

    float MapGain(const SoundSystem* sound, float gain);
    SoundGroup* FindGroup(SoundSystem* sound, HashValue64 group_hash);
    const char* GetSoundName(SoundSystem* sound, const SoundInstance* instance);
    // Zeroes the history frames of both carried arrays and resets the count.
    void ResetCarriedFrames(SoundInstance* instance);
    // Back to the start: no fraction, not ended, no carried frames.
    void ClearPlayback(SoundInstance* instance);
    // A 16-byte-aligned block; false (and null) when it cannot be had.
    bool AllocateAligned(void** memory, uint64_t size);
    // The line for a decoder that could not be set up for the data.
    void LogDecoderError(const SoundData* data, dmSoundCodec::Result r);
    // Reallocates a 16-byte-aligned float array, copying 'keep' floats.
    bool GrowFloats(float** array, uint32_t keep, uint32_t count);

    // The mixer's step and the thread that runs it.
    Result UpdateInternal(SoundSystem* sound);
    void SoundThread(void* arg);
}

#endif
