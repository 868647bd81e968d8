// Particle simulation: curves, modifiers and integration. Main thread.

#include <math.h>

#include <dlib/trig_lookup.h>

#include "particle/particle_private.h"

namespace dmParticle
{
    using dmVMath::Point3;
    using dmVMath::Quat;
    using dmVMath::Vector3;
    using dmVMath::Vector4;

    static const float DEG_TO_RAD = (float)(M_PI / 180.0);

    // The table makes this approximate. That suits a rotation rebuilt from scratch on each step,
    // where the error cannot add up.
    Quat RotationZTable(float degrees)
    {
        const float half = degrees * DEG_TO_RAD * 0.5f;
        return Quat(0.0f, 0.0f, dmTrigLookup::Sin(half), dmTrigLookup::Cos(half));
    }

    // Uses the library sine and cosine, because EvaluateRotations multiplies the result into the
    // stored rotation step after step and a table error would build up.
    static Quat RotationZ(float degrees)
    {
        const float half = degrees * DEG_TO_RAD * 0.5f;
        return Quat(0.0f, 0.0f, sinf(half), cosf(half));
    }

    // A curve sample times a source colour can pass 1: 1.5 * 0.8 is 1.2 and becomes 1.
    static float Clamp01(float v)
    {
        return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }

    // Goes from 0 at birth to 1 at death: with a lifetime of 2 and 0.5 left it is 1 - 0.5 * 0.5 =
    // 0.75. A lifetime of 0 gives 0, the start of the curves.
    static float LifeFraction(const Particle& p)
    {
        return p.m_MaxLifeTime > 0.0f ? 1.0f - p.m_TimeLeft * p.m_ooMaxLifeTime : 0.0f;
    }

    // Overwrites the scale left by the last step. Integrate multiplies stretch into m_Scale in
    // place, so without this reset it would compound.
    static void EvaluateCurves(const EmitterPrototype* prototype, dmArray<Particle>& particles)
    {
        const Property* curves = prototype->m_ParticleProperties;
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            const float u = LifeFraction(p);
            const float s = Sample(curves[dmParticleDDF::PARTICLE_KEY_SCALE], u);
            p.m_Scale = Vector3(s, s, s);
            p.m_Color = Vector4(Clamp01(Sample(curves[dmParticleDDF::PARTICLE_KEY_RED], u) * p.m_SourceColor.getX()),
                                Clamp01(Sample(curves[dmParticleDDF::PARTICLE_KEY_GREEN], u) * p.m_SourceColor.getY()),
                                Clamp01(Sample(curves[dmParticleDDF::PARTICLE_KEY_BLUE], u) * p.m_SourceColor.getZ()),
                                Clamp01(Sample(curves[dmParticleDDF::PARTICLE_KEY_ALPHA], u) * p.m_SourceColor.getW()));
            p.m_StretchX = p.m_SourceStretchX + Sample(curves[dmParticleDDF::PARTICLE_KEY_STRETCH_FACTOR_X], u);
            p.m_StretchY = p.m_SourceStretchY + Sample(curves[dmParticleDDF::PARTICLE_KEY_STRETCH_FACTOR_Y], u);
        }
    }

    // Angular velocity mode adds to the rotation of the last step, while the other modes rebuild
    // it from m_SourceRotation and the rotation curve. Movement direction uses the velocity as it
    // stands before this step's modifiers.
    static void EvaluateRotations(const EmitterPrototype* prototype, uint32_t orientation, dmArray<Particle>& particles,
                                  float dt)
    {
        const Property& rotation_curve = prototype->m_ParticleProperties[dmParticleDDF::PARTICLE_KEY_ROTATION];
        const Property& angular_curve = prototype->m_ParticleProperties[dmParticleDDF::PARTICLE_KEY_ANGULAR_VELOCITY];
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            const float u = LifeFraction(p);
            if (orientation == dmParticleDDF::PARTICLE_ORIENTATION_ANGULAR_VELOCITY)
            {
                // A sample of 0.5, a source of 180 and a dt of 1/60 turn the particle by 1.5
                // degrees.
                p.m_Rotation = p.m_Rotation * RotationZ(Sample(angular_curve, u) * p.m_SourceAngularVelocity * dt);
                continue;
            }
            const Quat r = p.m_SourceRotation * RotationZTable(Sample(rotation_curve, u));
            if (orientation == dmParticleDDF::PARTICLE_ORIENTATION_MOVEMENT_DIRECTION &&
                dmVMath::lengthSqr(p.m_Velocity) > 0.0001f)
            {
                const Vector3 n = dmVMath::normalize(p.m_Velocity);
                // Half a turn about Z, which takes +Y to -Y. It is kept when the velocity points
                // almost straight down, where c below would be close to 0.
                Quat m(0.0f, 0.0f, 1.0f, 0.0f);
                if (fabsf(1.0f + n.getY()) > 0.0001f)
                {
                    // Shortest rotation from +Y to n without trigonometry: the axis is cross(+Y,
                    // n) = (n.z, 0, -n.x), and c / 2 is the cosine of the half angle. For n = (1,
                    // 0, 0), c is 1.414 and m is (0, 0, -0.707, 0.707).
                    const float c = sqrtf(2.0f * (1.0f + n.getY()));
                    m = Quat(n.getZ() / c, 0.0f, -n.getX() / c, c * 0.5f);
                }
                p.m_Rotation = r * m;
            }
            else
            {
                p.m_Rotation = r;
            }
        }
    }

    static Point3 ToPoint3(const dmMath::Point3& p)
    {
        return Point3(p.m_X, p.m_Y, p.m_Z);
    }

    static Quat ToQuat(const dmMath::Quat& q)
    {
        return Quat(q.m_X, q.m_Y, q.m_Z, q.m_W);
    }

    // The emitter transform applies in either case; for world emission the instance's scale,
    // rotation and position follow in that order. A point (1, 0, 0) under an instance at (10, 0,
    // 0) with scale 2 and a quarter turn about Z lands at (10, 2, 0).
    static Point3 CalculateModifierPosition(const Instance* instance, const dmParticleDDF::Emitter* ddf,
                                            const dmParticleDDF::Modifier* modifier)
    {
        Point3 c = ToPoint3(ddf->m_Position) + dmVMath::rotate(ToQuat(ddf->m_Rotation), Vector3(ToPoint3(modifier->m_Position)));
        if (ddf->m_Space == dmParticleDDF::EMISSION_SPACE_WORLD)
            c = instance->m_Position + dmVMath::rotate(instance->m_Rotation, Vector3(c) * instance->m_Scale);
        return c;
    }

    // Pushes along the rotated +Y axis. Spread varies the push per particle: m of 100, spread 20
    // and a factor of -0.5 give 90.
    void ApplyAcceleration(dmArray<Particle>& particles, const Property* magnitude, const Quat& rotation, float scale,
                           float emitter_t, float dt)
    {
        const float m = Sample(*magnitude, emitter_t);
        const float spread = magnitude->m_Spread;
        const Vector3 step = dmVMath::rotate(rotation, Vector3(0.0f, 1.0f, 0.0f)) * (dt * scale);
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            p.m_Velocity += step * (m + spread * p.m_SpreadFactor);
        }
    }

    // Removes a share of the velocity, not a fixed amount, so no scale is needed. With use
    // direction set, only the part along the rotated +X axis is damped.
    void ApplyDrag(dmArray<Particle>& particles, const Property* magnitude, const dmParticleDDF::Modifier* modifier,
                   const Quat& rotation, float emitter_t, float dt)
    {
        const float m = Sample(*magnitude, emitter_t);
        const float spread = magnitude->m_Spread;
        const Vector3 k = dmVMath::rotate(rotation, Vector3(1.0f, 0.0f, 0.0f));
        const bool use_direction = modifier->m_UseDirection != 0;
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            float f = dt * (m + spread * p.m_SpreadFactor);
            // A magnitude of 120 at dt 1/60 gives a share of 2, which would reverse the velocity.
            // Cut to 1, it stops the particle instead.
            if (f > 1.0f)
                f = 1.0f;
            const Vector3 w = use_direction ? k * dmVMath::dot(k, p.m_Velocity) : p.m_Velocity;
            p.m_Velocity -= w * f;
        }
    }

    // The reach is the maximum-distance curve at the start of its first segment.
    static float Reach(const Property* properties, float scale)
    {
        // Squared, so that callers can compare it with a squared length and need no square root. A
        // distance of 5 at scale 2 gives 100.
        const float r = scale * properties[dmParticleDDF::MODIFIER_KEY_MAX_DISTANCE].m_Segments[0][1];
        return r * r;
    }

    // Positive strength pushes away from center, negative pulls towards it. There is no falloff:
    // the strength is full up to and including the reach and 0 beyond.
    void ApplyRadial(dmArray<Particle>& particles, const Property* properties, const Point3& center, float scale,
                     float emitter_t, float dt)
    {
        const Property& magnitude = properties[dmParticleDDF::MODIFIER_KEY_MAGNITUDE];
        const float m = Sample(magnitude, emitter_t);
        const float spread = magnitude.m_Spread;
        const float reach_sq = Reach(properties, scale);
        const float step = scale * dt;
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            const Vector3 delta = p.m_Position - center;
            const float dist_sq = dmVMath::lengthSqr(delta);
            const float strength = dist_sq <= reach_sq ? m + spread * p.m_SpreadFactor : 0.0f;
            // A particle exactly on the centre has no direction to normalize, so its own +Y axis
            // is used. This reads m_Rotation, which must be up to date by now.
            const Vector3 dir = dist_sq > 0.0f ? dmVMath::normalize(delta)
                                               : dmVMath::normalize(dmVMath::rotate(p.m_Rotation, Vector3(0.0f, 1.0f, 0.0f)));
            p.m_Velocity += dir * (strength * step);
        }
    }

    // Pushes around the rotated Z axis through center. The reach is measured from that axis, not
    // from the centre point, so it bounds a cylinder.
    void ApplyVortex(dmArray<Particle>& particles, const Property* properties, const Point3& center, const Quat& rotation,
                     float scale, float emitter_t, float dt)
    {
        const Property& magnitude = properties[dmParticleDDF::MODIFIER_KEY_MAGNITUDE];
        const float m = Sample(magnitude, emitter_t);
        const float spread = magnitude.m_Spread;
        const float reach_sq = Reach(properties, scale);
        const Vector3 axis = dmVMath::rotate(rotation, Vector3(0.0f, 0.0f, 1.0f));
        const Vector3 start = dmVMath::rotate(rotation, Vector3(-1.0f, 0.0f, 0.0f));
        const float step = scale * dt;
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            const Vector3 delta = p.m_Position - center;
            const Vector3 perp = delta - axis * dmVMath::dot(axis, delta);
            const float strength = dmVMath::lengthSqr(perp) <= reach_sq ? m + spread * p.m_SpreadFactor : 0.0f;
            // With the axis at +Z and perp along +X this points to +Y, so positive strength turns
            // counter-clockwise.
            Vector3 tangent = dmVMath::cross(axis, perp);
            // On the axis itself the cross product is zero and cannot be normalized. The fallback
            // is the tangent of a particle on the rotated +Y side.
            if (dmVMath::lengthSqr(tangent) == 0.0f)
                tangent = start;
            p.m_Velocity += dmVMath::normalize(tangent) * (strength * step);
        }
    }

    // Modifiers run in list order, each on the velocity the previous one left, so drag placed
    // after acceleration also damps what was just added.
    static void ApplyModifiers(const EmitterPrototype* prototype, const Instance* instance, Emitter* emitter,
                               const dmParticleDDF::Emitter* ddf, float dt)
    {
        // A duration of 0 would divide by zero; the modifier curves then stay at their start.
        const float emitter_t = ddf->m_Duration > 0.0f ? emitter->m_Timer / ddf->m_Duration : 0.0f;
        const float scale = ddf->m_Space == dmParticleDDF::EMISSION_SPACE_WORLD ? instance->m_Scale : 1.0f;
        const Quat emitter_rotation = ToQuat(ddf->m_Rotation);
        for (uint32_t j = 0; j < ddf->m_Modifiers.m_ArrayCount; ++j)
        {
            const dmParticleDDF::Modifier* modifier = &ddf->m_Modifiers.m_Data[j];
            // Both modifier arrays are read with the same index, so their order must match.
            // Acceleration and drag take this pointer as the magnitude curve, which relies on the
            // magnitude having key 0.
            const Property* properties = prototype->m_Modifiers[j].m_Properties;
            const Quat rotation = emitter_rotation * ToQuat(modifier->m_Rotation);
            switch (modifier->m_Type)
            {
            case dmParticleDDF::MODIFIER_TYPE_ACCELERATION:
                ApplyAcceleration(emitter->m_Particles, properties, rotation, scale, emitter_t, dt);
                break;
            case dmParticleDDF::MODIFIER_TYPE_DRAG:
                ApplyDrag(emitter->m_Particles, properties, modifier, rotation, emitter_t, dt);
                break;
            case dmParticleDDF::MODIFIER_TYPE_RADIAL:
                ApplyRadial(emitter->m_Particles, properties, CalculateModifierPosition(instance, ddf, modifier), scale,
                            emitter_t, dt);
                break;
            case dmParticleDDF::MODIFIER_TYPE_VORTEX:
                ApplyVortex(emitter->m_Particles, properties, CalculateModifierPosition(instance, ddf, modifier),
                            rotation, scale, emitter_t, dt);
                break;
            default:
                break;
            }
        }
    }

    // Moves with the velocity the modifiers have just changed, not the one from the start of the
    // step.
    static void Integrate(dmArray<Particle>& particles, bool stretch_with_velocity, float dt)
    {
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            Particle& p = particles[i];
            p.m_Position += p.m_Velocity * dt;
            p.m_Scale.setX(p.m_Scale.getX() * (1.0f + p.m_StretchX));
            // Here the growth depends on speed: a Y scale of 1, a speed of 240 and a stretch of
            // 0.5 give 1 + 2 * 0.5 = 2.
            if (stretch_with_velocity)
                p.m_Scale.setY(p.m_Scale.getY() + (1.0f / 120.0f) * dmVMath::length(p.m_Velocity) * p.m_Scale.getY() * p.m_StretchY);
            else
                p.m_Scale.setY(p.m_Scale.getY() * (1.0f + p.m_StretchY));
        }
    }

    // The order matters: curves reset the scale that Integrate stretches, rotations are settled
    // before the radial modifier may read them, and velocities are final before positions move.
    // Ages are read here but not advanced.
    void Simulate(const EmitterPrototype* prototype, const Instance* instance, Emitter* emitter,
                  const dmParticleDDF::Emitter* ddf, float dt)
    {
        EvaluateCurves(prototype, emitter->m_Particles);
        EvaluateRotations(prototype, (uint32_t)ddf->m_ParticleOrientation, emitter->m_Particles, dt);
        ApplyModifiers(prototype, instance, emitter, ddf, dt);
        Integrate(emitter->m_Particles, ddf->m_StretchWithVelocity, dt);
    }
}
