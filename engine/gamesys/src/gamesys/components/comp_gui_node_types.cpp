// Custom GUI node types: the registered descriptors, their instantiation
// with the GUI component type, the scene callbacks that reach them and the
// component properties they add.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_gui_private.h"

#include <string.h>

#include "dlib/log.h"
#include "extension/context_registry.h"
#include "script/script.h"

namespace dmGameSystem
{
    // Head of a singly linked list threaded through the descriptors' own m_Next; null means
    // nothing is registered. New entries go in front, so types are created and destroyed in
    // reverse order of registration. No function here unlinks a descriptor, so each one must stay
    // alive as long as the list may be walked.
    static CompGuiNodeTypeDescriptor* g_CompGuiNodeTypeSentinel = 0;
    // Becomes true only after every descriptor's create function has succeeded.
    // DestroyCompGuiNodeTypes uses it to choose between a full teardown and merely deleting the
    // types of an aborted start.
    static bool g_CompGuiNodeTypesInitialized = false;
    static dmHashTable64<CompGuiSetPropertyFn> g_SetPropertyHooks;
    static dmHashTable64<CompGuiGetPropertyFn> g_GetPropertyHooks;
    // A null entry is a free slot, so at most four different hooks can be registered at a time.
    static CompGuiSceneDeletedFn g_SceneDeletedHooks[4];

    // Links the caller's descriptor into the list without creating a type; that waits for
    // InstantiateCompGuiNodeTypes, so registration has to come first. The descriptor and the name
    // string are kept by pointer and must outlive the list. Register a descriptor once only:
    // putting the head in front of itself would point m_Next at itself and the walks would not
    // end.
    dmGameObject::Result RegisterCompGuiNodeTypeDescriptor(CompGuiNodeTypeDescriptor* desc, const char* name,
                                                           CompGuiNodeTypeCreateFunction create_fn,
                                                           CompGuiNodeTypeDestroyFunction destroy_fn)
    {
        dmLogDebug("Registered comp_gui node type descriptor %s", name);
        desc->m_Name = name;
        // This hash becomes the key in m_CustomNodeTypes, so a node finds its type only if its
        // custom type number equals the hash of the registered name.
        desc->m_NameHash = dmHashString32(name);
        desc->m_CreateFn = create_fn;
        desc->m_DestroyFn = destroy_fn;
        desc->m_NodeType = 0;
        desc->m_Next = g_CompGuiNodeTypeSentinel;
        g_CompGuiNodeTypeSentinel = desc;
        return dmGameObject::RESULT_OK;
    }

    void CompGuiNodeTypeSetContext(CompGuiNodeType* type, void* context) { type->m_Context = context; }
    void* CompGuiNodeTypeGetContext(CompGuiNodeType* type) { return type->m_Context; }
    void CompGuiNodeTypeSetCreateFn(CompGuiNodeType* type, CompGuiNodeCreateFn fn) { type->m_Create = fn; }
    void CompGuiNodeTypeSetDestroyFn(CompGuiNodeType* type, CompGuiNodeDestroyFn fn) { type->m_Destroy = fn; }
    void CompGuiNodeTypeSetCloneFn(CompGuiNodeType* type, CompGuiNodeCloneFn fn) { type->m_Clone = fn; }
    void CompGuiNodeTypeSetUpdateFn(CompGuiNodeType* type, CompGuiNodeUpdateFn fn) { type->m_Update = fn; }
    void CompGuiNodeTypeSetGetVerticesFn(CompGuiNodeType* type, CompGuiNodeGetVerticesFn fn) { type->m_GetVertices = fn; }
    void CompGuiNodeTypeSetNodeDescFn(CompGuiNodeType* type, CompGuiNodeSetNodeDescFn fn) { type->m_SetNodeDesc = fn; }

    lua_State* GetLuaState(const CompGuiNodeTypeCtx* ctx)
    {
        return dmScript::GetLuaState(ctx->m_Script);
    }

    static void CopyContext(dmHashTable64<void*>* target, const HashValue64* key, void** value)
    {
        target->Put(*key, *value);
    }

    // Builds the temporary context handed to a type's create or destroy function. The named
    // contexts are copied entry by entry, but the pointers in them still refer to the caller's
    // objects.
    static void FillTypeCtx(CompGuiContext* context, const dmGameObject::ComponentTypeCreateCtx* ctx, CompGuiNodeTypeCtx* out)
    {
        out->m_Config = ctx->m_Config;
        out->m_Factory = ctx->m_Factory;
        out->m_Render = context->m_RenderContext;
        out->m_GuiContext = context->m_GuiContext;
        out->m_Script = context->m_ScriptContext;
        if (ctx->m_ContextsByName)
        {
            const uint32_t n = ctx->m_ContextsByName->Size();
            // The added ones keep both the bucket count and the capacity above zero: 0 entries
            // give 1 and 1, 7 entries give 3 and 8.
            out->m_Contexts.SetCapacity(n / 3 + 1, n + 1);
            ctx->m_ContextsByName->Iterate(CopyContext, &out->m_Contexts);
        }
    }

    // Makes one CompGuiNodeType for each descriptor and files it under the name hash. After a
    // successful run further calls return at once, until DestroyCompGuiNodeTypes clears the flag.
    void InstantiateCompGuiNodeTypes(CompGuiContext* context, const dmGameObject::ComponentTypeCreateCtx* ctx)
    {
        if (g_CompGuiNodeTypesInitialized)
            return;
        CompGuiNodeTypeCtx type_ctx{};
        FillTypeCtx(context, ctx, &type_ctx);
        for (CompGuiNodeTypeDescriptor* desc = g_CompGuiNodeTypeSentinel; desc; desc = desc->m_Next)
        {
            CompGuiNodeType* type = new CompGuiNodeType();
            // The zeroed function pointers matter: a create function may leave the destroy, update
            // and node description functions unset, and the callbacks below test those for null.
            // Create, clone and vertex functions are called untested, so a type whose nodes reach
            // them must set them.
            memset(type, 0, sizeof(*type));
            type->m_TypeDesc = desc;
            desc->m_NodeType = type;
            dmGameObject::Result r = desc->m_CreateFn(&type_ctx, type);
            // Stops at the first failure with the flag still false. The types made so far,
            // including the failed one, stay attached to their descriptors, where
            // DestroyCompGuiNodeTypes finds and deletes them.
            if (r != dmGameObject::RESULT_OK)
            {
                dmLogError("Failed to register custom gui node type: %s", desc->m_Name);
                dmLogError("Failed to initialize gui component custom node types: %d", (int)r);
                return;
            }
            dmHashTable32<CompGuiNodeType*>& table = context->m_CustomNodeTypes;
            // The table has to be grown by hand before an insert. From empty it goes to capacity 4
            // with 1 bucket, then to 8 with 2; the fallback to 1 guards against a bucket count of
            // zero.
            if (table.Full())
            {
                const uint32_t capacity = table.Capacity() + 4;
                table.SetCapacity(capacity / 3 > 0 ? capacity / 3 : 1, capacity);
            }
            table.Put(desc->m_NameHash, type);
        }
        g_CompGuiNodeTypesInitialized = true;
    }

    // Gives each type's destroy function its turn before the type is deleted. The descriptors stay
    // linked with a null m_NodeType, so a later InstantiateCompGuiNodeTypes can build the types
    // anew.
    void DestroyCompGuiNodeTypes(CompGuiContext* context, const dmGameObject::ComponentTypeCreateCtx* ctx)
    {
        if (g_CompGuiNodeTypesInitialized)
        {
            for (CompGuiNodeTypeDescriptor* desc = g_CompGuiNodeTypeSentinel; desc; desc = desc->m_Next)
            {
                if (desc->m_DestroyFn && desc->m_NodeType)
                {
                    CompGuiNodeTypeCtx type_ctx{};
                    FillTypeCtx(context, ctx, &type_ctx);
                    // A failing destroy function is only logged; the type is deleted all the same,
                    // so the function gets no second chance to release what m_Context points to.
                    if (desc->m_DestroyFn(&type_ctx, desc->m_NodeType) != dmGameObject::RESULT_OK)
                        dmLogError("Failed to unregister custom gui node type: %s", desc->m_Name);
                }
                delete desc->m_NodeType;
                desc->m_NodeType = 0;
            }
        }
        else
        {
            // Types made before a failed instantiation.
            for (CompGuiNodeTypeDescriptor* desc = g_CompGuiNodeTypeSentinel; desc; desc = desc->m_Next)
            {
                delete desc->m_NodeType;
                desc->m_NodeType = 0;
            }
        }
        // The table holds the same pointers that were just deleted, so it has to be emptied before
        // any lookup runs again.
        context->m_CustomNodeTypes.Clear();
        g_CompGuiNodeTypesInitialized = false;
    }

    // Returns the type filed under the name hash, or null when there is none; the callers treat
    // null as nothing to do.
    CompGuiNodeType* FindCompGuiNodeType(CompGuiContext* context, uint32_t custom_type)
    {
        CompGuiNodeType** type = context->m_CustomNodeTypes.Get(custom_type);
        if (type)
            return *type;
        // The flag is shared by all lookups: the first miss is logged, and later misses stay
        // silent even for other type numbers. This keeps a missing type from filling the log each
        // frame.
        static bool logged = false;
        if (!logged)
        {
            logged = true;
            dmLogError("Couldn't find gui node type: %u", custom_type);
        }
        return 0;
    }

    // The scene callbacks receive the GuiComponent as their untyped context; the type table is
    // reached through its world.
    static CompGuiNodeType* TypeOf(void* context, uint32_t custom_type)
    {
        return FindCompGuiNodeType(((GuiComponent*)context)->m_World->m_Context, custom_type);
    }

    // The returned pointer is the node's own data, which comes back as the data argument of the
    // destroy, clone and update callbacks. It is null when the type is unknown.
    void* CreateCustomNodeCallback(void* context, dmGui::HScene scene, dmGui::HNode node, uint32_t custom_type)
    {
        CompGuiNodeType* type = TypeOf(context, custom_type);
        if (!type)
            return 0;
        CompGuiNodeContext node_context;
        return type->m_Create(&node_context, type->m_Context, scene, node, custom_type);
    }

    // A type without a destroy function is skipped, so its node data must need no release.
    void DestroyCustomNodeCallback(void* context, dmGui::HScene scene, dmGui::HNode node, uint32_t custom_type, void* data)
    {
        CompGuiNodeType* type = TypeOf(context, custom_type);
        if (!type || !type->m_Destroy)
            return;
        CompGuiNodeContext node_context;
        CustomNodeCtx ctx = {data, type->m_Context, scene, node, custom_type};
        type->m_Destroy(&node_context, &ctx);
    }

    // The data argument belongs to the node being cloned; the type's clone function returns the
    // data for the copy.
    void* CloneCustomNodeCallback(void* context, dmGui::HScene scene, dmGui::HNode node, uint32_t custom_type, void* data)
    {
        CompGuiNodeType* type = TypeOf(context, custom_type);
        if (!type)
            return 0;
        CompGuiNodeContext node_context;
        CustomNodeCtx ctx = {data, type->m_Context, scene, node, custom_type};
        return type->m_Clone(&node_context, &ctx);
    }

    void UpdateCustomNodeCallback(void* context, dmGui::HScene scene, dmGui::HNode node, uint32_t custom_type, void* data, float dt)
    {
        CompGuiNodeType* type = TypeOf(context, custom_type);
        if (!type || !type->m_Update)
            return;
        CustomNodeCtx ctx = {data, type->m_Context, scene, node, custom_type};
        type->m_Update(&ctx, dt);
    }

    // Unlike the callbacks above, this takes the component directly and asks the scene for the
    // node's type and data, so the node must already have its custom data when its description is
    // applied.
    void SetCustomNodeDesc(GuiComponent* component, dmGui::HScene scene, dmGui::HNode node, const dmGuiDDF::NodeDesc* desc)
    {
        const uint32_t custom_type = dmGui::GetNodeCustomType(scene, node);
        CompGuiNodeType* type = FindCompGuiNodeType(component->m_World->m_Context, custom_type);
        if (!type || !type->m_SetNodeDesc)
            return;
        CompGuiNodeContext node_context;
        CustomNodeCtx ctx = {dmGui::GetNodeCustomData(scene, node), type->m_Context, scene, node, custom_type};
        type->m_SetNodeDesc(&node_context, &ctx, desc);
    }

    void GetCustomNodeVertices(CompGuiNodeType* type, dmGui::HScene scene, dmGui::HNode node, GuiWorld* world, dmArray<uint8_t>& out)
    {
        CustomNodeCtx ctx = {dmGui::GetNodeCustomData(scene, node), type->m_Context, scene, node, dmGui::GetNodeCustomType(scene, node)};
        // The 4 is the length of the world's m_CustomStreams, which together with
        // m_CustomVertexSize tells the type in what layout to write its bytes.
        type->m_GetVertices(&ctx, 4, world->m_CustomStreams, world->m_CustomVertexSize, out);
    }

    // Property hooks

    void ReserveCompGuiPropertyHooks()
    {
        // Reserves room for eight hooks up front. Tables that have already grown that far are left
        // as they are.
        if (g_SetPropertyHooks.Capacity() < 8)
            g_SetPropertyHooks.SetCapacity(4, 8);
        if (g_GetPropertyHooks.Capacity() < 8)
            g_GetPropertyHooks.SetCapacity(4, 8);
    }

    void ClearCompGuiPropertyHooks()
    {
        g_SetPropertyHooks.Clear();
        g_GetPropertyHooks.Clear();
    }

    // Adds or replaces a hook. A full table grows only for a new property, as replacing needs no
    // extra entry. An unreserved table counts as full at capacity 0 and grows to 8 entries with 5
    // buckets, the next step being 16 with 10.
    template <typename T> static void PutHook(dmHashTable64<T>& table, HashValue64 property, T fn)
    {
        if (table.Full() && !table.Get(property))
        {
            const uint32_t capacity = table.Capacity() + 8;
            table.SetCapacity(capacity * 2 / 3 > 0 ? capacity * 2 / 3 : 1, capacity);
        }
        table.Put(property, fn);
    }

    int32_t CompGuiRegisterSetPropertyFn(HashValue64 property, CompGuiSetPropertyFn fn)
    {
        PutHook(g_SetPropertyHooks, property, fn);
        return 0;
    }

    int32_t CompGuiRegisterGetPropertyFn(HashValue64 property, CompGuiGetPropertyFn fn)
    {
        PutHook(g_GetPropertyHooks, property, fn);
        return 0;
    }

    // Returns 0 when a hook was removed and a negative value when the property had none.
    int32_t CompGuiUnregisterSetPropertyFn(HashValue64 property)
    {
        if (!g_SetPropertyHooks.Get(property))
            return -2;
        g_SetPropertyHooks.Erase(property);
        return 0;
    }

    int32_t CompGuiUnregisterGetPropertyFn(HashValue64 property)
    {
        if (!g_GetPropertyHooks.Get(property))
            return -7;
        g_GetPropertyHooks.Erase(property);
        return 0;
    }

    CompGuiGetPropertyFn FindCompGuiGetPropertyFn(HashValue64 property)
    {
        CompGuiGetPropertyFn* fn = g_GetPropertyHooks.Get(property);
        return fn ? *fn : 0;
    }

    CompGuiSetPropertyFn FindCompGuiSetPropertyFn(HashValue64 property)
    {
        CompGuiSetPropertyFn* fn = g_SetPropertyHooks.Get(property);
        return fn ? *fn : 0;
    }

    // Scene deletion hooks

    int32_t CompGuiRegisterSceneDeletedFn(CompGuiSceneDeletedFn fn)
    {
        // Looks for the function before taking a free slot, so registering it twice leaves one
        // entry and it is called once per scene.
        for (CompGuiSceneDeletedFn& hook : g_SceneDeletedHooks)
        {
            if (hook == fn)
                return 0;
        }
        for (CompGuiSceneDeletedFn& hook : g_SceneDeletedHooks)
        {
            if (!hook)
            {
                hook = fn;
                return 0;
            }
        }
        // All four slots hold other functions; the hook was not added.
        return -1;
    }

    void CompGuiUnregisterSceneDeletedFn(CompGuiSceneDeletedFn fn)
    {
        for (CompGuiSceneDeletedFn& hook : g_SceneDeletedHooks)
        {
            if (hook == fn)
                hook = 0;
        }
    }

    // The hooks run after the scene is gone, so they may use the handle only as a key to drop
    // their own records, not to query the scene. Each slot is copied before its call, so a hook
    // can unregister itself while it runs.
    void DeleteCompGuiScene(dmGui::HScene scene)
    {
        dmGui::DeleteScene(scene);
        for (CompGuiSceneDeletedFn hook : g_SceneDeletedHooks)
        {
            if (hook)
                hook(scene);
        }
    }
}
