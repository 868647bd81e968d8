/*
 * Checks the walk over a scene as nodes: from a register to its root collection, down to game
 * objects and components, and along the properties of a node. The fixture's helpers turn a walk
 * into plain texts, so that a test compares a whole level at once: Children runs an iterator to
 * its end, and Describe starts a property iterator on the node it is given. An iterator is
 * advanced before it is read, because its node or property counts only after a Next call returned
 * true. The last test deletes instances between two steps and expects the walk to end there.
 */
#include "gameobject/gameobject_traversal.h"

#include "gameobject_test_util.h"

using namespace got;

namespace
{
    class TraversalTest : public GameObjectTest
    {
    protected:
        // Children of a node as "type:id" texts (components by their id).
        std::vector<std::string> Children(SceneNode node)
        {
            std::vector<std::string> out;
            SceneNodeIterator it = TraverseIterateChildren(&node);
            while (TraverseIterateNext(&it))
                out.push_back(Describe(it.m_Node));
            return out;
        }

        std::string Describe(SceneNode& node)
        {
            // Only the first property is read, so this relies on the id coming first; with no
            // property, or another one in front, the text keeps "?". A game object /parent becomes
            // "1:/parent".
            SceneNodePropertyIterator it = TraverseIterateProperties(&node);
            std::string id = "?";
            if (TraverseIteratePropertiesNext(&it) && it.m_Property.m_NameHash == dmHashString64("id"))
                id = dmHashReverseSafe64(it.m_Property.m_Value.m_Hash);
            return std::to_string((int)node.m_Type) + ":" + id;
        }

        SceneNode Root()
        {
            SceneNode root;
            // EXPECT is used because the ASSERT macros return without a value and do not compile
            // in a function that returns one.
            EXPECT_TRUE(TraverseGetRoot(m_Register, &root));
            return root;
        }

        SceneNode GameObjectNode(Instance* instance)
        {
            SceneNode node;
            // Clears the fields that are not set below, so that a walk from this node does not
            // depend on chance values.
            memset(&node, 0, sizeof(node));
            node.m_Type = SCENE_NODE_TYPE_GAMEOBJECT;
            node.m_Collection = m_CollectionHandle;
            node.m_Instance = Handle(instance);
            return node;
        }
    };
}

TEST_F(TraversalTest, EmptyRegisterHasNoRoot)
{
    SceneNode root;
    EXPECT_FALSE(TraverseGetRoot(m_Register, &root));
}

TEST_F(TraversalTest, WalksCollectionsGameObjectsAndComponents)
{
    AddType("scriptc");
    // Replaces the whole descriptor by an empty one with just a resource type and a name, so this
    // type has no callbacks and its components get no user data.
    AddType("nodatac", 0, false, [](ComponentType& type) {
        type = ComponentType();
        type.m_ResourceType = (HResourceType)(uintptr_t)50;
        type.m_Name = "nodatac";
    });
    MakeCollection("world");
    // The number picks a type in the order of the AddType calls: plain is a nodatac, logic a
    // scriptc. With plain in front, the walk has to step over it and still find logic.
    Prototype* with_components = MakePrototype({{"plain", 1}, {"logic", 0}});
    Instance* parent = Spawn(with_components, "/parent");
    Instance* first = Spawn(MakePrototype({}), "/first");
    Instance* second = Spawn(MakePrototype({}), "/second");
    Spawn(MakePrototype({}), "/other");
    // The child attached last is expected first: second is attached before first, and the walk
    // below gives first, then second.
    ASSERT_EQ(RESULT_OK, SetParent(m_Collection, second, parent));
    ASSERT_EQ(RESULT_OK, SetParent(m_Collection, first, parent));

    SceneNode root = Root();
    EXPECT_EQ(SCENE_NODE_TYPE_COLLECTION, root.m_Type);
    EXPECT_EQ(m_CollectionHandle, root.m_Collection);
    // The root lists only instances without a parent, so /first and /second are absent here and
    // appear under /parent.
    EXPECT_EQ(std::vector<std::string>({"1:/parent", "1:/other"}), Children(root));
    // Child game objects in sibling order, then the components that keep
    // user data.
    EXPECT_EQ(std::vector<std::string>({"1:/first", "1:/second", "2:logic"}), Children(GameObjectNode(parent)));
    EXPECT_TRUE(Children(GameObjectNode(first)).empty());
}

TEST_F(TraversalTest, PropertiesOfEachNodeType)
{
    AddType("scriptc");
    MakeCollection("world");
    Instance* instance = Spawn(MakePrototype({{"logic", 0}}), "/hero");
    SetPosition(m_Collection, instance, Point3(1, 2, 3));
    SetScale(m_Collection, instance, Vector3(2, 2, 2));
    // The world_ properties come from the world transforms, which have to be computed after the
    // position and scale are set.
    UpdateTransforms(m_Collection);

    struct Expected
    {
        const char* m_Name;
        SceneNodePropertyType m_Type;
        // All four floats are compared, so the last one counts too: 1 for a position, which is a
        // point, and 0 for a scale, which is a vector.
        float m_V[4];
    };
    const Expected game_object[] = {
        {"id", SCENE_NODE_PROPERTY_TYPE_HASH, {}},
        {"type", SCENE_NODE_PROPERTY_TYPE_HASH, {}},
        {"resource", SCENE_NODE_PROPERTY_TYPE_HASH, {}},
        {"position", SCENE_NODE_PROPERTY_TYPE_VECTOR3, {1, 2, 3, 1}},
        {"rotation", SCENE_NODE_PROPERTY_TYPE_QUAT, {0, 0, 0, 1}},
        {"scale", SCENE_NODE_PROPERTY_TYPE_VECTOR3, {2, 2, 2, 0}},
        {"world_position", SCENE_NODE_PROPERTY_TYPE_VECTOR3, {1, 2, 3, 1}},
        {"world_rotation", SCENE_NODE_PROPERTY_TYPE_QUAT, {0, 0, 0, 1}},
        {"world_scale", SCENE_NODE_PROPERTY_TYPE_VECTOR3, {2, 2, 2, 0}},
    };
    SceneNode node = GameObjectNode(instance);
    SceneNodePropertyIterator it = TraverseIterateProperties(&node);
    // The order of the table is checked as well: one property is taken per row, and after the
    // ninth the iterator must be at its end.
    for (const Expected& e : game_object)
    {
        SCOPED_TRACE(e.m_Name);
        ASSERT_TRUE(TraverseIteratePropertiesNext(&it));
        EXPECT_EQ(dmHashString64(e.m_Name), it.m_Property.m_NameHash);
        EXPECT_EQ(e.m_Type, it.m_Property.m_Type);
        if (e.m_Type != SCENE_NODE_PROPERTY_TYPE_HASH)
        {
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(e.m_V[i], it.m_Property.m_Value.m_V4[i], 1e-5f) << i;
        }
    }
    EXPECT_FALSE(TraverseIteratePropertiesNext(&it));

    // Second values: the collection's and the component's three.
    auto hashes = [](SceneNode n) {
        // Reads m_Hash without looking at m_Type, so this suits only nodes whose values are
        // hashes, not the vectors of a game object.
        std::vector<uint64_t> out;
        SceneNodePropertyIterator p = TraverseIterateProperties(&n);
        while (TraverseIteratePropertiesNext(&p))
            out.push_back(p.m_Property.m_Value.m_Hash);
        return out;
    };
    EXPECT_EQ(std::vector<uint64_t>({dmHashString64("world"), dmHashString64("collectionc"), 0}), hashes(Root()));
    SceneNodeIterator children = TraverseIterateChildren(&node);
    // The instance has no child objects, so the first child is already its component.
    ASSERT_TRUE(TraverseIterateNext(&children));
    EXPECT_EQ(std::vector<uint64_t>({dmHashString64("logic"), dmHashString64("scriptc"), 0}), hashes(children.m_Node));
}

TEST_F(TraversalTest, ChangesBetweenStepsEndTheWalk)
{
    AddType("scriptc");
    MakeCollection("world");
    Instance* parent = Spawn(MakePrototype({{"logic", 0}}), "/parent");
    Instance* a = Spawn(MakePrototype({}), "/a");
    Instance* b = Spawn(MakePrototype({}), "/b");
    ASSERT_EQ(RESULT_OK, SetParent(m_Collection, b, parent));
    ASSERT_EQ(RESULT_OK, SetParent(m_Collection, a, parent));

    SceneNode node = GameObjectNode(parent);
    SceneNodeIterator it = TraverseIterateChildren(&node);
    ASSERT_TRUE(TraverseIterateNext(&it));
    // The iterator stands on a and b was to follow. The parent still has its component, yet the
    // walk ends instead of going on to it.
    DeleteInstanceNow(m_Collection, b);
    EXPECT_FALSE(TraverseIterateNext(&it)) << "the next sibling is gone";

    // A component node whose game object is gone reports nothing.
    it = TraverseIterateChildren(&node);
    SceneNode component;
    // Child objects come before components, so the loop passes a first. The assertion also ends
    // the loop if no component turns up.
    do
    {
        ASSERT_TRUE(TraverseIterateNext(&it));
        component = it.m_Node;
    } while (component.m_Type != SCENE_NODE_TYPE_COMPONENT);
    SceneNodePropertyIterator properties = TraverseIterateProperties(&component);
    ASSERT_TRUE(TraverseIteratePropertiesNext(&properties));
    // The property iterator is in the middle of its walk when the owner goes. It must stop, and so
    // must a new child iterator made from the old component node and the one that found the
    // component.
    DeleteInstanceNow(m_Collection, parent);
    EXPECT_FALSE(TraverseIteratePropertiesNext(&properties));
    SceneNodeIterator sub = TraverseIterateChildren(&component);
    EXPECT_FALSE(TraverseIterateNext(&sub));
    EXPECT_FALSE(TraverseIterateNext(&it));
}
