// GUI scene update and render-entry pass against a plain loop composing
// the same matrices: boxes in groups of a root and seven children, half of
// them animated.

#include <benchmark/benchmark.h>

#include "dlib/hash.h"
#include "gui/gui.h"

namespace
{
    // Owns a script context, a GUI context made with it and a scene made in that context. All
    // nodes and animations are created here, before timing starts, so the benchmark loop only
    // updates and renders.
    struct GuiBench
    {
        dmScript::HContext m_ScriptContext;
        dmGui::HContext    m_Context;
        dmGui::HScene      m_Scene;

        explicit GuiBench(uint32_t count)
        {
            m_ScriptContext = dmScript::NewContext(dmScript::ContextParams());
            dmScript::Initialize(m_ScriptContext);
            dmGui::NewContextParams params;
            dmGui::SetDefaultNewContextParams(&params);
            params.m_ScriptContext = m_ScriptContext;
            // The physical size is 2 times the project width but 1.5 times its height. The smaller
            // factor is also the scale used in BM_PlainMatrixLoop.
            params.m_PhysicalWidth = 1600;
            params.m_PhysicalHeight = 900;
            params.m_DefaultProjectWidth = 800;
            params.m_DefaultProjectHeight = 600;
            m_Context = dmGui::NewContext(&params);
            dmGui::NewSceneParams scene_params;
            dmGui::SetDefaultNewSceneParams(&scene_params);
            // The loop below creates exactly this many nodes and half as many animations, so both
            // limits suffice.
            scene_params.m_MaxNodes = count;
            scene_params.m_MaxAnimations = count;
            m_Scene = dmGui::NewScene(m_Context, &scene_params);
            dmGui::HNode root = 0;
            dmEasing::Curve curve(dmEasing::TYPE_INOUTQUAD);
            for (uint32_t i = 0; i < count; ++i)
            {
                // Forty nodes to a row: node 45 is placed at (100, 1).
                dmGui::HNode n = dmGui::NewNode(m_Scene, dmVMath::Point3((float)(i % 40) * 20, (float)(i / 40), 0),
                                                dmVMath::Vector3(16, 16, 0), dmGui::NODE_TYPE_BOX, 0);
                // Nodes 0, 8, 16 and so on are roots, and the seven after each are its children.
                if (i % 8 == 0)
                    root = n;
                else
                    dmGui::SetNodeParent(m_Scene, n, root, false);
                // Even nodes are animated, which includes every root, so the children's world
                // transforms change too. The ping-pong loop keeps the animations running for any
                // number of iterations.
                if (i % 2 == 0)
                    dmGui::AnimateNodeHash(m_Scene, n, dmHashString64("position.x"), dmVMath::Vector4(400.0f), curve,
                                           dmGui::PLAYBACK_LOOP_PINGPONG, 2.0f, 0.0f, 0, 0, 0);
            }
        }

        // Reverse order of creation: DeleteContext still takes the script context, so that one is
        // finalized last.
        ~GuiBench()
        {
            dmGui::DeleteScene(m_Scene);
            dmGui::DeleteContext(m_Context, m_ScriptContext);
            dmScript::Finalize(m_ScriptContext);
            dmScript::DeleteContext(m_ScriptContext);
        }
    };

    // Draws nothing, so the benchmark measures the preparation of entries and transforms. It adds
    // to the total, so several calls in one pass would also be counted.
    void CountEntries(dmGui::HScene, const dmGui::RenderEntry*, const dmVMath::Matrix4* transforms, const float*,
                      const dmGui::StencilScope**, uint32_t count, void* context)
    {
        *(uint32_t*)context += count;
        benchmark::DoNotOptimize(transforms);
    }

    void BM_GuiUpdateAndRender(benchmark::State& state)
    {
        uint32_t count = (uint32_t)state.range(0);
        GuiBench bench(count);
        dmGui::RenderSceneParams params;
        params.m_RenderNodes = CountEntries;
        uint32_t entries = 0;
        for (auto _ : state)
        {
            dmGui::UpdateScene(bench.m_Scene, 1.0f / 60.0f);
            dmGui::RenderScene(bench.m_Scene, params, &entries);
        }
        // This flag multiplies by the iterations itself, so only count is passed: 1000 nodes over
        // 100 iterations in 0.02 s give 200 ns per node.
        state.counters["s_per_node"] = benchmark::Counter((double)count, benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
    }

    // The same local and world matrices without the scene: T * R * S per
    // node, and parent * local for the children.
    void BM_PlainMatrixLoop(benchmark::State& state)
    {
        uint32_t count = (uint32_t)state.range(0);
        std::vector<dmVMath::Vector4> positions(count);
        std::vector<dmVMath::Matrix4> world(count);
        for (uint32_t i = 0; i < count; ++i)
            positions[i] = dmVMath::Vector4((float)(i % 40) * 20, (float)(i / 40), 0, 1);
        dmVMath::Quat rotation = dmVMath::Quat::identity();
        float t = 0.0f;
        for (auto _ : state)
        {
            t += 1.0f / 60.0f;
            for (uint32_t i = 0; i < count; ++i)
            {
                // Moves the same half of the nodes that GuiBench animates.
                if (i % 2 == 0)
                    positions[i].setX(positions[i].getX() + t * 0.001f);
                dmVMath::Matrix4 local = dmVMath::Matrix4(rotation, positions[i].getXYZ()) *
                                         dmVMath::Matrix4::scale(dmVMath::Vector3(1.5f, 1.5f, 1.0f));
                // Applies the box size to the x and y axes: 1.5 * 16 gives axes of length 24.
                local.setCol0(local.getCol0() * 16.0f);
                local.setCol1(local.getCol1() * 16.0f);
                // i - i % 8 is the group's root: for node 13 it is node 8. The root has the lowest
                // index in its group, so its matrix is already the one for this frame.
                world[i] = (i % 8 == 0) ? local : world[i - i % 8] * local;
            }
            // Keeps the compiler from dropping the matrices, which nothing else reads.
            benchmark::DoNotOptimize(world.data());
        }
        state.counters["s_per_node"] = benchmark::Counter((double)count, benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
    }
}

BENCHMARK(BM_GuiUpdateAndRender)->Arg(1000)->Arg(8000);
BENCHMARK(BM_PlainMatrixLoop)->Arg(1000)->Arg(8000);
