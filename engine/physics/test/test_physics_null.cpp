// The null back end answers every call with its fixed result: no context,
// world, shape or body; ray-cast requests are accepted; joints are the
// handle 1 and their queries succeed without writing.

#include <gtest/gtest.h>

#include "physics/physics.h"

using namespace dmPhysics;
using namespace dmVMath;

// Pins down the answers engine code gets when no physics back end is linked in. The tests share no
// state, so each one runs on its own, and they pass 0 for contexts, worlds and bodies because the
// create calls never hand out anything else. Creation is checked for nullptr and plain getters for
// zero or false. Where a call takes an out value, the test loads it with a marker first, so an
// untouched value can be told from one overwritten with zero. The last test reads only the
// defaults of the parameter structs.
TEST(PhysicsNull, NothingIsEverCreated)
{
    NewContextParams params;
    EXPECT_EQ(nullptr, NewContext2D(params));
    EXPECT_EQ(nullptr, NewContext3D(params));
    EXPECT_EQ(0u, GetSocket2D(0));
    EXPECT_EQ(nullptr, NewWorld2D(0, NewWorldParams()));
    EXPECT_EQ(nullptr, NewWorld3D(0, NewWorldParams()));
    EXPECT_EQ(nullptr, NewCircleShape2D(0, 1.0f));
    EXPECT_EQ(nullptr, NewBoxShape2D(0, Vector3(1, 1, 1)));
    const float points[] = {0, 0, 1, 0, 0, 1};
    EXPECT_EQ(nullptr, NewPolygonShape2D(0, points, 3));
    EXPECT_EQ(nullptr, NewSphereShape3D(0, 1.0f));
    EXPECT_EQ(nullptr, NewCapsuleShape3D(0, 1.0f, 2.0f));
    EXPECT_EQ(nullptr, NewCollisionObject2D(0, CollisionObjectData(), 0, 0, 0, 0));
    EXPECT_FALSE(IsWorldLocked(0));
    EXPECT_FALSE(IsEnabled2D(0));
    EXPECT_FALSE(UpdateMass2D(0, 0, 1.0f));
    EXPECT_EQ(0, GetGroup2D(0, 0));
    EXPECT_EQ(0.0f, GetMass2D(0));
    EXPECT_EQ(0.0f, length(GetGravity2D(0)));
    EXPECT_EQ(0.0f, length(GetLinearVelocity3D(0, 0)));
}

TEST(PhysicsNull, RequestsAreAcceptedAndJointsAnswerWithoutWriting)
{
    RayCastRequest request;
    // A fresh request masks in all sixteen group bits; these two checks read constructor defaults,
    // before any back-end call.
    EXPECT_EQ(0xffffffffu, request.m_IgnoredUserData);
    EXPECT_EQ(0xffff, request.m_Mask);
    EXPECT_TRUE(RequestRayCast2D(0, request));
    EXPECT_TRUE(RequestRayCast3D(0, request));
    RayCastResponse responses[2];
    // Starts at 7 so that the 0 below proves RayCast2D wrote the count.
    uint32_t count = 7;
    RayCast2D(0, request, responses, 2, &count);
    EXPECT_EQ(0u, count);

    // The handle is non-zero, so callers that test it for null carry on as if the joint existed.
    EXPECT_EQ((HJoint)1, CreateJoint2D(0, 0, Point3(0, 0, 0), 0, Point3(0, 0, 0), JOINT_TYPE_HINGE, ConnectJointParams()));
    ConnectJointParams params;
    // A marker: still reading 3 after the query shows that the params were left alone.
    params.m_Length = 3.0f;
    EXPECT_TRUE(GetJointParams2D(0, (HJoint)1, JOINT_TYPE_HINGE, params));
    EXPECT_EQ(3.0f, params.m_Length);
    Vector3 force(1, 2, 3);
    float torque = 4.0f;
    EXPECT_TRUE(GetJointReactionForce2D(0, (HJoint)1, force, 60.0f));
    EXPECT_TRUE(GetJointReactionTorque2D(0, (HJoint)1, torque, 60.0f));
    EXPECT_EQ(2.0f, force.getY());
    EXPECT_EQ(4.0f, torque);
}

// Shape sizes and grids: nothing is made, changes are refused and the
// out values stay as they were.
TEST(PhysicsNull, ShapeAndGridCallsRefuse)
{
    const float points[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f};
    const HullDesc hull = {0, 3};
    EXPECT_EQ(nullptr, NewHullSet2D(0, points, 3, &hull, 1));
    EXPECT_EQ(nullptr, NewGridShape2D(0, 0, Point3(0, 0, 0), 16, 16, 2, 2));
    EXPECT_FALSE(SetGridShapeHull(0, 0, 0, 0, 0, HullFlags()));
    // Room for two shapes is offered and none is reported; the handles are filler and are not read
    // back.
    HCollisionShape3D shapes[2] = {(HCollisionShape3D)1, (HCollisionShape3D)1};
    EXPECT_EQ(0u, GetCollisionShapes3D(0, shapes, 2));
    EXPECT_EQ(nullptr, GetCollisionShape3D(0, 0));
    EXPECT_FALSE(ReplaceCollisionShapeAtIndex3D(0, 0, 0));
    HCollisionShape3D owned = 0;
    EXPECT_FALSE(MakeCollisionShapeOwned3D(0, 0, &owned));
    // The radius goes through two getters, so the single check for 7 covers both.
    float radius = 7.0f, height = 8.0f, half[3] = {1, 2, 3};
    GetCollisionShapeRadius3D(0, &radius);
    GetCollisionShapeCapsuleRadiusHeight3D(0, &radius, &height);
    GetCollisionShapeHalfBoxExtents3D(0, half);
    EXPECT_EQ(7.0f, radius);
    EXPECT_EQ(8.0f, height);
    EXPECT_EQ(3.0f, half[2]);
}

TEST(PhysicsNull, WorldDefaults)
{
    NewWorldParams world;
    EXPECT_EQ(-1000.0f, world.m_WorldMin.getX());
    EXPECT_EQ(1000.0f, world.m_WorldMax.getZ());
    EXPECT_EQ(nullptr, world.m_GetWorldTransformCallback);
    NewContextParams context;
    EXPECT_EQ(4u, context.m_WorldCount);
    EXPECT_EQ(-10.0f, context.m_Gravity[1]);
}
