// One game-object frame: every instance has one component whose type moves
// it in its update and posts it one message, which is dispatched to the
// component before the transforms are brought up to date. The instances
// are made from a written .goc, through the public API.

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_files.h"
#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "dlib/message.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_ddf.h"
#include "gameobject/gameobject_res.h"
#include "resource/resource.h"
#include "temp_path.h"

using namespace dmGameObject;

namespace
{
    // State shared by the mover callbacks, which reach it through params.m_World, and by Scene,
    // which gets it from GetWorld. m_Instances and m_Ids are parallel: index i means the same
    // component in both. Create appends the rows; Scene must then fill in m_Socket and the ids
    // before the first Update, which addresses its messages with them.
    struct World
    {
        std::vector<HInstance> m_Instances;
        // Zero from Create until Scene has named the instance and stored its identifier.
        std::vector<uint64_t>  m_Ids;
        dmMessage::HSocket     m_Socket;
        // Counts OnMessage calls, so RunFrames can check that no message was dropped.
        uint64_t               m_Delivered;
        float                  m_Time;
    };

    // Must hash the same string as the component id that Scene writes into the prototype, or the
    // messages would not find the component.
    const uint64_t COMPONENT_ID = dmHashString64("mover");
    const uint64_t MESSAGE_ID = dmHashString64("tick");

    CreateResult NewWorld(const ComponentNewWorldParams& params)
    {
        World* world = new World;
        world->m_Instances.reserve(params.m_MaxInstances);
        world->m_Delivered = 0;
        world->m_Time = 0.0f;
        // The socket belongs to the collection, so Scene sets it once NewCollection has returned.
        world->m_Socket = 0;
        *params.m_World = world;
        return CREATE_RESULT_OK;
    }

    CreateResult DeleteWorld(const ComponentDeleteWorldParams& params)
    {
        // The cast is needed: deleting through a void pointer would not run the destructors of the
        // two vectors.
        delete (World*)params.m_World;
        return CREATE_RESULT_OK;
    }

    // The user data is the row's index, taken before the push: 0 for the first component, 1 for
    // the second.
    CreateResult Create(const ComponentCreateParams& params)
    {
        World* world = (World*)params.m_World;
        *params.m_UserData = world->m_Instances.size();
        world->m_Instances.push_back(params.m_Instance);
        world->m_Ids.push_back(0);
        return CREATE_RESULT_OK;
    }

    // Nothing to do, since Update walks all of m_Instances and keeps no separate list of active
    // components.
    CreateResult AddToUpdate(const ComponentAddToUpdateParams&)
    {
        return CREATE_RESULT_OK;
    }

    // One call handles the whole world: it moves each instance and posts one message to it.
    UpdateResult Update(const ComponentsUpdateParams& params, ComponentsUpdateResult& result)
    {
        World* world = (World*)params.m_World;
        world->m_Time += params.m_UpdateContext->m_DT;
        dmMessage::URL receiver;
        dmMessage::ResetURL(&receiver);
        // Socket and fragment are the same for all receivers, so they are set once and the loop
        // changes just the path.
        receiver.m_Socket = world->m_Socket;
        receiver.m_Fragment = COMPONENT_ID;
        const size_t count = world->m_Instances.size();
        for (size_t i = 0; i < count; ++i)
        {
            const HInstance instance = world->m_Instances[i];
            // After three frames of 1/60 s, instance 7 is at (0.05, 7, 0). Since x grows with
            // time, every frame writes a new position.
            SetPosition(instance, Point3(world->m_Time, (float)i, 0.0f));
            receiver.m_Path = world->m_Ids[i];
            dmMessage::Post(0, &receiver, MESSAGE_ID, 0, 0, 0, 0, 0);
        }
        // Set because the loop above has moved instances.
        result.m_TransformsUpdated = 1;
        return UPDATE_RESULT_OK;
    }

    UpdateResult OnMessage(const ComponentOnMessageParams& params)
    {
        ((World*)params.m_World)->m_Delivered++;
        return UPDATE_RESULT_OK;
    }

    // The component's resource holds nothing.
    ResourceResult MoverCreate(const ResourceCreateParams* params)
    {
        // The address of this static gives all mover components one shared, non-null resource
        // without an allocation, so MoverDestroy has nothing to free.
        static int mover;
        ResourceDescriptorSetResource(params->m_Resource, &mover);
        return dmResource::RESULT_OK;
    }

    ResourceResult MoverDestroy(const ResourceDestroyParams*)
    {
        return dmResource::RESULT_OK;
    }

    // A factory over a temporary folder holding "/mover.moverc" and
    // "/mover.goc" (one component of it), and a register with the mover type.
    struct Scene
    {
        // On failure the constructor returns early and leaves m_Created below count, which is how
        // RunFrames notices.
        Scene(uint32_t count)
        {
            // These registrations are global to the process, while a Scene is built anew for each
            // run of the benchmark.
            static bool once = false;
            if (!once)
            {
                once = true;
                dmDDF::RegisterAllTypes();
                ResourceTypeGameObject();
            }
            m_Folder = MakeTempFolder("bench_gameobject");
            // The tests stop at the first failure, so nothing is written when there is no folder.
            // The 5 is the length of "mover".
            if (m_Folder.empty() || !WriteBenchFile(m_Folder + "/mover.moverc", "mover", 5) ||
                !WriteBenchPrototype(m_Folder + "/mover.goc", {{"mover", "/mover.moverc"}}))
                return;

            dmResource::NewFactoryParams factory_params;
            dmResource::SetDefaultNewFactoryParams(&factory_params);
            m_Factory = dmResource::NewFactory(&factory_params, ("file:" + m_Folder).c_str());
            m_Register = NewRegister();
            dmHashTable64<void*> contexts;
            contexts.SetCapacity(1, 2);
            // The register is handed over as the context of "goc", so it must exist before
            // RegisterTypes.
            contexts.Put(dmHashString64("goc"), m_Register);
            dmResource::RegisterTypes(m_Factory, &contexts);
            // Has to come before GetTypeFromExtension below, which looks this type up.
            dmResource::RegisterType(m_Factory, "moverc", 0, 0, MoverCreate, 0, MoverDestroy, 0);

            ComponentType type;
            type.m_Name = "moverc";
            dmResource::GetTypeFromExtension(m_Factory, "moverc", &type.m_ResourceType);
            ComponentTypeSetHasUserData(&type, true);
            ComponentTypeSetNewWorldFn(&type, NewWorld);
            ComponentTypeSetDeleteWorldFn(&type, DeleteWorld);
            ComponentTypeSetCreateFn(&type, Create);
            ComponentTypeSetAddToUpdateFn(&type, AddToUpdate);
            ComponentTypeSetUpdateFn(&type, Update);
            ComponentTypeSetOnMessageFn(&type, OnMessage);
            RegisterComponentType(m_Register, type);
            SortComponentTypes(m_Register);

            m_Collection = NewCollection("bench", m_Factory, m_Register, count, 0);
            // Index 0 is the mover, the one component type registered here.
            m_World = (World*)GetWorld(m_Collection, 0);
            m_World->m_Socket = GetMessageSocket(m_Collection);

            // Roots with ten children each.
            HInstance root = 0;
            char id[32];
            for (uint32_t i = 0; i < count; ++i)
            {
                HInstance instance = New(m_Collection, "/mover.goc");
                if (!instance)
                    return;
                snprintf(id, sizeof(id), "/go%u", i);
                SetIdentifier(m_Collection, instance, dmHashString64(id));
                // Relies on New having run Create once for each instance, so that row i belongs to
                // this instance.
                m_World->m_Ids[i] = GetIdentifier(instance);
                // Instance 0 is a root, 1 to 10 are its children and 11 is the next root. With
                // 1000 instances the last root is 990, with nine children.
                if (i % 11 == 0)
                    root = instance;
                else
                    SetParent(instance, root);
                ++m_Created;
            }
            Init(m_Collection);
        }

        // Copes with a half-built scene: the null handles and the empty folder name show what was
        // never made. The files go first, because rmdir removes only empty folders.
        ~Scene()
        {
            if (m_Register)
                DeleteRegister(m_Register);
            if (m_Factory)
                dmResource::DeleteFactory(m_Factory);
            if (m_Folder.empty())
                return;
            unlink((m_Folder + "/mover.moverc").c_str());
            unlink((m_Folder + "/mover.goc").c_str());
            rmdir(m_Folder.c_str());
        }

        std::string m_Folder;
        HResourceFactory m_Factory = 0;
        HRegister m_Register = 0;
        HCollection m_Collection = 0;
        World* m_World = 0;
        uint32_t m_Created = 0;
    };

    void RunFrames(benchmark::State& state)
    {
        const uint32_t count = (uint32_t)state.range(0);
        Scene scene(count);
        if (scene.m_Created != count)
        {
            state.SkipWithError("could not create the game objects");
            return;
        }

        UpdateContext context;
        context.m_DT = 1.0f / 60.0f;
        context.m_FixedUpdateFrequency = 0;
        for (auto _ : state)
        {
            Update(scene.m_Collection, &context);
            PostUpdate(scene.m_Collection);
        }
        // One message per instance and frame: 1000 instances over 200 iterations must give
        // 200,000. This holds only if messages are delivered within the frame that posts them.
        if (scene.m_World->m_Delivered != (uint64_t)count * state.iterations())
            state.SkipWithError("messages were lost");
        // Seconds per instance, printed with its prefix (ns).
        state.counters["per_instance"] =
            benchmark::Counter((double)count * (double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

BENCHMARK(RunFrames)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
