// Auto layout: frames of subviews from equality constraints against the
// parent, its safe-area guide and siblings; activation and deactivation;
// what a view with too few constraints keeps.

#include <gtest/gtest.h>

#include "uikit/layout.h"
#include "uikit/shell_standin.h"
#include "uikit/shell_uikit.h"

namespace
{
    // A 390 x 844 window with insets top 47, bottom 34, and a root view.
    class LayoutTest : public ::testing::Test
    {
    protected:
        // The window takes its size from the screen parameters, so they are set before it is
        // created. After AddSubview the window owns the root view, and m_Root is a borrowed
        // pointer.
        void SetUp() override
        {
            UIKitStandinParams params;
            UIKitStandinParamsInitialize(&params);
            params.m_ScreenWidth = 390;
            params.m_ScreenHeight = 844;
            params.m_SafeArea = UIKitSafeAreaEvent{47, 0, 34, 0};
            UIKitStandinSetParams(&params);
            m_Window = (new UIWindow())->InitWithWindowScene(0);
            m_Root = (new UIView())->InitWithFrame(m_Window->Bounds());
            m_Window->AddSubview(m_Root);
            m_Root->Release();
        }

        // Constraints are deactivated and released before the window frees the views they refer
        // to. A test may have deactivated some already, so this relies on that being harmless to
        // repeat. The default parameters go back last because they are shared by the whole
        // process.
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

        // Returns a pointer owned by the root view, valid until the window is released. Turning
        // off the mask translation leaves the frame to the constraints instead of having it pin
        // the view.
        UIView* Child(CGRect frame = CGRectZero)
        {
            UIView* view = (new UIView())->InitWithFrame(frame);
            view->SetTranslatesAutoresizingMaskIntoConstraints(false);
            m_Root->AddSubview(view);
            view->Release();
            return view;
        }

        // Takes over the constraints for release in TearDown, then lays out from the window down
        // so that frames can be checked at once.
        void Activate(std::vector<NSLayoutConstraint*> constraints)
        {
            NSLayoutConstraint::ActivateConstraints(constraints);
            m_Constraints.insert(m_Constraints.end(), constraints.begin(), constraints.end());
            m_Window->LayoutIfNeeded();
        }

        UIWindow*                        m_Window;
        UIView*                          m_Root;
        std::vector<NSLayoutConstraint*> m_Constraints;
    };

    // Takes a label because a failure is reported in this helper and would not show which view was
    // meant.
    void ExpectFrame(CGRect expected, CGRect actual, const char* what)
    {
        EXPECT_DOUBLE_EQ(expected.origin.x, actual.origin.x) << what;
        EXPECT_DOUBLE_EQ(expected.origin.y, actual.origin.y) << what;
        EXPECT_DOUBLE_EQ(expected.size.width, actual.size.width) << what;
        EXPECT_DOUBLE_EQ(expected.size.height, actual.size.height) << what;
    }
}

TEST_F(LayoutTest, SafeAreaGuideFollowsTheInsets)
{
    // The height is 844 - 47 - 34 = 763.
    ExpectFrame(CGRectMake(0, 47, 390, 763), m_Root->SafeAreaLayoutGuide()->LayoutFrame(), "guide");
}

TEST_F(LayoutTest, EdgesCentresAndConstantsGiveFrames)
{
    UIView* centred = Child();
    UIView* stretched = Child();
    UIView* below = Child();
    UILayoutGuide* safe = m_Root->SafeAreaLayoutGuide();
    Activate({
        centred->WidthAnchor().ConstraintEqualToConstant(300),
        centred->HeightAnchor().ConstraintEqualToConstant(250),
        centred->CenterXAnchor().ConstraintEqualToAnchor(safe->CenterXAnchor()),
        centred->CenterYAnchor().ConstraintEqualToAnchor(safe->CenterYAnchor()),
        // edges against the parent and the guide, with an offset
        stretched->LeftAnchor().ConstraintEqualToAnchor(m_Root->LeftAnchor(), 10),
        stretched->RightAnchor().ConstraintEqualToAnchor(m_Root->RightAnchor(), -10),
        stretched->TopAnchor().ConstraintEqualToAnchor(m_Root->TopAnchor()),
        stretched->BottomAnchor().ConstraintEqualToAnchor(safe->TopAnchor()),
        // the sibling as the other side, written with the parent first
        below->HeightAnchor().ConstraintEqualToConstant(20),
        below->WidthAnchor().ConstraintEqualToAnchor(centred->WidthAnchor()),
        m_Root->LeftAnchor().ConstraintEqualToAnchor(below->LeftAnchor()),
        below->TopAnchor().ConstraintEqualToAnchor(centred->BottomAnchor(), 5),
    });
    // The guide's centre is at x 195 and y 47 + 763 / 2 = 428.5; taking off half the size gives
    // 195 - 150 = 45 and 428.5 - 125 = 303.5.
    ExpectFrame(CGRectMake(45, 303.5, 300, 250), centred->Frame(), "centred");
    // The right edge is 390 - 10 = 380, so the width is 370. The bottom edge is the guide's top,
    // 47.
    ExpectFrame(CGRectMake(10, 0, 370, 47), stretched->Frame(), "stretched");
    // The centred view ends at 303.5 + 250 = 553.5, and the offset of 5 gives 558.5. This view
    // depends on a sibling's solved frame, so both must be settled in one pass.
    ExpectFrame(CGRectMake(0, 558.5, 300, 20), below->Frame(), "below");
}

TEST_F(LayoutTest, DeactivatedConstraintsLetGoAndTooFewKeepTheFrame)
{
    UIView* view = Child(CGRectMake(7, 8, 100, 40));
    std::vector<NSLayoutConstraint*> top = {view->TopAnchor().ConstraintEqualToAnchor(m_Root->SafeAreaLayoutGuide()->TopAnchor()),
                                            view->RightAnchor().ConstraintEqualToAnchor(m_Root->RightAnchor())};
    // The count covers the whole process, so it is compared with its starting value and not with
    // fixed numbers.
    uint32_t before = UIKitActiveConstraintCount();
    // The right edge at 390 less the kept width of 100 gives x 290, and the guide's top gives y
    // 47.
    Activate(top);
    EXPECT_EQ(before + 2, UIKitActiveConstraintCount());
    // one value per axis: the frame's own size stays
    ExpectFrame(CGRectMake(290, 47, 100, 40), view->Frame(), "pinned top right");

    // The view keeps its last solved frame as the starting point for the next constraints; the
    // frame it was created with does not return.
    NSLayoutConstraint::DeactivateConstraints(top);
    EXPECT_EQ(before, UIKitActiveConstraintCount());
    Activate({view->WidthAnchor().ConstraintEqualToConstant(50),
              view->BottomAnchor().ConstraintEqualToAnchor(m_Root->SafeAreaLayoutGuide()->BottomAnchor())});
    // A width alone does not place the view, so x stays 290. The guide's bottom is 844 - 34 = 810,
    // less the kept height of 40 gives 770.
    ExpectFrame(CGRectMake(290, 770, 50, 40), view->Frame(), "size only horizontally, bottom vertically");

    // a contradiction keeps what was fixed first; mixed axes do nothing
    Activate({view->HeightAnchor().ConstraintEqualToConstant(10), view->HeightAnchor().ConstraintEqualToConstant(99),
              view->LeftAnchor().ConstraintEqualToAnchor(m_Root->TopAnchor())});
    // The bottom is still pinned at 810, so the first height of 10 moves the top to 800 and the
    // later 99 is ignored. Tying a left edge to a top edge has no effect, so x remains 290.
    ExpectFrame(CGRectMake(290, 800, 50, 10), view->Frame(), "first height wins");
}

TEST_F(LayoutTest, ViewsWithoutInteractionTakeNoTouches)
{
    UIView* cover = Child();
    Activate({cover->LeftAnchor().ConstraintEqualToAnchor(m_Root->LeftAnchor()),
              cover->RightAnchor().ConstraintEqualToAnchor(m_Root->RightAnchor()),
              cover->TopAnchor().ConstraintEqualToAnchor(m_Root->TopAnchor()),
              cover->HeightAnchor().ConstraintEqualToConstant(100)});
    // The cover spans the root's full width and its top 100 points, so (20, 20) lies in both views
    // and the subview wins.
    EXPECT_EQ(cover, m_Root->HitTest(CGPoint{20, 20}));
    cover->SetUserInteractionEnabled(false);
    // With interaction off the cover drops out of the search and the touch falls through to the
    // view behind it.
    EXPECT_EQ(m_Root, m_Root->HitTest(CGPoint{20, 20}));
    EXPECT_TRUE(CGAffineTransformIsIdentity(cover->Transform()));
}
