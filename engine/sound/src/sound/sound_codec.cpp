// The sound decoder registry and decoder instances. Main thread and the sound thread.

#define DLIB_LOG_DOMAIN "SOUND"

#include "sound/sound_codec.h"

#include <string.h>

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/enum_names.h"
#include "dlib/log.h"

namespace dmSoundCodec
{
    // A fixed pool of decoder slots. The arrays are sized once in New and m_Decoders does not grow
    // afterwards, so an HDecoder can be a plain pointer to its slot. A slot is taken exactly while
    // its index is absent from m_Free.
    struct CodecContext
    {
        dmArray<Decoder>  m_Decoders;
        dmArray<uint16_t> m_Free; // a stack of free slot indices
    };

    // Head of an intrusive list linked through m_Next, so a registered DecoderInfo must stay alive
    // as long as lookups can run.
    static DecoderInfo* g_FirstDecoder = 0;

    // A result without an entry here comes out as "Unknown".
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_OUT_OF_RESOURCES),
        DM_ENUM_NAME(RESULT_INVALID_FORMAT),
        DM_ENUM_NAME(RESULT_DECODE_ERROR),
        DM_ENUM_NAME(RESULT_UNSUPPORTED),
        DM_ENUM_NAME(RESULT_END_OF_STREAM),
        DM_ENUM_NAME(RESULT_UNKNOWN_ERROR),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "Unknown");
    }

    const char* FormatToString(Format format)
    {
        switch (format)
        {
        case FORMAT_WAV:    return "FORMAT_WAV";
        case FORMAT_VORBIS: return "FORMAT_VORBIS";
        case FORMAT_OPUS:   return "FORMAT_OPUS";
        }
        return "Unknown";
    }

    void RegisterDecoder(DecoderInfo* info)
    {
        // Registering the same node twice would link the list into a cycle and the lookups could
        // loop forever, so a repeat call does nothing.
        for (DecoderInfo* d = g_FirstDecoder; d; d = d->m_Next)
        {
            if (d == info)
                return;
        }
        info->m_Next = g_FirstDecoder;
        g_FirstDecoder = info;
    }

    // Returns null when no decoder handles the format. On equal scores the first one met stays,
    // and since registration pushes at the head, that is the latest registered: with A (5) then B
    // (5) registered, B wins.
    const DecoderInfo* FindBestDecoder(Format format)
    {
        const DecoderInfo* best = 0;
        for (const DecoderInfo* d = g_FirstDecoder; d; d = d->m_Next)
        {
            if (d->m_Format == format && (!best || d->m_Score > best->m_Score))
                best = d;
        }
        return best;
    }

    // The match is case-sensitive, and null means no such name.
    const DecoderInfo* FindDecoderByName(const char* name)
    {
        for (const DecoderInfo* d = g_FirstDecoder; d; d = d->m_Next)
        {
            if (strcmp(d->m_Name, name) == 0)
                return d;
        }
        return 0;
    }

    HCodecContext New(const NewCodecContextParams* params)
    {
        CodecContext* context = new CodecContext;
        uint32_t count = params->m_MaxDecoders;
        context->m_Decoders.SetCapacity(count);
        context->m_Decoders.SetSize(count);
        if (count)
            memset(context->m_Decoders.Begin(), 0, sizeof(Decoder) * count);
        // Indices are pushed from high to low so that slot 0 is on top: with count 3 the stack
        // holds 2, 1, 0 and the first decoder gets slot 0.
        context->m_Free.SetCapacity(count);
        for (uint32_t i = count; i > 0; --i)
            context->m_Free.Push((uint16_t)(i - 1));
        return context;
    }

    void Delete(HCodecContext context)
    {
        // Slots that are not free are still held, whether opened or only reserved: 8 slots with 6
        // free reports 2.
        uint32_t open = context->m_Decoders.Size() - context->m_Free.Size();
        if (open > 0)
            dmLogError("Dangling decoders in codec context (%d)", (int)open);
        delete context;
    }

    Result NewDecoder(HCodecContext context, Format format, dmSound::HSoundData data, HDecoder* out)
    {
        return NewDecoderOfType(context, FindBestDecoder(format), data, out);
    }

    // Claims a slot without opening a stream. A full pool is reported before a missing decoder, so
    // with both the caller sees RESULT_OUT_OF_RESOURCES. No slot is consumed on failure.
    static Result TakeSlot(HCodecContext context, const DecoderInfo* info, HDecoder* out)
    {
        if (context->m_Free.Empty())
            return RESULT_OUT_OF_RESOURCES;
        if (!info)
            return RESULT_UNSUPPORTED;
        uint16_t index = context->m_Free.Back();
        context->m_Free.Pop();
        Decoder* decoder = &context->m_Decoders[index];
        decoder->m_Index = index;
        decoder->m_DecoderInfo = info;
        decoder->m_Stream = 0;
        decoder->m_Open = false;
        *out = decoder;
        return RESULT_OK;
    }

    Result NewDecoderOfType(HCodecContext context, const DecoderInfo* info, dmSound::HSoundData data, HDecoder* out)
    {
        HDecoder decoder;
        Result r = TakeSlot(context, info, &decoder);
        if (r != RESULT_OK)
            return r;
        r = OpenDecoder(decoder, data);
        if (r != RESULT_OK)
        {
            // m_Open is still false here, so this only returns the slot and does not close a
            // stream that never opened.
            DeleteDecoder(context, decoder);
            return r;
        }
        *out = decoder;
        return RESULT_OK;
    }

    // First half of a two-step creation: the slot is held, but OpenDecoder must succeed before the
    // decoder is read from.
    Result ReserveDecoder(HCodecContext context, Format format, HDecoder* out)
    {
        return TakeSlot(context, FindBestDecoder(format), out);
    }

    Result OpenDecoder(HDecoder decoder, dmSound::HSoundData data)
    {
        dmAssert(decoder && !decoder->m_Open);
        Result r = decoder->m_DecoderInfo->m_OpenStream(data, &decoder->m_Stream);
        // After a failure the decoder keeps its slot and stays closed, so the caller can open it
        // again or must release it with DeleteDecoder.
        decoder->m_Open = r == RESULT_OK;
        return r;
    }

    bool IsDecoderOpen(HDecoder decoder)
    {
        return decoder->m_Open;
    }

    void DeleteDecoder(HCodecContext context, HDecoder decoder)
    {
        dmAssert(decoder);
        if (decoder->m_Open)
            decoder->m_DecoderInfo->m_CloseStream(decoder->m_Stream);
        // Saved first because the memset below wipes m_Index. The index goes on top of the stack,
        // so the next decoder reuses this very slot and an old handle would then refer to it.
        uint16_t index = (uint16_t)decoder->m_Index;
        memset(decoder, 0, sizeof(*decoder));
        context->m_Free.Push(index);
    }

    void GetInfo(HCodecContext context, HDecoder decoder, Info* out)
    {
        dmAssert(decoder);
        decoder->m_DecoderInfo->m_GetStreamInfo(decoder->m_Stream, out);
    }

    Result Decode(HCodecContext context, HDecoder decoder, char** outputs, uint32_t bytes, uint32_t* out_bytes)
    {
        dmAssert(decoder);
        return decoder->m_DecoderInfo->m_DecodeStream(decoder->m_Stream, outputs, bytes, out_bytes);
    }

    Result Skip(HCodecContext context, HDecoder decoder, uint32_t bytes, uint32_t* out_bytes)
    {
        dmAssert(context && decoder);
        return decoder->m_DecoderInfo->m_SkipInStream(decoder->m_Stream, bytes, out_bytes);
    }

    Result Reset(HCodecContext context, HDecoder decoder)
    {
        dmAssert(decoder);
        return decoder->m_DecoderInfo->m_ResetStream(decoder->m_Stream);
    }

    int64_t GetInternalPos(HCodecContext context, HDecoder decoder)
    {
        dmAssert(decoder);
        return decoder->m_DecoderInfo->m_GetInternalPos(decoder->m_Stream);
    }
}
