// GUI components of a packed scene drawn headless on Mesa: the nodes'
// pixels, how runs batch, layouts by display profile, settings limits,
// enabling and disabling, and hot reload of scenes and scripts.

#include "gui_scene.h"

#include <set>

#include "gamesys/gamesys_private.h"

using namespace guiscene;
using dmGameSystem::GuiComponent;
using dmGameSystem::GuiWorld;

namespace
{
    const Rgb BLACK = {0, 0, 0};
    const Rgb RED = {255, 0, 0};
    const Rgb GREEN = {0, 255, 0};
    const Rgb BLUE = {0, 0, 255};
    const Rgb WHITE = {255, 255, 255};

    void PostTo(GuiScene& scene, const char* message)
    {
        dmMessage::URL url;
        dmMessage::ResetURL(&url);
        url.m_Socket = dmGameObject::GetMessageSocket(scene.m_Collection);
        url.m_Path = dmHashString64("/hud");
        url.m_Fragment = dmHashString64("gui");
        ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(0, &url, dmHashString64(message), 0, 0, 0, 0, 0, 0));
    }
}

// The packed scene: a red box, a nine-slice box, a pie at 90 degrees, a
// text and a clipper whose child sticks out.
TEST(GuiRender, PackedSceneShowsItsNodes)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        GuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        scene.Step();
        scene.Step();

        // Red box 100 x 50 around (400, 300): red inside, clear one pixel outside.
        EXPECT_EQ(RED, scene.PixelAt(400, 300));
        EXPECT_EQ(RED, scene.PixelAt(350, 275));
        EXPECT_EQ(RED, scene.PixelAt(449, 324));
        EXPECT_EQ(BLACK, scene.PixelAt(349, 300));
        EXPECT_EQ(BLACK, scene.PixelAt(450, 300));
        EXPECT_EQ(BLACK, scene.PixelAt(400, 274));
        EXPECT_EQ(BLACK, scene.PixelAt(400, 325));

        // Nine-slice over the green image of the atlas.
        EXPECT_EQ(GREEN, scene.PixelAt(150, 100));
        EXPECT_EQ(GREEN, scene.PixelAt(102, 77));

        // A pie of 90 degrees lights only the quadrant above right of its centre.
        EXPECT_EQ(GREEN, scene.PixelAt(470, 620));
        EXPECT_EQ(BLACK, scene.PixelAt(430, 620));
        EXPECT_EQ(BLACK, scene.PixelAt(430, 580));
        EXPECT_EQ(BLACK, scene.PixelAt(470, 580));

        // "Hello" from its south-west pivot at (100, 450) inside its 200 x 60 box.
        uint32_t inside = 0, outside = 0;
        scene.CountLit(100, 450, 300, 510, 30, &inside, &outside);
        EXPECT_GT(inside, 100u);
        EXPECT_EQ(0u, outside);

        // The clipper (blue, 60 x 60 around (150, 750)) shows its white child only inside.
        EXPECT_EQ(WHITE, scene.PixelAt(150, 750));
        EXPECT_EQ(WHITE, scene.PixelAt(121, 750));
        EXPECT_EQ(BLUE, scene.PixelAt(150, 730));
        EXPECT_EQ(BLACK, scene.PixelAt(118, 750));
        EXPECT_EQ(BLACK, scene.PixelAt(200, 750));
    });
}

// How runs become render objects: shared state batches, a blend change
// splits; the nine-slice grid; one stencil clear per scene.
TEST(GuiRender, RunsGridAndStencilClear)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        {
            GuiScene scene(window);
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load("/gui/batch.collectionc"));
            GuiWorld* world = 0;
            GuiComponent* c = scene.Component("/hud", &world);
            scene.Step();
            ASSERT_EQ(1u, world->m_GuiRenderObjects.Size());
            EXPECT_EQ(12u, world->m_GuiRenderObjects[0].m_VertexCount);
            EXPECT_EQ(RED, scene.PixelAt(100, 100));
            EXPECT_EQ(RED, scene.PixelAt(150, 100));

            dmGui::SetNodeBlendMode(c->m_Scene, scene.Node("b"), dmGui::BLEND_MODE_ADD);
            scene.Step();
            ASSERT_EQ(2u, world->m_GuiRenderObjects.Size());
            EXPECT_EQ(6u, world->m_GuiRenderObjects[1].m_VertexCount);
            EXPECT_EQ(dmGraphics::BLEND_FACTOR_ONE, world->m_GuiRenderObjects[1].m_DestinationBlendFactor);
        }
        GuiScene scene(window);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        GuiWorld* world = 0;
        scene.Component("/hud", &world);
        scene.Step();
        const dmRender::RenderObject* nine = 0;
        uint32_t clears = 0, stencilled = 0;
        for (uint32_t i = 0; i < world->m_GuiRenderObjects.Size(); ++i)
        {
            const dmRender::RenderObject& ro = world->m_GuiRenderObjects[i];
            if (ro.m_VertexCount == 54)
                nine = &ro;
            if (ro.m_StencilTestParams.m_Front.m_Func == dmGraphics::COMPARE_FUNC_EQUAL)
                ++stencilled;
            clears += ro.m_StencilTestParams.m_ClearBuffer;
        }
        EXPECT_EQ(2u, stencilled);
        EXPECT_EQ(1u, clears);
        ASSERT_NE(nullptr, nine);
        // 100 x 50 around (150, 100) with borders of 10: columns at 0, 0.1, 0.9, 1 and rows at 0, 0.2, 0.8, 1.
        std::set<float> xs, ys;
        for (uint32_t v = 0; v < nine->m_VertexCount; ++v)
        {
            const dmGameSystem::GuiVertex& gv = world->m_ClientVertexBuffer[nine->m_VertexStart + v];
            xs.insert(gv.m_Position[0]);
            ys.insert(gv.m_Position[1]);
        }
        EXPECT_EQ((std::set<float>{100.0f, 110.0f, 190.0f, 200.0f}), xs);
        EXPECT_EQ((std::set<float>{75.0f, 85.0f, 115.0f, 125.0f}), ys);
    });
}

// Layouts follow the display profile of the window: a resize to the
// portrait profile tells the script, one that keeps it says nothing.
TEST(GuiLayouts, ResizeSwitchesProfileOnce)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        GuiScene scene(window, "", 1280, 720);
        scene.UseProfiles();
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load("/gui/layouts.collectionc"));
        GuiComponent* c = scene.Component();
        EXPECT_EQ(dmHashString64("Landscape"), dmGui::GetLayout(c->m_Scene));
        EXPECT_EQ(600.0f, dmGui::GetNodeProperty(c->m_Scene, scene.Node("box"), dmGui::PROPERTY_POSITION).getX());
        scene.Step();

        dmGui::SetPhysicalResolution(scene.m_Gui, 720, 1280);
        EXPECT_EQ(dmHashString64("Portrait"), dmGui::GetLayout(c->m_Scene));
        EXPECT_EQ(600.0f, dmGui::GetNodeProperty(c->m_Scene, scene.Node("box"), dmGui::PROPERTY_POSITION).getY());
        EXPECT_EQ("init;layout_changed Portrait Landscape;", scene.Log());

        dmGui::SetPhysicalResolution(scene.m_Gui, 700, 1300);
        EXPECT_EQ("init;layout_changed Portrait Landscape;", scene.Log());
    });
}
