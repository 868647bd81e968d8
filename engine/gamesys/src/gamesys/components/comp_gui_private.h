/*
 * Defines the state shared by the GUI component's set-up, input, custom node and drawing code, and
 * the functions through which those parts call each other. A GuiComponent points to its GuiWorld,
 * and the world to the CompGuiContext, so code holding a component can reach the render context
 * and the custom node types. Drawing walks a world's components and gathers their geometry in
 * arrays that the world owns and reuses each frame. Custom node types must be instantiated before
 * a scene creates nodes of those types, because the callbacks look them up in the context.
 */
#ifndef DM_GAMESYS_COMP_GUI_PRIVATE_H
#define DM_GAMESYS_COMP_GUI_PRIVATE_H

// State of the GUI component type ("guic"): the type context, one world per
// collection, one component per GUI scene. Registered by ComponentTypeGui.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/buffer.h"
#include "dlib/hashtable.h"
#include "gameobject/gameobject.h"
#include "gamesys/components/comp_gui.h"
#include "gamesys/resources/res_gui.h"
#include "graphics/graphics.h"
#include "gui/gui.h"
#include "particle/particle.h"
#include "render/render.h"

struct TextLayout;

namespace dmGameSystem
{
    struct FontResource;
    struct MaterialResource;

    struct CompGuiContext
    {
        dmArray<struct GuiWorld*>                   m_Worlds;
        // Keyed by the 32-bit hash of the registered type name. The pointers are owned through the
        // type descriptors, so clearing the table does not free them.
        dmHashTable32<CompGuiNodeType*>             m_CustomNodeTypes;
        HResourceFactory                            m_Factory;
        dmRender::HRenderContext                    m_RenderContext;
        dmGui::HContext                             m_GuiContext;
        dmScript::HContext                          m_ScriptContext;
        uint32_t                                    m_MaxGuiComponents;
        uint32_t                                    m_MaxParticleFXCount;
        uint32_t                                    m_MaxParticleCount;
        uint32_t                                    m_MaxAnimationCount;
        uint32_t                                    m_MaxParticleBufferCount;
    };

    // Ten floats: position, uv, colour, page index.
    struct GuiVertex
    {
        // Already transformed by the node's matrix when stored, so the render objects draw with an
        // identity world transform.
        float m_Position[3];
        float m_UV[2];
        float m_Color[4];
        float m_PageIndex;
    };

    // Per-collection state. The render objects and client vertices are emptied and refilled by
    // each CompGuiRender, while their capacity is kept.
    struct GuiWorld
    {
        // Render list entries refer to these by index, since the array may be reallocated while
        // later scenes are drawn. It must stay unchanged until the render list has been
        // dispatched.
        dmArray<dmRender::RenderObject>         m_GuiRenderObjects;
        // Runs parallel to m_GuiRenderObjects: slot i serves render object i. A slot is null until
        // an emitter with constants first needs it, and its buffer is then reused in later frames.
        // It must be at least as long as the render object array.
        dmArray<dmRender::HNamedConstantBuffer> m_RenderConstants;
        dmArray<struct GuiComponent*>           m_Components;
        HResourceType m_TextureSetType;
        HResourceType m_FontType;
        dmGraphics::HVertexDeclaration          m_VertexDeclaration;
        dmGraphics::HVertexBuffer               m_VertexBuffer;
        dmBuffer::StreamDeclaration             m_CustomStreams[4];
        // Bytes per vertex that custom types write. WriteCustom copies a whole GuiVertex out of
        // each, so a nonzero value must not be smaller than that struct.
        uint32_t                                m_CustomVertexSize;
        // Vertices of all scenes of the world, uploaded once at the end of CompGuiRender. A render
        // object's m_VertexStart counts from the start of this array.
        dmArray<GuiVertex>                      m_ClientVertexBuffer;
        // Stands in for nodes without a usable texture, so that a plain coloured node draws with
        // the same kind of state as a textured one.
        dmGraphics::HTexture                    m_WhiteTexture;
        dmParticle::HContext                    m_ParticleContext;
        dmGraphics::VertexAttributeInfo         m_ParticleAttributes[4];
        dmGraphics::VertexAttributeInfos        m_ParticleAttributeInfos;
        uint32_t                                m_MaxParticleFXCount;
        uint32_t                                m_MaxParticleCount;
        uint32_t                                m_MaxParticleBufferCount;
        // Bytes of particle vertices written so far for the scene being drawn; set back to 0 when
        // its nodes start.
        uint32_t                                m_ParticleBytesUsed;
        uint32_t                                m_MaxAnimationCount;
        // Placed in bits 13 to 19 of the render order, so it has to stay below 128 or it would run
        // into the scene's order.
        uint32_t                                m_WorldIndex;
        // Time step handed to the particle system when emitter render data is refreshed for
        // drawing.
        float                                   m_DT;
        dmScript::HScriptWorld                  m_ScriptWorld;
        CompGuiContext*                         m_Context;
    };

    struct GuiLayoutObjectTarget
    {
        TextLayout*   m_Layout;
        FontResource* m_Font;
        uint64_t      m_ObjectId;
        uint32_t      m_FontVersion;
    };

    // Text layout cached per text node, rebuilt when anything it was made from changed.
    struct GuiNodeTextLayout
    {
        dmGui::HNode  m_Node;
        TextLayout*   m_Layout;
        FontResource* m_Font;
        uint32_t      m_FontVersion;
        // The text itself is not kept in the entry; a hash stands for it when the cached layout is
        // compared with what is now wanted.
        uint32_t      m_TextHash;
        float         m_Width;
        float         m_Leading;
        float         m_Tracking;
        bool          m_LineBreak;
    };

    // One GUI scene in a collection. It is both the scene's user data and the context of the
    // custom node callbacks, so its address must not change while the scene lives.
    struct GuiComponent
    {
        GuiWorld*                                 m_World;
        GuiSceneResource*                         m_Resource;
        dmGui::HScene                             m_Scene;
        dmGameObject::HInstance                   m_Instance;
        // Overrides the material of the scene resource when set; null means the resource's own is
        // used.
        MaterialResource*                         m_Material;
        GuiLayoutObjectTarget                     m_HoverTarget;
        GuiLayoutObjectTarget                     m_ActiveTarget;
        uint16_t                                  m_ComponentIndex;
        // Drawing requires this flag and m_AddedToUpdate together; a component lacking either adds
        // no nodes to the frame.
        uint8_t                                   m_Enabled : 1;
        uint8_t                                   m_AddedToUpdate : 1;
        uint8_t                                   m_Initialized : 1;
        dmArray<void*>                            m_PropertyResources;
        dmHashTable64<const dmGuiDDF::NodeDesc*>  m_NodeDescs;
        dmArray<GuiNodeTextLayout>                m_TextLayouts;
    };

    // False, with an error line, for a description asking for more nodes or
    // dynamic textures than a scene holds.
    bool GuiSceneFitsLimits(const GuiSceneResource* resource);
    // The component's scene with its limits and every scene callback; not set up yet.
    dmGui::HScene NewComponentScene(GuiComponent* component);

    // Scene set-up (comp_gui_setup.cpp).
    bool SetupGuiScene(GuiWorld* world, GuiComponent* component, dmGui::HScene scene, GuiSceneResource* resource);
    void OnWindowResizeCallback(dmGui::HScene scene, uint32_t width, uint32_t height);
    void ApplyLayoutFromScript(dmGui::HScene scene, HashValue64 layout_id);
    bool GetDisplayProfileDescForGui(dmGui::HScene scene, HashValue64 layout_id, uint32_t* width, uint32_t* height);
    const char* NodeIdText(dmGui::HScene scene, dmGui::HNode node);

    // Custom node types (comp_gui_node_types.cpp).
    void InstantiateCompGuiNodeTypes(CompGuiContext* context, const dmGameObject::ComponentTypeCreateCtx* ctx);
    void DestroyCompGuiNodeTypes(CompGuiContext* context, const dmGameObject::ComponentTypeCreateCtx* ctx);
    void ReserveCompGuiPropertyHooks();
    void ClearCompGuiPropertyHooks();
    // Null for an unknown type, so the result must be tested before use.
    CompGuiNodeType* FindCompGuiNodeType(CompGuiContext* context, uint32_t custom_type);
    void* CreateCustomNodeCallback(void* context, dmGui::HScene scene, dmGui::HNode node, uint32_t custom_type);
    void DestroyCustomNodeCallback(void* context, dmGui::HScene scene, dmGui::HNode node, uint32_t custom_type, void* data);
    void* CloneCustomNodeCallback(void* context, dmGui::HScene scene, dmGui::HNode node, uint32_t custom_type, void* data);
    void UpdateCustomNodeCallback(void* context, dmGui::HScene scene, dmGui::HNode node, uint32_t custom_type, void* data, float dt);
    void SetCustomNodeDesc(GuiComponent* component, dmGui::HScene scene, dmGui::HNode node, const dmGuiDDF::NodeDesc* desc);
    // Appends nothing to the world itself: the bytes go to out, and WriteCustom then transforms
    // and tints them.
    void GetCustomNodeVertices(CompGuiNodeType* type, dmGui::HScene scene, dmGui::HNode node, GuiWorld* world, dmArray<uint8_t>& out);
    CompGuiGetPropertyFn FindCompGuiGetPropertyFn(HashValue64 property);
    CompGuiSetPropertyFn FindCompGuiSetPropertyFn(HashValue64 property);
    // Deletes the scene and tells the registered hooks.
    void DeleteCompGuiScene(dmGui::HScene scene);

    // Drawing (comp_gui_render.cpp).
    dmGameObject::UpdateResult CompGuiRender(const dmGameObject::ComponentsRenderParams& params);
    // Falls back to the world's white texture, so callers need no null test of their own.
    dmGraphics::HTexture GetNodeGraphicsTexture(GuiWorld* world, dmGui::HScene scene, dmGui::HNode node);

    // Input, links, properties and inspection (comp_gui_input.cpp).
    dmGameObject::InputResult CompGuiOnInput(const dmGameObject::ComponentOnInputParams& params);
    dmGameObject::PropertyResult CompGuiGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                    dmGameObject::PropertyDesc& out);
    dmGameObject::PropertyResult CompGuiSetProperty(const dmGameObject::ComponentSetPropertyParams& params);
    void CompGuiIterChildren(dmGameObject::SceneNodeIterator* it, dmGameObject::SceneNode* node);
    void CompGuiIterProperties(dmGameObject::SceneNodePropertyIterator* it, dmGameObject::SceneNode* node);
    void ClearLinkTargets(GuiComponent* component);
    void ClearTextLayouts(GuiComponent* component);
    // Layouts over a font whose contents were replaced go; the next draw makes them again.
    void ForgetFontTextLayouts(GuiComponent* component, FontResource* font);
    // DrawTextNodes calls this for a node whose font is gone, so that no layout built from that
    // font stays behind.
    void ForgetNodeTextLayout(GuiComponent* component, dmGui::HNode node);
    // A null result is allowed for: the drawing code then passes the raw text to the font renderer
    // instead of a layout.
    TextLayout* GetOrCreateNodeTextLayout(GuiComponent* component, dmGui::HNode node, FontResource* font, const char* text, float width,
                                          bool line_break, float leading, float tracking);
    void PrepareGuiNodeTextLayout(dmGui::HScene scene, dmGui::HNode node);
}

#endif
