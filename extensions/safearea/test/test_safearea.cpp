// The game view pinned to the safe area of a 390 x 844 window with a notch
// and a home indicator, and its insets in pixels.
#include <gtest/gtest.h>

#include "safearea.h"
#include "uikit/layout.h"
#include "uikit/shell_standin.h"
#include "uikit/shell_uikit.h"

namespace
{
    class SafeAreaTest : public ::testing::Test
    {
    protected:
        void SetUpWindow(bool supported)
        {
            UIKitStandinParams params;
            UIKitStandinParamsInitialize(&params);
            params.m_ScreenWidth = 390;
            params.m_ScreenHeight = 844;
            // 47 points at the top and 34 at the bottom, with nothing at the sides.
            params.m_SafeArea = UIKitSafeAreaEvent{47, 0, 34, 0};
            params.m_SafeAreaSupported = supported;
            UIKitStandinSetParams(&params);
            m_Window = (new UIWindow())->InitWithWindowScene(0);
            m_Root = (new UIView())->InitWithFrame(m_Window->Bounds());
            m_Window->AddSubview(m_Root);
            // The superview holds the view from here on, so m_Root remains usable as long as the
            // window lives.
            m_Root->Release();
            m_View = (new UIView())->InitWithFrame(m_Window->Bounds());
            m_View->Layer()->SetContentsScale(3.0);
            m_Root->AddSubview(m_View);
            m_View->Release();
        }

        void TearDown() override
        {
            NSLayoutConstraint::DeactivateConstraints(m_Constraints);
            for (NSLayoutConstraint* c : m_Constraints)
                c->Release();
            m_Window->Release();
            UIKitStandinParams params;
            UIKitStandinParamsInitialize(&params);
            UIKitStandinSetParams(&params);
        }

        UIWindow* m_Window = 0;
        UIView* m_Root = 0;
        UIView* m_View = 0;
        std::vector<NSLayoutConstraint*> m_Constraints;
    };
}

TEST_F(SafeAreaTest, ViewFollowsTheGuideAndMarginsTakeTheColour)
{
    SetUpWindow(true);
    safeareans::Insets insets;
    ASSERT_EQ(safeareans::STATUS_OK, safeareans::GetInsets(m_View, &insets));
    // Points times the layer's scale of 3: 102 pixels at the bottom and 141 at the top.
    EXPECT_FLOAT_EQ(34 * 3, insets.m_Bottom);
    EXPECT_FLOAT_EQ(47 * 3, insets.m_Top);
    EXPECT_FLOAT_EQ(0, insets.m_Left);

    m_Constraints = safeareans::ResizeGameView(m_View, 0.25f, 0.5f, 1.0f);
    ASSERT_EQ(4u, m_Constraints.size());
    // Activated constraints change the frame only at the next layout pass, so it must run before
    // the frame is read.
    m_Window->LayoutIfNeeded();
    CGRect frame = m_View->Frame();
    EXPECT_DOUBLE_EQ(47, frame.origin.y);
    // 844 less both margins leaves 763 points.
    EXPECT_DOUBLE_EQ(844 - 47 - 34, frame.size.height);
    EXPECT_DOUBLE_EQ(390, frame.size.width);
    EXPECT_FALSE(m_View->TranslatesAutoresizingMaskIntoConstraints());
    UIColor colour = m_Root->BackgroundColor();
    EXPECT_DOUBLE_EQ(0.25, colour.red);
    EXPECT_DOUBLE_EQ(0.5, colour.green);
    EXPECT_DOUBLE_EQ(1.0, colour.blue);
    EXPECT_DOUBLE_EQ(1.0, colour.alpha);
    // Inside the safe area now: no insets left.
    ASSERT_EQ(safeareans::STATUS_OK, safeareans::GetInsets(m_View, &insets));
    EXPECT_FLOAT_EQ(0, insets.m_Top);
    EXPECT_FLOAT_EQ(0, insets.m_Bottom);
}

TEST_F(SafeAreaTest, WithoutSafeAreasNothingChanges)
{
    SetUpWindow(false);
    safeareans::Insets insets = {-1, -1, -1, -1};
    EXPECT_EQ(safeareans::STATUS_NOT_AVAILABLE, safeareans::GetInsets(m_View, &insets));
    EXPECT_EQ(safeareans::STATUS_NOT_AVAILABLE, safeareans::GetInsets(0, &insets));
    EXPECT_TRUE(safeareans::ResizeGameView(m_View, 1, 1, 1).empty());
    // ResizeGameView returned before touching the view, so its autoresizing setting is still on.
    EXPECT_TRUE(m_View->TranslatesAutoresizingMaskIntoConstraints());
    EXPECT_TRUE(safeareans::ResizeGameView(0, 1, 1, 1).empty());
}
