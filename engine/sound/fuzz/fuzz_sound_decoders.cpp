// Ogg Vorbis input through the codec registry: each registered decoder
// opens the bytes as sound data and decodes, skips and rewinds them.
#include <stdint.h>
#include <stdlib.h>

#include "sound/sound.h"
#include "sound/sound_codec.h"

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
    const char* names[2] = {"VorbisDecoderTremolo", "VorbisDecoderStb"};
    for (int d = 0; d < 2; ++d)
    {
        dmSoundCodec::HDecoder decoder = 0;
        const dmSoundCodec::DecoderInfo* type = dmSoundCodec::FindDecoderByName(names[d]);
        if (dmSoundCodec::NewDecoderOfType(context, type, sound_data, &decoder) != dmSoundCodec::RESULT_OK)
            continue;
        dmSoundCodec::Info info;
        dmSoundCodec::GetInfo(context, decoder, &info);
        float left[4096], right[4096];
        char* outputs[8] = {(char*)left, (char*)right, (char*)left, (char*)right, (char*)left, (char*)right, (char*)left, (char*)right};
        uint32_t channels = info.m_Channels ? info.m_Channels : 1;
        uint32_t ask = info.m_IsInterleaved ? (sizeof(left) / channels) & ~3u : sizeof(left);
        for (int pass = 0; pass < 64; ++pass)
        {
            uint32_t got = 0;
            dmSoundCodec::Result r = pass % 3 == 2 ? dmSoundCodec::Skip(context, decoder, ask, &got)
                                                   : (channels <= 8 ? dmSoundCodec::Decode(context, decoder, outputs, ask, &got)
                                                                    : dmSoundCodec::Skip(context, decoder, ask, &got));
            if (r != dmSoundCodec::RESULT_OK || got == 0)
                break;
            if (pass == 20)
                dmSoundCodec::Reset(context, decoder);
        }
        dmSoundCodec::DeleteDecoder(context, decoder);
    }
    dmSoundCodec::Delete(context);
    dmSound::DeleteSoundData(sound_data);
    return 0;
}
