// The register of component types and collections, and its settings. Main thread; its list of
// collections is locked.

#include <string.h>

#include <algorithm>

#include "dlib/configfile.h"
#include "dlib/dm_assert.h"
#include "dlib/enum_names.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Keeps the single register of component types, its default settings and the lookup of collections
// by name. Component types arrive in two stages: descriptors are linked into a static list that
// does not depend on a register, and CreateRegisteredComponentTypes later turns each descriptor
// into an entry of the register. SortComponentTypes then arranges an array of indices by priority
// and leaves the entries where they are. DestroyRegisteredComponentTypes works on entries of the
// register, so it has to run before DeleteRegister.
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_private.h"

namespace dmGameObject
{
    // Set from NewRegister until the end of DeleteRegister, and null outside that span.
    Register* g_Register = 0;

    // Head of the descriptor list, newest first. The links run through the descriptors themselves,
    // so nothing is allocated, and the list stays in place when a register is deleted.
    static ComponentTypeDescriptor* g_ComponentTypeDescriptors = 0;
    static ExternalFunctions g_ExternalFunctions;

    // A new Result value needs a line here, or ResultToString has no name to give for it.
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_OUT_OF_RESOURCES),
        DM_ENUM_NAME(RESULT_ALREADY_REGISTERED),
        DM_ENUM_NAME(RESULT_IDENTIFIER_IN_USE),
        DM_ENUM_NAME(RESULT_IDENTIFIER_ALREADY_SET),
        DM_ENUM_NAME(RESULT_COMPONENT_NOT_FOUND),
        DM_ENUM_NAME(RESULT_MAXIMUM_HIERARCHICAL_DEPTH),
        DM_ENUM_NAME(RESULT_INVALID_OPERATION),
        DM_ENUM_NAME(RESULT_RESOURCE_TYPE_NOT_FOUND),
        DM_ENUM_NAME(RESULT_IDENTIFIER_INVALID),
        DM_ENUM_NAME(RESULT_CHILD_NOT_FOUND),
        DM_ENUM_NAME(RESULT_PROPERTIES_FAILED),
        DM_ENUM_NAME(RESULT_COMPONENT_CREATE_FAILED),
        DM_ENUM_NAME(RESULT_INIT_FAILED),
        DM_ENUM_NAME(RESULT_INVALID_HANDLE),
        DM_ENUM_NAME(RESULT_UNKNOWN_ERROR),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    void SetExternalFunctions(const ExternalFunctions& functions)
    {
        g_ExternalFunctions = functions;
    }

    // Refers to the stored set itself, so a later SetExternalFunctions shows through a reference
    // obtained earlier.
    const ExternalFunctions& GetExternalFunctions()
    {
        return g_ExternalFunctions;
    }

    // Clears all members at once, so a callback that is not set is null, which
    // RegisterComponentType relies on in its checks. This works only while the struct has no
    // virtual functions and no members with constructors of their own, as the memset would wipe
    // them.
    ComponentType::ComponentType()
    {
        memset((void*)this, 0, sizeof(*this));
    }

    // These setters write to the ComponentType they are given. RegisterComponentType stores a
    // copy, so calls on the source object after that no longer reach the register.
    void ComponentTypeSetContext(ComponentType* type, void* context) { type->m_Context = context; }
    void* ComponentTypeGetContext(const ComponentType* type) { return type->m_Context; }
    void ComponentTypeSetNewWorldFn(ComponentType* type, ComponentNewWorld fn) { type->m_NewWorldFunction = fn; }
    void ComponentTypeSetDeleteWorldFn(ComponentType* type, ComponentDeleteWorld fn) { type->m_DeleteWorldFunction = fn; }
    void ComponentTypeSetCreateFn(ComponentType* type, ComponentCreate fn) { type->m_CreateFunction = fn; }
    void ComponentTypeSetDestroyFn(ComponentType* type, ComponentDestroy fn) { type->m_DestroyFunction = fn; }
    void ComponentTypeSetInitFn(ComponentType* type, ComponentInit fn) { type->m_InitFunction = fn; }
    void ComponentTypeSetFinalFn(ComponentType* type, ComponentFinal fn) { type->m_FinalFunction = fn; }
    // Required as soon as a fixed update, update or late update callback is set;
    // RegisterComponentType refuses the type otherwise.
    void ComponentTypeSetAddToUpdateFn(ComponentType* type, ComponentAddToUpdate fn) { type->m_AddToUpdateFunction = fn; }
    void ComponentTypeSetGetFn(ComponentType* type, ComponentGet fn) { type->m_GetFunction = fn; }
    void ComponentTypeSetFixedUpdateFn(ComponentType* type, ComponentsUpdate fn) { type->m_FixedUpdateFunction = fn; }
    void ComponentTypeSetUpdateFn(ComponentType* type, ComponentsUpdate fn) { type->m_UpdateFunction = fn; }
    void ComponentTypeSetLateUpdateFn(ComponentType* type, ComponentsUpdate fn) { type->m_LateUpdateFunction = fn; }
    void ComponentTypeSetRenderFn(ComponentType* type, ComponentsRender fn) { type->m_RenderFunction = fn; }
    void ComponentTypeSetPostUpdateFn(ComponentType* type, ComponentsPostUpdate fn) { type->m_PostUpdateFunction = fn; }
    void ComponentTypeSetOnMessageFn(ComponentType* type, ComponentOnMessage fn) { type->m_OnMessageFunction = fn; }
    void ComponentTypeSetOnInputFn(ComponentType* type, ComponentOnInput fn) { type->m_OnInputFunction = fn; }
    void ComponentTypeSetOnReloadFn(ComponentType* type, ComponentOnReload fn) { type->m_OnReloadFunction = fn; }
    void ComponentTypeSetSetPropertiesFn(ComponentType* type, ComponentSetProperties fn) { type->m_SetPropertiesFunction = fn; }
    void ComponentTypeSetGetPropertyFn(ComponentType* type, ComponentGetProperty fn) { type->m_GetPropertyFunction = fn; }
    void ComponentTypeSetSetPropertyFn(ComponentType* type, ComponentSetProperty fn) { type->m_SetPropertyFunction = fn; }
    void ComponentTypeSetChildIteratorFn(ComponentType* type, FIteratorChildren fn) { type->m_IterChildren = fn; }
    void ComponentTypeSetPropertyIteratorFn(ComponentType* type, FIteratorProperties fn) { type->m_IterProperties = fn; }
    // CreateRegisteredComponentTypes turns this on before it runs the create function, so a type
    // without user data has to switch it off there.
    void ComponentTypeSetHasUserData(ComponentType* type, bool has_user_data) { type->m_InstanceHasUserData = has_user_data; }
    void ComponentTypeSetReadsTransforms(ComponentType* type, bool reads_transforms) { type->m_ReadsTransforms = reads_transforms; }
    // Lower values sort first. The order changes only when SortComponentTypes runs.
    void ComponentTypeSetPrio(ComponentType* type, uint16_t prio) { type->m_UpdateOrderPrio = prio; }

    HRegister NewRegister()
    {
        // There is one register at a time; the previous one must be deleted before another is
        // made.
        dmAssertMsg(g_Register == 0, "g_Register == 0");
        Register* regist = new Register;
        regist->m_ComponentTypeCount = 0;
        memset(regist->m_ComponentTypesOrder, 0, sizeof(regist->m_ComponentTypesOrder));
        regist->m_Mutex = dmMutex::New();
        regist->m_FreeCollectionSlot = INVALID_COLLECTION_SLOT;
        regist->m_DefaultCollectionCapacity = DEFAULT_COLLECTION_CAPACITY;
        regist->m_DefaultInputStackCapacity = DEFAULT_INPUT_STACK_CAPACITY;
        regist->m_ContextRegistry = 0;
        g_Register = regist;
        return regist;
    }

    void DeleteRegister(HRegister regist)
    {
        dmAssertMsg(regist != 0 && regist == g_Register, "regist != 0 && regist == g_Register");
        // Collections go first, while the mutex, the component types and g_Register are all still
        // in place.
        DeleteCollections(regist);
        dmMutex::Delete(regist->m_Mutex);
        delete regist;
        g_Register = 0;
    }

    // Accepts 1 up to and including MAX_COLLECTION_CAPACITY; any other value leaves the current
    // default unchanged.
    Result SetCollectionDefaultCapacity(HRegister regist, uint32_t capacity)
    {
        dmAssertMsg(regist != 0x0, "regist != 0x0");
        if (capacity < 1 || capacity > MAX_COLLECTION_CAPACITY)
            return RESULT_INVALID_OPERATION;
        regist->m_DefaultCollectionCapacity = capacity;
        return RESULT_OK;
    }

    uint32_t GetCollectionDefaultCapacity(HRegister regist)
    {
        dmAssertMsg(regist != 0x0, "regist != 0x0");
        return regist->m_DefaultCollectionCapacity;
    }

    void SetInputStackDefaultCapacity(HRegister regist, uint32_t capacity)
    {
        dmAssertMsg(regist != 0x0, "regist != 0x0");
        regist->m_DefaultInputStackCapacity = capacity;
    }

    void SetContextRegistry(HRegister regist, HContextRegistry registry)
    {
        dmAssertMsg(regist != 0x0, "regist != 0x0");
        regist->m_ContextRegistry = registry;
    }

    // Reads the instance limit and then the input stack limit. If the first is refused, the
    // function returns before the second, and the input stack default keeps its earlier value.
    Result SetCollectionDefaultsFromSettings(HRegister regist, HConfigFile config)
    {
        const char* capacity_key = "collection.max_instances";
        int32_t capacity;
        Result result = dmConfigFile::GetCount(config, capacity_key, DEFAULT_COLLECTION_CAPACITY, MAX_COLLECTION_CAPACITY, 1, &capacity)
                            ? SetCollectionDefaultCapacity(regist, (uint32_t)capacity)
                            : RESULT_INVALID_OPERATION;
        if (result != RESULT_OK)
        {
            dmLogFatal("Failed to set '%s' %d for collections (%d)", capacity_key, (int)capacity, (int)result);
            return result;
        }
        // Unlike the instance limit, this setting has no failure path: the count that comes back
        // is stored as it is.
        SetInputStackDefaultCapacity(regist, dmConfigFile::GetCount(config, "collection.max_input_stack_entries",
                                                                    DEFAULT_INPUT_STACK_CAPACITY, dmConfigFile::MAX_COUNT));
        return RESULT_OK;
    }

    // A linear search that gives the handle of the first collection with this hash, or 0 when
    // there is none.
    HCollection GetCollectionByHash(HRegister regist, uint64_t name_hash)
    {
        // Held for the whole search so that the list cannot change under the loop, and released on
        // return.
        DM_MUTEX_SCOPED_LOCK(regist->m_Mutex);
        for (uint32_t i = 0; i < regist->m_Collections.Size(); ++i)
        {
            if (regist->m_Collections[i]->m_NameHash == name_hash)
                return regist->m_Collections[i]->m_Handle;
        }
        return 0;
    }

    // Appends a copy of type to the register. All checks come before the first write, so a refused
    // type leaves the register unchanged. The caller provides m_TypeIndex; it is not filled in
    // here.
    Result RegisterComponentType(HRegister regist, const ComponentType& type)
    {
        if (regist->m_ComponentTypeCount == MAX_COMPONENT_TYPES)
            return RESULT_OUT_OF_RESOURCES;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            // The resource type is the identity of an entry, since FindComponentType searches by
            // it; two types may share a name but not a resource type.
            if (regist->m_ComponentTypes[i].m_ResourceType == type.m_ResourceType)
                return RESULT_ALREADY_REGISTERED;
        }
        // One of the three update callbacks is enough to demand AddToUpdate.
        if ((type.m_FixedUpdateFunction || type.m_UpdateFunction || type.m_LateUpdateFunction) && !type.m_AddToUpdateFunction)
        {
            dmLogWarning("Registering an Update/FixedUpdate/LateUpdate function for '%s' requires the registration of an AddToUpdate function.",
                         type.m_Name);
            return RESULT_INVALID_OPERATION;
        }
        const uint32_t index = regist->m_ComponentTypeCount;
        ComponentType* entry = &regist->m_ComponentTypes[index];
        // A plain byte copy, so m_Name and m_Context are shared with the source and what they
        // point to must outlive the entry.
        memcpy((void*)entry, (const void*)&type, sizeof(ComponentType));
        // Computed anew from the name, replacing any hash the caller had set; a type without a
        // name gets 0.
        entry->m_NameHash = type.m_Name ? dmHashString64(type.m_Name) : 0;
        // The new type goes to the end of the order whatever its priority, so SortComponentTypes
        // has to run after the last registration.
        regist->m_ComponentTypesOrder[index] = (uint16_t)index;
        regist->m_ComponentTypeCount++;
        return RESULT_OK;
    }

    // Searches the entries one by one and returns null when none matches, in which case out_index
    // is not written. The result points at the register's own entry, so changes made through it
    // take effect there.
    ComponentType* FindComponentType(HRegister regist, HResourceType resource_type, uint32_t* out_index)
    {
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            if (regist->m_ComponentTypes[i].m_ResourceType == resource_type)
            {
                if (out_index)
                    *out_index = i;
                return &regist->m_ComponentTypes[i];
            }
        }
        return 0;
    }

    // The index is used unchecked and must be below GetNumComponentTypes.
    ComponentType* GetComponentType(HRegister regist, uint32_t index)
    {
        return &regist->m_ComponentTypes[index];
    }

    uint32_t GetNumComponentTypes(HRegister regist)
    {
        return regist->m_ComponentTypeCount;
    }

    // Changes the stored priority only; the order array follows at the next SortComponentTypes.
    Result SetUpdateOrderPrio(HRegister regist, HResourceType resource_type, uint16_t prio)
    {
        ComponentType* type = FindComponentType(regist, resource_type, 0);
        if (!type)
            return RESULT_RESOURCE_TYPE_NOT_FOUND;
        type->m_UpdateOrderPrio = prio;
        return RESULT_OK;
    }

    void SortComponentTypes(HRegister regist)
    {
        const ComponentType* types = regist->m_ComponentTypes;
        // Sorts indices instead of entries, so type indices held elsewhere, such as in the
        // descriptors, stay valid. Priorities 300, 100 and 200 for types 0, 1 and 2 give the order
        // 1, 2, 0. std::sort promises no order among equal priorities, so types that depend on
        // each other need different ones.
        std::sort(regist->m_ComponentTypesOrder, regist->m_ComponentTypesOrder + regist->m_ComponentTypeCount,
                  [types](uint16_t a, uint16_t b) { return types[a].m_UpdateOrderPrio < types[b].m_UpdateOrderPrio; });
    }

    // The type index of a descriptor whose type this boot has not created:
    // a type whose creation failed, or one after it, is never destroyed.
    static const uint16_t UNCREATED_TYPE_INDEX = 0xffff;

    // Links the caller's descriptor into the list without copying it, so the descriptor and name
    // must live as long as the list is used. The name also serves as the resource extension when
    // the type is created.
    Result RegisterComponentTypeDescriptor(ComponentTypeDescriptor* desc, const char* name,
                                           ComponentTypeCreateFunction create_fn, ComponentTypeDestroyFunction destroy_fn)
    {
        // Linking a descriptor twice would close the list into a ring.
        for (ComponentTypeDescriptor* linked = g_ComponentTypeDescriptors; linked; linked = linked->m_Next)
        {
            // A repeated call reports success but keeps the name and functions of the first one.
            if (linked == desc)
                return RESULT_OK;
        }
        dmLogDebug("Registered component type descriptor %s", name);
        desc->m_TypeIndex = UNCREATED_TYPE_INDEX;
        desc->m_DestroyFunction = destroy_fn;
        desc->m_Name = name;
        desc->m_CreateFunction = create_fn;
        desc->m_Next = g_ComponentTypeDescriptors;
        // New descriptors go in front, so those registered as A, B, C are created in the order C,
        // B, A.
        g_ComponentTypeDescriptors = desc;
        return RESULT_OK;
    }

    // Stops at the first failure. Types created before it stay registered and their descriptors
    // hold their indices, so DestroyRegisteredComponentTypes can still reach them.
    Result CreateRegisteredComponentTypes(const ComponentTypeCreateCtx* ctx)
    {
        for (ComponentTypeDescriptor* desc = g_ComponentTypeDescriptors; desc; desc = desc->m_Next)
        {
            ComponentType type;
            HResourceType resource_type = 0;
            // Without a factory the lookup counts as failed, so the first descriptor ends the
            // function with RESULT_UNKNOWN_ERROR; with an empty list the result is still
            // RESULT_OK.
            dmResource::Result r = ctx->m_Factory ? dmResource::GetTypeFromExtension(ctx->m_Factory, desc->m_Name, &resource_type)
                                                  : dmResource::RESULT_UNKNOWN_RESOURCE_TYPE;
            if (r != dmResource::RESULT_OK)
            {
                dmLogWarning("Unable to get resource type for '%s': %s", desc->m_Name, dmResource::ResultToString(r));
                return RESULT_UNKNOWN_ERROR;
            }
            if (FindComponentType(ctx->m_Register, resource_type, 0))
                dmLogWarning("Component type '%s' already added!", desc->m_Name);

            // The current count is the slot RegisterComponentType will fill next. The two agree
            // only if the create function registers no type of its own.
            type.m_TypeIndex = (uint16_t)ctx->m_Register->m_ComponentTypeCount;
            type.m_ResourceType = resource_type;
            type.m_Name = desc->m_Name;
            type.m_NameHash = dmHashString64(desc->m_Name);
            type.m_InstanceHasUserData = 1;

            // The defaults above are set first so that the create function can override them. It
            // gets a local object that is copied into the register afterwards, so it must not keep
            // the pointer.
            Result result = desc->m_CreateFunction(ctx, &type);
            if (result != RESULT_OK)
                return result;
            result = RegisterComponentType(ctx->m_Register, type);
            if (result != RESULT_OK)
                return result;
            // Written only once the type is in the register, so a valid index in a descriptor
            // means there is an entry to destroy.
            desc->m_TypeIndex = (uint16_t)type.m_TypeIndex;
        }
        return RESULT_OK;
    }

    // Runs the destroy functions in list order, the same order as creation. A failure is logged
    // and the walk goes on, so the result is RESULT_OK in every case. The entries themselves
    // remain in the register.
    Result DestroyRegisteredComponentTypes(const ComponentTypeCreateCtx* ctx)
    {
        for (ComponentTypeDescriptor* desc = g_ComponentTypeDescriptors; desc; desc = desc->m_Next)
        {
            const uint16_t index = desc->m_TypeIndex;
            // Reset before the destroy function runs, so a second call skips this descriptor and a
            // later register starts out clean.
            desc->m_TypeIndex = UNCREATED_TYPE_INDEX;
            if (!desc->m_DestroyFunction || index == UNCREATED_TYPE_INDEX)
                continue;
            ComponentType* type = GetComponentType(ctx->m_Register, index);
            if (desc->m_DestroyFunction(ctx, type) != RESULT_OK)
                dmLogError("Failed to destroy component type %s", desc->m_Name);
        }
        return RESULT_OK;
    }

    HContextRegistry ComponentGetContextRegistry(const ComponentTypeCreateCtx* ctx)
    {
        return ctx->m_Contexts;
    }
}
