/*
 * Checks how local position, rotation and scale become world transforms, through parents and
 * through Euler angles written directly to an instance. Setters change local values and mark the
 * collection dirty; world values follow when UpdateTransforms runs for the collection or
 * UpdateTransformsForInstance for one chain. The tests therefore write, update and then read, and
 * some read before the update to pin down the delay. The last test goes through handles instead of
 * instance pointers and covers what they do once their instance is gone.
 */
#include <math.h>

#include "gameobject_test_util.h"

using namespace got;
using dmVMath::Point3;
using dmVMath::Quat;
using dmVMath::Vector3;

class TransformTest : public GameObjectTest
{
protected:
    void SetUp() override
    {
        GameObjectTest::SetUp();
        MakeCollection();
        m_Empty = MakePrototype({});
    }

    // Has no components, so the instances made from it carry nothing but a transform.
    Prototype* m_Empty;
};

static void ExpectPoint(const Point3& expected, const Point3& actual)
{
    EXPECT_NEAR(expected.getX(), actual.getX(), 1e-5f);
    EXPECT_NEAR(expected.getY(), actual.getY(), 1e-5f);
    EXPECT_NEAR(expected.getZ(), actual.getZ(), 1e-5f);
}

TEST_F(TransformTest, ChildWorldPositionFollowsScaledParentAfterUpdate)
{
    Instance* parent = Spawn(m_Empty, "/parent");
    Instance* child = Spawn(m_Empty, "/child");
    // Computes the world transforms once while both instances sit at the origin. These are the old
    // values the reads before the second update are expected to return.
    UpdateTransforms(m_Collection);

    SetPosition(m_Collection, parent, Point3(10.0f, 0.0f, 0.0f));
    SetScale(m_Collection, parent, 2.0f);
    SetPosition(m_Collection, child, Point3(1.0f, 0.0f, 0.0f));
    ASSERT_EQ(RESULT_OK, SetParent(m_Collection, child, parent));

    // Stale until the transforms are updated.
    ExpectPoint(Point3(0.0f, 0.0f, 0.0f), GetWorldPosition(m_Collection, child));
    ExpectPoint(Point3(0.0f, 0.0f, 0.0f), GetWorldPosition(m_Collection, parent));
    EXPECT_TRUE(m_Collection->m_DirtyTransforms);

    UpdateTransforms(m_Collection);
    EXPECT_FALSE(m_Collection->m_DirtyTransforms);
    // The parent's scale applies to the child's offset: 10 + 2 * 1 = 12. The child's own scale of
    // 1 becomes 2 in the world for the same reason.
    ExpectPoint(Point3(12.0f, 0.0f, 0.0f), GetWorldPosition(m_Collection, child));
    ExpectPoint(Point3(10.0f, 0.0f, 0.0f), GetWorldPosition(m_Collection, parent));
    EXPECT_NEAR(2.0f, GetWorldUniformScale(m_Collection, child), 1e-5f);
    // The local position is untouched.
    ExpectPoint(Point3(1.0f, 0.0f, 0.0f), GetPosition(child));
}

TEST_F(TransformTest, RotatedParentRotatesChild)
{
    Instance* parent = Spawn(m_Empty);
    Instance* child = Spawn(m_Empty);
    SetRotation(m_Collection, parent, Quat::rotationZ(1.5707963f));
    SetPosition(m_Collection, child, Point3(1.0f, 0.0f, 0.0f));
    SetParent(m_Collection, child, parent);
    UpdateTransforms(m_Collection);
    ExpectPoint(Point3(0.0f, 1.0f, 0.0f), GetWorldPosition(m_Collection, child));
    Quat world = GetWorldRotation(m_Collection, child);
    // A quaternion holds the sine of half the angle, so a 90 degree turn gives sin(45 degrees),
    // about 0.707. The sign is dropped because q and -q describe the same rotation.
    EXPECT_NEAR(sinf(0.78539816f), fabsf(world.getZ()), 1e-5f);

    // One instance's chain on demand.
    SetPosition(m_Collection, parent, Point3(0.0f, 0.0f, 5.0f));
    // Brings the parent up to date as well, or the child's z would still be 0 instead of 5. The
    // dirty flag stays set, since the rest of the collection has not been updated.
    UpdateTransformsForInstance(m_Collection, child);
    ExpectPoint(Point3(0.0f, 1.0f, 5.0f), GetWorldPosition(m_Collection, child));
    EXPECT_TRUE(m_Collection->m_DirtyTransforms);
}

// With unequal axes the two uniform scales differ: for (2, 3, 4) the local one reads 2 and the
// world one 4. Code that needs them to agree has to use equal axes.
TEST_F(TransformTest, UniformScales)
{
    Instance* instance = Spawn(m_Empty);
    SetScale(m_Collection, instance, Vector3(2.0f, 3.0f, 4.0f));
    UpdateTransforms(m_Collection);
    EXPECT_EQ(2.0f, GetUniformScale(instance));
    EXPECT_NEAR(4.0f, GetWorldUniformScale(m_Collection, instance), 1e-5f);
    SetScaleXY(m_Collection, instance, 5.0f, 6.0f);
    // SetScaleXY leaves z alone, so the 4 from the earlier call is still there.
    EXPECT_EQ(4.0f, GetScale(instance).getZ());
    EXPECT_EQ(6.0f, GetScale(instance).getY());
}

TEST_F(TransformTest, EulerWritesApplyAtTheNextUpdate)
{
    Instance* instance = Spawn(m_Empty);
    SetPosition(m_Collection, instance, Point3(1.0f, 0.0f, 0.0f));
    // Written straight to the field, with no setter to convert it. The update has to notice the
    // change itself and turn 90 degrees into a quaternion whose z is sin(45 degrees).
    instance->m_EulerRotation = Vector3(0.0f, 0.0f, 90.0f);
    UpdateTransforms(m_Collection);
    // The world matrix uses the quaternion of the pending Euler write.
    EXPECT_NEAR(sinf(0.78539816f), instance->m_Transform.m_Rotation.getZ(), 1e-4f);
    // The previous value has caught up with the written one, so this write no longer counts as
    // pending.
    EXPECT_EQ(90.0f, instance->m_PrevEulerRotation.getZ());
}

TEST_F(TransformTest, RotationToEulerInvertsEulerToQuat)
{
    Instance* instance = Spawn(m_Empty);
    const Vector3 cases[] = {Vector3(0.0f, 0.0f, 90.0f), Vector3(30.0f, 0.0f, 0.0f), Vector3(0.0f, -45.0f, 0.0f),
                             Vector3(10.0f, 20.0f, 30.0f), Vector3(-60.0f, 15.0f, -25.0f)};
    for (const Vector3& euler : cases)
    {
        const Quat q = dmVMath::EulerToQuat(euler);
        // Bypasses the setter, so the Euler angles are out of date until UpdateRotationToEuler
        // derives them.
        instance->m_Transform.m_Rotation = q;
        UpdateRotationToEuler(instance);
        // Both copies must be equal, otherwise the next update would take the derived angles for a
        // new Euler write.
        EXPECT_EQ(instance->m_EulerRotation.getX(), instance->m_PrevEulerRotation.getX());
        // Angles, not quaternions: the table quaternions are not of unit length.
        EXPECT_NEAR(euler.getX(), instance->m_EulerRotation.getX(), 0.02f);
        EXPECT_NEAR(euler.getY(), instance->m_EulerRotation.getY(), 0.02f);
        EXPECT_NEAR(euler.getZ(), instance->m_EulerRotation.getZ(), 0.02f);
    }
}

TEST_F(TransformTest, StaleHandlesGiveDefaultsAndChangeNothing)
{
    Instance* instance = Spawn(m_Empty, "/a");
    // Kept beyond the deletion below. While the instance lives, the handle reads and writes it
    // normally.
    const HInstance handle = Handle(instance);
    SetPosition(handle, Point3(3.0f, 4.0f, 5.0f));
    UpdateTransforms(m_Collection);
    ExpectPoint(Point3(3.0f, 4.0f, 5.0f), GetWorldPosition(handle));

    Delete(m_Collection, instance, false);
    PostUpdate(m_CollectionHandle);
    // Spawned after the first instance's slot was freed, so a stale write that went by slot alone
    // could land here. The position (7, 7, 7) differs from the defaults and from the values
    // written through the stale handle.
    Instance* other = Spawn(m_Empty, "/b");
    SetPosition(m_Collection, other, Point3(7.0f, 7.0f, 7.0f));
    UpdateTransforms(m_Collection);

    SetPosition(handle, Point3(9.0f, 9.0f, 9.0f));
    SetRotation(handle, Quat::rotationX(1.0f));
    SetScale(handle, Vector3(3.0f));
    ExpectPoint(Point3(7.0f, 7.0f, 7.0f), GetPosition(other));
    ExpectPoint(Point3(0.0f, 0.0f, 0.0f), GetPosition(handle));
    ExpectPoint(Point3(0.0f, 0.0f, 0.0f), GetWorldPosition(handle));
    // The defaults are those of an identity transform: w of 1 for the rotation, scale 1 and
    // translation 0.
    Quat rotation = GetWorldRotation(handle);
    EXPECT_EQ(1.0f, rotation.getW());
    EXPECT_EQ(1.0f, GetWorldScale(handle).getY());
    dmTransform::Transform transform = GetWorldTransform(handle);
    EXPECT_EQ(1.0f, transform.m_Scale.getX());
    EXPECT_EQ(0.0f, transform.m_Translation.getX());
    // Even a stale handle yields a matrix that can be read, here an identity. Element (3, 0) is
    // the x translation, as the column comes first.
    const dmVMath::Matrix4* matrix = GetWorldMatrix(handle);
    EXPECT_EQ(1.0f, matrix->getElem(0, 0));
    EXPECT_EQ(0.0f, matrix->getElem(3, 0));
}
