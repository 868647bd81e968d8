/*
 * Implements the physics API by replaying a script instead of simulating. Tests queue events and
 * choose a ray result; a step then feeds these to the engine's callbacks in queue order and
 * answers the pending ray requests after them. Handles are plain pointers to contexts, worlds,
 * bodies and shapes, and the 2D and 3D calls share the same helpers. Setters mostly store a value
 * for the matching getter, and several calls just count their uses for tests to read. Events hold
 * raw body pointers, so a body must outlive the step that plays its events, and bodies must be
 * deleted before their world.
 */
#include "physics_fake.h"

#include <assert.h>
#include <stdio.h>

namespace dmPhysicsFake
{
    using namespace dmVMath;
    using namespace dmPhysics;

    enum EventKind { EVENT_COLLISION, EVENT_CONTACT, EVENT_TRIGGER, EVENT_MOVE };

    // One scripted entry for Step. Which fields matter depends on m_Kind: a collision uses just
    // the two bodies, a contact adds point, normal and distance, a trigger adds m_Enter, and a
    // move uses m_A and m_Point.
    struct Event
    {
        EventKind m_Kind;
        Body*     m_A;
        // Null for EVENT_MOVE, so it must not be dereferenced before the kind is checked.
        Body*     m_B;
        // The contact point for EVENT_CONTACT, but the new world position for EVENT_MOVE.
        Point3    m_Point;
        Vector3   m_Normal;
        float     m_Distance;
        bool      m_Enter;
    };

    // Set by NewWorld and cleared when that same world is deleted. It does not fall back to an
    // older world: create A, then B, delete B, and LastWorld returns 0 although A still lives.
    static World* g_LastWorld;

    World* LastWorld() { return g_LastWorld; }

    // Entries wait in the world's script until the next Step. One queued from inside a callback is
    // played by the following step, not the current one.
    static void Queue(World* world, const Event& e) { world->m_Script->push_back(e); }

    void QueueCollision(World* world, Body* a, Body* b) { Queue(world, {EVENT_COLLISION, a, b, Point3(0.0f), Vector3(0.0f), 0.0f, false}); }
    void QueueContact(World* world, Body* a, Body* b, const Point3& point, const Vector3& normal, float distance)
    {
        Queue(world, {EVENT_CONTACT, a, b, point, normal, distance, false});
    }
    void QueueTrigger(World* world, Body* a, Body* b, bool enter) { Queue(world, {EVENT_TRIGGER, a, b, Point3(0.0f), Vector3(0.0f), 0.0f, enter}); }
    // Step reports the move through the world's m_SetWorldTransformCallback with an identity
    // rotation, so the world must have been created with that callback set. The body itself stores
    // no position from it.
    void QueueMove(World* world, Body* body, const Point3& position) { Queue(world, {EVENT_MOVE, body, 0, position, Vector3(0.0f), 0.0f, false}); }

    // Passing 0 as hit makes later rays miss. The hit count goes back to 1 here, so SetRayHitCount
    // must come after this call to have an effect.
    void SetRayHit(World* world, Body* hit, float fraction)
    {
        world->m_RayHit = hit;
        world->m_RayFraction = fraction;
        world->m_RayHitCount = 1;
    }

    // Affects immediate casts alone. A request answered by Step gets a single response whatever
    // the count is.
    void SetRayHitCount(World* world, uint32_t count) { world->m_RayHitCount = count; }

    // Builds the response from the scripted hit, which must not be null; both callers check this
    // first.
    static RayCastResponse RayHit(const World* world, const RayCastRequest& request)
    {
        RayCastResponse response = {};
        response.m_Hit = 1;
        response.m_Fraction = world->m_RayFraction;
        // Linear interpolation along the ray. From (0, 0, 0) to (10, 0, 0) with fraction 0.25 the
        // hit lies at (2.5, 0, 0).
        response.m_Position = request.m_From + (request.m_To - request.m_From) * world->m_RayFraction;
        // Fixed, so it does not depend on the ray's direction or on the shape that was hit.
        response.m_Normal = Vector3(0.0f, 1.0f, 0.0f);
        response.m_CollisionObjectUserData = world->m_RayHit->m_Data.m_UserData;
        response.m_CollisionObjectGroup = world->m_RayHit->m_Data.m_Group;
        return response;
    }

    // Casts without testing geometry: the request's mask and ignored user data are not consulted,
    // and the same response is repeated for each hit.
    static void RayCastNow(void* w, const RayCastRequest& request, RayCastResponse* responses, uint32_t capacity, uint32_t* count)
    {
        const World* world = (const World*)w;
        *count = 0;
        if (!world->m_RayHit)
            return;
        // Stops at the smaller of the two limits. With three scripted hits and a capacity of 2,
        // two responses are written and *count ends at 2.
        while (*count < world->m_RayHitCount && *count < capacity)
            responses[(*count)++] = RayHit(world, request);
    }

    static Context* NewContext()
    {
        // Shared by all contexts and not lowered on deletion, so the fallback names run @physics0,
        // @physics1 and so on without reuse until the counter wraps.
        static uint32_t counter = 0;
        Context* context = new Context();
        // The first live context takes the engine's socket name.
        if (dmMessage::NewSocket(PHYSICS_SOCKET_NAME, &context->m_Socket) == dmMessage::MESSAGE_RESULT_OK)
            return context;
        // Large enough: 8 characters of prefix, at most 10 digits and the terminator make 19.
        char name[32];
        snprintf(name, sizeof(name), "@physics%u", counter++);
        dmMessage::NewSocket(name, &context->m_Socket);
        return context;
    }

    static void DeleteContext(void* context)
    {
        // A null context is accepted and must return here, before m_Socket is read.
        if (!context)
            return;
        dmMessage::DeleteSocket(((Context*)context)->m_Socket);
        delete (Context*)context;
    }

    // The context must be valid, since its count of live worlds is raised here and lowered again
    // in DeleteWorld. The params are kept because Step needs their transform callback.
    static World* NewWorld(void* context, const NewWorldParams& params)
    {
        World* world = new World();
        world->m_Params = params;
        world->m_Script = new std::vector<Event>();
        ++((Context*)context)->m_Worlds;
        g_LastWorld = world;
        return world;
    }

    static void DeleteWorld(void* context, void* w)
    {
        World* world = (World*)w;
        // DeleteBody looks its body up in the world, so bodies have to go first. The check
        // disappears when NDEBUG is defined.
        assert(world->m_Bodies.empty());
        --((Context*)context)->m_Worlds;
        if (g_LastWorld == world)
            g_LastWorld = 0;
        delete world->m_Script;
        delete world;
    }

    // Plays the script first and the ray requests second, with the world locked throughout, so a
    // callback that calls IsWorldLocked gets true. The step counter rises even when there is
    // nothing to play.
    static void Step(void* w, const StepWorldContext& ctx)
    {
        World* world = (World*)w;
        world->m_Locked = true;
        ++world->m_Steps;
        // A callback that returns false ends its own kind of event for this step. If the second of
        // three collisions returns false, the third is dropped, not postponed, while contacts,
        // triggers and moves go on.
        bool more_collisions = true, more_contacts = true;
        std::vector<Event> script;
        // Taking the script out before the loop lets callbacks queue new events without disturbing
        // the iteration. They land in the emptied vector and wait for the next step.
        script.swap(*world->m_Script);
        for (const Event& e : script)
        {
            if (e.m_Kind == EVENT_COLLISION && more_collisions)
                more_collisions = ctx.m_CollisionCallback(e.m_A->m_Data.m_UserData, e.m_A->m_Data.m_Group, e.m_B->m_Data.m_UserData,
                                                          e.m_B->m_Data.m_Group, ctx.m_CollisionUserData);
            else if (e.m_Kind == EVENT_CONTACT && more_contacts)
            {
                ContactPoint cp = {};
                cp.m_PositionA = e.m_Point;
                cp.m_PositionB = e.m_Point;
                cp.m_Normal = e.m_Normal;
                // Velocity of B as seen from A: with A at (3, 0, 0) and B at (1, 0, 0) the result
                // is (-2, 0, 0).
                cp.m_RelativeVelocity = e.m_B->m_LinearVelocity - e.m_A->m_LinearVelocity;
                cp.m_UserDataA = e.m_A->m_Data.m_UserData;
                cp.m_UserDataB = e.m_B->m_Data.m_UserData;
                cp.m_Distance = e.m_Distance;
                // A constant, not computed from the masses or velocities, so tests can't vary it
                // through the bodies.
                cp.m_AppliedImpulse = 1.0f;
                cp.m_MassA = e.m_A->m_Data.m_Mass;
                cp.m_MassB = e.m_B->m_Data.m_Mass;
                cp.m_GroupA = e.m_A->m_Data.m_Group;
                cp.m_GroupB = e.m_B->m_Data.m_Group;
                more_contacts = ctx.m_ContactPointCallback(cp, ctx.m_ContactPointUserData);
            }
            else if (e.m_Kind == EVENT_TRIGGER)
            {
                // The values are matched by position, so their order must follow the member order
                // of TriggerEnter. The same structure serves both the enter and the exit callback.
                TriggerEnter t = {e.m_A->m_Data.m_UserData, e.m_B->m_Data.m_UserData, e.m_A->m_Data.m_Group, e.m_B->m_Data.m_Group};
                if (e.m_Enter)
                    ctx.m_TriggerEnteredCallback(t, ctx.m_TriggerEnteredUserData);
                else
                    ctx.m_TriggerExitedCallback(t, ctx.m_TriggerExitedUserData);
            }
            else if (e.m_Kind == EVENT_MOVE)
                world->m_Params.m_SetWorldTransformCallback(e.m_A->m_Data.m_UserData, e.m_Point, Quat::identity());
        }
        for (const RayCastRequest& request : world->m_Requests)
        {
            // A miss is still reported, with the response left in this initial state, so each
            // pending request gets its answer.
            RayCastResponse response = {};
            if (world->m_RayHit)
                response = RayHit(world, request);
            ctx.m_RayCastCallback(response, request, ctx.m_RayCastUserData);
        }
        // Requests are answered once. Without this the next step would report them again.
        world->m_Requests.clear();
        world->m_Locked = false;
    }

    // The meaning of a, b and c depends on the kind: a radius, half extents, a radius and full
    // height, a cell size, or a triangle count. The initialisers go by member order, so changing
    // the order of the members in Shape breaks this line.
    static Shape* NewShape(ShapeKind kind, float a, float b, float c, uint32_t points)
    {
        return new Shape{kind, {a, b, c}, points, 0, 0, Point3(0.0f), 0, 0};
    }

    // The shapes are borrowed, not added to m_Owned, so several bodies may share one and the
    // creator must still delete it.
    static Body* NewBody(void* w, const CollisionObjectData& data, void** shapes, uint32_t count)
    {
        World* world = (World*)w;
        Body* body = new Body();
        body->m_Data = data;
        // Held apart from m_Data: SetEnabled2D and SetEnabled3D change this copy and leave
        // m_Data.m_Enabled at its initial value.
        body->m_Enabled = data.m_Enabled;
        for (uint32_t i = 0; i < count; ++i)
        {
            Shape* shape = (Shape*)shapes[i];
            body->m_Shapes.push_back(shape);
            // Shapes that are not grids get an empty layer too, which keeps m_Grid and m_Shapes
            // aligned so that one index serves both.
            body->m_Grid.push_back(GridLayer());
            if (shape->m_Kind == SHAPE_GRID)
            {
                GridLayer& layer = body->m_Grid.back();
                // A grid of 2 rows and 3 columns gets 6 entries in each array. Cells start without
                // a hull, with a zero filter and with no cell shape.
                const uint32_t cells = shape->m_Rows * shape->m_Columns;
                layer.m_Hulls.assign(cells, NO_HULL);
                layer.m_Flags.assign(cells, HullFlags());
                layer.m_Filters.assign(cells, 0);
                layer.m_CellShapes.assign(cells, 0);
                layer.m_Enabled = 1;
            }
        }
        world->m_Bodies.push_back(body);
        return body;
    }

    static void DeleteBody(void* w, void* b)
    {
        World* world = (World*)w;
        // Removes the body from the world's list, so that DeleteWorld finds it empty. NewBody adds
        // a body once, so one entry is erased at most.
        for (size_t i = 0; i < world->m_Bodies.size(); ++i)
        {
            if (world->m_Bodies[i] == b)
                world->m_Bodies.erase(world->m_Bodies.begin() + i);
        }
        // Frees the shapes that ReplaceCollisionShapeAtIndex3D or MakeCollisionShapeOwned3D gave
        // to this body. Borrowed shapes are left to their creator.
        for (Shape* shape : ((Body*)b)->m_Owned)
            delete shape;
        delete (Body*)b;
    }

    static Body* B(void* object) { return (Body*)object; }

    // Compares addresses, so a copy with equal values does not count as owned.
    static bool Owns(Body* body, Shape* shape)
    {
        for (Shape* owned : body->m_Owned)
        {
            if (owned == shape)
                return true;
        }
        return false;
    }

    // The body's cell of a grid shape, or none.
    static GridLayer* Layer(void* object, uint32_t shape_index)
    {
        Body* body = B(object);
        // The range test must come first, since the second test indexes m_Shapes. Callers take the
        // 0 result as a request to do nothing or to return false.
        if (shape_index >= body->m_Shapes.size() || body->m_Shapes[shape_index]->m_Kind != SHAPE_GRID)
            return 0;
        return &body->m_Grid[shape_index];
    }
}

namespace dmPhysics
{
    using namespace dmPhysicsFake;
    using namespace dmVMath;

    // The params are ignored, and both versions make the same Context type.
    HContext2D NewContext2D(const NewContextParams&) { return NewContext(); }
    HContext3D NewContext3D(const NewContextParams&) { return NewContext(); }
    void DeleteContext2D(HContext2D context) { DeleteContext(context); }
    void DeleteContext3D(HContext3D context) { DeleteContext(context); }
    dmMessage::HSocket GetSocket2D(HContext2D context) { return context ? ((Context*)context)->m_Socket : 0; }
    dmMessage::HSocket GetSocket3D(HContext3D context) { return context ? ((Context*)context)->m_Socket : 0; }

    HWorld2D NewWorld2D(HContext2D context, const NewWorldParams& params) { return NewWorld(context, params); }
    HWorld3D NewWorld3D(HContext3D context, const NewWorldParams& params) { return NewWorld(context, params); }
    void DeleteWorld2D(HContext2D context, HWorld2D world) { DeleteWorld(context, world); }
    void DeleteWorld3D(HContext3D context, HWorld3D world) { DeleteWorld(context, world); }
    void StepWorld2D(HWorld2D world, const StepWorldContext& context) { Step(world, context); }
    void StepWorld3D(HWorld3D world, const StepWorldContext& context) { Step(world, context); }
    void SetDrawDebug2D(HWorld2D, bool) {}
    void SetDrawDebug3D(HWorld3D, bool) {}
    // Stored for the getter; Step does not apply it to the bodies.
    void SetGravity2D(HWorld2D world, const Vector3& gravity) { ((World*)world)->m_Gravity = gravity; }
    void SetGravity3D(HWorld3D world, const Vector3& gravity) { ((World*)world)->m_Gravity = gravity; }
    Vector3 GetGravity2D(HWorld2D world) { return ((World*)world)->m_Gravity; }
    Vector3 GetGravity3D(HWorld3D world) { return ((World*)world)->m_Gravity; }
    bool IsWorldLocked(HWorld2D world) { return ((World*)world)->m_Locked; }

    HCollisionShape2D NewCircleShape2D(HContext2D, float radius) { return NewShape(SHAPE_CIRCLE, radius, 0, 0, 0); }
    HCollisionShape2D NewBoxShape2D(HContext2D, const Vector3& h) { return NewShape(SHAPE_BOX, h.getX(), h.getY(), h.getZ(), 0); }
    // Keeps the first vertex and the vertex count, so v must hold at least two floats.
    HCollisionShape2D NewPolygonShape2D(HContext2D, const float* v, uint32_t count) { return NewShape(SHAPE_POLYGON, v[0], v[1], 0, count); }
    HCollisionShape3D NewSphereShape3D(HContext3D, float radius) { return NewShape(SHAPE_SPHERE, radius, 0, 0, 0); }
    HCollisionShape3D NewBoxShape3D(HContext3D, const Vector3& h) { return NewShape(SHAPE_BOX, h.getX(), h.getY(), h.getZ(), 0); }
    // Stores the full height; the capsule getter halves it.
    HCollisionShape3D NewCapsuleShape3D(HContext3D, float radius, float height) { return NewShape(SHAPE_CAPSULE, radius, height, 0, 0); }
    HCollisionShape3D NewConvexHullShape3D(HContext3D, const float*, uint32_t count) { return NewShape(SHAPE_HULL, 0, 0, 0, count); }
    HCollisionShape3D NewTriangleMeshShape3D(HContext3D, const float*, uint32_t count, const uint32_t*, uint32_t triangles,
                                             CollisionObjectType)
    {
        // The triangle count travels in the first value, and the vertex count takes the place of
        // points.
        return NewShape(SHAPE_MESH, (float)triangles, 0, 0, count);
    }
    // Must not be used on a shape that a body owns, because DeleteBody would delete it a second
    // time.
    void DeleteCollisionShape2D(HCollisionShape2D shape) { delete (Shape*)shape; }
    void DeleteCollisionShape3D(HCollisionShape3D shape) { delete (Shape*)shape; }
    // Records the link on the old shape and counts the call, even when old_shape is null. Bodies
    // that use the old shape keep pointing to it.
    void ReplaceShape2D(HContext2D context, HCollisionShape2D old_shape, HCollisionShape2D new_shape)
    {
        if (old_shape)
            ((Shape*)old_shape)->m_ReplacedBy = (Shape*)new_shape;
        ++((Context*)context)->m_Replacements;
    }
    void ReplaceShape3D(HContext3D context, HCollisionShape3D old_shape, HCollisionShape3D new_shape)
    {
        ReplaceShape2D(context, old_shape, new_shape);
    }
    HCollisionShape2D GetCollisionShape2D(HWorld2D, HCollisionObject2D object, uint32_t index)
    {
        return index < B(object)->m_Shapes.size() ? B(object)->m_Shapes[index] : 0;
    }
    void GetCollisionShapeRadius2D(HWorld2D, HCollisionShape2D shape, float* radius) { *radius = ((Shape*)shape)->m_Values[0]; }
    void GetCollisionShapeBoxDimensions2D(HWorld2D, HCollisionShape2D shape, const Quat&, float& x, float& y)
    {
        // The values hold half extents, so a box made with a half width of 2 reports 4.
        x = ((Shape*)shape)->m_Values[0] * 2.0f;
        y = ((Shape*)shape)->m_Values[1] * 2.0f;
    }
    void SetCollisionShapeRadius2D(HWorld2D, HCollisionShape2D shape, float radius) { ((Shape*)shape)->m_Values[0] = radius; }
    void SetCollisionShapeBoxDimensions2D(HWorld2D, HCollisionShape2D shape, const Quat&, float w, float h)
    {
        ((Shape*)shape)->m_Values[0] = w;
        ((Shape*)shape)->m_Values[1] = h;
    }
    void SynchronizeObject2D(HWorld2D, HCollisionObject2D) {}
    HCollisionShape3D GetCollisionShape3D(HCollisionObject3D object, uint32_t index)
    {
        return GetCollisionShape2D(0, object, index);
    }
    // Returns the body's total, not the number written. With three shapes and a capacity of 2 it
    // fills two entries and returns 3, so the caller must not read past its capacity.
    uint32_t GetCollisionShapes3D(HCollisionObject3D object, HCollisionShape3D* out_shapes, uint32_t capacity)
    {
        const uint32_t count = (uint32_t)B(object)->m_Shapes.size();
        for (uint32_t i = 0; i < count && i < capacity; ++i)
            out_shapes[i] = B(object)->m_Shapes[i];
        return count;
    }
    void GetCollisionShapeRadius3D(HCollisionShape3D shape, float* radius) { *radius = ((Shape*)shape)->m_Values[0]; }
    void GetCollisionShapeHalfBoxExtents3D(HCollisionShape3D shape, float* half_extents)
    {
        for (int i = 0; i < 3; ++i)
            half_extents[i] = ((Shape*)shape)->m_Values[i];
    }
    // A capsule made with height 3 gives a half height of 1.5.
    void GetCollisionShapeCapsuleRadiusHeight3D(HCollisionShape3D shape, float* radius, float* half_height)
    {
        *radius = ((Shape*)shape)->m_Values[0];
        *half_height = ((Shape*)shape)->m_Values[1] / 2.0f;
    }
    void SetCollisionShapeRadius3D(HCollisionShape3D shape, float radius) { ((Shape*)shape)->m_Values[0] = radius; }
    // On success the body takes ownership of the new shape. The old one is deleted if the body
    // owned it; otherwise it stays with its creator. On false nothing has changed hands.
    bool ReplaceCollisionShapeAtIndex3D(HCollisionObject3D object, uint32_t index, HCollisionShape3D shape)
    {
        Body* body = B(object);
        if (index >= body->m_Shapes.size())
            return false;
        Shape* old = body->m_Shapes[index];
        if (Owns(body, old))
        {
            // The loop variable is a reference, so the entry is overwritten in place. Leaving the
            // old pointer there would make DeleteBody free it twice.
            for (Shape*& owned : body->m_Owned)
                owned = owned == old ? (Shape*)shape : owned;
            delete old;
        }
        else
            body->m_Owned.push_back((Shape*)shape);
        body->m_Shapes[index] = (Shape*)shape;
        return true;
    }
    // Copies the shape on the first call for an index and hands out that same copy on later calls.
    bool MakeCollisionShapeOwned3D(HCollisionObject3D object, uint32_t index, HCollisionShape3D* out_shape)
    {
        Body* body = B(object);
        if (index >= body->m_Shapes.size())
            return false;
        Shape* shape = body->m_Shapes[index];
        if (!Owns(body, shape))
        {
            // The private copy lets a caller change the radius without affecting other bodies that
            // share the original. The body's slot and its owned list must both receive it.
            shape = new Shape(*shape);
            body->m_Shapes[index] = shape;
            body->m_Owned.push_back(shape);
        }
        *out_shape = shape;
        return true;
    }
    void RefreshCollisionShape3D(HWorld3D, HCollisionObject3D object) { ++B(object)->m_Refreshes; }

    HHullSet2D NewHullSet2D(HContext2D, const float* vertices, uint32_t vertex_count, const HullDesc* hulls, uint32_t hull_count)
    {
        HullSet* set = new HullSet();
        // Two floats per vertex, so 4 vertices copy 8 floats. The arrays may be released after the
        // call.
        set->m_Points.assign(vertices, vertices + vertex_count * 2);
        set->m_Hulls.assign(hulls, hulls + hull_count);
        return set;
    }
    // Grid shapes keep a raw pointer to the set, and SetGridShapeHull reads it, so the set must
    // outlive such calls.
    void DeleteHullSet2D(HHullSet2D hull_set) { delete (HullSet*)hull_set; }
    HCollisionShape2D NewGridShape2D(HContext2D, HHullSet2D hull_set, const Point3& position, uint32_t cell_width, uint32_t cell_height,
                                     uint32_t row_count, uint32_t column_count)
    {
        Shape* shape = NewShape(SHAPE_GRID, (float)cell_width, (float)cell_height, 0, 0);
        shape->m_HullSet = (HullSet*)hull_set;
        shape->m_Position = position;
        shape->m_Rows = row_count;
        shape->m_Columns = column_count;
        return shape;
    }
    bool SetGridShapeHull(HCollisionObject2D object, uint32_t shape_index, uint32_t row, uint32_t column, uint32_t hull, HullFlags flags)
    {
        GridLayer* layer = Layer(object, shape_index);
        const Shape* shape = layer ? B(object)->m_Shapes[shape_index] : 0;
        // The layer test comes first because shape is null without one. NO_HULL skips the hull
        // range check, which makes it the way to empty a single cell.
        if (!layer || row >= shape->m_Rows || column >= shape->m_Columns ||
            (hull != NO_HULL && hull >= shape->m_HullSet->m_Hulls.size()))
            return false;
        // Cells are stored row by row: with 3 columns, row 1 and column 2 give cell 5.
        const uint32_t cell = row * shape->m_Columns + column;
        layer->m_Hulls[cell] = hull;
        layer->m_Flags[cell] = flags;
        return true;
    }
    void SetGridShapeEnable(HCollisionObject2D object, uint32_t shape_index, uint32_t enable)
    {
        if (GridLayer* layer = Layer(object, shape_index))
            layer->m_Enabled = enable;
    }
    // Empties the hulls and cell shapes of the body's grids but keeps their flags, filters and
    // enabled state. The call is counted even for a body without a grid.
    void ClearGridShapeHulls(HCollisionObject2D object)
    {
        Body* body = B(object);
        ++body->m_GridClears;
        for (GridLayer& layer : body->m_Grid)
        {
            // Assigning the current size resets the values without resizing, so cell indices stay
            // valid. Empty layers of other shapes remain empty.
            layer.m_Hulls.assign(layer.m_Hulls.size(), NO_HULL);
            layer.m_CellShapes.assign(layer.m_CellShapes.size(), 0);
        }
    }
    // Marks the cell as having a shape; nothing is built. The child index is the row-by-row cell
    // number, and one out of range is ignored.
    void CreateGridCellShape(HCollisionObject2D object, uint32_t shape_index, uint32_t child)
    {
        GridLayer* layer = Layer(object, shape_index);
        if (layer && child < layer->m_CellShapes.size())
            layer->m_CellShapes[child] = 1;
    }
    void SetCollisionObjectFilter(HCollisionObject2D object, uint32_t shape_index, uint32_t child, uint16_t group, uint16_t mask)
    {
        GridLayer* layer = Layer(object, shape_index);
        // Packs the group into the upper 16 bits and the mask into the lower 16: group 2 with mask
        // 5 gives 0x00020005. The cast before the shift keeps a high group bit out of a signed
        // int.
        if (layer && child < layer->m_Filters.size())
            layer->m_Filters[child] = (uint32_t)group << 16 | mask;
    }

    // The translations and rotations are ignored, so tests can't observe shape offsets here.
    HCollisionObject2D NewCollisionObject2D(HWorld2D world, const CollisionObjectData& data, HCollisionShape2D* shapes, Vector3*, Quat*,
                                            uint32_t count)
    {
        return NewBody(world, data, shapes, count);
    }
    HCollisionObject3D NewCollisionObject3D(HWorld3D world, const CollisionObjectData& data, HCollisionShape3D* shapes, Vector3*, Quat*,
                                            uint32_t count)
    {
        return NewBody(world, data, shapes, count);
    }
    void DeleteCollisionObject2D(HWorld2D world, HCollisionObject2D object) { DeleteBody(world, object); }
    void DeleteCollisionObject3D(HWorld3D world, HCollisionObject3D object) { DeleteBody(world, object); }
    void SetEnabled2D(HWorld2D, HCollisionObject2D object, bool enabled) { B(object)->m_Enabled = enabled; }
    void SetEnabled3D(HWorld3D, HCollisionObject3D object, bool enabled) { B(object)->m_Enabled = enabled; }
    bool IsEnabled2D(HCollisionObject2D object) { return B(object)->m_Enabled; }
    bool IsEnabled3D(HCollisionObject3D object) { return B(object)->m_Enabled; }
    void Wakeup2D(HCollisionObject2D) {}
    void Wakeup3D(HCollisionObject3D) {}
    // Keeps the latest force and discards the earlier one; forces are not summed and the velocity
    // does not change.
    void ApplyForce2D(HContext2D, HCollisionObject2D object, const Vector3& force, const Point3&) { B(object)->m_LastForce = force; }
    void ApplyForce3D(HContext3D, HCollisionObject3D object, const Vector3& force, const Point3&) { B(object)->m_LastForce = force; }
    Vector3 GetLinearVelocity2D(HContext2D, HCollisionObject2D object) { return B(object)->m_LinearVelocity; }
    Vector3 GetLinearVelocity3D(HContext3D, HCollisionObject3D object) { return B(object)->m_LinearVelocity; }
    Vector3 GetAngularVelocity2D(HContext2D, HCollisionObject2D object) { return B(object)->m_AngularVelocity; }
    Vector3 GetAngularVelocity3D(HContext3D, HCollisionObject3D object) { return B(object)->m_AngularVelocity; }
    void SetLinearVelocity2D(HContext2D, HCollisionObject2D object, const Vector3& v) { B(object)->m_LinearVelocity = v; }
    void SetLinearVelocity3D(HContext3D, HCollisionObject3D object, const Vector3& v) { B(object)->m_LinearVelocity = v; }
    void SetAngularVelocity2D(HContext2D, HCollisionObject2D object, const Vector3& v) { B(object)->m_AngularVelocity = v; }
    void SetAngularVelocity3D(HContext3D, HCollisionObject3D object, const Vector3& v) { B(object)->m_AngularVelocity = v; }
    float GetMass2D(HCollisionObject2D object) { return B(object)->m_Data.m_Mass; }
    float GetMass3D(HCollisionObject3D object) { return B(object)->m_Data.m_Mass; }
    float GetLinearDamping2D(HCollisionObject2D object) { return B(object)->m_Data.m_LinearDamping; }
    float GetLinearDamping3D(HCollisionObject3D object) { return B(object)->m_Data.m_LinearDamping; }
    float GetAngularDamping2D(HCollisionObject2D object) { return B(object)->m_Data.m_AngularDamping; }
    float GetAngularDamping3D(HCollisionObject3D object) { return B(object)->m_Data.m_AngularDamping; }
    void SetLinearDamping2D(HCollisionObject2D object, float d) { B(object)->m_Data.m_LinearDamping = d; }
    void SetLinearDamping3D(HCollisionObject3D object, float d) { B(object)->m_Data.m_LinearDamping = d; }
    void SetAngularDamping2D(HCollisionObject2D object, float d) { B(object)->m_Data.m_AngularDamping = d; }
    void SetAngularDamping3D(HCollisionObject3D object, float d) { B(object)->m_Data.m_AngularDamping = d; }
    bool IsBullet2D(HCollisionObject2D object) { return B(object)->m_Data.m_Bullet; }
    void SetBullet2D(HCollisionObject2D object, bool value) { B(object)->m_Data.m_Bullet = value; }
    void FlipH2D(HWorld2D, HCollisionObject2D object) { ++B(object)->m_FlipsH; }
    void FlipV2D(HWorld2D, HCollisionObject2D) {}
    uint16_t GetGroup2D(HWorld2D, HCollisionObject2D object) { return B(object)->m_Data.m_Group; }
    uint16_t GetGroup3D(HCollisionObject3D object) { return B(object)->m_Data.m_Group; }
    void SetGroup2D(HWorld2D, HCollisionObject2D object, uint16_t group) { B(object)->m_Data.m_Group = group; }
    void SetGroup3D(HWorld3D, HCollisionObject3D object, uint16_t group) { B(object)->m_Data.m_Group = group; }
    // True when at least one bit is shared: mask 5 and group 6 have bit 4 in common. Group 0 gives
    // false.
    bool GetMaskBit2D(HWorld2D, HCollisionObject2D object, uint16_t group) { return (B(object)->m_Data.m_Mask & group) != 0; }
    bool GetMaskBit3D(HCollisionObject3D object, uint16_t group) { return (B(object)->m_Data.m_Mask & group) != 0; }
    void SetMaskBit2D(HWorld2D, HCollisionObject2D object, uint16_t group, bool value)
    {
        uint16_t& mask = B(object)->m_Data.m_Mask;
        // Starting from mask 5, setting group 2 gives 7 and clearing group 4 gives 1. The casts
        // bring the promoted int back to 16 bits.
        mask = value ? (uint16_t)(mask | group) : (uint16_t)(mask & ~group);
    }
    void SetMaskBit3D(HWorld3D world, HCollisionObject3D object, uint16_t group, bool value) { SetMaskBit2D(world, object, group, value); }
    bool UpdateMass2D(HWorld2D, HCollisionObject2D object, float mass)
    {
        // Static and other non-dynamic bodies keep their mass, and the false result says so.
        if (B(object)->m_Data.m_Type != COLLISION_OBJECT_TYPE_DYNAMIC)
            return false;
        B(object)->m_Data.m_Mass = mass;
        return true;
    }

    void RayCast2D(HWorld2D world, const RayCastRequest& request, RayCastResponse* responses, uint32_t capacity, uint32_t* count)
    {
        RayCastNow(world, request, responses, capacity, count);
    }
    void RayCast3D(HWorld3D world, const RayCastRequest& request, RayCastResponse* responses, uint32_t capacity, uint32_t* count)
    {
        RayCastNow(world, request, responses, capacity, count);
    }
    // The request is queued, and its response arrives through the ray callback of the next Step.
    bool RequestRayCast2D(HWorld2D world, const RayCastRequest& request)
    {
        ((World*)world)->m_Requests.push_back(request);
        return true;
    }
    bool RequestRayCast3D(HWorld3D world, const RayCastRequest& request) { return RequestRayCast2D(world, request); }

    HJoint CreateJoint2D(HWorld2D world, HCollisionObject2D, const Point3&, HCollisionObject2D, const Point3&, JointType type,
                         const ConnectJointParams& params)
    {
        ++((World*)world)->m_Joints;
        // The joint handle is a heap copy of the params. The bodies, anchor positions and type are
        // not kept, so a joint does not hold its bodies together or prevent their deletion.
        ConnectJointParams* joint = new ConnectJointParams(params);
        (void)type;
        return joint;
    }
    // Needs the world that created the joint, or the joint counts of both worlds go wrong. The
    // handle is invalid afterwards.
    void DeleteJoint2D(HWorld2D world, HJoint joint)
    {
        --((World*)world)->m_Joints;
        delete (ConnectJointParams*)joint;
    }
    bool GetJointParams2D(HWorld2D, HJoint joint, JointType, ConnectJointParams& params)
    {
        // Returns the params from creation or from the last SetJointParams2D. The requested type
        // is not compared with the one used at creation.
        params = *(ConnectJointParams*)joint;
        return true;
    }
    bool SetJointParams2D(HWorld2D, HJoint joint, JointType, const ConnectJointParams& params)
    {
        *(ConnectJointParams*)joint = params;
        return true;
    }
    bool GetJointReactionForce2D(HWorld2D, HJoint, Vector3& force, float inv_dt)
    {
        // Echoes inv_dt on the x axis, so a test can tell which time step reached the call: 60
        // gives (60, 0, 0).
        force = Vector3(inv_dt, 0.0f, 0.0f);
        return true;
    }
    bool GetJointReactionTorque2D(HWorld2D, HJoint, float& torque, float inv_dt)
    {
        torque = inv_dt;
        return true;
    }
}
