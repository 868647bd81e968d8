#ifndef DM_GAMESYS_COMP_COLLISION_OBJECT_H
#define DM_GAMESYS_COMP_COLLISION_OBJECT_H

// "collisionobjectc": a body per component in one collision world per
// collection, stepped every frame or fixed step; collision, contact,
// trigger and ray-cast reports become messages to both objects or calls
// of the world's event listener. The world services below dispatch
// through the back end's adapter table.

#include <stdint.h>

#include "dlib/hash.h"
#include "dlib/vmath.h"
#include "gameobject/gameobject.h"
#include "physics/physics.h"

namespace dmScript { struct LuaCallbackInfo; }

namespace dmGameSystem
{
    struct CollisionWorld;
    struct CollisionComponent;

    enum ShapeType : uint32_t
    {
        SHAPE_TYPE_SPHERE  = 0,
        SHAPE_TYPE_BOX     = 1,
        SHAPE_TYPE_CAPSULE = 2,
        SHAPE_TYPE_HULL    = 3,
        SHAPE_TYPE_MESH    = 4,
    };

    // Sphere: [0] the diameter; box: the full dimensions; capsule: [0]
    // the diameter, [1] the height.
    struct ShapeInfo
    {
        float     m_Values[3];
        ShapeType m_Type;
    };

    enum JointResult : int32_t
    {
        JOINT_RESULT_OK            = 0,
        JOINT_RESULT_NOT_SUPPORTED = 1,
        JOINT_RESULT_ID_EXISTS     = 2,
        JOINT_RESULT_ID_NOT_FOUND  = 3,
        JOINT_RESULT_NOT_CONNECTED = 4,
        JOINT_RESULT_PHYSICS_LOCKED = 5,
        JOINT_RESULT_UNKNOWN_ERROR = 6,
    };

    void FillCollisionObjectComponentType(dmGameObject::ComponentType* type);

    // The group's bit, registering a new group in the first free slot;
    // 0 for hash 0 or when all 16 slots are taken.
    uint16_t CompCollisionGetGroupBitIndex(CollisionWorld* world, HashValue64 group);
    uint16_t GetGroupBitIndex(CollisionWorld* world, HashValue64 group, bool readonly);
    HashValue64 GetLSBGroupHash(CollisionWorld* world, uint16_t mask);
    void SetCollisionWorldCallback(CollisionWorld* world, dmScript::LuaCallbackInfo* listener, bool batched);
    dmScript::LuaCallbackInfo* GetCollisionWorldCallback(CollisionWorld* world);
    HashValue64 CompCollisionObjectGetIdentifier(CollisionComponent* component);

    // World services; each gives its fixed result when the back end's
    // table lacks the operation.
    bool IsEnabled(CollisionWorld* world, CollisionComponent* component);
    void WakeupCollision(CollisionWorld* world, CollisionComponent* component);
    void RayCast(CollisionWorld* world, const dmPhysics::RayCastRequest& request, dmPhysics::RayCastResponse* responses,
                 uint32_t capacity, uint32_t* count);
    void SetGravity(CollisionWorld* world, const dmVMath::Vector3& gravity);
    dmVMath::Vector3 GetGravity(CollisionWorld* world);
    void SetCollisionFlipH(CollisionWorld* world, CollisionComponent* component, bool flip);
    void SetCollisionFlipV(CollisionWorld* world, CollisionComponent* component, bool flip);
    HashValue64 GetCollisionGroup(CollisionWorld* world, CollisionComponent* component);
    bool SetCollisionGroup(CollisionWorld* world, CollisionComponent* component, HashValue64 group);
    bool GetCollisionMaskBit(CollisionWorld* world, CollisionComponent* component, HashValue64 group, bool* out);
    bool SetCollisionMaskBit(CollisionWorld* world, CollisionComponent* component, HashValue64 group, bool value);
    void UpdateMass(CollisionWorld* world, CollisionComponent* component, float mass);
    bool GetShapeIndex(CollisionWorld* world, CollisionComponent* component, HashValue64 shape_id, uint32_t* out_index);
    bool GetShape(CollisionWorld* world, CollisionComponent* component, uint32_t index, ShapeInfo* out);
    bool SetShape(CollisionWorld* world, CollisionComponent* component, uint32_t index, const ShapeInfo* info);
    uint32_t GetPhysicsEngineType(CollisionWorld* world);
    JointResult CreateJoint(CollisionWorld* world, CollisionComponent* a, HashValue64 id, const dmVMath::Point3& position_a,
                            CollisionComponent* b, const dmVMath::Point3& position_b, dmPhysics::JointType type,
                            const dmPhysics::ConnectJointParams& params);
    JointResult DestroyJoint(CollisionWorld* world, CollisionComponent* component, HashValue64 id);
    JointResult GetJointParams(CollisionWorld* world, CollisionComponent* component, HashValue64 id, dmPhysics::JointType* out_type,
                               dmPhysics::ConnectJointParams* out_params);
    JointResult GetJointType(CollisionWorld* world, CollisionComponent* component, HashValue64 id, dmPhysics::JointType* out_type);
    JointResult SetJointParams(CollisionWorld* world, CollisionComponent* component, HashValue64 id,
                               const dmPhysics::ConnectJointParams& params);
    JointResult GetJointReactionForce(CollisionWorld* world, CollisionComponent* component, HashValue64 id, dmVMath::Vector3* out);
    JointResult GetJointReactionTorque(CollisionWorld* world, CollisionComponent* component, HashValue64 id, float* out);
}

#endif
