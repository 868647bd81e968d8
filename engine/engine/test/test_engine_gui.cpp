// The engine host's GUI context: created from the settings with the
// platform's safe area, and updated on every window resize.

#include "engine_test_util.h"
#include "gui/gui.h"

using namespace enginetest;

namespace
{
    struct EngineGui : public ::testing::Test
    {
        void SetUp() override { GetHooks() = Hooks(); }
        void TearDown() override { GetHooks() = Hooks(); }
    };
}

TEST_F(EngineGui, ContextFollowsSafeAreaAndResizes)
{
    std::string project = WriteProject("gui_safe_area", "[project]\ntitle = Gui test\n"
                                       "[bootstrap]\nmain_collection = /game/exit.collectionc\n"
                                       "[gui]\nsafe_area_mode = BOTH\n"
                                       // The view keeps the whole screen, so the insets reach the GUI.
                                       "[safearea]\nresize_game_view = 0\n");
    GetHooks().m_Configure = [](UIKitStandinParams* params) {
        params->m_SafeAreaSupported = 1;
        params->m_SafeArea.m_Top = 10;
        params->m_SafeArea.m_Left = 20;
        params->m_SafeArea.m_Bottom = 5;
        params->m_SafeArea.m_Right = 15;
    };
    bool checked = false;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* engine, uint32_t update) {
        if (update != 1)
            return;
        checked = true;
        dmGui::HContext context = (dmGui::HContext)engine->m_GuiContext;
        ASSERT_NE(nullptr, context);
        EXPECT_EQ(context, ContextRegistryGet(engine->m_ContextRegistry, "guic"));
        uint32_t w, h;
        float ox, oy;
        dmGui::GetSafeArea(context, &w, &h, &ox, &oy);
        // 960 x 640 pixels, insets in points at scale 2.
        EXPECT_EQ(960u - 40u - 30u, w);
        EXPECT_EQ(640u - 20u - 10u, h);
        EXPECT_EQ(40.0f, ox);
        EXPECT_EQ(10.0f, oy);

        dmEngine::OnWindowResize(engine, 480, 320);
        uint32_t pw, ph;
        dmGui::GetPhysicalResolution(context, pw, ph);
        EXPECT_EQ(480u, pw);
        EXPECT_EQ(320u, ph);
        dmGui::GetSafeArea(context, &w, &h, &ox, &oy);
        EXPECT_EQ(480u - 70u, w);
        EXPECT_EQ(320u - 30u, h);
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 2));
    EXPECT_TRUE(checked);
}
