// 1,000 contact pairs per step between two scripted collision objects over
// the scripted physics back end: delivered as contact_point_response
// messages to both scripts, against one batched listener call per step.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "bench_files.h"
#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_ddf.h"
#include "gameobject/gameobject_res.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/components/comp_collision_object.h"
#include "gamesys/gamesys.h"
#include "gamesys/physics_ddf.h"
#include "gamesys/resources/res_collision_object.h"
#include "physics_fake.h"
#include "script/lua_ddf.h"
#include "script/script.h"
#include "temp_path.h"

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

using namespace dmGameObject;

namespace
{
    // Contacts queued per step. The collision and contact point limits of the physics context are
    // derived from it, so that a whole step fits.
    const uint32_t PAIRS = 1000;

    // Both modes run this script and add to the global received. With batched set, init hands over
    // a listener that adds the number of events in its table; otherwise each message adds one.
    const char SCRIPT[] =
        "function init(self) if batched then capture_listener(function(self, events) received = received + #events end) end end "
        "function on_message(self, id, message) received = received + 1 end";

    // Passes the callback from the Lua function below to the scene that is being built. It is
    // global because a plain lua_CFunction has no access to the scene.
    dmScript::LuaCallbackInfo* g_Listener = 0;

    // Wraps the function at stack index 1 in a callback that C++ can still call after the script's
    // init has returned.
    int CaptureListener(lua_State* L)
    {
        g_Listener = dmScript::CreateCallback(L, 1);
        return 0;
    }

    // Writes the compiled resources that the factory loads later: the script, the collision
    // object, and a prototype that refers to both by their path below the folder.
    void WriteFiles(const std::string& folder)
    {
        dmLuaDDF::LuaModule module;
        // Zeroing leaves every field that is not set below as a null pointer or a zero count. The
        // other descriptions here are prepared in the same way.
        memset((void*)&module, 0, sizeof(module));
        module.m_Source.m_Script.m_Data = (uint8_t*)SCRIPT;
        module.m_Source.m_Script.m_Count = (uint32_t)strlen(SCRIPT);
        module.m_Source.m_Filename = "/body.script";
        WriteBenchMessage(folder + "/body.scriptc", &module, dmLuaDDF::LuaModule::m_DDFDescriptor);

        dmPhysicsDDF::CollisionShape::Shape box;
        memset((void*)&box, 0, sizeof(box));
        box.m_ShapeType = dmPhysicsDDF::CollisionShape::TYPE_BOX;
        // With x, y and z zeroed, w = 1 makes the identity rotation; a quaternion of four zeros
        // would not be a rotation.
        box.m_Rotation.m_W = 1.0f;
        // The box takes three values from the shared data array, so this count must agree with the
        // length of half and with m_Data.m_ArrayCount.
        box.m_Count = 3;
        float half[] = {1, 1, 1};
        dmPhysicsDDF::CollisionObjectDesc body;
        memset((void*)&body, 0, sizeof(body));
        body.m_CollisionShape = "";
        body.m_Type = dmPhysicsDDF::COLLISION_OBJECT_TYPE_DYNAMIC;
        body.m_Mass = 1.0f;
        body.m_Group = "body";
        // Group and mask both name "body", so two objects made from this one description accept
        // each other.
        const char* mask[] = {"body"};
        body.m_Mask.m_Data = mask;
        body.m_Mask.m_ArrayCount = 1;
        // The description only points to box, half and mask. They are locals, so the message has
        // to be written before this function returns.
        body.m_EmbeddedCollisionShape.m_Shapes.m_Data = &box;
        body.m_EmbeddedCollisionShape.m_Shapes.m_ArrayCount = 1;
        body.m_EmbeddedCollisionShape.m_Data.m_Data = half;
        body.m_EmbeddedCollisionShape.m_Data.m_ArrayCount = 3;
        body.m_EventCollision = body.m_EventContact = body.m_EventTrigger = true;
        WriteBenchMessage(folder + "/body.collisionobjectc", &body, dmPhysicsDDF::CollisionObjectDesc::m_DDFDescriptor);

        WriteBenchPrototype(folder + "/body.goc", {{"co", "/body.collisionobjectc"}, {"script", "/body.scriptc"}});
    }

    // Two bodies "a" and "b" in one collection over the scripted back end.
    struct ContactScene
    {
        explicit ContactScene(bool batched)
        {
            // These registrations take no scene and apply to the process, while a scene is built
            // for every benchmark run, so they are done only the first time.
            static bool once = false;
            if (!once)
            {
                once = true;
                dmDDF::RegisterAllTypes();
                ResourceTypeGameObject();
                ResourceTypeScript();
                ResourceTypeLua();
            }
            m_Folder = MakeTempFolder("bench_physics_events");
            WriteFiles(m_Folder);

            m_Physics.m_PhysicsType = dmGameSystem::PHYSICS_TYPE_2D;
            m_Physics.m_Context = dmPhysics::NewContext2D(dmPhysics::NewContextParams());
            m_Physics.m_MaxCollisionCount = PAIRS;
            m_Physics.m_MaxContactPointCount = PAIRS + 1;
            m_Physics.m_MaxCollisionObjectCount = 16;

            dmResource::NewFactoryParams factory_params;
            dmResource::SetDefaultNewFactoryParams(&factory_params);
            m_Factory = dmResource::NewFactory(&factory_params, ("file:" + m_Folder).c_str());
            dmScript::ContextParams script_params;
            script_params.m_ResourceFactory = m_Factory;
            m_Script = dmScript::NewContext(script_params);
            dmScript::Initialize(m_Script);
            lua_State* L = dmScript::GetLuaState(m_Script);
            // The globals and capture_listener must exist before Init, because the script's init
            // reads batched and may call the function.
            lua_pushboolean(L, batched);
            lua_setglobal(L, "batched");
            lua_pushnumber(L, 0);
            lua_setglobal(L, "received");
            lua_register(L, "capture_listener", CaptureListener);
            m_Register = NewRegister();
            Initialize(m_Register, m_Script);
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);
            // Maps the hash of a file extension to the context of its resource type. The luac
            // entry is the address of the member array, the other two are the handles themselves.
            dmHashTable64<void*> contexts;
            contexts.SetCapacity(3, 4);
            contexts.Put(dmHashString64("goc"), m_Register);
            contexts.Put(dmHashString64("scriptc"), m_Script);
            contexts.Put(dmHashString64("luac"), &m_ScriptContexts);
            dmResource::RegisterTypes(m_Factory, &contexts);
            dmResource::RegisterType(m_Factory, "collisionobjectc", &m_Physics, 0, dmGameSystem::ResCollisionObjectCreate, 0,
                                     dmGameSystem::ResCollisionObjectDestroy, dmGameSystem::ResCollisionObjectRecreate);

            // Component types are tied to resource types by the id looked up from the extension,
            // so this has to come after the resource types are registered.
            ComponentType script;
            script.m_Name = "scriptc";
            dmResource::GetTypeFromExtension(m_Factory, "scriptc", &script.m_ResourceType);
            SetupScriptComponentType(&script, m_Script);
            RegisterComponentType(m_Register, script);
            ComponentType co;
            co.m_Name = "collisionobjectc";
            co.m_NameHash = dmHashString64("collisionobjectc");
            co.m_Context = &m_Physics;
            dmResource::GetTypeFromExtension(m_Factory, "collisionobjectc", &co.m_ResourceType);
            dmGameSystem::FillCollisionObjectComponentType(&co);
            co.m_InstanceHasUserData = 1;
            co.m_ReadsTransforms = 1;
            co.m_UpdateOrderPrio = 400;
            RegisterComponentType(m_Register, co);
            // Sorts by update priority, so it runs after both types have been added and before a
            // collection is created from the register.
            SortComponentTypes(m_Register);

            m_Collection = NewCollection("bench", m_Factory, m_Register, 16, 0);
            const char* names[] = {"a", "b"};
            for (int i = 0; i < 2; ++i)
            {
                // A failed creation is only skipped here; RunContacts notices it because the world
                // then doesn't hold two bodies.
                m_Instances[i] = New(m_Collection, "/body.goc");
                if (m_Instances[i])
                    SetIdentifier(m_Collection, m_Instances[i], dmHashString64(names[i]));
            }
            Init(m_Collection);
            m_World = dmPhysicsFake::LastWorld();
            uint32_t index = 0;
            // Valid only after Init, which runs the script that sets g_Listener. FindComponentType
            // fills in the index that GetWorld needs, and m_Listening records that the listener
            // was attached.
            if (batched && g_Listener && FindComponentType(m_Register, co.m_ResourceType, &index))
            {
                dmGameSystem::CollisionWorld* world = (dmGameSystem::CollisionWorld*)GetWorld(m_Collection, index);
                if (world)
                    dmGameSystem::SetCollisionWorldCallback(world, g_Listener, true);
                m_Listening = world != 0;
            }
        }

        ~ContactScene()
        {
            // The callback belongs to the Lua state, so it goes before the script context.
            // Clearing the pointer keeps the next scene, which may not set a listener, from
            // destroying it again.
            if (g_Listener)
                dmScript::DestroyCallback(g_Listener);
            g_Listener = 0;
            DeleteRegister(m_Register);
            dmScript::Finalize(m_Script);
            dmScript::DeleteContext(m_Script);
            dmResource::DeleteFactory(m_Factory);
            dmPhysics::DeleteContext2D(m_Physics.m_Context);
            // rmdir removes only an empty folder, so a file added to WriteFiles must be added to
            // this list too.
            for (const char* f : {"/body.scriptc", "/body.goc", "/body.collisionobjectc"})
                unlink((m_Folder + f).c_str());
            rmdir(m_Folder.c_str());
        }

        double Received()
        {
            lua_State* L = dmScript::GetLuaState(m_Script);
            lua_getglobal(L, "received");
            const double n = lua_tonumber(L, -1);
            lua_pop(L, 1);
            return n;
        }

        std::string                  m_Folder;
        dmGameSystem::PhysicsContext m_Physics = {};
        HResourceFactory             m_Factory = 0;
        dmScript::HContext           m_Script = 0;
        // The luac resource type holds the address of this array, so it must live as long as the
        // factory.
        dmArray<dmScript::HContext>  m_ScriptContexts;
        HRegister                    m_Register = 0;
        HCollection                  m_Collection = 0;
        HInstance                    m_Instances[2] = {};
        dmPhysicsFake::World*        m_World = 0;
        bool                         m_Listening = false;
    };

    // Queues the contacts, steps the collection and checks at the end that every event reached
    // Lua, so that a mode that drops events can't pass as fast.
    void RunContacts(benchmark::State& state, bool batched)
    {
        ContactScene scene(batched);
        if (!scene.m_World || scene.m_World->m_Bodies.size() != 2 || (batched && !scene.m_Listening))
        {
            state.SkipWithError("could not create the bodies");
            return;
        }
        dmPhysicsFake::Body* a = scene.m_World->m_Bodies[0];
        dmPhysicsFake::Body* b = scene.m_World->m_Bodies[1];
        UpdateContext context;
        context.m_DT = 1.0f / 60.0f;
        for (auto _ : state)
        {
            // Queueing is inside the timed loop, and its cost is the same in both modes.
            for (uint32_t i = 0; i < PAIRS; ++i)
                dmPhysicsFake::QueueContact(scene.m_World, a, b, dmVMath::Point3(0, 0, 0), dmVMath::Vector3(0, 1, 0), 0.0f);
            Update(scene.m_Collection, &context);
            PostUpdate(scene.m_Collection);
        }
        // As messages, each contact reaches both bodies: 1,000 pairs give 2,000 per step. The
        // listener gets one event per pair, so 1,000. After 500 iterations the totals must be
        // 1,000,000 and 500,000; doubles hold such whole numbers exactly.
        const double per_step = batched ? PAIRS : 2.0 * PAIRS;
        if (scene.Received() != per_step * (double)state.iterations())
            state.SkipWithError("the scripts did not receive every event");
        state.SetItemsProcessed(state.iterations() * PAIRS);
        // A rate is count divided by time, and the invert flag turns it into time per pair: a step
        // of 200 microseconds with 1,000 pairs gives 200 nanoseconds.
        state.counters["ns_per_pair"] = benchmark::Counter((double)state.iterations() * PAIRS,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void BM_ContactsAsMessages(benchmark::State& state) { RunContacts(state, false); }
    void BM_ContactsAsOneListenerCall(benchmark::State& state) { RunContacts(state, true); }
}

BENCHMARK(BM_ContactsAsMessages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContactsAsOneListenerCall)->Unit(benchmark::kMicrosecond);
