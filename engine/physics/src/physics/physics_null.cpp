// The null back end: every operation gives its fixed result. No context is
// made, so no world, shape or body ever exists behind these calls.

#include "physics/physics.h"

namespace dmPhysics
{
    // Both creators ignore their params and return 0, so a caller that treats a null context as
    // failure takes its failure path here.
    HContext2D NewContext2D(const NewContextParams& params) { return 0; }
    HContext3D NewContext3D(const NewContextParams& params) { return 0; }
    // Nothing was allocated, so deletion is a no-op and the 0 from NewContext2D or NewContext3D
    // can be handed straight back.
    void DeleteContext2D(HContext2D context) {}
    void DeleteContext3D(HContext3D context) {}
    // The handle 0 stands for no socket. No socket is created in this back end, so callers must
    // check for 0 before they post to it or dispatch from it.
    dmMessage::HSocket GetSocket2D(HContext2D context) { return 0; }
    dmMessage::HSocket GetSocket3D(HContext3D context) { return 0; }
    // The transform callbacks held in params are not kept, so they are not called from here later
    // on.
    HWorld2D NewWorld2D(HContext2D context, const NewWorldParams& params) { return 0; }
    HWorld3D NewWorld3D(HContext3D context, const NewWorldParams& params) { return 0; }
    void DeleteWorld2D(HContext2D context, HWorld2D world) {}
    void DeleteWorld3D(HContext3D context, HWorld3D world) {}
    // Returns without calling the callbacks in the step context. Collisions, contacts, triggers
    // and ray results are not reported, and object positions stay as the caller left them.
    void StepWorld2D(HWorld2D world, const StepWorldContext& context) {}
    void StepWorld3D(HWorld3D world, const StepWorldContext& context) {}
    void SetDrawDebug2D(HWorld2D world, bool draw_debug) {}
    void SetDrawDebug3D(HWorld3D world, bool draw_debug) {}
    // The vector is dropped. After setting (0, -10, 0), GetGravity2D still returns (0, 0, 0), so
    // callers can't use the getter to confirm a set.
    void SetGravity2D(HWorld2D world, const dmVMath::Vector3& gravity) {}
    void SetGravity3D(HWorld3D world, const dmVMath::Vector3& gravity) {}
    dmVMath::Vector3 GetGravity2D(HWorld2D world) { return dmVMath::Vector3(0.0f, 0.0f, 0.0f); }
    dmVMath::Vector3 GetGravity3D(HWorld3D world) { return dmVMath::Vector3(0.0f, 0.0f, 0.0f); }
    // Stepping runs no callbacks, so there is no moment at which a caller could find the world in
    // the middle of a step.
    bool IsWorldLocked(HWorld2D world) { return false; }
    // The shape creators ignore the sizes and return 0. Callers must accept a null shape handle
    // and may pass it on to the other calls below, which do not dereference it.
    HCollisionShape2D NewCircleShape2D(HContext2D context, float radius) { return 0; }
    HCollisionShape2D NewBoxShape2D(HContext2D context, const dmVMath::Vector3& half_extents) { return 0; }
    // The vertex array is not read, so its contents and vertex_count have no effect on the result.
    HCollisionShape2D NewPolygonShape2D(HContext2D context, const float* vertices, uint32_t vertex_count) { return 0; }
    HCollisionShape3D NewSphereShape3D(HContext3D context, float radius) { return 0; }
    HCollisionShape3D NewBoxShape3D(HContext3D context, const dmVMath::Vector3& half_extents) { return 0; }
    HCollisionShape3D NewCapsuleShape3D(HContext3D context, float radius, float height) { return 0; }
    HCollisionShape3D NewConvexHullShape3D(HContext3D context, const float* vertices, uint32_t vertex_count) { return 0; }
    // Neither the vertices nor the indices are read or kept, so the caller remains responsible for
    // both arrays.
    HCollisionShape3D NewTriangleMeshShape3D(HContext3D context, const float* vertices, uint32_t vertex_count, const uint32_t* indices, uint32_t triangle_count, CollisionObjectType type)
    { return 0; }
    void DeleteCollisionShape2D(HCollisionShape2D shape) {}
    void DeleteCollisionShape3D(HCollisionShape3D shape) {}
    void ReplaceShape2D(HContext2D context, HCollisionShape2D old_shape, HCollisionShape2D new_shape) {}
    void ReplaceShape3D(HContext3D context, HCollisionShape3D old_shape, HCollisionShape3D new_shape) {}
    // Index 0 gives 0 as well, so a loop that walks shapes until it meets a null handle ends
    // before its first pass.
    HCollisionShape2D GetCollisionShape2D(HWorld2D world, HCollisionObject2D object, uint32_t index) { return 0; }
    // The output is not written. A caller that reads *radius afterwards sees the value it held
    // before the call, so it must be initialised first.
    void GetCollisionShapeRadius2D(HWorld2D world, HCollisionShape2D shape, float* radius) {}
    // As with the radius getter, x and y keep the values they had before the call.
    void GetCollisionShapeBoxDimensions2D(HWorld2D world, HCollisionShape2D shape, const dmVMath::Quat& rotation, float& x, float& y)
    {}
    void SetCollisionShapeRadius2D(HWorld2D world, HCollisionShape2D shape, float radius) {}
    void SetCollisionShapeBoxDimensions2D(HWorld2D world, HCollisionShape2D shape, const dmVMath::Quat& rotation, float w, float h)
    {}
    void SynchronizeObject2D(HWorld2D world, HCollisionObject2D object) {}
    HCollisionShape3D GetCollisionShape3D(HCollisionObject3D object, uint32_t index) { return 0; }
    // A count of 0 tells the caller that no entry of out_shapes was filled, whatever capacity was
    // given.
    uint32_t GetCollisionShapes3D(HCollisionObject3D object, HCollisionShape3D* out_shapes, uint32_t capacity) { return 0; }
    void GetCollisionShapeRadius3D(HCollisionShape3D shape, float* radius) {}
    void GetCollisionShapeHalfBoxExtents3D(HCollisionShape3D shape, float* half_extents) {}
    // Both outputs are left untouched, so they need a value before the call if they are read after
    // it.
    void GetCollisionShapeCapsuleRadiusHeight3D(HCollisionShape3D shape, float* radius, float* half_height) {}
    void SetCollisionShapeRadius3D(HCollisionShape3D shape, float radius) {}
    // False means that the shape was not taken. Its ownership stays with the caller, who must
    // still delete it.
    bool ReplaceCollisionShapeAtIndex3D(HCollisionObject3D object, uint32_t index, HCollisionShape3D shape) { return false; }
    // On false, *out_shape is not written, so it may be read only after a true result.
    bool MakeCollisionShapeOwned3D(HCollisionObject3D object, uint32_t index, HCollisionShape3D* out_shape) { return false; }
    void RefreshCollisionShape3D(HWorld3D world, HCollisionObject3D object) {}
    // The vertices and hull descriptions are not copied, and the 0 returned can be passed to
    // NewGridShape2D and DeleteHullSet2D.
    HHullSet2D NewHullSet2D(HContext2D context, const float* vertices, uint32_t vertex_count, const HullDesc* hulls, uint32_t hull_count)
    { return 0; }
    void DeleteHullSet2D(HHullSet2D hull_set) {}
    HCollisionShape2D NewGridShape2D(HContext2D context, HHullSet2D hull_set, const dmVMath::Point3& position, uint32_t cell_width,
                                     uint32_t cell_height, uint32_t row_count, uint32_t column_count)
    { return 0; }
    // Each cell is refused, even one inside the row and column counts given to NewGridShape2D,
    // because there is no grid to store it in.
    bool SetGridShapeHull(HCollisionObject2D object, uint32_t shape_index, uint32_t row, uint32_t column, uint32_t hull, HullFlags flags)
    { return false; }
    void SetGridShapeEnable(HCollisionObject2D object, uint32_t shape_index, uint32_t enable) {}
    void ClearGridShapeHulls(HCollisionObject2D object) {}
    void CreateGridCellShape(HCollisionObject2D object, uint32_t shape_index, uint32_t child) {}
    void SetCollisionObjectFilter(HCollisionObject2D object, uint32_t shape_index, uint32_t child, uint16_t group, uint16_t mask) {}
    // The shapes, translations and rotations are not read, and the user data in data is not
    // retained, so it can't come back through a callback.
    HCollisionObject2D NewCollisionObject2D(HWorld2D world, const CollisionObjectData& data, HCollisionShape2D* shapes, dmVMath::Vector3* translations, dmVMath::Quat* rotations, uint32_t shape_count)
    { return 0; }
    HCollisionObject3D NewCollisionObject3D(HWorld3D world, const CollisionObjectData& data, HCollisionShape3D* shapes, dmVMath::Vector3* translations, dmVMath::Quat* rotations, uint32_t shape_count)
    { return 0; }
    void DeleteCollisionObject2D(HWorld2D world, HCollisionObject2D object) {}
    void DeleteCollisionObject3D(HWorld3D world, HCollisionObject3D object) {}
    void SetEnabled2D(HWorld2D world, HCollisionObject2D object, bool enabled) {}
    void SetEnabled3D(HWorld3D world, HCollisionObject3D object, bool enabled) {}
    // False even after SetEnabled2D(world, object, true), because the setter keeps no state.
    bool IsEnabled2D(HCollisionObject2D object) { return false; }
    bool IsEnabled3D(HCollisionObject3D object) { return false; }
    void Wakeup2D(HCollisionObject2D object) {}
    void Wakeup3D(HCollisionObject3D object) {}
    void ApplyForce2D(HContext2D context, HCollisionObject2D object, const dmVMath::Vector3& force, const dmVMath::Point3& position)
    {}
    void ApplyForce3D(HContext3D context, HCollisionObject3D object, const dmVMath::Vector3& force, const dmVMath::Point3& position)
    {}
    // Zero whatever was set or applied before, so code that waits for a body to come to rest
    // finishes at its first check.
    dmVMath::Vector3 GetLinearVelocity2D(HContext2D context, HCollisionObject2D object)
    { return dmVMath::Vector3(0.0f, 0.0f, 0.0f); }
    dmVMath::Vector3 GetLinearVelocity3D(HContext3D context, HCollisionObject3D object)
    { return dmVMath::Vector3(0.0f, 0.0f, 0.0f); }
    dmVMath::Vector3 GetAngularVelocity2D(HContext2D context, HCollisionObject2D object)
    { return dmVMath::Vector3(0.0f, 0.0f, 0.0f); }
    dmVMath::Vector3 GetAngularVelocity3D(HContext3D context, HCollisionObject3D object)
    { return dmVMath::Vector3(0.0f, 0.0f, 0.0f); }
    void SetLinearVelocity2D(HContext2D context, HCollisionObject2D object, const dmVMath::Vector3& velocity) {}
    void SetLinearVelocity3D(HContext3D context, HCollisionObject3D object, const dmVMath::Vector3& velocity) {}
    void SetAngularVelocity2D(HContext2D context, HCollisionObject2D object, const dmVMath::Vector3& velocity) {}
    void SetAngularVelocity3D(HContext3D context, HCollisionObject3D object, const dmVMath::Vector3& velocity) {}
    // A mass of 0 is returned for a null object too. Code that divides by the mass must handle 0
    // first.
    float GetMass2D(HCollisionObject2D object) { return 0.0f; }
    float GetMass3D(HCollisionObject3D object) { return 0.0f; }
    float GetLinearDamping2D(HCollisionObject2D object) { return 0.0f; }
    float GetLinearDamping3D(HCollisionObject3D object) { return 0.0f; }
    float GetAngularDamping2D(HCollisionObject2D object) { return 0.0f; }
    float GetAngularDamping3D(HCollisionObject3D object) { return 0.0f; }
    void SetLinearDamping2D(HCollisionObject2D object, float damping) {}
    void SetLinearDamping3D(HCollisionObject3D object, float damping) {}
    void SetAngularDamping2D(HCollisionObject2D object, float damping) {}
    void SetAngularDamping3D(HCollisionObject3D object, float damping) {}
    bool IsBullet2D(HCollisionObject2D object) { return false; }
    void SetBullet2D(HCollisionObject2D object, bool value) {}
    void FlipH2D(HWorld2D world, HCollisionObject2D object) {}
    void FlipV2D(HWorld2D world, HCollisionObject2D object) {}
    // Group 0 has no bit set, so it matches no mask. Calling SetGroup2D with 4 does not change
    // this answer.
    uint16_t GetGroup2D(HWorld2D world, HCollisionObject2D object) { return 0; }
    uint16_t GetGroup3D(HCollisionObject3D object) { return 0; }
    void SetGroup2D(HWorld2D world, HCollisionObject2D object, uint16_t group) {}
    void SetGroup3D(HWorld3D world, HCollisionObject3D object, uint16_t group) {}
    bool GetMaskBit2D(HWorld2D world, HCollisionObject2D object, uint16_t group) { return false; }
    bool GetMaskBit3D(HCollisionObject3D object, uint16_t group) { return false; }
    void SetMaskBit2D(HWorld2D world, HCollisionObject2D object, uint16_t group, bool value) {}
    void SetMaskBit3D(HWorld3D world, HCollisionObject3D object, uint16_t group, bool value) {}
    // False reports that the mass was not changed, so callers should not go on as if the new mass
    // applied.
    bool UpdateMass2D(HWorld2D world, HCollisionObject2D object, float mass) { return false; }
    // The count is the one output written, so it must point to valid storage. With *count at 0 the
    // caller must not read responses, which is left as it was.
    void RayCast2D(HWorld2D world, const RayCastRequest& request, RayCastResponse* responses, uint32_t capacity, uint32_t* count)
    { *count = 0; }
    void RayCast3D(HWorld3D world, const RayCastRequest& request, RayCastResponse* responses, uint32_t capacity, uint32_t* count)
    { *count = 0; }
    bool RequestRayCast2D(HWorld2D world, const RayCastRequest& request) { return true; }
    bool RequestRayCast3D(HWorld3D world, const RayCastRequest& request) { return true; }
    // The handle is the constant 1 so that a test against null sees a created joint. It is not an
    // address and must not be dereferenced. Two joints get the same value, so handles can't serve
    // as unique keys here.
    HJoint CreateJoint2D(HWorld2D world, HCollisionObject2D a, const dmVMath::Point3& position_a, HCollisionObject2D b, const dmVMath::Point3& position_b, JointType type, const ConnectJointParams& params)
    { return (HJoint)1; }
    void DeleteJoint2D(HWorld2D world, HJoint joint) {}
    // Returns true with params untouched. A caller that passes a freshly built ConnectJointParams
    // therefore reads back the constructor's defaults.
    bool GetJointParams2D(HWorld2D world, HJoint joint, JointType type, ConnectJointParams& params) { return true; }
    bool SetJointParams2D(HWorld2D world, HJoint joint, JointType type, const ConnectJointParams& params) { return true; }
    // Force is not written despite the true result, so it keeps the caller's initial value.
    bool GetJointReactionForce2D(HWorld2D world, HJoint joint, dmVMath::Vector3& force, float inv_dt) { return true; }
    bool GetJointReactionTorque2D(HWorld2D world, HJoint joint, float& torque, float inv_dt) { return true; }
}
