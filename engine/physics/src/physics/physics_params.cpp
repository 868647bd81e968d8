// Defaults of the physics context and world parameters. Any thread.

#include "physics/physics.h"

namespace dmPhysics
{
    // Socket names must be unique, so one live context at a time can hold this one.
    const char* const PHYSICS_SOCKET_NAME = "@physics";

    NewContextParams::NewContextParams()
    : m_WorldCount(4), m_Scale(1.0f), m_ContactImpulseLimit(0.0f), m_TriggerEnterLimit(0.0f), m_VelocityThreshold(1.0f)
    , m_RayCastLimit2D(64), m_RayCastLimit3D(128), m_TriggerOverlapCapacity(16), m_AllowDynamicTransforms(1)
    {
        m_Gravity[0] = 0.0f;
        m_Gravity[1] = -10.0f;
        m_Gravity[2] = 0.0f;
    }

    // The box spans 2000 units on each axis. Both transform callbacks start null, so the caller
    // must set them before a world calls them.
    NewWorldParams::NewWorldParams()
    : m_WorldMin(-1000.0f, -1000.0f, -1000.0f), m_WorldMax(1000.0f, 1000.0f, 1000.0f)
    , m_GetWorldTransformCallback(0), m_SetWorldTransformCallback(0), m_MaxCollisionObjectsCount(0)
    {
    }

    // Group and mask share bit 0, so two objects left at these values match each other: 1 & 1 is
    // 1.
    CollisionObjectData::CollisionObjectData()
    : m_UserData(0), m_Type(COLLISION_OBJECT_TYPE_DYNAMIC), m_Mass(1.0f), m_Friction(0.5f), m_Restitution(0.0f)
    , m_LinearDamping(0.0f), m_AngularDamping(0.0f), m_Group(1), m_Mask(1), m_LockedRotation(0), m_Bullet(0), m_Enabled(1)
    {
    }

    // Both ends are at the origin, so the caller must set them to get a ray with length. The mask
    // has all 16 bits set and so excludes no group.
    RayCastRequest::RayCastRequest()
    : m_From(0.0f, 0.0f, 0.0f), m_To(0.0f, 0.0f, 0.0f), m_IgnoredUserData(0xffffffff), m_UserData(0), m_Mask(0xffff), m_UserId(0)
    {
    }

    // The x axis in m_LocalAxisA has length one; the remaining values are zero or false.
    ConnectJointParams::ConnectJointParams()
    : m_CollideConnected(false), m_Length(0.0f), m_Frequency(0.0f), m_DampingRatio(0.0f), m_ReferenceAngle(0.0f)
    , m_LowerLimit(0.0f), m_UpperLimit(0.0f), m_MaxMotorTorque(0.0f), m_MotorSpeed(0.0f), m_EnableLimit(false), m_EnableMotor(false)
    , m_MaxLength(0.0f), m_LocalAxisA{1.0f, 0.0f, 0.0f}, m_MaxMotorForce(0.0f), m_JointAngle(0.0f), m_JointTranslation(0.0f)
    , m_JointSpeed(0.0f)
    {
    }
}
