/*
 * Declares free functions over opaque handles, with plain structs carrying parameters in and
 * results out. A context comes first; worlds and shapes are made from it, bodies from a world and
 * a list of shapes, and joints from two bodies of a world. Teardown runs the other way, because
 * deleting a body still takes its world and deleting a world still takes its context. Callbacks
 * are not registered once but handed over with each step, which uses them to report collisions,
 * contacts, triggers and the answers to queued ray casts. The 2D and 3D calls form two parallel
 * families, and a handle from one must not be passed to the other.
 */
#ifndef DM_PHYSICS_H
#define DM_PHYSICS_H

// The physics back end as the collision resources and components use it:
// contexts, worlds, shapes, bodies, stepping with event callbacks, ray
// casts and 2D joints. This library is the null back end: no context, no
// world and no shape is ever made; a real engine may replace it behind the
// same calls.

#include <stdint.h>

#include "dlib/message.h"
#include "dlib/transform.h"
#include "dlib/vmath.h"

namespace dmPhysics
{
    // The socket that receives ray-cast requests.
    extern const char* const PHYSICS_SOCKET_NAME;

    // All of these handles are the same type to the compiler. Passing a world where a shape is
    // expected, or a 3D handle to a 2D call, compiles without a warning, and functions cannot be
    // overloaded on them. The 2D and 3D suffixes and the parameter names are the only guard.
    typedef void* HContext2D;
    typedef void* HContext3D;
    typedef void* HWorld2D;
    typedef void* HWorld3D;
    typedef void* HCollisionShape2D;
    typedef void* HCollisionShape3D;
    typedef void* HCollisionObject2D;
    typedef void* HCollisionObject3D;
    typedef void* HHullSet2D;
    typedef void* HJoint;

    // A hull of a hull set: its points in the set's point list.
    struct HullDesc
    {
        // The first point of the hull, followed by m_Count - 1 more: index 4 with count 3 covers
        // points 4, 5 and 6. Both fields are 16 bits wide, which bounds how far into the list a
        // hull can start.
        uint16_t m_Index;
        uint16_t m_Count;
    };

    // How a grid cell shows its hull.
    struct HullFlags
    {
        // Clears the flags, so a default HullFlags shows the hull as it is stored. Each flag is
        // one bit wide and keeps only the lowest bit of an integer assigned to it: assigning 2
        // stores 0.
        HullFlags() : m_FlipHorizontal(0), m_FlipVertical(0), m_Rotate90(0) {}

        uint16_t m_FlipHorizontal : 1;
        uint16_t m_FlipVertical : 1;
        uint16_t m_Rotate90 : 1;
    };

    // Serves both NewContext2D and NewContext3D, which is why the ray-cast limit appears once for
    // each. The constructor fills in defaults, so a caller sets only what it wants to differ.
    struct NewContextParams
    {
        NewContextParams();

        float    m_Gravity[3];
        uint32_t m_WorldCount;
        float    m_Scale;
        float    m_ContactImpulseLimit;
        float    m_TriggerEnterLimit;
        float    m_VelocityThreshold;
        uint32_t m_RayCastLimit2D;
        uint32_t m_RayCastLimit3D;
        uint32_t m_TriggerOverlapCapacity;
        uint8_t  m_AllowDynamicTransforms : 1;
    };

    typedef void (*GetWorldTransformCallback)(void* user_data, dmTransform::Transform& world_transform);
    // Only position and rotation come back through this callback, so a step has no way to report a
    // changed scale.
    typedef void (*SetWorldTransformCallback)(void* user_data, const dmVMath::Point3& position, const dmVMath::Quat& rotation);

    struct NewWorldParams
    {
        NewWorldParams();

        dmVMath::Point3           m_WorldMin;
        dmVMath::Point3           m_WorldMax;
        GetWorldTransformCallback m_GetWorldTransformCallback;
        SetWorldTransformCallback m_SetWorldTransformCallback;
        uint32_t                  m_MaxCollisionObjectsCount;
    };

    // The values are spelled out and the underlying type is fixed at 32 bits, so a number
    // converted to this enum keeps its meaning. Add new types at the end; reordering would
    // silently change existing numbers.
    enum CollisionObjectType : uint32_t
    {
        COLLISION_OBJECT_TYPE_DYNAMIC   = 0,
        COLLISION_OBJECT_TYPE_KINEMATIC = 1,
        COLLISION_OBJECT_TYPE_STATIC    = 2,
        COLLISION_OBJECT_TYPE_TRIGGER   = 3,
    };

    // Holds what belongs to the body as a whole. Shapes and their offsets are passed separately to
    // NewCollisionObject2D and NewCollisionObject3D.
    struct CollisionObjectData
    {
        CollisionObjectData();

        void*               m_UserData;
        CollisionObjectType m_Type;
        float               m_Mass;
        float               m_Friction;
        float               m_Restitution;
        float               m_LinearDamping;
        float               m_AngularDamping;
        // The body's own group, while m_Mask is the set of groups it accepts. With one bit per
        // group, 16 bits leave room for at most 16 groups.
        uint16_t            m_Group;
        uint16_t            m_Mask;
        uint8_t             m_LockedRotation : 1;
        uint8_t             m_Bullet : 1;
        uint8_t             m_Enabled : 1;
    };

    // The two sides are described by matching A and B fields. To look at the contact from B's
    // side, swap every such pair and also negate the normal: (0, 1, 0) becomes (0, -1, 0).
    struct ContactPoint
    {
        dmVMath::Point3  m_PositionA;
        dmVMath::Point3  m_PositionB;
        dmVMath::Vector3 m_Normal; // from A to B
        dmVMath::Vector3 m_RelativeVelocity;
        void*            m_UserDataA;
        void*            m_UserDataB;
        float            m_Distance;
        float            m_AppliedImpulse;
        float            m_MassA;
        float            m_MassB;
        uint16_t         m_GroupA;
        uint16_t         m_GroupB;
    };

    struct TriggerEnter
    {
        void*    m_UserDataA;
        void*    m_UserDataB;
        uint16_t m_GroupA;
        uint16_t m_GroupB;
    };
    // An alias, not a type of its own. TriggerEnteredCallback and TriggerExitedCallback are
    // therefore the same function pointer type, and swapping the two in a StepWorldContext goes
    // unnoticed by the compiler.
    typedef TriggerEnter TriggerExit;

    struct RayCastRequest
    {
        RayCastRequest();

        dmVMath::Point3 m_From;
        dmVMath::Point3 m_To;
        // Despite its name this is a 32-bit id, not a pointer like m_UserData. The field is
        // unsigned, so -1 is stored as 4294967295; a test for a negative value would never
        // succeed.
        uint32_t        m_IgnoredUserData; // user id; -1 for none
        void*           m_UserData;
        uint16_t        m_Mask;
        // The field could hold far more than 255, so keeping to the range is up to the caller.
        uint32_t        m_UserId;          // the request id, 0-255
    };

    // Unlike the request, this has no constructor, so the plain numbers and m_Hit are undefined
    // until something writes them. Check m_Hit before using the other fields, which describe the
    // hit.
    struct RayCastResponse
    {
        float            m_Fraction;
        dmVMath::Point3  m_Position;
        dmVMath::Vector3 m_Normal;
        void*            m_CollisionObjectUserData;
        uint16_t         m_CollisionObjectGroup;
        uint8_t          m_Hit : 1;
    };

    // Whether the back end should report further pairs this step.
    typedef bool (*CollisionCallback)(void* user_data_a, uint16_t group_a, void* user_data_b, uint16_t group_b, void* user_data);
    typedef bool (*ContactPointCallback)(const ContactPoint& contact_point, void* user_data);
    typedef void (*TriggerEnteredCallback)(const TriggerEnter& trigger, void* user_data);
    typedef void (*TriggerExitedCallback)(const TriggerExit& trigger, void* user_data);
    typedef void (*RayCastCallback)(const RayCastResponse& response, const RayCastRequest& request, void* user_data);

    // There is no constructor, so a caller must set every field or zero the struct first;
    // otherwise the callback pointers hold garbage. Each callback has its own user data pointer
    // next to it, which lets different receivers listen to the same step.
    struct StepWorldContext
    {
        float                  m_DT;
        bool                   m_FixedTimeStep;
        uint32_t               m_MaxFixedTimeSteps;
        CollisionCallback      m_CollisionCallback;
        void*                  m_CollisionUserData;
        ContactPointCallback   m_ContactPointCallback;
        void*                  m_ContactPointUserData;
        TriggerEnteredCallback m_TriggerEnteredCallback;
        void*                  m_TriggerEnteredUserData;
        TriggerExitedCallback  m_TriggerExitedCallback;
        void*                  m_TriggerExitedUserData;
        RayCastCallback        m_RayCastCallback;
        void*                  m_RayCastUserData;
    };

    enum JointType : uint32_t
    {
        JOINT_TYPE_SPRING = 0,
        JOINT_TYPE_FIXED  = 1,
        JOINT_TYPE_HINGE  = 2,
        JOINT_TYPE_SLIDER = 3,
        JOINT_TYPE_WELD   = 4,
        JOINT_TYPE_WHEEL  = 5,
        // Not a joint type but the number of them, usable as an array size or an upper bound: a
        // valid type is below 6. New types go before it, and it has to grow with them.
        JOINT_TYPE_COUNT  = 6,
    };

    // The parameters of every joint type; each type reads its own.
    struct ConnectJointParams
    {
        // Sets defaults for all fields, including those the chosen joint type never reads. The
        // struct is flat rather than a union, so filling in a field of another type does not
        // overwrite anything.
        ConnectJointParams();

        bool  m_CollideConnected;
        float m_Length;
        float m_Frequency;
        float m_DampingRatio;
        float m_ReferenceAngle;
        float m_LowerLimit;
        float m_UpperLimit;
        float m_MaxMotorTorque;
        float m_MotorSpeed;
        bool  m_EnableLimit;
        bool  m_EnableMotor;
        float m_MaxLength;        // fixed
        float m_LocalAxisA[3];    // slider, wheel
        float m_MaxMotorForce;    // slider
        // Read back only: the joint's current state.
        float m_JointAngle;       // hinge
        float m_JointTranslation; // slider, wheel
        float m_JointSpeed;       // hinge, slider, wheel
    };

    // Contexts.
    HContext2D NewContext2D(const NewContextParams& params);
    HContext3D NewContext3D(const NewContextParams& params);
    void DeleteContext2D(HContext2D context);
    void DeleteContext3D(HContext3D context);
    dmMessage::HSocket GetSocket2D(HContext2D context);
    dmMessage::HSocket GetSocket3D(HContext3D context);

    // Worlds.
    HWorld2D NewWorld2D(HContext2D context, const NewWorldParams& params);
    HWorld3D NewWorld3D(HContext3D context, const NewWorldParams& params);
    void DeleteWorld2D(HContext2D context, HWorld2D world);
    void DeleteWorld3D(HContext3D context, HWorld3D world);
    // The context is passed anew for each step, so callbacks and their user data can differ from
    // one step to the next.
    void StepWorld2D(HWorld2D world, const StepWorldContext& context);
    void StepWorld3D(HWorld3D world, const StepWorldContext& context);
    void SetDrawDebug2D(HWorld2D world, bool draw_debug);
    void SetDrawDebug3D(HWorld3D world, bool draw_debug);
    void SetGravity2D(HWorld2D world, const dmVMath::Vector3& gravity);
    void SetGravity3D(HWorld3D world, const dmVMath::Vector3& gravity);
    dmVMath::Vector3 GetGravity2D(HWorld2D world);
    dmVMath::Vector3 GetGravity3D(HWorld3D world);
    bool IsWorldLocked(HWorld2D world);

    // Shapes.
    HCollisionShape2D NewCircleShape2D(HContext2D context, float radius);
    HCollisionShape2D NewBoxShape2D(HContext2D context, const dmVMath::Vector3& half_extents);
    HCollisionShape2D NewPolygonShape2D(HContext2D context, const float* vertices, uint32_t vertex_count);
    HCollisionShape3D NewSphereShape3D(HContext3D context, float radius);
    HCollisionShape3D NewBoxShape3D(HContext3D context, const dmVMath::Vector3& half_extents);
    // GetCollisionShapeCapsuleRadiusHeight3D reads back half the height of the cylinder part, so
    // its result cannot be passed in here unchanged.
    HCollisionShape3D NewCapsuleShape3D(HContext3D context, float radius, float height);
    HCollisionShape3D NewConvexHullShape3D(HContext3D context, const float* vertices, uint32_t vertex_count);
    // The count is of triangles, three indices each: a box of 12 triangles needs 36 indices. The
    // type is given here separately from CollisionObjectData::m_Type, so the caller has to keep
    // the two in agreement.
    HCollisionShape3D NewTriangleMeshShape3D(HContext3D context, const float* vertices, uint32_t vertex_count,
                                             const uint32_t* indices, uint32_t triangle_count, CollisionObjectType type);
    void DeleteCollisionShape2D(HCollisionShape2D shape);
    void DeleteCollisionShape3D(HCollisionShape3D shape);
    // Takes no body, only the context, so it is not limited to a single user of the old shape. To
    // change one 3D body alone, use ReplaceCollisionShapeAtIndex3D.
    void ReplaceShape2D(HContext2D context, HCollisionShape2D old_shape, HCollisionShape2D new_shape);
    void ReplaceShape3D(HContext3D context, HCollisionShape3D old_shape, HCollisionShape3D new_shape);
    HCollisionShape2D GetCollisionShape2D(HWorld2D world, HCollisionObject2D object, uint32_t index);
    void GetCollisionShapeRadius2D(HWorld2D world, HCollisionShape2D shape, float* radius);
    void GetCollisionShapeBoxDimensions2D(HWorld2D world, HCollisionShape2D shape, const dmVMath::Quat& rotation, float& x, float& y);
    void SetCollisionShapeRadius2D(HWorld2D world, HCollisionShape2D shape, float radius);
    void SetCollisionShapeBoxDimensions2D(HWorld2D world, HCollisionShape2D shape, const dmVMath::Quat& rotation, float w, float h);
    void SynchronizeObject2D(HWorld2D world, HCollisionObject2D object);
    // Fetches a single shape, while GetCollisionShapes3D fetches several. The number returned by
    // that call can exceed the capacity: for a body with 5 shapes and a capacity of 3 it writes 3
    // and returns 5, so a loop over the array must stop at the smaller of the two.
    HCollisionShape3D GetCollisionShape3D(HCollisionObject3D object, uint32_t index);
    // Writes up to 'capacity' of the body's shapes; returns how many it has.
    uint32_t GetCollisionShapes3D(HCollisionObject3D object, HCollisionShape3D* out_shapes, uint32_t capacity);
    void GetCollisionShapeRadius3D(HCollisionShape3D shape, float* radius);
    // Writes one float per axis, so the caller must provide room for three. A box measuring 2 by 4
    // by 6 gives 1, 2 and 3.
    void GetCollisionShapeHalfBoxExtents3D(HCollisionShape3D shape, float* half_extents);
    // The radius and half the height of the cylinder part.
    void GetCollisionShapeCapsuleRadiusHeight3D(HCollisionShape3D shape, float* radius, float* half_height);
    // Changes the shape itself, and a shape can be shared by several bodies. To resize it for one
    // body, call MakeCollisionShapeOwned3D first and pass the shape it writes to out_shape.
    void SetCollisionShapeRadius3D(HCollisionShape3D shape, float radius);
    // The body takes over 'shape' in place of its shape at 'index'.
    bool ReplaceCollisionShapeAtIndex3D(HCollisionObject3D object, uint32_t index, HCollisionShape3D shape);
    // Gives the body its own copy of the shape at 'index' (written to
    // out_shape), so that changing it leaves other bodies alone.
    bool MakeCollisionShapeOwned3D(HCollisionObject3D object, uint32_t index, HCollisionShape3D* out_shape);
    // The shape setters receive neither a world nor a body; this call names both, so it belongs
    // after a change to one of the body's shapes.
    void RefreshCollisionShape3D(HWorld3D world, HCollisionObject3D object);

    // 2D tile grids: a hull set holds the hulls of a tile source (points in
    // tile units, centred); a grid shape is one layer of cells, each cell
    // showing a hull of the set or none.
    HHullSet2D NewHullSet2D(HContext2D context, const float* vertices, uint32_t vertex_count, const HullDesc* hulls,
                            uint32_t hull_count);
    // Delete the grid shapes made from the set first, because their cells refer to its hulls by
    // index.
    void DeleteHullSet2D(HHullSet2D hull_set);
    // Mind the argument order: cells are given as width then height, but the grid as rows then
    // columns. A map 20 cells wide and 10 high with 16 by 16 cells is 16, 16, 10, 20. All four are
    // plain integers, so a swapped pair still compiles.
    HCollisionShape2D NewGridShape2D(HContext2D context, HHullSet2D hull_set, const dmVMath::Point3& position, uint32_t cell_width,
                                     uint32_t cell_height, uint32_t row_count, uint32_t column_count);
    // The hull a cell shows; false when the cell or hull lies outside the grid.
    bool SetGridShapeHull(HCollisionObject2D object, uint32_t shape_index, uint32_t row, uint32_t column, uint32_t hull,
                          HullFlags flags);
    // The grid calls address a layer through its body: shape_index picks the grid shape among the
    // body's shapes, so a body with several layers is changed one layer at a time.
    void SetGridShapeEnable(HCollisionObject2D object, uint32_t shape_index, uint32_t enable);
    void ClearGridShapeHulls(HCollisionObject2D object);
    void CreateGridCellShape(HCollisionObject2D object, uint32_t shape_index, uint32_t child);
    // Sets group and mask for one child of a grid shape, so cells of the same body can collide
    // differently. SetGroup2D takes no shape or child and addresses the body as a whole.
    void SetCollisionObjectFilter(HCollisionObject2D object, uint32_t shape_index, uint32_t child, uint16_t group, uint16_t mask);

    // Bodies.
    HCollisionObject2D NewCollisionObject2D(HWorld2D world, const CollisionObjectData& data, HCollisionShape2D* shapes,
                                            dmVMath::Vector3* translations, dmVMath::Quat* rotations, uint32_t shape_count);
    // The three arrays run in parallel and share shape_count: entry i of translations and
    // rotations places shapes[i] relative to the body. A shorter array would be read past its end.
    HCollisionObject3D NewCollisionObject3D(HWorld3D world, const CollisionObjectData& data, HCollisionShape3D* shapes,
                                            dmVMath::Vector3* translations, dmVMath::Quat* rotations, uint32_t shape_count);
    // Shapes passed in at creation have delete calls of their own. In 3D, a shape that the body
    // took over or had copied for it is the body's instead.
    void DeleteCollisionObject2D(HWorld2D world, HCollisionObject2D object);
    void DeleteCollisionObject3D(HWorld3D world, HCollisionObject3D object);
    void SetEnabled2D(HWorld2D world, HCollisionObject2D object, bool enabled);
    void SetEnabled3D(HWorld3D world, HCollisionObject3D object, bool enabled);
    bool IsEnabled2D(HCollisionObject2D object);
    bool IsEnabled3D(HCollisionObject3D object);
    void Wakeup2D(HCollisionObject2D object);
    void Wakeup3D(HCollisionObject3D object);
    // The position matters as well as the force: a push that does not pass through the centre of
    // mass also turns the body.
    void ApplyForce2D(HContext2D context, HCollisionObject2D object, const dmVMath::Vector3& force, const dmVMath::Point3& position);
    void ApplyForce3D(HContext3D context, HCollisionObject3D object, const dmVMath::Vector3& force, const dmVMath::Point3& position);
    dmVMath::Vector3 GetLinearVelocity2D(HContext2D context, HCollisionObject2D object);
    dmVMath::Vector3 GetLinearVelocity3D(HContext3D context, HCollisionObject3D object);
    // Returned as a vector to match the 3D call, but a body in the plane can only turn about z.
    dmVMath::Vector3 GetAngularVelocity2D(HContext2D context, HCollisionObject2D object);
    dmVMath::Vector3 GetAngularVelocity3D(HContext3D context, HCollisionObject3D object);
    void SetLinearVelocity2D(HContext2D context, HCollisionObject2D object, const dmVMath::Vector3& velocity);
    void SetLinearVelocity3D(HContext3D context, HCollisionObject3D object, const dmVMath::Vector3& velocity);
    void SetAngularVelocity2D(HContext2D context, HCollisionObject2D object, const dmVMath::Vector3& velocity);
    void SetAngularVelocity3D(HContext3D context, HCollisionObject3D object, const dmVMath::Vector3& velocity);
    float GetMass2D(HCollisionObject2D object);
    float GetMass3D(HCollisionObject3D object);
    float GetLinearDamping2D(HCollisionObject2D object);
    float GetLinearDamping3D(HCollisionObject3D object);
    float GetAngularDamping2D(HCollisionObject2D object);
    float GetAngularDamping3D(HCollisionObject3D object);
    void SetLinearDamping2D(HCollisionObject2D object, float damping);
    void SetLinearDamping3D(HCollisionObject3D object, float damping);
    void SetAngularDamping2D(HCollisionObject2D object, float damping);
    void SetAngularDamping3D(HCollisionObject3D object, float damping);
    bool IsBullet2D(HCollisionObject2D object);
    void SetBullet2D(HCollisionObject2D object, bool value);
    // There is no on or off argument, so a caller that needs a particular orientation has to
    // remember whether it has already flipped the body.
    void FlipH2D(HWorld2D world, HCollisionObject2D object);
    void FlipV2D(HWorld2D world, HCollisionObject2D object);
    uint16_t GetGroup2D(HWorld2D world, HCollisionObject2D object);
    uint16_t GetGroup3D(HCollisionObject3D object);
    void SetGroup2D(HWorld2D world, HCollisionObject2D object, uint16_t group);
    void SetGroup3D(HWorld3D world, HCollisionObject3D object, uint16_t group);
    bool GetMaskBit2D(HWorld2D world, HCollisionObject2D object, uint16_t group);
    bool GetMaskBit3D(HCollisionObject3D object, uint16_t group);
    // Changes a single group in the mask and leaves the others as they were. With one bit per
    // group, a mask of 5 holds groups 1 and 4; clearing group 4 leaves 1.
    void SetMaskBit2D(HWorld2D world, HCollisionObject2D object, uint16_t group, bool value);
    void SetMaskBit3D(HWorld3D world, HCollisionObject3D object, uint16_t group, bool value);
    // The only mass setter here, and it can refuse, so check the result before relying on the new
    // mass.
    bool UpdateMass2D(HWorld2D world, HCollisionObject2D object, float mass);

    // Queries.
    void RayCast2D(HWorld2D world, const RayCastRequest& request, RayCastResponse* responses, uint32_t capacity, uint32_t* count);
    // Answers at once, writing no more than capacity entries. Only the first *count of them hold
    // results.
    void RayCast3D(HWorld3D world, const RayCastRequest& request, RayCastResponse* responses, uint32_t capacity, uint32_t* count);
    // Queued for the next step; false when refused.
    bool RequestRayCast2D(HWorld2D world, const RayCastRequest& request);
    // The answer comes through m_RayCastCallback of the StepWorldContext, together with the
    // request, so m_UserId can match the two. After a false return there is no answer to wait for.
    bool RequestRayCast3D(HWorld3D world, const RayCastRequest& request);

    // 2D joints.
    HJoint CreateJoint2D(HWorld2D world, HCollisionObject2D a, const dmVMath::Point3& position_a, HCollisionObject2D b,
                         const dmVMath::Point3& position_b, JointType type, const ConnectJointParams& params);
    void DeleteJoint2D(HWorld2D world, HJoint joint);
    // The handle is a bare pointer and does not show what kind of joint it is, so pass the same
    // type the joint was created with. Use params only when the call returns true.
    bool GetJointParams2D(HWorld2D world, HJoint joint, JointType type, ConnectJointParams& params);
    // Takes a whole set of parameters. To change just m_MotorSpeed, read the current set with
    // GetJointParams2D, alter that field and pass it back; a fresh struct would reset the other
    // fields to their defaults.
    bool SetJointParams2D(HWorld2D world, HJoint joint, JointType type, const ConnectJointParams& params);
    // inv_dt is one over the step time, 60 for a step of 1/60 s. It turns the impulse of a step
    // into a force: 0.5 * 60 = 30. Passing the step time itself would give a result 3600 times too
    // small.
    bool GetJointReactionForce2D(HWorld2D world, HJoint joint, dmVMath::Vector3& force, float inv_dt);
    bool GetJointReactionTorque2D(HWorld2D world, HJoint joint, float& torque, float inv_dt);
}

#endif
