// Curves, baking and prototypes built from effect messages.

#include <math.h>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "particle/particle_private.h"
#include "particle_fixture.h"

using namespace dmParticle;

// Tests the way from curve points to a loaded prototype: GetY evaluates a spline directly, loading
// bakes each curve into a table of segments, and Sample reads that table. Effects are put together
// with EffectBuilder, which either builds a prototype at once or gives the message bytes that
// ReloadPrototype takes. The later tests check what loading skips with a warning, what it refuses
// outright, and that a refused reload leaves the old prototype in place. Point packs a position
// and a tangent, whose slope is ty / tx.
static dmParticleDDF::SplinePoint Point(float x, float y, float tx, float ty)
{
    return {x, y, tx, ty};
}

TEST(ParticleCurve, SplineEvaluation)
{
    const dmParticleDDF::SplinePoint flat[] = {Point(0.0f, 5.0f, 1.0f, 0.0f)};
    const dmParticleDDF::SplinePoint line[] = {Point(0.0f, 0.0f, 1.0f, 1.0f), Point(1.0f, 1.0f, 1.0f, 1.0f)};
    // The slope is 2 / 1, so at x = 1 the curve has risen from 1 by 0.5 * 2 to reach 2.
    const dmParticleDDF::SplinePoint sloped[] = {Point(0.5f, 1.0f, 1.0f, 2.0f)};
    // Left of the first point and right of the last, the curve goes on along the end tangent: the
    // line gives 1.5 at x = 1.5 and -0.5 at x = -0.5.
    struct Case { const dmParticleDDF::SplinePoint* points; uint32_t count; float x; float y; } cases[] = {
        {flat, 1, -3.0f, 5.0f},  {flat, 1, 0.7f, 5.0f},   {line, 2, 0.0f, 0.0f}, {line, 2, 0.25f, 0.25f},
        {line, 2, 1.0f, 1.0f},   {line, 2, 1.5f, 1.5f},   {line, 2, -0.5f, -0.5f}, {sloped, 1, 1.0f, 2.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.y, GetY(c.points, c.count, c.x), 1e-5f) << "x " << c.x;
}

TEST(ParticleCurve, DegeneratePointsGiveNoNaN)
{
    // Two points at the same x, and a vertical tangent.
    const dmParticleDDF::SplinePoint step[] = {Point(0.0f, 1.0f, 1.0f, 0.0f), Point(0.5f, 2.0f, 1.0f, 0.0f),
                                               Point(0.5f, 3.0f, 1.0f, 0.0f)};
    // A tangent with x = 0 has no finite slope, so dividing by it would spread infinity or NaN
    // into the result.
    const dmParticleDDF::SplinePoint vertical[] = {Point(0.0f, 1.0f, 0.0f, 1.0f), Point(1.0f, 2.0f, 0.0f, 1.0f)};
    // Steps of 0.125 are exact in binary, so the loop lands precisely on 0.5, where two points of
    // the step curve meet.
    for (float x = -0.5f; x <= 1.5f; x += 0.125f)
    {
        EXPECT_FALSE(isnan(GetY(step, 3, x))) << x;
        EXPECT_TRUE(isfinite(GetY(vertical, 2, x))) << x;
    }
    // Past the double point the later of the two counts, and its flat tangent keeps the value at
    // 3.
    EXPECT_FLOAT_EQ(3.0f, GetY(step, 3, 0.75f));

    EffectBuilder fx;
    fx.Emitter().Curve(dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME, {Point(0.0f, 1.0f, 1.0f, 0.0f), Point(0.0f, 2.0f, 1.0f, 0.0f)});
    HPrototype prototype = fx.Prototype();
    const Property& life = prototype->m_Emitters[0].m_Properties[dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME];
    for (uint32_t k = 0; k < PROPERTY_SAMPLE_COUNT; ++k)
        EXPECT_TRUE(isfinite(life.m_Segments[k][1]) && isfinite(life.m_Segments[k][2])) << k;
    // Of the two points at x = 0 the second one wins, and with a slope of 0 the longest life is
    // its value, 2.
    EXPECT_FLOAT_EQ(2.0f, prototype->m_Emitters[0].m_MaxParticleLifeTime);
    DeletePrototype(prototype);
}

TEST(ParticleCurve, BakedTableAndSampling)
{
    EffectBuilder fx;
    fx.Emitter()
        .Curve(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, {Point(0.0f, 0.0f, 1.0f, 1.0f), Point(1.0f, 1.0f, 1.0f, 1.0f)})
        .Curve(dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME, {Point(0.0f, 1.0f, 1.0f, 1.0f), Point(1.0f, 2.0f, 1.0f, 1.0f)});
    HPrototype prototype = fx.Prototype();
    const EmitterPrototype& e = prototype->m_Emitters[0];
    const Property& line = e.m_Properties[dmParticleDDF::EMITTER_KEY_SPAWN_RATE];
    for (uint32_t k = 0; k < PROPERTY_SAMPLE_COUNT; ++k)
    {
        // A segment holds its start x, the value there and the slope, in that order.
        EXPECT_FLOAT_EQ(k / 64.0f, line.m_Segments[k][0]);
        EXPECT_NEAR(k / 64.0f, line.m_Segments[k][1], 1e-6f);
        EXPECT_NEAR(1.0f, line.m_Segments[k][2], 1e-4f);
    }
    // The last segment starts at 63/64 and also serves larger x: 63/64 + 1/64 * 1 = 1, and x = 1.5
    // is reached in the same way.
    EXPECT_NEAR(1.0f, Sample(line, 1.0f), 1e-5f);
    EXPECT_NEAR(1.5f, Sample(line, 1.5f), 1e-4f);
    EXPECT_NEAR(-1.0f, Sample(line, -1.0f), 1e-5f); // extrapolates segment 0
    // Segment 63's start value plus its slope.
    EXPECT_NEAR(1.0f + 63.0f / 64.0f + 1.0f, e.m_MaxParticleLifeTime, 1e-4f);
    // Keys without a curve are zero everywhere.
    EXPECT_EQ(0.0f, Sample(e.m_Properties[dmParticleDDF::EMITTER_KEY_PARTICLE_SIZE], 0.5f));
    DeletePrototype(prototype);
}

TEST(ParticlePrototype, InvalidKeysAreSkippedWithWarnings)
{
    EffectBuilder fx;
    EmitterDesc& e = fx.Emitter();
    // The bad key comes before a valid one, so the 7 read back below also shows that loading goes
    // on after a skipped property.
    e.Property(15, 9.0f).Property(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, 7.0f).ParticleProperty(9, 1.0f);
    // Overwrites the key of the modifier's second property only; the first keeps its valid key and
    // its value of 1.
    e.Modifier(dmParticleDDF::MODIFIER_TYPE_ACCELERATION, 1.0f).m_Properties[1].m_Key = (dmParticleDDF::ModifierKey)2;
    CapturedLog log;
    HPrototype prototype = fx.Prototype();
    EXPECT_TRUE(log.Contains("The key 15 is not a valid emitter key."));
    EXPECT_TRUE(log.Contains("The key 9 is not a valid particle key."));
    EXPECT_TRUE(log.Contains("The key 2 is not a valid modifier key."));
    EXPECT_FLOAT_EQ(7.0f, Sample(prototype->m_Emitters[0].m_Properties[0], 0.3f));
    EXPECT_FLOAT_EQ(1.0f, Sample(prototype->m_Emitters[0].m_Modifiers[0].m_Properties[0], 0.3f));
    DeletePrototype(prototype);
}

TEST(ParticlePrototype, FieldsAndAccessors)
{
    EffectBuilder fx;
    // Loading turns ADD_ALPHA into ADD, both in the emitter prototype and in the message it keeps,
    // so readers of either see the same mode.
    fx.Emitter("a").m_DDF.m_BlendMode = dmParticleDDF::BLEND_MODE_ADD_ALPHA;
    fx.Emitter("b").m_DDF.m_Material = "/other.materialc";
    fx.Emitter("a");
    HPrototype prototype = fx.Prototype();
    ASSERT_EQ(3u, GetEmitterCount(prototype));
    EXPECT_EQ((uint32_t)dmParticleDDF::BLEND_MODE_ADD, prototype->m_Emitters[0].m_BlendMode);
    EXPECT_EQ(dmParticleDDF::BLEND_MODE_ADD, prototype->m_DDF->m_Emitters.m_Data[0].m_BlendMode);
    // Emitters 0 and 2 share this id, and the lookup returns the first match.
    EXPECT_EQ(0u, GetEmitterIndexFromId(prototype, dmHashString64("a")));
    EXPECT_EQ(1u, GetEmitterIndexFromId(prototype, dmHashString64("b")));
    // An unknown id gives the largest 32-bit value, which callers must tell apart from an index.
    // The prototype without emitters below answers in the same way.
    EXPECT_EQ(0xFFFFFFFFu, GetEmitterIndexFromId(prototype, dmHashString64("c")));
    EXPECT_STREQ("/other.materialc", GetMaterialPath(prototype, 1));
    EXPECT_STREQ("/tile.texturesetc", GetTileSourcePath(prototype, 1));
    EXPECT_EQ(dmHashString64("anim"), GetAnimation(prototype, 2));
    int material = 0, tiles = 0;
    // Loading brings in the path only; the material pointer stays null until SetMaterial stores
    // one.
    EXPECT_EQ(0, GetMaterial(prototype, 1));
    SetMaterial(prototype, 1, &material);
    SetTileSource(prototype, 1, &tiles);
    EXPECT_EQ(&material, GetMaterial(prototype, 1));
    EXPECT_EQ(&tiles, GetTileSource(prototype, 1));
    DeletePrototype(prototype);

    EffectBuilder none;
    HPrototype empty = none.Prototype();
    EXPECT_EQ(0xFFFFFFFFu, GetEmitterIndexFromId(empty, dmHashString64("a")));
    DeletePrototype(empty);
}

TEST(ParticlePrototype, Reload)
{
    EffectBuilder one;
    one.Emitter("first").Property(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, 1.0f);
    HPrototype prototype = one.Prototype();
    int material = 0;
    SetMaterial(prototype, 0, &material);

    const uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x0f};
    EXPECT_FALSE(ReloadPrototype(prototype, garbage, sizeof(garbage)));
    // The material set earlier is still there, so a failed load has not touched the prototype.
    EXPECT_EQ(&material, GetMaterial(prototype, 0));

    EffectBuilder two;
    two.Emitter("x");
    two.Emitter("y").Property(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, 4.0f).Modifier(dmParticleDDF::MODIFIER_TYPE_DRAG, 2.0f);
    dmArray<uint8_t> bytes;
    two.Bytes(bytes);
    EXPECT_TRUE(ReloadPrototype(prototype, bytes.Begin(), bytes.Size()));
    ASSERT_EQ(2u, GetEmitterCount(prototype));
    // A successful reload replaces the emitters and drops their resource pointers, so materials
    // have to be set again afterwards.
    EXPECT_EQ(0, GetMaterial(prototype, 0));
    EXPECT_EQ(1u, GetEmitterIndexFromId(prototype, dmHashString64("y")));
    EXPECT_FLOAT_EQ(4.0f, Sample(prototype->m_Emitters[1].m_Properties[0], 0.0f));
    EXPECT_EQ(1u, prototype->m_Emitters[1].m_Modifiers.Size());
    DeletePrototype(prototype);
}

// Enumerations outside their values are refused: the check names the field,
// and a reload with such a file keeps the prototype as it was.
TEST(ParticlePrototype, EnumerationsOutOfRangeAreRefused)
{
    // Pairs one broken field with the text expected in the log. The change is a plain function
    // pointer, so the lambdas below cannot capture anything.
    struct Case
    {
        const char* m_Log;
        void (*m_Change)(dmParticleDDF::Emitter&);
    };
    const Case cases[] = {
        {"mode 2 is not one of 0..1", [](dmParticleDDF::Emitter& e) { e.m_Mode = (dmParticleDDF::PlayMode)2; }},
        {"space -1 is not one of 0..1", [](dmParticleDDF::Emitter& e) { e.m_Space = (dmParticleDDF::EmissionSpace)-1; }},
        {"blend_mode 400000000 is not one of 0..4", [](dmParticleDDF::Emitter& e) { e.m_BlendMode = (dmParticleDDF::BlendMode)400000000; }},
        {"particle_orientation 4", [](dmParticleDDF::Emitter& e) { e.m_ParticleOrientation = (dmParticleDDF::ParticleOrientation)4; }},
        {"type 5 is not one of 0..4", [](dmParticleDDF::Emitter& e) { e.m_Type = (dmParticleDDF::EmitterType)5; }},
        {"size_mode 9", [](dmParticleDDF::Emitter& e) { e.m_SizeMode = (dmParticleDDF::SizeMode)9; }},
    };
    // One prototype serves all the cases, so each refused reload has to leave "first" at index 0
    // for the next.
    EffectBuilder one;
    one.Emitter("first");
    HPrototype prototype = one.Prototype();
    for (const Case& c : cases)
    {
        EffectBuilder bad;
        c.m_Change(bad.Emitter("bad").m_DDF);
        dmArray<uint8_t> bytes;
        bad.Bytes(bytes);
        dmParticleDDF::ParticleFX* message = 0;
        // Decoding itself accepts the odd value; it is AreEnumsInRange that turns the message
        // down.
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage(bytes.Begin(), bytes.Size(), &message));
        CapturedLog log;
        EXPECT_FALSE(AreEnumsInRange(message)) << c.m_Log;
        EXPECT_TRUE(log.Contains(c.m_Log)) << log.Text();
        dmDDF::FreeMessage(message);
        EXPECT_FALSE(ReloadPrototype(prototype, bytes.Begin(), bytes.Size())) << c.m_Log;
        EXPECT_EQ(0u, GetEmitterIndexFromId(prototype, dmHashString64("first")));
    }
    // Modifier types are checked as well as the emitter's own fields, even when the emitter is
    // valid otherwise.
    EffectBuilder modifier;
    modifier.Emitter("m").Modifier((dmParticleDDF::ModifierType)4, 1.0f);
    dmArray<uint8_t> bytes;
    modifier.Bytes(bytes);
    EXPECT_FALSE(ReloadPrototype(prototype, bytes.Begin(), bytes.Size()));
    DeletePrototype(prototype);
}
