// The joint functions of the physics module and the property tables of
// each joint type.
#include "gamesys/components/comp_collision_object.h"
#include "gamesys/scripts/script_physics.h"

#include <string.h>

namespace dmGameSystem
{
    using namespace dmVMath;
    using dmPhysics::ConnectJointParams;

    // Exposes physics joints to Lua, driven by tables that tie a script key to a value kind and a
    // byte offset in ConnectJointParams. The same tables serve both directions:
    // UnpackConnectJointParams reads a Lua table through ReadField, and PushJointParams reports
    // the parameters back. Functions that take a property table first flatten it with
    // CopyJointTable, then resolve the collision objects, then unpack, because the copy may run
    // script code. The kind decides how the bytes at the offset are treated: one float, one bool,
    // or three floats in a row.
    enum FieldKind { FIELD_NUMBER, FIELD_BOOLEAN, FIELD_AXIS };

    // One key of a joint type's table; read-only keys are reported, never read.
    struct JointField
    {
        // A null key ends a table; the loops over the fields have no other stop condition.
        const char* m_Key;
        FieldKind   m_Kind;
        // Counted in bytes from the start of ConnectJointParams. The member found there must have
        // the type that m_Kind implies, since the accessors cast without a check.
        size_t      m_Offset;
        // Set for simulation state such as "joint_angle". A script that passes such a key gets no
        // error; the value is ignored.
        bool        m_ReadOnly;
    };

// The member must be a float, because FloatAt reinterprets the address that offsetof yields.
#define JOINT_NUMBER(key, member) {key, FIELD_NUMBER, offsetof(ConnectJointParams, member), false}
#define JOINT_BOOLEAN(key, member) {key, FIELD_BOOLEAN, offsetof(ConnectJointParams, member), false}
// The member must start with three adjacent floats: x, y and z.
#define JOINT_AXIS(key, member) {key, FIELD_AXIS, offsetof(ConnectJointParams, member), false}
// Marks a float that PushJointParams reports but UnpackConnectJointParams skips.
#define JOINT_STATE(key, member) {key, FIELD_NUMBER, offsetof(ConnectJointParams, member), true}

    // The closing {0} has a null m_Key and is the terminator; without it the loops would run past
    // the array.
    static const JointField SPRING_FIELDS[] = {JOINT_NUMBER("length", m_Length), JOINT_NUMBER("frequency", m_Frequency),
                                               JOINT_NUMBER("damping", m_DampingRatio), {0}};
    static const JointField FIXED_FIELDS[] = {JOINT_NUMBER("max_length", m_MaxLength), {0}};
    // Hinge and slider share m_LowerLimit and m_UpperLimit but name them differently:
    // "lower_angle" here is "lower_translation" there.
    static const JointField HINGE_FIELDS[] = {
        JOINT_NUMBER("reference_angle", m_ReferenceAngle), JOINT_NUMBER("lower_angle", m_LowerLimit),
        JOINT_NUMBER("upper_angle", m_UpperLimit), JOINT_NUMBER("max_motor_torque", m_MaxMotorTorque),
        JOINT_NUMBER("motor_speed", m_MotorSpeed), JOINT_BOOLEAN("enable_limit", m_EnableLimit),
        JOINT_BOOLEAN("enable_motor", m_EnableMotor), JOINT_STATE("joint_angle", m_JointAngle),
        JOINT_STATE("joint_speed", m_JointSpeed), {0}};
    static const JointField SLIDER_FIELDS[] = {
        JOINT_AXIS("local_axis_a", m_LocalAxisA), JOINT_NUMBER("reference_angle", m_ReferenceAngle),
        JOINT_NUMBER("lower_translation", m_LowerLimit), JOINT_NUMBER("upper_translation", m_UpperLimit),
        JOINT_NUMBER("max_motor_force", m_MaxMotorForce), JOINT_NUMBER("motor_speed", m_MotorSpeed),
        JOINT_BOOLEAN("enable_limit", m_EnableLimit), JOINT_BOOLEAN("enable_motor", m_EnableMotor),
        JOINT_STATE("joint_translation", m_JointTranslation), JOINT_STATE("joint_speed", m_JointSpeed), {0}};
    static const JointField WELD_FIELDS[] = {JOINT_NUMBER("reference_angle", m_ReferenceAngle), JOINT_NUMBER("frequency", m_Frequency),
                                             JOINT_NUMBER("damping", m_DampingRatio), {0}};
    static const JointField WHEEL_FIELDS[] = {
        JOINT_AXIS("local_axis_a", m_LocalAxisA), JOINT_NUMBER("max_motor_torque", m_MaxMotorTorque),
        JOINT_NUMBER("motor_speed", m_MotorSpeed), JOINT_BOOLEAN("enable_motor", m_EnableMotor),
        JOINT_NUMBER("frequency", m_Frequency), JOINT_NUMBER("damping", m_DampingRatio),
        JOINT_STATE("joint_translation", m_JointTranslation), JOINT_STATE("joint_speed", m_JointSpeed), {0}};

    // Indexed by JointType, so the order must follow that enum. A type added to the enum without a
    // table here would leave a null entry, which JointKeys dereferences.
    static const JointField* const JOINT_FIELDS[dmPhysics::JOINT_TYPE_COUNT] = {SPRING_FIELDS, FIXED_FIELDS, HINGE_FIELDS,
                                                                                 SLIDER_FIELDS, WELD_FIELDS, WHEEL_FIELDS};

    // The defaults of the joint-type table: a spring is 1 long, axes point along x.
    static ConnectJointParams DefaultJointParams(dmPhysics::JointType type)
    {
        // Apart from the spring's length, the members keep what the struct's own construction
        // gives them.
        ConnectJointParams params;
        if (type == dmPhysics::JOINT_TYPE_SPRING)
            params.m_Length = 1.0f;
        return params;
    }

    // The cast to char* makes the offset count bytes rather than whole structs. The result points
    // into p, so it is valid only as long as p is.
    static float* FloatAt(ConnectJointParams& p, const JointField& f) { return (float*)((char*)&p + f.m_Offset); }
    static bool* BoolAt(ConnectJointParams& p, const JointField& f) { return (bool*)((char*)&p + f.m_Offset); }

    // Copies one key of the Lua table into its member. A nil value leaves the default already in
    // params. A wrong type raises a Lua error, and luaL_error does not return.
    static void ReadField(lua_State* L, int table, const JointField& f, ConnectJointParams& params)
    {
        lua_getfield(L, table, f.m_Key);
        // The exact type is compared instead of using lua_isnumber, which would also accept a
        // numeric string such as "1.5".
        const int type = lua_type(L, -1);
        if (type != LUA_TNIL)
        {
            if (f.m_Kind == FIELD_BOOLEAN)
            {
                if (type != LUA_TBOOLEAN)
                    luaL_error(L, "joint property table field %s must be of %s type.", f.m_Key, "boolean");
                *BoolAt(params, f) = lua_toboolean(L, -1);
            }
            else if (f.m_Kind == FIELD_NUMBER)
            {
                if (type != LUA_TNUMBER)
                    luaL_error(L, "joint property table field %s must be of %s type.", f.m_Key, "number");
                *FloatAt(params, f) = (float)lua_tonumber(L, -1);
            }
            else
            {
                if (type != LUA_TUSERDATA)
                    luaL_error(L, "joint property table field %s must be of %s type.", f.m_Key, "userdata");
                const Vector3* axis = dmScript::ToVector3(L, -1);
                // Other userdata passes the type check above but yields no vector, so it is turned
                // away here.
                if (!axis)
                    luaL_error(L, "joint property table field %s must be of vmath.vector3 type.", f.m_Key);
                // The components go one by one to three consecutive floats starting at the field's
                // offset.
                float* out = FloatAt(params, f);
                out[0] = axis->getX();
                out[1] = axis->getY();
                out[2] = axis->getZ();
            }
        }
        // Pops the looked-up value on the nil path as well, so the stack is level for the next
        // field.
        lua_pop(L, 1);
    }

    // Every key of every joint type's table (null-terminated), made once.
    static const char* const* JointKeys()
    {
        // Static storage starts out null beyond the first entry, which provides both the
        // terminator and the sign that the list is not yet built.
        static const char* keys[64] = {"collide_connected"};
        // Slot 1 is filled by the first field of the first table, so a non-null value there means
        // an earlier call built the list.
        if (keys[1])
            return keys;
        uint32_t count = 1;
        for (const JointField* fields : JOINT_FIELDS)
        {
            for (const JointField* f = fields; f->m_Key; ++f)
            {
                // Types share keys: "frequency" appears for spring, weld and wheel but is listed
                // once. The spring table fills slots 1 to 3 and "max_length" then takes slot 4.
                bool known = false;
                for (uint32_t i = 0; i < count && !known; ++i)
                    known = strcmp(keys[i], f->m_Key) == 0;
                // Keeps the last slot null. With 64 slots the highest index written is 62, for 63
                // keys in all; further keys would be left out.
                if (!known && count + 1 < sizeof(keys) / sizeof(keys[0]))
                    keys[count++] = f->m_Key;
            }
        }
        return keys;
    }

    // Replaces the property table at index (when there is one) by its plain
    // copy, before anything it names is resolved: its __index runs here.
    static void CopyJointTable(lua_State* L, int index)
    {
        // Nil, absent and wrongly typed arguments stay as they are; UnpackConnectJointParams
        // accepts or rejects them later.
        if (!lua_istable(L, index))
            return;
        dmScript::CopyArgumentTable(L, index, JointKeys());
        // Moves the copy from the top of the stack into the argument's slot and pops it. The index
        // must be positive, since a negative one would shift once the copy is pushed.
        lua_replace(L, index);
    }

    // Builds a full parameter set from the defaults plus the keys present. Keys left out take the
    // defaults, not the current values of an existing joint, which matters to
    // Physics_SetJointProperties.
    static ConnectJointParams UnpackConnectJointParams(lua_State* L, dmPhysics::JointType type, int index)
    {
        ConnectJointParams params = DefaultJointParams(type);
        if (lua_isnoneornil(L, index))
            return params;
        if (!lua_istable(L, index))
            luaL_error(L, "argument %d to physics.connect_joint must be either nil or table.", index);
        // Must come before JOINT_FIELDS is indexed. JOINT_TYPE_COUNT itself is the value callers
        // start with before a type has been looked up.
        if (type >= dmPhysics::JOINT_TYPE_COUNT)
            luaL_error(L, "property table not implemented for joint type %d", (int)type);
        // Applies to every joint type, so it is read here instead of being repeated in each table.
        static const JointField COLLIDE = JOINT_BOOLEAN("collide_connected", m_CollideConnected);
        ReadField(L, index, COLLIDE, params);
        for (const JointField* f = JOINT_FIELDS[type]; f->m_Key; ++f)
        {
            if (!f->m_ReadOnly)
                ReadField(L, index, *f, params);
        }
        // Compared only after all fields are read, so a single given limit is checked against the
        // default of the other. Equal limits pass, and the check applies even when "enable_limit"
        // is false.
        if (type == dmPhysics::JOINT_TYPE_HINGE && params.m_LowerLimit > params.m_UpperLimit)
            luaL_error(L, "property field 'lower_angle' must be lower or equal to 'upper_angle'");
        if (type == dmPhysics::JOINT_TYPE_SLIDER && params.m_LowerLimit > params.m_UpperLimit)
            luaL_error(L, "property field 'lower_translation' must be lower or equal to 'upper_translation'");
        return params;
    }

    // Leaves a new table on the stack with every key of the type, read-only ones included. The
    // type must be below JOINT_TYPE_COUNT, as it indexes JOINT_FIELDS unchecked.
    static void PushJointParams(lua_State* L, dmPhysics::JointType type, ConnectJointParams& params)
    {
        lua_newtable(L);
        dmScript::SetField(L, "collide_connected", params.m_CollideConnected);
        for (const JointField* f = JOINT_FIELDS[type]; f->m_Key; ++f)
        {
            if (f->m_Kind == FIELD_BOOLEAN)
                lua_pushboolean(L, *BoolAt(params, *f));
            else if (f->m_Kind == FIELD_NUMBER)
                lua_pushnumber(L, *FloatAt(params, *f));
            else
            {
                const float* axis = FloatAt(params, *f);
                dmScript::PushVector3(L, Vector3(axis[0], axis[1], axis[2]));
            }
            // The value is on top with the table below it at -2; lua_setfield pops the value,
            // leaving the table on top for the next key.
            lua_setfield(L, -2, f->m_Key);
        }
    }

    // Takes the joint type, object a, joint id, position on a, object b, position on b and an
    // optional property table.
    static int Physics_CreateJoint(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const lua_Integer type = luaL_checkinteger(L, 1);
        // Tested on the full lua_Integer, before the cast to the enum, so negative and oversized
        // numbers are rejected instead of being converted.
        if (type < 0 || type >= dmPhysics::JOINT_TYPE_COUNT)
            return DM_LUA_ERROR("unknown joint type: %d", (int)type);
        const HashValue64 id = dmScript::CheckHashOrString(L, 3);
        // The positions are copied into locals, so nothing done to the Lua vectors later affects
        // them.
        const Point3 position_a(*dmScript::CheckVector3(L, 4));
        const Point3 position_b(*dmScript::CheckVector3(L, 6));
        // Must stay ahead of the CheckCollisionObject calls: script code run by the table's
        // __index could delete an object and leave a or b dangling.
        CopyJointTable(L, 7);
        CollisionWorld *world_a = 0, *world_b = 0;
        CollisionComponent* a = CheckCollisionObject(L, 2, &world_a);
        CollisionComponent* b = CheckCollisionObject(L, 5, &world_b);
        // Only world_a is handed to CreateJoint, so both components have to belong to it.
        if (world_a != world_b)
            return DM_LUA_ERROR("joints can only be connected to collision objects within the same physics world");
        // Slot 7 now holds the plain copy, so these lookups run no script code while a and b are
        // held.
        const ConnectJointParams params = UnpackConnectJointParams(L, (dmPhysics::JointType)type, 7);
        const JointResult r = CreateJoint(world_a, a, id, position_a, b, position_b, (dmPhysics::JointType)type, params);
        if (r != JOINT_RESULT_OK)
            return DM_LUA_ERROR("could not create joint: %s (%d)", PhysicsResultString(r), (int)r);
        return 0;
    }

    static int Physics_DestroyJoint(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Resolves the world, the component and the name from the arguments; the name serves as
        // the joint id.
        const PhysicsTarget t = CheckPhysicsTarget(L);
        const JointResult r = DestroyJoint(t.m_World, t.m_Component, t.m_Name);
        if (r != JOINT_RESULT_OK)
            return DM_LUA_ERROR("could not disconnect joint: %s (%d)", PhysicsResultString(r), (int)r);
        return 0;
    }

    static int Physics_GetJointProperties(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const PhysicsTarget t = CheckPhysicsTarget(L);
        const HashValue64 id = t.m_Name;
        // Starts as the "no type" value, which the range test below recognises.
        dmPhysics::JointType type = dmPhysics::JOINT_TYPE_COUNT;
        ConnectJointParams params;
        const JointResult r = GetJointParams(t.m_World, t.m_Component, id, &type, &params);
        if (r != JOINT_RESULT_OK)
            return DM_LUA_ERROR("unable to get joint properties for %s: %s (%d)", dmHashReverseSafe64(id), PhysicsResultString(r), (int)r);
        // A type without a property table gives the script nil, and JOINT_FIELDS is not indexed
        // out of range.
        if (type >= dmPhysics::JOINT_TYPE_COUNT)
            lua_pushnil(L);
        else
            PushJointParams(L, type, params);
        return 1;
    }

    static int Physics_SetJointProperties(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Runs before CheckPhysicsTarget for the same reason as in Physics_CreateJoint: the world
        // and component pointers must not be held while script code can run.
        CopyJointTable(L, 3);
        const PhysicsTarget t = CheckPhysicsTarget(L);
        const HashValue64 id = t.m_Name;
        dmPhysics::JointType type = dmPhysics::JOINT_TYPE_COUNT;
        // The type decides which keys are valid and which limits are compared, so it has to be
        // known before unpacking.
        JointResult r = GetJointType(t.m_World, t.m_Component, id, &type);
        if (r != JOINT_RESULT_OK)
            return DM_LUA_ERROR("unable to set joint properties, could not get joint type: %s (%d)", PhysicsResultString(r), (int)r);
        // With nil or no third argument this returns the defaults, which are then applied to the
        // joint.
        const ConnectJointParams params = UnpackConnectJointParams(L, type, 3);
        r = SetJointParams(t.m_World, t.m_Component, id, params);
        if (r != JOINT_RESULT_OK)
            return DM_LUA_ERROR("unable to set joint properties: %s (%d)", PhysicsResultString(r), (int)r);
        return 0;
    }

    static int Physics_GetJointReactionForce(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const PhysicsTarget t = CheckPhysicsTarget(L);
        const HashValue64 id = t.m_Name;
        // Filled by GetJointReactionForce through the pointer; it reaches the script only when the
        // result is OK.
        Vector3 force(0.0f);
        const JointResult r = GetJointReactionForce(t.m_World, t.m_Component, id, &force);
        if (r != JOINT_RESULT_OK)
            return DM_LUA_ERROR("unable to get joint reaction force for %s: %s (%d)", dmHashReverseSafe64(id), PhysicsResultString(r), (int)r);
        dmScript::PushVector3(L, force);
        return 1;
    }

    // Works like the force getter, but the torque is a single number rather than a vector.
    static int Physics_GetJointReactionTorque(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const PhysicsTarget t = CheckPhysicsTarget(L);
        const HashValue64 id = t.m_Name;
        float torque = 0.0f;
        const JointResult r = GetJointReactionTorque(t.m_World, t.m_Component, id, &torque);
        if (r != JOINT_RESULT_OK)
            return DM_LUA_ERROR("unable to get joint reaction torque for %s: %s (%d)", dmHashReverseSafe64(id), PhysicsResultString(r), (int)r);
        lua_pushnumber(L, torque);
        return 1;
    }

    // The pair of zeros ends the list, as Lua's registration functions expect.
    const luaL_Reg PHYSICS_JOINT_FUNCTIONS[] = {
        {"create_joint", Physics_CreateJoint},
        {"destroy_joint", Physics_DestroyJoint},
        {"get_joint_properties", Physics_GetJointProperties},
        {"set_joint_properties", Physics_SetJointProperties},
        {"get_joint_reaction_force", Physics_GetJointReactionForce},
        {"get_joint_reaction_torque", Physics_GetJointReactionTorque},
        {0, 0},
    };
}
