#ifndef DM_GAMESYS_SCRIPT_PARTICLEFX_H
#define DM_GAMESYS_SCRIPT_PARTICLEFX_H

// The particlefx Lua module (registered by ScriptLibParticleFX) and the
// stored state callback that particlefx.play hands to the effects it starts.

#include <stdint.h>

#include "dlib/hash.h"
#include "particle/particle.h"

struct lua_State;

namespace dmGameSystem
{
    // A stored Lua callback shared by every effect one play message starts,
    // released with the last of them (and with the message itself).
    struct ParticleFXCallback;

    // What the particle runtime passes to the state function.
    struct ParticleFXStateRecord
    {
        HashValue64         m_Id;
        ParticleFXCallback* m_Callback;
    };

    // The payload of "play_particle_fx" when a callback is given.
    struct PlayParticleFXPayload
    {
        dmParticle::EmitterStateChanged m_Function;
        ParticleFXStateRecord           m_Record;
    };

    // A heap copy of the record holding one more reference to its callback,
    // and its release (the particle runtime calls it with the instance).
    void* NewParticleFXStateRecord(const ParticleFXStateRecord& record);
    void  DeleteParticleFXStateRecord(void* record);

    // Calls the stored callback as callback(self, id, emitter, state).
    void EmitterStateChangedCallback(uint32_t num_awake_emitters, HashValue64 emitter_id, dmParticle::EmitterState state,
                                     void* user_data);

    void ScriptParticleFXRegister(lua_State* L);
}

#endif
