// Ogg Vorbis through stb_vorbis in push-data mode: 32-bit float samples in
// the 16-bit scale, planar.
#define DLIB_LOG_DOMAIN "SOUND"

#include "sound/sound_codec.h"

#include <stdlib.h>
#include <string.h>

// The declarations only: the decoder itself comes from the stb library.
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include "dlib/log.h"

namespace dmSoundCodec
{
    namespace
    {
        // Turns compressed bytes from the sound data into float samples through a push decoder,
        // which never reads by itself. ReadMoreData appends to an input buffer, stb_vorbis takes
        // bytes from its front, and Consume moves the rest down. A decoded frame stays pending in
        // the stream and is handed out by StbDecode over as many calls as needed. StbOpenStream
        // must succeed before the other operations are used, and Free releases all that the stream
        // owns. Bytes that were read but not yet consumed carry over between calls.
        const uint32_t INITIAL_INPUT = 16 * 1024;
        // Bounds the memory one stream can claim: a header set or packet that does not fit in 128
        // KiB is refused as an error.
        const uint32_t INPUT_LIMIT = 128 * 1024;

        struct DecodeStreamInfo
        {
            Info                m_Info;
            bool                m_Normalized;
            stb_vorbis*         m_Vorbis;
            dmSound::HSoundData m_SoundData;
            // Position of the next read in the sound data. It counts bytes read, not bytes
            // consumed, so it runs ahead of the decoder by m_InputUsed.
            uint32_t            m_Offset;
            uint8_t*            m_Input;
            uint32_t            m_InputSize;     // capacity
            uint32_t            m_InputUsed;     // bytes held
            // Points into memory owned by stb_vorbis, which the next decode call may overwrite. It
            // must not be freed, and a new frame may be decoded only when m_FrameLeft is 0.
            float**             m_Frame;         // pending decoded frame, per channel
            uint32_t            m_FrameLeft;
            uint32_t            m_FramePos;
        };

        // Tells the caller why a successful read brought nothing. m_NoMoreNow alone means a full
        // buffer or data that is not there yet; with m_EndOfData the sound data has ended.
        struct ReadState
        {
            bool m_NoMoreNow;
            bool m_EndOfData;
        };

        void Consume(DecodeStreamInfo* s, uint32_t bytes)
        {
            // The regions can overlap, hence memmove. The decoder expects its next byte at the
            // start of the buffer.
            memmove(s->m_Input, s->m_Input + bytes, s->m_InputUsed - bytes);
            s->m_InputUsed -= bytes;
        }

        bool Grow(DecodeStreamInfo* s)
        {
            // Doubles the bytes held, up to the limit. Callers come here with a full buffer, so
            // the capacity goes 16, 32, 64, 128 KiB.
            uint32_t size = s->m_InputUsed * 2 < INPUT_LIMIT ? s->m_InputUsed * 2 : INPUT_LIMIT;
            if (size <= s->m_InputSize)
                return false;
            // The result goes to a separate pointer because a failed realloc leaves the old block
            // alive, still owned by m_Input.
            uint8_t* input = (uint8_t*)realloc(s->m_Input, size);
            if (!input)
                return false;
            s->m_Input = input;
            s->m_InputSize = size;
            return true;
        }

        Result ReadMoreData(DecodeStreamInfo* s, ReadState* state)
        {
            // Only this flag is cleared for each read; m_EndOfData stays set once it has been
            // seen.
            state->m_NoMoreNow = false;
            // A full buffer has to grow first, or the read below would ask for zero bytes.
            if (s->m_InputUsed == s->m_InputSize)
            {
                if (s->m_InputSize >= INPUT_LIMIT || !Grow(s))
                {
                    state->m_NoMoreNow = true;
                    return RESULT_OK;
                }
            }
            uint32_t got = 0;
            dmSound::Result r = dmSound::SoundDataRead(s->m_SoundData, s->m_Offset, s->m_InputSize - s->m_InputUsed,
                                                       s->m_Input + s->m_InputUsed, &got);
            switch (r)
            {
            case dmSound::RESULT_OK:
            case dmSound::RESULT_PARTIAL_DATA:
                s->m_Offset += got;
                s->m_InputUsed += got;
                return RESULT_OK;
            case dmSound::RESULT_NO_DATA:
                state->m_NoMoreNow = true;
                state->m_EndOfData = true;
                return RESULT_OK;
            // Data not loaded yet is no error: the offset stays put and a later call asks for the
            // same bytes.
            case dmSound::RESULT_TRY_AGAIN:
                state->m_NoMoreNow = true;
                return RESULT_OK;
            default:
                return RESULT_DECODE_ERROR;
            }
        }

        void Free(DecodeStreamInfo* s)
        {
            // Null when opening failed before a decoder existed.
            if (s->m_Vorbis)
                stb_vorbis_close(s->m_Vorbis);
            free(s->m_Input);
            delete s;
        }

        Result StbOpenStream(dmSound::HSoundData data, HDecodeStream* out)
        {
            // The parentheses zero all fields, so Free works at any point of a failed open, and
            // the offsets and counts start at 0.
            DecodeStreamInfo* s = new DecodeStreamInfo();
            s->m_SoundData = data;
            s->m_Input = (uint8_t*)malloc(INITIAL_INPUT);
            s->m_InputSize = INITIAL_INPUT;
            for (;;)
            {
                ReadState state = {false, false};
                const uint32_t used = s->m_InputUsed;
                if (ReadMoreData(s, &state) != RESULT_OK)
                {
                    Free(s);
                    return RESULT_INVALID_FORMAT;
                }
                int consumed = 0, error = 0;
                // A failed attempt consumes nothing, so each retry passes all the bytes from the
                // start. The buffer must therefore hold the complete Vorbis headers at once.
                s->m_Vorbis = stb_vorbis_open_pushdata(s->m_Input, (int)s->m_InputUsed, &consumed, &error, 0);
                if (s->m_Vorbis)
                {
                    // Drops the headers; what remains is the beginning of the audio packets.
                    Consume(s, (uint32_t)consumed);
                    break;
                }
                // A read that added nothing would be asked again for ever.
                if (error == VORBIS_need_more_data && !state.m_NoMoreNow && s->m_InputUsed > used)
                    continue;
                if (error == VORBIS_need_more_data)
                    dmLogWarning("Vorbis needs more data to be initialized than expected!");
                else
                    dmLogWarning("Vorbis data seems to be invalid!");
                Free(s);
                return RESULT_INVALID_FORMAT;
            }
            dmSound::DecoderOutputSettings settings;
            dmSound::GetDecoderOutputSettings(&settings);
            stb_vorbis_info info = stb_vorbis_get_info(s->m_Vorbis);
            s->m_Info.m_Rate = info.sample_rate;
            s->m_Info.m_Channels = (uint8_t)info.channels;
            s->m_Info.m_BitsPerSample = 32;
            s->m_Info.m_IsInterleaved = settings.m_UseInterleaved;
            s->m_Normalized = settings.m_UseNormalizedFloatRange;
            *out = s;
            return RESULT_OK;
        }

        void StbCloseStream(HDecodeStream handle)
        {
            Free((DecodeStreamInfo*)handle);
        }

        // Copies count samples per channel from the pending frame. The position at is counted in
        // sample frames already written, and the caller keeps count within m_FrameLeft.
        void CopyFrames(DecodeStreamInfo* s, char** outputs, uint32_t at, uint32_t count)
        {
            const uint32_t channels = s->m_Info.m_Channels;
            if (!s->m_Info.m_IsInterleaved)
            {
                for (uint32_t c = 0; c < channels; ++c)
                {
                    float* out = (float*)outputs[c] + at;
                    const float* in = s->m_Frame[c] + s->m_FramePos;
                    for (uint32_t i = 0; i < count; ++i)
                        out[i] = in[i] * 32767.0f;
                }
                return;
            }
            // With two channels and at = 100, writing starts at float 200.
            float* out = (float*)outputs[0] + at * channels;
            for (uint32_t i = 0; i < count; ++i)
            {
                for (uint32_t c = 0; c < channels; ++c)
                    out[i * channels + c] = s->m_Frame[c][s->m_FramePos + i] * (s->m_Normalized ? 1.0f : 32767.0f);
            }
        }

        Result StbDecode(HDecodeStream handle, char** outputs, uint32_t bytes, uint32_t* out_bytes)
        {
            DecodeStreamInfo* s = (DecodeStreamInfo*)handle;
            // For planar output, bytes is the size of each channel's buffer. 4096 bytes hold 1024
            // frames there, but 512 in interleaved stereo. A remainder smaller than one frame is
            // not filled.
            const uint32_t bytes_per_frame = s->m_Info.m_IsInterleaved ? s->m_Info.m_Channels * 4 : 4;
            const uint32_t wanted = bytes / bytes_per_frame;
            uint32_t produced = 0;
            ReadState state = {false, false};
            while (produced < wanted)
            {
                if (s->m_FrameLeft == 0)
                {
                    Result r = ReadMoreData(s, &state);
                    if (r != RESULT_OK)
                    {
                        *out_bytes = produced * bytes_per_frame;
                        return r;
                    }
                    int channels = 0, samples = 0;
                    float** frame = 0;
                    int used = stb_vorbis_decode_frame_pushdata(s->m_Vorbis, s->m_Input, (int)s->m_InputUsed, &channels,
                                                                &frame, &samples);
                    if (used < 0)
                    {
                        dmLogWarning("Vorbis decoder returned error code %d.", used);
                        *out_bytes = produced * bytes_per_frame;
                        return RESULT_DECODE_ERROR;
                    }
                    // Zero bytes used means the buffer holds no complete packet. A full buffer can
                    // only be helped by growing, and at the limit the stream fails; otherwise the
                    // call ends with what it has.
                    if (used == 0)
                    {
                        if (s->m_InputUsed == s->m_InputSize && s->m_InputSize < INPUT_LIMIT && Grow(s))
                            continue;
                        if (s->m_InputUsed == s->m_InputSize)
                        {
                            dmLogWarning("Vorbis needs more data to produce new samples than expected!");
                            *out_bytes = produced * bytes_per_frame;
                            return RESULT_DECODE_ERROR;
                        }
                        break; // nothing more for now
                    }
                    Consume(s, (uint32_t)used);
                    s->m_FramePos = 0;
                    s->m_Frame = frame;
                    s->m_FrameLeft = (uint32_t)samples;
                    // A packet can be consumed without giving samples, as the first one does.
                    // m_FrameLeft is then 0 and the loop goes on to the next packet.
                    continue;
                }
                // With 1500 frames wanted and packets of 1024, the first pass takes 1024 and the
                // second 476, leaving 548 pending for the next call.
                uint32_t count = s->m_FrameLeft < wanted - produced ? s->m_FrameLeft : wanted - produced;
                if (outputs)
                    CopyFrames(s, outputs, produced, count);
                s->m_FramePos += count;
                s->m_FrameLeft -= count;
                produced += count;
            }
            *out_bytes = produced * bytes_per_frame;
            // The end is reported only by a call that produced nothing, so the last samples still
            // arrive with RESULT_OK. Zero bytes with RESULT_OK means data is not available yet.
            return produced == 0 && state.m_EndOfData ? RESULT_END_OF_STREAM : RESULT_OK;
        }

        Result StbSkip(HDecodeStream handle, uint32_t bytes, uint32_t* out_bytes)
        {
            // Null outputs make StbDecode go through the same frames without copying, so decoder
            // and position end up as after a real decode.
            return StbDecode(handle, 0, bytes, out_bytes);
        }

        Result StbReset(HDecodeStream handle)
        {
            DecodeStreamInfo* s = (DecodeStreamInfo*)handle;
            // Keeps the opened decoder with its parsed headers and tells it that the next bytes do
            // not follow the previous ones. The fields below must change with it, or old input and
            // pending samples would mix with the restarted stream.
            stb_vorbis_flush_pushdata(s->m_Vorbis);
            s->m_FrameLeft = 0;
            s->m_FramePos = 0;
            s->m_Offset = 0;
            s->m_InputUsed = 0;
            return RESULT_OK;
        }

        void StbGetInfo(HDecodeStream handle, Info* out)
        {
            *out = ((DecodeStreamInfo*)handle)->m_Info;
        }

        int64_t StbGetInternalPos(HDecodeStream handle)
        {
            return stb_vorbis_get_sample_offset(((DecodeStreamInfo*)handle)->m_Vorbis);
        }

        DecoderInfo g_StbVorbisDecoder = {"VorbisDecoderStb", FORMAT_VORBIS, 5, StbOpenStream, StbCloseStream, StbDecode,
                                          StbReset, StbSkip, StbGetInfo, StbGetInternalPos, 0};
    }
}

void AudioDecoderStbVorbis()
{
    dmSoundCodec::RegisterDecoder(&dmSoundCodec::g_StbVorbisDecoder);
}
