// The engine host's GUI context: created from the settings with the
// platform's safe area, and updated on every window resize.

#include "engine_test_util.h"
#include "uikit/shell_uikit.h"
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

// A GUI script's keyboard calls reach the platform's keyboard: the type and
// secure flag of each show, the hides (one by the auto-closing touch) and
// the reset; a keyboard shown without auto-close stays open on a touch.
// The script's steps are in content/game/keyboard.gui_script.
TEST_F(EngineGui, ScriptKeyboardCallsReachThePlatformKeyboard)
{
    std::string project = WriteProject("gui_keyboard", "[project]\ntitle = Gui keyboard\n"
                                       "[bootstrap]\nmain_collection = /game/keyboard.collectionc\n");
    UIKitStandinClearKeyboardCalls();
    // The keyboard's own edits (marked text committed) are no reset.
    UIKitEvent marked = Text(14, "ab"), unmark = Text(15, "");
    marked.m_Type = UIKIT_EVENT_MARKED_TEXT;
    unmark.m_Type = UIKIT_EVENT_UNMARK_TEXT;
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 18,
                           {Touch(8, UIKIT_TOUCH_BEGAN, 50, 50), Touch(9, UIKIT_TOUCH_ENDED, 50, 50),
                            Touch(12, UIKIT_TOUCH_BEGAN, 50, 50), Touch(13, UIKIT_TOUCH_ENDED, 50, 50), marked, unmark}));
    struct Expected
    {
        int32_t m_Kind;
        int32_t m_Type;
        uint8_t m_Secure;
        uint8_t m_OnTouch;
    };
    const Expected expected[] = {
        {UIKIT_KEYBOARD_SHOW, UIKeyboardTypeNumberPad, 0, 0},
        {UIKIT_KEYBOARD_RESET, 0, 0, 0},
        {UIKIT_KEYBOARD_HIDE, 0, 0, 0},
        {UIKIT_KEYBOARD_SHOW, UIKeyboardTypeDefault, 1, 0}, // password
        {UIKIT_KEYBOARD_HIDE, 0, 0, 1},                     // auto-closed by the touch
        {UIKIT_KEYBOARD_SHOW, UIKeyboardTypeEmailAddress, 0, 0},
    };
    const uint32_t count = sizeof(expected) / sizeof(expected[0]);
    ASSERT_EQ(count, UIKitStandinKeyboardCallCount());
    for (uint32_t i = 0; i < count; ++i)
    {
        UIKitKeyboardCall call;
        ASSERT_TRUE(UIKitStandinKeyboardCallAt(i, &call));
        EXPECT_EQ(expected[i].m_Kind, call.m_Kind) << "call " << i;
        EXPECT_EQ(expected[i].m_Type, call.m_KeyboardType) << "call " << i;
        EXPECT_EQ(expected[i].m_Secure, call.m_Secure) << "call " << i;
        EXPECT_EQ(expected[i].m_OnTouch, call.m_OnTouch) << "call " << i;
    }
}
