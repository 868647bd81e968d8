// Instances: creation, identifiers, components and deletion. Main thread; the collection is
// locked where instances are added or removed.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include <sanitizer/asan_interface.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Creates and frees instance records, names them, and turns them into 64-bit handles and back. New
// takes a prototype, lets NewInstance claim an index and a generation, writes the world transform
// and then creates the components; a failure on the way is undone before it returns 0. Code
// outside holds handles, which are resolved through the register and refused once the generation
// no longer matches. An instance's place in m_Instances, its entry in m_IDToInstance and its index
// must stay in step. Freed records go to a pool of the thread that frees them.
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_private.h"

namespace dmGameObject
{
    // Stands in when New gets no path. It didn't come from the resource factory, so
    // ReleasePrototype knows it by its address and leaves it alone.
    static Prototype g_EmptyPrototype;
    // One counter for all collections, used by CreateInstanceId.
    static uint32_t g_InstanceIdCounter = 0;

    // The mark of an instance without an id, hashed on the first call. SetIdentifier and
    // ReleaseIdentifier compare against it, so it must not be used as a real id.
    static uint64_t UnnamedIdentifier()
    {
        static const uint64_t hash = dmHashString64("__unnamed__");
        return hash;
    }

    // Freed instance records of this thread by their count of component user
    // data, kept for the next instance: grows as records are freed, to at
    // most POOLED_RECORDS a count.
    static const uint32_t POOLED_USER_DATA_COUNTS = 8;
    // The counts 0 to 7 have a list each, so a thread keeps at most 8 * 1024 = 8192 records. A
    // record with 8 or more user data words goes straight to malloc and free.
    static const uint32_t POOLED_RECORDS = 1024;

    namespace
    {
        // Records in one list have the same size, the Instance plus its count of words, so
        // whichever is popped fits the next request for that count.
        struct InstancePool
        {
            dmArray<void*> m_Free[POOLED_USER_DATA_COUNTS];
            ~InstancePool();
        };
        thread_local InstancePool t_InstancePool;
        // A plain bool with no destructor, so it can still be read when an instance is freed late
        // in the thread's exit, after the lists are gone.
        thread_local bool         t_InstancePoolGone = false;  // after this thread's pool is destroyed

        InstancePool::~InstancePool()
        {
            for (uint32_t c = 0; c < POOLED_USER_DATA_COUNTS; ++c)
            {
                for (uint32_t i = 0; i < m_Free[c].Size(); ++i)
                {
                    // The records were poisoned when they were pooled. The size must be the one
                    // FreeRecord used, or part of the block would go back to the heap still
                    // poisoned.
                    ASAN_UNPOISON_MEMORY_REGION(m_Free[c][i], sizeof(Instance) + sizeof(uintptr_t) * c);
                    free(m_Free[c][i]);
                }
                m_Free[c].SetSize(0);
            }
            // From here on AllocRecord and FreeRecord on this thread go to malloc and free.
            t_InstancePoolGone = true;
        }
    }

    // The memory isn't cleared: a pooled record still has its last user's bytes, which
    // AllocInstance wipes. Size must be the Instance plus user_data_count words, since the list is
    // chosen by the count alone.
    static void* AllocRecord(uint32_t user_data_count, size_t size)
    {
        if (user_data_count < POOLED_USER_DATA_COUNTS && !t_InstancePoolGone)
        {
            dmArray<void*>& free_records = t_InstancePool.m_Free[user_data_count];
            if (!free_records.Empty())
            {
                // The record freed last is used first.
                void* memory = free_records.Back();
                free_records.Pop();
                ASAN_UNPOISON_MEMORY_REGION(memory, size);
                return memory;
            }
        }
        return malloc(size);
    }

    // Pooled records stay poisoned under the address sanitizer: a deleted
    // instance's use is caught as before.
    static void FreeRecord(uint32_t user_data_count, void* memory)
    {
        if (user_data_count < POOLED_USER_DATA_COUNTS && !t_InstancePoolGone)
        {
            dmArray<void*>& free_records = t_InstancePool.m_Free[user_data_count];
            if (free_records.Size() < POOLED_RECORDS)
            {
                // The capacity goes 0, 64, 128, 256, 512, 1024: the first step adds 64 and the
                // later ones double it, ending exactly at POOLED_RECORDS.
                if (free_records.Full())
                    free_records.OffsetCapacity(free_records.Capacity() < 64 ? 64 : (int32_t)free_records.Capacity());
                free_records.Push(memory);
                // Covers the whole block, user data words included. The list holds just the
                // pointer, so nothing needs to read the record while it is pooled.
                ASAN_POISON_MEMORY_REGION(memory, sizeof(Instance) + sizeof(uintptr_t) * user_data_count);
                return;
            }
        }
        free(memory);
    }

    Prototype::~Prototype()
    {
        delete[] m_Components;
    }

    Prototype* GetEmptyPrototype()
    {
        return &g_EmptyPrototype;
    }

    // Gives back the reference that dmResource::Get took in New. Call it once for each such
    // reference.
    void ReleasePrototype(Collection* collection, Prototype* prototype)
    {
        if (prototype != &g_EmptyPrototype && collection->m_Factory)
            dmResource::Release(collection->m_Factory, prototype);
    }

    // Makes a record that is in no collection yet: its indices are invalid and its generation is
    // 0. The Instance and its user data words are one block, with one word for each component
    // whose type wants user data. Of three components where the first and third want it, two words
    // are added. A null prototype_name is allowed, as it is used just for the log.
    Instance* AllocInstance(Prototype* prototype, const char* prototype_name)
    {
        uint32_t user_data_count = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            ComponentType* type = prototype->m_Components[i].m_Type;
            // Logged before the assert, which by itself wouldn't tell which component of which
            // prototype is at fault.
            if (!type)
            {
                dmLogError("Internal error. Component type #%d for '%s' not found.", (int)i, prototype_name ? prototype_name : "");
                dmAssert(type);
            }
            if (type->m_InstanceHasUserData)
                user_data_count++;
        }

        const size_t size = sizeof(Instance) + sizeof(uintptr_t) * user_data_count;
        void* memory = AllocRecord(user_data_count, size);
        dmAssert(memory);
        // Also clears the user data words, which lie after the Instance and which its constructor
        // doesn't reach.
        memset(memory, 0, size);
        // Built in place in memory from AllocRecord, so FreeInstance has to call the destructor by
        // hand instead of using delete.
        Instance* instance = new (memory) Instance();
        instance->m_Transform = dmTransform::Transform(Vector3(0.0f, 0.0f, 0.0f), Quat(0.0f, 0.0f, 0.0f, 1.0f), Vector3(1.0f, 1.0f, 1.0f));
        instance->m_EulerRotation = Vector3(0.0f, 0.0f, 0.0f);
        instance->m_PrevEulerRotation = Vector3(0.0f, 0.0f, 0.0f);
        instance->m_Prototype = prototype;
        instance->m_ReservedIndex = INVALID_INSTANCE_INDEX;
        // No live instance has generation 0; GetInstanceHandle returns 0 until NewInstance sets a
        // real one.
        instance->m_Generation = 0;
        instance->m_Identifier = UnnamedIdentifier();
        // Starts with nothing hashed, so a relative name is hashed by itself until a collection
        // path has been added. FreeInstance releases this state.
        dmHashInit64(&instance->m_CollectionPathHashState, false);
        instance->m_Parent = INVALID_INSTANCE_INDEX;
        instance->m_Index = INVALID_INSTANCE_INDEX;
        instance->m_LevelIndex = INVALID_INSTANCE_INDEX;
        instance->m_NextToDelete = INVALID_INSTANCE_INDEX;
        instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
        instance->m_SiblingIndex = INVALID_INSTANCE_INDEX;
        instance->m_FirstChildIndex = INVALID_INSTANCE_INDEX;
        // Kept in the record so that FreeInstance can pick the pool list without the prototype,
        // which UndoNewInstance has released by then.
        instance->m_ComponentInstanceUserDataCount = user_data_count;
        return instance;
    }

    // Frees the record and nothing else. The caller takes it out of the level index and
    // m_Instances, gives back its index and releases the prototype.
    void FreeInstance(Instance* instance)
    {
        dmHashRelease64(&instance->m_CollectionPathHashState);
        // Read before the destructor ends the object's life.
        const uint32_t user_data_count = instance->m_ComponentInstanceUserDataCount;
        instance->~Instance();
        FreeRecord(user_data_count, instance);
    }

    // Puts a new record into the collection without creating its components. When it returns 0 it
    // has taken nothing over, and the caller still has to release the prototype.
    Instance* NewInstance(Collection* collection, Prototype* prototype, const char* prototype_name)
    {
        // Checked before the record is allocated, so there is nothing to undo on this path.
        if (collection->m_InstanceIndices.Remaining() == 0)
        {
            dmLogError("The game object instance could not be created since the buffer is full (%d). Increase the capacity with collection.max_instances",
                       (int)collection->m_InstanceIndices.Capacity());
            return 0;
        }
        Instance* instance = AllocInstance(prototype, prototype_name);
        const uint32_t index = collection->m_InstanceIndices.Pop();

        CollectionSlot& slot = collection->m_Register->m_CollectionRegistry[CollectionSlotIndex(collection->m_Handle)];
        // Counted for the collection's slot, not for each index, so an index that is used again
        // gets another generation. If index 5 was given out with generation 7 and comes back with
        // 8, an old handle with 7 no longer resolves.
        uint32_t generation = slot.m_InstanceGeneration + 1;
        // After 0xFFFFFFFF the sum wraps to 0, which means no instance, so it moves on to 1.
        if (generation == 0)
            generation = 1;
        slot.m_InstanceGeneration = generation;
        instance->m_Generation = generation;
        instance->m_Index = index;

        // An index from the pool must have an empty place. UndoNewInstance clears the place before
        // it pushes the index back, for this reason.
        dmAssertMsg(collection->m_Instances[index] == 0, "collection->m_Instances[instance_index] == 0");
        collection->m_Instances[index] = instance;
        InsertInstanceInLevelIndex(collection, instance);
        return instance;
    }

    // Takes back what NewInstance did and releases the prototype too. It calls no destroy
    // functions and leaves m_IDToInstance alone, so components must be gone and an id released
    // before this.
    void UndoNewInstance(Collection* collection, Instance* instance)
    {
        ReleasePrototype(collection, instance->m_Prototype);
        EraseInstanceFromLevelIndex(collection, instance);
        if (instance->m_Parent != INVALID_INSTANCE_INDEX)
        {
            Instance* parent = collection->m_Instances[instance->m_Parent];
            // Walks the links themselves, so the first child needs no case of its own. With
            // children 4, 9, 6, removing 9 stops at the sibling link of 4 and sets it to 6;
            // removing 4 changes the parent's m_FirstChildIndex. The loop has no end test: the
            // instance must be in its parent's list.
            uint32_t* link = &parent->m_FirstChildIndex;
            while (*link != instance->m_Index)
                link = &collection->m_Instances[*link]->m_SiblingIndex;
            *link = instance->m_SiblingIndex;
        }
        // Saved because the record is gone after FreeInstance.
        const uint32_t index = instance->m_Index;
        FreeInstance(instance);
        collection->m_Instances[index] = 0;
        collection->m_InstanceIndices.Push(index);
    }

    // Words exist just for components whose type has user data, so the word's number is the count
    // of such components before this one. If components 0 and 2 have user data and 1 has none,
    // component 2 uses word 1 and component 1 gets null. The index must be within the prototype;
    // it isn't checked.
    uintptr_t* GetComponentUserData(Instance* instance, uint32_t component_index)
    {
        Prototype* prototype = instance->m_Prototype;
        if (!prototype->m_Components[component_index].m_Type->m_InstanceHasUserData)
            return 0;
        uint32_t word = 0;
        for (uint32_t i = 0; i < component_index; ++i)
        {
            if (prototype->m_Components[i].m_Type->m_InstanceHasUserData)
                word++;
        }
        return &instance->m_ComponentInstanceUserData[word];
    }

    // Searches in prototype order, so of two components with the same id the first is found.
    int32_t FindComponent(const Instance* instance, uint64_t component_id)
    {
        const Prototype* prototype = instance->m_Prototype;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            if (prototype->m_Components[i].m_Id == component_id)
                return (int32_t)i;
        }
        return -1;
    }

    // Creates the components in prototype order. If one fails, those before it are destroyed
    // again, and the instance itself is left for the caller to undo.
    CreateResult CreateComponents(Collection* collection, Instance* instance)
    {
        Prototype* prototype = instance->m_Prototype;
        if (prototype->m_ComponentCount >= MAX_COMPONENTS_PER_INSTANCE)
        {
            dmLogWarning("Too many components in game object: %u (max is %u)", prototype->m_ComponentCount, MAX_COMPONENTS_PER_INSTANCE);
            return (CreateResult)-1;
        }
        // Needs the index and generation from NewInstance; before that the handle would be 0.
        const HInstance handle = GetInstanceHandle(collection, instance);
        // Runs along with the loop and gives the same word as GetComponentUserData, without
        // counting from the start for each component.
        uint32_t word = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            Prototype::Component& component = prototype->m_Components[i];
            ComponentType* type = component.m_Type;
            uintptr_t* user_data = 0;
            if (type->m_InstanceHasUserData)
            {
                user_data = &instance->m_ComponentInstanceUserData[word++];
                *user_data = 0;
            }
            // Such a component takes no part in creation, but its word, if it has one, was still
            // counted and zeroed above.
            if (!type->m_CreateFunction)
                continue;
            ComponentCreateParams params;
            params.m_Instance = handle;
            params.m_Position = component.m_Position;
            params.m_Rotation = component.m_Rotation;
            params.m_Scale = component.m_Scale;
            params.m_PropertySet = component.m_PropertySet;
            params.m_Resource = component.m_Resource;
            // Looked up by type, so components of the same type in this collection share one
            // world.
            params.m_World = collection->m_ComponentWorlds[component.m_TypeIndex];
            params.m_Context = type->m_Context;
            params.m_UserData = user_data;
            params.m_ComponentIndex = (uint16_t)i;
            CreateResult result = type->m_CreateFunction(params);
            if (result != CREATE_RESULT_OK)
            {
                // Stops before i: a create function that fails must clean up after itself. If
                // component 2 fails, 0 and 1 are destroyed, in that order.
                for (uint32_t j = 0; j < i; ++j)
                {
                    Prototype::Component& created = prototype->m_Components[j];
                    ComponentType* created_type = created.m_Type;
                    if (!created_type->m_DestroyFunction)
                        continue;
                    ComponentDestroyParams destroy = {collection->m_Handle, handle,
                                                      collection->m_ComponentWorlds[created.m_TypeIndex],
                                                      created_type->m_Context, GetComponentUserData(instance, j)};
                    created_type->m_DestroyFunction(destroy);
                }
                return result;
            }
        }
        return CREATE_RESULT_OK;
    }

    // Returns 0 on failure, whatever the reason, with nothing left behind in the collection. The
    // new instance has no id until SetIdentifier is called.
    HInstance New(HCollection collection_handle, const char* prototype_path)
    {
        Collection* collection = GetCollectionFromHandle(collection_handle);
        if (!collection)
            return 0;
        Prototype* prototype = &g_EmptyPrototype;
        if (prototype_path)
        {
            // Get takes a reference that the instance then holds through m_Prototype. Both failure
            // paths below give it back, one directly and one through UndoNewInstance.
            void* resource = 0;
            if (!collection->m_Factory ||
                dmResource::Get(collection->m_Factory, prototype_path, &resource) != dmResource::RESULT_OK)
                return 0;
            prototype = (Prototype*)resource;
        }
        Instance* instance = NewInstance(collection, prototype, prototype_path);
        if (!instance)
        {
            ReleasePrototype(collection, prototype);
            return 0;
        }
        // Done before the components are created, so that a create function that asks for the
        // world transform finds this instance's own.
        WriteWorldTransform(collection, instance);
        if (CreateComponents(collection, instance) != CREATE_RESULT_OK)
        {
            UndoNewInstance(collection, instance);
            return 0;
        }
        return GetInstanceHandle(collection, instance);
    }

    // Gives 0 for an instance that isn't in a collection yet, or when the collection isn't the one
    // its register slot points to.
    HInstance GetInstanceHandle(Collection* collection, const Instance* instance)
    {
        if (!collection || !instance)
            return 0;
        if (instance->m_Index == INVALID_INSTANCE_INDEX || instance->m_Index >= MAX_COLLECTION_CAPACITY || instance->m_Generation == 0)
            return 0;
        Register* regist = collection->m_Register;
        const uint16_t slot = CollectionSlotIndex(collection->m_Handle);
        if (collection->m_Handle == 0 || slot >= regist->m_CollectionRegistry.Size() ||
            regist->m_CollectionRegistry[slot].m_Collection != collection)
            return 0;
        // Bits 0 to 19 are the index, 20 to 31 the collection's slot and 32 to 63 the generation.
        // Index 5 in slot 2 with generation 7 is 0x700200005. GetInstanceFromHandle takes it apart
        // the same way, so the two must change together.
        return (HInstance)instance->m_Index | ((HInstance)slot << 20) | ((HInstance)instance->m_Generation << 32);
    }

    // Each part of the handle is checked before it is used, so a stale or made-up value gives null
    // rather than a bad read. The collection is cleared first and is set just when an instance is
    // returned.
    Instance* GetInstanceFromHandle(HInstance handle, Collection** out_collection)
    {
        if (out_collection)
            *out_collection = 0;
        Register* regist = g_Register;
        // A handle with nothing above its low 32 bits has generation 0, which no instance gets.
        // This turns away the null handle too.
        if (!regist || handle <= 0xFFFFFFFFull)
            return 0;
        const uint32_t slot = (uint32_t)(handle >> 20) & 0xFFF;
        if (slot >= regist->m_CollectionRegistry.Size())
            return 0;
        Collection* collection = regist->m_CollectionRegistry[slot].m_Collection;
        if (!collection)
            return 0;
        const uint32_t index = (uint32_t)handle & 0xFFFFF;
        if (index >= collection->m_Instances.Size())
            return 0;
        Instance* instance = collection->m_Instances[index];
        // The place may be empty, or taken by a later instance with another generation.
        if (!instance || instance->m_Generation != (uint32_t)(handle >> 32))
            return 0;
        if (out_collection)
            *out_collection = collection;
        return instance;
    }

    // Also refuses a live instance of another collection, so callers can index this collection's
    // arrays with the result.
    Instance* GetInstanceFromHandle(Collection* collection, HInstance handle)
    {
        Collection* owner = 0;
        Instance* instance = GetInstanceFromHandle(handle, &owner);
        if (!instance || !collection || ((handle >> 20) & 0xFFF) != CollectionSlotIndex(collection->m_Handle) || owner != collection)
            return 0;
        return instance;
    }

    bool IsValid(HInstance handle)
    {
        return GetInstanceFromHandle(handle, 0) != 0;
    }

    // The other overloads end here. The id is looked up first, so setting an instance's own id a
    // second time gives RESULT_IDENTIFIER_IN_USE, not RESULT_IDENTIFIER_ALREADY_SET.
    Result SetIdentifier(Collection* collection, Instance* instance, uint64_t id)
    {
        if (collection->m_IDToInstance.Get(id))
            return RESULT_IDENTIFIER_IN_USE;
        if (instance->m_Identifier != UnnamedIdentifier())
            return RESULT_IDENTIFIER_ALREADY_SET;
        // The table keeps a handle rather than a pointer, so an entry that outlives its instance
        // resolves to null.
        collection->m_IDToInstance.Put(id, GetInstanceHandle(collection, instance));
        instance->m_Identifier = id;
        // Each instance has at most one id and holds one index, so there can't be more ids than
        // indices in use.
        dmAssertMsg(collection->m_IDToInstance.Size() <= collection->m_InstanceIndices.Size(),
                    "collection->m_IDToInstance.Size() <= collection->m_InstanceIndices.Size()");
        return RESULT_OK;
    }

    Result SetIdentifier(Collection* collection, Instance* instance, const char* id)
    {
        return SetIdentifier(collection, instance, dmHashString64(id));
    }

    Result SetIdentifier(HCollection collection_handle, HInstance instance_handle, uint64_t id)
    {
        Collection* collection = GetCollectionFromHandle(collection_handle);
        Instance* instance = collection ? GetInstanceFromHandle(collection, instance_handle) : 0;
        if (!instance)
            return RESULT_INVALID_HANDLE;
        return SetIdentifier(collection, instance, id);
    }

    // Does nothing for an unnamed instance, so a second call does no harm. The table entry goes
    // first, as the id is needed to find it.
    void ReleaseIdentifier(Collection* collection, Instance* instance)
    {
        if (instance->m_Identifier == UnnamedIdentifier())
            return;
        if (collection->m_IDToInstance.Get(instance->m_Identifier))
            collection->m_IDToInstance.Erase(instance->m_Identifier);
        instance->m_Identifier = UnnamedIdentifier();
    }

    // Returns 0 for a handle that doesn't resolve; a live instance without an id gives the hash of
    // "__unnamed__" instead.
    uint64_t GetIdentifier(HInstance handle)
    {
        Instance* instance = GetInstanceFromHandle(handle, 0);
        return instance ? instance->m_Identifier : 0;
    }

    // A name that starts with a slash is hashed as it is. Another name carries on from the
    // collection path already hashed: after "/level/", the name "door" gives the same id as
    // "/level/door". The name must not be null.
    uint64_t GetAbsoluteIdentifier(Instance* instance, const char* name)
    {
        if (name[0] == '/')
            return dmHashString64(name);
        HashState64 state;
        // Works on a copy, because finishing the hash would use up the instance's own state, which
        // later names need.
        dmHashClone64(&state, &instance->m_CollectionPathHashState, false);
        dmHashUpdateBuffer64(&state, name, (uint32_t)strlen(name));
        const uint64_t id = dmHashFinal64(&state);
        dmHashRelease64(&state);
        return id;
    }

    uint64_t GetAbsoluteIdentifier(HInstance handle, const char* name)
    {
        Instance* instance = GetInstanceFromHandle(handle, 0);
        if (!instance || !name)
            return 0;
        return GetAbsoluteIdentifier(instance, name);
    }

    Instance* GetInstanceFromIdentifier(Collection* collection, uint64_t id)
    {
        const HInstance* handle = collection->m_IDToInstance.Get(id);
        return handle ? GetInstanceFromHandle(collection, *handle) : 0;
    }

    // Spares the table lookup when the same id is asked for again. The caller keeps the memo and
    // starts it at 0, which doesn't resolve and so leads to the lookup.
    Instance* GetInstanceFromIdentifier(Collection* collection, uint64_t id, HInstance* memo)
    {
        // An id is set once and released only with the instance, so a live
        // instance that still has it is the one the table maps it to.
        Instance* instance = GetInstanceFromHandle(collection, *memo);
        if (instance && instance->m_Identifier == id)
            return instance;
        const HInstance* handle = collection->m_IDToInstance.Get(id);
        instance = handle ? GetInstanceFromHandle(collection, *handle) : 0;
        // On a miss the old memo stays. That does no harm, as it is checked against the id on each
        // call.
        if (instance)
            *memo = *handle;
        return instance;
    }

    // Returns the handle as stored, without resolving it.
    HInstance GetInstanceFromIdentifier(HCollection collection_handle, uint64_t id)
    {
        Collection* collection = GetCollectionFromHandle(collection_handle);
        if (!collection)
            return 0;
        const HInstance* handle = collection->m_IDToInstance.Get(id);
        return handle ? *handle : 0;
    }

    // Gives the hashes of "/instance0", "/instance1" and so on. The longest text is 9 characters,
    // 10 digits and the end mark, 20 bytes of the 32. Whether the id is free in a collection is
    // for SetIdentifier to find out.
    uint64_t CreateInstanceId()
    {
        char text[32];
        snprintf(text, sizeof(text), "/instance%u", g_InstanceIdCounter++);
        return dmHashString64(text);
    }

    // Takes a number from m_InstanceReservations, a pool apart from m_InstanceIndices, so it is
    // not a place in m_Instances. The caller owns it until ReleaseInstanceIndex.
    // INVALID_INSTANCE_INDEX means that the pool is used up or the collection is gone.
    uint32_t AcquireInstanceIndex(HCollection collection_handle)
    {
        Collection* collection = GetCollectionFromHandle(collection_handle);
        if (!collection)
            return INVALID_INSTANCE_INDEX;
        DM_MUTEX_SCOPED_LOCK(collection->m_Mutex);
        if (collection->m_InstanceReservations.Remaining() == 0)
            return INVALID_INSTANCE_INDEX;
        return collection->m_InstanceReservations.Pop();
    }

    // The index must come from AcquireInstanceIndex on the same collection and be given back once;
    // neither is checked here.
    void ReleaseInstanceIndex(uint32_t index, HCollection collection_handle)
    {
        Collection* collection = GetCollectionFromHandle(collection_handle);
        if (!collection)
            return;
        DM_MUTEX_SCOPED_LOCK(collection->m_Mutex);
        collection->m_InstanceReservations.Push(index);
    }

    // Notes the reserved number in the instance. If the handle doesn't resolve, nothing is stored
    // and the number is still the caller's to release.
    void AssignInstanceIndex(uint32_t index, HInstance handle)
    {
        Instance* instance = GetInstanceFromHandle(handle, 0);
        if (instance)
            instance->m_ReservedIndex = index;
    }

    // A bad handle sets the index to 0, which is also a valid index, and an unknown component
    // leaves it as it was. Go by the result, not by the index.
    Result GetComponentIndex(HInstance handle, uint64_t component_id, uint16_t* out_index)
    {
        Instance* instance = GetInstanceFromHandle(handle, 0);
        if (!instance)
        {
            if (out_index)
                *out_index = 0;
            return RESULT_INVALID_HANDLE;
        }
        int32_t index = FindComponent(instance, component_id);
        if (index < 0)
            return RESULT_COMPONENT_NOT_FOUND;
        if (out_index)
            *out_index = (uint16_t)index;
        return RESULT_OK;
    }

    // The reverse of GetComponentIndex, with the same rule for its output: 0 for a bad handle,
    // untouched when the index is out of range.
    Result GetComponentId(HInstance handle, uint16_t index, uint64_t* out_id)
    {
        Instance* instance = GetInstanceFromHandle(handle, 0);
        if (!instance)
        {
            if (out_id)
                *out_id = 0;
            return RESULT_INVALID_HANDLE;
        }
        if (index >= instance->m_Prototype->m_ComponentCount)
            return RESULT_COMPONENT_NOT_FOUND;
        if (out_id)
            *out_id = instance->m_Prototype->m_Components[index].m_Id;
        return RESULT_OK;
    }

    // Each output may be null if it isn't wanted. None of them is written when the component isn't
    // found.
    Result GetComponent(Collection* collection, Instance* instance, uint64_t component_id, uint32_t* out_type_index,
                        void** out_component, void** out_world)
    {
        dmAssertMsg(instance != 0x0, "instance != 0x0");
        int32_t index = FindComponent(instance, component_id);
        if (index < 0)
            return RESULT_COMPONENT_NOT_FOUND;
        Prototype::Component& component = instance->m_Prototype->m_Components[index];
        ComponentType* type = component.m_Type;
        void* world = collection->m_ComponentWorlds[component.m_TypeIndex];
        uintptr_t* user_data = GetComponentUserData(instance, (uint32_t)index);
        if (out_type_index)
            *out_type_index = component.m_TypeIndex;
        if (out_component)
        {
            // A type with a get function works out the pointer from its world and user data.
            // Otherwise the user data word is itself taken as the component pointer, or null if
            // the component has no word.
            if (type->m_GetFunction)
            {
                ComponentGetParams params = {world, user_data};
                *out_component = type->m_GetFunction(params);
            }
            else
            {
                *out_component = user_data ? (void*)*user_data : 0;
            }
        }
        if (out_world)
            *out_world = world;
        return RESULT_OK;
    }
}
