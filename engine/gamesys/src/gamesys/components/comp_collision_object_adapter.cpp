// Carries out the collision-object component's physics operations over two back ends and picks one
// at run time through a table of function pointers. Callers enter by the functions at the end,
// which look in the world's m_Adapter table and either call the slot or give a neutral result when
// it is empty. The chosen function then works on the component's body handle m_Object, with the
// resource supplying shape counts and types. Flip bits, joint records and the 3D shape list live
// on the component beside the body, so a change to one has to be matched in the other.
#define DLIB_LOG_DOMAIN "GAMESYS"

// The world services of the collision-object component over the 2D and
// the 3D back end. The 3D table has no flips, mass update or joints; a 3D
// shape change gives the body its own shape, kept in the component.

#include <assert.h>
#include <string.h>

#include "dlib/log.h"
#include "gamesys/components/comp_collision_object_private.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // Shared by both back ends: the embedded shape with that id.
    static bool GetShapeIndexShared(CollisionWorld*, CollisionComponent* component, HashValue64 shape_id, uint32_t* out_index)
    {
        const dmPhysicsDDF::CollisionShape& cs = component->m_Resource->m_DDF->m_EmbeddedCollisionShape;
        for (uint32_t i = 0; i < cs.m_Shapes.m_ArrayCount; ++i)
        {
            const dmPhysicsDDF::CollisionShape::Shape& s = cs.m_Shapes.m_Data[i];
            // A stored hash is used first; without one the name is hashed here, and a shape with
            // neither gets 0. Looking up id 0 can therefore match the first shape that has no id.
            const HashValue64 id = s.m_IdHash ? s.m_IdHash : (s.m_Id && s.m_Id[0] ? dmHashString64(s.m_Id) : 0);
            if (id == shape_id)
            {
                *out_index = i;
                // The first match ends the search, so of two shapes with the same id the one with
                // the lower index is found.
                return true;
            }
        }
        // The caller's index is left unwritten here, so it must test the result before using it.
        return false;
    }

    // The world argument has no use in this call; it is there because both back ends share one
    // slot signature.
    static bool IsEnabledBox2D(CollisionWorld*, CollisionComponent* c) { return dmPhysics::IsEnabled2D(c->m_Object); }
    static void WakeupCollisionBox2D(CollisionWorld*, CollisionComponent* c) { dmPhysics::Wakeup2D(c->m_Object); }
    static void RayCastBox2D(CollisionWorld* w, const dmPhysics::RayCastRequest& request, dmPhysics::RayCastResponse* responses,
                             uint32_t capacity, uint32_t* count)
    {
        dmPhysics::RayCast2D(w->m_World, request, responses, capacity, count);
    }
    static void SetGravityBox2D(CollisionWorld* w, const Vector3& g) { dmPhysics::SetGravity2D(w->m_World, g); }
    static Vector3 GetGravityBox2D(CollisionWorld* w) { return dmPhysics::GetGravity2D(w->m_World); }

    // The apply call takes no direction, so it may run only when the wanted state differs from the
    // one recorded in m_Flip. With m_Flip 1, asking for no flip on bit 1 calls apply and leaves 0;
    // asking again changes nothing. Calling apply on every request would turn the body back and
    // forth.
    static void SetFlip(CollisionWorld* w, CollisionComponent* c, bool flip, uint8_t bit, void (*apply)(dmPhysics::HWorld2D, dmPhysics::HCollisionObject2D))
    {
        if (((c->m_Flip & bit) != 0) != flip)
            apply(w->m_World, c->m_Object);
        // Only the given bit changes, which keeps the two directions independent: m_Flip 3 with
        // bit 2 cleared becomes 1.
        c->m_Flip = flip ? (c->m_Flip | bit) : (c->m_Flip & ~bit);
    }
    // The 1 here and the 2 below are masks, not bit positions, and must stay distinct because both
    // states share m_Flip.
    static void SetCollisionFlipHBox2D(CollisionWorld* w, CollisionComponent* c, bool flip) { SetFlip(w, c, flip, 1, dmPhysics::FlipH2D); }
    static void SetCollisionFlipVBox2D(CollisionWorld* w, CollisionComponent* c, bool flip) { SetFlip(w, c, flip, 2, dmPhysics::FlipV2D); }

    static HashValue64 GetCollisionGroupBox2D(CollisionWorld* w, CollisionComponent* c)
    {
        // The body knows its group only in bit form, so the answer is translated back to the name
        // hash that callers use.
        return GetLSBGroupHash(w, dmPhysics::GetGroup2D(w->m_World, c->m_Object));
    }
    static bool SetCollisionGroupBox2D(CollisionWorld* w, CollisionComponent* c, HashValue64 group)
    {
        const uint16_t bit = GetGroupBitIndex(w, group, true);
        // Zero means the group name gave no usable bit. Returning here leaves the body's present
        // group as it was.
        if (!bit)
            return false;
        dmPhysics::SetGroup2D(w->m_World, c->m_Object, bit);
        return true;
    }
    // The result says whether the group was resolved, and the mask bit itself comes back through
    // the pointer. That pointer is written only on success, so false must not be read as "bit is
    // off".
    static bool GetCollisionMaskBitBox2D(CollisionWorld* w, CollisionComponent* c, HashValue64 group, bool* out)
    {
        const uint16_t bit = GetGroupBitIndex(w, group, true);
        if (!bit)
            return false;
        *out = dmPhysics::GetMaskBit2D(w->m_World, c->m_Object, bit);
        return true;
    }
    static bool SetCollisionMaskBitBox2D(CollisionWorld* w, CollisionComponent* c, HashValue64 group, bool value)
    {
        const uint16_t bit = GetGroupBitIndex(w, group, true);
        if (!bit)
            return false;
        // Just this group's bit is passed on, and it goes to the body alone; the component's
        // m_Mask keeps its value.
        dmPhysics::SetMaskBit2D(w->m_World, c->m_Object, bit, value);
        return true;
    }
    static void UpdateMassBox2D(CollisionWorld* w, CollisionComponent* c, float mass)
    {
        // The slot returns nothing, so a refusal by the back end shows up only as this log line
        // and the caller carries on.
        if (!dmPhysics::UpdateMass2D(w->m_World, c->m_Object, mass))
            dmLogError("The Update Mass function can be used only for Dynamic objects with shape area > 0");
    }

    // Only spheres and boxes have sizes in 2D; other shape types give
    // false instead of failing.
    static bool GetShapeBox2D(CollisionWorld* w, CollisionComponent* c, uint32_t index, ShapeInfo* out)
    {
        const CollisionObjectResource* r = c->m_Resource;
        // The resource's shape count bounds the type and rotation arrays as well as the body's
        // shapes, so this test must come before any of them is indexed.
        if (index >= r->m_ShapeCount)
            return false;
        // The type is written before it is known whether sizes can be given, so a false result for
        // another shape type still tells the caller which type it is.
        out->m_Type = (ShapeType)r->m_ShapeTypes[index];
        dmPhysics::HCollisionShape2D shape = dmPhysics::GetCollisionShape2D(w->m_World, c->m_Object, index);
        if (out->m_Type == SHAPE_TYPE_SPHERE)
        {
            float radius = 0.0f;
            dmPhysics::GetCollisionShapeRadius2D(w->m_World, shape, &radius);
            // Callers see diameters while the back end keeps radii: a radius of 15 is reported as
            // 30, and SetShapeBox2D halves it again.
            out->m_Values[0] = radius * 2.0f;
            return true;
        }
        if (out->m_Type == SHAPE_TYPE_BOX)
        {
            out->m_Values[0] = 0.0f;
            out->m_Values[1] = 0.0f;
            // A flat box has no depth, so the third value is fixed at 1 and only the first two are
            // asked for below.
            out->m_Values[2] = 1.0f;
            dmPhysics::GetCollisionShapeBoxDimensions2D(w->m_World, shape, r->m_ShapeRotation[index], out->m_Values[0], out->m_Values[1]);
            return true;
        }
        return false;
    }

    // Takes full sizes and hands halves to the back end: a box of 40 by 20 goes down as 20 and 10,
    // a sphere of diameter 30 as radius 15. The third box value is ignored. The change is applied
    // to the shape handle the body already has, so no list of own shapes is needed as in 3D.
    static bool SetShapeBox2D(CollisionWorld* w, CollisionComponent* c, uint32_t index, const ShapeInfo* info)
    {
        const CollisionObjectResource* r = c->m_Resource;
        if (index >= r->m_ShapeCount)
            return false;
        dmPhysics::HCollisionShape2D shape = dmPhysics::GetCollisionShape2D(w->m_World, c->m_Object, index);
        if (info->m_Type == SHAPE_TYPE_BOX)
        {
            dmPhysics::SetCollisionShapeBoxDimensions2D(w->m_World, shape, r->m_ShapeRotation[index], info->m_Values[0] / 2.0f,
                                                        info->m_Values[1] / 2.0f);
            return true;
        }
        if (info->m_Type == SHAPE_TYPE_SPHERE)
        {
            dmPhysics::SetCollisionShapeRadius2D(w->m_World, shape, info->m_Values[0] / 2.0f);
            dmPhysics::SynchronizeObject2D(w->m_World, c->m_Object);
            return true;
        }
        return false;
    }

    static uint32_t GetPhysicsEngineTypeBox2D(CollisionWorld*) { return PHYSICS_TYPE_2D; }

    // Walks the joints this component created. CreateJointBox2D refuses an id that is already in
    // the list, so at most one entry can match; null means none does.
    static JointEntry* FindJoint(CollisionComponent* c, HashValue64 id)
    {
        for (JointEntry* j = c->m_Joints; j; j = j->m_Next)
        {
            if (j->m_Id == id)
                return j;
        }
        return 0;
    }

    // The connected joint of that id, or the failure result.
    static JointResult FindConnectedJoint(CollisionComponent* c, HashValue64 id, JointEntry** out)
    {
        *out = FindJoint(c, id);
        // The entry pointer has been stored by now, so on this path the caller holds null and must
        // not follow it.
        if (!*out)
            return JOINT_RESULT_ID_NOT_FOUND;
        // A record can outlast its joint: when the other body goes, the entry stays with m_Joint
        // 0. Its id remains taken until DestroyJointBox2D removes the record, which is why this
        // case has a result of its own.
        return (*out)->m_Joint ? JOINT_RESULT_OK : JOINT_RESULT_NOT_CONNECTED;
    }

    // Component a becomes the owner: the id is looked up in its list alone, so other components
    // may use the same id. Component b receives only an end point that leads back to the entry.
    static JointResult CreateJointBox2D(CollisionWorld* w, CollisionComponent* a, HashValue64 id, const Point3& pa, CollisionComponent* b,
                                        const Point3& pb, dmPhysics::JointType type, const dmPhysics::ConnectJointParams& params)
    {
        // Both refusals come before the first allocation, so a failed call leaves no half-linked
        // record behind.
        if (dmPhysics::IsWorldLocked(w->m_World))
            return JOINT_RESULT_PHYSICS_LOCKED;
        if (FindJoint(a, id))
            return JOINT_RESULT_ID_EXISTS;
        JointEntry* entry = new JointEntry;
        entry->m_Id = id;
        entry->m_Type = type;
        entry->m_Joint = dmPhysics::CreateJoint2D(w->m_World, a->m_Object, pa, b->m_Object, pb, type, params);
        entry->m_Other = b;
        // New entries go to the front of the list, which makes the newest joint the first one
        // found and needs no walk to the tail.
        entry->m_Next = a->m_Joints;
        a->m_Joints = entry;
        // Without this record nothing on b would show that a joint from another component is
        // attached to it.
        JointEndPoint* end = new JointEndPoint;
        end->m_Owner = a;
        end->m_Joint = entry;
        end->m_Next = b->m_JointEndPoints;
        b->m_JointEndPoints = end;
        // The entry remembers its end point so that destroying the joint can take that exact
        // record out of b's list.
        entry->m_EndPoint = end;
        return JOINT_RESULT_OK;
    }

    // Walks the addresses of the links rather than the nodes, so removing the first end point
    // needs no special case: the link is then the holder's own head pointer. An end point that is
    // not in the list is left alone and not deleted.
    static void UnlinkEndPoint(CollisionComponent* holder, JointEndPoint* end)
    {
        for (JointEndPoint** link = &holder->m_JointEndPoints; *link; link = &(*link)->m_Next)
        {
            if (*link == end)
            {
                *link = end->m_Next;
                delete end;
                return;
            }
        }
    }

    // Searches only the joints this component created. The component at the other end cannot
    // destroy a joint by id, since its list holds just an end point.
    static JointResult DestroyJointBox2D(CollisionWorld* w, CollisionComponent* c, HashValue64 id)
    {
        JointEntry** link = &c->m_Joints;
        // On leaving the loop, link is the address of the pointer to the entry, or of the null at
        // the tail. That allows unlinking below without keeping the previous node.
        while (*link && (*link)->m_Id != id)
            link = &(*link)->m_Next;
        JointEntry* entry = *link;
        if (!entry)
            return JOINT_RESULT_ID_NOT_FOUND;
        // An entry with m_Joint 0 has lost its other body, so neither the joint nor m_Other may be
        // used; just the record itself is removed.
        if (entry->m_Joint)
        {
            dmPhysics::DeleteJoint2D(w->m_World, entry->m_Joint);
            // The end point points at the entry, so it has to leave the other component's list
            // before the entry is deleted, or it would be left dangling.
            if (entry->m_EndPoint)
                UnlinkEndPoint(entry->m_Other, entry->m_EndPoint);
        }
        *link = entry->m_Next;
        delete entry;
        return JOINT_RESULT_OK;
    }

    static JointResult GetJointTypeBox2D(CollisionWorld*, CollisionComponent* c, HashValue64 id, dmPhysics::JointType* out_type)
    {
        JointEntry* entry;
        JointResult r = FindConnectedJoint(c, id, &entry);
        // The type comes from the record made at creation, without asking the back end. On failure
        // the caller's variable is not written.
        if (r == JOINT_RESULT_OK)
            *out_type = entry->m_Type;
        return r;
    }

    static JointResult GetJointParamsBox2D(CollisionWorld* w, CollisionComponent* c, HashValue64 id, dmPhysics::JointType* out_type,
                                           dmPhysics::ConnectJointParams* out_params)
    {
        JointEntry* entry;
        JointResult r = FindConnectedJoint(c, id, &entry);
        if (r != JOINT_RESULT_OK)
            return r;
        *out_type = entry->m_Type;
        // The type has been stored already, so it is set even when reading the parameters fails
        // with the unknown error.
        return dmPhysics::GetJointParams2D(w->m_World, entry->m_Joint, entry->m_Type, *out_params) ? JOINT_RESULT_OK
                                                                                                    : JOINT_RESULT_UNKNOWN_ERROR;
    }

    static JointResult SetJointParamsBox2D(CollisionWorld* w, CollisionComponent* c, HashValue64 id, const dmPhysics::ConnectJointParams& params)
    {
        JointEntry* entry;
        JointResult r = FindConnectedJoint(c, id, &entry);
        if (r != JOINT_RESULT_OK)
            return r;
        // The type recorded at creation goes along with the new values, so this call can tune a
        // joint but cannot turn it into another type.
        return dmPhysics::SetJointParams2D(w->m_World, entry->m_Joint, entry->m_Type, params) ? JOINT_RESULT_OK
                                                                                              : JOINT_RESULT_UNKNOWN_ERROR;
    }

    static JointResult GetJointReactionForceBox2D(CollisionWorld* w, CollisionComponent* c, HashValue64 id, Vector3* out)
    {
        JointEntry* entry;
        JointResult r = FindConnectedJoint(c, id, &entry);
        if (r != JOINT_RESULT_OK)
            return r;
        // Box2D works out a reaction from the last step's impulse and the inverse time step, so
        // the stored step length is inverted here: 0.02 seconds gives 50. m_LastDT must therefore
        // be non-zero.
        return dmPhysics::GetJointReactionForce2D(w->m_World, entry->m_Joint, *out, 1.0f / w->m_LastDT) ? JOINT_RESULT_OK
                                                                                                       : JOINT_RESULT_UNKNOWN_ERROR;
    }

    static JointResult GetJointReactionTorqueBox2D(CollisionWorld* w, CollisionComponent* c, HashValue64 id, float* out)
    {
        JointEntry* entry;
        JointResult r = FindConnectedJoint(c, id, &entry);
        if (r != JOINT_RESULT_OK)
            return r;
        // Uses the same inverse step as the force above, so both reactions describe the same
        // simulation step.
        return dmPhysics::GetJointReactionTorque2D(w->m_World, entry->m_Joint, *out, 1.0f / w->m_LastDT) ? JOINT_RESULT_OK
                                                                                                        : JOINT_RESULT_UNKNOWN_ERROR;
    }

    static bool IsEnabledBullet3D(CollisionWorld*, CollisionComponent* c) { return dmPhysics::IsEnabled3D(c->m_Object); }
    static void WakeupCollisionBullet3D(CollisionWorld*, CollisionComponent* c) { dmPhysics::Wakeup3D(c->m_Object); }
    static void RayCastBullet3D(CollisionWorld* w, const dmPhysics::RayCastRequest& request, dmPhysics::RayCastResponse* responses,
                                uint32_t capacity, uint32_t* count)
    {
        dmPhysics::RayCast3D(w->m_World, request, responses, capacity, count);
    }
    static void SetGravityBullet3D(CollisionWorld* w, const Vector3& g) { dmPhysics::SetGravity3D(w->m_World, g); }
    static Vector3 GetGravityBullet3D(CollisionWorld* w) { return dmPhysics::GetGravity3D(w->m_World); }
    static HashValue64 GetCollisionGroupBullet3D(CollisionWorld* w, CollisionComponent* c)
    {
        // Unlike the 2D call, the 3D one reads the group from the body alone; the world is needed
        // only for the translation to a name hash.
        return GetLSBGroupHash(w, dmPhysics::GetGroup3D(c->m_Object));
    }
    static bool SetCollisionGroupBullet3D(CollisionWorld* w, CollisionComponent* c, HashValue64 group)
    {
        const uint16_t bit = GetGroupBitIndex(w, group, true);
        // As in 2D, a zero bit is a failure and the body keeps its group.
        if (!bit)
            return false;
        dmPhysics::SetGroup3D(w->m_World, c->m_Object, bit);
        return true;
    }
    // Keeps the contract of the 2D version, with the pointer written only on true, so that callers
    // need not know which back end is in use.
    static bool GetCollisionMaskBitBullet3D(CollisionWorld* w, CollisionComponent* c, HashValue64 group, bool* out)
    {
        const uint16_t bit = GetGroupBitIndex(w, group, true);
        if (!bit)
            return false;
        *out = dmPhysics::GetMaskBit3D(c->m_Object, bit);
        return true;
    }
    static bool SetCollisionMaskBitBullet3D(CollisionWorld* w, CollisionComponent* c, HashValue64 group, bool value)
    {
        const uint16_t bit = GetGroupBitIndex(w, group, true);
        if (!bit)
            return false;
        dmPhysics::SetMaskBit3D(w->m_World, c->m_Object, bit, value);
        return true;
    }
    // Releases the pointer array only, not the shapes it lists. With the pointer back at 0,
    // ShapeBullet3D reads from the body again, and a second call does nothing because delete[]
    // accepts null.
    void FreeOwnedShapes(CollisionComponent* c)
    {
        delete[] c->m_OwnedShapes;
        c->m_OwnedShapes = 0;
        c->m_OwnedShapeCount = 0;
    }

    // The component's own list of its body's shapes, made on the first change.
    static void** OwnedShapes(CollisionComponent* c)
    {
        // A null pointer is the sign that no shape was changed yet, so the copy is made once and
        // later changes edit that same array.
        if (!c->m_OwnedShapes)
        {
            const uint32_t count = c->m_Resource->m_ShapeCount;
            c->m_OwnedShapes = new void*[count];
            c->m_OwnedShapeCount = count;
            // All shapes are copied, not just the one about to change, because ShapeBullet3D
            // trusts each index once the array exists. A short copy would leave unset pointers,
            // hence the assert; the cast keeps the variable used in builds where assert compiles
            // to nothing.
            const uint32_t filled = dmPhysics::GetCollisionShapes3D(c->m_Object, c->m_OwnedShapes, count);
            assert(filled == count);
            (void)filled;
        }
        return c->m_OwnedShapes;
    }

    // Prefers the component's list, and asks the body only while no list exists. It does no range
    // check, so the caller must have compared index with the shape count.
    static void* ShapeBullet3D(CollisionComponent* c, uint32_t index)
    {
        return c->m_OwnedShapes ? c->m_OwnedShapes[index] : dmPhysics::GetCollisionShape3D(c->m_Object, index);
    }

    static bool GetShapeBullet3D(CollisionWorld*, CollisionComponent* c, uint32_t index, ShapeInfo* out)
    {
        const CollisionObjectResource* r = c->m_Resource;
        if (index >= r->m_ShapeCount)
            return false;
        out->m_Type = (ShapeType)r->m_ShapeTypes[index];
        void* shape = ShapeBullet3D(c, index);
        switch (out->m_Type)
        {
        case SHAPE_TYPE_SPHERE:
        {
            float radius = 0.0f;
            dmPhysics::GetCollisionShapeRadius3D(shape, &radius);
            out->m_Values[0] = radius * 2.0f;
            return true;
        }
        case SHAPE_TYPE_BOX:
        {
            float half[3] = {0.0f, 0.0f, 0.0f};
            dmPhysics::GetCollisionShapeHalfBoxExtents3D(shape, half);
            // The back end stores half extents: 0.5, 1 and 1.5 are reported as 1, 2 and 3.
            for (int i = 0; i < 3; ++i)
                out->m_Values[i] = half[i] * 2.0f;
            return true;
        }
        case SHAPE_TYPE_CAPSULE:
        {
            float radius = 0.0f, height = 0.0f;
            dmPhysics::GetCollisionShapeCapsuleRadiusHeight3D(shape, &radius, &height);
            out->m_Values[0] = radius * 2.0f;
            out->m_Values[1] = height * 2.0f;
            return true;
        }
        // Hulls and meshes have no simple sizes. The call succeeds with the type alone and leaves
        // m_Values unwritten, so callers must look at the type before reading any value.
        case SHAPE_TYPE_HULL:
        case SHAPE_TYPE_MESH:
            return true;
        }
        return false;
    }

    // Puts a new shape in place of the body's shape at 'index'; the new
    // shape is deleted when that cannot be done.
    static bool ReplaceShape3D(CollisionWorld* w, CollisionComponent* c, uint32_t index, void* shape)
    {
        // A null shape, meaning that its creation failed, is caught here together with a missing
        // body or a bad index, so callers can pass a creation call's result straight in.
        if (w && shape && c->m_Object && index < c->m_Resource->m_ShapeCount)
        {
            // The list is filled while the body still has its old shapes, and its slot is
            // overwritten only after the swap succeeded. A refused swap thus leaves list and body
            // in agreement.
            void** owned = OwnedShapes(c);
            if (dmPhysics::ReplaceCollisionShapeAtIndex3D(c->m_Object, index, shape))
            {
                owned[index] = shape;
                dmPhysics::RefreshCollisionShape3D(w->m_World, c->m_Object);
                return true;
            }
        }
        // Reached on any failure. The new shape was never attached, so nothing else would delete
        // it; the caller must not touch it after a false result.
        if (shape)
            dmPhysics::DeleteCollisionShape3D(shape);
        return false;
    }

    static bool SetShapeBullet3D(CollisionWorld* w, CollisionComponent* c, uint32_t index, const ShapeInfo* info)
    {
        const CollisionObjectResource* r = c->m_Resource;
        // A shape may be resized but not change its type, since the type array belongs to the
        // resource and is not updated here.
        if (index >= r->m_ShapeCount || (uint32_t)info->m_Type != r->m_ShapeTypes[index])
            return false;
        // Creating a shape needs the back end's own context, which is held inside the component
        // type's PhysicsContext.
        void* context = w->m_Context->m_Context;
        switch (info->m_Type)
        {
        case SHAPE_TYPE_SPHERE:
        {
            void* shape = 0;
            // A sphere is resized in place instead of being replaced. It must first belong to this
            // body alone, or the new radius would also reach other bodies that use the same shape.
            if (!dmPhysics::MakeCollisionShapeOwned3D(c->m_Object, index, &shape))
                return false;
            // Recording the shape at once makes a following GetShapeBullet3D read the resized
            // sphere and not the earlier pointer.
            OwnedShapes(c)[index] = shape;
            dmPhysics::SetCollisionShapeRadius3D(shape, info->m_Values[0] / 2.0f);
            dmPhysics::RefreshCollisionShape3D(w->m_World, c->m_Object);
            return true;
        }
        case SHAPE_TYPE_BOX:
        {
            const Vector3 half(info->m_Values[0] / 2.0f, info->m_Values[1] / 2.0f, info->m_Values[2] / 2.0f);
            // Full sizes of 2, 4 and 6 become half extents of 1, 2 and 3. ReplaceShape3D takes
            // over the new box and also does the refresh that the sphere case does by hand.
            return ReplaceShape3D(w, c, index, dmPhysics::NewBoxShape3D(context, half));
        }
        case SHAPE_TYPE_CAPSULE:
            return ReplaceShape3D(w, c, index, dmPhysics::NewCapsuleShape3D(context, info->m_Values[0] / 2.0f, info->m_Values[1]));
        // Reading such a shape succeeds, but there are no sizes to set, so the request is refused
        // with the body unchanged.
        case SHAPE_TYPE_HULL:
        case SHAPE_TYPE_MESH:
            return false;
        }
        return false;
    }

    static uint32_t GetPhysicsEngineTypeBullet3D(CollisionWorld*) { return PHYSICS_TYPE_3D; }

    // Entries are matched to slots by position, so their order must follow the struct. Several
    // neighbours share a signature, such as the two flips, and swapping those would still compile.
    static const PhysicsAdapterFunctionTable g_Adapter2D = {
        IsEnabledBox2D, WakeupCollisionBox2D, RayCastBox2D, SetGravityBox2D, GetGravityBox2D, SetCollisionFlipHBox2D,
        SetCollisionFlipVBox2D, GetCollisionGroupBox2D, SetCollisionGroupBox2D, GetCollisionMaskBitBox2D, SetCollisionMaskBitBox2D,
        UpdateMassBox2D, GetShapeIndexShared, GetShapeBox2D, SetShapeBox2D, GetPhysicsEngineTypeBox2D, CreateJointBox2D,
        DestroyJointBox2D, GetJointParamsBox2D, GetJointTypeBox2D, SetJointParamsBox2D, GetJointReactionForceBox2D,
        GetJointReactionTorqueBox2D,
    };

    // The zeros are deliberate empty slots: two for the flips, one for the mass update and seven
    // for the joints. Dropping one would shift the entries after it.
    static const PhysicsAdapterFunctionTable g_Adapter3D = {
        IsEnabledBullet3D, WakeupCollisionBullet3D, RayCastBullet3D, SetGravityBullet3D, GetGravityBullet3D, 0, 0,
        GetCollisionGroupBullet3D, SetCollisionGroupBullet3D, GetCollisionMaskBitBullet3D, SetCollisionMaskBitBullet3D, 0,
        GetShapeIndexShared, GetShapeBullet3D, SetShapeBullet3D, GetPhysicsEngineTypeBullet3D, 0, 0, 0, 0, 0, 0, 0,
    };

    // Both tables are constant and live as long as the program, so worlds can share them and
    // nobody frees the pointer.
    const PhysicsAdapterFunctionTable* GetPhysicsAdapter2D() { return &g_Adapter2D; }
    const PhysicsAdapterFunctionTable* GetPhysicsAdapter3D() { return &g_Adapter3D; }

    // This and the functions below forward to the world's table. Only the slot is tested for null;
    // m_Adapter itself must be set before any of them is called.
    bool IsEnabled(CollisionWorld* w, CollisionComponent* c) { return w->m_Adapter->m_IsEnabled ? w->m_Adapter->m_IsEnabled(w, c) : false; }
    void WakeupCollision(CollisionWorld* w, CollisionComponent* c) { if (w->m_Adapter->m_WakeupCollision) w->m_Adapter->m_WakeupCollision(w, c); }
    void RayCast(CollisionWorld* w, const dmPhysics::RayCastRequest& request, dmPhysics::RayCastResponse* responses, uint32_t capacity,
                 uint32_t* count)
    {
        *count = 0;
        // The count has been cleared already, so a table without ray casts reports zero hits and
        // not an unset number.
        if (w->m_Adapter->m_RayCast)
            w->m_Adapter->m_RayCast(w, request, responses, capacity, count);
    }
    void SetGravity(CollisionWorld* w, const Vector3& g) { if (w->m_Adapter->m_SetGravity) w->m_Adapter->m_SetGravity(w, g); }
    Vector3 GetGravity(CollisionWorld* w) { return w->m_Adapter->m_GetGravity ? w->m_Adapter->m_GetGravity(w) : Vector3(0.0f); }
    // With the 3D table this does nothing at all, and m_Flip keeps its value as well.
    void SetCollisionFlipH(CollisionWorld* w, CollisionComponent* c, bool f) { if (w->m_Adapter->m_SetCollisionFlipH) w->m_Adapter->m_SetCollisionFlipH(w, c, f); }
    void SetCollisionFlipV(CollisionWorld* w, CollisionComponent* c, bool f) { if (w->m_Adapter->m_SetCollisionFlipV) w->m_Adapter->m_SetCollisionFlipV(w, c, f); }
    // An empty slot gives 0 in place of a group hash.
    HashValue64 GetCollisionGroup(CollisionWorld* w, CollisionComponent* c) { return w->m_Adapter->m_GetCollisionGroup ? w->m_Adapter->m_GetCollisionGroup(w, c) : 0; }
    bool SetCollisionGroup(CollisionWorld* w, CollisionComponent* c, HashValue64 g) { return w->m_Adapter->m_SetCollisionGroup ? w->m_Adapter->m_SetCollisionGroup(w, c, g) : false; }
    bool GetCollisionMaskBit(CollisionWorld* w, CollisionComponent* c, HashValue64 g, bool* out)
    {
        // An empty slot looks to the caller like an unknown group: false, with the output not
        // written.
        return w->m_Adapter->m_GetCollisionMaskBit ? w->m_Adapter->m_GetCollisionMaskBit(w, c, g, out) : false;
    }
    bool SetCollisionMaskBit(CollisionWorld* w, CollisionComponent* c, HashValue64 g, bool v)
    {
        return w->m_Adapter->m_SetCollisionMaskBit ? w->m_Adapter->m_SetCollisionMaskBit(w, c, g, v) : false;
    }
    // With the 3D table the request is dropped silently; the error message exists only in the 2D
    // function.
    void UpdateMass(CollisionWorld* w, CollisionComponent* c, float mass) { if (w->m_Adapter->m_UpdateMass) w->m_Adapter->m_UpdateMass(w, c, mass); }
    bool GetShapeIndex(CollisionWorld* w, CollisionComponent* c, HashValue64 id, uint32_t* out)
    {
        return w->m_Adapter->m_GetShapeIndex ? w->m_Adapter->m_GetShapeIndex(w, c, id, out) : false;
    }
    bool GetShape(CollisionWorld* w, CollisionComponent* c, uint32_t i, ShapeInfo* out) { return w->m_Adapter->m_GetShape ? w->m_Adapter->m_GetShape(w, c, i, out) : false; }
    bool SetShape(CollisionWorld* w, CollisionComponent* c, uint32_t i, const ShapeInfo* in) { return w->m_Adapter->m_SetShape ? w->m_Adapter->m_SetShape(w, c, i, in) : false; }
    // Zero is the answer for a table that has no such slot; both tables here fill it.
    uint32_t GetPhysicsEngineType(CollisionWorld* w) { return w->m_Adapter->m_GetPhysicsEngineType ? w->m_Adapter->m_GetPhysicsEngineType(w) : 0; }
    JointResult CreateJoint(CollisionWorld* w, CollisionComponent* a, HashValue64 id, const Point3& pa, CollisionComponent* b, const Point3& pb,
                            dmPhysics::JointType type, const dmPhysics::ConnectJointParams& params)
    {
        // A 3D world is turned away here before any joint record is made, so its components get no
        // entries through this call.
        return w->m_Adapter->m_CreateJoint ? w->m_Adapter->m_CreateJoint(w, a, id, pa, b, pb, type, params) : JOINT_RESULT_NOT_SUPPORTED;
    }
    JointResult DestroyJoint(CollisionWorld* w, CollisionComponent* c, HashValue64 id)
    {
        return w->m_Adapter->m_DestroyJoint ? w->m_Adapter->m_DestroyJoint(w, c, id) : JOINT_RESULT_NOT_SUPPORTED;
    }
    JointResult GetJointParams(CollisionWorld* w, CollisionComponent* c, HashValue64 id, dmPhysics::JointType* t, dmPhysics::ConnectJointParams* p)
    {
        // When joints are not supported neither output is written, so the result has to be checked
        // before the type or the parameters are read.
        return w->m_Adapter->m_GetJointParams ? w->m_Adapter->m_GetJointParams(w, c, id, t, p) : JOINT_RESULT_NOT_SUPPORTED;
    }
    JointResult GetJointType(CollisionWorld* w, CollisionComponent* c, HashValue64 id, dmPhysics::JointType* t)
    {
        return w->m_Adapter->m_GetJointType ? w->m_Adapter->m_GetJointType(w, c, id, t) : JOINT_RESULT_NOT_SUPPORTED;
    }
    JointResult SetJointParams(CollisionWorld* w, CollisionComponent* c, HashValue64 id, const dmPhysics::ConnectJointParams& p)
    {
        return w->m_Adapter->m_SetJointParams ? w->m_Adapter->m_SetJointParams(w, c, id, p) : JOINT_RESULT_NOT_SUPPORTED;
    }
    JointResult GetJointReactionForce(CollisionWorld* w, CollisionComponent* c, HashValue64 id, Vector3* out)
    {
        // Not supported is distinct from not connected: the first depends on the world's back end,
        // the second on the state of one joint.
        return w->m_Adapter->m_GetJointReactionForce ? w->m_Adapter->m_GetJointReactionForce(w, c, id, out) : JOINT_RESULT_NOT_SUPPORTED;
    }
    JointResult GetJointReactionTorque(CollisionWorld* w, CollisionComponent* c, HashValue64 id, float* out)
    {
        return w->m_Adapter->m_GetJointReactionTorque ? w->m_Adapter->m_GetJointReactionTorque(w, c, id, out) : JOINT_RESULT_NOT_SUPPORTED;
    }
}
