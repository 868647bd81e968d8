// Ogg Vorbis through the integer decoder (Tremor): 16-bit interleaved.
#define DLIB_LOG_DOMAIN "SOUND"

#include "sound/sound_codec.h"

#include <tremor/ivorbisfile.h>

namespace dmSoundCodec
{
    namespace
    {
        // Decodes by letting the Tremor library pull its bytes through callbacks, where OggRead
        // fetches them from the sound data at the stream's own offset. Open and Clear bracket the
        // life of the library's state, and m_Open records whether it may be touched. The sound
        // data is reported as unseekable, so TremorReset rewinds by closing and opening again. End
        // of data is remembered in the stream, because the library sees the same zero-byte read
        // for an end and for data not loaded yet.
        struct TremorStream
        {
            Info               m_Info;
            OggVorbis_File     m_File;
            uint32_t           m_Offset;
            dmSound::HSoundData m_SoundData;
            bool               m_EndOfData;
            bool               m_Open; // the library's state is live
        };

        size_t OggRead(void* out, size_t size, size_t count, void* user)
        {
            TremorStream* stream = (TremorStream*)user;
            // The size test also protects the division at the end. After the end was seen, the
            // sound data is not asked again until a reset.
            if (stream->m_EndOfData || size == 0)
                return 0;
            uint64_t want = (uint64_t)size * count;
            // Caps one request at 2^31 - 1 bytes; the library accepts a shorter read and asks
            // again.
            uint32_t ask = want > 0x7fffffff ? 0x7fffffff : (uint32_t)want;
            uint32_t got = 0;
            dmSound::Result r = dmSound::SoundDataRead(stream->m_SoundData, stream->m_Offset, ask, out, &got);
            if (r == dmSound::RESULT_NO_DATA)
                stream->m_EndOfData = true;
            // Data not ready and errors both become an empty read, and the offset stays where it
            // was. m_EndOfData remains false, which lets TremorDecode return RESULT_OK instead of
            // end of stream.
            if (r != dmSound::RESULT_OK && r != dmSound::RESULT_PARTIAL_DATA)
                got = 0;
            stream->m_Offset += got;
            return got / size;
        }

        // A failing seek makes the library treat the input as a forward-only stream.
        int OggSeek(void*, ogg_int64_t, int) { return -1; }
        // Called from ov_clear. There is nothing to release, as TremorStream does not own the
        // sound data.
        int OggClose(void*) { return 0; }
        long OggTell(void*) { return -1; }

        bool Open(TremorStream* stream)
        {
            ov_callbacks callbacks = {OggRead, OggSeek, OggClose, OggTell};
            // The stream is passed as the callbacks' user pointer, so it must stay at one address
            // while open. On failure m_Open is false and Clear leaves m_File alone.
            stream->m_Open = ov_open_callbacks(stream, &stream->m_File, 0, 0, callbacks) == 0;
            return stream->m_Open;
        }

        void Clear(TremorStream* stream)
        {
            if (stream->m_Open)
                ov_clear(&stream->m_File);
            stream->m_Open = false;
        }

        Result TremorOpenStream(dmSound::HSoundData data, HDecodeStream* out)
        {
            TremorStream* stream = new TremorStream();
            stream->m_SoundData = data;
            if (!Open(stream))
            {
                // No Clear is needed, since a failed Open leaves no live library state.
                delete stream;
                return RESULT_INVALID_FORMAT;
            }
            // -1 asks for the current logical stream, the only choice in unseekable input.
            vorbis_info* info = ov_info(&stream->m_File, -1);
            stream->m_Info.m_Rate = (uint32_t)info->rate;
            stream->m_Info.m_Channels = (uint8_t)info->channels;
            stream->m_Info.m_BitsPerSample = 16;
            stream->m_Info.m_IsInterleaved = true;
            *out = stream;
            return RESULT_OK;
        }

        void TremorCloseStream(HDecodeStream handle)
        {
            TremorStream* stream = (TremorStream*)handle;
            Clear(stream);
            delete stream;
        }

        Result TremorDecode(HDecodeStream handle, char** outputs, uint32_t bytes, uint32_t* out_bytes)
        {
            TremorStream* stream = (TremorStream*)handle;
            uint32_t gathered = 0;
            // A reset can leave the stream closed, and ov_read must not run on cleared state.
            if (!stream->m_Open)
            {
                *out_bytes = 0;
                return RESULT_END_OF_STREAM;
            }
            while (gathered < bytes)
            {
                int bitstream = 0;
                uint32_t ask = bytes - gathered;
                // One call returns at most a packet's worth of bytes, so the loop gathers until
                // the buffer is full. Output is interleaved and uses only the first buffer.
                long n = ov_read(&stream->m_File, outputs[0] + gathered, ask > 0x7fffffff ? 0x7fffffff : (int)ask, &bitstream);
                if (n < 0)
                {
                    *out_bytes = gathered;
                    return RESULT_DECODE_ERROR;
                }
                // Zero is the library's end of file, which also follows from a read that found
                // nothing loaded.
                if (n == 0)
                    break;
                gathered += (uint32_t)n;
            }
            *out_bytes = gathered;
            // Bytes gathered before the end are delivered first; the following call reports the
            // end.
            return gathered == 0 && stream->m_EndOfData ? RESULT_END_OF_STREAM : RESULT_OK;
        }

        Result TremorSkip(HDecodeStream handle, uint32_t bytes, uint32_t* out_bytes)
        {
            TremorStream* stream = (TremorStream*)handle;
            // Skipped samples are decoded into this buffer and dropped.
            char scratch[4096];
            uint32_t skipped = 0;
            if (!stream->m_Open)
            {
                *out_bytes = 0;
                return RESULT_END_OF_STREAM;
            }
            while (skipped < bytes)
            {
                int bitstream = 0;
                uint32_t ask = bytes - skipped < sizeof(scratch) ? bytes - skipped : (uint32_t)sizeof(scratch);
                long n = ov_read(&stream->m_File, scratch, (int)ask, &bitstream);
                if (n < 0)
                {
                    *out_bytes = skipped;
                    return RESULT_DECODE_ERROR;
                }
                skipped += (uint32_t)n;
                if ((uint32_t)n < ask)
                    break;
            }
            *out_bytes = skipped;
            return skipped == 0 && stream->m_EndOfData ? RESULT_END_OF_STREAM : RESULT_OK;
        }

        Result TremorReset(HDecodeStream handle)
        {
            TremorStream* stream = (TremorStream*)handle;
            // The old state must go before Open fills m_File again, or its memory would be lost.
            Clear(stream);
            // Flag and offset are reset before Open, because opening already reads the headers
            // through OggRead.
            stream->m_EndOfData = false;
            stream->m_Offset = 0;
            // Without valid sound data the stream stays closed and the reset still succeeds;
            // decoding then reports end of stream.
            if (!dmSound::IsSoundDataValid(stream->m_SoundData))
                return RESULT_OK;
            return Open(stream) ? RESULT_OK : RESULT_INVALID_FORMAT;
        }

        void TremorGetInfo(HDecodeStream handle, Info* out)
        {
            *out = ((TremorStream*)handle)->m_Info;
        }

        int64_t TremorGetInternalPos(HDecodeStream handle)
        {
            TremorStream* stream = (TremorStream*)handle;
            return stream->m_Open ? ov_pcm_tell(&stream->m_File) : 0;
        }

        DecoderInfo g_TremorDecoder = {"VorbisDecoderTremolo", FORMAT_VORBIS, 8, TremorOpenStream, TremorCloseStream,
                                       TremorDecode, TremorReset, TremorSkip, TremorGetInfo, TremorGetInternalPos, 0};
    }
}

void AudioDecoderTremolo()
{
    dmSoundCodec::RegisterDecoder(&dmSoundCodec::g_TremorDecoder);
}
