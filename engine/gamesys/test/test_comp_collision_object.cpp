// Collision objects end to end over the scripted back end: bodies built
// from packed resources, the fake's collisions, contacts, triggers and ray
// casts turned into messages for the scripts (or listener calls), group
// bits, overflow warnings, joints and shapes through the adapter.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "captured_log.h"
#include "physics_fake.h"
#include "world_fixture.h"

#include "gamesys/components/comp_collision_object_private.h"
#include "gamesys/physics_ddf.h"
#include "gamesys/resources/res_collision_object.h"
#include "gamesys/resources/res_tilegrid.h"
#include "gamesys/scripts/script_tilemap.h"
#include "gamesys/tile_ddf.h"
#include "dlib/dlib.h"
#include "ddf/ddf.h"
#include "script/script.h"

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

// Both are passed to the world options in PhysicsScene, next to whatever the World fixture
// registers by itself. The collections whose collision object is shaped by a tile map need them.
void ResourceTypeTileMap();
void ComponentTypeTileMap();

using namespace gamesystest;
using namespace dmGameSystem;
using dmPhysicsFake::Body;

namespace
{
    // Set by CaptureListener while a collection loads and cleared by PhysicsScene just before the
    // load, so a non-null value after construction proves that this scene's script handed over a
    // function.
    dmScript::LuaCallbackInfo* g_Listener = 0;
    // Read only inside capture_listener, which the script calls during the load. It therefore has
    // to be set before a PhysicsScene is constructed; setting it afterwards has no effect on that
    // scene.
    bool g_BreakListener = false;

    // Takes the listener's function out of the script's context table: the
    // callback still counts as valid, but its setup fails.
    void BreakListener(lua_State* L)
    {
        // Relies on being called from a C function whose argument 1 is the listener. GetInstance
        // pushes the script instance, its metatable supplies a function, and calling that with the
        // instance gives the registry reference of the context table. The pop of 3 drops instance,
        // metatable and result, leaving just the arguments.
        dmScript::GetInstance(L);
        lua_getmetatable(L, -1);
        lua_getfield(L, -1, dmScript::META_GET_INSTANCE_CONTEXT_TABLE_REF);
        lua_pushvalue(L, -3);
        lua_call(L, 1, 1);
        const int ref = (int)lua_tointeger(L, -1);
        lua_pop(L, 3);
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushnil(L);
        // The stack here is listener, table, key. Each lua_next replaces the key with a key and
        // value pair, so the value must be popped before the next round while the key stays.
        while (lua_next(L, -2))
        {
            const bool is_listener = lua_rawequal(L, -1, 1);
            lua_pop(L, 1);
            if (is_listener)
            {
                // A copy of the key is used up by the rawset, so the original is still there for
                // lua_next. Assigning to an existing field during a traversal is allowed in Lua;
                // adding a new one would not be. The entry becomes false instead of nil, so the
                // slot stays occupied but no longer holds a function.
                lua_pushvalue(L, -1);
                lua_pushboolean(L, 0);
                lua_rawset(L, -4);
            }
        }
        lua_pop(L, 1);
    }

    int CaptureListener(lua_State* L)
    {
        // The callback has to be created first: BreakListener searches the context table for the
        // function that this call stores there.
        g_Listener = dmScript::CreateCallback(L, 1);
        if (g_BreakListener)
            BreakListener(L);
        return 0;
    }

    // The fake context outlives the scene's collections.
    struct FakeContext
    {
        void* m_Context;
        FakeContext() : m_Context(dmPhysics::NewContext2D(dmPhysics::NewContextParams())) {}
        ~FakeContext() { dmPhysics::DeleteContext2D(m_Context); }
    };

    // Base order matters. FakeContext comes first, so it is constructed before World and, as bases
    // are destroyed in reverse, deleted after World has torn down its collections and their
    // bodies.
    struct PhysicsScene : FakeContext, World
    {
        // listen: "" none, "batched" or "single"; 'probe' is an instance
        // whose collision world the test reads.
        PhysicsScene(dmPlatform::HWindow window, const char* listen = "", const char* collection = "/physics/bodies.collectionc",
                     const char* probe = "/player", PhysicsType type = PHYSICS_TYPE_2D)
        : World(window, WorldOptions().With({ResourceTypeTileMap, ComponentTypeTileMap}))
        {
            // The physics settings must be complete before LoadMain, because the collision worlds
            // and bodies are created from them during the load. The same fake context serves the
            // 2D and the 3D type.
            m_Physics.m_PhysicsType = type;
            m_Physics.m_Context = m_Context;
            m_Physics.m_MaxCollisionCount = 64;
            m_Physics.m_MaxContactPointCount = 128;
            m_Physics.m_MaxCollisionObjectCount = 128;
            // With the fixed time step off, the dt given to Step is the one the physics world
            // sees. JointResults depends on it when it derives a force from a step of 0.5.
            m_Physics.m_UseFixedTimestep = 0;
            lua_State* L = dmScript::GetLuaState(m_Script);
            // The scripts append their lines to this global and Events() reads it, so it has to
            // exist before any script runs.
            lua_newtable(L);
            lua_setglobal(L, "events");
            lua_register(L, "capture_listener", CaptureListener);
            // Three states reach the script through one global: nil for no listener, true for
            // batched and false for single. The tests pass the same choice to
            // SetCollisionWorldCallback, since the script only captures the function and does not
            // install it.
            if (listen[0])
                lua_pushboolean(L, strcmp(listen, "batched") == 0);
            else
                lua_pushnil(L);
            lua_setglobal(L, "listen_batched");
            g_Listener = 0;
            LoadMain(collection);
            // Looked up after the load, as the collision world is found through the probe's own
            // component. Tests that depend on it assert that it is not null.
            m_World = WorldOf(probe);
        }

        // Runs before either base is destroyed, so the script context and the collision world are
        // both still alive. Only a callback that was installed on the world is destroyed here.
        ~PhysicsScene()
        {
            if (m_World && m_World->m_Listener)
                dmScript::DestroyCallback(m_World->m_Listener);
        }

        // Every collision object the tests look up has the component id "co", so an instance path
        // is enough to find it.
        CollisionComponent* Co(const char* id) { return (CollisionComponent*)Component(id, "co"); }
        // The adapter keeps the body as an opaque pointer, which the fake back end made as a Body.
        // A reload or a rebuild replaces the body, so the pointer has to be fetched again after
        // one.
        Body* BodyOf(const char* id) { return (Body*)Co(id)->m_Object; }
        CollisionWorld* WorldOf(const char* id)
        {
            void* world = 0;
            Component(id, "co", &world);
            return (CollisionWorld*)world;
        }
        // Unwraps the adapter's world to the fake's, where tests queue events and set ray hits. It
        // needs a non-null m_World.
        dmPhysicsFake::World* Fake() { return (dmPhysicsFake::World*)m_World->m_World; }

        // Posts a message to an instance's collision object.
        void PostToCo(const char* id, const dmDDF::Descriptor* d, const void* data, uint32_t size)
        {
            dmMessage::URL url;
            dmMessage::ResetURL(&url);
            url.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            url.m_Path = dmHashString64(id);
            url.m_Fragment = dmHashString64("co");
            // A fatal gtest assertion in a helper returns from the helper alone. The calling test
            // is marked as failed but carries on.
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
                      dmMessage::Post(&url, &url, d ? d->m_NameHash : dmHashString64("disable"), 0, (uintptr_t)d, data, size, 0));
        }

        // The script lines since the last call.
        std::vector<std::string> Events()
        {
            lua_State* L = dmScript::GetLuaState(m_Script);
            lua_getglobal(L, "events");
            std::vector<std::string> out;
            for (int i = 1; i <= (int)lua_objlen(L, -1); ++i)
            {
                lua_rawgeti(L, -1, i);
                out.push_back(lua_tostring(L, -1));
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            lua_newtable(L);
            lua_setglobal(L, "events");
            return out;
        }

        // A ray-cast request from the player's script.
        void RequestRayCast(const dmVMath::Point3& from, const dmVMath::Point3& to, uint32_t id)
        {
            dmMessage::URL sender;
            dmMessage::ResetURL(&sender);
            sender.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            sender.m_Path = dmHashString64("/player");
            sender.m_Fragment = dmHashString64("script");
            dmMessage::URL receiver;
            dmMessage::ResetURL(&receiver);
            receiver.m_Socket = dmPhysics::GetSocket2D(m_Context);
            // The fields are start, end, mask and request id. The mask 0xffff has all 16 group
            // bits set, so no group is filtered out.
            dmPhysicsDDF::RequestRayCast request = {ToDDF(from), ToDDF(to), 0xffff, id};
            const dmDDF::Descriptor* d = dmPhysicsDDF::RequestRayCast::m_DDFDescriptor;
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
                      dmMessage::Post(&sender, &receiver, d->m_NameHash, 0, (uintptr_t)d, &request, sizeof(request), 0));
        }

        CollisionWorld* m_World;
    };

}

// Each side that wants collision events gets its own collision_response
// naming the other; the ghost wants none, so only the player hears of
// that pair; contacts and triggers follow the same rule.
TEST(CollisionObject, ResponsesReachEachSideThatWantsThem)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsScene scene(window);
        ASSERT_NE(nullptr, scene.m_World);
        dmPhysicsFake::World* fake = scene.Fake();
        // One body each for /player, /wall and /ghost; the checks below use no others.
        ASSERT_EQ(3u, fake->m_Bodies.size());
        Body *player = scene.BodyOf("/player"), *wall = scene.BodyOf("/wall"), *ghost = scene.BodyOf("/ghost");
        EXPECT_TRUE(player->m_Enabled);
        EXPECT_EQ(2.0f, player->m_Data.m_Mass);
        EXPECT_EQ(3u, player->m_Shapes.size());

        // Queued events are held by the fake and reported during the next Step, so nothing has
        // reached the scripts yet.
        dmPhysicsFake::QueueCollision(fake, player, wall);
        dmPhysicsFake::QueueCollision(fake, player, ghost);
        dmPhysicsFake::QueueContact(fake, player, wall, dmVMath::Point3(1, 2, 0), dmVMath::Vector3(0, 1, 0), 0.5f);
        dmPhysicsFake::QueueTrigger(fake, ghost, player, true);
        scene.Step(1.0f / 60.0f);
        std::vector<std::string> events = scene.Events();
        // Sorted so that the comparison does not depend on the order in which the two scripts
        // receive their messages.
        std::sort(events.begin(), events.end());
        // Six lines from four events: the player and wall pair gives two, the ghost pair one, the
        // contact two and the trigger one. The position is that of the other object, so the wall
        // reports the player's (10,20,5). The queued normal (0,1,0) goes unchanged to the second
        // body and negated to the first, where negated zeros print as -0. The ghost is in the
        // group "wall" too, so only the path tells it from the wall.
        const std::vector<std::string> expected = {
            "[/player] collision other=[/ghost] group=[wall] other_group=[wall] own=[player] at=(50,60,0)",
            "[/player] collision other=[/wall] group=[wall] other_group=[wall] own=[player] at=(30,40,0)",
            "[/player] contact other=[/wall] normal=(-0,-1,-0) mass=2 other_mass=0",
            "[/player] trigger other=[/ghost] enter=true",
            "[/wall] collision other=[/player] group=[player] other_group=[player] own=[wall] at=(10,20,5)",
            "[/wall] contact other=[/player] normal=(0,1,0) mass=0 other_mass=2",
        };
        EXPECT_EQ(expected, events);
        // Counts the two queued collision pairs, not the three collision messages they caused, nor
        // the contact or the trigger.
        EXPECT_EQ(2u, scene.m_World->m_CollisionCount) << "the one-sided pair counts too";
    });
}

// Past "physics.max_collisions" the warning comes once per overflow
// period and the rest of the step's pairs are lost.
TEST(CollisionObject, CollisionOverflowWarnsOncePerPeriod)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsScene scene(window);
        // Lowered after the load and still expected to work, so the limit has to be read from the
        // shared physics context at each step and not copied when the world is created.
        scene.m_Physics.m_MaxCollisionCount = 2;
        dmPhysicsFake::World* fake = scene.Fake();
        Body *player = scene.BodyOf("/player"), *wall = scene.BodyOf("/wall");
        const char* warning = "Maximum number of collisions (2) reached, messages have been lost. Tweak \"physics.max_collisions\" in the game.project file.";
        CapturedLog log;
        // With a limit of 2, four pairs give 6 messages: the third pair sets off the warning but
        // is still delivered to both sides, and the fourth is lost. The second step overflows
        // again without a new warning. The single pair of the third step ends the period, so three
        // pairs in the last step warn a second time.
        const uint32_t pairs_per_step[] = {4, 4, 1, 3};
        const size_t messages_per_step[] = {6, 6, 2, 6};
        const int warnings_after[] = {1, 1, 1, 2};
        for (int s = 0; s < 4; ++s)
        {
            for (uint32_t i = 0; i < pairs_per_step[s]; ++i)
                dmPhysicsFake::QueueCollision(fake, player, wall);
            scene.Step(1.0f / 60.0f);
            EXPECT_EQ(messages_per_step[s], scene.Events().size()) << "step " << s;
            EXPECT_EQ(warnings_after[s], log.Count(warning)) << "step " << s;
        }
    });
}

// Ray-cast requests are answered after the step: ray_cast_response with
// the hit object, or ray_cast_missed; a 2D ray along z is ignored.
TEST(CollisionObject, RayCastsAnswerHitsAndMisses)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsScene scene(window);
        // The hit body and fraction stay set in the fake until the next SetRayHit, so they apply
        // to both requests of the first step.
        dmPhysicsFake::SetRayHit(scene.Fake(), scene.BodyOf("/wall"), 0.25f);
        scene.RequestRayCast(dmVMath::Point3(0, 0, 0), dmVMath::Point3(100, 0, 0), 7);
        // Start and end differ only in z, so the ray has no length in the plane. Id 8 gets neither
        // a hit nor a miss, which is why it is absent from the expected lines.
        scene.RequestRayCast(dmVMath::Point3(1, 1, 0), dmVMath::Point3(1, 1, 5), 8);
        scene.Step(1.0f / 60.0f);
        dmPhysicsFake::SetRayHit(scene.Fake(), 0, 0.0f);
        // An id above 255 shows the narrowing to eight bits: 300 - 256 = 44 is what the script
        // gets back.
        scene.RequestRayCast(dmVMath::Point3(0, 0, 0), dmVMath::Point3(0, 100, 0), 300);
        scene.Step(1.0f / 60.0f);
        // No request is pending for this extra step. A repeated answer would show up as an
        // additional line in the comparison.
        scene.Step(1.0f / 60.0f);
        const std::vector<std::string> expected = {"[/player] ray hit=[/wall] id=7 fraction=0.25", "[/player] ray missed id=44"};
        EXPECT_EQ(expected, scene.Events());
    });
}

// A batched listener gets one call after Update holding the frame's
// events in order, ray casts included, and no messages are posted; an
// unbatched one is called per event.
TEST(CollisionObject, ListenerGetsTheFramesEvents)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        for (const char* mode : {"batched", "single"})
        {
            PhysicsScene scene(window, mode);
            ASSERT_NE(nullptr, g_Listener);
            // From here on the world holds the callback, and the scene's destructor destroys it at
            // the end of each round of the loop.
            SetCollisionWorldCallback(scene.m_World, g_Listener, strcmp(mode, "batched") == 0);
            dmPhysicsFake::World* fake = scene.Fake();
            Body *player = scene.BodyOf("/player"), *wall = scene.BodyOf("/wall");
            // All three events involve a player and wall pair that would otherwise produce script
            // messages. As the whole list of lines is compared, a message posted alongside the
            // listener call would fail the test.
            dmPhysicsFake::QueueTrigger(fake, wall, player, false);
            dmPhysicsFake::QueueCollision(fake, player, wall);
            dmPhysicsFake::QueueContact(fake, wall, player, dmVMath::Point3(0, 0, 0), dmVMath::Vector3(1, 0, 0), 0.0f);
            // No ray hit was set in this scene, so the request ends as a miss. It comes last since
            // rays are answered after the step's other events.
            scene.RequestRayCast(dmVMath::Point3(0, 0, 0), dmVMath::Point3(5, 5, 0), 1);
            scene.Step(1.0f / 60.0f);
            scene.Step(1.0f / 60.0f); // nothing new: no call
            std::vector<std::string> expected;
            if (strcmp(mode, "batched") == 0)
                expected = {"batch 4 [trigger_event],[collision_event],[contact_point_event],[ray_cast_missed]"};
            else
                expected = {"call [trigger_event]", "call [collision_event]", "call [contact_point_event]", "call [ray_cast_missed]"};
            EXPECT_EQ(expected, scene.Events()) << mode;
        }
    });
}

// A listener whose setup fails logs it and is not called, batched or
// not, and leaves the Lua stack as it was.
TEST(CollisionObject, ListenerWhoseSetupFails)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        for (const char* mode : {"batched", "single"})
        {
            // Covers just the construction, as the script hands over its listener during the load.
            g_BreakListener = true;
            PhysicsScene scene(window, mode);
            g_BreakListener = false;
            ASSERT_NE(nullptr, g_Listener);
            // Shows that the failure below comes from the setup of the callback and not from an
            // earlier check that would skip an invalid one.
            ASSERT_TRUE(dmScript::IsCallbackValid(g_Listener));
            SetCollisionWorldCallback(scene.m_World, g_Listener, strcmp(mode, "batched") == 0);
            Body *player = scene.BodyOf("/player"), *wall = scene.BodyOf("/wall");
            dmPhysicsFake::QueueCollision(scene.Fake(), player, wall);
            dmPhysicsFake::QueueTrigger(scene.Fake(), wall, player, true);
            lua_State* L = dmScript::GetLuaState(scene.m_Script);
            // Taken right before the step, so that any value the failed setup left on the stack
            // changes the comparison below.
            const int top = lua_gettop(L);
            CapturedLog log;
            scene.Step(1.0f / 60.0f);
            // The batched listener is set up once for the whole frame, so it fails once. The
            // single one is set up for the collision and again for the trigger, so it fails twice.
            EXPECT_EQ(strcmp(mode, "batched") == 0 ? 1 : 2, log.Count("Failed to setup physics.set_event_listener() callback")) << mode;
            EXPECT_EQ(top, lua_gettop(L)) << mode;
            // The world does not fall back to posting messages when the listener cannot be called.
            EXPECT_TRUE(scene.Events().empty()) << mode;
        }
    });
}

// Groups take bits in order of first use; the 17th name warns and gets
// bit 0, and read-only lookups register nothing.
TEST(CollisionObject, GroupBitsAndTheSeventeenthGroup)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsScene scene(window);
        CollisionWorld* w = scene.m_World;
        // The last argument makes the lookup read-only. The player's and the wall's groups were
        // registered during the load, in that order, and so have bits 0 and 1, with the values 1
        // and 2.
        EXPECT_EQ(1, GetGroupBitIndex(w, dmHashString64("player"), true));
        EXPECT_EQ(2, GetGroupBitIndex(w, dmHashString64("wall"), true));
        EXPECT_EQ(0, GetGroupBitIndex(w, dmHashString64("unknown"), true));
        // A zero hash stands for no group: it gives 0 and takes no bit even when registering is
        // allowed.
        EXPECT_EQ(0, GetGroupBitIndex(w, 0, false));
        // Fourteen new names fill bits 2 to 15, which makes 16 with the two already there. The
        // first one getting 1 << 2 = 4 also proves that neither the lookup of "unknown" nor the
        // zero hash used up a bit.
        for (int i = 2; i < 16; ++i)
            EXPECT_EQ(1 << i, CompCollisionGetGroupBitIndex(w, dmHashString64(("g" + std::to_string(i)).c_str())));
        CapturedLog log;
        EXPECT_EQ(0, CompCollisionGetGroupBitIndex(w, dmHashString64("seventeenth")));
        EXPECT_EQ(1, log.Count("The collision group 'seventeenth' could not be used since the maximum group count has been reached (16)."));
        // The lowest set bit decides: 2 | 8 has bits 1 and 3, and bit 1 is "wall". With no bit set
        // there is no group and the hash is 0.
        EXPECT_EQ(dmHashString64("wall"), GetLSBGroupHash(w, 2 | 8));
        EXPECT_EQ(0u, GetLSBGroupHash(w, 0));
        EXPECT_TRUE(SetCollisionGroup(w, scene.Co("/player"), dmHashString64("wall")));
        EXPECT_EQ(dmHashString64("wall"), GetCollisionGroup(w, scene.Co("/player")));
        // An object can only move to a group that already has a bit; a name without one is refused
        // instead of registered.
        EXPECT_FALSE(SetCollisionGroup(w, scene.Co("/player"), dmHashString64("nobody")));
    });
}

// 2D joints: an id in use gives 2, an unknown id 3, a joint whose other
// body is gone 4 until destroyed by id, and a locked world 5.
TEST(CollisionObject, JointResults)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsScene scene(window);
        CollisionWorld* w = scene.m_World;
        CollisionComponent *player = scene.Co("/player"), *wall = scene.Co("/wall");
        const HashValue64 id = dmHashString64("rope");
        const dmVMath::Point3 o(0, 0, 0);
        dmPhysics::ConnectJointParams params;
        params.m_Length = 3.0f;
        EXPECT_EQ(JOINT_RESULT_OK, CreateJoint(w, player, id, o, wall, o, dmPhysics::JOINT_TYPE_SPRING, params));
        // Joint ids belong to the collision object that created the joint, so the second use on
        // the player is a duplicate.
        EXPECT_EQ(JOINT_RESULT_ID_EXISTS, CreateJoint(w, player, id, o, wall, o, dmPhysics::JOINT_TYPE_SPRING, params));
        EXPECT_EQ(JOINT_RESULT_ID_NOT_FOUND, DestroyJoint(w, player, dmHashString64("other")));
        dmPhysics::JointType type;
        dmPhysics::ConnectJointParams read;
        EXPECT_EQ(JOINT_RESULT_OK, GetJointParams(w, player, id, &type, &read));
        EXPECT_EQ(3.0f, read.m_Length);
        // The step length is chosen for the force check: the fake's reaction force is the inverse
        // time step, 1 / 0.5 = 2, so the adapter must have passed on the dt of the last step.
        scene.Step(0.5f);
        dmVMath::Vector3 force;
        EXPECT_EQ(JOINT_RESULT_OK, GetJointReactionForce(w, player, id, &force));
        EXPECT_EQ(2.0f, force.getX()) << "1 / the last time step";
        // Locked directly in the fake. It is unlocked again right away, because a locked world
        // would change the results of the calls that follow.
        scene.Fake()->m_Locked = true;
        EXPECT_EQ(JOINT_RESULT_PHYSICS_LOCKED, CreateJoint(w, player, dmHashString64("b"), o, wall, o, dmPhysics::JOINT_TYPE_FIXED, params));
        scene.Fake()->m_Locked = false;

        // Delete only marks the instance and PostUpdate carries it out, so the wall's body is gone
        // only after the next line.
        dmGameObject::Delete(scene.m_Collection, scene.Instance("/wall"), false);
        dmGameObject::PostUpdate(scene.m_Collection);
        // The back end's joint went with the wall's body, but the player still keeps the entry for
        // the id. That is why the next calls say "not connected" and not "not found", until
        // DestroyJoint removes the entry.
        EXPECT_EQ(0u, scene.Fake()->m_Joints);
        EXPECT_EQ(JOINT_RESULT_NOT_CONNECTED, GetJointType(w, player, id, &type));
        EXPECT_EQ(JOINT_RESULT_NOT_CONNECTED, SetJointParams(w, player, id, params));
        EXPECT_EQ(JOINT_RESULT_OK, DestroyJoint(w, player, id));
        EXPECT_EQ(JOINT_RESULT_ID_NOT_FOUND, GetJointType(w, player, id, &type));
    });
}

// Shapes by id and size; a hull has no size in 2D and is refused, not
// asserted on. Enable and disable reach the body once it is added.
TEST(CollisionObject, ShapesAndEnableThroughTheAdapter)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsScene scene(window);
        CollisionWorld* w = scene.m_World;
        CollisionComponent* player = scene.Co("/player");
        // Starts at a value that no shape here has, so the 1 below can only have been written by
        // the call.
        uint32_t index = 9;
        ASSERT_TRUE(GetShapeIndex(w, player, dmHashString64("head"), &index));
        EXPECT_EQ(1u, index);
        EXPECT_FALSE(GetShapeIndex(w, player, dmHashString64("tail"), &index));
        ShapeInfo info;
        ASSERT_TRUE(GetShape(w, player, 0, &info));
        EXPECT_EQ(SHAPE_TYPE_BOX, info.m_Type);
        EXPECT_EQ(16.0f, info.m_Values[0]);
        // A 2D box has no depth of its own and reports 1 for the third value.
        EXPECT_EQ(1.0f, info.m_Values[2]);
        ASSERT_TRUE(GetShape(w, player, 1, &info));
        EXPECT_EQ(6.0f, info.m_Values[0]) << "the diameter";
        // The info still has the circle's type from GetShape, so only the size changes. The
        // adapter works with diameters and the fake with radii: 10 goes in and 5 is stored.
        info.m_Values[0] = 10.0f;
        EXPECT_TRUE(SetShape(w, player, 1, &info));
        EXPECT_EQ(5.0f, scene.BodyOf("/player")->m_Shapes[1]->m_Values[0]);
        EXPECT_FALSE(GetShape(w, player, 2, &info)) << "hull";
        // The type is set by hand because the GetShape call for the hull failed. Index 3 in the
        // next check is one past the player's three shapes.
        info.m_Type = SHAPE_TYPE_HULL;
        EXPECT_FALSE(SetShape(w, player, 2, &info));
        EXPECT_FALSE(GetShape(w, player, 3, &info));
        // The engine type is 1 for 2D; the 3D test expects 2.
        EXPECT_EQ(1u, GetPhysicsEngineType(w));

        dmMessage::URL url;
        dmMessage::ResetURL(&url);
        url.m_Socket = dmGameObject::GetMessageSocket(scene.m_Collection);
        url.m_Path = dmHashString64("/player");
        url.m_Fragment = dmHashString64("co");
        // Posted without a descriptor or data, as the message id says it all. It takes effect in
        // the Step below, on both the body and the adapter's own view of it.
        dmMessage::Post(&url, &url, dmHashString64("disable"), 0, 0, 0, 0, 0);
        scene.Step(1.0f / 60.0f);
        EXPECT_FALSE(scene.BodyOf("/player")->m_Enabled);
        EXPECT_FALSE(IsEnabled(w, player));
    });
}

// Resources: shape data out of range names the shape; 2D capsules are
// refused; a convex circle loads its shape.
TEST(CollisionObject, ResourceErrors)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsScene scene(window);
        void* resource = 0;
        CapturedLog log;
        // The failed loads hand out no resource, so only the circle at the end is released.
        EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, dmResource::Get(scene.m_Factory, "/physics/bad_index.collisionobjectc", &resource));
        EXPECT_EQ(1, log.Count("Index out of range to shape data for shape index 0"));
        EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, dmResource::Get(scene.m_Factory, "/physics/capsule.convexshapec", &resource));
        EXPECT_EQ(1, log.Count("Capsules are not supported in 2D."));
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/physics/circle.convexshapec", &resource));
        const dmPhysicsFake::Shape* shape = (const dmPhysicsFake::Shape*)((ConvexShapeResource*)resource)->m_Shape;
        ASSERT_NE(nullptr, shape);
        EXPECT_EQ(5.0f, shape->m_Values[0]);
        dmResource::Release(scene.m_Factory, resource);
    });
}

// The event records keep the sizes the listener and the decoders read.
TEST(CollisionObject, EventRecordSizes)
{
    // The sizes are those of the native structs described by each descriptor. Adding, removing or
    // reordering fields in a message can change them, and then this table has to be updated
    // together with the code that reads the records.
    const struct { const dmDDF::Descriptor* m_Descriptor; uint32_t m_Size; } cases[] = {
        {dmPhysicsDDF::CollisionResponse::m_DDFDescriptor, 48},   {dmPhysicsDDF::ContactPointResponse::m_DDFDescriptor, 128},
        {dmPhysicsDDF::TriggerResponse::m_DDFDescriptor, 40},     {dmPhysicsDDF::RayCastResponse::m_DDFDescriptor, 80},
        {dmPhysicsDDF::RayCastMissed::m_DDFDescriptor, 4},        {dmPhysicsDDF::VelocityResponse::m_DDFDescriptor, 32},
        {dmPhysicsDDF::CollisionEvent::m_DDFDescriptor, 64},      {dmPhysicsDDF::ContactPointEvent::m_DDFDescriptor, 208},
        {dmPhysicsDDF::TriggerEvent::m_DDFDescriptor, 40},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Size, c.m_Descriptor->m_Size) << c.m_Descriptor->m_Name;
    EXPECT_EQ(dmHashString64("collision_response"), dmPhysicsDDF::CollisionResponse::m_DDFDescriptor->m_NameHash);
}

// 3D shape sizes: spheres give their diameter, boxes their dimensions,
// capsules diameter and height. A change gives only that body its own
// shape (the other body and the resource keep theirs); a type that is
// not the resource's, a hull or an index past the shapes is refused.
TEST(CollisionObject, ShapeSizesIn3D)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsScene scene(window, "", "/physics/solids.collectionc", "/a", PHYSICS_TYPE_3D);
        CollisionWorld* w = scene.m_World;
        ASSERT_NE(nullptr, w);
        CollisionComponent *a = scene.Co("/a"), *b = scene.Co("/b");
        EXPECT_EQ(2u, GetPhysicsEngineType(w));
        // The fake stores half sizes, so the sphere of radius 1 reads as 2 and the box with a half
        // height of 2 reads as 4. The expected type is checked along with the numbers.
        const struct { uint32_t m_Index; ShapeType m_Type; float m_Values[2]; } sizes[] = {
            {0, SHAPE_TYPE_SPHERE, {2, 0}}, {1, SHAPE_TYPE_BOX, {2, 4}}, {2, SHAPE_TYPE_CAPSULE, {1, 2}},
        };
        for (const auto& c : sizes)
        {
            // Zeroed for each shape, so the second value of the sphere, which has none, compares
            // equal to 0.
            ShapeInfo info = {};
            ASSERT_TRUE(GetShape(w, a, c.m_Index, &info)) << c.m_Index;
            EXPECT_EQ(c.m_Type, info.m_Type) << c.m_Index;
            EXPECT_EQ(c.m_Values[0], info.m_Values[0]) << c.m_Index;
            EXPECT_EQ(c.m_Values[1], info.m_Values[1]) << c.m_Index;
        }
        ShapeInfo info = {};
        // Unlike in 2D, asking for a hull succeeds here and tells its type.
        ASSERT_TRUE(GetShape(w, a, 3, &info));
        EXPECT_EQ(SHAPE_TYPE_HULL, info.m_Type);
        EXPECT_FALSE(GetShape(w, a, 4, &info));

        Body *body_a = scene.BodyOf("/a"), *body_b = scene.BodyOf("/b");
        // Both bodies start out with the resource's shape objects. Taking the pointer from /b
        // before the change lets the test see afterwards that /a has moved to another one.
        dmPhysicsFake::Shape* shared_ball = body_b->m_Shapes[0];
        ShapeInfo ball = {{5, 0, 0}, SHAPE_TYPE_SPHERE};
        ASSERT_TRUE(SetShape(w, a, 0, &ball));
        EXPECT_EQ(2.5f, body_a->m_Shapes[0]->m_Values[0]);
        EXPECT_NE(shared_ball, body_a->m_Shapes[0]);
        EXPECT_EQ(1.0f, shared_ball->m_Values[0]) << "the other body keeps the shared shape";
        // The body is refreshed once after the swap, as its shape list now points to a new object.
        EXPECT_EQ(1u, body_a->m_Refreshes);
        ball.m_Values[0] = 6.0f;
        ASSERT_TRUE(SetShape(w, a, 0, &ball)) << "an owned shape is changed in place";
        EXPECT_EQ(3.0f, body_a->m_Shapes[0]->m_Values[0]);
        // Still one owned shape after two changes: the second call found that the body already had
        // its own sphere and did not make another.
        EXPECT_EQ(1u, body_a->m_Owned.size());

        for (float side : {4.0f, 8.0f}) // the second replaces the first replacement
        {
            ShapeInfo crate = {{side, side, side}, SHAPE_TYPE_BOX};
            ASSERT_TRUE(SetShape(w, a, 1, &crate));
            ASSERT_TRUE(GetShape(w, a, 1, &info));
            EXPECT_EQ(side, info.m_Values[2]);
        }
        ShapeInfo pill = {{3, 5, 0}, SHAPE_TYPE_CAPSULE};
        ASSERT_TRUE(SetShape(w, a, 2, &pill));
        ASSERT_TRUE(GetShape(w, a, 2, &info));
        EXPECT_EQ(3.0f, info.m_Values[0]);
        EXPECT_EQ(5.0f, info.m_Values[1]);
        ASSERT_TRUE(GetShape(w, b, 1, &info));
        EXPECT_EQ(4.0f, info.m_Values[1]) << "/b keeps the resource's box";
        // The fake's value is half the height, so 2 here matches the 4 read through /b.
        EXPECT_EQ(2.0f, ((dmPhysicsFake::Shape*)a->m_Resource->m_Shapes[1])->m_Values[1]) << "the resource keeps its box";

        // Each refusal has its own cause: a type other than that of the shape, a hull that cannot
        // be resized, and an index past the four shapes.
        ShapeInfo wrong = {{1, 1, 1}, SHAPE_TYPE_BOX};
        EXPECT_FALSE(SetShape(w, a, 0, &wrong)) << "a box for the sphere";
        ShapeInfo hull = {{1, 1, 1}, SHAPE_TYPE_HULL};
        EXPECT_FALSE(SetShape(w, a, 3, &hull));
        EXPECT_FALSE(SetShape(w, a, 4, &wrong));

        // A reload gives /a a new body from the resource: the changed shapes
        // went with the old body.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, "/physics/solid.collisionobjectc", 0));
        // The component stays the same across the reload but its body does not, so body_a has to
        // be read again before use.
        body_a = scene.BodyOf("/a");
        ASSERT_TRUE(GetShape(w, a, 1, &info));
        EXPECT_EQ(4.0f, info.m_Values[1]);
        ASSERT_TRUE(GetShape(w, a, 0, &info));
        EXPECT_EQ(2.0f, info.m_Values[0]);
        EXPECT_TRUE(body_a->m_Owned.empty());

        // No flips, mass update or joints in 3D.
        SetCollisionFlipH(w, a, true);
        // The fake counts the flips it is asked for; zero means the call never reached the back
        // end.
        EXPECT_EQ(0u, body_a->m_FlipsH);
        EXPECT_EQ(JOINT_RESULT_NOT_SUPPORTED,
                  CreateJoint(w, a, 1, dmVMath::Point3(0, 0, 0), b, dmVMath::Point3(0, 0, 0), dmPhysics::JOINT_TYPE_FIXED,
                              dmPhysics::ConnectJointParams()));
    });
}

namespace
{
    // The group goes in the upper 16 bits and the mask in the lower, so Filter(2, 1) is 131073.
    // The cast comes before the shift because a uint16_t is promoted to int, and shifting bit 15
    // up by 16 would overflow that.
    uint32_t Filter(uint16_t group, uint16_t mask) { return (uint32_t)group << 16 | mask; }
}

// A collision object shaped by a tile map: one grid shape per layer over
// the map's area; each cell with a hull shows it with the cell's flips,
// filtered by the tile's group; cells without a hull or beyond the tile
// source stay empty, hidden layers are disabled.
TEST(CollisionObject, TileMapCellsBecomeGridHulls)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsScene scene(window, "", "/physics/level.collectionc", "/level");
        CollisionWorld* w = scene.m_World;
        ASSERT_NE(nullptr, w);
        const CollisionObjectResource* resource = scene.Co("/level")->m_Resource;
        ASSERT_TRUE(resource->m_TileGrid);
        const TileGridResource* grid = resource->m_TileGridResource;
        // Two layers give two grid shapes. The collision object has no others, so its shape count
        // below matches.
        ASSERT_EQ(2u, grid->m_GridShapeCount);
        EXPECT_EQ(2u, resource->m_ShapeCount);
        const dmPhysicsFake::Shape* layer0 = (const dmPhysicsFake::Shape*)grid->m_GridShapes[0];
        EXPECT_EQ(dmPhysicsFake::SHAPE_GRID, layer0->m_Kind);
        EXPECT_EQ(2u, layer0->m_Rows);
        EXPECT_EQ(4u, layer0->m_Columns);
        // With cells of 32, columns -1 to 2 cover x from -32 to 96, centred on 32, and rows 2 to 3
        // cover y from 64 to 128, centred on 96. The area does not start at the origin, so an
        // ignored offset would show.
        EXPECT_EQ(32.0f, layer0->m_Values[0]);
        EXPECT_EQ(32.0f, layer0->m_Position.getX()) << "the centre of x -1 to 2";
        EXPECT_EQ(96.0f, layer0->m_Position.getY()) << "the centre of y 2 to 3";
        const dmPhysicsFake::HullSet* hulls = layer0->m_HullSet;
        ASSERT_EQ(3u, hulls->m_Hulls.size());
        // Eight floats are four x, y pairs: the corners of a unit square around the origin, not
        // yet scaled to the cell size.
        EXPECT_EQ((std::vector<float>{-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f}), hulls->m_Points);

        Body* body = scene.BodyOf("/level");
        ASSERT_EQ(2u, body->m_Shapes.size());
        EXPECT_EQ(1u, body->m_GridClears);
        // Read-only lookups, so a non-zero bit proves that the load itself registered the tile
        // groups. Looking them up with registration allowed would hide a missing one.
        const uint16_t ground = GetGroupBitIndex(w, dmHashString64("ground"), true);
        const uint16_t water = GetGroupBitIndex(w, dmHashString64("water"), true);
        const uint16_t mask = GetGroupBitIndex(w, dmHashString64("player"), true);
        ASSERT_NE(0, ground);
        ASSERT_NE(0, water);
        // Cells are stored row by row, as row * 4 + column counted from the corner of the area.
        // Index 0 is map cell (-1, 2) and index 7, row 1 and column 3, is (2, 3).
        const dmPhysicsFake::GridLayer& cells = body->m_Grid[0];
        EXPECT_EQ((std::vector<uint32_t>{0, dmPhysicsFake::NO_HULL, dmPhysicsFake::NO_HULL, dmPhysicsFake::NO_HULL,
                                         dmPhysicsFake::NO_HULL, dmPhysicsFake::NO_HULL, dmPhysicsFake::NO_HULL, 1}),
                  cells.m_Hulls);
        EXPECT_EQ(1, cells.m_Flags[0].m_FlipHorizontal);
        EXPECT_EQ(1, cells.m_Flags[7].m_Rotate90);
        EXPECT_EQ(0, cells.m_Flags[7].m_FlipHorizontal);
        // The two cells of one layer differ in their group because it comes from the tile, while
        // the mask is the same for both.
        EXPECT_EQ(Filter(ground, mask), cells.m_Filters[0]);
        EXPECT_EQ(Filter(water, mask), cells.m_Filters[7]);
        EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 1}), cells.m_CellShapes);
        EXPECT_EQ(1u, cells.m_Enabled);
        EXPECT_EQ(0u, body->m_Grid[1].m_Enabled) << "the hidden layer";
        EXPECT_EQ(0u, body->m_Grid[1].m_Hulls[5]) << "hidden cells still get their hull";
    });
}

// set_grid_shape_hull changes one cell (hull -1 clears it and its
// filter) after checking the cell, the hull and the shape;
// enable_grid_shape_layer switches a layer; both are refused for objects
// without a tile map.
TEST(CollisionObject, GridShapeMessages)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsScene scene(window, "", "/physics/level.collectionc", "/level");
        CollisionWorld* w = scene.m_World;
        Body* body = scene.BodyOf("/level");
        const uint16_t water = GetGroupBitIndex(w, dmHashString64("water"), true);
        const uint16_t mask = GetGroupBitIndex(w, dmHashString64("player"), true);
        const uint32_t NONE = dmPhysicsFake::NO_HULL;
        // A null error marks a message that must be accepted; its effect is checked after the
        // loop. The map has 2 rows, 4 columns and 3 hulls, so row 2, column 4 and hull 3 are each
        // the first value past the end. Shape 5 comes with a valid cell and hull, so only the
        // shape can be the reason for its refusal.
        const struct
        {
            const char*                    m_Id;
            dmPhysicsDDF::SetGridShapeHull m_Message; // shape, row, column, hull, flip h, flip v, rotate90
            const char*                    m_Error;
        } cases[] = {
            {"/level", {0, 1, 0, 1, 0, 1, 0}, 0},
            {"/level", {0, 0, 0, NONE, 0, 0, 0}, 0},
            {"/level", {0, 2, 0, 1, 0, 0, 0}, "SetGridShapeHull: <row,column> out of bounds"},
            {"/level", {0, 0, 4, 1, 0, 0, 0}, "SetGridShapeHull: <row,column> out of bounds"},
            {"/level", {0, 0, 0, 3, 0, 0, 0}, "SetGridShapHull: specified hull index is out of bounds."},
            {"/level", {5, 0, 0, 1, 0, 0, 0}, "SetGridShapeHull: unable to set hull 1 for shape 5"},
            {"/player", {0, 0, 0, 1, 0, 0, 0}, "Hulls can only be set for collision objects with tile grids as shape."},
        };
        for (const auto& c : cases)
        {
            // A new log for each case, so a text that two cases share is counted separately.
            CapturedLog log;
            scene.PostToCo(c.m_Id, dmPhysicsDDF::SetGridShapeHull::m_DDFDescriptor, &c.m_Message, sizeof(c.m_Message));
            scene.Step(1.0f / 60.0f);
            if (c.m_Error)
                EXPECT_EQ(1, log.Count(c.m_Error)) << c.m_Error;
        }
        const dmPhysicsFake::GridLayer& cells = body->m_Grid[0];
        // The first message named row 1 and column 0, which is cell 1 * 4 + 0 = 4. Its filter
        // follows from the hull's group, since the message itself carries none.
        EXPECT_EQ(1u, cells.m_Hulls[4]);
        EXPECT_EQ(1, cells.m_Flags[4].m_FlipVertical);
        EXPECT_EQ(Filter(water, mask), cells.m_Filters[4]);
        EXPECT_EQ(NONE, cells.m_Hulls[0]);
        EXPECT_EQ(0u, cells.m_Filters[0]);
        EXPECT_EQ(1u, cells.m_Hulls[7]) << "refused messages change nothing";

        const dmPhysicsDDF::EnableGridShapeLayer show = {1, 1};
        scene.PostToCo("/level", dmPhysicsDDF::EnableGridShapeLayer::m_DDFDescriptor, &show, sizeof(show));
        // Opened before the step in which both posted messages are handled. The count of 1 below
        // therefore belongs to the player's refusal, and the level's message logged no such text.
        CapturedLog log;
        scene.PostToCo("/player", dmPhysicsDDF::EnableGridShapeLayer::m_DDFDescriptor, &show, sizeof(show));
        scene.Step(1.0f / 60.0f);
        EXPECT_EQ(1u, body->m_Grid[1].m_Enabled);
        EXPECT_EQ(1, log.Count("Layer visibility can only be set on tile grids"));
    });
}

// tilemap.set_tile and set_visible on the map a collision object is built
// on reach the body's grid: the new cell gets its hull and flips, an
// emptied cell loses its hull, layers follow the visibility.
TEST(CollisionObject, TileMapChangesReachTheGrid)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PhysicsScene scene(window, "", "/physics/mapped.collectionc", "/level");
        lua_State* L = dmScript::GetLuaState(scene.m_Script);
        // Adds the tilemap functions to the scene's Lua state. The load does not do this, so it
        // has to come before the script below runs.
        ScriptLibContext libs = {};
        libs.m_LuaState = L;
        ScriptTileMapRegister(libs);
        Body* body = scene.BodyOf("/level");
        const uint32_t NONE = dmPhysicsFake::NO_HULL;
        // Fixes the starting point, an empty cell 6 and a hidden second layer, so that the checks
        // at the end prove a change.
        ASSERT_EQ(NONE, body->m_Grid[0].m_Hulls[6]);
        ASSERT_EQ(0u, body->m_Grid[1].m_Enabled);

        // Script coordinates are the map's plus one: cell (1, 3) is row 1,
        // column 2; (-1, 2) is the first cell.
        lua_pushstring(L, R"(
            tilemap.set_tile("#tilemap", "ground", 2, 4, 2, tilemap.V_FLIP)
            tilemap.set_tile("#tilemap", "ground", 0, 3, 0)
            tilemap.set_visible("#tilemap", "deco", true)
            tilemap.set_visible("#tilemap", "ground", false)
        )");
        // The code is left in a global for the script of /level, as "#tilemap" is resolved
        // relative to the script that runs it. Cell (1, 3) lies at column 2 and row 1 of the area,
        // index 1 * 4 + 2 = 6. Script tiles count from 1, so tile 2 is the second tile, with hull
        // 1, and tile 0 empties the cell.
        lua_setglobal(L, "test_code");
        dmMessage::URL runner;
        dmMessage::ResetURL(&runner);
        runner.m_Socket = dmGameObject::GetMessageSocket(scene.m_Collection);
        runner.m_Path = dmHashString64("/level");
        runner.m_Fragment = dmHashString64("script");
        ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(&runner, &runner, dmHashString64("run"), 0, 0, 0, 0, 0, 0));
        scene.Step(1.0f / 60.0f);
        scene.Step(1.0f / 60.0f);
        lua_getglobal(L, "test_error");
        // Checked before the grid so that a failing script call is reported with its own text. If
        // the global was never set, lua_tostring gives null, which EXPECT_STREQ counts as a
        // difference.
        EXPECT_STREQ("", lua_tostring(L, -1));
        lua_pop(L, 1);

        ASSERT_EQ(body, scene.BodyOf("/level")) << "the cells change on the body, it is not rebuilt";
        const dmPhysicsFake::GridLayer& cells = body->m_Grid[0];
        EXPECT_EQ(1u, cells.m_Hulls[6]);
        EXPECT_EQ(1, cells.m_Flags[6].m_FlipVertical);
        EXPECT_EQ(0, cells.m_Flags[6].m_FlipHorizontal);
        // The new cell takes the group of the tile placed there, and the filter is set together
        // with the hull. Emptying a cell resets both.
        const uint16_t water = GetGroupBitIndex(scene.m_World, dmHashString64("water"), true);
        const uint16_t mask = GetGroupBitIndex(scene.m_World, dmHashString64("player"), true);
        EXPECT_EQ(Filter(water, mask), cells.m_Filters[6]);
        EXPECT_EQ(NONE, cells.m_Hulls[0]);
        EXPECT_EQ(0u, cells.m_Filters[0]);
        EXPECT_EQ(1u, cells.m_Hulls[7]) << "other cells keep theirs";
        EXPECT_EQ(0u, cells.m_Enabled);
        EXPECT_EQ(1u, body->m_Grid[1].m_Enabled);
    });
}

// In debug mode a reloaded tile map rebuilds the bodies of its collision
// objects at the next step, from the new layers and cells.
TEST(CollisionObject, ReloadedTileMapRebuildsTheBody)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // Debug mode is global to the process, so the old value is kept and put back for the tests
        // that follow. The inner block makes sure the scene is gone before that happens.
        const bool debug = dLib::IsDebugMode();
        dLib::SetDebugMode(true);
        {
            PhysicsScene scene(window, "", "/physics/level.collectionc", "/level");
            // One layer with one water cell at (0, 0).
            dmGameSystemDDF::TileCell cell = {};
            cell.m_X = 0;
            cell.m_Y = 0;
            cell.m_Tile = 1;
            cell.m_VFlip = 1;
            dmGameSystemDDF::TileLayer layer = {};
            layer.m_Id = "only";
            layer.m_IsVisible = 1;
            // Repeated fields hold just a pointer and a count, so cell and layer must stay alive
            // until the message has been serialized.
            layer.m_Cell.m_Data = &cell;
            layer.m_Cell.m_ArrayCount = 1;
            dmGameSystemDDF::TileGrid map = {};
            map.m_TileSet = "/physics/hulls.texturesetc";
            map.m_Material = "/builtins/materials/sprite.materialc";
            map.m_Layers.m_Data = &layer;
            map.m_Layers.m_ArrayCount = 1;
            dmArray<uint8_t> bytes;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&map, dmGameSystemDDF::TileGrid::m_DDFDescriptor, bytes));
            // Replaces the content of the loaded tile map under its path, which marks it as
            // changed. The body is still the old one until the step below.
            ASSERT_EQ(dmResource::RESULT_OK,
                      dmResource::SetResource(scene.m_Factory, dmHashString64("/physics/level.tilemapc"), bytes.Begin(), bytes.Size()));
            scene.Step(1.0f / 60.0f);
            // Fetched after the step, since the rebuild gives the object a new body.
            Body* body = scene.BodyOf("/level");
            ASSERT_EQ(1u, body->m_Shapes.size());
            const dmPhysicsFake::Shape* shape = body->m_Shapes[0];
            // The area shrinks to the only cell, one row by one column, where the old map had 2 by
            // 4.
            EXPECT_EQ(1u, shape->m_Rows * shape->m_Columns);
            EXPECT_EQ(std::vector<uint32_t>{1}, body->m_Grid[0].m_Hulls);
            EXPECT_EQ(1, body->m_Grid[0].m_Flags[0].m_FlipVertical);
            EXPECT_TRUE(body->m_Enabled);
            // The mark is cleared once the body has been rebuilt, so later steps do not rebuild it
            // again. The resource's shape count follows the new map from two layers to one.
            EXPECT_EQ(0u, scene.Co("/level")->m_Resource->m_TileGridResource->m_Dirty);
            EXPECT_EQ(1u, scene.Co("/level")->m_Resource->m_ShapeCount);
        }
        dLib::SetDebugMode(debug);
    });
}
