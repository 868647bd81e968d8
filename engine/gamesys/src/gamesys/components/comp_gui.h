/*
 * Custom node types plug into the GUI component through tables of function pointers. A descriptor,
 * linked to the others by m_Next, carries a create function that receives an empty CompGuiNodeType
 * and fills in its callbacks and type context through the setters below. Calls about an existing
 * node then take a CustomNodeCtx, which carries the node data, type context, scene and node
 * together. Separate registrations, keyed by property hash, let a type answer component
 * properties, and a further hook lets it drop what it keeps per scene.
 */
#ifndef DM_GAMESYS_COMP_GUI_H
#define DM_GAMESYS_COMP_GUI_H

// Custom GUI node types: an extension registers a descriptor before the
// engine starts; the GUI component type instantiates every registered type
// once and calls it for the nodes whose custom type is the hash of its name.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/buffer.h"
#include "dlib/hashtable.h"
#include "gameobject/gameobject.h"
#include "gui/gui.h"

// These types appear below only behind pointers, so this header needs no definition of them.
struct lua_State;
namespace dmRender { struct RenderContext; }
namespace dmGuiDDF { struct NodeDesc; }

namespace dmGameSystem
{
    struct CompGuiNodeType;

    // Handed as const to the create and destroy functions of a type: they can use the handles but
    // not replace them.
    struct CompGuiNodeTypeCtx
    {
        HConfigFile                 m_Config;
        HResourceFactory            m_Factory;
        dmRender::RenderContext*    m_Render;
        dmGui::HContext             m_GuiContext;
        dmScript::HContext          m_Script;
        // Untyped pointers under 64-bit keys. A reader has to know what type was stored under a
        // key, as nothing here records it.
        dmHashTable64<void*>        m_Contexts;
    };

    // Carries nothing; types never read through it.
    struct CompGuiNodeContext
    {
    };

    // The create callback takes these values as separate arguments instead, because the node data
    // is what it returns and so cannot be passed in yet.
    struct CustomNodeCtx
    {
        void*         m_NodeData;
        void*         m_TypeContext;
        dmGui::HScene m_Scene;
        dmGui::HNode  m_Node;
        // 32 bits wide, like m_NameHash in the descriptor, while property keys in this header are
        // 64-bit hashes. The two kinds cannot be mixed.
        uint32_t      m_Type;
    };

    typedef dmGameObject::Result (*CompGuiNodeTypeCreateFunction)(const CompGuiNodeTypeCtx* ctx, CompGuiNodeType* type);
    typedef dmGameObject::Result (*CompGuiNodeTypeDestroyFunction)(const CompGuiNodeTypeCtx* ctx, CompGuiNodeType* type);

    struct CompGuiNodeTypeDescriptor
    {
        // The descriptor is its own list link, so its memory has to stay in place for as long as
        // the list is walked. Static storage fits this.
        CompGuiNodeTypeDescriptor*     m_Next;
        CompGuiNodeTypeCreateFunction  m_CreateFn;
        CompGuiNodeTypeDestroyFunction m_DestroyFn;
        CompGuiNodeType*               m_NodeType;
        const char*                    m_Name;
        uint32_t                       m_NameHash;
    };

    typedef void* (*CompGuiNodeCreateFn)(const CompGuiNodeContext* ctx, void* type_context, dmGui::HScene scene, dmGui::HNode node,
                                         uint32_t custom_type);
    typedef void (*CompGuiNodeDestroyFn)(const CompGuiNodeContext* ctx, const CustomNodeCtx* node_ctx);
    typedef void* (*CompGuiNodeCloneFn)(const CompGuiNodeContext* ctx, const CustomNodeCtx* node_ctx);
    typedef void (*CompGuiNodeUpdateFn)(const CustomNodeCtx* node_ctx, float dt);
    // The vertex format is known only at run time: decl describes decl_size streams and
    // struct_size gives the bytes per vertex, which is why vertices is a plain byte array.
    typedef void (*CompGuiNodeGetVerticesFn)(const CustomNodeCtx* node_ctx, uint32_t decl_size, dmBuffer::StreamDeclaration* decl,
                                             uint32_t struct_size, dmArray<uint8_t>& vertices);
    typedef void (*CompGuiNodeSetNodeDescFn)(const CompGuiNodeContext* ctx, const CustomNodeCtx* node_ctx,
                                             const dmGuiDDF::NodeDesc* node_desc);

    struct CompGuiNodeType
    {
        CompGuiNodeTypeDescriptor* m_TypeDesc;
        void*                      m_Context;
        CompGuiNodeCreateFn        m_Create;
        CompGuiNodeDestroyFn       m_Destroy;
        CompGuiNodeCloneFn         m_Clone;
        CompGuiNodeUpdateFn        m_Update;
        CompGuiNodeGetVerticesFn   m_GetVertices;
        CompGuiNodeSetNodeDescFn   m_SetNodeDesc;
    };

    // Always 0. Call before the engine starts.
    dmGameObject::Result RegisterCompGuiNodeTypeDescriptor(CompGuiNodeTypeDescriptor* desc, const char* name,
                                                           CompGuiNodeTypeCreateFunction create_fn,
                                                           CompGuiNodeTypeDestroyFunction destroy_fn);

    // The context is untyped and shared by the whole type. State of a single node belongs in what
    // the create callback returns.
    void  CompGuiNodeTypeSetContext(CompGuiNodeType* type, void* context);
    void* CompGuiNodeTypeGetContext(CompGuiNodeType* type);
    void  CompGuiNodeTypeSetCreateFn(CompGuiNodeType* type, CompGuiNodeCreateFn fn);
    void  CompGuiNodeTypeSetDestroyFn(CompGuiNodeType* type, CompGuiNodeDestroyFn fn);
    void  CompGuiNodeTypeSetCloneFn(CompGuiNodeType* type, CompGuiNodeCloneFn fn);
    void  CompGuiNodeTypeSetUpdateFn(CompGuiNodeType* type, CompGuiNodeUpdateFn fn);
    void  CompGuiNodeTypeSetGetVerticesFn(CompGuiNodeType* type, CompGuiNodeGetVerticesFn fn);
    void  CompGuiNodeTypeSetNodeDescFn(CompGuiNodeType* type, CompGuiNodeSetNodeDescFn fn);

    lua_State* GetLuaState(const CompGuiNodeTypeCtx* ctx);

    // Component properties that custom node types add to GUI components.
    typedef dmGameObject::PropertyResult (*CompGuiSetPropertyFn)(dmGui::HScene scene,
                                                                 const dmGameObject::ComponentSetPropertyParams& params);
    typedef dmGameObject::PropertyResult (*CompGuiGetPropertyFn)(dmGui::HScene scene,
                                                                 const dmGameObject::ComponentGetPropertyParams& params,
                                                                 dmGameObject::PropertyDesc& out);
    // Set and get functions are looked up separately, so a property with only a get function can
    // be read, while setting it gives PROPERTY_RESULT_NOT_FOUND. The component tests its own names
    // (material, materials, fonts, textures) first, so a function registered under one of those is
    // not reached.
    int32_t CompGuiRegisterSetPropertyFn(HashValue64 property, CompGuiSetPropertyFn fn);
    int32_t CompGuiRegisterGetPropertyFn(HashValue64 property, CompGuiGetPropertyFn fn);
    int32_t CompGuiUnregisterSetPropertyFn(HashValue64 property); // -2 when none is registered
    int32_t CompGuiUnregisterGetPropertyFn(HashValue64 property); // -7 when none is registered

    // Called right after a GUI component's scene is deleted; the handle only
    // serves as a key then. -1 when all 4 places are taken.
    typedef void (*CompGuiSceneDeletedFn)(dmGui::HScene scene);
    int32_t CompGuiRegisterSceneDeletedFn(CompGuiSceneDeletedFn fn);
    void CompGuiUnregisterSceneDeletedFn(CompGuiSceneDeletedFn fn);
}

#endif
