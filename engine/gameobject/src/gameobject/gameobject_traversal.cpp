// The read-only scene walk for inspectors. Main thread.

#include <string.h>

#include "dlib/hash.h"
#include "dlib/mutex.h"

#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_traversal.h"

namespace dmGameObject
{
    // Walks collections, game objects, components and subcomponents as a tree of small nodes, and
    // lists the properties of each. A walk starts at TraverseGetRoot; TraverseIterateChildren or
    // TraverseIterateProperties then picks a step function by node type, and the matching Next
    // call runs it until it returns false. Nodes hold handles and identifying values, which are
    // checked against the live collection again at each step, so a node whose object has gone ends
    // its iteration. Component types can plug in their own iterators for subcomponents and further
    // properties. Iterating a collection's children holds that collection's mutex until the
    // iteration has run to its end.
    enum TraversalProperty
    {
        PROP_ID,
        PROP_TYPE,
        PROP_RESOURCE,
        PROP_POSITION,
        PROP_ROTATION,
        PROP_SCALE,
        PROP_WORLD_POSITION,
        PROP_WORLD_ROTATION,
        PROP_WORLD_SCALE,
        PROP_COUNT,
    };

    // Hashes all the names on the first call and serves later calls from the table.
    static uint64_t PropertyName(TraversalProperty property)
    {
        // The order must match TraversalProperty, because the enum value is the index into both
        // arrays.
        static const char* names[PROP_COUNT] = {"id", "type", "resource", "position", "rotation", "scale",
                                                "world_position", "world_rotation", "world_scale"};
        static uint64_t hashes[PROP_COUNT];
        static bool hashed = false;
        if (!hashed)
        {
            for (uint32_t i = 0; i < PROP_COUNT; ++i)
                hashes[i] = dmHashString64(names[i]);
            hashed = true;
        }
        return hashes[property];
    }

    // Resolves the node's instance and also checks that it belongs to the collection the node was
    // made for. On failure the result is null and out_collection is not written.
    static Instance* NodeInstance(const SceneNode* node, Collection** out_collection)
    {
        Collection* collection = 0;
        Instance* instance = GetInstanceFromHandle(node->m_Instance, &collection);
        if (!instance || collection->m_Handle != node->m_Collection)
            return 0;
        *out_collection = collection;
        return instance;
    }

    // The user data word of the component the node names, or null when the
    // component is gone.
    static const uintptr_t* FindNodeComponent(const SceneNode* node)
    {
        Collection* collection = 0;
        Instance* instance = NodeInstance(node, &collection);
        if (!instance)
            return 0;
        Prototype* prototype = instance->m_Prototype;
        // Counts user data words, not components: types without user data have no slot in
        // m_ComponentInstanceUserData. If the second of three components has none, the third one's
        // data is word 1.
        uint32_t word = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            const Prototype::Component& component = prototype->m_Components[i];
            if (!component.m_Type->m_InstanceHasUserData)
                continue;
            const uintptr_t* data = &instance->m_ComponentInstanceUserData[word++];
            // The type, data word and world must all match as well as the component's address, so
            // a node taken before the component was replaced fails once one of them differs.
            // Subcomponent nodes pass through here too and so must carry these fields of their
            // owning component.
            if (&component == node->m_Component && component.m_Type == node->m_ComponentType &&
                *data == node->m_ComponentData && collection->m_ComponentWorlds[component.m_TypeIndex] == node->m_ComponentWorld)
                return data;
        }
        return 0;
    }

    // Gives the first registered collection as the root, reading the list under the register's
    // mutex. With no collections it returns false and leaves out_node unwritten.
    bool TraverseGetRoot(HRegister regist, SceneNode* out_node)
    {
        DM_MUTEX_SCOPED_LOCK(regist->m_Mutex);
        if (regist->m_Collections.Empty())
            return false;
        memset(out_node, 0, sizeof(*out_node));
        const HCollection handle = regist->m_Collections[0]->m_Handle;
        out_node->m_Node = handle;
        out_node->m_Type = SCENE_NODE_TYPE_COLLECTION;
        out_node->m_Collection = handle;
        return true;
    }

    // Steps through the parentless instances, using m_NextChild.m_Node as a position in the level
    // 0 list. That position also becomes the node's m_Node, so it is not an instance index here.
    static bool NextCollectionChild(SceneNodeIterator* it)
    {
        Collection* collection = GetCollectionFromHandle(it->m_Parent.m_Collection);
        if (!collection)
            return false;
        const dmArray<uint32_t>& roots = collection->m_LevelIndices[0];
        const uint64_t index = it->m_NextChild.m_Node;
        if (index >= roots.Size())
        {
            // Releases the lock taken in TraverseIterateChildren, so a caller has to keep going
            // until it gets false.
            dmMutex::Unlock(collection->m_Mutex);
            // Clearing the step function makes further calls return false in TraverseIterateNext
            // instead of unlocking a second time.
            it->m_FnIterateNext = 0;
            return false;
        }
        Instance* instance = collection->m_Instances[roots[(uint32_t)index]];
        memset(&it->m_Node, 0, sizeof(it->m_Node));
        it->m_Node.m_Node = index;
        it->m_Node.m_Type = SCENE_NODE_TYPE_GAMEOBJECT;
        it->m_Node.m_Collection = collection->m_Handle;
        it->m_Node.m_Instance = GetInstanceHandle(collection, instance);
        it->m_NextChild.m_Node = index + 1;
        return true;
    }

    // Finds the next component at or after m_NextChild.m_Node that has instance user data; the
    // others yield no node. The scan restarts at component 0 on each call because the word index
    // can only be found by counting.
    static bool NextGameObjectComponent(SceneNodeIterator* it, Collection* collection, Instance* instance)
    {
        Prototype* prototype = instance->m_Prototype;
        uint32_t word = 0;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            const Prototype::Component& component = prototype->m_Components[i];
            if (!component.m_Type->m_InstanceHasUserData)
                continue;
            const uintptr_t data = instance->m_ComponentInstanceUserData[word++];
            // Tested after the word is counted, so components already visited still move the index
            // forward.
            if (i < it->m_NextChild.m_Node)
                continue;
            memset(&it->m_Node, 0, sizeof(it->m_Node));
            it->m_Node.m_Node = data;
            it->m_Node.m_Type = SCENE_NODE_TYPE_COMPONENT;
            it->m_Node.m_Collection = collection->m_Handle;
            it->m_Node.m_Instance = it->m_Parent.m_Instance;
            it->m_Node.m_ComponentType = component.m_Type;
            it->m_Node.m_Component = &component;
            it->m_Node.m_ComponentWorld = collection->m_ComponentWorlds[component.m_TypeIndex];
            it->m_Node.m_ComponentData = data;
            // Resumes behind the component just returned. If component 0 is returned and 1 has no
            // user data, the next call starts at 1, skips it and returns 2.
            it->m_NextChild.m_Node = i + 1;
            return true;
        }
        return false;
    }

    // Visits child objects first and components after them, with m_NextChild.m_Type telling which
    // phase is running. In the first phase m_NextChild.m_Node is an instance index taken from the
    // sibling chain.
    static bool NextGameObjectChild(SceneNodeIterator* it)
    {
        Collection* collection = 0;
        Instance* parent = NodeInstance(&it->m_Parent, &collection);
        if (!parent)
            return false;
        if (it->m_NextChild.m_Type == SCENE_NODE_TYPE_COMPONENT)
            return NextGameObjectComponent(it, collection, parent);

        const uint32_t index = (uint32_t)it->m_NextChild.m_Node;
        Instance* child = index < collection->m_Instances.Size() ? collection->m_Instances[index] : 0;
        // The slot may have been emptied or its instance given another parent since the last step;
        // following its sibling link would then lead into a different family.
        if (!child || child->m_Parent != parent->m_Index)
            return false;
        memset(&it->m_Node, 0, sizeof(it->m_Node));
        it->m_Node.m_Node = index;
        it->m_Node.m_Type = SCENE_NODE_TYPE_GAMEOBJECT;
        it->m_Node.m_Collection = collection->m_Handle;
        it->m_Node.m_Instance = GetInstanceHandle(collection, child);
        it->m_NextChild.m_Node = child->m_SiblingIndex;
        // The last sibling switches the iterator to components, starting from the first, for the
        // next call.
        if (child->m_SiblingIndex == INVALID_INSTANCE_INDEX)
        {
            it->m_NextChild.m_Type = SCENE_NODE_TYPE_COMPONENT;
            it->m_NextChild.m_Node = 0;
        }
        return true;
    }

    static bool NoNextChild(SceneNodeIterator*)
    {
        return false;
    }

    // Sets up the iterator without producing a child; the first comes from TraverseIterateNext.
    // The parent node is copied, so the caller's node may go away afterwards, unless a component
    // type's own iterator keeps a pointer to it.
    SceneNodeIterator TraverseIterateChildren(SceneNode* node)
    {
        SceneNodeIterator it;
        memset(&it, 0, sizeof(it));
        it.m_Parent = *node;
        switch (node->m_Type)
        {
        case SCENE_NODE_TYPE_COLLECTION:
        {
            it.m_NextChild.m_Type = SCENE_NODE_TYPE_GAMEOBJECT;
            Collection* collection = GetCollectionFromHandle(node->m_Collection);
            if (collection)
            {
                // Keeps the collection locked across the separate Next calls; NextCollectionChild
                // unlocks it when the roots run out.
                dmMutex::Lock(collection->m_Mutex);
                it.m_FnIterateNext = NextCollectionChild;
            }
            break;
        }
        case SCENE_NODE_TYPE_GAMEOBJECT:
        {
            Collection* collection = 0;
            Instance* instance = NodeInstance(node, &collection);
            const uint32_t first = instance ? instance->m_FirstChildIndex : INVALID_INSTANCE_INDEX;
            it.m_NextChild.m_Type = SCENE_NODE_TYPE_GAMEOBJECT;
            it.m_NextChild.m_Node = first;
            // Without child objects the walk goes straight to components.
            if (first == INVALID_INSTANCE_INDEX)
            {
                it.m_NextChild.m_Type = SCENE_NODE_TYPE_COMPONENT;
                it.m_NextChild.m_Node = 0;
            }
            it.m_FnIterateNext = NextGameObjectChild;
            break;
        }
        case SCENE_NODE_TYPE_COMPONENT:
        case SCENE_NODE_TYPE_SUBCOMPONENT:
            // The order matters: m_ComponentType is followed only after FindNodeComponent has
            // matched it with a live component.
            if (FindNodeComponent(node) && node->m_ComponentType->m_IterChildren)
            {
                node->m_ComponentType->m_IterChildren(&it, node);
            }
            else
            {
                it.m_NextChild.m_Type = SCENE_NODE_TYPE_SUBCOMPONENT;
                it.m_FnIterateNext = NoNextChild;
            }
            break;
        }
        return it;
    }

    static bool IsComponentNode(const SceneNode* node)
    {
        return node->m_Type == SCENE_NODE_TYPE_COMPONENT || node->m_Type == SCENE_NODE_TYPE_SUBCOMPONENT;
    }

    bool TraverseIterateNext(SceneNodeIterator* it)
    {
        if (!it->m_FnIterateNext)
            return false;
        // Component types supply their own step functions, so the check that the component still
        // exists is made here before control passes to them. The collection and game object steps
        // do their own lookup.
        if (IsComponentNode(&it->m_Parent) && !FindNodeComponent(&it->m_Parent))
            return false;
        return it->m_FnIterateNext(it);
    }

    static void SetHash(SceneNodePropertyIterator* it, TraversalProperty name, uint64_t value)
    {
        it->m_Property.m_NameHash = PropertyName(name);
        it->m_Property.m_Type = SCENE_NODE_PROPERTY_TYPE_HASH;
        it->m_Property.m_Value.m_Hash = value;
    }

    static void SetFloats(SceneNodePropertyIterator* it, TraversalProperty name, SceneNodePropertyType type,
                          float x, float y, float z, float w)
    {
        it->m_Property.m_NameHash = PropertyName(name);
        it->m_Property.m_Type = type;
        it->m_Property.m_Value.m_V4[0] = x;
        it->m_Property.m_Value.m_V4[1] = y;
        it->m_Property.m_Value.m_V4[2] = z;
        it->m_Property.m_Value.m_V4[3] = w;
    }

    // Fills the fourth float as well: callers pass 1 for positions and 0 for scales.
    static void SetVector(SceneNodePropertyIterator* it, TraversalProperty name, const Vector3& v, float w)
    {
        SetFloats(it, name, SCENE_NODE_PROPERTY_TYPE_VECTOR3, v.getX(), v.getY(), v.getZ(), w);
    }

    static void SetQuat(SceneNodePropertyIterator* it, TraversalProperty name, const Quat& q)
    {
        SetFloats(it, name, SCENE_NODE_PROPERTY_TYPE_QUAT, q.getX(), q.getY(), q.getZ(), q.getW());
    }

    static bool NextCollectionProperty(SceneNodePropertyIterator* it)
    {
        Collection* collection = GetCollectionFromHandle(it->m_Node->m_Collection);
        if (!collection)
            return false;
        switch (it->m_Next)
        {
        case PROP_ID:
            SetHash(it, PROP_ID, collection->m_NameHash);
            break;
        case PROP_TYPE:
            SetHash(it, PROP_TYPE, dmHashString64("collectionc"));
            break;
        case PROP_RESOURCE:
        {
            // Stays 0 when the collection has no resource or no factory, so the property is still
            // listed.
            HashValue64 path_hash = 0;
            if (collection->m_CollectionResource && collection->m_Factory)
                dmResource::GetPath(collection->m_Factory, collection->m_CollectionResource, &path_hash);
            SetHash(it, PROP_RESOURCE, path_hash);
            break;
        }
        default:
            return false;
        }
        // Advances only after a property was produced. Past the last one m_Next stays put, and
        // repeated calls keep returning false.
        it->m_Next++;
        return true;
    }

    static bool NextGameObjectProperty(SceneNodePropertyIterator* it)
    {
        Collection* collection = 0;
        Instance* instance = NodeInstance(it->m_Node, &collection);
        if (!instance)
            return false;
        const dmTransform::Transform& local = instance->m_Transform;
        switch (it->m_Next)
        {
        case PROP_ID:
            SetHash(it, PROP_ID, instance->m_Identifier);
            break;
        case PROP_TYPE:
            SetHash(it, PROP_TYPE, dmHashString64("goc"));
            break;
        case PROP_RESOURCE:
        {
            HashValue64 path_hash = 0;
            // Instances on the shared empty prototype have no resource path to look up, so they
            // report 0.
            if (instance->m_Prototype != GetEmptyPrototype() && collection->m_Factory)
                dmResource::GetPath(collection->m_Factory, instance->m_Prototype, &path_hash);
            SetHash(it, PROP_RESOURCE, path_hash);
            break;
        }
        case PROP_POSITION:
            SetVector(it, PROP_POSITION, local.m_Translation, 1.0f);
            break;
        case PROP_ROTATION:
            // Reads the stored quaternion, so an Euler edit that is still pending doesn't show
            // yet.
            SetQuat(it, PROP_ROTATION, local.m_Rotation);
            break;
        case PROP_SCALE:
            SetVector(it, PROP_SCALE, local.m_Scale, 0.0f);
            break;
        case PROP_WORLD_POSITION:
            // The world values come from the last computed matrix; the walk doesn't trigger an
            // update itself.
            SetVector(it, PROP_WORLD_POSITION, Vector3(GetWorldPosition(collection, instance)), 1.0f);
            break;
        case PROP_WORLD_ROTATION:
            SetQuat(it, PROP_WORLD_ROTATION, GetWorldRotation(collection, instance));
            break;
        case PROP_WORLD_SCALE:
            SetVector(it, PROP_WORLD_SCALE, GetWorldScale(collection, instance), 0.0f);
            break;
        default:
            return false;
        }
        it->m_Next++;
        return true;
    }

    // Lists id, type and resource, then hands over to the component type's own iterator when
    // m_Next reaches 3.
    static bool NextComponentProperty(SceneNodePropertyIterator* it)
    {
        SceneNode* node = it->m_Node;
        if (!FindNodeComponent(node))
            return false;
        const Prototype::Component* component = (const Prototype::Component*)node->m_Component;
        switch (it->m_Next)
        {
        case PROP_ID:
            SetHash(it, PROP_ID, component->m_Id);
            break;
        case PROP_TYPE:
            SetHash(it, PROP_TYPE, node->m_ComponentType->m_NameHash);
            break;
        case PROP_RESOURCE:
            SetHash(it, PROP_RESOURCE, component->m_ResourceId);
            break;
        default:
            if (!node->m_ComponentType->m_IterProperties)
                return false;
            // The type's own properties follow, from its own iterator.
            node->m_ComponentType->m_IterProperties(it, node);
            // m_IterProperties is expected to install its own step function, which is run at once
            // so that this call yields a property too. Later calls then go straight to that
            // function. If it left this one in place, the comparison ends the list instead of
            // recursing forever.
            return it->m_FnIterateNext && it->m_FnIterateNext != NextComponentProperty && it->m_FnIterateNext(it);
        }
        it->m_Next++;
        return true;
    }

    SceneNodePropertyIterator TraverseIterateProperties(SceneNode* node)
    {
        SceneNodePropertyIterator it;
        memset(&it, 0, sizeof(it));
        // Keeps a pointer, not a copy, so the node must stay alive and in place while its
        // properties are iterated.
        it.m_Node = node;
        switch (node->m_Type)
        {
        case SCENE_NODE_TYPE_COLLECTION:
            it.m_FnIterateNext = NextCollectionProperty;
            break;
        case SCENE_NODE_TYPE_GAMEOBJECT:
            it.m_FnIterateNext = NextGameObjectProperty;
            break;
        case SCENE_NODE_TYPE_COMPONENT:
            it.m_FnIterateNext = NextComponentProperty;
            break;
        case SCENE_NODE_TYPE_SUBCOMPONENT:
            if (FindNodeComponent(node) && node->m_ComponentType->m_IterProperties)
                node->m_ComponentType->m_IterProperties(&it, node);
            else
                it.m_Node = 0;
            break;
        }
        return it;
    }

    bool TraverseIteratePropertiesNext(SceneNodePropertyIterator* it)
    {
        if (!it->m_Node || !it->m_FnIterateNext)
            return false;
        // Repeated on each call, because the component can disappear between two properties.
        if (IsComponentNode(it->m_Node) && !FindNodeComponent(it->m_Node))
            return false;
        return it->m_FnIterateNext(it);
    }
}
