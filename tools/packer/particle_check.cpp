// Particle emitters whose particles would draw nothing or black.

#include "particle_check.h"

#include "ddf/ddf.h"
#include "particle/particle_ddf.h"

namespace packer
{
    namespace
    {
        using namespace dmParticleDDF;

        // The separator goes in front of a part only once joined holds text, so "a" and "b" with
        // ", " give "a, b", and an empty list gives an empty string.
        std::string Join(const std::vector<std::string>& parts, const char* separator)
        {
            std::string joined;
            for (const std::string& part : parts)
                joined += (joined.empty() ? "" : separator) + part;
            return joined;
        }

        // A curve without points samples as 0, as does one left out.
        template <typename T, typename Key> bool HasCurve(const T& properties, Key key)
        {
            for (uint32_t i = 0; i < properties.m_ArrayCount; ++i)
            {
                // An entry with the right key but no points does not end the search: a later entry
                // of the same key that has points still counts.
                if (properties.m_Data[i].m_Key == key && properties.m_Data[i].m_Points.m_ArrayCount > 0)
                    return true;
            }
            return false;
        }

        // A curve that the particles' size or colour is multiplied by: the
        // emitter's at spawn, the particle's over the particle's life.
        struct Factor
        {
            // Goes into the warning text as it stands, both for "have size 0" and for the list of
            // colour channels.
            const char* m_Name;
            EmitterKey m_EmitterKey;
            const char* m_EmitterKeyName;
            ParticleKey m_ParticleKey;
            const char* m_ParticleKeyName;
        };

        const Factor SIZE = {"size", EMITTER_KEY_PARTICLE_SIZE, "EMITTER_KEY_PARTICLE_SIZE", PARTICLE_KEY_SCALE, "PARTICLE_KEY_SCALE"};
        const Factor ALPHA = {"alpha", EMITTER_KEY_PARTICLE_ALPHA, "EMITTER_KEY_PARTICLE_ALPHA", PARTICLE_KEY_ALPHA, "PARTICLE_KEY_ALPHA"};
        const Factor COLOUR[] = {
            {"red", EMITTER_KEY_PARTICLE_RED, "EMITTER_KEY_PARTICLE_RED", PARTICLE_KEY_RED, "PARTICLE_KEY_RED"},
            {"green", EMITTER_KEY_PARTICLE_GREEN, "EMITTER_KEY_PARTICLE_GREEN", PARTICLE_KEY_GREEN, "PARTICLE_KEY_GREEN"},
            {"blue", EMITTER_KEY_PARTICLE_BLUE, "EMITTER_KEY_PARTICLE_BLUE", PARTICLE_KEY_BLUE, "PARTICLE_KEY_BLUE"},
        };

        // The factor's curves that the emitter lacks, by key and field.
        void AddMissingCurves(const Emitter& emitter, const Factor& factor, std::vector<std::string>* missing)
        {
            // The two lists are tested independently, so a factor adds zero, one or two entries.
            // The suffix tells which of the emitter's lists lacks the curve, since the two kinds
            // of key live in different fields.
            if (!HasCurve(emitter.m_Properties, factor.m_EmitterKey))
                missing->push_back(std::string(factor.m_EmitterKeyName) + " (properties)");
            if (!HasCurve(emitter.m_ParticleProperties, factor.m_ParticleKey))
                missing->push_back(std::string(factor.m_ParticleKeyName) + " (particle_properties)");
        }

        std::string Lacks(const Emitter& emitter, const std::vector<std::string>& curves)
        {
            // A null id is printed as an empty name, because appending a null pointer to a
            // std::string is undefined. Callers pass at least one curve; two or more switch the
            // wording to "curves".
            return std::string("emitter \"") + (emitter.m_Id ? emitter.m_Id : "") + "\" lacks the curve" +
                   (curves.size() > 1 ? "s " : " ") + Join(curves, ", ");
        }

        void CheckEmitter(const Emitter& emitter, std::vector<std::string>* warnings)
        {
            // Size and alpha are judged apart, and one missing curve is enough, since a factor of
            // 0 makes the product 0. An emitter lacking both alpha curves gets one warning that
            // names both, not two.
            for (const Factor* factor : {&SIZE, &ALPHA})
            {
                std::vector<std::string> missing;
                AddMissingCurves(emitter, *factor, &missing);
                if (!missing.empty())
                    warnings->push_back(Lacks(emitter, missing) + ": its particles have " + factor->m_Name + " 0 and draw nothing");
            }
            std::vector<std::string> missing, channels;
            for (const Factor& factor : COLOUR)
            {
                // Comparing the count before and after enters a channel once, even when both of
                // its curves are missing. With both red curves and one blue curve gone, missing
                // holds three entries and channels holds red and blue.
                const size_t before = missing.size();
                AddMissingCurves(emitter, factor, &missing);
                if (missing.size() != before)
                    channels.push_back(factor.m_Name);
            }
            // Three is the number of entries in COLOUR, so this branch means that no channel is
            // left. With fewer, the particles still draw but lack the listed channels.
            if (channels.size() == 3)
                warnings->push_back(Lacks(emitter, missing) + ": its particles have no red, green or blue and draw black");
            else if (!channels.empty())
                warnings->push_back(Lacks(emitter, missing) + ": its particles have no " + Join(channels, " and ") + " in their colour");
        }
    }

    std::vector<std::string> UnseenParticleWarnings(const std::vector<uint8_t>& particle_fx)
    {
        std::vector<std::string> warnings;
        ParticleFX* fx = 0;
        // Data that does not decode as a ParticleFX gives an empty list, which the caller cannot
        // tell from an effect without warnings.
        if (dmDDF::LoadMessage(particle_fx.data(), (uint32_t)particle_fx.size(), &fx) != dmDDF::DDF_RESULT_OK)
            return warnings;
        for (uint32_t i = 0; i < fx->m_Emitters.m_ArrayCount; ++i)
            CheckEmitter(fx->m_Emitters.m_Data[i], &warnings);
        // The message can go now because the warnings are std::string copies that do not point
        // into it.
        dmDDF::FreeMessage(fx);
        return warnings;
    }
}
