// Physics events batched into the collision world's Lua listener. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_physics_listener.h"

#include <assert.h>

#include "dlib/log.h"
#include "gamesys/physics_ddf.h"
#include "script/script.h"

// Delivers physics events to a collision world's Lua listener, singly or as a batch. For one
// message, PushWorldEvent pushes the name hash and the decoded message while the callback is being
// set up. For a batch, PushBatchedEvents pushes the vector3 metatable and the key strings once,
// and the helpers copy them by stack index while PushEvent builds each event's table. The event
// kinds 0 to 4 index the name list and the field counts and select the case in PushEvent, so these
// three must change together.
extern "C"
{
#include <lua.h>
#include <lauxlib.h>
}

namespace dmGameSystem
{
    using namespace dmVMath;

    HashValue64 GetPhysicsMessageNameHash(uint32_t kind)
    {
        // The hashes are computed on the first call and kept. Their order is the kind number:
        // index 2 is the trigger event, matching case 2 in PushEvent.
        static const HashValue64 NAMES[] = {
            dmHashString64("collision_event"), dmHashString64("contact_point_event"), dmHashString64("trigger_event"),
            dmHashString64("ray_cast_response"), dmHashString64("ray_cast_missed"),
        };
        assert(kind < sizeof(NAMES) / sizeof(NAMES[0]));
        return NAMES[kind];
    }

    // Carries the arguments through InvokeCallback's void pointer. It lives on the caller's stack
    // and only borrows the descriptor and the data.
    struct WorldEvent
    {
        const dmDDF::Descriptor* m_Descriptor;
        const uint8_t* m_Data;
        // Tells the caller whether PushWorldEvent was reached at all.
        bool m_Pushed;
    };

    static void PushWorldEvent(lua_State* L, void* user_data)
    {
        WorldEvent* event = (WorldEvent*)user_data;
        // Set before anything is pushed, so it records that the callback was set up, not that the
        // listener succeeded.
        event->m_Pushed = true;
        dmScript::PushHash(L, event->m_Descriptor->m_NameHash);
        dmScript::PushDDF(L, event->m_Descriptor, (const char*)event->m_Data, true);
    }

    void RunCollisionWorldCallback(dmScript::LuaCallbackInfo* callback, const dmDDF::Descriptor* descriptor, const uint8_t* data)
    {
        if (!dmScript::IsCallbackValid(callback))
        {
            dmLogError("Physics world listener is invalid.");
            return;
        }
        // The arguments are pushed only once the callback is set up.
        WorldEvent event = {descriptor, data, false};
        // The event is a local, so its address is good only for the duration of this call.
        dmScript::InvokeCallback(callback, PushWorldEvent, &event);
        if (!event.m_Pushed)
            dmLogError("Failed to setup physics.set_event_listener() callback");
    }

    // Stack slots of the keys pushed once per batch, after the metatable.
    enum BatchKey
    {
        // Starts at 1 because the metatable sits at offset 0. The order must match KEYS in
        // PushBatchedEvents: KEY_TYPE is 3, so with the metatable at index 5 the string "type" is
        // at index 8.
        KEY_A = 1, KEY_B, KEY_TYPE, KEY_POSITION, KEY_ID, KEY_GROUP, KEY_INSTANCE_POSITION, KEY_NORMAL, KEY_RELATIVE_VELOCITY,
        KEY_MASS, KEY_DISTANCE, KEY_APPLIED_IMPULSE, KEY_ENTER, KEY_FRACTION, KEY_REQUEST_ID, KEY_COUNT
    };

    // Passed by reference to every helper. The base is an absolute index, so it stays right
    // however much is pushed above it.
    struct Batch
    {
        lua_State* L;
        int        m_Base; // the metatable's index; key k is at base + k
    };

    static void SetKey(Batch& b, BatchKey key)
    {
        // The value is on top; the table below it.
        lua_pushvalue(b.L, b.m_Base + key);
        // Turns table, value, key into table, key, value, the order lua_rawset needs. That call
        // pops both and leaves the table on top.
        lua_insert(b.L, -2);
        lua_rawset(b.L, -3);
    }

    static void SetVector3(Batch& b, BatchKey key, float x, float y, float z)
    {
        // Builds the vector in place and gives it the metatable already on the stack, which saves
        // a registry lookup for each vector.
        Vector3* value = (Vector3*)lua_newuserdata(b.L, sizeof(Vector3));
        *value = Vector3(x, y, z);
        lua_pushvalue(b.L, b.m_Base);
        lua_setmetatable(b.L, -2);
        SetKey(b, key);
    }

    // Copies by component, as the message's vector type differs from the one scripts receive.
    static void SetVector3(Batch& b, BatchKey key, const dmMath::Vector3& v)
    {
        SetVector3(b, key, v.m_X, v.m_Y, v.m_Z);
    }

    static void SetPoint3(Batch& b, BatchKey key, const dmMath::Point3& p)
    {
        SetVector3(b, key, p.m_X, p.m_Y, p.m_Z);
    }

    static void SetHash(Batch& b, BatchKey key, HashValue64 h)
    {
        dmScript::PushHash(b.L, h);
        SetKey(b, key);
    }

    static void SetNumber(Batch& b, BatchKey key, double n)
    {
        lua_pushnumber(b.L, n);
        SetKey(b, key);
    }

    // Leaves the finished table on top of the stack; PushEvent then stores it under "a" or "b".
    // The 3 preallocates room for the three keys.
    static void PushCollision(Batch& b, const dmPhysicsDDF::Collision& c)
    {
        lua_createtable(b.L, 0, 3);
        SetPoint3(b, KEY_POSITION, c.m_Position);
        SetHash(b, KEY_ID, c.m_Id);
        SetHash(b, KEY_GROUP, c.m_Group);
    }

    static void PushContactPoint(Batch& b, const dmPhysicsDDF::ContactPoint& c)
    {
        // Seven is the number of keys set below; it only presizes the table.
        lua_createtable(b.L, 0, 7);
        SetPoint3(b, KEY_POSITION, c.m_Position);
        SetPoint3(b, KEY_INSTANCE_POSITION, c.m_InstancePosition);
        SetVector3(b, KEY_NORMAL, c.m_Normal);
        SetVector3(b, KEY_RELATIVE_VELOCITY, c.m_RelativeVelocity);
        SetNumber(b, KEY_MASS, c.m_Mass);
        SetHash(b, KEY_ID, c.m_Id);
        SetHash(b, KEY_GROUP, c.m_Group);
    }

    static void PushTrigger(Batch& b, const dmPhysicsDDF::Trigger& t)
    {
        lua_createtable(b.L, 0, 2);
        SetHash(b, KEY_ID, t.m_Id);
        SetHash(b, KEY_GROUP, t.m_Group);
    }

    // Leaves one event table on the stack. The payload is cast according to the kind without a
    // check, so the two must belong together.
    static void PushEvent(Batch& b, uint32_t kind, const uint8_t* payload)
    {
        // Fields per kind without "type", which the + 1 below accounts for: a ray cast response
        // has 6, so its table is sized for 7.
        static const int FIELDS[] = {2, 4, 3, 6, 1};
        assert(kind < sizeof(FIELDS) / sizeof(FIELDS[0]));
        lua_createtable(b.L, 0, FIELDS[kind] + 1);
        switch (kind)
        {
        case 0:
        {
            const dmPhysicsDDF::CollisionEvent* e = (const dmPhysicsDDF::CollisionEvent*)payload;
            PushCollision(b, e->m_A);
            SetKey(b, KEY_A);
            PushCollision(b, e->m_B);
            SetKey(b, KEY_B);
            break;
        }
        case 1:
        {
            const dmPhysicsDDF::ContactPointEvent* e = (const dmPhysicsDDF::ContactPointEvent*)payload;
            PushContactPoint(b, e->m_A);
            SetKey(b, KEY_A);
            PushContactPoint(b, e->m_B);
            SetKey(b, KEY_B);
            SetNumber(b, KEY_DISTANCE, e->m_Distance);
            SetNumber(b, KEY_APPLIED_IMPULSE, e->m_AppliedImpulse);
            break;
        }
        case 2:
        {
            const dmPhysicsDDF::TriggerEvent* e = (const dmPhysicsDDF::TriggerEvent*)payload;
            lua_pushboolean(b.L, e->m_Enter);
            SetKey(b, KEY_ENTER);
            PushTrigger(b, e->m_A);
            SetKey(b, KEY_A);
            PushTrigger(b, e->m_B);
            SetKey(b, KEY_B);
            break;
        }
        case 3:
        {
            const dmPhysicsDDF::RayCastResponse* e = (const dmPhysicsDDF::RayCastResponse*)payload;
            SetPoint3(b, KEY_POSITION, e->m_Position);
            SetVector3(b, KEY_NORMAL, e->m_Normal);
            SetNumber(b, KEY_FRACTION, e->m_Fraction);
            SetHash(b, KEY_ID, e->m_Id);
            SetHash(b, KEY_GROUP, e->m_Group);
            SetNumber(b, KEY_REQUEST_ID, e->m_RequestId);
            break;
        }
        // Kind 4, the only one left after the cases above, given the assertion.
        default:
            SetNumber(b, KEY_REQUEST_ID, ((const dmPhysicsDDF::RayCastMissed*)payload)->m_RequestId);
            break;
        }
        SetHash(b, KEY_TYPE, GetPhysicsMessageNameHash(kind));
    }

    // Borrowed view of the batch for PushBatchedEvents; the arrays stay the caller's and must
    // outlive the callback.
    struct BatchedEvents
    {
        uint32_t m_Count;
        const uint64_t* m_Entries;
        const uint8_t* m_Data;
    };

    // The events table, after the listener and self.
    static void PushBatchedEvents(lua_State* L, void* user_data)
    {
        BatchedEvents* events = (BatchedEvents*)user_data;
        // At its deepest the batch holds 21 slots: the metatable, 15 keys, the events table, an
        // event, its nested table, a value and a copied key. That is more than the 20 Lua
        // guarantees a C function.
        luaL_checkstack(L, 32, "physics.set_event_listener() events");
        static const char* const KEYS[] = {"a",
                                           "b",
                                           "type",
                                           "position",
                                           "id",
                                           "group",
                                           "instance_position",
                                           "normal",
                                           "relative_velocity",
                                           "mass",
                                           "distance",
                                           "applied_impulse",
                                           "enter",
                                           "fraction",
                                           "request_id"};
        Batch b = {L, 0};
        luaL_getmetatable(L, "vector3");
        // Taken right after the metatable is pushed, so the keys that follow land at base + 1 to
        // base + 15.
        b.m_Base = lua_gettop(L);
        for (const char* key : KEYS)
            lua_pushstring(L, key);
        // Presized by the event count; a count of zero gives the listener an empty table.
        lua_createtable(L, (int)events->m_Count, 0);
        for (uint32_t i = 0; i < events->m_Count; ++i)
        {
            // The upper 32 bits are the kind and the cast keeps the lower 32 as the byte offset.
            // An entry of 0x0000000200000040 is kind 2 with its payload at byte 64.
            PushEvent(b, (uint32_t)(events->m_Entries[i] >> 32), events->m_Data + (uint32_t)events->m_Entries[i]);
            // Lua arrays start at 1, so event 0 goes to key 1. The call also pops the event's
            // table.
            lua_rawseti(L, -2, (int)i + 1);
        }
        // [metatable, keys...], events -> events
        lua_replace(L, b.m_Base);
        // The events table has just taken the metatable's slot; cutting the stack here drops the
        // keys, so exactly one argument is added.
        lua_settop(L, b.m_Base);
    }

    void RunBatchedEventCallback(dmScript::LuaCallbackInfo* callback, uint32_t count, const uint64_t* entries, const uint8_t* data)
    {
        if (!dmScript::IsCallbackValid(callback))
        {
            dmLogError("Physics world listener is invalid.");
            return;
        }
        lua_State* L = dmScript::GetCallbackLuaContext(callback);
        const int top = lua_gettop(L);
        // Reports failure by its return value, unlike luaL_checkstack, so a stack that cannot grow
        // is logged rather than raised as a Lua error.
        if (!lua_checkstack(L, 32))
        {
            dmLogError("Failed to grow Lua stack for physics.set_event_listener() callback");
            return;
        }
        BatchedEvents events = {count, entries, data};
        // Stays false unless InvokeCallback reports a completed setup, so an error inside the
        // listener is not logged as a setup failure.
        bool set_up = false;
        dmScript::InvokeCallback(callback, PushBatchedEvents, &events, &set_up);
        if (!set_up)
            dmLogError("Failed to setup physics.set_event_listener() callback");
        // The listener call must leave the stack as it found it. The cast below keeps top from
        // counting as unused when assertions are compiled out.
        assert(lua_gettop(L) == top);
        (void)top;
    }
}
