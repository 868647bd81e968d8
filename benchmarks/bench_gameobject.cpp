// One game-object frame: every instance has one component whose type moves
// it in its update and posts it one message, which is dispatched to the
// component before the transforms are brought up to date.

#include <vector>

#include <benchmark/benchmark.h>

#include "dlib/hash.h"
#include "dlib/message.h"

#include "gameobject/gameobject.h"
#include "gameobject/gameobject_private.h"

using namespace dmGameObject;

namespace
{
    struct World
    {
        std::vector<HInstance> m_Instances;
        std::vector<uint64_t>  m_Ids;
        dmMessage::HSocket     m_Socket;
        uint64_t               m_Delivered;
        float                  m_Time;
    };

    const uint64_t COMPONENT_ID = dmHashString64("mover");
    const uint64_t MESSAGE_ID = dmHashString64("tick");

    CreateResult NewWorld(const ComponentNewWorldParams& params)
    {
        World* world = new World;
        world->m_Instances.reserve(params.m_MaxInstances);
        world->m_Delivered = 0;
        world->m_Time = 0.0f;
        world->m_Socket = 0;
        *params.m_World = world;
        return CREATE_RESULT_OK;
    }

    CreateResult DeleteWorld(const ComponentDeleteWorldParams& params)
    {
        delete (World*)params.m_World;
        return CREATE_RESULT_OK;
    }

    CreateResult Create(const ComponentCreateParams& params)
    {
        World* world = (World*)params.m_World;
        *params.m_UserData = world->m_Instances.size();
        world->m_Instances.push_back(params.m_Instance);
        world->m_Ids.push_back(0);
        return CREATE_RESULT_OK;
    }

    CreateResult AddToUpdate(const ComponentAddToUpdateParams&)
    {
        return CREATE_RESULT_OK;
    }

    UpdateResult Update(const ComponentsUpdateParams& params, ComponentsUpdateResult& result)
    {
        World* world = (World*)params.m_World;
        world->m_Time += params.m_UpdateContext->m_DT;
        dmMessage::URL receiver;
        dmMessage::ResetURL(&receiver);
        receiver.m_Socket = world->m_Socket;
        receiver.m_Fragment = COMPONENT_ID;
        const size_t count = world->m_Instances.size();
        for (size_t i = 0; i < count; ++i)
        {
            const HInstance instance = world->m_Instances[i];
            SetPosition(instance, Point3(world->m_Time, (float)i, 0.0f));
            receiver.m_Path = world->m_Ids[i];
            dmMessage::Post(0, &receiver, MESSAGE_ID, 0, 0, 0, 0, 0);
        }
        result.m_TransformsUpdated = 1;
        return UPDATE_RESULT_OK;
    }

    UpdateResult OnMessage(const ComponentOnMessageParams& params)
    {
        ((World*)params.m_World)->m_Delivered++;
        return UPDATE_RESULT_OK;
    }

    // Roots with ten children each.
    void RunFrames(benchmark::State& state)
    {
        const uint32_t count = (uint32_t)state.range(0);
        HRegister regist = NewRegister();
        ComponentType type;
        type.m_ResourceType = (HResourceType)1;
        type.m_Name = "moverc";
        ComponentTypeSetHasUserData(&type, true);
        ComponentTypeSetNewWorldFn(&type, NewWorld);
        ComponentTypeSetDeleteWorldFn(&type, DeleteWorld);
        ComponentTypeSetCreateFn(&type, Create);
        ComponentTypeSetAddToUpdateFn(&type, AddToUpdate);
        ComponentTypeSetUpdateFn(&type, Update);
        ComponentTypeSetOnMessageFn(&type, OnMessage);
        RegisterComponentType(regist, type);
        SortComponentTypes(regist);

        HCollection handle = NewCollection("bench", 0, regist, count, 0);
        Collection* collection = GetCollectionFromHandle(handle);
        World* world = (World*)GetWorld(handle, 0);
        world->m_Socket = GetMessageSocket(handle);

        Prototype prototype;
        prototype.m_ComponentCount = 1;
        prototype.m_Components = new Prototype::Component[1];
        prototype.m_Components[0].m_Id = COMPONENT_ID;
        prototype.m_Components[0].m_Type = GetComponentType(regist, 0);
        prototype.m_Components[0].m_TypeIndex = 0;

        Instance* root = 0;
        char id[32];
        for (uint32_t i = 0; i < count; ++i)
        {
            Instance* instance = NewInstance(collection, &prototype, "bench");
            CreateComponents(collection, instance);
            snprintf(id, sizeof(id), "/go%u", i);
            SetIdentifier(collection, instance, id);
            world->m_Ids[i] = instance->m_Identifier;
            if (i % 11 == 0)
                root = instance;
            else
                SetParent(collection, instance, root);
        }
        Init(handle);

        UpdateContext context;
        context.m_DT = 1.0f / 60.0f;
        context.m_FixedUpdateFrequency = 0;
        for (auto _ : state)
        {
            Update(handle, &context);
            PostUpdate(handle);
        }
        if (world->m_Delivered != (uint64_t)count * state.iterations())
            state.SkipWithError("messages were lost");
        // Seconds per instance, printed with its prefix (ns).
        state.counters["per_instance"] =
            benchmark::Counter((double)count * (double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

        DeleteRegister(regist);
    }
}

BENCHMARK(RunFrames)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
