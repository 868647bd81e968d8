// Particle-effect prototypes built from their resources, with baked curves. Main thread.

#define DLIB_LOG_DOMAIN "PARTICLE"

#include <string.h>

#include <dlib/log.h>
#include <ddf/ddf.h>

#include "particle/particle_private.h"

namespace dmParticle
{
    // Slope of a tangent; a vertical tangent (t_x 0) counts as flat so that
    // no infinity reaches the curve.
    static float TangentSlope(const dmParticleDDF::SplinePoint& p)
    {
        return p.m_TX != 0.0f ? p.m_TY / p.m_TX : 0.0f;
    }

    // Evaluates a cubic Hermite curve through the points, which the search expects in ascending x.
    // The two tangents of a segment shape it, so a segment can overshoot the y of its ends.
    float GetY(const dmParticleDDF::SplinePoint* points, uint32_t count, float x)
    {
        // A curve without points is 0 over its whole length, so a property with an empty point
        // list bakes to zeros.
        if (count == 0)
            return 0.0f;
        // One point gives no segment to interpolate; its tangent is extended as a straight line.
        // With the point (0, 2) and slope 3, x = 0.5 gives 2 + 0.5 * 3 = 3.5.
        if (count == 1)
            return points[0].m_Y + (x - points[0].m_X) * TangentSlope(points[0]);

        // The search below excludes the upper end of a segment, so the x of the last point matches
        // none. The last segment takes it, and s = 1 then yields exactly b's y.
        uint32_t i = count - 2;
        for (uint32_t j = 0; j + 1 < count; ++j)
        {
            if (points[j].m_X <= x && x < points[j + 1].m_X)
            {
                i = j;
                break;
            }
        }
        const dmParticleDDF::SplinePoint& a = points[i];
        const dmParticleDDF::SplinePoint& b = points[i + 1];
        const float w = b.m_X - a.m_X;
        // Points with the same x: a step, no interpolation across it.
        if (!(w > 0.0f))
            return x < b.m_X ? a.m_Y : b.m_Y;
        // The Hermite weights work on 0..1, so x is rescaled to its share of the segment. The
        // width test above has to come first, since w is the divisor.
        const float s = (x - a.m_X) / w;
        const float s2 = s * s;
        const float s3 = s2 * s;
        // The slopes are dy/dx while the polynomial runs in s, so they are multiplied by dx/ds =
        // w. A slope of 2 over a segment 0.25 wide becomes 0.5.
        const float m0 = TangentSlope(a) * w;
        const float m1 = TangentSlope(b) * w;
        return (2.0f * s3 - 3.0f * s2 + 1.0f) * a.m_Y + (s3 - 2.0f * s2 + s) * m0 + (-2.0f * s3 + 3.0f * s2) * b.m_Y +
               (s3 - s2) * m1;
    }

    // Turns the curve into PROPERTY_SAMPLE_COUNT straight segments over x 0..1, stored as {start
    // x, start y, slope}. The spread is left alone, so callers that have one set it themselves.
    static void Bake(Property* property, const dmParticleDDF::SplinePoint* points, uint32_t count)
    {
        const float step = 1.0f / PROPERTY_SAMPLE_COUNT;
        float x = 0.0f;
        float y0 = GetY(points, count, 0.0f);
        for (uint32_t k = 0; k < PROPERTY_SAMPLE_COUNT; ++k)
        {
            // The end of one segment is reused as the start of the next. That keeps the baked
            // curve free of gaps and costs one GetY call per segment after the first.
            const float y1 = GetY(points, count, x + step);
            property->m_Segments[k][0] = x;
            property->m_Segments[k][1] = y0;
            // The slope is per unit of x, not per segment: dividing by a step of 1 /
            // PROPERTY_SAMPLE_COUNT is the same as multiplying by the count.
            property->m_Segments[k][2] = (y1 - y0) * PROPERTY_SAMPLE_COUNT;
            y0 = y1;
            x += step;
        }
    }

    // Gives an upper bound for the baked life-time curve without its spread, and 0 at the least.
    // SortParticles divides by it to turn a particle's time left into an age.
    static float MaxParticleLifeTime(const Property& life_time)
    {
        float max = 0.0f;
        for (uint32_t k = 0; k < PROPERTY_SAMPLE_COUNT; ++k)
        {
            const float* s = life_time.m_Segments[k];
            const float v = s[2] >= 0.0f ? s[1] + s[2] : s[1];
            if (v > max)
                max = v;
        }
        return max;
    }

    // The modifier arrays are freed while their emitters can still be reached; once the outer
    // array is gone, nothing points to them. The message and the resources set on the emitters are
    // not touched.
    static void ReleaseEmitterPrototypes(Prototype* prototype)
    {
        for (uint32_t i = 0; i < prototype->m_Emitters.Size(); ++i)
            prototype->m_Emitters[i].m_Modifiers.SetCapacity(0);
        prototype->m_Emitters.SetCapacity(0);
    }

    // Expects e to be zeroed by BuildPrototype: properties that the message leaves out keep curves
    // of 0, and material and tile source stay null until they are set.
    static void BuildEmitterPrototype(EmitterPrototype* e, dmParticleDDF::Emitter* ddf)
    {
        // The change is written into the message itself, so code that reads the blend mode there
        // agrees with the prototype.
        if (ddf->m_BlendMode == dmParticleDDF::BLEND_MODE_ADD_ALPHA)
            ddf->m_BlendMode = dmParticleDDF::BLEND_MODE_ADD;
        e->m_Animation = dmHashString64(ddf->m_Animation);
        e->m_BlendMode = (uint32_t)ddf->m_BlendMode;
        e->m_Id = dmHashString64(ddf->m_Id);

        for (uint32_t i = 0; i < ddf->m_Properties.m_ArrayCount; ++i)
        {
            const dmParticleDDF::Emitter::Property& p = ddf->m_Properties.m_Data[i];
            // The unsigned cast folds both bounds into one test: a key of -1 becomes 0xFFFFFFFF
            // and fails it. If a key occurs twice, the later entry overwrites the earlier one.
            const uint32_t key = (uint32_t)p.m_Key;
            if (key >= dmParticleDDF::EMITTER_KEY_COUNT)
            {
                dmLogWarning("The key %d is not a valid emitter key.", (int)p.m_Key);
                continue;
            }
            Bake(&e->m_Properties[key], p.m_Points.m_Data, p.m_Points.m_ArrayCount);
            e->m_Properties[key].m_Spread = p.m_Spread;
        }
        // Reads the baked curve, so it has to follow the loop above. A message without a life-time
        // property leaves zeros there and gives 0.
        e->m_MaxParticleLifeTime = MaxParticleLifeTime(e->m_Properties[dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME]);

        for (uint32_t i = 0; i < ddf->m_ParticleProperties.m_ArrayCount; ++i)
        {
            const dmParticleDDF::Emitter::ParticleProperty& p = ddf->m_ParticleProperties.m_Data[i];
            const uint32_t key = (uint32_t)p.m_Key;
            if (key >= dmParticleDDF::PARTICLE_KEY_COUNT)
            {
                dmLogWarning("The key %d is not a valid particle key.", (int)p.m_Key);
                continue;
            }
            Bake(&e->m_ParticleProperties[key], p.m_Points.m_Data, p.m_Points.m_ArrayCount);
        }

        const uint32_t modifier_count = ddf->m_Modifiers.m_ArrayCount;
        e->m_Modifiers.SetCapacity(modifier_count);
        e->m_Modifiers.SetSize(modifier_count);
        // SetSize does not initialise the elements, and properties missing from a modifier must
        // read as 0. The test keeps memset away from the null pointer of an empty array.
        if (modifier_count)
            memset(e->m_Modifiers.Begin(), 0, sizeof(ModifierPrototype) * modifier_count);
        for (uint32_t j = 0; j < modifier_count; ++j)
        {
            const dmParticleDDF::Modifier& m = ddf->m_Modifiers.m_Data[j];
            for (uint32_t i = 0; i < m.m_Properties.m_ArrayCount; ++i)
            {
                const dmParticleDDF::Modifier::Property& p = m.m_Properties.m_Data[i];
                const uint32_t key = (uint32_t)p.m_Key;
                if (key >= dmParticleDDF::MODIFIER_KEY_COUNT)
                {
                    dmLogWarning("The key %d is not a valid modifier key.", (int)p.m_Key);
                    continue;
                }
                Bake(&e->m_Modifiers[j].m_Properties[key], p.m_Points.m_Data, p.m_Points.m_ArrayCount);
                e->m_Modifiers[j].m_Properties[key].m_Spread = p.m_Spread;
            }
        }
    }

    // Takes ownership of the message and frees the one held before, so the two must not be the
    // same. The emitters are rebuilt from zero: materials and tile sources set earlier are gone
    // and have to be set again.
    static void BuildPrototype(Prototype* prototype, dmParticleDDF::ParticleFX* message)
    {
        if (prototype->m_DDF)
            dmDDF::FreeMessage(prototype->m_DDF);
        prototype->m_DDF = message;
        // Has to run before the memset below, which would overwrite the pointers to the old
        // modifier arrays and leak them.
        ReleaseEmitterPrototypes(prototype);

        const uint32_t count = message->m_Emitters.m_ArrayCount;
        prototype->m_Emitters.SetCapacity(count);
        prototype->m_Emitters.SetSize(count);
        if (count)
            memset((void*)prototype->m_Emitters.Begin(), 0, sizeof(EmitterPrototype) * count);
        for (uint32_t i = 0; i < count; ++i)
            BuildEmitterPrototype(&prototype->m_Emitters[i], &message->m_Emitters.m_Data[i]);
    }

    // The bound last is inclusive, so it is the highest enum value itself and has to follow when
    // the enum grows.
    static bool InRange(const char* field, int32_t value, int32_t last)
    {
        if (value >= 0 && value <= last)
            return true;
        dmLogError("The particle effect's %s %d is not one of 0..%d.", field, value, last);
        return false;
    }

    // Stops at the first bad field, so one error is logged per message. ReloadPrototype runs this
    // before it gives up the old message.
    bool AreEnumsInRange(const dmParticleDDF::ParticleFX* message)
    {
        using namespace dmParticleDDF;
        for (uint32_t i = 0; i < message->m_Emitters.m_ArrayCount; ++i)
        {
            const dmParticleDDF::Emitter& e = message->m_Emitters.m_Data[i];
            if (!InRange("mode", e.m_Mode, PLAY_MODE_LOOP) || !InRange("space", e.m_Space, EMISSION_SPACE_EMITTER) ||
                !InRange("blend_mode", e.m_BlendMode, BLEND_MODE_SCREEN) ||
                !InRange("particle_orientation", e.m_ParticleOrientation, PARTICLE_ORIENTATION_ANGULAR_VELOCITY) ||
                !InRange("type", e.m_Type, EMITTER_TYPE_CONE) || !InRange("size_mode", e.m_SizeMode, SIZE_MODE_AUTO))
                return false;
            for (uint32_t j = 0; j < e.m_Modifiers.m_ArrayCount; ++j)
            {
                if (!InRange("modifier type", e.m_Modifiers.m_Data[j].m_Type, MODIFIER_TYPE_VORTEX))
                    return false;
            }
        }
        return true;
    }

    // Owns the message from here on. The enum fields are not checked, so a caller that depends on
    // their ranges runs AreEnumsInRange first.
    HPrototype NewPrototypeFromDDF(dmParticleDDF::ParticleFX* message)
    {
        Prototype* prototype = new Prototype();
        // BuildPrototype frees a message it finds here, so the pointer has to be null beforehand.
        prototype->m_DDF = 0;
        BuildPrototype(prototype, message);
        return prototype;
    }

    // Loading and checking finish before the prototype is changed, so on false it still has its
    // old message and emitters. On success the handle stays the same and its contents are
    // replaced.
    bool ReloadPrototype(HPrototype prototype, const void* buffer, uint32_t buffer_size)
    {
        dmParticleDDF::ParticleFX* message = 0;
        dmDDF::Result r = dmDDF::LoadMessage(buffer, buffer_size, dmParticleDDF::ParticleFX::m_DDFDescriptor,
                                             (void**)&message);
        if (r != dmDDF::DDF_RESULT_OK)
            return false;
        if (!AreEnumsInRange(message))
        {
            dmDDF::FreeMessage(message);
            return false;
        }
        BuildPrototype(prototype, message);
        return true;
    }

    // The handles keep their addresses and exchange their contents, so whoever holds a sees what b
    // had, including message, materials and tile sources.
    void SwapPrototypes(HPrototype a, HPrototype b)
    {
        // The arrays own only their memory: moving them bytewise is safe.
        char scratch[sizeof(Prototype)];
        memcpy(scratch, (void*)a, sizeof(Prototype));
        memcpy((void*)a, (void*)b, sizeof(Prototype));
        memcpy((void*)b, scratch, sizeof(Prototype));
    }

    void DeletePrototype(HPrototype prototype)
    {
        if (!prototype)
            return;
        ReleaseEmitterPrototypes(prototype);
        if (prototype->m_DDF)
            dmDDF::FreeMessage(prototype->m_DDF);
        delete prototype;
    }

    uint32_t GetEmitterCount(HPrototype prototype)
    {
        return prototype->m_Emitters.Size();
    }

    // The string lies in the message, so it is good until the prototype is reloaded or deleted.
    // The assert on the emitter array covers the raw message array too, as BuildPrototype gives
    // both the same length.
    const char* GetMaterialPath(HPrototype prototype, uint32_t i)
    {
        dmAssert(i < prototype->m_Emitters.Size());
        return prototype->m_DDF->m_Emitters.m_Data[i].m_Material;
    }

    const char* GetTileSourcePath(HPrototype prototype, uint32_t i)
    {
        dmAssert(i < prototype->m_Emitters.Size());
        return prototype->m_DDF->m_Emitters.m_Data[i].m_TileSource;
    }

    void* GetMaterial(HPrototype prototype, uint32_t i)
    {
        return prototype->m_Emitters[i].m_Material;
    }

    // The pointer is stored without ownership: neither a rebuild nor DeletePrototype releases the
    // resource behind it.
    void SetMaterial(HPrototype prototype, uint32_t i, void* material)
    {
        prototype->m_Emitters[i].m_Material = material;
    }

    void* GetTileSource(HPrototype prototype, uint32_t i)
    {
        return prototype->m_Emitters[i].m_TileSource;
    }

    void SetTileSource(HPrototype prototype, uint32_t i, void* tile_source)
    {
        prototype->m_Emitters[i].m_TileSource = tile_source;
    }

    HashValue64 GetAnimation(HPrototype prototype, uint32_t i)
    {
        return prototype->m_Emitters[i].m_Animation;
    }

    // If ids repeat, the first emitter wins. 0xFFFFFFFF means that none matched and must not be
    // used as an index.
    uint32_t GetEmitterIndexFromId(HPrototype prototype, HashValue64 emitter_id)
    {
        for (uint32_t i = 0; i < prototype->m_Emitters.Size(); ++i)
        {
            if (prototype->m_Emitters[i].m_Id == emitter_id)
                return i;
        }
        return 0xFFFFFFFF;
    }
}
