// The mixer: decodes the playing instances, resamples them to the device
// rate with gain and pan ramps into their groups, sums the groups into the
// master and queues the result; and the sound thread that runs it.
#define DLIB_LOG_DOMAIN "SOUND"

#include "sound/sound_private.h"

#include <math.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/dmtime.h"
#include "dlib/log.h"
#include "dlib/memory.h"

namespace dmSound
{
    // Positions in the input are fixed-point in 1/2048 of an input frame. The count must stay a
    // power of two, as the phase is taken with a mask of PHASE_COUNT - 1, and must match
    // RESAMPLE_FRACTION_BITS, which shifts a position down to whole frames.
    static const uint32_t PHASE_COUNT = 2048;
    // Eight taps read the input frames k - 3 to k + 4 around a position in frame k. This reach
    // fixes the history in front of frame 0 and the look-ahead behind the last frame, so the 8 and
    // 9 added to sizes further down depend on it.
    static const uint32_t TAP_COUNT = 8;

    // Places one buffer within an update: UpdateInternal mixes m_BufferCount buffers in a row, and
    // a gain change is spread over them together, so a buffer needs its index to know which part
    // of the ramp is its own.
    struct MixContext
    {
        uint32_t m_BufferIndex;
        uint32_t m_BufferCount;
        uint32_t m_Frames;
    };

    // Hann-windowed sinc low-pass, cut-off at 0.32 of the input rate.
    struct PolyphaseTable
    {
        // One row per phase. Tap i of a row weighs input frame k + i - 3, so tap 3 belongs to the
        // frame the position lies in.
        float m_Taps[PHASE_COUNT][TAP_COUNT];

        PolyphaseTable()
        {
            for (uint32_t p = 0; p < PHASE_COUNT; ++p)
            {
                for (uint32_t i = 0; i < TAP_COUNT; ++i)
                {
                    // The distance in input frames from the tap's frame to the middle of the
                    // phase's interval. For phase 0, tap 3 lies at about -0.00024 and tap 4 at
                    // about 0.99976. The half phase keeps x away from exact zero and within -4 to
                    // 4, the width of the window.
                    double x = ((double)i - 3.0) - ((double)p + 0.5) / (double)PHASE_COUNT;
                    double h = 0.0;
                    if (fabs(x) < 4.0)
                    {
                        double y = 0.64 * x;
                        double sinc = y == 0.0 ? 1.0 : sin(M_PI * y) / (M_PI * y);
                        h = 0.64 * sinc * 0.5 * (1.0 + cos(M_PI * x / 4.0));
                    }
                    m_Taps[p][i] = (float)h;
                }
            }
        }
    };

    // A mixed value as a 16-bit sample: clamped, and silence for NaN
    // (fmaxf answers its other operand when one is NaN).
    static inline int16_t ToSample16(float v)
    {
        return (int16_t)fminf(fmaxf(v, -32768.0f), 32767.0f);
    }

    // The table is built on the first call, which costs 16384 sine and cosine evaluations, and is
    // constant afterwards. C++ makes the initialisation of a local static happen once, even if two
    // threads arrive together.
    static const PolyphaseTable& GetPolyphaseTable()
    {
        static const PolyphaseTable table;
        return table;
    }

    // Repeated calls are harmless: the flag is tested first, so m_PlayingCount drops once per
    // playing instance. Callers hold the sound lock, because the flag and the count have to change
    // together.
    static void StopPlaying(SoundSystem* sound, SoundInstance* instance)
    {
        if (instance->m_Playing)
        {
            instance->m_Playing = false;
            --sound->m_PlayingCount;
        }
    }

    // Makes the shared scratch at least this large; it is not shrunk here. Sizes are 64-bit so
    // that the range check sees the true value before the casts to 32 bits: 0x40000000 floats
    // would already be 4 GiB.
    static bool GrowScratch(SoundSystem* sound, uint64_t frames, uint64_t bytes)
    {
        if (bytes >= 0x100000000ull || frames >= 0x40000000ull)
            return false;
        if (sound->m_InputTempFrames < frames)
        {
            for (int c = 0; c < 2; ++c)
            {
                if (!GrowFloats(&sound->m_InputTemp[c], sound->m_InputTempFrames, (uint32_t)frames))
                    return false;
            }
            // Recorded after both channels have grown. If the second one fails, the old, smaller
            // size stays in force, and it holds for both arrays.
            sound->m_InputTempFrames = (uint32_t)frames;
        }
        if (sound->m_DecoderTempSize < bytes)
        {
            void* memory = 0;
            if (!AllocateAligned(&memory, bytes))
                return false;
            if (sound->m_DecoderTemp)
                memcpy(memory, sound->m_DecoderTemp, sound->m_DecoderTempSize);
            dmMemory::AlignedFree(sound->m_DecoderTemp);
            sound->m_DecoderTemp = (char*)memory;
            sound->m_DecoderTempSize = (uint32_t)bytes;
        }
        return true;
    }

    // Makes room for the frames an instance carries from one buffer to the next and keeps those
    // already there. As in GrowScratch, the new capacity is set once both channels have it.
    // PrepareMix calls this under the lock before it marks the instance as mixing.
    static bool GrowCarriedFrames(SoundInstance* instance, uint32_t count)
    {
        if (instance->m_FrameCapacity >= count)
            return true;
        uint32_t keep = instance->m_FrameCapacity < count ? instance->m_FrameCapacity : count;
        for (int c = 0; c < 2; ++c)
        {
            if (!GrowFloats(&instance->m_Frames[c], keep, count))
                return false;
        }
        instance->m_FrameCapacity = count;
        return true;
    }

    // Channel-scale ramp for one buffer: the start value and its step per frame.
    struct ScaleRamp
    {
        float m_Value;
        float m_Step;
    };

    // Gives this buffer its share of the way from m_Prev to m_Current. For a ramp from 0 to 1 over
    // 2 buffers of 100 frames, d is 0.5: buffer 0 starts at 0, buffer 1 at 0.5, and both step by
    // 0.005. m_BufferCount must not be 0; UpdateInternal returns before mixing in that case. With
    // no frames the step is 0 instead of a division by zero.
    static ScaleRamp BufferRamp(const Ramp& ramp, const MixContext& ctx, uint32_t frames)
    {
        float d = (ramp.m_Current - ramp.m_Prev) / (float)ctx.m_BufferCount;
        ScaleRamp r;
        r.m_Value = ramp.m_Prev + (float)ctx.m_BufferIndex * d;
        r.m_Step = frames ? d / (float)frames : 0.0f;
        return r;
    }

    // Turns gain and pan into channel scales along a quarter circle, so the squares of the two
    // scales add up to the squared gain. With gain 1, pan 0 gives 1 and 0, pan 0.5 gives about
    // 0.707 twice, and pan 1 gives 0 and 1. Without a parameter change the targets stay as they
    // were.
    static void UpdateScales(SoundInstance* instance, uint32_t channels)
    {
        if (!instance->m_ParametersChanged)
            return;
        bool first = instance->m_FirstMix;
        instance->m_ParametersChanged = false;
        instance->m_FirstMix = false;
        float g = instance->m_Gain.m_Current;
        float theta = (float)((double)instance->m_Pan.m_Current * (M_PI / 2.0));
        float targets[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        dmAssert(channels == 1 || channels == 2);
        // A mono input feeds both outputs, through LL and RL. A stereo input keeps its channels
        // apart through LL and RR, with the cross terms at 0, so pan then acts as a balance.
        targets[SCALE_LL] = g * cosf(theta);
        if (channels == 1)
            targets[SCALE_RL] = g * sinf(theta);
        else
            targets[SCALE_RR] = g * sinf(theta);
        for (int i = 0; i < 4; ++i)
        {
            // A change goes into m_Next, while BufferRamp reads m_Prev and m_Current, so it does
            // not jump within the current update. The first mix sets all three to the target, so a
            // new sound starts at its gain without a fade from an older value.
            instance->m_Scale[i].m_Next = targets[i];
            if (first)
                instance->m_Scale[i].m_Prev = instance->m_Scale[i].m_Current = targets[i];
        }
    }

    // Sums 'out' frames of the instance's input (float index 4 = input frame
    // 0) into the group, reading input at fixed-point positions from 'pos'.
    // Returns the number of input frames consumed.
    static uint64_t MixFrames(SoundInstance* instance, const float* in_left, const float* in_right, uint32_t channels,
                              uint64_t pos, uint64_t step, uint32_t out, const ScaleRamp* scales, SoundGroup* group)
    {
        const PolyphaseTable& table = GetPolyphaseTable();
        float* group_left = group->m_MixBuffer[0];
        float* group_right = group->m_MixBuffer[1];
        float ll = scales[SCALE_LL].m_Value, lr = scales[SCALE_LR].m_Value;
        float rl = scales[SCALE_RL].m_Value, rr = scales[SCALE_RR].m_Value;
        // At one input frame per output frame and no fraction, samples are copied unfiltered. The
        // low-pass would otherwise dull a sound that needs no resampling.
        const bool identity = step == PHASE_COUNT && pos == 0;
        for (uint32_t j = 0; j < out; ++j)
        {
            float xl, xr;
            if (identity)
            {
                xl = in_left[j + SOUND_MAX_HISTORY];
                xr = in_right[j + SOUND_MAX_HISTORY];
            }
            else
            {
                // Splits the position into a whole frame and a phase. For pos 5000, k is 2 and the
                // phase 904; the taps then read float indices 3 to 10, which are input frames -1
                // to 6.
                uint64_t k = pos >> RESAMPLE_FRACTION_BITS;
                const float* taps = table.m_Taps[pos & (PHASE_COUNT - 1)];
                const float* l = in_left + k + 1; // input frame k - 3
                const float* r = in_right + k + 1;
                xl = 0.0f;
                xr = 0.0f;
                for (uint32_t i = 0; i < TAP_COUNT; ++i)
                {
                    xl += l[i] * taps[i];
                    xr += r[i] * taps[i];
                }
                pos += step;
            }
            if (channels == 1)
            {
                // Adds to what other instances of the group have left in the buffer, which is why
                // MeterGroups has to clear it before a buffer is mixed. For mono the right input
                // is not used.
                group_left[j] += ll * xl;
                group_right[j] += rl * xl;
            }
            else
            {
                group_left[j] += ll * xl + lr * xr;
                group_right[j] += rl * xl + rr * xr;
            }
            ll += scales[SCALE_LL].m_Step; lr += scales[SCALE_LR].m_Step;
            rl += scales[SCALE_RL].m_Step; rr += scales[SCALE_RR].m_Step;
        }
        // The two cases differ in unit: the copy path did not move pos and returns whole frames,
        // the filter path returns the end position in fixed point. Mix tells them apart with the
        // same identity test.
        return identity ? out : pos;
    }

    // What one instance's mix uses outside the sound lock: meanwhile the
    // mixer owns the instance's decoder and carried frame arrays, and the
    // main thread defers what would touch them.
    struct InstanceMix
    {
        dmSoundCodec::HDecoder m_Decoder;
        dmSoundCodec::Info m_Info;
        SoundGroup* m_Group;
        // Copies taken under the lock, so the ramps used during the mix do not change if the main
        // thread sets new parameters meanwhile.
        Ramp m_Scales[4];
        uint64_t m_Step;
        uint64_t m_FrameFraction; // in, then out
        uint32_t m_BytesPerFrame;
        // Counted from input frame 0, so without the history in front of it; the look-ahead is
        // included here and in m_End.
        uint32_t m_Have;       // input frames in the scratch
        uint32_t m_End;        // input frames the buffer needs
        uint32_t m_FrameCount; // out: carried frames
        uint32_t m_LoopsUsed;  // out: rewinds of a counted loop
        // Above 0 it is the number of rewinds left, 0 means no further rewind, and a negative
        // count rewinds without being used up.
        int8_t m_LoopCount;
        bool m_Looping;
        bool m_Planar;
        bool m_Silent;
        bool m_Rewind;                 // the decoder rewinds first (stopped since)
        bool m_EndOfStream;            // out
        dmSoundCodec::Result m_Result; // out: a decode failure
    };

    // Resamples what the scratch holds into the group and saves what the next buffer needs.
    // 'available' counts input frames without the look-ahead and must be at least 1, which RunMix
    // checks; the step is not 0, as PrepareMix turns that away.
    static void Mix(SoundSystem* sound, const MixContext& ctx, SoundInstance* instance, InstanceMix* mix, uint32_t available)
    {
        uint64_t frac = mix->m_FrameFraction;
        const uint64_t step = mix->m_Step;
        // The output frames whose start positions lie before the end of the input. With 100 frames
        // available, fraction 0 and step 3072, this is 204800 / 3072 = 66. The last position is
        // then in frame 99 at most, and its taps reach frame 103, the end of the look-ahead.
        uint64_t fit = ((uint64_t)available * PHASE_COUNT - frac) / step;
        uint32_t out = fit < ctx.m_Frames ? (uint32_t)fit : ctx.m_Frames;

        const uint32_t channels = mix->m_Info.m_Channels;
        ScaleRamp scales[4];
        // The ramp is spread over the frames really written, so an ending sound still reaches the
        // value planned for the end of the buffer.
        for (int i = 0; i < 4; ++i)
            scales[i] = BufferRamp(mix->m_Scales[i], ctx, out);
        if (channels == 1)
            scales[SCALE_LR].m_Value = scales[SCALE_LR].m_Step = scales[SCALE_RR].m_Value = scales[SCALE_RR].m_Step = 0.0f;

        // This must be the same condition as in MixFrames, since it decides how the returned value
        // is read.
        const bool identity = step == PHASE_COUNT && frac == 0;
        uint64_t end = MixFrames(instance, sound->m_InputTemp[0], sound->m_InputTemp[1], channels, frac, step, out, scales, mix->m_Group);
        uint64_t consumed = identity ? out : end >> RESAMPLE_FRACTION_BITS;
        // The whole frames of the end position are dropped and the fraction carries on into the
        // next buffer. Losing it would shift the read position slightly at each buffer boundary.
        if (!identity)
            mix->m_FrameFraction = end & (PHASE_COUNT - 1);

        // Keep the history, the unconsumed frames and the look-ahead.
        uint32_t keep = (uint32_t)(available - consumed + 8);
        // PrepareMix sized the arrays for 8 frames plus one step rounded up to whole frames. The
        // copy below starts at index 'consumed', which is frame consumed - 4, so the history leads
        // again: with 100 frames available and consumed, the 8 frames 96 to 103 are kept.
        dmAssert(keep <= instance->m_FrameCapacity);
        for (int c = 0; c < 2; ++c)
            memcpy(instance->m_Frames[c], sound->m_InputTemp[c] + consumed, keep * sizeof(float));
        mix->m_FrameCount = keep;
    }

    // Converts decoded interleaved or 8/16-bit samples into the float scratch.
    static void ConvertInput(SoundSystem* sound, const dmSoundCodec::Info& info, uint32_t first, uint32_t frames)
    {
        // 'first' is where the decoded frames continue the carried ones. The results are in the
        // 16-bit range for integer input, the scale Master expects.
        float* left = sound->m_InputTemp[0] + first + SOUND_MAX_HISTORY;
        float* right = sound->m_InputTemp[1] + first + SOUND_MAX_HISTORY;
        const uint32_t channels = info.m_Channels;
        if (info.m_BitsPerSample == 8)
        {
            const int8_t* in = (const int8_t*)sound->m_DecoderTemp;
            for (uint32_t i = 0; i < frames; ++i)
            {
                for (uint32_t c = 0; c < channels; ++c)
                {
                    int8_t b = in[i * channels + c];
                    // Repeats the byte in the low half to spread 8 bits over the 16-bit range: 127
                    // becomes 32639, -128 becomes -32640 and 0 stays 0.
                    float v = (float)((b * 256) + (b & 0xff));
                    (c == 0 ? left : right)[i] = v;
                }
            }
        }
        else if (info.m_BitsPerSample == 16)
        {
            const int16_t* in = (const int16_t*)sound->m_DecoderTemp;
            for (uint32_t i = 0; i < frames; ++i)
            {
                left[i] = in[i * channels];
                if (channels == 2)
                    right[i] = in[i * 2 + 1];
            }
        }
        else
        {
            // What is left is 32-bit interleaved stereo: PrepareMix treats mono and
            // non-interleaved 32-bit data as planar, which is decoded straight into the float
            // scratch and does not come here. The floats are taken over unscaled.
            const float* in = (const float*)sound->m_DecoderTemp;
            for (uint32_t i = 0; i < frames; ++i)
            {
                left[i] = in[i * 2];
                right[i] = in[i * 2 + 1];
            }
        }
    }

    // Decodes (or skips, when silent) input frames up to the end the
    // buffer needs into the scratch.
    static void DecodeInput(SoundSystem* sound, InstanceMix* mix)
    {
        const dmSoundCodec::Info& info = mix->m_Info;
        const uint32_t bytes_per_frame = mix->m_BytesPerFrame;
        const uint32_t first = mix->m_Have;
        uint32_t have = first;
        uint32_t decoded = 0;
        // Starts as true so that the first end of stream may rewind, even if it comes before this
        // call has decoded a frame.
        bool frames_since_reset = true;
        dmSoundCodec::Result r = dmSoundCodec::RESULT_OK;
        while (have < mix->m_End)
        {
            char* outputs[2];
            if (mix->m_Planar)
            {
                // Planar data lands directly in its final place behind the carried frames. Other
                // data is gathered from the start of m_DecoderTemp and converted in one go after
                // the loop.
                outputs[0] = (char*)(sound->m_InputTemp[0] + have + SOUND_MAX_HISTORY);
                outputs[1] = (char*)(sound->m_InputTemp[1] + have + SOUND_MAX_HISTORY);
            }
            else
            {
                outputs[0] = outputs[1] = sound->m_DecoderTemp + decoded * bytes_per_frame;
            }
            // For planar data bytes_per_frame is 4, so both the request and the answer count the
            // bytes of one channel.
            uint32_t request = (mix->m_End - have) * bytes_per_frame;
            uint32_t got = 0;
            if (mix->m_Silent)
            {
                // A silent instance still moves through its stream, so it is at the right place
                // when its gain comes back. Zeros take the place of the samples that were skipped.
                r = dmSoundCodec::Skip(sound->m_CodecContext, mix->m_Decoder, request, &got);
                if (r == dmSoundCodec::RESULT_OK)
                {
                    uint32_t targets = mix->m_Planar ? info.m_Channels : 1;
                    for (uint32_t t = 0; t < targets; ++t)
                        memset(outputs[t], 0, got);
                }
            }
            else
            {
                r = dmSoundCodec::Decode(sound->m_CodecContext, mix->m_Decoder, outputs, request, &got);
            }
            if (r == dmSoundCodec::RESULT_END_OF_STREAM)
            {
                // The end of the stream is a normal outcome and must not reach m_Result, where
                // FinishMix would report it as a decode failure.
                r = dmSoundCodec::RESULT_OK;
                // A stream that ends again right after a rewind holds no
                // frames: looping it would never end this loop.
                if (mix->m_Looping && mix->m_LoopCount != 0 && frames_since_reset)
                {
                    dmSoundCodec::Reset(sound->m_CodecContext, mix->m_Decoder);
                    // Counted loops are noted in m_LoopsUsed, as the instance itself may not be
                    // written without the lock. A negative count is left alone and goes on
                    // looping.
                    if (mix->m_LoopCount > 0)
                    {
                        --mix->m_LoopCount;
                        ++mix->m_LoopsUsed;
                    }
                    frames_since_reset = false;
                    continue;
                }
                mix->m_EndOfStream = true;
                break;
            }
            // A decoder that reports success without any bytes would keep this loop running for
            // ever, so that ends it too.
            if (r != dmSoundCodec::RESULT_OK || got == 0)
                break;
            uint32_t n = got / bytes_per_frame;
            have += n;
            decoded += n;
            frames_since_reset = frames_since_reset || n > 0;
        }
        mix->m_Result = r;
        // Frames decoded before a failure or the end of the stream are converted as well and can
        // still be heard.
        if (!mix->m_Planar && decoded > 0)
            ConvertInput(sound, info, first, decoded);
        mix->m_Have = have;
    }

    // Under the lock: checks the instance, grows the scratch, takes its
    // parameters and carried frames; false when it is not mixed.
    static bool PrepareMix(SoundSystem* sound, const MixContext& ctx, SoundInstance* instance, InstanceMix* mix)
    {
        // The format is checked before sizes are derived from it: the conversion and the mix
        // handle no more than two channels and these three sample widths. An instance that fails
        // is stopped, so the error is not logged again for each buffer.
        dmSoundCodec::Info& info = mix->m_Info;
        dmSoundCodec::GetInfo(sound->m_CodecContext, instance->m_Decoder, &info);
        const char* name = GetSoundName(sound, instance);
        if ((info.m_BitsPerSample != 8 && info.m_BitsPerSample != 16 && info.m_BitsPerSample != 32) ||
            (info.m_Channels != 1 && info.m_Channels != 2))
        {
            dmLogError("Only mono/stereo with 8/16/32 bits per sample is supported (%s): %u bpp %u ch", name,
                       (unsigned)info.m_BitsPerSample, (unsigned)info.m_Channels);
            StopPlaying(sound, instance);
            return false;
        }
        SoundGroup* group = FindGroup(sound, instance->m_Group);
        if (!group)
        {
            dmLogError("Sound group not found");
            // Unlike the failures around it this does not stop the instance; it stays playing and
            // is tried again at the next buffer.
            return false;
        }
        const SoundGroup* master = &sound->m_Groups[0];
        // Decides between Skip and Decode in DecodeInput. The instance is still mixed, as zeros,
        // so its position, loops and end go on as if it were audible.
        const bool silent = instance->m_Gain.IsZero() || instance->m_Speed == 0.0f || group->m_Gain.IsZero() ||
                            master->m_Gain.IsZero();

        // Input frames per output frame, in 1/2048 and rounded down. 22050 Hz into a 44100 Hz
        // device at speed 1 gives 1024, and 44100 Hz into 48000 Hz gives 1881. It is worked out
        // for each buffer, so a new speed or device rate takes effect at the next one.
        uint64_t step = (uint64_t)((double)((uint64_t)info.m_Rate * PHASE_COUNT) / (double)sound->m_MixRate *
                                   (double)instance->m_Speed);
        if (step == 0)
        {
            // Speed 0 holds the instance; a positive speed too slow to move
            // it would hold it for ever: it ends.
            if (instance->m_Speed > 0.0f)
            {
                dmLogWarning("Sound '%s' at speed %g does not advance at %u Hz; it ends", name, instance->m_Speed,
                             sound->m_MixRate);
                StopPlaying(sound, instance);
            }
            return false;
        }
        // The input one buffer passes over, with PHASE_COUNT - 1 added so that the shift rounds
        // up. 1024 frames at step 1881 make 1926144, about 940.5 input frames, and so 941. The
        // limit below leaves room for adding 9 to the shifted value within 32 bits.
        uint64_t span = step * ctx.m_Frames + (PHASE_COUNT - 1);
        if (span > 0x7ffffffb7ffull)
        {
            dmLogError("Decoder scratch buffer too large for '%s'", name);
            StopPlaying(sound, instance);
            return false;
        }
        // One channel has nothing to interleave, so 32-bit mono counts as planar whatever the
        // decoder says.
        const bool planar = info.m_BitsPerSample == 32 && (info.m_Channels == 1 || !info.m_IsInterleaved);
        const uint32_t bytes_per_frame = planar ? 4 : info.m_Channels * info.m_BitsPerSample / 8;
        // The 9 extra frames are 4 of history, 4 of look-ahead and 1 for the carried fraction,
        // which can push the end into one more frame.
        uint64_t scratch_frames = (span >> RESAMPLE_FRACTION_BITS) + 9;
        // A smaller buffer or a lower speed than last time may need less input than the instance
        // already carries, and the carried frames are copied in whole.
        if (scratch_frames < instance->m_FrameCount)
            scratch_frames = instance->m_FrameCount;
        if (!GrowScratch(sound, scratch_frames, bytes_per_frame * scratch_frames))
        {
            dmLogError("Failed to grow decoder scratch buffer for '%s': %d", name, (int)RESULT_OUT_OF_MEMORY);
            StopPlaying(sound, instance);
            return false;
        }
        // The same kind of limit as above: the rounded-up step plus 8 still fits into 32 bits for
        // the cast in the next call.
        if (step + (PHASE_COUNT - 1) > 0x7ffffffbfffull)
        {
            dmLogError("Instance frame buffer too large for '%s'", name);
            StopPlaying(sound, instance);
            return false;
        }
        if (!GrowCarriedFrames(instance, (uint32_t)(((step + PHASE_COUNT - 1) >> RESAMPLE_FRACTION_BITS) + 8)))
        {
            dmLogError("Failed to grow instance frame buffer for '%s': %d", name, (int)RESULT_OUT_OF_MEMORY);
            StopPlaying(sound, instance);
            return false;
        }

        // The carried frames lead the scratch: input frame k is at index k + 4.
        for (int c = 0; c < 2; ++c)
            memcpy(sound->m_InputTemp[c], instance->m_Frames[c], instance->m_FrameCount * sizeof(float));

        // Has to come before the copy, or a first mix would run with scales that were not set yet.
        UpdateScales(instance, info.m_Channels);
        for (int i = 0; i < 4; ++i)
            mix->m_Scales[i] = instance->m_Scale[i];
        mix->m_Decoder = instance->m_Decoder;
        mix->m_Group = group;
        mix->m_Step = step;
        mix->m_FrameFraction = instance->m_FrameFraction;
        mix->m_BytesPerFrame = bytes_per_frame;
        // Where the input must reach for a full buffer, look-ahead included. 512 frames at step
        // 2048 without a fraction need 512 input frames plus the look-ahead.
        mix->m_End = (uint32_t)(((span + instance->m_FrameFraction) >> RESAMPLE_FRACTION_BITS) + SOUND_MAX_FUTURE);
        // The carried frames begin with the history, which does not count as input. An instance
        // that carries nothing starts at 0 instead of wrapping below it.
        mix->m_Have = instance->m_FrameCount > SOUND_MAX_HISTORY ? instance->m_FrameCount - SOUND_MAX_HISTORY : 0;
        mix->m_FrameCount = instance->m_FrameCount;
        mix->m_LoopsUsed = 0;
        mix->m_LoopCount = instance->m_LoopCount;
        mix->m_Looping = instance->m_Looping;
        mix->m_Planar = planar;
        mix->m_Silent = silent;
        // The request is handed to the mix and cleared here, so if FinishMix finds the flag set,
        // it was raised while the lock was free.
        mix->m_Rewind = instance->m_RewindPending;
        instance->m_RewindPending = false;
        mix->m_EndOfStream = false;
        mix->m_Result = dmSoundCodec::RESULT_OK;
        // Set last, when nothing can fail any more, because FinishMix is what clears it and does
        // not run after a false return.
        instance->m_Mixing = true;
        return true;
    }

    // Without the lock: decodes and sums the instance into its group.
    static void RunMix(SoundSystem* sound, const MixContext& ctx, SoundInstance* instance, InstanceMix* mix)
    {
        // Done here because the decoder belongs to the mixer now, and before decoding, so that the
        // new playback does not continue at the old position.
        if (mix->m_Rewind)
            dmSoundCodec::Reset(sound->m_CodecContext, mix->m_Decoder);
        if (mix->m_Have < mix->m_End)
            DecodeInput(sound, mix);

        uint32_t have = mix->m_Have;
        if (have < mix->m_End)
        {
            // The stream gave less than the buffer needs. Repeating the last sample gives the
            // filter its look-ahead, so the final real frames can be mixed; the rest of the buffer
            // gets nothing from this instance.
            uint32_t pad = mix->m_End - have < SOUND_MAX_FUTURE ? mix->m_End - have : SOUND_MAX_FUTURE;
            for (int c = 0; c < 2; ++c)
            {
                float* buffer = sound->m_InputTemp[c] + SOUND_MAX_HISTORY;
                // The signed index matters when nothing was decoded: with 'have' at 0 it is -1 and
                // reads the last history frame, where an unsigned 0 - 1 would wrap far outside the
                // buffer.
                float last = buffer[(int64_t)have - 1];
                for (uint32_t i = 0; i < pad; ++i)
                    buffer[have + i] = last;
            }
            have += pad;
        }
        // Without at least one frame besides the look-ahead there is nothing to mix. The frame
        // count and fraction then remain as PrepareMix copied them.
        if (have > SOUND_MAX_HISTORY)
            Mix(sound, ctx, instance, mix, have - SOUND_MAX_HISTORY);
    }

    // Under the lock again: the instance takes what the mix left, unless
    // it was stopped meanwhile.
    static void FinishMix(SoundSystem* sound, SoundInstance* instance, const InstanceMix* mix)
    {
        instance->m_Mixing = false;
        // The instance was stopped during the mix. What the mix left belongs to the old playback
        // and is dropped, so the next one does not begin with its frames.
        if (instance->m_RewindPending)
        {
            ClearPlayback(instance);
            return;
        }
        instance->m_FrameCount = mix->m_FrameCount;
        instance->m_FrameFraction = mix->m_FrameFraction;
        // Subtracts the rewinds from the current count instead of storing the mix's copy, so a
        // count set meanwhile is kept. 3 less 1 rewind leaves 2; a count lowered to 1 while 3 were
        // used ends at 0, not at a negative value that would loop for ever.
        if (instance->m_LoopCount > 0)
            instance->m_LoopCount =
                (int8_t)(mix->m_LoopsUsed < (uint32_t)instance->m_LoopCount ? instance->m_LoopCount - (int32_t)mix->m_LoopsUsed : 0);
        if (mix->m_EndOfStream)
            instance->m_EndOfStream = true;
        if (mix->m_Result != dmSoundCodec::RESULT_OK)
        {
            dmLogWarning("Unable to decode file '%s': %s %d", GetSoundName(sound, instance), dmSoundCodec::ResultToString(mix->m_Result),
                         (int)mix->m_Result);
            StopPlaying(sound, instance);
        }
        // Runs after the last frames were mixed, so the sound ends once its data has gone into the
        // group.
        if (instance->m_EndOfStream && instance->m_Playing)
            StopPlaying(sound, instance);
    }

    // Under the lock, which is let go while the decoder NewSoundInstance left
    // unopened opens (the instance is held as in a decode); false when it
    // could not be opened (the instance stops) or was stopped meanwhile.
    static bool OpenDecoder(SoundSystem* sound, SoundLock& lock, SoundInstance* instance)
    {
        SoundData* data = &sound->m_SoundData[instance->m_SoundDataIndex];
        // Must be set before the lock is let go, as it tells the main thread to leave the decoder
        // alone.
        instance->m_Mixing = true;
        if (lock.m_Mutex)
            dmMutex::Unlock(lock.m_Mutex);
        dmSoundCodec::Result r = dmSoundCodec::OpenDecoder(instance->m_Decoder, data);
        if (lock.m_Mutex)
            dmMutex::Lock(lock.m_Mutex);
        instance->m_Mixing = false;
        // A stop meanwhile has nothing to rewind in a decoder just opened.
        if (instance->m_RewindPending)
        {
            instance->m_RewindPending = false;
            ClearPlayback(instance);
        }
        if (r != dmSoundCodec::RESULT_OK)
        {
            LogDecoderError(data, r);
            StopPlaying(sound, instance);
            return false;
        }
        // Also false if the instance was stopped while the lock was free. On true the lock is held
        // again, and MixSlot goes on to PrepareMix without a gap.
        return instance->m_Playing;
    }

    // One instance slot's part of the buffer; the main thread's calls wait
    // at most for the checks before and after its decode.
    static void MixSlot(SoundSystem* sound, const MixContext& ctx, SoundInstance* instance)
    {
        // Takes the instance through PrepareMix under the lock, RunMix without it and FinishMix
        // under it again. 'mix' carries the state across, so the unlocked part works on copies and
        // on what m_Mixing reserves.
        InstanceMix mix;
        {
            SoundLock lock(sound);
            if (instance->m_Index == INVALID_INDEX || !instance->m_Playing)
                return;
            if (!dmSoundCodec::IsDecoderOpen(instance->m_Decoder) && !OpenDecoder(sound, lock, instance))
                return;
            if (!PrepareMix(sound, ctx, instance, &mix))
                return;
        }
        RunMix(sound, ctx, instance, &mix);
        SoundLock lock(sound);
        FinishMix(sound, instance, &mix);
    }

    // Records each group's level over its previous buffer and clears it.
    static void MeterGroups(SoundSystem* sound, uint32_t frames)
    {
        // Runs before the instances are mixed, while the buffers still hold the previous result.
        // The master's buffer then includes the groups that Master added to it. Slots without a
        // buffer are passed over.
        for (uint32_t g = 0; g < sound->m_GroupCount; ++g)
        {
            SoundGroup* group = &sound->m_Groups[g];
            if (!group->m_MixBuffer[0])
                continue;
            float gain = group->m_Gain.m_Current;
            GroupLevel sum = {0.0f, 0.0f}, peak = {0.0f, 0.0f};
            for (uint32_t i = 0; i < frames; ++i)
            {
                float l = group->m_MixBuffer[0][i] * gain;
                float r = group->m_MixBuffer[1][i] * gain;
                sum.m_Left += l * l;
                sum.m_Right += r * r;
                peak.m_Left = fmaxf(peak.m_Left, l * l);
                peak.m_Right = fmaxf(peak.m_Right, r * r);
            }
            // The levels form a ring of GROUP_MEMORY entries in which the newest replaces the
            // oldest. Squares are stored, together with the frame count needed to turn a sum into
            // a mean.
            uint32_t index = group->m_NextMemory;
            group->m_SumSquares[index] = sum;
            group->m_PeakSquares[index] = peak;
            group->m_FrameCounts[index] = (uint16_t)frames;
            group->m_NextMemory = (index + 1) % GROUP_MEMORY;
            memset(group->m_MixBuffer[0], 0, frames * sizeof(float));
            memset(group->m_MixBuffer[1], 0, frames * sizeof(float));
        }
    }

    // Adds the groups into the master's own buffer and writes that out with the master gain, after
    // the instances have been summed. It runs under the lock, as it reads the gain ramps.
    static void Master(SoundSystem* sound, const MixContext& ctx, void* output)
    {
        const uint32_t frames = ctx.m_Frames;
        SoundGroup* master = &sound->m_Groups[0];
        if (master->m_Gain.IsZero())
        {
            // A stereo frame takes 8 bytes as two floats or 4 as two 16-bit samples. The output
            // must be cleared even in silence, since it is reused and still holds an older buffer.
            memset(output, 0, frames * (sound->m_UseFloatOutput ? 8 : 4));
            return;
        }
        float* master_left = master->m_MixBuffer[0];
        float* master_right = master->m_MixBuffer[1];
        // Starts at 1 because group 0 is the master, whose buffer already holds the instances
        // played directly in it.
        for (uint32_t g = 1; g < sound->m_GroupCount; ++g)
        {
            SoundGroup* group = &sound->m_Groups[g];
            if (!group->m_MixBuffer[0] || group->m_Gain.IsZero())
                continue;
            ScaleRamp ramp = BufferRamp(group->m_Gain, ctx, frames);
            float v = ramp.m_Value;
            for (uint32_t i = 0; i < frames; ++i)
            {
                // The clamp applies to the value used, not to v, so the ramp keeps its slope. A
                // group can therefore not amplify; the master gain below is not limited this way.
                float gain = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
                master_left[i] += gain * group->m_MixBuffer[0][i];
                master_right[i] += gain * group->m_MixBuffer[1][i];
                v += ramp.m_Step;
            }
        }

        ScaleRamp ramp = BufferRamp(master->m_Gain, ctx, frames);
        float v = ramp.m_Value;
        if (!sound->m_UseFloatOutput)
        {
            int16_t* out = (int16_t*)output;
            for (uint32_t i = 0; i < frames; ++i)
            {
                float l = v * master_left[i];
                float r = v * master_right[i];
                out[i * 2] = ToSample16(l);
                out[i * 2 + 1] = ToSample16(r);
                v += ramp.m_Step;
            }
            return;
        }
        // Float output is written as two blocks, all left samples and then all right ones, so an
        // interleaved float device would get its channels wrong.
        dmAssert(sound->m_NonInterleavedOutput);
        float step = ramp.m_Step;
        if (sound->m_NormalizedFloatOutput)
        {
            // The factor is 1/32768, which maps the 16-bit range to -1 to 1. The step is scaled
            // with the start value, or the ramp would be far too steep.
            v *= 0.000030517578f;
            step *= 0.000030517578f;
        }
        float* left = (float*)output;
        float* right = left + frames;
        for (uint32_t i = 0; i < frames; ++i)
        {
            left[i] = v * master_left[i];
            right[i] = v * master_right[i];
            v += step;
        }
    }

    // Closes the device and opens it again with the saved parameters; the caller holds the lock.
    // If opening fails, m_Device stays null and m_DeviceResetPending stays set, so the next update
    // tries again.
    static Result ResetDevice(SoundSystem* sound)
    {
        if (!sound->m_DeviceType)
            return RESULT_DEVICE_NOT_FOUND;
        if (sound->m_Device)
        {
            if (sound->m_IsDeviceStarted)
                sound->m_DeviceType->m_Stop(sound->m_Device);
            sound->m_IsDeviceStarted = false;
            sound->m_DeviceType->m_Close(sound->m_Device);
            sound->m_Device = 0;
        }
        void* device = 0;
        Result r = sound->m_DeviceType->m_Open(&sound->m_OpenParams, &device);
        if (r != RESULT_OK)
        {
            dmLogError("Failed to reopen audio device");
            return r;
        }
        sound->m_Device = device;
        DeviceInfo info;
        // Fields the device does not fill in read as 0, which the checks below take as not
        // reported.
        memset(&info, 0, sizeof(info));
        sound->m_DeviceType->m_DeviceInfo(device, &info);
        if (info.m_FrameCount != 0 && info.m_FrameCount != sound->m_FrameCount)
            dmLogWarning("Audio device reported frame count %u after reset (previous %u).", info.m_FrameCount, sound->m_FrameCount);
        if (info.m_MixRate != 0 && info.m_MixRate != sound->m_MixRate)
        {
            dmLogWarning("Audio device reported mix rate %u after reset (previous %u).", info.m_MixRate, sound->m_MixRate);
            // A new rate is taken over and enters the step at the next PrepareMix. A new frame
            // count is only logged, and m_FrameCount stays as it was.
            sound->m_MixRate = info.m_MixRate;
        }
        sound->m_CurrentFrameCount = sound->m_FrameCount;
        sound->m_NextOutBuffer = 0;
        sound->m_DeviceResetPending = false;
        return RESULT_OK;
    }

    // Moves the ramps on once per update, before its first buffer: BufferRamp spreads one step of
    // a ramp over all buffers of the update, so shifting for each buffer would break it up.
    static void AdvanceRamps(SoundSystem* sound)
    {
        for (uint32_t g = 0; g < sound->m_GroupCount; ++g)
        {
            if (sound->m_Groups[g].m_MixBuffer[0])
                sound->m_Groups[g].m_Gain.Shift();
        }
        for (uint32_t i = 0; i < sound->m_Instances.Size(); ++i)
        {
            SoundInstance* instance = &sound->m_Instances[i];
            // A stopped instance with carried frames still has its ramps moved; one that has
            // neither is left as it is.
            if (!instance->m_Playing && instance->m_FrameCount == 0)
                continue;
            instance->m_Gain.Shift();
            instance->m_Pan.Shift();
            for (int s = 0; s < 4; ++s)
                instance->m_Scale[s].Shift();
        }
    }

    // One round of mixing: restores a lost device, then fills the free buffer slots. The lock is
    // taken in short stretches, so API calls can get in between the steps.
    Result UpdateInternal(SoundSystem* sound)
    {
        if (sound->m_DeviceResetPending)
        {
            // The API reads the rate and the frame count under the lock.
            SoundLock lock(sound);
            Result r = ResetDevice(sound);
            if (r != RESULT_OK)
                return r;
        }
        if (!sound->m_Device)
            return RESULT_OK;
        DeviceType* type = sound->m_DeviceType;

        uint32_t in_use;
        {
            SoundLock lock(sound);
            in_use = sound->m_Instances.Size() - sound->m_InstancesFree.Size();
        }

        bool interrupted = IsAudioInterrupted();
        if (interrupted)
        {
            if (!sound->m_IsAudioInterrupted)
            {
                // The flag makes the stop happen once per interruption. When it is over, the start
                // further down brings the device back.
                sound->m_IsAudioInterrupted = true;
                if (sound->m_IsDeviceStarted)
                    type->m_Stop(sound->m_Device);
                sound->m_IsDeviceStarted = false;
            }
            return RESULT_OK;
        }
        sound->m_IsAudioInterrupted = false;

        // Counts allocated instances, not playing ones, and comes before the start, so a device is
        // not started while no instance exists. Idle instances are enough to keep it fed with
        // silence.
        if (in_use == 0)
            return RESULT_NOTHING_TO_PLAY;

        if (!sound->m_IsDeviceStarted)
        {
            type->m_Start(sound->m_Device);
            sound->m_IsDeviceStarted = true;
        }

        uint32_t n = type->m_FreeBufferSlots(sound->m_Device);
        if (n == 0)
            return RESULT_OK;

        {
            SoundLock lock(sound);
            AdvanceRamps(sound);
        }

        for (uint32_t i = 0; i < n; ++i)
        {
            uint32_t frames = sound->m_FrameCount;
            // Optional in a device type; without it, buffers have the full frame count. With it, a
            // buffer shrinks to what the device can take, and nothing available ends the update.
            if (type->m_GetAvailableFrames)
            {
                uint32_t available = type->m_GetAvailableFrames(sound->m_Device);
                if (available == 0)
                    return RESULT_OK;
                frames = available < frames ? available : frames;
            }
            // Buffers of fewer than 4 frames are neither mixed nor queued.
            if (frames < 4)
                break;
            // The ramp is planned for all n slots, so buffer i covers the part from i/n to (i +
            // 1)/n of the change.
            const MixContext ctx = {i, n, frames};
            {
                SoundLock lock(sound);
                sound->m_CurrentFrameCount = frames;
                MeterGroups(sound, frames);
            }
            // The slots are fixed from start-up.
            for (uint32_t s = 0; s < sound->m_Instances.Size(); ++s)
                MixSlot(sound, ctx, &sound->m_Instances[s]);
            void* output;
            {
                SoundLock lock(sound);
                output = sound->m_OutBuffers[sound->m_NextOutBuffer];
                Master(sound, ctx, output);
                // The output buffers are used in turn, so one just queued is not overwritten until
                // the others have been used.
                sound->m_NextOutBuffer = (uint16_t)((sound->m_NextOutBuffer + 1) % sound->m_OutBufferCount);
            }
            Result r = type->m_Queue(sound->m_Device, output, frames);
            // These two results mean that the device is gone; other results are ignored and mixing
            // goes on. The reset happens in the next update, and with m_IsDeviceStarted cleared it
            // closes the device without stopping it first.
            if (r == RESULT_INIT_ERROR || r == RESULT_DEVICE_LOST)
            {
                if (!sound->m_DeviceResetPending)
                    dmLogInfo("Audio device invalidated, scheduling reset");
                sound->m_DeviceResetPending = true;
                sound->m_IsDeviceStarted = false;
                return r;
            }
        }
        return RESULT_OK;
    }

    // m_IsRunning has to be set before the thread starts, or it returns at once. Clearing it ends
    // the loop after the current round and its sleep. While paused the loop goes on without mixing
    // and reports RESULT_OK.
    void SoundThread(void* arg)
    {
        SoundSystem* sound = (SoundSystem*)arg;
        if (!sound->m_IsRunning)
            return;
        do
        {
            Result status = sound->m_IsPaused ? RESULT_OK : UpdateInternal(sound);
            sound->m_Status = status;
            dmTime::Sleep(8000);
        } while (sound->m_IsRunning == 1);
    }

    // With a sound thread this hands out the status of its latest round and mixes nothing. Without
    // one the mixing happens here, on the caller's thread, so it has to be called often enough to
    // keep the device fed.
    Result Update()
    {
        SoundSystem* sound = g_SoundSystem;
        if (!sound)
            return RESULT_OK;
        if (sound->m_Thread)
            return (Result)sound->m_Status.load();
        return UpdateInternal(sound);
    }

    // Pausing works through the thread's loop, so without a thread the call changes nothing and
    // still answers RESULT_OK.
    Result Pause(bool pause)
    {
        SoundSystem* sound = g_SoundSystem;
        if (sound && sound->m_Thread)
            sound->m_IsPaused = pause ? 1 : 0;
        return RESULT_OK;
    }

    bool IsPaused()
    {
        SoundSystem* sound = g_SoundSystem;
        return sound && sound->m_IsPaused.load() != 0;
    }
}
