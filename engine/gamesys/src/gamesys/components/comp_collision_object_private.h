/*
 * Holds the records that the collision-object component and its physics back ends share, and the
 * table of operations that separates them. A CollisionWorld ties one table to one back-end world
 * and its list of components, and a CollisionComponent ties a body to its resource, flags, joints
 * and shapes. A joint is kept as two linked records, one on the component that created it and one
 * on the component at the other end, so it can be reached from both.
 */
#ifndef DM_GAMESYS_COMP_COLLISION_OBJECT_PRIVATE_H
#define DM_GAMESYS_COMP_COLLISION_OBJECT_PRIVATE_H

// The records of the collision-object component, shared with its adapter.

#include "dlib/array.h"
#include "gamesys/components/comp_collision_object.h"
#include "gamesys/gamesys.h"
#include "gamesys/physics_ddf.h"
#include "gamesys/resources/res_collision_object.h"

namespace dmGameSystem
{
    // The message structs have a fourth field that the math types do not supply here, so it is set
    // to 0.
    inline dmMath::Point3 ToDDF(const dmVMath::Point3& p) { return {p.getX(), p.getY(), p.getZ(), 0.0f}; }
    inline dmMath::Vector3 ToDDF(const dmVMath::Vector3& v) { return {v.getX(), v.getY(), v.getZ(), 0.0f}; }
    // The fourth field is dropped, so converting to a message struct and back keeps x, y and z.
    inline dmVMath::Point3 FromDDF(const dmMath::Point3& p) { return dmVMath::Point3(p.m_X, p.m_Y, p.m_Z); }
    inline dmVMath::Vector3 FromDDF(const dmMath::Vector3& v) { return dmVMath::Vector3(v.m_X, v.m_Y, v.m_Z); }

    struct JointEndPoint;

    // One joint in the list of the component that created it. The id is unique within that list
    // only.
    struct JointEntry
    {
        HashValue64        m_Id;
        // Kept because reading or setting the parameters later needs the type, and callers pass
        // only the id.
        dmPhysics::JointType m_Type;
        dmPhysics::HJoint  m_Joint;     // 0 once the other body is gone
        // Tells whose list holds m_EndPoint, and is to be followed only while the joint still
        // exists.
        CollisionComponent* m_Other;
        JointEndPoint*     m_EndPoint;  // on the other component, 0 once it is gone
        JointEntry*        m_Next;
    };

    // The mark a joint leaves on the component it was attached to. It lets that component find
    // joints it does not own, and goes away together with the joint.
    struct JointEndPoint
    {
        // The component whose m_Joints list contains m_Joint.
        CollisionComponent* m_Owner;
        JointEntry*         m_Joint;
        JointEndPoint*      m_Next;
    };

    // The world-level operations of one back end (slots may be empty).
    struct PhysicsAdapterFunctionTable
    {
        // The tables are filled by position. A slot added at the end is null in a table that was
        // not extended, while one added in the middle shifts the entries behind it.
        bool (*m_IsEnabled)(CollisionWorld*, CollisionComponent*);
        void (*m_WakeupCollision)(CollisionWorld*, CollisionComponent*);
        // The last two arguments are the capacity of the response array and the place for the
        // number of hits.
        void (*m_RayCast)(CollisionWorld*, const dmPhysics::RayCastRequest&, dmPhysics::RayCastResponse*, uint32_t, uint32_t*);
        void (*m_SetGravity)(CollisionWorld*, const dmVMath::Vector3&);
        dmVMath::Vector3 (*m_GetGravity)(CollisionWorld*);
        void (*m_SetCollisionFlipH)(CollisionWorld*, CollisionComponent*, bool);
        void (*m_SetCollisionFlipV)(CollisionWorld*, CollisionComponent*, bool);
        HashValue64 (*m_GetCollisionGroup)(CollisionWorld*, CollisionComponent*);
        bool (*m_SetCollisionGroup)(CollisionWorld*, CollisionComponent*, HashValue64);
        bool (*m_GetCollisionMaskBit)(CollisionWorld*, CollisionComponent*, HashValue64, bool*);
        bool (*m_SetCollisionMaskBit)(CollisionWorld*, CollisionComponent*, HashValue64, bool);
        void (*m_UpdateMass)(CollisionWorld*, CollisionComponent*, float);
        bool (*m_GetShapeIndex)(CollisionWorld*, CollisionComponent*, HashValue64, uint32_t*);
        bool (*m_GetShape)(CollisionWorld*, CollisionComponent*, uint32_t, ShapeInfo*);
        bool (*m_SetShape)(CollisionWorld*, CollisionComponent*, uint32_t, const ShapeInfo*);
        uint32_t (*m_GetPhysicsEngineType)(CollisionWorld*);
        JointResult (*m_CreateJoint)(CollisionWorld*, CollisionComponent*, HashValue64, const dmVMath::Point3&, CollisionComponent*,
                                     const dmVMath::Point3&, dmPhysics::JointType, const dmPhysics::ConnectJointParams&);
        JointResult (*m_DestroyJoint)(CollisionWorld*, CollisionComponent*, HashValue64);
        JointResult (*m_GetJointParams)(CollisionWorld*, CollisionComponent*, HashValue64, dmPhysics::JointType*,
                                        dmPhysics::ConnectJointParams*);
        JointResult (*m_GetJointType)(CollisionWorld*, CollisionComponent*, HashValue64, dmPhysics::JointType*);
        JointResult (*m_SetJointParams)(CollisionWorld*, CollisionComponent*, HashValue64, const dmPhysics::ConnectJointParams&);
        JointResult (*m_GetJointReactionForce)(CollisionWorld*, CollisionComponent*, HashValue64, dmVMath::Vector3*);
        JointResult (*m_GetJointReactionTorque)(CollisionWorld*, CollisionComponent*, HashValue64, float*);
    };

    const PhysicsAdapterFunctionTable* GetPhysicsAdapter2D();
    const PhysicsAdapterFunctionTable* GetPhysicsAdapter3D();

    // One bit per group fits the 16 bits of m_Mask and of the group values the adapter passes on,
    // so a larger count would need wider types there too.
    static const uint32_t COLLISION_GROUP_COUNT = 16;

    // Single bits, combined in m_Flags: added and enabled together give 3.
    enum CollisionComponentFlags : uint8_t
    {
        COMPONENT_FLAG_ADDED     = 1 << 0,
        COMPONENT_FLAG_ENABLED   = 1 << 1,
        COMPONENT_FLAG_COLLISION = 1 << 2,
        COMPONENT_FLAG_CONTACT   = 1 << 3,
        COMPONENT_FLAG_TRIGGER   = 1 << 4,
    };

    struct CollisionWorld
    {
        // Must match the kind of world behind m_World, since the table's functions use that
        // untyped pointer without checking it.
        const PhysicsAdapterFunctionTable* m_Adapter;
        PhysicsContext*                    m_Context;
        dmScript::LuaCallbackInfo*         m_Listener;
        HashValue64                        m_Groups[COLLISION_GROUP_COUNT];
        dmArray<uint8_t>                   m_EventData;    // payloads, each 16-byte aligned
        // An offset stays right when m_EventData grows and moves, which a pointer would not. Kind
        // 2 at offset 48 is stored as 2 * 4294967296 + 48; the low 32 bits give back the offset.
        dmArray<uint64_t>                  m_EventEntries; // kind << 32 | payload offset
        // This and the next flag are one-bit fields, so they hold 0 or 1 and their address cannot
        // be taken.
        uint8_t                            m_Batched : 1;
        uint8_t                            m_Stepping : 1;
        void*                              m_World;        // the back end's
        // The joint reaction calls divide by this value.
        float                              m_LastDT;       // 2D, for joint reactions
        uint8_t                            m_ComponentTypeIndex;
        uint32_t                           m_CollisionCount; // this step
        uint32_t                           m_ContactCount;
        uint32_t                           m_TransformWrites;
        dmGameObject::HCollection          m_Collection;
        dmArray<CollisionComponent*>       m_Components;
    };

    struct CollisionComponent
    {
        CollisionObjectResource* m_Resource;
        dmGameObject::HInstance  m_Instance;
        uint16_t                 m_Mask;
        uint16_t                 m_ComponentIndex;
        uint8_t                  m_Flags;
        uint8_t                  m_Flip; // bit 0 horizontal, bit 1 vertical
        // The body handle, 2D or 3D according to the world's adapter; nothing in the pointer
        // itself tells which.
        void*                    m_Object;
        // Joints this component created. Those that others attached to it are in m_JointEndPoints
        // instead.
        JointEntry*              m_Joints;
        JointEndPoint*           m_JointEndPoints;
        // The array belongs to the component, and null also means that shapes are to be read from
        // the body.
        void**                   m_OwnedShapes;     // 3D: the body's shapes once one was changed, else 0
        // Equals the resource's shape count while the array exists, and 0 after FreeOwnedShapes.
        uint32_t                 m_OwnedShapeCount;
    };

    // 3D: forgets the owned shapes (their body deletes them).
    void FreeOwnedShapes(CollisionComponent* component);

    // 2D tile-map objects: the cells' hulls and filters and the layers'
    // visibility on the component's body; the two grid messages.
    void SetupTileGrid(CollisionWorld* world, CollisionComponent* component);
    dmGameObject::UpdateResult OnSetGridShapeHull(CollisionWorld* world, CollisionComponent* component,
                                                  const dmPhysicsDDF::SetGridShapeHull* ddf);
    dmGameObject::UpdateResult OnEnableGridShapeLayer(CollisionComponent* component, const dmPhysicsDDF::EnableGridShapeLayer* ddf);

    // Event batch kinds.
    enum PhysicsEventKind : uint32_t
    {
        // The values are fixed because they are stored in the upper half of m_EventEntries.
        EVENT_COLLISION     = 0,
        EVENT_CONTACT_POINT = 1,
        EVENT_TRIGGER       = 2,
        EVENT_RAY_CAST_HIT  = 3,
        EVENT_RAY_CAST_MISS = 4,
    };
}

#endif
