#ifndef DM_GAMEOBJECT_TRAVERSAL_H
#define DM_GAMEOBJECT_TRAVERSAL_H

// The read-only scene walk for inspectors. Main thread.

#include <stdint.h>

#include "gameobject/gameobject.h"

// A read-only walk over the live scene for inspectors: collections hold game
// objects, game objects hold child game objects and components, component
// types may report sub-nodes and properties of their own. Every step
// re-validates its node, so a walk over a changing scene ends early.

namespace dmGameObject
{
    enum SceneNodeType : int32_t
    {
        SCENE_NODE_TYPE_COLLECTION   = 0,
        SCENE_NODE_TYPE_GAMEOBJECT   = 1,
        SCENE_NODE_TYPE_COMPONENT    = 2,
        SCENE_NODE_TYPE_SUBCOMPONENT = 3,
    };

    struct SceneNode
    {
        // Opaque: the collection handle, a game object's running child
        // index, or a component's user data word.
        uint64_t       m_Node;
        SceneNodeType  m_Type;
        HCollection    m_Collection;
        HInstance      m_Instance;
        ComponentType* m_ComponentType;
        // The prototype's component record.
        const void*    m_Component;
        void*          m_ComponentWorld;
        uint64_t       m_ComponentData;
    };

    struct SceneNodeIterator
    {
        SceneNode m_Node;
        // The node whose children are walked.
        SceneNode m_Parent;
        // Its first word is the walk position, its type what comes next.
        SceneNode m_NextChild;
        bool (*m_FnIterateNext)(SceneNodeIterator* it);
    };

    enum SceneNodePropertyType : uint8_t
    {
        SCENE_NODE_PROPERTY_TYPE_NUMBER  = 0,
        SCENE_NODE_PROPERTY_TYPE_HASH    = 1,
        // As text.
        SCENE_NODE_PROPERTY_TYPE_URL     = 2,
        // The fourth float is 1 for positions and 0 for scales.
        SCENE_NODE_PROPERTY_TYPE_VECTOR3 = 3,
        SCENE_NODE_PROPERTY_TYPE_VECTOR4 = 4,
        SCENE_NODE_PROPERTY_TYPE_QUAT    = 5,
        SCENE_NODE_PROPERTY_TYPE_BOOLEAN = 6,
        SCENE_NODE_PROPERTY_TYPE_TEXT    = 7,
    };

    struct SceneNodeProperty
    {
        uint64_t              m_NameHash;
        SceneNodePropertyType m_Type;
        union
        {
            double      m_Number;
            uint64_t    m_Hash;
            float       m_V4[4];
            bool        m_Bool;
            const char* m_Text;
            // A URL as text, with its terminator.
            char        m_URL[1024];
        } m_Value;
    };

    struct SceneNodePropertyIterator
    {
        SceneNodeProperty m_Property;
        // Null when the node has no properties.
        SceneNode*        m_Node;
        // Position of the next property; component types may pack their own
        // cursor into it.
        uint64_t          m_Next;
        bool (*m_FnIterateNext)(SceneNodePropertyIterator* it);
    };

    // The first collection of the register; false when there is none.
    bool TraverseGetRoot(HRegister regist, SceneNode* out_node);
    // A collection's children are walked under its mutex: walk them to the
    // end (TraverseIterateNext returns false) to release it.
    SceneNodeIterator TraverseIterateChildren(SceneNode* node);
    bool TraverseIterateNext(SceneNodeIterator* it);
    SceneNodePropertyIterator TraverseIterateProperties(SceneNode* node);
    bool TraverseIteratePropertiesNext(SceneNodePropertyIterator* it);
}

#endif
