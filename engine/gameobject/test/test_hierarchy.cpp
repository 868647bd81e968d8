/*
 * Checks how instances are linked into trees and how those links survive parenting, deletion and
 * undo. A collection keeps its tree as indices: each instance knows its parent, its first child
 * and its next sibling, and is also entered in a list for its depth. Every change of parent has to
 * keep these in step for the whole subtree, so most tests change the tree and then compare the
 * records with ExpectInvariants. Deletion is only marked at first and carried out by PostUpdate,
 * so the tests look at the tree on both sides of that call. The last tests cover input focus,
 * bones and taking back a new instance.
 */
#include "gameobject_test_util.h"

using namespace got;
using dmVMath::Point3;
using dmVMath::Quat;
using dmVMath::Vector3;

// Fixture with a fresh collection and a prototype without components, so that the instances carry
// nothing but their place in the tree and their transform.
class HierarchyTest : public GameObjectTest
{
protected:
    void SetUp() override
    {
        GameObjectTest::SetUp();
        MakeCollection();
        m_Empty = MakePrototype({});
    }

    // Every level entry names an instance of that depth at that position,
    // and every child's parent lists it.
    void ExpectInvariants()
    {
        // Goes through the tree from the level lists, so an instance missing from its list would
        // not be noticed here. Tests that care about removal check the list sizes themselves.
        for (uint32_t depth = 0; depth < MAX_HIERARCHICAL_DEPTH; ++depth)
        {
            const dmArray<uint32_t>& level = m_Collection->m_LevelIndices[depth];
            for (uint32_t i = 0; i < level.Size(); ++i)
            {
                Instance* instance = m_Collection->m_Instances[level[i]];
                ASSERT_TRUE(instance);
                EXPECT_EQ(depth, instance->m_Depth);
                // The instance stores its own slot in the level list. The two must agree whenever
                // entries move, or a later removal by slot would hit another instance.
                EXPECT_EQ(i, instance->m_LevelIndex);
                if (instance->m_Parent == INVALID_INSTANCE_INDEX)
                {
                    EXPECT_EQ(0u, depth);
                    continue;
                }
                Instance* parent = m_Collection->m_Instances[instance->m_Parent];
                EXPECT_EQ(parent->m_Depth + 1u, depth);
                bool listed = false;
                // Follows the sibling links from the first child until the invalid index, the same
                // walk that Children makes.
                for (uint32_t c = parent->m_FirstChildIndex; c != INVALID_INSTANCE_INDEX; c = m_Collection->m_Instances[c]->m_SiblingIndex)
                    listed |= c == instance->m_Index;
                EXPECT_TRUE(listed);
            }
        }
    }

    // Returns the children in link order, which the tests compare exactly.
    std::vector<Instance*> Children(Instance* parent)
    {
        std::vector<Instance*> children;
        for (uint32_t c = parent->m_FirstChildIndex; c != INVALID_INSTANCE_INDEX; c = m_Collection->m_Instances[c]->m_SiblingIndex)
            children.push_back(m_Collection->m_Instances[c]);
        return children;
    }

    // A chain of count instances, each the child of the previous one.
    std::vector<Instance*> Chain(uint32_t count)
    {
        // Element i ends up at depth i, so Chain(127) reaches from depth 0 to depth 126. The
        // checks inside use EXPECT because the ASSERT macros of googletest can only be used in
        // functions that return void.
        std::vector<Instance*> chain;
        for (uint32_t i = 0; i < count; ++i)
        {
            chain.push_back(Spawn(m_Empty));
            if (i > 0)
            {
                EXPECT_EQ(RESULT_OK, SetParent(m_Collection, chain[i], chain[i - 1]));
            }
        }
        return chain;
    }

    Prototype* m_Empty;
};

TEST_F(HierarchyTest, DepthLimit)
{
    std::vector<Instance*> chain = Chain(127);
    ASSERT_EQ(126u, chain.back()->m_Depth);

    // Under depth 126: the child gets the deepest level, 127.
    Instance* deepest = Spawn(m_Empty);
    ASSERT_EQ(RESULT_OK, SetParent(m_Collection, deepest, chain.back()));
    EXPECT_EQ(127u, deepest->m_Depth);

    CapturedLog log;
    Instance* refused = Spawn(m_Empty);
    // The parent sits at 127, so its child would need depth 128. The refusal must come before any
    // link is changed: the instance stays a root without a parent.
    EXPECT_EQ(RESULT_MAXIMUM_HIERARCHICAL_DEPTH, SetParent(m_Collection, refused, deepest));
    EXPECT_EQ(1, log.Count("Unable to set parent to child. Parent at maximum depth 127"));
    EXPECT_EQ(0u, refused->m_Depth);
    EXPECT_EQ(INVALID_INSTANCE_INDEX, refused->m_Parent);
    ExpectInvariants();
}

TEST_F(HierarchyTest, SubtreeThatWouldPassTheDeepestLevelIsRefused)
{
    std::vector<Instance*> chain = Chain(127);
    // A root with one child: parenting it under depth 125 puts the child at
    // 127, under depth 126 the child would need depth 128.
    Instance* root = Spawn(m_Empty);
    Instance* leaf = Spawn(m_Empty);
    SetParent(m_Collection, leaf, root);

    // The root alone would fit at depth 127, so looking at the parent's depth is not enough. The
    // height of the subtree counts too: 126 + 2 gives 128 for the leaf.
    EXPECT_EQ(RESULT_MAXIMUM_HIERARCHICAL_DEPTH, SetParent(m_Collection, root, chain[126]));
    EXPECT_EQ(0u, root->m_Depth);
    EXPECT_EQ(1u, leaf->m_Depth);
    ExpectInvariants();

    // One level higher the same subtree fits exactly, with the root at 126 and the leaf at 127. It
    // also shows that the refusal left both instances usable.
    EXPECT_EQ(RESULT_OK, SetParent(m_Collection, root, chain[125]));
    EXPECT_EQ(127u, leaf->m_Depth);
    ExpectInvariants();
}

TEST_F(HierarchyTest, CyclesAreRefused)
{
    Instance* a = Spawn(m_Empty);
    Instance* b = Spawn(m_Empty);
    Instance* c = Spawn(m_Empty);
    ASSERT_EQ(RESULT_OK, SetParent(m_Collection, b, a));
    ASSERT_EQ(RESULT_OK, SetParent(m_Collection, c, b));

    CapturedLog log;
    // The chain is a, b, c. The three calls try the grandchild, the direct child and the instance
    // itself as the new parent, and each adds one line to the log.
    EXPECT_EQ(RESULT_INVALID_OPERATION, SetParent(m_Collection, a, c));
    EXPECT_EQ(RESULT_INVALID_OPERATION, SetParent(m_Collection, a, b));
    EXPECT_EQ(RESULT_INVALID_OPERATION, SetParent(m_Collection, a, a));
    EXPECT_EQ(3, log.Count("Unable to set parent to child. Child is present in tree above parent. Unsupported"));
    EXPECT_EQ(0u, a->m_Depth);
    EXPECT_EQ(2u, c->m_Depth);
    ExpectInvariants();
}

TEST_F(HierarchyTest, ParentingMovesSubtreesAndOrdersChildrenNewestFirst)
{
    Instance* a = Spawn(m_Empty);
    Instance* b = Spawn(m_Empty);
    Instance* c = Spawn(m_Empty);
    Instance* d = Spawn(m_Empty);
    SetParent(m_Collection, b, a);
    SetParent(m_Collection, c, a);
    SetParent(m_Collection, d, c);
    // A new child is put at the head of the list, so c, linked after b, comes first.
    EXPECT_EQ((std::vector<Instance*>{c, b}), Children(a));
    EXPECT_EQ(2u, d->m_Depth);

    // Moving a under a new root takes its subtree one level down.
    Instance* root = Spawn(m_Empty);
    SetParent(m_Collection, a, root);
    // a is now at depth 1, c at 2 and d at 3.
    EXPECT_EQ(3u, d->m_Depth);
    ExpectInvariants();

    // Detaching c makes it a root and takes d up.
    EXPECT_EQ(RESULT_OK, SetParent(m_Collection, c, 0));
    EXPECT_EQ(0u, c->m_Depth);
    EXPECT_EQ(1u, d->m_Depth);
    // c was the head of the list, so removing it has to move the first child link of a on to b.
    EXPECT_EQ((std::vector<Instance*>{b}), Children(a));
    ExpectInvariants();

    // Detaching a root changes nothing.
    m_Collection->m_DirtyTransforms = 0;
    EXPECT_EQ(RESULT_OK, SetParent(m_Collection, root, 0));
    // The flag was cleared just before the call, so it would be set here if detaching a root
    // counted as a change.
    EXPECT_FALSE(m_Collection->m_DirtyTransforms);
}

TEST_F(HierarchyTest, HandleFormChecksBothInstances)
{
    Instance* a = Spawn(m_Empty);
    Instance* b = Spawn(m_Empty);
    const HInstance ha = Handle(a), hb = Handle(b);
    EXPECT_EQ(RESULT_OK, SetParent(hb, ha));
    EXPECT_EQ(a, GetParent(m_Collection, b));
    // A parent handle of 0 means "no parent" and detaches the child; it is not treated as an
    // invalid handle.
    EXPECT_EQ(RESULT_OK, SetParent(hb, 0));
    EXPECT_EQ(0, GetParent(m_Collection, b));
    // Adding 1 << 32 changes the upper half of the handle and keeps the lower 32 bits. A handle
    // that agrees with a live one just in its lower half must be refused.
    EXPECT_EQ(RESULT_INVALID_HANDLE, SetParent(hb, ha + (1ull << 32)));
    EXPECT_EQ(RESULT_INVALID_HANDLE, SetParent(0x1234, ha));
}

TEST_F(HierarchyTest, DeletedInstanceHandsItsChildrenOneLevelUp)
{
    Instance* root = Spawn(m_Empty, "/root");
    Instance* middle = Spawn(m_Empty, "/middle");
    Instance* sibling = Spawn(m_Empty, "/sibling");
    Instance* c1 = Spawn(m_Empty, "/c1");
    Instance* c2 = Spawn(m_Empty, "/c2");
    Instance* grandchild = Spawn(m_Empty, "/grandchild");
    // With the newest child first, root lists middle and then sibling, and middle lists c2 and
    // then c1. The order expected after the deletion follows from this.
    SetParent(m_Collection, sibling, root);
    SetParent(m_Collection, middle, root);
    SetParent(m_Collection, c1, middle);
    SetParent(m_Collection, c2, middle);
    SetParent(m_Collection, grandchild, c1);
    // Gives c1 a position of its own, to show later that the new parent leaves the local position
    // as it was.
    SetPosition(m_Collection, c1, Point3(1.0f, 2.0f, 3.0f));

    Delete(m_Collection, middle, false);
    // Deferred: still alive and linked until the post-update.
    EXPECT_TRUE(IsValid(Handle(middle)));
    EXPECT_EQ(middle, GetParent(m_Collection, c1));
    // Cleared here so that the flag found after the post-update must come from the deletion: the
    // children keep their local positions but hang under another parent, so world transforms need
    // a new computation.
    m_Collection->m_DirtyTransforms = 0;
    PostUpdate(m_CollectionHandle);

    EXPECT_EQ(0, GetInstanceFromIdentifier(m_Collection, dmHashString64("/middle")));
    EXPECT_EQ(root, GetParent(m_Collection, c1));
    EXPECT_EQ(root, GetParent(m_Collection, c2));
    // Appended after the grandparent's own children.
    EXPECT_EQ((std::vector<Instance*>{sibling, c2, c1}), Children(root));
    EXPECT_EQ(1u, c1->m_Depth);
    // The whole subtree moves up, not just the direct children: grandchild goes from depth 3 to 2.
    EXPECT_EQ(2u, grandchild->m_Depth);
    EXPECT_EQ(1.0f, GetPosition(c1).getX());
    EXPECT_TRUE(m_Collection->m_DirtyTransforms);
    ExpectInvariants();

    // A deleted root's children become roots.
    Delete(m_Collection, root, false);
    PostUpdate(m_CollectionHandle);
    EXPECT_EQ(0u, c1->m_Depth);
    EXPECT_EQ(INVALID_INSTANCE_INDEX, c1->m_Parent);
    EXPECT_EQ(1u, grandchild->m_Depth);
    ExpectInvariants();
}

TEST_F(HierarchyTest, RecursiveDeleteTakesTheSubtree)
{
    Instance* root = Spawn(m_Empty, "/root");
    Instance* child = Spawn(m_Empty, "/child");
    Instance* grandchild = Spawn(m_Empty, "/grandchild");
    Instance* other = Spawn(m_Empty, "/other");
    SetParent(m_Collection, child, root);
    SetParent(m_Collection, grandchild, child);
    Delete(m_Collection, root, true);
    // Marking twice queues once.
    Delete(m_Collection, child, false);
    PostUpdate(m_CollectionHandle);
    EXPECT_TRUE(IsValid(Handle(other)));
    EXPECT_EQ(1u, m_Collection->m_LevelIndices[0].Size());
    EXPECT_EQ(0u, m_Collection->m_LevelIndices[1].Size());
    // One index is still held by other, so 1023 free ones mean that the three deleted instances
    // gave back theirs.
    EXPECT_EQ(1023u, m_Collection->m_InstanceIndices.Remaining());
    // The queue of instances to delete must be empty again, or the next post-update would start
    // from a dead entry.
    EXPECT_EQ(INVALID_INSTANCE_INDEX, m_Collection->m_InstancesToDeleteHead);
}

TEST_F(HierarchyTest, DeletedInstanceLeavesTheFocusStack)
{
    Instance* a = Spawn(m_Empty, "/a");
    Instance* b = Spawn(m_Empty, "/b");
    Instance* c = Spawn(m_Empty, "/c");
    AcquireInputFocus(m_Collection, a);
    AcquireInputFocus(m_Collection, b);
    AcquireInputFocus(m_Collection, c);
    // Takes the middle entry away, so the test also shows that a and c keep their order.
    Delete(m_Collection, b, false);
    PostUpdate(m_CollectionHandle);
    ASSERT_EQ(2u, m_Collection->m_InputFocusStack.Size());
    // The stack holds handles and not pointers, hence the comparison with Handle.
    EXPECT_EQ(Handle(a), m_Collection->m_InputFocusStack[0]);
    EXPECT_EQ(Handle(c), m_Collection->m_InputFocusStack[1]);
}

TEST_F(HierarchyTest, BoneTransformsWalkSiblingsAndChildren)
{
    // owner -> b0 (bone) -> b1 (bone), plus b2 (bone) and n (not a bone,
    // with a bone child that is never reached) as siblings of b0.
    Instance* owner = Spawn(m_Empty);
    Instance* b0 = Spawn(m_Empty);
    Instance* b1 = Spawn(m_Empty);
    Instance* b2 = Spawn(m_Empty);
    Instance* n = Spawn(m_Empty);
    Instance* hidden = Spawn(m_Empty);
    // Linked in reverse: since the newest child comes first, this order makes the sibling list b0,
    // b2, n, which the walk from b0 follows.
    SetParent(m_Collection, n, owner);
    SetParent(m_Collection, b2, owner);
    SetParent(m_Collection, b0, owner);
    SetParent(m_Collection, b1, b0);
    SetParent(m_Collection, hidden, n);
    for (Instance* bone : {b0, b1, b2, hidden})
        SetBone(Handle(bone), true);
    EXPECT_TRUE(IsBone(b0));
    EXPECT_FALSE(IsBone(n));
    EXPECT_TRUE(b0->m_Generated);

    dmTransform::Transform transforms[5];
    // Transform i has x = i + 1, so the x of a bone tells which entry of the array it received.
    for (uint32_t i = 0; i < 5; ++i)
        transforms[i] = dmTransform::Transform(Vector3((float)i + 1.0f, 0.0f, 0.0f), Quat::identity(), Vector3(1.0f));
    dmTransform::Transform component(Vector3(0.0f, 10.0f, 0.0f), Quat::identity(), Vector3(2.0f));

    m_Collection->m_DirtyTransforms = 0;
    // A count of 0 writes nothing and must not mark the transforms as changed.
    EXPECT_EQ(0u, SetBoneTransforms(Handle(b0), component, transforms, 0));
    EXPECT_FALSE(m_Collection->m_DirtyTransforms);

    // b0 (with the component transform), its child b1, then sibling b2.
    EXPECT_EQ(3u, SetBoneTransforms(Handle(b0), component, transforms, 5));
    EXPECT_TRUE(m_Collection->m_DirtyTransforms);
    // The first bone gets the component transform combined with entry 0: x is 0 + 2 * 1 = 2, y is
    // 10 and the scale is 2.
    EXPECT_EQ(2.0f, GetPosition(b0).getX());
    EXPECT_EQ(10.0f, GetPosition(b0).getY());
    EXPECT_EQ(2.0f, GetScale(b0).getX());
    // b1 takes entry 1 as it is. With the component transform applied again its x would be 4.
    EXPECT_EQ(2.0f, GetPosition(b1).getX());
    EXPECT_EQ(3.0f, GetPosition(b2).getX());
    // The walk does not enter n, because n is no bone, so the bone below it keeps its position.
    EXPECT_EQ(0.0f, GetPosition(hidden).getX());

    // A count that ends inside the walk stops there.
    EXPECT_EQ(2u, SetBoneTransforms(Handle(b0), component, transforms, 2));

    // Called on the owner, not on a bone. The bones are just marked, and without a post-update
    // their fields can still be read. hidden is spared although it is a bone, since its parent n
    // is not one.
    DeleteBones(Handle(owner));
    EXPECT_TRUE(b0->m_ToBeDeleted);
    EXPECT_TRUE(b1->m_ToBeDeleted);
    EXPECT_TRUE(b2->m_ToBeDeleted);
    EXPECT_FALSE(n->m_ToBeDeleted);
    EXPECT_FALSE(hidden->m_ToBeDeleted);
}

TEST_F(HierarchyTest, UndoNewInstanceUnlinksIt)
{
    Instance* parent = Spawn(m_Empty);
    // NewInstance is called directly, so the child can be taken back with UndoNewInstance instead
    // of going through the deferred deletion.
    Instance* child = NewInstance(m_Collection, m_Empty, "undo");
    SetParent(m_Collection, child, parent);
    // The index is kept because the child must not be read after the undo.
    const uint32_t index = child->m_Index;
    UndoNewInstance(m_Collection, child);
    EXPECT_EQ(0, m_Collection->m_Instances[index]);
    // The child was already linked, so the undo has to clean up three places: the instance slot,
    // the parent's child list and the list for depth 1.
    EXPECT_EQ(INVALID_INSTANCE_INDEX, parent->m_FirstChildIndex);
    EXPECT_EQ(0u, m_Collection->m_LevelIndices[1].Size());
    ExpectInvariants();
}
