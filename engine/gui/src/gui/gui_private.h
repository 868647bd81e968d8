/*
 * Holds the record types and inline helpers that the GUI sources share. A Scene has a pool of
 * InternalNode slots, addressed by 16-bit index inside and by version-and-index handles outside;
 * the same indices link a slot to its parent, siblings and children. Properties and state bits
 * live in the Node within a slot. Animations and playing particle instances sit in lists of the
 * scene and refer back to nodes by handle, so deleting a node has to settle both before its slot
 * is released.
 */
#ifndef DM_GUI_PRIVATE_H
#define DM_GUI_PRIVATE_H

// The GUI's internal records: nodes, animations, textures, clippers, scenes and scripts. Main thread.

#include "dlib/array.h"
#include "dlib/hashtable.h"
#include "gui/gui.h"

// Defined ahead of dlib/log.h, whose macros use it.
#define DLIB_LOG_DOMAIN "GUI"
#include "dlib/log.h"

namespace dmGui
{
    // Marks "no node" in index fields. Slot indices stay below it, since a 16-bit capacity is at
    // most 65535 and ClearNodes numbers slots from 0, so the last is 65534.
    const uint16_t INVALID_INDEX = 0xFFFF;
    // Stands in place of a component number 0 to 3 and means the whole vector.
    const uint8_t PROPERTY_WHOLE = 255;

    // State bit fields of a node.
    enum StateBits
    {
        // Entries with SHIFT and MASK hold a small number for GetState and SetState; the rest are
        // single flags for HasFlag and SetFlag. Bits must not overlap; 30 and 31 are free.
        STATE_BLEND_SHIFT      = 0,  STATE_BLEND_MASK      = 0xF << 0,
        // Four bits, so node types must stay below 16; SetState cuts off what does not fit.
        STATE_TYPE_SHIFT       = 4,  STATE_TYPE_MASK       = 0xF << 4,
        STATE_XANCHOR_SHIFT    = 8,  STATE_XANCHOR_MASK    = 0x3 << 8,
        STATE_YANCHOR_SHIFT    = 10, STATE_YANCHOR_MASK    = 0x3 << 10,
        STATE_PIVOT_SHIFT      = 12, STATE_PIVOT_MASK      = 0xF << 12,
        STATE_ADJUST_SHIFT     = 16, STATE_ADJUST_MASK     = 0x3 << 16,
        STATE_SIZE_MODE_AUTO   = 1 << 18,
        STATE_LINE_BREAK       = 1 << 19,
        STATE_ENABLED          = 1 << 20,
        STATE_VISIBLE          = 1 << 21,
        STATE_DIRTY            = 1 << 22,
        STATE_INHERIT_ALPHA    = 1 << 23,
        STATE_CLIPPING_SHIFT   = 24, STATE_CLIPPING_MASK   = 0x3 << 24,
        STATE_CLIPPING_VISIBLE = 1 << 26,
        STATE_CLIPPING_INVERTED = 1 << 27,
        STATE_IS_BONE          = 1 << 28,
        // Set when a particle node is deleted while it still has instances; the record stays off
        // the sibling lists until DetachInstance releases it.
        STATE_DELETED          = 1 << 29,
    };

    // Room for a node's properties and state bits. FreeNodeMemory hands it to free(), so it has to
    // come from malloc or its kin.
    struct ResetPoint
    {
        dmVMath::Vector4 m_Properties[PROPERTY_COUNT];
        uint32_t         m_State;
    };

    // The fields every frame reads come first.
    struct Node
    {
        // AllocateSlot wipes the record with memset, so zero has to be a valid start for a field
        // unless NewNode sets it.
        uint32_t           m_State;
        uint32_t           m_CustomType;
        uint16_t           m_LayerIndex;
        uint8_t            m_PieBounds;
        uint8_t            m_TextureType;
        uint8_t            m_CustomPropertyCount;
        HashValue64        m_LayerId;
        TextLayout*        m_TextLayout;
        dmVMath::Matrix4   m_LocalTransform;
        dmVMath::Vector4   m_Properties[PROPERTY_COUNT];
        dmVMath::Vector4   m_LocalAdjustScale;
        HashValue64        m_TextureId;
        HashValue64        m_FlipbookAnimId;
        HashValue64        m_FontId;
        HashValue64        m_TextStyle;
        // What the next play uses; m_ParticlefxPrototype is what the last play used.
        HashValue64        m_ParticlefxId;
        HashValue64        m_MaterialId;
        // FreeNodeMemory leaves this, m_Font and m_Material alone, unlike m_RenderConstants and
        // m_CustomData, which go back through the scene's callbacks.
        void*              m_Texture;
        void*              m_Font;
        void*              m_Material;
        void*              m_RenderConstants;
        void*              m_CustomData;
        dmParticle::HPrototype m_ParticlefxPrototype;
        dmParticle::HInstance  m_ParticleInstance;
        ResetPoint*        m_ResetPoint;
        CustomProperty*    m_CustomProperties;
        uint32_t           m_RenderConstantsHash;
        uint32_t           m_PerimeterVertices : 31;
        uint32_t           m_HasResetPoint : 1;
        // Owned by the node and freed with free(); SetText replaces it with a copy.
        char*              m_Text;
        const void**       m_LayoutDescs;
        TextureSetAnimDesc m_FlipbookAnim;
        float              m_FlipbookCursor;  // after the properties: animations are kept in address order
    };

    // One slot of the pool. It is live while m_Index equals its own position; a free slot has
    // INVALID_INDEX there and version 0. The links are indices into m_Nodes, with INVALID_INDEX
    // for none.
    struct InternalNode
    {
        uint16_t    m_Version;
        uint16_t    m_Index;
        uint16_t    m_PrevIndex;
        uint16_t    m_NextIndex;
        uint16_t    m_ParentIndex;
        uint16_t    m_ChildHead;
        uint16_t    m_ChildTail;
        uint16_t    m_ClipperIndex;
        // FirstLiveFrom passes over a node with this set, though it is still linked.
        uint16_t    m_PendingDelete : 1;
        Node        m_Node;
        HashValue64 m_Id;
    };

    enum AnimationFlags
    {
        ANIM_FIRST_UPDATE = 1 << 0,
        ANIM_COMPLETED    = 1 << 1,
        ANIM_CANCELLED    = 1 << 2,
        ANIM_BACKWARDS    = 1 << 3,
    };

    // What every update reads comes first.
    struct Animation
    {
        HNode             m_Node;
        Playback          m_Playback;
        // Points at the float being animated, so the entry must be removed before the memory
        // behind it goes to another node.
        float*            m_Value;
        float             m_From;
        float             m_To;
        float             m_Delay;
        float             m_Elapsed;
        float             m_Duration;
        float             m_PlaybackRate;
        uint8_t           m_Flags;
        dmEasing::Curve   m_Easing;
        AnimationComplete m_Complete;
        void*             m_UserData1;
        void*             m_UserData2;
    };

    struct TextureInfo
    {
        void*    m_Texture;
        uint8_t  m_TextureType;
        int32_t  m_ImageType;
        uint16_t m_Width;
        uint16_t m_Height;
    };

    // One entry per playing instance, so a node can have several. m_Node becomes 0 when the node's
    // record is released before this instance ends.
    struct ParticlefxComponent
    {
        dmParticle::HInstance  m_Instance;
        dmParticle::HPrototype m_Prototype;
        HNode                  m_Node;
    };

    // What a node hands down to its children in a render pass.
    struct NodeWorld
    {
        // Size is left out so that a parent's size does not scale its children.
        dmVMath::Matrix4 m_Transform;  // world transform without size and pivot
        float            m_Opacity;
    };

    struct InternalClippingNode
    {
        StencilScope m_Scope;
        StencilScope m_ChildScope;
        uint16_t     m_ParentIndex;
        uint16_t     m_NextNonInvIndex;
        uint16_t     m_NodeIndex;
    };

    struct Context
    {
        lua_State*             m_LuaState;
        GetURLCallback         m_GetURLCallback;
        GetUserDataCallback    m_GetUserDataCallback;
        ResolvePathCallback    m_ResolvePathCallback;
        GetTextMetricsCallback m_GetTextMetricsCallback;
        uint32_t               m_PhysicalWidth, m_PhysicalHeight;
        uint32_t               m_AdjustedWidth, m_AdjustedHeight;
        uint32_t               m_DefaultProjectWidth, m_DefaultProjectHeight;
        uint32_t               m_Dpi;
        float                  m_SafeAreaOffsetX, m_SafeAreaOffsetY;
        bool                   m_SafeAreaActive;
        SafeAreaMode           m_SafeAreaMode;
        uint32_t               m_SafeAreaWindowWidth, m_SafeAreaWindowHeight;
        int32_t                m_InsetLeft, m_InsetTop, m_InsetRight, m_InsetBottom;
        dmArray<Scene*>        m_Scenes;
        dmArray<RenderEntry>            m_RenderEntries;
        dmArray<dmVMath::Matrix4>       m_RenderTransforms;
        dmArray<float>                  m_RenderOpacities;
        dmArray<InternalClippingNode>   m_StencilClippingNodes;
        dmArray<const StencilScope*>    m_StencilScopes;
        dmArray<uint32_t>               m_RenderSortOrder;
        dmHID::HContext        m_HidContext;
        void*                  m_DisplayProfiles;
    };

    struct Script
    {
        int        m_FunctionReferences[MAX_SCRIPT_FUNCTION_COUNT];
        Context*   m_Context;
        char*      m_SourceFileName;
        int        m_InstanceReference;
    };

    struct Scene
    {
        int                       m_InstanceReference;
        int                       m_DataReference;
        int                       m_ContextTableReference;
        int32_t                   m_UniqueScriptId;
        Context*                  m_Context;
        Script*                   m_Script;
        // A stack of slot indices: those from m_NodeCount on are free, those before it are taken
        // and their values no longer matter.
        uint16_t*                 m_FreeNodeIndices;
        uint16_t                  m_FreeNodeCapacity;
        // Both the number of slots in use, deleted nodes kept for their particles included, and
        // the position in m_FreeNodeIndices.
        uint16_t                  m_NodeCount;
        // Indexed by slot and not compact: scans must skip slots whose m_Index is INVALID_INDEX.
        dmArray<InternalNode>     m_Nodes;
        dmArray<Animation>        m_Animations;
        dmArray<Animation>        m_EndedAnimations;  // scratch of UpdateAnimations
        dmHashTable<uintptr_t, HashValue64> m_FontPaths;
        dmHashTable64<void*>      m_Fonts;
        dmHashTable64<TextureInfo> m_Textures;
        dmHashTable64<TextureInfo> m_DynamicTextures;
        dmHashTable64<void*>      m_Materials;
        dmHashTable64<uint16_t>   m_Layers;
        dmParticle::HContext      m_ParticlefxContext;
        dmHashTable64<dmParticle::HPrototype> m_Particlefxs;
        // Unordered, since EraseSwap fills a hole with the last entry. PlayNodeParticlefx refuses
        // when it is full.
        dmArray<ParticlefxComponent> m_AliveParticlefxs;
        dmArray<HashValue64>      m_Layouts;
        dmArray<const void*>      m_LayoutsNodeDescs;
        HashValue64               m_LayoutId;
        AdjustReference           m_AdjustReference;
        void*                     m_DefaultFont;
        void*                     m_UserData;
        // With m_RenderTail, the ends of the root list, INVALID_INDEX when there are no roots.
        // Roots link through the same fields as children.
        uint16_t                  m_RenderHead;
        uint16_t                  m_RenderTail;
        uint16_t                  m_NextVersionNumber;
        uint16_t                  m_RenderOrder;
        uint16_t                  m_NextLayerIndex;
        uint8_t                   m_ResChanged : 1;
        uint8_t                   m_StencilClipping : 1;  // the last render pass met a stencil clipper
        uint8_t                   m_NodeUpdates : 1;      // a node may have a text layout, a custom type or a deletion due
        uint32_t                  m_Width, m_Height;
        uint32_t                  m_AdjustedWidth, m_AdjustedHeight;
        float                     m_SafeAreaOffsetX, m_SafeAreaOffsetY;
        SafeAreaMode              m_SafeAreaMode;
        bool                      m_SafeAreaModeOverride;
        bool                      m_SafeAreaActive;
        dmScript::HScriptWorld    m_ScriptWorld;
        // m_CreateCustomNodeCallback must be set if nodes with a custom type are made; NewNode
        // asserts it. FreeNodeMemory accepts null for the destroy callbacks.
        NewSceneParams            m_Callbacks;
        uint32_t                  m_ActiveNodeCount;
        uint32_t                  m_ActiveAnimationCount;
    };

    // Node lookup: asserts the handle names a live slot.
    InternalNode* GetNode(HScene scene, HNode node);
    // Replaces the node's text with a copy, unless it holds that text.
    void SetText(Node& node, const char* text);
    // Version 3 in slot 5 gives 0x00030005; GetNode and IsNodeValid split it the same way.
    // Versions start at 1, so a live node's handle is not 0.
    inline HNode GetNodeHandle(const InternalNode* node) { return ((uint32_t)node->m_Version << 16) | node->m_Index; }
    // Null for INVALID_INDEX.
    inline InternalNode* NodeAt(HScene scene, uint16_t index)
    {
        // Does not check that the slot is live, unlike GetNode, so index has to come from a
        // current link field.
        return index == INVALID_INDEX ? 0 : &scene->m_Nodes.Begin()[index];
    }

    inline uint32_t GetState(const Node& n, uint32_t mask, uint32_t shift) { return (n.m_State & mask) >> shift; }
    inline void SetState(Node& n, uint32_t mask, uint32_t shift, uint32_t value)
    {
        // Clears the field first, then masks the new value so it cannot spill into its neighbours.
        // Type 2 is stored as 2 << 4 = 0x20, and GetState turns 0x20 back into 2.
        n.m_State = (n.m_State & ~mask) | ((value << shift) & mask);
    }
    inline void SetFlag(Node& n, uint32_t flag, bool on) { n.m_State = on ? (n.m_State | flag) : (n.m_State & ~flag); }
    inline bool HasFlag(const Node& n, uint32_t flag) { return (n.m_State & flag) != 0; }
    inline NodeType TypeOf(const Node& n) { return (NodeType)GetState(n, STATE_TYPE_MASK, STATE_TYPE_SHIFT); }
    inline bool IsAutoSizedFromTexture(const Node& n)
    {
        NodeType t = TypeOf(n);
        return HasFlag(n, STATE_SIZE_MODE_AUTO) && t != NODE_TYPE_PARTICLEFX && t != NODE_TYPE_CUSTOM;
    }

    // A disabled ancestor disables the whole subtree. The climb ends at a root, as SetNodeParent
    // refuses a parent that would close a loop.
    inline bool IsNodeEnabledRecursive(HScene scene, const InternalNode* n)
    {
        for (const InternalNode* at = n; at; at = NodeAt(scene, at->m_ParentIndex))
        {
            if (!HasFlag(at->m_Node, STATE_ENABLED))
                return false;
        }
        return true;
    }

    // Transforms (gui_transform.cpp).
    void UpdateLocalTransform(HScene scene, InternalNode* node);
    // flags is 0, as in SetNodeParent, or CALCULATE_NODE_INCLUDE_SIZE, as in PlayNodeParticlefx,
    // to have the node's size in out.
    void CalculateNodeTransform(HScene scene, InternalNode* node, uint32_t flags, dmVMath::Matrix4& out);
    // Render pass, parent null for a root node: the node's transform with
    // size and pivot into out, returning its opacity; then, for a node with
    // children, what it hands down (its local transform is up to date).
    float CalculateNodeRenderTransform(HScene scene, InternalNode* node, const NodeWorld* parent, dmVMath::Matrix4& out);
    void CalculateNodeWorld(const InternalNode* node, const NodeWorld* parent, float opacity, NodeWorld* world);
    void CalculateNodeExtents(const Node& node, uint32_t flags, dmVMath::Matrix4& transform);
    void SetDirtyLocalRecursive(HScene scene, InternalNode* node);

    // Animations (gui_animation.cpp).
    void UpdateAnimations(HScene scene, float dt);
    void RemoveNodeAnimations(HScene scene, HNode node);
    void ClearAnimations(HScene scene);
    void ReleaseCurve(dmEasing::Curve& curve);
    void UpdateTextureSetAnimData(HScene scene, InternalNode* node);
    void SizeFromCurrentFrame(InternalNode* node);

    // Scene resources (gui_scene.cpp).
    void ClearDynamicTextures(HScene scene);

    // Nodes (gui_node.cpp).
    extern const HashValue64 DEFAULT_LAYER;
    // A free pool slot, zeroed and linked nowhere; null when the pool is empty.
    InternalNode* AllocateSlot(HScene scene);
    // The version of the next handle made, never 0.
    uint16_t NextVersion(HScene scene);
    // Sibling lists, parent INVALID_INDEX for the roots: n out of its list,
    // into parent's after the sibling 'after' (at the front with none), last.
    void Unlink(HScene scene, InternalNode* n);
    void LinkAfter(HScene scene, uint16_t parent, uint16_t after, InternalNode* n);
    void LinkLast(HScene scene, uint16_t parent, InternalNode* n);
    // Deletes the children too, so a child or sibling index read before the call may be stale
    // after it.
    void DeleteNodeInternal(HScene scene, InternalNode* node, bool delete_particles_now);
    void ReleaseNodeRecord(HScene scene, InternalNode* node);
    void UpdateFinishedParticlefx(HScene scene);
    void DestroyAllParticlefx(HScene scene);
    void FreeNodeMemory(HScene scene, InternalNode* node);

    // Custom properties (gui_custom_properties.cpp): sorted owned copies
    // (a null string becomes an empty one); null when the count is 0.
    CustomProperty* CopyCustomProperties(const CustomProperty* properties, uint32_t count);
    void FreeCustomProperties(CustomProperty* properties, uint32_t count);

    // Scripts (gui_script.cpp).
    Result RunScript(HScene scene, ScriptFunction function, int custom_ref, void* args);
}

#endif
