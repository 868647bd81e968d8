/*
 * Checks how texture set frames become Spine atlas regions, how the attachment loader finds those
 * regions by image path, and how the file path decides between the binary and the JSON reader.
 * Errors are looked for in two places: the loader's error strings and the captured log.
 */
#include <gtest/gtest.h>

#include <string>

#include "captured_log.h"
#include "test_texture_set.h"

TEST(AtlasRegions, RotatedFramesAndSizes)
{
    TestTextureSet set({"flat", "turned"});
    // Frame 1: first and last v differ, so the image is stored rotated.
    float turned[8] = {0.2f, 0.5f, 0.3f, 0.5f, 0.3f, 0.7f, 0.2f, 0.7f};
    // A frame takes 8 floats, four corners of u and v, so frame 1 starts at index 8.
    for (int i = 0; i < 8; ++i)
        set.Coords()[8 + i] = turned[i];
    spAtlasRegion* regions = dmSpine::CreateRegions(set.Get());
    EXPECT_EQ(0, regions[0].super.degrees);
    EXPECT_FLOAT_EQ(0.0f, regions[0].super.u);
    EXPECT_FLOAT_EQ(0.25f, regions[0].super.v);
    EXPECT_FLOAT_EQ(0.5f, regions[0].super.v2);
    EXPECT_EQ(16, regions[0].super.width);
    EXPECT_EQ(16, regions[0].super.untrimmedWidth);
    const spTextureRegion& r = regions[1].super;
    // For the rotated frame, u and v come from the third corner (0.3, 0.7) and u2 and v2 from the
    // first (0.2, 0.5).
    EXPECT_EQ(90, r.degrees);
    EXPECT_FLOAT_EQ(0.3f, r.u);
    EXPECT_FLOAT_EQ(0.7f, r.v);
    EXPECT_FLOAT_EQ(0.2f, r.u2);
    EXPECT_FLOAT_EQ(0.5f, r.v2);
    EXPECT_EQ(17, r.width);
    // The caller owns the returned array.
    delete[] regions;
}

class AtlasLoader : public ::testing::Test
{
protected:
    // The order fixes the region indices: head is 0, flame1 is 1 and flame2 is 2.
    AtlasLoader() : m_Atlas({"head", "flame1", "flame2"}) {}
    spAttachmentLoader* Loader() { return &m_Atlas.loader->super; }
    TestLoader m_Atlas;
};

TEST_F(AtlasLoader, RegionsAndMeshesBindTheirImage)
{
    // The path "head" selects the image, not the attachment name "h".
    spAttachment* region = spAttachmentLoader_createAttachment(Loader(), 0, SP_ATTACHMENT_REGION, "h", "head", 0);
    ASSERT_TRUE(region);
    // The attachment points into the atlas's own region array, so the atlas has to outlive it.
    EXPECT_EQ(&m_Atlas.regions[0].super, ((spRegionAttachment*)region)->region);
    spAttachment_dispose(region);
    EXPECT_FALSE(spAttachmentLoader_createAttachment(Loader(), 0, SP_ATTACHMENT_MESH, "m", "legs", 0));
    // The message comes in two parts, the reason and then the path that was not found.
    EXPECT_STREQ("Region not found: ", Loader()->error1);
    EXPECT_STREQ("legs", Loader()->error2);
    // A point has no image, so a null path is fine.
    spAttachment* point = spAttachmentLoader_createAttachment(Loader(), 0, SP_ATTACHMENT_POINT, "p", 0, 0);
    ASSERT_TRUE(point);
    spAttachment_dispose(point);
}

TEST_F(AtlasLoader, SequenceWithAMissingFrameFails)
{
    // Three frames from number 1 ask for flame1, flame2 and flame3, and the last is not in the
    // atlas. The two found stay stored in the sequence, and the third entry stays null.
    spSequence* sequence = spSequence_create(3);
    sequence->start = 1;
    EXPECT_FALSE(spAttachmentLoader_createAttachment(Loader(), 0, SP_ATTACHMENT_REGION, "f", "flame", sequence));
    EXPECT_STREQ("Couldn't load sequence for region attachment: ", Loader()->error1);
    EXPECT_EQ(&m_Atlas.regions[1].super, sequence->regions[0]);
    EXPECT_EQ(&m_Atlas.regions[2].super, sequence->regions[1]);
    EXPECT_FALSE(sequence->regions[2]);
    // No attachment was made to take the sequence over, so the test frees it.
    spSequence_dispose(sequence);
}

TEST_F(AtlasLoader, ReadingChoosesTheFormatByPath)
{
    CapturedLog log;
    // Eight bytes are too few for a binary skeleton.
    const char eight[8] = {0, 0, 0, 1, 0, 0, 0, 2};
    EXPECT_FALSE(dmSpine::ReadSkeletonData(m_Atlas.loader, "/hero.skelc", eight, sizeof(eight)));
    EXPECT_STREQ("binary skeleton is truncated", Loader()->error1);
    EXPECT_TRUE(log.Contains("Failed to read spine skeleton for /hero.skelc: binary skeleton is truncated"));
    // Any other path is JSON text, whatever its bytes; the text need not end in a NUL.
    const char json[] = {'{', '"', 'b', 'o', 'n', 'e', 's', '"', ':', '[', ']', '}'};
    // The size is passed explicitly, which is what lets the text go without a NUL.
    spSkeletonData* data = dmSpine::ReadSkeletonData(m_Atlas.loader, "/hero.spinejsonc", json, sizeof(json));
    ASSERT_TRUE(data) << Loader()->error1;
    spSkeletonData_dispose(data);
    // As text, these bytes begin with a NUL, so there is no JSON value to parse.
    EXPECT_FALSE(dmSpine::ReadSkeletonData(m_Atlas.loader, "/hero.spinejsonc", eight, sizeof(eight)));
    EXPECT_TRUE(log.Contains("Failed to read spine skeleton for /hero.spinejsonc: Invalid skeleton JSON: "));
}
