/*
 * Gives tests a small game object world whose callbacks leave a trace. The fixture registers fake
 * component types, builds prototypes in memory or through a resource factory over a temporary
 * folder, and creates instances from them. The fake callbacks write entries such as "a:create 0"
 * into one shared log that tests read back, and optional per-test functions replace some of the
 * default results. Order matters: types are added first, then the collection is made, which sorts
 * them, and instances are spawned after that. Teardown clears the per-test functions before it
 * deletes the register.
 */
#ifndef GAMEOBJECT_TEST_UTIL_H
#define GAMEOBJECT_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_path.h"
#include "assert_regex.h"
#include "captured_log.h"

#include "dlib/hash.h"
#include "dlib/log.h"
#include "dlib/message.h"
#include "resource/resource.h"

#include "gameobject/gameobject.h"
#include "gameobject/gameobject_private.h"

namespace got
{
    using namespace dmGameObject;

    // A resource factory over a temporary folder with two test types:
    // "goc" files hold the number of components (all of type 0 of the
    // register) of a prototype, "texturec" files are counted resources.
    class TestFactory
    {
    public:
        explicit TestFactory(HRegister regist) : m_Register(regist)
        {
            m_Path = MakeTempFolder("gameobject_test");
            dmResource::NewFactoryParams params;
            dmResource::SetDefaultNewFactoryParams(&params);
            // Allows resources to be reloaded in place, the path that leads to PrototypeRecreate.
            params.m_Flags = dmResource::RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT;
            m_Factory = dmResource::NewFactory(&params, ("file:" + m_Path).c_str());
            EXPECT_TRUE(m_Factory);
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "goc", this, 0, PrototypeCreate, 0,
                                                                      PrototypeDestroy, PrototypeRecreate));
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(m_Factory, "texturec", this, 0, CountedCreate, 0,
                                                                      CountedDestroy, 0));
        }
        ~TestFactory()
        {
            // The factory goes first, while the files it is mounted on still exist.
            dmResource::DeleteFactory(m_Factory);
            EXPECT_EQ(0, system(("rm -rf '" + m_Path + "'").c_str()));
        }

        // Creates a file in the temporary folder or replaces it whole, so a test can write "2" to
        // a goc file, load it, write "3" and reload. A failed open ends only this method, not the
        // test that called it.
        void Write(const std::string& name, const std::string& text)
        {
            FILE* file = fopen((m_Path + "/" + name).c_str(), "wb");
            ASSERT_TRUE(file);
            fwrite(text.data(), 1, text.size(), file);
            fclose(file);
        }

        HResourceFactory m_Factory;
        HRegister        m_Register;
        std::string      m_Path;
        // Counts versions, not names: PrototypeRecreate adds one for the version it replaces, so
        // after one load and one reload the count is 2 until PrototypeDestroy has run for the old
        // one.
        int              m_LivePrototypes = 0;
        int              m_LiveCounted = 0;

    private:
        // Turns the text of the file into components: "2" gives two components with the hashed ids
        // of c0 and c1, and text without a leading number gives none. The buffer is first copied
        // into a string by its size, because atoi needs a terminator.
        void Fill(Prototype* prototype, const void* buffer, uint32_t size)
        {
            const uint32_t count = (uint32_t)atoi(std::string((const char*)buffer, size).c_str());
            prototype->m_ComponentCount = count;
            prototype->m_Components = new Prototype::Component[count];
            for (uint32_t i = 0; i < count; ++i)
            {
                Prototype::Component& c = prototype->m_Components[i];
                c.m_Id = dmHashString64(("c" + std::to_string(i)).c_str());
                // Type 0 has to be registered before a goc file is loaded.
                c.m_Type = GetComponentType(m_Register, 0);
                c.m_Scale = dmVMath::Vector3(1.0f);
            }
        }

        static ResourceResult PrototypeCreate(const ResourceCreateParams* params)
        {
            // The context is the TestFactory passed at registration; through it the static
            // callbacks reach the counters and the register.
            TestFactory* self = (TestFactory*)params->m_Context;
            Prototype* prototype = new Prototype;
            self->Fill(prototype, params->m_Buffer, params->m_BufferSize);
            self->m_LivePrototypes++;
            ResourceDescriptorSetResource(params->m_Resource, prototype);
            return dmResource::RESULT_OK;
        }
        static ResourceResult PrototypeDestroy(const ResourceDestroyParams* params)
        {
            ((TestFactory*)params->m_Context)->m_LivePrototypes--;
            delete (Prototype*)ResourceDescriptorGetResource(params->m_Resource);
            return dmResource::RESULT_OK;
        }
        // In place: the old components move to the previous version.
        static ResourceResult PrototypeRecreate(const ResourceRecreateParams* params)
        {
            TestFactory* self = (TestFactory*)params->m_Context;
            Prototype* prototype = (Prototype*)ResourceDescriptorGetResource(params->m_Resource);
            // The Prototype object stays at its address and just gets new contents, so pointers to
            // it remain good. The old array must be moved out before Fill, which overwrites both
            // fields without freeing anything.
            Prototype* previous = new Prototype;
            previous->m_Components = prototype->m_Components;
            previous->m_ComponentCount = prototype->m_ComponentCount;
            self->Fill(prototype, params->m_Buffer, params->m_BufferSize);
            self->m_LivePrototypes++;
            ResourceDescriptorSetPrevResource(params->m_Resource, previous);
            return dmResource::RESULT_OK;
        }
        static ResourceResult CountedCreate(const ResourceCreateParams* params)
        {
            ((TestFactory*)params->m_Context)->m_LiveCounted++;
            // A fresh allocation gives the resource a pointer of its own, which CountedDestroy
            // frees.
            ResourceDescriptorSetResource(params->m_Resource, new int(0));
            return dmResource::RESULT_OK;
        }
        static ResourceResult CountedDestroy(const ResourceDestroyParams* params)
        {
            ((TestFactory*)params->m_Context)->m_LiveCounted--;
            delete (int*)ResourceDescriptorGetResource(params->m_Resource);
            return dmResource::RESULT_OK;
        }
    };

    struct FakeType;

    // What each fake component keeps in its user data word.
    struct FakeComponent
    {
        // The per-component callbacks find their type here, while the per-world ones take it from
        // m_Context.
        FakeType* m_Type;
        HInstance m_Instance;
        uint16_t  m_Index;
    };

    struct FakeWorld
    {
        FakeType* m_Type;
        uint32_t  m_MaxInstances;
        uint32_t  m_MaxComponentInstances;
    };

    // A component type whose callbacks record what they were called with
    // in a shared event log; behaviours are replaced per test.
    struct FakeType
    {
        explicit FakeType(const char* name, std::vector<std::string>* log) : m_Name(name), m_Log(log) {}

        // Joins name and event with a colon, such as "a:update". A null log turns recording off.
        void Record(const std::string& what) { if (m_Log) m_Log->push_back(m_Name + ":" + what); }

        std::string               m_Name;
        std::vector<std::string>* m_Log;
        uint32_t                  m_CreateCount = 0;
        // Counted from 0 over the Create calls of this type, failed ones included: 2 makes the
        // third call fail, and the default -1 stands for no failure.
        int32_t                   m_FailCreateAt = -1;
        std::vector<float>        m_FixedDTs;
        std::vector<float>        m_DTs;
        FakeWorld*                m_LastWorld = 0;
        // An empty function means the default result. A test can set m_TransformsUpdated in the
        // result here to make RunPass mark the transforms dirty.
        std::function<UpdateResult(const ComponentsUpdateParams&, ComponentsUpdateResult&)> m_OnUpdate;
        std::function<UpdateResult(const ComponentOnMessageParams&)> m_OnMessage;
        std::function<InputResult(const ComponentOnInputParams&)> m_OnInput;
        // Its result is returned by Final, so a failure here keeps FinalInstance from reaching the
        // instance's remaining components.
        std::function<CreateResult(const ComponentFinalParams&)> m_OnFinal;
        std::function<void(const ComponentDestroyParams&)> m_OnDestroy;

        static CreateResult NewWorld(const ComponentNewWorldParams& params)
        {
            FakeType* type = (FakeType*)params.m_Context;
            FakeWorld* world = new FakeWorld{type, params.m_MaxInstances, params.m_MaxComponentInstances};
            *params.m_World = world;
            type->m_LastWorld = world;
            type->Record("new_world");
            return CREATE_RESULT_OK;
        }
        static CreateResult DeleteWorld(const ComponentDeleteWorldParams& params)
        {
            FakeType* type = (FakeType*)params.m_Context;
            // With two collections, deleting the older world must not clear the pointer to the
            // newer one.
            if (type->m_LastWorld == params.m_World)
                type->m_LastWorld = 0;
            delete (FakeWorld*)params.m_World;
            type->Record("delete_world");
            return CREATE_RESULT_OK;
        }
        static CreateResult Create(const ComponentCreateParams& params)
        {
            FakeType* type = (FakeType*)params.m_Context;
            uint32_t n = type->m_CreateCount++;
            if ((int32_t)n == type->m_FailCreateAt)
            {
                // A failed create still uses up a number and leaves a log entry, but it leaves the
                // user data word unwritten.
                type->Record("create_failed " + std::to_string(params.m_ComponentIndex));
                return CREATE_RESULT_UNKNOWN_ERROR;
            }
            *params.m_UserData = (uintptr_t) new FakeComponent{type, params.m_Instance, params.m_ComponentIndex};
            type->Record("create " + std::to_string(params.m_ComponentIndex));
            return CREATE_RESULT_OK;
        }
        static CreateResult Destroy(const ComponentDestroyParams& params)
        {
            FakeComponent* component = (FakeComponent*)*params.m_UserData;
            // A component without user data has nothing to release and leaves no entry in the log.
            if (!component)
                return CREATE_RESULT_OK;
            component->m_Type->Record("destroy " + std::to_string(component->m_Index));
            // Runs before the delete, so the test's function can still read the component through
            // the user data.
            if (component->m_Type->m_OnDestroy)
                component->m_Type->m_OnDestroy(params);
            delete component;
            *params.m_UserData = 0;
            return CREATE_RESULT_OK;
        }
        static CreateResult Init(const ComponentInitParams& params)
        {
            FakeComponent* component = (FakeComponent*)*params.m_UserData;
            if (!component)
                return CREATE_RESULT_OK;
            component->m_Type->Record("init " + std::to_string(component->m_Index));
            return CREATE_RESULT_OK;
        }
        static CreateResult Final(const ComponentFinalParams& params)
        {
            FakeComponent* component = (FakeComponent*)*params.m_UserData;
            if (!component)
                return CREATE_RESULT_OK;
            FakeType* type = component->m_Type;
            type->Record("final " + std::to_string(component->m_Index));
            return type->m_OnFinal ? type->m_OnFinal(params) : CREATE_RESULT_OK;
        }
        static CreateResult AddToUpdate(const ComponentAddToUpdateParams& params)
        {
            FakeComponent* component = (FakeComponent*)*params.m_UserData;
            if (!component)
                return CREATE_RESULT_OK;
            component->m_Type->Record("add_to_update " + std::to_string(component->m_Index));
            return CREATE_RESULT_OK;
        }
        static UpdateResult FixedUpdate(const ComponentsUpdateParams& params, ComponentsUpdateResult& result)
        {
            FakeType* type = (FakeType*)params.m_Context;
            // One value per fixed step, so the length of the vector tells how many steps ran.
            type->m_FixedDTs.push_back(params.m_UpdateContext->m_DT);
            type->Record("fixed_update");
            return UPDATE_RESULT_OK;
        }
        static UpdateResult Update(const ComponentsUpdateParams& params, ComponentsUpdateResult& result)
        {
            FakeType* type = (FakeType*)params.m_Context;
            type->m_DTs.push_back(params.m_UpdateContext->m_DT);
            type->Record("update");
            return type->m_OnUpdate ? type->m_OnUpdate(params, result) : UPDATE_RESULT_OK;
        }
        static UpdateResult LateUpdate(const ComponentsUpdateParams& params, ComponentsUpdateResult& result)
        {
            ((FakeType*)params.m_Context)->Record("late_update");
            return UPDATE_RESULT_OK;
        }
        static UpdateResult OnMessage(const ComponentOnMessageParams& params)
        {
            FakeComponent* component = (FakeComponent*)*params.m_UserData;
            FakeType* type = component->m_Type;
            // The id is logged as text, such as "a:message 0 hello", which works because SetUp
            // turns on reverse hashing before a test hashes its names.
            type->Record("message " + std::to_string(component->m_Index) + " " + dmHashReverseSafe64(params.m_Message->m_Id));
            return type->m_OnMessage ? type->m_OnMessage(params) : UPDATE_RESULT_OK;
        }
        static InputResult OnInput(const ComponentOnInputParams& params)
        {
            FakeComponent* component = (FakeComponent*)*params.m_UserData;
            FakeType* type = component->m_Type;
            type->Record("input " + std::to_string(component->m_Index));
            return type->m_OnInput ? type->m_OnInput(params) : INPUT_RESULT_IGNORED;
        }

        // The callback table, registered under a made-up resource type.
        ComponentType MakeComponentType(uintptr_t resource_type)
        {
            ComponentType type;
            type.m_ResourceType = (HResourceType)resource_type;
            // Borrows the text of m_Name, so the FakeType must live as long as the registered
            // type. The context below is a bare pointer with the same demand.
            type.m_Name = m_Name.c_str();
            ComponentTypeSetContext(&type, this);
            ComponentTypeSetHasUserData(&type, true);
            ComponentTypeSetNewWorldFn(&type, NewWorld);
            ComponentTypeSetDeleteWorldFn(&type, DeleteWorld);
            ComponentTypeSetCreateFn(&type, Create);
            ComponentTypeSetDestroyFn(&type, Destroy);
            ComponentTypeSetInitFn(&type, Init);
            ComponentTypeSetFinalFn(&type, Final);
            ComponentTypeSetAddToUpdateFn(&type, AddToUpdate);
            ComponentTypeSetFixedUpdateFn(&type, FixedUpdate);
            ComponentTypeSetUpdateFn(&type, Update);
            ComponentTypeSetLateUpdateFn(&type, LateUpdate);
            ComponentTypeSetOnMessageFn(&type, OnMessage);
            ComponentTypeSetOnInputFn(&type, OnInput);
            return type;
        }
    };

    // A register with fake types, one collection and in-memory prototypes.
    class GameObjectTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Must come before names are hashed, since a hash can be turned back into text only if
            // the text was recorded when it was hashed.
            dmHashEnableReverseHash(true);
            m_Register = NewRegister();
            m_Collection = 0;
        }

        void TearDown() override
        {
            // The behaviours may refer to the test's locals.
            for (auto& type : m_Types)
            {
                type->m_OnUpdate = nullptr;
                type->m_OnMessage = nullptr;
                type->m_OnInput = nullptr;
                type->m_OnFinal = nullptr;
                type->m_OnDestroy = nullptr;
            }
            DeleteRegister(m_Register);
        }

        // Registers a fake type; its index is its registration order.
        FakeType* AddType(const char* name, uint16_t prio = 0, bool reads_transforms = false,
                          const std::function<void(ComponentType&)>& adjust = {})
        {
            // Held by pointer so that the object stays at its address when the vector grows; the
            // component type carries that address as its context.
            m_Types.emplace_back(new FakeType(name, &m_Log));
            // The size is read after the new entry is in, so the first type gets 1 and no type
            // gets 0.
            ComponentType type = m_Types.back()->MakeComponentType(m_Types.size());
            ComponentTypeSetPrio(&type, prio);
            ComponentTypeSetReadsTransforms(&type, reads_transforms);
            if (adjust)
                adjust(type);
            EXPECT_EQ(RESULT_OK, RegisterComponentType(m_Register, type));
            return m_Types.back().get();
        }

        HCollection MakeCollection(const char* name = "test", uint32_t max_instances = 1024, HResourceFactory factory = 0)
        {
            // Types are put in order here, so a test adds its types before it makes the
            // collection.
            SortComponentTypes(m_Register);
            m_CollectionHandle = NewCollection(name, factory, m_Register, max_instances, 0);
            m_Collection = GetCollectionFromHandle(m_CollectionHandle);
            return m_CollectionHandle;
        }

        // A prototype whose components have the given ids, each of the fake
        // type with the given registration index.
        Prototype* MakePrototype(const std::vector<std::pair<const char*, uint32_t>>& components)
        {
            // The pairs ("a", 0) and ("b", 1) give two components, the first of the type added
            // first and the second of the type added next. Those types must already be registered,
            // and the fixture owns the result.
            Prototype* prototype = new Prototype;
            prototype->m_ComponentCount = (uint32_t)components.size();
            prototype->m_Components = new Prototype::Component[components.size()];
            for (size_t i = 0; i < components.size(); ++i)
            {
                Prototype::Component& c = prototype->m_Components[i];
                c.m_Id = dmHashString64(components[i].first);
                c.m_TypeIndex = components[i].second;
                c.m_Type = GetComponentType(m_Register, components[i].second);
                c.m_Scale = dmVMath::Vector3(1.0f);
            }
            m_Prototypes.emplace_back(prototype);
            return prototype;
        }

        // What New does, with an in-memory prototype and an absolute id.
        Instance* Spawn(Prototype* prototype, const char* id = 0)
        {
            // Null comes back when no instance can be made or when a create callback fails; in the
            // second case the new instance is undone first. Spawn itself calls neither
            // InitInstance nor QueueAddToUpdate, so a test does that or calls Init.
            Instance* instance = NewInstance(m_Collection, prototype, "test");
            if (!instance)
                return 0;
            // Written before the components are created, so that a create callback can read it.
            WriteWorldTransform(m_Collection, instance);
            if (CreateComponents(m_Collection, instance) != CREATE_RESULT_OK)
            {
                UndoNewInstance(m_Collection, instance);
                return 0;
            }
            if (id)
            {
                EXPECT_EQ(RESULT_OK, SetIdentifier(m_Collection, instance, id));
            }
            return instance;
        }

        HInstance Handle(Instance* instance) { return GetInstanceHandle(m_Collection, instance); }

        // Posts an untyped message to the collection's socket.
        void Post(const char* receiver_path, const char* fragment, const char* message_id,
                  uintptr_t descriptor = 0, const void* data = 0, uint32_t size = 0, dmMessage::HSocket socket = 0)
        {
            // Posting only queues the message: OnMessage sees it when a later Init, Update or
            // PostUpdate dispatches the socket.
            dmMessage::URL sender;
            dmMessage::ResetURL(&sender);
            sender.m_Socket = m_Collection->m_Socket;
            sender.m_Path = dmHashString64("/sender");
            dmMessage::URL receiver;
            dmMessage::ResetURL(&receiver);
            // Pass the frame socket to have the message wait for PostUpdate; 0 selects the socket
            // that is also dispatched during Update.
            receiver.m_Socket = socket ? socket : m_Collection->m_Socket;
            receiver.m_Path = dmHashString64(receiver_path);
            // Without a fragment the URL names the game object and no component.
            receiver.m_Fragment = fragment ? dmHashString64(fragment) : 0;
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
                      dmMessage::Post(&sender, &receiver, dmHashString64(message_id), 0, descriptor, data, size, 0));
        }

        // Compares whole entries: "a:update" does not count "a:late_update" or "ab:update".
        uint32_t CountLog(const std::string& entry) const
        {
            uint32_t n = 0;
            for (const std::string& e : m_Log)
                n += e == entry;
            return n;
        }

        // Made on demand; outlives the register's collections.
        TestFactory* Factory()
        {
            // Made once and then shared, so later calls return the same folder and counters. It
            // needs the register, hence SetUp must have run.
            if (!m_TestFactory)
                m_TestFactory.reset(new TestFactory(m_Register));
            return m_TestFactory.get();
        }

        // Members are destroyed in reverse order of declaration, so the factory, declared first,
        // goes last, after the prototypes, the fake types and the log.
        std::unique_ptr<TestFactory>            m_TestFactory;
        HRegister                               m_Register;
        HCollection                             m_CollectionHandle = 0;
        Collection*                             m_Collection;
        std::vector<std::string>                m_Log;
        // The position in this list is the registration index that MakePrototype takes.
        std::vector<std::unique_ptr<FakeType>>  m_Types;
        // Freed after TearDown has deleted the register, so instances can refer to them until
        // then.
        std::vector<std::unique_ptr<Prototype>> m_Prototypes;
    };
}

#endif
