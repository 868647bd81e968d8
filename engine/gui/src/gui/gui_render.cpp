// Render order of a scene's nodes with stencil clipping. Main thread.

#include <algorithm>

#include "gui/gui_private.h"

namespace dmGui
{
    // The layer fills the bits from 24 up and the order the low 16, so entries of a lower layer
    // sort before those of a higher one and inside a layer the walk order decides. Layer 2 with
    // order 5 gives 0x2000005, which is above layer 1 with order 900, 0x1000384.
    static uint64_t MakeRenderKey(uint16_t layer, uint32_t order)
    {
        return ((uint64_t)layer << 24) | (order & 0xFFFF);
    }

    static bool IsStencilClipper(const Node& n)
    {
        return GetState(n, STATE_CLIPPING_MASK, STATE_CLIPPING_SHIFT) == CLIPPING_MODE_STENCIL;
    }

    // Bits needed to write value: 0 gives 0, 1 gives 1, 3 gives 2 and 4 gives 3. For a sibling
    // count this leaves room for the numbers 1 to count, with 0 given to nobody.
    static uint32_t BitLength(uint32_t value)
    {
        uint32_t bits = 0;
        while (value)
        {
            ++bits;
            value >>= 1;
        }
        return bits;
    }

    // Scopes of one clipper; see the stencil scheme in RenderScene.
    static void UpdateScope(InternalClippingNode& clipper, const StencilScope* parent, uint32_t index, uint32_t sibling_count,
                            uint32_t inverted_count, uint32_t bit_offset, bool inverted, bool clipping_visible)
    {
        StencilScope& scope = clipper.m_Scope;
        StencilScope& child = clipper.m_ChildScope;
        uint32_t k = BitLength(sibling_count);
        uint8_t parent_ref = parent ? parent->m_RefVal : 0;
        uint8_t parent_mask = parent ? parent->m_TestMask : 0;
        // The clipper itself is drawn under its parent's mask; only its children are also tested
        // against the clipper's own bits.
        scope.m_TestMask = parent_mask;
        scope.m_WriteMask = 0xFF;
        if (!inverted)
        {
            // The sibling number sits above the parent's bits. With three root clippers k is 2,
            // the references are 1, 2 and 3 and the child mask is 3. A lone clipper inside the
            // second has bit_offset 2 and k 1, so its reference is 1 << 2 | 2 = 6 and its child
            // mask 4 | 3 = 7, whose low two bits still compare with the parent's 2.
            scope.m_RefVal = (uint8_t)(((index + 1) << bit_offset) | parent_ref);
            scope.m_ColorMask = 0;
            child.m_RefVal = scope.m_RefVal;
            child.m_TestMask = (uint8_t)((((1u << k) - 1) << bit_offset) | parent_mask);
        }
        else
        {
            uint8_t ref = 0;
            // Inverted clippers take one bit each from the top: index 0 gets 0x80, index 1 gets
            // 0x40 and index 7 the last one, 0x01. From index 8 on the reference stays 0 and the
            // clipper adds nothing to its children's mask.
            if (index >= 8)
                dmLogOnceError("Stencil buffer exceeded for inverted clipping node, clipping will not work as expected.");
            else
                ref = (uint8_t)((0x80 >> index) | (parent_ref & ((1u << bit_offset) - 1)));
            scope.m_RefVal = ref;
            scope.m_ColorMask = clipping_visible ? 0xF : 0;
            // The children keep the parent's reference, where the clipper's own bit is clear, but
            // their mask includes that bit, so they match where the clipper did not draw. At root
            // level index 0 gives child reference 0 and mask 0x80.
            child.m_RefVal = parent_ref;
            child.m_TestMask = (uint8_t)(ref | parent_mask);
        }
        child.m_WriteMask = 0;
        child.m_ColorMask = 0xF;
        // Sibling numbers grow up from bit 0 and inverted bits down from bit 7, and together they
        // have 8 bits. With bit_offset 2, k 1 and two inverted clippers 5 are used. Above 8 the
        // scopes are kept as computed and only a warning is logged.
        uint32_t used = bit_offset + k + (inverted ? index + 1 : inverted_count);
        if (used > 8)
            dmLogWarning("Stencil buffer exceeded, clipping will not work as expected.");
    }

    // State shared by the recursive collection. m_InvertedCount runs on over the whole scene
    // instead of restarting per level, because each inverted clipper takes a stencil bit of its
    // own.
    struct ClipperWalk
    {
        HScene                         m_Scene;
        dmArray<InternalClippingNode>* m_Clippers;
        uint32_t                       m_InvertedCount;
    };

    // Appends a zeroed record and stores its index in the node, where WalkNodes finds it later.
    // The array may move when it grows, so callers hold indices, not references, across this call.
    // Each node gets at most one record and a scene has at most INVALID_INDEX nodes, so the index
    // stays below INVALID_INDEX.
    static uint16_t NewClipper(ClipperWalk& w, InternalNode* n, uint16_t parent)
    {
        dmArray<InternalClippingNode>& clippers = *w.m_Clippers;
        if (clippers.Full())
            clippers.OffsetCapacity(32);
        InternalClippingNode c;
        memset(&c, 0, sizeof(c));
        c.m_ParentIndex = parent;
        c.m_NextNonInvIndex = INVALID_INDEX;
        c.m_NodeIndex = n->m_Index;
        clippers.Push(c);
        uint16_t index = (uint16_t)(clippers.Size() - 1);
        n->m_ClipperIndex = index;
        return index;
    }

    // Null at root level, which UpdateScope reads as reference 0 and mask 0. The pointer leads
    // into the clipper array and must not be kept across NewClipper.
    static const StencilScope* ParentChildScope(ClipperWalk& w, uint16_t parent)
    {
        return parent == INVALID_INDEX ? 0 : &(*w.m_Clippers)[parent].m_ChildScope;
    }

    static void CollectClippers(ClipperWalk& w, uint16_t first, uint32_t bit_offset, uint16_t parent);

    // Walks one level: inverted clippers get their scopes at once,
    // non-inverted ones are listed. The render walk records each unclipped
    // node's clipper.
    static void CollectInvClippers(ClipperWalk& w, uint16_t first, uint32_t bit_offset, uint16_t parent,
                                   dmArray<uint16_t>& non_inverted)
    {
        HScene scene = w.m_Scene;
        for (uint16_t i = first; i != INVALID_INDEX; i = scene->m_Nodes[i].m_NextIndex)
        {
            InternalNode* n = &scene->m_Nodes[i];
            // A disabled node drops out with its whole subtree. WalkNodes has to skip by the same
            // test, as it expects each stencil clipper it meets to have an index from here.
            if (!HasFlag(n->m_Node, STATE_ENABLED))
                continue;
            if (!IsStencilClipper(n->m_Node))
            {
                // A node that is no clipper opens no level: the clippers below it are numbered
                // with those beside it and keep the same parent.
                CollectInvClippers(w, n->m_ChildHead, bit_offset, parent, non_inverted);
                continue;
            }
            uint16_t clipper = NewClipper(w, n, parent);
            if (HasFlag(n->m_Node, STATE_CLIPPING_INVERTED))
            {
                UpdateScope((*w.m_Clippers)[clipper], ParentChildScope(w, parent), w.m_InvertedCount, 0, w.m_InvertedCount,
                            bit_offset, true, HasFlag(n->m_Node, STATE_CLIPPING_VISIBLE));
                // Raised before the descent, so an inverted clipper among the children takes the
                // next bit down. The bit offset stays, because an inverted clipper has no sibling
                // number, and non-inverted clippers below it join this level's list.
                w.m_InvertedCount++;
                CollectInvClippers(w, n->m_ChildHead, bit_offset, clipper, non_inverted);
            }
            else
            {
                if (non_inverted.Full())
                    non_inverted.OffsetCapacity(16);
                non_inverted.Push(clipper);
            }
        }
    }

    // Works in two passes, since the bit range of the sibling numbers is known only when the whole
    // level is listed. The second pass numbers each clipper and descends with the offset moved
    // past this level's bits: three clippers at offset 0 put the next level at offset 2.
    static void CollectClippers(ClipperWalk& w, uint16_t first, uint32_t bit_offset, uint16_t parent)
    {
        dmArray<uint16_t> non_inverted;
        CollectInvClippers(w, first, bit_offset, parent, non_inverted);
        uint32_t count = non_inverted.Size();
        uint32_t next_offset = bit_offset + BitLength(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            uint16_t clipper = non_inverted[i];
            InternalClippingNode& c = (*w.m_Clippers)[clipper];
            // The parent comes from the record, not from the argument, because an inverted clipper
            // of the same level may lie between the two. Its scope is ready, having been set
            // during the listing.
            UpdateScope(c, ParentChildScope(w, c.m_ParentIndex), i, count, w.m_InvertedCount, bit_offset, false, true);
            // c is last used here, ahead of the recursive call, which may grow the array and leave
            // the reference dangling.
            InternalNode* n = &w.m_Scene->m_Nodes[c.m_NodeIndex];
            CollectClippers(w, n->m_ChildHead, next_offset, clipper);
        }
    }

    // The entries of one render pass, in tree order, beside their transforms,
    // opacities and stencil scopes.
    struct RenderWalk
    {
        HScene      m_Scene;
        Context*    m_Context;
        // Enabled nodes reached, drawn or not; becomes m_ActiveNodeCount.
        uint32_t    m_Visited;
        HashValue64 m_DefaultLayer;
        bool        m_Clipping;  // clippers are collected; without them a stencil clipper stops the walk
        bool        m_Stopped;
        // The context's four arrays, filled up to m_Count; their sizes are
        // set when the walk ends or the arrays grow.
        RenderEntry*          m_Entries;
        dmVMath::Matrix4*     m_Transforms;
        float*                m_Opacities;
        const StencilScope**  m_Scopes;
        uint32_t              m_Count;
        uint32_t              m_Capacity;
    };

    // What a node hands down to its children.
    struct Inherited
    {
        const NodeWorld* m_World;    // null at the root level
        int32_t          m_Layer;    // nearest layer index that is not the default one, -1 for none
        uint16_t         m_Clipper;  // the clipper of unclipped children
    };

    static uint32_t WalkChildren(RenderWalk& w, const InternalNode* n, uint32_t order, const NodeWorld* parent_world,
                                 float opacity, int32_t layer, uint16_t clipper);

    // What every entry of one node shares.
    struct NodeEntry
    {
        HNode    m_Node;
        float    m_Opacity;
        uint16_t m_Layer;
        // When false, entries are dropped but their orders are still used up.
        bool     m_Drawn;
    };

    // The four arrays are parallel and share one capacity. PointAtOutput reads it from the entries
    // alone, so none of them may be resized by itself.
    static void SetRenderCapacity(Context* c, uint32_t capacity)
    {
        c->m_RenderEntries.SetCapacity(capacity);
        c->m_RenderTransforms.SetCapacity(capacity);
        c->m_RenderOpacities.SetCapacity(capacity);
        c->m_StencilScopes.SetCapacity(capacity);
    }

    static void SetRenderSize(Context* c, uint32_t size)
    {
        c->m_RenderEntries.SetSize(size);
        c->m_RenderTransforms.SetSize(size);
        c->m_RenderOpacities.SetSize(size);
        c->m_StencilScopes.SetSize(size);
    }

    // Has to follow each change of capacity, since the arrays may move and the walk writes through
    // these cached pointers.
    static void PointAtOutput(RenderWalk& w)
    {
        Context* c = w.m_Context;
        w.m_Entries = c->m_RenderEntries.Begin();
        w.m_Transforms = c->m_RenderTransforms.Begin();
        w.m_Opacities = c->m_RenderOpacities.Begin();
        w.m_Scopes = c->m_StencilScopes.Begin();
        w.m_Capacity = c->m_RenderEntries.Capacity();
    }

    // The next entry's transform is computed in place.
    static dmVMath::Matrix4* NextTransform(RenderWalk& w)
    {
        if (w.m_Count == w.m_Capacity)
        {
            // The sizes lag behind m_Count during the walk. They are set first, or growing would
            // not carry the entries written so far into the new memory. The new capacity for 10
            // entries is 36, and for none 16.
            SetRenderSize(w.m_Context, w.m_Count);
            SetRenderCapacity(w.m_Context, w.m_Count * 2 + 16);
            PointAtOutput(w);
        }
        return &w.m_Transforms[w.m_Count];
    }

    // Appends an entry whose transform is in place already.
    static inline void PushEntry(RenderWalk& w, const NodeEntry& e, uint32_t order, void* render_data, const StencilScope* scope)
    {
        // Relies on NextTransform having made room for this slot; nothing is checked here.
        uint32_t i = w.m_Count++;
        RenderEntry entry = {MakeRenderKey(e.m_Layer, order), e.m_Node, render_data};
        w.m_Entries[i] = entry;
        w.m_Opacities[i] = e.m_Opacity;
        w.m_Scopes[i] = scope;
    }

    // transform must not refer to the output array, which NextTransform can move before the copy
    // is made.
    static void PushEntry(RenderWalk& w, const NodeEntry& e, const dmVMath::Matrix4& transform, uint32_t order, void* render_data,
                          const StencilScope* scope)
    {
        if (!e.m_Drawn)
            return;
        *NextTransform(w) = transform;
        PushEntry(w, e, order, render_data, scope);
    }

    // The scopes handed out are pointers into the clipper array and go on to m_RenderNodes, so
    // that array must not grow once the render walk has begun.
    static const StencilScope* ChildScope(Context* c, uint16_t clipper)
    {
        return clipper == INVALID_INDEX ? 0 : &c->m_StencilClippingNodes[clipper].m_ChildScope;
    }

    // One entry per emitter with something to draw, for each running instance of the node.
    static uint32_t PushEmitterEntries(RenderWalk& w, const NodeEntry& e, const dmVMath::Matrix4& transform, uint32_t order,
                                       const StencilScope* scope)
    {
        HScene scene = w.m_Scene;
        dmArray<ParticlefxComponent>& alive = scene->m_AliveParticlefxs;
        for (uint32_t i = 0; i < alive.Size(); ++i)
        {
            if (alive[i].m_Node != e.m_Node)
                continue;
            uint32_t emitters = dmParticle::GetInstanceEmitterCount(scene->m_ParticlefxContext, alive[i].m_Instance);
            for (uint32_t em = 0; em < emitters; ++em)
            {
                dmParticle::EmitterRenderData* data = 0;
                dmParticle::GetEmitterRenderData(scene->m_ParticlefxContext, alive[i].m_Instance, em, &data);
                // order++ is evaluated even when PushEntry drops the entry, so a hidden node's
                // emitters use up orders too. A node with nothing to draw returns the order it was
                // given.
                if (data)
                    PushEntry(w, e, transform, order++, data, scope);
            }
        }
        return order;
    }

    // Walks a sibling list in draw order: a stencil clipper's children come
    // before its own two entries, which take the two orders before theirs.
    // Hidden nodes, bones and unclipped nodes of opacity 0 take their orders
    // without an entry.
    static uint32_t WalkNodes(RenderWalk& w, uint16_t first, uint32_t order, const Inherited& up)
    {
        HScene scene = w.m_Scene;
        Context* c = w.m_Context;
        InternalNode* nodes = scene->m_Nodes.Begin();
        for (uint16_t i = first; i != INVALID_INDEX; i = nodes[i].m_NextIndex)
        {
            InternalNode* n = &nodes[i];
            Node& node = n->m_Node;
            if (!HasFlag(node, STATE_ENABLED))
                continue;
            bool clipper = IsStencilClipper(node);
            // No clipper has been collected yet, so the node has no valid clipper index.
            // RenderScene sees m_Stopped, collects them and walks again from the root.
            if (clipper && !w.m_Clipping)
            {
                w.m_Stopped = true;
                return order;
            }
            ++w.m_Visited;
            if (IsAutoSizedFromTexture(node) && node.m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET)
                SizeFromCurrentFrame(n);
            // The transform is computed in the slot at m_Count, which spares plain nodes a copy.
            // If no entry follows, the next node writes over it.
            dmVMath::Matrix4* transform = NextTransform(w);
            NodeEntry e;
            e.m_Opacity = CalculateNodeRenderTransform(scene, n, up.m_World, *transform);
            // A node on the default layer takes the layer of its nearest ancestor on another one:
            // below a parent on layer index 3 it gets 3. With no such ancestor the value is -1 and
            // the node's own m_LayerIndex is used.
            int32_t layer = node.m_LayerId != w.m_DefaultLayer ? (int32_t)node.m_LayerIndex : up.m_Layer;
            e.m_Node = GetNodeHandle(n);
            e.m_Layer = layer >= 0 ? (uint16_t)layer : node.m_LayerIndex;
            e.m_Drawn = HasFlag(node, STATE_VISIBLE) && !HasFlag(node, STATE_IS_BONE);
            uint16_t clipped_by = clipper ? n->m_ClipperIndex : up.m_Clipper;
            if (clipper)
            {
                // The children's entries come first and take the slot.
                dmVMath::Matrix4 own = *transform;
                // A clipper at order 4 keeps 4 and 5 for itself and its subtree starts at 6. Order
                // 5 is spent even when the clipper is not visible.
                uint32_t next = order + 2;
                if (n->m_ChildHead != INVALID_INDEX)
                    next = WalkChildren(w, n, next, up.m_World, e.m_Opacity, layer, clipped_by);
                const InternalClippingNode& record = c->m_StencilClippingNodes[clipped_by];
                // The first entry writes the shape with the clipper's own scope; the second draws
                // it like an ordinary node clipped by the parent. Both are appended after the
                // children with lower orders, so the output has to be sorted.
                PushEntry(w, e, own, order, 0, &record.m_Scope);
                if (HasFlag(node, STATE_CLIPPING_VISIBLE))
                    PushEntry(w, e, own, order + 1, 0, ChildScope(c, record.m_ParentIndex));
                order = next;
                continue;
            }
            n->m_ClipperIndex = clipped_by;
            e.m_Drawn = e.m_Drawn && (e.m_Opacity != 0.0f || clipped_by != INVALID_INDEX);
            const StencilScope* scope = ChildScope(c, clipped_by);
            if (TypeOf(node) == NODE_TYPE_PARTICLEFX)
            {
                // Copied out of the slot, because the first emitter's entry takes that slot and a
                // later one may move the array.
                dmVMath::Matrix4 own = *transform;
                order = PushEmitterEntries(w, e, own, order, scope);
            }
            else
            {
                if (e.m_Drawn)
                    PushEntry(w, e, order, 0, scope);
                ++order;
            }
            if (n->m_ChildHead == INVALID_INDEX)
                continue;
            order = WalkChildren(w, n, order, up.m_World, e.m_Opacity, layer, clipped_by);
            // Hands the stop up through the recursion. The clipper branch needs no such test, as
            // it runs only with m_Clipping set, when nothing stops the walk.
            if (w.m_Stopped)
                return order;
        }
        return order;
    }

    static uint32_t WalkChildren(RenderWalk& w, const InternalNode* n, uint32_t order, const NodeWorld* parent_world,
                                 float opacity, int32_t layer, uint16_t clipper)
    {
        // world lives in this stack frame and down points at it, so it holds only for the walk
        // below.
        NodeWorld world;
        CalculateNodeWorld(n, parent_world, opacity, &world);
        const Inherited down = {&world, layer, clipper};
        return WalkNodes(w, n->m_ChildHead, order, down);
    }

    // Puts the four arrays in key order; the keys of a pass are distinct.
    static void SortEntries(Context* c)
    {
        dmArray<RenderEntry>& entries = c->m_RenderEntries;
        dmArray<uint32_t>& from = c->m_RenderSortOrder;
        uint32_t count = entries.Size();
        if (from.Capacity() < count)
            from.SetCapacity(count);
        from.SetSize(count);
        for (uint32_t i = 0; i < count; ++i)
            from[i] = i;
        std::sort(from.Begin(), from.End(),
                  [&entries](uint32_t a, uint32_t b) { return entries[a].m_RenderKey < entries[b].m_RenderKey; });
        // Position i takes the entry at from[i]; each cycle of the permutation
        // moves round through one saved entry.
        dmVMath::Matrix4* transforms = c->m_RenderTransforms.Begin();
        float* opacities = c->m_RenderOpacities.Begin();
        const StencilScope** scopes = c->m_StencilScopes.Begin();
        for (uint32_t i = 0; i < count; ++i)
        {
            // Skips entries in place already and those an earlier cycle has filled and marked.
            // With from = {2, 0, 1}, entry 0 is saved, 2 moves to 0, 1 moves to 2 and the saved
            // one lands at 1, all in the first round.
            if (from[i] == i)
                continue;
            RenderEntry entry = entries[i];
            dmVMath::Matrix4 transform = transforms[i];
            float opacity = opacities[i];
            const StencilScope* scope = scopes[i];
            uint32_t j = i;
            while (from[j] != i)
            {
                uint32_t k = from[j];
                entries[j] = entries[k];
                transforms[j] = transforms[k];
                opacities[j] = opacities[k];
                scopes[j] = scopes[k];
                from[j] = j;
                j = k;
            }
            entries[j] = entry;
            transforms[j] = transform;
            opacities[j] = opacity;
            scopes[j] = scope;
            from[j] = j;
        }
    }

    // One walk from the root list with empty arrays.
    static void Walk(RenderWalk& w)
    {
        SetRenderSize(w.m_Context, 0);
        PointAtOutput(w);
        w.m_Count = 0;
        w.m_Visited = 0;
        w.m_Stopped = false;
        const Inherited root = {0, -1, INVALID_INDEX};
        WalkNodes(w, w.m_Scene->m_RenderHead, 0, root);
        SetRenderSize(w.m_Context, w.m_Count);
    }

    // The output arrays belong to the context, so the next scene rendered with it writes over
    // them, and m_RenderNodes must not keep the pointers it gets.
    void RenderScene(HScene scene, const RenderSceneParams& params, void* render_context)
    {
        Context* c = scene->m_Context;
        // Two entries are the most a clipper pushes. A particle node can need more, one per
        // emitter, and NextTransform grows the arrays then.
        uint32_t wanted = scene->m_NodeCount * 2;
        if (c->m_RenderEntries.Capacity() < wanted)
        {
            SetRenderCapacity(c, wanted);
            c->m_StencilClippingNodes.SetCapacity(wanted);
        }
        c->m_StencilClippingNodes.SetSize(0);
        RenderWalk w;
        w.m_Scene = scene;
        w.m_Context = c;
        w.m_DefaultLayer = DEFAULT_LAYER;
        w.m_Clipping = scene->m_StencilClipping != 0;
        // A scene without stencil clippers skips collecting them; the walk
        // stops at the first one it meets and starts again with them.
        if (!w.m_Clipping)
        {
            Walk(w);
            w.m_Clipping = w.m_Stopped;
        }
        if (w.m_Clipping)
        {
            ClipperWalk clippers = {scene, &c->m_StencilClippingNodes, 0};
            CollectClippers(clippers, scene->m_RenderHead, 0, INVALID_INDEX);
            Walk(w);
        }
        // Remembered for the next call, which then collects straight away. Once the last clipper
        // is gone, a collection finds none and the flag is cleared here.
        scene->m_StencilClipping = c->m_StencilClippingNodes.Size() != 0;

        dmArray<RenderEntry>& entries = c->m_RenderEntries;
        const auto by_key = [](const RenderEntry& a, const RenderEntry& b) { return a.m_RenderKey < b.m_RenderKey; };
        // A scene without layers and clippers is in key order already.
        if (!std::is_sorted(entries.Begin(), entries.End(), by_key))
            SortEntries(c);
        scene->m_ResChanged = 0;
        scene->m_ActiveNodeCount = w.m_Visited;
        if (params.m_RenderNodes)
            params.m_RenderNodes(scene, entries.Begin(), c->m_RenderTransforms.Begin(), c->m_RenderOpacities.Begin(),
                                 c->m_StencilScopes.Begin(), entries.Size(), render_context);
    }
}
