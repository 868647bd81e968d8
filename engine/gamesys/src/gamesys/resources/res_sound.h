/*
 * Preload decodes a sound description, create copies its playback settings into a heap-allocated
 * Sound that also holds a counted reference to the sound data, and destroy gives back that
 * reference before it deletes the Sound.
 */
#ifndef DM_GAMESYS_RES_SOUND_H
#define DM_GAMESYS_RES_SOUND_H

// Sound ("soundc"): a sound-data resource with its group, gain, pan, speed
// and looping.

#include <stdint.h>

#include "gamesys/resources/res_sound_data.h"

namespace dmGameSystem
{
    struct Sound
    {
        HashValue64        m_GroupHash;
        SoundDataResource* m_SoundDataResource;
        float              m_Gain;
        float              m_Pan;
        float              m_Speed;
        int8_t             m_LoopCount;
        bool               m_Looping;
    };

    ResourceResult ResSoundPreload(const ResourcePreloadParams* params);
    ResourceResult ResSoundCreate(const ResourceCreateParams* params);
    ResourceResult ResSoundDestroy(const ResourceDestroyParams* params);
    ResourceResult ResSoundRecreate(const ResourceRecreateParams* params);
}

#endif
