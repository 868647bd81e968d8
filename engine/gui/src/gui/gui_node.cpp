// GUI nodes: creation, deletion, hierarchy, cloning and property access. Main thread.

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <iterator>

#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "font/text_layout.h"
#include "gameobject/gameobject_props.h"
#include "gui/gui_private.h"

namespace dmGui
{
    const HashValue64 DEFAULT_LAYER = dmHashString64("");
    static const HashValue64 DEFAULT_TEXT_STYLE = dmHashString64("default");
    static uint32_t g_CloneCounter = 0;

    // -- Property names --

    struct PropertyName
    {
        const char* m_Name;
        Property m_Property;
    };

    // Vector properties, each known whole and by its ".x" to ".w" parts.
    static const PropertyName VECTOR_PROPERTIES[] = {
        {"position", PROPERTY_POSITION}, {"rotation", PROPERTY_ROTATION}, {"scale", PROPERTY_SCALE},
        {"color", PROPERTY_COLOR},       {"size", PROPERTY_SIZE},         {"outline", PROPERTY_OUTLINE},
        {"shadow", PROPERTY_SHADOW},     {"slice9", PROPERTY_SLICE9},     {"euler", PROPERTY_EULER},
    };
    static const char* const VECTOR_SUFFIXES[] = {".x", ".y", ".z", ".w"};
    // Scalar properties: one component of a vector property each.
    static const struct
    {
        const char* m_Name;
        Property m_Property;
        uint8_t m_Component;
    } SCALAR_PROPERTIES[] = {
        {"inner_radius", PROPERTY_PIE_PARAMS, 0},
        {"fill_angle", PROPERTY_PIE_PARAMS, 1},
        {"leading", PROPERTY_TEXT_PARAMS, 0},
        {"tracking", PROPERTY_TEXT_PARAMS, 1},
    };

    static PropDesc g_Properties[std::size(VECTOR_PROPERTIES) * (1 + std::size(VECTOR_SUFFIXES)) + std::size(SCALAR_PROPERTIES)];
    static uint32_t g_PropertyCount = 0;

    static void AddPropertyNames(const char* name, Property property)
    {
        g_Properties[g_PropertyCount++] = {dmHashString64(name), property, PROPERTY_WHOLE};
        for (uint8_t c = 0; c < (uint8_t)std::size(VECTOR_SUFFIXES); ++c)
        {
            char text[32];
            dmSnPrintf(text, sizeof(text), "%s%s", name, VECTOR_SUFFIXES[c]);
            g_Properties[g_PropertyCount++] = {dmHashString64(text), property, c};
        }
    }

    static void InitPropertyTable()
    {
        if (g_PropertyCount)
            return;
        for (const PropertyName& p : VECTOR_PROPERTIES)
            AddPropertyNames(p.m_Name, p.m_Property);
        for (const auto& p : SCALAR_PROPERTIES)
            g_Properties[g_PropertyCount++] = {dmHashString64(p.m_Name), p.m_Property, p.m_Component};
    }

    const PropDesc* GetPropertyDesc(HashValue64 property)
    {
        InitPropertyTable();
        for (uint32_t i = 0; i < g_PropertyCount; ++i)
        {
            if (g_Properties[i].m_Hash == property)
                return &g_Properties[i];
        }
        return 0;
    }

    // -- Handles --

    InternalNode* GetNode(HScene scene, HNode node)
    {
        uint16_t version = (uint16_t)(node >> 16);
        uint16_t index = (uint16_t)(node & 0xFFFF);
        dmAssert(index < scene->m_Nodes.Size());
        InternalNode* n = &scene->m_Nodes[index];
        dmAssert(n->m_Version == version && "n->m_Version == version");
        dmAssert(n->m_Index == index && "n->m_Index == index");
        return n;
    }

    bool IsNodeValid(HScene scene, HNode node)
    {
        uint16_t version = (uint16_t)(node >> 16);
        uint16_t index = (uint16_t)(node & 0xFFFF);
        if (index >= scene->m_Nodes.Size())
            return false;
        const InternalNode* n = &scene->m_Nodes[index];
        return n->m_Version == version && n->m_Index == index;
    }

    uint32_t GetNodeCount(HScene scene)
    {
        return scene->m_NodeCount;
    }

    // -- Sibling lists --

    static uint16_t* ListHead(HScene scene, uint16_t parent)
    {
        return parent == INVALID_INDEX ? &scene->m_RenderHead : &scene->m_Nodes[parent].m_ChildHead;
    }

    static uint16_t* ListTail(HScene scene, uint16_t parent)
    {
        return parent == INVALID_INDEX ? &scene->m_RenderTail : &scene->m_Nodes[parent].m_ChildTail;
    }

    static void Unlink(HScene scene, InternalNode* n)
    {
        uint16_t* head = ListHead(scene, n->m_ParentIndex);
        uint16_t* tail = ListTail(scene, n->m_ParentIndex);
        if (n->m_PrevIndex != INVALID_INDEX)
            scene->m_Nodes[n->m_PrevIndex].m_NextIndex = n->m_NextIndex;
        else
            *head = n->m_NextIndex;
        if (n->m_NextIndex != INVALID_INDEX)
            scene->m_Nodes[n->m_NextIndex].m_PrevIndex = n->m_PrevIndex;
        else
            *tail = n->m_PrevIndex;
        n->m_PrevIndex = n->m_NextIndex = INVALID_INDEX;
    }

    // Inserts n into parent's list after the sibling 'after' (at the front with none).
    static void LinkAfter(HScene scene, uint16_t parent, uint16_t after, InternalNode* n)
    {
        uint16_t* head = ListHead(scene, parent);
        uint16_t* tail = ListTail(scene, parent);
        n->m_ParentIndex = parent;
        n->m_PrevIndex = after;
        if (after == INVALID_INDEX)
        {
            n->m_NextIndex = *head;
            *head = n->m_Index;
        }
        else
        {
            n->m_NextIndex = scene->m_Nodes[after].m_NextIndex;
            scene->m_Nodes[after].m_NextIndex = n->m_Index;
        }
        if (n->m_NextIndex != INVALID_INDEX)
            scene->m_Nodes[n->m_NextIndex].m_PrevIndex = n->m_Index;
        else
            *tail = n->m_Index;
    }

    static void LinkLast(HScene scene, uint16_t parent, InternalNode* n)
    {
        LinkAfter(scene, parent, *ListTail(scene, parent), n);
    }

    // -- Creation and deletion --

    static uint16_t NextVersion(HScene scene)
    {
        uint16_t version = scene->m_NextVersionNumber < 1 ? 1 : scene->m_NextVersionNumber;
        scene->m_NextVersionNumber = (uint16_t)(version >= 0xFFFE ? version + 2 : version + 1);
        return version;
    }

    // A free pool slot, zeroed and linked nowhere; null when the pool is empty.
    static InternalNode* AllocateSlot(HScene scene)
    {
        if (scene->m_NodeCount >= scene->m_FreeNodeCapacity)
        {
            dmLogError("Could not create the node since the buffer is full (%d).", (int)scene->m_FreeNodeCapacity);
            return 0;
        }
        uint16_t index = scene->m_FreeNodeIndices[scene->m_NodeCount++];
        if (index >= scene->m_Nodes.Size())
        {
            uint32_t old_size = scene->m_Nodes.Size();
            scene->m_Nodes.SetSize(index + 1);
            for (uint32_t i = old_size; i < index; ++i)
            {
                memset((void*)&scene->m_Nodes[i], 0, sizeof(InternalNode));
                scene->m_Nodes[i].m_Index = INVALID_INDEX;
            }
        }
        InternalNode* n = &scene->m_Nodes[index];
        memset((void*)n, 0, sizeof(InternalNode));
        n->m_Index = index;
        n->m_PrevIndex = n->m_NextIndex = n->m_ParentIndex = INVALID_INDEX;
        n->m_ChildHead = n->m_ChildTail = INVALID_INDEX;
        n->m_ClipperIndex = INVALID_INDEX;
        return n;
    }

    static void ReleaseSlot(HScene scene, InternalNode* n)
    {
        uint16_t index = n->m_Index;
        scene->m_FreeNodeIndices[--scene->m_NodeCount] = index;
        memset((void*)n, 0, sizeof(InternalNode));
        n->m_Index = INVALID_INDEX;
        if (index + 1u == scene->m_Nodes.Size())
            scene->m_Nodes.SetSize(index);
    }

    HNode NewNode(HScene scene, const dmVMath::Point3& position, const dmVMath::Vector3& size, NodeType type, uint32_t custom_type)
    {
        InternalNode* n = AllocateSlot(scene);
        if (!n)
            return 0;
        Node& node = n->m_Node;
        node.m_LocalTransform = dmVMath::Matrix4::identity();
        node.m_Properties[PROPERTY_POSITION] = dmVMath::Vector4(position);
        node.m_Properties[PROPERTY_ROTATION] = dmVMath::Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        node.m_Properties[PROPERTY_SCALE] = dmVMath::Vector4(1.0f, 1.0f, 1.0f, 0.0f);
        node.m_Properties[PROPERTY_COLOR] = dmVMath::Vector4(1.0f);
        node.m_Properties[PROPERTY_SIZE] = dmVMath::Vector4(size);
        node.m_Properties[PROPERTY_OUTLINE] = dmVMath::Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        node.m_Properties[PROPERTY_SHADOW] = dmVMath::Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        node.m_Properties[PROPERTY_PIE_PARAMS] = dmVMath::Vector4(0.0f, 360.0f, 0.0f, 0.0f);
        node.m_Properties[PROPERTY_TEXT_PARAMS] = dmVMath::Vector4(1.0f, 0.0f, 0.0f, 0.0f);
        node.m_LocalAdjustScale = dmVMath::Vector4(1.0f);
        node.m_TextStyle = DEFAULT_TEXT_STYLE;
        node.m_LayerId = DEFAULT_LAYER;
        node.m_PerimeterVertices = 32;
        node.m_PieBounds = PIEBOUNDS_ELLIPSE;
        node.m_State = STATE_ENABLED | STATE_VISIBLE | STATE_DIRTY | STATE_CLIPPING_VISIBLE;
        SetState(node, STATE_TYPE_MASK, STATE_TYPE_SHIFT, type);
        node.m_CustomType = custom_type;
        if (custom_type != 0)
            scene->m_NodeUpdates = 1;
        n->m_Version = NextVersion(scene);
        HNode handle = GetNodeHandle(n);
        if (custom_type != 0)
        {
            dmAssert(scene->m_Callbacks.m_CreateCustomNodeCallback);
            node.m_CustomData = scene->m_Callbacks.m_CreateCustomNodeCallback(scene->m_Callbacks.m_CreateCustomNodeCallbackContext,
                                                                             scene, handle, custom_type);
        }
        LinkLast(scene, INVALID_INDEX, n);
        return handle;
    }

    void FreeNodeMemory(HScene scene, InternalNode* n)
    {
        Node& node = n->m_Node;
        const NewSceneParams& cb = scene->m_Callbacks;
        if (node.m_CustomType != 0 && cb.m_DestroyCustomNodeCallback)
            cb.m_DestroyCustomNodeCallback(cb.m_CreateCustomNodeCallbackContext, scene, GetNodeHandle(n), node.m_CustomType, node.m_CustomData);
        node.m_CustomData = 0;
        if (node.m_RenderConstants && cb.m_DestroyRenderConstantsCallback)
            cb.m_DestroyRenderConstantsCallback(node.m_RenderConstants);
        node.m_RenderConstants = 0;
        if (node.m_TextLayout)
            TextLayoutRelease(node.m_TextLayout);
        node.m_TextLayout = 0;
        free(node.m_Text);
        node.m_Text = 0;
        free(node.m_ResetPoint);
        node.m_ResetPoint = 0;
        FreeCustomProperties(node.m_CustomProperties, node.m_CustomPropertyCount);
        node.m_CustomProperties = 0;
        node.m_CustomPropertyCount = 0;
    }

    void ReleaseNodeRecord(HScene scene, InternalNode* n)
    {
        FreeNodeMemory(scene, n);
        ReleaseSlot(scene, n);
    }

    void DeleteNodeInternal(HScene scene, InternalNode* n, bool delete_particles_now)
    {
        HNode handle = GetNodeHandle(n);
        FreeNodeMemory(scene, n);
        if (TypeOf(n->m_Node) == NODE_TYPE_PARTICLEFX)
        {
            dmArray<ParticlefxComponent>& alive = scene->m_AliveParticlefxs;
            for (uint32_t i = 0; i < alive.Size();)
            {
                if (alive[i].m_Node != handle)
                {
                    ++i;
                    continue;
                }
                if (delete_particles_now)
                {
                    dmParticle::DestroyInstance(scene->m_ParticlefxContext, alive[i].m_Instance);
                    n->m_Node.m_ParticleInstance = 0;
                    alive.EraseSwap(i);
                    continue;
                }
                dmParticle::StopInstance(scene->m_ParticlefxContext, alive[i].m_Instance, false);
                n->m_Node.m_State |= STATE_DELETED;
                scene->m_NodeUpdates = 1;
                ++i;
            }
        }
        uint16_t child = n->m_ChildHead;
        while (child != INVALID_INDEX)
        {
            InternalNode* c = &scene->m_Nodes[child];
            child = c->m_NextIndex;
            DeleteNodeInternal(scene, c, delete_particles_now);
        }
        RemoveNodeAnimations(scene, handle);
        Unlink(scene, n);
        if (delete_particles_now || !HasFlag(n->m_Node, STATE_DELETED))
        {
            ReleaseSlot(scene, n);
            return;
        }
        // Kept, outside every list, until its particles sleep.
        n->m_ParentIndex = INVALID_INDEX;
        n->m_PendingDelete = 0;
    }

    void DeleteNode(HScene scene, HNode node)
    {
        DeleteNodeInternal(scene, GetNode(scene, node), false);
    }

    void ClearNodes(HScene scene)
    {
        DestroyAllParticlefx(scene);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX)
                FreeNodeMemory(scene, n);
        }
        scene->m_Nodes.SetSize(0);
        scene->m_RenderHead = scene->m_RenderTail = INVALID_INDEX;
        scene->m_NodeCount = 0;
        for (uint32_t i = 0; i < scene->m_FreeNodeCapacity; ++i)
            scene->m_FreeNodeIndices[i] = (uint16_t)i;
        ClearAnimations(scene);
    }

    static void CloneFlipbook(HScene scene, InternalNode* source, HNode clone);

    Result CloneNode(HScene scene, HNode node, HNode* out_node)
    {
        uint16_t source_index = GetNode(scene, node)->m_Index;
        InternalNode* out = AllocateSlot(scene);
        if (!out)
            return RESULT_OUT_OF_RESOURCES;
        InternalNode* source = &scene->m_Nodes[source_index];
        out->m_Node = source->m_Node;
        Node& copy = out->m_Node;
        if (copy.m_CustomType != 0)
            scene->m_NodeUpdates = 1;
        copy.m_ResetPoint = 0;
        copy.m_HasResetPoint = 0;
        copy.m_TextLayout = 0;
        copy.m_ParticleInstance = 0;
        copy.m_Text = source->m_Node.m_Text ? strdup(source->m_Node.m_Text) : 0;
        copy.m_CustomProperties = CopyCustomProperties(source->m_Node.m_CustomProperties, source->m_Node.m_CustomPropertyCount);

        char id[32];
        dmSnPrintf(id, sizeof(id), "__node%u", g_CloneCounter++);
        out->m_Id = dmHashBufferNoReverse64(id, (uint32_t)strlen(id));
        const NewSceneParams& cb = scene->m_Callbacks;
        if (source->m_Node.m_RenderConstants && cb.m_CloneRenderConstantsCallback)
        {
            copy.m_RenderConstants = cb.m_CloneRenderConstantsCallback(source->m_Node.m_RenderConstants);
        }
        else
        {
            copy.m_RenderConstants = 0;
            copy.m_RenderConstantsHash = 0;
        }
        out->m_Version = NextVersion(scene);
        HNode handle = GetNodeHandle(out);
        if (copy.m_CustomType != 0 && cb.m_CloneCustomNodeCallback)
            copy.m_CustomData = cb.m_CloneCustomNodeCallback(cb.m_CreateCustomNodeCallbackContext, scene, handle,
                                                             copy.m_CustomType, source->m_Node.m_CustomData);
        LinkLast(scene, INVALID_INDEX, out);
        if (source->m_Node.m_FlipbookAnimId != 0)
            CloneFlipbook(scene, source, handle);
        *out_node = handle;
        return RESULT_OK;
    }

    static Animation* FindCursorAnimation(HScene scene, Node& node)
    {
        for (uint32_t i = 0; i < scene->m_Animations.Size(); ++i)
        {
            if (scene->m_Animations[i].m_Value == &node.m_FlipbookCursor)
                return &scene->m_Animations[i];
        }
        return 0;
    }

    static void CloneFlipbook(HScene scene, InternalNode* source, HNode clone)
    {
        Node& src = source->m_Node;
        Animation* running = FindCursorAnimation(scene, src);
        float cursor = src.m_FlipbookCursor;
        bool backward = src.m_FlipbookAnim.m_Playback == PLAYBACK_ONCE_BACKWARD || src.m_FlipbookAnim.m_Playback == PLAYBACK_LOOP_BACKWARD;
        float offset = backward ? 1.0f - cursor : cursor;
        float rate = running ? running->m_PlaybackRate : 1.0f;
        float elapsed = running ? running->m_Elapsed : 0.0f;
        uint8_t backwards_bit = running ? (running->m_Flags & ANIM_BACKWARDS) : 0;
        bool was_running = running != 0;
        if (PlayNodeFlipbookAnim(scene, clone, src.m_FlipbookAnimId, offset, rate, 0, 0, 0) != RESULT_OK || !was_running)
            return;
        Node& copy = GetNode(scene, clone)->m_Node;
        Animation* anim = FindCursorAnimation(scene, copy);
        if (anim)
        {
            anim->m_Elapsed = elapsed;
            anim->m_Flags = (anim->m_Flags & ~ANIM_BACKWARDS) | backwards_bit;
        }
        copy.m_FlipbookCursor = cursor;
    }

    // -- Hierarchy --

    Result SetNodeParent(HScene scene, HNode node, HNode parent, bool keep_scene_transform)
    {
        InternalNode* n = GetNode(scene, node);
        uint16_t parent_index = INVALID_INDEX;
        if (parent != 0)
        {
            InternalNode* p = GetNode(scene, parent);
            for (uint16_t i = p->m_Index; i != INVALID_INDEX; i = scene->m_Nodes[i].m_ParentIndex)
            {
                if (i == n->m_Index)
                    return RESULT_INF_RECURSION;
            }
            parent_index = p->m_Index;
        }
        if (n->m_ParentIndex == parent_index)
            return RESULT_OK;
        if (keep_scene_transform)
        {
            dmVMath::Matrix4 world;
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

    static HNode FirstLiveFrom(HScene scene, uint16_t index)
    {
        for (; index != INVALID_INDEX; index = scene->m_Nodes[index].m_NextIndex)
        {
            if (!scene->m_Nodes[index].m_PendingDelete)
                return GetNodeHandle(&scene->m_Nodes[index]);
        }
        return 0;
    }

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
        LinkAfter(scene, r->m_ParentIndex, r->m_PrevIndex, n);
    }

    // -- Ids --

    void SetNodeId(HScene scene, HNode node, HashValue64 id) { GetNode(scene, node)->m_Id = id; }
    void SetNodeId(HScene scene, HNode node, const char* id) { SetNodeId(scene, node, dmHashString64(id)); }
    HashValue64 GetNodeId(HScene scene, HNode node) { return GetNode(scene, node)->m_Id; }

    HNode GetNodeById(HScene scene, HashValue64 id)
    {
        HNode pending = 0;
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index == INVALID_INDEX || n->m_Id != id || HasFlag(n->m_Node, STATE_DELETED))
                continue;
            if (!n->m_PendingDelete)
                return GetNodeHandle(n);
            pending = GetNodeHandle(n);
        }
        return pending;
    }

    HNode GetNodeById(HScene scene, const char* id) { return GetNodeById(scene, dmHashString64(id)); }

    void SetNodePendingDelete(HScene scene, HNode node)
    {
        GetNode(scene, node)->m_PendingDelete = 1;
        scene->m_NodeUpdates = 1;
    }
    bool IsNodePendingDelete(HScene scene, HNode node) { return GetNode(scene, node)->m_PendingDelete != 0; }

    // -- Properties --

    dmVMath::Vector3 QuatToEuler(const dmVMath::Quat& q)
    {
        const float k = 57.29578f;
        float x = q.getX(), y = q.getY(), z = q.getZ(), w = q.getW();
        int nonzero = (x != 0.0f) + (y != 0.0f) + (z != 0.0f);
        if (nonzero == 0)
            return dmVMath::Vector3(0.0f, 0.0f, 0.0f);
        if (nonzero == 1)
        {
            float angle = 2.0f * atan2f(x + y + z, w) * k;
            return dmVMath::Vector3(x != 0.0f ? angle : 0.0f, y != 0.0f ? angle : 0.0f, z != 0.0f ? angle : 0.0f);
        }
        float t = x * y + z * w;
        if (t > 0.4999f)
            return dmVMath::Vector3(0.0f, 2.0f * atan2f(x, w) * k, 90.0f);
        if (t < -0.4999f)
            return dmVMath::Vector3(0.0f, -2.0f * atan2f(x, w) * k, -90.0f);
        return dmVMath::Vector3(atan2f(2.0f * x * w - 2.0f * y * z, 1.0f - 2.0f * x * x - 2.0f * z * z) * k,
                                atan2f(2.0f * y * w - 2.0f * x * z, 1.0f - 2.0f * y * y - 2.0f * z * z) * k,
                                asinf(2.0f * t) * k);
    }

    dmVMath::Vector4 GetNodeProperty(HScene scene, HNode node, Property property)
    {
        dmAssert(property < PROPERTY_COUNT && "property < PROPERTY_COUNT");
        return GetNode(scene, node)->m_Node.m_Properties[property];
    }

    void SetNodeProperty(HScene scene, HNode node, Property property, const dmVMath::Vector4& value)
    {
        dmAssert(property < PROPERTY_COUNT && "property < PROPERTY_COUNT");
        Node& n = GetNode(scene, node)->m_Node;
        n.m_Properties[property] = value;
        if (property == PROPERTY_ROTATION)
        {
            dmVMath::Vector3 euler = QuatToEuler(dmVMath::Quat(value));
            n.m_Properties[PROPERTY_EULER] = dmVMath::Vector4(euler, 0.0f);
            n.m_Properties[PROPERTY_PREV_EULER] = n.m_Properties[PROPERTY_EULER];
        }
        else if (property == PROPERTY_EULER)
        {
            n.m_Properties[PROPERTY_ROTATION] = dmVMath::Vector4(dmVMath::EulerToQuat(value.getXYZ()));
            n.m_Properties[PROPERTY_PREV_EULER] = value;
        }
        n.m_State |= STATE_DIRTY;
    }

    dmVMath::Vector4 GetNodePropertyHash(HScene scene, HNode node, HashValue64 property)
    {
        const PropDesc* desc = GetPropertyDesc(property);
        if (!desc)
        {
            dmLogError("Property '%s' not found", dmHashReverseSafe64(property));
            return dmVMath::Vector4(0.0f);
        }
        dmVMath::Vector4 v = GetNodeProperty(scene, node, desc->m_Property);
        return desc->m_Component == PROPERTY_WHOLE ? v : dmVMath::Vector4(v.getElem(desc->m_Component));
    }

    bool HasPropertyHash(HScene scene, HNode node, HashValue64 property)
    {
        return GetPropertyDesc(property) != 0;
    }

    void SetNodePosition(HScene scene, HNode node, const dmVMath::Point3& position)
    {
        Node& n = GetNode(scene, node)->m_Node;
        n.m_Properties[PROPERTY_POSITION] = dmVMath::Vector4(position);
        n.m_State |= STATE_DIRTY;
    }

    dmVMath::Vector3 GetNodeSize(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_SIZE].getXYZ(); }
    dmVMath::Vector4 GetNodeSlice9(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_SLICE9]; }

    // -- Resources on nodes --

    Result SetNodeTexture(HScene scene, HNode node, HashValue64 texture_id)
    {
        Node& n = GetNode(scene, node)->m_Node;
        if (n.m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET)
            CancelNodeFlipbookAnim(scene, node);
        TextureInfo* info = scene->m_DynamicTextures.Get(texture_id);
        if (!info)
            info = scene->m_Textures.Get(texture_id);
        if (!info)
        {
            n.m_Texture = 0;
            n.m_TextureType = NODE_TEXTURE_TYPE_NONE;
            return RESULT_RESOURCE_NOT_FOUND;
        }
        n.m_TextureId = texture_id;
        n.m_Texture = info->m_Texture;
        n.m_TextureType = info->m_TextureType;
        if (IsAutoSizedFromTexture(n) && info->m_Texture)
        {
            n.m_Properties[PROPERTY_SIZE].setX(info->m_Width);
            n.m_Properties[PROPERTY_SIZE].setY(info->m_Height);
            n.m_State |= STATE_DIRTY;
        }
        return RESULT_OK;
    }

    Result SetNodeTexture(HScene scene, HNode node, const char* texture_id)
    {
        return SetNodeTexture(scene, node, dmHashString64(texture_id));
    }

    Result SetNodeTexture(HScene scene, HNode node, NodeTextureType type, void* texture)
    {
        Node& n = GetNode(scene, node)->m_Node;
        n.m_TextureId = (HashValue64)(uintptr_t)texture;
        n.m_Texture = texture;
        n.m_TextureType = type;
        return RESULT_OK;
    }

    void* GetNodeTexture(HScene scene, HNode node, NodeTextureType* out_type)
    {
        Node& n = GetNode(scene, node)->m_Node;
        if (out_type)
            *out_type = (NodeTextureType)n.m_TextureType;
        return n.m_Texture;
    }

    HashValue64 GetNodeTextureId(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_TextureId; }

    Result SetNodeMaterial(HScene scene, HNode node, HashValue64 material_id)
    {
        Node& n = GetNode(scene, node)->m_Node;
        if (material_id == 0)
        {
            n.m_MaterialId = 0;
            n.m_Material = 0;
            return RESULT_OK;
        }
        void* material = GetMaterial(scene, material_id);
        if (!material)
            return RESULT_RESOURCE_NOT_FOUND;
        n.m_MaterialId = material_id;
        n.m_Material = material;
        return RESULT_OK;
    }

    Result SetNodeMaterial(HScene scene, HNode node, const char* material_id) { return SetNodeMaterial(scene, node, dmHashString64(material_id)); }
    void* GetNodeMaterial(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Material; }
    HashValue64 GetNodeMaterialId(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_MaterialId; }

    Result SetNodeFont(HScene scene, HNode node, HashValue64 font_id)
    {
        void* font = GetFont(scene, font_id);
        if (!font)
            return RESULT_RESOURCE_NOT_FOUND;
        Node& n = GetNode(scene, node)->m_Node;
        n.m_FontId = font_id;
        n.m_Font = font;
        return RESULT_OK;
    }

    Result SetNodeFont(HScene scene, HNode node, const char* font_id) { return SetNodeFont(scene, node, dmHashString64(font_id)); }
    void* GetNodeFont(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Font; }
    HashValue64 GetNodeFontId(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_FontId; }
    void SetNodeFontPointer(HScene scene, HNode node, void* font) { GetNode(scene, node)->m_Node.m_Font = font; }

    Result SetNodeLayer(HScene scene, HNode node, HashValue64 layer_id)
    {
        uint16_t* index = scene->m_Layers.Get(layer_id);
        if (!index)
            return RESULT_RESOURCE_NOT_FOUND;
        Node& n = GetNode(scene, node)->m_Node;
        n.m_LayerId = layer_id;
        n.m_LayerIndex = *index;
        return RESULT_OK;
    }

    Result SetNodeLayer(HScene scene, HNode node, const char* layer_id) { return SetNodeLayer(scene, node, dmHashString64(layer_id)); }
    HashValue64 GetNodeLayerId(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_LayerId; }

    uint16_t GetNodeLayerIndex(HScene scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        for (InternalNode* at = n; at; at = NodeAt(scene, at->m_ParentIndex))
        {
            if (at->m_Node.m_LayerId != DEFAULT_LAYER)
                return at->m_Node.m_LayerIndex;
        }
        uint16_t* root = scene->m_Layers.Get(DEFAULT_LAYER);
        return root ? *root : 0;
    }

    void SetNodeRenderConstants(HScene scene, HNode node, void* constants) { GetNode(scene, node)->m_Node.m_RenderConstants = constants; }
    void* GetNodeRenderConstants(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_RenderConstants; }
    void SetNodeRenderConstantsHash(HScene scene, HNode node, uint32_t hash) { GetNode(scene, node)->m_Node.m_RenderConstantsHash = hash; }
    uint32_t GetNodeRenderConstantsHash(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_RenderConstantsHash; }

    dmGameObject::PropertyResult GetMaterialProperty(HScene scene, HNode node, HashValue64 property,
                                                     dmGameObject::PropertyDesc& out_desc, const dmGameObject::PropertyOptions* options)
    {
        const NewSceneParams& cb = scene->m_Callbacks;
        if (!cb.m_GetMaterialPropertyCallback)
            return dmGameObject::PROPERTY_RESULT_OK;
        return cb.m_GetMaterialPropertyCallback(cb.m_GetMaterialPropertyCallbackContext, scene, node, property, out_desc, options);
    }

    dmGameObject::PropertyResult SetMaterialProperty(HScene scene, HNode node, HashValue64 property,
                                                     const dmGameObject::PropertyVar& value, const dmGameObject::PropertyOptions* options)
    {
        const NewSceneParams& cb = scene->m_Callbacks;
        if (!cb.m_SetMaterialPropertyCallback)
            return dmGameObject::PROPERTY_RESULT_OK;
        return cb.m_SetMaterialPropertyCallback(cb.m_SetMaterialPropertyCallbackContext, scene, node, property, value, options);
    }

    // -- Text --

    void SetText(Node& node, const char* text)
    {
        if (node.m_Text && text && strcmp(node.m_Text, text) == 0)
            return;
        free(node.m_Text);
        node.m_Text = text ? strdup(text) : 0;
    }

    void SetNodeText(HScene scene, HNode node, const char* text)
    {
        SetText(GetNode(scene, node)->m_Node, text);
    }

    const char* GetNodeText(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Text; }
    void SetNodeLineBreak(HScene scene, HNode node, bool line_break) { SetFlag(GetNode(scene, node)->m_Node, STATE_LINE_BREAK, line_break); }
    bool GetNodeLineBreak(HScene scene, HNode node) { return HasFlag(GetNode(scene, node)->m_Node, STATE_LINE_BREAK); }
    void SetNodeTextStyle(HScene scene, HNode node, HashValue64 style) { GetNode(scene, node)->m_Node.m_TextStyle = style; }
    HashValue64 GetNodeTextStyle(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_TextStyle; }
    void SetNodeTextLeading(HScene scene, HNode node, float leading) { GetNode(scene, node)->m_Node.m_Properties[PROPERTY_TEXT_PARAMS].setX(leading); }
    float GetNodeTextLeading(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_TEXT_PARAMS].getX(); }
    void SetNodeTextTracking(HScene scene, HNode node, float tracking) { GetNode(scene, node)->m_Node.m_Properties[PROPERTY_TEXT_PARAMS].setY(tracking); }
    float GetNodeTextTracking(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_TEXT_PARAMS].getY(); }

    void PrepareNodeTextLayout(HScene scene, HNode node)
    {
        if (scene->m_Callbacks.m_PrepareTextLayoutCallback)
            scene->m_Callbacks.m_PrepareTextLayoutCallback(scene, node);
    }

    TextLayout* GetNodeTextLayout(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_TextLayout; }

    void SetNodeTextLayout(HScene scene, HNode node, TextLayout* layout)
    {
        Node& n = GetNode(scene, node)->m_Node;
        if (layout != n.m_TextLayout)
        {
            if (layout)
                TextLayoutAcquire(layout);
            if (n.m_TextLayout)
                TextLayoutRelease(n.m_TextLayout);
        }
        n.m_TextLayout = layout;
        if (layout)
            scene->m_NodeUpdates = 1;
    }

    // -- Plain settings --

    NodeType GetNodeType(HScene scene, HNode node) { return TypeOf(GetNode(scene, node)->m_Node); }
    uint32_t GetNodeCustomType(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_CustomType; }
    void* GetNodeCustomData(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_CustomData; }

#define DM_GUI_STATE_FIELD(NAME, TYPE, MASK, SHIFT)                                                         \
    void SetNode##NAME(HScene scene, HNode node, TYPE value) { SetState(GetNode(scene, node)->m_Node, MASK, SHIFT, (uint32_t)value); } \
    TYPE GetNode##NAME(HScene scene, HNode node) { return (TYPE)GetState(GetNode(scene, node)->m_Node, MASK, SHIFT); }
#define DM_GUI_STATE_FLAG(NAME, FLAG)                                                                         \
    void SetNode##NAME(HScene scene, HNode node, bool value) { SetFlag(GetNode(scene, node)->m_Node, FLAG, value); } \
    bool GetNode##NAME(HScene scene, HNode node) { return HasFlag(GetNode(scene, node)->m_Node, FLAG); }

    DM_GUI_STATE_FIELD(BlendMode, BlendMode, STATE_BLEND_MASK, STATE_BLEND_SHIFT)
    DM_GUI_STATE_FIELD(XAnchor, XAnchor, STATE_XANCHOR_MASK, STATE_XANCHOR_SHIFT)
    DM_GUI_STATE_FIELD(YAnchor, YAnchor, STATE_YANCHOR_MASK, STATE_YANCHOR_SHIFT)
    DM_GUI_STATE_FIELD(Pivot, Pivot, STATE_PIVOT_MASK, STATE_PIVOT_SHIFT)
    DM_GUI_STATE_FIELD(AdjustMode, AdjustMode, STATE_ADJUST_MASK, STATE_ADJUST_SHIFT)
    DM_GUI_STATE_FIELD(ClippingMode, ClippingMode, STATE_CLIPPING_MASK, STATE_CLIPPING_SHIFT)
    DM_GUI_STATE_FLAG(InheritAlpha, STATE_INHERIT_ALPHA)
    DM_GUI_STATE_FLAG(Visible, STATE_VISIBLE)
    DM_GUI_STATE_FLAG(ClippingVisible, STATE_CLIPPING_VISIBLE)
    DM_GUI_STATE_FLAG(ClippingInverted, STATE_CLIPPING_INVERTED)
    DM_GUI_STATE_FLAG(IsBone, STATE_IS_BONE)

#undef DM_GUI_STATE_FIELD
#undef DM_GUI_STATE_FLAG

    void SetNodeAlpha(HScene scene, HNode node, float alpha) { GetNode(scene, node)->m_Node.m_Properties[PROPERTY_COLOR].setW(alpha); }
    float GetNodeAlpha(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_COLOR].getW(); }
    void SetNodeOuterBounds(HScene scene, HNode node, PieBounds bounds) { GetNode(scene, node)->m_Node.m_PieBounds = (uint8_t)bounds; }
    PieBounds GetNodeOuterBounds(HScene scene, HNode node) { return (PieBounds)GetNode(scene, node)->m_Node.m_PieBounds; }
    void SetNodePerimeterVertices(HScene scene, HNode node, uint32_t vertices) { GetNode(scene, node)->m_Node.m_PerimeterVertices = vertices & 0x7FFFFFFF; }
    uint32_t GetNodePerimeterVertices(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_PerimeterVertices; }
    void SetNodeInnerRadius(HScene scene, HNode node, float radius) { GetNode(scene, node)->m_Node.m_Properties[PROPERTY_PIE_PARAMS].setX(radius); }
    float GetNodeInnerRadius(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_PIE_PARAMS].getX(); }
    void SetNodePieFillAngle(HScene scene, HNode node, float angle) { GetNode(scene, node)->m_Node.m_Properties[PROPERTY_PIE_PARAMS].setY(angle); }
    float GetNodePieFillAngle(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_PIE_PARAMS].getY(); }

    void SetNodeSizeMode(HScene scene, HNode node, SizeMode mode)
    {
        Node& n = GetNode(scene, node)->m_Node;
        SetFlag(n, STATE_SIZE_MODE_AUTO, mode == SIZE_MODE_AUTO);
        if (!IsAutoSizedFromTexture(n))
            return;
        TextureInfo* info = scene->m_Textures.Get(n.m_TextureId);
        if (info && info->m_Texture)
        {
            n.m_Properties[PROPERTY_SIZE].setX(info->m_Width);
            n.m_Properties[PROPERTY_SIZE].setY(info->m_Height);
            n.m_State |= STATE_DIRTY;
        }
    }

    SizeMode GetNodeSizeMode(HScene scene, HNode node)
    {
        return HasFlag(GetNode(scene, node)->m_Node, STATE_SIZE_MODE_AUTO) ? SIZE_MODE_AUTO : SIZE_MODE_MANUAL;
    }

    void SetNodeEnabled(HScene scene, HNode node, bool enabled)
    {
        InternalNode* n = GetNode(scene, node);
        SetFlag(n->m_Node, STATE_ENABLED, enabled);
        if (enabled)
            SetDirtyLocalRecursive(scene, n);
    }

    bool IsNodeEnabled(HScene scene, HNode node, bool recursive)
    {
        InternalNode* n = GetNode(scene, node);
        if (!recursive)
            return HasFlag(n->m_Node, STATE_ENABLED);
        return IsNodeEnabledRecursive(scene, n);
    }

    // -- Reset points --

    void SetNodeResetPoint(HScene scene, HNode node)
    {
        Node& n = GetNode(scene, node)->m_Node;
        if (!n.m_ResetPoint)
            n.m_ResetPoint = (ResetPoint*)malloc(sizeof(ResetPoint));
        memcpy(n.m_ResetPoint->m_Properties, n.m_Properties, sizeof(n.m_Properties));
        n.m_ResetPoint->m_State = n.m_State;
        n.m_HasResetPoint = 1;
    }

    void ResetNodes(HScene scene)
    {
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            Node& n = scene->m_Nodes[i].m_Node;
            if (scene->m_Nodes[i].m_Index == INVALID_INDEX || !n.m_HasResetPoint)
                continue;
            memcpy(n.m_Properties, n.m_ResetPoint->m_Properties, sizeof(n.m_Properties));
            n.m_State = n.m_ResetPoint->m_State | STATE_DIRTY;
        }
        ClearAnimations(scene);
    }
}
