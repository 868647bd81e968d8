/*
 * Reads one skeleton from two file formats through the same loader, compares the two results in
 * full, then holds the binary one against the skeleton built in code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skeleton_files.h"
#include "spine_demo_skeleton.h"

// The crane's JSON text and the binary twin the build wrote read alike, and
// match the crane the demo builds in code.
TEST(DemoCrane, JsonAndBuiltBinaryAgree)
{
    TestLoader atlas({"base", "boom", "jib"});
    std::string json = ReadFile(VK_DEMO_CRANE_JSON), skel = ReadFile(VK_DEMO_CRANE_SKEL);
    ASSERT_FALSE(skel.empty());
    spSkeletonData* fromJson = dmSpine::ReadSkeletonData(atlas.loader, "crane.json", json.data(), (uint32_t)json.size());
    ASSERT_TRUE(fromJson) << atlas.loader->super.error1;
    spSkeletonData* fromBinary = dmSpine::ReadSkeletonData(atlas.loader, "crane.skel", skel.data(), (uint32_t)skel.size());
    ASSERT_TRUE(fromBinary) << atlas.loader->super.error1;
    ExpectEqualData(fromJson, fromBinary);

    spSkeletonData* built = dmSpine::CreateDemoSkeletonData();
    // Has to stop the test on a mismatch, because the loop indexes both bone arrays by this one
    // count.
    ASSERT_EQ(built->bonesCount, fromBinary->bonesCount);
    for (int i = 0; i < built->bonesCount; ++i)
    {
        EXPECT_STREQ(built->bones[i]->name, fromBinary->bones[i]->name);
        // Compared without a tolerance: the floats have to come through the file format bit for
        // bit equal in value, not just close.
        EXPECT_EQ(built->bones[i]->length, fromBinary->bones[i]->length);
        EXPECT_EQ(built->bones[i]->rotation, fromBinary->bones[i]->rotation);
        EXPECT_EQ(built->bones[i]->x, fromBinary->bones[i]->x);
    }
    EXPECT_EQ(built->animations[0]->duration, fromBinary->animations[0]->duration);
    EXPECT_STREQ(built->events[0]->name, fromBinary->events[0]->name);
    spSkeletonData_dispose(built);
    spSkeletonData_dispose(fromJson);
    spSkeletonData_dispose(fromBinary);
}
