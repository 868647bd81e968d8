// Factories and collection factories in a packed scene: spawning with ids,
// scales and property overrides, and dynamic loads reported to a Lua
// completion callback.

#include <gtest/gtest.h>

#include <vector>

#include "gamesys/components/comp_collection_factory.h"
#include "gamesys/components/comp_factory.h"
#include "gamesys/factory_ddf.h"
#include "script/script.h"
#include "world_fixture.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

using namespace gamesystest;
using namespace dmVMath;

namespace
{
    // One completion report copied out of Lua. Both members are plain values, so a record stays
    // readable after the callback returns and its Lua arguments are collected.
    struct LoadRecord
    {
        dmMessage::URL m_URL;
        bool           m_Ok;
    };

    // What the Lua hooks of the spawner script reach.
    World* g_Scene = 0;
    // Filled by test_record and read by the tests. It has file scope because Lua C functions carry
    // no pointer to the scene, so SpawnScene's constructor clears it and each scene counts from
    // zero.
    std::vector<LoadRecord> g_Records;

    // test_load(component id, callback): starts a load as the factory
    // script modules do; false when the load is refused.
    int TestLoad(lua_State* L)
    {
        // Both argument checks leave through a Lua error when they fail. They come before the
        // first Ref, so a bad call leaves no registry reference behind.
        const char* id = luaL_checkstring(L, 1);
        luaL_checktype(L, 2, LUA_TFUNCTION);
        // Ref takes the value on top of the stack, so the function is pushed as a copy first. The
        // instance and the URL below follow the same pattern: push one value, then store it at
        // once, before the next one goes on top.
        lua_pushvalue(L, 2);
        const int callback = dmScript::Ref(L, LUA_REGISTRYINDEX);
        dmScript::GetInstance(L);
        const int instance = dmScript::Ref(L, LUA_REGISTRYINDEX);
        dmMessage::URL url;
        dmScript::GetURL(L, &url);
        dmScript::PushURL(L, url);
        const int url_ref = dmScript::Ref(L, LUA_REGISTRYINDEX);
        void* world = 0;
        // The component and its world are looked up by id on each call, so one hook serves every
        // factory component of the spawner. A plain factory and a collection factory both go
        // through the shared FactoryLoad types here.
        dmGameSystem::FactoryLoadComponent* c = (dmGameSystem::FactoryLoadComponent*)g_Scene->Component("/spawner", id, &world);
        // An accepted load takes over the three references and needs them until it completes.
        // After this call they are the caller's business again just in the refused case below.
        const bool ok = dmGameSystem::FactoryLoadLoad((dmGameSystem::FactoryLoadWorld*)world, c, callback, instance, url_ref);
        if (!ok)
        {
            dmScript::Unref(L, LUA_REGISTRYINDEX, callback);
            dmScript::Unref(L, LUA_REGISTRYINDEX, instance);
            dmScript::Unref(L, LUA_REGISTRYINDEX, url_ref);
        }
        lua_pushboolean(L, ok);
        return 1;
    }

    int TestRecord(lua_State* L)
    {
        // The comparison with 0 is needed: lua_toboolean returns an int, and list initialisation
        // of a bool member from a non-constant int is a narrowing conversion that does not
        // compile.
        g_Records.push_back({*dmScript::CheckURL(L, 1), lua_toboolean(L, 2) != 0});
        return 0;
    }

    // A World with the spawner collection loaded and the two Lua hooks installed. The hooks find
    // the scene through g_Scene, which holds a single pointer, so no two of these scenes may be
    // alive at the same time.
    struct SpawnScene : World
    {
        // The instance limit is a parameter so that a test can make the buffer small enough to
        // fill with a few spawns. The designated initialiser leaves the other world options at
        // their defaults.
        explicit SpawnScene(dmPlatform::HWindow window, uint32_t max_instances = 1024)
        : World(window, {.m_MaxInstances = max_instances})
        {
            // The pointer, the empty record list and the two Lua globals are set up before
            // LoadMain, so a script that runs while the collection loads already finds them.
            g_Scene = this;
            g_Records.clear();
            lua_State* L = dmScript::GetLuaState(m_Script);
            lua_register(L, "test_load", TestLoad);
            lua_register(L, "test_record", TestRecord);
            LoadMain("/spawn/main.collectionc");
        }

        // A derived destructor runs before its base's, so the pointer is cleared while the World
        // part still exists and is not left pointing at a destroyed scene for the next test.
        ~SpawnScene() { g_Scene = 0; }

        // The cast to T is unchecked: the caller has to name the component type that belongs to
        // the id. The world comes back through the second parameter, since the factory functions
        // need it beside the component.
        template <typename T> T* Get(const char* id, dmGameSystem::FactoryLoadWorld** world)
        {
            return (T*)Component("/spawner", id, (void**)world);
        }

        // Queues a message without data for the spawner's script. Nothing happens until a later
        // Step dispatches it, so several posts can be made before one Step.
        void PostToSpawner(const char* message_id)
        {
            dmMessage::URL receiver;
            dmMessage::ResetURL(&receiver);
            receiver.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            receiver.m_Path = dmHashString64("/spawner");
            receiver.m_Fragment = dmHashString64("script");
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(0, &receiver, dmHashString64(message_id), 0, 0, 0, 0, 0));
        }

        // Reads the "health" property of an object's "script" component. It uses EXPECT because
        // the ASSERT macros return without a value and so do not compile in a function returning
        // float.
        float Health(dmGameObject::HInstance instance)
        {
            dmGameObject::PropertyDesc desc;
            dmGameObject::PropertyOptions options;
            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, dmGameObject::GetProperty(instance, dmHashString64("script"),
                                                                                  dmHashString64("health"), options, desc));
            return (float)desc.m_Variant.m_Number;
        }
    };

    // Sends a create record to the spawner's factory, with serialized properties directly behind
    // it in one block. The buffer holds 256 bytes, so with a 64-byte record at most 192 bytes of
    // properties fit; the caller has to keep to that.
    void PostCreate(SpawnScene& scene, const dmGameSystemDDF::Create& create, const uint8_t* properties = 0, uint32_t size = 0)
    {
        uint8_t data[256];
        memcpy(data, &create, sizeof(create));
        // With the default arguments the source pointer is null, and memcpy must not be given a
        // null pointer even for zero bytes.
        if (size)
            memcpy(data + sizeof(create), properties, size);
        dmMessage::URL receiver;
        dmMessage::ResetURL(&receiver);
        receiver.m_Socket = dmGameObject::GetMessageSocket(scene.m_Collection);
        receiver.m_Path = dmHashString64("/spawner");
        receiver.m_Fragment = dmHashString64("factory");
        // The data size is the record plus the properties. The receiver can tell from it whether
        // properties follow: 64 bytes means none, anything above that is their length.
        ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
                  dmMessage::Post(0, &receiver, dmHashString64("create"), 0, (uintptr_t)dmGameSystemDDF::Create::m_DDFDescriptor, data,
                                  (uint32_t)sizeof(create) + size, 0));
    }

    dmGameSystemDDF::Create MakeCreate(uint64_t id, float scale, float sx, float sy, float sz)
    {
        dmGameSystemDDF::Create c;
        // Zeroing first matters for scale3: the factory tells "not given" from "given" by whether
        // its components are zero, and the record is sent byte for byte.
        memset(&c, 0, sizeof(c));
        c.m_Position.m_X = 5.0f;
        // With x, y and z left at zero, w = 1 makes the identity rotation. An all-zero quaternion
        // would not be a rotation at all.
        c.m_Rotation.m_W = 1.0f;
        c.m_Id = id;
        c.m_Scale = scale;
        c.m_Scale3.m_X = sx;
        c.m_Scale3.m_Y = sy;
        c.m_Scale3.m_Z = sz;
        return c;
    }
}

// The "create" message: the id, the position, scale3 when any component is
// non-zero (else scale on all axes), and serialized properties after the
// 64-byte record reaching the spawned script.
TEST(Factory, CreateMessageSpawnsWithScaleAndProperties)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpawnScene scene(window);
        // PostCreate places the properties at sizeof(create), so the record's size is part of the
        // message format. A changed size stops the test here instead of giving confusing property
        // values later.
        ASSERT_EQ(64u, sizeof(dmGameSystemDDF::Create));

        // Both cases ask for a scale of 2. "/uniform" has a zero scale3 and becomes (2, 2, 2).
        // "/axis" has (1, 0, 0), where one non-zero component is enough for scale3 to be taken
        // whole, zeros included, and the 2 to be ignored.
        struct Case { const char* id; float scale, sx, sy, sz; Vector3 expected; } cases[] = {
            {"/uniform", 2.0f, 0.0f, 0.0f, 0.0f, Vector3(2.0f, 2.0f, 2.0f)},
            {"/axis", 2.0f, 1.0f, 0.0f, 0.0f, Vector3(1.0f, 0.0f, 0.0f)},
        };
        for (const Case& c : cases)
            PostCreate(scene, MakeCreate(dmHashString64(c.id), c.scale, c.sx, c.sy, c.sz));

        dmGameObject::PropertyContainerBuilderParams bp;
        bp.m_NumberCount = 1;
        dmGameObject::HPropertyContainerBuilder builder = dmGameObject::PropertyContainerCreateBuilder(bp);
        dmGameObject::PropertyContainerPushFloat(builder, dmHashString64("health"), 42.0f);
        dmGameObject::HPropertyContainer container = dmGameObject::PropertyContainerCreate(builder);
        uint8_t serialized[128];
        // The serialized size is known once the container is built, and it is checked against the
        // stack buffer before anything is written there. The 128 bytes also keep PostCreate inside
        // its own buffer: 64 + 128 = 192 of 256.
        const uint32_t size = container->m_MemSize;
        ASSERT_LE(size, sizeof(serialized));
        dmGameObject::PropertyContainerSerialize(container, serialized, size);
        // The message carries the serialized bytes, so the container can go before the message is
        // even posted.
        dmGameObject::PropertyContainerDestroy(container);
        PostCreate(scene, MakeCreate(dmHashString64("/strong"), 1.0f, 0, 0, 0), serialized, size);
        // All three create messages are still queued at this point. This single Step dispatches
        // them, and the objects exist afterwards under the ids given in the messages.
        scene.Step(0.0f);

        for (const Case& c : cases)
        {
            dmGameObject::HInstance instance = scene.Instance(c.id);
            ASSERT_NE(nullptr, (void*)instance) << c.id;
            const Vector3 s = dmGameObject::GetWorldScale(instance);
            EXPECT_EQ(c.expected.getX(), s.getX()) << c.id;
            EXPECT_EQ(c.expected.getY(), s.getY()) << c.id;
            EXPECT_EQ(c.expected.getZ(), s.getZ()) << c.id;
            EXPECT_EQ(5.0f, dmGameObject::GetWorldPosition(instance).getX());
            EXPECT_EQ(10.0f, scene.Health(instance)); // exactly 64 bytes: no properties
        }
        ASSERT_NE(nullptr, (void*)scene.Instance("/strong"));
        // The other two objects show the script's own value of 10, so 42 can come from nowhere but
        // the bytes behind the record.
        EXPECT_EQ(42.0f, scene.Health(scene.Instance("/strong")));
    });
}

// Spawn through the service: id 0 gets a generated id; a full instance
// buffer fails the spawn with -1; a dynamic factory never loaded gets its
// prototype at the first spawn and reports loaded after it.
TEST(Factory, SpawnIdsFullBufferAndLazyPrototype)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpawnScene scene(window, 3);
        dmGameSystem::FactoryLoadWorld* world = 0;
        dmGameSystem::FactoryComponent* lazy = scene.Get<dmGameSystem::FactoryComponent>("lazy", &world);
        ASSERT_NE(nullptr, lazy);
        // Loading the scene has not loaded the prototype of the dynamic factory. This state is
        // needed for the first spawn below to show that it fetches the prototype itself.
        EXPECT_EQ(dmGameSystem::FACTORY_STATUS_UNLOADED, dmGameSystem::CompFactoryGetStatus(world, lazy));

        dmGameObject::HInstance a = 0, b = 0;
        EXPECT_EQ(dmGameObject::RESULT_OK, dmGameSystem::CompFactorySpawn(world, lazy, scene.m_Collection, 0, Point3(0, 0, 0), Quat::identity(),
                                                                          Vector3(1.0f), 0, &a));
        ASSERT_NE(nullptr, (void*)a);
        EXPECT_NE(0u, dmGameObject::GetIdentifier(a));
        EXPECT_EQ(dmGameSystem::FACTORY_STATUS_LOADED, dmGameSystem::CompFactoryGetStatus(world, lazy));

        // The spawner and a: the third slot is b, then the buffer is full.
        EXPECT_EQ(dmGameObject::RESULT_OK, dmGameSystem::CompFactorySpawn(world, lazy, scene.m_Collection, 0, Point3(0, 0, 0), Quat::identity(),
                                                                          Vector3(1.0f), 0, &b));
        CapturedLog log;
        // Starts at null so that the check after the failed spawn can tell that no instance was
        // handed out.
        dmGameObject::HInstance c = 0;
        EXPECT_EQ(dmGameObject::RESULT_OUT_OF_RESOURCES, dmGameSystem::CompFactorySpawn(world, lazy, scene.m_Collection, 0,
                                                                                        Point3(0, 0, 0), Quat::identity(), Vector3(1.0f), 0, &c));
        EXPECT_EQ(nullptr, (void*)c);
        EXPECT_TRUE(log.Contains("Could not spawn an instance of prototype /spawn/lazy.goc.")) << log.Text();
        // The buffer is still full here, so a spawn that was really tried would give
        // RESULT_OUT_OF_RESOURCES again. The different result shows that the missing output
        // pointer is refused first.
        EXPECT_EQ(dmGameObject::RESULT_INVALID_OPERATION, dmGameSystem::CompFactorySpawn(world, lazy, scene.m_Collection, 0,
                                                                                         Point3(0, 0, 0), Quat::identity(), Vector3(1.0f), 0, 0));

        // Unloading a factory that does not load dynamically keeps its prototype.
        dmGameSystem::FactoryComponent* fixed = scene.Get<dmGameSystem::FactoryComponent>("factory", &world);
        // The call reports success although nothing is released; the status afterwards is what
        // shows the difference from the dynamic factory.
        EXPECT_TRUE(dmGameSystem::CompFactoryUnload(world, fixed));
        EXPECT_EQ(dmGameSystem::FACTORY_STATUS_LOADED, dmGameSystem::CompFactoryGetStatus(world, fixed));
    });
}

// Loads reported through the Lua callback (instance, url, success): a
// static factory without a preloader, a dynamic one through its preloader.
TEST(Factory, LoadCallbacks)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpawnScene scene(window);
        dmGameSystem::FactoryLoadWorld* world = 0;
        dmGameSystem::FactoryComponent* lazy = scene.Get<dmGameSystem::FactoryComponent>("lazy", &world);
        scene.PostToSpawner("load_factory");
        scene.PostToSpawner("load_lazy");
        // The dynamic load is spread over steps, so the loop waits for both records. The limit of
        // 100 turns a callback that never comes into a failed size check instead of an endless
        // test.
        for (int i = 0; i < 100 && g_Records.size() < 2; ++i)
            scene.Step(0.0f);
        ASSERT_EQ(2u, g_Records.size());
        for (const LoadRecord& r : g_Records)
        {
            EXPECT_TRUE(r.m_Ok);
            EXPECT_EQ(dmHashString64("/spawner"), r.m_URL.m_Path);
        }
        EXPECT_EQ(dmGameSystem::FACTORY_STATUS_LOADED, dmGameSystem::CompFactoryGetStatus(world, lazy));
        // -2 is LUA_NOREF: once the callback has run, the component holds no callback reference
        // that a later load could run or release a second time. The preloader is gone as well.
        EXPECT_EQ(-2, lazy->m_CallbackRef);
        EXPECT_EQ(nullptr, (void*)lazy->m_Preloader);
        EXPECT_TRUE(dmGameSystem::CompFactoryUnload(world, lazy));
        EXPECT_EQ(dmGameSystem::FACTORY_STATUS_UNLOADED, dmGameSystem::CompFactoryGetStatus(world, lazy));
    });
}

// A dynamic collection factory goes through status 0, 1, 2 and 0 after
// unload; a second load while loading is refused and keeps the first;
// unload while loading is refused.
TEST(CollectionFactory, DynamicLoadStatus)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpawnScene scene(window);
        dmGameSystem::FactoryLoadWorld* world = 0;
        dmGameSystem::CollectionFactoryComponent* squad = scene.Get<dmGameSystem::CollectionFactoryComponent>("lazysquad", &world);
        ASSERT_NE(nullptr, squad);
        std::vector<int> statuses = {dmGameSystem::CompCollectionFactoryGetStatus(squad)};
        // The three values are LUA_NOREF: no callback, no instance and no URL. The load still runs
        // through all its states, and its completion then has nothing to call, which the log check
        // further down relies on.
        ASSERT_TRUE(dmGameSystem::CompCollectionFactoryLoad(world, squad, -2, -2, -2));
        statuses.push_back(dmGameSystem::CompCollectionFactoryGetStatus(squad));
        {
            CapturedLog log;
            EXPECT_FALSE(dmGameSystem::CompCollectionFactoryLoad(world, squad, -2, -2, -2));
            EXPECT_FALSE(dmGameSystem::CompCollectionFactoryUnload(world, squad));
            EXPECT_TRUE(log.Contains("Trying to load factory prototype resources when already loading.")) << log.Text();
            EXPECT_TRUE(log.Contains("Trying to unload factory prototype resources while loading.")) << log.Text();
        }
        // Neither refused call has touched the first load: its preloader is still there and the
        // steps below bring it to the end.
        EXPECT_NE(nullptr, (void*)squad->m_Preloader);
        CapturedLog log;
        for (int i = 0; i < 100 && squad->m_Loading; ++i)
            scene.Step(0.0f);
        EXPECT_TRUE(log.Contains("Could not run collectionfactory.load complete callback because the instance has been deleted.")) << log.Text();
        statuses.push_back(dmGameSystem::CompCollectionFactoryGetStatus(squad));
        EXPECT_EQ(2u, dmGameSystem::CompCollectionFactoryGetDefaultResource(squad)->m_CollectionResources.Size());
        EXPECT_TRUE(dmGameSystem::CompCollectionFactoryUnload(world, squad));
        statuses.push_back(dmGameSystem::CompCollectionFactoryGetStatus(squad));
        // The four statuses were collected in order and are compared as one list, so a failure
        // prints the whole sequence rather than a single wrong state.
        EXPECT_EQ((std::vector<int>{0, 1, 2, 0}), statuses);
    });
}

// A three-object collection spawns under the prefix with its transforms
// and a property override for one instance; every id maps to a new one.
TEST(CollectionFactory, SpawnWithPrefixAndOverride)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpawnScene scene(window);
        dmGameSystem::FactoryLoadWorld* world = 0;
        dmGameSystem::CollectionFactoryComponent* squad = scene.Get<dmGameSystem::CollectionFactoryComponent>("squad", &world);
        ASSERT_NE(nullptr, squad);
        EXPECT_EQ(dmGameSystem::FACTORY_STATUS_LOADED, dmGameSystem::CompCollectionFactoryGetStatus(squad));
        EXPECT_EQ(3u, dmGameSystem::CompCollectionFactoryGetDefaultResource(squad)->m_CollectionResources.Size());

        dmGameObject::PropertyContainerBuilderParams bp;
        bp.m_NumberCount = 1;
        dmGameObject::HPropertyContainerBuilder builder = dmGameObject::PropertyContainerCreateBuilder(bp);
        dmGameObject::PropertyContainerPushFloat(builder, dmHashString64("health"), 99.0f);
        dmHashTable64<dmGameObject::HPropertyContainer> properties;
        properties.SetCapacity(1, 1);
        // The key is the id as written inside the collection, without the spawn prefix. The ids
        // table that comes back uses the same keys and maps each one to the prefixed id, here "/b"
        // to "/squad0/b".
        properties.Put(dmHashString64("/b"), dmGameObject::PropertyContainerCreate(builder));
        dmHashTable64<uint64_t> ids;
        ids.SetCapacity(4, 4);
        EXPECT_TRUE(dmGameSystem::CompCollectionFactorySpawn(world, squad, scene.m_Collection, "/squad0", Point3(100, 0, 0),
                                                             Quat::identity(), Vector3(1.0f), &properties, &ids));
        // The container still belongs to the test after the spawn and is destroyed here. The
        // health of 99 is read later, so the spawned object cannot depend on it any more.
        dmGameObject::PropertyContainerDestroy(*properties.Get(dmHashString64("/b")));
        EXPECT_EQ(3u, ids.Size());
        const uint64_t* b = ids.Get(dmHashString64("/b"));
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(dmHashString64("/squad0/b"), *b);
        // No Step runs in this test after the spawn, so the world transforms have to be computed
        // explicitly before the position is read. The x of 110 is the spawn position 100 plus 10
        // from the object's place in the collection.
        dmGameObject::UpdateTransforms(scene.m_Collection);
        EXPECT_EQ(110.0f, dmGameObject::GetWorldPosition(scene.Instance("/squad0/b")).getX());
        EXPECT_EQ(99.0f, scene.Health(scene.Instance("/squad0/b")));
        EXPECT_EQ(10.0f, scene.Health(scene.Instance("/squad0/a")));

        dmGameObject::PropertyDesc desc;
        dmGameObject::PropertyOptions options;
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, dmGameObject::GetProperty(scene.Instance("/spawner"), dmHashString64("squad"),
                                                                              dmHashString64("prototype"), options, desc));
        EXPECT_EQ(dmHashString64("/spawn/squad.collectionc"), desc.m_Variant.m_Hash);
    });
}

// A chain of factories whose prototypes name the next factory: the load of
// one nested a get deeper than the factory allows fails with a line naming
// where it stopped and leaves nothing behind; one at the bound loads, and
// the world steps on.
TEST(Factory, ReferenceChainsStopAtTheGetDepthBound)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            // The baseline for the leak check: a failed load has to give back every link of the
            // chain it had already fetched, which brings the count back to this value.
            const uint32_t before = dmResource::GetResourceCount(scene.m_Factory);
            {
                CapturedLog log;
                EXPECT_NE(dmResource::RESULT_OK, scene.Load("/past/c.collectionc"));
                char line[160];
                // The depth follows the constant, but the two file names are literal and belong to
                // the packed chain. Changing MAX_GET_DEPTH therefore needs new chains in the
                // archive and new names here.
                snprintf(line, sizeof(line),
                         "Unable to load /past/f63.factoryc (named by /past/g63.goc): reference chain at maximum depth %u",
                         dmResource::MAX_GET_DEPTH);
                // Exactly one line is expected: the place where the chain stops reports it, and
                // the outer links that fail in turn do not repeat the message.
                EXPECT_EQ(1, log.Count(line)) << log.Text();
                EXPECT_EQ(before, dmResource::GetResourceCount(scene.m_Factory));
            }
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load("/at/c.collectionc"));
            EXPECT_NE(nullptr, (void*)scene.Instance("/first"));
            for (int i = 0; i < 3; ++i)
                scene.Step();
        });
}

// An object whose dynamic factory spawns the object itself: after a spawn,
// the level's unload frees the object, the factory and the script, though
// the factory's prototype holds the factory.
TEST(Factory, SelfSpawningDynamicFactoryIsFreedWithItsLevel)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            const uint32_t before = dmResource::GetResourceCount(scene.m_Factory);
            scene.LoadMain("/spawn/self.collectionc");
            dmGameSystem::FactoryWorld* world = 0;
            dmGameSystem::FactoryComponent* factory = (dmGameSystem::FactoryComponent*)scene.Component("/self", "factory", (void**)&world);
            ASSERT_NE(nullptr, factory);
            dmGameObject::HInstance spawned = 0;
            // This spawn closes the ring: the factory now holds the prototype /spawn/self.goc,
            // which in turn holds the factory. Plain reference counts would keep both alive for
            // good, which is why the test spawns before it unloads the level.
            ASSERT_EQ(dmGameObject::RESULT_OK, dmGameSystem::CompFactorySpawn(world, factory, scene.m_Collection, 0, Point3(0, 0, 0),
                                                                              Quat::identity(), Vector3(1.0f), 0, &spawned));
            ASSERT_NE(nullptr, (void*)spawned);
            scene.Step();

            dmResource::Release(scene.m_Factory, scene.m_CollectionResource);
            // The release above was done by hand, so the scene must not keep a pointer to a
            // collection it no longer owns.
            scene.m_CollectionResource = 0;
            // The collection is torn down in the register's PostUpdate rather than in the release
            // itself, so the checks have to come after it.
            dmGameObject::PostUpdate(scene.m_Register);
            HResourceDescriptor descriptor;
            // The three paths are checked by name first, so a leak says what stayed. The total
            // count then covers everything else that the level loaded.
            for (const char* path : {"/spawn/self.goc", "/spawn/self.factoryc", "/spawn/unit.scriptc"})
                EXPECT_EQ(dmResource::RESULT_NOT_LOADED, dmResource::GetDescriptor(scene.m_Factory, path, &descriptor)) << path;
            EXPECT_EQ(before, dmResource::GetResourceCount(scene.m_Factory));
        });
}

// A prototype set from its file hands its old components back, destroyed
// after its objects are rebuilt: once the object is gone, nothing the
// prototype held (sprite, atlas, texture, material) stays loaded.
TEST(Factory, SetPrototypeLeavesNothingLoaded)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            const dmGameObject::HCollection collection = dmGameObject::NewCollection("set", scene.m_Factory, scene.m_Register, 16, 0);
            ASSERT_NE(0u, collection);
            dmGameObject::Init(collection);
            const char* path = "/main/panel.goc";
            const dmGameObject::HInstance instance = dmGameObject::New(collection, path);
            ASSERT_NE(0u, instance);
            // The prototype gets its own bytes back. The content stays the same, but the whole
            // replacement runs: new components are made, the object is rebuilt and the old
            // components are destroyed.
            ASSERT_EQ(dmResource::RESULT_OK, scene.Replace(path, scene.RawResource(path)));
            EXPECT_TRUE(dmGameObject::IsValid(instance));
            // Delete marks the object, and PostUpdate removes it. A lookup between the two calls
            // would still find the resources held.
            dmGameObject::Delete(collection, instance, false);
            dmGameObject::PostUpdate(collection);
            for (const char* held : {path, "/main/panel.spritec", "/atlas/four.texturesetc", "/atlas/four.texturec"})
                EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64(held))) << held;
            dmGameObject::DeleteCollection(collection);
        });
}
