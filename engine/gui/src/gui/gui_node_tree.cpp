// GUI nodes: parents, children and the order of siblings. Main thread.

#include "gui/gui_private.h"

namespace dmGui
{
    // -- Hierarchy --

    Result SetNodeParent(HScene scene, HNode node, HNode parent, bool keep_scene_transform)
    {
        InternalNode* n = GetNode(scene, node);
        uint16_t parent_index = INVALID_INDEX;
        if (parent != 0)
        {
            InternalNode* p = GetNode(scene, parent);
            // Walks from the new parent up to its root; meeting n means it would become its own
            // ancestor. This also catches parent == node, and nothing has changed yet on return.
            for (uint16_t i = p->m_Index; i != INVALID_INDEX; i = scene->m_Nodes[i].m_ParentIndex)
            {
                if (i == n->m_Index)
                    return RESULT_INF_RECURSION;
            }
            parent_index = p->m_Index;
        }
        // Already there: the node keeps its place among its siblings.
        if (n->m_ParentIndex == parent_index)
            return RESULT_OK;
        if (keep_scene_transform)
        {
            dmVMath::Matrix4 world;
            // Taken while the node is still under its old parent. Only the translation is carried
            // over below; rotation and scale stay as they are.
            CalculateNodeTransform(scene, n, 0, world);
            // Linked first so that the conversion sees the new parent.
            Unlink(scene, n);
            LinkLast(scene, parent_index, n);
            dmVMath::Vector3 local = ScreenToLocalPosition(scene, node, world.getTranslation());
            n->m_Node.m_Properties[PROPERTY_POSITION] = dmVMath::Vector4(local, 1.0f);
            n->m_Node.m_State |= STATE_DIRTY;
            return RESULT_OK;
        }
        Unlink(scene, n);
        LinkLast(scene, parent_index, n);
        return RESULT_OK;
    }

    HNode GetNodeParent(HScene scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        return n->m_ParentIndex == INVALID_INDEX ? 0 : GetNodeHandle(&scene->m_Nodes[n->m_ParentIndex]);
    }

    // Skips siblings marked m_PendingDelete, which are still linked; gives 0 at the end of the
    // list.
    static HNode FirstLiveFrom(HScene scene, uint16_t index)
    {
        for (; index != INVALID_INDEX; index = scene->m_Nodes[index].m_NextIndex)
        {
            if (!scene->m_Nodes[index].m_PendingDelete)
                return GetNodeHandle(&scene->m_Nodes[index]);
        }
        return 0;
    }

    // Node 0 asks for the first root.
    HNode GetFirstChildNode(HScene scene, HNode node)
    {
        dmAssert(scene != 0 && "scene != 0");
        uint16_t head = node == 0 ? scene->m_RenderHead : GetNode(scene, node)->m_ChildHead;
        return FirstLiveFrom(scene, head);
    }

    HNode GetNextNode(HScene scene, HNode node)
    {
        return FirstLiveFrom(scene, GetNode(scene, node)->m_NextIndex);
    }

    // Puts node right after reference, under reference's parent, so the move can change the
    // parent. Reference 0 makes it the last root.
    void MoveNodeAbove(HScene scene, HNode node, HNode reference)
    {
        if (node == 0 || node == reference)
            return;
        InternalNode* n = GetNode(scene, node);
        Unlink(scene, n);
        if (reference == 0)
        {
            LinkLast(scene, INVALID_INDEX, n);
            return;
        }
        InternalNode* r = GetNode(scene, reference);
        LinkAfter(scene, r->m_ParentIndex, r->m_Index, n);
    }

    void MoveNodeBelow(HScene scene, HNode node, HNode reference)
    {
        if (node == 0 || node == reference)
            return;
        InternalNode* n = GetNode(scene, node);
        Unlink(scene, n);
        if (reference == 0)
        {
            LinkAfter(scene, INVALID_INDEX, INVALID_INDEX, n);
            return;
        }
        InternalNode* r = GetNode(scene, reference);
        // m_PrevIndex is read after Unlink: in the order A, n, r, the previous sibling of r was n
        // itself and is now A, so n goes between A and r. With no previous sibling it goes to the
        // front.
        LinkAfter(scene, r->m_ParentIndex, r->m_PrevIndex, n);
    }
}
