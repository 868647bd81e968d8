// Contexts, instance handles and render constants.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "particle/particle_private.h"
#include "particle_fixture.h"

using namespace dmParticle;

// Checks how a context hands out instance handles, how calls react to a null or outdated handle,
// and how emitters get their seeds, render constants and hashes. The fixture builds a context with
// four slots and a prototype of three emitters, the first and third sharing the id "a", so a call
// by id reaches two of them. A handle carries its version in the upper 16 bits and its slot in the
// lower 16; the tests use the slot to reach into the context's instance table and look at internal
// state.
class ParticleInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Fx.Emitter("a");
        m_Fx.Emitter("b");
        m_Fx.Emitter("a");
        m_Prototype = m_Fx.Prototype();
        m_Context = CreateContext(4, 1024);
    }

    // Some tests leave instances alive, so the context goes first and takes them with it, before
    // the prototype they were made from.
    void TearDown() override
    {
        DestroyContext(m_Context);
        DeletePrototype(m_Prototype);
    }

    EffectBuilder m_Fx;
    HPrototype    m_Prototype;
    HContext      m_Context;
};

TEST_F(ParticleInstance, HandleZeroIsSilentAndNeutral)
{
    CapturedLog log;
    // Starts out non-null, so the null seen afterwards must have been written by
    // GetEmitterRenderData.
    EmitterRenderData* data = (EmitterRenderData*)1;
    dmGraphics::VertexAttributeInfos layout;
    layout.m_VertexStride = 16;
    uint32_t offset = 0;
    // Six vertices of 16 bytes, enough for one particle, so the result below comes from the handle
    // and not from a lack of room.
    uint8_t buffer[96];
    StartInstance(m_Context, 0);
    StopInstance(m_Context, 0, true);
    RetireInstance(m_Context, 0);
    ReloadInstance(m_Context, 0, true);
    SetPosition(m_Context, 0, dmVMath::Point3(1.0f, 2.0f, 3.0f));
    DestroyInstance(m_Context, 0);
    EXPECT_TRUE(IsSleeping(m_Context, 0));
    EXPECT_EQ(0u, GetParticleCount(m_Context, 0, 0));
    EXPECT_EQ(0u, GetInstanceEmitterCount(m_Context, 0));
    EXPECT_EQ(0, GetInstanceUserData(m_Context, 0));
    GetEmitterRenderData(m_Context, 0, 0, &data);
    EXPECT_EQ(0, data);
    EXPECT_EQ(GENERATE_VERTEX_DATA_INVALID_INSTANCE,
              GenerateVertexData(m_Context, 0, 0, layout, dmVMath::Vector4(1.0f), buffer, sizeof(buffer), &offset));
    EXPECT_FALSE(log.Contains("PARTICLE"));
}

TEST_F(ParticleInstance, StaleHandlesAreReported)
{
    HInstance first = CreateInstance(m_Context, m_Prototype, 0);
    EXPECT_EQ(0x10000u, first); // slot 0, version 1
    int user = 0;
    SetInstanceUserData(m_Context, first, &user);
    EXPECT_EQ(&user, GetInstanceUserData(m_Context, first));
    EXPECT_EQ(3u, GetInstanceEmitterCount(m_Context, first));
    DestroyInstance(m_Context, first);
    // The freed slot 0 is taken again under a new version, which is what makes the first handle
    // stale although its slot is in use.
    HInstance reused = CreateInstance(m_Context, m_Prototype, 0);
    EXPECT_EQ(0u, reused & 0xFFFF);
    EXPECT_NE(first, reused);

    CapturedLog log;
    EXPECT_EQ(0, GetInstanceUserData(m_Context, first));
    EXPECT_EQ(0u, GetInstanceEmitterCount(m_Context, first));
    EXPECT_TRUE(IsSleeping(m_Context, first));
    EXPECT_EQ(0u, GetInstanceEmitterCount(m_Context, 0x10003u)); // empty slot
    EXPECT_EQ(0u, GetInstanceEmitterCount(m_Context, 0x10009u)); // outside the table
    // One report for each of the five calls above, the two made-up handles included.
    EXPECT_EQ(5, log.Count("Stale instance handle"));
    DestroyInstance(m_Context, reused);
}

TEST_F(ParticleInstance, FullTableAndVersions)
{
    HInstance handles[4];
    for (HInstance& h : handles)
        h = CreateInstance(m_Context, m_Prototype, 0);
    {
        CapturedLog log;
        EXPECT_EQ(INVALID_INSTANCE, CreateInstance(m_Context, m_Prototype, 0));
        EXPECT_TRUE(log.Contains("Instance could not be created since the buffer is full (4). Tweak \"particle_fx.max_count\" in the config file."));
    }
    DestroyInstance(m_Context, handles[2]);
    handles[2] = CreateInstance(m_Context, m_Prototype, 0);
    EXPECT_EQ(2u, handles[2] & 0xFFFF);
    // The most recently freed slot is reused first; versions skip 0 after wrapping.
    m_Context->m_NextVersion = 0xFFFF;
    // Version 0xFFFF gives the handle 0xFFFF0003, then the counter passes over 0 and gives
    // 0x10003. Version 0 in slot 0 would make the handle 0, which stands for no instance.
    const uint32_t versions[] = {0xFFFF, 1, 2};
    for (uint32_t version : versions)
    {
        DestroyInstance(m_Context, handles[3]);
        handles[3] = CreateInstance(m_Context, m_Prototype, 0);
        EXPECT_EQ(version, handles[3] >> 16);
        EXPECT_EQ(3u, handles[3] & 0xFFFF);
    }
    CapturedLog log;
    DestroyContext(m_Context);
    EXPECT_TRUE(log.Contains("Destroyed 4 instances (this might indicate leakage)."));
    // TearDown destroys m_Context as well, so it needs a live one in place of the context just
    // destroyed.
    m_Context = CreateContext(1, 16);
}

TEST_F(ParticleInstance, EmittersOfOneInstanceGetDistinctSeeds)
{
    HInstance a = CreateInstance(m_Context, m_Prototype, 0);
    HInstance b = CreateInstance(m_Context, m_Prototype, 0);
    Instance* ia = m_Context->m_Instances[a & 0xFFFF];
    Instance* ib = m_Context->m_Instances[b & 0xFFFF];
    EXPECT_NE(ia->m_Emitters[0].m_Seed, ia->m_Emitters[1].m_Seed);
    EXPECT_NE(ia->m_Emitters[0].m_Seed, ib->m_Emitters[0].m_Seed);
    EXPECT_EQ(ia->m_Emitters[0].m_Seed, ia->m_Emitters[0].m_RandomState);
    // Two instances of three emitters took one seed per emitter: 2 * 3 = 6.
    EXPECT_EQ(6u, m_Context->m_EmitterSeedCounter);
}

TEST_F(ParticleInstance, RenderConstantsPerEmitterId)
{
    int material = 0, texture = 0;
    SetMaterial(m_Prototype, 0, &material);
    SetMaterial(m_Prototype, 2, &material);
    HInstance h = CreateInstance(m_Context, m_Prototype, 0);
    Instance* instance = m_Context->m_Instances[h & 0xFFFF];
    // All three emitters get a texture, which leaves the missing material as the reason why
    // emitter 1 is not hashed.
    for (uint32_t i = 0; i < 3; ++i)
        instance->m_Emitters[i].m_RenderData.m_Texture = &texture;
    ReHash(m_Context, h);
    const uint32_t before = instance->m_Emitters[0].m_RenderData.m_MixedHash;
    EXPECT_NE(before, instance->m_Emitters[0].m_RenderData.m_MixedHashNoMaterial);

    const HashValue64 a = dmHashString64("a");
    for (uint32_t i = 0; i < 5; ++i)
        SetRenderConstant(m_Context, h, a, dmHashString64("tint") + i, dmVMath::Vector4(1.0f, 0.5f, 0.25f, 1.0f));
    // Same name as the first constant, so the matrix takes over its entry and the count stays at
    // five.
    SetRenderConstantM4(m_Context, h, a, dmHashString64("tint"), dmVMath::Matrix4::identity());
    for (uint32_t e : {0u, 2u})
    {
        const dmArray<RenderConstant>& constants = instance->m_Emitters[e].m_RenderConstants;
        ASSERT_EQ(5u, constants.Size());
        EXPECT_TRUE(constants[0].m_IsMatrix4);
        EXPECT_FALSE(constants[1].m_IsMatrix4);
        EXPECT_FLOAT_EQ(0.5f, constants[1].m_Value.getCol0().getY());
        EXPECT_TRUE(instance->m_Emitters[e].m_Flags & EMITTER_FLAG_REHASH);
    }
    EXPECT_EQ(0u, instance->m_Emitters[1].m_RenderConstants.Size());

    ResetRenderConstant(m_Context, h, a, dmHashString64("tint"));
    ResetRenderConstant(m_Context, h, a, dmHashString64("missing"));
    EXPECT_EQ(4u, instance->m_Emitters[0].m_RenderConstants.Size());
    // Removal moves the last entry into the gap, so the order of the constants is not kept. The
    // missing name removed nothing, hence 5 - 1 = 4 entries.
    EXPECT_EQ(dmHashString64("tint") + 4, instance->m_Emitters[0].m_RenderConstants[0].m_NameHash);

    ReHash(m_Context, h);
    EXPECT_NE(before, instance->m_Emitters[0].m_RenderData.m_MixedHash);
    EXPECT_FALSE(instance->m_Emitters[0].m_Flags & EMITTER_FLAG_REHASH);
    // No material on emitter 1: its hash stays out of date.
    EXPECT_TRUE(instance->m_Emitters[1].m_Flags & EMITTER_FLAG_REHASH);
    DestroyInstance(m_Context, h);
}

TEST(ParticleVertexBuffer, Size)
{
    EXPECT_EQ(0u, GetVertexBufferSize(0, 24));
    // Six vertices per particle: 6 * 10 * 24 = 1440 bytes.
    EXPECT_EQ(6u * 10 * 24, GetVertexBufferSize(10, 24));
}

TEST(ParticleResult, Names)
{
    EXPECT_STREQ("GENERATE_VERTEX_DATA_MAX_PARTICLES_EXCEEDED", ResultToString(GENERATE_VERTEX_DATA_MAX_PARTICLES_EXCEEDED));
    // A value without a name of its own gets a fixed text.
    EXPECT_STREQ("RESULT_UNDEFINED", ResultToString((GenerateVertexDataResult)3));
}
