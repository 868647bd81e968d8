// Scene inspection of a sprite: its local transform and size, then its
// world transform and size, then whether it is enabled.

#include "gamesys/components/comp_sprite_private.h"

#include "dlib/transform.h"
#include "gameobject/gameobject_traversal.h"

namespace dmGameSystem
{
    using namespace dmVMath;
    using dmGameObject::SceneNodeProperty;

    // Hands out a sprite's properties one at a time to a scene iterator. CompSpriteIterProperties
    // attaches NextSpriteProperty to the iterator, and each call of that writes one property and
    // advances m_Next until ITER_COUNT ends the walk. The enum's order is the order of reporting,
    // so a new entry belongs before ITER_COUNT and needs its own case in the switch.
    enum SpriteIterProperty
    {
        ITER_POSITION, ITER_ROTATION, ITER_SCALE, ITER_SIZE, ITER_WORLD_POSITION, ITER_WORLD_ROTATION, ITER_WORLD_SCALE,
        ITER_WORLD_SIZE, ITER_ENABLED, ITER_COUNT,
    };

    static bool NextSpriteProperty(dmGameObject::SceneNodePropertyIterator* it)
    {
        using namespace dmGameObject;
        if (it->m_Next >= ITER_COUNT)
            return false;
        const SceneNode* node = it->m_Node;
        // The node's component data is the sprite's index in the world's pool, not a pointer to
        // it.
        const SpriteComponent* c = &((SpriteWorld*)node->m_ComponentWorld)->m_Components.Get((uint32_t)node->m_ComponentData);
        SceneNodeProperty& p = it->m_Property;
        switch (it->m_Next)
        {
        case ITER_POSITION: SetNodePropertyV4(p, "position", SCENE_NODE_PROPERTY_TYPE_VECTOR3, Vector4(Vector3(c->m_Position), 1.0f)); break;
        case ITER_ROTATION: SetNodePropertyV4(p, "rotation", SCENE_NODE_PROPERTY_TYPE_QUAT, Vector4(c->m_Rotation)); break;
        case ITER_SCALE: SetNodePropertyV4(p, "scale", SCENE_NODE_PROPERTY_TYPE_VECTOR3, Vector4(c->m_Scale, 0.0f)); break;
        case ITER_SIZE: SetNodePropertyV4(p, "size", SCENE_NODE_PROPERTY_TYPE_VECTOR3, Vector4(c->m_Size, 0.0f)); break;
        case ITER_WORLD_POSITION:
            SetNodePropertyV4(p, "world_position", SCENE_NODE_PROPERTY_TYPE_VECTOR3, Vector4(c->m_World.getCol3().getXYZ(), 1.0f));
            break;
        // The world matrix mixes rotation with scale, so it is decomposed to get the rotation
        // alone.
        case ITER_WORLD_ROTATION:
            SetNodePropertyV4(p, "world_rotation", SCENE_NODE_PROPERTY_TYPE_QUAT, Vector4(dmTransform::ToTransform(c->m_World).m_Rotation));
            break;
        // Built per axis from the game object's world scale and the sprite's own, not split out of
        // the matrix.
        case ITER_WORLD_SCALE:
            SetNodePropertyV4(p, "world_scale", SCENE_NODE_PROPERTY_TYPE_VECTOR3,
                              Vector4(mulPerElem(dmGameObject::GetWorldScale(c->m_Instance), c->m_Scale), 0.0f));
            break;
        case ITER_WORLD_SIZE:
            SetNodePropertyV4(p, "world_size", SCENE_NODE_PROPERTY_TYPE_VECTOR3,
                              Vector4(c->m_Size.getX() * c->m_Scale.getX(), c->m_Size.getY() * c->m_Scale.getY(), 1.0f, 0.0f));
            break;
        // A boolean does not fit the vector helper, so name, type and value are set directly.
        case ITER_ENABLED:
            p.m_NameHash = dmHashString64("enabled");
            p.m_Type = SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
            p.m_Value.m_Bool = (c->m_Flags & SPRITE_ENABLED) != 0;
            break;
        }
        it->m_Next++;
        return true;
    }

    void CompSpriteIterProperties(dmGameObject::SceneNodePropertyIterator* it, dmGameObject::SceneNode* node)
    {
        it->m_Node = node;
        it->m_Next = 0;
        // Other kinds of node get a null function. The world pointer is tested here because
        // NextSpriteProperty dereferences it unchecked.
        it->m_FnIterateNext = node->m_Type == dmGameObject::SCENE_NODE_TYPE_COMPONENT && node->m_ComponentWorld ? NextSpriteProperty : 0;
    }
}
