#ifndef DM_GAMEOBJECT_PRIVATE_H
#define DM_GAMEOBJECT_PRIVATE_H

// The records behind the runtime's handles. Main thread; the register and collections carry
// their own mutex.

#include "dlib/array.h"
#include "dlib/hash.h"
#include "dlib/hashtable.h"
#include "dlib/index_pool.h"
#include "dlib/mutex.h"

#include "gameobject/gameobject.h"

// The records behind the handles, shared by the units of the runtime.

namespace dmGameObjectDDF
{
    struct InstanceDesc;
}

namespace dmPropertiesDDF
{
    struct PropertyDeclarations;
}

namespace dmGameObject
{
    struct CollectionResource;

    const uint16_t INVALID_COLLECTION_SLOT = 0xFFFF;

    struct CollectionSlot
    {
        Collection* m_Collection;
        // Last generation handed to an instance of a collection in this
        // slot; never reset.
        uint32_t    m_InstanceGeneration;
        uint16_t    m_Generation;
        uint16_t    m_NextFree;
    };

    struct Register
    {
        uint32_t               m_ComponentTypeCount;
        ComponentType          m_ComponentTypes[MAX_COMPONENT_TYPES];
        // Type indices by ascending priority.
        uint16_t               m_ComponentTypesOrder[MAX_COMPONENT_TYPES];
        // Guards the collection list and the slots.
        dmMutex::HMutex        m_Mutex;
        dmArray<Collection*>   m_Collections;
        dmArray<CollectionSlot> m_CollectionRegistry;
        uint16_t               m_FreeCollectionSlot;
        uint32_t               m_DefaultCollectionCapacity;
        uint32_t               m_DefaultInputStackCapacity;
        HContextRegistry       m_ContextRegistry;
    };

    extern Register* g_Register;

    // A game-object prototype: its components in order.
    struct Prototype
    {
        struct Component
        {
            Component() : m_Id(0), m_ResourceId(0), m_Type(0), m_TypeIndex(0), m_Resource(0) {}

            uint64_t       m_Id;
            // Path hash of the component's resource.
            uint64_t       m_ResourceId;
            ComponentType* m_Type;
            uint32_t       m_TypeIndex;
            void*          m_Resource;
            Point3         m_Position;
            Quat           m_Rotation;
            Vector3        m_Scale;
            PropertySet    m_PropertySet;
        };

        Prototype() : m_Components(0), m_ComponentCount(0) {}
        // Frees the component array (allocated with new[]) and the property
        // resource array.
        ~Prototype();
        Prototype(const Prototype&) = delete;
        Prototype& operator=(const Prototype&) = delete;

        Component*     m_Components;
        uint32_t       m_ComponentCount;
        dmArray<void*> m_PropertyResources;
    };

    struct Instance
    {
        dmTransform::Transform m_Transform;
        // Degrees. A difference to the previous angles marks a pending
        // Euler write.
        Vector3     m_EulerRotation;
        Vector3     m_PrevEulerRotation;
        Prototype*  m_Prototype;
        uint32_t    m_ReservedIndex;
        uint32_t    m_Generation;
        uint64_t    m_Identifier;
        // Hash of the path prefix that relative names are resolved against.
        HashState64 m_CollectionPathHashState;
        uint16_t    m_Depth : 8;
        uint16_t    m_Initialized : 1;
        uint16_t    m_Bone : 1;
        uint16_t    m_Generated : 1;
        uint16_t    m_ToBeDeleted : 1;
        uint16_t    m_ToBeAdded : 1;
        uint16_t    m_InitializingMark : 1;
        uint16_t    m_Pad : 2;
        uint32_t    m_Parent;
        uint32_t    m_Index;
        uint32_t    m_LevelIndex;
        uint32_t    m_NextToDelete;
        uint32_t    m_NextToAdd;
        uint32_t    m_SiblingIndex;
        uint32_t    m_FirstChildIndex;
        uint32_t    m_ComponentInstanceUserDataCount;
        uintptr_t   m_ComponentInstanceUserData[0];
    };

    struct Collection
    {
        Collection(HResourceFactory factory, Register* regist, uint32_t capacity, uint32_t input_stack_capacity);

        HResourceFactory            m_Factory;
        Register*                   m_Register;
        HCollection                 m_Handle;
        void*                       m_ComponentWorlds[MAX_COMPONENT_TYPES];
        // Size = capacity; null where free.
        dmArray<Instance*>          m_Instances;
        dmIndexPool32               m_InstanceIndices;
        dmArray<void*>              m_PropertyResources;
        dmArray<uint32_t>           m_LevelIndices[MAX_HIERARCHICAL_DEPTH];
        dmArray<Matrix4>            m_WorldTransforms;
        dmHashTable64<HInstance>    m_IDToInstance;
        // Bottom first.
        dmArray<HInstance>          m_InputFocusStack;
        dmArray<uint64_t>           m_DynamicResources;
        uint64_t                    m_NameHash;
        dmMessage::HSocket          m_Socket;
        dmMessage::HSocket          m_FrameSocket;
        dmMutex::HMutex             m_Mutex;
        uint32_t                    m_GenCollectionInstanceCounter;
        dmIndexPool32               m_InstanceReservations;
        uint32_t                    m_InstancesToDeleteHead;
        uint32_t                    m_InstancesToDeleteTail;
        uint32_t                    m_InstancesToAddHead;
        uint32_t                    m_InstancesToAddTail;
        float                       m_FixedAccumTime;
        // Passes that may be running its callbacks (update, post-update,
        // message and input dispatch, init, final, a recreate), nested.
        uint32_t m_BusyDepth;
        uint32_t                    m_InUpdate : 1;
        uint32_t                    m_ToBeDeleted : 1;
        uint32_t                    m_DirtyTransforms : 1;
        uint32_t                    m_Initialized : 1;
        uint32_t                    m_FirstUpdate : 1;
        // The "collectionc" resource the collection was built for, or null.
        CollectionResource*         m_CollectionResource;
    };

    // Counts one busy pass of the collection while it lives.
    struct CollectionBusyScope
    {
        explicit CollectionBusyScope(Collection* collection)
        : m_Collection(collection)
        {
            ++collection->m_BusyDepth;
        }
        ~CollectionBusyScope() { --m_Collection->m_BusyDepth; }
        CollectionBusyScope(const CollectionBusyScope&) = delete;
        CollectionBusyScope& operator=(const CollectionBusyScope&) = delete;
        Collection* m_Collection;
    };

    // The slot index part of a collection handle.
    inline uint16_t CollectionSlotIndex(HCollection handle) { return (uint16_t)(handle & 0xFFFF); }

    // The user data word of a prototype component, or null when its type
    // has none.
    uintptr_t* GetComponentUserData(Instance* instance, uint32_t component_index);
    // Index of the component with that id, or -1.
    int32_t FindComponent(const Instance* instance, uint64_t component_id);

    // Hierarchy internals.
    void InsertInstanceInLevelIndex(Collection* collection, Instance* instance);
    void EraseInstanceFromLevelIndex(Collection* collection, Instance* instance);
    // Gives the instance's children to its parent (one level up, or roots)
    // and unlinks it from its parent; its level entry stays.
    void DetachFromHierarchy(Collection* collection, Instance* instance);
    // Deletes one instance at once (post-update, collection deletion).
    void DeleteInstanceNow(Collection* collection, Instance* instance);
    void DestroyComponents(Collection* collection, Instance* instance);
    // Frees an instance record made by AllocInstance.
    void FreeInstance(Instance* instance);
    Instance* AllocInstance(Prototype* prototype, const char* prototype_name);
    void ReleasePrototype(Collection* collection, Prototype* prototype);

    // Transform internals.
    Matrix4 LocalMatrix(const dmTransform::Transform& transform);
    // Whether the Euler angles differ bit for bit from the ones the rotation
    // was last synchronised with.
    bool HasPendingEuler(const Instance* instance);
    // Applies a pending Euler write to the rotation.
    void CheckEuler(Instance* instance);
    // World matrix from the local transform, and the parent's stored world
    // matrix for a child.
    void WriteWorldTransform(Collection* collection, Instance* instance);

    // Whether every value index of the declarations lies inside its value
    // array (they come from files).
    bool PropertyDeclarationsValid(const dmPropertiesDDF::PropertyDeclarations* declarations);
    // A container from the declarations of a loaded file; null when they are
    // malformed or the block cannot be allocated.
    HPropertyContainer CreatePropertyContainerFromResource(const dmPropertiesDDF::PropertyDeclarations* declarations);

    // Local transform of an instance of a collection description: scale3,
    // or the uniform scale when scale3 is all zero.
    void SetTransformFromDesc(Instance* instance, const dmGameObjectDDF::InstanceDesc& desc);
    // The path state of the instance: the prefix (none when null), then the
    // id up to and including its last '/'; false (logged) without a '/'.
    // file: the collection (its path, or its name when spawned), for the
    // refusal of an id without a path.
    bool SetPathFromDesc(Instance* instance, const HashState64* prefix_state, const dmGameObjectDDF::InstanceDesc& desc, const char* file);

    // Pass internals.
    void FinalCollection(Collection* collection);
    // Queues the instance to be added to update at the next Update.
    void QueueAddToUpdate(Collection* collection, Instance* instance);
}

#endif
