#include <algorithm>

#include "gui/gui_private.h"

namespace dmGui
{
    static const uint64_t DROPPED_KEY = ~0ull;

    static uint64_t MakeRenderKey(uint16_t layer, uint32_t order)
    {
        return ((uint64_t)layer << 24) | (order & 0xFFFF);
    }

    static uint16_t EffectiveLayer(HScene scene, InternalNode* n)
    {
        for (InternalNode* at = n; at; at = NodeAt(scene, at->m_ParentIndex))
        {
            if (at->m_Node.m_LayerId != DEFAULT_LAYER)
                return at->m_Node.m_LayerIndex;
        }
        return n->m_Node.m_LayerIndex;
    }

    static bool IsStencilClipper(const Node& n)
    {
        return GetState(n, STATE_CLIPPING_MASK, STATE_CLIPPING_SHIFT) == CLIPPING_MODE_STENCIL;
    }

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
        scope.m_TestMask = parent_mask;
        scope.m_WriteMask = 0xFF;
        if (!inverted)
        {
            scope.m_RefVal = (uint8_t)(((index + 1) << bit_offset) | parent_ref);
            scope.m_ColorMask = 0;
            child.m_RefVal = scope.m_RefVal;
            child.m_TestMask = (uint8_t)((((1u << k) - 1) << bit_offset) | parent_mask);
        }
        else
        {
            uint8_t ref = 0;
            if (index >= 8)
                dmLogOnceError("Stencil buffer exceeded for inverted clipping node, clipping will not work as expected.");
            else
                ref = (uint8_t)((0x80 >> index) | (parent_ref & ((1u << bit_offset) - 1)));
            scope.m_RefVal = ref;
            scope.m_ColorMask = clipping_visible ? 0xF : 0;
            child.m_RefVal = parent_ref;
            child.m_TestMask = (uint8_t)(ref | parent_mask);
        }
        child.m_WriteMask = 0;
        child.m_ColorMask = 0xF;
        uint32_t used = bit_offset + k + (inverted ? index + 1 : inverted_count);
        if (used > 8)
            dmLogWarning("Stencil buffer exceeded, clipping will not work as expected.");
    }

    struct ClipperWalk
    {
        HScene                         m_Scene;
        dmArray<InternalClippingNode>* m_Clippers;
        uint32_t                       m_InvertedCount;
    };

    static uint16_t NewClipper(ClipperWalk& w, InternalNode* n, uint16_t parent)
    {
        dmArray<InternalClippingNode>& clippers = *w.m_Clippers;
        if (clippers.Full())
            clippers.OffsetCapacity(32);
        InternalClippingNode c;
        memset(&c, 0, sizeof(c));
        c.m_VisibleRenderKey = DROPPED_KEY;
        c.m_ParentIndex = parent;
        c.m_NextNonInvIndex = INVALID_INDEX;
        c.m_NodeIndex = n->m_Index;
        clippers.Push(c);
        uint16_t index = (uint16_t)(clippers.Size() - 1);
        n->m_ClipperIndex = index;
        return index;
    }

    static const StencilScope* ParentChildScope(ClipperWalk& w, uint16_t parent)
    {
        return parent == INVALID_INDEX ? 0 : &(*w.m_Clippers)[parent].m_ChildScope;
    }

    static void CollectClippers(ClipperWalk& w, uint16_t first, uint32_t bit_offset, uint16_t parent);

    // Walks one level: unclipped nodes record the parent clipper, inverted
    // clippers get their scopes at once, non-inverted ones are listed.
    static void CollectInvClippers(ClipperWalk& w, uint16_t first, uint32_t bit_offset, uint16_t parent,
                                   dmArray<uint16_t>& non_inverted)
    {
        HScene scene = w.m_Scene;
        for (uint16_t i = first; i != INVALID_INDEX; i = scene->m_Nodes[i].m_NextIndex)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (!HasFlag(n->m_Node, STATE_ENABLED))
                continue;
            if (!IsStencilClipper(n->m_Node))
            {
                n->m_ClipperIndex = parent;
                CollectInvClippers(w, n->m_ChildHead, bit_offset, parent, non_inverted);
                continue;
            }
            uint16_t clipper = NewClipper(w, n, parent);
            if (HasFlag(n->m_Node, STATE_CLIPPING_INVERTED))
            {
                UpdateScope((*w.m_Clippers)[clipper], ParentChildScope(w, parent), w.m_InvertedCount, 0, w.m_InvertedCount,
                            bit_offset, true, HasFlag(n->m_Node, STATE_CLIPPING_VISIBLE));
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
            UpdateScope(c, ParentChildScope(w, c.m_ParentIndex), i, count, w.m_InvertedCount, bit_offset, false, true);
            InternalNode* n = &w.m_Scene->m_Nodes[c.m_NodeIndex];
            CollectClippers(w, n->m_ChildHead, next_offset, clipper);
        }
    }

    static void PushEntry(dmArray<RenderEntry>& entries, uint64_t key, HNode node, void* render_data)
    {
        if (entries.Full())
            entries.OffsetCapacity(entries.Capacity() + 16);
        RenderEntry e = {key, node, render_data};
        entries.Push(e);
    }

    // One entry per emitter with something to draw, for each running instance of the node.
    static uint32_t CollectEmitterEntries(HScene scene, HNode node, uint16_t layer, uint32_t order, dmArray<RenderEntry>& entries)
    {
        dmArray<ParticlefxComponent>& alive = scene->m_AliveParticlefxs;
        for (uint32_t i = 0; i < alive.Size(); ++i)
        {
            if (alive[i].m_Node != node)
                continue;
            uint32_t emitters = dmParticle::GetInstanceEmitterCount(scene->m_ParticlefxContext, alive[i].m_Instance);
            for (uint32_t e = 0; e < emitters; ++e)
            {
                dmParticle::EmitterRenderData* data = 0;
                dmParticle::GetEmitterRenderData(scene->m_ParticlefxContext, alive[i].m_Instance, e, &data);
                if (data)
                    PushEntry(entries, MakeRenderKey(layer, order++), node, data);
            }
        }
        return order;
    }

    static uint32_t CollectRenderEntries(HScene scene, uint16_t first, uint32_t order, dmArray<InternalClippingNode>& clippers,
                                         dmArray<RenderEntry>& entries, uint32_t* visited)
    {
        for (uint16_t i = first; i != INVALID_INDEX; i = scene->m_Nodes[i].m_NextIndex)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (!HasFlag(n->m_Node, STATE_ENABLED))
                continue;
            ++*visited;
            uint16_t layer = EffectiveLayer(scene, n);
            HNode handle = GetNodeHandle(n);
            if (IsStencilClipper(n->m_Node))
            {
                uint32_t next = CollectRenderEntries(scene, n->m_ChildHead, order + 2, clippers, entries, visited);
                clippers[n->m_ClipperIndex].m_VisibleRenderKey = MakeRenderKey(layer, order + 1);
                PushEntry(entries, MakeRenderKey(layer, order), handle, 0);
                if (HasFlag(n->m_Node, STATE_CLIPPING_VISIBLE))
                    PushEntry(entries, MakeRenderKey(layer, order + 1), handle, 0);
                order = next;
                continue;
            }
            if (TypeOf(n->m_Node) == NODE_TYPE_PARTICLEFX)
            {
                order = CollectEmitterEntries(scene, handle, layer, order, entries);
            }
            else
            {
                PushEntry(entries, MakeRenderKey(layer, order), handle, 0);
                ++order;
            }
            order = CollectRenderEntries(scene, n->m_ChildHead, order, clippers, entries, visited);
        }
        return order;
    }

    template <typename T> static void EnsureCapacity(dmArray<T>& a, uint32_t capacity)
    {
        if (a.Capacity() < capacity)
            a.SetCapacity(capacity);
    }

    void RenderScene(HScene scene, const RenderSceneParams& params, void* render_context)
    {
        Context* c = scene->m_Context;
        c->m_RenderEntries.SetSize(0);
        c->m_RenderTransforms.SetSize(0);
        c->m_RenderOpacities.SetSize(0);
        c->m_StencilClippingNodes.SetSize(0);
        c->m_StencilScopes.SetSize(0);
        uint32_t wanted = scene->m_NodeCount * 2;
        if (c->m_RenderEntries.Capacity() < wanted)
        {
            c->m_RenderEntries.SetCapacity(wanted);
            c->m_RenderTransforms.SetCapacity(wanted);
            c->m_RenderOpacities.SetCapacity(wanted);
            c->m_StencilClippingNodes.SetCapacity(wanted);
            c->m_StencilScopes.SetCapacity(wanted);
            c->m_SceneTraversalCache.SetCapacity(wanted);
        }
        c->m_SceneTraversalCache.SetSize(0);
        c->m_SceneTraversalCacheOffset = 0;
        c->m_SceneTraversalCacheVersion = c->m_SceneTraversalCacheVersion >= 0xFFFE ? 0 : c->m_SceneTraversalCacheVersion + 1;

        ClipperWalk walk = {scene, &c->m_StencilClippingNodes, 0};
        CollectClippers(walk, scene->m_RenderHead, 0, INVALID_INDEX);
        uint32_t visited = 0;
        CollectRenderEntries(scene, scene->m_RenderHead, 0, c->m_StencilClippingNodes, c->m_RenderEntries, &visited);

        dmArray<RenderEntry>& entries = c->m_RenderEntries;
        const auto by_key = [](const RenderEntry& a, const RenderEntry& b) { return a.m_RenderKey < b.m_RenderKey; };
        // The walk lists a scene without layers in key order already.
        if (!std::is_sorted(entries.Begin(), entries.End(), by_key))
            std::sort(entries.Begin(), entries.End(), by_key);
        uint32_t count = entries.Size();
        EnsureCapacity(c->m_RenderTransforms, count);
        EnsureCapacity(c->m_RenderOpacities, count);
        EnsureCapacity(c->m_StencilScopes, count);
        EnsureCapacity(c->m_SceneTraversalCache, count);

        bool dropped = false;
        for (uint32_t i = 0; i < count; ++i)
        {
            RenderEntry& e = entries[i];
            InternalNode* n = &scene->m_Nodes[e.m_Node & 0xFFFF];
            Node& node = n->m_Node;
            if (IsAutoSizedFromTexture(node) && node.m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET)
                SizeFromCurrentFrame(n);
            dmVMath::Matrix4 transform;
            float opacity = 1.0f;
            CalculateNodeTransformAndAlphaCached(scene, n, CALCULATE_NODE_INCLUDE_SIZE | CALCULATE_NODE_RESET_PIVOT, transform, opacity);
            if (!HasFlag(node, STATE_VISIBLE) || HasFlag(node, STATE_IS_BONE) || (opacity == 0.0f && n->m_ClipperIndex == INVALID_INDEX))
            {
                e.m_RenderKey = DROPPED_KEY;
                dropped = true;
                continue;
            }
            const StencilScope* scope = 0;
            if (n->m_ClipperIndex != INVALID_INDEX)
            {
                InternalClippingNode& clipper = c->m_StencilClippingNodes[n->m_ClipperIndex];
                if (clipper.m_NodeIndex != n->m_Index)
                    scope = &clipper.m_ChildScope;
                else if (e.m_RenderKey == clipper.m_VisibleRenderKey)
                    scope = clipper.m_ParentIndex == INVALID_INDEX ? 0 : &c->m_StencilClippingNodes[clipper.m_ParentIndex].m_ChildScope;
                else
                    scope = &clipper.m_Scope;
            }
            c->m_RenderTransforms.Push(transform);
            c->m_RenderOpacities.Push(opacity);
            c->m_StencilScopes.Push(scope);
        }
        if (dropped)
        {
            // The kept entries close up in their order.
            uint32_t kept = 0;
            for (uint32_t i = 0; i < count; ++i)
            {
                if (entries[i].m_RenderKey != DROPPED_KEY)
                    entries[kept++] = entries[i];
            }
            entries.SetSize(kept);
        }
        scene->m_ResChanged = 0;
        scene->m_ActiveNodeCount = visited;
        if (params.m_RenderNodes)
            params.m_RenderNodes(scene, entries.Begin(), c->m_RenderTransforms.Begin(), c->m_RenderOpacities.Begin(),
                                 c->m_StencilScopes.Begin(), entries.Size(), render_context);
    }
}
