// Spine model properties through go.get/go.set, the scene change, bone game
// objects and IK targets.

#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "captured_log.h"
#include "spine/Constraints.h"
#include "spine/Skeleton.h"
#include "spine_model_groups.h"
#include "spine_props_scene.h"

using spinescene::PropsScene;
using namespace dmSpine;

namespace
{
    const HashValue64 SPINEMODEL = dmHashString64("spinemodel");

    // A key takes precedence over an index, and a negative index without a key leaves the options
    // empty, as when a script passes none. Indices count from 0 here.
    dmGameObject::PropertyOptions Options(int index, bool key = false)
    {
        dmGameObject::PropertyOptions options;
        if (key)
            dmGameObject::AddPropertyOptionsKey(&options, dmHashString64("x"));
        else if (index >= 0)
            dmGameObject::AddPropertyOptionsIndex(&options, index);
        return options;
    }

    // Looks the slot up by its place in the skeleton's slot list, not in the draw order. The text
    // for an empty slot keeps a string comparison from being handed a null pointer.
    const char* SlotAttachment(const SpineModelComponent* c, int slot)
    {
        const spAttachment* a = c->m_SkeletonInstance->slots[slot]->attachment;
        return a ? a->name : "(none)";
    }
}

// Tracks by option index: "walk" plays on track 0, "wave" on track 1 and
// track 2 has no entry. Reads past the tracks read as nothing; writes
// there, keys, wrong types and empty tracks fail with their codes.
TEST(SpineModelProperties, TrackPropertiesByOptionIndex)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        // RunInScript returns the error text, empty when the script ran through. Playing on Lua
        // track 4 creates indices 2 and 3, and the cancel empties index 3 without shrinking the
        // array, so four tracks remain.
        ASSERT_EQ("", scene.RunInScript("spine.play_anim('/tree#spinemodel', 'wave', go.PLAYBACK_LOOP_FORWARD, {track = 2})"
                                        "spine.play_anim('/tree#spinemodel', 'wave', go.PLAYBACK_LOOP_FORWARD, {track = 4})"
                                        "spine.cancel('/tree#spinemodel', {track = 4})"));
        SpineModelComponent* tree = scene.Model("/tree");
        ASSERT_EQ(4u, tree->m_AnimationTracks.Size());
        dmGameObject::HInstance instance = scene.Instance("/tree");

        // Just one of hash and number is compared, chosen by the type of the value that comes
        // back. An index of -1 means no option, which reads track 0.
        struct GetCase
        {
            const char* property;
            int index, key;
            dmGameObject::PropertyResult result;
            HashValue64 hash;
            float number;
        };
        const HashValue64 walk = dmHashString64("walk"), wave = dmHashString64("wave");
        // Index 2 exists but is empty and 9 lies past the end; both read as hash 0. A playback
        // rate past the end reads as 0, which differs from the normal rate of 1.
        const GetCase gets[] = {
            {"animation", -1, 0, dmGameObject::PROPERTY_RESULT_OK, walk, 0},
            {"animation", 1, 0, dmGameObject::PROPERTY_RESULT_OK, wave, 0},
            {"animation", 2, 0, dmGameObject::PROPERTY_RESULT_OK, 0, 0},
            {"animation", 9, 0, dmGameObject::PROPERTY_RESULT_OK, 0, 0},
            {"playback_rate", 1, 0, dmGameObject::PROPERTY_RESULT_OK, 0, 1.0f},
            {"playback_rate", 5, 0, dmGameObject::PROPERTY_RESULT_OK, 0, 0.0f},
            {"cursor", 1, 1, dmGameObject::PROPERTY_RESULT_INVALID_KEY, 0, 0},
        };
        for (const GetCase& c : gets)
        {
            dmGameObject::PropertyDesc desc;
            EXPECT_EQ(c.result, dmGameObject::GetProperty(instance, SPINEMODEL, dmHashString64(c.property), Options(c.index, c.key), desc))
                << c.property << " " << c.index;
            // After a failure the description holds nothing to compare.
            if (c.result != dmGameObject::PROPERTY_RESULT_OK)
                continue;
            if (desc.m_Variant.m_Type == dmGameObject::PROPERTY_TYPE_HASH)
                EXPECT_EQ(c.hash, desc.m_Variant.m_Hash) << c.property << " " << c.index;
            else
                EXPECT_FLOAT_EQ(c.number, (float)desc.m_Variant.m_Number) << c.property << " " << c.index;
        }

        struct SetCase
        {
            const char* property;
            int index, key;
            dmGameObject::PropertyVar value;
            dmGameObject::PropertyResult result;
            const char* log;
        };
        // Index 2 is a track without an entry, so the value is refused with a log line. Index 4
        // equals the track count, so the index itself is refused. The casts to uint64_t make the
        // values hashes, which "cursor" rejects by type and "animation" rejects because it cannot
        // be written.
        const SetCase sets[] = {
            {"playback_rate", 2, 0, dmGameObject::PropertyVar(1.0f), dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE,
             "Could not set playback rate since no animation is playing"},
            {"cursor", 2, 0, dmGameObject::PropertyVar(0.5f), dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE,
             "Could not set cursor since no animation is playing"},
            {"playback_rate", 4, 0, dmGameObject::PropertyVar(1.0f), dmGameObject::PROPERTY_RESULT_INVALID_INDEX, 0},
            {"cursor", 1, 1, dmGameObject::PropertyVar(0.5f), dmGameObject::PROPERTY_RESULT_INVALID_KEY, 0},
            {"cursor", 0, 0, dmGameObject::PropertyVar((uint64_t)walk), dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH, 0},
            {"animation", 0, 0, dmGameObject::PropertyVar((uint64_t)wave), dmGameObject::PROPERTY_RESULT_READ_ONLY, 0},
        };
        for (const SetCase& c : sets)
        {
            CapturedLog log;
            EXPECT_EQ(c.result, dmGameObject::SetProperty(instance, SPINEMODEL, dmHashString64(c.property), Options(c.index, c.key), c.value))
                << c.property << " " << c.index;
            // Rows without a text make no claim about the log.
            if (c.log)
                EXPECT_NE(std::string::npos, log.Text().find(c.log)) << log.Text();
        }

        // The same through go.get and go.set, with Lua's 1-based index.
        EXPECT_EQ("", scene.RunInScript("index3 = go.get('/tree#spinemodel', 'animation', {index = 3})"));
        // Lua index 3 is track index 2, the empty one, so the hash is 0. It is read from the Lua
        // stack as a hash, and the pop leaves the stack as it was.
        lua_getglobal(scene.L, "index3");
        EXPECT_EQ(0u, dmScript::CheckHash(scene.L, -1));
        lua_pop(scene.L, 1);
        // Lua index 5 is track index 4, one past the last. The message names the index as the
        // script wrote it.
        EXPECT_NE(std::string::npos,
                  scene.RunInScript("go.set('/tree#spinemodel', 'playback_rate', 2, {index = 5})").find("Invalid index 5 for property 'playback_rate'"));
    });
}

// "cursor" is the normalised time of the 2 s "walk": 0.25 puts the track
// at 0.5 s, 1.0 wraps to the start; "playback_rate" is the time scale.
TEST(SpineModelProperties, CursorAndPlaybackRate)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        SpineModelComponent* tree = scene.Model("/tree");
        // Setting the cursor or the rate changes this entry in place, so one pointer serves for
        // the whole test.
        spTrackEntry* entry = tree->m_AnimationTracks[0].m_AnimationInstance;
        ASSERT_NE(nullptr, entry);
        struct Case
        {
            float cursor, track_time;
        };
        // The cursor is wrapped into one cycle and multiplied by the 2 s: 0.75 gives 1.5 s, and
        // -0.25 wraps to 0.75 and so gives 1.5 s as well.
        const Case cases[] = {{0.25f, 0.5f}, {1.0f, 0.0f}, {0.75f, 1.5f}, {-0.25f, 1.5f}};
        for (const Case& c : cases)
        {
            dmGameObject::SetProperty(scene.Instance("/tree"), SPINEMODEL, dmHashString64("cursor"), Options(-1),
                                      dmGameObject::PropertyVar(c.cursor));
            EXPECT_NEAR(c.track_time, entry->trackTime, 1e-5f) << c.cursor;
        }
        // Each value is written and read back within one script call, so no time passes between
        // the two and the cursor comes back as exactly 0.25.
        EXPECT_EQ("", scene.RunInScript("go.set('/tree#spinemodel', 'cursor', 0.25) cursor = go.get('/tree#spinemodel', 'cursor')"
                                        "go.set('/tree#spinemodel', 'playback_rate', 2.5) rate = go.get('/tree#spinemodel', 'playback_rate')"));
        EXPECT_EQ("0.25", scene.Global("cursor"));
        EXPECT_EQ("2.5", scene.Global("rate"));
        EXPECT_FLOAT_EQ(2.5f, entry->timeScale);
    });
}

// The skin: "" selects the default skin and keeps the model eligible for
// instancing; a named skin shows its attachments and makes it ineligible.
TEST(SpineModelProperties, Skins)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        SpineModelComponent* tree = scene.Model("/tree");
        EXPECT_EQ("", scene.RunInScript("initial = go.get('/tree#spinemodel', 'skin') == hash('default')"
                                        "go.set('/tree#spinemodel', 'skin', hash(''))"
                                        "after_empty = go.get('/tree#spinemodel', 'skin') == hash('default')"));
        EXPECT_EQ("true", scene.Global("initial"));
        EXPECT_EQ("true", scene.Global("after_empty"));
        EXPECT_TRUE(tree->m_Flags & SPINE_FLAG_ALLOW_INSTANCING);
        // Kept as a pointer, so that the checks below can tell the default skin's attachment from
        // the one "night" puts in the same slot.
        const spAttachment* default_body = tree->m_SkeletonInstance->slots[0]->attachment;

        EXPECT_EQ("", scene.RunInScript("go.set('/tree#spinemodel', 'skin', hash('night'))"
                                        "night = go.get('/tree#spinemodel', 'skin') == hash('night')"));
        EXPECT_EQ("true", scene.Global("night"));
        EXPECT_FALSE(tree->m_Flags & SPINE_FLAG_ALLOW_INSTANCING);
        const spAttachment* night_body = tree->m_SkeletonInstance->slots[0]->attachment;
        ASSERT_NE(nullptr, night_body);
        EXPECT_NE(default_body, night_body);
        // "night" has nothing for this slot, and the attachment from the default skin stays
        // visible instead of disappearing.
        EXPECT_STREQ("hat", SlotAttachment(tree, 1)); // only in the default skin

        EXPECT_EQ("", scene.RunInScript("go.set('/tree#spinemodel', 'skin', hash(''))"));
        // Going back must bring the same attachment object into the slot, not merely clear what
        // "night" put there.
        EXPECT_EQ(default_body, tree->m_SkeletonInstance->slots[0]->attachment);

        CapturedLog log;
        // An unknown skin raises an error in the script and also logs a line that gives the skin's
        // name.
        EXPECT_NE("", scene.RunInScript("go.set('/tree#spinemodel', 'skin', hash('plaid'))"));
        EXPECT_NE(std::string::npos, log.Text().find("No skin named 'plaid'")) << log.Text();
    });
}

// The two switches read and write as numbers 1 and 0; the resources read
// as their paths.
TEST(SpineModelProperties, SwitchesAndResources)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        // A new model starts with instancing allowed and the freeze off. Writing 3 to the freeze
        // switch reads back as 1, because only a flag bit is stored and not the number.
        EXPECT_EQ("", scene.RunInScript(
                          "local url = '/tree#spinemodel'"
                          "a0 = go.get(url, 'allow_animation_instancing') f0 = go.get(url, 'allow_full_lod_freeze')"
                          "go.set(url, 'allow_animation_instancing', 0) go.set(url, 'allow_full_lod_freeze', 3)"
                          "a1 = go.get(url, 'allow_animation_instancing') f1 = go.get(url, 'allow_full_lod_freeze')"
                          "material = go.get(url, 'material') == hash('/vorkan-spine/assets/spine.materialc')"
                          "scene = go.get(url, 'spine_scene') == hash('/spine/tree.spinescenec')"));
        EXPECT_EQ("1", scene.Global("a0"));
        EXPECT_EQ("0", scene.Global("f0"));
        EXPECT_EQ("0", scene.Global("a1"));
        EXPECT_EQ("1", scene.Global("f1"));
        EXPECT_EQ("true", scene.Global("material"));
        EXPECT_EQ("true", scene.Global("scene"));
        SpineModelComponent* tree = scene.Model("/tree");
        // Masking both bits and comparing with one checks two things at once: the freeze bit is
        // set and the instancing bit is clear.
        EXPECT_EQ(SPINE_FLAG_ALLOW_FULL_FREEZE, tree->m_Flags & (SPINE_FLAG_ALLOW_INSTANCING | SPINE_FLAG_ALLOW_FULL_FREEZE));

        // A material constant is created on first write and reset by the module.
        EXPECT_EQ("", scene.RunInScript("go.set('/tree#spinemodel', 'tint', vmath.vector4(0.5, 0.25, 1, 1))"
                                        "tint = go.get('/tree#spinemodel', 'tint').y"));
        EXPECT_EQ("0.25", scene.Global("tint"));
        ASSERT_NE(nullptr, tree->m_RenderConstants);
        EXPECT_EQ("", scene.RunInScript("spine.reset_constant('/tree#spinemodel', 'tint') tint = go.get('/tree#spinemodel', 'tint').y"));
        EXPECT_EQ("1", scene.Global("tint"));
    });
}

// Bone game objects: one per bone in pre-order, children of the model's
// game object, placed where their bones are and following them.
TEST(SpineModelBones, PreOrderAndFollowing)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        SpineModelComponent* tree = scene.Model("/tree");
        // In this order a parent comes before its children. The bone and game object arrays share
        // their indices, so index 2 is "left_tip" in both.
        const char* order[] = {"root", "left", "left_tip", "right", "target"};
        ASSERT_EQ(5u, tree->m_Bones.Size());
        ASSERT_EQ(5u, tree->m_BoneInstances.Size());
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_STREQ(order[i], tree->m_Bones[i]->data->name);
        EXPECT_EQ("", scene.RunInScript("tip = spine.get_go('/tree#spinemodel', 'left_tip')"));
        lua_getglobal(scene.L, "tip");
        // The script receives the identifier of the bone's game object, which must be the one
        // stored at the same index as the bone.
        EXPECT_EQ(dmGameObject::GetIdentifier(tree->m_BoneInstances[2]), dmScript::CheckHash(scene.L, -1));
        lua_pop(scene.L, 1);
        EXPECT_NE(std::string::npos, scene.RunInScript("spine.get_go('/tree#spinemodel', 'tail')")
                                         .find("the bone 'tail' could not be found in component"));

        // "walk" turns "right" (scaled 2 in x) over 2 s; its game object, a
        // child of the model's at (100, 50), follows.
        for (int frame = 0; frame < 30; ++frame)
            scene.Frame(1.0f / 30.0f);
        const spBone* right = tree->m_Bones[3];
        // Thirty frames make 1 s, half of "walk". A bone still near its rest angle would let the
        // comparisons below pass without showing that anything follows.
        ASSERT_GT(spBone_getWorldRotationX(right), 20.0f);
        dmGameObject::HInstance go = tree->m_BoneInstances[3];
        const dmVMath::Point3 p = dmGameObject::GetWorldPosition(go);
        // The bone's world position is relative to the model, so the model's place is added. A
        // plain sum is enough because the model's game object is neither turned nor scaled.
        EXPECT_NEAR(100.0f + right->worldX, p.getX(), 1e-3f);
        EXPECT_NEAR(50.0f + right->worldY, p.getY(), 1e-3f);
        const dmVMath::Quat q = dmGameObject::GetWorldRotation(go);
        // For a turn about z the quaternion holds sin and cos of half the angle, so twice atan2(z,
        // w) gives it back in radians. A turn of 30 degrees has z 0.2588 and w 0.9659, which gives
        // 0.5236. The bone's angle is in degrees and is converted.
        EXPECT_NEAR(spBone_getWorldRotationX(right) * (float)M_PI / 180.0f, 2.0f * atan2f(q.getZ(), q.getW()), 1e-4f);
        EXPECT_NEAR(spBone_getWorldScaleX(right), dmGameObject::GetWorldScale(go).getX(), 1e-4f);
    });
}

// Bone game objects of grouped models follow the group's pose: the same
// places, turns and scales as when each model animates alone.
TEST(SpineModelBones, GroupedModelsMoveTheirBoneGameObjectsAsAlone)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // What is compared for one bone game object: its place relative to the model, its turn
        // about z in radians and its scale in x.
        struct Placed
        {
            dmVMath::Point3 position;
            float turn;
            float scale;
        };
        std::vector<Placed> alone, grouped;
        // The first pass fills alone and the second fills grouped, each from a new scene, so both
        // start at the same animation time.
        for (bool instancing : {false, true})
        {
            // This switch is not part of the scene. It is set before the scene is built and turned
            // off again at the end of each pass, so that it does not carry over into other tests.
            SetAnimationInstancing(instancing);
            PropsScene scene(window);
            SpineModelComponent* tree = scene.Model("/tree");
            SpineModelComponent* twin = scene.Model("/twin");
            for (int frame = 0; frame < 30; ++frame)
                scene.Frame(1.0f / 30.0f);
            // Without instancing neither model has a group, so the equality below compares two
            // nulls. With it, both must share one group.
            EXPECT_EQ(instancing, tree->m_AnimationGroup != nullptr);
            EXPECT_EQ(tree->m_AnimationGroup, twin->m_AnimationGroup);
            // Five entries for the first model are followed by five for the second, in bone order,
            // so index 3 is "right" of "/tree" and index 8 is "right" of "/twin".
            for (SpineModelComponent* c : {tree, twin})
            {
                ASSERT_EQ(5u, c->m_BoneInstances.Size());
                for (uint32_t i = 0; i < 5; ++i)
                {
                    dmGameObject::HInstance go = c->m_BoneInstances[i];
                    const dmVMath::Quat q = dmGameObject::GetWorldRotation(go);
                    // Relative to the model's game object, so that both models compare.
                    const dmVMath::Point3 p = dmGameObject::GetWorldPosition(go) - dmVMath::Vector3(dmGameObject::GetPosition(c->m_Instance));
                    (instancing ? grouped : alone).push_back({p, 2.0f * atan2f(q.getZ(), q.getW()), dmGameObject::GetWorldScale(go).getX()});
                }
            }
            SetAnimationInstancing(false);
        }
        // The loop indexes both lists together, so a difference in length has to stop the test
        // first.
        ASSERT_EQ(alone.size(), grouped.size());
        for (size_t i = 0; i < alone.size(); ++i)
        {
            EXPECT_NEAR(alone[i].position.getX(), grouped[i].position.getX(), 1e-3f) << "bone " << i;
            EXPECT_NEAR(alone[i].position.getY(), grouped[i].position.getY(), 1e-3f) << "bone " << i;
            EXPECT_NEAR(alone[i].turn, grouped[i].turn, 1e-4f) << "bone " << i;
            EXPECT_NEAR(alone[i].scale, grouped[i].scale, 1e-4f) << "bone " << i;
        }
        // "right" has turned: the comparison saw a moving pose.
        EXPECT_GT(fabsf(grouped[3].turn), 0.3f);
    });
}

// IK targets: a position target moves the constraint's target bone for
// one update; a game-object target every update until it is reset or its
// game object is deleted; a scene change empties both.
TEST(SpineModelIk, TargetsByPositionAndGameObject)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        SpineModelComponent* tree = scene.Model("/tree");
        // The checks read the target bone's local x and y directly, because the IK target is
        // written into them.
        spBone* target = tree->m_SkeletonInstance->ikConstraints[0]->target;
        ASSERT_STREQ("target", target->data->name);

        EXPECT_EQ("", scene.RunInScript("spine.set_ik_target_position('/tree#spinemodel', 'aim', vmath.vector3(130, 80, 0))"));
        // The position is given in world space and the model stands at (100, 50), so (130, 80)
        // becomes (30, 30) in the skeleton.
        EXPECT_NEAR(30.0f, target->x, 1e-4f);
        EXPECT_NEAR(30.0f, target->y, 1e-4f);
        // The position was used up by the update that applied it, so the list is empty again.
        EXPECT_EQ(0u, tree->m_IKTargetPositions.Size());

        EXPECT_EQ("", scene.RunInScript("spine.set_ik_target('/tree#spinemodel', 'aim', '/target')"));
        // The target is now the game object's world position taken into the skeleton's space in
        // the same way.
        EXPECT_NEAR(60.0f, target->x, 1e-4f);
        EXPECT_NEAR(40.0f, target->y, 1e-4f);
        EXPECT_EQ("", scene.RunInScript("go.set_position(vmath.vector3(90, 70, 0), '/target')"));
        scene.Frame();
        // The game object at (90, 70) minus the model's (100, 50) gives (-10, 20). No new call was
        // made for the constraint, so the stored target was read again.
        EXPECT_NEAR(-10.0f, target->x, 1e-4f);
        EXPECT_NEAR(20.0f, target->y, 1e-4f);

        EXPECT_NE(std::string::npos, scene.RunInScript("spine.set_ik_target('/tree#spinemodel', 'elbow', '/target')")
                                         .find("the IK constraint target 'elbow' could not be found"));

        // A deleted target no longer resolves: it is dropped, not read.
        EXPECT_EQ("", scene.RunInScript("spine.set_ik_target('/twin#spinemodel', 'aim', '/target') go.delete('/target')"));
        // The entry is still held right after the script that deletes the game object; the two
        // frames that follow give each model an update in which to drop it.
        ASSERT_EQ(1u, scene.Model("/twin")->m_IKTargets.Size());
        scene.Frame();
        scene.Frame();
        EXPECT_EQ(0u, tree->m_IKTargets.Size());
        EXPECT_EQ(0u, scene.Model("/twin")->m_IKTargets.Size());
        // With the target dropped there is nothing left to reset, and the script gets the same
        // error as for a constraint that does not exist.
        EXPECT_NE(std::string::npos, scene.RunInScript("spine.reset_ik_target('/tree#spinemodel', 'aim')")
                                         .find("the IK constraint target 'aim' could not be found"));
    });
}

TEST(SpineModelIk, ResetAndSceneChangeEmptyTheTargets)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        PropsScene scene(window);
        SpineModelComponent* tree = scene.Model("/tree");
        EXPECT_EQ("", scene.RunInScript("spine.set_ik_target('/tree#spinemodel', 'aim', '/target')"
                                        "spine.set_ik_target('/tree#spinemodel', 'aim', '/arm')"
                                        "spine.reset_ik_target('/tree#spinemodel', 'aim')"));
        // One entry is still held here, so the scene change below has a game-object target to
        // empty.
        EXPECT_EQ(1u, tree->m_IKTargets.Size());
        // The position is set in the same script call just before the scene change, so it is still
        // pending when the skeleton is replaced. Constraints of the old skeleton mean nothing to
        // the new one, so neither kind of target may survive.
        EXPECT_EQ("", scene.RunInScript("spine.set_ik_target_position('/tree#spinemodel', 'aim', vmath.vector3(1, 2, 0))"
                                        "go.set('/tree#spinemodel', 'spine_scene', hash('/spine/arm.spinescenec'))"
                                        "scene = go.get('/tree#spinemodel', 'spine_scene') == hash('/spine/arm.spinescenec')"));
        EXPECT_EQ("true", scene.Global("scene"));
        EXPECT_EQ(0u, tree->m_IKTargets.Size());
        EXPECT_EQ(0u, tree->m_IKTargetPositions.Size());
        // The tracks go as well, since their entries play animations of the old skeleton's data.
        EXPECT_EQ(0u, tree->m_AnimationTracks.Size());
        // The bone game objects follow the new skeleton after the post update.
        EXPECT_EQ(3u, tree->m_BoneInstances.Size());
        // The bone list was rebuilt along with the game objects: three bones instead of five, with
        // a name from the new skeleton at index 2.
        EXPECT_STREQ("boom", tree->m_Bones[2]->data->name);
        // A few frames check that the model updates with its new skeleton and without any tracks.
        for (int i = 0; i < 3; ++i)
            scene.Frame();
        // The path names a resource of another type, which the property must refuse with a script
        // error.
        EXPECT_NE("", scene.RunInScript("go.set('/tree#spinemodel', 'spine_scene', hash('/vorkan-spine/assets/spine.materialc'))"));
    });
}
