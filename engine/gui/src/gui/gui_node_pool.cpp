// GUI nodes: handles, pool slots and sibling lists, creation and deletion. Main thread.

#include <stdlib.h>
#include <string.h>

#include "dlib/hash.h"
#include "font/text_layout.h"
#include "gui/gui_private.h"

namespace dmGui
{
    const HashValue64 DEFAULT_LAYER = dmHashString64("");
    static const HashValue64 DEFAULT_TEXT_STYLE = dmHashString64("default");

    // -- Handles --

    InternalNode* GetNode(HScene scene, HNode node)
    {
        // The high 16 bits hold the slot's version, the low 16 its index, the layout GetNodeHandle
        // builds.
        uint16_t version = (uint16_t)(node >> 16);
        uint16_t index = (uint16_t)(node & 0xFFFF);
        dmAssert(index < scene->m_Nodes.Size());
        InternalNode* n = &scene->m_Nodes[index];
        // NewNode gives the slot a new version, so a handle to a deleted node fails here even when
        // the slot is in use again. Handle 0 fails too, since NextVersion never gives out 0.
        dmAssert(n->m_Version == version && "n->m_Version == version");
        dmAssert(n->m_Index == index && "n->m_Index == index");
        return n;
    }

    // The same tests as GetNode, answered instead of asserted. A node kept after deletion for its
    // particles still has its version and index, so its handle stays valid until ReleaseSlot
    // clears them.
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
        // INVALID_INDEX as parent stands for the list of roots, whose ends live in the scene
        // itself. The returned pointer lets Unlink and LinkAfter treat both kinds of list alike.
        return parent == INVALID_INDEX ? &scene->m_RenderHead : &scene->m_Nodes[parent].m_ChildHead;
    }

    static uint16_t* ListTail(HScene scene, uint16_t parent)
    {
        return parent == INVALID_INDEX ? &scene->m_RenderTail : &scene->m_Nodes[parent].m_ChildTail;
    }

    // n must be in the list its m_ParentIndex names: with no neighbour on a side, that list's head
    // or tail is overwritten. m_ParentIndex stays as it was; LinkAfter sets it anew.
    void Unlink(HScene scene, InternalNode* n)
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
    void LinkAfter(HScene scene, uint16_t parent, uint16_t after, InternalNode* n)
    {
        // n must be out of its old list, and 'after' must be a child of parent. With siblings A, B
        // and 'after' A, n gets A as previous and B as next, then A's next and B's previous become
        // n.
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

    void LinkLast(HScene scene, uint16_t parent, InternalNode* n)
    {
        LinkAfter(scene, parent, *ListTail(scene, parent), n);
    }

    // -- Creation and deletion --

    uint16_t NextVersion(HScene scene)
    {
        // A counter at 0, as after a wrap, counts as 1. At 0xFFFE the step of 2 gives 0x10000, cut
        // to 0, so the following version is 1 and 0xFFFF is passed over.
        uint16_t version = scene->m_NextVersionNumber < 1 ? 1 : scene->m_NextVersionNumber;
        scene->m_NextVersionNumber = (uint16_t)(version >= 0xFFFE ? version + 2 : version + 1);
        return version;
    }

    // A free pool slot, zeroed and linked nowhere; null when the pool is empty.
    InternalNode* AllocateSlot(HScene scene)
    {
        // m_FreeNodeIndices is a stack with m_NodeCount as its position: entries from m_NodeCount
        // up to the capacity are the free slots.
        if (scene->m_NodeCount >= scene->m_FreeNodeCapacity)
        {
            dmLogError("Could not create the node since the buffer is full (%d).", (int)scene->m_FreeNodeCapacity);
            return 0;
        }
        uint16_t index = scene->m_FreeNodeIndices[scene->m_NodeCount++];
        // The free slot may lie past the array's end. A jump from size 3 to index 5 also brings in
        // slots 3 and 4, which are marked free because scans of m_Nodes tell a live slot by its
        // m_Index.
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

    // Puts the index back on the free stack, where AllocateSlot takes it next. n must be unlinked
    // and its memory freed, since the wipe drops its pointers and links.
    static void ReleaseSlot(HScene scene, InternalNode* n)
    {
        uint16_t index = n->m_Index;
        scene->m_FreeNodeIndices[--scene->m_NodeCount] = index;
        memset((void*)n, 0, sizeof(InternalNode));
        n->m_Index = INVALID_INDEX;
        // Trims the array only when its last slot goes. With size 5, releasing slot 3 and then 4
        // leaves size 4, with slot 3 as a free gap.
        if (index + 1u == scene->m_Nodes.Size())
            scene->m_Nodes.SetSize(index);
    }

    // Returns 0, which is no valid handle, when the pool is full. The version is set before the
    // custom callback runs, so the handle passed to it already resolves; the node joins the roots
    // after that. Euler angles stay at the slot's zeros, which agree with the identity rotation.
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
        // Inner radius 0 and fill angle 360, a full shape; the line below sets leading 1 and
        // tracking 0.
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
            node.m_CustomData = scene->m_Callbacks.m_CreateCustomNodeCallback(scene->m_Callbacks.m_CreateCustomNodeCallbackContext, scene,
                                                                              handle, custom_type);
        }
        LinkLast(scene, INVALID_INDEX, n);
        return handle;
    }

    // Frees what the node owns but leaves its slot, links, type and version alone, so
    // DeleteNodeInternal can still use them. Pointers are cleared because a node kept for its
    // particles passes through here again in ReleaseNodeRecord.
    void FreeNodeMemory(HScene scene, InternalNode* n)
    {
        Node& node = n->m_Node;
        const NewSceneParams& cb = scene->m_Callbacks;
        if (node.m_CustomType != 0 && cb.m_DestroyCustomNodeCallback)
            cb.m_DestroyCustomNodeCallback(cb.m_CreateCustomNodeCallbackContext, scene, GetNodeHandle(n), node.m_CustomType,
                                           node.m_CustomData);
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

    // Deletes the subtree, children before their parent leaves its list. A particle node that
    // still has instances is not released when delete_particles_now is false: they are told to
    // stop, and the record stays until DetachInstance releases it.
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
            // Read before the recursion, which clears the child's links.
            child = c->m_NextIndex;
            DeleteNodeInternal(scene, c, delete_particles_now);
        }
        // Animations point at values by address, so the node's own go before its slot can be
        // released and used again.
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
        // Needs the node records, as it finds nodes by handle and releases those kept for their
        // particles.
        DestroyAllParticlefx(scene);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX)
                FreeNodeMemory(scene, n);
        }
        // m_NextVersionNumber is not reset, so nodes made afterwards carry on from the old
        // versions instead of repeating them in the same slots.
        scene->m_Nodes.SetSize(0);
        scene->m_RenderHead = scene->m_RenderTail = INVALID_INDEX;
        scene->m_NodeCount = 0;
        for (uint32_t i = 0; i < scene->m_FreeNodeCapacity; ++i)
            scene->m_FreeNodeIndices[i] = (uint16_t)i;
        ClearAnimations(scene);
    }
}
