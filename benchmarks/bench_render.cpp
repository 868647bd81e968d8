// Render-list dispatch of 10,000 render objects with 8 materials (entries
// submitted, sorted, batched, dispatched into the draw list and drawn)
// beside the graphics layer issuing the same draws directly, on Mesa's
// headless GL ES in one run.

#include <benchmark/benchmark.h>

#include "render_test_util.h"

using namespace rendertest;

namespace
{
    // Both benchmarks index f.m_Objects up to this count, so Populate must have added that many
    // objects before either runs. Spread over 8 materials it gives 1,250 objects for each.
    const uint32_t OBJECT_COUNT = 10000;
    const uint32_t MATERIAL_COUNT = 8;

    // Benchmark functions receive only their State, so the fixture reaches them through this
    // pointer. It is set only while main's lambda runs the benchmarks, and both of them
    // dereference it at once.
    Fixture* g_Fixture = 0;

    void FinishGL()
    {
        // glFinish blocks until the GL has completed the queued commands, so an iteration's time
        // includes the drawing and not just the issuing of calls.
        glFinish();
    }

    // Every object a tiny quad; objects alternate between the materials so
    // that only sorting groups them.
    void Populate(Fixture& f)
    {
        std::vector<dmRender::HMaterial> materials;
        // The tint runs from green towards red with m, so the materials differ in their constants:
        // material 2 gets (0.25, 0.75, 0.5, 1). The divisor 8.0f repeats MATERIAL_COUNT and has to
        // change with it.
        for (uint32_t m = 0; m < MATERIAL_COUNT; ++m)
            materials.push_back(f.NewMaterial({"tile"}, Vector4(m / 8.0f, 1.0f - m / 8.0f, 0.5f, 1.0f)));
        // The quads fill a 100 by 100 grid, with i % 100 as the column and the integer i / 100 as
        // the row. Object 250 sits in column 50 of row 2, at x = 0 and y = -0.96, and takes
        // material 250 % 8 = 2. Both benchmarks rely on object i using material i %
        // MATERIAL_COUNT.
        for (uint32_t i = 0; i < OBJECT_COUNT; ++i)
            f.AddQuad(materials[i % MATERIAL_COUNT], (i % 100) / 50.0f - 1.0f, (i / 100) / 50.0f - 1.0f, 0.0f, 0.01f);
    }

    void BM_RenderListDispatch(benchmark::State& state)
    {
        Fixture& f = *g_Fixture;
        dmRender::HRenderContext render = f.m_Render;
        for (auto _ : state)
        {
            // Emptied on each pass, so the draws counter read after the loop reports one iteration
            // and not the sum of them all.
            f.m_Dispatched.clear();
            dmRender::RenderListBegin(render);
            // The dispatch handle is made after RenderListBegin in each iteration and stored in
            // all the entries below, which ties them to Fixture::Dispatch with f as its context.
            const uint8_t dispatch = dmRender::RenderListMakeDispatch(render, Fixture::Dispatch, &f);
            dmRender::RenderListEntry* entries = dmRender::RenderListAlloc(render, OBJECT_COUNT);
            for (uint32_t i = 0; i < OBJECT_COUNT; ++i)
            {
                entries[i].m_UserData = i;
                entries[i].m_TagListKey = dmRender::GetMaterialTagListKey(f.m_Objects[i].m_Material);
                // Objects with the same material share a batch key: 0, 8 and 16 all get key 0.
                // Neighbouring entries have different keys, so equal ones meet only after sorting.
                entries[i].m_BatchKey = i % MATERIAL_COUNT;
                entries[i].m_Dispatch = dispatch;
            }
            dmRender::RenderListSubmit(render, entries, entries + OBJECT_COUNT);
            dmRender::RenderListEnd(render);
            dmRender::DrawRenderList(render, 0, 0, 0, dmRender::SORT_BACK_TO_FRONT);
            // The draw list is emptied before the next iteration dispatches the same objects into
            // it again.
            dmRender::ClearRenderObjects(render);
            FinishGL();
        }
        state.counters["draws"] = benchmark::Counter((double)f.m_Dispatched.size());
        state.SetItemsProcessed(state.iterations() * OBJECT_COUNT);
    }

    // The same draws in the order the render list ends up with (grouped by
    // material), each with its constants and streams, straight through the
    // graphics layer.
    void BM_GraphicsDirect(benchmark::State& state)
    {
        Fixture& f = *g_Fixture;
        dmGraphics::HContext g = f.m_Graphics;
        // The names are hashed once, outside the timed loop, so the direct draws don't pay for
        // hashing.
        const HashValue64 view_proj = dmHashString64("view_proj"), world = dmHashString64("world"), tint = dmHashString64("tint");
        // For material 0 this yields 0, 8, 16 and so on, then 1, 9, 17 for material 1. It is built
        // before timing starts, so this side bears no sorting cost.
        std::vector<uint32_t> order;
        for (uint32_t m = 0; m < MATERIAL_COUNT; ++m)
            for (uint32_t i = m; i < OBJECT_COUNT; i += MATERIAL_COUNT)
                order.push_back(i);
        const Matrix4 identity = Matrix4::identity();
        for (auto _ : state)
        {
            dmRender::HMaterial previous = 0;
            for (uint32_t i : order)
            {
                const dmRender::RenderObject& ro = f.m_Objects[i];
                // Since the order is grouped, the program changes 8 times in a pass instead of
                // 10,000 times. Resetting previous for each iteration makes the first draw enable
                // its program again.
                if (ro.m_Material != previous)
                {
                    dmGraphics::EnableProgram(g, dmRender::GetMaterialProgram(ro.m_Material));
                    previous = ro.m_Material;
                }
                dmRender::HConstant tint_constant = 0;
                dmRender::GetMaterialProgramConstant(ro.m_Material, tint, &tint_constant);
                uint32_t count = 0;
                const Vector4* tint_values = dmRender::GetConstantValues(tint_constant, &count);
                // A matrix is passed as four consecutive Vector4 columns, hence the cast; the
                // count of 1 is in matrices.
                dmGraphics::SetConstantM4(g, (const Vector4*)&identity, 1, dmRender::GetMaterialConstantLocation(ro.m_Material, view_proj));
                dmGraphics::SetConstantM4(g, (const Vector4*)&ro.m_WorldTransform, 1, dmRender::GetMaterialConstantLocation(ro.m_Material, world));
                dmGraphics::SetConstantV4(g, tint_values, 1, dmRender::GetMaterialConstantLocation(ro.m_Material, tint));
                dmGraphics::EnableVertexBuffer(g, ro.m_VertexBuffers[0], 0);
                dmGraphics::EnableVertexDeclaration(g, ro.m_VertexDeclarations[0], 0, 0, dmRender::GetMaterialProgram(ro.m_Material));
                dmGraphics::Draw(g, ro.m_PrimitiveType, ro.m_VertexStart, ro.m_VertexCount, ro.m_InstanceCount);
                dmGraphics::DisableVertexBuffer(g, ro.m_VertexBuffers[0]);
                dmGraphics::DisableVertexDeclaration(g, ro.m_VertexDeclarations[0]);
            }
            FinishGL();
        }
        state.counters["draws"] = benchmark::Counter((double)order.size());
        state.SetItemsProcessed(state.iterations() * OBJECT_COUNT);
    }

    BENCHMARK(BM_RenderListDispatch)->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_GraphicsDirect)->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The fixture lives inside the lambda because it needs the window that RunInFrame supplies.
    // g_Fixture is cleared before the fixture is destroyed at the closing brace.
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // Without call verification, as a release engine runs.
        Fixture f(window, OBJECT_COUNT, 0, 0, 0);
        Populate(f);
        f.ClearWindow();
        g_Fixture = &f;
        benchmark::RunSpecifiedBenchmarks();
        g_Fixture = 0;
    });
    return 0;
}
