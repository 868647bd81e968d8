// The demo's HUD script in a scene: score, pulsing button, pie timer and
// clipped panel.

#include <fstream>
#include <sstream>

#include "gui_fixture.h"

// Runs the script found at the path VK_GUI_DEMO_HUD in the fixture's scene. InitScene is part of
// SetUp, so a test starts after the script's init.
class GuiDemoHud : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        std::ifstream file(VK_GUI_DEMO_HUD);
        std::stringstream source;
        source << file.rdbuf();
        // A path that can't be read leaves the string empty. The check stops here and prints the
        // path.
        ASSERT_FALSE(source.str().empty()) << VK_GUI_DEMO_HUD;
        ASSERT_EQ(dmGui::RESULT_OK, SetScript(source.str(), "/gui/hud.gui_script"));
        ASSERT_EQ(dmGui::RESULT_OK, dmGui::InitScene(m_Scene));
    }

    dmGui::HNode Node(const char* id) { return dmGui::GetNodeById(m_Scene, id); }

    void Post(const char* id)
    {
        dmMessage::Message message;
        // Zeroed so that m_UserData2 names no callback; a nonzero value there would keep the
        // message from on_message.
        memset(&message, 0, sizeof(message));
        message.m_Id = dmHashString64(id);
        ASSERT_EQ(dmGui::RESULT_OK, dmGui::DispatchMessage(m_Scene, &message));
    }
};

TEST_F(GuiDemoHud, RunsTheHud)
{
    dmGui::HNode score = Node("score"), button = Node("button"), timer = Node("timer"), panel = Node("panel");
    ASSERT_TRUE(score && button && timer && panel);
    EXPECT_STREQ("SCORE 0", dmGui::GetNodeText(m_Scene, score));

    // 24 frames of 1/60 s make 0.4 s.
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(dmGui::RESULT_OK, dmGui::UpdateScene(m_Scene, 1.0f / 60.0f));
    EXPECT_GT(dmGui::GetNodeProperty(m_Scene, button, dmGui::PROPERTY_SCALE).getX(), 1.0f) << "the button pulses";
    EXPECT_LT(dmGui::GetNodePieFillAngle(m_Scene, timer), 360.0f) << "the timer runs down";

    Post("add_score");
    EXPECT_STREQ("SCORE 1", dmGui::GetNodeText(m_Scene, score));

    dmGui::InputAction tap;
    tap.m_ActionId = dmHashString64("touch");
    tap.m_Flags = dmGui::INPUT_PRESSED | dmGui::INPUT_POSITION_VALID;
    tap.m_X = 700;
    tap.m_Y = 60;
    bool consumed = false;
    // The press adds 10 to the 1 from the message, hence 11.
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::DispatchInput(m_Scene, &tap, 1, &consumed));
    EXPECT_TRUE(consumed);
    EXPECT_STREQ("SCORE 11", dmGui::GetNodeText(m_Scene, score));

    // The panel clips its rows: a stencil write, then the rows inside it.
    CapturedRender render;
    render.Render(m_Scene);
    // A clipper is drawn twice, and IndexOf gives its first entry, the stencil write.
    int at = render.IndexOf(panel);
    ASSERT_GE(at, 0);
    EXPECT_EQ(0xFF, render.m_Scopes[at].m_WriteMask);
    dmGui::HNode row = Node("row1");
    int row_at = render.IndexOf(row);
    ASSERT_GT(row_at, at);
    EXPECT_TRUE(render.m_HasScope[row_at]);
    // The row tests against the value that the panel wrote.
    EXPECT_EQ(render.m_Scopes[at].m_RefVal, render.m_Scopes[row_at].m_RefVal);

    // A whole round: the timer restarts from its callback.
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(dmGui::RESULT_OK, dmGui::UpdateScene(m_Scene, 1.0f));
    // The 31 s on top of the first 0.4 s pass the timer's end once. The pop of two removes the
    // field and the instance.
    lua_rawgeti(L, LUA_REGISTRYINDEX, InstanceReference());
    lua_getfield(L, -1, "rounds");
    EXPECT_EQ(1, lua_tointeger(L, -1));
    lua_pop(L, 2);
    EXPECT_GT(dmGui::GetNodePieFillAngle(m_Scene, timer), 0.0f);
    Post("reset");
    EXPECT_STREQ("SCORE 0", dmGui::GetNodeText(m_Scene, score));
}
