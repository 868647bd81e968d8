// The physics Lua module: registration, ray casts, gravity, flipping,
// groups, mask bits, mass, shapes and the event listener. Every function
// works on the collision world of the caller's collection.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_physics.h"

#include <stdlib.h>

#include "dlib/log.h"
#include "dlib/message.h"
#include "gameobject/gameobject.h"
#include "gamesys/components/comp_collision_object.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/physics_ddf.h"
#include "gamesys/scripts/script_libs.h"
#include "physics/physics.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // The Lua global that holds the module's context pointer. Registration stores it, the world
    // lookup reads it, and finalization frees the context and clears it.
    const char* const PHYSICS_CONTEXT_NAME = "__PhysicsContext";
    static const char* const COLLISION_OBJECT_EXT = "collisionobjectc";
    static const char* const NO_WORLD = "Physics world doesn't exist. Make sure you have at least one physics component in collection.";
    // Size of the result array that a synchronous ray cast keeps on the stack, and so the upper
    // limit on hits returned with the "all" option.
    static const uint32_t MAX_RAY_CAST_RESULTS = 32;

    // What the functions need but can't get from their arguments: the socket that ray cast
    // requests are posted to, and the index used to find the collision world within a collection.
    // It is allocated with malloc and released in ScriptPhysicsFinalize.
    struct PhysicsScriptContext
    {
        dmMessage::HSocket m_Socket;
        uint32_t           m_ComponentIndex;
    };

    // Hash of the context global's name as returned by SetGlobal. Zero means no context has been
    // stored, and both the world lookup and finalization test for that before they use it.
    static uint32_t g_ContextHash;

    // Values past the end of the table share the last text: 5 gives the locked world text, while
    // 6, 7 and 100 all give "unknown error".
    const char* PhysicsResultString(uint32_t result)
    {
        static const char* const TEXTS[] = {"result ok", "not supported", "a joint with that id already exist", "joint id not found",
                                            "joint not connected", "physics world locked (in the middle of a time step)",
                                            "unknown error"};
        return result < sizeof(TEXTS) / sizeof(TEXTS[0]) ? TEXTS[result] : TEXTS[6];
    }

    // Returns null when the global is nil, as it is after finalization, since lua_touserdata gives
    // null for anything that isn't userdata. The stack is left as it was.
    static PhysicsScriptContext* GetContext(lua_State* L)
    {
        dmScript::GetGlobal(L, g_ContextHash);
        PhysicsScriptContext* context = (PhysicsScriptContext*)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return context;
    }

    // Looks up the world by component index in the collection of the calling instance. A missing
    // context and a missing world end in the same Lua error, so callers can use the result, and
    // GetContext after it, without testing for null.
    CollisionWorld* CheckPhysicsWorld(lua_State* L, const char* message)
    {
        PhysicsScriptContext* context = g_ContextHash ? GetContext(L) : 0;
        dmGameObject::HCollection collection = dmGameObject::GetCollection(CheckGoInstance(L));
        CollisionWorld* world = context ? (CollisionWorld*)dmGameObject::GetWorld(collection, context->m_ComponentIndex) : 0;
        if (!world)
            luaL_error(L, "%s", message);
        return world;
    }

    // The world comes from the component lookup, not from the stored context, so functions that go
    // through here work without CheckPhysicsWorld. out_world may be null when the caller has no
    // use for it.
    CollisionComponent* CheckCollisionObject(lua_State* L, int index, CollisionWorld** out_world)
    {
        void* world = 0;
        void* component = 0;
        dmScript::GetComponentFromLua(L, index, COLLISION_OBJECT_EXT, &world, &component, 0);
        if (out_world)
            *out_world = (CollisionWorld*)world;
        return (CollisionComponent*)component;
    }

    // Reads the first two arguments only, so a function taking a third, such as set_maskbit,
    // checks that one itself.
    PhysicsTarget CheckPhysicsTarget(lua_State* L)
    {
        PhysicsTarget t = {0, 0, 0};
        t.m_Component = CheckCollisionObject(L, 1, &t.m_World);
        t.m_Name = dmScript::CheckHashOrString(L, 2);
        return t;
    }

    // Apart from raycast_async, which also uses the URL as its sender, callers want only the
    // check: it raises an error naming the function when the Lua state has no requesting instance.
    static void CheckURL(lua_State* L, const char* function, dmMessage::URL* out)
    {
        if (!dmScript::GetURL(L, out))
            luaL_error(L, "could not find a requesting instance for %s", function);
    }

    // The or of the group bits of the hashes in the table at index.
    static uint16_t CheckGroupMask(lua_State* L, int index, CollisionWorld* world)
    {
        luaL_checktype(L, index, LUA_TTABLE);
        uint16_t mask = 0;
        lua_pushnil(L);
        while (lua_next(L, index))
        {
            // Each hash adds its group's bits, so bits 1 and 4 combine to 5, and repeated groups
            // change nothing. An empty table gives 0. The index must be positive, because the key
            // and value pushed during the loop would shift a relative one.
            mask |= CompCollisionGetGroupBitIndex(world, dmScript::CheckHash(L, -1));
            lua_pop(L, 1);
        }
        return mask;
    }

    static Point3 CheckPoint3(lua_State* L, int index) { return Point3(*dmScript::CheckVector3(L, index)); }

    // Checks its arguments and posts a request instead of casting, so nothing is returned to Lua.
    // The script's own URL is the sender, which is where an answer can be addressed, and
    // request_id lets the script tell its requests apart.
    static int Physics_RayCastAsync(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmMessage::URL sender;
        CheckURL(L, "physics.raycast_async", &sender);
        CollisionWorld* world = CheckPhysicsWorld(L, "Physics world doesn't exist. Make sure you have at least one physics component in collection");
        // Can't be null here, as CheckPhysicsWorld has already raised an error if there was no
        // context.
        PhysicsScriptContext* context = GetContext(L);
        const Point3 from = CheckPoint3(L, 1), to = CheckPoint3(L, 2);
        const uint16_t mask = CheckGroupMask(L, 3, world);
        uint32_t request_id = 0;
        if (lua_gettop(L) >= 4)
        {
            // Read as a 64-bit value and checked before narrowing, so -1 or 256 is refused instead
            // of wrapping to another id. Leaving the argument out gives 0.
            const int64_t id = dmScript::CheckInteger<int64_t>(L, 4);
            if (id < 0 || id > 255)
                return DM_LUA_ERROR("request_id must be between 0-255");
            request_id = (uint32_t)id;
        }
        dmPhysicsDDF::RequestRayCast request;
        request.m_From = {from.getX(), from.getY(), from.getZ(), 0.0f};
        request.m_To = {to.getX(), to.getY(), to.getZ(), 0.0f};
        request.m_Mask = mask;
        request.m_RequestId = request_id;
        dmMessage::URL receiver;
        // Only the socket is filled in: the request is meant for the physics system and not for a
        // certain game object, so path and fragment stay empty.
        dmMessage::ResetURL(&receiver);
        receiver.m_Socket = context->m_Socket;
        const dmDDF::Descriptor* descriptor = dmPhysicsDDF::RequestRayCast::m_DDFDescriptor;
        dmMessage::Post(&sender, &receiver, descriptor->m_NameHash, 0, 0, (uintptr_t)descriptor, &request, sizeof(request), 0);
        return 0;
    }

    // Writes the five fields into the table on top of the stack, which the caller must have
    // created. The group is turned back from its bit into a hash, and the id comes from the
    // collision object stored as user data on the hit.
    static void PushRayCastResult(lua_State* L, CollisionWorld* world, const dmPhysics::RayCastResponse& r)
    {
        dmScript::SetField(L, "fraction", r.m_Fraction);
        dmScript::PushVector3(L, Vector3(r.m_Position));
        lua_setfield(L, -2, "position");
        dmScript::PushVector3(L, r.m_Normal);
        lua_setfield(L, -2, "normal");
        dmScript::PushHash(L, GetLSBGroupHash(world, r.m_CollisionObjectGroup));
        lua_setfield(L, -2, "group");
        dmScript::PushHash(L, CompCollisionObjectGetIdentifier((CollisionComponent*)r.m_CollisionObjectUserData));
        lua_setfield(L, -2, "id");
    }

    // The shape of the result depends on argument 4. Without an options table it is a single hit
    // table; with one it is a list, even when "all" is off and the list has one entry. A miss
    // gives nil in both cases, never an empty list.
    static int Physics_RayCast(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmMessage::URL sender;
        CheckURL(L, "physics.raycast", &sender);
        // The options first: their __index runs before the world is resolved.
        const bool options = lua_istable(L, 4);
        bool all = false;
        if (options)
        {
            lua_getfield(L, 4, "all");
            all = !lua_isnil(L, -1) && lua_toboolean(L, -1);
            lua_pop(L, 1);
        }
        CollisionWorld* world = CheckPhysicsWorld(L, NO_WORLD);
        dmPhysics::RayCastRequest request;
        request.m_From = CheckPoint3(L, 1);
        request.m_To = CheckPoint3(L, 2);
        request.m_Mask = CheckGroupMask(L, 3, world);
        dmPhysics::RayCastResponse results[MAX_RAY_CAST_RESULTS];
        uint32_t count = 0;
        RayCast(world, request, results, MAX_RAY_CAST_RESULTS, &count);
        if (count == 0)
        {
            lua_pushnil(L);
            return 1;
        }
        if (!options)
        {
            lua_createtable(L, 0, 5);
            PushRayCastResult(L, world, results[0]);
            return 1;
        }
        // With 5 hits the list has 5 entries if "all" is set and 1 if not. Lua lists start at 1,
        // so results[i] is stored at i + 1.
        const uint32_t n = all ? count : 1;
        lua_createtable(L, (int)n, 0);
        for (uint32_t i = 0; i < n; ++i)
        {
            lua_createtable(L, 0, 5);
            PushRayCastResult(L, world, results[i]);
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int Physics_SetGravity(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmMessage::URL sender;
        CheckURL(L, "physics.set_gravity", &sender);
        CollisionWorld* world = CheckPhysicsWorld(L, NO_WORLD);
        SetGravity(world, *dmScript::CheckVector3(L, 1));
        return 0;
    }

    static int Physics_GetGravity(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmMessage::URL sender;
        CheckURL(L, "physics.get_gravity", &sender);
        dmScript::PushVector3(L, GetGravity(CheckPhysicsWorld(L, NO_WORLD)));
        return 1;
    }

    // Shared by both flip functions. The engine type is checked before the component, so a 3D
    // world reports the 2D restriction first. A missing second argument counts as false and turns
    // the flip off.
    static int SetFlip(lua_State* L, bool horizontal)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CollisionWorld* world = 0;
        CollisionComponent* component = CheckCollisionObject(L, 1, &world);
        if (!world || GetPhysicsEngineType(world) != 1)
            return DM_LUA_ERROR("function only available in 2D physics");
        if (!component)
            return DM_LUA_ERROR("couldn't find collision object");
        const bool flip = lua_toboolean(L, 2);
        if (horizontal)
            SetCollisionFlipH(world, component, flip);
        else
            SetCollisionFlipV(world, component, flip);
        return 0;
    }

    static int Physics_SetHFlip(lua_State* L) { return SetFlip(L, true); }
    static int Physics_SetVFlip(lua_State* L) { return SetFlip(L, false); }

    static int Physics_Wakeup(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CollisionWorld* world = 0;
        CollisionComponent* component = CheckCollisionObject(L, 1, &world);
        WakeupCollision(world, component);
        return 0;
    }

    static int Physics_GetGroup(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        CollisionWorld* world = 0;
        CollisionComponent* component = CheckCollisionObject(L, 1, &world);
        dmScript::PushHash(L, GetCollisionGroup(world, component));
        return 1;
    }

    // Takes the caller's stack check object, the variable that DM_LUA_STACK_CHECK declares, so the
    // error is raised through the check of the function that failed.
    static int GroupNotRegistered(dmScript::LuaStackCheck& check, HashValue64 group)
    {
        return check.Error("Collision group not registered: %s.", dmHashReverseSafe64(group));
    }

    // Argument 2 is the group's name. The setter returns false for a name that isn't registered,
    // and that becomes a Lua error rather than being ignored.
    static int Physics_SetGroup(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const PhysicsTarget t = CheckPhysicsTarget(L);
        if (!SetCollisionGroup(t.m_World, t.m_Component, t.m_Name))
            return GroupNotRegistered(_DM_LuaStackCheck, t.m_Name);
        return 0;
    }

    static int Physics_GetMaskBit(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const PhysicsTarget t = CheckPhysicsTarget(L);
        // Set by the getter only on success; the failure path raises an error, so the initial
        // false never reaches the script.
        bool bit = false;
        if (!GetCollisionMaskBit(t.m_World, t.m_Component, t.m_Name, &bit))
            return GroupNotRegistered(_DM_LuaStackCheck, t.m_Name);
        lua_pushboolean(L, bit);
        return 1;
    }

    static int Physics_SetMaskBit(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const PhysicsTarget t = CheckPhysicsTarget(L);
        const bool value = dmScript::CheckBoolean(L, 3);
        if (!SetCollisionMaskBit(t.m_World, t.m_Component, t.m_Name, value))
            return GroupNotRegistered(_DM_LuaStackCheck, t.m_Name);
        return 0;
    }

    static int Physics_UpdateMass(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Called just for its error when the collection has no physics world; the world used below
        // is the one that comes with the component.
        CheckPhysicsWorld(L, NO_WORLD);
        CollisionWorld* world = 0;
        CollisionComponent* component = CheckCollisionObject(L, 1, &world);
        UpdateMass(world, component, (float)luaL_checknumber(L, 2));
        return 0;
    }

    // Turns the shape name in the target into the index that GetShape and SetShape take. An
    // unknown name raises an error, so the 0 set at the start is never mistaken for a found shape.
    static uint32_t CheckShapeIndex(lua_State* L, const PhysicsTarget& t)
    {
        uint32_t index = 0;
        if (!GetShapeIndex(t.m_World, t.m_Component, t.m_Name, &index))
            luaL_error(L, "No shape with name '%s' found", dmHashReverseSafe64(t.m_Name));
        return index;
    }

    // Every table has "type"; the other fields depend on it. A sphere adds diameter, a capsule
    // diameter and height, a box a dimensions vector. Other types, such as hulls, return the type
    // alone.
    static int Physics_GetShape(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const PhysicsTarget t = CheckPhysicsTarget(L);
        const uint32_t index = CheckShapeIndex(L, t);
        ShapeInfo info;
        if (!GetShape(t.m_World, t.m_Component, index, &info))
            return DM_LUA_ERROR("Unable to get shape data at index %d.", (int)index);
        lua_createtable(L, 0, 3);
        dmScript::SetField(L, "type", info.m_Type);
        if (info.m_Type == SHAPE_TYPE_SPHERE || info.m_Type == SHAPE_TYPE_CAPSULE)
        {
            dmScript::SetField(L, "diameter", info.m_Values[0]);
        }
        if (info.m_Type == SHAPE_TYPE_CAPSULE)
        {
            dmScript::SetField(L, "height", info.m_Values[1]);
        }
        else if (info.m_Type == SHAPE_TYPE_BOX)
        {
            dmScript::PushVector3(L, Vector3(info.m_Values[0], info.m_Values[1], info.m_Values[2]));
            lua_setfield(L, -2, "dimensions");
        }
        return 1;
    }

    // Raises an error if the field is missing or isn't a number. The table index must be positive,
    // since the field is pushed on top before it is read.
    static float CheckNumberField(lua_State* L, int table, const char* key)
    {
        lua_getfield(L, table, key);
        const float value = (float)luaL_checknumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // Smallest size set_shape accepts. A value equal to it passes, while 0 and negative sizes are
    // refused.
    static const float MIN_SHAPE_SIZE = 0.00005f;

    static void CheckShapeSize(lua_State* L, HashValue64 shape, float value, const char* field)
    {
        if (value < MIN_SHAPE_SIZE)
            luaL_error(L, "Shape '%s' has invalid size '%f' for '%s' ", dmHashReverseSafe64(shape), value, field);
    }

    // Builds a complete ShapeInfo from the table and applies it in one call at the end, so a bad
    // field raises an error before the shape is changed. The fields are read according to the type
    // in the table, using the same value slots as get_shape: slot 0 holds a diameter, slot 1 a
    // height, and a box uses all three.
    static int Physics_SetShape(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Read before the component is resolved.
        static const char* const FIELDS[] = {"type", "diameter", "height", "dimensions", 0};
        dmScript::CopyArgumentTable(L, 3, FIELDS);
        // From here on argument 3 is the copy, so later field reads can't run the script's
        // metamethods while the component and world pointers are held.
        lua_replace(L, 3);
        const PhysicsTarget t = CheckPhysicsTarget(L);
        const HashValue64 shape = t.m_Name;
        const uint32_t index = CheckShapeIndex(L, t);
        lua_getfield(L, 3, "type");
        // The sizes start at zero, so slots the chosen type doesn't use, such as 1 and 2 for a
        // sphere, have a defined value.
        ShapeInfo info = {{0.0f, 0.0f, 0.0f}, (ShapeType)dmScript::CheckInteger<int32_t>(L, -1, "type")};
        lua_pop(L, 1);
        switch (info.m_Type)
        {
        case SHAPE_TYPE_CAPSULE:
            info.m_Values[0] = CheckNumberField(L, 3, "diameter");
            info.m_Values[1] = CheckNumberField(L, 3, "height");
            CheckShapeSize(L, shape, info.m_Values[0], "diameter");
            CheckShapeSize(L, shape, info.m_Values[1], "height");
            break;
        case SHAPE_TYPE_BOX:
        {
            lua_getfield(L, 3, "dimensions");
            const Vector3 d = *dmScript::CheckVector3(L, -1);
            lua_pop(L, 1);
            info.m_Values[0] = d.getX();
            info.m_Values[1] = d.getY();
            info.m_Values[2] = d.getZ();
            CheckShapeSize(L, shape, info.m_Values[0], "dimensions.x");
            CheckShapeSize(L, shape, info.m_Values[1], "dimensions.y");
            break;
        }
        case SHAPE_TYPE_SPHERE:
            info.m_Values[0] = CheckNumberField(L, 3, "diameter");
            CheckShapeSize(L, shape, info.m_Values[0], "diameter");
            break;
        // Hull and mesh constants exist in the module and can be reported by get_shape, but they
        // can't be set and end up here, as do numbers that match no type.
        default:
            return DM_LUA_ERROR("Unsupported shape type %d", (int)info.m_Type);
        }
        if (!SetShape(t.m_World, t.m_Component, index, &info))
            return DM_LUA_ERROR("Unable to set shape data at index %d", (int)index);
        return 0;
    }

    // Each world has one listener: a function replaces the previous one, and nil or no argument
    // just removes it.
    static int Physics_SetEventListener(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CollisionWorld* world = CheckPhysicsWorld(L, NO_WORLD);
        const int type = lua_type(L, 1);
        // Tested before the old listener is touched, so a call with a wrong argument leaves the
        // current one in place.
        if (type != LUA_TNONE && type != LUA_TNIL && type != LUA_TFUNCTION)
            return DM_LUA_ERROR("argument 1 to physics.set_event_listener() must be either nil or function");
        if (dmScript::LuaCallbackInfo* old = GetCollisionWorldCallback(world))
        {
            // The world only stores the pointer that is handed out here, so it is cleared right
            // after the callback is destroyed and doesn't stay dangling if no new one follows.
            dmScript::DestroyCallback(old);
            SetCollisionWorldCallback(world, 0, false);
        }
        if (type == LUA_TFUNCTION)
            SetCollisionWorldCallback(world, dmScript::CreateCallback(L, 1), true);
        return 0;
    }

    static const luaL_Reg PHYSICS_FUNCTIONS[] = {
        {"raycast_async", Physics_RayCastAsync},
        {"raycast", Physics_RayCast},
        {"set_gravity", Physics_SetGravity},
        {"get_gravity", Physics_GetGravity},
        {"set_hflip", Physics_SetHFlip},
        {"set_vflip", Physics_SetVFlip},
        {"wakeup", Physics_Wakeup},
        {"get_group", Physics_GetGroup},
        {"set_group", Physics_SetGroup},
        {"get_maskbit", Physics_GetMaskBit},
        {"set_maskbit", Physics_SetMaskBit},
        {"set_event_listener", Physics_SetEventListener},
        {"update_mass", Physics_UpdateMass},
        {"get_shape", Physics_GetShape},
        {"set_shape", Physics_SetShape},
        {0, 0},
    };

    static void SetConstant(lua_State* L, const char* name, int value)
    {
        dmScript::SetField(L, name, value);
    }

    // Returns null if the physics socket, the resource type or the component type can't be found.
    // The allocation comes last, so these early returns have nothing to free.
    static PhysicsScriptContext* NewContext(const ScriptLibContext& context)
    {
        dmMessage::HSocket socket = 0;
        if (dmMessage::GetSocket(dmPhysics::PHYSICS_SOCKET_NAME, &socket) != dmMessage::MESSAGE_RESULT_OK)
            return 0;
        HResourceType type = 0;
        dmResource::Result r = dmResource::GetTypeFromExtension(context.m_Factory, COLLISION_OBJECT_EXT, &type);
        if (r != dmResource::RESULT_OK)
        {
            dmLogError("Unable to get resource type for '%s': %d.", COLLISION_OBJECT_EXT, (int)r);
            return 0;
        }
        uint32_t index = 0;
        if (!dmGameObject::FindComponentType(context.m_Register, type, &index))
        {
            dmLogError("Could not find component type '%s'.", COLLISION_OBJECT_EXT);
            return 0;
        }
        PhysicsScriptContext* physics = (PhysicsScriptContext*)malloc(sizeof(PhysicsScriptContext));
        physics->m_Socket = socket;
        physics->m_ComponentIndex = index;
        return physics;
    }

    // The module table is always created, even when no context can be made. In that case functions
    // that need the caller's world raise their error when called, instead of the module being
    // absent.
    void ScriptPhysicsRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        RegisterPhysicsMessageDecoders();
        luaL_register(L, "physics", PHYSICS_FUNCTIONS);
        // A null name makes luaL_register add the joint functions to the table already on top of
        // the stack, so both lists end up in the same module.
        luaL_register(L, 0, PHYSICS_JOINT_FUNCTIONS);
        static const char* const JOINTS[] = {"JOINT_TYPE_SPRING", "JOINT_TYPE_FIXED", "JOINT_TYPE_HINGE",
                                             "JOINT_TYPE_SLIDER", "JOINT_TYPE_WELD", "JOINT_TYPE_WHEEL"};
        // Each constant's value is its position in the list, so JOINT_TYPE_SPRING is 0 and
        // JOINT_TYPE_WHEEL is 5. Reordering the names changes the numbers that scripts pass.
        for (int i = 0; i < 6; ++i)
            SetConstant(L, JOINTS[i], i);
        static const char* const SHAPES[] = {"SHAPE_TYPE_SPHERE", "SHAPE_TYPE_BOX", "SHAPE_TYPE_CAPSULE", "SHAPE_TYPE_HULL",
                                             "SHAPE_TYPE_MESH"};
        // These numbers are cast straight to ShapeType in set_shape, so the order here must follow
        // that enum.
        for (int i = 0; i < 5; ++i)
            SetConstant(L, SHAPES[i], i);
        lua_pop(L, 1);
        if (PhysicsScriptContext* physics = NewContext(context))
        {
            lua_pushlightuserdata(L, physics);
            g_ContextHash = dmScript::SetGlobal(L, PHYSICS_CONTEXT_NAME);
        }
    }

    // Does nothing if there is no Lua state or no context was ever stored. The context is freed
    // before the global is cleared because the global holds the only pointer to it; clearing it
    // then makes later lookups return null.
    void ScriptPhysicsFinalize(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        if (!L || !g_ContextHash)
            return;
        DM_LUA_STACK_CHECK(L, 0);
        free(GetContext(L));
        lua_pushnil(L);
        dmScript::SetGlobal(L, PHYSICS_CONTEXT_NAME);
    }
}
