#ifndef DM_SOUND_H
#define DM_SOUND_H

// The sound system: encoded sound data, playing instances, mixer groups
// with gains and level meters, the mixer (on the thread "sound" or inside
// the frame) and the registered output devices. One system per process.

#include <stdint.h>

#include "dlib/configfile.h"
#include "dlib/hash_types.h"
#include "dlib/vmath.h"

namespace dmSound
{
    enum Result : int32_t
    {
        RESULT_OK                = 0,
        RESULT_PARTIAL_DATA      = 1,
        RESULT_OUT_OF_INSTANCES  = -3,
        RESULT_OUT_OF_BUFFERS    = -5,
        RESULT_INVALID_PARAMETER = -6,
        RESULT_DECODER_ERROR     = -8,
        RESULT_OUT_OF_MEMORY     = -9,
        RESULT_DEVICE_NOT_FOUND  = -11,
        RESULT_OUT_OF_GROUPS     = -12,
        RESULT_NO_SUCH_GROUP     = -13,
        RESULT_NOTHING_TO_PLAY   = -14,
        RESULT_INIT_ERROR        = -15,
        RESULT_TRY_AGAIN         = -17,
        RESULT_NO_DATA           = -18,
        RESULT_DEVICE_LOST       = -19,
    };

    // "RESULT_UNDEFINED" for a value without a name.
    const char* ResultToString(Result result);

    enum SoundDataType : uint32_t
    {
        SOUND_DATA_TYPE_WAV        = 0,
        SOUND_DATA_TYPE_OGG_VORBIS = 1,
        SOUND_DATA_TYPE_OPUS       = 2,
    };

    enum Parameter : uint32_t
    {
        PARAMETER_GAIN  = 0,
        PARAMETER_PAN   = 1,
        PARAMETER_SPEED = 2,
    };

    // Copies up to size bytes of the encoded file from offset into out.
    typedef Result (*FSoundDataGetData)(void* context, uint32_t offset, uint32_t size, void* out, uint32_t* out_read);

    struct InitializeParams
    {
        const char* m_OutputDevice;
        float       m_MasterGain;
        uint32_t    m_MaxSoundData;
        uint32_t    m_FrameCount;
        uint32_t    m_MaxInstances;
        bool        m_UseThread;
        bool        m_UseLinearGain;
    };

    struct OpenDeviceParams
    {
        uint32_t m_BufferCount;
        uint32_t m_FrameCount;
    };

    struct DeviceInfo
    {
        uint32_t m_MixRate;
        uint32_t m_FrameCount;
        uint8_t  m_UseNonInterleaved : 1;
        uint8_t  m_UseFloats : 1;
        uint8_t  m_UseNormalized : 1;
    };

    // One output device, registered by the device's static registrar.
    struct DeviceType
    {
        const char* m_Name;
        Result   (*m_Open)(const OpenDeviceParams* params, void** out_device);
        void     (*m_Close)(void* device);
        Result   (*m_Queue)(void* device, const void* frames, uint32_t frame_count);
        uint32_t (*m_FreeBufferSlots)(void* device);
        uint32_t (*m_GetAvailableFrames)(void* device); // optional
        void     (*m_DeviceInfo)(void* device, DeviceInfo* out);
        void     (*m_Start)(void* device);
        void     (*m_Stop)(void* device);
        DeviceType* m_Next;
    };

    struct DecoderOutputSettings
    {
        bool m_UseNormalizedFloatRange;
        bool m_UseInterleaved;
    };

    struct SoundData;
    struct SoundInstance;
    typedef SoundData* HSoundData;
    typedef SoundInstance* HSoundInstance;

    static const uint32_t MAX_GROUPS = 32;

    void SetDefaultInitializeParams(InitializeParams* params);
    void RegisterDevice(DeviceType* device);
    Result Initialize(HConfigFile config, const InitializeParams* params);
    Result Finalize();
    uint32_t GetDefaultFrameCount(uint32_t mix_rate);
    void GetDecoderOutputSettings(DecoderOutputSettings* out);

    Result NewSoundData(const void* data, uint32_t size, SoundDataType type, HSoundData* out, HashValue64 name_hash);
    Result NewSoundDataStreaming(FSoundDataGetData callback, void* context, SoundDataType type, HSoundData* out,
                                 HashValue64 name_hash);
    Result SetSoundDataCallback(HSoundData data, FSoundDataGetData callback, void* context);
    bool IsSoundDataValid(HSoundData data);
    uint32_t GetSoundResourceSize(HSoundData data);
    // Bytes held in memory, and whether the data is read through a callback.
    uint32_t GetSoundDataSize(HSoundData data);
    bool IsSoundDataStreaming(HSoundData data);
    SoundDataType GetSoundDataType(HSoundData data);
    Result DeleteSoundData(HSoundData data);
    Result SoundDataRead(HSoundData data, uint32_t offset, uint32_t size, void* out, uint32_t* out_read);

    Result NewSoundInstance(HSoundData data, HSoundInstance* out);
    Result DeleteSoundInstance(HSoundInstance instance);
    Result Play(HSoundInstance instance);
    Result Stop(HSoundInstance instance);
    Result Pause(HSoundInstance instance, bool pause);
    bool IsPlaying(HSoundInstance instance);
    Result SetLooping(HSoundInstance instance, bool looping, int8_t loop_count);
    Result SetParameter(HSoundInstance instance, Parameter parameter, const dmVMath::Vector4& value);
    Result GetParameter(HSoundInstance instance, Parameter parameter, dmVMath::Vector4* out);
    Result SetInstanceGroup(HSoundInstance instance, HashValue64 group_hash);
    Result SetStartTime(HSoundInstance instance, float seconds);
    Result SetStartFrame(HSoundInstance instance, uint32_t frame);
    uint32_t GetAndIncreasePlayCounter();

    Result AddGroup(const char* name);
    Result SetGroupGain(HashValue64 group_hash, float gain);
    Result GetGroupGain(HashValue64 group_hash, float* out);
    Result GetGroupHashes(uint32_t* count, HashValue64* hashes);
    Result GetGroupRMS(HashValue64 group_hash, float window_seconds, float* left, float* right);
    Result GetGroupPeak(HashValue64 group_hash, float window_seconds, float* left, float* right);

    // The mixer: with the thread the last status it stored, else one step.
    Result Update();
    Result Pause(bool pause);
    // Whether Pause(true) holds the sound thread.
    bool IsPaused();

    bool IsMusicPlaying();
    bool IsAudioInterrupted();
    void OnWindowFocus(bool focus);

    // The platform side (audio session).
    Result PlatformInitialize(HConfigFile config, const InitializeParams* params);
    Result PlatformFinalize();
    bool PlatformIsMusicPlaying(bool device_started, bool has_focus);
    bool PlatformIsAudioInterrupted();

    // Test access to the system: the mix rate, the frame count per buffer
    // and the number of playing instances (0 without a system).
    uint32_t GetMixRate();
    uint32_t GetFrameCount();
    int32_t GetPlayingCount();
}

#endif
