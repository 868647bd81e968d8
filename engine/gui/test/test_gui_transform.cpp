/*
 * Checks where gui nodes end up when the window differs from the 800 x 600 reference, and covers
 * box picking and layout switching too. The transform fixture enlarges the window to 1600 x 900,
 * which gives unequal scales of 2 across and 1.5 up, so a mix-up of the two axes shows in the
 * numbers. Tests create nodes with Box, change scene or node settings, then compare world
 * transforms, node properties or pick results with values worked out by hand. The layout test
 * instead reads what a callback stored in a static array.
 */
#include "gui_fixture.h"

// Reference 800 x 600 shown in a 1600 x 900 window.
class GuiTransformTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        dmGui::SetPhysicalResolution(m_Context, 1600, 900);
    }

    dmVMath::Vector3 WorldPosition(dmGui::HNode node)
    {
        return dmGui::GetNodeWorldTransform(m_Scene, node).getTranslation();
    }
};

TEST_F(GuiTransformTest, AdjustModes)
{
    struct Case { dmGui::AdjustMode mode; float sx, sy, dx, dy; };
    // Fit takes the smaller scale, 1.5, and centres the 1200 wide result with (1600 - 1200) / 2 =
    // 200. Zoom takes the larger, 2, so 1200 of height overflows 900 and the offset is (900 -
    // 1200) / 2 = -150. Stretch keeps both scales and needs no offset.
    const Case cases[] = {
        {dmGui::ADJUST_MODE_FIT, 1.5f, 1.5f, 200.0f, 0.0f},
        {dmGui::ADJUST_MODE_ZOOM, 2.0f, 2.0f, 0.0f, -150.0f},
        {dmGui::ADJUST_MODE_STRETCH, 2.0f, 1.5f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        dmGui::HNode n = Box(0, 0, 10, 10);
        dmGui::SetNodeAdjustMode(m_Scene, n, c.mode);
        dmVMath::Matrix4 m = dmGui::GetNodeWorldTransform(m_Scene, n);
        EXPECT_FLOAT_EQ(c.sx, m.getCol0().getX()) << c.mode;
        EXPECT_FLOAT_EQ(c.sy, m.getCol1().getY()) << c.mode;
        EXPECT_FLOAT_EQ(c.dx, m.getTranslation().getX()) << c.mode;
        EXPECT_FLOAT_EQ(c.dy, m.getTranslation().getY()) << c.mode;
    }
}

TEST_F(GuiTransformTest, AnchorsAndReferences)
{
    dmGui::HNode anchored = Box(100, 0, 10, 10);
    dmGui::SetNodeXAnchor(m_Scene, anchored, dmGui::XANCHOR_LEFT);
    dmGui::HNode free = Box(100, 0, 10, 10);
    // The left-anchored node skips the centring offset and uses the full x scale, 100 * 2 = 200.
    // The free node gets the fit result, 200 + 100 * 1.5 = 350.
    EXPECT_FLOAT_EQ(200.0f, WorldPosition(anchored).getX());
    EXPECT_FLOAT_EQ(350.0f, WorldPosition(free).getX());

    // A child under the root reference is not adjusted itself.
    dmGui::HNode child = Box(10, 0, 1, 1);
    dmGui::SetNodeParent(m_Scene, child, free, false);
    // The child's offset of 10 is scaled by its parent's 1.5 and adds 15 to the parent's 350.
    EXPECT_FLOAT_EQ(350.0f + 15.0f, WorldPosition(child).getX());

    dmGui::SetSceneAdjustReference(m_Scene, dmGui::ADJUST_REFERENCE_DISABLED);
    dmGui::SetNodePosition(m_Scene, free, dmVMath::Point3(100, 0, 0));
    EXPECT_FLOAT_EQ(100.0f, WorldPosition(free).getX());
}

TEST_F(GuiTransformTest, ParentReferenceAppliesTheAdjustScaleOnce)
{
    dmGui::SetSceneAdjustReference(m_Scene, dmGui::ADJUST_REFERENCE_LEGACY);
    dmGui::HNode parent = Box(0, 0, 10, 10);
    dmGui::SetNodeAdjustMode(m_Scene, parent, dmGui::ADJUST_MODE_ZOOM);
    dmGui::HNode child = Box(0, 0, 10, 10);
    dmGui::SetNodeAdjustMode(m_Scene, child, dmGui::ADJUST_MODE_ZOOM);
    dmGui::SetNodeParent(m_Scene, child, parent, false);
    dmVMath::Matrix4 m = dmGui::GetNodeWorldTransform(m_Scene, child);
    // Both nodes ask for zoom, so applying the scale at each level would give 2 * 2 = 4 here.
    EXPECT_FLOAT_EQ(2.0f, m.getCol0().getX());
    EXPECT_FLOAT_EQ(2.0f, m.getCol1().getY());
}

TEST_F(GuiTransformTest, PivotAndTextExtents)
{
    dmGui::SetPhysicalResolution(m_Context, 800, 600);
    dmGui::HNode n = Box(0, 0, 100, 50);
    dmGui::SetNodePivot(m_Scene, n, dmGui::PIVOT_NE);
    dmVMath::Matrix4 m;
    // With the pivot in the north-east corner, the box reaches 100 left and 50 down from its
    // position, which is where the reset origin must land. Including the size puts the width into
    // the first column.
    dmGui::CalculateNodeTransform(m_Scene, n, dmGui::CALCULATE_NODE_INCLUDE_SIZE | dmGui::CALCULATE_NODE_RESET_PIVOT, m);
    EXPECT_FLOAT_EQ(-100.0f, m.getTranslation().getX());
    EXPECT_FLOAT_EQ(-50.0f, m.getTranslation().getY());
    EXPECT_FLOAT_EQ(100.0f, m.getCol0().getX());

    dmGui::HNode text = dmGui::NewNode(m_Scene, dmVMath::Point3(0, 0, 0), dmVMath::Vector3(100, 50, 0), dmGui::NODE_TYPE_TEXT, 0);
    // The masks 6 and 7 differ in the lowest bit alone, and that bit decides whether the text's
    // 100 x 50 size enters the matrix.
    dmGui::CalculateNodeTransform(m_Scene, text, 6, m);
    EXPECT_FLOAT_EQ(1.0f, m.getCol0().getX()) << "rendering does not scale a text by its size";
    dmGui::CalculateNodeTransform(m_Scene, text, 7, m);
    EXPECT_FLOAT_EQ(100.0f, m.getCol0().getX()) << "picking does";
}

TEST_F(GuiTest, PickingABox)
{
    dmGui::HNode n = Box(400, 300, 100, 50);
    struct Case { float x, y; bool hit; };
    // The box is centred on 400, 300 and spans 350 to 450 by 275 to 325, so the points lie just
    // inside or just outside an edge.
    const Case cases[] = {{400, 300, true}, {449, 324, true}, {451, 300, false}, {400, 326, false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.hit, dmGui::PickNode(m_Scene, n, c.x, c.y)) << c.x << ", " << c.y;
    dmGui::SetPhysicalResolution(m_Context, 1600, 600);
    dmGui::SetSceneAdjustReference(m_Scene, dmGui::ADJUST_REFERENCE_DISABLED);
    dmGui::SetNodePosition(m_Scene, n, dmVMath::Point3(400, 150, 0));
    dmGui::SetPhysicalResolution(m_Context, 1600, 1200);
    // The 1600 x 1200 window is twice the default size, so input 200, 75 becomes 400, 150, the
    // node's position. Input 400, 150 becomes 800, 300 and misses.
    EXPECT_TRUE(dmGui::PickNode(m_Scene, n, 200, 75)) << "input arrives in the default space";
    EXPECT_FALSE(dmGui::PickNode(m_Scene, n, 400, 150));
}

TEST_F(GuiTransformTest, ScreenPositions)
{
    dmGui::HNode n = Box(0, 0, 10, 10);
    // The stored position is the inverse of the fit adjustment: (350 - 200) / 1.5 = 100 and 150 /
    // 1.5 = 100.
    dmGui::SetScreenPosition(m_Scene, n, dmVMath::Point3(350, 150, 0));
    dmVMath::Vector4 p = dmGui::GetNodeProperty(m_Scene, n, dmGui::PROPERTY_POSITION);
    EXPECT_FLOAT_EQ(100.0f, p.getX());
    EXPECT_FLOAT_EQ(100.0f, p.getY());
    EXPECT_FLOAT_EQ(350.0f, WorldPosition(n).getX());

    dmGui::HNode anchored = Box(0, 0, 10, 10);
    dmGui::SetNodeYAnchor(m_Scene, anchored, dmGui::YANCHOR_TOP);
    dmGui::SetScreenPosition(m_Scene, anchored, dmVMath::Point3(350, 150, 0));
    EXPECT_FLOAT_EQ(150.0f, WorldPosition(anchored).getY());

    // Reparenting with the scene transform kept leaves the node in place.
    dmGui::HNode parent = Box(50, 20, 10, 10);
    dmVMath::Vector3 before = WorldPosition(n);
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::SetNodeParent(m_Scene, n, parent, true));
    dmVMath::Vector3 after = WorldPosition(n);
    // A tolerance is used because the kept position is recomputed relative to the parent and picks
    // up float rounding.
    EXPECT_NEAR(before.getX(), after.getX(), 1e-3f);
    EXPECT_NEAR(before.getY(), after.getY(), 1e-3f);

    dmGui::SetSceneAdjustReference(m_Scene, dmGui::ADJUST_REFERENCE_DISABLED);
    dmGui::HNode root = Box(0, 0, 10, 10);
    dmGui::SetScreenPosition(m_Scene, root, dmVMath::Point3(350, 150, 0));
    // With adjustment disabled, a root node's screen position is stored unchanged.
    EXPECT_FLOAT_EQ(350.0f, dmGui::GetNodeProperty(m_Scene, root, dmGui::PROPERTY_POSITION).getX());
}

static const void* g_Applied[8];
static void RecordLayout(dmGui::HScene, dmGui::HNode node, const void* description)
{
    // The low three bits of the handle choose the slot, so nodes whose handles agree in those bits
    // overwrite each other.
    g_Applied[node & 7] = description;
}

TEST_F(GuiTest, Layouts)
{
    CapturedLog log;
    dmGui::HNode n = Box(0, 0, 1, 1);
    // Room for one layout besides the default, so the second AddLayout must fail and the count
    // stays at 2.
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::AllocateLayouts(m_Scene, 4, 1));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::AddLayout(m_Scene, "landscape"));
    EXPECT_EQ(dmGui::RESULT_OUT_OF_RESOURCES, dmGui::AddLayout(m_Scene, "portrait"));
    int default_desc = 0, landscape_desc = 0;
    // The descriptions are compared by address only, so plain ints serve. Index 0 is the default
    // layout and 1 is the added one.
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::SetNodeLayoutDesc(m_Scene, n, &default_desc, 0, 0));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::SetNodeLayoutDesc(m_Scene, n, &landscape_desc, 1, 1));
    dmGui::SetLayout(m_Scene, dmHashString64("landscape"), RecordLayout);
    EXPECT_EQ(&landscape_desc, g_Applied[n & 7]);
    // An unknown layout id logs a message and applies the default descriptions again.
    dmGui::SetLayout(m_Scene, dmHashString64("unknown"), RecordLayout);
    EXPECT_EQ(&default_desc, g_Applied[n & 7]);
    EXPECT_TRUE(log.Contains("Could not get index for layout"));
    EXPECT_EQ(2, dmGui::GetLayoutCount(m_Scene));
    dmGui::ClearLayouts(m_Scene);
    EXPECT_EQ(1, dmGui::GetLayoutCount(m_Scene));
    EXPECT_EQ(dmGui::DEFAULT_LAYOUT, dmGui::GetLayout(m_Scene));
}
