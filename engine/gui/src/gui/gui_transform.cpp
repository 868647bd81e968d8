// Node transforms: adjust modes, pivots, extents and world transforms. Main thread.

#include <math.h>
#include <string.h>

#include "dlib/hash.h"
#include "gui/gui_private.h"

namespace dmGui
{
    // A zero reference gives 1, so no scaling, instead of a division by zero. 1600 over 800 gives
    // 2.
    static float Ratio(uint32_t adjusted, uint32_t reference)
    {
        return reference == 0 ? 1.0f : (float)adjusted / (float)reference;
    }

    // Turns the two axis ratios into a scale for the mode. With rx 2 and ry 1.5, fit gives 1.5 on
    // both axes, zoom gives 2 on both, and any other mode keeps 2 and 1.5, which stretches the
    // node.
    static dmVMath::Vector3 AdjustScale(AdjustMode mode, float rx, float ry)
    {
        switch (mode)
        {
            case ADJUST_MODE_FIT: { float s = fminf(rx, ry); return dmVMath::Vector3(s, s, 1.0f); }
            case ADJUST_MODE_ZOOM: { float s = fmaxf(rx, ry); return dmVMath::Vector3(s, s, 1.0f); }
            default: return dmVMath::Vector3(rx, ry, 1.0f);
        }
    }

    // The root-level adjustment of a scene for a node's adjust mode.
    struct RootAdjust
    {
        dmVMath::Vector3 m_Ratio;
        dmVMath::Vector3 m_Scale;
        float            m_OffsetX, m_OffsetY;  // centring offset D
    };

    // The offset centres the scaled scene in the adjusted area. For a scene of 800 x 600 in 1600 x
    // 900 with no safe area offset, fit scales by 1.5 and gives (1600 - 1200) / 2 = 200 in x and 0
    // in y.
    static RootAdjust ComputeRootAdjust(HScene scene, AdjustMode mode)
    {
        RootAdjust a;
        float rx = Ratio(scene->m_AdjustedWidth, scene->m_Width);
        float ry = Ratio(scene->m_AdjustedHeight, scene->m_Height);
        a.m_Ratio = dmVMath::Vector3(rx, ry, 1.0f);
        a.m_Scale = AdjustScale(mode, rx, ry);
        a.m_OffsetX = scene->m_SafeAreaOffsetX + ((float)scene->m_AdjustedWidth - a.m_Scale.getX() * scene->m_Width) * 0.5f;
        a.m_OffsetY = scene->m_SafeAreaOffsetY + ((float)scene->m_AdjustedHeight - a.m_Scale.getY() * scene->m_Height) * 0.5f;
        return a;
    }

    // A changed resolution counts as dirty without a walk over the nodes to set flags. With
    // adjustment disabled the resolution does not enter the local transform, so only the flag
    // matters.
    static bool NeedsLocalUpdate(HScene scene, const Node& n)
    {
        return HasFlag(n, STATE_DIRTY) || (scene->m_ResChanged && scene->m_AdjustReference != ADJUST_REFERENCE_DISABLED);
    }

    // The rotation of an unrotated node (the bits of the identity) is the
    // identity matrix itself.
    static dmVMath::Matrix3 RotationMatrix(const dmVMath::Quat& q)
    {
        static const float IDENTITY[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        float bits[4] = {q.getX(), q.getY(), q.getZ(), q.getW()};
        return memcmp(bits, IDENTITY, sizeof(bits)) == 0 ? dmVMath::Matrix3::identity() : dmVMath::Matrix3(q);
    }

    // Rebuilds m_LocalTransform and m_LocalAdjustScale from the node's properties, the scene's
    // adjusted size and, for a child in legacy mode, the parent's stored scale.
    // ScreenToLocalPosition inverts the position part, so the two have to be changed together.
    void UpdateLocalTransform(HScene scene, InternalNode* in)
    {
        Node& n = in->m_Node;
        dmVMath::Vector4& euler = n.m_Properties[PROPERTY_EULER];
        dmVMath::Vector4& prev = n.m_Properties[PROPERTY_PREV_EULER];
        // The quaternion is rebuilt only when the Euler angles differ from the last ones used, so
        // a rotation written straight to PROPERTY_ROTATION survives as long as they stay the same.
        if (euler.getX() != prev.getX() || euler.getY() != prev.getY() || euler.getZ() != prev.getZ())
        {
            prev = euler;
            n.m_Properties[PROPERTY_ROTATION] = dmVMath::Vector4(dmVMath::EulerToQuat(euler.getXYZ()));
        }
        n.m_LocalAdjustScale = dmVMath::Vector4(1.0f);
        const dmVMath::Vector4& P = n.m_Properties[PROPERTY_POSITION];
        const dmVMath::Vector4& S = n.m_Properties[PROPERTY_SCALE];
        dmVMath::Quat Q(n.m_Properties[PROPERTY_ROTATION]);

        AdjustReference ref = scene->m_AdjustReference;
        InternalNode* parent = NodeAt(scene, in->m_ParentIndex);
        float x = P.getX(), y = P.getY();
        float sx = 1.0f, sy = 1.0f;
        float rx = 1.0f, ry = 1.0f;
        // Disabled adjusts no node, the parent reference only nodes without a parent, and legacy
        // all nodes. A legacy child is also relative: it starts from its parent's scale and not
        // from the scene's.
        bool adjusted = !(ref == ADJUST_REFERENCE_DISABLED || (ref == ADJUST_REFERENCE_PARENT && parent));
        bool relative = ref == ADJUST_REFERENCE_LEGACY && parent;
        if (adjusted)
        {
            AdjustMode mode = (AdjustMode)GetState(n, STATE_ADJUST_MASK, STATE_ADJUST_SHIFT);
            float dx = 0.0f, dy = 0.0f;
            if (relative)
            {
                rx = parent->m_Node.m_LocalAdjustScale.getX();
                ry = parent->m_Node.m_LocalAdjustScale.getY();
                dmVMath::Vector3 s = AdjustScale(mode, rx, ry);
                sx = s.getX();
                sy = s.getY();
            }
            else
            {
                RootAdjust a = ComputeRootAdjust(scene, mode);
                rx = a.m_Ratio.getX();
                ry = a.m_Ratio.getY();
                sx = a.m_Scale.getX();
                sy = a.m_Scale.getY();
                dx = a.m_OffsetX;
                dy = a.m_OffsetY;
            }
            n.m_LocalAdjustScale.setX(sx);
            n.m_LocalAdjustScale.setY(sy);
            float ex = parent ? 0.0f : scene->m_SafeAreaOffsetX;
            float ey = parent ? 0.0f : scene->m_SafeAreaOffsetY;
            // An anchored axis scales the position by the plain ratio, any other by the mode's
            // scale plus the centring offset. With ratio 2, fit scale 1.5 and offset 200, x = 100
            // becomes 200 when anchored and 200 + 150 = 350 when not.
            x = GetState(n, STATE_XANCHOR_MASK, STATE_XANCHOR_SHIFT) != XANCHOR_NONE ? ex + P.getX() * rx : dx + P.getX() * sx;
            y = GetState(n, STATE_YANCHOR_MASK, STATE_YANCHOR_SHIFT) != YANCHOR_NONE ? ey + P.getY() * ry : dy + P.getY() * sy;
        }
        // T * R * S with the scale applied to the columns.
        n.m_LocalTransform = dmVMath::Matrix4(RotationMatrix(Q), dmVMath::Vector3(x, y, P.getZ()));
        n.m_LocalTransform.setCol0(n.m_LocalTransform.getCol0() * (S.getX() * sx));
        n.m_LocalTransform.setCol1(n.m_LocalTransform.getCol1() * (S.getY() * sy));
        n.m_LocalTransform.setCol2(n.m_LocalTransform.getCol2() * S.getZ());
        // The parent's transform already holds its adjust scale, so it is divided out here to keep
        // it from counting twice. With a parent stretched by 2 in x and a child fitted with 1.5,
        // the local factor is 1.5 / 2 = 0.75, and the product is 1.5 again.
        if (adjusted && relative)
            n.m_LocalTransform = dmVMath::Matrix4::scale(dmVMath::Vector3(1.0f / rx, 1.0f / ry, 1.0f)) * n.m_LocalTransform;
        n.m_State &= ~STATE_DIRTY;
    }

    static void UpdateLocalIfNeeded(HScene scene, InternalNode* n)
    {
        if (NeedsLocalUpdate(scene, n->m_Node))
            UpdateLocalTransform(scene, n);
    }

    // Moves the origin to the box corner and then scales to the box size, both on request. The
    // shift has to come first: it multiplies the size into the unscaled columns, and after the
    // scaling the size would count twice.
    static inline void ApplyExtents(const Node& node, uint32_t flags, dmVMath::Matrix4& transform)
    {
        const dmVMath::Vector4& size = node.m_Properties[PROPERTY_SIZE];
        if (flags & CALCULATE_NODE_RESET_PIVOT)
        {
            float sx = (flags & CALCULATE_NODE_INCLUDE_SIZE) ? size.getX() : 1.0f;
            float sy = (flags & CALCULATE_NODE_INCLUDE_SIZE) ? size.getY() : 1.0f;
            // Shift from each pivot to the box's minimum corner, as a fraction of the size. A box
            // of 100 x 40 with pivot 0 moves by (-50, -20). A pivot outside the table moves
            // nothing.
            static const float PIVOT[9][2] = {{-0.5f, -0.5f}, {-0.5f, -1.0f}, {-1.0f, -1.0f}, {-1.0f, -0.5f}, {-1.0f, 0.0f},
                                              {-0.5f, 0.0f}, {0.0f, 0.0f}, {0.0f, -0.5f}, {0.0f, -1.0f}};
            uint32_t pivot = GetState(node, STATE_PIVOT_MASK, STATE_PIVOT_SHIFT);
            float px = pivot < 9 ? PIVOT[pivot][0] : 0.0f;
            float py = pivot < 9 ? PIVOT[pivot][1] : 0.0f;
            dmVMath::Vector4 t = transform.getCol3() + transform.getCol0() * (px * sx) + transform.getCol1() * (py * sy);
            transform.setCol3(t);
        }
        // Text keeps its columns unscaled unless the caller asks for the boundary, though the
        // pivot shift above has used its size.
        if ((flags & CALCULATE_NODE_INCLUDE_SIZE) && ((flags & CALCULATE_NODE_BOUNDARY) || TypeOf(node) != NODE_TYPE_TEXT))
        {
            transform.setCol0(transform.getCol0() * size.getX());
            transform.setCol1(transform.getCol1() * size.getY());
        }
    }

    void CalculateNodeExtents(const Node& node, uint32_t flags, dmVMath::Matrix4& transform)
    {
        ApplyExtents(node, flags, transform);
    }

    // Multiplies the local transforms from the root down to n. Size and pivot stay out, so a child
    // follows its parent's position, rotation and scale but is not stretched by its size.
    static void CalculateParentNodeTransform(HScene scene, InternalNode* n, dmVMath::Matrix4& out)
    {
        UpdateLocalIfNeeded(scene, n);
        InternalNode* parent = NodeAt(scene, n->m_ParentIndex);
        if (parent)
        {
            dmVMath::Matrix4 parent_transform;
            CalculateParentNodeTransform(scene, parent, parent_transform);
            out = parent_transform * n->m_Node.m_LocalTransform;
        }
        else
        {
            out = n->m_Node.m_LocalTransform;
        }
    }

    // World transform of a node with the extents that the flags ask for. The parent goes first
    // because in legacy mode the node's update reads the scale the parent stored.
    void CalculateNodeTransform(HScene scene, InternalNode* n, uint32_t flags, dmVMath::Matrix4& out)
    {
        InternalNode* parent = NodeAt(scene, n->m_ParentIndex);
        dmVMath::Matrix4 parent_transform;
        if (parent)
            CalculateParentNodeTransform(scene, parent, parent_transform);
        UpdateLocalIfNeeded(scene, n);
        out = n->m_Node.m_LocalTransform;
        CalculateNodeExtents(n->m_Node, flags, out);
        if (parent)
            out = parent_transform * out;
    }

    void CalculateNodeTransform(HScene scene, HNode node, uint32_t flags, dmVMath::Matrix4& out_transform)
    {
        CalculateNodeTransform(scene, GetNode(scene, node), flags, out_transform);
    }

    dmVMath::Matrix4 GetNodeWorldTransform(HScene scene, HNode node)
    {
        dmVMath::Matrix4 m;
        CalculateNodeTransform(scene, node, 0, m);
        return m;
    }

    // Fills out with the transform for drawing, size and pivot included, and returns the opacity.
    // The parent's finished record is handed in, so there is no walk up the tree. Alpha 0.5 under
    // a parent opacity of 0.8 gives 0.4 with STATE_INHERIT_ALPHA and 0.5 without.
    float CalculateNodeRenderTransform(HScene scene, InternalNode* n, const NodeWorld* parent, dmVMath::Matrix4& out)
    {
        UpdateLocalIfNeeded(scene, n);
        const Node& node = n->m_Node;
        dmVMath::Matrix4 local = node.m_LocalTransform;
        ApplyExtents(node, CALCULATE_NODE_INCLUDE_SIZE | CALCULATE_NODE_RESET_PIVOT, local);
        float opacity = node.m_Properties[PROPERTY_COLOR].getW();
        if (!parent)
        {
            out = local;
            return opacity;
        }
        out = parent->m_Transform * local;
        return HasFlag(node, STATE_INHERIT_ALPHA) ? opacity * parent->m_Opacity : opacity;
    }

    // Fills a record of the kind that is passed in as parent. It uses m_LocalTransform as it
    // stands, without size or pivot, so the local update, as done by CalculateNodeRenderTransform,
    // has to come before.
    void CalculateNodeWorld(const InternalNode* n, const NodeWorld* parent, float opacity, NodeWorld* world)
    {
        world->m_Transform = parent ? parent->m_Transform * n->m_Node.m_LocalTransform : n->m_Node.m_LocalTransform;
        world->m_Opacity = opacity;
    }

    void SetDirtyLocalRecursive(HScene scene, InternalNode* n)
    {
        n->m_Node.m_State |= STATE_DIRTY;
        for (uint16_t c = n->m_ChildHead; c != INVALID_INDEX; c = scene->m_Nodes[c].m_NextIndex)
            SetDirtyLocalRecursive(scene, &scene->m_Nodes[c]);
    }

    // -- Picking --

    // The point in the node's unit space; false when it cannot be projected.
    static bool ToNodeSpace(HScene scene, InternalNode* n, uint32_t flags, float x, float y, dmVMath::Vector4* out)
    {
        dmVMath::Matrix4 m;
        CalculateNodeTransform(scene, n, flags, m);
        // Keeps the matrix invertible for an unrotated node whose z scale is 0.
        m.setElem(2, 2, 1.0f);
        dmVMath::Matrix4 inv = dmVMath::inverse(m);
        dmVMath::Vector4 p = inv * dmVMath::Vector4(x, y, 0.0f, 1.0f);
        // The point lies off the node's plane, so it is slid along the screen's z direction, the
        // third column of the inverse, until z is 0. With z = 2 and a column z of 0.5, t is 4 and
        // 2 - 0.5 * 4 = 0.
        if (fabsf(p.getZ()) > 0.0001f)
        {
            dmVMath::Vector4 col = inv.getCol2();
            // The screen's z direction runs along the node's plane, so there is no point to slide
            // to.
            if (fabsf(col.getZ()) < 0.0001f)
                return false;
            float t = p.getZ() / col.getZ();
            p.setX(p.getX() - col.getX() * t);
            p.setY(p.getY() - col.getY() * t);
            p.setZ(p.getZ() - col.getZ() * t);
        }
        *out = p;
        return true;
    }

    // Tests the point against the node's box, which ToNodeSpace maps to the unit square; points on
    // the edge count as hits. The boundary flag makes text use its size like other nodes.
    bool PickNode(HScene scene, HNode node, float x, float y)
    {
        Context* c = scene->m_Context;
        // Scales from the default project size to the physical size: with 800 and 1600, x = 100
        // becomes 200.
        x *= Ratio(c->m_PhysicalWidth, c->m_DefaultProjectWidth);
        y *= Ratio(c->m_PhysicalHeight, c->m_DefaultProjectHeight);
        dmVMath::Vector4 p;
        if (!ToNodeSpace(scene, GetNode(scene, node), CALCULATE_NODE_BOUNDARY | CALCULATE_NODE_INCLUDE_SIZE | CALCULATE_NODE_RESET_PIVOT, x, y, &p))
            return false;
        return p.getX() >= 0.0f && p.getX() <= 1.0f && p.getY() >= 0.0f && p.getY() <= 1.0f;
    }

    bool ScreenToNodeRenderPosition(HScene scene, HNode node, float x, float y, dmVMath::Point3* out_point)
    {
        InternalNode* n = GetNode(scene, node);
        // The size enters the transform below, so it is first brought in line with the current
        // frame.
        if (IsAutoSizedFromTexture(n->m_Node) && n->m_Node.m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET)
            SizeFromCurrentFrame(n);
        dmVMath::Vector4 p;
        if (!ToNodeSpace(scene, n, CALCULATE_NODE_INCLUDE_SIZE | CALCULATE_NODE_RESET_PIVOT, x, y, &p))
            return false;
        *out_point = dmVMath::Point3(p.getX(), p.getY(), p.getZ());
        return true;
    }

    // Gives the position property that would put the node at the screen point, by undoing the
    // cases of UpdateLocalTransform. The node itself is not moved.
    dmVMath::Vector3 ScreenToLocalPosition(HScene scene, HNode node, const dmVMath::Vector3& screen)
    {
        InternalNode* n = GetNode(scene, node);
        InternalNode* parent = NodeAt(scene, n->m_ParentIndex);
        AdjustReference ref = scene->m_AdjustReference;
        dmVMath::Vector3 P = screen;
        if (parent)
        {
            dmVMath::Matrix4 parent_transform;
            // Also refreshes the parent's m_LocalAdjustScale, which the legacy branch below reads.
            CalculateNodeTransform(scene, parent, 0, parent_transform);
            P = (dmVMath::inverse(parent_transform) * dmVMath::Vector4(screen, 1.0f)).getXYZ();
        }
        if (ref == ADJUST_REFERENCE_DISABLED || (parent && ref == ADJUST_REFERENCE_PARENT))
            return P;

        const Node& node_record = n->m_Node;
        AdjustMode mode = (AdjustMode)GetState(node_record, STATE_ADJUST_MASK, STATE_ADJUST_SHIFT);
        bool x_anchored = GetState(node_record, STATE_XANCHOR_MASK, STATE_XANCHOR_SHIFT) != XANCHOR_NONE;
        bool y_anchored = GetState(node_record, STATE_YANCHOR_MASK, STATE_YANCHOR_SHIFT) != YANCHOR_NONE;
        if (parent)
        {
            float rx = parent->m_Node.m_LocalAdjustScale.getX(), ry = parent->m_Node.m_LocalAdjustScale.getY();
            dmVMath::Vector3 s = AdjustScale(mode, rx, ry);
            // Only an axis without an anchor was changed by the adjustment. With ratio 2 and scale
            // 1.5, 100 became 100 * 1.5 / 2 = 75, and 75 * 2 / 1.5 gives 100 back.
            return dmVMath::Vector3(x_anchored ? P.getX() : P.getX() * rx / s.getX(),
                                    y_anchored ? P.getY() : P.getY() * ry / s.getY(), P.getZ());
        }
        RootAdjust a = ComputeRootAdjust(scene, mode);
        float ox = x_anchored ? scene->m_SafeAreaOffsetX : a.m_OffsetX;
        float oy = y_anchored ? scene->m_SafeAreaOffsetY : a.m_OffsetY;
        float kx = x_anchored ? a.m_Ratio.getX() : a.m_Scale.getX();
        float ky = y_anchored ? a.m_Ratio.getY() : a.m_Scale.getY();
        // Takes off the offset and divides by the factor that the forward step used: with offset
        // 200 and scale 1.5, (350 - 200) / 1.5 = 100.
        return dmVMath::Vector3((screen.getX() - ox) / kx, (screen.getY() - oy) / ky, screen.getZ());
    }

    void SetScreenPosition(HScene scene, HNode node, const dmVMath::Point3& screen_position)
    {
        dmVMath::Vector3 local = ScreenToLocalPosition(scene, node, dmVMath::Vector3(screen_position));
        SetNodePosition(scene, node, dmVMath::Point3(local));
    }

    // -- Layouts --

    Result AllocateLayouts(HScene scene, uint32_t node_count, uint32_t layout_count)
    {
        // One more than layout_count, for DEFAULT_LAYOUT, which ClearLayouts puts at index 0.
        if (scene->m_Layouts.Capacity() < layout_count + 1)
            scene->m_Layouts.SetCapacity(layout_count + 1);
        // One slot for each node and layout: 10 nodes and 2 added layouts need 30. Nodes keep
        // pointers into this array, so it must not be reallocated once SetNodeLayoutDesc has
        // handed out blocks.
        scene->m_LayoutsNodeDescs.SetCapacity(node_count * (layout_count + 1));
        scene->m_LayoutsNodeDescs.SetSize(0);
        return RESULT_OK;
    }

    Result AddLayout(HScene scene, const char* name)
    {
        // The array is not grown here, so AllocateLayouts has to make room first.
        if (scene->m_Layouts.Full())
        {
            dmLogError("Could not add layout to scene since the buffer is full (%d).", (int)scene->m_Layouts.Size());
            return RESULT_OUT_OF_RESOURCES;
        }
        scene->m_Layouts.Push(dmHashString64(name));
        return RESULT_OK;
    }

    HashValue64 GetLayout(HScene scene) { return scene->m_LayoutId; }
    uint16_t GetLayoutCount(HScene scene) { return (uint16_t)scene->m_Layouts.Size(); }

    Result GetLayoutId(HScene scene, uint16_t index, HashValue64& out_id)
    {
        if (index >= scene->m_Layouts.Size())
            return RESULT_RESOURCE_NOT_FOUND;
        out_id = scene->m_Layouts[index];
        return RESULT_OK;
    }

    uint16_t GetLayoutIndex(HScene scene, HashValue64 id)
    {
        for (uint32_t i = 0; i < scene->m_Layouts.Size(); ++i)
        {
            if (scene->m_Layouts[i] == id)
                return (uint16_t)i;
        }
        dmLogError("Could not get index for layout '%s'", dmHashReverseSafe64(id));
        return 0;
    }

    // Sets the description for layouts first to last, both included. The node's first call claims
    // a block with one slot per layout known at that time, so all layouts have to be added before.
    Result SetNodeLayoutDesc(HScene scene, HNode node, const void* description, uint16_t first, uint16_t last)
    {
        Node& n = GetNode(scene, node)->m_Node;
        uint32_t count = scene->m_Layouts.Size();
        if (!n.m_LayoutDescs)
        {
            if (scene->m_LayoutsNodeDescs.Remaining() < count)
                return RESULT_OUT_OF_RESOURCES;
            uint32_t at = scene->m_LayoutsNodeDescs.Size();
            scene->m_LayoutsNodeDescs.SetSize(at + count);
            for (uint32_t i = 0; i < count; ++i)
                scene->m_LayoutsNodeDescs[at + i] = 0;
            n.m_LayoutDescs = &scene->m_LayoutsNodeDescs[at];
        }
        dmAssert(last < count && "layout_index_end < scene->m_Layouts.Size()");
        for (uint32_t i = first; i <= last; ++i)
            n.m_LayoutDescs[i] = description;
        return RESULT_OK;
    }

    Result SetLayout(HScene scene, HashValue64 id, ApplyLayoutFunction apply)
    {
        scene->m_LayoutId = id;
        uint16_t index = GetLayoutIndex(scene, id);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index == INVALID_INDEX || !n->m_Node.m_LayoutDescs)
                continue;
            apply(scene, GetNodeHandle(n), n->m_Node.m_LayoutDescs[index]);
            // The description may have changed the properties, so the local transform is rebuilt
            // on next use.
            n->m_Node.m_State |= STATE_DIRTY;
        }
        return RESULT_OK;
    }

    // Puts DEFAULT_LAYOUT back as the only layout, at index 0. The nodes' pointers are cleared
    // together with the descriptions, as the blocks they point to can be handed out anew.
    void ClearLayouts(HScene scene)
    {
        scene->m_LayoutId = DEFAULT_LAYOUT;
        scene->m_Layouts.SetSize(0);
        scene->m_Layouts.Push(DEFAULT_LAYOUT);
        scene->m_LayoutsNodeDescs.SetSize(0);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
            scene->m_Nodes[i].m_Node.m_LayoutDescs = 0;
    }
}
