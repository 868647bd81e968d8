// The physics module from a game-object script over the scripted back end:
// ray casts, the event listener and its tables, joints, shapes, groups,
// flipping, and the tables of the physics messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics_fake.h"
#include "script_probe.h"
#include "world_fixture.h"

#include "gamesys/components/comp_collision_object_private.h"
#include "gamesys/physics_ddf.h"
#include "gamesys/scripts/script_libs.h"
#include "gamesys/scripts/script_physics.h"

using namespace gamesystest;
using namespace dmGameSystem;
using dmPhysicsFake::Body;
using Lines = std::vector<std::string>;

namespace
{
    // Helpers the snippets share.
    const char* PRELUDE = R"(
        function keys(t)
            local k = {}
            for name in pairs(t) do k[#k + 1] = name end
            table.sort(k)
            return table.concat(k, ",")
        end
        function origin() return vmath.vector3(0, 0, 0) end
        function far() return vmath.vector3(100, 0, 0) end
    )";

    // A loaded world whose physics is the scripted back end. Bases are built in the order listed
    // and destroyed in reverse, so the fake context is there before World is set up and goes only
    // after it. A test scripts hits and contacts on the fake, then passes Lua snippets to Run and
    // compares the lines they report.
    struct PhysicsProbe : dmPhysicsFake::ScopedContext, World
    {
        lua_State*       L;
        ScriptLibContext m_Libs;
        // Stays null when the player's collision object gives no world; the destructor and some
        // tests check for that.
        CollisionWorld*  m_World = 0;

        // The order of the steps counts. The physics settings are filled in and the script modules
        // registered before the collection is loaded, so that its components and scripts find both
        // from the start.
        PhysicsProbe(dmPlatform::HWindow window, PhysicsType type = PHYSICS_TYPE_2D)
        : World(window)
        {
            m_Physics.m_Context = m_Context;
            m_Physics.m_PhysicsType = type;
            m_Physics.m_MaxCollisionCount = 64;
            m_Physics.m_MaxContactPointCount = 128;
            m_Physics.m_MaxCollisionObjectCount = 128;
            L = dmScript::GetLuaState(m_Script);
            scriptprobe::Reset(L);
            lua_newtable(L);
            lua_setglobal(L, "events");
            // The helpers have to be Lua globals, since each snippet is a chunk of its own and
            // could not see another chunk's locals. dostring returns 0 on success.
            EXPECT_EQ(0, luaL_dostring(L, PRELUDE));
            // Kept as a member because the destructor has to hand the same context to
            // FinalizeScriptLibs.
            m_Libs = {L, m_Factory, m_Register, 0, m_Graphics, m_Jobs, m_Script, m_Config, 0};
            EXPECT_TRUE(InitializeScriptLibs(m_Libs));
            LoadMain("/physics/probe.collectionc");
            void* world = 0;
            // Called for its out parameter: the component itself is not used, only the collision
            // world it belongs to.
            Component("/player", "co", &world);
            m_World = (CollisionWorld*)world;
        }

        ~PhysicsProbe()
        {
            // Releases the listener a test may have left set. The destructor's body runs before
            // the bases are destroyed, so the Lua state that holds the callback is still there.
            if (m_World && m_World->m_Listener)
                dmScript::DestroyCallback(m_World->m_Listener);
            FinalizeScriptLibs(m_Libs);
        }

        // The cast holds because the fake back end created this world; with another back end the
        // pointer would be of a different type.
        dmPhysicsFake::World* Fake() { return (dmPhysicsFake::World*)m_World->m_World; }
        // The id must name an object in the loaded collection that has a collision object called
        // "co", since the result is used without a check.
        Body* BodyOf(const char* id)
        {
            return (Body*)((CollisionComponent*)Component(id, "co"))->m_Object;
        }

        // Runs the snippets in the next update; the lines reported.
        Lines Run(const Lines& snippets, int frames = 1)
        {
            for (const std::string& s : snippets)
                scriptprobe::Queue(L, s);
            // One frame is enough for calls that answer directly. Asynchronous requests pass 2, as
            // the answer comes after the update that asked for it.
            for (int i = 0; i < frames; ++i)
                Step(1.0f / 60.0f);
            return scriptprobe::Take(L);
        }
    };

    // The snippets' outcomes without the snippet's place in error texts.
    Lines Outcomes(const Lines& lines)
    {
        // Turns an error such as [string "x"]:1: hash expected into "error hash expected", so that
        // the expected texts do not depend on the chunk's name or line.
        const std::string place = "error [string \"";
        Lines out;
        for (const std::string& line : lines)
        {
            // rfind with position 0 can only match at the start, so it works as a starts-with
            // test. Lines that are not errors get npos here and are passed on unchanged.
            const size_t end = line.rfind(place, 0) == 0 ? line.find("\"]:") : std::string::npos;
            // The search begins at the closing quote. The colon right after the bracket is
            // followed by the line number and not a space, so the first colon with a space is the
            // one ending the place; at + 2 skips both characters.
            const size_t at = end != std::string::npos ? line.find(": ", end) : std::string::npos;
            out.push_back(at != std::string::npos ? "error " + line.substr(at + 2) : line);
        }
        return out;
    }
}

// No hit is nil, with or without options; options give a list even when
// "all" is false; "all" gives every hit; groups must be hashes.
TEST(ScriptPhysics, RayCastResults)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsProbe p(window);
        ASSERT_NE(nullptr, p.m_World);
        // No hit has been set on the fake yet, so both casts miss. With all = true a miss is still
        // nil and not an empty list.
        const Lines none = {"return physics.raycast(origin(), far(), {hash('wall')}) == nil",
                            "return physics.raycast(origin(), far(), {hash('wall')}, {all = true}) == nil"};
        EXPECT_EQ(Lines({"ok true", "ok true"}), p.Run(none));

        // The ray runs from the origin to (100, 0, 0), so a fraction of 0.25 puts the hit at (25,
        // 0, 0), the position expected below.
        dmPhysicsFake::SetRayHit(p.Fake(), p.BodyOf("/wall"), 0.25f);
        // The fake now has three hits to offer. Only all = true returns the three; all = false
        // gives a list of one.
        dmPhysicsFake::SetRayHitCount(p.Fake(), 3);
        const Lines hits = {
            "local r = physics.raycast(origin(), far(), {hash('wall')})\n"
            "return string.format('%s %g %s %s %s', keys(r), r.fraction, tostring(r.id), tostring(r.group), tostring(r.position))",
            "local r = physics.raycast(origin(), far(), {hash('wall')}, {all = false}) return #r .. ' ' .. tostring(r[1].id)",
            "return #physics.raycast(origin(), far(), {hash('wall')}, {all = true})",
            "return physics.raycast(origin(), far(), {'wall'})",
        };
        const Lines r = Outcomes(p.Run(hits));
        // Stops here on a wrong count, as the lines below index into the result.
        ASSERT_EQ(4u, r.size());
        EXPECT_EQ("ok fraction,group,id,normal,position 0.25 hash: [/wall] hash: [wall] vmath.vector3(25, 0, 0)", r[0]);
        EXPECT_EQ("ok 1 hash: [/wall]", r[1]);
        EXPECT_EQ("ok 3", r[2]);
        EXPECT_NE(std::string::npos, r[3].find("hash expected")) << r[3];
    });
}

// Request ids outside 0-255 fail; answers reach the batched listener with
// their id (0 without a fourth argument) and the message name's hash as
// "type"; contact parts carry seven keys, trigger parts two.
TEST(ScriptPhysics, ListenerEventsAndRequestIds)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsProbe p(window);
        // 256 and -1 lie one step outside each end of the range. The ends themselves, 0 and 255,
        // are used as ids further down.
        const Lines bad = {"physics.raycast_async(origin(), far(), {hash('wall')}, 256)",
                           "physics.raycast_async(origin(), far(), {hash('wall')}, -1)",
                           "physics.set_event_listener(5)"};
        EXPECT_EQ(Lines({"error request_id must be between 0-255", "error request_id must be between 0-255",
                         "error argument 1 to physics.set_event_listener() must be either nil or function"}),
                  Outcomes(p.Run(bad)));

        // The second call replaces the first listener, so "first listener" must not turn up in any
        // result. The second one gets all events of a batch in one list and reports a line for
        // each, with sorted keys, so the order of pairs() does not matter.
        const char* listener = R"(
            physics.set_event_listener(function(self, events) report('first listener') end)
            physics.set_event_listener(function(self, events)
                for _, e in ipairs(events) do
                    local line = tostring(e.type) .. ' ' .. keys(e)
                    if e.a then line = line .. ' a=' .. keys(e.a) end
                    if e.request_id then line = line .. ' id=' .. e.request_id end
                    if e.type == hash('ray_cast_response') then line = line .. ' same-hash' end
                    report(line)
                end
            end))";
        dmPhysicsFake::SetRayHit(p.Fake(), p.BodyOf("/wall"), 0.5f);
        // A snippet that returns nothing reports "ok nil".
        EXPECT_EQ(Lines({"ok nil"}), p.Run({listener}));
        // Queued on the fake before the step, so the listener hears of the contact and the trigger
        // ahead of the ray cast's answer.
        dmPhysicsFake::QueueContact(p.Fake(), p.BodyOf("/player"), p.BodyOf("/wall"), dmVMath::Point3(1, 2, 0),
                                    dmVMath::Vector3(0, 1, 0), 0.5f);
        dmPhysicsFake::QueueTrigger(p.Fake(), p.BodyOf("/ghost"), p.BodyOf("/player"), true);
        // The request is made by the script in the first frame; the second gives its answer time
        // to reach the listener.
        const Lines events = p.Run({"physics.raycast_async(origin(), far(), {hash('wall')})"}, 2);
        // The ray cast was made without an id and answers with 0. Its "same-hash" shows that the
        // type can be compared with hash('ray_cast_response') in a script.
        const Lines expected = {
            "ok nil",
            "hash: [contact_point_event] a,applied_impulse,b,distance,type a=group,id,instance_position,mass,normal,position,relative_velocity",
            "hash: [trigger_event] a,b,enter,type a=group,id",
            "hash: [ray_cast_response] fraction,group,id,normal,position,request_id,type id=0 same-hash",
        };
        EXPECT_EQ(expected, events);

        // A null body clears the hit, so the next cast misses. The answer then carries nothing but
        // its type and the request id.
        dmPhysicsFake::SetRayHit(p.Fake(), 0, 0.0f);
        EXPECT_EQ(Lines({"ok nil", "hash: [ray_cast_missed] request_id,type id=255"}),
                  p.Run({"physics.raycast_async(origin(), far(), {hash('wall')}, 255)"}, 2));
        // The trigger is queued while the listener is still set, yet it goes unreported: the
        // snippet removes the listener before the step hands its events out.
        dmPhysicsFake::QueueTrigger(p.Fake(), p.BodyOf("/ghost"), p.BodyOf("/player"), true);
        EXPECT_EQ(Lines({"ok nil"}), p.Run({"physics.set_event_listener(nil)"}, 2)) << "no listener, no call";
        // Removing the listener also clears the pointer, which is what keeps the destructor from
        // destroying the callback again.
        EXPECT_EQ(nullptr, p.m_World->m_Listener);
    });
}

// Joint types outside 0-5 fail; limits are checked; absent properties
// take the type's defaults, not the joint's values; results are named.
TEST(ScriptPhysics, Joints)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsProbe p(window);
        // The snippets run in order on one object and build on each other. The two refused hinges
        // must not use up the id 'h', or the third would fail; that one has equal limits, which
        // are allowed, and its repeat fails on the id. The spring 's' is changed, asked for its
        // torque and then destroyed.
        const Lines snippets = {
            "physics.create_joint(6, '/player#co', 'j', origin(), '/wall#co', origin())",
            "physics.create_joint(-1, '/player#co', 'j', origin(), '/wall#co', origin())",
            "physics.create_joint(physics.JOINT_TYPE_HINGE, '/player#co', 'h', origin(), '/wall#co', origin(), "
            "{lower_angle = 1, upper_angle = 0})",
            "physics.create_joint(physics.JOINT_TYPE_HINGE, '/player#co', 'h', origin(), '/wall#co', origin(), "
            "{lower_angle = 1, upper_angle = 1, enable_limit = 1})",
            "physics.create_joint(physics.JOINT_TYPE_HINGE, '/player#co', 'h', origin(), '/wall#co', origin(), "
            "{lower_angle = 1, upper_angle = 1})",
            "physics.create_joint(physics.JOINT_TYPE_HINGE, '/player#co', 'h', origin(), '/wall#co', origin())",
            "physics.create_joint(physics.JOINT_TYPE_SPRING, '/player#co', 's', origin(), '/wall#co', origin(), {length = 4, frequency = 2})",
            "physics.set_joint_properties('/player#co', 's', {damping = 0.5})\n"
            "local t = physics.get_joint_properties('/player#co', 's') return t.length .. ' ' .. t.frequency .. ' ' .. t.damping",
            "physics.create_joint(physics.JOINT_TYPE_WHEEL, '/player#co', 'w', origin(), '/wall#co', origin(), "
            "{local_axis_a = vmath.vector3(0, 1, 0)})\n"
            "local t = physics.get_joint_properties('/player#co', 'w') return keys(t) .. ' ' .. tostring(t.local_axis_a)",
            "physics.create_joint(physics.JOINT_TYPE_WHEEL, '/player#co', 'w2', origin(), '/wall#co', origin(), {local_axis_a = 1})",
            "physics.create_joint(physics.JOINT_TYPE_WHEEL, '/player#co', 'w2', origin(), '/wall#co', origin(), {local_axis_a = vmath.vector4()})",
            "physics.destroy_joint('/player#co', 'nope')",
            "return type(physics.get_joint_reaction_torque('/player#co', 's'))",
            "physics.destroy_joint('/player#co', 's') return physics.get_joint_properties('/player#co', 's')",
        };
        // The spring was made with length 4 and frequency 2, but setting only the damping gives "1
        // 0 0.5": the other two fall back to their defaults. For local_axis_a a number fails the
        // first check, on userdata, while a vector4 is userdata and fails only the second, on
        // vector3.
        const Lines expected = {
            "error unknown joint type: 6",
            "error unknown joint type: -1",
            "error property field 'lower_angle' must be lower or equal to 'upper_angle'",
            "error joint property table field enable_limit must be of boolean type.",
            "ok nil",
            "error could not create joint: a joint with that id already exist (2)",
            "ok nil",
            "ok 1 0 0.5",
            "ok collide_connected,damping,enable_motor,frequency,joint_speed,joint_translation,local_axis_a,max_motor_torque,motor_speed "
            "vmath.vector3(0, 1, 0)",
            "error joint property table field local_axis_a must be of userdata type.",
            "error joint property table field local_axis_a must be of vmath.vector3 type.",
            "error could not disconnect joint: joint id not found (3)",
            "ok number",
            "error unable to get joint properties for s: joint id not found (3)",
        };
        // The lists are compared entry by entry, so a snippet added above needs its outcome at the
        // same position.
        EXPECT_EQ(expected, Outcomes(p.Run(snippets)));
    });
}

// Shapes by name; sizes below the minimum fail naming the field, a box's
// z excepted; groups and mask bits of unregistered names fail.
TEST(ScriptPhysics, ShapesGroupsAndMaskBits)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsProbe p(window);
        // Order matters here too: the group is changed to 'wall' only after the refused 'nobody',
        // and the mask bit is read before it is cleared. Mask bits must be booleans, so 1 is
        // refused, unlike a tile map layer's visibility.
        const Lines snippets = {
            "local s = physics.get_shape('/player#co', 'body') return keys(s) .. ' ' .. s.type .. ' ' .. tostring(s.dimensions)",
            "local s = physics.get_shape('/player#co', 'head') return keys(s) .. ' ' .. s.diameter",
            "physics.set_shape('/player#co', 'body', {type = physics.SHAPE_TYPE_BOX, dimensions = vmath.vector3(1, 0, 1)})",
            "physics.set_shape('/player#co', 'body', {type = physics.SHAPE_TYPE_BOX, dimensions = vmath.vector3(2, 3, 0)})\n"
            "return tostring(physics.get_shape('/player#co', 'body').dimensions)",
            "physics.set_shape('/player#co', 'head', {type = physics.SHAPE_TYPE_SPHERE, diameter = 0})",
            "physics.set_shape('/player#co', 'head', {type = physics.SHAPE_TYPE_HULL})",
            "physics.get_shape('/player#co', 'tail')",
            "return tostring(physics.get_group('/player#co'))",
            "physics.set_group('/player#co', 'nobody')",
            "physics.set_group('/player#co', 'wall') return tostring(physics.get_group('/player#co'))",
            "return tostring(physics.get_maskbit('/player#co', 'wall'))",
            "physics.set_maskbit('/player#co', 'wall', false) return tostring(physics.get_maskbit('/player#co', 'wall'))",
            "physics.get_maskbit('/player#co', 'nobody')",
            "physics.set_maskbit('/player#co', 'wall', 1)",
            "physics.set_gravity(vmath.vector3(0, -5, 0)) return tostring(physics.get_gravity())",
            "physics.set_hflip('/player#co', true) physics.set_vflip('/player#co', false) physics.wakeup('/player#co')",
        };
        // The size error names the single component that is too small, here dimensions.y. In 2D
        // the z of a box is not checked and reads back as 1, so (2, 3, 0) returns as (2, 3, 1).
        const Lines expected = {
            "ok dimensions,type 1 vmath.vector3(16, 16, 1)",
            "ok diameter,type 6",
            "error Shape 'body' has invalid size '0' for 'dimensions.y' ",
            "ok vmath.vector3(2, 3, 1)",
            "error Shape 'head' has invalid size '0' for 'diameter' ",
            "error Unsupported shape type 3",
            "error No shape with name 'tail' found",
            "ok hash: [player]",
            "error Collision group not registered: nobody.",
            "ok hash: [wall]",
            "ok true",
            "ok false",
            "error Collision group not registered: nobody.",
            "error Argument 3 must be a boolean",
            "ok vmath.vector3(0, -5, 0)",
            "ok nil",
        };
        EXPECT_EQ(expected, Outcomes(p.Run(snippets)));
        // Setting a flip returns nothing to the script, so the fake's counter is what shows that
        // the one horizontal flip reached the body.
        EXPECT_EQ(1u, p.BodyOf("/player")->m_FlipsH);
    });
}

// Flipping is for 2D worlds only.
TEST(ScriptPhysics, FlipIn3DFails)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // The same collection loaded as a 3D world. The check on the next line makes sure that the
        // calls fail because of the type and not for want of a world.
        PhysicsProbe p(window, PHYSICS_TYPE_3D);
        ASSERT_NE(nullptr, p.m_World);
        // The objects exist and the arguments are valid, so only the kind of world can be the
        // cause of these errors.
        EXPECT_EQ(Lines({"error function only available in 2D physics", "error function only available in 2D physics"}),
                  Outcomes(p.Run({"physics.set_hflip('/player#co', true)", "physics.set_vflip('/player#co', true)"})));
    });
}

// Each physics message becomes a table of its fields, hashes as hashes.
TEST(ScriptPhysics, MessageTables)
{
    // The decoders only need a Lua state, so this test makes a bare script context with no window,
    // scene or physics world.
    dmScript::HContext context = dmScript::NewContext(dmScript::ContextParams());
    dmScript::Initialize(context);
    lua_State* L = dmScript::GetLuaState(context);
    // Lists each field with its Lua type, sorted, because pairs() gives no fixed order. Hashes and
    // vectors both show as userdata, so a hash pushed as a plain number would be noticed.
    luaL_dostring(L, "function describe(t) local k = {} for n, v in pairs(t) do k[#k + 1] = n .. ':' .. type(v) end "
                     "table.sort(k) return table.concat(k, ',') end");
    // One zeroed buffer stands in for each kind of record, as only names and types are compared.
    // It is aligned to 16 bytes for the records that hold vectors and has to be at least as large
    // as the biggest of them.
    alignas(16) char record[256] = {0};
    struct Case
    {
        dmScript::MessageDecoder m_Decoder;
        const char*              m_Expected;
    };
    const Case cases[] = {
        {CollisionResponseDecoder, "group:userdata,other_group:userdata,other_id:userdata,other_position:userdata,own_group:userdata"},
        {ContactPointResponseDecoder,
         "applied_impulse:number,distance:number,group:userdata,life_time:number,mass:number,normal:userdata,other_group:userdata,"
         "other_id:userdata,other_mass:number,other_position:userdata,own_group:userdata,position:userdata,relative_velocity:userdata"},
        {TriggerResponseDecoder, "enter:boolean,group:userdata,other_group:userdata,other_id:userdata,own_group:userdata"},
        {RayCastResponseDecoder, "fraction:number,group:userdata,id:userdata,normal:userdata,position:userdata,request_id:number"},
        {RayCastMissedDecoder, "request_id:number"},
        {VelocityResponseDecoder, "angular_velocity:userdata,linear_velocity:userdata"},
    };
    for (const Case& c : cases)
    {
        // The function goes on the stack before the decoder pushes its table, because lua_call
        // expects its argument above the function.
        lua_getglobal(L, "describe");
        EXPECT_EQ(dmScript::RESULT_OK, c.m_Decoder(L, 0, record));
        lua_call(L, 1, 1);
        // The string belongs to Lua and may be collected once it is off the stack, so it is
        // compared before the pop.
        EXPECT_STREQ(c.m_Expected, lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    // The zeroed records prove nothing about values, so one real record checks that the id set in
    // it comes out as the same hash.
    dmPhysicsDDF::TriggerResponse trigger = {dmHashString64("/other"), true, 0, 0, 0};
    TriggerResponseDecoder(L, 0, (const char*)&trigger);
    lua_getfield(L, -1, "other_id");
    EXPECT_EQ(dmHashString64("/other"), dmScript::CheckHash(L, -1));
    // Removes two values, the field just read and the table below it.
    lua_pop(L, 2);
    dmScript::Finalize(context);
    dmScript::DeleteContext(context);
}
