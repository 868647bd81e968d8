// Particle effects of a packed scene: played, stopped and tinted by
// messages and by the particlefx module, drawn headless on Mesa, reloaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gamesys/components/comp_particlefx_private.h"
#include "gamesys/particlefx_ddf.h"
#include "gamesys/resources/res_particlefx.h"
#include "gamesys/scripts/script_particlefx.h"
#include "particle/particle_ddf.h"
#include "world_fixture.h"

namespace
{
    using gamesystest::DT;

    // The world of "/particles/particles.collectionc" with the particlefx
    // module; "/emitter" holds the effect "trail" and a script.
    struct ParticleScene : gamesystest::World
    {
        // Settings are extra project settings in the text form of an ini file; empty leaves the
        // options at their defaults.
        explicit ParticleScene(dmPlatform::HWindow window, const std::string& settings = "")
        : gamesystest::World(window, gamesystest::WorldOptions::Particles(settings))
        {
            // L belongs to the base, so the module is registered once the base constructor has
            // built the Lua state. Tests that never load the collection can use the module too.
            dmGameSystem::ScriptParticleFXRegister(L);
        }

        // The qualified call is needed, as this method hides the base's LoadMain and takes no
        // argument itself.
        void LoadMain() { gamesystest::World::LoadMain("/particles/particles.collectionc"); }

        // The world is reached through the "trail" component, so LoadMain must have run. Effects
        // of "other" are found in the same world.
        dmGameSystem::ParticleFXWorld* World()
        {
            void* world = 0;
            Component("/emitter", "trail", &world);
            return (dmGameSystem::ParticleFXWorld*)world;
        }

        dmGameObject::HInstance Emitter() { return Instance("/emitter"); }

        // A component message to the fragment, as any sender would post it.
        template <typename T>
        void Post(const char* fragment, const char* id, const T* message)
        {
            // T is deduced from the message pointer. A literal 0 gives nothing to deduce from, so
            // callers without a payload name the type, as in Post<PlayParticleFX>.
            gamesystest::World::Post("/emitter", fragment, id, message);
        }

        // A message the scene's script reacts to.
        void Tell(const char* id)
        {
            // One URL serves as sender and receiver, so to the script the message comes from
            // itself. It carries an id and no data.
            dmMessage::URL receiver = Url("/emitter", "script");
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(&receiver, &receiver, dmHashString64(id), 0, 0, 0, 0, 0, 0));
        }

        // The effect is an index into the playing effects, not an id. Once an effect has ended,
        // the same index can mean another one.
        uint32_t LiveParticles(uint32_t effect = 0)
        {
            dmGameSystem::ParticleFXWorld* world = World();
            // An index past the end counts as no particles, so a test may ask after its effect has
            // gone.
            if (effect >= world->m_Components.Size())
                return 0;
            // The last argument picks emitter 0, the one emitter that "trail" has.
            return dmParticle::GetParticleCount(world->m_ParticleContext, world->m_Components[effect].m_ParticleInstance, 0);
        }

        // The brightest channel of the window pixel at (x, y) from the bottom left.
        uint8_t LightAt(int32_t x, int32_t y)
        {
            // Taking the largest channel makes the check independent of the particle's colour: 0
            // means that red, green and blue are all black.
            const gamesystest::Rgb p = PixelAt(x, y);
            return std::max(p.r, std::max(p.g, p.b));
        }

        // Entries read "name:state", joined by commas. Each call empties the list, so a test sees
        // just what came in since its last call.
        std::string Results() { return gamesystest::World::Results(",", true); }
    };
}

// Recreate is called directly with hand-built params. That way any bytes can be fed to it and its
// result code read, without a changed file on disk.
TEST(ParticleFX, ResourceHoldsItsEmitterResources)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ParticleScene scene(window);
        void* resource = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/particles/trail.particlefxc", &resource));
        dmParticle::HPrototype prototype = (dmParticle::HPrototype)resource;
        ASSERT_EQ(1u, dmParticle::GetEmitterCount(prototype));
        EXPECT_NE((void*)0, dmParticle::GetMaterial(prototype, 0));
        EXPECT_NE((void*)0, dmParticle::GetTileSource(prototype, 0));

        HResourceDescriptor descriptor = 0;
        // The descriptor of the loaded resource leads the recreate to the prototype already held
        // here, so the checks below can go on using the same pointer.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetDescriptor(scene.m_Factory, "/particles/trail.particlefxc", &descriptor));
        ResourceRecreateParams params = {};
        params.m_Factory = scene.m_Factory;
        params.m_Filename = "/particles/trail.particlefxc";
        params.m_Resource = descriptor;

        // Bytes that are no effect: nothing changes.
        const uint8_t garbage[] = {0x0a, 0xff, 0xff, 0xff};
        params.m_Buffer = garbage;
        params.m_BufferSize = sizeof(garbage);
        // Both pointers are taken before the first recreate and serve as the reference for all
        // three attempts.
        void* material = dmParticle::GetMaterial(prototype, 0);
        void* tile_source = dmParticle::GetTileSource(prototype, 0);
        EXPECT_EQ(dmResource::RESULT_INVALID_DATA, dmGameSystem::ResParticleFXRecreate(&params));
        EXPECT_EQ(material, dmParticle::GetMaterial(prototype, 0));

        // An effect naming a missing material: the old effect stays with its resources.
        dmParticleDDF::Emitter emitter;
        // Zeroing first gives each field not set below a defined value, since the whole struct is
        // serialised later.
        memset(&emitter, 0, sizeof(emitter));
        emitter.m_Id = "trail";
        // The tile source and its animation are those the real effect uses, which leaves the
        // material as the one resource that cannot be found.
        emitter.m_TileSource = "/atlas/four.texturesetc";
        emitter.m_Animation = "cycle";
        emitter.m_Material = "/missing.materialc";
        emitter.m_MaxParticleCount = 4;
        // A zeroed rotation would be a quaternion of length 0; w = 1 makes it the identity.
        emitter.m_Rotation.m_W = 1.0f;
        dmParticleDDF::ParticleFX fx;
        memset(&fx, 0, sizeof(fx));
        // The array points at the emitter on the stack and copies nothing, so the emitter has to
        // stay alive until the effect is serialised.
        fx.m_Emitters.m_Data = &emitter;
        fx.m_Emitters.m_ArrayCount = 1;
        dmArray<uint8_t> bytes;
        dmDDF::SaveMessageToArray(&fx, dmParticleDDF::ParticleFX::m_DDFDescriptor, bytes);
        // The params only point into the array, so it must outlive the recreate call.
        params.m_Buffer = bytes.Begin();
        params.m_BufferSize = bytes.Size();
        {
            CapturedLog log;
            EXPECT_NE(dmResource::RESULT_OK, dmGameSystem::ResParticleFXRecreate(&params));
            EXPECT_TRUE(log.Contains("Could not load material \"/missing.materialc\" for particle fx \"/particles/trail.particlefxc\"."));
        }
        EXPECT_EQ(material, dmParticle::GetMaterial(prototype, 0));
        EXPECT_EQ(tile_source, dmParticle::GetTileSource(prototype, 0));

        // The file itself again: a new effect in the same prototype, its resources held.
        void* raw = 0;
        uint32_t raw_size = 0;
        // GetRaw allocates the buffer and leaves it to the caller, who frees it after the recreate
        // has read it.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetRaw(scene.m_Factory, "/particles/trail.particlefxc", &raw, &raw_size));
        params.m_Buffer = raw;
        params.m_BufferSize = raw_size;
        EXPECT_EQ(dmResource::RESULT_OK, dmGameSystem::ResParticleFXRecreate(&params));
        free(raw);
        ASSERT_EQ(1u, dmParticle::GetEmitterCount(prototype));
        // The same paths lead to resources that are already loaded, so the pointers match although
        // the effect was built anew.
        EXPECT_EQ(material, dmParticle::GetMaterial(prototype, 0));
        EXPECT_EQ(tile_source, dmParticle::GetTileSource(prototype, 0));
        dmResource::Release(scene.m_Factory, resource);
    });
}

// The emitter plays 30 particles a second; messages start, stop and tint it,
// and its quads reach the screen at the game object.
TEST(ParticleFX, MessagesAndHeadlessRender)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ParticleScene scene(window);
        scene.LoadMain();
        scene.Step();
        // The array counts playing effects, not components: "trail" and "other" both exist by now,
        // but neither has been played.
        EXPECT_EQ(0u, scene.World()->m_Components.Size());
        scene.Post<dmGameSystemDDF::PlayParticleFX>("trail", "play_particle_fx", 0);
        scene.Post<dmGameSystemDDF::PlayParticleFX>("other", "play_particle_fx", 0);
        // Thirty steps of 1/60 s make half a second, and 30 particles a second then give 15. The
        // tolerance of 1 allows for a spawn falling just before or after the last step.
        for (int i = 0; i < 30; ++i)
            scene.Step();
        dmGameSystem::ParticleFXWorld* world = scene.World();
        ASSERT_EQ(2u, world->m_Components.Size());
        EXPECT_EQ(2u, world->m_EmitterCount);
        EXPECT_NEAR(15.0f, (float)scene.LiveParticles(0), 1.0f);
        // The particles sit at the game object (emitter of size 0), drawn in one batch.
        EXPECT_EQ(1u, scene.m_RenderObjects);
        // The object's position shows light while a point far from it stays black, so the quads
        // are placed and do not fill the window.
        EXPECT_GT(scene.LightAt(200, 150), 0);
        EXPECT_EQ(0, scene.LightAt(50, 50));

        dmGameSystemDDF::SetConstantParticleFX tint;
        memset(&tint, 0, sizeof(tint));
        tint.m_EmitterId = dmHashString64("trail");
        tint.m_NameHash = dmHashString64("tint");
        // One element of the matrix is set and the others stay 0 from the memset.
        tint.m_Value.m_M00 = 0.5f;
        scene.Post("trail", "set_constant_particle_fx", &tint);
        scene.Step();
        // Both effects of the object are tinted alike: one batch still.
        EXPECT_EQ(1u, scene.m_RenderObjects);
        dmGameSystemDDF::ResetConstantParticleFX reset = {tint.m_EmitterId, tint.m_NameHash};
        scene.Post("trail", "reset_constant_particle_fx", &reset);

        // Stop reaches only the addressed component's effects.
        dmGameSystemDDF::StopParticleFX stop = {true};
        // With the flag true the effect is gone after a single step, live particles included, so
        // the count can be checked at once.
        scene.Post("trail", "stop_particle_fx", &stop);
        scene.Step();
        ASSERT_EQ(1u, world->m_Components.Size());
        EXPECT_EQ(dmHashString64("other"), world->m_Components[0].m_ComponentId);
        // Index 0 now means "other", so this shows that its particles kept living through the
        // stop.
        EXPECT_GT(scene.LiveParticles(0), 0u);
    });
}

TEST(ParticleFX, ConstantsWithoutEffectsWarn)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ParticleScene scene(window);
        scene.LoadMain();
        // The capture starts after the load and before the step in which both messages are
        // handled, so it holds both warnings.
        CapturedLog log;
        dmGameSystemDDF::SetConstantParticleFX tint;
        // No effect is playing, so the lookup fails whatever the ids are, and zeros will do.
        memset(&tint, 0, sizeof(tint));
        scene.Post("trail", "set_constant_particle_fx", &tint);
        dmGameSystemDDF::ResetConstantParticleFX reset = {0, 0};
        scene.Post("trail", "reset_constant_particle_fx", &reset);
        scene.Step();
        EXPECT_TRUE(log.Contains("Particle FX to set constant for could not be found. You need to start playing it before setting constants."));
        EXPECT_TRUE(log.Contains("Particle FX to reset constant for could not be found."));
    });
}

TEST(ParticleFX, TooManyEmittersSkipTheWorld)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // Each effect has one emitter, so playing two of them exceeds a limit of 1.
        ParticleScene scene(window, "[particle_fx]\nmax_emitter_count = 1\n");
        scene.LoadMain();
        scene.Post<dmGameSystemDDF::PlayParticleFX>("trail", "play_particle_fx", 0);
        scene.Post<dmGameSystemDDF::PlayParticleFX>("other", "play_particle_fx", 0);
        CapturedLog log;
        for (int i = 0; i < 10; ++i)
            scene.Step();
        // Zero, not one: over the limit even the effect that would have fitted is not drawn.
        EXPECT_EQ(0u, scene.m_RenderObjects);
        EXPECT_TRUE(log.Contains("Max number of emitters reached (1), some objects will not be rendered."));
    });
}

// particlefx.play hears the emitter states; one callback shared by two
// effects lives until the last one sleeps.
TEST(ParticleFX, LuaModuleReceivesStates)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ParticleScene scene(window);
        scene.LoadMain();
        scene.Tell("play_trail");
        scene.Step();
        scene.Step();
        // The number is the emitter state: 1 is prespawn, 2 spawning, 3 postspawn and 0 sleeping.
        // Starting gives 1 then 2, and the stop below gives 3 then 0.
        EXPECT_EQ("trail:1,trail:2", scene.Results());
        scene.Tell("stop_trail");
        scene.Step();
        scene.Step();
        EXPECT_EQ("trail:3,trail:0", scene.Results());
        EXPECT_EQ(0u, scene.World()->m_Components.Size());

        scene.Tell("play_all");
        scene.Step();
        EXPECT_EQ(2u, scene.World()->m_Components.Size());
        // Both effects start at once, named after the path of the URL.
        EXPECT_EQ("other:1,other:1,other:2,other:2", scene.Results());
        // They were played without a fragment: a stop without one reaches them.
        dmGameSystemDDF::StopParticleFX stop = {true};
        scene.Post((const char*)0, "stop_particle_fx", &stop);
        scene.Step();
        EXPECT_EQ("other:3,other:3,other:0,other:0", scene.Results());
        EXPECT_EQ(0u, scene.World()->m_Components.Size());

        // Without a callback, and with an unknown stop option.
        CapturedLog log;
        scene.Tell("play_quiet");
        for (int i = 0; i < 5; ++i)
            scene.Step();
        scene.Tell("stop_unknown");
        scene.Step();
        // The effect ran through its first states during the steps above, but with no callback
        // nothing is recorded.
        EXPECT_EQ("", scene.Results());
        EXPECT_TRUE(log.Contains("Unknown option to particlefx.stop() foo"));
        // A clearing stop removes the effect within one step, as above. Here it is still present
        // with live particles, so the unknown option did not clear it.
        EXPECT_EQ(1u, scene.World()->m_Components.Size());
        EXPECT_GT(scene.LiveParticles(0), 0u);
    });
}

// A reload replays the playing effect; its callback is released, not leaked.
TEST(ParticleFX, ReloadReplaysPlayingEffects)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ParticleScene scene(window);
        scene.LoadMain();
        scene.Tell("play_trail");
        // Twenty steps of 1/60 s at 30 particles a second leave about 10 alive.
        for (int i = 0; i < 20; ++i)
            scene.Step();
        const uint32_t live = scene.LiveParticles(0);
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, "/particles/trail.particlefxc", 0));
        // No step lies between the reload and this count, so the replay has to bring the new
        // effect to the old one's age inside the reload call.
        EXPECT_NEAR((float)live, (float)scene.LiveParticles(0), 1.0f);
        // Drops the states heard before the reload, so that the empty result below speaks for the
        // time after it.
        scene.Results();
        scene.Tell("stop_trail");
        for (int i = 0; i < 3; ++i)
            scene.Step();
        // The stop ends the effect, yet no state arrives, because the replayed effect has no
        // callback any more.
        EXPECT_EQ("", scene.Results());
        EXPECT_EQ(0u, scene.World()->m_Components.Size());
    });
}

TEST(ParticleFX, LuaErrors)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ParticleScene scene(window);
        // No collection is loaded, so these chunks run outside any script instance. A play without
        // arguments fails on its argument count before the instance is looked up.
        struct Case { const char* code; const char* error; } cases[] = {
            {"particlefx.play()", "particlefx.play expects atleast URL as parameter"},
            {"particlefx.play('#trail')", "no instance could be found in the current script environment"},
            {"particlefx.stop('#trail')", "no instance could be found in the current script environment"},
        };
        for (const Case& c : cases)
        {
            // Loading only compiles the chunk. Its success shows that the error below comes from
            // the call and not from the syntax.
            ASSERT_EQ(0, luaL_loadstring(scene.L, c.code));
            ASSERT_NE(0, lua_pcall(scene.L, 0, 0, 0));
            // The text is searched for, not compared whole, as Lua can put the chunk's position in
            // front of it.
            EXPECT_NE(std::string::npos, std::string(lua_tostring(scene.L, -1)).find(c.error)) << lua_tostring(scene.L, -1);
            lua_pop(scene.L, 1);
        }
        lua_getglobal(scene.L, "particlefx");
        lua_getfield(scene.L, -1, "EMITTER_STATE_POSTSPAWN");
        EXPECT_EQ(3, lua_tointeger(scene.L, -1));
        // Takes off both the constant and the module table.
        lua_pop(scene.L, 2);
    });
}

// Per-emitter overrides: they reach effects played after the change.
TEST(ParticleFX, EmitterProperties)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ParticleScene scene(window);
        scene.LoadMain();
        void* two = 0;
        // The image property takes a path hash, from which no file can be loaded, so the atlas is
        // loaded beforehand. The pointer is also compared with the override below.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/atlas/two.texturesetc", &two));
        const HashValue64 trail = dmHashString64("trail");
        dmGameObject::PropertyOptions options;
        // The same hash is used in two roles: as the component's id in the calls, and here as the
        // key that picks the emitter within the effect.
        dmGameObject::AddPropertyOptionsKey(&options, trail);
        dmGameObject::PropertyDesc desc;
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::GetProperty(scene.Emitter(), trail, dmHashString64("animation"), options, desc));
        EXPECT_EQ(dmHashString64("cycle"), desc.m_Variant.m_Hash);
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::GetProperty(scene.Emitter(), trail, dmHashString64("image"), options, desc));
        EXPECT_EQ(dmHashString64("/atlas/four.texturesetc"), desc.m_Variant.m_Hash);
        dmGameObject::PropertyOptions unknown;
        dmGameObject::AddPropertyOptionsKey(&unknown, dmHashString64("nobody"));
        // The property itself exists; it is the emitter key that finds nothing.
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_NOT_FOUND,
                  dmGameObject::GetProperty(scene.Emitter(), trail, dmHashString64("image"), unknown, desc));

        {
            CapturedLog log;
            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_NOT_FOUND,
                      dmGameObject::SetProperty(scene.Emitter(), trail, dmHashString64("animation"), options,
                                                dmGameObject::PropertyVar(dmHashString64("missing"))));
            EXPECT_TRUE(log.Contains("Animation 'missing' not found in atlas"));
            // Changing the image can change the animation too: the new atlas has no "cycle", so
            // the emitter falls back to "red", as the next read confirms.
            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                      dmGameObject::SetProperty(scene.Emitter(), trail, dmHashString64("image"), options,
                                                dmGameObject::PropertyVar(dmHashString64("/atlas/two.texturesetc"))));
            EXPECT_TRUE(log.Contains("Atlas doesn't contains animation 'cycle'. Animation 'red' will be used"));
        }
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::GetProperty(scene.Emitter(), trail, dmHashString64("animation"), options, desc));
        EXPECT_EQ(dmHashString64("red"), desc.m_Variant.m_Hash);
        // Set after the image, because an animation is looked up in the atlas that is current at
        // that moment.
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::SetProperty(scene.Emitter(), trail, dmHashString64("animation"), options,
                                            dmGameObject::PropertyVar(dmHashString64("green"))));

        // A new effect draws the override's frames.
        scene.Post<dmGameSystemDDF::PlayParticleFX>("trail", "play_particle_fx", 0);
        for (int i = 0; i < 10; ++i)
            scene.Step();
        dmGameSystem::ParticleFXWorld* world = scene.World();
        ASSERT_EQ(1u, world->m_Components.Size());
        ASSERT_NE((dmGameSystem::ParticleFXOverrides*)0, world->m_Components[0].m_Overrides);
        // Overrides are indexed by emitter, and 0 is the only one here.
        EXPECT_EQ(two, (*world->m_Components[0].m_Overrides)[0].m_TextureSet);
        uint8_t bgra[4] = {0, 0, 0, 0};
        dmGraphics::ReadPixels(scene.m_Graphics, 200, 150, 1, 1, bgra, sizeof(bgra));
        // Bytes come in the order blue, green, red, alpha. Had the fallback "red" stayed, index 2
        // would be lit instead of index 1.
        EXPECT_EQ(255, bgra[1]); // green
        EXPECT_EQ(0, bgra[2]);
        // An effect with a callback is still playing when the world goes.
        scene.Tell("play_trail");
        scene.Step();
        scene.Step();
        // The effect played by message has no callback, so only the states of the second one are
        // listed.
        EXPECT_EQ("trail:1,trail:2", scene.Results());
        dmResource::Release(scene.m_Factory, two);
    });
}
