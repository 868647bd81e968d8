// Spine resources from the packed test game: the data kind test, scene
// lookups, the world-space material rule, and recreation of skeleton
// data, scenes and models.

#include <gtest/gtest.h>

#include <string.h>

#include "captured_log.h"
#include "ddf/ddf.h"
#include "spine/SkeletonData.h"
#include "spine_model_scene.h"

using spinescene::SpineScene;

// The accepted cases open an object and follow it with a complete quoted key and a colon; a byte
// order mark, white space and an escaped quote inside the key do not disturb this. An empty object
// has no key and so counts as not JSON. The last case ends right after a backslash, where skipping
// the escaped character must not run past the given size.
TEST(SpineData, JsonOrBinary)
{
    struct Case
    {
        const char* m_Bytes;
        bool        m_Json;
    } cases[] = {
        {"{\"skeleton\": {}}", true},
        {"\xEF\xBB\xBF \t\r\n{ \"a\\\"b\" :1}", true},
        {"{}", false},
        {"{ }", false},
        {"{\"key\" 1}", false},
        {"{\"unterminated", false},
        {"{\"control\x01\": 1}", false},
        {"[\"a\": 1]", false},
        {"", false},
        {"\x08\x01\x02", false},
        {"{\"a\\", false},
    };
    // The length leaves out the terminating 0, so the check has to stop by size; the empty case
    // passes size 0.
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Json, dmSpine::IsJsonData((const uint8_t*)c.m_Bytes, (uint32_t)strlen(c.m_Bytes))) << c.m_Bytes;
}

namespace
{
    // Serialises a scene message so that SetResource can be given other paths than the packed
    // scene has. The strings are only borrowed, so they need to live until the save is done.
    std::vector<uint8_t> SceneDescBytes(const char* spine_json, const char* atlas)
    {
        dmGameSystemDDF::SpineSceneDesc desc;
        // The message is a plain struct without default values, so fields not set below would
        // otherwise be saved from uninitialised memory.
        memset((void*)&desc, 0, sizeof(desc));
        desc.m_SpineJson = spine_json;
        desc.m_Atlas = atlas;
        dmArray<uint8_t> bytes;
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmGameSystemDDF::SpineSceneDesc::m_DDFDescriptor, bytes));
        // The bytes are copied out because the dmArray frees its buffer on return.
        return std::vector<uint8_t>(bytes.Begin(), bytes.End());
    }
}

// The model holds its scene and the default material; the scene's
// lookups index the skeleton data, an attachment name of two skins once.
TEST(SpineResources, ModelSceneAndLookups)
{
    // A failing ASSERT returns from the lambda only; the scene's destructor still runs.
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window, "", false);
        dmSpine::SpineModelResource* model = 0;
        // Get hands out one reference, which the Release at the end of the lambda gives back.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/spine/arm.spinemodelc", (void**)&model));
        EXPECT_STREQ("/vorkan-spine/assets/spine.materialc", model->m_Ddf->m_Material);
        EXPECT_EQ(0, model->m_Flags);
        ASSERT_NE(nullptr, model->m_Material);
        dmSpine::SpineSceneResource* s = model->m_SpineScene;
        ASSERT_NE(nullptr, s);
        ASSERT_NE(nullptr, s->m_Skeleton);
        EXPECT_FLOAT_EQ(0.1f, s->m_AnimationStateData->defaultMix);

        // One row per name: the table is searched by the name's 64-bit hash, and the value found
        // must be the item's position in the skeleton data's own array.
        struct Lookup
        {
            dmHashTable64<uint32_t>* m_Table;
            const char*              m_Name;
            uint32_t                 m_Index;
        } lookups[] = {
            {&s->m_AnimationNameToIndex, "swing", 0}, {&s->m_AnimationNameToIndex, "lift", 1},
            {&s->m_SkinNameToIndex, "default", 0},    {&s->m_SkinNameToIndex, "night", 1},
            {&s->m_SlotNameToIndex, "boom", 1},       {&s->m_IKNameToIndex, "reach", 0},
        };
        for (const Lookup& l : lookups)
        {
            // Get returns a pointer into the table, null for a missing key, so it is asserted
            // before it is read.
            const uint32_t* index = l.m_Table->Get(dmHashString64(l.m_Name));
            ASSERT_NE(nullptr, index) << l.m_Name;
            EXPECT_EQ(l.m_Index, *index) << l.m_Name;
        }
        // The rows above would not notice extra entries; the size does.
        EXPECT_EQ(2u, s->m_AnimationNameToIndex.Size());
        EXPECT_EQ(2u, s->m_AttachmentHashToName.Size());
        // This table leads from a hash back to its text, so Get yields a pointer to the stored
        // string pointer.
        const char* const* base = s->m_AttachmentHashToName.Get(dmHashString64("base"));
        ASSERT_NE(nullptr, base);
        EXPECT_STREQ("base", *base);
        dmResource::Release(scene.m_Factory, model);
    });
}

TEST(SpineResources, LocalSpaceMaterialIsRefused)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window, "", false);
        // Capturing has to begin before the Get that logs the refusal.
        CapturedLog log;
        void* model = 0;
        // The failed Get leaves nothing to hold, so this test has no Release.
        EXPECT_EQ(dmResource::RESULT_NOT_SUPPORTED, dmResource::Get(scene.m_Factory, "/spine/local.spinemodelc", &model));
        EXPECT_TRUE(log.Contains("Failed to create Spine Model component. This component only supports materials with the "
                                 "Vertex Space property set to 'vertex-space-world'"))
            << log.Text();
    });
}

// A scene rebuilt in place: a bad message or a skeleton that cannot be
// read keeps the old data; a good one replaces it.
TEST(SpineResources, SceneRecreate)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window, "", false);
        dmSpine::SpineSceneResource* s = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/spine/arm.spinescenec", (void**)&s));
        // SetResource finds the loaded resource by the hash of its path and rebuilds it in place,
        // so s stays valid through every step below.
        const HashValue64 path = dmHashString64("/spine/arm.spinescenec");

        uint8_t damaged[] = {0x0a, 0x7f};
        EXPECT_EQ(dmResource::RESULT_DDF_ERROR, dmResource::SetResource(scene.m_Factory, path, damaged, sizeof(damaged)));
        EXPECT_NE(nullptr, s->m_Skeleton);

        // Kept for comparing addresses only. It is not read through, since the successful recreate
        // at the end replaces the data it points to.
        spSkeletonData* old = s->m_Skeleton;
        // The second path is the texture set, which serves as the atlas below but is no skeleton,
        // so a reference of the wrong kind is tried as well.
        for (const char* json : {"/spine/none.spinejsonc", "/spine/arm.texturesetc"})
        {
            std::vector<uint8_t> bad = SceneDescBytes(json, "/spine/arm.texturesetc");
            CapturedLog log;
            // The two paths may fail with different codes, so any result but OK will do.
            EXPECT_NE(dmResource::RESULT_OK, dmResource::SetResource(scene.m_Factory, path, bad.data(), (uint32_t)bad.size())) << json;
            // Skeleton, message and lookup tables belong together: after a failure all three must
            // still come from the old load, or the indices would refer to other data.
            EXPECT_EQ(old, s->m_Skeleton);
            EXPECT_STREQ("/spine/arm.spinejsonc", s->m_Desc->m_SpineJson);
            EXPECT_EQ(2u, s->m_AnimationNameToIndex.Size());
        }

        std::vector<uint8_t> good = SceneDescBytes("/spine/arm.spinejsonc", "/spine/arm.texturesetc");
        EXPECT_EQ(dmResource::RESULT_OK, dmResource::SetResource(scene.m_Factory, path, good.data(), (uint32_t)good.size()));
        ASSERT_NE(nullptr, s->m_Skeleton);
        // A new address proves the swap only while the old data is still allocated when the new is
        // built; a block freed earlier could be handed out again.
        EXPECT_NE(old, s->m_Skeleton);
        EXPECT_EQ(2, s->m_Skeleton->animationsCount);
        EXPECT_EQ(2u, s->m_AnimationNameToIndex.Size());

        dmResource::Release(scene.m_Factory, s);
    });
}

// Skeleton bytes are swapped for the new ones with their terminating 0;
// a model's recreate applies the vertex-space rule again and keeps the
// old model when it fails.
TEST(SpineResources, DataAndModelRecreate)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window, "", false);
        dmSpine::SpineJsonResource* data = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/spine/arm.spinejsonc", (void**)&data));
        EXPECT_EQ('{', data->m_Data[0]);
        char text[] = "{\"skeleton\": {}}";
        EXPECT_EQ(dmResource::RESULT_OK,
                  dmResource::SetResource(scene.m_Factory, dmHashString64("/spine/arm.spinejsonc"), text, (uint32_t)strlen(text)));
        // The size is that of the text alone, here 16, while the string comparison below needs a
        // 17th byte holding the 0.
        EXPECT_EQ(strlen(text), data->m_Size);
        EXPECT_STREQ(text, data->m_Data);
        // Given back before the model is fetched, so the test holds no reference to the replaced
        // bytes while the model loads.
        dmResource::Release(scene.m_Factory, data);

        dmSpine::SpineModelResource* model = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/spine/arm.spinemodelc", (void**)&model));
        dmGameSystemDDF::SpineModelDesc desc;
        memset((void*)&desc, 0, sizeof(desc));
        desc.m_SpineScene = "/spine/arm.spinescenec";
        desc.m_DefaultAnimation = "lift";
        desc.m_Skin = "";
        // Everything but the material is valid, so the refusal can come from the vertex-space rule
        // alone.
        desc.m_Material = "/spine/local.materialc";
        desc.m_CreateGoBones = true;
        dmArray<uint8_t> bytes;
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmGameSystemDDF::SpineModelDesc::m_DDFDescriptor, bytes));
        CapturedLog log;
        EXPECT_EQ(dmResource::RESULT_NOT_SUPPORTED,
                  dmResource::SetResource(scene.m_Factory, dmHashString64("/spine/arm.spinemodelc"), bytes.Begin(), bytes.Size()));
        EXPECT_TRUE(log.Contains("'vertex-space-world'"));
        // The refused message already said "lift"; reading "swing" shows that the old message was
        // kept whole.
        EXPECT_STREQ("swing", model->m_Ddf->m_DefaultAnimation);
        EXPECT_NE(nullptr, model->m_Material);
        desc.m_Material = "/vorkan-spine/assets/spine.materialc";
        // Empties the array but keeps its memory, so that the refused message is not passed on
        // together with the new one.
        bytes.SetSize(0);
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmGameSystemDDF::SpineModelDesc::m_DDFDescriptor, bytes));
        EXPECT_EQ(dmResource::RESULT_OK,
                  dmResource::SetResource(scene.m_Factory, dmHashString64("/spine/arm.spinemodelc"), bytes.Begin(), bytes.Size()));
        EXPECT_STREQ("lift", model->m_Ddf->m_DefaultAnimation);
        // Equality, not a bit test: the flag from m_CreateGoBones must be the only one set.
        EXPECT_EQ(dmSpine::SPINE_MODEL_CREATE_GO_BONES, model->m_Flags);
        EXPECT_NE(nullptr, model->m_SpineScene);
        dmResource::Release(scene.m_Factory, model);
    });
}
