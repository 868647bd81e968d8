#ifndef DM_GAMESYS_COMP_SOUND_H
#define DM_GAMESYS_COMP_SOUND_H

// The sound component ("soundc"), registered by ComponentTypeSound.

#include "gameobject/gameobject.h"
#include "sound/sound.h"

namespace dmGameSystem
{
    struct Sound;
    struct SoundDataResource;
    struct SoundWorld;

    struct SoundComponent
    {
        Sound*             m_Resource;
        SoundDataResource* m_SoundDataOverride; // the "sound" property, one reference held
        float              m_Pan;
        float              m_Gain;
        float              m_Speed;
    };

    // Stores the component's gain, pan or speed and applies it to every
    // entry of the component: 0, -1 for another parameter, -8 when an
    // instance refuses it.
    int32_t SoundSetParameter(SoundWorld* world, dmGameObject::HInstance instance, SoundComponent* component,
                              dmSound::Parameter parameter, float value);
}

#endif
