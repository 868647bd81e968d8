// The collision object component type over the physics back end: shapes, groups, messages.
// Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_collision_object.h"

#include <assert.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/dlib.h"
#include "dlib/log.h"
#include "dlib/message.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_traversal.h"
#include "gamesys/components/comp_collision_object_private.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/physics_ddf.h"
#include "gamesys/resources/res_tilegrid.h"
#include "gamesys/scripts/script_physics_listener.h"

// The Lua headers declare plain C functions. C linkage stops the C++ compiler from mangling those
// names, which would break linking against the Lua library.
extern "C"
{
#include <lauxlib.h>
}

namespace dmGameSystem
{
    using namespace dmVMath;

    // Property ids are matched by hash in the get and set functions below. Mass can be read but
    // not set, and bullet exists in 2D only.
    static const HashValue64 PROP_LINEAR_DAMPING = dmHashString64("linear_damping");
    static const HashValue64 PROP_ANGULAR_DAMPING = dmHashString64("angular_damping");
    static const HashValue64 PROP_LINEAR_VELOCITY = dmHashString64("linear_velocity");
    static const HashValue64 PROP_ANGULAR_VELOCITY = dmHashString64("angular_velocity");
    static const HashValue64 PROP_MASS = dmHashString64("mass");
    static const HashValue64 PROP_BULLET = dmHashString64("bullet");
    // Enable and disable are recognised by message id; the other messages this component handles
    // are recognised by their descriptor pointer.
    static const HashValue64 MSG_ENABLE = dmHashString64("enable");
    static const HashValue64 MSG_DISABLE = dmHashString64("disable");

    // Overflow warnings already given, per back end (2D, 3D).
    static bool g_CollisionOverflowWarning[2];
    static bool g_ContactOverflowWarning[2];

    // Picks the back end for a context. Whatever is not 2D takes the 3D branch in the callers,
    // which is why the component functions check IsKnownEngine first.
    static bool Is2D(const PhysicsContext* context)
    {
        return context->m_PhysicsType == PHYSICS_TYPE_2D;
    }

    // Takes the untyped context of the component parameters and accepts just the two physics
    // types. The context is dereferenced unchecked, so it must not be null.
    static bool IsKnownEngine(const void* context)
    {
        const PhysicsType t = ((const PhysicsContext*)context)->m_PhysicsType;
        return t == PHYSICS_TYPE_2D || t == PHYSICS_TYPE_3D;
    }

    // Returns a one-bit mask for the group, not an index. Groups get slots in order of first use:
    // with slots 0 and 1 taken, a new group is written to slot 2 and the result is 1 << 2 = 4.
    // With readonly set an unknown group gives 0 and claims nothing.
    uint16_t GetGroupBitIndex(CollisionWorld* world, HashValue64 group, bool readonly)
    {
        // A zero hash marks a free slot in m_Groups, so it can't also be a group; it maps to no
        // bits.
        if (group == 0)
            return 0;
        for (uint32_t i = 0; i < COLLISION_GROUP_COUNT; ++i)
        {
            if (world->m_Groups[i] == group)
                return (uint16_t)(1 << i);
            // Slots are filled from the front without gaps, so the first free one proves that the
            // group has not been registered further on.
            if (world->m_Groups[i] == 0)
            {
                if (readonly)
                    return 0;
                world->m_Groups[i] = group;
                return (uint16_t)(1 << i);
            }
        }
        // Reached when the 16 slots hold other groups. The result 0 adds no bits, so a mask built
        // from it leaves this group out.
        dmLogWarning("The collision group '%s' could not be used since the maximum group count has been reached (16).",
                     dmHashReverseSafe64(group));
        return 0;
    }

    // The registering form of the lookup: asking for an unknown group claims a slot for it in this
    // world.
    uint16_t CompCollisionGetGroupBitIndex(CollisionWorld* world, HashValue64 group)
    {
        return GetGroupBitIndex(world, group, false);
    }

    // Turns a bit mask back into a group hash, using the lowest set bit: mask 6 (binary 110) gives
    // the group in slot 1. An empty mask, or a bit whose slot is still free, gives 0.
    HashValue64 GetLSBGroupHash(CollisionWorld* world, uint16_t mask)
    {
        for (uint32_t i = 0; i < COLLISION_GROUP_COUNT; ++i)
        {
            if (mask & (1 << i))
                return world->m_Groups[i];
        }
        return 0;
    }

    // Installs the listener that takes the place of per-component event messages; null brings the
    // messages back. Batching needs a listener, so m_Batched stays false without one whatever the
    // caller passes.
    void SetCollisionWorldCallback(CollisionWorld* world, dmScript::LuaCallbackInfo* listener, bool batched)
    {
        world->m_Listener = listener;
        world->m_Batched = listener && batched;
    }

    dmScript::LuaCallbackInfo* GetCollisionWorldCallback(CollisionWorld* world)
    {
        return world->m_Listener;
    }

    HashValue64 CompCollisionObjectGetIdentifier(CollisionComponent* component)
    {
        return dmGameObject::GetIdentifier(component->m_Instance);
    }

    // Transform callbacks of the back end; user data is the component.
    static void GetWorldTransformCallback(void* user_data, dmTransform::Transform& world_transform)
    {
        world_transform = dmGameObject::GetWorldTransform(((CollisionComponent*)user_data)->m_Instance);
    }

    // The transform callback receives the component but not its world, so UpdateInternal publishes
    // the world here just before the step and clears it right after.
    static CollisionWorld* g_SteppingWorld; // the world whose step writes transforms

    // Called by the back end to move a game object to where its body is. The position and rotation
    // are set on the instance directly.
    static void SetWorldTransformCallback(void* user_data, const Point3& position, const Quat& rotation)
    {
        CollisionComponent* component = (CollisionComponent*)user_data;
        Point3 p = position;
        // 2D physics has no depth, so the object keeps its own z, which would otherwise be
        // overwritten and upset draw order. The same is done when no step is running, as the world
        // is then unknown.
        if (!g_SteppingWorld || Is2D(g_SteppingWorld->m_Context))
            p.setZ(dmGameObject::GetPosition(component->m_Instance).getZ());
        dmGameObject::SetPosition(component->m_Instance, p);
        dmGameObject::SetRotation(component->m_Instance, rotation);
        // UpdateInternal reads this count after the step and updates the collection's transforms
        // only if something was written.
        if (g_SteppingWorld)
            ++g_SteppingWorld->m_TransformWrites;
    }

    // Creates the physics world for a collection along with the bookkeeping around it. The world
    // pointer is cleared first, so a failure leaves null and not an old value.
    static dmGameObject::CreateResult CompCollisionObjectNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        PhysicsContext* context = (PhysicsContext*)params.m_Context;
        *params.m_World = 0;
        if (!IsKnownEngine(context))
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        // With no component instances or no back-end context there is nothing to simulate. This
        // counts as success with a null world, which is why other functions here test the world
        // before using it.
        if (params.m_MaxComponentInstances == 0 || !context->m_Context)
            return dmGameObject::CREATE_RESULT_OK;
        // The smaller limit wins: 100 instances with a project maximum of 64 gives 64. The same
        // number sizes both the physics world and the component array.
        const uint32_t capacity = params.m_MaxComponentInstances < context->m_MaxCollisionObjectCount
                                      ? params.m_MaxComponentInstances : context->m_MaxCollisionObjectCount;
        dmPhysics::NewWorldParams world_params;
        world_params.m_GetWorldTransformCallback = GetWorldTransformCallback;
        world_params.m_SetWorldTransformCallback = SetWorldTransformCallback;
        world_params.m_MaxCollisionObjectsCount = capacity;
        void* physics_world = Is2D(context) ? dmPhysics::NewWorld2D(context->m_Context, world_params)
                                            : dmPhysics::NewWorld3D(context->m_Context, world_params);
        // Tested before the CollisionWorld is allocated, so there is nothing to free on this path.
        if (!physics_world)
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        CollisionWorld* world = new CollisionWorld();
        world->m_Adapter = Is2D(context) ? GetPhysicsAdapter2D() : GetPhysicsAdapter3D();
        world->m_Context = context;
        world->m_World = physics_world;
        // Kept so that HandleRequest can look up the world of the same component type in another
        // collection.
        world->m_ComponentTypeIndex = params.m_ComponentIndex;
        // The capacity is fixed here and not grown in this code; CompCollisionObjectAddToUpdate
        // refuses components once the array is full.
        world->m_Components.SetCapacity(capacity);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // The physics world is deleted first, since choosing the right back end and reaching its
    // context both go through the CollisionWorld.
    static dmGameObject::CreateResult CompCollisionObjectDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        CollisionWorld* world = (CollisionWorld*)params.m_World;
        if (!world)
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        if (Is2D(world->m_Context))
            dmPhysics::DeleteWorld2D(world->m_Context->m_Context, world->m_World);
        else
            dmPhysics::DeleteWorld3D(world->m_Context->m_Context, world->m_World);
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Switches the body in the back end only. COMPONENT_FLAG_ENABLED is separate and has to be
    // kept in step by the caller.
    static void SetBodyEnabled(CollisionWorld* world, CollisionComponent* component, bool enabled)
    {
        if (Is2D(world->m_Context))
            dmPhysics::SetEnabled2D(world->m_World, component->m_Object, enabled);
        else
            dmPhysics::SetEnabled3D(world->m_World, component->m_Object, enabled);
    }

    static void DeleteBody(CollisionWorld* world, void* object)
    {
        if (Is2D(world->m_Context))
            dmPhysics::DeleteCollisionObject2D(world->m_World, object);
        else
            dmPhysics::DeleteCollisionObject3D(world->m_World, object);
    }

    // Builds a body from the component's resource and puts it in place of the current one, if
    // there is one. Used for creation, for reload and for rebuilt tile maps. Returns false without
    // a world or when the back end gives no body; a previous body then stays in use.
    static bool CreateCollisionObject(CollisionWorld* world, CollisionComponent* component, bool enabled)
    {
        if (!world)
            return false;
        CollisionObjectResource* resource = component->m_Resource;
        const bool tile_grid = Is2D(world->m_Context) && resource->m_TileGrid;
        // Has to come before the creation call below, which reads the shape arrays and the shape
        // count from this same resource.
        if (tile_grid)
            SyncTileGridShapes(resource);
        const dmPhysicsDDF::CollisionObjectDesc* ddf = resource->m_DDF;
        dmPhysics::CollisionObjectData data;
        // The back end hands this pointer back in its transform, collision, trigger and ray-cast
        // callbacks, which cast it to CollisionComponent. The component must therefore outlive its
        // body.
        data.m_UserData = component;
        data.m_Type = (dmPhysics::CollisionObjectType)ddf->m_Type;
        data.m_Mass = ddf->m_Mass;
        data.m_Friction = ddf->m_Friction;
        data.m_Restitution = ddf->m_Restitution;
        // Registers the group in this world if it is new, so the bit for a given name can differ
        // between worlds.
        data.m_Group = GetGroupBitIndex(world, resource->m_Group, false);
        data.m_Mask = 0;
        // The mask list ends at its first zero hash or at its maximum length. If the listed groups
        // sit in slots 1 and 2, the mask becomes 2 | 4 = 6. Groups that are named only in masks
        // take up slots too.
        for (uint32_t i = 0; i < COLLISION_OBJECT_MAX_MASKS && resource->m_Mask[i]; ++i)
            data.m_Mask |= GetGroupBitIndex(world, resource->m_Mask[i], false);
        data.m_LinearDamping = ddf->m_LinearDamping;
        data.m_AngularDamping = ddf->m_AngularDamping;
        data.m_LockedRotation = ddf->m_LockedRotation;
        data.m_Bullet = ddf->m_Bullet;
        data.m_Enabled = enabled;
        component->m_Mask = data.m_Mask;
        // The event bits are cleared before they are set from the resource, so an event switched
        // off in a reloaded resource stops being sent. The enabled and added bits are left alone.
        component->m_Flags &= ~(COMPONENT_FLAG_COLLISION | COMPONENT_FLAG_CONTACT | COMPONENT_FLAG_TRIGGER);
        component->m_Flags |= (ddf->m_EventCollision ? COMPONENT_FLAG_COLLISION : 0) | (ddf->m_EventContact ? COMPONENT_FLAG_CONTACT : 0) |
                              (ddf->m_EventTrigger ? COMPONENT_FLAG_TRIGGER : 0);
        // The data struct is shared by both back ends; only the call differs. The shape arrays are
        // parallel, with one translation and one rotation taken for m_ShapeCount shapes.
        void* object = Is2D(world->m_Context)
                           ? dmPhysics::NewCollisionObject2D(world->m_World, data, resource->m_Shapes, resource->m_ShapeTranslation,
                                                             resource->m_ShapeRotation, resource->m_ShapeCount)
                           : dmPhysics::NewCollisionObject3D(world->m_World, data, resource->m_Shapes, resource->m_ShapeTranslation,
                                                             resource->m_ShapeRotation, resource->m_ShapeCount);
        if (!object)
            return false;
        // The old body is deleted only now that the new one exists, so a failed creation above
        // does not leave the component without a body.
        if (component->m_Object)
            DeleteBody(world, component->m_Object);
        // From here on the component refers to the new body. Shapes it owned went with the old
        // body, so they can be released once that is gone.
        component->m_Object = object;
        FreeOwnedShapes(component); // the new body has the resource's shapes
        if (tile_grid)
        {
            // Clears the hulls of the new grid shapes first; SetupTileGrid then works from that
            // empty state.
            dmPhysics::ClearGridShapeHulls(object);
            SetupTileGrid(world, component);
        }
        return true;
    }

    // Debug builds: bodies of reloaded tile maps are built again.
    static void RebuildReloadedTileGrids(CollisionWorld* world)
    {
        // Remembers whether a rebuild was tried, so the second walk is skipped in the usual case
        // where no map has changed.
        bool rebuilt = false;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollisionComponent* component = world->m_Components[i];
            const TileGridResource* grid = component->m_Resource->m_TileGridResource;
            // Several components can share one map, so the mark is only read in this walk.
            // Clearing it here would make the later users of the map miss the change.
            if (grid && grid->m_Dirty)
            {
                if (!CreateCollisionObject(world, component, true))
                    dmLogError("%s", "Could not recreate collision object component, not reloaded.");
                // Set even when the rebuild failed. The mark is then cleared as well, so a broken
                // map logs its error once per reload and not on each update.
                rebuilt = true;
            }
        }
        // Marks are cleared after the walk, so every user of a map is rebuilt.
        for (uint32_t i = 0; rebuilt && i < world->m_Components.Size(); ++i)
        {
            TileGridResource* grid = world->m_Components[i]->m_Resource->m_TileGridResource;
            if (grid)
                grid->m_Dirty = 0;
        }
    }

    // Checks the resource, then builds the component and a disabled body. The component joins the
    // world's update array later, in CompCollisionObjectAddToUpdate.
    static dmGameObject::CreateResult CompCollisionObjectCreate(const dmGameObject::ComponentCreateParams& params)
    {
        if (!IsKnownEngine(params.m_Context))
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        CollisionObjectResource* resource = (CollisionObjectResource*)params.m_Resource;
        if (!resource || !resource->m_DDF)
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        const dmPhysicsDDF::CollisionObjectDesc* ddf = resource->m_DDF;
        const bool dynamic = ddf->m_Type == dmPhysicsDDF::COLLISION_OBJECT_TYPE_DYNAMIC;
        // Mass and type must agree: a dynamic body with mass 0 is refused, and so is a static,
        // kinematic or trigger body with mass 1.
        if ((dynamic && ddf->m_Mass == 0.0f) || (!dynamic && ddf->m_Mass > 0.0f))
        {
            dmLogError("Invalid mass %f for shape type %d", ddf->m_Mass, (int)ddf->m_Type);
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        CollisionComponent* component = new CollisionComponent;
        // Zeroing gives a null m_Object, so CreateCollisionObject has no old body to delete, and
        // empty joint lists for DestroyJoints.
        memset(component, 0, sizeof(*component));
        component->m_Resource = resource;
        component->m_Instance = params.m_Instance;
        component->m_ComponentIndex = params.m_ComponentIndex;
        // This is the wanted state, not the current one: the body below is created disabled, and
        // AddToUpdate switches it on from this flag. Until then it takes no part in the
        // simulation.
        component->m_Flags = COMPONENT_FLAG_ENABLED;
        if (!CreateCollisionObject((CollisionWorld*)params.m_World, component, false))
        {
            // No body was stored, so the component itself is all there is to free. A null world
            // ends up here too.
            delete component;
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        *params.m_UserData = (uintptr_t)component;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Deletes the joints this component takes part in (2D).
    static void DestroyJoints(CollisionWorld* world, CollisionComponent* component)
    {
        // First come the joints that are held by an entry elsewhere and end at this component. The
        // physics joint is deleted, but the entry belongs to its own list and is left there.
        while (JointEndPoint* end = component->m_JointEndPoints)
        {
            assert(end->m_Joint->m_Joint);
            dmPhysics::DeleteJoint2D(world->m_World, end->m_Joint->m_Joint);
            // Both pointers in the entry are cleared so that its owner does not delete the same
            // joint again or follow the end point freed below.
            end->m_Joint->m_Joint = 0;
            end->m_Joint->m_EndPoint = 0;
            component->m_JointEndPoints = end->m_Next;
            delete end;
        }
        // Now this component's own entries. The head is read again on each pass: an entry with a
        // live joint goes through DestroyJoint, and an entry without one is unlinked and freed
        // here.
        while (JointEntry* joint = component->m_Joints)
        {
            if (joint->m_Joint)
                DestroyJoint(world, component, joint->m_Id);
            else
            {
                component->m_Joints = joint->m_Next;
                delete joint;
            }
        }
    }

    // Takes things down in order of dependency: joints, then the body they connect, then the
    // shapes the body used, then the component the body points back to.
    static dmGameObject::CreateResult CompCollisionObjectDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        if (!IsKnownEngine(params.m_Context))
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        CollisionWorld* world = (CollisionWorld*)params.m_World;
        CollisionComponent* component = (CollisionComponent*)*params.m_UserData;
        // Joints are a 2D feature here, so the 3D path has no lists to empty. They must go while
        // the bodies at both ends still exist.
        if (world && Is2D(world->m_Context))
            DestroyJoints(world, component);
        if (world && component->m_Object)
            DeleteBody(world, component->m_Object);
        FreeOwnedShapes(component);
        delete component;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Undoes CompCollisionObjectAddToUpdate. The component and its body stay alive until
    // CompCollisionObjectDestroy.
    static dmGameObject::CreateResult CompCollisionObjectFinal(const dmGameObject::ComponentFinalParams& params)
    {
        CollisionWorld* world = (CollisionWorld*)params.m_World;
        CollisionComponent* component = (CollisionComponent*)*params.m_UserData;
        if (world && (component->m_Flags & COMPONENT_FLAG_ADDED))
        {
            // A linear search, as the component does not store its place in the array. EraseSwap
            // moves the last element into the gap, so the array's order is not stable and indices
            // must not be kept.
            for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
            {
                if (world->m_Components[i] == component)
                {
                    world->m_Components.EraseSwap(i);
                    break;
                }
            }
        }
        // The enabled flag is set again, so an earlier disable message does not carry over if the
        // component is added once more.
        component->m_Flags = (component->m_Flags & ~COMPONENT_FLAG_ADDED) | COMPONENT_FLAG_ENABLED;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Puts the component under the world's update and gives the body its wanted state. This is
    // where a body created disabled first becomes active.
    static dmGameObject::CreateResult CompCollisionObjectAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        if (!IsKnownEngine(params.m_Context))
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        CollisionWorld* world = (CollisionWorld*)params.m_World;
        if (!world)
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        CollisionComponent* component = (CollisionComponent*)*params.m_UserData;
        // Tested before the push, since the array does not grow by itself. The error names the
        // project setting that raises the limit.
        if (world->m_Components.Full())
        {
            ShowFullBufferError("Collision object", "physics.max_collision_object_count", world->m_Components.Capacity());
            return (dmGameObject::CreateResult)-1;
        }
        // Adding twice would put two pointers in the array, while CompCollisionObjectFinal removes
        // just the first it finds.
        assert(!(component->m_Flags & COMPONENT_FLAG_ADDED));
        // Enable and disable messages that came before this point changed only the flag; here they
        // take effect on the body.
        SetBodyEnabled(world, component, (component->m_Flags & COMPONENT_FLAG_ENABLED) != 0);
        component->m_Flags |= COMPONENT_FLAG_ADDED;
        world->m_Components.Push(component);
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void* CompCollisionObjectGetComponent(const dmGameObject::ComponentGetParams& params)
    {
        return (void*)*params.m_UserData;
    }

    // Posts an event message to every component of the instance, from
    // its collision component.
    static void BroadCast(const dmDDF::Descriptor* descriptor, const void* payload, uint32_t size, CollisionComponent* component)
    {
        dmGameObject::HInstance instance = component->m_Instance;
        dmMessage::URL receiver;
        // The receiver gets a socket and a path but no fragment, which addresses the whole game
        // object and not a single component.
        dmMessage::ResetURL(&receiver);
        receiver.m_Socket = dmGameObject::GetMessageSocket(dmGameObject::GetCollection(instance));
        receiver.m_Path = dmGameObject::GetIdentifier(instance);
        // The sender starts as a copy of the receiver and differs only in the fragment set below,
        // so scripts can tell which collision component reported the event.
        dmMessage::URL sender = receiver;
        uint64_t id = 0;
        dmGameObject::Result r = dmGameObject::GetComponentId(instance, component->m_ComponentIndex, &id);
        // A missing component id is logged, but the message is still posted; the event matters
        // more than its exact sender.
        if (r != dmGameObject::RESULT_OK)
            dmLogError("Could not retrieve sender component when reporting %s: %d", descriptor->m_Name, (int)r);
        sender.m_Fragment = id;
        dmMessage::Result mr = dmMessage::Post(&sender, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, payload, size, 0);
        if (mr != dmMessage::MESSAGE_RESULT_OK)
            dmLogError("Could not send %s to component: %d", descriptor->m_Name, (int)mr);
    }

    // Queues the payload for the batched listener, or calls the listener.
    static void RunPhysicsCallback(CollisionWorld* world, PhysicsEventKind kind, const dmDDF::Descriptor* descriptor,
                                   const void* payload, uint32_t size)
    {
        // Without batching the listener runs at once, from inside the physics callback that raised
        // the event.
        if (!world->m_Batched)
        {
            RunCollisionWorldCallback(world->m_Listener, descriptor, (const uint8_t*)payload);
            return;
        }
        // Each payload starts on a 16-byte boundary within the buffer: after 20 bytes the next
        // offset is (20 + 15) & ~15 = 32. The padding lets the reader treat the bytes as the event
        // struct.
        const uint32_t offset = (world->m_EventData.Size() + 15) & ~15u;
        if (world->m_EventData.Capacity() < offset + size)
        {
            // Doubles the capacity, with 2048 as the minimum. With 2040 of 2048 bytes used, a
            // 100-byte payload goes to offset 2048 and needs 2148, so the capacity becomes 4096.
            uint32_t capacity = world->m_EventData.Capacity() * 2;
            if (capacity < 2048)
                capacity = 2048;
            while (capacity < offset + size)
                capacity *= 2;
            world->m_EventData.SetCapacity(capacity);
        }
        world->m_EventData.SetSize(offset + size);
        memcpy(world->m_EventData.Begin() + offset, payload, size);
        if (world->m_EventEntries.Full())
            world->m_EventEntries.SetCapacity(world->m_EventEntries.Capacity() < 64 ? 64 : world->m_EventEntries.Capacity() * 2);
        // Kind in the upper 32 bits, offset in the lower: kind 2 at offset 32 is 0x200000020. An
        // offset is stored and not a pointer, because growing the buffer can move it.
        world->m_EventEntries.Push(((uint64_t)kind << 32) | offset);
    }

    static Point3 WorldPosition(CollisionComponent* component)
    {
        return Point3(dmGameObject::GetWorldTransform(component->m_Instance).m_Translation);
    }

    // Reports one pair of colliding bodies, either as one event to the listener or as a message to
    // each side that asked for it. The result tells the back end whether the count was still below
    // the limit.
    static bool CollisionCallback(void* user_data_a, uint16_t group_a, void* user_data_b, uint16_t group_b, void* user_data)
    {
        CollisionWorld* world = (CollisionWorld*)user_data;
        CollisionComponent* a = (CollisionComponent*)user_data_a;
        CollisionComponent* b = (CollisionComponent*)user_data_b;
        // Read before the count goes up. With a limit of 2 the first two reported collisions
        // return true; a third would still be reported but return false.
        const bool more = world->m_CollisionCount < world->m_Context->m_MaxCollisionCount;
        const bool a_wants = (a->m_Flags & COMPONENT_FLAG_COLLISION) != 0, b_wants = (b->m_Flags & COMPONENT_FLAG_COLLISION) != 0;
        // A pair in which neither side wants the event is not counted, so it uses up none of the
        // limit.
        if (!a_wants && !b_wants)
            return more;
        ++world->m_CollisionCount;
        const HashValue64 ga = GetLSBGroupHash(world, group_a), gb = GetLSBGroupHash(world, group_b);
        const Point3 pa = WorldPosition(a), pb = WorldPosition(b);
        // A listener replaces the messages. It gets a single event describing both sides, even if
        // just one of them has the flag set.
        if (world->m_Listener)
        {
            dmPhysicsDDF::CollisionEvent e;
            e.m_A = {ToDDF(pa), CompCollisionObjectGetIdentifier(a), ga};
            e.m_B = {ToDDF(pb), CompCollisionObjectGetIdentifier(b), gb};
            RunPhysicsCallback(world, EVENT_COLLISION, dmPhysicsDDF::CollisionEvent::m_DDFDescriptor, &e, sizeof(e));
            return more;
        }
        const dmDDF::Descriptor* d = dmPhysicsDDF::CollisionResponse::m_DDFDescriptor;
        if (a_wants)
        {
            // The response tells the receiver about the other object: a gets b's id, position and
            // group. The other group is given twice, followed by the receiver's own group.
            dmPhysicsDDF::CollisionResponse r = {CompCollisionObjectGetIdentifier(b), gb, ToDDF(pb), gb, ga};
            BroadCast(d, &r, sizeof(r), a);
        }
        if (b_wants)
        {
            dmPhysicsDDF::CollisionResponse r = {CompCollisionObjectGetIdentifier(a), ga, ToDDF(pa), ga, gb};
            BroadCast(d, &r, sizeof(r), b);
        }
        return more;
    }

    // Works like CollisionCallback, but per contact point, with its own flag, counter and limit. A
    // pair touching at several points is reported once per point.
    static bool ContactPointCallback(const dmPhysics::ContactPoint& cp, void* user_data)
    {
        CollisionWorld* world = (CollisionWorld*)user_data;
        CollisionComponent* a = (CollisionComponent*)cp.m_UserDataA;
        CollisionComponent* b = (CollisionComponent*)cp.m_UserDataB;
        const bool more = world->m_ContactCount < world->m_Context->m_MaxContactPointCount;
        const bool a_wants = (a->m_Flags & COMPONENT_FLAG_CONTACT) != 0, b_wants = (b->m_Flags & COMPONENT_FLAG_CONTACT) != 0;
        if (!a_wants && !b_wants)
            return more;
        ++world->m_ContactCount;
        const HashValue64 ga = GetLSBGroupHash(world, cp.m_GroupA), gb = GetLSBGroupHash(world, cp.m_GroupB);
        const HashValue64 ida = CompCollisionObjectGetIdentifier(a), idb = CompCollisionObjectGetIdentifier(b);
        // Anything that is not greater than zero is reported as mass 0, so scripts don't see a
        // negative mass.
        const float mass_a = cp.m_MassA > 0.0f ? cp.m_MassA : 0.0f, mass_b = cp.m_MassB > 0.0f ? cp.m_MassB : 0.0f;
        const Point3 pa = WorldPosition(a), pb = WorldPosition(b);
        if (world->m_Listener)
        {
            dmPhysicsDDF::ContactPointEvent e;
            // The back end gives one normal and one relative velocity for the pair. They are used
            // as they are for b and negated for a, so each side reads them from its own point of
            // view.
            e.m_A = {ToDDF(cp.m_PositionA), ToDDF(pa), ToDDF(-cp.m_Normal), ToDDF(-cp.m_RelativeVelocity), mass_a, ida, ga};
            e.m_B = {ToDDF(cp.m_PositionB), ToDDF(pb), ToDDF(cp.m_Normal), ToDDF(cp.m_RelativeVelocity), mass_b, idb, gb};
            e.m_Distance = cp.m_Distance;
            e.m_AppliedImpulse = cp.m_AppliedImpulse;
            RunPhysicsCallback(world, EVENT_CONTACT_POINT, dmPhysicsDDF::ContactPointEvent::m_DDFDescriptor, &e, sizeof(e));
            return more;
        }
        const dmDDF::Descriptor* d = dmPhysicsDDF::ContactPointResponse::m_DDFDescriptor;
        if (a_wants)
        {
            // The receiver's own mass comes first and the other's second; the message to b below
            // swaps them. The value between the impulse and the masses is fixed at 0.
            dmPhysicsDDF::ContactPointResponse r = {ToDDF(cp.m_PositionA), ToDDF(-cp.m_Normal), ToDDF(-cp.m_RelativeVelocity),
                                                    cp.m_Distance, cp.m_AppliedImpulse, 0.0f, mass_a, mass_b, idb, ToDDF(pb), gb, gb, ga};
            BroadCast(d, &r, sizeof(r), a);
        }
        if (b_wants)
        {
            dmPhysicsDDF::ContactPointResponse r = {ToDDF(cp.m_PositionB), ToDDF(cp.m_Normal), ToDDF(cp.m_RelativeVelocity),
                                                    cp.m_Distance, cp.m_AppliedImpulse, 0.0f, mass_b, mass_a, ida, ToDDF(pa), ga, ga, gb};
            BroadCast(d, &r, sizeof(r), b);
        }
        return more;
    }

    // Shared by the enter and exit callbacks, which differ only in the flag passed on. Trigger
    // events have no counter or limit and return nothing to the back end.
    static void TriggerCallback(CollisionWorld* world, const dmPhysics::TriggerEnter& trigger, bool enter)
    {
        CollisionComponent* a = (CollisionComponent*)trigger.m_UserDataA;
        CollisionComponent* b = (CollisionComponent*)trigger.m_UserDataB;
        const bool a_wants = (a->m_Flags & COMPONENT_FLAG_TRIGGER) != 0, b_wants = (b->m_Flags & COMPONENT_FLAG_TRIGGER) != 0;
        if (!a_wants && !b_wants)
            return;
        const HashValue64 ga = GetLSBGroupHash(world, trigger.m_GroupA), gb = GetLSBGroupHash(world, trigger.m_GroupB);
        const HashValue64 ida = CompCollisionObjectGetIdentifier(a), idb = CompCollisionObjectGetIdentifier(b);
        if (world->m_Listener)
        {
            dmPhysicsDDF::TriggerEvent e;
            e.m_Enter = enter;
            e.m_A = {ida, ga};
            e.m_B = {idb, gb};
            RunPhysicsCallback(world, EVENT_TRIGGER, dmPhysicsDDF::TriggerEvent::m_DDFDescriptor, &e, sizeof(e));
            return;
        }
        const dmDDF::Descriptor* d = dmPhysicsDDF::TriggerResponse::m_DDFDescriptor;
        if (a_wants)
        {
            // As with collisions, the other object's id and group are sent, then the receiver's
            // own group. There is no position in a trigger response.
            dmPhysicsDDF::TriggerResponse r = {idb, enter, gb, gb, ga};
            BroadCast(d, &r, sizeof(r), a);
        }
        if (b_wants)
        {
            dmPhysicsDDF::TriggerResponse r = {ida, enter, ga, ga, gb};
            BroadCast(d, &r, sizeof(r), b);
        }
    }

    static void TriggerEnteredCallback(const dmPhysics::TriggerEnter& trigger, void* user_data)
    {
        TriggerCallback((CollisionWorld*)user_data, trigger, true);
    }

    static void TriggerExitedCallback(const dmPhysics::TriggerExit& trigger, void* user_data)
    {
        TriggerCallback((CollisionWorld*)user_data, trigger, false);
    }

    // Answers one ray cast queued by HandleRequest. With a listener the answer goes there;
    // otherwise it goes to the script that sent the request.
    static void RayCastCallback(const dmPhysics::RayCastResponse& response, const dmPhysics::RayCastRequest& request, void* user_data)
    {
        CollisionWorld* world = (CollisionWorld*)user_data;
        dmMessage::URL* receiver = (dmMessage::URL*)request.m_UserData;
        const dmDDF::Descriptor* descriptor;
        const void* payload;
        uint32_t size;
        PhysicsEventKind kind;
        // Both structs are declared outside the branches because payload points into one of them
        // and is used after the branch ends.
        dmPhysicsDDF::RayCastResponse hit;
        dmPhysicsDDF::RayCastMissed missed;
        if (response.m_Hit)
        {
            CollisionComponent* component = (CollisionComponent*)response.m_CollisionObjectUserData;
            // The request id is sent back unchanged, so the script can match the answer to its
            // request. A miss carries nothing but that id.
            hit = {response.m_Fraction, ToDDF(response.m_Position), ToDDF(response.m_Normal), CompCollisionObjectGetIdentifier(component),
                   GetLSBGroupHash(world, response.m_CollisionObjectGroup), request.m_UserId};
            descriptor = dmPhysicsDDF::RayCastResponse::m_DDFDescriptor;
            payload = &hit;
            size = sizeof(hit);
            kind = EVENT_RAY_CAST_HIT;
        }
        else
        {
            missed.m_RequestId = request.m_UserId;
            descriptor = dmPhysicsDDF::RayCastMissed::m_DDFDescriptor;
            payload = &missed;
            size = sizeof(missed);
            kind = EVENT_RAY_CAST_MISS;
        }
        if (world->m_Listener)
            RunPhysicsCallback(world, kind, descriptor, payload, size);
        else
        {
            // The message is encoded into a byte array before posting, and the descriptor goes
            // along so that the receiving end can decode it.
            dmArray<uint8_t> encoded;
            dmDDF::SaveMessageToArray(payload, descriptor, encoded);
            const int32_t r = dmGameObject::PostScriptMessage(descriptor, encoded.Begin(), encoded.Size(), 0, receiver, LUA_NOREF, false);
            if (r != 0)
                dmLogError("Error when sending ray cast response: %d", (int)r);
        }
        // The URL was allocated in HandleRequest and travelled with the request as user data. This
        // callback owns it and frees it on both the listener and the message path.
        delete receiver;
    }

    struct RequestContext
    {
        CollisionWorld* m_World;
        bool            m_Success;
    };

    // Ray-cast requests posted to the physics socket.
    static void HandleRequest(dmMessage::Message* message, void* user_ptr)
    {
        RequestContext* ctx = (RequestContext*)user_ptr;
        // Messages of other types on this socket are dropped without an answer.
        if (message->m_Descriptor != (uintptr_t)dmPhysicsDDF::RequestRayCast::m_DDFDescriptor)
            return;
        // The socket belongs to the physics context, which several worlds can share, so a request
        // may come from another collection than the one dispatching. The sender's socket name
        // leads to the right one.
        dmGameObject::HRegister regist = dmGameObject::GetRegister(ctx->m_World->m_Collection);
        dmGameObject::HCollection collection =
            dmGameObject::GetCollectionByHash(regist, dmMessage::GetSocketNameHash(message->m_Sender.m_Socket));
        // The sender's collection may have been removed since the request was posted; there is
        // then no world to cast in.
        if (!collection)
            return;
        // The cast must run in the sender's own world. A request from a proxy collection that is
        // dispatched by the main collection is still tested against the proxy's bodies.
        CollisionWorld* world = (CollisionWorld*)dmGameObject::GetWorld(collection, ctx->m_World->m_ComponentTypeIndex);
        assert(world && world->m_Context == ctx->m_World->m_Context);
        const dmPhysicsDDF::RequestRayCast* ddf = (const dmPhysicsDDF::RequestRayCast*)message->m_Data;
        dmPhysics::RayCastRequest request;
        request.m_From = FromDDF(ddf->m_From);
        request.m_To = FromDDF(ddf->m_To);
        request.m_Mask = (uint16_t)ddf->m_Mask;
        // Only the low 8 bits of the id are kept, so 300 comes back as 300 - 256 = 44.
        request.m_UserId = ddf->m_RequestId & 0xff;
        const bool is_2d = Is2D(world->m_Context);
        // In 2D only x and y count, so a ray from (1, 2, 0) to (1, 2, 5) has no length. It is
        // dropped and no response is sent.
        if (is_2d && request.m_From.getX() == request.m_To.getX() && request.m_From.getY() == request.m_To.getY())
            return;
        // The message is gone by the time the step answers, so the sender is copied to the heap.
        // RayCastCallback frees the copy.
        dmMessage::URL* sender = new dmMessage::URL(message->m_Sender);
        request.m_UserData = sender;
        const bool queued = is_2d ? dmPhysics::RequestRayCast2D(world->m_World, request) : dmPhysics::RequestRayCast3D(world->m_World, request);
        // A refused request does not reach RayCastCallback, so the copy has to be freed here.
        if (!queued)
            delete sender;
    }

    // Empties the physics socket into the back ends' ray-cast queues. m_Collection must be set
    // beforehand, as HandleRequest uses it to find the register.
    static bool DispatchRequests(CollisionWorld* world)
    {
        dmMessage::HSocket socket = Is2D(world->m_Context) ? dmPhysics::GetSocket2D(world->m_Context->m_Context)
                                                           : dmPhysics::GetSocket3D(world->m_Context->m_Context);
        if (!socket)
            return true;
        RequestContext ctx = {world, true};
        dmMessage::Dispatch(socket, HandleRequest, &ctx);
        return ctx.m_Success;
    }

    // Warns once when the limit is reached and again only after a count below it. With limit 64
    // and counts 64, 70, 10, 64, the first and the last give a warning.
    static void WarnOverflow(bool* warned, uint32_t count, uint32_t limit, const char* format, const char* key)
    {
        if (count >= limit)
        {
            if (!*warned)
                dmLogWarning(format, limit, key);
            *warned = true;
        }
        else
        {
            *warned = false;
        }
    }

    // One simulation update: take in ray-cast requests, step the back end while its callbacks
    // report events, deliver the resulting messages and refresh transforms. Called from either the
    // variable or the fixed update, depending on the context's setting.
    static void UpdateInternal(CollisionWorld* world, dmGameObject::HCollection collection, float dt)
    {
        if (!world)
            return;
        PhysicsContext* context = world->m_Context;
        const bool is_2d = Is2D(context);
        // Set before the requests are dispatched, since HandleRequest reaches other collections
        // through it.
        world->m_Collection = collection;
        // Done before the step, so the simulation does not run on bodies made from an outdated
        // map.
        if (is_2d && dLib::IsDebugMode())
            RebuildReloadedTileGrids(world);
        dmPhysics::StepWorldContext step;
        step.m_DT = dt;
        step.m_FixedTimeStep = context->m_UseFixedTimestep;
        step.m_MaxFixedTimeSteps = context->m_MaxFixedTimesteps;
        step.m_CollisionCallback = CollisionCallback;
        step.m_CollisionUserData = world;
        step.m_ContactPointCallback = ContactPointCallback;
        step.m_ContactPointUserData = world;
        step.m_TriggerEnteredCallback = TriggerEnteredCallback;
        step.m_TriggerEnteredUserData = world;
        step.m_TriggerExitedCallback = TriggerExitedCallback;
        step.m_TriggerExitedUserData = world;
        step.m_RayCastCallback = RayCastCallback;
        step.m_RayCastUserData = world;
        // The counters cover a single update; the limits in the callbacks and the warnings after
        // the step both rely on this reset.
        world->m_CollisionCount = 0;
        world->m_ContactCount = 0;
        world->m_TransformWrites = 0;
        if (is_2d)
            world->m_LastDT = dt;
        // Requests are taken in ahead of the step, so casts posted earlier in the frame can be
        // answered by this step and not the next.
        if (!DispatchRequests(world))
            dmLogWarning("Failed to dispatch physics messages");
        // Set just around the step: SetWorldTransformCallback uses it to count writes and to tell
        // 2D from 3D.
        g_SteppingWorld = world;
        world->m_Stepping = 1;
        if (is_2d)
            dmPhysics::StepWorld2D(world->m_World, step);
        else
            dmPhysics::StepWorld3D(world->m_World, step);
        world->m_Stepping = 0;
        g_SteppingWorld = 0;
        const int engine = is_2d ? 0 : 1;
        WarnOverflow(&g_CollisionOverflowWarning[engine], world->m_CollisionCount, context->m_MaxCollisionCount,
                     "Maximum number of collisions (%d) reached, messages have been lost. Tweak \"%s\" in the game.project file.",
                     "physics.max_collisions");
        WarnOverflow(&g_ContactOverflowWarning[engine], world->m_ContactCount, context->m_MaxContactPointCount,
                     "Maximum number of contacts (%d) reached, messages have been lost. Tweak \"%s\" in the game.project file.",
                     "physics.max_contacts");
        // Delivers the event messages posted during the step now, so scripts can react to a
        // collision in the same update.
        dmMessage::HSocket socket = dmGameObject::GetMessageSocket(collection);
        dmGameObject::DispatchMessages(collection, &socket, 1);
        // The step set local positions and rotations; later users read world transforms, which are
        // stale until this runs. Skipped when no body moved an object.
        if (world->m_TransformWrites)
            dmGameObject::UpdateTransforms(collection);
        if (is_2d)
            dmPhysics::SetDrawDebug2D(world->m_World, context->m_Debug);
        else
            dmPhysics::SetDrawDebug3D(world->m_World, context->m_Debug);
    }

    // Hands the queued events to the listener in one call, in the order they were raised.
    static void FlushEventBatch(CollisionWorld* world)
    {
        if (!world || !world->m_Batched || world->m_EventEntries.Empty())
            return;
        RunBatchedEventCallback(world->m_Listener, world->m_EventEntries.Size(), world->m_EventEntries.Begin(),
                                world->m_EventData.Begin());
        // Sizes go back to zero after the callback has read the data. The capacity is kept, so
        // later batches of similar size need no allocation.
        world->m_EventEntries.SetSize(0);
        world->m_EventData.SetSize(0);
    }

    static dmGameObject::UpdateResult CompCollisionObjectUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                                 dmGameObject::ComponentsUpdateResult&)
    {
        if (!IsKnownEngine(params.m_Context))
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        CollisionWorld* world = (CollisionWorld*)params.m_World;
        // With a fixed timestep the stepping is left to CompCollisionObjectFixedUpdate; doing it
        // here too would advance the world twice.
        if (!((PhysicsContext*)params.m_Context)->m_UseFixedTimestep)
            UpdateInternal(world, params.m_Collection, params.m_UpdateContext->m_DT);
        // Runs in both modes. With a fixed timestep it delivers what the fixed updates have queued
        // since the last flush, so several steps can share one batch.
        FlushEventBatch(world);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // The counterpart of CompCollisionObjectUpdate: it steps only when the fixed timestep is on.
    // It leaves a batch queued for the regular update to flush.
    static dmGameObject::UpdateResult CompCollisionObjectFixedUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                                      dmGameObject::ComponentsUpdateResult&)
    {
        if (!IsKnownEngine(params.m_Context))
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        if (((PhysicsContext*)params.m_Context)->m_UseFixedTimestep)
            UpdateInternal((CollisionWorld*)params.m_World, params.m_Collection, params.m_UpdateContext->m_DT);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Takes in ray-cast requests that were posted after this frame's step. They are queued in the
    // back end now and answered by a later step.
    static dmGameObject::UpdateResult CompCollisionObjectPostUpdate(const dmGameObject::ComponentsPostUpdateParams& params)
    {
        if (!IsKnownEngine(params.m_Context))
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        CollisionWorld* world = (CollisionWorld*)params.m_World;
        if (!world)
            return dmGameObject::UPDATE_RESULT_OK;
        world->m_Collection = params.m_Collection;
        return DispatchRequests(world) ? dmGameObject::UPDATE_RESULT_OK : dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
    }

    // Reads the body's velocities from the back end and posts them to the sender of the request.
    static dmGameObject::UpdateResult ReplyVelocity(CollisionWorld* world, CollisionComponent* component, const dmMessage::Message* m)
    {
        PhysicsContext* context = world->m_Context;
        dmPhysicsDDF::VelocityResponse r;
        if (Is2D(context))
        {
            r.m_LinearVelocity = ToDDF(dmPhysics::GetLinearVelocity2D(context->m_Context, component->m_Object));
            r.m_AngularVelocity = ToDDF(dmPhysics::GetAngularVelocity2D(context->m_Context, component->m_Object));
        }
        else
        {
            r.m_LinearVelocity = ToDDF(dmPhysics::GetLinearVelocity3D(context->m_Context, component->m_Object));
            r.m_AngularVelocity = ToDDF(dmPhysics::GetAngularVelocity3D(context->m_Context, component->m_Object));
        }
        const dmDDF::Descriptor* d = dmPhysicsDDF::VelocityResponse::m_DDFDescriptor;
        // The addresses of the request are swapped: its receiver becomes the sender of the reply,
        // and the reply goes back to whoever asked.
        dmMessage::Result mr = dmMessage::Post(&m->m_Receiver, &m->m_Sender, d->m_NameHash, 0, (uintptr_t)d, &r, sizeof(r), 0);
        if (mr != dmMessage::MESSAGE_RESULT_OK)
        {
            dmLogError("Could not send %s to component, result: %d.", d->m_Name, (int)mr);
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Routes messages sent to this component. Messages it does not know are ignored and count as
    // handled, since a message sent to the whole object reaches this component as well.
    static dmGameObject::UpdateResult CompCollisionObjectOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        if (!IsKnownEngine(params.m_Context))
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        CollisionWorld* world = (CollisionWorld*)params.m_World;
        CollisionComponent* component = (CollisionComponent*)*params.m_UserData;
        const dmMessage::Message* m = params.m_Message;
        const bool is_2d = Is2D((PhysicsContext*)params.m_Context);
        if (m->m_Id == MSG_ENABLE || m->m_Id == MSG_DISABLE)
        {
            const bool enable = m->m_Id == MSG_ENABLE;
            // Before the component is added, only the flag changes and AddToUpdate applies it
            // later. Once added, both the body and the flag are changed so that they stay in
            // agreement.
            if (world && (component->m_Flags & COMPONENT_FLAG_ADDED))
                SetBodyEnabled(world, component, enable);
            component->m_Flags = enable ? (component->m_Flags | COMPONENT_FLAG_ENABLED) : (component->m_Flags & ~COMPONENT_FLAG_ENABLED);
        }
        else if (m->m_Descriptor == (uintptr_t)dmPhysicsDDF::ApplyForce::m_DDFDescriptor && world)
        {
            const dmPhysicsDDF::ApplyForce* ddf = (const dmPhysicsDDF::ApplyForce*)m->m_Data;
            if (is_2d)
                dmPhysics::ApplyForce2D(world->m_Context->m_Context, component->m_Object, FromDDF(ddf->m_Force), FromDDF(ddf->m_Position));
            else
                dmPhysics::ApplyForce3D(world->m_Context->m_Context, component->m_Object, FromDDF(ddf->m_Force), FromDDF(ddf->m_Position));
        }
        else if (m->m_Descriptor == (uintptr_t)dmPhysicsDDF::RequestVelocity::m_DDFDescriptor && world)
        {
            // The result is passed on, so a reply that could not be posted fails the message.
            return ReplyVelocity(world, component, m);
        }
        else if (m->m_Descriptor == (uintptr_t)dmPhysicsDDF::SetGridShapeHull::m_DDFDescriptor)
        {
            // Grid shapes exist in 2D only. The other cases log an error that fits the physics
            // type and fail the message.
            if (is_2d && world)
                return OnSetGridShapeHull(world, component, (const dmPhysicsDDF::SetGridShapeHull*)m->m_Data);
            dmLogError(is_2d ? "Hulls can only be set for collision objects with tile grids as shape."
                             : "Grid shape hulls can only be set for 2D physics.");
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        else if (m->m_Descriptor == (uintptr_t)dmPhysicsDDF::EnableGridShapeLayer::m_DDFDescriptor)
        {
            if (is_2d)
                return OnEnableGridShapeLayer(component, (const dmPhysicsDDF::EnableGridShapeLayer*)m->m_Data);
            dmLogError("Grid shape layers can only be enabled for 2D physics.");
            return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Swaps in the reloaded resource and builds the body again. If that fails,
    // CreateCollisionObject leaves the old body in place and an error is logged.
    static void CompCollisionObjectOnReload(const dmGameObject::ComponentOnReloadParams& params)
    {
        if (!IsKnownEngine(params.m_Context))
            return;
        CollisionWorld* world = (CollisionWorld*)params.m_World;
        CollisionComponent* component = (CollisionComponent*)*params.m_UserData;
        bool ok;
        if (Is2D((PhysicsContext*)params.m_Context))
        {
            component->m_Resource = (CollisionObjectResource*)params.m_Resource;
            component->m_Flags = (component->m_Flags & ~COMPONENT_FLAG_ADDED) | COMPONENT_FLAG_ENABLED;
            ok = CreateCollisionObject(world, component, true);
        }
        else
        {
            // In 3D the added and enabled bits are saved before the rebuild and put back after it,
            // so a reload does not change the component's place in the update.
            const uint8_t kept = component->m_Flags & (COMPONENT_FLAG_ADDED | COMPONENT_FLAG_ENABLED);
            // The new body starts in the state the old one has in the back end. This must be read
            // before CreateCollisionObject deletes the old body.
            const bool enabled = world && (kept & COMPONENT_FLAG_ADDED) && component->m_Object &&
                                 dmPhysics::IsEnabled3D(component->m_Object);
            component->m_Resource = (CollisionObjectResource*)params.m_Resource;
            ok = CreateCollisionObject(world, component, enabled);
            component->m_Flags = (component->m_Flags & ~(COMPONENT_FLAG_ADDED | COMPONENT_FLAG_ENABLED)) | kept;
        }
        if (!ok)
            dmLogError("%s", "Could not recreate collision object component, not reloaded.");
    }

    // Reads straight from the body, so the values are what the simulation has now and not what the
    // resource says.
    static dmGameObject::PropertyResult CompCollisionObjectGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                                        dmGameObject::PropertyDesc& out)
    {
        if (!IsKnownEngine(params.m_Context))
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        CollisionComponent* component = (CollisionComponent*)*params.m_UserData;
        PhysicsContext* context = (PhysicsContext*)params.m_Context;
        const bool is_2d = Is2D(context);
        void* object = component->m_Object;
        const HashValue64 id = params.m_PropertyId;
        if (id == PROP_LINEAR_VELOCITY)
            out.m_Variant = dmGameObject::PropertyVar(is_2d ? dmPhysics::GetLinearVelocity2D(context->m_Context, object)
                                                            : dmPhysics::GetLinearVelocity3D(context->m_Context, object));
        else if (id == PROP_ANGULAR_VELOCITY)
            out.m_Variant = dmGameObject::PropertyVar(is_2d ? dmPhysics::GetAngularVelocity2D(context->m_Context, object)
                                                            : dmPhysics::GetAngularVelocity3D(context->m_Context, object));
        else if (id == PROP_MASS)
            out.m_Variant = dmGameObject::PropertyVar(is_2d ? dmPhysics::GetMass2D(object) : dmPhysics::GetMass3D(object));
        else if (id == PROP_LINEAR_DAMPING)
            out.m_Variant = dmGameObject::PropertyVar(is_2d ? dmPhysics::GetLinearDamping2D(object) : dmPhysics::GetLinearDamping3D(object));
        else if (id == PROP_ANGULAR_DAMPING)
            out.m_Variant = dmGameObject::PropertyVar(is_2d ? dmPhysics::GetAngularDamping2D(object) : dmPhysics::GetAngularDamping3D(object));
        else if (id == PROP_BULLET)
        {
            // Bullet bodies are supported by the 2D back end only. In 3D the property is reported
            // as not found, with a warning to say why.
            if (!is_2d)
            {
                dmLogWarning("'bullet' property not supported in 3d physics mode");
                return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
            }
            out.m_Variant = dmGameObject::PropertyVar(dmPhysics::IsBullet2D(object));
        }
        else
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // Writes straight to the body and leaves the resource alone, so a rebuild from the resource
    // brings its damping and bullet values back.
    static dmGameObject::PropertyResult CompCollisionObjectSetProperty(const dmGameObject::ComponentSetPropertyParams& params)
    {
        if (!IsKnownEngine(params.m_Context))
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        CollisionComponent* component = (CollisionComponent*)*params.m_UserData;
        PhysicsContext* context = (PhysicsContext*)params.m_Context;
        const bool is_2d = Is2D(context);
        void* object = component->m_Object;
        const HashValue64 id = params.m_PropertyId;
        const dmGameObject::PropertyVar& v = params.m_Value;
        if (id == PROP_LINEAR_VELOCITY || id == PROP_ANGULAR_VELOCITY)
        {
            // The type is checked before the value is read, as PropertyVar holds its value in a
            // field that depends on the type. A wrong type changes nothing.
            if (v.m_Type != dmGameObject::PROPERTY_TYPE_VECTOR3)
                return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            // Vector values are stored in the four-component field; the fourth component is not
            // used here.
            const Vector3 value(v.m_V4[0], v.m_V4[1], v.m_V4[2]);
            if (id == PROP_LINEAR_VELOCITY)
                is_2d ? dmPhysics::SetLinearVelocity2D(context->m_Context, object, value)
                      : dmPhysics::SetLinearVelocity3D(context->m_Context, object, value);
            else
                is_2d ? dmPhysics::SetAngularVelocity2D(context->m_Context, object, value)
                      : dmPhysics::SetAngularVelocity3D(context->m_Context, object, value);
        }
        else if (id == PROP_LINEAR_DAMPING || id == PROP_ANGULAR_DAMPING)
        {
            // Damping is a plain number, stored in double precision by the property system and
            // narrowed to the float the back ends take.
            if (v.m_Type != dmGameObject::PROPERTY_TYPE_NUMBER)
                return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            const float value = (float)v.m_Number;
            if (id == PROP_LINEAR_DAMPING)
                is_2d ? dmPhysics::SetLinearDamping2D(object, value) : dmPhysics::SetLinearDamping3D(object, value);
            else
                is_2d ? dmPhysics::SetAngularDamping2D(object, value) : dmPhysics::SetAngularDamping3D(object, value);
        }
        else if (id == PROP_BULLET)
        {
            if (!is_2d)
            {
                dmLogWarning("'bullet' property not supported in 3d physics mode");
                return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
            }
            if (v.m_Type != dmGameObject::PROPERTY_TYPE_BOOLEAN)
                return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            dmPhysics::SetBullet2D(object, v.m_Bool);
        }
        else if (id == PROP_MASS)
            return dmGameObject::PROPERTY_RESULT_READ_ONLY;
        else
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // One property, "enabled": the body's state in the back end.
    static bool NextCollisionProperty(dmGameObject::SceneNodePropertyIterator* it)
    {
        // m_Next counts the properties already given out. The first call returns the single
        // property and raises it to 1, so the second call ends the iteration.
        if (it->m_Next > 0)
            return false;
        const dmGameObject::SceneNode* node = it->m_Node;
        CollisionWorld* world = (CollisionWorld*)node->m_ComponentWorld;
        CollisionComponent* component = (CollisionComponent*)node->m_ComponentData;
        it->m_Property.m_NameHash = dmHashString64("enabled");
        it->m_Property.m_Type = dmGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
        // A component without a body is reported as disabled; the test for null comes first so
        // that the back end is not asked about it.
        it->m_Property.m_Value.m_Bool = component->m_Object && IsEnabled(world, component);
        it->m_Next++;
        return true;
    }

    // Prepares an iterator over a scene node. Nodes that are not components, or that have no
    // world, get a null function and thus no properties; NextCollisionProperty relies on that
    // world.
    void CompCollisionIterProperties(dmGameObject::SceneNodePropertyIterator* it, dmGameObject::SceneNode* node)
    {
        it->m_Node = node;
        it->m_Next = 0;
        it->m_FnIterateNext =
            node->m_Type == dmGameObject::SCENE_NODE_TYPE_COMPONENT && node->m_ComponentWorld ? NextCollisionProperty : 0;
    }

    // Connects the functions above to the game object system, which calls them through this table.
    // Both update entries are registered; the context's timestep setting decides which of them
    // steps the world.
    void FillCollisionObjectComponentType(dmGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompCollisionObjectNewWorld;
        type->m_DeleteWorldFunction = CompCollisionObjectDeleteWorld;
        type->m_CreateFunction = CompCollisionObjectCreate;
        type->m_DestroyFunction = CompCollisionObjectDestroy;
        type->m_FinalFunction = CompCollisionObjectFinal;
        type->m_AddToUpdateFunction = CompCollisionObjectAddToUpdate;
        type->m_GetFunction = CompCollisionObjectGetComponent;
        type->m_FixedUpdateFunction = CompCollisionObjectFixedUpdate;
        type->m_UpdateFunction = CompCollisionObjectUpdate;
        type->m_PostUpdateFunction = CompCollisionObjectPostUpdate;
        type->m_OnMessageFunction = CompCollisionObjectOnMessage;
        type->m_OnReloadFunction = CompCollisionObjectOnReload;
        type->m_GetPropertyFunction = CompCollisionObjectGetProperty;
        type->m_SetPropertyFunction = CompCollisionObjectSetProperty;
        type->m_IterProperties = CompCollisionIterProperties;
    }
}
