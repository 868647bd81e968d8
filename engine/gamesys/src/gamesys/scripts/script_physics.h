#ifndef DM_GAMESYS_SCRIPT_PHYSICS_H
#define DM_GAMESYS_SCRIPT_PHYSICS_H

// The physics Lua module: ray casts, joints, gravity, flipping, groups,
// mask bits, mass and shapes of the collision objects of the caller's
// collection, the event listener, and the decoders of the physics
// messages scripts receive.

#include <stdint.h>

#include "ddf/ddf.h"
#include "script/script.h"

struct lua_State;

namespace dmGameSystem
{
    struct ScriptLibContext;
    struct CollisionWorld;
    struct CollisionComponent;

    extern const char* const PHYSICS_CONTEXT_NAME; // "__PhysicsContext"

    void ScriptPhysicsRegister(const ScriptLibContext& context);
    void ScriptPhysicsFinalize(const ScriptLibContext& context);

    // The result texts of joint operations (0-6).
    const char* PhysicsResultString(uint32_t result);

    // The caller's collision world; raises message when there is none.
    CollisionWorld* CheckPhysicsWorld(lua_State* L, const char* message);
    // The collision object named at index in the caller's collection.
    CollisionComponent* CheckCollisionObject(lua_State* L, int index, CollisionWorld** out_world);

    // A collision object (argument 1) and a name of its (argument 2: a
    // joint, shape or group as a hash or string).
    struct PhysicsTarget
    {
        CollisionWorld*     m_World;
        CollisionComponent* m_Component;
        HashValue64         m_Name;
    };
    PhysicsTarget CheckPhysicsTarget(lua_State* L);

    // The joint functions of the module.
    extern const luaL_Reg PHYSICS_JOINT_FUNCTIONS[];

    // Physics messages as on_message tables; each pushes one table.
    dmScript::Result CollisionResponseDecoder(lua_State* L, const dmDDF::Descriptor* descriptor, const char* data);
    dmScript::Result ContactPointResponseDecoder(lua_State* L, const dmDDF::Descriptor* descriptor, const char* data);
    dmScript::Result TriggerResponseDecoder(lua_State* L, const dmDDF::Descriptor* descriptor, const char* data);
    dmScript::Result RayCastResponseDecoder(lua_State* L, const dmDDF::Descriptor* descriptor, const char* data);
    dmScript::Result RayCastMissedDecoder(lua_State* L, const dmDDF::Descriptor* descriptor, const char* data);
    dmScript::Result VelocityResponseDecoder(lua_State* L, const dmDDF::Descriptor* descriptor, const char* data);
    void RegisterPhysicsMessageDecoders();
}

#endif
