#ifndef DM_FUZZ_WORLD_FRAMES_H
#define DM_FUZZ_WORLD_FRAMES_H

// Three frames of a fuzz world's scene; in the first, the named component of
// the object id is told to play (particle effects), when one is named.

#include "dlib/hash.h"
#include "dlib/message.h"
#include "gameobject/gameobject.h"
#include "gamesys/particlefx_ddf.h"

template <typename Scene> void FuzzWorldFrames(Scene* scene, uint64_t id, const char* component)
{
    for (uint32_t frame = 0; frame < 3; ++frame)
    {
        if (component && frame == 0)
        {
            dmMessage::URL receiver;
            dmMessage::ResetURL(&receiver);
            receiver.m_Socket = dmGameObject::GetMessageSocket(scene->m_Collection);
            receiver.m_Path = id;
            receiver.m_Fragment = dmHashString64(component);
            dmMessage::Post(&receiver, &receiver, dmHashString64("play_particle_fx"), 0, 0,
                            (uintptr_t)dmGameSystemDDF::PlayParticleFX::m_DDFDescriptor, 0, 0, 0);
        }
        scene->Step(0.25f);
    }
}

#endif
