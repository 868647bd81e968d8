// A sprite as a scene inspector walks it: local and world transform, size
// and whether it is enabled.

#include <gtest/gtest.h>

#include <map>
#include <string.h>
#include <string>

#include "gameobject/gameobject_traversal.h"
#include "world_fixture.h"

using namespace gamesystest;

namespace
{
    // Checks the transform, size and enabled values a scene inspector reads from a sprite. Collect
    // walks the scene graph recursively and copies the properties of one instance's components
    // into a map keyed by name hash; SpriteProperties starts that walk at the register's root, and
    // ExpectV4 compares entries by name. Both tests load a scene, change a scale, step, and then
    // collect. The map is a snapshot, so a later change to the sprite shows only in a new walk.
    typedef std::map<uint64_t, dmGameObject::SceneNodeProperty> Properties;

    // Walks the scene below node to the components of the instance.
    void Collect(dmGameObject::SceneNode node, dmGameObject::HInstance instance, Properties* out)
    {
        using namespace dmGameObject;
        SceneNodeIterator children = TraverseIterateChildren(&node);
        while (TraverseIterateNext(&children))
        {
            SceneNode& child = children.m_Node;
            // A matching component is read and not descended into; any other node, including a
            // component of another instance, is searched further down.
            if (child.m_Type == SCENE_NODE_TYPE_COMPONENT && child.m_Instance == instance)
            {
                // The key is the name alone, so with several components on the instance a later
                // one overwrites a same-named property of an earlier one.
                SceneNodePropertyIterator it = TraverseIterateProperties(&child);
                while (TraverseIteratePropertiesNext(&it))
                    (*out)[it.m_Property.m_NameHash] = it.m_Property;
            }
            else
                Collect(child, instance, out);
        }
    }

    // The sprite's properties by name, as an inspector finds them.
    Properties SpriteProperties(World& scene, const char* id)
    {
        Properties out;
        dmGameObject::SceneNode root;
        // Without a root the map stays empty, and the presence checks on it then fail.
        if (dmGameObject::TraverseGetRoot(scene.m_Register, &root))
            Collect(root, scene.Instance(id), &out);
        return out;
    }

    void ExpectV4(Properties& props, const char* name, const Vector4& v, uint32_t n = 3)
    {
        // Presence is asserted first because operator[] would insert an entry for a missing name.
        // A failed ASSERT leaves only this helper, so the calling test goes on.
        ASSERT_EQ(1u, props.count(dmHashString64(name))) << name;
        const float* got = props[dmHashString64(name)].m_Value.m_V4;
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_NEAR(v.getElem(i), got[i], 1e-4f) << name << "[" << i << "]";
    }
}

TEST(SpriteInspect, TransformSizeAndEnabled)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain("/main/shapes.collectionc");
            dmGameObject::HInstance panel = scene.Instance("/panel");
            dmGameObject::SetScale(panel, Vector3(2.0f, 3.0f, 1.0f));
            ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                      dmGameObject::SetProperty(panel, dmHashString64("sprite"), dmHashString64("scale"), dmGameObject::PropertyOptions(),
                                                dmGameObject::PropertyVar(Vector3(0.5f, 2.0f, 1.0f))));
            scene.Step(0.0f);

            Properties props = SpriteProperties(scene, "/panel");
            ExpectV4(props, "position", Vector4(0.0f));
            ExpectV4(props, "rotation", Vector4(0.0f, 0.0f, 0.0f, 1.0f), 4);
            ExpectV4(props, "scale", Vector4(0.5f, 2.0f, 1.0f, 0.0f));
            ExpectV4(props, "size", Vector4(100.7f, 50.2f, 0.0f, 0.0f), 2);
            ExpectV4(props, "world_position", Vector4(150.0f, 200.0f, 0.0f, 0.0f));
            ExpectV4(props, "world_rotation", Vector4(0.0f, 0.0f, 0.0f, 1.0f), 4);
            // Instance scale times sprite scale on each axis: 2 * 0.5 = 1 and 3 * 2 = 6.
            ExpectV4(props, "world_scale", Vector4(1.0f, 6.0f, 1.0f, 0.0f));
            // Size times the sprite's own scale: 100.7 * 0.5 = 50.35 and 50.2 * 2 = 100.4. The
            // instance's 2 and 3 do not enter into it.
            ExpectV4(props, "world_size", Vector4(50.35f, 100.4f, 1.0f, 0.0f));
            ASSERT_EQ(1u, props.count(dmHashString64("enabled")));
            EXPECT_EQ(dmGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN, props[dmHashString64("enabled")].m_Type);
            EXPECT_TRUE(props[dmHashString64("enabled")].m_Value.m_Bool);

            dmGameSystem::SpriteComponent* sprite = scene.Sprite("/panel");
            sprite->m_Flags &= ~dmGameSystem::SPRITE_ENABLED;
            // No step runs after the flag is cleared, so the walk has to reflect the flag as it
            // stands now.
            EXPECT_FALSE(SpriteProperties(scene, "/panel")[dmHashString64("enabled")].m_Value.m_Bool);
        });
}

// "set_scale" replaces the local scale: the inspector sees it, and so do
// the world scale and size and the drawn quad.
TEST(SpriteInspect, SetScaleMessageChangesTheLocalScale)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain();
            scene.Step(0.0f);
            dmMessage::URL receiver;
            memset(&receiver, 0, sizeof(receiver));
            receiver.m_Socket = dmGameObject::GetMessageSocket(scene.m_Collection);
            receiver.m_Path = dmHashString64("/left");
            receiver.m_Fragment = dmHashString64("sprite");
            dmGameSystemDDF::SetScale message;
            message.m_Scale.m_X = 3.0f;
            message.m_Scale.m_Y = 0.5f;
            message.m_Scale.m_Z = 1.0f;
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
                      dmMessage::Post(0, &receiver, dmHashString64("set_scale"), 0, 0,
                                      (uintptr_t)dmGameSystemDDF::SetScale::m_DDFDescriptor, &message, sizeof(message), 0));
            // Post only queues the message, so the new scale can be checked only after this step.
            scene.Step(0.0f);

            Properties props = SpriteProperties(scene, "/left");
            ExpectV4(props, "scale", Vector4(3.0f, 0.5f, 1.0f, 0.0f));
            ExpectV4(props, "world_scale", Vector4(3.0f, 0.5f, 1.0f, 0.0f));
            dmGameSystem::SpriteComponent* sprite = scene.Sprite("/left");
            const float w = sprite->m_Size.getX(), h = sprite->m_Size.getY();
            ExpectV4(props, "world_size", Vector4(3.0f * w, 0.5f * h, 1.0f, 0.0f));
            // m_World already contains the scale, so the point is given in unscaled units: x = 100
            // + 3 * 0.5 * w, which for a width of 64 would be 196.
            const Vector4 right_edge = sprite->m_World * Point3(0.5f * w, 0.0f, 0.0f);
            EXPECT_NEAR(100.0f + 1.5f * w, right_edge.getX(), 1e-3f);
        });
}
