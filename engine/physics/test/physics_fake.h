#ifndef DM_PHYSICS_FAKE_H
#define DM_PHYSICS_FAKE_H

// A scripted physics back end for tests, linked in place of the null one:
// contexts, worlds, shapes and bodies are real records; a test queues
// collisions, contacts and triggers between bodies and the answer to ray
// casts, and the next StepWorld replays them through the step callbacks in
// the order they were queued.

#include <stdint.h>

#include <vector>

#include "physics/physics.h"

namespace dmPhysicsFake
{
    enum ShapeKind
    {
        SHAPE_CIRCLE, SHAPE_BOX, SHAPE_POLYGON, SHAPE_SPHERE, SHAPE_CAPSULE, SHAPE_HULL, SHAPE_MESH, SHAPE_GRID
    };

    struct HullSet
    {
        std::vector<float>               m_Points; // xy pairs
        std::vector<dmPhysics::HullDesc> m_Hulls;
    };

    struct Shape
    {
        ShapeKind m_Kind;
        float     m_Values[3];   // radius / half extents / radius, height / grid cell width, height
        uint32_t  m_PointCount;
        Shape*    m_ReplacedBy;  // set by ReplaceShape
        // Grid shapes:
        HullSet*        m_HullSet;
        dmVMath::Point3 m_Position;
        uint32_t        m_Rows;
        uint32_t        m_Columns;
    };

    static const uint32_t NO_HULL = 0xffffffff;

    // What one body's cells of a grid shape show.
    struct GridLayer
    {
        std::vector<uint32_t>            m_Hulls;   // per cell, NO_HULL for none
        std::vector<dmPhysics::HullFlags> m_Flags;
        std::vector<uint32_t>            m_Filters; // group << 16 | mask
        std::vector<uint8_t>             m_CellShapes;
        uint32_t                         m_Enabled;
    };

    struct Body
    {
        dmPhysics::CollisionObjectData m_Data;
        std::vector<Shape*>            m_Shapes;
        dmVMath::Vector3               m_LinearVelocity;
        dmVMath::Vector3               m_AngularVelocity;
        dmVMath::Vector3               m_LastForce;
        bool                           m_Enabled;
        uint32_t                       m_FlipsH;
        std::vector<Shape*>            m_Owned;   // copies and replacements the body deletes
        std::vector<GridLayer>         m_Grid;    // per shape index; empty for other shapes
        uint32_t                       m_Refreshes;
        uint32_t                       m_GridClears;
    };

    struct Event;

    struct World
    {
        dmPhysics::NewWorldParams            m_Params;
        std::vector<Body*>                   m_Bodies;
        std::vector<Event>*                  m_Script;
        std::vector<dmPhysics::RayCastRequest> m_Requests;
        Body*                                m_RayHit;    // what ray casts hit; 0 misses
        float                                m_RayFraction;
        uint32_t                             m_RayHitCount; // hits of a synchronous ray cast
        dmVMath::Vector3                     m_Gravity;
        uint32_t                             m_Steps;
        uint32_t                             m_Joints;    // live joints
        bool                                 m_Locked;
    };

    // The context made by NewContext2D / NewContext3D, with its socket.
    struct Context
    {
        dmMessage::HSocket m_Socket;
        uint32_t           m_Worlds;
        uint32_t           m_Replacements;
    };

    // A context for the lifetime of a scope; the fake's 2D and 3D contexts are alike.
    struct ScopedContext
    {
        void* m_Context;
        ScopedContext() : m_Context(dmPhysics::NewContext2D(dmPhysics::NewContextParams())) {}
        ~ScopedContext() { dmPhysics::DeleteContext2D(m_Context); }
    };

    World* LastWorld();
    void QueueCollision(World* world, Body* a, Body* b);
    void QueueContact(World* world, Body* a, Body* b, const dmVMath::Point3& point, const dmVMath::Vector3& normal, float distance);
    void QueueTrigger(World* world, Body* a, Body* b, bool enter);
    // Ray casts answered at the step hit this body (0: they miss).
    void SetRayHit(World* world, Body* hit, float fraction);
    // Synchronous ray casts report the hit body this many times (1 after SetRayHit).
    void SetRayHitCount(World* world, uint32_t count);
    // Moves a body during the next step through the set-transform callback.
    void QueueMove(World* world, Body* body, const dmVMath::Point3& position);
}

#endif
