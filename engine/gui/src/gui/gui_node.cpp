// GUI nodes: ids, sizes, resources, text and plain settings, and reset points. Main thread.

#include <stdlib.h>
#include <string.h>

#include "dlib/hash.h"
#include "font/text_layout.h"
#include "gameobject/gameobject_props.h"
#include "gui/gui_private.h"

namespace dmGui
{
    // -- Ids --

    void SetNodeId(HScene scene, HNode node, HashValue64 id) { GetNode(scene, node)->m_Id = id; }
    // Only the hash is stored on the node, not the string.
    void SetNodeId(HScene scene, HNode node, const char* id) { SetNodeId(scene, node, dmHashString64(id)); }
    HashValue64 GetNodeId(HScene scene, HNode node) { return GetNode(scene, node)->m_Id; }

    // Prefers a node that is not waiting for deletion, so a new node can take over the id of one
    // that is on its way out. If only pending nodes match, the last one in slot order is returned,
    // and 0 means no match.
    HNode GetNodeById(HScene scene, HashValue64 id)
    {
        HNode pending = 0;
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            // A slot with INVALID_INDEX is not in use, so its leftover id must not match.
            if (n->m_Index == INVALID_INDEX || n->m_Id != id || HasFlag(n->m_Node, STATE_DELETED))
                continue;
            if (!n->m_PendingDelete)
                return GetNodeHandle(n);
            pending = GetNodeHandle(n);
        }
        return pending;
    }

    HNode GetNodeById(HScene scene, const char* id) { return GetNodeById(scene, dmHashString64(id)); }

    // Only marks the node. It stays in its slot and GetNodeById can still find it, though after
    // any live node with the same id. m_NodeUpdates is raised on the scene so that the change can
    // be noticed.
    void SetNodePendingDelete(HScene scene, HNode node)
    {
        GetNode(scene, node)->m_PendingDelete = 1;
        scene->m_NodeUpdates = 1;
    }
    bool IsNodePendingDelete(HScene scene, HNode node) { return GetNode(scene, node)->m_PendingDelete != 0; }

    // The dirty flag must go with the write, or transforms worked out from the old position could
    // stay in use.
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
        // A flipbook belongs to the texture set being replaced, so it is cancelled first. This
        // happens even if the lookup below then fails.
        if (n.m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET)
            CancelNodeFlipbookAnim(scene, node);
        // Dynamic textures are searched first, so one of them hides a scene texture with the same
        // id.
        TextureInfo* info = scene->m_DynamicTextures.Get(texture_id);
        if (!info)
            info = scene->m_Textures.Get(texture_id);
        // An unknown id does not keep the old texture: the node is left with no texture and the
        // caller gets an error.
        if (!info)
        {
            n.m_Texture = 0;
            n.m_TextureType = NODE_TEXTURE_TYPE_NONE;
            return RESULT_RESOURCE_NOT_FOUND;
        }
        n.m_TextureId = texture_id;
        n.m_Texture = info->m_Texture;
        n.m_TextureType = info->m_TextureType;
        // A registered entry may hold a null texture. The size is then left alone instead of being
        // overwritten with that entry's dimensions.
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

    // Takes a texture directly, with no lookup and no automatic sizing. The pointer's own value
    // serves as the id, so GetNodeTextureId then returns an address and not a name hash.
    Result SetNodeTexture(HScene scene, HNode node, NodeTextureType type, void* texture)
    {
        Node& n = GetNode(scene, node)->m_Node;
        n.m_TextureId = (HashValue64)(uintptr_t)texture;
        n.m_Texture = texture;
        n.m_TextureType = type;
        return RESULT_OK;
    }

    // out_type is optional and may be null. The returned pointer is the one stored on the node,
    // null after a failed lookup by id.
    void* GetNodeTexture(HScene scene, HNode node, NodeTextureType* out_type)
    {
        Node& n = GetNode(scene, node)->m_Node;
        if (out_type)
            *out_type = (NodeTextureType)n.m_TextureType;
        return n.m_Texture;
    }

    HashValue64 GetNodeTextureId(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_TextureId; }

    // An id of 0 removes the node's own material and succeeds. An unknown id is an error and
    // leaves the current material untouched, unlike SetNodeTexture, which clears the texture.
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

    // The lookup comes before the node is touched, so a failed call keeps both the old font and
    // its id.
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
    // Swaps the pointer only. m_FontId keeps its value, so GetNodeFontId still reports the id from
    // the last successful SetNodeFont.
    void SetNodeFontPointer(HScene scene, HNode node, void* font) { GetNode(scene, node)->m_Node.m_Font = font; }

    // The index is stored next to the id, which spares a lookup each time the layer is read. It is
    // a copy, so it holds only as long as the scene's layer table keeps that index for the id.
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

    // DEFAULT_LAYER on a node means "inherit". The walk goes from the node up through its parents
    // and takes the first explicit layer. If a child and its parent are on DEFAULT_LAYER and the
    // grandparent's layer has index 3, the child gets 3. GetNodeLayerId does not inherit and
    // returns the node's own id.
    uint16_t GetNodeLayerIndex(HScene scene, HNode node)
    {
        InternalNode* n = GetNode(scene, node);
        // The loop ends at the root because NodeAt has to give null for a root's parent index.
        for (InternalNode* at = n; at; at = NodeAt(scene, at->m_ParentIndex))
        {
            if (at->m_Node.m_LayerId != DEFAULT_LAYER)
                return at->m_Node.m_LayerIndex;
        }
        // With no explicit layer in the whole chain, the default layer's own index is used, or 0
        // if that layer is not registered.
        uint16_t* root = scene->m_Layers.Get(DEFAULT_LAYER);
        return root ? *root : 0;
    }

    void SetNodeRenderConstants(HScene scene, HNode node, void* constants) { GetNode(scene, node)->m_Node.m_RenderConstants = constants; }
    void* GetNodeRenderConstants(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_RenderConstants; }
    // The hash is supplied by the caller and is not worked out from the constants, so the two must
    // be set together to agree.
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

    // The node keeps no material values here. The write is passed to the scene's callback along
    // with the context pointer registered for it, which is separate from the one used for reading.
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
        // Equal text returns early and keeps the buffer, so pointers from GetNodeText stay valid.
        // Different text frees it, and null leaves the node without text.
        if (node.m_Text && text && strcmp(node.m_Text, text) == 0)
            return;
        free(node.m_Text);
        node.m_Text = text ? strdup(text) : 0;
    }

    void SetNodeText(HScene scene, HNode node, const char* text)
    {
        SetText(GetNode(scene, node)->m_Node, text);
    }

    // The string belongs to the node and lasts until its text changes. It is null when no text has
    // been set.
    const char* GetNodeText(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Text; }
    void SetNodeLineBreak(HScene scene, HNode node, bool line_break) { SetFlag(GetNode(scene, node)->m_Node, STATE_LINE_BREAK, line_break); }
    bool GetNodeLineBreak(HScene scene, HNode node) { return HasFlag(GetNode(scene, node)->m_Node, STATE_LINE_BREAK); }
    void SetNodeTextStyle(HScene scene, HNode node, HashValue64 style) { GetNode(scene, node)->m_Node.m_TextStyle = style; }
    HashValue64 GetNodeTextStyle(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_TextStyle; }
    // Leading and tracking share one vector, x for leading and y for tracking, so writing
    // PROPERTY_TEXT_PARAMS as a whole replaces both.
    void SetNodeTextLeading(HScene scene, HNode node, float leading) { GetNode(scene, node)->m_Node.m_Properties[PROPERTY_TEXT_PARAMS].setX(leading); }
    float GetNodeTextLeading(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_TEXT_PARAMS].getX(); }
    void SetNodeTextTracking(HScene scene, HNode node, float tracking) { GetNode(scene, node)->m_Node.m_Properties[PROPERTY_TEXT_PARAMS].setY(tracking); }
    float GetNodeTextTracking(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_TEXT_PARAMS].getY(); }

    // The layout is built by the scene's callback, if there is one. Without it nothing happens and
    // GetNodeTextLayout keeps returning what was there before.
    void PrepareNodeTextLayout(HScene scene, HNode node)
    {
        if (scene->m_Callbacks.m_PrepareTextLayoutCallback)
            scene->m_Callbacks.m_PrepareTextLayoutCallback(scene, node);
    }

    // Returns the pointer without taking a reference. A caller that keeps it past the next
    // SetNodeTextLayout must acquire its own.
    TextLayout* GetNodeTextLayout(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_TextLayout; }

    // The node holds one reference to its layout. A new layout is acquired and the old one
    // released, while passing the current layout changes no count. Null drops the node's
    // reference, and the caller keeps its own in each case.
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
        // Only a real layout asks for a node update; clearing it does not.
        if (layout)
            scene->m_NodeUpdates = 1;
    }

    // -- Plain settings --

    NodeType GetNodeType(HScene scene, HNode node) { return TypeOf(GetNode(scene, node)->m_Node); }
    uint32_t GetNodeCustomType(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_CustomType; }
    void* GetNodeCustomData(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_CustomData; }

// Each use defines a setter and getter pair for an enum packed into the node's state bits. MASK
// and SHIFT must describe the same bits and the mask must be wide enough for the largest enum
// value. The setters do not mark the node dirty themselves.
#define DM_GUI_STATE_FIELD(NAME, TYPE, MASK, SHIFT)                                                         \
    void SetNode##NAME(HScene scene, HNode node, TYPE value) { SetState(GetNode(scene, node)->m_Node, MASK, SHIFT, (uint32_t)value); } \
    TYPE GetNode##NAME(HScene scene, HNode node) { return (TYPE)GetState(GetNode(scene, node)->m_Node, MASK, SHIFT); }
// The same for a single bit, read and written as a bool.
#define DM_GUI_STATE_FLAG(NAME, FLAG)                                                                         \
    void SetNode##NAME(HScene scene, HNode node, bool value) { SetFlag(GetNode(scene, node)->m_Node, FLAG, value); } \
    bool GetNode##NAME(HScene scene, HNode node) { return HasFlag(GetNode(scene, node)->m_Node, FLAG); }

    // The first argument becomes part of the function name and the second is the enum type, so
    // this line defines SetNodeBlendMode and GetNodeBlendMode.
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
    // Alpha is the w part of the colour property, so writing or animating PROPERTY_COLOR as a
    // whole changes it too.
    float GetNodeAlpha(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_COLOR].getW(); }
    void SetNodeOuterBounds(HScene scene, HNode node, PieBounds bounds) { GetNode(scene, node)->m_Node.m_PieBounds = (uint8_t)bounds; }
    PieBounds GetNodeOuterBounds(HScene scene, HNode node) { return (PieBounds)GetNode(scene, node)->m_Node.m_PieBounds; }
    // The mask drops the top bit, which limits the value to 31 bits: 0x80000005 is stored as 5.
    void SetNodePerimeterVertices(HScene scene, HNode node, uint32_t vertices) { GetNode(scene, node)->m_Node.m_PerimeterVertices = vertices & 0x7FFFFFFF; }
    uint32_t GetNodePerimeterVertices(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_PerimeterVertices; }
    // Inner radius and fill angle share PROPERTY_PIE_PARAMS, in x and y, so either can be set
    // without disturbing the other.
    void SetNodeInnerRadius(HScene scene, HNode node, float radius) { GetNode(scene, node)->m_Node.m_Properties[PROPERTY_PIE_PARAMS].setX(radius); }
    float GetNodeInnerRadius(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_PIE_PARAMS].getX(); }
    void SetNodePieFillAngle(HScene scene, HNode node, float angle) { GetNode(scene, node)->m_Node.m_Properties[PROPERTY_PIE_PARAMS].setY(angle); }
    float GetNodePieFillAngle(HScene scene, HNode node) { return GetNode(scene, node)->m_Node.m_Properties[PROPERTY_PIE_PARAMS].getY(); }

    void SetNodeSizeMode(HScene scene, HNode node, SizeMode mode)
    {
        Node& n = GetNode(scene, node)->m_Node;
        // The flag is changed before the test below, so that the test sees the new mode. Switching
        // to manual keeps the last size.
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

    // Enabling marks the node and everything below it dirty, so that local transforms are worked
    // out afresh before the branch is used again. Disabling needs no such step.
    void SetNodeEnabled(HScene scene, HNode node, bool enabled)
    {
        InternalNode* n = GetNode(scene, node);
        SetFlag(n->m_Node, STATE_ENABLED, enabled);
        if (enabled)
            SetDirtyLocalRecursive(scene, n);
    }

    // Without recursive, only the node's own flag counts, so a node under a disabled parent can
    // still report true.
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
        // The block is allocated once and reused, so a later call overwrites the earlier reset
        // point.
        if (!n.m_ResetPoint)
            n.m_ResetPoint = (ResetPoint*)malloc(sizeof(ResetPoint));
        memcpy(n.m_ResetPoint->m_Properties, n.m_Properties, sizeof(n.m_Properties));
        n.m_ResetPoint->m_State = n.m_State;
        n.m_HasResetPoint = 1;
    }

    // Puts nodes with a reset point back to their saved state and leaves the others as they are,
    // but stops animations for the whole scene.
    void ResetNodes(HScene scene)
    {
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            Node& n = scene->m_Nodes[i].m_Node;
            if (scene->m_Nodes[i].m_Index == INVALID_INDEX || !n.m_HasResetPoint)
                continue;
            memcpy(n.m_Properties, n.m_ResetPoint->m_Properties, sizeof(n.m_Properties));
            // The dirty bit is added because the saved state may lack it, and the restored
            // properties need their transforms worked out again.
            n.m_State = n.m_ResetPoint->m_State | STATE_DIRTY;
        }
        // Animations write to node values through pointers, so one left running would overwrite
        // what was just restored.
        ClearAnimations(scene);
    }
}
