// Collections: creation, worlds, reload and deletion. Main thread; the register's list and each
// collection are locked.

#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Collections are built in two stages: a slot in the register gives each its handle, then
// component worlds are created and the collection is attached, which opens its two message sockets
// and lists it in the register. Public calls take a handle and resolve it through
// GetCollectionFromHandle, so a stale handle yields 0 instead of a dangling pointer. Deleting by
// handle only sets m_ToBeDeleted; PostUpdate, or attaching a new collection of the same name, does
// the teardown. Teardown finalizes instances, frees them, releases dynamic resources, detaches,
// then deletes worlds. Reloaded resources reach OnResourceReloaded through a callback registered
// on attach.
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_anim.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_ddf.h"

namespace dmGameObject
{
    // Sizes the per-instance storage from capacity, which must be at least 1. Handle, sockets and
    // mutex stay 0 here; NewCollection and AttachCollection fill them in.
    Collection::Collection(HResourceFactory factory, Register* regist, uint32_t capacity, uint32_t input_stack_capacity)
    {
        m_Factory = factory;
        m_Register = regist;
        m_Handle = 0;
        memset(m_ComponentWorlds, 0, sizeof(m_ComponentWorlds));
        m_Instances.SetCapacity(capacity);
        m_Instances.SetSize(capacity);
        // Setting the array's size does not clear its elements, and the loops that walk
        // m_Instances take a null entry to mean a free index.
        memset(m_Instances.Begin(), 0, sizeof(Instance*) * capacity);
        m_InstanceIndices.SetCapacity(capacity);
        m_WorldTransforms.SetCapacity(capacity);
        m_WorldTransforms.SetSize(capacity);
        uint32_t table_size = 2 * capacity / 3;
        // The hash table gets about two thirds as many buckets as entries, but at least one. A
        // capacity of 30 gives 20 buckets, while a capacity of 1 computes 0 and is raised to 1.
        m_IDToInstance.SetCapacity(table_size < 2 ? 1 : table_size, capacity);
        m_InputFocusStack.SetCapacity(input_stack_capacity);
        m_NameHash = 0;
        m_Socket = 0;
        m_FrameSocket = 0;
        m_Mutex = 0;
        m_GenCollectionInstanceCounter = 0;
        m_InstanceReservations.SetCapacity(capacity);
        // The add and delete queues are linked by instance index, and 0 is a valid index, so an
        // empty queue needs the invalid marker.
        m_InstancesToDeleteHead = INVALID_INSTANCE_INDEX;
        m_InstancesToDeleteTail = INVALID_INSTANCE_INDEX;
        m_InstancesToAddHead = INVALID_INSTANCE_INDEX;
        m_InstancesToAddTail = INVALID_INSTANCE_INDEX;
        m_FixedAccumTime = 0.0f;
        m_BusyDepth = 0;
        m_InUpdate = 0;
        m_ToBeDeleted = 0;
        m_DirtyTransforms = 1;
        m_Initialized = 0;
        m_FirstUpdate = 1;
        m_CollectionResource = 0;
    }

    // Takes a free slot, growing the slot array when none is left; the
    // register mutex must be held.
    static bool TakeCollectionSlot(Register* regist, Collection* collection)
    {
        // Growth below may move the array, so no CollectionSlot reference may be held across it;
        // the slot is looked up again after growing.
        dmArray<CollectionSlot>& slots = regist->m_CollectionRegistry;
        if (regist->m_FreeCollectionSlot == INVALID_COLLECTION_SLOT)
        {
            const uint32_t count = slots.Size();
            // The array starts at 16 slots and doubles: 0, 16, 32, and so on, clamped to
            // MAX_COLLECTION_SLOTS. Once at the limit, new_count equals count and the call fails.
            uint32_t new_count = count * 2 > 16 ? count * 2 : 16;
            if (new_count > MAX_COLLECTION_SLOTS)
                new_count = MAX_COLLECTION_SLOTS;
            if (new_count <= count)
                return false;
            slots.SetCapacity(new_count);
            slots.SetSize(new_count);
            // Walking downwards leaves the lowest new index at the head of the free list, so the
            // first growth hands out slots 0, 1, 2 in that order.
            for (uint32_t i = new_count; i-- > count;)
            {
                CollectionSlot& slot = slots[i];
                slot.m_Collection = 0;
                slot.m_InstanceGeneration = 0;
                slot.m_Generation = 0;
                slot.m_NextFree = regist->m_FreeCollectionSlot;
                regist->m_FreeCollectionSlot = (uint16_t)i;
            }
        }
        const uint16_t index = regist->m_FreeCollectionSlot;
        CollectionSlot& slot = slots[index];
        regist->m_FreeCollectionSlot = slot.m_NextFree;
        slot.m_NextFree = INVALID_COLLECTION_SLOT;
        slot.m_Collection = collection;
        // The generation changes on each take, which makes handles from the slot's previous use
        // fail the comparison in GetCollectionFromHandle. It skips 0 when it wraps from 65535, so
        // that even slot 0 yields a nonzero handle.
        slot.m_Generation = (uint16_t)(slot.m_Generation + 1);
        if (slot.m_Generation == 0)
            slot.m_Generation = 1;
        // The low 16 bits hold the index and the bits above them the generation: slot 3 in
        // generation 2 becomes 0x20003.
        collection->m_Handle = (HCollection)index | ((HCollection)slot.m_Generation << 16);
        return true;
    }

    // The generation is left alone here and advances when the slot is taken again. Until then the
    // null collection pointer is what makes old handles fail. Takes the register mutex itself,
    // unlike TakeCollectionSlot.
    static void ReleaseCollectionSlot(Register* regist, HCollection handle)
    {
        DM_MUTEX_SCOPED_LOCK(regist->m_Mutex);
        const uint16_t index = CollectionSlotIndex(handle);
        CollectionSlot& slot = regist->m_CollectionRegistry[index];
        slot.m_Collection = 0;
        slot.m_NextFree = regist->m_FreeCollectionSlot;
        regist->m_FreeCollectionSlot = index;
    }

    // Covers the types that have a delete function, in registration order. Their worlds must no
    // longer be needed by an instance, so DeleteCollection calls this after the instances are
    // gone.
    static void DeleteWorlds(Collection* collection)
    {
        Register* regist = collection->m_Register;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            ComponentType* type = &regist->m_ComponentTypes[i];
            if (type->m_DeleteWorldFunction)
            {
                ComponentDeleteWorldParams params = {type->m_Context, collection->m_ComponentWorlds[i]};
                type->m_DeleteWorldFunction(params);
            }
        }
    }

    // Returns 0 on failure, after undoing the steps already taken. The optional desc can lower the
    // instance capacity and tells each component type how many components to expect.
    HCollection NewCollection(const char* name, HResourceFactory factory, HRegister regist, uint32_t max_instances,
                              const dmGameObjectDDF::CollectionDesc* desc)
    {
        if (max_instances < 1 || max_instances > MAX_COLLECTION_CAPACITY)
        {
            dmLogError("max_instances must be between 1 and %u", MAX_COLLECTION_CAPACITY);
            return 0;
        }

        const bool has_type_counts = desc && desc->m_ComponentTypes.m_ArrayCount > 0;
        uint32_t capacity = max_instances;
        if (has_type_counts)
        {
            const uint64_t goc_hash = dmHashString64("goc");
            for (uint32_t i = 0; i < desc->m_ComponentTypes.m_ArrayCount; ++i)
            {
                const dmGameObjectDDF::ComponenTypeDesc& entry = desc->m_ComponentTypes.m_Data[i];
                if (entry.m_NameHash == goc_hash)
                {
                    // The "goc" entry can only lower the limit, and a count of 0 sets none. With
                    // max_instances 1024, an entry of 40 gives capacity 40, while 0 or 5000 keeps
                    // 1024.
                    if (entry.m_MaxCount != 0 && entry.m_MaxCount < capacity)
                        capacity = entry.m_MaxCount;
                    break;
                }
            }
        }

        Collection* collection = new Collection(factory, regist, capacity, regist->m_DefaultInputStackCapacity);
        collection->m_Mutex = dmMutex::New();
        collection->m_NameHash = dmHashString64(name);

        bool got_slot;
        {
            DM_MUTEX_SCOPED_LOCK(regist->m_Mutex);
            got_slot = TakeCollectionSlot(regist, collection);
        }
        if (!got_slot)
        {
            // No world or socket exists yet, so the mutex and the object are all there is to undo.
            dmMutex::Delete(collection->m_Mutex);
            delete collection;
            return 0;
        }

        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            ComponentType* type = &regist->m_ComponentTypes[i];
            if (!type->m_NewWorldFunction)
                continue;
            // Without type counts the world gets the largest 32-bit value, meaning no known limit.
            // With them, a type that is not listed gets 0, because the list is taken as complete.
            uint32_t max_components = 0xFFFFFFFF;
            if (has_type_counts)
            {
                max_components = 0;
                for (uint32_t j = 0; j < desc->m_ComponentTypes.m_ArrayCount; ++j)
                {
                    if (desc->m_ComponentTypes.m_Data[j].m_NameHash == type->m_NameHash)
                    {
                        max_components = desc->m_ComponentTypes.m_Data[j].m_MaxCount;
                        break;
                    }
                }
            }
            ComponentNewWorldParams params = {type->m_Context, (uint8_t)i, max_instances,
                                              &collection->m_ComponentWorlds[i], max_components};
            type->m_NewWorldFunction(params);
        }

        // Copied first because a failed attach leaves the slot taken, and it has to be given back
        // by handle.
        const HCollection handle = collection->m_Handle;
        if (AttachCollection(collection, name) != RESULT_OK)
        {
            // A failed attach has closed its own sockets and has not listed the collection, so
            // only the worlds, the mutex, the slot and the object remain to be undone.
            DeleteWorlds(collection);
            dmMutex::Delete(collection->m_Mutex);
            ReleaseCollectionSlot(regist, handle);
            delete collection;
            return 0;
        }
        return handle;
    }

    // Adapter from the resource system's callback to OnResourceReloaded. The user data is the
    // collection pointer given at registration, so DetachCollection has to unregister before the
    // collection is freed.
    static void ResourceReloadedCallback(const ResourceReloadedParams* params)
    {
        HResourceDescriptor descriptor = params->m_Resource;
        OnResourceReloaded((Collection*)params->m_UserData, ResourceDescriptorGetResource(descriptor),
                           ResourceDescriptorGetPrevResource(descriptor), ResourceDescriptorGetNameHash(descriptor));
    }

    // Other results are not logged here; the caller still reports them as RESULT_UNKNOWN_ERROR.
    static void LogSocketError(dmMessage::Result result, const char* socket_name)
    {
        if (result == dmMessage::MESSAGE_RESULT_INVALID_SOCKET_NAME)
            dmLogError("The collection '%s' could not be created since the name is invalid for sockets.", socket_name);
        else if (result == dmMessage::MESSAGE_RESULT_SOCKET_EXISTS)
            dmLogError("The collection '%s' could not be created since there is already a socket with the same name.", socket_name);
    }

    // Makes the collection reachable by name and by reload events. Pushing it to the register's
    // list comes last, so a failure before that leaves nothing to remove from the list.
    Result AttachCollection(Collection* collection, const char* name)
    {
        Register* regist = collection->m_Register;
        Collection* replaced = 0;
        {
            DM_MUTEX_SCOPED_LOCK(regist->m_Mutex);
            for (uint32_t i = 0; i < regist->m_Collections.Size(); ++i)
            {
                Collection* other = regist->m_Collections[i];
                // A collection marked for deletion keeps its sockets until it is torn down, and
                // they would block the same names. This happens when, for example, "level" is
                // deleted and created again before the next PostUpdate. A live collection of that
                // name is not touched, and creating the socket then fails.
                if (other->m_NameHash == collection->m_NameHash && other->m_ToBeDeleted)
                {
                    replaced = other;
                    break;
                }
            }
        }
        // Run after the scoped lock has ended and the search loop is over, since the deletion
        // removes an entry from the list being searched. It also goes through FinalCollection,
        // which asserts that the replaced collection is not being updated.
        if (replaced)
            DeleteCollection(replaced);

        dmMessage::Result result = dmMessage::NewSocket(name, &collection->m_Socket);
        if (result != dmMessage::MESSAGE_RESULT_OK)
        {
            collection->m_Socket = 0;
            LogSocketError(result, name);
            return RESULT_UNKNOWN_ERROR;
        }
        char frame_name[128];
        dmSnPrintf(frame_name, sizeof(frame_name), "%s_frame", name);
        result = dmMessage::NewSocket(frame_name, &collection->m_FrameSocket);
        if (result != dmMessage::MESSAGE_RESULT_OK)
        {
            // Both sockets exist or neither does: the first one is closed again so its name is
            // free for a later attempt.
            dmMessage::DeleteSocket(collection->m_Socket);
            collection->m_Socket = 0;
            collection->m_FrameSocket = 0;
            LogSocketError(result, frame_name);
            return RESULT_UNKNOWN_ERROR;
        }

        if (collection->m_Factory)
            dmResource::RegisterResourceReloadedCallback(collection->m_Factory, ResourceReloadedCallback, collection);

        DM_MUTEX_SCOPED_LOCK(regist->m_Mutex);
        if (regist->m_Collections.Full())
            regist->m_Collections.OffsetCapacity(4);
        regist->m_Collections.Push(collection);
        return RESULT_OK;
    }

    // Reverses AttachCollection. With release_handle the slot is given back too, and the
    // collection can no longer be found by handle. With it false, the handle keeps resolving.
    void DetachCollection(Collection* collection, bool release_handle)
    {
        Register* regist = collection->m_Register;
        {
            DM_MUTEX_SCOPED_LOCK(regist->m_Mutex);
            dmArray<Collection*>& list = regist->m_Collections;
            for (uint32_t i = 0; i < list.Size(); ++i)
            {
                if (list[i] == collection)
                {
                    // Shifts the tail down instead of swapping in the last entry, which keeps the
                    // order of the list. PostUpdate relies on the next collection landing at the
                    // same index.
                    memmove(&list[i], &list[i] + 1, sizeof(Collection*) * (list.Size() - i - 1));
                    list.SetSize(list.Size() - 1);
                    break;
                }
            }
        }
        if (collection->m_Factory)
            dmResource::UnregisterResourceReloadedCallback(collection->m_Factory, ResourceReloadedCallback, collection);

        dmMessage::HSocket* sockets[] = {&collection->m_Socket, &collection->m_FrameSocket};
        for (dmMessage::HSocket* socket : sockets)
        {
            if (*socket)
            {
                // Messages still waiting are dropped undelivered before the socket goes. Zeroing
                // the field afterwards makes a second detach skip it.
                dmMessage::Consume(*socket);
                dmMessage::DeleteSocket(*socket);
                *socket = 0;
            }
        }

        if (release_handle && collection->m_Handle)
        {
            ReleaseCollectionSlot(regist, collection->m_Handle);
            collection->m_Handle = 0;
        }
    }

    // One past the largest instance index held in the level index.
    static uint32_t InstanceIndexBound(Collection* collection)
    {
        // The extra one turns the largest index into a loop limit: indices 0, 2 and 7 give 8, and
        // a collection without instances gives 0. Gaps below the bound are possible, so callers
        // must check for null.
        uint32_t bound = 0;
        for (uint32_t level = 0; level < MAX_HIERARCHICAL_DEPTH; ++level)
        {
            const dmArray<uint32_t>& indices = collection->m_LevelIndices[level];
            for (uint32_t i = 0; i < indices.Size(); ++i)
            {
                if (indices[i] + 1 > bound)
                    bound = indices[i] + 1;
            }
        }
        return bound;
    }

    // Finalizes the initialized instances but frees none. Must not run during an update of the
    // collection.
    void FinalCollection(Collection* collection)
    {
        dmAssertMsg(collection->m_InUpdate == 0, "Finalizing instances during an update is not supported");
        CollectionBusyScope busy(collection);
        const uint32_t bound = InstanceIndexBound(collection);
        for (uint32_t i = 0; i < bound; ++i)
        {
            // Read from the array on each pass, since finalizing one instance may affect others; a
            // pointer list gathered beforehand could go stale. The bound is fixed up front, so
            // instances placed at or above it meanwhile are not visited.
            Instance* instance = collection->m_Instances[i];
            if (instance && instance->m_Initialized)
                FinalInstance(collection, instance);
        }
        collection->m_Initialized = 0;
    }

    // Gives back one reference for each recorded hash. The list holds a hash at most once, so each
    // resource is released once per collection.
    static void ReleaseDynamicResources(Collection* collection)
    {
        DM_MUTEX_SCOPED_LOCK(collection->m_Mutex);
        dmArray<uint64_t>& hashes = collection->m_DynamicResources;
        for (uint32_t i = 0; i < hashes.Size(); ++i)
        {
            HResourceDescriptor descriptor = collection->m_Factory ? dmResource::FindByHash(collection->m_Factory, hashes[i]) : 0;
            if (!descriptor)
            {
                dmLogError("Unable to find '%s' when releasing dynamic resources", dmHashReverseSafe64(hashes[i]));
                // A resource that cannot be found, or a collection without a factory, is logged
                // and skipped so the remaining hashes are still handled.
                continue;
            }
            dmResource::Release(collection->m_Factory, ResourceDescriptorGetResource(descriptor));
        }
        hashes.SetCapacity(0);
    }

    // Immediate teardown; the pointer is invalid afterwards. The order matters: instances go while
    // their component worlds still exist, and the mutex goes last because releasing the dynamic
    // resources locks it.
    void DeleteCollection(Collection* collection)
    {
        collection->m_ToBeDeleted = 1;
        FinalCollection(collection);

        // Every instance goes in index order. Components may delete others
        // on the way out (bones); the deletion queue would then name freed
        // instances, so it is dropped each time: this loop frees them all.
        const uint32_t bound = InstanceIndexBound(collection);
        // The bound is computed again after finalizing, so instances that appeared meanwhile are
        // covered too.
        for (uint32_t i = 0; i < bound; ++i)
        {
            collection->m_InstancesToDeleteHead = INVALID_INSTANCE_INDEX;
            collection->m_InstancesToDeleteTail = INVALID_INSTANCE_INDEX;
            Instance* instance = collection->m_Instances[i];
            if (instance)
                DeleteInstanceNow(collection, instance);
        }
        collection->m_InstancesToDeleteHead = INVALID_INSTANCE_INDEX;
        collection->m_InstancesToDeleteTail = INVALID_INSTANCE_INDEX;

        ReleaseDynamicResources(collection);
        // From here the handle no longer resolves, so world delete functions cannot look the
        // collection up by it. They get their context and world as parameters.
        DetachCollection(collection, true);
        DeleteWorlds(collection);
        dmMutex::Delete(collection->m_Mutex);
        delete collection;
    }

    // Only marks the collection, which makes it usable from code running inside an update. The
    // handle stays valid until the teardown, and a stale handle is ignored.
    void DeleteCollection(HCollection handle)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        if (collection)
            collection->m_ToBeDeleted = 1;
    }

    // Deletes regardless of the mark. The register mutex is held throughout and taken again inside
    // DetachCollection, so it has to allow re-entry by the same thread.
    void DeleteCollections(HRegister regist)
    {
        DM_MUTEX_SCOPED_LOCK(regist->m_Mutex);
        // The loop ends because DeleteCollection removes its collection from this list through
        // DetachCollection; the next one then moves to index 0.
        while (!regist->m_Collections.Empty())
            DeleteCollection(regist->m_Collections[0]);
        regist->m_Collections.SetCapacity(0);
    }

    // Carries out the deletions requested by handle. Must be called outside collection updates, as
    // the teardown asserts that none is running.
    bool PostUpdate(HRegister regist)
    {
        dmAssertMsg(regist != 0x0, "regist != 0x0");
        DM_MUTEX_SCOPED_LOCK(regist->m_Mutex);
        uint32_t i = 0;
        while (i < regist->m_Collections.Size())
        {
            Collection* collection = regist->m_Collections[i];
            // The index stays put after a deletion because the list has closed up: with A, B, C
            // and B marked, C is at index 1 next. If a teardown marks a collection already passed,
            // that one waits for the next call.
            if (collection->m_ToBeDeleted)
                DeleteCollection(collection);
            else
                ++i;
        }
        return true;
    }

    // Looks the handle up in the global register. A handle is rejected when it is 0, its index is
    // beyond the slots, the slot is empty, or the generation differs. For example, 0x10003 stops
    // resolving for good once slot 3 is taken again and holds 0x20003, short of the generation
    // wrapping.
    Collection* GetCollectionFromHandle(HCollection handle)
    {
        Register* regist = g_Register;
        if (!regist || handle == 0)
            return 0;
        const uint16_t index = CollectionSlotIndex(handle);
        if (index >= regist->m_CollectionRegistry.Size())
            return 0;
        const CollectionSlot& slot = regist->m_CollectionRegistry[index];
        if (!slot.m_Collection || slot.m_Generation != (uint16_t)(handle >> 16))
            return 0;
        return slot.m_Collection;
    }

    // Returns 0 for a handle that does not resolve or an index past the registered types. The
    // index is the type's position in the register, the same one used to store the world at
    // creation.
    void* GetWorld(HCollection handle, uint32_t type_index)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        if (!collection || type_index >= collection->m_Register->m_ComponentTypeCount)
            return 0;
        return collection->m_ComponentWorlds[type_index];
    }

    HResourceFactory GetFactory(HCollection handle)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        return collection ? collection->m_Factory : 0;
    }

    HRegister GetRegister(HCollection handle)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        return collection ? collection->m_Register : 0;
    }

    dmMessage::HSocket GetMessageSocket(HCollection handle)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        return collection ? collection->m_Socket : 0;
    }

    dmMessage::HSocket GetFrameMessageSocket(HCollection handle)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        return collection ? collection->m_FrameSocket : 0;
    }

    bool IsCollectionInitialized(Collection* collection)
    {
        return collection->m_Initialized;
    }

    HCollection GetCollection(HInstance instance)
    {
        Collection* collection = 0;
        if (!GetInstanceFromHandle(instance, &collection))
            return 0;
        return collection->m_Handle;
    }

    HResourceFactory GetFactory(HInstance instance)
    {
        Collection* collection = 0;
        if (!GetInstanceFromHandle(instance, &collection))
            return 0;
        return collection->m_Factory;
    }

    // Hands the collection a reference that ReleaseDynamicResources will give back at teardown.
    // Adding a hash already present does nothing, so it is still released only once.
    void AddDynamicResourceHash(HCollection handle, uint64_t path_hash)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        if (!collection)
            return;
        DM_MUTEX_SCOPED_LOCK(collection->m_Mutex);
        dmArray<uint64_t>& hashes = collection->m_DynamicResources;
        for (uint32_t i = 0; i < hashes.Size(); ++i)
        {
            if (hashes[i] == path_hash)
                return;
        }
        if (hashes.Full())
            hashes.OffsetCapacity(1);
        hashes.Push(path_hash);
    }

    // The handle serves to find the register; the hash is then removed from each listed
    // collection, not just the named one. The resource is not released here, so the caller takes
    // over that reference. Returns false when no collection held the hash.
    bool RemoveDynamicResourceHash(HCollection handle, uint64_t path_hash)
    {
        Collection* named = GetCollectionFromHandle(handle);
        if (!named)
            return false;
        bool removed = false;
        Register* regist = named->m_Register;
        DM_MUTEX_SCOPED_LOCK(regist->m_Mutex);
        for (uint32_t c = 0; c < regist->m_Collections.Size(); ++c)
        {
            Collection* collection = regist->m_Collections[c];
            // The register mutex is taken before a collection's, the same order as when PostUpdate
            // reaches ReleaseDynamicResources. Code that takes both should keep it, or two threads
            // could block each other.
            DM_MUTEX_SCOPED_LOCK(collection->m_Mutex);
            dmArray<uint64_t>& hashes = collection->m_DynamicResources;
            for (uint32_t i = 0; i < hashes.Size(); ++i)
            {
                if (hashes[i] == path_hash)
                {
                    // Order does not matter in this list, and adding keeps hashes unique, so one
                    // match per collection is enough.
                    hashes.EraseSwap(i);
                    removed = true;
                    break;
                }
            }
        }
        return removed;
    }

    // Replaces the instance by one made from the reloaded prototype; the
    // old instance stays when the new components cannot be created. The new
    // record takes the old one's place in the add and delete queues, which
    // link by index.
    static void RebuildInstance(Collection* collection, Instance* old_instance, Prototype* prototype, Prototype* previous)
    {
        Instance* instance = AllocInstance(prototype, 0);
        // Index, level position and generation carry over, so handles, the level lists and the
        // parent and child links, which name instances by index, keep pointing at this object.
        instance->m_Index = old_instance->m_Index;
        instance->m_LevelIndex = old_instance->m_LevelIndex;
        instance->m_Depth = old_instance->m_Depth;
        instance->m_Parent = old_instance->m_Parent;
        instance->m_SiblingIndex = old_instance->m_SiblingIndex;
        instance->m_FirstChildIndex = old_instance->m_FirstChildIndex;
        instance->m_Bone = old_instance->m_Bone;
        instance->m_Generated = old_instance->m_Generated;
        instance->m_Transform = old_instance->m_Transform;
        instance->m_EulerRotation = old_instance->m_EulerRotation;
        instance->m_PrevEulerRotation = old_instance->m_PrevEulerRotation;
        instance->m_Identifier = old_instance->m_Identifier;
        instance->m_ReservedIndex = old_instance->m_ReservedIndex;
        instance->m_Generation = old_instance->m_Generation;
        instance->m_ToBeAdded = old_instance->m_ToBeAdded;
        instance->m_NextToAdd = old_instance->m_NextToAdd;
        instance->m_ToBeDeleted = old_instance->m_ToBeDeleted;
        instance->m_NextToDelete = old_instance->m_NextToDelete;
        // The new record already has a hash state of its own; it is released before the clone
        // overwrites it.
        dmHashRelease64(&instance->m_CollectionPathHashState);
        dmHashClone64(&instance->m_CollectionPathHashState, &old_instance->m_CollectionPathHashState, false);

        const uint32_t index = old_instance->m_Index;
        // The new record is put in its slot before its components are created, so lookups by index
        // or handle during creation find it and not the old one.
        collection->m_Instances[index] = instance;
        if (CreateComponents(collection, instance) != CREATE_RESULT_OK)
        {
            collection->m_Instances[index] = old_instance;
            FreeInstance(instance);
            return;
        }

        // The new instance is initialized only if the old one was; otherwise that is left to
        // whatever initializes the instance later.
        if (old_instance->m_Initialized)
        {
            instance->m_Initialized = 0;
            InitInstance(collection, instance);
        }
        // Live values of the animations point into the old record and its
        // components, which are freed below.
        ForgetAnimationValuePointers(collection->m_Handle, GetInstanceHandle(collection, instance));
        // The old components must be finalized and destroyed against the prototype they were made
        // from, since the reloaded one may list different components. The old record also goes
        // back into the slot meanwhile, so lookups made by those components reach their own data.
        old_instance->m_Prototype = previous;
        collection->m_Instances[index] = old_instance;
        if (old_instance->m_Initialized)
            FinalInstance(collection, old_instance);
        DestroyComponents(collection, old_instance);
        collection->m_Instances[index] = instance;
        FreeInstance(old_instance);
        // An instance waiting in the add queue is left to that queue, and one queued for deletion
        // should not start updating. Otherwise the new components must be added now, as the old
        // ones were dropped.
        if (!instance->m_ToBeAdded && !instance->m_ToBeDeleted)
            DoAddToUpdate(collection, instance);
    }

    // Handles two cases per instance: its prototype was reloaded, which rebuilds it, or a resource
    // used by one of its components was, which notifies that component's type. Rebuilding keeps
    // the index and level position, so the loops over the level lists stay valid.
    void OnResourceReloaded(Collection* collection, void* resource, void* previous_resource, uint64_t path_hash)
    {
        for (uint32_t level = 0; level < MAX_HIERARCHICAL_DEPTH; ++level)
        {
            dmArray<uint32_t>& indices = collection->m_LevelIndices[level];
            for (uint32_t i = 0; i < indices.Size(); ++i)
            {
                Instance* instance = collection->m_Instances[indices[i]];
                // A type may recreate in place or replace the resource and
                // keep the old one as the previous version.
                if (instance->m_Prototype == resource || (previous_resource && instance->m_Prototype == previous_resource))
                {
                    RebuildInstance(collection, instance, (Prototype*)resource, (Prototype*)previous_resource);
                    // The instance pointer may have been freed by the rebuild, so it must not be
                    // used further in this pass.
                    continue;
                }
                Prototype* prototype = instance->m_Prototype;
                for (uint32_t c = 0; c < prototype->m_ComponentCount; ++c)
                {
                    Prototype::Component& component = prototype->m_Components[c];
                    ComponentType* type = component.m_Type;
                    // Components are matched by the path hash of their resource, and types without
                    // a reload function are skipped. Several components of one instance can share
                    // the resource, so the loop goes on after a match.
                    if (component.m_ResourceId != path_hash || !type->m_OnReloadFunction)
                        continue;
                    ComponentOnReloadParams params = {GetInstanceHandle(collection, instance), resource,
                                                      collection->m_ComponentWorlds[component.m_TypeIndex],
                                                      type->m_Context, GetComponentUserData(instance, c)};
                    type->m_OnReloadFunction(params);
                }
            }
        }
    }
}
