// Ogg Vorbis input through the codec registry: the decoder it chooses for
// the format opens the bytes as sound data, decodes, skips and rewinds them.
#include <stdint.h>
#include <stdlib.h>

#include "sound/sound.h"
#include "sound/sound_codec.h"

// Sets up the decoders and the sound system once per process, then takes each input through its
// own sound data, codec context and decoder. These three are deleted before the next input,
// decoder first, because it reads through the sound data for as long as it lives.
void AudioDecoderTremolo();
void AudioDecoderStbVorbis();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        AudioDecoderTremolo();
        AudioDecoderStbVorbis();
        dmSound::InitializeParams params;
        dmSound::SetDefaultInitializeParams(&params);
        // No device output and no mixer thread, so the work for an input stays on the calling
        // thread.
        params.m_OutputDevice = "none";
        params.m_UseThread = false;
        params.m_MaxInstances = 2;
        dmSound::Initialize(0, &params);
        initialized = true;
    }
    if (size == 0)
        return 0;
    dmSound::HSoundData sound_data = 0;
    if (dmSound::NewSoundData(data, (uint32_t)size, dmSound::SOUND_DATA_TYPE_OGG_VORBIS, &sound_data, 0) != dmSound::RESULT_OK)
        return 0;

    dmSoundCodec::NewCodecContextParams cp = {1};
    dmSoundCodec::HCodecContext context = dmSoundCodec::New(&cp);
    dmSoundCodec::HDecoder decoder = 0;
    if (dmSoundCodec::NewDecoder(context, dmSoundCodec::FORMAT_VORBIS, sound_data, &decoder) == dmSoundCodec::RESULT_OK)
    {
        // Interleaved output lands in the first buffer, planar in one per channel.
        static float samples[8][4096];
        char* outputs[8];
        for (int c = 0; c < 8; ++c)
            outputs[c] = (char*)samples[c];
        dmSoundCodec::Info info;
        dmSoundCodec::GetInfo(context, decoder, &info);
        // Planar output needs one buffer per channel and there are eight. A planar stream with
        // nine channels is therefore only skipped, never decoded.
        const bool writable = info.m_IsInterleaved || info.m_Channels <= 8;
        for (int pass = 0; pass < 64; ++pass)
        {
            uint32_t got = 0;
            // Every third pass skips (2, 5, 8 and so on), so skipping and decoding alternate on
            // one decoder state.
            dmSoundCodec::Result r = pass % 3 == 2 || !writable ? dmSoundCodec::Skip(context, decoder, sizeof(samples[0]), &got)
                                                                : dmSoundCodec::Decode(context, decoder, outputs, sizeof(samples[0]), &got);
            if (r != dmSoundCodec::RESULT_OK || got == 0)
                break;
            // Rewinds in mid-run; passes 21 to 63 then read from the start again.
            if (pass == 20)
                dmSoundCodec::Reset(context, decoder);
        }
        dmSoundCodec::DeleteDecoder(context, decoder);
    }
    dmSoundCodec::Delete(context);
    dmSound::DeleteSoundData(sound_data);
    return 0;
}
