// Particle curves over life and the modifiers.

#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "particle/particle_private.h"
#include "particle_fixture.h"

using namespace dmParticle;
using dmVMath::Point3;
using dmVMath::Quat;
using dmVMath::Vector3;

// One frame at 60 frames per second. The curve values below are chosen around it: a magnitude of
// 60 gives 60 * DT = 1, so an expected velocity reads directly as direction times the scale
// argument.
static const float DT = 1.0f / 60.0f;

// Builds a flat curve: each segment starts at k / 64 and holds the same value. The memset matters
// because only the first two entries of a segment are written, and the rest must be zero for the
// curve to stay level.
static Property Constant(float value, float spread = 0.0f)
{
    Property p;
    memset(&p, 0, sizeof(p));
    for (uint32_t k = 0; k < PROPERTY_SAMPLE_COUNT; ++k)
    {
        p.m_Segments[k][0] = k / 64.0f;
        p.m_Segments[k][1] = value;
    }
    p.m_Spread = spread;
    return p;
}

// Gives the modifier tests a single particle without an emitter. The rotation is set after the
// memset because an all-zero quaternion is not a rotation; identity is.
static void OneParticle(dmArray<Particle>& particles, const Point3& position, const Vector3& velocity)
{
    particles.SetCapacity(1);
    Particle p;
    memset((void*)&p, 0, sizeof(p));
    p.m_Position = position;
    p.m_Velocity = velocity;
    p.m_Rotation = Quat::identity();
    particles.Push(p);
}

static void ExpectVector(const Vector3& expected, const Vector3& actual)
{
    EXPECT_NEAR(expected.getX(), actual.getX(), 1e-4f);
    EXPECT_NEAR(expected.getY(), actual.getY(), 1e-4f);
    EXPECT_NEAR(expected.getZ(), actual.getZ(), 1e-4f);
}

TEST(ParticleModifier, Acceleration)
{
    const Property magnitude = Constant(60.0f);
    dmArray<Particle> particles;
    OneParticle(particles, Point3(0.0f, 0.0f, 0.0f), Vector3(0.0f));
    // 60 * 2 * DT = 2 along +y, the direction an unrotated modifier pushes in. The next call adds
    // to this velocity rather than replacing it, which is why y is still 2 in the second check.
    ApplyAcceleration(particles, &magnitude, Quat::identity(), 2.0f, 0.0f, DT);
    ExpectVector(Vector3(0.0f, 2.0f, 0.0f), particles[0].m_Velocity);
    // A quarter turn about z pushes along -x.
    ApplyAcceleration(particles, &magnitude, Quat::rotationZ((float)M_PI_2), 1.0f, 0.0f, DT);
    ExpectVector(Vector3(-1.0f, 2.0f, 0.0f), particles[0].m_Velocity);
}

TEST(ParticleModifier, DragIsCappedAtTheWholeVelocity)
{
    const Property magnitude = Constant(100.0f);
    dmParticleDDF::Modifier modifier;
    memset(&modifier, 0, sizeof(modifier));
    dmArray<Particle> particles;
    OneParticle(particles, Point3(0.0f, 0.0f, 0.0f), Vector3(3.0f, 4.0f, 0.0f));
    // With a direction, only the part of the velocity along the modifier's x axis is damped, so 3
    // goes to 0 and 4 stays. 100 * DT is about 1.67; without the cap at 1, x would overshoot to 3
    // - 5 = -2.
    modifier.m_UseDirection = 1;
    ApplyDrag(particles, &magnitude, &modifier, Quat::identity(), 0.0f, DT);
    ExpectVector(Vector3(0.0f, 4.0f, 0.0f), particles[0].m_Velocity);
    modifier.m_UseDirection = 0;
    ApplyDrag(particles, &magnitude, &modifier, Quat::identity(), 0.0f, DT);
    ExpectVector(Vector3(0.0f), particles[0].m_Velocity);
}

TEST(ParticleModifier, RadialReachAndCentre)
{
    // Entry 0 is the strength and entry 1 the reach. At distance 3 the particle is within 5 and
    // gets the full 60 * DT = 1 away from the centre.
    Property radial[2] = {Constant(60.0f), Constant(5.0f)};
    dmArray<Particle> particles;
    OneParticle(particles, Point3(3.0f, 0.0f, 0.0f), Vector3(0.0f));
    ApplyRadial(particles, radial, Point3(0.0f, 0.0f, 0.0f), 1.0f, 0.0f, DT);
    ExpectVector(Vector3(1.0f, 0.0f, 0.0f), particles[0].m_Velocity);

    // Out of reach: no push.
    particles[0].m_Velocity = Vector3(0.0f);
    particles[0].m_Position = Point3(6.0f, 0.0f, 0.0f);
    ApplyRadial(particles, radial, Point3(0.0f, 0.0f, 0.0f), 1.0f, 0.0f, DT);
    ExpectVector(Vector3(0.0f), particles[0].m_Velocity);

    // At the centre: along the particle's own rotated up direction.
    particles[0].m_Position = Point3(0.0f, 0.0f, 0.0f);
    // At zero distance there is no outward direction to normalise, so a fallback is needed. Up (0,
    // 1, 0) turned a quarter about z is (-1, 0, 0).
    particles[0].m_Rotation = Quat::rotationZ((float)M_PI_2);
    ApplyRadial(particles, radial, Point3(0.0f, 0.0f, 0.0f), 1.0f, 0.0f, DT);
    ExpectVector(Vector3(-1.0f, 0.0f, 0.0f), particles[0].m_Velocity);

    // A reach of 0 at time 0 only covers the centre, whatever the curve does later.
    radial[1].m_Segments[0][2] = 640.0f;
    // Only segment 0 is changed. Time 0.5 falls in segment 32 (0.5 * 64), which still holds a
    // reach of 5 and would cover a particle at 0.001. The expected zero velocity therefore pins
    // the reach to the start of the curve, not to the time passed in.
    radial[1].m_Segments[0][1] = 0.0f;
    particles[0].m_Velocity = Vector3(0.0f);
    particles[0].m_Position = Point3(0.001f, 0.0f, 0.0f);
    ApplyRadial(particles, radial, Point3(0.0f, 0.0f, 0.0f), 1.0f, 0.5f, DT);
    ExpectVector(Vector3(0.0f), particles[0].m_Velocity);
}

TEST(ParticleModifier, Vortex)
{
    const Property vortex[2] = {Constant(60.0f), Constant(10.0f)};
    dmArray<Particle> particles;
    // The offset of 7 along the z axis adds nothing to the push: the direction is z cross (2, 0,
    // 0), normalised to +y.
    OneParticle(particles, Point3(2.0f, 0.0f, 7.0f), Vector3(0.0f));
    ApplyVortex(particles, vortex, Point3(0.0f, 0.0f, 0.0f), Quat::identity(), 1.0f, 0.0f, DT);
    ExpectVector(Vector3(0.0f, 1.0f, 0.0f), particles[0].m_Velocity);
    // On the axis: along q applied to (-1, 0, 0).
    particles[0].m_Velocity = Vector3(0.0f);
    particles[0].m_Position = Point3(0.0f, 0.0f, 3.0f);
    ApplyVortex(particles, vortex, Point3(0.0f, 0.0f, 0.0f), Quat::identity(), 1.0f, 0.0f, DT);
    ExpectVector(Vector3(-1.0f, 0.0f, 0.0f), particles[0].m_Velocity);
}

class ParticleSimulation : public ::testing::Test
{
protected:
    void SetUp() override { m_Context = CreateContext(2, 1024); }

    void TearDown() override
    {
        // The tests never destroy their instance, so the context goes first and the prototype that
        // the instance was created from goes after it.
        DestroyContext(m_Context);
        DeletePrototype(m_Prototype);
    }

    // Describes an emitter that yields one particle per frame (60 * DT = 1) and keeps it alive far
    // longer than a test runs. The reference points into m_Fx, so a test has to finish its changes
    // before the prototype is built.
    EmitterDesc& Emitter()
    {
        EmitterDesc& e = m_Fx.Emitter("e", 16);
        e.m_DDF.m_Type = dmParticleDDF::EMITTER_TYPE_BOX;
        e.m_DDF.m_Duration = 10.0f;
        e.Property(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, 60.0f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME, 10.0f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_SIZE, 1.0f)
            .ParticleProperty(dmParticleDDF::PARTICLE_KEY_SCALE, 1.0f);
        return e;
    }

    // Plays the effect for one frame: one particle is born and simulated.
    Particle& FirstParticle()
    {
        m_Prototype = m_Fx.Prototype();
        m_Instance = CreateInstance(m_Context, m_Prototype, 0);
        StartInstance(m_Context, m_Instance);
        Update(m_Context, DT, 0);
        // The low 16 bits of the instance handle are the slot in m_Instances.
        return m_Context->m_Instances[m_Instance & 0xFFFF]->m_Emitters[0].m_Particles[0];
    }

    EffectBuilder m_Fx;
    HPrototype    m_Prototype = 0;
    HContext      m_Context;
    HInstance     m_Instance = 0;
};

TEST_F(ParticleSimulation, ColourIsClamped)
{
    // Emitter value and particle curve are multiplied, then clamped to 0..1: red 1 * 3 becomes 1,
    // green 1 * -1 becomes 0, and blue 0.5 * 1 passes unchanged.
    Emitter()
        .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_RED, 1.0f)
        .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_GREEN, 1.0f)
        .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_BLUE, 0.5f)
        .ParticleProperty(dmParticleDDF::PARTICLE_KEY_RED, 3.0f)
        .ParticleProperty(dmParticleDDF::PARTICLE_KEY_GREEN, -1.0f)
        .ParticleProperty(dmParticleDDF::PARTICLE_KEY_BLUE, 1.0f);
    const Particle& p = FirstParticle();
    EXPECT_FLOAT_EQ(1.0f, p.m_Color.getX());
    EXPECT_FLOAT_EQ(0.0f, p.m_Color.getY());
    EXPECT_FLOAT_EQ(0.5f, p.m_Color.getZ());
    EXPECT_FLOAT_EQ(0.0f, p.m_Color.getW()); // no alpha curve
}

TEST_F(ParticleSimulation, StretchWithVelocity)
{
    EmitterDesc& e = Emitter();
    e.Property(dmParticleDDF::EMITTER_KEY_PARTICLE_SPEED, 120.0f).Property(dmParticleDDF::EMITTER_KEY_PARTICLE_STRETCH_Y, 1.0f);
    e.m_DDF.m_StretchWithVelocity = true;
    const Particle& p = FirstParticle();
    EXPECT_NEAR(2.0f, p.m_Scale.getY(), 1e-4f);
    EXPECT_NEAR(1.0f, p.m_Scale.getX(), 1e-6f);
    EXPECT_NEAR(120.0f * DT, p.m_Position.getY(), 1.0f); // box of size 0 at the origin, moving up
}

// Straight down is exactly opposite to up, where the shortest turn between the two has no unique
// axis. The checks require a half turn about z, which keeps the particle in the plane.
TEST_F(ParticleSimulation, MovementDirectionFacesStraightDown)
{
    EmitterDesc& e = Emitter();
    e.m_DDF.m_ParticleOrientation = dmParticleDDF::PARTICLE_ORIENTATION_MOVEMENT_DIRECTION;
    e.m_DDF.m_Rotation.m_Z = 1.0f; // a half turn: the box emits along -y
    e.m_DDF.m_Rotation.m_W = 0.0f;
    e.Property(dmParticleDDF::EMITTER_KEY_PARTICLE_SPEED, 1.0f);
    const Particle& p = FirstParticle();
    ExpectVector(Vector3(0.0f, -1.0f, 0.0f), p.m_Velocity);
    EXPECT_NEAR(0.0f, p.m_Rotation.getX(), 1e-4f);
    EXPECT_NEAR(0.0f, p.m_Rotation.getY(), 1e-4f);
    // q and -q are the same rotation, so either sign of z is accepted.
    EXPECT_NEAR(1.0f, fabsf(p.m_Rotation.getZ()), 1e-4f);
    EXPECT_NEAR(0.0f, p.m_Rotation.getW(), 1e-4f);
}

TEST_F(ParticleSimulation, AccelerationFollowsTheInstanceInEmitterSpace)
{
    EmitterDesc& e = Emitter();
    e.m_DDF.m_Space = dmParticleDDF::EMISSION_SPACE_EMITTER;
    e.Modifier(dmParticleDDF::MODIFIER_TYPE_ACCELERATION, 60.0f);
    // Starts the instance by hand instead of through FirstParticle, because the rotation and scale
    // must be in place before the first frame. If they leaked into particle space, the velocity
    // would turn towards -x or grow to 3.
    m_Prototype = m_Fx.Prototype();
    m_Instance = CreateInstance(m_Context, m_Prototype, 0);
    SetRotation(m_Context, m_Instance, Quat::rotationZ((float)M_PI_2));
    SetScale(m_Context, m_Instance, 3.0f);
    StartInstance(m_Context, m_Instance);
    Update(m_Context, DT, 0);
    const Particle& p = m_Context->m_Instances[m_Instance & 0xFFFF]->m_Emitters[0].m_Particles[0];
    // Particle space is the instance's: +y there, unscaled.
    ExpectVector(Vector3(0.0f, 1.0f, 0.0f), p.m_Velocity);
}
