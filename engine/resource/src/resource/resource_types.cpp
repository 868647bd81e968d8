// Resource type registration and lookup by extension. Main thread.

#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "resource/resource_private.h"

// Head of the intrusive list of type descriptors, null while none is registered. New descriptors
// go in at the front, so the walks in RegisterTypes and DeregisterTypes meet the last registered
// one first.
ResourceTypeCreatorDesc* g_ResourceTypeCreatorDescFirst = 0x0;

// Builds the descriptor inside the caller's storage and allocates nothing. The storage stays
// linked from then on, so it must outlive any later walk of the list. The extension pointer is
// stored rather than copied, and its text must live as long.
void ResourceRegisterTypeCreatorDesc(void* storage, uint32_t size, const char* extension,
                                     FResourceTypeCreate create_fn, FResourceTypeDestroy destroy_fn)
{
    dmAssert(size >= sizeof(ResourceTypeCreatorDesc));
    ResourceTypeCreatorDesc* desc = (ResourceTypeCreatorDesc*)storage;
    // Linking a descriptor twice would close the list into a ring.
    for (ResourceTypeCreatorDesc* linked = g_ResourceTypeCreatorDescFirst; linked; linked = linked->m_Next)
    {
        // A repeated call with the same storage ends here, so the name and functions of the first
        // call stay in force and the new arguments are ignored.
        if (linked == desc)
            return;
    }
    desc->m_Name = extension;
    desc->m_CreateFunction = create_fn;
    desc->m_DestroyFunction = destroy_fn;
    desc->m_Next = g_ResourceTypeCreatorDescFirst;
    g_ResourceTypeCreatorDescFirst = desc;
    dmLogDebug("Registered resource type descriptor %s", extension);
}

// Answers null both when there is no context table and when the name has no entry, so a context
// stored as null looks the same as a missing one.
void* ResourceTypeContextGetContextByHash(HResourceTypeContext ctx, HashValue64 name_hash)
{
    void** context = ctx->m_Contexts ? ctx->m_Contexts->Get(name_hash) : 0x0;
    return context ? *context : 0x0;
}

namespace dmResource
{
    // Takes the next type slot for the extension, with the registration checks.
    static Result AllocateTypeSlot(HFactory factory, const char* extension, HResourceType* out_type)
    {
        // Extensions are compared by this hash alone, here and in GetTypeFromExtension.
        HashValue64 name_hash = dmHashString64(extension);
        if (factory->m_ResourceTypesCount > 0)
        {
            for (uint32_t i = 0; i < factory->m_ResourceTypesCount; ++i)
            {
                if (factory->m_ResourceTypes[i].m_NameHash == name_hash)
                {
                    dmLogError("Resource type %s already registered!", extension);
                    return RESULT_ALREADY_REGISTERED;
                }
            }
            // Tested after the duplicate search, so a known extension still gets
            // RESULT_ALREADY_REGISTERED when the table is full.
            if (factory->m_ResourceTypesCount == RESOURCE_MAX_TYPES)
            {
                dmLogError("Cannot allocate a new resource type!");
                return RESULT_INVAL;
            }
        }
        if (strchr(extension, '.'))
        {
            dmLogError("No '.' is allowed for the resource type '%s'", extension);
            return RESULT_INVAL;
        }
        // The count grows only once the checks have passed, so a refused extension leaves the
        // table as it was. With three types registered, the new one gets index 3 and the count
        // becomes 4.
        uint32_t index = factory->m_ResourceTypesCount++;
        HResourceType type = &factory->m_ResourceTypes[index];
        ResourceTypeReset(type);
        // The index is stored in eight bits, so it stays exact only while RESOURCE_MAX_TYPES is at
        // most 256.
        type->m_Index = (uint8_t)index;
        type->m_NameHash = name_hash;
        // Only the pointer is kept. The extension text must outlive the type, since ValidateType
        // reads it again.
        type->m_Extension = extension;
        *out_type = type;
        return RESULT_OK;
    }

    // Gives back a slot; only the most recently taken one can be.
    static void FreeTypeSlot(HFactory factory, HResourceType type)
    {
        // Slots are handed out by counting up, so lowering the count can release just the last
        // one. With a count of 3, only the slot at index 2 passes.
        dmAssert(factory->m_ResourceTypesCount > 0 && type == &factory->m_ResourceTypes[factory->m_ResourceTypesCount - 1]);
        ResourceTypeReset(type);
        factory->m_ResourceTypesCount--;
    }

    // Judges a type after its functions were stored. Create and destroy are required; a missing
    // preload, post-create or recreate function is accepted. The extension must already be set,
    // because strchr reads it.
    static Result ValidateType(HResourceType type)
    {
        if (strchr(type->m_Extension, '.'))
        {
            dmLogError("No '.' is allowed for the resource type '%s'", type->m_Extension);
            return RESULT_INVAL;
        }
        if (type->m_CreateFunction == 0x0 || type->m_DestroyFunction == 0x0)
        {
            dmLogError("Missing create or destroy function for resource type '%s'", type->m_Extension);
            return RESULT_INVAL;
        }
        return RESULT_OK;
    }

    // Overwrites the context and the five callbacks without checking them, nulls included. Callers
    // run ValidateType afterwards.
    static void StoreFunctions(HResourceType type, void* context, FResourcePreload preload_function,
                               FResourceCreate create_function, FResourcePostCreate post_create_function,
                               FResourceDestroy destroy_function, FResourceRecreate recreate_function)
    {
        type->m_Context = context;
        type->m_PreloadFunction = preload_function;
        type->m_CreateFunction = create_function;
        type->m_PostCreateFunction = post_create_function;
        type->m_DestroyFunction = destroy_function;
        type->m_RecreateFunction = recreate_function;
    }

    // Registers one type directly, without a descriptor: takes a slot, fills it, validates it and
    // gives it back if validation fails. A failure from AllocateTypeSlot is returned unchanged.
    Result RegisterType(HFactory factory, const char* extension, void* context,
                        FResourcePreload preload_function, FResourceCreate create_function,
                        FResourcePostCreate post_create_function, FResourceDestroy destroy_function,
                        FResourceRecreate recreate_function)
    {
        HResourceType type;
        Result r = AllocateTypeSlot(factory, extension, &type);
        if (r != RESULT_OK)
            return r;
        StoreFunctions(type, context, preload_function, create_function, post_create_function,
                       destroy_function, recreate_function);
        r = ValidateType(type);
        // No other slot was taken since the allocation above, so this type is still the last one,
        // as FreeTypeSlot demands.
        if (r != RESULT_OK)
            FreeTypeSlot(factory, type);
        return r;
    }

    // Fills a slot that was allocated beforehand. On failure the slot stays taken and the
    // functions stay stored; releasing it is left to whoever took it. ctx is not read.
    Result SetupType(HResourceTypeContext ctx, HResourceType type, void* context,
                     FResourcePreload preload_function, FResourceCreate create_function,
                     FResourcePostCreate post_create_function, FResourceDestroy destroy_function,
                     FResourceRecreate recreate_function)
    {
        StoreFunctions(type, context, preload_function, create_function, post_create_function,
                       destroy_function, recreate_function);
        return ValidateType(type);
    }

    // Takes a slot for each linked descriptor, lets the descriptor's create function fill it, then
    // validates the outcome. A refused slot or an invalid type skips that descriptor, while an
    // error from a create function ends the walk.
    Result RegisterTypes(HFactory factory, dmHashTable64<void*>* contexts)
    {
        for (ResourceTypeCreatorDesc* desc = g_ResourceTypeCreatorDescFirst; desc; desc = desc->m_Next)
        {
            // Makes room before the create function runs, so that it can add at least one context.
            // A full table of capacity 8 grows to 16 with 16 * 2 / 3 + 1 = 11 buckets; the + 1
            // keeps the bucket count above zero.
            if (contexts->Full())
            {
                uint32_t capacity = contexts->Capacity() + 8;
                contexts->SetCapacity(capacity * 2 / 3 + 1, capacity);
            }
            HResourceType type;
            if (AllocateTypeSlot(factory, desc->m_Name, &type) != RESULT_OK)
                continue;

            // This context lives on the stack for one call, so a create function must not keep its
            // address.
            ResourceTypeContext ctx = { factory, contexts };
            Result r = desc->m_CreateFunction(&ctx, type);
            if (r != RESULT_OK)
            {
                dmLogError("Failed to register type '%s': %s", desc->m_Name, ResultToString(r));
                return r;
            }
            // A create function may report success without setting the required callbacks. The
            // slot is then returned and the walk goes on. This needs the type to be the last slot
            // still, so a create function must not register further types itself.
            if (ValidateType(type) != RESULT_OK)
            {
                FreeTypeSlot(factory, type);
                dmLogDebug("Failed to register type '%s'", desc->m_Name);
            }
            else
            {
                dmLogDebug("Registered type '%s'", desc->m_Name);
            }
        }
        return RESULT_OK;
    }

    // Runs the destroy functions of descriptors whose type is registered. It stops at the first
    // error, so later descriptors are then not visited. The type count is not changed here.
    Result DeregisterTypes(HFactory factory, dmHashTable64<void*>* contexts)
    {
        for (ResourceTypeCreatorDesc* desc = g_ResourceTypeCreatorDescFirst; desc; desc = desc->m_Next)
        {
            if (desc->m_DestroyFunction == 0x0)
                continue;
            HResourceType type;
            // A descriptor whose type was refused during registration has no slot to find, so its
            // destroy function is not run.
            if (GetTypeFromExtension(factory, desc->m_Name, &type) != RESULT_OK)
                continue;
            ResourceTypeContext ctx = { factory, contexts };
            Result r = desc->m_DestroyFunction(&ctx, type);
            if (r != RESULT_OK)
            {
                dmLogError("Failed to deregister type '%s': %s", desc->m_Name, ResultToString(r));
                return r;
            }
            dmLogDebug("Deregistered type '%s'", desc->m_Name);
        }
        return RESULT_OK;
    }

    // Searches the used slots linearly by hash. The output is written only on success.
    Result GetTypeFromExtension(HFactory factory, const char* extension, HResourceType* type)
    {
        HashValue64 name_hash = dmHashString64(extension);
        for (uint32_t i = 0; i < factory->m_ResourceTypesCount; ++i)
        {
            if (factory->m_ResourceTypes[i].m_NameHash == name_hash)
            {
                *type = &factory->m_ResourceTypes[i];
                return RESULT_OK;
            }
        }
        return RESULT_UNKNOWN_RESOURCE_TYPE;
    }

    // Goes from the resource pointer to its path hash and from there to the descriptor that holds
    // the type. A pointer without a path hash answers RESULT_NOT_LOADED.
    Result GetType(HFactory factory, void* resource, HResourceType* type)
    {
        HashValue64* path_hash = factory->m_ResourceToHash->Get((uintptr_t)resource);
        if (path_hash == 0x0)
            return RESULT_NOT_LOADED;
        ResourceDescriptor* rd = factory->m_Resources->Get(*path_hash);
        // The two tables must be kept in step: a path hash found through a resource has to have a
        // descriptor.
        dmAssert(rd != 0x0);
        *type = rd->m_Type;
        return RESULT_OK;
    }

    // The extension comes from canonical_path; path is used only in the warning about a missing
    // extension.
    Result FindTypeForPath(HFactory factory, const char* canonical_path, const char* path, const Naming& naming, HResourceType* type)
    {
        const char* ext = GetExtFromPath(canonical_path);
        if (ext == 0x0)
        {
            dmLogWarning("Unable to load resource: '%s'. Missing file extension.", path);
            return RESULT_MISSING_FILE_EXTENSION;
        }
        if (GetTypeFromExtension(factory, ext, type) != RESULT_OK)
        {
            // naming is optional detail for the log. With a file and a field the message ends in
            // "named by file: field"; without a field the colon is dropped too.
            if (naming.m_File)
                dmLogError("Unknown resource type: %s (%s, named by %s%s%s)", ext, canonical_path, naming.m_File,
                           naming.m_Field ? ": " : "", naming.m_Field ? naming.m_Field : "");
            else
                dmLogError("Unknown resource type: %s (%s)", ext, canonical_path);
            return RESULT_UNKNOWN_RESOURCE_TYPE;
        }
        return RESULT_OK;
    }
}
