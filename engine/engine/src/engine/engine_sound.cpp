// The sound system of the engine: created from the project settings after
// the script context, stepped every frame, finalised at teardown.
#define DLIB_LOG_DOMAIN "ENGINE"

#include "engine/engine_private.h"

#include "dlib/log.h"
#include "sound/sound.h"

namespace dmEngine
{
    void InitSound(Engine* engine)
    {
        dmSound::InitializeParams params;
        dmSound::SetDefaultInitializeParams(&params);
        params.m_OutputDevice = engine->m_SoundParams.m_OutputDevice;
        params.m_UseThread = engine->m_SoundParams.m_UseThread;
        if (dmSound::Initialize(engine->m_Config, &params) != dmSound::RESULT_OK)
            dmLogWarning("Failed to initialize sound system.");
        else
            dmLogInfo("Initialised sound device '%s'", params.m_OutputDevice);
    }
}
