/*
 * Describes particle effects in plain containers and turns them into a serialized message. The
 * builder owns the emitter descriptions, and each of those owns its properties, curve points and
 * modifiers. The message structs hold bare pointers to their arrays, which are filled in only when
 * the bytes are written, so a description can grow freely until then. A prototype is built from a
 * loaded copy, and later changes to the builder do not reach it.
 */
#ifndef DM_PARTICLE_TEST_FIXTURE_H
#define DM_PARTICLE_TEST_FIXTURE_H

// Builds particle effect messages in code, passes them through the binary
// form and loads them as the resource loader would.

#include <string.h>

#include <deque>
#include <vector>

#include <ddf/ddf.h>

#include "particle/particle.h"
#include "particle/particle_ddf.h"

// m_Properties[i] and m_Points[i] belong together: the property holds key and spread, the vector
// holds its curve points. Bytes joins them.
struct ModifierDesc
{
    dmParticleDDF::Modifier                                  m_DDF;
    std::vector<dmParticleDDF::Modifier::Property>           m_Properties;
    std::deque<std::vector<dmParticleDDF::SplinePoint>>      m_Points;
};

// Points match properties by index, so both must be appended together, as Curve and ParticleCurve
// do. m_Modifiers is a deque, which keeps the reference returned by Modifier valid when more are
// added.
struct EmitterDesc
{
    dmParticleDDF::Emitter                                   m_DDF;
    std::vector<dmParticleDDF::Emitter::Property>            m_Properties;
    std::vector<dmParticleDDF::Emitter::ParticleProperty>    m_ParticleProperties;
    std::deque<std::vector<dmParticleDDF::SplinePoint>>      m_Points;
    std::deque<std::vector<dmParticleDDF::SplinePoint>>      m_ParticlePoints;
    std::deque<ModifierDesc>                                 m_Modifiers;

    // A constant emitter curve.
    EmitterDesc& Property(uint32_t key, float value, float spread = 0.0f)
    {
        return Curve(key, {{0.0f, value, 1.0f, 0.0f}}, spread);
    }

    // Using a key twice appends a second entry and does not replace the first.
    EmitterDesc& Curve(uint32_t key, std::vector<dmParticleDDF::SplinePoint> points, float spread = 0.0f)
    {
        dmParticleDDF::Emitter::Property p;
        memset(&p, 0, sizeof(p));
        p.m_Key = (dmParticleDDF::EmitterKey)key;
        p.m_Spread = spread;
        m_Points.push_back(points);
        m_Properties.push_back(p);
        return *this;
    }

    EmitterDesc& ParticleProperty(uint32_t key, float value)
    {
        return ParticleCurve(key, {{0.0f, value, 1.0f, 0.0f}});
    }

    EmitterDesc& ParticleCurve(uint32_t key, std::vector<dmParticleDDF::SplinePoint> points)
    {
        dmParticleDDF::Emitter::ParticleProperty p;
        memset(&p, 0, sizeof(p));
        p.m_Key = (dmParticleDDF::ParticleKey)key;
        m_ParticlePoints.push_back(points);
        m_ParticleProperties.push_back(p);
        return *this;
    }

    // A modifier with constant magnitude and maximum distance.
    ModifierDesc& Modifier(dmParticleDDF::ModifierType type, float magnitude, float max_distance = 0.0f,
                           float spread = 0.0f)
    {
        m_Modifiers.emplace_back();
        ModifierDesc& m = m_Modifiers.back();
        memset(&m.m_DDF, 0, sizeof(m.m_DDF));
        m.m_DDF.m_Type = type;
        // Zeroing left an all-zero quaternion, which is no rotation; a W of 1 makes it the
        // identity.
        m.m_DDF.m_Rotation.m_W = 1.0f;
        const float values[2] = {magnitude, max_distance};
        for (uint32_t key = 0; key < 2; ++key)
        {
            dmParticleDDF::Modifier::Property p;
            memset(&p, 0, sizeof(p));
            p.m_Key = (dmParticleDDF::ModifierKey)key;
            // Key 0 is the magnitude and key 1 the maximum distance, so the spread goes to the
            // magnitude alone.
            p.m_Spread = key == 0 ? spread : 0.0f;
            m.m_Points.push_back({{0.0f, values[key], 1.0f, 0.0f}});
            m.m_Properties.push_back(p);
        }
        return m;
    }
};

// A float attribute of the writer's layout, stepped per vertex, in world space.
inline dmGraphics::VertexAttributeInfo FloatAttribute(dmGraphics::VertexAttribute::SemanticType semantic,
                                                      dmGraphics::VertexAttribute::VectorType type)
{
    dmGraphics::VertexAttributeInfo info;
    memset(&info, 0, sizeof(info));
    info.m_SemanticType = semantic;
    info.m_VectorType = type;
    info.m_DataType = dmGraphics::VertexAttribute::DATA_TYPE_FLOAT;
    info.m_CoordinateSpace = dmGraphics::VertexAttribute::COORDINATE_SPACE_WORLD;
    info.m_StepFunction = dmGraphics::VertexAttribute::VERTEX_STEP_FUNCTION_VERTEX;
    return info;
}

class EffectBuilder
{
public:
    // A once-emitter in world space: circle, no curves.
    EmitterDesc& Emitter(const char* id = "emitter", uint32_t max_particles = 64)
    {
        m_Emitters.emplace_back();
        EmitterDesc& e = m_Emitters.back();
        memset(&e.m_DDF, 0, sizeof(e.m_DDF));
        // Only the pointer is kept, so the string must live until the bytes are written.
        e.m_DDF.m_Id = id;
        e.m_DDF.m_TileSource = "/tile.texturesetc";
        e.m_DDF.m_Animation = "anim";
        e.m_DDF.m_Material = "/particle.materialc";
        e.m_DDF.m_MaxParticleCount = max_particles;
        e.m_DDF.m_Rotation.m_W = 1.0f;
        return e;
    }

    // The message in loader-owned memory.
    dmParticleDDF::ParticleFX* Message()
    {
        dmArray<uint8_t> bytes;
        Bytes(bytes);
        dmParticleDDF::ParticleFX* message = 0;
        // Gives the loader a real address to read from when the message takes 0 bytes.
        static const uint8_t empty = 0;
        dmDDF::LoadMessage(bytes.Size() ? bytes.Begin() : &empty, bytes.Size(), &message);
        return message;
    }

    // Each call serializes and loads anew, so two prototypes from one builder do not share a
    // message.
    dmParticle::HPrototype Prototype()
    {
        return dmParticle::NewPrototypeFromDDF(Message());
    }

    // Works from the inside out: points are linked into properties and properties into their
    // owners, and only then is the owner copied. The copy carries the pointers, so a link made
    // later would be missing from it. Each call links everything again, which allows changes
    // between calls.
    void Bytes(dmArray<uint8_t>& bytes)
    {
        std::vector<dmParticleDDF::Emitter> emitters;
        // Without this, a second call would point the emitters at modifiers stored by the first.
        m_ModifierStore.clear();
        for (EmitterDesc& e : m_Emitters)
        {
            for (uint32_t i = 0; i < e.m_Properties.size(); ++i)
                Link(e.m_Properties[i].m_Points, e.m_Points[i]);
            for (uint32_t i = 0; i < e.m_ParticleProperties.size(); ++i)
                Link(e.m_ParticleProperties[i].m_Points, e.m_ParticlePoints[i]);
            for (ModifierDesc& m : e.m_Modifiers)
            {
                for (uint32_t i = 0; i < m.m_Properties.size(); ++i)
                    Link(m.m_Properties[i].m_Points, m.m_Points[i]);
                Link(m.m_DDF.m_Properties, m.m_Properties);
                m_ModifierStore.push_back(m.m_DDF);
            }
            Link(e.m_DDF.m_Properties, e.m_Properties);
            Link(e.m_DDF.m_ParticleProperties, e.m_ParticleProperties);
            emitters.push_back(e.m_DDF);
        }
        // Modifiers of every emitter live in one store; point each emitter at its run.
        uint32_t first = 0;
        for (uint32_t i = 0; i < emitters.size(); ++i)
        {
            const uint32_t count = (uint32_t)m_Emitters[i].m_Modifiers.size();
            // Addresses are taken only now, because push_back above may have moved the store. With
            // modifier counts of 2, 0 and 1, the third emitter's run starts at index 2.
            emitters[i].m_Modifiers.m_Data = count ? &m_ModifierStore[first] : 0;
            emitters[i].m_Modifiers.m_ArrayCount = count;
            first += count;
        }
        dmParticleDDF::ParticleFX fx;
        memset(&fx, 0, sizeof(fx));
        Link(fx.m_Emitters, emitters);
        dmDDF::SaveMessageToArray(&fx, dmParticleDDF::ParticleFX::m_DDFDescriptor, bytes);
    }

private:
    // The array borrows the vector's storage, so the vector must neither grow nor die before the
    // save. An empty one becomes a null pointer with a count of 0.
    template <typename A, typename T>
    static void Link(A& array, std::vector<T>& values)
    {
        array.m_Data = values.empty() ? 0 : values.data();
        array.m_ArrayCount = (uint32_t)values.size();
    }

    std::deque<EmitterDesc>               m_Emitters;
    std::vector<dmParticleDDF::Modifier>  m_ModifierStore;
};

#endif
