// Sprites of a packed atlas drawn headless: flip-book frames as pixels,
// batching into render objects, reloads and the index width.

#include <gtest/gtest.h>

#include <math.h>

#include "script_scene.h"

using namespace gamesystest;

namespace
{
    // Loads small collections and resources into a windowed test scene and judges sprites by the
    // pixels they leave, the fields of the live component and world, and the captured log lines.
    // Each test builds its own scene inside RunInFrame, so no state passes from one to the next.
    // The drawing tests load the main collection first, then look components up, and read pixels,
    // batch hashes and vertex counts only after a Step, which produces them. A step of 0 draws
    // without advancing the animation, so RED, the first frame, is what an undisturbed sprite
    // shows. The resource tests at the end ask the factory directly and expect a failed load.
    const Rgb RED = {255, 0, 0}, GREEN = {0, 255, 0}, BLUE = {0, 0, 255}, WHITE = {255, 255, 255};
}

// A 64x64 atlas of four solid frames (3 mip levels), a ping-pong flip-book
// at 10 fps stepped at dt 0.1: frames 0, 1, 2, 3, 2, 1, 0 on screen.
TEST(SpriteRender, PingPongFramesOnScreen)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain();
            dmGameSystem::SpriteComponent* left = scene.Sprite("/left");
            // An ASSERT returns from the lambda, not from the TEST body, so it stops the
            // dereferences below when the lookup fails while the scene is still destroyed on the
            // way out.
            ASSERT_NE(nullptr, left);
            dmGameSystem::TextureSetResource* set = left->m_Resource->m_Textures[0].m_TextureSet;
            EXPECT_EQ(64u, set->m_TextureSet->m_Width);
            EXPECT_EQ(3, dmGraphics::GetTextureMipmapCount(scene.m_Graphics, set->m_Texture->m_Texture));
            // The speed is in cycles per second. Four frames played forth and back take 6 frame
            // times (0, 1, 2, 3, 2, 1), so at 10 fps a cycle lasts 0.6 s and the speed is 10 / 6,
            // about 1.67.
            EXPECT_FLOAT_EQ(10.0f / 6.0f, left->m_AnimSpeed);

            // Seven entries for a cycle of six: the last one proves that the animation wraps to
            // frame 0 rather than holding or repeating an end frame.
            const Rgb expected[] = {RED, GREEN, BLUE, WHITE, BLUE, GREEN, RED};
            for (uint32_t i = 0; i < 7; ++i)
            {
                // The first step is 0 so that frame 0 is drawn before time moves. Each later 0.1 s
                // adds a sixth of a cycle, which is exactly one frame.
                scene.Step(i == 0 ? 0.0f : 0.1f);
                EXPECT_EQ(expected[i], scene.PixelAt(100, 100)) << "step " << i;
                EXPECT_EQ(expected[i], scene.PixelAt(300, 100)) << "step " << i;
                // Halfway between the two sprites only the background may show, so a quad drawn
                // too wide or in the wrong place fails here.
                EXPECT_EQ((Rgb{0, 0, 0}), scene.PixelAt(200, 100));
            }
        });
}

// Equal sprites share one render object; a tint on one splits them; an
// atlas reload changes the batch key of both.
TEST(SpriteRender, BatchesSplitByConstantsAndReload)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain();
            scene.Step(0.0f);
            EXPECT_EQ(1u, scene.m_RenderObjects);
            dmGameSystem::SpriteComponent* left = scene.Sprite("/left");
            dmGameSystem::SpriteComponent* right = scene.Sprite("/right");
            EXPECT_EQ(left->m_BatchHash, right->m_BatchHash);

            // The tint is set on the left sprite alone. The right one keeps its constants, so the
            // pixel read at its place after the reload is still the plain frame colour.
            const dmGameObject::PropertyResult r =
                dmGameObject::SetProperty(scene.Instance("/left"), dmHashString64("sprite"), dmHashString64("tint"),
                                          dmGameObject::PropertyOptions(), dmGameObject::PropertyVar(Vector4(1.0f, 0.0f, 0.0f, 1.0f)));
            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, r);
            scene.Step(0.0f);
            // The count covers the last step only: 1 before the tint and 2 now, not a running
            // total of 3.
            EXPECT_EQ(2u, scene.m_RenderObjects);
            EXPECT_NE(left->m_BatchHash, right->m_BatchHash);

            // Taken after the tint has already split the batches, so the change found further down
            // can only come from the reload.
            const uint32_t before = right->m_BatchHash;
            const uint8_t version = right->m_Resource->m_Textures[0].m_TextureSet->m_Version;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, "/atlas/four.texturesetc", 0));
            EXPECT_EQ(version + 1, right->m_Resource->m_Textures[0].m_TextureSet->m_Version);
            // The hash is compared after another step, because the sprite has to be updated and
            // drawn again before its key reflects the reloaded set.
            scene.Step(0.0f);
            EXPECT_NE(before, right->m_BatchHash);
            EXPECT_EQ(RED, scene.PixelAt(300, 100));
        });
}

// A world drawing more than 65536 vertices draws with 32-bit indices.
TEST(SpriteRender, ManySpritesUseWideIndices)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // At four vertices a sprite, 17500 sprites make 70000, so the highest index is 69999,
        // beyond the 65535 that 16 bits can hold.
        const uint32_t count = 17500; // 70000 vertices
        // The limits are set a little above the count, leaving room for the collection's own
        // objects; a lower limit would make a spawn fail before the index width is ever tested.
        World scene(window, {.m_MaxSprites = count + 2, .m_MaxInstances = count + 16});
        scene.LoadMain();
        scene.Step(0.0f);
        dmGameSystem::SpriteWorld* world = 0;
        scene.Sprite("/left", &world);
        // With just the loaded sprites the world starts on 16-bit indices, which makes the later
        // EXPECT_FALSE proof of a switch during the world's life and not of a fixed setting.
        EXPECT_TRUE(world->m_Is16BitIndex);
        // Two fewer than the count, since the main collection already holds the left and right
        // sprites: 17498 + 2 = 17500.
        for (uint32_t i = 0; i < count - 2; ++i)
        {
            dmGameObject::HInstance instance = dmGameObject::New(scene.m_Collection, "/main/left.goc");
            ASSERT_NE(0u, instance);
            dmGameObject::SetPosition(instance, Point3(500.0f, 300.0f, 0.0f));
            // The two calls below work on the collection and instance objects themselves, so both
            // handles are resolved first. Initialising comes before joining the update, and the
            // position is set before either.
            dmGameObject::Collection* collection = dmGameObject::GetCollectionFromHandle(scene.m_Collection);
            dmGameObject::Instance* object = dmGameObject::GetInstanceFromHandle(collection, instance);
            ASSERT_TRUE(dmGameObject::InitInstance(collection, object));
            ASSERT_TRUE(dmGameObject::DoAddToUpdate(collection, object));
        }
        scene.Step(0.0f);
        scene.Step(0.0f);
        EXPECT_EQ(70000u, world->m_VertexCount);
        EXPECT_FALSE(world->m_Is16BitIndex);
        // One pixel is read from the pile of spawned sprites and one from a sprite loaded at the
        // start, so both old and new quads must survive the change of index width.
        EXPECT_EQ(RED, scene.PixelAt(500, 300));
        EXPECT_EQ(RED, scene.PixelAt(100, 100));
    });
}

// Properties as scripts see them: a refused constant write reports its
// error, the cursor is given in the user's terms, auto-sized sprites keep
// their size.
TEST(SpriteRender, PropertyWrites)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain();
            scene.Step(0.0f);
            dmGameSystem::SpriteComponent* left = scene.Sprite("/left");
            dmGameObject::HInstance instance = scene.Instance("/left");
            // A negative index means that no index option is attached, so the default call
            // addresses the property as a whole; 0 and up are passed on as an explicit element.
            auto set = [&](const char* name, const dmGameObject::PropertyVar& value, int32_t index = -1)
            {
                dmGameObject::PropertyOptions options;
                if (index >= 0)
                    dmGameObject::AddPropertyOptionsIndex(&options, index);
                return dmGameObject::SetProperty(instance, dmHashString64("sprite"), dmHashString64(name), options, value);
            };
            auto get = [&](const char* name)
            {
                dmGameObject::PropertyDesc desc;
                // EXPECT is needed here because ASSERT expands to a bare return, which does not
                // compile in a lambda that returns a value. On failure the variant is still
                // returned, and the caller's own check then judges it.
                EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                          dmGameObject::GetProperty(instance, dmHashString64("sprite"), dmHashString64(name),
                                                    dmGameObject::PropertyOptions(), desc));
                return desc.m_Variant;
            };

            {
                // The inner scope ends the capture after this one write, so the count of 1 belongs
                // to the refused index and to nothing later in the test.
                CapturedLog log;
                EXPECT_EQ(dmGameObject::PROPERTY_RESULT_INVALID_INDEX, set("tint", dmGameObject::PropertyVar(Vector4(1.0f)), 1));
                EXPECT_EQ(1, log.Count("Tried to set index outside of bounds for property tint[1]: 1")) << log.Text();
            }
            // Writing one component must leave its neighbours alone: x becomes 0.5 while y still
            // reads 1.
            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, set("tint.x", dmGameObject::PropertyVar(0.5f)));
            EXPECT_FLOAT_EQ(0.5f, get("tint").m_V4[0]);
            EXPECT_FLOAT_EQ(1.0f, get("tint").m_V4[1]);

            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, set("cursor", dmGameObject::PropertyVar(0.25f)));
            // The timer spans the whole ping-pong cycle, forth and back, while the cursor spans
            // one pass. A cursor of 0.25 is therefore stored as 0.25 / 2 = 0.125, and reading it
            // doubles it back to 0.25.
            EXPECT_FLOAT_EQ(0.125f, left->m_AnimTimer);
            EXPECT_FLOAT_EQ(0.25f, (float)get("cursor").m_Number);
            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH, set("cursor", dmGameObject::PropertyVar(dmHashString64("x"))));

            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, set("playback_rate", dmGameObject::PropertyVar(-1.0f)));
            EXPECT_FLOAT_EQ(-1.0f, left->m_PlaybackRate);

            const Vector3 size = left->m_Size;
            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_UNSUPPORTED_OPERATION, set("size", dmGameObject::PropertyVar(Vector3(5.0f))));
            EXPECT_EQ(size.getX(), left->m_Size.getX());
            EXPECT_FLOAT_EQ(32.0f, (float)get("size.x").m_Number);
            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_READ_ONLY, set("animation", dmGameObject::PropertyVar(dmHashString64("red"))));
            EXPECT_EQ(dmHashString64("cycle"), get("animation").m_Hash);
        });
}

// play_flipbook hands its callback back when the sprite refuses the
// animation, when the message finds no sprite, and when the sprite that took
// it is deleted; a NaN offset plays from the start.
TEST(SpriteScript, PlayFlipbookCallbacksAreReleased)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        scriptscene::ScriptScene scene(window);
        CapturedLog log;
        // The table has weak keys, so an entry vanishes once nothing else refers to its function;
        // held_count forces collection and counts those still referenced. Ten rounds of three
        // callbacks plus the kept one add 31 entries, of which 1 may remain. A single leaking path
        // would leave 11. The started flag makes the body run once although the update is called
        // every frame.
        scene.Lua("held = setmetatable({}, {__mode = 'k'}) "
                  "function held_count() collectgarbage() collectgarbage() "
                  "  local n = 0 for _ in pairs(held) do n = n + 1 end return n end "
                  "test_update = function(self)"
                  "  if go.get_id() ~= hash('/runner') or started then return end"
                  "  started = true"
                  "  for i = 1, 10 do"
                  "    local refused, nowhere, absent = function() end, function() end, function() end"
                  "    held[refused] = true held[nowhere] = true held[absent] = true"
                  "    sprite.play_flipbook('#sprite', 'missing', refused)"
                  "    sprite.play_flipbook('/nowhere#sprite', 'cycle', nowhere)"
                  "    sprite.play_flipbook('/listener#sprite', 'cycle', absent)"
                  "  end"
                  "  local kept = function() end held[kept] = true"
                  "  sprite.play_flipbook('#sprite', 'cycle', kept, {offset = 0/0})"
                  " end");
        ASSERT_TRUE(scene.FramesUntil("started"));
        // The play requests travel as messages, so a few frames pass to let them be handled and
        // their callbacks be released before counting.
        for (int i = 0; i < 5; ++i)
            scene.Frame();
        scene.Lua("count = held_count()");
        EXPECT_EQ("1", scene.Global("count")) << "only the playing sprite holds its callback";
        EXPECT_EQ(10, log.Count("Unable to play animation 'missing'")) << log.Text();
        // A NaN that reached the timer would stay there, as adding to NaN gives NaN. The upper
        // bound then shows that playback began near 0 and has moved on only by the few frames run.
        EXPECT_TRUE(isfinite(scene.Sprite("/runner")->m_AnimTimer));
        EXPECT_LT(scene.Sprite("/runner")->m_AnimTimer, 0.5f);

        // The listener's callback replaces the runner's own; the runner then goes.
        scene.Lua("test_update = function(self)"
                  "  if go.get_id() ~= hash('/listener') or listened then return end"
                  "  listened = true"
                  "  local f = function() end held[f] = true"
                  "  sprite.play_flipbook('/runner#sprite', 'cycle', f)"
                  "  go.delete('/runner')"
                  " end");
        ASSERT_TRUE(scene.FramesUntil("listened"));
        for (int i = 0; i < 5; ++i)
            scene.Frame();
        // Zero needs both releases to work: the runner's first callback when the new one replaces
        // it, and the new one when the runner is deleted. Either one left behind would give 1.
        scene.Lua("test_update = nil count = held_count()");
        EXPECT_EQ("0", scene.Global("count"));
    });
}

// A texture-set recreate whose texture cannot be had fails and leaves the
// set as it was; the sprites using it still draw.
TEST(TextureSetResource, FailedRecreateKeepsTheOldSet)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain();
            scene.Step(0.0f);
            void* resource = 0;
            // This takes a reference of its own, which keeps the set alive while its fields are
            // compared and is given back at the end of the test.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/atlas/four.texturesetc", &resource));
            dmGameSystem::TextureSetResource* set = (dmGameSystem::TextureSetResource*)resource;
            dmGameSystemDDF::TextureSet* message = set->m_TextureSet;
            dmGameSystem::TextureResource* texture = set->m_Texture;
            const HashValue64 texture_path = set->m_TexturePath;
            // A shallow copy: its pointers still lead into the live message, which is fine as it
            // is only serialised. The two assignments below change the copy's own fields and leave
            // the live set untouched.
            dmGameSystemDDF::TextureSet copy = *message;
            copy.m_Texture = "/atlas/missing.texturec";
            copy.m_TextureHash = 0;
            dmArray<uint8_t> bytes;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&copy, dmGameSystemDDF::TextureSet::m_DDFDescriptor, bytes));
            // Repeated because one failed attempt could hide damage that the next would meet, such
            // as a reference to the old texture dropped each time.
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                CapturedLog log;
                EXPECT_NE(dmResource::RESULT_OK,
                          dmResource::SetResource(scene.m_Factory, dmHashString64("/atlas/four.texturesetc"), bytes.Begin(), bytes.Size()));
            }
            // Pointers are compared, not contents: the set must still hold the very same message
            // and texture, not equal replacements. The animation lookup and the step after it then
            // use them.
            EXPECT_EQ(message, set->m_TextureSet);
            EXPECT_EQ(texture, set->m_Texture);
            EXPECT_EQ(texture_path, set->m_TexturePath);
            EXPECT_NE(nullptr, set->m_AnimationIds.Get(dmHashString64("cycle")));
            scene.Step(1.0f / 60.0f);
            dmResource::Release(scene.m_Factory, resource);
        });
}

// A missing atlas is named with the sprite and its field, in one line.
TEST(SpriteResource, MissingAtlasNamesTheSpriteAndTheField)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            CapturedLog log;
            void* sprite = 0;
            EXPECT_NE(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/main/lost.spritec", &sprite));
            // The count must be exactly 1, so the same failure reported again at an outer level of
            // loading would fail the test too.
            EXPECT_EQ(1, log.Count("Resource not found: /main/absent.texturesetc (named by /main/lost.spritec: textures.texture)"))
                << log.Text();
        });
}

// A default animation the atlas lacks is refused with a line naming the
// sprite, the field and the atlas's animations.
TEST(SpriteResource, MissingDefaultAnimationNamesTheSpriteAndTheAtlas)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            void* atlas = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/atlas/four.texturesetc", &atlas));
            // The expected list is built from the loaded atlas in its own order, so changing the
            // atlas's animations does not break the test. Two ids a and b give "a, b", with no
            // separator before the first.
            std::string names;
            const dmGameSystemDDF::TextureSet* set = ((dmGameSystem::TextureSetResource*)atlas)->m_TextureSet;
            for (uint32_t i = 0; i < set->m_Animations.m_ArrayCount; ++i)
                names += (i ? ", " : "") + std::string(set->m_Animations.m_Data[i].m_Id);
            CapturedLog log;
            void* sprite = 0;
            EXPECT_NE(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/main/typo.spritec", &sprite));
            EXPECT_EQ(1, log.Count("Default animation 'cycel' not found (/main/typo.spritec: default_animation; "
                                   "/atlas/four.texturesetc has " +
                                   names + ")"))
                << log.Text();
            // Released only now because the set pointer reads from this resource; the failed
            // sprite load handed out nothing to release.
            dmResource::Release(scene.m_Factory, atlas);
        });
}
