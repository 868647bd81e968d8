// Sorting, animation frames, render data, quads and debug outlines.

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "particle/particle_private.h"
#include "particle_fixture.h"

using namespace dmParticle;
using dmVMath::Point3;
using dmVMath::Quat;
using dmVMath::Vector3;
using dmVMath::Vector4;

// Follows particles from their raw state to what gets drawn: sorting by age, picking animation
// frames, computing render positions and bounds, and writing vertices. The usual path is
// AddEmitter to describe an emitter, then Play to build the prototype and start an instance with
// hand-made particles. UpdateRenderData has to run after a change to particles or animation data
// and before the results are read, since GenerateVertexData works from what it prepared. The last
// tests cover the resource callback that Update calls and the debug outlines, which use a context
// of their own.
static const float DT = 1.0f / 60.0f;

// Position (world, vec3), texture coordinate (vec2), colour (vec4).
struct Vertex
{
    // Nine floats without padding, 36 bytes. The order has to match the attributes given in SetUp,
    // because the tests read the raw output back through this struct.
    float x, y, z, u, v, r, g, b, a;
};

class ParticleRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Attributes[0] = FloatAttribute(dmGraphics::VertexAttribute::SEMANTIC_TYPE_POSITION, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC3);
        m_Attributes[1] = FloatAttribute(dmGraphics::VertexAttribute::SEMANTIC_TYPE_TEXCOORD, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC2);
        m_Attributes[2] = FloatAttribute(dmGraphics::VertexAttribute::SEMANTIC_TYPE_COLOR, dmGraphics::VertexAttribute::VECTOR_TYPE_VEC4);
        // The layout only points at the fixture's array, so the array must live as long as the
        // layout is in use.
        m_Layout.m_Infos = m_Attributes;
        m_Layout.m_NumInfos = 3;
        m_Layout.m_VertexStride = sizeof(Vertex);
        m_Context = CreateContext(2, 1024);
    }

    // Play leaves its instance alive; the context takes it down before the prototype is deleted.
    void TearDown() override
    {
        DestroyContext(m_Context);
        DeletePrototype(m_Prototype);
    }

    // Call it before Play, which builds the prototype from the description as it stands then. The
    // returned reference lets a test adjust fields until that point. Colours and scale are 1 in
    // both the emitter and the particle curves, so they do not alter a particle's own values.
    EmitterDesc& AddEmitter(float life = 4.0f)
    {
        EmitterDesc& e = m_Fx.Emitter("e", 32);
        e.m_DDF.m_Duration = 10.0f;
        e.Property(dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME, life)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_SIZE, 2.0f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_RED, 1.0f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_GREEN, 1.0f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_BLUE, 1.0f)
            .Property(dmParticleDDF::EMITTER_KEY_PARTICLE_ALPHA, 1.0f)
            .ParticleProperty(dmParticleDDF::PARTICLE_KEY_SCALE, 1.0f)
            .ParticleProperty(dmParticleDDF::PARTICLE_KEY_RED, 1.0f)
            .ParticleProperty(dmParticleDDF::PARTICLE_KEY_GREEN, 1.0f)
            .ParticleProperty(dmParticleDDF::PARTICLE_KEY_BLUE, 1.0f)
            .ParticleProperty(dmParticleDDF::PARTICLE_KEY_ALPHA, 1.0f);
        return e;
    }

    // A started instance whose emitter holds the given particles (time left each).
    Emitter& Play(std::vector<float> time_left)
    {
        // Meant for one call per test: a second one would overwrite the prototype pointer and
        // leave the first without anyone to delete it.
        m_Prototype = m_Fx.Prototype();
        m_Instance = CreateInstance(m_Context, m_Prototype, 0);
        StartInstance(m_Context, m_Instance);
        // Points into the instance itself, so tests can change particles in place while the
        // instance lives.
        Emitter& e = m_Context->m_Instances[m_Instance & 0xFFFF]->m_Emitters[0];
        for (float t : time_left)
        {
            Particle p;
            // Clears the fields not set below, such as position and velocity, which would
            // otherwise hold stack garbage.
            memset((void*)&p, 0, sizeof(p));
            p.m_TimeLeft = t;
            p.m_MaxLifeTime = 4.0f;
            // Has to stay the reciprocal of the lifetime above, 1 / 4. With it, a time left of 1
            // means an age of 1 - 1 * 0.25 = 0.75.
            p.m_ooMaxLifeTime = 0.25f;
            // A zeroed quaternion is not a rotation, so the identity must be set by hand.
            p.m_Rotation = Quat::identity();
            p.m_Scale = Vector3(1.0f);
            p.m_SourceSize = 2.0f;
            p.m_Color = Vector4(1.0f);
            e.m_Particles.Push(p);
        }
        return e;
    }

    dmGraphics::VertexAttributeInfo  m_Attributes[3];
    dmGraphics::VertexAttributeInfos m_Layout;
    EffectBuilder                    m_Fx;
    HPrototype                       m_Prototype = 0;
    HContext                         m_Context;
    HInstance                        m_Instance = 0;
};

TEST_F(ParticleRender, YoungestFirst)
{
    AddEmitter();
    Emitter& e = Play({1.0f, 2.0f, 3.0f});
    // The particles were pushed with 1, 2 and 3 seconds left of 4, so their ages are 0.75, 0.5 and
    // 0.25, and ascending age reverses the array.
    SortParticles(&m_Prototype->m_Emitters[0], &e);
    EXPECT_EQ(3.0f, e.m_Particles[0].m_TimeLeft);
    EXPECT_EQ(2.0f, e.m_Particles[1].m_TimeLeft);
    EXPECT_EQ(1.0f, e.m_Particles[2].m_TimeLeft);

    // Without a lifetime every age counts as 0: the array order stays.
    m_Prototype->m_Emitters[0].m_MaxParticleLifeTime = 0.0f;
    // Puts the particles out of order on purpose; a sort that still looked at the time left would
    // swap them back.
    e.m_Particles[0].m_TimeLeft = 1.0f;
    e.m_Particles[2].m_TimeLeft = 3.0f;
    SortParticles(&m_Prototype->m_Emitters[0], &e);
    EXPECT_EQ(1.0f, e.m_Particles[0].m_TimeLeft);
    EXPECT_EQ(3.0f, e.m_Particles[2].m_TimeLeft);
}

// The order SortPred gives over the keys of the particles as they stand:
// each particle's frame holds its index before sorting.
static std::vector<uint32_t> PredicateOrder(const dmArray<Particle>& particles, float max_life)
{
    std::vector<std::pair<uint32_t, uint32_t>> keyed;
    for (uint32_t i = 0; i < particles.Size(); ++i)
    {
        // Scales the age to 16 bits: 1 second left of 4 gives 0.75 * 65535 = 49151.25, cut to
        // 49151. The caller has to pass a lifetime above 0.
        float a = (1.0f - particles[i].m_TimeLeft * (1.0f / max_life)) * 65535.0f;
        // The negated comparison also catches NaN, for which every ordering test is false, and
        // makes it age 0. Converting NaN or a value out of range to an unsigned integer would be
        // undefined.
        a = !(a >= 0.0f) ? 0.0f : (a > 65535.0f ? 65535.0f : a);
        // Age in the upper half and array index in the lower, so equal ages fall back to array
        // order. The index wraps at 65536: particle 65536 gets the same key as particle 0 if their
        // ages match.
        keyed.push_back({((uint32_t)a << 16) | (i & 0xFFFF), particles[i].m_Frame});
    }
    // Compares keys only and has to be stable, since wrapped indices can make two keys equal.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const std::pair<uint32_t, uint32_t>& a, const std::pair<uint32_t, uint32_t>& b) { return a.first < b.first; });
    std::vector<uint32_t> frames;
    for (const auto& k : keyed)
        frames.push_back(k.second);
    return frames;
}

TEST_F(ParticleRender, SortMovesEachParticleToItsKeysPlace)
{
    AddEmitter();
    // Starts with no particles; each case below fills the array itself.
    Emitter& e = Play({});
    const float max_life = m_Prototype->m_Emitters[0].m_MaxParticleLifeTime;
    struct Case
    {
        const char* m_Name;
        uint32_t m_Count;
        uint32_t m_DistinctAges; // 0: every age its own
        uint32_t m_Spawned;      // the youngest, behind the others in order
    };
    // Beyond 65536 particles keys repeat; equal keys keep their array order.
    const Case cases[] = {{"a few", 5, 0, 0},
                          {"many ages", 3000, 0, 0},
                          {"shared ages", 3000, 7, 0},
                          {"more than the index holds", 70000, 40, 0},
                          {"spawned behind the older ones", 3000, 0, 100},
                          {"more spawned than older ones", 3000, 0, 2900}};
    for (const Case& c : cases)
    {
        // Capacity first, because SetSize only moves the end within the room already there.
        e.m_Particles.SetCapacity(c.m_Count);
        e.m_Particles.SetSize(c.m_Count);
        uint32_t state = 12345;
        for (uint32_t i = 0; i < c.m_Count; ++i)
        {
            Particle& p = e.m_Particles[i];
            memset((void*)&p, 0, sizeof(p));
            // A simple generator with a fixed start, so a run repeats the same ages and a failure
            // can be reproduced.
            state = state * 1664525u + 1013904223u;
            // Takes the higher bits, as the low bits of such a generator repeat after short
            // periods.
            const uint32_t age = c.m_DistinctAges ? (state >> 8) % c.m_DistinctAges : state >> 8;
            p.m_TimeLeft = max_life * (float)(age % 1000) / 999.0f;
            // With 3000 particles and 100 spawned, indices 0 to 2899 run from nearly full life
            // down to 1/30 of it, already youngest first. The last 100 have their full life left
            // and must all move to the front.
            if (c.m_Spawned)
                p.m_TimeLeft = i + c.m_Spawned < c.m_Count ? max_life * (1.0f - (float)(i + 1) / c.m_Count) : max_life;
            // Frame and position both carry the original index, which lets the check below notice
            // a particle whose fields were not moved together.
            p.m_Frame = i;
            p.m_Position = Point3((float)i, 0.0f, 0.0f);
        }
        if (!c.m_Spawned)
        {
            // NaN ends up with key 0 and stays in front, while -1 gives an age above 1 that is
            // clamped. The spawned cases are left out because they depend on their prepared order.
            e.m_Particles[0].m_TimeLeft = NAN;
            e.m_Particles[c.m_Count - 1].m_TimeLeft = -1.0f;
        }
        // Has to be worked out before the sort, which moves the particles the keys are made from.
        const std::vector<uint32_t> expected = PredicateOrder(e.m_Particles, max_life);

        SortParticles(&m_Prototype->m_Emitters[0], &e);
        ASSERT_EQ(c.m_Count, e.m_Particles.Size()) << c.m_Name;
        uint32_t misplaced = 0;
        for (uint32_t i = 0; i < c.m_Count; ++i)
        {
            const Particle& p = e.m_Particles[i];
            // Counts mismatches rather than checking each particle, so a broken sort gives one
            // failure per case and not thousands.
            misplaced += p.m_Frame != expected[i] || p.m_Position.getX() != (float)p.m_Frame;
        }
        EXPECT_EQ(0u, misplaced) << c.m_Name;

        // Sorted again, by the keys of the new places.
        const std::vector<uint32_t> again = PredicateOrder(e.m_Particles, max_life);
        // The frames still hold the indices from before the first sort, but the keys now use the
        // new places. Beyond 65536 particles this can change which of two equal ages comes first.
        SortParticles(&m_Prototype->m_Emitters[0], &e);
        misplaced = 0;
        for (uint32_t i = 0; i < c.m_Count; ++i)
            misplaced += e.m_Particles[i].m_Frame != again[i];
        EXPECT_EQ(0u, misplaced) << c.m_Name << ", sorted twice";
    }
}

TEST_F(ParticleRender, SixVerticesPerParticle)
{
    AddEmitter();
    Emitter& e = Play({1.0f, 2.0f});
    SetPosition(m_Context, m_Instance, Point3(10.0f, 20.0f, 0.0f));
    e.m_Particles[0].m_Position = Point3(1.0f, 0.0f, 0.0f);
    e.m_Particles[0].m_Color = Vector4(1.0f, 0.5f, 0.25f, 1.0f);
    // Fills in the render positions and sizes that vertex generation reads; a time step of 0
    // leaves the ages alone.
    UpdateRenderData(m_Context, m_Instance, 0, 0.0f);
    EXPECT_EQ(12u, GetEmitterVertexCount(m_Context, m_Instance, 0));

    Vertex vertices[16];
    uint32_t offset = 0;
    EXPECT_EQ(GENERATE_VERTEX_DATA_OK, GenerateVertexData(m_Context, m_Instance, 0, m_Layout, Vector4(1.0f, 1.0f, 1.0f, 0.5f),
                                                          vertices, sizeof(vertices), &offset));
    // The offset counts bytes, not vertices: 12 * 36 = 432.
    EXPECT_EQ(12 * sizeof(Vertex), offset);
    // Quad of half size 1 around the particle (world space ignores the instance placement).
    const float corners[6][2] = {{0, -1}, {2, -1}, {2, 1}, {2, 1}, {0, 1}, {0, -1}};
    const float uvs[6][2] = {{0, 1}, {1, 1}, {1, 0}, {1, 0}, {0, 0}, {0, 1}};
    // Vertices follow array order, so the first six belong to particle 0 at x = 1: corners at 1 -
    // 1 = 0 and 1 + 1 = 2. The instance position of (10, 20) does not show up.
    for (int j = 0; j < 6; ++j)
    {
        EXPECT_FLOAT_EQ(corners[j][0], vertices[j].x) << j;
        EXPECT_FLOAT_EQ(corners[j][1], vertices[j].y) << j;
        EXPECT_FLOAT_EQ(uvs[j][0], vertices[j].u) << j;
        EXPECT_FLOAT_EQ(uvs[j][1], vertices[j].v) << j;
        EXPECT_FLOAT_EQ(0.5f, vertices[j].g);
        // The particle's colour is multiplied by the tint: alpha 1 * 0.5 here, while green stays
        // at 0.5 * 1.
        EXPECT_FLOAT_EQ(0.5f, vertices[j].a);
    }
}

TEST_F(ParticleRender, FullBufferAndOffsets)
{
    AddEmitter();
    Play({1.0f, 2.0f});
    UpdateRenderData(m_Context, m_Instance, 0, 0.0f);
    Vertex vertices[16];
    uint32_t offset = 0;
    EXPECT_EQ(GENERATE_VERTEX_DATA_MAX_PARTICLES_EXCEEDED,
              GenerateVertexData(m_Context, m_Instance, 0, m_Layout, Vector4(1.0f), vertices, 10 * sizeof(Vertex), &offset));
    // Room for ten vertices holds one whole particle of six; the second would need twelve. It is
    // left out entirely, and the offset covers only what was written.
    EXPECT_EQ(6 * sizeof(Vertex), offset);

    // An unaligned offset starts at the next whole vertex.
    memset(vertices, 0xff, sizeof(vertices));
    // Byte 40 lies inside vertex 1, so writing starts at vertex 2, byte 72. The offset still grows
    // from the given value: 40 + 6 * 36 = 256.
    offset = sizeof(Vertex) + 4;
    EXPECT_EQ(GENERATE_VERTEX_DATA_OK,
              GenerateVertexDataPartial(m_Context, m_Instance, 0, 1, 1, m_Layout, Vector4(1.0f), vertices, sizeof(vertices), &offset));
    EXPECT_EQ(sizeof(Vertex) + 4 + 6 * sizeof(Vertex), offset);
    // The buffer was filled with 0xff, which reads as NaN in a float, so NaN marks a vertex that
    // was not written. Only vertices 2 to 7 may hold numbers.
    EXPECT_TRUE(isnan(vertices[1].x));
    EXPECT_FALSE(isnan(vertices[2].x));
    EXPECT_FALSE(isnan(vertices[7].x));
    EXPECT_TRUE(isnan(vertices[8].x));

    // Nothing when the first particle is past the end, the buffer is null or every emitter sleeps.
    offset = 0;
    EXPECT_EQ(GENERATE_VERTEX_DATA_OK,
              GenerateVertexDataPartial(m_Context, m_Instance, 0, 2, 5, m_Layout, Vector4(1.0f), vertices, sizeof(vertices), &offset));
    EXPECT_EQ(GENERATE_VERTEX_DATA_OK, GenerateVertexData(m_Context, m_Instance, 0, m_Layout, Vector4(1.0f), 0, 0, &offset));
    // Stopping with the clear flag and then updating puts the emitter to sleep, which is the third
    // way to get no vertices.
    StopInstance(m_Context, m_Instance, true);
    Update(m_Context, DT, 0);
    EXPECT_EQ(GENERATE_VERTEX_DATA_OK,
              GenerateVertexData(m_Context, m_Instance, 0, m_Layout, Vector4(1.0f), vertices, sizeof(vertices), &offset));
    // One check covers the three calls above, because any vertex written by them would have moved
    // the shared offset.
    EXPECT_EQ(0u, offset);
}

// The two flip flags and the image corner expected at each of the six vertices.
struct FlipCase { uint32_t h, v; uint32_t corners[6]; };

TEST_F(ParticleRender, FlipsAndAnimationFrames)
{
    AddEmitter();
    Emitter& e = Play({4.0f});
    // Two frames; corner k of frame f has u = 10f + k.
    float tex_coords[16];
    for (uint32_t f = 0; f < 2; ++f)
        for (uint32_t k = 0; k < 4; ++k)
        {
            // A frame takes eight floats, u and v for four corners: corner 2 of frame 1 sits at 8
            // + 4 = 12 and holds u = 12.
            tex_coords[f * 8 + k * 2] = 10.0f * f + k;
            tex_coords[f * 8 + k * 2 + 1] = 0.0f;
        }
    // A horizontal flip swaps corners 0 with 3 and 1 with 2, a vertical one 0 with 1 and 2 with 3.
    // Both together give 0 with 2 and 1 with 3.
    const FlipCase cases[] = {
        {0, 0, {0, 3, 2, 2, 1, 0}}, {1, 0, {3, 0, 1, 1, 2, 3}}, {0, 1, {1, 2, 3, 3, 0, 1}}, {1, 1, {2, 1, 0, 0, 3, 2}}};
    for (const FlipCase& c : cases)
    {
        memset(&e.m_AnimationData, 0, sizeof(e.m_AnimationData));
        e.m_AnimationData.m_TexCoords = tex_coords;
        // Starts at frame 1 so that the expected u values begin at 10; reading frame 0 by mistake
        // would give 0 to 3.
        e.m_AnimationData.m_StartTile = 1;
        e.m_AnimationData.m_EndTile = 2;
        e.m_AnimationData.m_HFlip = c.h;
        e.m_AnimationData.m_VFlip = c.v;
        UpdateRenderData(m_Context, m_Instance, 0, 0.0f);
        Vertex vertices[6];
        uint32_t offset = 0;
        GenerateVertexData(m_Context, m_Instance, 0, m_Layout, Vector4(1.0f), vertices, sizeof(vertices), &offset);
        for (int j = 0; j < 6; ++j)
            EXPECT_FLOAT_EQ(10.0f + c.corners[j], vertices[j].u) << c.h << c.v << j;
    }
    // Frame numbers reach the corners of their image through the frame indices.
    const uint32_t frame_indices[2] = {1, 0};
    memset(&e.m_AnimationData, 0, sizeof(e.m_AnimationData));
    e.m_AnimationData.m_TexCoords = tex_coords;
    e.m_AnimationData.m_FrameIndices = frame_indices;
    e.m_AnimationData.m_StartTile = 1;
    e.m_AnimationData.m_EndTile = 2;
    UpdateRenderData(m_Context, m_Instance, 0, 0.0f);
    Vertex vertices[6];
    uint32_t offset = 0;
    GenerateVertexData(m_Context, m_Instance, 0, m_Layout, Vector4(1.0f), vertices, sizeof(vertices), &offset);
    // Frame 1 is looked up in the table and leads to image 0, so corners 0 and 3 give u = 0 and 3
    // instead of 10 and 13.
    EXPECT_FLOAT_EQ(0.0f, vertices[0].u);
    EXPECT_FLOAT_EQ(3.0f, vertices[1].u);
}

TEST_F(ParticleRender, FramesOverLife)
{
    AddEmitter();
    Emitter& e = Play({0.0f});
    Particle& p = e.m_Particles[0];
    // With a lifetime of 1 second, age as a fraction and age in seconds are the same number, so
    // one column serves both kinds of playback.
    p.m_MaxLifeTime = 1.0f;
    p.m_ooMaxLifeTime = 1.0f;
    // Eight frames of eight floats, enough for the highest end tile, 7.
    float tex_coords[8 * 8] = {};
    e.m_AnimationData.m_TexCoords = tex_coords;
    // The end tile is not part of the range: 2 to 6 means tiles 2, 3, 4 and 5. Playback 1 spreads
    // them over the life, so age 0.3 gives 0.3 * 4 = 1.2 and tile 2 + 1 = 3; playback 2 runs
    // backwards. At 10 fps, age 0.35 is step 3 of the four-step ping-pong, which is start + 1.
    struct Case { uint32_t playback, start, end, fps; float age; uint32_t frame; } cases[] = {
        {1, 2, 6, 0, 0.1f, 2}, {1, 2, 6, 0, 0.3f, 3}, {1, 2, 6, 0, 0.6f, 4}, {1, 2, 6, 0, 0.9f, 5},
        {2, 2, 6, 0, 0.1f, 5}, {2, 2, 6, 0, 0.9f, 2},
        // Ping-pong of 3 frames at 10 fps: start, +1, +2, +1 every 0.4 seconds.
        {5, 0, 3, 10, 0.05f, 0}, {5, 0, 3, 10, 0.15f, 1}, {5, 0, 3, 10, 0.25f, 2}, {5, 0, 3, 10, 0.35f, 1},
        {5, 0, 3, 10, 0.45f, 0}, {3, 0, 3, 10, 0.25f, 2}, {0, 4, 7, 10, 0.5f, 4}, {3, 3, 4, 10, 0.5f, 3},
    };
    for (const Case& c : cases)
    {
        e.m_AnimationData.m_Playback = c.playback;
        e.m_AnimationData.m_StartTile = c.start;
        e.m_AnimationData.m_EndTile = c.end;
        e.m_AnimationData.m_FPS = c.fps;
        p.m_TimeLeft = 1.0f - c.age;
        UpdateRenderData(m_Context, m_Instance, 0, 0.0f);
        EXPECT_EQ(c.frame, p.m_Frame) << "playback " << c.playback << " age " << c.age;
    }
}

TEST_F(ParticleRender, RenderDataAndBounds)
{
    EmitterDesc& desc = AddEmitter();
    desc.m_DDF.m_Position.m_X = 1.0f;
    desc.m_DDF.m_Space = dmParticleDDF::EMISSION_SPACE_EMITTER;
    desc.m_DDF.m_Pivot.m_X = 0.5f;
    desc.m_DDF.m_BlendMode = dmParticleDDF::BLEND_MODE_MULT;
    Emitter& e = Play({1.0f, 2.0f});
    e.m_Particles[0].m_Position = Point3(-1.0f, 0.0f, 0.0f);
    e.m_Particles[1].m_Position = Point3(1.0f, 0.0f, 0.0f);
    SetPosition(m_Context, m_Instance, Point3(0.0f, 10.0f, 0.0f));
    SetScale(m_Context, m_Instance, 2.0f);
    UpdateRenderData(m_Context, m_Instance, 0, 0.0f);
    EmitterRenderData* rd = 0;
    GetEmitterRenderData(m_Context, m_Instance, 0, &rd);
    ASSERT_NE((EmitterRenderData*)0, rd);
    EXPECT_EQ((uint32_t)dmParticleDDF::BLEND_MODE_MULT, rd->m_BlendMode);
    EXPECT_EQ(m_Instance, rd->m_Instance);
    // The emitter sits at x = 1 in the instance, and the instance scale of 2 moves it to 2 * 1 =
    // 2.
    EXPECT_FLOAT_EQ(2.0f, rd->m_Transform.getTranslation().getX());
    EXPECT_FLOAT_EQ(10.0f, rd->m_Transform.getTranslation().getY());
    EXPECT_FLOAT_EQ(2.0f, rd->m_Transform.getCol0().getX());
    // Emitter space: placed by the instance, sized by its scale, moved by the pivot.
    const Particle& p = e.m_Particles[0];
    // Source size 2 times instance scale 2 is a full size of 4, so half of it is 2.
    EXPECT_FLOAT_EQ(2.0f, p.m_RenderHalfSize[0]);
    // The particle's x of -1 is doubled to -2, then half of the full width of 4 is added for the
    // pivot, which gives 0.
    EXPECT_FLOAT_EQ(-2.0f + 0.5f * 4.0f, p.m_RenderPosition.getX());
    EXPECT_FLOAT_EQ(10.0f, p.m_RenderPosition.getY());
    EXPECT_FLOAT_EQ(1.0f, p.m_RenderPosition.getW());
    // The second particle lands at 1 * 2 + 2 = 4, so the middle between 0 and 4 is 2.
    EXPECT_FLOAT_EQ(2.0f, rd->m_BoundsCenter.getX());
    // Half extent 2 and the quad's half diagonal sqrt(8).
    const float r = 2.0f + sqrtf(8.0f);
    // The radius reaches from the middle to a particle's centre and on to the corner of its quad:
    // 2 + 2.83, about 23.31 when squared.
    EXPECT_NEAR(r * r, rd->m_BoundingRadiusSquared, 1e-4f);

    // There is no emitter 1, and the pointer left from the call above is reset to null.
    GetEmitterRenderData(m_Context, m_Instance, 1, &rd);
    EXPECT_EQ((EmitterRenderData*)0, rd);
}

// Counts the calls of both callbacks below; a test has to reset it before use.
static int g_Fetches;
// An arbitrary address that the test compares but does not read through.
static void* g_FetchedMaterial = (void*)0x1234;

static FetchResourcesResult FetchFails(const FetchResourcesParams* params, FetchResourcesData* data)
{
    ++g_Fetches;
    return FETCH_RESOURCES_NOT_FOUND;
}

static FetchResourcesResult FetchSucceeds(const FetchResourcesParams* params, FetchResourcesData* data)
{
    ++g_Fetches;
    EXPECT_EQ(dmHashString64("anim"), params->m_Animation);
    data->m_AnimationData.m_Texture = (void*)0x99;
    data->m_AnimationData.m_StructSize = sizeof(AnimationData);
    data->m_Material = g_FetchedMaterial;
    return FETCH_RESOURCES_OK;
}

TEST_F(ParticleRender, FetchFailuresAreReportedOnce)
{
    // Lets the log spell out 'anim' from its hash, so it is switched on before the emitter and its
    // prototype are built.
    dmHashEnableReverseHash(true);
    AddEmitter();
    Emitter& e = Play({1.0f});
    g_Fetches = 0;
    {
        CapturedLog log;
        for (int i = 0; i < 3; ++i)
            Update(m_Context, DT, FetchFails);
        // The fetch is tried again at each update; only the message is held back after the first
        // failure.
        EXPECT_EQ(3, g_Fetches);
        EXPECT_EQ(1, log.Count("The animation 'anim' could not be found"));
        EXPECT_EQ(1, log.Count("The material could not be found"));
    }
    Update(m_Context, DT, FetchSucceeds);
    EXPECT_EQ((void*)0x99, e.m_RenderData.m_Texture);
    EXPECT_EQ(g_FetchedMaterial, e.m_RenderData.m_Material);
    // The new texture and material change the hash, and Update has already brought it up to date.
    EXPECT_FALSE(e.m_Flags & EMITTER_FLAG_REHASH);
    CapturedLog log;
    Update(m_Context, DT, FetchFails);
    // One message for the animation and one for the material.
    EXPECT_EQ(2, log.Count("could not be found")); // reported again after a success
    // A failed fetch also clears the texture that the earlier success had stored.
    EXPECT_EQ((void*)0, e.m_RenderData.m_Texture);
}

// Keeps one colour per line, so the size of the vector is the number of lines drawn.
static void CountLine(void* user, const Point3&, const Point3&, const Vector4& color)
{
    ((std::vector<Vector4>*)user)->push_back(color);
}

TEST_F(ParticleRender, DebugOutlines)
{
    struct Case { dmParticleDDF::EmitterType type; size_t lines; } cases[] = {
        {dmParticleDDF::EMITTER_TYPE_BOX, 12}, {dmParticleDDF::EMITTER_TYPE_CONE, 20},
        {dmParticleDDF::EMITTER_TYPE_SPHERE, 48}, {dmParticleDDF::EMITTER_TYPE_CIRCLE, 0}};
    for (const Case& c : cases)
    {
        EffectBuilder fx;
        EmitterDesc& e = fx.Emitter();
        e.m_DDF.m_Type = c.type;
        e.Property(0, 1.0f).Property(1, 2.0f).Property(2, 3.0f).Property(3, 4.0f);
        HPrototype prototype = fx.Prototype();
        // A new context for each case keeps the outlines of the other shapes out of the count,
        // since DebugRender is given a whole context.
        HContext context = CreateContext(1, 16);
        HInstance h = CreateInstance(context, prototype, 0);
        std::vector<Vector4> lines;
        DebugRender(context, &lines, CountLine);
        EXPECT_EQ(c.lines, lines.size()) << c.type;
        // The instance was never started, so it counts as sleeping, and z is the blue channel. A
        // circle draws nothing here, and reading the first entry of an empty vector would be
        // undefined.
        if (!lines.empty())
            EXPECT_FLOAT_EQ(1.0f, lines[0].getZ()); // sleeping: blue
        DestroyInstance(context, h);
        DestroyContext(context);
        DeletePrototype(prototype);
    }
}
