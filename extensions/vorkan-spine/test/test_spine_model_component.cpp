// The spine model component in a packed collection: creation with the
// default animation, the world's capacity from the settings, the full
// pool, enable/disable, and models rebuilt when their scene is reloaded.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "ddf/ddf.h"
#include "spine/Animation.h"
#include "spine/Skeleton.h"
#include "spine_model_scene.h"

using spinescene::SpineScene;
using namespace dmSpine;

namespace
{
    // Gives -1 for a track without an entry, a value no playing track in these tests has. The
    // track itself must exist, since the index is not checked here.
    float TrackTime(const SpineModelComponent* c, uint32_t track = 0)
    {
        const spTrackEntry* entry = c->m_AnimationTracks[track].m_AnimationInstance;
        return entry ? entry->trackTime : -1.0f;
    }

    // The phase is a small number packed into the flag word, so it is masked out and shifted down
    // before use.
    uint32_t Phase(const SpineModelComponent* c)
    {
        return (c->m_Flags & SPINE_FLAG_PHASE_MASK) >> SPINE_FLAG_PHASE_SHIFT;
    }
}

// Each model starts on the default skin (its own names none that exists)
// with "swing" looping on track 0, mixed "first", and advances with dt.
TEST(SpineModel, CreatedPlayingTheDefaultAnimation)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window);
        SpineModelWorld* world = 0;
        SpineModelComponent* arm = scene.Model("/arm", &world);
        SpineModelComponent* other = scene.Model("/other");
        ASSERT_NE(nullptr, arm);
        ASSERT_NE(nullptr, other);
        ASSERT_NE(nullptr, arm->m_SkeletonInstance);
        EXPECT_EQ(arm->m_SkeletonInstance->data->defaultSkin, arm->m_SkeletonInstance->skin);
        ASSERT_EQ(1u, arm->m_AnimationTracks.Size());
        const spTrackEntry* entry = arm->m_AnimationTracks[0].m_AnimationInstance;
        ASSERT_NE(nullptr, entry);
        EXPECT_STREQ("swing", entry->animation->name);
        EXPECT_TRUE(entry->loop);
        EXPECT_EQ(SP_MIX_BLEND_FIRST, entry->mixBlend);
        EXPECT_EQ(SPINE_PLAYBACK_LOOP_FORWARD, arm->m_AnimationTracks[0].m_Playback);
        EXPECT_EQ(dmHashString64("swing"), arm->m_AnimationTracks[0].m_AnimationId);
        // Only these three bits are compared; the flag word also holds the phase and other state,
        // which may differ between models.
        const uint16_t expected = SPINE_FLAG_ENABLED | SPINE_FLAG_ALLOW_INSTANCING | SPINE_FLAG_BOUNDS_DIRTY;
        EXPECT_EQ(expected, arm->m_Flags & expected);
        // Consecutive creations take consecutive phases, modulo 10.
        EXPECT_TRUE((Phase(arm) + 1) % 10 == Phase(other) || (Phase(other) + 1) % 10 == Phase(arm));
        EXPECT_EQ(world, arm->m_ModelWorld);

        for (int i = 0; i < 3; ++i)
            scene.Frame(0.25f);
        // Three frames of 0.25 s at normal speed make 0.75 s. The world's frame counter reads 3 as
        // well, so loading the scene counted no frame.
        EXPECT_FLOAT_EQ(0.75f, TrackTime(arm));
        EXPECT_TRUE(arm->m_Flags & SPINE_FLAG_UPDATED);
        EXPECT_EQ(3u, world->m_FrameCounter);
        // Drawn, so marked visible; the late update clears the mark.
        EXPECT_TRUE(arm->m_Flags & SPINE_FLAG_VISIBLE);
        // Only the collection is updated here. A whole scene.Frame would draw the model again and
        // set the mark anew.
        dmGameObject::UpdateContext context;
        context.m_DT = 0.25f;
        dmGameObject::Update(scene.m_Collection, &context);
        EXPECT_FALSE(arm->m_Flags & SPINE_FLAG_VISIBLE);
    });
}

TEST(SpineModel, CapacityFromTheSettings)
{
    // With no settings the pool holds 128 models. With both counts given, 300 from [rig] is the
    // result and not 200 from [spine].
    struct Case
    {
        const char* m_Settings;
        uint32_t    m_Capacity;
    } cases[] = {
        {"", 128},
        {"[spine]\nmax_count = 200\n", 200},
        {"[rig]\nmax_instance_count = 300\n[spine]\nmax_count = 200\n", 300},
    };
    for (const Case& c : cases)
    {
        graphicstest::RunInFrame([&c](dmPlatform::HWindow window) {
            SpineScene scene(window, c.m_Settings);
            SpineModelWorld* world = 0;
            ASSERT_NE(nullptr, scene.Model("/arm", &world));
            // The component pool is only reserved, so its capacity is checked, while the bounds
            // array has its full size from the start.
            EXPECT_EQ(c.m_Capacity, world->m_Components.Capacity()) << c.m_Settings;
            EXPECT_EQ(c.m_Capacity, world->m_BoundsPerComponent.Size());
        });
    }
}

TEST(SpineModel, FullPoolFailsTheCreation)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // Both counts are set to 1, since either can decide the capacity. The collection holds
        // more than one model, so a later creation finds the pool full. The test fetches the
        // collection itself so that it can check the result of the load.
        SpineScene scene(window, "[rig]\nmax_instance_count = 1\n[spine]\nmax_count = 1\n", false);
        CapturedLog log;
        void* collection = 0;
        EXPECT_NE(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/main/arms.collectionc", &collection));
        EXPECT_EQ(1, log.Count("Spine Model could not be created since the buffer is full (1).")) << log.Text();
    });
}

// "disable" freezes the animation time of that model only; "enable"
// resumes it.
TEST(SpineModel, DisabledModelKeepsItsTime)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window);
        // The script sends whatever message name the global post holds and then clears it, so each
        // assignment from the test sends one message.
        scene.Lua("test_update = function(self) if post then msg.post('/arm#spinemodel', post) post = nil end end");
        SpineModelComponent* arm = scene.Model("/arm");
        SpineModelComponent* other = scene.Model("/other");
        scene.Lua("post = 'disable'");
        scene.Frame(0.1f);
        // Read after the frame that sends "disable", so it makes no difference whether the model
        // still advanced in that frame.
        const float frozen = TrackTime(arm);
        for (int i = 0; i < 4; ++i)
            scene.Frame(0.1f);
        EXPECT_FLOAT_EQ(frozen, TrackTime(arm));
        EXPECT_FALSE(arm->m_Flags & SPINE_FLAG_UPDATED);
        // The other model ran through all five frames of 0.1 s, which shows that the freeze did
        // not reach it.
        EXPECT_NEAR(0.5f, TrackTime(other), 1e-5f);
        scene.Lua("post = 'enable'");
        scene.Frame(0.1f);
        scene.Frame(0.1f);
        // Two frames leave room for the message to arrive during the first. The margin of 0.05 is
        // half a step, so one advanced frame of 0.1 s is enough to pass.
        EXPECT_GT(TrackTime(arm), frozen + 0.05f);
    });
}

namespace
{
    // Builds the serialized scene description that a reload is given in place of the file. The
    // message is zeroed first so that fields not set here are empty, and the strings are only
    // pointed to until the save copies them into bytes.
    std::vector<uint8_t> SceneDescBytes(const char* spine_json)
    {
        dmGameSystemDDF::SpineSceneDesc desc;
        memset((void*)&desc, 0, sizeof(desc));
        desc.m_SpineJson = spine_json;
        desc.m_Atlas = "/spine/arm.texturesetc";
        dmArray<uint8_t> bytes;
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmGameSystemDDF::SpineSceneDesc::m_DDFDescriptor, bytes));
        return std::vector<uint8_t>(bytes.Begin(), bytes.End());
    }
}

// A scene reloaded while its models play (one with a pending callback):
// the models drop their tracks and instances and are built on the new
// data; a reload that fails keeps the old data under them.
TEST(SpineModel, ReloadedSceneRebuildsItsModels)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window);
        // Lua tracks count from 1, so track 2 is index 1 in the component. The played guard stops
        // the script from starting the animations again on later frames, which would hide that the
        // reload dropped them.
        scene.Lua("test_update = function(self)"
                  "  if played then return end"
                  "  played = play_anim('/arm#spinemodel', 'lift', 1, {track = 2}, function() done = true end)"
                  "  play_anim('/other#spinemodel', 'lift', 4, {track = 3})"
                  " end");
        ASSERT_TRUE(scene.FramesUntil("played"));
        EXPECT_EQ("true", scene.Global("played"));
        SpineModelComponent* arm = scene.Model("/arm");
        SpineModelComponent* other = scene.Model("/other");
        // Track 0 holds the default animation and track 1 the "lift" just played, whose callback
        // is still pending when the scene is reloaded.
        ASSERT_EQ(2u, arm->m_AnimationTracks.Size());
        ASSERT_NE(nullptr, arm->m_AnimationTracks[1].m_CallbackInfo);

        const HashValue64 path = dmHashString64("/spine/arm.spinescenec");
        // The reload changes the contents of this resource and the pointer stays usable, so the
        // checks below read the new skeleton through s after SetResource.
        SpineSceneResource* s = arm->m_Resource->m_SpineScene;
        std::vector<uint8_t> good = SceneDescBytes("/spine/arm.spinejsonc");
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::SetResource(scene.m_Factory, path, good.data(), (uint32_t)good.size()));
        for (SpineModelComponent* c : {arm, other})
        {
            ASSERT_NE(nullptr, c->m_SkeletonInstance);
            EXPECT_EQ(s->m_Skeleton, c->m_SkeletonInstance->data);
            EXPECT_EQ(s->m_AnimationStateData, c->m_AnimationStateInstance->data);
            // The default animation is not started again either: a rebuilt model has no tracks
            // until something plays on it.
            EXPECT_EQ(0u, c->m_AnimationTracks.Size());
            EXPECT_FALSE(c->m_Flags & SPINE_FLAG_HAS_LISTENER);
        }
        for (int i = 0; i < 10; ++i)
            scene.Frame(0.1f);
        // Ten frames make 1 s, longer than "lift" lasts, so a callback that had survived the
        // reload would have set done by now.
        EXPECT_EQ("nil", scene.Global("done"));

        EXPECT_TRUE(PlayAnimation(arm, dmHashString64("swing"), SPINE_PLAYBACK_LOOP_FORWARD, 0.0f, 0.0f, 1.0f, 0, 2, 1.0f));
        // Both pointers are kept to show below that a failed reload leaves the very same objects
        // in place, not equal copies.
        spSkeleton* skeleton = arm->m_SkeletonInstance;
        spSkeletonData* data = s->m_Skeleton;
        std::vector<uint8_t> missing = SceneDescBytes("/spine/none.spinejsonc");
        // The description itself is valid but names a skeleton file that cannot be loaded, so the
        // failure comes after the description was read.
        EXPECT_NE(dmResource::RESULT_OK, dmResource::SetResource(scene.m_Factory, path, missing.data(), (uint32_t)missing.size()));
        EXPECT_EQ(data, s->m_Skeleton);
        EXPECT_EQ(skeleton, arm->m_SkeletonInstance);
        EXPECT_STREQ("/spine/arm.spinejsonc", s->m_Desc->m_SpineJson);
        for (int i = 0; i < 3; ++i)
            scene.Frame(0.1f);
        EXPECT_TRUE(arm->m_Flags & SPINE_FLAG_UPDATED);
        // Three frames of 0.1 s since the new play: the model still animates on the data it had
        // before the failed reload.
        EXPECT_NEAR(0.3f, arm->m_AnimationTracks[0].m_AnimationInstance->trackTime, 1e-5f);
    });
}
