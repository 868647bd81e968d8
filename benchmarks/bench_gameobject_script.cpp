// N scripted game objects stepped through the collection's update: movers,
// whose update reads and writes their position (against the same Lua
// function called N times in a bare loop), and bunnies, which keep their
// motion in fields of self and set a new position vector every frame.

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
#include "script/lua_ddf.h"
#include "script/script.h"
#include "temp_path.h"

using namespace dmGameObject;

namespace
{
    // Used both in MOVER and in BM_BareLuaLoop, so the two benchmarks run the same Lua text and
    // differ in how it is called and in what "go" refers to.
    const char UPDATE[] = "go.set_position(go.get_position() + vmath.vector3(dt, 0, 0))";
    const std::string MOVER = std::string("function update(self, dt) ") + UPDATE + " end";
    // Motion is per frame and ignores dt. The first update takes x, y from 450, 300 to 452.5,
    // 298.5 and vy from -1.5 to -1, then sets the position to (465.5, 323, 0). Lua evaluates the
    // whole right side of an assignment first, so x and y use the old velocity. Below the floor at
    // 603 the speed is reversed and cut to 85 percent.
    const std::string BUNNY =
        "function init(self) self.x, self.y, self.vx, self.vy = 450, 300, 2.5, -1.5 end "
        "function update(self, dt) "
        "local x, y, vx, vy = self.x + self.vx, self.y + self.vy, self.vx, self.vy + 0.5 "
        "if x < 0 or x > 934 then vx = -vx end "
        "if y > 603 then vy = -0.85 * vy; y = 603 elseif y < 0 then vy = 0; y = 0 end "
        "self.x, self.y, self.vx, self.vy = x, y, vx, vy "
        "go.set_position(vmath.vector3(x + 13, 640 - y - 18.5, 0)) end";

    // A factory over a temporary folder holding "/mover.scriptc" and
    // "/mover.goc", a script context and a register with the script type.
    struct ScriptedScene
    {
        // Builds in order of dependency: files, factory, script context, register, resource types,
        // component type, collection. Each step uses handles from the ones before it.
        ScriptedScene(uint32_t count, const std::string& source)
        {
            // Type registration is global to the process, but a scene is built for every benchmark
            // run.
            static bool once = false;
            if (!once)
            {
                once = true;
                dmDDF::RegisterAllTypes();
                ResourceTypeGameObject();
                ResourceTypeScript();
                ResourceTypeLua();
            }
            m_Folder = MakeTempFolder("bench_gameobject_script");

            dmLuaDDF::LuaModule module;
            // Leaves every field that is not set below empty, so the serializer does not read
            // stray pointers.
            memset((void*)&module, 0, sizeof(module));
            // Points into the caller's string without copying it. That is enough, as the module is
            // written to disk within this constructor.
            module.m_Source.m_Script.m_Data = (uint8_t*)source.data();
            module.m_Source.m_Script.m_Count = (uint32_t)source.size();
            module.m_Source.m_Filename = "/mover.script";
            WriteBenchMessage(m_Folder + "/mover.scriptc", &module, dmLuaDDF::LuaModule::m_DDFDescriptor);
            WriteBenchPrototype(m_Folder + "/mover.goc", {{"script", "/mover.scriptc"}});

            dmResource::NewFactoryParams factory_params;
            dmResource::SetDefaultNewFactoryParams(&factory_params);
            m_Factory = dmResource::NewFactory(&factory_params, ("file:" + m_Folder).c_str());
            dmScript::ContextParams script_params;
            script_params.m_ResourceFactory = m_Factory;
            m_Script = dmScript::NewContext(script_params);
            dmScript::Initialize(m_Script);
            m_Register = NewRegister();
            Initialize(m_Register, m_Script);
            // "luac" takes a pointer to an array of contexts, where "scriptc" takes the context
            // itself. The array is a member so that the pointer stays valid after the constructor
            // returns.
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_Script);
            dmHashTable64<void*> contexts;
            contexts.SetCapacity(3, 4);
            contexts.Put(dmHashString64("goc"), m_Register);
            contexts.Put(dmHashString64("scriptc"), m_Script);
            contexts.Put(dmHashString64("luac"), &m_ScriptContexts);
            dmResource::RegisterTypes(m_Factory, &contexts);

            ComponentType script;
            script.m_Name = "scriptc";
            // Works only after RegisterTypes, which makes the "scriptc" extension known to the
            // factory.
            dmResource::GetTypeFromExtension(m_Factory, "scriptc", &script.m_ResourceType);
            SetupScriptComponentType(&script, m_Script);
            RegisterComponentType(m_Register, script);
            SortComponentTypes(m_Register);

            // Allows as many script components as there are instances, since each instance has
            // one. Both limit and desc are locals and need to live until NewCollection returns.
            dmGameObjectDDF::ComponenTypeDesc limit = {dmHashString64("scriptc"), count};
            dmGameObjectDDF::CollectionDesc desc;
            memset((void*)&desc, 0, sizeof(desc));
            desc.m_Name = "bench";
            desc.m_ComponentTypes.m_Data = &limit;
            desc.m_ComponentTypes.m_ArrayCount = 1;
            m_Collection = NewCollection("bench", m_Factory, m_Register, count, &desc);
            // Adds 1 for a created instance and 0 for a null one. The loop goes on after a
            // failure, and the benchmark compares the total with count.
            for (uint32_t i = 0; i < count; ++i)
                m_Created += New(m_Collection, "/mover.goc") != 0;
            Init(m_Collection);
        }

        // Takes things down in reverse: the script context was given the factory and the register
        // was initialized with the script context, so the factory goes last. The constructor has
        // no early return, hence no null checks.
        ~ScriptedScene()
        {
            DeleteRegister(m_Register);
            dmScript::Finalize(m_Script);
            dmScript::DeleteContext(m_Script);
            dmResource::DeleteFactory(m_Factory);
            unlink((m_Folder + "/mover.scriptc").c_str());
            unlink((m_Folder + "/mover.goc").c_str());
            rmdir(m_Folder.c_str());
        }

        std::string                 m_Folder;
        HResourceFactory            m_Factory = 0;
        dmScript::HContext          m_Script = 0;
        dmArray<dmScript::HContext> m_ScriptContexts;
        HRegister                   m_Register = 0;
        HCollection                 m_Collection = 0;
        uint32_t                    m_Created = 0;
    };

    // The source decides which script all objects run; each object has its own self, so the
    // bunnies move independently.
    void BM_ScriptedObjectsUpdate(benchmark::State& state, const std::string& source)
    {
        const uint32_t count = (uint32_t)state.range(0);
        ScriptedScene scene(count, source);
        if (scene.m_Created != count)
        {
            state.SkipWithError("could not create the game objects");
            return;
        }
        UpdateContext context;
        context.m_DT = 1.0f / 60.0f;
        for (auto _ : state)
        {
            Update(scene.m_Collection, &context);
            PostUpdate(scene.m_Collection);
        }
        state.SetItemsProcessed(state.iterations() * count);
        // The inverted rate is time per object: 1000 objects over 500 iterations in 0.05 s make
        // 500,000 updates, or 100 ns each.
        state.counters["ns_per_object"] = benchmark::Counter((double)state.iterations() * count,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    // The same body in one state, called N times from C, with stand-ins
    // that do what go.get_position and go.set_position do: a new vector for
    // every read, the written vector kept as the position.
    void BM_BareLuaLoop(benchmark::State& state)
    {
        const uint32_t count = (uint32_t)state.range(0);
        dmScript::HContext script = dmScript::NewContext(dmScript::ContextParams());
        dmScript::Initialize(script);
        lua_State* L = dmScript::GetLuaState(script);
        const std::string source = std::string(
            "local position = vmath.vector3() "
            "local go = {get_position = function() return vmath.vector3(position) end, set_position = function(p) position = p end} "
            "return function(self, dt) ") + UPDATE + " end";
        luaL_loadstring(L, source.c_str());
        // Runs the chunk once, outside the timing, and leaves the function it returns on the
        // stack.
        lua_call(L, 0, 1);
        // Pops the function into the registry, which keeps it from being collected and leaves the
        // stack as it was.
        const int function = luaL_ref(L, LUA_REGISTRYINDEX);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                // lua_call consumes the function along with its arguments, so it is pushed again
                // for every call.
                lua_rawgeti(L, LUA_REGISTRYINDEX, function);
                // Stands for self, which the body never reads.
                lua_pushnil(L);
                lua_pushnumber(L, 1.0 / 60.0);
                // Asks for no results, so the stack does not grow however many iterations run.
                lua_call(L, 2, 0);
            }
        }
        state.SetItemsProcessed(state.iterations() * count);
        state.counters["ns_per_object"] = benchmark::Counter((double)state.iterations() * count,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        // The reference lives in this Lua state, so it is released before the context is
        // finalized.
        luaL_unref(L, LUA_REGISTRYINDEX, function);
        dmScript::Finalize(script);
        dmScript::DeleteContext(script);
    }
}

BENCHMARK_CAPTURE(BM_ScriptedObjectsUpdate, mover, MOVER)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScriptedObjectsUpdate, bunny, BUNNY)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
// Same counts as the mover runs, so ns_per_object can be compared directly; the difference is the
// cost of the engine around the script.
BENCHMARK(BM_BareLuaLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
