// Particle-effect nodes on the particle runtime.

#include "gui_fixture.h"
#include "particle_fixture.h"

// Replaces the fixture's scene with one that has a particle context and a single effect, "sparks",
// with two emitters. Most numbers in the tests follow from those two emitters and from the limit
// of two playing instances.
class GuiParticlefxTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The particle context and the instance limit are handed over when a scene is created, so
        // the scene from GuiTest::SetUp has to go and a new one is made once the parameters are
        // filled in.
        DeleteScene();
        m_Particles = dmParticle::CreateContext(8, 1024);
        for (const char* id : {"a", "b"})
        {
            EmitterDesc& e = m_Effect.Emitter(id);
            // Half a second of spawning plus half a second of particle life lets an effect end
            // after about one second. At 20 particles per second, one step of 0.05 s amounts to
            // one particle per emitter.
            e.m_DDF.m_Duration = 0.5f;
            e.Property(dmParticleDDF::EMITTER_KEY_SPAWN_RATE, 20.0f);
            e.Property(dmParticleDDF::EMITTER_KEY_PARTICLE_LIFE_TIME, 0.5f);
        }
        m_Prototype = m_Effect.Prototype();
        m_SceneParams.m_ParticlefxContext = m_Particles;
        // PlayRefusals depends on this limit: the third play must be the one that is refused.
        m_SceneParams.m_MaxParticlefxInstances = 2;
        m_Scene = dmGui::NewScene(m_Context, &m_SceneParams);
        ASSERT_EQ(dmGui::RESULT_OK, dmGui::AddParticlefx(m_Scene, "sparks", m_Prototype));
    }

    void TearDown() override
    {
        // The scene goes first because it may still hold playing instances, which use both the
        // prototype and the particle context.
        DeleteScene();
        dmParticle::DeletePrototype(m_Prototype);
        dmParticle::DestroyContext(m_Particles);
        GuiTest::TearDown();
    }

    dmGui::HNode Effect()
    {
        dmGui::HNode n = dmGui::NewNode(m_Scene, dmVMath::Point3(100, 100, 0), dmVMath::Vector3(1, 1, 0), dmGui::NODE_TYPE_PARTICLEFX, 0);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't
        // be used in a function that returns a node.
        EXPECT_EQ(dmGui::RESULT_OK, dmGui::SetNodeParticlefx(m_Scene, n, dmHashString64("sparks")));
        return n;
    }

    // Advances particles and scene until the effects sleep.
    void RunOut()
    {
        // The 100 steps cover 5 s, well over the one second an effect needs. The cap ends the loop
        // even if an effect never sleeps, and the caller's check of the count then fails.
        for (int i = 0; i < 100 && dmGui::GetParticlefxCount(m_Scene) > 0; ++i)
        {
            dmParticle::Update(m_Particles, 0.05f, 0);
            dmGui::UpdateScene(m_Scene, 0.05f);
        }
    }

    dmParticle::HContext   m_Particles;
    dmParticle::HPrototype m_Prototype;
    EffectBuilder          m_Effect;
};

TEST_F(GuiParticlefxTest, PlayRefusals)
{
    CapturedLog log;
    dmGui::HNode box = Box(0, 0, 1, 1);
    EXPECT_EQ(dmGui::RESULT_WRONG_TYPE, dmGui::PlayNodeParticlefx(m_Scene, box, 0));
    EXPECT_EQ(dmGui::RESULT_WRONG_TYPE, dmGui::SetNodeParticlefx(m_Scene, box, dmHashString64("sparks")));
    // The type is right but no effect has been set, so the refusal is a missing resource and not a
    // wrong type.
    dmGui::HNode empty = dmGui::NewNode(m_Scene, dmVMath::Point3(0, 0, 0), dmVMath::Vector3(1, 1, 0), dmGui::NODE_TYPE_PARTICLEFX, 0);
    EXPECT_EQ(dmGui::RESULT_RESOURCE_NOT_FOUND, dmGui::PlayNodeParticlefx(m_Scene, empty, 0));
    EXPECT_TRUE(log.Contains("Particle FX node does not have a particle fx set"));
    EXPECT_EQ(dmGui::RESULT_RESOURCE_NOT_FOUND, dmGui::SetNodeParticlefx(m_Scene, empty, dmHashString64("smoke")));

    dmGui::HNode n = Effect();
    // Stretch does not stop the play: the node ends up with Fit and the log gets a warning.
    dmGui::SetNodeAdjustMode(m_Scene, n, dmGui::ADJUST_MODE_STRETCH);
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::PlayNodeParticlefx(m_Scene, n, 0));
    EXPECT_EQ(dmGui::ADJUST_MODE_FIT, dmGui::GetNodeAdjustMode(m_Scene, n));
    EXPECT_TRUE(log.Contains("Adjust mode \"Stretch\" is not supported by particlefx nodes, falling back to \"Fit\" instead"));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::PlayNodeParticlefx(m_Scene, n, 0));
    // Instances are counted per play and not per node. The two plays above on the same node fill
    // both places, so a third has none left.
    EXPECT_EQ(dmGui::RESULT_OUT_OF_RESOURCES, dmGui::PlayNodeParticlefx(m_Scene, n, 0));
    EXPECT_TRUE(log.Contains("Particle FX gui component buffer is full (2), component disregarded. Increase 'gui.max_particlefx_count' as needed"));
}

TEST_F(GuiParticlefxTest, EmitterEntriesAndDeletionWithLiveParticles)
{
    dmGui::HNode before = Box(0, 0, 1, 1);
    dmGui::HNode n = Effect();
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::PlayNodeParticlefx(m_Scene, n, 0));
    // One step gives the emitters particles to draw before the render.
    dmParticle::Update(m_Particles, 0.05f, 0);
    CapturedRender render;
    render.Render(m_Scene);
    // One entry for the box and one for each of the two emitters: 1 + 2 = 3.
    ASSERT_EQ(3u, render.m_Entries.size());
    EXPECT_EQ(before, render.m_Entries[0].m_Node);
    EXPECT_EQ(n, render.m_Entries[1].m_Node);
    EXPECT_EQ(n, render.m_Entries[2].m_Node);
    EXPECT_NE(nullptr, render.m_Entries[1].m_RenderData);
    EXPECT_NE(render.m_Entries[1].m_RenderData, render.m_Entries[2].m_RenderData);
    // The low 16 bits of the key hold the draw order, so the emitters of one node follow each
    // other directly.
    EXPECT_EQ((render.m_Entries[1].m_RenderKey & 0xFFFF) + 1, render.m_Entries[2].m_RenderKey & 0xFFFF);

    uint32_t nodes = dmGui::GetNodeCount(m_Scene);
    // With particles alive the delete is only deferred: the handle stays valid and the node still
    // counts, but it is neither found by id nor drawn.
    dmGui::DeleteNode(m_Scene, n);
    EXPECT_TRUE(dmGui::IsNodeValid(m_Scene, n)) << "kept while its particles live";
    EXPECT_EQ(nodes, dmGui::GetNodeCount(m_Scene));
    // The comparison itself is the value checked against 0, so this expects the lookup to give
    // something other than the node.
    EXPECT_EQ(0u, dmGui::GetNodeById(m_Scene, dmGui::GetNodeId(m_Scene, n)) == n);
    render.Render(m_Scene);
    // Just the box is left; the emitters of a node waiting for deletion give no entries.
    EXPECT_EQ(1u, render.m_Entries.size());
    RunOut();
    EXPECT_EQ(0u, dmGui::GetParticlefxCount(m_Scene));
    EXPECT_FALSE(dmGui::IsNodeValid(m_Scene, n));
    // Once the last instance sleeps, the scene update frees the node, and the count drops by
    // exactly one.
    EXPECT_EQ(nodes - 1, dmGui::GetNodeCount(m_Scene));

    dmGui::HNode now = Effect();
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::PlayNodeParticlefx(m_Scene, now, 0));
    dmGui::SetNodePendingDelete(m_Scene, now);
    // Unlike the delete above, this does not wait for the particles: node and instance are gone
    // without a RunOut.
    dmGui::FinalScene(m_Scene);
    EXPECT_FALSE(dmGui::IsNodeValid(m_Scene, now)) << "finalising deletes with the particles at once";
    EXPECT_EQ(0u, dmGui::GetParticlefxCount(m_Scene));
}

// More entries than twice the node count: the render arrays grow during the
// pass and every entry keeps the node's transform.
TEST_F(GuiParticlefxTest, EntriesBeyondTwiceTheNodeCount)
{
    dmGui::HNode n = Effect();
    // Placed away from the origin so that an entry with a lost transform fails the position
    // checks.
    dmGui::SetNodePosition(m_Scene, n, dmVMath::Point3(40, 30, 0));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::PlayNodeParticlefx(m_Scene, n, 0));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::PlayNodeParticlefx(m_Scene, n, 0));
    dmParticle::Update(m_Particles, 0.05f, 0);
    CapturedRender render;
    render.Render(m_Scene);
    // Two plays of two emitters give 4 entries for a single node, above twice the node count,
    // which is 2.
    ASSERT_EQ(4u, render.m_Entries.size());
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(n, render.m_Entries[i].m_Node);
        EXPECT_EQ((uint32_t)i, (uint32_t)(render.m_Entries[i].m_RenderKey & 0xFFFF));
        // The centre pivot of the unit size.
        EXPECT_FLOAT_EQ(39.5f, render.m_Transforms[i].getTranslation().getX());
        EXPECT_FLOAT_EQ(29.5f, render.m_Transforms[i].getTranslation().getY());
    }
}

TEST_F(GuiParticlefxTest, ScriptFunctions)
{
    CapturedLog log;
    int refs = dmScript::GetLuaRefCount();
    // The calls that must fail run in pcall, so the chunk goes on and leaves each message in a
    // global. The callback stores tostring(node), because a plain nil would add nothing to the
    // table.
    ASSERT_TRUE(RunInScene(
        "states = {} nodes = {}\n"
        "fx = gui.new_particlefx_node(vmath.vector3(10, 10, 0), 'sparks')\n"
        "gui.play_particlefx(fx, function(self, node, emitter, state) states[#states + 1] = state nodes[#nodes + 1] = tostring(node) end)\n"
        "id = gui.get_particlefx(fx) == hash('sparks')\n"
        "box = gui.new_box_node(vmath.vector3(), vmath.vector3())\n"
        "ok_play, err_play = pcall(gui.play_particlefx, box, function() end)\n"
        "ok_set, err_set = pcall(gui.set_particlefx, fx, 'smoke')\n"
        "ok_new, err_new = pcall(gui.new_particlefx_node, vmath.vector3(), 'smoke')\n"
        "ok_get, err_get = pcall(gui.get_particlefx, box)\n"
        "gui.stop_particlefx(fx, {clear = true, foo = 1})\n"
        "gui.delete_node(fx)\n"));
    // Numbers pass lua_isstring and come back as text, which is why the last state is compared
    // with "0". Other values collapse to true or false. The string is copied before the pop, after
    // which Lua may free it.
    auto global = [&](const char* name) {
        lua_getglobal(L, name);
        std::string v = lua_isstring(L, -1) ? lua_tostring(L, -1) : (lua_toboolean(L, -1) ? "true" : "false");
        lua_pop(L, 1);
        return v;
    };
    EXPECT_EQ("true", global("id"));
    EXPECT_NE(std::string::npos, global("err_play").find("Could not play particlefx on non-particlefx node."));
    EXPECT_NE(std::string::npos, global("err_set").find("No particle system named: 'smoke'"));
    EXPECT_NE(std::string::npos, global("err_new").find("No particlefx resource 'smoke' found."));
    EXPECT_NE(std::string::npos, global("err_get").find("Can only get particle system on particlefx nodes!"));
    // An unknown option is logged and does not raise an error, so the chunk still reaches
    // delete_node.
    EXPECT_EQ(1, log.Count("Unknown option to gui.stop_particlefx() foo"));
    dmGui::UpdateScene(m_Scene, 0.0f);
    RunOut();
    ASSERT_TRUE(RunInScene("count = #states last = states[#states] last_node = nodes[#nodes]"));
    EXPECT_EQ("0", global("last")) << "the last report is all emitters asleep";
    EXPECT_EQ("nil", global("last_node")) << "the deleted node is reported as nil";
    // Compared with the count taken before the chunk, so a callback reference still held would
    // show up as a difference.
    EXPECT_EQ(refs, dmScript::GetLuaRefCount()) << "the callback went with the instance";
}
