// Emitter life cycle, spawning, stop, retire, start offsets and replay.

#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "particle/particle_private.h"
#include "particle_fixture.h"

using namespace dmParticle;

// With this step a rate of 60 means one particle per update, and 30 means one every other update.
static const float DT = 1.0f / 60.0f;

// Keeps the reported state changes in order. The tests compare States() with lists of numbers,
// where 0 is sleeping, 1 prespawn, 2 spawning and 3 postspawn.
struct StateLog
{
    struct Entry { uint32_t awake; HashValue64 id; EmitterState state; };
    std::vector<Entry> m_Entries;

    std::vector<int> States() const
    {
        std::vector<int> s;
        for (const Entry& e : m_Entries)
            s.push_back(e.state);
        return s;
    }
};

static void OnStateChanged(uint32_t awake, HashValue64 id, EmitterState state, void* user_data)
{
    // The user data block is owned by the instance; it points at the log.
    StateLog* log = *(StateLog**)user_data;
    log->m_Entries.push_back({awake, id, state});
}

// The block is heap memory holding one pointer, because the instance takes it over. The log stays
// with the test and must outlive the callbacks.
static EmitterStateChangedData Callback(StateLog* log)
{
    EmitterStateChangedData data;
    data.m_StateChangedCallback = OnStateChanged;
    StateLog** block = (StateLog**)malloc(sizeof(StateLog*));
    *block = log;
    data.m_UserData = block;
    return data;
}

class ParticleEmitter : public ::testing::Test
{
protected:
    void SetUp() override { m_Context = CreateContext(8, 1024); }

    // The context goes first, since instances that a test left alive still use the prototype.
    // Tests that do not set m_Prototype pass 0 here.
    void TearDown() override
    {
        DestroyContext(m_Context);
        DeletePrototype(m_Prototype);
    }

    // A world-space circle emitter with a constant spawn rate and lifetime.
    EmitterDesc& AddEmitter(float rate, float life, uint32_t max_particles = 64)
    {
        EmitterDesc& e = m_Fx.Emitter("emitter", max_particles);
        e.Property(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, rate)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME, life)
            .Property(dmParticleDDF::EMITTER_KEY_SIZE_X, 10.0f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_SIZE, 2.0f)
            .ParticleProperty(dmParticleDDF::PARTICLE_KEY_SCALE, 1.0f);
        return e;
    }

    // Starting already reports prespawn, so a log holds {1} on return. A second call overwrites
    // m_Prototype, so the test must delete the first one before it.
    HInstance Play(StateLog* log = 0)
    {
        m_Prototype = m_Fx.Prototype();
        EmitterStateChangedData data;
        if (log)
            data = Callback(log);
        HInstance h = CreateInstance(m_Context, m_Prototype, &data);
        StartInstance(m_Context, h);
        return h;
    }

    // The low 16 bits of the handle index the instance table. Fetch the emitter again after a
    // reload, which can change the emitter array.
    Emitter& Get(HInstance h, uint32_t i = 0) { return m_Context->m_Instances[h & 0xFFFF]->m_Emitters[i]; }

    EffectBuilder m_Fx;
    HPrototype    m_Prototype = 0;
    HContext      m_Context;
};

// Compares the live count on each frame with the spawn arithmetic redone by hand. At 30 per second
// each frame adds 0.5, so every second frame bears one particle, and a lifetime of 60 frames
// settles at about 30 alive.
TEST_F(ParticleEmitter, LiveCountsFollowTheSpawnAccumulator)
{
    EmitterDesc& e = AddEmitter(30.0f, 1.0f, 64);
    e.m_DDF.m_Mode = dmParticleDDF::PLAY_MODE_LOOP;
    e.m_DDF.m_Duration = 1.0f;
    StateLog log;
    HInstance h = Play(&log);
    EXPECT_EQ(std::vector<int>({1}), log.States());

    // The same arithmetic by hand: age, then spawn the accumulated whole particles.
    std::vector<float> expected;
    float accumulator = 0.0f;
    for (int frame = 0; frame < 120; ++frame)
    {
        for (size_t i = 0; i < expected.size();)
        {
            expected[i] -= DT;
            if (expected[i] < 0.0f)
            {
                // The last entry fills the gap, so i stays put and the moved entry is still aged
                // in this pass.
                expected[i] = expected.back();
                expected.pop_back();
            }
            else
                ++i;
        }
        // The fraction is carried: 0.5 spawns nothing, then 0.5 + 0.5 gives one particle and
        // leaves 0.
        const float a = 30.0f * DT + accumulator;
        const uint32_t n = (uint32_t)a;
        accumulator = a - n;
        // A new particle is aged in the frame of its birth, so it starts one step short of its
        // lifetime.
        for (uint32_t i = 0; i < n && expected.size() < 64; ++i)
            expected.push_back(1.0f - DT);

        Update(m_Context, DT, 0);
        ASSERT_EQ(expected.size(), GetParticleCount(m_Context, h, 0)) << "frame " << frame;
    }
    // Two seconds span more than one cycle of the loop, yet a wrap reports no state change.
    EXPECT_EQ(std::vector<int>({1, 2}), log.States());

    // Without clearing, the live particles run out their lifetime in postspawn and the emitter
    // then sleeps. The frame limit below keeps a failure from hanging the test.
    StopInstance(m_Context, h, false);
    EXPECT_EQ(std::vector<int>({1, 2, 3}), log.States());
    for (int frame = 0; frame < 120 && !IsSleeping(m_Context, h); ++frame)
        Update(m_Context, DT, 0);
    EXPECT_TRUE(IsSleeping(m_Context, h));
    ASSERT_EQ(std::vector<int>({1, 2, 3, 0}), log.States());
    EXPECT_EQ(1u, log.m_Entries[2].awake);
    EXPECT_EQ(0u, log.m_Entries[3].awake);
    EXPECT_EQ(dmHashString64("emitter"), log.m_Entries[3].id);
    DestroyInstance(m_Context, h);
}

// A lifetime of 10 keeps deaths out of the counts, so they show the accumulator alone: 0.5, 1,
// 0.5, 1 and so on.
TEST_F(ParticleEmitter, SpawnRateAlternatesWithTheCarriedHalf)
{
    AddEmitter(30.0f, 10.0f).m_DDF.m_Duration = 10.0f;
    HInstance h = Play();
    const uint32_t counts[] = {0, 1, 1, 2, 2, 3};
    for (uint32_t expected : counts)
    {
        Update(m_Context, DT, 0);
        EXPECT_EQ(expected, GetParticleCount(m_Context, h, 0));
    }
}

// The delay is tested before the timer advances: the third update still sees 0.4 and stays in
// prespawn, although it ends at 0.6.
TEST_F(ParticleEmitter, StartDelayKeepsPrespawn)
{
    EmitterDesc& e = AddEmitter(10.0f, 1.0f);
    e.m_DDF.m_StartDelay = 0.5f;
    e.m_DDF.m_Duration = 2.0f;
    HInstance h = Play();
    for (float timer : {0.2f, 0.4f, 0.6f})
    {
        Update(m_Context, 0.2f, 0);
        EXPECT_EQ(EMITTER_STATE_PRESPAWN, Get(h).m_State);
        EXPECT_NEAR(timer, Get(h).m_Timer, 1e-6f);
    }
    // The fourth update sees 0.6, passes the delay of 0.5 and carries the surplus: 0.6 - 0.5 + 0.2
    // = 0.3. It spawns for the whole step, 10 * 0.2 = 2 particles.
    Update(m_Context, 0.2f, 0);
    EXPECT_EQ(EMITTER_STATE_SPAWNING, Get(h).m_State);
    EXPECT_NEAR(0.3f, Get(h).m_Timer, 1e-6f);
    EXPECT_EQ(2u, GetParticleCount(m_Context, h, 0));
}

TEST_F(ParticleEmitter, ZeroDuration)
{
    // Once: one frame of spawning, then postspawn in that frame.
    AddEmitter(600.0f, 1.0f);
    StateLog log;
    HInstance once = Play(&log);
    Update(m_Context, DT, 0);
    // 600 per second over 1/60 s is 10, and the second update must add none.
    EXPECT_EQ(10u, GetParticleCount(m_Context, once, 0));
    EXPECT_EQ(std::vector<int>({1, 2, 3}), log.States());
    Update(m_Context, DT, 0);
    EXPECT_EQ(10u, GetParticleCount(m_Context, once, 0));
    DestroyInstance(m_Context, once);
    // The next Play overwrites this pointer. The builder is replaced too, as it would otherwise
    // still hold the first emitter.
    DeletePrototype(m_Prototype);

    // Loop: spawns every frame, forever.
    m_Fx = EffectBuilder();
    AddEmitter(600.0f, 0.06f).m_DDF.m_Mode = dmParticleDDF::PLAY_MODE_LOOP;
    HInstance loop = Play();
    for (int i = 0; i < 100; ++i)
        Update(m_Context, DT, 0);
    EXPECT_EQ(EMITTER_STATE_SPAWNING, Get(loop).m_State);
    // A batch of 10 has 0.06 s to live and loses 1/60 per frame from its birth on: 0.043, 0.027,
    // 0.010, then below 0. So three batches are alive at a time.
    EXPECT_EQ(30u, GetParticleCount(m_Context, loop, 0));
}

// About 16 particles are due per frame against room for 10, and none dies within the half second,
// so the cap is reached at once and must hold.
TEST_F(ParticleEmitter, CapacityCapsSpawning)
{
    AddEmitter(1000.0f, 5.0f, 10).m_DDF.m_Duration = 5.0f;
    HInstance h = Play();
    for (int i = 0; i < 30; ++i)
    {
        Update(m_Context, DT, 0);
        ASSERT_LE(GetParticleCount(m_Context, h, 0), 10u);
    }
    EXPECT_EQ(10u, GetParticleCount(m_Context, h, 0));
}

// The file's max_particle_count is bounded by the context's count.
TEST_F(ParticleEmitter, CapacityIsBoundedByTheContext)
{
    // The count is the largest 32-bit value, far too much to reserve as it stands. The rate gives
    // over 1600 particles per frame, enough to fill all 1024 slots.
    AddEmitter(100000.0f, 5.0f, 4294967295u).m_DDF.m_Duration = 5.0f;
    HInstance h = Play();
    EXPECT_EQ(1024u, Get(h).m_Particles.Capacity());
    for (int i = 0; i < 5; ++i)
        Update(m_Context, DT, 0);
    EXPECT_EQ(1024u, GetParticleCount(m_Context, h, 0));
}

// Retiring lets the running cycle finish, then moves on to postspawn without wrapping.
TEST_F(ParticleEmitter, RetireEndsTheCurrentCycle)
{
    EmitterDesc& e = AddEmitter(30.0f, 0.1f);
    e.m_DDF.m_Mode = dmParticleDDF::PLAY_MODE_LOOP;
    e.m_DDF.m_Duration = 1.0f;
    StateLog log;
    HInstance h = Play(&log);
    while (Get(h).m_Timer < 0.3f)
        Update(m_Context, DT, 0);
    RetireInstance(m_Context, h);
    while (Get(h).m_State == EMITTER_STATE_SPAWNING)
    {
        const float timer = Get(h).m_Timer;
        Update(m_Context, DT, 0);
        // A wrap would set the timer back, so it has to grow for as long as the emitter is
        // spawning.
        if (Get(h).m_State == EMITTER_STATE_SPAWNING)
            ASSERT_GT(Get(h).m_Timer, timer) << "a new cycle began";
    }
    // The timer rests on the duration itself, without the overshoot of the last step, and the
    // retire flag has been cleared.
    EXPECT_FLOAT_EQ(1.0f, Get(h).m_Timer);
    EXPECT_FALSE(Get(h).m_Flags & EMITTER_FLAG_RETIRE);
    for (int i = 0; i < 20; ++i)
        Update(m_Context, DT, 0);
    EXPECT_TRUE(IsSleeping(m_Context, h));
    EXPECT_EQ(std::vector<int>({1, 2, 3, 0}), log.States());
}

// Clearing empties the particles at once, but the change to sleeping waits for the next update, so
// both moments are checked.
TEST_F(ParticleEmitter, StopWithClearSleepsOnTheNextUpdate)
{
    AddEmitter(60.0f, 1.0f).m_DDF.m_Duration = 5.0f;
    StateLog log;
    HInstance h = Play(&log);
    for (int i = 0; i < 10; ++i)
        Update(m_Context, DT, 0);
    EXPECT_GT(GetParticleCount(m_Context, h, 0), 0u);
    StopInstance(m_Context, h, true);
    EXPECT_EQ(EMITTER_STATE_POSTSPAWN, Get(h).m_State);
    EXPECT_EQ(0u, Get(h).m_Particles.Size());
    Update(m_Context, DT, 0);
    EXPECT_TRUE(IsSleeping(m_Context, h));
    EXPECT_EQ(std::vector<int>({1, 2, 3, 0}), log.States());

    // Started again: prespawn counts the emitter awake once more.
    StartInstance(m_Context, h);
    // The second start finds the emitter in prespawn already and must report nothing.
    StartInstance(m_Context, h);
    EXPECT_EQ(std::vector<int>({1, 2, 3, 0, 1}), log.States());
    EXPECT_EQ(1u, log.m_Entries.back().awake);
}

// The awake count may rise only when a sleeping emitter starts. If the restart raised it again,
// the single drop at the end would leave it at 1.
TEST_F(ParticleEmitter, RestartWhileAwakeDoesNotCountTwice)
{
    AddEmitter(60.0f, 0.1f).m_DDF.m_Duration = 0.2f;
    StateLog log;
    HInstance h = Play(&log);
    Update(m_Context, DT, 0);
    StartInstance(m_Context, h); // spawning -> prespawn
    for (int i = 0; i < 60 && !IsSleeping(m_Context, h); ++i)
        Update(m_Context, DT, 0);
    ASSERT_TRUE(IsSleeping(m_Context, h));
    EXPECT_EQ(0u, log.m_Entries.back().awake);
    EXPECT_EQ(EMITTER_STATE_SLEEPING, log.m_Entries.back().state);
}

// No update is called here: starting the instance does the whole fast forward. The capacity of 200
// is too high to limit the count, and the tolerance of 1 allows for a particle on the edge of
// dying.
TEST_F(ParticleEmitter, StartOffsetFastForwardsInFixedSteps)
{
    EmitterDesc& e = AddEmitter(60.0f, 1.0f, 200);
    e.m_DDF.m_StartOffset = 2.0f;
    e.m_DDF.m_Duration = 5.0f;
    HInstance h = Play();
    // Capped at the maximum lifetime 1: 61 steps of 1/60 (60 of them stay
    // just below 1), one particle per step; the oldest have died.
    float timer = 0.0f;
    for (int i = 0; i < 61; ++i)
        timer += DT;
    EXPECT_NEAR(timer, Get(h).m_Timer, 1e-5f);
    EXPECT_EQ(EMITTER_STATE_SPAWNING, Get(h).m_State);
    EXPECT_NEAR(60u, GetParticleCount(m_Context, h, 0), 1u);
}

TEST_F(ParticleEmitter, ReplayTime)
{
    EmitterPrototype prototype;
    memset((void*)&prototype, 0, sizeof(prototype));
    prototype.m_MaxParticleLifeTime = 2.0f;
    Emitter emitter;
    memset((void*)&emitter, 0, sizeof(emitter));
    emitter.m_Duration = 1.0f;
    // 10.25 lies a quarter into a cycle of 1. The expected 3.25 keeps that quarter and still
    // covers the lifetime of 2 in far fewer steps. A time of 2.5 is short enough to stay as it is.
    EXPECT_NEAR(3.25f, ReplayTime(&emitter, &prototype, 10.25f), 1e-4f);
    EXPECT_FLOAT_EQ(2.5f, ReplayTime(&emitter, &prototype, 2.5f));
    // A duration of 0 has no cycle: the replay covers the oldest particle.
    emitter.m_Duration = 0.0f;
    emitter.m_StartDelay = 0.5f;
    // Start delay plus lifetime, 0.5 + 2, although the play time is 100.
    EXPECT_FLOAT_EQ(2.5f, ReplayTime(&emitter, &prototype, 100.0f));
    prototype.m_MaxParticleLifeTime = 0.0f;
    emitter.m_StartDelay = -3.0f;
    // The negative delay would make the sum -3; the result stops at 0.
    EXPECT_FLOAT_EQ(0.0f, ReplayTime(&emitter, &prototype, 100.0f));
}

// Reloads a running loop with more emitters, then with fewer. Replay has to bring the first
// emitter back to the same phase with about the same number of particles, near 30 * 2 = 60.
TEST_F(ParticleEmitter, ReloadWithReplay)
{
    EmitterDesc& e = AddEmitter(30.0f, 2.0f, 256);
    e.m_DDF.m_Mode = dmParticleDDF::PLAY_MODE_LOOP;
    e.m_DDF.m_Duration = 1.0f;
    StateLog log;
    HInstance h = Play(&log);
    // 615 frames make 10.25 seconds, the same case as in the ReplayTime test, hence the 3.25
    // expected after the reload.
    for (int i = 0; i < 615; ++i)
        Update(m_Context, DT, 0);
    // This pointer is read again after the reload, which changes the instance in place.
    Instance* instance = m_Context->m_Instances[h & 0xFFFF];
    EXPECT_NEAR(10.25f, instance->m_PlayTime, 0.01f);
    const uint32_t live = GetParticleCount(m_Context, h, 0);

    // The prototype grows a second emitter; the instance follows it.
    EffectBuilder grown;
    EmitterDesc& a = grown.Emitter("emitter", 256);
    a.Property(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, 30.0f).Property(dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME, 2.0f);
    a.m_DDF.m_Mode = dmParticleDDF::PLAY_MODE_LOOP;
    a.m_DDF.m_Duration = 1.0f;
    grown.Emitter("second");
    dmArray<uint8_t> bytes;
    grown.Bytes(bytes);
    ASSERT_TRUE(ReloadPrototype(m_Prototype, bytes.Begin(), bytes.Size()));
    const size_t states = log.m_Entries.size();
    ReloadInstance(m_Context, h, true);
    EXPECT_EQ(states, log.m_Entries.size()); // the callback is gone
    ASSERT_EQ(2u, GetInstanceEmitterCount(m_Context, h));
    EXPECT_NEAR(3.25f, instance->m_PlayTime, 0.02f);
    EXPECT_EQ(EMITTER_STATE_SPAWNING, Get(h).m_State);
    EXPECT_NEAR((float)live, (float)GetParticleCount(m_Context, h, 0), 2.0f);
    EXPECT_NE(Get(h, 0).m_Seed, Get(h, 1).m_Seed);

    // Shrinking drops the extra emitters.
    EffectBuilder small;
    small.Emitter("emitter", 4);
    small.Bytes(bytes);
    ASSERT_TRUE(ReloadPrototype(m_Prototype, bytes.Begin(), bytes.Size()));
    ReloadInstance(m_Context, h, false);
    EXPECT_EQ(1u, GetInstanceEmitterCount(m_Context, h));
    EXPECT_LE(Get(h).m_Particles.Size(), 4u);
    EXPECT_EQ(4u, Get(h).m_Particles.Capacity());
}

// A step of 0 or less leaves the particles and the emitter timer untouched, while play time adds
// it as given: 2/60 + 0 - 1.
TEST_F(ParticleEmitter, ZeroDtAgesNothingButCountsPlayTime)
{
    AddEmitter(60.0f, 1.0f).m_DDF.m_Duration = 1.0f;
    HInstance h = Play();
    Update(m_Context, DT, 0);
    Update(m_Context, DT, 0);
    const uint32_t live = GetParticleCount(m_Context, h, 0);
    const float timer = Get(h).m_Timer;
    Update(m_Context, 0.0f, 0);
    Update(m_Context, -1.0f, 0);
    EXPECT_EQ(live, GetParticleCount(m_Context, h, 0));
    EXPECT_EQ(timer, Get(h).m_Timer);
    EXPECT_NEAR(2.0f * DT - 1.0f, m_Context->m_Instances[h & 0xFFFF]->m_PlayTime, 1e-6f);
}

// The bounds follow from sizes of 10, 4 and 3. The box reaches half of each size, circle and
// sphere have a radius of 10 / 2, and the cones rise from 0 to the full 4 in Y, hence the extra
// check for negative Y.
TEST_F(ParticleEmitter, ShapesSpawnInsideTheirBounds)
{
    struct Case { dmParticleDDF::EmitterType type; float max_x, max_y, max_z; } cases[] = {
        {dmParticleDDF::EMITTER_TYPE_CIRCLE, 5.0f, 5.0f, 0.0f},
        {dmParticleDDF::EMITTER_TYPE_2DCONE, 5.0f, 4.0f, 0.0f},
        {dmParticleDDF::EMITTER_TYPE_BOX, 5.0f, 2.0f, 1.5f},
        {dmParticleDDF::EMITTER_TYPE_SPHERE, 5.0f, 5.0f, 5.0f},
        {dmParticleDDF::EMITTER_TYPE_CONE, 5.0f, 4.0f, 5.0f},
    };
    for (const Case& c : cases)
    {
        EffectBuilder fx;
        EmitterDesc& e = fx.Emitter("shape", 500);
        e.m_DDF.m_Type = c.type;
        // 30000 / 60 = 500 fills the emitter in a single update, so the positions are checked
        // while the particles are one step old.
        e.Property(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, 30000.0f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME, 1.0f)
            .Property(dmParticleDDF::EMITTER_KEY_SIZE_X, 10.0f)
            .Property(dmParticleDDF::EMITTER_KEY_SIZE_Y, 4.0f)
            .Property(dmParticleDDF::EMITTER_KEY_SIZE_Z, 3.0f);
        HPrototype prototype = fx.Prototype();
        HInstance h = CreateInstance(m_Context, prototype, 0);
        StartInstance(m_Context, h);
        Update(m_Context, DT, 0);
        const dmArray<Particle>& particles = Get(h).m_Particles;
        ASSERT_EQ(500u, particles.Size());
        for (uint32_t i = 0; i < particles.Size(); ++i)
        {
            const dmVMath::Point3& p = particles[i].m_Position;
            ASSERT_LE(fabsf(p.getX()), c.max_x + 1e-4f) << c.type;
            ASSERT_LE(fabsf(p.getY()), c.max_y + 1e-4f) << c.type;
            ASSERT_LE(fabsf(p.getZ()), c.max_z + 1e-4f) << c.type;
            if (c.type == dmParticleDDF::EMITTER_TYPE_2DCONE || c.type == dmParticleDDF::EMITTER_TYPE_CONE)
                ASSERT_GE(p.getY(), 0.0f);
        }
        DestroyInstance(m_Context, h);
        DeletePrototype(prototype);
    }

    EffectBuilder fx;
    EmitterDesc& e = fx.Emitter("unknown", 4);
    // A value outside the known shapes has to survive the save and load, then give a particle at
    // rest instead of none.
    e.m_DDF.m_Type = (dmParticleDDF::EmitterType)9;
    e.Property(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, 60.0f).Property(dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME, 1.0f);
    HPrototype prototype = fx.Prototype();
    HInstance h = CreateInstance(m_Context, prototype, 0);
    StartInstance(m_Context, h);
    CapturedLog log;
    Update(m_Context, DT, 0);
    EXPECT_TRUE(log.Contains("Unknown emitter type (9), particle is spawned at emitter."));
    ASSERT_EQ(1u, Get(h).m_Particles.Size());
    EXPECT_EQ(0.0f, dmVMath::length(Get(h).m_Particles[0].m_Velocity));
    DestroyInstance(m_Context, h);
    DeletePrototype(prototype);
}

// The emitter's velocity is its change of position over dt: 1 / (1/60) = 60. With an inherit
// factor of 1 the particle born in that frame takes all of it, and the older one is unaffected.
TEST_F(ParticleEmitter, WorldSpaceInheritsTheEmitterVelocity)
{
    EmitterDesc& e = AddEmitter(60.0f, 1.0f);
    e.m_DDF.m_Duration = 5.0f;
    e.m_DDF.m_InheritVelocity = 1.0f;
    e.m_DDF.m_Type = dmParticleDDF::EMITTER_TYPE_BOX;
    HInstance h = Play();
    SetPosition(m_Context, h, dmVMath::Point3(0.0f, 0.0f, 0.0f));
    Update(m_Context, DT, 0);
    SetPosition(m_Context, h, dmVMath::Point3(1.0f, 0.0f, 0.0f));
    Update(m_Context, DT, 0);
    EXPECT_NEAR(60.0f, Get(h).m_Velocity.getX(), 1e-3f);
    // The newest particle sorts first; the first one was born at rest.
    ASSERT_EQ(2u, Get(h).m_Particles.Size());
    EXPECT_NEAR(60.0f, Get(h).m_Particles[0].m_Velocity.getX(), 1e-3f);
    EXPECT_NEAR(0.0f, Get(h).m_Particles[1].m_Velocity.getX(), 1e-3f);
}

// A global, because the release callback receives nothing but the user data. The test resets it
// before use.
static int g_Released;

static void CountRelease(void* user_data)
{
    ++g_Released;
    free(user_data);
}

// Each block must be released exactly once, whichever way its instance lets go of it: handles[0]
// on destroy, handles[1] on its first reload, which leaves nothing for the second, and handles[2]
// with the context.
TEST_F(ParticleEmitter, CallbackUserDataIsReleasedOnDestroyReloadAndContextEnd)
{
    AddEmitter(30.0f, 1.0f);
    m_Prototype = m_Fx.Prototype();
    StateLog log;
    g_Released = 0;
    HInstance handles[3];
    for (HInstance& h : handles)
    {
        EmitterStateChangedData data = Callback(&log);
        data.m_ReleaseUserData = CountRelease;
        h = CreateInstance(m_Context, m_Prototype, &data);
    }
    DestroyInstance(m_Context, handles[0]);
    EXPECT_EQ(1, g_Released);
    ReloadInstance(m_Context, handles[1], false);
    EXPECT_EQ(2, g_Released);
    ReloadInstance(m_Context, handles[1], false);
    EXPECT_EQ(2, g_Released);
    DestroyContext(m_Context);
    EXPECT_EQ(3, g_Released);
    // TearDown destroys m_Context once more, so it needs a live one.
    m_Context = CreateContext(1, 16);
}
