/*
 * Checks how a tree of nodes becomes a sorted list of draw entries with transforms, opacities and
 * stencil scopes. The tests build nodes, call CapturedRender::Render and then read the captured
 * arrays. These arrays run in parallel, so one index from IndexOf serves them all, and for a
 * clipper it is the index of the stencil write that comes before the visible entry. A new Render
 * replaces the earlier capture, so an index has to be looked up again after every pass.
 */
#include "gui_fixture.h"

class GuiRenderTest : public GuiTest
{
protected:
    // Makes a 10 by 10 stencil clipper. A parent of 0 leaves it at the top level. Children
    // attached in this way keep their given position, which then counts relative to the parent.
    dmGui::HNode Clipper(dmGui::HNode parent, bool inverted)
    {
        dmGui::HNode n = Box(0, 0, 10, 10);
        dmGui::SetNodeClippingMode(m_Scene, n, dmGui::CLIPPING_MODE_STENCIL);
        dmGui::SetNodeClippingInverted(m_Scene, n, inverted);
        if (parent)
            dmGui::SetNodeParent(m_Scene, n, parent, false);
        return n;
    }

    // Gives the low 16 bits of the render key, the place in the draw order. The layer sits higher
    // in the key, from bit 24.
    uint32_t Order(int i) const { return (uint32_t)(m_Render.m_Entries[i].m_RenderKey & 0xFFFF); }

    CapturedRender m_Render;
};

TEST_F(GuiRenderTest, LayersSortBeforeTreeOrder)
{
    dmGui::AddLayer(m_Scene, "a");
    dmGui::AddLayer(m_Scene, "b");
    // Created before a, so tree order alone would draw b first; only the layers can put a in
    // front.
    dmGui::HNode b = Box(0, 0, 1, 1);
    dmGui::HNode a = Box(0, 0, 1, 1);
    dmGui::SetNodeLayer(m_Scene, b, "b");
    dmGui::SetNodeLayer(m_Scene, a, "a");
    dmGui::HNode child = Box(0, 0, 1, 1);
    dmGui::SetNodeParent(m_Scene, child, b, false);
    m_Render.Render(m_Scene);
    ASSERT_EQ(3u, m_Render.m_Entries.size());
    EXPECT_EQ(a, m_Render.m_Entries[0].m_Node);
    EXPECT_EQ(b, m_Render.m_Entries[1].m_Node);
    EXPECT_EQ(child, m_Render.m_Entries[2].m_Node);
    // The child never gets a layer of its own. Layer "b", added second, appears as 2 in the key.
    EXPECT_EQ(2u, (uint32_t)(m_Render.m_Entries[2].m_RenderKey >> 24)) << "the child draws with its parent's layer";
}

TEST_F(GuiRenderTest, ClipperWithTwoChildren)
{
    Box(0, 0, 1, 1);
    dmGui::HNode clipper = Clipper(0, false);
    dmGui::HNode c1 = Box(0, 0, 1, 1), c2 = Box(0, 0, 1, 1);
    dmGui::SetNodeParent(m_Scene, c1, clipper, false);
    dmGui::SetNodeParent(m_Scene, c2, clipper, false);
    m_Render.Render(m_Scene);
    // The clipper takes two entries, so the total is 1 box + 2 + 2 children = 5.
    ASSERT_EQ(5u, m_Render.m_Entries.size());
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ((uint32_t)i, Order(i));
    EXPECT_EQ(clipper, m_Render.m_Entries[1].m_Node);
    EXPECT_EQ(clipper, m_Render.m_Entries[2].m_Node);
    EXPECT_EQ(c1, m_Render.m_Entries[3].m_Node);
    EXPECT_EQ(c2, m_Render.m_Entries[4].m_Node);
    EXPECT_TRUE(m_Render.m_HasScope[1]);
    EXPECT_EQ(0xFF, m_Render.m_Scopes[1].m_WriteMask) << "the stencil write";
    // The stencil write must leave no colour on the screen, so its colour mask is 0. The visible
    // clipper follows as a separate entry.
    EXPECT_EQ(0, m_Render.m_Scopes[1].m_ColorMask);
    EXPECT_FALSE(m_Render.m_HasScope[2]) << "the visible clipper uses its parent's scope: none at the top";
    EXPECT_TRUE(m_Render.m_HasScope[3]);
    // The children compare with the 1 that the clipper wrote. A write mask of 0 keeps them from
    // changing the stencil, and 0xF lets all four colour channels through.
    EXPECT_EQ(1, m_Render.m_Scopes[3].m_RefVal);
    EXPECT_EQ(0, m_Render.m_Scopes[3].m_WriteMask);
    EXPECT_EQ(0xF, m_Render.m_Scopes[3].m_ColorMask);
}

TEST_F(GuiRenderTest, SiblingClippersShareABitField)
{
    dmGui::HNode clippers[3];
    for (int i = 0; i < 3; ++i)
        clippers[i] = Clipper(0, false);
    // Placed under the second sibling, so that the parent's reference value is 2 and can be told
    // apart from the nested level's own bit.
    dmGui::HNode nested = Clipper(clippers[1], false);
    dmGui::HNode leaf = Box(0, 0, 1, 1);
    dmGui::SetNodeParent(m_Scene, leaf, nested, false);
    m_Render.Render(m_Scene);
    for (int i = 0; i < 3; ++i)
    {
        int at = m_Render.IndexOf(clippers[i]);
        ASSERT_GE(at, 0);
        // Siblings are told apart by number, not by a bit each: the values 1 to 3 fit in two bits,
        // which leaves bit 2 as the first free one for the nested level.
        EXPECT_EQ(i + 1, m_Render.m_Scopes[at].m_RefVal);
    }
    const dmGui::StencilScope& leaf_scope = m_Render.m_Scopes[m_Render.IndexOf(leaf)];
    EXPECT_EQ(0b111, leaf_scope.m_TestMask) << "test mask of the nested level: its bit (offset 2) and the parents' 0b11";
    // Bit 2 for the nested clipper plus 2 for its parent: 4 + 2 = 6, tested under the mask 7.
    EXPECT_EQ((1 << 2) | 2, leaf_scope.m_RefVal);
}

TEST_F(GuiRenderTest, NinthInvertedClipperHasNoBitLeft)
{
    CapturedLog log;
    dmGui::HNode clippers[9];
    for (int i = 0; i < 9; ++i)
        clippers[i] = Clipper(0, true);
    m_Render.Render(m_Scene);
    // Inverted clippers use up a whole bit each and start at the top: the first gets 0x80, the
    // eighth 0x80 >> 7 = 0x01. The ninth finds the 8 bits taken and gets 0.
    EXPECT_EQ(0x80, m_Render.m_Scopes[m_Render.IndexOf(clippers[0])].m_RefVal);
    EXPECT_EQ(0x01, m_Render.m_Scopes[m_Render.IndexOf(clippers[7])].m_RefVal);
    EXPECT_EQ(0, m_Render.m_Scopes[m_Render.IndexOf(clippers[8])].m_RefVal);
    // The second pass exceeds the stencil again, yet the warning must stay at one and not come
    // back every frame.
    m_Render.Render(m_Scene);
    EXPECT_EQ(1, log.Count("Stencil buffer exceeded for inverted clipping node, clipping will not work as expected."));
}

TEST_F(GuiRenderTest, DroppedEntriesAndOpacity)
{
    dmGui::HNode hidden = Box(0, 0, 1, 1);
    dmGui::SetNodeVisible(m_Scene, hidden, false);
    dmGui::HNode transparent = Box(0, 0, 1, 1);
    dmGui::SetNodeAlpha(m_Scene, transparent, 0.0f);
    dmGui::HNode clipper = Clipper(0, false);
    dmGui::SetNodeAlpha(m_Scene, clipper, 0.0f);
    dmGui::HNode parent = Box(0, 0, 1, 1);
    dmGui::SetNodeAlpha(m_Scene, parent, 0.5f);
    dmGui::HNode child = Box(0, 0, 1, 1);
    dmGui::SetNodeParent(m_Scene, child, parent, false);
    dmGui::SetNodeInheritAlpha(m_Scene, child, true);
    dmGui::SetNodeAlpha(m_Scene, child, 0.5f);
    dmGui::HNode disabled = Box(0, 0, 1, 1);
    dmGui::SetNodeEnabled(m_Scene, disabled, false);
    m_Render.Render(m_Scene);
    EXPECT_EQ(-1, m_Render.IndexOf(hidden));
    EXPECT_EQ(-1, m_Render.IndexOf(transparent));
    EXPECT_EQ(-1, m_Render.IndexOf(disabled));
    EXPECT_NE(-1, m_Render.IndexOf(clipper)) << "a clipper of alpha 0 still writes the stencil";
    // Inherited alpha multiplies: 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(0.25f, m_Render.m_Opacities[m_Render.IndexOf(child)]);
    // Two entries for the clipper, one for the parent and one for the child.
    EXPECT_EQ(4u, m_Render.m_Entries.size());
}

TEST_F(GuiRenderTest, TransformsFollowMovedParents)
{
    dmGui::HNode parent = Box(100, 100, 10, 10);
    dmGui::HNode child = Box(10, 0, 20, 20);
    dmGui::SetNodeParent(m_Scene, child, parent, false);
    m_Render.Render(m_Scene);
    // Parent 100 plus own position 10, minus half the width of 20, gives 100. With the parent at
    // 200 the same sum gives 200.
    EXPECT_FLOAT_EQ(100.0f, m_Render.m_Transforms[m_Render.IndexOf(child)].getTranslation().getX());
    dmGui::SetNodePosition(m_Scene, parent, dmVMath::Point3(200, 100, 0));
    m_Render.Render(m_Scene);
    EXPECT_FLOAT_EQ(200.0f, m_Render.m_Transforms[m_Render.IndexOf(child)].getTranslation().getX());
    // The size is part of the transform: the first column carries the width.
    EXPECT_FLOAT_EQ(20.0f, m_Render.m_Transforms[m_Render.IndexOf(child)].getCol0().getX());
}

// Layers and clippers put the entries out of tree order: every entry keeps
// its own transform, opacity and scope through the sort.
TEST_F(GuiRenderTest, SortedEntriesKeepTheirTransforms)
{
    dmGui::AddLayer(m_Scene, "a");
    dmGui::AddLayer(m_Scene, "b");
    const char* layers[] = {"b", "a", "b", "a"};
    dmGui::HNode nodes[4];
    for (int i = 0; i < 4; ++i)
    {
        // Position and alpha differ per node, so an entry that picked up a neighbour's data in the
        // sort is noticed.
        nodes[i] = Box(100.0f * (i + 1), 0, 10, 10);
        dmGui::SetNodeLayer(m_Scene, nodes[i], layers[i]);
        dmGui::SetNodeAlpha(m_Scene, nodes[i], 0.1f * (i + 1));
    }
    dmGui::HNode clipper = Clipper(nodes[2], false);
    dmGui::HNode clipped = Box(5, 0, 2, 2);
    dmGui::SetNodeParent(m_Scene, clipped, clipper, false);
    m_Render.Render(m_Scene);
    // Four boxes, two entries for the clipper and one for the clipped box.
    ASSERT_EQ(7u, m_Render.m_Entries.size());
    // Nodes 1 and 3 are in layer "a" and come first, in tree order between themselves.
    EXPECT_EQ(nodes[1], m_Render.m_Entries[0].m_Node);
    EXPECT_EQ(nodes[3], m_Render.m_Entries[1].m_Node);
    for (int i = 0; i < 4; ++i)
    {
        int at = m_Render.IndexOf(nodes[i]);
        ASSERT_GE(at, 0);
        EXPECT_FLOAT_EQ(100.0f * (i + 1) - 5.0f, m_Render.m_Transforms[at].getTranslation().getX()) << i;
        EXPECT_FLOAT_EQ(0.1f * (i + 1), m_Render.m_Opacities[at]) << i;
        // The clipper hangs below nodes[2], so none of the four boxes is inside it.
        EXPECT_FALSE(m_Render.m_HasScope[at]) << i;
    }
    int at = m_Render.IndexOf(clipped);
    EXPECT_EQ(m_Render.IndexOf(clipper) + 2, at) << "the stencil write, the visible clipper, then its child";
    // nodes[2] at 300, the clipper at 0 in it, the box at 5, minus half its width of 2: 304.
    EXPECT_FLOAT_EQ(300.0f + 5.0f - 1.0f, m_Render.m_Transforms[at].getTranslation().getX());
    EXPECT_TRUE(m_Render.m_HasScope[at]);
}

// A scene that gains a stencil clipper clips from the next pass on, and one
// that loses it draws unclipped again.
TEST_F(GuiRenderTest, ClippersComeAndGo)
{
    dmGui::HNode parent = Box(0, 0, 10, 10);
    dmGui::HNode child = Box(0, 0, 1, 1);
    dmGui::SetNodeParent(m_Scene, child, parent, false);
    // A disabled clipper must not count: the first pass expects two entries and no scope on the
    // child.
    dmGui::HNode hidden_clipper = Clipper(0, false);
    dmGui::SetNodeEnabled(m_Scene, hidden_clipper, false);
    m_Render.Render(m_Scene);
    ASSERT_EQ(2u, m_Render.m_Entries.size());
    EXPECT_FALSE(m_Render.m_HasScope[m_Render.IndexOf(child)]);

    dmGui::SetNodeClippingMode(m_Scene, parent, dmGui::CLIPPING_MODE_STENCIL);
    m_Render.Render(m_Scene);
    // The parent now draws twice, as stencil write and as visible box, so 2 entries become 3.
    ASSERT_EQ(3u, m_Render.m_Entries.size());
    EXPECT_TRUE(m_Render.m_HasScope[m_Render.IndexOf(child)]);
    EXPECT_EQ(1, m_Render.m_Scopes[m_Render.IndexOf(child)].m_RefVal);

    dmGui::SetNodeClippingMode(m_Scene, parent, dmGui::CLIPPING_MODE_NONE);
    m_Render.Render(m_Scene);
    ASSERT_EQ(2u, m_Render.m_Entries.size());
    EXPECT_FALSE(m_Render.m_HasScope[m_Render.IndexOf(child)]) << "no clipper left: the child's old clipper is forgotten";

    dmGui::SetNodeEnabled(m_Scene, hidden_clipper, true);
    dmGui::HNode clipped = Box(0, 0, 1, 1);
    dmGui::SetNodeParent(m_Scene, clipped, hidden_clipper, false);
    m_Render.Render(m_Scene);
    // Enabling another clipper brings stencil clipping back to the scene, but the child's own
    // parent no longer clips, so it must stay without a scope.
    EXPECT_FALSE(m_Render.m_HasScope[m_Render.IndexOf(child)]);
    EXPECT_TRUE(m_Render.m_HasScope[m_Render.IndexOf(clipped)]) << "a clipper enabled again clips";
}
