#ifndef PACKER_PARTICLE_CHECK_H
#define PACKER_PARTICLE_CHECK_H

// Particle effects whose emitters leave out a curve that the particles'
// size or colour is multiplied by: such particles draw nothing, or black.

#include <stdint.h>

#include <string>
#include <vector>

namespace packer
{
    // One line per emitter and missing curve of the encoded
    // dmParticleDDF.ParticleFX: the emitter, the curve and what the
    // particles will look like.
    std::vector<std::string> UnseenParticleWarnings(const std::vector<uint8_t>& particle_fx);
}

#endif
