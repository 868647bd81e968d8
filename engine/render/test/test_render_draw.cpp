// The render list drawn on Mesa, pixels read back: depth sorting in both
// directions, frustum culling through the visibility callback, per-object
// constant overrides, predicates and the draw-list capacity.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "render_test_util.h"

using namespace rendertest;
using namespace dmRender;

namespace
{
    float ScreenFraction(float clip) { return (clip + 1.0f) / 2.0f; }
}

// Two overlapping quads, red behind green: back to front draws red first
// (green covers it), front to back the other way round.
TEST(RenderDraw, SortOrderDecidesWhichQuadIsOnTop)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        const uint32_t red = f.AddQuad(f.NewMaterial({"tile"}, Vector4(1, 0, 0, 1)), 0.0f, 0.0f, 0.5f);
        const uint32_t green = f.AddQuad(f.NewMaterial({"tile"}, Vector4(0, 1, 0, 1)), 0.1f, 0.0f, -0.5f);

        const struct { SortOrder m_Order; uint32_t m_First; Pixel m_Top; } cases[] = {
            {SORT_BACK_TO_FRONT, red, Rgb(0, 255, 0)},
            {SORT_FRONT_TO_BACK, green, Rgb(255, 0, 0)},
            {(SortOrder)0, red, Rgb(0, 255, 0)}, // the recorder's default sorts like back to front
        };
        for (const auto& c : cases)
        {
            f.ClearWindow();
            f.SubmitAll();
            EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, c.m_Order));
            ASSERT_EQ(2u, f.m_Dispatched.size());
            EXPECT_EQ(c.m_First, f.m_Dispatched[0]) << c.m_Order;
            EXPECT_EQ(c.m_Top, f.PixelAt(ScreenFraction(0.05f), 0.5f)) << c.m_Order;
            ClearRenderObjects(f.m_Render);
        }
    });
}

// A frustum half the size of the window: the quad whose centre lies outside
// it is neither dispatched nor drawn, though it would be on screen; an
// identical frustum calls no visibility callback again.
TEST(RenderDraw, FrustumCulledObjectIsNotDrawn)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        HMaterial m = f.NewMaterial({"tile"}, Vector4(1, 1, 0, 1));
        const uint32_t inside = f.AddQuad(m, -0.2f, 0.0f, 0.0f, 0.2f);
        f.AddQuad(m, 0.7f, 0.0f, 0.0f, 0.2f);
        f.ClearWindow();
        f.SubmitAll(true);
        FrustumOptions frustum;
        frustum.m_Matrix = Matrix4::scale(Vector3(2.0f, 2.0f, 1.0f));
        frustum.m_NumPlanes = FRUSTUM_PLANES_SIDES;
        EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, &frustum, SORT_NONE));
        ASSERT_EQ(1u, f.m_Dispatched.size());
        EXPECT_EQ(inside, f.m_Dispatched[0]);
        EXPECT_EQ(Rgb(255, 255, 0), f.PixelAt(ScreenFraction(-0.2f), 0.5f));
        EXPECT_EQ(Rgb(0, 0, 0), f.PixelAt(ScreenFraction(0.7f), 0.5f));

        // Without a frustum both are drawn.
        f.m_Dispatched.clear();
        EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, SORT_NONE));
        EXPECT_EQ(2u, f.m_Dispatched.size());
        EXPECT_EQ(Rgb(255, 255, 0), f.PixelAt(ScreenFraction(0.7f), 0.5f));
        ClearRenderObjects(f.m_Render);
    });
}

// A named constant buffer on one object overrides the material's tint for
// that object only; a value of more vectors than the uniform holds is cut
// to the uniform's size (GL checks every call here).
TEST(RenderDraw, NamedConstantBufferOverridesOneObject)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        HMaterial m = f.NewMaterial({"tile"}, Vector4(1, 0, 0, 1));
        f.AddQuad(m, -0.5f, 0.0f, 0.0f, 0.4f);
        const uint32_t blue = f.AddQuad(m, 0.5f, 0.0f, 0.0f, 0.4f);
        HNamedConstantBuffer buffer = NewNamedConstantBuffer();
        const Vector4 tint[3] = {Vector4(0, 0, 1, 1), Vector4(1, 1, 1, 1), Vector4(1, 1, 1, 1)};
        SetNamedConstant(buffer, dmHashString64("tint"), tint, 3);
        f.m_Objects[blue].m_ConstantBuffer = buffer;

        f.ClearWindow();
        f.SubmitAll();
        EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, SORT_BACK_TO_FRONT));
        EXPECT_EQ(Rgb(255, 0, 0), f.PixelAt(ScreenFraction(-0.5f), 0.5f));
        EXPECT_EQ(Rgb(0, 0, 255), f.PixelAt(ScreenFraction(0.5f), 0.5f));
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        ClearRenderObjects(f.m_Render);
        DeleteNamedConstantBuffer(buffer);
    });
}

// Predicates select by material tags: all tags of the predicate must be on
// the material; a predicate without tags draws nothing.
TEST(RenderDraw, PredicateSelectsMaterialsByTags)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        const uint32_t tile = f.AddQuad(f.NewMaterial({"tile"}, Vector4(1, 0, 0, 1)), -0.5f, 0.0f, 0.0f, 0.4f);
        const uint32_t both = f.AddQuad(f.NewMaterial({"tile", "gui"}, Vector4(0, 1, 0, 1)), 0.5f, 0.0f, 0.0f, 0.4f);

        const struct { std::vector<const char*> m_Tags; std::vector<uint32_t> m_Drawn; } cases[] = {
            {{"tile"}, {tile, both}},
            {{"gui", "tile"}, {both}},
            {{"text"}, {}},
            {{}, {}},
        };
        for (const auto& c : cases)
        {
            HPredicate predicate = NewPredicate();
            for (const char* tag : c.m_Tags)
                AddPredicateTag(predicate, dmHashString64(tag));
            f.ClearWindow();
            f.SubmitAll();
            EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, predicate, 0, 0, SORT_NONE));
            const bool left = std::find(c.m_Drawn.begin(), c.m_Drawn.end(), tile) != c.m_Drawn.end();
            const bool right = std::find(c.m_Drawn.begin(), c.m_Drawn.end(), both) != c.m_Drawn.end();
            EXPECT_EQ(left ? Rgb(255, 0, 0) : Rgb(0, 0, 0), f.PixelAt(ScreenFraction(-0.5f), 0.5f)) << c.m_Tags.size();
            EXPECT_EQ(right ? Rgb(0, 255, 0) : Rgb(0, 0, 0), f.PixelAt(ScreenFraction(0.5f), 0.5f)) << c.m_Tags.size();
            ClearRenderObjects(f.m_Render);
            DeletePredicate(predicate);
        }
    });
}

// The draw list holds max render objects; the overflow warning is printed
// once for the life of the context.
TEST(RenderDraw, FullDrawListWarnsOnce)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window, 2);
        RenderObject objects[3];
        CapturedLog log;
        for (int frame = 0; frame < 2; ++frame)
        {
            EXPECT_EQ(RESULT_OK, AddToRender(f.m_Render, &objects[0]));
            EXPECT_EQ(RESULT_OK, AddToRender(f.m_Render, &objects[1]));
            EXPECT_EQ(RESULT_OUT_OF_RESOURCES, AddToRender(f.m_Render, &objects[2]));
            ClearRenderObjects(f.m_Render);
        }
        EXPECT_EQ(1, log.Count("Max number of draw calls reached (2), some objects will not be rendered."));
        EXPECT_EQ(RESULT_INVALID_CONTEXT, AddToRender(0, &objects[0]));
    });
}

// Sort keys and batches: the minor order outranks the major order, entries
// of dispatch 255 are neither batched nor drawn, SORT_NONE keeps submission
// order, and the 256th dispatch of a frame is refused.
TEST(RenderDraw, SortKeysBatchesAndDispatchLimit)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        HMaterial m = f.NewMaterial({"tile"}, Vector4(1, 1, 1, 1));
        for (int i = 0; i < 3; ++i)
            f.AddQuad(m, 0.0f, 0.0f, 0.0f, 0.1f);
        const struct { SortOrder m_Order; std::vector<uint32_t> m_Expected; } cases[] = {
            {SORT_BACK_TO_FRONT, {1, 0}},
            {SORT_NONE, {0, 1}},
        };
        for (const auto& c : cases)
        {
            f.m_Dispatched.clear();
            RenderListBegin(f.m_Render);
            const uint8_t dispatch = RenderListMakeDispatch(f.m_Render, Fixture::Dispatch, &f);
            RenderListEntry* entries = RenderListAlloc(f.m_Render, 3);
            for (uint32_t i = 0; i < 3; ++i)
            {
                entries[i].m_UserData = i;
                entries[i].m_TagListKey = GetMaterialTagListKey(m);
                entries[i].m_Dispatch = dispatch;
                entries[i].m_BatchKey = i;
            }
            entries[0].m_MinorOrder = 1;
            entries[0].m_MajorOrder = 0;
            entries[1].m_MinorOrder = 0;
            entries[1].m_MajorOrder = 2;
            entries[2].m_Dispatch = INVALID_DISPATCH;
            RenderListSubmit(f.m_Render, entries, entries + 3);
            EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, c.m_Order));
            EXPECT_EQ(c.m_Expected, f.m_Dispatched) << c.m_Order;
            ClearRenderObjects(f.m_Render);
        }

        RenderListBegin(f.m_Render);
        CapturedLog log;
        for (uint32_t i = 0; i < MAX_DISPATCH_COUNT; ++i)
            EXPECT_EQ(i, RenderListMakeDispatch(f.m_Render, Fixture::Dispatch, &f));
        EXPECT_EQ(INVALID_DISPATCH, RenderListMakeDispatch(f.m_Render, Fixture::Dispatch, &f));
        EXPECT_EQ(INVALID_DISPATCH, RenderListMakeDispatch(f.m_Render, Fixture::Dispatch, &f));
        EXPECT_EQ(2, log.Count("Exhausted number of render dispatches. Too many collections?"));
    });
}
