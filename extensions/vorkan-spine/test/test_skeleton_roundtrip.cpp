/*
 * Checks that one skeleton, read from JSON and from the binary made from that JSON, gives the same
 * data and the same motion, and that damaged input is refused or read in full. The fixture loads
 * the text once, converts it and keeps both forms beside one attachment loader that the readings
 * share. Two tests compare intact readings, first field by field and then posed frame by frame.
 * The other two feed cut and altered copies straight to the Spine readers, where each call must
 * end in data or an error. Skeleton data returned by a reader belongs to the caller, which
 * disposes of it.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "skeleton_files.h"
#include "spine/AnimationState.h"

class RichSkeleton : public ::testing::Test
{
protected:
    RichSkeleton() : m_Loader(RichImages())
    {
        m_Json = ReadFile(DataPath("rich.json"));
        m_Binary = ToBinary(m_Json);
    }

    spSkeletonData* ReadJson()
    {
        return dmSpine::ReadSkeletonData(m_Loader.loader, "rich.spinejsonc", m_Json.data(), (uint32_t)m_Json.size());
    }

    spSkeletonData* ReadBinary(const std::vector<uint8_t>& bytes)
    {
        return dmSpine::ReadSkeletonData(m_Loader.loader, "rich.skelc", bytes.data(), (uint32_t)bytes.size());
    }

    TestLoader m_Loader;
    std::string m_Json;
    std::vector<uint8_t> m_Binary;
};

TEST_F(RichSkeleton, BinaryAndJsonReadIntoEqualData)
{
    spSkeletonData* json = ReadJson();
    ASSERT_TRUE(json) << m_Loader.loader->super.error1;
    spSkeletonData* binary = ReadBinary(m_Binary);
    ASSERT_TRUE(binary) << m_Loader.loader->super.error1;
    EXPECT_EQ(6, json->slotsCount);
    EXPECT_EQ(2, json->skinsCount);
    EXPECT_EQ(2, json->animationsCount);
    EXPECT_STREQ("1a2b3c", binary->hash);
    ExpectEqualData(json, binary);
    spSkeletonData_dispose(json);
    spSkeletonData_dispose(binary);
}

// Returns null when no animation has that name. ExpectEqualPoses passes the result straight on, so
// its callers must use names that exist in both readings.
static spAnimation* FindAnimation(spSkeletonData* data, const char* name)
{
    for (int i = 0; i < data->animationsCount; ++i)
        if (!strcmp(data->animations[i]->name, name))
            return data->animations[i];
    return 0;
}

// Poses both skeletons through the same animation and compares every bone.
static void ExpectEqualPoses(spSkeletonData* a, spSkeletonData* b, const char* animation)
{
    // Index 0 belongs to a and index 1 to b in all three arrays, which is what the i ? b : a below
    // relies on.
    spSkeleton* skeletons[2] = {spSkeleton_create(a), spSkeleton_create(b)};
    spAnimationStateData* stateData[2] = {spAnimationStateData_create(a), spAnimationStateData_create(b)};
    spAnimationState* states[2];
    for (int i = 0; i < 2; ++i)
    {
        states[i] = spAnimationState_create(stateData[i]);
        spSkeleton_setSkinByName(skeletons[i], "alt");
        spAnimationState_setAnimation(states[i], 0, FindAnimation(i ? b : a, animation), 1);
    }
    for (int step = 0; step < 40; ++step)
    {
        for (int i = 0; i < 2; ++i)
        {
            // The order matters: update advances the track time, apply writes the local pose for
            // that time, and the world transforms are then computed from that pose. The 40 steps
            // of 1/30 s cover about 1.33 s.
            spAnimationState_update(states[i], 1 / 30.0f);
            spAnimationState_apply(states[i], skeletons[i]);
            spSkeleton_update(skeletons[i], 1 / 30.0f);
            spSkeleton_updateWorldTransform(skeletons[i], SP_PHYSICS_UPDATE);
        }
        for (int bone = 0; bone < skeletons[0]->bonesCount; ++bone)
        {
            const spBone *x = skeletons[0]->bones[bone], *y = skeletons[1]->bones[bone];
            const float fx[] = {x->a, x->b, x->c, x->d, x->worldX, x->worldY};
            const float fy[] = {y->a, y->b, y->c, y->d, y->worldX, y->worldY};
            for (int k = 0; k < 6; ++k)
                ASSERT_FLOAT_EQ(fx[k], fy[k]) << animation << " step " << step << " bone " << bone;
        }
        // Slots are compared by their index in the data, since the two skeletons hold different
        // slot objects and pointers would never match.
        for (int slot = 0; slot < skeletons[0]->slotsCount; ++slot)
            ASSERT_EQ(skeletons[0]->drawOrder[slot]->data->index, skeletons[1]->drawOrder[slot]->data->index);
    }
    // Each state goes before the state data it was created from. The skeleton data stays alive,
    // because the caller poses it again with another animation.
    for (int i = 0; i < 2; ++i)
    {
        spAnimationState_dispose(states[i]);
        spAnimationStateData_dispose(stateData[i]);
        spSkeleton_dispose(skeletons[i]);
    }
}

TEST_F(RichSkeleton, AnimationsPoseBothReadingsAlike)
{
    spSkeletonData* json = ReadJson();
    spSkeletonData* binary = ReadBinary(m_Binary);
    ASSERT_TRUE(json && binary);
    ExpectEqualPoses(json, binary, "all");
    ExpectEqualPoses(json, binary, "idle");
    spSkeletonData_dispose(json);
    spSkeletonData_dispose(binary);
}

// Damage: every cut of both files and random byte changes fail with an error
// or read; read without the loader's log lines to keep the run short.
static spSkeletonData* ReadText(spAttachmentLoader* loader, const std::string& text, bool* hasError)
{
    // The error text belongs to the reader, so whether there is one must be noted before the
    // reader is disposed.
    spSkeletonJson* reader = spSkeletonJson_createWithLoader(loader);
    spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, text.c_str());
    *hasError = reader->error != 0;
    spSkeletonJson_dispose(reader);
    return data;
}

TEST_F(RichSkeleton, TruncatedFilesFailWithAnError)
{
    spAttachmentLoader* loader = &m_Loader.loader->super;
    for (size_t n = 0; n < m_Binary.size(); ++n)
    {
        spSkeletonBinary* reader = spSkeletonBinary_createWithLoader(loader);
        EXPECT_FALSE(spSkeletonBinary_readSkeletonData(reader, m_Binary.data(), (int)n)) << "binary prefix " << n;
        EXPECT_TRUE(reader->error) << "binary prefix " << n;
        spSkeletonBinary_dispose(reader);
    }
    // Cutting only trailing blanks or newlines would leave a complete document that reads well.
    // For "{}\n" end is 2, so just the prefixes of length 0 and 1 are tried.
    size_t end = m_Json.find_last_not_of(" \n") + 1;
    for (size_t n = 0; n < end; ++n)
    {
        bool hasError = false;
        EXPECT_FALSE(ReadText(loader, m_Json.substr(0, n), &hasError)) << "json prefix " << n;
        EXPECT_TRUE(hasError) << "json prefix " << n;
    }
}

TEST_F(RichSkeleton, FlippedBytesNeverCrash)
{
    spAttachmentLoader* loader = &m_Loader.loader->super;
    // A fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    uint32_t seed = 12345;
    int failures = 0;
    for (int round = 0; round < 1500; ++round)
    {
        std::vector<uint8_t> bytes = m_Binary;
        std::string text = m_Json;
        // Rounds cycle through 1, 2, 3 and 4 changes: round 0 makes one, round 3 four, round 4 one
        // again.
        for (int flips = 0; flips < 1 + round % 4; ++flips)
        {
            seed = seed * 1103515245u + 12345u;
            // The XOR mask lies between 1 and 255, never 0, so each step really alters its byte.
            bytes[(seed >> 8) % bytes.size()] ^= (uint8_t)(1 + (seed >> 24) % 255);
            // The new character is 32 to 126, printable ASCII, so no zero byte can end the text
            // early when it is passed as a C string.
            text[(seed >> 4) % text.size()] = (char)(' ' + (seed >> 16) % 95);
        }
        spSkeletonBinary* reader = spSkeletonBinary_createWithLoader(loader);
        spSkeletonData* data = spSkeletonBinary_readSkeletonData(reader, bytes.data(), (int)bytes.size());
        EXPECT_TRUE(data || reader->error);
        failures += data == 0;
        if (data)
            spSkeletonData_dispose(data);
        spSkeletonBinary_dispose(reader);
        bool hasError = false;
        data = ReadText(loader, text, &hasError);
        EXPECT_TRUE(data || hasError);
        if (data)
            spSkeletonData_dispose(data);
    }
    // Counts binary readings only; at least one must fail, or the damage would not have exercised
    // the error path.
    EXPECT_GT(failures, 0);
}
