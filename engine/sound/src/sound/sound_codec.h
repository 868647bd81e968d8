#ifndef DM_SOUND_CODEC_H
#define DM_SOUND_CODEC_H

// The codec layer: decoders register a table with a format and a score;
// a context holds a fixed pool of open decoder streams.

#include <stdint.h>

#include "sound/sound.h"

namespace dmSoundCodec
{
    enum Result : int32_t
    {
        RESULT_OK               = 0,
        RESULT_OUT_OF_RESOURCES = -1,
        RESULT_INVALID_FORMAT   = -2,
        RESULT_DECODE_ERROR     = -3,
        RESULT_UNSUPPORTED      = -4,
        RESULT_END_OF_STREAM    = -5,
        RESULT_UNKNOWN_ERROR    = -1000,
    };

    enum Format : uint32_t
    {
        FORMAT_WAV    = 0,
        FORMAT_VORBIS = 1,
        FORMAT_OPUS   = 2,
    };

    // "Unknown" for a value without a name.
    const char* ResultToString(Result result);
    const char* FormatToString(Format format);

    struct Info
    {
        uint32_t m_Rate;
        uint8_t  m_Channels;
        uint8_t  m_BitsPerSample;
        bool     m_IsInterleaved;
    };

    typedef void* HDecodeStream;

    struct DecoderInfo
    {
        const char* m_Name;
        Format      m_Format;
        int32_t     m_Score;
        Result  (*m_OpenStream)(dmSound::HSoundData data, HDecodeStream* out_stream);
        void    (*m_CloseStream)(HDecodeStream stream);
        Result  (*m_DecodeStream)(HDecodeStream stream, char** outputs, uint32_t bytes, uint32_t* out_bytes);
        Result  (*m_ResetStream)(HDecodeStream stream);
        Result  (*m_SkipInStream)(HDecodeStream stream, uint32_t bytes, uint32_t* out_bytes);
        void    (*m_GetStreamInfo)(HDecodeStream stream, Info* out);
        int64_t (*m_GetInternalPos)(HDecodeStream stream);
        DecoderInfo* m_Next;
    };

    struct Decoder
    {
        uint32_t           m_Index;
        HDecodeStream      m_Stream;
        const DecoderInfo* m_DecoderInfo;
        bool m_Open;
    };
    typedef Decoder* HDecoder;

    struct CodecContext;
    typedef CodecContext* HCodecContext;

    struct NewCodecContextParams
    {
        uint32_t m_MaxDecoders;
    };

    void RegisterDecoder(DecoderInfo* info);
    const DecoderInfo* FindBestDecoder(Format format);
    const DecoderInfo* FindDecoderByName(const char* name);

    HCodecContext New(const NewCodecContextParams* params);
    void Delete(HCodecContext context);
    Result NewDecoder(HCodecContext context, Format format, dmSound::HSoundData data, HDecoder* out);
    // A decoder of the given table instead of the best one for the format.
    Result NewDecoderOfType(HCodecContext context, const DecoderInfo* info, dmSound::HSoundData data, HDecoder* out);
    // A slot for the best decoder of the format whose stream is not open
    // yet: OpenDecoder opens it on the thread that holds the slot then.
    Result ReserveDecoder(HCodecContext context, Format format, HDecoder* out);
    Result OpenDecoder(HDecoder decoder, dmSound::HSoundData data);
    bool IsDecoderOpen(HDecoder decoder);
    // Closes the stream if it was opened and frees the slot.
    void DeleteDecoder(HCodecContext context, HDecoder decoder);
    void GetInfo(HCodecContext context, HDecoder decoder, Info* out);
    Result Decode(HCodecContext context, HDecoder decoder, char** outputs, uint32_t bytes, uint32_t* out_bytes);
    Result Skip(HCodecContext context, HDecoder decoder, uint32_t bytes, uint32_t* out_bytes);
    Result Reset(HCodecContext context, HDecoder decoder);
    int64_t GetInternalPos(HCodecContext context, HDecoder decoder);
}

#endif
