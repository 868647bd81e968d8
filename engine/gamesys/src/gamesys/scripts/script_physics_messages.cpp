// The tables on_message receives for the physics messages, keys in the
// order of the messages' fields.
#include "gamesys/physics_ddf.h"
#include "gamesys/scripts/script_physics.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // Turns physics messages into the Lua tables that scripts receive. Each decoder casts the raw
    // bytes to its message struct, creates a table presized for its keys, fills it and leaves it
    // on top of the stack with RESULT_OK. The small setters expect that table on top and leave it
    // there again. RegisterPhysicsMessageDecoders pairs each decoder with a descriptor, and that
    // pairing is what makes the casts valid.
    static void SetHash(lua_State* L, const char* key, HashValue64 value)
    {
        dmScript::PushHash(L, value);
        lua_setfield(L, -2, key);
    }

    // Makes a new script vector for each call; once it is pushed, the table sits at -2.
    static void SetVector3(lua_State* L, const char* key, float x, float y, float z)
    {
        dmScript::PushVector3(L, Vector3(x, y, z));
        lua_setfield(L, -2, key);
    }

    static void SetVector3(lua_State* L, const char* key, const dmMath::Vector3& v) { SetVector3(L, key, v.m_X, v.m_Y, v.m_Z); }
    // Points reach the script as vector3 values too, so positions and directions have the same Lua
    // type.
    static void SetPoint3(lua_State* L, const char* key, const dmMath::Point3& p) { SetVector3(L, key, p.m_X, p.m_Y, p.m_Z); }

    // The descriptor parameter is unnamed because the function handles a single message type and
    // needs nothing from it.
    dmScript::Result CollisionResponseDecoder(lua_State* L, const dmDDF::Descriptor*, const char* data)
    {
        // No copy is made: the fields are read straight from the buffer, which must hold this
        // struct. The Lua values are created from them before the function returns.
        const dmPhysicsDDF::CollisionResponse* m = (const dmPhysicsDDF::CollisionResponse*)data;
        lua_createtable(L, 0, 5);
        SetHash(L, "other_id", m->m_OtherId);
        SetHash(L, "group", m->m_Group);
        SetPoint3(L, "other_position", m->m_OtherPosition);
        SetHash(L, "other_group", m->m_OtherGroup);
        SetHash(L, "own_group", m->m_OwnGroup);
        return dmScript::RESULT_OK;
    }

    // Reports the contact from one object's side: "mass" comes from the message's own mass field,
    // while "other_mass", "other_id" and "other_position" describe the counterpart.
    dmScript::Result ContactPointResponseDecoder(lua_State* L, const dmDDF::Descriptor*, const char* data)
    {
        const dmPhysicsDDF::ContactPointResponse* m = (const dmPhysicsDDF::ContactPointResponse*)data;
        // Thirteen keys follow. The number is a size hint that avoids rehashing while the table
        // fills, so it should follow when a key is added.
        lua_createtable(L, 0, 13);
        SetPoint3(L, "position", m->m_Position);
        SetVector3(L, "normal", m->m_Normal);
        SetVector3(L, "relative_velocity", m->m_RelativeVelocity);
        dmScript::SetField(L, "distance", m->m_Distance);
        dmScript::SetField(L, "applied_impulse", m->m_AppliedImpulse);
        dmScript::SetField(L, "life_time", m->m_LifeTime);
        dmScript::SetField(L, "mass", m->m_Mass);
        dmScript::SetField(L, "other_mass", m->m_OtherMass);
        SetHash(L, "other_id", m->m_OtherId);
        SetPoint3(L, "other_position", m->m_OtherPosition);
        SetHash(L, "group", m->m_Group);
        SetHash(L, "other_group", m->m_OtherGroup);
        SetHash(L, "own_group", m->m_OwnGroup);
        return dmScript::RESULT_OK;
    }

    // Has the identity and group keys of a collision response, but "enter" in place of a position.
    dmScript::Result TriggerResponseDecoder(lua_State* L, const dmDDF::Descriptor*, const char* data)
    {
        const dmPhysicsDDF::TriggerResponse* m = (const dmPhysicsDDF::TriggerResponse*)data;
        lua_createtable(L, 0, 5);
        SetHash(L, "other_id", m->m_OtherId);
        dmScript::SetField(L, "enter", m->m_Enter);
        SetHash(L, "group", m->m_Group);
        SetHash(L, "other_group", m->m_OtherGroup);
        SetHash(L, "own_group", m->m_OwnGroup);
        return dmScript::RESULT_OK;
    }

    // Gives the same six keys as a ray cast response in the listener's batch, which adds "type" to
    // them.
    dmScript::Result RayCastResponseDecoder(lua_State* L, const dmDDF::Descriptor*, const char* data)
    {
        const dmPhysicsDDF::RayCastResponse* m = (const dmPhysicsDDF::RayCastResponse*)data;
        lua_createtable(L, 0, 6);
        dmScript::SetField(L, "fraction", m->m_Fraction);
        SetPoint3(L, "position", m->m_Position);
        SetVector3(L, "normal", m->m_Normal);
        SetHash(L, "id", m->m_Id);
        SetHash(L, "group", m->m_Group);
        // Lets a script that sent several ray casts match this answer to its request.
        dmScript::SetField(L, "request_id", m->m_RequestId);
        return dmScript::RESULT_OK;
    }

    // Without a hit there is no position, normal or object to report, so the request id is the
    // only key.
    dmScript::Result RayCastMissedDecoder(lua_State* L, const dmDDF::Descriptor*, const char* data)
    {
        const dmPhysicsDDF::RayCastMissed* m = (const dmPhysicsDDF::RayCastMissed*)data;
        lua_createtable(L, 0, 1);
        dmScript::SetField(L, "request_id", m->m_RequestId);
        return dmScript::RESULT_OK;
    }

    // Both velocities are passed on as vectors, component by component and unscaled.
    dmScript::Result VelocityResponseDecoder(lua_State* L, const dmDDF::Descriptor*, const char* data)
    {
        const dmPhysicsDDF::VelocityResponse* m = (const dmPhysicsDDF::VelocityResponse*)data;
        lua_createtable(L, 0, 2);
        SetVector3(L, "linear_velocity", m->m_LinearVelocity);
        SetVector3(L, "angular_velocity", m->m_AngularVelocity);
        return dmScript::RESULT_OK;
    }

    // Has to run before these messages are decoded for scripts. A new message type needs its
    // decoder and a line here.
    void RegisterPhysicsMessageDecoders()
    {
        // Descriptor and decoder must name the same message, since the decoder casts the data
        // without looking at the descriptor.
        dmScript::RegisterDDFDecoder(dmPhysicsDDF::CollisionResponse::m_DDFDescriptor, CollisionResponseDecoder);
        dmScript::RegisterDDFDecoder(dmPhysicsDDF::ContactPointResponse::m_DDFDescriptor, ContactPointResponseDecoder);
        dmScript::RegisterDDFDecoder(dmPhysicsDDF::TriggerResponse::m_DDFDescriptor, TriggerResponseDecoder);
        dmScript::RegisterDDFDecoder(dmPhysicsDDF::RayCastResponse::m_DDFDescriptor, RayCastResponseDecoder);
        dmScript::RegisterDDFDecoder(dmPhysicsDDF::RayCastMissed::m_DDFDescriptor, RayCastMissedDecoder);
        dmScript::RegisterDDFDecoder(dmPhysicsDDF::VelocityResponse::m_DDFDescriptor, VelocityResponseDecoder);
    }
}
